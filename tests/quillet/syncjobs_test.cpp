// Outgoing mail of the handheld through whole runs: the messages of its outbox are handed to the
// embedded server as jobs, which deliver them, and later runs have the handheld delete them. Each side
// is checked through its own library: the handheld's message store and files, the server through the
// object library logged on as the recipient, and the server's outgoing spool as files.
#include "syncrun_fixture.h"

#include "mailstore.h"

#include <algorithm>
#include <map>

namespace {

using namespace syncrun;

template <class Getter>
std::string TextOf(Getter getter)
{
    CString text;
    GetText(getter, text);
    return std::string(text.GetString());
}

// Every byte value four times over: an attachment that any text conversion on the way would spoil.
std::string BinaryAttachment()
{
    std::string data;
    for (int round = 0; round < 4; round++)
        for (int b = 0; b < 256; b++) data += static_cast<char>(b);
    return data;
}

struct Outgoing {
    std::wstring subject;
    std::wstring body;
    std::vector<std::pair<std::wstring, std::wstring>> to, cc;  // name, address
    std::wstring attachmentName;
    std::string attachment;
};

// A mail as the recipient's inbox holds it.
struct Delivered {
    std::string subject, body;
    std::string firstRecipient;                      // the address the record names
    std::vector<std::string> to, cc;                 // the address lists the copy shows
    std::map<std::string, std::string> attachments;  // file name, content
};

// The e-mail addresses of one of a mail's address lists, in order.
std::vector<std::string> AddressesOf(::Addresses* list)
{
    std::vector<std::string> out;
    long count = 0;
    if (!list || FAILED(list->get_Count(&count))) return out;
    for (long i = 0; i < count; i++) {
        ComVariant index;
        ComVariant::Long(index, i);
        ComRef<::Address> address;
        if (FAILED(list->Item(index.v, address.Out())) || !address) {
            out.push_back("?");
            continue;
        }
        out.push_back(TextOf([&](BSTR* text) { return address->get_EMail(text); }));
    }
    return out;
}

// One record of "JobIDs.dat".
struct JobID {
    std::string entryID;
    uint32_t flags = 0;
};

std::vector<JobID> ParseJobIDs(const std::string& data)
{
    std::vector<JobID> records;
    for (size_t at = 0; at + 315 <= data.size(); at += 315) {
        JobID r;
        r.entryID = std::string(data.c_str() + at);
        std::memcpy(&r.flags, data.data() + at + 295, 4);
        records.push_back(r);
    }
    return records;
}

class SyncJobTest : public SyncRunTest {
protected:
    void SetUp() override
    {
        SyncRunTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        const std::string kserver = "\"" + servertest::ExeFolder() + "kserver.exe\" ";
        ASSERT_TRUE(testsupport::ToolSucceeds(kserver + "adduser \"" + m_folder.Path() + "\\share\" bob passwort"));

        // The outbox takes part, with attachments; the Jobs group's entry is alice's sent items, as
        // the default archives make it.
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsPath, 0, KEY_SET_VALUE, &key));
        SetNumber(key, "Attachments", 1);
        SetNumber(key, "AttachmentMaxSize", 1000);
        RegCloseKey(key);
        const std::string groupKey = std::string(kSettingsPath) + "\\Jobs";
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, groupKey.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                  nullptr, &key, nullptr));
        SetNumber(key, "IsGroupActive", 1);
        RegCloseKey(key);
        ComRef<Account> alice = LogonAs("alice", "geheim");
        ASSERT_TRUE(alice);
        ComRef<Archive> out;
        ASSERT_EQ(S_OK, alice->GetSpecialArchive(KnArchivePersonalOut, out.Out()));
        ASSERT_TRUE(out);
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, (groupKey + "\\Archive1").c_str(), 0, nullptr, 0,
                                                  KEY_ALL_ACCESS, nullptr, &key, nullptr));
        const CString path = ArchiveID(out.Get());
        RegSetValueExA(key, "Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.GetString()),
                       static_cast<DWORD>(path.GetLength() + 1));
        SetNumber(key, "ArchiveType", 0);
        SetNumber(key, "SyncType", 1);
        SetNumber(key, "IsActive", 1);
        SetNumber(key, "IsDefault", 1);
        RegCloseKey(key);

        handheld::MessageStore store(m_device);
        handheld::StoreRecord record;
        ASSERT_EQ(handheld::Status::ok, store.CreateStore(L"ActiveSync", &record));
        std::vector<handheld::FolderRecord> folders;
        ASSERT_EQ(handheld::Status::ok, store.ListFolders(record.id, &folders));
        for (const auto& folder : folders) {
            if (folder.DisplayName() == L"Outbox") m_outbox = folder.id;
        }
        ASSERT_EQ(handheld::EntryId::folder, m_outbox.kind);
    }
    void TearDown() override
    {
        SetEnvironmentVariableA("QUILLET_RARIZ32_READONLY_FOLDER", nullptr);
        SetEnvironmentVariableA("QUILLET_JOB_DEVICE", nullptr);
        SyncRunTest::TearDown();
    }

    static void SetNumber(HKEY key, const char* name, DWORD value)
    {
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }

    // A message written on the handheld and waiting in its outbox; its device entry ID text.
    std::string Write(const Outgoing& mail)
    {
        handheld::MessageStore store(m_device);
        handheld::MessageRecord message;
        EXPECT_EQ(handheld::Status::ok, store.CreateMessage(m_outbox, &message));
        using handheld::PropValue;
        namespace tag = handheld::tag;
        EXPECT_EQ(handheld::Status::ok,
                  store.UpdateMessage(message.id,
                                      [&](handheld::MessageRecord& m) {
                                          m.props.Set(PropValue::Text(tag::MessageClass, L"IPM.Note"));
                                          m.props.Set(PropValue::Text(tag::SenderName, L"Alice"));
                                          m.props.Set(PropValue::Text(tag::SenderEmailAddress, L"alice@KNTEST"));
                                          m.props.Set(PropValue::Text(tag::Subject, mail.subject));
                                          m.props.Set(PropValue::Text(tag::Body, mail.body));
                                          m.props.Set(PropValue::Number(tag::Importance, 1));
                                          for (int type = 1; type <= 2; type++) {
                                              for (const auto& person : type == 1 ? mail.to : mail.cc) {
                                                  handheld::PropList row;
                                                  row.Set(PropValue::Number(tag::RecipientType, type));
                                                  row.Set(PropValue::Text(tag::DisplayName, person.first));
                                                  row.Set(PropValue::Text(tag::EmailAddress, person.second));
                                                  m.recipients.push_back(row);
                                              }
                                          }
                                          if (!mail.attachmentName.empty()) {
                                              handheld::AttachmentRecord& a = m.AddAttachment();
                                              a.props.Set(PropValue::Text(tag::AttachFilename, mail.attachmentName));
                                              a.props.Set(PropValue::Number(
                                                  tag::AttachSize, static_cast<int64_t>(mail.attachment.size())));
                                          }
                                          return true;
                                      },
                                      &message));
        if (!mail.attachmentName.empty()) {
            EXPECT_EQ(handheld::Status::ok,
                      store.WriteAttachmentData(message.id, message.attachments[0].number, mail.attachment));
        }
        return EntryIDText(message.id);
    }
    static Outgoing Simple(const std::wstring& subject)
    {
        Outgoing mail;
        mail.subject = subject;
        mail.body = L"Text of " + subject;
        mail.to = {{L"Bob", L"bob@KNTEST"}};
        return mail;
    }

    // The text by which the device program names a message: the first 16 bytes of its entry ID as a
    // GUID in braces.
    static std::string EntryIDText(const handheld::EntryId& id)
    {
        const std::string bytes = id.Bytes();
        GUID guid;
        std::memcpy(&guid, bytes.data(), sizeof guid);
        wchar_t text[40] = L"";
        StringFromGUID2(guid, text, 40);
        return std::string(text, text + wcslen(text));
    }

    std::vector<std::string> OutboxIDs()
    {
        std::vector<handheld::MessageRecord> messages;
        EXPECT_EQ(handheld::Status::ok, handheld::MessageStore(m_device).ListMessages(m_outbox, &messages));
        std::vector<std::string> ids;
        for (const auto& m : messages) ids.push_back(EntryIDText(m.id));
        return ids;
    }
    void DeleteFromOutbox(const std::string& entryID)
    {
        std::vector<handheld::MessageRecord> messages;
        ASSERT_EQ(handheld::Status::ok, handheld::MessageStore(m_device).ListMessages(m_outbox, &messages));
        for (const auto& m : messages) {
            if (EntryIDText(m.id) == entryID) {
                ASSERT_EQ(handheld::Status::ok, handheld::MessageStore(m_device).DeleteMessage(m.id));
            }
        }
    }

    std::string DesktopJobIDsPath() const { return m_ids + "\\JobIDs.dat"; }
    std::string DeviceJobIDsPath()
    {
        std::wstring host;
        handheld::FileSystem(m_device).ToHostPath(L"\\Program Files\\Orlenta Quillet\\JobIDs.dat", &host);
        return std::string(host.begin(), host.end());
    }
    static std::vector<std::string> EntryIDsOf(const std::vector<JobID>& records)
    {
        std::vector<std::string> ids;
        for (const auto& r : records) ids.push_back(r.entryID);
        return ids;
    }
    std::vector<std::string> DesktopJobEntryIDs() { return EntryIDsOf(ParseJobIDs(ReadAll(DesktopJobIDsPath()))); }
    std::vector<std::string> DeviceJobEntryIDs() { return EntryIDsOf(ParseJobIDs(ReadAll(DeviceJobIDsPath()))); }

    // One run; the number of summaries it showed.
    int RunOnce(DWORD limit = 180000)
    {
        DeleteFileA((m_folder.Path() + "\\boxes.log").c_str());
        DeleteFileA((m_folder.Path() + "\\trace.txt").c_str());
        SummaryAnswerer summary;
        CancelAfter watchdog(limit);
        Run();
        EXPECT_FALSE(watchdog.Pressed()) << "the run hung\n" << Trace();
        return summary.Seen();
    }
    // A run that completes without error and shows its summary.
    void RunWithChanges()
    {
        const int summaries = RunOnce();
        EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
        EXPECT_EQ(1, summaries) << Boxes() << CountersText();
    }
    // A run that completes and finds nothing to do.
    void RunWithoutChanges()
    {
        const int summaries = RunOnce();
        EXPECT_EQ(0, ErrorFlag.load()) << Boxes() << Trace();
        EXPECT_EQ(0, summaries) << CountersText();
        EXPECT_NE(std::string::npos, Boxes().find("No changes were made")) << Boxes() << CountersText();
    }

    // A logon of its own through the object library, as a user's client makes it.
    static ComRef<Account> LogonAs(const char* user, const char* password)
    {
        ComRef<Account> account;
        CLSID clsid;
        EXPECT_EQ(S_OK, CLSIDFromProgID(L"KNOBJAPILib.NorixAPI", &clsid));
        ComRef<IApplication> app;
        EXPECT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IApplication,
                                         reinterpret_cast<void**>(app.Out())));
        if (!app) return account;
        ComVariant server, name, secret, none;
        ComVariant::Text(server, "KNTEST");
        ComVariant::Text(name, user);
        ComVariant::Text(secret, password);
        EXPECT_EQ(S_OK, app->Logon(server.v, name.v, secret.v, none.v, none.v, none.v, account.Out()));
        return account;
    }

    // The server as a user sees it: the user's inbox through the object library.
    std::vector<Delivered> InboxOf(const char* user, const char* password)
    {
        std::vector<Delivered> mails;
        ComRef<Account> account = LogonAs(user, password);
        if (!account) return mails;
        ComRef<Archive> inbox;
        EXPECT_EQ(S_OK, account->GetSpecialArchive(KnArchivePersonalIn, inbox.Out()));
        ComRef<MessageItems> items;
        if (!inbox || FAILED(inbox->get_AllItems(items.Out())) || !items) return mails;
        long count = 0;
        items->get_Count(&count);
        for (long i = 0; i < count; i++) {
            ComVariant index;
            ComVariant::Long(index, i);
            ComRef<MessageItem> item;
            ComRef<MailItem> mail;
            if (FAILED(items->Item(index.v, item.Out())) || !item || !mail.QueryFrom(item.Get(), IID_MailItem))
                continue;
            Delivered d;
            d.subject = TextOf([&](BSTR* out) { return mail->get_Subject(out); });
            ComRef<FormattedText> body;
            if (SUCCEEDED(mail->get_BodyText(body.Out())) && body) {
                d.body = TextOf([&](BSTR* out) { return body->get_PlainText(out); });
            }
            ComVariant id;
            ComRef<IMessageItem2> entry;
            EntryFields fields;
            if (SUCCEEDED(mail->get__ID(&id.v)) && SUCCEEDED(inbox->GetArchiveEntryByID(id.v, entry.Out())) &&
                entry && fields.Open(entry.Get())) {
                d.firstRecipient = fields.Text(static_cast<LONG>(0x80008038)).GetString();  // SRTo
            }
            ComRef<::Addresses> to, cc;
            if (SUCCEEDED(mail->get_Recipients(to.Out()))) d.to = AddressesOf(to.Get());
            if (SUCCEEDED(mail->get_CC(cc.Out()))) d.cc = AddressesOf(cc.Get());
            ComRef<Attachments> attachments;
            if (SUCCEEDED(mail->get_Attachments(attachments.Out())) && attachments) {
                long n = 0;
                attachments->get_Count(&n);
                for (long k = 0; k < n; k++) {
                    ComVariant at;
                    ComVariant::Long(at, k);
                    ComRef<Attachment> attachment;
                    if (FAILED(attachments->Item(at.v, attachment.Out())) || !attachment) continue;
                    const std::string file = TextOf([&](BSTR* out) { return attachment->get__Path(out); });
                    d.attachments[TextOf([&](BSTR* out) { return attachment->get_FileName(out); })] =
                        ReadAll(file);
                }
            }
            mails.push_back(d);
        }
        return mails;
    }
    std::vector<std::string> SubjectsOf(const std::vector<Delivered>& mails)
    {
        std::vector<std::string> subjects;
        for (const auto& m : mails) subjects.push_back(m.subject);
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }
    std::vector<std::string> BobsSubjects() { return SubjectsOf(InboxOf("bob", "passwort")); }

    // How many items alice's archive of that kind holds.
    long AliceItems(KnArchiveTypes type)
    {
        ComRef<Account> alice = LogonAs("alice", "geheim");
        ComRef<Archive> archive;
        ComRef<MessageItems> items;
        long count = -1;
        if (alice && SUCCEEDED(alice->GetSpecialArchive(type, archive.Out())) && archive &&
            SUCCEEDED(archive->get_AllItems(items.Out())) && items) {
            items->get_Count(&count);
        }
        return count;
    }

    // The subjects of the jobs the server holds for the user: waiting ones and ones that failed.
    std::vector<std::string> ServerJobSubjects()
    {
        std::vector<std::string> subjects;
        ComRef<Account> alice = LogonAs("alice", "geheim");
        ComRef<MessageItems> jobs;
        if (!alice || FAILED(alice->get_Jobs(jobs.Out())) || !jobs) return subjects;
        long count = 0;
        jobs->get_Count(&count);
        for (long i = 0; i < count; i++) {
            ComVariant index;
            ComVariant::Long(index, i);
            ComRef<MessageItem> item;
            if (SUCCEEDED(jobs->Item(index.v, item.Out())) && item) {
                subjects.push_back(TextOf([&](BSTR* out) { return item->get_Subject(out); }));
            }
        }
        return subjects;
    }

    // The messages waiting in the server's outgoing spool: their recipient lists.
    std::vector<std::string> SpoolRecipientLists()
    {
        std::vector<std::string> lists;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((m_share + "SPOOL\\*.rcp").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return lists;
        do {
            lists.push_back(ReadAll(m_share + "SPOOL\\" + found.cFileName));
        } while (FindNextFileA(search, &found));
        FindClose(search);
        return lists;
    }

    handheld::EntryId m_outbox;
};

