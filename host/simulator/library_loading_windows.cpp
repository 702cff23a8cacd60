/*
 * Does the same work through the Win32 API. Paths are UTF-8 outside and UTF-16 at each system
 * call, so they pass through the two converters on the way in and out. Module handles travel as
 * void pointers and are cast back here.
 */
#include "host/simulator/library_loading.h"

#include <windows.h>

#include <malloc.h>

namespace hostsim {

namespace {

std::wstring wide(const std::string& utf8)
{
    // The first call only measures. The length is passed explicitly, so no terminator is counted;
    // an empty input yields size 0 and an empty result.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
    }
    return text;
}

std::string utf8(const std::wstring& text)
{
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size, nullptr,
                            nullptr);
    }
    return bytes;
}

}  // namespace

void* openLibrary(const std::string& path, std::string& error)
{
    HMODULE library = LoadLibraryW(wide(path).c_str());
    if (library == nullptr) {
        error = "LoadLibraryW failed with error " + std::to_string(GetLastError()) + " for " + path;
    }
    return reinterpret_cast<void*>(library);
}

void* librarySymbol(void* library, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void closeLibrary(void* library)
{
    FreeLibrary(static_cast<HMODULE>(library));
}

bool insideLoadedObject(const void* pointer)
{
    HMODULE module = nullptr;
    // UNCHANGED_REFCOUNT matters: otherwise each query would add a reference to the module, and a
    // later FreeLibrary would no longer unload it.
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(pointer), &module) != 0;
}

std::size_t allocatedSize(const void* block)
{
    // The plug-in's malloc is the system C runtime's (msvcrt), shared with this process.
    return _msize(const_cast<void*>(block));
}

std::string newTemporaryFile()
{
    wchar_t folder[MAX_PATH + 1] = {};
    wchar_t name[MAX_PATH + 1] = {};
    // With 0 as the unique number, GetTempFileNameW picks a free name and also creates the file,
    // so the name is taken when this returns.
    if (GetTempPathW(MAX_PATH + 1, folder) == 0 || GetTempFileNameW(folder, L"cvp", 0, name) == 0) {
        return {};
    }
    return utf8(name);
}

void removeTemporaryFile(const std::string& path)
{
    DeleteFileW(wide(path).c_str());
}

}  // namespace hostsim
