/*
 * Counts heap calls made anywhere in the process between startCountingAllocations() and
 * stopCountingAllocations(), whichever library or thread makes them. One flag and one counter are
 * shared by two builds: under a sanitizer its malloc hook feeds them, otherwise the replacement
 * malloc family below counts and forwards to glibc. Outside the window calls pass through
 * uncounted. allocationCountingWorks() tells whether a count means anything, since a sanitizer can
 * refuse the hook.
 */
#include "tests/reliability/allocation_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// Both are constant-initialized, so a malloc made before any constructor has run finds them ready.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void noteAllocation()
{
    // Relaxed order is enough for a plain tally: no other data is published through it.
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers with these macros, Clang through __has_feature.
#define CV_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define CV_SANITIZER_ALLOCATOR 1
#endif
#endif

#ifdef CV_SANITIZER_ALLOCATOR

// A sanitizer owns malloc and operator new; its hooks see every allocation, the plug-in's included.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*mallocHook)(const volatile void*, std::size_t),
                                                         void (*freeHook)(const volatile void*));

namespace {

void onMalloc(const volatile void*, std::size_t)
{
    noteAllocation();
}

void onFree(const volatile void*) {}

const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;

}  // namespace

bool allocationCountingWorks()
{
    return hooksInstalled;
}

#else

// The executable's malloc family interposes on every library loaded later, the plug-in included
// (it carries its own operator new, which calls malloc).
extern "C" {
// glibc's own names for its allocator; forwarding to malloc itself would recurse without end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);

void* malloc(std::size_t size) noexcept
{
    noteAllocation();
    return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_calloc(count, size);
}

void* realloc(void* pointer, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_realloc(pointer, size);
}

void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept
{
    noteAllocation();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        // Failure is reported by the return value, and *result keeps its old content.
        return ENOMEM;
    }
    *result = pointer;
    return 0;
}

void free(void* pointer) noexcept
{
    if (pointer != nullptr) {
        noteAllocation();
    }
    __libc_free(pointer);
}
}

void* operator new(std::size_t size)
{
    // operator new must return a non-null pointer even for size 0, where malloc may return null.
    // The malloc above does the counting, so nothing is noted here.
    void* pointer = malloc(size == 0 ? 1 : size);
    if (pointer == nullptr) {
        throw std::bad_alloc();
    }
    return pointer;
}

void* operator new[](std::size_t size)
{
    return operator new(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return malloc(size == 0 ? 1 : size);
}

void operator delete(void* pointer) noexcept
{
    free(pointer);
}

void operator delete[](void* pointer) noexcept
{
    free(pointer);
}

void operator delete(void* pointer, std::size_t) noexcept
{
    free(pointer);
}

void operator delete[](void* pointer, std::size_t) noexcept
{
    free(pointer);
}

bool allocationCountingWorks()
{
    return true;
}

#endif

void startCountingAllocations()
{
    // Cleared before the flag opens, so no counted call is wiped.
    allocations.store(0);
    counting.store(true);
}

long stopCountingAllocations()
{
    // Closed before reading, so later calls stay out of the result.
    counting.store(false);
    return allocations.load();
}
