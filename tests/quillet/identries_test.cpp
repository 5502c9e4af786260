// ID records and the operations on an archive entry's ID lists: lookups, updates, removals, the ties
// between server IDs and configured archives, and the lock that lets two threads add records.
#include "afx.h"

#include <gtest/gtest.h>

#include <process.h>

#include <set>
#include <string>

#include "archiveconfig.h"
#include "identries.h"
#include "mailmessage.h"
#include "runstate.h"
#include "syncrecords.h"

namespace {

// Builds a numbered record and appends its pointer to the entry's ID list. The fields are set
// directly, so the server ID keeps its case as given; Set, by contrast, lower-cases it. The
// pointer is returned so that a test can change the record afterwards.
IDEntry* AddNumbered(ArchiveEntryBase& entry, LONG number, const char* serverID, DWORD checksum = 0)
{
    IDEntry* record = new IDEntry;
    record->KeyKind = true;
    record->DeviceNumber = number;
    record->ServerID = serverID;
    record->Checksum = checksum;
    entry.IDList.Add(record);
    return record;
}

// Builds a mail record through Set with false for the last argument, so KeyKind ends false and the
// server ID is lower-cased, then appends it to the entry's ID list.
IDEntry* AddMail(ArchiveEntryBase& entry, const char* deviceEntryID, const char* serverID, DWORD checksum = 0)
{
    IDEntry* record = new IDEntry;
    record->Set(deviceEntryID, serverID, checksum, false);
    entry.IDList.Add(record);
    return record;
}

// The MFC lists hold untyped pointers, so each element is cast back to IDEntry here.
IDEntry* At(const CPtrArray& list, INT_PTR i) { return static_cast<IDEntry*>(list.GetAt(i)); }
// Joins a FILETIME's halves into one 64-bit count, the high half shifted up 32 bits. For example,
// low 1 and high 2 give 0x0000000200000001, so times compare as single numbers.
ULONGLONG Ticks(const FILETIME& t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; }

TEST(IDEntry, SetAndTimes)
{
    IDEntry record;
    EXPECT_TRUE(record.DeviceEntryID.IsEmpty() && record.ServerID.IsEmpty());
    EXPECT_EQ(record.DeviceNumber, 0);
    EXPECT_FALSE(record.KeyKind || record.NoDeviceCopy);
    record.KeyKind = true;
    record.DeviceNumber = 4;
    // KeyKind is set to true beforehand so that the checks below can show Set turns it off again.
    record.Set("AbC0", "\\User\\0001\\IN\\X.001", 99, true);
    EXPECT_FALSE(record.KeyKind);
    EXPECT_EQ(record.DeviceEntryID, "AbC0") << "device IDs keep their case";
    EXPECT_EQ(record.ServerID, "\\user\\0001\\in\\x.001");
    EXPECT_EQ(record.Checksum, 99u);
    EXPECT_TRUE(record.NoDeviceCopy);

    // The four numbers after the checksum are Time1's low and high halves, then Time2's. Low 1 and
    // high 2 therefore read back as 0x0000000200000001.
    record.SetWithTimes("D", "\\A\\B", 0, 1, 2, 3, 4, false);
    EXPECT_EQ(record.ServerID, "\\a\\b");
    EXPECT_EQ(Ticks(record.Time1), 0x0000000200000001ULL);
    EXPECT_EQ(Ticks(record.Time2), 0x0000000400000003ULL);
    EXPECT_FALSE(record.NoDeviceCopy);
}

TEST(IDEntry, SavableAfterAFailedRunOnlyWhenBothSidesAreTied)
{
    // Each case gives a record's fields and whether IsSavable(true) should hold. From the table, a
    // numbered record needs a nonzero number and a server ID. A mail record needs an entry ID and
    // a server ID, and a number does not help it.
    const struct {
        bool keyKind;
        LONG number;
        const char* deviceEntryID;
        const char* serverID;
        bool savableAfterFailure;
    } cases[] = {
        {true, 5, "", "\\a\\b", true},
        {true, 0, "", "\\a\\b", false},
        {true, 5, "", "", false},
        {true, 0, "E1", "\\a\\b", false},  // a numbered record's entry ID does not count
        {false, 0, "E1", "\\a\\b", true},
        {false, 5, "", "\\a\\b", false},
        {false, 0, "E1", "", false},
    };
    for (const auto& c : cases) {
        IDEntry record;
        record.KeyKind = c.keyKind;
        record.DeviceNumber = c.number;
        record.DeviceEntryID = c.deviceEntryID;
        record.ServerID = c.serverID;
        // Without a failed run every case counts as savable, even one with neither a number nor a
        // server ID.
        EXPECT_TRUE(record.IsSavable(false));
        // The streamed number and entry ID name the failing case in the test output.
        EXPECT_EQ(record.IsSavable(true), c.savableAfterFailure) << c.number << " " << c.deviceEntryID;
    }
}

TEST(IDLists, LookupsByDeviceKey)
{
    ArchiveEntry entry;
    AddNumbered(entry, 0, "\\zero");
    AddNumbered(entry, 7, "\\seven");
    AddMail(entry, "7", "\\mail-seven");
    AddMail(entry, "AbC", "\\abc");
    // A second record with number 7 follows the first, so the expected "\\seven" shows the first
    // match wins.
    AddNumbered(entry, 7, "\\seven-again");

    EXPECT_EQ(FindServerIDByNumber(entry, 0), "") << "0 is no number, even though a record holds it";
    EXPECT_EQ(FindServerIDByNumber(entry, 7), "\\seven");
    EXPECT_EQ(FindServerIDByNumber(entry, 8), "");
    EXPECT_EQ(FindServerIDByDeviceID(entry, "AbC"), "\\abc");
    EXPECT_EQ(FindServerIDByDeviceID(entry, "abc"), "") << "entry IDs compare exactly";
    EXPECT_EQ(FindServerIDByDeviceID(entry, "7"), "\\mail-seven") << "only mail records have entry IDs";
    EXPECT_EQ(FindServerIDByDeviceID(entry, ""), "");
}

TEST(IDLists, LookupsByServerID)
{
    ArchiveEntry entry;
    AddMail(entry, "E1", "\\u\\in\\one.001");
    IDEntry* numbered = AddNumbered(entry, 12, "\\u\\addr\\two.adr");
    // Assigning the entry ID directly keeps KeyKind true, which going through Set would clear.
    numbered->DeviceEntryID = "kept";
    IDEntry* upper = AddNumbered(entry, 13, "");
    upper->ServerID = "\\U\\ADDR\\THREE.ADR";  // stored as it came, not lower-cased

    EXPECT_EQ(FindDeviceIDByServerID(entry, "\\U\\IN\\One.001"), "E1") << "the given ID is lower-cased";
    EXPECT_EQ(FindDeviceIDByServerID(entry, "\\u\\addr\\two.adr"), "kept") << "records of either kind";
    EXPECT_EQ(FindDeviceIDByServerID(entry, "u\\in\\one.001"), "") << "no trimming";
    // FindIDByServerID returns the record pointer itself, so the match is checked by identity.
    EXPECT_EQ(entry.FindIDByServerID("\\U\\ADDR\\TWO.ADR"), numbered);
    EXPECT_EQ(entry.FindIDByServerID("\\U\\ADDR\\THREE.ADR"), nullptr) << "exact after lower-casing the given";
    // FindNumberByServerID gives 0 for no match, the same value the number lookups treat as no
    // number at all.
    EXPECT_EQ(entry.FindNumberByServerID("\\u\\addr\\two.adr"), 12);
    EXPECT_EQ(entry.FindNumberByServerID("\\nowhere"), 0);
}

TEST(IDLists, TrimmingDependsOnWhichTextIsTrimmed)
{
    ArchiveEntry entry;
    AddNumbered(entry, 1, "\\a\\in\\x.001", 111);  // with its leading backslash
    AddNumbered(entry, 2, "b\\in\\y.001", 222);    // without

    // Stored with the backslash, given without: only the stored text is trimmed.
    EXPECT_EQ(GetStoredChecksum(entry, "a\\in\\x.001"), 0u);
    // UpdateIDRecord finds the record by the stored text without its leading backslash, which the
    // checksum lookup above did not do. It therefore appends nothing and returns false.
    EXPECT_FALSE(UpdateIDRecord(entry, "a\\in\\x.001", 0, 0, false, false));
    EXPECT_EQ(entry.IDList.GetSize(), 2);

    // Stored without, given with: only the given text is trimmed.
    EXPECT_EQ(GetStoredChecksum(entry, "\\B\\IN\\Y.001"), 222u);
    // UpdateIDRecord does not trim the given text, so it misses the stored "b\\in\\y.001" and
    // appends a third record. The checksum lookup above matched it by trimming the given text.
    EXPECT_TRUE(UpdateIDRecord(entry, "\\b\\in\\y.001", 0, 0, false, false));
    EXPECT_EQ(entry.IDList.GetSize(), 3);

    EXPECT_EQ(GetStoredChecksum(entry, "\\A\\In\\X.001"), 111u) << "case is ignored";
    EXPECT_EQ(GetStoredChecksum(entry, ""), 0u);
}

TEST(IDLists, UpdateIDRecord)
{
    ArchiveEntry entry;
    // Number 40, checksum 5 and NoDeviceCopy true give each update below a field to change or
    // leave.
    IDEntry* known = AddNumbered(entry, 40, "\\u\\tasks\\t1.001", 5);
    known->NoDeviceCopy = true;

    // An empty server ID and a known number: that record, its server ID kept.
    EXPECT_FALSE(UpdateIDRecord(entry, "", 40, 0, true, false));
    EXPECT_EQ(known->ServerID, "\\u\\tasks\\t1.001");
    EXPECT_EQ(known->Checksum, 5u) << "a checksum of 0 is none";
    EXPECT_FALSE(known->NoDeviceCopy) << "the flag is set as given, also to false";

    // Found by server ID: the number and the server ID as given, the checksum when it is given.
    EXPECT_FALSE(UpdateIDRecord(entry, "\\U\\Tasks\\T1.001", 41, 77, true, true));
    EXPECT_EQ(known->DeviceNumber, 41);
    EXPECT_EQ(known->ServerID, "\\U\\Tasks\\T1.001") << "an update keeps the text as given";
    EXPECT_EQ(known->Checksum, 77u);
    EXPECT_TRUE(known->NoDeviceCopy);
    EXPECT_FALSE(UpdateIDRecord(entry, "\\u\\tasks\\t1.001", 0, 88, false, true));
    EXPECT_EQ(known->Checksum, 77u) << "no checksum without has-checksum";
    EXPECT_EQ(known->DeviceNumber, 41) << "number 0 leaves the number";

    // Nothing matches: a new numbered record.
    EXPECT_TRUE(UpdateIDRecord(entry, "\\U\\Tasks\\T2.001", 42, 99, false, true));
    ASSERT_EQ(entry.IDList.GetSize(), 2);
    IDEntry* added = At(entry.IDList, 1);
    EXPECT_TRUE(added->KeyKind);
    EXPECT_EQ(added->DeviceNumber, 42);
    EXPECT_EQ(added->ServerID, "\\u\\tasks\\t2.001");
    EXPECT_EQ(added->Checksum, 0u);
    EXPECT_TRUE(added->NoDeviceCopy);
    EXPECT_TRUE(UpdateIDRecord(entry, "\\u\\tasks\\t3.001", 0, 12, true, false));
    EXPECT_EQ(At(entry.IDList, 2)->Checksum, 12u);
    // A record with number 0 is not found by number 0.
    EXPECT_TRUE(UpdateIDRecord(entry, "", 0, 0, false, false));
    // Number 0 and an empty server ID match nothing, so a fourth record is appended although it
    // carries no key.
    EXPECT_EQ(entry.IDList.GetSize(), 4);
}

TEST(IDLists, UpdateMailIDRecord)
{
    ArchiveEntry entry;
    IDEntry* byServer = AddMail(entry, "DEV1", "\\u\\in\\m1.001", 3);
    // Time1 {10, 1} is low 10 and high 1, so the previous time after the update reads
    // 0x000000010000000A.
    byServer->Time1 = FILETIME{10, 1};
    byServer->NoDeviceCopy = true;
    IDEntry* byDevice = AddMail(entry, "DEV2", "", 0);
    const FILETIME t1{100, 2}, t2{200, 3};
    // The previous time starts nonzero so the test can tell whether a call wrote it.
    FILETIME previous{1, 1};

    // After the server ID come the device entry ID, the checksum, and whether it counts. Then come
    // Time1, Time2, where the old Time1 goes, and the no-copy flag for a new record. A null time
    // pointer leaves that time as it was.
    EXPECT_EQ(UpdateMailIDRecord(entry, "\\u\\in\\m1.001", "xx delete Mail", 0, false, &t1, &t2, &previous, false),
              nullptr);
    EXPECT_EQ(Ticks(previous), 0x0000000100000001ULL) << "a deletion answer touches nothing";

    EXPECT_EQ(UpdateMailIDRecord(entry, "\\U\\IN\\M1.001", "", 9, true, &t1, nullptr, &previous, false), byServer);
    EXPECT_EQ(Ticks(previous), 0x000000010000000AULL) << "the old Time1";
    EXPECT_EQ(Ticks(byServer->Time1), Ticks(t1));
    EXPECT_EQ(Ticks(byServer->Time2), 0u);
    EXPECT_EQ(byServer->DeviceEntryID, "DEV1") << "an empty entry ID leaves it";
    EXPECT_EQ(byServer->ServerID, "\\U\\IN\\M1.001");
    EXPECT_EQ(byServer->Checksum, 9u);
    EXPECT_TRUE(byServer->NoDeviceCopy) << "not changed by a mail update";

    // The server ID matches no record, so the record is found by device entry ID instead. It then
    // takes both IDs as given.
    EXPECT_EQ(UpdateMailIDRecord(entry, "\\u\\in\\m2.001", "dev2", 0, true, nullptr, &t2, &previous, true), byDevice)
        << "the device entry ID matches without case";
    EXPECT_EQ(byDevice->ServerID, "\\u\\in\\m2.001");
    EXPECT_EQ(byDevice->DeviceEntryID, "dev2");
    // This record had no Time1, so the previous time written back is 0.
    EXPECT_EQ(Ticks(previous), 0u);
    EXPECT_EQ(Ticks(byDevice->Time2), Ticks(t2));
    EXPECT_FALSE(byDevice->NoDeviceCopy);

    // Neither key matches, so a mail-kind record is appended; a null pointer for the previous time
    // is accepted.
    IDEntry* added = UpdateMailIDRecord(entry, "\\U\\Sent\\M3.001", "DEV3", 4, true, &t1, &t2, nullptr, true);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(entry.IDList.GetSize(), 3);
    EXPECT_FALSE(added->KeyKind);
    EXPECT_EQ(added->ServerID, "\\u\\sent\\m3.001");
    EXPECT_EQ(added->DeviceEntryID, "DEV3");
    EXPECT_EQ(added->Checksum, 4u);
    EXPECT_TRUE(added->NoDeviceCopy);
    EXPECT_EQ(Ticks(added->Time1), Ticks(t1));
    EXPECT_EQ(Ticks(added->Time2), Ticks(t2));
    // Has-checksum is false, so the 4 passed is not stored.
    IDEntry* plain = UpdateMailIDRecord(entry, "\\u\\sent\\m4.001", "DEV4", 4, false, nullptr, nullptr, nullptr, false);
    EXPECT_EQ(plain->Checksum, 0u);
}

TEST(IDLists, UpdateJobIDRecord)
{
    ArchiveEntry entry;
    IDEntry* job = AddMail(entry, "J1", "\\u\\jobs\\a.job");
    // A device entry ID of "delete Mail" makes the call return null without touching the record.
    EXPECT_EQ(UpdateJobIDRecord(entry, "\\u\\jobs\\a.job", "delete Mail"), nullptr);
    EXPECT_EQ(UpdateJobIDRecord(entry, "\\u\\jobs\\a.job", "J1-NEW"), job);
    EXPECT_EQ(job->DeviceEntryID, "J1-NEW");
    // With an empty server ID, the record is found by device entry ID, compared without case, and
    // its server ID stays.
    EXPECT_EQ(UpdateJobIDRecord(entry, "", "j1-new"), job);
    EXPECT_EQ(job->ServerID, "\\u\\jobs\\a.job");
    // A new job record is of the mail kind, with its server ID lower-cased, checksum 0 and
    // NoDeviceCopy false.
    IDEntry* added = UpdateJobIDRecord(entry, "\\U\\Jobs\\B.JOB", "J2");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added->ServerID, "\\u\\jobs\\b.job");
    EXPECT_EQ(added->Checksum, 0u);
    EXPECT_FALSE(added->NoDeviceCopy || added->KeyKind);
    EXPECT_EQ(entry.IDList.GetSize(), 2);
}

