"""The capture timeline on the real audio path. A sound server that goes away
and comes back: the input is lost once, alarmed by e-mail and in /metrics,
reopened with a few log lines, back when the server is, and pages are heard
again. A process stopped while a page is on the air: the page is found with
the time it was on the air and recorded with the audio that followed it, not
with what plays after the stall. An input that delivers nothing: the loss is
noticed after 2 s and its stream closed between reopenings."""

import array
import os
import re
import signal
import subprocess
import time
import unittest
import wave

from harness import CONFIG, AudioServer, KorvaneCase, Scrape, make_tone, tone_set_text
from servers import NoticeServers, Recipients, attachment, body_text, wait_until

RATE = 11025
BLOCK_SECONDS = 2048 / RATE
LOST_AFTER_SECONDS = 2
TECH = "tech@county.test"
# The share of one core a korvane waiting for its input may use: looking
# again now and then costs next to nothing, a busy loop a whole core, and
# the bound tells the two apart on a busy machine.
IDLE_CPU_SHARE = 0.2
ENGINE_5 = Recipients("engine5")

STATUS_TIME = r"\d\d:\d\d:\d\d on \d\d/\d\d/\d\d"
LOST_LINE = re.compile(rf"^audio input lost: (.+) at {STATUS_TIME}$", re.MULTILINE)
BACK_LINE = re.compile(rf"^audio input back(?: \(the reopening failed (\d+) times: (.+)\))? at {STATUS_TIME}$",
                       re.MULTILINE)
REOPEN_FAILED_LINE = re.compile(r"^reopening the audio input failed: (.+?)(?: \(before that \d+ times: .+\))?$",
                                re.MULTILINE)
DISPATCH_END = "RETURNING AND REMOVING STUFF HERE"


def registered(section, description):
    """The printed group of a page's alert; its third element is the alert time."""
    return re.compile(rf"^starting new alert\n\[\['{section}', '{description}', ([0-9.]+), 0\]\]$", re.MULTILINE)


# A page as played: a second of silence, tone A for 2 s, tone B for 3 s, then
# whatever follows. With atonelength 1.0 and btonelength 3.0 the template is
# 5 slots of A and 15 of B, one block each, so the match completes with the
# 15th block of B: 15 blocks after B began, give or take half a block as the
# blocks fall on the tone (a block counts as B once B dominates it), and
# 0.2 s before B ends.
LEAD_SECONDS, A_SECONDS, B_SECONDS = 1.0, 2.0, 3.0
MATCHED_AFTER_START = LEAD_SECONDS + A_SECONDS + 15 * BLOCK_SECONDS


def page_parts(a_hz, b_hz, *after):
    return [(LEAD_SECONDS, None), (A_SECONDS, a_hz), (B_SECONDS, b_hz), *after]


def tone_set(section, description, a_hz, b_hz, record_seconds, extra=""):
    return tone_set_text(section, description, a_hz, b_hz, record_seconds=record_seconds, release_time=0.4) + extra


def lines_between(text, first, then):
    """The log lines after the first line starting with `first` and before
    the first line after it starting with `then`."""
    lines = text.splitlines()
    start = next(i for i, line in enumerate(lines) if line.startswith(first))
    end = next(i for i in range(start + 1, len(lines)) if lines[i].startswith(then))
    return lines[start + 1:end]


