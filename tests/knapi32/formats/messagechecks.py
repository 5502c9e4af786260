"""What every Internet message the library writes must satisfy when Python's email package reads it.

check_message(raw, fail) parses the bytes with email.policy.default and reports through fail: defects
of any part or header (but the one form allowed below), header lines that are not ASCII, a missing or
malformed Message-ID, lines longer than 998 octets, line ends that are not CR LF, Base64 and
quoted-printable lines longer than 76 characters, and text parts whose decoded text has a line end
other than CR LF. It returns the parsed message.

The one form allowed: an attachment name beyond ASCII as encoded words in the quoted name parameter
of Content-Type, which most readers take; Python notes it. (The disposition carries the name in the
form of RFC 2231 as well.)
"""
import email
import email.policy
import re

NAME_WORDS = {"encoded word inside quoted string", "missing trailing whitespace after encoded-word"}
MESSAGE_ID = re.compile(r"^<[^<>@\s]+@[^<>@\s]+>$")


def leaves(part):
    """The parts that are no multipart; a message part counts as one."""
    if part.get_content_type() == "message/rfc822" or not part.is_multipart():
        yield part
    else:
        for p in part.iter_parts():
            yield from leaves(p)


def bare_line_ends(data):
    rest = data.replace(b"\r\n", b"")
    return b"\r" in rest or b"\n" in rest


def check_message(raw, fail):
    msg = email.message_from_bytes(raw, policy=email.policy.default)
    for part in msg.walk():
        if part.defects:
            fail("defects %r in %s" % (part.defects, part.get_content_type()))
        for name, value in part.raw_items():
            if any(ord(c) > 127 for c in value):
                fail("header %s is not ASCII: %r" % (name, value))
        for name, value in part.items():
            defects = [d for d in getattr(value, "defects", [])
                       if not (name.lower() == "content-type" and str(d) in NAME_WORDS)]
            if defects:
                fail("defects %r in header %s: %r" % (defects, name, str(value)))
    mid = msg["message-id"]
    if mid is None or not MESSAGE_ID.match(str(mid)):
        fail("Message-ID %r" % (str(mid) if mid else None))
    for line in raw.split(b"\r\n"):
        if len(line) > 998:
            fail("a line of %d octets" % len(line))
    if bare_line_ends(raw):
        fail("a bare line end")
    for part in leaves(msg):
        cte = str(part.get("content-transfer-encoding", "")).lower()
        if cte in ("base64", "quoted-printable"):
            for line in part.get_payload().split("\n"):
                if len(line.rstrip("\r")) > 76:
                    fail("a %s line of %d characters" % (cte, len(line.rstrip("\r"))))
        if part.get_content_maintype() == "text" and bare_line_ends(part.get_payload(decode=True)):
            fail("a bare line end in the %s part" % part.get_content_type())
    return msg
