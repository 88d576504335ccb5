#include "alert/mp3_encoder.hpp"

#include <lame/lame.h>

#include <algorithm>
#include <charconv>
#include <cstdarg>
#include <limits>
#include <mutex>
#include <vector>

#include "alert/mp3_info_frame.hpp"
#include "core/errors.hpp"
#include "detect/estimator.hpp"

namespace korvane {

namespace {

// Room for the frames of `samples` samples and what the encoder holds back,
// as lame.h asks of a caller.
std::size_t room_for(std::size_t samples) { return samples + samples / 4 + 7200; }

// The encoder's own remarks would go to standard error.
void say_nothing(const char*, va_list) {}

// lame_init() fills a table that every encoder of the process reads, with
// no lock of its own; alert tasks may start encoders at the same moment.
lame_global_flags* start_lame() {
  static std::mutex starting;
  const std::lock_guard hold(starting);
  return lame_init();
}

[[noreturn]] void cannot_encode(const std::string& reason) { throw Failure("cannot encode MP3: " + reason); }

// Encodes straight onto the end of the file so far: room as lame.h asks,
// then cut to what `encode` made.
template <typename Encode>
void append_encoded(std::string& bytes, std::size_t samples, Encode encode) {
  const std::size_t kept = bytes.size();
  bytes.resize(kept + room_for(samples));
  const int made = encode(reinterpret_cast<unsigned char*>(bytes.data() + kept), static_cast<int>(bytes.size() - kept));
  bytes.resize(kept + static_cast<std::size_t>(std::max(made, 0)));
  if (made < 0) cannot_encode("libmp3lame failed with code " + std::to_string(made));
}

}  // namespace

std::optional<int> mp3_bitrate_kbps(std::string_view setting) {
  if (setting.empty()) return std::nullopt;
  long long bits = 0;
  const char* end = setting.data() + setting.size();
  const auto [rest, error] = std::from_chars(setting.data(), end, bits);
  if (error != std::errc{}) return std::nullopt;
  const std::string_view suffix(rest, static_cast<std::size_t>(end - rest));
  long long factor = 1;
  if (suffix == "k" || suffix == "K") {
    factor = 1000;
  } else if (suffix == "M") {
    factor = 1000 * 1000;
  } else if (!suffix.empty()) {
    return std::nullopt;
  }
  constexpr long long LARGEST_KBPS = std::numeric_limits<int>::max();
  if (bits > LARGEST_KBPS * 1000 / factor) return std::nullopt;
  bits *= factor;
  if (bits <= 0 || bits % 1000 != 0) return std::nullopt;
  return static_cast<int>(bits / 1000);
}

Mp3Encoder::Mp3Encoder(int kbps) : lame_(start_lame()) {
  if (lame_ == nullptr) cannot_encode("libmp3lame cannot start");
  lame_set_errorf(lame_, say_nothing);
  lame_set_debugf(lame_, say_nothing);
  lame_set_msgf(lame_, say_nothing);
  lame_set_num_channels(lame_, 1);
  lame_set_mode(lame_, MONO);
  lame_set_in_samplerate(lame_, RATE);
  lame_set_out_samplerate(lame_, RATE);
  lame_set_VBR(lame_, vbr_off);
  lame_set_brate(lame_, kbps);
  lame_set_bWriteVbrTag(lame_, 0);  // finish() puts an Info frame that fits before the stream
  lame_set_write_id3tag_automatic(lame_, 0);
  if (lame_init_params(lame_) < 0) {
    lame_close(lame_);
    cannot_encode("libmp3lame refuses " + std::to_string(kbps) + " kbit/s at " + std::to_string(RATE) + " Hz");
  }
  // It would pick the nearest bit rate it has; a file at another rate than
  // the setting's is not this encoder's to make.
  if (lame_get_brate(lame_) != kbps) {
    lame_close(lame_);
    cannot_encode(std::to_string(kbps) + " kbit/s is not an MP3 bit rate at " + std::to_string(RATE) + " Hz");
  }
}

Mp3Encoder::~Mp3Encoder() { lame_close(lame_); }

void Mp3Encoder::add(std::span<const std::int16_t> samples) {
  if (samples.empty()) return;
  // libmp3lame takes the one channel as its left and does not write to it.
  auto* left = const_cast<short*>(samples.data());
  append_encoded(bytes_, samples.size(), [&](unsigned char* out, int room) {
    return lame_encode_buffer(lame_, left, nullptr, static_cast<int>(samples.size()), out, room);
  });
}

std::string Mp3Encoder::finish() {
  append_encoded(bytes_, 0, [&](unsigned char* out, int room) { return lame_encode_flush(lame_, out, room); });
  const std::string encoder = std::string("LAME") + get_lame_short_version();
  return mp3_info_frame(bytes_, static_cast<std::uint32_t>(lame_get_frameNum(lame_)), lame_get_encoder_delay(lame_),
                        lame_get_encoder_padding(lame_), encoder) +
         bytes_;
}

}  // namespace korvane
