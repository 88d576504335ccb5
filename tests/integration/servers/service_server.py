"""HTTPS stand-in for the paging service on loopback. Every request is
recorded (path, headers, body); answers come in turn from a script, a JSON
list whose last entry repeats:
  {"status": 200, "body": "..."}  answer with that status and body text
  {"hang": true}                  read the request and never answer
With --tone-answer, a tone query (one asking for the pager groups) gets that
entry instead and takes no turn of the script. With --hang-prealert, a
prealert (an alert query without audio) is read and held open without an
answer; with --release-prealert FILE as well, it is answered from the script
once FILE exists."""
import argparse
import json
import os
import threading
import time
from http.server import BaseHTTPRequestHandler

from common import Recorder, serve_http

TONE_QUERY = "getMutualPagerGroupsList"
RELEASE_POLL_SECONDS = 0.05


def is_prealert(body):
    try:
        query = json.loads(body)["query"]
    except (ValueError, KeyError, TypeError):
        return False
    return "addAlert" in query and "audio:" not in query


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready", required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--tone-answer")
    parser.add_argument("--hang-prealert", action="store_true", help="hold every prealert open, unanswered")
    parser.add_argument("--release-prealert", help="answer the held prealerts once this file exists")
    return parser.parse_args()


def main():
    arguments = parse_arguments()
    recorder = Recorder(arguments.events)
    with open(arguments.script, encoding="utf-8") as source:
        script = json.load(source)
    tone_answer = None
    if arguments.tone_answer:
        with open(arguments.tone_answer, encoding="utf-8") as source:
            tone_answer = json.load(source)
    turn = {"next": 0}
    turn_lock = threading.Lock()

    def next_answer():
        with turn_lock:
            answer = script[min(turn["next"], len(script) - 1)]
            turn["next"] += 1
            return answer

    def hold_until_released():
        """Returns once the release file exists; without one, never."""
        while not (arguments.release_prealert and os.path.exists(arguments.release_prealert)):
            time.sleep(RELEASE_POLL_SECONDS)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("utf-8", "replace")
            recorder.record(event="request", method="POST", path=self.path,
                            headers=[[name, value] for name, value in self.headers.items()],
                            body=body)
            if arguments.hang_prealert and is_prealert(body):
                hold_until_released()
            answer = tone_answer if tone_answer and TONE_QUERY in body else next_answer()
            if answer.get("hang"):
                time.sleep(3600)
                return
            data = answer.get("body", "").encode("utf-8")
            self.send_response(answer.get("status", 200))
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    serve_http(Handler, arguments.ready, arguments.cert, arguments.key)


if __name__ == "__main__":
    main()
