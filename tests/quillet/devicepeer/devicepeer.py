"""The handheld's side of the desktop link, for tests on the Linux side.

Written from the device program's description of the protocol, independent of Quillet's own code:
the device connects to the desktop on port 12345, takes the desktop's time, sends its seven last
synchronisation times and its items (each answered by the desktop with 4 bytes, mails and jobs
followed by their attachment frames and data), then receives the desktop's items, answering each as
the device does, and finally the ID files, each echoed with its code and size, up to the end marker.

Every step is a method, so a test scripts the peer as far as its case needs and can misbehave on
purpose (a wrong echo, a header cut short).
"""
import socket
import struct
import time

PORT = 12345
HEADER = struct.Struct("<IIIiiII")  # size, kind, subkind, total, count, time low, time high
CHUNK = 4096
# While the handheld waits on the desktop between phases, the desktop says now and then that it is still
# there: an item header of this kind without payload before the send-back, an ID-file header of this
# code and size 0 before the ID files. The device answers neither.
KEEPALIVE_KIND = 0xFFFFFFFF
KEEPALIVE_FILE_CODE = 0xFF

MAIL, CONTACT, TASK, APPOINTMENT, JOB = 1, 2, 3, 4, 5
ID_FILE_NAMES = {1: "MailIDsIn.dat", 2: "MailIDsSent.dat", 3: "MailIDsDel.dat", 4: "AddrIDs.dat",
                 5: "TaskIDs.dat", 6: "CalendarIDs.dat", 7: "JobIDs.dat"}
MAILIDS_SIZE = 315
ITEMIDS_SIZE = 268

# Tags of the attachment frame.
ATT_NAME, ATT_SIZE, ATT_MARKER = 0x41000000, 0x84000000, 0x73000000


class PeerError(Exception):
    pass


# ---- tagged fields -------------------------------------------------------------------------------

def f_text(tag, value):
    data = value if isinstance(value, bytes) else value.encode("cp1252")
    return struct.pack("<I", tag) + data + b"\0"


def f_u32(tag, value):
    return struct.pack("<II", tag, value & 0xFFFFFFFF)


def f_byte(tag, value):
    return struct.pack("<IB", tag, value)


def f_time(tag, value):
    return struct.pack("<IQ", tag, value)


def parse_fields(payload):
    """Reads a tagged payload by the value kind in a tag's top four bits; a list of (tag, value)."""
    out = []
    pos = 0
    while pos + 4 <= len(payload):
        tag, = struct.unpack_from("<I", payload, pos)
        pos += 4
        kind = tag >> 28
        if tag == ATT_MARKER:
            out.append((tag, None))
            break
        if kind == 4:
            end = payload.find(b"\0", pos)
            if end < 0:
                raise PeerError("text of tag %08x has no NUL" % tag)
            out.append((tag, payload[pos:end]))
            pos = end + 1
        elif kind == 5:
            out.append((tag, struct.unpack_from("<Q", payload, pos)[0]))
            pos += 8
        elif kind in (6, 8, 9):
            out.append((tag, struct.unpack_from("<I", payload, pos)[0]))
            pos += 4
        elif kind == 7:
            out.append((tag, payload[pos]))
            pos += 1
        else:
            raise PeerError("tag %08x of unknown value kind" % tag)
    if pos != len(payload) and (not out or out[-1][0] != ATT_MARKER):
        raise PeerError("payload has %d bytes after its last field" % (len(payload) - pos))
    return out


# ---- records as the device writes them ------------------------------------------------------------

def mail_record(entry_id="", server_id="", deleted=0, folder=1, job=False, sender_name="", sender="",
                subject="", delivered=0, modified=0, flags=0, priority=1, body="", recipients="",
                attachments=0):
    out = f_text(0x40000001, entry_id) + f_text(0x40000002, server_id) + f_byte(0x7000000C, deleted)
    if not job:
        out += f_u32(0x8000000D, folder)
    if deleted:
        return out
    out += (f_text(0x40000003, sender_name) + f_text(0x40000004, sender) + f_text(0x40000006, subject) +
            f_time(0x50000007, delivered) + f_time(0x50000008, modified) + f_u32(0x60000009, flags) +
            f_byte(0x7000000B, priority) + f_text(0x4000000A, body) + f_text(0x40000005, recipients))
    if attachments:
        out += f_u32(0x85000000, attachments)
    return out


CONTACT_TEXT_TAGS = [0x40000000 | n << 4 for n in list(range(1, 20)) + [21, 22, 23, 25]]


def contact_record(number=0, server_id="", deleted=0, texts=None, checksum=0):
    """All texts by their tag; a deleted contact goes in full with empty texts, as the device sends it."""
    texts = texts or {}
    out = f_u32(0x900001A0, number) + f_text(0x400001B0, server_id) + f_byte(0x700001C0, deleted)
    for tag in CONTACT_TEXT_TAGS:
        out += f_text(tag, texts.get(tag, ""))
    return out + f_u32(0x600001D0, checksum)


