"""A primary and a backup on one channel: two korvane processes in working
directories of their own hear the same page from one private audio server,
with one FTP server and one mail server. The primary claims the page in the
shared tracking file, notifies and records it as sent; the backup finds it
there and stays quiet. When the primary stops, the backup reports it down;
back, it reports itself up. With a shared local folder instead of FTP the
backup drops the page too. A primary whose first mail attempt fails keeps
its backup waiting on its claim: the page still goes out once."""

import re
import unittest

from harness import CONFIG, DEADLINE_SECONDS
from instances import CREW, DISPATCH_END, ENGINE_PAGE, TwoInstances
from servers import StandIn, wait_until


class PrimaryAndBackup(TwoInstances):

    def page_goes_out_once(self, primary, backup):
        """Plays a page both hear: the primary notifies, the backup finds the
        primary's tracking line and drops the page."""
        self.play("page", ENGINE_PAGE)
        primary.wait_for_log(lambda text: DISPATCH_END in text, "the dispatch")
        log = backup.wait_for_log(lambda text: DISPATCH_END in text, "the dispatch")
        self.assertIn("found a duplicate for Engine 5 at ", log)
        backup.wait_for_log(lambda text: "Adding Engine 5 back to detection list" in text, "the re-arm")
        self.assertIn("I am primary, checked remote file, attempting to send emails at", primary.log())
        self.assertIn("claimed [", primary.log())
        # One MP3 and one AMR e-mail, the primary's: a backup's would say so.
        (mp3_mail,) = self.servers.messages_to(CREW.mp3)
        self.assertEqual(len(self.servers.messages_to(CREW.amr)), 1)
        self.assertNotIn("Sent from", bytes.fromhex(mp3_mail["parts"][0]["payload_hex"]).decode())
        return log

    def assert_tracking_lines(self, text):
        """The primary's claim first, then its sent line and the backup's
        claim (made after its delay)."""
        number = r"\d+\.\d+"
        first, *others = text.splitlines(keepends=True)
        self.assertRegex(first, rf"^\.claim\t{number}\t0\tStation primary\tEngine 5\n$")
        page_time = first.split("\t")[1]
        self.assertEqual(len(others), 2, text)
        sent = [line for line in others if line.startswith("Engine 5\t")]
        self.assertEqual(len(sent), 1, text)
        self.assertRegex(sent[0], rf"^Engine 5\t{number}\t0\tStation primary\t{re.escape(page_time)}\n$")
        (claim,) = [line for line in others if line not in sent]
        self.assertRegex(claim, rf"^\.claim\t{number}\t{self.BACKUP_DELAY}\tStation backup\tEngine 5\n$")

    def test_over_ftp_the_backup_drops_a_page_the_primary_sent_and_reports_it_down_and_back(self):
        primary, backup = self.instances(self.ftp_redundancy)
        self.start_listening([primary, backup])
        for instance in (primary, backup):
            self.assertIn("successfully cleared tone_tracking.txt on 127.0.0.1", instance.log())
        log = self.page_goes_out_once(primary, backup)
        self.assertIn(f"waiting {self.BACKUP_DELAY} seconds to check remote tone_tracking.txt file on 127.0.0.1 for",
                      log)
        self.assertIn("successfully updated tone_tracking.txt on 127.0.0.1 with Engine 5 at", primary.log())
        self.assert_tracking_lines((self.servers.ftp_folder.parent / "tone_tracking.txt").read_text())

        # Stopped, the primary falls silent; the backup tells the admin once.
        primary.stop()
        down = "Station primary Korvane down "
        backup.wait_for_log(lambda text: "Korvane instance Station primary has not been heard from for" in text,
                            "the down notice")
        wait_until(lambda: self.notices_to_admin(down), "the down notice", seconds=DEADLINE_SECONDS)
        (notice,) = self.notices_to_admin(down)
        body = bytes.fromhex(notice["parts"][0]["payload_hex"]).decode()
        self.assertIn("Korvane instance Station primary has not been heard from for 0 minutes", body)

        # The backup keeps the mark in its own liveness file, which nobody else writes.
        backup_file = self.servers.ftp_folder.parent / "instances.txt.Station%20backup"
        wait_until(lambda: re.search(r"^Station primary\t[^\t]+\t1$", backup_file.read_text(), re.MULTILINE),
                   "the primary marked in the backup's file", seconds=DEADLINE_SECONDS)

        # Started again, it finds itself reported down and says it is back, once.
        primary.start(self.audio.env)
        primary.wait_for_log(lambda text: "Korvane instance Station primary is back online." in text,
                             "the back-up notice")
        back = "Station primary Korvane back up "
        wait_until(lambda: self.notices_to_admin(back), "the back-up notice", seconds=DEADLINE_SECONDS)
        wait_until(lambda: not re.search(r"^Station primary\t", backup_file.read_text(), re.MULTILINE),
                   "the mark dropped from the backup's file", seconds=DEADLINE_SECONDS)
        self.assertEqual(len(self.notices_to_admin(down)), 1)
        self.assertEqual(len(self.notices_to_admin(back)), 1)

    def test_with_a_shared_folder_the_backup_drops_the_page_as_well(self):
        primary, backup = self.instances(self.local_redundancy)
        self.start_listening([primary, backup])
        log = self.page_goes_out_once(primary, backup)
        shared = self.scratch / "shared" / "tone_tracking.txt"
        self.assertIn(f"waiting {self.BACKUP_DELAY} seconds to check local {shared} file for", log)
        self.assert_tracking_lines(shared.read_text())
        for instance in (primary, backup):
            self.assertTrue((self.scratch / "shared" / f"instances.txt.Station%20{instance.name}").exists())
        self.assertEqual(self.servers.messages_to("admin@station.test"), [])


class SlowPrimary(TwoInstances):
    """The primary's mail server answers its first message 451, so its MP3
    e-mail goes out at the second attempt, 5 s later; the backup checks 3 s
    after its recording and finds the primary's claim without a sent line."""

    BACKUP_DELAY = 3

    def test_a_primary_retrying_its_mail_keeps_the_backup_waiting_and_the_page_goes_out_once(self):
        busy = StandIn("busy_smtp_server.py", "--busy-messages", "1")
        self.addCleanup(busy.stop)
        config = self.servers.settings()
        primary_config = re.sub(r"email_port = \d+", f"email_port = {busy.port}", config)
        primary, backup = self.instances(self.ftp_redundancy, {"primary": CONFIG + primary_config})
        self.start_listening([primary, backup])
        self.play("page", ENGINE_PAGE)

        primary.wait_for_log(lambda text: DISPATCH_END in text, "the dispatch")
        log = backup.wait_for_log(lambda text: DISPATCH_END in text, "the dispatch")
        self.assertRegex(log, r"found a claim for Engine 5 at \d+\.\d+ by Station primary without a sent line - "
                              r"waiting up to \d+\.\d+ seconds")
        self.assertIn("found a duplicate for Engine 5 at ", log)
        self.assertNotIn("got no sent line", log)
        self.assertEqual(len(busy.events("busy")), 1)

        def mails(address):
            return [m for m in busy.events("message") if address in m["rcpt_tos"]] + self.servers.messages_to(address)
        self.assertEqual((len(mails(CREW.mp3)), len(mails(CREW.amr))), (1, 1))


if __name__ == "__main__":
    unittest.main()
