// The message item: the smallest automation object of an archive entry (its identity, subject and
// deletion), and the fax, voice and link items that add their own interfaces on the same state.
//
// The state and the members' work live in CMessageItemBase; TMessageItem binds them to one dual
// interface of the MessageItem family, so that the fax, voice and link items answer MessageItem
// through their own interface's first slots.
#pragma once
#include "core/automation.h"
#include "core/itemfactory.h"
#include "knapi32.h"
#include "sendrec.h"
#include <cstdint>
#include <windows.h>

namespace knapi {

class CAccount;
class CArchive;

// What every item of the library does with an entry record and the entry on the server; the
// MessageItem2 family uses the same work.

// A typed string of the record as a new BSTR (OEM to UTF-16); empty when missing or without record.
HRESULT RecordStringOut(SendRec* record, int number, BSTR* out);
// Stores a text (UTF-16 to OEM) as a typed string of the record, cut to maxLength characters; a null
// or empty text removes the string. E_FAIL without record.
HRESULT RecordStringIn(SendRec* record, int number, BSTR text, int maxLength);
// The account as the Account interface, one reference.
HRESULT AccountOut(CAccount* account, ::Account** out);
// An entry's side file, localised: its FileName (string 3) with the extension in place of the name's own
// one. An archive entry's name has none; a temporary entry is named after its body file ("JOB1234.001"),
// so that its body is that file and its property file "JOB1234.0tx", as the property functions and the
// entry-file routines find them. Empty when the record names no file.
void EntryFilePath(CAccount* account, SendRec* record, const char* extension, char* buffer, size_t size);
// Deletes an entry: a job through the job list, an archive entry in the parent archive's folder.
HRESULT DeleteEntry(CAccount* account, IDispatch* parent, bool job, uint32_t entryNumber);
// The archive object behind an archive interface, or NULL when it is not one of ours.
CArchive* ArchiveObject(Archive* archive);
// The VARIANT a by-reference VARIANT points at, else the VARIANT itself.
const VARIANT* DerefVariant(const VARIANT* value);

class CMessageItemBase : public CFieldSource {
public:
    explicit CMessageItemBase(CAccount* account) : m_account(account) {}
    ~CMessageItemBase() override;
    CMessageItemBase(const CMessageItemBase&) = delete;
    CMessageItemBase& operator=(const CMessageItemBase&) = delete;

    // Takes a copy of the entry's record and its number; called once, right after construction.
    void SetEntryRecord(const SendRec& record, int entryNumber);
    // The entry is an outgoing job of the job list instead of an archive entry.
    void MarkAsJob() { m_flags |= kJobEntry; }

    CAccount* AccountObject() const { return m_account; }
    SendRec* Record() const { return m_record; }

    // What the field collections read.
    SendRec* FieldRecord() override { return m_record; }
    bool FieldPropertyFile(char*, size_t) override { return false; }
    bool IsJobEntry() const override { return (m_flags & kJobEntry) != 0; }
    int EntryNumber() const override { return m_entryNumber; }

protected:
    static const uint32_t kJobEntry = 1;

    HRESULT IdOut(VARIANT* out);
    HRESULT Remove(IDispatch* parent) { return DeleteEntry(m_account, parent, IsJobEntry(), m_entryNumber); }
    // The entry's body file (".001") as a local path in a VT_BSTR.
    HRESULT BodyPathOut(VARIANT* out);
    HRESULT FieldsOut(IDispatch* item, IDispatch** out);

    CAccount* m_account;
    int m_entryNumber = 0;
    SendRec* m_record = nullptr;
    uint32_t m_flags = 0;
};

// The MessageItem members on an interface of the family. Save, Type and ChangeType are the class's.
template <class Iface>
class TMessageItem : public CAutomationImpl<Iface, MessageItem>, public CMessageItemBase {
public:
    TMessageItem(IDispatch* archive, CAccount* account)
        : CAutomationImpl<Iface, MessageItem>(archive), CMessageItemBase(account)
    {
    }

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return this->GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override { return AccountOut(m_account, out); }
    HRESULT STDMETHODCALLTYPE get__ID(VARIANT* out) override { return IdOut(out); }
    HRESULT STDMETHODCALLTYPE Delete() override { return Remove(this->Parent()); }
    HRESULT STDMETHODCALLTYPE get_Attachments(Attachments** out) override
    {
        if (IsWritablePointer(out)) *out = nullptr;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE get_Subject(BSTR* out) override { return RecordStringOut(m_record, kSRSubject, out); }
    HRESULT STDMETHODCALLTYPE put_Subject(BSTR text) override
    {
        return RecordStringIn(m_record, kSRSubject, text, kSubjectLength);
    }

    static const int kSubjectLength = 95;
};

class CMessageItem : public TMessageItem<MessageItem> {
public:
    CMessageItem(IDispatch* archive, CAccount* account) : TMessageItem(archive, account) {}

