#include "detect/audio_file.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>

#include "core/errors.hpp"
#include "detect/estimator.hpp"

namespace korvane {

namespace {

constexpr sf_count_t READ_FRAMES = 8192;

// The furthest a file's rate may be from 11025 Hz, either way: the converter
// needs memory in proportion, and a header may claim any rate.
constexpr double MOST_CONVERSION = 256;

// Samples of this many bits or fewer are read as 16-bit integers: exact, and
// with no float on the way.
bool holds_whole_samples(const SF_INFO& info) {
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  return subtype == SF_FORMAT_PCM_16 || subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8;
}

// A sound card clips at full scale before its own filters. A float file may
// hold NaN, which no card delivers: it is silence. Done before a rate
// conversion too, whose filters would spread a NaN or an infinity over its
// neighbours.
float card_level(float value) { return std::isnan(value) ? 0.0f : std::clamp(value, -1.0f, 1.0f); }

// Full scale is 32768 per unit, clipped to the 16-bit range.
std::int16_t card_sample(float value) {
  const float scaled = std::min(card_level(value) * 32768.0f, 32767.0f);
  // Nearest, halves away from zero, without a call or a branch per sample:
  // lrint, or a branch on the sign of noisy audio, costs a scan a fifth of
  // its time.
  return static_cast<std::int16_t>(scaled + std::copysign(0.5f, scaled));
}

// The average of one frame's channels, rounded as card_sample rounds the
// average of the same samples read as floats: to the nearest, halves away
// from zero.
std::int16_t mono_of(const std::int16_t* frame, std::size_t channels) {
  long sum = 0;
  for (std::size_t c = 0; c < channels; ++c) sum += frame[c];
  const long count = static_cast<long>(channels);
  return static_cast<std::int16_t>((2 * sum + (sum < 0 ? -count : count)) / (2 * count));
}

float mono_of(const float* frame, std::size_t channels) {
  float sum = 0;
  for (std::size_t c = 0; c < channels; ++c) sum += frame[c];
  return sum / static_cast<float>(channels);
}

sf_count_t read_frames(SNDFILE* file, std::int16_t* samples, sf_count_t frames) {
  return sf_readf_short(file, samples, frames);
}

sf_count_t read_frames(SNDFILE* file, float* samples, sf_count_t frames) {
  return sf_readf_float(file, samples, frames);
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

// libsoxr's low-quality recipe: linear phase, flat to 0.68 of the output's
// Nyquist frequency (3.7 kHz, above the highest tone) and 16-bit precision,
// so a tone's frequency, level and edges come through as a card at 11025 Hz
// would give them. Its 16-bit output saturates; no dither, so a file always
// reads the same.
soxr_t make_converter(int file_rate, bool whole_samples) {
  soxr_io_spec_t io = soxr_io_spec(whole_samples ? SOXR_INT16_I : SOXR_FLOAT32_I, SOXR_INT16_I);
  io.flags |= SOXR_NO_DITHER;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_LQ, 0);
  soxr_error_t error = nullptr;
  soxr_t converter = soxr_create(file_rate, RATE, 1, &error, &io, &quality, nullptr);
  if (!converter) throw Failure(std::string("cannot resample: ") + soxr_strerror(error));
  return converter;
}

}  // namespace

// The file is opened here rather than by libsndfile, which reports a folder
// as a format it does not recognise.
struct AudioFileBlocks::Handles {
  int descriptor = -1;
  SNDFILE* file = nullptr;
  SF_INFO info{};
  soxr_t converter = nullptr;  // none when the file is at 11025 Hz already
  double ratio = 1;            // output samples per input sample

  ~Handles() {
    if (converter) soxr_delete(converter);
    if (file) sf_close(file);
    if (descriptor >= 0) ::close(descriptor);
  }
};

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
  whole_samples_ = holds_whole_samples(h.info);
  const auto read_samples = static_cast<std::size_t>(READ_FRAMES * h.info.channels);
  if (whole_samples_) {
    whole_reads_.interleaved.resize(read_samples);
    whole_reads_.picked.resize(static_cast<std::size_t>(READ_FRAMES));
  } else {
    float_reads_.interleaved.resize(read_samples);
    float_reads_.picked.resize(static_cast<std::size_t>(READ_FRAMES));
  }
  if (h.info.samplerate == RATE) {
    straight_ = whole_samples_ && h.info.channels == 1;
    return;
  }
  h.ratio = static_cast<double>(RATE) / h.info.samplerate;
  if (h.ratio > MOST_CONVERSION || h.ratio < 1 / MOST_CONVERSION) {
    throw Failure("cannot resample audio at " + std::to_string(h.info.samplerate) + " Hz");
  }
  h.converter = make_converter(h.info.samplerate, whole_samples_);
}

