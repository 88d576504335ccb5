// Fuzz target: any bytes as an audio file, read block by block as the scan
// reads it, on the mono mix and on one channel. libsndfile reads from a
// path, so each input is written to a file in /dev/shm first. Refusals are
// Failures; anything else that escapes, and every crash, is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "detect/audio_file.hpp"
#include "detect/estimator.hpp"

namespace {

// A few bytes of some formats decode to hours of audio; a few minutes of it
// show every path the reader has.
constexpr int MAX_BLOCKS = 2000;

const std::filesystem::path& input_file() {
  static const std::filesystem::path path = [] {
    std::filesystem::path made = "/dev/shm/korvane-fuzz-audio-" + std::to_string(::getpid());
    std::atexit([] { std::filesystem::remove(input_file()); });
    return made;
  }();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  {
    std::ofstream out(input_file(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::vector<std::int16_t> block(korvane::CHUNK);
  for (const korvane::AudioChannel channel : {korvane::AudioChannel::mono, korvane::AudioChannel::right}) {
    try {
      korvane::AudioFileBlocks audio(input_file(), channel);
      for (int blocks = 0; blocks < MAX_BLOCKS && audio.next(block); ++blocks) {
      }
    } catch (const korvane::Failure&) {
    }
  }
  return 0;
}
