"""scripts/setup as a user who cannot install packages names what is
missing and how to install it; through sudo it installs what a use needs,
shows apt's progress and names a failing step with what to run again; a
node and npm already on the PATH serve, and a Node.js too old for the
browser tests stops it."""

import json
import os
import shutil
import stat
import subprocess
import tempfile
import unittest
from pathlib import Path

from harness import SCRIPTS

MISSING = "korvane-test-package-that-is-not-installed"
RUN_ONLY = "korvane-test-package-only-for-running"
TEST_ONLY = "korvane-test-package-only-for-tests"

# What `apt-get install` reports on its status descriptor while it works.
APT_STATUS = "".join(f"dlstatus:1:{percent}.0000:Retrieving file\n" for percent in (0, 5, 12, 48, 55, 100)) + \
    "".join(f"pmstatus:bash:{percent}.5000:Unpacking bash\n" for percent in (0, 33, 34, 99))


def copy_of_setup(test, lists):
    """A temporary folder with scripts/setup and the package lists named in
    `lists` (use: text), removed after the test."""
    folder = Path(tempfile.mkdtemp(prefix="korvane-setup-"))
    test.addCleanup(shutil.rmtree, folder, ignore_errors=True)
    scripts = folder / "scripts"
    scripts.mkdir()
    shutil.copy(SCRIPTS / "setup", scripts / "setup")
    for use, text in lists.items():
        (scripts / f"debian-packages-{use}.txt").write_text(text)
    return folder


class Setup(unittest.TestCase):
    """Runs a copy of scripts/setup and its package lists (one package of
    each list is not installed), as an unprivileged user (nobody when the
    tests run as root), with a PATH of every usual command except sudo,
    node and npm; a test adds fakes of these. Its dpkg-query knows only bash,
    so the machine's own Node.js packages make no difference."""

    def setUp(self):
        self.folder = copy_of_setup(self, {"build": f"# one present, one missing\nbash\n{MISSING}\n",
                                           "run": f"{RUN_ONLY}  # with a comment\n",
                                           "test": f"\n{TEST_ONLY}\nnodejs\nnpm\n"})
        self.bin = self.folder / "bin"
        self.bin.mkdir()
        for folder in os.environ.get("PATH", "/usr/bin:/bin").split(":"):
            if not os.path.isdir(folder):
                continue
            for name in os.listdir(folder):
                if name not in ("sudo", "node", "npm", "apt-get", "dpkg-query") and not (self.bin / name).exists():
                    (self.bin / name).symlink_to(Path(folder) / name)
        self.fake("dpkg-query", '[ "${@: -1}" = bash ] && printf "install ok installed"')
        self.calls = self.folder / "calls"
        self.as_user = []
        if os.geteuid() == 0:
            self.as_user = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"]

    def run_setup(self, *arguments):
        if self.as_user:
            for path in [self.folder, *self.folder.rglob("*")]:
                if not path.is_symlink():
                    path.chmod(path.stat().st_mode | stat.S_IROTH | stat.S_IXOTH | stat.S_IWOTH)
        env = dict(os.environ, PATH=str(self.bin), HOME=str(self.folder))
        return subprocess.run([*self.as_user, str(self.folder / "scripts" / "setup"), *arguments], env=env,
                              capture_output=True, text=True, timeout=120)

    def fake(self, name, script):
        (self.bin / name).write_text(f"#!/bin/bash\n{script}\n")
        (self.bin / name).chmod(0o755)

    def fake_apt(self, update="exit 0"):
        """An apt-get that records its calls, reports progress on its status
        descriptor and plans two new packages; `update` is its update step."""
        self.fake("sudo", 'if [ "$1" = -v ]; then exit 0; fi; exec "$@"')
        self.fake("apt-get", f"""echo "apt-get $*" >> {self.calls}
case "$*" in
  update*) {update} ;;
  *--assume-no*) echo "0 upgraded, 2 newly installed, 0 to remove and 0 not upgraded."
    echo "Need to get 412 MB of archives."
    echo "After this operation, 1512 MB of additional disk space will be used." ;;
  *Status-Fd=3*) printf '{APT_STATUS}' >&3; echo "0 upgraded, 2 newly installed, 0 to remove and 0 not upgraded." ;;
esac""")

    def installs(self):
        return [call for call in self.calls.read_text().splitlines() if " -y " in call]

    def test_without_sudo_or_without_its_permission_it_names_the_packages_and_the_command_and_fails(self):
        for name, sudo in [("no sudo", None), ("sudo that refuses", "echo 'not in the sudoers file' >&2; exit 1")]:
            with self.subTest(name):
                if sudo:
                    self.fake("sudo", sudo)
                result = self.run_setup("run")
                self.assertNotEqual(result.returncode, 0, result.stdout + result.stderr)
                lines = result.stderr.splitlines()
                self.assertIn(f"setup: Korvane needs these Debian packages: {RUN_ONLY} {MISSING}", lines)
                self.assertIn("Run this script as root, or install sudo", result.stderr)
                self.assertIn(f"  apt-get install -y --no-install-recommends {RUN_ONLY} {MISSING}", lines)
                self.assertNotIn("command not found", result.stderr)

    def test_each_use_installs_its_own_lists_through_sudo_with_the_plan_and_a_line_per_tenth(self):
        self.fake_apt()
        self.fake("node", "echo v20.1.0")
        self.fake("npm", "exit 0")
        cases = [
            ("run", [RUN_ONLY, MISSING]),
            # node and npm on the PATH stand in for Debian's packages.
            ("test", [RUN_ONLY, TEST_ONLY, MISSING]),
        ]
        for use, packages in cases:
            with self.subTest(use):
                self.calls.unlink(missing_ok=True)
                result = self.run_setup(use)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(len(self.installs()), 1, self.calls.read_text())
                self.assertTrue(self.installs()[0].endswith(" " + " ".join(sorted(packages))), self.installs())
                self.assertIn(f"setup: installing {len(packages)} Debian packages for '{use}' "
                              "(2 new packages, 412 MB to download, 1512 MB more on disk)", result.stdout)
                progress = [line for line in result.stdout.splitlines() if line.startswith("setup:   ")]
                self.assertEqual(progress, ["setup:   downloading 0%", "setup:   downloading 10%",
                                            "setup:   downloading 40%", "setup:   downloading 50%",
                                            "setup:   downloading 100%", "setup:   unpacking and configuring 0%",
                                            "setup:   unpacking and configuring 30%",
                                            "setup:   unpacking and configuring 90%"])

    def test_without_npm_on_the_path_debians_npm_is_installed(self):
        self.fake_apt()
        self.fake("node", "echo v18.20.4")
        result = self.run_setup("test")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertTrue(self.installs()[0].endswith(f" {RUN_ONLY} {TEST_ONLY} {MISSING} npm"), self.installs())

    def test_a_failing_step_is_named_with_its_output_and_what_to_run_again(self):
        self.fake_apt(update="echo 'Temporary failure resolving deb.debian.org' >&2; exit 100")
        result = self.run_setup("run")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn("Temporary failure resolving deb.debian.org", result.stderr)
        self.assertIn("setup: 'apt-get update' failed (its output is above).", result.stderr)
        self.assertIn("run scripts/setup run again", result.stderr)
        self.assertIn(f"  apt-get install -y --no-install-recommends {RUN_ONLY} {MISSING}", result.stderr.splitlines())
        self.assertEqual(self.installs(), [])

    def test_an_unknown_use_is_refused(self):
        result = self.run_setup("everything")
        self.assertEqual(result.returncode, 2)
        self.assertIn("usage: scripts/setup [run|test|fuzz]", result.stderr)


