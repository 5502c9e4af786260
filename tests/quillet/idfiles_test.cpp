#include "afx.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../common/files.h"
#include "../common/settings_guards.h"
#include "archiveconfig.h"
#include "identries.h"
#include "idfiles.h"
#include "idjournalformat.h"
#include "receiveproc.h"
#include "runcontext.h"
#include "runstate.h"
#include "tracecapture.h"

namespace {

using testsupport::ReadAll;
using testsupport::TempFolder;
using testsupport::TraceCapture;
using testsupport::WriteAll;

uint32_t U32(const std::string& bytes, size_t at)
{
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}

std::string Text(const std::string& bytes, size_t at, size_t size)
{
    std::string field = bytes.substr(at, size);
    return field.substr(0, field.find('\0'));
}

IDEntry* ItemID(LONG number, const char* serverID, DWORD checksum, bool noCopy)
{
    auto* id = new IDEntry;
    id->KeyKind = true;
    id->DeviceNumber = number;
    id->ServerID = serverID;
    id->Checksum = checksum;
    id->NoDeviceCopy = noCopy;
    return id;
}

IDEntry* MailID(const char* entryID, const char* serverID, DWORD t1lo, DWORD t1hi, DWORD t2lo, DWORD t2hi, bool noCopy)
{
    auto* id = new IDEntry;
    id->SetWithTimes(entryID, serverID, 0, t1lo, t1hi, t2lo, t2hi, noCopy);
    return id;
}

const IDEntry& At(const ArchiveEntry& entry, INT_PTR i) { return *static_cast<const IDEntry*>(entry.IDList.GetAt(i)); }

// The five groups are process-wide: every test starts and ends with them empty, and with the ID
// files in a folder of its own.
class IDFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearGroups();
        SetIDFileFolder(folder.Path().c_str());
        ErrorFlag = 0;
    }
    void TearDown() override
    {
        ClearGroups();
        SetIDFileFolder("");
        SetServerArchiveRoot(CString(), {});
        ErrorFlag = 0;
    }
    static void ClearGroups()
    {
        for (ArchiveGroup* g : {&Mail, &Jobs, &Addresses, &Tasks, &Dates}) g->RemoveAll();
    }
    static ArchiveEntry* AddEntry(ArchiveGroup& group, const char* path, int archiveType = 0, int syncType = 1)
    {
        auto* entry = new ArchiveEntry;
        entry->SetPath(path);
        entry->ArchiveType = archiveType;
        entry->SyncType = syncType;
        group.Add(entry);
        return entry;
    }
    std::string File(const char* name) const { return folder.Path() + "\\" + name; }

    TempFolder folder{"quillet-idfiles"};
};

TEST_F(IDFiles, ItemRecordsHaveTheirLayoutAndLoadBack)
{
    ArchiveEntry* addr = AddEntry(Addresses, "\\\\srv\\kerno\\archive\\u\\addr", 0, 3);
    std::string longID = "\\u\\addr\\" + std::string(300, 'x');
    addr->IDList.Add(ItemID(77, "\\U\\Addr\\1.0", 0xDEADBEEF, true));
    addr->IDList.Add(ItemID(-5, longID.c_str(), 1, false));
    SaveAddrIDsFile(ProcessRun());

    std::string bytes = ReadAll(File("AddrIDs.dat"));
    ASSERT_EQ(bytes.size(), 2u * 268);
    EXPECT_EQ(U32(bytes, 0), 77u);
    EXPECT_EQ(Text(bytes, 4, 256), "\\U\\Addr\\1.0");
    EXPECT_EQ(U32(bytes, 260), 3u) << "no-copy flag and one-way entry";
    EXPECT_EQ(U32(bytes, 264), 0xDEADBEEFu);
    EXPECT_EQ(U32(bytes, 268), static_cast<uint32_t>(-5));
    EXPECT_EQ(Text(bytes, 268 + 4, 256), longID.substr(0, 255)) << "cut to 255 characters";
    EXPECT_EQ(bytes[268 + 4 + 255], '\0');
    EXPECT_EQ(U32(bytes, 268 + 260), 2u);

    addr->ClearIDList();
    ASSERT_TRUE(LoadAddrIDsFile(ProcessRun()));
    ASSERT_EQ(addr->IDList.GetSize(), 2);
    EXPECT_TRUE(At(*addr, 0).KeyKind);
    EXPECT_EQ(At(*addr, 0).DeviceNumber, 77);
    EXPECT_STREQ(At(*addr, 0).ServerID, "\\u\\addr\\1.0") << "lower-cased on loading";
    EXPECT_EQ(At(*addr, 0).Checksum, 0xDEADBEEFu);
    EXPECT_TRUE(At(*addr, 0).NoDeviceCopy);
    EXPECT_EQ(At(*addr, 1).DeviceNumber, -5);
    EXPECT_EQ(std::string(At(*addr, 1).ServerID), longID.substr(0, 255));
    EXPECT_FALSE(At(*addr, 1).NoDeviceCopy);
}

