/*
 * Runs a test's command in a forked child and reduces its wait status to one number; each started
 * child needs one wait.
 */
#include "tests/support/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace testing_support {

pid_t startProcess(const std::vector<std::string>& command, LeakChecker leakChecker)
{
    const pid_t child = fork();
    if (child == 0) {
        if (leakChecker == LeakChecker::Off) {
            setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        }
        std::vector<char*> argv;
        for (const std::string& word : command) {
            argv.push_back(const_cast<char*>(word.c_str()));
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails: 127 is the shell's code for it, and _exit skips the
        // parent's exit handlers.
        _exit(127);
    }
    return child;
}

int waitForExitCode(pid_t child)
{
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace testing_support
