#include "settings/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "ts3api/host_functions.h"
#include "settings/config_text.h"

namespace {

constexpr std::size_t kConfigPathSize = 512;
constexpr const char* kConfigFileName = "Calmvoice.ini";
constexpr std::size_t kReadChunk = 64 * 1024;

// Retries what a signal interrupted; -1 only for a real error.
ssize_t readSome(int fd, char* buffer, std::size_t size)
{
    ssize_t got;
    do {
        got = ::read(fd, buffer, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

bool writeAll(int fd, const std::string& text)
{
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (written == 0) {
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// Parses complete lines only; on a read error the unfinished line is dropped with the rest.
ConfigChanges readConfigFile(const std::string& path)
{
    ConfigChanges changes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return changes;
    }
    std::string pending;
    std::string chunk(kReadChunk, '\0');
    for (;;) {
        const ssize_t got = readSome(fd, chunk.data(), chunk.size());
        if (got < 0) {
            pending.clear();
            break;
        }
        if (got == 0) {
            break;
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
    ::close(fd);
    return changes;
}

std::string directoryOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// A file kept as a link (say, by a dotfile manager) is replaced where the link points,
// as rewriting it in place would; the link itself stays.
std::string linkTarget(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        return path;
    }
    std::string target(resolved);
    std::free(resolved);
    return target;
}

// Replaces the file in one step, so a failed or interrupted save leaves the old one whole.
void replaceFile(const std::string& linkOrFile, const std::string& text)
{
    const std::string path = linkTarget(linkOrFile);
    // A file the user made read-only is not written, as an in-place rewrite would fail too.
    if (::access(path.c_str(), W_OK) != 0 && errno != ENOENT) {
        return;
    }
    std::string temporary = path + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // Keep whatever access the user gave the existing file; a new one is private.
    struct stat existing {};
    if (::stat(path.c_str(), &existing) == 0) {
        ::fchmod(fd, existing.st_mode & 0777);
    }
    const bool written = writeAll(fd, text) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return;
    }
    // The rename itself is only durable once the directory is on disk.
    const int directory = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        ::fsync(directory);
        ::close(directory);
    }
}

}  // namespace

std::string getConfigFilePath()
{
    char directory[kConfigPathSize] = {};
    ts3Functions.getConfigPath(directory, sizeof directory);
    // A host string without a terminator must not run past the buffer.
    directory[kConfigPathSize - 1] = '\0';
    return std::string(directory) + kConfigFileName;
}

void loadConfig()
{
    applyLoadedConfig(readConfigFile(getConfigFilePath()));
}

void saveConfig()
{
    const std::string path = getConfigFilePath();
    replaceFile(path, writeConfigText(copyConfigToSave()));
}
