/*
 * Sends one HTTP request for the page channels through libcurl. URLs are parsed with libcurl's URL
 * interface, both to vet them and to log only the scheme, host and port. send_http configures a
 * CurlEasy handle with http and https only, no redirects, the TLS trust and the headers. The body
 * is either raw bytes or a MIME form. The answer is gathered by collect_capped up to the byte
 * limit. The header list, the form and the answer buffer are locals of send_http, so they outlive
 * perform.
 */
#include "notify/channel_http.hpp"

#include <algorithm>
#include <memory>

#include "notify/curl_easy.hpp"
#include "notify/tls_trust.hpp"

namespace korvane {

namespace {

struct CurlUrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// One part of a parsed URL; none when it has no such part.
CurlText url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return nullptr;
  return CurlText(text);
}

std::unique_ptr<CURLU, CurlUrlDeleter> parsed_url(std::string_view text) {
  std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
  // Null both when no URL handle could be made and when libcurl rejects the text; the std::string
  // copy supplies the NUL terminator.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), 0) != CURLUE_OK) return nullptr;
  return url;
}

// Reads an answer up to a limit; more is dropped, not stored.
struct CappedAnswer {
  std::string text;
  std::size_t limit = 0;
  bool cut = false;
};

size_t collect_capped(char* data, size_t size, size_t count, void* user) {
  auto& answer = *static_cast<CappedAnswer*>(user);
  const std::size_t bytes = size * count;
  // Room drops to zero once the limit is reached: with limit 10, 8 bytes stored and 5 arriving, 2
  // are appended and `cut` is set.
  const std::size_t room = answer.limit - std::min(answer.limit, answer.text.size());
  answer.text.append(data, std::min(bytes, room));
  if (bytes > room) answer.cut = true;
  // Returning the full count rather than what was kept stops libcurl from treating the drop as a
  // write error and aborting.
  return bytes;
}

// The parts as libcurl's MIME message, which writes the boundary and the
// part headers (quoting the names it is given).
std::unique_ptr<curl_mime, CurlMimeDeleter> form_of(CURL* handle, const std::vector<FormPart>& parts) {
  std::unique_ptr<curl_mime, CurlMimeDeleter> form(curl_mime_init(handle));
  if (!form) throw CurlError("could not create a multipart form");
  for (const FormPart& part : parts) {
    curl_mimepart* added = curl_mime_addpart(form.get());
    if (added == nullptr) throw CurlError("could not add a part to a multipart form");
    check_mime(curl_mime_name(added, part.name.c_str()));
    check_mime(curl_mime_data(added, part.data.data(), part.data.size()));
    if (!part.filename.empty()) check_mime(curl_mime_filename(added, part.filename.c_str()));
    if (!part.content_type.empty()) check_mime(curl_mime_type(added, part.content_type.c_str()));
  }
  return form;
}

void set_limits(CurlEasy& handle, const ChannelLimits& limits) {
  handle.set(CURLOPT_CONNECTTIMEOUT, limits.timeout_seconds);
  // Below one byte per second for timeout_seconds counts as a stall and ends the transfer;
  // CURLOPT_TIMEOUT caps the whole request.
  handle.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  handle.set(CURLOPT_LOW_SPEED_TIME, limits.timeout_seconds);
  handle.set(CURLOPT_TIMEOUT, limits.deadline_seconds);
}

std::string redirect_location(const CurlEasy& handle) {
  char* location = nullptr;
  // With following off, this is the target the redirect named, shown without its path or query.
  curl_easy_getinfo(handle.get(), CURLINFO_REDIRECT_URL, &location);
  return location ? url_for_log(location) : std::string();
}

}  // namespace

std::string http_url_problem(std::string_view url) {
  // Bytes at or below space, and DEL, are rejected before parsing.
  if (std::any_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }))
    return "it holds a blank or a control character";
  const auto parsed = parsed_url(url);
  if (!parsed) return "it is not a URL";
  const CurlText scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const std::string_view scheme_text = scheme ? scheme.get() : "";
  if (scheme_text != "http" && scheme_text != "https") return "it is neither an http nor an https URL";
  const CurlText host = url_part(parsed.get(), CURLUPART_HOST);
  if (!host || *host.get() == '\0') return "it names no host";
  return "";
}

std::string url_for_log(std::string_view url) {
  const auto parsed = parsed_url(url);
  if (!parsed) return "(not a URL)";
  const CurlText scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const CurlText host = url_part(parsed.get(), CURLUPART_HOST);
  const CurlText port = url_part(parsed.get(), CURLUPART_PORT);
  if (!scheme || !host) return "(not a URL)";
  std::string shown = std::string(scheme.get()) + "://" + host.get();
  if (port) shown += ":" + std::string(port.get());
  return shown + "/…";
}

HttpAnswer send_http(const HttpRequest& request, const ChannelLimits& limits) {
  const auto headers = make_slist(request.headers);
  CappedAnswer answer{.text = {}, .limit = limits.answer_bytes, .cut = false};
  CurlEasy handle;
  handle.set(CURLOPT_URL, request.url.c_str());
  handle.set(CURLOPT_PROTOCOLS_STR, "http,https");
  handle.set(CURLOPT_FOLLOWLOCATION, 0L);
  apply_tls_trust(handle.get());
  handle.set(CURLOPT_HTTPHEADER, headers.get());
  std::unique_ptr<curl_mime, CurlMimeDeleter> form;
  if (request.parts.empty()) {
    // The size is given so a body holding NUL bytes goes whole; libcurl reads `request.body`
    // during perform, so the request must outlive that call.
    handle.set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    handle.set(CURLOPT_POSTFIELDS, request.body.data());
  } else {
    // The form lives in `form` until send_http returns, past perform.
    form = form_of(handle.get(), request.parts);
    handle.set(CURLOPT_MIMEPOST, form.get());
  }
  // POST stays libcurl's own method; any other replaces the verb only, the
  // body goes as it would with a POST.
  if (request.method != "POST") handle.set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  handle.set(CURLOPT_WRITEFUNCTION, collect_capped);
  handle.set(CURLOPT_WRITEDATA, &answer);
  set_limits(handle, limits);
  handle.perform();
  const long status = handle.response_code();
  // Only a 3xx answer reads the redirect target; every other answer has an empty location.
  const bool redirect = status >= 300 && status < 400;
  return {.status = status,
          .body = std::move(answer.text),
          .cut = answer.cut,
          .location = redirect ? redirect_location(handle) : std::string()};
}

// Only 2xx counts as success, so an unfollowed redirect is a failure.
bool is_success(const HttpAnswer& answer) { return answer.status >= 200 && answer.status < 300; }

std::string answer_detail(const HttpAnswer& answer, const ChannelLimits& limits) {
  const std::string status = "answered " + std::to_string(answer.status);
  // A redirect is reported ahead of a cut body, so a cut 3xx answer mentions only the redirect.
  if (answer.status >= 300 && answer.status < 400)
    return status + " (a redirect to " + (answer.location.empty() ? std::string("nowhere") : answer.location) +
           ", which is not followed)";
  if (answer.cut)
    return status + " (an answer longer than " + std::to_string(limits.answer_bytes) + " bytes, read no further)";
  return status;
}

ChannelAttempt guarded_attempt(const std::function<ChannelAttempt()>& attempt) {
  try {
    return attempt();
  } catch (const std::exception& failure) {
    // Only std::exception is caught: its text becomes the failed attempt's reason.
    return {false, failure.what()};
  }
}

}  // namespace korvane
