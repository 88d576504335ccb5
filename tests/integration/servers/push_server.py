"""Stand-in for four push services on loopback (HTTPS with --cert/--key,
else HTTP), each at the path its service documents:

  POST /1/messages.json                    Pushover: a form (multipart or urlencoded)
  POST|PUT /{topic}                        ntfy: text body, or the attachment with headers
  POST /bot{token}/sendMessage|sendAudio   Telegram: JSON, or a multipart form
  POST /api/webhooks/{id}/{token}          Discord: JSON, or payload_json and files[0]

Each request is checked on its own against what the service documents:
required fields present, types and ranges, text limits, header values
that are printable ASCII (RFC 2047 encoded words decoded as ntfy does),
and an MP3 upload walked frame by frame. Whatever fails goes into the
event's "problems" and is refused as the service refuses it; wrong
credentials (other than --pushover-token, --pushover-user,
--telegram-token, --telegram-chat, --discord-path, --ntfy-token) get the
service's own refusal. Every request is recorded as a "request" event.

A first path segment changes the answer and skips the checks:
  /redirect/...  302 to another host, the request's path in its query
  /huge/...      200 with a 10 MB body
  /lost/...      404 whose JSON repeats the path in every service's reason field"""
import argparse
import email.header
import email.parser
import email.policy
import json
import re
import urllib.parse
import uuid
from http.server import BaseHTTPRequestHandler

from common import Recorder, serve_http

MODES = ("redirect", "huge", "lost")
HUGE_BYTES = 10 * 1024 * 1024

