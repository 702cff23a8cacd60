// Reads a zip archive (the client's .ts3_plugin package) from its own bytes: the central directory
// at its end names every entry, and each entry's data is stored or deflated (zlib, raw inflate).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hosttool {

struct ZipEntry {
    std::string name;
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint32_t crc = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t size = 0;
    std::uint64_t localHeader = 0;  // offset of the entry's local header
};

class ZipArchive {
public:
    // False with `error` set when the bytes hold no readable central directory.
    bool open(std::vector<char> bytes, std::string& error);
    const std::vector<ZipEntry>& entries() const { return entries_; }
    // The entry's bytes, checked against its size and CRC; false with `error` set otherwise.
    bool extract(const ZipEntry& entry, std::vector<char>& data, std::string& error) const;

private:
    std::vector<char> bytes_;
    std::vector<ZipEntry> entries_;
};

}  // namespace hosttool
