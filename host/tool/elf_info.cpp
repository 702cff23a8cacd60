/*
 * Collects from a shared library's bytes the libraries it needs, the symbols it imports and
 * exports, and its executable file ranges, without loading it. readElfDynamicInfo first settles
 * that the bytes are an x86-64 ELF shared object, then hands them to Reader::read, which goes from
 * program headers to dynamic tags, PLT relocations, string table, symbol count, version needs and
 * finally the symbols. The order matters: the tags hold addresses, which become file offsets
 * through the AddressMap that the program headers fill. A step that fails records its reason in
 * `damage` and ends the reading, so a caller may find lists that were filled before the failure.
 */
#include "host/tool/elf_info.h"

#include <elf.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "host/tool/file_bytes.h"

namespace hostsim {

namespace {

// Every number below comes from the file and may be anything: each offset is checked against the
// file's size before it is used, and no sum is formed that could wrap.
class Bytes {
public:
    // Keeps a reference, so the vector must outlive this object and keep its size while it is in
    // use.
    explicit Bytes(const std::vector<char>& bytes) : bytes_(bytes) {}

    // Compares by subtraction, since `offset + size` could wrap round and look small. In a file of
    // 100 bytes, offset 90 with size 20 fails because 20 > 10, and an offset above 100 fails
    // before the subtraction is reached. Offset 100 with size 0 passes.
    bool contains(std::uint64_t offset, std::uint64_t size) const
    {
        return offset <= bytes_.size() && size <= bytes_.size() - offset;
    }

    // Leaves `out` untouched on failure, so a caller that ignores the result keeps the value it
    // initialised.
    template <typename T>
    bool read(std::uint64_t offset, T& out) const
    {
        if (!contains(offset, sizeof(T))) {
            return false;
        }
        // Copied rather than read through a cast pointer, because an offset taken from the file
        // need not be aligned for T.
        std::memcpy(&out, bytes_.data() + offset, sizeof(T));
        return true;
    }

    // The upper bound for counts and walks whose own figures come from the file.
    std::uint64_t size() const { return bytes_.size(); }

private:
    const std::vector<char>& bytes_;
};

// Maps an address the way the loader lays the file out: through the PT_LOAD segment that holds it.
class AddressMap {
public:
    // The caller has checked that the segment's file bytes lie inside the file; offsetOf relies on
    // that for its sum.
    void add(const Elf64_Phdr& load) { loads_.push_back(load); }

    // False when no segment's file bytes hold `address`.
    bool offsetOf(std::uint64_t address, std::uint64_t& offset) const
    {
        for (const Elf64_Phdr& load : loads_) {
            // The first comparison keeps the subtraction from wrapping. The limit is p_filesz, not
            // p_memsz, because memory beyond the file bytes is zero-filled at load and has no
            // offset to return.
            if (address >= load.p_vaddr && address - load.p_vaddr < load.p_filesz) {
                // With p_vaddr 0x2000, p_offset 0x1000 and p_filesz 0x500, address 0x2010 gives
                // offset 0x1010, while 0x2500 is already outside.
                offset = load.p_offset + (address - load.p_vaddr);
                return true;
            }
        }
        return false;
    }

    // Bytes from `offset` to the end of the segment that holds it, so that tables stay inside it.
    std::uint64_t roomAt(std::uint64_t address) const
    {
        // Picks the segment by the same test and in the same order as offsetOf, so both answers
        // for one address speak of the same segment. In the example there, address 0x2010 leaves
        // 0x500 - 0x10 = 0x4f0 bytes.
        for (const Elf64_Phdr& load : loads_) {
            if (address >= load.p_vaddr && address - load.p_vaddr < load.p_filesz) {
                return load.p_filesz - (address - load.p_vaddr);
            }
        }
        return 0;
    }

private:
    std::vector<Elf64_Phdr> loads_;
};

// Looks up names in the dynamic string table by byte index. It refers to the raw bytes without
// copying them, so they must outlive it, and strings come out as copies.
class StringTable {
public:
    // The caller has checked that the table lies inside `raw`.
    StringTable(const std::vector<char>& raw, std::uint64_t offset, std::uint64_t size)
        : raw_(raw), offset_(offset), size_(size)
    {
    }

