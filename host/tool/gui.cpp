#include "host/tool/gui.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/tool/commands.h"
#include "host/tool/files.h"

namespace hosttool {

namespace {

constexpr float kMeterFloorDb = -60.0f;
constexpr int kMeterSteps = 10;  // tenths of a dB
constexpr int kRefreshMs = 50;
constexpr float kMeterFallPerRefreshDb = 1.5f;

float peakDb(const std::int16_t* samples, std::size_t count)
{
    int peak = 0;
    for (std::size_t i = 0; i < count; ++i) {
        peak = std::max(peak, std::abs(int(samples[i])));
    }
    return peak > 0 ? 20.0f * std::log10(float(peak) / 32768.0f) : -120.0f;
}

QString levelText(float db)
{
    return db <= kMeterFloorDb ? QString("silent") : QString("%1 dBFS").arg(double(db), 0, 'f', 1);
}

}  // namespace

AudioThread::AudioThread(const hostsim::EntryPoints& plugin, std::vector<GuiSpeaker> speakers)
    : plugin_(plugin), speakers_(std::move(speakers)), meters_(new Meter[speakers_.size()])
{
    thread_ = std::thread([this] { run(); });
}

AudioThread::~AudioThread()
{
    stop();
}

void AudioThread::stop()
{
    stopping_ = true;
    if (thread_.joinable()) {
        thread_.join();
    }
}

void AudioThread::run()
{
    std::vector<std::size_t> positions(speakers_.size(), 0);
    std::vector<std::int16_t> buffer;
    auto due = std::chrono::steady_clock::now();
    while (!stopping_) {
        for (std::size_t i = 0; i < speakers_.size(); ++i) {
            const Audio& audio = speakers_[i].audio;
            const std::size_t frames = std::min<std::size_t>(kBufferFrames, audio.frames() - positions[i]);
            const std::int16_t* source = audio.samples.data() + positions[i] * std::size_t(audio.channels);
            buffer.assign(source, source + frames * std::size_t(audio.channels));
            meters_[i].before = peakDb(buffer.data(), buffer.size());
            plugin_.onEditPlaybackVoiceDataEvent(kConnection, speakers_[i].clientID, buffer.data(), int(frames),
                                                 audio.channels);
            meters_[i].after = peakDb(buffer.data(), buffer.size());
            positions[i] = positions[i] + frames >= audio.frames() ? 0 : positions[i] + frames;
        }
        ++buffers_;
        due += std::chrono::milliseconds(20);
        std::this_thread::sleep_until(due);
    }
}

HostWindow::HostWindow(PluginSession& session, std::vector<GuiSpeaker> speakers) : session_(session)
{
    setWindowTitle("calmvoice-host: TeamSpeak 3 client stand-in");
    resize(760, 480);

    QMenu* plugins = menuBar()->addMenu("Plugins");
    QMenu* global = plugins->addMenu(QString::fromStdString(session_.plugin().name()));
    for (const MenuEntry& entry : session_.menus()) {
        if (entry.type == PLUGIN_MENU_TYPE_GLOBAL) {
            const int id = entry.id;
            global->addAction(QString::fromUtf8(entry.text.c_str()), this, [this, id] {
                session_.plugin().onMenuItemEvent(kConnection, PLUGIN_MENU_TYPE_GLOBAL, id, 0);
                refresh();
            });
        }
    }

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->addWidget(new QLabel("Speakers (right-click one for the plug-in's client menu)", central));
    auto* splitter = new QSplitter(Qt::Horizontal, central);

    speakerList_ = new QListWidget(splitter);
    speakerList_->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* meterPanel = new QWidget(splitter);
    auto* grid = new QGridLayout(meterPanel);
    grid->addWidget(new QLabel("<b>Speaker</b>", meterPanel), 0, 0);
    grid->addWidget(new QLabel("<b>Before the hook</b>", meterPanel), 0, 1);
    grid->addWidget(new QLabel("<b>After the hook</b>", meterPanel), 0, 2);
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        auto* item = new QListWidgetItem(QString::fromStdString(speakers[i].name), speakerList_);
        item->setData(Qt::UserRole, int(speakers[i].clientID));
        grid->addWidget(new QLabel(QString::fromStdString(speakers[i].name), meterPanel), int(i) + 1, 0);
        for (int column = 1; column <= 2; ++column) {
            auto* bar = new QProgressBar(meterPanel);
            bar->setRange(int(kMeterFloorDb) * kMeterSteps, 0);
            bar->setValue(bar->minimum());
            bar->setFormat(levelText(kMeterFloorDb));
            grid->addWidget(bar, int(i) + 1, column);
            meters_.push_back(bar);
        }
    }
    grid->setRowStretch(int(speakers.size()) + 1, 1);
    splitter->setStretchFactor(1, 3);
    layout->addWidget(splitter, 3);

    layout->addWidget(new QLabel("Chat (current tab)", central));
    chat_ = new QPlainTextEdit(central);
    chat_->setReadOnly(true);
    layout->addWidget(chat_, 2);
    setCentralWidget(central);

