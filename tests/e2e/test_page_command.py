"""`korvane page` runs one alert through the whole pipeline without a radio:
a recording stands in for the input, and the notices go to real servers on
loopback (aiosmtpd, pyftpdlib, the HTTPS paging-service stand-in). The
description is hostile on purpose: quotes and a backquote must reach the
operator's commands as plain text."""

import subprocess
import unittest
from pathlib import Path

from harness import BINARY, DEADLINE_SECONDS, KorvaneCase, make_tone
from servers import SUBJECT_TIME, NoticeChecks, NoticeServers, Recipients, attachment, wait_until

DESCRIPTION = 'Engine 5 "it\'s" `touch PWNED`'
CREW = Recipients("engine5")
RECORD_SECONDS = 2  # 21 buffers of 1024 frames: 1.95 s


def config_text(servers, keep_wav):
    return f"""[Section1]
tone_offset = 0
mp3_bitrate = 32k
input_device_index = 0
output_device_index = 0
audio_threshold = 300
keep_wav = {keep_wav}
""" + servers.settings()


TONES = f"""[Tone1]
description = {DESCRIPTION}
atone = 853.2
btone = 1472.9
record_seconds = {RECORD_SECONDS}
{CREW.tone_keys()}alert_command = printf '%%s\\n' "[d]" [wav] > alert-command.txt
post_email_command = printf '%%s\\n' '[d]' "[t]" > post-email-command.txt
"""


