// The host window on the offscreen platform: the plug-in's menus where the client puts them,
// the voice hook running on an audio thread while the window lives, and a clean close.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/tool/gui.h"
#include "tests/host/tool_runner.h"
#include "tests/support/temp_dir.h"

namespace {

using hosttool::GuiSpeaker;

GuiSpeaker tone(const char* name, anyID clientID, double amplitude)
{
    GuiSpeaker speaker;
    speaker.name = name;
    speaker.clientID = clientID;
    speaker.audio.channels = 1;
    for (int i = 0; i < 48000; ++i) {
        speaker.audio.samples.push_back(std::int16_t(std::lround(amplitude * std::sin(i * 0.05))));
    }
    return speaker;
}

std::vector<QString> labels(const QMenu* menu)
{
    std::vector<QString> texts;
    for (const QAction* action : menu->actions()) {
        texts.push_back(action->text());
    }
    return texts;
}

// Runs the event loop until `done` holds or a generous deadline passes.
template <typename Condition>
bool waitFor(Condition done)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

class HostWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "host_gui_test";
        static char* argv[] = {name, nullptr};
        application_ = new QApplication(argc, argv);
    }

    void SetUp() override
    {
        hostsim::Host& host = hostsim::Host::instance();
        host.reset();
        host.setClient(hosttool::kConnection, 1, "Whisper", "whisper=");
        host.setClient(hosttool::kConnection, 2, "Shout", "shout=");
        std::string error;
        session_ = hosttool::PluginSession::start(CALMVOICE_PLUGIN_PATH, config_.path(), error, true);
        ASSERT_NE(session_, nullptr) << error;
        window_ = std::make_unique<hosttool::HostWindow>(
            *session_, std::vector<GuiSpeaker>{tone("Whisper", 1, 500.0), tone("Shout", 2, 30000.0)});
        window_->show();
    }

    void TearDown() override
    {
        window_.reset();
        session_.reset();
    }

    static QApplication* application_;
    testing_support::TempDir config_;
    std::unique_ptr<hosttool::PluginSession> session_;
    std::unique_ptr<hosttool::HostWindow> window_;
};

QApplication* HostWindowTest::application_ = nullptr;

TEST_F(HostWindowTest, OffersThePluginsMenusWhereTheClientDoes)
{
    ASSERT_EQ(window_->speakerList()->count(), 2);
    EXPECT_EQ(window_->speakerList()->item(0)->text(), "Whisper");
    EXPECT_EQ(window_->speakerList()->item(1)->text(), "Shout");

    const QList<QAction*> top = window_->menuBar()->actions();
    ASSERT_EQ(top.size(), 1);
    EXPECT_EQ(top[0]->text(), "Plugins");
    const QList<QAction*> plugins = top[0]->menu()->actions();
    ASSERT_EQ(plugins.size(), 1);
    EXPECT_EQ(plugins[0]->text(), "Calmvoice");
    EXPECT_EQ(labels(plugins[0]->menu()), (std::vector<QString>{"Enable/Disable AGC", "Calmvoice Global Target"}));

    std::unique_ptr<QMenu> clientMenu(window_->clientMenuFor(2));
    EXPECT_EQ(labels(clientMenu.get()), (std::vector<QString>{"Toggle Calmvoice Ignore", "Calmvoice Config"}));
}

TEST_F(HostWindowTest, MetersShowEachSpeakerBeforeAndAfterTheHook)
{
    ASSERT_TRUE(waitFor([this] { return window_->audio().buffersPlayed() >= 10; }));
    window_->refresh();
    const float floor = float(window_->meter(0, false)->minimum());
    for (std::size_t speaker = 0; speaker < 2; ++speaker) {
        SCOPED_TRACE(speaker);
        EXPECT_GT(window_->meter(speaker, false)->value(), floor);
        EXPECT_GT(window_->meter(speaker, true)->value(), floor);
    }
    // The shouting speaker enters near full scale and is brought down by the leveller.
    EXPECT_GT(window_->audio().peakBefore(1), -1.0f);
    EXPECT_LT(window_->audio().peakAfter(1), -5.0f);
}

