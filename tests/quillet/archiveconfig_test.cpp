// The archive configuration: entries and groups, their item lists, and the registry form of the five
// groups below HKCU "Software\Zarvo\Orlenta Quillet\Settings".
#include "afx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "archiveconfig.h"
#include "common/settings_guards.h"
#include "mailmessage.h"
#include "syncrecords.h"

namespace {

// Registry path below HKEY_CURRENT_USER. Every group key is built by appending "\\" and the group
// name, and every entry key by appending "\\Archive" and a number counted from 1.
const std::string kSettings = "Software\\Zarvo\\Orlenta Quillet\\Settings";

// The cases pin the stripping rule. Each '#' is dropped together with the digits right after it
// and one '#' that closes them, and every other character stays. Tracing "A#7/B": '#' and '7' go
// and '/' is kept, giving "A/B". Tracing "#1##2#": "#1#" and "#2#" both go, giving "". Digits not
// preceded by '#' stay, as "2024" does.
TEST(StripArchiveTags, RemovesMarkers)
{
    // One input and its expected result per row. A failing row prints its input through the stream
    // after EXPECT_EQ.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Inbox#12#", "Inbox"},
        {"##", ""},
        {"#", ""},
        {"Sent/#5#Old", "Sent/Old"},
        {"A#7/B", "A/B"},
        {"Plain name", "Plain name"},
        {"#1##2#", ""},
        {"x#12y", "xy"},
        {"a#b", "ab"},
        {"", ""},
        {"Post\xe4nge #3# 2024", "Post\xe4nge  2024"},
    };
    for (const auto& c : cases) EXPECT_EQ(StripArchiveTags(c.in), c.out) << c.in;
}

// A fresh entry starts with empty name and path, SyncType 1, IsActive set, every other flag clear,
// ArchiveType 0 and all five lists empty. The registry load test expects the same values for an
// entry key that holds no values.
TEST(ArchiveEntry, NewEntryAndAccessors)
{
    ArchiveEntry entry;
    EXPECT_TRUE(entry.GetName().IsEmpty() && entry.GetPath().IsEmpty());
    EXPECT_EQ(entry.SyncType, 1);
    EXPECT_TRUE(entry.IsActive);
    EXPECT_FALSE(entry.Skipped || entry.IsDefault || entry.IsNoDelete || entry.IncludeSubArchives ||
                 entry.NoDeleteOnSlave || entry.WaitFlag);
    EXPECT_EQ(entry.ArchiveType, 0);
    EXPECT_EQ(entry.IDList.GetSize() + entry.RemovedIDList.GetSize() + entry.DeviceDeleteList.GetSize() +
                  entry.ServerItems.GetSize() + entry.DeviceItems.GetSize(),
              0);

    // SetName runs the text through the marker stripping, so "Inbox#12#" is kept as "Inbox".
    entry.SetName("Inbox#12#");
    EXPECT_EQ(entry.GetName(), "Inbox");
    // SetPath does not strip, so a '#' segment in a path survives unchanged.
    entry.SetPath("\\\\srv\\KERNO\\ARCHIVE\\user\\#1#");
    EXPECT_EQ(entry.GetPath(), "\\\\srv\\KERNO\\ARCHIVE\\user\\#1#") << "paths are kept as given";
}

// Counts how many records of a kind were destroyed, so that ownership can be seen.
struct CountedMail : CMailMessage {
    // The second argument fills the record's Deleted flag, which the CountNotDeleted counters
    // read.
    explicit CountedMail(int* counter, BYTE deleted = 0) : m_counter(counter) { Deleted = deleted; }
    // Each destruction bumps the shared counter. The counter must outlive every CountedMail that
    // points at it.
    ~CountedMail() override { ++*m_counter; }
    // Not owned; here it points at a local of the test.
    int* m_counter;
};