    // False when `index` is outside the table or the string runs past its end.
    bool at(std::uint64_t index, std::string& out) const
    {
        if (index >= size_) {
            return false;
        }
        const char* start = raw_.data() + offset_ + index;
        const std::size_t limit = static_cast<std::size_t>(size_ - index);
        // The search stops at the table's end. In a table of 10 bytes, index 7 leaves a limit of
        // 3: "ab" and its terminator give length 2 and pass, while three bytes without a
        // terminator give length 3, equal to the limit, and are refused.
        const std::size_t length = strnlen(start, limit);
        if (length == limit) {
            return false;
        }
        out.assign(start, length);
        return true;
    }

private:
    const std::vector<char>& raw_;
    std::uint64_t offset_;
    std::uint64_t size_;
};

// The dynamic array's values as they stand in the file: tables are still addresses, and `needed`
// holds string table indexes. The has... flags tell a tag that is absent from one whose value is
// 0. `syment` starts at the usual entry size, so a library without DT_SYMENT passes the later
// layout check.
struct DynamicTags {
    std::vector<std::uint64_t> needed;
    std::uint64_t strtab = 0, strsz = 0, symtab = 0, syment = sizeof(Elf64_Sym);
    std::uint64_t versym = 0, verneed = 0, verneednum = 0, gnuHash = 0, hash = 0;
    std::uint64_t jmprel = 0, pltrelsz = 0;
    bool hasJmprel = false;
    bool hasStrtab = false, hasSymtab = false, hasVersym = false, hasVerneed = false, hasGnuHash = false,
         hasHash = false;
};

// Does one reading of one file into the caller's `info`. Both `raw` and `info` are held by
// reference and must outlive it.
class Reader {
public:
    Reader(const std::vector<char>& raw, ElfDynamicInfo& info) : raw_(raw), bytes_(raw), info_(info) {}

    // Returns false so that a step can record its reason and fail in one statement. A later call
    // replaces an earlier reason, which read() uses to give a more fitting message after locate()
    // has failed.
    bool damaged(const std::string& what)
    {
        info_.damage = what;
        return false;
    }

    // Fills the address map and the code ranges, and hands back the dynamic segment's header. It
    // has to succeed before an address can be looked up.
    bool readProgramHeaders(const Elf64_Ehdr& header, Elf64_Phdr& dynamic)
    {
        // The entry size must match the struct exactly, because the loop below steps by
        // sizeof(Elf64_Phdr). e_phnum has 16 bits, so its product in 64 bits cannot overflow.
        if (header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum == 0 ||
            !bytes_.contains(header.e_phoff, std::uint64_t{header.e_phnum} * sizeof(Elf64_Phdr))) {
            return damaged("its program headers lie outside the file");
        }
        bool haveDynamic = false;
        for (std::uint64_t i = 0; i < header.e_phnum; ++i) {
            Elf64_Phdr segment{};
            // The result needs no check, since the whole table was found to lie inside the file
            // above.
            bytes_.read(header.e_phoff + i * sizeof(Elf64_Phdr), segment);
            if (segment.p_type == PT_LOAD) {
                // Checked before the segment enters the map, so that an offset the map returns
                // lies inside the file. A segment with more file bytes than memory contradicts
                // itself.
                if (!bytes_.contains(segment.p_offset, segment.p_filesz) || segment.p_filesz > segment.p_memsz) {
                    return damaged("a loadable segment lies outside the file");
                }
                map_.add(segment);
                // An executable segment without file bytes has nothing to look at and is left out.
                if ((segment.p_flags & PF_X) != 0 && segment.p_filesz != 0) {
                    info_.code.push_back({segment.p_offset, segment.p_filesz, segment.p_vaddr});
                }
            } else if (segment.p_type == PT_DYNAMIC) {
                // Should there be several dynamic segments, the last one is used.
                dynamic = segment;
                haveDynamic = true;
            }
        }
        if (!haveDynamic) {
            return damaged("it has no dynamic segment, so the dynamic linker cannot load it");
        }
        return true;
    }

