#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/base64.hpp"

namespace korvane {
namespace {

// Padding for every remainder, bytes above 0x7f, and no line breaks even
// past the 64 characters where line-wrapping encoders break.
TEST(Base64, StandardAlphabetPaddedWithoutLineBreaks) {
  EXPECT_EQ(base64_encode(""), "");
  EXPECT_EQ(base64_encode("f"), "Zg==");
  EXPECT_EQ(base64_encode("fo"), "Zm8=");
  EXPECT_EQ(base64_encode("foo"), "Zm9v");
  EXPECT_EQ(base64_encode(std::string("\xfb\xff\xfe", 3)), "+//+");
  const std::string long_text = base64_encode(std::string(300, 'x'));
  EXPECT_EQ(long_text.size(), 400u);
  EXPECT_EQ(long_text.find('\n'), std::string::npos);
}

TEST(Base64, DecodesOnlyTheStrictForm) {
  const struct {
    std::string text;
    std::optional<std::string> bytes;
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm9v", "foo"},
      {"+//+", std::string("\xfb\xff\xfe", 3)},
      {"w7xiZXI=", "\xc3\xbc" "ber"},
      {"Zg", std::nullopt},        // padding missing
      {"Zg==Zg==", std::nullopt},  // text after the padding
      {"Zm9v\n", std::nullopt},    // line break
      {" Zm9v", std::nullopt},     // blank
      {"-__-", std::nullopt},      // URL alphabet
      {"Zm9v!", std::nullopt},
  };
  for (const auto& [text, bytes] : cases) EXPECT_EQ(base64_decode(text), bytes) << text;
}

}  // namespace
}  // namespace korvane
