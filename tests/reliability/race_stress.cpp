// Race stress: two audio threads, one per server connection, level many speakers while the GUI
// thread clicks the menu toggles and the dialog buttons' actions, each of which saves, and sends
// the host's leave and connection-closed events. Built with ThreadSanitizer it proves the two
// sides share nothing unsynchronised; in any build it checks what the races may not break, among
// it that afterwards every speaker is levelled exactly as the GUI side's tables say. Then speakers
// with remembered levels leave while their first buffers adopt them.
// Then repeated shutdown/init cycles of the loaded plug-in between bursts of voice.
//
// Usage: race_stress [SECONDS [CYCLES]]; CALMVOICE_STRESS_SECONDS overrides the default of 2.
#include <atomic>
#include <climits>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "controls/settings_actions.h"
#include "leveller/agc.h"
#include "leveller/quiet_pauses.h"
#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_library.h"
#include "ts3api/entry_points.h"
#include "ts3api/host_functions.h"
#include "controls/menu_items.h"
#include "settings_file/config_file.h"
#include "settings/settings.h"
#include "settings/speaker_slots.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr uint64 kConnection = 1;
// A second server tab: the same client IDs name other people there, some of them also known on the first.
constexpr uint64 kOtherConnection = 2;
constexpr uint64 kConnections[] = {kConnection, kOtherConnection};
constexpr anyID kKnownClients = 65535;

// The newest speaker of each connection, so that the controls aim at speakers who are talking or about to.
std::atomic<int> latestSpeaker[2] = {{1}, {1}};
constexpr std::size_t kActiveSpeakers = 64;

int failures = 0;

void check(bool condition, const std::string& what)
{
    if (!condition) {
        std::fprintf(stderr, "race_stress: FAILED: %s\n", what.c_str());
        ++failures;
    }
}

// Most speakers have an identifier; some the host cannot name, some it answers without a string.
void introduceClients()
{
    hostsim::Host& host = hostsim::Host::instance();
    for (const uint64 connection : kConnections) {
        for (int number = 1; number <= kKnownClients; ++number) {
            const auto id = static_cast<anyID>(number);
            host.setNickname(connection, id, hostsim::HostAnswer::of("speaker " + std::to_string(id)));
            // On the second tab every third person is someone from the first, under another client ID.
            const int person = connection == kConnection ? number : (number % 3 == 0 ? number / 3 : 70000 + number);
            if (id % 7 == 0) {
                host.setUniqueIdentifier(connection, id, hostsim::HostAnswer::failure());
            } else if (id % 11 == 0) {
                host.setUniqueIdentifier(connection, id, hostsim::HostAnswer::nullOnSuccess());
            } else {
                host.setUniqueIdentifier(connection, id,
                                         hostsim::HostAnswer::of("uuid/" + std::to_string(person) + "="));
            }
        }
    }
}

struct VoiceFigures {
    long calls = 0;
    long samples = 0;
    long speakers = 0;
};

// The host's audio thread: varied buffer shapes, new speakers joining throughout.
VoiceFigures runVoice(void (*hook)(uint64, anyID, short*, int, int), uint64 connection,
                      const std::atomic<bool>& stop, unsigned seed, long maxCalls)
{
    static constexpr int kFrames[] = {0, 1, 7, 331, 960, 960, 4096};
    std::mt19937 random(seed);
    std::vector<short> buffer(4096 * 3);
    std::vector<anyID> active;
    anyID nextNew = 1;
    VoiceFigures figures;
    auto newSpeaker = [&] {
        const anyID id = nextNew;
        nextNew = static_cast<anyID>(nextNew % kKnownClients + 1);
        ++figures.speakers;
        latestSpeaker[connection == kConnection ? 0 : 1].store(id, std::memory_order_relaxed);
        return id;
    };
    while (active.size() < kActiveSpeakers) {
        active.push_back(newSpeaker());
    }
    while (!stop.load(std::memory_order_relaxed) && figures.calls < maxCalls) {
        if (figures.calls % 50 == 0) {
            active[random() % active.size()] = newSpeaker();
        }
        const anyID speaker = active[random() % active.size()];
        const int frames = kFrames[random() % std::size(kFrames)];
        const int channels = 1 + static_cast<int>(random() % 3);
        const int level = (random() % 2 == 0) ? 32767 : 500;
        for (int i = 0; i < frames * channels; ++i) {
            buffer[i] = static_cast<short>(static_cast<int>(random() % (2 * level + 1)) - level);
        }
        hook(connection, speaker, buffer.data(), frames, channels);
        ++figures.calls;
        figures.samples += frames * channels;
    }
    return figures;
}

