"""Notices that outlive a mail server outage: a page comes while the SMTP
server is down, every e-mail of the page goes to ./outbox after its three
attempts, and each arrives exactly once once the server is back; the same
when korvane is killed (SIGKILL) while the outbox holds them and started
again. Real korvane on the private audio server, the aiosmtpd stand-in on a
fixed port that goes away and comes back, pyftpdlib and the paging-service
stand-in."""

import re
import time
import unittest

from harness import (CONFIG, DEADLINE_SECONDS, MARKER_HZ, AudioServer, KorvaneCase, hears, make_tone, stop_process,
                     tone_set_text)
from servers import (NoticeServers, Recipients, attachment, body_text, bring_smtp_up, take_smtp_down,
                     wait_until)

ENGINE_5 = Recipients("engine5")
OUTAGE_SECONDS = 60
# Once the server is back, every retry is due within the back-off's 2 min
# step; a minute more for a busy machine.
DELIVERY_SECONDS = 180
QUEUED = re.compile(r"^Outbox: .* queued as \./outbox/", re.MULTILINE)
DELIVERED = re.compile(r"^Outbox: .* delivered at retry \d+$", re.MULTILINE)


def tone_set():
    return tone_set_text("Tone1", "Engine 5", 853.2, 1472.9, release_time=0.4, record_seconds=3) + ENGINE_5.tone_keys()


