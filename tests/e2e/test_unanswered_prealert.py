"""A paging service that holds a page's prealert open without answering
delays nothing else of the page: the before-record text e-mail goes out at
once, the recording begins right after the page, and the page is dispatched.
Only the service audio alert waits for the prealert: it carries the id that
arrives after the dispatch, and without an answer it goes without one once
the prealert has timed out."""

import re
import unittest

from harness import CONFIG, AudioServer, KorvaneCase, make_tone, tone_set_text
from servers import NoticeChecks, NoticeServers, Recipients, wait_until

ENGINE_5 = Recipients("engine5")

TONE_SET = (tone_set_text("Tone1", "Engine 5", 853.2, 1472.9, record_seconds=3, release_time=0.4) +
            ENGINE_5.tone_keys())

# How soon after its page the before-record text e-mail reaches the mail
# server. It takes a fraction of a second; a prealert waited for in line
# held it back by the service's 30-s time-out and more.
TEXT_MAIL_SECONDS = 2.0

# The page's own entry when its alert registers, before any prealert id.
REGISTERED = re.compile(r"^starting new alert\n\[\['Tone1', 'Engine 5', ([0-9.]+), 0\]\]$", re.MULTILINE)
DISPATCHED = re.compile(r"^entry\n\['Tone1', 'Engine 5', [0-9.]+, 0\]$", re.MULTILINE)

# What the prealert request logs when the service never answers it.
PREALERT_TIMED_OUT = "(curl code 28)"
DISPATCH_END = "RETURNING AND REMOVING STUFF HERE"


class UnansweredPrealert(KorvaneCase, NoticeChecks):
    config_text = None

    def setUp(self):
        super().setUp()
        self.servers = NoticeServers(self.scratch)
        self.addCleanup(self.servers.stop)
        (self.workdir / "config.cfg").write_text(CONFIG + self.servers.settings())
        (self.workdir / "tones.cfg").write_text(TONE_SET)

    def page_with_service(self, *service_arguments):
        """Plays a page with the service stand-in started with these
        arguments; returns the alert's time, as its entry shows it."""
        self.servers.replace_service(*service_arguments)
        self.audio = AudioServer(env=self.env(**self.servers.env()))
        self.addCleanup(self.audio.stop)
        self.start_listening(self.audio)
        # The B tone outlasts its template by 2 s and a short message follows.
        page = make_tone(self.scratch / "page.wav", (1.0, None), (2.0, 853.2), (5.0, 1472.9), (0.5, 700),
                         (4.0, None))
        self.audio.play(page)
        log = self.wait_for_log(lambda text: REGISTERED.search(text), "Engine 5's alert registered")
        return float(REGISTERED.search(log).group(1))

    def assert_before(self, text, first, then):
        """`first` is in the log text, and before `then` if that is there at all."""
        at, later = text.find(first), text.find(then)
        self.assertGreaterEqual(at, 0, f"{first!r} is not logged: {text[-3000:]}")
        self.assertTrue(later < 0 or at < later, f"{first!r} is logged after {then!r}: {text[-3000:]}")

    def test_the_text_email_and_the_recording_do_not_wait_and_the_audio_alert_goes_without_an_id(self):
        alert_time = self.page_with_service("--hang-prealert")

        wait_until(lambda: self.servers.messages_to(ENGINE_5.text), "the before-record text e-mail")
        first_text_mail = min(mail["received_at"] for mail in self.servers.messages_to(ENGINE_5.text))
        self.assertLess(first_text_mail - alert_time, TEXT_MAIL_SECONDS)

        log = self.wait_for_log(lambda text: "recording audio Engine 5" in text, "Engine 5 recording")
        for started in ("delay done Engine 5", "recording audio Engine 5"):
            self.assert_before(log, started, PREALERT_TIMED_OUT)
        wait_until(lambda: self.servers.service_queries(), "the prealert")

        # The dispatch does not wait either; the audio alert waits for the
        # prealert to time out, then goes without an id.
        log = self.wait_for_log(lambda text: "no prealert_id to use, sending audio without it" in text,
                                "the audio alert without an id")
        self.assert_before(log, DISPATCH_END, PREALERT_TIMED_OUT)
        self.assert_before(log, PREALERT_TIMED_OUT, "no prealert_id to use")
        wait_until(lambda: len(self.servers.service_queries()) >= 2, "the audio alert")
        prealert, audio_alert = self.servers.service_queries()
        self.assertNotIn("audio:", prealert)
        self.assertIn("audio:", audio_alert)
        self.assertNotIn("_id:", audio_alert)

    def test_an_id_that_arrives_after_the_dispatch_goes_with_the_audio_alert(self):
        release = self.scratch / "release-prealert"
        self.page_with_service("--hang-prealert", "--release-prealert", release)

        # The dispatch has started the audio alert while the id is unknown.
        log = self.wait_for_log(lambda text: DISPATCHED.search(text), "Engine 5 dispatched without an id")
        self.assertFalse(PREALERT_TIMED_OUT in log, "the prealert timed out before the dispatch: " + log[-3000:])
        release.touch()

        log = self.wait_for_log(lambda text: DISPATCH_END in text, "the dispatch ending")
        (mp3,) = (self.workdir / "audio").glob("*.mp3")
        self.assert_prealert_then_audio_alert(mp3.read_bytes())
        log = self.log_text()
        self.assert_before(log, "succesfully sent OzL prealert", "using prealert_id to send audio")
        self.assertLess(DISPATCHED.search(log).start(), log.index("succesfully sent OzL prealert"))


if __name__ == "__main__":
    unittest.main()