TEST(IDLists, Removals)
{
    ArchiveEntry entry;
    // Number 5 and entry ID "5" sit on records of different kinds, so each removal is shown to
    // look only at records of its own kind.
    AddNumbered(entry, 0, "\\n0");
    AddNumbered(entry, 5, "\\n5");
    AddMail(entry, "5", "\\m5");
    AddMail(entry, "E", "\\u\\in\\e.001");
    AddNumbered(entry, 6, "\\u\\addr\\six");

    entry.RemoveIDByNumber(0);
    EXPECT_EQ(entry.IDList.GetSize(), 5) << "0 removes nothing";
    entry.RemoveIDByNumber(5);
    EXPECT_EQ(entry.IDList.GetSize(), 4);
    EXPECT_EQ(FindServerIDByDeviceID(entry, "5"), "\\m5") << "the mail record with that entry ID stays";
    entry.RemoveIDByEntryID("e");
    EXPECT_EQ(entry.IDList.GetSize(), 4) << "entry IDs compare exactly";
    entry.RemoveIDByEntryID("E");
    EXPECT_EQ(entry.IDList.GetSize(), 3);
    RemoveIDByServerID(entry, "x\\u\\addr\\six");
    EXPECT_EQ(entry.IDList.GetSize(), 3) << "the given text is not trimmed";
    RemoveIDByServerID(entry, "U\\ADDR\\SIX");  // the stored text's backslash dropped, case ignored
    EXPECT_EQ(entry.IDList.GetSize(), 2);
    RemoveIDByServerID(entry, "\\nowhere");
    EXPECT_EQ(entry.IDList.GetSize(), 2);
}

