// The HTTP sending that the page channels over HTTP (webhooks, push
// services) share: one request sent with libcurl under time and size
// limits, HTTPS verified against the trusted authorities, no redirect
// followed, and the answer read up to a cap. What goes into a request and
// what an answer means belong to each channel's own file.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "notify/page_channel.hpp"

namespace korvane {

struct ChannelLimits {
  long timeout_seconds = 10;             // on connecting and on every wait for data
  long deadline_seconds = 60;            // for the whole request, the recording's upload included
  std::size_t answer_bytes = 64 * 1024;  // more of an answer is not read
};

// One part of a multipart/form-data body: a plain field when `filename` is
// empty, else a file.
struct FormPart {
  std::string name;
  std::string data;
  std::string filename = {};
  std::string content_type = {};  // empty: none given
  bool operator==(const FormPart&) const = default;
};

struct HttpRequest {
  std::string method = "POST";  // POST or PUT
  std::string url;
  std::vector<std::string> headers;  // "Name: value", never with a line break
  std::string body;                  // sent as it is when `parts` is empty
  std::vector<FormPart> parts;       // when not empty: the body, as multipart/form-data
};

struct HttpAnswer {
  long status = 0;
  std::string body;      // at most the limit's bytes of it
  bool cut = false;      // the answer went on past the limit
  std::string location;  // where a redirect pointed, as url_for_log shows it
};

// Whether `url` may be a channel's: http or https with a host, and no blank
// or control character. The empty text when it may, else why not.
std::string http_url_problem(std::string_view url);

// `url` as the log shows it: the scheme, host and port only, as a login,
// path or query may hold a token.
std::string url_for_log(std::string_view url);

// Sends `request` once under `limits`. Only http and https are spoken and a
// redirect is answered, not followed. Throws CurlError when no answer comes
// (no connection, an unverifiable certificate, a time-out).
HttpAnswer send_http(const HttpRequest& request, const ChannelLimits& limits);

// The answer for the log: "answered 204", with why a redirect was not
// followed or that the answer was cut.
std::string answer_detail(const HttpAnswer& answer, const ChannelLimits& limits);

bool is_success(const HttpAnswer& answer);

// Runs `attempt`, turning anything it throws into a failed attempt naming
// the reason, so that a channel's attempt never throws.
ChannelAttempt guarded_attempt(const std::function<ChannelAttempt()>& attempt);

}  // namespace korvane
