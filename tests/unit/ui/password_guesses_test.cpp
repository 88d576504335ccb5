/*
 * Checks PasswordGuesses, which tracks wrong GUI passwords per client address. failed records a
 * wrong password and may return a line to log, wait_left gives the seconds an address must still
 * wait, and succeeded clears its count. Time is passed in as seconds, so back-off, bursts and the
 * bound on remembered addresses are checked without real waiting.
 */
#include "ui/password_guesses.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvane {
namespace {

constexpr const char* GUESSER = "192.0.2.66";
constexpr const char* OPERATOR = "192.0.2.7";

TEST(PasswordGuesses, FiveWrongPasswordsAreFreeThenEachMakesTheAddressWaitLonger) {
  PasswordGuesses guesses;
  double now = 1000;
  std::vector<double> waits;
  std::vector<std::string> lines;
  for (int attempt = 1; attempt <= 16; ++attempt) {
    now += guesses.wait_left(GUESSER, now);  // a patient guesser tries as soon as it may
    if (const auto line = guesses.failed(GUESSER, now)) lines.push_back(*line);
    waits.push_back(guesses.wait_left(GUESSER, now));
  }
  // Five failures cost nothing. Then the wait starts at 1 second and doubles with each failure,
  // capped at 300: the fifteenth wait would be 512 but is held at 300.
  EXPECT_EQ(waits, (std::vector<double>{0, 0, 0, 0, 0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300}));
  // Only the sixth failure, the first that costs a wait, returns a line.
  ASSERT_EQ(lines.size(), 1u) << "one line a burst";
  EXPECT_EQ(lines[0].rfind("6 wrong GUI passwords in a row from 192.0.2.66: ", 0), 0u) << lines[0];
  // Another address is not held up, and the right password ends the count.
  EXPECT_EQ(guesses.wait_left(OPERATOR, now), 0);
  guesses.succeeded(GUESSER);
  EXPECT_EQ(guesses.wait_left(GUESSER, now), 0);
  for (int attempt = 1; attempt <= PasswordGuesses::FREE_FAILURES; ++attempt) guesses.failed(GUESSER, now);
  EXPECT_EQ(guesses.wait_left(GUESSER, now), 0) << "five free again";
}

// Two bursts of eight failures, each followed by BURST_GAP_SECONDS plus one second of quiet, log
// exactly one line each.
TEST(PasswordGuesses, ABurstEndsAfterTenQuietMinutesAndIsToldAgain) {
  PasswordGuesses guesses;
  int told = 0;
  double now = 1000;
  for (int burst = 0; burst < 2; ++burst) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      now += guesses.wait_left(GUESSER, now);
      if (guesses.failed(GUESSER, now)) ++told;
    }
    now += PasswordGuesses::BURST_GAP_SECONDS + 1;
  }
  EXPECT_EQ(told, 2);
}

TEST(PasswordGuesses, ManyAddressesAreRememberedWithinABound) {
  PasswordGuesses guesses;
  const double now = 1000;
  for (int i = 0; i < 6; ++i) guesses.failed(GUESSER, now);
  ASSERT_GT(guesses.wait_left(GUESSER, now), 0);
  // A flood of single guesses from ever new addresses, long after.
  double later = now + 1;
  for (int i = 0; i < 5000; ++i) {
    later += 0.001;
    // 5000 single failures from distinct addresses, each one a millisecond after the last.
    guesses.failed("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), later);
  }
  EXPECT_LE(guesses.addresses(), PasswordGuesses::MOST_ADDRESSES);
  guesses.failed(GUESSER, later);
  // A wait of 0 after a new failure shows that GUESSER's earlier six were dropped.
  EXPECT_EQ(guesses.wait_left(GUESSER, later), 0) << "the longest quiet was forgotten first";
  for (int i = 0; i < 5; ++i) guesses.failed("10.0.19.135", later);
  EXPECT_GT(guesses.wait_left("10.0.19.135", later), 0) << "the newest addresses are kept";
}

}  // namespace
}  // namespace korvane
