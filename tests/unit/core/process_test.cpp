#include "core/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "core/errors.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Waits up to 10 s for `done`; the commands under test take milliseconds.
template <typename Condition>
bool eventually(Condition done) {
  for (int step = 0; step < 1000; ++step) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// The test's own standard input replaced by a pipe holding text, so that a
// command reading the program's input would get it.
class InputWithText {
 public:
  InputWithText() {
    int ends[2];
    if (::pipe(ends) != 0) throw std::runtime_error("pipe");
    const std::string text = "typed at the program's console\n";
    if (::write(ends[1], text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      throw std::runtime_error("write");
    }
    ::close(ends[1]);
    saved_ = ::dup(STDIN_FILENO);
    ::dup2(ends[0], STDIN_FILENO);
    ::close(ends[0]);
  }
  ~InputWithText() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_ = -1;
};

TEST(RunAndWait, GivesTheExitStatusWithoutTheProgramsInput) {
  InputWithText input;
  struct Case {
    const char* script;
    std::optional<int> status;
  };
  const Case cases[] = {
      {"exit 0", 0},
      {"exit 7", 7},
      // What would be typed at the console never reaches the program.
      {"read line; test -z \"$line\"", 0},
      {"kill -9 $$", std::nullopt},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(run_and_wait({"sh", "-c", test.script}), test.status) << test.script;
  }
}

TEST(RunAndWait, AProgramThatCannotStartFailsWithItsNameAndReason) {
  try {
    run_and_wait({"korvane-no-such-program", "-version"});
    FAIL() << "a missing program was reported as run";
  } catch (const Failure& failure) {
    EXPECT_STREQ(failure.what(), "cannot start korvane-no-such-program: No such file or directory");
  }
}

TEST(ShellCommand, RunsInTheProgramsFolderAndEnvironmentWithoutItsInputSignalsOrFiles) {
  test_support::WorkingTempDir folder;
  ASSERT_EQ(::mkfifo("gate", 0600), 0);
  ::setenv("KORVANE_TEST_PROBE", "probe value", 1);
  // The program ignores SIGPIPE, blocks signals on some tasks and holds
  // files open without close-on-exec.
  const auto old_pipe_action = std::signal(SIGPIPE, SIG_IGN);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);
  const int held = ::open("held", O_CREAT | O_WRONLY, 0600);
  {
    const InputWithText input;
    start_shell_command(
        "read go < gate; pwd > where; printf %s \"$KORVANE_TEST_PROBE\" > environment; "
        "cat > input; grep -E '^Sig(Blk|Ign)' /proc/self/status > signals; "
        "if [ -e /proc/$$/fd/" + std::to_string(held) + " ]; then echo open; else echo closed; fi > held_file; "
        "echo finished > done");
  }
  pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  std::signal(SIGPIPE, old_pipe_action);
  ::close(held);
  ::unsetenv("KORVANE_TEST_PROBE");

  // It returned while the command still waits at its gate.
  EXPECT_FALSE(fs::exists("done"));
  // Opening without blocking succeeds once the command has opened its end.
  int gate = -1;
  ASSERT_TRUE(eventually([&] { return (gate = ::open("gate", O_WRONLY | O_NONBLOCK)) >= 0; }));
  ASSERT_EQ(::write(gate, "go\n", 3), 3);
  ::close(gate);

  ASSERT_TRUE(eventually([] { return test_support::read_file("done") == "finished\n"; }));
  EXPECT_EQ(test_support::read_file("where"), fs::canonical(folder.path()).string() + "\n");
  EXPECT_EQ(test_support::read_file("environment"), "probe value");
  EXPECT_EQ(test_support::read_file("input"), "");
  // What grep, a command of the shell, got; the shell's own mask is no
  // witness, since it blocks every signal for a moment around each command
  // it starts.
  const std::string signals = test_support::read_file("signals");
  ASSERT_EQ(signals.size(), 50u) << signals;  // "SigBlk:\t", 16 hex digits, "\n"; twice
  const auto bit = [](int signal) { return 1ULL << (signal - 1); };
  EXPECT_EQ(std::stoull(signals.substr(8, 16), nullptr, 16) & bit(SIGUSR1), 0u) << signals;
  EXPECT_EQ(std::stoull(signals.substr(33, 16), nullptr, 16) & bit(SIGPIPE), 0u) << signals;
  EXPECT_EQ(test_support::read_file("held_file"), "closed\n");
}

TEST(ShellCommand, LeavesNoZombieWhenTheCommandEnds) {
  test_support::WorkingTempDir folder;
  start_shell_command("echo $$ > pid.tmp && mv pid.tmp pid");
  ASSERT_TRUE(eventually([] { return fs::exists("pid"); }));
  const std::string pid = test_support::read_file("pid");
  ASSERT_FALSE(pid.empty());
  const fs::path process = "/proc/" + pid.substr(0, pid.size() - 1);
  // The shell's process stays listed, as a zombie, until someone waits for it.
  EXPECT_TRUE(eventually([&] { return !fs::exists(process); }))
      << test_support::read_file(process / "stat");
}

TEST(ShellCommand, ReportsACommandTheShellCannotBeGiven) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      // A NUL would silently cut the command short.
      {std::string("echo one\0rm -rf two", 19), "NUL byte"},
      // The kernel takes no single argument beyond 128 KiB.
      {"echo " + std::string(200'000, 'x'), "Argument list too long"},
  };
  for (const auto& [command, reason] : cases) {
    try {
      start_shell_command(command);
      ADD_FAILURE() << reason << ": started";
    } catch (const Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find(reason), std::string::npos) << failure.what();
    }
  }
}

}  // namespace
}  // namespace korvane
