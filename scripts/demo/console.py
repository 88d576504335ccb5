"""The demo's console: reads Korvane's output on stdin and prints a short,
timed line for each page found, each e-mail sent or failed and each tone
set armed again; everything else (a line per block of audio among it)
stays in Korvane's log file only.

    korvane | console.py"""
import re
import sys
import time

# Korvane's line, and the short line it becomes.
SHOWN = [
    (re.compile(r"(?P<page>.+ Tone Set Found)"), "page   {page}"),
    (re.compile(r"(?P<kind>\w+) (?:Group|Individual) Email sent to (?P<to>.+?) via .+ on port \d+ using .*"),
     "sent   {kind} e-mail to {to}"),
    (re.compile(r"Email not sent via .+ on attempt (?P<attempt>\d+) trying again"),
     "FAILED e-mail not sent, attempt {attempt} of 3 (the reason is in the log)"),
    (re.compile(r"max retries exceeded, failed to send email"), "FAILED e-mail given up after 3 attempts"),
    (re.compile(r"Adding (?P<set>.+) back to detection list after (?P<delay>\S+) second delay"),
     "armed  {set} is listened for again (ignore_after {delay} s over)"),
]


def printable(text):
    """Korvane's text with control characters escaped, safe for a terminal."""
    return "".join(c if c.isprintable() else repr(c)[1:-1] for c in text)


def shown(line):
    """The console line for one line of Korvane's output, or None."""
    for pattern, form in SHOWN:
        match = pattern.fullmatch(line)
        if match:
            return f"{time.strftime('%H:%M:%S')}  " + form.format(**match.groupdict())
    return None


def main():
    for raw in sys.stdin.buffer:
        line = shown(printable(raw.decode("utf-8", errors="replace").rstrip("\r\n")))
        if line:
            print(line, flush=True)


if __name__ == "__main__":
    main()
