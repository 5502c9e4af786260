// The contact item and the vCard contact.
//
// The contact record is the object's own copy; nothing reaches the server before Save. Save writes the
// contact record and the entry record with one transport command, then the side files: user fields into
// the property file, the picture as attachment 1, and the notes into the body file from byte 512 on.
#include "items/contactitem.h"
#include "items/longnotes.h"
#include "core/comguard.h"
#include "core/outparams.h"
#include "items/sqladdress.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/fields.h"
#include "kctlblocks.h"
#include "items/messageitem.h"
#include "core/requests.h"
#include "core/textconv.h"
#include "core/timeutil_exports.h"
#include "typedstrings.h"
#include "core/knp.h"
#include "items/addresses.h"
#include "items/attachments.h"
#include "sharepaths.h"
#include "owners.h"
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace knapi {

namespace {

// The kind number used for every entry record this file reads or writes: ReadEntryRecord,
// GetEntryRecord, the picture's record key and the record put back by SavePicture all pass it.
const int kKindEntry = 34;
// The longest subject the entry gets; SaveToArchive fits the display name into it with
// SetTypedStringFit, so a longer name is cut to 95 characters.
const int kSubjectMax = 95;
// The status every contact entry is saved with, new or existing alike.
const uint16_t kContactStatus = 0x8001;
// The Options bit SavePicture sets on the entry, and only after the picture's directory and data
// files are both written.
const uint16_t kOptionsWithAttachment = 0x100;
// Returned together with the AccessDenied error when the archive lacks the create or modify right
// the save needs.
const HRESULT kAccessDenied = static_cast<HRESULT>(0x80040009);
// The source name given with every automation error raised in this file.
const wchar_t kSource[] = L"NorixSOBJAPI.AddressItem";

// The parent's (or a target's) archive: its interface, one reference, and our object behind it.
struct ArchiveRef {
    // Holds the reference QueryInterface hands out; Reset lets it go before the ArchiveRef ends.
    ComRef<Archive> archive;
    // Our object behind the interface as ArchiveObject finds it; it takes no reference of its own.
    // It stays null when the holder is null, the query fails or the interface is not one of ours.
    CArchive* object = nullptr;
    // E_FAIL until a query runs, so a null holder leaves E_FAIL here; get_StatusTime and
    // get_Priority return this value when object is null.
    HRESULT hr = E_FAIL;

    explicit ArchiveRef(IDispatch* holder)
    {
        // A contact without parent leaves object null and hr at E_FAIL.
        if (!holder) return;
        hr = holder->QueryInterface(__uuidof(Archive), reinterpret_cast<void**>(archive.Out()));
        if (FAILED(hr)) {
            // A failed query hands out nothing to let go of, whatever it left in the slot.
            archive.Detach();
            return;
        }
        // An interface that is not ours turns into E_FAIL although the query succeeded; the
        // reference stays held.
        object = ArchiveObject(archive.Get());
        if (!object) hr = E_FAIL;
    }
};

// Every file this file opens goes through the share-path layer with normal attributes; callers
// test IsOpen before use.
FileHandle OpenFile(const char* path, DWORD access, DWORD share, DWORD disposition)
{
    return FileHandle(sharepaths::CreateNamedFile(path, access, share, disposition, FILE_ATTRIBUTE_NORMAL));
}

// A UTF-16 text as OEM (the euro sign as 0x7F).
std::string ToOem(const wchar_t* text)
{
    // A null or empty text gives an empty string without calling the conversion.
    if (!text || !*text) return std::string();
    const size_t length = wcslen(text);
    // Two bytes per UTF-16 unit plus the terminator: a 10-character text gets a 21-byte buffer.
    std::vector<char> oem(2 * length + 1);
    WideToOem(oem.data(), text, static_cast<int>(oem.size()));
    // The result ends at the first NUL the conversion wrote.
    return std::string(oem.data());
}

// The entry's record by number in the server's working folder.
bool ReadEntryRecord(CAccount* account, int entryNumber, SendRec& record)
{
    // Zeroed first, so a failed read leaves no stale bytes; get_DisplayName ignores the result and
    // reads this zero record then.
    memset(&record, 0, sizeof record);
    // The number names an entry of whatever folder is current, so every caller sets a
    // WorkingFolder to the archive's path before calling.
    return QBGetNewSysPartRecEx(account->Handle(), kKindEntry, kPartByRecord, static_cast<uint32_t>(entryNumber), 0,
                                &record, sizeof record) != 0;
}

// The notes of a body file: everything from byte 512 to its end; empty when there is no such file.
std::wstring ReadBodyNotes(const char* path)
{
    // Read-only with read and write sharing, so a body file another handle holds open for writing
    // can still be read.
    FileHandle file = OpenFile(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (!file.IsOpen()) return std::wstring();
    LARGE_INTEGER size = {};
    // A file of 512 bytes or fewer carries no notes.
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart <= kNotesBodyOffset) return std::wstring();
    // More than 0x7FFFFFF0 bytes of notes give empty notes, which keeps the size within a DWORD
    // for ReadFile.
    if (size.QuadPart - kNotesBodyOffset > 0x7FFFFFF0) return std::wstring();
    std::vector<char> bytes(static_cast<size_t>(size.QuadPart - kNotesBodyOffset));
    LARGE_INTEGER at = {};
    at.QuadPart = kNotesBodyOffset;
    DWORD got = 0;
    // A short read is accepted: got bounds the text that follows.
    if (!SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN) ||
        !ReadFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr))
        return std::wstring();
    // The text ends at the first NUL or at the bytes read: a 1000-byte file reads 488 bytes, and a
    // zero at the 100th of them ends the notes there.
    return WideOfOemText(bytes.data(), strnlen(bytes.data(), got));
}

