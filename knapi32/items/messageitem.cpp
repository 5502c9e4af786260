// The message item and the fax, voice and link items built on it, and the factories that make the
// MessageItem family for an archive's entries.
#include "messageitem.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/fields.h"
#include "owners.h"
#include "core/outparams.h"
#include "core/errortexts.h"
#include "items/calendaritem.h"
#include "items/contactitem.h"
#include "items/jobfile.h"
#include "items/mailitem.h"
#include "items/taskitem.h"
#include "kctlblocks.h"
#include "packedtime.h"
#include "core/requests.h"
#include "core/textconv.h"
#include "core/textroutines.h"
#include "typedstrings.h"
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

namespace knapi {

namespace {

// Record kinds handed to the server calls: kKindEntry is used wherever an archive entry is
// deleted, moved or written, and kKindJob only when deleting from the job list.
const int kKindEntry = 34;
const int kKindJob = 9;

// A record's typed string list is addressed through the record.
char* Strings(SendRec* record) { return record->Strings; }

} // namespace

// ---------------------------------------------------------------------------------------------------
// What every item does with its record and its entry

HRESULT RecordStringOut(SendRec* record, int number, BSTR* out)
{
    // With no record, the empty text goes to OemOut, so a missing record is not reported as a
    // failure here.
    return OemOut(record ? GetTypedString(nullptr, Strings(record), kSendRecStringsSize, number) : "", out);
}

HRESULT RecordStringIn(SendRec* record, int number, BSTR text, int maxLength)
{
    if (!record) return E_FAIL;
    // A null or zero-length BSTR removes the typed string instead of storing an empty one, so
    // clearing a property leaves no empty entry in the list.
    if (!text || !*text) {
        DeleteTypedString(Strings(record), kSendRecStringsSize, number);
        return S_OK;
    }
    // An OEM character takes at most two bytes; the list itself has room for far less.
    const size_t capacity = 2 * static_cast<size_t>(SysStringLen(text)) + 1;
    // For a 10-character text the buffer is 2*10+1 = 21 bytes. A failed allocation returns
    // E_OUTOFMEMORY and leaves the record untouched, and unique_ptr frees the buffer on every
    // return path.
    std::unique_ptr<char[]> oem(new (std::nothrow) char[capacity]);
    if (!oem) return E_OUTOFMEMORY;
    WideToOem(oem.get(), text, static_cast<int>(capacity));
    // Cutting to maxLength is left to SetTypedString; subjects pass 95.
    SetTypedString(Strings(record), kSendRecStringsSize, oem.get(), maxLength, number);
    return S_OK;
}

HRESULT AccountOut(CAccount* account, ::Account** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = account;
    // *out is written before the check, so a missing account gives the caller a null pointer
    // together with E_FAIL. A present account is handed over with one added reference, which the
    // caller must release.
    if (account) account->AddRef();
    return account ? S_OK : E_FAIL;
}

void EntryFilePath(CAccount* account, SendRec* record, const char* extension, char* buffer, size_t size)
{
    // The buffer is emptied first so that every early return below leaves an empty path.
    buffer[0] = 0;
    if (!account || !record || size == 0) return;
    const char* base = GetTypedString(nullptr, Strings(record), kSendRecStringsSize, kSRFileName);
    if (!*base) return;
    char path[MAX_PATH];
    // Too long a name gives an empty path. For example, the 11-byte "JOB1234.001" with ".0tx"
    // needs 11+4+1 = 16 bytes, well under MAX_PATH.
    if (strlen(base) + strlen(extension) + 1 >= sizeof path) return;
    ChangeExtension(path, base, extension);
    LocalizePath(account->Paths(), path, buffer, size);
}

CArchive* ArchiveObject(Archive* archive) { return OwnObject<CArchive>(archive); }

const VARIANT* DerefVariant(const VARIANT* value)
{
    // Only one level of indirection is removed. A by-reference VARIANT whose pointer is null comes
    // back as it is, so callers see its by-reference type, not VT_DISPATCH.
    if (value && V_VT(value) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(value)) return V_VARIANTREF(value);
    return value;
}

HRESULT DeleteEntry(CAccount* account, IDispatch* parent, bool job, uint32_t entryNumber)
{
    if (!account) return E_FAIL;
    // A job needs no parent archive; only the server handle and the entry number are used.
    if (job) {
        // The job list answers nothing the request passes on.
        QBDeleteSysRec(account->Handle(), kKindJob, entryNumber);
        return S_OK;
    }
    if (!parent) return E_FAIL;
    ComRef<Archive> archive;
    // The parent must answer the Archive interface; its error comes back unchanged.
    HRESULT hr = parent->QueryInterface(__uuidof(Archive), reinterpret_cast<void**>(archive.Out()));
    if (FAILED(hr)) return hr;
    CArchive* folder = ArchiveObject(archive.Get());
    if (!folder) return E_FAIL;
    // The delete command names the entry by number only, in the server's working folder.
    WorkingFolder working(account, folder->Path());
    // The archive reference is dropped once WorkingFolder has taken the folder path; the command
    // itself needs only the account and the entry number.
    archive.Reset();
    // The block begins with its own size, followed by the entry number and the record kind.
    KctlDeleteEntry block = {sizeof(KctlDeleteEntry), entryNumber, kKindEntry};
    KctlResult result = account->SendKctlCommand(10, nullptr, 0, &block, sizeof block);
    // Restore runs before the result is checked, so it happens whether or not the command
    // succeeded.
    working.Restore();
    return result == 0 ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------------------------------
// CMessageItemBase

CMessageItemBase::~CMessageItemBase() { delete m_record; }

void CMessageItemBase::SetEntryRecord(const SendRec& record, int entryNumber)
{
    // The record buffer is allocated once and reused by later calls. If the allocation fails,
    // m_record stays null while the entry number is still set, and the getters in this file then
    // answer with empty values.
    if (!m_record) m_record = new (std::nothrow) SendRec;
    if (m_record) memcpy(m_record, &record, sizeof(SendRec));
    m_entryNumber = entryNumber;
}

HRESULT CMessageItemBase::IdOut(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof(VARIANT))) return E_POINTER;
    VariantInit(out);
    V_VT(out) = VT_I4;
    // A link item made by MakeNewItem reports -1 here.
    V_I4(out) = m_entryNumber;
    return S_OK;
}

