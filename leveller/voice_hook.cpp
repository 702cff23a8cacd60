// The playback-voice hook: admission, a speaker's first buffer, and levelling in place.
// It runs on the audio thread of its connection and never waits: it reads the snapshot the GUI
// thread published and keeps its speakers' state in its connection's slot (settings/settings.h).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "leveller/agc.h"
#include "leveller/fp_environment.h"
#include "settings/client_uuid.h"
#include "settings/snapshot_publication.h"
#include "settings/speaker_slots.h"
#include "settings/store_snapshot.h"
#include "ts3api/entry_points.h"
#include "ts3api/without_exceptions.h"

namespace {

// Leaves the slot however the buffer ends.
class SlotVisit {
public:
    explicit SlotVisit(SpeakerSlot& slot) : slot_(slot) {}
    ~SlotVisit() { leaveSpeakerSlot(slot_); }
    SlotVisit(const SlotVisit&) = delete;
    SlotVisit& operator=(const SlotVisit&) = delete;

private:
    SpeakerSlot& slot_;
};

// A speaker's adoption counts for an entry until the GUI thread changed that entry, or reset
// everything, after the snapshot the adoption was made against.
bool adoptionHolds(const Adoption& adoption, std::uint64_t entryChangedAt, const StoreSnapshot& snapshot)
{
    return adoption.basedOn >= snapshot.resetAt && entryChangedAt <= adoption.basedOn;
}

// What one buffer is levelled with: the client-ID entries as published, under what this
// speaker's own first buffer adopted.
struct Effective {
    const StoreSnapshot& snapshot;
    const ClientView* view;
    const Adoption* adoption;  // null before the speaker's first buffer

    bool ignored() const
    {
        if (adoption != nullptr && adoption->ignored && adoptionHolds(*adoption, view ? view->changed.ignore : 0, snapshot)) {
            return true;
        }
        return view != nullptr && view->ignored;
    }

    float targetDB() const
    {
        if (adoption != nullptr && adoption->hasTarget &&
            adoptionHolds(*adoption, view ? view->changed.target : 0, snapshot)) {
            return adoption->targetDB;
        }
        return view != nullptr && view->hasTarget ? view->targetDB : snapshot.targetLevelDB;
    }

    bool boost() const
    {
        if (adoption != nullptr && adoption->hasBoost &&
            adoptionHolds(*adoption, view ? view->changed.boost : 0, snapshot)) {
            return adoption->boost;
        }
        return view != nullptr && view->hasBoost ? view->boost : snapshot.globalNormalize;
    }
};

// Copies what is remembered under the speaker's identifier into its entry (the host's string is
// looked up in place) and hands it to the GUI thread for the client-ID tables.
void adoptRememberedSettings(uint64 connection, anyID clientID, const StoreSnapshot& snapshot, SpeakerSlot& slot,
                             Adoption& adoption)
{
    adoption.basedOn = snapshot.version;
    bool adopted = false;
    withClientUUID(connection, clientID, [&](std::string_view uuid) {
        const RememberedView* remembered = snapshot.findRemembered(uuid);
        if (remembered == nullptr) {
            return;
        }
        if (remembered->ignored) {
            adoption.ignored = true;
            adopted = true;
            return;
        }
        if (remembered->hasTarget) {
            adoption.hasTarget = true;
            adoption.targetDB = remembered->targetDB;
            adopted = true;
        }
        if (remembered->hasBoost) {
            adoption.hasBoost = true;
            adoption.boost = remembered->boost;
            adopted = true;
        }
    });
    if (adopted) {
        queueAdoption(slot, clientID);
    }
}

// powf is the dearest step of a short buffer, and a speaker's target seldom changes between
// buffers: the same level (compared by its bits) gives the same amplitude.
float amplitudeFor(SpeakerEntry& entry, float targetDB)
{
    if (!entry.hasAmplitude || std::memcmp(&entry.amplitudeTargetDB, &targetDB, sizeof targetDB) != 0) {
        entry.amplitude = agc::targetAmplitude(targetDB);
        entry.amplitudeTargetDB = targetDB;
        entry.hasAmplitude = true;
    }
    return entry.amplitude;
}

void levelPlaybackVoice(uint64 connection, anyID clientID, short* samples, int sampleCount, int channels)
{
    SpeakerSlot* slot = enterSpeakerSlot(connection);
    if (slot == nullptr) {
        return;
    }
    const SlotVisit visit(*slot);
    const StoreSnapshot& snapshot = currentSnapshot();
    if (!snapshot.pluginEnabled) {
        return;
    }
    SpeakerEntry& entry = slot->entries[clientID];
    const bool live = speakerIsLive(*slot, clientID);
    Effective effective{snapshot, snapshot.findClient(ClientKey{connection, clientID}),
                        live ? &entry.adoption : nullptr};
    if (effective.ignored()) {
        return;
    }
    if (!live) {
        startSpeaker(*slot, clientID);
        adoptRememberedSettings(connection, clientID, snapshot, *slot, entry.adoption);
        effective.adoption = &entry.adoption;
        if (entry.adoption.ignored) {
            return;
        }
    }

    const float targetDB = effective.targetDB();
    // A target that is not a number (only a hand-edited file has one) would poison the gain.
    if (std::isnan(targetDB)) {
        return;
    }
    const std::int64_t count = std::int64_t{sampleCount} * std::int64_t{channels};
    if (count <= 0) {
        return;
    }

    AGCState state{entry.gain, entry.envelope};
    const unsigned int hostFloatEnvironment = agc::enterIeeeFloatEnvironment();
    const float amplitude = amplitudeFor(entry, targetDB);
    agc::levelSamples(state, reinterpret_cast<std::int16_t*>(samples), static_cast<std::size_t>(count), amplitude,
                      effective.boost());
    agc::leaveIeeeFloatEnvironment(hostFloatEnvironment);
    entry.gain = state.gain;
    entry.envelope = state.envelope;
    publishHeardGain(entry, state.gain);
}

}  // namespace

void ts3plugin_onEditPlaybackVoiceDataEvent(uint64 serverConnectionHandlerID, anyID clientID, short* samples,
                                            int sampleCount, int channels)
{
    withoutExceptions([&] { levelPlaybackVoice(serverConnectionHandlerID, clientID, samples, sampleCount, channels); });
}
