"""What a page's notices go to in the end-to-end tests: the shared stand-in
servers (aiosmtpd, pyftpdlib and the HTTPS paging-service stand-in, each on
a free loopback port, stopped by its pid) behind a test certificate
authority, and the assertions on what they received."""

import base64
import json
import re
import subprocess
import sys
import wave
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from korvane_support.certificates import TestCertificates  # noqa: E402
from korvane_support.ports import free_port  # noqa: E402
from korvane_support.settings import mail_settings  # noqa: E402
from korvane_support.stand_ins import StandIn  # noqa: E402
from korvane_support.waiting import wait_until  # noqa: E402

__all__ = ["NoticeChecks", "NoticeServers", "PAGER_GROUPS", "Recipients", "SUBJECT_TIME", "StandIn", "attachment",
           "body_text", "bring_smtp_up", "take_smtp_down", "wait_until"]


class NoticeServers:
    """What a page's notices go to: aiosmtpd, pyftpdlib with an upload folder
    `pages/`, and the HTTPS paging-service stand-in answering every prealert
    with the id "pre-1" and the tone query with `pager_groups` (by default
    none, so tones.cfg stays as the test wrote it) and `polling_seconds`
    (by default the default update_interval's). `settings()` are the config.cfg lines
    that point korvane at them, `env()` the variables that point it at the
    stand-in."""

    FTP_PASSWORD = "ftp-secret"

    def __init__(self, scratch, smtp_arguments=(), pager_groups=(), polling_seconds=3600):
        self.scratch = Path(scratch)
        self.stopped = []
        self.certificates = TestCertificates()
        # a port outside the ephemeral range, so that bring_smtp_up finds it free
        self.smtp = self.start("smtp_server.py", "--port", free_port(), *smtp_arguments)
        self.ftp_folder = self.scratch / "ftp-root" / "pages"
        self.ftp_folder.mkdir(parents=True)
        self.ftp = self.start("ftp_server.py", "--root", self.scratch / "ftp-root", "--user", "uploader",
                              "--password", self.FTP_PASSWORD)
        answer = {"data": {"addAlert": {"_id": "pre-1", "pagerGroup": ["tone-17"]}}}
        script = self.scratch / "service-script.json"
        script.write_text(json.dumps([{"status": 200, "body": json.dumps(answer)}]))
        tones = {"data": {"getMutualPagerGroupsList": list(pager_groups),
                          "getKVNSetting": {"keySetting": "pollingSeconds", "keyValue": polling_seconds}}}
        tone_answer = self.scratch / "service-tone-answer.json"
        tone_answer.write_text(json.dumps({"status": 200, "body": json.dumps(tones)}))
        self.service = self.start("service_server.py", "--cert", self.certificates.certificate, "--key",
                                  self.certificates.key, "--script", script, "--tone-answer", tone_answer)

    def start(self, script, *arguments):
        server = StandIn(script, *map(str, arguments))
        self.stopped.append(server)
        return server

    def replace_smtp(self, *arguments):
        self.smtp.stop()
        self.stopped.remove(self.smtp)
        self.smtp = self.start("smtp_server.py", *arguments)

    def replace_service(self, *arguments):
        """The paging-service stand-in started again with `arguments` added.
        Its port changes: call it before `env()` is used."""
        self.service.stop()
        self.stopped.remove(self.service)
        self.service = self.start("service_server.py", "--cert", self.certificates.certificate, "--key",
                                  self.certificates.key, "--script", self.scratch / "service-script.json",
                                  "--tone-answer", self.scratch / "service-tone-answer.json", *arguments)

    def settings(self, api_key=True):
        """Section1 lines for these servers; without api_key, no paging-service account."""
        password = base64.b64encode(self.FTP_PASSWORD.encode()).decode()
        account = "ozl_api_key = customer-api-key\n" if api_key else ""
        return mail_settings(self.smtp.port, sender="Station 7 <monitor@korvane.test>") + f"""upload_ftp_server = 127.0.0.1
upload_ftp_port = {self.ftp.port}
upload_ftp_username = uploader
upload_ftp_password = {password}
upload_ftp_remote_path = pages/
{account}"""

    def env(self):
        return {"KORVANE_CA_FILE": str(self.certificates.ca),
                "KORVANE_SERVICE_URL": f"https://localhost:{self.service.port}/kvn",
                "KORVANE_SERVICE_KEY": "Kq3Zt9Wm2Lp8Rx4Vn6Bc1D"}

    def messages_to(self, address):
        return [m for m in self.smtp.events("message") if address in m["rcpt_tos"]]

    def service_queries(self):
        """The alert queries, without the tone queries of each tone load."""
        return self.queries_holding("addAlert")

    def tone_queries(self):
        return self.queries_holding("getMutualPagerGroupsList")

    def queries_holding(self, marker):
        queries = [json.loads(request["body"])["query"] for request in self.service.events("request")]
        return [query for query in queries if marker in query]

    def stop(self):
        for server in self.stopped:
            server.stop()
        self.certificates.remove()


def pager_group(group_id, name, group_type, **tones):
    """One pager group as the paging service lists it, with `tones` set."""
    group = {"_id": group_id, "subscriberId": "sub-7", "name": name, "type": group_type, "tone_tolerance": 0.02,
             "gaplength": 0, "ignore_after": 60, "record_delay": None, "record_seconds": 2.0, "release_time": 2,
             "playback_during_record": False, "post_email_command": "", "alert_command": "", "atone": None,
             "btone": None, "atonelength": None, "btonelength": None, "longtone": None, "longtonelength": None,
             "createDate": "2026-11-02"}
    group.update(tones)
    return group


