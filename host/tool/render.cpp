// calmvoice-host render: plays speaker files through the voice hook as the client would and
// reports what the levelling did to each of them.
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <QGuiApplication>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "host/tool/audio.h"
#include "host/tool/commands.h"
#include "host/tool/config.h"
#include "host/tool/files.h"
#include "host/tool/loudness.h"
#include "host/tool/options.h"
#include "host/tool/plot.h"
#include "host/tool/plugin_path.h"
#include "host/tool/session.h"

namespace hosttool {

namespace {

// Every result goes into one folder under its input's file name, so these two names are taken:
// runRender refuses a speaker file called mix.wav or loudness.png.
constexpr const char* kMixName = "mix.wav";
constexpr const char* kPlotName = "loudness.png";
// A tenth of a second: at 48000 Hz one loudness value per 4800 frames, which runRender hands to
// the plot as a spacing of 0.1 s.
constexpr std::size_t kPlotStepFrames = kSampleRate / 10;
// Shorter renders finish before a progress line would be worth reading.
constexpr std::size_t kProgressFromFrames = std::size_t(60) * kSampleRate;

// Filled in two stages: the option handlers in renderForm write the folders and overrides while
// the command line is parsed, and runRender then splits the positional arguments into plugin and
// speakers.
struct Options {
    std::string plugin;
    std::vector<std::string> speakers;
    std::string outputDirectory;
    std::string configDirectory;
    ConfigOverrides overrides;
};

// One voice of the render. output starts as a copy of input and is levelled in place by the hook,
// while input stays as read, so that both can be measured and plotted afterwards.
struct Speaker {
    std::string path;
    std::string name;  // also its nickname and the root of its unique identifier
    // runRender numbers the speakers from 1 in command-line order; the host registers the client
    // under this ID and playThroughHook passes the same one with each buffer.
    anyID clientID = 0;
    Audio input;
    Audio output;
};

constexpr float kMinTargetDB = -30.0f;  // the range the plug-in's dialogs offer
constexpr float kMaxTargetDB = 30.0f;
constexpr const char* kRenderSummary = "plays speaker files through the voice hook and reports the levels";
constexpr const char* kSpeakerArgumentHelp =
    "one or more speaker files: WAV or FLAC, 48000 Hz, 16-bit, mono or stereo\n"
    "(the file name without extension is the nickname, the name followed by \"=\"\n"
    "the unique identifier)";

// The handlers keep a reference to options, so options must outlive the returned form. Building
// the form changes nothing in options; that is why runRender can build a second one just to word a
// usage error.
CommandLineForm renderForm(Options& options)
{
    CommandLineForm form;
    form.name = "render";
    form.synopsis = "[PLUGIN.so] SPEAKER... -o OUTDIR [--config-dir DIR] [--target DB] [--no-boost]\n"
                    "                             [--quiet-pauses]";
    form.summary = kRenderSummary;
    form.description =
        "Plays each speaker file through the plug-in's voice hook in 20 ms buffers, interleaved as the\n"
        "client interleaves voices, writes the levelled files, their mix (mix.wav) and a loudness plot\n"
        "(loudness.png) to OUTDIR, and prints each speaker's peak, RMS and integrated loudness before\n"
        "and after, with the settings that applied to it. Nothing is written when an input is unusable.";
    form.arguments = {
        {"PLUGIN.so", kPluginArgumentHelp},
        {"SPEAKER", kSpeakerArgumentHelp},
    };
    form.options = {
        {"--output", "-o", "OUTDIR", "folder for the levelled files, mix.wav and loudness.png (required;\n"
                                     "made if missing, files of the same names replaced)",
         [&options](const std::string& value) -> std::string {
             // An empty folder has to be refused here, because finish below takes an empty
             // outputDirectory to mean that -o was never given.
             if (value.empty()) {
                 return "empty folder name";
             }
             options.outputDirectory = value;
             return {};
         }},
        {"--config-dir", "", "DIR", "start from the Calmvoice.ini in DIR, such as ~/.ts3client (read\n"
                                    "from a copy, never changed); default: the plug-in's defaults",
         [&options](const std::string& value) { return parseExistingFolder(value, options.configDirectory); }},
        {"--target", "", "DB", "global target level, from -30 to 30 dB as in the plug-in's dialogs\n"
                               "(overrides the file; speakers with their own level keep it)",
         [&options](const std::string& value) {
             // Parsed into a local first, so a value that is malformed or out of range leaves the
             // override as it was.
             float level = 0.0f;
             std::string reason = parseDecibels(value, kMinTargetDB, kMaxTargetDB, level);
             if (reason.empty()) {
                 options.overrides.targetDB = level;
             }
             return reason;
         }},
        {"--no-boost", "", "", "switch the global boost off: loud speakers still come down, quiet\n"
                               "ones are no longer raised (overrides the file)",
         [&options](const std::string&) {
             options.overrides.noBoost = true;
             return std::string();
         }},
        {"--quiet-pauses", "", "", "level with quiet pauses on, as the advanced settings dialog sets it:\n"
                                   "noise in a speaker's pauses stays as quiet as it was sent, and every\n"
                                   "voice is brought to about one loudness (overrides the file)",
         [&options](const std::string&) {
             options.overrides.quietPauses = true;
             return std::string();
         }},
    };
    // A missing option has no handler call that could complain, so the required folder is checked
    // for the command line as a whole.
    form.finish = [&options]() -> std::string {
        return options.outputDirectory.empty() ? "-o OUTDIR: missing; give the folder for the levelled files"
                                               : std::string();
    };
    return form;
}

// A name the plug-in would not find: the case differs from what it opens.
std::string caseTwinOf(const std::string& folder, const std::string& name)
{
    // Stays empty when the folder cannot be opened or holds no such name. The exact name is
    // skipped, so only a spelling that differs in case counts, such as calmvoice.ini beside
    // Calmvoice.ini; with several, the last one listed wins.
    std::string twin;
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            if (entry->d_name != name && strcasecmp(entry->d_name, name.c_str()) == 0) {
                twin = entry->d_name;
            }
        }
        closedir(dir);
    }
    return twin;
}

