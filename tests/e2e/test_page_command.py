"""`korvane page` runs one alert through the whole pipeline without a radio:
a recording stands in for the input, and the notices go to real servers on
loopback (aiosmtpd, pyftpdlib, the HTTPS paging-service stand-in). The
description is hostile on purpose: quotes and a backquote must reach the
operator's commands as plain text."""

import base64
import json
import os
import re
import subprocess
import time
import unittest
from pathlib import Path

from harness import BINARY, DEADLINE_SECONDS, KorvaneCase, make_tone
from servers import StandIn, TestCertificates

DESCRIPTION = 'Engine 5 "it\'s" `touch PWNED`'
SUBJECT_TIME = r"\d\d:\d\d:\d\d on \d\d/\d\d/\d\d"
RECORD_SECONDS = 2  # 21 buffers of 1024 frames: 1.95 s


def config_text(smtp, ftp, keep_wav):
    return f"""[Section1]
tone_offset = 0
mp3_bitrate = 32k
input_device_index = 0
output_device_index = 0
audio_threshold = 300
keep_wav = {keep_wav}
email_server = localhost
email_port = {smtp.port}
email_security = none
email_authentication = 0
email_user = monitor@korvane.test
email_from = Station 7 <monitor@korvane.test>
upload_ftp_server = 127.0.0.1
upload_ftp_port = {ftp.port}
upload_ftp_username = uploader
upload_ftp_password = {base64.b64encode(b"ftp-secret").decode()}
upload_ftp_remote_path = pages/
ozl_api_key = customer-api-key
"""


TONES = f"""[Tone1]
description = {DESCRIPTION}
atone = 853.2
btone = 1472.9
ozl_tone_id = tone-17
record_seconds = {RECORD_SECONDS}
mp3_emails = chief@fire.test,
amr_emails = 5551230000@vtext.com
text_emails = medic@ems.test
text_email_send = both
email_subject = [d] paged at [t]
email_body = Listen: [mp3]
alert_command = printf '%%s\\n' "[d]" [wav] > alert-command.txt
post_email_command = printf '%%s\\n' '[d]' "[t]" > post-email-command.txt
"""


