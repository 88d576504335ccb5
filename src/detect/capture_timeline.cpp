/*
 * Keeps a ring of fixed-size slots. append() writes block next_ into slot next_ % size under the
 * lock and wakes readers; read() waits, then copies the block or says where the oldest kept block
 * is. Sample storage keeps a stride of two channels per frame, whatever a block holds.
 */
#include "detect/capture_timeline.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors.hpp"

namespace korvane {

CaptureTimeline::CaptureTimeline(int rate, int block_frames, double seconds)
    : block_frames_(block_frames), block_seconds_(static_cast<double>(block_frames) / rate) {
  // For example, 120 s of 1024-frame blocks at 11025 Hz gives 120 / 0.0929 = 1291.99, so 1292
  // slots. There is at least one slot even for zero seconds.
  const auto blocks = static_cast<std::size_t>(std::ceil(seconds / block_seconds_));
  slots_.resize(std::max<std::size_t>(blocks, 1));
  samples_.reset(new std::int16_t[slots_.size() * static_cast<std::size_t>(block_frames_ * MOST_CHANNELS)]);
}

std::int16_t* CaptureTimeline::samples_of(std::size_t slot) const {
  return samples_.get() + slot * static_cast<std::size_t>(block_frames_ * MOST_CHANNELS);
}

void CaptureTimeline::append(std::span<const std::int16_t> interleaved, int channels, double captured_end) {
  // Checked before the lock is taken, so a bad block throws without touching the ring.
  if (channels < 1 || channels > MOST_CHANNELS ||
      interleaved.size() != static_cast<std::size_t>(block_frames_) * static_cast<std::size_t>(channels)) {
    throw AudioError("a captured block of " + std::to_string(interleaved.size()) + " samples in " +
                     std::to_string(channels) + " channels is not one block");
  }
  {
    const std::lock_guard hold(lock_);
    const std::size_t at = next_ % slots_.size();
    slots_[at] = {next_, captured_end, channels};
    std::copy(interleaved.begin(), interleaved.end(), samples_of(at));
    ++next_;
  }
  // Notified after the lock is released, so woken readers do not block on it at once.
  appended_.notify_all();
}

std::uint64_t CaptureTimeline::oldest_locked() const {
  // With 1292 slots and next_ at 1300, blocks 0 to 7 were overwritten and 8 is the oldest.
  return next_ > slots_.size() ? next_ - slots_.size() : 0;
}

bool CaptureTimeline::wait_for_locked(std::unique_lock<std::mutex>& hold, std::uint64_t sequence,
                                      std::chrono::milliseconds timeout) const {
  using namespace std::chrono;
  constexpr milliseconds SLICE{100};
  nanoseconds quiet{0};  // running, with nothing appended
  std::uint64_t seen = next_;
  while (sequence >= next_) {
    if (quiet >= timeout) return false;
    const auto slice = std::min<nanoseconds>(SLICE, timeout - quiet);
    const auto before = steady_clock::now();
    appended_.wait_for(hold, slice);
    // A slice that took far longer than asked was a stall, not silence.
    const auto waited = std::min<nanoseconds>(steady_clock::now() - before, 2 * slice);
    // Any append, even of another block, resets the quiet time. Each slice counts at most 200 ms,
    // so a 10 s freeze adds only 200 ms toward the time-out.
    quiet = next_ == seen ? quiet + waited : nanoseconds{0};
    seen = next_;
  }
  return true;
}

TimelineReadResult CaptureTimeline::read(std::uint64_t sequence, std::chrono::milliseconds timeout,
                                         TimelineBlock& block) const {
  std::unique_lock hold(lock_);
  if (!wait_for_locked(hold, sequence, timeout)) return {TimelineRead::timed_out, 0};
  // Checked under the same lock as the copy, so the slot cannot be overwritten in between.
  if (sequence < oldest_locked()) return {TimelineRead::dropped, oldest_locked()};
  const std::size_t at = sequence % slots_.size();
  const Slot& slot = slots_[at];
  block.sequence = slot.sequence;
  block.captured_end = slot.captured_end;
  block.seconds = block_seconds_;
  block.channels = slot.channels;
  const std::int16_t* samples = samples_of(at);
  block.samples.assign(samples, samples + static_cast<std::size_t>(block_frames_ * slot.channels));
  return {TimelineRead::block, 0};
}

std::uint64_t CaptureTimeline::next_sequence() const {
  const std::lock_guard hold(lock_);
  return next_;
}

}  // namespace korvane
