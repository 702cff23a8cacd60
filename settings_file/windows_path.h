// The host's UTF-8 paths as Windows' wide calls take them.
#pragma once

#include <string>

// UTF-16, with "\\?\" before an absolute path so that one beyond 260 characters works; false for
// text that is no UTF-8, which names no file the host could have given.
bool toWindowsPath(const std::string& utf8, std::wstring& path);

// Where a save puts the old file while ReplaceFileW swaps the new one in: "Calmvoice.ini.calmvoice-old",
// or, while a program keeps an old file open under that name (FILE_SHARE_DELETE lets a replace move
// it there, and no one remove it), one of a few spares after it, "...-old-1" and on.
constexpr int kSpareBackups = 9;
std::wstring backupPath(const std::wstring& file, int spare = 0);
