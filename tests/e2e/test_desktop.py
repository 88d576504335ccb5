"""The desktop side of the operator interface on a real X display made by
`xvfb-run -a`: the error window that audio device failures show, the error
box raised from a task while the GTK loop runs and from the GTK thread at
start-up, the finding "no display" without one, and that none of it loads
an OpenGL driver unless the operator's GDK_GL asks for one. The program
itself loads GTK, in its desktop module, only on a display.

The probe (tests/desktop) shows them the way the program does and says on
standard output when a window has been drawn; the test then takes a
screenshot of the whole X screen with `xwd`, keeps it as a PNG under the test
artefacts, asks the X server for the window's title with `xprop`, and looks
for drawn text in the window's title bar and body. Nothing waits a fixed
time: every wait is on a line the probe prints or on what the X server shows."""

import os
import queue
import re
import signal
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import zlib
from pathlib import Path

from harness import CONFIG, DEADLINE_SECONDS, AudioServer, KorvaneCase, stop_process

PROBE = Path(os.environ["KORVANE_DESKTOP_PROBE"])
ARTIFACTS = Path(os.environ["KORVANE_ARTIFACTS"]) / "desktop"

AUDIO_TITLE = "Audio Device Error"
AUDIO_TEXT = "Input device 'USB Audio Süd' could not be opened"
TONES_TITLE = "tones.cfg warning"
TONES_TEXT = "Section [Engine 5] found more than once in tones.cfg"

# How dark a pixel must be to count as the ink of text on GTK's light theme.
INK_LUMINANCE = 110
# The title bar drawn inside the window: its top rows.
TITLE_BAR_ROWS = 40
# What Mesa maps once GTK sets up OpenGL: the driver and its compiler.
GL_DRIVER = re.compile(r"libLLVM|_dri\.so|libGLX_mesa|libEGL_mesa")


class VirtualDisplay:
    """An X display from `xvfb-run -a`, kept alive by a `cat` that ends when
    its input is closed; its clients get the display, the cookie file and a
    home of their own. The server never resets: by default it does when its
    last client leaves, and a probe that connects meanwhile finds no display."""

    def __init__(self):
        self.home = Path(tempfile.mkdtemp(prefix="korvane-desktop-"))
        self.holder = subprocess.Popen(
            ["xvfb-run", "-a", "-s", "-screen 0 800x600x24 -nolisten tcp -noreset",
             "sh", "-c", 'echo "$DISPLAY $XAUTHORITY"; exec cat'],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, start_new_session=True)
        announced = self.holder.stdout.readline().split()
        if len(announced) != 2:
            self.stop()
            raise RuntimeError("xvfb-run did not start a display")
        display, cookie = announced
        self.env = dict(os.environ, DISPLAY=display, XAUTHORITY=cookie, HOME=str(self.home),
                        XDG_CONFIG_HOME=str(self.home / ".config"), NO_AT_BRIDGE="1")
        self.env.pop("WAYLAND_DISPLAY", None)

    def stop(self):
        self.holder.stdin.close()
        try:
            self.holder.wait(timeout=DEADLINE_SECONDS)
        except subprocess.TimeoutExpired:
            # xvfb-run and its Xvfb share the session this test gave them.
            os.killpg(self.holder.pid, signal.SIGKILL)
            self.holder.wait()
        self.holder.stdout.close()
        subprocess.run(["rm", "-rf", str(self.home)], check=False)

    def window(self, title):
        """(id, x, y, width, height) of the viewable window named `title`, or None."""
        found = subprocess.run(["xwininfo", "-name", title], env=self.env, capture_output=True, text=True)
        if found.returncode != 0 or "IsViewable" not in found.stdout:
            return None
        value = {key: int(number, 0) for key, number in
                 re.findall(r"(Window id|Absolute upper-left X|Absolute upper-left Y|Width|Height):\s+(\S+)",
                            found.stdout)}
        return (value["Window id"], value["Absolute upper-left X"], value["Absolute upper-left Y"],
                value["Width"], value["Height"])

    def title_of(self, window_id):
        """The window's title as the X server holds it (UTF-8)."""
        shown = subprocess.run(["xprop", "-id", hex(window_id), "_NET_WM_NAME"], env=self.env,
                               capture_output=True, text=True, check=True).stdout
        match = re.search(r'= "(.*)"$', shown.strip())
        return match.group(1) if match else None

    def screenshot(self, png):
        """The whole X screen as rows (see read_xwd), also written to `png`."""
        raw = subprocess.run(["xwd", "-root", "-silent"], env=self.env, capture_output=True, check=True).stdout
        width, height, rows = read_xwd(raw)
        png.parent.mkdir(parents=True, exist_ok=True)
        write_png(png, width, height, rows)
        return rows