TEST_F(IDFiles, MailRecordsHaveTheirLayoutAndLoadBack)
{
    ArchiveEntry* jobs = AddEntry(Jobs, "\\\\srv\\kerno\\archive\\u\\jobs");
    std::string longEntryID(45, 'E');
    jobs->IDList.Add(MailID("ABC", "\\u\\jobs\\7.0", 0x11111111, 0x22222222, 0x33333333, 0x44444444, true));
    jobs->IDList.Add(MailID(longEntryID.c_str(), "\\u\\jobs\\8.0", 1, 2, 3, 4, false));
    SaveJobIDsFile(ProcessRun());

    std::string bytes = ReadAll(File("JobIDs.dat"));
    ASSERT_EQ(bytes.size(), 2u * 315);
    EXPECT_EQ(Text(bytes, 0, 39), "ABC");
    EXPECT_EQ(Text(bytes, 39, 256), "\\u\\jobs\\7.0");
    EXPECT_EQ(U32(bytes, 295), 1u);
    EXPECT_EQ(U32(bytes, 299), 0x11111111u);
    EXPECT_EQ(U32(bytes, 303), 0x22222222u);
    EXPECT_EQ(U32(bytes, 307), 0x33333333u);
    EXPECT_EQ(U32(bytes, 311), 0x44444444u);
    EXPECT_EQ(Text(bytes, 315, 39), longEntryID.substr(0, 38)) << "cut to 38 characters";
    EXPECT_EQ(std::string(bytes.data() + 315 + 38, 1), std::string(1, '\0'));
    EXPECT_EQ(U32(bytes, 315 + 295), 0u);

    jobs->ClearIDList();
    ASSERT_TRUE(LoadJobIDsFile(ProcessRun()));
    ASSERT_EQ(jobs->IDList.GetSize(), 2);
    const IDEntry& first = At(*jobs, 0);
    EXPECT_FALSE(first.KeyKind);
    EXPECT_STREQ(first.DeviceEntryID, "ABC");
    EXPECT_STREQ(first.ServerID, "\\u\\jobs\\7.0");
    EXPECT_EQ(first.Time1.dwLowDateTime, 0x11111111u);
    EXPECT_EQ(first.Time1.dwHighDateTime, 0x22222222u);
    EXPECT_EQ(first.Time2.dwLowDateTime, 0x33333333u);
    EXPECT_EQ(first.Time2.dwHighDateTime, 0x44444444u);
    EXPECT_TRUE(first.NoDeviceCopy);
    EXPECT_EQ(first.Checksum, 0u);
    EXPECT_EQ(std::string(At(*jobs, 1).DeviceEntryID), longEntryID.substr(0, 38));
}

