/*
 * Writes failure messages to stderr, either at once or gathered first and printed together;
 * report() returns kExitFailure even with nothing gathered, so empty() has to be asked before it.
 */
#include "host/tool/commands.h"

#include <cstdio>

namespace hosttool {

int fail(const std::string& subject, const std::string& reason)
{
    std::fprintf(stderr, "calmvoice-host: %s: %s\n", subject.c_str(), reason.c_str());
    return kExitFailure;
}

void InputProblems::add(const std::string& subject, const std::string& reason)
{
    if (!reason.empty()) {
        problems_.emplace_back(subject, reason);
    }
}

int InputProblems::report() const
{
    for (const auto& [subject, reason] : problems_) {
        fail(subject, reason);
    }
    return kExitFailure;
}

std::string firstLine(const std::string& text)
{
    // Without a newline, find() gives npos and substr() returns the whole text.
    return text.substr(0, text.find('\n'));
}

}  // namespace hosttool
