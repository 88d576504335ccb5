#!/usr/bin/python3
"""From the end of a page's tones on the air to the first MP3 e-mail the
mail server accepts, live: korvane listens to a private audio server and
PAGES pages are played into it one after the other, each two tones and 6 s
of a 700-Hz message (record_seconds 5, release_time 1). The end of the tones
is when paplay started the page plus where tone B ends in it, so the audio
server's own latency counts against Korvane; the acceptance is the mail
server's clock when the MP3 message arrived. Prints min, median and max,
and the median length of the recordings (their WAV files), which starts
before the end of the tones and ends after the silence wait.

Usage: /usr/bin/python3 bench/tones_to_first_mp3.py [PAGES]   (default 10)"""

import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from page_bench import CONFIG, AudioServer, StandIn, Station, check_binary, hear_marker, mail_settings, make_tone

# The page as played: quiet, tone A, tone B, the message, quiet; in seconds.
LAYOUT = [(1.0, None), (1.2, 853.2), (3.4, 1472.9), (6.0, 700), (4.0, None)]
TONES_END = sum(seconds for seconds, _ in LAYOUT[:3])

TONES = """[Tone1]
description = Engine 5
atone = 853.2
atonelength = 1.0
btone = 1472.9
btonelength = 3.0
record_seconds = 5
release_time = 1
ignore_after = 0
mp3_emails = chief@engine5.test
"""


def wait_until(condition, what, seconds=120):
    """Polls far more often than the tests do: the time it notices is measured."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return
        time.sleep(0.05)
    raise SystemExit(f"no {what} within {seconds} s")


def median_recording_seconds(workdir):
    lengths = [float(subprocess.run(["soxi", "-D", wav], capture_output=True, text=True, check=True).stdout)
               for wav in (workdir / "audio").glob("*.wav")]
    return statistics.median(lengths)


def mp3_arrivals(smtp):
    return [event["received_at"] for event in smtp.events()
            if event["event"] == "message" and any((part.get("filename") or "").endswith(".mp3")
                                                   for part in event["parts"])]


def main():
    pages = int(sys.argv[1]) if len(sys.argv) > 1 else 10
    check_binary()
    with tempfile.TemporaryDirectory(prefix="korvane-bench-") as scratch:
        scratch = Path(scratch)
        audio = AudioServer()
        smtp = StandIn("smtp_server.py", folder=scratch)
        station = Station(scratch / "work", {"config.cfg": CONFIG + mail_settings(smtp.port), "tones.cfg": TONES})
        try:
            page_wav = make_tone(scratch / "page.wav", *LAYOUT)
            station.start(audio.env)
            hear_marker(audio, [station], "the lead-in tone's blocks")
            seconds = []
            for page in range(pages):
                played = time.time()
                player = subprocess.Popen(["paplay", page_wav], env=audio.env)
                wait_until(lambda: len(mp3_arrivals(smtp)) > page, f"MP3 e-mail of page {page + 1}")
                seconds.append(mp3_arrivals(smtp)[page] - (played + TONES_END))
                player.wait()
                # The page's alert has ended and its tone set listens again.
                wait_until(lambda: len(re.findall("^RETURNING AND REMOVING", station.log_text(), re.MULTILINE)) > page,
                           "end of the alert")
            recording = median_recording_seconds(station.workdir)
        finally:
            station.stop()
            smtp.stop()
            audio.stop()
    print(f"end of the tones on the air to the first MP3 e-mail accepted, {pages} pages with record_seconds 5 and "
          f"release_time 1: min {min(seconds):.2f} s, median {statistics.median(seconds):.2f} s, "
          f"max {max(seconds):.2f} s; recordings {recording:.2f} s long (median)")


if __name__ == "__main__":
    main()