class Outbox(KorvaneCase):
    config_text = None

    def setUp(self):
        super().setUp()
        self.servers = NoticeServers(self.scratch)
        self.addCleanup(self.servers.stop)
        (self.workdir / "config.cfg").write_text(CONFIG + self.servers.settings())
        (self.workdir / "tones.cfg").write_text(tone_set())
        self.audio = AudioServer(env=self.env(**self.servers.env()))
        self.addCleanup(self.audio.stop)
        self.page = make_tone(self.scratch / "page.wav", (1.0, None), (2.0, 853.2), (5.0, 1472.9), (0.5, 700),
                              (4.0, None))

    def queued(self, text):
        return len(QUEUED.findall(text))

    def page_while_smtp_is_down(self):
        """Plays the page with the mail server down; returns the SMTP port and
        when the page was found, once all four e-mails (text before and
        after recording, MP3, AMR) are in the outbox."""
        port = take_smtp_down(self.servers)
        self.start_listening(self.audio)
        self.audio.play(self.page)
        self.wait_for_log(lambda text: "Engine 5 Tone Set Found" in text, "Engine 5 found")
        found = time.monotonic()
        log = self.wait_for_log(lambda text: self.queued(text) >= 4, "four e-mails queued in the outbox")
        self.assertEqual(log.count("max retries exceeded, failed to send email"), 4, log[-3000:])
        self.assertEqual(len(self.outbox_files()), 4)
        return port, found

    def outbox_files(self):
        return sorted((self.workdir / "outbox").glob("*.json"))

    def assert_every_notice_once(self):
        """Both text e-mails, the MP3 and the AMR, each exactly once, and the
        outbox empty afterwards, with one "delivered" line per message."""
        servers = self.servers
        wait_until(lambda: len(servers.messages_to(ENGINE_5.text)) >= 2 and servers.messages_to(ENGINE_5.mp3)
                   and servers.messages_to(ENGINE_5.amr), "every e-mail of the page", DELIVERY_SECONDS)
        log = self.wait_for_log(lambda text: len(DELIVERED.findall(text)) >= 4 and not self.outbox_files(),
                                "four deliveries and an empty outbox")
        self.assertEqual(len(DELIVERED.findall(log)), 4, log[-3000:])
        (wav,) = (self.workdir / "audio").glob("*.wav")
        stem = wav.stem
        (mp3_mail,) = servers.messages_to(ENGINE_5.mp3)
        self.assertIn(f"{stem}.mp3", str(mp3_mail["parts"]))
        (amr_mail,) = servers.messages_to(ENGINE_5.amr)
        self.assertIn(f"{stem}.amr", str(amr_mail["parts"]))
        bodies = sorted(body_text(message).strip() for message in servers.messages_to(ENGINE_5.text))
        self.assertEqual(bodies, [f"Listen: ./audio/{stem}.mp3", f"Listen: {stem}.mp3"], bodies)
        self.assertEqual(len(servers.smtp.events("message")), 4)

    def test_a_page_during_a_mail_server_outage_is_mailed_once_when_the_server_is_back(self):
        # As the primary of a pair: a notice in the outbox counts as handed
        # over, so the page's tracking line is written during the outage and
        # no backup sends the page a second time.
        shared = self.scratch / "shared"
        shared.mkdir()
        (self.workdir / "redundant.cfg").write_text(
            f"[Redundancy]\nfile_access = local\ntone_tracking_file = {shared / 'tone_tracking.txt'}\n"
            "redundant_delay = 0\n")
        port, found = self.page_while_smtp_is_down()
        self.wait_for_log(lambda text: "RETURNING AND REMOVING STUFF HERE" in text, "the dispatch ending")
        self.assertRegex((shared / "tone_tracking.txt").read_text(), r"(?m)^Engine 5\t")
        time.sleep(max(0.0, found + OUTAGE_SECONDS - time.monotonic()))  # the rest of the outage
        bring_smtp_up(self.servers, port)
        self.assert_every_notice_once()
        log = self.log_text()
        self.assertRegex(log, r"Outbox: retry 1 of MP3 e-mail \"Engine 5 paged at .*\" to chief@engine5\.test")
        # The page went out as usual otherwise: uploaded, and the service's alerts.
        wait_until(lambda: len(list(self.servers.ftp_folder.glob("*.mp3"))) == 1, "the upload")

    def test_messages_in_the_outbox_outlive_a_kill_and_are_mailed_once_after_the_restart(self):
        port, _ = self.page_while_smtp_is_down()
        self.wait_for_log(lambda text: "RETURNING AND REMOVING STUFF HERE" in text, "the dispatch ending")
        stop_process(self.process)  # SIGKILL: nothing is tidied up
        self.process = None
        self.assertEqual(len(self.outbox_files()), 4)
        bring_smtp_up(self.servers, port)

        self.start_listening(self.audio)
        self.wait_for_log(lambda text: "Outbox: 4 messages waiting in ./outbox taken up" in text,
                          "the outbox taken up at start")
        self.assert_every_notice_once()

    def test_a_wav_that_a_waiting_e_mail_attaches_is_not_deleted_before_it_is_sent(self):
        # Without the encoder the WAV goes to the MP3 list, and with keep_wav
        # 0 it would be deleted after the dispatch.
        (self.workdir / "config.cfg").write_text(CONFIG.replace("keep_wav = 1", "keep_wav = 0") +
                                                 self.servers.settings())
        no_programs = self.scratch / "no-programs"
        no_programs.mkdir()
        port = take_smtp_down(self.servers)
        self.start_korvane(dict(self.audio.env, PATH=str(no_programs)))
        player = self.audio.play(make_tone(self.scratch / "lead-in.wav", (DEADLINE_SECONDS + 10, MARKER_HZ)))
        try:
            self.wait_for_log(lambda text: hears(text, MARKER_HZ), "the lead-in tone's blocks")
        finally:
            stop_process(player)
        self.audio.play(self.page)
        log = self.wait_for_log(lambda text: "RETURNING AND REMOVING STUFF HERE" in text and self.queued(text) >= 3,
                                "the dispatch ending with three e-mails queued")
        self.assertIn("ffmpeg not found, sending as WAV file instead of mp3", log)
        self.assertRegex(log, r"Outbox: WAV e-mail .* to chief@engine5\.test queued as")
        (wav,) = (self.workdir / "audio").glob("*.wav")
        recording = wav.read_bytes()

        bring_smtp_up(self.servers, port)
        wait_until(lambda: self.servers.messages_to(ENGINE_5.mp3), "the WAV e-mail", DELIVERY_SECONDS)
        self.wait_for_log(lambda text: not self.outbox_files(), "an empty outbox")
        (mail,) = self.servers.messages_to(ENGINE_5.mp3)
        self.assertEqual(attachment(mail), ("audio/x-wav", wav.name, recording))


if __name__ == "__main__":
    unittest.main()
