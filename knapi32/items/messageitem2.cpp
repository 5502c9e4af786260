// The IMessageItem2 family: a typed view of any archive entry or job.
#include "messageitem2.h"
#include "core/account.h"
#include "core/archive.h"
#include "owners.h"
#include "core/outparams.h"
#include "core/errortexts.h"
#include "packedtime.h"
#include "propfile.h"
#include "core/requests.h"
#include "core/textconv.h"
#include "core/textroutines.h"
#include "core/timeutil.h"
#include "typedstrings.h"
#include "core/streams.h"
#include "items/attachments.h"
#include "core/entryfiles.h"
#include "items/fieldsex.h"
#include "items/jobfile.h"
#include "items/jobtext.h"
#include "sharepaths.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <new>
#include <vector>

namespace knapi {

namespace {

// Kind numbers passed as the first selector to the record and move calls: kKindEntry for archive
// entries, kKindJob for jobs, kKindAddress for the contact record stored beside a contact entry.
const int kKindEntry = 34;
const int kKindJob = 9;
const int kKindAddress = 43;
// The u16 at record offset 45 holds this when LastChangedTime was set on purpose.
const uint16_t kChangeTimeSet = 0xFFFD;
// Bit in SendRec::Flags that SaveEntry checks before giving an event without a stop time one.
const uint32_t kFlagAllDay = 0x400;
// Document type, taken from Options by DocumentType, for which an address record is kept.
const int kDocumentContact = 6;
// Bit in Options that SaveEntry sets while attachments exist and clears when none remain.
const uint16_t kOptionAttachments = 0x100;
// Bit in FlagsEx saying the body file is already UTF-8; SendEntry converts an e-mail body only
// when it is clear.
const uint32_t kFlagsExUtf8 = 0x1000;
// QID of an item with no stored record; MarkTextUtf8 only writes to the server for other QIDs.
const uint32_t kNoEntry = 0xFFFFFFFF;
// Byte of a fresh address record that EnsureAddressRecord sets to kPreferEMail.
const int kPreferredTypeOffset = 12;
const uint8_t kPreferEMail = 2;

// Options for QBMoveSREntryA: MoveEntry picks move or copy, TransferEntry picks move or the trash
// option.
const uint32_t kMoveOption = 8;
const uint32_t kCopyOption = 9;
const uint32_t kToTrashOption = 139;

// Source name given with every automation error raised here.
const wchar_t kSource[] = L"NorixSOBJAPI.MessageItem2";

// Takes the three bits from bit 12 of Options, so the result is 0 to 7; e.g. Options 0x2104 gives
// (0x2104 >> 12) & 7 = 2.
int DocumentType(const SendRec& record) { return (record.Options >> 12) & 7; }

// Property values of the entry's property file, by the base path of its files.
int PropertyLength(const char* file, LONG id) { return KNGetProperty(file, static_cast<unsigned>(id), nullptr, 0, 0); }

// Reads a text property in two passes, a sized query first and then the value into a buffer one
// byte larger so it stays NUL-terminated; a missing or unreadable property gives an empty text,
// which OemOut turns into a BSTR.
HRESULT PropertyText(const char* file, LONG id, BSTR* out)
{
    *out = nullptr;
    const int length = PropertyLength(file, id);
    std::vector<char> text(length > 0 ? size_t(length) + 1 : 1, 0);
    // A failed second read empties the text rather than passing on whatever the buffer held.
    if (length > 0 && KNGetProperty(file, static_cast<unsigned>(id), text.data(), length + 1, 0) <= 0) text[0] = 0;
    return OemOut(text.data(), out);
}

// Returns a byte-array VARIANT sized by the property length: an absent property gives an empty
// array, and a read that fails after sizing leaves the array zero-filled. Only a failed allocation
// returns an error, and out is written only on success.
HRESULT PropertyBytes(const char* file, LONG id, VARIANT* out)
{
    const int length = PropertyLength(file, id);
    const ULONG count = length > 0 ? static_cast<ULONG>(length) : 0;
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, count);
    if (!array) return E_OUTOFMEMORY;
    if (count) {
        void* data = nullptr;
        if (SUCCEEDED(SafeArrayAccessData(array, &data))) {
            if (KNGetProperty(file, static_cast<unsigned>(id), data, length, 0) <= 0) memset(data, 0, count);
            SafeArrayUnaccessData(array);
        }
    }
    V_VT(out) = VT_ARRAY | VT_UI1;
    V_ARRAY(out) = array;
    return S_OK;
}

// Opens the property file for writing just to remove one property; if the file cannot be opened
// nothing happens and nothing is reported.
void DeleteProperty(const char* file, LONG id)
{
    PropertyHandle* h = KNOpenProperty(file, kPropOpenWrite);
    if (!h) return;
    KNDeleteProperty(h, static_cast<unsigned>(id));
    KNCloseProperty(h, 0);
}

// Reads or writes a whole local file region; false when the file cannot be had.
bool ReadTail(const char* path, DWORD offset, std::vector<char>& tail)
{
    // Sharing both reading and writing lets the tail be read while others hold the file open.
    HANDLE file = sharepaths::CreateNamedFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    // The file must be longer than offset and under 0x7FFFFFFF bytes so the size fits a DWORD
    // read; e.g. a 1000-byte file read from offset 600 gives a 400-byte tail, while a file exactly
    // offset bytes long gives false.
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart > offset && size.QuadPart < 0x7FFFFFFF;
    if (ok) {
        tail.resize(static_cast<size_t>(size.QuadPart - offset));
        DWORD got = 0;
        // A misplaced pointer or a short read counts as failure, and the tail is then cleared so
        // callers never see partial data.
        ok = SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) == offset &&
             ReadFile(file, tail.data(), static_cast<DWORD>(tail.size()), &got, nullptr) && got == tail.size();
    }
    CloseHandle(file);
    if (!ok) tail.clear();
    return ok;
}

