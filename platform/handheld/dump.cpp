// The listing of a handheld. Lines are indented by two blanks per level; texts are quoted with the
// store's escapes, so a line ending inside a body stays visible; dates are wall-clock times.
#include "dates.h"
#include "filesystem.h"
#include "fileio.h"
#include "mailstore.h"
#include "pimstore.h"
#include "registry.h"
#include "tool.h"
#include <algorithm>
#include <cstdio>
#include <cstring>

namespace handheld {

namespace {

std::string Indent(int level) { return std::string(static_cast<size_t>(level) * 2, ' '); }

std::string Hex32(uint32_t n)
{
    char buf[16];
    snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(n));
    return buf;
}

// The first 16 bytes as the device writes an entry ID: a GUID text in braces.
std::string GuidText(const std::string& bytes)
{
    // Input shorter than 16 bytes cannot form a GUID, so it is shown as plain hex.
    if (bytes.size() < 16) return ToHex(bytes);
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes.data());
    char buf[48];
    // The first three groups are printed with their bytes reversed and the last eight bytes in
    // stored order. For example, stored bytes 01 02 03 04 begin the text as {04030201.
    snprintf(buf, sizeof buf, "{%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X}", b[3], b[2],
             b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return buf;
}

std::string FileTimeText(uint64_t t)
{
    CalendarTime c;
    // A tick count that decodes past year 30827 is printed as the raw decimal number.
    if (!FileTimeParts(t, &c)) return std::to_string(t);
    return FormatCalendarTime(c);
}

std::string OleDateText(double d)
{
    // kNoDate is checked before decoding, so the marker never reaches the OleDateParts range test.
    if (d == kNoDate) return "no date";
    CalendarTime c;
    // An OLE date outside the range OleDateParts accepts is printed as the text DoubleBits gives
    // for it, not as a calendar time.
    if (!OleDateParts(d, &c)) return "date " + DoubleBits(d);
    return FormatCalendarTime(c);
}

std::string Count(size_t n, const char* thing)
{
    // Count(1, "store") gives "1 store" and Count(3, "message") gives "3 messages". Zero also
    // takes the plural.
    return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

std::string BytesText(const std::string& bytes)
{
    // Values over 64 bytes show only their length, so long binary properties keep the listing to
    // one short line each.
    if (bytes.size() > 64) return std::to_string(bytes.size()) + " bytes";
    return "x" + ToHex(bytes);
}

std::string PropText(const PropValue& v)
{
    // Tag types not handled below fall out of the switch and print v.number in decimal.
    switch (TagType(v.tag)) {
    case ptUnicode: return QuoteText(v.text);
    case ptSysTime: return FileTimeText(static_cast<uint64_t>(v.number));
    case ptBoolean: return v.number ? "true" : "false";
    case ptFloat:
    case ptDouble:
    case ptAppTime: {
        char buf[40];
        snprintf(buf, sizeof buf, "%.6f", v.real);
        return buf;
    }
    case ptBinary: {
        // Entry IDs show as the device program writes them.
        EntryId id;
        // The GUID form is used only when the bytes parse as an EntryId; any other binary value
        // goes to BytesText.
        if (EntryId::FromBytes(v.bytes, &id)) return GuidText(v.bytes);
        return BytesText(v.bytes);
    }
    case ptString8:
    case ptClsid: return BytesText(v.bytes);
    }
    return std::to_string(v.number);
}

void DumpProps(const PropList& props, int level, std::string& out)
{
    for (const PropValue& v : props.Values()) {
        std::string name = PropName(v.tag);
        // A tag with no known name is shown as hex padded to eight digits, e.g. tag 0x1234 becomes
        // "0x00001234".
        if (name.empty()) name = "0x" + Hex32(v.tag);
        out += Indent(level) + name + " = " + PropText(v) + "\n";
    }
}

bool LessNoCase(const DirEntry& a, const DirEntry& b)
{
    // The TRUE argument makes the ordinal comparison ignore case, so the file order is the same on
    // every run whatever order the folder enumeration returns.
    return CompareStringOrdinal(a.name.c_str(), -1, b.name.c_str(), -1, TRUE) == CSTR_LESS_THAN;
}

// The host path and the device path are walked side by side. Because device starts empty,
// top-level entries print as "\name". Every entry sits at one indent, and each folder's contents
// follow right after its own line.
void DumpFiles(const std::wstring& host, const std::wstring& device, std::string& out)
{
    std::vector<DirEntry> entries;
    // A folder that cannot be listed adds nothing, and the dump goes on without an error.
    if (ListFolder(host, &entries) != Status::ok) return;
    std::sort(entries.begin(), entries.end(), LessNoCase);
    for (const DirEntry& e : entries) {
        std::wstring path = device + L"\\" + e.name;
        if (e.folder) {
            out += Indent(1) + ToUtf8(path) + "\\\n";
            DumpFiles(host + L"\\" + e.name, path, out);
        } else {
            out += Indent(1) + ToUtf8(path) + " (" + std::to_string(e.size) + " bytes)\n";
        }
    }
}

std::string RegDataText(const RegValue& v)
{
    // Only a value of exactly 4 bytes is read as a number. memcpy avoids reading through a
    // possibly unaligned pointer.
    if (v.type == REG_DWORD && v.data.size() == 4) {
        uint32_t n;
        memcpy(&n, v.data.data(), 4);
        return "dword " + std::to_string(n);
    }
    // String data is UTF-16, so an odd byte count cannot be decoded and falls through to the typed
    // raw form.
    if ((v.type == REG_SZ || v.type == REG_EXPAND_SZ) && v.data.size() % 2 == 0) {
        std::wstring text(v.data.size() / 2, L'\0');
        memcpy(&text[0], v.data.data(), v.data.size());
        while (!text.empty() && text.back() == L'\0') text.pop_back();
        return (v.type == REG_SZ ? "sz " : "expand_sz ") + QuoteText(text);
    }
    return "type " + std::to_string(v.type) + " " + BytesText(v.data);
}

Status DumpRegistry(const Handheld& handheld, std::string& out)
{
    Registry registry(handheld);
    for (Hive hive : {Hive::localMachine, Hive::currentUser, Hive::classesRoot, Hive::users}) {
        HiveData data;
        LONG r = registry.ReadHive(hive, &data);
        if (r != ERROR_SUCCESS) return Status::ioError;
        std::vector<RegKey> keys;
        for (const RegKey& k : data.keys) {
            // Keys with an empty path and no values carry nothing to show, so they are left out.
            if (!k.path.empty() || !k.values.empty()) keys.push_back(k);
        }
        // Local machine and current user always get a heading, even when empty. The other hives
        // appear only when they hold keys.
        if (keys.empty() && hive != Hive::localMachine && hive != Hive::currentUser) continue;
        out += "\nregistry " + ToUtf8(HiveName(hive)) + "\n";
        for (const RegKey& k : keys) {
            out += Indent(1) + "[" + ToUtf8(k.path) + "]\n";
            for (const RegValue& v : k.values) out += Indent(2) + QuoteText(v.name) + " = " + RegDataText(v) + "\n";
        }
    }
    return Status::ok;
}

// The first failing store, folder or message listing ends the walk and returns its status. What
// was appended to out up to then is discarded by Dump.
Status DumpMail(const Handheld& handheld, std::string& out)
{
    MessageStore mail(handheld);
    std::vector<StoreRecord> stores;
    Status s = mail.ListStores(&stores);
    if (s != Status::ok) return s;
    out += "\nmail: " + Count(stores.size(), "store") + "\n";
    for (const StoreRecord& store : stores) {
        out += Indent(1) + "store " + QuoteText(store.DisplayName()) + " " + GuidText(store.id.Bytes()) + "\n";
        DumpProps(store.props, 2, out);
        std::vector<FolderRecord> folders;
        s = mail.ListFolders(store.id, &folders);
        if (s != Status::ok) return s;
        for (const FolderRecord& folder : folders) {
            std::vector<MessageRecord> messages;
            s = mail.ListMessages(folder.id, &messages);
            if (s != Status::ok) return s;
            out += Indent(2) + "folder " + QuoteText(folder.DisplayName()) + " " + GuidText(folder.id.Bytes()) + ": " +
                   Count(messages.size(), "message") + "\n";
            for (const MessageRecord& m : messages) {
                out += Indent(3) + "message " + GuidText(m.id.Bytes()) + "\n";
                DumpProps(m.props, 4, out);
                // Recipients have no number of their own and are numbered from 1 in list order.
                for (size_t i = 0; i < m.recipients.size(); ++i) {
                    out += Indent(4) + "recipient " + std::to_string(i + 1) + "\n";
                    DumpProps(m.recipients[i], 5, out);
                }
                for (const AttachmentRecord& a : m.attachments) {
                    out += Indent(4) + "attachment " + std::to_string(a.number) + ": " + Count(a.dataSize, "byte") +
                           " of data\n";
                    DumpProps(a.props, 5, out);
                }
            }
        }
    }
    return Status::ok;
}

void DumpFields(const FieldSet& set, int level, std::string& out)
{
    const FieldSchema& schema = set.Schema();
    // Fields are shown in schema order, and unset fields are skipped entirely.
    for (size_t i = 0; i < schema.count; ++i) {
        if (!set.IsSetAt(i)) continue;
        std::string value;
        switch (schema.defs[i].type) {
        case FieldType::text: value = QuoteText(set.TextAt(i)); break;
        case FieldType::date: value = OleDateText(set.ValueAt(i)); break;
        case FieldType::boolean: value = set.ValueAt(i) != 0 ? "true" : "false"; break;
        // Number fields are stored as doubles and printed as 32-bit signed integers.
        case FieldType::number: value = std::to_string(static_cast<int32_t>(set.ValueAt(i))); break;
        }
        out += Indent(level) + ToUtf8(schema.defs[i].name) + " = " + value + "\n";
    }
}

Status DumpItems(const Handheld& handheld, std::string& out)
{
    PimStore pim(handheld);
    const struct {
        ItemKind kind;
        const char* title;
    } kinds[] = {{ItemKind::contact, "contacts"}, {ItemKind::task, "tasks"}, {ItemKind::appointment, "appointments"}};
    for (const auto& k : kinds) {
        std::vector<Item> items;
        Status s = pim.ReadAll(k.kind, &items);
        if (s != Status::ok) return s;
        // Each kind gets its heading and item count, even when it has no items.
        out += "\n" + std::string(k.title) + ": " + std::to_string(items.size()) + "\n";
        for (const Item& item : items) {
            out += Indent(1) + ToUtf8(ItemKindName(item.kind)) + " " + std::to_string(item.oid) + "\n";
            DumpFields(item.fields, 2, out);
            for (const Attendee& a : item.recipients)
                out += Indent(2) + "attendee " + QuoteText(a.name) + " " + QuoteText(a.address) + "\n";
            // The recurrence fields are printed only for recurring items, one level deeper under a
            // "recurrence" line.
            if (item.recurring) {
                out += Indent(2) + "recurrence\n";
                DumpFields(item.recurrence, 3, out);
            }
        }
    }
    return Status::ok;
}

} // namespace

// The text is built in a local string and stored in *text only when every section succeeds, so a
// failure leaves *text as it was.
Status Dump(const Handheld& handheld, std::string* text)
{
    std::string out = "handheld " + ToUtf8(handheld.Root()) + "\n";
    OsVersion v = handheld.GetOsVersion();
    out += "tag " + Hex32(handheld.Tag()) + "\n";
    out += "os " + std::to_string(v.major) + "." + std::to_string(v.minor) + " build " + std::to_string(v.build) + "\n";
    out += "clock offset " + std::to_string(handheld.ClockOffset()) + "\n";
    out += "\nfiles\n";
    // The file listing cannot fail the dump. The registry, mail and PIM sections run in that
    // order, and each runs only while the one before returned ok.
    DumpFiles(FileSystem(handheld).HostRoot(), L"", out);
    Status s = DumpRegistry(handheld, out);
    if (s == Status::ok) s = DumpMail(handheld, out);
    if (s == Status::ok) s = DumpItems(handheld, out);
    if (s == Status::ok) *text = out;
    return s;
}

} // namespace handheld
