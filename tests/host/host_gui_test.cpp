// The host window on the offscreen platform: the plug-in's menus where the client puts them,
// the voice hook running on an audio thread while the window lives, and a clean close.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QLabel>
#include <QStatusBar>
#include <QStatusTipEvent>

#include <csignal>
#include <cstdlib>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/tool/gui.h"
#include "leveller/agc.h"
#include "tests/host/sound_files.h"
#include "tests/host/tool_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/utf16_text.h"

namespace {

using hosttool::GuiSpeaker;
using testing_support::utf16;

// Builds a mono speaker of 48000 samples, one second at 48 kHz, as a sine of 0.05 radians per
// sample (about 382 Hz). The amplitude has to stay within 32767, because the cast to 16 bits does
// not clamp.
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

// Keeps the menu's own order, so comparing the result with a literal vector checks the order of
// the entries as well as their words.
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
    // The window's timers and queued calls need a running event loop, which a test body does not
    // have, so it is pumped here. processEvents may return at once when nothing is pending; 20 ms
    // is its upper limit for one round, not a pause.
    while (!done() && timer.elapsed() < 10000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Asked once more instead of returning false at the deadline, so a condition that came true
    // during the last round still counts.
    return done();
}

// One QApplication serves the whole suite, while the settings folder, plug-in session and window
// are new for each test. The window works on the session by reference, so it is built after the
// session and destroyed before it.
class HostWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so both
        // are static and not locals of this function.
        static int argc = 1;
        static char name[] = "host_gui_test";
        static char* argv[] = {name, nullptr};
        application_ = new QApplication(argc, argv);
    }

    void SetUp() override
    {
        // The host is one object shared by the whole process; without the reset, clients and state
        // of an earlier test would still be there.
        hostsim::Host& host = hostsim::Host::instance();
        host.reset();
        // The ids and nicknames here have to match those given to tone() below, since the plug-in
        // asks the host about the same client ids that the window plays.
        host.setClient(hosttool::kConnection, 1, "Whisper", "whisper=");
        host.setClient(hosttool::kConnection, 2, "Shout", "shout=");
        std::string error;
        session_ = hosttool::PluginSession::start(CALMVOICE_PLUGIN_PATH, config_.path(), error, true);
        // A failed assertion here leaves window_ null. GoogleTest then skips the test body but
        // still runs TearDown, where resetting an empty pointer does nothing.
        ASSERT_NE(session_, nullptr) << error;
        // The two amplitudes lie on either side of the -10 dB target: 500 of 32768 is about -36
        // dBFS, 30000 is about -0.8 dBFS. One voice is therefore quiet and the other has to be
        // turned down.
        window_ = std::make_unique<hosttool::HostWindow>(
            *session_, std::vector<GuiSpeaker>{tone("Whisper", 1, 500.0), tone("Shout", 2, 30000.0)});
        window_->show();
    }

    void TearDown() override
    {
        // The window goes first because its audio thread calls into the plug-in through the
        // session.
        window_.reset();
        session_.reset();
    }

    static QApplication* application_;
    // The plug-in writes Calmvoice.ini in here. GoogleTest makes a new fixture for each test, so a
    // setting saved by one test cannot reach the next. Declared before the session, the folder
    // also outlives it.
    testing_support::TempDir config_;
    std::unique_ptr<hosttool::PluginSession> session_;
    std::unique_ptr<hosttool::HostWindow> window_;
};

QApplication* HostWindowTest::application_ = nullptr;

TEST_F(HostWindowTest, OffersThePluginsMenusWhereTheClientDoes)
{
    // An assertion and not an expectation: with fewer rows, item(0) or item(1) would be null and
    // the next lines would crash.
    ASSERT_EQ(window_->speakerList()->count(), 2);
    EXPECT_EQ(window_->speakerList()->item(0)->text(), "Whisper");
    EXPECT_EQ(window_->speakerList()->item(1)->text(), "Shout");

    const QList<QAction*> top = window_->menuBar()->actions();
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0]->text(), "Plugins");
    EXPECT_EQ(top[1]->text(), "Hotkeys");
    EXPECT_EQ(labels(top[1]->menu()), (std::vector<QString>{"Toggle Calmvoice AGC", "Open Calmvoice Global Target"}));
    const QList<QAction*> plugins = top[0]->menu()->actions();
    ASSERT_EQ(plugins.size(), 2);
    EXPECT_EQ(plugins[0]->text(), "Calmvoice");
    EXPECT_EQ(plugins[1]->text(), "Plugin list: Calmvoice Settings");
    EXPECT_TRUE(plugins[1]->isEnabled());
    EXPECT_EQ(labels(plugins[0]->menu()), (std::vector<QString>{"Enable/Disable AGC", "Calmvoice Global Target"}));

    // The caller owns the returned menu, hence the unique_ptr. The argument is the client id, 2
    // for Shout, and not the row, which is 1.
    std::unique_ptr<QMenu> clientMenu(window_->clientMenuFor(2));
    EXPECT_EQ(labels(clientMenu.get()), (std::vector<QString>{"Toggle Calmvoice Ignore", "Calmvoice Config"}));
}

