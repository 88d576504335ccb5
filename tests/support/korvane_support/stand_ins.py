"""The integration tests' stand-in servers (tests/integration/servers): a
script listens on a free loopback port, writes its port to a ready file and
every event to a JSON-lines file; it is stopped by its pid."""

import json
import shutil
import subprocess
import tempfile
import time
from pathlib import Path

from .paths import SERVERS

READY_SECONDS = 60


class StandIn:
    """One server script, listening once constructed: `port`, and
    `events(kind)` what it recorded. Its files go to `folder`, by default a
    scratch folder of its own that stop() removes."""

    def __init__(self, script, *arguments, folder=None):
        self.own_folder = folder is None
        self.folder = Path(tempfile.mkdtemp(prefix="korvane-server-") if folder is None else folder)
        name = Path(script).stem
        ready = self.folder / f"{name}-ready.json"
        ready.unlink(missing_ok=True)
        self.events_file = self.folder / f"{name}-events.jsonl"
        self.output_file = self.folder / f"{name}-output.txt"
        with open(self.output_file, "w") as output:
            self.process = subprocess.Popen(
                ["/usr/bin/python3", SERVERS / script, "--ready", ready, "--events", self.events_file,
                 *map(str, arguments)], stdout=output, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
        deadline = time.monotonic() + READY_SECONDS
        while not ready.exists():
            if self.process.poll() is not None or time.monotonic() > deadline:
                said = self.output_file.read_text(errors="replace")[-2000:]
                self.stop()
                raise RuntimeError(f"{script} did not start listening; it said:\n{said}")
            time.sleep(0.05)
        self.port = json.loads(ready.read_text())["port"]

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.stop()

    def events(self, kind=None):
        if not self.events_file.exists():
            return []
        found = [json.loads(line) for line in self.events_file.read_text().splitlines() if line]
        return [event for event in found if kind is None or event["event"] == kind]

    def forget_events(self):
        """Starts a fresh event log, as for the next run of a benchmark."""
        self.events_file.unlink(missing_ok=True)

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        self.process.wait()
        if self.own_folder:
            shutil.rmtree(self.folder, ignore_errors=True)
