/*
 * Encodes an audio file into an AMR-NB storage file entirely in memory. read_mono averages all
 * channels into one float channel, to_amr_rate resamples it to 8000 Hz with libsamplerate, and
 * encode_frames turns each 160-sample frame into a 10.2 kbit/s frame after the "#!AMR\n" header.
 * Every failure throws Failure through cannot_encode. The output file is created only once all
 * frames are encoded, so a failure before that point writes nothing.
 */
#include "alert/amr_encoder.hpp"

#include <fcntl.h>
#include <opencore-amrnb/interf_enc.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/whole_file.hpp"

namespace korvane {

namespace {

constexpr int AMR_RATE = 8000;                     // Hz
constexpr std::size_t FRAME_SAMPLES = 160;         // 20 ms at 8000 Hz
constexpr std::size_t MAX_FRAME_BYTES = 32;        // a 12.2 kbit/s frame and its header byte
constexpr std::string_view STORAGE_HEADER = "#!AMR\n";
constexpr sf_count_t READ_FRAMES = 8192;
// The owner reads and writes; everyone else reads.
constexpr mode_t AMR_FILE_MODE = 0644;

[[noreturn]] void cannot_encode(const std::filesystem::path& wav, const std::string& reason) {
  throw Failure("cannot encode AMR from " + wav.string() + ": " + reason);
}

// Closes the descriptor when it leaves scope; a failed open (−1) is not closed.
struct Descriptor {
  int number;
  ~Descriptor() {
    if (number >= 0) ::close(number);
  }
};

struct CloseSoundFile {
  void operator()(SNDFILE* file) const { sf_close(file); }
};

struct CloseEncoder {
  void operator()(void* state) const { Encoder_Interface_exit(state); }
};

struct Sound {
  std::vector<float> samples;  // one channel, full scale 1
  int rate = 0;                // Hz
};

// The whole file, its channels averaged. The file is opened here rather than
// by libsndfile, which reports a folder as a format it does not recognise.
Sound read_mono(const std::filesystem::path& wav) {
  const Descriptor descriptor{::open(wav.c_str(), O_RDONLY | O_CLOEXEC)};
  if (descriptor.number < 0) cannot_encode(wav, std::strerror(errno));
  struct stat status {};
  // If fstat itself fails, the check is skipped and libsndfile reports whatever it finds.
  if (::fstat(descriptor.number, &status) == 0 && S_ISDIR(status.st_mode)) cannot_encode(wav, std::strerror(EISDIR));
  SF_INFO info{};
  // SF_FALSE leaves closing the descriptor to Descriptor. The file is declared after it, so it is
  // closed first.
  const std::unique_ptr<SNDFILE, CloseSoundFile> file(sf_open_fd(descriptor.number, SFM_READ, &info, SF_FALSE));
  if (!file) cannot_encode(wav, sf_strerror(nullptr));
  if (info.channels < 1 || info.samplerate < 1) cannot_encode(wav, "holds no audio");
  Sound sound;
  sound.rate = info.samplerate;
  const auto channels = static_cast<std::size_t>(info.channels);
  // Reads one block of 8192 frames at a time, each frame holding one sample per channel.
  std::vector<float> interleaved(static_cast<std::size_t>(READ_FRAMES) * channels);
  while (true) {
    const sf_count_t frames = sf_readf_float(file.get(), interleaved.data(), READ_FRAMES);
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) cannot_encode(wav, sf_strerror(file.get()));
    for (std::size_t f = 0; f < static_cast<std::size_t>(frames); ++f) {
      float sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
      // Example: a stereo frame of 0.5 and −0.1 becomes 0.2.
      sound.samples.push_back(sum / static_cast<float>(channels));
    }
    // A short read marks the end. A file whose length is a multiple of 8192 frames ends with one
    // empty read.
    if (frames < READ_FRAMES) return sound;
  }
}

// Exactly as many samples at 8000 Hz as the sound lasts, so that the AMR
// file's duration is the recording's.
std::vector<float> to_amr_rate(const std::filesystem::path& wav, std::vector<float> samples, int rate) {
  // Audio already at 8000 Hz, or with no samples, is passed on as it is.
  if (rate == AMR_RATE || samples.empty()) return samples;
  const double ratio = static_cast<double>(AMR_RATE) / rate;
  if (!src_is_valid_ratio(ratio)) cannot_encode(wav, "cannot resample audio at " + std::to_string(rate) + " Hz");
  // Example: 10 s at 44,100 Hz is 441,000 samples; the ratio 8000 / 44,100 gives llround(80,000.0)
  // = 80,000 samples wanted.
  const auto wanted = static_cast<std::size_t>(std::llround(static_cast<double>(samples.size()) * ratio));
  std::vector<float> resampled(wanted + 1);
  SRC_DATA data{};
  data.data_in = samples.data();
  data.input_frames = static_cast<long>(samples.size());
  data.data_out = resampled.data();
  data.output_frames = static_cast<long>(resampled.size());
  data.src_ratio = ratio;
  // Speech for a phone: the fastest band-limited converter is clean enough.
  if (const int error = src_simple(&data, SRC_SINC_FASTEST, 1)) {
    cannot_encode(wav, std::string("cannot resample: ") + src_strerror(error));
  }
  resampled.resize(wanted, 0.0f);  // the converter may give one sample less or more
  return resampled;
}

std::string encode_frames(const std::filesystem::path& wav, const std::vector<float>& samples) {
  // The argument 0 turns discontinuous transmission off, so every frame is coded as speech.
  const std::unique_ptr<void, CloseEncoder> encoder(Encoder_Interface_init(0));
  if (!encoder) cannot_encode(wav, "the AMR encoder cannot start");
  std::string bytes(STORAGE_HEADER);
  std::array<short, FRAME_SAMPLES> speech{};
  std::array<unsigned char, MAX_FRAME_BYTES> frame{};
  // Example: 80,050 samples make 501 frames, the last holding 50 samples and 110 zeros.
  for (std::size_t begin = 0; begin < samples.size(); begin += FRAME_SAMPLES) {
    const std::size_t count = std::min(FRAME_SAMPLES, samples.size() - begin);
    speech.fill(0);  // the last frame's missing part is silence
    // Converts floats of full scale 1 to 16-bit samples, clipping anything beyond full scale.
    src_float_to_short_array(samples.data() + begin, speech.data(), static_cast<int>(count));
    const int size = Encoder_Interface_Encode(encoder.get(), MR102, speech.data(), frame.data(), 0);
    if (size <= 0) cannot_encode(wav, "the AMR encoder refused a frame");
    bytes.append(reinterpret_cast<const char*>(frame.data()), static_cast<std::size_t>(size));
  }
  return bytes;
}

}  // namespace

bool encode_amr(const std::filesystem::path& wav, const std::filesystem::path& amr) {
  Sound sound = read_mono(wav);
  const std::vector<float> samples = to_amr_rate(wav, std::move(sound.samples), sound.rate);
  // Audio with no samples still gives a file holding only the header. The answer passed back is
  // create_file_once's.
  return create_file_once(amr, encode_frames(wav, samples), AMR_FILE_MODE);
}

}  // namespace korvane
