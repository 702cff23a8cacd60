// Texts and files as the Windows tests name and read them, whatever the path's length.
#pragma once

#include <windows.h>

#include <string>

namespace windows_testing {

inline std::wstring wide(const std::string& utf8)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    return text;
}

// An absolute path with "\" only, past MAX_PATH.
inline std::wstring longForm(const std::string& utf8)
{
    return L"\\\\?\\" + wide(utf8);
}

// The file's bytes, or "<none>" when there is no file; shared with a writer, as a save leaves it.
inline std::string readText(const std::string& path)
{
    HANDLE file = CreateFileW(longForm(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "<none>";
    }
    std::string text(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
    CloseHandle(file);
    text.resize(got);
    return text;
}

}  // namespace windows_testing
