"""A primary and a backup on one channel: two korvane processes in working
directories of their own hear the same page from one private audio server,
with one FTP server and one mail server. The primary notifies and records the
page in the shared tracking file; the backup finds it there and stays quiet.
When the primary stops, the backup reports it down; back, it reports itself
up. With a shared local folder instead of FTP the backup drops the page too."""

import re
import subprocess
import unittest

from harness import (BINARY, CONFIG, DEADLINE_SECONDS, MARKER_HZ, AudioServer, KorvaneCase, hears, log_text_of,
                     make_tone, stop_process, wait_for_log_of)
from servers import NoticeServers, Recipients, wait_until

CREW = Recipients("engine5")
ADMIN = "admin@station.test"
BACKUP_DELAY = 5
DOWN_SECONDS = 10  # checks every 3.3 s

TONES = f"""[Tone1]
description = Engine 5
atone = 853.2
atonelength = 1.0
btone = 1472.9
btonelength = 3.0
record_seconds = 2
release_time = 0.4
mp3_emails = {CREW.mp3}
amr_emails = {CREW.amr}
email_subject = [d] paged at [t]
email_body = Listen: [mp3]
"""


class Instance:
    """One korvane in a working directory of its own."""

    def __init__(self, folder, name, redundant_cfg, config):
        self.name = name
        self.workdir = folder / name
        self.workdir.mkdir()
        (self.workdir / "config.cfg").write_text(config)
        (self.workdir / "tones.cfg").write_text(TONES)
        (self.workdir / "redundant.cfg").write_text(redundant_cfg)
        self.process = None

    def start(self, env):
        with open(self.workdir / "output.txt", "a") as output:
            self.process = subprocess.Popen([BINARY], cwd=self.workdir, env=env, stdin=subprocess.DEVNULL,
                                            stdout=output, stderr=subprocess.STDOUT)

    def stop(self):
        if self.process:
            stop_process(self.process)
            self.process = None

    def log(self):
        return log_text_of(self.workdir)

    def wait_for_log(self, predicate, what, seconds=DEADLINE_SECONDS):
        return wait_for_log_of(self.workdir, self.process, predicate, f"{what} at {self.name}", seconds)


