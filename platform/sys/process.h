// Runs programs without a shell: an argv through posix_spawnp, standard output and standard error
// into one pipe, with a time-out; and a starter for programs nobody waits for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sys {

struct run_result {
    enum status_kind { finished, no_pipe, not_started, timed_out } status = not_started;
    int exit_code = -1;  // finished only; 128 + signal when a signal ended it
};

// Splits a command text into an argv at blanks and tabs; double quotes group and are dropped.
std::vector<std::string> split_command(const std::string& command);

// Runs argv[0] (looked up in PATH) with argv, appending what it writes on stdout and stderr to
// output until every writer of the pipe has ended. timeout_ms 0: no limit; otherwise the program
// and its process group are killed when it is still running by then. Blocks the caller.
run_result run_process(const std::vector<std::string>& argv, std::string& output, std::uint32_t timeout_ms);

// Starts argv in folder (empty: the current one) and returns without waiting; the child is
// reaped in the background. A relative program path with a folder part is taken from the
// caller's current folder, not from folder. False when it could not be started.
bool start_detached(const std::vector<std::string>& argv, const std::string& folder);

// Ends the process at once (SIGKILL). False when there is no such process or it may not be ended.
bool kill_process(int pid);

}  // namespace sys
