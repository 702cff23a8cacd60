// Replacing the configuration file's content without harming what surrounds it.
#pragma once

#include <string>

// Puts `text` in the regular file at `linkOrFile` (links followed), or creates it there when
// nothing is. Prefers a renamed temporary file that is given the old one's owner, group, mode and
// extended attributes; where that cannot keep them all, or the rename is refused, rewrites the
// file in place. Anything but a regular file is never written over. True once the text is in the
// file; false when nothing of it is (the old text stays, or comes back at the next read).
bool replaceFile(const std::string& linkOrFile, const std::string& text);