// The plug-in reads its settings from a private copy, so a render never touches the user's file.
// `report` gets the lines that say which file was used and what in it the dialogs would not write.
bool prepareConfig(const Options& options, const std::vector<std::string>& identifiers, const std::string& directory,
                   std::string& text, std::vector<std::string>& report)
{
    // Without --config-dir nothing is read or reported: text keeps what the caller passed, which
    // is empty in runRender, and only the overrides are applied to it.
    if (!options.configDirectory.empty()) {
        const std::string file = settingsFilePath(options.configDirectory);
        // runRender has already asked this along with the other inputs; asking again just before
        // the read catches a file that changed in between.
        if (const std::string reason = unusableSettingsFile(options.configDirectory); !reason.empty()) {
            fail(file, reason);
            return false;
        }
        // A missing file is not an error: the render goes on with the defaults, and the report
        // says so. A file that exists but cannot be read stops the render.
        if (access(file.c_str(), F_OK) == 0) {
            if (!readWholeFile(file, text)) {
                fail(file, std::strerror(errno));
                return false;
            }
            // Three outcomes: no value means the text could not be read as settings, an empty list
            // means there is nothing to remark on, and otherwise each note is indented under the
            // line naming the file.
            const std::optional<std::vector<std::string>> notes = reviewConfigText(text, identifiers, options.overrides);
            if (!notes) {
                report.push_back(unreadableSettingsFileNote(file));
            } else {
                report.push_back("Settings file: " + file + (notes->empty() ? " (every line as the dialogs write it)" : ""));
                for (const std::string& note : *notes) {
                    report.push_back("  " + note);
                }
            }
        } else {
            const std::string twin = caseTwinOf(options.configDirectory, kConfigFileName);
            report.push_back("Settings file: " + file + " not found; the plug-in's defaults apply" +
                             (twin.empty() ? std::string()
                                           : " (" + twin + " is there, but the plug-in reads only " + kConfigFileName + ")"));
        }
    }
    // From here on text is what the plug-in will read, overrides included. The caller gets it back
    // through the reference and takes the plot's target and the table's settings from it, so they
    // agree with what was rendered.
    text = applyOverrides(text, options.overrides);
    // The file name is joined on without a separator, so directory has to end in a slash.
    if (!writeWholeFile(directory + kConfigFileName, text)) {
        fail(directory + kConfigFileName, "cannot write the configuration copy");
        return false;
    }
    return true;
}

