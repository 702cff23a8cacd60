// Loads the plug-in as the client does and plays a fixed session through it, writing everything that
// comes back (identity, menus, notices, every output sample's digest, the saved file) to stdout. Built
// and run on an older system and on this one, the two outputs must be byte-identical. Only the C++
// standard library and libdl: it must build with the older system's own compiler.
//   older_system_loader PLUGIN.so CONFIG_DIR
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "controls/menu_items.h"
#include "ts3api/ts3_sdk.h"

namespace {

constexpr uint64 kConnection = 1;
constexpr int kFrames = 960;  // 20 ms at 48 kHz, as the client delivers
// Set from the command line before the plug-in is loaded; hostConfigPath() and the final read of
// the saved file both use it.
std::string configDirectory;

// Pairs with the malloc in hostClientVariable(): strings handed to the plug-in come back here to
// be freed.
unsigned int hostFreeMemory(void* pointer)
{
    std::free(pointer);
    return kHostOk;
}

// Answers from the client ID alone, so both systems give the same text. Client 3 is
// "speaker-3-identity=" for the identifier and "Speaker 3" for any other property. The caller owns
// the result.
unsigned int hostClientVariable(uint64, anyID clientID, std::size_t property, char** result)
{
    char text[64];
    if (property == CLIENT_UNIQUE_IDENTIFIER) {
        std::snprintf(text, sizeof(text), "speaker-%u-identity=", unsigned(clientID));
    } else {
        std::snprintf(text, sizeof(text), "Speaker %u", unsigned(clientID));
    }
    *result = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    std::strcpy(*result, text);
    return kHostOk;
}

// Appends the slash, so "cfg" is handed over as "cfg/"; snprintf cuts a path that does not fit
// maxLen.
void hostConfigPath(char* path, std::size_t maxLen) { std::snprintf(path, maxLen, "%s/", configDirectory.c_str()); }

// Notices go to stdout as they arrive, so their order is part of the compared output too.
void hostPrint(const char* message) { std::printf("notice: %s\n", message); }
uint64 hostCurrentConnection() { return kConnection; }
unsigned int hostRequestInfoUpdate(uint64 connection, PluginItemType type, uint64 item)
{
    std::printf("info update: %llu %d %llu\n", static_cast<unsigned long long>(connection), int(type),
                static_cast<unsigned long long>(item));
    return 0;
}

// Looks up one entry point and ends the program with status 1 if it is absent, so callers use the
// result unchecked. The cast cannot verify T: it must match the function's real signature.
template <typename T>
T entry(void* library, const char* name)
{
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "older_system_loader: the plug-in lacks %s\n", name);
        std::exit(1);
    }
    return reinterpret_cast<T>(symbol);
}

// A speaker's voice from integers only, so that both systems feed the same samples: a triangle
// wave with noise whose loudness changes every half second.
struct Speaker {
    anyID id;
    int channels;
    int loudness;  // peak of the loudest phrase
    // The generator's state, seeded per speaker and carried from buffer to buffer; skipping or
    // repeating a fill() changes all later samples.
    std::uint32_t noise;
    std::uint64_t digest = 1469598103934665603ull;  // FNV-1a of every output byte

