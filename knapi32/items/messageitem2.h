// The IMessageItem2 family: a typed view of any archive entry or job that offers property-file access
// by id, moving and transferring between archives and saving the record back to the server; the same
// over a temporary entry that exists only in local files; and the audio and TV programme items.
//
// As with the message item, CMessageItem2Base holds the state and does the work, and TMessageItem2
// binds it to one interface of the family.
#pragma once
#include "core/automation.h"
#include "core/itemfactory.h"
#include "knapi32.h"
#include "messageitem.h"
#include "sendrec.h"
#include <cstdint>
#include <string>
#include <windows.h>

namespace knapi {

class CAccount;
class CAttachments;

// A contact entry's address record travels as a 512-byte block.
const int kAddressRecordSize = 512;

// The KnItemTypes value of an internal entry kind.
KnItemTypes ItemTypeOfKind(int kind);

class CMessageItem2Base : public CFieldSource {
public:
    // Copies the whole record and keeps the change marker it carries.
    CMessageItem2Base(CAccount* account, const SendRec& record);
    ~CMessageItem2Base() override;
    CMessageItem2Base(const CMessageItem2Base&) = delete;
    CMessageItem2Base& operator=(const CMessageItem2Base&) = delete;

    // The entry is a job of the job list rather than an archive entry.
    void MarkAsJob() { m_job = 1; }
    // Replaces the contact record by a copy of the given 512 bytes.
    void SetAddressRecord(const void* record);
    // A contact entry without contact record gets an empty one that prefers e-mail.
    void EnsureAddressRecord();
    // The contact record of a contact entry, read from the parent archive on first use; NULL for
    // other entries and when it cannot be had.
    uint8_t* LoadAddressRecord(IDispatch* parent);

    CAccount* AccountObject() const { return m_account; }
    SendRec* Record() { return &m_record; }
    uint8_t* AddressRecord() { return m_address; }
    // The contact record as the field model reaches it: loaded from the parent archive on first use;
    // NULL for entries that are no contacts.
    uint8_t* FieldAddressRecord() { return LoadAddressRecord(ItemParent()); }
    // The entry's body texts were written as UTF-8: FlagsEx bit 12 is set in memory and in the stored
    // record, so that the files and the flag that says how to read them never disagree.
    void MarkTextUtf8();
    // The item's attachment collection when it has made one, else NULL. Not referenced.
    CAttachments* AttachmentCollection() const { return m_attachments; }
    // The item's parent (its archive) and the item itself as IDispatch.
    virtual IDispatch* ItemParent() = 0;
    virtual IDispatch* ItemDispatch() = 0;
    // False for an entry that exists only in local files.
    virtual bool HasStoredRecord() const { return true; }
    // False for an entry that has no files beside its record (a row of an SQL archive).
    virtual bool HasEntryFiles() const { return true; }
    // A contact's notes (OEM) when the item holds them itself rather than in its body file; else NULL.
    virtual std::string* HeldNotes() { return nullptr; }

    // What the field collections read.
    SendRec* FieldRecord() override { return &m_record; }
    bool FieldPropertyFile(char* buffer, size_t size) override;
    bool IsJobEntry() const override { return m_job != 0; }
    int EntryNumber() const override { return static_cast<int>(m_record.QID); }

protected:
    HRESULT IdOut(VARIANT* out);
    HRESULT TypeOut(KnItemTypes* out);
    HRESULT Remove(IDispatch* parent) { return DeleteEntry(m_account, parent, IsJobEntry(), m_record.QID); }
    HRESULT SaveEntry(IDispatch* parent);
    HRESULT MoveEntry(IDispatch* parent, Archive* destination, VARIANT_BOOL move);
    HRESULT TransferEntry(IDispatch* parent, Archive* destination, IMessageItem2** out);
    HRESULT PropertyOut(LONG id, short type, VARIANT* out);
    HRESULT PropertyIn(LONG id, VARIANT value);
    HRESULT CommandOut(LONG command, VARIANT param, VARIANT* out);
    HRESULT AttachmentsOut(Attachments** out);
    HRESULT FieldsOut(IDispatch** out);
    HRESULT SendEntry();
    // Late binding of the field tables beside the type library's members.
    HRESULT FieldIdsOfNames(HRESULT typeLibraryResult, LPOLESTR* names, UINT count, DISPID* ids);
    HRESULT InvokeField(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result);

