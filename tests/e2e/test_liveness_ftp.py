"""Two healthy instances checking on each other through their liveness
files on the FTP server for five minutes: no down notice; then one of them
stalled for 40 s: one down notice, and one back-up notice once it runs again."""

import unittest

from instances import HealthyThenStalled


class LivenessOverFtp(HealthyThenStalled):

    def test_healthy_instances_tell_nothing_and_a_stall_is_told_once_each_way(self):
        self.run_healthy_then_stalled(self.ftp_redundancy)
        names = sorted(path.name for path in self.servers.ftp_folder.parent.glob("instances.txt*"))
        self.assertEqual(names, ["instances.txt", "instances.txt.Station%20backup", "instances.txt.Station%20primary"])


if __name__ == "__main__":
    unittest.main()
