// The command line of every calmvoice-host command: each command describes its arguments once, in a
// CommandLineForm, and the same description parses, validates and prints the help.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hosttool {

struct OptionForm {
    std::string name;       // "--target"
    std::string alias;      // "-o", or empty
    std::string valueName;  // "DB"; empty for a switch
    std::string help;       // what it does and which values it takes, one or more lines
    // Takes the option's value ("" for a switch); returns "" or the reason the value is refused.
    std::function<std::string(const std::string& value)> apply;
};

struct ArgumentForm {
    std::string name;  // "PLUGIN.so"
    std::string help;
};

struct CommandLineForm {
    std::string name;       // "render"
    std::string synopsis;   // after "calmvoice-host render "
    std::string summary;    // one line for the overview
    std::string description;
    std::vector<ArgumentForm> arguments;
    std::vector<OptionForm> options;
    std::size_t minArguments = 0;
    std::size_t maxArguments = 0;  // 0: no limit
    // Checks what only the whole command line can tell (a required option, two that need each other);
    // returns "" or "ARGUMENT: reason".
    std::function<std::string()> finish;
};

enum class ParseOutcome { Run, Help, UsageError };

// The exit status of a command whose command line asked for its help or held a mistake; empty
// when the command is to run.
std::optional<int> exitInsteadOfRunning(ParseOutcome outcome);

// Splits `args` into options (applied in order) and the positional arguments. `--help`/`-h` anywhere
// prints the help to stdout; any mistake prints one line naming the argument and the reason, and a hint,
// to stderr.
ParseOutcome parseCommandLine(const CommandLineForm& form, const std::vector<std::string>& args,
                              std::vector<std::string>& positional);

void printHelp(const CommandLineForm& form, std::FILE* stream);

// "calmvoice-host COMMAND: <what>" and the hint to the help, on stderr; returns kExitUsage.
int usageError(const CommandLineForm& form, const std::string& what);

// Shared parsers for option values; each returns "" or the reason.
std::string parseInteger(const std::string& text, long minimum, long maximum, long& value);
// A folder that exists.
std::string parseExistingFolder(const std::string& text, std::string& folder);
std::string parseDecibels(const std::string& text, float minimum, float maximum, float& value);

}  // namespace hosttool
