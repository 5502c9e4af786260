// The task item: its record values on their own, then saving, reading back, and the request, answer
// and report jobs against the embedded server.
#include "common/variants.h"
#include "../core/accountfixture.h"
#include "itemtests.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/itemfactory.h"
#include "propfile.h"
#include "sendrec.h"
#include "core/timeutil.h"
#include "typedstrings.h"
#include "items/addresses.h"
#include "items/jobfile.h"
#include "items/mailitem.h"
#include "items/taskitem.h"
#include <oleauto.h>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace knapi;
using namespace testvariants;
using namespace kntest;

namespace {

TaskItem* AsTask(IUnknown* item) { return QueryAs<TaskItem>(item); }

// A zeroed record that reads as a task: Options 0x5000 gives (Options >> 12) & 7 == 5 and
// ExtDocType 0x40 gives a high nibble of 4, the two values the save tests check for a task entry.
SendRec TaskRecord()
{
    SendRec r = {};
    r.Options = 0x5000;
    r.ExtDocType = 0x40;
    return r;
}

// These tests need no logon: the archive points at a path that is never opened, and every item is
// built in memory from a record.
class TaskItemWithoutServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture keeps its own reference on the archive so that items made from it cannot
        // outlive it within a test; TearDown drops that reference.
        m_archive = new CArchive(nullptr, nullptr, "C:\\nowhere", 0, -1);
        m_archive->AddRef();
    }
    void TearDown() override { m_archive->Release(); }

    // EXPECT instead of ASSERT because the helper returns a value; on failure it returns whatever
    // AsTask gives, and each caller asserts on null itself. The item reference is released once
    // the task interface is held.
    TaskItem* NewTask()
    {
        MessageItem* item = nullptr;
        EXPECT_EQ(MakeNewItem(m_archive, KnTaskItem, &item), S_OK);
        TaskItem* task = AsTask(item);
        if (item) item->Release();
        return task;
    }

    CArchive* m_archive = nullptr;
};

