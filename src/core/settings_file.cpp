/*
 * Parses an INI dialect into a DEFAULT section plus named sections, answers lookups with values
 * expanded on demand, and writes the sections back out. parse splits the text into lines and feeds
 * each line to a Reader, which builds plain sections and refuses repeated sections and keys. Each
 * section is then wrapped in a KeyedSection, whose position map finds a key without walking the
 * section. Every lookup goes through expanded(): it finds the raw value in the section or else in
 * DEFAULT, then hands it to a fresh Expander that resolves "%%" and "%(name)s" against the same
 * two sections. set and add_section edit the keyed sections in place, keeping entries and
 * positions in step, and to_text prints a form that parse reads back.
 */
#include "core/settings_file.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "core/errors.hpp"
#include "core/number_format.hpp"
#include "core/whole_file.hpp"

namespace korvane {

namespace {

// Whitespace that trim and the indent measure both skip; a line holding only these bytes counts as
// empty.
constexpr std::string_view BLANKS = " \t\r\n\f\v";
constexpr std::string_view DEFAULT_SECTION = "DEFAULT";
constexpr int MAX_REFERENCE_DEPTH = 10;

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  // find_last_not_of cannot return npos here because a non-blank byte exists; for "  ab " first is
  // 2 and last is 3, so substr(2, 2) gives "ab".
  return text.substr(first, text.find_last_not_of(BLANKS) - first + 1);
}

std::string lower(std::string_view text) {
  std::string folded(text);
  std::transform(folded.begin(), folded.end(), folded.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return folded;
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Start of a message about one value.
std::string where(std::string_view section, std::string_view key) {
  // The key is shown folded, as it is stored, whatever case the caller passed.
  return "section " + in_quotes(section) + ", key " + in_quotes(lower(key)) + ": ";
}

// Lines end in LF, CRLF or CR.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  // An empty text gives no lines, and a final line break adds no trailing empty line, because the
  // loop stops once the text is used up.
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    // A CR directly followed by LF is one line end; at the last byte the compare sees only "\r"
    // and advances by one.
    const bool crlf = text.compare(end, 2, "\r\n") == 0;
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
  return lines;
}

// Length of a "%(name)s" reference at the start of `text`, if it is one.
std::optional<std::size_t> reference_length(std::string_view text) {
  if (!text.starts_with("%(")) return std::nullopt;
  const auto close = text.find(')', 2);
  // An empty name as in "%()s", a missing ")", or a ")" not followed by "s" means this is no
  // reference.
  if (close == std::string_view::npos || close == 2 || text.substr(close + 1, 1) != "s") {
    return std::nullopt;
  }
  // The length counts through the "s": for "%(ab)s" close is 4, so the length is 6.
  return close + 2;
}

bool holds_lone_percent(std::string_view value) {
  // Each "%" must open "%%" or a reference; the search resumes past what was consumed, so the
  // second "%" of "%%" is never examined again.
  for (auto at = value.find('%'); at != std::string_view::npos; at = value.find('%', at)) {
    if (value.substr(at, 2) == "%%") {
      at += 2;
    } else if (const auto length = reference_length(value.substr(at))) {
      at += *length;
    } else {
      return true;
    }
  }
  return false;
}

const std::string* find_value(const KeyedSection& section, std::string_view key) {
  const auto found = section.positions.find(key);
  // The pointer goes into the section's entries vector, so it stays valid only until that vector
  // grows, for example when set appends a key.
  return found == section.positions.end() ? nullptr : &section.content.entries[found->second].second;
}

// The keys a section sees: its own, then those of DEFAULT.
const std::string* visible_value(const KeyedSection& own, const KeyedSection& defaults, std::string_view key) {
  const std::string* value = find_value(own, key);
  return value ? value : find_value(defaults, key);
}

// Positions index the entries in file order; the Reader has already refused repeated keys, so each
// key maps to exactly one entry.
KeyedSection keyed(SettingsSection section) {
  KeyedSection keyed{std::move(section), {}};
  for (std::size_t at = 0; at < keyed.content.entries.size(); ++at) {
    keyed.positions.emplace(keyed.content.entries[at].first, at);
  }
  return keyed;
}

// Both the direct depth check and the cached-nesting check call this, so they report the same
// message.
[[noreturn]] void fail_too_deep() {
  throw SettingsError("references nested more than " + std::to_string(MAX_REFERENCE_DEPTH) + " deep");
}

// Expands the values one section sees. Each referenced key is expanded once
// and remembered with the nesting it needed, so that a value naming another
// many times costs no more than naming it once.
class Expander {
 public:
  // The Expander holds references, so both sections must outlive it; expanded() builds one
  // Expander per lookup, so the cache lasts for a single value.
  Expander(const KeyedSection& own, const KeyedSection& defaults) : own_(own), defaults_(defaults) {}

  // The top-level value sits at depth 1, and each reference to a value containing "%" adds one. A
  // cycle such as a = "%(a)s" keeps adding until depth 11 fails, because a key enters the cache
  // only after its expansion returns.
  std::string value(std::string_view raw) { return expand(raw, 1).text; }

 private:
  struct Expanded {
    std::string text;
    int nesting = 0;  // levels of references below this value that hold a "%"
  };

  static void append(Expanded& to, std::string_view text) {
    // The size is checked before each append, so an expansion stops as soon as it would pass the
    // limit rather than after building the whole text.
    if (to.text.size() + text.size() > SettingsFile::MAX_VALUE_BYTES) {
      throw SettingsError("the value expands to more than " + std::to_string(SettingsFile::MAX_VALUE_BYTES) +
                          " bytes");
    }
    to.text.append(text);
  }

  Expanded expand(std::string_view raw, int depth) {
    if (depth > MAX_REFERENCE_DEPTH) fail_too_deep();
    Expanded expanded;
    std::size_t from = 0;
    for (auto at = raw.find('%'); at != std::string_view::npos; at = raw.find('%', from)) {
      // Copies the literal run between the last consumed position and this "%".
      append(expanded, raw.substr(from, at - from));
      const std::string_view rest = raw.substr(at);
      if (rest.starts_with("%%")) {
        append(expanded, "%");
        from = at + 2;
      } else if (const auto length = reference_length(rest)) {
        // The name is folded the way keys are, so "%(Host)s" finds the key "host".
        const std::string name = lower(rest.substr(2, *length - 4));
        const std::string* value = visible_value(own_, defaults_, name);
        // Names resolve in the same order as a top-level lookup: the section's own keys first,
        // then DEFAULT.
        if (!value) throw SettingsError("reference to missing key " + in_quotes(name));
        // Only a value with a "%" of its own counts as a further level.
        if (value->find('%') == std::string::npos) {
          append(expanded, *value);
        } else {
          const Expanded& inner = referenced(name, *value, depth + 1);
          // For example, with a = "%(b)s", b = "%(c)s" and c = "x": c is appended as it stands, b
          // gets nesting 0, and a gets nesting 1.
          expanded.nesting = std::max(expanded.nesting, inner.nesting + 1);
          append(expanded, inner.text);
        }
        from = at + *length;
      } else {
        throw SettingsError("\"%\" must be followed by \"%\" or \"(name)s\" in " + in_quotes(raw));
      }
    }
    // Appends the tail after the last reference, or the whole text when it holds no "%".
    append(expanded, raw.substr(from));
    return expanded;
  }

  // A value expanded at one depth serves at another as long as its nesting
  // still fits under the limit there.
  const Expanded& referenced(const std::string& name, std::string_view raw, int depth) {
    if (const auto found = done_.find(name); found != done_.end()) {
      // A cached value still needs its own nesting below the depth where it is met now; nesting 3
      // met at depth 8 gives 11 and fails, just as expanding it afresh there would.
      if (depth + found->second.nesting > MAX_REFERENCE_DEPTH) fail_too_deep();
      return found->second;
    }
    Expanded expanded = expand(raw, depth);
    // std::map keeps element addresses stable, so the returned reference stays valid while later
    // references add entries.
    return done_.emplace(name, std::move(expanded)).first->second;
  }

  const KeyedSection& own_;
  const KeyedSection& defaults_;
  std::map<std::string, Expanded, std::less<>> done_;
};

// Reads lines into sections, one line at a time, keeping the open key.
class Reader {
 public:
  // Writes into sections the caller owns. section_ points at the back of sections_, which stays
  // valid because nothing else is pushed until the next header resets section_.
  Reader(SettingsSection& defaults, std::vector<SettingsSection>& sections)
      : defaults_(defaults), sections_(sections) {}

  void take(std::string_view line, int number) {
    const std::string_view content = trim(line);
    // Comment lines are dropped even inside a continued value and even when they are indented.
    if (content.starts_with('#') || content.starts_with(';')) return;
    const std::size_t indent = line.find_first_not_of(BLANKS);
    // A blank line, or a line indented deeper than the key line, continues the open key after a
    // line break. A blank line does not close the key, so an indented line after it still
    // continues the value.
    if (key_open_ && (content.empty() || indent > key_indent_)) {
      section_->entries.back().second.append("\n").append(content);
    } else if (content.empty()) {
      return;
    } else if (const auto close = content.find(']', 2);
               content.starts_with('[') && close != std::string_view::npos) {
      open_section(content.substr(1, close - 1), number);
    } else {
      add_key(content, indent, number);
    }
  }

  // Empty lines at the end of a value do not count.
  void finish() {
    drop_trailing_lines(defaults_);
    for (auto& section : sections_) drop_trailing_lines(section);
  }

 private:
  static void drop_trailing_lines(SettingsSection& section) {
    // Removes the line breaks that blank continuation lines added. For an all-"\n" or empty value
    // find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole value is erased;
    // "a\n\n" becomes "a".
    for (auto& entry : section.entries) entry.second.erase(entry.second.find_last_not_of('\n') + 1);
  }

  [[noreturn]] static void fail(int number, const std::string& problem) {
    throw SettingsError("line " + std::to_string(number) + ": " + problem);
  }

  void open_section(std::string_view name, int number) {
    // Section names compare exactly, without folding, and DEFAULT counts as a name too, so a
    // second [DEFAULT] also fails.
    if (!names_.emplace(name).second) fail(number, "section " + in_quotes(name) + " occurs twice");
    if (name == DEFAULT_SECTION) {
      section_ = &defaults_;
    } else {
      sections_.push_back({std::string(name), {}});
      section_ = &sections_.back();
    }
    keys_.clear();  // a section occurs once, so its keys are all read in one go
    // Closing the key keeps a continuation line from reaching across a header into the previous
    // section's last key.
    key_open_ = false;
  }

  void add_key(std::string_view content, std::size_t indent, int number) {
    if (!section_) fail(number, in_quotes(content) + " comes before the first section header");
    const auto split = content.find_first_of("=:");
    if (split == std::string_view::npos) {
      fail(number, in_quotes(content) + " is neither a section header nor a key with \"=\" or \":\"");
    }
    std::string key = lower(trim(content.substr(0, split)));
    if (key.empty()) fail(number, "empty key in " + in_quotes(content));
    // Duplicates are checked after folding, so "Port" and "port" in one section collide.
    if (!keys_.insert(key).second) {
      fail(number, "key " + in_quotes(key) + " occurs twice in section " + in_quotes(section_->name));
    }
    section_->entries.emplace_back(std::move(key), std::string(trim(content.substr(split + 1))));
    key_open_ = true;
    // Later lines must be indented deeper than this key line to continue its value.
    key_indent_ = indent;
  }

  SettingsSection& defaults_;
  std::vector<SettingsSection>& sections_;
  std::set<std::string, std::less<>> names_;
  std::set<std::string, std::less<>> keys_;  // of the open section
  // Null until the first header appears; add_key refuses keys that come before it.
  SettingsSection* section_ = nullptr;
  bool key_open_ = false;
  std::size_t key_indent_ = 0;
};

}  // namespace

SettingsFile SettingsFile::parse(std::string_view text) {
  SettingsSection defaults{std::string(DEFAULT_SECTION), {}};
  std::vector<SettingsSection> sections;
  Reader reader(defaults, sections);
  int number = 0;
  // Lines are numbered from 1 for error messages.
  for (const std::string_view line : split_lines(text)) reader.take(line, ++number);
  reader.finish();
  SettingsFile file;
  file.defaults_ = keyed(std::move(defaults));
  file.sections_.reserve(sections.size());
  for (auto& section : sections) {
    // Each section's index is recorded before its push_back, so the index equals its place in
    // sections_.
    file.section_positions_.emplace(section.name, file.sections_.size());
    file.sections_.push_back(keyed(std::move(section)));
  }
  return file;
}

SettingsFile SettingsFile::read(const std::filesystem::path& path) {
  std::string text;
  try {
    // Only a Failure from reading turns into an empty file; parse runs outside the try, so its
    // exceptions are not caught here.
    text = read_file_bytes(path);
  } catch (const Failure&) {
    return {};
  }
  return parse(text);
}

SettingsFile SettingsFile::read_existing(const std::filesystem::path& path) { return parse(read_file_bytes(path)); }

std::vector<std::string> SettingsFile::sections() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const auto& section : sections_) names.push_back(section.content.name);
  return names;
}

