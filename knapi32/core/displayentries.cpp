// The entry display: an archive's entries as list rows. The collection holds only record numbers and
// the column tags; the rows come from the server's display query in blocks of up to 30 consecutive
// records the first time one of them is asked for, and stay cached with the collection.
#include "displayentries.h"
#include "owners.h"
#include "errortexts.h"
#include "account.h"
#include "archive.h"
#include "automation.h"
#include "displaycolumns.h"
#include "enumerators.h"
#include "core/statusfilter.h"
#include "requests.h"
#include "textconv.h"
#include "timeutil.h"
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <new>
#include <vector>

namespace knapi {

namespace {

// Sorted by name without regard to case, as FindDisplayColumn's binary search needs: "eMail" sits
// between "Duration" and "Fax". A row's index also sets its late-bound dispid, so inserting a row
// renumbers the rows after it.
const DisplayColumn kColumns[] = {
    {L"AutomationUsedCount", 0x0C180000u, VT_I4},
    {L"Baud", 0x08120000u, VT_I2},
    {L"Birthday", 0x28102D00u, VT_BSTR},
    {L"City", 0x28100F00u, VT_BSTR},
    {L"Company", 0x28102300u, VT_BSTR},
    {L"CostKey", 0x10060000u, VT_BSTR},
    {L"Country", 0x28101000u, VT_BSTR},
    {L"Duration", 0x08130000u, VT_I2},
    {L"eMail", 0x28102900u, VT_BSTR},
    {L"eMail2", 0x28103000u, VT_BSTR},
    {L"Fax", 0x28100A00u, VT_BSTR},
    {L"Fax2", 0x28102800u, VT_BSTR},
    {L"FirstName", 0x28101E00u, VT_BSTR},
    {L"From", 0x10030000u, VT_BSTR},
    {L"FromDisplay", 0x240F3700u, VT_BSTR},
    {L"FromOrRoutingID", 0x100A0000u, VT_BSTR},
    {L"LastName", 0x28100D00u, VT_BSTR},
    {L"MiddleInitial", 0x28101F00u, VT_BSTR},
    {L"PhoneMobile", 0x28102700u, VT_BSTR},
    {L"PhoneOffice", 0x28100C00u, VT_BSTR},
    {L"PhonePrivate", 0x28102600u, VT_BSTR},
    {L"PortName", 0x10050000u, VT_BSTR},
    {L"PostalCode", 0x28102400u, VT_BSTR},
    {L"Recurrence", 0x0C1A0000u, VT_I4},
    {L"Salutation", 0x28102100u, VT_BSTR},
    {L"SMS", 0x28102B00u, VT_BSTR},
    {L"StartTime", 0x30190000u, VT_DATE},
    {L"State", 0x28102F00u, VT_BSTR},
    {L"StatusText", 0x100C0000u, VT_BSTR},
    {L"StopTime", 0x0C160000u, VT_DATE},
    {L"Street", 0x28100E00u, VT_BSTR},
    {L"Subject", 0x10010000u, VT_BSTR},
    {L"TaskStartDate", 0x0C170000u, VT_DATE},
    {L"Title", 0x28102200u, VT_BSTR},
    {L"To", 0x10020000u, VT_BSTR},
    {L"ToOrRoutingID", 0x10090000u, VT_BSTR},
    {L"UserName", 0x10040000u, VT_BSTR},
    {L"VoiceBox", 0x28102A00u, VT_BSTR},
    {L"Volume", 0x100B0000u, VT_BSTR},
    {L"WebSite", 0x28102E00u, VT_BSTR},
};
const int kColumnCount = sizeof kColumns / sizeof kColumns[0];

// The record kind passed to every server call here: listing, status reads and display queries.
const int kEntryKind = 34;
// Room for record numbers per listing call; the listing keeps asking until the server reports
// none.
const int kNumbersPerCall = 40;
// The most records one display query asks for.
const int kRowsPerQuery = 30;
// Column names are compared in a buffer of this size; longer names are cut.
const int kNameRoom = 200;

// The source named in the error information this collection raises.
const wchar_t kCollectionSource[] = L"NorixSOBJAPI.EntryDisplayCollection";

// The argument with one level of reference looked through; the caller clears the copy.
// The argument with one level of reference looked through, into `copy`; empty when it cannot be copied.
void Dereference(const VARIANT& v, ComVariant& copy)
{
    // Callers accept only VT_I4, VT_I2 or VT_BSTR, so the VT_EMPTY left on failure counts as an
    // unusable type.
    if (FAILED(VariantCopyInd(&copy.v, const_cast<VARIANT*>(&v)))) VariantInit(&copy.v);
}

// The size of the value a tag stands for at `at` in a row of `length` bytes, or -1 when the row ends
// before the value does.
int ValueSize(uint32_t tag, const uint8_t* row, int length, int at)
{
    // A value starting exactly at the row's end gets left 0, so any value that needs a byte fails
    // below.
    if (at > length) return -1;
    const int left = length - at;
    // The top six bits of the tag choose how the value's size is found.
    switch (tag & 0xFC000000u) {
    case 0x10000000u:
    case 0x24000000u:
    case 0x28000000u: {
        // A terminated value: its size counts the NUL, so "ab" followed by a NUL is 3; no NUL
        // before the row ends gives -1.
        const void* end = left > 0 ? memchr(row + at, 0, static_cast<size_t>(left)) : nullptr;
        return end ? static_cast<int>(static_cast<const uint8_t*>(end) - (row + at)) + 1 : -1;
    }
    // A block whose first byte holds its length, with 0 counting as 1. A length beyond the row is
    // cut to what is left, so with 5 bytes left a length byte of 9 gives 5. The header tag falls
    // in this case.
    case 0x2C000000u:
        if (left < 1) return -1;
        return std::min(left, row[at] ? static_cast<int>(row[at]) : 1);
    default: {
        // A fixed size from ShowValueSize, rejected when it does not fit in what is left.
        int size = ShowValueSize(tag, nullptr);
        return size <= left ? size : -1;
    }
    }
}

uint32_t ReadU32(const uint8_t* p)
{
    // memcpy reads the bytes without assuming alignment, in the machine's own byte order.
    uint32_t v;
    memcpy(&v, p, sizeof v);
    return v;
}

} // namespace

const DisplayColumn* DisplayColumnTable() { return kColumns; }
int DisplayColumnCount() { return kColumnCount; }

int FindDisplayColumn(const wchar_t* name)
{
    if (!name) return -1;
    // A binary search over the sorted table; a null or unknown name answers -1.
    int low = 0, high = kColumnCount - 1;
    while (low <= high) {
        int middle = (low + high) / 2;
        int order = _wcsicmp(name, kColumns[middle].name);
        if (order == 0) return middle;
        if (order < 0) high = middle - 1;
        else low = middle + 1;
    }
    return -1;
}

// Example: "Subject||Nope|To" gives the header tag, 0x10010000, 0x10020000 and the end tag; the
// empty and unknown names add nothing.
std::vector<uint32_t> ParseDisplayColumns(const wchar_t* text)
{
    std::vector<uint32_t> tags;
    tags.push_back(kDisplayHeaderTag);
    for (const wchar_t* p = text; p && *p;) {
        const wchar_t* bar = wcschr(p, L'|');
        size_t length = bar ? static_cast<size_t>(bar - p) : wcslen(p);
        wchar_t name[kNameRoom];
        // Longer names are cut to 199 characters; no table name is that long, so a cut name
        // matches nothing.
        size_t kept = std::min<size_t>(length, kNameRoom - 1);
        wmemcpy(name, p, kept);
        name[kept] = 0;
        // Empty segments, from "||" or a bar at the end, are skipped.
        if (kept) {
            int row = FindDisplayColumn(name);
            if (row >= 0) tags.push_back(kColumns[row].tag);
        }
        if (!bar) break;
        p = bar + 1;
    }
    tags.push_back(kDisplayEndTag);
    return tags;
}

class CDisplayEntry;

// m_numbers and m_rows are parallel, with one row slot per record number. Item and
// FetchDisplayRows index both by the same position, so the two must keep the same size.
class CDisplayEntries : public CAutomationImpl<IEntryDisplayCollection> {
public:
    // A filter value of VT_I4 or VT_I2 selects by status; any other type gives an empty collection.
    CDisplayEntries(CArchive* archive, CAccount* account, const VARIANT& filter, const wchar_t* columns);
    // A "STATUSTIME=" text filter.
    CDisplayEntries(CArchive* archive, CAccount* account, const char* filter, const wchar_t* columns);