const std::vector<std::string> kNone;

using Counts = std::vector<LONG>;

// The run's counters of mail and jobs, in the order NewForDevice, DeletedOnDevice, ChangedOnDevice,
// NewForServer, DeletedOnServer, ChangedOnServer.
Counts MailCounters()
{
    const SyncKindStatistics& m = SyncStatistics.Mail;
    return {m.NewForDevice, m.DeletedOnDevice, m.ChangedOnDevice, m.NewForServer, m.DeletedOnServer, m.ChangedOnServer};
}

// "Schöne Grüße aus Köln" and more umlauts: the handheld keeps UTF-16, the server OEM text.
const wchar_t kUmlautBody[] = L"Sch\u00f6ne Gr\u00fc\u00dfe aus K\u00f6ln!\r\n\u00c4pfel, \u00d6l und \u00dcbermut.";
const char kUmlautBodyAnsi[] = "Sch\xf6ne Gr\xfc\xdf" "e aus K\xf6ln!\r\n\xc4pfel, \xd6l und \xdc" "bermut.";

TEST_F(SyncJobTest, OutgoingMailIsDeliveredOnceAndLeavesTheOutboxInTheNextRun)
{
    Outgoing mail;
    mail.subject = L"Angebot f\u00fcr M\u00e4rz";
    mail.body = kUmlautBody;
    mail.to = {{L"Bob", L"bob@KNTEST"}};
    mail.cc = {{L"Carol Extern", L"carol@example.com"}};
    mail.attachmentName = L"preise.bin";
    mail.attachment = BinaryAttachment();
    const std::string entryID = Write(mail);

    // Run 1: the job is handed in, and the server delivers it at once.
    RunWithChanges();
    const std::vector<Delivered> inbox = InboxOf("bob", "passwort");
    ASSERT_EQ(1u, inbox.size()) << Trace();
    EXPECT_EQ("Angebot f\xfcr M\xe4rz", inbox[0].subject);
    EXPECT_EQ(kUmlautBodyAnsi, inbox[0].body);
    EXPECT_EQ("bob@KNTEST", inbox[0].firstRecipient);
    EXPECT_EQ(std::vector<std::string>{"bob@KNTEST"}, inbox[0].to) << "bob sees whom the mail went to";
    EXPECT_EQ(std::vector<std::string>{"carol@example.com"}, inbox[0].cc) << "and who had a copy";
    ASSERT_EQ(1u, inbox[0].attachments.count("preise.bin"));
    EXPECT_TRUE(inbox[0].attachments.at("preise.bin") == mail.attachment) << "the attachment arrives unchanged";
    // The outside recipient's copy waits in the spool, as a copy recipient.
    const std::vector<std::string> spool = SpoolRecipientLists();
    ASSERT_EQ(1u, spool.size());
    EXPECT_NE(std::string::npos, spool[0].find("carol@example.com|{cc}")) << spool[0];
    EXPECT_EQ(std::string::npos, spool[0].find("bob@")) << "the local user is no spool recipient\n" << spool[0];
    // The server carried the job out as it was handed in: none waits, none failed.
    EXPECT_EQ(kNone, ServerJobSubjects());
    // Both sides keep the job's record; the outbox still holds the message.
    EXPECT_EQ(std::vector<std::string>{entryID}, DesktopJobEntryIDs());
    EXPECT_EQ(std::vector<std::string>{entryID}, DeviceJobEntryIDs());
    EXPECT_EQ(std::vector<std::string>{entryID}, OutboxIDs());
    EXPECT_EQ(Counts({0, 0, 0, 1, 0, 0}), MailCounters()) << "one new for the server\n" << CountersText();

    // Run 2: the deletion request empties the outbox, and the record goes on both sides.
    RunWithChanges();
    EXPECT_EQ(kNone, OutboxIDs());
    EXPECT_EQ(kNone, DesktopJobEntryIDs());
    EXPECT_EQ(kNone, DeviceJobEntryIDs());
    EXPECT_EQ(Counts({0, 1, 0, 0, 0, 0}), MailCounters()) << "one deletion request\n" << CountersText();

    // Run 3: nothing left to do; the mail was never handed in again.
    RunWithoutChanges();
    EXPECT_EQ(1u, InboxOf("bob", "passwort").size());
    EXPECT_EQ(1u, SpoolRecipientLists().size());
}

