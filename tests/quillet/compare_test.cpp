// The compare phase: what each side's items become against the ID records of the last run, how
// conflicts are resolved by "WhoIsRight", the change and conflict questions (answered by a script
// here), the statistics, the jobs' deletion requests with their send-back, and the cost of a run as
// the number of items grows.
#include "afx.h"

#include <gtest/gtest.h>

#include <winsock2.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../common/settings_guards.h"
#include "dialog_driver.h"
#include "dialog_fixture.h"
#include "archiveconfig.h"
#include "compare.h"
#include "conflictdlgs.h"
#include "identries.h"
#include "idfiles.h"
#include "itemframes.h"
#include "mailmessage.h"
#include "mysocket.h"
#include "reconcile.h"
#include "resource.h"
#include "runcontext.h"
#include "runstate.h"
#include "sendback.h"
#include "settings.h"
#include "syncdlg.h"
#include "syncrecords.h"
#include "uilanguage.h"

namespace {

using testsupport::TempFolder;

// Splits a 64-bit count of 100-nanosecond ticks into FILETIME's low and high DWORDs. The overload
// below joins them back, so Ticks(Ticks(x)) gives x again; for example 0x0000000100000002 becomes
// low 2, high 1.
FILETIME Ticks(ULONGLONG ticks) { return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}; }
ULONGLONG Ticks(const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

// A time of the server's item and the times stored for it last run; all in one day of 2007.
const ULONGLONG kOld = 0x01C7000000000000ULL;
// kStored is 1000 ticks after kOld and kNew is 2000 after. The fixture sets every last-sync time
// to kStored, so an item stamped kOld was last touched before that sync and one stamped kNew after
// it.
const ULONGLONG kStored = kOld + 1000;
const ULONGLONG kNew = kOld + 2000;

// Builds a heap mail that the test passes to an entry through AddServerItem or AddDeviceItem and
// never frees itself. Server mails are given a server ID and an empty entry ID, and device mails
// the reverse. ArchiveType 1 matches the inbox entries the tests create with archive type 1.
CMailMessage* NewMail(const char* serverID, const char* entryID, ULONGLONG time = kOld, BYTE deleted = 0)
{
    auto* mail = new CMailMessage;
    mail->ServerID = serverID;
    mail->DeviceEntryID = entryID;
    mail->LastChangedTime = Ticks(time);
    mail->Deleted = deleted;
    mail->ArchiveType = 1;
    return mail;
}

// An ID record keyed by the device's entry ID, which IDs() prints because KeyKind is false. Its
// stored time defaults to kStored, so a server mail at kOld is unchanged against it and one at
// kNew is changed.
IDEntry* MailID(const char* entryID, const char* serverID, ULONGLONG time1 = kStored)
{
    auto* id = new IDEntry;
    id->Set(entryID, serverID, 0, false);
    id->Time1 = Ticks(time1);
    return id;
}

// An ID record keyed by device number: KeyKind true makes IDs() print DeviceNumber. A checksum of
// 0 leaves nothing stored to compare with, as UnchangedContactsAllStayOnTheServer relies on.
IDEntry* ItemID(LONG number, const char* serverID, DWORD checksum = 0, bool noCopy = false)
{
    auto* id = new IDEntry;
    id->KeyKind = true;
    id->DeviceNumber = number;
    id->ServerID = serverID;
    id->Checksum = checksum;
    id->NoDeviceCopy = noCopy;
    return id;
}

template <class Record>
Record* At(const CPtrArray& list, INT_PTR i)
{
    // CPtrArray holds void pointers, so the cast goes through CObject* before it narrows to the
    // record type that the list is known to hold.
    return static_cast<Record*>(static_cast<CObject*>(list.GetAt(i)));
}

// "server ID/device ID" of every mail of a list, with "+" for the new mark and "x" for deleted.
std::string MailList(const CPtrArray& list)
{
    std::string text;
    for (INT_PTR i = 0; i < list.GetSize(); i++) {
        const CMailMessage* mail = At<CMailMessage>(list, i);
        if (!text.empty()) text += " ";
        text += std::string(mail->ServerID) + "/" + std::string(mail->DeviceEntryID);
        if (mail->NewMark) text += "+";
        if (mail->Deleted) text += "x";
    }
    return text;
}

template <class Record>
std::string ItemList(const CPtrArray& list)
{
    std::string text;
    for (INT_PTR i = 0; i < list.GetSize(); i++) {
        const Record* item = At<Record>(list, i);
        if (!text.empty()) text += " ";
        text += std::string(item->ServerID) + "/" + std::to_string(item->DeviceNumber);
        if (item->NewMark) text += "+";
        if (item->Deleted) text += "x";
    }
    return text;
}

std::string IDs(const IDRecordList& list)
{
    std::string text;
    for (INT_PTR i = 0; i < list.GetSize(); i++) {
        const IDEntry* id = static_cast<const IDEntry*>(list.GetAt(i));
        if (!text.empty()) text += " ";
        text += std::string(id->ServerID) + "/" +
                (id->KeyKind ? std::to_string(id->DeviceNumber) : std::string(id->DeviceEntryID));
    }
    return text;
}

// New, deleted, changed for the device; new, deleted, changed for the server.
std::vector<LONG> Counts(const SyncKindStatistics& s)
{
    // The six vectors in the case tables are in this order, so {0, 0, 1, 0, 0, 0} means one change
    // to carry to the device.
    return {s.NewForDevice, s.DeletedOnDevice, s.ChangedOnDevice, s.NewForServer, s.DeletedOnServer, s.ChangedOnServer};
}

// Answers the compare phase's questions from a script and remembers what it was asked.
class ScriptedQuestions : public CompareQuestions {
public:
    // Returned by every change question. IDOK accepts, CompareAnswer::Skipped skips the entry and
    // IDCANCEL stops the run, as ChangeQuestion checks.
    INT_PTR confirmAnswer = IDOK;
    std::deque<INT_PTR> conflictAnswers;  // empty: CompareAnswer::ServerWins
    int confirmations = 0, conflicts = 0, endRuns = 0;
    ChangeCounts lastCounts;
    CString lastTitle;
    SyncItemKind lastKind = SyncItemKind::Mail;
    // Sizes of the server and device lists that were handed to the last change question.
    INT_PTR serverListed = 0, deviceListed = 0;
    // "server side|device side" of the last conflict: subjects for mail, tasks and appointments,
    // and display names for contacts.
    std::string lastConflict;

    // Records everything about the question and answers with confirmAnswer. A test can then check
    // both what was asked and how the run reacted to the answer.
    INT_PTR ConfirmChanges(SyncItemKind kind, const CString& name, const ChangeCounts& counts,
                           const CPtrArray& serverItems, const CPtrArray& deviceItems) override
    {
        confirmations++;
        lastKind = kind;
        lastTitle = name;
        lastCounts = counts;
        serverListed = serverItems.GetSize();
        deviceListed = deviceItems.GetSize();
        return confirmAnswer;
    }
    // Each conflict question counts once and takes the next scripted answer from the front. Once
    // the script is used up, every further conflict goes to the server.
    INT_PTR Next()
    {
        conflicts++;
        if (conflictAnswers.empty()) return CompareAnswer::ServerWins;
        INT_PTR answer = conflictAnswers.front();
        conflictAnswers.pop_front();
        return answer;
    }
    INT_PTR ResolveConflict(const CString&, const CMailMessage& s, const CMailMessage& d) override
    {
        lastConflict = std::string(s.Subject) + "|" + std::string(d.Subject);
        return Next();
    }
    INT_PTR ResolveConflict(const CString&, const CSyncAddressRecord& s, const CSyncAddressRecord& d) override
    {
        lastConflict = std::string(s.DisplayName) + "|" + std::string(d.DisplayName);
        return Next();
    }
    INT_PTR ResolveConflict(const CString&, const CSyncTaskRecord& s, const CSyncTaskRecord& d) override
    {
        lastConflict = std::string(s.Subject) + "|" + std::string(d.Subject);
        return Next();
    }
    INT_PTR ResolveConflict(const CString&, const CSyncCalendarRecord& s, const CSyncCalendarRecord& d) override
    {
        lastConflict = std::string(s.Subject) + "|" + std::string(d.Subject);
        return Next();
    }
    // Counted so that the cancel case can check that the run's end was reported exactly once.
    void EndRun() override { endRuns++; }
};

class Compare : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The groups, settings, flags, statistics and last-sync times are all globals. Each test
        // starts from defaults with both confirmations off, so no test sees what the one before
        // left behind.
        ClearGroups();
        saved = SyncSettings;
        SyncSettings = DesktopSettings();
        SyncSettings.ConfirmDel = SyncSettings.ConfirmEdit = 0;
        ErrorFlag = 0;
        ClosingFlag = 0;
        SyncStatistics = SyncStatisticsBlock();
        // Every kind's last sync is set to kStored, so kOld lies before it and kNew after it.
        for (FILETIME& t : LastSyncTimes) t = Ticks(kStored);
        // Points the compare phase at this fixture's scripted questions. TearDown removes the
        // pointer before the fixture object goes away.
        SetCompareQuestions(&questions);
    }
    void TearDown() override
    {
        SetCompareQuestions(nullptr);
        ClearGroups();
        SyncSettings = saved;
        ErrorFlag = 0;
        ClosingFlag = 0;
        SyncStatistics = SyncStatisticsBlock();
        // Zero times leave no last sync at all for the next test or fixture.
        for (FILETIME& t : LastSyncTimes) t = FILETIME{0, 0};
    }
    static void ClearGroups()
    {
        // Empties the five global groups of entries.
        for (ArchiveGroup* g : {&Mail, &Jobs, &Addresses, &Tasks, &Dates}) g->RemoveAll();
    }
    // Every entry is named "Inbox", which ChangeQuestion expects as the title of its question. The
    // sync type defaults to 1. MailOneWayEntries passes 2 for device-to-server-only and 3 for
    // server-to-device-only.
    static ArchiveEntry* AddEntry(ArchiveGroup& group, const char* path, int archiveType = 0, int syncType = 1)
    {
        auto* entry = new ArchiveEntry;
        entry->SetPath(path);
        entry->SetName("Inbox");
        entry->ArchiveType = archiveType;
        entry->SyncType = syncType;
        group.Add(entry);
        return entry;
    }

    ScriptedQuestions questions;
    DesktopSettings saved;
};

