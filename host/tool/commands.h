// The commands of calmvoice-host; each takes the arguments after its own name and returns the exit status.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace hosttool {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;  // a failed check or input the command cannot use
constexpr int kExitUsage = 2;    // a mistake on the command line

constexpr const char* kExitStatusHelp =
    "Exit status: 0 success; 1 a failed check or input that cannot be used (the message names\n"
    "the file and the reason); 2 a mistake on the command line (the message names the argument).\n";

struct Command {
    const char* name;
    const char* summary;
    int (*run)(const std::vector<std::string>& args);
};

extern const Command kCheckCommand;
extern const Command kRenderCommand;
extern const Command kGuiCommand;

// "calmvoice-host: <subject>: <reason>" on stderr; returns kExitFailure.
int fail(const std::string& subject, const std::string& reason);

// The unusable inputs of one command line, each reported with fail() in the order found.
class InputProblems {
public:
    // A reason of "" is no problem.
    void add(const std::string& subject, const std::string& reason);
    bool empty() const { return problems_.empty(); }
    int report() const;

private:
    std::vector<std::pair<std::string, std::string>> problems_;
};

// A help text's first line, for a message that points at it.
std::string firstLine(const std::string& text);

}  // namespace hosttool
