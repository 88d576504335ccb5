#include "alert/mp3_info_frame.hpp"

#include <algorithm>
#include <iterator>
#include <string>

#include "core/errors.hpp"

namespace korvane {

namespace {

constexpr std::size_t HEADER_BYTES = 4;
constexpr std::size_t SIDE_INFO_BYTES = 9;  // MPEG-2 and 2.5, one channel
constexpr std::size_t TOC_ENTRIES = 100;
// "Info", flags, frames, bytes, seek table, quality; then the extension:
// encoder, revision and method, lowpass, replay gain, flags, bit rate,
// delay and padding, misc, gain, preset, music length, music CRC, tag CRC.
constexpr std::size_t XING_BYTES = 4 + 4 + 4 + 4 + TOC_ENTRIES + 4;
constexpr std::size_t ENCODER_BYTES = 9;
constexpr std::size_t EXTENSION_BYTES = ENCODER_BYTES + 1 + 1 + 8 + 1 + 1 + 3 + 1 + 1 + 2 + 4 + 2 + 2;
constexpr std::size_t NEEDED_BYTES = HEADER_BYTES + SIDE_INFO_BYTES + XING_BYTES + EXTENSION_BYTES;
constexpr int KBPS[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};  // MPEG-2 and 2.5
constexpr int RATE_HZ = 11025;
constexpr std::uint32_t ALL_FIELDS = 0x0f;  // frames, bytes, seek table, quality
constexpr unsigned char CONSTANT_BIT_RATE = 1;
constexpr int TWELVE_BITS = 0xfff;

std::size_t frame_bytes(int bitrate_index) {
  return static_cast<std::size_t>(72 * 1000 * KBPS[bitrate_index] / RATE_HZ);
}

// CRC-16 with polynomial 0x8005, bits reflected, starting at 0: the LAME
// extension's checksums.
std::uint16_t crc16(std::string_view bytes) {
  std::uint16_t crc = 0;
  for (const char byte : bytes) {
    crc ^= static_cast<unsigned char>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xa001) : crc >> 1;
  }
  return crc;
}

void put_big_endian(std::string& out, std::uint32_t value, int bytes) {
  for (int b = bytes - 1; b >= 0; --b) out.push_back(static_cast<char>((value >> (8 * b)) & 0xff));
}

}  // namespace

std::string mp3_info_frame(std::string_view frames, std::uint32_t frame_count, int encoder_delay, int padding,
                           std::string_view encoder) {
  const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(frames[at]); };
  // Sync, MPEG-2.5, layer III; 11025 Hz; one channel.
  if (frames.size() < HEADER_BYTES || byte(0) != 0xff || (byte(1) & 0xfe) != 0xe2 || (byte(2) & 0x0c) != 0 ||
      (byte(3) & 0xc0) != 0xc0) {
    throw Failure("cannot make the MP3 Info frame: the stream is not MPEG-2.5 layer III mono at 11025 Hz");
  }
  if (encoder_delay < 0 || encoder_delay > TWELVE_BITS || padding < 0 || padding > TWELVE_BITS) {
    throw Failure("cannot make the MP3 Info frame: delay " + std::to_string(encoder_delay) + " or padding " +
                  std::to_string(padding) + " out of range");
  }
  int index = byte(2) >> 4;
  if (index == 0 || index >= static_cast<int>(std::size(KBPS))) {
    throw Failure("cannot make the MP3 Info frame: the stream has no bit rate of its own");
  }
  while (frame_bytes(index) < NEEDED_BYTES) ++index;  // the largest, 160 kbit/s, holds it
  const std::size_t size = frame_bytes(index);

  std::string info;
  info.push_back(static_cast<char>(0xff));
  info.push_back(static_cast<char>(0xe3));                    // MPEG-2.5, layer III, no CRC
  info.push_back(static_cast<char>(index << 4));              // 11025 Hz, no padding
  info.push_back(static_cast<char>(byte(3)));                 // the stream's mode and flags
  info.append(SIDE_INFO_BYTES, '\0');
  info += "Info";
  put_big_endian(info, ALL_FIELDS, 4);
  put_big_endian(info, frame_count, 4);
  put_big_endian(info, static_cast<std::uint32_t>(size + frames.size()), 4);
  for (std::size_t entry = 0; entry < TOC_ENTRIES; ++entry) info.push_back(static_cast<char>(255 * entry / TOC_ENTRIES));
  put_big_endian(info, 0, 4);  // quality: unknown
  info += encoder.substr(0, ENCODER_BYTES);
  info.append(ENCODER_BYTES - std::min(encoder.size(), ENCODER_BYTES), '\0');
  info.push_back(static_cast<char>(CONSTANT_BIT_RATE));  // tag revision 0
  info.push_back('\0');                                   // lowpass: unknown
  info.append(8, '\0');                                   // no replay gain
  info.push_back('\0');                                   // encoding flags
  info.push_back(static_cast<char>(KBPS[byte(2) >> 4]));  // the stream's bit rate
  put_big_endian(info, (static_cast<std::uint32_t>(encoder_delay) << 12) | static_cast<std::uint32_t>(padding), 3);
  info.append(1 + 1 + 2, '\0');                           // misc, gain, preset
  put_big_endian(info, static_cast<std::uint32_t>(size + frames.size()), 4);
  put_big_endian(info, crc16(frames), 2);
  put_big_endian(info, crc16(info), 2);
  info.resize(size, '\0');
  return info;
}

}  // namespace korvane