// ---------------------------------------------------------------------------------------------
// Mail

struct MailCase {
    const char* what;
    // The lists are factories, not vectors, so that each of a case's two runs gets fresh heap
    // objects to hand to the entry.
    std::vector<IDEntry*> (*ids)();
    std::vector<CMailMessage*> (*server)();
    std::vector<CMailMessage*> (*device)();
    // 0 and any unknown value let the server win, 1 lets the device win, and 2 asks the user; the
    // table covers each of these.
    DWORD whoIsRight;
    std::vector<INT_PTR> answers;  // of the conflict question
    const char* serverAfter;
    const char* deviceAfter;
    const char* idsAfter;
    std::vector<LONG> statistics;
};

std::vector<IDEntry*> KnownPair() { return {MailID("D1", "\\u\\in\\1.001")}; }
std::vector<IDEntry*> NoIDs() { return {}; }
std::vector<CMailMessage*> NoMails() { return {}; }
// At kOld the server mail is older than its stored time, so it is unchanged. ServerChanged puts
// the same mail at kNew.
std::vector<CMailMessage*> ServerUnchanged() { return {NewMail("\\u\\in\\1.001", "", kOld)}; }
std::vector<CMailMessage*> ServerChanged() { return {NewMail("\\u\\in\\1.001", "", kNew)}; }
// A deleted server mail has no time; it already carries D1 so that it can be paired.
std::vector<CMailMessage*> ServerDeleted() { return {NewMail("\\u\\in\\1.001", "D1", 0, 1)}; }
// Device mails have no server ID. They are tied to the server only through their entry ID in the
// ID record.
std::vector<CMailMessage*> DeviceChanged() { return {NewMail("", "D1")}; }
std::vector<CMailMessage*> DeviceDeleted() { return {NewMail("", "D1", 0, 1)}; }
std::vector<CMailMessage*> ServerNew() { return {NewMail("\\u\\in\\2.001", "")}; }
std::vector<CMailMessage*> DeviceNew() { return {NewMail("", "D2")}; }

// The statistics count what goes to each side. For example, "changed on the server" counts one
// change for the device and leaves the server mail in the list with D1 filled in from the record.
// When a mail is deleted on both sides, all three lists end empty.
const MailCase kMailCases[] = {
    {"new on the server", NoIDs, ServerNew, NoMails, 0, {}, "\\u\\in\\2.001/+", "", "\\u\\in\\2.001/", {1, 0, 0, 0, 0, 0}},
    {"new on the device", NoIDs, NoMails, DeviceNew, 0, {}, "", "/D2+", "", {0, 0, 0, 1, 0, 0}},
    {"unchanged", KnownPair, ServerUnchanged, NoMails, 0, {}, "", "", "\\u\\in\\1.001/D1", {0, 0, 0, 0, 0, 0}},
    {"changed on the server", KnownPair, ServerChanged, NoMails, 0, {}, "\\u\\in\\1.001/D1", "",
     "\\u\\in\\1.001/D1", {0, 0, 1, 0, 0, 0}},
    {"changed on the device", KnownPair, NoMails, DeviceChanged, 0, {}, "", "\\u\\in\\1.001/D1",
     "\\u\\in\\1.001/D1", {0, 0, 0, 0, 0, 1}},
    {"deleted on the server", KnownPair, ServerDeleted, NoMails, 0, {}, "\\u\\in\\1.001/D1x", "",
     "\\u\\in\\1.001/D1", {0, 1, 0, 0, 0, 0}},
    {"deleted on the device", KnownPair, NoMails, DeviceDeleted, 0, {}, "", "\\u\\in\\1.001/D1x",
     "\\u\\in\\1.001/D1", {0, 0, 0, 0, 1, 0}},
    {"deleted on both sides", KnownPair, ServerDeleted, DeviceDeleted, 0, {}, "", "", "", {0, 0, 0, 0, 0, 0}},
    {"conflict, the server wins", KnownPair, ServerChanged, DeviceChanged, 0, {}, "\\u\\in\\1.001/D1", "",
     "\\u\\in\\1.001/D1", {0, 0, 1, 0, 0, 0}},
    {"conflict, the device wins", KnownPair, ServerChanged, DeviceChanged, 1, {}, "", "\\u\\in\\1.001/D1",
     "\\u\\in\\1.001/D1", {0, 0, 0, 0, 0, 1}},
    {"conflict, an unknown rule is the server's", KnownPair, ServerChanged, DeviceChanged, 7, {}, "\\u\\in\\1.001/D1",
     "", "\\u\\in\\1.001/D1", {0, 0, 1, 0, 0, 0}},
    {"conflict, the user takes the server's", KnownPair, ServerChanged, DeviceChanged, 2, {CompareAnswer::ServerWins},
     "\\u\\in\\1.001/D1", "", "\\u\\in\\1.001/D1", {0, 0, 1, 0, 0, 0}},
    {"conflict, the user takes the device's", KnownPair, ServerChanged, DeviceChanged, 2, {CompareAnswer::DeviceWins},
     "", "\\u\\in\\1.001/D1", "\\u\\in\\1.001/D1", {0, 0, 0, 0, 0, 1}},
    {"conflict, the user takes neither", KnownPair, ServerChanged, DeviceChanged, 2, {IDCANCEL}, "", "",
     "\\u\\in\\1.001/D1", {0, 0, 0, 0, 0, 0}},
    {"deleted on the server, changed on the device, device wins", KnownPair, ServerDeleted, DeviceChanged, 1, {}, "",
     "\\u\\in\\1.001/D1", "\\u\\in\\1.001/D1", {0, 0, 0, 0, 0, 1}},
};

TEST_F(Compare, MailDecisions)
{
    for (const MailCase& c : kMailCases) {
        // With confirmation on, the scripted question still answers IDOK. Both runs must therefore
        // give the same outcome, which shows that the question alone changes nothing.
        for (bool confirm : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (confirm ? ", with confirmation" : ", without confirmation"));
            ClearGroups();
            SyncStatistics = SyncStatisticsBlock();
            SyncSettings.WhoIsRight = c.whoIsRight;
            SyncSettings.ConfirmDel = SyncSettings.ConfirmEdit = confirm ? 1 : 0;
            // A fresh script for each run, so that the count of conflicts is per run.
            questions = ScriptedQuestions();
            questions.conflictAnswers.assign(c.answers.begin(), c.answers.end());
            ArchiveEntry* inbox = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
            for (IDEntry* id : c.ids()) inbox->IDList.Add(id);
            for (CMailMessage* m : c.server()) inbox->AddServerItem(m);
            for (CMailMessage* m : c.device()) inbox->AddDeviceItem(m);

            // 1 means that the run goes on; 0 is returned only when the user cancels (see
            // ChangeQuestion).
            ASSERT_EQ(SyncMailItems(ProcessRun(), *inbox), 1);
            EXPECT_EQ(MailList(inbox->ServerItems), c.serverAfter);
            EXPECT_EQ(MailList(inbox->DeviceItems), c.deviceAfter);
            EXPECT_EQ(IDs(inbox->IDList), c.idsAfter);
            EXPECT_EQ(Counts(SyncStatistics.Mail), c.statistics);
            EXPECT_EQ(questions.conflicts, c.whoIsRight == 2 ? 1 : 0) << "the user is asked only under rule 2";
        }
    }
}

TEST_F(Compare, MailDeletedOnBothSidesMovesItsIDRecord)
{
    // When a mail is deleted on both sides, its record is not simply dropped: it moves to
    // RemovedIDList, where MailMovedFromAnotherEntryKeepsItsIDs finds such records again.
    ArchiveEntry* inbox = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
    inbox->IDList.Add(MailID("D1", "\\u\\in\\1.001"));
    inbox->AddServerItem(NewMail("\\u\\in\\1.001", "D1", 0, 1));
    inbox->AddDeviceItem(NewMail("", "D1", 0, 1));
    ASSERT_EQ(SyncMailItems(ProcessRun(), *inbox), 1);
    EXPECT_EQ(IDs(inbox->RemovedIDList), "\\u\\in\\1.001/D1");
}

// The server's time counts as known on the handheld only once the handheld has the mail.
TEST_F(Compare, MailTimesWaitForTheHandheld)
{
    ArchiveEntry* inbox = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
    inbox->IDList.Add(MailID("D1", "\\u\\in\\1.001"));
    inbox->IDList.Add(MailID("D3", "\\u\\in\\3.001"));
    inbox->AddServerItem(NewMail("\\u\\in\\1.001", "", kNew));  // changed
    inbox->AddServerItem(NewMail("\\u\\in\\3.001", "", kOld));  // unchanged
    ASSERT_EQ(SyncMailItems(ProcessRun(), *inbox), 1);
    // The changed mail keeps kStored until the handheld has taken it. The unchanged one takes the
    // server's own time, kOld.
    EXPECT_EQ(Ticks(inbox->FindIDByServerID("\\u\\in\\1.001")->Time1), kStored) << "changed: not yet sent";
    EXPECT_EQ(Ticks(inbox->FindIDByServerID("\\u\\in\\3.001")->Time1), kOld) << "unchanged: the server's time";
}

