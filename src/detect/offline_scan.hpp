// Offline scan of one audio file: the live loop's block detection (estimator,
// history, templates and match rule, via BlockDetector, and the disabling of
// a matched tone set, via ToneArming) run over a file
// instead of the capture stream, with audio time in place of wall time.
// A matched tone set is re-armed after a fixed stretch of audio instead of
// by an alert; every file starts with a fresh history and all tone sets armed.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "detect/audio_file.hpp"
#include "detect/detector_kind.hpp"
#include "tones/tone_snapshot.hpp"

namespace korvane {

struct ScanSettings {
  double audio_threshold = 1;  // blocks whose level is above it are analysed
  double tone_offset = 0;
  double rearm_seconds = 30;  // of audio, after a match
  DetectorKind detector = DetectorKind::standard;
};

struct ScanDetection {
  double seconds;  // end of the block that completed the match, from the file's start
  std::string name;
  std::string description;
};

struct ScanBlock {
  double seconds;  // end of the block
  int level;
  std::optional<double> hz;  // none for a block taken as silence
};

struct ScanReport {
  std::function<void(const ScanDetection&)> detected;
  std::function<void(const ScanBlock&)> block;  // optional: every block, in order
};

// Fails with Failure when the audio cannot be read to its end; what was
// reported before stands.
void scan_audio(AudioFileBlocks& audio, const ToneSnapshot& tones, const ScanSettings& settings,
                const ScanReport& report);

}  // namespace korvane