// The info frame's line as the client draws it, the block handed back as the client does.
void drawInfo(uint64 connection, uint64 id, PluginItemType type)
{
    char* data = nullptr;
    ts3plugin_infoData(connection, id, type, &data);
    std::free(data);  // what ts3plugin_freeMemory does
}

// The host's GUI thread: menu toggles through the menu hook, dialog buttons through their actions.
long runControls(const std::atomic<bool>& stop, unsigned seed)
{
    std::mt19937 random(seed);
    long changes = 0;
    bool reconnecting[2] = {false, false};
    while (!stop.load(std::memory_order_relaxed)) {
        // Mostly speakers already talking, some about to join, so that adoption races too.
        const std::size_t tab = random() % 2;
        if (reconnecting[tab] && random() % 8 == 0) {
            ts3plugin_onConnectStatusChangeEvent(kConnections[tab], STATUS_CONNECTING, 0);
            reconnecting[tab] = false;
        }
        const uint64 connection = kConnections[tab];
        const int near = latestSpeaker[tab].load(std::memory_order_relaxed) + 32 - static_cast<int>(random() % 128);
        const anyID client = static_cast<anyID>(near >= 1 && near <= kKnownClients ? near : 1);
        const int level = static_cast<int>(random() % 61) - 30;
        const bool boost = random() % 2 == 0;
        switch (random() % 25) {
        case 0:
        case 1:
            ts3plugin_onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
            break;
        case 2:
        case 3:
        case 4:
        case 5:
            ts3plugin_onMenuItemEvent(connection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, client);
            break;
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
            applyClientSettings(connection, client, level, boost);
            break;
        case 11:
        case 12:
        case 13:
            resetClientToGlobal(connection, client);
            break;
        case 14:
        case 15:
        case 16:
            applyGlobalSettings(connection, level, boost);
            break;
        case 17:
            resetAllToDefaults(connection);
            break;
        // The other leveller takes over every speaker at their next buffer.
        case 23:
            applyAdvancedSettings(random() % 2 == 0);
            break;
        // The speaker leaves (its ID may come back as someone new), or only moves out of sight.
        case 18:
            ts3plugin_onClientMoveEvent(connection, client, 5, 0, 2, "bye");
            break;
        case 19:
            ts3plugin_onClientMoveTimeoutEvent(connection, client, 5, 0, 2, "timeout");
            break;
        case 20:
            ts3plugin_onClientKickFromServerEvent(connection, client, 5, 0, 2, 1, "Admin", "admin=", "out");
            break;
        case 21:
            ts3plugin_onClientBanFromServerEvent(connection, client, 5, 0, 2, 1, "Admin", "admin=", 60, "out");
            break;
        // Out of sight, or into it, when the host is asked who it is.
        case 22:
            ts3plugin_onClientMoveEvent(connection, client, 5, 6, random() % 2 == 0 ? LEAVE_VISIBILITY : ENTER_VISIBILITY,
                                        "");
            break;
        default:
            // The dialogs read the effective values while the audio thread adopts and levels.
            if (random() % 64 == 0) {
                // Now and then the whole tab closes while its audio thread plays on, and a few
                // actions later it connects again.
                ts3plugin_onConnectStatusChangeEvent(connection, STATUS_DISCONNECTED, 0);
                reconnecting[tab] = true;
            } else {
                {
                    StoreView view;
                    (void)effectiveTargetDB(ClientKey{connection, client});
                    (void)effectiveNormalize(ClientKey{connection, client});
                }
                // The client draws the info frame whenever it likes: the gain is read while it is levelled.
                drawInfo(connection, client, PLUGIN_CLIENT);
            }
            break;
        }
        ++changes;
    }
    return changes;
}

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The exact leveller raises by 15 times at most, quiet pauses by its 36 dB.
const float kMostGain = std::pow(10.0f, quiet::kMaxBoostDb / 20.0f) * 1.0001f;

