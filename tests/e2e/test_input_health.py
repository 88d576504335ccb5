"""Input health through the private audio server, with the alarm times set
to seconds: a silent input raises the silent alarm, audio ends it, audio
without a pause raises the stuck alarm, a pause ends it; each start and end
is one log line and one status line on an open page, and each start one
e-mail to health_emails through the real SMTP stand-in."""

import re
import unittest

from harness import CONFIG, AudioServer, KorvaneCase, Page, Scrape, make_tone, stop_process
from servers import NoticeServers, body_text, wait_until

TECH = "tech@county.test"
ALARM_SECONDS = 3  # silent_minutes and stuck_minutes of 0.05


class InputHealth(KorvaneCase):
    config_text = None

    def setUp(self):
        super().setUp()
        self.servers = NoticeServers(self.scratch)
        self.addCleanup(self.servers.stop)
        (self.workdir / "config.cfg").write_text(
            CONFIG + self.servers.settings(api_key=False) + "instance_id = Wache 7\n"
            f"[Korvane]\nsilent_minutes = {ALARM_SECONDS / 60}\nstuck_minutes = {ALARM_SECONDS / 60}\n"
            f"health_emails = {TECH}\n")
        self.audio = AudioServer(env=self.env(**self.servers.env()))
        self.addCleanup(self.audio.stop)

    def count(self, text):
        return self.log_text().count(text)

    def test_silent_and_stuck_inputs_raise_and_end_their_alarms(self):
        self.start_korvane(self.audio.env, arguments=["--serve-gui"])
        log = self.wait_for_log(lambda text: "GUI pages at" in text, "the GUI server")
        port = int(re.search(r"GUI pages at http://127\.0\.0\.1:(\d+)/", log).group(1))
        page = Page(port)
        self.addCleanup(page.close)

        # Nothing plays: the input is silent.
        self.wait_for_log(lambda text: "input silent: no audio above the squelch threshold for 0.05 min" in text,
                          "the silent alarm")
        wait_until(lambda: len(self.servers.messages_to(TECH)) == 1, "the silent alarm's e-mail")

        # A long steady carrier: silence ends, then the squelch is stuck open.
        carrier = self.audio.play(make_tone(self.scratch / "carrier.wav", (60, 1000)))
        self.wait_for_log(lambda text: "input silent ended at " in text, "the end of the silent alarm")
        self.wait_for_log(lambda text: "input stuck: audio above the squelch threshold without a pause" in text,
                          "the stuck alarm")
        stop_process(carrier)
        self.wait_for_log(lambda text: "input stuck ended at " in text, "the end of the stuck alarm")

        wait_until(lambda: len(self.servers.messages_to(TECH)) >= 2, "the stuck alarm's e-mail")
        # The silence after the carrier may start the silent alarm again, with its own e-mail.
        mails = self.servers.messages_to(TECH)
        subjects = [dict(message["headers"])["Subject"] for message in mails]
        self.assertEqual(subjects[:2], ["Korvane Wache 7 input alarm: silent", "Korvane Wache 7 input alarm: stuck"])
        self.assertIn("input stuck: audio above the squelch threshold", body_text(mails[1]))
        self.assertLessEqual(len(mails), self.count("input silent: ") + self.count("input stuck: "),
                             "more e-mails than alarm starts")
        # One line per start and end.
        self.assertEqual(self.count("input stuck: "), 1)
        self.assertEqual(self.count("input stuck ended"), 1)
        self.assertEqual(self.count("input silent ended"), 1)

        # The page saw each change as a status line (collected while it calls).
        wait_until(lambda: page.call("pass_freq") and any("input stuck ended" in line for line in page.status_lines),
                   "the status lines on the page")
        for text in ["input silent: ", "input silent ended", "input stuck: ", "input stuck ended"]:
            self.assertTrue(any(line.startswith(text) for line in page.status_lines), text)

        # The fleet's monitoring sees the same starts and the e-mails.
        scrape = Scrape(port)
        self.assertEqual(scrape.value("korvane_input_alarms_total", alarm="stuck"), 1)
        self.assertEqual(scrape.value("korvane_input_alarm_active", alarm="stuck"), 0)
        self.assertGreaterEqual(scrape.value("korvane_input_alarms_total", alarm="silent"), 1)
        self.assertGreaterEqual(scrape.value("korvane_emails_sent_total", kind="health"), 2)


    def test_an_input_driven_into_clipping_raises_the_clipping_alarm(self):
        self.start_korvane(self.audio.env)
        # Four times full scale: most of each cycle sits on the rails.
        loud = make_tone(self.scratch / "loud.wav", (150, 700), gain=4.0)
        player = self.audio.play(loud)
        self.addCleanup(stop_process, player)
        self.wait_for_log(lambda text: re.search(r"input clipping: \d+\.\d% of the samples of the last minute at "
                                                 r"full scale - turn the receiver's audio down", text),
                          "the clipping alarm")
        wait_until(lambda: any(dict(m["headers"])["Subject"] == "Korvane Wache 7 input alarm: clipping"
                               for m in self.servers.messages_to(TECH)), "the clipping alarm's e-mail")


if __name__ == "__main__":
    unittest.main()
