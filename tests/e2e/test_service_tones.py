"""With a paging-service account the service's pager groups are the tone
sets: korvane asks the HTTPS stand-in for them at start-up, writes them as
its tones.cfg, adopts the service's polling interval, and hears a page of a
group that only the service holds, reporting it with the group's id."""

import unittest

from harness import CONFIG, AudioServer, KorvaneCase, MARKER_HZ, make_tone
from servers import PAGER_GROUPS, NoticeServers, wait_until

LOCAL = """[Tone1]
description = Engine 5
atone = 853.2
btone = 1472.9
"""


class ServiceToneSync(KorvaneCase):
    config_text = None

    def setUp(self):
        super().setUp()
        self.servers = NoticeServers(self.scratch, pager_groups=PAGER_GROUPS, polling_seconds=600)
        self.addCleanup(self.servers.stop)
        (self.workdir / "config.cfg").write_text(CONFIG + self.servers.settings())
        (self.workdir / "tones.cfg").write_text(LOCAL)
        self.audio = AudioServer(env=self.env(**self.servers.env()))
        self.addCleanup(self.audio.stop)

    def test_the_services_groups_become_the_tone_sets_and_a_page_of_one_is_reported(self):
        log = self.start_listening(self.audio)
        self.assertIn("succesfully updated tone info from OzL", log)
        self.assertEqual(len(self.servers.tone_queries()), 1)
        tones = (self.workdir / "tones.cfg").read_text()
        self.assertIn("[Tone1]\natone = 600\natonelength = 1.0\nbtone = 2000\nbtonelength = 3.0\n", tones)
        self.assertIn("description = Rescue 2 – Süd\nozl_tone_id = grp-rescue-2\n", tones)
        self.assertIn("[Longtone1]\nlongtone = 1200\nlongtonelength = 4.5\ndescription = Siren\n", tones)
        self.assertNotIn("Engine 5", tones)
        self.assertNotIn("record_delay", tones)
        # 600 s of the service is 10 minutes, saved as update_interval.
        self.assertIn("update_interval = 10.0\n", (self.workdir / "config.cfg").read_text())

        page = make_tone(self.scratch / "page.wav", (1.0, None), (2.0, 600), (5.0, 2000), (1.0, None),
                         (2.0, MARKER_HZ))
        self.audio.play(page)
        self.wait_for_log(lambda text: "Rescue 2 – Süd Tone Set Found" in text, "Rescue 2 found")
        wait_until(lambda: self.servers.service_queries(), "the prealert")
        self.assertIn("grp-rescue-2", self.servers.service_queries()[0])


if __name__ == "__main__":
    unittest.main()
