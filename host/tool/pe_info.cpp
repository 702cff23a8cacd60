// The PE/COFF layout read here: the DOS header's e_lfanew (offset 0x3c) leads to "PE\0\0", the COFF
// file header (20 bytes) and the optional header, whose data directories give the export table
// (index 0), the import table (1) and the delay-load table (13) as addresses in the loaded image;
// the section table maps those addresses back to file offsets.
#include "host/tool/pe_info.h"

#include <algorithm>
#include <cstring>

#include "host/tool/file_bytes.h"

namespace hostsim {

namespace {

constexpr std::uint16_t kPe32PlusMagic = 0x20b;
constexpr std::uint16_t kDllFlag = 0x2000;
constexpr std::uint32_t kExportDirectory = 0;
constexpr std::uint32_t kImportDirectory = 1;
constexpr std::uint32_t kDelayImportDirectory = 13;
// Far beyond any real DLL; bounds the loops over counts read from the file.
constexpr std::uint32_t kMaxEntries = 1u << 16;

// Bounds-checked view of the file's bytes plus the section table that turns loaded-image addresses
// into file offsets. It holds a reference to the bytes, so they must outlive it. The reads by file
// offset work at once, but offsetOf and stringAt find nothing until readPeInfo has filled
// `sections`.
class Image {
public:
    explicit Image(const std::vector<char>& bytes) : bytes_(bytes) {}

    template <typename T>
    bool read(std::uint64_t offset, T& value) const
    {
        // Testing the offset first keeps the subtraction from wrapping; comparing `offset +
        // sizeof(T)` instead could overflow for a huge offset. With 100 bytes, a 4-byte read
        // succeeds at 96 and fails at 97.
        if (offset > bytes_.size() || bytes_.size() - offset < sizeof(T)) {
            return false;
        }
        // Fields in the file need not be aligned for T, so the bytes are copied rather than read
        // through a cast pointer.
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return true;
    }

    bool readString(std::uint64_t offset, std::string& text) const
    {
        if (offset >= bytes_.size()) {
            return false;
        }
        const char* start = bytes_.data() + offset;
        // The search for the terminator stops at the end of the file, so a string that runs off
        // the end is refused and `text` keeps its old value. An empty string, a terminator right
        // at `offset`, is accepted.
        const void* end = std::memchr(start, '\0', bytes_.size() - offset);
        if (end == nullptr) {
            return false;
        }
        text.assign(start, static_cast<const char*>(end));
        return true;
    }

    struct Section {
        std::uint32_t address, size, fileOffset, fileSize;
    };
    std::vector<Section> sections;

    // The file offset of an address in the loaded image, if a section holds it in the file.
    bool offsetOf(std::uint32_t address, std::uint64_t& offset) const
    {
        for (const Section& section : sections) {
            // A section can take more room in memory than in the file. With address 0x1000, size
            // 0x500, fileOffset 0x400 and fileSize 0x200, address 0x1100 maps to offset 0x500,
            // while 0x1300 belongs to the section but has no bytes in the file, so the lookup
            // fails.
            const std::uint32_t span = std::max(section.size, section.fileSize);
            // Subtracting after the lower-bound test avoids the 32-bit overflow that
            // `section.address + span` could cause.
            if (address >= section.address && address - section.address < span) {
                const std::uint32_t within = address - section.address;
                if (within >= section.fileSize) {
                    return false;
                }
                offset = std::uint64_t{section.fileOffset} + within;
                return true;
            }
        }
        return false;
    }