void checkStatesBounded()
{
    for (const uint64 connection : kConnections) {
        for (int id = 1; id <= kKnownClients; ++id) {
            const std::optional<AGCState> state = carriedState(ClientKey{connection, static_cast<anyID>(id)});
            if (!state) {
                continue;
            }
            const bool bounded = std::isfinite(state->gain) && state->gain >= 0.0f && state->gain <= kMostGain &&
                                 std::isfinite(state->envelope) && state->envelope >= 0.0f &&
                                 state->envelope <= 32768.0f;
            check(bounded, "state of client " + std::to_string(id) + " out of bounds: gain " +
                               std::to_string(state->gain) + ", envelope " + std::to_string(state->envelope));
        }
    }
}

// Once the threads are done, one more buffer of every speaker with a state must come out exactly
// as the GUI side's tables say: a click, an adoption or a reset that the race lost shows here.
template <std::size_t N>
void checkAudioAgreesWithGui(const uint64 (&connections)[N])
{
    std::vector<short> input(960);
    for (std::size_t i = 0; i < input.size(); ++i) {
        input[i] = static_cast<short>((i * 7919) % 20001) - 10000;
    }
    // A first buffer that met a forget newer than its snapshot adopts at the next buffer, which the
    // GUI side takes over at its next view: one buffer of everyone first settles such adoptions.
    for (const uint64 connection : connections) {
        for (int number = 1; number <= kKnownClients; ++number) {
            if (carriedState(ClientKey{connection, static_cast<anyID>(number)})) {
                std::vector<short> settle = input;
                ts3plugin_onEditPlaybackVoiceDataEvent(connection, static_cast<anyID>(number), settle.data(), 960, 1);
            }
        }
    }
    long speakers = 0;
    for (const uint64 connection : connections) {
        for (int number = 1; number <= kKnownClients; ++number) {
            const ClientKey key{connection, static_cast<anyID>(number)};
            const std::optional<AGCState> before = carriedState(key);
            if (!before) {
                continue;
            }
            std::vector<short> expected = input;
            AGCState expectedState = *before;
            bool levelled = false;
            {
                StoreView view;
                const float target = effectiveTargetDB(key);
                levelled = pluginEnabled && !isIgnored(key) && !std::isnan(target);
                if (levelled) {
                    agc::levelSamples(expectedState, reinterpret_cast<std::int16_t*>(expected.data()), expected.size(),
                                      agc::targetAmplitude(target), effectiveNormalize(key));
                }
            }
            std::vector<short> actual = input;
            ts3plugin_onEditPlaybackVoiceDataEvent(connection, key.client, actual.data(), 960, 1);
            ++speakers;
            const std::optional<float> heard = heardGain(key);
            check(!levelled || (heard && *heard == expectedState.gain),
                  "speaker " + std::to_string(number) + " on connection " + std::to_string(connection) +
                      " shows another gain than it was levelled with");
            check(actual == expected, "speaker " + std::to_string(number) + " on connection " +
                                          std::to_string(connection) + " is not levelled as the GUI side says");
        }
    }
    std::printf("race: %ld speakers levelled as the GUI side says afterwards\n", speakers);
}

