#include "core/settings_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "core/errors.hpp"

namespace korvane {

namespace {

constexpr std::string_view BLANKS = " \t\r\n\f\v";
constexpr std::string_view DEFAULT_SECTION = "DEFAULT";
constexpr int MAX_REFERENCE_DEPTH = 10;

std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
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
  return "section " + in_quotes(section) + ", key " + in_quotes(lower(key)) + ": ";
}

// Lines end in LF, CRLF or CR.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find_first_of("\r\n");
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    const bool crlf = text.compare(end, 2, "\r\n") == 0;
    text.remove_prefix(end + (crlf ? 2 : 1));
  }
  return lines;
}

// Length of a "%(name)s" reference at the start of `text`, if it is one.
std::optional<std::size_t> reference_length(std::string_view text) {
  if (!text.starts_with("%(")) return std::nullopt;
  const auto close = text.find(')', 2);
  if (close == std::string_view::npos || close == 2 || text.substr(close + 1, 1) != "s") {
    return std::nullopt;
  }
  return close + 2;
}

bool holds_lone_percent(std::string_view value) {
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

const std::string* find_value(const SettingsSection& section, std::string_view key) {
  const auto found = std::find_if(section.entries.begin(), section.entries.end(),
                                  [key](const auto& entry) { return entry.first == key; });
  return found == section.entries.end() ? nullptr : &found->second;
}

// The keys a section sees: its own, then those of DEFAULT.
const std::string* visible_value(const SettingsSection& own, const SettingsSection& defaults,
                                 std::string_view key) {
  const std::string* value = find_value(own, key);
  return value ? value : find_value(defaults, key);
}

std::string expand(std::string_view raw, const SettingsSection& own, const SettingsSection& defaults,
                   int depth) {
  if (depth > MAX_REFERENCE_DEPTH) {
    throw SettingsError("references nested more than " + std::to_string(MAX_REFERENCE_DEPTH) + " deep");
  }
  std::string expanded;
  std::size_t from = 0;
  for (auto at = raw.find('%'); at != std::string_view::npos; at = raw.find('%', from)) {
    expanded.append(raw.substr(from, at - from));
    const std::string_view rest = raw.substr(at);
    if (rest.starts_with("%%")) {
      expanded += '%';
      from = at + 2;
    } else if (const auto length = reference_length(rest)) {
      const std::string name = lower(rest.substr(2, *length - 4));
      const std::string* value = visible_value(own, defaults, name);
      if (!value) throw SettingsError("reference to missing key " + in_quotes(name));
      // Only a value with a "%" of its own counts as a further level.
      expanded += value->find('%') == std::string::npos ? *value : expand(*value, own, defaults, depth + 1);
      from = at + *length;
    } else {
      throw SettingsError("\"%\" must be followed by \"%\" or \"(name)s\" in " + in_quotes(raw));
    }
  }
  expanded.append(raw.substr(from));
  return expanded;
}

// Optional sign, then decimal digits (and for reals a fraction and exponent).
template <class Number>
std::optional<Number> to_number(std::string_view text) {
  text = trim(text);
  const std::string_view unsigned_text = text.substr(text.starts_with('+') || text.starts_with('-') ? 1 : 0);
  // from_chars would also take "inf" and "nan", which are not decimal numbers.
  if (unsigned_text.empty() || (unsigned_text[0] != '.' && (unsigned_text[0] < '0' || unsigned_text[0] > '9'))) {
    return std::nullopt;
  }
  if (text.starts_with('+')) text = unsigned_text;  // from_chars takes no "+"
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads lines into sections, one line at a time, keeping the open key.
class Reader {
 public:
  Reader(SettingsSection& defaults, std::vector<SettingsSection>& sections)
      : defaults_(defaults), sections_(sections) {}

  void take(std::string_view line, int number) {
    const std::string_view content = trim(line);
    if (content.starts_with('#') || content.starts_with(';')) return;
    const std::size_t indent = line.find_first_not_of(BLANKS);
    if (key_open_ && (content.empty() || indent > key_indent_)) {
      section_->entries.back().second += "\n" + std::string(content);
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
    for (auto& entry : section.entries) entry.second.erase(entry.second.find_last_not_of('\n') + 1);
  }

  [[noreturn]] static void fail(int number, const std::string& problem) {
    throw SettingsError("line " + std::to_string(number) + ": " + problem);
  }

  void open_section(std::string_view name, int number) {
    if (!names_.emplace(name).second) fail(number, "section " + in_quotes(name) + " occurs twice");
    if (name == DEFAULT_SECTION) {
      section_ = &defaults_;
    } else {
      sections_.push_back({std::string(name), {}});
      section_ = &sections_.back();
    }
    key_open_ = false;
  }

  void add_key(std::string_view content, std::size_t indent, int number) {
    if (!section_) fail(number, in_quotes(content) + " comes before the first section header");
    const auto split = content.find_first_of("=:");
    if (split == std::string_view::npos) {
      fail(number, in_quotes(content) + " is neither a section header nor a key with \"=\" or \":\"");
    }
    const std::string key = lower(trim(content.substr(0, split)));
    if (key.empty()) fail(number, "empty key in " + in_quotes(content));
    if (find_value(*section_, key)) {
      fail(number, "key " + in_quotes(key) + " occurs twice in section " + in_quotes(section_->name));
    }
    section_->entries.emplace_back(key, std::string(trim(content.substr(split + 1))));
    key_open_ = true;
    key_indent_ = indent;
  }

  SettingsSection& defaults_;
  std::vector<SettingsSection>& sections_;
  std::set<std::string, std::less<>> names_;
  SettingsSection* section_ = nullptr;
  bool key_open_ = false;
  std::size_t key_indent_ = 0;
};

[[noreturn]] void fail_io(const std::string& what, const std::filesystem::path& path) {
  throw Failure(what + " " + path.string() + ": " + std::strerror(errno));
}

void write_whole(int descriptor, std::string_view text, const std::filesystem::path& path) {
  while (!text.empty()) {
    const ssize_t written = ::write(descriptor, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) fail_io("cannot write", path);
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A replaced file keeps its permissions; a new one is readable by all.
mode_t mode_for(const std::filesystem::path& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0644;
}

void fill_temporary(int descriptor, std::string_view text, const std::filesystem::path& temporary,
                    mode_t mode) {
  write_whole(descriptor, text, temporary);
  if (::fchmod(descriptor, mode) != 0) fail_io("cannot set the mode of", temporary);
  if (::fsync(descriptor) != 0) fail_io("cannot flush", temporary);
}

}  // namespace

SettingsFile SettingsFile::parse(std::string_view text) {
  SettingsFile file;
  Reader reader(file.defaults_, file.sections_);
  int number = 0;
  for (const std::string_view line : split_lines(text)) reader.take(line, ++number);
  reader.finish();
  return file;
}

SettingsFile SettingsFile::read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

std::vector<std::string> SettingsFile::sections() const {
  std::vector<std::string> names;
  for (const auto& section : sections_) names.push_back(section.name);
  return names;
}

bool SettingsFile::has_section(std::string_view name) const {
  return std::any_of(sections_.begin(), sections_.end(),
                     [name](const SettingsSection& section) { return section.name == name; });
}

const SettingsSection& SettingsFile::existing(std::string_view name) const {
  if (name == DEFAULT_SECTION) return defaults_;
  const auto found = std::find_if(sections_.begin(), sections_.end(),
                                  [name](const SettingsSection& section) { return section.name == name; });
  if (found == sections_.end()) throw SettingsError("no section " + in_quotes(name));
  return *found;
}

SettingsSection& SettingsFile::existing(std::string_view name) {
  return const_cast<SettingsSection&>(std::as_const(*this).existing(name));
}

std::string SettingsFile::get_text(std::string_view section, std::string_view key) const {
  if (section != DEFAULT_SECTION && !has_section(section)) {
    throw SettingsError(where(section, key) + "no such section");
  }
  const SettingsSection& own = existing(section);
  const std::string name = lower(key);
  const std::string* raw = visible_value(own, defaults_, name);
  if (!raw) throw SettingsError(where(section, key) + "missing");
  try {
    return expand(*raw, own, defaults_, 1);
  } catch (const SettingsError& failure) {
    throw SettingsError(where(section, key) + failure.what());
  }
}

long long SettingsFile::get_int(std::string_view section, std::string_view key) const {
  const std::string text = get_text(section, key);
  const auto value = to_number<long long>(text);
  if (!value) throw SettingsError(where(section, key) + in_quotes(text) + " is not a whole number");
  return *value;
}

double SettingsFile::get_real(std::string_view section, std::string_view key) const {
  const std::string text = get_text(section, key);
  const auto value = to_number<double>(text);
  if (!value) throw SettingsError(where(section, key) + in_quotes(text) + " is not a real number");
  return *value;
}

namespace {

template <class Get>
auto found_or_nothing(Get get) -> std::optional<decltype(get())> {
  try {
    return get();
  } catch (const SettingsError&) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> SettingsFile::find_text(std::string_view section, std::string_view key) const {
  return found_or_nothing([&] { return get_text(section, key); });
}

std::optional<long long> SettingsFile::find_int(std::string_view section, std::string_view key) const {
  return found_or_nothing([&] { return get_int(section, key); });
}

std::optional<double> SettingsFile::find_real(std::string_view section, std::string_view key) const {
  return found_or_nothing([&] { return get_real(section, key); });
}

std::vector<SettingsSection> SettingsFile::raw_view() const { return sections_; }

std::map<std::string, std::map<std::string, std::string>> SettingsFile::expanded_content() const {
  std::map<std::string, std::map<std::string, std::string>> content;
  auto add = [&](const SettingsSection& section) {
    auto& values = content[section.name];
    for (const auto* source : {&section, &defaults_}) {
      for (const auto& entry : source->entries) {
        if (!values.contains(entry.first)) values[entry.first] = get_text(section.name, entry.first);
      }
    }
  };
  add(defaults_);
  for (const auto& section : sections_) add(section);
  return content;
}

bool SettingsFile::same_content(const SettingsFile& other) const {
  return expanded_content() == other.expanded_content();
}

void SettingsFile::add_section(std::string_view name) {
  if (name == DEFAULT_SECTION || has_section(name)) {
    throw SettingsError("section " + in_quotes(name) + " exists already");
  }
  sections_.push_back({std::string(name), {}});
}

void SettingsFile::set(std::string_view section, std::string_view key, std::string_view value) {
  const std::string name = lower(key);
  if (holds_lone_percent(value)) {
    throw SettingsError(where(section, key) + "value " + in_quotes(value) +
                        " holds a \"%\" that is neither \"%%\" nor \"%(name)s\"");
  }
  SettingsSection& target = existing(section);
  const auto found = std::find_if(target.entries.begin(), target.entries.end(),
                                  [&name](const auto& entry) { return entry.first == name; });
  if (found != target.entries.end()) {
    found->second = value;
  } else {
    target.entries.emplace_back(name, std::string(value));
  }
}

std::string SettingsFile::to_text() const {
  std::string text;
  auto write_section = [&text](const SettingsSection& section) {
    text += "[" + section.name + "]\n";
    for (const auto& [key, value] : section.entries) {
      text += key + " = ";
      for (const char c : value) text += c == '\n' ? std::string("\n\t") : std::string(1, c);
      text += "\n";
    }
    text += "\n";
  };
  if (!defaults_.entries.empty()) write_section(defaults_);
  for (const auto& section : sections_) write_section(section);
  return text;
}

void SettingsFile::write_atomically(const std::filesystem::path& path) const {
  const std::string text = to_text();
  std::string temporary = path.string() + ".tmp-XXXXXX";
  const int descriptor = ::mkstemp(temporary.data());
  if (descriptor < 0) fail_io("cannot create a temporary file for", path);
  try {
    fill_temporary(descriptor, text, temporary, mode_for(path));
  } catch (...) {
    ::close(descriptor);
    ::unlink(temporary.c_str());
    throw;
  }
  if (::close(descriptor) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    const int cause = errno;
    ::unlink(temporary.c_str());
    errno = cause;
    fail_io("cannot replace", path);
  }
}

}  // namespace korvane
