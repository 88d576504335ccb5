// Fuzz target: the settings dialect on any text. A reading it accepts must
// answer every getter on every section and key without crashing, give the
// same answer through get_* and find_*, compare equal to itself, and survive
// its writer's form: parsing to_text() gives the same sections, keys and
// stored values, and the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/errors.hpp"
#include "core/settings_file.hpp"

namespace {

using korvane::SettingsError;
using korvane::SettingsFile;

void require(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "broken: %s\n", what);
  std::abort();
}

template <class Get, class Find>
void require_same_answer(Get get, Find find) {
  std::optional<decltype(get())> got;
  try {
    got = get();
  } catch (const SettingsError&) {
  }
  require(got == find(), "get_* and find_* answer differently");
}

void ask(const SettingsFile& file, const std::string& section, const std::string& key) {
  require_same_answer([&] { return file.get_text(section, key); }, [&] { return file.find_text(section, key); });
  require_same_answer([&] { return file.get_int(section, key); }, [&] { return file.find_int(section, key); });
  // NaN never compares equal: compare what was found, not the values.
  std::optional<double> real;
  try {
    real = file.get_real(section, key);
  } catch (const SettingsError&) {
  }
  require(real.has_value() == file.find_real(section, key).has_value(), "get_real and find_real disagree");
}

void ask_everything(const SettingsFile& file) {
  for (const auto& section : file.raw_view()) {
    require(file.has_section(section.name), "a listed section is not there");
    for (const auto& entry : section.entries) {
      ask(file, section.name, entry.first);
      ask(file, "DEFAULT", entry.first);
    }
    ask(file, section.name, "no such key");
  }
  ask(file, "no such section", "key");
}

bool same_raw(const SettingsFile& a, const SettingsFile& b) {
  const auto left = a.raw_view();
  const auto right = b.raw_view();
  if (left.size() != right.size()) return false;
  for (std::size_t s = 0; s < left.size(); ++s) {
    if (left[s].name != right[s].name || left[s].entries != right[s].entries) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::optional<SettingsFile> file;
  try {
    file = SettingsFile::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const SettingsError&) {
    return 0;
  }
  ask_everything(*file);
  bool expandable = true;
  try {
    require(file->same_content(*file), "a reading differs from itself");
  } catch (const SettingsError&) {
    expandable = false;
  }
  const std::string written = file->to_text();
  std::optional<SettingsFile> again;
  try {
    again = SettingsFile::parse(written);
  } catch (const SettingsError&) {
    require(false, "the writer's form does not read back");
  }
  require(same_raw(*file, *again), "the writer's form reads back different");
  require(again->to_text() == written, "writing twice gives two texts");
  if (expandable) require(again->same_content(*file), "the writer's form has other values");
  return 0;
}
