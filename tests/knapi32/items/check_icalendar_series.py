#!/usr/bin/python3
"""Checks recurring invitations against python3-icalendar and dateutil, occurrence for occurrence.

The library's reference case writes a table of recurring appointments (a count, an end date, days that
some months lack, the n-th weekday, 29 February, whole days, a daylight-saving change) and lists the
occurrences that its own engine gives each: the next-occurrence export, one search after the other, up
to the number of occurrences, or the engine's occurrence list, which ends with the end date. icalendar
must parse each text, and dateutil, expanding its RRULE from its DTSTART in the zone that the text
defines (dateutil's own reading of the VTIMEZONE), must give the same wall-clock times in Berlin.

Then both of the library's readers (the calendar file reader and the mail's calendar part reader) read
the same texts and texts that icalendar makes here (COUNT, a UTC UNTIL, a date-only UNTIL, times in a
zone of the text and in a zone of the system's list); the patterns they make must give the occurrences
that dateutil gives for the text.
"""
import datetime as dt
import io
import os
import shutil
import sys
import tempfile
from zoneinfo import ZoneInfo

import icalendar
from dateutil import tz
from dateutil.rrule import rrulestr

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402

BERLIN = ZoneInfo("Europe/Berlin")
NEW_YORK = ZoneInfo("America/New_York")
HORIZON = dt.datetime(2037, 1, 1)
LIMIT = 500
# Zones of the system's list that a text may name without defining them.
SYSTEM_ZONES = {"Eastern Standard Time": NEW_YORK}

WRITTEN = ["daily_count", "weekly_days_until", "weekly_late_evening_until", "monthly_day_31",
           "monthly_second_tuesday", "monthly_last_friday_no_end", "yearly_29_february", "allday_weekly_until",
           "daily_across_the_change"]


def new_calendar():
    cal = icalendar.Calendar()
    cal.add("prodid", "-//check_icalendar_series//EN")
    cal.add("version", "2.0")
    return cal


def eastern_zone():
    """America/New_York as a VTIMEZONE, made of icalendar's components."""
    zone = icalendar.Timezone()
    zone.add("tzid", "America/New_York")
    for kind, start, frm, to, rule in (
            (icalendar.TimezoneStandard, dt.datetime(2007, 11, 4, 2, 0), -4, -5, {"FREQ": "YEARLY", "BYMONTH": 11,
                                                                                "BYDAY": "1SU"}),
            (icalendar.TimezoneDaylight, dt.datetime(2007, 3, 11, 2, 0), -5, -4, {"FREQ": "YEARLY", "BYMONTH": 3,
                                                                                "BYDAY": "2SU"})):
        block = kind()
        block.add("dtstart", start)
        block.add("tzoffsetfrom", dt.timedelta(hours=frm))
        block.add("tzoffsetto", dt.timedelta(hours=to))
        block.add("rrule", rule)
        zone.add_component(block)
    return zone


def event(uid, start, end, rule):
    ev = icalendar.Event()
    ev.add("uid", uid)
    ev.add("summary", uid)
    ev.add("dtstamp", dt.datetime(2025, 1, 2, 11, 0, tzinfo=dt.timezone.utc))
    ev.add("dtstart", start)
    ev.add("dtend", end)
    ev.add("rrule", rule)
    return ev


def made_files(work):
    """Calendar texts that icalendar makes; returns their names."""
    made = {}
    utc = dt.timezone.utc
    # A UTC start (summer) and a count.
    cal = new_calendar()
    cal.add_component(event("made_count_utc", dt.datetime(2025, 5, 6, 7, 0, tzinfo=utc),
                            dt.datetime(2025, 5, 6, 8, 0, tzinfo=utc),
                            {"FREQ": "WEEKLY", "BYDAY": ["TU", "TH"], "COUNT": 9}))
    made["made_count_utc"] = cal
    # A start in a zone that the text defines, and a UTC UNTIL that falls on the last occurrence itself.
    cal = new_calendar()
    cal.add_component(eastern_zone())
    ev = event("made_until_utc", dt.datetime(2025, 4, 1, 9, 30), dt.datetime(2025, 4, 1, 10, 0),
               {"FREQ": "DAILY", "INTERVAL": 3, "UNTIL": dt.datetime(2025, 5, 1, 13, 30, tzinfo=utc)})
    ev["DTSTART"].params["TZID"] = "America/New_York"
    ev["DTEND"].params["TZID"] = "America/New_York"
    cal.add_component(ev)
    made["made_until_utc"] = cal
    # A UTC UNTIL a minute before what would be the last occurrence.
    cal = new_calendar()
    cal.add_component(event("made_until_utc_before", dt.datetime(2025, 6, 2, 7, 0, tzinfo=utc),
                            dt.datetime(2025, 6, 2, 7, 30, tzinfo=utc),
                            {"FREQ": "DAILY", "UNTIL": dt.datetime(2025, 6, 12, 6, 59, tzinfo=utc)}))
    made["made_until_utc_before"] = cal
    # Whole days ending on a date.
    cal = new_calendar()
    cal.add_component(event("made_until_date", dt.date(2025, 6, 1), dt.date(2025, 6, 2),
                            {"FREQ": "WEEKLY", "BYDAY": "SU", "UNTIL": dt.date(2025, 8, 31)}))
    made["made_until_date"] = cal
    # A start in a zone of the system's list that the text does not define; monthly on the last Friday.
    cal = new_calendar()
    ev = event("made_windows_zone", dt.datetime(2025, 4, 25, 8, 0), dt.datetime(2025, 4, 25, 9, 0),
               {"FREQ": "MONTHLY", "BYDAY": "FR", "BYSETPOS": -1, "COUNT": 6})
    ev["DTSTART"].params["TZID"] = "Eastern Standard Time"
    ev["DTEND"].params["TZID"] = "Eastern Standard Time"
    cal.add_component(ev)
    made["made_windows_zone"] = cal
    for name, cal in made.items():
        with open(os.path.join(work, name + ".ics"), "wb") as f:
            f.write(cal.to_ical())
    return list(made)