// Writes the notes into the body file from byte 512 on and cuts the file after them, so that shorter
// notes do not keep the end of longer ones. The server does not make the body file of a new entry, so
// a missing one is made here; its first 512 bytes stay the server's (zero).
void WriteBodyNotes(const char* path, const std::string& notes)
{
    // Opened without creating first, so an existing body file keeps its first 512 bytes.
    FileHandle file = OpenFile(path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    // Only a missing file is made; a sharing or access failure writes nothing at all.
    if (!file.IsOpen() && GetLastError() == ERROR_FILE_NOT_FOUND)
        file = OpenFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
    if (!file.IsOpen()) return;
    LARGE_INTEGER at = {};
    at.QuadPart = kNotesBodyOffset;
    // The notes always start at byte 512, also in a file just made, whose gap reads as zero.
    if (!SetFilePointerEx(file.Get(), at, nullptr, FILE_BEGIN)) return;
    DWORD written = 0;
    // Empty notes write nothing, so SetEndOfFile below cuts the file right at 512 and no old text
    // stays; a write that fails or falls short leaves the file uncut.
    if (!notes.empty() && (!WriteFile(file.Get(), notes.data(), static_cast<DWORD>(notes.size()), &written, nullptr) ||
                           written != notes.size()))
        return;
    // Cuts at the current position, just after the notes: 300 bytes written end the file at byte
    // 812.
    SetEndOfFile(file.Get());
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Life

CAddressItem::CAddressItem(IDispatch* parent, CAccount* account) : CAutomationImpl(parent), m_account(account)
{
    // The record is initialized at once, so fields can be put before the contact is ever saved.
    InitAddressRecord(m_record);
}

CAddressItem::~CAddressItem()
{
    // Drops the internal reference get_Attachments took; callers may still hold their own
    // references to the collection.
    if (m_attachments) m_attachments->InternalRelease();
    UserFieldArrayFreeAll(&m_userFields);
    // The cached entry record belongs to the contact and goes with it.
    delete m_entryRecord;
}

HRESULT CAddressItem::QueryInterface(REFIID riid, void** out)
{
    // Every interface query checks the out pointer first.
    if (!IsWritablePointer(out)) return E_POINTER;
    // IUserFieldOwner is answered here with this object's pointer for that interface and a
    // reference for the caller; every other interface goes to the automation base.
    if (riid == IID_IUserFieldOwner) {
        *out = static_cast<IUserFieldOwner*>(this);
        AddRef();
        return S_OK;
    }
    return CAutomationImpl::QueryInterface(riid, out);
}

// ---------------------------------------------------------------------------------------------------
// Record

void CAddressItem::SetAddressRecord(const AddressRecord& record, int entryNumber)
{
    // A flat copy of the whole record.
    memcpy(&m_record, &record, sizeof m_record);
    m_entryNumber = entryNumber;
    // The cached entry record belonged to the old number; GetEntryRecord reads it again when
    // needed.
    delete m_entryRecord;
    m_entryRecord = nullptr;
}

void CAddressItem::SetFromVCardRecord(const AddressRecord& record, int entryNumber)
{
    SetAddressRecord(record, entryNumber);
    const char* field = GetAddressField(m_record, kAFNotes);
    m_notes = WideOfOemText(field, strlen(field));
    // Notes held in the field itself stay as read; only a field starting with the body-file mark
    // has its notes in a separate block.
    if (m_notes.empty() || m_notes[0] != kNotesInBodyFile) return;
    m_notes.clear();
    // The number is spent either way: the record must not carry it on to the server.
    GlobalBlock block(TakeLongNotes(GetNotesHandle(m_record)));
    // The record keeps 0, so no later save hands the spent number on.
    SetNotesHandle(m_record, 0);
    // No block leaves the notes empty.
    if (!block) return;
    if (const char* text = static_cast<const char*>(GlobalLock(block.Get()))) {
        // strnlen is bounded by the block's size, as the block's text need not end in a NUL.
        m_notes = WideOfOemText(text, strnlen(text, GlobalSize(block.Get())));
        GlobalUnlock(block.Get());
    }
}

void CAddressItem::SetRecordField(const char* text, int number) { SetAddressField(m_record, text, number); }

// Converts the notes to OEM for the body file and, when they are not empty, leaves only the mark
// in the record's notes field so the saved record points to the body file; false only when out of
// memory.
bool CAddressItem::TakeNotesForBodyFile(std::string& notes)
{
    try {
        notes = ToOem(m_notes.c_str());
    } catch (const std::bad_alloc&) {
        return false;
    }
    // Empty notes leave the field untouched; SaveToArchive clears it itself when notes were taken
    // out.
    if (!notes.empty()) {
        const char mark[2] = {kNotesInBodyFile, 0};
        SetRecordField(mark, kAFNotes);
    }
    return true;
}

// Reads the entry record once and caches it; a contact without entry gets null, and a failed read
// caches nothing so the next call tries again.
SendRec* CAddressItem::GetEntryRecord()
{
    if (m_entryRecord || m_entryNumber == -1) return m_entryRecord;
    ArchiveRef parent(Parent());
    if (!parent.object) return nullptr;
    // nothrow: out of memory gives null rather than an exception.
    auto* record = new (std::nothrow) SendRec();
    if (!record) return nullptr;
    // On failure the record is freed and the cache stays empty.
    if (!parent.object->GetRecordByPath(kKindEntry, static_cast<uint32_t>(m_entryNumber), record, sizeof *record)) {
        delete record;
        return nullptr;
    }
    m_entryRecord = record;
    return m_entryRecord;
}

// All text getters come here: the record's OEM text becomes a new BSTR; out is cleared first, so a
// failure hands back null.
HRESULT CAddressItem::FieldOut(int number, BSTR* out)
{
    return Guarded(__uuidof(AddressItem), kSource, [&]() -> HRESULT {
        if (!IsWritablePointer(out)) return E_POINTER;
        *out = nullptr;
        const char* text = GetAddressField(m_record, number);
        return WideOut(WideOfOemText(text, strlen(text)), out);
    });
}

// All text putters come here; the converted text lives until the end of the statement, so
// SetRecordField reads a valid pointer, and a null BSTR stores an empty text.
HRESULT CAddressItem::FieldIn(int number, BSTR text)
{
    return Guarded(__uuidof(AddressItem), kSource, [&]() -> HRESULT {
        try {
            SetRecordField(ToOem(text).c_str(), number);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------------
// Common members

HRESULT CAddressItem::get_Parent(IDispatch** out) { return GetParentObject(out); }

HRESULT CAddressItem::get_Account(::Account** out) { return AccountOut(m_account, out); }

// The entry number as VT_I4, -1 when the contact names no entry.
HRESULT CAddressItem::get__ID(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof(VARIANT))) return E_POINTER;
    VariantInit(out);
    V_VT(out) = VT_I4;
    V_I4(out) = m_entryNumber;
    return S_OK;
}

HRESULT CAddressItem::get_Type(KnItemTypes* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = KnAddressItem;
    return S_OK;
}

// A contact cannot change its type: out is cleared and E_FAIL returned.
HRESULT CAddressItem::ChangeType(KnItemTypes, MessageItem** out)
{
    if (IsWritablePointer(out)) *out = nullptr;
    return E_FAIL;
}

HRESULT CAddressItem::Delete()
{
    return Guarded(__uuidof(AddressItem), kSource, [&]() -> HRESULT {
        // The command names the entry by number only: without an entry there is nothing it could name.
        if (m_entryNumber == -1) return E_FAIL;
        {
            // In an SQL archive the number is a row index: the folder's entry of that number is some other
            // item.
            ArchiveRef parent(Parent());
            // In an SQL archive the row is deleted by key through the bridge, and the contact
            // loses its number and key, so a later save adds a new row.
            if (parent.object && parent.object->IsSqlArchive()) {
                SqlBridge* bridge = parent.object->Sql();
                // The row goes by its key where it has one: rows deleted since it was read have moved it.
                if (!bridge || !bridge->DeleteRow(bridge->LocateRow(m_entryNumber, m_sqlKey), m_sqlKey))
                    return SaveError(ErrorText::OperationNotCompleted, E_FAIL);
                // Cleared only once the row is gone; a refused delete leaves number and key for a
                // retry.
                m_entryNumber = -1;
                m_sqlKey.clear();
                return S_OK;
            }
        }
        // Other archives delete the entry by number through DeleteEntry; the contact's number is
        // kept as it was.
        return DeleteEntry(m_account, Parent(), false, static_cast<uint32_t>(m_entryNumber));
    });
}

HRESULT CAddressItem::get_Attachments(Attachments** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // The collection is made on first use and then reused by every later call.
    if (!m_attachments) {
        m_attachments = new (std::nothrow) CAttachments(static_cast<AddressItem*>(this), m_account);
        if (!m_attachments) return E_OUTOFMEMORY;
        // Kept for the contact's own use: the collection must not keep its owner alive.
        m_attachments->InternalAddRef();
    }
    // The caller's own reference, on top of the internal one.
    m_attachments->AddRef();
    *out = m_attachments;
    return S_OK;
}

HRESULT CAddressItem::get_Fields(IDispatch** out)
{
    return Guarded(__uuidof(AddressItem), kSource, [&]() -> HRESULT {
        if (!IsWritablePointer(out)) return E_POINTER;
        *out = nullptr;
        // The fields object is made for this contact on each call.
        return MakeFields(static_cast<AddressItem*>(this), m_account, out);
    });
}

// ---------------------------------------------------------------------------------------------------
// Text fields

#define KN_CONTACT_FIELD(Name, number)                                                                          \
    HRESULT CAddressItem::get_##Name(BSTR* out) { return FieldOut(number, out); }                              \
    HRESULT CAddressItem::put_##Name(BSTR text) { return FieldIn(number, text); }

// Each line makes a getter and a putter that pass one field number to FieldOut and FieldIn;
// FirstName reads and writes kAFFirstName.
KN_CONTACT_FIELD(FirstName, kAFFirstName)
KN_CONTACT_FIELD(LastName, kAFLastName)
KN_CONTACT_FIELD(MiddleInitial, kAFMiddleInitial)
KN_CONTACT_FIELD(Salutation, kAFSalutation)
KN_CONTACT_FIELD(Title, kAFTitle)
KN_CONTACT_FIELD(Birthday, kAFBirthday)
KN_CONTACT_FIELD(Company, kAFCompany)
KN_CONTACT_FIELD(Street, kAFStreet)
KN_CONTACT_FIELD(ZipCode, kAFZipCode)
KN_CONTACT_FIELD(City, kAFCity)
KN_CONTACT_FIELD(State, kAFState)
KN_CONTACT_FIELD(Country, kAFCountry)
KN_CONTACT_FIELD(WebSite, kAFWebSite)
KN_CONTACT_FIELD(PhoneOffice, kAFPhoneOffice)
KN_CONTACT_FIELD(PhonePrivate, kAFPhonePrivate)
KN_CONTACT_FIELD(PhoneMobile, kAFPhoneMobile)
KN_CONTACT_FIELD(FaxNumber, kAFFaxNumber)
KN_CONTACT_FIELD(AltFaxNumber, kAFAltFaxNumber)
KN_CONTACT_FIELD(SMSNumber, kAFSMSNumber)
KN_CONTACT_FIELD(EMail, kAFEMail)
KN_CONTACT_FIELD(VoiceBox, kAFVoiceBox)
KN_CONTACT_FIELD(AltEMail, kAFAltEMail)
KN_CONTACT_FIELD(PDACategory, kAFPDACategory)

#undef KN_CONTACT_FIELD

HRESULT CAddressItem::get_Subject(BSTR* out) { return get_DisplayName(out); }

// Subject and display name are one value, so putting the subject also sets the filing name.
HRESULT CAddressItem::put_Subject(BSTR text) { return put_DisplayName(text); }

HRESULT CAddressItem::put_DisplayName(BSTR text)
{
    return Guarded(__uuidof(AddressItem), kSource, [&]() -> HRESULT {
        // The filing name follows the display name, and only when the display name was stored.
        HRESULT hr = FieldIn(kAFDisplayName, text);
        return SUCCEEDED(hr) ? FieldIn(kAFFilingName, text) : hr;
    });
}

HRESULT CAddressItem::get_DisplayName(BSTR* out)
{
    return Guarded(__uuidof(AddressItem), kSource, [&]() -> HRESULT {
        if (!IsWritablePointer(out)) return E_POINTER;
        *out = nullptr;
        // The field is returned as it is when it holds a name, when there is no entry to fall back
        // on or when there is no account.
        if (*GetAddressField(m_record, kAFDisplayName) || m_entryNumber == -1 || !m_account)
            return FieldOut(kAFDisplayName, out);
        // A contact whose record lost its name takes the entry's subject again.
        ArchiveRef parent(Parent());
        std::wstring subject;
        if (parent.object) {
            WorkingFolder folder(m_account, parent.object->Path());
            SendRec record;
            // The read's result is not checked; a failed read leaves the zeroed record.
            ReadEntryRecord(m_account, m_entryNumber, record);
            // The folder goes back before the subject text is read from the local record.
            folder.Restore();
            const char* text = GetSendRecString(&record, kSRSubject);
            subject = WideOfOemText(text, strlen(text));
        }
        // Length-counted copy of the subject; out of memory fails the call.
        BSTR value = SysAllocStringLen(subject.c_str(), static_cast<UINT>(subject.size()));
        if (!value) return E_OUTOFMEMORY;
        // The subject is put back as the display and filing name, so the next read finds it in the
        // record; its result is not used.
        put_DisplayName(value);
        *out = value;
        return S_OK;
    });
}

// ---------------------------------------------------------------------------------------------------
// Other members

HRESULT CAddressItem::get_PreferredType(KnPreferredMessageTypes* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = static_cast<KnPreferredMessageTypes>(m_record.preferredType);
    return S_OK;
}

HRESULT CAddressItem::put_PreferredType(KnPreferredMessageTypes type)
{
    // No range check: any value is cut to its low byte.
    m_record.preferredType = static_cast<uint8_t>(type);
    return S_OK;
}

HRESULT CAddressItem::get_Category(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = static_cast<LONG>(m_record.categories);
    return S_OK;
}

HRESULT CAddressItem::put_Category(LONG bits)
{
    // The bits are stored as given, without any check.
    m_record.categories = static_cast<uint32_t>(bits);
    return S_OK;
}

HRESULT CAddressItem::get_Address(Address** out)
{
    return Guarded(__uuidof(AddressItem), kSource, [&]() -> HRESULT {
        if (!IsWritablePointer(out)) return E_POINTER;
        *out = nullptr;
        // A new address object on each call, filled from the record and the entry number.
        CAddress* address = new (std::nothrow) CAddress(Parent(), m_account);
        if (!address) return E_OUTOFMEMORY;
        address->SetFromAddressRecord(m_record, m_entryNumber);
        address->AddRef();
        ComRef<CAddress> made(address);
        // The caller gets the Address interface, and its own reference, through QueryInterface.
        return made->QueryInterface(__uuidof(Address), reinterpret_cast<void**>(out));
    });
}

HRESULT CAddressItem::get_Picture(VARIANT* out)
{
    return Guarded(__uuidof(AddressItem), kSource, [&]() -> HRESULT {
        if (!IsWritablePointer(out, sizeof(VARIANT))) return E_POINTER;
        VariantInit(out);
        ComRef<Attachments> attachments;
        HRESULT hr = get_Attachments(attachments.Out());
        if (FAILED(hr)) return hr;
        ComVariant index;
        // The first attachment, index 0, is taken as the picture.
        ComVariant::Long(index, 0);
        ComRef<Attachment> picture;
        hr = attachments->Item(index.v, picture.Out());
        // The collection is let go before the path is read.
        attachments.Reset();
        // A successful call without a picture still fails with E_FAIL.
        if (FAILED(hr) || !picture) return FAILED(hr) ? hr : E_FAIL;
        ComBstr path;
        hr = picture->get__Path(path.Out());
        // A picture not saved yet names its source file, which is still the picture's path.
        if (!path) return FAILED(hr) ? hr : E_FAIL;
        V_VT(out) = VT_BSTR;
        V_BSTR(out) = path.Detach();
        return S_OK;
    });
}

HRESULT CAddressItem::put_Picture(VARIANT path)
{
    return Guarded(__uuidof(AddressItem), kSource, [&]() -> HRESULT {
        const VARIANT* value = DerefVariant(&path);
        // A string is taken as is; a null BSTR gives an empty path, which SaveToArchive takes as
        // no picture.
        if (V_VT(value) == VT_BSTR) {
            m_picturePath = V_BSTR(value) ? V_BSTR(value) : L"";
            return S_OK;
        }
        ComVariant text;
        // Other types are converted to text, so the number 5 gives the path "5"; a failed
        // conversion returns its error and leaves the path unchanged.
        HRESULT hr = VariantChangeType(&text.v, const_cast<VARIANT*>(value), 0, VT_BSTR);
        if (FAILED(hr)) return hr;
        m_picturePath = V_BSTR(&text.v) ? V_BSTR(&text.v) : L"";
        return S_OK;
    });
}

HRESULT CAddressItem::get_Notes(BSTR* out)
{
    return Guarded(__uuidof(AddressItem), kSource, [&]() -> HRESULT {
        if (!IsWritablePointer(out)) return E_POINTER;
        *out = nullptr;
        // Notes put since the contact was read or saved are what the contact now holds.
        if (m_notesChanged) return WideOut(m_notes, out);
        // Notes held in the field itself are returned as they are.
        const char* field = GetAddressField(m_record, kAFNotes);
        if (field[0] != kNotesInBodyFile) return WideOut(WideOfOemText(field, strlen(field)), out);
        ArchiveRef parent(Parent());
        // Without an archive only the notes held in memory can be returned.
        if (!parent.object) return WideOut(m_notes, out);
        std::wstring notes;
        // No account or no entry gives empty notes.
        if (m_account && m_entryNumber != -1) {
            WorkingFolder folder(m_account, parent.object->Path());
            SendRec record;
            if (ReadEntryRecord(m_account, m_entryNumber, record)) {
                char body[MAX_PATH];
                // The .001 file of the entry is the body file SaveToArchive writes the notes into.
                EntryFilePath(m_account, &record, ".001", body, sizeof body);
                // An empty path reads nothing and the notes stay empty.
                if (body[0]) notes = ReadBodyNotes(body);
            }
        }
        return WideOut(notes, out);
    });
}

HRESULT CAddressItem::put_Notes(BSTR text)
{
    return Guarded(__uuidof(AddressItem), kSource, [&]() -> HRESULT {
        try {
            m_notes = text ? std::wstring(text, SysStringLen(text)) : std::wstring();
            // A text ends at its first NUL, as every stored text does.
            m_notes.resize(wcslen(m_notes.c_str()));
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
        // Marks the notes as put, so get_Notes returns them and the next save writes them even
        // when empty.
        m_notesChanged = true;
        return S_OK;
    });
}

HRESULT CAddressItem::get_StatusTime(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof(VARIANT))) return E_POINTER;
    VariantInit(out);
    // A contact without entry or account has no status time.
    if (m_entryNumber == -1 || !m_account) return E_FAIL;
    ArchiveRef parent(Parent());
    if (!parent.object) return parent.hr;
    WorkingFolder folder(m_account, parent.object->Path());
    SendRec record;
    const bool read = ReadEntryRecord(m_account, m_entryNumber, record);
    // The folder is restored before the result is checked, so a failed read leaves it restored as
    // well.
    folder.Restore();
    if (!read) return E_FAIL;
    // The stored seconds are read as a signed 32-bit value and converted to an OLE date.
    const int32_t seconds = static_cast<int32_t>(record.StatusTime);
    double date = 0;
    KNUnixTimeToOleDate(&seconds, &date);
    V_VT(out) = VT_DATE;
    V_DATE(out) = date;
    return S_OK;
}

HRESULT CAddressItem::get_Priority(KnMessagePriority* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = static_cast<KnMessagePriority>(0);
    if (m_entryNumber == -1 || !m_account) return E_FAIL;
    ArchiveRef parent(Parent());
    if (!parent.object) return parent.hr;
    WorkingFolder folder(m_account, parent.object->Path());
    SendRec record;
    const bool read = ReadEntryRecord(m_account, m_entryNumber, record);
    folder.Restore();
    if (!read) return E_FAIL;
    *out = static_cast<KnMessagePriority>((record.Options >> 2) & 3);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// Saving

HRESULT CAddressItem::SaveError(ErrorText text, HRESULT hr)
{
    // Raises the error under the Addresses id and hands back hr, so callers return in one step.
    RaiseAutomationError(__uuidof(Addresses), text, kSource);
    return hr;
}

// The save type is not used.
HRESULT CAddressItem::Save(VARIANT target, VARIANT) { return SaveToArchive(target); }

HRESULT CAddressItem::SaveToArchive(const VARIANT& target)
{
    return Guarded(__uuidof(AddressItem), kSource, [&]() -> HRESULT {
        const VARIANT* value = DerefVariant(&target);
        // A dispatch target names another archive; anything else saves into the parent.
        const bool otherTarget = V_VT(value) == VT_DISPATCH;
        ArchiveRef destination(otherTarget ? V_DISPATCH(value) : Parent());
        if (!destination.object || !m_account) return SaveError(ErrorText::InternalError1001, E_FAIL);
        CArchive* archive = destination.object;
        // A target archive always gets a new entry.
        const int writeNumber = otherTarget ? -1 : m_entryNumber;
        // A new entry needs the create right, an existing one the modify right.
        if (!archive->HasRights(writeNumber == -1 ? kRightCreate : kRightModify))
            return SaveError(ErrorText::AccessDenied, kAccessDenied);
        // The contact stays the contact of its parent: a copy saved into another archive does not take the
        // copy's number, which would name some other entry of the parent's archive.
        bool adoptNumber = !otherTarget;
        if (otherTarget) {
            ArchiveRef parent(Parent());
            // A target whose path is the parent's archive path, compared without case, counts as
            // the own archive, so the contact still adopts the number.
            adoptNumber = parent.object && _stricmp(parent.object->Path(), archive->Path()) == 0;
        }
        // SQL archives keep contacts as rows and go their own way before any folder change.
        if (archive->IsSqlArchive()) return SaveSqlRow(archive, adoptNumber);
        WorkingFolder folder(m_account, archive->Path());
        destination.archive.Reset();

        std::string notes;
        if (!TakeNotesForBodyFile(notes)) return E_OUTOFMEMORY;
        if (notes.empty() && m_notesChanged) {
            // Notes taken out: the field goes, and the body file keeps nothing of them (below).
            SetRecordField(nullptr, kAFNotes);
        }

        // An existing entry keeps what the contact does not set of its record (its files, its creator).
        SendRec record;
        // A new entry, or one that cannot be read, starts from a zero record.
        if (writeNumber == -1 || !ReadEntryRecord(m_account, writeNumber, record)) memset(&record, 0, sizeof record);
        if (!*GetAddressField(m_record, kAFDisplayName)) {
            // The filing name is copied first, as SetRecordField rewrites the record the filing
            // field lives in.
            std::string filing = GetAddressField(m_record, kAFFilingName);
            SetRecordField(filing.c_str(), kAFDisplayName);
        }
        SetTypedStringFit(record.Strings, kSendRecStringsSize, GetAddressField(m_record, kAFDisplayName), kSubjectMax,
                          kSRSubject);
        // Clears bit 12 and sets bits 13 and 14: 0x1234 becomes (0x1234 & 0xEFFF) | 0x6000 =
        // 0x6234.
        record.Options = static_cast<uint16_t>((record.Options & 0xEFFF) | 0x6000);
        record.Status = kContactStatus;
        // Owner is the current user on every save; Creator is set only for a new entry, so an
        // existing one keeps its creator.
        const uint32_t user = QBGetUserID(m_account->Handle());
        record.Owner = user;
        if (writeNumber == -1) record.Creator = user;

        // One command carries the contact record and the entry record; -1 asks for a new entry,
        // and block.entry holds the number written afterwards.
        KctlEntryWrite block = {sizeof(KctlEntryWrite), static_cast<uint32_t>(writeNumber), &m_record,
                                sizeof m_record, &record, sizeof record, 0};
        // A contact the server did not take is not saved, whatever its side files would say.
        if (m_account->SendKctlCommand(9, nullptr, 0, &block, sizeof block) != 0) return E_FAIL;
        const int number = static_cast<int>(block.entry);
        SendRec entry;
        // The side files need the entry record; without it none are written, yet the contact still
        // counts as saved.
        const bool haveEntry = number != -1 && ReadEntryRecord(m_account, number, entry);
        if (adoptNumber) {
            m_entryNumber = number;
            delete m_entryRecord;
            m_entryRecord = nullptr;
        }

        if (haveEntry) {
            // User fields are written only once loaded or set; otherwise the property file stays
            // as it is.
            if (m_userFieldsSet) {
                char path[MAX_PATH];
                EntryFilePath(m_account, &entry, "", path, sizeof path);
                if (path[0]) KNWriteFieldsToProperty(path, &m_userFields);
            }
            if (!m_picturePath.empty()) SavePicture(number);
            // Written when there are notes or notes were put: empty put notes cut an existing body
            // file back to 512 bytes but never make a new one.
            if (!notes.empty() || m_notesChanged) {
                char body[MAX_PATH];
                EntryFilePath(m_account, &entry, ".001", body, sizeof body);
                if (body[0] && (!notes.empty() || GetFileAttributesA(body) != INVALID_FILE_ATTRIBUTES))
                    WriteBodyNotes(body, notes);
            }
        }
        // A copy saved into another archive keeps the notes marked as put, so the own entry still
        // gets them on its next save.
        if (adoptNumber) m_notesChanged = false;
        folder.Restore();
        return S_OK;
    });
}

HRESULT CAddressItem::SaveSqlRow(CArchive* archive, bool ownArchive)
{
    SqlRow row;
    // An invalid row or a failed conversion is reported as out of memory.
    if (!row.Valid() || FAILED(AddressRecordToSqlRow(m_record, row))) return E_OUTOFMEMORY;
    if (!m_notes.empty()) {
        // Two bytes per character plus two for the terminator.
        std::vector<char> notes(2 * m_notes.size() + 2);
        WideToAnsi(notes.data(), m_notes.c_str(), static_cast<int>(notes.size()));
        if (!row.Set(kSqlNotesColumn, notes.data())) return E_OUTOFMEMORY;
    }
    // A row of another archive is a new row here.
    int32_t index = KNSQL_NEW_ROW;
    // Only the contact's own row in its own archive is overwritten; everything else adds a row.
    if (ownArchive && m_entryNumber != KNSQL_NEW_ROW) {
        // The row is written where its key is now, or not at all: never over a row that moved into
        // its place.
        SqlBridge* bridge = archive->Sql();
        // No bridge, or a key no longer found, refuses the save.
        index = bridge ? bridge->LocateRow(m_entryNumber, m_sqlKey) : -1;
        if (index < 0 || !row.Set(KNSQL_KEY_COLUMN, m_sqlKey.c_str()))
            return SaveError(ErrorText::OperationNotCompleted, E_FAIL);
    }
    const int32_t written = archive->WriteSqlRow(row, index);
    // What the database refused is not saved, and the caller must hear so.
    if (written < 0) return SaveError(ErrorText::OperationNotCompleted, E_FAIL);
    // The contact is now that row: a second save changes it instead of adding another.
    if (ownArchive) {
        // A new row's key is read back, so a later save or delete finds the row even after other
        // rows move.
        if (index == KNSQL_NEW_ROW) m_sqlKey = ReadSqlRowKey(archive, written);
        m_entryNumber = written;
        m_notesChanged = false;
    }
    return S_OK;
}

void CAddressItem::SavePicture(int number)
{
    // The entry record is read afresh by its number; a failed read leaves the picture unsaved.
    KctlRecordKey key = {static_cast<uint16_t>(kKindEntry), static_cast<uint32_t>(number), kPartByRecord};
    SendRec entry;
    if (m_account->SendKctlCommand(7, &entry, sizeof entry, &key, sizeof key) != 0) return;
    ComRef<Attachments> attachments;
    if (FAILED(get_Attachments(attachments.Out()))) return;
    ComVariant file;
    ComVariant::Text(file, m_picturePath.c_str());
    // An empty description, but a string all the same: Add takes no null.
    ComBstr description;
    description.Reset(SysAllocString(L""));
    ComRef<Attachment> added;
    // Add runs only when both strings were allocated; otherwise the call counts as out of memory.
    HRESULT hr = V_BSTR(&file.v) && description ? attachments->Add(file.v, description.Get(), added.Out())
                                                : E_OUTOFMEMORY;
    attachments.Reset();
    // Only our own attachment object can fill the directory record.
    CAttachment* picture = SUCCEEDED(hr) ? OwnObject<CAttachment>(added.Get()) : nullptr;
    if (!picture) return;
    AttachmentDirectoryRecord directoryRecord;
    BuildAttachmentRecord(picture, &directoryRecord);
    added.Reset();

    char directory[MAX_PATH], data[MAX_PATH];
    // The directory record goes into the .$00 file and the picture's bytes into .$01.
    EntryFilePath(m_account, &entry, ".$00", directory, sizeof directory);
    EntryFilePath(m_account, &entry, ".$01", data, sizeof data);
    if (!directory[0] || !data[0]) return;
    {
        // OPEN_ALWAYS keeps an existing file and writes from its start, so the record replaces its
        // first record.
        FileHandle file = OpenFile(directory, GENERIC_WRITE, 0, OPEN_ALWAYS);
        if (!file.IsOpen()) return;
        DWORD written = 0;
        if (!WriteFile(file.Get(), &directoryRecord, sizeof directoryRecord, &written, nullptr)) return;
    }
    char source[MAX_PATH];
    WideToAnsi(source, m_picturePath.c_str(), sizeof source);
    // A failed copy leaves the entry without the attachment bit.
    if (!knpfilecopy(source, data, 0)) return;
    // The bit is set only after both files are written, then the record is put back under the same
    // number.
    entry.Options |= kOptionsWithAttachment;
    QBPutNewSysPartRecEx(m_account->Handle(), kKindEntry, kPartByRecord, static_cast<uint32_t>(number), 0, &entry,
                         sizeof entry);
}

// ---------------------------------------------------------------------------------------------------
// User fields

void CAddressItem::LoadUserFields()
{
    // Loads at most once; a contact without entry or entry record stays unloaded, so a later call
    // can try again.
    if (m_userFieldsSet || m_entryNumber == -1) return;
    SendRec* entry = GetEntryRecord();
    if (!entry) return;
    // Marked before reading, so a failed property read is not tried again until FreeUserFields.
    m_userFieldsSet = true;
    char path[MAX_PATH];
    EntryFilePath(m_account, entry, "", path, sizeof path);
    if (path[0]) KNGetFieldsFromProperty(path, &m_userFields);
}

void CAddressItem::FreeUserFields()
{
    UserFieldArrayFreeAll(&m_userFields);
    // The next use loads the fields again from the entry.
    m_userFieldsSet = false;
}

void CAddressItem::SaveUserFields(const SendRec& entry)
{
    // Writes only fields that were loaded or set, and only for a contact with an entry.
    if (!m_userFieldsSet || m_entryNumber == -1) return;
    char path[MAX_PATH];
    EntryFilePath(m_account, const_cast<SendRec*>(&entry), "", path, sizeof path);
    if (path[0]) KNWriteFieldsToProperty(path, &m_userFields);
}

void CAddressItem::SaveUserFieldsToFile(const char* path)
{
    if (m_userFieldsSet && path && *path) KNWriteFieldsToProperty(path, &m_userFields);
}

const UserFieldArray* CAddressItem::GetUserFields()
{
    LoadUserFields();
    return &m_userFields;
}

const UserFieldRecord* CAddressItem::FindUserField(const char* name)
{
    LoadUserFields();
    if (!name) return nullptr;
    // Null slots in the list are skipped.
    for (int32_t i = 0; i < m_userFields.count; i++) {
        const UserFieldRecord* record = m_userFields.items[i];
        if (!record) continue;
        // Stored names have a fixed width and no terminator when full, so a copy with one added is
        // compared.
        char stored[kUserFieldNameSize + 1];
        memcpy(stored, record->name, kUserFieldNameSize);
        stored[kUserFieldNameSize] = 0;
        // Compared without case; the first match wins.
        if (_stricmp(stored, name) == 0) return record;
    }
    return nullptr;
}

void CAddressItem::SetUserFields(UserFieldArray* list)
{
    // The fields held so far are freed before the new list replaces them.
    UserFieldArrayFreeAll(&m_userFields);
    if (list) {
        m_userFields = *list;
        // The list's items are taken over and the list emptied, so freeing it later frees nothing
        // twice.
        list->items = nullptr;
        list->count = 0;
        list->capacity = 0;
    }
    // Marked set even for a null list, so the stored fields are not loaded over the ones given.
    m_userFieldsSet = true;
}

// ---------------------------------------------------------------------------------------------------
// The vCard contact

HRESULT CVCard::get_Notes(BSTR* out)
{
    // A vCard's notes are only those held in memory; it has no entry or body file to read from.
    return Guarded(__uuidof(AddressItem), kSource, [&]() -> HRESULT {
        if (!IsWritablePointer(out)) return E_POINTER;
        return WideOut(m_notes, out);
    });
}

HRESULT CVCard::Save(VARIANT target, VARIANT type)
{
    return Guarded(__uuidof(AddressItem), kSource, [&]() -> HRESULT {
        const VARIANT* value = DerefVariant(&target);
        // A target archive saves the vCard as an ordinary contact.
        if (V_VT(value) == VT_DISPATCH) return CAddressItem::Save(target, type);
        if (!m_account) return S_OK;
        ComRef<Archive> personal;
        // Without that archive the vCard is not written and the call still succeeds.
        if (FAILED(m_account->GetSpecialArchive(static_cast<KnArchiveTypes>(100), personal.Out())) || !personal) {
            // The account's GetSpecialArchive raised its own error; a contact without a home is not one.
            SetErrorInfo(0, nullptr);
            return S_OK;
        }
        ComVariant id;
        HRESULT hr = personal->get_ID(&id.v);
        personal.Reset();
        // An ID that is not text ends the save without writing, still with success.
        if (FAILED(hr) || V_VT(&id.v) != VT_BSTR) return S_OK;
        char serverPath[MAX_PATH], path[MAX_PATH];
        // The file is uservcf.adr under the archive's ID; a path that does not fit skips the save.
        const int n = snprintf(serverPath, sizeof serverPath, "%S\\uservcf.adr", V_BSTR(&id.v) ? V_BSTR(&id.v) : L"");
        if (n <= 0 || n >= static_cast<int>(sizeof serverPath)) return S_OK;
        m_account->LocalizePath(serverPath, path);

        std::string notes;
        // The notes mark is set in the record here, so the record written says notes follow it.
        if (!TakeNotesForBodyFile(notes)) return E_OUTOFMEMORY;
        {
            // CREATE_ALWAYS replaces the whole file: the record first, then the notes right after
            // it.
            FileHandle file = OpenFile(path, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
            if (file.IsOpen()) {
                DWORD written = 0;
                if (WriteFile(file.Get(), &m_record, sizeof m_record, &written, nullptr) && !notes.empty())
                    WriteFile(file.Get(), notes.data(), static_cast<DWORD>(notes.size()), &written, nullptr);
            }
        }
        // The user fields go into the same file, once loaded or set.
        SaveUserFieldsToFile(path);
        return S_OK;
    });
}

void CVCard::LoadUserFieldsFromFile(const char* path)
{
    // Marked loaded even without a path, so the fields are read at most once.
    if (m_userFieldsSet) return;
    m_userFieldsSet = true;
    if (path && *path) KNGetFieldsFromProperty(path, &m_userFields);
}

// ---------------------------------------------------------------------------------------------------
// Factories and helpers

CAddressItem* LoadAddressItem(CArchive* archive, int entryNumber)
{
    if (!archive || !archive->AccountObject()) return nullptr;
    CAccount* account = archive->AccountObject();
    AddressRecord record;
    // Reads the address record kind, not the entry kind; zero or less means nothing was read.
    if (archive->GetRecordByPath(kKindAddressRecord, static_cast<uint32_t>(entryNumber), &record, sizeof record) <= 0)
        return nullptr;
    CAddressItem* item = new (std::nothrow) CAddressItem(static_cast<Archive*>(archive), account);
    if (!item) return nullptr;
    // The one reference goes to the caller.
    item->AddRef();
    item->SetAddressRecord(record, entryNumber);
    return item;
}

HRESULT MakeNewAddressItem(CArchive* archive, AddressItem** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!archive) return E_FAIL;
    // The new contact has the archive as parent and names no entry until it is saved.
    CAddressItem* item = new (std::nothrow) CAddressItem(static_cast<Archive*>(archive), archive->AccountObject());
    if (!item) return E_OUTOFMEMORY;
    item->AddRef();
    *out = item;
    return S_OK;
}

std::string GetVCardFileName(CAddressItem* contact)
{
    std::string name;
    // No contact gives the bare extension.
    if (!contact) return ".vcf";
    auto ansi = [](const ComBstr& text) {
        std::string result;
        if (text && *text.Get()) {
            // Two bytes per character plus the terminator.
            std::vector<char> buffer(2 * text.Length() + 1);
            WideToAnsi(buffer.data(), text.Get(), static_cast<int>(buffer.size()));
            result = buffer.data();
        }
        return result;
    };
    ComBstr text;
    contact->get_DisplayName(text.Out());
    name = ansi(text);
    // No display name: last name "L" and first name "F" give "L, F"; without a last name the first
    // name stands alone.
    if (name.empty()) {
        contact->get_LastName(text.Out());
        name = ansi(text);
        contact->get_FirstName(text.Out());
        std::string first = ansi(text);
        name = name.empty() ? first : name + ", " + first;
    }
    // Still nothing: the account's user name.
    if (name.empty() && contact->AccountObject() && contact->AccountObject()->Handle()) {
        char user[256] = {};
        QBGetUNameA(contact->AccountObject()->Handle(), user, sizeof user);
        // Terminated in case the name filled the buffer.
        user[sizeof user - 1] = 0;
        name = user;
    }
    // Display name "Team" gives "Team.vcf"; nothing found gives ".vcf".
    return name + ".vcf";
}

} // namespace knapi
