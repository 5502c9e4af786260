#!/usr/bin/python3
"""Checks the library's recurrence engine against dateutil's rrule.

Each case describes a recurring appointment in calendar terms. The script packs it into the record's
recurrence word by the word's own table, states the same rule as an rrule, and lets the library's
reference case expand the word under Wine: the occurrence list of a window of several years, and a
chain of next-occurrence searches (each one after the previous result). Both must agree with the rrule
occurrence for occurrence. Times are wall-clock seconds since 1970 without a time zone.

The occurrence list is bounded by the end date and does not consult exceptions; the next-occurrence
search skips exceptions (an occurrence whose reminder time lies inside an excepted range, ends
included) and is not bounded by the end date.
"""
import datetime as dt
import os
import shutil
import sys
import tempfile

from dateutil.rrule import (DAILY, MONTHLY, SECONDLY, WEEKLY, YEARLY, FR, MO, SA, SU, TH, TU, WE,
                            rrule)

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402

EPOCH = dt.datetime(1970, 1, 1)
WEEKDAYS = [SU, MO, TU, WE, TH, FR, SA]  # the word counts Sunday as 0
TYPE = {"daily": 1, "weekly": 2, "monthly": 3, "yearly": 4, "minutely": 5}
ANY, WORKING, WEEKEND = 7, 8, 9
LAST = 4


def secs(d):
    return int((d - EPOCH).total_seconds())


def word(case):
    """The packed recurrence word: bytes A, B, C and the flag byte."""
    kind, fixed = case["kind"], case.get("fixed", False)
    a = b = c = 0
    if kind == "daily":
        a = 0 if fixed else case["interval"]
    elif kind == "weekly":
        a = case["interval"]
        b = sum(1 << WEEKDAYS.index(d) for d in case["days"])
    elif kind == "monthly" and not fixed:
        a, b = case["day"], case["interval"]
    elif kind == "monthly":
        a, b, c = case["instance"], case["code"], case["interval"]
    elif kind == "yearly" and not fixed:
        a, b = case["month"] - 1, case["day"]
    elif kind == "yearly":
        a, b, c = case["instance"], case["code"], case["month"] - 1
    elif kind == "minutely":
        a, b = case["interval"] & 0xFF, case["interval"] >> 8
    flags = TYPE[kind] << 5 | 0x10 | (0x08 if fixed else 0) | (0x04 if case.get("skip") else 0)
    if case.get("end"):
        flags |= 2
    return a | b << 8 | c << 16 | flags << 24


def positional(case):
    """rrule arguments for the n-th (or last) day of a code within a month."""
    n, code = case["instance"], case["code"]
    pos = -1 if n == LAST else n + 1
    if code <= 6:
        return {"byweekday": WEEKDAYS[code](pos)}
    if code == ANY:
        return {"bymonthday": pos}
    days = (MO, TU, WE, TH, FR) if code == WORKING else (SA, SU)
    return {"byweekday": days, "bysetpos": pos}


def rule(case, until=None):
    kind, fixed, start = case["kind"], case.get("fixed", False), case["start"]
    common = {"dtstart": start, "until": until}
    if kind == "daily" and fixed:
        return rrule(DAILY, byweekday=(MO, TU, WE, TH, FR), **common)
    if kind == "daily":
        return rrule(DAILY, interval=case["interval"], **common)
    if kind == "weekly":
        return rrule(WEEKLY, interval=case["interval"], byweekday=case["days"], wkst=SU, **common)
    if kind == "monthly" and not fixed:
        return rrule(MONTHLY, interval=case["interval"], bymonthday=case["day"], **common)
    if kind == "monthly":
        return rrule(MONTHLY, interval=case["interval"], **positional(case), **common)
    if kind == "yearly" and not fixed:
        return rrule(YEARLY, bymonth=case["month"], bymonthday=case["day"], **common)
    if kind == "yearly":
        return rrule(YEARLY, bymonth=case["month"], **positional(case), **common)
    return rrule(SECONDLY, interval=case["interval"], **common)


