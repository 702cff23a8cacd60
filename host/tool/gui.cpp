/*
 * Runs a Qt window that plays speaker files in a loop through a TeamSpeak 3 plug-in's voice hook
 * and offers its menus, hotkeys, settings, info text and chat messages. runGui checks the inputs,
 * loads the plug-in, chooses the configuration folder, creates the QApplication and only then
 * begins the session and opens HostWindow. AudioThread calls the hook on its own thread and leaves
 * two peak levels per speaker, which the window polls with a timer; the choice of what is heard
 * goes the other way. On closing, the audio thread has to stop before the session does, and the
 * window goes before the plug-in. Signals reach the event loop through a pipe, so they take the
 * same way out.
 */
#include "host/tool/gui.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QImageWriter>
#include <QSocketNotifier>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/tool/commands.h"
#include "host/tool/config.h"
#include "host/tool/files.h"
#include "host/tool/options.h"
#include "host/tool/plugin_path.h"

namespace hosttool {

namespace {

// How a save changes the file's form besides its lines: it writes UTF-8 without a byte-order mark,
// each line ended by LF, whatever the editor saved.
std::vector<std::string> formChangesOfASave(const std::string& bytes)
{
    std::vector<std::string> changes;
    std::string decoded;
    std::string_view text;
    // For a file that cannot be decoded the list stays empty; runGui words that case from
    // linesASaveDrops instead.
    if (!config_text_detail::decodeConfigText(bytes, decoded, text)) {
        return changes;
    }
    // The marks are tested as well as `decoded`, because a file that holds nothing after its
    // UTF-16 mark may decode to an empty text.
    const bool utf16Mark = bytes.rfind("\xFF\xFE", 0) == 0 || bytes.rfind("\xFE\xFF", 0) == 0;
    if (!decoded.empty() || utf16Mark) {
        changes.push_back("in UTF-8 (it is UTF-16 now)");
    } else if (bytes.rfind(kUtf8ByteOrderMark, 0) == 0) {
        changes.push_back("without its byte-order mark");
    }
    // The first CR decides for the whole file: "a\r\nb\rc" is reported as CR LF. The length test
    // covers a CR that is the last character.
    if (const std::size_t cr = text.find('\r'); cr != std::string_view::npos) {
        changes.push_back(cr + 1 < text.size() && text[cr + 1] == '\n' ? "with LF line ends (it has CR LF now)"
                                                                         : "with LF line ends (it has CR now)");
    }
    return changes;
}

// The bottom of the meters; a level at or below it reads as silent.
constexpr float kMeterFloorDb = -60.0f;
// Progress bars take whole numbers, so a level is stored times ten: -12.3 dB becomes -123, and the
// range is -600 to 0.
constexpr int kMeterSteps = 10;  // tenths of a dB
constexpr int kRefreshMs = 50;
// At one refresh per 50 ms this is a fall of 30 dB a second.
constexpr float kMeterFallPerRefreshDb = 1.5f;
constexpr float kMeterWidestDb = -59.9f;  // the longest figure a meter shows
// What the meters show, in a listener's words: the voice as the speaker sent it, and as levelled.
constexpr const char* kAsSentHeading = "As sent";
constexpr const char* kLevelledHeading = "Levelled";
// The client draws a talking speaker's info frame again about once a second.
constexpr int kInfoRedrawMs = 1000;
constexpr int kInfoPaneLines = 6;

// Peak level in dB relative to 16-bit full scale. The absolute value is taken as int, since 32768
// does not fit in 16 bits: a sample of -32768 gives 0 dB and a peak of 16384 about -6 dB. Silence,
// and an empty buffer, give -120, well below the meters' floor, because the logarithm of 0 is not
// finite.
float peakDb(const std::int16_t* samples, std::size_t count)
{
    int peak = 0;
    for (std::size_t i = 0; i < count; ++i) {
        peak = std::max(peak, std::abs(int(samples[i])));
    }
    return peak > 0 ? 20.0f * std::log10(float(peak) / 32768.0f) : -120.0f;
}

// Gives one decimal, so -12.34 reads "-12.3 dBFS".
QString levelText(float db)
{
    return db <= kMeterFloorDb ? QString("silent") : QString("%1 dBFS").arg(double(db), 0, 'f', 1);
}

}  // namespace

// `playback` may be null for no sound and is not owned, so it must outlive the thread. The meters
// are sized from the member, because the parameter has been moved from by then. Processing begins
// at once, before the constructor's caller goes on.
AudioThread::AudioThread(const hostsim::EntryPoints& plugin, std::vector<GuiSpeaker> speakers, Playback* playback,
                         bool hearAfterHook)
    : plugin_(plugin), speakers_(std::move(speakers)), playback_(playback), hearAfter_(hearAfterHook),
      meters_(new Meter[speakers_.size()])
{
    thread_ = std::thread([this] { run(); });
}

// A std::thread destroyed while still joinable would end the program, so it is joined here at the
// latest.
AudioThread::~AudioThread()
{
    stop();
}

// Once this returns, the hook is no longer called. The wait lasts until the current buffer is
// done, including its pause. A second call finds nothing to join, which closeEvent and the
// destructors rely on.
void AudioThread::stop()
{
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Each turn handles one buffer per speaker: measure, call the hook, measure again, add to the mix,
// then play the mix and wait for the next 20 ms step.
void AudioThread::run()
{
    std::vector<std::size_t> positions(speakers_.size(), 0);
    std::vector<std::int16_t> buffer;
    // Summed in int, so that several loud 16-bit voices cannot overflow before the clamp at the
    // end.
    std::vector<int> mix(std::size_t(kBufferFrames) * kPlaybackChannels);
    std::vector<std::int16_t> heard(mix.size());
    auto due = std::chrono::steady_clock::now();
    while (!stopping_) {
        // Read once per buffer, so that a switch made meanwhile does not mix one speaker as sent
        // with another as levelled.
        const bool after = hearAfter_.load();
        std::fill(mix.begin(), mix.end(), 0);
        for (std::size_t i = 0; i < speakers_.size(); ++i) {
            const Audio& audio = speakers_[i].audio;
            // The last buffer of a file may be short: with 100 frames left the hook gets 100, and
            // the rest of that speaker's place in the mix stays silent.
            const std::size_t frames = std::min<std::size_t>(kBufferFrames, audio.frames() - positions[i]);
            const std::int16_t* source = audio.samples.data() + positions[i] * std::size_t(audio.channels);
            // The hook changes the samples in place, so it gets a copy. The original is needed for
            // hearing the voice as sent and for the next round of the loop.
            buffer.assign(source, source + frames * std::size_t(audio.channels));
            meters_[i].before = peakDb(buffer.data(), buffer.size());
            plugin_.onEditPlaybackVoiceDataEvent(kConnection, speakers_[i].clientID, buffer.data(), int(frames),
                                                 audio.channels);
            meters_[i].after = peakDb(buffer.data(), buffer.size());
            const std::int16_t* played = after ? buffer.data() : source;
            for (std::size_t frame = 0; frame < frames; ++frame) {
                for (int channel = 0; channel < kPlaybackChannels; ++channel) {
                    // The remainder spreads a file's channels over the playback channels: a mono
                    // file has 1 channel, so its one sample goes to each of them, while stereo
                    // keeps left and right.
                    mix[frame * kPlaybackChannels + std::size_t(channel)] +=
                        played[frame * std::size_t(audio.channels) + std::size_t(channel % audio.channels)];
                }
            }
            // Back to the start when the file is used up. Each speaker loops at its own length,
            // independently of the others.
            positions[i] = positions[i] + frames >= audio.frames() ? 0 : positions[i] + frames;
        }
        if (playback_ != nullptr) {
            // Voices that add up to 40000 are cut to 32767 rather than wrapping to a negative
            // sample.
            std::transform(mix.begin(), mix.end(), heard.begin(),
                           [](int value) { return std::int16_t(std::clamp(value, -32768, 32767)); });
            playback_->write(heard.data(), std::size_t(kBufferFrames));
        }
        ++buffers_;
        // Counted from the previous due time, not from now, so that the time spent in the hook
        // does not add up and slow the pace. After a late buffer the wait is shorter or none.
        due += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(due);
    }
}

// Builds the widgets, then the playback and the audio thread, then the timers, since the timer
// handlers use both. The session must have begun, because its menus and hotkeys are read here
// once.
HostWindow::HostWindow(PluginSession& session, std::vector<GuiSpeaker> speakers, const std::string& soundDevice,
                       bool hearAfterHook)
    : session_(session)
{
    setWindowTitle("calmvoice-host: TeamSpeak 3 client stand-in");
    resize(760, 480);

    QMenu* plugins = menuBar()->addMenu("Plugins");
    QMenu* global = plugins->addMenu(QString::fromStdString(session_.plugin().name()));
    for (const MenuEntry& entry : session_.menus()) {
        if (entry.type == PLUGIN_MENU_TYPE_GLOBAL) {
            // Copied because the action runs long after the loop's `entry` is gone.
            const int id = entry.id;
            global->addAction(QString::fromUtf8(entry.text.c_str()), this, [this, id] {
                // A global item concerns no client, so the client ID passed is 0.
                session_.plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, id, 0);
                // Shows chat messages from the call at once instead of at the next timer tick.
                refresh();
            });
        }
    }
    // The "Settings" button the client's list of plug-ins offers for it, opened over this window as
    // the client opens it over that list, on the GUI thread.
    QAction* configure = plugins->addAction("Plugin list: " + QString::fromStdString(session_.plugin().name()) +
                                                " Settings",
                                            this, [this] {
                                                session_.plugin().configure(nullptr, this);
                                                refresh();
                                            });
    // Opening the settings from this window is right only for a plug-in that asks to be configured
    // on the Qt thread; for other answers the action stays grey.
    configure->setEnabled(session_.plugin().offersConfigure() == PLUGIN_OFFERS_CONFIGURE_QT_THREAD);

    // Each registered hotkey, as if its bound key were pressed.
    QMenu* hotkeys = menuBar()->addMenu("Hotkeys");
    for (const hostsim::HotkeyEntry& hotkey : session_.hotkeys()) {
        const std::string keyword = hotkey.keyword;
        hotkeys->addAction(QString::fromUtf8(hotkey.description.c_str()), this, [this, keyword] {
            // The hotkey entry point is optional in a plug-in, so it may be null even though the
            // menu item exists.
            if (session_.plugin().onHotkeyEvent != nullptr) {
                session_.plugin().onHotkeyEvent(keyword.c_str());
            }
            refresh();
        });
    }
    hotkeys->setEnabled(!session_.hotkeys().empty());

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(new QLabel("Speakers (right-click one for the plug-in's client menu)", central));
    auto* splitter = new QSplitter(Qt::Horizontal, central);

    auto* speakerPanel = new QWidget(splitter);
    auto* speakerColumn = new QVBoxLayout(speakerPanel);
    speakerColumn->setContentsMargins(0, 0, 0, 0);
    speakerList_ = new QListWidget(speakerPanel);
    speakerList_->setContextMenuPolicy(Qt::CustomContextMenu);
    speakerColumn->addWidget(speakerList_, 1);
    speakerColumn->addWidget(new QLabel(QString("<b>Info: %1</b>").arg(QString::fromUtf8(session_.plugin().infoTitle())
                                                                            .toHtmlEscaped()),
                                        speakerPanel));
    info_ = new QLabel(speakerPanel);
    // The plug-in's text is drawn as it comes, never as markup of this window.
    info_->setTextFormat(Qt::PlainText);
    info_->setWordWrap(true);
    info_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    // The name and the plug-in's lines, wrapped at the pane's width.
    info_->setMinimumHeight(info_->fontMetrics().lineSpacing() * kInfoPaneLines);
    info_->setFrameShape(QFrame::StyledPanel);
    speakerColumn->addWidget(info_);
    auto* meterPanel = new QWidget(splitter);
    auto* grid = new QGridLayout(meterPanel);
    grid->addWidget(new QLabel("<b>Speaker</b>", meterPanel), 0, 0);
    grid->addWidget(new QLabel(QString("<b>%1</b>").arg(kAsSentHeading), meterPanel), 0, 1, 1, 2);
    grid->addWidget(new QLabel(QString("<b>%1</b>").arg(kLevelledHeading), meterPanel), 0, 3, 1, 2);
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString(speakers[i].name), speakerList_);
        // The ID travels with the list item, so that the context menu and the info pane can tell
        // the speaker without knowing its row.
        item->setData(Qt::UserRole, int(speakers[i].clientID));
        grid->addWidget(new QLabel(QString::fromStdString(speakers[i].name), meterPanel), int(i) + 1, 0);
        // Bars go to columns 1 and 3 with their figures in 2 and 4. The as-sent pair is added
        // before the levelled one, so speaker i has indexes 2i and 2i + 1 in both lists.
        for (int column = 1; column <= 3; column += 2) {
            auto* bar = new QProgressBar(meterPanel);
            bar->setRange(int(kMeterFloorDb) * kMeterSteps, 0);
            bar->setValue(bar->minimum());
            // The figure stands beside the bar, where neither the bar's edge nor its width can cut it.
            bar->setTextVisible(false);
            auto* figure = new QLabel(levelText(kMeterFloorDb), meterPanel);
            figure->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            // Room for the widest figure from the start keeps the columns from shifting as the
            // levels change.
            figure->setMinimumWidth(figure->fontMetrics().horizontalAdvance(levelText(kMeterWidestDb)));
            grid->addWidget(bar, int(i) + 1, column);
            grid->addWidget(figure, int(i) + 1, column + 1);
            meters_.push_back(bar);
            meterTexts_.push_back(figure);
        }
    }
    // The empty row after the last speaker takes the spare height, so the meters stay together at
    // the top.
    grid->setRowStretch(int(speakers.size()) + 1, 1);
    splitter->setStretchFactor(1, 3);
    layout->addWidget(splitter, 3);

    auto* hearing = new QHBoxLayout();
    hearing->addWidget(new QLabel("Hear the mix:", central));
    hearBefore_ = new QRadioButton(QString(kAsSentHeading).toLower(), central);
    hearAfter_ = new QRadioButton(QString(kLevelledHeading).toLower(), central);
    (hearAfterHook ? hearAfter_ : hearBefore_)->setChecked(true);
    hearing->addWidget(hearBefore_);
    hearing->addWidget(hearAfter_);
    hearing->addStretch(1);
    layout->addLayout(hearing);

    saveNotice_ = new QLabel(central);
    saveNotice_->setTextFormat(Qt::PlainText);
    saveNotice_->setWordWrap(true);
    saveNotice_->hide();
    layout->addWidget(saveNotice_);

    layout->addWidget(new QLabel("Chat (current tab)", central));
    chat_ = new QPlainTextEdit(central);
    chat_->setReadOnly(true);
    layout->addWidget(chat_, 2);
    setCentralWidget(central);

    connect(speakerList_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        QListWidgetItem* item = speakerList_->itemAt(position);
        // A click below the last speaker hits no item and opens no menu.
        if (item == nullptr) {
            return;
        }
        QMenu* menu = clientMenuFor(anyID(item->data(Qt::UserRole).toInt()));
        // A new menu is made for each click. Without this they would pile up as children of the
        // window until it is destroyed.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // The position is relative to the list's viewport, so that is the widget to map it from.
        menu->popup(speakerList_->viewport()->mapToGlobal(position));
    });

    // A widget, not a message: hovering a menu item shows its status tip in place of messages.
    statusLine_ = new QLabel(this);
    // A long reason (ALSA's, with the device's name) wraps instead of being cut at the window's edge.
    statusLine_->setWordWrap(true);
    statusBar()->addWidget(statusLine_, 1);

    // The first speaker starts selected, so that the pane says at once what the plug-in does.
    speakerList_->setCurrentRow(0);
    // Connected after the first row was selected, so that selection triggers nothing; the call at
    // the end of the constructor draws the pane first.
    connect(speakerList_, &QListWidget::currentItemChanged, this, [this] { drawInfo(); });
    // The client may draw the item at once, from inside the request.
    hostsim::Host::instance().onInfoUpdate([this](const hostsim::InfoUpdate&) { drawInfo(); });

    // An empty name means sound is off, and then there is no Playback object at all.
    if (!soundDevice.empty()) {
        playback_ = std::make_unique<Playback>(soundDevice);
    }
    // Taken before the vector is moved into the audio thread on the next line.
    speakerCount_ = speakers.size();
    // A device that did not start is not passed on, but its object is kept, since showStatus reads
    // the error from it.
    audio_ = std::make_unique<AudioThread>(session_.plugin(), std::move(speakers),
                                           playback_ && playback_->playing() ? playback_.get() : nullptr,
                                           hearAfterHook);
    // Connected once audio_ exists, because the handler uses it. Listening to one button is
    // enough: the two exclude each other, so choosing the other one toggles this one off.
    connect(hearAfter_, &QRadioButton::toggled, this, [this](bool checked) {
        audio_->hearAfterHook(checked);
        showStatus();
    });
    showStatus();
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
    timer_->start(kRefreshMs);
    infoTimer_ = new QTimer(this);
    connect(infoTimer_, &QTimer::timeout, this, [this] { drawInfo(); });
    infoTimer_->start(kInfoRedrawMs);
    drawInfo();
}

