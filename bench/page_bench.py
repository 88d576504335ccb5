"""What the page benchmarks share: the tests' shared support (stand-in
servers, the private audio server, a base config.cfg, korvane in a working
directory of its own; tests/support, put on the path here), and `korvane
page` run in a fresh working directory on a recorded message. KORVANE_BINARY
names another build's korvane (default build/korvane)."""

import shutil
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))

from korvane_support.audio import AudioServer, make_tone  # noqa: E402
from korvane_support.paths import BINARY  # noqa: E402
from korvane_support.settings import CONFIG, mail_settings  # noqa: E402
from korvane_support.stand_ins import StandIn  # noqa: E402
from korvane_support.station import BLOCK_LINE, Station, hear_marker  # noqa: E402
from korvane_support.waiting import stop_process, wait_until  # noqa: E402

__all__ = ["AudioServer", "BINARY", "BLOCK_LINE", "CONFIG", "StandIn", "Station", "check_binary", "hear_marker",
           "mail_settings", "make_message", "make_tone", "run_page", "stop_process", "wait_until"]


def check_binary():
    if not BINARY.exists():
        raise SystemExit(f"no korvane binary at {BINARY} (run scripts/build first)")


def make_message(path, seconds):
    """A recorded message: a steady 700-Hz tone."""
    make_tone(path, (seconds, 700))


def run_page(work, files, message):
    """Runs `korvane page Tone1` on `message` in a fresh `work` folder holding
    `files` (name: text); returns the end of its recording, the WAV file's
    modification time."""
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir()
    for name, text in files.items():
        (work / name).write_text(text)
    subprocess.run([BINARY, "page", "Tone1", "--audio", message], cwd=work, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    (wav,) = (work / "audio").glob("*.wav")
    return wav.stat().st_mtime