def expected_occurrences(text):
    """dateutil's expansion of the text's RRULE, as Berlin wall-clock times."""
    cal = icalendar.Calendar.from_ical(text)
    events = list(cal.walk("VEVENT"))
    if len(events) != 1:
        raise ValueError("%d events" % len(events))
    ev = events[0]
    prop = ev["DTSTART"]
    value = prop.to_ical().decode()
    tzid = prop.params.get("TZID")
    if len(value) == 8:
        start = dt.datetime.strptime(value, "%Y%m%d")
    else:
        start = dt.datetime.strptime(value.rstrip("Z"), "%Y%m%dT%H%M%S")
        if value.endswith("Z"):
            start = start.replace(tzinfo=dt.timezone.utc)
        elif tzid:
            zones = tz.tzical(io.StringIO(text.decode())) if b"BEGIN:VTIMEZONE" in text else None
            zone = zones.get(str(tzid)) if zones and str(tzid) in zones.keys() else SYSTEM_ZONES.get(str(tzid))
            if zone is None:
                raise ValueError("no zone %r" % tzid)
            start = start.replace(tzinfo=zone)
    rule = ev["RRULE"].to_ical().decode()
    out = []
    for o in rrulestr(rule, dtstart=start):
        wall = o.astimezone(BERLIN).replace(tzinfo=None) if o.tzinfo else o
        if wall >= HORIZON or len(out) == LIMIT:
            break
        out.append(wall.strftime("%Y-%m-%dT%H:%M"))
    return out


def read_results(path):
    results = {}
    current = None
    with open(path, encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if not words:
                continue
            if words[0] == "case":
                current = results.setdefault((words[1], words[2]), {})
            else:
                current[words[0]] = words[1:]
    return results


def compare(label, got, want):
    occurrences = got.get("occurrences", [])
    if occurrences != want:
        missing = [w for w in want if w not in occurrences]
        extra = [o for o in occurrences if o not in want]
        print("not ok - %s: %d occurrences, want %d; missing %s; extra %s"
              % (label, len(occurrences), len(want), missing[:5], extra[:5]))
        return 1
    chain = got.get("chain", [])
    if chain[:len(occurrences)] != occurrences:
        print("not ok - %s: the next-occurrence searches disagree with the occurrence list" % label)
        return 1
    print("ok - %s (%d occurrences)" % (label, len(occurrences)))
    return 0


def main():
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="icalendar_series_")
    try:
        made = made_files(work)
        with open(os.path.join(work, "read_list.txt"), "w") as f:
            f.write("\n".join(WRITTEN + made) + "\n")
        env = dict(os.environ, ICALENDAR_SERIES_DIR="Z:" + work.replace("/", "\\"), TZ="Europe/Berlin")
        returncode, out, _ = run_wine([exe, "--gtest_filter=ICalendarSeriesReference.*"], env=env, merge=True)
        if returncode != 0 or "[  PASSED  ] 2 tests" not in out:
            sys.stdout.write(out)
            print("not ok - the library's reference cases failed")
            return 1
        written = read_results(os.path.join(work, "written.txt"))
        read = read_results(os.path.join(work, "read.txt"))
        failed = 0
        for name in WRITTEN + made:
            with open(os.path.join(work, name + ".ics"), "rb") as f:
                text = f.read()
            try:
                want = expected_occurrences(text)
            except Exception as e:  # noqa: BLE001 - any failure to parse is the finding
                print("not ok - %s: icalendar/dateutil cannot read the text: %r" % (name, e))
                failed += 1
                continue
            if not want:
                print("not ok - %s: dateutil gives no occurrence" % name)
                failed += 1
            if name in WRITTEN:
                failed += compare("%s written, engine" % name, written.get((name, "engine"), {}), want)
            for reader in ("calendar_file", "mail_part"):
                failed += compare("%s read by %s" % (name, reader), read.get((name, reader), {}), want)
        print("%d passed, %d failed" % (len(WRITTEN) * 3 + len(made) * 2 - failed, failed))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
