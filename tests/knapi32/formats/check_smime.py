#!/usr/bin/python3
"""Checks the library's S/MIME messages with openssl, and openssl's messages with the library.

openssl makes the certificates (smimecerts.py); the library's tests (SmimeComposer.*) import them into
the session prefix's stores and write signed, encrypted and signed-and-encrypted messages, one of
them the job of a mail item sent signed and encrypted (the jobs of tasks and of answers to
invitations: SmimeTaskTest.*, SmimeCalendarTest.*). Each
signed one must verify with "openssl cms -verify" against the test root and carry a SHA-256 digest;
each encrypted one must decrypt with "openssl cms -decrypt" for either recipient, with the cipher it
was asked for, into the entity the message holds. The other way round, openssl signs (detached and
opaque) and encrypts (3DES, RC2 of 128, 64 and 40 bits, AES) messages, and spoils some of them
(tampered, untrusted root, expired certificate, wrong sender, no signer, a recipient not in the
store), which the library's tests (SmimeReceive.*) read with the status each must give.
"""
import base64
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../common"))
sys.path.insert(0, HERE)
from winerun import run_wine  # noqa: E402
import smimecerts  # noqa: E402

CIPHERS = {"enc_3des": "des-ede3-cbc", "enc_rc2_128": "rc2-cbc", "enc_rc2_64": "rc2-64-cbc",
           "enc_des": "des-cbc", "enc_rc2_40": "rc2-40-cbc", "signed_encrypted": "des-ede3-cbc"}
RC2_BITS = {"enc_rc2_128": 128, "enc_rc2_64": 64, "enc_rc2_40": 40}


