/*
 * Checks the files a client installs, by their bytes: a Windows DLL from its PE headers and a
 * package from its zip entries. checkPackage reads package.ini, matches its platforms against the
 * libraries under plugins/ in both directions, then unpacks each matched library and passes it to
 * checkWindowsLibrary or to the caller's checkLinux. checkedFileKind picks between those two by
 * the file's first bytes. Faults are gathered as sentences and printed as FAIL lines at the end,
 * so one run shows as many as it can. Only a file that cannot be read as its format ends a check
 * early. The exit status is success when no fault was gathered.
 */
#include "host/tool/check_files.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <vector>

#include "host/simulator/plugin_library.h"
#include "host/tool/commands.h"
#include "host/tool/file_bytes.h"
#include "host/tool/files.h"
#include "host/tool/pe_info.h"
#include "host/tool/zip_archive.h"

namespace hosttool {

namespace {

// The machine code alone does not decide: the code also asks for pe32Plus, the 64-bit header
// format, before it calls a file x86-64.
constexpr std::uint16_t kMachineX8664 = 0x8664;

// DLLs every Windows since 7 has in its system folder; any other the client's folder would need to
// hold beside the plug-in, and it does not.
constexpr const char* kSystemDlls[] = {
    "advapi32.dll", "bcrypt.dll",   "comctl32.dll", "comdlg32.dll", "crypt32.dll",  "dbghelp.dll",
    "dwmapi.dll",   "gdi32.dll",    "imm32.dll",    "iphlpapi.dll", "kernel32.dll", "msvcrt.dll",
    "ntdll.dll",    "ole32.dll",    "oleaut32.dll", "psapi.dll",    "rpcrt4.dll",   "secur32.dll",
    "setupapi.dll", "shell32.dll",  "shlwapi.dll",  "ucrtbase.dll", "user32.dll",   "userenv.dll",
    "uxtheme.dll",  "version.dll",  "winmm.dll",    "ws2_32.dll",
};

// Lowers byte by byte, which is enough for the ASCII names in kSystemDlls.
std::string lowered(std::string text)
{
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Import tables spell names in mixed case, so "KERNEL32.dll" has to match "kernel32.dll". The name
// is lowered and the table is not: an entry added to kSystemDlls must be in lower case or it never
// matches.
bool systemDll(const std::string& name)
{
    const std::string lower = lowered(name);
    // The universal C runtime's API sets are Windows's own since Windows 10 (and an update before).
    if (lower.rfind("api-ms-win-", 0) == 0) {
        // The prefix test accepts the whole family without listing it, so
        // "api-ms-win-crt-heap-l1-1-0.dll" passes though it is not in the table.
        return true;
    }
    // `lower == dll` compares the text, since one side is a std::string; two char pointers would
    // compare addresses.
    return std::find_if(std::begin(kSystemDlls), std::end(kSystemDlls),
                        [&](const char* dll) { return lower == dll; }) != std::end(kSystemDlls);
}

// No names give an empty string, which is why the "needs" row puts "nothing" in its place.
std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ", ") + name;
    }
    return text;
}

// One row of the report. The label is padded to 16 columns so the values line up; a longer label
// would push its value to the right rather than be cut.
void line(const char* label, const std::string& text)
{
    std::printf("  %-16s %s\n", label, text.c_str());
}

// Names the PE header's machine codes for the report. x86-64 has no case because the callers name
// it themselves. An unlisted code is shown as four hex digits, so 0x200 becomes "0x0200".
std::string machineName(std::uint16_t machine)
{
    switch (machine) {
    case 0x14c:
        return "x86 (32-bit)";
    case 0xaa64:
        return "ARM64";
    case 0x1c4:
        return "ARM";
    default:
        char text[16];
        std::snprintf(text, sizeof text, "0x%04x", machine);
        return text;
    }
}