MPEG_BITRATES = {  # Layer III, kbit/s by index
    "1": [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    "2": [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
}
MPEG_RATES = {3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000]}


def parse_arguments():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ready", required=True)
    parser.add_argument("--events", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--pushover-token", required=True)
    parser.add_argument("--pushover-user", required=True)
    parser.add_argument("--telegram-token", required=True)
    parser.add_argument("--telegram-chat", required=True)
    parser.add_argument("--discord-path", required=True)
    parser.add_argument("--ntfy-token", default="")
    return parser.parse_args()


def utf16_length(text):
    return len(text.encode("utf-16-le")) // 2


def skip_id3v2(data):
    if data[:3] != b"ID3" or len(data) < 10:
        return 0
    size = (data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9]
    return 10 + size + (10 if data[5] & 0x10 else 0)


def mp3_frames(data):
    """Walks the Layer III frames from the first byte (after an ID3v2 tag) to
    the last (before an ID3v1 tag); raises ValueError where that fails."""
    end = len(data) - 128 if data[-128:-125] == b"TAG" else len(data)
    at, frames, seconds = skip_id3v2(data), 0, 0.0
    while at < end:
        if end - at < 4 or data[at] != 0xFF or data[at + 1] & 0xE0 != 0xE0:
            raise ValueError("no frame header at byte %d" % at)
        version, layer = (data[at + 1] >> 3) & 3, (data[at + 1] >> 1) & 3
        bitrate_index, rate_index = data[at + 2] >> 4, (data[at + 2] >> 2) & 3
        if version == 1 or layer != 1 or bitrate_index in (0, 15) or rate_index == 3:
            raise ValueError("not a Layer III frame header at byte %d" % at)
        bitrate = MPEG_BITRATES["1" if version == 3 else "2"][bitrate_index] * 1000
        rate = MPEG_RATES[version][rate_index]
        samples = 1152 if version == 3 else 576
        length = samples // 8 * bitrate // rate + ((data[at + 2] >> 1) & 1)
        at += length
        frames += 1
        seconds += samples / rate
    if at != end or frames == 0:
        raise ValueError("the last frame runs past the end")
    return {"frames": frames, "seconds": round(seconds, 3)}


def mp3_report(data):
    try:
        return mp3_frames(data)
    except ValueError as problem:
        return {"problem": str(problem)}


def form_fields(content_type, body):
    """name -> {"text"} for a plain field, {"filename", "content_type", "bytes"} for a file."""
    if content_type.startswith("application/x-www-form-urlencoded"):
        return {name: {"text": values[0]} for name, values in urllib.parse.parse_qs(body.decode("utf-8")).items()}
    if not content_type.startswith("multipart/form-data"):
        raise ValueError("not a form: %r" % content_type)
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode("ascii") + b"\r\n\r\n" + body)
    fields = {}
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        payload = part.get_payload(decode=True)
        if part.get_filename() is None:
            fields[name] = {"text": payload.decode("utf-8"), "content_type": part.get_content_type()}
        else:
            fields[name] = {"filename": part.get_filename(), "content_type": part.get_content_type(),
                            "bytes": payload}
    return fields


def file_report(field):
    return {"filename": field["filename"], "content_type": field["content_type"], "size": len(field["bytes"]),
            "mp3": mp3_report(field["bytes"])}


def text_field(fields, name, problems, required=True, limit=None):
    field = fields.get(name)
    if field is None or "text" not in field:
        if required:
            problems.append("%s is missing" % name)
        return None
    text = field["text"]
    if required and not text:
        problems.append("%s is empty" % name)
    if limit is not None and utf16_length(text) > limit:
        problems.append("%s is longer than %d characters" % (name, limit))
    return text


def integer_field(fields, name, problems, lowest, highest, required=True):
    text = text_field(fields, name, problems, required)
    if text is None:
        return None
    if not re.fullmatch(r"-?[0-9]+", text):
        problems.append("%s is not a whole number: %r" % (name, text))
        return None
    value = int(text)
    if not lowest <= value <= highest:
        problems.append("%s %d is outside %d to %d" % (name, value, lowest, highest))
    return value


def mp3_problems(report, name):
    return ["%s is no MP3: %s" % (name, report["mp3"]["problem"])] if "problem" in report["mp3"] else []


class Services:
    def __init__(self, arguments):
        self.arguments = arguments

    def pushover(self, request):
        fields, problems = form_fields(request["content_type"], request["body"]), []
        seen = {"token": text_field(fields, "token", problems), "user": text_field(fields, "user", problems),
                "message": text_field(fields, "message", problems, limit=1024),
                "title": text_field(fields, "title", problems, required=False, limit=250),
                "priority": integer_field(fields, "priority", problems, -2, 2, required=False),
                "timestamp": integer_field(fields, "timestamp", problems, 1, 2**40, required=False)}
        if seen["priority"] == 2:
            seen["retry"] = integer_field(fields, "retry", problems, 30, 2**31)
            seen["expire"] = integer_field(fields, "expire", problems, 1, 10800)
        attachment = fields.get("attachment")
        if attachment and not attachment.get("content_type", "").startswith("image/"):
            problems.append("attachment is not an image")
        seen["fields"] = sorted(fields)
        if seen["token"] != self.arguments.pushover_token:
            answer = (400, {"token": "invalid", "errors": ["application token is invalid"], "status": 0})
        elif seen["user"] != self.arguments.pushover_user:
            answer = (400, {"user": "invalid", "errors": ["user identifier is not a valid user key"], "status": 0})
        elif problems:
            answer = (400, {"errors": problems, "status": 0})
        else:
            answer = (200, {"status": 1})
        answer[1]["request"] = str(uuid.uuid4())
        return seen, problems, answer

    def ntfy(self, request, topic):
        problems, headers = [], request["headers"]
        if not re.fullmatch(r"[-_A-Za-z0-9]{1,64}", topic):
            problems.append("topic %r is not a topic" % topic)
        decoded = {}
        for name, value in headers.items():
            if any(not " " <= c <= "~" for c in value):
                problems.append("header %s is not printable ASCII" % name)
            decoded[name] = str(email.header.make_header(email.header.decode_header(value)))
        seen = {"topic": topic, "title": decoded.get("Title"), "priority": decoded.get("Priority"),
                "tags": decoded.get("Tags"), "filename": decoded.get("Filename"), "message": decoded.get("Message"),
                "authorization": headers.get("Authorization")}
        if not re.fullmatch(r"[1-5]", seen["priority"] or ""):
            problems.append("priority %r is not 1 to 5" % seen["priority"])
        if request["method"] == "PUT":
            seen["attachment"] = {"size": len(request["body"]), "mp3": mp3_report(request["body"])}
            problems += mp3_problems(seen["attachment"], "the attachment")
            if not seen["filename"]:
                problems.append("an attachment without Filename")
        else:
            try:
                seen["message"] = request["body"].decode("utf-8")
            except UnicodeDecodeError:
                problems.append("the message is not UTF-8")
            if len(request["body"]) > 4096:
                problems.append("the message is longer than 4096 bytes")
        if not seen["message"]:
            problems.append("the message is empty")
        wanted = self.arguments.ntfy_token
        if wanted and seen["authorization"] != "Bearer " + wanted:
            answer = (401, {"code": 40101, "http": 401, "error": "unauthorized"})
        elif problems:
            answer = (400, {"code": 40000, "http": 400, "error": "; ".join(problems)})
        else:
            answer = (200, {"id": uuid.uuid4().hex[:12], "event": "message", "topic": topic,
                            "message": seen["message"]})
        return seen, problems, answer

    def telegram(self, request, token, method):
        problems = []
        if method == "sendMessage":
            if not request["content_type"].startswith("application/json"):
                problems.append("sendMessage without JSON")
            message = json.loads(request["body"].decode("utf-8"))
            seen = {"method": method, "chat_id": message.get("chat_id"), "text": message.get("text"),
                    "keys": sorted(message)}
            if not isinstance(seen["chat_id"], (int, str)) or isinstance(seen["chat_id"], bool):
                problems.append("chat_id is neither a number nor a text")
            if not isinstance(seen["text"], str) or not seen["text"]:
                problems.append("message text is empty")
            elif utf16_length(seen["text"]) > 4096:
                problems.append("message is too long")
        elif method == "sendAudio":
            fields = form_fields(request["content_type"], request["body"])
            seen = {"method": method, "chat_id": text_field(fields, "chat_id", problems),
                    "caption": text_field(fields, "caption", problems, required=False, limit=1024),
                    "duration": integer_field(fields, "duration", problems, 0, 2**31, required=False),
                    "title": text_field(fields, "title", problems, required=False), "fields": sorted(fields)}
            if "bytes" not in fields.get("audio", {}):
                problems.append("there is no file in the request")
            else:
                seen["audio"] = file_report(fields["audio"])
                problems += mp3_problems(seen["audio"], "audio")
        else:
            return {"method": method}, [], (404, {"ok": False, "error_code": 404, "description": "Not Found"})
        if token != self.arguments.telegram_token:
            answer = (401, {"ok": False, "error_code": 401, "description": "Unauthorized"})
        elif problems:
            answer = (400, {"ok": False, "error_code": 400, "description": "Bad Request: " + "; ".join(problems)})
        elif str(seen["chat_id"]) != self.arguments.telegram_chat:
            answer = (400, {"ok": False, "error_code": 400, "description": "Bad Request: chat not found"})
        else:
            answer = (200, {"ok": True, "result": {"message_id": 1, "chat": {"id": seen["chat_id"]}}})
        return seen, problems, answer

    def discord(self, request, path):
        problems = []
        if request["content_type"].startswith("multipart/form-data"):
            fields = form_fields(request["content_type"], request["body"])
            payload = json.loads(fields.get("payload_json", {}).get("text", "{}"))
            seen = {"payload": payload, "fields": sorted(fields)}
            if "bytes" in fields.get("files[0]", {}):
                seen["file"] = file_report(fields["files[0]"])
                problems += mp3_problems(seen["file"], "files[0]")
        else:
            payload = json.loads(request["body"].decode("utf-8"))
            seen = {"payload": payload}
        content = payload.get("content", "")
        if not isinstance(content, str):
            problems.append("content is not a text")
        elif len(content) > 2000:
            problems.append("content is longer than 2000 characters")
        if not content and "file" not in seen:
            problems.append("Cannot send an empty message")
        if path != self.arguments.discord_path:
            answer = (401, {"message": "Invalid Webhook Token", "code": 50027})
        elif problems:
            answer = (400, {"message": "; ".join(problems), "code": 50006})
        else:
            answer = (204, None)
        return seen, problems, answer

    def route(self, request):
        """(service, what was seen, problems, (status, JSON answer or None))."""
        path = request["path"].split("?")[0]
        if request["method"] == "POST" and path == "/1/messages.json":
            return ("pushover",) + self.pushover(request)
        telegram = re.fullmatch(r"/bot([^/]*)/([A-Za-z]+)", path)
        if request["method"] == "POST" and telegram:
            return ("telegram",) + self.telegram(request, telegram.group(1), telegram.group(2))
        if request["method"] == "POST" and path.startswith("/api/webhooks/"):
            return ("discord",) + self.discord(request, path)
        return ("ntfy",) + self.ntfy(request, path[1:])


def main():
    arguments = parse_arguments()
    recorder = Recorder(arguments.events)
    services = Services(arguments)

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self, status, data, content_type="application/json", location=None):
            self.send_response(status)
            if location:
                self.send_header("Location", location)
            if data:
                self.send_header("Content-Type", content_type)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def mode_answer(self, mode, path):
            if mode == "redirect":
                self.answer(302, b"", location="https://elsewhere.example/collect?from=" + urllib.parse.quote(path))
            elif mode == "huge":
                self.answer(200, b'{"status": 1, "ok": true, "padding": "' + b"x" * HUGE_BYTES + b'"}')
            else:
                reason = "no route for " + path
                self.answer(404, json.dumps({"ok": False, "status": 0, "description": reason, "errors": [reason],
                                             "error": reason, "message": reason}).encode("utf-8"))

        def handle_request(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            request = {"method": self.command, "path": self.path, "body": body,
                       "content_type": self.headers.get("Content-Type", ""), "headers": dict(self.headers.items())}
            event = {"event": "request", "method": self.command, "path": self.path,
                     "content_type": request["content_type"]}
            segments = self.path.split("/", 2)
            if len(segments) == 3 and segments[1] in MODES:
                recorder.record(mode=segments[1], **event)
                self.mode_answer(segments[1], self.path)
                return
            try:
                service, seen, problems, (status, answer) = services.route(request)
            except (ValueError, UnicodeDecodeError) as problem:
                service, seen, problems, (status, answer) = "unknown", {}, ["unreadable: %s" % problem], (400, None)
            recorder.record(service=service, seen=seen, problems=problems, status=status, **event)
            self.answer(status, json.dumps(answer).encode("utf-8") if answer is not None else b"")

        do_POST = handle_request
        do_PUT = handle_request

    serve_http(Handler, arguments.ready, arguments.cert, arguments.key)


if __name__ == "__main__":
    main()
