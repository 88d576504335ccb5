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
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from page_bench import BINARY, CONFIG, TOP, StandIn, check_binary

WARM_UP_PAGES = 50
DEADLINE_SECONDS = 120
# What the log shows when a page is recognised, at the end of its dispatch,
# and when its tone set listens again.
FOUND = "Engine 5 Tone Set Found"
FOUND_SECONDS = 20
DISPATCHED = "RETURNING AND REMOVING STUFF HERE"
ARMED = "Adding Engine 5 back to detection list after"
# Korvane logs "{hz} {level} {time}" for every block above the squelch level.
LEAD_IN_HZ = 400
BLOCK_LINE = re.compile(r"^(\d+)\.\d+ \d+ \d+\.\d+$", re.MULTILINE)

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


def sox(*arguments):
    subprocess.run(["sox", *map(str, arguments)], check=True)


def make_lead_in(folder):
    """A steady tone no tone set uses, played until korvane's capture shows it."""
    sox("-n", "-r", "11025", "-c", "1", "-b", "16", folder / "lead-in.wav", "synth", DEADLINE_SECONDS, "sine",
        LEAD_IN_HZ, "vol", "0.5")
    return folder / "lead-in.wav"


def make_page(folder):
    """The page's tones, each played longer than its template so that a block
    lost at either end still leaves it whole, a message that outlasts the
    recording's 4 s, as a spoken one does, then enough quiet to end it."""
    format_ = ["-r", "11025", "-c", "1", "-b", "16"]
    parts = [("synth", "1.5", "sine", "853.2"), ("synth", "3.5", "sine", "1472.9"),
             ("synth", "5.0", "sine", "700"), ("trim", "0", "1.5")]
    pieces = []
    for index, part in enumerate(parts):
        piece = folder / f"part{index}.wav"
        sox("-n", *format_, piece, *part, "vol", "0.5")
        pieces.append(piece)
    sox(*pieces, folder / "page.wav")
    return folder / "page.wav"


class AudioServer:
    """scripts/audio-server in `folder`, with the environment its clients need."""

    def __init__(self, folder):
        runtime = folder / "runtime"
        home = folder / "home"
        (home / ".config").mkdir(parents=True)
        self.pid = subprocess.check_output([TOP / "scripts" / "audio-server", "start", runtime], text=True).strip()
        self.env = dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                        PULSE_SERVER=f"unix:{runtime}/pulse/native", PULSE_COOKIE=str(runtime / "cookie"))
        self.env.pop("DISPLAY", None)
        self.env.pop("WAYLAND_DISPLAY", None)

    def stop(self):
        subprocess.run([TOP / "scripts" / "audio-server", "stop", self.pid], check=False)


def log_text(work):
    return "".join(path.read_text(errors="replace") for path in sorted((work / "logfiles").glob("log_*.txt")))


def log_shows(work, process, predicate, seconds=DEADLINE_SECONDS):
    """Whether predicate(log text) holds within `seconds`."""
    deadline = time.monotonic() + seconds
    while not predicate(log_text(work)):
        if process.poll() is not None:
            raise SystemExit(f"korvane ended with status {process.returncode}")
        if time.monotonic() > deadline:
            return False
        time.sleep(0.2)
    return True


def shown_times(marker, count):
    return lambda text: text.count(marker) >= count


def wait_until(work, process, predicate, what):
    if not log_shows(work, process, predicate):
        raise SystemExit(f"the log never showed {what}; its end:\n{log_text(work)[-2000:]}")


def wait_for(work, process, marker, count):
    wait_until(work, process, shown_times(marker, count), f"{marker!r} {count} times")


def hears_lead_in(text):
    return any(abs(int(hz) - LEAD_IN_HZ) < 10 for hz in BLOCK_LINE.findall(text))


def resident_kb(pid):
    for line in Path(f"/proc/{pid}/status").read_text().splitlines():
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    raise SystemExit("no VmRSS for korvane")


def play_pages(work, korvane, audio, page, pages):
    """Plays `pages` pages one after the other; returns korvane's resident
    kB after the warm-up and after the last page, and how many times a page
    had to be played again."""
    after_warm_up = None
    missed = 0
    for number in range(1, pages + 1):
        # A page the detector missed (a block lost on a busy machine) is played again.
        while True:
            subprocess.run(["paplay", page], env=audio.env, check=True)
            if log_shows(work, korvane, shown_times(FOUND, number), FOUND_SECONDS):
                break
            missed += 1
        wait_for(work, korvane, DISPATCHED, number)
        wait_for(work, korvane, ARMED, number)
        if number % WARM_UP_PAGES == 0:
            print(f"after {number} pages: resident {resident_kb(korvane.pid) / 1024:.1f} MB", flush=True)
        if number == WARM_UP_PAGES:
            after_warm_up = resident_kb(korvane.pid)
    return after_warm_up, resident_kb(korvane.pid), missed


def main():
    pages = int(sys.argv[1]) if len(sys.argv) > 1 else 500
    if pages <= WARM_UP_PAGES:
        raise SystemExit(f"play more than {WARM_UP_PAGES} pages")
    check_binary()
    with tempfile.TemporaryDirectory(prefix="korvane-bench-") as folder:
        folder = Path(folder)
        page = make_page(folder)
        work = folder / "work"
        work.mkdir()
        smtp = StandIn(folder, "smtp_server.py")
        audio = AudioServer(folder)
        korvane = None
        try:
            (work / "config.cfg").write_text(CONFIG.replace("device_index = 0", "device_index = 5") + f"""
email_server = localhost
email_port = {smtp.port}
email_security = none
email_authentication = 0
email_from = monitor@korvane.test
""")
            (work / "tones.cfg").write_text(TONES)
            korvane = subprocess.Popen([BINARY], cwd=work, env=audio.env, stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            lead_in = subprocess.Popen(["paplay", make_lead_in(folder)], env=audio.env)
            try:
                wait_until(work, korvane, hears_lead_in, "the lead-in tone's blocks")
            finally:
                lead_in.kill()
                lead_in.wait()
            started_kb = resident_kb(korvane.pid)
            warm_kb, end_kb, missed = play_pages(work, korvane, audio, page, pages)
        finally:
            if korvane is not None and korvane.poll() is None:
                korvane.kill()
                korvane.wait()
            audio.stop()
            smtp.stop()
    grown = (end_kb - warm_kb) / (pages - WARM_UP_PAGES)
    print(f"resident: {started_kb / 1024:.1f} MB listening, {warm_kb / 1024:.1f} MB after {WARM_UP_PAGES} pages, "
          f"{end_kb / 1024:.1f} MB after {pages}; {grown:.1f} kB per page after the first {WARM_UP_PAGES}"
          f" ({missed} pages played again after the detector missed them)")


if __name__ == "__main__":
    main()
