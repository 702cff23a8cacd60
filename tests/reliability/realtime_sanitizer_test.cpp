// The voice hook of the built plug-in under clang's RealtimeSanitizer. Every hook call runs in a
// real-time context, where the runtime stops the program with a report at the first lock,
// allocation, release or system call: steady buffers, buffers while another thread clicks the
// toggles, draws the info frame (also from inside its redraw requests) and sends leave and
// connection-closed events, ignored and AGC-off buffers, new
// speakers' first buffers, two connections' audio threads at once, and all of it again after
// shutdown and init, every second round with quiet pauses on, and quiet pauses switched from its
// dialog mid-round, so that speakers are handed from one leveller to the other. The host answers
// identifiers from fixed storage, so a report is the plug-in's.
//
// Usage: realtime_sanitizer_test [ROUNDS]
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <QtCore/QCoreApplication>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QPushButton>

#include "host/simulator/client_events.h"
#include "host/simulator/host_simulator.h"
#include "host/simulator/plugin_library.h"
#include "host/simulator/static_host.h"
#include "controls/menu_items.h"
#include "tests/support/temp_dir.h"

extern "C" {
void __rtsan_init();
void __rtsan_realtime_enter();
void __rtsan_realtime_exit();
}

namespace {

constexpr uint64 kConnections[] = {1, 2};
constexpr anyID kSpeakers = 48;
constexpr int kActionsPerRound = 300;

// Remembered as ignored, remembered levels, nothing remembered; every seventh has no identifier.
void introduceSpeakers()
{
    hostsim::static_host::reset();
    for (const uint64 connection : kConnections) {
        for (anyID id = 1; id <= kSpeakers; ++id) {
            hostsim::Host::instance().setNickname(connection, id, hostsim::HostAnswer::of("speaker"));
            if (id % 7 == 0) {
                continue;
            }
            const char* uuid = id % 3 == 0 ? "ignored=" : id % 3 == 1 ? "levelled=" : nullptr;
            const std::string own = "speaker-" + std::to_string(connection) + "-" + std::to_string(id) + "=";
            hostsim::static_host::setIdentifier(connection, id, uuid != nullptr ? uuid : own.c_str());
        }
    }
}

// One connection's audio thread; every call of the hook is real-time.
long playVoice(const hostsim::EntryPoints& plugin, uint64 connection, unsigned seed, const std::atomic<bool>& go,
               const std::atomic<bool>& stop)
{
    static constexpr int kFrames[] = {960, 960, 480, 1, 0, 4096};
    std::mt19937 random(seed);
    std::vector<short> buffer(4096 * 2);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        buffer[i] = static_cast<short>(static_cast<int>(random() % 60001) - 30000);
    }
    while (!go.load()) {
        std::this_thread::yield();
    }
    long calls = 0;
    while (!stop.load()) {
        const auto speaker = static_cast<anyID>(1 + random() % kSpeakers);
        const int frames = kFrames[random() % std::size(kFrames)];
        const int channels = 1 + static_cast<int>(random() % 2);
        __rtsan_realtime_enter();
        plugin.onEditPlaybackVoiceDataEvent(connection, speaker, buffer.data(), frames, channels);
        __rtsan_realtime_exit();
        ++calls;
    }
    return calls;
}

