// calmvoice-host as a user runs it: check on sound and broken libraries, render compared with the
// leveller itself, every kind of bad input, and the installer package.
#include <gtest/gtest.h>

#include <elf.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/simulator/plugin_library.h"
#include "host/simulator/host_simulator.h"
#include "host/tool/session.h"
#include "leveller/agc.h"
#include "tests/host/sound_files.h"
#include "tests/host/tool_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/utf16_text.h"

namespace {

using testing_support::fileExists;
using testing_support::listFolder;
using testing_support::readFile;
using testing_support::runTool;
using testing_support::TempDir;
using testing_support::ToolRun;
using testing_support::utf16;
using testing_support::writeFile;
using testing_support::levelled;
using testing_support::readSound;
using testing_support::Sound;
using testing_support::speaker;
using testing_support::writeSound;

// Folder and variant are joined with nothing between them, so CALMVOICE_FAKE_PLUGIN_DIR has to
// bring its own separator at the end; the variant "sound" then becomes <folder>sound.so.
std::string fakePlugin(const std::string& variant)
{
    return std::string(CALMVOICE_FAKE_PLUGIN_DIR) + variant + ".so";
}

// ---- check -----------------------------------------------------------------------------------

TEST(Check, PassesTheBuiltPlugin)
{
#ifdef CALMVOICE_SANITIZED
    // GTEST_SKIP returns from the test body at once, so in a sanitizer build none of the
    // expectations below are evaluated.
    GTEST_SKIP() << "sanitizer builds link the shared C++ runtime, which check rightly refuses";
#endif
    // Nothing on PATH (no binutils): the check reads the instructions itself.
    const ToolRun run = runTool({"check", CALMVOICE_PLUGIN_PATH}, {{{"PATH", "/nonexistent"}}, {}, 0, 0, ""});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // This and the following searches match the report's text with its column padding, so a change
    // of wording or spacing in the tool's report has to be made here as well.
    EXPECT_NE(run.out.find("26 of 26 exported, and 3 of 3 optional"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("API version      26"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("forms of operator new and delete, bound to the client's"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\"Calmvoice\""), std::string::npos) << run.out;
    for (const char* label : {"Enable/Disable AGC", "Calmvoice Global Target", "Toggle Calmvoice Ignore",
                              "Calmvoice Config"}) {
        EXPECT_NE(run.out.find(label), std::string::npos) << label;
    }
    EXPECT_NE(run.out.find("init             returned 0 in"), std::string::npos) << run.out;
    // The newline is part of the text on purpose: it makes the count exactly 2, where "hotkeys
    // 2" alone would also match 20 or a 2 with something after it.
    EXPECT_NE(run.out.find("hotkeys          2\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("configure        offered, opened on the client's GUI thread\n"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("calmvoice_toggle_agc       Toggle Calmvoice AGC\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("calmvoice_global_settings  Open Calmvoice Global Target\n"), std::string::npos) << run.out;
    // The text stops at the plus sign: the gain has to be shown, and as a rise, but its figure is
    // left open so that the test doesn't depend on how far the leveller has got.
    EXPECT_NE(run.out.find("info (speaker)   Levelling to -10 dB (global level), boost on (global)\n"
                           "                     Gain now +"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("info (server)    AGC on, target -10 dB, boost on\n"), std::string::npos) << run.out;
    // What the system beside the client must give it: an old glibc, an unversioned Qt, any CPU.
    EXPECT_NE(run.out.find("no common distribution refuses it"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("from the client's Qt, none bound to a Qt version"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("QWidget"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("instructions     x86-64 baseline (SSE2)\n"), std::string::npos) << run.out;
    // Exit code 0 and the good lines above could still stand beside a bad verdict, so the whole
    // report is searched for the word too.
    EXPECT_EQ(run.out.find("FAIL"), std::string::npos) << run.out;
}

// One row of the verdict table. The last field has a default, so a row gives it only when it is
// true, as exports_more does; a new field without a default would have to go before it.
struct CheckCase {
    const char* library;  // a fake variant, or a path when it starts with "/"
    int exitCode;
    const char* expected;  // in stdout or stderr
    int failLines;         // a broken library shows the one thing it has wrong, and nothing else
    bool namesExports = false;  // the verdict lists exports, which a sanitizer's runtime adds to
};

// Holds no state; it only gives TEST_P its parameter type. The temporary folder is made in the
// test body, so the rows share nothing.
class CheckVerdict : public ::testing::TestWithParam<CheckCase> {};

// Runs check on one library and tests three things together: the exit code, the expected text, and
// the number of "FAIL:" lines. The count is what shows that a library broken in one way isn't
// blamed for something else as well.
TEST_P(CheckVerdict, NamesTheOneThingWrong)
{
    const CheckCase& c = GetParam();
#ifdef CALMVOICE_SANITIZED
    // Rows that expect success, or an exact list of exports, can't hold when the sanitizer's
    // runtime adds its own findings. The other rows still run, because they expect exit code 1 in
    // either build.
    if (c.exitCode == 0 || c.namesExports) {
        GTEST_SKIP() << "sanitizer builds link the shared C++ runtime, which check rightly refuses";
    }
#endif
    TempDir dir;
    // A leading slash means the path is taken as it stands, as with /nonexistent/plugin.so.
    // "/notes.so" is only a marker: it is swapped below for a text file made in the temporary
    // folder, since a fixed table can't know that folder's name.
    std::string path = c.library[0] == '/' ? c.library : fakePlugin(c.library);
    if (path == "/notes.so") {
        path = dir.file("notes.so");
        writeFile(path, "not a library\n");
    }
    // Nothing on PATH (no binutils): the check reads the instructions itself.
    const ToolRun run = runTool({"check", path}, {{{"PATH", "/nonexistent"}}, {}, 0, 0, ""});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_EQ(run.leftovers, std::vector<std::string>{}) << "check left a temporary folder behind";
    // Verdicts and error messages reach the user on different streams, and the table doesn't say
    // which one a row uses, so both are joined before the search.
    EXPECT_NE((run.out + run.err).find(c.expected), std::string::npos) << run.out << run.err;
    int failures = 0;
    // Each search resumes one character after the last hit, so every "FAIL:" is counted once and
    // the loop ends when find returns npos.
    for (std::size_t at = run.out.find("FAIL:"); at != std::string::npos; at = run.out.find("FAIL:", at + 1)) {
        ++failures;
    }
#ifdef CALMVOICE_SANITIZED
    // The shared C++ runtime and the sanitizer's own exports add their verdicts to every library.
    EXPECT_GE(failures, c.failLines) << run.out;
#else
    EXPECT_EQ(failures, c.failLines) << run.out;
#endif
}

// No name generator is given, so googletest numbers the rows from 0: "sound" runs as
// Libraries/CheckVerdict.NamesTheOneThingWrong/0, and a row inserted in the middle renumbers those
// after it. The last two rows expect exit code 1 but no "FAIL:" line, because the file is refused
// before there is a report.
INSTANTIATE_TEST_SUITE_P(
    Libraries, CheckVerdict,
    ::testing::Values(
        CheckCase{"sound", 0, "OK: the client would load this plug-in", 0},
        CheckCase{"api_version_25", 1, "FAIL: plug-in API version 25, but the client speaks version 26", 1},
        CheckCase{"lacks_menu_hook", 1, "FAIL: not a TeamSpeak 3 plug-in: it lacks ts3plugin_onMenuItemEvent\n", 1},
        CheckCase{"links_qt", 1, "FAIL: needs libQt5Core.so.5", 1},
        CheckCase{"init_fails", 1, "FAIL: ts3plugin_init returned 1; the client would unload it", 1},
        CheckCase{"init_calls_unknown_host_function", 1, "FAIL: the plug-in crashed in ts3plugin_init", 1},
        CheckCase{"needs_new_glibc", 1, "FAIL: needs glibc 2.36 for arc4random@GLIBC_2.36, above the floor of 2.17", 1},
        CheckCase{"needs_new_libgcc", 1, "FAIL: needs __divtf3@GCC_4.3.0, above GCC_4.2.0 of libgcc_s.so.1", 1},
        CheckCase{"uses_fma", 1, "(FMA) at 0x", 1},
        CheckCase{"exports_more", 1, "also exported: fake_helper\n", 1, true},
        CheckCase{"info_not_malloc", 1, "FAIL: ts3plugin_infoData handed over a block that is not from malloc", 1},
        CheckCase{"hotkeys_unterminated", 1, "FAIL: the hotkey array has no NULL at its end", 1},
        CheckCase{"/nonexistent/plugin.so", 1, "calmvoice-host: /nonexistent/plugin.so: No such file or directory", 0},
        CheckCase{"/notes.so", 1, "notes.so: not an ELF file, a Windows DLL or a .ts3_plugin package", 0}));

// The check reads a library as the dynamic linker does: program headers and the dynamic segment, never
// the section headers, and every number in them may be wrong.
class ElfBytes {
public:
    // Loads the whole file into memory, so damage is done to the copy and the built library stays
    // as it is. header_ is read once, here: a later put at offset 0 changes the bytes but not
    // header_, and the lookups below keep following the original program header table.
    explicit ElfBytes(const std::string& path)
    {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        header_ = get<Elf64_Ehdr>(0);
    }

    // Returns a copy made with memcpy, because an offset in the file need not be aligned for T.
    // Changing the copy has no effect until put writes it back, which is why the damage functions
    // read, change and put.
    template <typename T>
    T get(std::size_t offset) const
    {
        T value{};
        EXPECT_LE(offset + sizeof(T), bytes_.size());
        std::memcpy(&value, bytes_.data() + offset, sizeof(T));
        return value;
    }
    // Overwrites bytes in place and never makes the file longer. When the value wouldn't fit
    // completely, ASSERT_LE fails the test and returns before the memcpy, so nothing is written.
    template <typename T>
    void put(std::size_t offset, const T& value)
    {
        ASSERT_LE(offset + sizeof(T), bytes_.size());
        std::memcpy(bytes_.data() + offset, &value, sizeof(T));
    }

    // File offset of the program header of `type`.
    std::size_t segmentHeader(std::uint32_t type) const
    {
        // The headers stand one after another from e_phoff, 56 bytes each: with e_phoff 64, header
        // 2 is at 64 + 2 * 56 = 176. The first match wins, so PT_LOAD, which usually occurs
        // several times, gives the first loadable segment in the table.
        for (std::size_t i = 0; i < header_.e_phnum; ++i) {
            const std::size_t at = header_.e_phoff + i * sizeof(Elf64_Phdr);
            if (get<Elf64_Phdr>(at).p_type == type) {
                return at;
            }
        }
        // The failure is recorded without stopping, since a function with a return value can't use
        // ASSERT or FAIL. The 0 after it only completes the function; the test has failed by then.
        ADD_FAILURE() << "no segment of type " << type;
        return 0;
    }
    // Turns an address, as the dynamic segment gives it, into a place in the file, through the
    // loadable segment that holds it. With p_vaddr 0x2000 and p_offset 0x1000, address 0x2010 is
    // at offset 0x1010. The range ends at p_filesz and not at p_memsz, because the zero-filled
    // rest of a segment has no bytes in the file.
    std::size_t offsetOf(std::uint64_t address) const
    {
        for (std::size_t i = 0; i < header_.e_phnum; ++i) {
            const auto load = get<Elf64_Phdr>(header_.e_phoff + i * sizeof(Elf64_Phdr));
            if (load.p_type == PT_LOAD && address >= load.p_vaddr && address < load.p_vaddr + load.p_filesz) {
                return load.p_offset + (address - load.p_vaddr);
            }
        }
        ADD_FAILURE() << "address " << address << " is in no loadable segment";
        return 0;
    }
    // File offset of the first dynamic entry with `tag`.
    std::size_t dynamicEntry(std::int64_t tag) const
    {
        // The dynamic segment is reached by its address and not by its p_offset, so the lookup
        // goes through the loadable segments as a loader's would.
        const auto dynamic = get<Elf64_Phdr>(segmentHeader(PT_DYNAMIC));
        // The table carries no count; the entry tagged DT_NULL ends it. The wanted tag is compared
        // first, so asking for DT_NULL finds that last entry instead of reporting a failure.
        for (std::size_t at = offsetOf(dynamic.p_vaddr);; at += sizeof(Elf64_Dyn)) {
            const auto entry = get<Elf64_Dyn>(at);
            if (entry.d_tag == tag) {
                return at;
            }
            if (entry.d_tag == DT_NULL) {
                ADD_FAILURE() << "no dynamic entry " << tag;
                return 0;
            }
        }
    }
    // Changes the value of the first entry with this tag and leaves the tag alone, so the entry
    // can be found again afterwards. d_val and d_ptr share one union, so the same call sets sizes
    // and counts (DT_STRSZ, DT_VERNEEDNUM) as well as addresses (DT_STRTAB, DT_SYMTAB).
    void setDynamic(std::int64_t tag, std::uint64_t value)
    {
        Elf64_Dyn entry = get<Elf64_Dyn>(dynamicEntry(tag));
        entry.d_un.d_val = value;
        put(dynamicEntry(tag), entry);
    }
    // This is the header as it was loaded, without later changes made through put. Callers copy
    // it, alter the copy and put that at offset 0.
    const Elf64_Ehdr& header() const { return header_; }
    std::size_t size() const { return bytes_.size(); }
    void write(const std::string& path) const { writeFile(path, std::string(bytes_.begin(), bytes_.end())); }

private:
    std::vector<char> bytes_;
    Elf64_Ehdr header_{};
};

TEST(CheckReadsTheDynamicSegment, ReportsQtInALibraryWithoutSectionHeaders)
{
    ElfBytes elf(fakePlugin("links_qt"));
    const Elf64_Ehdr header = elf.header();
    // The table itself is wiped as well as unlinked from the header below, so nothing about the
    // sections can be learnt from the bytes that remain. The loop covers e_shnum entries of
    // sizeof(Elf64_Shdr) bytes each.
    for (std::size_t i = 0; i < std::size_t{header.e_shnum} * sizeof(Elf64_Shdr); ++i) {
        elf.put<char>(header.e_shoff + i, 0);
    }
    // An offset, a count and a name index of 0 together are how an ELF header says that there is
    // no section table. Zeroing only the offset would leave a header that contradicts itself.
    Elf64_Ehdr stripped = header;
    stripped.e_shoff = 0;
    stripped.e_shnum = 0;
    stripped.e_shstrndx = 0;
    elf.put(0, stripped);
    TempDir dir;
    elf.write(dir.file("no_sections.so"));

    const ToolRun run = runTool({"check", dir.file("no_sections.so")});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find("loads            yes"), std::string::npos) << "the loader needs no section headers\n"
                                                                        << run.out;
    EXPECT_NE(run.out.find("FAIL: needs libQt5Core.so.5"), std::string::npos) << run.out;
    // A symbol with its version can come only from the dynamic symbol and version tables here, so
    // this shows that those were read without help from the sections.
    EXPECT_NE(run.out.find("qVersion@Qt_5"), std::string::npos) << run.out;
}

// One way of breaking a library. apply is a plain function pointer, so the lambdas in the table
// can't capture anything and work only on the ElfBytes they are given; expected is the part of the
// message after "the library is damaged: ".
struct Damage {
    const char* name;
    void (*apply)(ElfBytes&);
    const char* expected;
};

class CheckOnDamagedLibrary : public ::testing::TestWithParam<Damage> {};

// Begins with the "sound" variant, which passes check, so the one change made by apply is the only
// reason left to fail. The damaged copy goes into a temporary folder and is checked from there.
TEST_P(CheckOnDamagedLibrary, FailsClearlyWithoutReadingOutsideTheFile)
{
    ElfBytes elf(fakePlugin("sound"));
    GetParam().apply(elf);
    TempDir dir;
    elf.write(dir.file("damaged.so"));

    const ToolRun run = runTool({"check", dir.file("damaged.so")});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.out.find(std::string("FAIL: the library is damaged: ") + GetParam().expected), std::string::npos)
        << run.out << run.err;
    // "crashed" is the report's word for a plug-in that dies while it runs, as in the row
    // init_calls_unknown_host_function. Damage has to be recognised from the file itself and not
    // from such a crash.
    EXPECT_EQ(run.out.find("crashed"), std::string::npos) << run.out;
}

// Far beyond any offset or address in the test library, yet below 2^63: it stays positive as a
// signed 64-bit number, and adding a small size to it doesn't wrap around. The wrapping case is
// tested apart, by StringTableSizeWraps with all bits set.
constexpr std::uint64_t kFarAway = 0x7ffffffffff00000ull;

INSTANTIATE_TEST_SUITE_P(
    Offsets, CheckOnDamagedLibrary,
    ::testing::Values(
        Damage{"ProgramHeadersPastTheEnd",
               [](ElfBytes& elf) {
                   // The table begins 8 bytes before the end, so its start is still inside the
                   // file while a single 56-byte header no longer fits. A test of the start alone
                   // would let this through.
                   Elf64_Ehdr header = elf.header();
                   header.e_phoff = elf.size() - 8;
                   elf.put(0, header);
               },
               "its program headers lie outside the file"},
        Damage{"LoadSegmentPastTheEnd",
               [](ElfBytes& elf) {
                   // Only the file offset is moved; address and sizes stay believable, so the
                   // damage can be found only by comparing the segment with the size of the file.
                   const std::size_t at = elf.segmentHeader(PT_LOAD);
                   Elf64_Phdr load = elf.get<Elf64_Phdr>(at);
                   load.p_offset = kFarAway;
                   elf.put(at, load);
               },
               "a loadable segment lies outside the file"},
        Damage{"DynamicSegmentAtNoLoadedAddress",
               [](ElfBytes& elf) {
                   // The header still says that there is a dynamic segment, but its address now
                   // falls in none of the loadable ones, so it can't be turned into a place in the
                   // file.
                   const std::size_t at = elf.segmentHeader(PT_DYNAMIC);
                   Elf64_Phdr dynamic = elf.get<Elf64_Phdr>(at);
                   dynamic.p_vaddr = kFarAway;
                   elf.put(at, dynamic);
               },
               "its dynamic segment is not inside a loadable segment"},
        Damage{"StringTableFarAway", [](ElfBytes& elf) { elf.setDynamic(DT_STRTAB, kFarAway); },
               "its string table (DT_STRTAB, DT_STRSZ) lies outside the file"},
        Damage{"StringTableSizeWraps", [](ElfBytes& elf) { elf.setDynamic(DT_STRSZ, ~std::uint64_t{0}); },
               "its string table (DT_STRTAB, DT_STRSZ) lies outside the file"},
        Damage{"NeededNameBeyondTheStringTable", [](ElfBytes& elf) { elf.setDynamic(DT_NEEDED, 0xfffffff0u); },
               "a needed library's name (DT_NEEDED) lies outside the string table"},
        Damage{"SymbolTableFarAway", [](ElfBytes& elf) { elf.setDynamic(DT_SYMTAB, kFarAway); },
               "its symbol table (DT_SYMTAB) runs past the end of the file"},
        Damage{"HashTableCountsTooManyBuckets",
               [](ElfBytes& elf) {
                   // The first 32-bit word of a DT_GNU_HASH table is its number of buckets. With
                   // 0x7fffffff buckets of 4 bytes the table would need almost 8 GiB, so a reader
                   // has to compare the count with the file before it walks the buckets.
                   const std::size_t hash = elf.offsetOf(elf.get<Elf64_Dyn>(elf.dynamicEntry(DT_GNU_HASH)).d_un.d_ptr);
                   elf.put<std::uint32_t>(hash, 0x7fffffffu);
               },
               "its symbol hash table (DT_GNU_HASH) runs past the end of the file"},
        Damage{"VersionNeedsRunAway",
               [](ElfBytes& elf) {
                   // Two changes are needed together: the count lets a reader go on past the real
                   // entries, and vn_next makes the first step almost 4 GiB long. The table is
                   // still found, because DT_VERNEED itself isn't touched.
                   elf.setDynamic(DT_VERNEEDNUM, 0xffffffffu);
                   const std::size_t need = elf.offsetOf(elf.get<Elf64_Dyn>(elf.dynamicEntry(DT_VERNEED)).d_un.d_ptr);
                   Elf64_Verneed first = elf.get<Elf64_Verneed>(need);
                   first.vn_next = 0xfffffff0u;
                   elf.put(need, first);
               },
               "its version needs (DT_VERNEED) run past the end of the file"},
        // What GNU ld leaves when a sanitizer's runtime takes over a versioned reference: a slot no one fills.
        Damage{"PltRelocationOfTypeNone",
               [](ElfBytes& elf) {
                   // A zeroed Elf64_Rela has r_info 0 and so type 0, which is R_X86_64_NONE on
                   // x86-64. Only the first PLT relocation is replaced, hence the "1" in the
                   // expected message.
                   const std::size_t plt = elf.offsetOf(elf.get<Elf64_Dyn>(elf.dynamicEntry(DT_JMPREL)).d_un.d_ptr);
                   elf.put(plt, Elf64_Rela{});
               },
               "its PLT relocations (DT_JMPREL) hold 1 of type R_X86_64_NONE"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

// ---- check of a Windows DLL and of a package ------------------------------------------------

// DLLs built here by mingw-w64 (installed for the Windows build, which runs before the suite): a
// plug-in exporting every entry point, and the same importing a DLL of its own beside it.
class WindowsLibraries : public ::testing::Test {
protected:
    // An absolute path, so that access() in SetUp can test for the compiler without a search
    // through PATH.
    static constexpr const char* kCompiler = "/usr/bin/x86_64-w64-mingw32-gcc-posix";

    // Builds the three DLLs afresh for each test that uses the fixture. When the compiler is
    // missing, the skip applies to the whole test: googletest doesn't run a test's body after
    // SetUp has skipped it.
    void SetUp() override
    {
        if (access(kCompiler, X_OK) != 0) {
            GTEST_SKIP() << "no mingw-w64 (scripts/build-windows.sh installs it)";
        }
        // One C source serves both plug-in DLLs: with -DEXTRA every exported function calls
        // helper_value, which makes the linker record an import of helper.dll; without it they
        // just return 0.
        std::string source = "#ifdef EXTRA\n__declspec(dllimport) int helper_value(void);\n#endif\n";
        // The names come from the host simulator's own list, so a newly added entry point appears
        // in these DLLs without a change here. Each function takes no arguments and returns int,
        // so the DLLs stand for names and imports only and aren't meant to be called as plug-ins.
        for (const std::string& name : hostsim::entryPointNames()) {
            source += "__declspec(dllexport) int " + name + "(void) {\n#ifdef EXTRA\n  return helper_value();\n"
                      "#else\n  return 0;\n#endif\n}\n";
        }
        writeFile(dir_.file("plugin.c"), source);
        writeFile(dir_.file("helper.c"), "__declspec(dllexport) int helper_value(void) { return 1; }\n");
        // helper.dll has to be built first, because the last command links against it directly.
        compile("-o helper.dll helper.c");
        compile("-o sound_win64.dll plugin.c");
        compile("-DEXTRA -o extra_import_win64.dll plugin.c helper.dll");
    }

    // Changes into the fixture's folder, so the arguments can use bare file names. The folder is
    // quoted for the shell; the arguments are not, since they hold several words.
    void compile(const std::string& arguments)
    {
        const std::string command = "cd '" + dir_.path() + "' && " + kCompiler + " -shared -O2 " + arguments;
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // A zip of `files` (each copied under its name in the package) and a package.ini naming `platforms`.
    std::string package(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files,
                        const std::string& platforms)
    {
        // Each package gets a staging folder of its own name, laid out as the archive will be. The
        // archive is then made from inside it, so the paths stored are package.ini and
        // plugins/..., without the temporary folder in front.
        const std::string stage = dir_.file(name + ".stage");
        // The stage comes before its plugins folder, because mkdir makes a single level and fails
        // when the parent is absent.
        mkdir(stage.c_str(), 0755);
        mkdir((stage + "/plugins").c_str(), 0755);
        std::string names;
        // names collects what goes into the archive. With empty platforms no package.ini is
        // written or listed, which is how the no_ini case gets a package that lacks one.
        if (!platforms.empty()) {
            writeFile(stage + "/package.ini", "Name = Calmvoice\nType = Plugin\nAuthor = The Calmvoice developers\n"
                                              "Version = 2.0\nPlatforms = " + platforms +
                                              "\nDescription = \"Levels voices.\"\n");
            names += " package.ini";
        }
        for (const auto& [from, as] : files) {
            // The name inside the package is independent of the source file, so a test can put
            // either Windows DLL under the same name. It has to lie directly in the stage or in
            // plugins, the only folders made here.
            writeFile(stage + "/" + as, readFile(from));
            names += " " + as;
        }
        const std::string archive = dir_.file(name + ".ts3_plugin");
        // CMAKE's macro is joined to its neighbours as a string literal, so it must be defined
        // with quotes. cmake's own tar writes the zip, which spares the test a zip program, and
        // --format=zip is given because the ending .ts3_plugin says nothing about the format.
        const std::string command = "cd '" + stage + "' && '" CALMVOICE_CMAKE "' -E tar cf '" + archive +
                                    "' --format=zip" + names;
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        return archive;
    }

    TempDir dir_;
};

// The same plug-in source gives both outcomes, so the import of helper.dll is what separates
// success from failure in the first two checks.
TEST_F(WindowsLibraries, CheckNamesWhatTheWindowsLoaderWouldRefuse)
{
    const ToolRun sound = runTool({"check", dir_.file("sound_win64.dll")});
    EXPECT_EQ(sound.exitCode, 0) << sound.out << sound.err;
    EXPECT_NE(sound.out.find("x86-64, a DLL"), std::string::npos) << sound.out;
    EXPECT_NE(sound.out.find("OK: the Windows client's loader would find everything it needs"), std::string::npos)
        << sound.out;

    const ToolRun extra = runTool({"check", dir_.file("extra_import_win64.dll")});
    EXPECT_EQ(extra.exitCode, 1) << extra.out << extra.err;
    EXPECT_NE(extra.out.find("FAIL: needs helper.dll, which is not part of Windows"), std::string::npos) << extra.out;
    // Imports from Windows itself must not be reported beside the real problem; KERNEL32.dll is
    // the example looked for.
    EXPECT_EQ(extra.out.find("FAIL: needs KERNEL32.dll"), std::string::npos) << extra.out;

    // Its export directory cut off: named as damage, not read beyond the file.
    std::string bytes = readFile(dir_.file("sound_win64.dll"));
    // The first 1024 bytes keep the start of the file, so it is still taken for a DLL, while what
    // its headers point to further on is gone.
    writeFile(dir_.file("cut_win64.dll"), bytes.substr(0, 1024));
    const ToolRun cut = runTool({"check", dir_.file("cut_win64.dll")});
    EXPECT_EQ(cut.exitCode, 1) << cut.out << cut.err;
    EXPECT_NE(cut.out.find("is damaged"), std::string::npos) << cut.out;
}

// linux and windows say which libraries are packed; extraImport swaps the Windows one for the DLL
// that needs helper.dll. platforms goes into package.ini as it stands and may disagree with what
// is packed, which is what several rows test.
struct PackageCase {
    const char* name;
    bool linux, windows, extraImport;
    const char* platforms;  // "" : no package.ini at all
    int exitCode;
    const char* expected;
};

// WithParamInterface adds only the parameter. TestWithParam would bring a second ::testing::Test
// base beside the one WindowsLibraries already has.
class PackageCheck : public WindowsLibraries, public ::testing::WithParamInterface<PackageCase> {};

// SetUp of WindowsLibraries runs first, so without the Windows compiler every row is skipped,
// including without_dll, which packs no DLL.
TEST_P(PackageCheck, NamesWhatTheInstallerWouldMiss)
{
#ifdef CALMVOICE_SANITIZED
    GTEST_SKIP() << "sanitizer builds link the shared C++ runtime, which check rightly refuses";
#endif
    const PackageCase& c = GetParam();
    std::vector<std::pair<std::string, std::string>> files;
    if (c.linux) {
        files.emplace_back(CALMVOICE_PLUGIN_PATH, "plugins/calmvoice_linux_amd64.so");
    }
    if (c.windows) {
        // Both DLLs are packed under one name, so the extra_import row differs from "both" in its
        // contents alone, and the expected message names calmvoice_win64.dll and not the source
        // file.
        files.emplace_back(dir_.file(c.extraImport ? "extra_import_win64.dll" : "sound_win64.dll"),
                           "plugins/calmvoice_win64.dll");
    }
    // The unusable PATH applies only to the tool's run. package() is an argument, so it has
    // finished its own cmake call before the tool starts.
    const ToolRun run = runTool({"check", package(c.name, files, c.platforms)}, {{{"PATH", "/nonexistent"}}, {}, 0, 0, ""});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.leftovers, std::vector<std::string>{}) << "check left a temporary folder behind";
}

// The lambda at the end names each test after its row, such as
// Packages/PackageCheck.NamesWhatTheInstallerWouldMiss/without_dll. Such names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Packages, PackageCheck,
    ::testing::Values(
        PackageCase{"both", true, true, false, "linux_amd64, win64", 0,
                    "OK: the package installs a working plug-in for every platform it names"},
        PackageCase{"without_dll", true, false, false, "linux_amd64, win64", 1,
                    "FAIL: package.ini names win64, but the package holds no plugins/*_win64.dll"},
        PackageCase{"without_so", false, true, false, "linux_amd64, win64", 1,
                    "FAIL: package.ini names linux_amd64, but the package holds no plugins/*_linux_amd64.so"},
        PackageCase{"dll_not_named", true, true, false, "linux_amd64", 1,
                    "FAIL: plugins/calmvoice_win64.dll is for no platform package.ini names"},
        PackageCase{"extra_import", true, true, true, "linux_amd64, win64", 1,
                    "FAIL: plugins/calmvoice_win64.dll fails its check (above)"},
        PackageCase{"no_ini", true, true, false, "", 1, "FAIL: no package.ini"}),
    [](const ::testing::TestParamInfo<PackageCase>& info) { return std::string(info.param.name); });

TEST(CheckPackage, TheBuiltPackagePasses)
{
#ifdef CALMVOICE_SANITIZED
    GTEST_SKIP() << "sanitizer builds link the shared C++ runtime, which check rightly refuses";
#endif
    const ToolRun run = runTool({"check", CALMVOICE_PACKAGE_PATH});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("package.ini      Name = Calmvoice, Type = Plugin"), std::string::npos) << run.out;
}

// ---- render ----------------------------------------------------------------------------------

class Render : public ::testing::Test {
protected:
    // The two voices differ in loudness, length, channel count and file format. The tests below
    // depend on this: a mono voice beside a stereo one, one that ends before the other, and WAV
    // beside FLAC.
    void SetUp() override
    {
        quiet_ = speaker(900.0, 3.0, 1, 220.0);
        loud_ = speaker(26000.0, 2.0, 2, 150.0);
        // The format has to be set before writeSound, and it has to agree with the .flac name; the
        // quiet voice keeps the format that speaker() gives it.
        loud_.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        writeSound(dir_.file("quiet.wav"), quiet_);
        writeSound(dir_.file("loud.flac"), loud_);
    }

    // Renders both voices into out(). Additional arguments go behind the fixed ones, so options
    // follow the inputs; a test that calls it several times writes into the same output folder
    // each time.
    ToolRun render(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args = {"render", CALMVOICE_PLUGIN_PATH, dir_.file("quiet.wav"),
                                         dir_.file("loud.flac"), "-o", out()};
        args.insert(args.end(), extra.begin(), extra.end());
        return runTool(args);
    }
    std::string out() const { return dir_.file("out"); }

    TempDir dir_;
    Sound quiet_;
    Sound loud_;
};

TEST_F(Render, EachSpeakerComesOutExactlyAsTheLevellerMakesIt)
{
    const ToolRun run = render();
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    // The whole listing is compared and not just the presence of the four files, so a stray
    // temporary file in the output folder fails here.
    EXPECT_EQ(listFolder(out()), (std::vector<std::string>{"loud.flac", "loudness.png", "mix.wav", "quiet.wav"}));

    const Sound quiet = readSound(out() + "/quiet.wav");
    const Sound loud = readSound(out() + "/loud.flac");
    EXPECT_EQ(quiet.format, quiet_.format);
    EXPECT_EQ(loud.format, loud_.format);
    EXPECT_EQ(loud.channels, 2);
    // Without a configuration folder the plug-in's defaults apply, a target of -10 dB with boost
    // on, so the expected samples are made with those. The comparison is exact, sample by sample.
    const std::vector<std::int16_t> expectedQuiet = levelled(quiet_.samples, -10.0f, true);
    const std::vector<std::int16_t> expectedLoud = levelled(loud_.samples, -10.0f, true);
    EXPECT_EQ(quiet.samples, expectedQuiet);
    EXPECT_EQ(loud.samples, expectedLoud);
    // Without this, a leveller that changed nothing would pass, since the tool and the expected
    // samples both come from the same one.
    EXPECT_NE(quiet.samples, quiet_.samples) << "the quiet speaker was not raised";

    // The mix is stereo (the widest speaker), the mono speaker on both sides, summed with saturation.
    const Sound mix = readSound(out() + "/mix.wav");
    ASSERT_EQ(mix.channels, 2);
    // The quiet voice is mono, so its sample count is its number of frames, and as the longer
    // voice it sets the length of the mix. The factor 2 is for the two channels.
    ASSERT_EQ(mix.samples.size(), expectedQuiet.size() * 2);
    for (std::size_t frame = 0; frame < expectedQuiet.size(); ++frame) {
        for (std::size_t channel = 0; channel < 2; ++channel) {
            const std::size_t at = frame * 2 + channel;
            // The loud voice ends first. At 48 kHz its 2 s of stereo are 192000 samples, while the
            // mix needs 288000 for 3 s; from there on its share is 0.
            const int loudPart = at < expectedLoud.size() ? expectedLoud[at] : 0;
            // The sum is formed as int and limited afterwards, so 30000 + 10000 gives 32767. Added
            // in 16 bits it would wrap to a negative value and be heard as a click.
            const int sum = std::max(-32768, std::min(32767, expectedQuiet[frame] + loudPart));
            ASSERT_EQ(mix.samples[at], sum) << "frame " << frame << " channel " << channel;
        }
    }

    const QImage plot(QString::fromStdString(out() + "/loudness.png"));
    EXPECT_FALSE(plot.isNull());
    EXPECT_GT(plot.width(), 600);
}

TEST_F(Render, TableReportsLevelsBeforeAndAfterAndTheSpread)
{
    const ToolRun run = render();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_NE(run.out.find("Global settings: target level -10.0 dB, boost on"), std::string::npos) << run.out;

    // Rows: name, peak in/out, RMS in/out, loudness in/out.
    std::map<std::string, std::vector<double>> rows;
    // Every line of the output is tried as a row. Only one that begins with a word followed by six
    // numbers yields all 7 conversions, so headings and sentences drop out without special
    // treatment.
    std::size_t start = 0;
    while (start < run.out.size()) {
        const std::size_t end = run.out.find('\n', start);
        const std::string line = run.out.substr(start, end - start);
        // %63s leaves the last of the 64 bytes for the terminating NUL. It also stops at white
        // space, so this way of reading works only for speaker names without spaces.
        char name[64];
        double v[6];
        if (std::sscanf(line.c_str(), "%63s %lf %lf %lf %lf %lf %lf", name, &v[0], &v[1], &v[2], &v[3], &v[4],
                        &v[5]) == 7) {
            rows[name] = std::vector<double>(v, v + 6);
        }
        // A last line without a newline gives npos; start is then set to the end of the text,
        // since npos + 1 would wrap to 0 and begin again.
        start = end == std::string::npos ? run.out.size() : end + 1;
    }
    ASSERT_EQ(rows.size(), 2u) << run.out;
    const std::vector<double>& quiet = rows["quiet"];
    const std::vector<double>& loud = rows["loud"];
    // 20 * log10(900 / 32768) is about -31.2 dB, the peak of a voice with amplitude 900 against
    // 16-bit full scale. The tolerance leaves room for the rounding in the table.
    EXPECT_NEAR(quiet[0], 20.0 * std::log10(900.0 / 32768.0), 0.1);  // input peak of the fixture
    EXPECT_GT(quiet[1], quiet[0] + 6.0) << "the quiet speaker's peak should rise";
    EXPECT_LT(loud[1], loud[0] - 3.0) << "the loud speaker's peak should fall";

    double before = 0.0;
    double after = 0.0;
    const std::size_t at = run.out.find("Loudness spread between speakers:");
    ASSERT_NE(at, std::string::npos) << run.out;
    // Reads both figures from the place where the sentence was found. sscanf counts only the
    // conversions, so 2 means that both numbers were there with the expected words between them.
    ASSERT_EQ(std::sscanf(run.out.c_str() + at, "Loudness spread between speakers: %lf LU before, %lf LU after",
                          &before, &after),
              2);
    // Indices 4 and 5 are loudness in and out. The spread is recomputed from figures already
    // rounded for the table, so it may differ from the printed one by a tenth; 0.11 allows that
    // and the inexactness of doubles.
    EXPECT_NEAR(before, std::fabs(loud[4] - quiet[4]), 0.11);
    EXPECT_NEAR(after, std::fabs(loud[5] - quiet[5]), 0.11);
    EXPECT_LT(after, before);
}

// A name of several-byte letters takes the columns of its letters, so its figures stand under the others'.
TEST_F(Render, NonAsciiNamesKeepTheirRowsAligned)
{
    const std::string zoe = dir_.file("Zo\xC3\xAB-\xC3\x85sa.wav");  // "Zoë-Åsa": 7 letters in 9 bytes
    writeSound(zoe, quiet_);
    const ToolRun run = runTool({"render", CALMVOICE_PLUGIN_PATH, dir_.file("loud.flac"), zoe, "-o", out()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    std::vector<std::size_t> ends;  // the column after each row's last figure before the settings
    std::size_t start = run.out.find("\nspeaker");
    ASSERT_NE(start, std::string::npos) << run.out;
    // Row 0 is the heading, rows 1 and 2 are the speakers. start first points at the newline
    // before "speaker", so the first step lands on the heading and each later one on the next
    // line.
    for (int row = 0; row < 3; ++row) {
        start = run.out.find('\n', start) + 1;
        const std::string line = run.out.substr(start, run.out.find('\n', start) - start);
        // The last column begins with "settings" in the heading and with "global" in a speaker's
        // row, so the text in front of that word is as wide as the columns before it. Equal widths
        // mean aligned figures.
        const std::size_t end = row == 0 ? line.find("settings") : line.find("global");
        ASSERT_NE(end, std::string::npos) << line;
        const std::string before = line.substr(0, end);
        // Counts letters and not bytes by leaving out UTF-8 continuation bytes, which have the
        // form 10xxxxxx. The letter stored as C3 AB counts once: C3 & C0 is C0, but AB & C0 is 80.
        // So the 9 bytes of the name give 7.
        ends.push_back(std::size_t(std::count_if(before.begin(), before.end(),
                                                 [](char byte) { return (byte & 0xC0) != 0x80; })));
    }
    EXPECT_EQ(ends[1], ends[0]) << run.out;
    EXPECT_EQ(ends[2], ends[0]) << run.out;
}

TEST_F(Render, SavedSwitchOffPassesVoicesUntouchedAndTheFileStaysAsItWas)
{
    // The second as a Windows editor saves it, with CR LF line ends; the third with quiet pauses chosen.
    for (const std::string saved : {"pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-10\n",
                                    "pluginEnabled=0\r\nglobalNormalize=1\r\ntargetLevelDB=-10\r\n",
                                    "pluginEnabled=0\nglobalNormalize=1\ntargetLevelDB=-10\nquietPauses=1\n"}) {
        // The saved text itself is the trace, so a failure shows which of the three files it
        // belongs to.
        SCOPED_TRACE(saved);
        TempDir config;
        writeFile(config.file("Calmvoice.ini"), saved);
        const ToolRun run = render({"--config-dir", config.path()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const bool quiet = saved.find("quietPauses=1") != std::string::npos;
        EXPECT_NE(run.out.find(std::string("boost on, quiet pauses ") + (quiet ? "on" : "off") +
                               ", AGC switched OFF in the configuration"),
                  std::string::npos)
            << run.out;
        // With levelling switched off the output has to equal the input bit for bit; a leveller
        // running at a gain near 1 would already show up here.
        EXPECT_EQ(readSound(out() + "/quiet.wav").samples, quiet_.samples);
        EXPECT_EQ(readSound(out() + "/loud.flac").samples, loud_.samples);
        EXPECT_EQ(readFile(config.file("Calmvoice.ini")), saved);
        // A new file beside the settings, such as a backup or a half-written copy, would also be a
        // change to the user's folder, so the listing is compared as well as the contents.
        EXPECT_EQ(listFolder(config.path()), std::vector<std::string>{"Calmvoice.ini"});
    }
}

// What a user at a terminal sees: the tool's stdout and stderr both on one pseudo-terminal.
std::string runOnTerminal(const std::vector<std::string>& args, int& exitCode)
{
    // execv wants pointers to writable characters, so the arguments are copied and argv points
    // into the copies. copies must not grow or shrink after the pointers are taken.
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    std::string program = CALMVOICE_HOST_PATH;
    argv.push_back(program.data());
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    // execv finds the end of the list by this null pointer.
    argv.push_back(nullptr);
    int master = -1;
    // forkpty connects the child's stdin, stdout and stderr to the new terminal, so the tool finds
    // a terminal on each of them; the parent keeps the master end and reads what would be shown on
    // screen.
    const pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
    if (child == 0) {
        execv(argv[0], argv.data());
        // Reached only when execv has failed. _exit leaves without running the test process's exit
        // handlers or flushing its copied buffers a second time, and 127 is the shell's usual code
        // for a command that couldn't be run.
        _exit(127);
    }
    std::string seen;
    char chunk[4096];
    // On Linux, read on the master fails with EIO once the child has closed its end, so an error
    // is the normal end here, as 0 is. Reading comes before waitpid because a child that fills the
    // terminal's buffer would block and never exit.
    for (ssize_t got; (got = read(master, chunk, sizeof(chunk))) > 0;) {
        seen.append(chunk, std::size_t(got));
    }
    close(master);
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal has no exit code; -1 then stands for it and can't equal the 0 a
    // test expects.
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return seen;
}

TEST(RenderProgress, ShownOnATerminalForLongRendersOnly)
{
    TempDir dir;
    writeSound(dir.file("long.wav"), speaker(2000.0, 61.0, 1, 180.0));
    writeSound(dir.file("short.wav"), speaker(2000.0, 2.0, 1, 180.0));
    for (const char* name : {"long.wav", "short.wav"}) {
        SCOPED_TRACE(name);
        // One flag drives both directions: the long recording has to show the progress line, and
        // the short one must not.
        const bool isLong = std::string(name) == "long.wav";
        const std::vector<std::string> args = {"render", CALMVOICE_PLUGIN_PATH, dir.file(name), "-o",
                                               dir.file(std::string("out-") + name)};
        int exitCode = -1;
        const std::string terminal = runOnTerminal(args, exitCode);
        EXPECT_EQ(exitCode, 0) << terminal;
        EXPECT_EQ(terminal.find("rendering 100%") != std::string::npos, isLong) << terminal;
        EXPECT_NE(terminal.find("Global settings: target level -10.0 dB"), std::string::npos)
            << "the table follows the progress line";

        // The same command once more, now with its output captured through runTool and no terminal
        // on stderr. Both recordings are tried, so the long one shows that its length alone
        // doesn't bring up the progress line.
        const ToolRun piped = runTool(args);
        EXPECT_EQ(piped.exitCode, 0);
        EXPECT_EQ(piped.err, "") << "no progress line when stderr is not a terminal";
    }
}

// The time axis's labels: runs of dark columns in the strip under the plot area, and the gaps
// between them.
struct AxisLabels {
    int count = 0;
    // Larger than any picture is wide, so the first real gap replaces it. With fewer than two
    // labels it stays as it is and would satisfy a minimum gap, so the caller has to test count as
    // well.
    int narrowestGap = 1 << 20;
};

// Reduces the strip below the plot to one question per column, whether it holds a dark pixel, and
// groups the dark columns into labels. It needs no text recognition but depends on the layout of
// the picture, so the fixed rows and columns below have to follow any change there.
AxisLabels timeAxisLabels(const QImage& plot)
{
    constexpr int kStripTop = 534;  // just under the plot area, above the axis title
    constexpr int kStripBottom = 554;
    constexpr int kSameLabelGap = 4;  // columns between the digits of one label
    constexpr int kRightOfLevelLabels = 74;  // the level axis's lowest label reaches into the strip
    AxisLabels labels;
    int lastDark = -1;
    for (int x = kRightOfLevelLabels; x < plot.width(); ++x) {
        bool dark = false;
        for (int y = kStripTop; y < kStripBottom && !dark; ++y) {
            dark = qGray(plot.pixel(x, y)) < 128;
        }
        if (!dark) {
            continue;
        }
        // Dark columns 100, 101, 104 and 130 give two labels: 104 is only 3 after 101 and belongs
        // to the same one, while 130 is 26 after 104, begins another and sets narrowestGap to 26.
        // The first dark column begins a label without a gap before it.
        if (lastDark < 0 || x - lastDark > kSameLabelGap) {
            if (lastDark >= 0) {
                labels.narrowestGap = std::min(labels.narrowestGap, x - lastDark);
            }
            ++labels.count;
        }
        // Moved on for every dark column and not only at a label's start, so gaps are measured
        // from the right edge of the previous label.
        lastDark = x;
    }
    return labels;
}

TEST(RenderPlot, TimeAxisLabelsStayApartForShortAndLongRecordings)
{
    // The two lengths lie a factor of 60 apart, so one fixed step between labels can't satisfy
    // both: a step that suits 10 s would crowd 600 s, and one that suits 600 s would leave 10 s
    // almost bare.
    for (const double seconds : {10.0, 600.0}) {
        SCOPED_TRACE(seconds);
        TempDir dir;
        writeSound(dir.file("talk.wav"), speaker(2000.0, seconds, 1, 180.0));
        const ToolRun run = runTool({"render", CALMVOICE_PLUGIN_PATH, dir.file("talk.wav"), "-o", dir.file("out")});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const QImage plot(QString::fromStdString(dir.file("out/loudness.png")));
        ASSERT_FALSE(plot.isNull());
        const AxisLabels labels = timeAxisLabels(plot);
        EXPECT_GE(labels.count, 5);
        // The upper limit catches an axis with too many labels, and the lower one a nearly empty
        // axis, for which the gap test below would mean little.
        EXPECT_LE(labels.count, 25);
        EXPECT_GE(labels.narrowestGap, 20) << "labels run together";
    }
}

// Eight speakers with long names: each has a colour of its own, and each legend entry is drawn
// whole inside the picture, beneath the plot.
TEST(RenderPlot, EverySpeakerHasItsOwnColourAndLegendEntry)
{
    TempDir dir;
    std::vector<std::string> args = {"render", CALMVOICE_PLUGIN_PATH};
    for (int i = 0; i < 8; ++i) {
        const std::string file = dir.file("speaker_with_a_long_name_" + std::to_string(i) + ".wav");
        // Each voice gets its own amplitude, from 1000 to 4500, and its own last argument, so the
        // eight are different recordings and not copies under other names.
        writeSound(file, speaker(1000.0 + 500.0 * i, 2.0, 1, 150.0 + 20.0 * i));
        args.push_back(file);
    }
    args.insert(args.end(), {"-o", dir.file("out")});
    const ToolRun run = runTool(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const QImage plot(QString::fromStdString(dir.file("out/loudness.png")));
    ASSERT_FALSE(plot.isNull());
    // The legend lies below the plot's frame, the lowest row dark across the picture's middle. A
    // swatch is a run of at least 20 pixels of one saturated colour.
    auto frameLine = [&plot](int y) {
        // Samples the middle half of the row at every tenth pixel; one light pixel is enough to
        // rule the row out. Text and swatches have light gaps, while the frame is dark throughout.
        for (int x = plot.width() / 4; x < plot.width() * 3 / 4; x += 10) {
            if (qGray(plot.pixel(x, y)) > 128) {
                return false;
            }
        }
        return true;
    };
    // Goes upwards from the last row, so the first hit is the lowest frame line and everything
    // below it is legend or labels. At 0 there was no such line, which the assertion after the
    // loop reports.
    int frameBottom = plot.height() - 1;
    while (frameBottom > 0 && !frameLine(frameBottom)) {
        --frameBottom;
    }
    ASSERT_GT(frameBottom, 0) << "no frame";
    // Keyed by the exact colour, so two speakers drawn in one colour share an entry and the size
    // falls below eight.
    std::map<QRgb, int> swatches;
    for (int y = frameBottom + 1; y < plot.height(); ++y) {
        int run = 0;
        for (int x = 1; x < plot.width(); ++x) {
            const QRgb pixel = plot.pixel(x, y);
            // The distance between the strongest and the weakest colour channel: 0 for black,
            // white and every grey, so background and black lettering are ruled out, and large for
            // a saturated colour.
            const int spread = std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}) -
                               std::min({qRed(pixel), qGreen(pixel), qBlue(pixel)});
            // Counts neighbours of equal colour, so it restarts at 0 with every change of colour;
            // this is why x begins at 1. Smoothed edges change from pixel to pixel and don't build
            // up a run.
            run = (pixel == plot.pixel(x - 1, y) && spread > 40) ? run + 1 : 0;
            // Equality and not "at least", so a longer run is entered once per row.
            if (run == 20) {
                ++swatches[pixel];
            }
        }
    }
    EXPECT_GE(swatches.size(), 8u) << "speakers share a colour, or a legend entry is cut off";
    // No name runs off the picture's right edge.
    for (int y = frameBottom + 1; y < plot.height(); ++y) {
        // Tests the last column of pixels below the frame: a name cut off at the edge would leave
        // dark pixels there, while a complete one leaves the background's light colour.
        EXPECT_GT(qGray(plot.pixel(plot.width() - 1, y)), 200) << "a legend entry runs off the right edge at y " << y;
    }
}

// Settings reach the plug-in only through its own file, the way the client's saved file does.
struct SettingsCase {
    const char* name;
    // With nullptr the render runs on the plug-in's defaults, which is a different case from a
    // folder whose file is empty.
    const char* savedConfig;  // nullptr: no --config-dir
    std::vector<std::string> options;
    float quietTarget;
    bool quietBoost;
    // When this is true the samples have to come out unchanged, and quietTarget and quietBoost are
    // not used.
    bool quietIgnored;
    float loudTarget;
    bool loudBoost;
    // What the table's last column says applied to each.
    const char* quietApplied;
    const char* loudApplied;
};

// The table row of one speaker: its name, six figures, then the settings that applied.
std::string appliedColumn(const std::string& out, const std::string& name)
{
    // Walks the output line by line until a row's first word equals the name. What follows the
    // sixth figure is returned as it is, such as "global" or "own level -25.0 dB".
    std::size_t start = 0;
    while (start < out.size()) {
        // min turns npos into the text's length, so a last line without a newline is still read
        // and start = end + 1 then ends the loop.
        const std::size_t end = std::min(out.find('\n', start), out.size());
        const std::string line = out.substr(start, end - start);
        char first[64];
        double v[6];
        int consumed = 0;
        // %n stores how many characters were read and isn't counted in the result, so 7 still
        // means a name and six numbers. The blank before it skips the padding, so consumed points
        // at the first letter of the settings column.
        if (std::sscanf(line.c_str(), "%63s %lf %lf %lf %lf %lf %lf %n", first, &v[0], &v[1], &v[2], &v[3], &v[4],
                        &v[5], &consumed) == 7 &&
            first == name) {
            return line.substr(std::size_t(consumed));
        }
        start = end + 1;
    }
    // A text that no expected column equals, so a missing row fails the comparison and the message
    // names the speaker.
    return "(no row for " + name + ")";
}

// Takes the two voices and render() from Render and adds the parameter alone, since Render is
// already a ::testing::Test.
class RenderSettings : public Render, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(RenderSettings, LevelEachSpeakerWithItsEffectiveSettings)
{
    const SettingsCase& c = GetParam();
    TempDir config;
    std::vector<std::string> options = c.options;
    if (c.savedConfig != nullptr) {
        writeFile(config.file("Calmvoice.ini"), c.savedConfig);
        // The folder is put in front of the case's own options, in a local copy of them, because
        // the parameter is const and shared.
        options.insert(options.begin(), {"--config-dir", config.path()});
    }
    const ToolRun run = render(options);
    ASSERT_EQ(run.exitCode, 0) << run.err;

    // An ignored speaker is compared with its input, any other with what the leveller makes of it
    // at that target and boost.
    const std::vector<std::int16_t> expectedQuiet =
        c.quietIgnored ? quiet_.samples : levelled(quiet_.samples, c.quietTarget, c.quietBoost);
    EXPECT_EQ(readSound(out() + "/quiet.wav").samples, expectedQuiet);
    EXPECT_EQ(readSound(out() + "/loud.flac").samples, levelled(loud_.samples, c.loudTarget, c.loudBoost));
    EXPECT_EQ(appliedColumn(run.out, "quiet"), c.quietApplied) << run.out;
    EXPECT_EQ(appliedColumn(run.out, "loud"), c.loudApplied) << run.out;
    if (c.savedConfig != nullptr) {
        EXPECT_EQ(readFile(config.file("Calmvoice.ini")), c.savedConfig) << "the user's file was changed";
    }
}

// Together the rows fix the order of precedence: a speaker's own entry beats an option, an option
// beats the saved global value, and that beats the default of -10 dB with boost on. In
// per_speaker_level_beats_the_target_option, loud keeps its -25 dB while quiet, with no entry,
// takes -3 dB from the option.
INSTANTIATE_TEST_SUITE_P(
    Sources, RenderSettings,
    ::testing::Values(
        SettingsCase{"target_and_no_boost_options", nullptr, {"--target", "-20", "--no-boost"}, -20.0f, false, false,
                     -20.0f, false, "global", "global"},
        SettingsCase{"saved_global_settings", "globalNormalize=0\ntargetLevelDB=-14\n", {}, -14.0f, false, false,
                     -14.0f, false, "global", "global"},
        SettingsCase{"options_override_the_saved_file", "globalNormalize=1\ntargetLevelDB=-14\n",
                     {"--target=-6", "--no-boost"}, -6.0f, false, false, -6.0f, false, "global", "global"},
        // Speakers are remembered under their file name followed by "=".
        SettingsCase{"remembered_per_speaker", "targetLevelDB=-12\nignore_quiet==1\ntarget_loud==-25\nnorm_loud==0\n",
                     {}, -12.0f, true, true, -25.0f, false, "ignored (passed untouched)",
                     "own level -25.0 dB, own boost off"},
        SettingsCase{"per_speaker_level_beats_the_target_option", "target_loud==-25\n", {"--target", "-3"}, -3.0f,
                     true, false, -25.0f, true, "global", "own level -25.0 dB"},
        SettingsCase{"own_boost_beats_no_boost_option", "norm_quiet==1\n", {"--no-boost"}, -10.0f, true, false, -10.0f,
                     false, "own boost on", "global"}),
    [](const ::testing::TestParamInfo<SettingsCase>& info) { return std::string(info.param.name); });

// The lines a render prints before its table when given --config-dir.
std::string settingsBlock(const std::string& out)
{
    // The newline in front of "Global settings:" is the blank line between block and table and is
    // cut off with it, so a block still ends in its own newline, which the callers add to their
    // expected text. Without a block the output begins with that line, nothing matches, and "(no
    // table)" is returned.
    const std::size_t end = out.find("\nGlobal settings:");
    return end == std::string::npos ? "(no table)" : out.substr(0, end);
}

// What the file holds that the dialogs would not write, or that matches nothing, is said with its
// line; the plug-in still gets the file as it is.
TEST_F(Render, SettingsFileBlockSaysWhatTheDialogsWouldNotWriteAndWhatMatchesNothing)
{
    const struct {
        const char* name;
        const char* file;  // nullptr: no Calmvoice.ini; a lower-case twin instead
        std::string block;  // after "Settings file: <path>"
        float quietTarget;
        bool quietBoost;
    } cases[] = {
        {"as the dialogs write it", "pluginEnabled=1\nglobalNormalize=1\ntargetLevelDB=-20\ntarget_quiet==-5\n",
         " (every line as the dialogs write it)", -5.0f, true},
        {"out of range, odd flags, another speaker, spaces",
         "targetLevelDB=100\nglobalNormalize=maybe\ntarget_Front_Center=-25\n# note\ntargetLevelDB = -25\n"
         "norm_quiet==true\njunk\nquietPauses=yes\n",
         "\n  line 1: targetLevelDB=100: level 100 dB is outside the dialogs' -30 to 30 dB; the plug-in uses it as it is"
         "\n  line 2: globalNormalize=maybe: neither 0 nor 1; the plug-in reads it as 0 (off)"
         "\n  line 3: target_Front_Center=-25: names the speaker \"Front_Center\", none of this render's: quiet=, loud="
         "\n  line 5: targetLevelDB = -25: matches no key: spaces around \"=\" belong to the key; write targetLevelDB="
         "\n  line 6: norm_quiet==true: neither 0 nor 1; the plug-in reads it as 1 (on)"
         "\n  line 7: junk: holds no \"=\"; the plug-in skips the line"
         "\n  line 8: quietPauses=yes: neither 0 nor 1; the plug-in reads it as 0 (off)",
         100.0f, true},
        {"read other than written: a comma, trailing text, hexadecimal, an identifier's \"=\" taken for the key's end",
         "targetLevelDB=-12,5\ntarget_quiet=-20\ntarget_loud==-12abc\ntarget_loud==-12 dB\n"
         "ignore_xQmRjp7jN2ovMYX2yVmwUT0mGEU=1\ntargetLevelDB=0x10\n",
         "\n  line 1: targetLevelDB=-12,5: a comma is no decimal point here; the plug-in reads -12 dB and skips \",5\"; "
         "write -12.5 for a fraction"
         "\n  line 2: target_quiet=-20: names \"quiet\", but this render's speaker has the unique identifier \"quiet=\" "
         "(the plug-in takes the key up to the last \"=\"); write target_quiet==-20"
         "\n  line 3: target_loud==-12abc: text after the number; the plug-in reads -12 dB and skips \"abc\"; write -12"
         "\n  line 4: target_loud==-12 dB: text after the number; the plug-in reads -12 dB and skips \" dB\"; write -12"
         "\n  line 5: ignore_xQmRjp7jN2ovMYX2yVmwUT0mGEU=1: a unique identifier ends in \"=\", and the line needs a "
         "second one before the value: the plug-in reads it as \"xQmRjp7jN2ovMYX2yVmwUT0mGEU\", whom no client has; "
         "write ignore_xQmRjp7jN2ovMYX2yVmwUT0mGEU==1"
         "\n  line 6: targetLevelDB=0x10: a hexadecimal number; the plug-in reads it as 16 dB; write 16 if that is meant",
         16.0f, true},
        {"infinities and NaN, which are no levels", "targetLevelDB=-20\ntarget_quiet==-inf\ntargetLevelDB=nan\n"
         "target_loud==INF\n",
         "\n  line 2: target_quiet==-inf: an infinity or NaN is no level the plug-in can read; it skips the line"
         "\n  line 3: targetLevelDB=nan: an infinity or NaN is no level the plug-in can read; it skips the line"
         "\n  line 4: target_loud==INF: an infinity or NaN is no level the plug-in can read; it skips the line",
         -20.0f, true},
        {"a level far below the range", "target_quiet==-99\n",
         "\n  line 1: target_quiet==-99: level -99 dB is outside the dialogs' -30 to 30 dB; the plug-in uses it as it is",
         -99.0f, true},
        {"only a lower-case twin", nullptr,
         " not found; the plug-in's defaults apply (calmvoice.ini is there, but the plug-in reads only Calmvoice.ini)",
         -10.0f, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir config;
        if (c.file != nullptr) {
            writeFile(config.file("Calmvoice.ini"), c.file);
        } else {
            // The twin asks for -20 dB while the expected target is the default of -10 dB, so a
            // reader that ignored the case of the file name would be noticed in the samples.
            writeFile(config.file("calmvoice.ini"), "targetLevelDB=-20\n");
        }
        const ToolRun run = render({"--config-dir", config.path()});
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // The whole block is compared, so a note too many fails as surely as one that is absent,
        // and lines with nothing to remark on, such as the "# note" line, must stay unmentioned.
        EXPECT_EQ(settingsBlock(run.out), "Settings file: " + config.file("Calmvoice.ini") + c.block + "\n") << run.out;
        EXPECT_EQ(readSound(out() + "/quiet.wav").samples, levelled(quiet_.samples, c.quietTarget, c.quietBoost))
            << "the figures are the plug-in's own reading of the file";
    }
    // The note on a line still appears when an option takes its place, with a remark that it has
    // no effect on this render.
    TempDir overridden;
    writeFile(overridden.file("Calmvoice.ini"), "targetLevelDB=100\n");
    const ToolRun replaced = render({"--config-dir", overridden.path(), "--target", "-20"});
    EXPECT_EQ(settingsBlock(replaced.out),
              "Settings file: " + overridden.file("Calmvoice.ini") +
                  "\n  line 1: targetLevelDB=100: level 100 dB is outside the dialogs' -30 to 30 dB; the plug-in uses "
                  "it as it is (but --target replaces the line in this render)\n")
        << replaced.out;
    const ToolRun plain = render();
    // rfind with position 0 can match only at the beginning, so this asks whether the output
    // starts with the table's first line.
    EXPECT_EQ(plain.out.rfind("Global settings:", 0), 0u) << "no block without --config-dir: " << plain.out;
}

// The plug-in itself, started on `folder` as the client's configuration folder, levels each voice
// through its hook in the client's 20 ms buffers: what it makes of the file there.
std::vector<std::vector<std::int16_t>> levelledByThePlugin(const std::string& folder,
                                                           const std::vector<std::pair<std::string, Sound>>& voices)
{
    // 960 frames are 20 ms at 48 kHz.
    constexpr std::size_t kFrames = 960;
    // The simulated host is a single instance for the whole test process, so it is reset before
    // this call's clients are entered, and those have to be there before the session starts.
    hostsim::Host& host = hostsim::Host::instance();
    host.reset();
    for (std::size_t i = 0; i < voices.size(); ++i) {
        // Ids count from 1 in the order of voices, and the hook below has to be called with the
        // same ones. The unique identifier is the name followed by "=", which is why a settings
        // line for quiet reads target_quiet==-99.
        host.setClient(hosttool::kConnection, anyID(i + 1), voices[i].first, voices[i].first + "=");
    }
    std::string error;
    const std::unique_ptr<hosttool::PluginSession> session =
        hosttool::PluginSession::start(CALMVOICE_PLUGIN_PATH, folder + "/", error, true);
    // The failure is recorded here, and the empty result then also differs from the rendered
    // voices in the caller's comparison.
    if (!session) {
        ADD_FAILURE() << error;
        return {};
    }
    std::vector<std::vector<std::int16_t>> out;
    for (std::size_t i = 0; i < voices.size(); ++i) {
        // A copy, because the hook writes the levelled samples back into the buffer it is given.
        std::vector<std::int16_t> samples = voices[i].second.samples;
        // Counted in samples over all channels: 960 for a mono voice, 1920 for a stereo one.
        const std::size_t step = kFrames * std::size_t(voices[i].second.channels);
        for (std::size_t at = 0; at < samples.size(); at += step) {
            // The last buffer may be shorter: 1000 mono samples go through as 960 and then 40. The
            // hook is given frames, hence the division by the channel count.
            const std::size_t count = std::min(step, samples.size() - at);
            session->plugin().onEditPlaybackVoiceDataEvent(hosttool::kConnection, anyID(i + 1), samples.data() + at,
                                                           int(count) / voices[i].second.channels,
                                                           voices[i].second.channels);
        }
        out.push_back(std::move(samples));
    }
    return out;
}

// The file as editors save it: the block names lines as the plug-in counts them and shows them as
// it reads them, and the figures are what it applies; a file it cannot read is said to be one.
TEST_F(Render, SettingsFileIsReadInEveryEncodingAndLineEndAsThePluginReadsIt)
{
    // Line 2 is empty; lines 3 and 4 have notes.
    const auto text = [](const std::string& end) {
        return "globalNormalize=0" + end + end + "junk" + end + "target_quiet==-99" + end + "targetLevelDB=-20" + end;
    };
    std::string malformed = utf16(text("\r\n"), false, true);
    // Offset 6 is behind the 2-byte mark and the two 2-byte letters "gl", so the insertion falls
    // between whole units. 3D D8 is D83D in little-endian order, and the "o" that follows is no
    // low surrogate.
    malformed.insert(6, "\x3D\xD8");  // a high surrogate with no low one after it
    // One text for all readable cases: the notes and their line numbers must not depend on the
    // encoding or the kind of line end.
    const std::string notes =
        "\n  line 3: junk: holds no \"=\"; the plug-in skips the line"
        "\n  line 4: target_quiet==-99: level -99 dB is outside the dialogs' -30 to 30 dB; the plug-in uses it as it is";
    const std::string unreadable =
        " cannot be read: it is no text the plug-in reads (UTF-8, or well-formed UTF-16 without NUL characters); "
        "the plug-in applies none of it (its defaults apply) and never saves over it";
    const struct {
        const char* name;
        std::string bytes;
        bool read;
    } cases[] = {
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF" + text("\n"), true},
        {"CR only", text("\r"), true},
        {"CR LF", text("\r\n"), true},
        {"UTF-16 LE with a byte-order mark", utf16(text("\r\n"), false, true), true},
        {"UTF-16 BE with a byte-order mark", utf16(text("\r\n"), true, true), true},
        {"UTF-16 LE without a byte-order mark", utf16(text("\n"), false, false), true},
        {"malformed UTF-16", malformed, false},
    };
    for (const auto& c : cases) {
        // Each file is rendered with and without an option, since the option must replace the
        // global level and leave the notes and the speaker's own level as they were.
        for (const bool overridden : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (overridden ? " with --target=-6" : ""));
            TempDir config;
            writeFile(config.file("Calmvoice.ini"), c.bytes);
            std::vector<std::string> options = {"--config-dir", config.path()};
            if (overridden) {
                options.push_back("--target=-6");
            }
            const ToolRun run = render(options);
            ASSERT_EQ(run.exitCode, 0) << run.err;
            EXPECT_EQ(settingsBlock(run.out), "Settings file: " + config.file("Calmvoice.ini") +
                                                  (c.read ? notes : unreadable) + "\n");
            // The option wins in any case, -6 dB; without it a file that was read gives -20 dB,
            // and one that couldn't be read leaves the default of -10 dB.
            const float target = overridden ? -6.0f : c.read ? -20.0f : -10.0f;
            // The file switches boost off with globalNormalize=0, so boost is on just when the
            // file wasn't read and the default applies.
            const bool boost = !c.read;
            char global[96];
            std::snprintf(global, sizeof global, "Global settings: target level %.1f dB, boost %s, quiet pauses off\n", double(target),
                          boost ? "on" : "off");
            EXPECT_NE(run.out.find(global), std::string::npos) << run.out;
            EXPECT_EQ(appliedColumn(run.out, "quiet"), c.read ? "own level -99.0 dB" : "global") << run.out;
            EXPECT_EQ(readSound(out() + "/quiet.wav").samples,
                      levelled(quiet_.samples, c.read ? -99.0f : target, boost))
                << "the plug-in's own reading of the file";
            EXPECT_EQ(readSound(out() + "/loud.flac").samples, levelled(loud_.samples, target, boost));
            EXPECT_EQ(readFile(config.file("Calmvoice.ini")), c.bytes);
            // Only without the option, because the plug-in started directly on the folder knows
            // nothing of --target and would level differently.
            if (!overridden) {
                // The render's copy reads as the file itself does in the plug-in.
                EXPECT_EQ(levelledByThePlugin(config.path(), {{"quiet", quiet_}, {"loud", loud_}}),
                          (std::vector<std::vector<std::int16_t>>{readSound(out() + "/quiet.wav").samples,
                                                                  readSound(out() + "/loud.flac").samples}));
            }
        }
    }
}

// The global line says which leveller applies, as the plug-in reads the file, and --quiet-pauses
// switches it on for the render: the voices come out as the plug-in levels them with such a file.
TEST_F(Render, QuietPausesAsTheFileOrTheOptionSaysAndTheGlobalLineShowsIt)
{
    const struct {
        const char* file;
        std::vector<std::string> options;
        const char* global;
        // This file alone, without options, has to lead to the same voices. In the third case it
        // is empty: the later quietPauses=0 undoes the earlier line, and what remains is the
        // defaults.
        const char* asIfSaved;  // the file the plug-in then levels with
    } cases[] = {
        {"targetLevelDB=-20\n", {}, "target level -20.0 dB, boost on, quiet pauses off\n", "targetLevelDB=-20\n"},
        {"quietPauses=1\nglobalNormalize=0\n", {}, "target level -10.0 dB, boost off, quiet pauses on\n",
         "quietPauses=1\nglobalNormalize=0\n"},
        {"quietPauses=1\nquietPauses=0\n", {}, "target level -10.0 dB, boost on, quiet pauses off\n", ""},
        {"quietPauses=true\n", {}, "target level -10.0 dB, boost on, quiet pauses on\n", "quietPauses=1\n"},
        {"quietPauses=0\ntargetLevelDB=-20\n", {"--quiet-pauses"},
         "target level -20.0 dB, boost on, quiet pauses on\n", "targetLevelDB=-20\nquietPauses=1\n"},
        {"", {"--quiet-pauses", "--no-boost"}, "target level -10.0 dB, boost off, quiet pauses on\n",
         "globalNormalize=0\nquietPauses=1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.options.empty() ? "" : " with " + c.options.front()));
        TempDir config;
        writeFile(config.file("Calmvoice.ini"), c.file);
        std::vector<std::string> options = {"--config-dir", config.path()};
        options.insert(options.end(), c.options.begin(), c.options.end());
        const ToolRun run = render(options);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        // The expected text ends in a newline, so nothing may follow the state of the quiet pauses
        // on that line.
        EXPECT_NE(run.out.find(std::string("Global settings: ") + c.global), std::string::npos) << run.out;
        EXPECT_EQ(readFile(config.file("Calmvoice.ini")), c.file) << "the file is never changed";
        // A second folder with the equivalent file, so that the option is shown to act just as a
        // saved line does. The first folder wouldn't do, since its file lacks what the options
        // add.
        TempDir saved;
        writeFile(saved.file("Calmvoice.ini"), c.asIfSaved);
        EXPECT_EQ(levelledByThePlugin(saved.path(), {{"quiet", quiet_}, {"loud", loud_}}),
                  (std::vector<std::vector<std::int16_t>>{readSound(out() + "/quiet.wav").samples,
                                                          readSound(out() + "/loud.flac").samples}));
    }
    // A line the option replaces says so.
    TempDir odd;
    writeFile(odd.file("Calmvoice.ini"), "quietPauses=maybe\n");
    const ToolRun run = render({"--config-dir", odd.path(), "--quiet-pauses"});
    EXPECT_EQ(settingsBlock(run.out), "Settings file: " + odd.file("Calmvoice.ini") +
                                          "\n  line 1: quietPauses=maybe: neither 0 nor 1; the plug-in reads it as 0 "
                                          "(off) (but --quiet-pauses replaces the line in this render)\n");
}

// The plug-in skips one byte-order mark; a second (an editor that adds one to a file that has one)
// begins the first line, which then matches no key, in the copy a render gives it as well.
TEST_F(Render, SecondByteOrderMarkStaysPartOfTheFirstLine)
{
    const std::string saved = "\xEF\xBB\xBF\xEF\xBB\xBFglobalNormalize=0\ntarget_quiet==-99\n";
    TempDir config;
    writeFile(config.file("Calmvoice.ini"), saved);
    const ToolRun run = render({"--config-dir", config.path()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(settingsBlock(run.out), "Settings file: " + config.file("Calmvoice.ini") +
                                          "\n  line 1: \xEF\xBB\xBFglobalNormalize=0: matches no key; the plug-in "
                                          "skips the line\n  line 2: target_quiet==-99: level -99 dB is outside the "
                                          "dialogs' -30 to 30 dB; the plug-in uses it as it is\n");
    EXPECT_NE(run.out.find("Global settings: target level -10.0 dB, boost on, quiet pauses off\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(readSound(out() + "/quiet.wav").samples, levelled(quiet_.samples, -99.0f, true));
    EXPECT_EQ(readSound(out() + "/loud.flac").samples, levelled(loud_.samples, -10.0f, true));
}

// ---- bad input -------------------------------------------------------------------------------

struct BadInput {
    // One way of giving render something it must refuse. prepare is a plain function pointer, so
    // the lambdas can't capture and receive the folder, the path of a sound file that is fine and
    // the intended output folder instead.
    const char* name;
    // Puts the offending thing into the folder and returns the arguments after "render".
    std::vector<std::string> (*prepare)(const TempDir& dir, const std::string& good, const std::string& out);
    const char* subject;  // the file named in the message, relative to the folder
    const char* reason;
};

// The offending file comes second, behind one that is fine, so the message has to pick out the
// right one of the two.
std::vector<std::string> withSpeaker(const std::string& speaker, const std::string& good, const std::string& out)
{
    return {CALMVOICE_PLUGIN_PATH, good, speaker, "-o", out};
}

// The rows are lambdas that run inside the test, so every file is made in that row's own temporary
// folder and no row sees another's.
const BadInput kBadInputs[] = {
    {"missing speaker file",
     [](const TempDir& dir, const std::string& good, const std::string& out) {
         return withSpeaker(dir.file("absent.wav"), good, out);
     },
     "absent.wav", "No such file or directory"},
    {"text posing as audio",
     [](const TempDir& dir, const std::string& good, const std::string& out) {
         writeFile(dir.file("notes.wav"), "these are not samples\n");
         return withSpeaker(dir.file("notes.wav"), good, out);
     },
     "notes.wav", "not a readable audio file"},
    {"44.1 kHz",
     [](const TempDir& dir, const std::string& good, const std::string& out) {
         Sound sound = speaker(5000.0, 0.2, 1, 300.0);
         // Only the stated rate changes, the samples stay those of the other fixtures, so the rate
         // is the one thing to object to.
         sound.rate = 44100;
         writeSound(dir.file("cd.wav"), sound);
         return withSpeaker(dir.file("cd.wav"), good, out);
     },
     "cd.wav", "sample rate is 44100 Hz"},
    {"24-bit samples",
     [](const TempDir& dir, const std::string& good, const std::string& out) {
         Sound sound = speaker(5000.0, 0.2, 1, 300.0);
         sound.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
         writeSound(dir.file("deep.wav"), sound);
         return withSpeaker(dir.file("deep.wav"), good, out);
     },
     "deep.wav", "samples are 24-bit, not 16-bit PCM"},
    {"three channels",
     [](const TempDir& dir, const std::string& good, const std::string& out) {
         writeSound(dir.file("surround.wav"), speaker(5000.0, 0.2, 3, 300.0));
         return withSpeaker(dir.file("surround.wav"), good, out);
     },
     "surround.wav", "3 channels"},
    {"library that is not a plug-in",
     [](const TempDir& dir, const std::string& good, const std::string& out) {
         // The literal is split because E is a hexadecimal digit: in "\x7fELF" it would be read as
         // part of the escape. The file begins with the four ELF magic bytes and has nothing
         // usable behind them.
         writeFile(dir.file("fake.so"), "\x7f" "ELF? no\n");
         return std::vector<std::string>{dir.file("fake.so"), good, "-o", out};
     },
     "fake.so", "not an ELF file"},
    {"wrong API version",
     [](const TempDir&, const std::string& good, const std::string& out) {
         return std::vector<std::string>{fakePlugin("api_version_25"), good, "-o", out};
     },
     "api_version_25.so", "plug-in API version 25"},
    {"output folder under a file",
     [](const TempDir& dir, const std::string& good, const std::string&) {
         // An ordinary file where a folder is needed, so blocker/out can't be created whatever the
         // user's rights; a folder without write permission wouldn't stop root.
         writeFile(dir.file("blocker"), "");
         return std::vector<std::string>{CALMVOICE_PLUGIN_PATH, good, "-o", dir.file("blocker/out")};
     },
     "blocker/out", "cannot create the output folder"},
    {"two inputs with one nickname",
     [](const TempDir& dir, const std::string& good, const std::string& out) {
         // The two files differ in folder and type, but both are called "good" once those are
         // taken away, and that is the name under which the plug-in remembers a speaker.
         mkdir(dir.file("dup").c_str(), 0755);
         writeSound(dir.file("dup/good.flac"), speaker(3000.0, 0.5, 1, 200.0));
         return withSpeaker(dir.file("dup/good.flac"), good, out);
     },
     "dup/good.flac", "good.wav; the plug-in would take both for one speaker"},
    {"an input named as the mix",
     [](const TempDir& dir, const std::string& good, const std::string& out) {
         writeSound(dir.file("mix.wav"), speaker(3000.0, 0.5, 1, 200.0));
         return withSpeaker(dir.file("mix.wav"), good, out);
     },
     "mix.wav", "its levelled copy would take the name of the mix (mix.wav)"},
    {"output would overwrite the input",
     [](const TempDir& dir, const std::string& good, const std::string&) {
         // The output folder is the one the input lies in, so the levelled good.wav would land on
         // its own source.
         return std::vector<std::string>{CALMVOICE_PLUGIN_PATH, good, "-o", dir.path()};
     },
     "good.wav", "would overwrite it"},
};

TEST(RenderBadInput, OneClearMessageNonZeroExitNothingLeftBehind)
{
    for (const BadInput& c : kBadInputs) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string good = dir.file("good.wav");
        writeSound(good, speaker(3000.0, 0.5, 1, 200.0));
        const std::string out = dir.file("out");
        const std::vector<std::string> args = c.prepare(dir, good, out);
        // Listed after prepare has made its files, so any difference later on comes from the
        // render itself.
        const std::vector<std::string> before = listFolder(dir.path());
        std::vector<std::string> command = {"render"};
        command.insert(command.end(), args.begin(), args.end());

        const ToolRun run = runTool(command);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        // Exactly one newline means one message of one line, with no second error caused by the
        // first.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.err.rfind("calmvoice-host: ", 0), 0u) << run.err;
        EXPECT_NE(run.err.find(std::string(c.subject)), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(listFolder(dir.path()), before) << "a failed render left something behind";
        EXPECT_EQ(run.leftovers, std::vector<std::string>{}) << "a failed render left a temporary folder";
        // Nothing on stdout: the input has to be refused before any part of the table is printed.
        EXPECT_EQ(run.out, "");
    }
}

// Whatever the user names is looked at before anything reads it: one line naming the path and what
// it is, at once (a pipe without a writer would otherwise wait for ever), and never a verdict on
// the plug-in.
TEST(WrongKindOfInput, IsNamedAtOnceInOneLine)
{
    TempDir dir;
    const std::string good = dir.file("good.wav");
    writeSound(good, speaker(3000.0, 0.5, 1, 200.0));
    ASSERT_EQ(mkdir(dir.file("folder").c_str(), 0755), 0);
    // No process ever opens these pipes for writing, so a plain open for reading would block and
    // the test would hang instead of failing. The tool has to ask for the file's type first.
    ASSERT_EQ(mkfifo(dir.file("pipe").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo(dir.file("pipe.so").c_str(), 0644), 0);
    writeFile(dir.file("empty"), "");
    // --config-dir names a folder that is fine in itself; what is wrong is the Calmvoice.ini
    // inside it, a folder here and a pipe below, so the message has to give the path of that file
    // and not of the option's argument.
    ASSERT_EQ(mkdir(dir.file("ini-folder").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("ini-folder/Calmvoice.ini").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("ini-pipe").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo(dir.file("ini-pipe/Calmvoice.ini").c_str(), 0644), 0);
    const std::string plugin = CALMVOICE_PLUGIN_PATH;
    const std::string out = dir.file("out");
    const struct {
        std::vector<std::string> args;
        std::string subject;
        std::string what;
    } cases[] = {
        {{"check", dir.file("folder")}, dir.file("folder"), "is a folder, not a plug-in library"},
        {{"check", dir.file("pipe")}, dir.file("pipe"), "is a named pipe (FIFO), not a plug-in library"},
        {{"check", dir.file("empty")}, dir.file("empty"), "is empty, not a plug-in library"},
        {{"check", "/dev/null"}, "/dev/null", "is a device, not a plug-in library"},
        {{"render", dir.file("pipe.so"), good, "-o", out}, dir.file("pipe.so"),
         "is a named pipe (FIFO), not a plug-in library"},
        {{"render", plugin, dir.file("folder"), "-o", out}, dir.file("folder"), "is a folder, not an audio file"},
        {{"render", plugin, dir.file("pipe"), "-o", out}, dir.file("pipe"), "is a named pipe (FIFO), not an audio file"},
        {{"render", plugin, dir.file("empty"), "-o", out}, dir.file("empty"), "is empty, not an audio file"},
        {{"render", plugin, "/dev/zero", "-o", out}, "/dev/zero", "is a device, not an audio file"},
        {{"render", plugin, good, "-o", out, "--config-dir", dir.file("ini-folder")},
         dir.file("ini-folder/Calmvoice.ini"), "is a folder, not a settings file"},
        {{"render", plugin, good, "-o", out, "--config-dir", dir.file("ini-pipe")}, dir.file("ini-pipe/Calmvoice.ini"),
         "is a named pipe (FIFO), not a settings file"},
        {{"gui", plugin, dir.file("pipe")}, dir.file("pipe"), "is a named pipe (FIFO), not an audio file"},
        {{"gui", plugin, good, "--config-dir", dir.file("ini-pipe")}, dir.file("ini-pipe/Calmvoice.ini"),
         "is a named pipe (FIFO), not a settings file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.subject);
        const ToolRun run = runTool(c.args);
        EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
        // The line has to begin with program, path and description in this order; the message may
        // go on after that.
        EXPECT_EQ(run.err.rfind("calmvoice-host: " + c.subject + ": " + c.what, 0), 0u) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(run.out, "");
        // Asked in every case, although only the render commands name this folder: an input of the
        // wrong kind must be refused before the output folder is made.
        EXPECT_FALSE(fileExists(out));
    }
}

TEST(RenderBadInput, FailureLeavesAnExistingOutputFolderAsItWas)
{
    TempDir dir;
    writeSound(dir.file("good.wav"), speaker(3000.0, 0.5, 1, 200.0));
    const std::string out = dir.file("out");
    ASSERT_EQ(mkdir(out.c_str(), 0755), 0);
    // A file of the user's own in a folder that was there before. Cleaning up after a failure may
    // take away only what the render made, so the folder and this file have to survive.
    writeFile(out + "/keep.txt", "mine");
    const ToolRun run = runTool({"render", fakePlugin("api_version_25"), dir.file("good.wav"), "-o", out});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(listFolder(out), std::vector<std::string>{"keep.txt"});
}

// ---- demo voices -----------------------------------------------------------------------------

TEST(DemoVoices, AreWhatTheClientDeliversAndSmall)
{
    for (const char* name : {"quiet.flac", "loud.flac", "burst.flac"}) {
        SCOPED_TRACE(name);
        const std::string path = std::string(CALMVOICE_DEMO_VOICES) + name;
        const Sound sound = readSound(path);
        EXPECT_EQ(sound.rate, 48000);
        EXPECT_EQ(sound.channels, 1);
        EXPECT_EQ(sound.format, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
        // More than 3 s: in a mono file the sample count is the frame count, so the limit is
        // 144000.
        EXPECT_GT(sound.samples.size(), std::size_t(3 * 48000));
        // The size on disk in bytes, less than 300 KiB (307200), and not the length of the sound.
        EXPECT_LT(readFile(path).size(), std::size_t(300 * 1024));
    }
}

// ---- package and install ---------------------------------------------------------------------

std::map<std::string, std::string> iniFields(const std::string& text)
{
    // Splits at the first " = " with its blanks; a line without it is passed over, and a repeated
    // key keeps its last value. Quotation marks stay part of the value, which is why the test
    // below adds them to the library's description.
    std::map<std::string, std::string> fields;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        const std::size_t equals = line.find(" = ");
        if (equals != std::string::npos) {
            fields[line.substr(0, equals)] = line.substr(equals + 3);
        }
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return fields;
}

TEST(Package, HoldsPackageIniAndTheLibraryTheClientInstalls)
{
    TempDir dir;
    const std::string command = std::string("cd '") + dir.path() + "' && unzip -q '" + CALMVOICE_PACKAGE_PATH + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(listFolder(dir.path()), (std::vector<std::string>{"package.ini", "plugins"}));
    EXPECT_EQ(listFolder(dir.file("plugins")), std::vector<std::string>{"calmvoice_linux_amd64.so"});
    // A comparison byte by byte, so the package holds the very library that the other tests run on
    // and not an older build of it.
    EXPECT_EQ(readFile(dir.file("plugins/calmvoice_linux_amd64.so")), readFile(CALMVOICE_PLUGIN_PATH));

    // The installer shows these; they must say what the library itself says.
    std::string error;
    auto library = hostsim::PluginLibrary::load(CALMVOICE_PLUGIN_PATH, true, error);
    ASSERT_NE(library, nullptr) << error;
    const auto fields = iniFields(readFile(dir.file("package.ini")));
    // The count catches a field too many; a missing one makes at() throw, which also fails the
    // test.
    EXPECT_EQ(fields.size(), 6u);
    EXPECT_EQ(fields.at("Name"), library->entry().name());
    EXPECT_EQ(fields.at("Type"), "Plugin");
    EXPECT_EQ(fields.at("Author"), library->entry().author());
    EXPECT_EQ(fields.at("Version"), library->entry().version());
    EXPECT_EQ(fields.at("Platforms"), "linux_amd64");
    EXPECT_EQ(fields.at("Description"), std::string("\"") + library->entry().description() + "\"");
}

// Runs a cmake command line with the given environment; returns its exit status and output.
int runCMake(const std::string& environment, const std::string& arguments, std::string& output, const TempDir& dir)
{
    // The environment goes in front through env, so it applies to this one command and the test
    // process keeps its own. The log is overwritten by each call, so output holds only the latest
    // one, and it lies in dir, where later listings will see it.
    const std::string command = "env " + environment + " cmake " + arguments + " > '" + dir.file("cmake.log") +
                                "' 2>&1";
    const int status = std::system(command.c_str());
    output = readFile(dir.file("cmake.log"));
    return status;
}

// The folder is the installing user's, found when the install runs, not when the build was
// configured; the Flathub client's too once it has been started.
TEST(Package, InstallPutsTheLibraryWhereTheInstallingUsersClientLooksAndUninstallTakesItAway)
{
    const std::string library = "calmvoice_linux_amd64.so";
    const std::string flathub = ".var/app/com.teamspeak.TeamSpeak3/.ts3client";
    const std::string oldFlathub = ".var/app/com.teamspeak.TeamSpeak/.ts3client";
    const struct {
        const char* name;
        std::vector<std::string> clientFolders;  // made in the home first
        // A named folder replaces the usual places and isn't added to them: in the last case the
        // Flathub folder exists and still must not receive a copy.
        bool namedFolder;                        // CALMVOICE_TS3_PLUGIN_DIR given
        std::vector<std::string> expected;       // relative to the home, or to the named folder's parent
    } cases[] = {
        {"own client only", {}, false, {".ts3client/plugins/"}},
        {"and the Flathub client", {flathub}, false, {".ts3client/plugins/", flathub + "/plugins/"}},
        {"and the Flathub client under its former id", {oldFlathub}, false,
         {".ts3client/plugins/", oldFlathub + "/plugins/"}},
        {"a folder named in the environment", {flathub}, true, {"elsewhere/"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir home;
        for (const std::string& folder : c.clientFolders) {
            // mkdir -p, because the client's folder lies several levels down in a home that is
            // still empty.
            ASSERT_EQ(std::system(("mkdir -p '" + home.file(folder) + "'").c_str()), 0);
        }
        // A home as the login gives it, without a trailing "/".
        const std::string homeDir = home.path().substr(0, home.path().size() - 1);
        std::string environment = "HOME='" + homeDir + "'";
        if (c.namedFolder) {
            environment += " CALMVOICE_TS3_PLUGIN_DIR='" + homeDir + "/elsewhere'";
        }
        std::string output;
        ASSERT_EQ(runCMake(environment, std::string("--install '") + CALMVOICE_BUILD_DIR + "' --component plugin", output,
                           home),
                  0)
            << output;
        // Searches the whole home by file name, so a copy put somewhere unexpected is found too.
        // The result file is called "found" and so doesn't list itself.
        const std::string all = "find '" + home.path() + "' -name " + library + " > '" + home.file("found") + "'";
        ASSERT_EQ(std::system(all.c_str()), 0);
        std::size_t count = 0;
        for (const std::string& folder : c.expected) {
            const std::string installed = homeDir + "/" + folder + library;
            EXPECT_EQ(readFile(installed), readFile(CALMVOICE_PLUGIN_PATH)) << installed;
            EXPECT_NE(output.find("Calmvoice: the plug-in is now " + installed), std::string::npos) << output;
            ++count;
        }
        const std::string everywhere = readFile(home.file("found"));
        // find prints one line per hit, so the number of newlines is the number of copies, which
        // has to equal the number of expected folders.
        EXPECT_EQ(std::size_t(std::count(everywhere.begin(), everywhere.end(), '\n')), count) << everywhere;

        std::string listed;
        for (const std::string& folder : c.expected) {
            // One path per line with no newline after the last, which is exactly how the manifest
            // has to read, in the order of the expected folders.
            listed += (listed.empty() ? "" : "\n") + homeDir + "/" + folder + library;
        }
        EXPECT_EQ(readFile(std::string(CALMVOICE_BUILD_DIR) + "/install_manifest_plugin.txt"), listed)
            << "the manifest lists what was installed";
        // The warning belongs only to an install by root into a home folder, so the test expects
        // it or its absence according to who runs it. A folder named in the environment is a
        // deliberate choice and brings no warning.
        const bool rootsOwnHome = geteuid() == 0 && !c.namedFolder;
        EXPECT_EQ(output.find("Calmvoice: installed as root, so into root's home (" + homeDir + ")") != std::string::npos,
                  rootsOwnHome)
            << output;

        ASSERT_EQ(runCMake(environment, std::string("--build '") + CALMVOICE_BUILD_DIR + "' --target uninstall", output,
                           home),
                  0)
            << output;
        for (const std::string& folder : c.expected) {
            EXPECT_FALSE(fileExists(home.file(folder + library))) << folder;
            EXPECT_NE(output.find("Calmvoice: removed " + homeDir + "/" + folder + library), std::string::npos) << output;
        }
        // Uninstalling a second time finds nothing to remove. That must still succeed, and the
        // message has to say where it looked.
        ASSERT_EQ(runCMake(environment, std::string("--build '") + CALMVOICE_BUILD_DIR + "' --target uninstall", output,
                           home),
                  0)
            << output;
        const std::size_t notInstalled = output.find("Calmvoice: the plug-in was not installed in ");
        ASSERT_NE(notInstalled, std::string::npos) << output;
        const std::string places = output.substr(notInstalled, output.find('\n', notInstalled) - notInstalled);
        // CMake joins the items of a list with semicolons, so one in the message would mean that
        // the list of places was printed raw instead of as text.
        EXPECT_EQ(places.find(';'), std::string::npos) << "a CMake list: " << places;
        // The message gives the folder without its final slash, so the last character of the
        // expected entry is taken off: ".ts3client/plugins/" becomes ".ts3client/plugins".
        EXPECT_NE(places.find(homeDir + "/" + c.expected[0].substr(0, c.expected[0].size() - 1)), std::string::npos)
            << places;
    }
}

// A build made as root, installed by the user whose client it is: cmake would copy the library and
// then fail on the manifest it writes into the build folder. It says what to do and installs nothing.
TEST(Package, InstallFromABuildFolderOfAnotherUserSaysWhatToDoAndInstallsNothing)
{
    struct stat build {};
    ASSERT_EQ(stat(CALMVOICE_BUILD_DIR, &build), 0);
    // The situation needs both sides: root, in order to act as another user, and a build folder
    // that this other user can't write. Any other setup is skipped, because the install might then
    // succeed.
    if (geteuid() != 0 || build.st_uid != 0 || (build.st_mode & S_IWOTH) != 0) {
        GTEST_SKIP() << "needs root and a build folder only root can write, to install as the user nobody";
    }
    TempDir home;
    // 65534 is the usual id of the user and group nobody. The home is handed over so that the
    // install could write there, which leaves the build folder as the only obstacle.
    ASSERT_EQ(chown(home.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(home.path().c_str(), 0755), 0);
    const std::string homeDir = home.path().substr(0, home.path().size() - 1);
    // runuser changes to the other user without a password. The redirection stands outside it and
    // belongs to the calling shell, so root opens the log and the file appears even though the
    // install itself is refused.
    const std::string command = "runuser -u nobody -- env HOME='" + homeDir + "' cmake --install '" +
                                CALMVOICE_BUILD_DIR + "' --component plugin > '" + home.file("cmake.log") + "' 2>&1";
    const int status = std::system(command.c_str());
    std::string output = readFile(home.file("cmake.log"));
    EXPECT_NE(status, 0) << output;
    // CMake indents and wraps an error's text.
    for (std::size_t at; (at = output.find("\n  ")) != std::string::npos;) {
        output.replace(at, 3, " ");
    }
    EXPECT_NE(output.find("Calmvoice: nothing installed: the build folder " + std::string(CALMVOICE_BUILD_DIR) +
                          " belongs to another user"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("BUILD_DIR=build-mine scripts/demo.sh"), std::string::npos) << output;
    EXPECT_EQ(listFolder(home.path()), std::vector<std::string>{"cmake.log"}) << "something was installed";
}

TEST(Package, InstallCanBeStagedUnderDestdir)
{
    TempDir home;
    TempDir stage;
    std::string output;
    const std::string homeDir = home.path().substr(0, home.path().size() - 1);
    // Both folders are given without their final slash, as a user would type them. The log goes
    // into home, which is why the listing at the end still shows one file there.
    ASSERT_EQ(runCMake("HOME='" + homeDir + "' DESTDIR='" + stage.path().substr(0, stage.path().size() - 1) + "'",
                       std::string("--install '") + CALMVOICE_BUILD_DIR + "' --component plugin", output, home),
              0)
        << output;
    // DESTDIR is an absolute folder in front of another absolute one.
    const std::string installed = stage.path() + homeDir.substr(1) + "/.ts3client/plugins/calmvoice_linux_amd64.so";
    // The home's own leading slash is dropped, because the stage's path ends in one: a stage
    // /tmp/s/ and a home /tmp/h give /tmp/s/tmp/h/.ts3client/plugins/ and the library's name.
    EXPECT_EQ(readFile(installed), readFile(CALMVOICE_PLUGIN_PATH)) << installed;
    // The real home must hold nothing but the log, since a staged install writes only below
    // DESTDIR.
    EXPECT_EQ(listFolder(home.path()), std::vector<std::string>{"cmake.log"});
}

}  // namespace