// The info handler holds `this` and must be gone before the window is. The stops are repeated for
// a window destroyed without having been closed.
HostWindow::~HostWindow()
{
    hostsim::Host::instance().onInfoUpdate(nullptr);
    audio_->stop();
    if (playback_) {
        playback_->stop();
    }
}

// Tells three states apart: a device that plays, a device that was asked for but failed (when
// opening or later), and no device.
void HostWindow::showStatus()
{
    QString text = QString("Playing %1 speaker%2 through the plug-in in real time; ")
                       .arg(speakerCount_)
                       .arg(speakerCount_ == 1 ? "" : "s");
    if (playback_ && playback_->playing()) {
        text += QString("you hear the mix %1 on \"%2\"")
                    .arg(QString(audio_->hearingAfterHook() ? kLevelledHeading : kAsSentHeading).toLower())
                    .arg(QString::fromStdString(playback_->device()));
    } else if (playback_) {
        text += QString("the sound device \"%1\" %2: %3; nothing is heard")
                    .arg(QString::fromStdString(playback_->device()))
                    .arg(playback_->opened() ? "failed" : "cannot be opened")
                    .arg(QString::fromStdString(playback_->error()));
    } else {
        text += "sound is off";
    }
    statusLine_->setText(text);
}

void HostWindow::showSaveNotice(const std::string& notice)
{
    saveNotice_->setText(QString::fromStdString(notice));
    // An empty notice hides the label, so it takes no room in the layout.
    saveNotice_->setVisible(!notice.empty());
}