bool SettingsFile::has_section(std::string_view name) const { return section_positions_.contains(name); }

const KeyedSection* SettingsFile::find_section(std::string_view name) const {
  // DEFAULT is answered from defaults_, which section_positions_ never holds, so get_text can read
  // DEFAULT while has_section and sections() leave it out.
  if (name == DEFAULT_SECTION) return &defaults_;
  const auto found = section_positions_.find(name);
  return found == section_positions_.end() ? nullptr : &sections_[found->second];
}

KeyedSection& SettingsFile::existing(std::string_view name) {
  // Reuses the const lookup, DEFAULT included, then drops const; this is a non-const member, so
  // the section itself may be modified.
  const KeyedSection* found = std::as_const(*this).find_section(name);
  if (!found) throw SettingsError("no section " + in_quotes(name));
  return const_cast<KeyedSection&>(*found);
}

std::string SettingsFile::expanded(const KeyedSection& own, std::string_view key) const {
  const std::string name = lower(key);
  const std::string* raw = visible_value(own, defaults_, name);
  if (!raw) throw SettingsError(where(own.content.name, key) + "missing");
  try {
    // A new Expander is built for each value. Any error it raises gains the section and key
    // prefix, as in: section "a", key "b": reference to missing key "c".
    return Expander(own, defaults_).value(*raw);
  } catch (const SettingsError& failure) {
    throw SettingsError(where(own.content.name, key) + failure.what());
  }
}

