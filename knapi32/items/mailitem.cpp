// The mail item: its record-based members, its objects made on first use, sending, replying and
// forwarding, and the factories that hand it out for mail entries. Saving and copying live in
// mailsave.cpp.
#include "items/mailitem.h"
#include "items/textbuffer.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/errortexts.h"
#include "core/fields.h"
#include "items/messageitem.h"
#include "packedtime.h"
#include "propfile.h"
#include "core/outparams.h"
#include "core/requests.h"
#include "core/textconv.h"
#include "core/textroutines.h"
#include "core/timeutil.h"
#include "typedstrings.h"
#include "items/addresses.h"
#include "items/attachments.h"
#include "items/formattedtext.h"
#include "items/itemtext.h"
#include "items/mailbody.h"
#include "items/calendaritem.h"
#include "items/contactitem.h"
#include "core/archivepaths.h"
#include "formats/pim/vcardexports.h"
#include "items/taskitem.h"
#include "owners.h"
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace knapi {

namespace {

// Kind numbers passed to the server and archive record calls: kKindEntry for archive entries
// (record lookups, status and FlagsEx bit changes), kKindJob for the job queue (job lookups and
// deletes).
const int kKindEntry = 34;
const int kKindJob = 9;

// Error source for automation errors raised by mail items; ItemErrorSource falls back to it for
// any interface that is not a task or calendar item.
const wchar_t kSource[] = L"NorixSOBJAPI.MailItem";

// Record Flags bits: DoType reports an e-mail item whenever kFlagCalendar or kFlag40000 is set,
// and DoSend copies kFlagTracked from a stored answered record.
const uint32_t kFlagCalendar = 0x10000000;
const uint32_t kFlag40000 = 0x40000;
const uint32_t kFlagTracked = 0x2000000;
// FlagsEx bits: together they make the 0x3000100 mask that DoSend copies from the stored answered
// record (0x1000000 | 0x2000000 | 0x100).
const uint32_t kFlagsExReplied = 0x1000000;
const uint32_t kFlagsExForwarded = 0x2000000;
const uint32_t kFlagsExTrackingAnswer = 0x100;
// Status and Options bits read from the record: kStatusFree marks a free job slot, kStatusReceived
// and kStatusViewed back DoReceived and the Viewed property, and kOptionsExternal backs
// DoIsExternal.
const uint16_t kStatusFree = 0x1;
const uint16_t kStatusReceived = 0x8;
const uint16_t kStatusViewed = 0x100;
const uint16_t kOptionsExternal = 0x20;
const uint16_t kOptionsAttachments = 0x100;

// Property ids the item reads or appends to.
const uint32_t kPropSendTime = 33;
// Property 39 collects one value per answered address and is appended to by Answer; property 309
// holds a whole SendRec that DoSend reads to send a saved draft as a reply or forward; 4099 is the
// type id those answer values are written with.
const uint32_t kPropAnswers = 39;
const uint32_t kPropAnsweredRecord = 309;
const uint32_t kTypeAnswerValue = 4099;

// Drops the internal reference an item holds on one of its objects and nulls the member, so a
// later getter makes a new one; null members are skipped.
template <class T>
void ReleaseHeld(T*& object)
{
    if (object) static_cast<CAutomationObject*>(object)->InternalRelease();
    object = nullptr;
}

// The attachment at index i when its file is a card (.VCF), or none.
ComRef<Attachment> VCardAttachmentAt(Attachments* list, LONG i)
{
    // Asks the collection for entry i by a VT_I4 index; a failed call or an empty result gives no
    // attachment.
    ComVariant index;
    ComVariant::Long(index, i);
    ComRef<Attachment> attachment;
    if (FAILED(list->Item(index.v, attachment.Out())) || !attachment) return ComRef<Attachment>();
    ComBstr name;
    attachment->get_FileName(name.Out());
    const size_t length = name.Length();
    // The test is case-insensitive on the last four characters, so "card.vcf" matches and a name
    // shorter than four characters never does.
    if (length >= 4 && _wcsicmp(name.Get() + length - 4, L".VCF") == 0) return attachment;
    return ComRef<Attachment>();
}

// Takes a pointer argument's object with a reference for the caller.
template <class Iface, class T>
HRESULT HandOut(T* object, Iface** out)
{
    // Callers pass the result of a make-on-first-use getter, so null here means that allocation
    // failed; on success the caller gets its own reference and the item keeps its internal one.
    if (!object) return E_OUTOFMEMORY;
    *out = static_cast<Iface*>(object);
    object->AddRef();
    return S_OK;
}


} // namespace

// Picks the error source by interface id: task and calendar items get their own names, every other
// id gets the mail item's.
const wchar_t* ItemErrorSource(REFIID iid)
{
    if (iid == __uuidof(TaskItem)) return L"NorixSOBJAPI.TaskItem";
    if (iid == __uuidof(CalendarItem)) return L"NorixSOBJAPI.CalendarItem";
    return kSource;
}

// ---------------------------------------------------------------------------------------------------
// State

CMailItemBase::CMailItemBase(CAccount* account) : m_account(account) {}

// Frees the owned record and drops the internal reference held on each object made on first use;
// members never made are null and skipped by ReleaseHeld.
CMailItemBase::~CMailItemBase()
{
    delete m_record;
    ReleaseHeld(m_body);
    ReleaseHeld(m_sender);
    ReleaseHeld(m_cc);
    ReleaseHeld(m_attachments);
    ReleaseHeld(m_to);
    ReleaseHeld(m_replyTo);
    ReleaseHeld(m_bcc);
    ReleaseHeld(m_options);
}

void CMailItemBase::SetEntryRecord(const SendRec& record, int entryNumber)
{
    // The record is allocated once and then overwritten in place; when the allocation fails the
    // record bit and subject stay as they were, but the entry number is still stored.
    if (!m_record) m_record = new (std::nothrow) SendRec;
    if (m_record) {
        memcpy(m_record, &record, sizeof(SendRec));
        m_flags |= kRecordBit;
        const char* subject = GetSendRecString(m_record, kSRSubject);
        wchar_t wide[kSendRecStringsSize + 1];
        // The subject is stored OEM in the record and converted to a wide string; an empty subject
        // leaves m_subject null instead of an empty BSTR.
        OemToWide(wide, subject, kSendRecStringsSize + 1);
        m_subject.Reset(*wide ? SysAllocString(wide) : nullptr);
    }
    m_entryNumber = entryNumber;
}

// Gives the item an all-zero record with entry number -1, which DoId then reports for an item that
// is not in an archive.
void CMailItemBase::SetEmptyRecord()
{
    SendRec zero;
    memset(&zero, 0, sizeof zero);
    SetEntryRecord(zero, -1);
}

void CMailItemBase::TakeRecordOf(const SendRec& source)
{
    // Makes an empty record first when there is none, then copies the source over it; unlike
    // SetEntryRecord, the entry number and m_subject are left as they were.
    if (!m_record) SetEmptyRecord();
    if (!m_record) return;
    *m_record = source;
    // The new sender is made and referenced before the old one is released, so a failed allocation
    // keeps the previous sender; its name and address come from the copied record's full name and
    // From strings.
    CAddress* sender = new (std::nothrow) CAddress(ItemDispatch(), m_account);
    if (!sender) return;
    sender->InternalAddRef();
    ReleaseHeld(m_sender);
    m_sender = sender;
    sender->SetNameAndEMail(GetSendRecString(m_record, kSRFullName), GetSendRecString(m_record, kSRFrom));
}

// Reads four bytes at a byte offset into the record through memcpy, which needs no alignment;
// without a record the value is 0 and the setters do nothing.
uint32_t CMailItemBase::RecordWord(int offset) const
{
    uint32_t value = 0;
    if (m_record) memcpy(&value, reinterpret_cast<const uint8_t*>(m_record) + offset, 4);
    return value;
}

void CMailItemBase::SetRecordWord(int offset, uint32_t value)
{
    if (m_record) memcpy(reinterpret_cast<uint8_t*>(m_record) + offset, &value, 4);
}

uint8_t CMailItemBase::RecordByte(int offset) const
{
    return m_record ? reinterpret_cast<const uint8_t*>(m_record)[offset] : 0;
}

void CMailItemBase::SetRecordByte(int offset, uint8_t value)
{
    if (m_record) reinterpret_cast<uint8_t*>(m_record)[offset] = value;
}

// Body, lists and sender are made on first use with one internal reference that the item keeps
// until its destructor; a failed allocation returns null and is tried again on the next call.
CFormattedText* CMailItemBase::BodyObject()
{
    if (!m_body) {
        m_body = new (std::nothrow) CFormattedText(ItemDispatch(), m_account);
        if (m_body) m_body->InternalAddRef();
    }
    return m_body;
}

CAddresses* CMailItemBase::MakeList(CAddresses*& list)
{
    if (!list) {
        list = new (std::nothrow) CAddresses(ItemDispatch(), m_account);
        if (list) list->InternalAddRef();
    }
    return list;
}

CAddresses* CMailItemBase::ToList() { return MakeList(m_to); }
CAddresses* CMailItemBase::CcList() { return MakeList(m_cc); }
CAddresses* CMailItemBase::BccList() { return MakeList(m_bcc); }
CAddresses* CMailItemBase::ReplyToList() { return MakeList(m_replyTo); }

CAddress* CMailItemBase::SenderObject()
{
    if (!m_sender) {
        m_sender = new (std::nothrow) CAddress(ItemDispatch(), m_account);
        if (m_sender) m_sender->InternalAddRef();
    }
    return m_sender;
}

// Options are made once; for a stored entry they are then seeded from the record.
CMessageOptions* CMailItemBase::OptionsObject()
{
    if (m_options) return m_options;
    m_options = new (std::nothrow) CMessageOptions(ItemDispatch(), this, m_account);
    if (!m_options) return nullptr;
    m_options->InternalAddRef();
    if (m_record && IsEntry()) {
        // The options of an entry start from what its record says.
        const SendRec saved = *m_record;
        // Priority comes from Options bits 2-3 and validation from Flags bits 5-6; for example
        // Options 0x000C gives (0x0C >> 2) & 3 = 3.
        m_options->put_Priority(static_cast<KnMessagePriority>((m_record->Options >> 2) & 3));
        m_options->put_Validation(static_cast<KnMessageValidation>((m_record->Flags >> 5) & 3));
        double date = 0;
        VARIANT v;
        VariantInit(&v);
        V_VT(&v) = VT_DATE;
        // A zero time or one that cannot be converted to an OLE date leaves the expiration or
        // schedule time unset.
        if (m_record->ExpireTime && UnixTimeToOleDate(static_cast<int32_t>(m_record->ExpireTime), &date)) {
            V_DATE(&v) = date;
            m_options->put_ExpirationTime(v);
        }
        if (m_record->SendTime && UnixTimeToOleDate(static_cast<int32_t>(m_record->SendTime), &date)) {
            V_DATE(&v) = date;
            m_options->put_ScheduleTime(v);
        }
        // Reading the record into the options changes nothing of it.
        *m_record = saved;
    }
    return m_options;
}

// The localized path of the entry's files without extension; empty when there is no record, no
// account or an empty FileName string, which every caller checks before reading properties.
char* CMailItemBase::GetPropertyFileName(char* buffer)
{
    buffer[0] = 0;
    if (!m_record || !m_account) return buffer;
    const char* base = GetSendRecString(m_record, kSRFileName);
    if (*base) LocalizePath(m_account->Paths(), base, buffer, MAX_PATH);
    return buffer;
}

// Copies the entry's property file into the caller's buffer through CopyPropertyFile; the result
// tells whether that copy succeeded.
bool CMailItemBase::FieldPropertyFile(char* buffer, size_t size)
{
    char path[MAX_PATH];
    return CopyPropertyFile(GetPropertyFileName(path), buffer, size);
}

void CMailItemBase::LoadBody()
{
    // Only a stored entry with a record loads; the loaded bit that LoadMailBody sets makes every
    // later call return at once.
    if (BodyLoaded() || !IsEntry() || !m_record) return;
    RunBodyLoader();
}

// Runs the loader without LoadBody's checks, which lets CMailItemEx fill an item that is not an
// archive entry; the lambdas capture this and hand the loader the item's getters.
void CMailItemBase::RunBodyLoader()
{
    char base[MAX_PATH];
    GetPropertyFileName(base);
    MailBodyParts parts;
    parts.account = m_account;
    parts.flags = &m_flags;
    parts.value242 = &m_value242;
    parts.value310 = &m_value310;
    parts.body = [this] { return BodyObject(); };
    parts.list = [this](MailList which) {
        switch (which) {
        case MailList::To: return ToList();
        case MailList::Cc: return CcList();
        case MailList::Bcc: return BccList();
        default: return ReplyToList();
        }
    };
    parts.sender = [this] { return SenderObject(); };
    // DoAttachments makes the collection when missing (and loads the directory in CMailItemEx);
    // the reference it hands out is released by the ComRef, and the loader then works on
    // m_attachments, which the item keeps.
    parts.mapInlineImage = [this](std::string& buffer, const char* longName) {
        ComRef<Attachments> list;
        if (FAILED(DoAttachments(list.Out())) || !list) return false;
        return MapInlineImageEntry(m_attachments, m_account, GetSendRecString(m_record, kSRFileName), buffer,
                                   longName);
    };
    // The folder listing is borrowed from the walk that made the item; null when there was none,
    // and the loader then looks for every file.
    parts.names = m_walkNames.get();
    // The loader sets the loaded bit itself and does nothing when it finds it already set.
    LoadMailBody(parts, base, m_record);
}

// Document type is Options bits 12-14; type 5 is refined by the high nibble of ExtDocType.
// Example: Options 0x5000 with ExtDocType 0x40 gives 5, then 0x40 / 16 + 11 = 15.
int CMailItemBase::DocumentType(const SendRec& record)
{
    int type = (record.Options >> 12) & 7;
    if (type == 5) type = record.ExtDocType / 16 + 11;
    return type;
}

// A draft record starts zeroed with the subject converted to OEM (length argument 95) and document
// type 2: Options bits 12-14 are cleared and 0x2000 set, so DocumentType returns 2.
void CMailItemBase::InitDraftRecord(SendRec* record)
{
    memset(record, 0, sizeof *record);
    std::string subject = OemOf(m_subject.Get());
    SetTypedString(record->Strings, kSendRecStringsSize, subject.c_str(), 95, kSRSubject);
    record->Options = static_cast<uint16_t>((record->Options & ~0x7000) | 0x2000);
    LONG count = 0;
    // The attachment bit is set only when the collection already exists and reports at least one
    // entry.
    if (m_attachments && SUCCEEDED(m_attachments->get_Count(&count)) && count > 0)
        record->Options |= kOptionsAttachments;
}

// Succeeds only when the parent answers the Archive interface and is implemented by CArchive;
// otherwise the reference is dropped and object stays null.
bool CMailItemBase::ParentArchive(ComRef<Archive>& archive, CArchive** object) const
{
    *object = nullptr;
    if (!archive.QueryFrom(ItemParent(), __uuidof(Archive))) return false;
    *object = OwnObject<CArchive>(archive.Get());
    if (!*object) {
        archive.Reset();
        return false;
    }
    return true;
}

// Reads the entry's current record from the server into out, which is zeroed first; a job is read
// by its record number and fails when it is missing or marked free.
HRESULT CMailItemBase::ReloadEntryRecord(SendRec* out)
{
    if (!m_record || !IsEntry() || !m_account) return E_FAIL;
    memset(out, 0, sizeof *out);
    if (IsJobEntry()) {
        int got = QBGetNewSysPartRecEx(m_account->Handle(), kKindJob, kPartByRecord,
                                       static_cast<uint32_t>(m_entryNumber), 0, out, sizeof *out);
        if (got <= 0 || (out->Status & kStatusFree)) return E_FAIL;
        return S_OK;
    }
    ComRef<Archive> archive;
    CArchive* folder = nullptr;
    if (!ParentArchive(archive, &folder)) return E_FAIL;
    const char* mine = GetSendRecString(m_record, kSRFileName);
    // The stored entry number is trusted only when the record found there names the same base
    // file, compared case-insensitively.
    int got = folder->GetRecordByPath(kKindEntry, static_cast<uint32_t>(m_entryNumber), out, sizeof *out);
    if (got > 0 && _stricmp(GetSendRecString(out, kSRFileName), mine) == 0) return S_OK;
    // The entry has moved within its archive: look it up by its file.
    wchar_t wide[kSendRecStringsSize + 1];
    // The file name is passed as both arguments of ItemFromID; when the entry is found this way
    // its current entry number replaces m_entryNumber, so later server calls use the moved
    // position.
    AnsiToWide(wide, mine, kSendRecStringsSize + 1);
    ComVariant id;
    V_VT(&id.v) = VT_BSTR;
    V_BSTR(&id.v) = SysAllocString(wide);
    ComRef<MessageItem> found;
    HRESULT hr = V_BSTR(&id.v) ? archive->ItemFromID(id.v, id.v, found.Out()) : E_OUTOFMEMORY;
    if (FAILED(hr) || !found) return E_FAIL;
    CFieldSource* source = OwnObject<CFieldSource>(found.Get());
    if (!source || !source->FieldRecord()) return E_FAIL;
    m_entryNumber = source->EntryNumber();
    memcpy(out, source->FieldRecord(), sizeof *out);
    return S_OK;
}

// Reads a property of up to 64 KiB as ANSI text and returns it as a BSTR; a missing file or
// property, or a read of 0 or less, gives an empty string rather than null.
BSTR CMailItemBase::GetPropertyText(int property)
{
    char base[MAX_PATH];
    GetPropertyFileName(base);
    if (!base[0]) return SysAllocString(L"");
    std::vector<char> buffer(0x10000, 0);
    int got = KNGetProperty(base, static_cast<unsigned>(property), buffer.data(), static_cast<int>(buffer.size()), 0);
    if (got <= 0) return SysAllocString(L"");
    // The last byte is forced to zero so the text always ends inside the buffer, even when the
    // value fills it.
    buffer[buffer.size() - 1] = 0;
    if (got < static_cast<int>(buffer.size())) buffer[got > 0 ? got - 1 : 0] = 0;
    std::vector<wchar_t> wide(buffer.size());
    AnsiToWide(wide.data(), buffer.data(), static_cast<int>(wide.size()));
    return SysAllocString(wide.data());
}

// ---------------------------------------------------------------------------------------------------
// Record-based members

HRESULT CMailItemBase::DoAccount(::Account** out) { return AccountOut(m_account, out); }

// The entry number as VT_I4; items made without an archive position report -1.
HRESULT CMailItemBase::DoId(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof(VARIANT))) return E_POINTER;
    VariantInit(out);
    V_VT(out) = VT_I4;
    V_I4(out) = m_entryNumber;
    return S_OK;
}

