// The names in a directory, sorted, without "." and "..".
#pragma once

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

namespace testing_support {

inline std::vector<std::string> directoryEntries(const std::string& directory)
{
    std::vector<std::string> names;
    // A directory that cannot be opened gives the same empty list as an empty one.
    if (DIR* dir = opendir(directory.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        closedir(dir);
    }
    // readdir promises no order; sorted names can be compared with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testing_support
