// Files and folders of the working directory.
#pragma once

namespace korvane {

inline constexpr const char* CONFIG_FILE = "config.cfg";
inline constexpr const char* CREDENTIAL_KEY_FILE = "config.key";
inline constexpr const char* LOG_FOLDER = "./logfiles";
inline constexpr const char* AUDIO_FOLDER = "./audio";
inline constexpr const char* GUI_FOLDER = "./gui";
inline constexpr const char* HEARTBEAT_FILE = "./logfiles/heartbeat.log";

}  // namespace korvane
