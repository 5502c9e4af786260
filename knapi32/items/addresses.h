// Addresses: one destination of a message or one entry of an address book, the ordered lists of them
// (recipient lists, lists a client makes) and the attendees of an appointment with their notification
// flags.
#pragma once
#include "core/automation.h"
#include "core/itemfactory.h"
#include "core/errortexts.h"
#include "core/ptrarray.h"
#include "sendrec.h"
#include "items/contactrecord.h"
#include "knapi32.h"
#include "owners.h"
#include <cstdint>
#include <windows.h>

namespace knapi {

class CAccount;
class CArchive;

// The low four bits of an attendee's flags: how it is notified (KnAttendeeNotifyEMail .. Fax).
const uint32_t kAttendeeKindMask = 0xF;

// The success code of Add and Insert for an e-mail text of doubtful syntax; the address is in the list.
const HRESULT kDoubtfulEMail = 0x00040008;

// A plain address. The object carries the vtable of Attendee so that CAttendee can derive from it, but
// a plain address answers only the Address interface and describes itself by it; the two Attendee
// slots are never reached through it.
class CAddress : public CAutomationImpl<Attendee> {
public:
    // parent: the list, book, archive or item that made it (kept alive by the address). uid: the
    // creator's identifier, 0 for none. Type and preferred type are the creator's to set.
    CAddress(IDispatch* parent, CAccount* account, uint32_t uid = 0);
    ~CAddress() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    REFIID GetInterfaceID() override { return __uuidof(Address); }

