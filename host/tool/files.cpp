/*
 * Does the tool's file-system work directly on POSIX calls and standard streams. Outputs are
 * staged: stage() makes a temporary in the target folder, commit() renames each one into place,
 * and the destructor unlinks whatever is still listed. Failures come back as a false, an empty
 * path or a text for a message. Nickname checks reduce a path to its base name and then its stem,
 * so files from different folders can clash.
 */
#include "host/tool/files.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

namespace hosttool {

// mkdtemp fills in the X's within pattern itself, so the real name is read from there; on failure
// path_ stays empty, which ok() reports.
TempDirectory::TempDirectory()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/calmvoice-host-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) {
        path_ = pattern + "/";
    }
}

TempDirectory::~TempDirectory()
{
    if (!path_.empty()) {
        removeTree(path_);
    }
}

StagedOutputs::~StagedOutputs()
{
    // Empty after a full commit(). After one that stopped midway, the renamed entries are still
    // listed, but their temporary names are gone and unlink just fails.
    for (const Entry& entry : entries_) {
        unlink(entry.temporary.c_str());
    }
}

std::string StagedOutputs::stage(const std::string& finalName, std::string& error)
{
    // Made in the target folder so that rename() stays within one file system, where it replaces
    // the name in one step.
    std::string pattern = directory_ + "/.calmvoice-partial-XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return {};
    }
    // mkstemp makes the file private; outputs get the permissions any new file would get.
    const mode_t mask = umask(0);
    // umask() tells the old mask only by setting a new one, so the old is put straight back; with
    // 022 the file becomes 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    entries_.push_back({pattern, directory_ + "/" + finalName});
    return pattern;
}

bool StagedOutputs::commit(std::string& error)
{
    for (const Entry& entry : entries_) {
        if (std::rename(entry.temporary.c_str(), entry.final.c_str()) != 0) {
            error = entry.final + ": " + std::strerror(errno);
            return false;
        }
    }
    entries_.clear();
    return true;
}

std::string unusableInputReason(const std::string& path, const std::string& expected, bool emptyIsUsable)
{
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) {
        return std::strerror(errno);
    }
    // Kinds are tested before size: a pipe or device may report size 0 and would otherwise be
    // called empty.
    const std::string instead = ", not " + expected;
    if (S_ISDIR(status.st_mode)) {
        return "is a folder" + instead;
    }
    if (S_ISFIFO(status.st_mode)) {
        return "is a named pipe (FIFO)" + instead + "; reading it would wait for a writer";
    }
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
        return "is a device" + instead;
    }
    if (S_ISSOCK(status.st_mode)) {
        return "is a socket" + instead;
    }
    if (status.st_size == 0 && !emptyIsUsable) {
        return "is empty" + instead;
    }
    if (access(path.c_str(), R_OK) != 0) {
        return std::strerror(errno);
    }
    return {};
}

bool readWholeFile(const std::string& path, std::string& content)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    content = buffer.str();
    return !in.bad();
}

bool writeWholeFile(const std::string& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing before the test flushes the last bytes, so a disk that fills up only then still
    // gives false.
    out.close();
    return static_cast<bool>(out);
}

void removeTree(const std::string& path)
{
    struct stat status {};
    // lstat, so that a link inside the tree is unlinked itself and the folder it points to is not
    // entered.
    if (lstat(path.c_str(), &status) != 0) {
        return;
    }
    if (S_ISDIR(status.st_mode)) {
        if (DIR* dir = opendir(path.c_str())) {
            while (const dirent* entry = readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") {
                    removeTree(path + "/" + name);
                }
            }
            closedir(dir);
        }
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

bool makeDirectories(const std::string& path, std::string& error)
{
    std::string partial;
    std::size_t position = 0;
    while (position != std::string::npos) {
        // Starting one past the last slash skips a leading "/": "/a/b" gives "/a", then, at npos,
        // the whole path.
        position = path.find('/', position + 1);
        partial = path.substr(0, position);
        if (partial.empty() || isDirectory(partial)) {
            continue;
        }
        if (mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            error = std::strerror(errno);
            return false;
        }
    }
    if (!isDirectory(path)) {
        error = "exists and is not a folder";
        return false;
    }
    return true;
}

bool isDirectory(const std::string& path)
{
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool sameFile(const std::string& a, const std::string& b)
{
    struct stat first {};
    struct stat second {};
    return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 && first.st_dev == second.st_dev &&
           first.st_ino == second.st_ino;
}

std::string baseName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string stemOf(const std::string& path)
{
    const std::string name = baseName(path);
    const std::size_t dot = name.find_last_of('.');
    // A leading dot is no extension: ".wav" stays whole, while "a.b.wav" gives "a.b".
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string sharedStemProblem(const std::vector<std::string>& paths, std::string& later)
{
    std::map<std::string, std::string> pathOfStem;
    for (const std::string& path : paths) {
        // emplace keeps an existing entry and returns it: for x/ann.wav and y/ann.flac, other
        // holds the first path and later gets the second.
        if (const auto [other, fresh] = pathOfStem.emplace(stemOf(path), path); !fresh) {
            later = path;
            return "has the nickname \"" + other->first + "\" of " + other->second +
                   "; the plug-in would take both for one speaker; rename one of them";
        }
    }
    return {};
}

}  // namespace hosttool
