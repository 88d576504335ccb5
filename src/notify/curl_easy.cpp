#include "notify/curl_easy.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string_view>

namespace korvane {

namespace {

// curl_global_init is not safe to race with other threads' first use, so the
// first handle made anywhere runs it once.
void initialise_curl_once() {
  static std::once_flag done;
  std::call_once(done, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string describe(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  text += " (curl code " + std::to_string(static_cast<int>(code)) + ")";
  if (detail != nullptr && *detail != '\0') text += ": " + std::string(detail);
  return text;
}

}  // namespace

CurlEasy::CurlEasy() : error_text_(new char[CURL_ERROR_SIZE]()) {
  initialise_curl_once();
  handle_.reset(curl_easy_init());
  if (!handle_) throw CurlError("could not create a libcurl handle");
  check(curl_easy_setopt(handle_.get(), CURLOPT_ERRORBUFFER, error_text_.get()),
        std::source_location::current());
  // Threads must never be interrupted by a resolver alarm.
  check(curl_easy_setopt(handle_.get(), CURLOPT_NOSIGNAL, 1L), std::source_location::current());
}

void CurlEasy::perform(std::source_location where) {
  error_text_[0] = '\0';
  const CURLcode code = curl_easy_perform(handle_.get());
  if (code != CURLE_OK) throw CurlError(describe(code, error_text_.get()), where);
}

long CurlEasy::response_code() const {
  long code = 0;
  curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE, &code);
  return code;
}

void CurlEasy::check(CURLcode code, std::source_location where) const {
  if (code != CURLE_OK) throw CurlError(describe(code, nullptr), where);
}

std::unique_ptr<curl_slist, CurlSlistDeleter> make_slist(const std::vector<std::string>& items) {
  std::unique_ptr<curl_slist, CurlSlistDeleter> list;
  for (const auto& item : items) {
    curl_slist* longer = curl_slist_append(list.get(), item.c_str());
    if (longer == nullptr) throw CurlError("out of memory building a libcurl list");
    list.release();
    list.reset(longer);
  }
  return list;
}

void check_mime(CURLcode code, std::source_location where) {
  if (code != CURLE_OK) throw CurlError(describe(code, nullptr), where);
}

namespace {

bool is_ipv6_literal(std::string_view host) {
  return host.find(':') != std::string_view::npos &&
         host.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
}

// Letters, digits, "-", "_" and "." (and the bytes of non-ASCII names,
// which libcurl turns into their ASCII form): nothing that could end the
// host part of a URL ("/", "?", "#", "@", ":") or hide in it (blanks,
// control characters, "%").
bool is_host_name(std::string_view host) {
  return std::all_of(host.begin(), host.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0x80 || std::isalnum(byte) != 0 || c == '-' || c == '_' || c == '.';
  });
}

}  // namespace

std::string url_host(const std::string& host) {
  std::string_view bare = host;
  if (bare.starts_with('[') && bare.ends_with(']')) bare = bare.substr(1, bare.size() - 2);
  if (is_ipv6_literal(bare)) return "[" + std::string(bare) + "]";
  if (!is_host_name(bare)) throw Failure("\"" + host + "\" is not a host name or address");
  return host;
}

size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

size_t collect_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

}  // namespace korvane