class MailGroup : public ::testing::Test {
protected:
    // Mail is shared by all tests, so emptying it before and after each one keeps one test's
    // entries out of another.
    void SetUp() override { Mail.RemoveAll(); }
    void TearDown() override { Mail.RemoveAll(); }
};

TEST_F(MailGroup, MovedRecordsAreFoundAcrossEntries)
{
    ArchiveEntry* inbox = new ArchiveEntry;
    inbox->SetPath("\\\\srv\\kerno\\archive\\u\\in");
    ArchiveEntry* trash = new ArchiveEntry;
    trash->SetPath("\\\\srv\\kerno\\archive\\u\\trash");
    Mail.Add(inbox);
    Mail.Add(trash);
    IDEntry* moving = AddMail(*inbox, "DEV-A", "\\u\\in\\a.001");
    AddMail(*inbox, "DEV-B", "\\u\\in\\b.001");
    AddMail(*trash, "DEV-C", "\\u\\trash\\c.001");

    EXPECT_EQ(FindMailDeviceIDInAll(Mail, "\\u\\in\\a.001"), "") << "only removed records are searched";
    // The server ID is given in upper case, yet the lower-cased record is found. The same pointer
    // moves from IDList to RemovedIDList.
    inbox->MoveIDToRemovedList("\\U\\IN\\A.001");
    EXPECT_EQ(inbox->IDList.GetSize(), 1);
    ASSERT_EQ(inbox->RemovedIDList.GetSize(), 1);
    EXPECT_EQ(At(inbox->RemovedIDList, 0), moving);
    inbox->MoveIDToRemovedList("\\u\\in\\none.001");
    EXPECT_EQ(inbox->IDList.GetSize(), 1);

    trash->MoveIDToRemovedList("\\u\\trash\\c.001");
    EXPECT_EQ(FindMailDeviceIDInAll(Mail, "\\U\\IN\\A.001"), "DEV-A");
    EXPECT_EQ(FindMailDeviceIDInAll(Mail, "u\\trash\\c.001"), "") << "the given text is trimmed, not the stored";
    EXPECT_EQ(FindMailDeviceIDInAll(Mail, "\\u\\trash\\c.001"), "DEV-C");
    // "dev-c" matches DEV-C, so the device entry ID is compared without case here.
    EXPECT_EQ(FindMailServerIDInAll(Mail, "dev-c"), "\\u\\trash\\c.001");
    EXPECT_EQ(FindMailServerIDInAll(Mail, "XDEV-A"), "\\u\\in\\a.001") << "the given text's first character may go";
    EXPECT_EQ(FindMailServerIDInAll(Mail, ""), "");
}