T = dt.datetime
WINDOW = (T(2024, 1, 1), T(2029, 1, 1))
CASES = [
    dict(name="daily", kind="daily", interval=1, start=T(2024, 2, 10, 9, 30)),
    dict(name="daily3_before_window", kind="daily", interval=3, start=T(2023, 11, 29, 7, 0)),
    dict(name="daily10_end", kind="daily", interval=10, start=T(2024, 1, 5, 18, 45), end=T(2026, 6, 30, 8, 0)),
    dict(name="workdays_from_saturday", kind="daily", fixed=True, start=T(2024, 3, 2, 8, 0)),
    dict(name="weekly_mo_we_fr", kind="weekly", interval=1, days=[MO, WE, FR], start=T(2024, 1, 3, 10, 0)),
    dict(name="weekly2_mo", kind="weekly", interval=2, days=[MO], skip=True, start=T(2024, 1, 8, 14, 0)),
    dict(name="weekly2_mo_from_sunday", kind="weekly", interval=2, days=[MO], skip=True,
         start=T(2024, 1, 7, 14, 0)),
    dict(name="weekly3_tu_sa_from_wed", kind="weekly", interval=3, days=[TU, SA], start=T(2023, 12, 20, 6, 0)),
    dict(name="weekly2_mo_we_from_wed", kind="weekly", interval=2, days=[MO, WE], skip=True,
         start=T(2024, 5, 15, 12, 0), end=T(2027, 3, 1)),
    dict(name="weekly_su_sa", kind="weekly", interval=1, days=[SU, SA], start=T(2024, 6, 1, 23, 0)),
    dict(name="monthly_15", kind="monthly", day=15, interval=1, start=T(2024, 1, 15, 9, 0)),
    dict(name="monthly_31", kind="monthly", day=31, interval=1, start=T(2024, 1, 31, 9, 0)),
    dict(name="monthly2_31", kind="monthly", day=31, interval=2, start=T(2024, 1, 31, 9, 0)),
    dict(name="monthly3_20_from_5th", kind="monthly", day=20, interval=3, start=T(2023, 10, 5, 16, 0)),
    dict(name="monthly_29", kind="monthly", day=29, interval=1, start=T(2024, 1, 29, 11, 0)),
    dict(name="monthly5_1_end", kind="monthly", day=1, interval=5, start=T(2024, 2, 1, 0, 0),
         end=T(2027, 12, 1)),
    dict(name="monthly_2nd_tuesday", kind="monthly", fixed=True, instance=1, code=2, interval=1,
         start=T(2024, 1, 9, 9, 0)),
    dict(name="monthly2_last_friday", kind="monthly", fixed=True, instance=LAST, code=5, interval=2,
         start=T(2024, 1, 26, 15, 0)),
    dict(name="monthly_4th_thursday", kind="monthly", fixed=True, instance=3, code=4, interval=1,
         start=T(2024, 2, 1, 15, 0)),
    dict(name="monthly_first_workday", kind="monthly", fixed=True, instance=0, code=WORKING, interval=1,
         start=T(2024, 1, 1, 8, 0)),
    dict(name="monthly3_last_workday", kind="monthly", fixed=True, instance=LAST, code=WORKING, interval=3,
         start=T(2024, 1, 10, 8, 0)),
    dict(name="monthly_3rd_weekend_day", kind="monthly", fixed=True, instance=2, code=WEEKEND, interval=1,
         start=T(2024, 1, 1, 10, 0)),
    dict(name="monthly_last_day", kind="monthly", fixed=True, instance=LAST, code=ANY, interval=1,
         start=T(2024, 1, 1, 20, 0)),
    dict(name="monthly4_2nd_day_end", kind="monthly", fixed=True, instance=1, code=ANY, interval=4,
         start=T(2024, 3, 2, 7, 0), end=T(2027, 7, 2)),
    dict(name="yearly_mar_15", kind="yearly", month=3, day=15, start=T(2024, 3, 15, 9, 0)),
    dict(name="yearly_feb_29", kind="yearly", month=2, day=29, start=T(2024, 2, 29, 9, 0)),
    dict(name="yearly_last_sunday_october", kind="yearly", fixed=True, instance=LAST, code=0, month=10,
         start=T(2023, 10, 29, 3, 0)),
    dict(name="yearly_4th_thursday_november", kind="yearly", fixed=True, instance=3, code=4, month=11,
         start=T(2024, 11, 28, 12, 0)),
    dict(name="yearly_last_workday_december", kind="yearly", fixed=True, instance=LAST, code=WORKING,
         month=12, start=T(2024, 1, 1, 12, 0), end=T(2027, 12, 31)),
    dict(name="yearly_first_monday_september", kind="yearly", fixed=True, instance=0, code=1, month=9,
         start=T(2024, 9, 2, 9, 0)),
    # Exceptions (next-occurrence search only): ranges that cover one occurrence, a stretch of
    # occurrences, and one that ends exactly on an occurrence.
    dict(name="daily_exceptions", kind="daily", interval=1, start=T(2024, 1, 1, 9, 0),
         exceptions=[(T(2024, 1, 3), T(2024, 1, 3, 23, 59)), (T(2024, 1, 10), T(2024, 1, 20)),
                     (T(2024, 1, 22, 8, 0), T(2024, 1, 23, 9, 0))]),
    dict(name="weekly_exceptions", kind="weekly", interval=1, days=[TU, TH], start=T(2024, 1, 2, 10, 0),
         exceptions=[(T(2024, 2, 1), T(2024, 3, 1)), (T(2024, 4, 4, 10, 0), T(2024, 4, 4, 10, 0))]),
    dict(name="monthly_fixed_exceptions", kind="monthly", fixed=True, instance=1, code=3, interval=1,
         start=T(2024, 1, 10, 9, 0), exceptions=[(T(2024, 5, 1), T(2024, 9, 30))]),
    # A reminder 90 minutes ahead, and one of two days ahead of a daily appointment.
    dict(name="weekly_lead", kind="weekly", interval=1, days=[MO], start=T(2024, 1, 1, 9, 0), lead=5400),
    dict(name="daily_lead_2_days", kind="daily", interval=1, start=T(2024, 1, 1, 9, 0), lead=172800,
         exceptions=[(T(2024, 1, 10), T(2024, 1, 12))]),
    dict(name="minutely_5400", kind="minutely", interval=5400, start=T(2024, 1, 1, 0, 30),
         exceptions=[(T(2024, 1, 1, 6, 0), T(2024, 1, 1, 12, 0))]),
]
CHAIN = 60


