#!/usr/bin/python3
"""Reads the built help files with chmlib (Debian's libchm-bin), which shares no code with the compiler,
and checks them against the help topics the program's code opens.

Usage: check_help_files.py SOURCE_ROOT BIN_DIR

- Every topic of the dialogs (the HelpTopic ids of quillet/ui/dialogframe.h, which every ShowHelpTopic
  call names) has its page html/<id>.HTM in QuilletENG.CHM and QuilletGER.CHM, and the client help's
  start topic (the one the client help opens for "no topic") its page html/<id>.htm in KN32ENG.CHM and
  KN32GER.CHM, under the exact name the program asks for.
- Each page is a whole HTML page in the file's language: a title, the same heading, text of its own
  (a German page is no copy of the English one), and links only to pages the file holds.
- The contents and the index name only pages of the file, and the contents list every topic page.
- The file's system data carry the language (LCID 0x409 or 0x407) and a title of the language.
"""
import glob
import html.parser
import os
import re
import struct
import subprocess
import sys
import tempfile

LANGUAGES = {"ENG": (0x409, "en"), "GER": (0x407, "de")}
# Short words that any text of the language is full of, and a text of the other language hardly has.
FUNCTION_WORDS = {"ENG": {"the", "and", "is", "of", "to", "you", "on", "with", "are", "when"},
                  "GER": {"der", "die", "das", "und", "ist", "sie", "mit", "auf", "den", "wird", "nicht"}}
TITLES = {("Quillet", "ENG"): "Orlenta Quillet Help", ("Quillet", "GER"): "Orlenta Quillet Hilfe",
          ("KN32", "ENG"): "Norix Client Help", ("KN32", "GER"): "Norix Client Hilfe"}


def code_topics(root):
    """The help topics of the dialogs and the client help's start topic, read from the code."""
    with open(os.path.join(root, "quillet/ui/dialogframe.h"), encoding="utf-8") as f:
        header = f.read()
    enum = re.search(r"enum HelpTopic[^{]*\{(.*?)\};", header, re.S)
    topics = dict(re.findall(r"(Help\w+)\s*=\s*(\d+)", enum.group(1)))
    # Every dialog asks for one of these names; a bare number would escape this check.
    for path in glob.glob(os.path.join(root, "quillet/ui/*.cpp")):
        with open(path, encoding="utf-8") as f:
            for arg in re.findall(r"ShowHelpTopic\(([^)]*)\)", f.read()):
                if re.fullmatch(r"\s*int\s+\w+\s*", arg):
                    continue  # the definition
                if arg.strip() not in topics:
                    raise SystemExit("%s: ShowHelpTopic(%s) names no HelpTopic" % (path, arg))
    with open(os.path.join(root, "quillet/ui/dialogframe.cpp"), encoding="utf-8") as f:
        start = re.search(r"topic\s*==\s*-1\)\s*topic\s*=\s*(\d+)", f.read())
    return sorted(int(v) for v in topics.values()), int(start.group(1))


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.lang = None
        self.title = ""
        self.h1 = ""
        self.text = []
        self.links = []
        self.params = []
        self._in = None

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "html":
            self.lang = attrs.get("lang")
        elif tag in ("title", "h1"):
            self._in = tag
        elif tag == "a" and "href" in attrs:
            self.links.append(attrs["href"])
        elif tag == "link" and "href" in attrs:
            self.links.append(attrs["href"])
        elif tag == "param":
            self.params.append((attrs.get("name"), attrs.get("value")))

    def handle_endtag(self, tag):
        if tag == self._in:
            self._in = None

    def handle_data(self, data):
        if self._in == "title":
            self.title += data
        elif self._in == "h1":
            self.h1 += data
        self.text.append(data)


def parse(data):
    page = Page()
    page.feed(data.decode("cp1252"))
    return page


def system_records(data):
    """The records of #SYSTEM: a version word, then code, length, data."""
    records = {}
    pos = 4
    while pos + 4 <= len(data):
        code, length = struct.unpack_from("<HH", data, pos)
        records[code] = data[pos + 4:pos + 4 + length]
        pos += 4 + length
    return records