// The advanced settings dialog, as the client's plug-in list opens it: quiet pauses switched.
int switches = 0;
void switchQuietPauses(const hostsim::EntryPoints& plugin)
{
    plugin.configure(nullptr, nullptr);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->isVisible() && window->windowTitle() == QStringLiteral("Calmvoice Advanced Settings")) {
            auto* box = window->findChild<QCheckBox*>();
            box->setChecked(!box->isChecked());
            for (QPushButton* button : window->findChildren<QPushButton*>()) {
                if (button->isDefault()) {
                    button->click();  // "Apply & Close"
                    ++switches;
                }
            }
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The GUI thread (the test's main thread) meanwhile: the toggles (each saves), speakers leaving or only moving out of
// sight, a connection closing; each of them makes later buffers first buffers or turned away.
long clickAround(const hostsim::EntryPoints& plugin, unsigned seed)
{
    std::mt19937 random(seed);
    long actions = 0;
    while (actions < kActionsPerRound) {
        const uint64 connection = kConnections[random() % 2];
        const auto speaker = static_cast<anyID>(1 + random() % kSpeakers);
        switch (random() % 6) {
        case 0:
            plugin.onMenuItemEvent(connection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
            break;
        case 1:
            plugin.onMenuItemEvent(connection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, speaker);
            break;
        case 2:
            hostsim::sendClientLeft(plugin, connection, speaker, hostsim::allLeaves()[random() % 4]);
            break;
        case 3:
            hostsim::sendClientMoved(plugin, connection, speaker, 9, LEAVE_VISIBILITY);
            break;
        case 4:
            switchQuietPauses(plugin);
            break;
        default:
            if (random() % 8 == 0) {
                hostsim::sendConnectStatus(plugin, connection, STATUS_DISCONNECTED);
            } else {
                // The info frame reads the gains while both audio threads level.
                std::string text;
                hostsim::takeInfoData(plugin, connection, speaker, PLUGIN_CLIENT, text);
                hostsim::takeInfoData(plugin, connection, connection, PLUGIN_SERVER, text);
            }
            break;
        }
        ++actions;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return actions;
}

}  // namespace

int main(int argc, char** argv)
{
    __rtsan_init();
    QApplication application(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;

    testing_support::TempDir configDir;
    const auto writeSettings = [&](bool quietPauses) {
        testing_support::writeFile(configDir.file("Calmvoice.ini"),
                                   std::string("ignore_ignored==1\ntarget_levelled==-25\nnorm_levelled==0\nquietPauses=") +
                                       (quietPauses ? "1\n" : "0\n"));
    };
    hostsim::Host& host = hostsim::Host::instance();
    host.reset();
    host.setConfigDirectory(configDir.path());
    introduceSpeakers();

    std::string error;
    std::unique_ptr<hostsim::PluginLibrary> library = hostsim::PluginLibrary::load(CALMVOICE_PLUGIN_PATH, true, error);
    if (library == nullptr) {
        std::fprintf(stderr, "realtime_sanitizer_test: cannot load the plug-in: %s\n", error.c_str());
        return 1;
    }
    const hostsim::EntryPoints& plugin = library->entry();
    plugin.setFunctionPointers(hostsim::static_host::functions());
    host.onInfoUpdate([&plugin](const hostsim::InfoUpdate& update) {
        std::string text;
        hostsim::takeInfoData(plugin, update.connection, update.item, update.type, text);
    });

    long calls = 0;
    long actions = 0;
    for (int round = 0; round < rounds; ++round) {
        writeSettings(round % 2 == 1);
        plugin.registerPluginID("calmvoice");
        plugin.init();
        hostsim::collectAndReleaseMenus(plugin);
        std::atomic<bool> go{false};
        std::atomic<bool> stop{false};
        long first = 0;
        long second = 0;
        std::thread audio([&] { first = playVoice(plugin, kConnections[0], 2 * round + 1, go, stop); });
        std::thread otherAudio([&] { second = playVoice(plugin, kConnections[1], 2 * round + 2, go, stop); });
        go = true;
        actions += clickAround(plugin, static_cast<unsigned>(round));
        stop = true;
        audio.join();
        otherAudio.join();
        calls += first + second;
        plugin.shutdown();
    }
    library.reset();
    if (hostsim::static_host::invalidReleases() != 0) {
        std::fprintf(stderr, "realtime_sanitizer_test: a string was released that the host never handed out\n");
        return 1;
    }
    if (switches == 0) {
        std::fprintf(stderr, "realtime_sanitizer_test: quiet pauses was never switched from its dialog\n");
        return 1;
    }
    std::printf("realtime: %d rounds, %ld real-time hook calls (%d identifier lookups), %ld GUI actions (%d switches "
                "of the leveller), no report\n",
                rounds, calls, hostsim::static_host::identifierRequests(), actions, switches);
    return 0;
}