HRESULT CMessageItemBase::BodyPathOut(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof(VARIANT))) return E_POINTER;
    VariantInit(out);
    char path[MAX_PATH];
    // Only the account, the record and the ".001" extension decide the path. An empty result still
    // produces a VT_BSTR, holding the converted empty text.
    EntryFilePath(m_account, m_record, ".001", path, sizeof path);
    wchar_t wide[MAX_PATH];
    AnsiToWide(wide, path, MAX_PATH);
    V_BSTR(out) = SysAllocString(wide);
    if (!V_BSTR(out)) return E_OUTOFMEMORY;
    V_VT(out) = VT_BSTR;
    return S_OK;
}

HRESULT CMessageItemBase::FieldsOut(IDispatch* item, IDispatch** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // *out is cleared first, so a failure in MakeFields that leaves it unset still hands back
    // null.
    return MakeFields(item, m_account, out);
}

// ---------------------------------------------------------------------------------------------------
// The plain item

HRESULT CMessageItem::get_Type(KnItemTypes* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = KnUnknownItem;
    return S_OK;
}

HRESULT CMessageItem::ChangeType(KnItemTypes, MessageItem** out)
{
    // The plain item refuses every type change. *out is cleared only when it can be written, and
    // the result is E_FAIL either way.
    if (IsWritablePointer(out)) *out = nullptr;
    return E_FAIL;
}

