#!/usr/bin/env python3
"""Whole runs of the device program, installed in a seeded emulated handheld's files as the desktop
deploys it, against the Python desktop peer: what the peer's items do to the handheld, the ID files,
the synchronisation times and the marker, a second run with nothing changed, broken runs and
malformed input, and the start-up's CAB installer. What was applied is read back on the Linux side
from the handheld tool's listing, the registry's hive files and the handheld's files.

    scenarios.py QUILLMATE_EXE HANDHELD_EXE UNINSTALL_CAB RESULTS_DIR [unittest arguments]
"""

import datetime
import json
import os
import shutil
import struct
import sys
import tempfile
import unittest
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import desktoppeer as dp  # noqa: E402
from handheldview import Handheld  # noqa: E402
from run_exchange import exchange  # noqa: E402

QUILLMATE = HANDHELD_TOOL = UNINSTALL_CAB = RESULTS = None

SETTINGS_KEY = "Software\\Zarvo\\Orlenta Quillet\\Settings"
SYNC_KEY = "Software\\Zarvo\\Orlenta Quillet\\SyncTime"
MARKER_KEY = "Software\\Microsoft\\6584542\\dwSyncedOnce"
APP_KEY = "SOFTWARE\\Apps\\Orlenta Quillet"
TRACE = "\\Temp\\quillmate.log"
DESKTOP_TIME = "2026-03-04T05:06:07"
SEED = {"contacts": {1, 2, 3}, "tasks": {4, 5}, "appointments": {6, 7, 8, 9, 10}}
SYNC_NAMES = ["Common", "Inbox", "Sent", "Trash", "Jobs", "Addresses", "Tasks", "Dates"]


def ft(text):
    """FILETIME of a wall-clock time, as the link carries Pocket Outlook dates."""
    dt = datetime.datetime.fromisoformat(text)
    return int((dt - datetime.datetime(1601, 1, 1)).total_seconds()) * 10_000_000


def item(kind, name, **fields):
    return {"kind": kind, "name": name, "fields": fields}


class ExchangeTest(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="quillmate-scenario-")
        self.hh = Handheld(self.scratch, HANDHELD_TOOL, QUILLMATE)
        with open(os.path.join(self.hh.folder, "quillet.ini"), "w", newline="") as f:
            f.write("5\r\n%s\r\n" % TRACE)
        # What the desktop writes before it starts the device program: the settings of a run that
        # synchronises everything, and the marker's key, which it makes when it is missing.
        settings = {n: 1 for n in ["eMailInbox", "eMailSent", "eMailTrash", "Jobs", "Addresses", "Tasks", "Dates",
                                   "Attachments", "bMailsPPCToDeskt", "bAddressesPPCToDeskt",
                                   "bTasksPPCToDeskt", "bDatesPPCToDeskt"]}
        settings["AttachmentMaxSize"] = 1024
        self.hh.set_registry("HKCU", {SETTINGS_KEY: settings})
        self.hh.set_registry("HKLM", {MARKER_KEY: {}})
        self.seed_view = self.hh.view()
        self.runs = 0

    def tearDown(self):
        shutil.rmtree(self.scratch, ignore_errors=True)

    def run_device(self, scenario):
        scenario.setdefault("time", DESKTOP_TIME)
        report = exchange(self.hh.program, self.hh.root, scenario, timeout=60)
        self.assertIsNotNone(report, "the peer could not listen on the link's port")
        self.runs += 1
        report["trace"] = (self.hh.read_file(TRACE) or b"").decode("cp1252", "replace")
        if RESULTS:
            name = "%s.%d.json" % (self.id().split(".")[-1], self.runs)
            with open(os.path.join(RESULTS, name), "w", encoding="utf-8") as f:
                json.dump(report, f, indent=1, sort_keys=True)
        # No run may crash the program, whatever the peer did.
        self.assertEqual(0, report["device_exit_code"], report["trace"][-3000:])
        return report

    def trace_of_run(self, report):
        """The trace lines of the latest run (the trace file grows from run to run)."""
        text = report["trace"]
        start = text.rfind("ReadINI end")
        return text[start:] if start >= 0 else text

    def sync_times(self):
        values = self.hh.registry("HKCU").get(SYNC_KEY, {})
        out = {}
        for n in SYNC_NAMES:
            if "dwLowSync" + n in values and "dwHighSync" + n in values:
                out[n] = (values["dwHighSync" + n] << 32) | values["dwLowSync" + n]
        return out

    def marker(self):
        return self.hh.registry("HKLM").get(MARKER_KEY, {}).get("dwSyncedOnce")

    def assert_nothing_lost(self, before, after):
        """Every message and item that was on the handheld is still there, unchanged."""
        for folder, messages in before["folders"].items():
            now = {m["id"]: m for m in after["folders"].get(folder, [])}
            for m in messages:
                self.assertIn(m["id"], now, "message %s of %s lost" % (m["id"], folder))
                self.assertEqual(m["props"].get("PR_SUBJECT_W"), now[m["id"]]["props"].get("PR_SUBJECT_W"))
                self.assertEqual(len(m["attachments"]), len(now[m["id"]]["attachments"]))
        for kind in ("contacts", "tasks", "appointments"):
            for oid, fields in before[kind].items():
                self.assertIn(oid, after[kind], "%s %d lost" % (kind, oid))
                self.assertEqual(fields, after[kind][oid], "%s %d changed" % (kind, oid))


