// The chat notices for changes the plug-in cannot keep past this session: each cause is told once,
// in the current chat tab, the first time a change meets it while the library is loaded. GUI thread.
#pragma once

#include <string_view>

#include "settings/settings.h"
#include "settings_file/config_file.h"

enum class UnkeptCause {
    FileUnreadable,        // the settings file there could not be read, and is never saved over
    FileNotWritten,        // a save could not write the file
    FileHeld,              // another client or program held the file for as long as the saves tried again
    FileTooLarge,          // the file would grow beyond what the next start reads
    IdentifierUnwritable,  // the person's identifier holds a line end, which no line of the file can
    NoIdentifier,          // the host could not say who the speaker is (kept last: it counts the causes)
};

// The notice's words, for the tests and the README to quote.
const char* unkeptChangeNotice(UnkeptCause cause);

// Prints the cause's notice unless it was printed before; never inside a StoreView or StoreEdit.
void noteUnkeptChange(UnkeptCause cause);
// As after the client's start: every cause is told again. For tests that drive the controls
// linked in, without loading the library afresh.
void forgetToldUnkeptChanges();

// What a save could not write, told as above.
void tellWhatIsUnkept(SaveOutcome saved);
// What a choice for this person (empty: the host could not say who) cannot keep, told as above.
void tellWhatIsUnkeptFor(std::string_view uuid);
