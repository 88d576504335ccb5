// Tone files as the GUI's tone editor exchanges them: the tone map (one
// member per tone set, in file order, each with its keys and stored texts),
// the naming and order of tone sets on saving, and plain or encrypted files
// read and written through the working file temp.tmp, one call at a time.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvane {

class Logger;
class SettingsFile;

// Each section of `tones` (file order, without "DEFAULT") with its own keys
// and stored texts.
nlohmann::ordered_json tone_map(const SettingsFile& tones);

// The tone file a page's map becomes: two-tone sets "Tone{n}" (n below 500)
// first, then long-tone sets "Longtone{n}", each in ascending order of n
// written in plain decimal; keys in the member's order, values as texts.
// Fails with Failure, building nothing, on a member name outside that form,
// a member that is not an object, or a key or value that the file would not
// give back as sent (a line break, a lone "%", blanks around it).
SettingsFile tone_config_from_map(const nlohmann::ordered_json& map);

// Where the editor's files are: plain file names in `folder`, the working
// directory, other than Korvane's own files (config.cfg and its key,
// remote.cfg, redundant.cfg and the working files).
struct ToneFiles {
  Logger& log;
  std::filesystem::path folder = ".";
};

// The tone map of the file `name`: plain when `key` is empty (a file that
// does not exist gives an empty map; one the dialect refuses fails with the
// reason), else decrypted with the 8-character key. A key of another length,
// a file that cannot be decrypted or decrypted text that cannot be parsed
// are shown as a "Decryption Error" and give an empty map.
nlohmann::ordered_json read_tone_map(const ToneFiles& files, std::string_view name, std::string_view key);

// Writes the tone file `map` becomes to `name`, plain when `key` is empty,
// else encrypted with the 8-character key, replacing the file in one step.
// The map and each of its values are logged first. Fails with Failure,
// leaving the file as it was, on a map tone_config_from_map refuses or a key
// that is not 8 characters (also shown as a "Decryption Error") or not 8
// bytes. True when the live tone file tones.cfg was saved plain: the caller
// reloads the tone sets then, and only then.
bool save_tone_map(const ToneFiles& files, const nlohmann::ordered_json& map, std::string_view name,
                   std::string_view key);

// Where the live tone file comes from when remote.cfg beside it names a
// URL: that URL as the editor shows it, without a user, password, query or
// fragment (they may hold secrets); none when every load is local.
std::optional<std::string> remote_tone_source(const ToneFiles& files);

// Runs `reload` after a plain save of tones.cfg. When remote.cfg names a
// URL, the reload fetches that file first and it replaces the save: the
// answer then says whether it did, or that the next load that reaches the
// server will. None when every load is local.
std::optional<std::string> reload_saved_tones(const ToneFiles& files, const std::function<void()>& reload);

// The detector's limits at `tone_offset` (detect/tone_limits.hpp) as the
// tone editor checks tone sets against them: band and step in Hz, template
// lengths in slots and the slot's seconds, and the offset they hold for.
nlohmann::ordered_json tone_limits_map(double tone_offset);

}  // namespace korvane