// Everything defaults to an e-mail item; only records without the calendar and 0x40000 flags are
// mapped by document type: 0 fax, 3 Z-mail, 7 SMS.
HRESULT CMailItemBase::DoType(KnItemTypes* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = KnEMailItem;
    if (!m_record || (m_record->Flags & (kFlagCalendar | kFlag40000))) return S_OK;
    switch (DocumentType(*m_record)) {
    case 0: *out = KnFaxItem; break;
    case 3: *out = KnZMailItem; break;
    case 7: *out = KnSMSItem; break;
    default: break;
    }
    return S_OK;
}

// Makes a new item over a copy of this entry's record with the same entry number; the stored entry
// is not changed.
HRESULT CMailItemBase::DoChangeType(KnItemTypes type, MessageItem** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!m_record || !IsEntry()) return E_FAIL;
    switch (type) {
    case KnEMailItem: {
        CMailItem* item = new (std::nothrow) CMailItem(ItemParent(), m_account);
        if (!item) return E_OUTOFMEMORY;
        SendRec copy = *m_record;
        // 0xAFFF clears Options bits 12 and 14, and 0x2000 sets bit 13, so DocumentType of the
        // copy returns 2.
        copy.Options = static_cast<uint16_t>((copy.Options & 0xAFFF) | 0x2000);
        item->SetEntryRecord(copy, m_entryNumber);
        item->AddRef();
        *out = reinterpret_cast<MessageItem*>(static_cast<MailItem*>(item));
        return S_OK;
    }
    case KnTaskItem: {
        CTaskItem* item = new (std::nothrow) CTaskItem(ItemParent(), m_account);
        if (!item) return E_OUTOFMEMORY;
        SendRec copy = *m_record;
        // 0xDFFF clears bit 13 and 0x5000 sets bits 12 and 14 (type 5); ExtDocType's high nibble
        // becomes 4, so DocumentType gives 4 + 11 = 15.
        copy.Options = static_cast<uint16_t>((copy.Options & 0xDFFF) | 0x5000);
        copy.ExtDocType = static_cast<uint8_t>((copy.ExtDocType & 0x0F) | 0x40);
        item->SetEntryRecord(copy, m_entryNumber);
        item->AddRef();
        *out = reinterpret_cast<MessageItem*>(static_cast<TaskItem*>(item));
        return S_OK;
    }
    default: return E_FAIL;
    }
}

