#!/usr/bin/env python3
"""The desktop peer against a small stand-in device on the loopback: its frame and
record codec, its answers, its checks of tag orders and checksums, and its reports."""

import os
import socket
import struct
import sys
import threading
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktoppeer as dp  # noqa: E402

SYNC_TIMES = [0x01D0000000000000 + i for i in range(7)]
COMMON = 0x01D0000000000099


def rec(kind, fields, order=None):
    """A device record in the device's write order (or a given order)."""
    order = order or dp.device_tag_order(kind, fields)
    names = dp.TAG_TO_NAME[kind]
    return dp.encode_record([(t, fields.get(names[t], dp._default(t))) for t in order])


def kind_time(h):
    """The synchronisation time a device header carries for its kind (mail: by folder)."""
    slot = {1: h.get("subkind", 0) - 1, 5: 3, 2: 4, 3: 5, 4: 6}.get(h["kind"])
    return SYNC_TIMES[slot] if slot is not None and 0 <= slot < 7 else COMMON


class StandInDevice(threading.Thread):
    """Plays the device's side: connects, sends its items, applies nothing, answers
    the desktop's items, echoes the ID files, and keeps what it received."""

    def __init__(self, port, frames, close_after_frames=False):
        super().__init__(daemon=True)
        self.port, self.frames = port, frames
        self.close_after_frames = close_after_frames
        self.got = {"time": None, "headers": [], "items": [], "id_files": [], "error": None}

    def run(self):
        try:
            self.exchange()
        except Exception as e:  # the test reads it
            self.got["error"] = repr(e)

    def exchange(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=20)
        try:
            self.got["time"] = struct.unpack("<8H", dp.recv_exact(s, 16))
            for t in SYNC_TIMES:
                s.sendall(struct.pack("<Q", t))
            for frame in self.frames:
                if isinstance(frame, bytes):        # raw bytes, for malformed input
                    s.sendall(frame)
                    continue
                h, payload, atts = frame
                s.sendall(dp.pack_header(len(payload) if h.get("size") is None else h["size"],
                                         h["kind"], h.get("subkind", 0), h["total"], h.get("count", 1),
                                         h.get("time", kind_time(h))))
                s.sendall(payload)
                if h["total"] == 0:
                    break
                assert dp.recv_exact(s, 4) == b"\0\0\0\0"
                for name, data in atts:
                    p = dp.encode_record([(dp.ATT_NAME, name), (dp.ATT_SIZE, len(data)), (dp.ATT_MARKER, None)])
                    s.sendall(dp.pack_header(len(p), 0, 0, h["total"], len(atts), COMMON) + p + data)
            if self.close_after_frames:
                return
            self.receive(s)
        finally:
            s.close()

    def receive(self, s):
        n, total = 0, None
        while total is None or n < total:
            h = dp.unpack_header(dp.recv_exact(s, 28))
            self.got["headers"].append(h)
            total = h["total"]
            if total == 0:
                break
            fields = dp.named(h["kind"], dp.decode_record(dp.recv_exact(s, h["size"])))
            item = {"kind": h["kind"], "fields": fields, "attachments": []}
            self.got["items"].append(item)
            if h["kind"] in (dp.MAIL, dp.JOB):
                s.sendall(("EID%d" % n).encode().ljust(40, b"\0") + struct.pack("<Q", 77))
                for _ in range(fields.get("attachment_count") or 0):
                    ah = dp.unpack_header(dp.recv_exact(s, 28))
                    af = dp.named(0, dp.decode_record(dp.recv_exact(s, ah["size"])))
                    data = dp.recv_exact(s, af["size"]) if "data_follows" in af else b""
                    item["attachments"].append((ah, af, data))
            else:
                s.sendall(struct.pack("<I", 100 + n))
            n += 1
        while True:
            code, size = struct.unpack("<BI", dp.recv_exact(s, 5))
            if code == 0 and size == 0:
                break
            data = dp.recv_exact(s, size)
            if not 1 <= code <= 7:          # refused: answered with zeros, transfer over
                s.sendall(b"\0" * 5)
                break
            self.got["id_files"].append((code, data))
            s.sendall(struct.pack("<BI", code, size))


