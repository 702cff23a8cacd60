// Whole reads and writes at an offset of an open file, through short counts and signals.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// False, with errno set (EIO where the disk takes nothing more), unless every byte was written.
bool writeAllAt(int fd, const char* data, std::size_t size, off_t offset = 0);

inline bool writeAllAt(int fd, const std::string& text)
{
    return writeAllAt(fd, text.data(), text.size());
}

// Fills all of `text`, as sized, from the file's start; false at a read error or an early end.
bool readAllAt(int fd, std::string& text);
