// The platform's side of reading the settings file: opening it, judging what is there, reading it.
#pragma once

#include <string>
#include <string_view>

struct ConfigChanges;

enum class ReadResult {
    NoFile,      // nothing there, not even the directory
    Whole,       // every line read
    Unreadable,  // a file is there, but it could not be read, or not to its end
};

// Parses complete lines only; on a read error the unfinished line is dropped with the rest.
ReadResult readConfigFile(const std::string& path, ConfigChanges& changes);

// Whether the host's folder ends with the platform's separator ("/"; on Windows "\\" or "/").
bool endsWithFolderSeparator(std::string_view folder);