TEST(ArchiveEntry, ItemListsInsertTakeAndOwn)
{
    int destroyed = 0;
    {
        ArchiveEntry entry;
        CountedMail* a = new CountedMail(&destroyed);
        CountedMail* b = new CountedMail(&destroyed, 1);
        CountedMail* c = new CountedMail(&destroyed);
        // With no index the record is appended.
        entry.AddServerItem(a);
        // An index of -1 also appends, so c lands after a.
        entry.AddServerItem(c, -1);
        // A real index inserts before the record at that position, pushing c from 1 to 2.
        entry.AddServerItem(b, 1);  // before c
        EXPECT_EQ(entry.GetServerItem(0), a);
        EXPECT_EQ(entry.GetServerItem(1), b);
        EXPECT_EQ(entry.GetServerItem(2), c);
        // An index past the end gives nullptr rather than failing.
        EXPECT_EQ(entry.GetServerItem(3), nullptr);
        // b was built with Deleted 1, so two of the three records count.
        EXPECT_EQ(entry.CountNotDeletedMail(), 2);

        // Removal closes the gap, so c moves from index 2 to 1. The record itself is not
        // destroyed.
        entry.RemoveServerItem(1);
        EXPECT_EQ(entry.GetServerItem(1), c);
        EXPECT_EQ(destroyed, 0) << "taking a record out does not destroy it";
        // An index past the end is ignored and the list keeps its two records.
        entry.RemoveServerItem(5);
        EXPECT_EQ(entry.ServerItems.GetSize(), 2);
        // Once taken out, b belongs to the test and must be deleted here.
        delete b;
        EXPECT_EQ(destroyed, 1);

        CountedMail* d = new CountedMail(&destroyed);
        entry.AddDeviceItem(d);
        // Index 0 puts the new record first, so d moves from 0 to 1.
        entry.AddDeviceItem(new CountedMail(&destroyed), 0);
        EXPECT_EQ(entry.GetDeviceItem(1), d);
        EXPECT_EQ(entry.GetDeviceItem(2), nullptr);

        IDEntry* id = new IDEntry;
        entry.IDList.Add(id);
        entry.RemovedIDList.Add(new IDEntry);
        entry.DeviceDeleteList.Add(new IDEntry);
        // RemoveIDEntry looks the entry up by pointer and only unlinks it.
        entry.RemoveIDEntry(id);
        EXPECT_EQ(entry.IDList.GetSize(), 0);
        delete id;  // not destroyed by RemoveIDEntry: this would be a double free otherwise
    }
    // Five destructions: b by hand, then a and c from ServerItems and d and the unnamed record
    // from DeviceItems when the entry goes. The IDEntry objects do not touch the counter.
    EXPECT_EQ(destroyed, 5) << "the entry destroys what its lists still hold";
}

TEST(ArchiveEntry, ClearingIDLists)
{
    ArchiveEntry entry;
    for (int i = 0; i < 3; i++) {
        entry.IDList.Add(new IDEntry);
        entry.RemovedIDList.Add(new IDEntry);
        entry.DeviceDeleteList.Add(new IDEntry);
    }
    // Each Clear call empties only its own list; the other two still hold three entries each.
    entry.ClearDeviceDeleteList();
    EXPECT_EQ(entry.DeviceDeleteList.GetSize(), 0);
    EXPECT_EQ(entry.IDList.GetSize(), 3);
    entry.ClearRemovedIDList();
    EXPECT_EQ(entry.RemovedIDList.GetSize(), 0);
    entry.ClearIDList();
    EXPECT_EQ(entry.IDList.GetSize(), 0);
}

// Each record type has its own counter over ServerItems only. With the Deleted pattern 0, 1, 0, 0,
// each counter gives 3.
TEST(ArchiveEntry, CountNotDeletedPerRecordType)
{
    ArchiveEntry addresses, tasks, dates;
    for (BYTE deleted : {0, 1, 0, 0}) {
        auto* a = new CSyncAddressRecord;
        a->Deleted = deleted;
        addresses.AddServerItem(a);
        auto* t = new CSyncTaskRecord;
        t->Deleted = deleted;
        tasks.AddServerItem(t);
        auto* d = new CSyncCalendarRecord;
        d->Deleted = deleted;
        dates.AddServerItem(d);
    }
    // If device items were counted, this would make the calendar count 4.
    dates.AddDeviceItem(new CSyncCalendarRecord);  // device items are not counted
    EXPECT_EQ(addresses.CountNotDeletedAddr(), 3);
    EXPECT_EQ(tasks.CountNotDeletedTask(), 3);
    EXPECT_EQ(dates.CountNotDeletedDate(), 3);
}

// Returns a heap entry that nothing owns yet. Whoever adds it to a group, or the test itself, must
// see it destroyed.
ArchiveEntry* NewEntry(const char* name, const char* path, int type = 0)
{
    ArchiveEntry* entry = new ArchiveEntry;
    entry->SetName(name);
    entry->SetPath(path);
    entry->ArchiveType = type;
    return entry;
}

