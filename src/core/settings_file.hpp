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

  bool operator==(const SettingsSection&) const = default;
};

// A section with the position of each key in `entries`, so that finding a
// key does not walk the section.
struct KeyedSection {
  SettingsSection content;
  std::map<std::string, std::size_t, std::less<>> positions;
};

class SettingsFile {
 public:
  // Fails with SettingsError on any text the dialect refuses.
  static SettingsFile parse(std::string_view text);
  // For files that may be absent: one that does not exist or cannot be
  // opened reads as empty.
  static SettingsFile read(const std::filesystem::path& path);
  // For files that must be there: one that is missing, a folder or
  // unreadable fails with a Failure "cannot read {path}: {reason}".
  static SettingsFile read_existing(const std::filesystem::path& path);

  // Section names in file order, without "DEFAULT".
  std::vector<std::string> sections() const;
  bool has_section(std::string_view name) const;

  // Expanded values. Each fails with SettingsError on a missing section or
  // key, a value that cannot be expanded (references nested too deep, a lone
  // "%", an expansion longer than MAX_VALUE_BYTES), or one that does not
  // convert.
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

  // Expands every value of every section, DEFAULT's included; fails with
  // SettingsError naming the first one that cannot be expanded.
  void check_values() const;

  // Same sections with the same keys and expanded values, in any order.
  // Fails with SettingsError when a value of either cannot be expanded.
  bool same_content(const SettingsFile& other) const;

  // Fails when the section exists already.
  void add_section(std::string_view name);
  // Whether `set` takes the value: every "%" in it is "%%" or a "%(name)s"
  // reference.
  static bool takes_value(std::string_view value);
  // Fails when the section does not exist or the value is not taken. A new
  // key goes to the end of its section; an existing one keeps its place.
  void set(std::string_view section, std::string_view key, std::string_view value);

  // The writer's form: DEFAULT first when it has keys, "key = value" lines,
  // one empty line after each section, line breaks in values as "\n\t".
  std::string to_text() const;
  // Writes to_text() to a temporary file beside `path` (beside the final
  // target when `path` is a symbolic link) and renames it into place, so a
  // failure leaves the old file byte for byte as it was.
  void write_atomically(const std::filesystem::path& path) const;

  // The longest a value may be once expanded: a few nested references can
  // otherwise ask for gigabytes.
  static constexpr std::size_t MAX_VALUE_BYTES = 64 * 1024;

 private:
  // Sections by exact name, "DEFAULT" included; nothing or a failure when
  // there is none.
  const KeyedSection* find_section(std::string_view name) const;
  KeyedSection& existing(std::string_view name);
  // The expanded value of `key` as section `own` sees it.
  std::string expanded(const KeyedSection& own, std::string_view key) const;
  // Calls `visit` with each key a section sees: its own, then those of
  // DEFAULT it does not set.
  template <class Visit>
  void for_each_visible_key(const KeyedSection& own, Visit visit) const;
  bool equal_content(const SettingsFile& other) const;

  KeyedSection defaults_{{"DEFAULT", {}}, {}};
  std::vector<KeyedSection> sections_;
  std::map<std::string, std::size_t, std::less<>> section_positions_;
};

}  // namespace korvane
