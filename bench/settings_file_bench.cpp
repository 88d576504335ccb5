// Cost of the settings file dialect on large files: reading a file and
// getting every value the way the tone reader does, comparing two readings,
// setting every value and writing the text, for 1k, 10k and 100k keys in one
// section and for as many sections. Each should grow about linearly. The last
// case is a file whose references would expand to gigabytes: the get must
// fail at the length cap, quickly.
#include <benchmark/benchmark.h>

#include <string>

#include "core/errors.hpp"
#include "core/settings_file.hpp"

namespace {

using namespace korvane;

std::string many_keys(int keys) {
  std::string text = "[Section1]\n";
  for (int k = 0; k < keys; ++k) text += "key" + std::to_string(k) + " = value " + std::to_string(k) + "\n";
  return text;
}

// Sections shaped like tone sets: two keys each, one more asked for and absent.
std::string many_sections(int sections) {
  std::string text;
  for (int s = 0; s < sections; ++s) {
    text += "[Tone " + std::to_string(s) + "]\ndescription = Station " + std::to_string(s) +
            "\natone = " + std::to_string(300 + s % 2000) + ".5\n";
  }
  return text;
}

void parse_and_get_keys(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  const std::string text = many_keys(keys);
  for (auto _ : state) {
    const SettingsFile file = SettingsFile::parse(text);
    std::size_t total = 0;
    for (int k = 0; k < keys; ++k) total += file.get_text("Section1", "key" + std::to_string(k)).size();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * keys);
}

void parse_and_get_sections(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0));
  const std::string text = many_sections(sections);
  for (auto _ : state) {
    const SettingsFile file = SettingsFile::parse(text);
    double total = 0;
    for (const std::string& section : file.sections()) {
      total += static_cast<double>(file.get_text(section, "description").size()) + file.get_real(section, "atone") +
               file.find_real(section, "gaplength").value_or(0);
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * sections);
}

void compare_sections(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0));
  const SettingsFile first = SettingsFile::parse(many_sections(sections));
  const SettingsFile second = SettingsFile::parse(many_sections(sections));
  for (auto _ : state) {
    if (!first.same_content(second)) state.SkipWithError("equal readings compared unequal");
  }
  state.SetItemsProcessed(state.iterations() * sections);
}

void set_and_write_keys(benchmark::State& state) {
  const int keys = static_cast<int>(state.range(0));
  const SettingsFile read = SettingsFile::parse(many_keys(keys));
  for (auto _ : state) {
    SettingsFile file = read;
    for (int k = 0; k < keys; ++k) file.set("Section1", "key" + std::to_string(k), "changed");
    file.set("Section1", "new_key", "appended");
    benchmark::DoNotOptimize(file.to_text().size());
  }
  state.SetItemsProcessed(state.iterations() * keys);
}

void set_and_write_sections(benchmark::State& state) {
  const int sections = static_cast<int>(state.range(0));
  const SettingsFile read = SettingsFile::parse(many_sections(sections));
  for (auto _ : state) {
    SettingsFile file = read;
    for (const std::string& section : read.sections()) file.set(section, "atone", "1000.0");
    file.add_section("Added");
    benchmark::DoNotOptimize(file.to_text().size());
  }
  state.SetItemsProcessed(state.iterations() * sections);
}

// Nine DEFAULT keys, each naming the one before eight times: a tone file of
// about 570 bytes whose description would expand to 8^9 copies of "tone".
void expansion_past_the_cap(benchmark::State& state) {
  std::string text = "[DEFAULT]\nk0 = tone\n";
  for (int k = 1; k < 9; ++k) {
    text += "k" + std::to_string(k) + " = ";
    for (int copy = 0; copy < 8; ++copy) text += "%(k" + std::to_string(k - 1) + ")s";
    text += "\n";
  }
  text += "[Tone]\ndescription = %(k8)s\natone = 500\n";
  const SettingsFile file = SettingsFile::parse(text);
  for (auto _ : state) {
    try {
      benchmark::DoNotOptimize(file.get_text("Tone", "description").size());
      state.SkipWithError("the value expanded without reaching the cap");
    } catch (const SettingsError&) {
    }
  }
  state.SetLabel(std::to_string(text.size()) + "-byte file");
}

constexpr int SIZES[] = {1'000, 10'000, 100'000};

void sizes(benchmark::internal::Benchmark* benchmark) {
  for (const int size : SIZES) benchmark->Arg(size);
  benchmark->Unit(benchmark::kMillisecond);
}

BENCHMARK(parse_and_get_keys)->Apply(sizes);
BENCHMARK(parse_and_get_sections)->Apply(sizes);
BENCHMARK(compare_sections)->Apply(sizes);
BENCHMARK(set_and_write_keys)->Apply(sizes);
BENCHMARK(set_and_write_sections)->Apply(sizes);
BENCHMARK(expansion_past_the_cap)->Unit(benchmark::kMillisecond);

}  // namespace
