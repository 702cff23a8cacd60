// Hostile library files for the reader behind `calmvoice-host check`: every offset, size and count
// in them may be anything. Reading must never touch memory outside the file, and what it reports
// must lie inside the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/tool/elf_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    hostsim::ElfDynamicInfo info;
    std::string error;
    if (!hostsim::readElfDynamicInfo(bytes, "fuzzed.so", info, error)) {
        if (error.empty()) {
            std::abort();  // a refusal always says why
        }
        return 0;
    }
    if (!std::is_sorted(info.exported.begin(), info.exported.end())) {
        std::abort();
    }
    for (const hostsim::ElfCodeRange& range : info.code) {
        if (range.offset > size || range.size > size - range.offset) {
            std::abort();
        }
    }
    return 0;
}
