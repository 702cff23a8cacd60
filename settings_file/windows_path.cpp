/*
 * Converts a UTF-8 path to UTF-16, measuring first and filling second, then picks the prefix by
 * the path's form.
 */
#include "settings_file/windows_path.h"

#include <windows.h>

namespace {

bool isDriveAbsolute(const std::wstring& path)
{
    return path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
}

}  // namespace

bool toWindowsPath(const std::string& utf8, std::wstring& path)
{
    path.clear();
    if (utf8.empty()) {
        return false;
    }
    // With an explicit length no terminating null is counted, so the string holds the path alone.
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
    if (size <= 0) {
        return false;
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        size);
    // The "\\?\" form takes no "/" and no "." or ".." of its own: the path goes as written.
    for (wchar_t& c : wide) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    // Tested before the plain "\\" case, which would match this form too and prefix it twice.
    if (wide.rfind(L"\\\\?\\", 0) == 0) {
        path = std::move(wide);
    } else if (isDriveAbsolute(wide)) {
        path = L"\\\\?\\" + wide;
    } else if (wide.rfind(L"\\\\", 0) == 0) {
        // The two leading backslashes go: "\\server\share" becomes "\\?\UNC\server\share".
        path = L"\\\\?\\UNC\\" + wide.substr(2);
    } else {
        path = std::move(wide);
    }
    return true;
}

std::wstring backupPath(const std::wstring& file)
{
    // A suffix keeps the backup in the file's own folder, hence on the same volume, as
    // ReplaceFileW requires.
    return file + L".calmvoice-old";
}
