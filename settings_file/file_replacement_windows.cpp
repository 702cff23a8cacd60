// On Windows the new text goes to a temporary file in the same folder, flushed, which ReplaceFileW
// puts in the old one's place (keeping its security descriptor, attributes and streams), or
// MoveFileExW where there is none yet. A file that another program holds open is tried again for
// a few tens of milliseconds; then nothing is written and the old file stays whole.
#include "settings_file/file_replacement.h"

#include <windows.h>

#include <cwchar>
#include <string>

#include "settings_file/windows_path.h"

namespace {

constexpr int kReplaceAttempts = 10;
constexpr DWORD kRetryPauseMilliseconds = 10;
constexpr int kTemporaryNameAttempts = 100;
// "Calmvoice.ini.calmvoice-<process>-<tick>.tmp": whose it is tells whether a save still runs.
constexpr const wchar_t* kTemporaryMarker = L".calmvoice-";

// An editor or a virus scanner holding the file, or another client's save: one that put a file at
// the name between this replace's two renames (ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, undone at once),
// or that is between its own (the file not found, or there again before this save took the free
// name): worth another try shortly.
bool heldByAnother(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED || error == ERROR_LOCK_VIOLATION ||
           error == ERROR_UNABLE_TO_REMOVE_REPLACED || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
           error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2 || error == ERROR_FILE_NOT_FOUND ||
           error == ERROR_ALREADY_EXISTS;
}

bool writeAll(HANDLE file, const std::string& text)
{
    std::size_t written = 0;
    while (written < text.size()) {
        const std::size_t left = text.size() - written;
        const DWORD size = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD done = 0;
        if (!WriteFile(file, text.data() + written, size, &done, nullptr) || done == 0) {
            return false;
        }
        written += done;
    }
    return true;
}

// Creates a new file next to `target` holding `text`, flushed to the disk; its path, or empty.
std::wstring writeTemporary(const std::wstring& target, const std::string& text)
{
    const DWORD process = GetCurrentProcessId();
    for (int attempt = 0; attempt < kTemporaryNameAttempts; ++attempt) {
        std::wstring name = target + kTemporaryMarker + std::to_wstring(process) + L"-" +
                            std::to_wstring(GetTickCount64() + static_cast<unsigned long long>(attempt)) + L".tmp";
        HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS || GetLastError() == ERROR_ALREADY_EXISTS) {
                continue;
            }
            return {};
        }
        const bool written = writeAll(file, text) && FlushFileBuffers(file);
        const bool closed = CloseHandle(file) != 0;
        if (written && closed) {
            return name;
        }
        DeleteFileW(name.c_str());
        return {};
    }
    return {};
}

// The temporary file's attribute is not wanted on the settings file, and what a person set on the
// old one stays (Wine's ReplaceFileW, unlike Windows's, does not carry it over).
void settleAttributes(const std::wstring& path, DWORD oldAttributes)
{
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return;
    }
    const DWORD wanted = (attributes & ~(kKept | FILE_ATTRIBUTE_TEMPORARY)) | (oldAttributes & kKept);
    if (wanted != attributes) {
        SetFileAttributesW(path.c_str(), wanted == 0 ? FILE_ATTRIBUTE_NORMAL : wanted);
    }
}

// The process in "<process>-<tick>.tmp", exactly as writeTemporary names it; any other name is
// a file of someone else's, never removed.
bool temporaryOwner(const std::wstring& rest, DWORD& process)
{
    constexpr std::size_t kMostProcessDigits = 10;
    constexpr std::size_t kMostTickDigits = 20;
    const auto digitsEnd = [&](std::size_t at) {
        while (at < rest.size() && rest[at] >= L'0' && rest[at] <= L'9') {
            ++at;
        }
        return at;
    };
    const std::size_t processEnd = digitsEnd(0);
    if (processEnd == 0 || processEnd > kMostProcessDigits || processEnd == rest.size() || rest[processEnd] != L'-') {
        return false;
    }
    const std::size_t tickEnd = digitsEnd(processEnd + 1);
    if (tickEnd == processEnd + 1 || tickEnd - processEnd - 1 > kMostTickDigits ||
        rest.compare(tickEnd, std::wstring::npos, L".tmp") != 0) {
        return false;
    }
    const unsigned long long value = std::wcstoull(rest.c_str(), nullptr, 10);
    if (value == 0 || value > 0xFFFFFFFFull) {
        return false;
    }
    process = static_cast<DWORD>(value);
    return true;
}

