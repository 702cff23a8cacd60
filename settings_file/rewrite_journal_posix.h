// The old text of a file being rewritten in place, kept beside it until the new text is on disk,
// so that a rewrite cut off part-way (a kill, or a copy-on-write disk that has no room even to
// write the old text back) is undone at the next read or save, as a rollback journal is.
#pragma once

#include <sys/stat.h>

#include <string>

enum class Settled {
    Clean,        // no rewrite was cut off, or it has been undone; the file holds one whole text
    Unrecovered,  // one was, and the old text could not be written back yet: it is in `oldText`
};

// With `file` (the file `name` in `directory`, open for writing) locked exclusively: undoes a
// rewrite of it that was cut off, and removes what that rewrite left beside it.
Settled settleInterruptedRewrite(int directory, const std::string& name, int file, std::string& oldText);

// Whether a cut-off rewrite of the file at `realPath` (no link in it), whose status is `file`,
// left its old text beside it. Allocates nothing, as a start looks at every read.
bool hasInterruptedRewrite(const char* realPath, const struct stat& file);

// Before rewriting `file` in place: its old text and what the new one will be, on disk beside it.
// False, with nothing left behind and errno set, when they cannot be kept.
bool keepOldText(int directory, const std::string& name, const struct stat& file, const std::string& oldText,
                 const std::string& newText);

// Once the new text is on disk (or the old one back): the kept old text goes.
void dropOldText(int directory, const std::string& name, const struct stat& file);