HRESULT CMailItemBase::DoGetSubject(BSTR* out) { return BstrCopyOut(m_subject.Get(), out); }

// Copies by length, so embedded null characters survive; a null text clears the subject, and an
// allocation failure keeps the old one.
HRESULT CMailItemBase::DoPutSubject(BSTR text)
{
    BSTR copy = nullptr;
    if (text) {
        copy = SysAllocStringLen(text, SysStringLen(text));
        if (!copy) return E_OUTOFMEMORY;
    }
    m_subject.Reset(copy);
    return S_OK;
}

HRESULT CMailItemBase::DoReceived(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = (IsEntry() && m_record && (m_record->Status & kStatusReceived)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// The record's routing id string, converted from OEM.
HRESULT CMailItemBase::DoTo(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!m_record) return E_FAIL;
    return OemOut(GetSendRecString(m_record, kSRRoutingID), out);
}

HRESULT CMailItemBase::DoStatusTime(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof(VARIANT))) return E_POINTER;
    VariantInit(out);
    if (!m_record) return E_FAIL;
    double date = 0;
    // A status time that cannot be converted fails and leaves out as VT_EMPTY.
    if (!UnixTimeToOleDate(static_cast<int32_t>(m_record->StatusTime), &date)) return E_FAIL;
    V_VT(out) = VT_DATE;
    V_DATE(out) = date;
    return S_OK;
}

