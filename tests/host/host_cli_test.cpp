// calmvoice-host's command line as a new user meets it: the help, every kind of mistake with an
// answer that names the argument and the reason, audio files that are not what the client
// delivers (or whose headers lie), and the range of the target level.
#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/host/sound_files.h"
#include "tests/host/tool_runner.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::levelled;
using testing_support::listFolder;
using testing_support::readFile;
using testing_support::readSound;
using testing_support::runTool;
using testing_support::Sound;
using testing_support::speaker;
using testing_support::TempDir;
using testing_support::ToolEnvironment;
using testing_support::ToolRun;
using testing_support::writeFile;
using testing_support::writeSound;

// Splits text at each newline and drops the newlines themselves. A newline at the very end adds no
// empty last element, so "a\nb\n" gives {"a", "b"}, while an empty line in between is kept:
// "a\n\nb" gives {"a", "", "b"}. Empty text gives an empty vector. The tests below count the
// result to pin how many lines the tool printed, so a stray blank line on stderr makes them fail.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> result;
    for (std::size_t start = 0; start < text.size();) {
        // On a last line without a newline find returns npos, and min turns that into the text's
        // size. The piece then runs to the end, and start becomes size + 1, which ends the loop.
        const std::size_t end = std::min(text.find('\n', start), text.size());
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

// ---- help ------------------------------------------------------------------------------------

TEST(Help, GoesToStandardOutputWithEveryOptionAndItsRange)
{
    // Each entry of shown is looked for anywhere in stdout, on its own, so neither the order nor
    // the text in between is pinned. The newline in "quiet\n" makes that fragment match only where
    // the word ends a line.
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> shown;
    } cases[] = {
        {{"--help"}, {"usage: calmvoice-host COMMAND", "check", "render", "gui", "Exit status: 0"}},
        {{"-h"}, {"usage: calmvoice-host COMMAND", "render"}},
        {{"help"}, {"usage: calmvoice-host COMMAND", "gui"}},
        {{"help", "render"}, {"usage: calmvoice-host render", "--target DB"}},
        {{"render", "--help"},
         {"usage: calmvoice-host render [PLUGIN.so] SPEAKER... -o OUTDIR", "when left out, the one built beside", "-o, --output OUTDIR", "--config-dir DIR",
          "--target DB", "from -30 to 30 dB", "--no-boost", "quiet\n", "--quiet-pauses", "48000 Hz, 16-bit, mono or stereo",
          "--opt VALUE and --opt=VALUE both work", "Exit status: 0"}},
        // Asked for anywhere on the line, even after a mistake.
        {{"render", "--target", "900", "-h"}, {"usage: calmvoice-host render"}},
        {{"gui", "-h"},
         {"usage: calmvoice-host gui", "--config-dir DIR", "--seconds N", "from 1 to 86400", "--screenshot FILE",
          "--device NAME", "--hear WHEN", "xvfb-run -a", "QT_QPA_PLATFORM=offscreen", "peak level (dBFS)"}},
        {{"check", "--help"}, {"usage: calmvoice-host check [PLUGIN.so | PLUGIN.dll | PACKAGE.ts3_plugin]", "Exit status"}},
    };
    for (const auto& c : cases) {
        // The trace names a case by its first two words at most, and args[0] is read without a
        // check, so each case here needs at least one argument.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, 0);
        // Help that was asked for leaves stderr empty, even after the bad "--target 900": the
        // mistake must not be reported alongside the help.
        EXPECT_EQ(run.err, "");
        for (const std::string& text : c.shown) {
            EXPECT_NE(run.out.find(text), std::string::npos) << text << "\nin:\n" << run.out;
        }
    }
}

// ---- usage errors ----------------------------------------------------------------------------