TEST(ArchiveGroup, UniquePathsAndRemoveAll)
{
    ArchiveGroup group;
    EXPECT_TRUE(group.IsGroupActive);
    for (bool active : group.IsTypeActive) EXPECT_TRUE(active);

    ArchiveEntry* first = NewEntry("In", "\\a\\in");
    // AddUnique accepts an entry whose path is not yet in the group and then takes ownership.
    EXPECT_TRUE(group.AddUnique(first));
    ArchiveEntry* same = NewEntry("Other", "\\a\\in");
    // FindByPath compares paths only, so a different name with the same path is found at index 0.
    EXPECT_EQ(group.FindByPath(*same), 0);
    // When refused, the group does not take the entry, so the test deletes it.
    EXPECT_FALSE(group.AddUnique(same));
    delete same;
    ArchiveEntry* upper = NewEntry("In", "\\A\\IN");
    // The comparison is case-sensitive, so "\\A\\IN" counts as a new path.
    EXPECT_EQ(group.FindByPath(*upper), -1) << "paths compare with case";
    EXPECT_TRUE(group.AddUnique(upper));
    EXPECT_EQ(group.GetSize(), 2);

    group.IsGroupActive = false;
    group.IsTypeActive[2] = false;
    // RemoveAll empties the group and also resets IsGroupActive and every IsTypeActive flag to
    // true.
    group.RemoveAll();
    EXPECT_EQ(group.GetSize(), 0);
    EXPECT_TRUE(group.IsGroupActive);
    EXPECT_TRUE(group.IsTypeActive[2]);
}

TEST(ArchiveGroup, DefaultAndTrashArchives)
{
    ArchiveGroup group;
    // An empty group has no default.
    EXPECT_EQ(GetDefaultArchive(group), nullptr);
    ArchiveEntry* inbox = NewEntry("In", "\\in", 1);
    ArchiveEntry* sent = NewEntry("Sent", "\\sent", 2);
    ArchiveEntry* sentDefault = NewEntry("Sent 2", "\\sent2", 2);
    sentDefault->IsDefault = true;
    group.Add(inbox);
    group.Add(sent);
    group.Add(sentDefault);

    // The entry flagged IsDefault wins over entries listed before it.
    EXPECT_EQ(GetDefaultArchive(group), sentDefault);
    // Within type 2, the flagged entry wins over "Sent", which comes first.
    EXPECT_EQ(GetDefaultArchiveOfType(group, 2), sentDefault);
    // With no flagged entry of type 1, the result is the entry of that type, inbox here.
    EXPECT_EQ(GetDefaultArchiveOfType(group, 1), inbox);
    // The only flagged entry is of type 2, so type 3 gets nullptr rather than a default of another
    // type.
    EXPECT_EQ(GetDefaultArchiveOfType(group, 3), nullptr) << "a default of another type is no answer";
    // No entry of ArchiveType 3 exists yet, so no trash archive is found.
    EXPECT_EQ(FindTrashArchive(group), nullptr);
    sentDefault->IsDefault = false;
    // With no flag set anywhere, the result here is the first entry.
    EXPECT_EQ(GetDefaultArchive(group), inbox);
    ArchiveEntry* trash = NewEntry("Trash", "\\trash", 3);
    group.Add(trash);
    // FindTrashArchive finds the entry whose ArchiveType is 3.
    EXPECT_EQ(FindTrashArchive(group), trash);
}

// A type counts as active only when its IsTypeActive flag is set and the group holds an active
// entry of that type. Types outside the flag array give false.
TEST(ArchiveGroup, ArchiveTypeActive)
{
    ArchiveGroup group;
    ArchiveEntry* inbox = NewEntry("In", "\\in", 1);
    ArchiveEntry* sent = NewEntry("Sent", "\\sent", 2);
    sent->IsActive = false;
    group.Add(inbox);
    group.Add(sent);
    group.IsGroupActive = false;  // not consulted
    EXPECT_TRUE(IsArchiveTypeActive(group, 1));
    EXPECT_FALSE(IsArchiveTypeActive(group, 2)) << "no active entry of the type";
    EXPECT_FALSE(IsArchiveTypeActive(group, 3)) << "no entry of the type";
    EXPECT_FALSE(IsArchiveTypeActive(group, 4));
    EXPECT_FALSE(IsArchiveTypeActive(group, -1));
    group.IsTypeActive[1] = false;
    // Clearing the flag at index 1 switches off type 1 even though its entry is active, so the
    // flag array is indexed by the type number itself.
    EXPECT_FALSE(IsArchiveTypeActive(group, 1));
}

