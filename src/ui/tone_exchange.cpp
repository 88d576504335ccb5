/*
 * Moves tone sets between the page's JSON and tone files in the working folder, plain or encrypted
 * with an eight-character key. Reading parses a file, or decrypts it through a temporary working
 * file, into a map from sections to keys. Saving checks every section name and value, sorts the
 * sections, checks that the text reads back unchanged, then writes it, through the working file
 * when encrypted. A shared lock lets only one call at a time use the working file.
 */
#include "ui/tone_exchange.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/operator_screen.hpp"
#include "core/paths.hpp"
#include "core/settings_file.hpp"
#include "core/text_lines.hpp"
#include "core/whole_file.hpp"
#include "detect/tone_limits.hpp"
#include "tones/tone_cipher.hpp"
#include "tones/tone_file.hpp"
#include "ui/exchanged_value.hpp"
#include "ui/gui_access.hpp"

namespace korvane {

namespace {

using nlohmann::ordered_json;

constexpr std::string_view LIVE_TONE_FILE = TONE_FILE;
constexpr std::string_view REMOTE_FILE = "remote.cfg";
constexpr std::string_view WORKING_FILE = "temp.tmp";
// Korvane's own files beside the tone files: a tone map written over one of
// them would destroy settings or credentials.
constexpr std::string_view OWN_FILES[] = {CONFIG_FILE, CREDENTIAL_KEY_FILE, REMOTE_FILE, "redundant.cfg",
                                          "temp",      WORKING_FILE};
constexpr std::size_t KEY_CHARACTERS = 8;
constexpr unsigned TWO_TONE_LIMIT = 500;

constexpr std::string_view DECRYPTION_ERROR = "Decryption Error";
constexpr std::string_view WRONG_KEY_LENGTH = "Key Length Incorrect - Must be Exactly 8 Characters";
constexpr std::string_view UNREADABLE = "Error Decrypting File - Please Check Key";

// One call at a time uses temp.tmp.
std::mutex& working_file_lock() {
  static std::mutex lock;
  return lock;
}

// The working file, removed however the call ends.
class WorkingFile {
 public:
  explicit WorkingFile(const std::filesystem::path& folder) : path_(folder / WORKING_FILE) {}
  ~WorkingFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  WorkingFile(const WorkingFile&) = delete;
  WorkingFile& operator=(const WorkingFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  // Declared before path_, so the lock is taken before the path is built and released only after
  // the destructor has removed the file; two calls never share temp.tmp.
  std::lock_guard<std::mutex> hold_{working_file_lock()};
  std::filesystem::path path_;
};

std::filesystem::path tone_file_path(const ToneFiles& files, std::string_view name) {
  // A name must be a plain file name and must not be one of Korvane's own files.
  if (!is_plain_file_name(name) || std::find(std::begin(OWN_FILES), std::end(OWN_FILES), name) != std::end(OWN_FILES)) {
    throw Failure("a tone file is a plain file name of the working directory other than Korvane's own files, not \"" +
                  std::string(name) + "\"");
  }
  return files.folder / name;
}

std::size_t characters(std::string_view utf8) {
  return static_cast<std::size_t>(
      std::count_if(utf8.begin(), utf8.end(), [](char byte) { return (static_cast<unsigned char>(byte) & 0xC0) != 0x80; }));
}

void show_decryption_error(Logger& log, std::string_view text) { warn_operator(log, DECRYPTION_ERROR, text, " "); }

// The digits after a section name's prefix, as written in plain decimal: no
// sign, no leading zero, no blanks.
std::optional<unsigned long long> plain_number(std::string_view digits) {
  // "0" is accepted but "07" is not, so the name rebuilt from the number matches the one sent; an
  // empty tail, as in plain "Tone", fails.
  if (digits.empty() || (digits.size() > 1 && digits.front() == '0')) return std::nullopt;
  unsigned long long number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

struct NamedSection {
  bool is_long;
  unsigned long long number;
  const std::string* name;
  const ordered_json* keys;

  // Compared as a pair, two-tone sets (is_long false) come before long-tone sets, each in numeric
  // order: Tone2, Tone10, Longtone1, not the text order Longtone1, Tone10, Tone2.
  auto order() const { return std::tie(is_long, number); }
};

NamedSection named_section(const std::string& name, const ordered_json& keys) {
  // Any name not starting with "Tone" is tried as a long-tone name, so "Foo3" fails the prefix
  // test below and "Tonex" fails the number test.
  const bool is_long = !name.starts_with("Tone");
  const std::string_view prefix = is_long ? "Longtone" : "Tone";
  const auto number = name.starts_with(prefix) ? plain_number(std::string_view(name).substr(prefix.size()))
                                               : std::nullopt;
  if (!number) {
    throw Failure("tone set \"" + shown_value(name) +
                  "\" is not named Tone{number} or Longtone{number}; nothing was saved");
  }
  // Only two-tone sets have a ceiling: Tone499 passes and Tone500 fails.
  if (!is_long && *number >= TWO_TONE_LIMIT) {
    throw Failure("tone set " + name + ": two-tone sets are numbered below " + std::to_string(TWO_TONE_LIMIT) +
                  "; nothing was saved");
  }
  if (!keys.is_object()) throw Failure("tone set " + name + " is not an object of keys; nothing was saved");
  return {is_long, *number, &name, &keys};
}

std::string value_text(const std::string& section, const std::string& key, const ordered_json& value) {
  const std::optional<std::string> text = exchanged_text(value);
  if (!text || !fits_one_line(*text)) {
    throw Failure("tone set " + section + ": " + shown_value(key) + " " + shown_value(json_text(value)) +
                  " is not a text or number a tone file can hold on one line; nothing was saved");
  }
  return *text;
}

// A key with a delimiter in it, or blanks around a value, would come back
// otherwise than sent.
void check_reads_back(const SettingsFile& config) {
  const std::vector<SettingsSection> sent = config.raw_view();
  // The text is written out and parsed back, and the sections, keys and values are compared; the
  // first section that differs is the one named.
  const std::vector<SettingsSection> read = SettingsFile::parse(config.to_text()).raw_view();
  if (read == sent) return;
  const auto differs = std::mismatch(sent.begin(), sent.end(), read.begin(), read.end()).first;
  const std::string name = differs == sent.end() ? sent.back().name : differs->name;
  throw Failure("tone set " + name + " holds a key or value that a tone file would not give back as sent; nothing was saved");
}

// A received name or value on one log line: as it is, or in its JSON form
// when it holds a line break or is no text or number.
std::string log_form(const ordered_json& value) {
  const std::optional<std::string> text = exchanged_text(value);
  // For example, "a\nb" is logged in its JSON string form with the escape, which keeps each entry
  // on one log line.
  return text && text->find_first_of("\r\n") == std::string::npos ? *text : json_text(value);
}

void log_received(Logger& log, const ordered_json& map) {
  log.line(json_text(map));
  for (const auto& [section, keys] : map.items()) {
    if (!keys.is_object()) continue;
    for (const auto& [key, value] : keys.items()) {
      log.line(log_form(section));
      log.line(log_form(key));
      log.line(log_form(key) + " " + log_form(value));
    }
  }
}

std::optional<std::string> decrypted_bytes(Logger& log, const std::filesystem::path& file, std::string_view key) {
  try {
    // Any failure, from reading or from decrypting, is logged and becomes no value; the operator
    // is shown no message for it here.
    return decrypt_tone_text(read_file_bytes(file, "tone file"), key);
  } catch (const std::exception& failure) {
    log.line(exception_details(failure));
    return std::nullopt;
  }
}

// Decrypts through the working file; the map of what it holds, or an empty
// one after the failure is shown.
ordered_json decrypted_tone_map(const ToneFiles& files, const std::filesystem::path& file, std::string_view key) {
  const WorkingFile working(files.folder);
  const std::optional<std::string> plain = decrypted_bytes(files.log, file, key);
  if (!plain) return ordered_json::object();
  // The plain text passes through temp.tmp before it is parsed; the working file removes it when
  // this returns or throws.
  replace_file(working.path(), *plain);
  try {
    const std::string text = read_file_bytes(working.path());
    // Raised inside the try, so text that is not UTF-8 takes the same path as a parse failure: it
    // is logged, shown as UNREADABLE and gives an empty map.
    if (!is_utf8(text)) throw SettingsError("the decrypted text is not UTF-8");
    return tone_map(SettingsFile::parse(text));
  } catch (const std::exception& failure) {
    files.log.line(exception_details(failure));
    show_decryption_error(files.log, UNREADABLE);
    return ordered_json::object();
  }
}

ordered_json plain_tone_map(const std::filesystem::path& file) {
  std::error_code unknown;
  if (!std::filesystem::exists(file, unknown)) return ordered_json::object();
  const std::string text = read_file_bytes(file, "tone file");
  if (!is_utf8(text)) throw SettingsError(file.string() + " is not UTF-8 text");
  return tone_map(SettingsFile::parse(text));
}

void save_encrypted(const ToneFiles& files, const SettingsFile& config, const std::filesystem::path& file,
                    std::string_view key) {
  const WorkingFile working(files.folder);
  // The text goes through temp.tmp under the shared lock, and the encrypted bytes then replace the
  // target file.
  replace_file(working.path(), config.to_text());
  replace_file(file, encrypt_tone_file(read_file_bytes(working.path()), key));
}

// scheme://host/path: what comes after "?" or "#" and a user or password
// before "@" are left out.
std::string url_without_secrets(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const std::size_t host = url.find("://") == std::string_view::npos ? 0 : url.find("://") + 3;
  const std::size_t path = std::min(url.find('/', host), url.size());
  const std::size_t at = url.substr(host, path - host).rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, host)) + std::string(url.substr(host + at + 1));
}

std::optional<std::string> live_file_text(const std::filesystem::path& file) {
  try {
    // Any read failure, such as a missing file, becomes no value, so a file that appears or
    // vanishes across the reload also counts as changed.
    return read_file_bytes(file);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

ordered_json tone_map(const SettingsFile& tones) {
  ordered_json map = ordered_json::object();
  for (const SettingsSection& section : tones.raw_view()) {
    ordered_json& keys = map[section.name] = ordered_json::object();
    for (const auto& [key, value] : section.entries) keys[key] = value;
  }
  return map;
}

SettingsFile tone_config_from_map(const ordered_json& map) {
  if (!map.is_object()) throw Failure("the tone sets are not a JSON object; nothing was saved");
  std::vector<NamedSection> sections;
  // A bad name throws here, before any file is written.
  for (const auto& [name, keys] : map.items()) sections.push_back(named_section(name, keys));
  std::sort(sections.begin(), sections.end(),
            [](const NamedSection& a, const NamedSection& b) { return a.order() < b.order(); });
  SettingsFile config;
  for (const NamedSection& section : sections) {
    const std::string name = (section.is_long ? "Longtone" : "Tone") + std::to_string(section.number);
    config.add_section(name);
    for (const auto& [key, value] : section.keys->items()) config.set(name, key, value_text(name, key, value));
  }
  // This check runs on the whole file, so a value that passed value_text but would parse
  // differently, such as one with blanks around it, still stops the save.
  check_reads_back(config);
  return config;
}

ordered_json read_tone_map(const ToneFiles& files, std::string_view name, std::string_view key) {
  const std::filesystem::path file = tone_file_path(files, name);
  // An empty key means the file is plain text; a missing plain file gives an empty map.
  if (key.empty()) return plain_tone_map(file);
  // A key of the wrong length is shown to the operator and gives an empty map without the file
  // being touched.
  if (characters(key) != KEY_CHARACTERS) {
    show_decryption_error(files.log, WRONG_KEY_LENGTH);
    return ordered_json::object();
  }
  return decrypted_tone_map(files, file, key);
}

bool save_tone_map(const ToneFiles& files, const ordered_json& map, std::string_view name, std::string_view key) {
  log_received(files.log, map);
  const std::filesystem::path file = tone_file_path(files, name);
  // Saved only under a tone file's name: never over the tray icon, a
  // recording's copy or any other file of the folder.
  if (file.extension() != ".cfg") {
    throw Failure("tone sets are saved to a file whose name ends in .cfg, not \"" + std::string(name) + "\"");
  }
  const SettingsFile config = tone_config_from_map(map);
  if (key.empty()) {
    config.write_atomically(file);
    // Only a plain save under the live tone file's name tells the caller to reload; an encrypted
    // save returns false.
    return name == LIVE_TONE_FILE;
  }
  if (characters(key) != KEY_CHARACTERS) {
    show_decryption_error(files.log, WRONG_KEY_LENGTH);
    // When saving, a wrong-length key is both shown and thrown, whereas reading returns an empty
    // map.
    throw Failure(std::string(WRONG_KEY_LENGTH) + "; nothing was saved");
  }
  save_encrypted(files, config, file, key);
  return false;
}

std::optional<std::string> remote_tone_source(const ToneFiles& files) {
  const std::optional<std::string> url = remote_tone_url(files.folder / REMOTE_FILE);
  if (!url) return std::nullopt;
  return url_without_secrets(*url);
}

std::optional<std::string> reload_saved_tones(const ToneFiles& files, const std::function<void()>& reload) {
  const std::filesystem::path live = files.folder / LIVE_TONE_FILE;
  // The live file is read before and after the reload; a different text afterwards means the
  // reload replaced it.
  const std::optional<std::string> saved = live_file_text(live);
  reload();
  const std::optional<std::string> source = remote_tone_source(files);
  if (!source) return std::nullopt;
  if (live_file_text(live) != saved) {
    return "Saved, then replaced: remote.cfg names " + *source + ", and the reload fetched that tone file, " +
           "which took the place of tones.cfg. Korvane listens for the remote tone sets, not the ones saved here.";
  }
  return "Saved, but remote.cfg names " + *source + ": every load fetches that tone file first and puts it in " +
         "place of tones.cfg. This reload did not (the log tells why); the next one that reaches the server will.";
}

ordered_json tone_limits_map(double tone_offset) {
  const ToneLimits limits = tone_limits(tone_offset);
  return {
      {"lowest_hz", limits.lowest_hz},
      {"highest_hz", limits.highest_hz},
      {"step_hz", limits.step_hz},
      {"lowest_heard_hz", limits.lowest_heard_hz},
      {"highest_heard_hz", limits.highest_heard_hz},
      {"slot_seconds", limits.slot_seconds},
      {"shortest_slots", limits.shortest_slots},
      {"longest_slots", limits.longest_slots},
      {"tone_offset", tone_offset},
  };
}

}  // namespace korvane