TEST(UsageErrors, NameTheArgumentAndTheReasonExitTwoAndWriteNothing)
{
    // One folder serves all the cases. It holds good.wav and nothing else, and the output folder
    // is named but not created, so the listing after each run shows anything the tool wrote. A
    // file left by one case would also fail the cases after it.
    TempDir dir;
    const Sound voice = speaker(3000.0, 0.3, 1, 200.0);
    const std::string good = dir.file("good.wav");
    writeSound(good, voice);
    const std::string out = dir.file("out");
    const std::string plugin = CALMVOICE_PLUGIN_PATH;
    // These two command lines are complete by themselves, so the option that a case appends is the
    // one thing wrong with it. Cases about a missing argument spell out their own command line
    // instead.
    const std::vector<std::string> render = {"render", plugin, good, "-o", out};
    const std::vector<std::string> gui = {"gui", plugin, good};
    // Takes base by value, so appending changes a copy, and render and gui stay as they are for
    // the next case.
    const auto with = [](std::vector<std::string> base, const std::vector<std::string>& extra) {
        base.insert(base.end(), extra.begin(), extra.end());
        return base;
    };
    // The expected messages repeat the argument as it was typed: "--target 200" for two words,
    // "--target=1e30" for one. Infinity counts as out of range but nan as not a number, and an
    // empty or partly numeric value is told apart from both.
    const struct {
        std::vector<std::string> args;
        std::string message;  // the first line of stderr, whole
    } cases[] = {
        {{"frob"}, "calmvoice-host: frob: unknown command; the commands are check, render and gui"},
        {{"help", "frob"}, "calmvoice-host: frob: unknown command; the commands are check, render and gui"},
        {with(render, {"--target", "200"}),
         "calmvoice-host render: --target 200: out of range; give a level from -30 to 30 dB"},
        {with(render, {"--target=1e30"}),
         "calmvoice-host render: --target=1e30: out of range; give a level from -30 to 30 dB"},
        {with(render, {"--target", "-200"}),
         "calmvoice-host render: --target -200: out of range; give a level from -30 to 30 dB"},
        {with(render, {"--target", "-inf"}),
         "calmvoice-host render: --target -inf: out of range; give a level from -30 to 30 dB"},
        {with(render, {"--target", "nan"}),
         "calmvoice-host render: --target nan: not a number; give a level from -30 to 30 dB"},
        {with(render, {"--target", "-20dB"}),
         "calmvoice-host render: --target -20dB: not a level in dB; give a number from -30 to 30 dB"},
        {with(render, {"--target="}),
         "calmvoice-host render: --target=: not a level in dB; give a number from -30 to 30 dB"},
        {with(render, {"--target"}), "calmvoice-host render: --target: needs a value (DB)"},
        {with(render, {"--no-boost=1"}), "calmvoice-host render: --no-boost=1: --no-boost is a switch and takes no value"},
        {with(render, {"--config-dir", dir.file("absent")}),
         "calmvoice-host render: --config-dir " + dir.file("absent") + ": no such folder"},
        {with(render, {"--config-dir=~/calmvoice-absent"}),
         "calmvoice-host render: --config-dir=~/calmvoice-absent: no such folder; the shell leaves \"~\" as it is "
         "after \"=\": write the option and the folder as two words, or $HOME instead of ~"},
        {with(render, {"--output="}), "calmvoice-host render: --output=: empty folder name"},
        {with(render, {"--targte", "-3"}),
         "calmvoice-host render: --targte: unknown option; render takes -o/--output, --config-dir, --target, "
         "--no-boost"},
        {{"render", plugin, good}, "calmvoice-host render: -o OUTDIR: missing; give the folder for the levelled files"},
        {{"render", plugin, "-o", out},
         "calmvoice-host render: SPEAKER: missing; give one or more speaker files: WAV or FLAC, 48000 Hz, 16-bit, "
         "mono or stereo"},
        {{"render", "-o", out},
         "calmvoice-host render: SPEAKER: missing; give one or more speaker files: WAV or FLAC, 48000 Hz, 16-bit, "
         "mono or stereo"},
        {{"gui", plugin}, "calmvoice-host gui: SPEAKER: missing; give one or more speaker files"},
        {{"check", plugin, good},
         "calmvoice-host check: " + good + ": unexpected argument; usage: calmvoice-host check [PLUGIN.so | PLUGIN.dll | PACKAGE.ts3_plugin]"},
        {with(gui, {"--seconds", "3000000"}),
         "calmvoice-host gui: --seconds 3000000: out of range; give a whole number from 1 to 86400"},
        {with(gui, {"--seconds", "99999999999999999999"}),
         "calmvoice-host gui: --seconds 99999999999999999999: out of range; give a whole number from 1 to 86400"},
        {with(gui, {"--seconds=0"}), "calmvoice-host gui: --seconds=0: out of range; give a whole number from 1 to 86400"},
        {with(gui, {"--seconds", "abc"}),
         "calmvoice-host gui: --seconds abc: not a whole number; give one from 1 to 86400"},
        {with(gui, {"--seconds", "1.5"}),
         "calmvoice-host gui: --seconds 1.5: not a whole number; give one from 1 to 86400"},
        {with(gui, {"--screenshot", dir.file("shot.png")}),
         "calmvoice-host gui: --screenshot " + dir.file("shot.png") +
             ": needs --seconds N, since the window is saved just before it closes itself"},
        {with(gui, {"--seconds", "1", "--screenshot", dir.file("shot")}),
         "calmvoice-host gui: --screenshot " + dir.file("shot") +
             ": no extension to tell the image format; name it FILE.png"},
        {with(gui, {"--seconds", "1", "--screenshot", dir.file("shot.xyz")}),
         "calmvoice-host gui: --screenshot " + dir.file("shot.xyz") + ": cannot write .xyz images; use .png"},
        {with(gui, {"--seconds", "1", "--screenshot", dir.file("absent/shot.png")}),
         "calmvoice-host gui: --screenshot " + dir.file("absent/shot.png") + ": no such folder: " +
             dir.file("absent")},
        {with(gui, {"--config-dir", dir.file("absent")}),
         "calmvoice-host gui: --config-dir " + dir.file("absent") + ": no such folder"},
        {with(gui, {"--hear", "later"}), "calmvoice-host gui: --hear later: give before or after"},
        {with(gui, {"--device="}),
         "calmvoice-host gui: --device=: empty device name; give an ALSA device such as default, or none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const ToolRun run = runTool(c.args);
        // Exit status 2 stands for a mistake in the command line itself. Inputs that are well
        // named but cannot be used give 1, as the tests further down expect.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        const std::vector<std::string> said = lines(run.err);
        // Has to be an ASSERT, because said[0] and said[1] are read next and would be out of
        // bounds on shorter output. When it fails it ends the whole test, so the remaining cases
        // do not run.
        ASSERT_EQ(said.size(), 2u) << run.err;
        // The whole line where it is given whole; a list of image formats may follow the advice.
        EXPECT_EQ(said[0].substr(0, c.message.size()), c.message);
        // rfind with position 0 can match only at the start, which makes it a prefix test.
        // Together with the search for "--help'" it leaves the middle of the line open, since the
        // command named there differs between cases.
        EXPECT_EQ(said[1].rfind("Run 'calmvoice-host ", 0), 0u) << said[1];
        EXPECT_NE(said[1].find("--help'"), std::string::npos) << said[1];
        // Neither the output folder nor a screenshot may exist after a refused command line, so
        // the arguments have to be checked before anything is created.
        EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{"good.wav"});
        EXPECT_EQ(run.leftovers, std::vector<std::string>{});
    }
}

