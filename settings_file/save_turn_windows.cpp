#include "settings_file/save_turn.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "settings_file/fnv1a.h"
#include "settings_file/windows_path.h"

namespace {

// As on Linux: another client's save is done within this, unless the disk is very slow.
constexpr DWORD kTurnWaitMilliseconds = 300;

// A mutex of the session named after the file's folder, spelt in any case: a name may hold no
// "\", so the folder goes into it as 64 bits of FNV-1a.
std::wstring mutexName(const std::wstring& file)
{
    const std::size_t slash = file.find_last_of(L"\\/");
    std::wstring folder = file.substr(0, slash == std::wstring::npos ? 0 : slash);
    if (!folder.empty()) {
        CharLowerBuffW(folder.data(), static_cast<DWORD>(folder.size()));
    }
    std::uint64_t hash = kFnvOffset;
    for (const wchar_t unit : folder) {
        hash = fnv1aStep(hash, static_cast<std::uint16_t>(unit));
    }
    wchar_t digits[17];
    std::swprintf(digits, 17, L"%016llx", static_cast<unsigned long long>(hash));
    return std::wstring(L"Local\\Calmvoice-save-") + digits;
}

}  // namespace

// A mutex rather than a lock on a file, so that no file is made for it; one whose holder died is
// had at once (WAIT_ABANDONED).
SaveTurn::SaveTurn(const std::string& file)
{
    std::wstring path;
    HANDLE mutex = toWindowsPath(file, path) ? CreateMutexW(nullptr, FALSE, mutexName(path).c_str()) : nullptr;
    if (mutex == nullptr) {
        held_ = true;  // nothing to wait on (a mutex another user made and denies): as before
        return;
    }
    const DWORD waited = WaitForSingleObject(mutex, kTurnWaitMilliseconds);
    if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) {
        handle_ = reinterpret_cast<std::intptr_t>(mutex);
        held_ = true;
        return;
    }
    CloseHandle(mutex);
    held_ = waited != WAIT_TIMEOUT;
}

void SaveTurn::letGo()
{
    if (handle_ != -1) {
        const HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
        ReleaseMutex(mutex);
        CloseHandle(mutex);
        handle_ = -1;
    }
}

SaveTurn::~SaveTurn()
{
    letGo();
}
