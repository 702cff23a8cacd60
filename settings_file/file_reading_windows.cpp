#include "settings_file/file_reading.h"

#include <windows.h>

#include <new>

#include "settings_file/config_text.h"
#include "settings_file/windows_path.h"

namespace {

constexpr DWORD kReadChunk = 64 * 1024;
// Far above any real file; what is longer is not a settings file.
constexpr unsigned long long kMaxFileSize = 64ull << 20;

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
        static_cast<unsigned long long>(size.QuadPart) > kMaxFileSize) {
        return ReadResult::Unreadable;
    }
    try {
        std::string pending;
        std::string chunk(kReadChunk, '\0');
        unsigned long long total = 0;
        for (;;) {
            DWORD got = 0;
            if (!ReadFile(file.get(), chunk.data(), kReadChunk, &got, nullptr)) {
                return ReadResult::Unreadable;
            }
            if (got == 0) {
                break;
            }
            total += got;
            if (total > kMaxFileSize) {
                return ReadResult::Unreadable;
            }
            std::string_view data(chunk.data(), got);
            for (std::size_t lineFeed = data.find('\n'); lineFeed != std::string_view::npos;
                 lineFeed = data.find('\n')) {
                pending.append(data.substr(0, lineFeed));
                parseConfigLine(pending, changes);
                pending.clear();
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
    return !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
}