def task_record(number=0, server_id="", deleted=0, subject="", importance=1, start=0, due=0, reminder_set=0,
                reminder_time=0, body="", complete=0, checksum=0):
    return (f_u32(0x90001000, number) + f_text(0x40002000, server_id) + f_byte(0x7000E000, deleted) +
            f_text(0x40003000, subject) + f_u32(0x9000A000, importance) + f_time(0x50007000, start) +
            f_time(0x50008000, due) + f_u32(0x90005000, reminder_set) + f_time(0x50006000, reminder_time) +
            f_text(0x40004000, body) + f_u32(0x9000B000, complete) + f_u32(0x6000F000, checksum))


def appointment_record(number=0, server_id="", deleted=0, subject="", body="", location="", extra="",
                       all_day=0, start=0, end=0, reminder_set=0, reminder_lead=0, busy=0, sensitivity=0,
                       recurrence=None, attendees="", checksum=0):
    """`recurrence`: (day of month, day-of-week mask, month 1-12, interval, instance 1-5, type, pattern
    end, no end date) for a recurring appointment, None otherwise."""
    out = (f_u32(0x90010000, number) + f_text(0x40020000, server_id) + f_byte(0x700D0000, deleted) +
           f_text(0x40030000, subject) + f_text(0x40040000, body) + f_text(0x40090000, location) +
           f_text(0x400A0000, extra) + f_u32(0x900E0000, all_day) + f_time(0x50070000, start) +
           f_time(0x50080000, end) + f_u32(0x90050000, reminder_set) + f_u32(0x90060000, reminder_lead) +
           f_u32(0x900B0000, busy) + f_u32(0x900C0000, sensitivity) + f_u32(0x900F0000, 1 if recurrence else 0) +
           f_text(0x40100000, attendees))
    if recurrence:
        day, mask, month, interval, instance, kind, pattern_end, no_end = recurrence
        out += (f_u32(0x90100000, day) + f_u32(0x90300000, mask) + f_u32(0x90400000, month) +
                f_u32(0x90500000, interval) + f_u32(0x90600000, instance) + f_u32(0x90700000, kind) +
                f_time(0x50800000, pattern_end) + f_u32(0x90900000, no_end))
    return out + f_u32(0x60110000, checksum)


def attachment_frame_payload(name, size, with_marker=True):
    out = f_text(ATT_NAME, name) + f_u32(ATT_SIZE, size)
    if with_marker:
        out += struct.pack("<I", ATT_MARKER)
    return out


# ---- the peer ------------------------------------------------------------------------------------

