// Replacing the configuration file's content without harming what surrounds it.
#pragma once

#include <string>

enum class Replaced {
    Written,  // the file holds `text`
    Busy,     // another client or program holds the file: nothing was written, a later try may be
    Failed,   // nothing could be written (a full disk, a read-only file), or the old text is back
};

class SaveTurn;

// Puts `text` in the regular file at `linkOrFile` (links followed), or creates it there when
// nothing is. Prefers a renamed temporary file that is given the old one's owner, group, mode and
// extended attributes; where that cannot keep them all, or the rename is refused, rewrites the
// file in place. Anything but a regular file is never written over.
// `turn`, where given, is let go of as soon as the new text is in place.
Replaced replaceFile(const std::string& linkOrFile, const std::string& text, SaveTurn* turn = nullptr);
