/*
 * Checks shut_down, which ends the process: SetUp writes config.cfg, opens the vault and a mono
 * capture on device 0, each test changes the in-memory settings, and shut_down runs in a death
 * test's child that must exit with status 0. The parent then reads config.cfg to see whether the
 * change was saved or, when the save failed, the file was left as written.
 */
#include "app/shutdown.hpp"

#include <gtest/gtest.h>

#include <iostream>

#include "app/program.hpp"
#include "core/clock.hpp"
#include "fake_audio.hpp"
#include "temp_dir.hpp"

namespace korvane {
namespace {

const std::string CONFIG =
    "[Section1]\ntone_offset = 0\nmp3_bitrate = 32k\ninput_device_index = 0\noutput_device_index = 0\n"
    "audio_threshold = 100\n";

// shut_down() ends the process, so each case runs it in a death test's child and
// looks at config.cfg afterwards.
class ExitDeathTest : public ::testing::Test {
 protected:
  test_support::WorkingTempDir folder;
  Logger log{std::cerr, folder.path(), now_seconds()};
  // Declared after log because members are built in declaration order and Program is given log.
  Program program{log, std::make_unique<test_support::FakeAudio>()};

  void SetUp() override {
    test_support::write_file("config.cfg", CONFIG);
    program.vault = CredentialVault::open("config.key");
    program.capture.open_stream(0, AudioChannel::mono);
  }
};

TEST_F(ExitDeathTest, SavesTheSettingsAndEndsWithStatusZero) {
  program.settings.change([](Settings& settings) {
    settings.mp3_bitrate = "48k";
    settings.audio_threshold = 250;
  });
  EXPECT_EXIT(shut_down(program), ::testing::ExitedWithCode(0), "");
  const auto saved = SettingsFile::read("config.cfg");
  EXPECT_EQ(saved.get_text("Section1", "mp3_bitrate"), "48k");
  EXPECT_EQ(saved.get_text("Section1", "audio_threshold"), "250");
}

TEST_F(ExitDeathTest, AFailedSaveIsReportedAndLeavesTheFileAsItWas) {
  // A remote path with a lone % cannot be saved (config_test fails write_config on the same kind
  // of value), so the save at exit fails, is reported on stderr, and the exit status still stays
  // 0.
  program.settings.change([](Settings& settings) { settings.upload_ftp_remote_path = "pages%20in"; });
  EXPECT_EXIT(shut_down(program), ::testing::ExitedWithCode(0), "settings could not be saved to config.cfg at exit");
  EXPECT_EQ(test_support::read_file("config.cfg"), CONFIG);
}

}  // namespace
}  // namespace korvane
