#!/usr/bin/python3
"""Quillet's link against the Python device peer, over loopback.

Each case starts one GoogleTest case of quillet_tests.exe under Wine (the DevicePeerLink cases, which
listen on the link's port and run one phase of a run), plays the device's side of that phase here,
and checks on this side what the device received and which files the desktop wrote. Usage:
run_peer_tests.py <quillet_tests.exe>
"""
import os
import shutil
import struct
import sys
import tempfile
import threading
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "../../common"))
import devicepeer as dp  # noqa: E402
from winerun import run_wine  # noqa: E402

FAILURES = []


def check(condition, message):
    if not condition:
        FAILURES.append(message)
        print("FAIL:", message)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def run_case(exe, case, peer_script):
    """Runs the desktop's case and the peer's script side by side; returns (case folder, peer result)."""
    folder = tempfile.mkdtemp(prefix="quillet-peer-%s-" % case)
    with open(os.path.join(folder, "answers.txt"), "w", newline="") as f:
        f.write("1\r\n" * 20)
    result = {}

    def peer():
        p = dp.DevicePeer()
        try:
            p.connect()
            result["value"] = peer_script(p)
        except Exception:  # reported with the case
            result["error"] = traceback.format_exc()
        finally:
            p.close()

    thread = threading.Thread(target=peer)
    thread.start()
    env = dict(os.environ, QUILLET_PEER_DIR=windows_path(folder))
    code, out, err = run_wine([exe, "--gtest_filter=DevicePeerLink.%s" % case], env=env, timeout=300, merge=True)
    thread.join(60)
    check(code == 0 and "[  PASSED  ] 1 test" in out, "%s: desktop side failed:\n%s" % (case, out[-3000:]))
    check("error" not in result, "%s: peer failed:\n%s" % (case, result.get("error")))
    return folder, result.get("value")


def keepalives(peer, form):
    return sum(1 for entry in peer.log if entry == ("keepalive", form))


def expect_mail_records(data, expected, what):
    records = dp.parse_mailids(data)
    got = [(r["entry_id"], r["server_id"], r["flags"], r["time1"], r["time2"]) for r in records]
    check(got == expected, "%s: records %r, expected %r" % (what, got, expected))
    for r in records:
        check(r["raw"][len(r["entry_id"]):39] == b"\0" * (39 - len(r["entry_id"])), what + ": entry ID not zero-filled")


def id_file_transfer(exe, wrong_echo):
    name = "IDFileTransfer" + (" (wrong echo)" if wrong_echo else "")
    echo = {1: (1, 7)} if wrong_echo else None
    folder, got = run_case(exe, "IDFileTransfer", lambda p: (p.receive_id_files(echo), keepalives(p, "file")))
    if got is None:
        return
    files, waits = got
    check(waits > 0, "%s: no keep-alive before the ID files" % name)
    codes = [code for code, _ in files]
    check(codes == [1, 2, 3, 7, 4, 5, 6], "%s: files in the order %r" % (name, codes))
    by_code = dict(files)
    t1 = 0x20 << 32 | 0x10
    expect_mail_records(by_code.get(1, b""), [("IN-1", "\\u\\in\\1.0", 0, t1, 0x01D00000 << 32 | 0x111),
                                              ("IN-2", "\\u\\in\\2.0", 0, t1, 0x01D00000 << 32 | 0x222)],
                        name + " MailIDsIn")
    expect_mail_records(by_code.get(2, b""), [("SENT-1", "\\u\\sent\\1.0", 0, t1, 0x01D00000 << 32 | 0x333)],
                        name + " MailIDsSent")
    expect_mail_records(by_code.get(3, b""), [("DEL-1", "\\u\\trash\\1.0", 0, t1, 0x01D00000 << 32 | 0x444)],
                        name + " MailIDsDel")
    expect_mail_records(by_code.get(7, b""), [("JOB-1", "\\u\\jobs\\1.0", 0, t1, 0x01D00000 << 32 | 0x555)],
                        name + " JobIDs")
    items = {code: [(r["number"], r["server_id"], r["flags"], r["checksum"]) for r in dp.parse_itemids(by_code.get(code, b""))]
             for code in (4, 5, 6)}
    check(items[4] == [(41, "\\u\\addr\\1.0", 0, 0xA1)], "%s: AddrIDs %r" % (name, items[4]))
    check(items[5] == [(42, "\\u\\tasks\\1.0", 2, 0xA2)], "%s: TaskIDs %r (one-way flag)" % (name, items[5]))
    check(items[6] == [], "%s: CalendarIDs %r" % (name, items[6]))
    # What was sent is what lies in the desktop's folder.
    for code, data in files:
        with open(os.path.join(folder, "ids", dp.ID_FILE_NAMES[code]), "rb") as f:
            check(f.read() == data, "%s: %s differs from the desktop's file" % (name, dp.ID_FILE_NAMES[code]))
    boxes = open(os.path.join(folder, "boxes.log"), "rb").read().decode("cp1252") if os.path.exists(
        os.path.join(folder, "boxes.log")) else ""
    if wrong_echo:
        check(boxes.count("\t") >= 3 and "The connection to the Pocket PC has been interrupted" in boxes
              and boxes.count("\r\n") == 1, "%s: expected one message 105, got %r" % (name, boxes))
    else:
        check(boxes == "", "%s: unexpected message %r" % (name, boxes))
        # A handheld in its first run has every file: the journal keeps the note that says so, an empty
        # mail ID record behind its header, and nothing else of the desktop's memory.
        with open(os.path.join(folder, "ids", "IDJournal.dat"), "rb") as f:
            journal = f.read()
        check(journal == struct.pack("<BI", 0x10, 315) + bytes(315),
              "%s: the handed-over note is not an empty record: %r" % (name, journal[:64]))
    shutil.rmtree(folder, ignore_errors=True)


