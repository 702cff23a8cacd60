// calmvoice-host: loads a plug-in library as the TeamSpeak 3 client does and drives it.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "host/host_simulator.h"
#include "host/plugin_library.h"

namespace {

constexpr int kSampleRate = 48000;
constexpr int kBufferFrames = kSampleRate / 50;  // the client delivers 20 ms at a time
constexpr double kPi = 3.14159265358979323846;

// Returns exit status 2 for a wrong command line, apart from the 1 that demo returns when it
// cannot run.
int usage()
{
    std::fprintf(stderr, "usage: calmvoice-host demo PLUGIN.so\n");
    return 2;
}

// Root mean square of the samples from index `from` to the end, in dB relative to 32768. A steady
// magnitude of 16384 gives 20 * log10(0.5), about -6.0 dB. `from` must be below samples.size(), as
// the count of samples is the divisor; pure silence gives minus infinity.
double rmsDbfs(const std::vector<std::int16_t>& samples, std::size_t from)
{
    double sum = 0.0;
    for (std::size_t i = from; i < samples.size(); ++i) {
        sum += double(samples[i]) * double(samples[i]);
    }
    const double rms = std::sqrt(sum / double(samples.size() - from));
    return rms > 0.0 ? 20.0 * std::log10(rms / 32768.0) : -INFINITY;
}

// A voice-like test signal: a 220 Hz tone with harmonics, in syllable-rate bursts.
std::vector<std::int16_t> syntheticSpeaker(double amplitude, int seconds)
{
    std::vector<std::int16_t> samples(std::size_t(seconds) * kSampleRate);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const double t = double(i) / kSampleRate;
        // Swings between 0 and 1 four times a second, so the signal fades to silence between
        // bursts.
        const double syllable = 0.5 + 0.5 * std::sin(2.0 * kPi * 4.0 * t);
        // The weights add up to 1, so the tone stays within -1 to 1 and no sample exceeds the
        // amplitude. An amplitude up to 32767 therefore fits 16 bits.
        const double tone = 0.6 * std::sin(2.0 * kPi * 220.0 * t) + 0.3 * std::sin(2.0 * kPi * 440.0 * t) +
                            0.1 * std::sin(2.0 * kPi * 660.0 * t);
        samples[i] = std::int16_t(std::lround(amplitude * syllable * tone));
    }
    return samples;
}

// Runs a plug-in through a whole session: load, start, menus, ten seconds of two speakers,
// shutdown. It prints levels before and after and returns the process's exit status.
int demo(const std::string& pluginPath)
{
    std::string error;
    auto library = hostsim::PluginLibrary::load(pluginPath, false, error);
    if (!library) {
        std::fprintf(stderr, "calmvoice-host: %s: %s\n", pluginPath.c_str(), error.c_str());
        return 1;
    }
    // Calls below go through the entry points unchecked, so a library lacking a required one is
    // turned away here. The first missing name is reported.
    if (!library->missing().empty()) {
        std::fprintf(stderr, "calmvoice-host: %s lacks %s\n", pluginPath.c_str(), library->missing()[0].c_str());
        return 1;
    }
    const hostsim::EntryPoints& plugin = library->entry();

    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char directory[] = "/tmp/calmvoice-demo-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        std::perror("calmvoice-host: mkdtemp");
        return 1;
    }
    hostsim::Host& host = hostsim::Host::instance();
    host.setConfigDirectory(std::string(directory) + "/");
    host.setClient(1, 1, "Loud", "loud-speaker=");
    host.setClient(1, 2, "Quiet", "quiet-speaker=");

    // The function table goes in before init, so the plug-in can already ask the host for things,
    // such as its configuration path, while it starts.
    plugin.setFunctionPointers(host.functions());
    plugin.init();
    plugin.registerPluginID("calmvoice-host");
    std::printf("%s %s (API %d) by %s\n%s\n\n", plugin.name(), plugin.version(), plugin.apiVersion(),
                plugin.author(), plugin.description());

    PluginMenuItem** items = nullptr;
    char* icon = nullptr;
    plugin.initMenus(&items, &icon);
    std::printf("Menu items:\n");
    // The list ends at a null pointer. Each item is read before it is released, and the array goes
    // last because the loop still reads it. The memory is the plug-in's, so it goes back through
    // the plug-in's own freeMemory.
    for (int i = 0; items != nullptr && items[i] != nullptr; ++i) {
        std::printf("  %-7s %d  %s\n", items[i]->type == PLUGIN_MENU_TYPE_GLOBAL ? "global" : "client", items[i]->id,
                    items[i]->text);
        plugin.freeMemory(items[i]);
    }
    plugin.freeMemory(items);
    plugin.freeMemory(icon);

    struct Speaker {
        const char* name;
        anyID clientID;
        std::vector<std::int16_t> input;
        std::vector<std::int16_t> output;
    };
    std::vector<Speaker> speakers = {{"Loud", 1, syntheticSpeaker(28000.0, 10), {}},
                                     {"Quiet", 2, syntheticSpeaker(600.0, 10), {}}};
    // The hook edits samples in place, so it works on a copy and the input stays as it was for the
    // "before" column.
    for (Speaker& speaker : speakers) {
        speaker.output = speaker.input;
    }
    // Both speakers advance together, one buffer each per round, as two people talking at once.
    // Ten seconds are 480000 samples, exactly 500 buffers of 960, so the last one is full; a
    // length that is no multiple of 960 would run past the end.
    for (std::size_t offset = 0; offset < speakers[0].input.size(); offset += kBufferFrames) {
        for (Speaker& speaker : speakers) {
            plugin.onEditPlaybackVoiceDataEvent(1, speaker.clientID, speaker.output.data() + offset, kBufferFrames, 1);
        }
    }

    // Sample 240000 of 480000: the first half is left out, giving the gain time to settle.
    const std::size_t settledFrom = std::size_t(5) * kSampleRate;
    std::printf("\nLevels (RMS, dB of full scale; 'settled' is the last 5 s; target -10 dB peak):\n");
    std::printf("  %-6s %10s %10s %14s\n", "", "before", "after", "after, settled");
    for (const Speaker& speaker : speakers) {
        std::printf("  %-6s %10.1f %10.1f %14.1f\n", speaker.name, rmsDbfs(speaker.input, 0),
                    rmsDbfs(speaker.output, 0), rmsDbfs(speaker.output, settledFrom));
    }

    // Shutdown runs code inside the library, so it must come before the library is let go.
    plugin.shutdown();
    library.reset();
    // rmdir removes just empty directories, so the settings file has to go first.
    std::remove((std::string(directory) + "/Calmvoice.ini").c_str());
    rmdir(directory);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "demo") == 0) {
        return demo(argv[2]);
    }
    return usage();
}
