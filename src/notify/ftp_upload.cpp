/*
 * Uploads a list of audio files to one FTP server over a single FtpSession. upload() opens the
 * session, stores each file under the remote prefix plus its base name, logs each one, then quits.
 * upload_by_ftp wraps it so that any exception becomes a failed SendResult carrying the failure's
 * details.
 */
#include "notify/ftp_upload.hpp"

#include <filesystem>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "core/whole_file.hpp"
#include "notify/ftp_session.hpp"

namespace korvane {

namespace ftp_detail {

// Example: remotepath "calls/" and "/var/rec/a.wav" give "calls/a.wav", while remotepath "calls"
// gives "callsa.wav". A path ending in "/" has an empty filename(), which leaves just remotepath.
std::string remote_name(std::string_view remotepath, std::string_view audio_file) {
  return std::string(remotepath) + std::filesystem::path(audio_file).filename().string();
}

}  // namespace ftp_detail

namespace {

void upload(Logger& log, const std::string& ftp_server, long long ftp_port,
            const std::string& ftp_username, const std::string& ftp_password,
            const std::vector<std::string>& audio_files, const std::string& remotepath,
            long timeout_seconds) {
  // Connected and logged in before the first file, as an empty list still must.
  FtpSession session({ftp_server, ftp_port, ftp_username, ftp_password, timeout_seconds});
  for (const auto& audio_file : audio_files) {
    // A read or store failure throws out of the loop, so later files are not tried and quit() is
    // skipped.
    session.store(ftp_detail::remote_name(remotepath, audio_file), read_file_bytes(audio_file, "audio file"));
    log.line(audio_file + " uploaded to " + ftp_server);
  }
  session.quit();
}

}  // namespace

SendResult upload_by_ftp(Logger& log, const std::string& ftp_server, long long ftp_port,
                     const std::string& ftp_username, const std::string& ftp_password,
                     const std::vector<std::string>& audio_files, const std::string& remotepath,
                     long timeout_seconds) {
  std::string details;
  try {
    upload(log, ftp_server, ftp_port, ftp_username, ftp_password, audio_files, remotepath,
           timeout_seconds);
    log.line("returning");
    return {SendStatus::sent, "audio file(s) uploaded to " + ftp_server};
  } catch (const std::exception& failure) {
    // The catch (...) below turns non-standard exceptions into a failed result as well.
    details = exception_details(failure);
  } catch (...) {
    details = current_exception_details();
  }
  log.line(details);
  return {SendStatus::failed, details + "\n While trying to upload to " + ftp_server};
}

}  // namespace korvane