// Writes the saved bytes back at offset over what is there; it returns nothing, so the caller
// learns nothing of a failed open or write.
void WriteTail(const char* path, DWORD offset, const std::vector<char>& tail)
{
    // Only read sharing is granted, so no one else can write the file during the write.
    HANDLE file = sharepaths::CreateNamedFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, 0);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    if (SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) == offset)
        WriteFile(file, tail.data(), static_cast<DWORD>(tail.size()), &written, nullptr);
    CloseHandle(file);
}

// The parent archive of an item: its interface (one reference) and our object behind it.
struct ParentArchive {
    // Owns the reference that the QueryInterface call hands out.
    ComRef<Archive> archive;
    // Our archive object behind that interface; stays null when the query or the lookup fails.
    CArchive* object = nullptr;
    // Starts as E_FAIL so a null parent reports failure; callers check either hr or object.
    HRESULT hr = E_FAIL;

    explicit ParentArchive(IDispatch* parent)
    {
        if (!parent) return;
        hr = parent->QueryInterface(__uuidof(Archive), reinterpret_cast<void**>(archive.Out()));
        if (FAILED(hr)) {
            // A failed query hands out nothing to let go of, whatever it left in the slot.
            archive.Detach();
            return;
        }
        object = ArchiveObject(archive.Get());
        // When ArchiveObject finds no object behind the interface, hr becomes E_FAIL so both
        // checks agree.
        if (!object) hr = E_FAIL;
    }
};

// A UTF-16 text in a Windows code page.
std::string WideText(const wchar_t* text, UINT codePage)
{
    // Null and empty texts give an empty string without calling the conversion.
    if (!text || !*text) return std::string();
    // A length of -1 makes the count include the terminating NUL, so a buffer of needed bytes has
    // room for it.
    const int needed = WideCharToMultiByte(codePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0) return std::string();
    std::vector<char> out(static_cast<size_t>(needed), 0);
    WideCharToMultiByte(codePage, 0, text, -1, out.data(), needed, nullptr, nullptr);
    // Building the string from data() stops at the first NUL.
    return out.data();
}

// An OEM text (the euro sign as 0x7F) as UTF-8; NUL bytes end it.
std::string OemToUtf8(const std::string& oem)
{
    // One wide character per OEM byte plus a terminator is always enough room.
    std::vector<wchar_t> wide(oem.size() + 1, 0);
    OemToWide(wide.data(), oem.c_str(), static_cast<int>(wide.size()));
    return WideText(wide.data(), CP_UTF8);
}

} // namespace

// Maps the kind number from EntryKind to the public item type; kinds not listed, e.g. 1, 5, 8 or
// 10, become KnUnknownItem.
KnItemTypes ItemTypeOfKind(int kind)
{
    switch (kind) {
    case 0: return KnFaxItem;
    case 2: return KnEMailItem;
    case 3: return KnZMailItem;
    case 4: return KnVoiceItem;
    case 6: return KnAddressItem;
    case 7: return KnSMSItem;
    case 9: return KnCalendarItem;
    case 11: return KnLinkItem;
    case 12: return KnAudioItem;
    case 13: return KnVideoItem;
    case 14: return KnTVProgramItem;
    case 15: return KnTaskItem;
    default: return KnUnknownItem;
    }
}

// ---------------------------------------------------------------------------------------------------
// CMessageItem2Base

CMessageItem2Base::CMessageItem2Base(CAccount* account, const SendRec& record)
    : m_account(account), m_record(record), m_changeMarker(record.Unnamed45)
{
}