// A jobs entry that holds jobs back hands them in held: the server keeps the job in its job list and
// delivers nothing yet. The handover is complete all the same, so the next run empties the outbox.
TEST_F(SyncJobTest, JobsOfAHoldingEntryWaitOnTheServer)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, (std::string(kSettingsPath) + "\\Jobs\\Archive1").c_str(),
                                           0, KEY_SET_VALUE, &key));
    SetNumber(key, "WaitFlag", 1);
    RegCloseKey(key);
    const std::string id = Write(Simple(L"Zur\u00fcckgehalten"));

    RunWithChanges();
    EXPECT_EQ(std::vector<std::string>{"Zur\xfc" "ckgehalten"}, ServerJobSubjects());
    EXPECT_EQ(kNone, BobsSubjects());
    EXPECT_EQ(std::vector<std::string>{id}, DesktopJobEntryIDs());

    RunWithChanges();
    EXPECT_EQ(kNone, OutboxIDs());
    EXPECT_EQ(kNone, DesktopJobEntryIDs());
    EXPECT_EQ(std::vector<std::string>{"Zur\xfc" "ckgehalten"}, ServerJobSubjects());
}

// Both jobs are handed in, then the write-back of a new contact fails: the run ends with an error.
// The jobs' records must survive it, or the handheld would offer both again and they would be sent
// twice.
TEST_F(SyncJobTest, JobsHandedInBeforeAFailedSaveAreNeitherSentTwiceNorLost)
{
    const std::string first = Write(Simple(L"Erster Auftrag"));
    const std::string second = Write(Simple(L"Zweiter Auftrag"));
    handheld::Item contact = handheld::Item::New(handheld::ItemKind::contact);
    contact.fields.SetText(L"FileAs", L"Kunde, Karl");
    contact.fields.SetText(L"FirstName", L"Karl");
    contact.fields.SetText(L"LastName", L"Kunde");
    ASSERT_EQ(handheld::Status::ok, handheld::PimStore(m_device).Save(contact));

    const std::string addresses = m_share + "ARCHIVE\\user\\00000001\\address";
    SetEnvironmentVariableA("QUILLET_RARIZ32_READONLY_FOLDER", addresses.c_str());
    RunOnce();
    SetEnvironmentVariableA("QUILLET_RARIZ32_READONLY_FOLDER", nullptr);
    EXPECT_EQ(1, ErrorFlag.load()) << "the contact could not be saved\n" << Trace();
    EXPECT_EQ(0, AliceItems(KnArchivePersonalAddress));
    EXPECT_NE(std::string::npos, Trace().find("PutJobsToOrlenta: end")) << Trace();
    const std::vector<std::string> both = {"Erster Auftrag", "Zweiter Auftrag"};
    EXPECT_EQ(both, BobsSubjects());
    const std::vector<std::string> records = {first, second};
    EXPECT_EQ(records, DesktopJobEntryIDs());
    EXPECT_EQ(records, DeviceJobEntryIDs());

    // The next run completes the work: the contact is saved, the outbox emptied, nothing sent again.
    RunWithChanges();
    EXPECT_EQ(1, AliceItems(KnArchivePersonalAddress));
    EXPECT_EQ(both, BobsSubjects());
    EXPECT_EQ(kNone, OutboxIDs());
    EXPECT_EQ(kNone, DesktopJobEntryIDs());
    RunWithoutChanges();
    EXPECT_EQ(both, BobsSubjects());
}