// The Windows loader's view of a DLL; every fault as one sentence.
std::vector<std::string> windowsLibraryProblems(const hostsim::PeInfo& pe)
{
    // An empty list means the DLL passed. The tests do not stop at the first fault, so a 32-bit
    // DLL with a foreign import gets a sentence for each.
    std::vector<std::string> problems;
    if (pe.machine != kMachineX8664 || !pe.pe32Plus) {
        problems.push_back("built for " + machineName(pe.machine) +
                           ", not x86-64: the 64-bit client cannot load it");
    }
    if (!pe.dll) {
        problems.push_back("not a DLL: the client loads plug-ins with LoadLibrary, which takes DLLs only");
    }
    std::vector<std::string> foreign;
    // Delay-loaded DLLs are held to the same rule as ordinary imports. A DLL that stands in both
    // lists is reported twice.
    for (const std::vector<std::string>* list : {&pe.imported, &pe.delayImported}) {
        for (const std::string& dll : *list) {
            if (!systemDll(dll)) {
                foreign.push_back(dll);
            }
        }
    }
    for (const std::string& dll : foreign) {
        problems.push_back("needs " + dll +
                           ", which is not part of Windows: the client's loader finds no such DLL and refuses the "
                           "plug-in; link it in (-static)");
    }
    // Only required entry points count as missing; an absent optional one shows in the report's
    // count but is no fault.
    std::vector<std::string> missing;
    const auto& optional = hostsim::optionalEntryPointNames();
    for (const std::string& name : hostsim::entryPointNames()) {
        // std::binary_search needs pe.exported in ascending order. If readPeInfo stopped sorting
        // it, exported names would be reported as missing.
        if (std::find(optional.begin(), optional.end(), name) == optional.end() &&
            !std::binary_search(pe.exported.begin(), pe.exported.end(), name)) {
            missing.push_back(name);
        }
    }
    if (!missing.empty()) {
        // All missing names go into one sentence, so a DLL that is no plug-in at all does not fill
        // the report with a line for each entry point.
        problems.push_back("not a TeamSpeak 3 plug-in: it lacks " + joined(missing));
    }
    return problems;
}

}  // namespace

CheckedFile checkedFileKind(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // Zeroed, and every test below also asks gcount how many bytes arrived: a file that is missing
    // or too short falls through to Unknown.
    char start[4] = {};
    in.read(start, sizeof start);
    if (in.gcount() >= 4 && start[0] == 0x7f && start[1] == 'E' && start[2] == 'L' && start[3] == 'F') {
        return CheckedFile::LinuxLibrary;
    }
    // Two bytes are the whole mark of a DOS or PE file, so this shows neither a DLL nor 64 bits;
    // checkWindowsLibrary finds that out.
    if (in.gcount() >= 2 && start[0] == 'M' && start[1] == 'Z') {
        return CheckedFile::WindowsLibrary;
    }
    // These four bytes begin a zip's first local file header. An archive with no entries starts
    // with its end record instead and comes out as Unknown.
    if (in.gcount() >= 4 && start[0] == 'P' && start[1] == 'K' && start[2] == 3 && start[3] == 4) {
        return CheckedFile::Package;
    }
    return CheckedFile::Unknown;
}

