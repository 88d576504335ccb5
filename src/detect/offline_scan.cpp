#include "detect/offline_scan.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "detect/block_detector.hpp"
#include "detect/estimator.hpp"

namespace korvane {

namespace {

struct PendingRearm {
  std::string name;
  double due_seconds;
};

void rearm_due(std::vector<PendingRearm>& pending, ToneTemplates& templates, double now_seconds) {
  std::erase_if(pending, [&](const PendingRearm& rearm) {
    if (rearm.due_seconds > now_seconds) return false;
    templates.rearm(rearm.name);
    return true;
  });
}

}  // namespace

void scan_audio(AudioFileBlocks& audio, const BuiltToneTables& tone_sets, const ScanSettings& settings,
                const ScanReport& report) {
  ToneTables tables;
  ToneTemplates templates;
  install_tone_tables(tables, templates, tone_sets, SettingsFile{});
  BlockDetector detector(tables, templates);
  std::vector<PendingRearm> pending;
  std::vector<std::int16_t> block(CHUNK);
  for (long count = 1; audio.next(block); ++count) {
    const double block_end = static_cast<double>(count) * CHUNK / RATE;
    rearm_due(pending, templates, block_end);
    const BlockOutcome outcome = detector.analyse(block, settings.audio_threshold, settings.tone_offset);
    if (report.block) report.block({block_end, outcome.level, outcome.hz});
    for (const FoundToneSet& found : outcome.found) {
      report.detected({block_end, found.name, found.description});
      pending.push_back({found.name, block_end + settings.rearm_seconds});
    }
  }
}

}  // namespace korvane
