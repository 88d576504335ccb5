#!/usr/bin/python3
"""How long a backup takes, beyond its redundant_delay, from the end of a
recording to its decision: `korvane page` as a backup (delay 2 s) records
15 s, converts, waits its delay and reads the tone tracking file from a
pyftpdlib server on loopback. The end of recording is the WAV file's
modification time, the decision the moment the server received the
retrieval of the tracking file. Goal: under 1 s beyond the delay.
Usage: bench/backup_decision.py [RUNS] (default 5), after scripts/build."""

import statistics
import sys
import tempfile
from pathlib import Path

from page_bench import CONFIG, StandIn, check_binary, make_message, run_page

DELAY = 2
TONES = """[Tone1]
description = Engine 5
atone = 853.2
btone = 1472.9
record_seconds = 15
release_time = 0
"""


def redundancy(ftp_port):
    return f"""[Redundancy]
file_access = ftp
tone_tracking_file = tone_tracking.txt
redundant_delay = {DELAY}
ftp_server = 127.0.0.1
ftp_port = {ftp_port}
ftp_username = tracker
ftp_password = bench-secret
KVN_tracking_file = instances.txt
redundant_admin_email = admin@station.test
"""


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    check_binary()
    with tempfile.TemporaryDirectory(prefix="korvane-bench-") as folder:
        folder = Path(folder)
        make_message(folder / "message.wav", 16)
        (folder / "ftp-root").mkdir()
        (folder / "ftp-root" / "tone_tracking.txt").write_text("")
        ftp = StandIn("ftp_server.py", "--root", folder / "ftp-root", "--user", "tracker", "--password",
                      "bench-secret", folder=folder)
        try:
            files = {"config.cfg": CONFIG, "tones.cfg": TONES, "redundant.cfg": redundancy(ftp.port)}
            overheads = []
            for _ in range(runs):
                ftp.forget_events()
                recorded = run_page(folder / "work", files, folder / "message.wav")
                retrieved = [event["received_at"] for event in ftp.events()
                             if event["event"] == "command" and event["command"] == "RETR"]
                overheads.append(min(retrieved) - recorded - DELAY)
        finally:
            ftp.stop()
    print(f"end of a 15-s recording to a backup's read of the tracking file, beyond its {DELAY}-s delay, "
          f"{runs} runs: median {statistics.median(overheads):.3f} s, max {max(overheads):.3f} s, "
          f"min {min(overheads):.3f} s")


if __name__ == "__main__":
    main()