class AppliedItems(ExchangeTest):
    """One first run in which the desktop sends items of every kind and all seven ID files."""

    ID_FILES = [
        {"code": 1, "records": [{"device_entry_id": "{00000000-0000-0000-0000-000000000001}",
                                 "server_id": "mail\\inbox\\1.001", "time1": 5, "time2": 6}]},
        {"code": 2, "records": []},
        {"code": 3, "records": [{"device_entry_id": "{00000000-0000-0000-0000-000000000003}",
                                 "server_id": "mail\\trash\\3.001", "flags": 1}]},
        {"code": 7, "records": [{"device_entry_id": "{00000000-0000-0000-0000-000000000007}",
                                 "server_id": "jobs\\7.job"}]},
        {"code": 4, "records": [{"oid": 1, "server_id": "addr\\1.001", "checksum": 0x12345678},
                                {"oid": 2, "server_id": "addr\\2.001", "flags": 2, "checksum": 1}]},
        {"code": 5, "records": [{"oid": 4, "server_id": "task\\4.001", "checksum": 0xFFFFFFFF}]},
        {"code": 6, "records": [{"oid": 6, "server_id": "cal\\6.001", "checksum": 7}] * 40},
    ]

    def test_every_kind_is_applied_answered_and_the_run_recorded(self):
        items = [
            dict(item("mail", "new inbox mail", folder=1, server_id="mail\\inbox\\n1", sender_name="Eva Frank",
                      sender="eva@example.com", subject="Desktop mail", body="Body from the desktop",
                      recipients="1;user@example.com;Quill User;2;carl.dorn@example.com;Carl Dorn;",
                      importance=2, flags=1, delivery_time=ft("2024-04-01T10:00:00")),
                 attachments=[{"file_name": "big.bin", "size": 5000}, {"file_name": "empty.txt", "size": 0},
                              {"file_name": "unreadable.txt", "missing": True}]),
            item("mail", "new sent mail", folder=2, server_id="mail\\sent\\n2", subject="Desktop sent",
                 recipients="3;archive@example.com;Archive;"),
            item("mail", "unpaired deletion", folder=1, server_id="mail\\inbox\\gone", deleted=1,
                 device_entry_id="{00000000-0000-0000-0000-000000000001}"),
            item("job", "job", server_id="jobs\\1.job", device_entry_id=""),
            item("contact", "new contact", oid=0, server_id="addr\\n", display_name="Frank, Eva",
                 first_name="Eva", last_name="Frank", company="Frank KG", street="Hauptstr. 1", zip_code="50667",
                 city="Köln", email="eva@example.com", birthday="24.12.1980", notes="Met in Cologne"),
            item("contact", "changed contact", oid=1, server_id="addr\\1.001", display_name="Berger, Anna M.",
                 first_name="Anna", last_name="Berger", email="anna@berger.example.com", birthday="kein Datum"),
            item("contact", "deleted contact", oid=3, server_id="addr\\3.001", deleted=1),
            item("contact", "deletion of a contact the handheld lacks", oid=99, server_id="addr\\99", deleted=1),
            item("task", "new task", oid=0, server_id="task\\n", subject="Desktop task", body="Task body",
                 start=ft("2024-05-01T00:00:00"), due=ft("2024-05-10T00:00:00"), reminder_set=1,
                 reminder_time=ft("2024-05-09T09:00:00"), importance=2, complete=0),
            item("task", "deleted task", oid=5, server_id="task\\5.001", deleted=1),
            item("appointment", "new appointment", oid=0, server_id="cal\\n1", subject="Desktop meeting",
                 location="Room 9", start=ft("2024-06-03T10:00:00"), end=ft("2024-06-03T11:00:00"),
                 reminder_set=1, reminder_minutes=10, busy_status=2, attendees="1;a@example.com;Ann;1;b@example.com;Bob;"),
            item("appointment", "new recurring appointment", oid=0, server_id="cal\\n2", subject="Fortnightly",
                 start=ft("2024-06-04T08:00:00"), end=ft("2024-06-04T08:30:00"), recurring=1, recurrence_type=1,
                 interval=2, day_of_week_mask=4, no_end_date=0, pattern_end=ft("2024-12-31T00:00:00")),
            item("appointment", "no longer recurring", oid=8, server_id="cal\\8.001", subject="Team meeting once",
                 start=ft("2024-03-04T09:00:00"), end=ft("2024-03-04T09:30:00"), recurring=0),
            item("appointment", "deleted appointment", oid=7, server_id="cal\\7.001", deleted=1),
            item("appointment", "forty days on a 2003 handheld", oid=0, server_id="cal\\n3", subject="Too long",
                 start=ft("2024-07-01T00:00:00"), end=ft("2024-08-10T00:00:00")),
        ]
        report = self.run_device({"items": items, "id_files": self.ID_FILES})
        self.assertEqual([], report["errors"])
        self.assertEqual("closed", report["end"])
        self.assertEqual(16, len(report["received"]), "the seeded items go to the desktop first")
        # The seeded mail's attachments reach the desktop whole, each byte value of the chart once.
        figures = [e for e in report["received"] if e["fields"].get("subject") == "Quarterly figures"][0]
        self.assertEqual([("figures.csv", 35, zlib.crc32(b"quarter;revenue\r\nQ1;1200\r\nQ2;1350\r\n")),
                          ("chart.bin", 256, zlib.crc32(bytes(range(256))))],
                         [(a["file_name"], a["received"], a["crc32"]) for a in figures["attachments"]])
        answers = {a["name"]: a for a in report["answers"]}
        view = self.hh.view()

        # Mails: created in the folder of their type, answered with their entry ID and time.
        inbox = {m["props"].get("PR_SUBJECT_W"): m for m in view["folders"]["Inbox"]}
        sent = {m["props"].get("PR_SUBJECT_W"): m for m in view["folders"]["Sent Items"]}
        mail = inbox["Desktop mail"]
        self.assertEqual(mail["id"], answers["new inbox mail"]["entry_id"])
        self.assertNotEqual(0, answers["new inbox mail"]["time"])
        self.assertEqual(sent["Desktop sent"]["id"], answers["new sent mail"]["entry_id"])
        self.assertEqual("Eva Frank", mail["props"]["PR_SENDER_NAME_W"])
        self.assertEqual("Body from the desktop", mail["props"]["PR_BODY_W"])
        self.assertEqual(2, mail["props"]["PR_IMPORTANCE"])
        # The store holds UTC: the device's local delivery time less the zone's present offset.
        offset = datetime.datetime.now().astimezone().utcoffset()
        self.assertEqual((datetime.datetime(2024, 4, 1, 10) - offset).strftime("%Y-%m-%d %H:%M:%S"),
                         mail["props"]["PR_MESSAGE_DELIVERY_TIME"])
        self.assertEqual([(1, "user@example.com", "Quill User"), (2, "carl.dorn@example.com", "Carl Dorn")],
                         [(r["PR_RECIPIENT_TYPE"], r["PR_EMAIL_ADDRESS_W"], r["PR_DISPLAY_NAME_W"])
                          for r in mail["recipients"]])
        # An attachment of no bytes carries nothing to attach, and one whose data the desktop could
        # not read comes without data; both frames are taken off the link all the same.
        self.assertEqual(["big.bin"], [a["PR_ATTACH_FILENAME_W"] for a in mail["attachments"]])
        data = self.hh.attachment_bytes("Desktop mail")
        self.assertEqual(zlib.crc32(dp.attachment_bytes({"size": 5000})), zlib.crc32(data[0]))
        # A deletion of a message the ID records do not pair deletes nothing.
        self.assertEqual("delete Mail", answers["unpaired deletion"]["entry_id"])
        self.assertEqual(0, answers["unpaired deletion"]["time"])
        self.assertEqual(4, len(view["folders"]["Inbox"]))
        # A job that is no deletion leaves the outbox as it was.
        self.assertEqual(self.seed_view["folders"]["Outbox"], view["folders"]["Outbox"])

        # Contacts: created, changed and deleted by OID; a deletion answers 0.
        contacts = view["contacts"]
        new_oid = answers["new contact"]["oid"]
        self.assertNotIn(new_oid, SEED["contacts"] | {0})
        self.assertEqual({"FileAs": "Frank, Eva", "FirstName": "Eva", "LastName": "Frank", "CompanyName": "Frank KG",
                          "BusinessAddressStreet": "Hauptstr. 1", "BusinessAddressPostalCode": "50667",
                          "BusinessAddressCity": "Köln", "Email1Address": "eva@example.com",
                          "Birthday": "1980-12-24 00:00:00", "Body": "Met in Cologne", "attendees": []},
                         {k: v for k, v in contacts[new_oid].items() if v != ""})
        self.assertEqual(1, answers["changed contact"]["oid"])
        self.assertEqual("Berger, Anna M.", contacts[1]["FileAs"])
        self.assertEqual("anna@berger.example.com", contacts[1]["Email1Address"])
        self.assertEqual("", contacts[1].get("CompanyName", ""), "a text sent empty is written empty")
        self.assertEqual("1970-03-07 00:00:00", contacts[1]["Birthday"], "an unreadable birthday changes nothing")
        self.assertEqual(0, answers["deleted contact"]["oid"])
        self.assertEqual(0, answers["deletion of a contact the handheld lacks"]["oid"])
        self.assertEqual({1, 2, new_oid}, set(contacts))

        # Tasks.
        tasks = view["tasks"]
        task = tasks[answers["new task"]["oid"]]
        self.assertEqual(("Desktop task", "Task body", "2024-05-01 00:00:00", "2024-05-10 00:00:00", 2, False,
                          True, "2024-05-09 09:00:00"),
                         (task["Subject"], task["Body"], task["StartDate"], task["DueDate"], task["Importance"],
                          task["Complete"], task["ReminderSet"], task["ReminderTime"]))
        self.assertEqual(0, answers["deleted task"]["oid"])
        self.assertEqual({4, answers["new task"]["oid"]}, set(tasks))

        # Appointments.
        appts = view["appointments"]
        meeting = appts[answers["new appointment"]["oid"]]
        self.assertEqual(("Desktop meeting", "Room 9", "2024-06-03 10:00:00", "2024-06-03 11:00:00", True, 10, 2),
                         (meeting["Subject"], meeting["Location"], meeting["Start"], meeting["End"],
                          meeting["ReminderSet"], meeting["ReminderMinutesBeforeStart"], meeting["BusyStatus"]))
        self.assertEqual([("Ann", "a@example.com"), ("Bob", "b@example.com")], meeting["attendees"])
        self.assertNotIn("recurrence", meeting)
        weekly = appts[answers["new recurring appointment"]["oid"]]["recurrence"]
        self.assertEqual((1, 2, 4, False, "2024-12-31 00:00:00"),
                         (weekly["RecurrenceType"], weekly["Interval"], weekly["DayOfWeekMask"], weekly["NoEndDate"],
                          weekly["PatternEndDate"]))
        self.assertEqual(8, answers["no longer recurring"]["oid"])
        self.assertEqual("Team meeting once", appts[8]["Subject"])
        self.assertNotIn("recurrence", appts[8], "a record that is not recurring clears the old pattern")
        self.assertEqual(0, answers["deleted appointment"]["oid"])
        # Not stored under the 31-day rule, so answered as not stored.
        self.assertEqual(0, answers["forty days on a 2003 handheld"]["oid"])
        self.assertNotIn("Too long", [a.get("Subject") for a in appts.values()])
        self.assertEqual({6, 8, 9, 10, answers["new appointment"]["oid"], answers["new recurring appointment"]["oid"]},
                         set(appts))
        # What the desktop did not touch stays as seeded.
        self.assertEqual(self.seed_view["contacts"][2], contacts[2])
        self.assertEqual(self.seed_view["tasks"][4], tasks[4])

        # ID files: each echoed with its code and size and stored byte for byte.
        self.assertEqual([1, 2, 3, 7, 4, 5, 6], [f["code"] for f in report["id_files"]])
        for sent_file in report["id_files"]:
            self.assertTrue(sent_file["stored"], sent_file)
            stored = self.hh.read_file("\\Program Files\\Orlenta Quillet\\" + dp.ID_FILES[sent_file["code"]])
            self.assertIsNotNone(stored, sent_file)
            self.assertEqual((sent_file["data_size"], sent_file["data_crc32"]), (len(stored), zlib.crc32(stored)))

        # The end of a complete run: the marker, and the run's time for Common and every category.
        self.assertEqual(1, self.marker())
        times = self.sync_times()
        self.assertEqual(SYNC_NAMES, [n for n in SYNC_NAMES if n in times])
        self.assertEqual(1, len(set(times.values())))
        self.assertLess(abs(times["Common"] - ft(DESKTOP_TIME)), 120 * 10_000_000,
                        "the run's time is taken from the desktop's clock")


