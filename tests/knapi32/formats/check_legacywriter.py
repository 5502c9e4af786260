#!/usr/bin/python3
"""Checks the writer of old messages against Python's email package.

Python makes the entries' contents (texts in the server's OEM code page, code page 437: subjects,
sender names, recipient values as the import stores them, text and HTML bodies, attachments, inline
images and a stored mail), the library (LegacyWriterReference.* under Wine) builds an entry of each
and writes its message, and Python reads the message back: SMTP data ending with the "." line, lines
within 1024 bytes, no defects, the part structure of each of the five forms, and the same decoded
subject, sender, recipients, texts, attachment names, content ids and bytes.

The one defect allowed: a display name that needs encoding is written as an encoded word inside
double quotes, as the old writer always wrote it; Python reads the name right but notes the form.
"""
import email
import email.policy
import os
import random
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402

# Letters that code page 437 holds and ISO-8859-1 holds as well, so that the OEM text maps one to one.
LETTERS = ("abcdefghij ABCDEFG 0123456789.,:-!?()/ =_ "
           "\u00e4\u00f6\u00fc\u00c4\u00d6\u00dc\u00df\u00e9\u00e8\u00ea\u00e0\u00e2\u00e7\u00f1\u00d1\u00e1"
           "\u00ed\u00f3\u00fa\u00c9\u00bf\u00a1\u00ab\u00bb\u00b0\u00b1\u00b7\u00b5")
ASCII = "abcdefghij ABCDEFG 0123456789.,:-!?()/"
QUOTED_NAME_DEFECTS = ("encoded word inside quoted string", "missing trailing whitespace after encoded-word")


def words(rng, alphabet, n):
    return "".join(rng.choice(alphabet) for _ in range(n)).strip() or "x"


def text_body(rng, alphabet, lines):
    out = []
    for i in range(lines):
        line = "".join(rng.choice(alphabet) for _ in range(rng.randrange(0, 90)))
        out.append(line)
    if lines > 3:
        out[1] = "."                       # a dot line
        out[2] = "".join(rng.choice(alphabet) for _ in range(1500))   # longer than a line may be
    return "\r\n".join(out) + "\r\n"


def make_cases(rng):
    png = bytes([0x89]) + b"PNG\r\n\x1a\n" + bytes(rng.randrange(256) for _ in range(3000))
    binary = bytes(rng.randrange(256) for _ in range(40000))
    inner = b"From: inner@example.org\r\nSubject: Inner message\r\n\r\nThe text of the inner message.\r\n"
    html = ("<html><head><title>t</title></head><body>%s<img src=\"cid:img1@example.org\"></body></html>\r\n"
            % "".join("<p>%s</p>\r\n" % words(rng, LETTERS, 40) for _ in range(5)))
    att_plain = [{"name": "plan.bin", "data": binary}, {"name": "\u00dcbersicht 1.txt", "data": b"Zeile 1\r\nZeile 2\r\n"}]
    att_mail = [{"name": "inner.eml", "data": inner, "mail": True}]
    image = [{"name": "bild1.png", "data": png, "cid": "img1@example.org"}]
    forms = [
        # label, text, html, attachments, expected tree
        ("text", True, False, [], "text/plain"),
        ("text 8-bit", True, False, [], "text/plain"),
        ("alternative", True, True, [], ("multipart/alternative", ["text/plain", "text/html"])),
        ("mixed", True, False, att_plain + att_mail,
         ("multipart/mixed", ["text/plain", "application/octet-stream", "application/octet-stream", "message/rfc822"])),
        ("mixed alternative", True, True, att_plain,
         ("multipart/mixed", [("multipart/alternative", ["text/plain", "text/html"]),
                              "application/octet-stream", "application/octet-stream"])),
        ("related", True, True, image,
         ("multipart/related", [("multipart/alternative", ["text/plain", "text/html"]), "application/octet-stream"])),
        ("mixed related", True, True, image + att_plain,
         ("multipart/mixed", [("multipart/related", [("multipart/alternative", ["text/plain", "text/html"]),
                                                     "application/octet-stream"]),
                              "application/octet-stream", "application/octet-stream"])),
        ("html without text", False, True, [], ("multipart/alternative", ["text/html"])),
    ]
    cases = []
    for number, (label, has_text, has_html, attachments, tree) in enumerate(forms):
        alphabet = ASCII if label == "text" else LETTERS
        case = {
            "label": label,
            "subject": "%s %d %s" % (label, number, words(rng, alphabet, 20)),
            "from": "anna%d@example.org" % number,
            "sendername": rng.choice(["", "Anna Muster", "J\u00fcrgen M\u00fcller"]),
            "to": [("Doe, John", "john@example.org"), ("", "bob@example.org"), ("B\u00e4rbel Kr\u00f6ger", "b@example.org")],
            "cc": [("", "carl@example.org")] if number % 2 else [],
            "text": text_body(rng, alphabet, 12) if has_text else None,
            "html": html if has_html else None,
            "attachments": attachments,
            "tree": tree,
        }
        cases.append(case)
    return cases