    HRESULT STDMETHODCALLTYPE Save(VARIANT, VARIANT) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE get_Type(KnItemTypes* out) override;
    HRESULT STDMETHODCALLTYPE ChangeType(KnItemTypes, MessageItem** out) override;
};

class CFaxItem : public TMessageItem<FaxItem> {
public:
    CFaxItem(IDispatch* archive, CAccount* account) : TMessageItem(archive, account) {}

    // Sends the fax into another archive as a job.
    HRESULT STDMETHODCALLTYPE Save(VARIANT target, VARIANT type) override;
    HRESULT STDMETHODCALLTYPE get_Type(KnItemTypes* out) override;
    HRESULT STDMETHODCALLTYPE ChangeType(KnItemTypes, MessageItem** out) override;
    HRESULT STDMETHODCALLTYPE get_To(BSTR* out) override { return RecordStringOut(m_record, kSRTo, out); }
    HRESULT STDMETHODCALLTYPE get_PageCount(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Image(VARIANT* out) override { return BodyPathOut(out); }
    HRESULT STDMETHODCALLTYPE get_Fields(IDispatch** out) override
    {
        return FieldsOut(static_cast<FaxItem*>(this), out);
    }
    HRESULT STDMETHODCALLTYPE Copy(Archive* destination) override { return Transfer(destination, kCopyOption); }
    HRESULT STDMETHODCALLTYPE Move(Archive* destination) override { return Transfer(destination, kMoveOption); }

    // The base path of the entry's files (string 3, localised) in a buffer of MAX_PATH bytes; empty
    // without record. The property store puts its own extension on it.
    char* GetPropertyFileName(char* buffer);
    bool FieldPropertyFile(char* buffer, size_t size) override;

private:
    static const uint32_t kMoveOption = 8;
    static const uint32_t kCopyOption = 9;
    HRESULT Transfer(Archive* destination, uint32_t option);
};

class CVoiceItem : public TMessageItem<VoiceItem> {
public:
    CVoiceItem(IDispatch* archive, CAccount* account) : TMessageItem(archive, account) {}

    HRESULT STDMETHODCALLTYPE Save(VARIANT, VARIANT) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE get_Type(KnItemTypes* out) override;
    HRESULT STDMETHODCALLTYPE ChangeType(KnItemTypes, MessageItem** out) override;
    HRESULT STDMETHODCALLTYPE get_To(BSTR* out) override { return RecordStringOut(m_record, kSRTo, out); }
    HRESULT STDMETHODCALLTYPE get_Content(VARIANT* out) override { return BodyPathOut(out); }
    HRESULT STDMETHODCALLTYPE get_Fields(IDispatch** out) override
    {
        return FieldsOut(static_cast<VoiceItem*>(this), out);
    }
    HRESULT STDMETHODCALLTYPE get_Caller(BSTR* out) override { return RecordStringOut(m_record, kSRFrom, out); }
};

class CLinkItem : public TMessageItem<LinkItem> {
public:
    CLinkItem(IDispatch* archive, CAccount* account) : TMessageItem(archive, account) {}

    // Writes the entry record: a new link into the target archive (or the parent), an existing one
    // back under its number.
    HRESULT STDMETHODCALLTYPE Save(VARIANT target, VARIANT type) override;
    HRESULT STDMETHODCALLTYPE get_Type(KnItemTypes* out) override;
    HRESULT STDMETHODCALLTYPE ChangeType(KnItemTypes type, MessageItem** out) override;
    HRESULT STDMETHODCALLTYPE get_Target(BSTR* out) override { return RecordStringOut(m_record, kTargetString, out); }
    HRESULT STDMETHODCALLTYPE put_Target(BSTR text) override
    {
        return RecordStringIn(m_record, kTargetString, text, -1);
    }

    static const int kTargetString = 40;
};

} // namespace knapi
