#!/usr/bin/python3
"""Runs one VBScript test under Wine's script host and judges it by what it printed.

The script host of Wine ends with exit code 0 even after an uncaught run-time error, so a script
counts as passed only when it reached its last line ("# done"), printed no "not ok" line and
exited with 0. The counts of "ok" and "not ok" lines go to the results folder.

A script with the line "' needs: server" runs against a fresh embedded server: a share made by
kserver with the users alice ("geheim") and bob ("passwort"), ZARVO.INI pointing the server KNTEST at
it (put back afterwards), the server's library on the search path, and the share's folder and the
server's request log as the script's two arguments. Each line "' kserver: COMMAND ARGS" of the script
seeds the share further with "kserver COMMAND SHARE ARGS" (the arguments split as a shell would).

A script with the line "' needs: smime" also gets a folder of certificates and keys that openssl makes
for the run (tests/knapi32/formats/smimecerts.py: ca, alice, bob, carl, ...; NAME.der, NAME.blob) as
its next argument, and the helper object "QuilletTest.SmimeSender" (smimesender.dll of the build)
registered in the session's prefix.
"""
import os
import shlex
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../common"))
sys.path.insert(0, os.path.join(HERE, "../knapi32/formats"))
from winerun import run_wine  # noqa: E402
import smimecerts  # noqa: E402


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def zarvo_ini():
    prefix = os.environ.get("WINEPREFIX", os.path.expanduser("~/.wine"))
    return os.path.join(prefix, "drive_c", "windows", "ZARVO.INI")


def set_ini_section(text, section, values):
    """The ini text with the section's keys set (a missing section is appended)."""
    lines = text.split("\r\n") if text else []
    header = "[%s]" % section
    out, i, found = [], 0, False
    while i < len(lines):
        line = lines[i]
        out.append(line)
        i += 1
        if line.strip().lower() == header.lower():
            found = True
            rest = {k.lower(): v for k, v in values.items()}
            while i < len(lines) and not lines[i].startswith("["):
                key = lines[i].split("=", 1)[0].strip().lower()
                if key not in rest:
                    out.append(lines[i])
                i += 1
            out.extend("%s=%s" % (k, v) for k, v in values.items())
    if not found:
        if out and out[-1] != "":
            out.append("")
        out.append(header)
        out.extend("%s=%s" % (k, v) for k, v in values.items())
        out.append("")
    return "\r\n".join(out)


class Server:
    """A fresh share for one script and the settings that point the server KNTEST at it."""

    def __init__(self, bindir, seeds=()):
        self.bindir = bindir
        self.seeds = [shlex.split(line) for line in seeds]
        self.folder = tempfile.mkdtemp(prefix="vbs-server-")
        self.share = os.path.join(self.folder, "share")
        self.log = os.path.join(self.folder, "requests.log")
        self.ini = zarvo_ini()
        self.saved = open(self.ini, "rb").read() if os.path.exists(self.ini) else None

    def __enter__(self):
        kserver = os.path.join(self.bindir, "kserver.exe")
        steps = [["init"], ["adduser", None, "alice", "geheim"], ["adduser", None, "bob", "passwort"]]
        steps += [[seed[0], None] + seed[1:] for seed in self.seeds]
        for args in steps:
            args = [args[0], windows_path(self.share)] + args[2:]
            code, out, _ = run_wine([kserver] + args, merge=True)
            if code != 0:
                raise RuntimeError("kserver %s failed: %s" % (args[0], out))
        # Wine keeps a profile in the encoding it found it in: UTF-16 with its mark, else ANSI.
        encoding = "utf-16" if self.saved and self.saved[:2] == b"\xff\xfe" else "latin-1"
        text = self.saved.decode(encoding) if self.saved else ""
        text = set_ini_section(text, "KNWIN, KNTEST", {"RootDir": windows_path(self.share) + "\\"})
        with open(self.ini, "wb") as f:
            f.write(text.encode(encoding))
        return self

    def __exit__(self, *exc):
        if self.saved is None:
            if os.path.exists(self.ini):
                os.remove(self.ini)
        else:
            with open(self.ini, "wb") as f:
                f.write(self.saved)
        shutil.rmtree(self.folder, ignore_errors=True)

    def environment(self):
        env = dict(os.environ)
        env["WINEPATH"] = windows_path(self.bindir)
        env["QUILLET_RARIZ32_LOG"] = windows_path(self.log)
        return env


def main():
    script, results = sys.argv[1], sys.argv[2]
    bindir = sys.argv[3] if len(sys.argv) > 3 else None
    name = os.path.splitext(os.path.basename(script))[0]
    counts = os.path.join(results, "vbs_%s.counts" % name)
    if os.path.exists(counts):
        os.remove(counts)
    command = ["cscript", "//nologo", windows_path(script)]
    text = open(script, encoding="latin-1").read()
    certificates = None
    try:
        if "' needs: smime" in text:
            certificates = smimecerts.make_all(tempfile.mkdtemp(prefix="vbs-smime-"))
            code, registered, _ = run_wine(["regsvr32", "/s", windows_path(os.path.join(bindir, "smimesender.dll"))],
                                           merge=True)
            if code != 0:
                print("run_vbs: smimesender.dll does not register: %s" % registered)
                return 1
        if "' needs: server" in text:
            seeds = [line[len("' kserver:"):].strip() for line in text.splitlines() if line.startswith("' kserver:")]
            with Server(bindir, seeds) as server:
                command += [windows_path(server.share) + "\\", windows_path(server.log)]
                if certificates:
                    command.append(windows_path(certificates) + "\\")
                returncode, out, _ = run_wine(command, env=server.environment(), merge=True)
        else:
            if certificates:
                command.append(windows_path(certificates) + "\\")
            returncode, out, _ = run_wine(command, merge=True)
    finally:
        if certificates:
            shutil.rmtree(certificates, ignore_errors=True)
    sys.stdout.write(out)
    lines = out.splitlines()
    passed = sum(1 for l in lines if l.startswith("ok - "))
    failed = sum(1 for l in lines if l.startswith("not ok - "))
    done = bool(lines) and lines[-1].strip() == "# done"
    if not done:
        print("run_vbs: the script stopped before its end (a run-time error?)")
        failed += 1
    if returncode != 0 and failed == 0:
        failed = 1
    with open(counts, "w") as f:
        f.write("%d %d\n" % (passed, failed))
    return 0 if failed == 0 and returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
