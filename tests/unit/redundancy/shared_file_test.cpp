// Bounded reads of a shared file at a local path: what a read of at most
// `limit` bytes keeps, at the edges of the limit and of a line.
#include "redundancy/shared_file.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/errors.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using ::testing::HasSubstr;

// With a limit of 10 bytes, only the last 10 are read, a line is kept only if it starts inside
// them, and a partial first line or a stray line end at the cut is dropped; "aaaaa\nbbbb\n" is 11
// bytes, so its tail "aaaa\nbbbb\n" loses "aaaa\n".
TEST(ReadLocalTail, KeepsTheLinesThatStartWithinTheLimit) {
  struct Case {
    std::string name;
    std::string content;
    std::string text;
    bool cut;
  };
  // A limit of 10 bytes.
  const std::vector<Case> cases = {
      {"empty", "", "", false},
      {"exactly the limit", "aaaa\nbbbb\n", "aaaa\nbbbb\n", false},
      {"one more, cut inside a line", "aaaaa\nbbbb\n", "bbbb\n", true},
      {"cut right after a line end", "xx\naaaa\nbbbbb", "aaaa\nbbbbb", true},
      {"cut between CR and LF", "xxx\r\nabcd\r\nefg", "abcd\r\nefg", true},
      {"cut right after CR LF", "xxxx\r\nabcd\r\nef", "abcd\r\nef", true},
      {"lone CR ends a line", "xxxxx\rabcd\refg", "abcd\refg", true},
      {"no line end in the tail", "aaaaaaaaaaaaaaaaaaaaaaaa", "", true},
      {"no line start in the tail", "\naaaaaaaaaaaaaaaaaaaaaa", "", true},
  };
  test_support::TempDir dir;
  const auto file = dir / "tone_tracking.txt";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::write_file(file, c.content);
    // The label is the wording used in failure messages, and size reports the whole file even when
    // only the tail was read.
    const SharedText read = read_local_tail(file, "tone tracking file", 10);
    EXPECT_EQ(read.text, c.text);
    EXPECT_EQ(read.cut, c.cut);
    EXPECT_EQ(read.size, c.content.size());
  }
}

TEST(ReadLocalTail, MissingFileOrFolderFailsNamingIt) {
  test_support::TempDir dir;
  // Both a missing file and a directory must throw Failure, with a message naming the label and
  // the path followed by a reason.
  for (const auto& path : {dir / "missing.txt", dir.path()}) {
    try {
      read_local_tail(path, "tone tracking file", 10);
      ADD_FAILURE() << "no failure for " << path;
    } catch (const Failure& failure) {
      EXPECT_THAT(failure.what(), HasSubstr("cannot read tone tracking file " + path.string() + ": "));
    }
  }
}

TEST(CutLine, NamesTheFileItsSizeAndTheLimit) {
  SharedText read;
  read.size = 10485760;
  read.cut = true;
  // The control byte in the name is written as \x1b, and the 1048576 in the text is not taken from
  // read, which carries only size and cut.
  EXPECT_EQ(cut_line("tone\x1btracking.txt", read),
            "tone\\x1btracking.txt holds 10485760 bytes, more than 1048576 - only its last lines were read");
}

}  // namespace
}  // namespace korvane