// Temporary files of saves that were killed part-way: those of processes no longer running.
void removeStaleTemporaries(const std::wstring& target)
{
    const std::wstring prefix = target.substr(target.find_last_of(L'\\') + 1) + kTemporaryMarker;
    const std::wstring folder = target.substr(0, target.find_last_of(L'\\') + 1);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileW((target + kTemporaryMarker + L"*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        DWORD process = 0;
        if (!temporaryOwner(name.substr(prefix.size()), process)) {
            continue;
        }
        HANDLE running = OpenProcess(SYNCHRONIZE, FALSE, process);
        bool alive = running != nullptr || GetLastError() == ERROR_ACCESS_DENIED;
        if (running != nullptr) {
            alive = WaitForSingleObject(running, 0) == WAIT_TIMEOUT;
            CloseHandle(running);
        }
        if (!alive || process == GetCurrentProcessId()) {
            DeleteFileW((folder + name).c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

template <typename Step>
bool withRetries(Step step)
{
    for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
        if (step()) {
            return true;
        }
        if (!heldByAnother(GetLastError())) {
            return false;
        }
        if (attempt + 1 < kReplaceAttempts) {
            Sleep(kRetryPauseMilliseconds);
        }
    }
    return false;
}

}  // namespace

Replaced replaceFile(const std::string& linkOrFile, const std::string& text, SaveTurn* /*turn: held to the end*/)
{
    std::wstring target;
    if (!toWindowsPath(linkOrFile, target)) {
        return Replaced::Failed;
    }
    const DWORD attributes = GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists && GetLastError() != ERROR_FILE_NOT_FOUND) {
        return Replaced::Failed;
    }
    // A read-only file, a folder or a device is never written over.
    if (exists && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return Replaced::Failed;
    }
    // One save at a time in this process, so its own temporary files are all left-overs.
    removeStaleTemporaries(target);
    const std::wstring temporary = writeTemporary(target, text);
    if (temporary.empty()) {
        return Replaced::Failed;
    }
    // The old file's backup name is ours and fixed: a failed replace leaves no backup under a
    // name nobody knows (Wine's does without one), one that went half way is undone here, and one
    // cut off between its two renames is put back by the next read.
    std::wstring backup = backupPath(target);
    if (exists) {
        // Beside a whole file, a backup is what a save killed after its replace left behind; one
        // that a program keeps open stays until it lets go, and the first free spare serves.
        for (int spare = kSpareBackups; spare >= 0; --spare) {
            const std::wstring candidate = backupPath(target, spare);
            DeleteFileW(candidate.c_str());
            // Deleted while open, a file keeps its name until the program closes it.
            if (GetFileAttributesW(candidate.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) {
                backup = candidate;
            }
        }
    }
    const auto replaceStep = [&] {
        if (ReplaceFileW(target.c_str(), temporary.c_str(), backup.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                         nullptr, nullptr)) {
            return true;
        }
        DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND && GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
            // Gone since the first look (another client's save between its renames): the new file
            // takes the free name, and that save, finding it taken, tries again after.
            if (MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
                return true;
            }
            error = GetLastError();
        }
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The old file went to the backup name and the new one did not take its place.
            MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
        }
        if (GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES) {
            DeleteFileW(backup.c_str());
        }
        SetLastError(error);
        return false;
    };
    const bool replaced = exists ? withRetries(replaceStep) : withRetries([&] {
        return MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    });
    if (replaced && exists) {
        DeleteFileW(backup.c_str());
    }
    if (replaced) {
        settleAttributes(target, exists ? attributes : 0);
        return Replaced::Written;
    }
    const bool held = heldByAnother(GetLastError());
    DeleteFileW(temporary.c_str());
    return held ? Replaced::Busy : Replaced::Failed;
}