TEST(IDLists, AddIDToMatchingEntry)
{
    ArchiveGroup group;
    ArchiveEntry* inactive = new ArchiveEntry;
    inactive->SetPath("\\\\SRV\\Kerno\\Archive\\u\\0001\\in");
    inactive->IsActive = false;
    ArchiveEntry* active = new ArchiveEntry;
    active->SetPath("\\\\srv2\\kerno\\archive\\u\\0001\\in");
    group.Add(inactive);
    group.Add(active);

    IDEntry* record = new IDEntry;
    record->Set("E", "\\u\\0001\\in\\x.001", 0, false);
    // The record's folder matches the active entry, which gets the very pointer; true reports that
    // it was placed.
    EXPECT_TRUE(AddIDToMatchingEntry(group, record));
    EXPECT_EQ(inactive->IDList.GetSize(), 0);
    ASSERT_EQ(active->IDList.GetSize(), 1);
    EXPECT_EQ(At(active->IDList, 0), record);

    // A stack record is used because the call is expected to add it nowhere, which the unchanged
    // list size confirms.
    IDEntry stray;
    stray.ServerID = "\\u\\0001\\out\\y.001";
    EXPECT_FALSE(AddIDToMatchingEntry(group, &stray));
    EXPECT_EQ(active->IDList.GetSize(), 1);
}

