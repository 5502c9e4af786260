#!/usr/bin/python3
"""An SQL address archive made with one kserver command, written by one script client and read by a
second, with Python's sqlite3 reading and writing the database file in between.

The first client runs in a folder that holds a "DIDEDIru.dll" which lacks an entry, ahead of the
real one on the search path: the object library must load its own, from its own folder.
"""
import os
import shutil
import sqlite3
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../common"))
from run_vbs import Server, windows_path  # noqa: E402
from winerun import run_wine  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
passed = failed = 0


def check(condition, label):
    global passed, failed
    if condition:
        passed += 1
        print("ok - " + label)
    else:
        failed += 1
        print("not ok - " + label)


def run_script(name, env, folder, cwd):
    """Runs one client script; its ok/not ok lines count here."""
    global passed, failed
    old = os.getcwd()
    os.chdir(cwd)
    try:
        code, out, _ = run_wine(["cscript", "//nologo", windows_path(os.path.join(HERE, "sql", name)),
                                 windows_path(folder)], env=env, merge=True)
    finally:
        os.chdir(old)
    sys.stdout.write(out)
    lines = out.splitlines()
    passed += sum(1 for l in lines if l.startswith("ok - "))
    failed += sum(1 for l in lines if l.startswith("not ok - "))
    check(code == 0 and lines and lines[-1].strip() == "# done", name + " ran to its end")
    return lines


def rows(db):
    with sqlite3.connect(db) as connection:
        return connection.execute("SELECT * FROM contacts ORDER BY id").fetchall(), \
            [d[0] for d in connection.execute("SELECT * FROM contacts").description]


def main():
    results, bindir = sys.argv[1], sys.argv[2]
    with Server(bindir, ["addsqlarchive alice Kunden 12"]) as server:
        folder = os.path.join(server.share, "ARCHIVE", "user", "00000001", "Kunden")
        db = os.path.join(folder, "contacts.db")
        check(os.path.exists(os.path.join(folder, "database.ini")), "kserver wrote database.ini")
        found, names = rows(db)
        check(len(found) == 12, "kserver made 12 sample rows (%d)" % len(found))
        column = {name: i for i, name in enumerate(names)}
        check(found and found[0][column["display_name"]] == "Müller, Anna",
              "the first sample row, read by sqlite3 (%r)" % (found[0][column["display_name"]] if found else None))

        decoy = tempfile.mkdtemp(prefix="sql-decoy-")
        try:
            shutil.copy(os.path.join(bindir, "DIDEDIru_incomplete.dll"), os.path.join(decoy, "DIDEDIru.dll"))
            run_script("sql_write.vbs", server.environment(), folder, decoy)
        finally:
            shutil.rmtree(decoy, ignore_errors=True)

        found, names = rows(db)
        column = {name: i for i, name in enumerate(names)}
        check(len(found) == 12, "after one row added and one deleted, 12 rows (%d)" % len(found))
        emails = [r[column["email"]] for r in found]
        check("contact1@example.org" not in emails, "the deleted row is gone from the database")
        check(found[0][column["city"]] == "Potsdam", "the changed row's city (%r)" % found[0][column["city"]])
        added = [r for r in found if r[column["email"]] == "bob@example.org"]
        check(len(added) == 1, "the contact saved twice is one row (%d)" % len(added))
        if added:
            row = added[0]
            expected = {
                "display_name": "O'Brien \"Bob\"; DROP TABLE contacts; --",
                "first_name": "Robert'); DELETE FROM contacts WHERE ('1'='1",
                "last_name": "O'Brien",
                "city": "Köln; SELECT * FROM sqlite_master",
                "notes": "Notiz mit ' und \" und ;",
            }
            for name, value in expected.items():
                check(row[column[name]] == value, "column %s stored as given (%r)" % (name, row[column[name]]))

        # A row another program adds is seen by the next client.
        with sqlite3.connect(db) as connection:
            connection.execute("INSERT INTO contacts (display_name, email) VALUES (?, ?)",
                               ("Zoë Ärger", "python@example.org"))
        run_script("sql_read.vbs", server.environment(), folder, results)

    with open(os.path.join(results, "vbs_sqlarchive.counts"), "w") as f:
        f.write("%d %d\n" % (passed, failed))
    print("%d passed, %d failed" % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
