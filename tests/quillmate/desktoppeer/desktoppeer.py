#!/usr/bin/env python3
"""The desktop's side of a Quillmate run, for tests.

Listens like Quillet, accepts one connection from the device program, sends the
desktop time, reads the device's synchronisation times and item frames (answering
each as the desktop does), sends the scripted items with their attachments and the
ID files, and records everything it saw in a JSON report. Every received record is
checked against the send order the device must use and against a content checksum
computed here with zlib.crc32, independently of the device's own code.

Usage: desktoppeer.py SCENARIO.json [--port N] [--report FILE] [--timeout S] [--port-file F]
The exit status is 0 when the run was complete and every check passed.

A scenario is a JSON object; every key is optional:
  "port"          listening port (default 12345; --port wins; 0 picks a free one)
  "time"          desktop time to send: "now", an ISO text "2026-03-04T05:06:07", or
                  the eight SYSTEMTIME words as a list (for invalid times)
  "items"         the desktop's items, sent mails, jobs, contacts, tasks, appointments
                  in that order whatever their order here. Each is
                  {"kind": "mail"|"job"|"contact"|"task"|"appointment", "name": label,
                   "fields": {field name: value}, "attachments": [...] (mails only)}
                  with the field names of the tag tables below; missing fields are sent
                  empty or 0, and a record with "deleted": 1 stops as the desktop's does.
                  An attachment is {"file_name", "size" | "data" | "data_hex",
                  "missing": true (no data), "announce": size to claim}.
                  For malformed input: "payload_hex" replaces the record, "header"
                  overrides header words (size, kind, subkind, total, count, time),
                  "raw_hex" sends these bytes in place of the whole frame,
                  "abort": "reset"|"close" ends the connection right after the frame, and
                  "damaged": true expects the device to take nothing of the frame: no
                  answer, the connection closed by the device, the run over.
  "send_total"    word 3 of the desktop's headers (default: the number of items)
  "id_files"      [{"code": 1..7, "records": [...]} | {"code", "data_hex"}], sent in the
                  desktop's order of codes, then the end marker. MAILIDS records take
                  device_entry_id, server_id, flags, time1, time2; ITEMIDS records oid,
                  server_id, flags, checksum. "announce" claims another size;
                  "expect_stored": false when the device is meant to refuse the file;
                  "abort": "reset"|"close" ends the connection right after its data.
  "pair_received" true: as the desktop after a run, pair every item of the run in the ID
                  files: each device item by its entry ID and modification time or its OID
                  and checksum, and each desktop item by the device's answer and the
                  checksum of the fields sent; server IDs "device/<n>" and the items' names.
                  Files that "id_files" lists for a code take the place of these.
  "abort_before"  "items" or "id_files": end the connection there instead
  "abort_mode"    "reset" (default, the device sees a reset) or "close"

The report holds: "sync_times" (the seven FILETIMEs), "received" (each device frame
with its header, named fields, tag list, the checksum text and CRC computed here, its
attachments and the problems found), "empty_phase" (the header of an empty phase),
"answers" (the device's answers to the desktop's items), "id_files" (the echoes),
"end", "errors" (every failed check) and "ok".
"""

import argparse
import datetime
import json
import socket
import struct
import sys
import zlib

PORT = 12345
HEADER = struct.Struct("<IIIiiII")  # size, kind, subkind, total, count, time low, time high
MAX_PAYLOAD = 16 * 1024 * 1024      # nothing sane the device sends is larger
PIECE = 4096

MAIL, CONTACT, TASK, APPOINTMENT, JOB = 1, 2, 3, 4, 5
KIND_NAMES = {MAIL: "mail", CONTACT: "contact", TASK: "task", APPOINTMENT: "appointment", JOB: "job"}
KIND_BY_NAME = {v: k for k, v in KIND_NAMES.items()}
SEND_ORDER = [MAIL, JOB, CONTACT, TASK, APPOINTMENT]

ATT_NAME, ATT_SIZE, ATT_MARKER = 0x41000000, 0x84000000, 0x73000000
MAIL_ATTACHMENTS = 0x85000000

