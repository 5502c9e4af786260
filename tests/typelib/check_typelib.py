#!/usr/bin/python3
"""Holds the type library embedded in knapi32.dll against the library's facts.

Runs tlbdump under Wine on the DLL, parses its listing and checks identifiers, kinds, flags, slots,
member numbers, optional and hidden members, enumeration values and the order of the type descriptions.
Prints one line per failed fact and a summary with the counts of the listing.
Usage: check_typelib.py <tlbdump.exe> <knapi32.dll> [results folder]
"""
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import knapi32_facts as F  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "../common"))
from winerun import run_wine  # noqa: E402

IDISPATCH_SLOTS = 7


def parse(listing):
    """Returns the library line and the types in order, each a dict with its lines parsed."""
    lib, types, cur, section = None, [], None, None
    for line in listing.splitlines():
        if line.startswith("LIB "):
            lib = dict(re.findall(r'(\w+)=("(?:[^"\\]|\\.)*"|\S+)', line))
        elif line.startswith("TYPE "):
            m = re.match(r"TYPE (\d+) (\S+) (.*)", line)
            attrs = dict(re.findall(r'(\w+)=("(?:[^"\\]|\\.)*"|\S+)', m.group(3)))
            cur = {"index": int(m.group(1)), "name": m.group(2), "kind": attrs["kind"],
                   "guid": attrs["guid"].strip("{}"), "flags": set(attrs["flags"].split(",")) - {"none"},
                   "help": attrs["help"][1:-1], "bases": [], "impls": [], "vfuncs": [], "funcs": [],
                   "consts": [], "fields": [], "vtable_flags": set()}
            types.append(cur)
            section = "type"
        elif cur is None:
            continue
        elif line.startswith("  VTABLE"):
            attrs = dict(re.findall(r"(\w+)=(\S+)", line))
            cur["vtable_flags"] = set(attrs.get("flags", "none").split(",")) - {"none"}
            section = "vtable"
        elif line.startswith("  BASE "):
            if section != "vtable":
                cur["bases"].append(line.split()[1])
            else:
                cur["vtable_base"] = line.split()[1]
        elif line.startswith("  IMPL "):
            parts = line.split()
            cur["impls"].append((parts[1], parts[2].split("=")[1]))
        elif line.startswith("  VFUNC ") or line.startswith("  FUNC "):
            attrs = dict(re.findall(r'(\w+)=("(?:[^"\\]|\\.)*"|\S+)', line))
            f = {"slot": int(attrs["slot"]), "id": int(attrs["id"], 16) & 0xFFFFFFFF, "invkind": attrs["invkind"],
                 "name": attrs["name"], "flags": set(attrs["flags"].split(",")) - {"none"}, "ret": attrs["ret"],
                 "help": attrs["help"][1:-1], "params": []}
            cur["vfuncs" if line.startswith("  VFUNC") else "funcs"].append(f)
            last = f
        elif line.startswith("    PARAM "):
            m = re.match(r"    PARAM (\S+) type=(.*) flags=(\S+)$", line)
            last["params"].append({"name": m.group(1), "type": m.group(2),
                                   "flags": set(m.group(3).split(",")) - {"none"}})
        elif line.startswith("  CONST "):
            m = re.match(r"  CONST (\w+)=(-?\d+)", line)
            cur["consts"].append((m.group(1), int(m.group(2))))
        elif line.startswith("  FIELD "):
            cur["fields"].append(line.split()[1])
    return lib, types


class Checker:
    """Collects failed facts; a case is one subject (a type description or a library-wide fact)."""

    def __init__(self):
        self.failures = []
        self.checked = 0
        self.subject = "library"
        self.subjects = set()
        self.failed_subjects = set()

    def expect(self, condition, what):
        self.checked += 1
        self.subjects.add(self.subject)
        if not condition:
            self.failures.append(what)
            self.failed_subjects.add(self.subject)


