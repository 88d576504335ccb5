#include "detect/recorded_audio.hpp"

#include <gtest/gtest.h>

#include "core/errors.hpp"
#include "detect/estimator.hpp"
#include "signals.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

using testing::Signal;

TEST(RecordedAudio, RecordStreamsHearTheFileThenSilenceOnEveryChannel) {
  testing::TempDir dir;
  // 0.5 s at 44.1 kHz: about 5 buffers of 1024 frames at 11025 Hz.
  testing::write_sound_file(dir / "page.wav", {Signal(44100).tone(1000, 0.5, 8000)});
  const auto audio = make_recorded_audio_system(dir / "page.wav");
  EXPECT_EQ(audio->list_devices().size(), 1u);

  for (const int channels : {1, 2}) {
    const auto stream = audio->open_record_stream(0, 0, channels, RATE, 1024);
    std::vector<std::int16_t> buffer(static_cast<std::size_t>(1024 * channels));
    stream->read(buffer);
    int peak = 0;
    for (std::size_t n = 0; n < buffer.size(); ++n) {
      peak = std::max(peak, std::abs(static_cast<int>(buffer[n])));
      if (channels == 2 && n % 2 == 1) {
        ASSERT_EQ(buffer[n], buffer[n - 1]) << "both channels hear the same";
      }
    }
    EXPECT_GT(peak, 7000) << channels;
    for (int read = 0; read < 10; ++read) stream->read(buffer);  // past the end of the file
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](std::int16_t s) { return s == 0; })) << channels;
  }
}

TEST(RecordedAudio, AFileThatIsNoAudioIsRefusedAtOnce) {
  testing::TempDir dir;
  testing::write_file(dir / "notes.txt", "not audio");
  EXPECT_THROW(make_recorded_audio_system(dir / "notes.txt"), Failure);
  EXPECT_THROW(make_recorded_audio_system(dir / "missing.wav"), Failure);
}

}  // namespace
}  // namespace korvane
