#include "notify/ftp_session.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/text_lines.hpp"

namespace korvane {

namespace {

// libcurl sends the login as it stands: a line break in it would be an FTP
// command of its own.
void refuse_control_characters(std::string_view setting, std::string_view value) {
  if (std::any_of(value.begin(), value.end(), is_control)) {
    throw FtpError(FtpStage::login, "the " + std::string(setting) + " holds a line break or another control character");
  }
}

// What an upload reads from: the content and how much of it went.
struct Outgoing {
  std::string_view content;
  std::size_t sent = 0;
};

size_t read_content(char* buffer, size_t size, size_t count, void* user) {
  auto* outgoing = static_cast<Outgoing*>(user);
  const std::size_t chunk = std::min(size * count, outgoing->content.size() - outgoing->sent);
  std::memcpy(buffer, outgoing->content.data() + outgoing->sent, chunk);
  outgoing->sent += chunk;
  return chunk;
}

// libcurl's results that mean the server never let us in.
FtpStage stage_of_opening(const CurlError& failure) {
  return std::string_view(failure.what()).find("Login denied") != std::string_view::npos ? FtpStage::login
                                                                                         : FtpStage::connect;
}

}  // namespace

std::string open_ftp_login(CurlEasy& handle, const FtpAccount& account) {
  const std::string root = "ftp://" + url_host(account.server) + ":" + std::to_string(account.port) + "/";
  refuse_control_characters("FTP user name", account.username);
  refuse_control_characters("FTP password", account.password);
  handle.set(CURLOPT_PROTOCOLS_STR, "ftp");
  handle.set(CURLOPT_USERNAME, account.username.c_str());
  handle.set(CURLOPT_PASSWORD, account.password.c_str());
  handle.set(CURLOPT_CONNECTTIMEOUT, account.timeout_seconds);
  handle.set(CURLOPT_SERVER_RESPONSE_TIMEOUT, account.timeout_seconds);
  handle.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  handle.set(CURLOPT_LOW_SPEED_TIME, account.timeout_seconds);
  handle.set(CURLOPT_FTP_USE_EPSV, 0L);  // PASV, as every passive FTP server knows it
  // Names go whole to the command: no CWD, so "pages/" + name stays one name.
  handle.set(CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_NOCWD));
  handle.set(CURLOPT_TRANSFERTEXT, 0L);
  handle.set(CURLOPT_WRITEFUNCTION, discard_body);
  handle.set(CURLOPT_URL, root.c_str());
  handle.set(CURLOPT_NOBODY, 1L);
  try {
    handle.perform();
  } catch (const CurlError& failure) {
    throw FtpError(stage_of_opening(failure), failure.what());
  }
  return root;
}

FtpSession::FtpSession(const FtpAccount& account) : root_(open_ftp_login(handle_, account)) {}

std::string FtpSession::url_of(const std::string& name) {
  // An empty name would make the login folder the file.
  if (name.empty()) throw FtpError(FtpStage::transfer, "no remote file name");
  std::unique_ptr<char, decltype(&curl_free)> escaped(curl_easy_escape(handle_.get(), name.c_str(), 0), curl_free);
  if (!escaped) throw FtpError(FtpStage::transfer, "cannot escape the remote name " + name);
  return root_ + escaped.get();
}

void FtpSession::perform(FtpStage stage) {
  try {
    handle_.perform();
  } catch (const CurlError& failure) {
    throw FtpError(stage, failure.what());
  }
}

void FtpSession::upload(const std::string& name, std::string_view content, bool append) {
  Outgoing outgoing{content};
  const std::string url = url_of(name);
  handle_.set(CURLOPT_URL, url.c_str());
  handle_.set(CURLOPT_NOBODY, 0L);
  handle_.set(CURLOPT_DIRLISTONLY, 0L);
  handle_.set(CURLOPT_UPLOAD, 1L);
  handle_.set(CURLOPT_APPEND, append ? 1L : 0L);
  handle_.set(CURLOPT_READFUNCTION, read_content);
  handle_.set(CURLOPT_READDATA, &outgoing);
  handle_.set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(content.size()));
  perform(FtpStage::transfer);
}

void FtpSession::store(const std::string& name, std::string_view content) { upload(name, content, false); }

void FtpSession::append(const std::string& name, std::string_view content) { upload(name, content, true); }

std::string FtpSession::download(const std::string& url, bool names_only) {
  std::string content;
  handle_.set(CURLOPT_URL, url.c_str());
  handle_.set(CURLOPT_UPLOAD, 0L);
  handle_.set(CURLOPT_NOBODY, 0L);
  handle_.set(CURLOPT_DIRLISTONLY, names_only ? 1L : 0L);
  handle_.set(CURLOPT_WRITEFUNCTION, collect_body);
  handle_.set(CURLOPT_WRITEDATA, &content);
  // The handle must not keep pointing at `content` once it is gone.
  const auto stop_collecting = [this] {
    handle_.set(CURLOPT_WRITEFUNCTION, discard_body);
    handle_.set(CURLOPT_DIRLISTONLY, 0L);
  };
  try {
    perform(FtpStage::transfer);
  } catch (...) {
    stop_collecting();
    throw;
  }
  stop_collecting();
  return content;
}

std::string FtpSession::retrieve(const std::string& name) { return download(url_of(name), false); }

std::vector<std::string> FtpSession::list_names() {
  const std::string listing = download(root_, true);
  std::vector<std::string> names;
  for (const std::string_view name : split_lines(listing)) {
    if (!name.empty()) names.emplace_back(name);
  }
  return names;
}

void FtpSession::quit() {
  // QUIT as a command of our own, so that a refused QUIT is seen; libcurl's
  // own QUIT when the handle goes away reports nothing.
  const auto quit = make_slist({"QUIT"});
  handle_.set(CURLOPT_URL, root_.c_str());
  handle_.set(CURLOPT_UPLOAD, 0L);
  handle_.set(CURLOPT_DIRLISTONLY, 0L);
  handle_.set(CURLOPT_NOBODY, 1L);
  handle_.set(CURLOPT_QUOTE, quit.get());
  try {
    handle_.perform();
  } catch (const CurlError& refused) {
    handle_.set(CURLOPT_QUOTE, static_cast<curl_slist*>(nullptr));
    throw FtpError(FtpStage::transfer, std::string("QUIT failed: ") + refused.what());
  }
  handle_.set(CURLOPT_QUOTE, static_cast<curl_slist*>(nullptr));
}

}  // namespace korvane
