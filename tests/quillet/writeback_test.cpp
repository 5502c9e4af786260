// The write-back against the embedded server: device records of each kind written as new, changed
// and deleted items, read back through the object library's COM objects; the ID records that follow
// a save, and the ones a refused save leaves alone; device keys that name nothing; and the server's
// attachments that never reached the handheld.
#include "server_fixture.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "identries.h"
#include "mailmessage.h"
#include "runcontext.h"
#include "serverreadout.h"
#include "syncrecords.h"
#include "writeback.h"

using servertest::BString;
using servertest::DateValue;
using servertest::MakeDate;
using servertest::PlainFileTime;
using servertest::SameFileTime;
using servertest::ServerTest;

namespace {

// The value is copied first because VariantChangeType converts in place and the caller's VARIANT
// must stay as it was. When the conversion fails the result is an all-zero SYSTEMTIME, so a day or
// hour check fails instead of reading undefined fields.
SYSTEMTIME SystemOf(const VARIANT& value)
{
    ComVariant copy;
    // const_cast only because VariantCopy takes a non-const source.
    VariantCopy(&copy.v, const_cast<VARIANT*>(&value));
    SYSTEMTIME st = {};
    if (SUCCEEDED(VariantChangeType(&copy.v, &copy.v, 0, VT_DATE))) VariantTimeToSystemTime(V_DATE(&copy.v), &st);
    return st;
}

// Calls a getter lambda taking a BSTR* and hands back its text as a CString through GetText, so
// checks can compare against narrow literals.
template <class Getter>
CString Text(Getter getter)
{
    CString text;
    GetText(getter, text);
    return text;
}

// Property IDs handed to EntryFields::Text to read the subject, sender, recipient and contact
// fields straight off a server entry.
const LONG FieldSubjectID = static_cast<LONG>(0x8000803B);
const LONG FieldSRToID = static_cast<LONG>(0x80008038);
const LONG FieldSRFromID = static_cast<LONG>(0x80008039);
const LONG FieldSRFromDisplayID = static_cast<LONG>(0x80008062);
const LONG FieldLastNameID = static_cast<LONG>(0xE000800A);
const LONG FieldFirstNameID = static_cast<LONG>(0xE0008008);
const LONG FieldSMSNumberID = static_cast<LONG>(0xE0008016);
const LONG FieldPhoneMobileID = static_cast<LONG>(0xE0008011);
const LONG FieldCityID = static_cast<LONG>(0xE0008004);

class WriteBack : public ServerTest {
protected:
    // SyncTempFolder ends in a backslash, so file names can be appended to it directly, as the
    // attachment test does with its receive name. The three attachment settings are set for every
    // test of the fixture.
    void SetUp() override
    {
        ServerTest::SetUp();
        // Saved before the override so TearDown can put the process-wide folder back.
        m_oldTemp = SyncTempFolder;
        SyncTempFolder = (m_folder.Path() + "\\temp\\").c_str();
        CreateDirectoryA(SyncTempFolder, nullptr);
        SyncSettings.Attachments = 1;
        SyncSettings.AttachmentMaxSize = 1000;
        SyncSettings.AttachmentOldMaxSize = 0;
    }
    void TearDown() override
    {
        // Restored before the base TearDown, in the reverse order of SetUp.
        SyncTempFolder = m_oldTemp;
        ServerTest::TearDown();
    }

    // A mail in the archive, with the attachments given (paths of files).
    CString SeedMail(Archive* archive, const wchar_t* subject, const std::vector<std::string>& files = {})
    {
        // Each file in the list becomes an attachment; the mail is saved afterwards, and its
        // server ID is formed from the saved item's file name.
        ComRef<MailItem> mail = NewItem<MailItem>(archive, KnEMailItem, IID_MailItem);
        EXPECT_EQ(S_OK, mail->put_Subject(BString(subject)));
        if (!files.empty()) {
            ComRef<Attachments> attachments;
            EXPECT_EQ(S_OK, mail->get_Attachments(attachments.Out()));
            for (const std::string& path : files) {
                ComVariant file;
                ComVariant::Text(file, path.c_str());
                ComRef<Attachment> added;
                EXPECT_EQ(S_OK, attachments->Add(file.v, BString(L""), added.Out()));
            }
        }
        SaveMail(mail.Get());
        return MailServerIDOf(archive, mail.Get());
    }
    // The server ID of a mail, as the read-out forms it (no broadcast copy).
    static CString MailServerIDOf(Archive* archive, MessageItem* item)
    {
        // "00" is appended to the file name before it is made relative; the job test shows a job's
        // server ID is the relative path without it.
        return RelativeArchivePath(FileNameOf(archive, item) + "00");
    }
    // For typed items such as MailItem: the non-template overload is an exact match only for
    // MessageItem*, so every other item type ends up here and is first queried for MessageItem.
    template <class Item>
    static CString MailServerIDOf(Archive* archive, Item* item)
    {
        ComRef<MessageItem> plain;
        EXPECT_TRUE(plain.QueryFrom(item, IID_MessageItem));
        return MailServerIDOf(archive, plain.Get());
    }

    // Every item of the archive.
    static std::vector<ComRef<MessageItem>> Items(Archive* archive)
    {
        // Walks indexes 0 to count-1; an index the server fails to return is skipped, so the
        // result can be shorter than Count.
        std::vector<ComRef<MessageItem>> result;
        ComRef<MessageItems> items;
        EXPECT_EQ(S_OK, archive->get_AllItems(items.Out()));
        long count = 0;
        EXPECT_EQ(S_OK, items->get_Count(&count));
        for (long i = 0; i < count; i++) {
            ComVariant index;
            ComVariant::Long(index, i);
            ComRef<MessageItem> item;
            if (SUCCEEDED(items->Item(index.v, item.Out())) && item) result.push_back(std::move(item));
        }
        return result;
    }
    // The entry record of an item of the archive with that subject; empty when there is none.
    static ComRef<IMessageItem2> EntryBySubject(Archive* archive, const char* subject)
    {
        // Returns the entry of the first item with that subject; the HRESULT of
        // GetArchiveEntryByID is not checked, so a failed lookup also gives an empty reference.
        for (auto& item : Items(archive)) {
            if (Text([&](BSTR* out) { return item->get_Subject(out); }) != subject) continue;
            ComVariant id;
            item->get__ID(&id.v);
            ComRef<IMessageItem2> entry;
            archive->GetArchiveEntryByID(id.v, entry.Out());
            return entry;
        }
        return ComRef<IMessageItem2>();
    }
    template <class T>
    static ComRef<T> ItemBySubject(Archive* archive, const char* subject, REFIID iid)
    {
        ComRef<T> typed;
        for (auto& item : Items(archive)) {
            // The loop does not stop at a match, so the last item with the subject wins; no match
            // leaves the reference empty.
            if (Text([&](BSTR* out) { return item->get_Subject(out); }) == subject) typed.QueryFrom(item.Get(), iid);
        }
        return typed;
    }
    static std::vector<CString> Subjects(Archive* archive)
    {
        std::vector<CString> result;
        for (auto& item : Items(archive)) result.push_back(Text([&](BSTR* out) { return item->get_Subject(out); }));
        // Sorted so checks against an expected list do not depend on the archive's order.
        std::sort(result.begin(), result.end(), [](const CString& a, const CString& b) { return a.Compare(b) < 0; });
        return result;
    }

    static IDEntry* AddMailID(ArchiveEntry& entry, const CString& serverID, const char* deviceEntryID)
    {
        // Returns the record so the caller can preset its checksum or times, as the refused-save
        // tests do.
        auto* id = new IDEntry;
        id->Set(deviceEntryID, serverID, 0, false);
        entry.IDList.Add(id);
        return id;
    }
    // Looks up by device entry ID, as mail and job records are keyed; null when absent, which the
    // tests use to see that a record was dropped or moved.
    static const IDEntry* RecordOf(const IDRecordList& list, const char* deviceEntryID)
    {
        for (INT_PTR i = 0; i < list.GetSize(); i++) {
            const auto* id = static_cast<const IDEntry*>(list.GetAt(i));
            if (id->DeviceEntryID == deviceEntryID) return id;
        }
        return nullptr;
    }
    // Looks up by device number, as contact, task and appointment records are keyed; callers pass
    // long literals such as 11L.
    static const IDEntry* RecordOf(const IDRecordList& list, LONG number)
    {
        for (INT_PTR i = 0; i < list.GetSize(); i++) {
            const auto* id = static_cast<const IDEntry*>(list.GetAt(i));
            if (id->DeviceNumber == number) return id;
        }
        return nullptr;
    }

