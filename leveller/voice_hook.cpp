// The playback-voice hook: admission, a speaker's first buffer, and levelling in place.
// It runs on the client's audio threads and never waits: it reads the snapshot the GUI thread
// published and keeps its speakers' state in its connection's slot (settings/store_concurrency.h).
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "leveller/agc.h"
#include "leveller/fp_environment.h"
#include "leveller/quiet_pauses.h"
#include "settings/client_uuid.h"
#include "settings/snapshot_publication.h"
#include "settings/speaker_slots.h"
#include "settings/store_snapshot.h"
#include "settings/test_seams.h"
#include "ts3api/entry_points.h"
#include "ts3api/host_functions.h"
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

// What one buffer is levelled with: the client-ID entries as published, under what this
// speaker's own first buffer adopted where that still holds (adoptionHolds, the one rule).
struct Effective {
    const StoreSnapshot& snapshot;
    const ClientView* view;
    const Adoption& adoption;

    bool holds(bool adopted, std::uint64_t ChangeStamps::*changedAt) const
    {
        return adopted && adoptionHolds(adoption.basedOn, view != nullptr ? view->changed.*changedAt : 0, snapshot.resetAt);
    }

    bool ignored() const
    {
        return holds(adoption.ignored, &ChangeStamps::ignore) || (view != nullptr && view->ignored);
    }

    float targetDB() const
    {
        if (holds(adoption.hasTarget, &ChangeStamps::target)) {
            return adoption.targetDB;
        }
        return view != nullptr && view->hasTarget ? view->targetDB : snapshot.targetLevelDB;
    }

    bool boost() const
    {
        if (holds(adoption.hasBoost, &ChangeStamps::boost)) {
            return adoption.boost;
        }
        return view != nullptr && view->hasBoost ? view->boost : snapshot.globalNormalize;
    }
};

// Copies what is remembered under the speaker's identifier into its adoption (the host's string
// is looked up in place); true when anything was adopted.
bool adoptRememberedSettings(uint64 connection, anyID clientID, const StoreSnapshot& snapshot, Adoption& adoption)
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
    return adopted;
}

// powf is the dearest step of a short buffer, and a speaker's target seldom changes between
// buffers: the same level (compared by its bits) gives the same amplitude.
float amplitudeFor(SpeakerAudioState& state, float targetDB)
{
    if (!state.hasAmplitude || std::memcmp(&state.amplitudeTargetDB, &targetDB, sizeof targetDB) != 0) {
        state.amplitude = agc::targetAmplitude(targetDB);
        state.amplitudeTargetDB = targetDB;
        state.hasAmplitude = true;
    }
    return state.amplitude;
}

// The leveller switched on goes on from the gain the other one left, so the switch is not heard.
void levelQuietly(SpeakerAudioState& state, std::int16_t* samples, std::size_t count, int channels, float targetDB,
                  bool boost)
{
    if (!state.levelledQuietly) {
        state.quiet = quiet::startQuietPauses(state.gain);
        state.levelledQuietly = true;
    }
    quiet::levelQuietly(state.quiet, samples, count, quiet::gainTargetFor(targetDB, boost), channels);
    state.gain = quiet::currentGain(state.quiet);
}

// Taking over from quiet pauses, the exact leveller's envelope is where its desired gain is the gain
// it is handed (its own, stale from before, would pull the gain toward whatever it asked for then),
// as far as full scale.
void levelExactly(SpeakerAudioState& state, std::int16_t* samples, std::size_t count, float targetDB, bool boost)
{
    const float amplitude = amplitudeFor(state, targetDB);
    if (state.levelledQuietly) {
        // An envelope is a level of samples: where the target asks for more than full scale (or
        // is infinite), full scale, from which the gain goes on rising slowly.
        const float envelope = amplitude / state.gain;
        state.envelope = envelope < agc::kFullScale ? envelope : agc::kFullScale;
        state.levelledQuietly = false;
    }
    AGCState agcState{state.gain, state.envelope};
    agc::levelSamples(agcState, samples, count, amplitude, boost);
    state.gain = agcState.gain;
    state.envelope = agcState.envelope;
}

