#!/usr/bin/python3
"""Checks the library's DNS client against a DNS server on loopback written with dnspython.

The test runs in a network namespace of its own, so the server takes port 53 of 127.0.0.1 itself. Its
zone holds a case per name: addresses, mail exchangers with and without their addresses in the
additional section, a domain without MX records, an alias, an answer cut short, answers with a wrong
id, a wrong question or from another address (each followed by the right answer to the repeated
query), and a name the server never answers. The library's reference case (DnsReference.ResolveCases)
resolves every name under Wine and writes its answer tables; they are compared here with what the
server holds, and the server's log shows which queries the library sent, in which order, with which ids.
"""
import os
import shutil
import socket
import sys
import tempfile
import threading

import dns.flags
import dns.message
import dns.name
import dns.rcode
import dns.rdataclass
import dns.rdatatype
import dns.rrset

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../../common"))
from winerun import run_wine  # noqa: E402

A, MX = 1, 15


def a_records(name, *addresses):
    return dns.rrset.from_text(name, 300, "IN", "A", *addresses)


def mx_records(name, *exchangers):
    return dns.rrset.from_text(name, 300, "IN", "MX", *["%d %s" % e for e in exchangers])


class Server:
    """Answers queries on 127.0.0.1:53; a behaviour per queried name and type, a log of every query."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind(("127.0.0.1", 53))
        # A second address for answers that come from the wrong server.
        self.other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.other.bind(("127.0.0.2", 0))
        self.log = []  # (name, type, id)
        self.sent = {}  # name: the addresses of its A records in the order they went on the wire
        self.uncut = {}  # name: the whole answer of one that was sent cut short
        self.seen = {}
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)

    def serve(self):
        self.sock.settimeout(0.2)
        while not self.stop:
            try:
                data, peer = self.sock.recvfrom(2048)
            except socket.timeout:
                continue
            query = dns.message.from_wire(data)
            question = query.question[0]
            name = question.name.to_text(omit_final_dot=True).lower()
            qtype = question.rdtype
            self.log.append((name, qtype, query.id))
            count = self.seen.get((name, qtype), 0)
            self.seen[(name, qtype)] = count + 1
            reply = self.answer(query, name, qtype, count)
            if reply is None:
                continue
            wire, source = reply
            self.sent[name] = [r.address for rrset in dns.message.from_wire(self.full_wire(name, wire)).answer
                               if rrset.rdtype == A for r in rrset]
            (self.other if source == "other" else self.sock).sendto(wire, peer)

    def full_wire(self, name, wire):
        return self.uncut.pop(name, wire)

    def response(self, query, answer=(), additional=()):
        r = dns.message.make_response(query)
        r.flags |= dns.flags.RA
        r.answer.extend(answer)
        r.additional.extend(additional)
        return r

    def answer(self, query, name, qtype, count):
        q = lambda *a, **k: (self.response(query, *a, **k).to_wire(), "self")  # noqa: E731
        if name == "three.test" and qtype == A:
            return q([a_records("three.test.", "192.0.2.1", "192.0.2.2", "192.0.2.3")])
        if name == "alias.test" and qtype == A:
            cname = dns.rrset.from_text("alias.test.", 300, "IN", "CNAME", "real.example.")
            return q([cname, a_records("real.example.", "192.0.2.9")])
        if name == "mail.test" and qtype == MX:
            # Exchangers given worst first, their addresses in the additional section; dnspython
            # compresses every name against the earlier ones.
            return q([mx_records("mail.test.", (20, "mx2.mail.test."), (10, "mx1.mail.test."))],
                     [a_records("mx1.mail.test.", "192.0.2.11"), a_records("mx2.mail.test.", "192.0.2.12")])
        if name == "noglue.test" and qtype == MX:
            return q([mx_records("noglue.test.", (30, "c.glue.example."), (5, "a.glue.example."),
                                 (7, "b.glue.example."))])
        if name.endswith(".glue.example") and qtype == A:
            return q([a_records(name + ".", {"a": "192.0.2.21", "b": "192.0.2.22", "c": "192.0.2.23"}[name[0]])])
        if name == "nomx.test" and qtype == MX:
            return q()
        if name == "nomx.test" and qtype == A:
            return q([a_records("nomx.test.", "192.0.2.31")])
        if name == "halfmx.test" and qtype == MX:
            return q([mx_records("halfmx.test.", (1, "up.halfmx.test."), (2, "down.halfmx.test."))])
        if name == "up.halfmx.test" and qtype == A:
            return q([a_records("up.halfmx.test.", "192.0.2.41")])
        if name == "down.halfmx.test":
            return None
        if name == "cut.test" and qtype == A:
            # Truncated by the server: the flag set and the datagram cut in the middle of the last record.
            r = self.response(query, [a_records("cut.test.", "192.0.2.51", "192.0.2.52", "192.0.2.53")])
            r.flags |= dns.flags.TC
            wire = r.to_wire()
            self.uncut[name] = wire
            return wire[:-3], "self"
        if name == "wrongid.test" and qtype == A and count == 0:
            r = self.response(query, [a_records("wrongid.test.", "198.51.100.66")])
            r.id = (query.id + 1) & 0xFFFF
            return r.to_wire(), "self"
        if name == "wrongquestion.test" and qtype == A and count == 0:
            other = dns.message.make_query("wrongquestion.example", "A")
            other.id = query.id
            r = self.response(other, [a_records("wrongquestion.example.", "198.51.100.67")])
            return r.to_wire(), "self"
        if name == "wrongsource.test" and qtype == A and count == 0:
            return self.response(query, [a_records("wrongsource.test.", "198.51.100.68")]).to_wire(), "other"
        if name in ("wrongid.test", "wrongquestion.test", "wrongsource.test") and qtype == A:
            return q([a_records(name + ".", "192.0.2.61")])
        if name == "silent.test":
            return None
        r = self.response(query)
        r.set_rcode(dns.rcode.NXDOMAIN)
        return r.to_wire(), "self"


class Wire:
    """The n-th address that the server put on the wire for the case's name, known once it has answered."""

    def __init__(self, n):
        self.n = n