TEST_F(HostWindowTest, MetersShowEachSpeakerBeforeAndAfterTheHook)
{
    // Ten buffers are 200 ms of sound, which gives the leveller some time to act on the loud voice
    // before the peaks are read.
    ASSERT_TRUE(waitFor([this] { return window_->audio().buffersPlayed() >= 10; }));
    // Called directly so that the bars take the current peaks now, whatever the window's own
    // timing.
    window_->refresh();
    // A bar standing at its minimum shows no signal, so being above it proves that sound arrived
    // on that side of the hook.
    const float floor = float(window_->meter(0, false)->minimum());
    for (std::size_t speaker = 0; speaker < 2; ++speaker) {
        SCOPED_TRACE(speaker);
        EXPECT_GT(window_->meter(speaker, false)->value(), floor);
        EXPECT_GT(window_->meter(speaker, true)->value(), floor);
    }
    // The shouting speaker enters near full scale and is brought down by the leveller.
    EXPECT_GT(window_->audio().peakBefore(1), -1.0f);
    // The target is -10 dB; the limit of -5 leaves 5 dB of room for the leveller's settling and
    // still lies well below the roughly -0.8 dBFS that went in.
    EXPECT_LT(window_->audio().peakAfter(1), -5.0f);
}

// Headed in a listener's words, each figure whole with its sign, beside its bar where no edge of the
// bar's fill and no narrow window cuts it.
TEST_F(HostWindowTest, MeterFiguresKeepTheirSignAndTheirHeadingsSayAsSentAndLevelled)
{
    // The headings are collected from all labels of the window, so the check does not depend on
    // where the layout places them.
    std::vector<QString> headings;
    for (const QLabel* label : window_->findChildren<QLabel*>()) {
        headings.push_back(label->text());
    }
    EXPECT_NE(std::find(headings.begin(), headings.end(), "<b>As sent</b>"), headings.end());
    EXPECT_NE(std::find(headings.begin(), headings.end(), "<b>Levelled</b>"), headings.end());
    EXPECT_EQ(window_->hearBeforeButton()->text(), "as sent");
    EXPECT_EQ(window_->hearAfterButton()->text(), "levelled");

    // Asks for a narrow window, so that a layout which squeezes its labels would show up in the
    // width check below.
    window_->resize(320, 300);
    ASSERT_TRUE(waitFor([this] { return window_->audio().buffersPlayed() >= 10; }));
    window_->refresh();
    // New texts and the new size lead to a layout pass through posted events; until those are
    // handled, the widths measured below could be the old ones.
    QCoreApplication::processEvents();
    for (std::size_t speaker = 0; speaker < 2; ++speaker) {
        for (const bool after : {false, true}) {
            SCOPED_TRACE(std::to_string(speaker) + (after ? " levelled" : " as sent"));
            const QLabel* figure = window_->meterText(speaker, after);
            EXPECT_FALSE(window_->meter(speaker, after)->isTextVisible());
            // Both voices lie below full scale, so the sign must be there for all four figures,
            // even for the shouting one at about -0.8 dBFS as sent.
            EXPECT_TRUE(figure->text().startsWith("-")) << figure->text().toStdString();
            EXPECT_TRUE(figure->text().endsWith(" dBFS")) << figure->text().toStdString();
            // The label must be at least as wide as its text drawn on one line; a narrower one
            // would cut off the sign or the unit.
            EXPECT_GE(figure->width(), figure->fontMetrics().horizontalAdvance(figure->text()))
                << figure->text().toStdString();
        }
    }
}

TEST_F(HostWindowTest, ClosingStopsTheAudioThreadBeforeThePluginStops)
{
    // Shows that the audio thread is really running first; otherwise a count that stands still
    // after the close would prove nothing.
    ASSERT_TRUE(waitFor([this] { return window_->audio().buffersPlayed() >= 3; }));
    window_->close();
    EXPECT_FALSE(window_->isVisible());
    const std::uint64_t played = window_->audio().buffersPlayed();
    // 100 ms is the length of five 20 ms buffers. The sleep does not run the event loop, so a
    // count that grew in the meantime could come only from another thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(window_->audio().buffersPlayed(), played) << "the voice hook still runs after the window closed";
}

// Compares the whole text and returns the first match, or null when there is none. The tests
// trigger the result without a check, so the label they pass has to be exactly the menu's.
QAction* actionLabelled(const QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text) {
            return action;
        }
    }
    return nullptr;
}

// Searches all top-level widgets of the application, which includes dialogs that have the window
// as their parent. Visibility is part of the test because a closed dialog can live on as a hidden
// widget.
bool dialogShown(const QString& title)
{
    for (const QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible() && widget->windowTitle() == title) {
            return true;
        }
    }
    return false;
}

