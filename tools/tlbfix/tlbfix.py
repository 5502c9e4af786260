#!/usr/bin/python3
"""tlbfix.py - post-process an MSFT-format type library (.tlb) written by widl.

Usage:
  tlbfix.py --order FILE [--import NAME]... [--stdole PATH] [--drop NAME]...
            [--drop-unreferenced] [--rename OLD=NEW]... IN.tlb OUT.tlb

  --order FILE         wanted order of the type descriptions, one name per line
                       (names as they are after --rename; blank lines and lines
                       starting with '#' are ignored). Every type that stays in the
                       library must be listed once, and nothing else.
  --import NAME        replace the local type NAME by the type of that name in the
                       library given with --stdole, which the input must already
                       import (it has an impfile entry for it): a new impinfo entry
                       is added, every reference to the local type is pointed at it,
                       and the local type is dropped.
  --stdole PATH        the imported library (a plain .tlb, or a PE image that holds
                       it as TYPELIB resource 1, as Wine's stdole2.tlb is).
  --drop NAME          drop the local type NAME; nothing left may refer to it.
  --drop-unreferenced  also drop the local types that were referenced in the input
                       but are referenced only by dropped types (e.g. the anonymous
                       record that only widl's GUID alias uses).
  --rename OLD=NEW     rename the type OLD to NEW.

Everything else keeps its meaning: every reference to a local type description is
remapped to its new index, names and type descriptions that only dropped types used
are removed, and the name hash chains are rebuilt. The output is laid out anew
(header, segments in their input order, member data in the new type order).
Exit status: 0 on success; 1 with a message on stderr for an input that is not
understood or arguments that do not fit it.

knapi32 (run from the repository root):
  python3 tools/tlbfix/tlbfix.py --order tools/tlbfix/knapi32.order \\
      --import GUID --drop-unreferenced \\
      --stdole /usr/lib/x86_64-linux-gnu/wine/x86_64-windows/stdole2.tlb \\
      --rename _LARGE_INTEGER=LARGE_INTEGER --rename _ULARGE_INTEGER=ULARGE_INTEGER \\
      --rename tagSTATSTG=STATSTG knapi32.tlb knapi32.fixed.tlb
"""

import argparse
import struct
import sys
import types


class Fail(Exception):
    pass


def fail(msg):
    raise Fail(msg)


class Rec:
    """One fixed-size little-endian record: a struct.Struct with named fields."""

    def __init__(self, fmt, fields):
        self.st = struct.Struct('<' + fmt)
        self.fields = fields.split()
        assert len(self.fields) == len(self.st.unpack(bytes(self.st.size)))
        self.size = self.st.size

    def read(self, buf, off):
        if off < 0 or off + self.size > len(buf):
            fail('record at 0x%x runs past the end of its data' % off)
        return types.SimpleNamespace(**dict(zip(self.fields, self.st.unpack_from(buf, off))))

    def pack(self, rec):
        return self.st.pack(*(getattr(rec, f) for f in self.fields))

    def write(self, buf, off, rec):
        self.st.pack_into(buf, off, *(getattr(rec, f) for f in self.fields))

    def table(self, buf):
        if len(buf) % self.size:
            fail('table of %d bytes is not a whole number of %d-byte records' % (len(buf), self.size))
        return [self.read(buf, o) for o in range(0, len(buf), self.size)]


HEADER = Rec('21i', 'magic1 magic2 posguid lcid lcid2 varflags version flags nrtypeinfos '
                    'helpstring helpstringcontext helpcontext nametablecount nametablechars '
                    'NameOffset helpfile CustomDataOffset res44 res48 dispatchpos nimpinfos')
SEGDIR = Rec('4i', 'offset length res08 res0c')
TYPEINFO = Rec('19i2h5i', 'typekind memoffset res2 res3 res4 res5 cElement res7 res8 res9 resA '
                          'posguid flags NameOffset version docstringoffs helpstringcontext '
                          'helpcontext oCustData cImplTypes cbSizeVft size datatype1 datatype2 '
                          'res18 res19')
IMPINFO = Rec('3i', 'flags oImpFile oGuid')
IMPFILE = Rec('3iH', 'oGuid lcid version namelen')      # followed by the file name
REFREC = Rec('4i', 'reftype flags oCustData onext')
GUIDENT = Rec('16s2i', 'guid hreftype next_hash')
NAMEINTRO = Rec('3i', 'hreftype next_hash namelen')     # followed by the name, padded to 4
TYPEDESC = Rec('HHi', 'vt flags value')
ARRAYDESC = Rec('iHH', 'elemtype cDims size')           # followed by cDims ARRAYDIM
ARRAYDIM = Rec('2i', 'nElements lLbound')
BLOCKHEAD = Rec('i', 'recsize')                         # member data: head, records, 3 arrays
FUNCREC = Rec('iiihhihh', 'Info DataType Flags VtableOffset funcdescsize FKCCIC nrargs nroargs')
PARAMREC = Rec('3i', 'DataType oName Flags')            # last nrargs*12 bytes of a FUNCREC
VARREC = Rec('hhiihhi', 'size index DataType Flags VarKind vardescsize OffsValue')

