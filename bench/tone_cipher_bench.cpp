// DES over a tone file of 50 tone sets (about 9 KB), as the remote load
// decrypts it and the tone editor encrypts it. Goal: far below a millisecond.
#include <benchmark/benchmark.h>

#include <string>

#include "fifty_tone_sets.hpp"
#include "tones/tone_cipher.hpp"

namespace {

using korvane::bench::fifty_tone_sets;

void BM_DecryptToneFile(benchmark::State& state) {
  const std::string encrypted = korvane::encrypt_tone_file(fifty_tone_sets(), "Secret#1");
  for (auto _ : state) benchmark::DoNotOptimize(korvane::decrypt_tone_file(encrypted, "Secret#1"));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(encrypted.size()));
  state.counters["bytes"] = static_cast<double>(encrypted.size());
}
BENCHMARK(BM_DecryptToneFile);

void BM_EncryptToneFile(benchmark::State& state) {
  const std::string text = fifty_tone_sets();
  for (auto _ : state) benchmark::DoNotOptimize(korvane::encrypt_tone_file(text, "Secret#1"));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_EncryptToneFile);

}  // namespace