def resolve(entries, name, sent):
    return [(n, sent.get(name, [])[a.n] if isinstance(a, Wire) else a, p) for n, a, p in entries]


# name, type, time-out; the expected answer table: result, entries (name, address or "-", preference);
# the queries the server must have seen for the case, in order.
CASES = [
    # The addresses in the order of the answer: the queried name's own entry first, then new ones.
    ("three.test", A, 5, 1, [("three.test", Wire(0), 65535), ("three.test", Wire(1), 0), ("three.test", Wire(2), 0)],
     [("three.test", A)]),
    ("alias.test", A, 5, 1, [("alias.test", "192.0.2.9", 65535)], [("alias.test", A)]),
    ("mail.test", MX, 5, 1,
     [("mx1.mail.test", "192.0.2.11", 10), ("mx2.mail.test", "192.0.2.12", 20)],
     [("mail.test", MX)]),
    ("noglue.test", MX, 5, 1,
     [("a.glue.example", "192.0.2.21", 5), ("b.glue.example", "192.0.2.22", 7),
      ("c.glue.example", "192.0.2.23", 30)],
     [("noglue.test", MX), ("a.glue.example", A), ("b.glue.example", A), ("c.glue.example", A)]),
    ("nomx.test", MX, 5, 1, [("nomx.test", "192.0.2.31", 0)], [("nomx.test", MX), ("nomx.test", A)]),
    # Only the records that arrived whole.
    ("cut.test", A, 5, 1, [("cut.test", Wire(0), 65535), ("cut.test", Wire(1), 0)], [("cut.test", A)]),
    ("wrongid.test", A, 5, 1, [("wrongid.test", "192.0.2.61", 65535)], [("wrongid.test", A)] * 2),
    ("wrongquestion.test", A, 5, 1, [("wrongquestion.test", "192.0.2.61", 65535)], [("wrongquestion.test", A)] * 2),
    ("wrongsource.test", A, 5, 1, [("wrongsource.test", "192.0.2.61", 65535)], [("wrongsource.test", A)] * 2),
    ("unknown.test", A, 5, 0, [("unknown.test", "-", 65535)], [("unknown.test", A)]),
    # An exchanger whose query stays unanswered ends the resolution; what was found counts.
    ("halfmx.test", MX, 5, 1,
     [("up.halfmx.test", "192.0.2.41", 1), ("down.halfmx.test", "-", 2)],
     [("halfmx.test", MX), ("up.halfmx.test", A), ("down.halfmx.test", A), ("down.halfmx.test", A)]),
    # A time-out of 5 seconds still makes two attempts of 10 seconds each.
    ("silent.test", A, 5, 0, [("silent.test", "-", 65535)], [("silent.test", A)] * 2),
]


