// calmvoice-host as a user runs it: check on sound and broken libraries, render compared with the
// leveller itself, every kind of bad input, and the installer package.
#include <gtest/gtest.h>

#include <pty.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "host/simulator/plugin_library.h"
#include "host/simulator/host_simulator.h"
#include "leveller/agc.h"
#include "tests/host/tool_runner.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::fileExists;
using testing_support::listFolder;
using testing_support::readFile;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::ToolRun;
using testing_support::writeFile;

struct Sound {
    int channels = 1;
    int rate = 48000;
    int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    std::vector<std::int16_t> samples;
};

// Speech-like: a tone in syllable bursts with pauses, so envelope fall and gain rise both happen.
Sound speaker(double amplitude, double seconds, int channels, double pitch)
{
    Sound sound;
    sound.channels = channels;
    const std::size_t frames = std::size_t(seconds * 48000.0);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const double t = double(frame) / 48000.0;
        const double syllable = std::fmod(t, 0.5) < 0.3 ? std::sin(3.14159265 * std::fmod(t, 0.5) / 0.3) : 0.0;
        for (int channel = 0; channel < channels; ++channel) {
            const double value = amplitude * syllable * std::sin(2.0 * 3.14159265 * pitch * (channel + 1) * t);
            sound.samples.push_back(std::int16_t(std::lround(value)));
        }
    }
    return sound;
}

void writeSound(const std::string& path, const Sound& sound)
{
    SF_INFO info{};
    info.samplerate = sound.rate;
    info.channels = sound.channels;
    info.format = sound.format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_short(file, sound.samples.data(), sf_count_t(sound.samples.size() / std::size_t(sound.channels)));
    sf_close(file);
}

Sound readSound(const std::string& path)
{
    Sound sound;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (file == nullptr) {
        return sound;
    }
    sound.channels = info.channels;
    sound.rate = info.samplerate;
    sound.format = info.format;
    sound.samples.resize(std::size_t(info.frames) * std::size_t(info.channels));
    sf_readf_short(file, sound.samples.data(), info.frames);
    sf_close(file);
    return sound;
}

// What the plug-in must have done to a speaker: the leveller over the whole stream, fresh state.
std::vector<std::int16_t> levelled(std::vector<std::int16_t> samples, float targetDB, bool boost)
{
    AGCState state{};
    state.gain = 1.0f;
    state.envelope = 0.0f;
    agc::levelSamples(state, samples.data(), samples.size(), agc::targetAmplitude(targetDB), boost);
    return samples;
}

std::string fakePlugin(const std::string& variant)
{
    return std::string(CALMVOICE_FAKE_PLUGIN_DIR) + variant + ".so";
}

// ---- check -----------------------------------------------------------------------------------

