/*
 * Both loops count progress in `done` and pass explicit offsets, so the descriptor's own file
 * position is neither used nor moved.
 */
#include "settings_file/descriptor_io_posix.h"

#include <unistd.h>

#include <cerrno>

bool writeAllAt(int fd, const char* data, std::size_t size, off_t offset)
{
    std::size_t done = 0;
    while (done < size) {
        const ssize_t written = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A zero count sets no errno, so the caller would see a stale one.
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool readAllAt(int fd, std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t got = ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // With `text` sized 100 and a 60-byte file, the second pread gives 0: false, with 60 bytes
        // already filled in.
        if (got <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(got);
    }
    return true;
}
