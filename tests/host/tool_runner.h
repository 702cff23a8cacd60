// Runs calmvoice-host as a user would, capturing what it prints.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testing_support {

struct ToolRun {
    int exitCode = -1;  // -1 when it did not exit normally
    int signal = 0;     // the signal that ended it, if one did
    std::string out;
    std::string err;
    // What the tool left in the temporary folder it was given as TMPDIR.
    std::vector<std::string> leftovers;
};

struct ToolEnvironment {
    std::vector<std::pair<std::string, std::string>> set;
    std::vector<std::string> unset;
    int signal = 0;  // sent once, signalAfterMs after the start
    int signalAfterMs = 0;
    std::string program;  // a copy of the tool elsewhere; empty: the built one
};

ToolRun runTool(const std::vector<std::string>& args, const ToolEnvironment& environment = {});

// Names in a folder, without "." and "..", sorted.
std::vector<std::string> listFolder(const std::string& path);

}  // namespace testing_support