class SecondRun(ExchangeTest):
    def test_a_second_run_with_nothing_changed_sends_only_the_empty_phase(self):
        # The first run sends the seeded items, applies one item of each kind from the desktop, and
        # takes ID files that pair everything, as the desktop writes them at the end of a run.
        items = [
            item("mail", "desktop mail", folder=1, server_id="mail\\inbox\\d1", subject="From the desktop",
                 sender_name="Eva", sender="eva@example.com", body="Hello", recipients="1;user@example.com;User;",
                 importance=1, delivery_time=ft("2024-04-01T10:00:00")),
            item("contact", "desktop contact", oid=0, server_id="addr\\d1", display_name="Frank, Eva",
                 first_name="Eva", last_name="Frank", email="eva@example.com", notes="Notes"),
            item("task", "desktop task", oid=0, server_id="task\\d1", subject="Desktop task",
                 start=ft("2024-05-01T00:00:00"), due=ft("2024-05-10T00:00:00"), importance=1),
            item("appointment", "desktop appointment", oid=0, server_id="cal\\d1", subject="Desktop meeting",
                 start=ft("2024-06-03T10:00:00"), end=ft("2024-06-03T11:00:00"), busy_status=2,
                 attendees="1;a@example.com;Ann;"),
            item("appointment", "desktop series", oid=0, server_id="cal\\d2", subject="Series",
                 start=ft("2024-06-04T08:00:00"), end=ft("2024-06-04T08:30:00"), recurring=1, recurrence_type=1,
                 interval=1, day_of_week_mask=2, no_end_date=1),
        ]
        first = self.run_device({"items": items, "pair_received": True})
        self.assertEqual([], first["errors"])
        self.assertEqual(16, len(first["received"]))
        self.assertEqual([0] * 7, first["sync_times"])
        stored = self.sync_times()
        after_first = self.hh.view()

        second = self.run_device({"pair_received": True})
        self.assertEqual([], second["errors"])
        self.assertEqual([], [(r["kind"], r["fields"].get("subject") or r["fields"].get("display_name"))
                              for r in second["received"]], "nothing changed, so nothing is sent")
        self.assertIn("empty_phase", second)
        phase = second["empty_phase"]
        self.assertEqual((0, 0, 0, 0, 0), (phase["size"], phase["kind"], phase["subkind"], phase["total"],
                                           phase["count"]))
        self.assertEqual(stored["Common"], phase["time"], "the empty phase carries the Common time")
        # The 56 bytes carry the times the first run stored.
        self.assertEqual([stored[n] for n in SYNC_NAMES[1:]], second["sync_times"])
        self.assert_nothing_lost(after_first, self.hh.view())
        self.assertEqual(1, self.marker())