TEST(ArchiveGroup, CountItemsToSend)
{
    ArchiveGroup group;
    // Each row builds one entry holding three mails, of which the middle one is deleted.
    struct Setup {
        int syncType;
        bool skipped;
        bool noDeleteOnSlave;
    } setups[] = {
        {1, false, false},  // all 3
        {2, false, false},  // left out
        {3, false, true},   // only the 2 not deleted
        {3, false, false},  // all 3
        {1, true, false},   // skipped
        {1, false, true},   // NoDeleteOnSlave only matters one way: all 3
    };
    int n = 0;
    for (const Setup& s : setups) {
        // The running number gives each entry its own path text.
        ArchiveEntry* entry = NewEntry("x", std::to_string(n++).c_str(), 1);
        entry->SyncType = s.syncType;
        entry->Skipped = s.skipped;
        entry->NoDeleteOnSlave = s.noDeleteOnSlave;
        // Deleted pattern 0, 1, 0: three mails, two of them not deleted.
        for (BYTE deleted : {0, 1, 0}) {
            auto* mail = new CMailMessage;
            mail->Deleted = deleted;
            entry->AddServerItem(mail);
        }
        group.Add(entry);
    }
    // The count leaves out SyncType 2 and skipped entries. It counts only not-deleted items where
    // SyncType 3 meets NoDeleteOnSlave, and every item otherwise. Per row that gives 3, 0, 2, 3, 0
    // and 3, which sums to 11.
    EXPECT_EQ(CountEmailItemsToSend(group), 3 + 2 + 3 + 3);

    ArchiveGroup contacts;
    ArchiveEntry* entry = NewEntry("c", "\\c");
    entry->SyncType = 3;
    entry->NoDeleteOnSlave = true;
    auto* gone = new CSyncAddressRecord;
    gone->Deleted = 1;
    entry->AddServerItem(gone);
    entry->AddServerItem(new CSyncAddressRecord);
    contacts.Add(entry);
    // The same rule holds for addresses: SyncType 3 with NoDeleteOnSlave leaves the deleted record
    // out, so 1 of 2 counts.
    EXPECT_EQ(CountAddrItemsToSend(contacts), 1);
    // Empty groups count 0 for tasks and dates.
    EXPECT_EQ(CountTaskItemsToSend(ArchiveGroup()), 0);
    EXPECT_EQ(CountDateItemsToSend(ArchiveGroup()), 0);
}

TEST(ArchiveGroup, DeleteAllItemsDestroysThroughTheBase)
{
    int destroyed = 0;
    CPtrArray items;
    // The cast stores CObject pointers, the form the item lists use.
    for (int i = 0; i < 4; i++) items.Add(static_cast<CObject*>(new CountedMail(&destroyed)));
    // Deletes each element through its CObject pointer and empties the array. All four CountedMail
    // destructors run, so destruction goes through the virtual destructor.
    DeleteAllItems(items);
    EXPECT_EQ(destroyed, 4);
    EXPECT_EQ(items.GetSize(), 0);
}

// Registry

class RegistryConfig : public ::testing::Test {
protected:
    // The five groups are globals shared by every test in the process. Emptying them before and
    // after keeps one test's entries out of the next, and keeps load calls from seeing non-empty
    // groups, which they skip.
    void SetUp() override { EmptyGroups(); }
    void TearDown() override { EmptyGroups(); }
    static void EmptyGroups()
    {
        for (ArchiveGroup* group : {&Mail, &Jobs, &Addresses, &Tasks, &Dates}) group->RemoveAll();
    }

    // Creates the key, or opens it if it already exists, with full access. On failure key stays
    // nullptr. The caller must close it.
    static HKEY Create(const std::string& name)
    {
        HKEY key = nullptr;
        RegCreateKeyExA(HKEY_CURRENT_USER, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        return key;
    }
    static void SetText(HKEY key, const char* name, const std::string& text)
    {
        // The size includes the terminating zero of the text.
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), DWORD(text.size() + 1));
    }
    static void SetNumber(HKEY key, const char* name, DWORD value)
    {
        // Stored as the four bytes of a REG_DWORD.
        RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }
    static void WriteEntry(const std::string& group, int number, const std::string& name, const std::string& path)
    {
        // Builds the entry key the loader expects, for example "...\\Tasks\\Archive2", and stores
        // only Name and Path, so every other field takes its default on load.
        HKEY key = Create(kSettings + "\\" + group + "\\Archive" + std::to_string(number));
        SetText(key, "Name", name);
        SetText(key, "Path", path);
        RegCloseKey(key);
    }

    // A value as stored: its type and its bytes; a text as its characters, without a terminating zero
    // (the program writes none, but the registry's ANSI setter may add one).
    static bool ReadRaw(const std::string& keyName, const char* name, DWORD& type, std::string& data)
    {
        HKEY key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
        BYTE buffer[2048];
        DWORD size = sizeof buffer;
        // Reads through the wide API, so a REG_SZ comes back as UTF-16 whatever setter stored it.
        const std::wstring wide = CString(name).ToWide();
        const bool ok = RegQueryValueExW(key, wide.c_str(), nullptr, &type, buffer, &size) == ERROR_SUCCESS;
        RegCloseKey(key);
        if (!ok) return false;
        if (type == REG_SZ) {
            // size is in bytes, so dividing by sizeof(WCHAR) gives the character count. For
            // example, 12 bytes give 6 characters, a terminating zero included when one was
            // stored.
            const CString text(reinterpret_cast<const WCHAR*>(buffer), int(size / sizeof(WCHAR)));
            data.assign(text.GetString(), size_t(text.GetLength()));
            // Drops the terminating zero if one was stored, so a text compares equal whichever
            // setter wrote it.
            if (!data.empty() && data.back() == '\0') data.pop_back();
        } else {
            // Other types keep their raw bytes; a REG_DWORD yields four bytes in memory order.
            data.assign(reinterpret_cast<const char*>(buffer), size);
        }
        return true;
    }
    // The names a key's sub-keys or values enumerate to, in order; none when the key is missing.
    template <class Enumerate>
    static std::vector<std::string> Names(const std::string& keyName, Enumerate enumerate)
    {
        std::vector<std::string> names;
        HKEY key;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, keyName.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
        char name[256];
        for (DWORD i = 0;; i++) {
            // The size must be reset on every pass, because each enumeration call overwrites it
            // with the length of the name it returned.
            DWORD size = sizeof name;
            // Enumeration stops at the first index that does not succeed: past the last name, or
            // on a name that does not fit the 256-byte buffer.
            if (enumerate(key, i, name, &size) != ERROR_SUCCESS) break;
            names.push_back(name);
        }
        RegCloseKey(key);
        return names;
    }
    static std::vector<std::string> SubKeys(const std::string& keyName)
    {
        return Names(keyName, [](HKEY key, DWORD i, char* name, DWORD* size) {
            return RegEnumKeyExA(key, i, name, size, nullptr, nullptr, nullptr, nullptr);
        });
    }
    static std::vector<std::string> ValueNames(const std::string& keyName)
    {
        return Names(keyName, [](HKEY key, DWORD i, char* name, DWORD* size) {
            return RegEnumValueA(key, i, name, size, nullptr, nullptr, nullptr, nullptr);
        });
    }

    testsupport::RegistryTreeGuard m_guard{HKEY_CURRENT_USER, kSettings};
};

