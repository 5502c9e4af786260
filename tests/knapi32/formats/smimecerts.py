"""Certificates and keys for the S/MIME checks, made with openssl in a folder of the test's own.

ca: a trusted root. alice, bob: users with keys (key blobs for the prefix's key containers).
carl: a recipient whose key the prefix never sees. Further ones for the receive checks: mallory
(signed by a root nobody trusts), old (expired), nouse (no e-mail address).
"""
import os
import subprocess


def run(*args, cwd):
    subprocess.run(["openssl"] + list(args), cwd=cwd, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def make_ca(folder, name, subject):
    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".pem",
        "-days", "30", "-subj", subject, "-addext", "basicConstraints=critical,CA:true",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign", cwd=folder)
    run("x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der", cwd=folder)


def make_user(folder, name, email, ca="ca", days=30, start=None, end=None):
    ext = os.path.join(folder, name + ".ext")
    with open(ext, "w") as f:
        f.write("keyUsage=critical,digitalSignature,nonRepudiation,keyEncipherment\n"
                "extendedKeyUsage=emailProtection\n")
        if email:
            f.write("subjectAltName=email:%s\n" % email)
    subject = "/CN=%s" % name + ("/emailAddress=%s" % email if email else "")
    run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr", "-subj", subject,
        cwd=folder)
    if start:
        # A validity in the past needs "openssl ca", whose dates can be given.
        with open(os.path.join(folder, "ca.cnf"), "w") as f:
            f.write("[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\n"
                    "default_md = sha256\npolicy = p\n[p]\ncommonName = supplied\nemailAddress = optional\n")
        open(os.path.join(folder, "index.txt"), "w").close()
        with open(os.path.join(folder, "serial"), "w") as f:
            f.write("1000\n")
        run("ca", "-batch", "-config", "ca.cnf", "-cert", ca + ".pem", "-keyfile", ca + ".key", "-in", name + ".csr",
            "-out", name + ".pem", "-startdate", start, "-enddate", end, "-extfile", name + ".ext", "-notext",
            cwd=folder)
    else:
        run("x509", "-req", "-in", name + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
            "-days", str(days), "-extfile", name + ".ext", "-out", name + ".pem", cwd=folder)
    run("x509", "-in", name + ".pem", "-outform", "DER", "-out", name + ".der", cwd=folder)
    # The key as a key blob, for a key container of its own in the prefix.
    run("rsa", "-in", name + ".key", "-outform", "MSBLOB", "-out", name + ".blob", cwd=folder)


def make_all(folder):
    make_ca(folder, "ca", "/CN=Quillet Test Root")
    make_ca(folder, "rogue", "/CN=Rogue Root")
    for name in ("alice", "bob", "carl"):
        make_user(folder, name, name + "@example.org")
    make_user(folder, "mallory", "mallory@example.org", ca="rogue")
    make_user(folder, "nouse", None)
    make_user(folder, "old", "old@example.org", start="20200101000000Z", end="20200201000000Z")
    return folder
