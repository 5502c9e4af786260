// The contact item: an archive entry of document type 6 whose data is the contact record the server keeps
// beside the entry record. Long notes, the picture and the user fields live in the entry's side files
// (body ".001" from byte 512 on, attachment ".$00"/".$01", property file ".0tx").
//
// CAddressItem is the contact of an archive (or a new one, not yet saved); CVCard is a contact read from
// a vCard or made for the logged-on user, which belongs to no archive and saves itself as the user's
// "uservcf.adr".
#pragma once
#include "core/automation.h"
#include "core/errortexts.h"
#include "core/itemfactory.h"
#include "sendrec.h"
#include "core/userfields.h"
#include "items/contactrecord.h"
#include "knapi32.h"
#include <string>
#include <windows.h>

namespace knapi {

class CAccount;
class CArchive;
class CAttachments;

// AddressItem begins with the slots of MessageItem, so the contact also answers as a MessageItem, the
// way archives and their lists hand it out.
class CAddressItem : public CAutomationImpl<AddressItem, MessageItem>, public CFieldSource, public IUserFieldOwner {
public:
    // A new contact: zeroed record preferring e-mail, no entry (-1). The parent is an archive or the
    // object that made the contact; it lives as long as the contact.
    CAddressItem(IDispatch* parent, CAccount* account);
    ~CAddressItem() override;

    // IUnknown of both interfaces; the contact also answers IUserFieldOwner.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return CAutomationObject::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return CAutomationObject::Release(); }