TEST(Check, PassesTheBuiltPlugin)
{
#ifdef CALMVOICE_SANITIZED
    GTEST_SKIP() << "sanitizer builds link the shared C++ runtime, which check rightly refuses";
#endif
    const ToolRun run = runTool({"check", CALMVOICE_PLUGIN_PATH});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("23 of 23 exported"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("API version      26"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"Calmvoice\""), std::string::npos) << run.out;
    for (const char* label : {"Enable/Disable AGC", "Calmvoice Global Target", "Toggle Calmvoice Ignore",
                              "Calmvoice Config"}) {
        EXPECT_NE(run.out.find(label), std::string::npos) << label;
    }
    EXPECT_NE(run.out.find("init             returned 0 in"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
}

struct CheckCase {
    const char* library;  // a fake variant, or a path when it starts with "/"
    int exitCode;
    const char* expected;  // in stdout or stderr
    int failLines;         // a broken library shows the one thing it has wrong, and nothing else
};

class CheckVerdict : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckVerdict, NamesTheOneThingWrong)
{
    const CheckCase& c = GetParam();
#ifdef CALMVOICE_SANITIZED
    if (c.exitCode == 0) {
        GTEST_SKIP() << "sanitizer builds link the shared C++ runtime, which check rightly refuses";
    }
#endif
    TempDir dir;
    std::string path = c.library[0] == '/' ? c.library : fakePlugin(c.library);
    if (path == "/notes.so") {
        path = dir.file("notes.so");
        writeFile(path, "not a library\n");
    }
    const ToolRun run = runTool({"check", path});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE((run.out + run.err).find(c.expected), std::string::npos) << run.out << run.err;
    int failures = 0;
    for (std::size_t at = run.out.find("FAIL:"); at != std::string::npos; at = run.out.find("FAIL:", at + 1)) {
        ++failures;
    }
#ifdef CALMVOICE_SANITIZED
    // The shared C++ runtime and the sanitizer's own exports add their verdicts to every library.
    EXPECT_GE(failures, c.failLines) << run.out;
#else
    EXPECT_EQ(failures, c.failLines) << run.out;
#endif
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, CheckVerdict,
    ::testing::Values(
        CheckCase{"sound", 0, "OK: the client would load this plug-in", 0},
        CheckCase{"api_version_25", 1, "FAIL: plug-in API version 25, but the client speaks version 26", 1},
        CheckCase{"lacks_menu_hook", 1, "FAIL: not a TeamSpeak 3 plug-in: it lacks ts3plugin_onMenuItemEvent\n", 1},
        CheckCase{"links_qt", 1, "FAIL: needs libQt5Core.so.5", 1},
        CheckCase{"init_fails", 1, "FAIL: ts3plugin_init returned 1; the client would unload it", 1},
        CheckCase{"init_calls_unknown_host_function", 1, "FAIL: the plug-in crashed in ts3plugin_init", 1},
        CheckCase{"/nonexistent/plugin.so", 1, "calmvoice-host: /nonexistent/plugin.so: No such file or directory", 0},
        CheckCase{"/notes.so", 1, "notes.so: not an ELF file", 0}));

// ---- render ----------------------------------------------------------------------------------

class Render : public ::testing::Test {
protected:
    void SetUp() override
    {
        quiet_ = speaker(900.0, 3.0, 1, 220.0);
        loud_ = speaker(26000.0, 2.0, 2, 150.0);
        loud_.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        writeSound(dir_.file("quiet.wav"), quiet_);
        writeSound(dir_.file("loud.flac"), loud_);
    }

    ToolRun render(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"render", CALMVOICE_PLUGIN_PATH, dir_.file("quiet.wav"),
                                         dir_.file("loud.flac"), "-o", out()};
        args.insert(args.end(), extra.begin(), extra.end());
        return runTool(args);
    }
    std::string out() const { return dir_.file("out"); }

    TempDir dir_;
    Sound quiet_;
    Sound loud_;
};

TEST_F(Render, EachSpeakerComesOutExactlyAsTheLevellerMakesIt)
{
    const ToolRun run = render();
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(listFolder(out()), (std::vector<std::string>{"loud.flac", "loudness.png", "mix.wav", "quiet.wav"}));

    const Sound quiet = readSound(out() + "/quiet.wav");
    const Sound loud = readSound(out() + "/loud.flac");
    EXPECT_EQ(quiet.format, quiet_.format);
    EXPECT_EQ(loud.format, loud_.format);
    EXPECT_EQ(loud.channels, 2);
    const std::vector<std::int16_t> expectedQuiet = levelled(quiet_.samples, -10.0f, true);
    const std::vector<std::int16_t> expectedLoud = levelled(loud_.samples, -10.0f, true);
    EXPECT_EQ(quiet.samples, expectedQuiet);
    EXPECT_EQ(loud.samples, expectedLoud);
    EXPECT_NE(quiet.samples, quiet_.samples) << "the quiet speaker was not raised";

    // The mix is stereo (the widest speaker), the mono speaker on both sides, summed with saturation.
    const Sound mix = readSound(out() + "/mix.wav");
    ASSERT_EQ(mix.channels, 2);
    ASSERT_EQ(mix.samples.size(), expectedQuiet.size() * 2);
    for (std::size_t frame = 0; frame < expectedQuiet.size(); ++frame) {
        for (std::size_t channel = 0; channel < 2; ++channel) {
            const std::size_t at = frame * 2 + channel;
            const int loudPart = at < expectedLoud.size() ? expectedLoud[at] : 0;
            const int sum = std::max(-32768, std::min(32767, expectedQuiet[frame] + loudPart));
            ASSERT_EQ(mix.samples[at], sum) << "frame " << frame << " channel " << channel;
        }
    }

    const QImage plot(QString::fromStdString(out() + "/loudness.png"));
    EXPECT_FALSE(plot.isNull());
    EXPECT_GT(plot.width(), 600);
}