// A file written by the other side: whole records only, each to the entry whose archive holds it.
TEST_F(IDFiles, MailLoaderReadsWholeRecordsIntoTheirEntries)
{
    ArchiveEntry* inbox = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
    ArchiveEntry* other = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in2", 1);
    other->IsActive = false;
    std::string file;
    for (const char* serverID : {"\\u\\in\\1.0", "\\U\\IN2\\2.0"}) {
        std::string record(315, '\0');
        std::memcpy(&record[0], "dev", 3);
        std::memcpy(&record[39], serverID, std::strlen(serverID));
        record[295] = 1;
        file += record;
    }
    file += std::string(70, 'z');  // 700 bytes: the tail is no record
    WriteAll(File("MailIDsIn.dat"), file);

    TraceCapture trace;
    ASSERT_TRUE(LoadMailIDsFile(ProcessRun(), 1));
    ASSERT_EQ(inbox->IDList.GetSize(), 1) << "the second record's entry is inactive";
    EXPECT_NE(trace.Text().find("LoadMailIDsFile: 1 records of " + File("MailIDsIn.dat") +
                                " dropped: their server IDs lie in no active archive of the run"),
              std::string::npos)
        << trace.Text();
    EXPECT_STREQ(At(*inbox, 0).ServerID, "\\u\\in\\1.0");
    EXPECT_TRUE(At(*inbox, 0).NoDeviceCopy);
    EXPECT_EQ(other->IDList.GetSize(), 0);
    EXPECT_FALSE(LoadMailIDsFile(ProcessRun(), 4));
}

// ID files that a build before IDs were relative to the archive root wrote hold whole paths, here of a
// share that has moved since: each record is read as the path below the archive root and goes to its
// archive; a record of no archive of the run is dropped, and the trace says so.
TEST_F(IDFiles, IDsOfAnEarlierBuildLoadIntoTheirArchivesAfterTheShareMoved)
{
    SetServerArchiveRoot("Z:\\neu\\share\\ARCHIVE\\", {"Z:\\neu\\share\\ARCHIVE\\user"});
    ArchiveEntry* addr = AddEntry(Addresses, "Z:\\neu\\share\\ARCHIVE\\user\\00000001\\address");
    ArchiveEntry* inbox = AddEntry(Mail, "Z:\\neu\\share\\ARCHIVE\\user\\00000001\\in", 1);
    std::string items;
    for (const char* serverID : {"z:\\alt\\share\\archive\\user\\00000001\\address\\00000003",
                                 "z:\\alt\\share\\archive\\user\\00000001\\cal\\00000004"}) {
        std::string record(268, '\0');
        record[0] = 7;
        std::memcpy(&record[4], serverID, std::strlen(serverID));
        items += record;
    }
    WriteAll(File("AddrIDs.dat"), items);
    std::string mail(315, '\0');
    const char mailID[] = "\\\\altserver\\share\\archive\\user\\00000001\\in\\0000000100";
    std::memcpy(&mail[0], "dev", 3);
    std::memcpy(&mail[39], mailID, std::strlen(mailID));
    WriteAll(File("MailIDsIn.dat"), mail);

    TraceCapture trace;
    ASSERT_TRUE(LoadAddrIDsFile(ProcessRun()));
    ASSERT_TRUE(LoadMailIDsFile(ProcessRun(), 1));
    SetServerArchiveRoot(CString(), {});
    ASSERT_EQ(addr->IDList.GetSize(), 1);
    EXPECT_STREQ(At(*addr, 0).ServerID, "\\user\\00000001\\address\\00000003");
    EXPECT_EQ(At(*addr, 0).DeviceNumber, 7);
    ASSERT_EQ(inbox->IDList.GetSize(), 1);
    EXPECT_STREQ(At(*inbox, 0).ServerID, "\\user\\00000001\\in\\0000000100");
    EXPECT_NE(trace.Text().find("LoadAddrIDsFile: 1 records of"), std::string::npos) << trace.Text();
    EXPECT_EQ(trace.Text().find("LoadMailIDsFile"), std::string::npos) << trace.Text();
}

