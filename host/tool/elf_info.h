// Reads what a shared library asks of the dynamic linker and what it offers, from its own bytes.
#pragma once

#include <string>
#include <vector>

namespace hostsim {

struct ElfDynamicInfo {
    std::vector<std::string> needed;    // DT_NEEDED entries, in file order
    std::vector<std::string> exported;  // defined global or weak dynamic symbols, sorted
};

// False with `error` set when the file is not a readable 64-bit x86-64 ELF shared object.
bool readElfDynamicInfo(const std::string& path, ElfDynamicInfo& info, std::string& error);

}  // namespace hostsim