def own_members(iface, vfuncs, fact):
    """The members that the numbering rule covers: all but the shared ones."""
    shared = {"Parent", "Account"}
    if iface in F.COLLECTIONS:
        shared |= {"Item", "_NewEnum", "Count"}
    return [f for f in vfuncs if f["name"] not in shared or (f["name"] == "Account" and iface in F.NO_ACCOUNT)]


def check_numbering(c, name, rule, vfuncs):
    members = own_members(name, vfuncs, rule)
    if rule[0] == "none":
        c.expect(not members, "%s: has no members of its own, found %s" % (name, [f["name"] for f in members]))
    elif rule[0] == "from":
        expected, seen = rule[1], {}
        for f in members:
            if f["name"] in seen:
                c.expect(f["id"] == seen[f["name"]], "%s.%s: accessors share one number" % (name, f["name"]))
                continue
            c.expect(f["id"] == expected, "%s.%s: number 0x%X, expected 0x%X" % (name, f["name"], f["id"], expected))
            seen[f["name"]] = expected
            expected += 1
    elif rule[0] == "slot":
        base, origin, first = rule[1], rule[2], {}
        for f in members:
            first.setdefault(f["name"], f["slot"])
            want = base + (first[f["name"]] - origin)
            c.expect(f["id"] == want, "%s.%s: number 0x%X, expected 0x%X" % (name, f["name"], f["id"], want))


def check_interface(c, t, fact):
    name, kind, iid, base, slots, rule, help = fact
    is_dual = kind.startswith("dual")
    c.expect(t["guid"] == iid, "%s: IID %s, expected %s" % (name, t["guid"], iid))
    c.expect(t["help"] == (help or ""), "%s: help %r, expected %r" % (name, t["help"], help))
    flags = t["flags"] | t["vtable_flags"]
    if is_dual:
        c.expect(t["kind"] == "dispatch" and "dual" in flags, "%s: is not dual" % name)
        c.expect("oleautomation" in flags, "%s: lacks oleautomation" % name)
        c.expect(("nonextensible" in flags) == ("extensible" not in kind),
                 "%s: nonextensible flag %s" % (name, "nonextensible" in flags))
        vbase = t.get("vtable_base")
        c.expect(vbase == base, "%s: base %s, expected %s" % (name, vbase, base))
    else:
        c.expect(t["kind"] == "interface" and "dual" not in flags, "%s: is not a custom interface" % name)
        if base != "IUnknown" or rule[0] != "system":
            c.expect(t["bases"][:1] == [base], "%s: base %s, expected %s" % (name, t["bases"], base))
    c.expect(("hidden" in flags) == ("hidden" in kind), "%s: hidden flag %s" % (name, "hidden" in flags))

    vfuncs = t["vfuncs"]
    if slots is None:
        c.expect(not vfuncs, "%s: has no slots of its own, found %d" % (name, len(vfuncs)))
    elif rule[0] != "system":
        got = [f["slot"] for f in vfuncs]
        want = list(range(slots[0], slots[1] + 1))
        c.expect(got == want, "%s: slots %s, expected %d-%d" % (name, got[:3] + ["..."] + got[-2:], *slots))
    if rule[0] in ("system", "listed"):
        pass
    else:
        check_numbering(c, name, rule, vfuncs)

    if not is_dual or base != "IDispatch":
        return
    by_slot = {f["slot"]: f for f in vfuncs}
    first = IDISPATCH_SLOTS
    if name in F.COLLECTIONS:
        item, enum, count = by_slot.get(7), by_slot.get(8), by_slot.get(9)
        c.expect(item and item["name"] == "Item" and item["id"] == 0 and item["invkind"] == "method"
                 and item["help"] == "Returns an item from the collection", "%s: slot 7 is not Item" % name)
        c.expect(enum and enum["name"] == "_NewEnum" and enum["id"] == 0xFFFFFFFC and "restricted" in enum["flags"]
                 and enum["invkind"] == "propget", "%s: slot 8 is not _NewEnum" % name)
        c.expect(count and count["name"] == "Count" and count["id"] == 0x60020002 and count["invkind"] == "propget"
                 and count["help"] == "Returns number elements in collection.", "%s: slot 9 is not Count" % name)
        first = 10
    if name not in F.NO_PARENT:
        p = by_slot.get(first)
        c.expect(p and p["name"] == "Parent" and p["id"] == 0x10000000 and p["invkind"] == "propget"
                 and p["help"] == "Returns the objects parent"
                 and p["params"] and p["params"][0]["type"] == "IDispatch**",
                 "%s: slot %d is not Parent" % (name, first))
    if name not in F.NO_ACCOUNT:
        a = by_slot.get(first + 1)
        c.expect(a and a["name"] == "Account" and a["id"] == 0x10000001 and a["invkind"] == "propget"
                 and a["help"] == "Returns the account the object belongs to"
                 and a["params"] and a["params"][0]["type"] == "Account**",
                 "%s: slot %d is not Account" % (name, first + 1))