def expected(case):
    start, (wfrom, wto) = case["start"], WINDOW
    if case["kind"] == "minutely":
        listing = []  # the occurrence-day test knows no minutely patterns
    else:
        end = case.get("end")
        until = dt.datetime.combine(end.date(), dt.time(23, 59, 59)) if end else None
        listing = [secs(o) for o in rule(case, until).between(wfrom, wto, inc=True) if o < wto]
    lead = dt.timedelta(seconds=case.get("lead", 0))
    exceptions = case.get("exceptions", [])
    chain, after = [], wfrom
    for o in rule(case):
        due = o - lead
        if due < after:
            continue
        if any(f <= due <= t for f, t in exceptions):
            continue
        if secs(due) > 0xFFFFFFFF:
            chain.append(0)  # past the end of the 32-bit clock there is no next occurrence
            break
        chain.append(secs(due))
        if len(chain) == CHAIN:
            break
    return listing, chain


def main():
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="recurrence_ref_")
    try:
        with open(os.path.join(work, "cases.txt"), "w") as f:
            for case in CASES:
                end = secs(case["end"]) if case.get("end") else 0
                exceptions = case.get("exceptions", [])
                fields = [case["name"], word(case), secs(case["start"]), 1800, end, secs(WINDOW[0]),
                          secs(WINDOW[1]), case.get("lead", 0), CHAIN, secs(WINDOW[0]), len(exceptions)]
                for fr, to in exceptions:
                    fields += [secs(fr), secs(to)]
                f.write(" ".join(str(x) for x in fields) + "\n")
        env = dict(os.environ, RECURRENCE_REFERENCE_DIR="Z:" + work.replace("/", "\\"))
        returncode, out, _ = run_wine([exe, "--gtest_filter=RecurrenceReference.*"], env=env, merge=True)
        if returncode != 0 or "[  PASSED  ] 1 test" not in out:
            sys.stdout.write(out)
            print("not ok - the library did not expand the cases")
            return 1
        results = {}
        with open(os.path.join(work, "results.txt")) as f:
            for line in f:
                parts = line.split()
                results[(parts[0], parts[1])] = [int(x) for x in parts[2:]]
        failed = 0
        for case in CASES:
            name = case["name"]
            listing, chain = expected(case)
            got_list = results.get(("L", name))
            got_chain = results.get(("N", name))
            problems = []
            if got_list is None or got_list[0] != 1:
                problems.append("the occurrence list was refused")
            elif got_list[1:] != listing:
                problems.append(first_difference("list", got_list[1:], listing))
            if got_chain != chain:
                problems.append(first_difference("next", got_chain or [], chain))
            if problems:
                failed += 1
                print("not ok - %s: %s" % (name, "; ".join(problems)))
            else:
                print("ok - %s (%d listed, %d next)" % (name, len(listing), len(chain)))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


def first_difference(what, got, want):
    def show(t):
        return (EPOCH + dt.timedelta(seconds=t)).isoformat() if t is not None else "nothing"
    for i in range(max(len(got), len(want))):
        g = got[i] if i < len(got) else None
        w = want[i] if i < len(want) else None
        if g != w:
            return "%s #%d: got %s, want %s (%d vs %d entries)" % (what, i, show(g), show(w), len(got), len(want))
    return what + ": equal"


if __name__ == "__main__":
    sys.exit(main())
