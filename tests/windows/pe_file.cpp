/*
 * Reads a 64-bit Windows image from disk as plain bytes, without loading it, and collects its
 * imported DLLs, exported names and symbol count. readPeLinks checks the headers first, then walks
 * the import and export directories. Those hold addresses of the image as laid out in memory, so
 * Image converts them to file offsets.
 */
#include "tests/windows/pe_file.h"

#include <windows.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace testing_support {

namespace {

struct Image {
    std::vector<char> bytes;
    // Points into bytes, which must not be resized or replaced once this is set.
    const IMAGE_NT_HEADERS64* headers = nullptr;

    // The file offset of a relative virtual address, or 0 outside every section.
    std::size_t offsetOf(DWORD rva) const
    {
        const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(headers);
        for (WORD i = 0; i < headers->FileHeader.NumberOfSections; ++i, ++section) {
            // Raw size, since only bytes stored in the file have an offset. With a section at
            // 0x2000 stored at 0x600, address 0x2010 gives 0x610.
            if (rva >= section->VirtualAddress && rva < section->VirtualAddress + section->SizeOfRawData) {
                return rva - section->VirtualAddress + section->PointerToRawData;
            }
        }
        return 0;
    }
    std::string textAt(DWORD rva) const
    {
        const std::size_t offset = offsetOf(rva);
        return offset == 0 ? std::string() : std::string(bytes.data() + offset, strnlen(bytes.data() + offset, bytes.size() - offset));
    }
};

}  // namespace

bool readPeLinks(const std::string& path, PeLinks& links)
{
    std::ifstream file(path, std::ios::binary);
    Image image;
    image.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // A file that could not be opened leaves no bytes and ends here. Every failure returns before
    // links is touched.
    if (image.bytes.size() < sizeof(IMAGE_DOS_HEADER)) {
        return false;
    }
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image.bytes.data());
    if (dos->e_magic != IMAGE_DOS_SIGNATURE || static_cast<std::size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64) > image.bytes.size()) {
        return false;
    }
    image.headers = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image.bytes.data() + dos->e_lfanew);
    // 32-bit images have a shorter optional header, which would put the directories elsewhere.
    if (image.headers->Signature != IMAGE_NT_SIGNATURE ||
        image.headers->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
        return false;
    }
    links.symbolCount = image.headers->FileHeader.NumberOfSymbols;
    const auto& directories = image.headers->OptionalHeader.DataDirectory;
    const DWORD importRva = directories[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    if (importRva != 0) {
        for (std::size_t offset = image.offsetOf(importRva); offset != 0; offset += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
            const auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image.bytes.data() + offset);
            // A descriptor without a name ends the table, which carries no count.
            if (descriptor->Name == 0) {
                break;
            }
            links.importedDlls.push_back(image.textAt(descriptor->Name));
        }
    }
    const DWORD exportRva = directories[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress;
    if (exportRva != 0) {
        const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(image.bytes.data() + image.offsetOf(exportRva));
        // An array of addresses, each needing its own conversion; functions exported by ordinal
        // alone have no entry.
        const auto* names = reinterpret_cast<const DWORD*>(image.bytes.data() + image.offsetOf(exports->AddressOfNames));
        for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
            links.exportedNames.push_back(image.textAt(names[i]));
        }
    }
    return true;
}

}  // namespace testing_support
