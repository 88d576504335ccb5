"""The sample recording in samples/ and the commands the README gives for it,
run from the top folder of the repository: `korvane scan` finds the two
pages of samples/tones.cfg in samples/pages.flac, and `korvane tones` lists
them with a section each, both closing with their summary line. The checks
allow for what another sox may change (tolerances, not bytes), so they hold
as well for a sample scripts/make-samples makes afresh; and the script makes
the same bytes every time it runs here."""

import re
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import BINARY, DEADLINE_SECONDS, SCRIPTS
from test_tones import HERTZ, LINE, summary, times_left_open

TOP = SCRIPTS.parent

# The pages scripts/make-samples puts into the sample: (start s, end s, what
# `korvane scan` prints for it, what `korvane tones` says).
PAGES = [
    (0.5, 3.8, ["Tone1", "Medic 3"], ("two-tone", [853.2, 1472.9], "Tone1")),
    (4.6, 7.1, ["Longtone1", "All Call"], ("long-tone", [1000.0], "Longtone1")),
]
FOUND = "2 pages in 7.6 s"


def make_samples(folder):
    """A fresh sample made by the script in `folder`/samples, beside a copy
    of the shipped tone file, so the README's commands run there as they are."""
    samples = folder / "samples"
    samples.mkdir(parents=True)
    shutil.copy(TOP / "samples" / "tones.cfg", samples)
    subprocess.run([SCRIPTS / "make-samples", samples], check=True, capture_output=True, timeout=DEADLINE_SECONDS)
    return samples / "pages.flac"


class Sample(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = Path(tempfile.mkdtemp(prefix="korvane-e2e-samples-"))
        cls.fresh = [make_samples(cls.scratch / name) for name in ("first", "second")]
        # The top folders the README's commands run from.
        cls.tops = {"shipped": TOP, "made afresh": cls.fresh[0].parent.parent}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    def run_in(self, top, *arguments):
        # `build/korvane` in the README: this build's binary.
        return subprocess.run([BINARY, *arguments], cwd=top, capture_output=True, text=True, timeout=DEADLINE_SECONDS)

    def test_scan_finds_both_pages_of_the_sample_tone_file(self):
        for what, top in self.tops.items():
            with self.subTest(what):
                result = self.run_in(top, "scan", "--tones", "samples/tones.cfg", "samples/pages.flac")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(times_left_open(result.stderr), summary("scan", "samples/pages.flac", FOUND))
                lines = [line.split("\t") for line in result.stdout.splitlines()]
                self.assertEqual([line[1:] for line in lines], [said for _, _, said, _ in PAGES], result.stdout)
                for (seconds, *_), (start, end, *_) in zip(lines, PAGES):
                    self.assertRegex(seconds, r"^\d+\.\d{3}$")
                    # The match completes with the block that ends the page's last slot.
                    self.assertTrue(start < float(seconds) <= end + 0.2, (seconds, start, end))

    def test_tones_lists_both_pages_with_a_section_each(self):
        for what, top in self.tops.items():
            with self.subTest(what):
                result = self.run_in(top, "tones", "samples/pages.flac")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(times_left_open(result.stderr), summary("tones", "samples/pages.flac", FOUND))
                listing, blank, sections = result.stdout.partition("\n\n")
                self.assertEqual(blank, "\n\n", result.stdout)
                lines = listing.splitlines()
                self.assertEqual(len(lines), len(PAGES), listing)
                for line, (start, _, _, (kind, tones, section)) in zip(lines, PAGES):
                    match = LINE.match(line)
                    self.assertIsNotNone(match, line)
                    self.assertEqual((match["file"], match["kind"], match["section"]),
                                     ("samples/pages.flac", kind, section))
                    self.assertAlmostEqual(float(match["start"]), start, delta=0.1, msg=line)
                    heard = [float(hz) for hz in HERTZ.findall(match["tones"])]
                    self.assertEqual(len(heard), len(tones), line)
                    for hz, true_hz in zip(heard, tones):
                        self.assertLess(abs(hz / true_hz - 1), 0.003, line)
                self.assertEqual(re.findall(r"^\[(\w+)\]$", sections, re.MULTILINE), ["Tone1", "Longtone1"])
                self.assertEqual(re.findall(r"^description = (.*)$", sections, re.MULTILINE),
                                 ["Page at 0.5 s in pages.flac", "Page at 4.6 s in pages.flac"])

    def test_the_script_makes_the_same_small_file_every_time(self):
        first, second = (path.read_bytes() for path in self.fresh)
        self.assertEqual(first, second)
        for what, sample in (("shipped", TOP / "samples" / "pages.flac"), ("made afresh", self.fresh[0])):
            self.assertLess(sample.stat().st_size, 70_000, what)


if __name__ == "__main__":
    unittest.main()
