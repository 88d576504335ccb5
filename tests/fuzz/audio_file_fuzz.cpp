// Fuzz target: any bytes as an audio file, read block by block as the scan
// reads it, on the mono mix and on one channel. The reader opens a path, so
// each input goes into a memory file opened through /proc/self/fd: nothing
// is left behind when a run ends, however it ends. Refusals are Failures;
// anything else that escapes, and every crash, is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "detect/audio_file.hpp"
#include "detect/estimator.hpp"

namespace {

// A few bytes of some formats decode to hours of audio; a few minutes of it
// show every path the reader has.
constexpr int MAX_BLOCKS = 2000;

int memory_file() {
  static const int descriptor = [] {
    const int made = ::memfd_create("korvane-fuzz-audio", MFD_CLOEXEC);
    if (made < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    return made;
  }();
  return descriptor;
}

// The input as the whole content of the memory file, and a path to it.
std::filesystem::path input_file(const std::uint8_t* data, std::size_t size) {
  const int descriptor = memory_file();
  if (::ftruncate(descriptor, 0) != 0 ||
      (size > 0 && ::pwrite(descriptor, data, size, 0) != static_cast<ssize_t>(size))) {
    std::perror("memory file");
    std::abort();
  }
  return "/proc/self/fd/" + std::to_string(descriptor);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path path = input_file(data, size);
  std::vector<std::int16_t> block(korvane::CHUNK);
  for (const korvane::AudioChannel channel : {korvane::AudioChannel::mono, korvane::AudioChannel::right}) {
    try {
      korvane::AudioFileBlocks audio(path, channel);
      for (int blocks = 0; blocks < MAX_BLOCKS && audio.next(block); ++blocks) {
      }
    } catch (const korvane::Failure&) {
    }
  }
  return 0;
}
