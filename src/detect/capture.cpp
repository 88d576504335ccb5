#include "detect/capture.hpp"

#include "core/errors.hpp"
#include "detect/estimator.hpp"

namespace korvane {

int channels_for(std::string_view audio_channel) {
  return audio_channel == "left" || audio_channel == "right" ? 2 : 1;
}

std::vector<std::int16_t> select_channel(std::vector<std::int16_t> interleaved, std::string_view channel) {
  if (channel != "left" && channel != "right") return interleaved;
  std::vector<std::int16_t> one;
  one.reserve(interleaved.size() / 2);
  for (std::size_t i = channel == "left" ? 0 : 1; i < interleaved.size(); i += 2) one.push_back(interleaved[i]);
  return one;
}

void Capture::open_stream(int device, std::string_view audio_channel) {
  std::lock_guard hold(lock_);
  open_locked(device, channels_for(audio_channel));
}

// A stream counts only its own overflows: what it reported goes into the
// run's total before it is replaced, so the total survives a device switch.
void Capture::count_overflows_locked() {
  if (!stream_) return;
  const std::uint64_t overflowed = stream_->overflowed_reads();
  overflowed_reads_.fetch_add(overflowed - stream_overflows_counted_, std::memory_order_relaxed);
  stream_overflows_counted_ = overflowed;
}

void Capture::open_locked(int device, int channels) {
  count_overflows_locked();
  stream_.reset();
  audio_.open();
  device_ = device;
  channels_ = channels;
  stream_ = audio_.open_input(device, channels, RATE, CHUNK);
  stream_overflows_counted_ = 0;
}

void Capture::close_stream() {
  std::lock_guard hold(lock_);
  count_overflows_locked();
  stream_.reset();
}

std::vector<std::int16_t> Capture::record(double seconds, std::string_view channel) {
  const auto buffers = static_cast<std::size_t>(static_cast<double>(RATE) / CHUNK * seconds);
  std::lock_guard hold(lock_);
  if (!stream_) throw AudioError("no capture stream is open");
  if (const int wanted = channels_for(channel); wanted != channels_) open_locked(device_, wanted);
  const std::size_t buffer_samples = static_cast<std::size_t>(CHUNK) * static_cast<std::size_t>(channels_);
  std::vector<std::int16_t> samples(buffers * buffer_samples);
  for (std::size_t b = 0; b < buffers; ++b) {
    stream_->read(std::span(samples).subspan(b * buffer_samples, buffer_samples));
  }
  count_overflows_locked();
  return select_channel(std::move(samples), channel);
}

}  // namespace korvane
