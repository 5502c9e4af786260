// The mail item: the automation object of a mail-like entry (e-mail, fax, ZMail or SMS message) and the
// base of the appointment and task items. It holds a copy of the entry's record, its body, its address
// lists, its send options and its attachments, and it sends and stores itself through job files.
//
// The state and the work live in CMailItemBase; TMailItem binds them to one dual interface of the
// MailItem family (MailItem itself, or TaskItem and CalendarItem, which extend it), so that the derived
// items answer the MailItem members through their own interface's first slots. Other objects reach the
// item behind an interface with OwnObject<CMailItemBase>.
//
// Variants:
// - CMailItem: an archive entry, a job of the job list, or a new item of an archive (Archive.NewItem).
// - CMailItemEx: made from a record and entry files that are no archive entry (an imported or printed
//   message); its body, lists and attachments are loaded from those files at once.
// - CMailItemEx2: a CMailItemEx decrypted from another item; its identity and its saving refer to it.
#pragma once
#include "core/archive.h"
#include "core/automation.h"
#include "core/comguard.h"
#include "core/itemfactory.h"
#include "sendrec.h"
#include "items/jobfile.h"
#include "items/messageoptions.h"
#include "knapi32.h"
#include "owners.h"
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <windows.h>

namespace knapi {

class FolderNames;

class CAccount;
class CArchive;
class CFormattedText;
class CAddress;
class CAddresses;
class CAttachments;
class CSpecialJob;

// KnMessageSelectionTypes values of Save that are no data format.
const int kMsgSelDirect = 101;
const int kMsgSelReminder = 103;
const int kMsgSelDirectDocument = 104;

// Lets the task and calendar items add their properties to a job's or an entry's property file.
typedef std::function<bool(PropertyHandle* properties)> MailItemHook;

class CMailItemBase : public CFieldSource, public CMessageOptionsOwner {
public:
    explicit CMailItemBase(CAccount* account);
    ~CMailItemBase() override;
    CMailItemBase(const CMailItemBase&) = delete;
    CMailItemBase& operator=(const CMailItemBase&) = delete;

    // The item as its MailItem interface (no reference), and its parent (the archive, or none).
    virtual IDispatch* ItemDispatch() = 0;
    virtual IDispatch* ItemParent() const = 0;

    // Takes a copy of the whole record, the subject (string 4) and the entry number.
    void SetEntryRecord(const SendRec& record, int entryNumber);
    // An empty record of the item's own, without entry: how a new task or appointment starts.
    void SetEmptyRecord();
    // The whole record of another item copied over the item's own, with a new sender address made from
    // its display name and address (KNExecCommand 1).
    void TakeRecordOf(const SendRec& source);
    // The entry is a job of the job list instead of an archive entry.
    void MarkAsJob() { m_flags |= kJobEntryBit; }

    CAccount* AccountObject() const { return m_account; }
    SendRec* Record() const { return m_record; }
    // The record's values at a byte offset; 0 without a record.
    uint32_t RecordWord(int offset) const;
    void SetRecordWord(int offset, uint32_t value);
    uint8_t RecordByte(int offset) const;
    void SetRecordByte(int offset, uint8_t value);
    // An entry of an archive or of the job list (entry number not -1).
    bool IsEntry() const { return m_entryNumber != -1; }
    // The values carried from properties 242 and 310 of the entry (the body loader sets them).
    int32_t& Value242() { return m_value242; }
    int32_t& Value310() { return m_value310; }
    // The body loader marks the body as loaded before it fills the objects, so that their getters do
    // not load again.
    bool BodyLoaded() const { return (m_flags & kBodyLoadedBit) != 0; }
    void SetBodyLoaded() { m_flags |= kBodyLoadedBit; }

    // The item's objects, made on first use without loading anything; NULL when out of memory. The
    // item keeps them with an internal reference; callers add their own when they keep one.
    CFormattedText* BodyObject();
    CAddresses* ToList();
    CAddresses* CcList();
    CAddresses* BccList();
    CAddresses* ReplyToList();
    CAddress* SenderObject();
    CMessageOptions* OptionsObject();
    // Held objects, or NULL when none was made yet.
    CFormattedText* HeldBody() const { return m_body; }
    CAttachments* HeldAttachments() const { return m_attachments; }
    CMessageOptions* HeldOptions() const { return m_options; }
    CAddresses* HeldTo() const { return m_to; }

