/*
 * Stores each contact, task and appointment as a text file of lines in a per-kind folder, and
 * converts between those files and in-memory items. Static tables give each kind's field names,
 * types and defaults, and FieldSet holds one value slot per table row, reading back the row's
 * default for a slot never set. Save writes a header, a kind line, one line per set field,
 * attendee lines and an optional recurrence block, and Load accepts only that shape. Listing, bulk
 * reading, saving and deleting take the pim lock file, shared or exclusive, while Get reads a
 * single file without it.
 */
#include "pimstore.h"
#include "fileio.h"
#include "textcodec.h"
#include <algorithm>
#include <cstdint>
#include <cwchar>

namespace handheld {

namespace {

// First non-empty line of every item file; Load rejects a file whose first non-empty line differs,
// so changing this text makes existing files unreadable.
const char kItemHeader[] = "handheld-item 1";

// Each kind's fields by the object model's property names. The contact keeps all three postal
// addresses, so the layer above can take whichever its interface declares first.
const FieldDef kContactFields[] = {
    {L"FileAs", FieldType::text, 0},
    {L"FirstName", FieldType::text, 0},
    {L"MiddleName", FieldType::text, 0},
    {L"LastName", FieldType::text, 0},
    {L"Title", FieldType::text, 0},
    {L"Suffix", FieldType::text, 0},
    {L"CompanyName", FieldType::text, 0},
    {L"BusinessTelephoneNumber", FieldType::text, 0},
    {L"HomeTelephoneNumber", FieldType::text, 0},
    {L"MobileTelephoneNumber", FieldType::text, 0},
    {L"BusinessFaxNumber", FieldType::text, 0},
    {L"HomeFaxNumber", FieldType::text, 0},
    {L"PagerNumber", FieldType::text, 0},
    {L"Email1Address", FieldType::text, 0},
    {L"Email2Address", FieldType::text, 0},
    {L"WebPage", FieldType::text, 0},
    {L"HomeAddressStreet", FieldType::text, 0},
    {L"HomeAddressCity", FieldType::text, 0},
    {L"HomeAddressState", FieldType::text, 0},
    {L"HomeAddressPostalCode", FieldType::text, 0},
    {L"HomeAddressCountry", FieldType::text, 0},
    {L"BusinessAddressStreet", FieldType::text, 0},
    {L"BusinessAddressCity", FieldType::text, 0},
    {L"BusinessAddressState", FieldType::text, 0},
    {L"BusinessAddressPostalCode", FieldType::text, 0},
    {L"BusinessAddressCountry", FieldType::text, 0},
    {L"OtherAddressStreet", FieldType::text, 0},
    {L"OtherAddressCity", FieldType::text, 0},
    {L"OtherAddressState", FieldType::text, 0},
    {L"OtherAddressPostalCode", FieldType::text, 0},
    {L"OtherAddressCountry", FieldType::text, 0},
    {L"Birthday", FieldType::date, kNoDate},
    {L"Body", FieldType::text, 0},
};

// Task dates default to kNoDate, so an unset date reads as the object model's unset value rather
// than as zero.
const FieldDef kTaskFields[] = {
    {L"Subject", FieldType::text, 0},
    {L"Body", FieldType::text, 0},
    {L"StartDate", FieldType::date, kNoDate},
    {L"DueDate", FieldType::date, kNoDate},
    {L"Importance", FieldType::number, 1}, // normal
    {L"Complete", FieldType::boolean, 0},
    {L"ReminderSet", FieldType::boolean, 0},
    {L"ReminderTime", FieldType::date, kNoDate},
};

// BusyStatus and ReminderMinutesBeforeStart have non-zero defaults, which the getters return until
// the field is set.
const FieldDef kAppointmentFields[] = {
    {L"Subject", FieldType::text, 0},
    {L"Body", FieldType::text, 0},
    {L"Location", FieldType::text, 0},
    {L"Categories", FieldType::text, 0},
    {L"Start", FieldType::date, kNoDate},
    {L"End", FieldType::date, kNoDate},
    {L"AllDayEvent", FieldType::boolean, 0},
    {L"BusyStatus", FieldType::number, 2}, // busy
    {L"Sensitivity", FieldType::number, 0},
    {L"ReminderSet", FieldType::boolean, 0},
    {L"ReminderMinutesBeforeStart", FieldType::number, 15},
};

// The pattern of a recurring appointment, held in Item::recurrence; NoEndDate has fallback 1, so
// it reads true until set.
const FieldDef kRecurrenceFields[] = {
    {L"RecurrenceType", FieldType::number, 0},
    {L"Interval", FieldType::number, 1},
    {L"DayOfWeekMask", FieldType::number, 0},
    {L"DayOfMonth", FieldType::number, 0},
    {L"Instance", FieldType::number, 0},
    {L"MonthOfYear", FieldType::number, 0},
    {L"Occurrences", FieldType::number, 0},
    {L"NoEndDate", FieldType::boolean, 1},
    {L"PatternStartDate", FieldType::date, kNoDate},
    {L"PatternEndDate", FieldType::date, kNoDate},
};

// N is deduced from the array, so each schema's count always matches the length of its table.
template <size_t N>
constexpr FieldSchema MakeSchema(const FieldDef (&defs)[N])
{
    return FieldSchema{defs, N};
}

const FieldSchema kContactSchema = MakeSchema(kContactFields);
const FieldSchema kTaskSchema = MakeSchema(kTaskFields);
const FieldSchema kAppointmentSchema = MakeSchema(kAppointmentFields);
const FieldSchema kRecurrenceSchema = MakeSchema(kRecurrenceFields);

// Ties each kind to the word written on an item file's kind line and to its folder under the pim
// root.
struct KindInfo {
    ItemKind kind;
    const wchar_t* name;
    const wchar_t* folder;
};

const KindInfo kKinds[] = {
    {ItemKind::contact, L"contact", L"contacts"},
    {ItemKind::task, L"task", L"tasks"},
    {ItemKind::appointment, L"appointment", L"appointments"},
};

// Linear lookup; a kind not in kKinds falls back to the contact entry, so callers always get a
// name and a folder.
const KindInfo& InfoOf(ItemKind kind)
{
    for (const KindInfo& k : kKinds) {
        if (k.kind == kind) return k;
    }
    return kKinds[0];
}

// Reverse of the kind word: only the three exact lower-case names match, and on no match *kind is
// left untouched.
bool KindFromName(const std::wstring& name, ItemKind* kind)
{
    for (const KindInfo& k : kKinds) {
        if (name == k.name) {
            *kind = k.kind;
            return true;
        }
    }
    return false;
}

// The text of one value on an item line: a quoted text, "f" plus the double's bits for a date so
// it reloads exactly, or "d" plus the value truncated to int32 for numbers and booleans, e.g.
// BusyStatus 2 gives d2.
std::string FieldData(const FieldSet& set, size_t i)
{
    switch (set.Schema().defs[i].type) {
    case FieldType::text: return QuoteText(set.TextAt(i));
    case FieldType::date: return "f" + DoubleBits(set.ValueAt(i));
    default: return "d" + std::to_string(static_cast<int32_t>(set.ValueAt(i)));
    }
}

// Writes one line per set field only, in schema order; unset fields are left out, so after a
// reload they still read as their defaults.
std::string FieldLines(const char* word, const FieldSet& set)
{
    std::string out;
    for (size_t i = 0; i < set.Schema().count; ++i) {
        if (!set.IsSetAt(i)) continue;
        out += std::string(word) + " " + QuoteText(set.Schema().defs[i].name) + " " + FieldData(set, i) + "\n";
    }
    return out;
}

// "field NAME DATA" into the set; false for an unknown name or data of another type.
bool ReadField(const std::vector<Token>& t, FieldSet* set)
{
    // The name must be quoted and match a row exactly; its offset in the table is the slot index.
    if (t.size() != 3 || !t[1].quoted) return false;
    const FieldSchema& schema = set->Schema();
    const FieldDef* def = schema.Find(t[1].text);
    if (!def) return false;
    size_t index = static_cast<size_t>(def - schema.defs);
    if (def->type == FieldType::text) {
        if (!t[2].quoted) return false;
        // SetAt overwrites, so when a field appears twice in a file the later line wins.
        set->SetAt(index, t[2].text, 0);
        return true;
    }
    // Non-text data must be a bare word whose first character is the type prefix checked below.
    if (t[2].quoted || t[2].word.empty()) return false;
    if (def->type == FieldType::date) {
        double d;
        if (t[2].word[0] != 'f' || !DoubleFromBits(t[2].word.substr(1), &d)) return false;
        set->SetAt(index, L"", d);
        return true;
    }
    int64_t n;
    // The value after "d" must fit int32, so a value above 2147483647 is rejected even though it
    // parses as int64; booleans further accept only d0 or d1.
    if (t[2].word[0] != 'd' || !ParseInt64(t[2].word.substr(1), &n) || n < INT32_MIN || n > INT32_MAX) return false;
    if (def->type == FieldType::boolean && n != 0 && n != 1) return false;
    set->SetAt(index, L"", static_cast<double>(n));
    return true;
}

// Eight upper-case hex digits, zero-padded: OID 5 gives 00000005 and OID 255 gives 000000FF, which
// is the 13-character name ListLocked looks for.
std::wstring OidName(uint32_t oid)
{
    wchar_t buf[16];
    swprintf(buf, 16, L"%08X", oid);
    return buf;
}

} // namespace

const wchar_t* ItemKindName(ItemKind kind) { return InfoOf(kind).name; }

// Linear, case-sensitive search that returns the first row with that name.
const FieldDef* FieldSchema::Find(const std::wstring& name) const
{
    for (size_t i = 0; i < count; ++i) {
        if (name == defs[i].name) return &defs[i];
    }
    return nullptr;
}

// The contact schema also serves any value other than task and appointment.
const FieldSchema& SchemaOf(ItemKind kind)
{
    switch (kind) {
    case ItemKind::task: return kTaskSchema;
    case ItemKind::appointment: return kAppointmentSchema;
    default: return kContactSchema;
    }
}

const FieldSchema& RecurrenceSchema() { return kRecurrenceSchema; }

// A null schema means the contact schema, so a default-constructed FieldSet, as in a fresh Item,
// has contact slots until Item::New replaces it. The three vectors keep the schema's length for
// the set's whole life.
FieldSet::FieldSet(const FieldSchema* schema) : m_schema(schema ? schema : &kContactSchema)
{
    m_set.assign(m_schema->count, false);
    m_text.assign(m_schema->count, std::wstring());
    m_value.assign(m_schema->count, 0.0);
}

// Returns -1 both for an unknown name and for a known name of another type; e.g.
// Number(L"Subject") finds a text row, so it reads as 0.
int FieldSet::IndexOf(const std::wstring& name, FieldType type) const
{
    const FieldDef* def = m_schema->Find(name);
    if (!def || def->type != type) return -1;
    return static_cast<int>(def - m_schema->defs);
}

std::wstring FieldSet::Text(const std::wstring& name) const
{
    int i = IndexOf(name, FieldType::text);
    return i < 0 ? std::wstring() : m_text[i];
}

// An unset slot yields the row's fallback, e.g. Importance unset reads 1 and BusyStatus unset
// reads 2.
int32_t FieldSet::Number(const std::wstring& name) const
{
    int i = IndexOf(name, FieldType::number);
    if (i < 0) return 0;
    return static_cast<int32_t>(m_set[i] ? m_value[i] : m_schema->defs[i].fallback);
}

bool FieldSet::Bool(const std::wstring& name) const
{
    int i = IndexOf(name, FieldType::boolean);
    if (i < 0) return false;
    return (m_set[i] ? m_value[i] : m_schema->defs[i].fallback) != 0;
}

// An unknown name and an unset date both read as kNoDate.
double FieldSet::Date(const std::wstring& name) const
{
    int i = IndexOf(name, FieldType::date);
    if (i < 0) return kNoDate;
    return m_set[i] ? m_value[i] : m_schema->defs[i].fallback;
}

bool FieldSet::SetText(const std::wstring& name, const std::wstring& value)
{
    int i = IndexOf(name, FieldType::text);
    if (i < 0) return false;
    SetAt(static_cast<size_t>(i), value, 0);
    return true;
}

bool FieldSet::SetNumber(const std::wstring& name, int32_t value)
{
    int i = IndexOf(name, FieldType::number);
    if (i < 0) return false;
    SetAt(static_cast<size_t>(i), L"", value);
    return true;
}

bool FieldSet::SetBool(const std::wstring& name, bool value)
{
    int i = IndexOf(name, FieldType::boolean);
    if (i < 0) return false;
    SetAt(static_cast<size_t>(i), L"", value ? 1 : 0);
    return true;
}

bool FieldSet::SetDate(const std::wstring& name, double value)
{
    int i = IndexOf(name, FieldType::date);
    if (i < 0) return false;
    SetAt(static_cast<size_t>(i), L"", value);
    return true;
}

// Unlike the typed getters, this matches the name whatever the field's type.
bool FieldSet::IsSet(const std::wstring& name) const
{
    const FieldDef* def = m_schema->Find(name);
    return def && m_set[static_cast<size_t>(def - m_schema->defs)];
}

// Returns every slot to unset, so getters fall back to defaults and Save writes no line for any
// field.
void FieldSet::ClearAll()
{
    m_set.assign(m_schema->count, false);
    m_text.assign(m_schema->count, std::wstring());
    m_value.assign(m_schema->count, 0.0);
}

// No bounds or type check here: callers pass an index taken from the schema; text slots get value
// 0 and the other slots get empty text.
void FieldSet::SetAt(size_t index, const std::wstring& text, double value)
{
    m_set[index] = true;
    m_text[index] = text;
    m_value[index] = value;
}

// Both sets are rebuilt with the kind's schema and the recurrence schema; oid stays 0 and
// recurring stays false.
Item Item::New(ItemKind kind)
{
    Item item;
    item.kind = kind;
    item.fields = FieldSet(&SchemaOf(kind));
    item.recurrence = FieldSet(&RecurrenceSchema());
    return item;
}

// Gives root\contacts, root\tasks or root\appointments.
std::wstring PimStore::KindFolder(ItemKind kind) const { return m_root + L"\\" + InfoOf(kind).folder; }

// E.g. OID 10 of a task gives root\tasks\0000000A.item.
std::wstring PimStore::ItemFile(ItemKind kind, uint32_t oid) const
{
    return KindFolder(kind) + L"\\" + OidName(oid) + L".item";
}

// The caller must hold the pim lock. A missing kind folder counts as an empty list. Only plain
// files named with eight characters plus ".item" are considered; each of the eight is narrowed to
// a byte, with '?' for a non-ASCII character, before hex parsing, and OID 0 is skipped. Ascending
// order is first-save order because Save hands out OIDs in increasing order.
Status PimStore::ListLocked(ItemKind kind, std::vector<uint32_t>* oids) const
{
    oids->clear();
    std::vector<DirEntry> entries;
    Status s = ListFolder(KindFolder(kind), &entries);
    if (s == Status::notFound) return Status::ok; // no item of the kind was ever saved
    if (s != Status::ok) return s;
    for (const DirEntry& e : entries) {
        if (e.folder || e.name.size() != 13 || e.name.compare(8, 5, L".item") != 0) continue;
        std::string digits;
        for (size_t i = 0; i < 8; ++i) digits += static_cast<char>(e.name[i] < 0x80 ? e.name[i] : '?');
        uint32_t oid;
        if (ParseHex32(digits, &oid) && oid) oids->push_back(oid);
    }
    std::sort(oids->begin(), oids->end());
    return Status::ok;
}

Status PimStore::List(ItemKind kind, std::vector<uint32_t>* oids) const
{
    AreaLock lock(LockFile(), AreaLock::shared);
    if (!lock.Held()) return Status::ioError;
    return ListLocked(kind, oids);
}

// The shared lock is held across the listing and every load, so no Save or Delete runs between
// them; the first failing load ends the call with items partly filled.
Status PimStore::ReadAll(ItemKind kind, std::vector<Item>* items) const
{
    items->clear();
    AreaLock lock(LockFile(), AreaLock::shared);
    if (!lock.Held()) return Status::ioError;
    std::vector<uint32_t> oids;
    Status s = ListLocked(kind, &oids);
    if (s != Status::ok) return s;
    for (uint32_t oid : oids) {
        Item item;
        s = Load(kind, oid, &item);
        if (s != Status::ok) return s;
        items->push_back(item);
    }
    return Status::ok;
}

// Parses line by line: a CR before the LF is dropped and blank lines are skipped. The first
// non-empty line must be the header, and every other line starts with an unquoted word. Field
// lines must come before recurrence, rfield lines after it, recurrence may appear only once, and
// any other word fails. *item is written only on success, so on ioError the caller's item is
// unchanged.
Status PimStore::Load(ItemKind kind, uint32_t oid, Item* item) const
{
    std::string text;
    Status s = ReadWholeFile(ItemFile(kind, oid), &text);
    if (s != Status::ok) return s;
    Item read = Item::New(kind);
    read.oid = oid;
    bool inRecurrence = false, sawKind = false;
    size_t pos = 0;
    bool sawHeader = false;
    std::vector<Token> t;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (!sawHeader) {
            if (line != kItemHeader) return Status::ioError;
            sawHeader = true;
            continue;
        }
        if (!Tokenize(line, &t) || t.empty() || t[0].quoted) return Status::ioError;
        const std::string& word = t[0].word;
        bool ok;
        if (word == "kind") {
            ItemKind stored;
            // The stored kind must equal the kind whose folder was read, so a file placed in
            // another kind's folder fails to load.
            ok = t.size() == 2 && !t[1].quoted && KindFromName(FromUtf8(t[1].word), &stored) && stored == kind;
            sawKind = ok;
        } else if (word == "field") {
            ok = !inRecurrence && ReadField(t, &read.fields);
        } else if (word == "attendee") {
            ok = t.size() == 3 && t[1].quoted && t[2].quoted;
            if (ok) read.recipients.push_back(Attendee{t[1].text, t[2].text});
        } else if (word == "recurrence") {
            ok = t.size() == 1 && !inRecurrence;
            inRecurrence = read.recurring = true;
        } else if (word == "rfield") {
            ok = inRecurrence && ReadField(t, &read.recurrence);
        } else {
            ok = false;
        }
        if (!ok) return Status::ioError;
    }
    // A file holding only the header, or lacking a kind line, is rejected.
    if (!sawHeader || !sawKind) return Status::ioError;
    *item = read;
    return Status::ok;
}

