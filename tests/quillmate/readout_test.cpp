// The read-outs of a seeded handheld and the ID files that decide what of it is new, changed or
// deleted since the last run.
#include "cemapi_fixture.h"
#include "deviceidfiles.h"
#include "deviceitems.h"
#include "mailidmap.h"
#include "poomsession.h"
#include "readout.h"
#include "tool.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace cemapitest;

// Deletes every element and empties the list, which owns its items.
template <class T>
void DeleteAll(std::vector<T*>& list)
{
    for (T* item : list) delete item;
    list.clear();
}

// Deletes the records and the vector, then nulls the pointer, so a later load sees no array. A
// null pointer is allowed.
template <class T>
void DropArray(std::vector<T*>*& array)
{
    if (array)
        for (T* record : *array) delete record;
    delete array;
    array = nullptr;
}

// Deletes only the vector, not the records it points to.
template <class T>
void DropList(std::vector<T*>*& list)
{
    delete list;
    list = nullptr;
}

// The process-wide state of a run, back to that of a fresh process.
void ResetRunState()
{
    DeleteAll(g_mailList);
    DeleteAll(g_jobList);
    DeleteAll(g_contactList);
    DeleteAll(g_taskList);
    DeleteAll(g_appointmentList);
    // One ID array, unmatched list and ID map for each of the three mail folders, index 0 to 2.
    for (int i = 0; i < 3; i++) {
        DropArray(g_mailIDArrays[i]);
        DropList(g_unmatchedMailIDs[i]);
        delete g_mailIDMaps[i];
        g_mailIDMaps[i] = nullptr;
    }
    DropArray(g_jobIDArray);
    DropArray(g_addrIDArray);
    DropArray(g_taskIDArray);
    DropArray(g_calendarIDArray);
    DropList(g_unmatchedJobIDs);
    DropList(g_unmatchedAddrIDs);
    DropList(g_unmatchedTaskIDs);
    DropList(g_unmatchedCalendarIDs);
    delete g_jobIDMap;
    g_jobIDMap = nullptr;
}

// Builds one ID file record with each field at a fixed byte offset: OID at 0, server ID text at 4
// (at most 255 bytes), flags at 260 and checksum at 264. The record is zero-filled to
// sizeof(ITEMIDS), so the text stays terminated and any gaps stay zero.
std::vector<BYTE> ItemRecord(LONG oid, const char* serverID, DWORD flags, DWORD checksum)
{
    std::vector<BYTE> r(sizeof(ITEMIDS), 0);
    memcpy(&r[0], &oid, 4);
    strncpy(reinterpret_cast<char*>(&r[4]), serverID, 255);
    memcpy(&r[260], &flags, 4);
    memcpy(&r[264], &checksum, 4);
    return r;
}

// Builds one mail ID record: entry ID as ANSI text at 0, server ID at 39, flags at 295 and
// modification time at 307. The rest is zero-filled to sizeof(MAILIDS).
std::vector<BYTE> MailRecord(const std::wstring& entryID, const char* serverID, DWORD flags, FILETIME modified)
{
    std::vector<BYTE> r(sizeof(MAILIDS), 0);
    WideCharToMultiByte(CP_ACP, 0, entryID.c_str(), -1, reinterpret_cast<char*>(&r[0]), 39, nullptr, nullptr);
    // Forced to zero after the conversion, so the stored entry ID keeps at most 38 characters
    // whatever the conversion wrote.
    r[38] = 0;
    strncpy(reinterpret_cast<char*>(&r[39]), serverID, 255);
    memcpy(&r[295], &flags, 4);
    memcpy(&r[307], &modified, 8);
    return r;
}

