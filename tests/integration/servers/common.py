"""Helpers shared by the stand-in servers: the ready file the test waits
for, and the event log (one JSON object per line) the test reads back."""
import json
import os
import threading

_lock = threading.Lock()


class Recorder:
    def __init__(self, path):
        self.path = path

    def record(self, **event):
        line = json.dumps(event, sort_keys=True)
        with _lock, open(self.path, "a", encoding="utf-8") as out:
            out.write(line + "\n")
            out.flush()


def announce_port(ready_path, port):
    """Written last and renamed into place, so the test never reads half a file."""
    temporary = ready_path + ".part"
    with open(temporary, "w", encoding="utf-8") as out:
        json.dump({"port": port, "pid": os.getpid()}, out)
    os.replace(temporary, ready_path)
