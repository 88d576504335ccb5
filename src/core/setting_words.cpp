#include "core/setting_words.hpp"

namespace korvane {

// Only the exact words count, as they always have: a file written by an
// earlier version means the same here.

EmailSecurity email_security_named(std::string_view word) {
  if (word == "SSL") return EmailSecurity::ssl;
  if (word == "STARTTLS") return EmailSecurity::starttls;
  return EmailSecurity::none;
}

SendingOrder sending_order_named(std::string_view word) {
  if (word == "Verizon") return SendingOrder::gateways_apart;
  if (word == "all") return SendingOrder::each_apart;
  return SendingOrder::together;
}

AudioChannel audio_channel_named(std::string_view word) {
  if (word == "left") return AudioChannel::left;
  if (word == "right") return AudioChannel::right;
  return AudioChannel::mono;
}

int capture_channels(AudioChannel channel) { return channel == AudioChannel::mono ? 1 : 2; }

}  // namespace korvane
