// Runs calmvoice-host as a user would, capturing what it prints.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

struct ToolRun {
    int exitCode = -1;  // -1 when it did not exit normally
    std::string out;
    std::string err;
};

ToolRun runTool(const std::vector<std::string>& args);

// Names in a folder, without "." and "..", sorted.
std::vector<std::string> listFolder(const std::string& path);

}  // namespace testing_support