    // The loader finds the dynamic array at its address, not at the header's file offset.
    bool readDynamic(const Elf64_Phdr& dynamic, DynamicTags& tags)
    {
        std::uint64_t offset = 0;
        if (!map_.offsetOf(dynamic.p_vaddr, offset)) {
            return damaged("its dynamic segment is not inside a loadable segment");
        }
        // Bounded both by the size the header declares and by what is left of the loadable
        // segment, so the walk does not stray into bytes of a neighbouring one.
        const std::uint64_t room = std::min(dynamic.p_filesz, map_.roomAt(dynamic.p_vaddr));
        bool ended = false;
        // Takes whole entries only: with 40 bytes of room and 16 per entry it reads those at 0 and
        // 16 and leaves the last 8 bytes alone.
        for (std::uint64_t at = 0; at + sizeof(Elf64_Dyn) <= room; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry{};
            if (!bytes_.read(offset + at, entry)) {
                break;
            }
            const std::uint64_t value = entry.d_un.d_val;
            // DT_NEEDED may occur many times and is collected in file order; for the other tags
            // kept here a repeated one overrides the earlier value. Tags not listed are passed
            // over.
            switch (entry.d_tag) {
            case DT_NULL: ended = true; break;
            case DT_NEEDED: tags.needed.push_back(value); break;
            case DT_STRTAB: tags.strtab = value; tags.hasStrtab = true; break;
            case DT_STRSZ: tags.strsz = value; break;
            case DT_SYMTAB: tags.symtab = value; tags.hasSymtab = true; break;
            case DT_SYMENT: tags.syment = value; break;
            case DT_VERSYM: tags.versym = value; tags.hasVersym = true; break;
            case DT_VERNEED: tags.verneed = value; tags.hasVerneed = true; break;
            case DT_VERNEEDNUM: tags.verneednum = value; break;
            case DT_GNU_HASH: tags.gnuHash = value; tags.hasGnuHash = true; break;
            case DT_HASH: tags.hash = value; tags.hasHash = true; break;
            case DT_JMPREL: tags.jmprel = value; tags.hasJmprel = true; break;
            case DT_PLTRELSZ: tags.pltrelsz = value; break;
            default: break;
            }
            if (ended) {
                break;
            }
        }
        // The array has no count, so without DT_NULL there is no telling where it ends, and the
        // tags gathered so far are not relied on.
        if (!ended) {
            return damaged("its dynamic segment has no end marker (DT_NULL) inside the file");
        }
        return true;
    }

    // The start of a table at `address`, with at least `size` bytes of the file behind it.
    bool locate(std::uint64_t address, std::uint64_t size, std::uint64_t& offset, const char* what)
    {
        // offsetOf vouches for the first byte alone; the second check covers the remaining `size`
        // bytes. `what` completes the message, as in "its string table ... lies outside the file".
        if (!map_.offsetOf(address, offset) || !bytes_.contains(offset, size)) {
            return damaged(std::string("its ") + what + " lies outside the file");
        }
        return true;
    }