// True only for an item that is a job entry.
HRESULT CMailItemBase::DoWaiting(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = IsJobEntry() ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CMailItemBase::DoError(long* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = 0;
    if (!IsEntry() || !m_record) return E_FAIL;
    *out = m_record->ErrorNo;
    return S_OK;
}

HRESULT CMailItemBase::DoDestination(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!m_record) return E_FAIL;
    return OemOut(GetEntryRecipient(m_record), out);
}

// The record's base path with ".001" appended, turned into a UNC path and returned as a wide
// string; the buffers are twice MAX_PATH to leave room for that conversion.
HRESULT CMailItemBase::DoTextSource(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!m_record) return E_FAIL;
    char path[MAX_PATH * 2];
    snprintf(path, sizeof path, "%s.001", GetSendRecString(m_record, kSRFileName));
    char unc[MAX_PATH * 2 + 16] = {};
    ServerPathToUnc(path, unc);
    wchar_t wide[MAX_PATH * 2 + 16];
    AnsiToWide(wide, unc, MAX_PATH * 2 + 16);
    return WideOut(wide, out);
}

HRESULT CMailItemBase::DoFields(IDispatch** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    return MakeFields(ItemDispatch(), m_account, out);
}

HRESULT CMailItemBase::DoFlags(KnMailFlags* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = static_cast<KnMailFlags>(m_record ? m_record->Flags : 0);
    return S_OK;
}

// Always succeeds: the date stays 0.0 unless the property file holds a send time of exactly four
// bytes that converts to an OLE date.
HRESULT CMailItemBase::DoSendTime(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof(VARIANT))) return E_POINTER;
    VariantInit(out);
    V_VT(out) = VT_DATE;
    V_DATE(out) = 0.0;
    char base[MAX_PATH];
    GetPropertyFileName(base);
    int32_t seconds = 0;
    double date = 0;
    if (base[0] && KNGetProperty(base, kPropSendTime, &seconds, sizeof seconds, 0) == sizeof seconds &&
        UnixTimeToOleDate(seconds, &date))
        V_DATE(out) = date;
    return S_OK;
}

HRESULT CMailItemBase::DoGetViewed(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = VARIANT_FALSE;
    if (!m_record) return E_FAIL;
    *out = (m_record->Status & kStatusViewed) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Only stored archive entries that are not jobs can change the viewed bit; the change goes to the
// server by entry number in the parent archive's path.
HRESULT CMailItemBase::DoPutViewed(VARIANT_BOOL viewed)
{
    if (!m_record || IsJobEntry() || !IsEntry() || !m_account) return E_FAIL;
    ComRef<Archive> archive;
    CArchive* folder = nullptr;
    if (!ParentArchive(archive, &folder)) return E_FAIL;
    // Setting passes 0xFFFF and kStatusViewed; clearing passes -257, which as unsigned is
    // 0xFFFFFEFF, every bit but kStatusViewed (0x100), with value 0.
    if (viewed)
        KNSetSysBits(m_account->Handle(), kKindEntry, folder->Path(), static_cast<uint32_t>(m_entryNumber), 1, 0xFFFF,
                     kStatusViewed);
    else
        KNSetSysBits(m_account->Handle(), kKindEntry, folder->Path(), static_cast<uint32_t>(m_entryNumber), 1,
                     static_cast<uint32_t>(-257), 0);
    return S_OK;
}

HRESULT CMailItemBase::DoIsExternal(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = VARIANT_FALSE;
    if (!m_record) return E_FAIL;
    *out = (m_record->Options & kOptionsExternal) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CMailItemBase::DoDelete()
{
    if (!m_account) return E_FAIL;
    if (IsJobEntry()) {
        // After the delete request the job is read back: when it still reads and is neither free
        // nor passed over, the delete is reported as failed.
        QBDeleteSysRec(m_account->Handle(), kKindJob, static_cast<uint32_t>(m_entryNumber));
        // The request answers nothing: a job that is still there and not free was not deleted.
        SendRec check;
        memset(&check, 0, sizeof check);
        int got = QBGetNewSysPartRecEx(m_account->Handle(), kKindJob, kPartByRecord,
                                       static_cast<uint32_t>(m_entryNumber), 0, &check, sizeof check);
        if (got > 0 && !(check.Status & (kStatusFree | kStatusPassedOver))) return E_FAIL;
        return S_OK;
    }
    // The parent must answer Archive; an item that was never stored succeeds without any server
    // call.
    IDispatch* parent = ItemParent();
    if (!parent) return E_FAIL;
    ComRef<Archive> archive;
    HRESULT hr = parent->QueryInterface(__uuidof(Archive), reinterpret_cast<void**>(archive.Out()));
    if (FAILED(hr)) return hr;
    if (!IsEntry()) return S_OK;
    // The server's answer decides: a refused delete must not look done.
    return DeleteEntry(m_account, parent, false, static_cast<uint32_t>(m_entryNumber));
}

// ---------------------------------------------------------------------------------------------------
// Objects

HRESULT CMailItemBase::DoAttachments(Attachments** out)
{
    // The collection is made once and kept; each call hands the caller an extra reference through
    // HandOut.
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!m_attachments) {
        m_attachments = new (std::nothrow) CAttachments(ItemDispatch(), m_account);
        if (!m_attachments) return E_OUTOFMEMORY;
        m_attachments->InternalAddRef();
    }
    return HandOut(m_attachments, out);
}

HRESULT CMailItemBase::DoBodyText(FormattedText** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // Body, recipient lists, Reply-To and sender all load the entry's files first, so a stored
    // entry shows its content the first time any of them is asked for.
    LoadBody();
    return HandOut(BodyObject(), out);
}

HRESULT CMailItemBase::DoCc(Addresses** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    LoadBody();
    return HandOut(CcList(), out);
}

HRESULT CMailItemBase::DoRecipients(Addresses** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    LoadBody();
    return HandOut(ToList(), out);
}

HRESULT CMailItemBase::DoReplyTo(Addresses** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    LoadBody();
    return HandOut(ReplyToList(), out);
}

HRESULT CMailItemBase::DoBcc(Addresses** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    LoadBody();
    return HandOut(BccList(), out);
}

HRESULT CMailItemBase::DoOptions(MessageOptions** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    return HandOut(OptionsObject(), out);
}

// Fails only for an item that has no sender, no record and is not an entry; otherwise a sender is
// always handed out.
HRESULT CMailItemBase::DoFrom(Address** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    LoadBody();
    if (!IsEntry() && !m_sender && !m_record) return E_FAIL;
    // The sender is filled from the record when it is new, or when it exists but has an empty
    // e-mail address; a sender already set by the loader or the caller is kept.
    bool fill = !m_sender;
    if (m_sender && m_record) {
        const wchar_t* email = m_sender->EMailText();
        fill = !email || !*email;
    }
    CAddress* sender = SenderObject();
    if (!sender) return E_OUTOFMEMORY;
    if (fill && m_record)
        sender->SetNameAndEMail(GetSendRecString(m_record, 55), GetSendRecString(m_record, kSRFrom));
    return HandOut(sender, out);
}

// Returns the path of the first attached card; an error from reading that path is returned as is,
// and when no attachment is a card an automation error is raised.
HRESULT CMailItemBase::DoVCard(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof(VARIANT))) return E_POINTER;
    VariantInit(out);
    ComRef<Attachments> list;
    if (FAILED(DoAttachments(list.Out())) || !list) return E_FAIL;
    LONG count = 0;
    list->get_Count(&count);
    for (LONG i = 0; i < count; ++i) {
        ComRef<Attachment> attachment = VCardAttachmentAt(list.Get(), i);
        if (!attachment) continue;
        BSTR path = nullptr;
        HRESULT hr = attachment->get__Path(&path);
        if (FAILED(hr)) return hr;
        V_VT(out) = VT_BSTR;
        V_BSTR(out) = path;
        return S_OK;
    }
    RaiseAutomationError(__uuidof(MailItem), ErrorText::NoVCardAttached, kSource);
    return E_FAIL;
}

