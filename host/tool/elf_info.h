// Reads what a shared library asks of the dynamic linker and what it offers, from its own bytes, the
// way the dynamic linker reads them: through the program headers and the dynamic segment. Section
// headers are not used (the loader ignores them, and a library may ship without them).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hostsim {

// An undefined dynamic symbol: what the library takes from another object.
struct ElfImport {
    std::string name;
    std::string version;  // the symbol version it is bound to ("GLIBC_2.17"), empty when none
    std::string file;     // the library that version belongs to, empty when none
    bool weak = false;
};

// File bytes the loader maps executable.
struct ElfCodeRange {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t address = 0;  // where the range starts once loaded at address 0
};

struct ElfDynamicInfo {
    std::vector<std::string> needed;    // DT_NEEDED entries, in file order
    std::vector<std::string> exported;  // defined global or weak dynamic symbols, sorted
    std::vector<ElfImport> imported;    // undefined dynamic symbols, in symbol table order
    std::vector<ElfCodeRange> code;     // executable PT_LOAD segments, within the file
    // Set (and the read fails) when the file is an x86-64 ELF shared library whose program headers or
    // dynamic segment point outside the file or contradict themselves.
    std::string damage;
};

// False with `error` set when the file is not a readable 64-bit x86-64 ELF shared object, or is damaged.
bool readElfDynamicInfo(const std::string& path, ElfDynamicInfo& info, std::string& error);

// The same, from bytes already in memory; `name` only labels the errors.
bool readElfDynamicInfo(const std::vector<char>& bytes, const std::string& name, ElfDynamicInfo& info,
                        std::string& error);

}  // namespace hostsim
