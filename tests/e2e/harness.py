"""The end-to-end tests' case: each test gets a scratch folder holding a
working directory with a config.cfg and a home for korvane's audio clients.
Everything else (the private audio server, WAV files made with sox, korvane
started and stopped by pid, waits on its log, a GUI page's connection to the
bridge, a scrape of /metrics) comes from the shared test support in
tests/support, which benchmarks and browser tests use as well; it is named
here again so that the tests import it from one place."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))

from korvane_support.audio import AudioServer, make_tone  # noqa: E402
from korvane_support.bridge import Page  # noqa: E402
from korvane_support.metrics import Scrape  # noqa: E402
from korvane_support.paths import BINARY, SCRIPTS, TOP  # noqa: E402
from korvane_support.ports import free_port  # noqa: E402
from korvane_support.settings import CONFIG, tone_set_text  # noqa: E402
from korvane_support.station import (BLOCK_LINE, MARKER_HZ, Station, block_frequencies, hears,  # noqa: E402
                                     log_text_of, wait_for_log_of)
from korvane_support.waiting import DEADLINE_SECONDS, stop_process  # noqa: E402

__all__ = ["AudioServer", "BINARY", "BLOCK_LINE", "CONFIG", "DEADLINE_SECONDS", "KorvaneCase", "MARKER_HZ", "Page",
           "SCRIPTS", "Scrape", "TOP", "block_frequencies", "build_version_pattern", "free_port", "hears", "log_text_of",
           "make_tone", "stop_process", "tone_set_text", "wait_for_log_of"]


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


class KorvaneCase(unittest.TestCase):
    """Each test gets a fresh working directory holding config.cfg, and a
    home folder of its own for the audio clients, both in one scratch folder."""

    config_text = CONFIG

    def setUp(self):
        self.korvane = None
        self.new_workdir()

    @property
    def process(self):
        return self.korvane.process

    @process.setter
    def process(self, process):
        self.korvane.process = process

    def new_workdir(self):
        """A fresh scratch folder holding the working directory and a home
        for the audio clients; one test may use several, one per case."""
        self.stop_korvane()
        self.scratch = Path(tempfile.mkdtemp(prefix="korvane-e2e-"))
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        self.addCleanup(self.stop_korvane)
        files = {} if self.config_text is None else {"config.cfg": self.config_text}
        self.korvane = Station(self.scratch / "work", files)
        self.workdir = self.korvane.workdir
        self.output = self.korvane.output

    def stop_korvane(self):
        if self.korvane:
            self.korvane.stop()

    def env(self, **variables):
        """The environment of a korvane run without the audio server, with a
        HOME and config folder of its own."""
        home = self.scratch / "home"
        (home / ".config").mkdir(parents=True, exist_ok=True)
        return dict(os.environ, HOME=str(home), XDG_CONFIG_HOME=str(home / ".config"), **variables)

    def start_korvane(self, env, binary=BINARY, arguments=()):
        return self.korvane.start(env, arguments, binary)

    def run_korvane(self, env, binary=BINARY):
        """Runs korvane until it ends by itself; returns its status and output."""
        process = self.start_korvane(env, binary)
        process.wait(timeout=DEADLINE_SECONDS)
        return process.returncode, self.output.read_text(errors="replace")

    def log_text(self):
        return self.korvane.log_text()

    def wait_for_log(self, predicate, what, seconds=DEADLINE_SECONDS):
        """Returns the log text once predicate(text) holds; fails the test
        when korvane ends or the deadline passes first."""
        return self.korvane.wait_for_log(predicate, what, seconds)

    def start_listening(self, audio, arguments=()):
        """Starts korvane on the audio server and returns once its capture
        delivers blocks: a steady marker tone plays until the log shows it."""
        return self.korvane.start_listening(audio, arguments)

    def start_serving_gui(self, audio):
        """Starts korvane with its GUI server on the audio server; returns
        the GUI's port once its capture delivers blocks."""
        self.start_listening(audio, ["--serve-gui"])
        log = self.wait_for_log(lambda text: "GUI pages at" in text, "the GUI server")
        return int(re.search(r"GUI pages at http://127\.0\.0\.1:(\d+)/", log).group(1))

    def wait_until_heard(self, after, what):
        """Waits for a marker-tone block logged after the first line `after`:
        played behind a page, it shows that all of the page was heard."""
        def heard(text):
            start = text.find(after)
            return start >= 0 and hears(text[start:], MARKER_HZ)
        return self.wait_for_log(heard, f"the marker tone after {what!r}")