    static CMailMessage* DeviceMail(ArchiveEntry& entry, const char* deviceEntryID, const char* subject)
    {
        auto* mail = new CMailMessage;
        mail->DeviceEntryID = deviceEntryID;
        mail->Subject = subject;
        // The archive type is copied from the entry so the record is written as the entry's kind
        // of mail.
        mail->ArchiveType = entry.ArchiveType;
        entry.AddDeviceItem(mail);
        return mail;
    }

    // Holds the archive's record file open without sharing, as another process busy with it would:
    // the server can neither list nor store the archive's entries until the guard goes.
    class BusyArchive {
    public:
        explicit BusyArchive(const CString& entryFileName)
        {
            // Keeps everything up to and including the last backslash; with no backslash
            // ReverseFind gives -1, Left(0) gives an empty folder, and archive.dat is looked for
            // relative to the current directory.
            const CString folder = entryFileName.Left(entryFileName.ReverseFind('\\') + 1);
            // Share mode 0 denies every other open of the file while the handle is held.
            m_file = CreateFileA(folder + "archive.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            EXPECT_NE(INVALID_HANDLE_VALUE, m_file);
        }
        ~BusyArchive() { CloseHandle(m_file); }

    private:
        HANDLE m_file;
    };

    CString m_oldTemp;
};

// A server entry whose saves and submissions the server refuses; everything else reaches the real
// entry.
class RefusingEntry : public IMessageItem2 {
public:
    // Holds a reference on the real entry until the wrapper goes.
    explicit RefusingEntry(IMessageItem2* real) : m_real(real) { real->AddRef(); }
    ~RefusingEntry() { m_real->Release(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        // Only these three interfaces are answered, each with the wrapper itself, so a
        // QueryInterface by the code under test never reaches the real entry around it.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IMessageItem2) {
            *out = static_cast<IMessageItem2*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    // Counts start at 1 and Release never deletes, since the object lives on the test's stack.
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }  // lives on the test's stack
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override { return m_real->GetTypeInfoCount(n); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID l, ITypeInfo** t) override
    {
        return m_real->GetTypeInfo(i, l, t);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID r, LPOLESTR* n, UINT c, LCID l, DISPID* d) override
    {
        return m_real->GetIDsOfNames(r, n, c, l, d);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID d, REFIID r, LCID l, WORD f, DISPPARAMS* p, VARIANT* v, EXCEPINFO* e,
                                     UINT* a) override
    {
        return m_real->Invoke(d, r, l, f, p, v, e, a);
    }
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** p) override { return m_real->get_Parent(p); }
    HRESULT STDMETHODCALLTYPE get_Account(Account** p) override { return m_real->get_Account(p); }
    HRESULT STDMETHODCALLTYPE get__ID(VARIANT* p) override { return m_real->get__ID(p); }
    // Save counts the attempt and refuses; Delete and Send refuse without counting; every other
    // call is forwarded to the real entry.
    HRESULT STDMETHODCALLTYPE Save(VARIANT, VARIANT) override
    {
        saves++;
        return E_ACCESSDENIED;
    }
    HRESULT STDMETHODCALLTYPE Delete() override { return E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE get_Attachments(Attachments** p) override { return m_real->get_Attachments(p); }
    HRESULT STDMETHODCALLTYPE get_Type(KnItemTypes* p) override { return m_real->get_Type(p); }
    HRESULT STDMETHODCALLTYPE ChangeType(KnItemTypes t, MessageItem** p) override { return m_real->ChangeType(t, p); }
    HRESULT STDMETHODCALLTYPE get_Subject(BSTR* p) override { return m_real->get_Subject(p); }
    HRESULT STDMETHODCALLTYPE put_Subject(BSTR p) override { return m_real->put_Subject(p); }
    HRESULT STDMETHODCALLTYPE get_Fields(IDispatch** p) override { return m_real->get_Fields(p); }
    HRESULT STDMETHODCALLTYPE Move(Archive* a, VARIANT_BOOL m) override { return m_real->Move(a, m); }
    HRESULT STDMETHODCALLTYPE GetProperty(LONG id, short t, VARIANT* v) override
    {
        return m_real->GetProperty(id, t, v);
    }
    HRESULT STDMETHODCALLTYPE SetProperty(LONG id, VARIANT v) override { return m_real->SetProperty(id, v); }
    HRESULT STDMETHODCALLTYPE Send() override { return E_ACCESSDENIED; }
    HRESULT STDMETHODCALLTYPE Transfer(Archive* a, IMessageItem2** p) override { return m_real->Transfer(a, p); }
    HRESULT STDMETHODCALLTYPE ExecCommand(LONG c, VARIANT v, VARIANT* r) override
    {
        return m_real->ExecCommand(c, v, r);
    }

    // Lets a test see how many save attempts were made, for example that a refused save is tried
    // exactly once.
    int saves = 0;

private:
    IMessageItem2* m_real;
    ULONG m_refs = 1;
};

} // namespace

TEST_F(WriteBack, MailsNewChangedAndDeletedOnTheDeviceReachTheInbox)
{
    // Two server mails get ID records tying them to device IDs; the third device mail has none and
    // so must be created as new.
    ComRef<Archive> inbox = Special(KnArchivePersonalIn);
    const CString changedID = SeedMail(inbox.Get(), L"alt");
    const CString deletedID = SeedMail(inbox.Get(), L"weg");
    ArchiveEntry* entry = AddEntry(Mail, ArchiveID(inbox.Get()), 1);
    AddMailID(*entry, changedID, "dev-changed");
    AddMailID(*entry, deletedID, "dev-deleted");

    CMailMessage* changed = DeviceMail(*entry, "dev-changed", "ge\xe4ndert");
    changed->Viewed = 1;
    changed->Importance = 2;
    changed->Body = "Neuer Text\r\nZeile zwei";
    changed->SenderLine = "\"Anna\" <anna@example.org>";
    changed->SenderName = "Anna";
    changed->Recipients.emplace_back("Bert", "bert@example.org", 1);
    changed->Recipients.emplace_back("Cora", "cora@example.org", 2);
    changed->Checksum = 0x1234;
    changed->LastChangedTime = PlainFileTime(2025, 2, 3, 4, 5);
    changed->StatusTime = PlainFileTime(2025, 2, 3, 10, 0);  // the handheld's wall-clock time
    CMailMessage* deleted = DeviceMail(*entry, "dev-deleted", "weg");
    // The deleted record carries its server ID as well as its device ID.
    deleted->Deleted = 1;
    deleted->ServerID = deletedID;
    DeviceMail(*entry, "dev-new", "neu vom Handheld");

    // A return of 1 with ErrorFlag at 0 is a phase that succeeded.
    ASSERT_EQ(1, PutEmailsToOrlenta(ProcessRun(), *entry));
    EXPECT_EQ(0, ErrorFlag.load());

    const std::vector<CString> expected = {"ge\xe4ndert", "neu vom Handheld"};
    // "weg" was deleted, "alt" was rewritten under its new subject and the new mail was added,
    // giving these two sorted subjects.
    EXPECT_EQ(expected, Subjects(inbox.Get()));

    ComRef<MailItem> mail = ItemBySubject<MailItem>(inbox.Get(), "ge\xe4ndert", IID_MailItem);
    ASSERT_TRUE(mail);
    ComRef<FormattedText> body;
    ASSERT_EQ(S_OK, mail->get_BodyText(body.Out()));
    EXPECT_STREQ("Neuer Text\r\nZeile zwei", Text([&](BSTR* out) { return body->get_PlainText(out); }));
    ComRef<::Addresses> to, cc;
    ASSERT_EQ(S_OK, mail->get_Recipients(to.Out()));
    ASSERT_EQ(S_OK, mail->get_CC(cc.Out()));
    // The To list must hold the recipient of type 1 and the CC list the one of type 2, one address
    // each.
    const struct {
        ::Addresses* list;
        const char *address, *name;
    } people[] = {{to.Get(), "bert@example.org", "Bert"}, {cc.Get(), "cora@example.org", "Cora"}};
    for (const auto& p : people) {
        long count = 0;
        ASSERT_EQ(S_OK, p.list->get_Count(&count));
        ASSERT_EQ(1, count);
        ComVariant index;
        ComVariant::Long(index, 0);
        ComRef<Address> address;
        ASSERT_EQ(S_OK, p.list->Item(index.v, address.Out()));
        EXPECT_STREQ(p.address, Text([&](BSTR* out) { return address->get_EMail(out); }));
        EXPECT_STREQ(p.name, Text([&](BSTR* out) { return address->get_DisplayName(out); }));
    }

    ComRef<IMessageItem2> written = EntryBySubject(inbox.Get(), "ge\xe4ndert");
    EntryFields fields;
    ASSERT_TRUE(fields.Open(written.Get()));
    EXPECT_EQ(0x108, fields.Number(FieldStatus) & 0x108);  // read, and received in the inbox
    EXPECT_EQ(2, fields.Number(FieldPriority));
    EXPECT_STREQ("Anna", fields.Text(FieldSRFromDisplayID));
    EXPECT_STREQ("\"Anna\" <anna@example.org>", fields.Text(FieldSRFromID));
    EXPECT_STREQ("Bert", fields.Text(FieldSRToID));
    // The server keeps local times, and the handheld's time is its wall-clock time already.
    const SYSTEMTIME wanted = servertest::TimeParts(2025, 2, 3, 10, 0);
    ComVariant statusTime;
    ASSERT_EQ(S_OK, mail->get_StatusTime(&statusTime.v));
    const SYSTEMTIME got = SystemOf(statusTime.v);
    // Only day and hour are compared.
    EXPECT_EQ(wanted.wDay, got.wDay);
    EXPECT_EQ(wanted.wHour, got.wHour);

    // The changed mail's ID record: the server's new time, the device's time and the checksum.
    const IDEntry* id = RecordOf(entry->IDList, "dev-changed");
    ASSERT_NE(nullptr, id);
    EXPECT_EQ(changedID, id->ServerID);
    EXPECT_EQ(0x1234u, id->Checksum);
    EXPECT_TRUE(SameFileTime(PlainFileTime(2025, 2, 3, 4, 5), id->Time2));
    // Time1 must match the device record's LastChangedTime as it stands after the run and must be
    // non-zero, while Time2 holds the value set before the run.
    EXPECT_TRUE(SameFileTime(changed->LastChangedTime, id->Time1));
    EXPECT_NE(0u, id->Time1.dwHighDateTime);
    // The deleted one left for the removed list; the new one has its record with its server ID.
    EXPECT_EQ(nullptr, RecordOf(entry->IDList, "dev-deleted"));
    ASSERT_NE(nullptr, RecordOf(entry->RemovedIDList, "dev-deleted"));
    const IDEntry* added = RecordOf(entry->IDList, "dev-new");
    ASSERT_NE(nullptr, added);
    ComRef<MailItem> fresh = ItemBySubject<MailItem>(inbox.Get(), "neu vom Handheld", IID_MailItem);
    ASSERT_TRUE(fresh);
    // The new record's server ID is the one SeedMail forms for a saved mail, so a later read-out
    // finds the same item.
    EXPECT_EQ(MailServerIDOf(inbox.Get(), fresh.Get()), added->ServerID);
}

TEST_F(WriteBack, StatusBitsFollowTheArchiveTypeAndOneWayDeletionsKeepTheServerMail)
{
    ComRef<Archive> sent = Special(KnArchivePersonalOut);
    const CString readID = SeedMail(sent.Get(), L"gelesen");
    const CString keptID = SeedMail(sent.Get(), L"bleibt");
    {
        // The server entry already carries the received bit, which a sent-items write leaves alone.
        ComRef<IMessageItem2> e = EntryBySubject(sent.Get(), "gelesen");
        EntryFields f;
        ASSERT_TRUE(f.Open(e.Get()));
        // SetNumber changes the field; the save to the sent archive with an empty second argument
        // stores it.
        ASSERT_TRUE(f.SetNumber(FieldStatus, f.Number(FieldStatus) | 0x08));
        ComVariant target, none;
        V_VT(&target.v) = VT_DISPATCH;
        V_DISPATCH(&target.v) = sent.Get();
        // AddRef balances the reference the VARIANT now holds to the archive.
        sent->AddRef();
        ASSERT_EQ(S_OK, e->Save(target.v, none.v));
    }
    ArchiveEntry* entry = AddEntry(Mail, ArchiveID(sent.Get()), 2);
    // The sync type and NoDeleteOnSlave together make a one-way entry whose device deletions stay
    // on the server.
    entry->SyncType = 2;
    entry->NoDeleteOnSlave = true;
    AddMailID(*entry, readID, "dev-read");
    AddMailID(*entry, keptID, "dev-kept");
    DeviceMail(*entry, "dev-read", "gelesen")->Viewed = 1;
    CMailMessage* gone = DeviceMail(*entry, "dev-kept", "bleibt");
    gone->Deleted = 1;
    gone->ServerID = keptID;

    ASSERT_EQ(1, PutEmailsToOrlenta(ProcessRun(), *entry));
    EntryFields f;
    ComRef<IMessageItem2> e = EntryBySubject(sent.Get(), "gelesen");
    ASSERT_TRUE(f.Open(e.Get()));
    // Both bits of the 0x108 mask are set after the write, so the bit set by hand above survived
    // the sent-items write.
    EXPECT_EQ(0x108, f.Number(FieldStatus) & 0x108);
    // Still on the server, but its ID record moved to the removed list.
    EXPECT_TRUE(EntryBySubject(sent.Get(), "bleibt"));
    EXPECT_EQ(nullptr, RecordOf(entry->IDList, "dev-kept"));
    EXPECT_NE(nullptr, RecordOf(entry->RemovedIDList, "dev-kept"));
}

TEST_F(WriteBack, ServerAttachmentsTheHandheldNeverReceivedStay)
{
    const std::string small = MakeFile("klein.txt", 1000);
    // The handheld's copy below lists only klein.txt, so gross.bin is an attachment it never
    // received and must survive from the server side.
    const std::string large = MakeFile("gross.bin", 2 * 1024 * 1024);
    ComRef<Archive> inbox = Special(KnArchivePersonalIn);
    const CString serverID = SeedMail(inbox.Get(), L"mit Anhang", {small, large});
    ArchiveEntry* entry = AddEntry(Mail, ArchiveID(inbox.Get()), 1);
    AddMailID(*entry, serverID, "dev-att");

    // The device's copy holds the small attachment, changed, under its receive name in the temp folder.
    const std::string received = std::string(SyncTempFolder.GetString()) + "0devattklein.txt";
    {
        HANDLE file = CreateFileA(received.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        // 12 bytes, the same size as FileSize below and as the expected size after the write.
        WriteFile(file, "vom Handheld", 12, &written, nullptr);
        CloseHandle(file);
    }
    CMailMessage* mail = DeviceMail(*entry, "dev-att", "mit Anhang");
    MailAttachment att;
    att.FileName = "klein.txt";
    att.Path = received.c_str();
    att.FileSize = 12;
    mail->Attachments.push_back(att);

    ASSERT_EQ(1, PutEmailsToOrlenta(ProcessRun(), *entry));
    ComRef<MailItem> written = ItemBySubject<MailItem>(inbox.Get(), "mit Anhang", IID_MailItem);
    ASSERT_TRUE(written);
    ComRef<Attachments> attachments;
    ASSERT_EQ(S_OK, written->get_Attachments(attachments.Out()));
    long count = 0;
    ASSERT_EQ(S_OK, attachments->get_Count(&count));
    std::map<std::string, LONGLONG> sizes;
    for (long i = 0; i < count; i++) {
        ComVariant index;
        ComVariant::Long(index, i);
        ComRef<Attachment> a;
        ASSERT_EQ(S_OK, attachments->Item(index.v, a.Out()));
        ComVariant size;
        ASSERT_EQ(S_OK, a->get_FileSize(&size.v));
        ASSERT_EQ(S_OK, VariantChangeType(&size.v, &size.v, 0, VT_I8));
        sizes[std::string(Text([&](BSTR* out) { return a->get_FileName(out); }).GetString())] = V_I8(&size.v);
    }
    // gross.bin keeps its full size and klein.txt now holds the 12 bytes from the handheld.
    const std::map<std::string, LONGLONG> expected = {{"gross.bin", 2 * 1024 * 1024}, {"klein.txt", 12}};
    EXPECT_EQ(expected, sizes);
    // The received file does not stay behind in the temporary folder.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(received.c_str()));
    const std::string moved = std::string(SyncTempFolder.GetString()) + "klein.txt";
    // The received file leaves no copy under its plain name in the temporary folder either.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(moved.c_str()));
}

TEST_F(WriteBack, EmptyDeviceKeysMatchNoServerItem)
{
    // Server items without ID records: a device record without entry ID or number must not take them.
    ComRef<Archive> inbox = Special(KnArchivePersonalIn);
    SeedMail(inbox.Get(), L"fremd");
    ArchiveEntry* mails = AddEntry(Mail, ArchiveID(inbox.Get()), 1);
    // An empty device entry ID.
    DeviceMail(*mails, "", "ohne ID");

    ComRef<Archive> book = Special(KnArchivePersonalAddress);
    ComRef<AddressItem> stranger = NewItem<AddressItem>(book.Get(), KnAddressItem, IID_AddressItem);
    ASSERT_EQ(S_OK, stranger->put_LastName(BString(L"Fremd")));
    Save(stranger.Get());
    ArchiveEntry* contacts = AddEntry(ArchiveGroups::Addresses, ArchiveID(book.Get()));
    // No device number is set.
    auto* contact = new CSyncAddressRecord;
    contact->LastName = "Neu";
    contacts->AddDeviceItem(contact);

    ASSERT_EQ(1, PutEmailsToOrlenta(ProcessRun(), *mails));
    ASSERT_EQ(1, PutAddressesToOrlenta(ProcessRun(), *contacts));
    // "fremd" stays untouched and "ohne ID" is added as a new mail beside it.
    const std::vector<CString> mailSubjects = {"fremd", "ohne ID"};
    EXPECT_EQ(mailSubjects, Subjects(inbox.Get()));
    std::vector<CString> names;
    for (auto& item : Items(book.Get())) {
        ComRef<AddressItem> a;
        ASSERT_TRUE(a.QueryFrom(item.Get(), IID_AddressItem));
        names.push_back(Text([&](BSTR* out) { return a->get_LastName(out); }));
    }
    std::sort(names.begin(), names.end(), [](const CString& a, const CString& b) { return a.Compare(b) < 0; });
    const std::vector<CString> expectedNames = {"Fremd", "Neu"};
    EXPECT_EQ(expectedNames, names);
}

TEST_F(WriteBack, RefusedSavesLeaveTheIDRecordsAsTheyWere)
{
    ComRef<Archive> inbox = Special(KnArchivePersonalIn);
    const CString serverID = SeedMail(inbox.Get(), L"vorher");
    ArchiveEntry* entry = AddEntry(Mail, ArchiveID(inbox.Get()), 1);
    // The record holds last run's state: checksum 0x1111 and an older Time1, against the device's
    // 0x2222 and newer time.
    IDEntry* id = AddMailID(*entry, serverID, "dev-1");
    id->Checksum = 0x1111;
    id->Time1 = PlainFileTime(2024, 1, 1);
    CMailMessage* changed = DeviceMail(*entry, "dev-1", "nachher");
    changed->Checksum = 0x2222;
    changed->LastChangedTime = PlainFileTime(2025, 1, 1);
    ComRef<IMessageItem2> real = EntryBySubject(inbox.Get(), "vorher");
    RefusingEntry mail(real.Get());
    // The wrapper is passed as the server item; a refusal makes the call return 0 after exactly
    // one save attempt and sets ErrorFlag.
    EXPECT_EQ(0, PutEmailItem(ProcessRun(), *entry, *changed, &mail, inbox.Get()));
    EXPECT_EQ(1, mail.saves);
    EXPECT_EQ(1, ErrorFlag.load());
    // The handheld's change is offered again next time: the record still holds the last run's state.
    const IDEntry* kept = RecordOf(entry->IDList, "dev-1");
    ASSERT_NE(nullptr, kept);
    EXPECT_EQ(0x1111u, kept->Checksum);
    EXPECT_TRUE(SameFileTime(PlainFileTime(2024, 1, 1), kept->Time1));
    // Time2 was never set, and the refusal did not set it either.
    EXPECT_EQ(0u, kept->Time2.dwHighDateTime);

    // A refused deletion keeps the record in place.
    ErrorFlag = 0;
    changed->Deleted = 1;
    changed->ServerID = serverID;
    // Now a deletion: the record is marked deleted with its server ID, and the wrapper refuses
    // Delete.
    EXPECT_EQ(0, PutEmailItem(ProcessRun(), *entry, *changed, &mail, inbox.Get()));
    EXPECT_EQ(1, ErrorFlag.load());
    EXPECT_NE(nullptr, RecordOf(entry->IDList, "dev-1"));
    // Unlike an accepted deletion, which moves the record to the removed list, nothing moved.
    EXPECT_EQ(0, entry->RemovedIDList.GetSize());

    // A contact the same way.
    ErrorFlag = 0;
    ComRef<Archive> book = Special(KnArchivePersonalAddress);
    ComRef<AddressItem> known = NewItem<AddressItem>(book.Get(), KnAddressItem, IID_AddressItem);
    ASSERT_EQ(S_OK, known->put_LastName(BString(L"Alt")));
    Save(known.Get());
    ArchiveEntry* contacts = AddEntry(ArchiveGroups::Addresses, ArchiveID(book.Get()));
    // Device number 7 with last run's checksum 0x70.
    AddID(*contacts, RelativeArchivePath(FileNameOf(book.Get(), known.Get())), 7, 0x70);
    CSyncAddressRecord contact;
    contact.DeviceNumber = 7;
    contact.LastName = "Neu";
    contact.Checksum = 0x71;
    ComVariant itemID;
    ASSERT_EQ(S_OK, known->get__ID(&itemID.v));
    ComRef<IMessageItem2> realContact;
    ASSERT_EQ(S_OK, book->GetArchiveEntryByID(itemID.v, realContact.Out()));
    RefusingEntry refusing(realContact.Get());
    EXPECT_EQ(0, PutAddressItem(ProcessRun(), *contacts, contact, &refusing, nullptr, book.Get()));
    EXPECT_EQ(1, ErrorFlag.load());
    // The record keeps 0x70; the device's 0x71 was not taken over.
    EXPECT_EQ(0x70u, RecordOf(contacts->IDList, 7L)->Checksum);

    // A job the server does not take loses its record, so the handheld offers it again.
    ErrorFlag = 0;
    ArchiveEntry* jobs = AddEntry(Jobs, ArchiveID(inbox.Get()));
    // A job record with an empty server ID.
    AddMailID(*jobs, "", "dev-job");
    CMailMessage job;
    job.DeviceEntryID = "dev-job";
    job.Subject = "Auftrag";
    // Wraps the real inbox entry, so the job is refused through Save or Send.
    RefusingEntry refusingJob(real.Get());
    EXPECT_EQ(0, PutJobItem(ProcessRun(), *jobs, job, &refusingJob, inbox.Get()));
    EXPECT_EQ(1, ErrorFlag.load());
    // Unlike a mail or contact, the refused job's record is removed.
    EXPECT_EQ(nullptr, RecordOf(jobs->IDList, "dev-job"));
}

TEST_F(WriteBack, AnArchiveTheServerCannotReachFailsThePhaseAndWritesNothing)
{
    ComRef<Archive> inbox = Special(KnArchivePersonalIn);
    const CString serverID = SeedMail(inbox.Get(), L"vorher");
    // Only one mail was seeded, so index 0 is that mail.
    const CString fileName = FileNameOf(inbox.Get(), Items(inbox.Get())[0].Get());
    ArchiveEntry* entry = AddEntry(Mail, ArchiveID(inbox.Get()), 1);
    AddMailID(*entry, serverID, "dev-1")->Checksum = 0x1111;
    DeviceMail(*entry, "dev-1", "nachher")->Checksum = 0x2222;
    DeviceMail(*entry, "dev-2", "neu");
    // Preset to 1 so the expected 0 can only come from the call.
    int result = 1;
    {
        // The inner scope closes the file before the checks below, which must list the archive's
        // items again.
        BusyArchive busy(fileName);
        result = PutEmailsToOrlenta(ProcessRun(), *entry);
    }
    EXPECT_EQ(0, result);
    EXPECT_EQ(1, ErrorFlag.load());
    // The existing record keeps its old checksum and no record was made for the new mail.
    EXPECT_EQ(0x1111u, RecordOf(entry->IDList, "dev-1")->Checksum);
    EXPECT_EQ(nullptr, RecordOf(entry->IDList, "dev-2"));
    const std::vector<CString> expected = {"vorher"};
    EXPECT_EQ(expected, Subjects(inbox.Get()));
}

TEST_F(WriteBack, JobsAreSubmittedAndRecordedAndDeletedJobsLoseTheirRecord)
{
    ComRef<Archive> out = Special(KnArchivePersonalOut);
    ArchiveEntry* entry = AddEntry(Jobs, ArchiveID(out.Get()));
    // The entry is marked to wait.
    entry->WaitFlag = true;
    // The record of a job the handheld deleted; the device copy has no subject.
    AddMailID(*entry, "", "dev-old");
    CMailMessage* job = DeviceMail(*entry, "dev-job", "Auftrag");
    job->Recipients.emplace_back("Bob", "bob@example.org", 1);
    job->Body = "Bitte senden";
    CMailMessage* old = DeviceMail(*entry, "dev-old", "");
    old->Deleted = 1;

    // The new job is submitted and gets a record; the deleted job's record is dropped.
    ASSERT_EQ(1, PutJobsToOrlenta(ProcessRun(), *entry));
    EXPECT_EQ(0, ErrorFlag.load());
    EXPECT_NE(nullptr, RecordOf(entry->IDList, "dev-job"));
    EXPECT_EQ(nullptr, RecordOf(entry->IDList, "dev-old"));
}

TEST_F(WriteBack, ContactsNewChangedAndDeletedReachTheAddressBook)
{
    ComRef<Archive> book = Special(KnArchivePersonalAddress);
    ComRef<AddressItem> known = NewItem<AddressItem>(book.Get(), KnAddressItem, IID_AddressItem);
    ASSERT_EQ(S_OK, known->put_LastName(BString(L"Alt")));
    Save(known.Get());
    ComRef<AddressItem> doomed = NewItem<AddressItem>(book.Get(), KnAddressItem, IID_AddressItem);
    ASSERT_EQ(S_OK, doomed->put_LastName(BString(L"Weg")));
    Save(doomed.Get());
    const CString knownID = RelativeArchivePath(FileNameOf(book.Get(), known.Get()));
    const CString doomedID = RelativeArchivePath(FileNameOf(book.Get(), doomed.Get()));
    ArchiveEntry* entry = AddEntry(ArchiveGroups::Addresses, ArchiveID(book.Get()));
    // Device numbers 11 and 12 tie the two server contacts to their records, with last run's
    // checksums.
    AddID(*entry, knownID, 11, 0x10);
    AddID(*entry, doomedID, 12, 0x20);

    auto* changed = new CSyncAddressRecord;
    changed->DeviceNumber = 11;
    changed->ServerID = knownID;
    changed->LastName = "M\xfcller";
    changed->FirstName = "J\xfcrgen";
    changed->City = "K\xf6ln";
    changed->PhoneMobile = "0170 1234";
    changed->Checksum = 0xABCD;
    entry->AddDeviceItem(changed);
    auto* deleted = new CSyncAddressRecord;
    deleted->DeviceNumber = 12;
    deleted->ServerID = doomedID;
    deleted->Deleted = 1;
    entry->AddDeviceItem(deleted);
    auto* added = new CSyncAddressRecord;
    added->DeviceNumber = 13;
    added->LastName = "Neu";
    added->SMSNumber = "0171 5555";
    added->PhoneMobile = "0171 6666";
    added->Checksum = 0x77;
    entry->AddDeviceItem(added);

    ASSERT_EQ(1, PutAddressesToOrlenta(ProcessRun(), *entry));
    EXPECT_EQ(0, ErrorFlag.load());

    std::map<std::string, std::vector<CString>> contacts;  // last name: first name, city, mobile, SMS
    for (auto& item : Items(book.Get())) {
        ComVariant itemID;
        ASSERT_EQ(S_OK, item->get__ID(&itemID.v));
        ComRef<IMessageItem2> e;
        ASSERT_EQ(S_OK, book->GetArchiveEntryByID(itemID.v, e.Out()));
        EntryFields f;
        ASSERT_TRUE(f.Open(e.Get()));
        // Keyed by last name, with first name, city, mobile and SMS in that order.
        contacts[std::string(f.Text(FieldLastNameID).GetString())] = {
            f.Text(FieldFirstNameID), f.Text(FieldCityID), f.Text(FieldPhoneMobileID), f.Text(FieldSMSNumberID)};
    }
    // Only two contacts are left, because the one with device number 12 was deleted.
    ASSERT_EQ(2u, contacts.size());
    const std::vector<CString> mueller = {"J\xfcrgen", "K\xf6ln", "0170 1234", "0170 1234"};  // SMS from mobile
    // The new contact has its own SMS number, so it keeps it instead of taking the mobile number,
    // and its unset first name and city are empty.
    const std::vector<CString> neu = {"", "", "0171 6666", "0171 5555"};
    EXPECT_EQ(mueller, contacts["M\xfcller"]);
    EXPECT_EQ(neu, contacts["Neu"]);

    const IDEntry* id = RecordOf(entry->IDList, 11L);
    ASSERT_NE(nullptr, id);
    EXPECT_EQ(0xABCDu, id->Checksum);
    EXPECT_EQ(knownID, id->ServerID);
    EXPECT_EQ(nullptr, RecordOf(entry->IDList, 12L));
    const IDEntry* fresh = RecordOf(entry->IDList, 13L);
    ASSERT_NE(nullptr, fresh);
    EXPECT_EQ(0x77u, fresh->Checksum);
    // The new contact got a server ID of its own, distinct from the one of the changed contact.
    EXPECT_FALSE(fresh->ServerID.IsEmpty());
    EXPECT_NE(knownID, fresh->ServerID);
}

TEST_F(WriteBack, OneWayContactDeletionStaysOnTheServerAndMissingItemsOnlyLoseTheirRecord)
{
    ComRef<Archive> book = Special(KnArchivePersonalAddress);
    ComRef<AddressItem> kept = NewItem<AddressItem>(book.Get(), KnAddressItem, IID_AddressItem);
    ASSERT_EQ(S_OK, kept->put_LastName(BString(L"Bleibt")));
    Save(kept.Get());
    const CString keptID = RelativeArchivePath(FileNameOf(book.Get(), kept.Get()));
    ArchiveEntry* entry = AddEntry(ArchiveGroups::Addresses, ArchiveID(book.Get()));
    entry->SyncType = 2;
    entry->NoDeleteOnSlave = true;
    AddID(*entry, keptID, 21, 0);
    // A server ID that names no item in the archive.
    AddID(*entry, "\\alice\\adr\\gibtsnicht", 22, 0);
    for (LONG number : {21L, 22L}) {
        auto* r = new CSyncAddressRecord;
        r->DeviceNumber = number;
        // The explicit CString gives both arms of the conditional the same type.
        r->ServerID = number == 21 ? keptID : CString("\\alice\\adr\\gibtsnicht");
        r->Deleted = 1;
        entry->AddDeviceItem(r);
    }
    ASSERT_EQ(1, PutAddressesToOrlenta(ProcessRun(), *entry));
    // The kept contact is still there, and both records are gone: one for the one-way deletion,
    // one for the item that never existed.
    EXPECT_EQ(1u, Items(book.Get()).size());
    EXPECT_EQ(0, entry->IDList.GetSize());
}

TEST_F(WriteBack, TasksTakeStatusDatesReminderAndPriority)
{
    ComRef<Archive> todo = Special(KnArchivePersonalToDo);
    ComRef<TaskItem> task = NewItem<TaskItem>(todo.Get(), KnTaskItem, IID_TaskItem);
    ASSERT_EQ(S_OK, task->put_Subject(BString(L"alt")));
    ASSERT_EQ(S_OK, task->put_StartTime(DateValue(MakeDate(2025, 3, 14, 9, 15))));
    ASSERT_EQ(S_OK, task->put_DueTime(DateValue(MakeDate(2025, 3, 20, 10, 0))));
    ASSERT_EQ(S_OK, task->put_Reminder(1741939200));
    Save(task.Get());
    const CString taskID = RelativeArchivePath(FileNameOf(todo.Get(), task.Get()));
    ArchiveEntry* entry = AddEntry(Tasks, ArchiveID(todo.Get()));
    AddID(*entry, taskID, 31, 0x1);

    auto* done = new CSyncTaskRecord;
    done->DeviceNumber = 31;
    done->ServerID = taskID;
    done->Subject = "erledigt";
    done->Body = "mit Text";
    // Complete 2 is read back below as status 2 with percentage 100.
    done->Complete = 2;
    done->StartTime = PlainFileTime(2025, 3, 14);  // same day: the server keeps 09:15
    done->DueTime = PlainFileTime(2025, 3, 22);    // another day: taken
    // No reminder on the device: read back as -1 below.
    done->ReminderSet = 0;
    done->Importance = 2;
    done->Checksum = 0x31;
    entry->AddDeviceItem(done);
    auto* open = new CSyncTaskRecord;
    open->DeviceNumber = 32;
    open->Subject = "offen";
    open->ReminderSet = 1;
    open->ReminderTime = PlainFileTime(2025, 4, 1, 8, 0);
    open->Checksum = 0x32;
    entry->AddDeviceItem(open);

    ASSERT_EQ(1, PutTasksToOrlenta(ProcessRun(), *entry));
    EXPECT_EQ(0, ErrorFlag.load());

    ComRef<TaskItem> written = ItemBySubject<TaskItem>(todo.Get(), "erledigt", IID_TaskItem);
    ASSERT_TRUE(written);
    long status = 0, percentage = 0, reminder = 0;
    ASSERT_EQ(S_OK, written->get_TaskStatus(&status));
    ASSERT_EQ(S_OK, written->get_Percentage(&percentage));
    ASSERT_EQ(S_OK, written->get_Reminder(&reminder));
    EXPECT_EQ(2, status);
    EXPECT_EQ(100, percentage);
    EXPECT_EQ(-1, reminder);
    ComVariant start, due;
    ASSERT_EQ(S_OK, written->get_StartTime(&start.v));
    ASSERT_EQ(S_OK, written->get_DueTime(&due.v));
    const SYSTEMTIME s = SystemOf(start.v), d = SystemOf(due.v);
    EXPECT_EQ(14, s.wDay);
    EXPECT_EQ(9, s.wHour);
    EXPECT_EQ(15, s.wMinute);
    EXPECT_EQ(22, d.wDay);
    ComRef<FormattedText> body;
    ASSERT_EQ(S_OK, written->get_BodyText(body.Out()));
    EXPECT_STREQ("mit Text", Text([&](BSTR* out) { return body->get_PlainText(out); }));
    ComRef<IMessageItem2> e = EntryBySubject(todo.Get(), "erledigt");
    EntryFields f;
    ASSERT_TRUE(f.Open(e.Get()));
    EXPECT_EQ(2, f.Number(FieldPriority));

    ComRef<TaskItem> fresh = ItemBySubject<TaskItem>(todo.Get(), "offen", IID_TaskItem);
    ASSERT_TRUE(fresh);
    ASSERT_EQ(S_OK, fresh->get_Reminder(&reminder));
    // The new task's reminder is the device's reminder time in Unix seconds.
    EXPECT_EQ(FileTimeToUnixTime(PlainFileTime(2025, 4, 1, 8, 0)), reminder);
    // The changed task was rewritten in place and only one new task was added.
    EXPECT_EQ(2u, Items(todo.Get()).size());
    EXPECT_EQ(0x31u, RecordOf(entry->IDList, 31L)->Checksum);
    const IDEntry* id = RecordOf(entry->IDList, 32L);
    ASSERT_NE(nullptr, id);
    EXPECT_EQ(RelativeArchivePath(FileNameOf(todo.Get(), fresh.Get())), id->ServerID);
}

TEST_F(WriteBack, AppointmentsTakeAllDayShowAsAttendeesAndRecurrence)
{
    ComRef<Archive> calendar = Special(KnArchivePersonalCalendar);
    ArchiveEntry* entry = AddEntry(Dates, ArchiveID(calendar.Get()));
    auto* day = new CSyncCalendarRecord;
    day->DeviceNumber = 41;
    day->Subject = "Urlaub";
    day->Location = "Ostsee";
    day->AllDayEvent = 1;
    // Read back below as KnShowAsBusy.
    day->BusyStatus = 7;
    day->StartTime = PlainFileTime(2025, 7, 1);
    day->EndTime = PlainFileTime(2025, 7, 3);
    day->Attendees.emplace_back("Anna", "anna@example.org", 1);
    day->IsRecurring = 1;
    day->RecurrenceType = 3;
    day->DayOfWeekMask = 62;
    day->Instance = 2;
    day->Interval = 1;
    day->NoEndDate = 1;
    day->ReminderSet = 1;
    day->ReminderLead = 15;
    day->Checksum = 0x41;
    entry->AddDeviceItem(day);

    ASSERT_EQ(1, PutCalendarToOrlenta(ProcessRun(), *entry));
    EXPECT_EQ(0, ErrorFlag.load());
    // The run writes DayOfWeek 8 into the device record from mask 62, and the pattern below holds
    // the same 8.
    EXPECT_EQ(8, day->DayOfWeek);

    ComRef<CalendarItem> item = ItemBySubject<CalendarItem>(calendar.Get(), "Urlaub", IID_CalendarItem);
    ASSERT_TRUE(item);
    EXPECT_STREQ("Ostsee", Text([&](BSTR* out) { return item->get_Location(out); }));
    KnShowAsType showAs = KnShowAsFree;
    ASSERT_EQ(S_OK, item->get_ShowAs(&showAs));
    EXPECT_EQ(KnShowAsBusy, showAs);
    ComVariant stop;
    ASSERT_EQ(S_OK, item->get_StopTime(&stop.v));
    const SYSTEMTIME s = SystemOf(stop.v);
    EXPECT_EQ(3, s.wDay);
    // An all-day event ends at 23:59 of its last day.
    EXPECT_EQ(23, s.wHour);
    EXPECT_EQ(59, s.wMinute);
    long reminder = 0;
    ASSERT_EQ(S_OK, item->get_Reminder(&reminder));
    // ReminderLead 15 reads back as reminder 15.
    EXPECT_EQ(15, reminder);
    ComRef<::Addresses> attendees;
    ASSERT_EQ(S_OK, item->get_Attendees(attendees.Out()));
    long count = 0;
    ASSERT_EQ(S_OK, attendees->get_Count(&count));
    EXPECT_EQ(1, count);
    ComRef<RecurrencePattern> pattern;
    ASSERT_EQ(S_OK, item->get_RecurrencePattern(pattern.Out()));
    KnRecurrenceType type = KnRecursNever;
    KnRecurrenceSubType subType = KnRecursVariable;
    long dayOfWeek = 0, instance = 0;
    ASSERT_EQ(S_OK, pattern->get_RecurrenceType(&type));
    ASSERT_EQ(S_OK, pattern->get_RecurrenceSubType(&subType));
    ASSERT_EQ(S_OK, pattern->get_DayOfWeek(&dayOfWeek));
    ASSERT_EQ(S_OK, pattern->get_Instance(&instance));
    // RecurrenceType 3 with Instance 2 became a monthly pattern of the fixed subtype.
    EXPECT_EQ(KnRecursMonthly, type);
    EXPECT_EQ(KnRecursFixed, subType);
    EXPECT_EQ(8, dayOfWeek);
    EXPECT_EQ(2, instance);
    const IDEntry* id = RecordOf(entry->IDList, 41L);
    ASSERT_NE(nullptr, id);
    EXPECT_EQ(0x41u, id->Checksum);
}

TEST_F(WriteBack, DailyPatternsTakeFixedOrVariableByIntervalAndMask)
{
    ComRef<Archive> calendar = Special(KnArchivePersonalCalendar);
    const struct {
        LONG interval, mask;
        KnRecurrenceSubType subType;
        long wantInterval, wantMask;  // -1: not checked
    } cases[] = {
        {2, 0, KnRecursVariable, 2, -1},
        {0, 62, KnRecursFixed, -1, 62},
    };
    // Numbers 51 and 52 give each case its own subject, "t51" and "t52", and its own device
    // number.
    LONG number = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mask);
        // A fresh entry per case, so the second run does not write the first record again.
        ArchiveEntry* entry = AddEntry(Dates, ArchiveID(calendar.Get()));
        auto* r = new CSyncCalendarRecord;
        r->DeviceNumber = ++number;
        r->Subject.Format("t%d", static_cast<int>(number));
        r->StartTime = PlainFileTime(2025, 1, 6, 8, 0);
        r->EndTime = PlainFileTime(2025, 1, 6, 9, 0);
        r->IsRecurring = 1;
        // Type 0 is read back as daily: interval 2 without a mask gives the variable subtype with
        // interval 2, and interval 0 with mask 62 gives the fixed subtype with mask 62.
        r->RecurrenceType = 0;
        r->Interval = c.interval;
        r->DayOfWeekMask = c.mask;
        r->NoEndDate = 1;
        entry->AddDeviceItem(r);
        ASSERT_EQ(1, PutCalendarToOrlenta(ProcessRun(), *entry));
        ComRef<CalendarItem> item = ItemBySubject<CalendarItem>(calendar.Get(), r->Subject, IID_CalendarItem);
        ASSERT_TRUE(item);
        ComRef<RecurrencePattern> p;
        ASSERT_EQ(S_OK, item->get_RecurrencePattern(p.Out()));
        KnRecurrenceType type = KnRecursNever;
        KnRecurrenceSubType subType = KnRecursVariable;
        long interval = 0, mask = 0;
        ASSERT_EQ(S_OK, p->get_RecurrenceType(&type));
        ASSERT_EQ(S_OK, p->get_RecurrenceSubType(&subType));
        EXPECT_EQ(KnRecursDaily, type);
        EXPECT_EQ(c.subType, subType);
        if (c.wantInterval >= 0) {
            ASSERT_EQ(S_OK, p->get_Interval(&interval));
            EXPECT_EQ(c.wantInterval, interval);
        }
        if (c.wantMask >= 0) {
            ASSERT_EQ(S_OK, p->get_DayOfWeekMask(&mask));
            EXPECT_EQ(c.wantMask, mask);
        }
    }
}

// A property the server refuses fails the item's save: nothing of the item is saved, its ID record
// stays as the last run left it (so the next run offers the change again) and the run reports it.
TEST_F(WriteBack, ARefusedPropertyFailsTheItemAndKeepsItsIDRecord)
{
    ComRef<Archive> calendar = Special(KnArchivePersonalCalendar);
    ComRef<Archive> todo = Special(KnArchivePersonalToDo);
    // A time before 1970, which the server cannot hold.
    const FILETIME before1970 = PlainFileTime(1950, 5, 1, 8, 0);
    const struct {
        const char* name;
        bool task;
        bool known;  // the server has the item already
        // The changes are captureless lambdas, which convert to this plain function pointer.
        void (*change)(CSyncTaskRecord&, CSyncCalendarRecord&, const FILETIME&);
    } cases[] = {
        {"appointment starting before 1970", false, true,
         [](CSyncTaskRecord&, CSyncCalendarRecord& a, const FILETIME& t) { a.StartTime = t; }},
        {"appointment ending before 1970", false, true,
         [](CSyncTaskRecord&, CSyncCalendarRecord& a, const FILETIME& t) { a.EndTime = t; }},
        {"new weekly series without an interval", false, false,
         [](CSyncTaskRecord&, CSyncCalendarRecord& a, const FILETIME&) {
             a.IsRecurring = 1;
             a.RecurrenceType = 1;
             a.Interval = 0;
             a.DayOfWeekMask = 2;
             a.NoEndDate = 1;
         }},
        {"series with a day of week the server has not", false, true,
         [](CSyncTaskRecord&, CSyncCalendarRecord& a, const FILETIME&) {
             a.IsRecurring = 1;
             a.RecurrenceType = 3;
             a.Interval = 1;
             a.Instance = 1;
             a.DayOfWeekMask = 3;  // no single day: day of week stays -1
             a.DayOfWeek = -1;
             a.NoEndDate = 1;
         }},
        {"task due before 1970", true, true, [](CSyncTaskRecord& t, CSyncCalendarRecord&, const FILETIME& when) {
             t.DueTime = when;
         }},
        {"new task starting before 1970", true, false,
         [](CSyncTaskRecord& t, CSyncCalendarRecord&, const FILETIME& when) { t.StartTime = when; }},
    };
    LONG number = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorFlag = 0;
        // Device numbers 61 to 66, one per case.
        ++number;
        Archive* archive = c.task ? todo.Get() : calendar.Get();
        const std::wstring wideSubject = L"vorher " + std::to_wstring(number);
        // Narrows the wide subject character by character; the subject holds only ASCII.
        const CString subject(std::string(wideSubject.begin(), wideSubject.end()).c_str());
        CString serverID;
        if (c.known) {
            if (c.task) {
                ComRef<TaskItem> item = NewItem<TaskItem>(archive, KnTaskItem, IID_TaskItem);
                ASSERT_EQ(S_OK, item->put_Subject(BString(wideSubject.c_str())));
                Save(item.Get());
                serverID = RelativeArchivePath(FileNameOf(archive, item.Get()));
            } else {
                ComRef<CalendarItem> item = NewItem<CalendarItem>(archive, KnCalendarItem, IID_CalendarItem);
                ASSERT_EQ(S_OK, item->put_Subject(BString(wideSubject.c_str())));
                Save(item.Get());
                serverID = RelativeArchivePath(FileNameOf(archive, item.Get()));
            }
        }
        // Counted after any known item was created, so a new item left behind by the failed write
        // would show as a larger count.
        const size_t itemsBefore = Items(archive).size();
        ArchiveEntry* entry = AddEntry(c.task ? Tasks : Dates, ArchiveID(archive));
        if (c.known) AddID(*entry, serverID, number, 0x100);
        CSyncTaskRecord task;
        CSyncCalendarRecord appointment;
        // The case's change goes into default records, which are then copied into the records the
        // entry owns.
        c.change(task, appointment, before1970);
        int written;
        if (c.task) {
            auto* record = new CSyncTaskRecord(task);
            record->DeviceNumber = number;
            record->ServerID = serverID;
            record->Subject = "nachher";
            record->Checksum = 0x200;
            entry->AddDeviceItem(record);
            written = PutTasksToOrlenta(ProcessRun(), *entry);
        } else {
            auto* record = new CSyncCalendarRecord(appointment);
            record->DeviceNumber = number;
            record->ServerID = serverID;
            record->Subject = "nachher";
            // A zero high part counts as unset, and such a time is filled in so only the case's
            // own field is out of range; a time before 1970 still has a non-zero high part.
            if (record->StartTime.dwHighDateTime == 0) record->StartTime = PlainFileTime(2025, 2, 3, 9, 0);
            if (record->EndTime.dwHighDateTime == 0) record->EndTime = PlainFileTime(2025, 2, 3, 10, 0);
            record->Checksum = 0x200;
            entry->AddDeviceItem(record);
            written = PutCalendarToOrlenta(ProcessRun(), *entry);
        }
        // 0 written and ErrorFlag set, for every case.
        EXPECT_EQ(0, written);
        EXPECT_EQ(1, ErrorFlag.load());
        // Nothing of the change reached the server, and a new item was not left half made.
        EXPECT_EQ(itemsBefore, Items(archive).size());
        EXPECT_EQ(nullptr, EntryBySubject(archive, "nachher").Get());
        if (c.known) {
            EXPECT_NE(nullptr, EntryBySubject(archive, subject).Get());
            const IDEntry* id = RecordOf(entry->IDList, number);
            ASSERT_NE(nullptr, id);
            // The record keeps last run's checksum 0x100 rather than the device's 0x200.
            EXPECT_EQ(0x100u, id->Checksum);
        } else {
            // A new item that failed gets no record at all.
            EXPECT_EQ(nullptr, RecordOf(entry->IDList, number));
        }
    }
}

