"""A page too weak for the standard detector, played into the private audio
server: Engine 5's tones 20 dB below white noise (RMS over the whole band).
The loudest frequency of a block is then mostly a noise bin, so the standard
detector hears the audio and finds nothing; with `detector = sensitive`,
which listens at Engine 5's own frequencies, korvane finds the page and
mails it."""

from harness import CONFIG, MARKER_HZ, AudioServer, KorvaneCase, hears, make_tone, tone_set_text
from korvane_support.audio import sox
from servers import NoticeServers, Recipients, wait_until

ENGINE_5 = Recipients("engine5")
TONE_GAIN = 0.02  # the tones' peak, of full scale: RMS 0.0141
SNR_DB = -20
# sox's white noise is uniform, whose RMS is its peak over the square root of 3.
NOISE_PEAK = TONE_GAIN / 2 ** 0.5 * 10 ** (-SNR_DB / 20) * 3 ** 0.5
# At a random block phase the sensitive detector finds a page at -20 dB about
# nine times in ten (bench/results/accuracy.md), so it gets three plays.
PLAYS = 3


class WeakPage(KorvaneCase):
    config_text = None

    def setUp(self):
        super().setUp()
        self.servers = NoticeServers(self.scratch)
        self.addCleanup(self.servers.stop)
        (self.workdir / "tones.cfg").write_text(
            tone_set_text("Tone1", "Engine 5", 853.2, 1472.9, record_seconds=1, ignore_after=1)
            + ENGINE_5.tone_keys())
        self.audio = AudioServer(env=self.env(**self.servers.env()))
        self.addCleanup(self.audio.stop)
        self.page = self.weak_page()

    def weak_page(self):
        """The page in noise, then the marker tone that shows it was all heard."""
        tones = make_tone(self.scratch / "tones.wav", (0.5, None), (1.0, 853.2), (3.0, 1472.9), (2.0, None),
                          gain=TONE_GAIN)
        noise = self.scratch / "noise.wav"
        sox("-R", "-n", "-r", 11025, "-c", 1, "-b", 16, noise, "synth", 6.5, "whitenoise", "vol", NOISE_PEAK)
        noisy = self.scratch / "noisy.wav"
        sox("-m", "-v", 1, tones, "-v", 1, noise, noisy)
        marker = make_tone(self.scratch / "marker.wav", (2.0, MARKER_HZ))
        page = self.scratch / "weak-page.wav"
        sox(noisy, marker, page)
        return page

    def write_config(self, detector_lines=""):
        (self.workdir / "config.cfg").write_text(CONFIG + self.servers.settings(api_key=False) + detector_lines)

    def play_and_hear_all(self):
        """Plays the page; returns the log text once the marker after it was heard."""
        mark = len(self.log_text())
        self.audio.play(self.page)
        return self.wait_for_log(lambda text: hears(text[mark:], MARKER_HZ), "the marker tone after the weak page")

    def test_the_standard_detector_hears_the_weak_page_and_finds_nothing(self):
        self.write_config()
        self.start_listening(self.audio)
        log = self.play_and_hear_all()
        self.assertNotIn("Tone Set Found", log)
        self.assertNotIn("Detector: sensitive", log)

    def test_the_sensitive_detector_finds_the_weak_page_and_mails_it(self):
        self.write_config("[Korvane]\ndetector = sensitive\n")
        log = self.start_listening(self.audio)
        self.assertIn("Detector: sensitive", log)
        for _ in range(PLAYS):
            if "Engine 5 Tone Set Found" in self.play_and_hear_all():
                break
        self.assertIn("Engine 5 Tone Set Found", self.log_text())
        self.wait_for_log(lambda text: "RETURNING AND REMOVING STUFF HERE" in text, "the page's dispatch ending")
        # text_email_send = both: one text e-mail before recording and one after, each once
        wait_until(lambda: len(self.servers.messages_to(ENGINE_5.text)) >= 2, "the text e-mails of the weak page")
        mails = self.servers.messages_to(ENGINE_5.text)
        self.assertEqual(len(mails), 2)
        self.assertTrue(all("Engine 5" in mail["subject"] for mail in mails))
        self.assertEqual(self.log_text().count("Engine 5 Tone Set Found"), 1)