// One row of the ten values an entry key holds, for building an entry and checking what is stored
// for it.
struct EntryValues {
    std::string name, path;
    int syncType, archiveType;
    bool active, isDefault, noDelete, subArchives, noDeleteOnSlave, wait;
};

// Copies all ten values into an entry. The name goes through SetName, so any '#' markers in it are
// stripped.
void Fill(ArchiveEntry& entry, const EntryValues& v)
{
    entry.SetName(v.name.c_str());
    entry.SetPath(v.path.c_str());
    entry.SyncType = v.syncType;
    entry.ArchiveType = v.archiveType;
    entry.IsActive = v.active;
    entry.IsDefault = v.isDefault;
    entry.IsNoDelete = v.noDelete;
    entry.IncludeSubArchives = v.subArchives;
    entry.NoDeleteOnSlave = v.noDeleteOnSlave;
    entry.WaitFlag = v.wait;
}

TEST_F(RegistryConfig, AllFiveGroupsRoundTrip)
{
    // A 255-character name is stored and loaded in full. A 300-character path is left empty on
    // load, as a later test shows.
    const std::string longName(255, 'N');
    const struct GroupSetup {
        ArchiveGroup* group;
        const char* key;
        bool groupActive;
        bool typeActive[4];
        std::vector<EntryValues> entries;
    } setups[] = {
        {&Mail, "Mail", true, {true, true, false, true},
         {{"Inbox", "\\\\srv\\kerno\\archive\\user\\0001\\in", 1, 1, true, true, true, false, false, false},
          {"Sent items", "\\\\srv\\kerno\\archive\\user\\0001\\out", 3, 2, false, false, true, true, true, false},
          {"Papierkorb \xfc", "\\\\srv\\kerno\\archive\\user\\0001\\trash", 2, 3, true, false, false, false, true,
           false}}},
        {&Jobs, "Jobs", false, {true, false, true, true},
         {{"Outbox", "\\\\srv\\kerno\\archive\\user\\0001\\jobs", 1, 0, true, true, true, false, false, true}}},
        {&Addresses, "Addresses", true, {false, true, true, true},
         {{longName, "\\\\srv\\kerno\\archive\\user\\0001\\addr", 1, 0, true, false, false, true, false, false},
          {"", "", 1, 0, true, false, false, false, false, false}}},
        {&Tasks, "Tasks", false, {true, true, true, false},
         {{"Tasks", "\\\\srv\\kerno\\archive\\user\\0001\\tasks", 2, 0, false, true, true, true, true, true}}},
        {&Dates, "Dates", true, {true, true, true, true}, {}},
    };
    for (const GroupSetup& s : setups) {
        s.group->IsGroupActive = s.groupActive;
        for (int i = 0; i < 4; i++) s.group->IsTypeActive[i] = s.typeActive[i];
        for (const EntryValues& v : s.entries) {
            ArchiveEntry* entry = new ArchiveEntry;
            Fill(*entry, v);
            // Skipped is set on every entry but never stored; after loading it must read false.
            entry->Skipped = true;  // never stored
            // AddUnique needs distinct paths within a group. The empty-path entry of Addresses is
            // the only one there, so it is accepted.
            ASSERT_TRUE(s.group->AddUnique(entry));
        }
    }
    // Saving walks all five groups in one call.
    EXPECT_TRUE(SaveArchiveSettings());

    // The stored form, value by value.
    for (const GroupSetup& s : setups) {
        SCOPED_TRACE(s.key);
        const std::string groupKey = kSettings + "\\" + s.key;
        DWORD type;
        std::string data;
        ASSERT_TRUE(ReadRaw(groupKey, "IsGroupActive", type, data));
        EXPECT_EQ(type, DWORD(REG_DWORD));
        // A DWORD of 1 or 0, read back as its four little-endian bytes.
        EXPECT_EQ(data, std::string(s.groupActive ? "\1\0\0\0" : "\0\0\0\0", 4));
        for (int n = 1; n <= 4; n++) {
            // Value names count from 1, so "IsTypeActive1" holds array index 0 and "IsTypeActive4"
            // holds index 3.
            ASSERT_TRUE(ReadRaw(groupKey, ("IsTypeActive" + std::to_string(n)).c_str(), type, data));
            EXPECT_EQ(data, std::string(s.typeActive[n - 1] ? "\1\0\0\0" : "\0\0\0\0", 4)) << n;
        }
        // Each entry gets one sub-key and the group key holds nothing else. Dates, with no
        // entries, has none.
        EXPECT_EQ(SubKeys(groupKey).size(), s.entries.size());
        for (size_t i = 0; i < s.entries.size(); i++) {
            const EntryValues& v = s.entries[i];
            const std::string entryKey = groupKey + "\\Archive" + std::to_string(i + 1);
            // Exactly the ten values listed in EntryValues, so no Skipped and no item lists are
            // stored.
            EXPECT_EQ(ValueNames(entryKey).size(), 10u);
            ASSERT_TRUE(ReadRaw(entryKey, "Name", type, data));
            EXPECT_EQ(type, DWORD(REG_SZ));
            EXPECT_EQ(data, v.name);
            ASSERT_TRUE(ReadRaw(entryKey, "Path", type, data));
            EXPECT_EQ(data, v.path);
            const std::pair<const char*, DWORD> numbers[] = {
                {"SyncType", DWORD(v.syncType)},       {"ArchiveType", DWORD(v.archiveType)},
                {"IsActive", v.active},                {"IsDefault", v.isDefault},
                {"IsNoDelete", v.noDelete},            {"IncludeSubArchives", v.subArchives},
                {"NoDeleteOnSlave", v.noDeleteOnSlave}, {"WaitFlag", v.wait}};
            for (const auto& number : numbers) {
                ASSERT_TRUE(ReadRaw(entryKey, number.first, type, data)) << number.first;
                EXPECT_EQ(type, DWORD(REG_DWORD)) << number.first;
                ASSERT_EQ(data.size(), 4u) << number.first;
                // Reads the four bytes back as a DWORD, which is safe after the size check on the
                // line above.
                EXPECT_EQ(*reinterpret_cast<const DWORD*>(data.data()), number.second) << number.first;
            }
        }
    }

    // And back.
    EmptyGroups();
    for (const GroupSetup& s : setups) {
        // Each flag is inverted first, so a load that left IsGroupActive alone would fail the
        // check below.
        s.group->IsGroupActive = !s.groupActive;  // loading sets the group flag afresh
    }
    EXPECT_TRUE(LoadArchiveSettings());
    for (const GroupSetup& s : setups) {
        SCOPED_TRACE(s.key);
        EXPECT_EQ(s.group->IsGroupActive, s.groupActive);
        for (int i = 0; i < 4; i++) EXPECT_EQ(s.group->IsTypeActive[i], s.typeActive[i]) << i;
        // Entries return in their stored order, Archive1 first.
        ASSERT_EQ(s.group->GetSize(), INT_PTR(s.entries.size()));
        for (size_t i = 0; i < s.entries.size(); i++) {
            const EntryValues& v = s.entries[i];
            const ArchiveEntry* e = s.group->GetAt(INT_PTR(i));
            EXPECT_EQ(std::string(e->GetName()), v.name);
            EXPECT_EQ(std::string(e->GetPath()), v.path);
            EXPECT_EQ(e->SyncType, v.syncType);
            EXPECT_EQ(e->ArchiveType, v.archiveType);
            EXPECT_EQ(e->IsActive, v.active);
            EXPECT_EQ(e->IsDefault, v.isDefault);
            EXPECT_EQ(e->IsNoDelete, v.noDelete);
            EXPECT_EQ(e->IncludeSubArchives, v.subArchives);
            EXPECT_EQ(e->NoDeleteOnSlave, v.noDeleteOnSlave);
            EXPECT_EQ(e->WaitFlag, v.wait);
            EXPECT_FALSE(e->Skipped);
        }
    }
}