class BrowserPackages(unittest.TestCase):
    """The npm step of a copy of scripts/setup whose Debian packages are all
    present, with tests/browser/package.json as it is and a fake node."""

    def setUp(self):
        self.folder = copy_of_setup(self, {use: "bash\n" for use in ("build", "run", "test")})
        browser = self.folder / "tests" / "browser"
        browser.mkdir(parents=True)
        for name in ("package.json", "package-lock.json"):
            shutil.copy(SCRIPTS.parent / "tests" / "browser" / name, browser / name)
        self.bin = self.folder / "bin"
        self.bin.mkdir()

    def test_a_node_older_than_the_packages_declare_stops_setup_before_npm_runs(self):
        needed = json.loads((self.folder / "tests" / "browser" / "package.json").read_text())["engines"]["node"]
        self.assertEqual(needed, ">=18", "the packages must run on Debian 12's Node.js 18")
        (self.bin / "node").write_text("#!/bin/sh\necho v16.20.2\n")
        (self.bin / "npm").write_text(f"#!/bin/sh\ntouch {self.folder}/npm-ran\n")
        for fake in ("node", "npm"):
            (self.bin / fake).chmod(0o755)
        env = dict(os.environ, PATH=f"{self.bin}:{os.environ['PATH']}")
        result = subprocess.run([self.folder / "scripts" / "setup", "test"], env=env, capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(f"setup: the browser tests need Node.js 18 or later; {self.bin}/node is v16.20.2.",
                      result.stderr)
        self.assertFalse((self.folder / "npm-ran").exists())


if __name__ == "__main__":
    unittest.main()
