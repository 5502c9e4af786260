// Addresses, address lists and attendees.
#include "items/addresses.h"
#include "core/comguard.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/enumerators.h"
#include "core/errortexts.h"
#include "core/outparams.h"
#include "core/requests.h"
#include "core/textconv.h"
#include "typedstrings.h"
#include "items/contactitem.h"
#include "core/entryfiles.h"
#include "owners.h"
#include <cstdlib>
#include <cstring>
#include <new>

namespace knapi {

namespace {

// Source names given to the automation errors that addresses and address lists raise.
const wchar_t kAddressSource[] = L"NorixSOBJAPI.Address";
const wchar_t kAddressesSource[] = L"NorixSOBJAPI.Addresses";

// Record kind of a directory entry. AddToContacts reads and writes it by record number, and
// GetEntryFileName looks it up by key.
const int kKindEntry = 34;
// Directory request that makes a new contact entry. Its answer is the new entry's number, and the
// address record is then written under that number.
const int kDirCreateContact = 401;
const int kContactsArchive = 104; // KnArchivePersonalContacts
// Longest subject text that EncodeAddressRecord stores for the display name.
const int kSubjectMax = 95;
// Field texts of the contact record fit its field list; the wide buffers leave room for that.
const int kFieldChars = kAddressFieldsSize + 1;
// The display text of an attendee is cut to this many ANSI bytes before it is split at its TABs.
const int kAttendeeDisplayBytes = 200;
// Archive trees are walked no deeper than this when a list takes a whole archive.
const int kMaxArchiveDepth = 64;

// Checks that out can take sizeof(T) bytes before writing value through it. Otherwise it answers
// E_POINTER and leaves out untouched.
template <class T>
HRESULT Answer(T* out, T value)
{
    if (!IsWritablePointer(out, sizeof(T))) return E_POINTER;
    *out = value;
    return S_OK;
}

// An argument with one level of reference looked through; VT_EMPTY when it cannot be copied.
struct Argument {
    ComVariant v;
    explicit Argument(const VARIANT& source)
    {
        // VariantCopyInd follows a VT_BYREF argument to its value, so a variable passed by
        // reference reads the same as a plain value. On failure the copy is reset to VT_EMPTY, so
        // Type never reports a half-copied value.
        if (FAILED(VariantCopyInd(&v.v, const_cast<VARIANT*>(&source)))) VariantInit(&v.v);
    }
    VARTYPE Type() const { return V_VT(&v.v); }
    bool IsText() const { return V_VT(&v.v) == VT_BSTR; }
    // Never null: a missing or non-text argument reads as an empty string, so callers can pass the
    // result straight to string functions.
    const wchar_t* Text() const { return V_VT(&v.v) == VT_BSTR && V_BSTR(&v.v) ? V_BSTR(&v.v) : L""; }
    // Whole numbers: scripts pass small literals as 16-bit integers.
    bool IsNumber() const { return V_VT(&v.v) == VT_I4 || V_VT(&v.v) == VT_I2; }
    // Any other type reads as 0, so callers check IsNumber first where a real 0 must be told
    // apart.
    LONG Number() const { return V_VT(&v.v) == VT_I4 ? V_I4(&v.v) : V_VT(&v.v) == VT_I2 ? V_I2(&v.v) : 0; }
};

// The string of an address argument for a typed Add: a text as it is, anything else converted.
ComBstr ArgumentString(const Argument& a)
{
    // The result owns its BSTR, and a failed conversion leaves it empty.
    ComBstr text;
    if (a.IsText()) {
        text.Reset(SysAllocString(a.Text()));
        return text;
    }
    VARIANT copy;
    VariantInit(&copy);
    // The converted BSTR is handed to text instead of being cleared, so copy needs no
    // VariantClear. For example, the number 42 becomes the text "42".
    if (SUCCEEDED(VariantChangeType(&copy, const_cast<VARIANT*>(&a.v.v), 0, VT_BSTR))) text.Reset(V_BSTR(&copy));
    return text;
}

// Declared here and defined beside SetFromAddressRecord in the second unnamed namespace.
void OemField(ComBstr& field, AddressRecord& record, int number);

// The server's working folder moved to a path, the one it left kept in saved (kSavedFolderSize bytes);
// false when the server did not move it.
const int kSavedFolderSize = 260;
// The path is first copied into a MAX_PATH buffer, so a null path becomes an empty one and a
// longer path is cut. saved is emptied before the request, so it holds a folder only if the
// command fills it. Success is a zero answer from the command.
bool EnterFolder(CAccount* account, const char* path, char* saved)
{
    char folder[MAX_PATH] = {};
    lstrcpynA(folder, path ? path : "", sizeof folder);
    saved[0] = 0;
    return account->SendKctlCommand(4, saved, kSavedFolderSize, folder, -1) == 0;
}

// Restores only when EnterFolder left a folder name in saved. Each successful EnterFolder needs
// one LeaveFolder so the working folder goes back to where it was.
void LeaveFolder(CAccount* account, char* saved)
{
    if (saved[0]) account->SendKctlCommand(19, nullptr, 0, saved, kSavedFolderSize);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// CAddress

CAddress::CAddress(IDispatch* parent, CAccount* account, uint32_t uid)
    : CAutomationImpl(parent), m_account(account), m_uid(uid)
{
}

// m_archivePath belongs to the address and was made with _strdup in SetArchivePath, so it is
// released with free.
CAddress::~CAddress()
{
    free(m_archivePath);
}

// Only the Address IID is answered here; every other IID goes to the base. *out is cleared first,
// so a failed query never leaves an old pointer behind.
HRESULT CAddress::QueryInterface(REFIID riid, void** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (riid == __uuidof(Address)) {
        *out = static_cast<Address*>(this);
        AddRef();
        return S_OK;
    }
    return CAutomationObject::QueryInterface(riid, out);
}

void CAddress::SetText(ComBstr& field, const wchar_t* text)
{
    // Without this check, assigning a field its own buffer would free the text before copying it.
    if (field.Get() == text) return;
    // An empty text and a null text are both stored as null, so the two are held alike.
    field.Reset(text && *text ? SysAllocString(text) : nullptr);
}

void CAddress::SetOemText(ComBstr& field, const char* text)
{
    // The wide buffer has one more character than a record's field list, so a full field converts
    // whole. A null text gives an empty field, which SetText stores as null.
    wchar_t wide[kFieldChars];
    wide[0] = 0;
    if (text) OemToWide(wide, text, kFieldChars);
    SetText(field, wide);
}

void CAddress::SetArchivePath(const char* path)
{
    // Replaces any earlier copy; a null path leaves the address with no path.
    free(m_archivePath);
    m_archivePath = path ? _strdup(path) : nullptr;
}

// Raises the error for scripts and returns E_FAIL, so callers can write return RaiseError(...).
HRESULT CAddress::RaiseError(ErrorText text)
{
    RaiseAutomationError(__uuidof(Address), text, kAddressSource);
    return E_FAIL;
}

// *out is set before the null check, so a missing account answers null with E_FAIL. Otherwise the
// caller receives its own reference.
HRESULT CAddress::get_Account(::Account** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = m_account;
    if (!m_account) return E_FAIL;
    m_account->AddRef();
    return S_OK;
}

HRESULT CAddress::get_DisplayName(BSTR* out) { return BstrCopyOut(m_displayName.Get(), out); }
HRESULT CAddress::get_EMail(BSTR* out) { return BstrCopyOut(m_email.Get(), out); }
HRESULT CAddress::get_AltFaxNumber(BSTR* out) { return BstrCopyOut(m_altFax.Get(), out); }
HRESULT CAddress::get_PhoneNumber(BSTR* out) { return BstrCopyOut(m_phone.Get(), out); }
HRESULT CAddress::get_SMSNumber(BSTR* out) { return BstrCopyOut(m_sms.Get(), out); }

HRESULT CAddress::get_Type(KnAddressTypes* out) { return Answer(out, static_cast<KnAddressTypes>(m_type)); }

// When the address prefers the alternate fax, FaxNumber answers the alternate number, the same one
// PreferredAddress answers.
HRESULT CAddress::get_FaxNumber(BSTR* out)
{
    return BstrCopyOut(m_preferredType == KnMessageAltFax ? m_altFax.Get() : m_fax.Get(), out);
}

HRESULT CAddress::get_PreferredType(KnPreferredMessageTypes* out)
{
    return Answer(out, static_cast<KnPreferredMessageTypes>(m_preferredType));
}

HRESULT CAddress::put_PreferredType(KnPreferredMessageTypes value)
{
    // Values from KnMessageAltEMail upward are refused with BadParameter. The comparison is
    // unsigned, so a negative value, for example -1 read as 0xFFFFFFFF, is refused too.
    if (static_cast<uint32_t>(value) >= KnMessageAltEMail) return RaiseError(ErrorText::BadParameter);
    m_preferredType = static_cast<uint32_t>(value);
    return S_OK;
}

HRESULT CAddress::get_PreferredAddress(BSTR* out)
{
    // Any type not listed, the alternate e-mail kind included, answers m_email.
    // SetFromAddressRecord fills m_email from the alternate field when a record prefers it.
    switch (m_preferredType) {
    case KnMessageFax:
        return BstrCopyOut(m_fax.Get(), out);
    case KnMessageAltFax:
        return BstrCopyOut(m_altFax.Get(), out);
    case KnMessageVoice:
        return BstrCopyOut(m_phone.Get(), out);
    case KnMessageSMS:
        return BstrCopyOut(m_sms.Get(), out);
    default:
        return BstrCopyOut(m_email.Get(), out);
    }
}

HRESULT CAddress::get_Category(LONG* out) { return Answer(out, static_cast<LONG>(m_category)); }
HRESULT CAddress::get_UID(LONG* out) { return Answer(out, static_cast<LONG>(m_uid)); }

HRESULT CAddress::get_External(VARIANT_BOOL* out)
{
    return Answer(out, static_cast<VARIANT_BOOL>(IsExternal() ? VARIANT_TRUE : VARIANT_FALSE));
}

// A plain address keeps no flags: it answers 0 with E_NOTIMPL, and CAttendee overrides both
// accessors.
HRESULT CAddress::get_Flags(LONG* out)
{
    if (IsWritablePointer(out, sizeof *out)) *out = 0;
    return E_NOTIMPL;
}

HRESULT CAddress::put_Flags(LONG) { return E_NOTIMPL; }

// Finds the archive the address belongs to. If the parent is an address book, the answer is the
// book's Archive, which is empty when the book has none, as for the server's lists. Otherwise it
// is the parent itself when that parent is an archive, as for copies made by AppendArchiveBook.
// The answer is null when there is no parent or neither case fits.
ComRef<Archive> CAddress::GetArchive()
{
    IDispatch* parent = Parent();
    ComRef<Archive> archive;
    if (!parent) return archive;
    ComRef<AddressBook> book;
    if (book.QueryFrom(parent, __uuidof(AddressBook))) {
        // Reset turns a failed get_Archive into an empty answer.
        if (FAILED(book->get_Archive(archive.Out()))) archive.Reset();
        return archive;
    }
    archive.QueryFrom(parent, __uuidof(Archive));
    return archive;
}

HRESULT CAddress::get_AddressItem(::AddressItem** out)
{
    return Guarded(__uuidof(Address), kAddressSource, [&]() -> HRESULT {
        if (!IsWritablePointer(out)) return E_POINTER;
        *out = nullptr;
        ComRef<Archive> archive = GetArchive();
        if (!archive) return RaiseError(ErrorText::AddressNotFromAddressItem);
        // m_entryNumber picks the contact within that archive. The archive reference is dropped as
        // soon as the item is loaded.
        CAddressItem* item = LoadAddressItem(OwnObject<CArchive>(archive.Get()), m_entryNumber);
        archive.Reset();
        // A contact that cannot be read is a failure, not an empty answer.
        if (!item) return RaiseError(ErrorText::OperationNotCompleted);
        *out = static_cast<::AddressItem*>(item);
        return S_OK;
    });
}

HRESULT CAddress::Refresh()
{
    return Guarded(__uuidof(Address), kAddressSource, [&]() -> HRESULT {
        // An address with no entry (-1) or no account has nothing to reload, and the call answers
        // S_OK instead of an error.
        if (m_entryNumber == -1 || !m_account) return S_OK;
        ComRef<Archive> archive = GetArchive();
        CArchive* own = OwnObject<CArchive>(archive.Get());
        if (own) {
            AddressRecord record;
            memset(&record, 0, sizeof record);
            char saved[kSavedFolderSize] = {};
            // The record is read by entry number within the archive's folder, so that folder is
            // entered first and left afterwards. If the folder cannot be entered or no record
            // comes back, the address keeps its current values and the call still succeeds.
            if (EnterFolder(m_account, own->Path(), saved)) {
                if (QBGetNewSysPartRecEx(m_account->Handle(), kKindAddressRecord, kPartByRecord,
                                         static_cast<uint32_t>(m_entryNumber), 0, &record, sizeof record) > 0)
                    SetFromAddressRecord(record, m_entryNumber);
                LeaveFolder(m_account, saved);
            }
        }
        return S_OK;
    });
}

HRESULT CAddress::AddToContacts(VARIANT target)
{
    return Guarded(__uuidof(Address), kAddressSource, [&]() -> HRESULT {
        Argument given(target);
        ComRef<Archive> archive;
        // A missing optional argument arrives as VT_ERROR; the target is then the account's
        // personal contacts archive.
        if (given.Type() == VT_ERROR) {
            if (!m_account ||
                FAILED(m_account->GetSpecialArchive(static_cast<KnArchiveTypes>(kContactsArchive), archive.Out())) ||
                !archive)
                return RaiseError(ErrorText::FavoritesMissing);
        } else {
            // Any other argument must be an object that answers Archive.
            if (given.Type() != VT_DISPATCH || !archive.QueryFrom(V_DISPATCH(&given.v), __uuidof(Archive)))
                return RaiseError(ErrorText::BadParameter);
        }
        CArchive* targetArchive = OwnObject<CArchive>(archive.Get());
        if (!targetArchive || !m_account) return RaiseError(ErrorText::BadParameter);
        // The archive's Value is tested against the file attribute bit, so a read-only archive is
        // refused before anything is sent.
        if (targetArchive->Value() & FILE_ATTRIBUTE_READONLY) return RaiseError(ErrorText::InsufficientRights);

        ApiHandle* handle = m_account->Handle();
        // Every step the server refuses makes the whole call fail: a contact that was not stored must not
        // look stored, and nothing is written into a folder other than the one meant.
        char saved[kSavedFolderSize] = {};
        // stored decides the answer, and entered decides whether the folder is restored at the
        // end.
        bool stored = false;
        bool entered = false;
        // An address of an outside source has no entry to copy: it becomes a new contact whose record is
        // that of its source.
        if (m_entryNumber == -1 || IsExternal()) {
            SendRec entry;
            AddressRecord record;
            memset(&entry, 0, sizeof entry);
            memset(&record, 0, sizeof record);
            EncodeAddressRecord(this, &entry, &record);
            // For an external address, SourceRecord must also succeed on the record, or nothing is
            // stored.
            if (IsExternal() && !SourceRecord(record)) return RaiseError(ErrorText::OperationNotCompleted);
            entered = EnterFolder(m_account, targetArchive->Path(), saved);
            bool answered = false;
            // The create request is sent only once the target folder is entered. Its answer is the
            // new entry's number, or -1 when refused, and the address record is then written under
            // that number.
            INT_PTR number = entered ? DirectoryRequestA(handle, kDirCreateContact, reinterpret_cast<char*>(&entry), -1,
                                                         sizeof entry, &answered)
                                     : -1;
            // The number is compared as 32 bits, so a -1 answer reads as -1 whether the INT_PTR
            // holds it sign-extended or as 0xFFFFFFFF.
            if (answered && static_cast<int32_t>(number) != -1)
                stored = PutSysPartRecord(handle, kKindAddressRecord, kPartByRecord, static_cast<uint32_t>(number), 0,
                                          &record, sizeof record, nullptr);
        } else {
            // A stored entry is copied: its entry record is read in the source archive's folder,
            // the folder is switched to the target, and the record is written there.
            ComRef<Archive> source = GetArchive();
            CArchive* sourceArchive = OwnObject<CArchive>(source.Get());
            if (!sourceArchive) return RaiseError(ErrorText::OperationNotCompleted);
            SendRec entry;
            memset(&entry, 0, sizeof entry);
            entered = EnterFolder(m_account, sourceArchive->Path(), saved);
            // The second EnterFolder saves the source folder into scratch, which is never
            // restored. saved still holds the folder from before the first move, so restoring that
            // one is enough.
            char scratch[kSavedFolderSize];
            if (entered &&
                QBGetNewSysPartRecEx(handle, kKindEntry, kPartByRecord, static_cast<uint32_t>(m_entryNumber), 0, &entry,
                                     sizeof entry) > 0 &&
                EnterFolder(m_account, targetArchive->Path(), scratch)) {
                entry.Options |= 1;
                stored = PutSysPartRecord(handle, kKindEntry, kPartByRecord, 0xFFFFFFFFu, 0, &entry, sizeof entry,
                                          nullptr);
            }
        }
        // Restores only if the first EnterFolder succeeded. The call fails unless a record was
        // actually stored.
        if (entered) LeaveFolder(m_account, saved);
        archive.Reset();
        return stored ? S_OK : RaiseError(ErrorText::OperationNotCompleted);
    });
}

// Both texts are OEM. Whatever the address was before, it becomes an e-mail address that prefers
// e-mail.
void CAddress::SetNameAndEMail(const char* displayName, const char* email)
{
    SetOemText(m_displayName, displayName);
    SetOemText(m_email, email);
    m_type = KnAddressEMail;
    m_preferredType = KnMessageEMail;
}

namespace {
// Converts the record's field number from OEM and stores null for an empty field.
void OemField(ComBstr& field, AddressRecord& record, int number)
{
    wchar_t wide[kFieldChars];
    OemToWide(wide, GetAddressField(record, number), kFieldChars);
    field.Reset(wide[0] ? SysAllocString(wide) : nullptr);
}
} // namespace

// The record is copied because OemField takes a non-const record. The display name falls back to
// the filing name, and SMS falls back to the mobile phone, when they are empty. The e-mail slot
// takes the alternate e-mail when the record prefers it. Type and UID are left as they were.
void CAddress::SetFromAddressRecord(const AddressRecord& source, int entryNumber)
{
    AddressRecord record = source;
    OemField(m_displayName, record, GetAddressField(record, kAFDisplayName)[0] ? kAFDisplayName : kAFFilingName);
    OemField(m_email, record, record.preferredType == KnMessageAltEMail ? kAFAltEMail : kAFEMail);
    OemField(m_fax, record, kAFFaxNumber);
    OemField(m_phone, record, kAFVoiceBox);
    OemField(m_sms, record, GetAddressField(record, kAFSMSNumber)[0] ? kAFSMSNumber : kAFPhoneMobile);
    OemField(m_altFax, record, kAFAltFaxNumber);
    m_preferredType = record.preferredType;
    m_category = record.categories;
    m_entryNumber = entryNumber;
}

void CAddress::CopyFrom(const CAddress& other)
{
    // Returning on self-copy matters because SetArchivePath would free the very path it copies
    // from.
    if (&other == this) return;
    m_type = other.m_type;
    m_preferredType = other.m_preferredType;
    SetText(m_displayName, other.m_displayName.Get());
    SetText(m_email, other.m_email.Get());
    SetText(m_altFax, other.m_altFax.Get());
    SetText(m_fax, other.m_fax.Get());
    SetText(m_phone, other.m_phone.Get());
    SetText(m_sms, other.m_sms.Get());
    m_entryNumber = other.m_entryNumber;
    m_category = other.m_category;
    m_uid = other.m_uid;
    SetArchivePath(other.m_archivePath);
}

void CAddress::GetEntryFileName(char* out, int size)
{
    // out is emptied first, so every early return leaves an empty name.
    if (!out || size <= 0) return;
    out[0] = 0;
    if (m_entryNumber == -1 || !m_account) return;
    char path[MAX_PATH] = {};
    // The folder is the parent archive's path, or else the path a copy kept when its archive
    // object can't be found.
    if (CArchive* own = OwnObject<CArchive>(GetArchive().Get())) lstrcpynA(path, own->Path(), sizeof path);
    else if (m_archivePath) lstrcpynA(path, m_archivePath, sizeof path);
    if (!path[0]) return;
    SendRec entry;
    memset(&entry, 0, sizeof entry);
    if (m_account->GetRecordByKey(path, kKindEntry, static_cast<uint32_t>(m_entryNumber), &entry, sizeof entry) <= 0)
        return;
    // One byte more than the strings area, so a name that fills the area still ends in a zero. The
    // name is then cut to size.
    char name[kSendRecStringsSize + 1] = {};
    GetTypedString(name, entry.Strings, sizeof entry.Strings, kSRFileName);
    lstrcpynA(out, name, size);
}

// ---------------------------------------------------------------------------------------------------
// CAttendee

CAttendee::CAttendee(IDispatch* parent, CAccount* account, uint32_t uid) : CAddress(parent, account, uid) {}

HRESULT CAttendee::QueryInterface(REFIID riid, void** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // An attendee also answers the Address IID, with its Attendee pointer, so it can be used
    // anywhere an address is expected.
    if (riid == __uuidof(Attendee) || riid == __uuidof(Address)) {
        *out = static_cast<Attendee*>(this);
        AddRef();
        return S_OK;
    }
    return CAutomationObject::QueryInterface(riid, out);
}

HRESULT CAttendee::get_DisplayName(BSTR* out)
{
    // Falls back to the e-mail text when no display name is set, so an attendee added with only an
    // address still shows a name.
    return BstrCopyOut(m_displayName ? m_displayName.Get() : m_email.Get(), out);
}

HRESULT CAttendee::get_Flags(LONG* out) { return Answer(out, static_cast<LONG>(m_flags)); }

HRESULT CAttendee::put_Flags(LONG flags)
{
    m_flags = static_cast<uint32_t>(flags);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// Free operations

bool PrefersEMail(Address* address)
{
    // Answers false for a null address, a failing getter, or any type other than the two e-mail
    // kinds.
    if (!address) return false;
    KnPreferredMessageTypes type = KnMessageFax;
    if (FAILED(address->get_PreferredType(&type))) return false;
    return type == KnMessageEMail || type == KnMessageAltEMail;
}

void EncodeAddressRecord(CAddress* address, SendRec* entry, AddressRecord* record)
{
    if (!address || !entry || !record) return;
    // text is shared by every oem call, so each result must be used before the next call
    // overwrites it. Each SetTypedString and SetAddressField call below does so.
    char text[kFieldChars * 2];
    auto oem = [&](const wchar_t* wide) -> const char* {
        text[0] = 0;
        if (wide) WideToOem(text, wide, sizeof text);
        return text;
    };
    SetTypedString(entry->Strings, sizeof entry->Strings, oem(address->DisplayNameText()), kSubjectMax, kSRSubject);
    // Clears bit 0x1000 of Options and sets bits 0x6000, keeping the rest of what the caller put
    // there. For example, 0x1001 becomes 0x6001.
    entry->Options = static_cast<uint16_t>((entry->Options & 0xEFFF) | 0x6000);
    entry->Status = 0x8001;
    CAccount* account = address->AccountObject();
    // The owner is the account's user ID, or 0 when the address has no account.
    entry->Owner = account ? QBGetUserID(account->Handle()) : 0;

    struct {
        const wchar_t* text;
        int number;
    } const fields[] = {
        {address->DisplayNameText(), kAFDisplayName}, {address->EMailText(), kAFEMail},
        {address->FaxText(), kAFFaxNumber},           {address->PhoneText(), kAFVoiceBox},
        {address->SMSText(), kAFSMSNumber},           {address->AltFaxText(), kAFAltFaxNumber},
    };
    // Only non-empty fields are written, so the record's other fields stay as the caller cleared
    // them.
    for (const auto& f : fields)
        if (f.text && *f.text) SetAddressField(*record, oem(f.text), f.number);
    record->preferredType = static_cast<uint8_t>(address->PreferredTypeValue());
    record->categories = address->CategoryBits();
}

// Reads values from data in the order of the tag list and returns where reading stopped. A byte
// holds the preferred type, four bytes hold the category bits, and each text tag reads a
// zero-terminated OEM text. A tag of 0 ends the list early. Unknown tags consume no bytes, so data
// must hold values only for the tags this switch knows.
const uint8_t* DecodeAddressTags(CAddress* address, const uint32_t* tags, int tagCount, const uint8_t* data)
{
    if (!address || !tags || !data) return data;
    auto text = [&](void (CAddress::*set)(const wchar_t*)) {
        const char* value = reinterpret_cast<const char*>(data);
        wchar_t wide[kFieldChars];
        OemToWide(wide, value, kFieldChars);
        (address->*set)(wide);
        // Moves past the text and its terminator, counting the OEM bytes rather than the converted
        // characters.
        data += strlen(value) + 1;
    };
    for (int i = 0; i < tagCount; ++i) {
        switch (tags[i]) {
        case 0:
            return data;
        case 0x4110000:
            address->SetPreferredType(*data);
            data += 1;
            break;
        case 0xC1B0000: {
            uint32_t bits;
            // memcpy is used because the four bytes need not be aligned.
            memcpy(&bits, data, sizeof bits);
            address->SetCategoryBits(bits);
            data += sizeof bits;
            break;
        }
        case 0x10010000:
            text(&CAddress::SetDisplayName);
            break;
        case 0x28100A00:
            text(&CAddress::SetFax);
            break;
        case 0x28102800:
            text(&CAddress::SetAltFax);
            break;
        case 0x28102900:
            text(&CAddress::SetEMail);
            break;
        case 0x28102A00:
            text(&CAddress::SetPhone);
            break;
        case 0x28102B00:
            text(&CAddress::SetSMS);
            break;
        case 0x28103000: {
            const char* value = reinterpret_cast<const char*>(data);
            // This tag's text fills the e-mail slot only when none is set yet or the address
            // prefers the alternate e-mail. Otherwise its bytes are skipped.
            if (!address->EMailText() || address->PreferredTypeValue() == KnMessageAltEMail) text(&CAddress::SetEMail);
            else data += strlen(value) + 1;
            break;
        }
        default:
            break;
        }
    }
    return data;
}

// ---------------------------------------------------------------------------------------------------
// CAddresses

CAddresses::CAddresses(IDispatch* parent, CAccount* account) : CAutomationImpl(parent), m_account(account)
{
    PtrArrayInit(&m_items);
    // A list of its own keeps its account, which every address it makes names.
    if (!parent && account) SetLifetimeOwner(static_cast<::Account*>(account));
}

namespace {
// A list holds what it made itself with an internal reference; an entry it took from a client keeps
// a full one, which keeps that entry's own parent alive while the list hands the entry out again.
void ReleaseEntry(CAutomationObject* entry, IDispatch* list)
{
    if (!entry) return;
    if (entry->Parent() == list) entry->InternalRelease();
    else entry->Release();
}
} // namespace

CAddresses::~CAddresses()
{
    // Releases each entry the same way InsertObject took it, then zeroes count before freeing the
    // array.
    for (int i = 0; i < m_items.count; ++i)
        ReleaseEntry(static_cast<CAutomationObject*>(m_items.items[i]), GetOuterDispatch());
    m_items.count = 0;
    PtrArrayFree(&m_items);
}

HRESULT CAddresses::RaiseError(ErrorText text)
{
    RaiseAutomationError(__uuidof(Addresses), text, kAddressesSource);
    return E_FAIL;
}

CAddress* CAddresses::ItemAt(int index) const
{
    if (index < 0 || index >= m_items.count) return nullptr;
    // dynamic_cast is used because the list can also hold an archive that Add kept whole; such an
    // entry yields null here.
    return dynamic_cast<CAddress*>(static_cast<CAutomationObject*>(m_items.items[index]));
}

// An object whose parent is this list gets an internal reference; any other object gets a full
// AddRef, matching ReleaseEntry. A negative position appends, and any other position inserts. If
// the array can't take the object, the reference just taken is given back and -1 returned.
int CAddresses::InsertObject(CAutomationObject* object, int position)
{
    if (!object) return -1;
    bool own = object->Parent() == GetOuterDispatch();
    if (own) object->InternalAddRef();
    else object->AddRef();
    int index = position < 0 ? PtrArrayAdd(&m_items, object) : PtrArrayInsert(&m_items, position, object);
    if (index < 0) ReleaseEntry(object, GetOuterDispatch());
    return index;
}

int CAddresses::Append(CAddress* address) { return InsertObject(address, -1); }

int CAddresses::AddNameAndEMail(const char* email, const char* displayName)
{
    // Made with this list as its parent, so InsertObject holds it by an internal reference only.
    CAddress* address = new (std::nothrow) CAddress(GetOuterDispatch(), m_account);
    if (!address) return -1;
    address->SetNameAndEMail(displayName, email);
    return Append(address);
}

HRESULT CAddresses::Item(VARIANT index, Address** out)
{
    return Guarded(__uuidof(Addresses), kAddressesSource, [&]() -> HRESULT {
        if (!IsWritablePointer(out)) return E_POINTER;
        *out = nullptr;
        Argument a(index);
        LONG i = -1;
        // A 16-bit index is read unsigned, so -1 becomes 65535 and is refused by the range check
        // like any other out-of-range index.
        if (a.Type() == VT_I4) i = V_I4(&a.v);
        else if (a.Type() == VT_I2) i = static_cast<uint16_t>(V_I2(&a.v));
        else return RaiseError(ErrorText::BadParameter);
        if (i < 0 || i >= m_items.count) return RaiseError(ErrorText::BadParameter);
        CAutomationObject* entry = static_cast<CAutomationObject*>(m_items.items[i]);
        // An archive that Add kept as it is comes back as it went in.
        IDispatch* dispatch = entry->GetOuterDispatch();
        // Returns the entry's outer IDispatch with one reference; the cast only retypes the
        // pointer.
        dispatch->AddRef();
        *out = reinterpret_cast<Address*>(dispatch);
        return S_OK;
    });
}

HRESULT CAddresses::get__NewEnum(IUnknown** out)
{
    // The enumerator is built from the list's dispatch and the count at this moment.
    return MakeCollectionEnum(GetOuterDispatch(), static_cast<ULONG>(m_items.count), out);
}

HRESULT CAddresses::get_Count(LONG* out) { return Answer(out, static_cast<LONG>(m_items.count)); }

HRESULT CAddresses::get_Account(::Account** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = m_account;
    if (!m_account) return E_FAIL;
    m_account->AddRef();
    return S_OK;
}

HRESULT CAddresses::Clear()
{
    // count is zeroed before the releases, so anything reached during a release sees an empty
    // list. The array's storage is kept.
    int count = m_items.count;
    CAutomationObject** items = reinterpret_cast<CAutomationObject**>(m_items.items);
    m_items.count = 0;
    for (int i = 0; i < count; ++i) ReleaseEntry(items[i], GetOuterDispatch());
    return S_OK;
}

HRESULT CAddresses::Remove(LONG index)
{
    if (index < 0 || index >= m_items.count) return RaiseError(ErrorText::BadParameter);
    // The entry is taken out of the array before its reference is released, so the array never
    // keeps a released pointer.
    CAutomationObject* entry = static_cast<CAutomationObject*>(m_items.items[index]);
    PtrArrayRemove(&m_items, entry);
    ReleaseEntry(entry, GetOuterDispatch());
    return S_OK;
}

// Answers the e-mail selection only when every entry prefers one of the two e-mail kinds. The
// first entry that doesn't, or that is not an address, such as an archive kept whole, gives Auto.
// An empty list answers e-mail.
HRESULT CAddresses::SuggestSendType(KnMessageSelectionTypes* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    for (int i = 0; i < m_items.count; ++i) {
        CAddress* address = ItemAt(i);
        if (!address || (address->PreferredTypeValue() != KnMessageEMail &&
                         address->PreferredTypeValue() != KnMessageAltEMail)) {
            *out = KnMsgSelAuto;
            return S_OK;
        }
    }
    *out = KnMsgSelEMail;
    return S_OK;
}

HRESULT CAddresses::Insert(LONG, VARIANT, VARIANT, VARIANT, LONG* index)
{
    if (IsWritablePointer(index, sizeof *index)) *index = -1;
    return E_FAIL;
}

// Appends a copy of each address in the archive's book, then walks its subarchives that aren't
// hidden, depth first. The walk stops below kMaxArchiveDepth, so with the top at depth 0 at most
// 65 levels are read. Items that fail, or that aren't this library's own addresses, are skipped. A
// failing Count reads as 0.
void CAddresses::AppendArchiveBook(Archive* archive, int depth)
{
    if (!archive || depth > kMaxArchiveDepth) return;
    CArchive* own = OwnObject<CArchive>(archive);
    ComRef<AddressBook> book;
    if (SUCCEEDED(archive->get_AddressBook(book.Out())) && book) {
        LONG count = 0;
        if (FAILED(book->get_Count(&count))) count = 0;
        for (LONG i = 0; i < count; ++i) {
            ComVariant index;
            ComVariant::Long(index, i);
            ComRef<Address> item;
            if (FAILED(book->Item(index.v, item.Out())) || !item) continue;
            if (CAddress* source = OwnObject<CAddress>(item.Get())) {
                // The copy names the archive as its parent, so it finds its contact entry again.
                CAddress* copy = new (std::nothrow) CAddress(archive, m_account);
                if (copy) {
                    copy->CopyFrom(*source);
                    // The path is kept as well, so GetEntryFileName can still find the entry by
                    // path.
                    if (own) copy->SetArchivePath(own->Path());
                    // A failed Append is not reported; the walk goes on.
                    Append(copy);
                }
            }
        }
    }
    ComRef<Archives> subs;
    if (SUCCEEDED(archive->get_Archives(subs.Out())) && subs) {
        LONG count = 0;
        if (FAILED(subs->get_Count(&count))) count = 0;
        for (LONG i = 0; i < count; ++i) {
            ComVariant index;
            ComVariant::Long(index, i);
            ComRef<Archive> sub;
            if (FAILED(subs->Item(index.v, sub.Out())) || !sub) continue;
            VARIANT_BOOL hidden = VARIANT_FALSE;
            if (FAILED(sub->get_Hidden(&hidden))) hidden = VARIANT_FALSE;
            if (!hidden) AppendArchiveBook(sub.Get(), depth + 1);
        }
    }
}

namespace {
// Gives a new list member the address of an Add: of the kind its Type names (an e-mail address that
// does not look like one is kept, answered with kDoubtfulEMail), else of the text's own kind, an
// e-mail address or a fax number. *kind is the kind it took.
HRESULT SetAddressOfKind(CAddress* made, const Argument& type, const Argument& address, LONG* kind)
{
    HRESULT result = S_OK;
    // A numeric Type wins over how the text looks. The address argument is converted to text
    // whatever its type, so a fax Type with the number 5551234 stores the text "5551234".
    if (type.IsNumber()) {
        ComBstr owned = ArgumentString(address);
        BSTR text = owned.Get();
        *kind = type.Number();
        switch (*kind) {
        case KnAddressEMail:
            made->SetEMail(text);
            made->SetPreferredType(KnMessageEMail);
            if (!IsEMailText(text ? text : L"")) result = kDoubtfulEMail;
            break;
        case KnAddressFax:
            made->SetFax(text);
            made->SetPreferredType(KnMessageFax);
            break;
        case KnAddressVoice:
            made->SetPhone(text);
            made->SetPreferredType(KnMessageVoice);
            break;
        case KnAddressSMS:
            made->SetSMS(text);
            made->SetPreferredType(KnMessageSMS);
            break;
        // An unknown kind stores no address, but the kind is still set as the Type below.
        default:
            break;
        }
        made->SetType(static_cast<uint32_t>(*kind));
    } else if (IsEMailText(address.Text())) {
        made->SetEMail(address.Text());
        made->SetPreferredType(KnMessageEMail);
        made->SetType(KnAddressEMail);
        *kind = KnAddressEMail;
    } else {
        made->SetFax(address.Text());
        made->SetPreferredType(KnMessageFax);
        made->SetType(KnAddressFax);
        *kind = KnAddressFax;
    }
    return result;
}
} // namespace

HRESULT CAddresses::Add(VARIANT addressArg, VARIANT displayArg, VARIANT typeArg, LONG* index)
{
    return Guarded(__uuidof(Addresses), kAddressesSource, [&]() -> HRESULT {
        if (!IsWritablePointer(index, sizeof *index)) return E_POINTER;
        *index = -1;
        Argument address(addressArg), display(displayArg), type(typeArg);

        // An object argument is added as it is: an own Address by reference, or an Archive either
        // kept whole or expanded into its addresses.
        if (address.Type() == VT_DISPATCH) {
            IDispatch* object = V_DISPATCH(&address.v);
            if (!object) return RaiseError(ErrorText::InvalidAddressObject);
            ComRef<Address> given;
            if (given.QueryFrom(object, __uuidof(Address))) {
                CAddress* own = OwnObject<CAddress>(given.Get());
                // The query's reference is dropped because Append takes its own.
                given.Reset();
                if (!own) return RaiseError(ErrorText::InvalidAddressObject);
                int at = Append(own);
                if (at < 0) return E_OUTOFMEMORY;
                *index = at;
                return S_OK;
            }
            ComRef<Archive> archive;
            if (archive.QueryFrom(object, __uuidof(Archive))) {
                HRESULT hr = S_OK;
                // Only an explicit False Type keeps the archive as one entry. Anything else, a
                // missing Type included, expands the addresses of the archive and of its visible
                // subarchives, and *index stays -1.
                if (type.Type() == VT_BOOL && V_BOOL(&type.v.v) == VARIANT_FALSE) {
                    CArchive* own = OwnObject<CArchive>(archive.Get());
                    int at = own ? InsertObject(own, -1) : -1;
                    if (!own) hr = RaiseError(ErrorText::InvalidAddressObject);
                    else if (at < 0) hr = E_OUTOFMEMORY;
                    else *index = at;
                } else {
                    AppendArchiveBook(archive.Get(), 0);
                }
                return hr;
            }
            return RaiseError(ErrorText::InvalidAddressObject);
        }

        // Needs either a text address or a numeric Type. Add(42) with no Type is refused, while a
        // numeric Type lets 42 be converted to text.
        if (!type.IsNumber() && !address.IsText()) return RaiseError(ErrorText::BadParameter);
        CAddress* made = new (std::nothrow) CAddress(GetOuterDispatch(), m_account);
        if (!made) return E_OUTOFMEMORY;
        if (display.IsText()) made->SetDisplayName(display.Text());
        LONG kind = 0;
        // result may be kDoubtfulEMail: the address is still added and its index returned, with
        // that code as the answer.
        HRESULT result = SetAddressOfKind(made, type, address, &kind);
        int at = Append(made);
        if (at < 0) return E_OUTOFMEMORY;
        *index = at;
        return result;
    });
}

// The list has no parent, so its constructor ties its lifetime to the account. The caller receives
// the one reference AddRef made.
HRESULT MakeAddressList(CAccount* account, Addresses** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    CAddresses* list = new (std::nothrow) CAddresses(nullptr, account);
    if (!list) return E_OUTOFMEMORY;
    list->AddRef();
    *out = list;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// CAttendees

namespace {
// The notification kind that fits an address's preferred type.
uint32_t KindOfPreferredType(uint32_t preferred)
{
    // Both fax kinds notify by fax. Anything else, the e-mail kinds included, notifies by e-mail.
    switch (preferred) {
    case KnMessageFax:
    case KnMessageAltFax:
        return KnAttendeeNotifyFax;
    case KnMessageVoice:
        return KnAttendeeNotifyVoice;
    case KnMessageSMS:
        return KnAttendeeNotifySMS;
    default:
        return KnAttendeeNotifyEMail;
    }
}
} // namespace

HRESULT CAttendees::Add(VARIANT address, VARIANT display, VARIANT type, LONG* index)
{
    return AddOrInsert(false, 0, address, display, type, index);
}

HRESULT CAttendees::Insert(LONG position, VARIANT address, VARIANT display, VARIANT type, LONG* index)
{
    return AddOrInsert(true, position, address, display, type, index);
}

HRESULT CAttendees::AddOrInsert(bool insert, LONG position, VARIANT addressArg, VARIANT displayArg,
                                VARIANT typeArg, LONG* index)
{
    return Guarded(__uuidof(Addresses), kAddressesSource, [&]() -> HRESULT {
        if (!IsWritablePointer(index, sizeof *index)) return E_POINTER;
        *index = -1;
        Argument address(addressArg), display(displayArg), type(typeArg);
        auto place = [&](CAddress* attendee, HRESULT result) -> HRESULT {
            // Insert positions below 0 go to the front, and Add appends.
            int at = InsertObject(attendee, insert ? (position < 0 ? 0 : position) : -1);
            if (at < 0) return E_OUTOFMEMORY;
            *index = insert ? position : at;
            return result;
        };

        if (address.Type() == VT_DISPATCH) {
            IDispatch* object = V_DISPATCH(&address.v);
            if (!object) return RaiseError(ErrorText::InvalidAddressObject);
            ComRef<Attendee> attendee;
            // An attendee object is placed as it is, held the way InsertObject chooses from its
            // parent.
            if (attendee.QueryFrom(object, __uuidof(Attendee))) {
                CAttendee* own = OwnObject<CAttendee>(attendee.Get());
                attendee.Reset();
                if (!own) return RaiseError(ErrorText::InvalidAddressObject);
                return place(own, S_OK);
            }
            // Insert takes only attendees; Add also takes a plain address and copies it into a new
            // attendee.
            if (insert) return RaiseError(ErrorText::InvalidAddressObject);
            ComRef<Address> given;
            if (!given.QueryFrom(object, __uuidof(Address))) return RaiseError(ErrorText::InvalidAddressObject);
            CAddress* source = OwnObject<CAddress>(given.Get());
            given.Reset();
            if (!source) return RaiseError(ErrorText::InvalidAddressObject);
            CAttendee* made = new (std::nothrow) CAttendee(GetOuterDispatch(), m_account);
            if (!made) return E_OUTOFMEMORY;
            made->CopyFrom(*source);
            // The copy drops the archive path, and its kind bits are set from its preferred type.
            // For example, an address preferring the alternate fax is notified by fax.
            made->SetArchivePath(nullptr);
            made->SetFlags((made->FlagsValue() & ~kAttendeeKindMask) | KindOfPreferredType(made->PreferredTypeValue()));
            return place(made, S_OK);
        }

        if (!type.IsNumber() && !address.IsText()) return RaiseError(ErrorText::BadParameter);
        CAttendee* made = new (std::nothrow) CAttendee(GetOuterDispatch(), m_account);
        if (!made) return E_OUTOFMEMORY;
        if (display.IsText()) {
            // "name<TAB>uid<TAB>flags": what an attendee line carries besides its address.
            char text[kAttendeeDisplayBytes];
            // Cut to kAttendeeDisplayBytes ANSI bytes, then split in place. For example,
            // "Ann<TAB>12<TAB>3" leaves the name "Ann", UID 12 and flags 3. Without a TAB, the
            // whole text is the name and UID and flags stay unset.
            WideToAnsi(text, display.Text(), sizeof text);
            char* tab = strchr(text, '\t');
            if (tab) {
                *tab = 0;
                char* uid = tab + 1;
                char* flags = strchr(uid, '\t');
                if (flags) *flags++ = 0;
                // strtoul reads text that is not a number as 0.
                made->SetUID(static_cast<uint32_t>(strtoul(uid, nullptr, 10)));
                if (flags) made->SetFlags(static_cast<uint32_t>(strtoul(flags, nullptr, 10)));
            }
            wchar_t wide[kAttendeeDisplayBytes];
            AnsiToWide(wide, text, kAttendeeDisplayBytes);
            made->SetDisplayName(wide);
        }
        // The kind bits of any flags given in the display text are replaced by those of the
        // address kind chosen below.
        uint32_t flags = made->FlagsValue() & ~kAttendeeKindMask;
        LONG kind = 0;
        HRESULT result = SetAddressOfKind(made, type, address, &kind);
        switch (kind) {
        case KnAddressEMail:
            // A doubtful e-mail address is kept but not notified.
            if (result == S_OK) flags |= KnAttendeeNotifyEMail;
            break;
        case KnAddressFax: flags |= KnAttendeeNotifyFax; break;
        case KnAddressVoice: flags |= KnAttendeeNotifyVoice; break;
        case KnAddressSMS: flags |= KnAttendeeNotifySMS; break;
        default: break;
        }
        made->SetFlags(flags);
        return place(made, result);
    });
}

// Builds an attendee from a stored attendee line: the kind bits of flags choose which field the
// ANSI address text fills, and no kind bits at all count as e-mail. The e-mail case goes through
// SetNameAndEMail, which reads OEM text, unlike the other kinds. Any other kind value stores no
// address or name, but still keeps the UID, flags and the two words.
int CAttendees::AddFromListLine(const char* address, const char* display, uint32_t uid, uint32_t flags,
                                uint32_t word1, uint32_t word2)
{
    CAttendee* made = new (std::nothrow) CAttendee(GetOuterDispatch(), m_account, uid);
    if (!made) return -1;
    // wide is shared by every ansi call; each setter copies it with SysAllocString before the next
    // call.
    wchar_t wide[kFieldChars];
    auto ansi = [&](const char* text) -> const wchar_t* {
        wide[0] = 0;
        if (text) AnsiToWide(wide, text, kFieldChars);
        return wide;
    };
    switch (flags & kAttendeeKindMask) {
    case KnAttendeeNotifySMS:
        made->SetSMS(ansi(address));
        made->SetType(KnAddressSMS);
        made->SetPreferredType(KnMessageSMS);
        made->SetDisplayName(ansi(display));
        break;
    case KnAttendeeNotifyVoice:
        made->SetPhone(ansi(address));
        made->SetType(KnAddressVoice);
        made->SetPreferredType(KnMessageVoice);
        made->SetDisplayName(ansi(display));
        break;
    case KnAttendeeNotifyFax:
        made->SetFax(ansi(address));
        made->SetType(KnAddressFax);
        made->SetPreferredType(KnMessageFax);
        made->SetDisplayName(ansi(display));
        break;
    case 0:
    case KnAttendeeNotifyEMail:
        made->SetNameAndEMail(display, address);
        break;
    default:
        break;
    }
    made->SetUID(uid);
    made->SetFlags(flags);
    made->SetLineWords(word1, word2);
    // Appended with this list as parent, so it is held by an internal reference. The answer is its
    // index, or -1 on failure.
    return Append(made);
}

} // namespace knapi

// C entry point: buffer must hold MAX_PATH bytes. It is emptied first, so a null, foreign or
// external address answers an empty name.
extern "C" void __stdcall KNGetFileNameFromAddress(Address* address, char* buffer)
{
    if (!buffer) return;
    buffer[0] = 0;
    knapi::CAddress* own = knapi::OwnObject<knapi::CAddress>(address);
    if (!own || own->IsExternal()) return;
    own->GetEntryFileName(buffer, MAX_PATH);
}
