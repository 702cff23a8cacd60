/*
 * Parses a command's words against its CommandLineForm and prints help and errors from that same
 * form. parseCommandLine first looks for a help request, then walks the words, handing each
 * option's value to the form's `apply` and collecting the rest as positional arguments, and last
 * checks the counts and calls `finish`. A refusal travels as a non-empty reason string, which is
 * prefixed with the offending word and printed by usageError. The caller passes the outcome to
 * exitInsteadOfRunning to learn whether to stop and with which status.
 */
#include "host/tool/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "host/tool/commands.h"
#include "host/tool/files.h"

namespace hosttool {

namespace {

// Column where the help text starts, counting the two spaces of indent before each label.
constexpr int kHelpColumn = 26;

const OptionForm* findOption(const CommandLineForm& form, const std::string& name)
{
    for (const OptionForm& option : form.options) {
        if (option.name == name || (!option.alias.empty() && option.alias == name)) {
            return &option;
        }
    }
    return nullptr;
}

std::string optionList(const CommandLineForm& form)
{
    std::string text;
    for (const OptionForm& option : form.options) {
        text += (text.empty() ? "" : ", ") + (option.alias.empty() ? "" : option.alias + "/") + option.name;
    }
    return text.empty() ? "no options" : text;
}

bool isHelp(const std::string& arg)
{
    return arg == "--help" || arg == "-h";
}

// The help texts carry their own line breaks; continuation lines line up under the first.
void printEntry(std::FILE* stream, const std::string& label, const std::string& help)
{
    std::fprintf(stream, "  %-*s", kHelpColumn - 2, label.c_str());
    // A label of 24 characters or more would touch the help text, so the help moves to a line of
    // its own; 23 still leaves one space.
    if (label.size() + 2 >= std::size_t(kHelpColumn)) {
        std::fprintf(stream, "\n%*s", kHelpColumn, "");
    }
    for (std::size_t start = 0; start < help.size();) {
        // Without a further line break find() returns npos, which min() cuts to the end of the
        // text. For "ab\ncd" the pieces are 0 to 2 and 3 to 5, and the next start, 6, ends the
        // loop.
        const std::size_t end = std::min(help.find('\n', start), help.size());
        std::fprintf(stream, "%s%.*s\n", start == 0 ? "" : std::string(kHelpColumn, ' ').c_str(), int(end - start),
                     help.c_str() + start);
        start = end + 1;
    }
}

}  // namespace

void printHelp(const CommandLineForm& form, std::FILE* stream)
{
    std::fprintf(stream, "usage: calmvoice-host %s %s\n\n%s\n", form.name.c_str(), form.synopsis.c_str(),
                 form.description.c_str());
    if (!form.arguments.empty()) {
        std::fprintf(stream, "\nArguments:\n");
        for (const ArgumentForm& argument : form.arguments) {
            printEntry(stream, argument.name, argument.help);
        }
    }
    std::fprintf(stream, "\nOptions (--opt VALUE and --opt=VALUE both work):\n");
    for (const OptionForm& option : form.options) {
        // Four spaces stand in for an absent alias such as "-o, ", so the long names line up.
        const std::string label = (option.alias.empty() ? "    " : option.alias + ", ") + option.name +
                                  (option.valueName.empty() ? "" : " " + option.valueName);
        printEntry(stream, label, option.help);
    }
    printEntry(stream, "-h, --help", "print this help and exit");
    std::fprintf(stream, "\n%s", kExitStatusHelp);
}

int usageError(const CommandLineForm& form, const std::string& what)
{
    std::fprintf(stderr, "calmvoice-host %s: %s\nRun 'calmvoice-host %s --help' for its arguments and options.\n",
                 form.name.c_str(), what.c_str(), form.name.c_str());
    return kExitUsage;
}

// Help that was asked for counts as success; an empty result means the command should go on.
std::optional<int> exitInsteadOfRunning(ParseOutcome outcome)
{
    switch (outcome) {
    case ParseOutcome::Help:
        return kExitSuccess;
    case ParseOutcome::UsageError:
        return kExitUsage;
    case ParseOutcome::Run:
        break;
    }
    return std::nullopt;
}

ParseOutcome parseCommandLine(const CommandLineForm& form, const std::vector<std::string>& args,
                              std::vector<std::string>& positional)
{
    // Looked for ahead of everything else, so that help wins over mistakes elsewhere on the line
    // and no option is applied first. It also wins where the word would have been an option's
    // value; only after `--` is it an ordinary argument.
    for (const std::string& arg : args) {
        if (arg == "--") {
            break;
        }
        if (isHelp(arg)) {
            printHelp(form, stdout);
            return ParseOutcome::Help;
        }
    }
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" and an empty word count as positional. A positional argument that starts with
        // "-" has to come after `--`.
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            positional.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        // Only long options split at "=", and at the first one, so "--opt=a=b" has the value
        // "a=b". With no split `equals` is npos, substr() keeps the whole word as the name, and
        // the branches below read npos as no attached value.
        const std::size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
        const std::string name = arg.substr(0, equals);
        const OptionForm* option = findOption(form, name);
        if (option == nullptr) {
            usageError(form, arg + ": unknown option; " + form.name + " takes " + optionList(form));
            return ParseOutcome::UsageError;
        }
        std::string value;
        std::string shown = arg;
        if (option->valueName.empty()) {
            if (equals != std::string::npos) {
                usageError(form, arg + ": " + name + " is a switch and takes no value");
                return ParseOutcome::UsageError;
            }
        } else if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
        } else if (i + 1 < args.size()) {
            // The next word is the value even when it starts with "-", so that "--target -20" works.
            value = args[++i];
            shown = arg + " " + value;
        } else {
            usageError(form, arg + ": needs a value (" + option->valueName + ")");
            return ParseOutcome::UsageError;
        }
        // Values take effect while the line is still being read: a repeated option is applied
        // again, and those before a refused one have already been applied.
        if (const std::string reason = option->apply(value); !reason.empty()) {
            usageError(form, shown + ": " + reason);
            return ParseOutcome::UsageError;
        }
    }
    if (positional.size() < form.minArguments) {
        // Names the first argument not given: with one of two present, index 1. The clamp covers a
        // form that needs more words than it describes, where the last description serves for the
        // rest. A form with a minimum above zero must describe at least one argument.
        const std::size_t missing = std::min(positional.size(), form.arguments.size() - 1);
        const std::string& help = form.arguments[missing].help;
        usageError(form, form.arguments[missing].name + ": missing; give " + help.substr(0, help.find('\n')));
        return ParseOutcome::UsageError;
    }
    if (form.maxArguments != 0 && positional.size() > form.maxArguments) {
        // The index `maxArguments` is the first word beyond the limit.
        usageError(form, positional[form.maxArguments] + ": unexpected argument; usage: calmvoice-host " + form.name +
                             " " + form.synopsis);
        return ParseOutcome::UsageError;
    }
    // Runs last, once every option has been applied and the counts hold, so it can judge the
    // values together.
    if (form.finish) {
        if (const std::string problem = form.finish(); !problem.empty()) {
            usageError(form, problem);
            return ParseOutcome::UsageError;
        }
    }
    return ParseOutcome::Run;
}

