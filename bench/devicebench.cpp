// The device program's own work per item, without a desktop: the read-outs and imports of a run,
// called as the send and receive phases call them, on a handheld that syncseed.exe seeded.
//
//   devicebench DIR N      DIR holds N mails (inbox), contacts, tasks and appointments
//
// Prints one line per step: the step, the kind, the items it handled, the milliseconds and the
// milliseconds per item. The steps, in this order:
//   first read-out     every item, none of them known from ID files (the first run's send phase)
//   import new         N new items of each kind from the desktop (the first run's receive phase)
//   unchanged read-out every item (now 2 N of each kind), each paired and unchanged in the ID files
//                      (a run without changes)
//   import update      the N seeded items of each kind changed by the desktop
#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "MAPIMessage.h"
#include "device.h"
#include "deviceapp.h"
#include "taggedfields.h"
#include "devicebench.h"
#include "deviceidfiles.h"
#include "deviceitems.h"
#include "devicelink.h"
#include "handheld.h"
#include "mailidmap.h"
#include "mailimport.h"
#include "mapimsgstore.h"
#include "pimimport.h"
#include "poomsession.h"
#include "readout.h"

namespace {

using devicebench::ItemPairing;
using devicebench::MailPairing;

double Seconds()
{
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&c);
    return static_cast<double>(c.QuadPart) / static_cast<double>(f.QuadPart);
}

void Report(const char* step, const char* kind, size_t items, double seconds)
{
    std::printf("%-20s %-13s %7u items %10.1f ms %8.3f ms/item\n", step, kind, static_cast<unsigned>(items),
                seconds * 1000.0, items ? seconds * 1000.0 / static_cast<double>(items) : 0.0);
    std::fflush(stdout);
}

// Times one step; false when it failed.
bool Step(const char* step, const char* kind, const std::function<size_t()>& run)
{
    double start = Seconds();
    size_t items = run();
    double took = Seconds() - start;
    if (items == static_cast<size_t>(-1)) {
        std::fprintf(stderr, "%s %s failed\n", step, kind);
        return false;
    }
    Report(step, kind, items, took);
    return true;
}

template <class T>
void ClearList(std::vector<T*>& list)
{
    for (T* item : list) delete item;
    list.clear();
}

void ClearLists()
{
    ClearList(g_mailList);
    ClearList(g_jobList);
    ClearList(g_contactList);
    ClearList(g_taskList);
    ClearList(g_appointmentList);
}

// The ID arrays are loaded by the read-outs only while they do not exist.
void ForgetIDFiles()
{
    for (int i = 0; i < 3; ++i) {
        FreeMailIDs(i);
        delete g_mailIDArrays[i];
        g_mailIDArrays[i] = nullptr;
    }
    FreeAddrIDs();
    FreeTaskIDs();
    FreeCalendarIDs();
    delete g_addrIDArray;
    delete g_taskIDArray;
    delete g_calendarIDArray;
    g_addrIDArray = g_taskIDArray = g_calendarIDArray = nullptr;
}

MailReadOutSettings AllMailFolders()
{
    MailReadOutSettings s;
    s.eMailInbox = s.eMailSent = s.eMailTrash = 1;
    return s;
}

// Runs the four read-outs over a handheld that holds `items` of each kind; false on a failure.
bool ReadOutAll(const char* step, size_t items)
{
    auto timed = [items](BOOL ok) { return ok ? items : static_cast<size_t>(-1); };
    return Step(step, "mails", [&] { return timed(ReadOut_Emails(g_msgStore, AllMailFolders())); }) &&
           Step(step, "contacts", [&] { return timed(ReadOut_Addresses()); }) &&
           Step(step, "tasks", [&] { return timed(ReadOut_Tasks()); }) &&
           Step(step, "appointments", [&] { return timed(ReadOut_Calendars(false)); });
}

