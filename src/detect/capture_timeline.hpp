// The capture timeline: the audio of the last two minutes as the capture
// stream delivered it, block by block, each stamped with when it was on the
// air. One writer (the capture) appends; any number of readers (the
// detection loop, the recording of every alert task) read at their own pace,
// each with a position of its own, waiting with a time-out for blocks still
// to come. A late reader therefore still gets the audio that followed its
// page; one that falls further behind than the timeline holds learns where
// the oldest block kept is and goes on there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace korvane {

// Enough for the lag of a task that starts late after a stall or a slow
// service, at 22 kB a second for mono (44 kB for two channels).
inline constexpr double TIMELINE_SECONDS = 120;

struct TimelineBlock {
  std::uint64_t sequence = 0;  // 0 for the first block of the run, then one more per block
  double captured_end = 0;     // wall-clock seconds at which its last frame was captured
  double seconds = 0;          // its length
  int channels = 1;
  std::vector<std::int16_t> samples;  // frames × channels, interleaved as captured

  double captured_start() const { return captured_end - seconds; }
};

enum class TimelineRead {
  block,      // the block asked for
  dropped,    // it is older than the oldest block kept; `oldest` says where to go on
  timed_out,  // it did not arrive in time
};

struct TimelineReadResult {
  TimelineRead outcome = TimelineRead::timed_out;
  std::uint64_t oldest = 0;  // the oldest block kept, when `dropped`
};

class CaptureTimeline {
 public:
  // Holds the blocks of `seconds` of audio at `rate` frames a second in
  // blocks of `block_frames`.
  CaptureTimeline(int rate, int block_frames, double seconds = TIMELINE_SECONDS);

  // Appends one block of block_frames frames and wakes every reader waiting
  // for it. The oldest block goes once the timeline is full.
  void append(std::span<const std::int16_t> interleaved, int channels, double captured_end);

  // Copies block `sequence` into `block`, waiting for it until no block at
  // all has been appended for `timeout`. That time counts only while the
  // process runs: after a stall (a stopped process, a frozen machine) the
  // capture gets to append the audio it kept before a reader gives up.
  TimelineReadResult read(std::uint64_t sequence, std::chrono::milliseconds timeout, TimelineBlock& block) const;

  // The sequence number the next block appended will get.
  std::uint64_t next_sequence() const;
  std::size_t capacity_blocks() const { return slots_.size(); }
  int block_frames() const { return block_frames_; }
  double block_seconds() const { return block_seconds_; }

 private:
  // Where a block's samples are kept, apart from its other values.
  struct Slot {
    std::uint64_t sequence = 0;
    double captured_end = 0;
    int channels = 1;
  };
  static constexpr int MOST_CHANNELS = 2;

  std::uint64_t oldest_locked() const;
  std::int16_t* samples_of(std::size_t slot) const;
  // False when the capture appended nothing for `timeout` of running time.
  bool wait_for_locked(std::unique_lock<std::mutex>& hold, std::uint64_t sequence,
                       std::chrono::milliseconds timeout) const;

  const int block_frames_;
  const double block_seconds_;
  mutable std::mutex lock_;
  mutable std::condition_variable appended_;
  std::vector<Slot> slots_;  // block n lives in slot n % size
  // One stretch for every slot's samples, left uninitialised: the memory of
  // a slot is taken only once a block is kept there, and of mono audio only
  // the first half of it.
  std::unique_ptr<std::int16_t[]> samples_;
  std::uint64_t next_ = 0;
};

}  // namespace korvane
