/*
 * Reads an alert task's recording out of the capture timeline and plays it back. AlertRecorder
 * walks the timeline block by block from its first block and hands out each block as two
 * half-block buffers in the channel count the task records with; fetch_block waits for the next
 * block and jumps ahead when the capture has dropped audio not yet read. skip_until sets a time
 * before which buffers are passed over, and read_until gives the end of the last buffer handed
 * out. PlaybackToken is an atomic claim on playback by one tone set position.
 */
#include "alert/recording.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/number_format.hpp"
#include "detect/capture.hpp"
#include "detect/estimator.hpp"

namespace korvane {

namespace {

// Frames [first, first + count) of interleaved `block` audio in `to`
// channels: mono doubled for two, the left channel of stereo for one (the
// capture changed its channels while the task recorded).
std::vector<std::int16_t> frames_in(const TimelineBlock& block, std::size_t first, std::size_t count, int to) {
  const auto from = static_cast<std::size_t>(block.channels);
  const auto wanted = static_cast<std::size_t>(to);
  std::vector<std::int16_t> frames(count * wanted);
  for (std::size_t f = 0; f < count; ++f) {
    for (std::size_t c = 0; c < wanted; ++c) {
      // min(c, from - 1) sends channel 0 of a mono block to both outputs and keeps channel 0 of
      // stereo for one output; two from two copies each channel as it is.
      frames[f * wanted + c] = block.samples[(first + f) * from + std::min(c, from - 1)];
    }
  }
  return frames;
}

}  // namespace

std::size_t record_buffers(double seconds) {
  // For example, 10 s gives 11025 / 1024 × 10 ≈ 107.7, so 107 whole buffers.
  const double buffers = static_cast<double>(RATE) / RECORD_BUFFER_FRAMES * seconds;
  // Far beyond any recording a tone set allows (120 s); keeps the conversion defined.
  if (!(buffers >= 1)) return 0;
  return static_cast<std::size_t>(std::min(buffers, 1e9));
}

bool PlaybackToken::take(std::size_t position) {
  const auto mine = static_cast<std::ptrdiff_t>(position);
  std::ptrdiff_t expected = FREE;
  // The exchange succeeds only while the token is free; when it fails, expected holds the current
  // holder, so the tone set that already holds it still gets true.
  return holder_.compare_exchange_strong(expected, mine) || expected == mine;
}

void PlaybackToken::free() { holder_ = FREE; }

AlertRecorder::AlertRecorder(const CaptureTimeline& timeline, std::uint64_t first_block, std::string channel,
                             Logger& log, PlaybackDevice playback)
    : timeline_(timeline),
      channel_word_(std::move(channel)),
      channel_(audio_channel_named(channel_word_)),
      channels_(capture_channels(channel_)),
      log_(log),
      playback_(playback),
      next_block_(first_block) {}

std::vector<std::int16_t> AlertRecorder::record_for(double seconds) {
  log_.line(channel_word_);
  std::vector<std::int16_t> interleaved;
  for (std::size_t b = 0, buffers = record_buffers(seconds); b < buffers; ++b) {
    const std::vector<std::int16_t> buffer = read_buffer();
    interleaved.insert(interleaved.end(), buffer.begin(), buffer.end());
  }
  return kept_channel(interleaved);
}

void AlertRecorder::fetch_block() {
  for (;;) {
    // Loops only after a dropped read, retrying at the oldest block still kept; a block returns
    // and a timeout throws.
    const TimelineReadResult read = timeline_.read(next_block_, READ_TIME_OUT, block_);
    if (read.outcome == TimelineRead::block) {
      ++next_block_;
      next_half_ = 0;
      have_block_ = true;
      return;
    }
    if (read.outcome == TimelineRead::timed_out) {
      throw AudioError("no audio arrived for " + std::to_string(READ_TIME_OUT.count() / 1000) +
                       " s: the audio input is lost");
    }
    // read.oldest is the oldest block still kept; the gap in blocks times the block length is the
    // audio lost, e.g. next block 100 and oldest 103 lose three blocks' worth.
    const double lost = static_cast<double>(read.oldest - next_block_) * timeline_.block_seconds();
    log_.line("the recording started too late for " + format_real(lost) +
              " s of audio that the capture no longer kept; it goes on with the oldest audio kept");
    next_block_ = read.oldest;
  }
}

std::vector<std::int16_t> AlertRecorder::read_buffer() {
  if (!open_) throw AudioError("the record stream is closed");
  for (;;) {
    // next_half_ reaches 2 once both halves of the current block have been handed out.
    if (!have_block_ || next_half_ == 2) fetch_block();
    const std::size_t block_frames = block_.samples.size() / static_cast<std::size_t>(block_.channels);
    const std::size_t half_frames = block_frames / 2;
    const double half_seconds = block_.seconds / 2;
    const int half = next_half_++;
    // The captured time of this half's first frame.
    const double starts = block_.captured_start() + half * half_seconds;
    // A half is kept when its midpoint is at or after skip_before_: with a skip at 10.00 and a
    // half of 0.093 s starting at 9.96, the midpoint 10.006 keeps it.
    if (starts + half_seconds / 2 < skip_before_) continue;  // clock jitter must not cost a buffer
    read_until_ = starts + half_seconds;
    return frames_in(block_, static_cast<std::size_t>(half) * half_frames, half_frames, channels_);
  }
}

void AlertRecorder::skip_until(double captured_time) { skip_before_ = captured_time; }

std::vector<std::int16_t> AlertRecorder::kept_channel(std::span<const std::int16_t> interleaved) const {
  return select_channel(std::vector<std::int16_t>(interleaved.begin(), interleaved.end()), channel_);
}

void AlertRecorder::play(std::span<const std::int16_t> interleaved) {
  if (!open_) throw AudioError("the record stream is closed");
  // The output stream is opened at the first play with the recorder's channel count and the read
  // buffer size, and kept until stop_playing or close.
  if (!output_) {
    output_ = playback_.audio.open_output(playback_.device, channels_, RATE, RECORD_BUFFER_FRAMES);
  }
  output_->write(interleaved);
}

void AlertRecorder::close() {
  // Only open_ stops further reads; the place in the timeline stays as it is.
  open_ = false;
  output_.reset();
}

}  // namespace korvane