def cpu_seconds(pid):
    """User and system CPU time of a process and all its threads so far."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def tone_chunks(path, chunk_seconds=0.2, loud=2000):
    """(start s, Hz) of each loud chunk of a mono 16-bit WAV; the frequency
    from its zero crossings (a plain tone crosses zero twice a cycle), which
    tells a 700-Hz tone from a 1200-Hz one to a few hertz."""
    with wave.open(str(path)) as audio:
        assert (audio.getnchannels(), audio.getsampwidth(), audio.getframerate()) == (1, 2, RATE), path
        samples = array.array("h", audio.readframes(audio.getnframes()))
    size = int(chunk_seconds * RATE)
    chunks = []
    for start in range(0, len(samples) - size + 1, size):
        chunk = samples[start:start + size]
        if max(abs(sample) for sample in chunk) < loud:
            continue
        crossings = sum((a < 0) != (b < 0) for a, b in zip(chunk, chunk[1:]))
        chunks.append((start / RATE, crossings / 2 / chunk_seconds))
    return chunks


class SoundServerOutage(KorvaneCase):
    """The private PulseAudio server stops while korvane listens and starts
    again on the same runtime folder some 10 s later."""

    config_text = None
    OUTAGE_SECONDS = 10
    # Lines korvane may log between "audio input lost" and "audio input
    # back": a failed reopening once per new reason and the alarm e-mail's
    # lines. A loop that logged every pass (two a second while the input is
    # lost) would write 20 and more in the outage; one that did not wait,
    # thousands.
    OUTAGE_LINES = 12

    def setUp(self):
        super().setUp()
        self.servers = NoticeServers(self.scratch)
        self.addCleanup(self.servers.stop)
        (self.workdir / "config.cfg").write_text(
            CONFIG + self.servers.settings(api_key=False) + "instance_id = Wache 7\n"
            f"[Korvane]\nhealth_emails = {TECH}\n")
        (self.workdir / "tones.cfg").write_text(tone_set("Tone1", "Engine 5", 853.2, 1472.9, 3,
                                                         ENGINE_5.tone_keys()))
        self.audio = AudioServer(env=self.env(**self.servers.env()))
        self.addCleanup(self.audio.stop)

    def health_mails(self):
        return self.servers.messages_to(TECH)

    def test_the_lost_input_is_said_once_alarmed_and_back_with_the_server_and_pages_are_heard_again(self):
        log = self.start_listening(self.audio, arguments=["--serve-gui"])
        port = int(re.search(r"GUI pages at http://127\.0\.0\.1:(\d+)/", log).group(1))
        self.assertEqual(Scrape(port).value("korvane_input_alarm_active", alarm="input_lost"), 0)

        stopped_at = time.monotonic()
        self.audio.stop_server()
        log = self.wait_for_log(lambda text: LOST_LINE.search(text), "the input lost")
        noticed_after = time.monotonic() - stopped_at
        scrape = Scrape(port)
        self.assertEqual(scrape.value("korvane_input_alarm_active", alarm="input_lost"), 1)
        self.assertEqual(scrape.value("korvane_input_alarms_total", alarm="input_lost"), 1)
        wait_until(lambda: self.health_mails(), "the input_lost alarm's e-mail")
        # The deliberate outage: the server stays away this long in all.
        cpu_before, outage_from = cpu_seconds(self.process.pid), time.monotonic()
        time.sleep(max(0.0, stopped_at + self.OUTAGE_SECONDS - time.monotonic()))
        outage_cpu_share = (cpu_seconds(self.process.pid) - cpu_before) / (time.monotonic() - outage_from)
        self.assertLess(noticed_after, self.OUTAGE_SECONDS, "the loss was not noticed while the server was away")
        self.audio.start_server()
        restarted_at = time.monotonic()

        log = self.wait_for_log(lambda text: BACK_LINE.search(text), "the input back")
        back_after = time.monotonic() - restarted_at
        self.assertEqual(len(LOST_LINE.findall(log)), 1, log[-3000:])
        self.assertEqual(len(BACK_LINE.findall(log)), 1, log[-3000:])
        outage = lines_between(log, "audio input lost: ", "audio input back")
        print(f"\n  loss noticed {noticed_after:.1f} s after the server stopped, back {back_after:.1f} s after it "
              f"started again; {len(outage)} log lines in between; CPU {outage_cpu_share:.0%} while away",
              flush=True)
        self.assertLessEqual(len(outage), self.OUTAGE_LINES, "\n".join(outage))
        # While the server is away korvane waits for it, looking again now and then.
        self.assertLess(outage_cpu_share, IDLE_CPU_SHARE)
        # A reopening that fails as the one before it is counted, not logged.
        reasons = REOPEN_FAILED_LINE.findall("\n".join(outage))
        self.assertTrue(all(a != b for a, b in zip(reasons, reasons[1:])), reasons)
        told = BACK_LINE.search(log)
        if told.group(1) is not None:
            self.assertGreaterEqual(int(told.group(1)), 2)
            self.assertEqual(told.group(2), reasons[-1] if reasons else None, told.group(0))

        # One alarm, one e-mail, ended in /metrics.
        scrape = Scrape(port)
        self.assertEqual(scrape.value("korvane_input_alarm_active", alarm="input_lost"), 0)
        self.assertEqual(scrape.value("korvane_input_alarms_total", alarm="input_lost"), 1)
        self.assertEqual(scrape.value("korvane_emails_sent_total", kind="health"), 1)
        (mail,) = self.health_mails()
        self.assertEqual(dict(mail["headers"])["Subject"], "Korvane Wache 7 input alarm: input_lost")
        self.assertIn("audio input lost: ", body_text(mail))

        # The input heard again: a page is found, recorded and mailed.
        page = make_tone(self.scratch / "page.wav", *page_parts(853.2, 1472.9, (2.0, 700), (3.0, None)))
        self.audio.play(page)
        self.wait_for_log(lambda text: "Engine 5 Tone Set Found" in text, "Engine 5 found")
        self.wait_for_log(lambda text: DISPATCH_END in text, "Engine 5 dispatched")
        (mp3,) = (self.workdir / "audio").glob("Engine_5_*.mp3")
        wait_until(lambda: self.servers.messages_to(ENGINE_5.mp3), "the MP3 e-mail")
        (mp3_mail,) = self.servers.messages_to(ENGINE_5.mp3)
        self.assertEqual(attachment(mp3_mail), ("audio/mpeg", mp3.name, mp3.read_bytes()))
        wait_until(lambda: len(self.servers.messages_to(ENGINE_5.text)) == 2, "both text e-mails")

        # Nothing of the outage was said again.
        log = self.log_text()
        self.assertEqual(len(LOST_LINE.findall(log)), 1)
        self.assertEqual(len(self.health_mails()), 1)


class ProcessStall(KorvaneCase):
    """Korvane is stopped (SIGSTOP) as a page starts playing and continued
    30 s later, when the page and its message have long been on the air and
    another tone plays."""

    STALL_SECONDS = 30
    MESSAGE_HZ, MESSAGE_SECONDS = 700, 10.0
    AFTER_HZ = 1200
    # How far the alert time may be from the time the page's match completed
    # on the air, beyond the private server's latency (measured on an
    # unstalled page of the same run).
    ALERT_TIME_MARGIN = 0.5

    def setUp(self):
        super().setUp()
        (self.workdir / "tones.cfg").write_text(
            tone_set("Tone1", "Engine 5", 853.2, 1472.9, 4) + "\n" + tone_set("Tone2", "Rescue 2", 600, 2000, 1))
        self.audio = AudioServer(env=self.env())
        self.addCleanup(self.audio.stop)

    def play_page(self, name, *parts):
        """Plays a page; returns when its tones were to be matched on the
        air, counted from the moment its player started."""
        page = make_tone(self.scratch / f"{name}.wav", *parts)
        started = time.time()
        self.audio.play(page)
        return started + MATCHED_AFTER_START

    def alert_time(self, section, description):
        pattern = registered(section, description)
        log = self.wait_for_log(lambda text: pattern.search(text), f"{description}'s alert registered")
        return float(pattern.search(log).group(1))

    def test_a_page_during_a_stall_keeps_its_time_on_the_air_and_its_own_recording(self):
        self.start_listening(self.audio)
        after_tone = make_tone(self.scratch / "after.wav", (10.0, self.AFTER_HZ))

        # An unstalled page: how far its alert time lies from the time its
        # match completed on the air is the latency of the private server
        # and the player's start-up.
        matched = self.play_page("control", *page_parts(600, 2000, (1.0, 700), (2.0, None)))
        latency = self.alert_time("Tone2", "Rescue 2") - matched
        self.wait_for_log(lambda text: DISPATCH_END in text, "Rescue 2 dispatched")

        # The stalled page: korvane stops before its tones are on the air and
        # continues long after its message; then another tone plays.
        matched = self.play_page("page", *page_parts(853.2, 1472.9, (self.MESSAGE_SECONDS, self.MESSAGE_HZ),
                                                     (1.0, None)))
        self.process.send_signal(signal.SIGSTOP)
        self.addCleanup(self.continue_korvane)
        time.sleep(self.STALL_SECONDS)  # the stall itself
        self.process.send_signal(signal.SIGCONT)
        self.audio.play(after_tone)

        alert_time = self.alert_time("Tone1", "Engine 5")
        offset = alert_time - matched
        print(f"\n  alert time {offset:+.3f} s from the match on the air after the stall; "
              f"{latency:+.3f} s on the unstalled page", flush=True)
        self.assertLessEqual(abs(offset), self.ALERT_TIME_MARGIN + max(latency, 0.0))
        self.assertLessEqual(abs(offset - latency), self.ALERT_TIME_MARGIN)

        log = self.wait_for_log(lambda text: text.count(DISPATCH_END) == 2, "Engine 5 dispatched")
        (wav,) = (self.workdir / "audio").glob("Engine_5_*.wav")
        self.assertEqual(wav.stem, "Engine_5_" + time.strftime("%Y_%m_%d_%H_%M_%S", time.localtime(alert_time)))
        chunks = tone_chunks(wav)
        message = [start for start, hz in chunks if abs(hz - self.MESSAGE_HZ) < 25]
        after = [start for start, hz in chunks if abs(hz - self.AFTER_HZ) < 25]
        other = [(start, hz) for start, hz in chunks if abs(hz - self.MESSAGE_HZ) >= 25]
        self.assertEqual(after, [], f"the recording holds the tone played after the stall: {chunks}")
        # Nearly all of the message; at most the chunks where B gives way to it and it ends.
        self.assertGreaterEqual(len(message) * 0.2, self.MESSAGE_SECONDS - 2, chunks)
        self.assertLessEqual(len(other), 3, chunks)

        # The stall was no loss of the input: the audio the server kept came.
        for said in ("audio input lost", "the audio input is lost", "fell behind", "started too late"):
            self.assertNotIn(said, log)

    def continue_korvane(self):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)


class SilentDevice(KorvaneCase):
    """Korvane starts on the private server's source while the server's sink,
    and with it the source, is suspended: the input opens and delivers no
    buffer at all."""

    def recording_streams(self, audio):
        listed = subprocess.run(["pactl", "list", "short", "source-outputs"], env=audio.env, check=True,
                                capture_output=True, text=True).stdout
        return [line for line in listed.splitlines() if line.strip()]

    def no_recording_stream_twice(self, audio):
        if self.recording_streams(audio):
            return False
        time.sleep(0.3)  # the width of a reopening's switch, not a wait for korvane
        return not self.recording_streams(audio)

    def test_the_loss_is_noticed_after_two_seconds_and_the_silent_stream_closed_until_its_reopening(self):
        audio = AudioServer(env=self.env())
        self.addCleanup(audio.stop)
        subprocess.run(["pactl", "suspend-sink", "korvane_sink", "1"], env=audio.env, check=True,
                       capture_output=True)
        self.start_korvane(audio.env)
        self.wait_for_log(lambda text: "pulse selected as audio input device" in text, "the input chosen")
        chosen_at = time.monotonic()
        log = self.wait_for_log(lambda text: LOST_LINE.search(text), "the input lost")
        noticed_after = time.monotonic() - chosen_at
        self.assertEqual(LOST_LINE.search(log).group(1), f"no audio for {LOST_AFTER_SECONDS} s")
        print(f"\n  loss noticed {noticed_after:.1f} s after the input was chosen", flush=True)
        # The stream opens after the device is chosen; the loop looks every 0.5 s.
        self.assertGreater(noticed_after, LOST_AFTER_SECONDS - 0.5)

        # The audio system may poll a silent source without rest: between
        # reopenings korvane keeps no recording stream on the server. Twice
        # in a row, so the moment of a reopening's own switch does not count.
        wait_until(lambda: self.no_recording_stream_twice(audio), "no recording stream while the input waits")
        self.assertIsNone(self.process.poll())

        # The source resumes: the input is back at a reopening, without a restart.
        subprocess.run(["pactl", "suspend-sink", "korvane_sink", "0"], env=audio.env, check=True,
                       capture_output=True)
        self.wait_for_log(lambda text: BACK_LINE.search(text), "the input back")
        self.assertEqual(len(LOST_LINE.findall(self.log_text())), 1)
        self.assertEqual(len(self.recording_streams(audio)), 1)


if __name__ == "__main__":
    unittest.main()
