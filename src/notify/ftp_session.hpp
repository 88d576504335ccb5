// One FTP connection and login for a short exchange of whole files held in
// memory: store, append, retrieve and list names in the login folder, then
// QUIT. Binary transfers over passive data connections. The tracking files
// of primary and backup instances travel this way.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "notify/curl_easy.hpp"

namespace korvane {

struct FtpAccount {
  std::string server;
  long long port = 21;
  std::string username;
  std::string password;
  long timeout_seconds = 10;  // the connect and every later exchange
};

// Where an exchange failed: callers tell their users which step it was.
enum class FtpStage { connect, login, transfer };

class FtpError : public CurlError {
 public:
  FtpError(FtpStage stage, const std::string& message) : CurlError(message), stage_(stage) {}
  FtpStage stage() const { return stage_; }

 private:
  FtpStage stage_;
};

// Sets `handle` up to log in with `account` as every FTP connection of ours
// does (PASV, names sent whole without CWD, binary, the account's
// time-outs, no body kept), logs in, and returns the login folder's URL.
// Fails with FtpError: login for a user name or password holding a control
// character (libcurl would send it as a command of its own) or one the
// server refuses, connect for the rest.
std::string open_ftp_login(CurlEasy& handle, const FtpAccount& account);

class FtpSession {
 public:
  // Connects and logs in. Fails with FtpError (connect or login); a user
  // name or password holding a control character is refused before that,
  // as a login failure, since libcurl would send it as a command of its own.
  explicit FtpSession(const FtpAccount& account);

  // Each fails with FtpError (transfer). Names are relative to the login
  // folder and sent as they stand: no CWD.
  void store(const std::string& name, std::string_view content);
  void append(const std::string& name, std::string_view content);
  std::string retrieve(const std::string& name);
  std::vector<std::string> list_names();  // NLST of the login folder

  // QUIT; fails with FtpError (transfer) when the server refuses it. A
  // session left without quit() closes its connection quietly.
  void quit();

 private:
  void upload(const std::string& name, std::string_view content, bool append);
  std::string download(const std::string& url, bool names_only);
  std::string url_of(const std::string& name);
  void perform(FtpStage stage);

  CurlEasy handle_;  // before root_, which the login that sets it up gives
  std::string root_;
};

}  // namespace korvane