TEST_F(Render, TableReportsLevelsBeforeAndAfterAndTheSpread)
{
    const ToolRun run = render();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Global settings: target level -10.0 dB, boost on"), std::string::npos) << run.out;

    // Rows: name, peak in/out, RMS in/out, loudness in/out.
    std::map<std::string, std::vector<double>> rows;
    std::size_t start = 0;
    while (start < run.out.size()) {
        const std::size_t end = run.out.find('\n', start);
        const std::string line = run.out.substr(start, end - start);
        char name[64];
        double v[6];
        if (std::sscanf(line.c_str(), "%63s %lf %lf %lf %lf %lf %lf", name, &v[0], &v[1], &v[2], &v[3], &v[4],
                        &v[5]) == 7) {
            rows[name] = std::vector<double>(v, v + 6);
        }
        start = end == std::string::npos ? run.out.size() : end + 1;
    }
    ASSERT_EQ(rows.size(), 2u) << run.out;
    const std::vector<double>& quiet = rows["quiet"];
    const std::vector<double>& loud = rows["loud"];
    EXPECT_NEAR(quiet[0], 20.0 * std::log10(900.0 / 32768.0), 0.1);  // input peak of the fixture
    EXPECT_GT(quiet[1], quiet[0] + 6.0) << "the quiet speaker's peak should rise";
    EXPECT_LT(loud[1], loud[0] - 3.0) << "the loud speaker's peak should fall";

    double before = 0.0;
    double after = 0.0;
    const std::size_t at = run.out.find("Loudness spread between speakers:");
    ASSERT_NE(at, std::string::npos) << run.out;
    ASSERT_EQ(std::sscanf(run.out.c_str() + at, "Loudness spread between speakers: %lf LU before, %lf LU after",
                          &before, &after),
              2);
    EXPECT_NEAR(before, std::fabs(loud[4] - quiet[4]), 0.11);
    EXPECT_NEAR(after, std::fabs(loud[5] - quiet[5]), 0.11);
    EXPECT_LT(after, before);
}

