#include "alert/recording.hpp"

#include <algorithm>
#include <cmath>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "detect/capture.hpp"
#include "detect/estimator.hpp"

namespace korvane {

std::size_t record_buffers(double seconds) {
  const double buffers = static_cast<double>(RATE) / RECORD_BUFFER_FRAMES * seconds;
  // Far beyond any recording a tone set allows (120 s); keeps the conversion defined.
  if (!(buffers >= 1)) return 0;
  return static_cast<std::size_t>(std::min(buffers, 1e9));
}

bool PlaybackToken::take(std::size_t position) {
  const auto mine = static_cast<std::ptrdiff_t>(position);
  std::ptrdiff_t expected = FREE;
  return holder_.compare_exchange_strong(expected, mine) || expected == mine;
}

void PlaybackToken::free() { holder_ = FREE; }

AlertRecorder::AlertRecorder(std::unique_ptr<RecordStream> stream, std::string channel, Logger& log)
    : stream_(std::move(stream)), channel_(std::move(channel)), channels_(channels_for(channel_)), log_(log) {}

std::vector<std::int16_t> AlertRecorder::alertrecord(double seconds) {
  log_.line(channel_);
  std::vector<std::int16_t> interleaved;
  for (std::size_t b = 0, buffers = record_buffers(seconds); b < buffers; ++b) {
    const std::vector<std::int16_t> buffer = read_buffer();
    interleaved.insert(interleaved.end(), buffer.begin(), buffer.end());
  }
  return kept_channel(interleaved);
}

std::vector<std::int16_t> AlertRecorder::read_buffer() {
  if (!stream_) throw AudioError("the record stream is closed");
  std::vector<std::int16_t> buffer(static_cast<std::size_t>(RECORD_BUFFER_FRAMES * channels_));
  stream_->read(buffer);
  return buffer;
}

std::vector<std::int16_t> AlertRecorder::kept_channel(std::span<const std::int16_t> interleaved) const {
  return select_channel(std::vector<std::int16_t>(interleaved.begin(), interleaved.end()), channel_);
}

void AlertRecorder::play(std::span<const std::int16_t> interleaved) {
  if (!stream_) throw AudioError("the record stream is closed");
  stream_->write(interleaved);
}

void AlertRecorder::stop() {
  if (!stream_) throw AudioError("the record stream is closed");
  stream_->stop();
}

void AlertRecorder::start() {
  if (!stream_) throw AudioError("the record stream is closed");
  stream_->start();
}

void AlertRecorder::close() { stream_.reset(); }

}  // namespace korvane
