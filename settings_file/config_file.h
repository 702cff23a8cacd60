// The configuration file "Calmvoice.ini" in the host's configuration directory.
#pragma once

#include <string>

#include "settings/settings.h"

// The host's configuration directory followed directly by the file name; empty, and then nothing
// is read or written, when the host gives no usable folder (none, one cut at the buffer, or one
// without its closing "/").
std::string getConfigFilePath() CV_EXCLUDES(storeMutex);

// Merges the file into the global settings and the remembered tables; a missing file changes nothing.
// A file that is there but cannot be read (whole or in part) is remembered as such for the saves.
void loadConfig() CV_EXCLUDES(storeMutex);

// Rewrites the whole file from the global settings and the remembered tables. After a load that
// could not read the file, first reads it again and merges it under what was changed since;
// while it still cannot be read, writes nothing (the next save tries again).
void saveConfig() CV_EXCLUDES(storeMutex);

// For "Reset All to Defaults", before its save: nothing of a file that could not be read is to
// come back.
void discardUnreadConfig() CV_EXCLUDES(storeMutex);
