/*
 * Decides who the GUI server lets in. A loopback peer that also names a loopback Host passes with
 * nothing more. Any other request needs the GUI password in an HTTP Basic Authorization header,
 * which is base64-decoded and compared in constant time. A WebSocket's Origin must match the
 * request's own Host and scheme.
 */
#include "ui/gui_access.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/text_lines.hpp"

namespace korvane {

namespace {

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  // Only the given text is folded, so the prefix must be lower-case: "Basic " and "BASIC " both
  // match "basic ".
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char wanted, char given) { return std::tolower(static_cast<unsigned char>(given)) == wanted; });
}

// The host name of a Host header, without the port.
std::string_view host_name(std::string_view host) {
  // A bracketed IPv6 literal keeps its brackets: "[::1]:8080" gives "[::1]". Without a closing
  // bracket, the whole text is the name.
  if (host.starts_with('[')) {
    const std::size_t end = host.find(']');
    return end == std::string_view::npos ? host : host.substr(0, end + 1);
  }
  return host.substr(0, host.find(':'));
}

std::optional<std::string> base64_decoded(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 1);
  const int length = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<int>(text.size()));
  // EVP_DecodeBlock counts a padded group as three full bytes, so each trailing "=" takes one byte
  // off. A last group ending in one "=" yields 3 bytes, of which 2 are kept.
  if (length < 0) return std::nullopt;
  const std::size_t padding = static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '='));
  return std::string(bytes.begin(), bytes.begin() + length - static_cast<long>(padding));
}

bool same_secret(std::string_view given, std::string_view expected) {
  // CRYPTO_memcmp takes the same time wherever the bytes differ; only a length mismatch returns
  // early.
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

bool basic_credentials_match(std::string_view authorization, std::string_view password) {
  constexpr std::string_view scheme = "basic ";
  if (!starts_with_ignoring_case(authorization, scheme)) return false;
  const std::optional<std::string> credentials = base64_decoded(authorization.substr(scheme.size()));
  if (!credentials) return false;
  // The user name before the first colon is ignored, and the password after it may itself contain
  // colons.
  const std::size_t colon = credentials->find(':');
  return colon != std::string::npos && same_secret(std::string_view(*credentials).substr(colon + 1), password);
}

}  // namespace

bool is_loopback_address(std::string_view remote_address) {
  if (remote_address.starts_with("::ffff:")) remote_address.remove_prefix(7);
  return remote_address.starts_with("127.") || remote_address == "::1";
}

bool is_loopback_host(std::string_view host) {
  const std::string_view name = host_name(host);
  // "localhost:8080" splits into "localhost" and ":8080". A port must be ":" plus at least one
  // digit, so "localhost:" or "localhost:80a" is refused.
  const std::string_view port = host.substr(name.size());
  if (!port.empty() && (port.size() < 2 || port[0] != ':' ||
                        !std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; }))) {
    return false;
  }
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower == "localhost" || lower == "127.0.0.1" || lower == "[::1]";
}

bool origin_allowed(std::optional<std::string_view> origin, std::string_view host, bool tls) {
  if (!origin) return true;
  return !host.empty() && *origin == (tls ? "https://" : "http://") + std::string(host);
}

Access request_access(std::string_view remote_address, std::optional<std::string_view> host,
                      std::optional<std::string_view> authorization, std::string_view gui_password) {
  // Both the peer and its Host must be loopback. A network request is refused for lack of a
  // password before its credentials are read.
  if (is_loopback_address(remote_address) && host && is_loopback_host(*host)) return Access::allowed;
  if (gui_password.empty()) return Access::no_password_set;
  if (authorization && basic_credentials_match(*authorization, gui_password)) return Access::allowed;
  return Access::login_needed;
}

}  // namespace korvane