TEST_F(IDFiles, LoadersCreateMissingFilesAndSkipAMissingTrash)
{
    AddEntry(Addresses, "\\\\srv\\kerno\\archive\\u\\addr");
    EXPECT_TRUE(LoadAddrIDsFile(ProcessRun()));
    EXPECT_EQ(GetFileAttributesA(File("AddrIDs.dat").c_str()) != INVALID_FILE_ATTRIBUTES, true);
    EXPECT_TRUE(LoadMailIDsFile(ProcessRun(), 3)) << "no deleted-items entry: nothing to load, still a success";
    EXPECT_EQ(GetFileAttributesA(File("MailIDsDel.dat").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(LoadJobIDsFile(ProcessRun())) << "no jobs entry";
}

TEST_F(IDFiles, AfterAFailedRunOnlyRecordsThatTieBothSidesAreWritten)
{
    ArchiveEntry* tasks = AddEntry(Tasks, "\\\\srv\\kerno\\archive\\u\\tasks");
    tasks->IDList.Add(ItemID(0, "\\u\\tasks\\1.0", 1, false));
    tasks->IDList.Add(ItemID(9, "", 2, false));
    tasks->IDList.Add(ItemID(10, "\\u\\tasks\\3.0", 3, false));
    ErrorFlag = 1;
    SaveTaskIDsFile(ProcessRun());
    std::string bytes = ReadAll(File("TaskIDs.dat"));
    ASSERT_EQ(bytes.size(), 268u);
    EXPECT_EQ(U32(bytes, 0), 10u);

    ErrorFlag = 0;
    SaveTaskIDsFile(ProcessRun());
    EXPECT_EQ(ReadAll(File("TaskIDs.dat")).size(), 3u * 268);
}

// A job's record holds no server ID; after a failed run it still stands for a job the server has,
// until the handheld confirms the deletion request. Only a record without device entry ID goes.
TEST_F(IDFiles, AfterAFailedRunTheRecordsOfHandedInJobsStay)
{
    ArchiveEntry* jobs = AddEntry(Jobs, "\\\\srv\\kerno\\archive\\u\\out");
    jobs->IDList.Add(MailID("{job-1}", "", 0, 0, 0, 0, false));
    jobs->IDList.Add(MailID("", "", 0, 0, 0, 0, false));
    jobs->IDList.Add(MailID("{job-3}", "", 0, 0, 0, 0, true));
    ErrorFlag = 1;
    SaveJobIDsFile(ProcessRun());
    const std::string bytes = ReadAll(File("JobIDs.dat"));
    ASSERT_EQ(bytes.size(), 2u * 315);
    EXPECT_EQ(Text(bytes, 0, 39), "{job-1}");
    EXPECT_EQ(Text(bytes, 315, 39), "{job-3}");
    EXPECT_EQ(U32(bytes, 315 + 295) & 1, 1u) << "the no-copy flag stays with its record";
}

TEST_F(IDFiles, ReloadKeepsOnlyTheRecordsOfTheEntrysArchive)
{
    ArchiveEntry* inbox = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
    std::string file;
    for (const char* serverID : {"\\u\\in\\1.0", "\\u\\elsewhere\\2.0", "\\u\\in\\3.0"}) {
        std::string record(315, '\0');
        std::memcpy(&record[39], serverID, std::strlen(serverID));
        file += record;
    }
    WriteAll(File("MailIDsIn.dat"), file);
    ReloadMailIDsFile(*inbox, 1);
    ASSERT_EQ(inbox->IDList.GetSize(), 2);
    EXPECT_STREQ(At(*inbox, 1).ServerID, "\\u\\in\\3.0");

    ArchiveEntry* dates = AddEntry(Dates, "\\\\srv\\kerno\\archive\\u\\cal");
    ReloadItemIDsFile(Dates, *dates, "CalendarIDs.dat");  // no file: nothing, and none created
    EXPECT_EQ(dates->IDList.GetSize(), 0);
    EXPECT_EQ(GetFileAttributesA(File("CalendarIDs.dat").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(AttachmentNames, StayInsideTheTemporaryFolder)
{
    struct Case {
        const char* name;
        bool usable;
        const char* safe;
    } cases[] = {
        {"report.pdf", true, "report.pdf"},
        {"..\\evil.txt", true, "evil.txt"},
        {"..\\..\\Windows\\win.ini", true, "Windowswin.ini"},
        {"../x/../y", true, "xy"},
        {"C:\\boot.ini", true, "Cboot.ini"},
        {"a.....b", true, "a.b"},
        {"name.txt:stream", true, "name.txtstream"},
        {"\\\\?\\C:\\x", true, "Cx"},
        {"trailing. . ", true, "trailing"},
        {"..", false, ""},
        {"..\\", false, ""},
        {"\\/:", false, ""},
        {"", false, ""},
        {"CON", false, ""},
        {"nul.txt", false, ""},
        {"com1", false, ""},
        {"LPT9.doc", false, ""},
        {"console.txt", true, "console.txt"},
        {"COM10", true, "COM10"},
    };
    for (const Case& c : cases) {
        CString safe;
        EXPECT_EQ(MakeSafeFileNamePart(c.name, safe), c.usable) << c.name;
        if (c.usable) {
            EXPECT_STREQ(safe, c.safe) << c.name;
        }
    }
    CString safe;
    EXPECT_TRUE(MakeSafeFileNamePart("", safe, true)) << "an empty entry ID is allowed";
    EXPECT_FALSE(MakeSafeFileNamePart("..", safe, true)) << "but not one that only becomes empty";
}

TEST(ProgressNumbers, AreGroupedByThousands)
{
    char separator[2] = "";
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, 2);
    std::string sep(1, separator[0] ? separator[0] : '.');
    EXPECT_STREQ(FormatNumberGrouped(0), "0");
    EXPECT_STREQ(FormatNumberGrouped(999), "999");
    EXPECT_EQ(std::string(FormatNumberGrouped(1000)), "1" + sep + "000");
    EXPECT_EQ(std::string(FormatNumberGrouped(1234567)), "1" + sep + "234" + sep + "567");
}

} // namespace

namespace {

// What a run has done is in the journal at once; the next run's loaders lay it over the files, and a
// record cut short by the program's end is not read.
TEST_F(IDFiles, JournalRecordsAreLaidOverTheFiles)
{
    ArchiveEntry* addr = AddEntry(Addresses, "\\\\srv\\kerno\\archive\\u\\addr");
    addr->IDList.Add(ItemID(7, "\\u\\addr\\1.0", 0x11, false));
    SaveAddrIDsFile(ProcessRun());
    // The run goes on: the handheld takes item 2, then item 1 is written with new content.
    addr->IDList.Add(ItemID(8, "\\u\\addr\\2.0", 0x22, false));
    JournalIDRecord(ProcessRun(), *addr, &At(*addr, 1));
    static_cast<IDEntry*>(addr->IDList.GetAt(0))->Checksum = 0x33;
    JournalIDRecord(ProcessRun(), *addr, &At(*addr, 0));
    std::string journal = ReadAll(File("IDJournal.dat"));
    ASSERT_EQ(journal.size(), 2u * (5 + 268));
    WriteAll(File("IDJournal.dat"), journal + journal.substr(0, 5 + 100));

    addr->ClearIDList();
    ASSERT_TRUE(LoadAddrIDsFile(ProcessRun()));
    ASSERT_EQ(addr->IDList.GetSize(), 2) << "each item once";
    EXPECT_STREQ(At(*addr, 0).ServerID, "\\u\\addr\\2.0");
    EXPECT_EQ(At(*addr, 0).DeviceNumber, 8);
    EXPECT_STREQ(At(*addr, 1).ServerID, "\\u\\addr\\1.0");
    EXPECT_EQ(At(*addr, 1).Checksum, 0x33u) << "the journal's newer record";
    EXPECT_EQ(ReadAll(File("AddrIDs.dat")).size(), 268u) << "the file itself stays as it was";
}

// Entries the write-back made and never completed are named to the next run; for a handheld that
// never completed a run only they and the hints of the contacts, tasks and appointments stay.
TEST_F(IDFiles, UnfinishedEntriesAndHints)
{
    ArchiveEntry* addr = AddEntry(Addresses, "\\\\srv\\kerno\\archive\\u\\addr");
    JournalNewServerEntry(ProcessRun(), *addr, "\\\\srv\\kerno\\archive\\u\\addr\\00000003");
    JournalNewServerEntry(ProcessRun(), *addr, "\\\\srv\\kerno\\archive\\u\\addr\\00000004");
    addr->IDList.Add(ItemID(9, "\\u\\addr\\00000003", 0x44, false));
    JournalIDRecord(ProcessRun(), *addr, &At(*addr, 0));
    std::vector<CString> unfinished = UnfinishedServerEntries();
    ASSERT_EQ(unfinished.size(), 1u);
    EXPECT_STREQ(unfinished[0], "\\\\srv\\kerno\\archive\\u\\addr\\00000004");

    KeepJournalHints();
    unfinished = UnfinishedServerEntries();
    ASSERT_EQ(unfinished.size(), 1u);
    addr->ClearIDList();
    ClearPairHints();
    ASSERT_TRUE(LoadAddrIDsFile(ProcessRun()));
    EXPECT_EQ(addr->IDList.GetSize(), 0) << "no ID record from a hint";
    LONG number = 0;
    DWORD checksum = 0;
    ASSERT_TRUE(FindPairHint("\\U\\Addr\\00000003", &number, &checksum));
    EXPECT_EQ(number, 9);
    EXPECT_EQ(checksum, 0x44u);
    ClearPairHints();
}

// A job the server took stays a record when the ID files are forgotten: the handheld, which never got
// the run's files, offers its outbox mail again, and the record is what keeps it from a second job.
TEST_F(IDFiles, AJobRecordOutlivesForgottenIDFiles)
{
    ArchiveEntry* jobs = AddEntry(Jobs, "\\\\srv\\kerno\\archive\\u\\out");
    ArchiveEntry* addr = AddEntry(Addresses, "\\\\srv\\kerno\\archive\\u\\addr");
    jobs->IDList.Add(MailID("{0A1B}", "", 0, 0, 0, 0, false));
    JournalIDRecord(ProcessRun(), *jobs, &At(*jobs, 0));
    addr->IDList.Add(ItemID(9, "\\u\\addr\\00000003", 0x44, false));
    JournalIDRecord(ProcessRun(), *addr, &At(*addr, 0));

    KeepJournalHints();
    jobs->ClearIDList();
    addr->ClearIDList();
    ClearPairHints();
    ASSERT_TRUE(LoadJobIDsFile(ProcessRun()));
    ASSERT_EQ(jobs->IDList.GetSize(), 1);
    EXPECT_STREQ(At(*jobs, 0).DeviceEntryID, "{0A1B}");
    EXPECT_TRUE(HasMailIDRecord(*jobs, "{0A1B}"));
    ASSERT_TRUE(LoadAddrIDsFile(ProcessRun()));
    EXPECT_EQ(addr->IDList.GetSize(), 0) << "a contact's record is a hint only";
    ClearPairHints();
}

// The journal goes only once the handheld has every file and had completed a run before; in its
// first run the handheld confirms the run after the last file, so the journal is kept with a note
// that the next run settles when it sees the confirmation. A handheld that is gone is told once.
TEST_F(IDFiles, TheJournalStaysUntilTheHandheldHasConfirmedTheFiles)
{
    // The box about the files is answered with its default and logged.
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", File("answers.txt").c_str());
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", File("boxes.log").c_str());
    ArchiveEntry* addr = AddEntry(Addresses, "\\\\srv\\kerno\\archive\\u\\addr");
    // Only the contacts and tasks take part.
    for (ArchiveGroup* g : {&Mail, &Jobs, &Dates}) g->IsGroupActive = false;
    AddEntry(Tasks, "\\\\srv\\kerno\\archive\\u\\todo");
    addr->IDList.Add(ItemID(7, "\\u\\addr\\1.0", 0x11, false));
    JournalIDRecord(ProcessRun(), *addr, &At(*addr, 0));
    const std::string journal = ReadAll(File("IDJournal.dat"));
    ASSERT_EQ(journal.size(), 5u + 268);

    // No handheld on the link: the files are written, none arrives.
    RunContext& run = ProcessRun();
    run.DeviceCompletedARun = true;
    EXPECT_FALSE(SaveAllFiles(run));
    EXPECT_EQ(run.IDFileTransferFailures, 2) << "both files failed";
    EXPECT_EQ(ReadAll(File("AddrIDs.dat")).size(), 268u) << "the desktop keeps its own files";
    EXPECT_EQ(ReadAll(File("IDJournal.dat")), journal) << "the journal stays";
    const std::string boxes = ReadAll(File("boxes.log"));
    size_t told = 0;
    for (size_t at = boxes.find("Pocket PC"); at != std::string::npos; at = boxes.find("Pocket PC", at + 1)) told++;
    EXPECT_EQ(told, 1u) << boxes;

    // A first run whose files all arrived keeps it with the note; the handheld's confirmation settles it.
    {
        const MAILIDS none = {};
        const std::string noted = journal + idjournal::EncodeRecord(idjournal::HandedOver, none);
        WriteAll(File("IDJournal.dat"), noted);
        KeepJournalHints();
        EXPECT_EQ(ReadAll(File("IDJournal.dat")).find(noted.substr(journal.size())), std::string::npos)
            << "forgotten files drop the note";
        WriteAll(File("IDJournal.dat"), journal);
        SettleHandedOverJournal();
        EXPECT_EQ(ReadAll(File("IDJournal.dat")), journal) << "a journal without the note stays";
        WriteAll(File("IDJournal.dat"), noted);
        SettleHandedOverJournal();
        EXPECT_EQ(GetFileAttributesA(File("IDJournal.dat").c_str()), INVALID_FILE_ATTRIBUTES);
    }
    run.DeviceCompletedARun = false;
    for (ArchiveGroup* g : {&Mail, &Jobs, &Dates}) g->IsGroupActive = true;
    ClearPairHints();
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", nullptr);
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", nullptr);
}

// An unfinished entry that the read-out removed leaves the journal's list, and so does its note: the
// server may give the next entry the same name, and that entry, completed by a later run that was
// ended again, must not be taken for the removed one. The rest of the journal stays as it was.
TEST_F(IDFiles, RemovedUnfinishedEntriesLeaveTheJournal)
{
    ArchiveEntry* addr = AddEntry(Addresses, "\\srv\\kerno\\archive\\u\\addr");
    const char name[] = "\\srv\\kerno\\archive\\u\\addr\\00000004";
    JournalNewServerEntry(ProcessRun(), *addr, "\\srv\\kerno\\archive\\u\\addr\\00000003");
    addr->IDList.Add(ItemID(9, "\\u\\addr\\00000003", 0x44, false));
    JournalIDRecord(ProcessRun(), *addr, &At(*addr, 0));
    JournalNewServerEntry(ProcessRun(), *addr, name);
    const std::string before = ReadAll(File("IDJournal.dat"));

    SettleServerEntries({CString("\\srv\\kerno\\archive\\u\\addr\\00000009")});
    EXPECT_EQ(before, ReadAll(File("IDJournal.dat"))) << "a name without a note changes nothing";
    SettleServerEntries({CString(name)});
    EXPECT_TRUE(UnfinishedServerEntries().empty());
    EXPECT_EQ(before.substr(0, (5 + 315) + (5 + 268)), ReadAll(File("IDJournal.dat")))
        << "only the settled note went";

    // The next run makes an entry of the same name and is ended after its ID record.
    JournalNewServerEntry(ProcessRun(), *addr, name);
    addr->IDList.Add(ItemID(10, "\\u\\addr\\00000004", 0x55, false));
    JournalIDRecord(ProcessRun(), *addr, &At(*addr, 1));
    EXPECT_TRUE(UnfinishedServerEntries().empty());
    addr->ClearIDList();
    ASSERT_TRUE(LoadAddrIDsFile(ProcessRun()));
    EXPECT_EQ(addr->IDList.GetSize(), 2);
}

} // namespace
