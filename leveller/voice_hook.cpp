// The playback-voice hook: admission, a speaker's first buffer, and levelling in place.
#include <cmath>
#include <cstdint>
#include <string>

#include "leveller/agc.h"
#include "leveller/fp_environment.h"
#include "ts3api/entry_points.h"
#include "ts3api/without_exceptions.h"
#include "settings/client_uuid.h"
#include "settings/settings.h"

namespace {

// Copies what is remembered under the speaker's identifier into the client-ID tables.
// Returns false when the speaker is remembered as ignored: it is put on the ignore list instead.
bool adoptRememberedSettings(const std::string& uuid, anyID clientID) CV_REQUIRES(settingsMutex, rememberedMutex)
{
    if (persistentIgnored.count(uuid) != 0) {
        ignoredClients.insert(clientID);
        return false;
    }
    if (const auto target = persistentTargetDBs.find(uuid); target != persistentTargetDBs.end()) {
        clientTargetDBs[clientID] = target->second;
    }
    if (const auto boost = persistentClientNormalizeOverrides.find(uuid);
        boost != persistentClientNormalizeOverrides.end()) {
        clientNormalizeOverrides[clientID] = boost->second;
    }
    return true;
}

// Creates the state at a client's first buffer and reads what this buffer is levelled with.
// Returns false when the buffer passes untouched.
bool admitBuffer(uint64 serverConnectionHandlerID, anyID clientID, float& targetDB, bool& boost,
                 AGCState& state) CV_EXCLUDES(settingsMutex, rememberedMutex)
{
    {
        SettingsLock lock(settingsMutex);
        if (!pluginEnabled || ignoredClients.count(clientID) != 0) {
            return false;
        }
        const auto [entry, firstBuffer] = agcStates.try_emplace(clientID);
        if (!firstBuffer) {
            targetDB = effectiveTargetDB(clientID);
            boost = effectiveNormalize(clientID);
            state = entry->second;
            return true;
        }
    }

    // The host is asked without the lock held; this happens once per client ID.
    const std::string uuid = getClientUUID(serverConnectionHandlerID, clientID);

    SettingsLock lock(settingsMutex);
    if (!uuid.empty()) {
        SettingsLock remembered(rememberedMutex);
        if (!adoptRememberedSettings(uuid, clientID)) {
            return false;
        }
    }
    targetDB = effectiveTargetDB(clientID);
    boost = effectiveNormalize(clientID);
    state = agcStates[clientID];
    return true;
}

void levelPlaybackVoice(uint64 serverConnectionHandlerID, anyID clientID, short* samples, int sampleCount,
                        int channels)
{
    float targetDB = 0.0f;
    bool boost = false;
    AGCState state;
    if (!admitBuffer(serverConnectionHandlerID, clientID, targetDB, boost, state)) {
        return;
    }

    // A target that is not a number (only a hand-edited file has one) would poison the gain.
    if (std::isnan(targetDB)) {
        return;
    }
    const std::int64_t count = std::int64_t{sampleCount} * std::int64_t{channels};
    if (count <= 0) {
        return;
    }

    const unsigned int hostFloatEnvironment = agc::enterIeeeFloatEnvironment();
    const float amplitude = agc::targetAmplitude(targetDB);
    agc::levelSamples(state, reinterpret_cast<std::int16_t*>(samples), static_cast<std::size_t>(count),
                      amplitude, boost);
    agc::leaveIeeeFloatEnvironment(hostFloatEnvironment);

    SettingsLock lock(settingsMutex);
    agcStates[clientID] = state;
}

}  // namespace

void ts3plugin_onEditPlaybackVoiceDataEvent(uint64 serverConnectionHandlerID, anyID clientID,
                                            short* samples, int sampleCount, int channels)
{
    withoutExceptions(
        [&] { levelPlaybackVoice(serverConnectionHandlerID, clientID, samples, sampleCount, channels); });
}