TEST_F(HostWindowTest, ClosingStopsTheAudioThreadBeforeThePluginStops)
{
    ASSERT_TRUE(waitFor([this] { return window_->audio().buffersPlayed() >= 3; }));
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    const std::uint64_t played = window_->audio().buffersPlayed();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(window_->audio().buffersPlayed(), played) << "the voice hook still runs after the window closed";
}

QAction* actionLabelled(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

bool dialogShown(const QString& title)
{
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == title) {
            return true;
        }
    }
    return false;
}

// The user's path through the plug-in: menu clicks on the GUI thread while the audio thread plays.
TEST_F(HostWindowTest, MenuClicksReachThePluginWhileItPlays)
{
    const QMenu* global = window_->menuBar()->actions()[0]->menu()->actions()[0]->menu();
    std::unique_ptr<QMenu> shout(window_->clientMenuFor(2));
    ASSERT_TRUE(waitFor([this] { return window_->audio().buffersPlayed() >= 3; }));
    ASSERT_LT(window_->audio().peakAfter(1), window_->audio().peakBefore(1) - 3.0f);

    actionLabelled(global, "Enable/Disable AGC")->trigger();
    EXPECT_TRUE(waitFor([this] {
        return window_->chatPane()->toPlainText().contains("Calmvoice AGC is now DISABLED.");
    }));
    // Switched off, the hook hands the loud speaker back untouched from the next buffer on.
    EXPECT_TRUE(waitFor([this] { return window_->audio().peakAfter(1) == window_->audio().peakBefore(1); }));
    EXPECT_NE(testing_support::readFile(config_.file("Calmvoice.ini")).find("pluginEnabled=0\n"), std::string::npos);

    actionLabelled(shout.get(), "Toggle Calmvoice Ignore")->trigger();
    EXPECT_TRUE(waitFor([this] {
        return window_->chatPane()->toPlainText().contains("Client 'Shout' is now IGNORED by Calmvoice.");
    }));

    actionLabelled(global, "Calmvoice Global Target")->trigger();
    actionLabelled(shout.get(), "Calmvoice Config")->trigger();
    EXPECT_TRUE(dialogShown("Calmvoice Global Settings"));
    EXPECT_TRUE(dialogShown("Calmvoice Client Settings: Shout"));

    // Stopping the plug-in takes its dialogs with it, as the client's unloading would.
    window_->close();
    session_->stop();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialogShown("Calmvoice Global Settings"));
    EXPECT_FALSE(dialogShown("Calmvoice Client Settings: Shout"));
}

TEST(HostGuiCommand, OpensAndClosesOnTheOffscreenPlatform)
{
    testing_support::TempDir dir;
    const std::string voice = std::string(CALMVOICE_DEMO_VOICES) + "quiet.flac";
    const testing_support::ToolRun run =
        testing_support::runTool({"gui", CALMVOICE_PLUGIN_PATH, voice, "--config-dir", dir.path(), "--seconds", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

TEST(HostGuiCommand, RefusesBadInputWithOneMessage)
{
    testing_support::TempDir dir;
    testing_support::writeFile(dir.file("notes.wav"), "not audio\n");
    const std::string voice = std::string(CALMVOICE_DEMO_VOICES) + "quiet.flac";
    const struct {
        std::vector<std::string> args;
        std::string expected;
    } cases[] = {
        {{"gui", CALMVOICE_PLUGIN_PATH, dir.file("absent.flac")}, dir.file("absent.flac") + ": No such file"},
        {{"gui", CALMVOICE_PLUGIN_PATH, dir.file("notes.wav")}, dir.file("notes.wav") + ": not a readable audio file"},
        {{"gui", dir.file("notes.wav"), voice}, dir.file("notes.wav") + ": not an ELF file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const testing_support::ToolRun run = testing_support::runTool(c.args);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.err.rfind("calmvoice-host: " + c.expected, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

}  // namespace