REPORT = bytes(range(256)) * 19 + b"tail" * 34  # 5000 bytes
assert len(REPORT) == 5000


def receive_script(p):
    p.recv_desktop_time()
    p.send_last_sync_times([0x01DA000000000000 + i for i in range(7)])
    p.total = 2
    mail_a = dp.mail_record(entry_id="E1", server_id="\\u\\in\\1.0", folder=1, subject="with files",
                            sender="anna@example.org", recipients="1;bob@example.org;Bob;", attachments=2)
    p.send_item(dp.MAIL, mail_a, 2, 0x01DA000000000000, subkind=1,
                attachments=[("report.txt", REPORT), ("empty.txt", b"")])
    mail_b = dp.mail_record(entry_id="E2", server_id="", folder=1, subject="hostile names", attachments=3)
    p.send_item(dp.MAIL, mail_b, 2, 0x01DA000000000000, subkind=1,
                attachments=[("..\\evil.txt", b"x" * 100), ("CON", b"y" * 10), ("..\\..\\", b"z" * 3)])
    return [entry for entry in p.log if entry[0] == "answer"]


def receive_phase(exe):
    parent = tempfile.mkdtemp(prefix="quillet-peer-outside-")
    folder, answers = run_case(exe, "ReceivePhase", receive_script)
    check(answers == [("answer", 1, 0), ("answer", 1, 0)], "ReceivePhase: answers %r" % (answers,))
    temp = os.path.join(folder, "Temp")
    stored = sorted(os.listdir(temp)) if os.path.isdir(temp) else []
    check(stored == ["0E1report.txt", "0E2evil.txt", "1E1empty.txt"], "ReceivePhase: stored %r" % stored)
    if "0E1report.txt" in stored:
        check(open(os.path.join(temp, "0E1report.txt"), "rb").read() == REPORT, "ReceivePhase: data of report.txt")
        check(os.path.getsize(os.path.join(temp, "1E1empty.txt")) == 0, "ReceivePhase: empty attachment")
        check(open(os.path.join(temp, "0E2evil.txt"), "rb").read() == b"x" * 100, "ReceivePhase: data of evil.txt")
    # Nothing but the case's own files outside the temporary folder.
    outside = sorted(n for n in os.listdir(folder) if n != "Temp")
    check(outside == ["answers.txt", "received.txt"], "ReceivePhase: files outside Temp: %r" % outside)
    for root in (os.path.dirname(folder), parent):
        check(not any(n.startswith("evil") or n == "CON" for n in os.listdir(root)),
              "ReceivePhase: a file escaped to %s" % root)
    report = open(os.path.join(folder, "received.txt"), "rb").read().decode("cp1252").splitlines() \
        if os.path.exists(os.path.join(folder, "received.txt")) else []
    tw = windows_path(temp)
    expected = ["errors|2",
                "mail|E1|\\u\\in\\1.0|1|with files",
                "att|report.txt|%s\\0E1report.txt|5000" % tw,
                "att|empty.txt|%s\\1E1empty.txt|0" % tw,
                "mail|E2||1|hostile names",
                "att|..\\evil.txt|%s\\0E2evil.txt|100" % tw]
    check([line.lower() for line in report] == [line.lower() for line in expected],
          "ReceivePhase: desktop kept %r, expected %r" % (report, expected))
    shutil.rmtree(folder, ignore_errors=True)
    shutil.rmtree(parent, ignore_errors=True)


