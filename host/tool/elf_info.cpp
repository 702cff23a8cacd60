#include "host/tool/elf_info.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace hostsim {

namespace {

template <typename T>
bool readAt(const std::vector<char>& bytes, std::size_t offset, T& out)
{
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        return false;
    }
    std::memcpy(&out, bytes.data() + offset, sizeof(T));
    return true;
}

std::string stringAt(const std::vector<char>& bytes, std::size_t tableOffset, std::size_t tableSize,
                     std::size_t index)
{
    if (index >= tableSize || tableOffset + index >= bytes.size()) {
        return {};
    }
    const char* start = bytes.data() + tableOffset + index;
    const std::size_t limit = std::min(tableSize - index, bytes.size() - tableOffset - index);
    return std::string(start, strnlen(start, limit));
}

}  // namespace

bool readElfDynamicInfo(const std::string& path, ElfDynamicInfo& info, std::string& error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot open " + path;
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    Elf64_Ehdr header{};
    if (!readAt(bytes, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        error = path + " is not an ELF file";
        return false;
    }
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_machine != EM_X86_64 || header.e_type != ET_DYN) {
        error = path + " is not a 64-bit x86-64 shared library";
        return false;
    }

    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        if (!readAt(bytes, header.e_shoff + i * sizeof(Elf64_Shdr), sections[i])) {
            error = path + " has a damaged section table";
            return false;
        }
    }

    info = {};
    for (const Elf64_Shdr& section : sections) {
        if (section.sh_link >= sections.size()) {
            continue;
        }
        const Elf64_Shdr& strings = sections[section.sh_link];
        if (section.sh_type == SHT_DYNAMIC) {
            for (std::size_t offset = 0; offset + sizeof(Elf64_Dyn) <= section.sh_size; offset += sizeof(Elf64_Dyn)) {
                Elf64_Dyn entry{};
                if (!readAt(bytes, section.sh_offset + offset, entry) || entry.d_tag == DT_NULL) {
                    break;
                }
                if (entry.d_tag == DT_NEEDED) {
                    info.needed.push_back(stringAt(bytes, strings.sh_offset, strings.sh_size, entry.d_un.d_val));
                }
            }
        } else if (section.sh_type == SHT_DYNSYM) {
            for (std::size_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size; offset += sizeof(Elf64_Sym)) {
                Elf64_Sym symbol{};
                if (!readAt(bytes, section.sh_offset + offset, symbol)) {
                    break;
                }
                const unsigned char binding = ELF64_ST_BIND(symbol.st_info);
                const bool visible = ELF64_ST_VISIBILITY(symbol.st_other) == STV_DEFAULT ||
                                     ELF64_ST_VISIBILITY(symbol.st_other) == STV_PROTECTED;
                if (symbol.st_shndx != SHN_UNDEF && visible &&
                    (binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE)) {
                    info.exported.push_back(stringAt(bytes, strings.sh_offset, strings.sh_size, symbol.st_name));
                }
            }
        }
    }
    std::sort(info.exported.begin(), info.exported.end());
    return true;
}

}  // namespace hostsim