class PairedChanges(ExchangeTest):
    def test_paired_mails_and_jobs_are_changed_and_deleted(self):
        # The first run pairs every item of the handheld; the second changes and deletes by those pairs.
        first = self.run_device({"pair_received": True})
        self.assertEqual([], first["errors"])
        server_ids = {}
        for number, frame in enumerate(first["received"], 1):
            f = frame["fields"]
            if frame["kind"] in ("mail", "job"):
                server_ids[f.get("subject")] = (f["device_entry_id"], "device/%d" % number)
        gone_id, gone_server = server_ids["Meeting notes"]
        kept_id, kept_server = server_ids["Quarterly figures"]
        job_id, job_server = server_ids["Order confirmation"]

        second = self.run_device({"pair_received": True, "items": [
            item("mail", "paired deletion", folder=1, device_entry_id=gone_id, server_id=gone_server, deleted=1),
            item("mail", "paired update", folder=1, device_entry_id=kept_id, server_id=kept_server,
                 subject="Quarterly figures (read)", sender_name="Anna Berger", flags=1, importance=2,
                 recipients="1;user@example.com;Quill User;1;eva@example.com;Eva Frank;"),
            item("mail", "paired with another desktop item", folder=1, device_entry_id=kept_id,
                 server_id="mail\\other", subject="A copy"),
            item("job", "paired job deletion", device_entry_id=job_id, server_id=job_server, deleted=1),
        ]})
        self.assertEqual([], second["errors"])
        answers = {a["name"]: a for a in second["answers"]}
        self.assertEqual("delete Mail", answers["paired deletion"]["entry_id"])
        self.assertEqual(kept_id, answers["paired update"]["entry_id"])
        self.assertNotEqual(kept_id, answers["paired with another desktop item"]["entry_id"])
        self.assertEqual("delete Mail", answers["paired job deletion"]["entry_id"])
        view = self.hh.view()
        inbox = {m["id"]: m for m in view["folders"]["Inbox"]}
        self.assertNotIn(gone_id, inbox)
        kept = inbox[kept_id]
        self.assertEqual("Quarterly figures (read)", kept["props"]["PR_SUBJECT_W"])
        # The recipients the desktop sends are added to those the message has, none twice.
        self.assertEqual([(1, "user@example.com", "Quill User"), (2, "carl.dorn@example.com", "Carl Dorn"),
                          (1, "eva@example.com", "Eva Frank")],
                         [(r["PR_RECIPIENT_TYPE"], r["PR_EMAIL_ADDRESS_W"], r["PR_DISPLAY_NAME_W"])
                          for r in kept["recipients"]])
        # Updating replaces the attachments: the desktop sent none.
        self.assertEqual([], kept["attachments"])
        self.assertIn(answers["paired with another desktop item"]["entry_id"], inbox)
        self.assertEqual([], view["folders"]["Outbox"])