def read_xwd(raw):
    """Width, height and rows of (red, green, blue) byte strings of a ZPixmap
    xwd dump of a true-colour screen (24 or 32 bits per pixel)."""
    fields = struct.unpack(">25I", raw[:100])
    header_size, pixmap_format, width, height = fields[0], fields[2], fields[4], fields[5]
    byte_order, bits_per_pixel, bytes_per_line = fields[7], fields[11], fields[12]
    masks, colours = fields[14:17], fields[19]
    if pixmap_format != 2 or bits_per_pixel not in (24, 32) or any(mask.bit_count() != 8 for mask in masks):
        raise ValueError(f"unexpected xwd dump: format {pixmap_format}, {bits_per_pixel} bits per pixel")
    data = raw[header_size + 12 * colours:]
    step = bits_per_pixel // 8
    # Which byte of a pixel holds each colour, from its mask and byte order.
    places = [((mask & -mask).bit_length() - 1) // 8 for mask in masks]
    if byte_order != 0:
        places = [step - 1 - place for place in places]
    rows = []
    for y in range(height):
        line = data[y * bytes_per_line:y * bytes_per_line + width * step]
        rows.append(tuple(line[place::step] for place in places))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    lines = []
    for red, green, blue in rows:
        line = bytearray(3 * width)
        line[0::3], line[1::3], line[2::3] = red, green, blue
        lines.append(b"\0" + line)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                     + chunk(b"IDAT", zlib.compress(b"".join(lines))) + chunk(b"IEND", b""))


def ink(rows, x, y, width, height):
    """How many pixels of the area look like drawn text: dark pixels."""
    return sum(1 for red, green, blue in rows[y:y + height]
               for r, g, b in zip(red[x:x + width], green[x:x + width], blue[x:x + width])
               if 0.299 * r + 0.587 * g + 0.114 * b < INK_LUMINANCE)


class Probe:
    """The desktop probe; its output lines arrive in a queue so that every
    wait has a deadline."""

    def __init__(self, env, mode, title, text):
        self.process = subprocess.Popen([PROBE, mode, title, text], env=env, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, bufsize=1)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def next_line(self):
        try:
            line = self.lines.get(timeout=DEADLINE_SECONDS)
        except queue.Empty:
            raise AssertionError(f"the probe printed nothing for {DEADLINE_SECONDS} s") from None
        if line is None:
            self.process.wait()
            raise AssertionError(f"the probe ended with status {self.process.returncode}: "
                                 f"{self.process.stderr.read()}")
        return line

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def wait(self):
        return self.process.wait(timeout=DEADLINE_SECONDS)

    def stop(self):
        stop_process(self.process)
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            stream.close()


class DesktopCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = VirtualDisplay()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

    def start_probe(self, mode, title, text):
        probe = Probe(self.display.env, mode, title, text)
        self.addCleanup(probe.stop)
        return probe

    def screenshot_of(self, probe, title, name):
        """Waits until the probe's window named `title` is viewable, then
        keeps a screenshot; returns the window and the screen's rows."""
        deadline = time.monotonic() + DEADLINE_SECONDS
        while (window := self.display.window(title)) is None:
            self.assertIsNone(probe.process.poll(), f"the probe ended before a window {title!r} was viewable")
            self.assertLess(time.monotonic(), deadline, f"no window {title!r} became viewable")
            time.sleep(0.02)
        return window, self.display.screenshot(ARTIFACTS / f"{name}.png")

    def assert_drawn_with_title(self, window, rows, title):
        window_id, x, y, width, height = window
        self.assertEqual(self.display.title_of(window_id), title)
        self.assertGreater(height, TITLE_BAR_ROWS)
        self.assertGreater(ink(rows, x, y, width, TITLE_BAR_ROWS), 0, "no title drawn in the window's title bar")
        self.assertGreater(ink(rows, x, y + TITLE_BAR_ROWS, width, height - TITLE_BAR_ROWS), 0,
                           "no text drawn in the window's body")

    def test_error_window_shows_title_and_text_for_two_seconds_before_the_caller_goes_on(self):
        probe = self.start_probe("window", AUDIO_TITLE, AUDIO_TEXT)
        self.assertEqual(probe.next_line(), "showing the error window")
        started = time.monotonic()
        # The GTK thread is paused while the window shows, so the probe cannot
        # say when it is drawn: the screen is watched until the window's text is.
        deadline = started + DEADLINE_SECONDS
        while True:
            window, rows = self.screenshot_of(probe, AUDIO_TITLE, "error-window")
            _, x, y, width, height = window
            if ink(rows, x, y + TITLE_BAR_ROWS, width, height - TITLE_BAR_ROWS) > 0:
                break
            self.assertIsNone(probe.process.poll(), "the probe ended before its window was drawn")
            self.assertLess(time.monotonic(), deadline, "the error window was never drawn")
        self.assert_drawn_with_title(window, rows, AUDIO_TITLE)
        self.assertEqual(probe.next_line(), "error window done")
        self.assertGreaterEqual(time.monotonic() - started, 2.0)
        self.assertEqual(probe.wait(), 0)

    def test_error_window_from_a_task_holds_its_line_in_the_first_cell_of_its_grid(self):
        probe = self.start_probe("window-from-task", AUDIO_TITLE, AUDIO_TEXT)
        self.assertEqual(probe.next_line(), f"shown title={AUDIO_TITLE} header={AUDIO_TITLE} text={AUDIO_TEXT}")
        window, rows = self.screenshot_of(probe, AUDIO_TITLE, "error-window-from-task")
        self.assert_drawn_with_title(window, rows, AUDIO_TITLE)
        self.assertEqual(probe.next_line(), "error window done")
        self.assertEqual(probe.wait(), 0)

    def check_error_box(self, mode):
        probe = self.start_probe(mode, TONES_TITLE, TONES_TEXT)
        self.assertEqual(probe.next_line(), f"shown title={TONES_TITLE} header={TONES_TITLE} text={TONES_TEXT}")
        window, rows = self.screenshot_of(probe, TONES_TITLE, f"error-box-{mode}")
        self.assert_drawn_with_title(window, rows, TONES_TITLE)
        # While the box waits for the operator, another thread still answers.
        probe.send("ping")
        self.assertEqual(probe.next_line(), "pong")
        probe.send("close")
        self.assertEqual(probe.next_line(), "box returned, close pressed before: yes")
        self.assertEqual(probe.wait(), 0)
        self.assertIsNone(self.display.window(TONES_TITLE), "the box stayed on screen after its button")

    def test_error_box_raised_from_a_task_while_the_loop_runs_waits_for_its_button(self):
        self.check_error_box("box")

    def test_error_box_raised_on_the_gtk_thread_at_start_up_waits_for_its_button(self):
        self.check_error_box("box-startup")

    def test_an_opengl_driver_is_loaded_only_when_the_operators_gdk_gl_asks_for_it(self):
        for gdk_gl, loaded in ((None, False), ("always", True)):
            with self.subTest(GDK_GL=gdk_gl):
                env = {key: value for key, value in self.display.env.items() if key != "GDK_GL"}
                if gdk_gl is not None:
                    env["GDK_GL"] = gdk_gl
                probe = Probe(env, "window-from-task", AUDIO_TITLE, AUDIO_TEXT)
                self.addCleanup(probe.stop)
                self.assertTrue(probe.next_line().startswith("shown title="))
                mapped = set(GL_DRIVER.findall(Path(f"/proc/{probe.process.pid}/maps").read_text()))
                self.assertEqual(bool(mapped), loaded, f"mapped while the window showed: {sorted(mapped)}")
                self.assertEqual(probe.next_line(), "error window done")
                self.assertEqual(probe.wait(), 0)

    def test_without_a_display_there_is_no_error_window_and_nothing_is_printed(self):
        env = {key: value for key, value in self.display.env.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        finished = subprocess.run([PROBE, "window", AUDIO_TITLE, AUDIO_TEXT], env=env, capture_output=True,
                                  text=True, timeout=DEADLINE_SECONDS, stdin=subprocess.DEVNULL)
        self.assertEqual((finished.returncode, finished.stdout, finished.stderr), (3, "", ""))


class DesktopModule(KorvaneCase):
    # The tray's start action would otherwise open the pages in a browser.
    config_text = CONFIG + "start_headless = 1\n"

    def test_gtk_is_loaded_only_on_a_display_where_the_tray_starts_the_monitor(self):
        display = VirtualDisplay()
        self.addCleanup(display.stop)
        headless = {key: value for key, value in display.env.items() if key not in ("DISPLAY", "WAYLAND_DISPLAY")}
        # Headless the pages are served when asked for; on the display only
        # the tray's start action, once its loop runs, serves them.
        for env, on_display, arguments in ((headless, False, ["--serve-gui"]), (display.env, True, [])):
            with self.subTest(on_display=on_display):
                self.new_workdir()
                audio = AudioServer(env=env)
                self.addCleanup(audio.stop)
                self.start_korvane(audio.env, arguments=arguments)
                self.wait_for_log(lambda text: "GUI pages at" in text, "the GUI server")
                mapped = Path(f"/proc/{self.process.pid}/maps").read_text()
                self.assertEqual("libkorvane_desktop.so" in mapped, on_display)
                self.assertEqual("libgtk-3.so" in mapped, on_display)
                self.assertEqual("libayatana-appindicator3.so" in mapped, on_display)
                self.stop_korvane()


if __name__ == "__main__":
    unittest.main()
