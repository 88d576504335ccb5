"""Shared pieces of the end-to-end tests: a private audio server, a working
directory with a config.cfg, the korvane binary started and stopped by pid,
WAV files made with sox, waits on what korvane's log shows, and a GUI
page's connection to the bridge and a scrape of its /metrics.

Nothing here sleeps for a fixed time to let korvane get ready: a test waits
for the log line that proves what it needs (capture has started, a page was
found), with deadlines generous enough for a busy machine. Every audio client
(paplay, pactl, korvane through ALSA's pulse plugin) gets a HOME, a config
folder and a cookie inside the test's own temporary folder, so a run leaves
nothing in the user's home."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

import websocket
from prometheus_client.parser import text_string_to_metric_families

BINARY = Path(os.environ["KORVANE_BINARY"])
SCRIPTS = Path(os.environ["KORVANE_SCRIPTS"])
TOP = SCRIPTS.parent


def build_version_pattern():
    """What the build's version must read, as a regular expression: the
    project version of CMakeLists.txt, then the checkout's `git describe` in
    brackets, "-dirty" or not, as files may have changed since the build."""
    version = re.search(r"project\(korvane VERSION (\S+)", (TOP / "CMakeLists.txt").read_text()).group(1)
    described = subprocess.run(["git", "-C", str(TOP), "describe", "--tags", "--always"],
                               capture_output=True, text=True)
    if described.returncode != 0:
        return re.escape(version)
    return rf"{re.escape(version)} \({re.escape(described.stdout.strip())}(-dirty)?\)"


# How long a wait on the log may take before the test fails. An idle machine
# answers in a second or two; a busy CI machine or a sanitizer build may need
# far longer, and a wait that succeeds returns at once.
DEADLINE_SECONDS = 120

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

# A steady tone that no tone set of the tests uses: played before a page
# until its blocks show in the log (capture has started), and after a page to
# show that all of the page has been heard.
MARKER_HZ = 400.0

# Korvane logs "{hz} {level} {time}" for every block above the squelch level.
BLOCK_LINE = re.compile(r"^(\d+\.\d+) (\d+) (\d+\.\d+)$", re.MULTILINE)


def block_frequencies(text):
    """The frequencies of the block lines in a log text, in order."""
    return [float(match.group(1)) for match in BLOCK_LINE.finditer(text)]


def hears(text, hz, tolerance=10.0):
    """Whether a log text has a block line within tolerance of hz."""
    return any(abs(heard - hz) < tolerance for heard in block_frequencies(text))


class AudioServer:
    """The private PulseAudio server of scripts/audio-server. `env` is the
    environment it starts from (the user's by default); its clients get a
    HOME, config folder and cookie of their own inside the server's folder."""

    def __init__(self, env=None):
        env = dict(os.environ if env is None else env)
        self.folder = Path(tempfile.mkdtemp(prefix="korvane-audio-"))
        runtime = self.folder / "runtime"
        self.server_env = env
        self.pid = None
        self.start_server()
        home = self.folder / "home"
        (home / ".config").mkdir(parents=True)
        self.env = dict(env, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"),
                        PULSE_SERVER=f"unix:{runtime}/pulse/native", PULSE_COOKIE=str(runtime / "cookie"))
        self.players = []

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def play(self, wav):
        """Plays a WAV file into the sink; returns the player process."""
        player = subprocess.Popen(["paplay", str(wav)], env=self.env)
        self.players.append(player)
        return player

    def start_server(self):
        """Starts the server on the runtime folder, also again after
        stop_server: its clients find it at the same socket with the same
        cookie, as a sound server that was restarted."""
        self.pid = subprocess.check_output([SCRIPTS / "audio-server", "start", self.folder / "runtime"],
                                           env=self.server_env, text=True).strip()

    def stop_server(self):
        """Stops the server by its pid and keeps its folder, as a sound
        server that went away; the players it had end with it."""
        if self.pid is not None:
            subprocess.run([SCRIPTS / "audio-server", "stop", self.pid], check=False)
            self.pid = None

    def stop(self):
        for player in self.players:
            stop_process(player)
        self.stop_server()
        shutil.rmtree(self.folder, ignore_errors=True)


def stop_process(process):
    """Ends a process we started, by its pid, and reaps it."""
    if process.poll() is None:
        process.send_signal(signal.SIGKILL)
    process.wait()


def make_tone(path, *parts, rate=11025, gain=0.5):
    """A WAV of consecutive parts: (seconds, hz) tones, hz None for silence,
    at `gain` of full scale (above 1 the tones clip)."""
    pieces = []
    for index, (seconds, hz) in enumerate(parts):
        piece = Path(path).with_suffix(f".{index}.wav")
        synth = ["synth", str(seconds), "sine", str(hz)] if hz else ["trim", "0", str(seconds)]
        subprocess.run(["sox", "-n", "-r", str(rate), "-c", "1", "-b", "16", str(piece), *synth, "vol", str(gain)],
                       check=True)
        pieces.append(str(piece))
    if len(pieces) == 1:
        os.replace(pieces[0], path)
    else:
        subprocess.run(["sox", *pieces, str(path)], check=True)
        for piece in pieces:
            os.remove(piece)
    return Path(path)


def tone_set_text(section, description, a_hz, b_hz, a_length=1.0, b_length=3.0, **keys):
    """A tones.cfg section of a two-tone page; further keys as given."""
    lines = "".join(f"{key} = {value}\n" for key, value in keys.items())
    return f"""[{section}]
description = {description}
atone = {a_hz}
atonelength = {a_length}
btone = {b_hz}
btonelength = {b_length}
{lines}"""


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


class KorvaneCase(unittest.TestCase):
    """Each test gets a fresh working directory holding config.cfg, and a
    home folder of its own for the audio clients, both in one scratch folder."""

    config_text = CONFIG

    def setUp(self):
        self.process = None
        self.new_workdir()

    def new_workdir(self):
        """A fresh scratch folder holding the working directory and a home
        for the audio clients; one test may use several, one per case."""
        self.stop_korvane()
        self.scratch = Path(tempfile.mkdtemp(prefix="korvane-e2e-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.addCleanup(self.stop_korvane)
        self.workdir = self.scratch / "work"
        self.workdir.mkdir()
        if self.config_text is not None:
            (self.workdir / "config.cfg").write_text(self.config_text)

    def stop_korvane(self):
        if self.process:
            stop_process(self.process)
            self.process = None

    def env(self, **variables):
        """The environment of a korvane run without the audio server, with a
        HOME and config folder of its own."""
        home = self.scratch / "home"
        (home / ".config").mkdir(parents=True, exist_ok=True)
        return dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"), **variables)

    def start_korvane(self, env, binary=BINARY, arguments=()):
        """Starts korvane; what it prints goes to a file, which no pipe left
        unread can make it wait for."""
        self.output = self.scratch / "output.txt"
        with open(self.output, "w") as output:
            self.process = subprocess.Popen([binary, *arguments], cwd=self.workdir, env=env,
                                            stdin=subprocess.DEVNULL, stdout=output, stderr=subprocess.STDOUT)
        return self.process

    def run_korvane(self, env, binary=BINARY):
        """Runs korvane until it ends by itself; returns its status and output."""
        process = self.start_korvane(env, binary)
        process.wait(timeout=DEADLINE_SECONDS)
        return process.returncode, self.output.read_text(errors="replace")

    def log_text(self):
        return log_text_of(self.workdir)

    def wait_for_log(self, predicate, what, seconds=DEADLINE_SECONDS):
        """Returns the log text once predicate(text) holds; fails the test
        when korvane ends or the deadline passes first."""
        return wait_for_log_of(self.workdir, self.process, predicate, what, seconds)

    def start_listening(self, audio, arguments=()):
        """Starts korvane on the audio server and returns once its capture
        delivers blocks: a steady marker tone plays until the log shows it."""
        self.start_korvane(audio.env, arguments=arguments)
        marker = make_tone(self.scratch / "lead-in.wav", (DEADLINE_SECONDS + 10, MARKER_HZ))
        player = audio.play(marker)
        try:
            return self.wait_for_log(lambda text: hears(text, MARKER_HZ), "the lead-in tone's blocks")
        finally:
            stop_process(player)

    def wait_until_heard(self, after, what):
        """Waits for a marker-tone block logged after the first line `after`:
        played behind a page, it shows that all of the page was heard."""
        def heard(text):
            start = text.find(after)
            return start >= 0 and hears(text[start:], MARKER_HZ)
        return self.wait_for_log(heard, f"the marker tone after {what!r}")


class Page:
    """One page's WebSocket to the bridge; the status lines korvane pushes
    while a call waits for its answer are kept in status_lines."""

    def __init__(self, port):
        self.socket = websocket.create_connection(f"ws://127.0.0.1:{port}/bridge",
                                                  origin=f"http://127.0.0.1:{port}", timeout=DEADLINE_SECONDS)
        self.last_id = 0
        self.status_lines = []

    def call(self, fn, *args):
        self.last_id += 1
        self.socket.send(json.dumps({"id": self.last_id, "fn": fn, "args": list(args)}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.last_id:
                return message
            if message.get("fn") == "write_status_line":
                self.status_lines.extend(message["args"])

    def close(self):
        self.socket.close()


class Scrape:
    """One read of /metrics: its content type and samples by name."""

    def __init__(self, port):
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/metrics", timeout=DEADLINE_SECONDS) as answer:
            self.content_type = answer.headers["Content-Type"]
            self.text = answer.read().decode("utf-8")
        self.families = {family.name: family for family in text_string_to_metric_families(self.text)}
        self.samples = [sample for family in self.families.values() for sample in family.samples]

    def value(self, name, **labels):
        found = [s.value for s in self.samples if s.name == name and all(s.labels.get(k) == v for k, v in labels.items())]
        if len(found) != 1:
            raise AssertionError(f"{len(found)} samples of {name} {labels}:\n{self.text}")
        return found[0]

    def counters(self):
        """Every counter sample, keyed by name and labels."""
        return {(s.name, tuple(sorted(s.labels.items()))): s.value
                for family in self.families.values() if family.type == "counter"
                for s in family.samples if s.name.endswith("_total")}
