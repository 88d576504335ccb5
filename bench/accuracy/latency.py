#!/usr/bin/python3
"""Live latency of a page on the path a station runs: korvane listens to the
private audio server (tests/support), its e-mail goes to the SMTP stand-in
on loopback, and a page (tone A 1 s, tone B 3 s, then a 2-s message) is
played PAGES times into the server, each after the one before has been
mailed and its tone set armed again. For each page, from the end of tone B:

- "found (stamp)": the time stamp of the block line korvane logs just before
  "{description} Tone Set Found" (the same pass of the detection loop logs
  the block that completed the match, then the found line);
- "found (seen)": when that line appeared in the log file (read every 10 ms);
- "text e-mail": when the stand-in accepted the page's text e-mail (sent
  before recording), by the stand-in's clock;
- "MP3 e-mail": when it accepted the e-mail with the recording's MP3, which
  holds record_seconds of audio after the page was found.

The end of tone B is the time the player (paplay) was started plus where
tone B ends in the file. The audio reaches the sink a little after that
start; before the pages, a few tone bursts are played while parec records
the sink's monitor at 10-ms latency, and the delay from starting the player
to the burst's arrival is reported: the figures above include it.

Every process started here (audio server, players, parec, SMTP stand-in,
korvane) is stopped by its process id, also when the run fails.

Each detector (`[Korvane] detector` in config.cfg) gets a run of its own,
with a fresh audio server, stand-in and korvane.

Usage: bench/accuracy/latency.py [--pages N] [--detectors standard,sensitive] [--korvane build/korvane] [--out DIR]
(about 10 s a page)
"""

import argparse
import array
import datetime
import math
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from pathlib import Path

TOP = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(TOP / "tests" / "support"))

from korvane_support.audio import RATE, AudioServer, make_tone  # noqa: E402
from korvane_support.paths import BINARY  # noqa: E402
from korvane_support.settings import CONFIG, mail_settings  # noqa: E402
from korvane_support.stand_ins import StandIn  # noqa: E402
from korvane_support.station import Station  # noqa: E402
from korvane_support.waiting import DEADLINE_SECONDS, stop_process, wait_until  # noqa: E402
from scan import DETECTORS, has_detector_option  # noqa: E402

DESCRIPTION = "Engine 5"
A_HZ, B_HZ = 853.2, 1472.9
LEAD_SECONDS, A_SECONDS, B_SECONDS, MESSAGE_SECONDS = 0.5, 1.0, 3.0, 2.0
TONES_END_SECONDS = LEAD_SECONDS + A_SECONDS + B_SECONDS  # from the start of the file
RECORD_SECONDS = 3
IGNORE_AFTER_SECONDS = 1  # armed again this long after the page's dispatch
RECIPIENT = "chief@engine5.test"
TONES = f"""[Tone1]
description = {DESCRIPTION}
atone = {A_HZ}
atonelength = {A_SECONDS}
btone = {B_HZ}
btonelength = {B_SECONDS}
record_seconds = {RECORD_SECONDS}
release_time = 0
ignore_after = {IGNORE_AFTER_SECONDS}
text_emails = {RECIPIENT}
text_email_send = before record
mp3_emails = {RECIPIENT}
"""

LOG_POLL_SECONDS = 0.01
FOUND_LINE = f"{DESCRIPTION} Tone Set Found"
REARMED_LINE = f"Adding {DESCRIPTION} back to detection list after"
# "{hz} {level} {epoch seconds}", korvane's line for every block above the squelch level.
BLOCK_LINE = re.compile(r"^\S+ \d+ (\d+(?:\.\d+)?)$", re.MULTILINE)

BURSTS = 5  # played to measure when the audio reaches the sink
BURST_HZ = 1000.0  # no tone set's
PAREC_LATENCY_MS = 10
PAREC_CHUNK = RATE // 100  # samples read at a time: 10 ms
BURST_LEVEL = 3000  # a sample above this is the burst (it plays at half of full scale, the hiss of none)


@dataclass
class PageTimes:
    """Seconds after the end of tone B."""

    found_stamp: float
    found_seen: float
    text_mail: float
    mp3_mail: float


