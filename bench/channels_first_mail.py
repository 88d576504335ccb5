#!/usr/bin/python3
"""Whether a page's channels hold up its first e-mail: `korvane page` sends a
page whose text e-mail goes out before the recording, once with no channel
beside it and once with 20 webhooks (HTTPS to a receiver on loopback, each a
notice of its own started at the same moment as the e-mail). The figure is
the time from starting korvane to the mail server's acceptance of the text
e-mail, median over the runs, the two kinds of run taken in turns. Goal: the
20 channels delay the first e-mail by under 50 ms.
Usage: bench/channels_first_mail.py [RUNS] (default 7 of each), after scripts/build."""

import json
import os
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from page_bench import BINARY, CONFIG, StandIn, check_binary, mail_settings, make_message

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))
from korvane_support.certificates import TestCertificates  # noqa: E402

CHANNELS = 20
TONES = """[Tone1]
description = Engine 5
atone = 853.2
btone = 1472.9
record_seconds = 2
release_time = 0
text_emails = chief@engine5.test
text_email_send = before record
"""


def first_mail_seconds(folder, smtp, config, env):
    """Seconds from starting `korvane page` to the first accepted e-mail."""
    work = folder / "work"
    subprocess.run(["rm", "-rf", str(work)], check=True)
    work.mkdir()
    (work / "config.cfg").write_text(config)
    (work / "tones.cfg").write_text(TONES)
    smtp.forget_events()
    started = time.time()
    subprocess.run([BINARY, "page", "Tone1", "--audio", folder / "message.wav"], cwd=work, env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return min(event["received_at"] for event in smtp.events("message")) - started


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 7
    check_binary()
    certificates = TestCertificates()
    with tempfile.TemporaryDirectory(prefix="korvane-bench-") as folder:
        folder = Path(folder)
        make_message(folder / "message.wav", 3)
        (folder / "script.json").write_text(json.dumps([{"status": 200}]))
        smtp = StandIn("smtp_server.py", folder=folder)
        receiver = StandIn("webhook_server.py", "--secret", "s", "--script", folder / "script.json", "--cert",
                           certificates.certificate, "--key", certificates.key, folder=folder)
        env = dict(os.environ, KORVANE_CA_FILE=str(certificates.ca))
        try:
            plain = CONFIG + mail_settings(smtp.port)
            urls = ", ".join(f"https://localhost:{receiver.port}/hook/{n}" for n in range(CHANNELS))
            with_channels = plain + f"[Channels]\nwebhook_urls = {urls}\nwebhook_secret = s\n"
            alone, beside = [], []
            for _ in range(runs):
                alone.append(first_mail_seconds(folder, smtp, plain, env))
                beside.append(first_mail_seconds(folder, smtp, with_channels, env))
            requests = len(receiver.events("request"))
        finally:
            smtp.stop()
            receiver.stop()
            certificates.remove()
    delay_ms = (statistics.median(beside) - statistics.median(alone)) * 1000
    print(f"start of korvane page to the first accepted e-mail, {runs} runs each: "
          f"no channels median {statistics.median(alone) * 1000:.0f} ms (min {min(alone) * 1000:.0f}), "
          f"{CHANNELS} webhooks median {statistics.median(beside) * 1000:.0f} ms (min {min(beside) * 1000:.0f}); "
          f"delay {delay_ms:+.0f} ms; the receiver got {requests} requests")


if __name__ == "__main__":
    main()