MAGIC = 0x5446534D                 # "MSFT"
HELPDLL_FLAG = 0x100               # header varflags: a help-dll name offset follows the header
SEGMENTS = ('TypeInfoTab ImpInfo ImpFiles RefTab GuidHashTab GuidTab NameHashTab NameTab '
            'StringTab TypdescTab ArrayDescriptions CustData CDGuids Res0e Res0f').split()
S = {name: i for i, name in enumerate(SEGMENTS)}
IMPINFO_OFFSET_IS_GUID = 0x10000
NAMEHASH_BUCKETS = 0x80
TKIND = ['enum', 'record', 'module', 'interface', 'dispatch', 'coclass', 'alias', 'union']
TK_INTERFACE, TK_DISPATCH, TK_COCLASS, TK_ALIAS = 3, 4, 5, 6
VT_PTR, VT_SAFEARRAY, VT_CARRAY, VT_USERDEFINED = 26, 27, 28, 29


def s32(v):
    return v - (1 << 32) if v & 0x80000000 else v


def is_local_href(h):
    """hreftypes: local type = typeinfo offset (low bits 00), import = impinfo offset | 1,
    import file = impfile offset | 2, -1 none, -2 the library itself."""
    return h >= 0 and h & 3 == 0


# ---------------------------------------------------------------- name hash
def _hash_table():
    t = list(range(256))
    for c in range(ord('a'), ord('z') + 1):
        t[c] = c - 0x20
    # W/w hash as 0x56 and Y/y as 0x55 in this table; the input's stored hashes are checked
    t[ord('W')] = t[ord('w')] = 0x56
    t[ord('Y')] = t[ord('y')] = 0x55
    return t


HASH_TABLE = _hash_table()


def name_hash(name):
    """Low word of LHashValOfNameSysA for the Western table (the part a type library stores).
    Only ASCII is known; the caller checks the results against the input's stored hashes."""
    v = 0x0deadbee
    for c in name:
        if c > 0x7f:
            fail('name %r: non-ASCII names are not supported' % name)
        v = (37 * v + HASH_TABLE[c]) & 0xffffffff
    return (v % 65599) & 0xffff


# ---------------------------------------------------------------- reading
def extract_msft(data, what):
    if data[:4] == b'MSFT':
        return data
    if data[:2] != b'MZ':
        fail('%s: neither an MSFT type library nor a PE image' % what)
    # PE image: find resource type "TYPELIB", first name, first language
    try:
        pe = struct.unpack_from('<I', data, 0x3c)[0]
        if data[pe:pe + 4] != b'PE\0\0':
            fail('%s: bad PE signature' % what)
        nsec, = struct.unpack_from('<H', data, pe + 6)
        optsize, = struct.unpack_from('<H', data, pe + 20)
        opt = pe + 24
        magic, = struct.unpack_from('<H', data, opt)
        ddir = opt + (96 if magic == 0x10b else 112)
        rsrc_rva, rsrc_size = struct.unpack_from('<II', data, ddir + 2 * 8)
        secs = []
        for i in range(nsec):
            s = opt + optsize + 40 * i
            vsize, va, rawsize, rawptr = struct.unpack_from('<IIII', data, s + 8)
            secs.append((va, max(vsize, rawsize), rawptr))

        def at(rva):
            for va, size, raw in secs:
                if va <= rva < va + size:
                    return raw + rva - va
            fail('%s: RVA 0x%x outside every section' % (what, rva))
        root = at(rsrc_rva)

        def entries(d):
            nnamed, nid = struct.unpack_from('<HH', data, root + d + 12)
            for k in range(nnamed + nid):
                name, off = struct.unpack_from('<II', data, root + d + 16 + 8 * k)
                if name & 0x80000000:
                    p = root + (name & 0x7fffffff)
                    n, = struct.unpack_from('<H', data, p)
                    name = data[p + 2:p + 2 + 2 * n].decode('utf-16-le')
                yield name, off
        for name, off in entries(0):
            if name == 'TYPELIB' and off & 0x80000000:
                _, off = next(entries(off & 0x7fffffff))
                _, off = next(entries(off & 0x7fffffff))
                rva, size = struct.unpack_from('<II', data, root + off)
                p = at(rva)
                return data[p:p + size]
    except (struct.error, StopIteration):
        pass
    fail('%s: no TYPELIB resource found' % what)