// Each output is seeded with a value the default cannot have (7, a pointer of 1, VARIANT_TRUE), so
// a getter that returns S_OK without writing its output fails the check.
TEST_F(TaskItemWithoutServer, ANewTaskStartsEmpty)
{
    TaskItem* task = NewTask();
    ASSERT_NE(task, nullptr);
    EXPECT_TRUE(Answers(task, __uuidof(MailItem)));
    EXPECT_TRUE(Answers(task, __uuidof(MessageItem)));
    KnItemTypes type = KnUnknownItem;
    EXPECT_EQ(task->get_Type(&type), S_OK);
    EXPECT_EQ(type, KnTaskItem);
    VARIANT date;
    ASSERT_EQ(task->get_StartTime(&date), S_OK);
    EXPECT_EQ(V_VT(&date), VT_DATE);
    EXPECT_EQ(V_DATE(&date), DateOf(0));
    ASSERT_EQ(task->get_DueTime(&date), S_OK);
    EXPECT_EQ(V_DATE(&date), DateOf(0));
    LONG value = 7;
    EXPECT_EQ(task->get_TaskStatus(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(task->get_Percentage(&value), S_OK);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(task->get_Reminder(&value), S_OK);
    // The default reminder reads -1, the same value that put_Reminder takes to switch the reminder
    // off.
    EXPECT_EQ(value, -1);
    EXPECT_EQ(task->get_TotalWork(&value), S_OK);
    EXPECT_EQ(value, 0);
    BSTR text = reinterpret_cast<BSTR>(1);
    EXPECT_EQ(task->get_Companies(&text), S_OK);
    EXPECT_EQ(text, nullptr);
    VARIANT_BOOL flag = VARIANT_TRUE;
    EXPECT_EQ(task->get_Request(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    VARIANT id;
    ASSERT_EQ(task->get__ID(&id), S_OK);
    EXPECT_EQ(V_I4(&id), -1);
    Address* from = nullptr;
    // Unlike the other defaults, the sender is an object even for a fresh task, so the pointer
    // must be non-null and released.
    EXPECT_EQ(task->get_From(&from), S_OK) << "a task always answers a sender";
    ASSERT_NE(from, nullptr);
    from->Release();
    task->Release();
}

// Each member writes its place of the record, keeps the bits around it, and reads back.
TEST_F(TaskItemWithoutServer, RecordValues)
{
    // Reminder cases work in Unix seconds; t is an arbitrary time well after 1970.
    const int32_t t = 1700000000;
    struct Case {
        const char* label;
        // Applied to a fresh TaskRecord before the item is made, so the item starts with these
        // bits set.
        std::function<void(SendRec&)> before; // bits the member must keep
        std::function<HRESULT(TaskItem*)> put;
        std::function<void(const SendRec&)> stored;
        std::function<void(TaskItem*)> readBack;
    } cases[] = {
        {"Percentage 150 keeps its low seven bits and bit 7",
         [](SendRec& r) { reinterpret_cast<uint8_t*>(&r)[96] = 0x80; },
         [](TaskItem* task) { return task->put_Percentage(150); },
         [](const SendRec& r) { EXPECT_EQ(Byte(r, 96), 0x80 | 22); },
         [](TaskItem* task) {
             LONG v = 0;
             task->get_Percentage(&v);
             EXPECT_EQ(v, 22);
         }},
        {"TaskStatus keeps the request bits",
         [](SendRec& r) { reinterpret_cast<uint8_t*>(&r)[97] = 0x70; },
         [](TaskItem* task) { return task->put_TaskStatus(0x13); },
         [](const SendRec& r) { EXPECT_EQ(Byte(r, 97), 0x73); },
         [](TaskItem* task) {
             LONG v = 0;
             task->get_TaskStatus(&v);
             EXPECT_EQ(v, 3);
             VARIANT_BOOL request = VARIANT_FALSE;
             task->get_Request(&request);
             EXPECT_EQ(request, VARIANT_TRUE);
         }},
        {"Reminder at a time is one minute before a base one minute later",
         [](SendRec& r) { PutWord(r, 92, 0x40000000 | 0x300); },
         [t](TaskItem* task) { return task->put_Reminder(t); },
         [t](const SendRec& r) {
             EXPECT_EQ(Word(r, 92), 0x80000000u | 0x40000000u | 1u);
             EXPECT_EQ(Word(r, 84), static_cast<uint32_t>(t + 60));
         },
         [t](TaskItem* task) {
             LONG v = 0;
             task->get_Reminder(&v);
             EXPECT_EQ(v, t);
         }},
        {"Reminder -1 switches it off and keeps bit 30",
         [](SendRec& r) { PutWord(r, 92, 0xC0000005); },
         [](TaskItem* task) { return task->put_Reminder(-1); },
         [](const SendRec& r) { EXPECT_EQ(Word(r, 92), 0x40000005u); },
         [](TaskItem* task) {
             LONG v = 0;
             task->get_Reminder(&v);
             EXPECT_EQ(v, -1);
         }},
        {"Reminder of a stored offset counts minutes back from the base",
         [t](SendRec& r) {
             PutWord(r, 92, 0x80000000u | 15u);
             PutWord(r, 84, static_cast<uint32_t>(t));
         },
         [](TaskItem*) { return S_OK; },
         [](const SendRec&) {},
         [t](TaskItem* task) {
             LONG v = 0;
             task->get_Reminder(&v);
             EXPECT_EQ(v, t - 15 * 60);
         }},
        {"KeepUpdatedCopy true sets bit 0 of byte 98 only",
         [](SendRec& r) { reinterpret_cast<uint8_t*>(&r)[98] = 0x28; },
         [](TaskItem* task) { return task->put_KeepUpdatedCopy(VARIANT_TRUE); },
         [](const SendRec& r) { EXPECT_EQ(Byte(r, 98), 0x29); },
         [](TaskItem* task) {
             VARIANT_BOOL v = VARIANT_FALSE;
             task->get_KeepUpdatedCopy(&v);
             EXPECT_EQ(v, VARIANT_TRUE);
         }},
        {"KeepUpdatedCopy with anything but true clears it",
         [](SendRec& r) { reinterpret_cast<uint8_t*>(&r)[98] = 0x03; },
         [](TaskItem* task) { return task->put_KeepUpdatedCopy(1); },
         [](const SendRec& r) { EXPECT_EQ(Byte(r, 98), 0x02); },
         [](TaskItem* task) {
             VARIANT_BOOL v = VARIANT_TRUE;
             task->get_KeepUpdatedCopy(&v);
             EXPECT_EQ(v, VARIANT_FALSE);
         }},
        {"StatusReportOnCompletion is bit 1 of byte 98",
         [](SendRec& r) { reinterpret_cast<uint8_t*>(&r)[98] = 0x01; },
         [](TaskItem* task) { return task->put_StatusReportOnCompletion(VARIANT_TRUE); },
         [](const SendRec& r) { EXPECT_EQ(Byte(r, 98), 0x03); },
         [](TaskItem* task) {
             VARIANT_BOOL v = VARIANT_FALSE;
             task->get_StatusReportOnCompletion(&v);
             EXPECT_EQ(v, VARIANT_TRUE);
         }},
        {"StartTime is offset 386",
         [](SendRec&) {},
         [t](TaskItem* task) { return task->put_StartTime(Date(DateOf(t))); },
         [t](const SendRec& r) { EXPECT_EQ(Word(r, 386), static_cast<uint32_t>(t)); },
         [t](TaskItem* task) {
             VARIANT v;
             task->get_StartTime(&v);
             EXPECT_EQ(V_DATE(&v), DateOf(t));
         }},
        {"DueTime is offset 416 and takes a date as text too",
         [](SendRec&) {},
         [](TaskItem* task) {
             // The text is parsed as a date; the expected word is built from the same parts
             // through OleDateFromParts and OleDateToUnixTime.
             VARIANT text = Bstr(L"2024-04-03 09:05:00");
             HRESULT hr = task->put_DueTime(text);
             VariantClear(&text);
             return hr;
         },
         [](const SendRec& r) {
             double date = 0;
             OleDateFromParts(2024, 4, 3, 9, 5, 0, &date);
             int32_t seconds = 0;
             OleDateToUnixTime(date, &seconds);
             EXPECT_EQ(Word(r, 416), static_cast<uint32_t>(seconds));
         },
         [](TaskItem*) {}},
    };
    // Each case gets its own copy of the record, so bits seeded for one case never reach the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SendRec r = TaskRecord();
        c.before(r);
        MessageItem* item = nullptr;
        ASSERT_EQ(MakeRecordItem(m_archive, 15, r, 3, false, &item), S_OK);
        TaskItem* task = AsTask(item);
        item->Release();
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(c.put(task), S_OK);
        // The raw record is reached through the implementing object, not the interface, to check
        // bytes the interface does not expose.
        c.stored(*OwnObject<CTaskItem>(task)->Record());
        c.readBack(task);
        task->Release();
    }
}

// A date before the Unix epoch cannot be held as the record's seconds and is refused; the earlier
// value must stay in place.
TEST_F(TaskItemWithoutServer, DatesBefore1970AreRefused)
{
    struct Case {
        const char* label;
        HRESULT (STDMETHODCALLTYPE TaskItem::*put)(VARIANT);
        // DateCompleted is not kept in the record, so its old value is checked through the getter
        // instead.
        int offset; // -1: not in the record
    } cases[] = {
        {"StartTime", &TaskItem::put_StartTime, 386},
        {"DueTime", &TaskItem::put_DueTime, 416},
        {"DateCompleted", &TaskItem::put_DateCompleted, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TaskItem* task = NewTask();
        ASSERT_NE(task, nullptr);
        // DateOf(5000) lies after 1970 and is accepted first, so the refused call below has a
        // value to leave unchanged.
        ASSERT_EQ((task->*c.put)(Date(DateOf(5000))), S_OK);
        // OLE date 100.0 falls in 1900, before 1970.
        EXPECT_EQ((task->*c.put)(Date(100.0)), E_FAIL);
        EXPECT_EQ(ErrorDescription(), L"Norix: The date specified is out of range");
        if (c.offset >= 0) {
            EXPECT_EQ(Word(*OwnObject<CTaskItem>(task)->Record(), c.offset), 5000u) << "unchanged";
        }
        if (c.offset < 0) {
            VARIANT v;
            ASSERT_EQ(task->get_DateCompleted(&v), S_OK);
            EXPECT_EQ(V_DATE(&v), DateOf(5000)) << "unchanged";
        }
        VARIANT text = Bstr(L"no date");
        // Text that is no date must fail too; the exact code is not fixed here.
        EXPECT_TRUE(FAILED((task->*c.put)(text)));
        VariantClear(&text);
        task->Release();
    }
    // put_StartTime with -1.0 fails and leaves error info on the thread; GetErrorInfo takes it,
    // and its source and interface GUID must name the task item.
    IErrorInfo* info = nullptr;
    TaskItem* task = NewTask();
    task->put_StartTime(Date(-1.0));
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR source = nullptr;
    GUID iid = {};
    info->GetSource(&source);
    info->GetGUID(&iid);
    EXPECT_EQ(Text(source), L"NorixSOBJAPI.TaskItem");
    EXPECT_TRUE(IsEqualGUID(iid, __uuidof(TaskItem)));
    info->Release();
    task->Release();
}

// A record item made from a task record answers as TaskItem, and a mail entry turned into a task
// keeps its identity and its other bits.
TEST_F(TaskItemWithoutServer, FactoriesAndChangeType)
{
    MessageItem* item = nullptr;
    ASSERT_EQ(MakeRecordItem(m_archive, 15, TaskRecord(), 4, false, &item), S_OK);
    EXPECT_TRUE(Answers(item, __uuidof(TaskItem)));
    item->Release();

    // A mail entry becomes a task with its entry number, document type 5 and ExtDocType nibble 4.
    SendRec mail = {};
    // 0x2000 | 0x8004 is 0xA004: type bits 12 to 14 hold 2 and bit 15 and the low bits are extra.
    mail.Options = 0x2000 | 0x8004;
    mail.ExtDocType = 0x25;
    mail.StatusTime = 1234;
    ASSERT_EQ(MakeRecordItem(m_archive, 2, mail, 9, false, &item), S_OK);
    MailItem* source = nullptr;
    ASSERT_EQ(item->QueryInterface(__uuidof(MailItem), reinterpret_cast<void**>(&source)), S_OK);
    item->Release();
    MessageItem* changed = nullptr;
    // After the change, 0xA004 with bits 12 to 14 replaced by 5 is 0xD004; ExtDocType 0x25 gets
    // high nibble 4 and keeps its low nibble, giving 0x45; StatusTime and entry number 9 carry
    // over.
    ASSERT_EQ(source->ChangeType(KnTaskItem, &changed), S_OK);
    TaskItem* task = AsTask(changed);
    ASSERT_NE(task, nullptr);
    changed->Release();
    VARIANT id;
    ASSERT_EQ(task->get__ID(&id), S_OK);
    EXPECT_EQ(V_I4(&id), 9);
    const SendRec* copy = OwnObject<CTaskItem>(task)->Record();
    EXPECT_EQ(copy->Options, 0xD004);
    EXPECT_EQ(copy->ExtDocType, 0x45);
    EXPECT_EQ(copy->StatusTime, 1234u);
    KnItemTypes type = KnUnknownItem;
    task->get_Type(&type);
    EXPECT_EQ(type, KnTaskItem);
    task->Release();
    source->Release();
}

// Every refused case must return E_FAIL; the one accepted case reports success as VT_BOOL true.
TEST_F(TaskItemWithoutServer, ExecCommandTakesOnlyCommandZeroWithAMailItem)
{
    TaskItem* task = NewTask();
    ASSERT_NE(task, nullptr);
    MessageItem* mail = nullptr;
    ASSERT_EQ(MakeNewItem(m_archive, KnEMailItem, &mail), S_OK);
    VARIANT withMail;
    V_VT(&withMail) = VT_DISPATCH;
    V_DISPATCH(&withMail) = mail;
    VARIANT withArchive;
    V_VT(&withArchive) = VT_DISPATCH;
    // The archive is a dispatch object that is not a mail item, for the case of a wrong object
    // type.
    V_DISPATCH(&withArchive) = static_cast<Archive*>(m_archive);
    VARIANT result;
    struct Case {
        const char* label;
        LONG code;
        VARIANT in;
        VARIANT* result;
        HRESULT expected;
    } cases[] = {
        {"another command", 1, withMail, &result, E_FAIL},
        {"no object", 0, Long(5), &result, E_FAIL},
        {"an object that is no mail item", 0, withArchive, &result, E_FAIL},
        {"no result", 0, withMail, nullptr, E_FAIL},
        // A mail item that is no entry has nothing to mark.
        {"a new mail item", 0, withMail, &result, S_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The result is reset before each case so the VT_BOOL check sees only what this call
        // wrote.
        VariantInit(&result);
        EXPECT_EQ(task->ExecCommand(c.code, c.in, c.result), c.expected);
        if (c.expected == S_OK) {
            EXPECT_EQ(V_VT(&result), VT_BOOL);
            EXPECT_EQ(V_BOOL(&result), VARIANT_TRUE);
        }
    }
    mail->Release();
    task->Release();
}

// ---------------------------------------------------------------------------------------------------
// Against the embedded server

// The part of a job from the line that starts with `from` up to the "@@COMMENTFILE" line.
std::string Block(const std::string& job, const std::string& from)
{
    // Both searches start at the top of the job, so an "@@COMMENTFILE" line before `from` counts
    // as missing; a missing block returns the whole job prefixed by "<missing>" so the failure
    // message shows it.
    size_t start = job.find(from);
    size_t end = job.find("@@COMMENTFILE");
    if (start == std::string::npos || end == std::string::npos || end < start) return "<missing>\n" + job;
    return job.substr(start, end - start);
}

// Without a CRLF, find returns npos and the whole text is returned.
std::string FirstLine(const std::string& job) { return job.substr(0, job.find("\r\n")); }

// Tests that log on to the server and use a folder named "tasks"; saves write entries and sends
// write job files that these helpers read back.
class TaskItemTest : public ItemFolderTest {
protected:
    void SetUp() override
    {
        // AccountTest::SetUp is called directly, and the folder logon follows it.
        AccountTest::SetUp();
        LogOnWithFolder("tasks");
    }

    // A null subject leaves the new task's subject untouched.
    TaskItem* NewTask(const wchar_t* subject)
    {
        MessageItem* made = nullptr;
        EXPECT_EQ(m_folder->NewItem(KnTaskItem, &made), S_OK);
        TaskItem* task = AsTask(made);
        if (made) made->Release();
        if (task && subject) {
            BSTR s = SysAllocString(subject);
            task->put_Subject(s);
            SysFreeString(s);
        }
        return task;
    }

    static void AddTo(TaskItem* task, const wchar_t* text)
    {
        Addresses* addresses = nullptr;
        ASSERT_EQ(task->get_Recipients(&addresses), S_OK);
        VARIANT address = Bstr(text);
        LONG index = -1;
        // Only success is checked; the index the collection hands back is not used.
        EXPECT_TRUE(SUCCEEDED(addresses->Add(address, Missing(), Long(0), &index)));
        VariantClear(&address);
        addresses->Release();
    }

    // Returns each recipient's e-mail text in list order; an entry that cannot be fetched is
    // skipped, so the vector can be shorter than Count.
    static std::vector<std::wstring> Recipients(TaskItem* task)
    {
        std::vector<std::wstring> out;
        Addresses* addresses = nullptr;
        if (FAILED(task->get_Recipients(&addresses))) return out;
        LONG count = 0;
        addresses->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            Address* a = nullptr;
            if (FAILED(addresses->Item(Long(i), &a)) || !a) continue;
            BSTR text = nullptr;
            a->get_EMail(&text);
            out.push_back(Text(text));
            a->Release();
        }
        addresses->Release();
        return out;
    }

    // Jobs that wait keep their files for the test to read.
    static void Hold(TaskItem* task)
    {
        MessageOptions* options = nullptr;
        ASSERT_EQ(task->get_Options(&options), S_OK);
        options->put_UserHold(VARIANT_TRUE);
        options->Release();
    }

    // Entries are read from the folder's own archive file, jobs from the shared jobs file.
    std::vector<SendRec> Entries() { return Records(m_path + "\\archive.dat"); }
    std::vector<SendRec> Jobs() { return Records(ShareRoot() + "JOBS\\jobs.dat"); }
    // An index past the last job gives an empty string; otherwise the text of the file the job
    // record names.
    std::string JobText(size_t index)
    {
        std::vector<SendRec> jobs = Jobs();
        if (index >= jobs.size()) return std::string();
        return ReadFile(GetSendRecString(&jobs[index], kSRFileName));
    }

    // Opens an entry of the folder by number; null when it is not a task, and callers assert on
    // that.
    TaskItem* Entry(int number)
    {
        MessageItem* item = nullptr;
        EXPECT_EQ(m_folder->ItemFromID(Long(number), Long(34), &item), S_OK);
        TaskItem* task = AsTask(item);
        if (item) item->Release();
        return task;
    }

    // A received request: a task from bob to carol, with a known state.
    TaskItem* ReceivedRequest()
    {
        // Percentage 40, status byte 0x12 (status 2 with bit 0x10 set), bit 0 of byte 98, start
        // 1000, due 2000, and words 77 and 88 at 390 and 394, all of which the answer jobs are
        // expected to copy.
        SendRec r = TaskRecord();
        SetTypedString(r.Strings, kSendRecStringsSize, "bob@example.org", -1, kSRFrom);
        SetTypedString(r.Strings, kSendRecStringsSize, "carol@example.org", -1, kSRTo);
        SetTypedString(r.Strings, kSendRecStringsSize, "Bericht", -1, kSRSubject);
        uint8_t* bytes = reinterpret_cast<uint8_t*>(&r);
        bytes[96] = 40;
        bytes[97] = 0x12;
        bytes[98] = 0x01;
        PutWord(r, 386, 1000);
        PutWord(r, 416, 2000);
        PutWord(r, 390, 77);
        PutWord(r, 394, 88);
        MessageItem* item = nullptr;
        EXPECT_EQ(MakeRecordItem(m_folder, 15, r, -1, false, &item), S_OK);
        TaskItem* task = AsTask(item);
        if (item) item->Release();
        return task;
    }
};

// Every value of a task survives Save and reads back equal from the new entry.
TEST_F(TaskItemTest, SaveAndReadBackEveryField)
{
    // Fixed Unix seconds, all after 1970, so each date is stored as given.
    const int32_t start = 1700000000, due = 1700086400, done = 1700500000, reminder = 1699990000;
    TaskItem* task = NewTask(L"Steuer \u20AC erkl\u00E4rung");
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(task->put_StartTime(Date(DateOf(start))), S_OK);
    ASSERT_EQ(task->put_DueTime(Date(DateOf(due))), S_OK);
    ASSERT_EQ(task->put_TaskStatus(2), S_OK);
    ASSERT_EQ(task->put_Percentage(60), S_OK);
    ASSERT_EQ(task->put_Reminder(reminder), S_OK);
    ASSERT_EQ(task->put_KeepUpdatedCopy(VARIANT_TRUE), S_OK);
    ASSERT_EQ(task->put_StatusReportOnCompletion(VARIANT_TRUE), S_OK);
    ASSERT_EQ(task->put_DateCompleted(Date(DateOf(done))), S_OK);
    ASSERT_EQ(task->put_TotalWork(480), S_OK);
    ASSERT_EQ(task->put_ActualWork(120), S_OK);
    BSTR companies = SysAllocString(L"M\u00FCller & S\u00F6hne \u20AC");
    // 2000 characters, well beyond the 64-byte buffer used for companies, to show that long text
    // is kept whole.
    BSTR resources = SysAllocString(std::wstring(2000, L'r').c_str());
    ASSERT_EQ(task->put_Companies(companies), S_OK);
    ASSERT_EQ(task->put_Resources(resources), S_OK);
    FormattedText* body = nullptr;
    ASSERT_EQ(task->get_BodyText(&body), S_OK);
    BSTR text = SysAllocString(L"Belege sammeln\r\nZeile 2 \u00E4");
    ASSERT_EQ(body->put_PlainText(text), S_OK);
    SysFreeString(text);
    body->Release();
    AddTo(task, L"bob@example.org");

    ClearLog();
    ASSERT_EQ(task->Save(Missing(), Missing()), S_OK);
    // " code=90 " in the log marks a job handed to the server; a plain save must not produce one.
    EXPECT_EQ(ReadLog().find(" code=90 "), std::string::npos) << "the entry is made directly, without a job";
    VARIANT id;
    ASSERT_EQ(task->get__ID(&id), S_OK);
    EXPECT_EQ(V_I4(&id), 0) << "the task took the new entry's number";
    task->Release();

    std::vector<SendRec> entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    const SendRec& r = entries[0];
    // The saved entry carries the task marks of TaskRecord: type 5 in bits 12 to 14 and 4 in the
    // high nibble of ExtDocType.
    EXPECT_EQ((r.Options >> 12) & 7, 5);
    EXPECT_EQ(r.ExtDocType >> 4, 4);
    EXPECT_EQ(Word(r, 386), static_cast<uint32_t>(start));
    EXPECT_EQ(Word(r, 416), static_cast<uint32_t>(due));
    EXPECT_EQ(Byte(r, 96), 60);
    EXPECT_EQ(Byte(r, 97), 2);
    // Byte 98 is 3 because both KeepUpdatedCopy (bit 0) and StatusReportOnCompletion (bit 1) were
    // set.
    EXPECT_EQ(Byte(r, 98), 3);
    // The reminder base is stored one minute after the reminder time, as in the record cases.
    EXPECT_EQ(Word(r, 84), static_cast<uint32_t>(reminder + 60));
    char base[MAX_PATH] = {};
    Object()->LocalizePath(GetSendRecString(const_cast<SendRec*>(&r), kSRFileName), base);
    char oem[64] = {};
    // Companies and resources are kept in the entry's property file, not in the record; the path
    // is made local before reading.
    ASSERT_GT(KNGetProperty(base, kPropTaskCompanies, oem, sizeof oem, 0), 0);
    EXPECT_STREQ(oem, "M\x81ller & S\x94hne \x7F") << "companies are kept in the OEM code page";
    std::vector<char> all(5000, 0);
    // 2001 is the 2000 characters plus the terminating zero.
    EXPECT_EQ(KNGetProperty(base, kPropTaskResources, all.data(), 5000, 0), 2001) << "resources are kept whole";

    // The same values are read back through a fresh object opened from entry 0, not from the saved
    // task.
    TaskItem* entry = Entry(0);
    ASSERT_NE(entry, nullptr);
    struct Field {
        const char* label;
        std::function<void(TaskItem*)> check;
    } fields[] = {
        {"Subject", [](TaskItem* t) { BSTR s = nullptr; t->get_Subject(&s); EXPECT_EQ(Text(s), L"Steuer \u20AC erkl\u00E4rung"); }},
        {"StartTime", [&](TaskItem* t) { VARIANT v; t->get_StartTime(&v); EXPECT_EQ(V_DATE(&v), DateOf(start)); }},
        {"DueTime", [&](TaskItem* t) { VARIANT v; t->get_DueTime(&v); EXPECT_EQ(V_DATE(&v), DateOf(due)); }},
        {"TaskStatus", [](TaskItem* t) { LONG v = 0; t->get_TaskStatus(&v); EXPECT_EQ(v, 2); }},
        {"Percentage", [](TaskItem* t) { LONG v = 0; t->get_Percentage(&v); EXPECT_EQ(v, 60); }},
        {"Reminder", [&](TaskItem* t) { LONG v = 0; t->get_Reminder(&v); EXPECT_EQ(v, reminder); }},
        {"KeepUpdatedCopy", [](TaskItem* t) { VARIANT_BOOL v = 0; t->get_KeepUpdatedCopy(&v); EXPECT_EQ(v, VARIANT_TRUE); }},
        {"StatusReportOnCompletion",
         [](TaskItem* t) { VARIANT_BOOL v = 0; t->get_StatusReportOnCompletion(&v); EXPECT_EQ(v, VARIANT_TRUE); }},
        {"DateCompleted", [&](TaskItem* t) { VARIANT v; t->get_DateCompleted(&v); EXPECT_EQ(V_DATE(&v), DateOf(done)); }},
        {"TotalWork", [](TaskItem* t) { LONG v = 0; t->get_TotalWork(&v); EXPECT_EQ(v, 480); }},
        {"ActualWork", [](TaskItem* t) { LONG v = 0; t->get_ActualWork(&v); EXPECT_EQ(v, 120); }},
        {"Companies", [](TaskItem* t) { BSTR s = nullptr; t->get_Companies(&s); EXPECT_EQ(Text(s), L"M\u00FCller & S\u00F6hne \u20AC"); }},
        {"Resources", [](TaskItem* t) { BSTR s = nullptr; t->get_Resources(&s); EXPECT_EQ(Text(s), std::wstring(2000, L'r')); }},
        {"Type", [](TaskItem* t) { KnItemTypes v = KnUnknownItem; t->get_Type(&v); EXPECT_EQ(v, KnTaskItem); }},
        {"Body",
         [](TaskItem* t) {
             FormattedText* b = nullptr;
             ASSERT_EQ(t->get_BodyText(&b), S_OK);
             BSTR s = nullptr;
             b->get_PlainText(&s);
             EXPECT_EQ(Text(s), L"Belege sammeln\r\nZeile 2 \u00E4");
             b->Release();
         }},
        {"Recipients", [](TaskItem* t) { EXPECT_EQ(Recipients(t), std::vector<std::wstring>{L"bob@example.org"}); }},
    };
    for (const Field& f : fields) {
        SCOPED_TRACE(f.label);
        f.check(entry);
    }
    SysFreeString(companies);
    SysFreeString(resources);
    entry->Release();
}

// A second Save of an opened entry rewrites that entry instead of adding one, and an emptied text
// is removed.
TEST_F(TaskItemTest, SaveOfAnEntryRewritesItsValuesInPlace)
{
    TaskItem* task = NewTask(L"eins");
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(task->put_TotalWork(10), S_OK);
    ASSERT_EQ(task->Save(Missing(), Missing()), S_OK);
    task->Release();

    TaskItem* entry = Entry(0);
    ASSERT_NE(entry, nullptr);
    // Values put before any read must win over the file's values.
    ASSERT_EQ(entry->put_TotalWork(25), S_OK);
    ASSERT_EQ(entry->put_Percentage(100), S_OK);
    BSTR companies = SysAllocString(L"ACME");
    ASSERT_EQ(entry->put_Companies(companies), S_OK);
    SysFreeString(companies);
    ClearLog();
    // The rewrite, like the first save, goes straight to the archive without a job.
    ASSERT_EQ(entry->Save(Missing(), Missing()), S_OK);
    EXPECT_EQ(ReadLog().find(" code=90 "), std::string::npos);
    entry->Release();

    ASSERT_EQ(Entries().size(), 1u) << "no second entry";
    // Percentage 100 fits in the low seven bits, so byte 96 holds exactly 100.
    EXPECT_EQ(Byte(Entries()[0], 96), 100);
    TaskItem* again = Entry(0);
    LONG work = 0;
    again->get_TotalWork(&work);
    EXPECT_EQ(work, 25);
    BSTR text = nullptr;
    again->get_Companies(&text);
    EXPECT_EQ(Text(text), L"ACME");
    // An emptied text leaves nothing behind.
    BSTR empty = SysAllocString(L"");
    again->put_Companies(empty);
    SysFreeString(empty);
    ASSERT_EQ(again->Save(Missing(), Missing()), S_OK);
    again->Release();
    TaskItem* last = Entry(0);
    last->get_Companies(&text);
    EXPECT_EQ(text, nullptr);
    last->Release();
}

// A task made without a parent archive is stored in the user's to-do archive and keeps ID -1, so
// each later save of it cannot address that entry.
TEST_F(TaskItemTest, SaveWithoutArchiveGoesToTheToDoArchive)
{
    // The task is built directly with no parent archive, only the logged-on account object.
    CTaskItem* task = new CTaskItem(nullptr, Object());
    task->AddRef();
    BSTR s = SysAllocString(L"ohne Archiv");
    task->put_Subject(s);
    SysFreeString(s);
    task->put_Percentage(5);
    ASSERT_EQ(task->Save(Missing(), Missing()), S_OK);
    VARIANT id;
    ASSERT_EQ(task->get__ID(&id), S_OK);
    EXPECT_EQ(V_I4(&id), -1) << "without an archive of its own the task cannot be rewritten as that entry";
    task->Release();
    // The to-do archive sits under the user's own directory on the archive root.
    std::vector<SendRec> todo = Records(ArchiveRoot() + "user\\00000001\\todo\\archive.dat");
    ASSERT_EQ(todo.size(), 1u);
    EXPECT_STREQ(GetSendRecString(&todo[0], kSRSubject), "ohne Archiv");
    EXPECT_EQ(Byte(todo[0], 96), 5);
    EXPECT_TRUE(Entries().empty());

    // An archive given as target wins over the parent; the parent's entry of the same number is never
    // rewritten by a later save.
    TaskItem* own = NewTask(L"hier");
    ASSERT_EQ(own->Save(Missing(), Missing()), S_OK);
    own->Release();
    std::string otherPath;
    CArchive* other = MakeUserArchive("other", otherPath);
    TaskItem* fresh = NewTask(L"woanders");
    VARIANT target;
    V_VT(&target) = VT_DISPATCH;
    V_DISPATCH(&target) = static_cast<Archive*>(other);
    ASSERT_EQ(fresh->Save(target, Missing()), S_OK);
    BSTR changed = SysAllocString(L"nochmal");
    fresh->put_Subject(changed);
    SysFreeString(changed);
    ASSERT_EQ(fresh->Save(Missing(), Missing()), S_OK);
    fresh->Release();
    // The target archive still holds only the subject of the first save, since the second save
    // went elsewhere.
    std::vector<SendRec> others = Records(otherPath + "\\archive.dat");
    ASSERT_EQ(others.size(), 1u);
    EXPECT_STREQ(GetSendRecString(&others[0], kSRSubject), "woanders");
    std::vector<SendRec> mine = Entries();
    ASSERT_EQ(mine.size(), 2u);
    EXPECT_STREQ(GetSendRecString(&mine[0], kSRSubject), "hier") << "the parent's entry 0 is untouched";
    EXPECT_STREQ(GetSendRecString(&mine[1], kSRSubject), "nochmal");
    other->Release();
}

// The temporary entry of a task carries its record values and the values of its property file.
TEST_F(TaskItemTest, BuildEntryRecord)
{
    TaskItem* task = NewTask(L"vorlaeufig");
    ASSERT_NE(task, nullptr);
    task->put_Percentage(30);
    task->put_TaskStatus(1);
    task->put_StartTime(Date(DateOf(4000)));
    task->put_DueTime(Date(DateOf(9000)));
    task->put_TotalWork(77);
    BSTR resources = SysAllocString(L"Saal");
    task->put_Resources(resources);
    SysFreeString(resources);
    SendRec record;
    ASSERT_TRUE(OwnObject<CTaskItem>(task)->BuildEntryRecord(&record));
    EXPECT_EQ((record.Options >> 12) & 7, 5);
    EXPECT_EQ(record.ExtDocType >> 4, 4);
    EXPECT_EQ(Byte(record, 96), 30);
    EXPECT_EQ(Byte(record, 97), 1);
    EXPECT_EQ(Word(record, 386), 4000u);
    EXPECT_EQ(Word(record, 416), 9000u);
    const char* base = GetSendRecString(&record, kSRFileName);
    int32_t work = 0;
    // TotalWork is stored as a four-byte value, so the property length is 4.
    EXPECT_EQ(KNGetProperty(base, kPropTaskTotalWork, &work, sizeof work, 0), 4);
    EXPECT_EQ(work, 77);
    char text[16] = {};
    EXPECT_GT(KNGetProperty(base, kPropTaskResources, text, sizeof text, 0), 0);
    EXPECT_STREQ(text, "Saal");
    std::string name(base);
    // The temporary entry leaves two files behind; the test removes them itself.
    DeleteFileA((name + ".0tx").c_str());
    DeleteFileA((name + ".001").c_str());
    task->Release();
}

// Each sending action writes one held job; its first line and the block of record updates up to
// "@@COMMENTFILE" are compared with the expected text.
TEST_F(TaskItemTest, JobLines)
{
    // The job writes bytes 96 to 98 as one word: 40 + 0x12 * 256 + 41 * 65536 = 2691624, where 41
    // is assignment state 5 in bits 3 to 6 of byte 98 plus the kept bit 0, and 0x12 is status 2
    // with the request bit 0x10 added.
    const std::string w96Request = std::to_string(40 | (0x12 << 8) | (((5 << 3) | 1) << 16));
    // A report writes state 3 and also bit 2 (4) of byte 98, which is set only while the job is
    // written: 24 + 4 + 1 = 29.
    const std::string w96Report = std::to_string(40 | (0x12 << 8) | (((3 << 3) | 4 | 1) << 16));
    struct Case {
        const char* label;
        std::function<HRESULT(TaskItem*)> act;
        // Answers start from ReceivedRequest; requests and reports start from a new task given the
        // same values below.
        bool received; // an answer to a received request, else a request of our own
        std::string first;
        std::string blockFrom;
        std::function<std::string(CTaskItem*)> block;
    } cases[] = {
        {"request", [](TaskItem* t) { return t->Send(Long(1), Missing()); }, false, "@@DATAFORMAT eMail, 15",
         "@@TRACKENTRY",
         [&](CTaskItem*) {
             return "@@TRACKENTRY\r\n@@SETSRDATA 386,4, 1000\r\n@@SETSRDATA 416,4, 2000\r\n@@SETSRDATA 96, 4, " +
                    w96Request + "\r\n";
         }},
        {"request with reminder",
         [](TaskItem* t) {
             t->put_Reminder(1500);
             return t->Send(Long(1), Missing());
         },
         false, "@@DATAFORMAT eMail, 15", "@@TRACKENTRY",
         [&](CTaskItem*) {
             // With a reminder the job also writes word 92 (bit 31 and one minute) and the base
             // 1500 + 60 = 1560 at offset 84.
             return "@@TRACKENTRY\r\n@@SETSRDATA 92,4, " + std::to_string(static_cast<int>(0x80000001u)) +
                    "\r\n@@SETSRDATA 84, 4, 1560\r\n@@SETSRDATA 386,4, 1000\r\n@@SETSRDATA 416,4, 2000\r\n"
                    "@@SETSRDATA 96, 4, " +
                    w96Request + "\r\n";
         }},
        {"report", [](TaskItem* t) { return t->SendReport(); }, false, "@@DATAFORMAT eMail", "@@TRACKENTRY",
         [&](CTaskItem* t) {
             // Checked inside the block builder, which runs after the action, so this reads the
             // state left in the record.
             EXPECT_EQ((t->RecordByte(98) >> 3) & 0x0F, 3) << "the report leaves the assignment state 3";
             return "@@TRACKENTRY\r\n@@SETSRDATA 386,4, 1000\r\n@@SETSRDATA 416,4, 2000\r\n@@SETSRDATA 96, 4, " +
                    w96Report + "\r\n";
         }},
        {"accept", [](TaskItem* t) { return t->Accept(); }, true, "@@DATAFORMAT eMail, 15", "@@FROM",
         [](CTaskItem* t) {
             // The answer is sent from the request's receiver, copies words 390 and 394, and
             // writes status 0x32 with state 1; word 100 is whatever the record holds after the
             // answer.
             return "@@FROM carol@example.org\r\n@@SETSRDATA 390, 4, 77\r\n@@SETSRDATA 394, 4, 88\r\n"
                    "@@SETSRDATA 96, 4, " +
                    std::to_string(40 | (0x32 << 8) | (((1 << 3) | 4 | 1) << 16)) + "\r\n@@SETSRDATA 100, 4, " +
                    std::to_string(static_cast<int>(t->RecordWord(100))) +
                    "\r\n@@SETSRDATA 386, 4, 1000\r\n@@SETSRDATA 416, 4, 2000\r\n";
         }},
        {"decline", [](TaskItem* t) { return t->Decline(); }, true, "@@DATAFORMAT eMail, 15", "@@FROM",
         [](CTaskItem* t) {
             // Declining differs from accepting only in status 0x52 and state 2.
             return "@@FROM carol@example.org\r\n@@SETSRDATA 390, 4, 77\r\n@@SETSRDATA 394, 4, 88\r\n"
                    "@@SETSRDATA 96, 4, " +
                    std::to_string(40 | (0x52 << 8) | (((2 << 3) | 4 | 1) << 16)) + "\r\n@@SETSRDATA 100, 4, " +
                    std::to_string(static_cast<int>(t->RecordWord(100))) +
                    "\r\n@@SETSRDATA 386, 4, 1000\r\n@@SETSRDATA 416, 4, 2000\r\n";
         }},
    };
    // Jobs accumulate across cases, so the count before the first case is the index of the next
    // new job.
    size_t jobs = Jobs().size();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TaskItem* task = c.received ? ReceivedRequest() : NewTask(L"Bericht");
        ASSERT_NE(task, nullptr);
        CTaskItem* object = OwnObject<CTaskItem>(task);
        // Own requests get the values ReceivedRequest sets, except byte 97 is 0x02 with no request
        // bits, so that the send must add them.
        if (!c.received) {
            SendRec* r = object->Record();
            uint8_t* bytes = reinterpret_cast<uint8_t*>(r);
            bytes[96] = 40;
            bytes[97] = 0x02;
            bytes[98] = 0x01;
            PutWord(*r, 386, 1000);
            PutWord(*r, 416, 2000);
            AddTo(task, L"bob@example.org");
        }
        // Held jobs stay in the jobs file so their text can be read.
        Hold(task);
        ASSERT_EQ(c.act(task), S_OK);
        ASSERT_EQ(Jobs().size(), jobs + 1) << "one job";
        std::string job = JobText(jobs++);
        EXPECT_EQ(FirstLine(job), c.first) << job;
        EXPECT_EQ(Block(job, c.blockFrom), c.block(object)) << job;
        // Every job addresses bob: the recipient for own tasks, the sender of the received request
        // for answers.
        EXPECT_NE(job.find("@@NUMMER bob@example.org\r\n"), std::string::npos) << job;
        EXPECT_EQ(object->RecordByte(98) & 4, 0) << "the answering bit is set only while the job is written";
        task->Release();
    }
}

// Recipients added to a received request are dropped: the answer goes to its sender alone and the
// job never names them.
TEST_F(TaskItemTest, AcceptAnswersTheSenderOnly)
{
    TaskItem* task = ReceivedRequest();
    ASSERT_NE(task, nullptr);
    AddTo(task, L"dave@example.org");
    AddTo(task, L"erin@example.org");
    Hold(task);
    ASSERT_EQ(task->Accept(), S_OK);
    CTaskItem* object = OwnObject<CTaskItem>(task);
    // After accepting, bits 0x60 of byte 97 hold 0x20 and the assignment state in byte 98 is 1.
    EXPECT_EQ(object->RecordByte(97) & 0x60, 0x20);
    EXPECT_EQ((object->RecordByte(98) >> 3) & 0x0F, 1);
    EXPECT_EQ(Recipients(task), std::vector<std::wstring>{L"bob@example.org"});
    std::string job = JobText(Jobs().size() - 1);
    EXPECT_EQ(job.find("dave@"), std::string::npos) << job;
    task->Release();
}

// A request with several recipients becomes one job per recipient, in list order, each naming only
// its own address.
TEST_F(TaskItemTest, SendWritesOneRequestPerRecipient)
{
    TaskItem* task = NewTask(L"an drei");
    ASSERT_NE(task, nullptr);
    const std::vector<std::wstring> three = {L"bob@example.org", L"carol@example.org", L"dave@example.org"};
    for (const std::wstring& a : three) AddTo(task, a.c_str());
    Hold(task);
    ASSERT_EQ(task->Send(Missing(), Missing()), S_OK);
    std::vector<SendRec> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        std::string job = ReadFile(GetSendRecString(&jobs[i], kSRFileName));
        std::string mine(three[i].begin(), three[i].end());
        EXPECT_NE(job.find("@@NUMMER " + mine + "\r\n"), std::string::npos) << job;
        EXPECT_EQ(job.find("@@NUMBERLIST"), std::string::npos) << "one recipient a job";
        // Without a type the recipient's preferred kind chooses the data format.
        EXPECT_NE(job.find("@@DATAFORMAT eMail, 15\r\n"), std::string::npos) << job;
    }
    // Splitting into single-recipient jobs must leave the task's own recipient list as it was.
    EXPECT_EQ(Recipients(task), three) << "the list is intact afterwards";
    CTaskItem* object = OwnObject<CTaskItem>(task);
    // The sent task is marked as a request (0x10 in bits 4 to 6 of byte 97) with assignment state
    // 5.
    EXPECT_EQ(object->RecordByte(97) & 0x70, 0x10) << "a request";
    EXPECT_EQ((object->RecordByte(98) >> 3) & 0x0F, 5);
    task->Release();
}

// When the job's property file cannot be opened, each sending action returns E_FAIL and nothing is
// handed in or queued.
TEST_F(TaskItemTest, FailuresOfTheJobWriterAreReported)
{
    struct Case {
        const char* label;
        std::function<HRESULT(TaskItem*)> act;
        bool received;
    } cases[] = {
        {"request", [](TaskItem* t) { return t->Send(Long(1), Missing()); }, false},
        {"report", [](TaskItem* t) { return t->SendReport(); }, false},
        {"accept", [](TaskItem* t) { return t->Accept(); }, true},
        {"decline", [](TaskItem* t) { return t->Decline(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TaskItem* task = c.received ? ReceivedRequest() : NewTask(L"kaputt");
        ASSERT_NE(task, nullptr);
        if (!c.received) AddTo(task, L"bob@example.org");
        Hold(task);
        // The opener is swapped around the one call, with only EXPECT checks in between, so the
        // global is restored before anything can end the case early.
        g_jobPropertyOpener = FailingOpener;
        ClearLog();
        EXPECT_EQ(c.act(task), E_FAIL);
        g_jobPropertyOpener = KNOpenProperty;
        EXPECT_EQ(ReadLog().find(" code=90 "), std::string::npos) << "nothing was handed in";
        EXPECT_TRUE(Jobs().empty());
        task->Release();
    }
    // Without recipients a request fails even with a working job writer.
    TaskItem* lonely = NewTask(L"niemand");
    EXPECT_EQ(lonely->Send(Missing(), Missing()), E_FAIL) << "a request needs recipients";
    lonely->Release();
}

// Command 0 with a saved mail entry records the task's recipient as a forward of that mail, marks
// the mail forwarded and sends nothing.
TEST_F(TaskItemTest, ExecCommandWritesTheForwardRecordOfAMailEntry)
{
    // A mail entry of the folder.
    MessageItem* made = nullptr;
    ASSERT_EQ(m_folder->NewItem(KnEMailItem, &made), S_OK);
    MailItem* mail = nullptr;
    made->QueryInterface(__uuidof(MailItem), reinterpret_cast<void**>(&mail));
    made->Release();
    Addresses* list = nullptr;
    mail->get_Recipients(&list);
    VARIANT address = Bstr(L"zoe@example.org");
    LONG index = 0;
    list->Add(address, Missing(), Long(0), &index);
    VariantClear(&address);
    list->Release();
    // The mail must be a saved entry with its own recipient, so the test can check that the entry
    // is marked and its recipients stay its own.
    ASSERT_EQ(mail->Save(Missing(), Long(1)), S_OK);
    mail->Release();
    MessageItem* item = nullptr;
    ASSERT_EQ(m_folder->ItemFromID(Long(0), Long(34), &item), S_OK);
    ASSERT_EQ(item->QueryInterface(__uuidof(MailItem), reinterpret_cast<void**>(&mail)), S_OK);
    item->Release();

    TaskItem* task = NewTask(L"weiter");
    AddTo(task, L"bob@example.org");
    VARIANT in;
    V_VT(&in) = VT_DISPATCH;
    V_DISPATCH(&in) = mail;
    VARIANT result;
    VariantInit(&result);
    ClearLog();
    ASSERT_EQ(task->ExecCommand(0, in, &result), S_OK);
    EXPECT_EQ(V_VT(&result), VT_BOOL);
    EXPECT_EQ(V_BOOL(&result), VARIANT_TRUE);
    std::string log = ReadLog();
    // The entry update is logged as code 18 with sub 34; " C=4 " must follow that line.
    size_t mark = log.find(" code=18 sub=34 ");
    ASSERT_NE(mark, std::string::npos) << log;
    EXPECT_NE(log.find(" C=4 ", mark), std::string::npos) << "marked forwarded in FlagsEx";
    EXPECT_EQ(log.find(" code=90 "), std::string::npos) << "nothing is sent";

    // The mail is the folder's only entry, since the task is never saved.
    SendRec entry = Entries()[0];
    char base[MAX_PATH] = {};
    Object()->LocalizePath(GetSendRecString(&entry, kSRFileName), base);
    uint8_t value[1008] = {};
    // Property 39 holds the forward: a four-byte kind (0 for a To address) and, from byte 8, a
    // typed string list whose entry 1 is the forwarded address.
    ASSERT_GT(KNGetProperty(base, 39, value, sizeof value, 0), 8);
    uint32_t kind = 99;
    memcpy(&kind, value, 4);
    EXPECT_EQ(kind, 0u) << "a forward of a To address";
    EXPECT_STREQ(GetTypedString(nullptr, reinterpret_cast<char*>(value + 8), 1000, 1), "bob@example.org");
    list = nullptr;
    mail->get_Recipients(&list);
    Address* first = nullptr;
    ASSERT_EQ(list->Item(Long(0), &first), S_OK);
    BSTR text = nullptr;
    first->get_EMail(&text);
    EXPECT_EQ(Text(text), L"zoe@example.org") << "the mail has its own recipients back";
    first->Release();
    list->Release();
    mail->Release();
    task->Release();

    // A mail entry whose files cannot be written: the failure is reported.
    SendRec ghost = entry;
    SetSendRecString(&ghost, "C:\\nowhere\\at\\all\\x", kSRFileName);
    ASSERT_EQ(MakeRecordItem(m_folder, 2, ghost, 0, false, &item), S_OK);
    task = NewTask(L"weiter");
    AddTo(task, L"bob@example.org");
    V_DISPATCH(&in) = item;
    VariantInit(&result);
    EXPECT_EQ(task->ExecCommand(0, in, &result), E_FAIL);
    item->Release();
    task->Release();
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Task requests sent signed and encrypted (with the certificates of check_smime.py)

#include "../formats/smimeclient.h"

// These tests are skipped unless the certificate directory is set; alice and bob get certificates,
// and the root is added as a trusted CA.
class SmimeTaskTest : public TaskItemTest {
protected:
    void SetUp() override
    {
        TaskItemTest::SetUp();
        // A fatal failure in the base setup stops here, before the certificate steps.
        if (HasFatalFailure()) return;
        if (testsupport::SmimeDir().empty()) GTEST_SKIP() << "run by check_smime.py, which makes the certificates";
        ASSERT_TRUE(testsupport::ImportUser("alice") && testsupport::ImportUser("bob") &&
                    testsupport::AddDer("ca", "ROOT"));
    }

    // A held task to one recipient with a body whose text must not appear outside the protected
    // message; the callback records each recipient for which a certificate is looked up.
    TaskItem* ProtectedTask(const wchar_t* to, bool sign, bool encrypt)
    {
        TaskItem* task = NewTask(L"Auftrag");
        if (!task) return nullptr;
        AddTo(task, to);
        FormattedText* body = nullptr;
        EXPECT_EQ(task->get_BodyText(&body), S_OK);
        BSTR text = SysAllocString(L"Geheime Anweisung");
        body->put_PlainText(text);
        SysFreeString(text);
        body->Release();
        Hold(task);
        MessageOptions* options = nullptr;
        EXPECT_EQ(task->get_Options(&options), S_OK);
        options->put_SMIMESigned(sign ? VARIANT_TRUE : VARIANT_FALSE);
        options->put_SMIMECrypted(encrypt ? VARIANT_TRUE : VARIANT_FALSE);
        options->SetSendNotify(&callback);
        options->Release();
        return task;
    }

    testsupport::StoreCallback callback;
};

// A task request sent signed and encrypted: the job holds its instruction only inside the envelope,
// which opens for the recipient into a signed message that holds it.
TEST_F(SmimeTaskTest, ARequestTravelsOnlyInItsEnvelope)
{
    TaskItem* task = ProtectedTask(L"bob@example.org", true, true);
    ASSERT_NE(task, nullptr);
    ASSERT_EQ(task->Send(Missing(), Missing()), S_OK);
    task->Release();
    std::vector<SendRec> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    const std::string jobText = ReadFile(GetSendRecString(&jobs[0], kSRFileName));
    EXPECT_NE(jobText.find("@@DATAFORMAT eMail, 15"), std::string::npos) << jobText;
    // The job sets two flags in the word at 8, one for signing and one for encryption.
    EXPECT_NE(jobText.find("@@SETSRFLAGS 8, 4, -1, 512"), std::string::npos) << jobText;
    EXPECT_NE(jobText.find("@@SETSRFLAGS 8, 4, -1, 1024"), std::string::npos) << jobText;
    EXPECT_EQ(jobText.find("Geheime"), std::string::npos) << jobText;
    // The certificate lookup was made once, for bob.
    EXPECT_EQ(callback.asked, std::vector<std::string>{"bob@example.org"});
    std::string base = GetSendRecString(&jobs[0], kSRFileName);
    // The job file name without its extension is the base of its property files.
    base = base.substr(0, base.find_last_of('.'));
    EXPECT_EQ(ReadFile(base + ".001").find("Geheime"), std::string::npos);
    // Asking with a null buffer gives the length of property 18, which holds the protected
    // message; it is then read into a buffer of that size.
    const int n = KNGetProperty(base.c_str(), 18, nullptr, 0, 0);
    ASSERT_GT(n, 0) << "the envelope";
    std::string message(size_t(n), '\0');
    KNGetProperty(base.c_str(), 18, &message[0], n, 0);
    EXPECT_EQ(message.find("Geheime"), std::string::npos);
    std::string signedMessage, inner;
    // The envelope opens to the signed message, which opens to the inner text with the body.
    EXPECT_EQ(testsupport::Unwrap(message, &signedMessage), 0u);
    EXPECT_EQ(testsupport::Unwrap(signedMessage, &inner), 0u) << signedMessage;
    EXPECT_NE(inner.find("Geheime Anweisung"), std::string::npos) << inner;
}

// A signed request keeps its text in the job beside the signature; a recipient without a certificate
// gets no encrypted request, and the send says so.
TEST_F(SmimeTaskTest, SignedOnlyOrWithoutACertificate)
{
    struct Case {
        const char* label;
        const wchar_t* to;
        bool encrypt;
        bool sent;
    } const cases[] = {
        {"signed only", L"dora@example.org", false, true},
        {"encrypted for someone without a certificate", L"dora@example.org", true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        const size_t before = Jobs().size();
        // Signing and encryption are exclusive here: each case either signs or encrypts.
        TaskItem* task = ProtectedTask(k.to, !k.encrypt, k.encrypt);
        ASSERT_NE(task, nullptr);
        EXPECT_EQ(task->Send(Missing(), Missing()) == S_OK, k.sent);
        task->Release();
        std::vector<SendRec> jobs = Jobs();
        ASSERT_EQ(jobs.size(), before + (k.sent ? 1 : 0));
        if (!k.sent) continue;
        std::string base = GetSendRecString(&jobs.back(), kSRFileName);
        base = base.substr(0, base.find_last_of('.'));
        const int n = KNGetProperty(base.c_str(), 18, nullptr, 0, 0);
        ASSERT_GT(n, 0);
        std::string message(size_t(n), '\0');
        KNGetProperty(base.c_str(), 18, &message[0], n, 0);
        std::string inner;
        // The signed message opens in a single step to the text holding the body.
        EXPECT_EQ(testsupport::Unwrap(message, &inner), 0u);
        EXPECT_NE(inner.find("Geheime Anweisung"), std::string::npos) << inner;
    }
}
