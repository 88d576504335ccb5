/*
 * Checks the three functions that turn a setting's word into an enum choice. Only the exact,
 * case-sensitive spellings shown select ssl, starttls, the two separate sending orders, left or
 * right. Every other word, including empty text, lower-case forms and a leading blank, gives none,
 * together or mono.
 */
#include "core/setting_words.hpp"

#include <gtest/gtest.h>

#include <string>

namespace korvane {
namespace {

// Files written by hand carry every spelling; only the exact words have a
// meaning, the rest fall to the option's plain choice.
TEST(SettingWords, OnlyTheExactWordsMeanTheirChoice) {
  const std::pair<std::string, EmailSecurity> security[] = {
      {"SSL", EmailSecurity::ssl},   {"STARTTLS", EmailSecurity::starttls}, {"ssl", EmailSecurity::none},
      {"TLS", EmailSecurity::none},  {"starttls", EmailSecurity::none},     {"", EmailSecurity::none},
      {"none", EmailSecurity::none}, {" SSL", EmailSecurity::none},
  };
  for (const auto& [word, meaning] : security) EXPECT_EQ(email_security_named(word), meaning) << word;

  // Case matters here too: all selects each_apart, but ALL falls back to together.
  const std::pair<std::string, SendingOrder> order[] = {
      {"Verizon", SendingOrder::gateways_apart}, {"all", SendingOrder::each_apart}, {"none", SendingOrder::together},
      {"ALL", SendingOrder::together},           {"", SendingOrder::together},
  };
  for (const auto& [word, meaning] : order) EXPECT_EQ(sending_order_named(word), meaning) << word;

  const std::pair<std::string, AudioChannel> channel[] = {
      {"left", AudioChannel::left}, {"right", AudioChannel::right}, {"mono", AudioChannel::mono},
      {"Left", AudioChannel::mono}, {"stereo", AudioChannel::mono}, {"", AudioChannel::mono},
  };
  for (const auto& [word, meaning] : channel) EXPECT_EQ(audio_channel_named(word), meaning) << word;
}

}  // namespace
}  // namespace korvane