class PrimaryAndBackup(KorvaneCase):
    config_text = None

    def setUp(self):
        super().setUp()
        self.servers = NoticeServers(self.scratch)
        self.addCleanup(self.servers.stop)
        self.audio = AudioServer(env=self.env(**self.servers.env()))
        self.addCleanup(self.audio.stop)

    def instances(self, redundant_cfg):
        """The primary (delay 0) and the backup, each with its redundant.cfg."""
        config = CONFIG + self.servers.settings()
        pair = [Instance(self.scratch, name, redundant_cfg(name, delay), config)
                for name, delay in (("primary", 0), ("backup", BACKUP_DELAY))]
        for instance in pair:
            self.addCleanup(instance.stop)
        return pair

    def ftp_redundancy(self, name, delay):
        return f"""[Redundancy]
file_access = ftp
tone_tracking_file = tone_tracking.txt
redundant_delay = {delay}
redundant_down_alert_time = {DOWN_SECONDS}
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
"""

    def start_listening(self, pair):
        """Starts both and returns once each hears the lead-in tone."""
        for instance in pair:
            instance.start(self.audio.env)
        marker = make_tone(self.scratch / "lead-in.wav", (DEADLINE_SECONDS + 10, MARKER_HZ))
        player = self.audio.play(marker)
        try:
            for instance in pair:
                instance.wait_for_log(lambda text: hears(text, MARKER_HZ), "the lead-in tone's blocks")
        finally:
            stop_process(player)

    def page_goes_out_once(self, primary, backup):
        """Plays a page both hear: the primary notifies, the backup finds the
        primary's tracking line and drops the page."""
        page = make_tone(self.scratch / "page.wav", (1.0, None), (2.0, 853.2), (5.0, 1472.9), (4.0, None))
        self.audio.play(page)
        primary.wait_for_log(lambda text: "RETURNING AND REMOVING STUFF HERE" in text, "the dispatch")
        log = backup.wait_for_log(lambda text: "RETURNING AND REMOVING STUFF HERE" in text, "the dispatch")
        self.assertIn("found a duplicate for Engine 5 at ", log)
        backup.wait_for_log(lambda text: "Adding Engine 5 back to detection list" in text, "the re-arm")
        self.assertIn("I am primary, did not check remote file, attempting to send emails at", primary.log())
        # One MP3 and one AMR e-mail, the primary's: a backup's would say so.
        (mp3_mail,) = self.servers.messages_to(CREW.mp3)
        self.assertEqual(len(self.servers.messages_to(CREW.amr)), 1)
        self.assertNotIn("Sent from", bytes.fromhex(mp3_mail["parts"][0]["payload_hex"]).decode())
        return log

    def notices_to_admin(self, subject):
        # The subjects end with a blank, which the header leaves off.
        return [m for m in self.servers.messages_to(ADMIN) if dict(m["headers"])["Subject"] == subject.rstrip()]

    def test_over_ftp_the_backup_drops_a_page_the_primary_sent_and_reports_it_down_and_back(self):
        primary, backup = self.instances(self.ftp_redundancy)
        self.start_listening([primary, backup])
        for instance in (primary, backup):
            self.assertIn("successfully cleared tone_tracking.txt on 127.0.0.1", instance.log())
        log = self.page_goes_out_once(primary, backup)
        self.assertIn(f"waiting {BACKUP_DELAY} seconds to check remote tone_tracking.txt file on 127.0.0.1 for", log)
        self.assertIn("successfully updated tone_tracking.txt on 127.0.0.1 with Engine 5 at", primary.log())
        tracking = (self.servers.ftp_folder.parent / "tone_tracking.txt").read_text()
        self.assertRegex(tracking, r"^Engine 5\t\d+\.\d+\t0\n$")

        # Stopped, the primary falls silent; the backup tells the admin once.
        primary.stop()
        down = "Station primary Korvane down "
        backup.wait_for_log(lambda text: "Korvane instance Station primary has not been heard from for" in text,
                            "the down notice")
        wait_until(lambda: self.notices_to_admin(down), "the down notice", seconds=DEADLINE_SECONDS)
        (notice,) = self.notices_to_admin(down)
        body = bytes.fromhex(notice["parts"][0]["payload_hex"]).decode()
        self.assertIn("Korvane instance Station primary has not been heard from for 0 minutes", body)

        # The mark is stored a moment after the notice goes out. The file is
        # not locked: a run of the primary reading it before that would write
        # its line back unmarked over it, and no back-up notice would follow.
        instances = self.servers.ftp_folder.parent / "instances.txt"
        wait_until(lambda: re.search(r"^Station primary\t[^\t]+\t1$", instances.read_text(), re.MULTILINE),
                   "the primary's line marked", seconds=DEADLINE_SECONDS)

        # Started again, it finds its own line marked and says it is back.
        primary.start(self.audio.env)
        primary.wait_for_log(lambda text: "Korvane instance Station primary is back online." in text,
                             "the back-up notice")
        back = "Station primary Korvane back up "
        wait_until(lambda: self.notices_to_admin(back), "the back-up notice", seconds=DEADLINE_SECONDS)

    def test_with_a_shared_folder_the_backup_drops_the_page_as_well(self):
        (self.scratch / "shared").mkdir()
        primary, backup = self.instances(self.local_redundancy)
        self.start_listening([primary, backup])
        log = self.page_goes_out_once(primary, backup)
        shared = self.scratch / "shared" / "tone_tracking.txt"
        self.assertIn(f"waiting {BACKUP_DELAY} seconds to check local {shared} file for", log)
        self.assertRegex(shared.read_text(), r"^Engine 5\t\d+\.\d+\t0\n$")
        self.assertNotIn("Korvane down", "".join(str(m["headers"]) for m in self.servers.smtp.events("message")))


if __name__ == "__main__":
    unittest.main()