namespace {

// Converts ANSI text to a BSTR; null when the allocation fails, which callers check before use.
BSTR AnsiBstr(const std::string& text)
{
    std::vector<wchar_t> wide(text.size() + 1);
    AnsiToWide(wide.data(), text.c_str(), static_cast<int>(wide.size()));
    return SysAllocString(wide.data());
}

} // namespace

// Adds the user's own card as an attachment unless one is already attached.
void CMailItemBase::AttachUserVCard()
{
    // A card added but not saved yet has no path that VCard could give: its name tells it.
    ComRef<Attachments> current;
    if (SUCCEEDED(DoAttachments(current.Out())) && current) {
        LONG count = 0;
        current->get_Count(&count);
        for (LONG i = 0; i < count; ++i)
            if (VCardAttachmentAt(current.Get(), i)) return;
    }
    if (!m_account) return;
    ComRef<::User> user;
    if (FAILED(m_account->get_User(user.Out())) || !user) return;
    ComRef<AddressItem> contact;
    HRESULT hr = user->get_VCard(contact.Out());
    user.Reset();
    if (FAILED(hr) || !contact) return;
    char folder[MAX_PATH] = {}, local[MAX_PATH] = {};
    // The card is written as "uservcf.vcf" into the localized special archive path 100; a trailing
    // backslash is added only when missing.
    GetSpecialArchivePath(m_account->Paths(), 100, folder, sizeof folder);
    m_account->LocalizePath(folder, local);
    std::string path = local;
    if (!path.empty() && path.back() != '\\') path += '\\';
    path += "uservcf.vcf";
    CAddressItem* card = OwnObject<CAddressItem>(contact.Get());
    const std::string name = card ? GetVCardFileName(card) : std::string();
    // Nothing is attached when that path is empty or the export does not return 1; the card's own
    // file name is read before the contact reference is released.
    const bool written = folder[0] && KNVCardFromAddressItem(contact.Get(), path.c_str()) == 1;
    contact.Reset();
    if (!written) return;
    ComRef<Attachments> list;
    if (FAILED(DoAttachments(list.Out())) || !list) return;
    ComVariant file;
    V_VT(&file.v) = VT_BSTR;
    V_BSTR(&file.v) = AnsiBstr(path);
    // An empty description, but a string all the same: Add takes no null.
    ComBstr description;
    description.Reset(SysAllocString(L""));
    ComRef<Attachment> added;
    // After a successful Add the attachment is renamed to the card's file name, so it is not shown
    // as "uservcf.vcf".
    if (V_BSTR(&file.v) && description && SUCCEEDED(list->Add(file.v, description.Get(), added.Out())) && added) {
        ComBstr shown;
        shown.Reset(AnsiBstr(name));
        if (shown) added->ChangeFileName(shown.Get());
    }
}

// ---------------------------------------------------------------------------------------------------
// Sending

HRESULT CMailItemBase::DescribeJob(JobMessage& message, bool)
{
    // A stored entry sent or copied without its body having been asked for still takes its body, its
    // lists and its sender along.
    LoadBody();
    // Starts from an empty description and fills it from the item's members; only lists, options,
    // body and attachments that exist are described.
    message = JobMessage();
    message.item = ItemDispatch();
    // hasToList tells the writers whether a To list object exists at all, apart from its count.
    message.hasToList = m_to != nullptr;
    CAddresses* lists[] = {m_to, m_cc, m_bcc};
    std::vector<JobAddress>* targets[] = {&message.recipients.to, &message.recipients.cc, &message.recipients.bcc};
    for (int l = 0; l < 3; ++l) {
        if (!lists[l]) continue;
        for (int i = 0; i < lists[l]->ItemCount(); ++i) {
            CAddress* address = lists[l]->ItemAt(i);
            if (!address) continue;
            JobAddress job;
            ReadJobAddress(static_cast<Address*>(address), job);
            // An address without an archive entry (entry number -1) counts as external like one
            // marked external; only the others carry the entry file of their contact.
            job.external = address->IsExternal() || address->EntryNumber() == -1;
            if (!job.external) {
                char file[MAX_PATH] = {};
                address->GetEntryFileName(file, sizeof file);
                job.contactFile = file;
            }
            targets[l]->push_back(job);
        }
    }
    message.toLine = BuildRecipientLines(m_account, m_to);
    message.ccLine = BuildRecipientLines(m_account, m_cc);
    message.bccLine = BuildRecipientLines(m_account, m_bcc);
    message.subject = OemOf(m_subject.Get());
    // Both record and answered point at the item's own record, which must outlive the job that
    // uses the description.
    message.record = m_record;
    message.answered = m_record;
    message.property242 = m_value242;
    message.property310 = m_value310;

    if (m_options) {
        message.hasOptions = true;
        JobOptions& o = message.options;
        const CMessageOptions& m = *m_options;
        o.distributionList = m.HasSwitch(kOptDistributionList);
        o.smimeSigned = m.HasSwitch(kOptSMIMESigned);
        o.smimeCrypted = m.HasSwitch(kOptSMIMECrypted);
        o.icon = m.IconValue();
        o.reminderTime = m.ReminderTimeValue();
        o.reminderSchedule = m.ReminderScheduleValue();
        o.replyReminder = m.ReplyReminderValue();
        if (m.BroadcastListText()) o.broadcastList = m.BroadcastListText();
        if (m.DestinationArchiveText()) o.destinationArchive = m.DestinationArchiveText();
        if (m.FaxFormText()) o.faxForm = m.FaxFormText();
        o.userHold = m.HasSwitch(kOptUserHold);
        // The user's card is attached here, before the attachments are described below, so it goes
        // into the same job.
        if (m.HasSwitch(kOptVCard)) AttachUserVCard();
        o.registeredDelivery = m.HasSwitch(kOptRegisteredDelivery);
        o.tracking = m.HasSwitch(kOptTracking);
        o.optimizedDelivery = m.HasSwitch(kOptOptimizedDelivery);
        o.print = m.HasSwitch(kOptPrint);
        o.redial = m.HasSwitch(kOptRedial);
        if (Coverpage* cover = m.CoverpageObject()) {
            ComBstr name;
            if (SUCCEEDED(cover->get_FileName(name.Out())) && name) o.coverpage = name.Get();
        }
        o.extendedCoverpage = m.HasSwitch(kOptExtendedCoverpage);
        o.scheduleTime = m.ScheduleTimeValue();
        o.expirationTime = m.ExpirationTimeValue();
        o.faxBoxDocument = OemOf(m.FaxBoxDocumentText());
        o.priority = m.PriorityValue();
        o.validation = m.ValidationValue();
        o.broadcast = m.BroadcastValue();
        o.faxPageLength = m.FaxPageLengthValue();
        o.tls = m.HasSwitch(kOptTLS);
        if (Address* sender = m.SenderObject()) {
            ComBstr email;
            if (SUCCEEDED(sender->get_EMail(email.Out())) && email) o.senderEMail = OemOf(email.Get());
        }
        // The reply addresses go into the job's property 24 in OEM: every reader of an entry's files
        // (the item's loader, the Internet message writers) takes that property's text as OEM.
        if (const wchar_t* replyTo = m.ReplyToText()) o.replyTo = OemOf(replyTo);
        o.extensionFlags = m.ExtensionFlagsValue();
    }

    if (m_body) {
        message.hasBody = true;
        KnTextTypes type = KnTextPlain;
        m_body->get_Type(&type);
        message.bodyType = type;
        ComBstr text;
        if (SUCCEEDED(m_body->get_PlainText(text.Out())) && text) message.bodyText = text.Text();
        if (type == 2) {
            ComBstr html;
            if (SUCCEEDED(m_body->get_HTMLText(html.Out())) && html) message.html = html.Text();
        }
        message.charset = m_body->CharsetText();
        // Called while the job's property file is written: non-HTML bodies write only their
        // inline-image records, HTML without amended text writes the stored HTML, and amended text
        // replaces it.
        message.bodyProperties = [this, type](PropertyHandle* properties, int utf8, const std::wstring& amended) {
            if (type != 2) return WriteInlineRecords(properties);
            if (amended.empty()) return WriteHtmlBody(properties, utf8);
            CXTextStream* stream = m_body->HtmlStream();
            std::string charset = stream ? stream->Charset() : std::string();
            std::string html;
            // Two-pass conversion: the first call measures the UTF-8 length and the second fills
            // the string; a length of 0 or less leaves the HTML empty.
            int n = WideCharToMultiByte(CP_UTF8, 0, amended.c_str(), static_cast<int>(amended.size()), nullptr, 0,
                                        nullptr, nullptr);
            html.resize(static_cast<size_t>(n > 0 ? n : 0));
            if (n > 0)
                WideCharToMultiByte(CP_UTF8, 0, amended.c_str(), static_cast<int>(amended.size()), &html[0], n,
                                    nullptr, nullptr);
            // The stream's charset is passed only for UTF-8 output, otherwise an empty string.
            return WriteHtmlText(properties, utf8, html, utf8 ? charset : std::string());
        };
    }

    if (m_attachments) {
        message.hasAttachments = true;
        // The directory is loaded before the walk so that attachments of a stored entry are
        // counted.
        m_attachments->EnsureLoaded();
        for (int i = 0; i < m_attachments->ItemCount(); ++i) {
            CAttachment* attachment = m_attachments->At(i);
            if (!attachment) continue;
            JobAttachment job;
            BuildAttachmentRecord(attachment, reinterpret_cast<AttachmentDirectoryRecord*>(job.record));
            char path[MAX_PATH] = {};
            // When an attachment has no data file yet, its file name converted to ANSI stands in
            // as the path.
            if (!attachment->DataPath(path, sizeof path)) {
                char ansi[MAX_PATH] = {};
                WideToAnsi(ansi, attachment->FileNameText().c_str(), sizeof ansi);
                lstrcpynA(path, ansi, sizeof path);
            }
            job.dataPath = path;
            const wchar_t* description = attachment->DescriptionText();
            // Only a description that starts with "cid:" (any case) and has text after it marks an
            // inline image.
            job.hasContentId = _wcsnicmp(description, L"cid:", 4) == 0 && description[4];
            message.attachments.push_back(job);
        }
    }
    return S_OK;
}

