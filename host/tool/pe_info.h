// Reads what a Windows DLL asks of the Windows loader and what it offers, from its own bytes: the
// headers, the export directory and the import directory, as the loader finds them through the
// section table. Nothing is loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostsim {

struct PeInfo {
    std::uint16_t machine = 0;         // IMAGE_FILE_HEADER.Machine: 0x8664 for x86-64
    bool pe32Plus = false;             // the 64-bit optional header
    bool dll = false;                  // IMAGE_FILE_DLL
    std::uint32_t timeDateStamp = 0;   // 0 in a reproducible build
    std::vector<std::string> exported; // exported names, sorted
    std::vector<std::string> imported; // the DLLs of the import directory, in file order
    std::vector<std::string> delayImported;  // and of the delay-load directory
};

// False with `error` set when the bytes are not a PE image or its directories point outside the file
// or contradict themselves; `name` only labels the errors.
bool readPeInfo(const std::vector<char>& bytes, const std::string& name, PeInfo& info, std::string& error);

// The same for a file.
bool readPeInfo(const std::string& path, PeInfo& info, std::string& error);

}  // namespace hostsim