// ---- which plug-in -----------------------------------------------------------------------------

// Left out, the plug-in is the one built beside the tool, else the one installed for the user; a
// library given among the speakers is named as a plug-in in the wrong place.
TEST(PluginArgument, LeftOutItIsFoundBesideTheToolOrInTheUsersPluginFolder)
{
    TempDir dir;
    const std::string good = dir.file("good.wav");
    writeSound(good, speaker(3000.0, 0.3, 1, 200.0));
    const std::string plugin = CALMVOICE_PLUGIN_PATH;
    // Keeps what follows the last slash. Without a slash, npos + 1 wraps to 0 and the whole string
    // is the name.
    const std::string name = plugin.substr(plugin.find_last_of('/') + 1);

    // The first argument after render is a speaker here, so the tool has to recognise that no
    // plug-in was named instead of taking good.wav for one.
    const ToolRun beside = runTool({"render", good, "-o", dir.file("out")});
    EXPECT_EQ(beside.exitCode, 0) << beside.err;
    EXPECT_NE(beside.out.find("Plug-in: " + plugin + " (none named; the one beside calmvoice-host)"),
              std::string::npos)
        << beside.out;
    EXPECT_NE(beside.out.find("Wrote 1 levelled speaker file"), std::string::npos) << beside.out;

    // A copy of the tool with no plug-in beside it, and a home with one installed.
    const std::string tool = dir.file("bin/calmvoice-host");
    // copy_file does not create folders, so bin has to exist before the tool is copied into it.
    std::filesystem::create_directories(dir.file("bin"));
    std::filesystem::copy_file(CALMVOICE_HOST_PATH, tool);
    // Sets the copy's mode to read, write and execute for the owner, so that it can be started
    // whatever mode the copying gave it.
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    const std::string home = dir.file("home");
    std::filesystem::create_directories(home);
    // Both the program and HOME are replaced. With HOME left alone, a plug-in installed for
    // whoever runs the tests could be found, and the run below would not fail as it has to.
    ToolEnvironment alone;
    alone.program = tool;
    alone.set = {{"HOME", home}};
    const ToolRun none = runTool({"render", good, "-o", dir.file("out")}, alone);
    EXPECT_EQ(none.exitCode, 1);
    // The whole of stderr is compared, so this pins the places searched and their order: beside
    // the tool, the plain client folder in the home, then the two application folders under
    // .var/app. A place added to the search has to be added here too.
    EXPECT_EQ(none.err, "calmvoice-host: PLUGIN.so: none named, and none found at " + dir.file("bin/") + name + ", " +
                            home + "/.ts3client/plugins/" + name + ", " + home +
                            "/.var/app/com.teamspeak.TeamSpeak3/.ts3client/plugins/" + name + ", " + home +
                            "/.var/app/com.teamspeak.TeamSpeak/.ts3client/plugins/" + name +
                            "; name the plug-in library first\n");
    // The check command looks for its plug-in in the same way. Only the start of its message is
    // compared, as the list of places is pinned just above.
    const ToolRun noneChecked = runTool({"check"}, alone);
    EXPECT_EQ(noneChecked.exitCode, 1);
    EXPECT_EQ(noneChecked.err.rfind("calmvoice-host: PLUGIN.so: none named, and none found at ", 0), 0u)
        << noneChecked.err;

    // This is the third of the four places listed above. The search has to pass over the two
    // before it, which are still empty, to find the library here.
    const std::string installed = home + "/.var/app/com.teamspeak.TeamSpeak3/.ts3client/plugins/" + name;
    std::filesystem::create_directories(installed.substr(0, installed.find_last_of('/')));
    std::filesystem::copy_file(plugin, installed);
    const ToolRun found = runTool({"render", good, "-o", dir.file("out")}, alone);
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_NE(found.out.find("Plug-in: " + installed + " (none named; the one installed for you)"),
              std::string::npos)
        << found.out;
    // The exit code is not asserted. What matters here is that check picked the installed library,
    // which its own output shows.
    const ToolRun checked = runTool({"check"}, alone);
    EXPECT_NE(checked.out.find("Checking " + installed + " as the TeamSpeak 3 client"), std::string::npos)
        << checked.out << checked.err;
}