// The job file is created only after the description succeeded; when no file can be made the
// caller's noFile result is returned and localPath is left untouched.
HRESULT CMailItemBase::BeginJob(JobMessage& message, FILE** job, char* serverPath, char* localPath,
                                HRESULT noFile)
{
    *job = nullptr;
    HRESULT hr = DescribeJob(message);
    if (FAILED(hr)) return hr;
    *job = CreateJobFile(m_account, "JOB", serverPath);
    if (!*job) return noFile;
    m_account->LocalizePath(serverPath, localPath);
    return S_OK;
}

HRESULT CMailItemBase::SendJob(const VARIANT& type, const VARIANT& flags, int utf8)
{
    // Sending needs a To list object and an account; an empty To list still sends when Cc or Bcc
    // hold addresses.
    if (!m_to || !m_account) return E_FAIL;
    JobMessage message;
    FILE* job = nullptr;
    char serverPath[MAX_PATH] = {}, localPath[MAX_PATH] = {};
    HRESULT hr = BeginJob(message, &job, serverPath, localPath, 0x8004000A);
    if (FAILED(hr)) return hr;
    // Type and flags count only as VT_I4 values; any other variant type gives 0.
    int typeValue = V_VT(&type) == VT_I4 ? V_I4(&type) : 0;
    int flagValue = V_VT(&flags) == VT_I4 ? V_I4(&flags) : 0;
    int distributionList = 0, emailFlag = 0;
    WriteJobHeader(m_account, message, job, utf8, typeValue, &distributionList, &emailFlag, 0);
    std::string jobPath = localPath;
    return FinishJob(m_account, message, localPath, job, utf8, serverPath, flagValue, distributionList, emailFlag,
                     [this, jobPath](PropertyHandle* properties) {
                         WriteSendCallbackValues(properties, jobPath.c_str());
                         return true;
                     });
}

// Lets an external send callback add properties to the job: it runs only when options exist and
// their notify object answers IEXTSendCallback.
void CMailItemBase::WriteSendCallbackValues(PropertyHandle* properties, const char* localPath)
{
    if (!properties || !m_options || !m_options->SendNotifyObject()) return;
    ComRef<IEXTSendCallback> callback;
    if (!callback.QueryFrom(m_options->SendNotifyObject(), __uuidof(IEXTSendCallback))) return;
    long count = 0;
    if (SUCCEEDED(callback->GetAdditionalPropertyValueCount(&count)) && count > 0) {
        // The first call tells the callback where the values go: the file's path and the open file.
        struct {
            PropertyHandle* properties;
            const char* path;
        } target = {properties, localPath};
        // The call with index -1 hands the callback the target struct through data and the job's
        // local path through pid, before any value is read.
        long pid = static_cast<long>(reinterpret_cast<LONG_PTR>(localPath));
        long type = 0, size = 0;
        void* data = &target;
        callback->GetAdditionalPropertyValue(-1, &pid, &type, &size, &data);
        for (long i = 0; i < count; ++i) {
            pid = 0;
            type = 0;
            size = 0;
            data = nullptr;
            // Values with a pid of 0 or less, a zero type, or a size above 0 without data are
            // skipped; the rest are written as given.
            if (FAILED(callback->GetAdditionalPropertyValue(i, &pid, &type, &size, &data)) || pid <= 0 || !type)
                continue;
            if (size > 0 && !data) continue;
            KNWriteProperty(properties, static_cast<unsigned>(pid), static_cast<unsigned>(type), data,
                            static_cast<int>(size), nullptr, 0);
        }
    }
}

namespace {

// The members of a recipient list, each kept with an internal reference while the lists are refilled.
struct HeldList {
    // Holds one internal reference per member so Clear in Refill cannot free an address that will
    // be put back.
    std::vector<CAddress*> members;
    ~HeldList()
    {
        for (CAddress* a : members) a->InternalRelease();
    }
};

void TakeMembers(CAddresses* list, HeldList& held)
{
    if (!list) return;
    for (int i = 0; i < list->ItemCount(); ++i)
        if (CAddress* a = list->ItemAt(i)) {
            a->InternalAddRef();
            held.members.push_back(a);
        }
}

// Empties the list and refills it with the members that pass (all when pass is null).
void Refill(CAddresses* list, const HeldList& held, const bool* wantEMail)
{
    if (!list) return;
    list->Clear();
    for (CAddress* a : held.members) {
        // With a preference given, only addresses whose PrefersEMail matches it are put back; a
        // null pointer puts all back.
        if (wantEMail && PrefersEMail(static_cast<Address*>(a)) != *wantEMail) continue;
        list->Append(a);
    }
}

} // namespace