    CAccount* m_account;
    SendRec m_record;
    uint8_t* m_address = nullptr;
    CAttachments* m_attachments = nullptr;
    uint32_t m_job = 0;
    uint16_t m_changeMarker;
};

// The IMessageItem2 members on an interface of the family.
template <class Iface>
class TMessageItem2 : public CAutomationImpl<Iface, IMessageItem2, MessageItem>, public CMessageItem2Base {
public:
    TMessageItem2(IDispatch* archive, CAccount* account, const SendRec& record)
        : CAutomationImpl<Iface, IMessageItem2, MessageItem>(archive), CMessageItem2Base(account, record)
    {
    }

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return this->GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override { return AccountOut(m_account, out); }
    HRESULT STDMETHODCALLTYPE get__ID(VARIANT* out) override { return IdOut(out); }
    HRESULT STDMETHODCALLTYPE Save(VARIANT, VARIANT) override { return SaveEntry(this->Parent()); }
    HRESULT STDMETHODCALLTYPE Delete() override { return Remove(this->Parent()); }
    HRESULT STDMETHODCALLTYPE get_Attachments(Attachments** out) override { return AttachmentsOut(out); }
    HRESULT STDMETHODCALLTYPE get_Type(KnItemTypes* out) override { return TypeOut(out); }
    HRESULT STDMETHODCALLTYPE ChangeType(KnItemTypes, MessageItem** out) override
    {
        if (IsWritablePointer(out)) *out = nullptr;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE get_Subject(BSTR* out) override { return RecordStringOut(&m_record, kSRSubject, out); }
    HRESULT STDMETHODCALLTYPE put_Subject(BSTR text) override
    {
        return RecordStringIn(&m_record, kSRSubject, text, kSubjectLength);
    }
    HRESULT STDMETHODCALLTYPE get_Fields(IDispatch** out) override { return FieldsOut(out); }
    HRESULT STDMETHODCALLTYPE Move(Archive* destination, VARIANT_BOOL move) override
    {
        return MoveEntry(this->Parent(), destination, move);
    }
    HRESULT STDMETHODCALLTYPE GetProperty(LONG id, short type, VARIANT* out) override
    {
        return PropertyOut(id, type, out);
    }
    HRESULT STDMETHODCALLTYPE SetProperty(LONG id, VARIANT value) override { return PropertyIn(id, value); }
    HRESULT STDMETHODCALLTYPE Send() override { return SendEntry(); }
    HRESULT STDMETHODCALLTYPE Transfer(Archive* destination, IMessageItem2** out) override
    {
        return TransferEntry(this->Parent(), destination, out);
    }
    HRESULT STDMETHODCALLTYPE ExecCommand(LONG command, VARIANT param, VARIANT* out) override
    {
        return CommandOut(command, param, out);
    }

    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override
    {
        HRESULT hr = CAutomationObject::GetIDsOfNames(riid, names, count, lcid, ids);
        if (SUCCEEDED(hr) || riid != IID_NULL) return hr;
        return FieldIdsOfNames(hr, names, count, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excep, UINT* argErr) override
    {
        if (static_cast<uint32_t>(id) < 0x80000000u)
            return CAutomationObject::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
        if (riid != IID_NULL) return E_INVALIDARG;
        return InvokeField(id, flags, params, result);
    }

    IDispatch* ItemParent() override { return this->Parent(); }
    IDispatch* ItemDispatch() override { return this->GetOuterDispatch(); }

    static const int kSubjectLength = 95;
};

class CMessageItem2 : public TMessageItem2<IMessageItem2> {
public:
    CMessageItem2(IDispatch* archive, CAccount* account, const SendRec& record)
        : TMessageItem2(archive, account, record)
    {
    }
};

// An entry that exists only in local files until it is handed to the server; string 3 names its
// temporary file. It cannot be saved, deleted or moved as an entry, and takes its files with it.
class CMessageItem2Ex : public CMessageItem2 {
public:
    CMessageItem2Ex(IDispatch* archive, CAccount* account, const SendRec& record)
        : CMessageItem2(archive, account, record)
    {
    }
    ~CMessageItem2Ex() override;

    bool HasStoredRecord() const override { return false; }

    HRESULT STDMETHODCALLTYPE Save(VARIANT, VARIANT) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE Delete() override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE Move(Archive*, VARIANT_BOOL) override { return E_FAIL; }
};

class CAudioItem : public TMessageItem2<IAudioItem> {
public:
    CAudioItem(IDispatch* archive, CAccount* account, const SendRec& record) : TMessageItem2(archive, account, record)
    {
    }

    HRESULT STDMETHODCALLTYPE get_Artist(BSTR* out) override { return RecordStringOut(&m_record, kSRFrom, out); }
    HRESULT STDMETHODCALLTYPE put_Artist(BSTR text) override { return RecordStringIn(&m_record, kSRFrom, text, 99); }
    HRESULT STDMETHODCALLTYPE get_Album(BSTR* out) override { return RecordStringOut(&m_record, kSRLocation, out); }
    HRESULT STDMETHODCALLTYPE put_Album(BSTR text) override
    {
        return RecordStringIn(&m_record, kSRLocation, text, 50);
    }
    HRESULT STDMETHODCALLTYPE get_track(BSTR* out) override { return RecordStringOut(&m_record, kSRTxCSID, out); }
    HRESULT STDMETHODCALLTYPE put_track(BSTR text) override { return RecordStringIn(&m_record, kSRTxCSID, text, 40); }
    HRESULT STDMETHODCALLTYPE get_Year(BSTR* out) override { return RecordStringOut(&m_record, kYearString, out); }
    HRESULT STDMETHODCALLTYPE put_Year(BSTR text) override { return RecordStringIn(&m_record, kYearString, text, 40); }
    HRESULT STDMETHODCALLTYPE get_Volume(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Genre(BSTR* out) override { return RecordStringOut(&m_record, kSRTo, out); }
    HRESULT STDMETHODCALLTYPE put_Genre(BSTR text) override { return RecordStringIn(&m_record, kSRTo, text, 90); }
    HRESULT STDMETHODCALLTYPE get_Duration(LONG* out) override;

    static const int kYearString = 45; // AutomationValue
};

class CTVProgramItem : public TMessageItem2<ITVProgramItem> {
public:
    CTVProgramItem(IDispatch* archive, CAccount* account, const SendRec& record)
        : TMessageItem2(archive, account, record)
    {
    }

    HRESULT STDMETHODCALLTYPE get_StartTime(DATE* out) override;
    HRESULT STDMETHODCALLTYPE get_EndTime(DATE* out) override;
    HRESULT STDMETHODCALLTYPE get_Title(BSTR* out) override { return Text(74, out); }
    HRESULT STDMETHODCALLTYPE get_SubTitle(BSTR* out) override { return Text(90, out); }
    HRESULT STDMETHODCALLTYPE get_Regisseur(BSTR* out) override { return Text(110, out); }
    HRESULT STDMETHODCALLTYPE get_Host(BSTR* out) override { return Text(116, out); }
    HRESULT STDMETHODCALLTYPE get_Actors(BSTR* out) override { return Text(142, out); }
    HRESULT STDMETHODCALLTYPE get_Music(BSTR* out) override { return Text(115, out); }
    HRESULT STDMETHODCALLTYPE get_Description(BSTR* out) override { return Text(139, out); }
    HRESULT STDMETHODCALLTYPE get_ShortDescription(BSTR* out) override { return Text(138, out); }
    HRESULT STDMETHODCALLTYPE get_Genre(BSTR* out) override { return Text(89, out); }
    HRESULT STDMETHODCALLTYPE get_Country(BSTR* out) override { return Text(94, out); }
    HRESULT STDMETHODCALLTYPE get_Year(BSTR* out) override { return Text(95, out); }
    HRESULT STDMETHODCALLTYPE get_Channel(BSTR* out) override { return Text(62, out); }
    HRESULT STDMETHODCALLTYPE get_Author(BSTR* out) override { return Text(113, out); }
    HRESULT STDMETHODCALLTYPE get_Script(BSTR* out) override { return Text(111, out); }
    HRESULT STDMETHODCALLTYPE get_AgeLimitation(BSTR* out) override { return Text(106, out); }

private:
    // A text value of the entry's property file.
    HRESULT Text(LONG id, BSTR* out);
};

} // namespace knapi
