// File-system helpers of the tool: temporary folders, and outputs that appear whole or not at all.
#pragma once

#include <string>
#include <vector>

namespace hosttool {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents.
class TempDirectory {
public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    bool ok() const { return !path_.empty(); }
    // With a trailing "/", as the client hands out its configuration folder.
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Files written under hidden temporary names in one folder and renamed into place only by commit();
// whatever was not committed is removed.
class StagedOutputs {
public:
    explicit StagedOutputs(std::string directory) : directory_(std::move(directory)) {}
    ~StagedOutputs();
    StagedOutputs(const StagedOutputs&) = delete;
    StagedOutputs& operator=(const StagedOutputs&) = delete;

    // A new empty temporary file in the folder for the final name; "" with `error` set on failure.
    std::string stage(const std::string& finalName, std::string& error);
    bool commit(std::string& error);

private:
    struct Entry {
        std::string temporary;
        std::string final;
    };
    std::string directory_;
    std::vector<Entry> entries_;
};

// "" when `path` is a file with content that can be opened for reading without waiting; otherwise
// what it is instead of `expected` ("a plug-in library"), for a one-line message. Looks, never opens
// a pipe or a device.
std::string unusableInputReason(const std::string& path, const std::string& expected, bool emptyIsUsable = false);

bool readWholeFile(const std::string& path, std::string& content);
bool writeWholeFile(const std::string& path, const std::string& content);
void removeTree(const std::string& path);
// Creates the folder and its parents; false with `error` set.
bool makeDirectories(const std::string& path, std::string& error);
bool isDirectory(const std::string& path);
bool sameFile(const std::string& a, const std::string& b);
std::string baseName(const std::string& path);
std::string stemOf(const std::string& path);
// A speaker's nickname is its file's stem: "" when every path has its own, else the message for the
// later of two that share one, naming the earlier.
std::string sharedStemProblem(const std::vector<std::string>& paths, std::string& later);

}  // namespace hosttool
