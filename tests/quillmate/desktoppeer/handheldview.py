"""The emulated handheld seen from the Linux side, for the exchange scenarios: made and listed with
the handheld tool, its registry hives read and written as their text files, and its listing parsed
into plain values. Nothing here uses the device program's own code."""

import os
import time
import re
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
import sys  # noqa: E402
sys.path.insert(0, os.path.join(HERE, "..", "..", "common"))
from winerun import run_wine  # noqa: E402

PROGRAM_FOLDER = "Program Files/Orlenta Quillet"
HIVES = {"HKLM": "HKLM.reg", "HKCU": "HKCU.reg"}


def quote(text):
    out = '"'
    for ch in text:
        out += {"\\": "\\\\", '"': '\\"', "\n": "\\n", "\r": "\\r", "\t": "\\t"}.get(ch, ch)
    return out + '"'


def unquote(text):
    assert text[0] == '"' and text[-1] == '"', text
    out, i, body = "", 0, text[1:-1]
    while i < len(body):
        ch = body[i]
        if ch == "\\":
            nxt = body[i + 1]
            if nxt == "u":
                out += chr(int(body[i + 2:i + 6], 16))
                i += 6
                continue
            out += {"n": "\n", "r": "\r", "t": "\t"}.get(nxt, nxt)
            i += 2
            continue
        out += ch
        i += 1
    return out


def write_hive(path, keys):
    """keys: {key path: {value name: int (REG_DWORD) or str (REG_SZ)}}; parents are listed too."""
    ordered = Caseless()
    for key in sorted(keys):
        parts = key.split("\\")
        for n in range(1, len(parts) + 1):
            ordered.setdefault("\\".join(parts[:n]), {})
        ordered[ordered._key(key)] = keys[key]
    lines = ["handheld-registry 1"]
    for key, values in ordered.items():
        lines.append("key " + quote(key))
        for name, value in values.items():
            if isinstance(value, int):
                lines.append("value %s 4 d%d" % (quote(name), value))
            else:
                lines.append("value %s 1 %s" % (quote(name), quote(value)))
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


class Caseless(dict):
    """A dict of registry key paths or value names, looked up without regard to case as the
    registry does, keeping the case that was stored."""

    def _key(self, key):
        for k in self.keys():
            if k.lower() == key.lower():
                return k
        return key

    def __getitem__(self, key):
        return dict.__getitem__(self, self._key(key))

    def __contains__(self, key):
        return dict.__contains__(self, self._key(key))

    def get(self, key, default=None):
        return dict.get(self, self._key(key), default)

    def setdefault(self, key, default=None):
        return dict.setdefault(self, self._key(key), default)


def read_hive(path):
    """{key path: {value name: int or str or bytes}}; empty when the hive has no file."""
    keys, current = Caseless(), None
    if not os.path.exists(path):
        return keys
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines()[1:]:
            if line.startswith("key "):
                current = keys.setdefault(unquote(line[4:]), Caseless())
                continue
            m = re.match(r'value (".*?(?<!\\)") (\d+) (.*)$', line)
            if not m or current is None:
                continue
            name, data = unquote(m.group(1)), m.group(3)
            if data.startswith("d"):
                current[name] = int(data[1:])
            elif data.startswith('"'):
                current[name] = unquote(data)
            else:
                current[name] = bytes.fromhex(data[1:])
    return keys


def value_of(text):
    text = text.strip()
    if text.startswith('"'):
        return unquote(text)
    if text in ("true", "false"):
        return text == "true"
    if re.fullmatch(r"-?\d+", text):
        return int(text)
    return text