// ---------------------------------------------------------------------------------------------------
// The fax item

HRESULT CFaxItem::get_Type(KnItemTypes* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = KnFaxItem;
    return S_OK;
}

HRESULT CFaxItem::ChangeType(KnItemTypes, MessageItem** out)
{
    if (IsWritablePointer(out)) *out = nullptr;
    return E_FAIL;
}

HRESULT CFaxItem::get_PageCount(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = m_record ? static_cast<LONG>(m_record->PageCount) : 0;
    return S_OK;
}

HRESULT CFaxItem::Save(VARIANT target, VARIANT)
{
    const VARIANT* value = DerefVariant(&target);
    // Only an archive object can be a fax's target. Any other VARIANT type, or a null dispatch,
    // fails before a job file is made.
    if (V_VT(value) != VT_DISPATCH || !V_DISPATCH(value)) return E_FAIL;
    ComRef<Archive> archive;
    HRESULT hr = V_DISPATCH(value)->QueryInterface(__uuidof(Archive), reinterpret_cast<void**>(archive.Out()));
    if (FAILED(hr)) return hr;
    CArchive* destination = ArchiveObject(archive.Get());
    char folder[MAX_PATH + 1] = {};
    // lstrcpynA with MAX_PATH copies at most 259 characters. The extra byte in folder leaves room
    // for the backslash added below: 259 characters plus the backslash plus the terminator fill
    // all 261 bytes.
    if (destination) lstrcpynA(folder, destination->Path(), MAX_PATH);
    // Later lines use only the copied folder; destination is checked just for null.
    archive.Reset();
    if (!destination || !m_account || !m_record) return E_FAIL;
    AddTrailingBackslash(folder);
    char serverPath[MAX_PATH] = {};
    // CreateJobFile fills serverPath, and RenameWithRetry later receives that name together with
    // the account's paths.
    FILE* job = CreateJobFile(m_account, "JOB", serverPath);
    if (!job) return E_FAIL;
    // The record's texts are OEM already and travel as they stand.
    WriteJobLine(job, "@@UTF8COMMANDS 0");
    WriteJobLine(job, "@@subject %s", GetSendRecString(m_record, kSRSubject));
    WriteJobLine(job, "@@from %s", GetSendRecString(m_record, kSRFrom));
    // The recipient comes from GetEntryRecipient, not from the To string that get_To reads.
    WriteJobLine(job, "@@to %s", GetEntryRecipient(m_record));
    WriteJobLine(job, "@@image %s", GetSendRecString(m_record, kSRFileName));
    WriteJobLine(job, "@@archive=>>%s", folder);
    // When the close fails, the rename is not attempted.
    if (fclose(job) != 0) return E_FAIL;
    // A job the server never got must not look saved.
    return RenameWithRetry(m_account->Paths(), serverPath) ? S_OK : E_FAIL;
}

HRESULT CFaxItem::Transfer(Archive* destination, uint32_t option)
{
    if (!m_account) return E_FAIL;
    IDispatch* parent = Parent();
    ComRef<Archive> source;
    if (!parent || FAILED(parent->QueryInterface(__uuidof(Archive), reinterpret_cast<void**>(source.Out()))))
        return E_FAIL;
    CArchive* from = ArchiveObject(source.Get());
    CArchive* to = ArchiveObject(destination);
    if (!from || !to) return E_FAIL;
    // Create rights are checked on the destination only, and the automation error is raised after
    // the source reference is released.
    if (!to->HasRights(kRightCreate)) {
        source.Reset();
        RaiseAutomationError(__uuidof(Archive), ErrorText::DestinationArchiveDenied, L"NorixSOBJAPI.FaxItem");
        return E_FAIL;
    }
    // The answer is the new entry's number plus one, so 0 says that nothing was copied or moved.
    uint32_t answer = QBMoveSREntryA(m_account->Handle(), kKindEntry, from->Path(), -1,
                                     static_cast<uint32_t>(m_entryNumber), to->Path(), option);
    source.Reset();
    return answer != 0 ? S_OK : E_FAIL;
}