// The pane under the speaker list: the selected speaker's line, drawn again when the plug-in asks.
TEST_F(HostWindowTest, InfoPaneShowsTheSelectedSpeakerAndFollowsEveryChange)
{
    // Nothing has been clicked yet, so this also pins down that the first speaker is selected from
    // the start. Only the beginning is compared, since what follows may depend on how far the
    // audio thread has come.
    EXPECT_TRUE(window_->infoPane()->text().startsWith("Whisper\nLevelling to -10 dB (global level)"))
        << window_->infoPane()->text().toStdString();
    // Without a current item the pane falls back to the server's line. The event loop does not run
    // before the check, so the pane has to follow the selection within this call.
    window_->speakerList()->setCurrentItem(nullptr);
    EXPECT_EQ(window_->infoPane()->text(), "Server\nAGC on, target -10 dB, boost on");
    ASSERT_TRUE(waitFor([this] { return window_->audio().buffersPlayed() >= 3; }));
    // The waiting above comes first because the gain shown exists only once the hook has handled
    // this voice. The comparison stops after the minus sign: the number moves, but for a shouting
    // speaker it must be a reduction.
    window_->speakerList()->setCurrentRow(1);
    EXPECT_TRUE(window_->infoPane()->text().startsWith(
        "Shout\nLevelling to -10 dB (global level), boost on (global)\nGain now -"))
        << window_->infoPane()->text().toStdString();

    // Drawn again from inside the plug-in's request, with no timer in between.
    std::unique_ptr<QMenu> shout(window_->clientMenuFor(2));
    actionLabelled(shout.get(), "Toggle Calmvoice Ignore")->trigger();
    EXPECT_EQ(window_->infoPane()->text(), "Shout\nIgnored: this speaker's voice passes untouched.");

    const QMenu* hotkeys = window_->menuBar()->actions()[1]->menu();
    actionLabelled(hotkeys, "Toggle Calmvoice AGC")->trigger();
    // Shout is still ignored at this point, so the text also shows that the global switch takes
    // precedence over the line for an ignored speaker.
    EXPECT_EQ(window_->infoPane()->text(), "Shout\nAGC is off: every voice passes untouched.");
    EXPECT_TRUE(window_->chatPane()->toPlainText().contains("Calmvoice AGC is now DISABLED."));
    actionLabelled(hotkeys, "Open Calmvoice Global Target")->trigger();
    EXPECT_TRUE(dialogShown("Calmvoice Global Settings"));
    window_->close();
    session_->stop();
    // A deleteLater() is carried out by the event loop, which this test does not return to.
    // Sending the deferred deletions for all objects, which is what the null receiver means,
    // finishes them before the fixture is taken down.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The user's path through the plug-in: menu clicks on the GUI thread while the audio thread plays.
TEST_F(HostWindowTest, MenuClicksReachThePluginWhileItPlays)
{
    // From the menu bar: "Plugins", its first entry "Calmvoice", and that entry's submenu with the
    // global actions.
    const QMenu* global = window_->menuBar()->actions()[0]->menu()->actions()[0]->menu();
    std::unique_ptr<QMenu> shout(window_->clientMenuFor(2));
    ASSERT_TRUE(waitFor([this] { return window_->audio().buffersPlayed() >= 3; }));
    // The 3 dB difference has to exist first; otherwise the equal peaks expected after switching
    // off could have been equal all along.
    ASSERT_LT(window_->audio().peakAfter(1), window_->audio().peakBefore(1) - 3.0f);

    actionLabelled(global, "Enable/Disable AGC")->trigger();
    EXPECT_TRUE(waitFor([this] {
        return window_->chatPane()->toPlainText().contains("Calmvoice AGC is now DISABLED.");
    }));
    // Switched off, the hook hands the loud speaker back untouched from the next buffer on.
    EXPECT_TRUE(waitFor([this] { return window_->audio().peakAfter(1) == window_->audio().peakBefore(1); }));
    // Read from disk without another step in between, so the toggle itself must have saved. The
    // line end in the search text makes sure that the value is exactly 0.
    EXPECT_NE(testing_support::readFile(config_.file("Calmvoice.ini")).find("pluginEnabled=0\n"), std::string::npos);

    actionLabelled(shout.get(), "Toggle Calmvoice Ignore")->trigger();
    EXPECT_TRUE(waitFor([this] {
        return window_->chatPane()->toPlainText().contains("Client 'Shout' is now IGNORED by Calmvoice.");
    }));

    actionLabelled(global, "Calmvoice Global Target")->trigger();
    // The global dialog is left open, so this also checks that both can be on screen together.
    actionLabelled(shout.get(), "Calmvoice Config")->trigger();
    EXPECT_TRUE(dialogShown("Calmvoice Global Settings"));
    EXPECT_TRUE(dialogShown("Calmvoice Client Settings: Shout"));

    // The plug-in list's button opens the advanced settings over the window; its press is saved.
    actionLabelled(window_->menuBar()->actions()[0]->menu(), "Plugin list: Calmvoice Settings")->trigger();
    ASSERT_TRUE(dialogShown("Calmvoice Advanced Settings"));
    QDialog* advanced = nullptr;
    // The dialog is looked up by its title among the top-level widgets, because the plug-in
    // creates it and the test holds no pointer to it.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->windowTitle() == "Calmvoice Advanced Settings") {
            advanced = qobject_cast<QDialog*>(widget);
        }
    }
    ASSERT_NE(advanced, nullptr);
    EXPECT_EQ(advanced->parentWidget(), window_.get());
    // findChild returns the first checkbox it meets in the dialog. That it is the one behind
    // quietPauses is checked by the saved line further down, so putting another checkbox before it
    // would break this test.
    advanced->findChild<QCheckBox*>()->setChecked(true);
    for (QPushButton* button : advanced->findChildren<QPushButton*>()) {
        if (button->text().contains("Apply")) {
            button->click();
        }
    }
    // click() runs the button's handlers before it returns, so the file can be read straight away.
    EXPECT_NE(testing_support::readFile(config_.file("Calmvoice.ini")).find("quietPauses=1\n"), std::string::npos);
    // Opened again so that this dialog too is asked for right before the stop, whether or not
    // Apply closed it.
    actionLabelled(window_->menuBar()->actions()[0]->menu(), "Plugin list: Calmvoice Settings")->trigger();

    // Stopping the plug-in takes its dialogs with it, as the client's unloading would.
    window_->close();
    // The window is closed before the plug-in is stopped, so the audio thread no longer calls the
    // hook when its owner goes away.
    session_->stop();
    // Dialogs handed to deleteLater() are destroyed here, so the three checks below see the state
    // after the clean-up.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(dialogShown("Calmvoice Global Settings"));
    EXPECT_FALSE(dialogShown("Calmvoice Client Settings: Shout"));
    EXPECT_FALSE(dialogShown("Calmvoice Advanced Settings"));
}

