"""scripts/run, the README's first command: every play of its sample pages is
recognised, the notices reach its mail catcher, the console stays short,
and Ctrl-C stops everything it started and says what mail arrived."""

import email
import email.policy
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest
import urllib.request
from pathlib import Path

from harness import BINARY, BLOCK_LINE, DEADLINE_SECONDS, SCRIPTS

BUILD = Path(os.environ.get("KORVANE_BUILD_DIR") or SCRIPTS.parent / "build")
DEBIAN_PYTHON = "/usr/bin/python3"  # scripts/run's helpers need Debian's aiosmtpd

# "12:03:27  page   Engine 5 Tone Set Found"
FOUND_LINE = re.compile(r"^(\d\d):(\d\d):(\d\d)  page   (.+) Tone Set Found$", re.MULTILINE)
BOTH_PAGES = ["Engine 5", "County Siren"]

# A config.cfg as a user left it: a GUI edit, a key of their own and the
# e-mail server of an earlier run.
USERS_CONFIG = """[Section1]
tone_offset = 0
mp3_bitrate = 32k
input_device_index = 0
output_device_index = 0
audio_threshold = 300
instance_id = station-7
email_from = chief-of-demo@station.example
email_server = smtp.earlier.example
Email_Port = 2525
email_security = STARTTLS
custom_key = kept
"""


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


def seconds_of_day(hours, minutes, seconds):
    return int(hours) * 3600 + int(minutes) * 60 + int(seconds)


def found_pages(output):
    """(second of the day, description) of each page the console reported."""
    return [(seconds_of_day(*match.groups()[:3]), match.group(4)) for match in FOUND_LINE.finditer(output)]


def kept_messages(mail_folder):
    """The messages the catcher kept, parsed."""
    return [email.message_from_bytes(path.read_bytes(), policy=email.policy.default)
            for path in sorted(mail_folder.glob("*.eml"))]


def attachments(message):
    return list(message.iter_attachments())


def engine_5_mail(mail_folder):
    """The text, MP3 and AMR messages of Engine 5's pages kept so far."""
    kinds = {"text": [], "mp3": [], "amr": []}
    for message in kept_messages(mail_folder):
        if not str(message["Subject"]).startswith("Engine 5 Page Received at "):
            continue
        files = attachments(message)
        kind = "text" if not files else files[0].get_filename().rsplit(".", 1)[-1]
        kinds.setdefault(kind, []).append(message)
    return kinds


def decoded_samples(mp3_bytes, folder):
    """The MP3's audio as 16-bit mono samples at 11025 Hz."""
    path = folder / "decoded.mp3"
    path.write_bytes(mp3_bytes)
    raw = subprocess.run(["ffmpeg", "-loglevel", "error", "-i", str(path), "-f", "s16le", "-ac", "1", "-ar", "11025",
                          "-"], check=True, capture_output=True).stdout
    return memoryview(raw).cast("h")


