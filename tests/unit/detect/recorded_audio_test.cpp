/*
 * Tests the recorded-audio system, which plays a sound file through the same input interface a
 * live device offers. It lists exactly one device, hands buffers of interleaved samples to a
 * callback, copies the file's audio onto every requested channel, and delivers silence once the
 * file has run out. A file that is not audio, or that does not exist, must throw Failure as soon
 * as the system is made, not when input is later opened.
 */
#include "detect/recorded_audio.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "core/errors.hpp"
#include "detect/estimator.hpp"
#include "signals.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using test_support::Signal;

TEST(RecordedAudio, TheInputHearsTheFileThenSilenceOnEveryChannel) {
  test_support::TempDir dir;
  // 0.5 s at 44.1 kHz: about 5 buffers of 1024 frames at 11025 Hz.
  test_support::write_sound_file(dir / "page.wav", {Signal(44100).tone(1000, 0.5, 8000)});
  const auto audio = make_recorded_audio_system(dir / "page.wav");
  EXPECT_EQ(audio->list_devices().size(), 1u);

  for (const int channels : {1, 2}) {
    // The callback may run on another thread than the test, so it fills buffers under this lock
    // and signals arrived, and the test reads buffers only while holding the lock.
    std::mutex lock;
    std::condition_variable arrived;
    std::vector<std::vector<std::int16_t>> buffers;
    const auto input = audio->open_input(0, channels, RATE, 1024, [&](const CapturedBuffer& buffer) {
      const std::lock_guard hold(lock);
      buffers.emplace_back(buffer.interleaved.begin(), buffer.interleaved.end());
      arrived.notify_all();
    });
    std::unique_lock hold(lock);
    // Eight buffers are more than the file holds: 0.5 s at 11025 Hz is about 5512 frames, about
    // 5.4 buffers of 1024, so buffer 7 lies past the end. The 60 s bound stops a stalled source
    // from hanging the test.
    ASSERT_TRUE(arrived.wait_for(hold, std::chrono::seconds(60), [&] { return buffers.size() >= 8; }));
    int peak = 0;
    for (std::size_t n = 0; n < buffers[0].size(); ++n) {
      peak = std::max(peak, std::abs(static_cast<int>(buffers[0][n])));
      // With two channels, samples alternate left then right, so each odd index is the right half
      // of a frame and must equal the left sample before it.
      if (channels == 2 && n % 2 == 1) {
        ASSERT_EQ(buffers[0][n], buffers[0][n - 1]) << "both channels hear the same";
      }
    }
    EXPECT_EQ(buffers[0].size(), static_cast<std::size_t>(1024 * channels));
    // The tone was written at amplitude 8000, so a peak above 7000 shows that the first buffer
    // carries the file's audio and not silence.
    EXPECT_GT(peak, 7000) << channels;
    EXPECT_TRUE(std::all_of(buffers[7].begin(), buffers[7].end(), [](std::int16_t s) { return s == 0; }))
        << "silence after the end of the file, " << channels;
  }
}

TEST(RecordedAudio, AFileThatIsNoAudioIsRefusedAtOnce) {
  test_support::TempDir dir;
  test_support::write_file(dir / "notes.txt", "not audio");
  EXPECT_THROW(make_recorded_audio_system(dir / "notes.txt"), Failure);
  EXPECT_THROW(make_recorded_audio_system(dir / "missing.wav"), Failure);
}

}  // namespace
}  // namespace korvane
