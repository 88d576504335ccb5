"""What the page benchmarks share: a stand-in server of the tests on
loopback, stopped by its pid, and `korvane page` run in a fresh working
directory on a recorded message. KORVANE_BINARY names another build's
korvane (default build/korvane)."""

import json
import os
import shutil
import subprocess
import time
from pathlib import Path

TOP = Path(__file__).resolve().parent.parent
BINARY = Path(os.environ.get("KORVANE_BINARY", TOP / "build" / "korvane"))
SERVERS = TOP / "tests" / "integration" / "servers"

CONFIG = """[Section1]
tone_offset = 0
input_device_index = 0
output_device_index = 0
audio_threshold = 300
mp3_bitrate = 32k
keep_wav = 1
"""


class StandIn:
    """One of the tests' server scripts, listening once constructed."""

    def __init__(self, folder, script, *arguments):
        folder = Path(folder)
        ready, self.events_file = folder / f"{script}.ready", folder / f"{script}.events"
        self.process = subprocess.Popen(["/usr/bin/python3", SERVERS / script, "--ready", ready, "--events",
                                         self.events_file, *map(str, arguments)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while not ready.exists():
            if self.process.poll() is not None or time.monotonic() > deadline:
                self.stop()
                raise SystemExit(f"{script} did not start")
            time.sleep(0.05)
        self.port = json.loads(ready.read_text())["port"]

    def events(self):
        if not self.events_file.exists():
            return []
        return [json.loads(line) for line in self.events_file.read_text().splitlines()]

    def forget_events(self):
        self.events_file.unlink(missing_ok=True)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()


def check_binary():
    if not BINARY.exists():
        raise SystemExit(f"no korvane binary at {BINARY} (run scripts/build first)")


def make_message(path, seconds):
    subprocess.run(["sox", "-n", "-r", "11025", "-c", "1", "-b", "16", str(path), "synth", str(seconds), "sine",
                    "700", "vol", "0.5"], check=True)


def run_page(work, files, message):
    """Runs `korvane page Tone1` on `message` in a fresh `work` folder holding
    `files` (name: text); returns the end of its recording, the WAV file's
    modification time."""
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    for name, text in files.items():
        (work / name).write_text(text)
    subprocess.run([BINARY, "page", "Tone1", "--audio", message], cwd=work, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    (wav,) = (work / "audio").glob("*.wav")
    return wav.stat().st_mtime
