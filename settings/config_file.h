// The configuration file "Calmvoice.ini" in the host's configuration directory.
#pragma once

#include <string>

#include "settings/settings.h"

// The host's configuration directory followed directly by the file name.
std::string getConfigFilePath() CV_EXCLUDES(storeMutex);

// Merges the file into the global settings and the remembered tables; a missing file changes nothing.
void loadConfig() CV_EXCLUDES(storeMutex);

// Rewrites the whole file from the global settings and the remembered tables.
void saveConfig() CV_EXCLUDES(storeMutex);
