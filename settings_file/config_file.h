// The configuration file "Calmvoice.ini" in the host's configuration directory.
#pragma once

#include <string>

#include "settings/settings.h"

// The host's configuration directory followed directly by the file name; empty, and then nothing
// is read or written, when the host gives no usable folder (none, one cut at the buffer, or one
// without its closing "/").
std::string getConfigFilePath() CV_EXCLUDES(storeMutex);

// Merges the file into the global settings and the remembered tables; a missing file changes nothing,
// and one read whole without the quiet pauses line switches it off, as a save with it off leaves it.
// A file that is there but cannot be read (whole or in part) is remembered as such for the saves.
void loadConfig() CV_EXCLUDES(storeMutex);

// What became of a save: the file holds the change, or why the change holds only in memory, until
// the client quits or a later save gets through. The GUI side tells the user; nothing here does.
enum class SaveOutcome {
    Written,
    FileUnreadable,  // a file is there that could not be read, and is never saved over
    FileBusy,        // another client or program holds the file for now; a later try may get through
    NotWritten,      // no usable folder, or the file could not be written (a full disk, a read-only file)
    TooLarge,        // the file would grow beyond what the next start reads; the old one stays
};

// Rewrites the whole file from the global settings and the remembered tables. First reads it again
// and merges under what was changed since the last read or save: after a load that could not read
// the file or found none, all of it; else the speakers another client saved meanwhile. While it
// cannot be read, or cannot be written, writes nothing (the next save tries again); memory running
// out on the way is a file that could not be written.
SaveOutcome saveConfig() CV_EXCLUDES(storeMutex);

// As if the file had just been written from memory: no note of what was changed or left unread.
// For the tests and the fuzzer, which set the store directly.
void discardUnreadConfig() CV_EXCLUDES(storeMutex);

// For "Reset All to Defaults", before it empties the store: nothing the file held when it was
// pressed (all of it, where it could not be read) comes back at a load or a save, until a save
// has written the reset; what another client saves after it is taken in.
void noteResetToDefaults() CV_EXCLUDES(storeMutex);

// What a dialog's press chose, whether the store held it already or not.
struct ChosenSettings {
    bool globalNormalize = false;
    bool targetLevelDB = false;
    bool quietPauses = false;
    std::string person;  // whose own level and boost, set or dropped; empty: nobody's
};

// Before the press's save: what it chose wins over the file at the saves' merges until the file is
// written, as a change does. A press that leaves the store as it was is no change a comparison sees,
// and a file not yet taken in (unread at the start, another client's save) would undo what it showed.
void noteChosenSettings(const ChosenSettings& chosen) CV_EXCLUDES(storeMutex);