class BrokenRuns(ExchangeTest):
    """A run that breaks off records neither the marker nor times, and loses nothing stored."""

    CONTACT = item("contact", "applied before the break", oid=0, server_id="addr\\n", display_name="Before, Break")

    CASES = [
        # Whether the reset reaches the program as such or as a closed connection is up to the
        # sockets below; either way the run is broken.
        ("the desktop resets the connection between two frames",
         {"items": [CONTACT], "send_total": 2, "abort_before": "id_files", "abort_mode": "reset"},
         ("ReceiveThread: Host beendet!", "ReceiveThread failed 1")),
        ("the desktop hangs up in the middle of a payload",
         {"items": [CONTACT, dict(item("task", "cut", oid=4), raw_hex=dp.pack_header(500, 3, 0, 2, 1, 0).hex() + "00" * 20,
                                  abort="close")]},
         "ReceiveThread failed 2"),
        ("the desktop hangs up before the ID files",
         {"items": [CONTACT], "abort_before": "id_files", "abort_mode": "close"},
         "GetDatFiles: failed 1"),
        ("an ID file is refused",
         {"items": [CONTACT], "id_files": [{"code": 1, "records": []},
                                           {"code": 0, "data_hex": "00" * 10, "expect_stored": False}]},
         "GetDatFiles: failed 2"),
        ("an ID file ends early",
         {"items": [CONTACT], "id_files": [{"code": 4, "records": [{"oid": 1, "server_id": "a"}], "announce": 5000,
                                            "abort": "close"}]},
         "GetDatFile: failed 2"),
    ]

    def test_broken_runs(self):
        # A complete run first, so that there are times that a broken run must not move on; the broken
        # runs come months later by the desktop's clock.
        self.assertEqual([], self.run_device({})["errors"])
        self.assertEqual(SYNC_NAMES, list(self.sync_times()))
        for label, scenario, trace in self.CASES:
            with self.subTest(label):
                self.hh.set_registry("HKLM", {MARKER_KEY: {"dwSyncedOnce": 0}})
                before = self.hh.view()
                times_before = self.sync_times()
                scenario = dict(json.loads(json.dumps(scenario)), time="2026-07-01T12:00:00")
                report = self.run_device(scenario)
                run_trace = self.trace_of_run(report)
                self.assertTrue(any(t in run_trace for t in ([trace] if isinstance(trace, str) else trace)),
                                "%s not in %s" % (trace, run_trace[-2000:]))
                self.assertEqual(0, self.marker())
                self.assertEqual(times_before, self.sync_times())
                after = self.hh.view()
                self.assert_nothing_lost(before, after)
                self.assertIn("Before, Break", [c.get("FileAs") for c in after["contacts"].values()],
                              "what was applied before the break stays applied")
                self.assertIsNone(self.hh.read_file("\\Program Files\\Orlenta Quillet\\AddrIDs.dat"))
                if label == "an ID file is refused":
                    self.assertEqual([True, False], [f["stored"] for f in report["id_files"]])
                    self.assertEqual(b"", self.hh.read_file("\\Program Files\\Orlenta Quillet\\MailIDsIn.dat"))