// Offers the plug-in's client items for one speaker. The menu belongs to the window, and the
// caller sees to its earlier deletion; it is empty when the plug-in registered no client items.
QMenu* HostWindow::clientMenuFor(anyID clientID)
{
    auto* menu = new QMenu(this);
    for (const MenuEntry& entry : session_.menus()) {
        if (entry.type == PLUGIN_MENU_TYPE_CLIENT) {
            const int id = entry.id;
            menu->addAction(QString::fromUtf8(entry.text.c_str()), this, [this, id, clientID] {
                session_.plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_CLIENT, id, clientID);
                refresh();
            });
        }
    }
    return menu;
}

// Carries what the other side has produced into the widgets. It runs on each timer tick and
// directly after a menu or hotkey call, so calling it more often is harmless except that the
// meters fall faster.
void HostWindow::refresh()
{
    // Playback can fail while running, with no event to announce it. The flag lets the status line
    // be rewritten once, not on each tick.
    if (playback_ && !playbackFailureShown_ && !playback_->playing() && playback_->error() != "") {
        playbackFailureShown_ = true;
        showStatus();
    }
    const std::vector<std::string> messages = hostsim::Host::instance().messages();
    // messagesShown_ is kept between calls, so that only new messages are appended; this counts on
    // the host's list growing at its end.
    for (; messagesShown_ < messages.size(); ++messagesShown_) {
        chat_->appendPlainText(QString::fromUtf8(messages[messagesShown_].c_str()));
    }
    for (std::size_t i = 0; i < audio_->speakerCount(); ++i) {
        for (const bool after : {false, true}) {
            QProgressBar* bar = meter(i, after);
            const float latest = after ? audio_->peakAfter(i) : audio_->peakBefore(i);
            // A meter rises at once and falls slowly, so that a short peak can be seen. With the
            // bar at -100 (-10.0 dB) and a new level of -30 dB, the shown value is max(-30, -11.5)
            // = -11.5 and the bar goes to -115.
            const float shown = std::max(latest, float(bar->value()) / kMeterSteps - kMeterFallPerRefreshDb);
            // From the floor a silent voice would give -61.5 dB, that is -615; the clamp holds the
            // bar at -600.
            bar->setValue(std::clamp(int(std::lround(shown * kMeterSteps)), bar->minimum(), 0));
            meterText(i, after)->setText(levelText(shown));
        }
    }
}