// Tries contact, task, then appointment, and returns the first outcome other than notFound,
// including ioError. Save never hands out 0, so OID 0 returns notFound without touching any file.
Status PimStore::Get(uint32_t oid, Item* item) const
{
    if (oid == 0) return Status::notFound;
    for (const KindInfo& k : kKinds) {
        Status s = Load(k.kind, oid, item);
        if (s != Status::notFound) return s;
    }
    return Status::notFound;
}

Status PimStore::Get(ItemKind kind, uint32_t oid, Item* item) const
{
    if (oid == 0) return Status::notFound;
    return Load(kind, oid, item);
}

Status PimStore::Save(Item& item) const
{
    // The exclusive lock covers both the counter update and the file replace, so two saves cannot
    // take the same number.
    AreaLock lock(LockFile(), AreaLock::exclusive);
    if (!lock.Held()) return Status::ioError;
    uint32_t oid = item.oid;
    if (oid == 0) {
        // The counter moves on before the item is written, so a failed write loses a number, never
        // gives one out twice.
        std::wstring counter = m_root + L"\\next.txt";
        std::string text;
        Status s = ReadCounterFile(Counts(), counter, &text);
        if (s != Status::ok && s != Status::notFound) return s;
        int64_t next = 1;
        std::vector<Token> t;
        // Only the first line counts, and it must read "oid N"; a missing counter file leaves next
        // at 1.
        if (s == Status::ok && Tokenize(text.substr(0, text.find('\n')), &t) && t.size() == 2 && t[0].word == "oid")
            ParseInt64(t[1].word, &next);
        // Keeps OIDs within 1..0xFFFFFFFE, so they fit uint32 and are never 0; e.g. a counter of
        // "oid 7" is rewritten as "oid 8" and this item gets 7.
        if (next < 1 || next >= 0xFFFFFFFFLL) return Status::ioError;
        s = WriteCounterFile(Counts(), counter, "oid " + std::to_string(next + 1) + "\n");
        if (s != Status::ok) return s;
        oid = static_cast<uint32_t>(next);
        // The folder is made only for a new item; an existing OID whose file is gone returns
        // notFound instead of recreating the file.
        if (!MakeFolders(KindFolder(item.kind))) return Status::ioError;
    } else if (!IsFile(ItemFile(item.kind, oid))) {
        return Status::notFound;
    }
    // The same shape Load accepts: header, kind line, field lines, attendee lines, then an
    // optional recurrence block.
    std::string out = std::string(kItemHeader) + "\n";
    out += "kind " + ToUtf8(InfoOf(item.kind).name) + "\n";
    out += FieldLines("field", item.fields);
    for (const Attendee& a : item.recipients) out += "attendee " + QuoteText(a.name) + " " + QuoteText(a.address) + "\n";
    if (item.recurring) out += "recurrence\n" + FieldLines("rfield", item.recurrence);
    Status s = ReplaceWholeFile(ItemFile(item.kind, oid), out);
    Counts().Advance(ChangeCounts::content);
    if (s != Status::ok) return s;
    // The OID is stored back only after the write succeeds, so a failed first save leaves item.oid
    // at 0.
    item.oid = oid;
    return Status::ok;
}

Status PimStore::Delete(uint32_t oid) const
{
    // Checks each kind's folder in turn and deletes the first file found; OIDs come from one
    // counter across kinds, so that file is the item.
    if (oid == 0) return Status::notFound;
    AreaLock lock(LockFile(), AreaLock::exclusive);
    if (!lock.Held()) return Status::ioError;
    for (const KindInfo& k : kKinds) {
        std::wstring file = ItemFile(k.kind, oid);
        if (!IsFile(file)) continue;
        if (!DeleteFileW(file.c_str())) return Status::ioError;
        Counts().Advance(ChangeCounts::content);
        return Status::ok;
    }
    return Status::notFound;
}

} // namespace handheld
