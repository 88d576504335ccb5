/*
 * Checks CaptureTimeline, the ring of fixed-size blocks that the capture appends to and readers
 * fetch by sequence number. Each test builds a timeline from a sample rate, frames per block and
 * seconds to keep, appends blocks with their channel count and end time, and reads them back.
 * Covered are order and stamps, what a reader is told once its block was overwritten, waiting with
 * a time-out, and refusing blocks of the wrong size.
 */
#include "detect/capture_timeline.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "core/errors.hpp"

namespace korvane {
namespace {

using std::chrono::milliseconds;

constexpr int FRAMES = 4;  // small blocks show the ring's arithmetic

// A block whose every sample is `value`.
std::vector<std::int16_t> block_of(std::int16_t value, int channels = 1) {
  return std::vector<std::int16_t>(static_cast<std::size_t>(FRAMES * channels), value);
}

TEST(CaptureTimeline, ReadersGetEachBlockWithItsTimeAndChannelsInOrder) {
  // Rate 8 with 4 frames makes each block 0.5 s long, which is why captured_start is the end less
  // 0.5.
  CaptureTimeline timeline(8, FRAMES, 10);
  timeline.append(block_of(1), 1, 100.5);
  timeline.append(block_of(2, 2), 2, 101.0);
  TimelineBlock block;
  for (const auto& [sequence, value, channels, ended] :
       {std::tuple{0u, 1, 1, 100.5}, std::tuple{1u, 2, 2, 101.0}}) {
    ASSERT_EQ(timeline.read(sequence, milliseconds(0), block).outcome, TimelineRead::block);
    EXPECT_EQ(block.sequence, sequence);
    EXPECT_EQ(block.channels, channels);
    EXPECT_EQ(block.samples, block_of(static_cast<std::int16_t>(value), channels));
    EXPECT_DOUBLE_EQ(block.captured_end, ended);
    EXPECT_DOUBLE_EQ(block.captured_start(), ended - 0.5);
  }
  EXPECT_EQ(timeline.next_sequence(), 2u);
}

TEST(CaptureTimeline, KeepsItsSecondsOfAudioAndTellsALateReaderWhereTheOldestBlockIs) {
  CaptureTimeline timeline(8, FRAMES, 2);  // 4 blocks of 0.5 s
  ASSERT_EQ(timeline.capacity_blocks(), 4u);
  // Ten blocks in four slots leave sequences 6 to 9; block b holds value b and ends at b seconds.
  for (std::int16_t b = 0; b < 10; ++b) timeline.append(block_of(b), 1, b);
  TimelineBlock block;
  // Sequence 2 was overwritten, so the read says dropped and names 6, the oldest kept, where the
  // reader can go on.
  const TimelineReadResult late = timeline.read(2, milliseconds(0), block);
  EXPECT_EQ(late.outcome, TimelineRead::dropped);
  EXPECT_EQ(late.oldest, 6u);
  ASSERT_EQ(timeline.read(late.oldest, milliseconds(0), block).outcome, TimelineRead::block);
  EXPECT_EQ(block.samples, block_of(6));
}

TEST(CaptureTimeline, AReaderWaitsForABlockToComeAndGivesUpAfterItsTimeOut) {
  CaptureTimeline timeline(8, FRAMES, 10);
  TimelineBlock block;
  EXPECT_EQ(timeline.read(0, milliseconds(20), block).outcome, TimelineRead::timed_out);

  auto waiting = std::async(std::launch::async, [&] {
    TimelineBlock awaited;
    const TimelineRead outcome = timeline.read(0, milliseconds(60'000), awaited).outcome;
    return std::pair{outcome, awaited.samples};
  });
  // If the append comes before the reader starts waiting, the read finds the block at once and the
  // test still passes.
  std::this_thread::yield();
  timeline.append(block_of(7), 1, 1);
  const auto [outcome, samples] = waiting.get();
  EXPECT_EQ(outcome, TimelineRead::block);
  EXPECT_EQ(samples, block_of(7));
}

// A reader far ahead of the capture waits as long as blocks keep coming:
// its time-out is for a capture that went quiet.
TEST(CaptureTimeline, AReaderWaitsLongerThanItsTimeOutWhileBlocksKeepComing) {
  CaptureTimeline timeline(8, FRAMES, 10);
  std::jthread capture([&] {
    for (std::int16_t b = 0; b < 60; ++b) {
      std::this_thread::sleep_for(milliseconds(20));
      timeline.append(block_of(b), 1, b);
    }
  });
  TimelineBlock block;
  // Block 59 comes about 1.2 s in, past the 500 ms time-out, so the read succeeds only because
  // each new block restarts the wait.
  EXPECT_EQ(timeline.read(59, milliseconds(500), block).outcome, TimelineRead::block);
  EXPECT_EQ(block.samples, block_of(59));
}

TEST(CaptureTimeline, ABlockOfTheWrongSizeIsRefused) {
  CaptureTimeline timeline(8, FRAMES, 10);
  // Refused here: five samples for one channel, four samples claimed as two channels, a
  // three-channel block, and an empty block of no channels.
  EXPECT_THROW(timeline.append(std::vector<std::int16_t>(FRAMES + 1), 1, 0), AudioError);
  EXPECT_THROW(timeline.append(block_of(0), 2, 0), AudioError);
  EXPECT_THROW(timeline.append(block_of(0, 3), 3, 0), AudioError);
  EXPECT_THROW(timeline.append({}, 0, 0), AudioError);
  // A refused block takes no sequence number.
  EXPECT_EQ(timeline.next_sequence(), 0u);
}

}  // namespace
}  // namespace korvane
