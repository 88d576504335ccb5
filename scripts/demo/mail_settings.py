"""Points the e-mail settings of a config.cfg at the demo's mail catcher:

    mail_settings.py CONFIG PORT

sets email_server, email_port, email_security and email_authentication of
[Section1] (and email_from when it has none), where they are or at the end
of the section. Every other line stays as it was, so what the user changed
through the GUI survives; the file is replaced in one rename."""
import os
import re
import shutil
import sys
import tempfile
from pathlib import Path

SECTION = "Section1"
DEMO_FROM = "korvane-demo@station.example"
HEADER = re.compile(r"\[([^\]]+)\]")
KEY_LINE = re.compile(r"([^=:]*)[=:]")


def server_values(port):
    # The catcher listens on loopback in the clear and asks for no login.
    return {"email_server": "127.0.0.1", "email_port": str(port), "email_security": "none",
            "email_authentication": "0"}


def indent_of(line):
    return len(line) - len(line.lstrip())


def ending_of(line):
    return line[len(line.rstrip("\r\n")):] or "\n"


def section_bounds(lines):
    """Index of the [Section1] header line and of the line after its section."""
    start = None
    for index, line in enumerate(lines):
        header = HEADER.match(line.strip())
        if header and start is not None:
            return start, index
        if header and header.group(1) == SECTION:
            start = index
    if start is None:
        raise ValueError(f"no [{SECTION}] section, so its mail settings cannot be set")
    return start, len(lines)


def is_setting(stripped):
    return bool(stripped) and stripped[0] not in "#;"


def written_key(line):
    """The key of a key line as written; None for a line without one."""
    key = KEY_LINE.match(line.strip())
    return key.group(1).strip() if key else None


def value_of(line):
    return KEY_LINE.sub("", line.strip(), count=1).strip()


def replaced_in_section(section, values, keep_if_set):
    """The section's lines with the keys of `values` given their value (one
    of `keep_if_set` only where it is empty), and the keys it holds."""
    result, found = [], set()
    open_indent, replaced = None, False  # lines deeper than the open key continue its value
    for line in section:
        if not is_setting(line.strip()):
            result.append(line)
            continue
        if open_indent is not None and indent_of(line) > open_indent:
            if not replaced:
                result.append(line)
            continue
        key = written_key(line)
        name = key.lower() if key else None
        open_indent, replaced = indent_of(line), name in values and not (name in keep_if_set and value_of(line))
        found.add(name)
        result.append(f"{line[:indent_of(line)]}{key} = {values[name]}{ending_of(line)}" if replaced else line)
    return result, found


def with_appended(section, new_lines, ending):
    """The section with `new_lines` after its last setting, before the
    blank lines that part it from the next section."""
    filled = len(section)
    while filled and not section[filled - 1].strip():
        filled -= 1
    body = section[:filled]
    if body and not body[-1].endswith(("\n", "\r")):
        body[-1] += ending
    return body + [line + ending for line in new_lines] + section[filled:]


def set_values(lines, values, keep_if_set):
    start, end = section_bounds(lines)
    section, found = replaced_in_section(lines[start + 1:end], values, keep_if_set)
    missing = [f"{name} = {value}" for name, value in values.items() if name not in found]
    return lines[:start + 1] + with_appended(section, missing, ending_of(lines[start])) + lines[end:]


def replace_file(path, text):
    folder = path.parent
    handle, temporary = tempfile.mkstemp(dir=folder, prefix=f".{path.name}.")
    with os.fdopen(handle, "w", encoding="utf-8", errors="surrogateescape", newline="") as out:
        out.write(text)
    shutil.copymode(path, temporary)
    os.replace(temporary, path)


def main():
    path, port = Path(sys.argv[1]), int(sys.argv[2])
    with open(path, encoding="utf-8", errors="surrogateescape", newline="") as config:
        lines = config.read().splitlines(keepends=True)
    values = dict(server_values(port), email_from=DEMO_FROM)
    try:
        replace_file(path, "".join(set_values(lines, values, keep_if_set={"email_from"})))
    except ValueError as problem:
        raise SystemExit(f"{path}: {problem}")


if __name__ == "__main__":
    main()
