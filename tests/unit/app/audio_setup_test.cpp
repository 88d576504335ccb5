/*
 * Tests how the audio input and output are switched, saved and reopened on a Program. SetUp writes
 * config.cfg with device numbers that match no listed device, builds the Program around a
 * FakeAudio, reads the settings, selects the devices and starts the stream, so every test starts
 * with one capture opened. The FakeAudio appends each device number a stream is opened on to
 * opened_on, and the tests compare that list, the Program's device numbers and what config.cfg
 * holds after each switch, reopen or failed save.
 */
#include "app/audio_setup.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "app/program.hpp"
#include "core/clock.hpp"
#include "core/errors.hpp"
#include "fake_audio.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

// Runs in a scratch working directory, where the program keeps config.cfg.
class DeviceSwitch : public ::testing::Test {
 protected:
  test_support::WorkingTempDir folder;
  std::ostringstream console;
  Logger log{console, folder.path(), now_seconds()};
  // Not owning: the Program takes the FakeAudio in SetUp, and this pointer is only used while
  // program lives.
  test_support::FakeAudio* audio = nullptr;
  std::unique_ptr<Program> program;

  void SetUp() override {
    // Both device numbers are 9, beyond the three listed devices, so start-up has to fall back.
    test_support::write_file("config.cfg", "[Section1]\ntone_offset = 0\nmp3_bitrate = 32k\ninput_device_index = 9\n"
                                      "output_device_index = 9\naudio_threshold = 100\n");
    auto owned = std::make_unique<test_support::FakeAudio>(
        std::vector<AudioDeviceInfo>{{"speaker", 0, 2}, {"line in", 2, 0}, {"usb", 1, 1}});
    audio = owned.get();
    program = std::make_unique<Program>(log, std::move(owned));
    program->vault = CredentialVault::open("config.key");
    const Settings configured = read_settings(SettingsFile::read("config.cfg"), *program->vault);
    program->settings.change([&](Settings& settings) { settings = configured; });
    select_audio_devices(*program);
    start_audio_stream(*program);
  }
};

TEST_F(DeviceSwitch, AListedNameSwitchesSavesAndReopensTheCaptureStream) {
  EXPECT_EQ(audio->opened_on, std::vector<int>{1}) << "a configured 9 falls back to the lowest input";
  update_audio_input_device(*program, "usb");
  // usb is the third listed device, number 2.
  EXPECT_EQ(program->input_device, 2);
  EXPECT_EQ(audio->opened_on, (std::vector<int>{1, 2}));
  EXPECT_EQ(SettingsFile::read("config.cfg").get_int("Section1", "input_device_index"), 2);

  update_audio_output_device(*program, "usb");
  EXPECT_EQ(program->output_device, 2);
  EXPECT_EQ(SettingsFile::read("config.cfg").get_int("Section1", "output_device_index"), 2);
  EXPECT_EQ(audio->opened_on, (std::vector<int>{1, 2, 2})) << "the output switch reopens the capture too";
}

TEST_F(DeviceSwitch, AnUnknownNameSavesAndReopensOnTheSameDevice) {
  update_audio_input_device(*program, "no such device");
  EXPECT_EQ(program->input_device, 1);
  EXPECT_EQ(audio->opened_on, (std::vector<int>{1, 1}));
  EXPECT_EQ(SettingsFile::read("config.cfg").get_int("Section1", "input_device_index"), 1);
}

// A sound card plugged in again may come back under another number, or not
// at all: the input is found by its name, else chosen as at start-up.
TEST_F(DeviceSwitch, AReopenedInputIsFoundByItsNameOrChosenAfreshAndNoInputFails) {
  ASSERT_EQ(program->input_device, 1) << "line in";
  // line in now stands fourth, number 3, so keeping the old number 1 would open usb; the reopen
  // has to follow the name.
  audio->devices = {{"speaker", 0, 2}, {"usb", 1, 1}, {"hdmi", 0, 2}, {"line in", 2, 0}};
  reopen_audio_input(*program);
  EXPECT_EQ(program->input_device, 3);
  EXPECT_EQ(audio->opened_on.back(), 3);
  EXPECT_NE(console.str().find("the audio input came back as device 3 (it was 1)"), std::string::npos);

  audio->devices = {{"speaker", 0, 2}, {"usb", 1, 1}};
  // line in is gone, so the input is chosen as at start-up and lands on number 1, which is now
  // usb.
  reopen_audio_input(*program);
  EXPECT_EQ(program->input_device, 1) << "the configured number, now usb";

  audio->devices = {{"speaker", 0, 2}};
  // With only speaker listed there is no input; the reopen throws AudioError and the capture is
  // left closed.
  EXPECT_THROW(reopen_audio_input(*program), AudioError);
  EXPECT_EQ(program->capture.channels(), 0) << "no stream is left half open";
}

TEST_F(DeviceSwitch, AFailedSaveIsRaisedBeforeTheStreamIsTouched) {
  // Without a Section1 the save fails, so the switch throws SettingsError before reopening;
  // opened_on keeps only the start-up entry.
  test_support::write_file("config.cfg", "[Other]\n");
  EXPECT_THROW(update_audio_input_device(*program, "usb"), SettingsError);
  EXPECT_EQ(program->settings.copy().input_device_index, 2) << "the new number stays in the settings";
  EXPECT_EQ(audio->opened_on, std::vector<int>{1});
}

}  // namespace
}  // namespace korvane
