// The executable's malloc family overrides libc's for every object in the process, so the
// plug-in's own statically linked operator new lands here as well.
#include "bench/alloc_counter.h"

#include <atomic>
#include <cstddef>

extern "C" {
// These are glibc's own entry points to its allocator. The definitions below forward to them
// because a call to malloc from inside malloc would land in itself again and never end.
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* pointer);
}

namespace {
// Constant-initialised, so calls that arrive before other static objects are constructed already
// find a valid counter.
std::atomic<std::uint64_t> allocations{0};

// Relaxed order is enough: no increment may be lost, but no other data is published through the
// total.
void count()
{
    allocations.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

namespace bench {
std::uint64_t allocationCount()
{
    return allocations.load(std::memory_order_relaxed);
}
}  // namespace bench

extern "C" {

__attribute__((visibility("default"))) void* malloc(std::size_t size)
{
    count();
    return __libc_malloc(size);
}

__attribute__((visibility("default"))) void* calloc(std::size_t n, std::size_t size)
{
    count();
    return __libc_calloc(n, size);
}

__attribute__((visibility("default"))) void* realloc(void* pointer, std::size_t size)
{
    count();
    return __libc_realloc(pointer, size);
}

__attribute__((visibility("default"))) void* memalign(std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

__attribute__((visibility("default"))) void* aligned_alloc(std::size_t alignment, std::size_t size)
{
    count();
    return __libc_memalign(alignment, size);
}

// Failure comes back as the return value, with *out left untouched, where the other allocating
// functions return null.
__attribute__((visibility("default"))) int posix_memalign(void** out, std::size_t alignment, std::size_t size)
{
    count();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == nullptr) {
        return 12;  // ENOMEM
    }
    *out = pointer;
    return 0;
}

// Releases leave the total alone, so a malloc and its free together add one.
__attribute__((visibility("default"))) void free(void* pointer)
{
    __libc_free(pointer);
}

}  // extern "C"
