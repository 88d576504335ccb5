#!/usr/bin/python3
"""From the end of a recording to the first e-mail the mail server accepts:
`korvane page` records 15 s of audio (a file standing in for the receiver),
writes the WAV, converts it to MP3 and AMR with ffmpeg and libopencore-amrnb,
and sends the MP3 to an aiosmtpd server on loopback. The end of recording is
the WAV file's modification time, the acceptance the server's clock when the
message arrived. Goal: under 2 s.
Usage: bench/recording_to_first_mail.py [RUNS] (default 5), after scripts/build."""

import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
BINARY = TOP / "build" / "korvane"
SERVERS = TOP / "tests" / "integration" / "servers"

TONES = """[Tone1]
description = Engine 5
atone = 853.2
btone = 1472.9
record_seconds = 15
release_time = 0
mp3_emails = chief@engine5.test
"""


def start_mail_server(folder):
    ready, events = folder / "ready.json", folder / "events.jsonl"
    server = subprocess.Popen(["/usr/bin/python3", SERVERS / "smtp_server.py", "--ready", ready, "--events", events],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not ready.exists():
        if server.poll() is not None or time.monotonic() > deadline:
            server.kill()
            raise SystemExit("the mail server did not start")
        time.sleep(0.05)
    return server, json.loads(ready.read_text())["port"], events


def one_run(folder, port, events):
    work = folder / "work"
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    (work / "config.cfg").write_text(f"""[Section1]
tone_offset = 0
input_device_index = 0
output_device_index = 0
audio_threshold = 300
mp3_bitrate = 32k
keep_wav = 1
email_server = localhost
email_port = {port}
email_security = none
email_authentication = 0
email_user = monitor@korvane.test
email_from = monitor@korvane.test
""")
    (work / "tones.cfg").write_text(TONES)
    events.unlink(missing_ok=True)
    subprocess.run([BINARY, "page", "Tone1", "--audio", folder / "message.wav"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    (wav,) = (work / "audio").glob("*.wav")
    messages = [json.loads(line) for line in events.read_text().splitlines()]
    first = min(event["received_at"] for event in messages if event["event"] == "message")
    return first - wav.stat().st_mtime


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    if not BINARY.exists():
        raise SystemExit(f"no korvane binary at {BINARY} (run scripts/build first)")
    folder = Path(tempfile.mkdtemp(prefix="korvane-bench-"))
    server = None
    try:
        subprocess.run(["sox", "-n", "-r", "11025", "-c", "1", "-b", "16", folder / "message.wav",
                        "synth", "16", "sine", "700", "vol", "0.5"], check=True)
        server, port, events = start_mail_server(folder)
        seconds = [one_run(folder, port, events) for _ in range(runs)]
        print(f"end of a 15-s recording to the first accepted e-mail, {runs} runs: "
              f"median {statistics.median(seconds):.3f} s, max {max(seconds):.3f} s, min {min(seconds):.3f} s")
    finally:
        if server:
            server.terminate()
            server.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