std::string Ansi(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

// Writes the ID files that pair every item of the lists with a server ID, as unchanged.
bool PairEverything()
{
    std::vector<MailPairing> mails;
    for (const CMailMessage* m : g_mailList)
        mails.push_back({Ansi(m->DeviceEntryID), "server-mail-" + Ansi(m->DeviceEntryID), m->LastModificationTime});
    auto items = [](const auto& list, const char* prefix) {
        std::vector<ItemPairing> out;
        for (const auto* item : list)
            out.push_back({item->Oid, prefix + std::to_string(item->Oid), item->Checksum});
        return out;
    };
    std::wstring folder = IDFilesFolder();
    std::wstring host;
    if (!wince::HostPath(folder, &host)) return false;
    host += L"\\";
    return devicebench::WriteMailIDFile(host + L"MailIDsIn.dat", mails) &&
           devicebench::WriteMailIDFile(host + L"MailIDsSent.dat", {}) &&
           devicebench::WriteMailIDFile(host + L"MailIDsDel.dat", {}) &&
           devicebench::WriteItemIDFile(host + L"AddrIDs.dat", items(g_contactList, "server-contact-")) &&
           devicebench::WriteItemIDFile(host + L"TaskIDs.dat", items(g_taskList, "server-task-")) &&
           devicebench::WriteItemIDFile(host + L"CalendarIDs.dat", items(g_appointmentList, "server-date-"));
}

class Answers : public MailImportLink, public ImportAnswerSink {
public:
    int Send(const void*, int n) override { return n; }
    int Recv(void*, int) override { return 0; }
    BOOL SendAnswer(const void*, int) override { return TRUE; }
};

FILETIME Time(int i, int hour)
{
    SYSTEMTIME st = {static_cast<WORD>(2024 + (i / 336) % 2), static_cast<WORD>(1 + (i / 28) % 12), 0,
                     static_cast<WORD>(1 + i % 28), static_cast<WORD>(hour), static_cast<WORD>((i * 7) % 60), 0, 0};
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

std::wstring Numbered(const wchar_t* text, int i) { return text + std::to_wstring(i); }

using taggedfields::Byte;
using taggedfields::Long;
using taggedfields::Stamp;
using taggedfields::Text;

// A server mail as the desktop sends it; entryID is empty for a mail new to the handheld.
void MailRecord(CByteBuffer& b, int i, const std::wstring& entryID, const std::wstring& serverID)
{
    Text(b, 0x40000001, entryID);
    Text(b, 0x40000002, serverID);
    Byte(b, 0x7000000C, 0);
    Long(b, 0x8000000D, 1);
    Text(b, 0x40000003, Numbered(L"Server Sender ", i));
    Text(b, 0x40000004, Numbered(L"Server Sender <sender", i) + L"@server.example.com>");
    Text(b, 0x40000006, Numbered(L"Server mail ", i));
    Stamp(b, 0x50000007, Time(i, 9));
    Stamp(b, 0x50000008, Time(i, 9));
    Long(b, 0x60000009, 1);
    Byte(b, 0x7000000B, 1);
    Text(b, 0x4000000A, Numbered(L"Body of the server mail ", i) + L"\r\nSecond line.");
    Text(b, 0x40000005, L"1;user@example.com;Quill User;");
}

void ContactRecord(CByteBuffer& b, int i, LONG oid)
{
    Long(b, 0x900001A0, static_cast<DWORD>(oid));
    Text(b, 0x400001B0, Numbered(L"server-contact-", i));
    Byte(b, 0x700001C0, 0);
    Text(b, 0x40000010, Numbered(L"Contact", i) + L", " + Numbered(L"Server", i));
    Text(b, 0x40000040, Numbered(L"Server", i));
    Text(b, 0x40000050, Numbered(L"Contact", i));
    Text(b, 0x400000A0, L"Hamburg");
    Text(b, 0x40000120, Numbered(L"contact", i) + L"@server.example.com");
}

void TaskRecord(CByteBuffer& b, int i, LONG oid)
{
    Long(b, 0x90001000, static_cast<DWORD>(oid));
    Text(b, 0x40002000, Numbered(L"server-task-", i));
    Byte(b, 0x7000E000, 0);
    Text(b, 0x40003000, Numbered(L"Server task ", i));
    Long(b, 0x9000A000, 1);
    Stamp(b, 0x50007000, Time(i, 0));
    Stamp(b, 0x50008000, Time(i + 3, 0));
    Long(b, 0x90005000, 0);
    Text(b, 0x40004000, L"");
    Long(b, 0x9000B000, static_cast<DWORD>(i % 3 == 0));
}

void AppointmentRecord(CByteBuffer& b, int i, LONG oid)
{
    Long(b, 0x90010000, static_cast<DWORD>(oid));
    Text(b, 0x40020000, Numbered(L"server-date-", i));
    Byte(b, 0x700D0000, 0);
    Text(b, 0x40030000, Numbered(L"Server appointment ", i));
    Text(b, 0x40040000, L"");
    Text(b, 0x40090000, L"Room 2");
    Long(b, 0x900E0000, 0);
    Stamp(b, 0x50070000, Time(i, 14));
    Stamp(b, 0x50080000, Time(i, 15));
    Long(b, 0x90050000, 0);
    Long(b, 0x900B0000, 2);
    Long(b, 0x900C0000, 0);
    Long(b, 0x900F0000, 0);
    Text(b, 0x40100000, L"");
}

// Imports count records of one kind; record(buffer, i) fills the i-th.
size_t Import(int count, const std::function<void(CByteBuffer&, int)>& record,
              const std::function<BOOL(const CByteBuffer&)>& apply)
{
    for (int i = 0; i < count; ++i) {
        CByteBuffer b;
        record(b, i);
        if (!apply(b)) return static_cast<size_t>(-1);
    }
    return static_cast<size_t>(count);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: devicebench DIR N\n");
        return 1;
    }
    const int n = _wtoi(argv[2]);
    SetEnvironmentVariableW(handheld::kHandheldDirVariable, argv[1]);
    // The ID files live in the program folder, which an installed device program has.
    std::wstring programFolder;
    if (!wince::HostPath(IDFilesFolder(), &programFolder) || !CreateDirectoryW(programFolder.c_str(), nullptr)) {
        std::fprintf(stderr, "no handheld in %ls\n", argv[1]);
        return 2;
    }
    if (!CMAPISession::Logon(&g_mapiSession) || !(g_msgStore = CMAPISession::CreateMsgStore(L"ActiveSync")) ||
        !InitPoom()) {
        std::fprintf(stderr, "the handheld's stores do not open\n");
        return 2;
    }
    Answers link;
    PimImportRules rules;

    bool ok = ReadOutAll("first read-out", static_cast<size_t>(n));
    ClearLists();
    ForgetIDFiles();

    ok = ok && Step("import new", "mails", [&] {
        return Import(n, [](CByteBuffer& b, int i) { MailRecord(b, i, L"", Numbered(L"server-mail-", i)); },
                      [&](const CByteBuffer& b) {
                          return ImportMail(g_msgStore, b.Data(), b.Size(), link, FindMailDesktopIDInAll);
                      });
    });
    ok = ok && Step("import new", "contacts", [&] {
        return Import(n, [](CByteBuffer& b, int i) { ContactRecord(b, i, 0); },
                      [&](const CByteBuffer& b) { return ProcessData_Address(b.Data(), b.Size(), link); });
    });
    ok = ok && Step("import new", "tasks", [&] {
        return Import(n, [](CByteBuffer& b, int i) { TaskRecord(b, i, 0); },
                      [&](const CByteBuffer& b) { return ProcessData_Task(b.Data(), b.Size(), link); });
    });
    ok = ok && Step("import new", "appointments", [&] {
        return Import(n, [](CByteBuffer& b, int i) { AppointmentRecord(b, i, 0); },
                      [&](const CByteBuffer& b) { return ProcessData_Calendar(b.Data(), b.Size(), link, rules); });
    });

    // Pairs every item as the desktop would after the run, then reads out with nothing changed.
    if (ok) {
        for (CMailIDMap*& map : g_mailIDMaps) map->Clear();
        ok = ReadOut_Emails(g_msgStore, AllMailFolders()) && ReadOut_Addresses() && ReadOut_Tasks() &&
             ReadOut_Calendars(false) && PairEverything();
        if (!ok) std::fprintf(stderr, "pairing failed\n");
    }
    std::vector<std::wstring> seededMails;
    std::vector<LONG> seededContacts, seededTasks, seededDates;
    for (const CMailMessage* m : g_mailList)
        if (seededMails.size() < static_cast<size_t>(n)) seededMails.push_back(m->DeviceEntryID);
    for (const CDeviceContact* c : g_contactList)
        if (seededContacts.size() < static_cast<size_t>(n)) seededContacts.push_back(c->Oid);
    for (const CDeviceTask* t : g_taskList)
        if (seededTasks.size() < static_cast<size_t>(n)) seededTasks.push_back(t->Oid);
    for (const CDeviceAppointment* a : g_appointmentList)
        if (seededDates.size() < static_cast<size_t>(n)) seededDates.push_back(a->Oid);
    ClearLists();
    ForgetIDFiles();
    ok = ok && ReadOutAll("unchanged read-out", 2 * static_cast<size_t>(n));
    if (ok && (!g_mailList.empty() || !g_contactList.empty() || !g_taskList.empty() || !g_appointmentList.empty())) {
        std::fprintf(stderr, "the unchanged read-out found changes: %u %u %u %u\n", unsigned(g_mailList.size()),
                     unsigned(g_contactList.size()), unsigned(g_taskList.size()), unsigned(g_appointmentList.size()));
        ok = false;
    }

    ok = ok && Step("import update", "mails", [&] {
        return Import(static_cast<int>(seededMails.size()),
                      [&](CByteBuffer& b, int i) {
                          MailRecord(b, i, seededMails[i], L"server-mail-" + seededMails[i]);
                      },
                      [&](const CByteBuffer& b) {
                          return ImportMail(g_msgStore, b.Data(), b.Size(), link, FindMailDesktopIDInAll);
                      });
    });
    ok = ok && Step("import update", "contacts", [&] {
        return Import(static_cast<int>(seededContacts.size()),
                      [&](CByteBuffer& b, int i) { ContactRecord(b, i, seededContacts[i]); },
                      [&](const CByteBuffer& b) { return ProcessData_Address(b.Data(), b.Size(), link); });
    });
    ok = ok && Step("import update", "tasks", [&] {
        return Import(static_cast<int>(seededTasks.size()),
                      [&](CByteBuffer& b, int i) { TaskRecord(b, i, seededTasks[i]); },
                      [&](const CByteBuffer& b) { return ProcessData_Task(b.Data(), b.Size(), link); });
    });
    ok = ok && Step("import update", "appointments", [&] {
        return Import(static_cast<int>(seededDates.size()),
                      [&](CByteBuffer& b, int i) { AppointmentRecord(b, i, seededDates[i]); },
                      [&](const CByteBuffer& b) { return ProcessData_Calendar(b.Data(), b.Size(), link, rules); });
    });
    ClearLists();
    ReleasePoom();
    return ok ? 0 : 2;
}