class PageCommand(KorvaneCase, NoticeChecks):
    config_text = None

    def setUp(self):
        super().setUp()
        self.servers = NoticeServers(self.scratch)
        self.addCleanup(self.servers.stop)
        (self.workdir / "tones.cfg").write_text(TONES)
        self.message = make_tone(self.scratch / "message.wav", (0.5, None), (4.0, 700))

    def run_page(self, *arguments, **variables):
        env = self.env(**self.servers.env(), **variables)
        result = subprocess.run([BINARY, "page", *arguments], cwd=self.workdir, env=env,
                                capture_output=True, text=True, timeout=DEADLINE_SECONDS)
        return result.returncode, result.stdout + result.stderr

    def wait_for_file(self, path):
        wait_until(path.exists, path.name)
        return path.read_text()

    def test_one_page_reaches_every_channel_and_commands_get_the_description_as_plain_text(self):
        (self.workdir / "config.cfg").write_text(config_text(self.servers, keep_wav=0))
        status, output = self.run_page("Tone1", "--audio", str(self.message))
        self.assertEqual(status, 0, output)
        self.assertIn("test page of Tone1 done", output)

        # The recording, under the description's stem; the WAV deleted (keep_wav 0).
        names = sorted(path.name for path in (self.workdir / "audio").iterdir())
        self.assertEqual([Path(name).suffix for name in names], [".amr", ".mp3"], names)
        stem = Path(names[0]).stem
        self.assertRegex(stem, r'^Engine_5_"it\'s"_`touch_PWNED`_\d{4}(_\d\d){5}$')
        mp3 = (self.workdir / "audio" / f"{stem}.mp3").read_bytes()

        self.assert_audio_mails(CREW, DESCRIPTION, stem, mp3, seconds=1.95, delta=0.15)
        self.assert_text_mails(CREW)
        self.assert_uploaded(stem, mp3)
        self.assert_prealert_then_audio_alert(mp3)

        # The operator's commands got the description as one plain argument.
        alert_lines = self.wait_for_file(self.workdir / "alert-command.txt").splitlines()
        self.assertEqual(alert_lines, [DESCRIPTION, f"./audio/{stem}.wav"])
        post_lines = self.wait_for_file(self.workdir / "post-email-command.txt").splitlines()
        self.assertEqual(post_lines[0], DESCRIPTION)
        self.assertRegex(post_lines[1], "^" + SUBJECT_TIME + "$")
        self.assertFalse((self.workdir / "PWNED").exists())

    def test_keep_wav_and_a_mail_server_that_refuses_everything(self):
        # A server that drops every message: the e-mails fail after their
        # retries, and everything else still happens.
        self.servers.replace_smtp("--drop-data")
        (self.workdir / "config.cfg").write_text(config_text(self.servers, keep_wav=1))
        status, output = self.run_page("Tone1", "--audio", str(self.message))
        self.assertEqual(status, 0, output)
        self.assertIn("max retries exceeded, failed to send email", output)
        suffixes = sorted(path.suffix for path in (self.workdir / "audio").iterdir())
        self.assertEqual(suffixes, [".amr", ".mp3", ".wav"])
        self.assertEqual(len(list(self.servers.ftp_folder.iterdir())), 1)

    def test_without_ffmpeg_the_wav_goes_to_the_mp3_list_and_no_amr_is_sent(self):
        (self.workdir / "config.cfg").write_text(config_text(self.servers, keep_wav=1))
        status, output = self.run_page("Tone1", "--audio", str(self.message), PATH=str(self.scratch / "no-programs"))
        self.assertEqual(status, 0, output)
        for line in ("FFMPEG NOT FOUND", "ffmpeg not found, sending as WAV file instead of mp3",
                     "ffmpeg not found, AMR email not sent!"):
            self.assertIn(line, output)
        (wav,) = (self.workdir / "audio").iterdir()
        (mp3_mail,) = self.servers.messages_to(CREW.mp3)
        self.assertEqual(attachment(mp3_mail)[1:], (wav.name, wav.read_bytes()))
        self.assertEqual(self.servers.messages_to(CREW.amr), [])
        self.assert_text_mails(CREW)

    def test_an_audio_folder_that_cannot_be_written(self):
        # Even root cannot create files in /proc.
        (self.workdir / "audio").symlink_to("/proc/self")
        (self.workdir / "config.cfg").write_text(config_text(self.servers, keep_wav=1))
        status, output = self.run_page("Tone1", "--audio", str(self.message))
        self.assertEqual(status, 0, output)
        self.assertIn("test page of Tone1 done", output)
        self.assertRegex(output, r"cannot write WAV \./audio/Engine_5_.*\.wav: No such file or directory")
        self.assertRegex(output, r"cannot read attachment \./audio/Engine_5_.*\.mp3")
        # An e-mail that would lack its recording is not sent; the text ones are.
        self.assertEqual(self.servers.messages_to(CREW.mp3), [])
        self.assert_text_mails(CREW)

    def test_an_unknown_tone_set_or_audio_file_is_refused(self):
        (self.workdir / "config.cfg").write_text(config_text(self.servers, keep_wav=0))
        status, output = self.run_page("Tone9", "--audio", str(self.message))
        self.assertEqual(status, 2, output)
        self.assertIn("no tone set Tone9 in tones.cfg - no test page", output)
        (self.scratch / "notes.txt").write_text("not audio")
        status, output = self.run_page("Tone1", "--audio", str(self.scratch / "notes.txt"))
        self.assertEqual(status, 2, output)
        self.assertIn("korvane page: ", output)
        self.assertEqual(self.servers.smtp.events("message"), [])

    def test_run_outside_a_working_directory_it_says_so_and_leaves_the_folder_as_it_was(self):
        elsewhere = self.scratch / "elsewhere"
        elsewhere.mkdir()
        result = subprocess.run([BINARY, "page", "Tone1", "--audio", str(self.message)], cwd=elsewhere,
                                env=self.env(**self.servers.env()), capture_output=True, text=True,
                                timeout=DEADLINE_SECONDS)
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertIn(f"no config.cfg in {elsewhere}: Korvane runs in its working directory", result.stdout)
        self.assertEqual(list(elsewhere.iterdir()), [])
        self.assertEqual(self.servers.smtp.events("message"), [])


if __name__ == "__main__":
    unittest.main()
