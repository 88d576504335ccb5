"""What the GUI costs the live monitor. Runs korvane on a private audio server
in scratch working directories (the demo settings and tone sets) and prints:

1. idle footprint: korvane's CPU and resident memory over SECONDS of silence
   without the GUI, and again with `--serve-gui` and one page polling as the
   status page does (level and frequency 5 times a second);
   goal: the GUI adds under 5 MB and under 0.2 % of one core;
2. a remote call's round trip over loopback (pass_freq, 2000 calls), over
   plain HTTP and over TLS (allow_remote_access = 1, the generated
   certificate, pinned by the fingerprint the log shows);
   goal: median under 2 ms, under 1 ms over TLS;
3. 20 pages polling at once while a steady 1000-Hz tone plays (the demo's
   County Siren, so pages are found, recorded and announced to the pages as
   status lines meanwhile): the blocks the detection loop analysed against
   the blocks the audio held, beside the same count without pages;
   goal: the loop loses no block.

Usage: /usr/bin/python3 bench/gui_bench.py [SECONDS]   (default 30)
       /usr/bin/python3 bench/gui_bench.py round-trips  (part 2 only)
KORVANE_BINARY names another build's korvane (default build/korvane)."""

import hashlib
import re
import shutil
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests" / "support"))

from korvane_support.audio import RATE, AudioServer, make_tone  # noqa: E402
from korvane_support.bridge import Page  # noqa: E402
from korvane_support.paths import BINARY, TOP  # noqa: E402
from korvane_support.station import BLOCK_LINE, Station  # noqa: E402

CHUNK = 2048  # samples in a block

STARTED = []  # every korvane of the run, stopped at its end whatever happens


class Korvane(Station):
    """korvane on the demo's settings and tone sets, started at once."""

    def __init__(self, folder, audio, *arguments, remote_access=False):
        super().__init__(folder)
        for name in ("config.cfg", "tones.cfg"):
            shutil.copy(TOP / "scripts" / "demo" / name, self.workdir)
        if remote_access:  # the demo's config.cfg ends in Section1
            with open(self.workdir / "config.cfg", "a") as config:
                config.write("allow_remote_access = 1\n")
        (self.workdir / "gui").symlink_to(TOP / "gui")
        STARTED.append(self)
        self.start(audio.env, arguments)

    def wait_for(self, pattern):
        """The first match of `pattern` in the log, once there is one."""
        self.wait_for_log(lambda text: re.search(pattern, text, re.MULTILINE), repr(pattern))
        return re.search(pattern, self.log_text(), re.MULTILINE)

    def resident_mb(self):
        return self.resident_kb() / 1024


def play_tone(audio, seconds, hz):
    return audio.play(make_tone(audio.folder / f"tone-{hz}.wav", (seconds, hz), gain=0.3))


def poll_like_the_status_page(page, stop):
    while not stop.is_set():
        page.call("pass_max_audio_level")
        page.call("pass_freq")
        stop.wait(0.2)


def steady_state(korvane, seconds):
    """CPU share of one core and resident MB over `seconds`, after a warm-up."""
    time.sleep(5)
    start = korvane.cpu_seconds()
    time.sleep(seconds)
    return 100 * (korvane.cpu_seconds() - start) / seconds, korvane.resident_mb()


def gui_port(korvane, scheme="http"):
    return int(korvane.wait_for(rf"GUI pages at {scheme}://127\.0\.0\.1:(\d+)/").group(1))


def pinned_certificate(korvane, port):
    """The certificate korvane logged, once the server is seen to present it."""
    logged = korvane.wait_for(r"GUI certificate (\S+) SHA-256 fingerprint: ([0-9A-F:]+)$")
    presented = ssl.PEM_cert_to_DER_cert(ssl.get_server_certificate(("127.0.0.1", port)))
    digest = hashlib.sha256(presented).hexdigest().upper()
    if ":".join(digest[i:i + 2] for i in range(0, len(digest), 2)) != logged.group(2):
        raise SystemExit("the server presents another certificate than it logged")
    return korvane.workdir / logged.group(1)


