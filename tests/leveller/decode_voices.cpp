// Writes speaker files (FLAC or WAV) as raw 16-bit little-endian mono, the first channel of each,
// for the Windows build's levelling sample, which has no libsndfile.
// Arguments: OUTDIR FILE...; each FILE becomes OUTDIR/<name>.raw.
#include <cstdio>
#include <fstream>
#include <string>

#include "host/tool/audio.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: decode_voices OUTDIR FILE...\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        hosttool::Audio audio;
        std::string error;
        if (!hosttool::readSpeakerFile(argv[i], audio, error)) {
            std::fprintf(stderr, "%s: %s\n", argv[i], error.c_str());
            return 1;
        }
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        name = name.substr(0, name.find_last_of('.'));
        std::ofstream out(std::string(argv[1]) + "/" + name + ".raw", std::ios::binary);
        for (std::size_t frame = 0; frame < audio.frames(); ++frame) {
            const auto sample = static_cast<unsigned short>(audio.samples[frame * static_cast<std::size_t>(audio.channels)]);
            out.put(static_cast<char>(sample & 0xFF));
            out.put(static_cast<char>(sample >> 8));
        }
        if (!out) {
            std::fprintf(stderr, "%s: cannot be written\n", argv[1]);
            return 1;
        }
    }
    return 0;
}