char* CFaxItem::GetPropertyFileName(char* buffer)
{
    // The buffer is emptied first, so without a record, an account or a file name the caller gets
    // an empty name. The buffer must hold MAX_PATH bytes, as LocalizePath is told.
    buffer[0] = 0;
    if (!m_record) return buffer;
    const char* base = GetTypedString(nullptr, Strings(m_record), kSendRecStringsSize, kSRFileName);
    if (m_account && *base) LocalizePath(m_account->Paths(), base, buffer, MAX_PATH);
    return buffer;
}

bool CFaxItem::FieldPropertyFile(char* buffer, size_t size)
{
    char path[MAX_PATH];
    // The local buffer is MAX_PATH bytes, matching what GetPropertyFileName assumes.
    return CopyPropertyFile(GetPropertyFileName(path), buffer, size);
}

// ---------------------------------------------------------------------------------------------------
// The voice item

HRESULT CVoiceItem::get_Type(KnItemTypes* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = KnVoiceItem;
    return S_OK;
}

HRESULT CVoiceItem::ChangeType(KnItemTypes, MessageItem** out)
{
    if (IsWritablePointer(out)) *out = nullptr;
    return E_FAIL;
}

// ---------------------------------------------------------------------------------------------------
// The link item

HRESULT CLinkItem::get_Type(KnItemTypes* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = KnLinkItem;
    return S_OK;
}

HRESULT CLinkItem::ChangeType(KnItemTypes type, MessageItem** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // Only a mail item can come of a link: a new, empty one of the same archive.
    if (type != KnEMailItem) return E_FAIL;
    // The new mail item shares the link's parent and account but takes nothing from its record.
    CMailItem* mail = new (std::nothrow) CMailItem(Parent(), m_account);
    if (!mail) return E_OUTOFMEMORY;
    // One reference belongs to the caller. The cast goes through MailItem, so the pointer handed
    // back is the MailItem interface, whose first slots serve as MessageItem.
    mail->AddRef();
    *out = reinterpret_cast<MessageItem*>(static_cast<MailItem*>(mail));
    return S_OK;
}

