// DES over a tone file of 50 tone sets (about 9 KB), as the remote load
// decrypts it and the tone editor encrypts it. Goal: far below a millisecond.
#include <benchmark/benchmark.h>

#include <string>

#include "tones/tone_cipher.hpp"

namespace {

std::string tone_file() {
  std::string text;
  for (int i = 1; i <= 50; ++i) {
    const std::string n = std::to_string(i);
    text += "[Tone" + n + "]\ndescription = Station " + n + " Fire and Rescue\natone = " + std::to_string(400 + i) +
            ".5\nbtone = " + std::to_string(900 + i) + ".25\nmp3_emails = chief" + n +
            "@fire.test,deputy@fire.test\n\n";
  }
  return text;
}

void BM_DecryptToneFile(benchmark::State& state) {
  const std::string encrypted = korvane::encrypt_tone_file(tone_file(), "Secret#1");
  for (auto _ : state) benchmark::DoNotOptimize(korvane::decrypt_tone_file(encrypted, "Secret#1"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * encrypted.size()));
  state.counters["bytes"] = static_cast<double>(encrypted.size());
}
BENCHMARK(BM_DecryptToneFile);

void BM_EncryptToneFile(benchmark::State& state) {
  const std::string text = tone_file();
  for (auto _ : state) benchmark::DoNotOptimize(korvane::encrypt_tone_file(text, "Secret#1"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EncryptToneFile);

}  // namespace