class LogFollower:
    """Reads what korvane appends to its current log file."""

    def __init__(self, workdir):
        self.folder = Path(workdir) / "logfiles"
        self.path = None
        self.offset = 0

    def new_text(self):
        logs = sorted(self.folder.glob("log_*.txt"))
        if not logs:
            return ""
        if logs[-1] != self.path:
            self.path, self.offset = logs[-1], 0
        with open(self.path, "rb") as log:
            log.seek(self.offset)
            data = log.read()
        # Only whole lines: a line being written is read again next time.
        whole = data[:data.rfind(b"\n") + 1]
        self.offset += len(whole)
        return whole.decode(errors="replace")


def wait_for_found(follower, station):
    """(time the found line appeared, its block line's stamp)."""
    text = ""
    deadline = time.monotonic() + DEADLINE_SECONDS
    while True:
        text += follower.new_text()
        at = text.find(FOUND_LINE)
        if at >= 0:
            seen = time.time()
            stamps = BLOCK_LINE.findall(text[:at])
            if not stamps:
                raise RuntimeError(f"no block line before {FOUND_LINE!r}:\n{text[-2000:]}")
            return seen, float(stamps[-1])
        if station.process.poll() is not None or time.monotonic() > deadline:
            raise RuntimeError(f"korvane never logged {FOUND_LINE!r}; its log ends:\n{station.log_text()[-3000:]}")
        time.sleep(LOG_POLL_SECONDS)


def has_mp3(message):
    return any((part.get("filename") or "").endswith(".mp3") for part in message["parts"])


def first_mail_after(smtp, start, with_mp3):
    """When the stand-in accepted the first message after `start` with (or without) an MP3."""
    def arrival():
        times = [message["received_at"] for message in smtp.events("message")
                 if message["received_at"] > start and has_mp3(message) == with_mp3]
        return min(times) if times else None
    return wait_until(arrival, "an e-mail " + ("with" if with_mp3 else "without") + " an MP3", interval=0.1)


def measure_page(number, audio, station, smtp, follower, page_wav):
    played = time.time()
    player = audio.play(page_wav)
    tones_end = played + TONES_END_SECONDS
    seen, stamp = wait_for_found(follower, station)
    text_at = first_mail_after(smtp, played, with_mp3=False)
    mp3_at = first_mail_after(smtp, played, with_mp3=True)
    player.wait(timeout=DEADLINE_SECONDS)
    wait_until(lambda: station.log_text().count(REARMED_LINE) >= number, f"{DESCRIPTION} armed again")
    return PageTimes(stamp - tones_end, seen - tones_end, text_at - tones_end, mp3_at - tones_end)