TEST_F(WriteBack, RecipientArrayHoldsAddressNameAndMailPerRecipientOfTheType)
{
    CMailMessage mail;
    mail.Recipients.emplace_back("Anna", "anna@example.org", 1);
    mail.Recipients.emplace_back("Cora", "cora@example.org", 2);
    mail.Recipients.emplace_back("", "bert@example.org", 1);
    // Only the two recipients of type 1 appear, in the order they were added, each as address,
    // name and "MAIL"; the type-2 recipient is left out.
    SAFEARRAY* rows = BuildRecipientArray(mail, 2, 1);
    ASSERT_NE(nullptr, rows);
    EXPECT_EQ(2u, SafeArrayGetDim(rows));
    const char* expected[2][3] = {{"anna@example.org", "Anna", "MAIL"}, {"bert@example.org", "", "MAIL"}};
    for (LONG row = 0; row < 2; row++) {
        for (LONG column = 0; column < 3; column++) {
            LONG at[2] = {row, column};
            BSTR text = nullptr;
            ASSERT_EQ(S_OK, SafeArrayGetElement(rows, at, &text));
            // A null BSTR counts as empty, the same as a recipient without a name.
            EXPECT_STREQ(expected[row][column], CString(text ? text : L""));
            // SafeArrayGetElement hands out a copy of the string, which the caller frees.
            SysFreeString(text);
        }
    }
    SafeArrayDestroy(rows);
}

