#!/usr/bin/python3
"""Stands in for the device program in a whole run of the desktop (started through HANDHELD_PROGRAM):
connects, takes the desktop's time, sends the seven synchronisation times of a first run and then the
frames of one case, and writes what the desktop did to peer-report.txt beside the handheld's folder.

    damaged_run.py CASE

Every case but "early" and "whole" sends one damaged frame: the desktop must neither answer it nor
read on, but end the run and close the connection. "whole" sends the same contact as a sound frame,
"early" another one, and both play the rest of the run: the desktop's items, answered as the device
answers them, and the ID files.
"""
import os
import struct
import sys
import traceback

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import devicepeer as dp  # noqa: E402

RUN_TIME = 0x01DA000000000000
DORA_NUMBER = 501


def dora():
    """The contact of every case; it ends with its checksum (tag and 4 bytes) after the notes text."""
    return dp.contact_record(DORA_NUMBER, "", texts={0x40000010: "Damaged, Dora", 0x40000030: "Dora AG",
                                                      0x40000040: "Dora", 0x40000050: "Damaged"}, checksum=0x5151)


def erna():
    return dp.contact_record(502, "", texts={0x40000010: "Early, Erna", 0x40000030: "Erna KG", 0x40000040: "Erna",
                                             0x40000050: "Early"}, checksum=0x5252)


def task():
    return dp.task_record(601, "", subject="Damaged task", checksum=0x61)


NOISE = bytes((i * 97 + 41) * 13 % 251 for i in range(120))

# Each case: the frames as (kind, payload, total, answered), sent in order; the last one is the
# damaged one, which is not answered. A frame whose payload is a tuple is a mail followed by an
# attachment frame with that information payload.
CASES = {
    "empty": [(dp.CONTACT, b"", 1, False)],
    # The notes text without its zero byte: the checksum field and the text's zero cut off.
    "text_cut": [(dp.CONTACT, dora()[:-9], 1, False)],
    "number_cut": [(dp.TASK, task()[:-2], 1, False)],
    "unknown_tag": [(dp.CONTACT, dora() + struct.pack("<I", 0x12345678), 1, False)],
    "swapped_kind": [(dp.CONTACT, task(), 1, False)],
    # The second header claims another total than the first: a sound task, then Dora.
    "counts": [(dp.TASK, task(), 2, True), (dp.CONTACT, dora(), 3, False)],
    "random": [(dp.CONTACT, NOISE, 1, False)],
    # A mail is answered before its attachment frames; a frame whose file name runs past its payload
    # ends the run all the same.
    "attachment": [(dp.MAIL, (dp.mail_record(entry_id="E1", folder=1, subject="Damaged mail", attachments=1),
                              struct.pack("<I", dp.ATT_NAME) + b"no-zero.txt"), 1, False)],
    "whole": [(dp.CONTACT, dora(), 1, True)],
    "early": [(dp.CONTACT, erna(), 1, True)],
}


def play(p, case, report):
    p.recv_desktop_time()
    p.send_last_sync_times([0] * 7)
    for kind, payload, total, answered in CASES[case]:
        attachment = None
        if isinstance(payload, tuple):
            payload, attachment = payload
        p.send_header(len(payload), kind, 1 if kind == dp.MAIL else 0, total, 1, RUN_TIME)
        p.send(payload)
        if attachment is not None:
            report.append("answer|%d" % struct.unpack("<I", p.recv_exact(4))[0])
            p.send_header(len(attachment), 0, 0, total, 1, RUN_TIME)
            p.send(attachment)
        elif answered:
            report.append("answer|%d" % struct.unpack("<I", p.recv_exact(4))[0])
    if case not in ("whole", "early"):
        # Nothing may come back for the damaged frame: the desktop ends the run and closes.
        # (A connection closed with our frame still unread arrives as a reset; an answer ends the wait
        # at once, as a desktop that answers waits for the next frame.)
        rest = b""
        try:
            while not rest:
                part = p.sock.recv(4096)
                if not part:
                    break
                rest += part
        except ConnectionResetError:
            pass
        report.append("after the damaged frame|%d bytes" % len(rest))
        return
    frames = p.receive_items()
    report.append("desktop frames|%d" % sum(1 for f in frames if "fields" in f))
    for code, data in p.receive_id_files():
        if code == 4:
            for r in dp.parse_itemids(data):
                report.append("AddrIDs|%d|%s" % (r["number"], r["server_id"]))


def main():
    case = sys.argv[1]
    handheld = os.environ.get("HANDHELD_DIR", ".")
    out = os.path.join(os.path.dirname(os.path.abspath(handheld)), "peer-report.txt")
    report = []
    p = dp.DevicePeer()
    try:
        p.connect(60)
        play(p, case, report)
    except Exception:
        report.append("error|" + traceback.format_exc().replace("\n", " / "))
    finally:
        p.close()
        with open(out, "w", newline="") as f:
            f.write("".join(line + "\r\n" for line in report))
    return 0


if __name__ == "__main__":
    sys.exit(main())