# (tag, name) per kind; the value kind comes from the tag's top four bits.
MAIL_TAGS = [
    (0x40000001, "device_entry_id"), (0x40000002, "server_id"), (0x7000000C, "deleted"),
    (0x8000000D, "folder"), (0x40000003, "sender_name"), (0x40000004, "sender"),
    (0x40000006, "subject"), (0x50000007, "delivery_time"), (0x50000008, "modified_time"),
    (0x60000009, "flags"), (0x7000000B, "importance"), (0x4000000A, "body"),
    (0x40000005, "recipients"), (MAIL_ATTACHMENTS, "attachment_count"), (0x6000000E, "checksum"),
]
CONTACT_TAGS = [
    (0x900001A0, "oid"), (0x400001B0, "server_id"), (0x700001C0, "deleted"),
    (0x40000010, "display_name"), (0x40000020, "middle_name"), (0x40000030, "company"),
    (0x40000040, "first_name"), (0x40000050, "last_name"), (0x40000060, "salutation"),
    (0x40000070, "title"), (0x40000080, "street"), (0x40000090, "zip_code"),
    (0x400000A0, "city"), (0x400000B0, "country"), (0x400000C0, "state"),
    (0x400000D0, "phone_office"), (0x400000E0, "phone_private"), (0x400000F0, "phone_mobile"),
    (0x40000100, "fax"), (0x40000110, "alt_fax"), (0x40000120, "email"),
    (0x40000130, "alt_email"), (0x40000150, "sms"), (0x40000160, "web_site"),
    (0x40000170, "birthday"), (0x40000190, "notes"), (0x600001D0, "checksum"),
]
TASK_TAGS = [
    (0x90001000, "oid"), (0x40002000, "server_id"), (0x7000E000, "deleted"),
    (0x40003000, "subject"), (0x9000A000, "importance"), (0x50007000, "start"),
    (0x50008000, "due"), (0x90005000, "reminder_set"), (0x50006000, "reminder_time"),
    (0x40004000, "body"), (0x9000B000, "complete"), (0x6000F000, "checksum"),
]
RECURRENCE_TAGS = [
    (0x90100000, "day_of_month"), (0x90300000, "day_of_week_mask"), (0x90400000, "month_of_year"),
    (0x90500000, "interval"), (0x90600000, "instance"), (0x90700000, "recurrence_type"),
    (0x50800000, "pattern_end"), (0x90900000, "no_end_date"),
]
APPOINTMENT_TAGS = [
    (0x90010000, "oid"), (0x40020000, "server_id"), (0x700D0000, "deleted"),
    (0x40030000, "subject"), (0x40040000, "body"), (0x40090000, "location"),
    (0x400A0000, "categories"), (0x900E0000, "all_day"), (0x50070000, "start"),
    (0x50080000, "end"), (0x90050000, "reminder_set"), (0x90060000, "reminder_minutes"),
    (0x900B0000, "busy_status"), (0x900C0000, "sensitivity"), (0x900F0000, "recurring"),
    (0x40100000, "attendees"),
] + RECURRENCE_TAGS + [(0x60110000, "checksum")]
ATTACHMENT_TAGS = [(ATT_NAME, "file_name"), (ATT_SIZE, "size"), (ATT_MARKER, "data_follows")]

TAGS = {MAIL: MAIL_TAGS, JOB: MAIL_TAGS, CONTACT: CONTACT_TAGS, TASK: TASK_TAGS,
        APPOINTMENT: APPOINTMENT_TAGS, 0: ATTACHMENT_TAGS}
NAME_TO_TAG = {k: {n: t for t, n in v} for k, v in TAGS.items()}
TAG_TO_NAME = {k: {t: n for t, n in v} for k, v in TAGS.items()}

ID_FILES = {1: "MailIDsIn.dat", 2: "MailIDsSent.dat", 3: "MailIDsDel.dat", 4: "AddrIDs.dat",
            5: "TaskIDs.dat", 6: "CalendarIDs.dat", 7: "JobIDs.dat"}
ID_FILE_ORDER = [1, 2, 3, 7, 4, 5, 6]


class ProtocolError(Exception):
    pass


# ---------------------------------------------------------------- record codec