    void fill(std::vector<short>& buffer, long frameIndex)
    {
        buffer.resize(std::size_t(kFrames) * std::size_t(channels));
        for (int frame = 0; frame < kFrames; ++frame) {
            // Counts from the start of the session, so the wave runs on across buffers without a
            // jump.
            const long t = frameIndex + frame;
            const int period = 96 + 7 * int(id);
            const int phase = int(t % period);
            // Rises from -period to about +period and falls back. Speaker 2 has period 110: phase
            // 0 gives -110, phase 55 gives 330 - 220 = 110, phase 109 gives -106.
            const int triangle = phase < period / 2 ? phase * 4 - period : 3 * period - phase * 4;
            // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same
            // with every compiler.
            noise = noise * 1664525u + 1013904223u;
            // The top eight bits, shifted to -128..127.
            const int hiss = int(noise >> 24) - 128;
            // With loudness 26000 the half seconds run 26000, 13000, 6500, 1300, then 13000, 6500,
            // 26000, 1300: every fourth is a twentieth, the others are halved zero, one or two
            // times.
            const int level = (t / 24000) % 4 == 3 ? loudness / 20 : loudness >> ((t / 24000) % 3);
            // The noise adds at most an eighth of the level, so the loudest speaker reaches 26000
            // + 3250 = 29250 and still fits a short.
            const long value = long(triangle) * level / period + long(hiss) * level / 1024;
            for (int channel = 0; channel < channels; ++channel) {
                // Samples are interleaved. The second channel is inverted and at half strength, so
                // swapped or merged channels would change the digest.
                buffer[std::size_t(frame * channels + channel)] = short(channel == 0 ? value : -value / 2);
            }
        }
    }
    void absorb(const std::vector<short>& buffer)
    {
        for (const short sample : buffer) {
            // Split into low and high byte by value, which keeps the digest independent of the
            // machine's byte order.
            const unsigned short bits = static_cast<unsigned short>(sample);
            for (const unsigned char byte : {static_cast<unsigned char>(bits & 0xff), static_cast<unsigned char>(bits >> 8)}) {
                digest = (digest ^ byte) * 1099511628211ull;
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: older_system_loader PLUGIN.so CONFIG_DIR\n");
        // Status 2 marks wrong usage; 1 marks a library or entry point that could not be loaded.
        return 2;
    }
    configDirectory = argv[2];
    // The client has its Qt loaded before any plug-in, and the plug-in takes Qt's symbols from it.
    if (dlopen("libQt5Widgets.so.5", RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        std::fprintf(stderr, "older_system_loader: %s\n", dlerror());
        return 1;
    }
    // RTLD_NOW resolves every function here, so a symbol the older system lacks fails with a
    // message now and not in the middle of the session.
    void* plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "older_system_loader: %s\n", dlerror());
        return 1;
    }
    std::printf("name: %s\nversion: %s\napi: %d\n", entry<const char* (*)()>(plugin, "ts3plugin_name")(),
                entry<const char* (*)()>(plugin, "ts3plugin_version")(),
                entry<int (*)()>(plugin, "ts3plugin_apiVersion")());

    // Zeroed first: every host function not set below is a null pointer, so a plug-in that starts
    // to use another one needs it added here.
    TS3Functions host{};
    host.freeMemory = hostFreeMemory;
    host.getClientVariableAsString = hostClientVariable;
    host.getConfigPath = hostConfigPath;
    host.printMessageToCurrentTab = hostPrint;
    host.getCurrentServerConnectionHandlerID = hostCurrentConnection;
    host.requestInfoUpdate = hostRequestInfoUpdate;
    // Comes before init, because whatever init asks of the host goes through this table.
    entry<void (*)(const TS3Functions)>(plugin, "ts3plugin_setFunctionPointers")(host);
    std::printf("init: %d\n", entry<int (*)()>(plugin, "ts3plugin_init")());

    PluginMenuItem** items = nullptr;
    char* icon = nullptr;
    entry<void (*)(PluginMenuItem***, char**)>(plugin, "ts3plugin_initMenus")(&items, &icon);
    for (std::size_t i = 0; items != nullptr && items[i] != nullptr; ++i) {
        std::printf("menu: %d %d %s\n", int(items[i]->type), items[i]->id, items[i]->text);
        // Released with plain free, which holds as long as the plug-in takes these blocks from
        // malloc. Items go before the array that holds their addresses.
        std::free(items[i]);
    }
    std::free(items);
    std::free(icon);

    PluginHotkey** hotkeys = nullptr;
    entry<void (*)(PluginHotkey***)>(plugin, "ts3plugin_initHotkeys")(&hotkeys);
    for (std::size_t i = 0; hotkeys != nullptr && hotkeys[i] != nullptr; ++i) {
        std::printf("hotkey: %s %s\n", hotkeys[i]->keyword, hotkeys[i]->description);
        std::free(hotkeys[i]);
    }
    std::free(hotkeys);
    const auto info = entry<void (*)(uint64, uint64, PluginItemType, char**)>(plugin, "ts3plugin_infoData");
    auto printInfo = [&](uint64 id, PluginItemType type) {
        // Stays null if the plug-in has nothing to say; that prints "(none)", and freeing null
        // does nothing.
        char* text = nullptr;
        info(kConnection, id, type, &text);
        std::printf("info %d %llu: %s\n", int(type), static_cast<unsigned long long>(id), text ? text : "(none)");
        std::free(text);
    };
    const auto hotkey = entry<void (*)(const char*)>(plugin, "ts3plugin_onHotkeyEvent");

    const auto menu = entry<void (*)(uint64, PluginMenuType, int, uint64)>(plugin, "ts3plugin_onMenuItemEvent");
    const auto voice = entry<void (*)(uint64, anyID, short*, int, int)>(plugin, "ts3plugin_onEditPlaybackVoiceDataEvent");
    // Mono and stereo, from very quiet to near full scale, each with its own noise seed.
    std::vector<Speaker> speakers = {{1, 1, 900, 1u}, {2, 2, 26000, 2u}, {3, 1, 12000, 3u}, {4, 2, 300, 4u}};
    std::vector<short> buffer;
    long frameIndex = 0;
    auto play = [&](int buffers, const char* phase) {
        // Time moves on after all four speakers have had their buffer, and it continues from one
        // phase to the next.
        for (int n = 0; n < buffers; ++n, frameIndex += kFrames) {
            for (Speaker& speaker : speakers) {
                speaker.fill(buffer, frameIndex);
                voice(kConnection, speaker.id, buffer.data(), kFrames, speaker.channels);
                // The plug-in has rewritten the buffer in place, so this digests its output.
                speaker.absorb(buffer);
            }
        }
        for (const Speaker& speaker : speakers) {
            // Digests are never reset, so after a difference the first line that disagrees names
            // the phase where it began.
            std::printf("%s: speaker %u (%d channels) digest %016llx\n", phase, unsigned(speaker.id), speaker.channels,
                        static_cast<unsigned long long>(speaker.digest));
        }
    };
    // 1000 buffers of 20 ms are 20 seconds; the whole session is 3500 buffers, or 70 seconds.
    play(1000, "agc on");
    // The gain figure goes through the C library's maths and the number formatting.
    printInfo(2, PLUGIN_CLIENT);
    printInfo(kConnection, PLUGIN_SERVER);
    menu(kConnection, PLUGIN_MENU_TYPE_GLOBAL, MENU_ID_TOGGLE_AGC, 0);
    play(500, "agc off");
    // Undoes the menu's toggle by the other route, so the AGC is on again for the next phases.
    hotkey("calmvoice_toggle_agc");
    menu(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, 3);
    play(1500, "speaker 3 ignored");
    menu(kConnection, PLUGIN_MENU_TYPE_CLIENT, MENU_ID_TOGGLE_IGNORE, 3);
    play(500, "speaker 3 levelled again");
    entry<void (*)()>(plugin, "ts3plugin_shutdown")();
    // Printed after the call, so a shutdown that crashes or hangs leaves this line out.
    std::printf("shutdown: returned\n");
    dlclose(plugin);

    const std::string saved = configDirectory + "/Calmvoice.ini";
    FILE* file = std::fopen(saved.c_str(), "rb");
    if (file == nullptr) {
        std::printf("saved file: none\n");
        // No saved file is a result to compare, not an error, hence the zero status.
        return 0;
    }
    std::printf("saved file:\n");
    char chunk[4096];
    // Copies raw bytes until fread returns 0; writing just the count it got keeps the last,
    // shorter chunk exact.
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof(chunk), file)) > 0;) {
        std::fwrite(chunk, 1, got, stdout);
    }
    std::fclose(file);
    return 0;
}