class DemoRun(unittest.TestCase):
    """One run of scripts/run in a demo folder of the test's own, with a HOME
    of its own and a config.cfg a user had changed: watched until two plays
    of the sample were recognised and mailed, then ended with Ctrl-C."""

    @classmethod
    def setUpClass(cls):
        if BINARY.resolve() != (BUILD / "korvane").resolve():
            raise unittest.SkipTest(f"scripts/run builds and runs {BUILD}/korvane, not the binary under test")
        if has_sound_card():
            raise unittest.SkipTest("with a sound card scripts/run plays no sample")
        cls.folder = Path(tempfile.mkdtemp(prefix="korvane-run-"))
        cls.addClassCleanup(shutil.rmtree, cls.folder, ignore_errors=True)
        cls.home = cls.folder / "home"
        cls.home.mkdir()
        cls.demo = cls.folder / "demo"
        cls.demo.mkdir()
        (cls.demo / "config.cfg").write_text(USERS_CONFIG)
        cls.output_file = cls.folder / "output.txt"
        env = {key: value for key, value in os.environ.items()
               if key not in ("PULSE_SERVER", "PULSE_COOKIE", "XDG_CONFIG_HOME")}
        env.update(HOME=str(cls.home), KORVANE_DEMO_DIR=str(cls.demo), KORVANE_BUILD_DIR=str(BUILD))
        with open(cls.output_file, "w") as output:
            # A session of its own, like a terminal's foreground job, so that
            # Ctrl-C can be sent to its process group.
            cls.run_script = subprocess.Popen([SCRIPTS / "run"], env=env, stdout=output, stderr=subprocess.STDOUT,
                                              stdin=subprocess.DEVNULL, start_new_session=True)
        cls.addClassCleanup(cls.interrupt)
        cls.watch_the_run()
        cls.status = cls.interrupt()
        cls.output_after_ctrl_c = cls.output()
        cls.processes_after_ctrl_c = processes_using(cls.folder)
        cls.home_after_ctrl_c = list(cls.home.rglob("*"))

    @classmethod
    def output(cls):
        return cls.output_file.read_text()

    @classmethod
    def interrupt(cls):
        """What Ctrl-C in the terminal does: SIGINT to the foreground group."""
        if cls.run_script.poll() is None:
            os.killpg(cls.run_script.pid, signal.SIGINT)
        return cls.run_script.wait(timeout=60)

    @classmethod
    def wait_for(cls, condition, what):
        # Setting up and building come first; both are quick when done before.
        deadline = time.monotonic() + 3 * DEADLINE_SECONDS
        while time.monotonic() < deadline and cls.run_script.poll() is None:
            if condition():
                return
            time.sleep(0.2)
        raise AssertionError(f"scripts/run never showed {what}; its output:\n{cls.output()[-3000:]}")

    @classmethod
    def watch_the_run(cls):
        """What can only be seen while the run goes on."""
        cls.wait_for(lambda: "== Korvane is listening" in cls.output(), "its banner")
        cls.config_at_start = (cls.demo / "config.cfg").read_text()
        cls.gui_url = re.search(r"GUI: +(http://127\.0\.0\.1:\d+/index\.html)", cls.output()).group(1)
        with urllib.request.urlopen(cls.gui_url, timeout=30) as page:
            cls.gui_page = page.read().decode()
        cls.wait_for(lambda: len(found_pages(cls.output())) >= 2 * len(BOTH_PAGES), "two plays' worth of pages")
        cls.wait_for(lambda: all(engine_5_mail(cls.demo / "mail").values()),
                     "Engine 5's text, MP3 and AMR mail in demo/mail")
        mp3_name = attachments(engine_5_mail(cls.demo / "mail")["mp3"][0])[0].get_filename()
        with urllib.request.urlopen(cls.gui_url.replace("index.html", f"audio/{mp3_name}"), timeout=30) as served:
            cls.recording_served_by_the_gui = served.read()
        cls.processes_while_running = processes_using(cls.folder)

    def test_every_play_of_the_sample_finds_both_pages(self):
        output = self.output_after_ctrl_c
        play_seconds = int(re.search(r"the sample, every (\d+) s", output).group(1))
        found = found_pages(output)
        self.assertEqual([page for _, page in found][:4], BOTH_PAGES * 2, output[-3000:])
        for page in BOTH_PAGES:
            first, second = [when for when, name in found if name == page][:2]
            # One play apart, not two: no play of the page went unheard.
            self.assertLess((second - first) % 86400, 1.5 * play_seconds, f"{page}: {output[-3000:]}")

    def test_a_pages_notices_reach_the_mail_catcher_with_its_recording(self):
        mail = engine_5_mail(self.demo / "mail")
        text, mp3, amr = mail["text"][0], mail["mp3"][0], mail["amr"][0]
        self.assertEqual(str(text["To"]), "engine5@station.example")
        self.assertEqual(str(text["From"]), "chief-of-demo@station.example", "the user's own From is kept")
        self.assertEqual(str(mp3["To"]), "engine5@station.example")
        self.assertEqual(str(amr["To"]), "engine5-phones@station.example")
        recording = attachments(mp3)[0]
        self.assertEqual(recording.get_content_type(), "audio/mpeg")
        self.assertRegex(recording.get_filename(), r"^Engine_5_\d{4}(_\d\d){5}\.mp3$")
        self.assertEqual(recording.get_content(), self.recording_served_by_the_gui)

        # The tone's end, then the spoken message, then the quiet that ended it.
        samples = decoded_samples(recording.get_content(), self.folder)
        seconds = len(samples) / 11025
        self.assertTrue(4 < seconds < 15, seconds)
        message = samples[int(1.5 * 11025):int((seconds - 1.5) * 11025)]
        self.assertGreater(max(abs(sample) for sample in message), 3000, "the message is in the recording")

        output = self.output_after_ctrl_c
        size = f"{round(len(recording.get_content()) / 1024)} KB"
        self.assertRegex(output, rf'  inbox  engine5@station\.example: "Engine 5 Page Received at [^"]+", '
                                 rf'{re.escape(recording.get_filename())} \({size}\)\n')
        self.assertIn("  sent   MP3 e-mail to engine5@station.example\n", output)
        self.assertIn("  sent   Text e-mail to engine5@station.example\n", output)

    def test_the_console_shows_the_gui_and_pages_but_no_block_lines(self):
        output = self.output_after_ctrl_c
        self.assertIn("<html", self.gui_page.lower())
        self.assertIn(f"  GUI:   {self.gui_url}", output)
        self.assertIn("build: building korvane in", output)
        self.assertEqual(BLOCK_LINE.findall(output), [])
        log = "".join(path.read_text() for path in (self.demo / "logfiles").glob("log_*.txt"))
        self.assertTrue(BLOCK_LINE.search(log), "the block lines stay in the log file")
        self.assertIn("Engine 5 Tone Set Found\n", log)
        self.assertIn("armed  Engine 5 is listened for again", output)

    def test_the_config_points_at_the_catcher_and_keeps_the_users_settings(self):
        port = re.search(r"a mail catcher on 127\.0\.0\.1:(\d+)", self.output_after_ctrl_c).group(1)
        config = self.config_at_start
        for line in ("email_server = 127.0.0.1", f"Email_Port = {port}", "email_security = none",
                     "email_authentication = 0", "instance_id = station-7", "custom_key = kept",
                     "email_from = chief-of-demo@station.example"):
            self.assertIn(line + "\n", config)
        self.assertNotIn("2525", config)
        self.assertNotIn("smtp.earlier.example", config)

    def test_ctrl_c_stops_everything_and_sums_up_the_mail(self):
        self.assertTrue(self.processes_while_running, "korvane, the player, the catcher and the server run")
        self.assertNotEqual(self.status, 0)
        self.assertEqual(self.processes_after_ctrl_c, [])
        self.assertEqual(self.home_after_ctrl_c, [])

        output = self.output_after_ctrl_c
        kept = len(list((self.demo / "mail").glob("*.eml")))
        summary = output[output.index("== Mail received:"):]
        self.assertTrue(summary.startswith(f"== Mail received: {kept} messages, kept in {self.demo}/mail/ ==\n"),
                        summary)
        self.assertRegex(summary, r"\n  engine5@station\.example: \d+ messages, attachments .*Engine_5_\S+\.mp3 ")
        self.assertRegex(summary, r"\n  engine5-phones@station\.example: \d+ messages?, attachments? .*\.amr ")
        self.assertRegex(summary, r"\n  dispatch@station\.example: \d+ messages?, attachments? .*County_Siren_\S+\.mp3")
        self.assertNotIn("  page   ", summary, "the summary comes after the console's last line")