// Prints what the headers say first and the verdict last, so the rows are there to explain a FAIL.
// `path` is opened and `shown` is printed; they differ for a library unpacked from a package.
int checkWindowsLibrary(const std::string& path, const std::string& shown)
{
    std::printf("Checking %s as the TeamSpeak 3 client for Windows x64 loads it (read, not run)\n\n",
                shown.c_str());
    hostsim::PeInfo pe;
    std::string error;
    // Without readable headers there is nothing to report on, so this is the one fault that ends
    // the check at once.
    if (!hostsim::readPeInfo(path, pe, error)) {
        std::printf("FAIL: %s\n", error.c_str());
        return kExitFailure;
    }
    line("machine", (pe.machine == kMachineX8664 && pe.pe32Plus ? std::string("x86-64") : machineName(pe.machine)) +
                        (pe.dll ? ", a DLL" : ", not a DLL"));
    // A copy, so that the "(delay-loaded)" remark goes into the report and not into the names
    // windowsLibraryProblems looks up.
    std::vector<std::string> needs = pe.imported;
    for (const std::string& dll : pe.delayImported) {
        needs.push_back(dll + " (delay-loaded)");
    }
    line("needs", needs.empty() ? "nothing" : joined(needs));
    const auto& optional = hostsim::optionalEntryPointNames();
    // Each entry point adds to one side only. With ten names, two of them optional, a DLL that
    // lacks one required name shows "7 of 8 exported, and 2 of 2 optional".
    std::size_t required = 0;
    std::size_t found = 0;
    std::size_t optionalFound = 0;
    for (const std::string& name : hostsim::entryPointNames()) {
        const bool isOptional = std::find(optional.begin(), optional.end(), name) != optional.end();
        const bool exported = std::binary_search(pe.exported.begin(), pe.exported.end(), name);
        required += isOptional ? 0 : 1;
        found += !isOptional && exported ? 1 : 0;
        optionalFound += isOptional && exported ? 1 : 0;
    }
    line("entry points", std::to_string(found) + " of " + std::to_string(required) + " exported, and " +
                             std::to_string(optionalFound) + " of " + std::to_string(optional.size()) +
                             " optional (info frame, hotkeys)");
    // Zero is taken as a stamp left out on purpose; as a date it would print as 1970.
    if (pe.timeDateStamp == 0) {
        line("time stamp", "none (built reproducibly)");
    } else {
        const std::time_t stamp = pe.timeDateStamp;
        // The format always fills 23 characters for a four-digit year, so 32 bytes hold it with
        // its end.
        char when[32] = "?";
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&stamp));
        line("time stamp", std::string(when) + " (the build's time: no two builds are alike)");
    }
    const std::vector<std::string> problems = windowsLibraryProblems(pe);
    std::printf("\n");
    for (const std::string& problem : problems) {
        std::printf("FAIL: %s\n", problem.c_str());
    }
    if (problems.empty()) {
        std::printf("OK: the Windows client's loader would find everything it needs (its behaviour is tested "
                    "under Wine by scripts/build-windows.sh)\n");
        return kExitSuccess;
    }
    return kExitFailure;
}