TEST(IDLists, ReceivedItemsOfOneWayEntries)
{
    ArchiveEntry entry;
    entry.SetPath("\\\\srv\\KERNO\\ARCHIVE\\User\\0001\\In");

    CMailMessage mail;
    mail.DeviceEntryID = "DEV";
    // With false, the mail is recorded in IDList with the entry's folder as server ID. It has no
    // server ID of its own yet.
    AddReceivedMailID(mail, entry, false);
    mail.ServerID = "\\User\\0001\\In\\M.001";
    // With true and a server ID, the mail goes to DeviceDeleteList instead, its own server ID
    // lower-cased.
    AddReceivedMailID(mail, entry, true);
    ASSERT_EQ(entry.IDList.GetSize(), 1);
    EXPECT_FALSE(At(entry.IDList, 0)->KeyKind);
    EXPECT_EQ(At(entry.IDList, 0)->ServerID, "\\user\\0001\\in\\") << "the folder and a backslash";
    EXPECT_EQ(At(entry.IDList, 0)->DeviceEntryID, "DEV");
    ASSERT_EQ(entry.DeviceDeleteList.GetSize(), 1);
    EXPECT_EQ(At(entry.DeviceDeleteList, 0)->ServerID, "\\user\\0001\\in\\m.001");

    // The contact, task and appointment records follow the same rule. False appends to IDList
    // under the folder, and true appends to DeviceDeleteList with the record's own server ID.
    CSyncAddressRecord contact;
    contact.DeviceNumber = 31;
    AddReceivedAddrID(contact, entry, false);
    CSyncTaskRecord task;
    task.DeviceNumber = 32;
    task.ServerID = "\\User\\T.001";
    AddReceivedItemID(task, entry, true);
    CSyncCalendarRecord date;
    date.DeviceNumber = 33;
    AddReceivedItemID(date, entry, false);
    ASSERT_EQ(entry.IDList.GetSize(), 3);
    // Positions 1 and 2 are the contact and the appointment; the task went to the delete list.
    for (INT_PTR i : {1, 2}) {
        const IDEntry* r = At(entry.IDList, i);
        EXPECT_TRUE(r->KeyKind);
        EXPECT_EQ(r->ServerID, "\\user\\0001\\in\\");
        EXPECT_EQ(r->Checksum, 0u);
        EXPECT_FALSE(r->NoDeviceCopy);
    }
    EXPECT_EQ(At(entry.IDList, 1)->DeviceNumber, 31);
    EXPECT_EQ(At(entry.IDList, 2)->DeviceNumber, 33);
    ASSERT_EQ(entry.DeviceDeleteList.GetSize(), 2);
    EXPECT_EQ(At(entry.DeviceDeleteList, 1)->DeviceNumber, 32);
    EXPECT_EQ(At(entry.DeviceDeleteList, 1)->ServerID, "\\user\\t.001");
}

