/*
 * Tests the GUI's access rules. Loopback is recognised both by peer address and by Host header. A
 * browser Origin is accepted only from the GUI's own page. `request_access` decides from the
 * address, Host, Authorization header and configured password. Served file names must be plain,
 * and remote call arguments must match their expected kinds and count.
 */
#include "ui/gui_access.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/errors.hpp"
#include "ui/remote_arguments.hpp"

namespace korvane {
namespace {

TEST(GuiAccess, LoopbackAddressesAndHostNames) {
  for (const char* address : {"127.0.0.1", "127.8.9.10", "::1", "::ffff:127.0.0.1"}) {
    EXPECT_TRUE(is_loopback_address(address)) << address;
  }
  for (const char* address : {"192.168.1.20", "10.127.0.1", "::ffff:10.0.0.1", "fe80::1", ""}) {
    EXPECT_FALSE(is_loopback_address(address)) << address;
  }
  // The name match ignores case, a port must be all digits after the colon, and an IPv6 host must
  // be bracketed.
  for (const char* host : {"localhost", "LocalHost:8080", "127.0.0.1:8081", "[::1]:8080", "127.0.0.1"}) {
    EXPECT_TRUE(is_loopback_host(host)) << host;
  }
  for (const char* host : {"evil.example:8080", "localhost.evil.example", "127.0.0.1.nip.io:8080", "127.0.0.1:80x",
                           "127.0.0.1:", "[::1]x", ""}) {
    EXPECT_FALSE(is_loopback_host(host)) << host;
  }
}

TEST(GuiAccess, TheBridgeTakesOnlyItsOwnOrigin) {
  struct Case {
    std::optional<std::string_view> origin;
    std::string_view host;
    bool tls;
    bool allowed;
  };
  // The Origin must be exactly the http or https scheme that matches TLS, followed by the
  // request's host. An absent Origin passes, while the literal "null" and an empty host are
  // refused.
  const Case cases[] = {
      {"http://127.0.0.1:8080", "127.0.0.1:8080", false, true},
      {std::nullopt, "127.0.0.1:8080", false, true},  // not a browser
      {std::nullopt, "127.0.0.1:8080", true, true},
      {"http://evil.example", "127.0.0.1:8080", false, false},
      {"https://127.0.0.1:8080", "127.0.0.1:8080", false, false},
      {"http://127.0.0.1:8080", "127.0.0.1:8081", false, false},
      {"null", "127.0.0.1:8080", false, false},
      {"http://", "", false, false},
      // Over TLS only the https:// page of the same host is the GUI's own.
      {"https://station7.fire.example:8443", "station7.fire.example:8443", true, true},
      {"http://station7.fire.example:8443", "station7.fire.example:8443", true, false},
      {"https://evil.example", "station7.fire.example:8443", true, false},
      {"https://", "", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(origin_allowed(c.origin, c.host, c.tls), c.allowed)
        << c.origin.value_or("(none)") << " for " << c.host << (c.tls ? " over TLS" : "");
  }
}

TEST(GuiAccess, TheNetworkNeedsThePasswordAndLoopbackDoesNot) {
  // "operator:Wächter 7", "x:Wächter 7", "operator:wrong", "operator" (no colon).
  const std::string right = "Basic b3BlcmF0b3I6V8OkY2h0ZXIgNw==";
  const std::string other_user = "basic eDpXw6RjaHRlciA3";
  const std::string wrong = "Basic b3BlcmF0b3I6d3Jvbmc=";
  const std::string no_colon = "Basic b3BlcmF0b3I=";
  struct Case {
    const char* address;
    std::optional<std::string> host;
    std::optional<std::string> authorization;
    std::string password;
    Access expected;
  };
  // Loopback with a loopback Host needs no password. A loopback peer with another Host, or with
  // none, is treated as the network. With no password set the network gets no_password_set even
  // with the right credentials. Only the password part is compared, so any user name passes. The
  // scheme name ignores case, and a non-Basic scheme, bad base64 or an empty value needs a login.
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1:8080", std::nullopt, "", Access::allowed},
      {"::1", "localhost:8080", std::nullopt, "Wächter 7", Access::allowed},
      {"127.0.0.1", "station7.example:8080", std::nullopt, "", Access::no_password_set},
      {"127.0.0.1", std::nullopt, std::nullopt, "", Access::no_password_set},
      {"192.168.1.20", "127.0.0.1:8080", right, "", Access::no_password_set},
      {"192.168.1.20", "station7:8080", std::nullopt, "Wächter 7", Access::login_needed},
      {"192.168.1.20", "station7:8080", right, "Wächter 7", Access::allowed},
      {"192.168.1.20", "station7:8080", other_user, "Wächter 7", Access::allowed},
      {"192.168.1.20", "station7:8080", wrong, "Wächter 7", Access::login_needed},
      {"192.168.1.20", "station7:8080", no_colon, "Wächter 7", Access::login_needed},
      {"192.168.1.20", "station7:8080", "Bearer b3BlcmF0b3I6V8OkY2h0ZXIgNw==", "Wächter 7", Access::login_needed},
      {"192.168.1.20", "station7:8080", "Basic !!!!", "Wächter 7", Access::login_needed},
      {"192.168.1.20", "station7:8080", "Basic ", "Wächter 7", Access::login_needed},
  };
  for (const auto& c : cases) {
    // The views point into the case's strings, which outlive the call.
    const auto host = c.host ? std::optional<std::string_view>(*c.host) : std::nullopt;
    const auto authorization = c.authorization ? std::optional<std::string_view>(*c.authorization) : std::nullopt;
    EXPECT_EQ(request_access(c.address, host, authorization, c.password), c.expected)
        << c.address << " " << c.host.value_or("-") << " " << c.authorization.value_or("-");
  }
}

TEST(GuiAccess, OnlyPlainFileNames) {
  for (const char* name : {"Engine_5_2026_12_16_14_03_22.mp3", "Löschzug 7.amr", "tones.cfg", "..hidden"}) {
    EXPECT_TRUE(is_plain_file_name(name)) << name;
  }
  // Empty names, "." and "..", any slash or backslash, an embedded NUL, and line breaks or tabs
  // are refused. A leading dot alone is allowed.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../config.cfg", "audio/x.mp3", "/etc/passwd", "a\\b",
                                 std::string("a\0b", 3), "line\nbreak", "tab\t"}) {
    EXPECT_FALSE(is_plain_file_name(name)) << name;
  }
}

TEST(RemoteArguments, KindsAndCountMustMatch) {
  using enum ArgumentKind;
  using nlohmann::json;
  // The array must have exactly as many items as kinds. A number kind rejects a numeric string,
  // `any` accepts null, and an object or null in place of the array is refused.
  EXPECT_NO_THROW(check_arguments("mail", json{"a", "b", "c", ""}, {text, text, text, text}));
  EXPECT_NO_THROW(check_arguments("reset_tones", json{2.5, "Tone1"}, {number, text}));
  EXPECT_NO_THROW(check_arguments("test_func", json::array({nullptr}), {any}));
  EXPECT_NO_THROW(check_arguments("exit", json::array(), {}));
  for (const json& args : {json{"2", "Tone1"}, json{2}, json{2, "Tone1", 3}, json::object(), json(nullptr)}) {
    EXPECT_THROW(check_arguments("reset_tones", args, {number, text}), Failure) << args.dump();
  }
}

}  // namespace
}  // namespace korvane
