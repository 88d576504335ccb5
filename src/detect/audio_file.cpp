#include "detect/audio_file.hpp"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

#include "core/errors.hpp"
#include "detect/estimator.hpp"

namespace korvane {

namespace {

constexpr sf_count_t READ_FRAMES = 8192;

// A sound card's converter saturates: full scale is 32768 per unit, and
// anything beyond the 16-bit range, infinities included, is clipped. A float
// file may hold NaN, which no card delivers: it is silence. (Converting NaN
// to an integer is undefined.)
std::int16_t card_sample(float value) {
  const float scaled = std::clamp(std::isnan(value) ? 0.0f : value * 32768.0f, -32768.0f, 32767.0f);
  // Nearest, halves away from zero, without a call or a branch per sample:
  // lrint, or a branch on the sign of noisy audio, costs a scan a fifth of
  // its time.
  return static_cast<std::int16_t>(scaled + std::copysign(0.5f, scaled));
}

// libsndfile's message without its "System error : " or "Error : " in front
// and its full stop.
std::string sndfile_reason(SNDFILE* file) {
  std::string_view reason = sf_strerror(file);
  for (const std::string_view lead : {"System error : ", "Error : "}) {
    if (reason.starts_with(lead)) reason.remove_prefix(lead.size());
  }
  if (reason.ends_with('.')) reason.remove_suffix(1);
  return std::string(reason);
}

[[noreturn]] void cannot_open(std::string_view reason) {
  throw Failure("cannot open as audio: " + std::string(reason));
}

}  // namespace

// The file is opened here rather than by libsndfile, which reports a folder
// as a format it does not recognise.
struct AudioFileBlocks::Handles {
  int descriptor = -1;
  SNDFILE* file = nullptr;
  SF_INFO info{};
  SRC_STATE* resampler = nullptr;  // none when the file is at 11025 Hz already
  double ratio = 1;

  ~Handles() {
    if (resampler) src_delete(resampler);
    if (file) sf_close(file);
    if (descriptor >= 0) ::close(descriptor);
  }
};

AudioChannel audio_channel_named(std::string_view name) {
  if (name == "left") return AudioChannel::left;
  if (name == "right") return AudioChannel::right;
  return AudioChannel::mono;
}

AudioFileBlocks::AudioFileBlocks(const std::filesystem::path& path, AudioChannel channel)
    : handles_(std::make_unique<Handles>()), channel_(channel) {
  Handles& h = *handles_;
  h.descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (h.descriptor < 0) cannot_open(std::strerror(errno));
  struct stat status {};
  if (::fstat(h.descriptor, &status) == 0 && S_ISDIR(status.st_mode)) cannot_open(std::strerror(EISDIR));
  h.file = sf_open_fd(h.descriptor, SFM_READ, &h.info, SF_FALSE);
  if (!h.file) cannot_open(sndfile_reason(nullptr));
  if (h.info.channels < 1 || h.info.samplerate < 1) throw Failure("holds no audio");
  duration_seconds_ = static_cast<double>(h.info.frames) / h.info.samplerate;
  interleaved_.resize(static_cast<std::size_t>(READ_FRAMES * h.info.channels));
  picked_.resize(static_cast<std::size_t>(READ_FRAMES));
  if (h.info.samplerate == RATE) return;
  h.ratio = static_cast<double>(RATE) / h.info.samplerate;
  // Checked before the output buffer, which grows with the ratio, is made.
  if (!src_is_valid_ratio(h.ratio)) {
    throw Failure("cannot resample audio at " + std::to_string(h.info.samplerate) + " Hz");
  }
  int error = 0;
  h.resampler = src_new(SRC_SINC_FASTEST, 1, &error);
  if (!h.resampler) throw Failure(std::string("cannot resample: ") + src_strerror(error));
  converted_.resize(static_cast<std::size_t>(std::ceil(READ_FRAMES * h.ratio)) + 256);
}

AudioFileBlocks::~AudioFileBlocks() = default;

bool AudioFileBlocks::next(std::span<std::int16_t> block) {
  while (pending_.size() - pending_begin_ < block.size() && !input_ended_) pull();
  if (pending_.size() - pending_begin_ < block.size()) return false;
  const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(pending_begin_);
  std::transform(first, first + static_cast<std::ptrdiff_t>(block.size()), block.begin(), card_sample);
  pending_begin_ += block.size();
  if (pending_begin_ >= pending_.size() / 2) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_begin_));
    pending_begin_ = 0;
  }
  return true;
}

void AudioFileBlocks::pull() {
  Handles& h = *handles_;
  const sf_count_t frames = sf_readf_float(h.file, interleaved_.data(), READ_FRAMES);
  if (sf_error(h.file) != SF_ERR_NO_ERROR) throw Failure("cannot read audio: " + sndfile_reason(h.file));
  input_ended_ = frames < READ_FRAMES;
  take_channel(static_cast<std::size_t>(frames));
  if (h.resampler) {
    resample(static_cast<std::size_t>(frames));
  } else {
    pending_.insert(pending_.end(), picked_.begin(), picked_.begin() + static_cast<std::ptrdiff_t>(frames));
  }
}

void AudioFileBlocks::take_channel(std::size_t frames) {
  const auto channels = static_cast<std::size_t>(handles_->info.channels);
  if (channels == 1) {
    std::copy_n(interleaved_.begin(), frames, picked_.begin());
    return;
  }
  if (channel_ != AudioChannel::mono) {
    const std::size_t wanted = channel_ == AudioChannel::right ? 1 : 0;
    const std::size_t index = std::min(wanted, channels - 1);
    for (std::size_t f = 0; f < frames; ++f) picked_[f] = interleaved_[f * channels + index];
    return;
  }
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0;
    for (std::size_t c = 0; c < channels; ++c) sum += interleaved_[f * channels + c];
    picked_[f] = sum / static_cast<float>(channels);
  }
}

// The sinc converter holds back some output until it has seen the samples
// after it; at the end of the file it is told so and drained, so no audio is
// lost at either end.
void AudioFileBlocks::resample(std::size_t frames) {
  Handles& h = *handles_;
  SRC_DATA data{};
  data.data_in = picked_.data();
  data.input_frames = static_cast<long>(frames);
  data.src_ratio = h.ratio;
  data.end_of_input = input_ended_ ? 1 : 0;
  while (true) {
    data.data_out = converted_.data();
    data.output_frames = static_cast<long>(converted_.size());
    if (const int error = src_process(h.resampler, &data)) {
      throw Failure(std::string("cannot resample: ") + src_strerror(error));
    }
    pending_.insert(pending_.end(), converted_.begin(),
                    converted_.begin() + static_cast<std::ptrdiff_t>(data.output_frames_gen));
    data.data_in += data.input_frames_used;
    data.input_frames -= data.input_frames_used;
    const bool more_input = data.input_frames > 0;
    const bool draining = input_ended_ && data.output_frames_gen > 0;
    if (!more_input && !draining) return;
  }
}

}  // namespace korvane