T_JOBS, T_ADDR, T_TASKS, T_DATES = (0x01DA000000000000 + i for i in (3, 4, 5, 6))
PATTERN_END = 0x01DB123456789ABC
DUE = 0x01DA87654321FEDC


def receive_items_script(p):
    p.recv_desktop_time()
    p.send_last_sync_times([0x01DA000000000000 + i for i in range(7)])
    p.total = 11
    job = dp.mail_record(entry_id="J1", server_id="", job=True, subject="job one", body="do it", attachments=1)
    p.send_item(dp.JOB, job, 2, T_JOBS, attachments=[("plan.txt", b"0123456789")])
    p.send_item(dp.JOB, dp.mail_record(entry_id="J2", server_id="\\u\\jobs\\3.0", deleted=1, job=True), 2, T_JOBS)
    p.send_item(dp.CONTACT, dp.contact_record(501, "", texts={0x40000040: "Anna", 0x40000050: "Muster",
                                                              0x40000120: "anna@example.org",
                                                              0x40000190: "notes"}, checksum=0x11), 4, T_ADDR)
    p.send_item(dp.CONTACT, dp.contact_record(502, "\\u\\addr\\7.0", texts={0x40000050: "Meyer"}, checksum=0x12),
                4, T_ADDR)
    p.send_item(dp.CONTACT, dp.contact_record(503, "\\u\\addr\\8.0", deleted=1), 4, T_ADDR)
    p.send_item(dp.CONTACT, dp.contact_record(504, "\\u\\addr\\9.0", texts={t: "t%x" % t for t in dp.CONTACT_TEXT_TAGS},
                                              checksum=0x14), 4, T_ADDR)
    p.send_item(dp.TASK, dp.task_record(601, "\\u\\tasks\\2.0", subject="file taxes", importance=0, start=0x01DA000000000111,
                                        due=DUE, reminder_set=1, reminder_time=0x01DA000000000222, body="by May", complete=1, checksum=0x21), 2, T_TASKS)
    p.send_item(dp.TASK, dp.task_record(602, "", subject="call Bob", importance=1, complete=0, checksum=0x22),
                2, T_TASKS)
    p.send_item(dp.APPOINTMENT, dp.appointment_record(
        701, "", subject="board meeting", location="room 4", attendees="1;a@example.org;Anna;2;b@example.org;Bob;",
        recurrence=(15, 0x10, 3, 1, 2, 6, PATTERN_END, 0), checksum=0x31), 3, T_DATES)
    p.send_item(dp.APPOINTMENT, dp.appointment_record(702, "\\u\\cal2\\4.0", deleted=1), 3, T_DATES)
    p.send_item(dp.APPOINTMENT, dp.appointment_record(
        703, "\\u\\cal\\5.0", subject="holiday", body="away", location="beach", extra="private", all_day=1,
        start=0x01DA000000000333, end=0x01DA000000000444, reminder_set=1, reminder_lead=15, busy=2, sensitivity=1,
        checksum=0x33), 3, T_DATES)
    return [entry for entry in p.log if entry[0] == "answer"]


