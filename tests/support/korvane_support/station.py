"""korvane in a working directory of its own, started and stopped by its
pid, and what its log shows. A test waits for the log line that proves what
it needs (capture has started, a page was found), never a fixed time."""

import os
import re
import subprocess
import time
from pathlib import Path

from .audio import make_tone
from .paths import BINARY
from .waiting import DEADLINE_SECONDS, stop_process

# A steady tone that no tone set of the tests uses: played until its blocks
# show in the log, it proves that capture delivers; played after a page, that
# all of the page was heard.
MARKER_HZ = 400.0

# Korvane logs "{hz} {level} {time}" for every block above the squelch level.
BLOCK_LINE = re.compile(r"^(\d+\.\d+) (\d+) (\d+\.\d+)$", re.MULTILINE)


def block_frequencies(text):
    """The frequencies of the block lines in a log text, in order."""
    return [float(match.group(1)) for match in BLOCK_LINE.finditer(text)]


def hears(text, hz, tolerance=10.0):
    """Whether a log text has a block line within tolerance of hz."""
    return any(abs(heard - hz) < tolerance for heard in block_frequencies(text))


def log_text_of(workdir):
    """Everything korvane logged in its working directory, oldest file first."""
    logs = sorted((Path(workdir) / "logfiles").glob("log_*.txt"))
    return "".join(path.read_text(errors="replace") for path in logs)


def wait_for_log_of(workdir, process, predicate, what, seconds=DEADLINE_SECONDS):
    """The log text of the korvane running in `workdir` once predicate(text)
    holds; an AssertionError when the process ends or the deadline passes first."""
    deadline = time.monotonic() + seconds
    while True:
        text = log_text_of(workdir)
        if predicate(text):
            return text
        ended = process is not None and process.poll() is not None
        if ended or time.monotonic() > deadline:
            why = f"korvane ended with status {process.returncode}" if ended else f"after {seconds} s"
            raise AssertionError(f"the log never showed {what} ({why}); its end:\n{text[-3000:]}")
        time.sleep(0.2)


class Station:
    """One korvane in `workdir`, which `files` (name: text) are written into.
    What a run prints goes to `output` beside the working directory, a file
    that no pipe left unread can make it wait for."""

    def __init__(self, workdir, files=None, name=None):
        self.workdir = Path(workdir)
        self.workdir.mkdir(parents=True, exist_ok=True)
        self.name = name or self.workdir.name
        for file_name, text in (files or {}).items():
            (self.workdir / file_name).write_text(text)
        self.output = self.workdir.parent / f"{self.name}-output.txt"
        self.process = None

    def start(self, env, arguments=(), binary=BINARY):
        with open(self.output, "w") as output:
            self.process = subprocess.Popen([binary, *arguments], cwd=self.workdir, env=env,
                                            stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
        return self.process

    def stop(self):
        if self.process:
            stop_process(self.process)
            self.process = None

    def log_text(self):
        return log_text_of(self.workdir)

    def wait_for_log(self, predicate, what, seconds=DEADLINE_SECONDS):
        return wait_for_log_of(self.workdir, self.process, predicate, what, seconds)

    def start_listening(self, audio, arguments=(), binary=BINARY):
        """Starts korvane on the audio server and returns its log text once
        its capture delivers blocks."""
        mark = len(self.log_text())
        self.start(audio.env, arguments, binary)
        return hear_marker(audio, [self], "the lead-in tone's blocks", [mark])[0]

    def resident_kb(self):
        for line in Path(f"/proc/{self.process.pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
        raise AssertionError("korvane has no resident memory (it ended)")

    def cpu_seconds(self):
        fields = Path(f"/proc/{self.process.pid}/stat").read_text().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def hear_marker(audio, stations, what, marks=None, hz=MARKER_HZ):
    """Plays a steady marker tone of `hz` until each station logs its blocks
    after its mark (by default what it logged so far): each has heard
    everything played before. Returns their log texts. A station that was
    stalled hears the audio the server kept first, the end of an earlier
    marker among it: after a stall, pass another hz than that marker's."""
    marks = marks or [len(station.log_text()) for station in stations]
    marker = audio.folder / f"marker-{hz}.wav"
    if not marker.exists():
        make_tone(marker, (DEADLINE_SECONDS + 10, hz))
    player = audio.play(marker)
    try:
        return [station.wait_for_log(lambda text, mark=mark: hears(text[mark:], hz), what)
                for station, mark in zip(stations, marks)]
    finally:
        stop_process(player)