# A paging-service account's groups: a two-tone and a long-tone set.
PAGER_GROUPS = [
    pager_group("grp-rescue-2", "Rescue 2 – Süd", "ab tone", atone=600, atonelength=1.0, btone=2000,
                btonelength=3.0),
    pager_group("grp-siren", "Siren", "long tone", longtone=1200, longtonelength=4.5),
]


def attachment(message):
    """The one attached file of a received message: (content type, file name, bytes)."""
    parts = [part for part in message["parts"] if part["filename"]]
    if len(parts) != 1:
        raise AssertionError(f"expected one attachment: {message['headers']}")
    return parts[0]["content_type"], parts[0]["filename"], bytes.fromhex(parts[0]["payload_hex"])


def body_text(message):
    return bytes.fromhex(message["parts"][0]["payload_hex"]).decode()


def audio_seconds(data, folder, suffix):
    """The length of audio bytes decoded by ffmpeg: headers' estimates of a
    compressed file's length can be off by a tenth of a second and more."""
    encoded = Path(folder) / f"probe{suffix}"
    decoded = Path(folder) / "probe-decoded.wav"
    encoded.write_bytes(data)
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-i", str(encoded), str(decoded)], check=True)
    with wave.open(str(decoded)) as audio:
        seconds = audio.getnframes() / audio.getframerate()
    encoded.unlink()
    decoded.unlink()
    return seconds


SUBJECT_TIME = r"\d\d:\d\d:\d\d on \d\d/\d\d/\d\d"


class Recipients:
    """The three lists of one tone set, and its tones.cfg keys sending every
    kind of notice to them."""

    def __init__(self, name):
        self.mp3 = f"chief@{name}.test"
        self.amr = f"5551230000@{name}.sms.test"
        self.text = f"medic@{name}.test"

    def tone_keys(self):
        return f"""mp3_emails = {self.mp3},
amr_emails = {self.amr}
text_emails = {self.text}
text_email_send = both
email_subject = [d] paged at [t]
email_body = Listen: [mp3]
ozl_tone_id = tone-17
"""


class NoticeChecks:
    """Assertions on what the servers received for one page, for a
    unittest.TestCase holding `self.servers` and `self.scratch`."""

    def assert_audio_mails(self, recipients, description, stem, mp3, seconds, delta):
        """The MP3 and AMR e-mails of one page: subject and body filled, the
        page's MP3 attached byte for byte and an AMR of the right length."""
        (mp3_mail,) = self.servers.messages_to(recipients.mp3)
        self.assertRegex(dict(mp3_mail["headers"])["Subject"],
                         "^" + re.escape(description) + " paged at " + SUBJECT_TIME + "$")
        self.assertEqual(body_text(mp3_mail).strip(), f"Listen: ./audio/{stem}.mp3")
        self.assertEqual(attachment(mp3_mail), ("audio/mpeg", f"{stem}.mp3", mp3))
        self.assertAlmostEqual(audio_seconds(mp3, self.scratch, ".mp3"), seconds, delta=delta)
        (amr_mail,) = self.servers.messages_to(recipients.amr)
        content_type, name, amr = attachment(amr_mail)
        self.assertEqual((content_type, name), ("audio/amr", f"{stem}.amr"))
        self.assertTrue(amr.startswith(b"#!AMR\n"))
        self.assertAlmostEqual(audio_seconds(amr, self.scratch, ".amr"), seconds, delta=delta)

    def assert_text_mails(self, recipients):
        """"both": a text e-mail before and one after recording, without attachment."""
        wait_until(lambda: len(self.servers.messages_to(recipients.text)) == 2, "two text e-mails")
        self.assertTrue(all(len(m["parts"]) == 1 for m in self.servers.messages_to(recipients.text)))

    def assert_uploaded(self, stem, mp3):
        uploaded = self.servers.ftp_folder / f"{stem}.mp3"
        wait_until(lambda: uploaded.exists() and uploaded.stat().st_size == len(mp3), f"{uploaded.name} uploaded")
        self.assertEqual(uploaded.read_bytes(), mp3)

    def assert_prealert_then_audio_alert(self, mp3):
        """The service got a prealert, then the audio alert carrying the MP3
        and the prealert's id."""
        wait_until(lambda: len(self.servers.service_queries()) >= 2, "the audio alert")
        queries = self.servers.service_queries()
        self.assertEqual(len(queries), 2, queries)
        self.assertNotIn("audio:", queries[0])
        self.assertIn('_id: "pre-1"', queries[1])
        self.assertIn(base64.b64encode(mp3).decode(), queries[1])


def take_smtp_down(servers):
    """Stops the SMTP stand-in of `servers` (a NoticeServers) as in a mail
    server outage: connections to its port are refused. Returns the port,
    for `bring_smtp_up`."""
    port = servers.smtp.port
    servers.smtp.stop()
    servers.stopped.remove(servers.smtp)
    return port


def bring_smtp_up(servers, port, *arguments):
    """A fresh SMTP stand-in listening on `port` again, the end of the outage
    `take_smtp_down` began; `servers.smtp` is the new one."""
    servers.smtp = servers.start("smtp_server.py", "--port", port, *arguments)
    return servers.smtp
