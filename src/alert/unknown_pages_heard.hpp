// The unknown pages heard since start (detect/unknown_pages.hpp), for the
// GUI's "Heard, not known" page: the last 50, each with a clip of its tones
// and the 5 s after them in ./audio/unknown, and the tones measured on that
// clip as `korvane tones` measures them, ready to become a tone set. The
// clips are capped in total; the oldest go first. A clip that cannot be
// made is logged and its page still listed.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/setting_words.hpp"
#include "detect/unknown_pages.hpp"

namespace korvane {

class CaptureTimeline;
class Logger;

inline constexpr std::size_t UNKNOWN_PAGES_KEPT = 50;
inline constexpr double CLIP_SECONDS_AFTER = 5;                  // of audio after the page's last tone
inline constexpr std::uintmax_t CLIPS_BYTES_KEPT = 50ull << 20;  // 50 MiB

struct HeardUnknownPage {
  std::uint64_t id = 0;  // counts up from 1
  UnknownPage page;
  std::string clip;  // its file name in ./audio/unknown; empty while made, or when it could not be
  // The tone set that matches the page, keys as tones.cfg holds them
  // ("atone", "atonelength", ...), measured on the clip; empty without one.
  std::map<std::string, std::string> tone_set;
};

class UnknownPagesHeard {
 public:
  // Lists `page`, dropping the oldest beyond UNKNOWN_PAGES_KEPT; its id.
  std::uint64_t add(const UnknownPage& page);
  // The clip of page `id` and the tone set measured on it, if it is still listed.
  void set_clip(std::uint64_t id, const std::string& clip, const std::map<std::string, std::string>& tone_set);
  std::vector<HeardUnknownPage> newest_first() const;

 private:
  mutable std::mutex lock_;
  std::deque<HeardUnknownPage> pages_;  // oldest first
  std::uint64_t last_id_ = 0;
};

// The clip of `page`: its blocks from the one before tone A to
// CLIP_SECONDS_AFTER after its last tone, read from `timeline` (waiting
// for those still to come) in `channel`, written as WAV into `folder`;
// then clips beyond CLIPS_BYTES_KEPT are deleted, oldest first. Its file
// name; fails with Failure when the audio is gone or the file cannot be
// written.
std::string write_unknown_page_clip(const CaptureTimeline& timeline, const UnknownPage& page, AudioChannel channel,
                                    const std::filesystem::path& folder);

// The tone set that matches the first two-tone or long-tone page in the
// WAV file `clip` (keys as tones.cfg holds them, lengths as `korvane tones`
// chooses them); empty when the clip holds none.
std::map<std::string, std::string> tone_set_from_clip(const std::filesystem::path& clip);

// Deletes the oldest files of `folder` until they total `bytes` or less.
void keep_newest_clips(const std::filesystem::path& folder, std::uintmax_t bytes);

}  // namespace korvane