void raceVoiceAgainstControls(double seconds)
{
    testing_support::TempDir configDir;
    hostsim::Host::instance().setConfigDirectory(configDir.path());
    ts3Functions = hostsim::Host::instance().functions();
    // Every redraw request is answered at once, from inside it, as the client may.
    hostsim::Host::instance().onInfoUpdate(
        [](const hostsim::InfoUpdate& update) { drawInfo(update.connection, update.item, update.type); });
    setPluginRunning(true);

    std::atomic<bool> stop{false};
    VoiceFigures voice;
    long changes = 0;
    VoiceFigures otherVoice;
    std::thread audio(
        [&] { voice = runVoice(&ts3plugin_onEditPlaybackVoiceDataEvent, kConnection, stop, 1, LONG_MAX); });
    std::thread otherAudio(
        [&] { otherVoice = runVoice(&ts3plugin_onEditPlaybackVoiceDataEvent, kOtherConnection, stop, 3, LONG_MAX); });
    std::thread gui([&] { changes = runControls(stop, 2); });
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stop = true;
    audio.join();
    otherAudio.join();
    gui.join();
    voice.calls += otherVoice.calls;
    voice.samples += otherVoice.samples;
    voice.speakers += otherVoice.speakers;

    checkStatesBounded();
    // What follows predicts the exact leveller: its settling buffer takes every speaker over.
    applyAdvancedSettings(false);
    checkAudioAgreesWithGui(kConnections);
    // Every action saved after its change was complete, so the last save holds the final state.
    const std::string lastSaved = readWholeFile(configDir.file("Calmvoice.ini"));
    saveConfig();
    check(readWholeFile(configDir.file("Calmvoice.ini")) == lastSaved, "the last save missed part of the state");
    const std::size_t states = liveSpeakerCount();
    check(voice.calls > 0 && otherVoice.calls > 0 && changes > 0, "all three threads ran");
    std::printf("race: %.1f s, %ld voice calls (%ld samples, %ld speakers joined, %zu states), %ld control actions\n",
                seconds, voice.calls, voice.samples, voice.speakers, states, changes);
}

// Speakers leaving while their first buffers adopt what is remembered for them: one audio thread
// per connection plays 32 speakers, every one with remembered levels (some remembered as ignored),
// in 64-sample buffers, while the GUI thread sends leave events for random speakers between
// ignore toggles, views and edits of others, so that first buffers meet take-overs all the time.
constexpr uint64 kAdoptingConnections[] = {3, 4};
constexpr anyID kAdoptingSpeakers = 32;
constexpr int kShortBuffer = 64;

