#!/usr/bin/python3
"""Mail items written as Internet messages, read by Python's email package.

Python makes a table of mail items (plain, HTML, inline images, binary attachments, long lines,
CR-only and LF-only line ends, many recipients, non-ASCII names, quotes in attachment names, a
Reply-To with umlauts, stored mails attached, an item without a body, and a text that holds the
delimiter lines of a message the library made a moment before, attached to it). The library's case
(MailExportReference.WritesItems) builds each item through its automation objects and writes it three
ways: Account.ExecCommand 13, and KNEmlFromMailItem of the entry the item became when saved into an
archive as a UTF-8 message and as an old one (so both the MIME composer and the writer of old
messages). Every message must parse with email.policy.default without defects, with ASCII header
lines, a Message-ID, lines within 998 octets (76 in Base64 and quoted-printable parts), CR LF line
ends in its text parts, and the sender the item has (the user, or the first reply address), and decode
to the subject, names (of the sender, the reply addresses and the attachments; the item's files keep
only the addresses of its recipients), addresses, body text, HTML and attachment bytes the item holds.

The one form Python notes that is allowed: an attachment name beyond ASCII as encoded words in the
quoted name parameter of Content-Type, which most readers take (the disposition carries the name in
the form of RFC 2231 as well).
"""
import email
import email.policy
import os
import random
import re
import shutil
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "../../common"))
sys.path.insert(0, os.path.join(HERE, "../formats"))
from winerun import run_wine  # noqa: E402
from messagechecks import check_message, leaves  # noqa: E402

WAYS = ("exec13", "utf8", "oem")
META = re.compile(r"<meta[^>]*>", re.IGNORECASE)


def split_lines(text):
    return re.split(r"\r\n|\r|\n", text)


class Item:
    def __init__(self, name, subject, body=None, html=None):
        self.name = name
        self.subject = subject
        self.body = body
        self.html = html
        self.to = [("Bob Baumann", "bob@example.org"), ("", "carl@example.org")]
        self.cc = [("", "dora@example.org")]
        self.reply_to = []
        self.attachments = []   # dicts: name, data, cid, mail
        self.previous = False


def make_items(rng):
    items = []
    latin = "Gr\u00fc\u00dfe aus K\u00f6ln, \u00c4rger \u00fcber \u00d6l und Stra\u00dfe. "

    it = Item("plain", "Einfacher Text", "Hallo Bob,\r\nanbei der Plan.\r\n\r\nGruss\r\n")
    items.append(it)

    it = Item("latin", "Gr\u00fc\u00dfe an J\u00fcrgen", latin * 3 + "\r\nZweite Zeile \u00e9\u00e8\r\n")
    it.to = [("J\u00fcrgen M\u00fcller", "juergen@example.org"), ("Doe, John", "john@example.org")]
    it.cc = [("B\u00e4rbel", "baerbel@example.org")]
    items.append(it)

    it = Item("html", "Mit HTML", "Text neben HTML\r\n",
              "<html><body><p>Gr\u00fc\u00dfe <b>fett</b></p>" + "<br>" * 30 + "x" * 200 + "</body></html>")
    items.append(it)

    it = Item("inline", "Bild im Text", "Text\r\n",
              '<html><body><p>Ein Bild:</p><img src="cid:bild1@example.org"></body></html>')
    it.attachments.append({"name": "bild1.gif", "data": b"GIF89a" + bytes(rng.randrange(256) for _ in range(2000)),
                           "cid": "bild1@example.org"})
    it.attachments.append({"name": "plan.bin", "data": bytes(rng.randrange(256) for _ in range(3000))})
    items.append(it)

    it = Item("binary", "Anh\u00e4nge", "Siehe Anhang.\r\n")
    for size in (0, 1, 2, 3, 57, 58, 4096, 70000):
        it.attachments.append({"name": "daten%d.bin" % size, "data": bytes(rng.randrange(256) for _ in range(size))})
    items.append(it)

    # The message of the case before (made by the composer a moment ago) attached, and its delimiter
    # lines for the seconds around now as the body: a message made now must take other boundaries.
    it = Item("delimiters", "Gleiche Sekunde", "")
    it.previous = True
    items.append(it)

    it = Item("long_lines", "Lange Zeilen", "kurz\r\n" + "a" * 998 + "\r\n" + "b" * 999 + "\r\n" + "lang " * 400 + "\r\nEnde\r\n")
    items.append(it)

    items.append(Item("cr_only", "Nur CR", "eins\rzwei\r\rdrei\r.\rvier \u00e4\r"))
    items.append(Item("lf_only", "Nur LF", "eins\nzwei\n\ndrei\n.\nvier\n"))

    it = Item("many_recipients", "Rundschreiben", "An alle.\r\n")
    people = [("Empf\u00e4nger %d" % i if i % 3 == 0 else "Doe, John %d" % i if i % 3 == 1 else "", "r%d@example.org" % i)
              for i in range(60)]
    people.append(('Hans "Hanne" Meier', "hanne@example.org"))
    it.to, it.cc = people[:45], people[45:]
    items.append(it)

    it = Item("quoted_names", "Namen mit Zeichen", "Anh\u00e4nge mit Namen.\r\n")
    for name in ('Bericht "final"; v2.txt', "Sch\u00f6ne Gr\u00fc\u00dfe.pdf", "x;y=z.txt",
                 "\u00c4" * 30 + " langer Name mit Umlauten \u00fc\u00f6.bin"):
        it.attachments.append({"name": name, "data": name.encode("utf-8") * 3})
    items.append(it)

    it = Item("reply_to", "Antwort an J\u00fcrgen", "Bitte an J\u00fcrgen antworten.\r\n")
    it.reply_to = [("J\u00fcrgen M\u00fcller", "juergen@example.org"), ("", "team@example.org")]
    items.append(it)

    it = Item("stored_mails", "Weitergeleitet", "Zwei Mails.\r\n")
    head = b"From: x@example.org\r\nSubject: weiter\r\n\r\n"
    it.attachments.append({"name": "sieben.eml", "data": head + b"Nur ASCII\r\n", "mail": True})
    it.attachments.append({"name": "acht.eml", "data": head + "Gr\u00fc\u00dfe\r\n".encode("latin-1"), "mail": True})
    it.attachments.append({"name": "lang.eml", "data": head + b"x" * 1500 + b"\r\n", "mail": True})
    items.append(it)

    it = Item("no_body", "Ohne Text")
    it.attachments.append({"name": "liste.csv", "data": b"a;b\r\n1;2\r\n"})
    items.append(it)

    return items


