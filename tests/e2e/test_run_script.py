"""scripts/run, the README's first command: it hears the first page of its
sample and Ctrl-C stops everything it started."""

import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
from pathlib import Path

from harness import BINARY, DEADLINE_SECONDS, SCRIPTS


def processes_using(folder):
    """The processes whose command line, environment or working directory
    mention folder: those a script started for a run in it."""
    def mentions(entry):
        for read in (lambda: (entry / "cmdline").read_bytes(), lambda: (entry / "environ").read_bytes(),
                     lambda: os.readlink(entry / "cwd").encode()):
            try:
                if str(folder).encode() in read():
                    return True
            except OSError:
                pass
        return False

    return [entry.name for entry in Path("/proc").iterdir() if entry.name.isdigit() and mentions(entry)]


def has_sound_card():
    cards = Path("/proc/asound/cards")
    return cards.exists() and "no soundcards" not in cards.read_text()


class RunScript(unittest.TestCase):
    """scripts/run in a demo folder of the test's own, with a HOME of its own."""

    def setUp(self):
        if BINARY.resolve() != (SCRIPTS.parent / "build" / "korvane").resolve():
            self.skipTest("scripts/run builds and runs build/korvane, not the binary under test")
        if has_sound_card():
            self.skipTest("with a sound card scripts/run plays no sample")
        self.folder = Path(tempfile.mkdtemp(prefix="korvane-run-"))
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        self.home = self.folder / "home"
        self.home.mkdir()
        self.output = self.folder / "output.txt"
        env = {key: value for key, value in os.environ.items()
               if key not in ("PULSE_SERVER", "PULSE_COOKIE", "XDG_CONFIG_HOME")}
        env.update(HOME=str(self.home), KORVANE_DEMO_DIR=str(self.folder / "demo"))
        with open(self.output, "w") as output:
            # A session of its own, like a terminal's foreground job, so that
            # Ctrl-C can be sent to its process group.
            self.run_script = subprocess.Popen([SCRIPTS / "run"], env=env, stdout=output, stderr=subprocess.STDOUT,
                                               stdin=subprocess.DEVNULL, start_new_session=True)
        self.addCleanup(self.interrupt)

    def interrupt(self):
        """What Ctrl-C in the terminal does: SIGINT to the foreground group."""
        if self.run_script.poll() is None:
            os.killpg(self.run_script.pid, signal.SIGINT)
        return self.run_script.wait(timeout=60)

    def found_lines(self):
        """Korvane's "{description} Tone Set Found" lines in the output so far."""
        return re.findall(r"^(\w.* Tone Set Found)$", self.output.read_text(), re.MULTILINE)

    def wait_for_a_page(self):
        # Setting up and building come first; both are quick when done before.
        deadline = time.monotonic() + 2 * DEADLINE_SECONDS
        while time.monotonic() < deadline and self.run_script.poll() is None:
            if self.found_lines():
                return self.found_lines()
            time.sleep(0.2)
        self.fail(f"scripts/run never found a page; its output:\n{self.output.read_text()[-3000:]}")

    def test_the_first_page_is_found_and_ctrl_c_stops_korvane_the_player_and_the_server(self):
        found = self.wait_for_a_page()
        output = self.output.read_text()
        self.assertEqual(found[0], "Engine 5 Tone Set Found", output[-3000:])
        self.assertIn("Ctrl-C stops Korvane, the sample player and the audio server", output)
        self.assertIn("run: building Korvane (a few minutes the first time)", output)
        self.assertNotIn("Built target", output)
        build_log = (self.folder / "demo" / "build.log").read_text()
        self.assertIn("Built target korvane\n", build_log)
        self.assertNotIn("korvane_unit_tests", build_log)
        self.assertTrue(processes_using(self.folder), "korvane, the player and the server run in the demo folder")

        self.assertNotEqual(self.interrupt(), 0)
        self.assertEqual(processes_using(self.folder), [])
        self.assertEqual(list(self.home.rglob("*")), [])


if __name__ == "__main__":
    unittest.main()