TEST_F(WriteBack, OnlyEntriesThatTookPartAreWrittenBack)
{
    ComRef<Archive> inbox = Special(KnArchivePersonalIn);
    ComRef<Archive> sent = Special(KnArchivePersonalOut);
    ComRef<Archive> todo = Special(KnArchivePersonalToDo);
    ArchiveEntry* taking = AddEntry(Mail, ArchiveID(inbox.Get()), 1);
    ArchiveEntry* switchedOff = AddEntry(Mail, ArchiveID(sent.Get()), 2);
    // Switched back on at the end; only EXPECT checks come in between, so that line is always
    // reached.
    Mail.IsTypeActive[2] = false;
    ArchiveEntry* skipped = AddEntry(Tasks, ArchiveID(todo.Get()));
    skipped->Skipped = true;  // the user skipped it, or its archive could not be read
    DeviceMail(*taking, "dev-in", "geschrieben");
    DeviceMail(*switchedOff, "dev-out", "nicht geschrieben");
    auto* task = new CSyncTaskRecord;
    task->DeviceNumber = 5;
    task->Subject = "nicht geschrieben";
    skipped->AddDeviceItem(task);

    // One call over every entry: only the active entry that was not skipped is written.
    EXPECT_EQ(1, PutAllToOrlenta(ProcessRun()));
    EXPECT_EQ(0, ErrorFlag.load());
    const std::vector<CString> written = {"geschrieben"};
    EXPECT_EQ(written, Subjects(inbox.Get()));
    EXPECT_TRUE(Subjects(sent.Get()).empty());
    EXPECT_TRUE(Subjects(todo.Get()).empty());
    Mail.IsTypeActive[2] = true;
}