// Only a stored entry not yet marked replied or forwarded is checked for property 309, whose value
// must be exactly one SendRec.
HRESULT CMailItemBase::DoSend(VARIANT type, VARIANT flags)
{
    // A saved reply or forward draft goes out as the reply or forward it is.
    if (m_record && IsEntry() && !(m_record->FlagsEx & (kFlagsExReplied | kFlagsExForwarded))) {
        char base[MAX_PATH];
        GetPropertyFileName(base);
        SendRec stored;
        if (base[0] && KNGetProperty(base, kPropAnsweredRecord, &stored, sizeof stored, 0) == sizeof stored) {
            // Copies the answer state from the stored record: the 0x3000100 FlagsEx bits, the
            // tracked flag, the external option, tracking and job ids and the From string, then
            // sends as a forward when the forwarded bit is set and as a reply otherwise.
            m_record->FlagsEx |= stored.FlagsEx & 0x3000100;
            m_record->Flags |= stored.Flags & kFlagTracked;
            m_record->Options |= stored.Options & kOptionsExternal;
            m_record->TrackingRecNo = stored.TrackingRecNo;
            m_record->TrackingJobID = stored.TrackingJobID;
            m_record->JobID = stored.JobID;
            char from[100];
            lstrcpynA(from, GetSendRecString(&stored, kSRFrom), sizeof from);
            SetSendRecString(m_record, from, kSRFrom);
            return (m_record->FlagsEx & kFlagsExForwarded) ? Answer(type, flags, true) : Answer(type, flags, false);
        }
    }
    return SendNow(type, flags);
}

// Without a To list, or with an explicit nonzero type, one job is sent; type 1 sends UTF-8 and
// other nonzero types do not.
HRESULT CMailItemBase::SendNow(const VARIANT& type, const VARIANT& flags)
{
    // The recipients of a stored entry are those of its files, whether or not they were asked for.
    LoadBody();
    if (!m_to) return SendJob(type, flags, 1);
    if (V_VT(&type) == VT_I4 && V_I4(&type) != 0) return SendJob(type, flags, V_I4(&type) == 1 ? 1 : 0);

    HeldList to, cc, bcc;
    TakeMembers(m_to, to);
    TakeMembers(m_cc, cc);
    TakeMembers(m_bcc, bcc);
    HRESULT first = S_OK;
    bool sent = false;
    // Otherwise recipients are split into an e-mail group (type 1, UTF-8) and a non-e-mail group
    // (type 0), each sent as its own job; empty groups are skipped and the first failure is
    // returned.
    const bool groups[] = {true, false};
    for (bool email : groups) {
        Refill(m_to, to, &email);
        Refill(m_cc, cc, &email);
        Refill(m_bcc, bcc, &email);
        size_t count = static_cast<size_t>(m_to->ItemCount()) + (m_cc ? m_cc->ItemCount() : 0) +
                       (m_bcc ? m_bcc->ItemCount() : 0);
        if (count == 0) continue;
        VARIANT groupType;
        V_VT(&groupType) = VT_I4;
        V_I4(&groupType) = email ? 1 : 0;
        HRESULT hr = SendJob(groupType, flags, email ? 1 : 0);
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
        sent = true;
    }
    // All members are put back afterwards, so the item's lists look as before the send whatever
    // the jobs returned.
    Refill(m_to, to, nullptr);
    Refill(m_cc, cc, nullptr);
    Refill(m_bcc, bcc, nullptr);
    if (sent) return first;
    // When both groups were empty, one job goes out with the caller's type and UTF-8.
    return SendJob(type, flags, 1);
}

void CMailItemBase::MarkAnswered(bool forward)
{
    if (!m_account || !m_record || !IsEntry() || IsJobEntry()) return;
    ComRef<Archive> archive;
    CArchive* folder = nullptr;
    if (!ParentArchive(archive, &folder)) return;
    SendRec current;
    char mine[kSendRecStringsSize + 1];
    lstrcpynA(mine, GetSendRecString(m_record, kSRFileName), sizeof mine);
    // ReloadEntryRecord may move m_entryNumber to the entry's current position; the bit is written
    // only when the record there still names this item's file.
    if (SUCCEEDED(ReloadEntryRecord(&current)) && _stricmp(GetSendRecString(&current, kSRFileName), mine) == 0)
        KNSetSysBits(m_account->Handle(), kKindEntry, folder->Path(), static_cast<uint32_t>(m_entryNumber), 4,
                     static_cast<uint32_t>(-1), forward ? kFlagsExForwarded : kFlagsExReplied);
}

// Sends first and returns a failed send at once; only after success is the entry marked, the
// answers recorded and the tracking reply sent.
HRESULT CMailItemBase::Answer(const VARIANT& target, const VARIANT& flags, bool forward)
{
    // The answered entry is marked only once the answer has gone out: a failed send leaves it as it was.
    HRESULT hr = SendNow(target, flags);
    if (FAILED(hr)) return hr;
    MarkAnswered(forward);

    if (IsEntry() && !IsJobEntry() && m_record) {
        char base[MAX_PATH];
        GetPropertyFileName(base);
        PropertyHandle* properties = base[0] ? KNOpenProperty(base, kPropOpenReadWrite) : nullptr;
        if (properties) {
            CAddresses* lists[] = {m_to, m_cc};
            for (int l = 0; l < 2; ++l) {
                if (!lists[l]) continue;
                for (int i = 0; i < lists[l]->ItemCount(); ++i) {
                    CAddress* a = lists[l]->ItemAt(i);
                    const wchar_t* email = a ? a->EMailText() : nullptr;
                    if (!email || !*email) continue;
                    uint8_t value[8 + 1000] = {};
                    // Bit 0 is set for a reply and bit 1 for a Cc address: replying to a Cc
                    // address gives 1 | 2 = 3, forwarding to a To address gives 0.
                    uint32_t kind = (forward ? 0u : 1u) | (l == 1 ? 2u : 0u);
                    uint32_t now = static_cast<uint32_t>(GetLocalSeconds());
                    memcpy(value, &kind, 4);
                    memcpy(value + 4, &now, 4);
                    std::string oem = OemOf(email);
                    // The value holds the kind and the local time in seconds, followed by the
                    // address as an OEM typed string limited to 255 characters.
                    SetTypedString(reinterpret_cast<char*>(value + 8), 1000, oem.c_str(), 255, 1);
                    // Each answer goes after the values already there.
                    KNWriteProperty(properties, kPropAnswers, kTypeAnswerValue, value, 8, nullptr, 1);
                }
            }
            KNCloseProperty(properties, 0);
        }
    }
    // Forward answers send tracking code 7 and replies 15, again only for stored entries that are
    // not jobs.
    if (m_record && IsEntry() && !IsJobEntry())
        SendTrackingReply(m_account, m_record, true, forward ? 7 : 15, 0);
    return S_OK;
}

HRESULT CMailItemBase::DoReply(VARIANT target, VARIANT flags) { return Answer(target, flags, false); }
HRESULT CMailItemBase::DoForward(VARIANT target, VARIANT flags) { return Answer(target, flags, true); }

// ---------------------------------------------------------------------------------------------------
// Items made from files

CMailItemEx::CMailItemEx(const SendRec& record, CAccount* account) : CMailItem(nullptr, account)
{
    // The constructor takes the caller's reference itself, so MakeMailItemFromFile hands the new
    // item out without an AddRef.
    AddRef();
    SetEntryRecord(record, -1);
    if (m_record) {
        // Status 9 is kStatusFree | kStatusReceived (0x1 | 0x8); with entry number -1 the item is
        // filled at once by the loader, which LoadBody would not do for it.
        m_record->Status = 9;
        m_record->Owner = static_cast<uint32_t>(-1);
        RunBodyLoader();
    }
}

