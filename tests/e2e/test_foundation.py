"""The korvane binary hears frequencies through the real audio path, prints
its start-up lines, ends with the right message on each audio error, keeps
its audio clients out of the user's home, and refuses to start on a bad
config.cfg.

The audio errors come from the real PortAudio path: each case gives ALSA a
configuration file of the test's own (ALSA_CONFIG_PATH) describing the
devices the machine has."""

import os
import shutil
import unittest

from harness import (BINARY, CONFIG, DEADLINE_SECONDS, AudioServer, KorvaneCase, build_version_pattern, hears,
                     make_tone, stop_process)

# PortAudio 19.6 stops on an assertion when it can open every ALSA device it
# lists; an entry for a sound card that is not there keeps it going.
ABSENT_CARD = "pcm.absent_card { type hw; card 99 }\n"
# Only the sound server's device, useless while no server runs.
ALSA_SERVER_ONLY = "pcm.pulse { type pulse }\n" + ABSENT_CARD
# A capture-only device (a line input without any output).
ALSA_CAPTURE_ONLY = "pcm.line_in { type asym; capture.pcm { type null } }\n" + ABSENT_CARD
# A configuration ALSA cannot read: the audio system cannot even start.
ALSA_UNREADABLE = "pcm.line_in { type null\n"
# The sound server's device, listed for input and output, whose source does
# not exist on the server: it lists, but no stream can be opened on it.
ALSA_MISSING_SOURCE = 'pcm.pulse { type pulse; device "no_such_source" }\n' + ABSENT_CARD

PLUG_CABLE = "If using onboard sound card, try plugging an audio cable into the input and output."
TROUBLE = ("Korvane had trouble finding or accessing an audio device on your system.  You may need to plug a "
           "speaker and/or line input into your PC in order for the system to activate the audio device. "
           "Korvane will now exit.")
NO_INPUT = f"No audio input devices found. {PLUG_CABLE}  Korvane will now exit"
NO_OUTPUT = f"No audio output devices found. {PLUG_CABLE}  Korvane will now exit"
STREAM = f"Audio Device Error - {TROUBLE}"


def audio_error_lines(text):
    return [line for line in text.splitlines() if line.endswith(("Korvane will now exit", "Korvane will now exit."))]


class AudioRun(KorvaneCase):
    """Runs korvane with an ALSA configuration of the test's own, with or
    without the private audio server, until it ends by itself."""

    def run_with_alsa(self, alsa_config, server, binary=BINARY, **variables):
        (self.scratch / "asound.conf").write_text(alsa_config)
        variables["ALSA_CONFIG_PATH"] = str(self.scratch / "asound.conf")
        if not server:
            return self.run_korvane(self.env(PULSE_SERVER=f"unix:{self.scratch}/no-server/native", **variables),
                                    binary)
        with AudioServer() as audio:
            return self.run_korvane(dict(audio.env, **variables), binary)


class AudioErrors(AudioRun):
    def test_each_audio_error_prints_its_one_message_saves_the_settings_and_ends_with_status_zero(self):
        cases = [
            ("no audio server, so no device at all", ALSA_SERVER_ONLY, False, NO_INPUT),
            ("a line input and no output", ALSA_CAPTURE_ONLY, False, NO_OUTPUT),
            ("an audio system that cannot be read", ALSA_UNREADABLE, False, TROUBLE),
            ("a listed device without its source", ALSA_MISSING_SOURCE, True, STREAM),
        ]
        for name, alsa_config, server, expected in cases:
            with self.subTest(name):
                self.new_workdir()
                status, output = self.run_with_alsa(alsa_config, server)

                self.assertEqual(status, 0, output)
                self.assertEqual(audio_error_lines(output), [expected], output)
                self.assertEqual(audio_error_lines(self.log_text()), [expected])
                saved = (self.workdir / "config.cfg").read_text()
                self.assertNotIn(CONFIG.splitlines()[0], saved)
                self.assertIn("audio_threshold = 300\n", saved)
                self.assertIn("keep_wav = 1\n", saved)
                self.assertIn("custom_key = kept\n", saved)
                self.assertIn("instance_id = none\n", saved)


