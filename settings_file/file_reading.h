// The platform's side of reading the settings file: opening it, judging what is there, reading it.
#pragma once

#include <string>
#include <string_view>

struct ConfigChanges;

enum class ReadResult {
    NoFile,      // nothing there, not even the directory
    Whole,       // every line read
    Unreadable,  // a file is there, but it could not be read, or not to its end, or not yet
    Busy,        // a file is there that another client or program held for longer than a start waits
};

// How long a read waits for another client's save: a start as long as a save can take; a save,
// whose change is tried again shortly, only a little.
enum class ReadWait { AsLongAsASave, Briefly };

// Parses complete lines only; on a read error the unfinished line is dropped with the rest. A file
// that a save is rewriting in place is not read yet.
ReadResult readConfigFile(const std::string& path, ConfigChanges& changes, ReadWait wait);

// Whether the host's folder ends with the platform's separator ("/"; on Windows "\\" or "/").
bool endsWithFolderSeparator(std::string_view folder);

// Whether the host's folder is absolute ("/..."; on Windows "X:\..." or "\\server\..."): a
// relative one would be the client's working folder, wherever it was started from.
bool isAbsoluteFolder(std::string_view folder);