TEST(ServerIDs, Functions)
{
    // RelativeArchivePath keeps what follows the first \\kerno\\archive, matched without case, and
    // lower-cases it. A path that ends there, or lacks it, gives an empty result.
    EXPECT_EQ(RelativeArchivePath("\\\\Srv\\KERNO\\Archive\\User\\0001\\In\\X.001"), "\\user\\0001\\in\\x.001");
    EXPECT_EQ(RelativeArchivePath("C:\\kerno\\archive"), "");
    EXPECT_EQ(RelativeArchivePath("\\\\s\\kerno\\archive\\a\\kerno\\archive\\b"), "\\a\\kerno\\archive\\b")
        << "after the first occurrence";
    // RelativeArchiveFolder does the same and then drops the last path part, here X.001.
    EXPECT_EQ(RelativeArchiveFolder("\\\\Srv\\KERNO\\Archive\\User\\In\\X.001"), "\\user\\in");
    EXPECT_EQ(RelativeArchiveFolder("\\\\srv\\kerno\\archive"), "");
    // ServerIDFolder cuts at the last backslash and lower-cases the rest. An ID without a
    // backslash, or with only a leading one, gives an empty result.
    EXPECT_EQ(ServerIDFolder("\\User\\In\\X.001"), "\\user\\in");
    EXPECT_EQ(ServerIDFolder("X.001"), "");
    EXPECT_EQ(ServerIDFolder("\\X.001"), "");
}

