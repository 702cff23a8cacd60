// A nickname as it stands among the plug-in's own words, in a chat notice or a dialog's title and
// caption: whatever it holds, it cannot reorder or restyle those words. Pure text, any thread.
#pragma once

#include <cstddef>
#include <string>

enum class NicknamePlace {
    Chat,    // the host renders BBCode: a zero-width space follows each "[" so that no tag takes effect
    Dialog,  // plain text
};

// The nickname (UTF-8 from the host) as shown: bytes that are no UTF-8 as U+FFFD; when it holds
// right-to-left text or direction controls, isolated between U+2068 FIRST STRONG ISOLATE and U+2069
// POP DIRECTIONAL ISOLATE, its direction controls that close what it did not open dropped and those
// it leaves open closed, so that the text around it keeps its order as the bidirectional algorithm
// lays it out. A nickname without either is shown as written. Longer than `room` bytes, it is
// shortened to whole characters and "…", still closed and isolated; empty if not even that fits.
std::string shownNickname(const char* nickname, NicknamePlace place, std::size_t room = std::string::npos);
