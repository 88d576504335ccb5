// A county's tone file of 50 two-tone sets (about 9 KB), for the benchmarks
// of loading and encrypting tone files.
#pragma once

#include <string>

namespace korvane::bench {

inline std::string fifty_tone_sets() {
  std::string text;
  for (int i = 1; i <= 50; ++i) {
    const std::string n = std::to_string(i);
    text += "[Tone" + n + "]\ndescription = Station " + n + " Fire and Rescue\natone = " + std::to_string(400 + i) +
            ".5\nbtone = " + std::to_string(900 + i) + ".25\nmp3_emails = chief" + n +
            "@fire.test,deputy@fire.test\n\n";
  }
  return text;
}

}  // namespace korvane::bench