// Drops the internal reference that AttachmentsOut took and frees the address record buffer.
CMessageItem2Base::~CMessageItem2Base()
{
    if (m_attachments) m_attachments->InternalRelease();
    delete[] m_address;
}

// Copies a caller's address record into the item, allocating the buffer on first use; with a null
// record or a failed allocation the item keeps what it had.
void CMessageItem2Base::SetAddressRecord(const void* record)
{
    if (!record) return;
    if (!m_address) m_address = new (std::nothrow) uint8_t[kAddressRecordSize];
    if (m_address) memcpy(m_address, record, kAddressRecordSize);
}

// Gives a contact without an address record a zeroed one that prefers e-mail, so a later SaveEntry
// also writes a contact record; other document types and items already holding a record are left
// alone.
void CMessageItem2Base::EnsureAddressRecord()
{
    if (m_address || DocumentType(m_record) != kDocumentContact) return;
    m_address = new (std::nothrow) uint8_t[kAddressRecordSize]();
    if (m_address) m_address[kPreferredTypeOffset] = kPreferEMail;
}

// Loads the contact record from the parent archive on first request and caches it; non-contacts
// get null. The zeroed buffer is kept and returned whatever the read returns.
uint8_t* CMessageItem2Base::LoadAddressRecord(IDispatch* parent)
{
    if (DocumentType(m_record) != kDocumentContact) return nullptr;
    if (m_address) return m_address;
    ParentArchive folder(parent);
    if (!folder.object) return nullptr;
    m_address = new (std::nothrow) uint8_t[kAddressRecordSize]();
    if (m_address) folder.object->GetRecordByPath(kKindAddress, m_record.QID, m_address, kAddressRecordSize);
    return m_address;
}

// Fills buffer with the entry's base file path, with no extension, and reports whether a path was
// produced.
bool CMessageItem2Base::FieldPropertyFile(char* buffer, size_t size)
{
    if (!buffer || size == 0) return false;
    EntryFilePath(m_account, &m_record, "", buffer, size);
    return buffer[0] != 0;
}

// QID goes out as a VT_I4, so values above 0x7FFFFFFF come out negative, e.g. 0xFFFFFFFF as -1.
HRESULT CMessageItem2Base::IdOut(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof(VARIANT))) return E_POINTER;
    VariantInit(out);
    V_VT(out) = VT_I4;
    V_I4(out) = static_cast<LONG>(m_record.QID);
    return S_OK;
}

HRESULT CMessageItem2Base::TypeOut(KnItemTypes* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = ItemTypeOfKind(EntryKind(m_record));
    return S_OK;
}

// Saves the record to the server. Jobs are written directly by QID; archive entries first sync the
// attachment bit and files, fill in times, write the entry record within the parent's working
// folder, then write the contact record when one is held.
HRESULT CMessageItem2Base::SaveEntry(IDispatch* parent)
{
    if (!m_account) return E_FAIL;
    ApiHandle* handle = m_account->Handle();
    // A record the server refused is no saved item: callers keep their own records of what the
    // server holds by this answer.
    if (IsJobEntry())
        return knapi::PutSysPartRecord(handle, kKindJob, kPartByRecord, m_record.QID, 0, &m_record, sizeof m_record,
                                       nullptr)
                   ? S_OK
                   : E_FAIL;
    // Archive entries need their parent archive, and its failure code is passed through.
    ParentArchive folder(parent);
    if (FAILED(folder.hr)) return folder.hr;
    // Restore at the end is reached on every path after this point, so no early return may be
    // added below.
    WorkingFolder working(m_account, folder.object->Path());

    // The attachment bit follows the current count before the record is written, so removing the
    // last attachment clears it.
    if (m_attachments) {
        if (m_attachments->ItemCount() > 0)
            m_record.Options |= kOptionAttachments;
        else
            m_record.Options &= ~kOptionAttachments;
        m_attachments->Save();
    }

    // An all-day event without end lasts to the last minute of its day.
    if ((m_record.Flags & kFlagAllDay) && m_record.StopTime == 0)
        m_record.StopTime = (m_record.SendTime / 86400) * 86400 + 86340;
    // For the all-day case above, SendTime 100000 gives 86400 + 86340 = 172740, one minute before
    // the next day. Any other marker value gets LastReplicationTime stamped from the local clock,
    // and Unnamed45 is then put back to m_changeMarker before the write.
    if (m_record.Unnamed45 != kChangeTimeSet) m_record.LastReplicationTime = static_cast<uint32_t>(GetLocalSeconds());
    m_record.Unnamed45 = m_changeMarker;

    // A failed entry write skips the contact record and ends in E_FAIL.
    bool written =
        knapi::PutSysPartRecord(handle, kKindEntry, kPartByRecord, m_record.QID, 0, &m_record, sizeof m_record, nullptr);

    if (written && m_address) {
        // Writing the contact record rewrites the head of the body file; notes kept after it must
        // survive.
        char body[MAX_PATH];
        EntryFilePath(m_account, &m_record, ".001", body, sizeof body);
        std::vector<char> notes;
        // The notes are read before the contact write; with no body path or nothing past the
        // record there is nothing to put back.
        const bool haveNotes = body[0] && ReadTail(body, kAddressRecordSize, notes);
        written = knapi::PutSysPartRecord(handle, kKindAddress, kPartByRecord, m_record.QID, 0, m_address,
                                          kAddressRecordSize, nullptr);
        // The notes are put back after the record write, even when that write failed.
        if (haveNotes) WriteTail(body, kAddressRecordSize, notes);
    }
    working.Restore();
    return written ? S_OK : E_FAIL;
}