TEST(HostGuiCommand, OpensAndClosesOnTheOffscreenPlatform)
{
    testing_support::TempDir dir;
    const std::string voice = std::string(CALMVOICE_DEMO_VOICES) + "quiet.flac";
    // Runs the command as a user would, ending by itself after one second. The given folder keeps
    // the run away from any real settings.
    const testing_support::ToolRun run =
        testing_support::runTool({"gui", CALMVOICE_PLUGIN_PATH, voice, "--config-dir", dir.path(), "--seconds", "1"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
}

// A save rewrites the file whole: what the plug-in does not keep is named once, before any save.
TEST(HostGuiCommand, SaysOnceWhichLinesTheFirstSaveDrops)
{
    testing_support::TempDir dir;
    // Of these seven lines only the third is kept. The fourth holds three blanks and counts as
    // dropped, whereas a fully empty line is not reported, as the next test shows.
    testing_support::writeFile(dir.file("Calmvoice.ini"),
                               "# my levels\n[General]\ntargetLevelDB=-12\n   \ntarget_quiet==loud\nignore_quiet==0\nquietPauses=0\n");
    const std::string voice = std::string(CALMVOICE_DEMO_VOICES) + "quiet.flac";
    const testing_support::ToolRun run = testing_support::runTool(
        {"gui", CALMVOICE_PLUGIN_PATH, voice, "--config-dir", dir.path(), "--seconds", "1", "--device", "none"},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, {}, 0, 0, ""});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "The plug-in's first save (any toggle or dialog button) rewrites " + dir.file("Calmvoice.ini") +
                           " without 6 lines that it does not keep:\n"
                           "  line 1: # my levels\n  line 2: [General]\n  line 4:    \n  line 5: target_quiet==loud\n"
                           "  line 6: ignore_quiet==0\n  line 7: quietPauses=0\n");
    // A file as the dialogs write it loses nothing, and nothing is said.
    testing_support::writeFile(dir.file("Calmvoice.ini"),
                               "pluginEnabled=1\nglobalNormalize=0\ntargetLevelDB=-12\nquietPauses=1\ntarget_quiet==-5\n");
    const testing_support::ToolRun clean = testing_support::runTool(
        {"gui", CALMVOICE_PLUGIN_PATH, voice, "--config-dir", dir.path(), "--seconds", "1", "--device", "none"},
        {{{"QT_QPA_PLATFORM", "offscreen"}}, {}, 0, 0, ""});
    EXPECT_EQ(clean.exitCode, 0) << clean.err;
    // Two of these settings differ from the first file in their value alone: quietPauses=1 and
    // target_quiet==-5 are kept where quietPauses=0 and target_quiet==loud were dropped. Being
    // reported therefore depends on the value and not just on the key.
    EXPECT_EQ(clean.out, "");
}

