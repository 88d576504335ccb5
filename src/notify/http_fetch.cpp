/*
 * Fetches a small file over HTTP(S) into memory with libcurl. fetch_file sets up a CurlEasy handle
 * with allowed protocols, time-outs, a proxy and TLS trust, and collect_limited appends body
 * chunks to a Body until the next chunk would pass its limit. When the limit stops the transfer,
 * the resulting CurlError is replaced by one that names the limit.
 */
#include "notify/http_fetch.hpp"

#include "notify/curl_easy.hpp"
#include "notify/tls_trust.hpp"

namespace korvane {

namespace {

struct Body {
  std::string bytes;
  std::size_t limit = 0;
  bool too_long = false;
};

size_t collect_limited(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  const std::size_t got = size * count;
  // Example: with a limit of 1048576 and 1048000 bytes held, a 1000-byte chunk gives 1049000,
  // which is over the limit, so none of that chunk is kept.
  if (body->bytes.size() + got > body->limit) {
    body->too_long = true;
    // too_long lets fetch_file tell this abort apart from other curl failures.
    return 0;  // ends the transfer
  }
  body->bytes.append(data, got);
  return got;
}

}  // namespace

std::string fetch_file(const HttpFetch& request) {
  Body body;
  body.limit = request.max_bytes;
  CurlEasy handle;
  handle.set(CURLOPT_URL, request.url.c_str());
  handle.set(CURLOPT_PROTOCOLS_STR, "http,https");
  // An HTTP status of 400 or above makes perform() fail instead of returning the error page.
  handle.set(CURLOPT_FAILONERROR, 1L);
  handle.set(CURLOPT_CONNECTTIMEOUT, request.timeout_seconds);
  // Together with the next option, a transfer that moves under 1 byte per second for
  // timeout_seconds is aborted.
  handle.set(CURLOPT_LOW_SPEED_LIMIT, 1L);
  handle.set(CURLOPT_LOW_SPEED_TIME, request.timeout_seconds);
  handle.set(CURLOPT_TIMEOUT, request.deadline_seconds);
  // Only the configured proxy, and only for plain http: never one from the
  // environment.
  const bool plain_http = request.url.starts_with("http://");
  const std::string proxy = plain_http ? request.proxy : "";
  handle.set(CURLOPT_PROXY, proxy.c_str());
  apply_tls_trust(handle.get());
  handle.set(CURLOPT_WRITEFUNCTION, collect_limited);
  handle.set(CURLOPT_WRITEDATA, &body);
  try {
    handle.perform();
  } catch (const CurlError&) {
    if (body.too_long) {
      throw CurlError(request.url + " sent more than " + std::to_string(request.max_bytes) +
                      " bytes - a tone file is far smaller; not used");
    }
    throw;
  }
  return std::move(body.bytes);
}

}  // namespace korvane
