/*
 * Tests the whole-file helpers: read_file_bytes on sizes around 65536 bytes, its error messages
 * and its use on a 48 KiB thread stack; replace_file and create_file_once when the process is
 * killed mid-write; and remove_stale_temporaries. A killed write leaves the file's old content or
 * no file at its name, plus a temporary named after it with ".tmp-" and six letters or digits
 * beside it. remove_stale_temporaries deletes only regular files of exactly that form owned by the
 * caller, beside the path and beside a link's target. Death tests run the write in a child process
 * under a file-size limit, so SIGXFSZ kills it partway.
 */
#include "core/whole_file.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using test_support::listing;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Writes past `bytes` raise SIGXFSZ, whose default action kills the process
// in the middle of the write, as kill -9 or a power cut would.
void die_writing_past(rlim_t bytes) {
  // Core dumps are turned off so the child killed by the signal writes no core file.
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  // With SIGXFSZ ignored, a write past the limit would fail with EFBIG instead of killing the
  // process, so the default action is restored.
  std::signal(SIGXFSZ, SIG_DFL);
  rlimit limited{};
  ::getrlimit(RLIMIT_FSIZE, &limited);
  // Only the soft limit is lowered, which needs no privilege; the hard limit stays as it was.
  limited.rlim_cur = bytes;
  ::setrlimit(RLIMIT_FSIZE, &limited);
}

// Runs `work` on a thread whose stack is `bytes` long, as a GUI server
// worker's is, and waits for it.
void run_on_small_stack(std::size_t bytes, const std::function<void()>& work) {
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, bytes), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer pthread_create needs; the
  // std::function reaches it through the void* argument.
  auto run = [](void* argument) -> void* {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
  };
  // pthread_create takes a non-const void*, but the thread only calls `work` through a const
  // pointer.
  ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&work)), 0);
  // Joining before returning keeps `work`, held by reference, alive for as long as the thread uses
  // it.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
}

TEST(ReadFileBytes, ReadsEveryByteOfFilesAroundItsReadSize) {
  TempDir dir;
  // Sizes just below, at and just past 65536 bytes, plus an empty file, a single byte and a file
  // taking several reads of that size.
  for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                                 std::size_t{65537}, std::size_t{200000}}) {
    std::string bytes(size, '\0');
    // i / 251 shifts the pattern so it does not repeat every 256 bytes, so a block copied to the
    // wrong offset would not compare equal.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    write_file(dir / "file.bin", bytes);
    EXPECT_EQ(read_file_bytes(dir / "file.bin"), bytes) << size;
  }
}

TEST(ReadFileBytes, NamesWhatAndWhyWhenItCannot) {
  TempDir dir;
  // A FIFO exists but is not a regular file, so its message comes from the file type, not from an
  // errno text.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const std::vector<std::pair<std::filesystem::path, std::string>> cases = {
      {dir / "missing.cfg", "cannot read tone file " + (dir / "missing.cfg").string() + ": No such file or directory"},
      {dir.path(), "cannot read tone file " + dir.path().string() + ": Is a directory"},
      {dir / "pipe", "cannot read tone file " + (dir / "pipe").string() + ": not a regular file"},
  };
  for (const auto& [path, message] : cases) {
    try {
      read_file_bytes(path, "tone file");
      ADD_FAILURE() << path << " was read";
    } catch (const Failure& failure) {
      EXPECT_EQ(std::string(failure.what()), message);
    }
  }
}

TEST(ReadFileBytes, ReadsOnAThreadWithASmallStack) {
  TempDir dir;
  const std::string bytes(150000, 'k');
  write_file(dir / "tones.cfg", bytes);
  std::string read;
  // 150000 bytes is over three times the 48 KiB stack, so the contents cannot be held on that
  // stack.
  run_on_small_stack(48 * 1024, [&] { read = read_file_bytes(dir / "tones.cfg"); });
  EXPECT_EQ(read, bytes);
}

TEST(WholeFileDeathTest, AWriterKilledMidWriteLeavesATemporaryThatIsRemovedLater) {
  const TempDir dir;
  const auto config = dir / "config.cfg";
  write_file(config, "[Section1]\nkept = yes\n");
  // EXPECT_EXIT runs the block in a child process; with a 1024-byte limit and 100000 bytes to
  // write, the child dies after writing only part of the temporary.
  EXPECT_EXIT(
      {
        die_writing_past(1024);
        replace_file(config, std::string(100'000, 'n'));
      },
      ::testing::KilledBySignal(SIGXFSZ), "");
  // The killed writer only got as far as its temporary, so the original content is still in place.
  EXPECT_EQ(read_file(config), "[Section1]\nkept = yes\n");
  const auto left = listing(dir.path());
  // listing is sorted, and "config.cfg" comes first as a prefix of the temporary's name.
  ASSERT_EQ(left.size(), 2u);
  EXPECT_TRUE(left[1].starts_with("config.cfg.tmp-")) << left[1];

  EXPECT_EQ(remove_stale_temporaries(config), std::vector<std::filesystem::path>{dir / left[1]});
  EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"config.cfg"});
}

