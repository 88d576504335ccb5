#!/usr/bin/python3
"""Runs `korvane scan --tones tones.cfg NAME.flac` and `korvane tones
NAME.flac` over every FLAC file of this folder and compares what each prints
with NAME.scan.txt and NAME.tones.txt beside it: standard output, then
standard error (its summary line). Any changed, added or missing line fails
the check with a unified diff.

Normalised before comparing, and nothing else: the CPU time of the summary
line, "(took 0.02 s)", which differs from run to run, becomes "(took N s)".
The files are named relative to this folder, so no path depends on where the
tree is.

Usage (from anywhere):
  tests/recordings/check_recordings.py            compare
  tests/recordings/check_recordings.py --accept   rewrite the expected files
The binary is $KORVANE_BINARY, by default build/korvane of this tree.
"""

import argparse
import difflib
import os
import re
import subprocess
import sys

FOLDER = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(FOLDER))
TONE_FILE = "tones.cfg"
RUN_SECONDS = 120  # a generous bound for a few seconds of audio; only a hang meets it
TOOK = re.compile(r"\(took \d+(\.\d+)? s\)")


def commands(recording):
    """Each expected file's suffix and the korvane arguments whose output it holds."""
    return [
        ("scan", ["scan", "--tones", TONE_FILE, recording]),
        ("tones", ["tones", recording]),
    ]


def normalise(text):
    return TOOK.sub("(took N s)", text)


class CorpusError(Exception):
    pass


def run_korvane(binary, arguments):
    """The normalised output of one run; fails when korvane does not end with
    status 0, since every recording and the tone file here are readable."""
    result = subprocess.run([binary, *arguments], cwd=FOLDER, capture_output=True, text=True, timeout=RUN_SECONDS)
    if result.returncode != 0:
        raise CorpusError(f"korvane {' '.join(arguments)}: exit status {result.returncode}\n{result.stderr}")
    return normalise(result.stdout + result.stderr)


def read_expected(path):
    try:
        with open(path, encoding="utf-8") as expected:
            return expected.read()
    except FileNotFoundError:
        return None


def write_atomically(path, text):
    temporary = path + ".new"
    with open(temporary, "w", encoding="utf-8") as out:
        out.write(text)
    os.replace(temporary, path)


def difference(expected_path, expected, actual, arguments):
    if expected is None:
        return f"{os.path.basename(expected_path)} is missing (check_recordings.py --accept writes it)\n"
    diff = difflib.unified_diff(expected.splitlines(keepends=True), actual.splitlines(keepends=True),
                                fromfile=os.path.basename(expected_path), tofile="korvane " + " ".join(arguments))
    return "".join(line if line.endswith("\n") else line + "\n\\ No newline at end of file\n" for line in diff)


def recordings():
    names = sorted(name for name in os.listdir(FOLDER) if name.endswith(".flac"))
    if not names:
        raise CorpusError(f"no FLAC files in {FOLDER}")
    return names


def stale_expected_files(names):
    """Expected files whose recording is gone: the check would pass without them."""
    expected = {f"{name[:-len('.flac')]}.{suffix}.txt" for name in names for suffix, _ in commands(name)}
    return sorted(name for name in os.listdir(FOLDER)
                  if re.fullmatch(r".+\.(scan|tones)\.txt", name) and name not in expected)


def check(binary, accept):
    """Prints every difference (or, accepting, rewrites the expected files
    that differ); returns how many outputs were compared and how many of
    them, or of the stale expected files, are problems left."""
    names = recordings()
    compared = problems = 0
    for name in names:
        for suffix, arguments in commands(name):
            expected_path = os.path.join(FOLDER, f"{name[:-len('.flac')]}.{suffix}.txt")
            actual = run_korvane(binary, arguments)
            expected = read_expected(expected_path)
            compared += 1
            if actual == expected:
                continue
            if accept:
                write_atomically(expected_path, actual)
                print(f"check_recordings: rewrote {os.path.basename(expected_path)}")
            else:
                sys.stdout.write(difference(expected_path, expected, actual, arguments))
                problems += 1
    for stale in stale_expected_files(names):
        print(f"check_recordings: {stale} has no recording beside it; remove it")
        problems += 1
    return compared, problems


def main():
    parser = argparse.ArgumentParser(description="Compares korvane's scan and tones output on the recordings here "
                                     "with the accepted output.")
    parser.add_argument("--accept", action="store_true", help="rewrite the expected files with the current output")
    options = parser.parse_args()
    binary = os.path.abspath(os.environ.get("KORVANE_BINARY", os.path.join(TOP, "build", "korvane")))
    try:
        compared, problems = check(binary, options.accept)
    except (CorpusError, OSError, subprocess.TimeoutExpired) as error:
        print(f"check_recordings: {error}", file=sys.stderr)
        return 1
    if problems:
        if not options.accept:
            print("check_recordings: the output changed; if the change is deliberate, accept it with "
                  "tests/recordings/check_recordings.py --accept and commit the expected files", file=sys.stderr)
        return 1
    print(f"check_recordings: {compared} outputs as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
