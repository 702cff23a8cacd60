// The commands of calmvoice-host; each takes the arguments after its own name and returns the exit status.
#pragma once

#include <string>
#include <vector>

namespace hosttool {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

int runCheck(const std::vector<std::string>& args);
int runRender(const std::vector<std::string>& args);
int runGui(const std::vector<std::string>& args);

// "calmvoice-host: <subject>: <reason>" on stderr; returns kExitFailure.
int fail(const std::string& subject, const std::string& reason);

}  // namespace hosttool
