#!/usr/bin/python3
"""Checks the handheld's content checksums of contacts, tasks and appointments against zlib here.

The script holds a table of records, writes them into a case file, runs the device program's
reference test case under Wine, which builds each record and computes its checksum, and compares the
results with zlib.crc32 over the text that this script joins by the rule both programs share: the
fields in a fixed order, texts as their windows-1252 bytes, numbers signed with "%d", file times as
their high and then their low 32-bit half with "%u", nothing between them.
"""
import os
import shutil
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../common"))
from winerun import run_wine  # noqa: E402

# The contact texts in the order they are joined: the title before the salutation.
CONTACT_TEXTS = ["DisplayName", "MiddleName", "Company", "FirstName", "LastName", "Title", "Salutation",
                 "Street", "PostalCode", "City", "Country", "State", "PhoneOffice", "PhonePrivate",
                 "PhoneMobile", "Fax", "Fax2", "EMail", "EMail2", "SMSNumber", "WebSite", "Birthday", "Notes"]
TEXT_FIELDS = set(CONTACT_TEXTS) | {"Subject", "Body", "Location", "Categories", "Attendees", "ServerID"}


def text(record, name):
    return record.get(name, "").encode("cp1252")


def number(record, name):
    value = record.get(name, 0)
    assert -2**31 <= value < 2**31, (name, value)
    return b"%d" % value


def filetime(record, name):
    value = record.get(name, 0)
    assert 0 <= value < 2**64, (name, value)
    return b"%u%u" % (value >> 32, value & 0xFFFFFFFF)


def joined(kind, r):
    if kind == "contact":
        # The notes' trailing line breaks stay out of the checksum.
        return b"".join(text(r, n) if n != "Notes" else text(r, n).rstrip(b"\r\n") for n in CONTACT_TEXTS)
    if kind == "task":
        return (text(r, "Body") + text(r, "Subject") + filetime(r, "StartDate") + filetime(r, "DueDate") +
                number(r, "ReminderSet") + filetime(r, "ReminderTime") + number(r, "Importance") +
                number(r, "Complete"))
    assert kind == "appointment", kind
    out = text(r, "Body") + text(r, "Subject") + text(r, "Location")
    out += number(r, "ReminderSet") + number(r, "ReminderMinutes")
    if r.get("AllDay", 0) == 0:
        out += filetime(r, "Start") + filetime(r, "End")
    out += b"".join(number(r, n) for n in ("BusyStatus", "Sensitivity", "AllDay", "Recurring"))
    out += text(r, "Attendees")
    if r.get("Recurring", 0) == 1:
        out += number(r, "NoEndDate") + filetime(r, "PatternEnd")
        out += b"".join(number(r, n) for n in
                        ("DayOfMonth", "DayOfWeekMask", "Instance", "Interval", "MonthOfYear", "RecurrenceType"))
    return out


T_2024 = 133485408000000000        # 2024-01-01 as a file time
HIGH_BIT = 0xFFFFFFFF80000000      # both halves above the signed range
DAY = 864000000000

FULL_CONTACT = {n: "%s of Anna" % n for n in CONTACT_TEXTS}
FULL_CONTACT.update(DisplayName="Weiß, Jürgen", Street="Große Straße 7", City="München",
                    Notes="first line\r\nsecond line € 100%% %s %d", Birthday="07.03.1970")

