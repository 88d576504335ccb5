"""Pages played into the private audio server while korvane listens, with
every notice going to real servers on loopback: the recording, its files and
all notices of one page, the tone set armed again after `ignore_after`, and a
second page taken over by the alert already recording, and ten stations toned
together each mailed once."""

import subprocess
import unittest

from harness import CONFIG, AudioServer, KorvaneCase, make_tone, tone_set_text
from servers import NoticeChecks, NoticeServers, Recipients, wait_until

ENGINE_5 = Recipients("engine5")
RESCUE_2 = Recipients("rescue2")

# 32 buffers of 1024 frames (2.97 s), then a silence wait that ends after
# release_time x 5 = 2 quiet windows of 2048 frames (0.37 s).
RECORD_SECONDS = 3
RELEASE_TIME = 0.4
BUFFER_SECONDS = 1024 / 11025
SILENCE_WAIT_SECONDS = 2 * 2048 / 11025
RECORDING_SECONDS = 32 * BUFFER_SECONDS + SILENCE_WAIT_SECONDS


def tone_set(section, description, a_hz, b_hz, recipients, **keys):
    return tone_set_text(section, description, a_hz, b_hz, release_time=RELEASE_TIME, **keys) + recipients.tone_keys()


def wav_seconds(path):
    probe = subprocess.run(["soxi", "-D", str(path)], capture_output=True, text=True, check=True)
    return float(probe.stdout)


class LiveAlerts(KorvaneCase, NoticeChecks):
    config_text = None

    def setUp(self):
        super().setUp()
        # The service's polling interval is the refresh below: a different
        # one would be adopted as update_interval.
        self.servers = NoticeServers(self.scratch, polling_seconds=3)
        self.addCleanup(self.servers.stop)
        self.write_config()
        self.audio = AudioServer(env=self.env(**self.servers.env()))
        self.addCleanup(self.audio.stop)

    def write_config(self):
        # A tone refresh every 3 s, so a changed tones.cfg is seen quickly.
        config = CONFIG.replace("update_interval = 60", "update_interval = 0.05")
        (self.workdir / "config.cfg").write_text(config + self.servers.settings())

    def audio_files(self, suffix):
        return sorted((self.workdir / "audio").glob(f"*{suffix}"))

    def wait_for_dispatch(self, count=1):
        marker = "RETURNING AND REMOVING STUFF HERE"
        return self.wait_for_log(lambda text: text.count(marker) >= count, f"dispatch number {count} ending")

    def test_a_page_is_recorded_and_every_notice_goes_out_then_it_is_found_again(self):
        (self.workdir / "tones.cfg").write_text(
            tone_set("Tone1", "Engine 5", 853.2, 1472.9, ENGINE_5, record_seconds=RECORD_SECONDS,
                     ignore_after=2))
        self.start_listening(self.audio)
        # The B tone outlasts its template by 2 s and a short message
        # follows, all within the recording; then silence.
        page = make_tone(self.scratch / "page.wav", (1.0, None), (2.0, 853.2), (5.0, 1472.9), (0.5, 700),
                         (4.0, None))
        self.audio.play(page)
        self.wait_for_log(lambda text: "Engine 5 Tone Set Found" in text, "Engine 5 found")
        log = self.wait_for_dispatch()
        self.assertIn("threshold exceeded", log)

        (wav,) = self.audio_files(".wav")
        stem = wav.stem
        self.assertRegex(stem, r"^Engine_5_\d{4}(_\d\d){5}$")
        self.assertEqual([path.name for path in self.audio_files("")], [f"{stem}{s}" for s in (".amr", ".mp3", ".wav")])
        self.assertAlmostEqual(wav_seconds(wav), RECORDING_SECONDS, delta=0.2)
        mp3 = (self.workdir / "audio" / f"{stem}.mp3").read_bytes()
        self.assert_audio_mails(ENGINE_5, "Engine 5", stem, mp3, seconds=RECORDING_SECONDS, delta=0.25)
        # Encoded while recording, not by ffmpeg afterwards (its files open
        # with an ID3 tag); the MP3 e-mail goes out before the AMR e-mail.
        self.assertEqual(mp3[:2], b"\xff\xe3")
        self.assertNotIn("ffmpeg makes the MP3 file", log)
        (mp3_mail,) = self.servers.messages_to(ENGINE_5.mp3)
        (amr_mail,) = self.servers.messages_to(ENGINE_5.amr)
        self.assertLess(mp3_mail["received_at"], amr_mail["received_at"])
        self.assert_text_mails(ENGINE_5)
        self.assert_uploaded(stem, mp3)
        self.assert_prealert_then_audio_alert(mp3)

        # Armed again 2 s after its dispatch: the same page is found again.
        self.wait_for_log(lambda text: "Adding Engine 5 back to detection list after" in text, "Engine 5 re-armed")
        self.audio.play(page)
        self.wait_for_log(lambda text: text.count("Engine 5 Tone Set Found") == 2, "Engine 5 found again")

    def test_a_page_during_a_recording_is_taken_over_and_dispatched_from_it(self):
        record_seconds = 10
        # Engine 5's MP3 recipient is refused: that e-mail fails after its
        # retries, and every later notice still goes out.
        self.servers.replace_smtp("--refuse", ENGINE_5.mp3)
        self.write_config()
        (self.workdir / "tones.cfg").write_text(
            tone_set("Tone1", "Engine 5", 853.2, 1472.9, ENGINE_5, record_seconds=record_seconds) + "\n" +
            tone_set("Tone2", "Rescue 2", 600, 2000, RESCUE_2, record_seconds=record_seconds))
        self.start_listening(self.audio)
        # Engine 5 is found about 6 s in; Rescue 2 about 6.5 s later, while
        # Engine 5 still records, even when its prealert and e-mail are slow.
        pages = make_tone(self.scratch / "pages.wav", (1.0, None), (2.0, 853.2), (4.0, 1472.9), (0.5, None),
                          (2.0, 600), (4.5, 2000), (1.0, 700), (12.0, None))
        self.audio.play(pages)
        self.wait_for_log(lambda text: "Rescue 2 Tone Set Found" in text, "Rescue 2 found")
        # Rescue 2 leaves tones.cfg while its page is being recorded: the
        # file is reloaded only once no alert is active, so the page still
        # goes out with the tone set its alert took.
        (self.workdir / "tones.new").write_text(
            tone_set("Tone1", "Engine 5", 853.2, 1472.9, ENGINE_5, record_seconds=record_seconds))
        (self.workdir / "tones.new").replace(self.workdir / "tones.cfg")
        self.wait_for_dispatch()
        log = self.wait_for_log(lambda text: "no alerts active - updating tone config" in text,
                                "the changed tones.cfg loaded after the alert")
        self.assertIn("an alert is active - waiting to update tone config", log)
        self.assertEqual(log.count("killing alert thread - duplicated"), 1, log[-3000:])
        self.assertEqual(log.count("RETURNING AND REMOVING STUFF HERE"), 1, log[-3000:])

        # One recording, emptied at the takeover and then holding the
        # buffers that follow it (one fewer than a recording of its own): its MP3 and AMR copied under the second
        # page's stem.
        self.assertIn("found a new tone to add to an existing alert thread", log)
        (wav,) = self.audio_files(".wav")
        self.assertTrue(wav.name.startswith("Engine_5_"), wav.name)
        buffers = int(record_seconds / BUFFER_SECONDS) - 1
        self.assertAlmostEqual(wav_seconds(wav), buffers * BUFFER_SECONDS + SILENCE_WAIT_SECONDS, delta=0.2)
        mp3s = self.audio_files(".mp3")
        self.assertEqual([path.name[:8] for path in mp3s], ["Engine_5", "Rescue_2"])
        self.assertEqual(mp3s[0].read_bytes(), mp3s[1].read_bytes())
        self.assertEqual(len(self.audio_files(".amr")), 2)
        self.assertEqual(mp3s[1].stat().st_mtime, mp3s[0].stat().st_mtime)
        # Engine 5's MP3 e-mail was refused; its other notices and all of
        # Rescue 2's, dispatched after it, went out.
        self.assertIn("max retries exceeded, failed to send email", log)
        self.assertEqual(self.servers.messages_to(ENGINE_5.mp3), [])
        self.assertEqual(len(self.servers.messages_to(ENGINE_5.amr)), 1)
        self.assert_audio_mails(RESCUE_2, "Rescue 2", mp3s[1].stem, mp3s[1].read_bytes(), seconds=wav_seconds(wav),
                                delta=0.25)
        for recipients in (ENGINE_5, RESCUE_2):
            self.assert_text_mails(recipients)
        for mp3 in mp3s:
            self.assert_uploaded(mp3.stem, mp3.read_bytes())


