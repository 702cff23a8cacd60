#include "settings_file/file_reading.h"

#include <windows.h>


#include "settings_file/config_text.h"
#include "settings_file/text_intake.h"
#include "settings_file/windows_path.h"

namespace {

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle()
    {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_;
};

}  // namespace

namespace {

// Another client's save: between ReplaceFileW's two renames there is no file, only the old one under
// the backup name; a program replacing it may hold it without sharing for a moment. A start looks
// again for this long at most (tries, so that a busy machine stretches the wait rather than cutting
// it) before it counts the save as killed, or the file as not read yet.
constexpr int kLooks = 150;
constexpr int kBriefLooks = 10;
constexpr DWORD kLookPauseMilliseconds = 2;

bool fileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool anyBackup(const std::wstring& file)
{
    for (int spare = 0; spare <= kSpareBackups; ++spare) {
        if (fileExists(backupPath(file, spare))) {
            return true;
        }
    }
    return false;
}

enum class Look { Opened, NotThere, Busy, Refused };

// Opens the file as it is now, judging what is there; others may go on reading, writing and
// replacing it while it is read.
Look openNow(const std::wstring& wide, HANDLE& handle)
{
    // A folder or a device is not even opened (opening some has effects of their own).
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Look::NotThere
               : error == ERROR_SHARING_VIOLATION                           ? Look::Busy
                                                                            : Look::Refused;
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return Look::Refused;
    }
    handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        return Look::Opened;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Look::NotThere
           : error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ? Look::Busy
                                                                              : Look::Refused;
}

}  // namespace

ReadResult readConfigFile(const std::string& path, ConfigChanges& changes, ReadWait wait)
{
    std::wstring wide;
    if (!toWindowsPath(path, wide)) {
        return ReadResult::Unreadable;
    }
    HANDLE opened = INVALID_HANDLE_VALUE;
    Look look = Look::NotThere;
    const int looks = wait == ReadWait::AsLongAsASave ? kLooks : kBriefLooks;
    for (int attempt = 0; attempt < looks; ++attempt) {
        look = openNow(wide, opened);
        // No file and no backup: nothing is there, or a first save has yet to name its file.
        if (look == Look::Opened || look == Look::Refused || (look == Look::NotThere && !anyBackup(wide))) {
            break;
        }
        Sleep(kLookPauseMilliseconds);
    }
    if (look == Look::NotThere && anyBackup(wide)) {
        // No save came back to it: one was cut off between its renames, the old file under a backup
        // name (not one a program keeps open, which no one can move).
        for (int spare = 0; spare <= kSpareBackups; ++spare) {
            if (MoveFileExW(backupPath(wide, spare).c_str(), wide.c_str(), MOVEFILE_WRITE_THROUGH)) {
                break;
            }
        }
        look = openNow(wide, opened);
    }
    if (look != Look::Opened) {
        return look == Look::NotThere ? ReadResult::NoFile
               : look == Look::Busy   ? ReadResult::Busy
                                      : ReadResult::Unreadable;
    }
    const Handle file(opened);
    // What was opened is judged, not the path, which may have changed since.
    LARGE_INTEGER size{};
    if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.get(), &size) || size.QuadPart < 0 ||
        static_cast<unsigned long long>(size.QuadPart) > kMaxConfigFileSize) {
        return ReadResult::Unreadable;
    }
    const HANDLE handle = file.get();
    return takeInText(
        [handle](char* buffer, std::size_t size) -> long long {
            DWORD got = 0;
            return ReadFile(handle, buffer, static_cast<DWORD>(size), &got, nullptr) ? static_cast<long long>(got) : -1;
        },
        changes);
}

bool endsWithFolderSeparator(std::string_view folder)
{
    return !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
}

bool isAbsoluteFolder(std::string_view folder)
{
    const bool drive = folder.size() >= 3 && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
    const bool unc = folder.size() >= 2 && (folder[0] == '\\' || folder[0] == '/') && (folder[1] == '\\' || folder[1] == '/');
    return drive || unc;
}