class StartupLines(AudioRun):
    """Start-up up to the capture stream, which then fails (see
    ALSA_MISSING_SOURCE) so that korvane ends by itself and saves config.cfg."""

    def test_version_encoder_probe_instance_and_threshold(self):
        cases = [
            # name, executable, ffmpeg, instance_id, audio_threshold, version, probe line, id line, saved threshold
            ("a copy named Station7UAT.bin", "Station7UAT.bin", "installed", "Station 7 Nordstraße", "0.5",
             "Station7UAT", "FFMPEG FOUND", "Station 7 Nordstraße", "1"),
            ("several dots, an ffmpeg that fails", "Engine.5.x", "failing", None, "300",
             "Engine", "FFMPEG NOT FOUND", "", "300"),
            ("no ffmpeg on PATH, instance none", "korvane", "absent", "none", "0",
             "korvane", "FFMPEG NOT FOUND", "", "1"),
        ]
        for name, executable, ffmpeg, instance_id, threshold, version, probe, id_line, saved_threshold in cases:
            with self.subTest(name):
                self.new_workdir()
                config = CONFIG.replace("audio_threshold = 300", f"audio_threshold = {threshold}")
                if instance_id is not None:
                    config += f"instance_id = {instance_id}\n"
                (self.workdir / "config.cfg").write_text(config)
                binary = self.scratch / executable
                shutil.copy(BINARY, binary)
                status, output = self.run_with_alsa(ALSA_MISSING_SOURCE, True, binary, PATH=self.path_with(ffmpeg))

                self.assertEqual(status, 0, output)
                lines = self.log_text().splitlines()
                self.assertRegex(lines[0], rf"^Version: {version} {build_version_pattern()}$", output)
                self.assertEqual(lines[1], probe, output)
                self.assertIn("pulse selected as audio output device", lines, output)
                after_devices = lines.index("pulse selected as audio output device") + 1
                self.assertEqual(lines[after_devices], id_line, output)
                self.assertEqual(audio_error_lines(output), [STREAM], output)
                self.assertIn(f"\naudio_threshold = {saved_threshold}\n", (self.workdir / "config.cfg").read_text())

    def path_with(self, ffmpeg):
        """A PATH with the system's ffmpeg, one that fails, or none at all."""
        if ffmpeg == "installed":
            self.assertTrue(shutil.which("ffmpeg"), "ffmpeg is one of the Debian packages scripts/setup installs")
            return os.environ["PATH"]
        folder = self.scratch / "bin"
        folder.mkdir()
        if ffmpeg == "failing":
            (folder / "ffmpeg").write_text("#!/bin/sh\nexit 1\n")
            (folder / "ffmpeg").chmod(0o755)
            return f"{folder}:{os.environ['PATH']}"
        return str(folder)


class HearsFrequencies(KorvaneCase):
    def setUp(self):
        super().setUp()
        self.audio = AudioServer()
        self.addCleanup(self.audio.stop)

    def test_a_1000_hz_tone_is_logged_with_its_bin_frequency(self):
        self.start_korvane(self.audio.env)
        # Sounds until capture has started and heard it, however long that takes.
        player = self.audio.play(make_tone(self.scratch / "tone.wav", (DEADLINE_SECONDS + 10, 1000)))
        log = self.wait_for_log(lambda text: "\n1000.3170731707318 " in text, "the 1000 Hz tone's blocks")
        stop_process(player)

        self.assertIn("pulse selected as audio input device", log)
        self.assertIn("pulse selected as audio output device", log)
        lines = [line for line in log.splitlines() if line.startswith("1000.3170731707318 ")]
        frequency, level, when = lines[0].split(" ")
        self.assertGreater(int(level), 300)
        self.assertIn(".", when)
        heartbeat = (self.workdir / "logfiles" / "heartbeat.log").read_text()
        self.assertNotIn("\n", heartbeat)
        float(heartbeat)


class LeavesTheUsersHomeAlone(KorvaneCase):
    def test_audio_server_player_and_korvane_write_nothing_into_home(self):
        home = self.scratch / "user-home"
        home.mkdir()
        audio = AudioServer({key: value for key, value in os.environ.items() if key != "XDG_CONFIG_HOME"} |
                            {"HOME": str(home)})
        self.addCleanup(audio.stop)
        self.start_korvane(audio.env)
        player = audio.play(make_tone(self.scratch / "tone.wav", (DEADLINE_SECONDS + 10, 1000)))
        self.wait_for_log(lambda text: hears(text, 1000), "the 1000 Hz tone's blocks")
        stop_process(player)
        self.stop_korvane()

        self.assertEqual([path.relative_to(home).as_posix() for path in home.rglob("*")], [])


