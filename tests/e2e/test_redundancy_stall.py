"""A primary stalled (SIGSTOP) while pages play, and its backup: the backup
sends each page once, the primary, continued, catches up on the audio the
server kept, finds the backup's lines and sends nothing again. A station
paged twice, 50 s apart, is two pages: both go out."""

import time
import unittest

from harness import stop_process
from instances import CREW, DISPATCH_END, ENGINE_PAGE, MEDICS, RESCUE_PAGE, TwoInstances


class StalledPrimary(TwoInstances):

    def play_through(self, name, parts):
        """Plays a page and returns once all of it was played."""
        player = self.play(name, parts)
        player.wait()
        stop_process(player)

    def stall_ends(self, primary, stalled_at, seconds):
        """The stall ends `seconds` after it began; the primary then hears
        what the audio server kept for it and finishes every page it found."""
        time.sleep(max(0.0, stalled_at + seconds - time.monotonic()))  # the stall itself
        primary.resume()
        self.caught_up(primary, "the stall")
        return self.all_dispatched(primary, "every page found after the stall")

    def test_two_pages_during_a_40_s_stall_go_out_once_each(self):
        primary, backup = self.instances(self.ftp_redundancy)
        self.start_listening([primary, backup])
        primary.stall()
        stalled_at = time.monotonic()
        self.play_through("engine", ENGINE_PAGE)
        self.play_through("rescue", RESCUE_PAGE)
        backup.wait_for_log(lambda text: text.count(DISPATCH_END) == 2, "both pages dispatched")
        log = self.stall_ends(primary, stalled_at, 40)

        # Continued, the primary hears both pages from the audio the server kept,
        # and drops them: the backup's lines are in the file.
        for description in ("Engine 5", "Rescue 2"):
            self.assertIn(f"{description} Tone Set Found", log)
            self.assertIn(f"found a duplicate for {description} at ", log)
        self.assertEqual(self.audio_mails(CREW), (1, 1))
        self.assertEqual(self.audio_mails(MEDICS), (1, 1))

    def test_a_station_paged_twice_50_s_apart_goes_out_twice(self):
        primary, backup = self.instances(self.ftp_redundancy)
        self.start_listening([primary, backup])
        primary.stall()
        stalled_at = time.monotonic()
        self.play_through("first", ENGINE_PAGE)
        backup.wait_for_log(lambda text: DISPATCH_END in text, "the first page dispatched")
        time.sleep(max(0.0, stalled_at + 50 - time.monotonic()))  # the second toning, 50 s after the first
        self.play_through("second", ENGINE_PAGE)
        log = backup.wait_for_log(lambda text: text.count(DISPATCH_END) == 2, "the second page dispatched")
        self.assertNotIn("found a duplicate", log)
        self.assertEqual(log.count("claimed ["), 2)
        # Continued, the primary drops every toning it hears from the kept audio.
        log = self.stall_ends(primary, stalled_at, 0)
        self.assertGreaterEqual(log.count("Engine 5 Tone Set Found"), 1)
        self.assertEqual(log.count("found a duplicate for Engine 5 at "), log.count("Engine 5 Tone Set Found"))

        self.assertEqual(self.audio_mails(CREW), (2, 2))
        tracking = (self.servers.ftp_folder.parent / "tone_tracking.txt").read_text()
        sent = [line.split("\t") for line in tracking.splitlines() if line.startswith("Engine 5\t")]
        self.assertEqual([fields[3] for fields in sent], ["Station backup", "Station backup"])
        first, second = (float(fields[4]) for fields in sent)
        self.assertAlmostEqual(second - first, 50, delta=5)


if __name__ == "__main__":
    unittest.main()
