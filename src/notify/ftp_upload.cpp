#include "notify/ftp_upload.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/errors.hpp"
#include "core/log.hpp"
#include "notify/curl_easy.hpp"

namespace korvane {

namespace ftp_detail {

std::string remote_name(std::string_view remotepath, std::string_view audio_file) {
  return std::string(remotepath) + std::filesystem::path(audio_file).filename().string();
}

}  // namespace ftp_detail

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

size_t read_file_chunk(char* buffer, size_t size, size_t count, void* user) {
  auto* file = static_cast<std::FILE*>(user);
  const size_t got = std::fread(buffer, size, count, file);
  if (got == 0 && std::ferror(file)) return CURL_READFUNC_ABORT;
  return got;
}

// libcurl sends the login as it stands: a line break in it would be an FTP
// command of its own.
void refuse_control_characters(std::string_view setting, std::string_view value) {
  const bool control = std::any_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
  if (control) throw Failure("the " + std::string(setting) + " holds a line break or another control character");
}

void upload(Logger& log, const std::string& ftp_server, long long ftp_port,
            const std::string& ftp_username, const std::string& ftp_password,
            const std::vector<std::string>& audio_files, const std::string& remotepath,
            long timeout_seconds) {
  refuse_control_characters("FTP user name", ftp_username);
  refuse_control_characters("FTP password", ftp_password);
  const auto quit = make_slist({"QUIT"});  // outlives the handle that points at it
  CurlEasy handle;
  const std::string root = "ftp://" + url_host(ftp_server) + ":" + std::to_string(ftp_port) + "/";
  handle.set(CURLOPT_PROTOCOLS_STR, "ftp");
  handle.set(CURLOPT_USERNAME, ftp_username.c_str());
  handle.set(CURLOPT_PASSWORD, ftp_password.c_str());
  handle.set(CURLOPT_CONNECTTIMEOUT, timeout_seconds);
  handle.set(CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout_seconds);
  handle.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  handle.set(CURLOPT_LOW_SPEED_TIME, timeout_seconds);
  handle.set(CURLOPT_FTP_USE_EPSV, 0L);  // PASV, as every passive FTP server knows it
  // STOR gets the whole remote name: no CWD, so "pages" + name stays one name.
  handle.set(CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  handle.set(CURLOPT_WRITEFUNCTION, discard_body);

  // Connect and log in before the first file, as an empty list still must.
  handle.set(CURLOPT_URL, root.c_str());
  handle.set(CURLOPT_NOBODY, 1L);
  handle.perform();

  handle.set(CURLOPT_NOBODY, 0L);
  handle.set(CURLOPT_UPLOAD, 1L);
  handle.set(CURLOPT_READFUNCTION, read_file_chunk);
  for (const auto& audio_file : audio_files) {
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(audio_file.c_str(), "rb"));
    if (!file) throw Failure("cannot open " + audio_file + " for reading");
    std::error_code size_error;
    const auto size = std::filesystem::file_size(audio_file, size_error);

    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(handle.get(), ftp_detail::remote_name(remotepath, audio_file).c_str(), 0),
        curl_free);
    if (!escaped) throw CurlError("cannot escape the remote name of " + audio_file);
    const std::string url = root + escaped.get();
    handle.set(CURLOPT_URL, url.c_str());
    handle.set(CURLOPT_READDATA, file.get());
    handle.set(CURLOPT_INFILESIZE_LARGE,
               static_cast<curl_off_t>(size_error ? -1 : static_cast<curl_off_t>(size)));
    handle.perform();
    file.reset();
    log.line(audio_file + " uploaded to " + ftp_server);
  }

  // QUIT as a command of our own, so that a refused QUIT is seen; libcurl's
  // own QUIT when the handle goes away reports nothing.
  handle.set(CURLOPT_UPLOAD, 0L);
  handle.set(CURLOPT_NOBODY, 1L);
  handle.set(CURLOPT_URL, root.c_str());
  handle.set(CURLOPT_QUOTE, quit.get());
  try {
    handle.perform();
  } catch (const CurlError& refused) {
    throw CurlError(std::string("QUIT failed: ") + refused.what());
  }
}

}  // namespace

SendResult uploadFTP(Logger& log, const std::string& ftp_server, long long ftp_port,
                     const std::string& ftp_username, const std::string& ftp_password,
                     const std::vector<std::string>& audio_files, const std::string& remotepath,
                     long timeout_seconds) {
  std::string details;
  try {
    upload(log, ftp_server, ftp_port, ftp_username, ftp_password, audio_files, remotepath,
           timeout_seconds);
    log.line("returning");
    return {1, "audio file(s) uploaded to " + ftp_server};
  } catch (const std::exception& failure) {
    details = exception_details(failure);
  } catch (...) {
    details = current_exception_details();
  }
  log.line(details);
  return {0, details + "\n While trying to upload to " + ftp_server};
}

}  // namespace korvane