def openssl(*args, data=None):
    p = subprocess.run(["openssl"] + list(args), input=data, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")


def verify(work, data):
    return openssl("cms", "-verify", "-CAfile", os.path.join(work, "ca.pem"), "-purpose", "smimesign", data=data)


def decrypt(work, data, who):
    return openssl("cms", "-decrypt", *LEGACY, "-recip", os.path.join(work, who + ".pem"),
                   "-inkey", os.path.join(work, who + ".key"), data=data)


INNER = b"Content-Type: text/plain; charset=us-ascii\r\n\r\nHallo Bob, signiert.\r\n"
LEGACY = ["-provider", "legacy", "-provider", "default"]


def cms(work, out, *args, data=INNER, sender="alice@example.org", recipients=()):
    p = subprocess.run(["openssl", "cms"] + list(args) + ["-from", sender, "-to", "bob@example.org",
                                                         "-subject", "Received", "-crlfeol"] + list(recipients),
                       input=data, cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
    if out:
        with open(os.path.join(work, out + ".eml"), "wb") as f:
            f.write(p.stdout)
    return p.stdout


def make_received(work):
    sign = ["-sign", "-signer", "alice.pem", "-inkey", "alice.key"]
    signed = cms(work, "signed_detached", *sign)
    cms(work, "signed_opaque", *(sign + ["-nodetach"]))
    with open(os.path.join(work, "signed_tampered.eml"), "wb") as f:
        f.write(signed.replace(b"signiert.", b"signierT.", 1))
    cms(work, "signed_untrusted", "-sign", "-signer", "mallory.pem", "-inkey", "mallory.key", sender="mallory@example.org")
    cms(work, "signed_expired", "-sign", "-signer", "old.pem", "-inkey", "old.key", sender="old@example.org")
    cms(work, "signed_wrongsender", *sign, sender="carl@example.org")
    # Signed data that names no signer: a bare certificate bundle, sent as signed data.
    p = subprocess.run(["openssl", "crl2pkcs7", "-nocrl", "-certfile", "alice.pem", "-outform", "DER"], cwd=work,
                       stdout=subprocess.PIPE, check=True)
    body = base64.encodebytes(p.stdout).replace(b"\n", b"\r\n")
    with open(os.path.join(work, "signed_nosigner.eml"), "wb") as f:
        f.write(b"From: alice@example.org\r\nTo: bob@example.org\r\nSubject: Received\r\nMIME-Version: 1.0\r\n"
                b"Content-Type: application/pkcs7-mime; smime-type=signed-data; name=smime.p7m\r\n"
                b"Content-Transfer-Encoding: base64\r\n\r\n" + body)
    for name, cipher in (("enc_3des", "-des3"), ("enc_rc2_128", "-rc2-128"), ("enc_rc2_64", "-rc2-64"),
                         ("enc_rc2_40", "-rc2-40"), ("enc_aes128", "-aes128"), ("enc_aes256", "-aes256")):
        cms(work, name, *(LEGACY + ["-encrypt", cipher]), recipients=["bob.pem"])
    cms(work, "enc_forcarl", "-encrypt", "-des3", recipients=["carl.pem"])
    cms(work, "signed_encrypted", "-encrypt", "-des3", data=signed, recipients=["bob.pem"])


def main():
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="smime-")
    failures = []
    try:
        smimecerts.make_all(work)
        make_received(work)
        env = dict(os.environ, SMIME_DIR="Z:" + work.replace("/", "\\"))
        code, out, _ = run_wine([exe, "--gtest_filter=SmimeComposer.*:SmimeReceive.*:SmimeMailTest.*:SmimeCalendarTest.*:SmimeTaskTest.*"], env=env, merge=True)
        if code != 0 or "FAILED" in out or "SKIPPED" in out or "[  PASSED  ] 17 tests" not in out:
            print(out)
            print("FAILED: the library's S/MIME tests")
            return 1
        for name in ("signed_text", "signed_mixed"):
            with open(os.path.join(work, "ours_" + name + ".eml"), "rb") as f:
                raw = f.read()
            code, content, err = verify(work, raw)
            if code != 0:
                failures.append("%s: does not verify: %s" % (name, err.strip()))
                continue
            if not content.startswith(b"Content-Type: "):
                failures.append("%s: signed content %r" % (name, content[:40]))
            code, dump, _ = openssl("cms", "-cmsout", "-print", "-in", "/dev/stdin", data=raw)
            if b"sha256" not in dump or b"md5" in dump.lower():
                failures.append("%s: the digest is not SHA-256" % name)
            # One changed byte of the signed entity must fail it.
            tampered = raw.replace(b"Hallo Bob", b"Hallo Bub", 1)
            if tampered == raw or verify(work, tampered)[0] == 0:
                failures.append("%s: a changed entity still verifies" % name)
        for name, cipher in CIPHERS.items():
            with open(os.path.join(work, "ours_" + name + ".eml"), "rb") as f:
                raw = f.read()
            for who in ("bob", "carl"):
                code, inner, err = decrypt(work, raw, who)
                if code != 0:
                    failures.append("%s: %s cannot decrypt: %s" % (name, who, err.strip()))
                    continue
                if not inner.startswith(b"Content-Type: "):
                    failures.append("%s: decrypted entity %r" % (name, inner[:40]))
                if name == "signed_encrypted":
                    code, content, err = verify(work, inner)
                    if code != 0:
                        failures.append("%s: the inner signature does not verify: %s" % (name, err.strip()))
            if decrypt(work, raw, "alice")[0] == 0:
                failures.append("%s: decrypts for someone it was not sent to" % name)
            # The content encryption algorithm and, for RC2, its parameter version, which names the
            # effective key bits (RFC 2268: 58 for 128, 120 for 64, 160 for 40).
            code, der, _ = openssl("cms", "-cmsout", *LEGACY, "-outform", "DER", data=raw)
            code, dump, _ = openssl("asn1parse", "-inform", "DER", data=der)
            lines = dump.decode("utf-8", "replace").splitlines()
            oid = {"des-ede3-cbc": ":des-ede3-cbc", "des-cbc": ":des-cbc"}.get(cipher, ":rc2-cbc")
            at = [i for i, line in enumerate(lines) if line.rstrip().endswith(oid)]
            if not at:
                failures.append("%s: cipher is not %s" % (name, cipher))
            elif name in RC2_BITS:
                version = {128: ":3A", 64: ":78", 40: ":A0"}[RC2_BITS[name]]
                if not (len(lines) > at[0] + 2 and "INTEGER" in lines[at[0] + 2] and lines[at[0] + 2].rstrip().endswith(version)):
                    failures.append("%s: RC2 parameter version is not %s" % (name, version))
        # A mail item sent signed and encrypted: the job's message opens for Bob and its signature holds.
        with open(os.path.join(work, "ours_job.eml"), "rb") as f:
            raw = f.read()
        code, inner, err = decrypt(work, raw, "bob")
        if code != 0:
            failures.append("job: bob cannot decrypt: %s" % err.strip())
        else:
            code, content, err = verify(work, inner)
            if code != 0 or b"Geheimer Text" not in content:
                failures.append("job: the signature does not verify: %s" % err.strip())
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for f in failures:
        print("FAILED:", f)
    print("%d checks failed" % len(failures) if failures else "all S/MIME messages checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
