#!/usr/bin/python3
"""Checks the library's iCalendar writer and reader against python3-icalendar.

The library's reference case writes invitations of known appointments; icalendar parses them, and the
start, end, recurrence, attendees, alarm and texts must be what the appointments hold (local times of
Europe/Berlin, the zone the tests run in). Then icalendar makes calendar files of its own, the
library reads them into appointments, and what the appointments hold must equal what was made.
"""
import datetime as dt
import os
import shutil
import sys
import tempfile

import icalendar
import pytz

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402

BERLIN = pytz.timezone("Europe/Berlin")


def local(*parts):
    return BERLIN.localize(dt.datetime(*parts))


# What the reference case puts into each appointment.
WRITTEN = {
    "single": dict(start=local(2025, 7, 1, 10, 0), end=local(2025, 7, 1, 11, 30), alarm=90,
                   summary="Planung Q3, Raum \u00c4", location="Haus 2; Raum 3",
                   description="Agenda:\n1. Zahlen\n2. " + "z" * 120, uid="0000002A 00000007",
                   attendees=[("bob@example.org", "Bob M\u00fcller", "REQ-PARTICIPANT"),
                              ("carol@example.org", "Carol", "OPT-PARTICIPANT")]),
    "winter": dict(start=local(2025, 1, 15, 9, 0), end=local(2025, 1, 15, 9, 45), alarm=15, summary="Winter",
                   attendees=[("dave@example.org", "Dave", "NON-PARTICIPANT")]),
    "allday": dict(start=dt.date(2025, 3, 1), end=dt.date(2025, 3, 2), alarm=None, summary="Betriebsausflug",
                   attendees=[]),
    "weekly": dict(start=local(2025, 1, 6, 9, 0), end=local(2025, 1, 6, 9, 30), alarm=10, summary="Jour fixe",
                   rrule={"FREQ": ["WEEKLY"], "INTERVAL": [2], "BYDAY": ["MO", "WE"], "WKST": ["MO"],
                          "UNTIL": [dt.datetime(2025, 6, 30, 21, 59, 59, tzinfo=pytz.utc)]},
                   attendees=[("bob@example.org", "Bob M\u00fcller", "REQ-PARTICIPANT")]),
    "monthly": dict(start=local(2025, 7, 8, 14, 0), end=local(2025, 7, 8, 15, 0), alarm=None,
                    summary="Monatsabschluss",
                    rrule={"FREQ": ["MONTHLY"], "INTERVAL": [1], "BYDAY": ["TU"], "BYSETPOS": [2]},
                    attendees=[]),
}


def same_time(got, want):
    if isinstance(want, dt.datetime):
        return isinstance(got, dt.datetime) and got.tzinfo is not None and got == want
    return not isinstance(got, dt.datetime) and got == want


def check_written(work):
    failed = 0
    for name, want in WRITTEN.items():
        problems = []
        with open(os.path.join(work, name + ".ics"), "rb") as f:
            cal = icalendar.Calendar.from_ical(f.read())
        if str(cal.get("METHOD")) != "REQUEST":
            problems.append("method %r" % cal.get("METHOD"))
        events = [c for c in cal.walk("VEVENT")]
        if len(events) != 1:
            problems.append("%d events" % len(events))
            failed += 1
            print("not ok - written %s: %s" % (name, "; ".join(problems)))
            continue
        ev = events[0]
        start, end = ev.decoded("DTSTART"), ev.decoded("DTEND")
        if not same_time(start, want["start"]):
            problems.append("start %r, want %r" % (start, want["start"]))
        if not same_time(end, want["end"]):
            problems.append("end %r, want %r" % (end, want["end"]))
        if str(ev.get("SUMMARY")) != want["summary"]:
            problems.append("summary %r" % str(ev.get("SUMMARY")))
        for key in ("location", "description", "uid"):
            if key in want and str(ev.get(key.upper())) != want[key]:
                problems.append("%s %r" % (key, str(ev.get(key.upper()))))
        rule = ev.get("RRULE")
        if "rrule" in want:
            got = {k: list(v) for k, v in dict(rule or {}).items()}
            if got != want["rrule"]:
                problems.append("rrule %r, want %r" % (got, want["rrule"]))
        elif rule is not None:
            problems.append("an rrule %r" % dict(rule))
        attendees = ev.get("ATTENDEE") or []
        if not isinstance(attendees, list):
            attendees = [attendees]
        got_attendees = [(str(a).split(":", 1)[1] if str(a).upper().startswith("MAILTO:") else str(a),
                          str(a.params.get("CN")), str(a.params.get("ROLE"))) for a in attendees]
        if got_attendees != want["attendees"]:
            problems.append("attendees %r" % got_attendees)
        for a in attendees:
            if "PARTSTAT" in a.params:
                problems.append("an invitation names a state")
        alarms = [c for c in ev.walk("VALARM")]
        if want["alarm"] is None:
            if alarms:
                problems.append("an alarm")
        elif len(alarms) != 1:
            problems.append("%d alarms" % len(alarms))
        else:
            trigger = alarms[0].decoded("TRIGGER")
            # The reminder rings its minutes before the start.
            if trigger != -dt.timedelta(minutes=want["alarm"]):
                problems.append("alarm %r" % trigger)
            if str(alarms[0].get("ACTION")) != "DISPLAY":
                problems.append("alarm action %r" % alarms[0].get("ACTION"))
        if problems:
            failed += 1
            print("not ok - written %s: %s" % (name, "; ".join(problems)))
        else:
            print("ok - written %s" % name)
    return failed