// Moves or copies the entry into another archive on the server; jobs are refused, and a
// destination without create rights raises an automation error before any server call.
HRESULT CMessageItem2Base::MoveEntry(IDispatch* parent, Archive* destination, VARIANT_BOOL move)
{
    if (IsJobEntry() || !m_account) return E_FAIL;
    ParentArchive folder(parent);
    if (!folder.object) return E_FAIL;
    CArchive* target = ArchiveObject(destination);
    if (!target) return E_FAIL;
    if (!target->HasRights(kRightCreate)) {
        RaiseAutomationError(__uuidof(Archive), ErrorText::DestinationArchiveDenied, kSource);
        return E_FAIL;
    }
    // The answer is the new entry's number plus one, so 0 says that nothing was moved.
    uint32_t answer = QBMoveSREntryA(m_account->Handle(), kKindEntry, folder.object->Path(), -1, m_record.QID,
                                     target->Path(), move == VARIANT_TRUE ? kMoveOption : kCopyOption);
    return answer != 0 ? S_OK : E_FAIL;
}

// Moves the item into destination and returns the entry created there. A destination equal to the
// user's system\trash folder, compared without case, uses the trash option instead of a plain
// move; jobs move from an empty folder path and skip the rights check.
HRESULT CMessageItem2Base::TransferEntry(IDispatch* parent, Archive* destination, IMessageItem2** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    CArchive* target = ArchiveObject(destination);
    if (!target || !m_account) return E_FAIL;
    // The user's trash takes entries with options of its own.
    char userFolder[MAX_PATH], trash[MAX_PATH + 16];
    GetUserFolder(m_account->Paths(), userFolder, sizeof userFolder);
    // An unknown user folder never counts as the trash.
    const bool toTrash = userFolder[0] && _stricmp(AppendPath(trash, userFolder, "system\\trash"), target->Path()) == 0;
    const uint32_t options = toTrash ? kToTrashOption : kMoveOption;

    uint32_t answer;
    if (IsJobEntry()) {
        answer = QBMoveSREntryA(m_account->Handle(), kKindJob, "", -1, m_record.QID, target->Path(), options);
    } else {
        ParentArchive folder(parent);
        if (!folder.object) return E_FAIL;
        if (!target->HasRights(kRightCreate)) {
            RaiseAutomationError(__uuidof(Archive), ErrorText::DestinationArchiveDenied, kSource);
            return E_FAIL;
        }
        answer = QBMoveSREntryA(m_account->Handle(), kKindEntry, folder.object->Path(), -1, m_record.QID,
                                target->Path(), options);
    }
    // Widening before subtracting one keeps an answer of 0 at -1 instead of wrapping; e.g. answer
    // 8 means entry 7.
    const int64_t entry = static_cast<int64_t>(answer) - 1;
    if (entry < 0) {
        RaiseAutomationError(__uuidof(IMessageItem2), ErrorText::TransferFailed, kSource);
        return E_FAIL;
    }
    VARIANT id;
    VariantInit(&id);
    V_VT(&id) = VT_I4;
    V_I4(&id) = static_cast<LONG>(entry);
    // The new item is looked up by its number in the destination, so out is only filled when that
    // lookup succeeds.
    return destination->GetArchiveEntryByID(id, out);
}

// Reads one property of the entry's property file as the VARIANT type asked for: VT_I4 reads
// exactly four bytes and falls back to 0, text and byte arrays go to the helpers above, and any
// other type fails.
HRESULT CMessageItem2Base::PropertyOut(LONG id, short type, VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof(VARIANT))) return E_POINTER;
    VariantInit(out);
    char file[MAX_PATH];
    EntryFilePath(m_account, &m_record, "", file, sizeof file);
    switch (type) {
    case VT_I4: {
        int32_t value = 0;
        if (KNGetProperty(file, static_cast<unsigned>(id), &value, sizeof value, 0) != sizeof value) value = 0;
        V_VT(out) = VT_I4;
        V_I4(out) = value;
        return S_OK;
    }
    case VT_BSTR: {
        // The BSTR is written straight into the VARIANT, whose type is set only on success, so a
        // failure leaves VT_EMPTY.
        HRESULT hr = PropertyText(file, id, &V_BSTR(out));
        if (SUCCEEDED(hr)) V_VT(out) = VT_BSTR;
        return hr;
    }
    case VT_ARRAY | VT_UI1: return PropertyBytes(file, id, out);
    default: return E_FAIL;
    }
}