    bool stringAt(std::uint32_t address, std::string& text) const
    {
        std::uint64_t offset = 0;
        return offsetOf(address, offset) && readString(offset, text);
    }

private:
    const std::vector<char>& bytes_;
};

}  // namespace

bool readPeInfo(const std::vector<char>& bytes, const std::string& name, PeInfo& info, std::string& error)
{
    // Clears results of an earlier call. A failure further down leaves the fields read up to that
    // point filled in, so callers must go by the return value.
    info = {};
    Image image(bytes);
    std::uint16_t mz = 0;
    std::uint32_t peOffset = 0;
    std::uint32_t signature = 0;
    // The order matters: each read depends on the one before it having succeeded. The constants
    // are "MZ" and "PE\0\0" as little-endian numbers.
    if (!image.read(0, mz) || mz != 0x5a4d || !image.read(0x3c, peOffset) || !image.read(peOffset, signature) ||
        signature != 0x00004550) {
        error = name + " is not a Windows PE file";
        return false;
    }
    // Returns false each time, so a failing check can set the error and leave in one statement.
    auto damaged = [&](const std::string& what) {
        error = name + " is damaged: " + what;
        return false;
    };
    // Widened to 64 bits before adding, so a peOffset near 4 GiB cannot wrap round to the start of
    // the file.
    const std::uint64_t fileHeader = std::uint64_t{peOffset} + 4;
    std::uint16_t sectionCount = 0;
    std::uint16_t optionalSize = 0;
    std::uint16_t characteristics = 0;
    if (!image.read(fileHeader, info.machine) || !image.read(fileHeader + 2, sectionCount) ||
        !image.read(fileHeader + 4, info.timeDateStamp) || !image.read(fileHeader + 16, optionalSize) ||
        !image.read(fileHeader + 18, characteristics)) {
        return damaged("its file header is cut short");
    }
    info.dll = (characteristics & kDllFlag) != 0;
    const std::uint64_t optional = fileHeader + 20;
    std::uint16_t magic = 0;
    if (!image.read(optional, magic)) {
        return damaged("its optional header is cut short");
    }
    // Every magic other than 0x20b gets the PE32 layout, whose directory count sits 16 bytes
    // earlier.
    info.pe32Plus = magic == kPe32PlusMagic;
    // The data directories follow 112 bytes of PE32+ fields (96 of PE32), after their count.
    const std::uint64_t countAt = optional + (info.pe32Plus ? 108 : 92);
    std::uint32_t directoryCount = 0;
    // The whole directory array must fit in the optional header's declared size. For PE32+ with 16
    // directories, 108 + 4 + 16 * 8 = 240 bytes are needed.
    if (!image.read(countAt, directoryCount) || countAt + 4 + std::uint64_t{directoryCount} * 8 > optional + optionalSize) {
        return damaged("its data directories lie outside its optional header");
    }
    // A directory beyond the file's count is absent, not an error: it succeeds with address and
    // size 0, which the callers below take as "no such table".
    auto directory = [&](std::uint32_t index, std::uint32_t& address, std::uint32_t& size) {
        address = size = 0;
        return index >= directoryCount ||
               (image.read(countAt + 4 + index * 8, address) && image.read(countAt + 8 + index * 8, size));
    };
    // The section table starts where the declared optional header size ends, not at a fixed
    // distance.
    const std::uint64_t sectionTable = optional + optionalSize;
    for (std::uint16_t i = 0; i < sectionCount; ++i) {
        Image::Section section{};
        const std::uint64_t at = sectionTable + std::uint64_t{i} * 40;
        if (!image.read(at + 8, section.size) || !image.read(at + 12, section.address) ||
            !image.read(at + 16, section.fileSize) || !image.read(at + 20, section.fileOffset)) {
            return damaged("its section table is cut short");
        }
        // Once this holds for each section, an offset that offsetOf returns lies inside the file.
        // The reads made from there still check their own length.
        if (std::uint64_t{section.fileOffset} + section.fileSize > bytes.size()) {
            return damaged("a section lies outside the file");
        }
        image.sections.push_back(section);
    }

    std::uint32_t address = 0;
    std::uint32_t size = 0;
    if (!directory(kExportDirectory, address, size)) {
        return damaged("its export directory entry is cut short");
    }
    // Address 0 means the image exports nothing, and `exported` stays empty.
    if (address != 0) {
        std::uint64_t at = 0;
        std::uint32_t nameCount = 0;
        std::uint32_t namesAddress = 0;
        // Offset 24 holds the number of names and 32 the address of the name table. Exports that
        // have only an ordinal are not in that table, so they are not listed.
        if (!image.offsetOf(address, at) || !image.read(at + 24, nameCount) || !image.read(at + 32, namesAddress)) {
            return damaged("its export directory lies outside the file");
        }
        std::uint64_t names = 0;
        // The table's address is looked up only when there are names, since an export directory
        // without any may leave it 0.
        if (nameCount > kMaxEntries || (nameCount != 0 && !image.offsetOf(namesAddress, names))) {
            return damaged("its export names lie outside the file");
        }
        for (std::uint32_t i = 0; i < nameCount; ++i) {
            std::uint32_t nameAddress = 0;
            std::string exported;
            // Each 4-byte table entry is itself an image address, so reaching a name takes a
            // second lookup through the sections.
            if (!image.read(names + std::uint64_t{i} * 4, nameAddress) || !image.stringAt(nameAddress, exported)) {
                return damaged("an export name lies outside the file");
            }
            info.exported.push_back(exported);
        }
        std::sort(info.exported.begin(), info.exported.end());
    }

    // Import descriptors are 20 bytes with the DLL's name at 12; delay-load ones 32 bytes with it at 4.
    auto readImports = [&](std::uint32_t index, std::uint32_t entrySize, std::uint32_t nameField,
                           std::vector<std::string>& into) {
        std::uint32_t start = 0;
        std::uint32_t length = 0;
        // The lambda only reports failure; its callers below word the error, so each message names
        // the right directory.
        if (!directory(index, start, length)) {
            return false;
        }
        if (start == 0) {
            return true;
        }
        std::uint64_t at = 0;
        if (!image.offsetOf(start, at)) {
            return false;
        }
        // Descriptors are walked by file offset from the first one, and the directory's stated
        // length is not used. With 20-byte entries, the third starts at 40 and its name field is
        // at 52.
        for (std::uint32_t i = 0; i < kMaxEntries; ++i, at += entrySize) {
            std::uint32_t nameAddress = 0;
            std::uint32_t first = 0;
            if (!image.read(at, first) || !image.read(at + nameField, nameAddress)) {
                return false;
            }
            // The list ends at an entry where both fields are zero; one zero field alone does not
            // end it.
            if (nameAddress == 0 && first == 0) {
                return true;
            }
            std::string dll;
            if (!image.stringAt(nameAddress, dll)) {
                return false;
            }
            into.push_back(dll);
        }
        // Reached only after kMaxEntries descriptors without an end entry.
        return false;
    };
    if (!readImports(kImportDirectory, 20, 12, info.imported)) {
        return damaged("its import directory lies outside the file or has no end");
    }
    if (!readImports(kDelayImportDirectory, 32, 4, info.delayImported)) {
        return damaged("its delay-load directory lies outside the file or has no end");
    }
    return true;
}

// Reads the whole file into memory and hands it to the overload above, with the path as the label
// for its errors.
bool readPeInfo(const std::string& path, PeInfo& info, std::string& error)
{
    std::vector<char> bytes;
    if (!readFileBytes(path, bytes)) {
        // The other overload, which normally clears `info`, is not reached on this path.
        info = {};
        error = "cannot open " + path;
        return false;
    }
    return readPeInfo(bytes, path, info, error);
}

}  // namespace hostsim
