"""Several korvane processes on one channel, for the end-to-end tests of a
primary and its backups: each in a working directory of its own with its
config.cfg, tones.cfg and redundant.cfg, all hearing the same private audio
server, sharing one FTP server or one local folder for the tracking files.
Instances are started, stopped, stalled (SIGSTOP) and continued by pid."""

import re
import signal
import time

from harness import CONFIG, DEADLINE_SECONDS, AudioServer, KorvaneCase, make_tone
from korvane_support.station import Station, hear_marker
from servers import NoticeServers, Recipients, wait_until

CREW = Recipients("engine5")
MEDICS = Recipients("rescue2")
ADMIN = "admin@station.test"
DISPATCH_END = "RETURNING AND REMOVING STUFF HERE"
# The marker of catching up: not the lead-in's tone, whose end the server
# may have kept for an instance stalled right after it was heard.
CATCH_UP_HZ = 450.0


def tone_set(section, description, a_hz, b_hz, recipients):
    return f"""[{section}]
description = {description}
atone = {a_hz}
atonelength = 1.0
btone = {b_hz}
btonelength = 3.0
record_seconds = 2
release_time = 0.4
mp3_emails = {recipients.mp3}
amr_emails = {recipients.amr}
email_subject = [d] paged at [t]
email_body = Listen: [mp3]
"""


TONES = tone_set("Tone1", "Engine 5", 853.2, 1472.9, CREW) + "\n" + tone_set("Tone2", "Rescue 2", 600, 2000, MEDICS)

# A page: lead-in silence, A, B, and the silence that ends its recording.
ENGINE_PAGE = ((1.0, None), (2.0, 853.2), (5.0, 1472.9), (4.0, None))
RESCUE_PAGE = ((1.0, None), (2.0, 600), (5.0, 2000), (4.0, None))


class Instance(Station):
    """One korvane in a working directory of its own, which can be stalled."""

    def __init__(self, folder, name, redundant_cfg, config):
        super().__init__(folder / name, {"config.cfg": config, "tones.cfg": TONES, "redundant.cfg": redundant_cfg})
        self.stalled = False

    def stop(self):
        self.resume()
        super().stop()

    def stall(self):
        self.process.send_signal(signal.SIGSTOP)
        self.stalled = True

    def resume(self):
        if self.stalled and self.process.poll() is None:
            self.process.send_signal(signal.SIGCONT)
        self.stalled = False

    def log(self):
        return self.log_text()

    def wait_for_log(self, predicate, what, seconds=DEADLINE_SECONDS):
        return super().wait_for_log(predicate, f"{what} at {self.name}", seconds)


class TwoInstances(KorvaneCase):
    """A primary (delay 0) and a backup on the private audio server, with
    the stand-in mail, FTP and paging-service servers."""

    config_text = None
    BACKUP_DELAY = 5
    DOWN_SECONDS = 10

    def setUp(self):
        super().setUp()
        self.servers = NoticeServers(self.scratch)
        self.addCleanup(self.servers.stop)
        self.audio = AudioServer(env=self.env(**self.servers.env()))
        self.addCleanup(self.audio.stop)
        (self.scratch / "shared").mkdir()

    def instances(self, redundant_cfg, configs=None):
        """The primary and the backup, each with its redundant.cfg and, when
        `configs` gives one, its own config.cfg."""
        config = CONFIG + self.servers.settings()
        configs = configs or {}
        pair = [Instance(self.scratch, name, redundant_cfg(name, delay), configs.get(name, config))
                for name, delay in (("primary", 0), ("backup", self.BACKUP_DELAY))]
        for instance in pair:
            self.addCleanup(instance.stop)
        return pair

    def ftp_redundancy(self, name, delay):
        return f"""[Redundancy]
file_access = ftp
tone_tracking_file = tone_tracking.txt
redundant_delay = {delay}
redundant_down_alert_time = {self.DOWN_SECONDS}
redundant_instance_alias = Station {name}
ftp_server = 127.0.0.1
ftp_port = {self.servers.ftp.port}
ftp_username = uploader
ftp_password = {NoticeServers.FTP_PASSWORD}
KVN_tracking_file = instances.txt
redundant_admin_email = {ADMIN}
"""

    def local_redundancy(self, name, delay):
        return f"""[Redundancy]
file_access = local
tone_tracking_file = {self.scratch / "shared" / "tone_tracking.txt"}
redundant_delay = {delay}
redundant_down_alert_time = {self.DOWN_SECONDS}
redundant_instance_alias = Station {name}
KVN_tracking_file = {self.scratch / "shared" / "instances.txt"}
redundant_admin_email = {ADMIN}
"""

    def start_listening(self, instances):
        """Starts them and returns once each hears the lead-in tone."""
        marks = [len(instance.log()) for instance in instances]
        for instance in instances:
            instance.start(self.audio.env)
        hear_marker(self.audio, instances, "the lead-in tone's blocks", marks)

    def play(self, name, parts):
        return self.audio.play(make_tone(self.scratch / f"{name}.wav", *parts))

    def caught_up(self, instance, what):
        """Plays the catch-up marker until `instance` logs its blocks after what
        it logged so far: it has heard everything played before."""
        hear_marker(self.audio, [instance], f"the marker after {what}", hz=CATCH_UP_HZ)

    def all_dispatched(self, instance, what):
        """Waits until every page `instance` found was dispatched or dropped."""
        return instance.wait_for_log(
            lambda text: text.count(DISPATCH_END) == text.count(" Tone Set Found") and DISPATCH_END in text, what)

    def audio_mails(self, recipients):
        """How many MP3 and AMR e-mails reached `recipients`, on every mail server given."""
        return (len(self.servers.messages_to(recipients.mp3)), len(self.servers.messages_to(recipients.amr)))

    def notices_to_admin(self, subject):
        # The subjects end with a blank, which the header leaves off.
        return [m for m in self.servers.messages_to(ADMIN) if dict(m["headers"])["Subject"] == subject.rstrip()]