// The handheld misses the ID files of the run that handed a job over (as when the connection drops
// while they are sent) and offers the job again, while the desktop asks it to delete the job. Even
// with the handheld's side winning conflicts, the job goes to the server once only.
TEST_F(SyncJobTest, JobOfferedAgainAfterTheHandheldMissedItsIDFilesGoesOutOnce)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsPath, 0, KEY_SET_VALUE, &key));
    SetNumber(key, "WhoIsRight", 1);
    RegCloseKey(key);
    Write(Simple(L"Erster"));
    RunWithChanges();
    const std::string filesOfTheFirstRun = ReadAll(DeviceJobIDsPath());
    ASSERT_EQ(315u, filesOfTheFirstRun.size());
    Write(Simple(L"Zweiter"));
    RunWithChanges();
    const std::vector<std::string> both = {"Erster", "Zweiter"};
    ASSERT_EQ(both, BobsSubjects());

    testsupport::WriteAll(DeviceJobIDsPath(), filesOfTheFirstRun);
    RunOnce();
    EXPECT_EQ(0, ErrorFlag.load()) << Boxes();
    EXPECT_EQ(both, BobsSubjects()) << CountersText();
    EXPECT_EQ(kNone, OutboxIDs());
    EXPECT_EQ(kNone, DesktopJobEntryIDs());
    RunWithoutChanges();
    EXPECT_EQ(both, BobsSubjects());
}

