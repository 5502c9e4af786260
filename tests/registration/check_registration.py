#!/usr/bin/python3
"""Registration of knapi32 as the registry shows it: regsvr32 writes the class, ProgID, versioned
ProgID, CurVer and type-library keys; regsvr32 /u removes the class and both ProgIDs and keeps the
type library; unregistering without the class key fails and leaves the ProgIDs.
Usage: check_registration.py <knapi32.dll> [results folder]. Leaves knapi32 registered.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../common"))
from winerun import run_wine  # noqa: E402

CLSID = "{524D5913-F081-44DE-91DA-4C6F86BE5506}"
LIBID = "{065025EE-34E0-4172-B215-90E5BB3B1178}"
PROGID = "KNOBJAPILib.NorixAPI"
VERSIONED = "KNOBJAPILib.NorixAPI.2"

passed, failed = 0, 0


def check(condition, label):
    global passed, failed
    print(("ok - " if condition else "not ok - ") + label)
    if condition:
        passed += 1
    else:
        failed += 1


def wine(*args):
    code, out, _ = run_wine(args, timeout=120)
    return code, out


def value(key, name=None):
    """The text of a value, or None when the key or value is missing. Under load Wine's reg tool now
    and then answers nothing for a key that is there, so a miss is asked again before it counts."""
    for _ in range(3):
        code, out = wine("reg", "query", "HKCR\\" + key, *(["/v", name] if name else ["/ve"]))
        if code != 0:
            continue
        for line in out.splitlines():
            parts = line.strip().split("    ")
            if len(parts) >= 3 and parts[1].strip() == "REG_SZ":
                return parts[2].strip() if len(parts) > 2 else ""
    return None


def exists(key):
    return wine("reg", "query", "HKCR\\" + key)[0] == 0


def main():
    dll = sys.argv[1]
    results = sys.argv[2] if len(sys.argv) > 2 else None
    code, winpath = wine("winepath", "-w", dll)
    winpath = winpath.strip()

    code, _ = wine("regsvr32", "/s", winpath)
    check(code == 0, "regsvr32 succeeds")
    expected = [
        ("CLSID\\" + CLSID, None, "NorixAPI Object"),
        ("CLSID\\" + CLSID + "\\InprocServer32", None, winpath),
        ("CLSID\\" + CLSID + "\\InprocServer32", "ThreadingModel", "Apartment"),
        ("CLSID\\" + CLSID + "\\VersionIndependentProgID", None, PROGID),
        ("CLSID\\" + CLSID + "\\ProgID", None, VERSIONED),
        ("CLSID\\" + CLSID + "\\TypeLib", None, LIBID),
        (PROGID, None, "NorixAPI Object"),
        (PROGID + "\\CLSID", None, CLSID),
        (PROGID + "\\CurVer", None, VERSIONED),
        (VERSIONED, None, "NorixAPI Object"),
        (VERSIONED + "\\CLSID", None, CLSID),
    ]
    for key, name, want in expected:
        got = value(key, name)
        check(got is not None and got.lower() == want.lower(),
              "HKCR\\%s %s = %r (got %r)" % (key, name or "(default)", want, got))
    check(exists("TypeLib\\" + LIBID + "\\1.0"), "the type library 1.0 is registered")

    code, _ = wine("regsvr32", "/u", "/s", winpath)
    check(code == 0, "regsvr32 /u succeeds")
    for key in ("CLSID\\" + CLSID, PROGID, VERSIONED):
        check(not exists(key), "regsvr32 /u removes HKCR\\" + key)
    check(exists("TypeLib\\" + LIBID + "\\1.0"), "regsvr32 /u keeps the type library registered")

    code, _ = wine("regsvr32", "/s", winpath)
    check(code == 0 and exists(PROGID), "registering after unregistering succeeds")
    code, _ = wine("reg", "delete", "HKCR\\CLSID\\" + CLSID, "/f")
    check(code == 0 and not exists("CLSID\\" + CLSID), "the class key is deleted by hand")
    code, _ = wine("regsvr32", "/u", "/s", winpath)
    check(code != 0, "unregistering fails when the class key is missing")
    check(exists(PROGID) and exists(VERSIONED), "and leaves both ProgID keys")

    code, _ = wine("regsvr32", "/s", winpath)
    check(code == 0 and value("CLSID\\" + CLSID + "\\InprocServer32") is not None, "registering again restores it")

    print("%d passed, %d failed" % (passed, failed))
    if results:
        with open(os.path.join(results, "registration.counts"), "w") as f:
            f.write("%d %d\n" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