// Only a collection made by this call loads the entry's directory; later calls return the same
// collection unchanged.
HRESULT CMailItemEx::DoAttachments(Attachments** out)
{
    bool fresh = m_attachments == nullptr;
    HRESULT hr = CMailItem::DoAttachments(out);
    if (SUCCEEDED(hr) && fresh && m_attachments && m_record)
        m_attachments->LoadDirectory(GetSendRecString(m_record, kSRFileName));
    return hr;
}

CMailItemEx2::CMailItemEx2(const SendRec& record, CAccount* account, IUnknown* outer) : CMailItemEx(record, account)
{
    // The outer item is kept only when it answers MailItem; without it every override below falls
    // back to this item's behaviour.
    m_outer.QueryFrom(outer, __uuidof(MailItem));
}

CMailItemEx2::~CMailItemEx2()
{
    // Files whose base is stored in m_ownedBase belong to this item and are removed with it.
    if (!m_ownedBase.empty()) RemoveEntryFiles(m_ownedBase);
}

HRESULT CMailItemEx2::QueryInterface(REFIID riid, void** out)
{
    if (riid == __uuidof(MailItemEx)) {
        if (!IsWritablePointer(out)) return E_POINTER;
        // MailItemEx adds nothing to MailItem: the same table serves it.
        *out = static_cast<MailItem*>(this);
        AddRef();
        return S_OK;
    }
    return CMailItemEx::QueryInterface(riid, out);
}

HRESULT CMailItemEx2::DoId(VARIANT* out)
{
    // The id comes from the outer item when there is one.
    if (m_outer) return m_outer->get__ID(out);
    return CMailItemEx::DoId(out);
}

HRESULT CMailItemEx2::DoReply(VARIANT target, VARIANT flags)
{
    // After this item's own reply succeeds, the outer item is marked as replied as well; a failure
    // leaves it unmarked.
    HRESULT hr = CMailItemEx::DoReply(target, flags);
    if (FAILED(hr) || !m_outer) return hr;
    if (CMailItemBase* outer = OwnObject<CMailItemBase>(m_outer.Get())) outer->MarkAnswered(false);
    return hr;
}

HRESULT CMailItemEx2::DoForward(VARIANT target, VARIANT flags)
{
    HRESULT hr = CMailItemEx::DoForward(target, flags);
    if (FAILED(hr) || !m_outer) return hr;
    if (CMailItemBase* outer = OwnObject<CMailItemBase>(m_outer.Get())) {
        // A forward also sends tracking code 7 for the outer item when it is a stored entry that
        // is not a job, before marking it forwarded.
        if (outer->Record() && outer->IsEntry() && !outer->IsJobEntry())
            SendTrackingReply(outer->AccountObject(), outer->Record(), true, 7, 0);
        outer->MarkAnswered(true);
    }
    return hr;
}

// ---------------------------------------------------------------------------------------------------
// Factories

HRESULT MakeMailItem(CArchive* archive, const SendRec& record, int entryNumber, bool job, MessageItem** out)
{
    // Items in an archive come from MakeArchiveItem; a new item has no record and entry number -1.
    return MakeArchiveItem<CMailItem, MailItem>(archive, &record, entryNumber, job, out);
}

HRESULT MakeNewMailItem(CArchive* archive, MessageItem** out)
{
    return MakeArchiveItem<CMailItem, MailItem>(archive, nullptr, -1, false, out);
}

// Makes a mail item from an entry's files outside any archive, given either their base path or the
// body file's path.
HRESULT MakeMailItemFromFile(CAccount* account, const char* path, MailItem** out)
{
    *out = nullptr;
    if (!account || !path || !*path) return E_FAIL;
    // The record names the entry's files by their base: a body file's extension does not belong to it.
    char base[MAX_PATH];
    lstrcpynA(base, path, sizeof base);
    char* dot = strrchr(base, '.');
    char* slash = strrchr(base, '\\');
    // Only a ".001" extension after the last backslash is dropped: "C:\\m\\mail.001" becomes
    // "C:\\m\\mail", while in "C:\\a.b\\mail" the dot lies in a folder and the path is kept.
    if (dot && (!slash || dot > slash) && _stricmp(dot, ".001") == 0) *dot = 0;
    SendRec record = {};
    SetSendRecString(&record, base, kSRFileName);
    char local[MAX_PATH];
    account->LocalizePath(base, local);
    char probe[16];
    // When property 230 or 231 has any content, FlagsEx gets 0x1000, the value of
    // kFlagsExUtf8Body.
    if (KNGetProperty(local, 230, probe, sizeof probe, 0) > 0 || KNGetProperty(local, 231, probe, sizeof probe, 0) > 0)
        record.FlagsEx |= 0x1000;
    CMailItemEx* item = new (std::nothrow) CMailItemEx(record, account);
    if (!item) return E_OUTOFMEMORY;
    *out = static_cast<MailItem*>(item);
    return S_OK;
}

// Reports a change when the current record cannot be read, is passed over, or names another file;
// only items that are stored entries with a record can be tested.
HRESULT MailEntryChanged(IUnknown* item, bool* changed)
{
    *changed = false;
    CMailItemBase* mail = OwnObject<CMailItemBase>(item);
    if (!mail || !mail->IsEntry() || !mail->Record()) return E_FAIL;
    SendRec current;
    char mine[kSendRecStringsSize + 1];
    lstrcpynA(mine, GetSendRecString(mail->Record(), kSRFileName), sizeof mine);
    if (FAILED(mail->ReloadEntryRecord(&current)) || (current.Status & kStatusPassedOver) ||
        _stricmp(GetSendRecString(&current, kSRFileName), mine) != 0)
        *changed = true;
    return S_OK;
}

// Tries task, calendar and mail interfaces in that order and lets the first one the object answers
// build the record; false for anything else.
bool BuildItemEntryRecord(IUnknown* object, SendRec* record)
{
    if (!object) return false;
    memset(record, 0, sizeof *record);
    ComRef<IUnknown> probe;
    if (probe.QueryFrom(object, __uuidof(TaskItem))) {
        CTaskItem* task = OwnObject<CTaskItem>(probe.Get());
        return task && task->BuildEntryRecord(record);
    }
    if (probe.QueryFrom(object, __uuidof(CalendarItem))) {
        CCalendarItem* appointment = OwnObject<CCalendarItem>(probe.Get());
        return appointment && appointment->BuildEntryRecord(record);
    }
    if (probe.QueryFrom(object, __uuidof(MailItem))) {
        CMailItemBase* mail = OwnObject<CMailItemBase>(probe.Get());
        return mail && mail->BuildEntryRecord(record);
    }
    return false;
}

} // namespace knapi

// The flat export that copies one mail item's record into another; 1 for the one command it knows.
extern "C" int __stdcall KNExecCommand(int command, IDispatch* target, IDispatch* source, void* /*reserved*/)
{
    using namespace knapi;
    // Any command other than 1 returns 0; command 1 returns 1 even when nothing was copied, and
    // exceptions are caught so none leaves the flat export.
    if (command != 1) return 0;
    try {
        CMailItemBase* from = OwnObject<CMailItemBase>(source);
        if (!from || !from->Record()) return 1;
        if (CMailItemBase* to = OwnObject<CMailItemBase>(target)) to->TakeRecordOf(*from->Record());
    } catch (...) {
    }
    return 1;
}