std::string SettingsFile::get_text(std::string_view section, std::string_view key) const {
  const KeyedSection* own = find_section(section);
  if (!own) throw SettingsError(where(section, key) + "no such section");
  return expanded(*own, key);
}

long long SettingsFile::get_int(std::string_view section, std::string_view key) const {
  const std::string text = get_text(section, key);
  const auto value = read_whole(text);
  if (!value) throw SettingsError(where(section, key) + in_quotes(text) + " is not a whole number");
  return *value;
}

double SettingsFile::get_real(std::string_view section, std::string_view key) const {
  const std::string text = get_text(section, key);
  const auto value = read_decimal(text);
  if (!value) throw SettingsError(where(section, key) + in_quotes(text) + " is not a real number");
  return *value;
}

// A missing key is the common case for optional keys, so it is answered
// without a failure; only a value that cannot be expanded goes through one.
std::optional<std::string> SettingsFile::find_text(std::string_view section, std::string_view key) const {
  const KeyedSection* own = find_section(section);
  // Presence is checked first, so a missing key costs no exception; a SettingsError from expanding
  // still yields nothing, matching where the getters would fail.
  if (!own || !visible_value(*own, defaults_, lower(key))) return std::nullopt;
  try {
    return expanded(*own, key);
  } catch (const SettingsError&) {
    return std::nullopt;
  }
}

