/*
 * Reads a zip archive held in memory. Opening finds the end record, follows it to the central
 * directory and lists the entries; extracting goes from an entry to its local header, unpacks the
 * data and checks it. Sizes, method and CRC come from the central directory, and the local header
 * only tells where the data starts. An entry must be extracted from the archive that listed it,
 * because it holds an offset into those bytes. Failures return false with the reason in error.
 */
#include "host/tool/zip_archive.h"

#include <zlib.h>

#include <cstring>

namespace hosttool {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLongestComment = 0xffff;
// A package holds a few small files; anything far larger is not one, and is not inflated.
constexpr std::uint64_t kLargestEntry = 64u << 20;

// Subtracting instead of adding keeps a huge offset from wrapping past the check. In 100 bytes a
// 4-byte read at 96 passes and one at 97 fails. memcpy is used because zip fields need not be
// aligned; the bytes are taken as they lie, which suits a little-endian machine.
template <typename T>
bool readAt(const std::vector<char>& bytes, std::uint64_t offset, T& value)
{
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        return false;
    }
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return true;
}

}  // namespace

bool ZipArchive::open(std::vector<char> bytes, std::string& error)
{
    // Takes over the bytes and forgets an earlier archive's entries. After a failure partway, the
    // entries read before the damage remain listed.
    bytes_ = std::move(bytes);
    entries_.clear();
    // The end record is the last 22 bytes, or further back by the length of a comment.
    std::uint64_t end = 0;
    bool found = false;
    if (bytes_.size() >= kEndSize) {
        // For 70000 bytes the search goes down to 69978 - 65535 = 4443; a smaller archive is
        // searched to its start, without the subtraction going below zero.
        const std::uint64_t lowest = bytes_.size() - kEndSize > kLongestComment ? bytes_.size() - kEndSize - kLongestComment : 0;
        // Starts one too high because the condition decrements before the body runs: 100 bytes
        // give 79, and the first place tried is 78. Both ends are visited.
        for (std::uint64_t at = bytes_.size() - kEndSize + 1; at-- > lowest;) {
            std::uint32_t signature = 0;
            if (readAt(bytes_, at, signature) && signature == kEndSignature) {
                end = at;
                found = true;
                break;
            }
        }
    }
    if (!found) {
        error = "not a zip archive";
        return false;
    }
    std::uint16_t count = 0;
    std::uint32_t directorySize = 0;
    std::uint32_t directoryOffset = 0;
    // These reads cannot fail: the search began 22 bytes before the end, so the whole record is
    // there.
    readAt(bytes_, end + 10, count);
    readAt(bytes_, end + 12, directorySize);
    readAt(bytes_, end + 16, directoryOffset);
    std::uint64_t at = directoryOffset;
    for (std::uint16_t i = 0; i < count; ++i) {
        std::uint32_t signature = 0;
        ZipEntry entry;
        std::uint32_t compressed = 0;
        std::uint32_t size = 0;
        std::uint16_t nameLength = 0;
        std::uint16_t extraLength = 0;
        std::uint16_t commentLength = 0;
        std::uint32_t local = 0;
        if (!readAt(bytes_, at, signature) || signature != kCentralSignature || !readAt(bytes_, at + 10, entry.method) ||
            !readAt(bytes_, at + 16, entry.crc) || !readAt(bytes_, at + 20, compressed) ||
            !readAt(bytes_, at + 24, size) || !readAt(bytes_, at + 28, nameLength) ||
            !readAt(bytes_, at + 30, extraLength) || !readAt(bytes_, at + 32, commentLength) ||
            !readAt(bytes_, at + 42, local) || at + 46 + nameLength > bytes_.size()) {
            error = "its central directory is damaged at entry " + std::to_string(i + 1);
            return false;
        }
        entry.name.assign(bytes_.data() + at + 46, nameLength);
        entry.compressedSize = compressed;
        entry.size = size;
        entry.localHeader = local;
        entries_.push_back(entry);
        // Skips the 46 fixed bytes and the three variable parts: a name of 10 and an extra field
        // of 4 lead 60 bytes on.
        at += 46 + std::uint64_t{nameLength} + extraLength + commentLength;
    }
    return true;
}

bool ZipArchive::extract(const ZipEntry& entry, std::vector<char>& data, std::string& error) const
{
    std::uint32_t signature = 0;
    std::uint16_t nameLength = 0;
    std::uint16_t extraLength = 0;
    if (!readAt(bytes_, entry.localHeader, signature) || signature != kLocalSignature ||
        !readAt(bytes_, entry.localHeader + 26, nameLength) || !readAt(bytes_, entry.localHeader + 28, extraLength)) {
        error = "its local header is damaged";
        return false;
    }
    // Uses the local header's own lengths, since its extra field may differ in size from the
    // central directory's.
    const std::uint64_t start = entry.localHeader + 30 + nameLength + extraLength;
    if (start > bytes_.size() || bytes_.size() - start < entry.compressedSize) {
        error = "its data lies outside the archive";
        return false;
    }
    // Checked before the buffer is allocated, so a false size cannot claim gigabytes of memory.
    if (entry.size > kLargestEntry) {
        error = "it is larger than any plug-in (" + std::to_string(entry.size) + " bytes)";
        return false;
    }
    data.assign(entry.size, '\0');
    if (entry.method == 0) {
        if (entry.compressedSize != entry.size) {
            error = "stored, but its two sizes differ";
            return false;
        }
        if (entry.size != 0) {
            std::memcpy(data.data(), bytes_.data() + start, entry.size);
        }
    } else if (entry.method == 8) {
        z_stream stream{};
        // Negative window bits select raw deflate, since zip data carries no zlib header.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            error = "zlib could not start";
            return false;
        }
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes_.data() + start));
        stream.avail_in = static_cast<uInt>(entry.compressedSize);
        stream.next_out = reinterpret_cast<Bytef*>(data.data());
        stream.avail_out = static_cast<uInt>(data.size());
        const int result = inflate(&stream, Z_FINISH);
        // Output is capped at the listed size: a longer stream never reaches its end and a shorter
        // one fails the total.
        const bool whole = result == Z_STREAM_END && stream.total_out == entry.size;
        inflateEnd(&stream);
        if (!whole) {
            error = "its deflated data is damaged";
            return false;
        }
    } else {
        error = "compressed by method " + std::to_string(entry.method) + ", which the client's installer may not read";
        return false;
    }
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    if (crc != entry.crc) {
        error = "its CRC does not match its data";
        return false;
    }
    return true;
}

}  // namespace hosttool