// A failed render leaves no folder behind that it made itself.
struct RemoveIfEmpty {
    // Empty when the folder was there before the render, which turns the destructor into a no-op.
    // Otherwise rmdir does the deciding: it refuses a folder with anything in it, so a successful
    // render keeps its files.
    std::string path;
    explicit RemoveIfEmpty(std::string folder) : path(std::move(folder)) {}
    ~RemoveIfEmpty()
    {
        if (!path.empty()) {
            rmdir(path.c_str());
        }
    }
};

// A percentage on stderr, redrawn in place with a carriage return. It shows only for work of at
// least 60 seconds of audio, summed over the speakers, and only when stderr is a terminal, so logs
// and the table on stdout stay free of it.
class Progress {
public:
    explicit Progress(std::size_t total) : total_(total), shown_(total >= kProgressFromFrames && isatty(2)) {}
    ~Progress()
    {
        if (shown_) {
            // Overwrites the line with 40 blanks and returns to its start, so that whatever is
            // printed next begins on a clear line.
            std::fprintf(stderr, "\r%40s\r", "");
        }
    }
    void update(std::size_t done)
    {
        // The total is 0 when every input is empty; dividing by at least 1 keeps that case
        // harmless.
        const int percent = int(done * 100 / std::max<std::size_t>(total_, 1));
        // Called once per 20 ms round, but it prints only when the whole percentage changes.
        // lastPercent_ starts at -1 so that 0% is drawn too.
        if (shown_ && percent != lastPercent_) {
            std::fprintf(stderr, "\rrendering %3d%%", percent);
            lastPercent_ = percent;
        }
    }

private:
    std::size_t total_;
    bool shown_;
    int lastPercent_ = -1;
};

// 20 ms of every speaker in turn, the way the client interleaves the voices it plays.
void playThroughHook(const hostsim::EntryPoints& plugin, std::vector<Speaker>& speakers)
{
    // The longest input sets the number of rounds; shorter speakers drop out of the later ones.
    std::size_t longest = 0;
    for (const Speaker& speaker : speakers) {
        longest = std::max(longest, speaker.input.frames());
    }
    Progress progress(longest * speakers.size());
    // Time is the outer loop and speakers the inner one, so the plug-in gets the first 20 ms of
    // everyone before the second 20 ms of anyone. Swapping the loops would play the speakers one
    // after another.
    for (std::size_t frame = 0; frame < longest; frame += kBufferFrames) {
        for (Speaker& speaker : speakers) {
            const std::size_t frames = speaker.output.frames();
            if (frame >= frames) {
                continue;
            }
            // The last buffer of a file may be short: with 960-frame buffers, a file of 1000
            // frames is sent as 960 and then 40.
            const int count = int(std::min<std::size_t>(kBufferFrames, frames - frame));
            // The hook gets a pointer into output and changes the samples there. Samples are
            // interleaved, so the offset counts frames times channels: frame 960 of a stereo file
            // starts at sample 1920.
            plugin.onEditPlaybackVoiceDataEvent(kConnection, speaker.clientID,
                                                speaker.output.samples.data() + frame * speaker.output.channels,
                                                count, speaker.output.channels);
        }
        progress.update((frame + kBufferFrames) * speakers.size());
    }
}

