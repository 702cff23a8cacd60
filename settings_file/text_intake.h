// Takes in the settings file's text, read chunk by chunk by the platform's call, with the rules
// both platforms share: the size limit, whole lines only after a failed read, memory running out.
#pragma once

#include <cstddef>
#include <new>
#include <string>

#include "settings_file/config_text.h"
#include "settings_file/file_reading.h"

inline constexpr std::size_t kReadChunk = 64 * 1024;

// readChunk(buffer, size) gives the bytes it read, 0 at the file's end, or a negative number for
// an error.
template <typename ReadChunk>
ReadResult takeInText(ReadChunk readChunk, ConfigChanges& changes)
{
    try {
        std::string bytes;
        std::string chunk(kReadChunk, '\0');
        for (;;) {
            const long long got = readChunk(chunk.data(), chunk.size());
            if (got == 0) {
                break;
            }
            if (got < 0 || bytes.size() + static_cast<std::size_t>(got) > kMaxConfigFileSize) {
                // What was read of whole lines until then is taken in; the file still counts as unread.
                bytes.resize(bytes.rfind('\n') + 1);
                parseConfigText(bytes, changes);
                return ReadResult::Unreadable;
            }
            bytes.append(chunk.data(), static_cast<std::size_t>(got));
        }
        return parseConfigText(bytes, changes) ? ReadResult::Whole : ReadResult::Unreadable;
    } catch (const std::bad_alloc&) {
        return ReadResult::Unreadable;
    }
}