def run_pair(scenario, frames, close_after_frames=False):
    ready = threading.Event()
    holder = {}
    peer = dp.Peer(scenario, 0, lambda port: (holder.__setitem__("port", port), ready.set()))
    result = {}
    t = threading.Thread(target=lambda: result.__setitem__("report", peer.run(20)), daemon=True)
    t.start()
    assert ready.wait(10)
    dev = StandInDevice(holder["port"], frames, close_after_frames)
    dev.start()
    dev.join(30)
    t.join(30)
    return result["report"], dev.got


CONTACT = {"oid": 7, "server_id": "", "deleted": 0, "display_name": "Doe, Jane", "first_name": "Jane",
           "last_name": "Doe", "title": "Dr.", "salutation": "Ms", "city": "Köln", "birthday": "01.02.1970",
           "notes": "line"}
TASK = {"oid": 8, "server_id": "t-1", "deleted": 0, "subject": "abc", "importance": 1}
APPT = {"oid": 9, "server_id": "", "deleted": 0, "subject": "Meet", "body": "b", "location": "Room",
        "categories": "x", "all_day": 0, "start": 0x01D5000011112222, "end": 0x01D5000033334444,
        "reminder_set": 1, "reminder_minutes": 15, "busy_status": 2, "sensitivity": 0,
        "recurring": 1, "attendees": "1;a@b;A;", "day_of_month": 3, "day_of_week_mask": 4,
        "month_of_year": 5, "interval": 1, "instance": 2, "recurrence_type": 1,
        "pattern_end": 0, "no_end_date": 1}
MAIL = {"device_entry_id": "E1", "server_id": "", "deleted": 0, "folder": 1, "sender_name": "Al",
        "sender": "al@x", "subject": "Hi", "delivery_time": 5, "modified_time": 6, "flags": 1,
        "importance": 1, "body": "text", "recipients": "1;b@x;Bo;", "attachment_count": 2}


def with_crc(kind, f):
    f = dict(f)
    f["checksum"] = dp.checksum(kind, f)
    return f


def device_frames():
    c, t, a = with_crc(dp.CONTACT, CONTACT), with_crc(dp.TASK, TASK), with_crc(dp.APPOINTMENT, APPT)
    big = bytes(range(256)) * 20 + b"x" * (5000 - 5120 + 120)
    job = {k: v for k, v in MAIL.items() if k not in ("folder", "attachment_count")}
    deleted = {"device_entry_id": "E2", "server_id": "s2", "deleted": 1, "folder": 3}
    total = 6
    return [
        ({"kind": 1, "subkind": 1, "total": total, "count": 3}, rec(dp.MAIL, MAIL), [("a.bin", big[:5000]), ("empty", b"")]),
        ({"kind": 1, "subkind": 3, "total": total, "count": 3}, rec(dp.MAIL, deleted), []),
        ({"kind": 5, "total": total}, rec(dp.JOB, job), []),
        ({"kind": 2, "total": total}, rec(dp.CONTACT, c), []),
        ({"kind": 3, "total": total}, rec(dp.TASK, t), []),
        ({"kind": 4, "total": total}, rec(dp.APPOINTMENT, a), []),
    ]


FULL_SCENARIO = {
    "time": "2026-03-04T05:06:07",
    "items": [
        {"kind": "task", "name": "t", "fields": {"oid": 0, "server_id": "srv-t", "subject": "Do", "importance": 2, "complete": 1}},
        {"kind": "mail", "name": "m", "fields": {"server_id": "srv-m", "folder": 1, "subject": "S", "body": "B",
                                                  "recipients": "1;x@y;X;", "importance": 2},
         "attachments": [{"file_name": "five.bin", "size": 5000}, {"file_name": "page.bin", "size": 4096},
                         {"file_name": "gone.txt", "missing": True}]},
        {"kind": "job", "fields": {"device_entry_id": "J1", "server_id": "srv-j", "deleted": 1}},
        {"kind": "contact", "fields": {"oid": 0, "server_id": "srv-c", "display_name": "Roe", "notes": "n"}},
        {"kind": "contact", "fields": {"oid": 5, "server_id": "srv-d", "deleted": 1}},
        {"kind": "appointment", "fields": {"subject": "Once", "recurring": 0, "day_of_month": 9}},
        {"kind": "appointment", "fields": {"subject": "Weekly", "recurring": 1, "recurrence_type": 7,
                                           "day_of_week_mask": 62, "no_end_date": 1}},
    ],
    "id_files": [{"code": 1, "records": [{"device_entry_id": "E1", "server_id": "srv-m", "time2": 77}]},
                 {"code": 4, "records": [{"oid": 100, "server_id": "srv-c", "checksum": 0xDEADBEEF}]},
                 {"code": 5, "data_hex": ""},
                 {"code": 6, "data_hex": "ab" * 10000}],
}


