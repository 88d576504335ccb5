#include "alert/mp3_info_frame.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/errors.hpp"

namespace korvane {
namespace {

// A frame header of the given bytes, then a frame's worth of nothing.
std::string stream(unsigned char b1, unsigned char b2, unsigned char b3) {
  std::string bytes{'\xff', static_cast<char>(b1), static_cast<char>(b2), static_cast<char>(b3)};
  bytes.resize(104, '\0');
  return bytes;
}

// Its fields would be read wrongly from a stream of another form: none is made.
TEST(Mp3InfoFrame, IsMadeOnlyForMpeg25LayerThreeMonoAt11025Hz) {
  const std::string ours = stream(0xe3, 0x20, 0xc4);  // 16 kbit/s
  EXPECT_EQ(mp3_info_frame(ours, 1, 576, 100, "LAME3.100").size(), 208u) << "a 32 kbit/s frame holds it";
  const struct {
    const char* form;
    std::string bytes;
    int delay;
    int padding;
  } refused[] = {
      {"no frame", "", 576, 0},
      {"no sync", "\x12\x34\x56\x78", 576, 0},
      {"MPEG-1", stream(0xfb, 0x20, 0xc4), 576, 0},
      {"layer II", stream(0xe5, 0x20, 0xc4), 576, 0},
      {"12000 Hz", stream(0xe3, 0x24, 0xc4), 576, 0},
      {"stereo", stream(0xe3, 0x20, 0x04), 576, 0},
      {"free bit rate", stream(0xe3, 0x00, 0xc4), 576, 0},
      {"delay past 12 bits", ours, 4096, 0},
      {"negative padding", ours, 576, -1},
  };
  for (const auto& r : refused) EXPECT_THROW(mp3_info_frame(r.bytes, 1, r.delay, r.padding, "LAME"), Failure) << r.form;
}

}  // namespace
}  // namespace korvane
