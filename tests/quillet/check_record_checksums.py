#!/usr/bin/python3
"""Checks the content checksums of contact, task and appointment records against zlib on this side.

The script holds a table of records. It writes them into a case file, runs the engine's reference
test case under Wine, which builds each record, computes its checksum and writes one line per case,
and compares those lines with zlib.crc32 over the text that this script joins by the same rule:
the fields in a fixed order, texts as their bytes, signed numbers with "%d", file times as their
high and then their low 32-bit half with "%u", nothing between them.
"""
import os
import shutil
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../common"))
from winerun import run_wine  # noqa: E402

CONTACT_TEXTS = ["DisplayName", "MiddleInitial", "Company", "FirstName", "LastName", "Title", "Salutation",
                 "Street", "ZipCode", "City", "Country", "State", "PhoneOffice", "PhonePrivate", "PhoneMobile",
                 "FaxNumber", "AltFaxNumber", "EMail", "AltEMail", "SMSNumber", "WebSite", "Birthday", "Notes"]

TEXT_FIELDS = set(CONTACT_TEXTS) | {"Subject", "Body", "Location", "ExtraText", "AttendeeText", "ServerID",
                                    "ArchiveFolder"}
TIME_FIELDS = {"LastChangedTime", "ReminderTime", "StartTime", "DueTime", "EndTime", "PatternEndDate"}


def text(record, name):
    value = record.get(name, b"")
    return value if isinstance(value, bytes) else value.encode("cp1252")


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
        return (text(r, "Body") + text(r, "Subject") + filetime(r, "StartTime") + filetime(r, "DueTime") +
                number(r, "ReminderSet") + filetime(r, "ReminderTime") + number(r, "Importance") +
                number(r, "Complete"))
    assert kind == "appointment", kind
    out = text(r, "Body") + text(r, "Subject") + text(r, "Location")
    out += number(r, "ReminderSet") + number(r, "ReminderLead")
    if r.get("AllDayEvent", 0) == 0:
        out += filetime(r, "StartTime") + filetime(r, "EndTime")
    out += b"".join(number(r, n) for n in ("BusyStatus", "Sensitivity", "AllDayEvent", "IsRecurring"))
    out += text(r, "AttendeeText")
    if r.get("IsRecurring", 0) == 1:
        out += number(r, "NoEndDate") + filetime(r, "PatternEndDate")
        out += b"".join(number(r, n) for n in
                        ("DayOfMonth", "DayOfWeekMask", "Instance", "Interval", "MonthOfYear", "RecurrenceType"))
    return out


T0 = 116444736000000000            # 1970-01-01 as a file time
T_2024 = 133485408000000000        # 2024-01-01
HIGH_BIT = 0xFFFFFFFF80000000      # both halves above the signed range

FULL_CONTACT = {n: "%s of Anna" % n for n in CONTACT_TEXTS}
FULL_CONTACT.update(DisplayName="Jürgen Weiß", Street="Große Straße 7", City="München",
                    Notes="first line\r\nsecond line € 100%% %s %d", Birthday="1970-05-17")