// Takes the Linux check as a function pointer, so this code needs no knowledge of how a library is
// loaded. `checkLinux` has to return an exit status as checkWindowsLibrary does: anything but
// kExitSuccess counts as a fault of the package.
int checkPackage(const std::string& path, int (*checkLinux)(const std::string& path, const std::string& shown))
{
    std::printf("Checking %s as the TeamSpeak 3 client's package installer reads it\n\n", path.c_str());
    std::vector<std::string> problems;
    std::vector<char> bytes;
    ZipArchive zip;
    std::string error;
    // A failed read leaves `error` empty and a failed open is expected to fill it, which is how
    // the message below chooses its reason. The bytes are moved into the archive, so `bytes` must
    // not be used afterwards.
    if (!hostsim::readFileBytes(path, bytes) || !zip.open(std::move(bytes), error)) {
        std::printf("FAIL: %s: %s\n", path.c_str(), error.empty() ? "cannot be read" : error.c_str());
        return kExitFailure;
    }
    std::vector<std::string> names;
    // Points into zip's own entry list, so `zip` must stay alive and unchanged while it is used;
    // the same holds for `libraries` below.
    const ZipEntry* ini = nullptr;
    for (const ZipEntry& entry : zip.entries()) {
        names.push_back(entry.name);
        if (entry.name == "package.ini") {
            ini = &entry;
        }
        // The installer unpacks into the client's folders: a name must stay inside them.
        if (entry.name.empty() || entry.name[0] == '/' || entry.name.find('\\') != std::string::npos ||
            ("/" + entry.name + "/").find("/../") != std::string::npos) {
            problems.push_back(entry.name + ": a name that leads outside the client's folders");
        }
    }
    line("holds", joined(names));

    // Declared before the branch because the platform tests below read it too. Without a
    // package.ini it stays empty, no platform is named, and each file under plugins/ is reported
    // as belonging to none.
    std::map<std::string, std::string> keys;
    if (ini == nullptr) {
        problems.push_back("no package.ini: the installer does not know what the package is");
    } else {
        std::vector<char> text;
        // A failed extraction is noted and the parse goes on, so the missing keys are reported
        // after it.
        if (!zip.extract(*ini, text, error)) {
            problems.push_back("package.ini: " + error);
        }
        std::string current;
        // The loop handles a line when it meets its newline. This one ends a last line that has
        // none; otherwise it only adds an empty line, which holds no "=" and is passed over.
        text.push_back('\n');
        for (const char c : text) {
            if (c != '\n') {
                current += c;
                continue;
            }
            // Takes off the carriage return of a Windows line ending, which would otherwise become
            // part of the value and make "Plugin" differ from the Type wanted below.
            if (!current.empty() && current.back() == '\r') {
                current.pop_back();
            }
            // The first "=" splits the line, so "Description = a=b" keeps "a=b" as its value.
            // Lines without one, such as a section header, are ignored.
            const std::size_t equals = current.find('=');
            if (equals != std::string::npos) {
                auto trim = [](std::string s) {
                    // For text that is all blanks, find_first_not_of gives npos and the first
                    // erase empties it; the second then gets npos + 1, which is 0, and has nothing
                    // left to erase.
                    s.erase(0, s.find_first_not_of(" \t"));
                    s.erase(s.find_last_not_of(" \t") + 1);
                    return s;
                };
                // Keys are case-sensitive, and a key given twice keeps its last value.
                keys[trim(current.substr(0, equals))] = trim(current.substr(equals + 1));
            }
            current.clear();
        }
        std::string shownKeys;
        for (const char* key : {"Name", "Type", "Author", "Version", "Platforms", "Description"}) {
            // count() comes first because keys[key] would insert a missing key. A key with an
            // empty value is treated as missing.
            if (keys.count(key) == 0 || keys[key].empty()) {
                problems.push_back(std::string("package.ini has no ") + key);
            } else if (std::string(key) != "Description") {
                // Description has to be there, but it is left out of the row, which shows the
                // short values.
                shownKeys += (shownKeys.empty() ? "" : ", ") + std::string(key) + " = " + keys[key];
            }
        }
        line("package.ini", shownKeys);
        // A missing or empty Type was reported in the loop above; this adds a fault only for a
        // wrong one.
        if (keys.count("Type") != 0 && !keys["Type"].empty() && keys["Type"] != "Plugin") {
            problems.push_back("package.ini's Type is " + keys["Type"] + ", not Plugin");
        }
    }

    // Each platform package.ini names needs its library under plugins/; each library there a platform.
    const std::map<std::string, std::string> suffixes = {{"linux_amd64", "_linux_amd64.so"},
                                                         {"linux_x86", "_linux_x86.so"},
                                                         {"win64", "_win64.dll"},
                                                         {"win32", "_win32.dll"},
                                                         {"mac", "_mac.dylib"}};
    std::vector<std::string> platforms;
    // The added comma ends the last name like the others. "linux_amd64, win64" gives the pieces
    // "linux_amd64" and " win64", and the trim takes the space off the second. With no Platforms
    // key the list is "," and its one empty piece is dropped.
    std::string list = keys["Platforms"] + ",";
    for (std::size_t start = 0, comma; (comma = list.find(',', start)) != std::string::npos; start = comma + 1) {
        std::string platform = list.substr(start, comma - start);
        platform.erase(0, platform.find_first_not_of(" \t"));
        platform.erase(platform.find_last_not_of(" \t") + 1);
        if (!platform.empty()) {
            platforms.push_back(platform);
        }
    }
    // The text must be longer than the ending, so a name that consists of the suffix alone does
    // not match.
    auto endsWith = [](const std::string& text, const std::string& end) {
        return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
    };
    std::vector<const ZipEntry*> libraries;
    for (const std::string& platform : platforms) {
        const auto suffix = suffixes.find(platform);
        // An unknown platform stays in `platforms`, so the search from library to platform below
        // must test its suffix lookup again.
        if (suffix == suffixes.end()) {
            problems.push_back("package.ini names the platform " + platform + ", which the client does not know");
            continue;
        }
        // rfind with position 0 tests whether the name starts with "plugins/". Libraries in deeper
        // folders count as well.
        const auto holder = std::find_if(zip.entries().begin(), zip.entries().end(), [&](const ZipEntry& entry) {
            return entry.name.rfind("plugins/", 0) == 0 && endsWith(entry.name, suffix->second);
        });
        if (holder == zip.entries().end()) {
            problems.push_back("package.ini names " + platform + ", but the package holds no plugins/*" +
                               suffix->second + ": the installer would install nothing for that client");
        }
    }
    // The other direction: each file under plugins/ must carry the suffix of a named platform, so
    // a forgotten win64 in Platforms is caught here. Names ending in "/" are folders and are
    // passed over.
    for (const ZipEntry& entry : zip.entries()) {
        if (entry.name.rfind("plugins/", 0) != 0 || entry.name.back() == '/') {
            continue;
        }
        const auto platform = std::find_if(platforms.begin(), platforms.end(), [&](const std::string& name) {
            const auto suffix = suffixes.find(name);
            return suffix != suffixes.end() && endsWith(entry.name, suffix->second);
        });
        if (platform == platforms.end()) {
            problems.push_back(entry.name + " is for no platform package.ini names");
        } else {
            // Only libraries that match a named platform are unpacked and checked.
            libraries.push_back(&entry);
        }
    }

    // Each library as its own check reads it, from a copy unpacked in a temporary folder.
    TempDirectory unpacked;
    for (const ZipEntry* entry : libraries) {
        std::vector<char> data;
        const std::string shown = entry->name + " of " + path;
        if (!zip.extract(*entry, data, error)) {
            problems.push_back(entry->name + ": " + error);
            continue;
        }
        // Keeps the last part of the name, so no subfolder has to be made. The slash is always
        // found, since these names start with "plugins/". The folder's path is joined without a
        // separator and has to end in one.
        const std::string file = unpacked.path() + entry->name.substr(entry->name.rfind('/') + 1);
        std::ofstream out(file, std::ios::binary);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
        // Closing writes out what is still buffered, so the test below also catches a failure that
        // shows up then, and the check reads a complete file.
        out.close();
        if (!out) {
            problems.push_back(entry->name + ": cannot be unpacked into " + unpacked.path());
            continue;
        }
        std::printf("\n");
        // Pushes out the heading before the check runs, so that output written past this buffer
        // cannot come ahead of it. The flush after the check does the same for what follows.
        std::fflush(stdout);
        const CheckedFile kind = checkedFileKind(file);
        // Failure is the starting value, so a library whose name and content disagree, such as a
        // .dll that holds an ELF file, fails without a check having run.
        int status = kExitFailure;
        if (endsWith(entry->name, ".dll") && kind == CheckedFile::WindowsLibrary) {
            status = checkWindowsLibrary(file, shown);
        } else if (endsWith(entry->name, ".so") && kind == CheckedFile::LinuxLibrary) {
            status = checkLinux(file, shown);
        } else {
            std::printf("%s is no library for its platform\n", shown.c_str());
        }
        std::fflush(stdout);
        if (status != kExitSuccess) {
            // The library's own faults were printed by its check; the package's list just points
            // up to them.
            problems.push_back(entry->name + " fails its check (above)");
        }
    }
    std::printf("\n");
    for (const std::string& problem : problems) {
        std::printf("FAIL: %s\n", problem.c_str());
    }
    if (problems.empty()) {
        std::printf("OK: the package installs a working plug-in for every platform it names\n");
        return kExitSuccess;
    }
    return kExitFailure;
}

}  // namespace hosttool