// Adds up the levelled voices, all starting at frame 0. The mix is as long as the longest speaker
// and has as many channels as the widest; a speaker that has ended adds nothing more.
Audio mixOf(const std::vector<Speaker>& speakers)
{
    Audio mix;
    mix.fileFormat = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    std::size_t frames = 0;
    for (const Speaker& speaker : speakers) {
        mix.channels = std::max(mix.channels, speaker.output.channels);
        frames = std::max(frames, speaker.output.frames());
    }
    // The sums are kept in int and limited only at the end, so the order of the speakers does not
    // matter: 20000 + 20000 - 10000 gives 30000, where limiting after each addition would give
    // 22767.
    std::vector<int> sum(frames * std::size_t(mix.channels), 0);
    for (const Speaker& speaker : speakers) {
        const Audio& audio = speaker.output;
        for (std::size_t frame = 0; frame < audio.frames(); ++frame) {
            for (int channel = 0; channel < mix.channels; ++channel) {
                // The remainder repeats a narrower speaker's channels: with one channel, 0 % 1 and
                // 1 % 1 are both 0, so a mono voice lands on both sides of a stereo mix.
                sum[frame * mix.channels + channel] += audio.samples[frame * audio.channels + channel % audio.channels];
            }
        }
    }
    mix.samples.resize(sum.size());
    // Limits each sum to the 16-bit range, so 40000 becomes 32767; a plain conversion would wrap
    // it round to a negative sample.
    std::transform(sum.begin(), sum.end(), mix.samples.begin(),
                   [](int value) { return std::int16_t(std::clamp(value, -32768, 32767)); });
    return mix;
}

// The columns a UTF-8 name takes in a terminal: one per character (each byte that does not continue one).
std::size_t columnsOf(const std::string& text)
{
    // An accented letter stored as the two bytes C3 A9 counts once: C3 & C0 is C0, but A9 & C0 is
    // 80, the mark of a continuing byte.
    return std::size_t(std::count_if(text.begin(), text.end(), [](char byte) { return (byte & 0xC0) != 0x80; }));
}

// One decimal for the table: -0.04 gives "0.0" and -0.06 gives "-0.1". Anything not finite prints
// as "-inf", NaN included, so a caller for whom NaN means something else must test for it first.
std::string figure(double value)
{
    if (!std::isfinite(value)) {
        return "-inf";
    }
    char text[32];
    // A peak a hair under full scale rounds to zero, not to "-0.0".
    std::snprintf(text, sizeof(text), "%.1f", std::fabs(value) < 0.05 ? 0.0 : value);
    return text;
}

// The distance between the loudest and the quietest speaker, leaving out values that are not
// finite: -30, -18.5 and -inf give 11.5. One finite value gives 0. With none, high stays below low
// and the result is NaN.
double spread(const std::vector<double>& loudness)
{
    double low = std::numeric_limits<double>::infinity();
    double high = -low;
    for (const double value : loudness) {
        if (std::isfinite(value)) {
            low = std::min(low, value);
            high = std::max(high, value);
        }
    }
    return high >= low ? high - low : std::numeric_limits<double>::quiet_NaN();
}

// What applied to one speaker, in the plug-in's order: ignored beats everything, then its own
// choices, then the global ones.
std::string appliedSettings(const SpeakerSettings& own, const GlobalSettings& global)
{
    if (!global.enabled) {
        return "AGC off";
    }
    if (own.ignored) {
        return "ignored (passed untouched)";
    }
    // Tests whether a choice exists, not what it is: a boost the speaker has explicitly off is
    // still a choice of its own and is reported as one.
    if (!own.targetDB && !own.boost) {
        return "global";
    }
    std::string text;
    if (own.targetDB) {
        text = "own level " + figure(*own.targetDB) + " dB";
    }
    // The comma appears only when a level came first, as in "own level 3.0 dB, own boost off".
    if (own.boost) {
        text += std::string(text.empty() ? "own boost " : ", own boost ") + (*own.boost ? "on" : "off");
    }
    return text;
}