AudioFileBlocks::~AudioFileBlocks() = default;

bool AudioFileBlocks::next(std::span<std::int16_t> block) {
  if (straight_) return read_straight(block);
  while (pending_.size() - pending_begin_ < block.size() && !input_ended_) pull();
  if (pending_.size() - pending_begin_ < block.size()) return false;
  const auto first = pending_.begin() + static_cast<std::ptrdiff_t>(pending_begin_);
  std::copy_n(first, block.size(), block.begin());
  pending_begin_ += block.size();
  if (pending_begin_ >= pending_.size() / 2) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_begin_));
    pending_begin_ = 0;
  }
  return true;
}

// The file already holds what a capture stream delivers.
bool AudioFileBlocks::read_straight(std::span<std::int16_t> block) {
  SNDFILE* file = handles_->file;
  const auto wanted = static_cast<sf_count_t>(block.size());
  const sf_count_t frames = sf_readf_short(file, block.data(), wanted);
  if (sf_error(file) != SF_ERR_NO_ERROR) throw Failure("cannot read audio: " + sndfile_reason(file));
  return frames == wanted;
}

void AudioFileBlocks::pull() {
  if (whole_samples_) {
    pull_into_pending(whole_reads_);
  } else {
    pull_into_pending(float_reads_);
  }
}

template <typename Sample>
void AudioFileBlocks::pull_into_pending(Reads<Sample>& reads) {
  const std::span<Sample> picked = read_picked(reads);
  if constexpr (std::is_same_v<Sample, float>) {
    if (handles_->converter) {
      std::transform(picked.begin(), picked.end(), picked.begin(), card_level);
    } else {
      std::transform(picked.begin(), picked.end(), std::back_inserter(pending_), card_sample);
      return;
    }
  } else if (!handles_->converter) {
    pending_.insert(pending_.end(), picked.begin(), picked.end());
    return;
  }
  convert(std::span<const Sample>(picked));
}

// One read of the file, reduced to the chosen channel.
template <typename Sample>
std::span<Sample> AudioFileBlocks::read_picked(Reads<Sample>& reads) {
  SNDFILE* file = handles_->file;
  const sf_count_t read = read_frames(file, reads.interleaved.data(), READ_FRAMES);
  if (sf_error(file) != SF_ERR_NO_ERROR) throw Failure("cannot read audio: " + sndfile_reason(file));
  input_ended_ = read < READ_FRAMES;
  const auto frames = static_cast<std::size_t>(read);
  const auto channels = static_cast<std::size_t>(handles_->info.channels);
  const Sample* interleaved = reads.interleaved.data();
  if (channels == 1) return {reads.interleaved.data(), frames};
  if (channel_ == AudioChannel::mono) {
    for (std::size_t f = 0; f < frames; ++f) reads.picked[f] = mono_of(interleaved + f * channels, channels);
  } else {
    const std::size_t wanted = channel_ == AudioChannel::right ? 1 : 0;
    const std::size_t index = std::min(wanted, channels - 1);
    for (std::size_t f = 0; f < frames; ++f) reads.picked[f] = interleaved[f * channels + index];
  }
  return {reads.picked.data(), frames};
}

// The converter holds back some output until it has seen the samples after
// it; at the end of the file it is told so and drained, so no audio is lost
// at either end.
template <typename Sample>
void AudioFileBlocks::convert(std::span<const Sample> samples) {
  soxr_t converter = handles_->converter;
  const auto room = static_cast<std::size_t>(std::ceil(static_cast<double>(READ_FRAMES) * handles_->ratio)) + 256;
  while (true) {
    const std::size_t held = pending_.size();
    pending_.resize(held + room);
    const bool draining = samples.empty() && input_ended_;
    std::size_t used = 0;
    std::size_t made = 0;
    const soxr_error_t error = soxr_process(converter, draining ? nullptr : samples.data(), samples.size(), &used,
                                            pending_.data() + held, room, &made);
    pending_.resize(held + made);
    if (error) throw Failure(std::string("cannot resample: ") + error);
    samples = samples.subspan(used);
    if (samples.empty() && (!input_ended_ || (draining && made == 0))) return;
  }
}

}  // namespace korvane