// Stores a VARIANT as a property: texts are converted to OEM, small integers widened to a 32-bit
// number, byte arrays stored as bytes; any other type fails without writing.
HRESULT CMessageItem2Base::PropertyIn(LONG id, VARIANT value)
{
    const VARIANT* v = DerefVariant(&value);
    char file[MAX_PATH];
    EntryFilePath(m_account, &m_record, "", file, sizeof file);
    const unsigned key = static_cast<unsigned>(id);
    switch (V_VT(v)) {
    case VT_BSTR: {
        const wchar_t* text = V_BSTR(v) ? V_BSTR(v) : L"";
        // Twice the UTF-16 length plus a terminator leaves room for OEM texts that need two bytes
        // per character.
        const size_t capacity = 2 * wcslen(text) + 1;
        std::unique_ptr<char[]> oem(new (std::nothrow) char[capacity]);
        if (!oem) return E_OUTOFMEMORY;
        WideToOem(oem.get(), text, static_cast<int>(capacity));
        KNSetProperty(file, key, PropText, oem.get(), static_cast<int>(strlen(oem.get()) + 1), 0);
        return S_OK;
    }
    case VT_UI1:
    case VT_I2:
    case VT_I4: {
        // VT_I2 goes through uint16_t, so a negative value is zero-extended, e.g. -1 is stored as
        // 0xFFFF, while VT_I4 keeps all 32 bits.
        uint32_t number = V_VT(v) == VT_UI1 ? V_UI1(v) : V_VT(v) == VT_I2 ? uint16_t(V_I2(v)) : uint32_t(V_I4(v));
        KNSetProperty(file, key, PropNumber, &number, sizeof number, 0);
        return S_OK;
    }
    case VT_ARRAY | VT_UI1: {
        SAFEARRAY* array = V_ARRAY(v);
        LONG lower = 0, upper = -1;
        HRESULT hr = SafeArrayGetLBound(array, 1, &lower);
        if (SUCCEEDED(hr)) hr = SafeArrayGetUBound(array, 1, &upper);
        if (FAILED(hr)) return hr;
        // An empty array, e.g. bounds 0 and -1, removes the property instead of storing zero
        // bytes.
        if (upper < lower) {
            DeleteProperty(file, id);
            return S_OK;
        }
        void* data = nullptr;
        hr = SafeArrayAccessData(array, &data);
        if (FAILED(hr)) return hr;
        // The byte count comes from the bounds, e.g. 0 to 9 gives 10.
        KNSetProperty(file, key, PropBytes, data, static_cast<int>(upper - lower + 1), 0);
        SafeArrayUnaccessData(array);
        return S_OK;
    }
    default: return E_FAIL;
    }
}

// Runs a numbered command: 1 writes a tracking answer job and reports whether it did, 2 finds the
// local file for an HTML image reference and returns it as a stream; other numbers fail. out is
// optional, and both commands still run without it.
HRESULT CMessageItem2Base::CommandOut(LONG command, VARIANT param, VARIANT* out)
{
    const bool hasOut = IsWritablePointer(out, sizeof(VARIANT));
    if (hasOut) VariantInit(out);
    switch (command) {
    case 1: {
        // A job has no tracking answer to send.
        const bool sent = !IsJobEntry() && m_account && WriteTrackingAnswerJob(m_account, &m_record, 1, 0, 0);
        if (hasOut) {
            V_VT(out) = VT_BOOL;
            V_BOOL(out) = sent ? VARIANT_TRUE : VARIANT_FALSE;
        }
        return S_OK;
    }
    case 2: {
        const VARIANT* v = DerefVariant(&param);
        if (V_VT(v) != VT_BSTR || !V_BSTR(v)) return E_FAIL;
        const std::string reference = WideText(V_BSTR(v), CP_ACP);
        char path[MAX_PATH] = {};
        FindHtmlImageFile(m_account, &m_record, reference.c_str(), path, nullptr);
        if (!path[0]) return E_FAIL;
        if (!hasOut) return S_OK;
        wchar_t wide[MAX_PATH + 1] = {};
        AnsiToWide(wide, path, MAX_PATH + 1);
        IDispatch* self = ItemDispatch();
        CFileStream* stream = new (std::nothrow) CFileStream(self, wide);
        if (!stream) return E_OUTOFMEMORY;
        // The reference taken here is the one handed to the caller in out.
        stream->AddRef();
        V_VT(out) = VT_UNKNOWN;
        V_UNKNOWN(out) = stream;
        return S_OK;
    }
    default: return E_FAIL;
    }
}

