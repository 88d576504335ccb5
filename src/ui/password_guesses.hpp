// Wrong GUI passwords, per client address: a station's GUI on its network
// must not be open to guessing at network speed. Five wrong passwords are
// free (a typo, a saved old password); each further one makes the address
// wait, 1 s, then 2, 4 … 300 s, during which its requests are refused
// unchecked. A right password ends the count. Pure logic: addresses and
// times come in, decisions and log lines go out; the caller holds a lock.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

class PasswordGuesses {
 public:
  static constexpr int FREE_FAILURES = 5;
  static constexpr double LONGEST_WAIT_SECONDS = 300;
  // A burst ends after this long without a wrong password.
  static constexpr double BURST_GAP_SECONDS = 600;
  // Addresses remembered at most; the longest quiet ones go first.
  static constexpr std::size_t MOST_ADDRESSES = 1024;

  // Seconds `address` must still wait at `now`; 0: it may try.
  double wait_left(std::string_view address, double now) const;
  // A wrong password from `address` at `now`. The log line to write when
  // this failure makes the address wait for the first time in its burst.
  std::optional<std::string> failed(std::string_view address, double now);
  void succeeded(std::string_view address);
  std::size_t addresses() const { return records_.size(); }

 private:
  struct Record {
    int failures = 0;
    double last_failure = 0;
    double wait_until = 0;
    bool told = false;
  };
  void make_room(double now);

  std::map<std::string, Record, std::less<>> records_;
};

}  // namespace korvane
