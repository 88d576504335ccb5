"""Loopback ports for the tests' servers.

A port the kernel hands out for bind(0) lies in its ephemeral range, which
is also where every outgoing connection on the machine takes its local port.
A server that a test stops and starts again on the same port (a mail server
outage, a broker restart) could then find its port taken by some other
test's connection, so its port is chosen below that range."""

import random
import socket
from pathlib import Path

_LOWEST = 10000


def _ephemeral_start():
    try:
        return int(Path("/proc/sys/net/ipv4/ip_local_port_range").read_text().split()[0])
    except (OSError, ValueError, IndexError):
        return 32768


def _bindable(port):
    with socket.socket() as probe:
        probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            probe.bind(("127.0.0.1", port))
        except OSError:
            return False
        return True


def free_port():
    """A loopback port nobody listens on now, outside the ephemeral range,
    so that it is still free when a server restarts on it."""
    highest = _ephemeral_start() - 1
    if highest - _LOWEST >= 1000:
        for port in random.sample(range(_LOWEST, highest + 1), 200):
            if _bindable(port):
                return port
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]
