"""Webhook receiver stand-in on loopback (HTTPS with --cert/--key, else
HTTP). Every POST is recorded with what a careful receiver checks on its
own: whether the X-Korvane-Signature header is the HMAC-SHA256 under
--secret of the timestamp header, ".", and the body, the notice JSON (the
body, or the "notice" part of a multipart body) and the "audio" part's file
name, size and SHA-256 (the part is also saved as received-N.bin beside the
event log). Answers come in turn from a script, a JSON list whose last
entry repeats:
  {"status": 200, "body": "..."}           answer with that status and body
  {"status": 302, "location": "URL"}       a redirect to URL
  {"status": 200, "bytes": N}              an answer body of N bytes
  {"hang": true}                           read the request and never answer"""
import argparse
import email.parser
import email.policy
import hashlib
import hmac
import json
import os
import threading
import time
from http.server import BaseHTTPRequestHandler

from common import Recorder, serve_http


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready", required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("--secret", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    return parser.parse_args()


def signature_valid(secret, headers, body):
    timestamp = headers.get("X-Korvane-Timestamp", "")
    expected = "sha256=" + hmac.new(secret.encode("utf-8"), timestamp.encode("ascii") + b"." + body,
                                    hashlib.sha256).hexdigest()
    return hmac.compare_digest(expected, headers.get("X-Korvane-Signature", ""))


def read_parts(content_type, body):
    """The notice JSON and the audio part of a body, as a receiver would parse it."""
    if not content_type.startswith("multipart/form-data"):
        return json.loads(body.decode("utf-8")), None
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("ascii") + b"\r\n\r\n" + body)
    notice, audio = None, None
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        if name == "notice":
            notice = json.loads(part.get_payload(decode=True).decode("utf-8"))
        elif name == "audio":
            audio = (part.get_filename(), part.get_content_type(), part.get_payload(decode=True))
    return notice, audio


def main():
    arguments = parse_arguments()
    recorder = Recorder(arguments.events)
    folder = os.path.dirname(os.path.abspath(arguments.events))
    with open(arguments.script, encoding="utf-8") as source:
        script = json.load(source)
    turn = {"next": 0}
    turn_lock = threading.Lock()

    def next_answer():
        with turn_lock:
            number = turn["next"]
            turn["next"] += 1
            return number, script[min(number, len(script) - 1)]

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            number, answer = next_answer()
            event = {"event": "request", "path": self.path, "number": number,
                     "content_type": self.headers.get("Content-Type", ""),
                     "korvane_event": self.headers.get("X-Korvane-Event", ""),
                     "timestamp": self.headers.get("X-Korvane-Timestamp", ""),
                     "signature_valid": signature_valid(arguments.secret, self.headers, body)}
            try:
                notice, audio = read_parts(event["content_type"], body)
                event["notice"] = notice
                if audio:
                    saved = os.path.join(folder, "received-%d.bin" % number)
                    with open(saved, "wb") as out:
                        out.write(audio[2])
                    event["audio"] = {"filename": audio[0], "content_type": audio[1], "size": len(audio[2]),
                                      "sha256": hashlib.sha256(audio[2]).hexdigest(), "saved": saved}
            except (ValueError, UnicodeDecodeError) as problem:
                event["unreadable"] = str(problem)
            recorder.record(**event)
            if answer.get("hang"):
                time.sleep(3600)
                return
            data = b"x" * answer["bytes"] if "bytes" in answer else answer.get("body", "").encode("utf-8")
            self.send_response(answer.get("status", 200))
            if "location" in answer:
                self.send_header("Location", answer["location"])
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    serve_http(Handler, arguments.ready, arguments.cert, arguments.key)


if __name__ == "__main__":
    main()
