#include "controls/library_pin_win32.h"

#include <windows.h>

void keepThisLibraryMapped()
{
    // Pinned: FreeLibrary no longer unmaps it, and a later LoadLibrary gets this same module.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&keepThisLibraryMapped), &module);
}