    connect(speakerList_, &QListWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        QListWidgetItem* item = speakerList_->itemAt(position);
        if (item == nullptr) {
            return;
        }
        QMenu* menu = clientMenuFor(anyID(item->data(Qt::UserRole).toInt()));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(speakerList_->viewport()->mapToGlobal(position));
    });

    statusBar()->showMessage(QString("Playing %1 speaker(s) through the voice hook in 20 ms buffers, in real time")
                                 .arg(speakers.size()));
    audio_ = std::make_unique<AudioThread>(session_.plugin(), std::move(speakers));
    timer_ = new QTimer(this);
    connect(timer_, &QTimer::timeout, this, [this] { refresh(); });
    timer_->start(kRefreshMs);
}

HostWindow::~HostWindow()
{
    audio_->stop();
}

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

void HostWindow::refresh()
{
    const std::vector<std::string> messages = hostsim::Host::instance().messages();
    for (; messagesShown_ < messages.size(); ++messagesShown_) {
        chat_->appendPlainText(QString::fromUtf8(messages[messagesShown_].c_str()));
    }
    for (std::size_t i = 0; i < audio_->speakerCount(); ++i) {
        for (const bool after : {false, true}) {
            QProgressBar* bar = meter(i, after);
            const float latest = after ? audio_->peakAfter(i) : audio_->peakBefore(i);
            const float shown = std::max(latest, float(bar->value()) / kMeterSteps - kMeterFallPerRefreshDb);
            bar->setValue(std::clamp(int(std::lround(shown * kMeterSteps)), bar->minimum(), 0));
            bar->setFormat(levelText(shown));
        }
    }
}

void HostWindow::closeEvent(QCloseEvent* event)
{
    // The voice hook must be idle before the plug-in is stopped, as in the client.
    audio_->stop();
    timer_->stop();
    event->accept();
    QCoreApplication::quit();
}

namespace {

int guiUsage()
{
    std::fprintf(stderr, "usage: calmvoice-host gui PLUGIN.so SPEAKER.wav|.flac... [--config-dir DIR]\n"
                 "                          [--seconds N [--screenshot FILE.png]]\n");
    return kExitUsage;
}

}  // namespace

int runGui(const std::vector<std::string>& args)
{
    std::vector<std::string> positional;
    std::string configDirectory;
    int seconds = 0;
    std::string screenshot;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--config-dir" && i + 1 < args.size()) {
            configDirectory = args[++i];
        } else if (args[i] == "--seconds" && i + 1 < args.size()) {
            seconds = std::atoi(args[++i].c_str());
            if (seconds <= 0) {
                return guiUsage();
            }
        } else if (args[i] == "--screenshot" && i + 1 < args.size()) {
            screenshot = args[++i];
        } else if (!args[i].empty() && args[i][0] == '-') {
            return guiUsage();
        } else {
            positional.push_back(args[i]);
        }
    }
    if (positional.size() < 2 || (!screenshot.empty() && seconds == 0)) {
        return guiUsage();
    }

    std::vector<GuiSpeaker> speakers;
    for (std::size_t i = 1; i < positional.size(); ++i) {
        GuiSpeaker speaker;
        speaker.name = stemOf(positional[i]);
        speaker.clientID = anyID(i);
        std::string reason;
        if (!readSpeakerFile(positional[i], speaker.audio, reason)) {
            return fail(positional[i], reason);
        }
        speakers.push_back(std::move(speaker));
    }

    // Changes made in the dialogs are saved into the given folder, as the client would keep them.
    TempDirectory scratch;
    if (configDirectory.empty()) {
        configDirectory = scratch.path();
    } else if (!isDirectory(configDirectory)) {
        return fail(configDirectory, "no such configuration folder");
    } else if (configDirectory.back() != '/') {
        configDirectory += '/';
    }

    hostsim::Host& host = hostsim::Host::instance();
    host.reset();
    for (const GuiSpeaker& speaker : speakers) {
        host.setClient(kConnection, speaker.clientID, speaker.name, speaker.name + "=");
    }
    std::string reason;
    std::unique_ptr<PluginSession> session = PluginSession::load(positional[0], reason);
    if (!session) {
        return fail(positional[0], reason);
    }

    static int argc = 1;
    static char name[] = "calmvoice-host";
    static char* argv[] = {name, nullptr};
    int status = 0;
    {
        QApplication application(argc, argv);
        application.setQuitOnLastWindowClosed(false);
        if (!session->begin(configDirectory, reason)) {
            return fail(positional[0], reason);
        }
        {
            HostWindow window(*session, std::move(speakers));
            window.show();
            bool saved = true;
            if (seconds > 0) {
                QTimer::singleShot(seconds * 1000, &window, [&window, &screenshot, &saved] {
                    if (!screenshot.empty()) {
                        window.refresh();
                        saved = window.grab().save(QString::fromStdString(screenshot), "PNG");
                    }
                    window.close();
                });
            }
            application.exec();
            if (!saved) {
                status = fail(screenshot, "cannot write the screenshot");
            }
        }
        // Stopping lets the plug-in close its own dialogs while Qt is still up.
        session->stop();
    }
    return status;
}

}  // namespace hosttool