// Levels the buffer unless the speaker is ignored, by its client-ID entry or its adoption.
void level(SpeakerEntry& entry, const StoreSnapshot& snapshot, const ClientView* view, short* samples,
           int sampleCount, int channels)
{
    const Effective effective{snapshot, view, entry.audio.adoption};
    if (effective.ignored()) {
        return;
    }
    const float targetDB = effective.targetDB();
    // A target that is not a number (only a hand-edited file has one) would poison the gain.
    if (std::isnan(targetDB)) {
        return;
    }
    // Only a positive count of each is a buffer: two negatives multiply to a length it does not have.
    if (sampleCount <= 0 || channels <= 0) {
        return;
    }
    const std::int64_t count = std::int64_t{sampleCount} * std::int64_t{channels};
    SpeakerAudioState& state = entry.audio;
    const agc::IeeeFloatEnvironment ieee;
    auto* pcm = reinterpret_cast<std::int16_t*>(samples);
    const auto length = static_cast<std::size_t>(count);
    if (snapshot.quietPauses) {
        levelQuietly(state, pcm, length, channels, targetDB, effective.boost());
    } else {
        levelExactly(state, pcm, length, targetDB, effective.boost());
    }
    publishHeardGain(entry, state.gain);
}

// What is remembered under the speaker's identifier, taken over and handed to the GUI thread.
void adopt(uint64 connection, anyID clientID, SpeakerSlot& slot, SpeakerAudioState& state, const StoreSnapshot& snapshot)
{
    if (adoptRememberedSettings(connection, clientID, snapshot, state.adoption)) {
        state.adoptionUnqueued = !queueAdoption(slot, clientID, state);
    }
}

// A speaker's first buffer since it was last forgotten: a fresh state, its identifier asked for
// and what is remembered under it adopted, then levelled with that.
void firstBuffer(uint64 connection, anyID clientID, SpeakerSlot& slot, SpeakerEntry& entry, ForgetCounts counts,
                 const StoreSnapshot& snapshot, const ClientView* view, short* samples, int sampleCount, int channels)
{
    // An ignored client is not asked for, and gets no state.
    if (view != nullptr && view->ignored) {
        return;
    }
    startSpeaker(entry, clientID, counts);
    SpeakerAudioState& state = entry.audio;
    // A snapshot older than the speaker's forget may lack what that forget's edit chose for them (a
    // choice reaches someone out of sight as a forget): the first buffer to read one as new adopts.
    state.adoptionOwed = forgottenSince(counts, snapshot.version);
    if (!state.adoptionOwed) {
        adopt(connection, clientID, slot, state, snapshot);
    }
    level(entry, snapshot, view, samples, sampleCount, channels);
}

void steadyBuffer(uint64 connection, anyID clientID, SpeakerSlot& slot, SpeakerEntry& entry,
                  const StoreSnapshot& snapshot, const ClientView* view, short* samples, int sampleCount,
                  int channels)
{
    SpeakerAudioState& state = entry.audio;
    if (state.adoptionOwed && !forgottenSince(state.seen, snapshot.version)) {
        state.adoptionOwed = false;
        adopt(connection, clientID, slot, state, snapshot);
    }
    // The ring was full at the first buffer: one more try per buffer.
    if (state.adoptionUnqueued) {
        state.adoptionUnqueued = !queueAdoption(slot, clientID, state);
    }
    level(entry, snapshot, view, samples, sampleCount, channels);
}

void levelPlaybackVoice(uint64 connection, anyID clientID, short* samples, int sampleCount, int channels)
{
    if (samples == nullptr || !hostFunctionsReceived()) {
        return;
    }
    SpeakerSlot* slot = enterSpeakerSlot(connection);
    if (slot == nullptr) {
        return;
    }
    const SlotVisit visit(*slot);
    CALMVOICE_SEAM(AfterSlotEntry);
    // The counts before the snapshot: a leave published after this load is seen by the next buffer.
    const ForgetCounts counts = forgetCountsNow(*slot, clientID);
    const StoreSnapshot& snapshot = readSnapshot(*slot);
    CALMVOICE_SEAM(AfterSnapshotLoad);
    if (!snapshot.pluginEnabled) {
        return;
    }
    // A snapshot older than the speaker's last forget may hold a departed speaker's entries.
    const ClientView* view =
        entriesVoid(snapshot, counts) ? nullptr : snapshot.findClient(ClientKey{connection, clientID});
    const SpeakerLookup speaker = lookUpSpeaker(*slot, clientID, counts);
    // Every entry this speaker may have holds someone present: passed untouched, as beyond the slots.
    if (speaker.entry == nullptr) {
        return;
    }
    if (speaker.current) {
        steadyBuffer(connection, clientID, *slot, *speaker.entry, snapshot, view, samples, sampleCount, channels);
    } else {
        firstBuffer(connection, clientID, *slot, *speaker.entry, counts, snapshot, view, samples, sampleCount, channels);
    }
}

}  // namespace

void ts3plugin_onEditPlaybackVoiceDataEvent(uint64 serverConnectionHandlerID, anyID clientID, short* samples,
                                            int sampleCount, int channels)
{
    withoutExceptions([&] { levelPlaybackVoice(serverConnectionHandlerID, clientID, samples, sampleCount, channels); });
}