def write_case(folder, case):
    os.makedirs(folder)

    def put(name, data):
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data if isinstance(data, bytes) else data.encode("cp437"))

    put("subject", case["subject"])
    put("from", case["from"])
    put("sendername", case["sendername"])
    # As the import stores recipients: one line per address, the name in double quotes.
    for kind in ("to", "cc"):
        put(kind, "".join(('"%s" <%s>\r\n' % (n, a)) if n else "%s\r\n" % a for n, a in case[kind]))
    if case["text"] is not None:
        put("text", case["text"])
    if case["html"] is not None:
        put("html", case["html"])
    put("options", "0")
    for i, a in enumerate(case["attachments"], 1):
        put("att%d.data" % i, a["data"])
        put("att%d.name" % i, a["name"])
        put("att%d.cid" % i, a.get("cid", ""))
        if a.get("mail"):
            put("att%d.mail" % i, "")


def shown_subject(subject):
    """The subject as the old writer shows it: cut at 65 characters, of the encoded form when it
    holds a letter beyond ASCII (an escape is never split)."""
    if all(ord(c) < 127 for c in subject):
        return subject[:65]
    encoded = []
    for c in subject:
        encoded.append(c if 32 < ord(c) < 127 and c not in "?_=" else "=%02X" % ord(c))
    shown, length = "", 0
    for c, e in zip(subject, encoded):
        if length + len(e) > 65:
            break
        shown += c
        length += len(e)
    return shown


def tree_of(part):
    if part.is_multipart() and part.get_content_maintype() == "multipart":
        return (part.get_content_type(), [tree_of(p) for p in part.get_payload()])
    return part.get_content_type()


def leaves(part):
    if part.get_content_maintype() == "multipart":
        for p in part.get_payload():
            yield from leaves(p)
    else:
        yield part