class MalformedInput(ExchangeTest):
    """Input no desktop sends: the program ends the frame or the run with a trace line, never
    crashes, and keeps what the handheld holds."""

    def hex_record(self, *fields):
        return dp.encode_record(fields).hex()

    def test_malformed_input(self):
        text_without_nul = (self.hex_record((0x900001A0, 0), (0x400001B0, "addr\\x"), (0x700001C0, 0))
                            + struct.pack("<I", 0x40000010).hex() + b"Cut, Text".hex())
        cases = [
            # (label, scenario, expected trace line, whether the run still completes)
            ("a header cut short", {"items": [dict(item("contact", "short"), raw_hex="1c00000002000000",
                                                   abort="close")]},
             "ReceiveThread failed 1", False),
            ("a payload size beyond any frame",
             {"items": [dict(item("contact", "huge"), header={"size": 0xFFFFFFF0}, payload_hex="", abort="close")]},
             "ReceiveThread failed 8", False),
            ("an attachment size beyond any file",
             {"items": [dict(item("mail", "huge attachment", folder=1, subject="Huge attachment"),
                             attachments=[{"file_name": "a.bin", "data": "abc", "announce": 0xFFFFFFF0}])]},
             "ProcessDataEMail failed 8", False),
            ("an ID file size beyond any ID file",
             {"id_files": [{"code": 4, "data_hex": "00" * 268, "announce": 0xFFFFFFF0, "expect_stored": False}]},
             "GetDatFile: failed 2", False),
            ("a text without its zero byte",
             {"items": [dict(item("contact", "cut text"), payload_hex=text_without_nul, damaged=True)]},
             "ProcessData_Address: damaged record", False),
            ("a frame of an unknown kind",
             {"items": [dict(item("contact", "unknown kind"), header={"kind": 9}, payload_hex="41424300")]},
             "ReceiveThread: frame of kind 9 dropped", True),
            # The 13th month at 25 o'clock: the handheld keeps its own clock and the run goes on.
            ("a desktop time that is no time", {"time": [2026, 13, 0, 40, 25, 61, 61, 0]},
             "ConnectToDesktop_Thread: invalid desktop time", True),
        ]
        for label, scenario, trace, completes in cases:
            with self.subTest(label):
                self.hh.set_registry("HKLM", {MARKER_KEY: {"dwSyncedOnce": 0}})
                before = self.hh.view()
                clock, own_time = self.hh.clock_offset(), "time" in scenario
                report = self.run_device(scenario)
                self.assertIn(trace, self.trace_of_run(report))
                self.assert_nothing_lost(before, self.hh.view())
                self.assertEqual(1 if completes else 0, self.marker())
                if completes:
                    self.assertEqual([], report["errors"])
                    self.assertEqual("closed", report["end"])
                if own_time:
                    self.assertEqual(clock, self.hh.clock_offset())


