// Hostile DLLs and packages for the readers behind `calmvoice-host check`: every offset, size and
// count in them may be anything. Reading must never touch memory outside the file, and a refusal
// always says why.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/tool/pe_info.h"
#include "host/tool/zip_archive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<char> bytes(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    hostsim::PeInfo info;
    std::string error;
    if (hostsim::readPeInfo(bytes, "fuzzed.dll", info, error)) {
        if (!std::is_sorted(info.exported.begin(), info.exported.end())) {
            std::abort();
        }
    } else if (error.empty()) {
        std::abort();
    }
    hosttool::ZipArchive zip;
    error.clear();
    if (!zip.open(std::move(bytes), error)) {
        if (error.empty()) {
            std::abort();
        }
        return 0;
    }
    for (const hosttool::ZipEntry& entry : zip.entries()) {
        std::vector<char> content;
        error.clear();
        if (zip.extract(entry, content, error) ? content.size() != entry.size : error.empty()) {
            std::abort();
        }
    }
    return 0;
}