class PageCommand(KorvaneCase):
    config_text = None

    def setUp(self):
        super().setUp()
        self.certificates = TestCertificates()
        self.addCleanup(self.certificates.remove)
        self.smtp = self.stand_in("smtp_server.py")
        (self.scratch / "ftp-root" / "pages").mkdir(parents=True)
        self.ftp = self.stand_in("ftp_server.py", "--root", self.scratch / "ftp-root", "--user", "uploader",
                                 "--password", "ftp-secret")
        answer = {"data": {"addAlert": {"_id": "pre-1", "pagerGroup": ["tone-17"]}}}
        (self.scratch / "script.json").write_text(json.dumps([{"status": 200, "body": json.dumps(answer)}]))
        self.service = self.stand_in("service_server.py", "--cert", self.certificates.certificate, "--key",
                                     self.certificates.key, "--script", self.scratch / "script.json")
        (self.workdir / "tones.cfg").write_text(TONES)
        self.message = make_tone(self.scratch / "message.wav", (0.5, None), (4.0, 700))

    def stand_in(self, script, *arguments):
        server = StandIn(script, *map(str, arguments))
        self.addCleanup(server.stop)
        return server

    def run_page(self, *arguments):
        env = self.env(KORVANE_CA_FILE=str(self.certificates.ca),
                       KORVANE_SERVICE_URL=f"https://localhost:{self.service.port}/kvn",
                       KORVANE_SERVICE_KEY="Kq3Zt9Wm2Lp8Rx4Vn6Bc1D")
        result = subprocess.run([BINARY, "page", *arguments], cwd=self.workdir, env=env, capture_output=True,
                                text=True, timeout=DEADLINE_SECONDS)
        return result.returncode, result.stdout + result.stderr

    def messages_to(self, address):
        return [m for m in self.smtp.events("message") if address in m["rcpt_tos"]]

    def attachment(self, message):
        parts = [part for part in message["parts"] if part["filename"]]
        self.assertEqual(len(parts), 1, message["headers"])
        return parts[0]

    def duration(self, data, suffix):
        path = self.scratch / f"attachment{suffix}"
        path.write_bytes(data)
        probe = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0",
                                str(path)], capture_output=True, text=True, check=True)
        return float(probe.stdout)

    def wait_for_file(self, path):
        deadline = time.monotonic() + DEADLINE_SECONDS
        while not path.exists() and time.monotonic() < deadline:
            time.sleep(0.1)
        return path.read_text()

    def test_one_page_reaches_every_channel_and_commands_get_the_description_as_plain_text(self):
        (self.workdir / "config.cfg").write_text(config_text(self.smtp, self.ftp, keep_wav=0))
        status, output = self.run_page("Tone1", "--audio", str(self.message))
        self.assertEqual(status, 0, output)
        self.assertIn("test page of Tone1 done", output)

        # The recording, under the description's stem; the WAV deleted (keep_wav 0).
        names = sorted(path.name for path in (self.workdir / "audio").iterdir())
        self.assertEqual([Path(name).suffix for name in names], [".amr", ".mp3"], names)
        stem = Path(names[0]).stem
        self.assertRegex(stem, r'^Engine_5_"it\'s"_`touch_PWNED`_\d{4}(_\d\d){5}$')
        mp3 = (self.workdir / "audio" / f"{stem}.mp3").read_bytes()

        # MP3 and AMR e-mails: subject and body filled, the recording attached.
        (mp3_mail,) = self.messages_to("chief@fire.test")
        headers = dict(mp3_mail["headers"])
        self.assertRegex(headers["Subject"], "^" + re.escape(DESCRIPTION) + " paged at " + SUBJECT_TIME + "$")
        body = bytes.fromhex(mp3_mail["parts"][0]["payload_hex"]).decode()
        self.assertEqual(body.strip(), f"Listen: ./audio/{stem}.mp3")
        attached = self.attachment(mp3_mail)
        self.assertEqual((attached["content_type"], attached["filename"]), ("audio/mpeg", f"{stem}.mp3"))
        self.assertEqual(bytes.fromhex(attached["payload_hex"]), mp3)
        self.assertAlmostEqual(self.duration(mp3, ".mp3"), 1.95, delta=0.15)
        (amr_mail,) = self.messages_to("5551230000@vtext.com")
        amr = self.attachment(amr_mail)
        self.assertEqual(amr["content_type"], "audio/amr")
        amr_bytes = bytes.fromhex(amr["payload_hex"])
        self.assertTrue(amr_bytes.startswith(b"#!AMR\n"))
        self.assertAlmostEqual(self.duration(amr_bytes, ".amr"), 1.95, delta=0.15)
        # "both": the text e-mail before and after recording, without attachment.
        text_mails = self.messages_to("medic@ems.test")
        self.assertEqual(len(text_mails), 2)
        self.assertTrue(all(len(m["parts"]) == 1 for m in text_mails))

        # The group's MP3 on the FTP server, byte for byte.
        self.assertEqual((self.scratch / "ftp-root" / "pages" / f"{stem}.mp3").read_bytes(), mp3)

        # Prealert, then the audio alert carrying the MP3 and the prealert's id.
        queries = [json.loads(request["body"])["query"] for request in self.service.events("request")]
        self.assertEqual(len(queries), 2, queries)
        self.assertNotIn("audio:", queries[0])
        self.assertIn('_id: "pre-1"', queries[1])
        self.assertIn(base64.b64encode(mp3).decode(), queries[1])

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
        self.smtp.stop()
        self.smtp = self.stand_in("smtp_server.py", "--drop-data")
        (self.workdir / "config.cfg").write_text(config_text(self.smtp, self.ftp, keep_wav=1))
        status, output = self.run_page("Tone1", "--audio", str(self.message))
        self.assertEqual(status, 0, output)
        self.assertIn("max retries exceeded, failed to send email", output)
        suffixes = sorted(path.suffix for path in (self.workdir / "audio").iterdir())
        self.assertEqual(suffixes, [".amr", ".mp3", ".wav"])
        self.assertEqual(len(list((self.scratch / "ftp-root" / "pages").iterdir())), 1)

    def test_an_unknown_tone_set_or_audio_file_is_refused(self):
        (self.workdir / "config.cfg").write_text(config_text(self.smtp, self.ftp, keep_wav=0))
        status, output = self.run_page("Tone9", "--audio", str(self.message))
        self.assertEqual(status, 2, output)
        self.assertIn("no tone set Tone9 in tones.cfg - no test page", output)
        (self.scratch / "notes.txt").write_text("not audio")
        status, output = self.run_page("Tone1", "--audio", str(self.scratch / "notes.txt"))
        self.assertEqual(status, 2, output)
        self.assertIn("korvane page: ", output)
        self.assertEqual(self.smtp.events("message"), [])


if __name__ == "__main__":
    unittest.main()