// Every unusable input of one command line is named, each with its reason, and nothing is written.
TEST(PluginArgument, EveryBadInputIsNamedNotOnlyTheFirst)
{
    TempDir dir;
    const std::string good = dir.file("good.wav");
    writeSound(good, speaker(3000.0, 0.3, 1, 200.0));
    const std::string notes = dir.file("notes.wav");
    writeFile(notes, "not a sound");
    const std::string plugin = CALMVOICE_PLUGIN_PATH;
    const std::string missing = dir.file("missing.flac");
    const std::string typo = dir.file("calmvoice_linux_amd64.so");
    // The list holds C strings, and each is turned into a std::string so that the comparison with
    // "render" below compares text and not pointers.
    for (const std::string command : {"render", "gui"}) {
        SCOPED_TRACE(command);
        // The plug-in after the speakers, a mistyped plug-in first, a file that is no sound, one that is not there.
        std::vector<std::string> args = {command, typo, good, notes, plugin, missing};
        // Render needs an output folder. Without one, the command line would be refused as a usage
        // error before the inputs became the subject of the test.
        if (command == "render") {
            args.insert(args.end(), {"-o", dir.file("out")});
        }
        // The environment is filled in by position, so this line depends on the order of
        // ToolEnvironment's members. The offscreen platform lets Qt run where there is no display.
        const ToolRun run = runTool(args, {{{"QT_QPA_PLATFORM", "offscreen"}}, {}, 0, 0, ""});
        // The status is 1 and not 2: the options are in order, and it is the files that cannot be
        // used.
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        const std::vector<std::string> said = lines(run.err);
        // Five inputs give four lines, because good.wav has nothing to report. The lines follow
        // the order of the command line, so the indexes below match typo, notes, plugin and
        // missing.
        ASSERT_EQ(said.size(), 4u) << run.err;
        EXPECT_EQ(said[0], "calmvoice-host: " + typo + ": No such file or directory");
        // Only the start of this line is compared, so whatever the tool adds after the reason is
        // left open. The other three lines are compared whole.
        EXPECT_EQ(said[1].rfind("calmvoice-host: " + notes + ": not a readable audio file", 0), 0u) << said[1];
        EXPECT_EQ(said[2], "calmvoice-host: " + plugin +
                               ": a plug-in library, not a speaker file; name the plug-in first, before the speakers");
        EXPECT_EQ(said[3], "calmvoice-host: " + missing + ": No such file or directory");
        EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"good.wav", "notes.wav"}));
    }
}