// Lines are named as the plug-in counts and reads them, whatever the editor saved; of a file it
// cannot read, nothing is dropped: it is never saved over.
TEST(HostGuiCommand, NamesTheDroppedLinesAsThePluginReadsTheFile)
{
    const auto text = [](const std::string& end) {
        return "targetLevelDB=-12" + end + "# my levels" + end + end + "target_quiet==loud" + end;
    };
    std::string cutShort = utf16(text("\n"), false, false);
    // An odd number of bytes cannot be whole 16-bit units, which makes this text malformed.
    cutShort.pop_back();  // the last character's second byte
    // One expectation serves all readable variants of the text. If CR LF were counted as two line
    // ends, or CR as none, the numbers 2 and 4 would not come out.
    const std::string dropped = "without 2 lines that it does not keep:\n  line 2: # my levels\n"
                                "  line 4: target_quiet==loud\n";
    // The form a save gives the file is said too, also where no line is dropped.
    const struct {
        const char* name;
        std::string bytes;
        // False selects the other message below, the one for a file that cannot be read; `said` is
        // then not used.
        bool read;
        std::string said;  // after the file's name
    } cases[] = {
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + text("\n"), true, " without its byte-order mark, " + dropped},
        {"CR only", text("\r"), true, " with LF line ends (it has CR now), " + dropped},
        {"UTF-16 BE with a byte-order mark", utf16(text("\r\n"), true, true), true,
         " in UTF-8 (it is UTF-16 now), with LF line ends (it has CR LF now), " + dropped},
        {"UTF-16 LE without a byte-order mark", utf16(text("\n"), false, false), true,
         " in UTF-8 (it is UTF-16 now), " + dropped},
        {"UTF-16 LE that drops no line", utf16("targetLevelDB=-12\n", true, false), true, " in UTF-8 (it is UTF-16 now).\n"},
        {"UTF-16 cut short", cutShort, false, ""},
    };
    const std::string voice = std::string(CALMVOICE_DEMO_VOICES) + "quiet.flac";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, so no settings file of the case before is found.
        testing_support::TempDir dir;
        testing_support::writeFile(dir.file("Calmvoice.ini"), c.bytes);
        const testing_support::ToolRun run = testing_support::runTool(
            {"gui", CALMVOICE_PLUGIN_PATH, voice, "--config-dir", dir.path(), "--seconds", "1", "--device", "none"},
            {{{"QT_QPA_PLATFORM", "offscreen"}}, {}, 0, 0, ""});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(run.out, c.read ? "The plug-in's first save (any toggle or dialog button) rewrites " +
                                        dir.file("Calmvoice.ini") + c.said
                                  : "Settings file: " + dir.file("Calmvoice.ini") +
                                        " cannot be read: it is no text the plug-in reads (UTF-8, or well-formed "
                                        "UTF-16 without NUL characters); the plug-in applies none of it (its defaults "
                                        "apply) and never saves over it, so what is changed here is not saved\n");
        // Checked for the readable cases too: opening and closing the window without changing a
        // setting must leave the file as it was, byte for byte.
        EXPECT_EQ(testing_support::readFile(dir.file("Calmvoice.ini")), c.bytes);
    }
}

TEST(HostGuiCommand, RefusesBadInputNamingEachProblem)
{
    testing_support::TempDir dir;
    // Both files exist and have fitting extensions, so it is their content that has to be refused
    // and not the name or a missing file.
    testing_support::writeFile(dir.file("notes.wav"), "not audio\n");
    testing_support::writeFile(dir.file("notes.so"), "not a library\n");
    const std::string voice = std::string(CALMVOICE_DEMO_VOICES) + "quiet.flac";
    const struct {
        std::vector<std::string> args;
        std::string expected;  // the first line
        // The number of lines on standard error, one for each problem. It is 2 for the last case
        // because quiet.wav both shares the nickname "quiet" with quiet.flac and does not exist;
        // the clash is named first.
        long lines;
    } cases[] = {
        {{"gui", CALMVOICE_PLUGIN_PATH, dir.file("absent.flac")}, dir.file("absent.flac") + ": No such file", 1},
        {{"gui", CALMVOICE_PLUGIN_PATH, dir.file("notes.wav")}, dir.file("notes.wav") + ": not a readable audio file", 1},
        {{"gui", dir.file("notes.so"), voice}, dir.file("notes.so") + ": not an ELF file", 1},
        // The clash and the file that is not there.
        {{"gui", CALMVOICE_PLUGIN_PATH, voice, dir.file("quiet.wav"), "--seconds", "1"},
         dir.file("quiet.wav") + ": has the nickname \"quiet\" of " + voice, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        const testing_support::ToolRun run = testing_support::runTool(c.args);
        EXPECT_EQ(run.exitCode, 1);
        // rfind with position 0 can match only at the very start, so this is a "starts with" check
        // that does not search the rest of the text.
        EXPECT_EQ(run.err.rfind("calmvoice-host: " + c.expected, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.lines) << run.err;
    }
}

// ---- failing cleanly --------------------------------------------------------------------------

TEST(HostGuiCommand, WithoutADisplaySaysWhatToDoAndLeavesNothing)
{
    const std::string voice = std::string(CALMVOICE_DEMO_VOICES) + "quiet.flac";
    testing_support::ToolEnvironment noDisplay;
    // QT_QPA_PLATFORM has to go as well: with the value "offscreen" Qt would open the window
    // without any display and the refusal would not be reached.
    noDisplay.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    // No --config-dir is given, so the tool works with a temporary folder of its own, which must
    // be gone even though the start fails.
    const testing_support::ToolRun run = testing_support::runTool({"gui", CALMVOICE_PLUGIN_PATH, voice}, noDisplay);
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err,
              "calmvoice-host: gui: no display to open the window on (DISPLAY is not set); run it under "
              "'xvfb-run -a calmvoice-host gui ...' (Debian packages xvfb and xauth, installed as root with: "
              "apt-get install -y --no-install-recommends xvfb xauth) or with QT_QPA_PLATFORM=offscreen\n");
    EXPECT_EQ(run.leftovers, std::vector<std::string>{}) << "the temporary configuration folder was left behind";
}

TEST(HostGuiCommand, InterruptedItClosesStopsThePluginAndRemovesItsFolder)
{
    const std::string voice = std::string(CALMVOICE_DEMO_VOICES) + "quiet.flac";
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        testing_support::ToolEnvironment interrupt;
        interrupt.signal = signal;
        // The signal comes 1.5 seconds into a run of 30, so the end the test sees is the signal's
        // work and not that of the time limit.
        interrupt.signalAfterMs = 1500;
        const testing_support::ToolRun run =
            testing_support::runTool({"gui", CALMVOICE_PLUGIN_PATH, voice, "--seconds", "30"}, interrupt);
        // It ends the way the signal would have, so a shell sees the interruption.
        EXPECT_EQ(run.signal, signal) << run.err;
        EXPECT_EQ(run.leftovers, std::vector<std::string>{}) << "the temporary configuration folder was left behind";
    }
}