def median_round_trip(page, calls=2000):
    times = []
    for _ in range(calls):
        start = time.perf_counter()
        page.call("pass_freq")
        times.append((time.perf_counter() - start) * 1000)
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.99)]


def round_trips(scratch, audio):
    plain = Korvane(scratch / "round-trip-plain", audio, "--serve-gui")
    median, p99 = median_round_trip(Page(gui_port(plain)))
    plain.stop()
    print(f"round trip, plain HTTP (2000 calls): median {median:.3f} ms, p99 {p99:.3f} ms")

    tls = Korvane(scratch / "round-trip-tls", audio, "--serve-gui", remote_access=True)
    port = gui_port(tls, "https")
    median, p99 = median_round_trip(Page(port, certificate=pinned_certificate(tls, port)))
    tls.stop()
    print(f"round trip, TLS (2000 calls):        median {median:.3f} ms, p99 {p99:.3f} ms")


def idle_footprint(scratch, audio, seconds):
    plain = Korvane(scratch / "plain", audio)
    plain.wait_for(r"Heartbeat|audio input device")
    without_gui = steady_state(plain, seconds)
    plain.stop()

    served = Korvane(scratch / "served", audio, "--serve-gui")
    page = Page(gui_port(served))
    stop = threading.Event()
    poller = threading.Thread(target=poll_like_the_status_page, args=(page, stop))
    poller.start()
    with_gui = steady_state(served, seconds)
    stop.set()
    poller.join()
    served.stop()
    print(f"idle, no GUI:           cpu {without_gui[0]:.2f} % of one core, resident {without_gui[1]:.1f} MB")
    print(f"idle, GUI + one page:   cpu {with_gui[0]:.2f} % of one core, resident {with_gui[1]:.1f} MB")
    print(f"the GUI adds:           cpu {with_gui[0] - without_gui[0]:+.2f} %, resident {with_gui[1] - without_gui[1]:+.1f} MB")


def load(scratch, audio, seconds):
    korvane = Korvane(scratch / "load", audio, "--serve-gui")
    port = gui_port(korvane)
    tone = play_tone(audio, 2 * seconds + 30, 1000)
    korvane.wait_for(BLOCK_LINE.pattern)
    for count in (0, 20):
        found_before = korvane.log_text().count("Tone Set Found")
        analysed, held, status_lines = blocks_while_polled(korvane, port, count, seconds)
        found = korvane.log_text().count("Tone Set Found") - found_before
        print(f"{count} pages polling for {seconds} s: {analysed} blocks analysed, the audio held {held:.1f} "
              f"({100 * analysed / held:.1f} %); {found} pages found, {status_lines} status lines received")
    tone.kill()
    tone.wait()
    korvane.stop()


def blocks_while_polled(korvane, port, count, seconds):
    """Blocks the loop analysed while `count` pages polled, and the blocks the
    audio of that time held."""
    pages = [Page(port) for _ in range(count)]
    stop = threading.Event()
    pollers = [threading.Thread(target=poll_like_the_status_page, args=(p, stop)) for p in pages]
    for poller in pollers:
        poller.start()
    before = len(BLOCK_LINE.findall(korvane.log_text()))
    start = time.monotonic()
    time.sleep(seconds)
    analysed = len(BLOCK_LINE.findall(korvane.log_text())) - before
    elapsed = time.monotonic() - start
    stop.set()
    for poller in pollers:
        poller.join()
    return analysed, elapsed * RATE / CHUNK, sum(len(page.status_lines) for page in pages)


def main():
    only_round_trips = sys.argv[1:] == ["round-trips"]
    seconds = int(sys.argv[1]) if len(sys.argv) > 1 and not only_round_trips else 30
    if not BINARY.exists():
        subprocess.run([TOP / "scripts" / "build", "korvane"], check=True)
    scratch = Path(tempfile.mkdtemp(prefix="korvane-gui-bench-"))
    audio = AudioServer()
    try:
        if not only_round_trips:
            idle_footprint(scratch, audio, seconds)
        round_trips(scratch, audio)
        if not only_round_trips:
            load(scratch, audio, seconds)
    finally:
        for korvane in STARTED:
            korvane.stop()
        audio.stop()
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
