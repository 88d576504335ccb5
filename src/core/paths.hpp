// Files and folders of the working directory.
#pragma once

#include <string_view>

namespace korvane {

inline constexpr const char* CONFIG_FILE = "config.cfg";
inline constexpr const char* TONE_FILE = "tones.cfg";
inline constexpr const char* CREDENTIAL_KEY_FILE = "config.key";
inline constexpr const char* LOG_FOLDER = "./logfiles";
inline constexpr const char* AUDIO_FOLDER = "./audio";
inline constexpr const char* UNKNOWN_CLIPS_FOLDER = "unknown";  // inside AUDIO_FOLDER: clips of unknown pages
inline constexpr const char* GUI_FOLDER = "./gui";
inline constexpr const char* HEARTBEAT_FILE = "./logfiles/heartbeat.log";

// A name that names a file inside its folder and nothing else: one plain
// file name, no folder part, not "." or "..", no control characters.
bool is_plain_file_name(std::string_view name);

}  // namespace korvane