    // Loads body, lists and sender of an entry from its files once (not for new items).
    void LoadBody();
    // The listing of the entry's folder made by the walk that handed the item out; its first body load
    // takes from it which files the entry lacks.
    void SetWalkNames(std::shared_ptr<const FolderNames> names) { m_walkNames = std::move(names); }
    const FolderNames* WalkNames() const override { return m_walkNames.get(); }
    // Once the item writes its own files the listing no longer answers for them.
    void ForgetWalk() { m_walkNames.reset(); }

    // The document type as MailItem.Type computes it (Options bits 12-14, ExtDocType for type 5).
    static int DocumentType(const SendRec& record);
    // The item's record filled for a draft: subject (OEM), document type e-mail, the attachment bit.
    void InitDraftRecord(SendRec* record);
    // Reads the entry's record again into out; follows an entry that moved within its archive.
    HRESULT ReloadEntryRecord(SendRec* out);
    // A property of the entry's property file as text (ANSI); empty without record or property.
    BSTR GetPropertyText(int property);
    // The local base path of the entry's files (string 3), MAX_PATH bytes; empty without one.
    char* GetPropertyFileName(char* buffer);

    // The serial job made from the item last; the job lets go of the item when it goes.
    void KeepSpecialJob(CSpecialJob* job) { m_specialJob = job; }
    void ForgetSpecialJob(CSpecialJob* job)
    {
        if (m_specialJob == job) m_specialJob = nullptr;
    }

    // The message as the job writers see it, read from the item's objects now.
    HRESULT DescribeJob(JobMessage& message, bool forEntryRewrite = false);
    // Makes the entry's S/MIME property anew after a rewrite, as the options ask; false when the
    // message could not be signed or encrypted (an entry to be encrypted then keeps no clear body).
    bool ReapplySmime(const char* base);
    // Describes the message and makes a new job file for it (*job), with its server path and the same
    // path as this machine reaches it (MAX_PATH bytes each); noFile is the failure when no job file can
    // be made.
    HRESULT BeginJob(JobMessage& message, FILE** job, char* serverPath, char* localPath, HRESULT noFile);
    // One complete job for the current recipients (Type and Flags count only as VT_I4).
    HRESULT SendJob(const VARIANT& type, const VARIANT& flags, int utf8);
    // Send without looking for a saved reply or forward draft: split by recipient kind.
    HRESULT SendNow(const VARIANT& type, const VARIANT& flags);
    // Marks the entry replied or forwarded in its archive when its re-read record still has our file.
    void MarkAnswered(bool forward);

    // Saving (Save and Copy of the interface, and what the task and calendar items share).
    HRESULT SaveItemToArchive(const VARIANT& target, bool copy, uint32_t selector);
    HRESULT RewriteInPlace(const MailItemHook& hook);
    // Brings the stored record of the entry up to date after its files were written (Options and
    // FlagsEx as they were before); the parent archive's folder is entered for it.
    HRESULT StoreEntryRecord(uint16_t oldOptions, uint32_t oldFlagsEx);
    // Writes this message, decrypted from the outer entry, back into that entry, which is then signed
    // or encrypted again as this item's options ask.
    HRESULT SaveDecryptedInto(CMailItemBase* outer);
    HRESULT CreateEntryInArchive(const VARIANT& target, int itemType, int fallbackArchive, int* created,
                                 IMessageItem2** newItem, const MailItemHook& hook = MailItemHook());
    HRESULT DirectSave(const VARIANT& target, bool document);
    HRESULT ReminderSave(const VARIANT& target);
    // Writes the body's HTML (property 1, 230) and the inline-attachment records (16). The HTML text is
    // UTF-8; without the flag it is stored as OEM with a windows-1252 charset declaration.
    bool WriteHtmlBody(PropertyHandle* properties, int utf8);
    bool WriteHtmlText(PropertyHandle* properties, int utf8, const std::string& html, const std::string& charset);
    bool WriteInlineRecords(PropertyHandle* properties);
    // Writes the values the options' send-notify object hands out (IEXTSendCallback) into the property
    // file of a job or entry whose local path is given.
    void WriteSendCallbackValues(PropertyHandle* properties, const char* localPath);
    // Fills a record and temporary entry files for a conversion (Archive.GetArchiveEntryByID, the task
    // and calendar builders); false on failure.
    bool BuildEntryRecord(SendRec* record);
    // Writes the item as an Internet message file of the library's temporary folder, whose name goes
    // into the buffer (MAX_PATH bytes); the temporary entry files are removed again. False on failure.
    bool SaveAsEml(char* fileName);

    // CFieldSource.
    SendRec* FieldRecord() override { return m_record; }
    bool FieldPropertyFile(char* buffer, size_t size) override;
    bool IsJobEntry() const override { return (m_flags & kJobEntryBit) != 0; }
    int EntryNumber() const override { return m_entryNumber; }

