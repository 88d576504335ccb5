#!/usr/bin/python3
"""From the end of a recording to the first e-mail the mail server accepts:
`korvane page` records 15 s of audio (a file standing in for the receiver),
encoding the MP3 with libmp3lame as it goes, writes the WAV and the MP3,
makes the AMR with libopencore-amrnb meanwhile, and sends the MP3 to an
aiosmtpd server on loopback. The end of recording is
the WAV file's modification time, the acceptance the server's clock when the
message arrived. Goal: under 2 s.
Usage: bench/recording_to_first_mail.py [RUNS] (default 5), after scripts/build."""

import statistics
import sys
import tempfile
from pathlib import Path

from page_bench import CONFIG, StandIn, check_binary, mail_settings, make_message, run_page

TONES = """[Tone1]
description = Engine 5
atone = 853.2
btone = 1472.9
record_seconds = 15
release_time = 0
mp3_emails = chief@engine5.test
"""


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    check_binary()
    with tempfile.TemporaryDirectory(prefix="korvane-bench-") as folder:
        folder = Path(folder)
        make_message(folder / "message.wav", 16)
        smtp = StandIn("smtp_server.py", folder=folder)
        try:
            config = CONFIG + mail_settings(smtp.port)
            seconds = []
            for _ in range(runs):
                smtp.forget_events()
                recorded = run_page(folder / "work", {"config.cfg": config, "tones.cfg": TONES},
                                    folder / "message.wav")
                first = min(event["received_at"] for event in smtp.events() if event["event"] == "message")
                seconds.append(first - recorded)
        finally:
            smtp.stop()
    print(f"end of a 15-s recording to the first accepted e-mail, {runs} runs: "
          f"median {statistics.median(seconds):.3f} s, max {max(seconds):.3f} s, min {min(seconds):.3f} s")


if __name__ == "__main__":
    main()