void HostWindow::drawInfo()
{
    // Guards against a redraw before the pane has been created.
    if (info_ == nullptr) {
        return;
    }
    // Without a selection the server's info is asked for, with the connection standing as its ID.
    const QListWidgetItem* selected = speakerList_->currentItem();
    std::string text;
    const bool shown =
        selected != nullptr
            ? hostsim::takeInfoData(session_.plugin(), kConnection, uint64(selected->data(Qt::UserRole).toInt()),
                                    PLUGIN_CLIENT, text)
            : hostsim::takeInfoData(session_.plugin(), kConnection, kConnection, PLUGIN_SERVER, text);
    const QString who = selected != nullptr ? selected->text() : QString("Server");
    // The plug-in may have nothing to say, and then the name stands alone.
    info_->setText(shown ? who + "\n" + QString::fromUtf8(text.c_str()) : who);
}

// Runs for the window's close button, for a signal and for the --seconds timer, which all end in
// close().
void HostWindow::closeEvent(QCloseEvent* event)
{
    // The voice hook must be idle before the plug-in is stopped, as in the client.
    audio_->stop();
    if (playback_) {
        playback_->stop();
    }
    // No timer may ask the plug-in for info once the session is being stopped.
    timer_->stop();
    infoTimer_->stop();
    event->accept();
    // Needed because runGui turns off quitting with the last window; without it exec() would not
    // return.
    QCoreApplication::quit();
}

