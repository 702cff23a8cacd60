#include "settings_file/file_reading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "settings_file/config_text.h"
#include "settings_file/descriptor.h"
#include "settings_file/file_status.h"

namespace {

constexpr std::size_t kReadChunk = 64 * 1024;
// Far above any real file; what is longer (or endless) is not a settings file.
constexpr std::size_t kMaxFileSize = std::size_t{64} << 20;

// Retries what a signal interrupted; -1 only for a real error.
ssize_t readSome(int fd, char* buffer, std::size_t size)
{
    ssize_t got;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

}  // namespace

ReadResult readConfigFile(const std::string& path, ConfigChanges& changes)
{
    // A device is not even opened (opening some has effects of its own); what is opened is checked again.
    struct stat info {};
    if (fileStatus(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        return ReadResult::Unreadable;
    }
    int opened;
    do {
        // Never waits: a FIFO with no writer opens at once, and is then turned away.
        opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) {
        // Out of descriptors, access denied, an I/O error: the file may well be there.
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::NoFile : ReadResult::Unreadable;
    }
    const Descriptor fd(opened);
    // What was opened is judged, not the path, which may have changed since.
    if (descriptorStatus(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::size_t>(info.st_size) > kMaxFileSize) {
        return ReadResult::Unreadable;
    }
    try {
        std::string pending;
        std::string chunk(kReadChunk, '\0');
        std::size_t total = 0;
        for (;;) {
            const ssize_t got = readSome(fd.get(), chunk.data(), chunk.size());
            if (got < 0) {
                return ReadResult::Unreadable;
            }
            if (got == 0) {
                break;
            }
            total += static_cast<std::size_t>(got);
            if (total > kMaxFileSize) {
                return ReadResult::Unreadable;
            }
            std::string_view data(chunk.data(), static_cast<std::size_t>(got));
            for (std::size_t lineFeed = data.find('\n'); lineFeed != std::string_view::npos;
                 lineFeed = data.find('\n')) {
                if (pending.empty()) {
                    parseConfigLine(data.substr(0, lineFeed), changes);
                } else {
                    pending.append(data.substr(0, lineFeed));
                    parseConfigLine(pending, changes);
                    pending.clear();
                }
                data.remove_prefix(lineFeed + 1);
            }
            pending.append(data);
        }
        if (!pending.empty()) {
            parseConfigLine(pending, changes);
        }
    } catch (const std::bad_alloc&) {
        return ReadResult::Unreadable;
    }
    return ReadResult::Whole;
}

bool endsWithFolderSeparator(std::string_view folder)
{
    return !folder.empty() && folder.back() == '/';
}
