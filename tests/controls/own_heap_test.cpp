// A host with a global operator new and delete of its own, as a client built with its own allocator
// has: every block it hands out carries a header, and a block without one reaches its delete only
// if it came from another allocator. Qt frees what the plug-in's widgets allocate and the other way
// round, so the plug-in must allocate and free through the process's operators, never its own copy.
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QSlider>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "controls/menu_items.h"
#include "tests/controls/controls_fixture.h"

namespace {

// Replaces the global allocation operators of the test program with ones that put a tagged header
// before each block, then works the dialogs and toggles and counts the blocks that come back
// without the tag. Every form of new ends in allocate and every form of delete in release, so both
// sides agree on where the header lies. The counter is shared by the whole process: it is set to
// zero before the plug-in starts and read after the fixture is torn down, so what shutdown frees
// is counted too.
constexpr std::uint64_t kTag = 0x4f574e48454150ull;  // "OWNHEAP"
// Room for a 64-bit Header of 8 + 8 bytes, and a step that keeps a block at the 16-byte alignment
// malloc gives there.
constexpr std::size_t kHeader = 16;

// Lies directly before the block handed out. The distance back to the start of the allocation
// varies with the alignment, so base keeps the pointer that free needs.
struct Header {
    std::uint64_t tag;
    void* base;
};

// Atomic because a delete can run on any thread. Its initialiser is a constant, so it is ready
// before start-up code first allocates.
std::atomic<std::size_t> foreignBlocks{0};

// Returns null when memory runs out; whether that becomes an exception is left to the caller.
void* allocate(std::size_t size, std::size_t alignment) noexcept
{
    // For an alignment of 64 the block starts 64 bytes in and its header fills bytes 48 to 63; up
    // to 16, the offset is 16.
    const std::size_t offset = alignment > kHeader ? alignment : kHeader;
    // aligned_alloc wants a size that is a multiple of the alignment. 100 bytes at 64 give (64 +
    // 100 + 63) / 64 * 64 = 192.
    const std::size_t total = (offset + size + alignment - 1) / alignment * alignment;
    void* base = alignment > kHeader ? std::aligned_alloc(alignment, total) : std::malloc(offset + size);
    if (base == nullptr) {
        return nullptr;
    }
    auto* block = static_cast<char*>(base) + offset;
    *reinterpret_cast<Header*>(block - sizeof(Header)) = Header{kTag, base};
    return block;
}

void release(void* block) noexcept
{
    // Deleting null is allowed, and there is no header in front of it to read.
    if (block == nullptr) {
        return;
    }
    auto* header = reinterpret_cast<Header*>(static_cast<char*>(block) - sizeof(Header));
    if (header->tag != kTag) {
        // Not ours: another operator new (the plug-in's own copy, which takes malloc) made it.
        foreignBlocks.fetch_add(1);
        std::free(block);
        return;
    }
    header->tag = 0;
    std::free(header->base);
}

// The throwing forms of new come through here; the nothrow forms call allocate directly and pass
// its null on.
void* allocateOrThrow(std::size_t size, std::size_t alignment)
{
    void* block = allocate(size == 0 ? 1 : size, alignment);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

}  // namespace

void* operator new(std::size_t size) { return allocateOrThrow(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size) { return allocateOrThrow(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, alignof(std::max_align_t)); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size, alignof(std::max_align_t)); }
void* operator new(std::size_t size, std::align_val_t a) { return allocateOrThrow(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a) { return allocateOrThrow(size, std::size_t(a)); }
void* operator new(std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate(size, std::size_t(a)); }
void* operator new[](std::size_t size, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate(size, std::size_t(a)); }
// The delete forms drop the size and alignment they are given, because the header already tells
// where the allocation began.
void operator delete(void* block) noexcept { release(block); }
void operator delete[](void* block) noexcept { release(block); }
void operator delete(void* block, std::size_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t) noexcept { release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { release(block); }
void operator delete(void* block, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept { release(block); }

namespace controls_test {
namespace {

enum class Close { Apply, Reset, WindowClose, StillOpenAtShutdown };

struct HeapCase {
    const char* name;
    int menuItemID;
    Close close;
};

class OwnHeap : public ControlsTest {
protected:
    void SetUp() override
    {
        foreignBlocks = 0;
        ControlsTest::SetUp();
    }
    void TearDown() override
    {
        ControlsTest::TearDown();
        EXPECT_EQ(foreignBlocks.load(), 0u) << "the process's operator delete was given a block it never made";
    }

    // Only the global settings sit in the global menu, so any other item is clicked in Alice's
    // client menu.
    void open(int menuItemID)
    {
        if (menuItemID == MENU_ID_GLOBAL_SETTINGS) {
            clickGlobal(menuItemID);
        } else {
            clickClient(menuItemID, kAlice);
        }
    }
};

class OwnHeapDialogs : public OwnHeap, public ::testing::WithParamInterface<HeapCase> {};

TEST_P(OwnHeapDialogs, DialogsAllocateAndFreeThroughTheProcesssOperators)
{
    const HeapCase& c = GetParam();
    open(c.menuItemID);
    const DialogWidgets widgets = onlyDialog();
    ASSERT_NE(widgets.dialog, nullptr);
    // Moving the slider gives the value label a new text, so strings are replaced while the dialog
    // lives and not just freed at its end.
    widgets.slider->setValue(-3);
    widgets.checkBox->click();
    switch (c.close) {
    case Close::Apply: widgets.applyButton->click(); break;
    case Close::Reset: widgets.resetButton->click(); break;
    case Close::WindowClose: widgets.dialog->close(); break;
    case Close::StillOpenAtShutdown: stopPlugin(); break;
    }
    // A closed dialog is destroyed by a deferred delete. Running it here makes those frees happen
    // inside the test.
    processDeferredDeletes();
    EXPECT_TRUE(visibleDialogs().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Dialogs, OwnHeapDialogs,
    ::testing::Values(HeapCase{"GlobalApply", MENU_ID_GLOBAL_SETTINGS, Close::Apply},
                      HeapCase{"GlobalReset", MENU_ID_GLOBAL_SETTINGS, Close::Reset},
                      HeapCase{"GlobalWindowClose", MENU_ID_GLOBAL_SETTINGS, Close::WindowClose},
                      HeapCase{"GlobalOpenAtShutdown", MENU_ID_GLOBAL_SETTINGS, Close::StillOpenAtShutdown},
                      HeapCase{"ClientApply", MENU_ID_CLIENT_SETTINGS, Close::Apply},
                      HeapCase{"ClientReset", MENU_ID_CLIENT_SETTINGS, Close::Reset},
                      HeapCase{"ClientWindowClose", MENU_ID_CLIENT_SETTINGS, Close::WindowClose},
                      HeapCase{"ClientOpenAtShutdown", MENU_ID_CLIENT_SETTINGS, Close::StillOpenAtShutdown}),
    [](const ::testing::TestParamInfo<HeapCase>& info) { return std::string(info.param.name); });

TEST_F(OwnHeap, TogglesAllocateAndFreeThroughTheProcesssOperators)
{
    // The first round switches the AGC off and ignores Alice, the second undoes both. That makes 2
    // x 2 notices and a file back at its starting values.
    for (int round = 0; round < 2; ++round) {
        clickGlobal(MENU_ID_TOGGLE_AGC);
        clickClient(MENU_ID_TOGGLE_IGNORE, kAlice);
    }
    EXPECT_EQ(host().messages().size(), 4u);
    EXPECT_EQ(fileContent(), globalLines(true, true, "-10"));
}

}  // namespace
}  // namespace controls_test
