// Hostile voice: random buffers, shapes, channel counts, target levels (NaN, infinities, huge,
// tiny), boosts and either leveller through the voice hook. Outputs must keep their input's sign
// within the limiter's range, nothing outside the buffer may change, and the state must stay
// finite and bounded whatever the target.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "host/simulator/host_simulator.h"
#include "ts3api/entry_points.h"
#include "ts3api/host_functions.h"
#include "settings/settings.h"
#include "settings/speaker_slots.h"
#include "tests/support/store_reset.h"

namespace {

constexpr uint64 kConnection = 1;
constexpr anyID kClients = 6;
constexpr std::size_t kGuard = 8;
constexpr std::int16_t kCanary = 0x5A5A;
// Quiet pauses raises by up to 36 dB and stops one step short of full scale; the exact leveller,
// handed such a gain, takes it down at its fast rate from there.
constexpr float kQuietGainCap = 63.1f;
constexpr int kQuietOutputBound = 32766;

// Whether this input has had quiet pauses on: from then on its bounds hold.
bool quietSeen = false;

// Aborting makes libFuzzer record the input as a crash. The client ID on stderr tells which of the
// six clients broke the rule.
[[noreturn]] void fail(const char* what, anyID clientID)
{
    std::fprintf(stderr, "voice_fuzzer: %s (client %u)\n", what, static_cast<unsigned>(clientID));
    std::abort();
}

// One bit of input chooses between the table and a free draw. ConsumeFloatingPoint yields finite
// numbers, so NaN and the infinities come from the table alone.
float fuzzedLevel(FuzzedDataProvider& input)
{
    static constexpr float kSpecial[] = {
        std::numeric_limits<float>::quiet_NaN(),  -std::numeric_limits<float>::quiet_NaN(),
        std::numeric_limits<float>::infinity(),   -std::numeric_limits<float>::infinity(),
        1e30f, -1e30f, std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
        std::numeric_limits<float>::denorm_min(), 0.0f, -0.0f, -10.0f, -20.0f, -30.0f, 30.0f, 300.0f, -900.0f,
    };
    if (input.ConsumeBool()) {
        return input.PickValueInArray(kSpecial);
    }
    return input.ConsumeFloatingPoint<float>();
}

// Installs the simulator's function table, then gives each client its identifier answer. The
// clients with identifiers get "fuzz-1", "fuzz-2", "fuzz-4" and "fuzz-5", spelled like the keys
// that case 2 stores remembered values under, so the two spellings must change together.
void setUp()
{
    ts3Functions = hostsim::Host::instance().functions();
    hostsim::Host& host = hostsim::Host::instance();
    for (anyID id = 1; id <= kClients; ++id) {
        if (id % 3 == 0) {
            host.setUniqueIdentifier(kConnection, id, hostsim::HostAnswer::failure());
        } else {
            host.setUniqueIdentifier(kConnection, id, hostsim::HostAnswer::of("fuzz-" + std::to_string(id)));
        }
    }
}

void playOne(FuzzedDataProvider& input)
{
    const auto clientID = static_cast<anyID>(input.ConsumeIntegralInRange<int>(1, kClients));
    const int channels = input.ConsumeIntegralInRange<int>(-2, 4);
    const int frames = input.ConsumeIntegralInRange<int>(-3, 4100);
    const std::int64_t product = std::int64_t{frames} * channels;
    const std::size_t count = product > 0 ? static_cast<std::size_t>(product) : 0;

    std::vector<std::int16_t> samples(count + kGuard, kCanary);
    const bool loud = input.ConsumeBool();
    for (std::size_t i = 0; i < count && input.remaining_bytes() > 0; ++i) {
        samples[i] = loud ? input.ConsumeIntegral<std::int16_t>()
                          : static_cast<std::int16_t>(input.ConsumeIntegralInRange<int>(-64, 64));
    }
    const std::vector<std::int16_t> before = samples;

    bool enabled = false;
    bool ignored = false;
    {
        StoreView view;
        enabled = pluginEnabled;
        ignored = isIgnored(ClientKey{kConnection, clientID});
    }

    ts3plugin_onEditPlaybackVoiceDataEvent(kConnection, clientID, reinterpret_cast<short*>(samples.data()), frames,
                                           channels);

    // Read after the call: a first buffer may have adopted a remembered target.
    bool nanTarget = false;
    {
        StoreView view;
        nanTarget = std::isnan(effectiveTargetDB(ClientKey{kConnection, clientID}));
    }
    // A target that is not a number cannot level anything, nor can a buffer whose counts are not
    // both positive (two negatives multiply to a length the host never gave): such a buffer passes untouched.
    const bool shaped = frames > 0 && channels > 0;
    const bool untouched = !enabled || ignored || nanTarget || !shaped;

    for (std::size_t i = count; i < samples.size(); ++i) {
        if (samples[i] != kCanary) {
            fail("wrote past the buffer", clientID);
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        const int in = before[i];
        const int out = samples[i];
        if (untouched) {
            if (in != out) {
                fail("changed a buffer that should pass untouched", clientID);
            }
            continue;
        }
        const int bound = quietSeen ? kQuietOutputBound : 32750;
        if ((in > 0 && out < 0) || (in < 0 && out > 0) || (in == 0 && out != 0) || std::abs(out) > bound) {
            fail("an output wrapped around or left the limiter's range", clientID);
        }
    }

    const std::optional<AGCState> state = carriedState(ClientKey{kConnection, clientID});
    if (!enabled || !shaped) {
        return;
    }
    if (!state) {
        if (!ignored) {
            fail("no state after an admitted buffer", clientID);
        }
        return;
    }
    const AGCState& now = *state;
    if (!(std::isfinite(now.gain) && now.gain >= 0.0f && now.gain <= (quietSeen ? kQuietGainCap : 15.0f))) {
        fail("gain not finite or beyond its leveller's cap", clientID);
    }
    if (!(std::isfinite(now.envelope) && now.envelope >= 0.0f && now.envelope <= 32768.0f)) {
        fail("envelope not finite or beyond full scale", clientID);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool ready = (setUp(), true);
    (void)ready;
    testing_support::resetStoreToLoadValues();
    quietSeen = false;

    FuzzedDataProvider input(data, size);
    for (int step = 0; step < 32 && input.remaining_bytes() > 0; ++step) {
        const auto clientID = static_cast<anyID>(input.ConsumeIntegralInRange<int>(1, kClients));
        switch (input.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: {
            const float level = fuzzedLevel(input);
            StoreEdit edit;
            targetLevelDB = level;
            break;
        }
        case 1: {
            const float level = fuzzedLevel(input);
            StoreEdit edit;
            setClientTargetDB(ClientKey{kConnection, clientID}, level);
            break;
        }
        case 2: {
            // Remembered values reach the client-ID tables by adoption at a first buffer.
            const float level = fuzzedLevel(input);
            const bool boost = input.ConsumeBool();
            StoreEdit edit;
            persistentTargetDBs["fuzz-" + std::to_string(clientID)] = level;
            persistentClientNormalizeOverrides["fuzz-" + std::to_string(clientID)] = boost;
            // Gone and back: its next buffer is a first buffer again.
            forgetClient(ClientKey{kConnection, clientID});
            break;
        }
        case 3: {
            const bool boost = input.ConsumeBool();
            StoreEdit edit;
            if (input.ConsumeBool()) {
                globalNormalize = boost;
            } else {
                setClientNormalize(ClientKey{kConnection, clientID}, boost);
            }
            break;
        }
        case 4: {
            StoreEdit edit;
            const int which = input.ConsumeIntegralInRange<int>(0, 4);
            if (which == 0) {
                pluginEnabled = !pluginEnabled;
            } else if (which == 1) {
                quietPauses = !quietPauses;
                quietSeen = quietSeen || quietPauses;
            } else {
                setIgnored(ClientKey{kConnection, clientID}, !isIgnored(ClientKey{kConnection, clientID}));
            }
            break;
        }
        default:
            playOne(input);
            break;
        }
    }
    return 0;
}
