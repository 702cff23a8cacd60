/*
 * Counts heap calls and some file and sleep calls between a start and a stop, and can make chosen
 * allocations fail. Without a sanitizer, the program's own malloc family, operator new and delete,
 * and I/O wrappers tally each call and pass it on to the C library. Under a sanitizer a malloc
 * hook does the tallying, while I/O counting and forced failures report that they are unavailable.
 * The state is a few atomics shared by all threads, so calls from background threads are counted
 * too. A test asks whether counting works, starts, runs its code, then stops and reads.
 */
#include "tests/support/allocation_counter.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
std::atomic<long> ioCalls{0};
std::atomic<int> failuresLeft{0};
std::atomic<int> passesLeft{0};

// Decides whether the current allocation must fail, using up one pass or one failure. With 2
// passes and 1 failure armed, two calls return false, the third returns true and later ones return
// false again. Unused when a sanitizer owns the heap, hence the attribute.
[[maybe_unused]] bool outOfMemory()
{
    int left = failuresLeft.load(std::memory_order_relaxed);
    if (left > 0) {
        int passes = passesLeft.load(std::memory_order_relaxed);
        while (passes > 0) {
            // A failed exchange reloads the current value, so the loop retries with fresh numbers
            // and two threads never use up the same pass. If other threads take the last pass,
            // control falls through to the failures.
            if (passesLeft.compare_exchange_weak(passes, passes - 1, std::memory_order_relaxed)) {
                return false;
            }
        }
    }
    while (left > 0) {
        if (failuresLeft.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
            errno = ENOMEM;
            return true;
        }
    }
    return false;
}

void noteAllocation()
{
    if (counting.load(std::memory_order_relaxed)) {
        allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CV_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
// The feature test is nested because a preprocessor without __has_feature could not parse the call
// on the same line as the defined check.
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

// Installed during dynamic initialisation; allocations made before that are not seen by the hook.
const bool hooksInstalled = __sanitizer_install_malloc_and_free_hooks(&onMalloc, &onFree) != 0;

}  // namespace

bool allocationCountingWorks()
{
    return hooksInstalled;
}

// A sanitizer intercepts these calls itself; only the allocations are counted then.
bool ioCountingWorks()
{
    return false;
}

// False tells the caller that nothing was armed, so a test that depends on forced failures can
// skip itself.
bool failNextAllocations(int)
{
    return false;
}

bool failAllocationsAfter(int, int)
{
    return false;
}

#else

// The build hides symbols by default; these must reach the libraries loaded later.
#define CV_INTERPOSE __attribute__((visibility("default")))

// The executable's malloc family interposes on every library loaded later, the plug-in included
// (it carries its own operator new, which calls malloc).
extern "C" {
// The C library's own entry points. Forwarding to these rather than to malloc or free keeps the
// replacements below from calling themselves.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);

CV_INTERPOSE void* malloc(std::size_t size) noexcept
{
    // A forced failure returns before the tally, so only calls passed on to the C library are
    // counted.
    if (outOfMemory()) {
        return nullptr;
    }
    noteAllocation();
    return __libc_malloc(size);
}

CV_INTERPOSE void* calloc(std::size_t count, std::size_t size) noexcept
{
    if (outOfMemory()) {
        return nullptr;
    }
    noteAllocation();
    return __libc_calloc(count, size);
}

CV_INTERPOSE void* realloc(void* pointer, std::size_t size) noexcept
{
    // On a forced failure the old block is left untouched and still belongs to the caller, as with
    // a real failed realloc.
    if (outOfMemory()) {
        return nullptr;
    }
    noteAllocation();
    return __libc_realloc(pointer, size);
}

CV_INTERPOSE void* aligned_alloc(std::size_t alignment, std::size_t size) noexcept
{
    if (outOfMemory()) {
        return nullptr;
    }
    noteAllocation();
    return __libc_memalign(alignment, size);
}

CV_INTERPOSE int posix_memalign(void** result, std::size_t alignment, std::size_t size) noexcept
{
    if (outOfMemory()) {
        // posix_memalign reports failure through its return value and leaves *result unwritten.
        return ENOMEM;
    }
    noteAllocation();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        return ENOMEM;
    }
    *result = pointer;
    return 0;
}

CV_INTERPOSE void free(void* pointer) noexcept
{
    // Releases of real blocks go into the same tally as allocations, so one malloc and its free
    // count as 2. Freeing null does no heap work and is not counted.
    if (pointer != nullptr) {
        noteAllocation();
    }
    __libc_free(pointer);
}
}