class MonitorRecorder:
    """parec on the sink's monitor at a short latency: the arrival time of
    every 10-ms chunk and whether it holds a sample above BURST_LEVEL."""

    def __init__(self, audio):
        self.process = subprocess.Popen(
            ["parec", "--raw", "--format=s16le", f"--rate={RATE}", "--channels=1",
             f"--latency-msec={PAREC_LATENCY_MS}", "--device=korvane_sink.monitor"],
            env=audio.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.loud_chunks = []  # arrival times
        self.chunks = 0
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        size = PAREC_CHUNK * 2
        while True:
            data = self.process.stdout.read(size)
            if len(data) < size:
                return
            arrived = time.time()
            self.chunks += 1
            samples = array.array("h", data)
            if max(map(abs, samples)) > BURST_LEVEL:
                self.loud_chunks.append(arrived)

    def first_loud_after(self, start):
        return next((arrived for arrived in self.loud_chunks if arrived > start), None)

    def stop(self):
        stop_process(self.process)


def audio_path_delays(audio, folder):
    """Seconds from starting the player to the first chunk of the burst
    reaching a 10-ms parec on the sink's monitor, for each burst."""
    burst = make_tone(folder / "burst.wav", (0.3, BURST_HZ), (0.7, None))
    recorder = MonitorRecorder(audio)
    try:
        wait_until(lambda: recorder.chunks > 10, "parec reading the monitor")
        delays = []
        for _ in range(BURSTS):
            played = time.time()
            player = audio.play(burst)
            delays.append(wait_until(lambda: recorder.first_loud_after(played), "the burst at the monitor")
                          - played)
            player.wait(timeout=DEADLINE_SECONDS)
        return delays
    finally:
        recorder.stop()


def percentile(values, share):
    """The nearest-rank percentile: the smallest value with `share` of them at or below it."""
    ordered = sorted(values)
    return ordered[max(0, math.ceil(share * len(ordered)) - 1)]


def milliseconds(seconds):
    return f"{seconds * 1000:+.0f}"


COLUMNS = (("found (stamp)", "found_stamp"), ("found (seen)", "found_seen"), ("text e-mail", "text_mail"),
           ("MP3 e-mail", "mp3_mail"))


@dataclass
class DetectorRun:
    detector: str
    pages: list  # PageTimes
    delays: list  # s from starting the player to the burst at the monitor


STATISTICS = (("median", statistics.median), ("p90", lambda values: percentile(values, 0.9)), ("max", max),
              ("min", min))


def method_lines():
    return [
        "korvane listens to the private PulseAudio server of the tests with the detector named in config.cfg",
        "(`[Korvane] detector = NAME`, each detector in a run of its own); its e-mail goes to the SMTP stand-in",
        f"on 127.0.0.1. The page played: {LEAD_SECONDS:g} s of silence, tone A {A_HZ} Hz for {A_SECONDS:g} s, "
        f"tone B {B_HZ} Hz for {B_SECONDS:g} s",
        f"(the tone set's own lengths), a 700-Hz message for {MESSAGE_SECONDS:g} s; the tone set records "
        f"{RECORD_SECONDS} s (release_time 0) and is armed",
        f"again {IGNORE_AFTER_SECONDS} s after its dispatch; the next page is played once it is. All times in "
        "milliseconds after the end",
        f"of tone B, taken as the moment the player (paplay) was started plus {TONES_END_SECONDS:g} s:",
        "",
        f"- found (stamp): the time stamp of the block line logged just before \"{FOUND_LINE}\" (the",
        "  detection loop logs the block that completed the match, then the found line, in one pass);",
        f"- found (seen): when that line appeared in the log file (read every {LOG_POLL_SECONDS * 1000:.0f} ms);",
        "- text e-mail: the stand-in's clock when it accepted the text e-mail (text_email_send = before record);",
        f"- MP3 e-mail: the same for the e-mail with the MP3, which holds the {RECORD_SECONDS} s recorded after "
        "the page was found.",
        "",
    ]


def summary_lines(runs):
    header = ["detector", "ms after the end of tone B"] + [name for name, _ in COLUMNS]
    rows = [[run.detector, label] + [milliseconds(pick([getattr(page, field) for page in run.pages]))
                                     for _, field in COLUMNS]
            for run in runs for label, pick in STATISTICS]
    return markdown_table(header, rows) + [
        "",
        f"p90 is the nearest rank: the smallest time with 90 % of the {len(runs[0].pages)} pages at or below it.",
        "A negative time: found before tone B ended. The matcher takes one 0.2-s template slot per detector",
        f"block of 2048 samples (0.186 s), so the {round(B_SECONDS / 0.2)} slots of a {B_SECONDS:g}-s tone B are "
        f"filled by {round(B_SECONDS / 0.2) * 2048 / RATE:.2f} s of it.",
        "",
    ]


def start_lines(runs):
    lines = [
        "Uncertainty of the start: the audio reaches the sink a little after the player is started. Before",
        f"the pages of each run, with korvane listening, {BURSTS} bursts of {BURST_HZ:g} Hz were played while "
        f"`parec --latency-msec={PAREC_LATENCY_MS}`",
        "recorded the sink's monitor; the first 10-ms chunk holding the burst arrived, after the player was "
        "started:",
        "",
    ]
    lines += [f"- {run.detector} run: median {milliseconds(statistics.median(run.delays))} ms, min "
              f"{milliseconds(min(run.delays))} ms, max {milliseconds(max(run.delays))} ms" for run in runs]
    return lines + [
        "",
        "That delay (the player's start, the sound server's buffering, parec's own 10 ms) is inside every",
        "figure, so each overstates korvane's own share by about that much.",
        "",
    ]


def page_lines(run):
    rows = [[str(number)] + [milliseconds(getattr(page, field)) for _, field in COLUMNS]
            for number, page in enumerate(run.pages, start=1)]
    return [f"Each page, {run.detector} detector (ms after the end of tone B):", "",
            *markdown_table(["page"] + [name for name, _ in COLUMNS], rows), ""]


def report(out, version, runs, run_seconds):
    lines = [
        "# Live latency of a page: from the end of tone B to the found line and the e-mails",
        "",
        f"- command: `{' '.join(['bench/accuracy/latency.py', *sys.argv[1:]])}`",
        f"- date: {datetime.datetime.now(datetime.timezone.utc):%Y-%m-%d %H:%M} UTC",
        f"- korvane: {version}",
        f"- {len(runs[0].pages)} pages for each of the {', '.join(run.detector for run in runs)} detector(s), "
        f"run time {run_seconds:.0f} s on {os.cpu_count()} cores",
        "",
        *method_lines(),
        *summary_lines(runs),
        *start_lines(runs),
    ]
    for run in runs:
        lines += page_lines(run)
    folder = Path(out)
    folder.mkdir(parents=True, exist_ok=True)
    path = folder / "latency.md"
    path.write_text("\n".join(lines).rstrip() + "\n")
    return path


def markdown_table(header, rows):
    return (["| " + " | ".join(header) + " |", "|" + "---|" * len(header)] +
            ["| " + " | ".join(row) + " |" for row in rows])


def measure_detector(arguments, detector, folder):
    """A DetectorRun: korvane started with the detector in config.cfg, the bursts, then the pages."""
    folder.mkdir()
    page_wav = make_tone(folder / "page.wav", (LEAD_SECONDS, None), (A_SECONDS, A_HZ), (B_SECONDS, B_HZ),
                         (MESSAGE_SECONDS, 700), (0.5, None))
    audio = smtp = station = None
    try:
        audio = AudioServer()
        smtp = StandIn("smtp_server.py", folder=folder)
        config = CONFIG + mail_settings(smtp.port, host="127.0.0.1") + f"[Korvane]\ndetector = {detector}\n"
        station = Station(folder / "work", {"config.cfg": config, "tones.cfg": TONES})
        log = station.start_listening(audio, binary=arguments.korvane)
        # The loop names a detector other than the standard one when it takes it up.
        if detector != "standard" and f"Detector: {detector}" not in log:
            raise RuntimeError(f"korvane did not take up the {detector} detector; its log:\n{log[-2000:]}")
        delays = audio_path_delays(audio, folder)
        follower = LogFollower(station.workdir)
        follower.new_text()  # from here on
        pages = []
        for number in range(1, arguments.pages + 1):
            pages.append(measure_page(number, audio, station, smtp, follower, page_wav))
            print(f"{detector}, page {number}: " + ", ".join(f"{name} {milliseconds(getattr(pages[-1], field))} ms"
                                                             for name, field in COLUMNS), file=sys.stderr, flush=True)
        return DetectorRun(detector, pages, delays)
    finally:
        for part in (station, smtp, audio):
            if part is not None:
                part.stop()


def run(arguments, folder):
    started = time.monotonic()
    version = subprocess.run([arguments.korvane, "--version"], capture_output=True, text=True,
                             check=True).stdout.splitlines()[0]
    # A korvane without the choice has the standard detector only.
    detectors = arguments.detectors or (DETECTORS if has_detector_option(arguments.korvane) else ("standard",))
    runs = [measure_detector(arguments, detector, folder / detector) for detector in detectors]
    return report(arguments.out, version, runs, time.monotonic() - started)


def detector_list(text):
    detectors = tuple(text.split(","))
    if not set(detectors) <= set(DETECTORS):
        raise argparse.ArgumentTypeError(f"detectors are {', '.join(DETECTORS)}, not {text}")
    return detectors


def parse_arguments():
    parser = argparse.ArgumentParser(description="Live latency of a page: end of tone B to found line and e-mails")
    parser.add_argument("--pages", type=int, default=10, help="pages to play for each detector (default %(default)s)")
    parser.add_argument("--detectors", type=detector_list,
                        help="comma-separated (default: standard,sensitive when korvane has both)")
    parser.add_argument("--korvane", default=str(BINARY), help="the korvane binary (default $KORVANE_BINARY, "
                        "or build/korvane)")
    parser.add_argument("--out", default=str(TOP / "bench" / "results"), help="folder for latency.md")
    return parser.parse_args()


def main():
    arguments = parse_arguments()
    if not os.access(arguments.korvane, os.X_OK):
        sys.exit(f"latency: no korvane binary at {arguments.korvane} (build it, or give --korvane)")
    # A TERM ends the run through its clean-up, which stops what it started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("latency: stopped"))
    with tempfile.TemporaryDirectory(prefix="korvane-latency-") as folder:
        print(f"wrote {run(arguments, Path(folder))}", file=sys.stderr)


if __name__ == "__main__":
    main()