void raceLeavesAgainstAdoptions(double seconds)
{
    testing_support::TempDir configDir;
    hostsim::Host& host = hostsim::Host::instance();
    host.setConfigDirectory(configDir.path());
    {
        StoreEdit edit;
        pluginEnabled = true;  // however the race before left it
        for (const uint64 connection : kAdoptingConnections) {
            for (anyID id = 1; id <= kAdoptingSpeakers; ++id) {
                const std::string uuid = "adopting/" + std::to_string(connection) + "/" + std::to_string(id) + "=";
                host.setClient(connection, id, "speaker " + std::to_string(id), uuid);
                persistentTargetDBs[uuid] = -5.0f - static_cast<float>(id % 20);
                persistentClientNormalizeOverrides[uuid] = id % 2 == 0;
                if (id % 5 == 0) {
                    persistentIgnored.insert(uuid);
                }
            }
        }
    }
    std::atomic<bool> stop{false};
    auto playShortBuffers = [&](uint64 connection, unsigned seed) {
        std::mt19937 random(seed);
        std::vector<short> buffer(kShortBuffer);
        long calls = 0;
        while (!stop.load(std::memory_order_relaxed)) {
            for (short& sample : buffer) {
                sample = static_cast<short>(static_cast<int>(random() % 40001) - 20000);
            }
            const auto id = static_cast<anyID>(1 + calls % kAdoptingSpeakers);
            ts3plugin_onEditPlaybackVoiceDataEvent(connection, id, buffer.data(), kShortBuffer, 1);
            ++calls;
        }
        return calls;
    };
    long calls[2] = {0, 0};
    std::thread first([&] { calls[0] = playShortBuffers(kAdoptingConnections[0], 11); });
    std::thread second([&] { calls[1] = playShortBuffers(kAdoptingConnections[1], 12); });
    std::mt19937 random(13);
    long actions = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const uint64 connection = kAdoptingConnections[random() % 2];
        const auto id = static_cast<anyID>(1 + random() % kAdoptingSpeakers);
        if (actions % 2 == 0) {
            ts3plugin_onClientMoveEvent(connection, id, 5, 0, 2, "bye");
        } else if (random() % 4 == 0) {
            ts3plugin_onMenuItemEvent(connection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, id);
        } else if (random() % 2 == 0) {
            StoreEdit edit;
            setClientNormalize(ClientKey{connection, id}, random() % 2 == 0);
        } else {
            StoreView view;
            (void)effectiveTargetDB(ClientKey{connection, id});
            (void)isIgnored(ClientKey{connection, id});
        }
        ++actions;
    }
    stop = true;
    first.join();
    second.join();
    check(calls[0] > 0 && calls[1] > 0 && actions > 0, "the adoption race ran");
    checkAudioAgreesWithGui(kAdoptingConnections);
    std::printf("race: %.1f s of leaves against adoptions, %ld buffers of %d samples, %ld GUI actions\n", seconds,
                calls[0] + calls[1], kShortBuffer, actions);
}

// The host never overlaps these with the hooks; the plug-in must come back whole every time
// and leave nothing behind when it is unloaded (the leak checker looks at exit).
void cycleShutdownAndInit(int cycles)
{
    testing_support::TempDir configDir;
    hostsim::Host& host = hostsim::Host::instance();
    host.setConfigDirectory(configDir.path());

    std::string error;
    auto library = hostsim::PluginLibrary::load(CALMVOICE_PLUGIN_PATH, true, error);
    if (library == nullptr) {
        check(false, "loading the plug-in: " + error);
        return;
    }
    const hostsim::EntryPoints& plugin = library->entry();
    plugin.setFunctionPointers(host.functions());
    const std::atomic<bool> never{false};
    long calls = 0;
    for (int cycle = 0; cycle < cycles; ++cycle) {
        plugin.registerPluginID(("calmvoice-" + std::to_string(cycle)).c_str());
        check(plugin.init() == 0, "init returns 0");
        hostsim::collectAndReleaseMenus(plugin);
        calls += runVoice(plugin.onEditPlaybackVoiceDataEvent, kConnection, never, static_cast<unsigned>(cycle), 300)
                     .calls;
        plugin.onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, 1 + cycle % 60);
        plugin.onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
        plugin.shutdown();
    }
    library.reset();
    check(host.outstandingStrings() == 0 && host.invalidReleases() == 0, "every host string released once");
    std::printf("cycles: %d shutdown/init cycles, %ld voice calls between them\n", cycles, calls);
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 2.0;
    if (const char* fromEnvironment = std::getenv("CALMVOICE_STRESS_SECONDS")) {
        seconds = std::atof(fromEnvironment);
    }
    if (argc > 1) {
        seconds = std::atof(argv[1]);
    }
    const int cycles = argc > 2 ? std::atoi(argv[2]) : 40;

    hostsim::Host::instance().reset();
    introduceClients();
    raceVoiceAgainstControls(seconds);
    raceLeavesAgainstAdoptions(seconds);
    cycleShutdownAndInit(cycles);
    if (failures != 0) {
        std::fprintf(stderr, "race_stress: %d check(s) failed\n", failures);
        return 1;
    }
    return 0;
}
