// The built library audited the way wheel auditors hold a manylinux policy: which glibc and libgcc_s
// versions it asks for, what it needs, how it reaches Qt, what it exports, which CPUs can run it.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/simulator/plugin_library.h"
#include "host/tool/elf_info.h"
#include "host/tool/instruction_level.h"

namespace {

// The policy. glibc 2.17 is the oldest a supported system has (CentOS 7, manylinux2014); every GCC
// since 4.2 has the unwinder's GCC_4.2.0.
const std::vector<int> kGlibcFloor = {2, 17};
const std::vector<int> kLibgccFloor = {4, 2, 0};
const std::vector<std::string> kAllowedNeeded = {"libc.so.6",       "libm.so.6", "libpthread.so.0",
                                                 "libdl.so.2",      "librt.so.1", "ld-linux-x86-64.so.2",
                                                 "libgcc_s.so.1"};

std::vector<int> numbers(const std::string& text)
{
    std::vector<int> result;
    std::istringstream in(text);
    for (std::string part; std::getline(in, part, '.');) {
        result.push_back(std::stoi(part));
    }
    return result;
}

class Audit : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        ASSERT_TRUE(hostsim::readElfDynamicInfo(CALMVOICE_PLUGIN_PATH, info_, error)) << error;
    }
    // Every import bound to a version of `prefix` ("GLIBC_"), with the version's numbers.
    std::vector<std::pair<std::string, std::vector<int>>> versions(const std::string& prefix) const
    {
        std::vector<std::pair<std::string, std::vector<int>>> found;
        for (const hostsim::ElfImport& import : info_.imported) {
            if (import.version.rfind(prefix, 0) == 0) {
                found.push_back({import.name + "@" + import.version, numbers(import.version.substr(prefix.size()))});
            }
        }
        return found;
    }

    hostsim::ElfDynamicInfo info_;
};

#ifdef CALMVOICE_SANITIZED
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "sanitizer builds need the shared C++ and sanitizer runtimes"
#else
#define SKIP_UNDER_SANITIZERS() (void)0
#endif

TEST_F(Audit, AsksForNoGlibcVersionAboveTheFloor)
{
    SKIP_UNDER_SANITIZERS();
    const auto glibc = versions("GLIBC_");
    ASSERT_FALSE(glibc.empty()) << "the reader found no glibc symbol versions at all";
    std::string highest;
    std::vector<int> top;
    for (const auto& [symbol, version] : glibc) {
        EXPECT_LE(version, kGlibcFloor) << symbol;
        if (version > top) {
            top = version;
            highest = symbol;
        }
    }
    RecordProperty("highest_glibc", highest);
    std::printf("highest glibc symbol version: %s\n", highest.c_str());
}

TEST_F(Audit, TakesTheUnwinderFromLibgccAtMostGcc420)
{
    SKIP_UNDER_SANITIZERS();
    for (const auto& [symbol, version] : versions("GCC_")) {
        EXPECT_LE(version, kLibgccFloor) << symbol;
    }
}

TEST_F(Audit, BindsNoSymbolToAnyOtherVersion)
{
    SKIP_UNDER_SANITIZERS();
    // Qt_5 / Qt_5.15 (a Qt the client may not have), GLIBCXX_ / CXXABI_ (a C++ runtime it does not bring).
    for (const hostsim::ElfImport& import : info_.imported) {
        if (!import.version.empty()) {
            EXPECT_TRUE(import.version.rfind("GLIBC_", 0) == 0 || import.version.rfind("GCC_", 0) == 0)
                << import.name << "@" << import.version << " from " << import.file;
        }
    }
}

TEST_F(Audit, TakesQtFromTheClientUnversioned)
{
    SKIP_UNDER_SANITIZERS();
    std::size_t qt = 0;
    for (const hostsim::ElfImport& import : info_.imported) {
        // Qt's classes and functions, mangled: _ZN7QWidget..., _ZNK7QString..., _ZTV...
        if (import.name.find("7QWidget") != std::string::npos || import.name.find("7QString") != std::string::npos ||
            import.name.find("7QObject") != std::string::npos) {
            ++qt;
            EXPECT_EQ(import.version, "") << import.name << " is bound to " << import.file;
        }
    }
    EXPECT_GT(qt, 0u) << "the dialogs take QWidget, QString and QObject from the client";
}

TEST_F(Audit, NeedsOnlyTheSystemLibraries)
{
    SKIP_UNDER_SANITIZERS();
    ASSERT_FALSE(info_.needed.empty());
    for (const std::string& library : info_.needed) {
        EXPECT_NE(std::find(kAllowedNeeded.begin(), kAllowedNeeded.end(), library), kAllowedNeeded.end()) << library;
    }
}

TEST_F(Audit, ExportsTheEntryPointsTheHostKnowsAndTheMapLists)
{
    std::vector<std::string> expected = hostsim::entryPointNames();
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> entryPoints;
    for (const std::string& name : info_.exported) {
        // operator new and delete stay preemptible, so that the process's own serve the library.
        if (!hostsim::isAllocationFunction(name)) {
            entryPoints.push_back(name);
        }
    }
    EXPECT_EQ(entryPoints, expected);

    // The version script is what makes everything else local; it must list exactly the same names.
    std::ifstream map(CALMVOICE_EXPORTS_MAP);
    ASSERT_TRUE(map) << CALMVOICE_EXPORTS_MAP;
    std::vector<std::string> listed;
    std::vector<std::string> listedAllocation;
    for (std::string line; std::getline(map, line);) {
        const std::size_t start = line.find_first_not_of(' ');
        const std::size_t end = line.find(';');
        if (start == std::string::npos || end == std::string::npos || line[start] == '#') {
            continue;
        }
        const std::string name = line.substr(start, end - start);
        if (name.rfind("ts3plugin_", 0) == 0) {
            listed.push_back(name);
        } else if (name.rfind("_Z", 0) == 0) {
            listedAllocation.push_back(name);
        }
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected);
    std::vector<std::string> allocation = hostsim::allocationFunctionNames();
    std::sort(allocation.begin(), allocation.end());
    std::sort(listedAllocation.begin(), listedAllocation.end());
    EXPECT_EQ(listedAllocation, allocation);
}

TEST_F(Audit, RunsOnEveryX8664Cpu)
{
#ifdef CALMVOICE_SANITIZED
    GTEST_SKIP() << "UndefinedBehaviorSanitizer puts data before each function, which a disassembler reads as code";
#endif
    ASSERT_FALSE(info_.code.empty());
    hostsim::InstructionLevel level;
    std::string error;
    ASSERT_TRUE(hostsim::scanInstructionLevel(CALMVOICE_PLUGIN_PATH, info_, level, error)) << error;
    EXPECT_EQ(level.level, 1) << level.instruction << " (" << level.feature << ") at 0x" << std::hex << level.address
                              << ": " << hostsim::levelName(level.level);
}

}  // namespace