std::optional<long long> SettingsFile::find_int(std::string_view section, std::string_view key) const {
  const auto text = find_text(section, key);
  // A value that does not convert gives nothing, where get_int would fail instead.
  return text ? read_whole(*text) : std::nullopt;
}

std::optional<double> SettingsFile::find_real(std::string_view section, std::string_view key) const {
  const auto text = find_text(section, key);
  return text ? read_decimal(*text) : std::nullopt;
}

std::vector<SettingsSection> SettingsFile::raw_view() const {
  std::vector<SettingsSection> view;
  view.reserve(sections_.size());
  for (const auto& section : sections_) view.push_back(section.content);
  return view;
}

template <class Visit>
void SettingsFile::for_each_visible_key(const KeyedSection& own, Visit visit) const {
  // Each key the section sees is visited exactly once: its own keys are unique, and DEFAULT's keys
  // are skipped when the section sets them itself.
  for (const auto& entry : own.content.entries) visit(entry.first);
  // For DEFAULT the loop below would find every key already present and visit nothing.
  if (&own == &defaults_) return;
  for (const auto& entry : defaults_.content.entries) {
    if (!own.positions.contains(entry.first)) visit(entry.first);
  }
}

void SettingsFile::check_values() const {
  auto expand_section = [this](const KeyedSection& section) {
    // Stops at the first value that fails, checking DEFAULT's values before the others; each
    // expanded result is discarded.
    for_each_visible_key(section, [&](const std::string& key) { expanded(section, key); });
  };
  expand_section(defaults_);
  for (const auto& section : sections_) expand_section(section);
}