// The loader reads Archive1, Archive2 and so on and stops at the first missing number. Archive4,
// behind the gap at 3, is never read.
TEST_F(RegistryConfig, LoadStopsAtTheFirstGap)
{
    WriteEntry("Tasks", 1, "One", "\\p1");
    WriteEntry("Tasks", 2, "Two", "\\p2");
    WriteEntry("Tasks", 4, "Four", "\\p4");
    LoadArchiveGroup(Tasks, "Tasks");
    ASSERT_EQ(Tasks.GetSize(), 2);
    EXPECT_EQ(Tasks.GetAt(0)->GetName(), "One");
    EXPECT_EQ(Tasks.GetAt(1)->GetName(), "Two");
}

// A path already loaded is refused, so "Second" is dropped. Paths compare with case, so "\\SAME"
// is kept.
TEST_F(RegistryConfig, DuplicatePathsLoadAsTheFirstEntry)
{
    WriteEntry("Dates", 1, "First", "\\same");
    WriteEntry("Dates", 2, "Second", "\\same");
    WriteEntry("Dates", 3, "Third", "\\SAME");
    LoadArchiveGroup(Dates, "Dates");
    ASSERT_EQ(Dates.GetSize(), 2);
    EXPECT_EQ(Dates.GetAt(0)->GetName(), "First");
    EXPECT_EQ(Dates.GetAt(1)->GetName(), "Third");
}

