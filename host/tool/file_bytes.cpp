/*
 * Reads a whole file into memory in binary mode, replacing what the vector held, or leaves the
 * vector alone when the file cannot be opened.
 */
#include "host/tool/file_bytes.h"

#include <fstream>
#include <iterator>

namespace hostsim {

bool readFileBytes(const std::string& path, std::vector<char>& bytes)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace hostsim
