// A whole file as bytes, for the readers of libraries and packages, which look at it without loading it.
#pragma once

#include <string>
#include <vector>

namespace hostsim {

// False when the file cannot be opened.
bool readFileBytes(const std::string& path, std::vector<char>& bytes);

}  // namespace hostsim