    // AddressItem members.
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get__ID(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE Save(VARIANT target, VARIANT type) override;
    HRESULT STDMETHODCALLTYPE Delete() override;
    HRESULT STDMETHODCALLTYPE get_Attachments(Attachments** out) override;
    HRESULT STDMETHODCALLTYPE get_Type(KnItemTypes* out) override;
    HRESULT STDMETHODCALLTYPE ChangeType(KnItemTypes type, MessageItem** out) override;
    HRESULT STDMETHODCALLTYPE get_Subject(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_Subject(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_FirstName(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_FirstName(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_LastName(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_LastName(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_MiddleInitial(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_MiddleInitial(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_DisplayName(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_DisplayName(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_Salutation(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_Salutation(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_Title(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_Title(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_Birthday(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_Birthday(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_Company(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_Company(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_Street(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_Street(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_ZipCode(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_ZipCode(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_City(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_City(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_State(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_State(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_Country(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_Country(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_WebSite(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_WebSite(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_PhoneOffice(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_PhoneOffice(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_PhonePrivate(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_PhonePrivate(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_PhoneMobile(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_PhoneMobile(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_FaxNumber(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_FaxNumber(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_AltFaxNumber(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_AltFaxNumber(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_SMSNumber(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_SMSNumber(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_EMail(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_EMail(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_VoiceBox(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_VoiceBox(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_PreferredType(KnPreferredMessageTypes* out) override;
    HRESULT STDMETHODCALLTYPE put_PreferredType(KnPreferredMessageTypes type) override;
    HRESULT STDMETHODCALLTYPE get_Category(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_Category(LONG bits) override;
    HRESULT STDMETHODCALLTYPE get_Address(Address** out) override;
    HRESULT STDMETHODCALLTYPE get_Picture(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE put_Picture(VARIANT path) override;
    HRESULT STDMETHODCALLTYPE get_Notes(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_Notes(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_AltEMail(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_AltEMail(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_StatusTime(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE get_Priority(KnMessagePriority* out) override;
    HRESULT STDMETHODCALLTYPE get_PDACategory(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_PDACategory(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get_Fields(IDispatch** out) override;

    // Takes a copy of the record and the entry number (-1: no entry).
    void SetAddressRecord(const AddressRecord& record, int entryNumber);
    // As SetAddressRecord, then the notes from the notes field; notes that the vCard reader handed
    // over in a memory block (the field holds the form feed) are taken from it and the block is freed.
    void SetFromVCardRecord(const AddressRecord& record, int entryNumber);
    // Writes an OEM text into a field (see SetAddressField). Nothing reaches the server before Save.
    void SetRecordField(const char* text, int number);
    // The notes in OEM for the body file that follows the record; when there are any, the record's
    // notes field only marks that they lie there. False without memory for them.
    bool TakeNotesForBodyFile(std::string& notes);
    // The entry's record, read once from the parent archive; null for a contact in no archive or
    // whose parent is no archive.
    SendRec* GetEntryRecord();

    // User fields: loaded once from the entry's property file; set ones replace them at Save.
    void LoadUserFields();
    void FreeUserFields();
    // Writes the list (when one is set) into the property file named by the record's FileName.
    void SaveUserFields(const SendRec& entry);
    void SaveUserFieldsToFile(const char* path);

    // IUserFieldOwner: the back ends of the user-field exports.
    const UserFieldArray* STDMETHODCALLTYPE GetUserFields() override;
    const UserFieldRecord* STDMETHODCALLTYPE FindUserField(const char* name) override;
    void STDMETHODCALLTYPE SetUserFields(UserFieldArray* list) override;

    // CFieldSource: the fields collection reads the entry's record.
    SendRec* FieldRecord() override { return GetEntryRecord(); }
    bool FieldPropertyFile(char*, size_t) override { return false; }
    bool IsJobEntry() const override { return false; }
    int EntryNumber() const override { return m_entryNumber; }

    CAccount* AccountObject() const { return m_account; }
    const AddressRecord& Record() const { return m_record; }
    AddressRecord& Record() { return m_record; }
    const std::wstring& NotesText() const { return m_notes; }
    const std::wstring& PicturePath() const { return m_picturePath; }

protected:
    HRESULT FieldOut(int number, BSTR* out);
    HRESULT FieldIn(int number, BSTR text);
    // Saves the contact into a target archive (an entry of its own, or a new one).
    HRESULT SaveToArchive(const VARIANT& target);
    HRESULT SaveError(ErrorText text, HRESULT hr);
    // Saves the contact as a row of an SQL archive: its own row when ownArchive, else a new one.
    HRESULT SaveSqlRow(CArchive* archive, bool ownArchive);
    // The picture as the entry's first attachment (".$00" record, ".$01" data), in the working folder.
    void SavePicture(int entryNumber);

    CAccount* m_account;
    int m_entryNumber = -1;
    AddressRecord m_record;
    SendRec* m_entryRecord = nullptr;
    CAttachments* m_attachments = nullptr; // held with InternalAddRef
    std::wstring m_picturePath;
    std::wstring m_notes;
    bool m_notesChanged = false; // Notes put since the contact was read or saved
    std::string m_sqlKey;        // the key of its row, for a contact of an SQL archive whose rows have keys
    UserFieldArray m_userFields = {};
    bool m_userFieldsSet = false; // loaded or set
};

class CVCard : public CAddressItem {
public:
    CVCard(IDispatch* parent, CAccount* account) : CAddressItem(parent, account) {}

    // A VT_DISPATCH target saves as a contact of that archive; otherwise the contact becomes the
    // user's "uservcf.adr" (record, then the notes) in the personal archive, user fields beside it.
    HRESULT STDMETHODCALLTYPE Save(VARIANT target, VARIANT type) override;
    HRESULT STDMETHODCALLTYPE get_Notes(BSTR* out) override;
    // Reads user fields from a property file, unless a list is set already.
    void LoadUserFieldsFromFile(const char* path);
};

// The contact of an archive entry: its contact record is read from the archive (the server's working
// folder is the archive meanwhile); null when it cannot be read. One reference.
CAddressItem* LoadAddressItem(CArchive* archive, int entryNumber);
// Archive.NewItem of the contact type: an empty contact of the archive, one reference.
HRESULT MakeNewAddressItem(CArchive* archive, AddressItem** out);
// The file name of a contact's vCard (ANSI): its display name, else "last, first", else the user's
// name, with ".vcf" appended.
std::string GetVCardFileName(CAddressItem* contact);

} // namespace knapi
