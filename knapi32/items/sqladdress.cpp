/*
 * Converts between rows of an SQL address archive and the contact record, and builds the objects
 * that present those rows: contacts (CAddressItemSQL), address-book addresses (CSQLAddress), the
 * address book and entry items (CSqlEntryItem) that save to and delete their row. kColumnFields
 * drives both directions of the record mapping, and text passes from ANSI rows to OEM records and
 * back through UTF-16. The book reads only the columns in kBookColumns, once, in its constructor.
 * Each address keeps its row index as its entry number, so get_AddressItem can read the full row
 * again later. Entry items keep the row's key as well as its index, and look the row up by both
 * before writing or deleting it.
 */
#include "items/sqladdress.h"
#include "owners.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/textconv.h"
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace knapi {

namespace {


// The mapped columns and their contact fields, used both ways. Column 1 is the filing name; the
// display name (field 4) is made from it on reading.
struct ColumnField {
    int column;
    int field;
};
// SqlRowToAddressRecord reads each pair and AddressRecordToSqlRow writes it, so adding a pair maps
// a column both ways. Both functions check only that the row has at least KNSQL_ROW_COLUMNS
// columns, not each column number.
const ColumnField kColumnFields[] = {
    {1, kAFFilingName},    {3, kAFEMail},      {12, kAFPhoneOffice}, {24, kAFCompany},
    {25, kAFZipCode},      {26, kAFCity},      {28, kAFFaxNumber},   {29, kAFFirstName},
    {30, kAFMiddleInitial}, {31, kAFLastName}, {32, kAFSalutation},  {33, kAFTitle},
    {34, kAFBirthday},     {35, kAFStreet},    {36, kAFCountry},     {37, kAFState},
    {38, kAFWebSite},      {39, kAFPhonePrivate}, {40, kAFPhoneMobile}, {41, kAFAltFaxNumber},
    {42, kAFVoiceBox},     {43, kAFSMSNumber}, {44, kAFAltEMail},
};
// These names repeat column numbers from kColumnFields and are read directly by the book and by
// the display-name logic, so changing a column means changing it in both places.
const int kColumnDisplayName = 1;
const int kColumnEMail = 3;
const int kColumnFax = 28;
const int kColumnFirstName = 29;
const int kColumnMiddleInitial = 30;
const int kColumnLastName = 31;
const int kColumnAltFax = 41;
const int kColumnVoiceBox = 42;
const int kColumnSMS = 43;
const int kColumnAltEMail = 44;

// The columns the address book reads.
const int32_t kBookColumns[] = {kColumnDisplayName, kColumnEMail, kColumnAltEMail, kColumnFax,
                                kColumnAltFax,      kColumnSMS,   kColumnVoiceBox};
// A book with more rows than kLargeBook sets m_items.step to the row count. Progress is reported
// every kProgressEvery rows, and a progress answer of kCancelListing stops the listing.
const int kLargeBook = 100;
const int kProgressEvery = 10;
const LRESULT kCancelListing = 2;

// Rows are ANSI, the record OEM; both through UTF-16 so that the euro sign keeps its OEM byte.
std::string AnsiToOemText(const char* text)
{
    // Both buffers are sized from the input length: n+1 wide characters, then 2n+2 OEM bytes. The
    // returned string ends at the first zero byte.
    size_t n = strlen(text);
    std::vector<wchar_t> wide(n + 1);
    AnsiToWide(wide.data(), text, static_cast<int>(wide.size()));
    std::vector<char> oem(2 * n + 2);
    WideToOem(oem.data(), wide.data(), static_cast<int>(oem.size()));
    return oem.data();
}

// Does the reverse of AnsiToOemText with the same buffer sizes. It is used when a record or the
// notes are written back to a row.
std::string OemToAnsiText(const char* text)
{
    size_t n = strlen(text);
    std::vector<wchar_t> wide(n + 1);
    OemToWide(wide.data(), text, static_cast<int>(wide.size()));
    std::vector<char> ansi(2 * n + 2);
    WideToAnsi(ansi.data(), wide.data(), static_cast<int>(ansi.size()));
    return ansi.data();
}

// The archive of the address's book, kept alive by holder; NULL when it is none of ours.
CArchive* BookArchive(CAddress* address, ComRef<Archive>& holder)
{
    // The caller must keep holder for as long as it uses the returned pointer, because holder
    // carries the only reference taken here.
    holder = address->GetArchive();
    return OwnObject<CArchive>(holder.Get());
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Row mapping

HRESULT SqlRowToAddressRecord(AddressRecord& record, const SqlRow& row)
{
    // The record is cleared first, so a short row that returns E_INVALIDARG still leaves an empty
    // record behind.
    InitAddressRecord(record);
    if (row.Count() < KNSQL_ROW_COLUMNS) return E_INVALIDARG;
    for (const ColumnField& map : kColumnFields) {
        const char* text = row.Column(map.column);
        // An empty column is skipped, so its field keeps the value InitAddressRecord gave it.
        if (*text) SetAddressField(record, AnsiToOemText(text).c_str(), map.field);
    }
    std::string display;
    // Column 1 with text makes the filing name the display name. Otherwise the display name is
    // built from the last, first and middle names and also stored as the filing name. A row with a
    // first name but no last name gets no display name.
    if (*row.Column(kColumnDisplayName)) {
        display = GetAddressField(record, kAFFilingName);
    } else if (*row.Column(kColumnLastName)) {
        const std::string last = GetAddressField(record, kAFLastName);
        const std::string first = GetAddressField(record, kAFFirstName);
        const std::string middle = GetAddressField(record, kAFMiddleInitial);
        // Example: last Smith, first Ann, middle B gives "Smith, Ann B". With no first name the
        // middle initial is dropped and the result is just "Smith".
        if (!first.empty() && !middle.empty()) display = last + ", " + first + " " + middle;
        else if (!first.empty()) display = last + ", " + first;
        else display = last;
        SetAddressField(record, display.c_str(), kAFFilingName);
    }
    // With neither a filing name nor a last name, the display-name field stays as
    // InitAddressRecord left it.
    if (!display.empty()) SetAddressField(record, display.c_str(), kAFDisplayName);
    return S_OK;
}

HRESULT AddressRecordToSqlRow(const AddressRecord& source, SqlRow& row)
{
    if (row.Count() < KNSQL_ROW_COLUMNS) return E_INVALIDARG;
    AddressRecord record = source;
    // Unlike the reading direction, every mapped column is written, empty ones included, so a
    // cleared field also clears its column.
    for (const ColumnField& map : kColumnFields) {
        const char* text = GetAddressField(record, map.field);
        // A contact that has only a display name (made elsewhere, or its filing name removed) keeps it.
        if (map.field == kAFFilingName && !*text) text = GetAddressField(record, kAFDisplayName);
        // A failing row.Set is reported as out of memory. The notes column and the key column are
        // left to the caller; Save sets both.
        if (!row.Set(map.column, OemToAnsiText(text).c_str())) return E_OUTOFMEMORY;
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// CAddressItemSQL

void CAddressItemSQL::LoadFromSqlRow(const SqlRow& row, int index)
{
    AddressRecord record;
    // The result is not checked: for a short row the item gets the empty record from
    // InitAddressRecord.
    SqlRowToAddressRecord(record, row);
    SetAddressRecord(record, index);
    m_sqlKey = SqlRowKey(row);
    // Unlike record fields, the notes are held wide rather than OEM, converted from the ANSI
    // column. They are marked unchanged so that only later edits count as changes.
    const char* notes = row.Column(kSqlNotesColumn);
    std::vector<wchar_t> wide(strlen(notes) + 1);
    AnsiToWide(wide.data(), notes, static_cast<int>(wide.size()));
    m_notes = wide.data();
    m_notesChanged = false;
}

HRESULT CAddressItemSQL::get_Notes(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = SysAllocStringLen(m_notes.c_str(), static_cast<UINT>(m_notes.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// ---------------------------------------------------------------------------------------------------
// CSQLAddress

void CSQLAddress::SetFromSqlRow(const char* displayName, const char* email, const char* altEmail, const char* fax,
                                const char* altFax, const char* sms, const char* phone)
{
    // wide converts one ANSI column to a std::wstring. Every setter below receives null instead of
    // an empty string when its column is empty.
    auto wide = [](const char* text) {
        std::vector<wchar_t> w(strlen(text) + 1);
        AnsiToWide(w.data(), text, static_cast<int>(w.size()));
        return std::wstring(w.data());
    };
    SetDisplayName(*displayName ? wide(displayName).c_str() : nullptr);
    // The shown e-mail is the first address, or the alternate address when the first is empty.
    const char* mail = *email ? email : altEmail;
    SetEMail(*mail ? wide(mail).c_str() : nullptr);
    SetFax(*fax ? wide(fax).c_str() : nullptr);
    SetAltFax(*altFax ? wide(altFax).c_str() : nullptr);
    SetSMS(*sms ? wide(sms).c_str() : nullptr);
    SetPhone(*phone ? wide(phone).c_str() : nullptr);
    struct Kind {
        const char* text;
        uint32_t type;
        uint32_t preferred;
    };
    // The first non-empty column in this order decides the address type and the preferred message
    // type. Example: a row with only a fax and an SMS number becomes KnAddressFax preferring
    // KnMessageFax. A row with all six empty keeps the e-mail defaults set below.
    const Kind kinds[] = {{email, KnAddressEMail, KnMessageEMail},   {altEmail, KnAddressEMail, KnMessageAltEMail},
                          {fax, KnAddressFax, KnMessageFax},         {altFax, KnAddressFax, KnMessageAltFax},
                          {sms, KnAddressSMS, KnMessageSMS},         {phone, KnAddressVoice, KnMessageVoice}};
    m_type = KnAddressEMail;
    m_preferredType = KnMessageEMail;
    for (const Kind& kind : kinds) {
        if (!*kind.text) continue;
        m_type = kind.type;
        m_preferredType = kind.preferred;
        break;
    }
}

HRESULT CSQLAddress::get_AddressItem(::AddressItem** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    ComRef<Archive> holder;
    // A new contact is made from the row at m_entryNumber on every call. The book's archive must
    // be one of this library's CArchive objects, or the call raises AddressNotFromAddressItem.
    CArchive* archive = BookArchive(this, holder);
    if (!archive) return RaiseError(ErrorText::AddressNotFromAddressItem);
    return MakeSqlAddressItem(archive, m_entryNumber, out);
}

bool CSQLAddress::SourceRecord(AddressRecord& record)
{
    ComRef<::AddressItem> item;
    // A full contact is built through get_AddressItem and its record is copied. The result is
    // false when the row cannot be read or the item is not a CAddressItem.
    if (FAILED(get_AddressItem(item.Out())) || !item) return false;
    CAddressItem* contact = OwnObject<CAddressItem>(item.Get());
    if (contact) record = contact->Record();
    return contact != nullptr;
}

HRESULT CSQLAddress::Refresh()
{
    ComRef<::AddressItem> item;
    // An address without a row (entry number -1), or whose row cannot be read, is left unchanged,
    // and the call still succeeds.
    if (m_entryNumber == -1 || FAILED(get_AddressItem(item.Out())) || !item) return S_OK;
    if (CAddressItem* contact = OwnObject<CAddressItem>(item.Get()))
        SetFromAddressRecord(contact->Record(), m_entryNumber);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// CSQLAddressBook

CSQLAddressBook::CSQLAddressBook(IDispatch* parent, CAccount* account, CArchive* archive)
    : CAddressBook(parent, account, archive ? static_cast<Archive*>(static_cast<Archive2*>(archive)) : nullptr)
{
    // A missing or closed bridge leaves the book empty.
    SqlBridge* bridge = archive ? archive->Sql() : nullptr;
    if (!bridge || !bridge->IsOpen()) return;
    const int32_t n = bridge->RecordCount();
    // Every path through the loop reaches the final SetActiveColumns(nullptr, 0), a break
    // included, so this restriction to kBookColumns is always undone.
    bridge->SetActiveColumns(kBookColumns, static_cast<int32_t>(sizeof kBookColumns / sizeof kBookColumns[0]));
    // All rows are fetched as one range, 0 to n-1, before they are read one by one.
    if (n > 0) bridge->FetchRows(0, n - 1);
    if (account) account->NotifyProgress(0, n);
    if (n > kLargeBook) m_items.step = n;
    for (int32_t i = 0; i < n; ++i) {
        SqlRow row;
        // A row that cannot be read is skipped. Entry numbers therefore stay equal to row indices,
        // but the book can hold fewer than n addresses.
        if (bridge->ReadRow(i, row)) {
            CSQLAddress* address = new (std::nothrow) CSQLAddress(static_cast<AddressBook*>(this), account);
            // When memory runs out, the listing ends with the rows read so far.
            if (!address) break;
            address->SetEntryNumber(i);
            address->SetFromSqlRow(row.Column(kColumnDisplayName), row.Column(kColumnEMail),
                                   row.Column(kColumnAltEMail), row.Column(kColumnFax), row.Column(kColumnAltFax),
                                   row.Column(kColumnSMS), row.Column(kColumnVoiceBox));
            Append(address);
        }
        // Progress is reported at i = 10, 20, 30 and so on. A kCancelListing answer stops the
        // loop, and the final NotifyProgress(n, n) is still sent.
        if (account && i > 0 && i % kProgressEvery == 0 && account->NotifyProgress(i, n) == kCancelListing) break;
    }
    if (account) account->NotifyProgress(n, n);
    bridge->SetActiveColumns(nullptr, 0);
}

HRESULT MakeSqlAddressBook(CArchive* archive, AddressBook** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!archive) return E_POINTER;
    Archive* face = static_cast<Archive*>(static_cast<Archive2*>(archive));
    // The book gets the archive's Archive interface as its parent, plus the archive's account. The
    // single reference taken here passes to the caller.
    CSQLAddressBook* book = new (std::nothrow) CSQLAddressBook(face, archive->AccountObject(), archive);
    if (!book) return E_OUTOFMEMORY;
    book->AddRef();
    *out = book;
    return S_OK;
}

std::string ReadSqlRowKey(CArchive* archive, int32_t index)
{
    SqlBridge* bridge = archive ? archive->Sql() : nullptr;
    SqlRow row;
    // A negative index, a missing bridge or an unreadable row gives an empty key.
    if (!bridge || index < 0 || !bridge->ReadRow(index, row)) return std::string();
    return SqlRowKey(row);
}

// ---------------------------------------------------------------------------------------------------
// CSqlEntryItem

namespace {

// The source name reported with the automation errors of entry items.
const wchar_t kEntrySource[] = L"NorixSOBJAPI.MessageItem2";
// The document type is stored in bits 12–14 of SendRec.Options; mask 0x8FFF keeps every other bit.
const int kContactDocument = 6;
// The entry's own number of a row not yet written.
const uint32_t kNoEntry = 0xFFFFFFFFu;

SendRec ContactEntryRecord(int32_t index)
{
    SendRec record;
    memset(&record, 0, sizeof record);
    // Options is zero after memset, so this only puts 6 << 12 = 0x6000 into it.
    record.Options = static_cast<uint16_t>((record.Options & 0x8FFF) | (kContactDocument << 12));
    record.QID = index < 0 ? kNoEntry : static_cast<uint32_t>(index);
    return record;
}

} // namespace

CSqlEntryItem::CSqlEntryItem(CArchive* archive, const SendRec& record, int32_t index, const std::string& key,
                             const std::string& notes)
    : CMessageItem2(archive->GetOuterDispatch(), archive->AccountObject(), record), m_archive(archive), m_index(index),
      m_notes(notes)
{
    // TakeRow sets m_index and m_key again, then derives the record's QID and FileName from them.
    TakeRow(index, key);
}

void CSqlEntryItem::TakeRow(int32_t index, const std::string& key)
{
    m_index = index;
    m_key = key;
    m_record.QID = index < 0 ? kNoEntry : static_cast<uint32_t>(index);
    // A row not yet written gets an empty FileName and QID kNoEntry.
    if (index < 0) {
        SetSendRecString(&m_record, "", kSRFileName);
        return;
    }
    // Keys are letters, digits, '-' and '_' (SqlRowKey): a name of the folder, never a path.
    const std::string name = key.empty() ? "ROW" + std::to_string(index) : "SQL" + key;
    std::string path = m_archive->Path();
    // A backslash is added only when the path lacks one. An empty path leaves the bare name.
    if (!path.empty() && path.back() != '\\') path += '\\';
    SetSendRecString(&m_record, (path + name).c_str(), kSRFileName);
}

HRESULT CSqlEntryItem::Fail(ErrorText text, HRESULT hr)
{
    // Fail raises the automation error and returns hr, so a caller can write return Fail(...).
    RaiseAutomationError(__uuidof(IMessageItem2), ErrorTextOf(text), kEntrySource);
    return hr;
}

HRESULT CSqlEntryItem::Save(VARIANT, VARIANT)
{
    SqlBridge* bridge = m_archive->Sql();
    if (!bridge || !bridge->IsOpen()) return Fail(ErrorText::InternalError1001, E_FAIL);
    const bool isNew = m_index < 0;
    // Creating a row needs the create right; changing an existing row needs the modify right.
    if (!m_archive->HasRights(isNew ? kRightCreate : kRightModify)) return Fail(ErrorText::AccessDenied, E_FAIL);
    // The contact record is the base item's record bytes. A null record is reported as out of
    // memory.
    const uint8_t* address = CMessageItem2Base::AddressRecord();
    if (!address) return E_OUTOFMEMORY;
    knapi::AddressRecord record;
    static_assert(sizeof record == kAddressRecordSize, "one contact record");
    // The static_assert ensures the copied bytes exactly fill one AddressRecord.
    memcpy(&record, address, sizeof record);
    SqlRow row;
    // The notes are held as OEM and written as ANSI, in the notes column.
    if (!row.Valid() || FAILED(AddressRecordToSqlRow(record, row)) ||
        !row.Set(kSqlNotesColumn, OemToAnsiText(m_notes.c_str()).c_str()))
        return E_OUTOFMEMORY;
    int32_t index = KNSQL_NEW_ROW;
    if (!isNew) {
        // Written where the row's key is now, or not at all: never over a row that moved into its place.
        index = bridge->LocateRow(m_index, m_key);
        // Only an existing row gets the key column set. A new row's key is read back from the
        // archive after the write.
        if (index < 0 || !row.Set(KNSQL_KEY_COLUMN, m_key.c_str()))
            return Fail(ErrorText::OperationNotCompleted, E_FAIL);
    }
    const int32_t written = m_archive->WriteSqlRow(row, index);
    // A negative result from WriteSqlRow is treated as failure; otherwise it is the index the row
    // now has.
    if (written < 0) return Fail(ErrorText::OperationNotCompleted, E_FAIL);
    // From now on the item is that row: a second save changes it rather than adding another.
    TakeRow(written, isNew ? ReadSqlRowKey(m_archive, written) : m_key);
    return S_OK;
}

HRESULT CSqlEntryItem::Delete()
{
    SqlBridge* bridge = m_archive->Sql();
    // An item not yet saved has no row to delete.
    if (m_index < 0 || !bridge) return E_FAIL;
    if (!m_archive->HasRights(kRightModify)) return Fail(ErrorText::AccessDenied, E_FAIL);
    // The row is looked up by index and key, as in Save, before DeleteRow receives it together
    // with the key.
    if (!bridge->DeleteRow(bridge->LocateRow(m_index, m_key), m_key))
        return Fail(ErrorText::OperationNotCompleted, E_FAIL);
    // After deletion the item counts as new again, so a later Save creates a new row.
    TakeRow(KNSQL_NEW_ROW, std::string());
    return S_OK;
}

HRESULT CSqlEntryItem::Transfer(Archive*, IMessageItem2** out)
{
    // Entry items of SQL rows cannot be transferred; out is cleared only when it is writable.
    if (IsWritablePointer(out)) *out = nullptr;
    return E_FAIL;
}

HRESULT CSqlEntryItem::get_Attachments(Attachments** out)
{
    // Entry items have no files, so no attachments object is made.
    if (IsWritablePointer(out)) *out = nullptr;
    return E_FAIL;
}

IMessageItem2* MakeSqlEntryItem(CArchive* archive, int32_t index)
{
    SqlBridge* bridge = archive ? archive->Sql() : nullptr;
    if (!bridge || !bridge->IsOpen()) return nullptr;
    SqlRow row;
    if (!bridge->ReadRow(index, row)) return nullptr;
    AddressRecord address;
    // A short row gives null.
    if (FAILED(SqlRowToAddressRecord(address, row))) return nullptr;
    // The item keeps the row key and the notes column converted to OEM. No AddRef is taken here,
    // whereas MakeNewSqlEntryItem adds one before handing out its item.
    CSqlEntryItem* item = new (std::nothrow) CSqlEntryItem(archive, ContactEntryRecord(index), index, SqlRowKey(row),
                                                           AnsiToOemText(row.Column(kSqlNotesColumn)));
    if (item) item->SetAddressRecord(&address);
    return item;
}

HRESULT MakeNewSqlEntryItem(CArchive* archive, KnItemTypes type, IMessageItem2** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // An SQL archive holds contacts and nothing else.
    if (!archive || type != KnAddressItem) return E_FAIL;
    if (!archive->HasRights(kRightCreate)) {
        RaiseAutomationError(__uuidof(Archive), L"Access denied", L"NorixSOBJAPI.Archive");
        return E_FAIL;
    }
    // A new item has no index, key or notes. EnsureAddressRecord gives it a contact record before
    // it is handed out with one reference.
    CSqlEntryItem* item = new (std::nothrow)
        CSqlEntryItem(archive, ContactEntryRecord(KNSQL_NEW_ROW), KNSQL_NEW_ROW, std::string(), std::string());
    if (!item) return E_OUTOFMEMORY;
    item->EnsureAddressRecord();
    item->AddRef();
    *out = item;
    return S_OK;
}

HRESULT MakeSqlAddressItem(CArchive* archive, int index, AddressItem** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    SqlBridge* bridge = archive ? archive->Sql() : nullptr;
    if (!bridge || !bridge->IsOpen()) return E_FAIL;
    SqlRow row;
    if (!bridge->ReadRow(index, row)) return E_FAIL;
    CAddressItemSQL* item = new (std::nothrow)
        CAddressItemSQL(static_cast<Archive*>(static_cast<Archive2*>(archive)), archive->AccountObject());
    if (!item) return E_OUTOFMEMORY;
    // The item is loaded from the whole row, key and notes included, and then handed out with one
    // reference.
    item->LoadFromSqlRow(row, index);
    item->AddRef();
    *out = static_cast<AddressItem*>(item);
    return S_OK;
}

} // namespace knapi
