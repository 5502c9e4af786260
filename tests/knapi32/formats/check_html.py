#!/usr/bin/python3
"""Checks the mail body preparation against Python's html.parser and codecs.

The script writes HTML bodies in several charsets (with and without their BODY and charset META tags)
and plain texts full of characters that HTML gives a meaning to, runs the library's reference case
under Wine, which prepares each body as the mail body loader does (scan, conversion to UTF-8, the
text block, a picture at the end), and reads every result with html.parser: it must declare UTF-8
only, keep the body's visible text as Python's codec decodes it, and show the plain text unchanged
in its block at the right place.
"""
import os
import shutil
import sys
import tempfile
from html.parser import HTMLParser

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402

BLOCK_STYLE = "FONT: 10pt Courier New"
PICTURE = "picture.jpg"


def meta(charset):
    return '<meta http-equiv="Content-Type" content="text/html; charset=%s">' % charset


# (body charset as Python names it or None for none declared, HTML text, plain text, at end)
CASES = [
    ("cp1252", "<html><head>%s</head><body bgcolor=white><p>Gr\u00fc\u00dfe \u20ac 5 &amp; mehr</p></body></html>"
     % meta("windows-1252"), "Anna schrieb:\r\n> Preis < 5 \u20ac & \"mehr\"\r\n\tEinger\u00fcckt", True),
    ("koi8_r", "<html><head>%s</head><body><p>\u041f\u0440\u0438\u0432\u0435\u0442</p></body></html>" % meta("koi8-r"),
     "\u041e\u0442\u0432\u0435\u0442: <\u0434\u0430>\n&nbsp; is text", False),
    ("shift_jis", "<HTML><HEAD>%s</HEAD><BODY>\u65e5\u672c\u8a9e\u306e\u30e1\u30fc\u30eb%s</BODY></HTML>"
     % (meta("shift_jis"), "\u3042" * 1500), "\u8fd4\u4fe1 <tag> & \u00e9\n\n", True),
    ("iso2022_jp", "<html><head>%s</head><body>%s</body></html>" % (meta("iso-2022-jp"), "\u65e5\u672c abc " * 400),
     "plain\ttext", True),
    ("utf-8", "<html><head>%s</head><body><div>caf\u00e9 \u2013 \u4e2d</div></body></html>" % meta("utf-8"),
     "&lt;not an entity&gt; &copy &#65;", False),
    (None, "Just text, no tags at all: caf\u00e9", "Note: <b>bold</b>?", True),
    (None, "<body>Opened but never closed \u00e4", "x > y", True),
]


class Events(HTMLParser):
    """Flattens a document into (kind, name or text, attributes) events; <br> counts as a line feed."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.events = []

    def handle_starttag(self, tag, attrs):
        if tag == "br":
            self.events.append(("data", "\n", None))
        else:
            self.events.append(("start", tag, dict(attrs)))

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)

    def handle_endtag(self, tag):
        self.events.append(("end", tag, None))

    def handle_data(self, data):
        self.events.append(("data", data, None))


def events_of(text):
    p = Events()
    p.feed(text)
    p.close()
    return p.events


def visible_text(events):
    return "".join(e[1] for e in events if e[0] == "data")


def declared_charsets(events):
    found = []
    for kind, tag, attrs in events:
        if kind == "start" and tag == "meta":
            content = attrs.get("content") or ""
            if "charset" in content:
                found.append(content.split("charset", 1)[1].lstrip(" =").strip())
    return found


def check(index, charset, html, plain, at_end, out):
    label = "case %d (%s)" % (index, charset or "no charset")
    text = out.decode("utf-8")  # the result must be UTF-8 throughout
    events = events_of(text)
    assert declared_charsets(events) == ["utf-8"], (label, declared_charsets(events))

    # The text block: the div of the block's style, a rule behind it at the start, before it at the end.
    starts = [i for i, e in enumerate(events) if e[0] == "start" and e[1] == "div" and e[2].get("style") == BLOCK_STYLE]
    assert len(starts) == 1, (label, starts)
    first = starts[0]
    last = next(i for i in range(first, len(events)) if events[i][:2] == ("end", "div"))
    block = events[first:last + 1]
    shown = visible_text(block)
    expected = plain.replace("\r", "").replace("\t", "\u00a0" * 8)
    assert shown == expected, (label, shown, expected)

    picture = [i for i, e in enumerate(events) if e[0] == "start" and e[1] == "img"]
    assert len(picture) == 1 and events[picture[0]][2].get("src") == PICTURE, (label, picture)
    closing = [i for i, e in enumerate(events) if e[:2] == ("end", "body")]
    if at_end:
        assert events[first - 1][:2] == ("start", "hr"), label
        assert events[last + 1][:2] == ("start", "hr") and last + 2 == picture[0], label
    else:
        assert events[first - 1][:2] == ("start", "body"), label
        assert events[last + 1][:2] == ("start", "hr"), label
    # The picture ends the body: right before its closing tag, or at the very end of a body never closed.
    if closing:
        assert closing[0] == picture[0] + 1, (label, closing, picture)
    else:
        assert picture[0] == len(events) - 1, label

    # Outside the block the visible text is the body's own, as Python's codec reads it.
    rest = events[:first - (1 if at_end else 0)] + events[last + 2:]
    assert visible_text(rest) == visible_text(events_of(html)), (label, visible_text(rest))
    return label


def main():
    exe = sys.argv[1]
    work = tempfile.mkdtemp(prefix="html_ref_")
    try:
        for i, (charset, html, plain, at_end) in enumerate(CASES):
            raw = html.encode(charset or "cp1252")
            with open(os.path.join(work, "%d.html" % i), "wb") as f:
                f.write(raw)
            with open(os.path.join(work, "%d.txt" % i), "wb") as f:
                f.write(plain.encode("utf-16-le"))
            if at_end:
                with open(os.path.join(work, "%d.end" % i), "wb") as f:
                    f.write(b"1")
        env = dict(os.environ, HTML_REFERENCE_DIR="Z:" + work.replace("/", "\\"))
        returncode, out, _ = run_wine([exe, "--gtest_filter=HtmlReference.*"], env=env, merge=True)
        sys.stdout.write(out)
        if returncode != 0 or "[  PASSED  ] 1 test" not in out:
            print("not ok - the library did not prepare the bodies")
            return 1
        failed = 0
        for i, (charset, html, plain, at_end) in enumerate(CASES):
            with open(os.path.join(work, "%d.out" % i), "rb") as f:
                result = f.read()
            try:
                print("ok - " + check(i, charset, html, plain, at_end, result))
            except (AssertionError, UnicodeDecodeError, StopIteration) as e:
                failed += 1
                print("not ok - case %d: %r" % (i, e))
        return 1 if failed else 0
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