// Prints the settings report, the global settings and one row per speaker. configText must be the
// text prepareConfig produced, so that the settings shown are the ones the plug-in was given.
void printTable(const std::vector<Speaker>& speakers, const std::string& configText,
                const std::vector<std::string>& settingsReport)
{
    for (const std::string& line : settingsReport) {
        std::printf("%s\n", line.c_str());
    }
    if (!settingsReport.empty()) {
        std::printf("\n");
    }
    const GlobalSettings settings = readGlobalSettings(configText);
    std::printf("Global settings: target level %s dB, boost %s, quiet pauses %s%s\n\n", figure(settings.targetDB).c_str(),
                settings.boost ? "on" : "off", settings.quietPauses ? "on" : "off",
                settings.enabled ? "" : ", AGC switched OFF in the configuration");
    // Starts at the length of the heading "speaker", so that the column still fits it when every
    // name is shorter.
    std::size_t width = 7;
    for (const Speaker& speaker : speakers) {
        width = std::max(width, columnsOf(speaker.name));
    }
    // Each heading spans the two columns below it and the space between them: 10 + 1 + 10 is 21,
    // and 12 + 1 + 12 is 25. Change these widths together with those of the next two formats.
    std::printf("%-*s  %21s  %21s  %25s\n", int(width), "", "peak (dBFS)", "RMS (dBFS)",
                "integrated loudness (LUFS)");
    std::printf("%-*s  %10s %10s  %10s %10s  %12s %12s  %s\n", int(width), "speaker", "in", "out", "in", "out", "in",
                "out", "settings");
    std::vector<double> before;
    std::vector<double> after;
    for (const Speaker& speaker : speakers) {
        const Levels in = measureLevels(speaker.input);
        const Levels out = measureLevels(speaker.output);
        before.push_back(in.loudnessLufs);
        after.push_back(out.loudnessLufs);
        // The name followed by "=" is the same identifier runRender registers with the host; a
        // different spelling here would look up another speaker's settings.
        const std::string applied = appliedSettings(readSpeakerSettings(configText, speaker.name + "="), settings);
        // printf pads by bytes; a name of several-byte letters is padded by the columns it takes.
        const std::string name = speaker.name + std::string(width - columnsOf(speaker.name), ' ');
        std::printf("%s  %10s %10s  %10s %10s  %12s %12s  %s\n", name.c_str(),
                    figure(in.peakDb).c_str(), figure(out.peakDb).c_str(), figure(in.rmsDb).c_str(),
                    figure(out.rmsDb).c_str(), figure(in.loudnessLufs).c_str(), figure(out.loudnessLufs).c_str(),
                    applied.c_str());
    }
    if (speakers.size() > 1) {
        // NaN is tested here because figure would print it as "-inf"; it means that no speaker had
        // a finite loudness.
        std::printf("\nLoudness spread between speakers: %s LU before, %s LU after\n",
                    std::isnan(spread(before)) ? "n/a" : figure(spread(before)).c_str(),
                    std::isnan(spread(after)) ? "n/a" : figure(spread(after)).c_str());
    }
}

// Text needs fonts, and fonts need a QGuiApplication; offscreen, so no display is required.
std::unique_ptr<QGuiApplication> guiForPlot()
{
    // Qt allows one application object per process, so an existing one is used and the caller gets
    // null, with nothing to destroy.
    if (QCoreApplication::instance() != nullptr) {
        return nullptr;
    }
    // QGuiApplication keeps referring to argc and argv for as long as it lives, so both are static
    // and outlast this function.
    static int argc = 3;
    static char name[] = "calmvoice-host";
    static char platformOption[] = "-platform";
    static char platform[] = "offscreen";
    static char* argv[] = {name, platformOption, platform, nullptr};
    // Qt's complaints about the desktop session (no XDG_RUNTIME_DIR, say) mean nothing for a PNG.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    auto application = std::make_unique<QGuiApplication>(argc, argv);
    // Qt takes the user's locale; the table's figures keep their decimal point.
    std::setlocale(LC_NUMERIC, "C");
    return application;
}

}  // namespace