TEST_F(WriteBack, AJobTheDeviceDeletedIsFoundByItsFilePathAndDeleted)
{
    // A job still waiting on the server; a job's server ID is its file path alone.
    ComRef<Archive> out = Special(KnArchivePersonalOut);
    SeedMail(out.Get(), L"wartet");
    // The server ID is the relative file path without the suffix MailServerIDOf appends.
    const CString jobID = RelativeArchivePath(FileNameOf(out.Get(), Items(out.Get())[0].Get()));
    ArchiveEntry* entry = AddEntry(Jobs, ArchiveID(out.Get()));
    AddMailID(*entry, jobID, "dev-wait");
    DeviceMail(*entry, "dev-wait", "wartet")->Deleted = 1;

    ASSERT_EQ(1, PutJobsToOrlenta(ProcessRun(), *entry));
    EXPECT_TRUE(Subjects(out.Get()).empty());
    EXPECT_EQ(nullptr, RecordOf(entry->IDList, "dev-wait"));
}

// The read-out lists the server's items in the archive's order; the write-back finds the items it
// writes through that list rather than walking the archive again, and still treats an item deleted on
// the server in between as gone.
TEST_F(WriteBack, ItemsAreFoundThroughTheReadOutsListAndThoseDeletedSinceCountAsGone)
{
    ComRef<Archive> inbox = Special(KnArchivePersonalIn);
    const CString keptID = SeedMail(inbox.Get(), L"bleibt");
    const CString changedID = SeedMail(inbox.Get(), L"alt");
    const CString goneID = SeedMail(inbox.Get(), L"weg");
    ArchiveEntry* entry = AddEntry(Mail, ArchiveID(inbox.Get()), 1);
    AddMailID(*entry, changedID, "dev-alt");
    AddMailID(*entry, goneID, "dev-weg");
    // Group and every type switched on so the read-outs below list these entries.
    Mail.IsGroupActive = true;
    for (bool& active : Mail.IsTypeActive) active = true;

    ComRef<Archive> todo = Special(KnArchivePersonalToDo);
    ComRef<TaskItem> task = NewItem<TaskItem>(todo.Get(), KnTaskItem, IID_TaskItem);
    ASSERT_EQ(S_OK, task->put_Subject(BString(L"Aufgabe")));
    Save(task.Get());
    const CString taskID = RelativeArchivePath(FileNameOf(todo.Get(), task.Get()));
    ArchiveEntry* tasks = AddEntry(Tasks, ArchiveID(todo.Get()));
    AddID(*tasks, taskID, 31, 0x1);
    Tasks.IsGroupActive = true;

    ASSERT_EQ(1, ReadOutEmails(ProcessRun()));
    ASSERT_EQ(1, ReadOutTasks(ProcessRun()));
    EXPECT_TRUE(entry->ServerEntriesRead);
    // The read-out listed all three seeded mails, including the one deleted below.
    EXPECT_EQ(3u, entry->ServerEntries.size());
    EXPECT_TRUE(tasks->ServerEntriesRead);
    ASSERT_EQ(1u, tasks->ServerEntries.size());
    EXPECT_EQ(taskID, tasks->ServerEntries[0].ServerID);
    // Another client deletes a mail after the read-out.
    ComRef<IMessageItem2> gone = EntryBySubject(inbox.Get(), "weg");
    ASSERT_TRUE(gone);
    ASSERT_EQ(S_OK, gone->Delete());
    // Releases the test's reference to the deleted entry.
    gone.Reset();

    DeviceMail(*entry, "dev-alt", "neu");
    // This record still points at the mail deleted after the read-out.
    DeviceMail(*entry, "dev-weg", "wieder da");
    auto* changedTask = new CSyncTaskRecord;
    changedTask->DeviceNumber = 31;
    changedTask->ServerID = taskID;
    changedTask->Subject = "Aufgabe, erledigt";
    changedTask->Complete = 2;
    tasks->AddDeviceItem(changedTask);

    ASSERT_EQ(1, PutEmailsToOrlenta(ProcessRun(), *entry));
    ASSERT_EQ(1, PutTasksToOrlenta(ProcessRun(), *tasks));
    EXPECT_EQ(0, ErrorFlag.load());
    // The changed mail was written into its entry; the one deleted in between came back as a new mail.
    const std::vector<CString> expected = {"bleibt", "neu", "wieder da"};
    EXPECT_EQ(expected, Subjects(inbox.Get()));
    const IDEntry* changed = RecordOf(entry->IDList, "dev-alt");
    ASSERT_NE(nullptr, changed);
    EXPECT_EQ(changedID, changed->ServerID);
    const IDEntry* back = RecordOf(entry->IDList, "dev-weg");
    ASSERT_NE(nullptr, back);
    // The mail came back under a new server ID, since the old item no longer exists.
    EXPECT_NE(goneID, back->ServerID);
    (void)keptID;
    const std::vector<CString> taskSubjects = {"Aufgabe, erledigt"};
    // The task was found through its read-out list and rewritten in place, so there is still just
    // one task.
    EXPECT_EQ(taskSubjects, Subjects(todo.Get()));
}