class PagesTogether(KorvaneCase):
    """Ten stations toned in two pages 2.5 s apart, five stations on each
    page's tones (stations toned together share their tones): ten alert
    tasks start within 3 s, those of the second page while the first
    page's record and take pages over. Each station's MP3 goes out once."""

    config_text = None
    STATIONS = 10
    # (A Hz, B Hz, atonelength, btonelength) of each page.
    PAGES = [(853.2, 1472.9, 1.0, 3.0), (600, 2000, 0.4, 0.8)]

    def setUp(self):
        super().setUp()
        self.servers = NoticeServers(self.scratch)
        self.addCleanup(self.servers.stop)
        (self.workdir / "config.cfg").write_text(CONFIG + self.servers.settings(api_key=False))
        self.audio = AudioServer(env=self.env(**self.servers.env()))
        self.addCleanup(self.audio.stop)

    @staticmethod
    def station(number):
        return f"station{number}@pages-together.test"

    def tone_sets(self):
        sets = []
        for number in range(self.STATIONS):
            a_hz, b_hz, a_length, b_length = self.PAGES[number * len(self.PAGES) // self.STATIONS]
            sets.append(tone_set_text(f"Tone{number}", f"Station {number}", a_hz, b_hz, a_length, b_length,
                                      record_seconds=3, release_time=RELEASE_TIME, mp3_emails=self.station(number)))
        return "\n".join(sets)

    def test_each_station_is_mailed_once(self):
        (self.workdir / "tones.cfg").write_text(self.tone_sets())
        self.start_listening(self.audio)
        self.audio.play(make_tone(self.scratch / "pages.wav", (1.0, None), (2.0, 853.2), (4.0, 1472.9),
                                  (0.6, 600), (1.2, 2000), (1.0, 700), (6.0, None)))

        found = [f"Station {number} Tone Set Found" for number in range(self.STATIONS)]
        self.wait_for_log(lambda text: all(line in text for line in found), "all ten stations found")
        # Each task either dispatches its group or ends, taken over.
        log = self.wait_for_log(
            lambda text: text.count("RETURNING AND REMOVING STUFF HERE") + text.count("killing alert thread - duplicated")
            == self.STATIONS, "every alert task ended")
        mailed = {number: len(self.servers.messages_to(self.station(number))) for number in range(self.STATIONS)}
        self.assertEqual(mailed, {number: 1 for number in range(self.STATIONS)}, log[-4000:])
        print(f"\n  {log.count('found a new tone to add')} pages taken over by a recording alert", flush=True)


if __name__ == "__main__":
    unittest.main()
