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

ReadResult readConfigFile(const std::string& path, ConfigChanges& changes)
{
    std::wstring wide;
    if (!toWindowsPath(path, wide)) {
        return ReadResult::Unreadable;
    }
    // A save cut off between ReplaceFileW's two renames left the old file under its backup name.
    if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_FILE_NOT_FOUND) {
        MoveFileExW(backupPath(wide).c_str(), wide.c_str(), MOVEFILE_WRITE_THROUGH);
    }
    // A folder or a device is not even opened (opening some has effects of their own).
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return ReadResult::NoFile;
        }
        return ReadResult::Unreadable;
    }
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
        return ReadResult::Unreadable;
    }
    // Others may go on reading, writing and replacing it while it is read.
    const Handle file(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ReadResult::NoFile
                                                                               : ReadResult::Unreadable;
    }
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