def check_members(c, by_name):
    """Optional parameters, hidden members, property accessor pairs and single member numbers."""
    for t in by_name.values():
        if t["kind"] not in ("dispatch", "interface"):
            continue
        c.subject = t["name"]
        vfuncs = t["vfuncs"]
        for f in vfuncs:
            optional = [p["name"] for p in f["params"] if "optional" in p["flags"]]
            want = F.OPTIONAL.get((t["name"], f["name"]), [])
            c.expect(optional == want, "%s.%s: optional %s, expected %s" % (t["name"], f["name"], optional, want))
            marked = f["flags"] & {"hidden", "restricted"}
            if f["name"] == "_NewEnum":
                marked -= {"restricted"}
            want_marks = F.HIDDEN_MEMBERS.get((t["name"], f["name"]), set())
            c.expect(marked == want_marks, "%s.%s: marks %s, expected %s" % (t["name"], f["name"], marked, want_marks))
            rets = [p for p in f["params"] if "retval" in p["flags"]]
            c.expect(not rets or f["params"][-1] is rets[0], "%s.%s: result is not last" % (t["name"], f["name"]))
        for a, b in zip(vfuncs, vfuncs[1:]):
            if a["name"] == b["name"]:
                c.expect(a["id"] == b["id"] and b["slot"] == a["slot"] + 1,
                         "%s.%s: accessors not consecutive with one number" % (t["name"], a["name"]))
    for (iface, member), want in F.MEMBER_IDS.items():
        funcs = [f for f in by_name[iface]["vfuncs"] if f["name"] == member]
        c.expect(funcs and all(f["id"] == want for f in funcs), "%s.%s: number is not 0x%X" % (iface, member, want))