// Both readings are known to expand; a value is expanded only when the
// comparison gets to it, so that no reading is held expanded in memory.
bool SettingsFile::equal_content(const SettingsFile& other) const {
  auto equal_section = [&](const KeyedSection& mine) {
    const KeyedSection* theirs = other.find_section(mine.content.name);
    if (!theirs) return false;
    std::size_t keys = 0;
    bool equal = true;
    for_each_visible_key(mine, [&](const std::string& key) {
      ++keys;
      // After the first difference, && skips further expansions, but the keys are still counted.
      equal = equal && visible_value(*theirs, other.defaults_, key) &&
              expanded(mine, key) == other.expanded(*theirs, key);
    });
    std::size_t their_keys = 0;
    other.for_each_visible_key(*theirs, [&](const std::string&) { ++their_keys; });
    // Every key of mine was found in theirs and visible keys are unique, so equal counts mean the
    // two key sets are the same.
    return equal && keys == their_keys;
  };
  // Section names are unique, so equal counts plus every one of my sections found in other means
  // the same set of sections, in any order.
  if (sections_.size() != other.sections_.size() || !equal_section(defaults_)) return false;
  return std::all_of(sections_.begin(), sections_.end(), equal_section);
}

bool SettingsFile::same_content(const SettingsFile& other) const {
  // Both files are expanded in full first, so an unexpandable value fails even where equal_content
  // would return false before reaching it.
  check_values();
  other.check_values();
  return equal_content(other);
}

bool SettingsFile::takes_value(std::string_view value) { return !holds_lone_percent(value); }

void SettingsFile::add_section(std::string_view name) {
  // DEFAULT always exists, so adding it is refused as well.
  if (name == DEFAULT_SECTION || has_section(name)) {
    throw SettingsError("section " + in_quotes(name) + " exists already");
  }
  section_positions_.emplace(name, sections_.size());
  sections_.push_back({{std::string(name), {}}, {}});
}

void SettingsFile::set(std::string_view section, std::string_view key, std::string_view value) {
  std::string name = lower(key);
  // The value is checked before the section is looked up. References are not resolved here, so one
  // naming a missing key is stored and fails only when the value is read.
  if (!takes_value(value)) {
    throw SettingsError(where(section, key) + "value " + in_quotes(value) +
                        " holds a \"%\" that is neither \"%%\" nor \"%(name)s\"");
  }
  KeyedSection& target = existing(section);
  auto& entries = target.content.entries;
  // Keeps entries and positions in step: an existing key is replaced in place, and a new key is
  // appended with an index equal to the old size.
  if (const auto found = target.positions.find(name); found != target.positions.end()) {
    entries[found->second].second = value;
  } else {
    target.positions.emplace(name, entries.size());
    entries.emplace_back(std::move(name), std::string(value));
  }
}

std::string SettingsFile::to_text() const {
  std::string text;
  auto write_section = [&text](const SettingsSection& section) {
    text.append("[").append(section.name).append("]\n");
    for (const auto& [key, value] : section.entries) {
      text.append(key).append(" = ");
      // A line break goes out as a continuation line.
      std::size_t from = 0;
      for (auto at = value.find('\n'); at != std::string::npos; at = value.find('\n', from)) {
        // Each line break becomes a new line starting with a tab, which the Reader treats as
        // deeper than the key at column 0 and joins back; "a\nb" is written as "a" and then "\tb".
        text.append(value, from, at - from).append("\n\t");
        from = at + 1;
      }
      text.append(value, from).append("\n");
    }
    text.append("\n");
  };
  // An empty DEFAULT is left out; parse recreates it empty in any case.
  if (!defaults_.content.entries.empty()) write_section(defaults_.content);
  for (const auto& section : sections_) write_section(section.content);
  return text;
}

void SettingsFile::write_atomically(const std::filesystem::path& path) const { replace_file(path, to_text()); }

}  // namespace korvane
