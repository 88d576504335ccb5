#include <gtest/gtest.h>

#include "notify/base64.hpp"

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

}  // namespace
}  // namespace korvane
