"""Pages heard through the real audio path: a two-tone page is found once
while it keeps sounding, a changed tones.cfg is picked up while running, and
`korvane scan` finds the same page in a recording."""

import subprocess
import unittest

from harness import BINARY, CONFIG, DEADLINE_SECONDS, MARKER_HZ, AudioServer, KorvaneCase, make_tone

ENGINE_5 = """[Tone1]
description = Engine 5
atone = 853.2
atonelength = 1.0
btone = 1472.9
btonelength = 3.0
"""

RESCUE_2 = """[Tone2]
description = Rescue 2
atone = 600
atonelength = 1.0
btone = 2000
btonelength = 3.0
"""


def page(path, a_hz, b_hz, b_seconds=5.0):
    """A page whose tones outlast their 1-s and 3-s templates by 5 and 11
    blocks, so a late slice of the machine's time cannot cut either below its
    template, then the marker tone that shows the whole page was heard."""
    return make_tone(path, (1.0, None), (2.0, a_hz), (b_seconds, b_hz), (1.0, None), (2.0, MARKER_HZ))


class LivePages(KorvaneCase):
    # A tone refresh every 3 s, so a changed tones.cfg is seen quickly.
    config_text = CONFIG.replace("update_interval = 60", "update_interval = 0.05")

    def setUp(self):
        super().setUp()
        self.audio = AudioServer()
        self.addCleanup(self.audio.stop)
        (self.workdir / "tones.cfg").write_text(ENGINE_5)

    def test_a_page_that_keeps_sounding_is_found_once(self):
        log = self.start_listening(self.audio)
        self.assertIn("Successfully retrieved local tone info at", log)
        self.assertIn("tone config has changed & will now be updated", log)

        self.audio.play(page(self.workdir / "page.wav", 853.2, 1472.9, b_seconds=9))
        self.wait_for_log(lambda text: "Engine 5 Tone Set Found" in text, "Engine 5 found")
        log = self.wait_until_heard("Engine 5 Tone Set Found\n", "Engine 5 found")
        self.assertEqual(log.count("Engine 5 Tone Set Found\n"), 1, log[-3000:])

    def test_a_changed_tone_file_is_armed_while_running(self):
        self.start_listening(self.audio)
        (self.workdir / "tones.new").write_text(ENGINE_5 + "\n" + RESCUE_2)
        (self.workdir / "tones.new").replace(self.workdir / "tones.cfg")
        # The start-up load was the first change; the next one is the new file,
        # armed right after its "updating" line.
        changed = "tone config has changed & will now be updated"
        updating = "no alerts active - updating tone config at"
        self.wait_for_log(lambda text: text.count(changed) >= 2 and updating in text[text.rfind(changed):],
                          "the new tones.cfg loaded")

        self.audio.play(page(self.workdir / "rescue.wav", 600, 2000))
        self.wait_for_log(lambda text: "Rescue 2 Tone Set Found" in text, "Rescue 2 found")
        log = self.wait_until_heard("Rescue 2 Tone Set Found\n", "Rescue 2 found")
        self.assertNotIn("Engine 5 Tone Set Found", log)
        # Later refreshes read the same file and leave the armed tables alone.
        self.wait_for_log(lambda text: "tone config is unchanged" in text[text.rfind(changed):],
                          "a refresh of the unchanged file")


class ScanCommand(KorvaneCase):
    def test_scan_reports_the_page_with_its_time_and_refuses_a_missing_file(self):
        (self.workdir / "tones.cfg").write_text(ENGINE_5 + "\n" + RESCUE_2)
        recording = make_tone(self.workdir / "recording.wav", (2.0, None), (1.2, 600), (3.5, 2000), (2.0, None),
                              rate=44100)
        result = subprocess.run([BINARY, "scan", "--tones", "tones.cfg", str(recording), "missing.wav"],
                                cwd=self.workdir, capture_output=True, text=True, timeout=DEADLINE_SECONDS)
        self.assertEqual(result.returncode, 2, result.stderr)
        lines = result.stdout.splitlines()
        self.assertEqual(len(lines), 1, result.stdout)
        # With several files each line starts with the file it was found in.
        name, seconds, section, description = lines[0].split("\t")
        self.assertEqual((name, section, description), (str(recording), "Tone2", "Rescue 2"))
        # The match completes about 3.7 s into the 1.2 + 3.5 s page that starts at 2 s.
        self.assertTrue(5.5 <= float(seconds) <= 6.8, seconds)
        self.assertRegex(seconds, r"^\d+\.\d{3}$")
        self.assertIn("missing.wav: cannot open as audio: No such file or directory", result.stderr)


if __name__ == "__main__":
    unittest.main()