namespace {

// One day, 86400 seconds. In milliseconds that is 86,400,000, which still fits the int that the
// close timer takes.
constexpr long kMaxSeconds = 24L * 60 * 60;
constexpr const char* kGuiSummary = "a window standing in for the client: menus, dialogs, meters, and the mix to hear";
constexpr const char* kGuiSpeakerHelp = "one or more speaker files: WAV or FLAC, 48000 Hz, 16-bit, mono or stereo";

// What the command line sets. An empty configDirectory means a temporary folder, 0 seconds means
// no timed close, and an empty device means no sound.
struct GuiOptions {
    std::string configDirectory;
    long seconds = 0;
    std::string screenshot;
    QByteArray screenshotFormat;
    std::string device = "default";
    bool hearAfterHook = true;
};

// The format is the part after the last dot, in lower case to match Qt's names: "view.PNG" gives
// "png". "view" and "view." both give an empty result, which the option refuses.
QByteArray imageFormatOf(const std::string& path)
{
    const std::string name = baseName(path);
    const std::size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? QByteArray() : QByteArray::fromStdString(name.substr(dot + 1)).toLower();
}

// Asked from Qt at run time, since the formats depend on its installed image plug-ins. They are
// joined for an error message, as in "bmp, png".
std::string writableImageFormats()
{
    std::string names;
    for (const QByteArray& format : QImageWriter::supportedImageFormats()) {
        names += (names.empty() ? "" : ", ") + format.toStdString();
    }
    return names;
}

// Describes the command line, with handlers that write into `options` by reference, so `options`
// must outlive the form. Building a form changes nothing in it, which lets runGui build a second
// one for a usage error.
CommandLineForm guiForm(GuiOptions& options)
{
    CommandLineForm form;
    form.name = "gui";
    form.synopsis = "[PLUGIN.so] SPEAKER... [--config-dir DIR] [--device NAME] [--hear before|after]\n"
                    "                          [--seconds N [--screenshot FILE]]";
    form.summary = kGuiSummary;
    form.description =
        "Opens a small stand-in for the client: the speakers in a list with the plug-in's right-click\n"
        "menu and, beneath, its info line for the selected speaker (the server's with none selected),\n"
        "its global items and its plug-in list \"Settings\" button under Plugins, its hotkeys under\n"
        "Hotkeys, the chat tab with its notices, its dialogs, and per speaker two meters of the\n"
        "peak level (dBFS) of each 20 ms buffer: as sent (before the plug-in's voice hook) and\n"
        "levelled (after it). An audio thread plays the files through the hook in a loop, in real\n"
        "time, and the mix is heard on the sound device; a switch in the window chooses whether you\n"
        "hear it as sent or levelled.\n"
        "It needs a display; on a machine without one run it under 'xvfb-run -a' (Debian packages\n"
        "xvfb and xauth) or with QT_QPA_PLATFORM=offscreen.";
    form.arguments = {
        {"PLUGIN.so", kPluginArgumentHelp},
        {"SPEAKER", kGuiSpeakerHelp},
    };
    form.options = {
        {"--config-dir", "", "DIR", "the client's configuration folder: Calmvoice.ini is read from it and\n"
                                    "every change saved into it, unless the file there cannot be read,\n"
                                    "which the plug-in never saves over (default: a temporary folder,\n"
                                    "removed at the end)",
         [&options](const std::string& value) { return parseExistingFolder(value, options.configDirectory); }},
        {"--device", "", "NAME", "ALSA sound device to play the mix on (default: \"default\"; \"none\": no sound)",
         [&options](const std::string& value) -> std::string {
             // Refused because an empty string is how "none" is stored below; an empty argument
             // would otherwise turn the sound off unnoticed.
             if (value.empty()) {
                 return "empty device name; give an ALSA device such as default, or none";
             }
             options.device = value == "none" ? std::string() : value;
             return {};
         }},
        {"--hear", "", "WHEN", "before or after: whether you first hear the mix before or after the\n"
                               "hook (default: after); the window has the same switch",
         [&options](const std::string& value) -> std::string {
             if (value != "before" && value != "after") {
                 return "give before or after";
             }
             options.hearAfterHook = value == "after";
             return {};
         }},
        {"--seconds", "", "N", "close the window by itself after N seconds, from 1 to 86400",
         [&options](const std::string& value) { return parseInteger(value, 1, kMaxSeconds, options.seconds); }},
        {"--screenshot", "", "FILE", "save the window to FILE just before it closes (needs --seconds); the\n"
                                     "format follows the extension: .png, or another that Qt writes here",
         [&options](const std::string& value) -> std::string {
             const QByteArray format = imageFormatOf(value);
             if (format.isEmpty()) {
                 return "no extension to tell the image format; name it FILE.png";
             }
             if (!QImageWriter::supportedImageFormats().contains(format)) {
                 return "cannot write ." + format.toStdString() + " images; use .png (or one of " +
                        writableImageFormats() + ")";
             }
             const std::size_t slash = value.find_last_of('/');
             // "a.png" gives ".", "out/a.png" gives "out", and "/a.png", with its slash at 0,
             // keeps one character and gives "/".
             const std::string folder = slash == std::string::npos ? "." : value.substr(0, std::max<std::size_t>(slash, 1));
             // Found out now, since the picture is written at the very end, perhaps hours later.
             if (!isDirectory(folder)) {
                 return "no such folder: " + folder;
             }
             options.screenshot = value;
             options.screenshotFormat = format;
             return {};
         }},
    };
    // Checked here and not in the option's own handler, because --seconds may follow --screenshot
    // on the command line.
    form.finish = [&options]() -> std::string {
        return !options.screenshot.empty() && options.seconds == 0
                   ? "--screenshot " + options.screenshot +
                         ": needs --seconds N, since the window is saved just before it closes itself"
                   : std::string();
    };
    return form;
}

// Ctrl-C and SIGTERM close the window through the event loop, so the plug-in stops and the
// temporary folder goes as on any close.
int signalPipe[2] = {-1, -1};
// The type that the language lets a signal handler write and ordinary code read. It stays 0 until
// a signal has come, and passOn() uses it afterwards.
volatile sig_atomic_t signalSeen = 0;

// A handler may interrupt any code, so it does no more than store the number and write one byte,
// both permitted there; the Qt work happens in the event loop.
void onSignal(int signal)
{
    signalSeen = signal;
    const char byte = 1;
    // The pipe does not block, so a full one cannot hang the handler. A failed write loses nothing
    // then, as unread bytes are already waiting.
    [[maybe_unused]] const ssize_t ignored = ::write(signalPipe[1], &byte, 1);
}

// Holds the SIGINT and SIGTERM handlers and their pipe for the length of a run. The pipe is shared
// with the handler through globals, so there should be one such object at a time.
class SignalsCloseWindow {
public:
    SignalsCloseWindow()
    {
        // Without a pipe the handlers are not installed, so the signals keep the effect they had
        // before.
        if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
            return;
        }
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        for (const int signal : {SIGINT, SIGTERM}) {
            // The former actions are kept, SIGINT's at 0 and SIGTERM's at 1, for the destructor.
            sigaction(signal, &action, &previous_[signal == SIGINT ? 0 : 1]);
        }
    }
    ~SignalsCloseWindow()
    {
        // The handlers go back before the pipe is closed, so that a late signal cannot write to a
        // closed descriptor, or to one reused for something else.
        sigaction(SIGINT, &previous_[0], nullptr);
        sigaction(SIGTERM, &previous_[1], nullptr);
        for (int& fd : signalPipe) {
            if (fd >= 0) {
                close(fd);
                fd = -1;
            }
        }
    }
    SignalsCloseWindow(const SignalsCloseWindow&) = delete;
    SignalsCloseWindow& operator=(const SignalsCloseWindow&) = delete;

