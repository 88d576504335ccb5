// The settings file dialect shared by every .cfg file of the program
// (config.cfg, tones.cfg, remote.cfg, redundant.cfg, decrypted tone files):
// an INI form with case-folded keys, whole-line comments, continuation lines,
// a DEFAULT section, "%(name)s" references and "%%" escapes, and strict
// refusal of repeated sections and keys. It reads, compares and writes whole
// files; what each file means is up to its own module.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvane {

// One section's own keys (lower case) with their stored, unexpanded text.
struct SettingsSection {
  std::string name;
  std::vector<std::pair<std::string, std::string>> entries;
};

class SettingsFile {
 public:
  // Fails with SettingsError on any text the dialect refuses.
  static SettingsFile parse(std::string_view text);
  // A file that does not exist or cannot be opened reads as empty.
  static SettingsFile read(const std::filesystem::path& path);

  // Section names in file order, without "DEFAULT".
  std::vector<std::string> sections() const;
  bool has_section(std::string_view name) const;

  // Expanded values. Each fails with SettingsError on a missing section or
  // key, a value that cannot be expanded, or one that does not convert.
  std::string get_text(std::string_view section, std::string_view key) const;
  long long get_int(std::string_view section, std::string_view key) const;
  double get_real(std::string_view section, std::string_view key) const;

  // The same values, or nothing where the getter above would fail: for
  // optional keys, which fall back to a default without a word.
  std::optional<std::string> find_text(std::string_view section, std::string_view key) const;
  std::optional<long long> find_int(std::string_view section, std::string_view key) const;
  std::optional<double> find_real(std::string_view section, std::string_view key) const;

  // The raw view: each section (file order, "DEFAULT" left out) with its own
  // keys and stored text.
  std::vector<SettingsSection> raw_view() const;

  // Same sections with the same keys and expanded values, in any order.
  // Fails with SettingsError when a value of either cannot be expanded.
  bool same_content(const SettingsFile& other) const;

  // Fails when the section exists already.
  void add_section(std::string_view name);
  // Fails when the section does not exist or the value holds a "%" that is
  // neither "%%" nor a "%(name)s" reference. A new key goes to the end of its
  // section; an existing one keeps its place.
  void set(std::string_view section, std::string_view key, std::string_view value);

  // The writer's form: DEFAULT first when it has keys, "key = value" lines,
  // one empty line after each section, line breaks in values as "\n\t".
  std::string to_text() const;
  // Writes to_text() to a temporary file beside `path` and renames it into
  // place, so a failure leaves the old file byte for byte as it was.
  void write_atomically(const std::filesystem::path& path) const;

 private:
  // Sections by exact name, "DEFAULT" included; fail when there is none.
  const SettingsSection& existing(std::string_view name) const;
  SettingsSection& existing(std::string_view name);
  // Every section ("DEFAULT" included) with the expanded values it sees.
  std::map<std::string, std::map<std::string, std::string>> expanded_content() const;

  SettingsSection defaults_{"DEFAULT", {}};
  std::vector<SettingsSection> sections_;
};

}  // namespace korvane