def made_files(work):
    """Calendar files made by icalendar, and the appointment the library must read from each."""
    cal = icalendar.Calendar()
    cal.add("prodid", "-//check_icalendar//EN")
    cal.add("version", "2.0")
    ev = icalendar.Event()
    ev.add("summary", "Zahlen, Daten; Fakten: Gr\u00fc\u00dfe \u20ac")
    ev.add("location", "Haus 2\\3")
    ev.add("description", "Erste Zeile\nZweite Zeile " + "lang " * 30)
    # A UTC start in summer and a UTC end in winter: each becomes the wall-clock time of its date.
    ev.add("dtstart", dt.datetime(2025, 7, 1, 8, 0, tzinfo=pytz.utc))
    ev.add("dtend", dt.datetime(2025, 12, 1, 9, 0, tzinfo=pytz.utc))
    ev.add("dtstamp", dt.datetime(2025, 1, 2, 11, 0, tzinfo=pytz.utc))
    ev.add("uid", "made-by-icalendar-1")
    ev.add("priority", 1)
    ev.add("rrule", {"FREQ": "MONTHLY", "BYDAY": "TU", "BYSETPOS": 2, "INTERVAL": 3})
    for address, name, role, state in (("bob@example.org", "Bob M\u00fcller", "REQ-PARTICIPANT", "ACCEPTED"),
                                       ("carol@example.org", "Carol", "OPT-PARTICIPANT", "TENTATIVE")):
        a = icalendar.vCalAddress("MAILTO:" + address)
        a.params["CN"] = icalendar.vText(name)
        a.params["ROLE"] = icalendar.vText(role)
        a.params["PARTSTAT"] = icalendar.vText(state)
        ev.add("attendee", a, encode=0)
    alarm = icalendar.Alarm()
    alarm.add("action", "DISPLAY")
    alarm.add("description", "Erinnerung")
    alarm.add("trigger", -dt.timedelta(hours=1, minutes=15))
    ev.add_component(alarm)
    cal.add_component(ev)
    with open(os.path.join(work, "made.ics"), "wb") as f:
        f.write(cal.to_ical())

    cal = icalendar.Calendar()
    cal.add("prodid", "-//check_icalendar//EN")
    cal.add("version", "2.0")
    ev = icalendar.Event()
    ev.add("summary", "Feiertag")
    ev.add("dtstart", dt.date(2025, 10, 3))
    ev.add("dtend", dt.date(2025, 10, 4))
    ev.add("uid", "made-by-icalendar-2")
    cal.add_component(ev)
    with open(os.path.join(work, "made_allday.ics"), "wb") as f:
        f.write(cal.to_ical())

    return {
        "made": {
            "start": "2025-07-01 10:00", "stop": "2025-12-01 10:00", "allday": "0",
            "subject": "Zahlen, Daten; Fakten: Gr\u00fc\u00dfe \u20ac", "location": "Haus 2\\3",
            "body": "Erste Zeile|/Zweite Zeile " + "lang " * 30,
            "reminder": "75", "uid": "made-by-icalendar-1", "stamp": "2025-01-02 12:00",
            # monthly, fixed, interval 3, no day mask, Tuesday, second
            "rule": "3 1 3 0 2 1",
            "attendee": ["bob@example.org|Bob M\u00fcller|%d" % (256 | 4096),
                         "carol@example.org|Carol|%d" % (512 | 16384)],
        },
        "made_allday": {
            "start": "2025-10-03 00:00", "stop": "2025-10-03 23:59", "allday": "1", "subject": "Feiertag",
            "reminder": "-1", "uid": "made-by-icalendar-2", "attendee": [],
        },
    }


def check_read(work, expected):
    facts, current = {}, None
    with open(os.path.join(work, "read.txt"), encoding="utf-8") as f:
        for line in f:
            key, _, value = line.rstrip("\n").partition(" ")
            if key == "case":
                current = facts.setdefault(value, {"attendee": []})
            elif key == "attendee":
                current["attendee"].append(value)
            else:
                current[key] = value
    failed = 0
    for name, want in expected.items():
        got = facts.get(name, {})
        problems = ["%s %r, want %r" % (k, got.get(k), v) for k, v in want.items() if got.get(k) != v]
        if problems:
            failed += 1
            print("not ok - read %s: %s" % (name, "; ".join(problems)))
        else:
            print("ok - read %s" % name)
    return failed


def main():
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="icalendar_ref_")
    try:
        expected = made_files(work)
        env = dict(os.environ, ICALENDAR_REFERENCE_DIR="Z:" + work.replace("/", "\\"), TZ="Europe/Berlin")
        returncode, out, _ = run_wine([exe, "--gtest_filter=ICalendarReference.*"], env=env, merge=True)
        if returncode != 0 or "[  PASSED  ] 2 tests" not in out:
            sys.stdout.write(out)
            print("not ok - the library's reference cases failed")
            return 1
        failed = check_written(work) + check_read(work, expected)
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