def receive_items(exe):
    folder, answers = run_case(exe, "ReceiveItems", receive_items_script)
    kinds = [dp.JOB] * 2 + [dp.CONTACT] * 4 + [dp.TASK] * 2 + [dp.APPOINTMENT] * 3
    check(answers == [("answer", k, 0) for k in kinds], "ReceiveItems: answers %r" % (answers,))
    temp = os.path.join(folder, "Temp")
    stored = sorted(os.listdir(temp)) if os.path.isdir(temp) else []
    check(stored == ["0J1plan.txt"], "ReceiveItems: stored %r" % stored)
    if stored == ["0J1plan.txt"]:
        check(open(os.path.join(temp, stored[0]), "rb").read() == b"0123456789", "ReceiveItems: data of plan.txt")
    path = os.path.join(folder, "items.txt")
    lines = open(path, "rb").read().decode("cp1252").splitlines() if os.path.exists(path) else []
    tw = windows_path(temp)
    expected = [
        "errors|0",
        "counts|0|2|4|2|3",
        "runtime|%d|%d" % (T_DATES >> 32, T_DATES & 0xFFFFFFFF),
        # a new job goes to the default entry; a deleted one to the entry of its server ID
        "job|J1||0|0|job one|",
        "att|plan.txt|%s\\0J1plan.txt|10" % tw,
        "job|J2|\\u\\jobs\\3.0|1|0||\\u\\jobs",
        # contacts: new, known, deleted (sent in full with empty texts)
        "addr|501||0||Anna|Muster|anna@example.org|notes|%d" % 0x11,
        "addr|502|\\u\\addr\\7.0|0|\\u\\addr||Meyer|||%d" % 0x12,
        "addr|503|\\u\\addr\\8.0|1|\\u\\addr|||||0",
        "addr|504|\\u\\addr\\9.0|0|\\u\\addr|t40000040|t40000050|t40000120|t40000190|%d" % 0x14,
        "texts|" + "|".join("t%x" % t for t in dp.CONTACT_TEXT_TAGS),
        # tasks: importance 0 (low) becomes the server's 1; completion 1 becomes 2
        "task|601|\\u\\tasks\\2.0|0|file taxes|1|2|%d|%d|1|by May|%d|%d|%d" % (DUE >> 32, DUE & 0xFFFFFFFF, 0x21, 0x111, 0x222),
        # the recurring appointment: month 3 and instance 2 become 2 and 1
        "date|cal|701||0|board meeting|room 4|0|1|15|2|1|1|6|0|%d|%d|16|||0|0|0|0|0|0|%s" % (
            PATTERN_END >> 32, 0x31, "1;a@example.org;Anna;2;b@example.org;Bob;"),
        "attendee|Anna|a@example.org|1",
        "attendee|Bob|b@example.org|2",
        "date|cal|703|\\u\\cal\\5.0|0|holiday|beach|1|0|0|0|0|0|0|0|0|%d|0|away|private|%d|%d|1|15|2|1|" % (
            0x33, 0x333, 0x444),
        # the new task in the one-way default archive, and the deletion in the one-way calendar, are
        # remembered, not kept
        "id|\\u\\tasks1w|602|\\u\\tasks1w\\",
        "deleted|\\u\\cal2|702|\\u\\cal2\\4.0",
    ]
    check(lines == expected, "ReceiveItems: desktop kept\n  %s\nexpected\n  %s" % ("\n  ".join(lines), "\n  ".join(expected)))
    shutil.rmtree(folder, ignore_errors=True)