void* operator new(std::size_t size)
{
    // Goes through the malloc above, which does the counting and the forced failures, so nothing
    // is counted twice. Zero is raised to 1 because malloc(0) may return null, which would be
    // mistaken for exhaustion here.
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

// File and sleep calls, counted on the way to the C library's own.
namespace {

// RTLD_NEXT searches the libraries after this one, so it finds the real function; a plain lookup
// by name would find the wrapper and recurse. Each wrapper keeps the result in a static, so the
// lookup happens once.
template <typename Function>
Function next(const char* name)
{
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void noteIo()
{
    if (counting.load(std::memory_order_relaxed)) {
        ioCalls.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

extern "C" {
CV_INTERPOSE int open(const char* path, int flags, ...)
{
    noteIo();
    va_list arguments;
    va_start(arguments, flags);
    const auto mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
    static const auto real = next<int (*)(const char*, int, ...)>("open");
    return real(path, flags, mode);
}

CV_INTERPOSE int openat(int directory, const char* path, int flags, ...)
{
    noteIo();
    va_list arguments;
    va_start(arguments, flags);
    const auto mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return real(directory, path, flags, mode);
}

CV_INTERPOSE FILE* fopen(const char* path, const char* mode)
{
    noteIo();
    static const auto real = next<FILE* (*)(const char*, const char*)>("fopen");
    return real(path, mode);
}

CV_INTERPOSE ssize_t read(int fd, void* buffer, std::size_t size)
{
    noteIo();
    static const auto real = next<ssize_t (*)(int, void*, std::size_t)>("read");
    return real(fd, buffer, size);
}

CV_INTERPOSE ssize_t write(int fd, const void* buffer, std::size_t size)
{
    noteIo();
    static const auto real = next<ssize_t (*)(int, const void*, std::size_t)>("write");
    return real(fd, buffer, size);
}

CV_INTERPOSE int fsync(int fd)
{
    noteIo();
    static const auto real = next<int (*)(int)>("fsync");
    return real(fd);
}

CV_INTERPOSE int rename(const char* from, const char* to) noexcept
{
    noteIo();
    static const auto real = next<int (*)(const char*, const char*)>("rename");
    return real(from, to);
}

CV_INTERPOSE int nanosleep(const struct timespec* duration, struct timespec* remaining)
{
    noteIo();
    static const auto real = next<int (*)(const struct timespec*, struct timespec*)>("nanosleep");
    return real(duration, remaining);
}
}

bool ioCountingWorks()
{
    return true;
}

bool failNextAllocations(int count)
{
    return failAllocationsAfter(0, count);
}

// Failures are set to zero first and armed last, so the new pass count is in place before the new
// failures are. failAllocationsAfter(2, 1) lets two allocations through and fails the third.
bool failAllocationsAfter(int passing, int count)
{
    failuresLeft.store(0, std::memory_order_relaxed);
    passesLeft.store(passing, std::memory_order_relaxed);
    failuresLeft.store(count, std::memory_order_relaxed);
    return true;
}

#endif

void startCountingAllocations()
{
    // Both tallies are cleared before counting is switched on, so no counted call is wiped out.
    ioCalls.store(0);
    allocations.store(0);
    counting.store(true);
}

long stopCountingAllocations()
{
    // Counting stops before the total is read. The I/O tally is left alone and can still be read
    // until the next start clears it.
    counting.store(false);
    return allocations.load();
}

long ioCallsSinceStart()
{
    return ioCalls.load();
}