class DamagedFrames(ExchangeTest):
    """A frame whose record cannot be read whole: the device stores nothing of it, does not answer
    it, and ends the run as after a broken link, so its times, marker, ID files and items stay as
    they were; the next run exchanges the item again."""

    DORA = {"oid": 0, "server_id": "addr\\dora", "display_name": "Damaged, Dora", "first_name": "Dora",
            "last_name": "Damaged", "company": "Dora AG", "notes": "sent whole at last"}

    @staticmethod
    def record(kind, fields):
        return dp.encode_record(dp.desktop_fields(kind, fields))

    def cases(self):
        dora = self.record(dp.CONTACT, self.DORA)
        task = self.record(dp.TASK, {"oid": 0, "server_id": "task\\t", "subject": "Damaged task", "importance": 1,
                                     "complete": 0})
        appointment = self.record(dp.APPOINTMENT, {"oid": 0, "server_id": "cal\\a", "subject": "Damaged meeting",
                                                   "start": ft("2024-06-03T10:00:00"), "end": ft("2024-06-03T11:00:00")})
        noise = bytes((i * 97 + 41) * 13 % 251 for i in range(120))
        deletion = item("contact", "deletion of a contact the handheld lacks", oid=99, server_id="addr\\99", deleted=1)

        def frame(kind, name, payload, **header):
            entry = dict(item(kind, name), payload_hex=payload.hex(), damaged=True)
            if header:
                entry["header"] = header
            return entry

        return [
            # (label, items, send_total, the failure the trace must show)
            ("a payload of 0 bytes where a record is expected",
             [frame("contact", "empty", b"", size=0)], None, "ReceiveThread failed 2"),
            ("a text running past the payload", [frame("contact", "text cut", dora[:-1])], None,
             "ReceiveThread failed 5"),
            ("a number running past the payload", [frame("task", "number cut", task[:-2])], None,
             "ReceiveThread failed 6"),
            ("a tag of no known kind", [frame("appointment", "unknown tag", appointment + struct.pack("<I", 0x12345678))],
             None, "ReceiveThread failed 7"),
            ("a record of another kind", [frame("contact", "task as contact", task)], None, "ReceiveThread failed 5"),
            ("counts that do not match", [deletion, frame("contact", "another total", dora, total=3)], 2,
             "ReceiveThread: total count 3"),
            ("random payload bytes", [frame("task", "noise", noise)], None, "ReceiveThread failed 6"),
        ]

    def test_damaged_frames_store_nothing_and_the_next_run_exchanges_the_item(self):
        first = self.run_device({"pair_received": True})
        self.assertEqual([], first["errors"])
        times = self.sync_times()
        ids_before = {code: self.hh.read_file("\\Program Files\\Orlenta Quillet\\" + name)
                      for code, name in dp.ID_FILES.items()}
        for label, items, total, failure in self.cases():
            with self.subTest(label):
                self.hh.set_registry("HKLM", {MARKER_KEY: {"dwSyncedOnce": 0}})
                before = self.hh.view()
                scenario = {"items": json.loads(json.dumps(items)), "time": "2026-07-01T12:00:00"}
                if total:
                    scenario["send_total"] = total
                report = self.run_device(scenario)
                run_trace = self.trace_of_run(report)
                self.assertEqual([], report["errors"])
                self.assertEqual("aborted (closed by the device) before desktop items", report["end"])
                self.assertEqual([0], [a["answer_bytes"] for a in report["answers"] if a.get("damaged")])
                self.assertIn(failure, run_trace)
                self.assertNotIn("ReceiveThread state 2", run_trace)
                self.assertEqual(before, self.hh.view(), "the handheld's store is unchanged")
                self.assertEqual(0, self.marker())
                self.assertEqual(times, self.sync_times())
                for code, name in dp.ID_FILES.items():
                    self.assertEqual(ids_before[code], self.hh.read_file("\\Program Files\\Orlenta Quillet\\" + name),
                                     name)

        # The next run: the device's own items go again from the same times, and Dora, sent whole,
        # is stored.
        again = self.run_device({"items": [item("contact", "Dora", **self.DORA)], "time": "2026-07-01T12:00:00"})
        self.assertEqual([], again["errors"])
        self.assertEqual("closed", again["end"])
        self.assertEqual([times[n] for n in SYNC_NAMES[1:]], again["sync_times"])
        oid = again["answers"][0]["oid"]
        self.assertNotEqual(0, oid)
        dora = self.hh.view()["contacts"][oid]
        self.assertEqual(("Damaged, Dora", "Dora", "Damaged", "Dora AG", "sent whole at last"),
                         (dora["FileAs"], dora["FirstName"], dora["LastName"], dora["CompanyName"], dora["Body"]))
        self.assertEqual(1, [c.get("LastName") for c in self.hh.view()["contacts"].values()].count("Damaged"))
        self.assertEqual(1, self.marker())


