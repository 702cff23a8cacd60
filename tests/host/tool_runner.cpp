/*
 * Starts a program in a child process with its own temporary and runtime folders, waits for it to
 * end and returns its exit status, output and stray files. Both output streams go to files rather
 * than pipes, so the parent can wait first and read afterwards without the child blocking on a
 * full pipe. Captured standard error passes through a filter that changes it in sanitized builds
 * only.
 */
#include "tests/host/tool_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "tests/support/temp_dir.h"

namespace testing_support {

namespace {

// A sanitizer runtime may warn about the machine (its symbolizer, its address space) on standard
// error; its reports of real faults are errors and fail the run, so only warnings are dropped.
std::string withoutSanitizerWarnings(const std::string& text)
{
#ifdef CALMVOICE_SANITIZED
    std::istringstream lines(text);
    std::string kept;
    for (std::string line; std::getline(lines, line);) {
        const std::size_t mark = line.find("==WARNING: ");
        // Matches a line such as "==1234==WARNING: ", where the digits must run from index 2 right
        // up to the mark at index 6; other text between them keeps the line.
        const bool runtimeWarning = line.rfind("==", 0) == 0 && mark != std::string::npos &&
                                    line.find_first_not_of("0123456789", 2) == mark;
        if (!runtimeWarning) {
            // getline sets eof when the last line has no newline, so none is added there.
            kept += line + (lines.eof() ? "" : "\n");
        }
    }
    return kept;
#else
    return text;
#endif
}

}  // namespace

ToolRun runTool(const std::vector<std::string>& args, const ToolEnvironment& environment)
{
    TempDir capture;
    const std::string outPath = capture.file("out");
    const std::string errPath = capture.file("err");
    const std::string tmpPath = capture.file("tmp");
    std::filesystem::create_directory(tmpPath);
    // Without one Qt makes its runtime folder under TMPDIR; this one goes with the capture.
    const std::string runtimePath = capture.file("runtime");
    std::filesystem::create_directory(runtimePath);
    std::filesystem::permissions(runtimePath, std::filesystem::perms::owner_all);
    std::vector<char*> argv;
    std::string program = environment.program.empty() ? std::string(CALMVOICE_HOST_PATH) : environment.program;
    argv.push_back(program.data());
    // execv wants writable char pointers, so the arguments are copied; argv points into these
    // strings, which must not change size before the exec.
    std::vector<std::string> copies = args;
    for (std::string& arg : copies) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);

    ToolRun run;
    const pid_t child = fork();
    if (child == 0) {
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 1);
        dup2(err, 2);
        setenv("TMPDIR", tmpPath.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", runtimePath.c_str(), 1);
        for (const auto& [name, value] : environment.set) {
            setenv(name.c_str(), value.c_str(), 1);
        }
        // Runs after both the defaults and the set list, so a name in both lists ends up unset.
        for (const std::string& name : environment.unset) {
            unsetenv(name.c_str());
        }
        execv(argv[0], argv.data());
        // Reached only if execv failed; _exit skips the exit handlers and stdio buffers inherited
        // from the parent.
        _exit(127);
    }
    if (environment.signal != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(environment.signalAfterMs));
        kill(child, environment.signal);
    }
    int status = 0;
    // Waiting must come before the files are read, or the output could be incomplete.
    waitpid(child, &status, 0);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    run.out = readFile(outPath);
    run.err = withoutSanitizerWarnings(readFile(errPath));
    run.leftovers = listFolder(tmpPath);
    return run;
}

std::vector<std::string> listFolder(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace testing_support
