"""Two healthy instances checking on each other through their liveness
files in a shared local folder for five minutes: no down notice; then one of
them stalled for 40 s: one down notice, and one back-up notice once it runs
again."""

import re
import unittest

from instances import HealthyThenStalled


class LivenessInASharedFolder(HealthyThenStalled):

    def test_healthy_instances_tell_nothing_and_a_stall_is_told_once_each_way(self):
        self.run_healthy_then_stalled(self.local_redundancy)
        # A write in progress shows for a moment as a temporary beside its file.
        names = sorted(path.name for path in (self.scratch / "shared").glob("instances.txt*")
                       if not re.search(r"\.tmp-[A-Za-z0-9]{6}$", path.name))
        self.assertEqual(names, ["instances.txt.Station%20backup", "instances.txt.Station%20primary"])


if __name__ == "__main__":
    unittest.main()
