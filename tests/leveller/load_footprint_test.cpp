// What loading and starting the built plug-in asks of the process's address space: within 16 MiB,
// with every tab it can level playing at once.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <vector>

#include "tests/support/plugin_fixture.h"

// The sanitizers' own shadow mappings dwarf any limit.
#if !defined(CALMVOICE_SANITIZED)

namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr uint64 kTabsAtOnce = 32;
const std::vector<std::int16_t> kLoud(960, 20000);

std::size_t addressSpace()
{
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0;
    statm >> pages;
    return pages * static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
}

// The process may map at most `headroom` more while this lives.
class AddressSpaceLimit {
public:
    explicit AddressSpaceLimit(std::size_t headroom)
    {
        getrlimit(RLIMIT_AS, &before_);
        const rlimit limit{addressSpace() + headroom, before_.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
    }
    ~AddressSpaceLimit() { setrlimit(RLIMIT_AS, &before_); }
    AddressSpaceLimit(const AddressSpaceLimit&) = delete;
    AddressSpaceLimit& operator=(const AddressSpaceLimit&) = delete;

private:
    rlimit before_{};
};

class LoadFootprint : public testing_support::PluginTest {
protected:
    void SetUp() override
    {
        PluginTest::SetUp();
        // Once first, so that what the loader and the host map for good is mapped already.
        loadPlugin();
        startPlugin();
        stopPlugin();
        unloadPlugin();
    }
};

TEST_F(LoadFootprint, LoadsStartsAndLevelsEveryTabWithinSixteenMiB)
{
    const AddressSpaceLimit limit(16 * kMiB);
    ASSERT_NO_FATAL_FAILURE(loadPlugin());
    startPlugin();
    for (uint64 tab = 1; tab <= kTabsAtOnce; ++tab) {
        for (anyID client = 1; client <= 8; ++client) {
            EXPECT_NE(play(client * 97, kLoud, 1, tab), kLoud) << "tab " << tab;
        }
    }
}

}  // namespace

#endif
