#!/usr/bin/python3
"""Memory of a station that handles many pages: korvane listens to a private
audio server, a page is played into it, and the next one once the last was
dispatched and its tone set armed again. Every page is recorded, written as
WAV, converted to MP3 and AMR and mailed three times (text, MP3, AMR) to an
aiosmtpd server on loopback, as on a station. Prints korvane's resident
memory every 50 pages, then after the warm-up pages and after all of them,
and the growth per page in between. Goal: no growth that goes on with the pages.
Usage: bench/pages_memory.py [PAGES] (default 500; at least 51; a page
takes about 14 s), after scripts/build."""

import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from page_bench import CONFIG, AudioServer, StandIn, Station, check_binary, hear_marker, mail_settings, make_tone

WARM_UP_PAGES = 50
DEADLINE_SECONDS = 120
# What the log shows when a page is recognised, at the end of its dispatch,
# and when its tone set listens again.
FOUND = "Engine 5 Tone Set Found"
FOUND_SECONDS = 20
DISPATCHED = "RETURNING AND REMOVING STUFF HERE"
ARMED = "Adding Engine 5 back to detection list after"

TONES = """[Tone1]
description = Engine 5
atone = 853.2
atonelength = 1.0
btone = 1472.9
btonelength = 3.0
record_seconds = 4
release_time = 1
ignore_after = 0.5
text_emails = chief@engine5.test
mp3_emails = chief@engine5.test
amr_emails = phones@engine5.test
"""


def make_page(folder):
    """The page's tones, each played longer than its template so that a block
    lost at either end still leaves it whole, a message that outlasts the
    recording's 4 s, as a spoken one does, then enough quiet to end it."""
    return make_tone(folder / "page.wav", (1.5, 853.2), (3.5, 1472.9), (5.0, 700), (1.5, None))


def log_shows(station, predicate, seconds=DEADLINE_SECONDS):
    """Whether predicate(log text) holds within `seconds`."""
    deadline = time.monotonic() + seconds
    while not predicate(station.log_text()):
        if station.process.poll() is not None:
            raise SystemExit(f"korvane ended with status {station.process.returncode}")
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


def shown_times(marker, count):
    return lambda text: text.count(marker) >= count


def wait_for(station, marker, count):
    station.wait_for_log(shown_times(marker, count), f"{marker!r} {count} times")


def play_pages(station, audio, page, pages):
    """Plays `pages` pages one after the other; returns korvane's resident
    kB after the warm-up and after the last page, and how many times a page
    had to be played again."""
    after_warm_up = None
    missed = 0
    for number in range(1, pages + 1):
        # A page the detector missed (a block lost on a busy machine) is played again.
        while True:
            subprocess.run(["paplay", page], env=audio.env, check=True)
            if log_shows(station, shown_times(FOUND, number), FOUND_SECONDS):
                break
            missed += 1
        wait_for(station, DISPATCHED, number)
        wait_for(station, ARMED, number)
        if number % WARM_UP_PAGES == 0:
            print(f"after {number} pages: resident {station.resident_kb() / 1024:.1f} MB", flush=True)
        if number == WARM_UP_PAGES:
            after_warm_up = station.resident_kb()
    return after_warm_up, station.resident_kb(), missed


def main():
    pages = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    if pages <= WARM_UP_PAGES:
        raise SystemExit(f"play more than {WARM_UP_PAGES} pages")
    check_binary()
    with tempfile.TemporaryDirectory(prefix="korvane-bench-") as folder:
        folder = Path(folder)
        page = make_page(folder)
        smtp = StandIn("smtp_server.py", folder=folder)
        # No display: korvane runs as on a station without a desktop.
        audio = AudioServer({key: value for key, value in os.environ.items()
                             if key not in ("DISPLAY", "WAYLAND_DISPLAY")})
        station = Station(folder / "work", {"config.cfg": CONFIG + mail_settings(smtp.port), "tones.cfg": TONES})
        try:
            station.start(audio.env)
            hear_marker(audio, [station], "the lead-in tone's blocks")
            started_kb = station.resident_kb()
            warm_kb, end_kb, missed = play_pages(station, audio, page, pages)
        finally:
            station.stop()
            audio.stop()
            smtp.stop()
    grown = (end_kb - warm_kb) / (pages - WARM_UP_PAGES)
    print(f"resident: {started_kb / 1024:.1f} MB listening, {warm_kb / 1024:.1f} MB after {WARM_UP_PAGES} pages, "
          f"{end_kb / 1024:.1f} MB after {pages}; {grown:.1f} kB per page after the first {WARM_UP_PAGES}"
          f" ({missed} pages played again after the detector missed them)")


if __name__ == "__main__":
    main()