def value_size(tag):
    top = tag >> 28
    if tag == ATT_MARKER:
        return 0
    return {5: 8, 6: 4, 7: 1, 8: 4, 9: 4}.get(top)


# Windows-1252 with its five unassigned bytes kept as themselves, so that texts read
# from the link go back to the same bytes (the checksums are taken over bytes).
_DECODE = [bytes([b]).decode("cp1252", "ignore") or chr(b) for b in range(256)]
_ENCODE = {c: b for b, c in enumerate(_DECODE)}


def from_ansi(data):
    return "".join(_DECODE[b] for b in data)


def ansi(text):
    """ANSI bytes of a text; a character without a single-byte form ends it, as on the link."""
    out = bytearray()
    for ch in text:
        if ch not in _ENCODE:
            break
        out.append(_ENCODE[ch])
    return bytes(out)


def encode_field(tag, value):
    out = struct.pack("<I", tag)
    top = tag >> 28
    if tag == ATT_MARKER:
        return out
    if top == 4:
        return out + (ansi(value) if isinstance(value, str) else bytes(value)) + b"\0"
    if top == 5:
        return out + struct.pack("<Q", int(value) & 0xFFFFFFFFFFFFFFFF)
    if top == 7:
        return out + struct.pack("<B", int(value) & 0xFF)
    if top in (6, 8, 9):
        return out + struct.pack("<I", int(value) & 0xFFFFFFFF)
    raise ValueError("tag without value kind: %#x" % tag)


def encode_record(fields):
    """fields: list of (tag, value) in the order to be written."""
    return b"".join(encode_field(t, v) for t, v in fields)


def decode_record(payload):
    """List of (tag, value, cut) pairs. Never reads past the payload: a text without
    its zero byte or a number cut short is returned with cut=True."""
    fields = []
    pos, end = 0, len(payload)
    while pos + 4 <= end:
        tag = struct.unpack_from("<I", payload, pos)[0]
        pos += 4
        top = tag >> 28
        if tag == ATT_MARKER:
            fields.append((tag, None, False))
            continue
        if top == 4:
            nul = payload.find(b"\0", pos)
            if nul < 0:
                fields.append((tag, from_ansi(payload[pos:]), True))
                pos = end
                break
            fields.append((tag, from_ansi(payload[pos:nul]), False))
            pos = nul + 1
            continue
        size = value_size(tag)
        if size is None:
            fields.append((tag, None, True))   # unknown value kind: nothing more can be read
            pos = end
            break
        if pos + size > end:
            fields.append((tag, None, True))
            pos = end
            break
        fmt = {1: "<B", 4: "<I", 8: "<Q"}[size]
        fields.append((tag, struct.unpack_from(fmt, payload, pos)[0], False))
        pos += size
    if pos != end:
        fields.append((None, payload[pos:].hex(), True))
    return fields


def named(kind, fields):
    names = TAG_TO_NAME.get(kind, {})
    out = {}
    for tag, value, _ in fields:
        if tag is not None:
            out[names.get(tag, "%#010x" % tag)] = value
    return out


# ---------------------------------------------------------------- checksums

def _signed(v):
    v = int(v) & 0xFFFFFFFF
    return v - (1 << 32) if v & 0x80000000 else v


def _ft(v):
    v = int(v) & 0xFFFFFFFFFFFFFFFF
    return "%u%u" % (v >> 32, v & 0xFFFFFFFF)


CONTACT_CRC_ORDER = ["display_name", "middle_name", "company", "first_name", "last_name", "title",
                     "salutation", "street", "zip_code", "city", "country", "state", "phone_office",
                     "phone_private", "phone_mobile", "fax", "alt_fax", "email", "alt_email", "sms",
                     "web_site", "birthday", "notes"]