TEST(ServerIDs, IsServerIDInArchive)
{
    // Each case pairs a server ID with an archive path or folder. The server ID's folder must
    // equal the archive's relative folder exactly, so "inbox" or a subfolder does not count.
    const struct {
        const char* serverID;
        const char* archiveID;
        bool in;
    } cases[] = {
        {"\\anna\\in\\x.001", "\\\\srv\\kerno\\archive\\anna\\in", true},
        {"\\anna\\in\\x.001", "\\\\SRV\\KERNO\\ARCHIVE\\Anna\\IN", true},
        {"\\Anna\\In\\x.001", "\\Anna\\In", true},     // equal as they stand
        {"\\Anna\\In\\x.001", "\\anna\\in", true},     // equal once lower-cased
        {"\\anna\\in\\x.001", "\\\\srv\\kerno\\archive\\anna\\inbox", false},
        {"\\anna\\in\\sub\\x.001", "\\\\srv\\kerno\\archive\\anna\\in", false},
        {"x.001", "", false},                          // no backslash at all
        {"x.001", "x.001", false},
        {"\\x.001", "", true},                         // the folder is empty, and so is the archive ID
        {"\\anna\\in\\x.001", "D:\\data\\anna\\in", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsServerIDInArchive(c.serverID, c.archiveID), c.in) << c.serverID << " / " << c.archiveID;
}

// The archive root of a server whose share lies in a folder of its own, as the account names it, with
// the folders below it; put back to none afterwards.
class ShareRootIDs : public ::testing::Test {
protected:
    // Besides the root, the folders below it are given. The cases show that an old path is read
    // relative to the root only where one of these follows a folder named like the root's last
    // part.
    void SetUp() override
    {
        SetServerArchiveRoot("Z:\\Srv\\Share\\ARCHIVE\\", {"Z:\\Srv\\Share\\ARCHIVE\\user", "Z:\\Srv\\Share\\ARCHIVE\\common",
                                                         "Z:\\Srv\\Share\\ARCHIVE\\address"});
    }
    // An empty root and list restore the state without a root that the other tests run in.
    void TearDown() override { SetServerArchiveRoot(CString(), {}); }
};

TEST_F(ShareRootIDs, IDsAreRelativeToTheArchiveRootWhereverTheShareLies)
{
    const struct {
        const char* label;
        const char* path;
        const char* id;
    } cases[] = {
        {"below the root", "Z:\\Srv\\Share\\ARCHIVE\\user\\00000001\\In\\0000002A", "\\user\\00000001\\in\\0000002a"},
        {"the root's case differs", "z:\\srv\\share\\archive\\common\\X", "\\common\\x"},
        {"the root itself", "Z:\\Srv\\Share\\ARCHIVE", ""},
        {"a folder that only begins like the root", "Z:\\Srv\\Share\\ARCHIVEX\\user\\a", "z:\\srv\\share\\archivex\\user\\a"},
        {"the server's own machine", "\\\\Srv\\KERNO\\Archive\\User\\In\\X.001", "\\user\\in\\x.001"},
        // What an earlier run stored, before the share moved: the root's folder with a folder of the
        // root below it, the first such.
        {"a former place of the share", "Z:\\old\\share\\archive\\user\\00000001\\in\\0000002a00",
         "\\user\\00000001\\in\\0000002a00"},
        {"a former place named like the root", "Z:\\srv\\archive\\data\\archive\\user\\1\\in\\x",
         "\\user\\1\\in\\x"},
        {"a former place on another machine", "\\\\host\\share\\ARCHIVE\\address\\7", "\\address\\7"},
        {"a user folder named like the root", "Z:\\old\\archive\\user\\1\\archive\\user\\x",
         "\\user\\1\\archive\\user\\x"},
        {"no folder of the root below it", "Z:\\old\\archive\\jobs\\a.job", "z:\\old\\archive\\jobs\\a.job"},
    };
    // The label names the failing case in the output.
    for (const auto& c : cases) EXPECT_EQ(RelativeArchivePath(c.path), c.id) << c.label;
}

TEST_F(ShareRootIDs, StoredIDsAreReadInTodaysForm)
{
    EXPECT_EQ(StoredServerID("z:\\old\\share\\archive\\user\\00000001\\in\\"), "\\user\\00000001\\in\\")
        << "an absolute ID of an earlier build";
    EXPECT_EQ(StoredServerID("\\user\\00000001\\In\\X"), "\\user\\00000001\\In\\X") << "a relative one stands";
    EXPECT_EQ(StoredServerID(""), "");
    // Both an archive of the settings and a stored ID that name the share's former place name the
    // same folder as today's.
    EXPECT_TRUE(IsServerIDInArchive("\\user\\00000001\\in\\x", "Z:\\Srv\\Share\\ARCHIVE\\user\\00000001\\In"));
    EXPECT_TRUE(IsServerIDInArchive("z:\\old\\archive\\user\\00000001\\in\\x", "Z:\\Srv\\Share\\ARCHIVE\\user\\00000001\\In"));
    EXPECT_TRUE(IsServerIDInArchive("\\user\\00000001\\in\\x", "Y:\\old\\ARCHIVE\\user\\00000001\\In"));
    // Same user folder but a different last folder, so not in the archive.
    EXPECT_FALSE(IsServerIDInArchive("\\user\\00000001\\in\\x", "Z:\\Srv\\Share\\ARCHIVE\\user\\00000001\\Out"));
}

// The table lives for the whole process and cannot be removed again; this is the only test that
// creates it.
TEST(KeyCounterTable, CountersByKey)
{
    // Before CreateKeyCounterTable runs, lookups give -1.
    EXPECT_EQ(FindKeyCounter("\\u\\out\\a.001"), -1);
    AddKeyCounter("\\u\\out\\a.001", 0);
    EXPECT_EQ(FindKeyCounter("\\u\\out\\a.001"), -1) << "nothing is added before the table exists";
    SetKeyCounter("\\u\\out\\a.001", 3);

    CreateKeyCounterTable();
    AddKeyCounter("\\u\\out\\a.001", 0);
    AddKeyCounter("\\u\\out\\b.001", 5);
    EXPECT_EQ(FindKeyCounter("\\U\\OUT\\A.001"), 0);
    EXPECT_EQ(FindKeyCounter("u\\out\\b.001"), 5) << "the stored key's first character may go";
    EXPECT_EQ(FindKeyCounter("\\u\\out\\c.001"), -1);
    SetKeyCounter("\\u\\out\\a.001", 1);
    // SetKeyCounter changes only a key already present; for the unknown c it adds nothing, so c
    // still reads -1.
    SetKeyCounter("\\u\\out\\c.001", 9);
    EXPECT_EQ(FindKeyCounter("\\u\\out\\a.001"), 1);
    EXPECT_EQ(FindKeyCounter("\\u\\out\\c.001"), -1);
    CreateKeyCounterTable();  // a second call keeps the table
    EXPECT_EQ(FindKeyCounter("\\u\\out\\b.001"), 5);

    // Keys beyond 255 characters are cut to them, for storing and for looking up alike.
    const CString longKey = CString('k', 300);
    // The 300-character key is kept under its first 255. A later set through the full key is
    // therefore found through a 255-character one.
    AddKeyCounter(longKey, 2);
    EXPECT_EQ(FindKeyCounter(longKey), 2);
    SetKeyCounter(longKey, 3);
    EXPECT_EQ(FindKeyCounter(CString('k', 255)), 3);
}

// The receive thread and the read-out thread add records to one entry at the same time.
struct AppendWork {
    // Only the read-out kind uses the group, through AddIDToMatchingEntry; the receive kind
    // appends straight to the entry.
    ArchiveGroup* group;
    ArchiveEntry* entry;
    // How many records this thread appends.
    int count;
    bool received;  // the receive thread's kind of append, else the read-out's
};

// Thread body for _beginthreadex that appends count records of one kind. The two kinds never share
// a number: with count 100000, the read-out uses 1 to 100000 and the receive kind 1000000 to
// 1099999.
unsigned __stdcall AppendThread(void* argument)
{
    const AppendWork& work = *static_cast<AppendWork*>(argument);
    for (int i = 0; i < work.count; i++) {
        if (work.received) {
            CSyncAddressRecord contact;
            contact.DeviceNumber = 1000000 + i;
            AddReceivedAddrID(contact, *work.entry, false);
        } else {
            IDEntry* record = new IDEntry;
            record->KeyKind = true;
            record->DeviceNumber = 1 + i;
            record->ServerID = "\\u\\addr\\x.adr";
            EXPECT_TRUE(AddIDToMatchingEntry(*work.group, record));
        }
    }
    return 0;
}

TEST(IDListLock, AppendsWaitForTheLock)
{
    ArchiveEntry entry;
    entry.SetPath("\\\\srv\\kerno\\archive\\u\\addr");
    // One receive-kind append, which needs no group.
    AppendWork work{nullptr, &entry, 1, true};
    HANDLE thread;
    {
        // The guard holds the entry's ID list lock for this block, so the thread's append must
        // wait until the block closes.
        IDListGuard guard(entry);
        thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, AppendThread, &work, 0, nullptr));
        ASSERT_NE(thread, nullptr);
        // A 200 ms timeout means the thread is still blocked rather than finished.
        EXPECT_EQ(WaitForSingleObject(thread, 200), DWORD(WAIT_TIMEOUT)) << "the append waits while the lock is held";
        EXPECT_EQ(entry.IDList.GetSize(), 0);
    }
    // Once the guard's scope ends the lock is free, and the thread is expected to end within 10
    // seconds with one record added.
    EXPECT_EQ(WaitForSingleObject(thread, 10000), DWORD(WAIT_OBJECT_0));
    CloseHandle(thread);
    EXPECT_EQ(entry.IDList.GetSize(), 1);
}

