// calmvoice-host check for the files the client gets besides a Linux library: the Windows DLL,
// read as the Windows loader reads it (not run here: its behaviour is tested under Wine), and the
// client's .ts3_plugin package, its package.ini and each library in it.
#pragma once

#include <string>

namespace hosttool {

enum class CheckedFile { LinuxLibrary, WindowsLibrary, Package, Unknown };

// What the file is, by its first bytes.
CheckedFile checkedFileKind(const std::string& path);

// Each prints its report and returns the exit status; `shown` names the file in the report.
int checkWindowsLibrary(const std::string& path, const std::string& shown);

// `checkLinux` checks an unpacked Linux library by loading it, as `check` does a named one.
int checkPackage(const std::string& path, int (*checkLinux)(const std::string& path, const std::string& shown));

}  // namespace hosttool
