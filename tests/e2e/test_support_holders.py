"""The shared test support's holders, which the browser harness starts: a
server held is up once the holder says so, and stopped by its pid when the
caller's pipe closes, as it does when the caller dies, so no run leaves
one behind."""

import json
import os
import socket
import subprocess
import sys
import unittest
from pathlib import Path

SUPPORT = Path(__file__).resolve().parent.parent / "support"
sys.path.insert(0, str(SUPPORT))

from korvane_support.waiting import DEADLINE_SECONDS, wait_until  # noqa: E402


def hold(*arguments):
    """The holder process and what it printed once ready."""
    holder = subprocess.Popen([sys.executable, "-m", "korvane_support", *arguments], cwd=SUPPORT,
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    return holder, json.loads(holder.stdout.readline())


def accepts(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=5).close()
        return True
    except OSError:
        return False


def audio_server_answers(env):
    return subprocess.run(["pactl", "info"], env=env, capture_output=True, timeout=DEADLINE_SECONDS).returncode == 0


class Holders(unittest.TestCase):
    def test_a_held_server_runs_until_the_callers_pipe_closes(self):
        probes = {
            "stand-in": (("", "smtp_server.py"), lambda told: accepts(told["port"])),
            "audio-server": ((), lambda told: audio_server_answers(dict(os.environ, **told["env"]))),
        }
        for command, (arguments, running) in probes.items():
            with self.subTest(command):
                holder, told = hold(command, *arguments)
                self.addCleanup(holder.kill)
                self.assertTrue(running(told))
                holder.stdin.close()
                self.assertEqual(holder.wait(timeout=DEADLINE_SECONDS), 0)
                wait_until(lambda: not running(told), f"the {command} stopped")


if __name__ == "__main__":
    unittest.main()