def write_cases(work, items):
    lines = []
    for it in items:
        lines.append("case " + it.name)
        lines.append("subject " + it.subject)
        for kind in ("to", "cc"):
            lines += ["%s %s|%s" % (kind, n, a) for n, a in getattr(it, kind)]
        for n, a in it.reply_to:
            lines.append("replyto " + ('"%s" <%s>' % (n, a) if n else a))
        if it.body is not None and not it.previous:
            with open(os.path.join(work, it.name + ".txt"), "wb") as f:
                f.write(it.body.encode("utf-8"))
            lines.append("body %s.txt" % it.name)
        if it.html:
            with open(os.path.join(work, it.name + ".html"), "wb") as f:
                f.write(it.html.encode("utf-8"))
            lines.append("html %s.html" % it.name)
        for i, a in enumerate(it.attachments):
            file = "%s.a%d" % (it.name, i)
            with open(os.path.join(work, file), "wb") as f:
                f.write(a["data"])
            kind = "inline" if a.get("cid") else "mail" if a.get("mail") else "att"
            lines.append("%s %s|%s%s" % (kind, file, a["name"], "|" + a["cid"] if a.get("cid") else ""))
        if it.previous:
            lines.append("previous")
        lines.append("end")
    with open(os.path.join(work, "cases.txt"), "wb") as f:
        f.write(("\n".join(lines) + "\n").encode("utf-8"))