def main():
    tlbdump, dll = sys.argv[1], sys.argv[2]
    results = sys.argv[3] if len(sys.argv) > 3 else None
    code, listing, errors = run_wine([tlbdump, dll])
    if code != 0 or not listing.startswith("LIB "):
        print("tlbdump failed:", errors)
        return 1
    lib, types = parse(listing)
    c = Checker()

    for key in ("name", "guid", "version", "syskind"):
        got = lib[key].strip("{}")
        c.expect(got == F.LIBRARY[key], "library %s: %s, expected %s" % (key, got, F.LIBRARY[key]))
    c.expect(int(lib["lcid"], 16) == F.LIBRARY["lcid"], "library lcid: %s" % lib["lcid"])
    c.expect(lib["help"][1:-1] == F.LIBRARY["help"], "library help: %s" % lib["help"])
    c.expect(lib["helpfile"] == '""', "library help file: %s" % lib["helpfile"])
    # Bit 8 only says that the library came from a file; restricted, control and hidden must be clear.
    c.expect(int(lib["flags"], 16) & 0x7 == 0, "library flags: %s" % lib["flags"])

    c.subject = "order"
    names = [t["name"] for t in types]
    c.expect(names == F.ORDER, "order of type descriptions differs: first difference at %s" %
             next((i for i, (a, b) in enumerate(zip(names + [None] * 200, F.ORDER)) if a != b), len(F.ORDER)))
    by_name = {t["name"]: t for t in types}

    for fact in F.INTERFACES:
        c.subject = fact[0]
        t = by_name.get(fact[0])
        c.expect(t is not None, "interface %s is missing" % fact[0])
        if t:
            check_interface(c, t, fact)
    for name, clsid, iface, help, control in F.COCLASSES:
        c.subject = name
        t = by_name.get(name)
        c.expect(t is not None and t["kind"] == "coclass", "coclass %s is missing" % name)
        if not t:
            continue
        c.expect(t["guid"] == clsid, "%s: CLSID %s, expected %s" % (name, t["guid"], clsid))
        c.expect(t["help"] == help, "%s: help %r, expected %r" % (name, t["help"], help))
        c.expect(t["impls"] == [(iface, "default")], "%s: implements %s" % (name, t["impls"]))
        c.expect("cancreate" in t["flags"] and ("control" in t["flags"]) == control,
                 "%s: flags %s" % (name, sorted(t["flags"])))
    for name, values in F.ENUMS.items():
        c.subject = name
        t = by_name.get(name)
        c.expect(t is not None and t["kind"] == "enum", "enumeration %s is missing" % name)
        if not t:
            continue
        got = [(n if want is not None else None, v) for (n, v), (want, _) in zip(t["consts"], values)]
        c.expect(len(t["consts"]) == len(values) and got == values, "%s: values %s" % (name, t["consts"]))
    c.subject = "members"
    check_members(c, by_name)

    filter_bits = dict(by_name["KnItemFilterBits"]["consts"])
    default = sum(filter_bits[n] for n in ("KnFilterError", "KnFilterCorrect", "KnFilterConclusion", "KnFilterDeleted",
                                           "KnFilterGetAll", "KnFilterViewed", "KnFilterUnViewed", "KnFilterReadOnly",
                                           "KnFilterNotReadOnly", "KnFilterWithAttachments",
                                           "KnFilterWithoutAttachments"))
    c.expect(filter_bits["KnFilterDefault"] == default, "KnFilterDefault is not the union of its bits")

    c.subject = "counts"
    counts = {
        "types": len(types),
        "dual": sum(1 for t in types if t["kind"] == "dispatch"),
        "custom": sum(1 for t in types if t["kind"] == "interface"),
        "coclasses": sum(1 for t in types if t["kind"] == "coclass"),
        "enums": sum(1 for t in types if t["kind"] == "enum"),
        "records": sum(1 for t in types if t["kind"] == "record"),
    }
    counts["interfaces"] = counts["dual"] + counts["custom"]
    for key, want in F.COUNTS.items():
        c.expect(counts[key] == want, "%s: %d, expected %d" % (key, counts[key], want))
    c.expect(sorted(t["name"] for t in types if t["kind"] == "record") == sorted(F.RECORDS),
             "records: %s" % [t["name"] for t in types if t["kind"] == "record"])

    for f in c.failures:
        print("FAIL", f)
    print("type library: %(types)d type descriptions, %(interfaces)d interfaces (%(dual)d dual, %(custom)d custom), "
          "%(coclasses)d coclasses, %(enums)d enumerations, %(records)d records" % counts)
    print("%d facts checked, %d failed, in %d cases (%d failed)" %
          (c.checked, len(c.failures), len(c.subjects), len(c.failed_subjects)))
    if results:
        with open(os.path.join(results, "typelib_facts.counts"), "w") as out:
            out.write("%d %d\n" % (len(c.subjects) - len(c.failed_subjects), len(c.failed_subjects)))
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