// Sets the UTF-8 flag on the item and on its stored record, reading the stored record first so
// that only this flag changes there; items without a stored record or QID, and records already
// flagged, cause no write.
void CMessageItem2Base::MarkTextUtf8()
{
    m_record.FlagsEx |= kFlagsExUtf8;
    if (!HasStoredRecord() || !m_account || m_record.QID == kNoEntry) return;
    ApiHandle* handle = m_account->Handle();
    SendRec stored = {};
    if (IsJobEntry()) {
        if (QBGetNewSysPartRecEx(handle, kKindJob, kPartByRecord, m_record.QID, 0, &stored, sizeof stored) <= 0) return;
        if (stored.FlagsEx & kFlagsExUtf8) return;
        stored.FlagsEx |= kFlagsExUtf8;
        QBPutNewSysPartRecEx(handle, kKindJob, kPartByRecord, m_record.QID, 0, &stored, sizeof stored);
        return;
    }
    // Archive entries are read through the parent archive and written within its working folder.
    ParentArchive folder(ItemParent());
    if (!folder.object) return;
    if (folder.object->GetRecordByPath(kKindEntry, m_record.QID, &stored, sizeof stored) <= 0) return;
    if (stored.FlagsEx & kFlagsExUtf8) return;
    // Only the flag changes on the server; the item's other changes wait for its Save.
    stored.FlagsEx |= kFlagsExUtf8;
    WorkingFolder working(m_account, folder.object->Path());
    QBPutNewSysPartRecEx(handle, kKindEntry, kPartByRecord, m_record.QID, 0, &stored, sizeof stored);
}

// Creates the attachment collection on first call, loads it from the directory named by the
// record's file name and keeps an internal reference for SaveEntry, SendEntry and the destructor;
// each call hands out a new interface reference.
HRESULT CMessageItem2Base::AttachmentsOut(Attachments** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!m_attachments) {
        m_attachments = new (std::nothrow) CAttachments(ItemDispatch(), m_account);
        if (!m_attachments) return E_OUTOFMEMORY;
        m_attachments->InternalAddRef();
        m_attachments->LoadDirectory(GetTypedString(nullptr, m_record.Strings, kSendRecStringsSize, kSRFileName));
    }
    return m_attachments->QueryInterface(IID_Attachments, reinterpret_cast<void**>(out));
}

// Builds a fresh fields object on each call; the temporary internal reference keeps it alive
// through QueryInterface, and if the query fails the release frees it.
HRESULT CMessageItem2Base::FieldsOut(IDispatch** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    CFieldsEx* fields = new (std::nothrow) CFieldsEx(ItemDispatch(), this, m_account);
    if (!fields) return E_OUTOFMEMORY;
    fields->InternalAddRef();
    HRESULT hr = fields->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
    fields->InternalRelease();
    return hr;
}

// Resolves only the first name as a field name and otherwise returns the type library's result
// untouched; with extra names the field id is still filled in but the result is
// DISP_E_UNKNOWNNAME.
HRESULT CMessageItem2Base::FieldIdsOfNames(HRESULT typeLibraryResult, LPOLESTR* names, UINT count, DISPID* ids)
{
    uint32_t id = 0;
    if (!names || !ids || count == 0 || !names[0] || !FindFieldExByName(names[0], &id)) return typeLibraryResult;
    ids[0] = static_cast<DISPID>(id);
    // Fields take no named arguments.
    for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
}