// The tool's version and that of the plug-in library the build put beside it, in its own words.
TEST(Version, NamesTheToolAndThePluginBesideIt)
{
    const ToolRun run = runTool({"--version"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    // The whole output is compared, so a new tool version, plug-in version or plug-in API number
    // has to be changed here as well.
    EXPECT_EQ(run.out, std::string("calmvoice-host 2.0\nplug-in ") + CALMVOICE_PLUGIN_PATH +
                           ": version 2.0, plug-in API 26\n");
    EXPECT_EQ(run.err, "");
}

TEST(UsageErrors, NoCommandShowsTheOverviewOnStandardError)
{
    // With no command there is none to point to, so the general usage text itself follows the
    // error. It goes to stderr, and stdout stays empty for a script that reads it.
    const ToolRun run = runTool({});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind("calmvoice-host: missing command\n", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("usage: calmvoice-host COMMAND"), std::string::npos) << run.err;
}

// ---- the target level ------------------------------------------------------------------------

TEST(TargetLevel, EveryFiniteLevelInTheDialogsRangeReachesThePlugin)
{
    // Covers both ends of the range, which are allowed, an explicit plus sign, and negative values
    // as a separate word, which must be read as the option's value and not as another option. For
    // -1e-40 the table has to show "0.0", since "-0.0" would not match the text searched for.
    const struct {
        std::vector<std::string> option;
        float level;        // what the plug-in must level to
        const char* shown;  // in the table's first line
    } cases[] = {
        {{"--target", "+5"}, 5.0f, "target level 5.0 dB"},
        {{"--target=-20"}, -20.0f, "target level -20.0 dB"},
        {{"--target", "-30"}, -30.0f, "target level -30.0 dB"},
        {{"--target", "30"}, 30.0f, "target level 30.0 dB"},
        {{"--target", "-12.5"}, -12.5f, "target level -12.5 dB"},
        // Too small for the file's numbers, and 0 dB for every purpose.
        {{"--target", "-1e-40"}, 0.0f, "target level 0.0 dB"},
    };
    // The folder is shared, so each run has to replace the out/voice.wav of the run before. No two
    // cases in a row use the same level, which means a file left over from the last run is not
    // what the next case expects.
    TempDir dir;
    const Sound voice = speaker(1500.0, 1.0, 1, 200.0);
    writeSound(dir.file("voice.wav"), voice);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        std::vector<std::string> args = {"render", CALMVOICE_PLUGIN_PATH, dir.file("voice.wav"), "-o", dir.file("out")};
        args.insert(args.end(), c.option.begin(), c.option.end());
        const ToolRun run = runTool(args);
        // An ASSERT, because after a failed run there may be no output to read, or one from the
        // previous case.
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
        // Compared sample for sample with no tolerance. The expected values are worked out from
        // the samples in memory at the level the case names, so the file format and the tool's
        // handling must not change a single one.
        EXPECT_EQ(readSound(dir.file("out/voice.wav")).samples, levelled(voice.samples, c.level, true));
    }
}

// ---- audio files -----------------------------------------------------------------------------

// FLAC keeps the stream's length in STREAMINFO, the first metadata block: 36 bits from the low
// nibble of byte 21. Zero means "unknown", as a streamed encoder writes it.
void claimFrames(const std::string& path, std::uint64_t frames)
{
    std::string bytes = readFile(path);
    // Stops a file that is not FLAC from being patched at offsets that mean something else there.
    // ASSERT_EQ returns from the function it stands in, which is why this one returns void.
    ASSERT_EQ(bytes.substr(0, 4), "fLaC");
    // The byte is shared: its high nibble ends the sample size field and has to survive, while its
    // low nibble takes bits 35 to 32 of the count. For 16-bit audio the high nibble is F, so a
    // claim of 0 gives 0xF0 and a claim of 2^36 - 1 gives 0xFF.
    bytes[21] = char((std::uint8_t(bytes[21]) & 0xF0) | ((frames >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i) {
        // Bytes 22 to 25 take the lower 32 bits, highest byte first, with shifts of 24, 16, 8 and
        // 0. A count of 48000, which is 0xBB80, would be stored as 00 00 BB 80.
        bytes[std::size_t(22 + i)] = char((frames >> (24 - 8 * i)) & 0xFF);
    }
    writeFile(path, bytes);
}

// Patches the frame count of a sound FLAC file and expects the same output as from an honest
// header, so the reader has to go by the audio it decodes and not by the claim.
TEST(AudioFiles, ReadToTheEndWhateverTheHeaderClaims)
{
    // The two claims are the ends of the 36-bit field. In 16-bit stereo, 2^36 - 1 frames would
    // take about 256 GiB, so a reader that sized its buffer from the header would fail here.
    const struct {
        const char* name;
        std::uint64_t claimed;
    } cases[] = {
        {"no length", 0},
        {"2^36 - 1 frames in a small file", (std::uint64_t(1) << 36) - 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        Sound voice = speaker(2500.0, 1.5, 2, 180.0);
        // claimFrames edits FLAC bytes, so the format has to be set before the file is written.
        // FLAC at 16 bits is lossless, which allows the exact comparison at the end.
        voice.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        writeSound(dir.file("voice.flac"), voice);
        claimFrames(dir.file("voice.flac"), c.claimed);
        // Makes sure that the file really is small, so that the larger claim cannot be anywhere
        // near true.
        ASSERT_LT(readFile(dir.file("voice.flac")).size(), std::size_t(200 * 1024));

        const ToolRun run = runTool({"render", CALMVOICE_PLUGIN_PATH, dir.file("voice.flac"), "-o", dir.file("out")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // No --target is given, so -10 dB is the level the tool uses by default. A change of that
        // default has to be made here too.
        EXPECT_EQ(readSound(dir.file("out/voice.flac")).samples, levelled(voice.samples, -10.0f, true));
    }
}

// Writes a file in each unsuitable format, hands it to render and gui, and expects one line that
// lists what is wrong and ends with a sox command the user can paste.
TEST(AudioFiles, NameTheRealProblemAndTheSoxLineThatFixesIt)
{
    // The sox options follow from the problems: -b 16 for the sample format, -c 1 for more than
    // two channels, and "rate 48000" at the end for the sample rate. cd.flac is already 16-bit
    // stereo, so it gets the rate alone, and all.wav gets all three. FLAC input stays FLAC; the
    // others become WAV.
    const struct {
        const char* file;
        int format;
        int rate;
        int channels;
        const char* problem;
        const char* sox;  // after "sox <file>"
    } cases[] = {
        {"deep.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 48000, 1, "samples are 24-bit, not 16-bit PCM",
         " -b 16 {}deep-48k16.wav"},
        {"plain24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, "samples are 24-bit, not 16-bit PCM",
         " -b 16 {}plain24-48k16.wav"},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 1, "samples are 32-bit floating-point, not 16-bit PCM",
         " -b 16 {}float-48k16.wav"},
        {"three.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_16, 48000, 3, "3 channels", " -c 1 {}three-48k16.wav"},
        {"six.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 6, "6 channels", " -c 1 {}six-48k16.wav"},
        {"cd.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2, "sample rate is 44100 Hz",
         " {}cd-48k16.flac rate 48000"},
        {"voice.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 48000, 1, "an AIFF (Apple/SGI) file, not WAV or FLAC",
         " {}voice-48k16.wav"},
        {"voice.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000, 1, "an MPEG-1/2 Audio file, not WAV or FLAC, samples are compressed, not 16-bit PCM",
         " -b 16 {}voice-48k16.wav"},
        {"all.wav", SF_FORMAT_WAVEX | SF_FORMAT_PCM_24, 44100, 3,
         "sample rate is 44100 Hz, samples are 24-bit, not 16-bit PCM, 3 channels",
         " -b 16 -c 1 {}all-48k16.wav rate 48000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir dir;
        Sound sound = speaker(3000.0, 0.2, c.channels, 300.0);
        sound.format = c.format;
        sound.rate = c.rate;
        writeSound(dir.file(c.file), sound);
        const std::string path = dir.file(c.file);
        std::string sox = std::string("convert it with: sox ") + path + c.sox;
        // Puts the temporary folder, known only at run time, in place of {}. Every sox entry needs
        // one {}, since replace throws when find returns npos. For three.wav in a folder D the
        // line ends "sox D/three.wav -c 1 D/three-48k16.wav".
        sox.replace(sox.find("{}"), 2, dir.path());

        for (const char* command : {"render", "gui"}) {
            SCOPED_TRACE(command);
            std::vector<std::string> args = {command, CALMVOICE_PLUGIN_PATH, path};
            // Here command is a plain C string, so it is wrapped in a std::string to compare the
            // text and not the address.
            if (std::string(command) == "render") {
                args.insert(args.end(), {"-o", dir.file("out")});
            }
            const ToolRun run = runTool(args);
            EXPECT_EQ(run.exitCode, 1);
            const std::vector<std::string> said = lines(run.err);
            // One file gives one line, even all.wav with its three problems.
            ASSERT_EQ(said.size(), 1u) << run.err;
            // The "; " after the problem closes the list. An extra problem reported by mistake
            // would put a comma there and fail the test.
            EXPECT_EQ(said[0].rfind("calmvoice-host: " + path + ": " + c.problem + "; ", 0), 0u) << said[0];
            EXPECT_NE(said[0].find("the client delivers 16-bit WAV or FLAC at 48000 Hz, mono or stereo"),
                      std::string::npos)
                << said[0];
            // Compares the end of the line with the sox command. The min keeps the subtraction
            // from wrapping: with a line of 10 characters and a command of 60, it gives 10 - 10 =
            // 0 and the whole line is compared, where 10 - 60 would wrap to a huge position and
            // make substr throw.
            EXPECT_EQ(said[0].substr(said[0].size() - std::min(said[0].size(), sox.size())), sox);
            // The conversion is advice for the user: the tool must neither run it nor create the
            // output folder, so the input is still alone in its folder.
            EXPECT_EQ(listFolder(dir.path()), std::vector<std::string>{c.file});
            EXPECT_EQ(run.leftovers, std::vector<std::string>{});
        }
    }
}

}  // namespace
