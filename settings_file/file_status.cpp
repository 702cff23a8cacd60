#include "settings_file/file_status.h"

// gcc links a sanitizer's runtime, which defines the __xstat family, into the library: ld binds the
// versioned references below to it and leaves their PLT slots empty. Sanitized builds never meet an
// old glibc, so they call the plain functions.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define CALMVOICE_SANITIZER_RUNTIME 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define CALMVOICE_SANITIZER_RUNTIME 1
#endif
#endif

#if defined(__GLIBC__) && defined(__x86_64__) && !defined(CALMVOICE_SANITIZER_RUNTIME)
// glibc 2.33 gave the stat family symbols of their own; older systems have only the __xstat
// family, which every later glibc keeps under its first versions.
extern "C" int __xstat(int version, const char* path, struct stat* status);
extern "C" int __lxstat(int version, const char* path, struct stat* status);
extern "C" int __fxstat(int version, int fd, struct stat* status);
extern "C" int __fxstatat(int version, int directory, const char* name, struct stat* status, int flags);
__asm__(".symver __xstat, __xstat@GLIBC_2.2.5");
__asm__(".symver __lxstat, __lxstat@GLIBC_2.2.5");
__asm__(".symver __fxstat, __fxstat@GLIBC_2.2.5");
__asm__(".symver __fxstatat, __fxstatat@GLIBC_2.4");

namespace {
constexpr int kStatVersion = 1;  // _STAT_VER on x86-64: the kernel's struct stat
}

int fileStatus(const char* path, struct stat* status)
{
    return __xstat(kStatVersion, path, status);
}

int linkStatus(const char* path, struct stat* status)
{
    return __lxstat(kStatVersion, path, status);
}

int descriptorStatus(int fd, struct stat* status)
{
    return __fxstat(kStatVersion, fd, status);
}

int fileStatusAt(int directory, const char* name, struct stat* status, int flags)
{
    return __fxstatat(kStatVersion, directory, name, status, flags);
}
#else
int fileStatus(const char* path, struct stat* status)
{
    return ::stat(path, status);
}

int linkStatus(const char* path, struct stat* status)
{
    return ::lstat(path, status);
}

int descriptorStatus(int fd, struct stat* status)
{
    return ::fstat(fd, status);
}

int fileStatusAt(int directory, const char* name, struct stat* status, int flags)
{
    return ::fstatat(directory, name, status, flags);
}
#endif