HRESULT CLinkItem::Save(VARIANT target, VARIANT)
{
    if (!m_record || !m_account) return E_FAIL;
    // An entry number of -1 marks a link made by MakeNewItem. Only then are the status bit, owner,
    // creator, time and option bits stamped.
    const bool isNew = m_entryNumber == -1;
    if (isNew) {
        const uint32_t user = QBGetUserID(m_account->Handle());
        m_record->Status |= 8;
        m_record->Owner = user;
        m_record->Creator = user;
        m_record->StatusTime = static_cast<uint32_t>(GetLocalSeconds());
        // Bits 12 to 14 of Options are replaced by 5 and the rest are kept: 0x7123 becomes 0x5123.
        m_record->Options = static_cast<uint16_t>((m_record->Options & ~0x7000) | (5 << 12));
        // Only the low four bits of ExtDocType survive: 0xA3 becomes 0x03.
        m_record->ExtDocType &= 0x0F;
    }

    const VARIANT* value = DerefVariant(&target);
    // A dispatch target is tried first; any other target type falls back to the item's parent.
    IDispatch* holder = V_VT(value) == VT_DISPATCH ? V_DISPATCH(value) : Parent();
    ComRef<Archive> archive;
    if (!holder || FAILED(holder->QueryInterface(__uuidof(Archive), reinterpret_cast<void**>(archive.Out()))))
        return S_OK;
    CArchive* destination = ArchiveObject(archive.Get());
    if (!destination) return E_FAIL;
    if (isNew) {
        // Create rights are checked only for a new link; an existing one is written back without
        // this check.
        if (!destination->HasRights(kRightCreate)) {
            archive.Reset();
            RaiseAutomationError(__uuidof(Archive), ErrorText::DestinationArchiveDenied,
                                 L"NorixSOBJAPI.LinkItem");
            return E_FAIL;
        }
        char fileName[MAX_PATH];
        // A new link's file name is the destination folder joined with "link".
        AppendPath(fileName, destination->Path(), "link");
        SetTypedString(Strings(m_record), kSendRecStringsSize, fileName, -1, kSRFileName);
    }
    // The record is written while the destination is the working folder, under m_entryNumber as it
    // stands. The number is passed as uint32_t, so -1 arrives as 0xFFFFFFFF.
    WorkingFolder working(m_account, destination->Path());
    QBPutNewSysPartRecEx(m_account->Handle(), kKindEntry, kPartByRecord, static_cast<uint32_t>(m_entryNumber), 0,
                         m_record, sizeof(SendRec));
    working.Restore();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// The factories of the MessageItem family

namespace {

// Builds one item of class T on the archive and its account, hands one reference to the caller and
// copies the record into it. A failed allocation leaves *out null while still returning S_OK;
// MakeNewItem turns that case into E_OUTOFMEMORY.
template <class T>
HRESULT MakeItem(CArchive* archive, const SendRec& record, int entryNumber, bool job, MessageItem** out)
{
    T* item = new (std::nothrow) T(static_cast<Archive*>(archive), archive->AccountObject());
    if (!item) return S_OK;
    item->AddRef();
    // The record copy and the job flag are set after AddRef and before the pointer is handed out.
    item->SetEntryRecord(record, entryNumber);
    if (job) item->MarkAsJob();
    *out = static_cast<MessageItem*>(item);
    return S_OK;
}

} // namespace

HRESULT MakeRecordItem(CArchive* archive, int kind, const SendRec& record, int entryNumber, bool job,
                       MessageItem** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // kind picks the class. Kinds 0, 4 and 11 are built here, kinds 6, 9 and 15 by the other item
    // modules, and every other kind becomes a mail item.
    if (!archive) return E_FAIL;
    switch (kind) {
    case 0: return MakeItem<CFaxItem>(archive, record, entryNumber, job, out);
    case 4: return MakeItem<CVoiceItem>(archive, record, entryNumber, job, out);
    case 11: return MakeItem<CLinkItem>(archive, record, entryNumber, job, out);
    case 6:
        // AddressItem begins with the slots of MessageItem, so the contact answers through them.
        *out = reinterpret_cast<MessageItem*>(static_cast<AddressItem*>(LoadAddressItem(archive, entryNumber)));
        return S_OK;
    case 9: return MakeCalendarItem(archive, record, entryNumber, job, out);
    case 15: return MakeTaskItem(archive, record, entryNumber, job, out);
    default: return MakeMailItem(archive, record, entryNumber, job, out);
    }
}

HRESULT MakeNewItem(CArchive* archive, int type, MessageItem** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!archive) return E_FAIL;
    switch (type) {
    case KnLinkItem: {
        // A new link starts from an all-zero record and entry number -1, which CLinkItem::Save
        // treats as not yet stored.
        SendRec zero = {};
        HRESULT hr = MakeItem<CLinkItem>(archive, zero, -1, false, out);
        // A null output from MakeItem that comes with S_OK is reported as E_OUTOFMEMORY here.
        return SUCCEEDED(hr) && !*out ? E_OUTOFMEMORY : hr;
    }
    case KnEMailItem: return MakeNewMailItem(archive, out);
    case KnAddressItem: return MakeNewAddressItem(archive, reinterpret_cast<AddressItem**>(out));
    case KnTaskItem: return MakeNewTaskItem(archive, out);
    case KnCalendarItem: return MakeNewCalendarItem(archive, out);
    // Other types, fax, voice and the unknown item among them, fail with E_FAIL.
    default: return E_FAIL;
    }
}

} // namespace knapi
