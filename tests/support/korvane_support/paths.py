"""Where the tests find the tree's scripts, the stand-in servers and the
korvane binary: the test runner names each in the environment; a benchmark
run from the tree by hand falls back to the tree itself."""

import os
from pathlib import Path

TOP = Path(__file__).resolve().parents[3]
SCRIPTS = Path(os.environ.get("KORVANE_SCRIPTS", TOP / "scripts"))
SERVERS = Path(os.environ.get("KORVANE_TEST_SERVERS", TOP / "tests" / "integration" / "servers"))
BINARY = Path(os.environ.get("KORVANE_BINARY", TOP / "build" / "korvane"))
