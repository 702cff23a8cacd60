// The DLLs a PE file imports from and the names it exports, read from the file itself.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct PeLinks {
    std::vector<std::string> importedDlls;
    std::vector<std::string> exportedNames;
    // What the loader never needs: the COFF symbol table's entries (a stripped image has none).
    unsigned long symbolCount = 0;
};

// False when the file is no 64-bit PE image.
bool readPeLinks(const std::string& path, PeLinks& links);

}  // namespace testing_support
