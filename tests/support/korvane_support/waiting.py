"""Waits with deadlines and the end of processes we started. Nothing here
sleeps for a fixed time to let something get ready: a wait polls for what
proves it, and one that succeeds returns at once."""

import signal
import time

# An idle machine answers in a second or two; a busy CI machine or a
# sanitizer build may need far longer.
DEADLINE_SECONDS = 120


def wait_until(predicate, what, seconds=DEADLINE_SECONDS, interval=0.1):
    """Polls predicate until it gives a true value, which it returns; raises
    an AssertionError naming `what` after the deadline."""
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"never saw {what} within {seconds} s")
        time.sleep(interval)


def stop_process(process):
    """Ends a process we started, by its pid, and reaps it."""
    if process.poll() is None:
        process.send_signal(signal.SIGKILL)
    process.wait()
