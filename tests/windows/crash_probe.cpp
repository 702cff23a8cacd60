// A test that crashes under Wine must fail the suite at once, not hang it: Wine's debugger, were it
// let start, opens its window on the suite's X display and waits there until someone kills it.
// This starts itself again to crash, and fails unless that copy ends within a minute with the
// access violation's status.
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc > 1 && std::strcmp(argv[1], "crash") == 0) {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
        return 0;
    }
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    char command[MAX_PATH + 16];
    std::snprintf(command, sizeof command, "\"%s\" crash", self);
    // The copy and any debugger it starts get none of this test's output: a debugger left holding the
    // pipe the suite reads would hold the suite too.
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const HANDLE nothing = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       &inheritable, OPEN_EXISTING, 0, nullptr);
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = nothing;
    startup.hStdError = nothing;
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        std::printf("could not start the crashing copy (error %lu)\n", GetLastError());
        return 1;
    }
    const DWORD waited = WaitForSingleObject(process.hProcess, 60000);
    if (waited != WAIT_OBJECT_0) {
        TerminateProcess(process.hProcess, 1);
        std::printf("a crashed process did not end within a minute: Wine's debugger holds it (is winedbg.exe "
                    "disabled in WINEDLLOVERRIDES?)\n");
        return 1;
    }
    DWORD status = 0;
    GetExitCodeProcess(process.hProcess, &status);
    if (status != static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION)) {
        std::printf("the crashed process ended with status 0x%08lx, not the access violation's\n", status);
        return 1;
    }
    std::printf("a crashed process ended at once with status 0x%08lx\n", status);
    return 0;
}
