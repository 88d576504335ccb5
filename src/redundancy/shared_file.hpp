// Bounded reads of the files instances share: the tone tracking file and the
// liveness files, at a local path or on the FTP server. Anyone can write
// these files, so a read never holds more than a limit in memory and never
// moves more than that over the network: a longer file gives its last
// bytes (the newest lines), from the first line that starts within them.
// Writing them is tone_tracking.hpp's and liveness.hpp's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "notify/ftp_session.hpp"

namespace korvane {

inline constexpr std::size_t SHARED_FILE_LIMIT = 1024 * 1024;  // bytes

struct SharedText {
  std::string text;
  std::uintmax_t size = 0;  // of the whole file, as far as it was told
  bool cut = false;         // only the last part was read
};

// The log line for a read that was cut, naming `name`.
std::string cut_line(std::string_view name, const SharedText& read, std::size_t limit = SHARED_FILE_LIMIT);

// Keeps the part of `bytes` from the first line that starts within its
// last `limit` bytes.
std::string last_whole_lines(std::string_view bytes, std::size_t limit);

// Fails with a Failure "cannot read {what} {path}: {reason}".
SharedText read_local_tail(const std::filesystem::path& path, std::string_view what,
                           std::size_t limit = SHARED_FILE_LIMIT);

// Its own connection: connects, logs in, asks the size, retrieves at most
// `limit` bytes from the end, and closes. Fails with FtpError naming the
// stage; a missing file is a transfer failure.
SharedText read_ftp_tail(const FtpAccount& account, const std::string& name, std::size_t limit = SHARED_FILE_LIMIT);

// The names in `folder` ("" for the login folder) without any folder part,
// at most `limit` bytes of listing. Fails with FtpError naming the stage.
std::vector<std::string> list_ftp_folder(const FtpAccount& account, const std::string& folder,
                                         std::size_t limit = SHARED_FILE_LIMIT);

}  // namespace korvane
