// The reconciliation after a read-out: what stays in ServerItems, what leaves it, and which deletion
// markers are put in front, for each kind; and, on lists with many repeated server IDs, the same
// result as the plain walk from the last record to the first.
#include "afx.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "archiveconfig.h"
#include "identries.h"
#include "mailmessage.h"
#include "reconcile.h"
#include "syncrecords.h"

namespace {

// Clears the five global groups, so each test and each table case starts with no entries; it runs
// in SetUp, in TearDown, and again before every case of a table.
void EmptyGroups()
{
    for (ArchiveGroup* group : {&Mail, &Jobs, &Addresses, &Tasks, &Dates}) group->RemoveAll();
}

class Reconcile : public ::testing::Test {
protected:
    void SetUp() override { EmptyGroups(); }
    void TearDown() override { EmptyGroups(); }

    // The path is the same for every entry and only the archive type differs; the returned pointer
    // is what the tests use to add ID records and server items.
    static ArchiveEntry* AddEntry(ArchiveGroup& group, int archiveType = 0)
    {
        auto* entry = new ArchiveEntry;
        entry->SetPath("\\user\\00000001\\folder");
        entry->ArchiveType = archiveType;
        group.Add(entry);
        return entry;
    }
    static IDEntry* AddID(ArchiveEntry& entry, const char* serverID, LONG number, DWORD checksum, bool noCopy = false,
                          const char* deviceEntryID = "")
    {
        auto* id = new IDEntry;
        // KeyKind is 1 when a device number is given and 0 otherwise, as for the mail and job ID
        // records, which pass 0.
        id->KeyKind = number != 0;
        id->DeviceNumber = number;
        id->DeviceEntryID = deviceEntryID;
        id->ServerID = serverID;
        id->Checksum = checksum;
        id->NoDeviceCopy = noCopy;
        entry.IDList.Add(id);
        return id;
    }
    // Works for any record type with ServerID and Checksum; the items are added in the order the
    // test lists them, and the reconciliation's walk order depends on that order.
    template <class Record>
    static Record* AddItem(ArchiveEntry& entry, const char* serverID, DWORD checksum)
    {
        auto* record = new Record;
        record->ServerID = serverID;
        record->Checksum = checksum;
        entry.AddServerItem(record);
        return record;
    }
};

// One case: the server records read (server ID, checksum), the ID records of the last run (server
// ID, device number, checksum, no device copy), and what ServerItems holds afterwards: "+id" for a
// marker, "id" for a read record.
struct ItemCase {
    const char* name;
    std::vector<std::pair<const char*, DWORD>> read;
    struct ID {
        const char* serverID;
        LONG number;
        DWORD checksum;
        bool noCopy;
    };
    std::vector<ID> ids;
    // The expected ServerItems from front to back, markers included.
    std::vector<std::string> after;
};

TEST_F(Reconcile, ContactsTasksAndAppointmentsByChecksumAndPresence)
{
    // Worked example for the two equal ID records: the first finds no read record and leaves a
    // marker carrying checksum 11; the second then matches that marker, whose checksum equals its
    // own, so both vanish. In the last case the walk from the end meets the checksum-11 record
    // first and removes it, so only the checksum-1 record stays.
    const ItemCase cases[] = {
        {"unchanged content leaves the list", {{"\\a\\1", 11}}, {{"\\a\\1", 5, 11, false}}, {}},
        {"changed content stays", {{"\\a\\1", 12}}, {{"\\a\\1", 5, 11, false}}, {"\\a\\1"}},
        {"no stored checksum: stays even when equal", {{"\\a\\1", 0}}, {{"\\a\\1", 5, 0, false}}, {"\\a\\1"}},
        {"letter case of the server ID does not matter", {{"\\A\\One", 7}}, {{"\\a\\one", 5, 7, false}}, {}},
        {"gone from the server: marker", {{"\\a\\2", 3}}, {{"\\a\\1", 5, 11, false}}, {"+\\a\\1", "\\a\\2"}},
        {"gone, but the device never had a copy: nothing", {}, {{"\\a\\1", 5, 11, true}}, {}},
        {"markers come first, the newest first",
         {{"\\a\\3", 1}},
         {{"\\a\\1", 5, 11, false}, {"\\a\\2", 6, 12, false}},
         {"+\\a\\2", "+\\a\\1", "\\a\\3"}},
        {"a later record of the same ID meets the earlier marker",
         {},
         {{"\\a\\1", 5, 11, false}, {"\\a\\1", 5, 11, false}},
         {}},
        {"the last of two equal read records is matched first",
         {{"\\a\\1", 1}, {"\\a\\1", 11}},
         {{"\\a\\1", 5, 11, false}},
         {"\\a\\1"}},
    };
    for (const ItemCase& c : cases) {
        SCOPED_TRACE(c.name);
        EmptyGroups();
        ArchiveEntry* entry = AddEntry(Addresses, 0);
        entry->ArchiveType = 0;
        std::vector<CSyncAddressRecord*> read;
        for (const auto& r : c.read) read.push_back(AddItem<CSyncAddressRecord>(*entry, r.first, r.second));
        for (const auto& id : c.ids) AddID(*entry, id.serverID, id.number, id.checksum, id.noCopy);
        ReconcileAddrIDs(Addresses);
        std::vector<std::string> after;
        for (INT_PTR i = 0; i < entry->ServerItems.GetSize(); i++) {
            const auto* record = static_cast<const CSyncAddressRecord*>(entry->GetServerItem(i));
            // The "+" prefix marks a record flagged Deleted, giving the same notation as the
            // table's expected lists.
            after.push_back((record->Deleted ? "+" : "") + std::string(static_cast<LPCSTR>(record->ServerID)));
        }
        EXPECT_EQ(c.after, after);
        EXPECT_EQ(static_cast<INT_PTR>(c.ids.size()), entry->IDList.GetSize());  // ID records stay as they were
    }
}

// One absent ID record per kind: each marker takes its device number, checksum and server ID from
// the ID record, and the contact's other texts stay empty.
TEST_F(Reconcile, MarkersCarryTheIDRecordsValuesForEachKind)
{
    ArchiveEntry* contacts = AddEntry(Addresses);
    AddID(*contacts, "\\c\\1", 41, 0xABCDEF01);
    ArchiveEntry* tasks = AddEntry(Tasks);
    AddID(*tasks, "\\t\\1", 42, 0x12345678);
    ArchiveEntry* dates = AddEntry(Dates);
    dates->ArchiveType = 0;
    AddID(*dates, "\\d\\1", 43, 7);
    ReconcileAddrIDs(Addresses);
    ReconcileTaskIDs(Tasks);
    ReconcileCalendarIDs(Dates);

    ASSERT_EQ(1, contacts->ServerItems.GetSize());
    const auto* contact = static_cast<const CSyncAddressRecord*>(contacts->GetServerItem(0));
    EXPECT_EQ(1, contact->Deleted);
    EXPECT_EQ(41, contact->DeviceNumber);
    EXPECT_EQ(0xABCDEF01u, contact->Checksum);
    EXPECT_STREQ("\\c\\1", contact->ServerID);
    EXPECT_TRUE(contact->DisplayName.IsEmpty());

    ASSERT_EQ(1, tasks->ServerItems.GetSize());
    const auto* task = static_cast<const CSyncTaskRecord*>(tasks->GetServerItem(0));
    EXPECT_EQ(1, task->Deleted);
    EXPECT_EQ(42, task->DeviceNumber);
    EXPECT_EQ(0x12345678u, task->Checksum);

    ASSERT_EQ(1, dates->ServerItems.GetSize());
    const auto* date = static_cast<const CSyncCalendarRecord*>(dates->GetServerItem(0));
    EXPECT_EQ(1, date->Deleted);
    EXPECT_EQ(43, date->DeviceNumber);
    EXPECT_EQ(7u, date->Checksum);
}

// The first ID matches a present mail whose checksum is 0, and that mail stays. The second ID has
// no mail and gets a marker carrying its DeviceEntryID and the entry's archive type 2. The third
// has NoDeviceCopy set and gets nothing.
TEST_F(Reconcile, MailsStayWhenPresentAndMissingOnesGetAMarkerOfTheirFolder)
{
    ArchiveEntry* sent = AddEntry(Mail, 2);
    CMailMessage* unchanged = AddItem<CMailMessage>(*sent, "\\m\\1i00", 0);
    AddID(*sent, "\\m\\1i00", 0, 0, false, "{AAAA}");
    AddID(*sent, "\\m\\2i00", 0, 0, false, "{BBBB}");
    AddID(*sent, "\\m\\3i00", 0, 0, true, "{CCCC}");
    ReconcileMailIDs(Mail);
    ASSERT_EQ(2, sent->ServerItems.GetSize());
    const auto* marker = static_cast<const CMailMessage*>(sent->GetServerItem(0));
    EXPECT_EQ(1, marker->Deleted);
    EXPECT_STREQ("{BBBB}", marker->DeviceEntryID);
    EXPECT_STREQ("\\m\\2i00", marker->ServerID);
    EXPECT_EQ(2, marker->ArchiveType);
    EXPECT_EQ(unchanged, sent->GetServerItem(1));
}

// A Skipped entry keeps no markers even for ID records whose server item is missing; the other
// entry in the same group still gets its one marker.
TEST_F(Reconcile, AnEntryLeftOutOfTheRunGetsNoMarkers)
{
    ArchiveEntry* failed = AddEntry(Tasks);
    failed->Skipped = true;
    AddID(*failed, "\\t\\1", 1, 5);
    ArchiveEntry* read = AddEntry(Tasks);
    AddID(*read, "\\t\\2", 2, 5);
    ReconcileTaskIDs(Tasks);
    EXPECT_EQ(0, failed->ServerItems.GetSize());
    EXPECT_EQ(1, read->ServerItems.GetSize());
}

// Every ID record without NoDeviceCopy becomes a deletion request, the last one first: {J3} and
// then {J1}, while {J2} is left out.
TEST_F(Reconcile, JobIDRecordsBecomeDeletionRequestsInReverseOrder)
{
    ArchiveEntry* jobs = AddEntry(Jobs);
    AddID(*jobs, "\\j\\1", 0, 0, false, "{J1}");
    AddID(*jobs, "\\j\\2", 0, 0, true, "{J2}");
    AddID(*jobs, "\\j\\3", 0, 0, false, "{J3}");
    BuildJobDeleteItems(Jobs);
    ASSERT_EQ(2, jobs->ServerItems.GetSize());
    const auto* first = static_cast<const CMailMessage*>(jobs->GetServerItem(0));
    const auto* second = static_cast<const CMailMessage*>(jobs->GetServerItem(1));
    EXPECT_STREQ("{J3}", first->DeviceEntryID);
    EXPECT_STREQ("\\j\\3", first->ServerID);
    EXPECT_STREQ("{J1}", second->DeviceEntryID);
    EXPECT_EQ(1, first->Deleted);
    EXPECT_EQ(1, second->Deleted);
}

// The walk as the list describes it: from the last record to the first, markers inserted at the front.
std::vector<std::pair<std::string, bool>> ReferenceWalk(const std::vector<std::pair<std::string, DWORD>>& read,
                                                        const std::vector<std::tuple<std::string, DWORD, bool>>& ids)
{
    struct Item {
        std::string id;
        DWORD checksum;
        bool marker;
    };
    std::vector<Item> list;
    for (const auto& r : read) list.push_back({r.first, r.second, false});
    for (const auto& id : ids) {
        const std::string& key = std::get<0>(id);
        bool matched = false;
        // Counts i down from size-1 to 0, so the newest read record with a matching ID is met
        // first.
        for (size_t i = list.size(); i-- > 0;) {
            std::string lower = list[i].id;
            // Only the read side is lowered; the ID records in these tests are always written in
            // lower case.
            for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
            if (lower != key) continue;
            matched = true;
            // A stored checksum of 0 never matches, and neither does a different checksum. In both
            // cases the record stays, but the ID still counts as matched.
            if (std::get<1>(id) != 0 && std::get<1>(id) == list[i].checksum) list.erase(list.begin() + i);
            // Only the first match from the end is looked at, even when more records share the ID.
            break;
        }
        // A marker is inserted at the front, so a later ID record's marker comes before an earlier
        // one's. It carries the ID's checksum, which lets a later ID record match it and remove
        // it.
        if (!matched && !std::get<2>(id)) list.insert(list.begin(), Item{key, std::get<1>(id), true});
    }
    std::vector<std::pair<std::string, bool>> out;
    for (const Item& item : list) out.emplace_back(item.id, item.marker);
    return out;
}

TEST_F(Reconcile, IndexedWalkMatchesThePlainWalkOnRepeatedIDs)
{
    // A fixed seed makes every round repeatable. With five possible IDs and at most eleven
    // records, repeats are common, and checksums 0 to 2 cover both the never-matching zero and
    // equal values.
    std::mt19937 random(1234);
    for (int round = 0; round < 200; round++) {
        EmptyGroups();
        ArchiveEntry* entry = AddEntry(Tasks);
        std::vector<std::pair<std::string, DWORD>> read;
        std::vector<std::tuple<std::string, DWORD, bool>> ids;
        const int readCount = random() % 12, idCount = random() % 12;
        for (int i = 0; i < readCount; i++) {
            std::string id = "\\t\\" + std::to_string(random() % 5);
            if (random() % 3 == 0) id[1] = 'T';  // read IDs may differ in letter case
            read.emplace_back(id, random() % 3);
            AddItem<CSyncTaskRecord>(*entry, id.c_str(), read.back().second);
        }
        for (int i = 0; i < idCount; i++) {
            ids.emplace_back("\\t\\" + std::to_string(random() % 5), random() % 3, random() % 4 == 0);
            // Device numbers start at 1, so every ID record here gets KeyKind 1.
            AddID(*entry, std::get<0>(ids.back()).c_str(), i + 1, std::get<1>(ids.back()), std::get<2>(ids.back()));
        }
        ReconcileTaskIDs(Tasks);
        std::vector<std::pair<std::string, bool>> got;
        for (INT_PTR i = 0; i < entry->ServerItems.GetSize(); i++) {
            const auto* record = static_cast<const CSyncTaskRecord*>(entry->GetServerItem(i));
            got.emplace_back(static_cast<LPCSTR>(record->ServerID), record->Deleted != 0);
        }
        ASSERT_EQ(ReferenceWalk(read, ids), got) << "round " << round;
    }
}

} // namespace