    // The dynamic symbol table has no size of its own; the hash tables tell how many symbols there are.
    // The loader looks symbols up through DT_GNU_HASH where there is one, so that one is read first.
    bool symbolCount(const DynamicTags& tags, std::uint64_t& count)
    {
        std::uint64_t offset = 0;
        if (!tags.hasGnuHash && tags.hasHash) {
            std::uint32_t head[2] = {};
            if (!locate(tags.hash, sizeof(head), offset, "symbol hash table (DT_HASH)")) {
                return false;
            }
            bytes_.read(offset, head);
            // The second word of DT_HASH is its number of chain entries, which equals the number
            // of symbols.
            count = head[1];
            return true;
        }
        if (!tags.hasGnuHash) {
            count = 0;
            // Without a symbol table the count of 0 is a valid answer: the library then has no
            // dynamic symbols to list.
            return !tags.hasSymtab || damaged("it has a symbol table but no hash table to count it by");
        }
        std::uint32_t head[4] = {};  // buckets, first hashed symbol, bloom words, bloom shift
        if (!locate(tags.gnuHash, sizeof(head), offset, "symbol hash table (DT_GNU_HASH)")) {
            return false;
        }
        bytes_.read(offset, head);
        // The buckets follow the four header words and the bloom filter, whose words are 64 bits
        // wide in a 64-bit file. With offset 0x300 and 2 bloom words they start at 0x300 + 16 + 16
        // = 0x320.
        const std::uint64_t buckets = offset + sizeof(head) + std::uint64_t{head[2]} * sizeof(std::uint64_t);
        if (!bytes_.contains(buckets, std::uint64_t{head[0]} * sizeof(std::uint32_t))) {
            return damaged("its symbol hash table (DT_GNU_HASH) runs past the end of the file");
        }
        std::uint32_t last = 0;
        for (std::uint64_t i = 0; i < head[0]; ++i) {
            std::uint32_t bucket = 0;
            bytes_.read(buckets + i * sizeof(std::uint32_t), bucket);
            // A bucket holds the lowest symbol index of its chain, and chains follow one another
            // in index order, so the highest bucket leads to the chain that ends the table.
            last = std::max(last, bucket);
        }
        // With each bucket empty no symbol is hashed, and the table ends where the hashed ones
        // would begin. Undefined symbols stand before that point, so a library that only imports
        // still has them counted.
        if (last == 0) {
            count = head[1];
            return true;
        }
        // Chain entries are numbered from the first hashed symbol, so a smaller index would make
        // the subtraction below wrap.
        if (last < head[1]) {
            return damaged("its symbol hash table (DT_GNU_HASH) names a symbol before its first hashed one");
        }
        // The chain of the last bucket ends at the last symbol: the entry whose lowest bit is set.
        const std::uint64_t chains = buckets + std::uint64_t{head[0]} * sizeof(std::uint32_t);
        // With first hashed symbol 4 and highest bucket 9, reading starts at chain entry 5. If
        // that entry's lowest bit is clear and the next one's is set, the last symbol is 10 and
        // the count 11. Without a set bit, the failing read at the file's end stops the loop.
        for (std::uint64_t symbol = last;; ++symbol) {
            std::uint32_t hash = 0;
            if (!bytes_.read(chains + (symbol - head[1]) * sizeof(std::uint32_t), hash)) {
                return damaged("its symbol hash table (DT_GNU_HASH) runs past the end of the file");
            }
            if ((hash & 1u) != 0) {
                count = symbol + 1;
                return true;
            }
        }
    }

    // Version index -> (version, file), from the DT_VERNEED chain.
    bool readVersionNeeds(const DynamicTags& tags, const StringTable& strings,
                          std::map<std::uint16_t, std::pair<std::string, std::string>>& versions)
    {
        if (!tags.hasVerneed) {
            return true;
        }
        std::uint64_t offset = 0;
        if (!locate(tags.verneed, sizeof(Elf64_Verneed), offset, "version needs (DT_VERNEED)")) {
            return false;
        }
        // Each record is at least as large as its header, so the file's size bounds the walk.
        const std::uint64_t most = bytes_.size() / sizeof(Elf64_Vernaux);
        // Counts library records and their version entries together. Offsets in the file may lead
        // to overlapping records and the counts may be huge, so this total is what keeps the work
        // in proportion to the file's size.
        std::uint64_t walked = 0;
        for (std::uint64_t n = 0; n < tags.verneednum; ++n) {
            Elf64_Verneed need{};
            if (!bytes_.read(offset, need) || ++walked > most) {
                return damaged("its version needs (DT_VERNEED) run past the end of the file");
            }
            std::string file;
            if (!strings.at(need.vn_file, file)) {
                return damaged("a version need names a library outside the string table");
            }
            std::uint64_t aux = offset + need.vn_aux;
            if (aux < offset) {
                return damaged("its version needs (DT_VERNEED) run past the end of the file");
            }
            // An entry list ends at its count or at a zero vna_next, whichever comes first; the
            // outer list does the same with vn_next.
            for (std::uint64_t k = 0; k < need.vn_cnt; ++k) {
                Elf64_Vernaux entry{};
                if (!bytes_.read(aux, entry) || ++walked > most) {
                    return damaged("its version needs (DT_VERNEED) run past the end of the file");
                }
                std::string version;
                if (!strings.at(entry.vna_name, version)) {
                    return damaged("a version need names a version outside the string table");
                }
                // The top bit of a version index is a flag for hidden versions. It is masked here
                // and at the lookup in read(), so both sides use the same key.
                versions[static_cast<std::uint16_t>(entry.vna_other & 0x7fff)] = {version, file};
                if (entry.vna_next == 0) {
                    break;
                }
                // Relative to the current entry, not to the start of the list. The entry was just
                // read inside the file and the step has 32 bits, so the sum cannot wrap.
                aux += entry.vna_next;
            }
            if (need.vn_next == 0) {
                break;
            }
            offset += need.vn_next;
        }
        return true;
    }