TEST(WholeFileDeathTest, AKilledCreationLeavesNoFileInPlace) {
  const TempDir dir;
  const auto key = dir / "config.key";
  // A limit of 0 kills the child at its first byte, before anything could reach the final name.
  EXPECT_EXIT(
      {
        die_writing_past(0);
        create_file_once(key, std::string(32, 'k'), 0600);
      },
      ::testing::KilledBySignal(SIGXFSZ), "");
  EXPECT_FALSE(std::filesystem::exists(key)) << "never a short file in place";
  // The one temporary the killed creation left is removed, leaving the directory empty.
  EXPECT_EQ(remove_stale_temporaries(key).size(), 1u);
  EXPECT_TRUE(listing(dir.path()).empty());
}

TEST(RemoveStaleTemporaries, RemovesOnlyWhatTheWriterMakesBesideTheFile) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "elsewhere");
  const auto outside = dir / "elsewhere" / "precious";
  write_file(outside, "kept");
  // Only the two names with exactly six letters or digits after "config.cfg.tmp-" are temporaries
  // of config.cfg; five or seven characters, an underscore, a dot, an empty suffix or another
  // file's prefix are kept.
  for (const std::string name : {"config.cfg", "config.cfg.tmp-Ab12Z9", "config.cfg.tmp-000000", "config.cfg.tmp-Ab12Z",
                                 "config.cfg.tmp-Ab12Z90", "config.cfg.tmp-Ab_2Z9", "config.cfg.tmp-Ab.2Z9",
                                 "xconfig.cfg.tmp-Ab12Z9", "tones.cfg.tmp-Ab12Z9", "config.cfg.tmp-"}) {
    write_file(dir / name, "x");
  }
  // A directory and a link with a name of the right form are kept; the link's target outside must
  // stay untouched, as the last check shows.
  std::filesystem::create_directory(dir / "config.cfg.tmp-Folder");
  std::filesystem::create_symlink(outside, dir / "config.cfg.tmp-Link12");
  write_file(dir / "config.cfg.tmp-Other1", "x");
  // Giving a file to uid 4242 succeeds only as root; when it does, a temporary owned by someone
  // else must be kept.
  const bool given_away = ::chown((dir / "config.cfg.tmp-Other1").c_str(), 4242, 4242) == 0;
  if (!given_away) std::filesystem::remove(dir / "config.cfg.tmp-Other1");  // only root gives files away

  auto removed = remove_stale_temporaries(dir / "config.cfg");
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed,
            (std::vector<std::filesystem::path>{dir / "config.cfg.tmp-000000", dir / "config.cfg.tmp-Ab12Z9"}));
  std::vector<std::string> kept = {"config.cfg",
                                   "config.cfg.tmp-",
                                   "config.cfg.tmp-Ab.2Z9",
                                   "config.cfg.tmp-Ab12Z",
                                   "config.cfg.tmp-Ab12Z90",
                                   "config.cfg.tmp-Ab_2Z9",
                                   "config.cfg.tmp-Folder",
                                   "config.cfg.tmp-Link12",
                                   "elsewhere",
                                   "tones.cfg.tmp-Ab12Z9",
                                   "xconfig.cfg.tmp-Ab12Z9"};
  if (given_away) kept.push_back("config.cfg.tmp-Other1");
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(listing(dir.path()), kept);
  EXPECT_EQ(read_file(outside), "kept");
}

// The writer puts its temporary beside the link's final target; a writer
// that did not follow links left it beside the link.
TEST(RemoveStaleTemporaries, LooksBesideTheLinkAndBesideItsTarget) {
  const TempDir dir;
  std::filesystem::create_directory(dir / "shared");
  write_file(dir / "shared" / "station.cfg", "[Section1]\n");
  // The link is relative, so it resolves against dir to shared/station.cfg.
  std::filesystem::create_symlink("shared/station.cfg", dir / "config.cfg");
  // One temporary beside the link named after it, one beside the target named after the target,
  // and one beside the target named after the link.
  for (const auto& name : {dir / "config.cfg.tmp-AAAAAA", dir / "shared" / "station.cfg.tmp-BBBBBB",
                           dir / "shared" / "config.cfg.tmp-CCCCCC"}) {
    write_file(name, "x");
  }
  auto removed = remove_stale_temporaries(dir / "config.cfg");
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed, (std::vector<std::filesystem::path>{dir / "config.cfg.tmp-AAAAAA",
                                                         dir / "shared" / "station.cfg.tmp-BBBBBB"}));
  // A temporary named after the link but lying beside the target belongs to neither and is kept.
  EXPECT_EQ(listing(dir / "shared"), (std::vector<std::string>{"config.cfg.tmp-CCCCCC", "station.cfg"}));
}

}  // namespace
}  // namespace korvane
