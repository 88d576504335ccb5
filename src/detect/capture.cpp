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

void Capture::open_locked(int device, int channels) {
  stream_.reset();
  audio_.open();
  device_ = device;
  channels_ = channels;
  stream_ = audio_.open_input(device, channels, RATE, CHUNK);
}

void Capture::close_stream() {
  std::lock_guard hold(lock_);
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
  return select_channel(std::move(samples), channel);
}

}  // namespace korvane