def parse_dump(text):
    """The listing as {"folders": {name: [message]}, "contacts"|"tasks"|"appointments": {oid: item}}.
    A message is {"id", "props", "recipients": [props], "attachments": [props with "bytes"]}; an item
    holds its properties, "attendees" [(name, address)] and "recurrence" (props) when it has one."""
    view = {"folders": {}, "contacts": {}, "tasks": {}, "appointments": {}}
    section = None
    message = sub = item = None
    for line in text.splitlines():
        depth = len(line) - len(line.lstrip(" "))
        s = line.strip()
        if not s:
            continue
        if depth == 0:
            section = s.split(":")[0].split(" ")[0]
            continue
        if section == "mail":
            m = re.match(r'folder "(.*)" \{.*\}: \d+ messages?$', s)
            if m and depth == 4:
                folder = view["folders"].setdefault(m.group(1), [])
                continue
            m = re.match(r"message (\{.*\})$", s)
            if m and depth == 6:
                message = {"id": m.group(1), "props": {}, "recipients": [], "attachments": []}
                folder.append(message)
                sub = message["props"]
                continue
            if message is None or depth < 8:
                continue
            m = re.match(r"recipient \d+$", s)
            if m and depth == 8:
                sub = {}
                message["recipients"].append(sub)
                continue
            m = re.match(r"attachment (\d+): (\d+) bytes of data$", s)
            if m and depth == 8:
                sub = {"number": int(m.group(1)), "bytes": int(m.group(2))}
                message["attachments"].append(sub)
                continue
            if depth == 8:
                sub = message["props"]
            if " = " in s:
                k, v = s.split(" = ", 1)
                sub[k] = value_of(v)
        elif section in ("contacts", "tasks", "appointments"):
            m = re.match(r"(contact|task|appointment) (\d+)$", s)
            if m and depth == 2:
                item = {"attendees": []}
                sub = item
                view[section][int(m.group(2))] = item
                continue
            if item is None:
                continue
            if depth == 4:
                sub = item
            if s == "recurrence":
                sub = item["recurrence"] = {}
                continue
            m = re.match(r'attendee (".*?") (".*")$', s)
            if m:
                item["attendees"].append((unquote(m.group(1)), unquote(m.group(2))))
                continue
            if " = " in s:
                k, v = s.split(" = ", 1)
                sub[k] = value_of(v)
    return view


class Handheld:
    """One emulated handheld in a folder, with the device program installed in its files as the
    desktop deploys it."""

    def __init__(self, folder, handheld_tool, program, seeded=True):
        self.root = os.path.join(folder, "handheld")
        self.tool = handheld_tool
        args = [handheld_tool, "init"] + ([] if seeded else ["--empty"]) + [self.root]
        code, out, err = run_wine(args)
        if code != 0:
            raise RuntimeError("handheld init failed (%d): %s%s" % (code, out, err))
        self.folder = self.host(PROGRAM_FOLDER)
        os.makedirs(self.folder, exist_ok=True)
        self.program = os.path.join(self.folder, "Quillet.exe")
        shutil.copyfile(program, self.program)

    def host(self, device_path):
        return os.path.join(self.root, "files", device_path.replace("\\", "/").lstrip("/"))

    def hive_path(self, hive):
        return os.path.join(self.root, "registry", HIVES[hive])

    def set_registry(self, hive, keys):
        merged = read_hive(self.hive_path(hive))
        for k, v in keys.items():
            values = merged.setdefault(k, Caseless())
            for name, value in v.items():
                values[values._key(name)] = value
        write_hive(self.hive_path(hive), merged)

    def registry(self, hive):
        return read_hive(self.hive_path(hive))

    def set_os_major(self, major):
        ini = os.path.join(self.root, "handheld.ini")
        with open(ini, encoding="utf-8", errors="replace") as f:
            text = f.read()
        text = re.sub(r"MajorVersion=\d+", "MajorVersion=%d" % major, text)
        with open(ini, "w", encoding="utf-8") as f:
            f.write(text)

    def clock_offset(self):
        with open(os.path.join(self.root, "handheld.ini"), encoding="utf-8", errors="replace") as f:
            m = re.search(r"ClockOffset=(-?\d+)", f.read())
        return int(m.group(1)) if m else None

    def dump_text(self):
        # A dump right after the device program ended can fail once under load (the program's files
        # still closing in the Wine session); a second try a moment later tells that from a real fault.
        for attempt in range(3):
            code, out, err = run_wine([self.tool, "dump", self.root])
            if code == 0:
                return out
            time.sleep(0.5)
        raise RuntimeError("handheld dump failed (%d): %s %s" % (code, err, out))

    def view(self):
        return parse_dump(self.dump_text())

    def attachment_bytes(self, subject):
        """The data of the attachments of the message with this subject, by attachment number."""
        for dirpath, _, files in os.walk(os.path.join(self.root, "mail")):
            for name in files:
                if not name.endswith(".msg"):
                    continue
                with open(os.path.join(dirpath, name), encoding="utf-8", errors="replace") as f:
                    if "prop 0037001F %s\n" % quote(subject) not in f.read():
                        continue
                stem = name[:-4]
                out = {}
                for other in files:
                    m = re.fullmatch(re.escape(stem) + r"_(\d+)\.att", other)
                    if m:
                        with open(os.path.join(dirpath, other), "rb") as a:
                            out[int(m.group(1))] = a.read()
                return out
        return None

    def read_file(self, device_path, mode="rb"):
        path = self.host(device_path)
        if not os.path.exists(path):
            return None
        with open(path, mode) as f:
            return f.read()