def check_case(case, data):
    problems = []
    if not data.endswith(b"\r\n.\r\n"):
        problems.append("the message does not end with the SMTP end marker")
    data = data[:-3]
    for number, line in enumerate(data.split(b"\r\n")):
        if len(line) > 1024:
            problems.append("line %d has %d bytes" % (number, len(line)))
        if b"\n" in line or b"\r" in line:
            problems.append("line %d has a bare line end" % number)
    msg = email.message_from_bytes(data, policy=email.policy.default)
    encoded_names = {h for h, has in (("from", any(ord(c) > 126 for c in case["sendername"])),
                                      ("to", True), ("cc", False))}
    for part in msg.walk():
        if part.defects:
            problems.append("defects in %s: %r" % (part.get_content_type(), part.defects))
    for name in ("subject", "from", "to", "cc", "date", "message-id"):
        if msg[name] is None:
            continue
        for defect in msg[name].defects:
            if not (name in encoded_names and str(defect) in QUOTED_NAME_DEFECTS):
                problems.append("%s: %r" % (name, defect))
    if tree_of(msg) != case["tree"]:
        problems.append("tree %r, expected %r" % (tree_of(msg), case["tree"]))
    if str(msg["subject"]) != shown_subject(case["subject"]):
        problems.append("subject %r" % str(msg["subject"]))
    sender = msg["from"].addresses
    if len(sender) != 1 or sender[0].addr_spec != case["from"] or sender[0].display_name != case["sendername"]:
        problems.append("from %r" % (sender,))
    for kind in ("to", "cc"):
        got = [(a.display_name, a.addr_spec) for a in msg[kind].addresses] if msg[kind] else []
        if got != case[kind]:
            problems.append("%s %r, expected %r" % (kind, got, case[kind]))
    if msg["date"] is None or msg["date"].datetime is None:
        problems.append("no date")
    texts = {p.get_content_type(): p for p in leaves(msg) if p.get_content_maintype() == "text"}
    if case["text"] is not None:
        got = texts["text/plain"].get_content().replace("\r\n", "\n") if "text/plain" in texts else None
        expected = case["text"].replace("\r\n", "\n")
        if all(ord(c) < 127 for c in expected):
            # Written as it stands: a dot line gets a blank, a line too long is broken.
            lines = [" ." if line == "." else line for line in expected.split("\n")]
            expected = "\n".join("\n".join(line[i:i + 1014] for i in range(0, len(line), 1014)) or line
                                 for line in lines)
        # A single entity's body runs up to the end marker, which an empty line precedes.
        if got not in (expected, expected + "\n"):
            problems.append("text %r, expected %r" % (got, expected))
    if case["html"] is not None:
        got = texts["text/html"].get_content().replace("\r\n", "\n") if "text/html" in texts else None
        if got != case["html"].replace("\r\n", "\n"):
            problems.append("html %r" % got)
    attachments = [p for p in leaves(msg) if p.get_content_maintype() != "text"]
    expected = ([a for a in case["attachments"] if a.get("cid")] + [a for a in case["attachments"] if not a.get("cid")])
    if len(attachments) != len(expected):
        problems.append("%d attachments, expected %d" % (len(attachments), len(expected)))
    for part, a in zip(attachments, expected):
        if part.get_filename() != a["name"]:
            problems.append("attachment name %r, expected %r" % (part.get_filename(), a["name"]))
        if a.get("mail"):
            inner = part.get_payload()[0]
            reference = email.message_from_bytes(a["data"], policy=email.policy.default)
            if str(inner["subject"]) != str(reference["subject"]) or inner.get_content() != reference.get_content():
                problems.append("stored mail %r" % inner.as_bytes())
        elif part.get_payload(decode=True) != a["data"]:
            problems.append("attachment %s: bytes differ" % a["name"])
        cid = part["content-id"]
        if (str(cid) if cid else "") != ("<%s>" % a["cid"] if a.get("cid") else ""):
            problems.append("content id %r of %s" % (cid, a["name"]))
    return problems


def main():
    exe = sys.argv[1]
    rng = random.Random(5143)
    work = tempfile.mkdtemp(prefix="legacywriter")
    failures = 0
    try:
        cases = make_cases(rng)
        names = []
        for number, case in enumerate(cases):
            name = "case%02d" % number
            write_case(os.path.join(work, name), case)
            names.append(name)
        with open(os.path.join(work, "cases.txt"), "w", newline="\n") as f:
            f.write("\n".join(names) + "\n")
        env = dict(os.environ, LEGACY_REFERENCE_DIR="Z:" + work.replace("/", "\\"))
        returncode, out, _ = run_wine([exe, "--gtest_filter=LegacyWriterReference.*"], env=env, merge=True)
        if returncode != 0 or "[  PASSED  ] 1 test" not in out:
            print(out)
            print("FAILED: the reference case did not run through")
            return 1
        for name, case in zip(names, cases):
            with open(os.path.join(work, name, "out.eml"), "rb") as f:
                data = f.read()
            problems = check_case(case, data)
            for problem in problems:
                print("FAILED: %s (%s): %s" % (name, case["label"], problem))
            failures += bool(problems)
        print("%d passed, %d failed" % (len(cases) - failures, failures))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