TEST_F(Compare, MailAttachmentThatNowFitsIsSentAgain)
{
    // The limits are given in units of 1024 bytes here: the old limit is 100 and the new one 500.
    // In the cases only 300 KiB, which lies strictly between the two, sends an otherwise unchanged
    // mail again; 100 KiB, 500 KiB and 50 KiB leave it at home.
    SyncSettings.Attachments = 1;
    SyncSettings.AttachmentOldMaxSize = 100;
    SyncSettings.AttachmentMaxSize = 500;
    const struct {
        LONG size;
        bool sentAgain;
    } cases[] = {{300 * 1024, true}, {100 * 1024, false}, {500 * 1024, false}, {50 * 1024, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ClearGroups();
        ArchiveEntry* inbox = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
        inbox->IDList.Add(MailID("D1", "\\u\\in\\1.001"));
        CMailMessage* mail = NewMail("\\u\\in\\1.001", "", kOld);
        MailAttachment attachment;
        attachment.FileName = "a.bin";
        attachment.FileSize = c.size;
        mail->Attachments.push_back(attachment);
        inbox->AddServerItem(mail);
        ASSERT_EQ(SyncMailItems(ProcessRun(), *inbox), 1);
        EXPECT_EQ(inbox->ServerItems.GetSize(), c.sentAgain ? 1 : 0);
    }
}

TEST_F(Compare, MailOneWayEntries)
{
    // Device to server only: nothing goes to the handheld, and a kept deletion is not counted.
    ArchiveEntry* up = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1, 2);
    // With NoDeleteOnSlave, D1's deletion on the device is neither counted nor asked about. D2,
    // changed on the device, is the only change counted for the server. The new server mail 9.001
    // goes nowhere, because this entry only carries changes from device to server.
    up->NoDeleteOnSlave = true;
    up->IDList.Add(MailID("D1", "\\u\\in\\1.001"));
    up->IDList.Add(MailID("D2", "\\u\\in\\2.001"));
    up->AddServerItem(NewMail("\\u\\in\\9.001", "", kNew));
    up->AddDeviceItem(NewMail("", "D1", 0, 1));
    up->AddDeviceItem(NewMail("", "D2"));
    // Both questions are on, so that lastCounts shows which server-side counts a device-to-server
    // entry still reports: none.
    SyncSettings.ConfirmEdit = SyncSettings.ConfirmDel = 1;
    ASSERT_EQ(SyncMailItems(ProcessRun(), *up), 1);
    EXPECT_EQ(up->ServerItems.GetSize(), 0);
    EXPECT_EQ(Counts(SyncStatistics.Mail), (std::vector<LONG>{0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(questions.lastCounts.ServerChanged + questions.lastCounts.ServerNew + questions.lastCounts.ServerDeleted, 0);
    EXPECT_EQ(questions.lastCounts.DeviceChanged, 1);
    EXPECT_EQ(questions.lastCounts.DeviceDeleted, 0);

    // Server to device only: the device's deletions of items the server deleted too are applied
    // before the compare; a deletion the server still has an item for is not.
    ClearGroups();
    // Sync type 3: server to device only.
    ArchiveEntry* down = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1, 3);
    down->IDList.Add(MailID("D1", "\\u\\in\\1.001"));
    down->IDList.Add(MailID("D2", "\\u\\in\\2.001"));
    down->AddServerItem(NewMail("\\u\\in\\1.001", "D1", 0, 1));
    down->AddServerItem(NewMail("\\u\\in\\2.001", "D2", kNew));
    // There are three deletion requests: 1.001, which the server has deleted too; 2.001, which the
    // server still has, changed; and 7.001, which has no record at all.
    for (const char* serverID : {"\\u\\in\\1.001", "\\u\\in\\2.001", "\\u\\in\\7.001"}) {
        auto* deletion = new IDEntry;
        deletion->Set("", serverID, 0, false);
        down->DeviceDeleteList.Add(deletion);
    }
    // After the call, the request list is empty. The server deletion of 1.001 and its record are
    // gone, while 2.001 and its record remain.
    ApplyMailDeviceDeletes(*down);
    EXPECT_EQ(down->DeviceDeleteList.GetSize(), 0);
    EXPECT_EQ(MailList(down->ServerItems), "\\u\\in\\2.001/D2");
    EXPECT_EQ(IDs(down->IDList), "\\u\\in\\2.001/D2");
}

TEST_F(Compare, MailMovedFromAnotherEntryKeepsItsIDs)
{
    ArchiveEntry* inbox = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
    ArchiveEntry* trash = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\del", 3);
    // The inbox holds only a removed record for D5. Its server ID lies under the trash folder,
    // where the mail now is on both sides.
    inbox->RemovedIDList.Add(MailID("D5", "\\u\\del\\5.001"));
    trash->AddServerItem(NewMail("\\u\\del\\5.001", "", kNew));
    CMailMessage* moved = NewMail("", "D5");
    moved->ArchiveType = 3;
    // The device's copy also carries the trash archive type, 3, so that it belongs to this entry.
    trash->AddDeviceItem(moved);
    ASSERT_EQ(SyncMailItems(ProcessRun(), *trash), 1);
    // Both versions are the same mail, found through the inbox's removed records; the server's wins.
    EXPECT_EQ(MailList(trash->ServerItems), "\\u\\del\\5.001/D5+");
    EXPECT_EQ(MailList(trash->DeviceItems), "");
}

TEST_F(Compare, ChangeQuestion)
{
    auto fill = [&](ArchiveEntry* inbox) {
        // The same three items are used in every variant: one deletion on the server, one new
        // server mail, and one mail changed on the device.
        inbox->IDList.Add(MailID("D1", "\\u\\in\\1.001"));
        inbox->IDList.Add(MailID("D2", "\\u\\in\\2.001"));
        inbox->AddServerItem(NewMail("\\u\\in\\1.001", "D1", 0, 1));  // deleted on the server
        inbox->AddServerItem(NewMail("\\u\\in\\3.001", "", kNew));    // new on the server
        inbox->AddDeviceItem(NewMail("", "D2"));                       // changed on the device
    };
    const struct {
        DWORD del, edit;
        ChangeCounts expected;
    } settings[] = {
        {1, 0, {0, 0, 1, 0, 0, 0}},
        {0, 1, {0, 1, 0, 0, 1, 0}},
        {1, 1, {0, 1, 1, 0, 1, 0}},
    };
    for (const auto& s : settings) {
        ClearGroups();
        questions = ScriptedQuestions();
        SyncSettings.ConfirmDel = s.del;
        SyncSettings.ConfirmEdit = s.edit;
        ArchiveEntry* inbox = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
        fill(inbox);
        ASSERT_EQ(SyncMailItems(ProcessRun(), *inbox), 1);
        ASSERT_EQ(questions.confirmations, 1);
        EXPECT_EQ(questions.lastTitle, "Inbox");
        // The question is shown every server item, including the deletion, and every device item,
        // whatever it was asked about.
        EXPECT_EQ(questions.serverListed, 2);
        EXPECT_EQ(questions.deviceListed, 1);
        const ChangeCounts& c = questions.lastCounts;
        EXPECT_EQ((std::vector<LONG>{c.ServerChanged, c.DeviceChanged, c.ServerDeleted, c.DeviceDeleted, c.ServerNew,
                                     c.DeviceNew}),
                  (std::vector<LONG>{s.expected.ServerChanged, s.expected.DeviceChanged, s.expected.ServerDeleted,
                                     s.expected.DeviceDeleted, s.expected.ServerNew, s.expected.DeviceNew}));
    }

    // Skipping the entry: no items, and the statistics as if it had not been compared.
    ClearGroups();
    questions = ScriptedQuestions();
    // Skipped is answered before any change is applied. The earlier NewForDevice of 5 shows that
    // the skipped entry adds nothing to the statistics and takes nothing away.
    questions.confirmAnswer = CompareAnswer::Skipped;
    SyncStatistics = SyncStatisticsBlock();
    SyncStatistics.Mail.NewForDevice = 5;
    ArchiveEntry* skipped = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
    fill(skipped);
    ASSERT_EQ(SyncMailItems(ProcessRun(), *skipped), 1);
    EXPECT_TRUE(skipped->Skipped);
    EXPECT_EQ(skipped->ServerItems.GetSize() + skipped->DeviceItems.GetSize(), 0);
    EXPECT_EQ(Counts(SyncStatistics.Mail), (std::vector<LONG>{5, 0, 0, 0, 0, 0}));

    // Cancelling stops the run: nothing of the entry is left and the statistics are empty.
    ClearGroups();
    questions = ScriptedQuestions();
    // The Addresses count of 3 set below comes from outside this entry. It reads 0 afterwards,
    // which shows that a cancel clears the whole statistics block and not only the mail counts.
    questions.confirmAnswer = IDCANCEL;
    SyncStatistics.Addresses.NewForServer = 3;
    ArchiveEntry* cancelled = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
    fill(cancelled);
    EXPECT_EQ(SyncMailItems(ProcessRun(), *cancelled), 0);
    EXPECT_EQ(questions.endRuns, 1);
    EXPECT_EQ(cancelled->ServerItems.GetSize() + cancelled->DeviceItems.GetSize() + cancelled->IDList.GetSize(), 0);
    EXPECT_EQ(Counts(SyncStatistics.Addresses), (std::vector<LONG>{0, 0, 0, 0, 0, 0}));

    // With the run closing, no question is shown and the changes count as accepted.
    ClearGroups();
    questions = ScriptedQuestions();
    // The closing flag stands for an answer of IDOK: both server items, the deletion and the new
    // mail, stay to be sent.
    ClosingFlag = 1;
    ArchiveEntry* closing = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
    fill(closing);
    EXPECT_EQ(SyncMailItems(ProcessRun(), *closing), 1);
    EXPECT_EQ(questions.confirmations, 0);
    EXPECT_EQ(closing->ServerItems.GetSize(), 2);
}

// Several mails changed on both sides: every one is resolved, wherever it stands in the lists.
TEST_F(Compare, EveryMailConflictIsResolved)
{
    // The device wins every conflict here, so all four device mails must go to the server and no
    // server mail to the device.
    SyncSettings.WhoIsRight = 1;
    ArchiveEntry* inbox = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
    for (int i = 1; i <= 4; i++) {
        std::string id = "D" + std::to_string(i), server = "\\u\\in\\" + std::to_string(i) + ".001";
        inbox->IDList.Add(MailID(id.c_str(), server.c_str()));
        inbox->AddServerItem(NewMail(server.c_str(), "", kNew));
    }
    // The device list runs in reverse, so that a mail's partner never stands at the same position
    // in the other list.
    for (int i = 4; i >= 1; i--) inbox->AddDeviceItem(NewMail("", ("D" + std::to_string(i)).c_str()));
    ASSERT_EQ(SyncMailItems(ProcessRun(), *inbox), 1);
    EXPECT_EQ(inbox->ServerItems.GetSize(), 0);
    EXPECT_EQ(inbox->DeviceItems.GetSize(), 4);
    EXPECT_EQ(Counts(SyncStatistics.Mail), (std::vector<LONG>{0, 0, 0, 0, 0, 4}));
}

// Records without an ID on either side pair with nothing.
TEST_F(Compare, EmptyKeysMatchNothing)
{
    ArchiveEntry entry;
    // Two records with empty keys: one with an empty entry ID, and one with number 0. Looking up
    // "" or 0 must not find either, and removing by "" or 0 must remove neither.
    auto* blank = new IDEntry;
    blank->Set("", "\\u\\in\\1.001", 0, false);
    entry.IDList.Add(blank);
    entry.IDList.Add(ItemID(0, "\\u\\addr\\1.adr"));
    EXPECT_EQ(FindServerIDByDeviceID(entry, ""), "");
    EXPECT_EQ(FindServerIDByNumber(entry, 0), "");
    entry.RemoveIDByEntryID("");
    entry.RemoveIDByNumber(0);
    RemoveIDByServerID(entry, "");
    EXPECT_EQ(entry.IDList.GetSize(), 2);

    // A device mail without entry ID and a server mail without one are not the same mail.
    ArchiveEntry* inbox = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
    inbox->AddServerItem(NewMail("\\u\\in\\2.001", "", kNew));
    // This device mail carries a server ID but no entry ID. It ends with no partner and is
    // dropped, while the new server mail still goes to the device.
    inbox->AddDeviceItem(NewMail("\\u\\in\\9.001", ""));
    ASSERT_EQ(SyncMailItems(ProcessRun(), *inbox), 1);
    EXPECT_EQ(inbox->ServerItems.GetSize(), 1);
    EXPECT_EQ(inbox->DeviceItems.GetSize(), 0) << "it names no item at all once its server ID is looked up";
}

// ---------------------------------------------------------------------------------------------
// Contacts, tasks and appointments

template <class Record>
Record* NewItem(const char* serverID, LONG number, ULONGLONG changed, DWORD checksum, BYTE deleted = 0)
{
    auto* item = new Record;
    item->ServerID = serverID;
    item->DeviceNumber = number;
    FILETIME utc = Ticks(changed);
    // A time of 0 skips the conversion and leaves LastChangedTime as the record's constructor set
    // it. This is how PimCase codes 4 and 5 give an item "no time".
    if (changed) LocalFileTimeToFileTime(&utc, &item->LastChangedTime);  // compared in local time
    item->Checksum = checksum;
    item->Deleted = deleted;
    return item;
}

struct PimCase {
    const char* what;
    // The known record is number 7 with checksum 0x55, so each server code varies only the time,
    // the checksum or the deleted mark against it.
    bool known;            // an ID record (number 7, checksum 0x55) exists
    int server;            // 0 none, 1 changed after the last sync, 2 not since, same checksum,
                           // 3 not since, other checksum, 4 no time, 5 deleted, 6 new (no number)
    int device;            // 0 none, 1 changed, 2 deleted, 3 new
    DWORD whoIsRight;
    std::vector<INT_PTR> answers;
    const char* serverAfter;
    const char* deviceAfter;
    const char* idsAfter;
    std::vector<LONG> statistics;
};

const PimCase kPimCases[] = {
    {"new on the server", false, 6, 0, 0, {}, "\\u\\c\\1/0+", "", "\\u\\c\\1/0", {1, 0, 0, 0, 0, 0}},
    {"new on the device", false, 0, 3, 0, {}, "", "/9+", "", {0, 0, 0, 1, 0, 0}},
    {"changed on the server", true, 1, 0, 0, {}, "\\u\\c\\1/7", "", "\\u\\c\\1/7", {0, 0, 1, 0, 0, 0}},
    {"unchanged", true, 2, 0, 0, {}, "", "", "\\u\\c\\1/7", {0, 0, 0, 0, 0, 0}},
    {"not modified but another checksum", true, 3, 0, 0, {}, "\\u\\c\\1/7", "", "\\u\\c\\1/7", {0, 0, 1, 0, 0, 0}},
    {"without a modification time", true, 4, 0, 0, {}, "\\u\\c\\1/7", "", "\\u\\c\\1/7", {0, 0, 1, 0, 0, 0}},
    {"deleted on the server", true, 5, 0, 0, {}, "\\u\\c\\1/7x", "", "\\u\\c\\1/7", {0, 1, 0, 0, 0, 0}},
    {"changed on the device", true, 0, 1, 0, {}, "", "\\u\\c\\1/7", "\\u\\c\\1/7", {0, 0, 0, 0, 0, 1}},
    {"deleted on the device", true, 0, 2, 0, {}, "", "\\u\\c\\1/7x", "\\u\\c\\1/7", {0, 0, 0, 0, 1, 0}},
    {"deleted on both sides", true, 5, 2, 0, {}, "", "", "", {0, 0, 0, 0, 0, 0}},
    {"conflict, the server wins", true, 1, 1, 0, {}, "\\u\\c\\1/7", "", "\\u\\c\\1/7", {0, 0, 1, 0, 0, 0}},
    {"conflict, the device wins", true, 1, 1, 1, {}, "", "\\u\\c\\1/7", "\\u\\c\\1/7", {0, 0, 0, 0, 0, 1}},
    {"conflict, an unknown rule is the server's", true, 1, 1, 9, {}, "\\u\\c\\1/7", "", "\\u\\c\\1/7",
     {0, 0, 1, 0, 0, 0}},
    {"conflict, the user takes the server's", true, 1, 1, 2, {CompareAnswer::ServerWins}, "\\u\\c\\1/7", "",
     "\\u\\c\\1/7", {0, 0, 1, 0, 0, 0}},
    {"conflict, the user takes the device's", true, 1, 1, 2, {CompareAnswer::DeviceWins}, "", "\\u\\c\\1/7",
     "\\u\\c\\1/7", {0, 0, 0, 0, 0, 1}},
    {"conflict, the user takes neither", true, 1, 1, 2, {IDCANCEL}, "", "", "\\u\\c\\1/7", {0, 0, 0, 0, 0, 0}},
};

template <class Record>
void RunPimCases(ArchiveGroup& group, SyncKindStatistics SyncStatisticsBlock::*block, SyncTimeIndex time,
                 int (*sync)(RunContext&, ArchiveEntry&), ScriptedQuestions& questions, ArchiveEntry* (*add)(ArchiveGroup&))
{
    // All last-sync times are zeroed first and only the kind's own is set. A case then passes only
    // if the compare reads this kind's time.
    for (FILETIME& t : LastSyncTimes) t = FILETIME{0, 0};
    LastSyncTimes[time] = Ticks(kStored);  // only the kind's own time counts
    for (const PimCase& c : kPimCases) {
        for (bool confirm : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (confirm ? ", with confirmation" : ", without confirmation"));
            group.RemoveAll();
            SyncStatistics = SyncStatisticsBlock();
            SyncSettings.WhoIsRight = c.whoIsRight;
            SyncSettings.ConfirmDel = SyncSettings.ConfirmEdit = confirm ? 1 : 0;
            questions = ScriptedQuestions();
            questions.conflictAnswers.assign(c.answers.begin(), c.answers.end());
            ArchiveEntry* entry = add(group);
            if (c.known) entry->IDList.Add(ItemID(7, "\\u\\c\\1", 0x55));
            // The codes follow PimCase::server. Codes 2 and 3 differ only in their checksum, 0x55
            // or 0x66, against the stored 0x55; 4 and 5 have no time.
            switch (c.server) {
            case 1: entry->AddServerItem(NewItem<Record>("\\u\\c\\1", 7, kNew, 0x55)); break;
            case 2: entry->AddServerItem(NewItem<Record>("\\u\\c\\1", 7, kOld, 0x55)); break;
            case 3: entry->AddServerItem(NewItem<Record>("\\u\\c\\1", 7, kOld, 0x66)); break;
            case 4: entry->AddServerItem(NewItem<Record>("\\u\\c\\1", 7, 0, 0x55)); break;
            case 5: entry->AddServerItem(NewItem<Record>("\\u\\c\\1", 7, 0, 0x55, 1)); break;
            case 6: entry->AddServerItem(NewItem<Record>("\\u\\c\\1", 0, kNew, 0x55)); break;
            }
            // Device items carry only a number: no server ID, no time and a checksum of 0.
            switch (c.device) {
            case 1: entry->AddDeviceItem(NewItem<Record>("", 7, 0, 0)); break;
            case 2: entry->AddDeviceItem(NewItem<Record>("", 7, 0, 0, 1)); break;
            case 3: entry->AddDeviceItem(NewItem<Record>("", 9, 0, 0)); break;
            }
            ASSERT_EQ(sync(ProcessRun(), *entry), 1);
            EXPECT_EQ(ItemList<Record>(entry->ServerItems), c.serverAfter);
            EXPECT_EQ(ItemList<Record>(entry->DeviceItems), c.deviceAfter);
            EXPECT_EQ(IDs(entry->IDList), c.idsAfter);
            EXPECT_EQ(Counts(SyncStatistics.*block), c.statistics);
            // With rule 2, each case whose table answer exists has exactly one conflict; every
            // other rule asks no question.
            EXPECT_EQ(questions.conflicts, c.whoIsRight == 2 ? 1 : 0);
        }
    }
}

// Named "Contacts". Archive and sync type are left as ArchiveEntry's constructor sets them.
ArchiveEntry* AddPimEntry(ArchiveGroup& group)
{
    auto* entry = new ArchiveEntry;
    entry->SetPath("\\\\srv\\kerno\\archive\\u\\c");
    entry->SetName("Contacts");
    group.Add(entry);
    return entry;
}

TEST_F(Compare, ContactDecisions)
{
    // The same table drives contacts, tasks and appointments. The kind's statistics member and its
    // last-sync time index are passed in, so each run checks its own kind.
    RunPimCases<CSyncAddressRecord>(Addresses, &SyncStatisticsBlock::Addresses, SyncTimeAddresses, SyncAddressItems,
                                    questions, AddPimEntry);
}

TEST_F(Compare, TaskDecisions)
{
    RunPimCases<CSyncTaskRecord>(Tasks, &SyncStatisticsBlock::Tasks, SyncTimeTasks, SyncTaskItems, questions,
                                 AddPimEntry);
}

TEST_F(Compare, AppointmentDecisions)
{
    RunPimCases<CSyncCalendarRecord>(Dates, &SyncStatisticsBlock::Dates, SyncTimeDates, SyncDateItems, questions,
                                     AddPimEntry);
}

// New items of both sides with the same checksum are one item (a broken run copied it across but
// never recorded the pair): they are recorded as a pair and travel nowhere. Pairing is one to one, so
// what the user made twice on one side stays twice.
struct PairCase {
    const char* what;
    std::vector<DWORD> server;  // checksums of new server items \u\c\1, \u\c\2, ...
    std::vector<DWORD> device;  // checksums of new device items 11, 12, ...
    const char* serverAfter;
    const char* deviceAfter;
    const char* idsAfter;
    std::vector<LONG> statistics;
};

const PairCase kPairCases[] = {
    {"the same item on both sides", {0x11}, {0x11}, "", "", "\\u\\c\\1/11", {0, 0, 0, 0, 0, 0}},
    {"different items", {0x11}, {0x22}, "\\u\\c\\1/0+", "/11+", "\\u\\c\\1/0", {1, 0, 0, 1, 0, 0}},
    {"twice on the server, once on the device", {0x11, 0x11}, {0x11}, "\\u\\c\\2/0+", "",
     "\\u\\c\\1/11 \\u\\c\\2/0", {1, 0, 0, 0, 0, 0}},
    {"once on the server, twice on the device", {0x11}, {0x11, 0x11}, "", "/12+", "\\u\\c\\1/11",
     {0, 0, 0, 1, 0, 0}},
    {"crossed over in the lists", {0x22, 0x11}, {0x11, 0x22}, "", "",
     "\\u\\c\\1/12 \\u\\c\\2/11", {0, 0, 0, 0, 0, 0}},
    {"no checksum is no content", {0}, {0}, "\\u\\c\\1/0+", "/11+", "\\u\\c\\1/0", {1, 0, 0, 1, 0, 0}},
};

// The entry has no ID records. Every server item is new at kNew and every device item has number
// 11, 12 and so on, so only their checksums decide the pairing.
template <class Record>
void RunPairCases(ArchiveGroup& group, SyncKindStatistics SyncStatisticsBlock::*block,
                  int (*sync)(RunContext&, ArchiveEntry&))
{
    for (const PairCase& c : kPairCases) {
        SCOPED_TRACE(c.what);
        group.RemoveAll();
        SyncStatistics = SyncStatisticsBlock();
        ArchiveEntry* entry = AddPimEntry(group);
        for (size_t i = 0; i < c.server.size(); i++)
            entry->AddServerItem(NewItem<Record>(("\\u\\c\\" + std::to_string(i + 1)).c_str(), 0, kNew, c.server[i]));
        for (size_t i = 0; i < c.device.size(); i++)
            entry->AddDeviceItem(NewItem<Record>("", static_cast<LONG>(11 + i), 0, c.device[i]));
        ASSERT_EQ(sync(ProcessRun(), *entry), 1);
        EXPECT_EQ(ItemList<Record>(entry->ServerItems), c.serverAfter);
        EXPECT_EQ(ItemList<Record>(entry->DeviceItems), c.deviceAfter);
        EXPECT_EQ(IDs(entry->IDList), c.idsAfter);
        EXPECT_EQ(Counts(SyncStatistics.*block), c.statistics);
    }
}

TEST_F(Compare, NewItemsWithTheSameContentArePairedOneToOne)
{
    // All three kinds must pair the same way.
    RunPairCases<CSyncAddressRecord>(Addresses, &SyncStatisticsBlock::Addresses, SyncAddressItems);
    RunPairCases<CSyncTaskRecord>(Tasks, &SyncStatisticsBlock::Tasks, SyncTaskItems);
    RunPairCases<CSyncCalendarRecord>(Dates, &SyncStatisticsBlock::Dates, SyncDateItems);
}

// A known item, or one deleted on the handheld, is no new item, whatever its content.
TEST_F(Compare, OnlyNewItemsArePaired)
{
    ArchiveEntry* entry = AddPimEntry(Addresses);
    entry->IDList.Add(ItemID(7, "\\u\\c\\1", 0x55));
    // The changed known contact has the same checksum as the new device contact 9, and the new
    // server contact the same as the deleted device contact 8. Neither pair is made, so all four
    // items stay in their lists.
    entry->AddServerItem(NewItem<CSyncAddressRecord>("\\u\\c\\1", 7, kNew, 0x11));  // changed
    entry->AddServerItem(NewItem<CSyncAddressRecord>("\\u\\c\\2", 0, kNew, 0x22));  // new
    entry->AddDeviceItem(NewItem<CSyncAddressRecord>("", 9, 0, 0x11));                   // new
    entry->AddDeviceItem(NewItem<CSyncAddressRecord>("", 8, 0, 0x22, 1));                // deleted
    ASSERT_EQ(SyncAddressItems(ProcessRun(), *entry), 1);
    EXPECT_EQ(ItemList<CSyncAddressRecord>(entry->ServerItems), "\\u\\c\\1/7 \\u\\c\\2/0+");
    EXPECT_EQ(ItemList<CSyncAddressRecord>(entry->DeviceItems), "/9+ /8x");
}

// Mails are the same mail when sender, subject, time (to the second) and text size agree; the server
// keeps the sender's address and UTC, the handheld its sender line and its wall-clock time.
TEST_F(Compare, NewMailsWithTheSameContentArePaired)
{
    // A tick is 100 nanoseconds, so 10,000,000 ticks make one second. Removing the remainder gives
    // a whole second, and adding 5,000,000 stays inside that second.
    const ULONGLONG second = kOld - kOld % 10000000;  // a whole second
    const ULONGLONG sent = second + 5000000;          // half a second later: the same second
    auto mail = [](const char* serverID, const char* entryID, const char* sender, const char* subject, ULONGLONG time,
                   const char* body) {
        CMailMessage* m = NewMail(serverID, entryID, kNew);
        // Server mails get the sender's address in UTC, and device mails a sender line and a time
        // converted to local time, as the two sides hold them.
        if (*serverID) m->SenderAddress = sender;
        else m->SenderLine = sender;
        m->Subject = subject;
        m->StatusTime = Ticks(time);
        if (!*serverID) FileTimeToLocalFileTime(&m->StatusTime, &m->StatusTime);
        m->Body = body;
        return m;
    };
    ArchiveEntry* inbox = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
    inbox->AddServerItem(mail("\\u\\in\\1.001", "", "Bob@Example.org", "Hello", second, "Hi\r\nthere\r\n"));
    // 2.001 has the same content as 1.001 but stays new: D1 is already taken by 1.001, and pairing
    // is one to one. 3.001 and D3 are two seconds apart, and 4.001 and D4 differ in text length.
    inbox->AddServerItem(mail("\\u\\in\\2.001", "", "bob@example.org", "Hello", second, "Hi\r\nthere\r\n"));
    inbox->AddServerItem(mail("\\u\\in\\3.001", "", "bob@example.org", "Other", second, "Hi"));
    inbox->AddServerItem(mail("\\u\\in\\4.001", "", "bob@example.org", "Longer", second, "Hi"));
    inbox->AddDeviceItem(mail("", "D1", "\"Bob\" <bob@example.org>", "Hello", sent, "Hi\nthere"));
    inbox->AddDeviceItem(mail("", "D3", "bob@example.org", "Other", second + 20000000, "Hi"));  // two seconds on
    inbox->AddDeviceItem(mail("", "D4", "bob@example.org", "Longer", second, "Hi !"));
    ASSERT_EQ(SyncMailItems(ProcessRun(), *inbox), 1);
    EXPECT_EQ(MailList(inbox->ServerItems), "\\u\\in\\2.001/+ \\u\\in\\3.001/+ \\u\\in\\4.001/+");
    EXPECT_EQ(MailList(inbox->DeviceItems), "/D3+ /D4+");
    // 1.001 pairs with D1 even though its address has capitals and D1's sender line quotes a name.
    const IDEntry* pair = inbox->FindIDByServerID("\\u\\in\\1.001");
    ASSERT_TRUE(pair);
    EXPECT_EQ(std::string(pair->DeviceEntryID), "D1");
    EXPECT_EQ(Ticks(pair->Time1), kNew) << "the server's version is the handheld's";
    // Three server mails are still new for the device (2.001, 3.001 and 4.001), and two device
    // mails (D3 and D4) for the server.
    EXPECT_EQ(Counts(SyncStatistics.Mail), (std::vector<LONG>{3, 0, 0, 2, 0, 0}));
}

// The write-back stores a contact that has no SMS number with its mobile number as the SMS number.
// The server's copy then differs from what the handheld holds only by that fill-in, which is nobody's
// change: it goes to a handheld that left the contact alone, and loses to the handheld's change or
// deletion whatever the rule, without a question. A new server contact that differs from a new
// handheld contact only by the fill-in is the same contact.
TEST_F(Compare, TheServersFillInIsNobodysChange)
{
    const auto berger = [](const char* serverID, LONG number, ULONGLONG changed, const char* company, const char* sms,
                           BYTE deleted = 0) {
        // The checksum is computed from the contact's content, so the stored checksum and the
        // server copy's checksum follow the fields set here.
        auto* c = NewItem<CSyncAddressRecord>(serverID, number, changed, 0, deleted);
        c->LastName = "Berger";
        c->Company = company;
        c->PhoneMobile = "+49 170 1";
        c->SMSNumber = sms;
        c->Checksum = c->CalcCRC();
        return c;
    };
    // The contact as it was sent to the handheld: no SMS number. Only its checksum is used, for
    // the stored record; the unique_ptr frees it, because it is never given to an entry.
    std::unique_ptr<CSyncAddressRecord> asSent(berger("", 7, 0, "ACME", ""));
    const struct {
        const char* what;
        const char* serverCompany;  // the server's copy, with the fill-in
        int device;                 // 0 untouched, 1 changed, 2 deleted
        DWORD whoIsRight;
        const char* serverAfter;
        const char* deviceAfter;
    } cases[] = {
        {"the handheld left it alone", "ACME", 0, 0, "\\u\\c\\1/7", ""},
        {"changed on the handheld, the server wins conflicts", "ACME", 1, 0, "", "\\u\\c\\1/7"},
        {"changed on the handheld, the user decides conflicts", "ACME", 1, 2, "", "\\u\\c\\1/7"},
        {"deleted on the handheld", "ACME", 2, 0, "", "\\u\\c\\1/7x"},
        {"changed on the server as well", "ACME Server", 1, 0, "\\u\\c\\1/7", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ClearGroups();
        questions = ScriptedQuestions();
        // One server-wins answer is queued for any question that does come. With the fill-in
        // treated as no change, none of these cases asks.
        questions.conflictAnswers.assign({CompareAnswer::ServerWins});
        SyncSettings.WhoIsRight = c.whoIsRight;
        ArchiveEntry* entry = AddPimEntry(Addresses);
        entry->IDList.Add(ItemID(7, "\\u\\c\\1", asSent->Checksum));
        // The server copy is unchanged by time (kOld) and differs from what was sent only by the
        // SMS number, which is filled from the mobile number, unless its company changed as well.
        entry->AddServerItem(berger("\\u\\c\\1", 7, kOld, c.serverCompany, "+49 170 1"));
        if (c.device == 1) entry->AddDeviceItem(berger("", 7, 0, "ACME Handel", ""));
        if (c.device == 2) entry->AddDeviceItem(berger("", 7, 0, "ACME", "", 1));
        ASSERT_EQ(SyncAddressItems(ProcessRun(), *entry), 1);
        EXPECT_EQ(ItemList<CSyncAddressRecord>(entry->ServerItems), c.serverAfter);
        EXPECT_EQ(ItemList<CSyncAddressRecord>(entry->DeviceItems), c.deviceAfter);
        EXPECT_EQ(questions.conflicts, c.whoIsRight == 2 && *c.serverAfter ? 1 : 0) << "asked only about real conflicts";
    }

    SCOPED_TRACE("new on both sides");
    ClearGroups();
    ArchiveEntry* entry = AddPimEntry(Addresses);
    entry->AddServerItem(berger("\\u\\c\\1", 0, kNew, "ACME", "+49 170 1"));
    entry->AddDeviceItem(berger("", 9, 0, "ACME", ""));
    ASSERT_EQ(SyncAddressItems(ProcessRun(), *entry), 1);
    EXPECT_EQ(ItemList<CSyncAddressRecord>(entry->ServerItems), "");
    EXPECT_EQ(ItemList<CSyncAddressRecord>(entry->DeviceItems), "");
    EXPECT_EQ(IDs(entry->IDList), "\\u\\c\\1/9");
}

// Not modified since the last synchronisation and nothing stored to compare with: none of them is
// sent again, the first one of the entry neither.
TEST_F(Compare, UnchangedContactsAllStayOnTheServer)
{
    ArchiveEntry* entry = AddPimEntry(Addresses);
    for (LONG n = 1; n <= 3; n++) {
        std::string id = "\\u\\c\\" + std::to_string(n);
        // A stored checksum of 0 gives nothing to compare. At kOld, each of the three contacts is
        // unchanged by time alone, unlike PIM code 3, where the stored 0x55 differs from 0x66.
        entry->IDList.Add(ItemID(n, id.c_str(), 0));
        entry->AddServerItem(NewItem<CSyncAddressRecord>(id.c_str(), n, kOld, 0x77));
    }
    ASSERT_EQ(SyncAddressItems(ProcessRun(), *entry), 1);
    EXPECT_EQ(entry->ServerItems.GetSize(), 0);
    EXPECT_EQ(Counts(SyncStatistics.Addresses), (std::vector<LONG>{0, 0, 0, 0, 0, 0}));
}

TEST_F(Compare, ContactChangeQuestionAndOneWayDeletes)
{
    SyncSettings.ConfirmEdit = 1;
    ArchiveEntry* entry = AddPimEntry(Addresses);
    // Server to device only, with only the change question on.
    entry->SyncType = 3;
    entry->IDList.Add(ItemID(7, "\\u\\c\\1", 0x55));
    entry->IDList.Add(ItemID(8, "\\u\\c\\2", 0x55));
    entry->AddServerItem(NewItem<CSyncAddressRecord>("\\u\\c\\1", 7, 0, 0x55, 1));
    entry->AddServerItem(NewItem<CSyncAddressRecord>("\\u\\c\\3", 0, kNew, 0x55));
    // The handheld's request deletes number 7, which the server has deleted as well. Applying it
    // drops record 7 and leaves record 8, whose server item is absent.
    auto* deletion = ItemID(7, "\\u\\c\\1");
    entry->DeviceDeleteList.Add(deletion);
    ApplyAddrDeviceDeletes(*entry);
    EXPECT_EQ(IDs(entry->IDList), "\\u\\c\\2/8") << "deleted on both sides";
    ASSERT_EQ(SyncAddressItems(ProcessRun(), *entry), 1);
    EXPECT_EQ(questions.confirmations, 1);
    EXPECT_TRUE(questions.lastKind == SyncItemKind::Addresses);
    EXPECT_EQ(questions.lastCounts.ServerNew, 1);
    EXPECT_EQ(ItemList<CSyncAddressRecord>(entry->ServerItems), "\\u\\c\\3/0+");
}

// ---------------------------------------------------------------------------------------------
// Jobs

TEST_F(Compare, JobDeletionRequestsAndTheirCompare)
{
    ArchiveEntry* jobs = AddEntry(Jobs, "\\\\srv\\kerno\\archive\\u\\jobs");
    // J1 and J3 are ordinary records. J2 is marked NoDeviceCopy, so no deletion request is built
    // for it.
    jobs->IDList.Add(MailID("J1", "\\u\\jobs\\1.job"));
    IDEntry* noCopy = MailID("J2", "\\u\\jobs\\2.job");
    noCopy->NoDeviceCopy = true;
    jobs->IDList.Add(noCopy);
    jobs->IDList.Add(MailID("J3", "\\u\\jobs\\3.job"));
    // Builds one deleted server item per ordinary record, in reverse record order, which is why J3
    // comes before J1.
    BuildJobDeleteItems(Jobs);
    EXPECT_EQ(MailList(jobs->ServerItems), "\\u\\jobs\\3.job/J3x \\u\\jobs\\1.job/J1x");

    jobs->AddDeviceItem(NewMail("", "J9"));         // a new outgoing message
    // J3 is deleted on the device as well, so its request and its record go. J1's request remains
    // for the device.
    jobs->AddDeviceItem(NewMail("", "J3", 0, 1));   // a job the device deleted as well
    SyncSettings.ConfirmDel = 1;
    ASSERT_EQ(SyncJobItems(ProcessRun(), *jobs), 1);
    EXPECT_EQ(questions.lastTitle, LoadUiString(IDS_JOBS_ARCHIVE)) << "the title of the jobs, not the entry's";
    EXPECT_FALSE(questions.lastTitle.IsEmpty());
    // Counted before the pair is removed: two requests on the server side and J3's deletion on the
    // device side.
    EXPECT_EQ(questions.lastCounts.ServerDeleted, 2);
    EXPECT_EQ(questions.lastCounts.DeviceDeleted, 1);
    EXPECT_EQ(MailList(jobs->ServerItems), "\\u\\jobs\\1.job/J1x");
    EXPECT_EQ(MailList(jobs->DeviceItems), "/J9+");
    EXPECT_EQ(IDs(jobs->IDList), "\\u\\jobs\\1.job/J1 \\u\\jobs\\2.job/J2") << "the pair deleted on both sides";
    // Jobs count under the mail statistics: one deletion for the device (J1) and one new item for
    // the server (J9).
    EXPECT_EQ(Counts(SyncStatistics.Mail), (std::vector<LONG>{0, 1, 0, 1, 0, 0}));
}

// A job is sent once. The handheld offers one again only when it never got the ID files of the run
// that handed it to the server: its record stands for that handover, whichever side wins conflicts,
// and its deletion request takes the mail out of the handheld's outbox.
TEST_F(Compare, AJobTheServerTookIsNotSentAgain)
{
    // Even with the device winning conflicts, the re-offered J1 loses to its own deletion request.
    // With both confirmations off, no question is asked.
    SyncSettings.WhoIsRight = 1;
    ArchiveEntry* jobs = AddEntry(Jobs, "\\\\srv\\kerno\\archive\\u\\jobs");
    jobs->IDList.Add(MailID("J1", "\\u\\jobs\\1.job"));
    BuildJobDeleteItems(Jobs);
    jobs->AddDeviceItem(NewMail("", "J1"));  // offered again
    jobs->AddDeviceItem(NewMail("", "J2"));  // a new one
    ASSERT_EQ(SyncJobItems(ProcessRun(), *jobs), 1);
    EXPECT_EQ(questions.confirmations, 0);
    EXPECT_EQ(MailList(jobs->ServerItems), "\\u\\jobs\\1.job/J1x") << "the deletion request goes";
    EXPECT_EQ(MailList(jobs->DeviceItems), "/J2+") << "only the new job goes to the server";
}

// ---------------------------------------------------------------------------------------------
// The whole phase and its cost

TEST_F(Compare, WholePhaseInOrder)
{
    ArchiveEntry* inbox = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
    inbox->AddServerItem(NewMail("\\u\\in\\2.001", ""));
    ArchiveEntry* sent = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\sent", 2);
    sent->AddServerItem(NewMail("\\u\\sent\\2.001", ""));
    // Turning off archive type 2 leaves the sent entry's server mail with no new mark: it was
    // never compared.
    Mail.IsTypeActive[2] = false;  // sent items take no part
    ArchiveEntry* contacts = AddPimEntry(Addresses);
    contacts->AddDeviceItem(NewItem<CSyncAddressRecord>("", 4, 0, 0));
    // The counter starts at 99 and reads 2 afterwards, so the phase sets it rather than adding to
    // it.
    ProgressCounter = 99;
    ASSERT_EQ(CompareAllItems(ProcessRun()), 1);
    EXPECT_EQ(Counts(SyncStatistics.Mail), (std::vector<LONG>{1, 0, 0, 0, 0, 0}));
    EXPECT_EQ(Counts(SyncStatistics.Addresses), (std::vector<LONG>{0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(MailList(sent->ServerItems), "\\u\\sent\\2.001/") << "not compared";
    EXPECT_EQ(ProgressCounter, 2);

    // A stop in one entry's question ends the phase there.
    ClearGroups();
    SyncSettings.ConfirmEdit = 1;
    // The mail entry's change question cancels. The contacts entry after it is never compared, so
    // its device item keeps NewMark 0.
    questions.confirmAnswer = IDCANCEL;
    AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1)->AddServerItem(NewMail("\\u\\in\\2.001", ""));
    ArchiveEntry* untouched = AddPimEntry(Addresses);
    untouched->AddDeviceItem(NewItem<CSyncAddressRecord>("", 4, 0, 0));
    EXPECT_EQ(CompareAllItems(ProcessRun()), 0);
    EXPECT_EQ(untouched->DeviceItems.GetSize(), 1);
    EXPECT_EQ(At<CSyncAddressRecord>(untouched->DeviceItems, 0)->NewMark, 0);
}

// The work of a compare over n mails and n contacts on each side, every one known from the last run
// and changed on both sides.
LONGLONG CompareWork(int n)
{
    // Each mail and each contact is known and changed on both sides. The server wins under the
    // default settings, so all n server items of each kind stay and no device item does.
    for (ArchiveGroup* g : {&Mail, &Jobs, &Addresses, &Tasks, &Dates}) g->RemoveAll();
    auto* inbox = new ArchiveEntry;
    inbox->SetPath("\\\\srv\\kerno\\archive\\u\\in");
    inbox->ArchiveType = 1;
    Mail.Add(inbox);
    auto* contacts = new ArchiveEntry;
    contacts->SetPath("\\\\srv\\kerno\\archive\\u\\c");
    Addresses.Add(contacts);
    for (int i = 1; i <= n; i++) {
        const std::string server = "\\u\\in\\" + std::to_string(i) + ".001", device = "D" + std::to_string(i);
        inbox->IDList.Add(MailID(device.c_str(), server.c_str()));
        inbox->AddServerItem(NewMail(server.c_str(), "", kNew));
        inbox->AddDeviceItem(NewMail("", device.c_str()));
        const std::string contact = "\\u\\c\\" + std::to_string(i);
        contacts->IDList.Add(ItemID(i, contact.c_str(), 0x55));
        contacts->AddServerItem(NewItem<CSyncAddressRecord>(contact.c_str(), i, kNew, 0x66));
        contacts->AddDeviceItem(NewItem<CSyncAddressRecord>("", i, 0, 0));
    }
    // The counter is zeroed before the phase and read after it, so it holds only this compare's ID
    // lookups.
    IDLookupWork = 0;
    CompareAllItems(ProcessRun());
    EXPECT_EQ(inbox->ServerItems.GetSize(), n);
    EXPECT_EQ(inbox->DeviceItems.GetSize(), 0);
    EXPECT_EQ(contacts->ServerItems.GetSize(), n);
    EXPECT_EQ(contacts->DeviceItems.GetSize(), 0);
    return IDLookupWork;
}

TEST_F(Compare, WorkGrowsLinearlyWithTheItems)
{
    const LONGLONG small = CompareWork(300);
    const LONGLONG large = CompareWork(3000);
    // The small run must count more work than it has items; otherwise the counter would not be
    // measuring the lookups.
    ASSERT_GT(small, 300);
    // Ten times the items: about ten times the work. Lists searched from the front for every item
    // would take a hundred times.
    EXPECT_LT(large, small * 12) << small << " / " << large;
}

// ---------------------------------------------------------------------------------------------
// Send-back of jobs and mails against a scripted handheld on a private loopback connection

class ScriptedHandheld {
public:
    // Takes `frames` item frames, calling `answer` for each with its kind and position from 1 (false
    // closes the connection instead of answering), then echoes the ID files up to the end marker.
    ScriptedHandheld(int frames, std::function<bool(uint32_t kind, int position)> answer,
                     std::function<std::string(const std::string& payload)> entryID = nullptr)
        : m_frames(frames), m_answer(std::move(answer)), m_entryID(std::move(entryID))
    {
        // The listener binds to port 0 on the loopback address, and getsockname reads the port the
        // system chose. With a backlog of 1 the connect completes before accept, so one thread can
        // set up both ends; the program's end goes into DeviceSocket.
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener, 1);
        int length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_device = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        connect(m_device, reinterpret_cast<sockaddr*>(&address), sizeof address);
        DeviceSocket.ConnectedSocket = accept(listener, nullptr, nullptr);
        closesocket(listener);
        // The thread starts only once both ends exist. From then on it owns m_device.
        m_thread = std::thread([this] { Run(); });
    }
    ~ScriptedHandheld()
    {
        // Closing the program's end first makes a blocked recv on the handheld's end return 0, so
        // Run ends and join does not wait forever.
        DeviceSocket.CloseAll();
        m_thread.join();
        closesocket(m_device);
        WSACleanup();
    }
    ScriptedHandheld(const ScriptedHandheld&) = delete;
    ScriptedHandheld& operator=(const ScriptedHandheld&) = delete;

    std::vector<std::string> frames;  // "kind|payload size"
    std::vector<std::string> files;   // "code|size"

private:
    bool Receive(void* buffer, int n)
    {
        // recv may return fewer bytes than asked for, so it is called until all n have arrived. A
        // return of 0 (end of stream) or a failure gives false.
        char* at = static_cast<char*>(buffer);
        while (n > 0) {
            int got = recv(m_device, at, n, 0);
            if (got <= 0) return false;
            at += got;
            n -= got;
        }
        return true;
    }
    void Run()
    {
        // Positions count from 1. Each frame is a 28-byte header, decoded by DecodeItemHeader,
        // followed by PayloadSize bytes of payload.
        for (int position = 1; position <= m_frames; position++) {
            uint8_t bytes[28];
            if (!Receive(bytes, sizeof bytes)) return;
            ItemHeader header = DecodeItemHeader(bytes);
            std::string payload(header.PayloadSize, '\0');
            if (header.PayloadSize && !Receive(&payload[0], static_cast<int>(header.PayloadSize))) return;
            frames.push_back(std::to_string(header.ItemKind) + "|" + std::to_string(header.PayloadSize));
            if (!m_answer(header.ItemKind, position)) {
                // Shutting down both directions, instead of answering, lets the program see the
                // connection break at this frame.
                shutdown(m_device, SD_BOTH);
                return;
            }
            char answer[48] = {};
            // Each answer is 48 bytes: the entry ID, padded with zeros. Without an entryID
            // callback, the ID is "NEW" plus the position, for example "NEW2".
            const std::string id = m_entryID ? m_entryID(payload) : "NEW" + std::to_string(position);
            memcpy(answer, id.c_str(), id.size());
            send(m_device, answer, sizeof answer, 0);
        }
        // After the frames come files, each with a one-byte code and a four-byte size copied in
        // host order. Code 0 ends the exchange, and every other file's header is sent back as its
        // acknowledgement.
        for (;;) {
            uint8_t header[5];
            if (!Receive(header, sizeof header) || header[0] == 0) return;
            uint32_t size;
            memcpy(&size, header + 1, 4);
            std::string data(size, '\0');
            if (size && !Receive(&data[0], static_cast<int>(size))) return;
            files.push_back(std::to_string(header[0]) + "|" + std::to_string(size));
            send(m_device, reinterpret_cast<const char*>(header), sizeof header, 0);
        }
    }

    int m_frames;
    std::function<bool(uint32_t, int)> m_answer;
    std::function<std::string(const std::string&)> m_entryID;
    SOCKET m_device = INVALID_SOCKET;
    std::thread m_thread;
};

TEST_F(Compare, JobSendBackRemovesWhatTheDeviceConfirmed)
{
    // failAt 0 never fails, because positions start at 1. failAt 2 breaks off at the second frame.
    for (int failAt : {0, 2}) {
        SCOPED_TRACE(failAt);
        ClearGroups();
        ArchiveEntry* jobs = AddEntry(Jobs, "\\\\srv\\kerno\\archive\\u\\jobs");
        jobs->IDList.Add(MailID("J1", "\\u\\jobs\\1.job"));
        jobs->IDList.Add(MailID("J2", "\\u\\jobs\\2.job"));
        IDEntry* kept = MailID("J3", "\\u\\jobs\\3.job");
        kept->NoDeviceCopy = true;
        jobs->IDList.Add(kept);
        BuildJobDeleteItems(Jobs);
        ASSERT_EQ(SyncJobItems(ProcessRun(), *jobs), 1);
        ASSERT_EQ(jobs->ServerItems.GetSize(), 2);
        {
            // The handheld answers only frames of kind 5, and fails at position failAt.
            ScriptedHandheld device(2, [&](uint32_t kind, int position) { return kind == 5 && position != failAt; });
            // SendJobArchiveBack returns 1 when all went through and 0 when the handheld broke
            // off.
            EXPECT_EQ(SendJobArchiveBack(ProcessRun(), *jobs, 2, 0), failAt ? 0 : 1);
            DeviceSocket.CloseAll();
        }
        // Sent in reverse record order: J2 first. A failure at the second leaves J1 for next time.
        EXPECT_EQ(IDs(jobs->IDList), failAt ? "\\u\\jobs\\1.job/J1 \\u\\jobs\\3.job/J3" : "\\u\\jobs\\3.job/J3");
    }
}

// A run that fails before the handheld has answered for a changed mail sends it again next run.
TEST_F(Compare, MailChangedOnTheServerSurvivesAFailedSendBack)
{
    TempFolder folder("quillet-compare");
    // The ID files are written to and read from this temporary folder, so the four runs below
    // build on each other's records.
    SetIDFileFolder((folder.Path() + "\\").c_str());
    // The failed run's box about the ID file that could not be sent is answered with its default.
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", (folder.Path() + "\\answers.txt").c_str());
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", (folder.Path() + "\\boxes.log").c_str());
    // One run with both mails at `time`; the handheld breaks off at frame `failAt`. Returns how many
    // mails the compare left to send.
    auto run = [&](ULONGLONG time, int failAt) {
        ClearGroups();
        ArchiveEntry* inbox = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
        // Each run starts from the ID file the previous run saved; the first run starts from none.
        EXPECT_TRUE(LoadMailIDsFile(ProcessRun(), 1));
        inbox->AddServerItem(NewMail("\\u\\in\\1.001", "", time));
        inbox->AddServerItem(NewMail("\\u\\in\\2.001", "", time));
        for (INT_PTR i = 0; i < inbox->ServerItems.GetSize(); i++) {
            CMailMessage* mail = At<CMailMessage>(inbox->ServerItems, i);
            // Server mails are given the device IDs known from the loaded records, so that the
            // compare can pair them.
            mail->DeviceEntryID = FindDeviceIDByServerID(*inbox, mail->ServerID);
        }
        EXPECT_EQ(SyncMailItems(ProcessRun(), *inbox), 1);
        const INT_PTR toSend = inbox->ServerItems.GetSize();
        {
            // The handheld names each mail by its server file, so that a mail keeps its ID.
            ScriptedHandheld device(
                static_cast<int>(toSend), [&](uint32_t, int position) { return position != failAt; },
                [](const std::string& payload) {
                    std::string narrow;
                    // Dropping zero bytes lets the search find the path whether the payload stores
                    // its characters in one byte or in two.
                    for (char c : payload) if (c) narrow += c;
                    return narrow.find("\\1.001") != std::string::npos ? std::string("DEV1") : std::string("DEV2");
                });
            // A failed send-back sets ErrorFlag before the save, and the flag is cleared again
            // after it, so the next run starts without it.
            if (!SendEmailArchiveBack(ProcessRun(), *inbox, static_cast<LONG>(toSend), 0)) ErrorFlag = 1;
            SaveMailIDsFile(ProcessRun(), 1);
        }
        ErrorFlag = 0;
        return toSend;
    };
    EXPECT_EQ(run(kOld, 0), 2) << "both new";
    // The second mail's frame breaks off, so its record must keep its earlier time.
    EXPECT_EQ(run(kNew, 2), 2) << "both changed on the server; the handheld breaks off at the second";
    EXPECT_EQ(run(kNew, 0), 1) << "the second is still changed for the handheld";
    EXPECT_EQ(run(kNew, 0), 0) << "and now both are known";
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", nullptr);
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", nullptr);
    SetIDFileFolder("");
}

// The run's own dialogs answer the compare phase's questions: the change confirmation, then the
// conflict, where the user takes the handheld's version.
class CompareWithDialogs : public testsupport::DialogTest {
protected:
    void SetUp() override
    {
        testsupport::DialogTest::SetUp();
        saved = SyncSettings;
        SyncSettings = DesktopSettings();
        SyncSettings.ConfirmDel = 0;
        SyncSettings.ConfirmEdit = 1;
        // Both confirmations of changes and the user's choice in conflicts are on, so one run
        // shows both dialogs.
        SyncSettings.WhoIsRight = 2;
        SyncStatistics = SyncStatisticsBlock();
        for (FILETIME& t : LastSyncTimes) t = Ticks(kStored);
        // The program's own dialogs answer, as in a run.
        UseRunDialogs();
        // No scripted questions: with the pointer cleared after UseRunDialogs, the run's own
        // dialogs are shown.
        SetCompareQuestions(nullptr);
    }
    void TearDown() override
    {
        SyncSettings = saved;
        SyncStatistics = SyncStatisticsBlock();
        for (FILETIME& t : LastSyncTimes) t = FILETIME{0, 0};
        testsupport::DialogTest::TearDown();
    }
    DesktopSettings saved;
};

TEST_F(CompareWithDialogs, ChangeAndConflictDialogsDecide)
{
    auto* entry = new ArchiveEntry;
    entry->SetPath("\\\\srv\\kerno\\archive\\u\\c");
    entry->SetName("Kontakte");
    Addresses.Add(entry);
    entry->IDList.Add(ItemID(7, "\\u\\c\\1", 0x55));
    // The server copy is at kNew with checksum 0x56 against the stored 0x55, and the device copy
    // changed too. This is a conflict, and rule 2 leaves it to the user.
    auto* server = NewItem<CSyncAddressRecord>("\\u\\c\\1", 7, kNew, 0x56);
    server->DisplayName = "Server Meyer";
    entry->AddServerItem(server);
    auto* device = NewItem<CSyncAddressRecord>("", 7, 0, 0);
    device->DisplayName = "Device Meyer";
    entry->AddDeviceItem(device);

    std::string changeCaption, conflictCaption;
    testsupport::DialogDriver driver;
    // The first step takes whatever dialog is on top, which is the change confirmation, keeps its
    // caption and presses OK. It returns false while no dialog is up.
    driver.Then([&] {
        HWND d = testsupport::DialogDriver::TopDialog();
        if (!d) return false;
        changeCaption = testsupport::DialogDriver::WindowText(d);
        testsupport::DialogDriver::PressOk(d);
        return true;
    });
    driver.Then([&] {
        HWND d = testsupport::DialogDriver::TopDialog();
        // A dialog that still shows the change caption is not the conflict dialog yet, so the step
        // waits for one with a different caption.
        if (!d || testsupport::DialogDriver::WindowText(d) == changeCaption) return false;
        conflictCaption = testsupport::DialogDriver::WindowText(d);
        // Posting the DeviceWins command id answers the conflict dialog as its button would.
        PostMessageA(d, WM_COMMAND, CompareAnswer::DeviceWins, 0);
        return true;
    });
    ASSERT_EQ(SyncAddressItems(ProcessRun(), *entry), 1);
    EXPECT_TRUE(driver.Finished());
    EXPECT_FALSE(changeCaption.empty());
    EXPECT_FALSE(conflictCaption.empty());
    EXPECT_EQ(entry->ServerItems.GetSize(), 0);
    ASSERT_EQ(entry->DeviceItems.GetSize(), 1);
    EXPECT_EQ(std::string(At<CSyncAddressRecord>(entry->DeviceItems, 0)->DisplayName), "Device Meyer");
    // The device's version is the single change counted for the server.
    EXPECT_EQ(Counts(SyncStatistics.Addresses), (std::vector<LONG>{0, 0, 0, 0, 0, 1}));
}

// The indexed ID lists answer every lookup as a walk through the list from the front would, while
// records come, change their keys and go. Keys are drawn from a small set, with case and leading
// backslash variants, so that several records compete for a key.
bool NoCaseEqual(const CString& a, const CString& b) { return a.GetLength() == b.GetLength() && CString(a).MakeLower() == CString(b).MakeLower(); }
// Drops the first character; an empty text stays empty.
CString Rest(const CString& text) { return text.IsEmpty() ? CString() : text.Mid(1); }
bool TrimGiven(const CString& stored, const CString& given)
{
    // A stored ID matches when it equals the given ID or the given ID without its first character,
    // ignoring case. For example, stored "a\1" matches given "\A\1". An empty ID on either side
    // never matches.
    return !given.IsEmpty() && !stored.IsEmpty() && (NoCaseEqual(stored, given) || NoCaseEqual(stored, Rest(given)));
}

TEST_F(Compare, IndexedLookupsAgreeWithAWalk)
{
    ArchiveEntry entry;
    // The keys come from a small set with case and leading-backslash variants, so that several
    // records compete for a key. The empty entries check that empty keys are never found.
    const char* servers[] = {"\\a\\1", "a\\1", "\\A\\1", "\\a\\2", "b", "\\b", ""};
    const char* devices[] = {"E1", "e1", "xE1", "E2", ""};
    unsigned seed = 12345;
    auto next = [&](unsigned n) {
        // A linear congruential step. Its upper bits, taken modulo n, choose among the keys and
        // the six operations.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    // Returns the first record in list order that matches, which is the answer each indexed lookup
    // must give.
    auto walk = [&](auto match) -> const IDEntry* {
        for (INT_PTR i = 0; i < entry.IDList.GetSize(); i++) {
            const IDEntry* r = static_cast<const IDEntry*>(entry.IDList.GetAt(i));
            if (match(*r)) return r;
        }
        return nullptr;
    };
    for (int step = 0; step < 3000; step++) {
        const CString server = servers[next(7)];
        const CString device = devices[next(5)];
        const LONG number = static_cast<LONG>(next(4));
        // Each step makes one random change: a record set by number, a mail record set, a removal
        // by any of the three keys, or a move to the removed list.
        switch (next(6)) {
        case 0: UpdateIDRecord(entry, server, number, next(3), true, false); break;
        case 1: UpdateMailIDRecord(entry, server, device, 0, false, nullptr, nullptr, nullptr, false); break;
        case 2: RemoveIDByServerID(entry, server); break;
        case 3: entry.RemoveIDByNumber(number); break;
        case 4: entry.RemoveIDByEntryID(device); break;
        case 5: entry.MoveIDToRemovedList(server); break;
        }
        SCOPED_TRACE(step);
        const IDEntry* byDevice = walk([&](const IDEntry& r) { return !device.IsEmpty() && !r.KeyKind && r.DeviceEntryID == device; });
        ASSERT_EQ(FindServerIDByDeviceID(entry, device), byDevice ? byDevice->ServerID : CString());
        // Number 0 never matches, just as an empty entry ID never does.
        const IDEntry* byNumber = walk([&](const IDEntry& r) { return number != 0 && r.KeyKind && r.DeviceNumber == number; });
        ASSERT_EQ(FindServerIDByNumber(entry, number), byNumber ? byNumber->ServerID : CString());
        CString lower = server;
        lower.MakeLower();
        // The given ID is made lower case and compared exactly with the stored ones, as
        // FindIDByServerID must answer.
        const IDEntry* exact = walk([&](const IDEntry& r) { return !lower.IsEmpty() && r.ServerID == lower; });
        ASSERT_EQ(entry.FindIDByServerID(server), exact);
        const IDEntry* checksum = walk([&](const IDEntry& r) { return TrimGiven(r.ServerID, server); });
        // When no stored ID matches the checksum lookup, the expected answer is 0.
        ASSERT_EQ(GetStoredChecksum(entry, server), checksum ? checksum->Checksum : 0u);
    }
    // At least one record is left in one of the two lists, so the random steps did build records.
    EXPECT_GT(entry.IDList.GetSize() + entry.RemovedIDList.GetSize(), 0);
}

} // namespace