TEST(IDListLock, TwoThreadsAppendingLoseNothing)
{
    ArchiveGroup group;
    ArchiveEntry* entry = new ArchiveEntry;
    entry->SetPath("\\\\srv\\kerno\\archive\\u\\addr");
    group.Add(entry);
    // A large count gives the two threads many chances to append at the same moment.
    const int count = 100000;
    AppendWork received{&group, entry, count, true};
    AppendWork readOut{&group, entry, count, false};
    HANDLE threads[2] = {
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, AppendThread, &received, 0, nullptr)),
        reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, AppendThread, &readOut, 0, nullptr)),
    };
    // Waits for both threads for up to two minutes; with TRUE, WAIT_OBJECT_0 means both ended in
    // time.
    ASSERT_EQ(WaitForMultipleObjects(2, threads, TRUE, 120000), DWORD(WAIT_OBJECT_0));
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
    // The size counts the appends. The pointer set and the number set, both expected at 200000,
    // show that no slot holds a record twice in place of a lost one.
    ASSERT_EQ(entry->IDList.GetSize(), 2 * count);
    std::set<IDEntry*> distinct;
    std::set<LONG> numbers;
    for (INT_PTR i = 0; i < entry->IDList.GetSize(); i++) {
        distinct.insert(At(entry->IDList, i));
        numbers.insert(At(entry->IDList, i)->DeviceNumber);
    }
    EXPECT_EQ(distinct.size(), size_t(2 * count));
    EXPECT_EQ(numbers.size(), size_t(2 * count));
}

} // namespace
