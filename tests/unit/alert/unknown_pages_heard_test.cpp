// The unknown pages kept for the GUI: the last 50, each clip of the tones
// and the 5 s after them from the capture timeline, the clips' cap, and the
// tone set measured on a clip.
#include "alert/unknown_pages_heard.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "detect/capture_timeline.hpp"
#include "detect/estimator.hpp"
#include "detect/signals.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

namespace fs = std::filesystem;

// Only the start and the block range vary between tests; the tone frequencies and lengths are
// fixed, which is why every clip test expects the same tone set.
UnknownPage heard_at(double start, std::uint64_t first_block, std::uint64_t last_block) {
  return {.start = start,
          .first_block = first_block,
          .last_block = last_block,
          .a_hz = 707.3,
          .a_seconds = 1.1,
          .b_hz = 1092.4,
          .b_seconds = 3.2};
}

TEST(UnknownPagesHeard, KeepsTheLastFiftyNewestFirstAndTheirClips) {
  UnknownPagesHeard heard;
  std::vector<std::uint64_t> ids;
  // Sixty pages, ten more than are kept, so the ten oldest (starts 1000 to 1009) must drop out,
  // and ids[5] belongs to one of them.
  for (int i = 0; i < 60; ++i) ids.push_back(heard.add(heard_at(1000 + i, 0, 0)));
  // A clip set on a page that is no longer kept must not reach any listed page; the loop at the
  // end checks this.
  heard.set_clip(ids[5], "gone.wav", {{"atone", "707.3"}});
  heard.set_clip(ids[59], "newest.wav", {{"atone", "707.3"}, {"btone", "1092.4"}});

  const std::vector<HeardUnknownPage> listed = heard.newest_first();
  ASSERT_EQ(listed.size(), UNKNOWN_PAGES_KEPT);
  EXPECT_EQ(listed.front().page.start, 1059);
  // 1059 - 1010 + 1 = 50 pages listed, newest first.
  EXPECT_EQ(listed.back().page.start, 1010);
  EXPECT_EQ(listed.front().clip, "newest.wav");
  EXPECT_EQ(listed.front().tone_set.at("btone"), "1092.4");
  for (const HeardUnknownPage& page : listed) EXPECT_NE(page.clip, "gone.wav") << "a page no longer listed gets none";
}

// A timeline holding `signal` in blocks, the first ending at `start`.
void fill(CaptureTimeline& timeline, const test_support::Signal& signal, double start) {
  const std::vector<std::int16_t> samples = signal.pcm();
  // Each block is stamped with the time its last sample ends, starting at `start` and growing by
  // CHUNK / RATE seconds per block.
  double end = start;
  // Only whole blocks are appended; samples past the last full CHUNK are dropped.
  for (std::size_t at = 0; at + CHUNK <= samples.size(); at += CHUNK) {
    timeline.append(std::span(samples).subspan(at, CHUNK), 1, end);
    end += static_cast<double>(CHUNK) / RATE;
  }
}

TEST(UnknownPageClip, HoldsTheTonesAndFiveSecondsAfterAndTheToneSetMeasuredOnIt) {
  test_support::WorkingTempDir folder;
  CaptureTimeline timeline(RATE, CHUNK);
  // Blocks 0-4 silence, 5-10 tone A, 11-27 tone B, then silence.
  const test_support::Signal signal =
      test_support::Signal().silence(0.93).tone(707.3, 1.2).tone(1092.4, 3.2).silence(9).noise(30);
  fill(timeline, signal, 1714567890);
  // The page covers blocks 5 to 27, the blocks the signal's tone A and tone B fill.
  const UnknownPage page = heard_at(1714567890, 5, 27);

  const std::string clip = write_unknown_page_clip(timeline, page, AudioChannel::mono, "clips");
  EXPECT_TRUE(clip.starts_with("unknown_")) << clip;
  // The expected suffix carries the same number as the page's first block, 5.
  EXPECT_TRUE(clip.ends_with("_5.wav")) << clip;
  // Whole blocks needed to cover 5 s, rounded up: 5 divided by one block's length CHUNK / RATE,
  // then ceil.
  const auto blocks_after = static_cast<std::uintmax_t>(std::ceil(5 / (static_cast<double>(CHUNK) / RATE)));
  // The clip runs from block 4, one before tone A, through block 27 + blocks_after, both ends
  // included, hence the + 1.
  const std::uintmax_t blocks = (27 + blocks_after) - 4 + 1;
  // A 44-byte WAV header, then 2 bytes for each 16-bit mono sample of every block.
  EXPECT_EQ(fs::file_size(fs::path("clips") / clip), 44 + blocks * CHUNK * 2) << "from the block before tone A";

  const auto tone_set = tone_set_from_clip(fs::path("clips") / clip);
  EXPECT_EQ(tone_set.at("atone"), "707.3");
  EXPECT_EQ(tone_set.at("btone"), "1092.4");
  EXPECT_EQ(tone_set.at("atonelength"), "1.2") << "the length korvane tones gives a 1.2 s tone A: the clip cut none of it";
  EXPECT_FALSE(tone_set.contains("description"));
}

TEST(UnknownPageClip, AudioNoLongerKeptIsAFailure) {
  test_support::WorkingTempDir folder;
  CaptureTimeline short_timeline(RATE, CHUNK, 2);  // holds 2 s
  fill(short_timeline, test_support::Signal().tone(707.3, 30), 1000);
  // The page's blocks 3 to 20 reach back past the 2 s the timeline still holds, so no clip can be
  // cut and a Failure is thrown.
  EXPECT_THROW(write_unknown_page_clip(short_timeline, heard_at(1000, 3, 20), AudioChannel::mono, "clips"), Failure);
}

TEST(UnknownPageClip, OnlyTheNewestClipsUpToTheCapStay) {
  test_support::WorkingTempDir folder;
  fs::create_directories("clips");
  const auto write = [](const std::string& name, std::size_t bytes, int age) {
    std::ofstream(fs::path("clips") / name) << std::string(bytes, 'x');
    // Each file is backdated by `age` hours so that the modification times order them oldest,
    // older, newest.
    fs::last_write_time(fs::path("clips") / name, fs::file_time_type::clock::now() - std::chrono::hours(age));
  };
  write("oldest.wav", 400, 3);
  write("older.wav", 400, 2);
  write("newest.wav", 400, 1);
  // Three 400-byte files make 1200 bytes; a 1000-byte cap drops only the oldest, leaving 800.
  keep_newest_clips("clips", 1000);
  EXPECT_FALSE(fs::exists("clips/oldest.wav"));
  EXPECT_TRUE(fs::exists("clips/older.wav"));
  EXPECT_TRUE(fs::exists("clips/newest.wav"));
  // A cap of exactly 400 keeps newest.wav: a total equal to the cap stays.
  keep_newest_clips("clips", 400);
  EXPECT_FALSE(fs::exists("clips/older.wav"));
  EXPECT_TRUE(fs::exists("clips/newest.wav"));
}

TEST(UnknownPageClip, AClipWithoutAWholePageGivesNoToneSet) {
  test_support::WorkingTempDir folder;
  // Six seconds of silence then noise holds no tone pair, so no page is found in it and the set is
  // empty.
  test_support::write_sound_file("voice.wav", {test_support::Signal().silence(6).noise(3000)});
  EXPECT_TRUE(tone_set_from_clip("voice.wav").empty());
}

}  // namespace
}  // namespace korvane