// Converts a calendar time into a FILETIME without any time-zone change. The read-outs return
// local times, and tests compare them against these values.
FILETIME Local(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0)
{
    SYSTEMTIME st = {y, mo, 0, d, h, mi, 0, 0};
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

// A stored UTC time as the device's local time, the way mail times are read.
FILETIME LocalOfUtc(WORD y, WORD mo, WORD d, WORD h, WORD mi)
{
    // The given time is treated as UTC and shifted by this machine's zone, matching how mail
    // delivery times are read.
    FILETIME utc = Local(y, mo, d, h, mi), local;
    FileTimeToLocalFileTime(&utc, &local);
    return local;
}

// Compares both halves, so only exactly equal times count as the same.
bool Same(const FILETIME& a, const FILETIME& b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

class ReadOutTest : public CemapiTest {
protected:
    void SetUp() override
    {
        // The base fixture runs first because it provides dir. Run state is then cleared, since
        // the read-outs keep their results in process-wide globals.
        CemapiTest::SetUp();
        ResetRunState();
        // Ends in a backslash so that ID file names can be appended directly. CreateDirectoryW
        // does nothing harmful if the folder already exists.
        programFolder = dir + L"\\files\\Program Files\\Orlenta Quillet\\";
        CreateDirectoryW(programFolder.c_str(), nullptr);
        // The trace file is a device path.
        wcscpy(g_traceFile, L"\\Temp\\readout-trace.txt");
        traceFile = dir + L"\\files\\Temp\\readout-trace.txt";
    }

    // Returns the whole trace, or an empty string when nothing has been traced yet.
    std::string Trace()
    {
        std::string text;
        FILE* f = _wfopen(traceFile.c_str(), L"rb");
        if (!f) return text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
        return text;
    }
    void TearDown() override
    {
        ResetRunState();
        if (IsPoomRunning()) ReleasePoom();
        CemapiTest::TearDown();
    }

    void Seed() { ASSERT_EQ(handheld::Seed(device), handheld::Status::ok); }

    // extraBytes of filler after the records form an incomplete record. The loaders are expected
    // to skip it.
    void WriteIDFile(const wchar_t* name, const std::vector<std::vector<BYTE>>& records, size_t extraBytes = 0)
    {
        std::vector<BYTE> bytes;
        for (const auto& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
        bytes.insert(bytes.end(), extraBytes, 0x55);
        FILE* f = _wfopen((programFolder + name).c_str(), L"wb");
        ASSERT_NE(f, nullptr);
        if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }

    // Returns the first contact with that name in list order, or null. Task, Date and Mail below
    // do the same for their lists.
    CDeviceContact* Contact(const std::wstring& fileAs)
    {
        for (CDeviceContact* c : g_contactList)
            if (c->DisplayName == fileAs) return c;
        return nullptr;
    }
    CDeviceTask* Task(const std::wstring& subject)
    {
        for (CDeviceTask* t : g_taskList)
            if (t->Subject == subject) return t;
        return nullptr;
    }
    CDeviceAppointment* Date(const std::wstring& subject)
    {
        for (CDeviceAppointment* a : g_appointmentList)
            if (a->Subject == subject) return a;
        return nullptr;
    }
    CMailMessage* Mail(const std::wstring& subject)
    {
        for (CMailMessage* m : g_mailList)
            if (m->Subject == subject) return m;
        return nullptr;
    }

    std::wstring programFolder;
    std::wstring traceFile;
};

// ID files

TEST_F(ReadOutTest, IDFilesLoadWholeRecordsOnly)
{
    // The array has to exist before loading; without it the load fails (see
    // MissingFileIsNoRecordsAndMissingArrayFails).
    g_addrIDArray = new std::vector<ITEMIDS*>;
    // 100 filler bytes are less than a whole record, so only the two records load. A negative OID
    // is kept as it is.
    WriteIDFile(L"AddrIDs.dat", {ItemRecord(7, "\\addr\\7", 1, 0xDEADBEEF), ItemRecord(-2, "\\addr\\x", 2, 3)}, 100);
    ASSERT_TRUE(LoadAddrIDs_File());
    ASSERT_EQ(g_addrIDArray->size(), 2u);
    const ITEMIDS* first = (*g_addrIDArray)[0];
    EXPECT_EQ(first->DeviceNumber, 7);
    EXPECT_EQ(ServerIDOf(*first), L"\\addr\\7");
    EXPECT_EQ(first->Flags, 1u);
    EXPECT_EQ(first->Checksum, 0xDEADBEEFu);
    EXPECT_EQ((*g_addrIDArray)[1]->DeviceNumber, -2);
    EXPECT_EQ(FindAddrDesktopID(-2), L"\\addr\\x");
    // OID 0 matches no record here, and 8 is not in the file.
    EXPECT_EQ(FindAddrDesktopID(0), L"");
    EXPECT_EQ(FindAddrDesktopID(8), L"");

    // Loading again replaces the records.
    WriteIDFile(L"AddrIDs.dat", {ItemRecord(9, "\\addr\\9", 0, 1)});
    ASSERT_TRUE(LoadAddrIDs_File());
    ASSERT_EQ(g_addrIDArray->size(), 1u);
    EXPECT_EQ(FindAddrDesktopID(7), L"");
}

TEST_F(ReadOutTest, MailIDRecordsAndLookUps)
{
    for (int i = 0; i < 3; i++) g_mailIDArrays[i] = new std::vector<MAILIDS*>;
    g_jobIDArray = new std::vector<MAILIDS*>;
    const std::wstring id = L"{01234567-89AB-CDEF-0123-456789ABCDEF}";
    // One byte short of a second record, so only one record is loaded. Only the file for index 1
    // is written; indexes 0 and 2 load as empty.
    WriteIDFile(L"MailIDsSent.dat", {MailRecord(L"x" + id, "\\mail\\sent\\1", 0, {5, 6})}, sizeof(MAILIDS) - 1);
    WriteIDFile(L"JobIDs.dat", {MailRecord(id, "\\jobs\\1", 0, {0, 0})});
    for (int i = 0; i < 3; i++) ASSERT_TRUE(LoadMailIDsFile(i)) << i;
    ASSERT_TRUE(LoadJobIDs_File());
    ASSERT_EQ(g_mailIDArrays[1]->size(), 1u);
    EXPECT_EQ(g_mailIDArrays[0]->size(), 0u);
    EXPECT_EQ(DeviceEntryIDOf(*(*g_mailIDArrays[1])[0]), L"x" + id.substr(0, 37));
    // A 38-character text with one character in front does not fit its field: look-ups match the
    // record's text whole or without its first character.
    const std::wstring stored = DeviceEntryIDOf(*(*g_mailIDArrays[1])[0]);
    EXPECT_EQ(FindMailDesktopID(stored.substr(1), 1), L"\\mail\\sent\\1");
    EXPECT_EQ(FindMailDesktopID(stored, 1), L"\\mail\\sent\\1");
    // The record lives in folder index 1, so a look-up in folder 0 misses it.
    EXPECT_EQ(FindMailDesktopID(stored.substr(1), 0), L"");
    EXPECT_EQ(FindMailDesktopIDInAll(stored.substr(1)), L"\\mail\\sent\\1");
    EXPECT_EQ(FindMailDesktopID(L"", 1), L"");
    // Returns the stored time unchanged; its two halves {5, 6} come back as written.
    const FILETIME t = FindMailModificationTime(stored);
    EXPECT_EQ(t.dwLowDateTime, 5u);
    EXPECT_EQ(t.dwHighDateTime, 6u);
    EXPECT_EQ(FindJobDesktopID(id), L"\\jobs\\1");
}

TEST_F(ReadOutTest, MissingFileIsNoRecordsAndMissingArrayFails)
{
    // With no array, both the load and the comparison fail, and the look-up gives an empty text.
    EXPECT_FALSE(LoadTaskIDs_File());
    EXPECT_FALSE(CompareTaskIDs());
    EXPECT_EQ(FindTaskDesktopID(1), L"");
    g_taskIDArray = new std::vector<ITEMIDS*>;
    // A file that does not exist counts as a file with no records. The load succeeds and leaves a
    // trace line.
    EXPECT_TRUE(LoadTaskIDs_File());
    EXPECT_TRUE(g_taskIDArray->empty());
    EXPECT_NE(Trace().find("LoadTaskIDs_File: CreateFile"), std::string::npos);
    EXPECT_NE(Trace().find("not exist"), std::string::npos);
}

TEST_F(ReadOutTest, FileThatCannotBeOpenedFailsTheLoad)
{
    g_calendarIDArray = new std::vector<ITEMIDS*>;
    // Held open without sharing by another program.
    WriteIDFile(L"CalendarIDs.dat", {ItemRecord(1, "a", 0, 1)});
    // Share mode 0 makes the loader's own CreateFile fail while this handle is open.
    HANDLE held = CreateFileW((programFolder + L"CalendarIDs.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(LoadCalendarIDs_File());
    CloseHandle(held);
    EXPECT_NE(Trace().find("LoadCalendarIDs_File: CreateFile failed"), std::string::npos);
    // With no calendar array set, ReadOut_Calendars goes ahead to the load and reports that the
    // load failed.
    delete g_calendarIDArray;
    g_calendarIDArray = nullptr;
    held = CreateFileW((programFolder + L"CalendarIDs.dat").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_FALSE(ReadOut_Calendars(false));
    CloseHandle(held);
    EXPECT_NE(Trace().find("ReadOut_Calendars: LoadCalendarIDs_File failed"), std::string::npos);
}

TEST_F(ReadOutTest, ComparisonOfContacts)
{
    g_addrIDArray = new std::vector<ITEMIDS*>;
    auto add = [](LONG oid, DWORD checksum) {
        CDeviceContact* c = new CDeviceContact;
        c->Oid = oid;
        c->Checksum = checksum;
        g_contactList.push_back(c);
    };
    add(1, 11); // unchanged
    add(2, 22); // changed
    add(3, 0);  // record's checksum 0: always sent
    add(4, 44); // flag bit 1: unchanged whatever its checksum
    add(5, 55); // new
    // Records 6 and 0 have no contact to match and flag 0, so they become unmatched, meaning
    // deleted on the handheld. Record 7 has flag bit 0 set and stays out of that search.
    WriteIDFile(L"AddrIDs.dat", {ItemRecord(1, "a", 0, 11), ItemRecord(2, "b", 0, 99), ItemRecord(3, "c", 0, 0),
                                 ItemRecord(4, "d", 2, 1), ItemRecord(6, "gone", 0, 1),
                                 ItemRecord(7, "kept", 1, 1), ItemRecord(0, "no oid", 0, 0)});
    ASSERT_TRUE(LoadAddrIDs_File());
    ASSERT_TRUE(CompareAddrIDs());
    std::vector<LONG> left;
    for (CDeviceContact* c : g_contactList) left.push_back(c->Oid);
    // Contacts judged unchanged (1 and 4) are removed from the list. Changed, checksum-0 and new
    // contacts remain, in their original order.
    EXPECT_EQ(left, (std::vector<LONG>{2, 3, 5}));
    std::vector<std::wstring> unmatched;
    for (ITEMIDS* r : *g_unmatchedAddrIDs) unmatched.push_back(ServerIDOf(*r));
    EXPECT_EQ(unmatched, (std::vector<std::wstring>{L"gone", L"no oid"}));
    // Only the unmatched list is emptied; all seven loaded records stay in the array.
    ClearUnmatchedAddrIDs();
    EXPECT_TRUE(g_unmatchedAddrIDs->empty());
    EXPECT_EQ(g_addrIDArray->size(), 7u);
}

// Look-ups and comparisons take the first record or item that fits, in file and list order, however
// many there are; a record's text fits whole or without its first character.
TEST_F(ReadOutTest, LookUpsAndComparisonsTakeTheFirstThatFits)
{
    for (int i = 0; i < 3; i++) g_mailIDArrays[i] = new std::vector<MAILIDS*>;
    g_taskIDArray = new std::vector<ITEMIDS*>;
    const std::wstring a = L"{AAAAAAAA-0000-0000-0000-000000000001}", b = L"{BBBBBBBB-0000-0000-0000-000000000002}";
    const FILETIME t1 = {1, 0}, t2 = {2, 0};
    // Many records in front, so that a search that stops early is not mistaken for one that looks up.
    std::vector<std::vector<BYTE>> mails, tasks;
    for (int i = 0; i < 500; i++) {
        wchar_t other[40];
        // Filler IDs have the same shape as the real ones, differing only in their last 12 digits.
        swprintf(other, 40, L"{CCCCCCCC-0000-0000-0000-%012d}", i);
        mails.push_back(MailRecord(other, "filler", 0, t1));
        tasks.push_back(ItemRecord(1000 + i, "filler", 0, 1));
    }
    mails.push_back(MailRecord(L"x" + b.substr(0, 37), "b without its first", 0, t1));
    mails.push_back(MailRecord(b.substr(0, 37), "b whole", 0, t2));
    mails.push_back(MailRecord(a, "a first", 0, t1));
    mails.push_back(MailRecord(a, "a second", 0, t2));
    tasks.push_back(ItemRecord(7, "7 first", 0, 70));
    tasks.push_back(ItemRecord(7, "7 second", 0, 71));
    WriteIDFile(L"MailIDsIn.dat", mails);
    WriteIDFile(L"TaskIDs.dat", tasks);
    for (int i = 0; i < 3; i++) ASSERT_TRUE(LoadMailIDsFile(i));
    ASSERT_TRUE(LoadTaskIDs_File());
    const struct {
        const char* label;
        std::wstring got;
        std::wstring expected;
    } lookups[] = {
        {"first of two records", FindMailDesktopID(a, 0), L"a first"},
        {"across all folders", FindMailDesktopIDInAll(a), L"a first"},
        {"without its first character, in front of a whole match", FindMailDesktopID(b.substr(0, 37), 0),
         L"b without its first"},
        {"first of two OIDs", FindTaskDesktopID(7), L"7 first"},
        {"an OID in the middle", FindTaskDesktopID(1250), L"filler"},
        {"an OID not there", FindTaskDesktopID(8), L""},
    };
    for (const auto& l : lookups) {
        SCOPED_TRACE(l.label);
        EXPECT_EQ(l.expected, l.got);
    }
    EXPECT_TRUE(Same(FindMailModificationTime(a), t1));

    // Loaded anew, the records answer anew.
    WriteIDFile(L"TaskIDs.dat", {ItemRecord(7, "7 reloaded", 0, 70)});
    ASSERT_TRUE(LoadTaskIDs_File());
    EXPECT_EQ(L"7 reloaded", FindTaskDesktopID(7));
    // The filler records are gone after the reload.
    EXPECT_EQ(L"", FindTaskDesktopID(1250));

    // Two records of one OID: the first takes the first task of it out of the list as unchanged; the
    // second then meets the next task of that OID, unchanged by its own checksum.
    auto task = [](LONG oid, DWORD checksum) {
        CDeviceTask* t = new CDeviceTask;
        t->Oid = oid;
        t->Checksum = checksum;
        g_taskList.push_back(t);
    };
    task(7, 70);
    task(8, 80);
    task(7, 99);
    WriteIDFile(L"TaskIDs.dat", {ItemRecord(7, "7 first", 0, 70), ItemRecord(7, "7 second", 0, 99),
                                 ItemRecord(8, "8", 0, 1)});
    ASSERT_TRUE(LoadTaskIDs_File());
    ASSERT_TRUE(CompareTaskIDs());
    std::vector<DWORD> left;
    for (CDeviceTask* t : g_taskList) left.push_back(t->Checksum);
    // Both task records of OID 7 were matched to a task with the same checksum, so both tasks
    // dropped out. Task 8 (checksum 80 against the record's 1) is the only one left. Every record
    // met a task, so nothing is unmatched.
    EXPECT_EQ(left, (std::vector<DWORD>{80}));
    std::vector<std::wstring> unmatched;
    for (ITEMIDS* r : *g_unmatchedTaskIDs) unmatched.push_back(ServerIDOf(*r));
    EXPECT_EQ(unmatched, (std::vector<std::wstring>{}));
    ClearUnmatchedTaskIDs();
}

// Contacts, tasks, appointments

TEST_F(ReadOutTest, SeededContacts)
{
    Seed();
    ASSERT_TRUE(ReadOut_Addresses());
    ASSERT_EQ(g_contactList.size(), 3u);
    const CDeviceContact* anna = Contact(L"Berger, Anna");
    ASSERT_NE(anna, nullptr);
    EXPECT_NE(anna->Oid, 0);
    EXPECT_EQ(anna->ServerID, L"");
    EXPECT_EQ(anna->Salutation, L"Dr.");
    EXPECT_EQ(anna->Company, L"Berger & Partner");
    EXPECT_EQ(anna->Street, L"Friedrichstr. 12");
    EXPECT_EQ(anna->PostalCode, L"10117");
    EXPECT_EQ(anna->City, L"Berlin");
    EXPECT_EQ(anna->Country, L"Germany");
    EXPECT_EQ(anna->PhoneOffice, L"+49 30 1234567");
    EXPECT_EQ(anna->PhoneMobile, L"+49 170 7654321");
    EXPECT_EQ(anna->Fax, L"+49 30 1234568");
    EXPECT_EQ(anna->EMail, L"anna.berger@example.com");
    EXPECT_EQ(anna->WebSite, L"http://www.berger-partner.example.com");
    // The birthday is read as day.month.year text.
    EXPECT_EQ(anna->Birthday, L"07.03.1970");
    // The notes come whole; only their checksum leaves out the trailing line breaks.
    EXPECT_EQ(anna->Notes, L"Met at the fair in Hanover.\r\n");
    EXPECT_EQ(anna->Checksum, anna->CalcCRC());
    // A checksum of 0 would mark the contact to be always sent, so a nonzero value shows the
    // read-out computed one.
    EXPECT_NE(anna->Checksum, 0u);

    const CDeviceContact* juergen = Contact(L"M\u00FCller, J\u00FCrgen");
    ASSERT_NE(juergen, nullptr);
    // Only the first postal address (business) is read.
    EXPECT_EQ(juergen->Street, L"");
    EXPECT_EQ(juergen->City, L"");
    EXPECT_EQ(juergen->PhonePrivate, L"+49 89 555123");
    EXPECT_EQ(juergen->Fax2, L"+49 89 555124");
    EXPECT_EQ(juergen->EMail2, L"jm@example.org");
    EXPECT_EQ(juergen->Birthday, L"");

    const CDeviceContact* carl = Contact(L"Dorn, Carl");
    ASSERT_NE(carl, nullptr);
    EXPECT_EQ(carl->MiddleName, L"J.");
    EXPECT_EQ(carl->Title, L"Jr.");
    EXPECT_EQ(carl->SMSNumber, L"0171 99999");
}

TEST_F(ReadOutTest, SecondRunSendsOnlyChangesAndDeletions)
{
    Seed();
    ASSERT_TRUE(ReadOut_Addresses());
    ASSERT_EQ(g_contactList.size(), 3u);
    const CDeviceContact* anna = Contact(L"Berger, Anna");
    const CDeviceContact* carl = Contact(L"Dorn, Carl");
    ASSERT_TRUE(anna && carl);
    // As the desktop leaves it: Anna unchanged, Carl changed since, two items deleted on the handheld,
    // one of them out of the search for deletions.
    WriteIDFile(L"AddrIDs.dat", {ItemRecord(anna->Oid, "\\addr\\anna", 0, anna->Checksum),
                                 ItemRecord(carl->Oid, "\\addr\\carl", 0, carl->Checksum + 1),
                                 ItemRecord(9001, "\\addr\\gone", 0, 5), ItemRecord(9002, "\\addr\\kept", 1, 5)});
    ResetRunState();
    ASSERT_TRUE(ReadOut_Addresses());
    ASSERT_EQ(g_contactList.size(), 3u);
    // The deleted record comes first as an entry with only its OID and server ID. After it come
    // changed Carl (with his server ID) and new Jürgen (without one); unchanged Anna drops out.
    // Record 9002 produces no entry.
    EXPECT_EQ(g_contactList[0]->Deleted, 1);
    EXPECT_EQ(g_contactList[0]->Oid, 9001);
    EXPECT_EQ(g_contactList[0]->ServerID, L"\\addr\\gone");
    EXPECT_EQ(g_contactList[0]->DisplayName, L"");
    EXPECT_EQ(Contact(L"Berger, Anna"), nullptr);
    ASSERT_NE(Contact(L"Dorn, Carl"), nullptr);
    EXPECT_EQ(Contact(L"Dorn, Carl")->ServerID, L"\\addr\\carl");
    ASSERT_NE(Contact(L"M\u00FCller, J\u00FCrgen"), nullptr);
    EXPECT_EQ(Contact(L"M\u00FCller, J\u00FCrgen")->ServerID, L"");
    EXPECT_TRUE(g_unmatchedAddrIDs->empty());
}

TEST_F(ReadOutTest, SeededTasks)
{
    Seed();
    ASSERT_TRUE(ReadOut_Tasks());
    const CDeviceTask* report = Task(L"Prepare quarterly report");
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->Body, L"Collect the figures from Anna.");
    // Task dates are read as midnight of their day in local time.
    EXPECT_TRUE(Same(report->StartDate, Local(2024, 3, 1)));
    EXPECT_TRUE(Same(report->DueDate, Local(2024, 3, 15)));
    EXPECT_EQ(report->ReminderSet, 1);
    EXPECT_TRUE(Same(report->ReminderTime, Local(2024, 3, 14, 9, 0)));
    EXPECT_EQ(report->Importance, 2);
    EXPECT_EQ(report->Complete, 0);
    EXPECT_EQ(report->Checksum, report->CalcCRC());

    const CDeviceTask* passport = Task(L"Renew passport");
    ASSERT_NE(passport, nullptr);
    EXPECT_EQ(passport->Complete, 1);
    EXPECT_EQ(passport->Importance, 1);
    EXPECT_EQ(passport->ReminderSet, 0);
    // A date that was never set reads as the zero FILETIME.
    EXPECT_TRUE(Same(passport->StartDate, {0, 0}));
    EXPECT_TRUE(Same(passport->ReminderTime, {0, 0}));
}

TEST_F(ReadOutTest, BodiesLoseOnlyTrailingLineEnds)
{
    ASSERT_TRUE(InitPoom());
    IPOutlookApp* app = nullptr;
    ASSERT_TRUE(GetPoomApplication(&app));
    const struct {
        const wchar_t* subject;
        const wchar_t* body;
        const wchar_t* read;
    } cases[] = {
        {L"crlf", L"line\r\n\r\n", L"line"},
        {L"inner", L"a\r\nb\n", L"a\r\nb"},
        {L"blank", L"keep \t", L"keep \t"},
        {L"only", L"\r\n", L""},
    };
    for (const auto& c : cases) {
        IUnknown* unknown = nullptr;
        ASSERT_EQ(app->CreateItem(olTaskItem, &unknown), S_OK);
        ITask* task = nullptr;
        ASSERT_EQ(unknown->QueryInterface(IID_ITask, reinterpret_cast<void**>(&task)), S_OK);
        unknown->Release();
        BSTR subject = SysAllocString(c.subject), body = SysAllocString(c.body);
        task->put_Subject(subject);
        task->put_Body(body);
        SysFreeString(subject);
        SysFreeString(body);
        ASSERT_EQ(task->Save(), S_OK);
        task->Release();
    }
    app->Release();
    ASSERT_TRUE(ReadOut_Tasks());
    for (const auto& c : cases) {
        const CDeviceTask* task = Task(c.subject);
        ASSERT_NE(task, nullptr) << c.subject;
        EXPECT_EQ(task->Body, c.read) << c.subject;
    }
}

// The desktop keeps a task's dates as days; read with a time of day, a task's checksum would never
// match the one of its server copy.
TEST_F(ReadOutTest, TaskDatesAreReadAsTheirDays)
{
    ASSERT_TRUE(InitPoom());
    IPOutlookApp* app = nullptr;
    ASSERT_TRUE(GetPoomApplication(&app));
    const struct {
        const wchar_t* subject;
        // A start of 0 is never written, so that task has no start date and reads {0, 0}. The due
        // date is always written.
        DATE start, due;  // 0: not set
        FILETIME readStart, readDue;
    } cases[] = {
        {L"minutes past midnight", 0, 45293.0 + 7.0 / 1440, {0, 0}, Local(2024, 1, 2)},
        {L"afternoon", 45323.0 + 9.5 / 24, 45327.0 + 17.5 / 24, Local(2024, 2, 1), Local(2024, 2, 5)},
        {L"last minute", 0, 45352.0 + 1439.0 / 1440, {0, 0}, Local(2024, 3, 1)},
        {L"midnight", 45352.0, 45352.0, Local(2024, 3, 1), Local(2024, 3, 1)},
    };
    for (const auto& c : cases) {
        IUnknown* unknown = nullptr;
        ASSERT_EQ(app->CreateItem(olTaskItem, &unknown), S_OK);
        ITask* task = nullptr;
        ASSERT_EQ(unknown->QueryInterface(IID_ITask, reinterpret_cast<void**>(&task)), S_OK);
        unknown->Release();
        BSTR subject = SysAllocString(c.subject);
        task->put_Subject(subject);
        SysFreeString(subject);
        if (c.start) task->put_StartDate(c.start);
        task->put_DueDate(c.due);
        ASSERT_EQ(task->Save(), S_OK);
        task->Release();
    }
    app->Release();
    ASSERT_TRUE(ReadOut_Tasks());
    for (const auto& c : cases) {
        const CDeviceTask* task = Task(c.subject);
        ASSERT_NE(task, nullptr) << c.subject;
        EXPECT_TRUE(Same(task->StartDate, c.readStart)) << c.subject;
        EXPECT_TRUE(Same(task->DueDate, c.readDue)) << c.subject;
        // The checksum is computed from the day-only dates.
        EXPECT_EQ(task->Checksum, task->CalcCRC()) << c.subject;
    }
}

TEST_F(ReadOutTest, SeededAppointments)
{
    Seed();
    ASSERT_TRUE(ReadOut_Calendars(false));
    ASSERT_EQ(g_appointmentList.size(), 5u);
    const CDeviceAppointment* review = Date(L"Project review");
    ASSERT_NE(review, nullptr);
    EXPECT_EQ(review->Body, L"Bring the figures.");
    EXPECT_EQ(review->Location, L"Room 4");
    EXPECT_EQ(review->Categories, L"Business");
    EXPECT_TRUE(Same(review->Start, Local(2024, 3, 5, 10, 0)));
    EXPECT_TRUE(Same(review->End, Local(2024, 3, 5, 11, 30)));
    EXPECT_EQ(review->ReminderSet, 1);
    EXPECT_EQ(review->ReminderMinutes, 15);
    EXPECT_EQ(review->BusyStatus, 2);
    EXPECT_EQ(review->Recurring, 0);
    // Each attendee takes three ';'-terminated fields: a leading 1, the address and the name.
    EXPECT_EQ(review->Attendees, L"1;anna.berger@example.com;Anna Berger;1;carl.dorn@example.com;Carl Dorn;");
    EXPECT_EQ(review->Checksum, review->CalcCRC());

    const CDeviceAppointment* holiday = Date(L"Company holiday");
    ASSERT_NE(holiday, nullptr);
    EXPECT_EQ(holiday->AllDay, 1);
    // It ends at the midnight after its one day; the link carries that day.
    EXPECT_TRUE(Same(holiday->End, Local(2024, 5, 1)));

    const CDeviceAppointment* team = Date(L"Team meeting");
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(team->Recurring, 1);
    EXPECT_EQ(team->RecurrenceType, 1);
    EXPECT_EQ(team->Interval, 1);
    // The mask 10 is the two day bits 2 and 8.
    EXPECT_EQ(team->DayOfWeekMask, 10);
    EXPECT_EQ(team->NoEndDate, 0);
    EXPECT_TRUE(Same(team->PatternEnd, Local(2024, 6, 26)));

    const CDeviceAppointment* birthday = Date(L"Anna's birthday");
    ASSERT_NE(birthday, nullptr);
    EXPECT_EQ(birthday->Recurring, 1);
    EXPECT_EQ(birthday->RecurrenceType, 5);
    EXPECT_EQ(birthday->DayOfMonth, 7);
    EXPECT_EQ(birthday->MonthOfYear, 3);
    EXPECT_EQ(birthday->NoEndDate, 1);
    EXPECT_TRUE(Same(birthday->PatternEnd, {0, 0}));

    const CDeviceAppointment* monthly = Date(L"Monthly report");
    ASSERT_NE(monthly, nullptr);
    EXPECT_EQ(monthly->RecurrenceType, 3);
    EXPECT_EQ(monthly->Instance, 1);
    EXPECT_EQ(monthly->DayOfWeekMask, 2);
}

TEST_F(ReadOutTest, AllDayEndUnderWindowsMobile2005)
{
    Seed();
    // The flag passed as true changes neither the all-day end nor the end of a timed appointment
    // in this data.
    ASSERT_TRUE(ReadOut_Calendars(true));
    const CDeviceAppointment* holiday = Date(L"Company holiday");
    ASSERT_NE(holiday, nullptr);
    EXPECT_TRUE(Same(holiday->End, Local(2024, 5, 1)));
    const CDeviceAppointment* review = Date(L"Project review");
    ASSERT_NE(review, nullptr);
    EXPECT_TRUE(Same(review->End, Local(2024, 3, 5, 11, 30)));
}

// Mails and jobs

TEST_F(ReadOutTest, SeededMailsAndJobs)
{
    Seed();
    StorePtr store = ActiveSync();
    ASSERT_TRUE(store);
    MailReadOutSettings settings;
    settings.Attachments = 1;
    settings.AttachmentMaxSize = 1000;
    ASSERT_TRUE(ReadOut_Emails(store.get(), settings));
    ASSERT_EQ(g_mailList.size(), 5u);
    const CMailMessage* figures = Mail(L"Quarterly figures");
    ASSERT_NE(figures, nullptr);
    EXPECT_EQ(figures->MailFolderType, 1u);
    EXPECT_EQ(figures->SenderName, L"Anna Berger");
    EXPECT_EQ(figures->SenderAddress, L"anna.berger@example.com");
    EXPECT_EQ(figures->RecipientText, L"1;user@example.com;Quill User;2;carl.dorn@example.com;Carl Dorn;");
    EXPECT_EQ(figures->Priority, 2);
    // Device entry IDs are 38 characters long, which is the space a mail ID record leaves for
    // them.
    EXPECT_EQ(figures->DeviceEntryID.size(), 38u);
    EXPECT_EQ(figures->Deleted, 0);
    // The delivery time is stored as UTC and read as local time, hence LocalOfUtc.
    EXPECT_TRUE(Same(figures->DeliveryTime, LocalOfUtc(2024, 3, 4, 9, 15)));
    ASSERT_EQ(figures->Attachments.size(), 2u);
    EXPECT_EQ(figures->Attachments[0].FileName, L"figures.csv");
    EXPECT_GT(figures->Attachments[0].Size, 0u);
    EXPECT_EQ(Mail(L"Re: Quarterly figures")->MailFolderType, 2u);
    EXPECT_EQ(Mail(L"Old newsletter")->MailFolderType, 3u);
    EXPECT_EQ(Mail(L"Meeting notes")->Body,
              L"Notes of Monday's meeting:\r\n- budget agreed\r\n- next review in April");
    // Every mail is in its folder's map under its entry ID.
    ASSERT_TRUE(g_mailIDMaps[0] && g_mailIDMaps[1] && g_mailIDMaps[2]);
    // Map 0 holds the three mails of folder type 1. A mail is found only in its own folder's map.
    EXPECT_EQ(g_mailIDMaps[0]->Size(), 3u);
    MailKey key;
    key.DeviceEntryID = figures->DeviceEntryID;
    EXPECT_NE(g_mailIDMaps[0]->Find(key), nullptr);
    EXPECT_EQ(g_mailIDMaps[1]->Find(key), nullptr);

    ASSERT_TRUE(ReadOut_Jobs(store.get(), settings));
    ASSERT_EQ(g_jobList.size(), 1u);
    EXPECT_EQ(g_jobList[0]->Subject, L"Order confirmation");
    // Jobs carry folder type 0 and have their own ID map.
    EXPECT_EQ(g_jobList[0]->MailFolderType, 0u);
    ASSERT_TRUE(g_jobIDMap);
    EXPECT_EQ(g_jobIDMap->Size(), 1u);
}

TEST_F(ReadOutTest, AttachmentSizeLimit)
{
    Seed();
    StorePtr store = ActiveSync();
    ASSERT_TRUE(store);
    MailReadOutSettings settings;
    settings.Attachments = 1;
    settings.AttachmentMaxSize = 0; // keeps none
    ASSERT_TRUE(ReadOut_Emails(store.get(), settings));
    ASSERT_NE(Mail(L"Quarterly figures"), nullptr);
    EXPECT_TRUE(Mail(L"Quarterly figures")->Attachments.empty());
    // The store stays the same, but the lists must be cleared before reading again, or the mails
    // would be appended a second time.
    ResetRunState();
    // The CSV is small; keep it by a limit of one KB only when it is below 1024 bytes.
    settings.AttachmentMaxSize = 1;
    ASSERT_TRUE(ReadOut_Emails(store.get(), settings));
    for (const MailMessageAttachment& a : Mail(L"Quarterly figures")->Attachments) EXPECT_LT(a.Size, 1024u);
    ResetRunState();
    settings.Attachments = 0;
    settings.AttachmentMaxSize = 1000;
    ASSERT_TRUE(ReadOut_Emails(store.get(), settings));
    EXPECT_TRUE(Mail(L"Quarterly figures")->Attachments.empty());
}

TEST_F(ReadOutTest, AttachmentJustBelowTheLimitIsKept)
{
    {
        FolderPtr inbox = Folder(kFolderInbox);
        ASSERT_TRUE(inbox);
        MessagePtr message(inbox->CreateMessage());
        ASSERT_TRUE(message);
        ASSERT_TRUE(message->SetSubject(L"Two files"));
        std::vector<char> data(1024000, 'x');
        // The limit of 1000 is counted in KB, giving 1000 × 1024 = 1024000 bytes. Only sizes below
        // that are kept, so this file is dropped and the one a byte smaller stays.
        ASSERT_EQ(message->AttachFile(L"big.bin", data.data(), 1024000), S_OK);
        ASSERT_EQ(message->AttachFile(L"fits.bin", data.data(), 1023999), S_OK);
    }
    StorePtr store = ActiveSync();
    MailReadOutSettings settings;
    settings.Attachments = 1;
    settings.AttachmentMaxSize = 1000;
    ASSERT_TRUE(ReadOut_Emails(store.get(), settings));
    const CMailMessage* mail = Mail(L"Two files");
    ASSERT_NE(mail, nullptr);
    ASSERT_EQ(mail->Attachments.size(), 1u);
    EXPECT_EQ(mail->Attachments[0].FileName, L"fits.bin");
    EXPECT_EQ(mail->Attachments[0].Size, 1023999u);
    EXPECT_EQ(mail->Attachments[0].Value, 0u);
}

TEST_F(ReadOutTest, MailPassesFollowTheEnabledFolders)
{
    Seed();
    StorePtr store = ActiveSync();
    ASSERT_TRUE(store);
    MailReadOutSettings settings;
    // With the inbox pass off, only the mails of folder types 2 and 3 are read, in that order.
    settings.eMailInbox = 0;
    ASSERT_TRUE(ReadOut_Emails(store.get(), settings));
    ASSERT_EQ(g_mailList.size(), 2u);
    EXPECT_EQ(g_mailList[0]->MailFolderType, 2u);
    EXPECT_EQ(g_mailList[1]->MailFolderType, 3u);
    // All three ID files are loaded all the same.
    EXPECT_TRUE(g_mailIDArrays[0] && g_mailIDArrays[1] && g_mailIDArrays[2]);
}

TEST_F(ReadOutTest, UnchangedMailsDropOutAndDeletedOnesComeFirst)
{
    Seed();
    StorePtr store = ActiveSync();
    ASSERT_TRUE(store);
    MailReadOutSettings settings;
    ASSERT_TRUE(ReadOut_Emails(store.get(), settings));
    const CMailMessage* figures = Mail(L"Quarterly figures");
    const CMailMessage* notes = Mail(L"Meeting notes");
    ASSERT_TRUE(figures && notes);
    FILETIME older = notes->LastModificationTime;
    // One tick older than the mail's current time, so the mail counts as changed since the record.
    older.dwLowDateTime -= 1;
    const std::wstring gone = L"{00000000-0000-0000-0000-000000000001}";
    WriteIDFile(L"MailIDsIn.dat", {MailRecord(figures->DeviceEntryID, "\\in\\figures", 0, figures->LastModificationTime),
                                   MailRecord(notes->DeviceEntryID, "\\in\\notes", 0, older),
                                   MailRecord(gone, "\\in\\gone", 0, {0, 0})});
    ResetRunState();
    ASSERT_TRUE(ReadOut_Emails(store.get(), settings));
    // Five seeded mails, less "Quarterly figures" (unchanged, same time), plus one deleted entry.
    // The deleted entry comes first and takes folder type 1 from MailIDsIn.dat, where its record
    // was.
    ASSERT_EQ(g_mailList.size(), 5u);
    EXPECT_EQ(g_mailList[0]->Deleted, 1);
    EXPECT_EQ(g_mailList[0]->DeviceEntryID, gone);
    EXPECT_EQ(g_mailList[0]->ServerID, L"\\in\\gone");
    EXPECT_EQ(g_mailList[0]->MailFolderType, 1u);
    EXPECT_EQ(Mail(L"Quarterly figures"), nullptr);
    ASSERT_NE(Mail(L"Meeting notes"), nullptr);
    EXPECT_EQ(Mail(L"Meeting notes")->ServerID, L"\\in\\notes");
}

TEST_F(ReadOutTest, KnownJobsAreNotSentAgain)
{
    Seed();
    StorePtr store = ActiveSync();
    ASSERT_TRUE(store);
    MailReadOutSettings settings;
    ASSERT_TRUE(ReadOut_Jobs(store.get(), settings));
    ASSERT_EQ(g_jobList.size(), 1u);
    const std::wstring id = g_jobList[0]->DeviceEntryID;
    WriteIDFile(L"JobIDs.dat", {MailRecord(id, "\\jobs\\order", 0, {0, 0}),
                                MailRecord(L"{00000000-0000-0000-0000-000000000002}", "\\jobs\\sent", 0, {0, 0})});
    ResetRunState();
    ASSERT_TRUE(ReadOut_Jobs(store.get(), settings));
    ASSERT_EQ(g_jobList.size(), 1u);
    // The known job drops out. The record whose ID no job on the handheld has is reported as
    // deleted, with its server ID.
    EXPECT_EQ(g_jobList[0]->Deleted, 1);
    EXPECT_EQ(g_jobList[0]->ServerID, L"\\jobs\\sent");
}

TEST_F(ReadOutTest, NoMessageStoreFails)
{
    MailReadOutSettings settings;
    // Without a store, both read-outs fail at once and leave the trace lines checked below.
    EXPECT_FALSE(ReadOut_Emails(nullptr, settings));
    EXPECT_FALSE(ReadOut_Jobs(nullptr, settings));
    EXPECT_NE(Trace().find("ReadOut_Emails failed (m_pMsgStore = NULL)"), std::string::npos);
    EXPECT_NE(Trace().find("ReadOut_Jobs: 1"), std::string::npos);
}

} // namespace