// A group that already holds entries is left as it is on load. Neither the stored entries nor the
// stored flags reach it, and the in-memory flag at index 3 survives.
TEST_F(RegistryConfig, GroupWithEntriesIsNotLoaded)
{
    WriteEntry("Addresses", 1, "Stored", "\\stored");
    HKEY key = Create(kSettings + "\\Addresses");
    SetNumber(key, "IsGroupActive", 0);
    SetNumber(key, "IsTypeActive1", 0);
    RegCloseKey(key);

    // Makes the group non-empty before loading.
    Addresses.Add(NewEntry("Default", "\\default"));
    Addresses.IsTypeActive[3] = false;
    LoadArchiveGroup(Addresses, "Addresses");
    ASSERT_EQ(Addresses.GetSize(), 1);
    EXPECT_EQ(Addresses.GetAt(0)->GetName(), "Default");
    EXPECT_TRUE(Addresses.IsGroupActive);
    EXPECT_TRUE(Addresses.IsTypeActive[0]);
    EXPECT_FALSE(Addresses.IsTypeActive[3]);
}

TEST_F(RegistryConfig, TypeFlagsByIndex)
{
    HKEY key = Create(kSettings + "\\Mail");
    // A stored 0 clears the flag at index 2.
    SetNumber(key, "IsTypeActive3", 0);  // index 2: sent items
    // Only 0 and 1 change a flag, so 7 leaves index 1 at its default of true.
    SetNumber(key, "IsTypeActive2", 7);  // any other value leaves the flag
    RegCloseKey(key);
    LoadArchiveGroup(Mail, "Mail");
    EXPECT_TRUE(Mail.IsGroupActive);
    EXPECT_TRUE(Mail.IsTypeActive[0]);
    EXPECT_TRUE(Mail.IsTypeActive[1]);
    EXPECT_FALSE(Mail.IsTypeActive[2]);
    EXPECT_TRUE(Mail.IsTypeActive[3]);

    // RemoveAll also resets all four flags, so the second load starts from true everywhere.
    Mail.RemoveAll();
    key = Create(kSettings + "\\Mail");
    SetNumber(key, "IsTypeActive3", 1);
    SetNumber(key, "IsTypeActive4", 0);  // deleted items
    RegCloseKey(key);
    LoadArchiveGroup(Mail, "Mail");
    EXPECT_TRUE(Mail.IsTypeActive[2]);
    EXPECT_FALSE(Mail.IsTypeActive[3]);
}

