// The FTP upload of a group's recordings: one connection, one login, one
// STOR per file under the remote path prefix, then QUIT. Which files go and
// whether an upload happens at all is the dispatch's decision.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "notify/send_result.hpp"

namespace korvane {

class Logger;

// Stores each of `audio_files`, in order, as `remotepath` + its base name
// (binary, passive). One attempt; the first failure ends the upload, files
// stored before it stay, later ones are not tried. Never throws: gives
// (sent, "audio file(s) uploaded to {ftp_server}") or (failed, the failure's details
// + "\n While trying to upload to {ftp_server}"). `timeout_seconds` holds for
// the connect and every later exchange, data transfers included.
SendResult upload_by_ftp(Logger& log, const std::string& ftp_server, long long ftp_port,
                     const std::string& ftp_username, const std::string& ftp_password,
                     const std::vector<std::string>& audio_files, const std::string& remotepath = "",
                     long timeout_seconds = 10);

namespace ftp_detail {

// `remotepath` followed directly by the base name of `audio_file`; no
// separator is added, so a folder must end with "/".
std::string remote_name(std::string_view remotepath, std::string_view audio_file);

}  // namespace ftp_detail

}  // namespace korvane