def check(it, way, raw, user, fail):
    msg = check_message(raw, fail)
    if raw.endswith(b"\r\n.\r\n"):
        fail("an SMTP end marker")

    if str(msg["subject"]) != it.subject:
        fail("subject %r" % str(msg["subject"]))
    senders = msg["from"].addresses if msg["from"] else ()
    sender = (senders[0].display_name, senders[0].addr_spec) if len(senders) == 1 else None
    # ExecCommand 13 takes the sender from the first reply address; without one, and for entries, the
    # sender is the user.
    expected = {user}
    if it.reply_to:
        expected = {it.reply_to[0]} if way == "exec13" else {user, it.reply_to[0]}
    if sender not in expected:
        fail("from %r, expected %r" % (sender, expected))
    # The item's files keep the recipients' addresses, not their names; the reply addresses keep both.
    for kind, header in (("to", "to"), ("cc", "cc"), ("reply_to", "reply-to")):
        got = [(a.display_name, a.addr_spec) for a in msg[header].addresses] if msg[header] else []
        want = getattr(it, kind)
        if kind != "reply_to":
            got, want = [a for _, a in got], [a for _, a in want]
        elif way != "exec13" and not got:
            continue
        if got != want:
            fail("%s %r, expected %r" % (kind, got, want))

    text = msg.get_body(preferencelist=("plain",))
    if it.html:
        body = msg.get_body(preferencelist=("html",))
        got = META.sub("", body.get_content()) if body is not None else None
        if got is None or split_lines(got.strip()) != split_lines(it.html.strip()):
            fail("HTML differs: %r" % (got[:300] if got else None))
        if text is None:
            fail("no text part beside the HTML")
    elif it.body is not None:
        got = text.get_content() if text is not None else None
        if got is None or split_lines(got.rstrip("\r\n")) != split_lines(it.body.rstrip("\r\n")):
            fail("text %r, expected %r" % (got[:300] if got else None, it.body[:300]))
    bodies = [b for b in (text, msg.get_body(preferencelist=("html",))) if b is not None]
    found = [p for p in leaves(msg) if all(p is not b for b in bodies)]
    want = [a for a in it.attachments if a.get("cid")] + [a for a in it.attachments if not a.get("cid")]
    if len(found) != len(want):
        fail("%d attachment parts for %d attachments: %r" % (len(found), len(want), [p.get_content_type() for p in found]))
    for part, a in zip(found, want):
        label = a["name"]
        if a.get("mail") and part.get_content_type() == "message/rfc822":
            inner = part.get_payload(0)
            reference = email.message_from_bytes(a["data"], policy=email.policy.default)
            if inner.as_bytes() != reference.as_bytes():
                fail("%s: the stored message differs" % label)
            cte = str(part["content-transfer-encoding"]).lower()
            if cte != ("8bit" if max(a["data"]) > 127 else "7bit"):
                fail("%s: a stored message declared %s" % (label, cte))
        elif part.get_payload(decode=True) != a["data"]:
            fail("%s: data differs" % label)
        if part["content-type"].params.get("name") != a["name"]:
            fail("%s: name %r" % (label, part["content-type"].params.get("name")))
        if a.get("cid"):
            if str(part["content-id"]) != "<%s>" % a["cid"]:
                fail("%s: content id %r" % (label, part["content-id"]))
        elif part.get_filename() != a["name"] or part.get_content_disposition() != "attachment":
            fail("%s: file name %r, disposition %r" % (label, part.get_filename(), part.get_content_disposition()))


def main():
    exe = sys.argv[1]
    rng = random.Random(41)
    work = tempfile.mkdtemp(prefix="mailexport-")
    try:
        items = make_items(rng)
        write_cases(work, items)
        env = dict(os.environ, MAILEXPORT_REFERENCE_DIR="Z:" + work.replace("/", "\\"))
        code, out, _ = run_wine([exe, "--gtest_filter=MailExportReference.*"], env=env, merge=True)
        if code != 0 or "[  PASSED  ] 1 test" not in out:
            print(out)
            print("FAILED: the library's case did not run through")
            return 1
        with open(os.path.join(work, "user.txt"), "rb") as f:
            address, display = f.read().decode("utf-8").split("\n")[:2]
        user = (display, address)
        failures = []
        before = None
        for it in items:
            if it.previous:
                # The body the case took, and the message of the case before as its stored mail.
                with open(os.path.join(work, it.name + ".body"), "rb") as f:
                    it.body = f.read().decode("utf-8")
                with open(os.path.join(work, before.name + ".exec13.eml"), "rb") as f:
                    it.attachments = [{"name": "vorher.eml", "data": f.read(), "mail": True}]
                if it.body.count("NextPart") < 2:
                    failures.append("%s: the message before has no boundaries to quote" % it.name)
            for way in WAYS:
                path = os.path.join(work, "%s.%s.eml" % (it.name, way))
                if not os.path.exists(path):
                    failures.append("%s.%s: no message written" % (it.name, way))
                    continue
                with open(path, "rb") as f:
                    check(it, way, f.read(), user, lambda what: failures.append("%s.%s: %s" % (it.name, way, what)))
            before = it
        for failure in failures:
            print("FAILED:", failure)
        print("%d items written %d ways, %d failures" % (len(items), len(WAYS), len(failures)))
        return 1 if failures else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