    // CMessageOptionsOwner.
    SendRec* OptionsRecord() override { return m_record; }
    LONG& SendServiceValue() override { return m_sendService; }
    LONG& SensitivityValue() override { return m_sensitivity; }

    // The MailItem members; TMailItem forwards its interface to them.
    HRESULT DoAccount(::Account** out);
    virtual HRESULT DoId(VARIANT* out);
    virtual HRESULT DoSave(VARIANT target, VARIANT type);
    HRESULT DoDelete();
    virtual HRESULT DoAttachments(Attachments** out);
    HRESULT DoType(KnItemTypes* out);
    HRESULT DoChangeType(KnItemTypes type, MessageItem** out);
    HRESULT DoGetSubject(BSTR* out);
    HRESULT DoPutSubject(BSTR text);
    HRESULT DoSend(VARIANT type, VARIANT flags);
    HRESULT DoBodyText(FormattedText** out);
    HRESULT DoFrom(Address** out);
    HRESULT DoCc(Addresses** out);
    HRESULT DoRecipients(Addresses** out);
    HRESULT DoReplyTo(Addresses** out);
    HRESULT DoBcc(Addresses** out);
    HRESULT DoOptions(MessageOptions** out);
    HRESULT DoReceived(VARIANT_BOOL* out);
    HRESULT DoTo(BSTR* out);
    HRESULT DoStatusTime(VARIANT* out);
    HRESULT DoCopy(Archive* archive);
    virtual HRESULT DoReply(VARIANT target, VARIANT flags);
    virtual HRESULT DoForward(VARIANT target, VARIANT flags);
    HRESULT DoWaiting(VARIANT_BOOL* out);
    HRESULT DoVCard(VARIANT* out);
    // The VCard option: unless the item carries a card already, the user's own contact goes along as
    // a card named after the contact.
    void AttachUserVCard();
    HRESULT DoError(long* out);
    HRESULT DoDestination(BSTR* out);
    HRESULT DoTextSource(BSTR* out);
    HRESULT DoFields(IDispatch** out);
    HRESULT DoFlags(KnMailFlags* out);
    HRESULT DoSendTime(VARIANT* out);
    HRESULT DoGetViewed(VARIANT_BOOL* out);
    HRESULT DoPutViewed(VARIANT_BOOL viewed);
    HRESULT DoIsExternal(VARIANT_BOOL* out);

protected:
    static const uint8_t kRecordBit = 1;
    static const uint8_t kBodyLoadedBit = 2;
    static const uint8_t kJobEntryBit = 4;

    // Reply (forward = false) or Forward: mark the answered entry, send, track.
    HRESULT Answer(const VARIANT& target, const VARIANT& flags, bool forward);
    // Runs the body loader over the entry files named by the record.
    void RunBodyLoader();
    // The parent's Archive interface (one reference) and our archive object behind it; false when the
    // parent is no archive of ours.
    bool ParentArchive(ComRef<Archive>& archive, CArchive** object) const;
    // Gives a list its parent and account; the item keeps it with an internal reference.
    CAddresses* MakeList(CAddresses*& list);
    // The record of a new entry that CreateEntryInArchive made, and the entry's field source; NULL when
    // it has none. The caller keeps its reference to the entry either way.
    static SendRec* NewEntryRecord(IMessageItem2* entry, CFieldSource** source);
    // Fills a new entry of a task or appointment from the item: the priority into its record, then its
    // files: the body as UTF-8 (with its HTML and charset), the address lists, what the hook writes and
    // the attachments. E_FAIL when the entry has no property file (the caller keeps the entry); otherwise
    // S_OK, and *ok turns false when a part could not be written.
    HRESULT FillNewEntry(IMessageItem2* entry, CFieldSource* source, SendRec* record, const MailItemHook& hook,
                         bool* ok);

    CAccount* m_account;
    std::shared_ptr<const FolderNames> m_walkNames;
    CSpecialJob* m_specialJob = nullptr; // the latest serial job made from this item; it keeps the item alive
    int m_entryNumber = -1;
    int32_t m_value242 = -1;
    int32_t m_value310 = 0;
    CAttachments* m_attachments = nullptr;
    uint8_t m_flags = 0;
    SendRec* m_record = nullptr;
    CFormattedText* m_body = nullptr;
    CAddress* m_sender = nullptr;
    CAddresses* m_cc = nullptr;
    CAddresses* m_bcc = nullptr;
    CAddresses* m_to = nullptr;
    CAddresses* m_replyTo = nullptr;
    CMessageOptions* m_options = nullptr;
    ComBstr m_subject;
    LONG m_sendService = 0;
    LONG m_sensitivity = 0;
};

// The source of the automation errors of an item of the family, by its interface.
const wchar_t* ItemErrorSource(REFIID iid);

// The MailItem members on an interface of the family.
template <class Iface>
class TMailItem : public CAutomationImpl<Iface, MailItem, MessageItem>, public CMailItemBase {
public:
    TMailItem(IDispatch* parent, CAccount* account)
        : CAutomationImpl<Iface, MailItem, MessageItem>(parent), CMailItemBase(account)
    {
    }