TEST(HostGuiCommand, ScreenshotIsWrittenInTheFormatItsExtensionNames)
{
    testing_support::TempDir dir;
    const std::string voice = std::string(CALMVOICE_DEMO_VOICES) + "quiet.flac";
    const struct {
        // The bytes with which a file of this format starts. The upper-case extension in the last
        // case checks that the choice ignores letter case.
        const char* name;
        std::string magic;
    } cases[] = {{"shot.png", "\x89PNG"}, {"shot.jpg", "\xFF\xD8\xFF"}, {"shot.BMP", "BM"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing_support::ToolRun run = testing_support::runTool(
            {"gui", CALMVOICE_PLUGIN_PATH, voice, "--seconds", "1", "--screenshot", dir.file(c.name)});
        EXPECT_EQ(run.exitCode, 0) << run.err;
        // Takes as many bytes from the start as the signature has, so "BM" compares two and the
        // PNG case four. An empty file gives an empty string and fails.
        EXPECT_EQ(testing_support::readFile(dir.file(c.name)).substr(0, c.magic.size()), c.magic);
    }
}

// ---- hearing it ------------------------------------------------------------------------------

// An ALSA configuration of our own with one device that records what is played into a file, in
// front of ALSA's null device: the playback path without sound hardware.
class CapturedPlayback {
public:
    // Meant to be named by ALSA_CONFIG_PATH, which replaces the system's configuration. The device
    // defined here is then available, while names from the machine's usual setup are not.
    CapturedPlayback()
    {
        testing_support::writeFile(config(), "pcm.calmvoice_capture {\n"
                                             "    type file\n"
                                             "    slave.pcm { type null }\n"
                                             "    file \"" + capture() + "\"\n"
                                             "    format \"raw\"\n"
                                             "}\n");
    }
    std::string config() const { return dir_.file("asound.conf"); }
    std::string capture() const { return dir_.file("played.raw"); }
    static constexpr const char* device() { return "calmvoice_capture"; }

    // Interleaved stereo, as written.
    std::vector<std::int16_t> played() const
    {
        // Each sample takes two bytes, so a single byte left over at the end is dropped by the
        // division.
        const std::string bytes = testing_support::readFile(capture());
        std::vector<std::int16_t> samples(bytes.size() / 2);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // Low byte first: 0x18 0xFC gives 0xFC18, which is -1000 as a signed 16-bit value. The
            // casts to uint8_t matter because a plain char may be signed, and its sign bits would
            // then overwrite the high byte.
            samples[i] = std::int16_t(std::uint8_t(bytes[2 * i]) | (std::uint8_t(bytes[2 * i + 1]) << 8));
        }
        return samples;
    }

private:
    testing_support::TempDir dir_;
};

// A mono speaker looped `times` times and spread over both channels, the way the window plays it.
std::vector<std::int16_t> loopedStereo(const std::vector<std::int16_t>& mono, int times)
{
    // For {1, 2} and two loops the result is {1, 1, 2, 2, 1, 1, 2, 2}.
    std::vector<std::int16_t> stereo;
    for (int loop = 0; loop < times; ++loop) {
        for (const std::int16_t sample : mono) {
            stereo.push_back(sample);
            stereo.push_back(sample);
        }
    }
    return stereo;
}

// Repeats without spreading to stereo. The leveller is run over this long form, because its gain
// carries over from one round of the loop to the next; repeating a levelled second would restart
// it each time.
std::vector<std::int16_t> looped(const std::vector<std::int16_t>& mono, int times)
{
    std::vector<std::int16_t> all;
    for (int loop = 0; loop < times; ++loop) {
        all.insert(all.end(), mono.begin(), mono.end());
    }
    return all;
}

// The mix as heard: the tick's samples of every speaker added, clipped to 16 bits.
std::vector<std::int16_t> mixed(const std::vector<std::int16_t>& a, const std::vector<std::int16_t>& b)
{
    // The result has the length of `a`, and `b` must be at least as long.
    std::vector<std::int16_t> sum(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Added as int, since two 16-bit values can exceed their range: 20000 + 20000 is 40000 and
        // becomes 32767. Without the clamp the narrowing would wrap it to a negative sample.
        sum[i] = std::int16_t(std::clamp(int(a[i]) + int(b[i]), -32768, 32767));
    }
    return sum;
}