    // Address members.
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_DisplayName(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_EMail(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_Type(KnAddressTypes* out) override;
    HRESULT STDMETHODCALLTYPE get_FaxNumber(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_AltFaxNumber(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_PhoneNumber(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_SMSNumber(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_PreferredType(KnPreferredMessageTypes* out) override;
    HRESULT STDMETHODCALLTYPE put_PreferredType(KnPreferredMessageTypes value) override;
    HRESULT STDMETHODCALLTYPE get_PreferredAddress(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_Category(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_AddressItem(::AddressItem** out) override;
    HRESULT STDMETHODCALLTYPE Refresh() override;
    HRESULT STDMETHODCALLTYPE AddToContacts(VARIANT archive) override;
    HRESULT STDMETHODCALLTYPE get_UID(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_External(VARIANT_BOOL* out) override;
    // Attendee slots: only CAttendee answers them.
    HRESULT STDMETHODCALLTYPE get_Flags(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_Flags(LONG flags) override;

    // The fields. Texts are UTF-16 and NULL while unset (an empty text is stored as unset).
    CAccount* AccountObject() const { return m_account; }
    uint32_t TypeValue() const { return m_type; }
    void SetType(uint32_t type) { m_type = type; }
    uint32_t PreferredTypeValue() const { return m_preferredType; }
    void SetPreferredType(uint32_t type) { m_preferredType = type; }
    const wchar_t* DisplayNameText() const { return m_displayName.Get(); }
    const wchar_t* EMailText() const { return m_email.Get(); }
    const wchar_t* AltFaxText() const { return m_altFax.Get(); }
    const wchar_t* FaxText() const { return m_fax.Get(); }
    const wchar_t* PhoneText() const { return m_phone.Get(); }
    const wchar_t* SMSText() const { return m_sms.Get(); }
    void SetDisplayName(const wchar_t* text) { SetText(m_displayName, text); }
    void SetEMail(const wchar_t* text) { SetText(m_email, text); }
    void SetAltFax(const wchar_t* text) { SetText(m_altFax, text); }
    void SetFax(const wchar_t* text) { SetText(m_fax, text); }
    void SetPhone(const wchar_t* text) { SetText(m_phone, text); }
    void SetSMS(const wchar_t* text) { SetText(m_sms, text); }
    int EntryNumber() const { return m_entryNumber; }
    void SetEntryNumber(int entry) { m_entryNumber = entry; }
    uint32_t CategoryBits() const { return m_category; }
    void SetCategoryBits(uint32_t bits) { m_category = bits; }
    uint32_t UIDValue() const { return m_uid; }
    void SetUID(uint32_t uid) { m_uid = uid; }
    // The kept copy of the archive path it came from (NULL for none).
    const char* ArchivePath() const { return m_archivePath; }
    void SetArchivePath(const char* path);

    // Both texts OEM; sets them, type e-mail and preferred type e-mail.
    void SetNameAndEMail(const char* displayName, const char* email);
    // Fills the address from a contact record and takes the entry number; the type is left as it is.
    void SetFromAddressRecord(const AddressRecord& record, int entryNumber);
    // Copies type, preferred type, texts, entry number, category, UID and archive path of another.
    void CopyFrom(const CAddress& other);
    // The address's archive (one reference), NULL without one: the archive of the parent's address
    // book, else the parent's Archive interface.
    ComRef<Archive> GetArchive();
    // The FileName of the address's contact entry (out: MAX_PATH bytes); empty without an entry.
    void GetEntryFileName(char* out, int size = MAX_PATH);
    // True for an address of an outside source (an SQL book).
    virtual bool IsExternal() const { return false; }
    // The contact record of an outside address's source (false when it cannot be had).
    virtual bool SourceRecord(AddressRecord&) { return false; }

protected:
    static void SetText(ComBstr& field, const wchar_t* text);
    HRESULT RaiseError(ErrorText text);
    // The OEM text into a field (an empty text leaves it unset).
    static void SetOemText(ComBstr& field, const char* text);

    CAccount* m_account;
    uint32_t m_type = KnAddressEMail;
    uint32_t m_preferredType = KnMessageEMail;
    ComBstr m_displayName;
    ComBstr m_email;
    ComBstr m_altFax;
    ComBstr m_fax;
    ComBstr m_phone;
    ComBstr m_sms;
    int m_entryNumber = -1;
    uint32_t m_category = 0;
    uint32_t m_uid = 0;
    char* m_archivePath = nullptr;
};

// A meeting attendee: an address with notification flags and the two words of its attendee line.
class CAttendee : public CAddress {
public:
    CAttendee(IDispatch* parent, CAccount* account, uint32_t uid = 0);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    REFIID GetInterfaceID() override { return __uuidof(Attendee); }

    HRESULT STDMETHODCALLTYPE get_DisplayName(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_Flags(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_Flags(LONG flags) override;

    uint32_t FlagsValue() const { return m_flags; }
    void SetFlags(uint32_t flags) { m_flags = flags; }
    uint32_t LineWord(int i) const { return m_lineWords[i & 1]; }
    void SetLineWords(uint32_t first, uint32_t second)
    {
        m_lineWords[0] = first;
        m_lineWords[1] = second;
    }

private:
    uint32_t m_flags = KnAttendeeNotifyEMail;
    uint32_t m_lineWords[2] = {};
};

// True when the address prefers e-mail (preferred type e-mail or alternative e-mail).
bool PrefersEMail(Address* address);

// Fills the entry record and the contact record of a new contact entry from an address; both zeroed
// by the caller.
void EncodeAddressRecord(CAddress* address, SendRec* record, AddressRecord* addressRecord);
// Reads one row of a show-record reply in the order of the tags and fills the address; returns the
// position after the last value read.
const uint8_t* DecodeAddressTags(CAddress* address, const uint32_t* tags, int tagCount, const uint8_t* data);

// An ordered list of addresses. The addresses it makes itself (with the list as parent) it holds by one
// internal reference; an address or archive taken from a client it holds by a full one, so that the
// parent of that object stays alive while the list can still hand it out.
class CAddresses : public CAutomationImpl<Addresses> {
public:
    // parent: the item or object that owns the list, NULL for a list of its own (it then keeps the
    // account alive).
    CAddresses(IDispatch* parent, CAccount* account);
    ~CAddresses() override;

    HRESULT STDMETHODCALLTYPE Item(VARIANT index, Address** out) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE Add(VARIANT address, VARIANT display, VARIANT type, LONG* index) override;
    HRESULT STDMETHODCALLTYPE Clear() override;
    HRESULT STDMETHODCALLTYPE SuggestSendType(KnMessageSelectionTypes* out) override;
    HRESULT STDMETHODCALLTYPE Insert(LONG position, VARIANT address, VARIANT display, VARIANT type,
                                     LONG* index) override;
    HRESULT STDMETHODCALLTYPE Remove(LONG index) override;

    CAccount* AccountObject() const { return m_account; }
    int ItemCount() const { return m_items.count; }
    // The address at the index (no reference); NULL outside the list and for an entry that is no
    // address (an archive that Add was told to keep as it is).
    CAddress* ItemAt(int index) const;
    // Appends a new address made from OEM texts with SetNameAndEMail; returns its index (-1 on failure).
    int AddNameAndEMail(const char* email, const char* displayName);
    // Appends an address with one internal reference; returns its index (-1 on failure, after which an
    // address that no one else holds is gone).
    int Append(CAddress* address);

protected:
    HRESULT RaiseError(ErrorText text);
    // Puts an entry at the position (-1 appends); what the list made itself is held with an internal
    // reference, anything else with a full one. Returns the index, -1 on failure (nothing held: the
    // reference taken is given back, which ends an entry that no one else holds).
    int InsertObject(CAutomationObject* object, int position);
    // Appends copies of the addresses of the archive's book and of its visible sub-archives.
    void AppendArchiveBook(Archive* archive, int depth);

    PtrArray m_items; // CAutomationObject* (addresses; an archive when Add was told so)
    CAccount* m_account;
};

// The attendee list of an appointment: Add and Insert make attendees.
class CAttendees : public CAddresses {
public:
    CAttendees(IDispatch* parent, CAccount* account) : CAddresses(parent, account) {}

    HRESULT STDMETHODCALLTYPE Add(VARIANT address, VARIANT display, VARIANT type, LONG* index) override;
    HRESULT STDMETHODCALLTYPE Insert(LONG position, VARIANT address, VARIANT display, VARIANT type,
                                     LONG* index) override;

    // Appends an attendee for one attendee line (texts ANSI); returns its index.
    int AddFromListLine(const char* address, const char* display, uint32_t uid, uint32_t flags, uint32_t word1,
                        uint32_t word2);

private:
    HRESULT AddOrInsert(bool insert, LONG position, VARIANT address, VARIANT display, VARIANT type, LONG* index);
};

} // namespace knapi

extern "C" {
// The FileName of the address's contact entry into the buffer (MAX_PATH bytes); empty for an external
// address or one without an entry.
void __stdcall KNGetFileNameFromAddress(Address* address, char* buffer);
}