    // A PLT entry whose relocation is R_X86_64_NONE is never filled in: a call through it jumps nowhere.
    bool readPltRelocations(const DynamicTags& tags)
    {
        if (!tags.hasJmprel || tags.pltrelsz == 0) {
            return true;
        }
        std::uint64_t offset = 0;
        if (!locate(tags.jmprel, tags.pltrelsz, offset, "PLT relocations (DT_JMPREL, DT_PLTRELSZ)")) {
            return false;
        }
        std::uint64_t empty = 0;
        // The whole range was located above, so the reads cannot fail. A size of 72 holds three
        // relocations of 24 bytes.
        for (std::uint64_t at = 0; at + sizeof(Elf64_Rela) <= tags.pltrelsz; at += sizeof(Elf64_Rela)) {
            Elf64_Rela relocation{};
            bytes_.read(offset + at, relocation);
            if (ELF64_R_TYPE(relocation.r_info) == R_X86_64_NONE) {
                ++empty;
            }
        }
        // The records are counted to the end before failing, so that the message gives the full
        // number.
        if (empty != 0) {
            return damaged("its PLT relocations (DT_JMPREL) hold " + std::to_string(empty) +
                           " of type R_X86_64_NONE, calls that jump into a slot nothing fills");
        }
        return true;
    }