TEST(HostGuiCommand, PlaysTheMixOnTheSoundDeviceBeforeOrAfterTheHook)
{
    testing_support::TempDir dir;
    // One second exactly, so the loop restarts on a 20 ms buffer's edge.
    const testing_support::Sound voice = testing_support::speaker(12000.0, 1.0, 1, 220.0);
    testing_support::writeSound(dir.file("voice.wav"), voice);
    // Four seconds of expected sound for a run of two, which leaves room for a run that takes
    // longer than planned.
    constexpr int kLoops = 4;
    const std::vector<std::int16_t> raw = loopedStereo(voice.samples, kLoops);
    // Levelled as one mono stream first and spread to both channels afterwards, hence a single
    // loop in the outer call. The -10 is the target the plug-in has without a settings file.
    const std::vector<std::int16_t> levelled =
        loopedStereo(testing_support::levelled(looped(voice.samples, kLoops), -10.0f, true), 1);
    // If levelling changed nothing, the two settings of --hear would sound alike and the
    // comparison below could not tell them apart.
    ASSERT_NE(raw, levelled);
    for (const char* hear : {"after", "before"}) {
        SCOPED_TRACE(hear);
        // Made anew for each setting, so the recording starts empty and holds one run.
        const CapturedPlayback sound;
        testing_support::ToolEnvironment alsa;
        alsa.set = {{"ALSA_CONFIG_PATH", sound.config()}};
        const testing_support::ToolRun run = testing_support::runTool(
            {"gui", CALMVOICE_PLUGIN_PATH, dir.file("voice.wav"), "--seconds", "2", "--device", sound.device(),
             "--hear", hear},
            alsa);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::int16_t> played = sound.played();
        const std::vector<std::int16_t>& expected = std::string(hear) == "after" ? levelled : raw;
        // About two seconds of it, from the first buffer on, without a gap or a repeat.
        ASSERT_GE(played.size(), std::size_t(48000 * 2)) << "less than a second was played";
        // Needed before the comparison: std::equal walks as far as `played` reaches and would
        // otherwise run past the end of `expected`.
        ASSERT_LE(played.size(), expected.size());
        // Starts at the first sample and allows no offset, so a lost, repeated or late buffer
        // makes everything after it differ.
        EXPECT_TRUE(std::equal(played.begin(), played.end(), expected.begin()));
    }
}

// What the status bar shows: its message, else its visible labels.
QString shownStatus(const hosttool::HostWindow& window)
{
    // A status bar's temporary message covers its ordinary labels, so it is what the user sees as
    // long as there is one.
    if (!window.statusBar()->currentMessage().isEmpty()) {
        return window.statusBar()->currentMessage();
    }
    QString text;
    for (const QLabel* label : window.statusBar()->findChildren<QLabel*>()) {
        // Asks whether the label would show if the status bar did, which does not depend on the
        // window being on screen.
        if (label->isVisibleTo(window.statusBar())) {
            text += label->text();
        }
    }
    return text;
}

// Starts the plug-in but no window: each test makes its own, with its own sound device, as a
// local. That way the window is gone before TearDown ends the session it refers to.
class HostWindowPlayback : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set before any window is made, since ALSA looks up the path when it opens a device. The
        // same process runs the other suites, so TearDown removes it again.
        setenv("ALSA_CONFIG_PATH", sound_.config().c_str(), 1);
        hostsim::Host& host = hostsim::Host::instance();
        host.reset();
        host.setClient(hosttool::kConnection, 1, "Whisper", "whisper=");
        host.setClient(hosttool::kConnection, 2, "Shout", "shout=");
        std::string error;
        session_ = hosttool::PluginSession::start(CALMVOICE_PLUGIN_PATH, config_.path(), error, true);
        ASSERT_NE(session_, nullptr) << error;
    }
    void TearDown() override
    {
        session_.reset();
        unsetenv("ALSA_CONFIG_PATH");
    }

    CapturedPlayback sound_;
    testing_support::TempDir config_;
    std::unique_ptr<hosttool::PluginSession> session_;
};

TEST_F(HostWindowPlayback, WithoutASoundDeviceTheStatusLineSaysSoAndTheHookPlaysOn)
{
    static int argc = 1;
    static char name[] = "host_gui_test";
    static char* argv[] = {name, nullptr};
    // A process may have just one QApplication. It exists already when the HostWindowTest suite
    // ran before, but not when this test is run alone through a filter.
    if (QApplication::instance() == nullptr) {
        new QApplication(argc, argv);
    }
    hosttool::HostWindow window(*session_, {tone("Whisper", 1, 500.0)}, "calmvoice_no_such_device");
    window.show();
    EXPECT_EQ(window.playback()->playing(), false);
    // The middle part is the player's own error text, so the test does not depend on how ALSA
    // words the reason.
    const std::string expected = "; the sound device \"calmvoice_no_such_device\" cannot be opened: " +
                                 window.playback()->error() + "; nothing is heard";
    EXPECT_NE(window.playback()->error(), "");
    EXPECT_TRUE(shownStatus(window).endsWith(QString::fromStdString(expected))) << shownStatus(window).toStdString();
    // The whole reason is on screen, wrapped, never cut at the window's edge.
    QCoreApplication::processEvents();
    const QLabel* status = window.statusLine();
    // heightForWidth gives the height that the wrapped text needs at the label's present width.
    EXPECT_GE(status->height(), status->heightForWidth(status->width())) << status->text().toStdString();
    // A second check by area: the width times the number of lines that fit must hold the text
    // drawn as one line. The 1 absorbs a missing pixel of spacing below the last line: with a
    // spacing of 15 and a height of 44, 45 / 15 gives 3 lines and not 2.
    EXPECT_GE(status->width() * ((status->height() + 1) / status->fontMetrics().lineSpacing()),
              status->fontMetrics().horizontalAdvance(status->text()))
        << status->text().toStdString();
    // Hovering a menu item puts its (empty) status tip over the status bar's messages.
    QStatusTipEvent hovered("");
    // An empty tip clears a temporary message, so a reason that was shown that way would be lost
    // at the first hover.
    QApplication::sendEvent(&window, &hovered);
    EXPECT_TRUE(shownStatus(window).endsWith(QString::fromStdString(expected))) << "the status went with a menu";
    // The buffer count has to grow even with no device to take the sound, since the meters and the
    // plug-in depend on the hook running.
    EXPECT_TRUE(waitFor([&window] { return window.audio().buffersPlayed() >= 3; }));
}

