"""korvane listening to the private audio server while pages it has no tone
set for are played: the recorded corpus's page between spoken messages is
logged as an unknown page with its tones, the speech around it is not, and
a page a tone set has is found as ever and not listed as unknown."""

import re

from harness import CONFIG, DEADLINE_SECONDS, MARKER_HZ, TOP, AudioServer, KorvaneCase, make_tone, tone_set_text

UNKNOWN = re.compile(r"unknown page heard: A ([0-9.]+) Hz ([0-9.]+) s, B ([0-9.]+) Hz ([0-9.]+) s at ")


class UnknownPages(KorvaneCase):
    config_text = CONFIG

    def setUp(self):
        super().setUp()
        (self.workdir / "tones.cfg").write_text(tone_set_text("Tone1", "Engine 5", 853.2, 1472.9, record_seconds=1))
        self.audio = AudioServer(env=self.env())
        self.addCleanup(self.audio.stop)

    def test_a_page_no_tone_set_has_is_logged_with_its_tones_and_speech_is_not(self):
        self.start_listening(self.audio)
        # Speech, Rescue 12's page (1153.4 Hz 1 s, 1693.0 Hz 3 s), speech.
        self.audio.play(TOP / "tests" / "recordings" / "voice_with_page.flac").wait(timeout=DEADLINE_SECONDS)
        log = self.wait_for_log(UNKNOWN.search, "the unknown page")
        a_hz, a_seconds, b_hz, b_seconds = map(float, UNKNOWN.search(log).groups())
        step = 11025 / 2048
        self.assertAlmostEqual(a_hz, 1153.4, delta=step)
        self.assertAlmostEqual(b_hz, 1693.0, delta=step)
        self.assertAlmostEqual(a_seconds, 1.0, delta=0.4)
        self.assertAlmostEqual(b_seconds, 3.0, delta=0.4)

        self.audio.play(make_tone(self.scratch / "engine5.wav", (0.5, None), (1.0, 853.2), (3.0, 1472.9), (3.0, None),
                                  (2.0, MARKER_HZ)))
        self.wait_until_heard("Engine 5 Tone Set Found", "the known page and the pause after it")
        self.assertEqual(len(UNKNOWN.findall(self.log_text())), 1, "the speech and the known page are no unknown page")