    // Ends the process the way the signal would have, once everything is cleaned up.
    static void passOn()
    {
        if (signalSeen != 0) {
            const int signal = signalSeen;
            // With the default action restored, raise() ends the process by the signal itself, so
            // a shell sees a run that was interrupted and not an ordinary exit. Without a signal,
            // passOn() simply returns.
            std::signal(signal, SIG_DFL);
            raise(signal);
        }
    }

private:
    struct sigaction previous_[2] {};
};

// What Qt's platform start-up would abort with when it finds no display; removed at that point
// since the fatal path never returns.
std::string scratchToRemove;

// In place only while the QApplication is constructed. It turns Qt's fatal message into advice on
// the display and ends the process with the tool's failure code instead of an abort.
void onQtMessageDuringStartup(QtMsgType type, const QMessageLogContext&, const QString&)
{
    if (type != QtFatalMsg) {
        return;  // the fatal message below says all a user needs
    }
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY is treated like a missing one.
    const std::string why = display == nullptr || *display == '\0'
                                ? std::string("DISPLAY is not set")
                                : std::string("cannot connect to DISPLAY ") + display;
    std::fprintf(stderr,
                 "calmvoice-host: gui: no display to open the window on (%s); run it under 'xvfb-run -a "
                 "calmvoice-host gui ...' (Debian packages xvfb and xauth, installed as root with: apt-get install -y "
                 "--no-install-recommends xvfb xauth) "
                 "or with QT_QPA_PLATFORM=offscreen\n",
                 why.c_str());
    // _exit runs no destructors, so the TempDirectory in runGui would not get to remove its
    // folder.
    if (!scratchToRemove.empty()) {
        removeTree(scratchToRemove);
    }
    // _exit does not flush stdio either.
    std::fflush(stderr);
    _exit(kExitFailure);
}

