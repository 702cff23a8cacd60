// calmvoice-host check: loads a library as the client does and reports whether it would work there.
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iterator>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "host/tool/audio.h"
#include "host/tool/check_files.h"
#include "host/tool/commands.h"
#include "host/tool/files.h"
#include "host/tool/instruction_level.h"
#include "host/tool/options.h"
#include "host/tool/plugin_path.h"
#include "host/tool/session.h"

namespace hosttool {

namespace {

// A plug-in that hangs would hang the client's start-up too.
constexpr unsigned kTimeLimitSeconds = 20;

// Shared with the forked child, so that a crash can be told by the step it happened in.
struct Shared {
    // A plain array, not a std::string: a string's text could lie in the child's own heap, which
    // the parent can't read once the child is gone. Names longer than 63 characters are cut by the
    // snprintf in checkInChild.
    char step[64];
    // Decides whom checkLinuxLibrary blames when the child dies of a signal other than the time
    // limit's.
    bool toolStep;  // the step runs calmvoice-host's own code, not the plug-in's
};

// Rows are printed as soon as they are found, while problems are held back, so the FAIL lines
// stand together below the whole report. The count of problems also decides the exit status.
class Report {
public:
    void line(const char* label, const std::string& text) { std::printf("  %-16s %s\n", label, text.c_str()); }
    // Leaves the label column blank and indents two spaces further, so that the text stands under
    // the row it belongs to.
    void detail(const std::string& text) { std::printf("  %-16s   %s\n", "", text.c_str()); }
    // The same fault found twice is one finding.
    void problem(const std::string& text)
    {
        // A linear search keeps the problems in the order they were found, which a set would lose.
        if (std::find(problems_.begin(), problems_.end(), text) == problems_.end()) {
            problems_.push_back(text);
        }
    }
    const std::vector<std::string>& problems() const { return problems_; }

private:
    std::vector<std::string> problems_;
};

// An empty list gives an empty string, so callers that want a word such as "nothing" test for that
// first.
std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// Long lists (a library that is no plug-in at all) are cut to their start.
std::string shortList(const std::vector<std::string>& names)
{
    // Seven names come out as the first six "and 1 more"; exactly six are listed in full. The
    // early return also guarantees that begin() + kShown lies inside the list.
    constexpr std::size_t kShown = 6;
    if (names.size() <= kShown) {
        return joined(names);
    }
    return joined(std::vector<std::string>(names.begin(), names.begin() + kShown)) + " and " +
           std::to_string(names.size() - kShown) + " more";
}

// The null text carries no quotation marks, so it can't be mistaken for a string a plug-in
// returned; an empty string shows as a bare pair of quotes.
std::string quoted(const char* text)
{
    return text == nullptr ? "(null pointer)" : "\"" + std::string(text) + "\"";
}

// What a library asks of the dynamic linker that the client cannot give it safely.
std::string neededProblem(const std::string& library)
{
    // rfind with position 0 matches at the start of the name alone, so any version suffix is
    // accepted: "libstdc++.so.6" and "libc++abi.so.1" both count.
    if (library.rfind("libstdc++", 0) == 0 || library.rfind("libc++", 0) == 0) {
        return "needs " + library + ": the client brings its own C++ runtime; link it in (-static-libstdc++)";
    }
    return {};
}

// ---- portability: what the library asks of the system beside the client ----------------------

// The oldest systems the client runs on have glibc 2.17; the unwinder in libgcc_s.so.1 is allowed up
// to the version every GCC since 4.2 has.
constexpr int kGlibcFloor[] = {2, 17};
// The floors exist twice, as numbers for comparing and as text for the messages. Nothing ties the
// two together, so a change to one needs the same change to the other.
constexpr const char* kGlibcFloorName = "2.17";
constexpr int kLibgccFloor[] = {4, 2, 0};
constexpr const char* kLibgccFloorName = "GCC_4.2.0";

// The version is a two-element array so that newerThan can take it as a floor directly, just like
// kGlibcFloor.
struct Distribution {
    const char* name;
    int glibc[2];
};

// Common distributions and the glibc they ship, oldest first.
constexpr Distribution kDistributions[] = {
    {"CentOS 7 / RHEL 7", {2, 17}},
    {"Ubuntu 16.04", {2, 23}},
    {"Debian 9", {2, 24}},
    {"Ubuntu 18.04", {2, 27}},
    {"Debian 10", {2, 28}},
    {"RHEL 8 / Rocky 8 / Alma 8", {2, 28}},
    {"Ubuntu 20.04", {2, 31}},
    {"Debian 11", {2, 31}},
    {"RHEL 9 / Rocky 9 / Alma 9", {2, 34}},
    {"Ubuntu 22.04 / Linux Mint 21", {2, 35}},
    {"Debian 12", {2, 36}},
    {"Fedora 39", {2, 38}},
    {"Ubuntu 24.04 / Linux Mint 22", {2, 39}},
    {"Debian 13", {2, 41}},
};

// "GLIBC_2.36" with prefix "GLIBC_" -> {2, 36}; empty when the name has another prefix.
std::vector<int> versionNumbers(const std::string& version, const char* prefix)
{
    // Each round reads one number and then steps over its digits and the dot behind it:
    // "GCC_4.2.0" gives {4, 2, 0}. Reading stops at the first character that fits neither, so a
    // name with the right prefix but no digit after it, such as "GLIBC_PRIVATE", also gives an
    // empty list.
    std::vector<int> numbers;
    if (version.rfind(prefix, 0) != 0) {
        return numbers;
    }
    const char* at = version.c_str() + std::strlen(prefix);
    while (*at >= '0' && *at <= '9') {
        numbers.push_back(std::atoi(at));
        while (*at >= '0' && *at <= '9') {
            ++at;
        }
        if (*at != '.') {
            break;
        }
        ++at;
    }
    return numbers;
}

// True when the version lies strictly above the floor. The parts are compared as numbers, so {2,
// 4} is below {2, 17}, although "2.4" would sort after "2.17" as text. Where one list begins with
// the whole of the other, the longer is the newer: {2, 17, 1} is above {2, 17}, while {2, 17}
// itself is not.
template <std::size_t N>
bool newerThan(const std::vector<int>& version, const int (&floor)[N])
{
    return std::lexicographical_compare(std::begin(floor), std::end(floor), version.begin(), version.end());
}

// The reverse of versionNumbers without the prefix: {2, 2, 5} becomes "2.2.5".
std::string glibcName(const std::vector<int>& version)
{
    std::string text;
    for (const int number : version) {
        text += (text.empty() ? "" : ".") + std::to_string(number);
    }
    return text;
}

// The class, namespace or function a Qt symbol belongs to ("QWidget", "qVersion"); empty for a
// symbol that is not Qt's. Qt's names start with Q or q followed by a capital or "t".
std::string qtOwner(const std::string& name)
{
    // The second character is looked at only after the first has matched, so an empty string is
    // not read past its end.
    auto qtName = [](const char* text) {
        return (text[0] == 'Q' && (std::isupper(static_cast<unsigned char>(text[1])) || text[1] == 't')) ||
               (text[0] == 'q' && (std::isupper(static_cast<unsigned char>(text[1])) || text[1] == 't'));
    };
    // Without "_Z" the symbol is not a mangled C++ name, and the whole of it is the function or
    // variable that is tested.
    if (name.rfind("_Z", 0) != 0) {
        return qtName(name.c_str()) ? name : std::string();
    }
    // A mangled name writes each source name as its length followed by its text. "_ZTV7QWidget"
    // loses T and V, then 7 is read as the length and "QWidget" is returned; "_ZN7QWidget4showEv"
    // loses N and gives the same owner. A name from namespace std, as in "_ZNSt6vector", stops at
    // the 't', which is no digit, and gives an empty string.
    const char* at = name.c_str() + 2;
    // Special names (vtables, typeinfo, thunks) and nesting come before the first source name.
    while (*at == 'T' || *at == 'N' || *at == 'K' || *at == 'V' || *at == 'L' || *at == 'S' || *at == 'I' ||
           *at == 'h' || *at == 'v' || *at == '_' || (*at >= '0' && *at <= '9' && at[-1] == 'h')) {
        // Digits directly behind an 'h' are a number within the prefix, not the length of a name,
        // so they are passed over as a whole. Any other digit ends the loop and is left for
        // strtol.
        if (*at >= '0' && *at <= '9') {
            while (*at >= '0' && *at <= '9') {
                ++at;
            }
            continue;
        }
        ++at;
    }
    if (*at < '1' || *at > '9') {
        return {};
    }
    char* end = nullptr;
    const long length = std::strtol(at, &end, 10);
    // The length comes from the symbol itself, so it is held against the text that is left before
    // anything is copied. Below 2 there is no second character for the Qt test to judge.
    if (length < 2 || static_cast<std::size_t>(length) > std::strlen(end) || !qtName(end)) {
        return {};
    }
    return std::string(end, static_cast<std::size_t>(length));
}

// What the library needs of glibc, libgcc_s and Qt, and which CPUs can run it.
void checkPortability(const std::string& path, const hostsim::ElfDynamicInfo& elf, Report& report)
{
    // The oldest version x86-64 glibc gives its symbols, and therefore the answer for a library
    // that imports nothing newer. Because later comparisons are strict, newestGlibcSymbol stays
    // empty in that case and the report names no symbol.
    std::vector<int> glibc = {2, 2, 5};
    std::vector<std::string> aboveGlibcFloor;
    std::string newestGlibcSymbol;
    // Starts empty, and an empty list sorts below any other, so the first GCC_ version met becomes
    // the newest so far.
    std::vector<int> libgcc;
    std::string newestLibgccSymbol;
    std::vector<std::string> aboveLibgccFloor;
    std::size_t qtSymbols = 0;
    std::set<std::string> qtOwners;
    std::vector<std::string> qtVersioned;
    for (const hostsim::ElfImport& import : elf.imported) {
        // Written as name@version throughout; the libgcc_s row below cuts the version out again at
        // the '@'.
        const std::string bound = import.name + "@" + import.version;
        if (const std::vector<int> version = versionNumbers(import.version, "GLIBC_"); !version.empty()) {
            if (newerThan(version, kGlibcFloor)) {
                aboveGlibcFloor.push_back(bound);
            }
            // A tie keeps the symbol met first. With imports at 2.14, 2.34 and 2.34 again, the
            // second one is named as the reason for 2.34.
            if (std::lexicographical_compare(glibc.begin(), glibc.end(), version.begin(), version.end())) {
                glibc = version;
                newestGlibcSymbol = bound;
            }
        } else if (const std::vector<int> gcc = versionNumbers(import.version, "GCC_"); !gcc.empty()) {
            if (newerThan(gcc, kLibgccFloor)) {
                aboveLibgccFloor.push_back(bound);
            }
            if (std::lexicographical_compare(libgcc.begin(), libgcc.end(), gcc.begin(), gcc.end())) {
                libgcc = gcc;
                newestLibgccSymbol = bound;
            }
        }
        const std::string owner = qtOwner(import.name);
        // Either sign is enough. A Qt symbol whose name yields no owner, such as a free operator
        // on QString, still counts if it is bound to a libQt file; it raises qtSymbols but adds
        // nothing to the list of owners.
        if (!owner.empty() || import.file.rfind("libQt", 0) == 0) {
            ++qtSymbols;
            if (!owner.empty()) {
                qtOwners.insert(owner);
            }
            if (!import.version.empty()) {
                qtVersioned.push_back(bound);
            }
        }
    }

    std::vector<std::string> refusing;
    for (const Distribution& distribution : kDistributions) {
        // A system refuses the library when its own glibc is older than the newest version needed.
        // For 2.34 that holds for the first eight entries, up to Debian 11 with 2.31, while RHEL 9
        // with exactly 2.34 is not counted.
        if (newerThan(glibc, distribution.glibc)) {
            refusing.push_back(std::string(distribution.name) + " (" +
                               glibcName({distribution.glibc[0], distribution.glibc[1]}) + ")");
        }
    }
    report.line("glibc", "needs glibc ≥ " + glibcName(glibc) +
                             (newestGlibcSymbol.empty() ? "" : " (" + newestGlibcSymbol + ")"));
    report.detail(refusing.empty() ? "no common distribution refuses it" : "refused by " + joined(refusing));
    // All symbols above the floor make one problem, named after the newest of them, since that one
    // decides which systems refuse. A list follows only when there is more than one, as a single
    // symbol is already named.
    if (!aboveGlibcFloor.empty()) {
        std::string text = "needs glibc " + glibcName(glibc) + " for " + newestGlibcSymbol + ", above the floor of " +
                           kGlibcFloorName;
        if (aboveGlibcFloor.size() > 1) {
            text += " (all " + std::to_string(aboveGlibcFloor.size()) + " above it: " + shortList(aboveGlibcFloor) + ")";
        }
        report.problem(text + "; " + std::to_string(refusing.size()) + " of the common distributions would refuse it");
    }
    if (!newestLibgccSymbol.empty()) {
        report.line("libgcc_s", "needs " + newestLibgccSymbol.substr(newestLibgccSymbol.find('@') + 1) + " (" +
                                    newestLibgccSymbol + ")");
    }
    if (!aboveLibgccFloor.empty()) {
        std::string text = "needs " + newestLibgccSymbol + ", above " + kLibgccFloorName + " of libgcc_s.so.1";
        if (aboveLibgccFloor.size() > 1) {
            text += " (all " + std::to_string(aboveLibgccFloor.size()) + " above it: " + shortList(aboveLibgccFloor) + ")";
        }
        report.problem(text);
    }

    // Remembers whether the version bindings were already mentioned with a needed Qt library. If
    // so, the separate problem further down is left out and the same bindings are not reported
    // under two wordings.
    bool linksQt = false;
    for (const std::string& needed : elf.needed) {
        if (needed.rfind("libQt", 0) == 0) {
            linksQt = true;
            std::string text = "needs " + needed + ": the client has its own Qt loaded; the plug-in must take Qt's "
                               "symbols from it";
            if (!qtVersioned.empty()) {
                text += ", and " + std::to_string(qtVersioned.size()) + " of them are bound to a Qt version (" +
                        shortList(qtVersioned) + ")";
            }
            report.problem(text);
        }
    }
    report.line("Qt symbols", qtSymbols == 0 ? "none"
                              : std::to_string(qtSymbols) + " from the client's Qt, " +
                                    (qtVersioned.empty() ? "none bound to a Qt version"
                                                         : std::to_string(qtVersioned.size()) +
                                                               " bound to a Qt version"));
    if (!qtOwners.empty()) {
        // The owners come from a set, so each class is listed once and in sorted order, however
        // many of its functions are imported.
        report.detail(joined(std::vector<std::string>(qtOwners.begin(), qtOwners.end())));
    }
    if (!qtVersioned.empty() && !linksQt) {
        report.problem(std::to_string(qtVersioned.size()) + " Qt symbols are bound to a Qt version (" +
                       shortList(qtVersioned) + "); the client's Qt may be older and refuse them");
    }

    hostsim::InstructionLevel level;
    std::string error;
    if (!hostsim::scanInstructionLevel(path, elf, level, error)) {
        // A failed scan is shown in the report but is no problem, so it does not change the exit
        // status. The return skips the rest of the function, so a check added below the scan would
        // not run in this case.
        report.line("instructions", "not checked: " + error);
        return;
    }
    char at[32];
    std::snprintf(at, sizeof(at), "0x%llx", static_cast<unsigned long long>(level.address));
    report.line("instructions", hostsim::levelName(level.level) +
                                    (level.level > 1 ? ": " + level.instruction + " (" + level.feature + ") at " + at
                                                     : ""));
    // Level 1 is the baseline that any x86-64 CPU has. Above it, the instruction, feature and
    // address that caused the level are named, so that the place can be found in a disassembly.
    if (level.level > 1) {
        report.problem("uses " + level.instruction + " (" + level.feature + ") at " + at + ": a CPU without " +
                       level.feature + " stops the client with SIGILL; the client runs on any x86-64 CPU");
    }
}

// Called only after missing() came back empty and the API version was accepted. The getters run
// before setFunctionPointers and init, so a plug-in has to answer them without any help from the
// host.
void checkIdentity(const hostsim::EntryPoints& plugin, Report& report)
{
    // The first four must be present and not empty. The info title and the command keyword may be
    // empty, but a null pointer is a problem for every one of the six.
    const struct {
        const char* label;
        const char* (*get)();
        bool required;
    } strings[] = {
        {"name", plugin.name, true},           {"version", plugin.version, true},
        {"author", plugin.author, true},       {"description", plugin.description, true},
        {"info title", plugin.infoTitle, false}, {"command keyword", plugin.commandKeyword, false},
    };
    for (const auto& entry : strings) {
        const char* text = entry.get();
        report.line(entry.label, quoted(text));
        // The null test has to come first, because the other branch reads the first character.
        if (text == nullptr) {
            report.problem(std::string("the ") + entry.label + " is a null pointer; the client would crash reading it");
        } else if (entry.required && *text == '\0') {
            report.problem(std::string("the ") + entry.label + " is empty");
        }
    }
    report.line("autoload", plugin.requestAutoload() != 0 ? "requested" : "not requested");
    // Asked once and kept, so the row and the problem below it speak of the same answer. An answer
    // outside the known values is shown as its bare number.
    const int configure = plugin.offersConfigure();
    report.line("configure", configure == PLUGIN_OFFERS_CONFIGURE_QT_THREAD      ? "offered, opened on the client's GUI thread"
                             : configure == PLUGIN_OFFERS_CONFIGURE_NEW_THREAD ? "offered, opened on a thread of its own"
                             : configure == PLUGIN_OFFERS_NO_CONFIGURE         ? "not offered"
                                                                               : std::to_string(configure));
    if (configure < PLUGIN_OFFERS_NO_CONFIGURE || configure > PLUGIN_OFFERS_CONFIGURE_QT_THREAD) {
        report.problem("ts3plugin_offersConfigure answers " + std::to_string(configure) +
                       ", which the client does not know (0, 1 or 2)");
    }
}

void checkMenus(const hostsim::EntryPoints& plugin, Report& report)
{
    std::string problem;
    const std::vector<MenuEntry> menus = takeMenus(plugin, problem);
    // A fault in handing the menus over does not end the check; whatever items were collected are
    // still listed and tested.
    if (!problem.empty()) {
        report.problem(problem);
    }
    report.line("menus", std::to_string(menus.size()) + " item" + (menus.size() == 1 ? "" : "s"));
    // Keyed by type and ID together: a global item 1 beside a client item 1 is accepted, while two
    // client items with ID 1 are a problem.
    std::set<std::pair<int, int>> seen;
    for (const MenuEntry& entry : menus) {
        const char* type = entry.type == PLUGIN_MENU_TYPE_GLOBAL    ? "global"
                           : entry.type == PLUGIN_MENU_TYPE_CHANNEL ? "channel"
                           : entry.type == PLUGIN_MENU_TYPE_CLIENT  ? "client"
                                                                    : "unknown";
        char text[200];
        // snprintf cuts the row at 199 characters, so a very long menu text is shortened in the
        // report and can't overrun the buffer.
        std::snprintf(text, sizeof(text), "%-7s %3d  %s", type, entry.id, entry.text.c_str());
        report.detail(text);
        if (std::strcmp(type, "unknown") == 0) {
            report.problem("menu item " + std::to_string(entry.id) + " has an unknown menu type " +
                           std::to_string(int(entry.type)));
        }
        if (!seen.insert({int(entry.type), entry.id}).second) {
            report.problem("two menu items share the ID " + std::to_string(entry.id) +
                           "; the client could not tell them apart");
        }
    }
    // The host counts releases for the whole run, and checkInChild reads the same counter again
    // after shutdown.
    const hostsim::Host& host = hostsim::Host::instance();
    if (host.invalidReleases() != 0) {
        report.problem("a menu block was released twice");
    }
}

// One 20 ms buffer of a quiet tone from a known speaker.
void checkVoiceHook(const hostsim::EntryPoints& plugin, Report& report)
{
    // 960 mono samples. At 1000 Hz one period takes 48 samples, so the buffer holds 20 whole
    // periods, and sample 12 already reaches the full 3000.
    std::vector<std::int16_t> buffer(kBufferFrames);
    for (std::size_t i = 0; i < buffer.size(); ++i) {
        const double phase = 2.0 * 3.14159265358979 * 1000.0 * double(i) / kSampleRate;
        buffer[i] = std::int16_t(std::lround(3000.0 * std::sin(phase)));
    }
    // Client 1 is the speaker that checkInChild registered with the host, so a lookup of its
    // identity by the plug-in has an answer. The buffer is changed in place, hence the peak is
    // measured on the same memory afterwards.
    plugin.onEditPlaybackVoiceDataEvent(kConnection, 1, buffer.data(), kBufferFrames, 1);
    int peak = 0;
    for (const std::int16_t sample : buffer) {
        // Widened to int first, since the magnitude of -32768 does not fit into 16 bits. The peak
        // is reported for the reader alone; no value of it is a problem.
        peak = std::max(peak, std::abs(int(sample)));
    }
    report.line("voice hook", "one 20 ms buffer of a tone with peak 3000 came back with peak " + std::to_string(peak));
}

void checkHotkeys(const hostsim::EntryPoints& plugin, Report& report)
{
    hostsim::HandOverFaults faults;
    // The hand-over and the release both happen inside this call. What goes wrong there comes back
    // in faults, and the two faults are independent, so one plug-in can get both problems.
    const std::vector<hostsim::HotkeyEntry> hotkeys = hostsim::collectAndReleaseHotkeys(plugin, &faults);
    report.line("hotkeys", std::to_string(hotkeys.size()));
    for (const hostsim::HotkeyEntry& hotkey : hotkeys) {
        char text[300];
        std::snprintf(text, sizeof(text), "%-26s %s", hotkey.keyword.c_str(), hotkey.description.c_str());
        report.detail(text);
    }
    if (faults.hotkeysUnterminated) {
        report.problem("the hotkey array has no NULL at its end; the client would read past it");
    }
    if (faults.hotkeysNotAllocated) {
        report.problem("ts3plugin_initHotkeys handed over a block that is not from malloc; the client's "
                       "ts3plugin_freeMemory would crash on it");
    }
}

// The line the info frame shows, one row per line of text.
void checkInfoLine(const hostsim::EntryPoints& plugin, const char* label, uint64 id, PluginItemType type,
                   Report& report)
{
    hostsim::HandOverFaults faults;
    std::string text;
    if (!hostsim::takeInfoData(plugin, kConnection, id, type, text, &faults)) {
        // Having no text is not a problem: the info entry point is one of the optional ones.
        report.line(label, "(no line)");
        return;
    }
    std::size_t start = 0;
    // The loop ends in its body, so that the text after the last line break is printed too. "A\nB"
    // gives "A" as the labelled row with start at 0, then start moves to 2, find returns npos, and
    // "B" follows as a detail. Text without a line break gives the one labelled row.
    for (std::size_t end = text.find('\n'); ; end = text.find('\n', start)) {
        const std::string row = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (start == 0) {
            report.line(label, row);
        } else {
            report.detail(row);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    if (faults.infoNotAllocated) {
        report.problem("ts3plugin_infoData handed over a block that is not from malloc; the client's "
                       "ts3plugin_freeMemory would crash on it");
    }
}

// Everything that runs plug-in code; in a child process, so that a crash is a finding, not the end.
int checkInChild(const std::string& path, Shared& shared)
{
    // To be called before the code it names, because after a crash the parent has just this record
    // to go by. The flush matters for the same reason: text still in the stdio buffer dies with
    // the process. toolStep falls back to false, so a plain step puts later crashes on the
    // plug-in.
    auto step = [&shared](const char* name, bool toolStep = false) {
        std::snprintf(shared.step, sizeof(shared.step), "%s", name);
        shared.toolStep = toolStep;
        std::fflush(stdout);
    };
    Report report;
    hostsim::ElfDynamicInfo elf;
    std::string reason;
    // The tool's own reading first, on its own step, so that a fault in it is never put on the plug-in.
    step("reading the library", true);
    hostsim::readElfDynamicInfo(path, elf, reason);
    // A step of its own, because loading already runs plug-in code: the constructors of its global
    // objects.
    step("loading");
    auto library = loadLikeClient(path, elf, reason);
    // Damage found by the tool's own reading is a result about the library and goes to standard
    // output as a FAIL line. Any other failure to load goes to standard error with the path and
    // the reason.
    if (!library && !elf.damage.empty()) {
        std::printf("FAIL: the library is damaged: %s; the dynamic linker would refuse it or crash\n",
                    elf.damage.c_str());
        return kExitFailure;
    }
    if (!library) {
        std::fprintf(stderr, "calmvoice-host: %s: %s\n", path.c_str(), reason.c_str());
        return kExitFailure;
    }
    report.line("needs", elf.needed.empty() ? "nothing" : joined(elf.needed));
    for (const std::string& needed : elf.needed) {
        if (std::string problem = neededProblem(needed); !problem.empty()) {
            report.problem(problem);
        }
    }
    // Blames the tool again: from here until ts3plugin_apiVersion, the work is this program's own
    // reading and sorting of names.
    step("reading the library", true);
    checkPortability(path, elf, report);
    report.line("loads", "yes, with every symbol resolved (RTLD_NOW)");

    std::vector<std::string> extra;
    std::size_t allocation = 0;
    // Sorts the exported symbols three ways: allocation functions are counted, entry points are
    // passed over, and the rest is collected as a problem.
    for (const std::string& symbol : elf.exported) {
        const auto& names = hostsim::entryPointNames();
        // operator new and delete left preemptible bind to the client's own, which is what Qt needs.
        if (hostsim::isAllocationFunction(symbol)) {
            ++allocation;
        } else if (std::find(names.begin(), names.end(), symbol) == names.end()) {
            extra.push_back(symbol);
        }
    }
    // missing() is measured against this number, which leaves the optional entry points out; a
    // plug-in without an info frame or hotkeys can therefore still reach the full count.
    const std::size_t required = hostsim::entryPointNames().size() - hostsim::optionalEntryPointNames().size();
    const hostsim::EntryPoints& entry = library->entry();
    const std::size_t optional = std::size_t{entry.infoData != nullptr} + std::size_t{entry.initHotkeys != nullptr} +
                                 std::size_t{entry.onHotkeyEvent != nullptr};
    report.line("entry points", std::to_string(required - library->missing().size()) + " of " +
                                    std::to_string(required) + " exported, and " + std::to_string(optional) + " of " +
                                    std::to_string(hostsim::optionalEntryPointNames().size()) +
                                    " optional (info frame, hotkeys)");
    if (!library->missing().empty()) {
        report.detail("missing: " + shortList(library->missing()));
    }
    if (allocation != 0) {
        report.detail("and " + std::to_string(allocation) + " forms of operator new and delete, bound to the client's");
    }
    if (!extra.empty()) {
        report.detail("also exported: " + shortList(extra));
        report.problem("exports " + std::to_string(extra.size()) +
                       " symbols beyond the entry points; they can bind to the client's own symbols");
    }
    // With a required entry point absent, no entry point is called at all, as the steps below call
    // them without testing for null. If every one is absent, the problem says so in place of
    // listing them.
    if (!library->missing().empty()) {
        report.problem(library->missing().size() == required
                           ? "not a TeamSpeak 3 plug-in: it exports none of the entry points"
                           : "not a TeamSpeak 3 plug-in: it lacks " + joined(library->missing()));
    } else {
        const hostsim::EntryPoints& plugin = library->entry();
        step("ts3plugin_apiVersion");
        const int version = plugin.apiVersion();
        report.line("API version", std::to_string(version));
        // A refused plug-in is not started: identity, init and shutdown are all skipped, and the
        // run goes straight on to unloading.
        if (const std::string refusal = refusalReason(*library); !refusal.empty()) {
            report.problem(refusal);
        } else {
            step("the identity entry points");
            checkIdentity(plugin, report);

            // Lives until the end of this block and so outlasts ts3plugin_shutdown, where a
            // plug-in may still write its settings.
            TempDirectory configDirectory;
            hostsim::Host& host = hostsim::Host::instance();
            // The host has to be complete before setFunctionPointers hands out its table, because
            // the plug-in may call in from that moment. Client 1 is the speaker that the voice
            // hook and the first info line use.
            host.reset();
            host.setConfigDirectory(configDirectory.path());
            host.setClient(kConnection, 1, "Checker", "checker-identity=");
            step("ts3plugin_setFunctionPointers");
            plugin.setFunctionPointers(host.functions());
            step("ts3plugin_init");
            // The time covers ts3plugin_init alone, without the loading of the library, and uses a
            // clock that changes to the system time do not move.
            const auto started = std::chrono::steady_clock::now();
            const int result = plugin.init();
            const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - started;
            char text[64];
            std::snprintf(text, sizeof(text), "returned %d in %.3f ms", result, elapsed.count());
            report.line("init", text);
            if (result != 0) {
                report.problem("ts3plugin_init returned " + std::to_string(result) + "; the client would unload it");
            } else {
                step("ts3plugin_registerPluginID");
                // The ID is registered before menus and hotkeys are asked for. The voice buffer
                // comes before the info lines, so that the line for client 1 can tell of a speaker
                // the plug-in has already heard.
                plugin.registerPluginID("calmvoice-host-check");
                step("ts3plugin_initMenus");
                checkMenus(plugin, report);
                step("ts3plugin_initHotkeys");
                checkHotkeys(plugin, report);
                step("ts3plugin_onEditPlaybackVoiceDataEvent");
                checkVoiceHook(plugin, report);
                step("ts3plugin_infoData");
                checkInfoLine(plugin, "info (speaker)", 1, PLUGIN_CLIENT, report);
                checkInfoLine(plugin, "info (server)", kConnection, PLUGIN_SERVER, report);
            }
            step("ts3plugin_shutdown");
            // Reached whether init succeeded or failed; the steps from registerPluginID to the
            // info lines are the ones a failed init skips.
            plugin.shutdown();
            report.line("shutdown", "returned");
            // Counted after shutdown, because a plug-in may keep strings from the host for as long
            // as it runs and give them back there.
            if (host.outstandingStrings() != 0) {
                report.problem(std::to_string(host.outstandingStrings()) +
                               " strings from the host were never given back with freeMemory");
            }
            if (host.invalidReleases() != 0) {
                report.problem("freeMemory was called with a pointer that the host never handed out or had freed");
            }
        }
    }
    // Destructors of the plug-in's global objects can run here, so unloading is a step that can
    // crash too. The entry points must not be called after it.
    step("unloading");
    library.reset();

    std::printf("\n");
    for (const std::string& problem : report.problems()) {
        std::printf("FAIL: %s\n", problem.c_str());
    }
    // One problem is enough to fail the check; the parent passes this status on as its own result.
    if (report.problems().empty()) {
        std::printf("OK: the client would load this plug-in and it behaves\n");
        return 0;
    }
    return kExitFailure;
}

}  // namespace

namespace {

// One text for both the command's own help and kCheckCommand, so the two can't drift apart.
constexpr const char* kCheckSummary = "whether the client would load a plug-in library, and whether it behaves";

CommandLineForm checkForm()
{
    CommandLineForm form;
    form.name = "check";
    form.synopsis = "[PLUGIN.so | PLUGIN.dll | PACKAGE.ts3_plugin]";
    form.summary = kCheckSummary;
    form.description =
        "Loads the library as the TeamSpeak 3 client does and reports its API version, identity,\n"
        "entry points, menu items, hotkeys, the libraries it needs that would break inside the client\n"
        "and its start-up time, then plays a buffer through its voice hook and shows the info frame's\n"
        "line for that speaker and for the server. A crash or a hang is caught and named by the step\n"
        "it happened in. A Windows DLL is read as the Windows loader reads it: x86-64, a DLL, the\n"
        "entry points exported, every DLL it imports part of Windows. A .ts3_plugin package: its\n"
        "package.ini, a library for each platform it names, and each library checked as above.";
    form.arguments = {{"PLUGIN.so", kPluginArgumentHelp}};
    form.maxArguments = 1;
    return form;
}

// Declared ahead because runCheck both calls it and hands it to checkPackage, which checks
// libraries through it. path is the file that is loaded; shown is just the name printed in the
// heading.
int checkLinuxLibrary(const std::string& path, const std::string& shown);

int runCheck(const std::vector<std::string>& args)
{
    std::vector<std::string> positional;
    // A value means that the command line already settled the matter, and it becomes the exit
    // status; an empty optional means that the check goes ahead.
    if (const std::optional<int> status = exitInsteadOfRunning(parseCommandLine(checkForm(), args, positional))) {
        return *status;
    }
    // The one file named is checked as a plug-in, whatever its name; it is looked at here, before
    // anything reads it, so that a folder or a pipe is named as what it is.
    std::vector<std::string> rest;
    std::string problem;
    // Without an argument, pluginAndRest chooses the plug-in and sets problem when that fails. A
    // file named by the user is taken as it stands and tested for being usable instead.
    const std::string path = positional.empty() ? pluginAndRest(positional, rest, problem) : positional[0];
    if (!positional.empty()) {
        problem = unusableInputReason(path, "a plug-in library");
    }
    if (!problem.empty()) {
        // When no plug-in could be chosen there is no path to name, so the message uses the
        // argument's name from the help text.
        return fail(path.empty() ? "PLUGIN.so" : path, problem);
    }
    switch (checkedFileKind(path)) {
    case CheckedFile::WindowsLibrary:
        return checkWindowsLibrary(path, path);
    case CheckedFile::Package:
        return checkPackage(path, checkLinuxLibrary);
    case CheckedFile::LinuxLibrary:
        return checkLinuxLibrary(path, path);
    case CheckedFile::Unknown:
        break;
    }
    return fail(path, "not an ELF file, a Windows DLL or a .ts3_plugin package: nothing the client loads");
}

// Loads the library in a child process, so that a crash or a hang is a finding.
int checkLinuxLibrary(const std::string& path, const std::string& shown)
{
    // The child makes its temporary folders in this one, so that a plug-in that crashes or hangs
    // the child leaves nothing behind.
    TempDirectory scratch;
    if (!scratch.ok()) {
        return fail("temporary folder", std::strerror(errno));
    }
    setenv("TMPDIR", scratch.path().c_str(), 1);
    std::printf("Checking %s as the TeamSpeak 3 client (plug-in API %d) loads it\n\n", shown.c_str(),
                kClientApiVersion);
    // fork copies whatever is still in the stdio buffers, and the child flushes its copy as well;
    // without this the heading could appear twice.
    std::fflush(stdout);
    std::fflush(stderr);

    // Shared, so that what the child writes is visible here even after it was killed. A private
    // mapping would leave the parent with its own untouched copy. Anonymous memory needs no file
    // and is inherited through fork.
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        return fail("check", std::strerror(errno));
    }
    // Starts with an empty step and toolStep false. Shared has no destructor to run, so unmapping
    // the memory is all the cleanup it needs.
    auto* shared = new (memory) Shared{};
    const pid_t child = fork();
    if (child < 0) {
        return fail("check", std::strerror(errno));
    }
    if (child == 0) {
        // Set in the child so that SIGALRM ends the child and not this process. The limit covers
        // the whole of checkInChild, not each step; the step running when it expires is the one
        // named.
        alarm(kTimeLimitSeconds);
        const int status = checkInChild(path, *shared);
        std::fflush(stdout);
        std::fflush(stderr);
        // _exit leaves out exit handlers and the destructors of global objects, which belong to
        // the parent's run. It does not flush stdio either, hence the two flushes before it.
        _exit(status);
    }
    int status = 0;
    // A signal delivered to the parent can interrupt the wait; it is then taken up again, as the
    // child is still running.
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        std::printf("\nFAIL: ");
        // Tested before toolStep, so running out of time is reported as such whichever side the
        // step belongs to.
        if (signal == SIGALRM) {
            std::printf("%s did not return within %u s\n", shared->step, kTimeLimitSeconds);
        } else if (shared->toolStep) {
            std::printf("calmvoice-host itself failed in %s (%s), not the plug-in; the check is incomplete\n",
                        shared->step, strsignal(signal));
        } else {
            std::printf("the plug-in crashed in %s (%s); it would take the client down with it\n", shared->step,
                        strsignal(signal));
        }
        munmap(memory, sizeof(Shared));
        return kExitFailure;
    }
    munmap(memory, sizeof(Shared));
    // A child that ended by itself has printed its findings, so its status is handed on without
    // further text.
    return WIFEXITED(status) ? WEXITSTATUS(status) : kExitFailure;
}

}  // namespace

// The command word is written here and again as form.name in checkForm; a new name has to go into
// both.
const Command kCheckCommand = {"check", kCheckSummary, runCheck};

}  // namespace hosttool