class Library:
    """An MSFT type library held as parsed tables."""

    def __init__(self, data, what, members=True):
        self.what = what
        self.data = data
        if len(data) < HEADER.size or struct.unpack_from('<I', data, 0)[0] != MAGIC:
            fail('%s: not an MSFT type library (bad magic)' % what)
        h = self.header = HEADER.read(data, 0)
        if h.magic2 != 0x00010002:
            fail('%s: unknown MSFT version 0x%x' % (what, h.magic2 & 0xffffffff))
        off = HEADER.size
        self.helpdll = None
        if h.varflags & HELPDLL_FLAG:
            self.helpdll, = struct.unpack_from('<i', data, off)
            off += 4
        n = h.nrtypeinfos
        if n < 0 or off + 4 * n + 15 * SEGDIR.size > len(data):
            fail('%s: bad typeinfo count %d' % (what, n))
        self.tioffsets = list(struct.unpack_from('<%di' % n, data, off))
        off += 4 * n
        self.segdir = [SEGDIR.read(data, off + SEGDIR.size * i) for i in range(15)]
        self.dir_end = off + 15 * SEGDIR.size
        self.seg = []
        for i, sd in enumerate(self.segdir):
            if sd.offset == -1 or sd.length == 0:
                self.seg.append(b'')
                continue
            if sd.offset < self.dir_end or sd.length < 0 or sd.offset + sd.length > len(data):
                fail('%s: segment %s lies outside the file' % (what, SEGMENTS[i]))
            self.seg.append(data[sd.offset:sd.offset + sd.length])
        self.typeinfos = TYPEINFO.table(self.seg[S['TypeInfoTab']])
        if len(self.typeinfos) != n:
            fail('%s: %d typeinfo records for %d typeinfos' % (what, len(self.typeinfos), n))
        self.guids = GUIDENT.table(self.seg[S['GuidTab']])
        self.parse_names()
        if members:
            self.parse_rest()

    # -- names
    def parse_names(self):
        buf = self.seg[S['NameTab']]
        self.names = {}          # offset -> namespace(hreftype, next_hash, flags, hash, name)
        off = 0
        while off < len(buf):
            ni = NAMEINTRO.read(buf, off)
            ln = ni.namelen & 0xff
            if off + NAMEINTRO.size + ln > len(buf):
                fail('%s: name table entry at 0x%x runs past the table' % (self.what, off))
            self.names[off] = types.SimpleNamespace(
                hreftype=ni.hreftype, next_hash=ni.next_hash, flags=(ni.namelen >> 8) & 0xff,
                hash=(ni.namelen >> 16) & 0xffff,
                name=buf[off + NAMEINTRO.size:off + NAMEINTRO.size + ln])
            off += NAMEINTRO.size + ((ln + 3) & ~3)

    def name(self, off):
        if off not in self.names:
            fail('%s: name offset 0x%x is not the start of a name' % (self.what, off & 0xffffffff))
        return self.names[off].name.decode('latin-1')

    def check_names(self):
        h = self.header
        if h.nametablecount != len(self.names):
            fail('%s: header counts %d names, table has %d' % (self.what, h.nametablecount, len(self.names)))
        for off, e in self.names.items():
            if name_hash(e.name) != e.hash:
                fail('%s: stored hash 0x%04x of name %r differs from the computed 0x%04x '
                     '(locale/syskind not supported)' % (self.what, e.hash, e.name.decode('latin-1'),
                                                         name_hash(e.name)))
        buckets = struct.unpack('<%di' % NAMEHASH_BUCKETS, self.seg[S['NameHashTab']])
        seen = set()
        for b, off in enumerate(buckets):
            while off != -1:
                if off not in self.names or off in seen or self.names[off].hash % NAMEHASH_BUCKETS != b:
                    fail('%s: name hash chain of bucket %d is broken at 0x%x' % (self.what, b, off))
                seen.add(off)
                off = self.names[off].next_hash
        if seen != set(self.names):
            fail('%s: %d names are missing from the hash chains' % (self.what, len(self.names) - len(seen)))
        self.buckets = buckets

    # -- everything else
    def parse_rest(self):
        w = self.what
        n = len(self.typeinfos)
        if self.tioffsets != [i * TYPEINFO.size for i in range(n)]:
            fail('%s: typeinfo offset array is not the plain sequence of records' % w)
        for i, ti in enumerate(self.typeinfos):
            if (ti.typekind >> 16) != i:
                fail('%s: typeinfo %d carries index %d in its typekind' % (w, i, ti.typekind >> 16))
            if (ti.typekind & 0xf) >= len(TKIND):
                fail('%s: typeinfo %d has unknown kind %d' % (w, i, ti.typekind & 0xf))
        self.check_names()
        self.impinfos = IMPINFO.table(self.seg[S['ImpInfo']])
        if len(self.impinfos) != self.header.nimpinfos:
            fail('%s: header counts %d impinfos, table has %d' % (w, self.header.nimpinfos, len(self.impinfos)))
        self.impfiles = {}       # offset -> namespace
        buf = self.seg[S['ImpFiles']]
        off = 0
        while off < len(buf):
            f = IMPFILE.read(buf, off)
            ln = f.namelen >> 2
            f.filename = buf[off + IMPFILE.size:off + IMPFILE.size + ln]
            self.impfiles[off] = f
            off += (IMPFILE.size + ln + 3) & ~3
        self.refs = REFREC.table(self.seg[S['RefTab']])
        self.typedescs = TYPEDESC.table(self.seg[S['TypdescTab']])
        self.arraydescs = {}     # offset -> namespace (with .dims)
        buf = self.seg[S['ArrayDescriptions']]
        off = 0
        while off < len(buf):
            a = ARRAYDESC.read(buf, off)
            a.dims = [ARRAYDIM.read(buf, off + ARRAYDESC.size + ARRAYDIM.size * k) for k in range(a.cDims)]
            self.arraydescs[off] = a
            off += ARRAYDESC.size + ARRAYDIM.size * a.cDims
        self.parse_members()

    def parse_members(self):
        """Member data blocks follow the segments; each typeinfo's memoffset points at its own."""
        w = self.what
        data = self.data
        spans = []
        for i, ti in enumerate(self.typeinfos):
            nfunc, nvar = ti.cElement & 0xffff, (ti.cElement >> 16) & 0xffff
            ti.funcs, ti.vars, ti.block = [], [], None
            ti.memids, ti.mnames, ti.moffs = [], [], []
            count = nfunc + nvar
            if count == 0:
                spans.append((ti.memoffset, 0, i))
                continue
            head = BLOCKHEAD.read(data, ti.memoffset)
            recs = ti.memoffset + BLOCKHEAD.size
            total = BLOCKHEAD.size + head.recsize + 12 * count
            if ti.memoffset + total > len(data):
                fail('%s: member data of typeinfo %d runs past the end of the file' % (w, i))
            block = ti.block = bytearray(data[ti.memoffset:ti.memoffset + total])
            trailer = BLOCKHEAD.size + head.recsize
            ti.memids = list(struct.unpack_from('<%di' % count, block, trailer))
            ti.mnames = list(struct.unpack_from('<%di' % count, block, trailer + 4 * count))
            ti.moffs = list(struct.unpack_from('<%di' % count, block, trailer + 8 * count))
            for k, o in enumerate(ti.moffs):
                at = BLOCKHEAD.size + o
                if k < nfunc:
                    f = FUNCREC.read(block, at)
                    size = f.Info & 0xffff
                    f.at = at
                    f.params = []
                    pstart = at + size - PARAMREC.size * f.nrargs
                    if size < FUNCREC.size or pstart < at + FUNCREC.size or at + size > trailer:
                        fail('%s: function record %d of typeinfo %d is malformed' % (w, k, i))
                    for p in range(f.nrargs):
                        pr = PARAMREC.read(block, pstart + PARAMREC.size * p)
                        pr.at = pstart + PARAMREC.size * p
                        f.params.append(pr)
                    ti.funcs.append(f)
                else:
                    v = VARREC.read(block, at)
                    v.at = at
                    if v.size < VARREC.size or at + v.size > trailer:
                        fail('%s: variable record %d of typeinfo %d is malformed' % (w, k, i))
                    ti.vars.append(v)
            spans.append((ti.memoffset, total, i))
        # the blocks must tile the tail of the file exactly
        spans.sort()
        pos = spans[0][0] if spans else len(data)
        for off, total, i in spans:
            if off != pos:
                fail('%s: member data of typeinfo %d at 0x%x, expected 0x%x' % (w, i, off, pos))
            pos += total
        if pos != len(data):
            fail('%s: %d unexplained bytes after the member data' % (w, len(data) - pos))
        ends = [sd.offset + sd.length for sd in self.segdir if sd.offset != -1]
        if spans and max(ends + [self.dir_end]) > spans[0][0]:
            fail('%s: segments overlap the member data' % w)
        for i, ti in enumerate(self.typeinfos):
            for off in ti.mnames + [p.oName for f in ti.funcs for p in f.params if p.oName != -1]:
                self.name(off)
            for t in self.member_types(ti):
                self.check_td(t, 'typeinfo %d' % i)

    # -- typedesc helpers
    def check_td(self, t, where):
        if t >= 0 and (t % TYPEDESC.size or t // TYPEDESC.size >= len(self.typedescs)):
            fail('%s: %s refers to typedesc 0x%x outside the table' % (self.what, where, t))

    def member_types(self, ti):
        out = [f.DataType for f in ti.funcs] + [p.DataType for f in ti.funcs for p in f.params]
        out += [v.DataType for v in ti.vars]
        if ti.typekind & 0xf == TK_ALIAS:
            out.append(ti.datatype1)
        return out

    def td_closure(self, roots):
        """typedesc offsets and arraydesc offsets reachable from the given typedesc values,
        and the local hreftypes they name."""
        tds, ads, hrefs = set(), set(), set()
        todo = [t for t in roots if t >= 0]
        while todo:
            t = todo.pop()
            if t in tds:
                continue
            self.check_td(t, 'a type')
            tds.add(t)
            td = self.typedescs[t // TYPEDESC.size]
            if td.vt in (VT_PTR, VT_SAFEARRAY) and td.value >= 0:
                todo.append(td.value)
            elif td.vt == VT_CARRAY:
                if td.value not in self.arraydescs:
                    fail('%s: typedesc 0x%x refers to a missing array description' % (self.what, t))
                ads.add(td.value)
                if self.arraydescs[td.value].elemtype >= 0:
                    todo.append(self.arraydescs[td.value].elemtype)
            elif td.vt == VT_USERDEFINED and is_local_href(td.value):
                hrefs.add(td.value)
        return tds, ads, hrefs

    def href_of(self, i):
        return i * TYPEINFO.size

    def index_of(self, h):
        if not is_local_href(h) or h % TYPEINFO.size or h // TYPEINFO.size >= len(self.typeinfos):
            fail('%s: hreftype 0x%x is no local typeinfo' % (self.what, h & 0xffffffff))
        return h // TYPEINFO.size

    def guid_at(self, off):
        if off < 0 or off % GUIDENT.size or off // GUIDENT.size >= len(self.guids):
            fail('%s: GUID offset 0x%x outside the GUID table' % (self.what, off & 0xffffffff))
        return self.guids[off // GUIDENT.size].guid


# ---------------------------------------------------------------- transforming
def type_refs(lib, i, ti):
    """(kind, hreftype) of every local reference a typeinfo makes, typedescs excluded."""
    out = []
    kind = ti.typekind & 0xf
    if kind in (TK_INTERFACE, TK_DISPATCH) and is_local_href(ti.datatype1):
        out.append(ti.datatype1)
    if kind == TK_COCLASS:
        for r in coclass_refs(lib, i, ti):
            if is_local_href(lib.refs[r].reftype):
                out.append(lib.refs[r].reftype)
    return out


def coclass_refs(lib, i, ti):
    """Indices of the reference table records of a coclass."""
    out = []
    off = ti.datatype1
    for _ in range(ti.cImplTypes):
        if off < 0 or off % REFREC.size or off // REFREC.size >= len(lib.refs):
            fail('%s: coclass %d refers to reference record 0x%x outside the table' % (lib.what, i, off))
        out.append(off // REFREC.size)
        nxt = lib.refs[off // REFREC.size].onext
        off = nxt if nxt != -1 else off + REFREC.size
    return out


def references(lib, keep):
    """Local hreftypes referenced by the kept typeinfos, with typedesc/arraydesc closure."""
    roots, hrefs = [], set()
    for i in keep:
        ti = lib.typeinfos[i]
        roots += lib.member_types(ti)
        hrefs.update(type_refs(lib, i, ti))
    tds, ads, th = lib.td_closure(roots)
    return hrefs | th, tds, ads


def used_names(lib, keep):
    out = {lib.header.NameOffset} if lib.header.NameOffset != -1 else set()
    for i in keep:
        ti = lib.typeinfos[i]
        out.add(ti.NameOffset)
        if ti.block is not None:
            out.update(ti.mnames)
            out.update(p.oName for f in ti.funcs for p in f.params if p.oName != -1)
    return out


def transform(lib, args):
    w = lib.what
    n = len(lib.typeinfos)
    tnames = [lib.name(ti.NameOffset) for ti in lib.typeinfos]
    by_name = {}
    for i, nm in enumerate(tnames):
        if nm in by_name:
            fail('%s: two types are named %s' % (w, nm))
        by_name[nm] = i

    def local(nm, opt):
        if nm not in by_name:
            fail('%s %s: no type of that name in %s' % (opt, nm, w))
        return by_name[nm]

    all_idx = list(range(n))
    refs_before, tds_before, ads_before = references(lib, all_idx)
    names_before = used_names(lib, all_idx)
    retarget = {}            # local hreftype -> new (import) hreftype
    dropped = set()
    notes = []

    # --import: new impinfo entries into the already imported library
    if args.imports:
        if not args.stdole:
            fail('--import needs --stdole')
        try:
            raw = open(args.stdole, 'rb').read()
        except OSError as e:
            fail('--stdole: %s' % e)
        imp = Library(extract_msft(raw, args.stdole), args.stdole, members=False)
        libid = imp.guid_at(imp.header.posguid)
        ifile = [off for off, f in lib.impfiles.items() if lib.guid_at(f.oGuid) == libid]
        if not ifile:
            fail('%s does not import the library of %s (no impfile entry with its GUID)' % (w, args.stdole))
        imp_by_name = {imp.name(ti.NameOffset): k for k, ti in enumerate(imp.typeinfos)}
        for nm in args.imports:
            li = local(nm, '--import')
            if nm not in imp_by_name:
                fail('--import %s: %s has no type of that name' % (nm, args.stdole))
            k = imp_by_name[nm]
            kind = imp.typeinfos[k].typekind & 0xf
            entry = types.SimpleNamespace(flags=(kind << 24) | len(lib.impinfos), oImpFile=ifile[0], oGuid=k)
            href = IMPINFO.size * len(lib.impinfos) | 1
            lib.impinfos.append(entry)
            retarget[lib.href_of(li)] = href
            dropped.add(li)
            notes.append('%s -> %s of %s (typeinfo %d, %s), hreftype 0x%x'
                         % (nm, nm, lib.impfiles[ifile[0]].filename.decode('latin-1'), k, TKIND[kind], href))
    for nm in args.drop:
        dropped.add(local(nm, '--drop'))
    if len(set(args.imports)) != len(args.imports):
        fail('--import: a name is given twice')

    # point references at the imports
    for td in lib.typedescs:
        if td.vt == VT_USERDEFINED and td.value in retarget:
            td.value = retarget[td.value]
    for r in lib.refs:
        if r.reftype in retarget:
            r.reftype = retarget[r.reftype]
    for ti in lib.typeinfos:
        if ti.typekind & 0xf in (TK_INTERFACE, TK_DISPATCH) and ti.datatype1 in retarget:
            ti.datatype1 = retarget[ti.datatype1]
    if lib.header.dispatchpos in retarget:
        lib.header.dispatchpos = retarget[lib.header.dispatchpos]

    # cascade: types referenced before, referenced only by dropped types now
    while True:
        keep = [i for i in all_idx if i not in dropped]
        refs_after = references(lib, keep)[0]
        orphans = {lib.index_of(h) for h in refs_before - refs_after} - dropped
        if not orphans or not args.drop_unreferenced:
            break
        dropped |= orphans
    for i in sorted(dropped):
        if lib.href_of(i) in refs_after:
            users = [tnames[k] for k in keep if lib.href_of(i) in references(lib, [k])[0]]
            fail('cannot drop %s: still referenced by %s' % (tnames[i], ', '.join(users)))
        if lib.typeinfos[i].posguid != -1:
            fail('cannot drop %s: it has a GUID' % tnames[i])
    keep = [i for i in all_idx if i not in dropped]
    refs_after, tds_after, ads_after = references(lib, keep)
    orphans = {lib.index_of(h) for h in refs_before - refs_after} - dropped
    for i in sorted(dropped):
        notes.append('dropped %s' % tnames[i])

    # --rename
    final = {i: tnames[i] for i in keep}
    renamed = {}
    for pair in args.rename:
        old, sep, new = pair.partition('=')
        if not sep or not old or not new:
            fail('--rename %s: expected OLD=NEW' % pair)
        i = local(old, '--rename')
        if i in dropped:
            fail('--rename %s: that type is dropped' % old)
        try:
            newb = new.encode('ascii')
        except UnicodeEncodeError:
            fail('--rename %s: non-ASCII names are not supported' % pair)
        if len(newb) > 0xff:
            fail('--rename %s: name too long' % pair)
        clash = [e for e in lib.names.values() if e.name.lower() == newb.lower()]
        if clash or new.lower() in (v.lower() for k, v in final.items() if k != i):
            fail('--rename %s: the library already has the name %s' % (pair, new))
        final[i] = new
        renamed[i] = newb

    # --order
    try:
        lines = open(args.order, encoding='ascii').read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        fail('--order: %s' % e)
    order = [ln.strip() for ln in lines if ln.strip() and not ln.strip().startswith('#')]
    pos = {nm: i for i, nm in final.items()}
    problems = []
    dup = sorted({nm for nm in order if order.count(nm) > 1})
    if dup:
        problems.append('listed more than once: ' + ' '.join(dup))
    extra = [nm for nm in order if nm not in pos]
    if extra:
        problems.append('not in the library: ' + ' '.join(extra))
    missing = [final[i] for i in keep if final[i] not in order]
    if missing:
        problems.append('missing from the order: ' + ' '.join(missing))
        left = [final[i] for i in orphans if final.get(i) in missing]
        if left:
            problems.append('(%s: referenced only by dropped types; --drop-unreferenced drops them)'
                            % ' '.join(left))
    if problems:
        fail('--order %s does not fit the library:\n  ' % args.order + '\n  '.join(problems))
    new_order = [pos[nm] for nm in order]

    return rebuild(lib, new_order, dropped, renamed, names_before, tds_before, tds_after,
                   ads_before, ads_after), notes


def rebuild(lib, new_order, dropped, renamed, names_before, tds_before, tds_after,
            ads_before, ads_after):
    h = lib.header
    new_index = {old: new for new, old in enumerate(new_order)}

    def href(v):
        if not is_local_href(v):
            return v
        i = lib.index_of(v)
        if i not in new_index:
            fail('internal: reference to dropped typeinfo %d left' % i)
        return lib.href_of(new_index[i])

    # typedesc and arraydesc tables: remove what only dropped types used
    td_gone = tds_before - tds_after
    td_map, tds = {}, []
    for k, td in enumerate(lib.typedescs):
        if k * TYPEDESC.size not in td_gone:
            td_map[k * TYPEDESC.size] = TYPEDESC.size * len(tds)
            tds.append(td)
    ad_gone = ads_before - ads_after
    ad_map, adbuf = {}, bytearray()
    for off, a in sorted(lib.arraydescs.items()):
        if off not in ad_gone:
            ad_map[off] = len(adbuf)
            a.elemtype = td_map[a.elemtype] if a.elemtype >= 0 else a.elemtype
            adbuf += ARRAYDESC.pack(a) + b''.join(ARRAYDIM.pack(d) for d in a.dims)

    def tdv(t):
        return td_map[t] if t >= 0 else t
    for td in tds:
        if td.vt in (VT_PTR, VT_SAFEARRAY) and td.value >= 0:
            td.value = td_map[td.value]
        elif td.vt == VT_CARRAY:
            td.value = ad_map[td.value]
        elif td.vt == VT_USERDEFINED and is_local_href(td.value):
            if lib.index_of(td.value) in new_index:
                td.value = href(td.value)
            else:
                fail('internal: kept typedesc refers to a dropped type')

    # name table: drop names only dropped types used, rename in place where possible
    keep_idx = list(new_index)
    names_after = used_names(lib, keep_idx)
    name_gone = (names_before - names_after)
    entries = []             # (old offset or None, namespace)
    slot_for = {}            # typeinfo index -> position in entries
    appended = []
    for i, newb in renamed.items():
        ti = lib.typeinfos[i]
        e = types.SimpleNamespace(hreftype=lib.href_of(i), next_hash=-1, flags=lib.names[ti.NameOffset].flags,
                                  hash=name_hash(newb), name=newb)
        used_elsewhere = ti.NameOffset in used_names(lib, [k for k in keep_idx if k != i])
        used_elsewhere |= ti.NameOffset == h.NameOffset
        if used_elsewhere:
            appended.append((i, e))
        else:
            name_gone.add(ti.NameOffset)
            slot_for[ti.NameOffset] = (i, e)
    new_for_ti = {}
    for off in sorted(lib.names):
        if off in slot_for:
            i, e = slot_for[off]
            new_for_ti[i] = len(entries)
            entries.append((None, e))
        elif off not in name_gone:
            entries.append((off, lib.names[off]))
    for i, e in appended:
        new_for_ti[i] = len(entries)
        entries.append((None, e))
    name_map, new_pos, nbuf = {}, [], bytearray()
    for old, e in entries:
        new_pos.append(len(nbuf))
        if old is not None:
            name_map[old] = len(nbuf)
        nbuf += bytes(NAMEINTRO.size) + e.name + b'W' * (-len(e.name) % 4)
    # hash chains: surviving entries keep their order, new ones go to the front
    chains = [[] for _ in range(NAMEHASH_BUCKETS)]
    for b, off in enumerate(lib.buckets):
        while off != -1:
            if off in name_map:
                chains[b].append(name_map[off])
            off = lib.names[off].next_hash
    for k, (old, e) in enumerate(entries):
        if old is None:
            chains[e.hash % NAMEHASH_BUCKETS].insert(0, new_pos[k])
    nxt = {}
    for chain in chains:
        for a, b in zip(chain, chain[1:] + [-1]):
            nxt[a] = b
    for k, (old, e) in enumerate(entries):
        hr = e.hreftype
        if is_local_href(hr):
            hr = href(hr) if lib.index_of(hr) in new_index else -1
        NAMEINTRO.write(nbuf, new_pos[k], types.SimpleNamespace(
            hreftype=hr, next_hash=nxt[new_pos[k]], namelen=s32(len(e.name) | e.flags << 8 | e.hash << 16)))
    hashbuf = struct.pack('<%di' % NAMEHASH_BUCKETS, *(c[0] if c else -1 for c in chains))

    def nm(off):
        if off == -1:
            return -1
        if off not in name_map:
            fail('internal: name 0x%x lost' % off)
        return name_map[off]

    # other tables
    for g in lib.guids:
        g.hreftype = href(g.hreftype)
    for r in lib.refs:
        r.reftype = href(r.reftype)

    # typeinfos and their member data, in the new order
    blocks = []
    tis = []
    for new, old in enumerate(new_order):
        ti = lib.typeinfos[old]
        kind = ti.typekind & 0xf
        ti.typekind = (ti.typekind & 0xffff) | new << 16
        ti.NameOffset = new_pos[new_for_ti[old]] if old in new_for_ti else nm(ti.NameOffset)
        if kind in (TK_INTERFACE, TK_DISPATCH):
            ti.datatype1 = href(ti.datatype1)
        elif kind == TK_ALIAS:
            ti.datatype1 = tdv(ti.datatype1)
        if ti.block is not None:
            b = ti.block
            for f in ti.funcs:
                f.DataType = tdv(f.DataType)
                FUNCREC.write(b, f.at, f)
                for p in f.params:
                    p.DataType = tdv(p.DataType)
                    p.oName = nm(p.oName)
                    PARAMREC.write(b, p.at, p)
            for v in ti.vars:
                v.DataType = tdv(v.DataType)
                VARREC.write(b, v.at, v)
            count = len(ti.mnames)
            trailer = len(b) - 12 * count
            struct.pack_into('<%di' % count, b, trailer + 4 * count, *(nm(x) for x in ti.mnames))
        blocks.append(ti.block or b'')
        tis.append(ti)

    h.nrtypeinfos = len(tis)
    h.nametablecount = len(entries)
    h.nametablechars = sum(len(e.name) for _, e in entries)
    h.NameOffset = nm(h.NameOffset)
    h.dispatchpos = href(h.dispatchpos)
    h.nimpinfos = len(lib.impinfos)

    seg = list(lib.seg)
    seg[S['TypeInfoTab']] = b''.join(TYPEINFO.pack(t) for t in tis)
    seg[S['ImpInfo']] = b''.join(IMPINFO.pack(x) for x in lib.impinfos)
    seg[S['RefTab']] = b''.join(REFREC.pack(x) for x in lib.refs)
    seg[S['GuidTab']] = b''.join(GUIDENT.pack(x) for x in lib.guids)
    seg[S['NameHashTab']] = hashbuf
    seg[S['NameTab']] = bytes(nbuf)
    seg[S['TypdescTab']] = b''.join(TYPEDESC.pack(x) for x in tds)
    seg[S['ArrayDescriptions']] = bytes(adbuf)

    # layout: header, help dll, typeinfo offsets, directory, segments (input order), member data
    pos = HEADER.size + (4 if lib.helpdll is not None else 0) + 4 * len(tis) + 15 * SEGDIR.size
    order = sorted(range(15), key=lambda i: (lib.segdir[i].offset == -1, lib.segdir[i].offset, i))
    segdir = [types.SimpleNamespace(**vars(sd)) for sd in lib.segdir]
    body = bytearray()
    for i in order:
        if not seg[i]:
            segdir[i].offset, segdir[i].length = -1, 0
            continue
        segdir[i].offset, segdir[i].length = pos + len(body), len(seg[i])
        body += seg[i]
    tail = pos + len(body)
    for ti, b in zip(tis, blocks):
        ti.memoffset = tail
        tail += len(b)
    # the typeinfo records carry memoffset: write them again now that it is known
    start = segdir[S['TypeInfoTab']].offset - pos
    body[start:start + len(tis) * TYPEINFO.size] = b''.join(TYPEINFO.pack(t) for t in tis)

    out = bytearray(HEADER.pack(h))
    if lib.helpdll is not None:
        out += struct.pack('<i', lib.helpdll)
    out += struct.pack('<%di' % len(tis), *(i * TYPEINFO.size for i in range(len(tis))))
    out += b''.join(SEGDIR.pack(sd) for sd in segdir)
    out += body
    for b in blocks:
        out += b
    return bytes(out)


def main(argv=None):
    ap = argparse.ArgumentParser(description='Reorder, rename and trim the types of an MSFT type library.')
    ap.add_argument('--order', required=True, help='file with the wanted type order, one name per line')
    ap.add_argument('--import', dest='imports', action='append', default=[], metavar='NAME',
                    help='replace local type NAME by the one of the --stdole library')
    ap.add_argument('--stdole', help='the imported library (stdole2.tlb)')
    ap.add_argument('--drop', action='append', default=[], metavar='NAME', help='drop local type NAME')
    ap.add_argument('--drop-unreferenced', action='store_true',
                    help='drop types that were referenced only by dropped types')
    ap.add_argument('--rename', action='append', default=[], metavar='OLD=NEW', help='rename a type')
    ap.add_argument('input')
    ap.add_argument('output')
    args = ap.parse_args(argv)
    try:
        try:
            data = open(args.input, 'rb').read()
        except OSError as e:
            fail(str(e))
        lib = Library(data, args.input)
        out, notes = transform(lib, args)
        # read the result back: it must parse and be self-consistent
        Library(out, args.output + ' (result)')
    except Fail as e:
        print('tlbfix: error: %s' % e, file=sys.stderr)
        return 1
    except (struct.error, KeyError, IndexError, ValueError, OverflowError) as e:
        print('tlbfix: error: %s: input not understood (%s: %s)' % (args.input, type(e).__name__, e),
              file=sys.stderr)
        return 1
    with open(args.output, 'wb') as f:
        f.write(out)
    for note in notes:
        print('tlbfix: ' + note)
    return 0


if __name__ == '__main__':
    sys.exit(main())
