/*
 * Wraps the dynamic linker and glibc's malloc for the rest of the simulator. A caller opens a
 * library, looks names up in the handle and closes it; the two pointer queries let it tell static
 * data from heap blocks first.
 */
#include "host/simulator/library_loading.h"

#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdlib>

namespace hostsim {

void* openLibrary(const std::string& path, std::string& error)
{
    // RTLD_NOW makes an unresolved symbol fail here, not at its first call; RTLD_LOCAL keeps the
    // library's symbols from serving later loads.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        error = reason != nullptr ? reason : "dlopen failed";
    }
    return library;
}

void* librarySymbol(void* library, const char* name)
{
    return dlsym(library, name);
}

void closeLibrary(void* library)
{
    dlclose(library);
}

bool insideLoadedObject(const void* pointer)
{
    Dl_info info{};
    return dladdr(pointer, &info) != 0;
}

std::size_t allocatedSize(const void* block)
{
    return malloc_usable_size(const_cast<void*>(block));
}

std::string newTemporaryFile()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/calmvoice-plugin-XXXXXX";
    // mkstemp replaces the X's in place, so pattern becomes the real name.
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        return {};
    }
    close(fd);
    return pattern;
}

void removeTemporaryFile(const std::string& path)
{
    unlink(path.c_str());
}

}  // namespace hostsim