    HRESULT STDMETHODCALLTYPE Item(VARIANT index, IEntryDisplay** out) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;

    CAccount* AccountObject() const { return m_account; }
    CArchive* ArchiveObject() const { return m_archive; }
    const std::vector<uint32_t>& Tags() const { return m_tags; }
    // Runs the display query for the records and appends the rows it answers, in the records' order.
    void QueryRows(const uint32_t* records, int count, std::vector<std::vector<uint8_t>>& rows);

private:
    // Appends matching record numbers to m_numbers; a mask of 0 skips the per-record status check.
    void ListArchiveRecordNumbers(RecordQuery& query, uint16_t mask);
    // Fills empty row slots from start onward with a single display query.
    void FetchDisplayRows(int start);
    // Raises the collection's automation error with the text and answers E_FAIL.
    HRESULT RaiseError(ErrorText text);

    CAccount* m_account;
    // Record numbers in the order the listing returned them; a collection index is a position in
    // this vector.
    std::vector<uint32_t> m_numbers;
    // The column tags sent with every display query, header first and end tag last; entries walk
    // their rows by this same list.
    std::vector<uint32_t> m_tags;
    std::vector<std::vector<uint8_t>> m_rows; // one per record number, empty until fetched
    CArchive* m_archive;
};

class CDisplayEntry : public CAutomationImpl<IEntryDisplay> {
public:
    // The entry keeps its own copy of the row, so a later Refresh changes neither the collection's
    // cache nor other entries.
    CDisplayEntry(CDisplayEntries* collection, uint32_t record, const std::vector<uint8_t>& row)
        : CAutomationImpl(collection->GetOuterDispatch()), m_account(collection->AccountObject()), m_record(record),
          m_row(row), m_collection(collection)
    {
    }

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excep, UINT* argErr) override;

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE Refresh() override;
    HRESULT STDMETHODCALLTYPE get_Item(IMessageItem2** out) override;
    HRESULT STDMETHODCALLTYPE get_DisplayColor(LONG* out) override;
    // Each flag getter tests bits of the row's header block through Byte, U16 and U32; a bit
    // beyond a short header reads as clear.
    HRESULT STDMETHODCALLTYPE get_AllDayEvent(VARIANT_BOOL* out) override { return Flag(out, U32(18) & (1u << 10)); }
    HRESULT STDMETHODCALLTYPE get_Bad(VARIANT_BOOL* out) override { return Flag(out, U32(18) & (1u << 6)); }
    HRESULT STDMETHODCALLTYPE get_Completed(VARIANT_BOOL* out) override { return Flag(out, (Byte(26) & 0x0F) == 2); }
    HRESULT STDMETHODCALLTYPE get_External(VARIANT_BOOL* out) override { return Flag(out, Byte(4) & 0x20); }
    HRESULT STDMETHODCALLTYPE get_Forwarded(VARIANT_BOOL* out) override { return Flag(out, U32(14) & (1u << 25)); }
    HRESULT STDMETHODCALLTYPE get_Free(VARIANT_BOOL* out) override { return Flag(out, Byte(2) & 0x01); }
    HRESULT STDMETHODCALLTYPE get_Good(VARIANT_BOOL* out) override { return Flag(out, U32(18) & (1u << 5)); }
    HRESULT STDMETHODCALLTYPE get_HasAttachments(VARIANT_BOOL* out) override { return Flag(out, U16(4) & 0x100); }
    HRESULT STDMETHODCALLTYPE get_Hidden(VARIANT_BOOL* out) override { return Flag(out, U16(2) & 0x800); }
    HRESULT STDMETHODCALLTYPE get_Priority(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Private(VARIANT_BOOL* out) override { return Flag(out, Byte(4) & 0x02); }
    HRESULT STDMETHODCALLTYPE get_ReadOnly(VARIANT_BOOL* out) override { return Flag(out, U16(2) & 0x8000); }
    HRESULT STDMETHODCALLTYPE get_Received(VARIANT_BOOL* out) override { return Flag(out, Byte(2) & 0x08); }
    HRESULT STDMETHODCALLTYPE get_Replied(VARIANT_BOOL* out) override { return Flag(out, U32(14) & (1u << 24)); }
    HRESULT STDMETHODCALLTYPE get_Shortcut(VARIANT_BOOL* out) override { return Flag(out, Byte(4) & 0x01); }
    HRESULT STDMETHODCALLTYPE get_Viewed(VARIANT_BOOL* out) override { return Flag(out, U16(2) & 0x100); }
    HRESULT STDMETHODCALLTYPE get_StatusTime(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE get_ID(VARIANT* out) override;

private:
    // The header block is the row's first value; bytes past its end (or the row's) read as 0.
    uint8_t Byte(int offset) const
    {
        // Example: an m_row[0] of 32 in a 100-byte row gives length 32, so Byte(40) answers 0; an
        // empty row answers 0 for every offset.
        int length = m_row.empty() ? 0 : std::min<int>(static_cast<int>(m_row.size()), m_row[0] ? m_row[0] : 1);
        return offset < length ? m_row[offset] : 0;
    }
    // Wider values are put together little-endian from single bytes, each within Byte's bounds.
    uint16_t U16(int offset) const { return static_cast<uint16_t>(Byte(offset) | Byte(offset + 1) << 8); }
    uint32_t U32(int offset) const { return U16(offset) | static_cast<uint32_t>(U16(offset + 2)) << 16; }
    static HRESULT Flag(VARIANT_BOOL* out, bool value)
    {
        if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
        *out = value ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT ColumnValue(int column, VARIANT* result);

    CAccount* m_account;
    uint32_t m_record;
    std::vector<uint8_t> m_row;
    CDisplayEntries* m_collection;
};

// ---- CDisplayEntries ----

CDisplayEntries::CDisplayEntries(CArchive* archive, CAccount* account, const VARIANT& filter, const wchar_t* columns)
    : CAutomationImpl(archive->GetOuterDispatch()), m_account(account), m_archive(archive)
{
    // Running out of memory leaves an empty collection rather than failing the constructor.
    try {
        m_tags = ParseDisplayColumns(columns);
        ComVariant v;
        Dereference(filter, v);
        // Any other filter type leaves m_numbers empty.
        if (V_VT(&v.v) == VT_I4 || V_VT(&v.v) == VT_I2) {
            // A VT_I2 is widened without its sign, so -1 becomes 0xFFFF.
            uint32_t value =
                V_VT(&v.v) == VT_I4 ? static_cast<uint32_t>(V_I4(&v.v)) : static_cast<uint16_t>(V_I2(&v.v));
            // The query is zeroed, then the 32-bit fields at bytes 16 and 20 are written directly:
            // 0xFFFFFFFF and the filter value.
            RecordQuery query = {};
            uint32_t windowEnd = 0xFFFFFFFFu;
            uint8_t* raw = reinterpret_cast<uint8_t*>(&query);
            memcpy(raw + 16, &windowEnd, sizeof windowEnd);
            memcpy(raw + 20, &value, sizeof value);
            // A mask of 0 keeps every listed number without reading its status.
            ListArchiveRecordNumbers(query, 0);
        }
        // One empty row slot per number, filled only when that entry is first asked for.
        m_rows.resize(m_numbers.size());
    } catch (const std::bad_alloc&) {
        // Both are cleared together, so Count answers 0 and the parallel vectors keep the same
        // size.
        m_numbers.clear();
        m_rows.clear();
    }
}

CDisplayEntries::CDisplayEntries(CArchive* archive, CAccount* account, const char* filter, const wchar_t* columns)
    : CAutomationImpl(archive->GetOuterDispatch()), m_account(account), m_archive(archive)
{
    try {
        m_tags = ParseDisplayColumns(columns);
        RecordQuery query;
        uint16_t mask = 0;
        // ParseStatusTimeFilter receives the query and the mask; the mask it leaves chooses the
        // status check in ListArchiveRecordNumbers.
        ParseStatusTimeFilter(filter, &query, &mask);
        ListArchiveRecordNumbers(query, mask);
        m_rows.resize(m_numbers.size());
    } catch (const std::bad_alloc&) {
        m_numbers.clear();
        m_rows.clear();
    }
}

void CDisplayEntries::ListArchiveRecordNumbers(RecordQuery& query, uint16_t mask)
{
    uint32_t numbers[kNumbersPerCall];
    for (;;) {
        // Each call hands back up to kNumbersPerCall numbers for the same query object; a result
        // of 0 or less ends the listing.
        int got = QBGetRecNosEx(m_account->Handle(), nullptr, kEntryKind, numbers, &query, kNumbersPerCall);
        if (got <= 0) break;
        // The count is also capped at the array's size, so a larger answer cannot be read past the
        // array.
        for (int i = 0; i < got && i < kNumbersPerCall; ++i) {
            // Entries of 0xFFFFFFFF are skipped and never stored.
            if (numbers[i] == 0xFFFFFFFFu) continue;
            if (mask) {
                SendRec record;
                memset(&record, 0, sizeof record);
                // A record whose system part cannot be read is dropped.
                if (QBGetNewSysPartRecEx(m_account->Handle(), kEntryKind, kPartByRecord, numbers[i], 0, &record,
                                         sizeof record) <= 0)
                    continue;
                // Every bit of the mask must be set in the status: a mask of 0x0006 keeps a status
                // of 0x0007 but drops 0x0004.
                if ((record.Status & mask) != mask) continue;
            }
            m_numbers.push_back(numbers[i]);
        }
    }
}

void CDisplayEntries::QueryRows(const uint32_t* records, int count, std::vector<std::vector<uint8_t>>& rows)
{
    static_assert(kShowReplySize == kShowRecInfoReplySize, "the display reply area");
    // A zeroed reply area of the size both reply kinds share, which the static_assert ties
    // together.
    std::vector<uint8_t> reply(kShowReplySize, 0);
    uint32_t continuation = 0, status = 0;
    int got = m_account->QueryShowRecords(reply.data(), m_archive->Path(), kEntryKind, records, count, m_tags.data(),
                                          static_cast<int>(m_tags.size()), 0, &continuation, &status);
    // Rows beyond the number of records asked for are never taken.
    got = std::min(got, count);
    // Rows follow one another from kShowReplyRowOffset; ShowRowLength measures each one against
    // the tag list, bounded by what is left of the reply.
    int at = kShowReplyRowOffset;
    for (int i = 0; i < got && at < kShowReplySize; ++i) {
        int length = ShowRowLength(m_tags.data(), static_cast<int>(m_tags.size()), reply.data() + at,
                                   kShowReplySize - at);
        // A row that cannot be measured ends the parse, so fewer rows than records can come back;
        // callers match rows to records by position.
        if (length <= 0) break;
        rows.emplace_back(reply.begin() + at, reply.begin() + at + length);
        at += length;
    }
}

void CDisplayEntries::FetchDisplayRows(int start)
{
    // A slot that is already filled needs no query.
    if (!m_rows[start].empty()) return;
    std::vector<uint32_t> records;
    // Example: with slots 5 to 9 empty and slot 10 filled, Item(5) asks for records 5 to 9 only;
    // at most kRowsPerQuery are ever taken.
    for (int i = start; i < static_cast<int>(m_numbers.size()) && m_rows[i].empty() &&
                        static_cast<int>(records.size()) < kRowsPerQuery;
         ++i)
        records.push_back(m_numbers[i]);
    std::vector<std::vector<uint8_t>> rows;
    QueryRows(records.data(), static_cast<int>(records.size()), rows);
    // Rows go to consecutive slots from start. When the reply holds fewer rows, the remaining
    // slots stay empty and are asked for again on their next Item.
    for (size_t i = 0; i < rows.size(); ++i) m_rows[start + i].swap(rows[i]);
}

HRESULT CDisplayEntries::RaiseError(ErrorText text)
{
    RaiseAutomationError(IID_IEntryDisplayCollection, text, kCollectionSource);
    return E_FAIL;
}

HRESULT CDisplayEntries::Item(VARIANT index, IEntryDisplay** out)
{
    long i;
    {
        ComVariant v;
        Dereference(index, v);
        // The index is zero-based, and a VT_I2 is read without its sign.
        if (V_VT(&v.v) == VT_I4) i = V_I4(&v.v);
        else if (V_VT(&v.v) == VT_I2) i = static_cast<uint16_t>(V_I2(&v.v));
        else return RaiseError(ErrorText::BadParameter);
    }
    // The range is checked before the pointer, so a bad index raises error information.
    if (i < 0 || i >= static_cast<long>(m_numbers.size())) return RaiseError(ErrorText::IndexOutOfRange);
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    try {
        // start is in range because of the check above, as FetchDisplayRows requires.
        FetchDisplayRows(static_cast<int>(i));
        // An empty slot after the query means the server gave no row for this record.
        if (m_rows[i].empty()) return RaiseError(ErrorText::ItemInformationMissing);
        CDisplayEntry* entry = new CDisplayEntry(this, m_numbers[i], m_rows[i]);
        // The caller receives the reference taken here.
        entry->AddRef();
        *out = entry;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CDisplayEntries::get__NewEnum(IUnknown** out)
{
    return MakeCollectionEnum(static_cast<IEntryDisplayCollection*>(this), static_cast<ULONG>(m_numbers.size()), out);
}

HRESULT CDisplayEntries::get_Count(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = static_cast<LONG>(m_numbers.size());
    return S_OK;
}

HRESULT CDisplayEntries::get_Parent(IDispatch** out) { return GetParentObject(out); }

HRESULT CDisplayEntries::get_Account(::Account** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = m_account;
    // The account's reference is added for the caller; a null account comes back as null.
    if (m_account) m_account->AddRef();
    return S_OK;
}

// ---- CDisplayEntry ----

HRESULT CDisplayEntry::get_Account(::Account** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = m_account;
    if (m_account) m_account->AddRef();
    return S_OK;
}

// Asks for this record alone again and replaces only the entry's copy. When no single row comes
// back, or memory runs out, the old row stays and S_OK is still answered.
HRESULT CDisplayEntry::Refresh()
{
    try {
        std::vector<std::vector<uint8_t>> rows;
        m_collection->QueryRows(&m_record, 1, rows);
        if (rows.size() == 1) m_row.swap(rows[0]);
    } catch (const std::bad_alloc&) {
    }
    return S_OK;
}

HRESULT CDisplayEntry::get_Item(IMessageItem2** out)
{
    VARIANT id;
    VariantInit(&id);
    V_VT(&id) = VT_I4;
    V_I4(&id) = static_cast<LONG>(m_record);
    // The record number, as a VT_I4, is the ID the archive looks the entry up by.
    return m_collection->ArchiveObject()->GetArchiveEntryByID(id, out);
}

HRESULT CDisplayEntry::get_DisplayColor(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    // Example: a word of 0x010000FF gives 0x0000FF, but 0x020000FF gives 0, since bits 24 to 27
    // must equal 1.
    uint32_t word = U32(29);
    *out = ((word >> 24) & 0x0F) == 1 ? static_cast<LONG>(word & 0x00FFFFFFu) : 0;
    return S_OK;
}

// Bits 2 and 3 of header byte 4, so a value from 0 to 3: a byte of 0x0C gives 3.
HRESULT CDisplayEntry::get_Priority(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = (Byte(4) >> 2) & 0x03;
    return S_OK;
}

HRESULT CDisplayEntry::get_StatusTime(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    VariantInit(out);
    double date = 0;
    // The 32 bits at header offset 10 are taken as a signed Unix time; date starts at 0 before the
    // conversion.
    UnixTimeToOleDate(static_cast<int32_t>(U32(10)), &date);
    V_VT(out) = VT_DATE;
    V_DATE(out) = date;
    return S_OK;
}

HRESULT CDisplayEntry::get_ID(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    VariantInit(out);
    V_VT(out) = VT_I4;
    V_I4(out) = static_cast<LONG>(m_record);
    return S_OK;
}

HRESULT CDisplayEntry::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids)
{
    HRESULT hr = CAutomationObject::GetIDsOfNames(riid, names, count, lcid, ids);
    // Column names are tried only after the regular lookup fails, and only for a single name with
    // IID_NULL; every other case keeps the regular answer.
    if (SUCCEEDED(hr) || riid != IID_NULL || count != 1 || !names || !ids) return hr;
    int column = FindDisplayColumn(names[0]);
    if (column < 0) return hr;
    // Example: "city" finds row 3, so its dispid is 0x80000003, which is negative as a DISPID.
    ids[0] = kDisplayColumnDispid + column;
    return S_OK;
}

HRESULT CDisplayEntry::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                              EXCEPINFO* excep, UINT* argErr)
{
    // Regular dispids are non-negative, while column dispids are negative because they start at
    // 0x80000000.
    if (id >= 0) return CAutomationObject::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
    // Unsigned subtraction: 0x80000003 gives column 3, and any other negative dispid gives a
    // number outside the table.
    int column = static_cast<int>(static_cast<uint32_t>(id) - static_cast<uint32_t>(kDisplayColumnDispid));
    // Columns are read-only, so only a property get is served.
    if (column < 0 || column >= kColumnCount || !(flags & DISPATCH_PROPERTYGET)) return E_FAIL;
    if (!result) return E_POINTER;
    return ColumnValue(column, result);
}

HRESULT CDisplayEntry::ColumnValue(int column, VARIANT* result)
{
    const DisplayColumn& c = kColumns[column];
    const std::vector<uint32_t>& tags = m_collection->Tags();
    const uint8_t* row = m_row.data();
    const int length = static_cast<int>(m_row.size());
    int at = 0;
    // The tags come in the same order as the row's values, header first, so each value's offset is
    // the sum of the sizes before it.
    for (uint32_t tag : tags) {
        if (tag == kDisplayEndTag) break;
        int size = ValueSize(tag, row, length, at);
        // A row that ends inside a value fails the whole read, even for a column further on.
        if (size < 0) return E_FAIL;
        if (tag != c.tag) {
            at += size;
            continue;
        }
        // result is initialized only once the column is found; earlier failures leave it
        // untouched.
        VariantInit(result);
        const uint8_t* value = row + at;
        switch (c.type) {
        case VT_UI1:
            if (size < 1) return E_FAIL;
            V_VT(result) = VT_UI1;
            V_UI1(result) = value[0];
            return S_OK;
        case VT_I2:
            if (size < 2) return E_FAIL;
            V_VT(result) = VT_I2;
            // Two bytes, little-endian.
            V_I2(result) = static_cast<SHORT>(value[0] | value[1] << 8);
            return S_OK;
        case VT_I4:
            if (size < 4) return E_FAIL;
            V_VT(result) = VT_I4;
            V_I4(result) = static_cast<LONG>(ReadU32(value));
            return S_OK;
        case VT_DATE: {
            if (size < 4) return E_FAIL;
            double date = 0;
            // A four-byte signed Unix time converted to an OLE date.
            UnixTimeToOleDate(static_cast<int32_t>(ReadU32(value)), &date);
            V_VT(result) = VT_DATE;
            V_DATE(result) = date;
            return S_OK;
        }
        case VT_BSTR: {
            // The value ends with its terminator inside the row (ValueSize made sure of it).
            const char* text = reinterpret_cast<const char*>(value);
            // The text is in the OEM code page; with -1 as its length, the count includes the
            // terminator.
            int wide = MultiByteToWideChar(CP_OEMCP, 0, text, -1, nullptr, 0);
            // One less than the count, because SysAllocStringLen adds its own terminator.
            BSTR bstr = SysAllocStringLen(nullptr, wide > 0 ? static_cast<UINT>(wide - 1) : 0);
            if (!bstr) return E_OUTOFMEMORY;
            // A failed count leaves an empty string.
            if (wide > 0) OemToWide(bstr, text, wide);
            else bstr[0] = 0;
            V_VT(result) = VT_BSTR;
            V_BSTR(result) = bstr;
            return S_OK;
        }
        default:
            return E_FAIL;
        }
    }
    // The column is not among the collection's tags, or the walk reached the end tag without
    // finding it.
    return E_FAIL;
}

HRESULT MakeDisplayEntries(CArchive* archive, const VARIANT& filter, const wchar_t* columns,
                           IEntryDisplayCollection** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // Both the archive and its account are needed to list records.
    if (!archive || !archive->AccountObject()) return E_FAIL;
    CDisplayEntries* collection = nullptr;
    ComVariant v;
    Dereference(filter, v);
    // A text filter goes to the "STATUSTIME=" constructor, anything else to the VARIANT one, which
    // uses only VT_I4 or VT_I2.
    if (V_VT(&v.v) == VT_BSTR) {
        char text[1024] = {};
        // The last byte is never written, so the text stays terminated whatever the conversion
        // does.
        if (V_BSTR(&v.v)) WideCharToMultiByte(CP_ACP, 0, V_BSTR(&v.v), -1, text, sizeof text - 1, nullptr, nullptr);
        collection = new (std::nothrow) CDisplayEntries(archive, archive->AccountObject(), text, columns);
    } else {
        collection = new (std::nothrow) CDisplayEntries(archive, archive->AccountObject(), v.v, columns);
    }
    // The constructors catch their own out-of-memory, so only the allocation itself can fail here.
    if (!collection) return E_OUTOFMEMORY;
    collection->AddRef();
    *out = collection;
    return S_OK;
}

} // namespace knapi
