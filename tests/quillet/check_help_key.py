#!/usr/bin/python3
"""Checks which page the help key opens, as the platform's HTML Help reports it.

Runs the help key cases of the dialog tests (HelpWindowTest.*: F1 pressed in dialogs in English and in
German, in a page of the settings and on the settings' tab strip, and the client help) with Wine's
trace of HTML Help's browser switched on, and reads from the trace the address each key press made it
navigate to. The pages expected are this script's own table: the help topic of each dialog and the
help file of the language, in the folder of the program.

Usage: check_help_key.py QUILLET_TESTS_EXE
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../common"))
from winerun import run_wine  # noqa: E402

# label of the key press (the test's "help-key:" line) -> help file and page
EXPECTED = {
    "ENG-select": ("QuilletENG.CHM", "/html/2000.HTM"),
    "ENG-server": ("QuilletENG.CHM", "/html/1750.HTM"),
    "ENG-outbox": ("QuilletENG.CHM", "/html/2100.HTM"),
    "GER-select": ("QuilletGER.CHM", "/html/2000.HTM"),
    "GER-server": ("QuilletGER.CHM", "/html/1750.HTM"),
    "GER-outbox": ("QuilletGER.CHM", "/html/2100.HTM"),
    "ENG-settings-general": ("QuilletENG.CHM", "/html/1950.HTM"),
    "ENG-settings-tab-general": ("QuilletENG.CHM", "/html/1950.HTM"),
    "ENG-settings-tab-conflicts": ("QuilletENG.CHM", "/html/1900.HTM"),
    "ENG-settings-tab-confirmation": ("QuilletENG.CHM", "/html/1850.HTM"),
    "ENG-settings-tab-advanced": ("QuilletENG.CHM", "/html/1800.HTM"),
    "client-GER": ("KN32GER.CHM", "/html/125.htm"),
    "client-FRA": ("KN32ENG.CHM", "/html/125.htm"),  # no help file of its own: the English one
}
NAVIGATION = re.compile(r'navigating to L"mk:@MSITStore:(.*)::(/[^"]*)"')


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def main():
    exe = sys.argv[1]
    folder = windows_path(os.path.dirname(exe))
    env = dict(os.environ, QUILLET_HELP_KEY_CHECK="1", WINEDEBUG="-all,trace+ieframe")
    code, out, err = run_wine([exe, "--gtest_filter=HelpWindowTest.*"], env=env)
    seen = {}
    label = None
    for line in err.splitlines():
        if line.startswith("help-key: "):
            label = line[len("help-key: "):].strip()
            continue
        match = NAVIGATION.search(line)
        if match and label and label not in seen:
            # Wine's trace writes the text's backslashes doubled.
            seen[label] = (match.group(1).replace("\\\\", "\\"), match.group(2))
    failures = []
    if code != 0 or "[  PASSED  ] 4 tests" not in out:
        print(out)
        failures.append("the help key cases did not pass")
    for label, (name, page) in EXPECTED.items():
        if label not in seen:
            failures.append("%s: HTML Help opened no page" % label)
            continue
        path, opened = seen[label]
        if path.lower() != (folder + "\\" + name).lower() or opened != page:
            failures.append("%s: opened %s::%s, not %s\\%s::%s" % (label, path, opened, folder, name, page))
        else:
            print("%s: %s::%s" % (label, name, opened))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
