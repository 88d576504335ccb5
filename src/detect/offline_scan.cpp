/*
 * Replays an audio file through the detector, timing each block by its end: count blocks of CHUNK
 * samples at RATE. Each found tone set is reported and queued to be armed again rearm_seconds
 * later, in stream time, so the scan needs no clock and no pauses.
 */
#include "detect/offline_scan.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "detect/block_detector.hpp"
#include "detect/estimator.hpp"
#include "detect/tone_arming.hpp"

namespace korvane {

namespace {

struct PendingRearm {
  std::string name;
  double due_seconds;
};

void rearm_due(std::vector<PendingRearm>& pending, const ToneSnapshot& tones, ToneArming& arming,
               double now_seconds) {
  std::erase_if(pending, [&](const PendingRearm& rearm) {
    if (rearm.due_seconds > now_seconds) return false;
    arming.rearm(tones, rearm.name);
    return true;
  });
}

}  // namespace

void scan_audio(AudioFileBlocks& audio, const ToneSnapshot& tones, const ScanSettings& settings,
                const ScanReport& report) {
  BlockDetector detector(settings.detector);
  ToneArming arming;
  std::vector<FoundToneSet> found;
  std::vector<PendingRearm> pending;
  std::vector<std::int16_t> block(CHUNK);
  for (long count = 1; audio.next(block); ++count) {
    const double block_end = static_cast<double>(count) * CHUNK / RATE;
    // Rearming before the analysis lets a tone set whose delay ends within this block match in it.
    rearm_due(pending, tones, arming, block_end);
    const BlockOutcome outcome = detector.analyse(block, tones, settings.audio_threshold, settings.tone_offset);
    arming.take_armed(tones, outcome.matched, found);
    if (report.block) report.block({block_end, outcome.level, outcome.hz});
    for (const FoundToneSet& page : found) {
      report.detected({block_end, page.name, page.description});
      // The delay counts from the end of the block that found the page.
      pending.push_back({page.name, block_end + settings.rearm_seconds});
    }
  }
}

}  // namespace korvane
