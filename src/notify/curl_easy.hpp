// The libcurl plumbing shared by the notification channels: owning handles
// for easy handles, header lists and MIME messages, and the failure a
// transfer raises. What each channel sends lives in its own file.
#pragma once

#include <curl/curl.h>

#include <memory>
#include <source_location>
#include <string>
#include <vector>

#include "core/errors.hpp"

namespace korvane {

// A transfer that libcurl could not complete: connection, TLS, login, a
// refused command, a time-out. The message names libcurl's reason and, when
// it has one, the server's detail.
class CurlError : public Failure {
  using Failure::Failure;
};

struct CurlEasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlSlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlMimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};

// An easy handle with an error buffer that perform() reads. Connections the
// handle opens stay in its own cache, so consecutive transfers to the same
// server share one connection and one login; they close when it is destroyed.
class CurlEasy {
 public:
  CurlEasy();

  CURL* get() const { return handle_.get(); }

  template <class Value>
  void set(CURLoption option, Value value,
           std::source_location where = std::source_location::current()) {
    check(curl_easy_setopt(handle_.get(), option, value), where);
  }

  // Runs one transfer; throws CurlError when it fails.
  void perform(std::source_location where = std::source_location::current());

  long response_code() const;

 private:
  void check(CURLcode code, std::source_location where) const;

  std::unique_ptr<char[]> error_text_;
  std::unique_ptr<CURL, CurlEasyDeleter> handle_;
};

// Builds a curl_slist from texts; an empty vector gives no list (nullptr).
std::unique_ptr<curl_slist, CurlSlistDeleter> make_slist(const std::vector<std::string>& items);

// A throwing check for the curl_mime_* calls.
void check_mime(CURLcode code, std::source_location where = std::source_location::current());

// `host` as it goes between "//" and ":port" in a URL: IPv6 literals get
// their brackets. A setting is outside input: anything that is neither a
// host name nor an address (a path, a port, "@", blanks) fails with a Failure
// instead of changing what the URL means.
std::string url_host(const std::string& host);

// Discards a response body that nobody reads (libcurl would print it).
size_t discard_body(char* data, size_t size, size_t count, void* user);

// Appends a response body to the std::string given as user data.
size_t collect_body(char* data, size_t size, size_t count, void* user);

}  // namespace korvane