class HealthyThenStalled(TwoInstances):
    """Two healthy instances checking on each other for five minutes with a
    down alert time of 15 s (a check every 4.95 s), then one stalled for 40 s:
    no notice while both run, then one down notice and one back-up notice."""

    DOWN_SECONDS = 15
    HEALTHY_SECONDS = 300
    STALL_SECONDS = 40

    CHECK_LINE = re.compile(r"^checking \S*instances\.txt ", re.MULTILINE)

    def checks_in(self, text):
        return len(self.CHECK_LINE.findall(text))

    def checks_of(self, instance):
        return self.checks_in(instance.log())

    def run_healthy_then_stalled(self, redundant_cfg):
        primary, backup = self.instances(redundant_cfg)
        self.start_listening([primary, backup])
        for instance in (primary, backup):
            instance.wait_for_log(lambda text: self.checks_in(text) > 0, "the first liveness check")
        started = time.monotonic()
        while time.monotonic() - started < self.HEALTHY_SECONDS:
            time.sleep(5)  # the healthy stretch itself, looked at every 5 s
            self.assertEqual(self.servers.messages_to(ADMIN), [], "a notice while both instances run")
        healthy_checks = [self.checks_of(instance) for instance in (primary, backup)]
        print(f"\n  {healthy_checks[0]} and {healthy_checks[1]} liveness checks in "
              f"{self.HEALTHY_SECONDS} s, no notice", flush=True)
        # A third of the down time apart: each ran most of its checks.
        for count in healthy_checks:
            self.assertGreater(count, self.HEALTHY_SECONDS / (0.33 * self.DOWN_SECONDS) / 2)

        backup.stall()
        stalled_at = time.monotonic()
        down = "Station backup Korvane down "
        primary.wait_for_log(lambda text: "Korvane instance Station backup has not been heard from for" in text,
                             "the down notice")
        time.sleep(max(0.0, stalled_at + self.STALL_SECONDS - time.monotonic()))  # the stall itself
        backup.resume()
        back = "Station backup Korvane back up "
        backup.wait_for_log(lambda text: "Korvane instance Station backup is back online." in text,
                            "the back-up notice")
        # Three more checks of each after the return: nothing more is told.
        after = [self.checks_of(instance) for instance in (primary, backup)]
        for instance, count in zip((primary, backup), after):
            instance.wait_for_log(lambda text, count=count: self.checks_in(text) >= count + 3, "three more checks")
        wait_until(lambda: self.notices_to_admin(back), "the back-up notice received", seconds=DEADLINE_SECONDS)
        self.assertEqual(len(self.notices_to_admin(down)), 1)
        self.assertEqual(len(self.notices_to_admin(back)), 1)
        self.assertEqual(len(self.servers.messages_to(ADMIN)), 2)
