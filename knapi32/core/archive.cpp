/*
 * Implements the automation object for one archive folder on the server, plus helpers that map
 * entry records to item kinds. A CArchive holds the folder's path and, loaded on demand by
 * LoadArchiveRecord, a copy of the folder's own record. Most properties read and change that copy,
 * which Save or WriteArchiveRecord then writes back while WorkingFolder points the server's
 * working folder at the parent. A folder record marked for SQL gets an SqlBridge, and for those
 * folders rights, items and address books come from database rows instead of server entries. Entry
 * reads keep the last full record, valid while the process's local change count stays the same, so
 * that a walk followed by ItemFromID does not read it twice.
 */
#include "archive.h"
#include "owners.h"
#include "errortexts.h"
#include "account.h"
#include "archivelist.h"
#include "changecount.h"
#include "displayentries.h"
#include "fields.h"
#include "entryfiles.h"
#include "itemfactory.h"
#include "kctlblocks.h"
#include "knp.h"
#include "requestdata.h"
#include "requests.h"
#include "sqlbridge.h"
#include "textconv.h"
#include "textroutines.h"
#include "timeutil.h"
#include "typedstrings.h"
#include <cstring>
#include <new>
#include <sys/stat.h>

namespace knapi {

namespace {

const wchar_t kSource[] = L"NorixSOBJAPI.Archive";
// Returned instead of E_FAIL when the folder's attributes are read-only or the modify right is
// missing.
const HRESULT kReadOnlyFolder = static_cast<HRESULT>(0x80040009);

// Record kinds passed to the system-part record reads and writes: 34 reads entries, 35 reads and
// writes folder records.
const int kKindEntry = 34;
const int kKindFolder = 35;

const uint8_t kSqlArchiveMark = 14; // ErrorGroup of a folder's own record
// For an SQL archive, any bit of the write group is granted only while the bridge allows updates,
// and any bit of the read group always.
const uint32_t kSqlRightsWrite = kRightWrite | kRightCreate | kRightModify;
const uint32_t kSqlRightsRead = kRightRead | kRightScan;

const uint16_t kStatusHidden = 0x800;
const uint16_t kOptionShortcut = 0x1;
const uint32_t kFlagCalendar = 0x10000000;   // Flags bit 28
const uint32_t kFlagAudioVideo = 0x40000;    // Flags bit 18
const uint32_t kFlagNewEntry = 0x80;
const uint32_t kFlagReplication = 0x2000000;
const uint32_t kFlagNoInheritReplication = 0x4000000;
const uint32_t kFlagExPacked = 0x8000000;
// A packed folder is read-only, whatever the server grants.
const uint32_t kRightsLostWhenPacked = kRightWrite | kRightDelete | kRightModify;
// Passed unchanged as the third argument of every KNGetEffectiveRights call here.
const uint32_t kRightsQueryValue = 0x2000000;
const uint16_t kDeleteForce = 0xFFFF;
// Below this server version a new entry's QID is taken from Unnamed45; above kVersionFolderCheck
// IsArchiveFolder first asks the server with request 6.
const uint16_t kVersionWideRecNo = 2031;
const uint16_t kVersionFolderCheck = 1893;
const int kSubjectMax = 95;
const int kCreatorMax = 35;
const int kCreatorString = 55;

// The document type is bits 12 to 14 of Options: 0x5123 gives (0x5123 >> 12) & 7 = 5.
int DocumentType(const SendRec& record) { return (record.Options >> 12) & 7; }

void PutDocumentType(SendRec& record, int type)
{
    // Only those three bits change: Options 0x5123 with type 2 becomes 0x2123.
    record.Options = static_cast<uint16_t>((record.Options & ~0x7000) | (type << 12));
}

void PutExtendedNibble(SendRec& record, int nibble)
{
    // The low nibble is kept and the high one replaced: 0x3A with nibble 2 becomes 0x2A.
    record.ExtDocType = static_cast<uint8_t>((record.ExtDocType & 0x0F) | (nibble << 4));
}

HRESULT PutBool(bool value, VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT PutLong(long value, LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = value;
    return S_OK;
}

// A VARIANT argument with a reference taken away; the caller clears it.
bool Dereferenced(const VARIANT& in, ComVariant& out)
{
    // VariantCopyInd follows a VT_BYREF argument to its value, so callers test the value's type
    // and not the reference's.
    return SUCCEEDED(VariantCopyInd(&out.v, const_cast<VARIANT*>(&in)));
}

bool ToLong(const VARIANT& in, long& value)
{
    VARIANT v;
    VariantInit(&v);
    // VariantChangeType also coerces texts and other numeric types, so a BSTR "12" gives 12;
    // anything that cannot be coerced gives false.
    if (FAILED(VariantChangeType(&v, const_cast<VARIANT*>(&in), 0, VT_I4))) return false;
    value = V_I4(&v);
    return true;
}

// The flat record write answers nothing when the transport fails. The archive must know, for a folder
// record that did not reach the server must not be reported as written, so this sends the same request
// and says whether it went through.
bool PutRecord(ApiHandle* handle, int kind, uint32_t record, const void* data, int length)
{
    return RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            // Request 165 with the record kind as its sub-code; count and dataLength carry the
            // full length, while the bytes copied into the block pass through ClampSize.
            BeginRequest(q, last, 165, static_cast<uint16_t>(kind));
            q.paramC = kPartByRecord;
            q.record = record;
            q.subPart = 0;
            q.count = static_cast<uint16_t>(length);
            q.dataLength = static_cast<uint16_t>(length);
            PutData(q, 0, data, ClampSize(length));
        },
        [](const RequestBlock&) {});
}

// Request 36, with whether the server answered at all: a failed request answers 0, which is also the
// number of a first sub-folder or entry.
bool DirectoryRequest(ApiHandle* handle, int type, void* buffer, uint32_t value, uint32_t length, uint32_t& result)
{
    bool sent = false;
    // The value passes through int32_t before it widens, so 0xFFFFFFFF reaches the request as -1
    // and not as 4294967295 on a 64-bit build.
    result = static_cast<uint32_t>(DirectoryRequestA(handle, type, static_cast<char*>(buffer),
                                                     static_cast<LONG_PTR>(static_cast<int32_t>(value)),
                                                     static_cast<int>(length), &sent));
    return sent;
}

void CopyPath(char* destination, size_t size, const char* path)
{
    // With a size of 0 nothing is written; a null path leaves an empty string; a longer path is
    // cut by lstrcpynA and still terminated.
    if (!size) return;
    destination[0] = 0;
    if (path) lstrcpynA(destination, path, static_cast<int>(size));
}

// Seconds since 1970 of a file's last write: a file in an archive's pack by its pack time on the local
// clock, a real file by its time as the file system keeps it; 0 when there is no such file.
LONG LastWriteSeconds(const char* path)
{
    if (knpis(path)) {
        struct _stat st = {};
        if (knpstat(path, &st) != 0) return 0;
        uint64_t utc = 0;
        UnixTimeToFileTime(static_cast<int32_t>(st.st_mtime), &utc);
        FILETIME utcTime = {static_cast<DWORD>(utc), static_cast<DWORD>(utc >> 32)};
        FILETIME local;
        if (!FileTimeToLocalFileTime(&utcTime, &local)) return 0;
        int32_t seconds = 0;
        FileTimeToKernoTime((static_cast<uint64_t>(local.dwHighDateTime) << 32) | local.dwLowDateTime, &seconds);
        return seconds;
    }
    // All share modes are allowed, so a file another process holds open can still be opened for
    // its time.
    HANDLE file = CreateFileA(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    FILETIME written = {};
    BOOL ok = GetFileTime(file, nullptr, nullptr, &written);
    CloseHandle(file);
    if (!ok) return 0;
    int32_t seconds = 0;
    FileTimeToKernoTime((static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime, &seconds);
    return seconds;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Entry records

int EntryKind(const SendRec& record)
{
    // The flags take precedence over the document type: a calendar record gives 9 even when its
    // type is 5. Type 5 adds the high nibble of ExtDocType to 11, so 0x20 gives 13; the other
    // types are returned as they stand.
    if (record.Flags & kFlagCalendar) return 9;
    if (record.Flags & kFlagAudioVideo) return 10;
    int type = DocumentType(record);
    if (type == 5) return 11 + (record.ExtDocType >> 4);
    return type;
}

int RecordHasItemType(const SendRec& record)
{
    // Indexed by the three-bit document type, so every index from 0 to 7 has an entry; types 1 and
    // 5 have no item type of their own.
    static const int kItemTypes[8] = {KnFaxItem, KnUnknownItem, KnEMailItem, KnZMailItem,
                                      KnVoiceItem, KnUnknownItem, KnAddressItem, KnSMSItem};
    int type = DocumentType(record);
    // A calendar is stored as the mail type with the calendar flag, so it is told apart from mail
    // here.
    if (type == 2 && (record.Flags & kFlagCalendar)) return KnCalendarItem;
    return kItemTypes[type];
}

// The reverse of RecordHasItemType. Video, audio, TV program and task exist only as type 5 with a
// nibble, and only when extended is true, so CreateJob, which passes false, refuses them.
bool SetDocumentType(SendRec& record, int type, bool extended)
{
    switch (type) {
    case KnAddressItem: PutDocumentType(record, 6); return true;
    case KnEMailItem: PutDocumentType(record, 2); return true;
    case KnFaxItem: PutDocumentType(record, 0); return true;
    case KnSMSItem: PutDocumentType(record, 7); return true;
    case KnVoiceItem: PutDocumentType(record, 4); return true;
    case KnZMailItem: PutDocumentType(record, 3); return true;
    case KnCalendarItem:
        PutDocumentType(record, 2);
        record.Flags |= kFlagCalendar;
        return true;
    case KnLinkItem:
        PutDocumentType(record, 5);
        PutExtendedNibble(record, 0);
        return true;
    default:
        break;
    }
    if (!extended) return false;
    int nibble;
    switch (type) {
    case KnVideoItem: nibble = 2; break;
    case KnAudioItem: nibble = 1; break;
    case KnTVProgramItem: nibble = 3; break;
    case KnTaskItem: nibble = 4; break;
    default: return false;
    }
    PutDocumentType(record, 5);
    PutExtendedNibble(record, nibble);
    return true;
}

// ---------------------------------------------------------------------------------------------------
// The server's working folder

WorkingFolder::WorkingFolder(CAccount* account, const char* path) : m_account(account)
{
    // Cleared first, so that a working folder the server could not report leaves nothing for
    // Restore to set.
    m_saved[0] = 0;
    ApiHandle* handle = m_account ? m_account->Handle() : nullptr;
    if (!handle) {
        // Without a handle the object counts as already restored, so its destructor sends nothing.
        m_restored = true;
        return;
    }
    ReadOnlyCommands reading;
    QBGetCWDA(handle, m_saved, sizeof m_saved);
    // Terminated in case the reply filled the whole buffer.
    m_saved[sizeof m_saved - 1] = 0;
    QBSetCWDA(handle, path ? path : "");
}

WorkingFolder::~WorkingFolder() { Restore(); }

void WorkingFolder::Restore()
{
    if (m_restored) return;
    // Set before the request, so a second call or the destructor after an explicit Restore sends
    // nothing more.
    m_restored = true;
    // A folder that could not be read is not "restored" to an empty one.
    ReadOnlyCommands reading;
    if (m_saved[0]) QBSetCWDA(m_account->Handle(), m_saved);
}

// ---------------------------------------------------------------------------------------------------
// Construction

CArchive::CArchive(IDispatch* parent, CAccount* account, const char* path, DWORD value, int position)
    : CAutomationImpl(parent), m_value(value), m_position(position), m_account(account)
{
    CopyPath(m_path, sizeof m_path, path);
}

CArchive::CArchive(CAccount* account)
    : CAutomationImpl(account ? static_cast<Account*>(account) : nullptr), m_account(account)
{
}

CArchive::~CArchive()
{
    // The database is closed before the bridge object is destroyed.
    if (m_sql) m_sql->Close();
    m_sql.reset();
    delete m_record;
}

HRESULT CArchive::RaiseError(ErrorText text)
{
    // Always answers E_FAIL, so callers can return its result directly.
    RaiseAutomationError(__uuidof(Archive), text, kSource);
    return E_FAIL;
}

// ---------------------------------------------------------------------------------------------------
// The folder's own record

void CArchive::SetRecord(const SendRec& record)
{
    // Only the first record is taken; later calls do not replace a held record. An allocation
    // failure leaves no record and no new name.
    if (m_record) return;
    m_record = new (std::nothrow) SendRec(record);
    if (!m_record) return;
    wchar_t name[kSubjectMax + 32];
    OemToWide(name, GetSendRecString(m_record, kSRSubject), static_cast<int>(sizeof name / sizeof name[0]));
    if (BSTR text = SysAllocString(name)) m_displayName.Reset(text);
    m_symbolColor = m_record->SymbolColor;
    // A record that carries the SQL mark opens its database at once.
    OpenSqlIfMarked();
}

void CArchive::OpenSqlIfMarked()
{
    // Does nothing when a bridge already exists, such as one made by SetSqlRecord, or when no
    // record with the mark is held.
    if (m_sql || !m_record || m_record->ErrorGroup != kSqlArchiveMark) return;
    m_sql.reset(new (std::nothrow) SqlBridge);
    if (!m_sql) return;
    char local[MAX_PATH] = {};
    if (m_account) m_account->LocalizePath(m_path, local);
    else CopyPath(local, sizeof local, m_path);
    // A library or database that cannot be had leaves the archive without rows, readable only.
    try {
        // When opening fails the bridge stays, so the folder still counts as an SQL archive.
        OpenSqlArchive(*m_sql, local);
    } catch (...) {
    }
}

void CArchive::SetSqlRecord(const SendRec& record, ISqlProvider* provider)
{
    if (m_record) return;
    // The bridge exists before SetRecord runs, so OpenSqlIfMarked leaves it alone and the provider
    // stays the source of rows.
    m_sql.reset(new (std::nothrow) SqlBridge);
    if (m_sql) m_sql->SetProvider(provider);
    SetRecord(record);
}

bool CArchive::IsSqlArchive()
{
    // The record as the archive took it decides (not a display type changed in memory since); an
    // archive that holds no record yet is asked nothing for the question.
    return m_sql != nullptr;
}

SqlBridge* CArchive::Sql() { return IsSqlArchive() ? m_sql.get() : nullptr; }

int32_t CArchive::WriteSqlRow(const SqlRow& row, int32_t index)
{
    SqlBridge* bridge = Sql();
    // -1 for a folder that is not an SQL archive.
    return bridge ? bridge->WriteRow(index, row) : -1;
}

HRESULT CArchive::GetSqlAddressItem(const VARIANT& key, MessageItem** out)
{
    *out = nullptr;
    long index = 0;
    if (!ToLong(key, index)) return E_FAIL;
    ComRef<AddressItem> item;
    HRESULT hr;
    try {
        // The key is coerced to a row index; any exception from the factory becomes E_FAIL.
        hr = MakeSqlAddressItem(this, static_cast<int>(index), item.Out());
    } catch (...) {
        hr = E_FAIL;
    }
    if (FAILED(hr) || !item) return E_FAIL;
    return item->QueryInterface(__uuidof(MessageItem), reinterpret_cast<void**>(out));
}

void CArchive::Assign(const CArchive& other)
{
    if (&other == this) return;
    CopyPath(m_path, sizeof m_path, other.m_path);
    // The display name is copied as a new BSTR, so the two objects never share one string.
    m_displayName.Reset(other.m_displayName ? SysAllocStringLen(other.m_displayName.Get(), other.m_displayName.Length())
                                            : nullptr);
    m_symbolColor = other.m_symbolColor;
    m_value = other.m_value;
    m_position = other.m_position;
    // A record already held here is kept; the other's is copied only when this object has none.
    // Account and SQL bridge are not taken over.
    if (!m_record && other.m_record) m_record = new (std::nothrow) SendRec(*other.m_record);
}

void CArchive::LoadArchiveRecord(bool withName)
{
    if (m_record || !m_account) return;
    KctlFolderRecord block = {};
    block.size = sizeof block;
    CopyPath(block.path, sizeof block.path, m_path);
    SendRec record = {};
    // Command 12 takes the folder's path in the block and answers its record, with the record's
    // number in block.record; on failure nothing changes and the next member tries again.
    if (m_account->SendKctlCommand(12, &record, sizeof record, &block, sizeof block) != 0) return;
    // Record numbers are kept whole: a folder beyond 65535 sub-folders must not be written at the
    // wrong place.
    m_position = static_cast<int>(block.record);
    if (withName) {
        SetRecord(record);
    } else {
        m_record = new (std::nothrow) SendRec(record);
    }
    if (m_record) m_record->QID = static_cast<uint32_t>(m_position);
}

int CArchive::GetRecordByPath(int kind, uint32_t record, void* buffer, int size)
{
    if (!buffer || size <= 0 || !m_account) return 0;
    // Only full-size entry reads go through the cache; other kinds and sizes always ask the
    // server.
    const bool entry = kind == kKindEntry && size == static_cast<int>(sizeof(SendRec));
    if (entry) {
        std::lock_guard<std::mutex> guard(m_lastReadLock);
        // A hit needs the same number and an unchanged local change count; the stored result is
        // returned together with the record.
        if (m_lastRead.held && m_lastRead.number == record && m_lastRead.changes == LocalChangeCount()) {
            memcpy(buffer, &m_lastRead.record, sizeof(SendRec));
            return m_lastRead.result;
        }
    }
    CopyPath(static_cast<char*>(buffer), static_cast<size_t>(size), m_path);
    const uint64_t before = LocalChangeCount();
    int result;
    {
        ReadOnlyCommands reading;
        result = QBGetNewSysPartRecEx(m_account->Handle(), kind, kPartByKey, record, 0, buffer, size);
    }
    if (entry) {
        std::lock_guard<std::mutex> guard(m_lastReadLock);
        // A change by another thread of this process meanwhile may have come after the read.
        m_lastRead.held = result > 0 && LocalChangeCount() == before;
        if (m_lastRead.held) {
            m_lastRead.number = record;
            m_lastRead.changes = before;
            m_lastRead.result = result;
            memcpy(&m_lastRead.record, buffer, sizeof(SendRec));
        }
    }
    return result;
}

HRESULT CArchive::WriteArchiveRecord(SendRec& record)
{
    if (!HasRights(kRightModify)) {
        RaiseError(ErrorText::ModificationNotAllowed);
        return kReadOnlyFolder;
    }
    char parent[sizeof m_path];
    GetDirectoryPart(parent, m_path);
    // Folder records are written by number while the server's working folder is the parent folder.
    WorkingFolder folder(m_account, parent);
    bool written = PutRecord(m_account->Handle(), kKindFolder, record.QID, &record, sizeof record);
    // Restored before the result is returned; the destructor then has nothing left to do.
    folder.Restore();
    return written ? S_OK : E_FAIL;
}

bool CArchive::HasRights(uint32_t mask)
{
    if (IsSqlArchive())
        return ((mask & kSqlRightsWrite) && m_sql->UpdateAllowed()) || (mask & kSqlRightsRead) != 0;
    if (!m_account) return false;
    // True when any bit of mask is among the rights the server reports for the path.
    return (mask & KNGetEffectiveRights(m_account->Handle(), m_path, kRightsQueryValue)) != 0;
}

bool CArchive::IsArchiveFolder()
{
    if (!m_account) return false;
    if (m_account->ServerVersion() > kVersionFolderCheck) {
        char path[sizeof m_path];
        CopyPath(path, sizeof path, m_path);
        // Newer servers must confirm the folder first; a refusal ends the check before the local
        // disk is looked at.
        if (!QBDirectoryA(m_account->Handle(), 6, path, 0, 0)) return false;
    }
    char local[MAX_PATH] = {};
    m_account->LocalizePath(m_path, local);
    char probe[MAX_PATH + 16];
    AppendPath(probe, local, "archive.dir");
    if (GetFileAttributesA(probe) != INVALID_FILE_ATTRIBUTES) return true;
    // Without a folder list, the first entry decides: a folder that starts with a sub-folder is one
    // that holds archives.
    AppendPath(probe, local, "*.*");
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(probe, &found);
    if (find == INVALID_HANDLE_VALUE) return false;
    bool folder = false;
    do {
        // Names starting with a dot are skipped; continue in a do-while goes on to FindNextFileA.
        // An empty folder gives false.
        if (found.cFileName[0] == '.') continue;
        folder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        break;
    } while (FindNextFileA(find, &found));
    FindClose(find);
    return folder;
}

// ---------------------------------------------------------------------------------------------------
// Item factories

HRESULT CArchive::CreateItemFromRecord(const SendRec& record, int entryNumber, MessageItem** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    HRESULT hr = MakeRecordItem(this, EntryKind(record), record, entryNumber, false, out);
    // A factory that succeeds without an object is reported as out of memory, so callers never get
    // S_OK with a null item.
    if (SUCCEEDED(hr) && !*out) return E_OUTOFMEMORY;
    return hr;
}

IMessageItem2* CArchive::CreateItemForEntry(const SendRec& record)
{
    return MakeEntryItem(this, EntryKind(record), record);
}

HRESULT CArchive::CreateEntry(int type, IMessageItem2** out, const char* subject, uint32_t flags)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!m_account) return E_FAIL;
    if (!HasRights(kRightCreate)) return RaiseError(ErrorText::AccessDeniedPlain);
    SendRec record = {};
    // The new entry's FileName starts out as the folder's path, and its subject is "?" when none
    // is given.
    SetSendRecString(&record, m_path, kSRFileName);
    SetTypedString(record.Strings, kSendRecStringsSize, subject && *subject ? subject : "?", kSubjectMax, kSRSubject);
    record.PageCount = 1;
    if (!SetDocumentType(record, type, true)) return E_FAIL;
    record.Flags |= flags | kFlagNewEntry;
    uint32_t number = 0;
    // Request 403 sends the whole record; the record's number and the other fields it carries
    // afterwards are taken from the buffer, not from number.
    if (!DirectoryRequest(m_account->Handle(), 403, &record, sizeof record, sizeof record, number)) return E_FAIL;
    if (m_account->ServerVersion() < kVersionWideRecNo) record.QID = record.Unnamed45;
    // A new address entry gets this status before its item is made.
    if (DocumentType(record) == 6) record.Status = 0x8001;
    char creator[kCreatorMax + 1] = {};
    m_account->UserDisplayString(creator, sizeof creator);
    SetTypedString(record.Strings, kSendRecStringsSize, creator, kCreatorMax, kCreatorString);
    IMessageItem2* item = CreateItemForEntry(record);
    if (!item) return E_FAIL;
    // The reference is taken before EnsureEntryAddressRecord, which runs on an item the caller
    // already owns.
    item->AddRef();
    if (DocumentType(record) == 6) EnsureEntryAddressRecord(item);
    *out = item;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// Archive members

HRESULT CArchive::get_Parent(IDispatch** out) { return GetParentObject(out); }

HRESULT CArchive::get_Account(::Account** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = m_account;
    if (!m_account) return E_FAIL;
    m_account->AddRef();
    return S_OK;
}

HRESULT CArchive::get_AddressBook(AddressBook** out)
{
    if (IsSqlArchive()) return MakeSqlAddressBook(this, out);
    return MakeArchiveAddressBook(this, out);
}

HRESULT CArchive::IsEqual(Archive* other, VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    // E_INVALIDARG when other cannot be taken as a CArchive; paths are then compared without
    // regard to case.
    CArchive* archive = OwnObject<CArchive>(other);
    if (!archive) return E_INVALIDARG;
    *out = _stricmp(m_path, archive->m_path) == 0 ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CArchive::get_Archives(Archives** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    return MakeArchiveList(this, out);
}

HRESULT CArchive::get_DisplayName(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    LoadArchiveRecord(true);
    *out = SysAllocString(DisplayNameText());
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CArchive::put_DisplayName(BSTR name)
{
    if (m_value & FILE_ATTRIBUTE_READONLY) return kReadOnlyFolder;
    ComRef<Archive> parentInterface;
    // The parent is needed only for its path, which becomes the working folder for the write.
    if (FAILED(get_ParentArchive(parentInterface.Out())) || !parentInterface) return E_FAIL;
    CArchive* parent = static_cast<CArchive*>(parentInterface.Get());

    KctlFolderRecord block = {};
    block.size = sizeof block;
    CopyPath(block.path, sizeof block.path, m_path);
    SendRec record = {};
    // A fresh copy of the record is read, not the held one, so only the name changes on the
    // server.
    if (m_account->SendKctlCommand(12, &record, sizeof record, &block, sizeof block) != 0) return E_FAIL;
    // Twice the subject limit, so a text that does not fit is cut here and SetTypedString can then
    // refuse it.
    char oem[kSubjectMax * 2 + 1] = {};
    WideToOem(oem, name ? name : L"", sizeof oem);
    // A name that did not fit would leave the folder without one: nothing is written then.
    if (!SetTypedString(record.Strings, kSendRecStringsSize, oem, kSubjectMax, kSRSubject)) return E_FAIL;
    WorkingFolder folder(m_account, parent->Path());
    // WorkingFolder's constructor has already used the parent's path, so the parent can be let go
    // before the write.
    parentInterface.Reset();
    if (!PutRecord(m_account->Handle(), kKindFolder, block.record, &record, sizeof record)) return E_FAIL;

    wchar_t stored[kSubjectMax + 32];
    OemToWide(stored, GetSendRecString(&record, kSRSubject), static_cast<int>(sizeof stored / sizeof stored[0]));
    if (BSTR text = SysAllocString(stored)) m_displayName.Reset(text);
    // The held copy takes the name as well, so that a later Save does not write the old one back.
    if (m_record) SetTypedString(m_record->Strings, kSendRecStringsSize, oem, kSubjectMax, kSRSubject);
    return S_OK;
}

HRESULT CArchive::get_ParentArchive(Archive** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!m_account) return E_FAIL;
    char path[256];
    // The whole path buffer is sent with command 8, so the bytes after the terminator are zero as
    // well.
    memset(path, 0, sizeof path);
    CopyPath(path, sizeof path, m_path);
    KctlParentAnswer answer = {};
    if (m_account->SendKctlCommand(8, &answer, sizeof answer, path, sizeof path) != 0) return E_FAIL;
    answer.path[sizeof answer.path - 1] = 0;
    CArchive* parent = new (std::nothrow)
        CArchive(static_cast<Account*>(m_account), m_account, answer.path, m_account->PathAttributes(answer.path), -1);
    if (!parent) return E_OUTOFMEMORY;
    SendRec record;
    memcpy(&record, answer.record, sizeof record);
    parent->SetRecord(record);
    parent->AddRef();
    *out = parent;
    return S_OK;
}

HRESULT CArchive::get_IsRootArchive(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    CArchive* root = m_account ? m_account->RootArchive() : nullptr;
    return PutBool(root && _stricmp(m_path, root->Path()) == 0, out);
}

HRESULT CArchive::get_Icon(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    LoadArchiveRecord(true);
    *out = m_symbolColor;
    return S_OK;
}

HRESULT CArchive::put_Icon(LONG icon)
{
    // The record is taken first, so that loading it for Save does not overwrite the new colour.
    LoadArchiveRecord(true);
    // Only the low byte is kept: an icon of 300 is stored as 44.
    m_symbolColor = static_cast<uint8_t>(icon);
    return S_OK;
}

HRESULT CArchive::NewItem(KnItemTypes type, MessageItem** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // Only these five types can be made through NewItem; every other type answers E_FAIL.
    switch (type) {
    case KnAddressItem:
    case KnEMailItem:
    case KnCalendarItem:
    case KnLinkItem:
    case KnTaskItem:
        return MakeNewItem(this, type, out);
    default:
        return E_FAIL;
    }
}

HRESULT CArchive::ItemFromID(VARIANT id, VARIANT kind, MessageItem** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!m_account) return E_FAIL;
    ComVariant key;
    if (!Dereferenced(id, key)) return E_INVALIDARG;
    ApiHandle* handle = m_account->Handle();
    HRESULT hr = E_FAIL;
    if (IsSqlArchive()) {
        hr = GetSqlAddressItem(key.v, out);
    } else if (V_VT(&key) == VT_BSTR) {
        WorkingFolder folder(m_account, m_path);
        // An entry's file: its name without folder and extension is the entry's FileName.
        char path[MAX_PATH] = {};
        // The text is cut down to the base name: "C:\x\abc.001" is looked up as "abc".
        WideToAnsi(path, V_BSTR(&key) ? V_BSTR(&key) : L"", sizeof path);
        char name[MAX_PATH];
        GetFilePart(name, path);
        if (char* dot = strrchr(name, '.')) *dot = 0;
        SendRec record;
        // Entries are read in number order from 0 until a read fails; passed-over entries are not
        // skipped here.
        for (uint32_t i = 0;; ++i) {
            if (!QBGetNewSysPartRecEx(handle, kKindEntry, kPartByRecord, i, 0, &record, sizeof record)) break;
            const char* fileName = GetSendRecString(&record, kSRFileName);
            char filePart[MAX_PATH];
            GetFilePart(filePart, fileName);
            // The server may keep the whole base path in FileName; its last part names the entry too.
            if (_stricmp(fileName, name) == 0 || _stricmp(filePart, name) == 0) {
                // Restored before the item is made, so the item's own requests run in the server's
                // former working folder.
                folder.Restore();
                hr = CreateItemFromRecord(record, static_cast<int>(i), out);
                break;
            }
        }
    } else {
        long number = 0, recordKind = kKindEntry;
        ComVariant which;
        if (!ToLong(key.v, number) || !Dereferenced(kind, which)) {
            hr = E_INVALIDARG;
        } else {
            // The kind must coerce to a number as well; when it does not, the call gives
            // E_INVALIDARG without any request.
            bool kindGiven = ToLong(which.v, recordKind);
            SendRec record = {};
            if (!kindGiven) {
                hr = E_INVALIDARG;
            } else if (recordKind == kKindEntry && HeldEntryRecord(static_cast<uint32_t>(number), record)) {
                // The entry a walk has just read: the same record, without asking the server again.
                hr = MakeRecordItem(this, EntryKind(record), record, static_cast<int>(number), false, out);
                if (SUCCEEDED(hr) && !*out) hr = E_OUTOFMEMORY;
            } else {
                WorkingFolder folder(m_account, m_path);
                KctlRecordKey request = {static_cast<uint16_t>(recordKind), static_cast<uint32_t>(number),
                                         kPartByRecord};
                KctlResult read;
                {
                    ReadOnlyCommands reading;
                    // Command 7 reads a record by kind and number; with a folder kind the item is
                    // made with true as its fifth argument.
                    read = m_account->SendKctlCommand(7, &record, sizeof record, &request, sizeof request);
                }
                folder.Restore();
                if (read != 0) {
                    hr = RaiseError(ErrorText::InvalidArchivePosition);
                } else {
                    *out = nullptr;
                    hr = MakeRecordItem(this, EntryKind(record), record, static_cast<int>(number),
                                        recordKind != kKindEntry, out);
                    if (SUCCEEDED(hr) && !*out) hr = E_OUTOFMEMORY;
                }
            }
            // Only entry items take the walk's file names, and only after they were made
            // successfully.
            if (SUCCEEDED(hr) && *out && recordKind == kKindEntry) GiveWalkNames(*out, record);
        }
    }
    return hr;
}

bool CArchive::HeldEntryRecord(uint32_t number, SendRec& record)
{
    std::lock_guard<std::mutex> guard(m_lastReadLock);
    // Only a full-size result counts, so a partial read is never handed out as a whole record.
    if (!m_lastRead.held || m_lastRead.number != number || m_lastRead.changes != LocalChangeCount() ||
        m_lastRead.result != static_cast<int>(sizeof(SendRec)))
        return false;
    record = m_lastRead.record;
    return true;
}

void CArchive::SetWalkNames(const std::shared_ptr<FolderNames>& names)
{
    std::lock_guard<std::mutex> guard(m_lastReadLock);
    // Kept as a weak reference: the names live only as long as the walk that owns them keeps them.
    m_walkNames = names;
}

void CArchive::GiveWalkNames(MessageItem* item, SendRec& record)
{
    std::shared_ptr<FolderNames> names;
    {
        std::lock_guard<std::mutex> guard(m_lastReadLock);
        // The names are taken under the lock and used outside it, so the string comparison does
        // not hold it.
        names = m_walkNames.lock();
    }
    if (!names) return;
    if (!ItemTakesWalkNames(item)) return;
    try {
        // The entry's folder is compared with the walk's folder in the invariant locale, ignoring
        // case; on any difference the item gets no names.
        if (CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, EntryFolder(m_account, record).c_str(), -1,
                           names->Folder().c_str(), -1) == CSTR_EQUAL)
            HandWalkNamesToItem(item, names);
    } catch (const std::bad_alloc&) {
        // Without the listing the item looks for its files itself.
    }
}

namespace {

// The item's type and number, read through its interface.
bool ItemPosition(MessageItem* item, KnItemTypes& type, long& number)
{
    // The item's type and ID are read through its interface, so any implementation of MessageItem
    // can serve as the starting point.
    if (!item || IsBadReadPtr(item, sizeof(void*))) return false;
    if (FAILED(item->get_Type(&type))) return false;
    ComVariant id;
    if (FAILED(item->get__ID(&id.v))) return false;
    return ToLong(id.v, number);
}

// The next entry from the item's position on, in the direction of step, that is live and of the
// item's type; with a text criterion messages of the other kinds (SMS, ZMail, mail) count too.
HRESULT StepToItem(CArchive* archive, MessageItem* item, const VARIANT& criterion, int step, MessageItem** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    KnItemTypes type = KnUnknownItem;
    long number = 0;
    if (!ItemPosition(item, type, number)) return E_INVALIDARG;
    CAccount* account = archive->AccountObject();
    if (!account) return E_FAIL;
    bool anyMessage = false;
    {
        ComVariant which;
        if (Dereferenced(criterion, which)) anyMessage = V_VT(&which.v) == VT_BSTR;
    }
    WorkingFolder folder(account, archive->Path());
    SendRec record;
    // Numbers are tried from the item's neighbour onwards; going back from 5 tries 4, 3, 2, 1, 0
    // and stops at -1, going forward stops at the first failed read.
    for (long i = number + step; i >= 0; i += step) {
        KctlRecordKey key = {static_cast<uint16_t>(kKindEntry), static_cast<uint32_t>(i), kPartByRecord};
        if (account->SendKctlCommand(7, &record, sizeof record, &key, sizeof key) != 0) break;
        if (record.Status & kStatusPassedOver) continue;
        int found = RecordHasItemType(record);
        if (found == type || (anyMessage && (found == KnSMSItem || found == KnZMailItem || found == KnEMailItem))) {
            folder.Restore();
            return archive->CreateItemFromRecord(record, static_cast<int>(i), out);
        }
    }
    return E_FAIL;
}

} // namespace

HRESULT CArchive::NextItem(MessageItem* item, VARIANT criterion, MessageItem** out)
{
    return StepToItem(this, item, criterion, 1, out);
}

HRESULT CArchive::PreviousItem(MessageItem* item, VARIANT criterion, MessageItem** out)
{
    return StepToItem(this, item, criterion, -1, out);
}

HRESULT CArchive::get_MailItems(MessageItems** out)
{
    // Mail and fax lists of an SQL archive are the same row list made with false.
    if (IsSqlArchive()) return MakeSqlMessageItems(this, false, out);
    // The working folder stays set while the list is built and goes back when the method returns.
    WorkingFolder folder(m_account, m_path);
    return MakeMessageItems(this, kListMailItems, out);
}

HRESULT CArchive::get_ID(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    VariantInit(out);
    // Sized by the path's bytes, so every ANSI character has a wide place.
    wchar_t wide[sizeof m_path];
    AnsiToWide(wide, m_path, static_cast<int>(sizeof wide / sizeof wide[0]));
    BSTR text = SysAllocString(wide);
    if (!text) return E_OUTOFMEMORY;
    V_VT(out) = VT_BSTR;
    V_BSTR(out) = text;
    return S_OK;
}

HRESULT CArchive::get_FaxItems(MessageItems** out)
{
    if (IsSqlArchive()) return MakeSqlMessageItems(this, false, out);
    WorkingFolder folder(m_account, m_path);
    return MakeMessageItems(this, kListFaxItems, out);
}

HRESULT CArchive::get_FullPath(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    char path[sizeof m_path];
    CopyPath(path, sizeof path, m_path);
    char answer[kRequestDataSize + 1] = {};
    // Request 200 writes into answer through the address passed as the value; without an account
    // or on failure answer stays empty and an empty string is returned.
    if (m_account) QBDirectoryA(m_account->Handle(), 200, path, reinterpret_cast<LONG_PTR>(answer), 0);
    answer[kRequestDataSize] = 0;
    wchar_t wide[kRequestDataSize + 1];
    OemToWide(wide, answer, static_cast<int>(sizeof wide / sizeof wide[0]));
    *out = SysAllocString(wide);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CArchive::CreateArchive(BSTR displayName, Archive** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (m_value & FILE_ATTRIBUTE_READONLY) return kReadOnlyFolder;
    if (!m_account) return E_FAIL;
    char name[kRequestDataSize] = {};
    WideToOem(name, displayName ? displayName : L"", sizeof name);
    WorkingFolder folder(m_account, m_path);
    ApiHandle* handle = m_account->Handle();
    uint32_t number = 0;
    // Request 0 with a value of -1 makes the folder; number is the new folder's record number.
    if (!DirectoryRequest(handle, 0, name, static_cast<uint32_t>(-1), 0, number)) return E_FAIL;
    SendRec record = {};
    // A folder that was made but cannot be read is not handed out as some other record.
    if (!QBGetNewSysPartRecEx(handle, kKindFolder, kPartByRecord, number, 0, &record, sizeof record)) return E_FAIL;
    folder.Restore();
    CArchive* archive = new (std::nothrow)
        CArchive(static_cast<Archive*>(this), m_account, GetSendRecString(&record, kSRFileName), m_value,
                 static_cast<int>(number));
    if (!archive) return E_OUTOFMEMORY;
    archive->SetRecord(record);
    archive->AddRef();
    *out = archive;
    return S_OK;
}

HRESULT CArchive::get_AllItems(MessageItems** out)
{
    // The folder of an SQL archive holds no entries: its items are the database's rows.
    if (IsSqlArchive()) return MakeSqlMessageItems(this, true, out);
    return MakeMessageItems(this, kListAllItems, out);
}
HRESULT CArchive::get_RoutingEntries(RoutingEntries** out) { return MakeRoutingEntries(this, out); }

HRESULT CArchive::get_IsShortcut(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    LoadArchiveRecord(true);
    if (!m_record) return E_FAIL;
    return PutBool((m_record->Options & kOptionShortcut) != 0, out);
}

HRESULT CArchive::get_Status(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    LoadArchiveRecord(true);
    if (!m_record) return E_FAIL;
    return PutLong(m_record->Status, out);
}

HRESULT CArchive::get_AccessRights(KnArchiveRights* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    LoadArchiveRecord(true);
    if (IsSqlArchive()) {
        *out = static_cast<KnArchiveRights>(m_sql->UpdateAllowed() ? kSqlRightsRead | kSqlRightsWrite : kSqlRightsRead);
        return S_OK;
    }
    uint32_t rights = m_account ? KNGetEffectiveRights(m_account->Handle(), m_path, kRightsQueryValue) : 0;
    // A packed folder loses write, delete and modify even when the server grants them.
    if (m_record && (m_record->FlagsEx & kFlagExPacked)) rights &= ~kRightsLostWhenPacked;
    *out = static_cast<KnArchiveRights>(rights);
    return S_OK;
}

HRESULT CArchive::Save()
{
    if (!HasRights(kRightModify)) return RaiseError(ErrorText::AccessDeniedPlain);
    // Taken with its name and colour: a Save before any other member writes the stored colour back,
    // not a colour of 0.
    LoadArchiveRecord(true);
    if (!m_record) return E_FAIL;
    // The colour set through put_Icon goes into the record only here.
    m_record->SymbolColor = m_symbolColor;
    int position = m_position;
    if (position < 0) {
        // The record came with the object (the parent of another archive): its number comes from the
        // server, since writing at -1 would add a second record for the folder.
        KctlFolderRecord block = {};
        block.size = sizeof block;
        CopyPath(block.path, sizeof block.path, m_path);
        SendRec current;
        if (m_account->SendKctlCommand(12, &current, sizeof current, &block, sizeof block) != 0) return E_FAIL;
        position = m_position = static_cast<int>(block.record);
    }
    char parent[sizeof m_path];
    GetDirectoryPart(parent, m_path);
    WorkingFolder folder(m_account, parent);
    bool written = PutRecord(m_account->Handle(), kKindFolder, static_cast<uint32_t>(position), m_record,
                             sizeof *m_record);
    folder.Restore();
    return written ? S_OK : E_FAIL;
}

HRESULT CArchive::GetArchiveEntries(VARIANT filter, IMessageItems2** out) { return MakeArchiveEntries(this, filter, out); }

HRESULT CArchive::GetArchiveEntryByID(VARIANT id, IMessageItem2** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!m_account) return E_FAIL;
    ComVariant key;
    if (!Dereferenced(id, key)) return E_INVALIDARG;
    IMessageItem2* item = nullptr;
    HRESULT hr = E_FAIL;
    SendRec record;
    if (IsSqlArchive()) {
        item = SqlEntryItem(key.v);
        if (!item) return E_FAIL;
        item->AddRef();
        *out = item;
        return S_OK;
    }
    switch (V_VT(&key)) {
    case VT_BSTR: {
        char name[MAX_PATH] = {};
        WideToAnsi(name, V_BSTR(&key) ? V_BSTR(&key) : L"", sizeof name);
        *FindExtension(name) = 0;
        for (uint32_t i = 0;; ++i) {
            if (!GetRecordByPath(kKindEntry, i, &record, sizeof record)) break;
            // Passed-over entries are skipped by name, unlike the lookup by file name in
            // ItemFromID.
            if (record.Status & kStatusPassedOver) continue;
            if (_stricmp(GetSendRecString(&record, kSRFileName), name) == 0) {
                item = CreateItemForEntry(record);
                break;
            }
        }
        break;
    }
    case VT_I4:
    case VT_I2: {
        // A VT_I2 is zero-extended: -1 becomes entry 65535, while a VT_I4 -1 becomes 0xFFFFFFFF.
        uint32_t number = V_VT(&key) == VT_I4 ? static_cast<uint32_t>(V_I4(&key)) : static_cast<uint16_t>(V_I2(&key));
        if (GetRecordByPath(kKindEntry, number, &record, sizeof record)) item = CreateItemForEntry(record);
        break;
    }
    case VT_DISPATCH:
        // An item that is not an entry yet: its class writes temporary entry files for it.
        if (BuildItemEntryRecord(V_DISPATCH(&key), &record))
            item = MakeTemporaryEntryItem(GetOuterDispatch(), m_account, record);
        break;
    default:
        break;
    }
    // Nothing found leaves hr at E_FAIL and the out value null.
    if (!item) return hr;
    item->AddRef();
    *out = item;
    return S_OK;
}

IMessageItem2* CArchive::SqlEntryItem(const VARIANT& key)
{
    long index = 0;
    // Called only for SQL archives; a closed database or a key that is not a number gives no item.
    if (!m_sql->IsOpen() || !ToLong(key, index)) return nullptr;
    try {
        return MakeSqlEntryItem(this, static_cast<int32_t>(index));
    } catch (...) {
        return nullptr;
    }
}

HRESULT CArchive::CreateArchiveEntry(KnItemTypes type, IMessageItem2** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!m_account) return E_FAIL;
    if (IsSqlArchive()) return MakeNewSqlEntryItem(this, type, out);
    return CreateEntry(type, out, nullptr, 0);
}

HRESULT CArchive::CreateJob(KnItemTypes type, IMessageItem2** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    SendRec record = {};
    // QID -1 marks a job that has no record on the server.
    record.QID = static_cast<uint32_t>(-1);
    if (!SetDocumentType(record, type, false)) return E_FAIL;
    char folder[MAX_PATH] = {};
    char name[MAX_PATH] = {};
    if (!GetTempPathA(sizeof folder, folder) || !GetTempFileNameA(folder, "JOB", 0, name)) return E_FAIL;
    // Only the unique name is wanted; the job's files are written later under it.
    DeleteFileA(name);
    ChangeExtension(name, name, "001");
    if (!SetSendRecString(&record, name, kSRFileName)) return E_FAIL;
    // The temporary entry's own class: its files go with it when the client lets it go.
    IMessageItem2* item = MakeTemporaryEntryItem(GetOuterDispatch(), m_account, record);
    if (!item) return E_FAIL;
    item->AddRef();
    *out = item;
    return S_OK;
}

HRESULT CArchive::EnableReplication(VARIANT_BOOL enable, VARIANT_BOOL disableInherit)
{
    if (!m_account) return E_FAIL;
    // The path goes out and the folder's record comes back in the same bytes, which is why the
    // buffer is a union.
    union {
        SendRec record;
        char text[kRequestDataSize];
    } buffer;
    memset(&buffer, 0, sizeof buffer);
    CopyPath(buffer.text, sizeof buffer.text, m_path);
    uint32_t number = 0;
    // A number of -1 counts as failure, just like a request that was not answered.
    if (!DirectoryRequest(m_account->Handle(), 3, buffer.text, 0, 1, number) || number == static_cast<uint32_t>(-1))
        return E_FAIL;
    SendRec& record = buffer.record;
    const uint32_t bits = kFlagReplication | kFlagNoInheritReplication;
    // Only the two replication bits are replaced: enable true with disableInherit false sets
    // kFlagReplication and clears kFlagNoInheritReplication.
    uint32_t wanted = (enable ? kFlagReplication : 0) | (disableInherit ? kFlagNoInheritReplication : 0);
    record.Flags = (record.Flags & ~bits) | wanted;
    record.QID = number;
    HRESULT hr = WriteArchiveRecord(record);
    // The held copy follows, so that a later Save does not undo the change.
    if (SUCCEEDED(hr) && m_record) m_record->Flags = (m_record->Flags & ~bits) | wanted;
    return hr;
}

HRESULT CArchive::get_LastModification(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    char local[MAX_PATH] = {};
    if (m_account) m_account->LocalizePath(m_path, local);
    char file[MAX_PATH + 16];
    AppendPath(file, local, "archive.dat");
    *out = LastWriteSeconds(file);
    return S_OK;
}

HRESULT CArchive::GetEntryDisplay(VARIANT filter, VARIANT display, IEntryDisplayCollection** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    ComVariant columns, selection;
    if (!Dereferenced(display, columns)) return E_FAIL;
    // The columns must be a text; a null BSTR is passed on as an empty one.
    if (V_VT(&columns.v) != VT_BSTR || !Dereferenced(filter, selection)) return E_FAIL;
    WorkingFolder folder(m_account, m_path);
    return MakeDisplayEntries(this, selection.v, V_BSTR(&columns.v) ? V_BSTR(&columns.v) : L"", out);
}

HRESULT CArchive::get_Hidden(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    LoadArchiveRecord(true);
    if (!m_record) return E_FAIL;
    return PutBool((m_record->Status & kStatusHidden) != 0, out);
}

HRESULT CArchive::put_Hidden(VARIANT_BOOL hidden)
{
    LoadArchiveRecord(true);
    if (!m_record) return E_FAIL;
    if (hidden) m_record->Status |= kStatusHidden;
    else m_record->Status &= static_cast<uint16_t>(~kStatusHidden);
    // Written at once, unlike the icon and the display type, which wait for Save.
    return WriteArchiveRecord(*m_record);
}

HRESULT CArchive::get_Unread(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    LoadArchiveRecord(true);
    if (!m_record) return E_FAIL;
    // The unread count is the record's OrigDuration field as it stands.
    return PutLong(m_record->OrigDuration, out);
}

HRESULT CArchive::put_DisplayType(KnArchiveDisplayTypes type)
{
    LoadArchiveRecord(true);
    if (!m_record) return E_FAIL;
    // Changed only in the held record until Save; the folder's SQL state does not follow, since
    // IsSqlArchive asks only for the bridge.
    m_record->ErrorGroup = static_cast<uint8_t>(type);
    return S_OK;
}

HRESULT CArchive::get_DisplayType(KnArchiveDisplayTypes* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    LoadArchiveRecord(true);
    if (!m_record) return E_FAIL;
    *out = static_cast<KnArchiveDisplayTypes>(m_record->ErrorGroup);
    return S_OK;
}

HRESULT CArchive::Delete(VARIANT force)
{
    if (!m_account) return E_FAIL;
    // The held record is dropped and read again, so rights and shortcut state come from the
    // server's current record.
    delete m_record;
    m_record = nullptr;
    LoadArchiveRecord(true);
    if (!HasRights(kRightDelete)) return RaiseError(ErrorText::AccessDeniedPlain);
    // Without its record the folder is gone or is the archive root: there is nothing to name.
    if (!m_record) return E_FAIL;
    bool shortcut = (m_record->Options & kOptionShortcut) != 0;
    char name[sizeof m_path];
    uint32_t number;
    // A shortcut is deleted through its parent's path and its QID with option 1, a folder through
    // its own path and number with option 0.
    if (shortcut) {
        GetDirectoryPart(name, m_path);
        number = m_record->QID;
    } else {
        CopyPath(name, sizeof name, m_path);
        number = static_cast<uint32_t>(m_position);
    }
    ApiHandle* handle = m_account->Handle();
    if (QBDirectoryA(handle, 1, name, static_cast<LONG_PTR>(number), shortcut ? 1 : 0)) return S_OK;
    ComVariant flag;
    if (Dereferenced(force, flag)) {
        // A second attempt with kDeleteForce happens only when force is a VT_BOOL that is true;
        // any other value leaves E_FAIL.
        bool forced = V_VT(&flag.v) == VT_BOOL && V_BOOL(&flag.v) != VARIANT_FALSE;
        if (forced && QBDirectoryA(handle, 1, name, static_cast<LONG_PTR>(number), kDeleteForce)) return S_OK;
    }
    return E_FAIL;
}

HRESULT CArchive::get_FieldDefinitions(IFieldDefinitions** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    return MakeFieldDefinitions(this, out);
}

HRESULT CArchive::get_Packed(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    LoadArchiveRecord(true);
    if (!m_record) return E_FAIL;
    return PutBool((m_record->FlagsEx & kFlagExPacked) != 0, out);
}

} // namespace knapi
