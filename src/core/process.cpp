#include "core/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <future>
#include <system_error>
#include <thread>

#include "core/errors.hpp"

extern char** environ;

namespace korvane {

namespace {

// Waits for `child` on a task of its own once its id arrives (none: it was
// not started), so that a finished command leaves no zombie. The task is
// made before the child, so that a child is never started without one.
std::promise<pid_t> start_reaper() {
  std::promise<pid_t> started;
  try {
    std::thread([child = started.get_future()]() mutable {
      const pid_t id = child.get();
      int status = 0;
      while (id > 0 && waitpid(id, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (const std::system_error& failure) {
    throw Failure(std::string("cannot start a task to wait for the command: ") + failure.what());
  }
  return started;
}

}  // namespace

std::optional<int> run_and_wait(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw Failure("no program to run");
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    throw Failure("cannot start " + arguments[0] + ": " + std::generic_category().message(error));
  }

  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

namespace {

// Starts `arguments` beside the program and returns at once: standard input
// from /dev/null, output to the program's own or discarded, signals at
// their defaults, no other open files; reaped when it ends.
void start_detached(const std::string& program, bool search_path, std::vector<std::string> arguments,
                    bool keep_output) {
  std::promise<pid_t> started = start_reaper();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (!keep_output) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // The program ignores SIGPIPE and may block signals on its tasks; what it
  // starts gets the defaults a shell expects.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  sigdelset(&signals, SIGKILL);
  sigdelset(&signals, SIGSTOP);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int error = search_path
                        ? posix_spawnp(&child, program.c_str(), &actions, &attributes, argv.data(), environ)
                        : posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  started.set_value(error == 0 ? child : -1);
  if (error != 0) throw Failure("cannot start " + program + ": " + std::generic_category().message(error));
}

}  // namespace

void start_shell_command(const std::string& command_line) {
  if (command_line.find('\0') != std::string::npos) {
    throw Failure("the command line holds a NUL byte; the shell would run only the part before it");
  }
  start_detached("/bin/sh", false, {"sh", "-c", command_line}, true);
}

void start_program(const std::vector<std::string>& arguments) {
  if (arguments.empty()) throw Failure("no program to start");
  start_detached(arguments[0], true, arguments, false);
}

}  // namespace korvane
