"""The korvane binary's command line and console: --version and --help, and
a console that goes away while korvane runs."""

import os
import subprocess
import unittest

from harness import BINARY, DEADLINE_SECONDS, KorvaneCase, build_version_pattern


class Options(unittest.TestCase):
    def run_binary(self, *arguments):
        return subprocess.run([BINARY, *arguments], capture_output=True, text=True, timeout=DEADLINE_SECONDS)

    def test_version_names_the_version_and_the_libraries(self):
        result = self.run_binary("--version")
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        self.assertRegex(lines[0], f"^Korvane version {build_version_pattern()}$")
        for library in ("PortAudio", "libcurl/", "OpenSSL", "libsndfile", "libsodium"):
            self.assertIn(library, result.stdout)

    def test_help_says_what_korvane_does_without_a_subcommand(self):
        result = self.run_binary("--help")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("Without a subcommand Korvane starts monitoring in the current directory", result.stdout)
        self.assertIn("scan", result.stdout)


class ClosedConsole(KorvaneCase):
    def test_a_console_that_is_gone_does_not_end_korvane_and_the_log_goes_on(self):
        reading, writing = os.pipe()
        os.close(reading)  # the console has gone before korvane prints its first line
        env = self.env(PULSE_SERVER=f"unix:{self.scratch}/no-server/native")
        try:
            process = subprocess.Popen([BINARY], cwd=self.workdir, env=env, stdin=subprocess.DEVNULL,
                                       stdout=writing, stderr=subprocess.DEVNULL)
        finally:
            os.close(writing)
        process.wait(timeout=DEADLINE_SECONDS)

        # It ran to the no-input error, whose exit ends with status 0.
        self.assertEqual(process.returncode, 0)
        log = self.log_text()
        self.assertTrue(log.startswith("Version: "), log)
        self.assertIn("No audio input devices found.", log)


if __name__ == "__main__":
    unittest.main()
