// A text editor's ASCII as UTF-16, in either byte order, with or without the byte-order mark.
#pragma once

#include <string>

namespace testing_support {

inline std::string utf16(const std::string& ascii, bool bigEndian, bool mark)
{
    std::string bytes = mark ? (bigEndian ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (const char c : ascii) {
        bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
    }
    return bytes;
}

}  // namespace testing_support