TEST_F(RegistryConfig, MissingGroupKeyAndValuesKeepTheDefaults)
{
    // With no group key at all, the load adds nothing and keeps IsGroupActive true.
    LoadArchiveGroup(Jobs, "Jobs");
    EXPECT_EQ(Jobs.GetSize(), 0);
    EXPECT_TRUE(Jobs.IsGroupActive);

    // An entry key with no values at all, and one with values of other types.
    RegCloseKey(Create(kSettings + "\\Jobs\\Archive1"));
    HKEY key = Create(kSettings + "\\Jobs\\Archive2");
    SetText(key, "Path", "\\second");
    // A one-byte REG_BINARY 0 still clears IsActive, so a flag is read from values of this type
    // too.
    RegSetValueExA(key, "IsActive", 0, REG_BINARY, reinterpret_cast<const BYTE*>("\0"), 1);
    // A one-byte binary 1 sets WaitFlag in the same way.
    RegSetValueExA(key, "WaitFlag", 0, REG_BINARY, reinterpret_cast<const BYTE*>("\1"), 1);
    SetNumber(key, "SyncType", 3);
    RegCloseKey(key);
    LoadArchiveGroup(Jobs, "Jobs");
    ASSERT_EQ(Jobs.GetSize(), 2);
    const ArchiveEntry* bare = Jobs.GetAt(0);
    EXPECT_TRUE(bare->GetName().IsEmpty() && bare->GetPath().IsEmpty());
    EXPECT_EQ(bare->SyncType, 1);
    EXPECT_TRUE(bare->IsActive);
    EXPECT_FALSE(bare->IsDefault || bare->WaitFlag);
    const ArchiveEntry* typed = Jobs.GetAt(1);
    EXPECT_FALSE(typed->IsActive);
    EXPECT_TRUE(typed->WaitFlag);
    EXPECT_EQ(typed->SyncType, 3);
}

TEST_F(RegistryConfig, NamesAreStrippedAndOverlongTextsLeftEmpty)
{
    HKEY key = Create(kSettings + "\\Dates\\Archive1");
    // The loaded name goes through the marker stripping and becomes "Kalender".
    SetText(key, "Name", "Kalender#42#");
    // Longer than the loader takes: the path ends up empty rather than cut short.
    SetText(key, "Path", std::string(300, 'p'));
    RegCloseKey(key);
    LoadArchiveGroup(Dates, "Dates");
    ASSERT_EQ(Dates.GetSize(), 1);
    EXPECT_EQ(Dates.GetAt(0)->GetName(), "Kalender");
    EXPECT_TRUE(Dates.GetAt(0)->GetPath().IsEmpty());
}

TEST_F(RegistryConfig, SavingFewerEntriesLeavesNoOldKeys)
{
    // Five entries are saved first, so the second save has to remove Archive4 and Archive5.
    for (int i = 1; i <= 5; i++)
        Tasks.Add(NewEntry(("T" + std::to_string(i)).c_str(), ("\\t" + std::to_string(i)).c_str()));
    SaveArchiveGroup(Tasks, "Tasks");
    // A stray value of the group is gone after the next save too.
    HKEY key = Create(kSettings + "\\Tasks");
    // A value the save does not write, placed in the group key, which the next save must remove.
    SetNumber(key, "Stray", 1);
    RegCloseKey(key);
    EXPECT_EQ(SubKeys(kSettings + "\\Tasks").size(), 5u);

    Tasks.RemoveAll();
    for (int i = 1; i <= 3; i++)
        Tasks.Add(NewEntry(("N" + std::to_string(i)).c_str(), ("\\n" + std::to_string(i)).c_str()));
    // Saving rewrites the group key: the old sub-keys beyond three and the stray value go.
    SaveArchiveGroup(Tasks, "Tasks");
    std::vector<std::string> keys = SubKeys(kSettings + "\\Tasks");
    // Enumeration order is not fixed, so the names are sorted before comparing.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<std::string>{"Archive1", "Archive2", "Archive3"}));
    // The five values left are IsGroupActive and IsTypeActive1 to IsTypeActive4.
    EXPECT_EQ(ValueNames(kSettings + "\\Tasks").size(), 5u);

    Tasks.RemoveAll();
    LoadArchiveGroup(Tasks, "Tasks");
    ASSERT_EQ(Tasks.GetSize(), 3);
    // The entries read back are the new ones, in order.
    EXPECT_EQ(Tasks.GetAt(2)->GetName(), "N3");

    // Other settings beside the groups are left alone.
    key = Create(kSettings);
    // A value directly under the settings key, beside the group keys.
    SetNumber(key, "WhoIsRight", 2);
    RegCloseKey(key);
    Tasks.RemoveAll();
    SaveArchiveGroup(Tasks, "Tasks");
    // An empty group is saved with no entry sub-keys.
    EXPECT_TRUE(SubKeys(kSettings + "\\Tasks").empty());
    DWORD type;
    std::string data;
    // Saving a group leaves the values of its parent key in place.
    EXPECT_TRUE(ReadRaw(kSettings, "WhoIsRight", type, data));
}

} // namespace