def checksum_text(kind, f):
    """The content text over which both programs take the checksum, from named fields."""
    t = lambda n: f.get(n) or ""
    n = lambda n: "%d" % _signed(f.get(n) or 0)
    d = lambda n: _ft(f.get(n) or 0)
    if kind == CONTACT:
        # The notes travel whole; their trailing line breaks stay out of the checksum.
        return "".join(t(x) if x != "notes" else t(x).rstrip("\r\n") for x in CONTACT_CRC_ORDER)
    if kind == TASK:
        return (t("body") + t("subject") + d("start") + d("due") + n("reminder_set")
                + d("reminder_time") + n("importance") + n("complete"))
    if kind == APPOINTMENT:
        s = t("body") + t("subject") + t("location") + n("reminder_set") + n("reminder_minutes")
        if not f.get("all_day"):
            s += d("start") + d("end")
        s += n("busy_status") + n("sensitivity") + n("all_day") + n("recurring") + t("attendees")
        if f.get("recurring") == 1:
            s += (n("no_end_date") + d("pattern_end") + n("day_of_month") + n("day_of_week_mask")
                  + n("instance") + n("interval") + n("month_of_year") + n("recurrence_type"))
        return s
    raise ValueError("no checksum for kind %d" % kind)


def checksum(kind, fields):
    return zlib.crc32(ansi(checksum_text(kind, fields))) & 0xFFFFFFFF


# ---------------------------------------------------------------- tag orders

MAIL_BODY_ORDER = [0x40000003, 0x40000004, 0x40000006, 0x50000007, 0x50000008, 0x60000009,
                   0x7000000B, 0x4000000A, 0x40000005]


def device_tag_order(kind, f):
    """The order in which the device program writes a record of the kind with these fields."""
    if kind in (MAIL, JOB):
        head = [0x40000001, 0x40000002, 0x7000000C] + ([0x8000000D] if kind == MAIL else [])
        if f.get("deleted") == 1:
            return head
        return head + MAIL_BODY_ORDER + ([MAIL_ATTACHMENTS] if "attachment_count" in f else [])
    if kind == CONTACT:
        return [t for t, _ in CONTACT_TAGS]
    if kind == TASK:
        return [t for t, _ in TASK_TAGS]
    if kind == APPOINTMENT:
        base = [t for t, _ in APPOINTMENT_TAGS[:16]]
        if f.get("recurring") == 1:
            base += [t for t, _ in RECURRENCE_TAGS]
        return base + [0x60110000]
    raise ValueError(kind)


def desktop_fields(kind, f):
    """(tag, value) list of a desktop record, in the desktop's write order."""
    if kind == JOB:
        return [(t, f.get(n, _default(t))) for t, n in MAIL_TAGS[:3]]
    if kind == MAIL:
        order = ["device_entry_id", "server_id", "deleted", "folder"]
        if f.get("deleted") != 1:
            order += ["flags", "subject", "recipients", "sender", "sender_name", "importance",
                      "delivery_time", "modified_time", "body"]
            if f.get("attachment_count"):
                order.append("attachment_count")
        tags = NAME_TO_TAG[MAIL]
        return [(tags[n], f.get(n, _default(tags[n]))) for n in order]
    table = TAGS[kind]
    out = []
    for tag, name in table:
        if name == "checksum":
            continue
        if kind == APPOINTMENT and (tag, name) in RECURRENCE_TAGS and f.get("recurring") != 1:
            continue
        out.append((tag, f.get(name, _default(tag))))
        if name == "deleted" and f.get("deleted") == 1:
            break
    return out


def _default(tag):
    return "" if tag >> 28 == 4 else 0


# ---------------------------------------------------------------- socket helpers

def recv_exact(sock, n):
    buf = bytearray()
    while len(buf) < n:
        part = sock.recv(n - len(buf))
        if not part:
            raise ProtocolError("connection closed after %d of %d bytes" % (len(buf), n))
        buf += part
    return bytes(buf)


def pack_header(size, kind, subkind, total, count, time):
    return HEADER.pack(size, kind, subkind, total, count, time & 0xFFFFFFFF, time >> 32)


def unpack_header(data):
    size, kind, sub, total, count, lo, hi = HEADER.unpack(data)
    return {"size": size, "kind": kind, "subkind": sub, "total": total, "count": count,
            "time": (hi << 32) | lo}


