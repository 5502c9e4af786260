#!/usr/bin/python3
"""Lists the rows of an SQL address archive's database for the whole-run tests, read with Python's
sqlite3 rather than through the library under test: one line per row in the order of the rows, each
column as name=value, separated by tabs; backslash, tab, CR and LF in values escaped as \\\\, \\t, \\r, \\n.

Usage: sqlrows.py DATABASE OUTPUT
"""
import os
import sqlite3
import sys


def escaped(value):
    text = "" if value is None else str(value)
    return text.replace("\\", "\\\\").replace("\t", "\\t").replace("\r", "\\r").replace("\n", "\\n")


def main():
    database, output = sys.argv[1], sys.argv[2]
    connection = sqlite3.connect("file:" + database + "?mode=ro", uri=True)
    try:
        cursor = connection.execute("SELECT * FROM contacts ORDER BY id")
        names = [d[0] for d in cursor.description]
        lines = ["\t".join(n + "=" + escaped(v) for n, v in zip(names, row)) for row in cursor.fetchall()]
    finally:
        connection.close()
    with open(output + ".part", "w", encoding="utf-8", newline="\n") as f:
        f.write("".join(line + "\n" for line in lines))
    os.replace(output + ".part", output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