    // Runs the steps in the order they depend on one another and fills `info_` as it goes. False
    // means that a step has set the damage text.
    bool read()
    {
        Elf64_Ehdr header{};
        // Cannot fail here: readElfDynamicInfo has already read the same header from the same
        // bytes.
        bytes_.read(0, header);
        Elf64_Phdr dynamic{};
        DynamicTags tags;
        if (!readProgramHeaders(header, dynamic) || !readDynamic(dynamic, tags) || !readPltRelocations(tags)) {
            return false;
        }
        std::uint64_t stringsOffset = 0;
        // A library that names nothing can do without a string table. It is accepted with its code
        // ranges and with empty name lists.
        if (!tags.hasStrtab) {
            if (!tags.needed.empty() || tags.hasSymtab) {
                return damaged("it names libraries or symbols but has no string table (DT_STRTAB)");
            }
            return true;
        }
        if (!locate(tags.strtab, tags.strsz, stringsOffset, "string table (DT_STRTAB, DT_STRSZ)")) {
            return false;
        }
        const StringTable strings(raw_, stringsOffset, tags.strsz);
        for (const std::uint64_t index : tags.needed) {
            std::string name;
            if (!strings.at(index, name)) {
                return damaged("a needed library's name (DT_NEEDED) lies outside the string table");
            }
            info_.needed.push_back(name);
        }

        std::uint64_t count = 0;
        if (!symbolCount(tags, count)) {
            return false;
        }
        if (count == 0) {
            return true;
        }
        if (!tags.hasSymtab || tags.syment != sizeof(Elf64_Sym)) {
            return damaged("its symbol table (DT_SYMTAB, DT_SYMENT) is missing or of an unknown layout");
        }
        std::uint64_t symbols = 0;
        // The division bounds the count before it is multiplied. If locate() fails instead, its
        // message is replaced by the one below.
        if (count > bytes_.size() / sizeof(Elf64_Sym) ||
            !locate(tags.symtab, count * sizeof(Elf64_Sym), symbols, "symbol table (DT_SYMTAB)")) {
            return damaged("its symbol table (DT_SYMTAB) runs past the end of the file");
        }
        std::uint64_t versionsOffset = 0;
        if (tags.hasVersym && !locate(tags.versym, count * sizeof(Elf64_Half), versionsOffset,
                                      "symbol versions (DT_VERSYM)")) {
            return false;
        }
        std::map<std::uint16_t, std::pair<std::string, std::string>> versions;
        if (!readVersionNeeds(tags, strings, versions)) {
            return false;
        }

        // Starts at 1 because entry 0 of an ELF symbol table is a reserved null symbol.
        for (std::uint64_t i = 1; i < count; ++i) {
            Elf64_Sym symbol{};
            bytes_.read(symbols + i * sizeof(Elf64_Sym), symbol);
            std::string name;
            if (!strings.at(symbol.st_name, name)) {
                return damaged("a symbol's name lies outside the string table");
            }
            const unsigned char binding = ELF64_ST_BIND(symbol.st_info);
            // Local symbols take no part in linking between objects, and an unnamed one cannot be
            // looked up.
            if (name.empty() || (binding != STB_GLOBAL && binding != STB_WEAK && binding != STB_GNU_UNIQUE)) {
                continue;
            }
            if (symbol.st_shndx == SHN_UNDEF) {
                ElfImport import{name, {}, {}, binding == STB_WEAK};
                Elf64_Half index = 0;
                if (tags.hasVersym && bytes_.read(versionsOffset + i * sizeof(Elf64_Half), index)) {
                    // Symbols without a version carry small reserved indexes that the version
                    // needs do not define, so they are not found and both fields stay empty.
                    const auto found = versions.find(static_cast<std::uint16_t>(index & 0x7fff));
                    if (found != versions.end()) {
                        import.version = found->second.first;
                        import.file = found->second.second;
                    }
                }
                info_.imported.push_back(import);
                continue;
            }
            const unsigned char visibility = ELF64_ST_VISIBILITY(symbol.st_other);
            // Hidden and internal symbols cannot be bound from another object, so they are not
            // offered as exports.
            if (visibility == STV_DEFAULT || visibility == STV_PROTECTED) {
                info_.exported.push_back(name);
            }
        }
        // Sorted by name; a name that occurs in the table twice stays in the list twice.
        std::sort(info_.exported.begin(), info_.exported.end());
        return true;
    }

private:
    const std::vector<char>& raw_;
    Bytes bytes_;
    AddressMap map_;
    ElfDynamicInfo& info_;
};

}  // namespace

// Clears `info` first, so nothing from an earlier reading survives. The two early refusals leave
// `damage` empty, which tells a file of the wrong kind from a damaged one.
bool readElfDynamicInfo(const std::vector<char>& bytes, const std::string& name, ElfDynamicInfo& info,
                        std::string& error)
{
    info = {};
    Elf64_Ehdr header{};
    // A file shorter than the ELF header fails the read, so the magic bytes are not compared and
    // the message is the same.
    if (!Bytes(bytes).read(0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0) {
        error = name + " is not an ELF file";
        return false;
    }
    // Class and byte order are settled before Reader starts, since it copies the 64-bit
    // little-endian structs straight out of the bytes.
    if (header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_machine != EM_X86_64 || header.e_type != ET_DYN) {
        error = name + " is not a 64-bit x86-64 shared library";
        return false;
    }
    if (!Reader(bytes, info).read()) {
        error = name + " is damaged: " + info.damage;
        return false;
    }
    return true;
}

bool readElfDynamicInfo(const std::string& path, ElfDynamicInfo& info, std::string& error)
{
    std::vector<char> bytes;
    if (!readFileBytes(path, bytes)) {
        // The other overload clears `info` itself, but this path does not reach it.
        info = {};
        error = "cannot open " + path;
        return false;
    }
    return readElfDynamicInfo(bytes, path, info, error);
}

}  // namespace hostsim
