#include "alert/wav_file.hpp"

#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "core/errors.hpp"
#include "detect/estimator.hpp"

namespace korvane {

namespace {

[[noreturn]] void cannot_write(const std::filesystem::path& path, const std::string& reason) {
  throw Failure("cannot write WAV " + path.string() + ": " + reason);
}

// The open file; closed on every path, and checked on the one that succeeds.
struct Descriptor {
  int number;
  ~Descriptor() {
    if (number >= 0) ::close(number);
  }
  bool close() { return ::close(std::exchange(number, -1)) == 0; }
};

}  // namespace

// The file is opened here rather than by libsndfile: the system's reason for
// a missing or unwritable folder reaches the log, and it stays this call's
// own (libsndfile keeps the reason of a failed open in one shared buffer,
// which alert tasks writing at the same time would overwrite).
void write_wav(const std::filesystem::path& path, std::span<const std::int16_t> samples) {
  Descriptor descriptor{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (descriptor.number < 0) cannot_write(path, std::strerror(errno));
  SF_INFO info{};
  info.samplerate = RATE;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* file = sf_open_fd(descriptor.number, SFM_WRITE, &info, SF_FALSE);
  if (!file) cannot_write(path, sf_strerror(nullptr));
  const auto count = static_cast<sf_count_t>(samples.size());
  const bool complete = sf_write_short(file, samples.data(), count) == count;
  const std::string reason = complete ? "" : sf_strerror(file);
  // Closing writes the sizes into the header, so its result counts too.
  const int closed = sf_close(file);
  if (!complete) cannot_write(path, reason);
  if (closed != SF_ERR_NO_ERROR) cannot_write(path, sf_error_number(closed));
  if (!descriptor.close()) cannot_write(path, std::strerror(errno));
}

}  // namespace korvane
