// The tone file loader: reading, checking and parsing one tone file, the way
// every user of tone files takes it (the live reload and `korvane scan`), so
// that a file one of them refuses the other refuses too; and the check for
// section lines that occur twice. A live load tries the remote tone file
// named in remote.cfg before the local tones.cfg.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings_file.hpp"

namespace korvane {

class Logger;

// Section lines (first character "[", compared whole after trimming, brackets
// and case included) that occur more than once, in order of first occurrence.
std::vector<std::string> repeated_section_lines(std::string_view text);

// What a load tells on its way, besides the failure it may end in.
struct ToneFileReport {
  // An operator warning (title and text): once per repeated section line.
  std::function<void(std::string_view title, std::string_view text)> warn;
  // Optional: the dialect has taken the text; its values are checked next.
  std::function<void()> parsed;
};

// Checks and parses tone file text: warns about every repeated section line,
// parses it with the dialect and expands every value, as the comparison with
// the last applied reading does. Fails with SettingsError on a text the
// dialect refuses (a repeated section among them) or a value it cannot expand
// (a "%" that is neither "%%" nor a reference).
SettingsFile parse_tone_file(std::string_view text, const ToneFileReport& report);

// Reads `path` and runs parse_tone_file on it. A file that cannot be read
// (missing, a folder, no permission) fails with Failure
// "cannot read tone file {path}: {the system's reason}": loading it as empty
// would throw away every tone set in use.
SettingsFile load_tone_file(const std::filesystem::path& path, const ToneFileReport& report);

// Fetches a remote tone file: the body of `url`, through `proxy` for http
// URLs when it is not empty. Fails with an exception saying why.
using FetchRemote = std::function<std::string(const std::string& url, const std::string& proxy)>;

// Where a load looks first: remote.cfg's first section names a URL (and
// optionally a Proxy and the 8-character key of an encrypted file). The
// fetched file passes through `temp` and becomes the tone file.
struct RemoteToneFile {
  FetchRemote fetch;  // empty: every load is local
  std::filesystem::path remote_cfg = "./remote.cfg";
  std::filesystem::path temp = "./temp";
};

// The URL remote.cfg names for every load to fetch first; none when it names
// none (missing, refused, no section or no URL), so every load is local.
std::optional<std::string> remote_tone_url(const std::filesystem::path& remote_cfg);

// The live loader: the remote tone file when remote.cfg names one and it can
// be had (it then replaces the tone file as a whole), else the local tone
// file; nothing when the file is refused (a fetched file the dialect refuses
// is not replaced by the local one). Failures' details are logged; warnings
// go to the operator.
std::optional<SettingsFile> readtonefile(Logger& log, const std::filesystem::path& tones_file,
                                         const RemoteToneFile& remote = {});

}  // namespace korvane