// A record whose handheld holds no copy of its message asks the handheld for nothing and stays;
// the others are answered and go.
TEST_F(SyncJobTest, RecordWithoutDeviceCopySendsNoDeletionRequestAndStays)
{
    const std::vector<std::string> ids = {Write(Simple(L"Eins")), Write(Simple(L"Zwei")), Write(Simple(L"Drei"))};
    RunWithChanges();
    ASSERT_EQ(ids, DesktopJobEntryIDs());

    // The third message is gone from the handheld, and both sides' records say it has no copy there.
    DeleteFromOutbox(ids[2]);
    for (const std::string& path : {DesktopJobIDsPath(), DeviceJobIDsPath()}) {
        std::string data = ReadAll(path);
        ASSERT_EQ(3u * 315, data.size());
        data[2 * 315 + 295] |= 1;
        testsupport::WriteAll(path, data);
    }

    RunWithChanges();
    EXPECT_EQ(kNone, OutboxIDs());
    const std::vector<JobID> left = ParseJobIDs(ReadAll(DesktopJobIDsPath()));
    ASSERT_EQ(1u, left.size());
    EXPECT_EQ(ids[2], left[0].entryID);
    EXPECT_EQ(1u, left[0].flags & 1);
    EXPECT_EQ(ReadAll(DesktopJobIDsPath()), ReadAll(DeviceJobIDsPath()));
    EXPECT_EQ(Counts({0, 2, 0, 0, 0, 0}), MailCounters()) << "two deletion requests\n" << CountersText();
    const std::vector<std::string> three = {"Drei", "Eins", "Zwei"};
    EXPECT_EQ(three, BobsSubjects());
}

