/*
 * Opens and replaces the input stream under the capture lock. Each buffer the stream delivers is
 * timed by a BlockClock of that stream's own and appended to the shared timeline. select_channel
 * and block_channel pick one channel back out of the stored blocks.
 */
#include "detect/capture.hpp"

#include <memory>

#include "core/errors.hpp"
#include "detect/block_clock.hpp"
#include "detect/estimator.hpp"

namespace korvane {

std::vector<std::int16_t> select_channel(std::vector<std::int16_t> interleaved, AudioChannel channel) {
  if (channel == AudioChannel::mono) return interleaved;
  std::vector<std::int16_t> one;
  one.reserve(interleaved.size() / 2);
  // Assumes two interleaved channels: left starts at 0, right at 1, and both step by 2.
  for (std::size_t i = channel == AudioChannel::left ? 0 : 1; i < interleaved.size(); i += 2)
    one.push_back(interleaved[i]);
  return one;
}

std::vector<std::int16_t> block_channel(const TimelineBlock& block, AudioChannel channel) {
  if (block.channels == 1) return block.samples;
  return select_channel(block.samples, channel == AudioChannel::right ? AudioChannel::right : AudioChannel::left);
}

void Capture::open_stream(int device, AudioChannel channel) {
  const std::lock_guard hold(lock_);
  open_locked(device, capture_channels(channel));
}

void Capture::follow_channel_setting(AudioChannel channel) {
  const std::lock_guard hold(lock_);
  const int wanted = capture_channels(channel);
  if (stream_ && wanted != channels_) open_locked(device_, wanted);
}

void Capture::open_locked(int device, int channels) {
  // Cleared before opening, so if the audio system or the input refuses, no stale stream stays and
  // channels() reports 0.
  stream_.reset();
  channels_ = 0;
  audio_.open();
  // Each stream times its blocks afresh: what came before belongs to
  // another stream, maybe another device.
  auto clock = std::make_shared<BlockClock>(static_cast<double>(CHUNK) / RATE);
  // The callback holds a shared copy of the clock, which keeps the clock alive after this method
  // returns. It also holds its own copy of the channel count, so every buffer is stored with the
  // count of the stream that delivered it.
  stream_ = audio_.open_input(device, channels, RATE, CHUNK, [this, clock, channels](const CapturedBuffer& buffer) {
    if (buffer.overflowed) overflowed_reads_.fetch_add(1, std::memory_order_relaxed);
    timeline_.append(buffer.interleaved, channels, clock->stamp(buffer.arrived, buffer.host_delay, buffer.overflowed));
  });
  // Set only once the stream has opened, so follow_channel_setting reopens on a device that
  // worked.
  device_ = device;
  channels_ = channels;
}

void Capture::close_stream() {
  const std::lock_guard hold(lock_);
  stream_.reset();
  channels_ = 0;
}

int Capture::channels() const {
  const std::lock_guard hold(lock_);
  return channels_;
}

std::string Capture::problem() const {
  const std::lock_guard hold(lock_);
  return stream_ ? stream_->problem() : "no capture stream is open";
}

}  // namespace korvane