class BadConfig(KorvaneCase):
    config_text = None

    def test_a_folder_without_config_is_named_plainly_and_left_as_it_was(self):
        status, output = self.run_korvane(self.env())
        self.assertEqual(status, 2, output)
        self.assertIn(f"no config.cfg in {self.workdir}: Korvane runs in its working directory; "
                      "`scripts/run` shows an example\n", output)
        self.assertNotIn("::", output, "no C++ names for a missing file")
        self.assertEqual(list(self.workdir.iterdir()), [])

    def test_missing_mandatory_key_leaves_the_file_untouched(self):
        text = "[Section1]\ntone_offset = 0\nmp3_bitrate = 32k\noutput_device_index = 1\naudio_threshold = 5\n"
        (self.workdir / "config.cfg").write_text(text)
        status, output = self.run_korvane(self.env())
        self.assertNotEqual(status, 0)
        self.assertIn("input_device_index", output)
        self.assertEqual((self.workdir / "config.cfg").read_text(), text)

    def test_unreadable_config_is_reported_with_the_systems_reason(self):
        cases = [
            ("a repeated key", "[Section1]\ntone_offset = 0\ntone_offset = 1\n", "occurs twice"),
            ("a folder", None, "cannot read config.cfg: Is a directory"),
        ]
        for name, text, reason in cases:
            with self.subTest(name):
                self.new_workdir()
                config = self.workdir / "config.cfg"
                if text is None:
                    config.mkdir()
                else:
                    config.write_text(text)
                status, output = self.run_korvane(self.env())
                self.assertNotEqual(status, 0)
                self.assertIn("Korvane cannot start: config.cfg cannot be read", output)
                self.assertIn(reason, output)
                if text is not None:
                    self.assertEqual(config.read_text(), text)


class Credentials(AudioRun):
    """Runs end on the no-input error, whose exit saves config.cfg."""

    def run_to_exit(self):
        status, output = self.run_with_alsa(ALSA_SERVER_ONLY, False)
        self.assertEqual(audio_error_lines(output), [NO_INPUT], output)
        return status, output

    def stored(self, key):
        lines = (self.workdir / "config.cfg").read_text().splitlines()
        return next(line.split(" = ", 1)[1] for line in lines if line.startswith(key + " = "))

    def test_a_station_without_credentials_never_gets_a_key_file(self):
        self.run_to_exit()
        self.assertFalse((self.workdir / "config.key").exists())
        self.assertEqual(self.stored("email_pwd"), "")

    def test_a_lost_key_keeps_the_protected_values_as_they_are(self):
        (self.workdir / "config.cfg").write_text(CONFIG + "email_pwd = c8OpY3JldA==\n")  # "sécret" in Base64
        self.run_to_exit()
        key = self.workdir / "config.key"
        self.assertEqual(key.stat().st_mode & 0o777, 0o600)
        protected = self.stored("email_pwd")
        self.assertTrue(protected.startswith("enc:v1:"), protected)

        key.unlink()
        status, output = self.run_to_exit()
        self.assertIn("email_pwd cannot be decrypted with config.key - keeping the stored value\n", output)
        self.assertEqual(self.stored("email_pwd"), protected)
        self.assertFalse(key.exists(), "no new key while a value protected by the old one remains")

    def test_an_unusable_key_file_stops_start_up_and_says_what_to_do(self):
        text = CONFIG + "email_pwd = enc:v1:AAAA\n"
        (self.workdir / "config.cfg").write_text(text)
        (self.workdir / "config.key").write_bytes(b"")
        status, output = self.run_korvane(self.env())
        self.assertNotEqual(status, 0, output)
        self.assertIn("Korvane cannot start: ", output)
        self.assertIn("config.key", output)
        self.assertIn("restore the config.key that was kept with config.cfg", output)
        self.assertEqual((self.workdir / "config.cfg").read_text(), text)

    def test_temporaries_of_a_killed_save_are_removed_at_start(self):
        leftovers = [self.workdir / "config.cfg.tmp-Ab12Cd", self.workdir / "tones.cfg.tmp-x9Y8z7"]
        unrelated = [self.workdir / "config.cfg.tmp-notes", self.workdir / "tones.cfg.tmp-notes"]
        for path in leftovers + unrelated:
            path.write_text(CONFIG)
        self.run_to_exit()
        self.assertEqual([path.name for path in leftovers if path.exists()], [])
        self.assertEqual([path.name for path in unrelated if not path.exists()], [])


if __name__ == "__main__":
    unittest.main()