CASES = [
    ("contact_empty", "contact", {}),
    ("contact_full", "contact", FULL_CONTACT),
    ("contact_title", "contact", {"LastName": "Meyer", "Title": "Dr."}),
    ("contact_salutation", "contact", {"LastName": "Meyer", "Salutation": "Dr."}),
    ("contact_title_street", "contact", {"Title": "Dr.", "Salutation": "Herr", "Street": "Ring 1"}),
    ("contact_street_title", "contact", {"Title": "Ring 1", "Salutation": "Herr", "Street": "Dr."}),
    ("contact_ids_ignored", "contact", {"LastName": "Meyer", "ServerID": "\\u\\addr\\1.0", "DeviceNumber": 77,
                                        "LastChangedTime": T_2024, "Deleted": 1, "ArchiveType": 2}),
    ("contact_long_notes", "contact", {"FirstName": "Ann", "Notes": "0123456789abcdef" * 700}),
    ("contact_notes_line_breaks", "contact", {"LastName": "Meyer", "Notes": "one\r\ntwo \r\n\n\r"}),
    ("contact_only_last_text", "contact", {"Notes": "x"}),
    ("task_empty", "task", {}),
    ("task_typical", "task", {"Subject": "Report", "Body": "Write the report", "StartTime": T_2024,
                              "DueTime": T_2024 + 864000000000, "ReminderSet": 1, "ReminderTime": T_2024 + 1,
                              "Importance": 2, "Complete": 1, "LastChangedTime": T0}),
    ("task_high_halves", "task", {"Subject": "Ü", "StartTime": HIGH_BIT, "DueTime": 0xFFFFFFFFFFFFFFFF,
                                  "ReminderTime": 0x80000000, "Importance": -1, "Complete": -2147483648}),
    ("task_ignored_members", "task", {"Subject": "Report", "ServerID": "\\x", "DeviceNumber": 5,
                                      "LastChangedTime": T_2024, "Deleted": 1, "ArchiveType": 1}),
    ("date_empty", "appointment", {}),
    ("date_timed", "appointment", {"Subject": "Meeting", "Body": "Agenda", "Location": "Room 4",
                                   "ReminderSet": 1, "ReminderLead": 15, "StartTime": T_2024,
                                   "EndTime": T_2024 + 36000000000, "BusyStatus": 2, "Sensitivity": 0,
                                   "AttendeeText": "1;anna@example.org;Anna;2;bob@example.org;Bob;",
                                   "ExtraText": "not counted", "DayOfWeek": 4, "DeviceRecurrenceType": 7}),
    ("date_all_day", "appointment", {"Subject": "Holiday", "AllDayEvent": 1, "StartTime": T_2024,
                                     "EndTime": T_2024 + 864000000000}),
    ("date_all_day_other_times", "appointment", {"Subject": "Holiday", "AllDayEvent": 1, "StartTime": T0,
                                                 "EndTime": HIGH_BIT}),
    ("date_all_day_two", "appointment", {"Subject": "Holiday", "AllDayEvent": 2, "StartTime": T_2024}),
    ("date_recurring", "appointment", {"Subject": "Jour fixe", "IsRecurring": 1, "StartTime": T_2024,
                                       "EndTime": T_2024 + 18000000000, "NoEndDate": 0,
                                       "PatternEndDate": T_2024 + 864000000000 * 300, "DayOfMonth": 0,
                                       "DayOfWeekMask": 2, "Instance": 0, "Interval": 1, "MonthOfYear": 0,
                                       "RecurrenceType": 1, "ReminderLead": -5}),
    ("date_recurring_yearly", "appointment", {"Subject": "Birthday", "IsRecurring": 1, "AllDayEvent": 1,
                                              "NoEndDate": 1, "DayOfMonth": 17, "MonthOfYear": 5,
                                              "Instance": 3, "Interval": 12, "RecurrenceType": 5,
                                              "DayOfWeekMask": -1, "PatternEndDate": HIGH_BIT}),
    ("date_not_recurring_pattern", "appointment", {"Subject": "Once", "IsRecurring": 0, "DayOfMonth": 17,
                                                   "MonthOfYear": 5, "RecurrenceType": 5, "NoEndDate": 1,
                                                   "PatternEndDate": T_2024}),
    ("date_recurring_two", "appointment", {"Subject": "Once", "IsRecurring": 2, "DayOfMonth": 17,
                                           "MonthOfYear": 5, "RecurrenceType": 5, "NoEndDate": 1}),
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
    # The rule's own facts, so that a slip in this table shows here and not as a mismatch.
    assert expected["contact_empty"] == 0 and expected["task_empty"] == zlib.crc32(b"0" * 9)
    # Texts are joined without separators: a text moved between two neighbouring fields gives the same
    # text, so the same checksum; with a filled field between them it does not. The handheld joins
    # the same way, so the rule stays as it is.
    assert expected["contact_title"] == expected["contact_salutation"]
    assert expected["contact_title_street"] != expected["contact_street_title"]
    assert expected["date_all_day"] == expected["date_all_day_other_times"]
    if len(sys.argv) < 2:
        for name, _, _ in CASES:
            print("%s %u" % (name, expected[name]))
        return 0
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="record_crc_")
    try:
        write_cases(os.path.join(work, "cases.txt"))
        env = dict(os.environ, QUILLET_CHECKSUM_CASES_DIR="Z:" + work.replace("/", "\\"))
        returncode, out, _ = run_wine([exe, "--gtest_filter=RecordChecksumReference.*"], env=env, merge=True)
        sys.stdout.write(out)
        if returncode != 0 or "[  PASSED  ] 1 test" not in out:
            print("not ok - the engine did not compute the cases")
            return 1
        got = {}
        with open(os.path.join(work, "results.txt")) as f:
            for line in f:
                name, value = line.split()
                got[name] = int(value)
        failed = 0
        for name, _, _ in CASES:
            if got.get(name) != expected[name]:
                print("not ok - %s: engine %s, zlib %u" % (name, got.get(name), expected[name]))
                failed += 1
            else:
                print("ok - %s %u" % (name, expected[name]))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