std::string parseInteger(const std::string& text, long minimum, long maximum, long& value)
{
    const std::string range = "from " + std::to_string(minimum) + " to " + std::to_string(maximum);
    char* end = nullptr;
    // strtol reports overflow only through errno and never clears it, so an older ERANGE would
    // refuse a good number.
    errno = 0;
    const long number = std::strtol(text.c_str(), &end, 10);
    // Empty text needs its own test because `end` then points at the terminator, as after a full
    // parse. The search for blanks is there because strtol skips leading ones, so " 5" would
    // otherwise pass.
    if (text.empty() || *end != '\0' || text.find_first_of(" \t\n") != std::string::npos) {
        return "not a whole number; give one " + range;
    }
    if (errno == ERANGE || number < minimum || number > maximum) {
        return "out of range; give a whole number " + range;
    }
    // Written only on success; after a refusal the caller's value is unchanged.
    value = number;
    return {};
}

std::string parseExistingFolder(const std::string& text, std::string& folder)
{
    if (text.empty()) {
        return "empty folder name";
    }
    if (!isDirectory(text)) {
        // "--opt=~/x" reaches us unexpanded: the shell expands "~" only at the start of a word.
        return text[0] == '~' ? "no such folder; the shell leaves \"~\" as it is after \"=\": write the option and the "
                                "folder as two words, or $HOME instead of ~"
                              : "no such folder";
    }
    folder = text;
    return {};
}

std::string parseDecibels(const std::string& text, float minimum, float maximum, float& value)
{
    char range[64];
    std::snprintf(range, sizeof(range), "from %g to %g dB", double(minimum), double(maximum));
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || text.find_first_of(" \t\n") != std::string::npos) {
        return std::string("not a level in dB; give a number ") + range;
    }
    // Must come before the range test: every comparison with NaN is false, so it would count as in
    // range.
    if (std::isnan(number)) {
        return std::string("not a number; give a level ") + range;
    }
    // Compared as double, before narrowing to float can round a value just outside onto the limit.
    if (number < double(minimum) || number > double(maximum)) {
        return std::string("out of range; give a level ") + range;
    }
    // A level too small for a normal float is 0 dB for every purpose, and survives the file as that.
    value = std::fabs(number) < double(std::numeric_limits<float>::min()) ? 0.0f : float(number);
    return {};
}

}  // namespace hosttool
