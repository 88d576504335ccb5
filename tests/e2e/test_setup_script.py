"""scripts/setup as a user who cannot install packages names what is
missing and how to install it, and installs through sudo when it may."""

import os
import shutil
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import SCRIPTS

MISSING = "korvane-test-package-that-is-not-installed"


class SetupWithoutRoot(unittest.TestCase):
    """Runs a copy of scripts/setup whose package list names one package
    that is not installed, as an unprivileged user (nobody when the tests run
    as root), with a PATH of every usual command except, or with a fake, sudo."""

    def setUp(self):
        self.folder = Path(tempfile.mkdtemp(prefix="korvane-setup-"))
        self.addCleanup(shutil.rmtree, self.folder, ignore_errors=True)
        scripts = self.folder / "scripts"
        scripts.mkdir()
        shutil.copy(SCRIPTS / "setup", scripts / "setup")
        (scripts / "debian-packages.txt").write_text(f"# one present, one missing\nbash\n{MISSING}\n")
        self.bin = self.folder / "bin"
        self.bin.mkdir()
        for folder in os.environ.get("PATH", "/usr/bin:/bin").split(":"):
            if not os.path.isdir(folder):
                continue
            for name in os.listdir(folder):
                if name != "sudo" and not (self.bin / name).exists():
                    (self.bin / name).symlink_to(Path(folder) / name)
        self.as_user = []
        if os.geteuid() == 0:
            self.as_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]
            for path in [self.folder, *self.folder.rglob("*")]:
                if not path.is_symlink():
                    path.chmod(path.stat().st_mode | stat.S_IROTH | stat.S_IXOTH | stat.S_IWOTH)

    def run_setup(self):
        env = dict(os.environ, PATH=str(self.bin), HOME=str(self.folder))
        return subprocess.run([*self.as_user, str(self.folder / "scripts" / "setup")], env=env,
                              capture_output=True, text=True, timeout=120)

    def fake_sudo(self, script):
        (self.bin / "sudo").write_text(f"#!/bin/sh\n{script}\n")
        (self.bin / "sudo").chmod(0o755)

    def test_without_sudo_or_without_its_permission_it_names_the_packages_and_the_command_and_fails(self):
        for name, sudo in [("no sudo", None), ("sudo that refuses", "echo 'not in the sudoers file' >&2; exit 1")]:
            with self.subTest(name):
                if sudo:
                    self.fake_sudo(sudo)
                result = self.run_setup()
                self.assertNotEqual(result.returncode, 0, result.stdout + result.stderr)
                lines = result.stderr.splitlines()
                self.assertIn(f"setup: Korvane needs these Debian packages: {MISSING}", lines)
                self.assertIn("Run this script as root, or install sudo", result.stderr)
                self.assertIn(f"  apt-get install -y --no-install-recommends {MISSING}", lines)
                self.assertNotIn("command not found", result.stderr)

    def test_with_sudo_it_installs_the_missing_packages_through_sudo(self):
        calls = self.folder / "sudo-calls"
        self.fake_sudo(f'echo "$*" >> {calls}')
        result = self.run_setup()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        made = calls.read_text().splitlines()
        installs = [call for call in made if "apt-get install" in call and call.endswith(f" {MISSING}")]
        self.assertEqual(len(installs), 1, made)
        self.assertIn("setup: installing 1 Debian packages", result.stdout)


if __name__ == "__main__":
    unittest.main()