class WindowsMobile2005(ExchangeTest):
    def test_appointment_rules_of_a_2005_handheld(self):
        self.hh.set_os_major(5)
        items = [
            item("appointment", "all day", oid=0, server_id="cal\\a", subject="All day", all_day=1,
                 start=ft("2024-06-01T00:00:00"), end=ft("2024-06-01T14:30:00")),
            item("appointment", "forty days", oid=0, server_id="cal\\f", subject="Forty days",
                 start=ft("2024-07-01T00:00:00"), end=ft("2024-08-10T00:00:00")),
        ]
        first = self.run_device({"items": items, "pair_received": True})
        self.assertEqual([], first["errors"])
        answers = {a["name"]: a for a in first["answers"]}
        appts = self.hh.view()["appointments"]
        all_day = appts[answers["all day"]["oid"]]
        # The end of an all-day appointment is the next midnight on a 2005 handheld.
        self.assertEqual((True, "2024-06-01 00:00:00", "2024-06-02 00:00:00"),
                         (all_day["AllDayEvent"], all_day["Start"], all_day["End"]))
        # The 31-day rule is one of the 2003 handhelds only.
        self.assertEqual(("2024-07-01 00:00:00", "2024-08-10 00:00:00"),
                         (appts[answers["forty days"]["oid"]]["Start"], appts[answers["forty days"]["oid"]]["End"]))
        # Read back, the all-day appointment is what the desktop sent: nothing counts as changed.
        second = self.run_device({"pair_received": True})
        self.assertEqual([], second["errors"])
        self.assertEqual([], second["received"])


class StartFromTheHandheldsFiles(ExchangeTest):
    """The device program started from its folder on the handheld finds the handheld's installer as
    "\\Windows\\wceload.exe" and hands it the uninstall CAB with the command line of its version."""

    def test_the_uninstall_cab_is_installed(self):
        cases = [(4, "/noaskdest /noui \"\\Program Files\\Orlenta Quillet\\Uninstall.cab\""),
                 (5, "\"\\Program Files\\Orlenta Quillet\\Uninstall.cab\" /silent")]
        for major, line in cases:
            with self.subTest(major=major):
                log = self.hh.host("\\Windows\\wceload.log")
                if os.path.exists(log):
                    os.remove(log)
                self.hh.set_os_major(major)
                shutil.copyfile(UNINSTALL_CAB, os.path.join(self.hh.folder, "Uninstall.cab"))
                report = self.run_device({})
                self.assertEqual([], report["errors"])
                self.assertEqual(line + "\n", (self.hh.read_file("\\Windows\\wceload.log") or b"").decode())
                self.assertFalse(os.path.exists(os.path.join(self.hh.folder, "Uninstall.cab")))
                self.assertEqual(1, self.hh.registry("HKLM").get(APP_KEY, {}).get("Instl"))
                self.assertIn("Windows Mobile %s   : 1" % ("2003" if major == 4 else "2005"), report["trace"])


def main():
    global QUILLMATE, HANDHELD_TOOL, UNINSTALL_CAB, RESULTS
    if len(sys.argv) < 5:
        print(__doc__, file=sys.stderr)
        return 2
    QUILLMATE, HANDHELD_TOOL, UNINSTALL_CAB, RESULTS = sys.argv[1:5]
    os.makedirs(RESULTS, exist_ok=True)
    program = unittest.main(argv=[sys.argv[0]] + sys.argv[5:], exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