class CodecTest(unittest.TestCase):
    def test_checksum_texts(self):
        self.assertEqual(dp.checksum_text(dp.TASK, {"subject": "abc", "importance": 1}), "abc000000010")
        self.assertEqual(dp.checksum(dp.TASK, {"subject": "abc", "importance": 1}), zlib.crc32(b"abc000000010"))
        # title precedes salutation although its tag is higher
        self.assertEqual(dp.checksum_text(dp.CONTACT, {"title": "T", "salutation": "S", "notes": "N"}), "TSN")
        ft = {"start": (5 << 32) | 6, "end": 7, "importance": 0}
        self.assertEqual(dp.checksum_text(dp.TASK, ft), "5600" + "0" + "00" + "00")
        self.assertEqual(dp.checksum_text(dp.TASK, {"importance": 0xFFFFFFFF}), "0000000-10")
        allday = {"all_day": 1, "subject": "s"}
        self.assertEqual(dp.checksum_text(dp.APPOINTMENT, dict(allday, start=123, end=456)),
                         dp.checksum_text(dp.APPOINTMENT, allday))
        once = {"recurring": 0}
        self.assertEqual(dp.checksum_text(dp.APPOINTMENT, dict(once, interval=3)), dp.checksum_text(dp.APPOINTMENT, once))
        self.assertEqual(dp.checksum_text(dp.APPOINTMENT, {"recurring": 1, "instance": 2}),
                         "00" + "0000" + "00" + "0" + "1" + "" + "0" + "00" + "0" + "0" + "2" + "0" + "0" + "0")

    def test_field_encoding(self):
        self.assertEqual(dp.encode_field(0x40000001, "ab"), bytes.fromhex("01000040") + b"ab\0")
        self.assertEqual(dp.encode_field(0x7000000C, 1), bytes.fromhex("0c000070 01"))
        self.assertEqual(dp.encode_field(0x50000007, 0x1122334455667788), bytes.fromhex("07000050 8877665544332211"))
        self.assertEqual(dp.encode_field(dp.ATT_MARKER, None), bytes.fromhex("00000073"))
        self.assertEqual(dp.encode_field(0x40000001, "a\u4e00b"), bytes.fromhex("01000040") + b"a\0")

    def test_texts_keep_their_bytes(self):
        raw = bytes(range(1, 256))
        self.assertEqual(dp.ansi(dp.from_ansi(raw)), raw)
        self.assertEqual(dp.ansi("K\u00f6ln \u20ac"), b"K\xf6ln \x80")
        f = dp.named(dp.CONTACT, dp.decode_record(bytes.fromhex("10000040") + b"\x81\x80\0"))
        self.assertEqual(dp.checksum(dp.CONTACT, f), zlib.crc32(b"\x81\x80"))

    def test_decode_never_reads_past_payload(self):
        cases = [
            (dp.encode_field(0x40000006, "x") + bytes.fromhex("0a000040") + b"no nul",
             [(0x40000006, "x", False), (0x4000000A, "no nul", True)]),
            (bytes.fromhex("09000060 0102"), [(0x60000009, None, True)]),
            (bytes.fromhex("00000073 00000084 05000000"), [(dp.ATT_MARKER, None, False), (dp.ATT_SIZE, 5, False)]),
            (bytes.fromhex("01000040 41 00 ff"), [(0x40000001, "A", False), (None, "ff", True)]),
            (bytes.fromhex("000000f0 00"), [(0xF0000000, None, True)]),
        ]
        for payload, expected in cases:
            self.assertEqual(dp.decode_record(payload), expected, payload.hex())

    def test_desktop_orders(self):
        self.assertEqual([t for t, _ in dp.desktop_fields(dp.MAIL, {"deleted": 1})],
                         [0x40000001, 0x40000002, 0x7000000C, 0x8000000D])
        self.assertEqual([t for t, _ in dp.desktop_fields(dp.MAIL, {"attachment_count": 1})][4:],
                         [0x60000009, 0x40000006, 0x40000005, 0x40000004, 0x40000003, 0x7000000B,
                          0x50000007, 0x50000008, 0x4000000A, 0x85000000])
        self.assertEqual(len(dp.desktop_fields(dp.CONTACT, {})), 26)
        self.assertEqual(len(dp.desktop_fields(dp.CONTACT, {"deleted": 1})), 3)
        self.assertEqual(len(dp.desktop_fields(dp.TASK, {})), 11)
        self.assertEqual(len(dp.desktop_fields(dp.APPOINTMENT, {})), 16)
        self.assertEqual(len(dp.desktop_fields(dp.APPOINTMENT, {"recurring": 1})), 24)
        self.assertEqual(len(dp.desktop_fields(dp.JOB, {"subject": "x"})), 3)

    def test_id_file_records(self):
        self.assertEqual(len(dp.id_file_bytes({"code": 2, "records": [{}, {}]})), 630)
        r = dp.id_file_bytes({"code": 4, "records": [{"oid": 1, "server_id": "s" * 300, "flags": 2, "checksum": 3}]})
        self.assertEqual(len(r), 268)
        self.assertEqual(r[4:260], b"s" * 255 + b"\0")
        self.assertEqual(struct.unpack_from("<II", r, 260), (2, 3))