def systemtime(when):
    if when in (None, "now"):
        dt = datetime.datetime.now()
    elif isinstance(when, str):
        dt = datetime.datetime.fromisoformat(when)
    else:
        return struct.pack("<8H", *when)  # raw SYSTEMTIME words, for invalid times too
    return struct.pack("<8H", dt.year, dt.month, (dt.weekday() + 1) % 7, dt.day, dt.hour,
                       dt.minute, dt.second, dt.microsecond // 1000)


# ---------------------------------------------------------------- the run

def attachment_bytes(att):
    if "data_hex" in att:
        return bytes.fromhex(att["data_hex"])
    if "data" in att:
        return att["data"].encode("latin-1")
    size = int(att.get("size", 0))
    return bytes((i * 7 + 3) & 0xFF for i in range(size))


class Peer:
    def __init__(self, scenario, port=None, on_listen=None):
        self.sc = scenario
        self.port = PORT if port is None else port
        self.on_listen = on_listen
        self.report = {"ok": False, "errors": [], "sync_times": [], "received": [],
                       "answers": [], "id_files": [], "end": None}
        self.pairs = {code: [] for code in ID_FILES}

    def error(self, text):
        self.report["errors"].append(text)

    # -- phase 3: the device's items
    def receive_items(self, s):
        frames = 0
        total = None
        while total is None or frames < total:
            hdr = unpack_header(recv_exact(s, HEADER.size))
            total = hdr["total"]
            self.run_time = hdr["time"]
            if total == 0:
                self.report["empty_phase"] = hdr
                return
            if hdr["size"] > MAX_PAYLOAD:
                raise ProtocolError("payload size %d too large" % hdr["size"])
            payload = recv_exact(s, hdr["size"])
            entry = self.check_item(hdr, payload)
            self.report["received"].append(entry)
            self.pair_device_item(hdr["kind"], entry["fields"], len(self.report["received"]))
            s.sendall(struct.pack("<I", 0))
            if hdr["kind"] in (MAIL, JOB):
                count = entry["fields"].get("attachment_count") or 0
                if count > 1000:
                    raise ProtocolError("attachment count %d" % count)
                entry["attachments"] = [self.receive_attachment(s) for _ in range(count)]
            frames += 1
        self.report["expected_total"] = total
        self.check_phase()

    def pair_device_item(self, kind, f, number):
        if f.get("deleted") == 1:
            return  # the desktop drops the pairing of an item deleted on the device
        server_id = "device/%d" % number
        if kind in (MAIL, JOB):
            code = 7 if kind == JOB else {1: 1, 2: 2, 3: 3}.get(f.get("folder"))
            if code:
                self.pairs[code].append({"device_entry_id": f.get("device_entry_id") or "",
                                         "server_id": server_id, "time2": f.get("modified_time") or 0})
        elif kind in (CONTACT, TASK, APPOINTMENT):
            code = {CONTACT: 4, TASK: 5, APPOINTMENT: 6}[kind]
            self.pairs[code].append({"oid": f.get("oid") or 0, "server_id": server_id,
                                     "checksum": f.get("checksum") or 0})

    def pair_desktop_item(self, kind, f, name, ans):
        if f.get("deleted") == 1 or kind == JOB:
            return
        server_id = name or "desktop/%d" % len(self.report["answers"])
        if kind == MAIL:
            code = {2: 2, 3: 3}.get(f.get("folder"), 1)
            self.pairs[code].append({"device_entry_id": ans["entry_id"], "server_id": server_id,
                                     "time2": ans["time"]})
        else:
            code = {CONTACT: 4, TASK: 5, APPOINTMENT: 6}[kind]
            if ans["oid"]:
                self.pairs[code].append({"oid": ans["oid"], "server_id": server_id,
                                         "checksum": checksum(kind, f)})

    def check_phase(self):
        """Header words across the device's phase: one total, per-kind counts that match
        the frames sent, and each kind's time from the synchronisation times."""
        got = self.report["received"]
        by_kind = {k: [e for e in got if e["header"]["kind"] == k] for k in KIND_NAMES}
        expect_count = {k: len(v) for k, v in by_kind.items()}
        expect_count[MAIL] += expect_count[JOB]
        times = self.report["sync_times"]
        slot = {JOB: 3, CONTACT: 4, TASK: 5, APPOINTMENT: 6}
        for i, e in enumerate(got, 1):
            h, kind = e["header"], e["header"]["kind"]
            problems = []
            if h["total"] != len(got):
                problems.append("total %d in a phase of %d frames" % (h["total"], len(got)))
            if kind in KIND_NAMES:
                if h["count"] != expect_count[kind]:
                    problems.append("count %d, expected %d" % (h["count"], expect_count[kind]))
                k = h["subkind"] - 1 if kind == MAIL else slot[kind]
                if kind != MAIL and h["subkind"] != 0:
                    problems.append("subkind %d" % h["subkind"])
                if 0 <= k < 7 and h["time"] != times[k]:
                    problems.append("time %#x, expected %#x" % (h["time"], times[k]))
            for a in e.get("attachments", []):
                ah = a["header"]
                if (ah["count"], ah["total"]) != (len(e["attachments"]), h["total"]):
                    problems.append("attachment header count %d total %d" % (ah["count"], ah["total"]))
            e["problems"] += problems
            for p in problems:
                self.error("%s #%d: %s" % (e["kind"], i, p))

    def check_item(self, hdr, payload):
        fields = decode_record(payload)
        kind = hdr["kind"]
        f = named(kind, fields)
        entry = {"header": hdr, "kind": KIND_NAMES.get(kind, str(kind)), "fields": f,
                 "tags": ["%#010x" % t if t is not None else None for t, _, _ in fields],
                 "problems": []}
        if kind not in KIND_NAMES:
            entry["problems"].append("unknown kind %d" % kind)
            entry["payload_hex"] = payload[:4096].hex()
        else:
            if any(cut for _, _, cut in fields):
                entry["problems"].append("record cut short")
            self.check_known_item(kind, hdr, fields, f, entry)
        for p in entry["problems"]:
            self.error("%s #%d: %s" % (entry["kind"], len(self.report["received"]) + 1, p))
        return entry

    def check_known_item(self, kind, hdr, fields, f, entry):
        expected = device_tag_order(kind, f)
        got = [t for t, _, _ in fields]
        if got != expected:
            entry["problems"].append("tag order %s, expected %s" % (
                [("%#x" % t) if t is not None else None for t in got], ["%#x" % t for t in expected]))
        if kind == MAIL and hdr["subkind"] != f.get("folder"):
            entry["problems"].append("subkind %d, folder %s" % (hdr["subkind"], f.get("folder")))
        if kind in (CONTACT, TASK, APPOINTMENT):
            entry["checksum_text"] = checksum_text(kind, f)
            entry["checksum_expected"] = checksum(kind, f)
            if f.get("checksum") != entry["checksum_expected"]:
                entry["problems"].append("checksum %s, expected %#010x" % (
                    f.get("checksum"), entry["checksum_expected"]))

    def receive_attachment(self, s):
        hdr = unpack_header(recv_exact(s, HEADER.size))
        if hdr["size"] > MAX_PAYLOAD:
            raise ProtocolError("attachment frame size %d" % hdr["size"])
        fields = decode_record(recv_exact(s, hdr["size"]))
        f = named(0, fields)
        att = {"header": hdr, "file_name": f.get("file_name"), "size": f.get("size"),
               "marker": ATT_MARKER in [t for t, _, _ in fields]}
        if hdr["kind"] != 0:
            self.error("attachment frame of kind %d" % hdr["kind"])
        data = b""
        if att["marker"] and (att["size"] or 0) > 0:
            if att["size"] > MAX_PAYLOAD:
                raise ProtocolError("attachment size %d" % att["size"])
            data = recv_exact(s, att["size"])
        att["data_hex"] = data.hex() if len(data) <= 65536 else None
        att["crc32"] = zlib.crc32(data) & 0xFFFFFFFF
        att["received"] = len(data)
        return att

    # -- phase 4: the desktop's items
    def send_items(self, s):
        items = sorted(self.sc.get("items", []), key=lambda i: SEND_ORDER.index(KIND_BY_NAME[i["kind"]]))
        counts = {k: sum(1 for i in items if KIND_BY_NAME[i["kind"]] == k) for k in SEND_ORDER}
        total = self.sc.get("send_total", len(items))
        self.send_total = total
        time = self.run_time
        if not items:
            s.sendall(pack_header(0, 0, 0, 0, 0, time))
            return
        for item in items:
            kind = KIND_BY_NAME[item["kind"]]
            f = dict(item.get("fields", {}))
            atts = item.get("attachments", []) if kind == MAIL else []
            if atts:
                f["attachment_count"] = len(atts)
            if "payload_hex" in item:
                payload = bytes.fromhex(item["payload_hex"])
            else:
                payload = encode_record(desktop_fields(kind, f))
            h = dict(size=len(payload), kind=kind, subkind=0, total=total, count=counts[kind], time=time)
            h.update(item.get("header", {}))
            if "raw_hex" in item:
                s.sendall(bytes.fromhex(item["raw_hex"]))
            else:
                s.sendall(pack_header(**h))
                s.sendall(payload)
            if item.get("abort"):
                raise Abort(item["abort"])
            if item.get("damaged"):
                self.expect_close_after_damaged(s, item)
            if h["kind"] not in KIND_NAMES:
                ans = {"kind": item["kind"], "header_kind": h["kind"]}  # dropped: no answer comes
            elif kind in (MAIL, JOB):
                raw = recv_exact(s, 48)
                text = from_ansi(raw[:40].split(b"\0", 1)[0])
                ans = {"kind": item["kind"], "entry_id": text,
                       "nul_within_40": b"\0" in raw[:40],
                       "time": struct.unpack_from("<Q", raw, 40)[0]}
                if not ans["nul_within_40"]:
                    self.error("answer to %s has no NUL within 40 bytes" % item["kind"])
            else:
                ans = {"kind": item["kind"], "oid": struct.unpack("<I", recv_exact(s, 4))[0]}
            ans["name"] = item.get("name")
            self.report["answers"].append(ans)
            if self.sc.get("pair_received") and "payload_hex" not in item:
                self.pair_desktop_item(kind, f, item.get("name"), ans)
            for att in atts:
                self.send_attachment(s, att, len(atts), time)

    def expect_close_after_damaged(self, s, item):
        """A damaged frame is not answered: the device ends the run and closes the connection."""
        # An answer ends the wait at once: a device that answers waits for the next frame.
        rest = b""
        try:
            while not rest:
                part = s.recv(4096)
                if not part:
                    break
                rest += part
        except ConnectionResetError:
            pass
        self.report["answers"].append({"kind": item["kind"], "name": item.get("name"), "damaged": True,
                                       "answer_bytes": len(rest)})
        if rest:
            self.error("the device answered the damaged frame %r with %d bytes" % (item.get("name"), len(rest)))
        raise Abort("closed by the device")

    def send_attachment(self, s, att, count, time):
        data = attachment_bytes(att)
        fields = [(ATT_NAME, att.get("file_name", "file.bin")), (ATT_SIZE, att.get("announce", len(data)))]
        missing = att.get("missing", False)
        if not missing:
            fields.append((ATT_MARKER, None))
        payload = encode_record(fields)
        s.sendall(pack_header(len(payload), 0, 0, self.send_total, count, time))
        s.sendall(payload)
        if not missing:
            for i in range(0, len(data), PIECE):
                s.sendall(data[i:i + PIECE])

    # -- phase 5: the ID files
    def send_id_files(self, s):
        # the desktop's order of codes; anything else (a malformed code) goes last
        files = list(self.sc.get("id_files", []))
        if self.sc.get("pair_received"):
            listed = {f["code"] for f in files}
            files += [{"code": code, "records": recs} for code, recs in self.pairs.items() if code not in listed]
        files = sorted(files, key=lambda f: ID_FILE_ORDER.index(f["code"]) if f["code"] in ID_FILE_ORDER else 99)
        for entry in files:
            code = int(entry["code"])
            data = id_file_bytes(entry)
            size = entry.get("announce", len(data))
            s.sendall(struct.pack("<BI", code, size))
            for i in range(0, len(data), PIECE):
                s.sendall(data[i:i + PIECE])
            if entry.get("abort"):
                raise Abort(entry["abort"])
            echo = recv_exact(s, 5)
            ecode, esize = struct.unpack("<BI", echo)
            rec = {"code": code, "size": size, "echo_code": ecode, "echo_size": esize,
                   "stored": ecode == code and esize == size,
                   "data_size": len(data), "data_crc32": zlib.crc32(data) & 0xFFFFFFFF}
            self.report["id_files"].append(rec)
            if entry.get("expect_stored", True) and not rec["stored"]:
                self.error("ID file %d not echoed: %d/%d" % (code, ecode, esize))
            if not rec["stored"]:
                # The device reads nothing after a refused file and hangs up; the end marker may
                # meet a connection it has already reset.
                self.refused_file = True
        s.sendall(b"\0" * 5)

    def run(self, timeout=60):
        srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        srv.bind((self.sc.get("address", "0.0.0.0"), self.port))
        srv.listen(1)
        srv.settimeout(timeout)
        self.report["port"] = srv.getsockname()[1]
        if self.on_listen:
            self.on_listen(self.report["port"])
        try:
            s, _ = srv.accept()
        except socket.timeout:
            self.error("no connection")
            srv.close()
            return self.report
        srv.close()
        s.settimeout(timeout)
        stage = "time"
        try:
            s.sendall(systemtime(self.sc.get("time")))
            stage = "sync times"
            self.report["sync_times"] = [struct.unpack("<Q", recv_exact(s, 8))[0] for _ in range(7)]
            stage = "device items"
            self.receive_items(s)
            stage = "desktop items"
            if self.sc.get("abort_before") == "items":
                raise Abort(self.sc.get("abort_mode", "reset"))
            self.send_items(s)
            stage = "id files"
            if self.sc.get("abort_before") == "id_files":
                raise Abort(self.sc.get("abort_mode", "reset"))
            self.refused_file = False
            try:
                self.send_id_files(s)
                stage = "end"
                rest = b""
                while True:
                    part = s.recv(4096)
                    if not part:
                        break
                    rest += part
            except OSError:
                if not self.refused_file:
                    raise
                rest = b""
            self.report["end"] = "closed" if not rest else "closed after %d extra bytes" % len(rest)
            if rest:
                self.error("device sent %d bytes after the end marker" % len(rest))
            self.report["ok"] = not self.report["errors"]
        except Abort as a:
            self.report["end"] = "aborted (%s) before %s" % (a.args[0], stage)
            if a.args[0] == "reset":
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.report["ok"] = not self.report["errors"]
        except (ProtocolError, OSError) as e:
            self.report["end"] = "failed in %s" % stage
            self.error("%s: %s" % (stage, e))
        finally:
            s.close()
        return self.report


class Abort(Exception):
    pass


def id_file_bytes(entry):
    if "data_hex" in entry:
        return bytes.fromhex(entry["data_hex"])
    out = b""
    code = int(entry["code"])
    for r in entry.get("records", []):
        flags = int(r.get("flags", 0))
        sid = ansi(r.get("server_id", ""))[:255]
        if code in (4, 5, 6):
            out += struct.pack("<I256sII", int(r.get("oid", 0)), sid, flags, int(r.get("checksum", 0)))
        else:
            eid = ansi(r.get("device_entry_id", ""))[:38]
            out += struct.pack("<39s256sIQQ", eid, sid, flags, int(r.get("time1", 0)), int(r.get("time2", 0)))
    return out


def load_scenario(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("scenario")
    ap.add_argument("--port", type=int, default=None)
    ap.add_argument("--report")
    ap.add_argument("--timeout", type=float, default=60)
    ap.add_argument("--port-file", help="write the bound port here once listening")
    args = ap.parse_args(argv)
    sc = load_scenario(args.scenario)

    def listening(port):
        if args.port_file:
            with open(args.port_file, "w") as f:
                f.write("%d\n" % port)
    port = args.port if args.port is not None else sc.get("port", PORT)
    report = Peer(sc, port, listening).run(args.timeout)
    text = json.dumps(report, indent=1, sort_keys=True)
    if args.report:
        with open(args.report, "w", encoding="utf-8") as f:
            f.write(text)
    else:
        print(text)
    for e in report["errors"]:
        print("desktoppeer: " + e, file=sys.stderr)
    return 0 if report["ok"] else 1


if __name__ == "__main__":
    sys.exit(main())