class DevicePeer:
    def __init__(self, host="127.0.0.1", port=PORT):
        self.host = host
        self.port = port
        self.sock = None
        self.total = 0
        self.log = []  # what the peer saw, for the test's checks

    # connection

    def connect(self, deadline_seconds=120.0):
        """The desktop listens only after it has started; keep trying until it does."""
        end = time.monotonic() + deadline_seconds
        while True:
            try:
                self.sock = socket.create_connection((self.host, self.port), timeout=5)
                self.sock.settimeout(120)
                return
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.2)

    def close(self):
        if self.sock:
            try:
                self.sock.shutdown(socket.SHUT_WR)
                self.sock.settimeout(10)
                while self.sock.recv(1024):
                    pass
            except OSError:
                pass
            self.sock.close()
            self.sock = None

    def send(self, data):
        self.sock.sendall(data)

    def recv_exact(self, n):
        data = bytearray()
        while len(data) < n:
            part = self.sock.recv(n - len(data))
            if not part:
                raise PeerError("desktop closed after %d of %d bytes" % (len(data), n))
            data += part
        return bytes(data)

    # step 1 and 2

    def recv_desktop_time(self):
        """The SYSTEMTIME the desktop sends first: year, month, day of week, day, hour, minute, s, ms."""
        fields = struct.unpack("<8H", self.recv_exact(16))
        self.log.append(("desktop_time", fields))
        return fields

    def send_last_sync_times(self, times):
        assert len(times) == 7
        for t in times:  # seven separate sends of 8 bytes
            self.send(struct.pack("<Q", t))

    # step 3: the device's items

    def send_header(self, size, kind, subkind, total, count, filetime):
        self.send(HEADER.pack(size, kind, subkind, total, count, filetime & 0xFFFFFFFF, filetime >> 32))

    def send_nothing(self, common_time):
        self.send_header(0, 0, 0, 0, 0, common_time)

    def send_item(self, kind, payload, count, filetime, subkind=0, attachments=()):
        """One item frame, the desktop's 4-byte answer, then for mails and jobs the attachments, each
        a (name, data) pair, or (name, size, None) for a frame whose data the device cannot open."""
        self.send_header(len(payload), kind, subkind, self.total, count, filetime)
        self.send(payload)
        answer = self.recv_exact(4)
        self.log.append(("answer", kind, struct.unpack("<I", answer)[0]))
        for att in attachments:
            name, data = att[0], att[1]
            if isinstance(data, int):
                self.send_header(len(attachment_frame_payload(name, data, False)), 0, 0, self.total,
                                 len(attachments), filetime)
                self.send(attachment_frame_payload(name, data, False))
                continue
            frame = attachment_frame_payload(name, len(data))
            self.send_header(len(frame), 0, 0, self.total, len(attachments), filetime)
            self.send(frame)
            for pos in range(0, len(data), CHUNK):
                self.send(data[pos:pos + CHUNK])
        return answer

    # step 4: the desktop's items

    def receive_items(self, entry_ids=None, numbers=None, times=None):
        """Receives the desktop's frames up to its total count and answers each as the device does:
        mails and jobs with a 40-byte entry-ID text and 8 bytes of modification time ("delete Mail" and
        zero for a deletion), contacts, tasks and appointments with their 4-byte item number.
        `entry_ids`/`numbers` give the answers in order (defaults: "ID<n>" and 1000 + n)."""
        frames = []
        index = 0
        while True:
            words = HEADER.unpack(self.recv_exact(28))
            size, kind, _sub, total, count, lo, hi = words
            if kind == KEEPALIVE_KIND and size == 0:
                # the desktop is still there; the device answers nothing
                self.log.append(("keepalive", "item"))
                continue
            if total == 0:
                frames.append({"header": words})
                return frames
            if size > 64 * 1024 * 1024:
                raise PeerError("frame of %d bytes" % size)
            payload = self.recv_exact(size)
            fields = parse_fields(payload)
            frame = {"header": words, "fields": fields, "attachments": []}
            values = dict(fields)
            if kind in (MAIL, JOB):
                if values.get(0x7000000C, 0) == 1:
                    text, stamp = b"delete Mail", 0
                else:
                    text = (entry_ids[index] if entry_ids else "ID%d" % index).encode("cp1252")
                    stamp = times[index] if times else 0x01DA000000000000 + index
                self.send(text.ljust(40, b"\0")[:40] + struct.pack("<Q", stamp))
                for _ in range(values.get(0x85000000, 0)):
                    ah = HEADER.unpack(self.recv_exact(28))
                    info = dict(parse_fields(self.recv_exact(ah[0])))
                    data = b""
                    if ATT_MARKER in info and info[ATT_SIZE] > 0:
                        pieces = []
                        left = info[ATT_SIZE]
                        while left:
                            piece = self.recv_exact(min(left, CHUNK))
                            pieces.append(len(piece))
                            data += piece
                            left -= len(piece)
                    frame["attachments"].append({"header": ah, "info": info, "data": data})
            elif kind in (CONTACT, TASK, APPOINTMENT):
                number = numbers[index] if numbers else 1000 + index
                self.send(struct.pack("<I", number))
            frames.append(frame)
            index += 1
            if index >= total:
                return frames

    # step 5: the ID files

    def receive_id_files(self, wrong_echo=None):
        """Receives ID files up to the end marker and echoes each header. `wrong_echo` maps a code to
        the (code, size) to echo instead. Returns [(code, bytes)], the end marker not included."""
        files = []
        while True:
            code, size = struct.unpack("<BI", self.recv_exact(5))
            if code == KEEPALIVE_FILE_CODE and size == 0:
                self.log.append(("keepalive", "file"))
                continue
            if code == 0 and size == 0:
                self.log.append(("end_marker",))
                return files
            if size > 64 * 1024 * 1024:
                raise PeerError("ID file of %d bytes" % size)
            data = bytearray()
            while len(data) < size:
                data += self.recv_exact(min(CHUNK, size - len(data)))
            files.append((code, bytes(data)))
            echo = (wrong_echo or {}).get(code, (code, size))
            self.send(struct.pack("<BI", *echo))


# ---- ID file records, read by their offsets ------------------------------------------------------

def _text(raw):
    return raw.split(b"\0", 1)[0].decode("cp1252")


def parse_mailids(data):
    if len(data) % MAILIDS_SIZE:
        raise PeerError("mail ID file of %d bytes" % len(data))
    out = []
    for pos in range(0, len(data), MAILIDS_SIZE):
        r = data[pos:pos + MAILIDS_SIZE]
        flags, t1lo, t1hi, t2lo, t2hi = struct.unpack_from("<5I", r, 295)
        out.append({"entry_id": _text(r[0:39]), "server_id": _text(r[39:295]), "flags": flags,
                    "time1": t1hi << 32 | t1lo, "time2": t2hi << 32 | t2lo, "raw": r})
    return out


def parse_itemids(data):
    if len(data) % ITEMIDS_SIZE:
        raise PeerError("item ID file of %d bytes" % len(data))
    out = []
    for pos in range(0, len(data), ITEMIDS_SIZE):
        r = data[pos:pos + ITEMIDS_SIZE]
        number, = struct.unpack_from("<I", r, 0)
        flags, checksum = struct.unpack_from("<II", r, 260)
        out.append({"number": number, "server_id": _text(r[4:260]), "flags": flags, "checksum": checksum,
                    "raw": r})
    return out