// Returns the exit status. Inputs are checked before the plug-in is loaded, and the local objects
// are later taken down in a fixed order: window, session, temporary folder, signal.
int runGui(const std::vector<std::string>& args)
{
    GuiOptions options;
    std::vector<std::string> positional;
    // A status here means there is nothing to run, and it is returned as it is.
    if (const std::optional<int> status = exitInsteadOfRunning(parseCommandLine(guiForm(options), args, positional))) {
        return *status;
    }

    std::vector<std::string> files;
    std::string pluginProblem;
    const std::string plugin = pluginAndRest(positional, files, pluginProblem);
    if (files.empty()) {
        return usageError(guiForm(options), std::string("SPEAKER: missing; give ") + kGuiSpeakerHelp);
    }
    // Every unusable input is named, not only the first, so that one run shows all there is to mend.
    InputProblems problems;
    problems.add(plugin.empty() ? "PLUGIN.so" : plugin, pluginProblem);
    std::string clashing;
    const std::string sharedStem = sharedStemProblem(files, clashing);
    problems.add(clashing, sharedStem);
    std::vector<GuiSpeaker> speakers;
    for (std::size_t i = 0; i < files.size(); ++i) {
        GuiSpeaker speaker;
        speaker.name = stemOf(files[i]);
        // IDs count from 1, as 0 is what global menu items pass for no client.
        speaker.clientID = anyID(i + 1);
        std::string reason;
        if (!readSpeakerFile(files[i], speaker.audio, reason)) {
            problems.add(files[i], speakerFileProblem(files[i], reason));
        }
        // Added even when reading failed, so that IDs keep matching the files; the problem noted
        // above ends the run before its audio is used.
        speakers.push_back(std::move(speaker));
    }
    std::string configDirectory = options.configDirectory;
    if (!configDirectory.empty()) {
        problems.add(settingsFilePath(configDirectory), unusableSettingsFile(configDirectory));
    }
    if (!problems.empty()) {
        return problems.report();
    }

    // Equal counts mean that no argument was taken as the plug-in, so it was found by itself and
    // the user is told which one: "a.wav b.wav" gives 2 and 2, "P.so a.wav" gives 1 and 2.
    if (files.size() == positional.size()) {
        std::printf("%s\n", foundPluginLine(plugin).c_str());
        std::fflush(stdout);
    }

    hostsim::Host& host = hostsim::Host::instance();
    host.reset();
    for (const GuiSpeaker& speaker : speakers) {
        // A file anna.wav gives "anna" and "anna=". These differ between speakers, because files
        // sharing a stem were refused above.
        host.setClient(kConnection, speaker.clientID, speaker.name, speaker.name + "=");
    }
    std::string reason;
    std::unique_ptr<PluginSession> session = PluginSession::load(plugin, reason);
    if (!session) {
        return fail(plugin, reason);
    }

    // From here on a signal no longer ends the process directly. One that comes before the window
    // exists leaves its byte in the pipe, and the notifier finds it once the event loop runs.
    const SignalsCloseWindow closeOnSignal;
    // Changes made in the dialogs are saved into the given folder, as the client would keep them;
    // without one, into a folder of our own, never the current one.
    std::unique_ptr<TempDirectory> scratch;
    if (configDirectory.empty()) {
        scratch = std::make_unique<TempDirectory>();
        if (!scratch->ok()) {
            return fail("temporary folder", std::string("cannot make one: ") + std::strerror(errno));
        }
        configDirectory = scratch->path();
        // Known to the message handler while Qt starts; once that has succeeded, the name is
        // cleared and `scratch` alone is in charge of the folder.
        scratchToRemove = configDirectory;
    } else if (configDirectory.back() != '/') {
        // The session gets the folder with a trailing slash, the form TempDirectory hands out too.
        configDirectory += '/';
    }

    // The plug-in rewrites the file whole at its first save: said once, before that can happen.
    std::string saveNotice;
    if (!options.configDirectory.empty()) {
        std::string text;
        const std::string file = settingsFilePath(options.configDirectory);
        // A missing file has nothing to lose at a save, so no notice is made.
        if (access(file.c_str(), F_OK) == 0 && readWholeFile(file, text)) {
            const std::optional<std::vector<std::string>> dropped = linesASaveDrops(text);
            // No list at all means that the file cannot be read; an empty list means that it can
            // and that a save keeps each line.
            if (!dropped) {
                saveNotice = unreadableSettingsFileNote(file) + ", so what is changed here is not saved";
                std::printf("%s\n", saveNotice.c_str());
                std::fflush(stdout);
            } else if (const std::vector<std::string> changes = formChangesOfASave(text);
                       !dropped->empty() || !changes.empty()) {
                saveNotice = "The plug-in's first save (any toggle or dialog button) rewrites " + file;
                // The parts are joined into one sentence. Two changes and two dropped lines read
                // "... rewrites FILE in UTF-8 (...), with LF line ends (...), without 2 lines that
                // it does not keep:", followed by the lines.
                for (std::size_t i = 0; i < changes.size(); ++i) {
                    saveNotice += (i == 0 ? " " : ", ") + changes[i];
                }
                if (!dropped->empty()) {
                    saveNotice += std::string(changes.empty() ? " " : ", ") + "without " +
                                  std::to_string(dropped->size()) + (dropped->size() == 1 ? " line" : " lines") +
                                  " that it does not keep:";
                } else {
                    saveNotice += ".";
                }
                std::printf("%s\n", saveNotice.c_str());
                for (const std::string& line : *dropped) {
                    std::printf("  %s\n", line.c_str());
                    saveNotice += "\n  " + line;
                }
                std::fflush(stdout);
            }
        }
    }

    // Static because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "calmvoice-host";
    static char* argv[] = {name, nullptr};
    int status = kExitSuccess;
    {
        // The handler treats a fatal message as a missing display, which holds only during
        // start-up, so the former one returns right after.
        const QtMessageHandler previous = qInstallMessageHandler(onQtMessageDuringStartup);
        QApplication application(argc, argv);
        qInstallMessageHandler(previous);
        scratchToRemove.clear();
        // Closing a plug-in dialog or this window must not end the event loop by itself;
        // closeEvent does that after stopping the audio.
        application.setQuitOnLastWindowClosed(false);
        if (!session->begin(configDirectory, reason)) {
            return fail(plugin, reason);
        }
        {
            // In a block of its own, so that the window, with its audio thread and its calls into
            // the plug-in, is gone before the session is stopped.
            HostWindow window(*session, std::move(speakers), options.device, options.hearAfterHook);
            window.showSaveNotice(saveNotice);
            QSocketNotifier interrupted(signalPipe[0], QSocketNotifier::Read);
            // Goes through close(), so that a signal runs the same closeEvent as the user's click.
            QObject::connect(&interrupted, &QSocketNotifier::activated, &window, [&window] { window.close(); });
            window.show();
            bool saved = true;
            if (options.seconds > 0) {
                // `saved` and `options` are captured by reference, which holds because exec()
                // below returns before either goes out of scope.
                QTimer::singleShot(int(options.seconds * 1000), &window, [&window, &options, &saved] {
                    if (!options.screenshot.empty()) {
                        // Brings the meters and the chat up to date, so the picture does not lag
                        // by a timer tick.
                        window.refresh();
                        saved = window.grab().save(QString::fromStdString(options.screenshot),
                                                   options.screenshotFormat.constData());
                    }
                    window.close();
                });
            }
            application.exec();
            // Reported after the loop has ended, so that a failed picture changes the exit status
            // but not the orderly shutdown.
            if (!saved) {
                status = fail(options.screenshot, "cannot write the screenshot");
            }
        }
        // Stopping lets the plug-in close its own dialogs while Qt is still up.
        session->stop();
    }
    // The plug-in goes before its configuration folder is removed. passOn() comes last, since
    // after a signal it does not return and would skip whatever followed.
    session.reset();
    scratch.reset();
    SignalsCloseWindow::passOn();
    return status;
}

}  // namespace

// The entry through which the tool finds this command by name and runs it.
const Command kGuiCommand = {"gui", kGuiSummary, runGui};

}  // namespace hosttool