def read_chm(path, work):
    """The files of a CHM as chmlib extracts them: name (with a leading "/") -> bytes."""
    if not os.path.isfile(path):
        return None
    listing = subprocess.run(["enum_chmLib", path], stdout=subprocess.PIPE, check=True).stdout.decode()
    names = [line.split()[-1] for line in listing.splitlines() if "normal file" in line or "special file" in line]
    out = os.path.join(work, os.path.basename(path))
    subprocess.run(["extract_chmLib", path, out], stdout=subprocess.DEVNULL, check=True)
    files = {}
    for name in names:
        if os.path.isfile(out + name):
            with open(out + name, "rb") as f:
                files[name] = f.read()
    return files


def check_file(failures, files, kind, language, pages):
    label = "%s%s.CHM" % (kind, language)
    if files is None:
        failures.append("%s: missing from the bin folder" % label)
        return {}
    lcid, lang = LANGUAGES[language]
    system = system_records(files.get("/#SYSTEM", b""))
    if struct.unpack_from("<I", system.get(4, b"\0\0\0\0"))[0] != lcid:
        failures.append("%s: the file's language is not 0x%X" % (label, lcid))
    if system.get(3, b"").rstrip(b"\0").decode("cp1252") != TITLES[(kind, language)]:
        failures.append("%s: title %r" % (label, system.get(3)))
    texts = {}
    for name in pages:
        data = files.get(name)
        if data is None:
            failures.append("%s: no page %s" % (label, name))
            continue
        page = parse(data)
        words = re.findall(r"[a-zäöüß]+", " ".join(page.text).lower())
        other = "GER" if language == "ENG" else "ENG"
        own_words = sum(w in FUNCTION_WORDS[language] for w in words)
        other_words = sum(w in FUNCTION_WORDS[other] for w in words)
        if page.lang != lang:
            failures.append("%s %s: html lang %r" % (label, name, page.lang))
        if not page.title.strip() or page.title.strip() != page.h1.strip():
            failures.append("%s %s: title %r and heading %r" % (label, name, page.title, page.h1))
        if len(" ".join(page.text).split()) < 40:
            failures.append("%s %s: hardly any text" % (label, name))
        if own_words < 5 or own_words < 3 * other_words:
            failures.append("%s %s: not in the file's language (%d words of it, %d of the other)"
                            % (label, name, own_words, other_words))
        for link in page.links:
            if "/html/" + link not in files:
                failures.append("%s %s: link to %s, which the file does not hold" % (label, name, link))
        texts[name] = " ".join(page.text)
    for sitemap in ("/toc.hhc", "/index.hhk"):
        named = [value for key, value in parse(files.get(sitemap, b"")).params if key == "Local"]
        if not named:
            failures.append("%s: %s names no page" % (label, sitemap))
        for local in named:
            if "/" + local not in files:
                failures.append("%s: %s names %s, which the file does not hold" % (label, sitemap, local))
        if sitemap == "/toc.hhc":
            for name in pages:
                if name.lstrip("/") not in named:
                    failures.append("%s: the contents do not list %s" % (label, name))
    return texts


def main():
    root, bin_dir = sys.argv[1], sys.argv[2]
    dialog_topics, client_start = code_topics(root)
    if len(dialog_topics) < 14:
        print("FAILED: only %d help topics found in the code" % len(dialog_topics))
        return 1
    failures = []
    with tempfile.TemporaryDirectory(prefix="helpfiles-") as work:
        for kind, pages in (("Quillet", ["/html/%d.HTM" % t for t in dialog_topics]),
                            ("KN32", ["/html/%d.htm" % client_start])):
            texts = {}
            for language in LANGUAGES:
                files = read_chm(os.path.join(bin_dir, "%s%s.CHM" % (kind, language)), work)
                texts[language] = check_file(failures, files, kind, language, pages)
            for name in pages:
                if name in texts["ENG"] and texts["ENG"][name] == texts["GER"].get(name):
                    failures.append("%s: the German %s is the English one" % (kind, name))
            print("%s: %d topic pages in each language" % (kind, len(pages)))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