    IDispatch* ItemDispatch() override { return static_cast<Iface*>(this); }
    IDispatch* ItemParent() const override { return this->Parent(); }

    // Every member runs under the guard of the item's own interface.
    template <class Body>
    HRESULT Guard(Body&& body)
    {
        return Guarded(__uuidof(Iface), ItemErrorSource(__uuidof(Iface)), body);
    }

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return this->GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override { return Guard([&] { return DoAccount(out); }); }
    HRESULT STDMETHODCALLTYPE get__ID(VARIANT* out) override { return Guard([&] { return DoId(out); }); }
    HRESULT STDMETHODCALLTYPE Save(VARIANT target, VARIANT type) override
    {
        ForgetWalk();
        return Guard([&] { return DoSave(target, type); });
    }
    HRESULT STDMETHODCALLTYPE Delete() override
    {
        ForgetWalk();
        return Guard([&] { return DoDelete(); });
    }
    HRESULT STDMETHODCALLTYPE get_Attachments(Attachments** out) override
    {
        return Guard([&] { return DoAttachments(out); });
    }
    HRESULT STDMETHODCALLTYPE get_Type(KnItemTypes* out) override { return Guard([&] { return DoType(out); }); }
    HRESULT STDMETHODCALLTYPE ChangeType(KnItemTypes type, MessageItem** out) override
    {
        ForgetWalk();
        return Guard([&] { return DoChangeType(type, out); });
    }
    HRESULT STDMETHODCALLTYPE get_Subject(BSTR* out) override { return Guard([&] { return DoGetSubject(out); }); }
    HRESULT STDMETHODCALLTYPE put_Subject(BSTR text) override { return Guard([&] { return DoPutSubject(text); }); }
    HRESULT STDMETHODCALLTYPE Send(VARIANT type, VARIANT flags) override
    {
        ForgetWalk();
        return Guard([&] { return DoSend(type, flags); });
    }
    HRESULT STDMETHODCALLTYPE get_BodyText(FormattedText** out) override
    {
        return Guard([&] { return DoBodyText(out); });
    }
    HRESULT STDMETHODCALLTYPE get_From(Address** out) override { return Guard([&] { return DoFrom(out); }); }
    HRESULT STDMETHODCALLTYPE get_CC(Addresses** out) override { return Guard([&] { return DoCc(out); }); }
    HRESULT STDMETHODCALLTYPE get_Recipients(Addresses** out) override
    {
        return Guard([&] { return DoRecipients(out); });
    }
    HRESULT STDMETHODCALLTYPE get_ReplyTo(Addresses** out) override { return Guard([&] { return DoReplyTo(out); }); }
    HRESULT STDMETHODCALLTYPE get_BCC(Addresses** out) override { return Guard([&] { return DoBcc(out); }); }
    HRESULT STDMETHODCALLTYPE get_Options(MessageOptions** out) override
    {
        return Guard([&] { return DoOptions(out); });
    }
    HRESULT STDMETHODCALLTYPE get_Received(VARIANT_BOOL* out) override
    {
        return Guard([&] { return DoReceived(out); });
    }
    HRESULT STDMETHODCALLTYPE get_To(BSTR* out) override { return Guard([&] { return DoTo(out); }); }
    HRESULT STDMETHODCALLTYPE get_StatusTime(VARIANT* out) override { return Guard([&] { return DoStatusTime(out); }); }
    HRESULT STDMETHODCALLTYPE Copy(Archive* archive) override
    {
        ForgetWalk();
        return Guard([&] { return DoCopy(archive); });
    }
    HRESULT STDMETHODCALLTYPE Reply(VARIANT target, VARIANT flags) override
    {
        ForgetWalk();
        return Guard([&] { return DoReply(target, flags); });
    }
    HRESULT STDMETHODCALLTYPE Forward(VARIANT target, VARIANT flags) override
    {
        ForgetWalk();
        return Guard([&] { return DoForward(target, flags); });
    }
    HRESULT STDMETHODCALLTYPE get_Waiting(VARIANT_BOOL* out) override { return Guard([&] { return DoWaiting(out); }); }
    HRESULT STDMETHODCALLTYPE get_VCard(VARIANT* out) override { return Guard([&] { return DoVCard(out); }); }
    HRESULT STDMETHODCALLTYPE get_Error(long* out) override { return Guard([&] { return DoError(out); }); }
    HRESULT STDMETHODCALLTYPE get_Destination(BSTR* out) override { return Guard([&] { return DoDestination(out); }); }
    HRESULT STDMETHODCALLTYPE get_TextSource(BSTR* out) override { return Guard([&] { return DoTextSource(out); }); }
    HRESULT STDMETHODCALLTYPE get_Fields(IDispatch** out) override
    {
        // Fields can write the entry's files.
        ForgetWalk();
        return Guard([&] { return DoFields(out); });
    }
    HRESULT STDMETHODCALLTYPE get_Flags(KnMailFlags* out) override { return Guard([&] { return DoFlags(out); }); }
    HRESULT STDMETHODCALLTYPE get_SendTime(VARIANT* out) override { return Guard([&] { return DoSendTime(out); }); }
    HRESULT STDMETHODCALLTYPE get_Viewed(VARIANT_BOOL* out) override { return Guard([&] { return DoGetViewed(out); }); }
    HRESULT STDMETHODCALLTYPE put_Viewed(VARIANT_BOOL viewed) override
    {
        ForgetWalk();
        return Guard([&] { return DoPutViewed(viewed); });
    }
    HRESULT STDMETHODCALLTYPE get_IsExternal(VARIANT_BOOL* out) override
    {
        return Guard([&] { return DoIsExternal(out); });
    }
};

class CMailItem : public TMailItem<MailItem> {
public:
    // parent: the archive that holds the entry, or none.
    CMailItem(IDispatch* parent, CAccount* account) : TMailItem(parent, account) {}
};

// A mail item made from a record and entry files that are no archive entry; created with one
// reference, without parent. Status becomes 9 and Owner -1 in its copy.
class CMailItemEx : public CMailItem {
public:
    CMailItemEx(const SendRec& record, CAccount* account);
    HRESULT DoSave(VARIANT target, VARIANT type) override;
    HRESULT DoAttachments(Attachments** out) override;
};

// A CMailItemEx decrypted from another item, whose MailItem interface it keeps; it also answers
// MailItemEx.
class CMailItemEx2 : public CMailItemEx {
public:
    CMailItemEx2(const SendRec& record, CAccount* account, IUnknown* outer);
    ~CMailItemEx2() override;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    HRESULT DoId(VARIANT* out) override;
    HRESULT DoSave(VARIANT target, VARIANT type) override;
    HRESULT DoReply(VARIANT target, VARIANT flags) override;
    HRESULT DoForward(VARIANT target, VARIANT flags) override;
    MailItem* OuterItem() const { return m_outer.Get(); }
    // The entry files were made for this item alone: they go with it.
    void OwnEntryFiles(const std::string& base) { m_ownedBase = base; }

private:
    ComRef<MailItem> m_outer;
    std::string m_ownedBase;
};

// What the factories of the mail, task and calendar items share: the item of an entry record (record
// given; marked as a job entry when `job` is set) or a new, empty item (no record), made with the archive
// as parent; one reference.
template <class Item, class Iface>
HRESULT MakeArchiveItem(CArchive* archive, const SendRec* record, int entryNumber, bool job, MessageItem** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!archive) return E_FAIL;
    Item* item = new (std::nothrow) Item(static_cast<Archive*>(archive), archive->AccountObject());
    if (!item) return E_OUTOFMEMORY;
    item->AddRef();
    if (record) {
        item->SetEntryRecord(*record, entryNumber);
        if (job) item->MarkAsJob();
    }
    *out = reinterpret_cast<MessageItem*>(static_cast<Iface*>(item));
    return S_OK;
}

// The mail item of an entry record for the archive factories: made with the archive as parent, takes
// the record and the entry number, marked as a job entry when `job` is set; one reference.
HRESULT MakeMailItem(CArchive* archive, const SendRec& record, int entryNumber, bool job, MessageItem** out);
// A new, empty mail item of an archive (Archive.NewItem); one reference.
HRESULT MakeNewMailItem(CArchive* archive, MessageItem** out);
// A CMailItemEx of the account over the entry files of a body file's path (Account.ExecCommand 1); one
// reference.
HRESULT MakeMailItemFromFile(CAccount* account, const char* path, MailItem** out);
// Whether the entry of a mail item changed on the server (Account.ExecCommand 30): E_FAIL for an item
// without entry number or record.
HRESULT MailEntryChanged(IUnknown* item, bool* changed);

} // namespace knapi
