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
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
    if (size <= 0) {
        return false;
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        size);
    for (wchar_t& c : wide) {
        if (c == L'/') {
            c = L'\\';
        }
    }
    // The "\\?\" form goes to the file system as written: it is taken so.
    if (wide.rfind(L"\\\\?\\", 0) == 0) {
        path = std::move(wide);
        return true;
    }
    // The "\\?\" form takes no "." or ".." and no doubled separator of its own: the path is first
    // made what Win32 makes of it everywhere else (GetFullPathNameW: "x\..\", ".\", "x\\").
    const DWORD needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (needed == 0) {
        return false;
    }
    std::wstring full(needed, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
    if (length == 0 || length >= needed) {
        return false;
    }
    full.resize(length);
    if (full.rfind(L"\\\\.\\", 0) == 0) {
        // The device namespace names the same files as "\\?\" does.
        path = L"\\\\?\\" + full.substr(4);
    } else if (isDriveAbsolute(full)) {
        path = L"\\\\?\\" + full;
    } else if (full.rfind(L"\\\\", 0) == 0) {
        path = L"\\\\?\\UNC\\" + full.substr(2);
    } else {
        path = std::move(full);
    }
    return true;
}

std::wstring backupPath(const std::wstring& file, int spare)
{
    return file + L".calmvoice-old" + (spare == 0 ? std::wstring() : L"-" + std::to_wstring(spare));
}