class MailSettings(unittest.TestCase):
    """scripts/demo/mail_settings.py, which points a demo config.cfg at the
    catcher's port at every start of scripts/run."""

    def set_port(self, text, port="2600"):
        folder = Path(tempfile.mkdtemp(prefix="korvane-mail-settings-"))
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        config = folder / "config.cfg"
        config.write_bytes(text.encode())
        result = subprocess.run([DEBIAN_PYTHON, SCRIPTS / "demo" / "mail_settings.py", config, port],
                                capture_output=True, text=True)
        return result, config.read_bytes().decode()

    def test_the_server_keys_change_where_they_are_and_nothing_else(self):
        before = ("; the user's comment\r\n[Korvane]\r\nemail_port = 1\r\n\r\n"
                  "[Section1]\r\nEMAIL_SERVER: smtp.earlier.example\r\nemail_body = two\r\n\tlines\r\n"
                  "email_port = 587\r\n\tleft from a hand edit\r\nemail_from = me@station.example\r\n"
                  "email_security = SSL\r\nemail_authentication = 1\r\ninstance_id = station-7\r\n\r\n"
                  "[Other]\r\nemail_server = elsewhere.example\r\n")
        result, after = self.set_port(before)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(after, before.replace("EMAIL_SERVER: smtp.earlier.example", "EMAIL_SERVER = 127.0.0.1")
                         .replace("email_port = 587\r\n\tleft from a hand edit", "email_port = 2600")
                         .replace("email_security = SSL", "email_security = none")
                         .replace("email_authentication = 1", "email_authentication = 0"))

    def test_missing_keys_and_an_empty_sender_are_added_to_the_section(self):
        result, after = self.set_port("[Section1]\ntone_offset = 0\nemail_from =\n\n[Tone1]\natone = 1\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(after, "[Section1]\ntone_offset = 0\nemail_from = korvane-demo@station.example\n"
                                "email_server = 127.0.0.1\nemail_port = 2600\nemail_security = none\n"
                                "email_authentication = 0\n\n[Tone1]\natone = 1\n")

    def test_a_file_without_the_section_is_left_alone(self):
        before = "[Tone1]\nemail_port = 1\n"
        result, after = self.set_port(before)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("no [Section1] section", result.stderr)
        self.assertEqual(after, before)


if __name__ == "__main__":
    unittest.main()
