"""Korvane under systemd: the unit file passes systemd-analyze verify, and
korvane speaks the notify protocol on the socket systemd names — ready once
its capture delivers, then watchdog pings that come from the detection loop,
so that they stop while the loop hangs on a sound server that does not
answer, and come back when it answers again."""

import os
import signal
import socket
import subprocess
import time
import unittest
from pathlib import Path

from harness import DEADLINE_SECONDS, AudioServer, KorvaneCase

UNIT = Path(__file__).resolve().parents[2] / "packaging" / "korvane.service"
# Longer than a block and the sound server's buffering; far shorter than a hang.
QUIET_SECONDS = 5


class NotifySocket:
    """The datagram socket systemd would listen on."""

    def __init__(self, path):
        self.path = path
        self.socket = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.socket.bind(str(path))

    def next_message(self, seconds):
        """The next message, or None when none came within `seconds`."""
        self.socket.settimeout(seconds)
        try:
            return self.socket.recv(4096).decode()
        except socket.timeout:
            return None

    def wait_for(self, text, what):
        deadline = time.monotonic() + DEADLINE_SECONDS
        while time.monotonic() < deadline:
            message = self.next_message(deadline - time.monotonic())
            if message is not None and text in message:
                return message
        raise AssertionError(f"systemd never heard {what}")

    def wait_for_quiet(self, what):
        """Returns once QUIET_SECONDS pass without a message."""
        deadline = time.monotonic() + DEADLINE_SECONDS
        while time.monotonic() < deadline:
            if self.next_message(QUIET_SECONDS) is None:
                return
        raise AssertionError(f"the pings never stopped {what}")

    def close(self):
        self.socket.close()


class ServiceManager(KorvaneCase):
    def test_the_unit_file_passes_systemd_analyze_verify(self):
        unit = self.scratch / "korvane.service"
        text = UNIT.read_text()
        for directive in ["Type=notify", "NotifyAccess=main", "WatchdogSec=", "Restart=always"]:
            self.assertIn(directive, text)
        # verify wants the program to exist: the one built here stands in.
        unit.write_text(text.replace("ExecStart=/usr/local/bin/korvane", f"ExecStart={os.environ['KORVANE_BINARY']}"))
        checked = subprocess.run(["systemd-analyze", "verify", str(unit)], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stdout, checked.stderr), (0, "", ""))

    def test_ready_once_capturing_and_the_pings_follow_the_detection_loop(self):
        notify = NotifySocket(self.scratch / "notify.sock")
        self.addCleanup(notify.close)
        audio = AudioServer(env=self.env())
        self.addCleanup(audio.stop)
        self.start_korvane(dict(audio.env, NOTIFY_SOCKET=str(notify.path)))

        notify.wait_for("READY=1", "that korvane is ready")
        for _ in range(3):
            notify.wait_for("WATCHDOG=1", "a watchdog ping")

        # The sound server stops answering: the loop hangs in its read.
        os.kill(int(audio.pid), signal.SIGSTOP)
        self.addCleanup(os.kill, int(audio.pid), signal.SIGCONT)
        notify.wait_for_quiet("while the sound server was stopped")
        self.assertIsNone(self.process.poll(), "korvane ended instead of waiting")

        os.kill(int(audio.pid), signal.SIGCONT)
        notify.wait_for("WATCHDOG=1", "a ping after the sound server answered again")


if __name__ == "__main__":
    unittest.main()