// The user deletes a message from the outbox after it was handed in: both sides name the job
// deleted, its record goes, and the run after that is quiet.
TEST_F(SyncJobTest, MessageDeletedFromTheOutboxAfterTheHandoverEndsItsRecord)
{
    const std::string id = Write(Simple(L"Bereut"));
    RunWithChanges();
    DeleteFromOutbox(id);
    // Both deletions cancel out: nothing is left to tell the user, nor to ask the handheld.
    RunWithoutChanges();
    EXPECT_EQ(kNone, DesktopJobEntryIDs());
    EXPECT_EQ(kNone, DeviceJobEntryIDs());
    RunWithoutChanges();
    EXPECT_EQ(std::vector<std::string>{"Bereut"}, BobsSubjects());
}

// The handheld answers the first deletion request and hangs up at the second: the records of the
// jobs it did not confirm stay for the next run, which completes the work.
TEST_F(SyncJobTest, DeviceThatFailsToAnswerADeletionRequestLeavesTheRecordsForTheNextRun)
{
    const std::vector<std::string> ids = {Write(Simple(L"Eins")), Write(Simple(L"Zwei")), Write(Simple(L"Drei"))};
    RunWithChanges();
    ASSERT_EQ(ids, DesktopJobEntryIDs());

    SetEnvironmentVariableA("HANDHELD_PROGRAM", ("\"" + servertest::ExeFolder() +
                                                 "quillet_tests.exe\" --gtest_filter=JobDevice.AnswersOneDeletion")
                                                    .c_str());
    SetEnvironmentVariableA("QUILLET_JOB_DEVICE", "1");
    RunOnce(120000);
    SetEnvironmentVariableA("QUILLET_JOB_DEVICE", nullptr);
    SetEnvironmentVariableA("HANDHELD_PROGRAM", nullptr);
    EXPECT_EQ(1, ErrorFlag.load());
    EXPECT_NE(std::string::npos, Trace().find("SendJobArchiveBack failed")) << Trace();
    EXPECT_NE(std::string::npos, Boxes().find("communication with the Pocket PC")) << Boxes();
    // Requests go newest first: the third job's was answered (the device deleted its message), the
    // other two records stay.
    const std::vector<std::string> unconfirmed = {ids[0], ids[1]};
    EXPECT_EQ(unconfirmed, DesktopJobEntryIDs());
    DeleteFromOutbox(ids[2]);

    RunWithChanges();
    EXPECT_EQ(kNone, OutboxIDs());
    EXPECT_EQ(kNone, DesktopJobEntryIDs());
    const std::vector<std::string> three = {"Drei", "Eins", "Zwei"};
    EXPECT_EQ(three, BobsSubjects());
}