// Runs in a fixed order: check all inputs, stage the output files, prepare the settings copy, play
// through the plug-in, write the results, commit them and only then print the table. Every failure
// returns before the commit.
int runRender(const std::vector<std::string>& args)
{
    Options options;
    std::vector<std::string> positional;
    if (const std::optional<int> status = exitInsteadOfRunning(parseCommandLine(renderForm(options), args, positional))) {
        return *status;
    }
    std::string pluginProblem;
    options.plugin = pluginAndRest(positional, options.speakers, pluginProblem);
    // Checked ahead of the plug-in's own problem: without a speaker the command line itself is
    // wrong, and the usage error says so.
    if (options.speakers.empty()) {
        return usageError(renderForm(options), "SPEAKER: missing; give " + firstLine(kSpeakerArgumentHelp));
    }

    // Every unusable input is named, not only the first, so that one run shows all there is to mend.
    InputProblems problems;
    problems.add(options.plugin.empty() ? "PLUGIN.so" : options.plugin, pluginProblem);
    std::vector<Speaker> speakers;
    std::set<std::string> outputNames;
    std::string clashing;
    // The stem becomes both nickname and identifier, so a.wav and a.flac would each be the speaker
    // "a=" although their output names differ.
    const std::string sharedStem = sharedStemProblem(options.speakers, clashing);
    problems.add(clashing, sharedStem);
    for (const std::string& path : options.speakers) {
        Speaker speaker;
        speaker.path = path;
        speaker.name = stemOf(path);
        speaker.clientID = anyID(speakers.size() + 1);
        std::string reason;
        // Each path is reported for the first reason that applies. An unusable speaker still joins
        // the list, which does no harm because the run ends at the report below.
        if (!readSpeakerFile(path, speaker.input, reason)) {
            problems.add(path, speakerFileProblem(path, reason));
        } else if (baseName(path) == kMixName || baseName(path) == kPlotName) {
            problems.add(path, "its levelled copy would take the name of the " +
                                   std::string(baseName(path) == kMixName ? "mix" : "plot") + " (" + baseName(path) +
                                   "); rename it");
        } else if (!outputNames.insert(baseName(path)).second) {
            // Outputs drop the input's folder, so one/a.wav and two/a.wav would both become a.wav;
            // the second one is named.
            problems.add(path, "its levelled copy would overwrite another one named " + baseName(path));
        } else if (sameFile(path, options.outputDirectory + "/" + baseName(path))) {
            problems.add(path, "its levelled copy would overwrite it; choose another output folder");
        }
        speaker.output = speaker.input;
        speakers.push_back(std::move(speaker));
    }
    if (!options.configDirectory.empty()) {
        problems.add(settingsFilePath(options.configDirectory), unusableSettingsFile(options.configDirectory));
    }
    if (!problems.empty()) {
        return problems.report();
    }

    std::string reason;
    // Has to be asked before makeDirectories, after which the folder exists either way and one
    // made by this run could no longer be told from the user's.
    const bool outputExisted = isDirectory(options.outputDirectory);
    if (!makeDirectories(options.outputDirectory, reason)) {
        return fail(options.outputDirectory, "cannot create the output folder: " + reason);
    }
    // Declared before outputs and therefore destroyed after it, so the attempt to remove the
    // folder comes once the staged files have been dealt with.
    RemoveIfEmpty createdOutput(outputExisted ? std::string() : options.outputDirectory);
    StagedOutputs outputs(options.outputDirectory);
    std::vector<std::string> speakerFiles;
    for (const Speaker& speaker : speakers) {
        speakerFiles.push_back(outputs.stage(baseName(speaker.path), reason));
        if (speakerFiles.back().empty()) {
            return fail(options.outputDirectory, "cannot write into the output folder: " + reason);
        }
    }
    const std::string mixFile = outputs.stage(kMixName, reason);
    // The plot is not staged once the mix has failed, so reason still tells of the first failure
    // and the one check below covers both.
    const std::string plotFile = mixFile.empty() ? std::string() : outputs.stage(kPlotName, reason);
    if (plotFile.empty()) {
        return fail(options.outputDirectory, "cannot write into the output folder: " + reason);
    }

    TempDirectory configCopy;
    if (!configCopy.ok()) {
        return fail("temporary folder", std::strerror(errno));
    }
    std::string configText;
    std::vector<std::string> identifiers;
    for (const Speaker& speaker : speakers) {
        identifiers.push_back(speaker.name + "=");
    }
    std::vector<std::string> settingsReport;
    if (!prepareConfig(options, identifiers, configCopy.path(), configText, settingsReport)) {
        return kExitFailure;
    }

    hostsim::Host& host = hostsim::Host::instance();
    // The host is a single shared instance, so it is reset first, and the clients are registered
    // before the session starts and the hook asks about them.
    host.reset();
    for (const Speaker& speaker : speakers) {
        host.setClient(kConnection, speaker.clientID, speaker.name, speaker.name + "=");
    }
    {
        // The inner block ends the plug-in's life before any result is written: stop runs its
        // shutdown while the library is still mapped, and leaving the block destroys the session.
        std::unique_ptr<PluginSession> session = PluginSession::start(options.plugin, configCopy.path(), reason);
        if (!session) {
            return fail(options.plugin, reason);
        }
        playThroughHook(session->plugin(), speakers);
        session->stop();
    }

    // speakerFiles was filled in the order of speakers, so one index serves both. Messages name
    // the final path, not the staged one.
    for (std::size_t i = 0; i < speakers.size(); ++i) {
        if (!writeAudioFile(speakerFiles[i], speakers[i].output, reason)) {
            return fail(options.outputDirectory + "/" + baseName(speakers[i].path), reason);
        }
    }
    if (!writeAudioFile(mixFile, mixOf(speakers), reason)) {
        return fail(options.outputDirectory + "/" + kMixName, reason);
    }
    std::vector<LoudnessCurve> curves;
    for (const Speaker& speaker : speakers) {
        curves.push_back({speaker.name, shortTermLoudness(speaker.input, kPlotStepFrames),
                          shortTermLoudness(speaker.output, kPlotStepFrames)});
    }
    // Held in a variable although nothing reads it: the application must stay alive while the
    // plot's text is drawn.
    const auto gui = guiForPlot();
    const QImage plot = drawLoudnessPlot(curves, double(kPlotStepFrames) / kSampleRate, readGlobalSettings(configText).targetDB);
    // The format is given outright, since QImage would otherwise guess it from the ending of the
    // staged file's name.
    if (!plot.save(QString::fromStdString(plotFile), "PNG")) {
        return fail(options.outputDirectory + "/" + kPlotName, "cannot write the plot");
    }
    if (!outputs.commit(reason)) {
        return fail(options.outputDirectory, reason);
    }

    // Equal counts mean that no argument was taken as the plug-in: two speakers alone give 2 and
    // 2, with a library in front 2 and 3. Only a plug-in that was found needs naming to the user.
    if (options.speakers.size() == positional.size()) {
        std::printf("%s\n\n", foundPluginLine(options.plugin).c_str());
    }
    printTable(speakers, configText, settingsReport);
    std::printf("\nWrote %zu levelled speaker file%s, %s and %s to %s\n", speakers.size(),
                speakers.size() == 1 ? "" : "s", kMixName, kPlotName, options.outputDirectory.c_str());
    return 0;
}

const Command kRenderCommand = {"render", kRenderSummary, runRender};

}  // namespace hosttool