// Gets or puts a field by its id; a get without a result place reads into a temporary that is
// thrown away, and a put uses the first argument.
HRESULT CMessageItem2Base::InvokeField(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result)
{
    const uint32_t field = static_cast<uint32_t>(id);
    if (!IsFieldExId(field)) return E_FAIL;
    if (flags & DISPATCH_PROPERTYGET) {
        ComVariant discarded;
        return GetFieldEx(this, ItemDispatch(), field, result ? result : &discarded.v);
    }
    if (!params || params->cArgs < 1 || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
    // A by-reference argument is resolved by the setter.
    return PutFieldEx(this, field, params->rgvarg[0]);
}

namespace {

// The addresses (column 0) of an address-list field.
std::vector<std::wstring> AddressColumn(const char* propertyFile, uint32_t property)
{
    // An unreadable field, or one that is not a BSTR array, gives an empty list.
    std::vector<std::wstring> addresses;
    ComVariant list;
    if (FAILED(ReadAddressListField(propertyFile, property, &list.v))) return addresses;
    LONG first = 0, last = -1;
    if (V_VT(&list.v) == (VT_ARRAY | VT_BSTR) && SUCCEEDED(SafeArrayGetLBound(V_ARRAY(&list.v), 1, &first)) &&
        SUCCEEDED(SafeArrayGetUBound(V_ARRAY(&list.v), 1, &last))) {
        for (LONG row = first; row <= last; ++row) {
            // The field is two-dimensional; only column 0 of each row is read, rows whose read
            // fails are skipped, and a null cell is kept as an empty address.
            LONG index[2] = {row, 0};
            ComBstr cell;
            if (SUCCEEDED(SafeArrayGetElement(V_ARRAY(&list.v), index, cell.Out())))
                addresses.emplace_back(cell ? cell.Get() : L"");
        }
    }
    return addresses;
}

} // namespace

// Writes a job file for the entry: format and command lines, recipient lines, a copy of the
// comment file, any attachments, then the body, after which the job is renamed. Failures after the
// job file is created do not change the S_OK result.
HRESULT CMessageItem2Base::SendEntry()
{
    if (!m_account) return E_FAIL;
    char jobName[MAX_PATH] = {};
    FILE* job = CreateJobFile(m_account, "JOB", jobName);
    if (!job) return E_FAIL;

    const int documentType = DocumentType(m_record);
    // Only e-mail bodies are converted to UTF-8 below.
    const bool email = documentType == 2;
    switch (documentType) {
    case 0: JobPrintf(0, job, "@@DATAFORMAT fax\r\n"); break;
    case 2: JobPrintf(0, job, "@@DATAFORMAT eMail\r\n@@UTF8BODY\r\n"); break;
    case 3: JobPrintf(0, job, "@@DATAFORMAT zmail\r\n"); break;
    case 7: JobPrintf(0, job, "@@DATAFORMAT sms\r\n"); break;
    default: break;
    }
    JobPrintf(0, job, "@@UTF8COMMANDS 0\r\n");
    // A line break in a value would start a command of its own.
    const std::string subject =
        CleanJobValue(std::string(GetTypedString(nullptr, m_record.Strings, kSendRecStringsSize, kSRSubject)));
    JobPrintfOem(0, job, "@@SUBJECT %s\r\n", subject.c_str());
    if (m_record.Status & kStatusUserHold) JobPrintf(0, job, "@@WRT\r\n");
    if (m_record.Flags & 0x2000000u) JobPrintf(0, job, "@@TRACKENTRY\r\n");
    // Priority is the two bits from bit 2 of Options, 0 to 3; e.g. Options 0x0C gives 3.
    JobPrintf(0, job, "@@PRIORITY %d\r\n", (m_record.Options >> 2) & 3);

    char properties[MAX_PATH] = {};
    EntryFilePath(m_account, &m_record, "", properties, sizeof properties);
    // Properties 27, 26 and 25 are read as the bcc, cc and to lists.
    const std::vector<std::wstring> bcc = AddressColumn(properties, 27);
    const std::vector<std::wstring> cc = AddressColumn(properties, 26);
    const std::vector<std::wstring> to = AddressColumn(properties, 25);
    // A single to address with no copies is written as @@NUMBER; any other mix uses @@NUMBERLIST
    // with cc and bcc marked by suffix. Empty addresses are skipped but still count in this
    // choice.
    const bool single = to.size() == 1 && cc.empty() && bcc.empty();
    auto numberLines = [&](const std::vector<std::wstring>& list, const char* suffix) {
        for (const std::wstring& address : list) {
            if (address.empty()) continue;
            const std::string text = CleanJobValue(WideText(address.c_str(), CP_ACP));
            JobPrintf(0, job, single ? "@@NUMBER %s%s\r\n" : "@@NUMBERLIST %s%s\r\n", text.c_str(), suffix);
        }
    };
    numberLines(to, "");
    numberLines(cc, "|{cc}");
    numberLines(bcc, "|{bcc}");

    char source[MAX_PATH] = {}, target[MAX_PATH] = {}, copyName[MAX_PATH] = {};
    EntryFilePath(m_account, &m_record, ".0tx", source, sizeof source);
    // The comment file is copied next to the job under the job's name with .0tx, and the command
    // line names it only when the copy succeeded.
    ChangeExtension(copyName, jobName, ".0tx");
    m_account->LocalizePath(copyName, target);
    if (source[0] && CopyFileA(source, target, FALSE)) JobPrintf(0, job, "@@COMMENTFILE %s\r\n", copyName);

    if (m_attachments) {
        char directoryName[MAX_PATH] = {}, directory[MAX_PATH] = {};
        // Attachments go to a directory named after the job with .$00, and the attachment command
        // is added only when at least one was written.
        ChangeExtension(directoryName, jobName, ".$00");
        m_account->LocalizePath(directoryName, directory);
        int written = 0;
        SaveAttachments(m_attachments, directory, &written);
        if (written > 0) JobPrintf(0, job, "@@NEWATTACHMENT %s\r\n", jobName);
    }

    char body[MAX_PATH] = {};
    EntryFilePath(m_account, &m_record, ".001", body, sizeof body);
    // A missing body file leaves the job without a body.
    if (FILE* in = body[0] ? fopen(body, "rb") : nullptr) {
        if (email && !(m_record.FlagsEx & kFlagsExUtf8)) {
            // The job says its body is UTF-8: an OEM body file is converted on the way.
            std::string oem;
            char block[1024];
            size_t n;
            while ((n = fread(block, 1, sizeof block, in)) > 0) oem.append(block, n);
            // The whole body is read into memory before it is converted.
            const std::string utf8 = OemToUtf8(oem);
            fwrite(utf8.data(), 1, utf8.size(), job);
        } else {
            char block[1024];
            size_t n;
            while ((n = fread(block, 1, sizeof block, in)) > 0) fwrite(block, 1, n, job);
        }
        fclose(in);
    }
    // The job file is closed before RenameWithRetry gets its name.
    fclose(job);
    RenameWithRetry(m_account->Paths(), jobName);
    return S_OK;
}


// ---------------------------------------------------------------------------------------------------
// The temporary entry

CMessageItem2Ex::~CMessageItem2Ex()
{
    // Deletes the file named by the record's file name and its .001 and .0tx siblings; an empty
    // name deletes nothing.
    const char* name = GetTypedString(nullptr, m_record.Strings, kSendRecStringsSize, kSRFileName);
    if (!*name) return;
    char path[MAX_PATH];
    DeleteFileA(name);
    // The siblings need room for four extension bytes and a NUL; e.g. a 256-byte name gives 261 >
    // 260, so only the named file is deleted.
    if (strlen(name) + 5 > sizeof path) return;
    DeleteFileA(ChangeExtension(path, name, ".001"));
    DeleteFileA(ChangeExtension(path, name, ".0tx"));
}

// ---------------------------------------------------------------------------------------------------
// The audio and TV programme items

HRESULT CAudioItem::get_Volume(LONG* out)
{
    // Volume is read from the record's NextBroadCastPos field.
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = static_cast<LONG>(m_record.NextBroadCastPos);
    return S_OK;
}

HRESULT CAudioItem::get_Duration(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = m_record.Duration;
    return S_OK;
}

// Both times are converted from the record's time values by DateOut.
HRESULT CTVProgramItem::get_StartTime(DATE* out) { return DateOut(m_record.SendTime, out); }
HRESULT CTVProgramItem::get_EndTime(DATE* out) { return DateOut(m_record.StopTime, out); }

// Reads one text property from the programme's property file; a missing property gives an empty
// text.
HRESULT CTVProgramItem::Text(LONG id, BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    char file[MAX_PATH];
    EntryFilePath(m_account, &m_record, "", file, sizeof file);
    return PropertyText(file, id, out);
}

// ---------------------------------------------------------------------------------------------------
// The factories of the IMessageItem2 family

IMessageItem2* MakeEntryItem(CArchive* archive, int kind, const SendRec& record)
{
    // Builds the item class for the kind: 12 and 14 get their own classes, every other kind the
    // general item. The item comes back without a reference taken, and a failed allocation gives
    // null.
    if (!archive) return nullptr;
    IDispatch* parent = static_cast<Archive*>(archive);
    CAccount* account = archive->AccountObject();
    switch (kind) {
    case 12: return new (std::nothrow) CAudioItem(parent, account, record);
    case 14: return new (std::nothrow) CTVProgramItem(parent, account, record);
    default: return new (std::nothrow) CMessageItem2(parent, account, record);
    }
}

// Only our own item objects are touched; any other pointer is ignored.
void EnsureEntryAddressRecord(IMessageItem2* item)
{
    if (auto* object = dynamic_cast<CMessageItem2Base*>(item)) object->EnsureAddressRecord();
}

// Items made for an account have the account as their parent and, unlike those from MakeEntryItem,
// come back holding one reference.
IMessageItem2* MakeAccountEntryItem(CAccount* account, const SendRec& record)
{
    if (!account) return nullptr;
    auto* item = new (std::nothrow) CMessageItem2(static_cast<::Account*>(account), account, record);
    if (item) item->AddRef();
    return item;
}

void MarkEntryItemAsJob(IMessageItem2* item)
{
    // The items come from MakeEntryItem without a reference yet, so no QueryInterface (whose Release
    // would free them) may be used to find the object.
    if (auto* object = dynamic_cast<CMessageItem2Base*>(item)) object->MarkAsJob();
}

} // namespace knapi