def parse_results(text):
    tables = []
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "query":
            tables.append({"name": words[1], "result": int(words[3]), "entries": [], "walk": []})
        elif words[0] == "entry":
            tables[-1]["entries"].append((words[1], words[2], int(words[3])))
        elif words[0] == "walk":
            tables[-1]["walk"].append(words[1])
    return tables


def main():
    if len(sys.argv) != 2:
        print("usage: check_dns.py <knapi32_core_tests.exe>")
        return 2
    exe = sys.argv[1]
    server = Server()
    server.thread.start()
    work = tempfile.mkdtemp(prefix="dnsref")
    failures = []
    try:
        with open(os.path.join(work, "cases.list"), "w") as f:
            for case in CASES:
                f.write("%s %d %d\n" % case[:3])
        env = dict(os.environ, DNS_REFERENCE_DIR="Z:" + work.replace("/", "\\"))
        returncode, out, _ = run_wine([exe, "--gtest_filter=DnsReference.*"], env=env, merge=True, timeout=600)
        if returncode != 0 or "[  PASSED  ] 1 test" not in out:
            print(out)
            failures.append("the reference case did not run through")
        with open(os.path.join(work, "results.txt")) as f:
            tables = parse_results(f.read())
    finally:
        server.stop = True
        server.thread.join()
        shutil.rmtree(work, ignore_errors=True)

    if len(tables) != len(CASES):
        failures.append("%d tables for %d cases" % (len(tables), len(CASES)))
    log = list(server.log)
    for case, table in zip(CASES, tables):
        name, qtype, _, result, entries, queries = case
        entries = resolve(entries, name, server.sent)
        if table["result"] != result:
            failures.append("%s: result %d, expected %d" % (name, table["result"], result))
        if table["entries"] != entries:
            failures.append("%s: entries %s, expected %s" % (name, table["entries"], entries))
        walk = [e[1] for e in entries if e[1] != "-"]
        if table["walk"] != walk:
            failures.append("%s: KNGetAnswerRecIP gave %s, expected %s" % (name, table["walk"], walk))
        seen = [(n, t) for n, t, _ in log[:len(queries)]]
        if seen != queries:
            failures.append("%s: the server saw %s, expected %s" % (name, seen, queries))
        log = log[len(queries):]
    if log:
        failures.append("queries left over: %s" % log)

    # Query ids: never 0 and not counted up one by one.
    ids = [i for _, _, i in server.log]
    steps = [(b - a) & 0xFFFF for a, b in zip(ids, ids[1:])]
    if 0 in ids or steps.count(1) > len(steps) // 2:
        failures.append("query ids are predictable: %s" % ids)

    for f in failures:
        print("FAIL", f)
    print("dns: %d cases, %d queries, %d failures" % (len(CASES), len(server.log), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
