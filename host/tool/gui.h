// calmvoice-host gui: the plug-in's whole user experience without a server. A window stands in
// for the client: speakers with their right-click menu and the plug-in's info line for the one
// selected, the global menu, the hotkeys, the chat tab, and a level meter per speaker, while an audio thread plays the speakers through the voice hook and
// the mix is heard on the sound device.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QLabel>
#include <QMainWindow>

#include "host/tool/audio.h"
#include "host/tool/playback.h"
#include "host/tool/session.h"

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QRadioButton;
class QTimer;

namespace hosttool {

struct GuiSpeaker {
    std::string name;
    anyID clientID = 0;
    Audio audio;
};

// Plays every speaker in a loop, 20 ms per speaker per tick, paced by the wall clock as the
// client's playback is, and hands the tick's mix, before or after the hook, to `playback`.
class AudioThread {
public:
    AudioThread(const hostsim::EntryPoints& plugin, std::vector<GuiSpeaker> speakers, Playback* playback,
                bool hearAfterHook);
    ~AudioThread();
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;

    void stop();
    std::size_t speakerCount() const { return speakers_.size(); }
    const GuiSpeaker& speaker(std::size_t index) const { return speakers_[index]; }
    // Peak of the latest buffer, in dB of full scale, before and after the hook.
    float peakBefore(std::size_t index) const { return meters_[index].before.load(); }
    float peakAfter(std::size_t index) const { return meters_[index].after.load(); }
    std::uint64_t buffersPlayed() const { return buffers_.load(); }
    // Set by the GUI thread, read by the audio thread once per tick.
    void hearAfterHook(bool after) { hearAfter_.store(after); }
    bool hearingAfterHook() const { return hearAfter_.load(); }

private:
    struct Meter {
        std::atomic<float> before{-120.0f};
        std::atomic<float> after{-120.0f};
    };
    void run();

    const hostsim::EntryPoints& plugin_;
    std::vector<GuiSpeaker> speakers_;
    Playback* playback_;  // may be null; outlives this thread
    std::atomic<bool> hearAfter_;
    std::unique_ptr<Meter[]> meters_;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> buffers_{0};
    std::thread thread_;
};

class HostWindow : public QMainWindow {
public:
    // `soundDevice` is the ALSA device the mix is heard on ("" for none).
    HostWindow(PluginSession& session, std::vector<GuiSpeaker> speakers, const std::string& soundDevice = "",
               bool hearAfterHook = true);
    ~HostWindow() override;

    QListWidget* speakerList() const { return speakerList_; }
    QPlainTextEdit* chatPane() const { return chat_; }
    // What the plug-in's info line says for the selected speaker (the server's with none selected).
    QLabel* infoPane() const { return info_; }
    QProgressBar* meter(std::size_t speaker, bool after) const { return meters_[speaker * 2 + (after ? 1 : 0)]; }
    // The meter's figure in dBFS, beside its bar.
    QLabel* meterText(std::size_t speaker, bool after) const { return meterTexts_[speaker * 2 + (after ? 1 : 0)]; }
    const AudioThread& audio() const { return *audio_; }
    AudioThread& audio() { return *audio_; }
    const Playback* playback() const { return playback_.get(); }
    QRadioButton* hearAfterButton() const { return hearAfter_; }
    QRadioButton* hearBeforeButton() const { return hearBefore_; }
    // The status line: a widget of the status bar, which the menus' status tips only cover a while.
    QLabel* statusLine() const { return statusLine_; }
    // What the first save will drop from the settings file; "" hides it.
    void showSaveNotice(const std::string& notice);
    QLabel* saveNotice() const { return saveNotice_; }
    // The client menu the speaker list offers for one speaker (the caller owns it).
    QMenu* clientMenuFor(anyID clientID);
    // Copies what the plug-in printed since the last call into the chat pane, and updates the meters.
    void refresh();
    // Asks the plug-in for the info line again, as the client redraws its info frame.
    void drawInfo();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showStatus();

    PluginSession& session_;
    std::unique_ptr<Playback> playback_;  // declared before the audio thread, which writes into it
    std::unique_ptr<AudioThread> audio_;
    QRadioButton* hearBefore_ = nullptr;
    QRadioButton* hearAfter_ = nullptr;
    QLabel* statusLine_ = nullptr;
    QLabel* saveNotice_ = nullptr;
    bool playbackFailureShown_ = false;
    std::size_t speakerCount_ = 0;
    QListWidget* speakerList_ = nullptr;
    QPlainTextEdit* chat_ = nullptr;
    QLabel* info_ = nullptr;
    std::vector<QProgressBar*> meters_;
    std::vector<QLabel*> meterTexts_;
    QTimer* timer_ = nullptr;
    QTimer* infoTimer_ = nullptr;
    std::size_t messagesShown_ = 0;
};

}  // namespace hosttool
