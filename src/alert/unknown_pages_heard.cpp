/*
 * Keeps the list of unknown pages heard and makes each one's audio clip and measured tone set.
 * UnknownPagesHeard holds up to UNKNOWN_PAGES_KEPT entries under one mutex with ids counting up,
 * so a clip made later finds its page by id through set_clip, or finds nothing once the page has
 * been dropped. write_unknown_page_clip reads the page's blocks from the capture timeline into a
 * WAV file and trims the folder by total size; tone_set_from_clip runs tone detection over such a
 * file and turns the first complete page into settings keys.
 */
#include "alert/unknown_pages_heard.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <system_error>

#include "alert/alert_texts.hpp"
#include "alert/wav_file.hpp"
#include "core/errors.hpp"
#include "core/settings_file.hpp"
#include "detect/audio_file.hpp"
#include "detect/capture.hpp"
#include "detect/capture_timeline.hpp"
#include "finder/page_sections.hpp"
#include "finder/pages.hpp"

namespace korvane {

namespace {

// Longer than any pause of a capture that still runs.
constexpr std::chrono::milliseconds CLIP_WAIT{10000};

// A regular file of the clips folder, with the write time and size that keep_newest_clips sorts
// and sums by.
struct ClipFile {
  std::filesystem::path path;
  std::filesystem::file_time_type written;
  std::uintmax_t bytes = 0;
};

std::vector<ClipFile> clips_in(const std::filesystem::path& folder) {
  std::vector<ClipFile> clips;
  std::error_code error;
  // An error ends the listing without a report, so an unreadable folder gives fewer or no clips
  // and nothing of it is deleted.
  for (std::filesystem::directory_iterator entries(folder, error), end; !error && entries != end;
       entries.increment(error)) {
    std::error_code entry_error;
    if (!entries->is_regular_file(entry_error)) continue;
    const auto written = entries->last_write_time(entry_error);
    const auto bytes = entries->file_size(entry_error);
    // An entry whose time or size could not be read is left out, so it is neither counted nor
    // deleted.
    if (!entry_error) clips.push_back({.path = entries->path(), .written = written, .bytes = bytes});
  }
  return clips;
}

}  // namespace

std::uint64_t UnknownPagesHeard::add(const UnknownPage& page) {
  std::lock_guard hold(lock_);
  // Ids start at 1 and are never reused after drops, so 0 names no page.
  pages_.push_back({.id = ++last_id_, .page = page, .clip = {}, .tone_set = {}});
  if (pages_.size() > UNKNOWN_PAGES_KEPT) pages_.pop_front();
  return last_id_;
}

void UnknownPagesHeard::set_clip(std::uint64_t id, const std::string& clip,
                                 const std::map<std::string, std::string>& tone_set) {
  std::lock_guard hold(lock_);
  const auto listed = std::ranges::find(pages_, id, &HeardUnknownPage::id);
  // A page already dropped past UNKNOWN_PAGES_KEPT is left alone.
  if (listed == pages_.end()) return;
  listed->clip = clip;
  listed->tone_set = tone_set;
}

std::vector<HeardUnknownPage> UnknownPagesHeard::newest_first() const {
  std::lock_guard hold(lock_);
  // Built in reverse, since pages_ is held oldest first.
  return {pages_.rbegin(), pages_.rend()};
}

std::string write_unknown_page_clip(const CaptureTimeline& timeline, const UnknownPage& page, AudioChannel channel,
                                    const std::filesystem::path& folder) {
  // Whole blocks covering CLIP_SECONDS_AFTER, rounded up: with blocks of 0.2 s, 5 s is 25 blocks
  // after last_block.
  const auto blocks_after = static_cast<std::uint64_t>(std::ceil(CLIP_SECONDS_AFTER / timeline.block_seconds()));
  const std::uint64_t last = page.last_block + blocks_after;
  std::vector<std::int16_t> samples;
  TimelineBlock block;
  // Starts one block before first_block so the clip holds the lead-in to tone A; a first_block of
  // 0 starts at block 0.
  for (std::uint64_t sequence = page.first_block > 0 ? page.first_block - 1 : 0; sequence <= last; ++sequence) {
    const TimelineReadResult read = timeline.read(sequence, CLIP_WAIT, block);
    // Audio the timeline no longer holds fails the whole clip rather than leaving a gap in it.
    if (read.outcome == TimelineRead::dropped) throw Failure("the audio of the unknown page is no longer kept");
    if (read.outcome == TimelineRead::timed_out) break;  // the input stopped: the clip ends with its audio
    const std::vector<std::int16_t> heard = block_channel(block, channel);
    samples.insert(samples.end(), heard.begin(), heard.end());
  }
  if (samples.empty()) throw Failure("no audio of the unknown page arrived");
  std::error_code error;
  // A folder that cannot be made surfaces when write_wav fails to open the file and throws
  // Failure.
  std::filesystem::create_directories(folder, error);
  // The first block number keeps apart the names of pages whose file_stem is the same.
  const std::string name = file_stem("unknown", page.start) + "_" + std::to_string(page.first_block) + ".wav";
  write_wav(folder / name, samples);
  // Trimming after the write means the new clip, as the newest, is counted first.
  keep_newest_clips(folder, CLIPS_BYTES_KEPT);
  return name;
}

std::map<std::string, std::string> tone_set_from_clip(const std::filesystem::path& clip) {
  AudioFileBlocks audio(clip, AudioChannel::mono);
  const std::vector<HeardTone> tones = find_tones([&](std::span<std::int16_t> samples) { return audio.next(samples); });
  for (const HeardPage& page : assemble_pages(tones)) {
    // Incomplete pages are passed over; the first other page decides, and later ones are ignored.
    if (page.kind == PageKind::incomplete) continue;
    ToneSections sections;
    // The page is written as a tone-set section into a fresh ToneSections and parsed back, so its
    // keys come out as the settings file holds them; the description key is dropped.
    const std::string name = sections.add(page, "");
    std::map<std::string, std::string> keys;
    for (const SettingsSection& section : SettingsFile::parse(sections.text()).raw_view()) {
      if (section.name != name) continue;
      for (const auto& [key, value] : section.entries) {
        if (key != "description") keys[key] = value;
      }
    }
    return keys;
  }
  return {};
}

void keep_newest_clips(const std::filesystem::path& folder, std::uintmax_t bytes) {
  std::vector<ClipFile> clips = clips_in(folder);
  // Newest first, so the running total crosses the cap on older files, and every file from the one
  // that crosses it on is removed: files of 30, 15, 10 and 5 MiB against 50 MiB total 30, 45, 55,
  // 60, so the 10 and 5 MiB files go.
  std::ranges::sort(clips, std::ranges::greater{}, &ClipFile::written);
  std::uintmax_t total = 0;
  for (const ClipFile& clip : clips) {
    total += clip.bytes;
    std::error_code error;
    // A failed removal is ignored and still counts toward the total.
    if (total > bytes) std::filesystem::remove(clip.path, error);
  }
}

}  // namespace korvane
