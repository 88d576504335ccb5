"""Shared pieces of the end-to-end tests: a private audio server, a working
directory with a config.cfg, the korvane binary started and stopped by pid,
and WAV files made with sox."""

import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

BINARY = Path(os.environ["KORVANE_BINARY"])
SCRIPTS = Path(os.environ["KORVANE_SCRIPTS"])

CONFIG = """# made by the end-to-end tests
[Section1]
Tone_Offset = 0
mp3_bitrate = 32k
input_device_index = 5
output_device_index = 5
audio_threshold = 300
update_interval = 60
keep_wav = 1
custom_key = kept
"""


class AudioServer:
    """The private PulseAudio server of scripts/audio-server."""

    def __init__(self):
        self.folder = tempfile.mkdtemp(prefix="korvane-audio-")
        self.pid = subprocess.check_output([SCRIPTS / "audio-server", "start", self.folder], text=True).strip()
        self.env = dict(os.environ, PULSE_SERVER=f"unix:{self.folder}/pulse/native")

    def play(self, wav):
        """Plays a WAV file into the sink; returns the player process."""
        return subprocess.Popen(["paplay", str(wav)], env=self.env)

    def stop(self):
        subprocess.run([SCRIPTS / "audio-server", "stop", self.pid], check=False)
        shutil.rmtree(self.folder, ignore_errors=True)


def make_tone(path, *parts, rate=11025):
    """A WAV of consecutive parts: (seconds, hz) tones, hz None for silence."""
    pieces = []
    for index, (seconds, hz) in enumerate(parts):
        piece = Path(path).with_suffix(f".{index}.wav")
        synth = ["synth", str(seconds), "sine", str(hz)] if hz else ["trim", "0", str(seconds)]
        subprocess.run(["sox", "-n", "-r", str(rate), "-c", "1", "-b", "16", str(piece), *synth, "vol", "0.5"],
                       check=True)
        pieces.append(str(piece))
    if len(pieces) == 1:
        os.replace(pieces[0], path)
    else:
        subprocess.run(["sox", *pieces, str(path)], check=True)
        for piece in pieces:
            os.remove(piece)
    return Path(path)


class KorvaneCase(unittest.TestCase):
    """Each test gets a fresh working directory holding config.cfg."""

    config_text = CONFIG

    def setUp(self):
        self.workdir = Path(tempfile.mkdtemp(prefix="korvane-e2e-"))
        if self.config_text is not None:
            (self.workdir / "config.cfg").write_text(self.config_text)
        self.process = None

    def tearDown(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
            self.process.wait()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def start_korvane(self, env):
        self.process = subprocess.Popen([BINARY], cwd=self.workdir, env=env, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True)
        return self.process

    def log_text(self):
        logs = sorted((self.workdir / "logfiles").glob("log_*.txt"))
        return "".join(path.read_text(errors="replace") for path in logs)

    def wait_for_log(self, predicate, seconds=20):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            text = self.log_text()
            if predicate(text):
                return text
            if self.process and self.process.poll() is not None:
                break
            time.sleep(0.2)
        return self.log_text()
