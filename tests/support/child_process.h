// Programs the tests start as child processes: the plug-in's saver helpers, strace, mount.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testing_support {

enum class LeakChecker { Kept, Off };

// Starts the command (searched in PATH) and returns at once. The leak checker cannot run under
// ptrace, so a command that strace runs is started with it off.
pid_t startProcess(const std::vector<std::string>& command, LeakChecker leakChecker = LeakChecker::Kept);

// Waits for the child; its exit code, or -1 when a signal ended it.
int waitForExitCode(pid_t child);

}  // namespace testing_support