class ExchangeTest(unittest.TestCase):
    def test_full_exchange(self):
        report, dev = run_pair(FULL_SCENARIO, device_frames())
        self.assertIsNone(dev["error"])
        self.assertEqual(report["errors"], [])
        self.assertTrue(report["ok"])
        self.assertEqual(report["end"], "closed")
        self.assertEqual(dev["time"], (2026, 3, 3, 4, 5, 6, 7, 0))
        self.assertEqual(report["sync_times"], SYNC_TIMES)
        self.assertEqual([r["kind"] for r in report["received"]], ["mail", "mail", "job", "contact", "task", "appointment"])
        mail = report["received"][0]
        self.assertEqual([(a["file_name"], a["size"], a["received"]) for a in mail["attachments"]],
                         [("a.bin", 5000, 5000), ("empty", 0, 0)])
        self.assertEqual(report["received"][4]["checksum_text"], "abc000000010")
        # the desktop's frames: fixed kind order, counts per kind, echoed time, answers kept
        hs = dev["headers"]
        self.assertEqual([h["kind"] for h in hs], [1, 5, 2, 2, 3, 4, 4])
        self.assertEqual([h["count"] for h in hs], [1, 1, 2, 2, 1, 2, 2])
        self.assertTrue(all(h["total"] == 7 and h["time"] == SYNC_TIMES[6] and h["subkind"] == 0 for h in hs))
        items = dev["items"]
        self.assertEqual(items[0]["fields"]["attachment_count"], 3)
        atts = items[0]["attachments"]
        self.assertEqual([(a[1]["file_name"], a[1]["size"], "data_follows" in a[1], len(a[2])) for a in atts],
                         [("five.bin", 5000, True, 5000), ("page.bin", 4096, True, 4096), ("gone.txt", 0, False, 0)])
        self.assertTrue(all(a[0]["kind"] == 0 and a[0]["count"] == 3 for a in atts))
        self.assertEqual(atts[0][2], dp.attachment_bytes({"size": 5000}))
        self.assertEqual(items[1]["fields"], {"device_entry_id": "J1", "server_id": "srv-j", "deleted": 1})
        self.assertEqual(set(items[3]["fields"]), {"oid", "server_id", "deleted"})
        self.assertNotIn("interval", items[5]["fields"])
        self.assertEqual(items[6]["fields"]["recurrence_type"], 7)
        self.assertEqual([(a["kind"], a.get("oid", a.get("entry_id"))) for a in report["answers"]],
                         [("mail", "EID0"), ("job", "EID1"), ("contact", 102), ("contact", 103),
                          ("task", 104), ("appointment", 105), ("appointment", 106)])
        self.assertEqual(report["answers"][0]["time"], 77)
        self.assertEqual([(c, len(d)) for c, d in dev["id_files"]], [(1, 315), (4, 268), (5, 0), (6, 10000)])
        self.assertTrue(all(f["stored"] for f in report["id_files"]))

    def test_faults_of_the_device_are_reported(self):
        bad_task = dict(with_crc(dp.TASK, TASK), checksum=1)
        c = with_crc(dp.CONTACT, CONTACT)
        swapped = dp.device_tag_order(dp.CONTACT, c)
        swapped[8], swapped[9] = swapped[9], swapped[8]
        mail_no_folder = dict(MAIL, attachment_count=0)
        del mail_no_folder["attachment_count"]
        frames = [({"kind": 3, "total": 4}, rec(dp.TASK, bad_task), []),
                  ({"kind": 2, "total": 4}, rec(dp.CONTACT, c, swapped), []),
                  ({"kind": 1, "subkind": 2, "total": 4, "count": 3}, rec(dp.MAIL, mail_no_folder), []),
                  ({"kind": 4, "total": 4, "time": COMMON}, rec(dp.APPOINTMENT, with_crc(dp.APPOINTMENT, APPT)), [])]
        report, dev = run_pair({}, frames)
        self.assertFalse(report["ok"])
        self.assertEqual(len(report["errors"]), 5, report["errors"])
        self.assertIn("checksum 1", report["errors"][0])
        self.assertIn("tag order", report["errors"][1])
        self.assertIn("subkind 2", report["errors"][2])
        self.assertIn("mail #3: count 3, expected 1", report["errors"][3])
        self.assertIn("appointment #4: time", report["errors"][4])

    def test_empty_phases(self):
        frames = [({"kind": 0, "total": 0, "count": 0, "time": COMMON}, b"", [])]
        report, dev = run_pair({}, frames)
        self.assertTrue(report["ok"], report["errors"])
        self.assertEqual(report["empty_phase"]["time"], COMMON)
        self.assertEqual(dev["headers"], [{"size": 0, "kind": 0, "subkind": 0, "total": 0, "count": 0, "time": COMMON}])
        self.assertEqual(dev["id_files"], [])

    def test_reset_before_id_files(self):
        frames = [({"kind": 0, "total": 0, "count": 0}, b"", [])]
        report, dev = run_pair({"abort_before": "id_files", "id_files": [{"code": 4, "data_hex": ""}]}, frames)
        self.assertEqual(report["end"], "aborted (reset) before id files")
        self.assertIn("Connection reset", dev["error"] or "")

    def test_refused_id_file_and_malformed_desktop_frame(self):
        empty = [({"kind": 0, "total": 0, "count": 0}, b"", [])]
        sc = {"items": [{"kind": "contact", "payload_hex": "100000406e6f206e756c",
                         "header": {"count": 9}}],
              "id_files": [{"code": 0, "data_hex": "00ff", "expect_stored": False}, {"code": 4}]}
        report, dev = run_pair(sc, empty)
        self.assertTrue(report["ok"], report["errors"])
        self.assertEqual(dev["headers"][0]["count"], 9)
        self.assertEqual(dev["items"][0]["fields"], {"display_name": "no nul"})
        self.assertEqual([(f["code"], f["stored"]) for f in report["id_files"]], [(4, True), (0, False)])
        report, dev = run_pair({"id_files": [{"code": 5, "data_hex": "aabbcc"}, {"code": 8, "data_hex": "aa"}]}, empty)
        # The device hangs up after the refused file; whether the peer then also sees the reset of
        # that connection depends on timing.
        self.assertEqual(report["errors"][0], "ID file 8 not echoed: 0/0")
        for later in report["errors"][1:]:
            self.assertTrue(later.startswith("end: "), later)
        self.assertFalse(report["ok"])
        self.assertEqual(dev["id_files"], [(5, b"\xaa\xbb\xcc")])

    def test_pairing_of_a_run_in_the_id_files(self):
        """After a run the ID files pair every device item by entry ID and time or by OID and
        checksum, and every desktop item by the device's answer; deletions are dropped."""
        sc = {"pair_received": True,
              "items": [{"kind": "mail", "name": "srv-m", "fields": {"folder": 2, "subject": "S"}},
                        {"kind": "contact", "name": "srv-c", "fields": {"oid": 0, "display_name": "Roe"}},
                        {"kind": "contact", "name": "srv-x", "fields": {"oid": 4, "deleted": 1}}],
              "id_files": [{"code": 5, "data_hex": "ff"}]}
        report, dev = run_pair(sc, device_frames())
        self.assertTrue(report["ok"], report["errors"])
        files = dict(dev["id_files"])
        self.assertEqual([1, 2, 3, 7, 4, 5, 6], [code for code, _ in dev["id_files"]])

        def mailids(data):
            self.assertEqual(0, len(data) % 315)
            return [(r[0].rstrip(b"\0").decode(), r[1].rstrip(b"\0").decode(), r[2], r[4])
                    for r in struct.iter_unpack("<39s256sIQQ", data)]

        def itemids(data):
            self.assertEqual(0, len(data) % 268)
            return [(r[0], r[1].rstrip(b"\0").decode(), r[2], r[3]) for r in struct.iter_unpack("<I256sII", data)]

        self.assertEqual([("E1", "device/1", 0, 6)], mailids(files[1]))
        self.assertEqual([("EID0", "srv-m", 0, 77)], mailids(files[2]))   # the device's answer
        self.assertEqual([], mailids(files[3]))                           # the deletion is dropped
        self.assertEqual([("E1", "device/3", 0, 6)], mailids(files[7]))
        contact = dp.checksum(dp.CONTACT, {"display_name": "Roe"})
        self.assertEqual([(7, "device/4", 0, dp.checksum(dp.CONTACT, CONTACT)), (101, "srv-c", 0, contact)],
                         itemids(files[4]))
        self.assertEqual(b"\xff", files[5])                               # the scenario's own file wins
        self.assertEqual([(9, "device/6", 0, dp.checksum(dp.APPOINTMENT, APPT))], itemids(files[6]))

    def test_malformed_device_input_ends_the_run(self):
        cases = [dp.pack_header(dp.MAX_PAYLOAD + 1, 2, 0, 1, 1, 0),
                 dp.pack_header(10, 2, 0, 1, 1, 0) + b"short"]
        for raw in cases:
            report, dev = run_pair({}, [raw], close_after_frames=True)
            self.assertFalse(report["ok"])
            self.assertTrue(report["end"].startswith("failed in device items"), report["end"])

    def test_unknown_kind_counts_as_a_frame(self):
        frames = [({"kind": 9, "total": 2}, b"0123456789", []),
                  ({"kind": 3, "total": 2}, rec(dp.TASK, with_crc(dp.TASK, TASK)), [])]
        report, dev = run_pair({}, frames)
        self.assertEqual([r["kind"] for r in report["received"]], ["9", "task"])
        self.assertEqual(report["errors"], ["9 #1: unknown kind 9"])

    def test_command_line_writes_report(self):
        import json, subprocess, tempfile, time
        with tempfile.TemporaryDirectory() as d:
            sc, rp, pf = (os.path.join(d, n) for n in ("s.json", "r.json", "port"))
            with open(sc, "w") as f:
                json.dump({"items": [{"kind": "task", "fields": {"subject": "x"}}]}, f)
            proc = subprocess.Popen([sys.executable, dp.__file__, sc, "--port", "0", "--report", rp,
                                     "--port-file", pf, "--timeout", "20"])
            for _ in range(200):
                if os.path.exists(pf) and open(pf).read().endswith("\n"):
                    break
                time.sleep(0.05)
            dev = StandInDevice(int(open(pf).read()), [({"kind": 0, "total": 0, "count": 0}, b"", [])])
            dev.start()
            dev.join(20)
            self.assertEqual(proc.wait(20), 0)
            with open(rp) as f:
                report = json.load(f)
            self.assertEqual(report["answers"], [{"kind": "task", "oid": 100, "name": None}])


if __name__ == "__main__":
    unittest.main(verbosity=2)