// The switch in the window changes what is heard from the next buffer on; the hook itself sees
// the same voices either way.
TEST_F(HostWindowPlayback, TheSwitchChoosesBeforeOrAfterTheHookBufferByBuffer)
{
    static int argc = 1;
    static char name[] = "host_gui_test";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) {
        new QApplication(argc, argv);
    }
    const GuiSpeaker whisper = tone("Whisper", 1, 500.0);
    const GuiSpeaker shout = tone("Shout", 2, 30000.0);
    {
        // The window lives in its own block, so it is destroyed, and its device with it, before
        // the recording is read.
        hosttool::HostWindow window(*session_, {whisper, shout}, CapturedPlayback::device());
        ASSERT_TRUE(window.playback()->playing()) << window.playback()->error();
        EXPECT_TRUE(shownStatus(window).contains("you hear the mix levelled on"));
        // Fifteen buffers, 300 ms, on either side of the switch; the counts at the end rely on
        // these two waits.
        ASSERT_TRUE(waitFor([&window] { return window.audio().buffersPlayed() >= 15; }));
        window.hearBeforeButton()->click();
        EXPECT_TRUE(shownStatus(window).contains("you hear the mix as sent on"));
        // Read after the click, so the 15 further buffers are counted from a moment when the
        // switch has already been made.
        const std::uint64_t switched = window.audio().buffersPlayed();
        ASSERT_TRUE(waitFor([&window, switched] { return window.audio().buffersPlayed() >= switched + 15; }));
        window.close();
    }
    // Three seconds of expected sound for about 600 ms of waiting; the length check below fails if
    // a slow run outgrows it.
    constexpr int kLoops = 3;
    const auto stereo = [](const std::vector<std::int16_t>& mono) { return loopedStereo(mono, 1); };
    const std::vector<std::int16_t> before = stereo(mixed(looped(whisper.audio.samples, kLoops),
                                                          looped(shout.audio.samples, kLoops)));
    // Each voice is levelled by itself and the results are added, as the hook handles speakers
    // separately. The levelling covers the whole time, including what is heard as sent, because
    // the hook keeps working whichever side is chosen.
    const std::vector<std::int16_t> after =
        stereo(mixed(testing_support::levelled(looped(whisper.audio.samples, kLoops), -10.0f, true),
                     testing_support::levelled(looped(shout.audio.samples, kLoops), -10.0f, true)));
    const std::vector<std::int16_t> played = sound_.played();
    // One buffer in stereo samples, hence the factor 2; the recording must consist of whole
    // buffers.
    constexpr std::size_t kTick = std::size_t(hosttool::kBufferFrames) * 2;
    ASSERT_EQ(played.size() % kTick, 0u);
    ASSERT_LE(played.size(), before.size());
    std::size_t afterTicks = 0;
    std::size_t beforeTicks = 0;
    for (std::size_t at = 0; at < played.size(); at += kTick) {
        SCOPED_TRACE(at / kTick);
        // Both references are compared at the recording's own position, so a buffer that was
        // skipped or played twice at the switch would match neither.
        const bool isAfter = std::equal(played.begin() + long(at), played.begin() + long(at + kTick), after.begin() + long(at));
        const bool isBefore =
            std::equal(played.begin() + long(at), played.begin() + long(at + kTick), before.begin() + long(at));
        ASSERT_TRUE(isAfter || isBefore) << "a buffer that is neither the mix before nor after the hook";
        // A buffer that is the same in both mixes could not be assigned to a side, and the counts
        // would mean nothing.
        ASSERT_FALSE(isAfter && isBefore);
        if (isAfter) {
            // There was one click, so the recording has to be a run of levelled buffers followed
            // by a run of buffers as sent.
            EXPECT_EQ(beforeTicks, 0u) << "after the hook again once switched to before";
            ++afterTicks;
        } else {
            ++beforeTicks;
        }
    }
    EXPECT_GE(afterTicks, 15u);
    EXPECT_GE(beforeTicks, 15u);
}

}  // namespace
