// Starting other programs: with an argument list, never through a shell,
// except the operator's own command lines, which go to /bin/sh as typed.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvane {

// Runs `arguments[0]` (found on the search path) with the rest as its
// arguments, no input and its output discarded, and waits for it. Returns
// its exit status, or nothing when it did not exit normally. Fails with
// Failure, giving the system's reason, when it cannot be started at all.
// Without input a program such as ffmpeg never reads commands from a
// terminal or changes the terminal's settings.
std::optional<int> run_and_wait(const std::vector<std::string>& arguments);

// Starts `/bin/sh -c command_line` and returns at once: the program's
// working directory and environment, standard input from /dev/null, output
// to the program's own, signals at their defaults, no other open files. The
// shell is reaped when it ends, so no zombie is left. Fails with Failure
// when the shell cannot be started (a command line holding a NUL byte is
// refused rather than cut short).
void start_shell_command(const std::string& command_line);

// Starts `arguments[0]` (found on the search path) with the rest as its
// arguments and returns at once, as start_shell_command does but with its
// output discarded: a browser opened for the operator. Fails with Failure
// when it cannot be started.
void start_program(const std::vector<std::string>& arguments);

}  // namespace korvane