CASES = [
    ("contact_empty", "contact", {}),
    ("contact_full", "contact", FULL_CONTACT),
    ("contact_title_salutation", "contact", {"LastName": "Meyer", "Title": "Jr.", "Salutation": "Dr.",
                                             "Street": "Ring 1"}),
    ("contact_ids_ignored", "contact", {"LastName": "Meyer", "ServerID": "\\u\\addr\\1.0", "Oid": 77}),
    ("contact_long_notes", "contact", {"FirstName": "Ann", "Notes": "0123456789abcdef" * 700}),
    ("contact_notes_line_breaks", "contact", {"LastName": "Meyer", "Notes": "one\r\ntwo \r\n\n\r"}),
    ("task_empty", "task", {}),
    ("task_abc", "task", {"Subject": "abc", "Importance": 1}),
    ("task_typical", "task", {"Subject": "Report", "Body": "Write the report", "StartDate": T_2024,
                              "DueDate": T_2024 + 14 * DAY, "ReminderSet": 1, "ReminderTime": T_2024 + 1,
                              "Importance": 2, "Complete": 1, "Oid": 5}),
    ("task_high_halves", "task", {"Subject": "Ü", "StartDate": HIGH_BIT, "DueDate": 0xFFFFFFFFFFFFFFFF,
                                  "ReminderTime": 0x80000000, "Importance": -1, "Complete": -2147483648}),
    ("date_empty", "appointment", {}),
    ("date_timed", "appointment", {"Subject": "Meeting", "Body": "Agenda", "Location": "Room 4",
                                   "Categories": "not counted", "ReminderSet": 1, "ReminderMinutes": 15,
                                   "Start": T_2024, "End": T_2024 + 36000000000, "BusyStatus": 2,
                                   "Sensitivity": 1,
                                   "Attendees": "1;anna@example.org;Anna;1;bob@example.org;Bob;"}),
    ("date_all_day", "appointment", {"Subject": "Holiday", "AllDay": 1, "Start": T_2024, "End": T_2024 + DAY}),
    ("date_all_day_other_times", "appointment", {"Subject": "Holiday", "AllDay": 1, "Start": 5,
                                                 "End": HIGH_BIT}),
    ("date_recurring", "appointment", {"Subject": "Jour fixe", "Recurring": 1, "Start": T_2024,
                                       "End": T_2024 + 18000000000, "NoEndDate": 0,
                                       "PatternEnd": T_2024 + DAY * 300, "DayOfWeekMask": 10,
                                       "Interval": 1, "RecurrenceType": 1, "ReminderMinutes": -5}),
    ("date_recurring_yearly", "appointment", {"Subject": "Birthday", "Recurring": 1, "AllDay": 1,
                                              "NoEndDate": 1, "DayOfMonth": 7, "MonthOfYear": 3,
                                              "Instance": 4, "Interval": 12, "RecurrenceType": 5,
                                              "DayOfWeekMask": -1, "PatternEnd": HIGH_BIT}),
    ("date_not_recurring_pattern", "appointment", {"Subject": "Once", "DayOfMonth": 17, "MonthOfYear": 5,
                                                   "RecurrenceType": 5, "NoEndDate": 1, "PatternEnd": T_2024}),
]


def write_cases(path):
    """One case a line: name, kind, then field=value pairs; texts hex-encoded, numbers in decimal."""
    with open(path, "w", newline="\n") as f:
        for name, kind, record in CASES:
            parts = [name, kind]
            for field, value in record.items():
                if field in TEXT_FIELDS:
                    parts.append("%s=x%s" % (field, text(record, field).hex()))
                else:
                    parts.append("%s=%d" % (field, value))
            f.write(" ".join(parts) + "\n")


def main():
    expected = {name: zlib.crc32(joined(kind, record)) & 0xFFFFFFFF for name, kind, record in CASES}
    assert joined("task", {"Subject": "abc", "Importance": 1}) == b"abc000000010"
    assert expected["contact_empty"] == 0
    assert expected["date_all_day"] == expected["date_all_day_other_times"]
    if len(sys.argv) < 2:
        for name, _, _ in CASES:
            print("%s %u" % (name, expected[name]))
        return 0
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="device_crc_")
    try:
        write_cases(os.path.join(work, "cases.txt"))
        env = dict(os.environ, QUILLMATE_CHECKSUM_CASES_DIR="Z:" + work.replace("/", "\\"))
        returncode, out, _ = run_wine([exe, "--gtest_filter=DeviceChecksumReference.*"], env=env, merge=True)
        sys.stdout.write(out)
        if returncode != 0 or "[  PASSED  ] 1 test" not in out:
            print("not ok - the device program did not compute the cases")
            return 1
        got = {}
        with open(os.path.join(work, "results.txt")) as f:
            for line in f:
                name, value = line.split()
                got[name] = int(value)
        failed = 0
        for name, _, _ in CASES:
            if got.get(name) != expected[name]:
                print("not ok - %s: device %s, zlib %u" % (name, got.get(name), expected[name]))
                failed += 1
            else:
                print("ok - %s %u" % (name, expected[name]))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