def short_payload_script(p):
    p.recv_desktop_time()
    p.send_last_sync_times([0] * 7)
    p.total = 2
    p.send_item(dp.CONTACT, dp.contact_record(501, "", texts={0x40000050: "Muster"}), 2, T_ADDR)
    second = dp.contact_record(502, "", texts={0x40000050: "Meyer"})
    p.send_header(len(second), dp.CONTACT, 0, p.total, 2, T_ADDR)
    p.send(second[:len(second) // 2])
    p.sock.shutdown(dp.socket.SHUT_WR)
    # The desktop must not answer a frame it did not receive whole.
    p.sock.settimeout(60)
    rest = b""
    while True:
        part = p.sock.recv(64)
        if not part:
            break
        rest += part
    return rest


def short_attachment_script(p):
    p.recv_desktop_time()
    p.send_last_sync_times([0] * 7)
    p.total = 1
    mail = dp.mail_record(entry_id="E9", folder=1, subject="cut", attachments=1)
    p.send_item(dp.MAIL, mail, 1, 0x01DA000000000000, subkind=1)
    frame = dp.attachment_frame_payload("big.bin", 5000)
    p.send_header(len(frame), 0, 0, p.total, 1, 0x01DA000000000000)
    p.send(frame)
    p.send(b"x" * 4096)
    p.send(b"y" * 100)
    p.sock.shutdown(dp.socket.SHUT_WR)
    p.sock.settimeout(60)
    rest = b""
    while True:
        part = p.sock.recv(64)
        if not part:
            return rest
        rest += part


def short_payload(exe):
    for case, script in (("ShortPayload", short_payload_script), ("ShortAttachmentData", short_attachment_script)):
        cut_transmission(exe, case, script)


def cut_transmission(exe, case, script):
    folder, rest = run_case(exe, case, script)
    check(rest == b"", "%s: the desktop answered the cut frame with %r" % (case, rest))
    temp = os.path.join(folder, "Temp")
    left = os.listdir(temp) if os.path.isdir(temp) else []
    check(left == [], "%s: files left in Temp: %r" % (case, left))
    boxes = open(os.path.join(folder, "boxes.log"), "rb").read().decode("cp1252") if os.path.exists(
        os.path.join(folder, "boxes.log")) else ""
    # The receive thread sets its own language from the settings, so either text of message 259.
    texts = ("An error occured during the communication with the Pocket PC.",
             "Bei der Kommunikation mit dem Pocket PC ist ein Fehler aufgetreten")
    check(any(t in boxes for t in texts) and "\t0x10\t" in boxes and boxes.count("\r\n") == 1,
          "%s: expected one message 259, got %r" % (case, boxes))
    shutil.rmtree(folder, ignore_errors=True)


SENT_REPORT = bytes((i * 7) & 0xFF for i in range(5000))


def send_back_script(p):
    frames = p.receive_items(entry_ids=["DEV-5"], numbers=[0, 0, 0], times=[0x01DB000000000001])
    return frames, keepalives(p, "item")


def send_back_phase(exe):
    folder, got = run_case(exe, "SendBackPhase", send_back_script)
    if got is None:
        return
    frames, waits = got
    check(waits > 0, "SendBackPhase: no keep-alive before the send-back")
    stamp = (0x89ABCDEF, 0x01DA1234)
    heads = [f["header"] for f in frames]
    check([h[1] for h in heads] == [1, 2, 2], "SendBackPhase: kinds %r" % ([h[1] for h in heads],))
    check(all(h[2] == 0 and h[3] == 3 and h[5:] == stamp for h in heads),
          "SendBackPhase: headers %r (folder 0, total 3, echoed time stamp)" % (heads,))
    check([h[4] for h in heads] == [1, 2, 2], "SendBackPhase: kind counts %r" % ([h[4] for h in heads],))
    mail = frames[0]
    tags = [t for t, _ in mail["fields"]]
    check(tags == [0x40000001, 0x40000002, 0x7000000C, 0x8000000D, 0x60000009, 0x40000006, 0x40000005,
                   0x40000004, 0x40000003, 0x7000000B, 0x50000007, 0x50000008, 0x4000000A, 0x85000000],
          "SendBackPhase: mail tags %r" % ["%08x" % t for t in tags])
    check(dict(mail["fields"]).get(0x85000000) == 2, "SendBackPhase: attachment count")
    atts = mail["attachments"]
    check(len(atts) == 2, "SendBackPhase: %d attachment frames" % len(atts))
    if len(atts) == 2:
        first, second = atts
        check(first["header"][1] == 0 and first["header"][4] == 2, "SendBackPhase: attachment header %r" % (first["header"],))
        check(first["info"].get(dp.ATT_NAME) == b"report.bin" and first["info"].get(dp.ATT_SIZE) == 5000
              and dp.ATT_MARKER in first["info"] and first["data"] == SENT_REPORT, "SendBackPhase: report.bin")
        check(second["info"].get(dp.ATT_NAME) == b"gone.txt" and second["info"].get(dp.ATT_SIZE) == 10
              and dp.ATT_MARKER not in second["info"] and second["data"] == b"",
              "SendBackPhase: a missing file goes without marker and data")
    deleted_tags = [t for t, _ in frames[2]["fields"]]
    check(deleted_tags == [0x900001A0, 0x400001B0, 0x700001C0], "SendBackPhase: deletion tags %r" % deleted_tags)
    lines = open(os.path.join(folder, "sentback.txt"), "rb").read().decode("cp1252").splitlines() \
        if os.path.exists(os.path.join(folder, "sentback.txt")) else []
    expected = ["errors|1", "newForDevice|0|-1",
                "mailid|DEV-5|\\u\\in\\5.0|1234|%d|%d|0" % (0x01DB0000, 1),
                "addrid|0|\\u\\addr\\1.0|77|1"]
    check(lines == expected, "SendBackPhase: desktop kept %r, expected %r" % (lines, expected))
    shutil.rmtree(folder, ignore_errors=True)


def main():
    exe = sys.argv[1]
    id_file_transfer(exe, wrong_echo=False)
    id_file_transfer(exe, wrong_echo=True)
    receive_phase(exe)
    receive_items(exe)
    short_payload(exe)
    send_back_phase(exe)
    if FAILURES:
        print("%d check(s) failed" % len(FAILURES))
        return 1
    print("device peer: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