// The device side of the test above when the run starts it as the device program; otherwise it does
// nothing. It sends no items, answers the first job frame as a deletion and hangs up at the second.
TEST(JobDevice, AnswersOneDeletion)
{
    char flag[8];
    if (GetEnvironmentVariableA("QUILLET_JOB_DEVICE", flag, sizeof flag) == 0) return;
    SOCKET s = ConnectToDesktop();
    ASSERT_NE(INVALID_SOCKET, s);
    auto receive = [&](char* buffer, int size) {
        int got = 0;
        while (got < size) {
            const int n = recv(s, buffer + got, size - got, 0);
            if (n <= 0) break;
            got += n;
        }
        return got;
    };
    char time[16];
    ASSERT_EQ(16, receive(time, 16));
    // The seven last synchronisation times, then a header that says there is nothing to send.
    char times[56] = {};
    send(s, times, sizeof times, 0);
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint32_t header[7] = {0, 0, 0, 0, 0, now.dwLowDateTime, now.dwHighDateTime};
    send(s, reinterpret_cast<const char*>(header), sizeof header, 0);
    int jobs = 0;
    for (;;) {
        if (receive(reinterpret_cast<char*>(header), sizeof header) != static_cast<int>(sizeof header)) break;
        if (header[3] == 0) break;
        std::string payload(header[0], '\0');
        if (header[0] && receive(&payload[0], static_cast<int>(header[0])) != static_cast<int>(header[0])) break;
        if (header[1] != 5) continue;
        if (++jobs > 1) break;
        char answer[48] = "delete Mail";
        send(s, answer, sizeof answer, 0);
    }
    closesocket(s);
    WSACleanup();
}

} // namespace