TEST_F(Render, SavedSwitchOffPassesVoicesUntouchedAndTheFileStaysAsItWas)
{
    TempDir config;
    const std::string saved = "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-10\n";
    writeFile(config.file("Calmvoice.ini"), saved);
    const ToolRun run = render({"--config-dir", config.path()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("AGC switched OFF in the configuration"), std::string::npos) << run.out;
    EXPECT_EQ(readSound(out() + "/quiet.wav").samples, quiet_.samples);
    EXPECT_EQ(readSound(out() + "/loud.flac").samples, loud_.samples);
    EXPECT_EQ(readFile(config.file("Calmvoice.ini")), saved);
    EXPECT_EQ(listFolder(config.path()), std::vector<std::string>{"Calmvoice.ini"});
}

// What a user at a terminal sees: the tool's stdout and stderr both on one pseudo-terminal.
std::string runOnTerminal(const std::vector<std::string>& args, int& exitCode)
{
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    std::string program = CALMVOICE_HOST_PATH;
    argv.push_back(program.data());
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    int master = -1;
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    std::string seen;
    char chunk[4096];
    for (ssize_t got; (got = read(master, chunk, sizeof(chunk))) > 0;) {
        seen.append(chunk, std::size_t(got));
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return seen;
}

TEST(RenderProgress, ShownOnATerminalForLongRendersOnly)
{
    TempDir dir;
    writeSound(dir.file("long.wav"), speaker(2000.0, 61.0, 1, 180.0));
    writeSound(dir.file("short.wav"), speaker(2000.0, 2.0, 1, 180.0));
    for (const char* name : {"long.wav", "short.wav"}) {
        SCOPED_TRACE(name);
        const bool isLong = std::string(name) == "long.wav";
        const std::vector<std::string> args = {"render", CALMVOICE_PLUGIN_PATH, dir.file(name), "-o",
                                               dir.file(std::string("out-") + name)};
        int exitCode = -1;
        const std::string terminal = runOnTerminal(args, exitCode);
        EXPECT_EQ(exitCode, 0) << terminal;
        EXPECT_EQ(terminal.find("rendering 100%") != std::string::npos, isLong) << terminal;
        EXPECT_NE(terminal.find("Global settings: target level -10.0 dB"), std::string::npos)
            << "the table follows the progress line";

        const ToolRun piped = runTool(args);
        EXPECT_EQ(piped.exitCode, 0);
        EXPECT_EQ(piped.err, "") << "no progress line when stderr is not a terminal";
    }
}

// Settings reach the plug-in only through its own file, the way the client's saved file does.
struct SettingsCase {
    const char* name;
    const char* savedConfig;  // nullptr: no --config-dir
    std::vector<std::string> options;
    float quietTarget;
    bool quietBoost;
    bool quietIgnored;
    float loudTarget;
    bool loudBoost;
};

class RenderSettings : public Render, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(RenderSettings, LevelEachSpeakerWithItsEffectiveSettings)
{
    const SettingsCase& c = GetParam();
    TempDir config;
    std::vector<std::string> options = c.options;
    if (c.savedConfig != nullptr) {
        writeFile(config.file("Calmvoice.ini"), c.savedConfig);
        options.insert(options.begin(), {"--config-dir", config.path()});
    }
    const ToolRun run = render(options);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    const std::vector<std::int16_t> expectedQuiet =
        c.quietIgnored ? quiet_.samples : levelled(quiet_.samples, c.quietTarget, c.quietBoost);
    EXPECT_EQ(readSound(out() + "/quiet.wav").samples, expectedQuiet);
    EXPECT_EQ(readSound(out() + "/loud.flac").samples, levelled(loud_.samples, c.loudTarget, c.loudBoost));
    if (c.savedConfig != nullptr) {
        EXPECT_EQ(readFile(config.file("Calmvoice.ini")), c.savedConfig) << "the user's file was changed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sources, RenderSettings,
    ::testing::Values(
        SettingsCase{"target_and_no_boost_options", nullptr, {"--target", "-20", "--no-boost"}, -20.0f, false, false,
                     -20.0f, false},
        SettingsCase{"saved_global_settings", "globalNormalize=0\ntargetLevelDB=-14\n", {}, -14.0f, false, false,
                     -14.0f, false},
        SettingsCase{"options_override_the_saved_file", "globalNormalize=1\ntargetLevelDB=-14\n",
                     {"--target", "-6", "--no-boost"}, -6.0f, false, false, -6.0f, false},
        // Speakers are remembered under their file name followed by "=".
        SettingsCase{"remembered_per_speaker", "targetLevelDB=-12\nignore_quiet==1\ntarget_loud==-25\nnorm_loud==0\n",
                     {}, -12.0f, true, true, -25.0f, false},
        SettingsCase{"per_speaker_level_beats_the_target_option", "target_loud==-25\n", {"--target", "-3"}, -3.0f,
                     true, false, -25.0f, true}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// ---- bad input -------------------------------------------------------------------------------

struct BadInput {
    const char* name;
    // Puts the offending thing into the folder and returns the arguments after "render".
    std::vector<std::string> (*prepare)(const TempDir& dir, const std::string& good, const std::string& out);
    const char* subject;  // the file named in the message, relative to the folder
    const char* reason;
};

std::vector<std::string> withSpeaker(const std::string& speaker, const std::string& good, const std::string& out)
{
    return {CALMVOICE_PLUGIN_PATH, good, speaker, "-o", out};
}

const BadInput kBadInputs[] = {
    {"missing speaker file",
     [](const TempDir& dir, const std::string& good, const std::string& out) {
         return withSpeaker(dir.file("absent.wav"), good, out);
     },
     "absent.wav", "No such file or directory"},
    {"text posing as audio",
     [](const TempDir& dir, const std::string& good, const std::string& out) {
         writeFile(dir.file("notes.wav"), "these are not samples\n");
         return withSpeaker(dir.file("notes.wav"), good, out);
     },
     "notes.wav", "not a readable audio file"},
    {"44.1 kHz",
     [](const TempDir& dir, const std::string& good, const std::string& out) {
         Sound sound = speaker(5000.0, 0.2, 1, 300.0);
         sound.rate = 44100;
         writeSound(dir.file("cd.wav"), sound);
         return withSpeaker(dir.file("cd.wav"), good, out);
     },
     "cd.wav", "sample rate is 44100 Hz"},
    {"24-bit samples",
     [](const TempDir& dir, const std::string& good, const std::string& out) {
         Sound sound = speaker(5000.0, 0.2, 1, 300.0);
         sound.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
         writeSound(dir.file("deep.wav"), sound);
         return withSpeaker(dir.file("deep.wav"), good, out);
     },
     "deep.wav", "samples are not 16-bit PCM"},
    {"three channels",
     [](const TempDir& dir, const std::string& good, const std::string& out) {
         writeSound(dir.file("surround.wav"), speaker(5000.0, 0.2, 3, 300.0));
         return withSpeaker(dir.file("surround.wav"), good, out);
     },
     "surround.wav", "3 channels"},
    {"library that is not a plug-in",
     [](const TempDir& dir, const std::string& good, const std::string& out) {
         writeFile(dir.file("fake.so"), "\x7f" "ELF? no\n");
         return std::vector<std::string>{dir.file("fake.so"), good, "-o", out};
     },
     "fake.so", "not an ELF file"},
    {"wrong API version",
     [](const TempDir&, const std::string& good, const std::string& out) {
         return std::vector<std::string>{fakePlugin("api_version_25"), good, "-o", out};
     },
     "api_version_25.so", "plug-in API version 25"},
    {"output folder under a file",
     [](const TempDir& dir, const std::string& good, const std::string&) {
         writeFile(dir.file("blocker"), "");
         return std::vector<std::string>{CALMVOICE_PLUGIN_PATH, good, "-o", dir.file("blocker/out")};
     },
     "blocker/out", "cannot create the output folder"},
    {"output would overwrite the input",
     [](const TempDir& dir, const std::string& good, const std::string&) {
         return std::vector<std::string>{CALMVOICE_PLUGIN_PATH, good, "-o", dir.path()};
     },
     "good.wav", "would overwrite it"},
};

TEST(RenderBadInput, OneClearMessageNonZeroExitNothingLeftBehind)
{
    for (const BadInput& c : kBadInputs) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string good = dir.file("good.wav");
        writeSound(good, speaker(3000.0, 0.5, 1, 200.0));
        const std::string out = dir.file("out");
        const std::vector<std::string> args = c.prepare(dir, good, out);
        const std::vector<std::string> before = listFolder(dir.path());
        std::vector<std::string> command = {"render"};
        command.insert(command.end(), args.begin(), args.end());

        const ToolRun run = runTool(command);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("calmvoice-host: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(std::string(c.subject)), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(listFolder(dir.path()), before) << "a failed render left something behind";
        EXPECT_EQ(run.out, "");
    }
}

TEST(RenderBadInput, FailureLeavesAnExistingOutputFolderAsItWas)
{
    TempDir dir;
    writeSound(dir.file("good.wav"), speaker(3000.0, 0.5, 1, 200.0));
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    writeFile(out + "/keep.txt", "mine");
    const ToolRun run = runTool({"render", fakePlugin("api_version_25"), dir.file("good.wav"), "-o", out});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"keep.txt"});
}

// ---- demo voices -----------------------------------------------------------------------------

TEST(DemoVoices, AreWhatTheClientDeliversAndSmall)
{
    for (const char* name : {"quiet.flac", "loud.flac", "burst.flac"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(CALMVOICE_DEMO_VOICES) + name;
        const Sound sound = readSound(path);
        EXPECT_EQ(sound.rate, 48000);
        EXPECT_EQ(sound.channels, 1);
        EXPECT_EQ(sound.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        EXPECT_GT(sound.samples.size(), std::size_t(3 * 48000));
        EXPECT_LT(readFile(path).size(), std::size_t(300 * 1024));
    }
}

// ---- package and install ---------------------------------------------------------------------

std::map<std::string, std::string> iniFields(const std::string& text)
{
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        const std::size_t equals = line.find(" = ");
        if (equals != std::string::npos) {
            fields[line.substr(0, equals)] = line.substr(equals + 3);
        }
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return fields;
}

TEST(Package, HoldsPackageIniAndTheLibraryTheClientInstalls)
{
    TempDir dir;
    const std::string command = std::string("cd '") + dir.path() + "' && unzip -q '" + CALMVOICE_PACKAGE_PATH + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"package.ini", "plugins"}));
    EXPECT_EQ(listFolder(dir.file("plugins")), std::vector<std::string>{"calmvoice_linux_amd64.so"});
    EXPECT_EQ(readFile(dir.file("plugins/calmvoice_linux_amd64.so")), readFile(CALMVOICE_PLUGIN_PATH));

    // The installer shows these; they must say what the library itself says.
    std::string error;
    auto library = hostsim::PluginLibrary::load(CALMVOICE_PLUGIN_PATH, true, error);
    ASSERT_NE(library, nullptr) << error;
    const auto fields = iniFields(readFile(dir.file("package.ini")));
    EXPECT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields.at("Name"), library->entry().name());
    EXPECT_EQ(fields.at("Type"), "Plugin");
    EXPECT_EQ(fields.at("Author"), library->entry().author());
    EXPECT_EQ(fields.at("Version"), library->entry().version());
    EXPECT_EQ(fields.at("Platforms"), "linux_amd64");
    EXPECT_EQ(fields.at("Description"), std::string("\"") + library->entry().description() + "\"");
}

TEST(Package, InstallCopiesTheLibraryIntoTheClientPluginFolder)
{
    TempDir root;
    const std::string command = std::string("DESTDIR='") + root.path() + "' cmake --install '" + CALMVOICE_BUILD_DIR +
                                "' --component plugin > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string installed = root.path() + std::string(CALMVOICE_TS3_PLUGIN_DIR) + "/calmvoice_linux_amd64.so";
    ASSERT_TRUE(fileExists(installed)) << installed;
    EXPECT_EQ(readFile(installed), readFile(CALMVOICE_PLUGIN_PATH));
}

}  // namespace
