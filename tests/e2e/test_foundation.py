"""The korvane binary hears frequencies through the real audio path, ends
cleanly without audio devices, and refuses to start on a bad config.cfg."""

import os
import unittest

from harness import AudioServer, KorvaneCase, make_tone


class HearsFrequencies(KorvaneCase):
    def setUp(self):
        super().setUp()
        self.audio = AudioServer()
        self.addCleanup(self.audio.stop)

    def test_a_1000_hz_tone_is_logged_with_its_bin_frequency(self):
        tone = make_tone(self.workdir / "tone.wav", (4, 1000))
        self.start_korvane(self.audio.env)
        self.wait_for_log(lambda text: "pulse selected as audio input device" in text)
        player = self.audio.play(tone)
        log = self.wait_for_log(lambda text: "\n1000.3170731707318 " in text)
        player.wait()

        self.assertIn("pulse selected as audio input device", log)
        self.assertIn("pulse selected as audio output device", log)
        lines = [line for line in log.splitlines() if line.startswith("1000.3170731707318 ")]
        self.assertTrue(lines, log[-2000:])
        frequency, level, when = lines[0].split(" ")
        self.assertGreater(int(level), 300)
        self.assertIn(".", when)
        heartbeat = (self.workdir / "logfiles" / "heartbeat.log").read_text()
        self.assertNotIn("\n", heartbeat)
        float(heartbeat)


class WithoutAudioDevices(KorvaneCase):
    def test_no_input_error_ends_with_status_zero_and_saves_the_settings(self):
        env = dict(os.environ, PULSE_SERVER=f"unix:{self.workdir}/no-such-server")
        process = self.start_korvane(env)
        output, _ = process.communicate(timeout=60)

        self.assertEqual(process.returncode, 0, output)
        expected = ("No audio input devices found. If using onboard sound card, try plugging an audio cable "
                    "into the input and output.  Korvane will now exit")
        self.assertIn(expected + "\n", output)
        self.assertIn(expected, self.log_text())
        saved = (self.workdir / "config.cfg").read_text()
        self.assertNotIn("# made by the end-to-end tests", saved)
        self.assertIn("audio_threshold = 300\n", saved)
        self.assertIn("keep_wav = 1\n", saved)
        self.assertIn("custom_key = kept\n", saved)
        self.assertIn("instance_id = none\n", saved)


class BadConfig(KorvaneCase):
    config_text = None

    def run_korvane(self):
        process = self.start_korvane(dict(os.environ))
        output, _ = process.communicate(timeout=60)
        return process.returncode, output

    def test_missing_config_names_the_file_and_the_first_mandatory_key(self):
        status, output = self.run_korvane()
        self.assertNotEqual(status, 0)
        self.assertIn("config.cfg", output)
        self.assertIn("tone_offset", output)
        self.assertFalse((self.workdir / "config.cfg").exists())

    def test_missing_mandatory_key_leaves_the_file_untouched(self):
        text = "[Section1]\ntone_offset = 0\nmp3_bitrate = 32k\noutput_device_index = 1\naudio_threshold = 5\n"
        (self.workdir / "config.cfg").write_text(text)
        status, output = self.run_korvane()
        self.assertNotEqual(status, 0)
        self.assertIn("input_device_index", output)
        self.assertEqual((self.workdir / "config.cfg").read_text(), text)

    def test_unreadable_config_is_reported(self):
        text = "[Section1]\ntone_offset = 0\ntone_offset = 1\n"
        (self.workdir / "config.cfg").write_text(text)
        status, output = self.run_korvane()
        self.assertNotEqual(status, 0)
        self.assertIn("config.cfg", output)
        self.assertEqual((self.workdir / "config.cfg").read_text(), text)


if __name__ == "__main__":
    unittest.main()
