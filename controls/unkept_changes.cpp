/*
 * Turns the outcome of a save, or a speaker's identifier, into a chat notice that is printed once
 * for its cause. Both tellers only pick the cause; noteUnkeptChange checks and sets that cause's
 * flag, then prints the words from unkeptChangeNotice. The flags are shared by all callers and
 * have no lock, so the calls must stay on one thread.
 */
#include "controls/unkept_changes.h"

#include <array>
#include <cstddef>

#include "settings_file/config_text.h"
#include "ts3api/host_functions.h"

namespace {

// NoIdentifier is the last cause.
constexpr std::size_t kCauses = static_cast<std::size_t>(UnkeptCause::NoIdentifier) + 1;

// Until the client quits, which unloads the library: a plug-in stopped and started again meets the
// same file and the same people.
std::array<bool, kCauses> told{};

}  // namespace

const char* unkeptChangeNotice(UnkeptCause cause)
{
    switch (cause) {
    case UnkeptCause::FileUnreadable:
        return "Calmvoice could not read its settings file, Calmvoice.ini in the client's configuration folder, "
               "and does not save over it: this change holds only until the client quits. Move that file away, "
               "and your next change is saved.";
    case UnkeptCause::FileNotWritten:
        return "Calmvoice could not save this change to its settings file, Calmvoice.ini in the client's "
               "configuration folder: it holds only until the client quits. Make sure that folder and file can "
               "be written; every change tries again.";
    case UnkeptCause::FileHeld:
        return "Calmvoice could not save this change: another program or client holds its settings file, "
               "Calmvoice.ini in the client's configuration folder, and did for as long as Calmvoice tried again. "
               "The change holds only until the client quits; once that program lets go of the file, your next "
               "change is saved.";
    case UnkeptCause::FileTooLarge:
        return "Calmvoice: the settings file would grow beyond 64 MiB, more than it can read back at the next start, "
               "so changes are no longer saved. Forget some speakers' settings to save again.";
    case UnkeptCause::IdentifierUnwritable:
        return "Calmvoice cannot save this choice: this person's unique identifier holds a line break, which its "
               "settings file cannot hold. The choice holds only until the client quits.";
    case UnkeptCause::NoIdentifier:
        return "Calmvoice cannot remember this choice: the client does not say who this speaker is. It applies "
               "to them while they stay, and is not saved.";
    }
    // Reached only by a value that is no enumerator. The switch has no default label, so a
    // compiler can warn when a new cause has no words.
    return "";
}

void noteUnkeptChange(UnkeptCause cause)
{
    // A reference, so that setting it below marks the array's own slot. The enumerator's value is
    // the index: FileUnreadable is 0 and NoIdentifier 5, the last of six slots. A cause declared
    // after NoIdentifier would index past the end.
    bool& once = told[static_cast<std::size_t>(cause)];
    // Without the host's print function the cause stays untold, so a later change can still report
    // it.
    if (once || ts3Functions.printMessageToCurrentTab == nullptr) {
        return;
    }
    once = true;
    ts3Functions.printMessageToCurrentTab(unkeptChangeNotice(cause));
}

void forgetToldUnkeptChanges()
{
    told = {};
}

void tellWhatIsUnkept(SaveOutcome saved)
{
    switch (saved) {
    // A successful save leaves the flags as they are: a cause told before it stays silent if it
    // returns.
    case SaveOutcome::Written:
        break;
    case SaveOutcome::FileUnreadable:
        noteUnkeptChange(UnkeptCause::FileUnreadable);
        break;
    case SaveOutcome::FileBusy:
        noteUnkeptChange(UnkeptCause::FileHeld);
        break;
    case SaveOutcome::NotWritten:
        noteUnkeptChange(UnkeptCause::FileNotWritten);
        break;
    case SaveOutcome::TooLarge:
        noteUnkeptChange(UnkeptCause::FileTooLarge);
        break;
    }
}

void tellWhatIsUnkeptFor(std::string_view uuid)
{
    // Empty comes first, so that a missing identifier gets its own words. An identifier the file
    // can hold prints nothing.
    if (uuid.empty()) {
        noteUnkeptChange(UnkeptCause::NoIdentifier);
    } else if (!configFileCanHoldIdentifier(uuid)) {
        noteUnkeptChange(UnkeptCause::IdentifierUnwritable);
    }
}
