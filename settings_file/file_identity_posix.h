// 16 hexadecimal digits that belong to one file, FNV-1a of its device and inode: in the names of
// what a save leaves beside the file, so that none is taken for another file's. Allocates nothing.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>

#include "settings_file/fnv1a.h"

constexpr std::size_t kFileIdentityDigits = 16;

inline void fileIdentityDigits(const struct stat& file, char (&digits)[kFileIdentityDigits + 1])
{
    const std::uint64_t id[2] = {static_cast<std::uint64_t>(file.st_dev), static_cast<std::uint64_t>(file.st_ino)};
    std::snprintf(digits, sizeof digits, "%016llx", static_cast<unsigned long long>(fnv1a(id, sizeof id)));
}
