// The desktop's side of whole phases against the Python device peer (devicepeer/run_peer_tests.py),
// which starts these cases one at a time with QUILLET_PEER_DIR naming a fresh folder for the case's
// files, connects to the listening link and checks what arrives there. Without that variable the
// cases are skipped: they need the peer on the other end.
#include "afx.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "archiveconfig.h"
#include "identries.h"
#include "idfiles.h"
#include "itemframes.h"
#include "linkkeepalive.h"
#include "mailmessage.h"
#include "mysocket.h"
#include "receiveproc.h"
#include "runcontext.h"
#include "runstate.h"
#include "sendback.h"
#include "syncrecords.h"
#include "settings.h"
#include "zarvoclt.h"

namespace {

std::string PeerDir()
{
    char value[MAX_PATH] = "";
    DWORD n = GetEnvironmentVariableA("QUILLET_PEER_DIR", value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value) : std::string();
}

IDEntry* ItemID(LONG number, const char* serverID, DWORD checksum)
{
    auto* id = new IDEntry;
    id->KeyKind = true;
    id->DeviceNumber = number;
    id->ServerID = serverID;
    id->Checksum = checksum;
    return id;
}

IDEntry* MailID(const char* entryID, const char* serverID, DWORD time2Low)
{
    auto* id = new IDEntry;
    id->SetWithTimes(entryID, serverID, 0, 0x10, 0x20, time2Low, 0x01D00000, false);
    return id;
}

class DevicePeerLink : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = PeerDir();
        if (dir.empty()) GTEST_SKIP() << "runs against the Python device peer";
        ClearGroups();
        ErrorFlag = 0;
        AttachmentErrorCount = 0;
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", (dir + "\\answers.txt").c_str());
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", (dir + "\\boxes.log").c_str());
        ZARVOCLT_SetThreadLocale("ENG");
        ASSERT_EQ(StartWinsock(), 0);
        ASSERT_EQ(DeviceSocket.CreateSoc(), 1);
        ASSERT_EQ(DeviceSocket.BindSoc(), 1);
        ASSERT_EQ(DeviceSocket.ListenSoc(), 1);
        ASSERT_EQ(DeviceSocket.AcceptSoc(), 1);
    }
    void TearDown() override
    {
        if (dir.empty()) return;
        DeviceSocket.CloseAll();
        WSACleanup();
        ClearGroups();
        SetIDFileFolder("");
        ErrorFlag = 0;
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", nullptr);
        SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", nullptr);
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

    std::string dir;
};

// The end of a run: every group takes part, so all seven files go out in their order, then the end
// marker. The peer checks the order, the records and, in the wrong-echo case, the message.
TEST_F(DevicePeerLink, IDFileTransfer)
{
    SetIDFileFolder((dir + "\\ids").c_str());
    CreateDirectoryA((dir + "\\ids").c_str(), nullptr);
    ArchiveEntry* inbox = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
    inbox->IDList.Add(MailID("IN-1", "\\u\\in\\1.0", 0x111));
    inbox->IDList.Add(MailID("IN-2", "\\u\\in\\2.0", 0x222));
    AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\sent", 2)->IDList.Add(MailID("SENT-1", "\\u\\sent\\1.0", 0x333));
    AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\trash", 3)->IDList.Add(MailID("DEL-1", "\\u\\trash\\1.0", 0x444));
    AddEntry(Jobs, "\\\\srv\\kerno\\archive\\u\\jobs")->IDList.Add(MailID("JOB-1", "\\u\\jobs\\1.0", 0x555));
    AddEntry(Addresses, "\\\\srv\\kerno\\archive\\u\\addr")->IDList.Add(ItemID(41, "\\u\\addr\\1.0", 0xA1));
    AddEntry(Tasks, "\\\\srv\\kerno\\archive\\u\\tasks", 0, 3)->IDList.Add(ItemID(42, "\\u\\tasks\\1.0", 0xA2));
    AddEntry(Dates, "\\\\srv\\kerno\\archive\\u\\cal");

    // The handheld waits through the write-back, as in a run, with word from the desktop now and then.
    StartLinkKeepAlive(DeviceSocket, KeepAliveForm::FileHeader, 30);
    Sleep(200);
    StopLinkKeepAlive();
    SaveAllFiles(ProcessRun());

    EXPECT_EQ(inbox->IDList.GetSize(), 0) << "the mail lists are emptied once written";
    EXPECT_EQ(ErrorFlag, 0) << "a failed transfer is shown but does not fail the run";
}

// The device's items: the peer sends two mails with attachments, this side stores what it may and
// writes what it kept to received.txt for the peer's checks.
TEST_F(DevicePeerLink, ReceivePhase)
{
    ArchiveEntry* inbox = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
    inbox->IsDefault = true;
    SyncTempFolder = (dir + "\\Temp\\").c_str();

    SYSTEMTIME now;
    GetLocalTime(&now);
    ASSERT_EQ(DeviceSocket.SendDataEx(&now, sizeof now), static_cast<int>(sizeof now));
    EXPECT_EQ(ReceiveThread(nullptr), 1u);
    EXPECT_EQ(ErrorFlag, 0);

    std::ofstream out(dir + "\\received.txt", std::ios::binary);
    out << "errors|" << AttachmentErrorCount.load() << "\n";
    for (INT_PTR i = 0; i < inbox->DeviceItems.GetSize(); i++) {
        auto* mail = static_cast<CMailMessage*>(inbox->GetDeviceItem(i));
        out << "mail|" << (LPCSTR)mail->DeviceEntryID << "|" << (LPCSTR)mail->ServerID << "|" << mail->ArchiveType
            << "|" << (LPCSTR)mail->Subject << "\n";
        for (const MailAttachment& att : mail->Attachments)
            out << "att|" << (LPCSTR)att.FileName << "|" << (LPCSTR)att.Path << "|" << att.FileSize << "\n";
    }
}

// The device's items of every other kind: jobs, contacts, tasks and appointments (one recurring, some
// deleted, one deleted in a one-way calendar). What each entry kept, and the ID records of what it
// did not keep, go to items.txt for the peer's checks.
TEST_F(DevicePeerLink, ReceiveItems)
{
    ArchiveEntry* jobs = AddEntry(Jobs, "\\\\srv\\kerno\\archive\\u\\jobs");
    jobs->IsDefault = true;
    // The configured path may be written in any case; server IDs are lower case.
    ArchiveEntry* addr = AddEntry(Addresses, "\\\\SRV\\Kerno\\Archive\\U\\Addr");
    addr->IsDefault = true;
    ArchiveEntry* tasks = AddEntry(Tasks, "\\\\srv\\kerno\\archive\\u\\tasks");
    // New tasks go to a one-way archive: the device's copy is only remembered.
    ArchiveEntry* oneWayTasks = AddEntry(Tasks, "\\\\srv\\kerno\\archive\\u\\tasks1w", 0, 3);
    oneWayTasks->IsDefault = true;
    ArchiveEntry* cal = AddEntry(Dates, "\\\\srv\\kerno\\archive\\u\\cal");
    cal->IsDefault = true;
    ArchiveEntry* oneWay = AddEntry(Dates, "\\\\srv\\kerno\\archive\\u\\cal2", 0, 3);
    SyncTempFolder = (dir + "\\Temp\\").c_str();

    SYSTEMTIME now;
    GetLocalTime(&now);
    ASSERT_EQ(DeviceSocket.SendDataEx(&now, sizeof now), static_cast<int>(sizeof now));
    EXPECT_EQ(ReceiveThread(nullptr), 1u);
    EXPECT_EQ(ErrorFlag, 0);

    std::ofstream out(dir + "\\items.txt", std::ios::binary);
    out << "errors|" << AttachmentErrorCount.load() << "\n";
    out << "counts|" << DeviceItemCounts[DeviceCountMail] << "|" << DeviceItemCounts[DeviceCountJobs] << "|"
        << DeviceItemCounts[DeviceCountAddresses] << "|" << DeviceItemCounts[DeviceCountTasks] << "|"
        << DeviceItemCounts[DeviceCountAppointments] << "\n";
    out << "runtime|" << DeviceRunTime.dwHighDateTime << "|" << DeviceRunTime.dwLowDateTime << "\n";
    for (INT_PTR i = 0; i < jobs->DeviceItems.GetSize(); i++) {
        auto* job = static_cast<CMailMessage*>(jobs->GetDeviceItem(i));
        out << "job|" << (LPCSTR)job->DeviceEntryID << "|" << (LPCSTR)job->ServerID << "|" << (int)job->Deleted
            << "|" << job->ArchiveType << "|" << (LPCSTR)job->Subject << "|" << (LPCSTR)job->ArchiveFolder << "\n";
        for (const MailAttachment& att : job->Attachments)
            out << "att|" << (LPCSTR)att.FileName << "|" << (LPCSTR)att.Path << "|" << att.FileSize << "\n";
    }
    for (INT_PTR i = 0; i < addr->DeviceItems.GetSize(); i++) {
        auto* c = static_cast<CSyncAddressRecord*>(addr->GetDeviceItem(i));
        out << "addr|" << c->DeviceNumber << "|" << (LPCSTR)c->ServerID << "|" << (int)c->Deleted << "|"
            << (LPCSTR)c->ArchiveFolder << "|" << (LPCSTR)c->FirstName << "|" << (LPCSTR)c->LastName << "|"
            << (LPCSTR)c->EMail << "|" << (LPCSTR)c->Notes << "|" << c->Checksum << "\n";
        if (c->DeviceNumber != 504) continue;
        // Every text, in the order of the device's tags, to show that each tag lands in its field.
        const CString* texts[] = {&c->DisplayName, &c->MiddleInitial, &c->Company,     &c->FirstName,
                                  &c->LastName,    &c->Salutation,    &c->Title,       &c->Street,
                                  &c->ZipCode,     &c->City,          &c->Country,     &c->State,
                                  &c->PhoneOffice, &c->PhonePrivate,  &c->PhoneMobile, &c->FaxNumber,
                                  &c->AltFaxNumber, &c->EMail,        &c->AltEMail,    &c->SMSNumber,
                                  &c->WebSite,     &c->Birthday,      &c->Notes};
        out << "texts";
        for (const CString* text : texts) out << "|" << (LPCSTR)*text;
        out << "\n";
    }
    for (INT_PTR i = 0; i < tasks->DeviceItems.GetSize(); i++) {
        auto* t = static_cast<CSyncTaskRecord*>(tasks->GetDeviceItem(i));
        out << "task|" << t->DeviceNumber << "|" << (LPCSTR)t->ServerID << "|" << (int)t->Deleted << "|"
            << (LPCSTR)t->Subject << "|" << t->Importance << "|" << t->Complete << "|" << t->DueTime.dwHighDateTime
            << "|" << t->DueTime.dwLowDateTime << "|" << t->ReminderSet << "|" << (LPCSTR)t->Body << "|" << t->Checksum
            << "|" << t->StartTime.dwLowDateTime << "|" << t->ReminderTime.dwLowDateTime << "\n";
    }
    for (ArchiveEntry* entry : {cal, oneWay}) {
        for (INT_PTR i = 0; i < entry->DeviceItems.GetSize(); i++) {
            auto* a = static_cast<CSyncCalendarRecord*>(entry->GetDeviceItem(i));
            out << "date|" << (entry == cal ? "cal" : "cal2") << "|" << a->DeviceNumber << "|" << (LPCSTR)a->ServerID
                << "|" << (int)a->Deleted << "|" << (LPCSTR)a->Subject << "|" << (LPCSTR)a->Location << "|"
                << a->AllDayEvent << "|" << a->IsRecurring << "|" << a->DayOfMonth << "|" << a->MonthOfYear << "|"
                << a->Interval << "|" << a->Instance << "|" << a->RecurrenceType << "|" << a->NoEndDate << "|"
                << a->PatternEndDate.dwHighDateTime << "|" << a->Checksum << "|" << a->DayOfWeekMask << "|"
                << (LPCSTR)a->Body << "|" << (LPCSTR)a->ExtraText << "|" << a->StartTime.dwLowDateTime << "|"
                << a->EndTime.dwLowDateTime << "|" << a->ReminderSet << "|" << a->ReminderLead << "|" << a->BusyStatus
                << "|" << a->Sensitivity << "|" << (LPCSTR)a->AttendeeText << "\n";
            for (const MailRecipient& person : a->Attendees)
                out << "attendee|" << (LPCSTR)person.DisplayName << "|" << (LPCSTR)person.Address << "|" << person.Type << "\n";
        }
    }
    EXPECT_EQ(oneWayTasks->DeviceItems.GetSize(), 0);
    for (ArchiveEntry* entry : {jobs, addr, tasks, oneWayTasks, cal, oneWay}) {
        for (INT_PTR i = 0; i < entry->IDList.GetSize(); i++) {
            auto* id = static_cast<IDEntry*>(entry->IDList.GetAt(i));
            out << "id|" << (LPCSTR)entry->GetPath().Mid(19) << "|" << id->DeviceNumber << "|" << (LPCSTR)id->ServerID
                << "\n";
        }
        for (INT_PTR i = 0; i < entry->DeviceDeleteList.GetSize(); i++) {
            auto* id = static_cast<IDEntry*>(entry->DeviceDeleteList.GetAt(i));
            out << "deleted|" << (LPCSTR)entry->GetPath().Mid(19) << "|" << id->DeviceNumber << "|"
                << (LPCSTR)id->ServerID << "\n";
        }
    }
}

// A frame whose payload ends before the announced size: the phase fails with the communication
// message and keeps nothing of that frame.
TEST_F(DevicePeerLink, ShortPayload)
{
    ArchiveEntry* addr = AddEntry(Addresses, "\\\\srv\\kerno\\archive\\u\\addr");
    addr->IsDefault = true;
    SYSTEMTIME now;
    GetLocalTime(&now);
    ASSERT_EQ(DeviceSocket.SendDataEx(&now, sizeof now), static_cast<int>(sizeof now));
    EXPECT_EQ(ReceiveThread(nullptr), 0u);
    EXPECT_NE(ErrorFlag, 0);
    EXPECT_EQ(addr->DeviceItems.GetSize(), 1) << "the first contact was complete";
}

// Attachment data that end before the announced size: the phase fails, the part already written is
// removed and the mail is not kept.
TEST_F(DevicePeerLink, ShortAttachmentData)
{
    ArchiveEntry* inbox = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
    inbox->IsDefault = true;
    SyncTempFolder = (dir + "\\Temp\\").c_str();
    SYSTEMTIME now;
    GetLocalTime(&now);
    ASSERT_EQ(DeviceSocket.SendDataEx(&now, sizeof now), static_cast<int>(sizeof now));
    EXPECT_EQ(ReceiveThread(nullptr), 0u);
    EXPECT_NE(ErrorFlag, 0);
    EXPECT_EQ(inbox->DeviceItems.GetSize(), 0);
}

// The desktop's items: a mail with two attachments (one of 5000 bytes, one whose file is gone), a
// new contact the device does not store and a deleted one. The peer checks the frames; the ID
// records its answers produced go to sentback.txt.
TEST_F(DevicePeerLink, SendBackPhase)
{
    std::string report = dir + "\\report.bin";
    {
        std::ofstream data(report, std::ios::binary);
        for (int i = 0; i < 5000; i++) data.put(static_cast<char>(i * 7));
    }
    ArchiveEntry* inbox = AddEntry(Mail, "\\\\srv\\kerno\\archive\\u\\in", 1);
    auto* mail = new CMailMessage;
    mail->ServerID = "\\u\\in\\5.0";
    mail->ArchiveType = 1;
    mail->Subject = "to the handheld";
    mail->Checksum = 1234;
    MailAttachment att;
    att.FileName = "report.bin";
    att.Path = report.c_str();
    att.FileSize = 5000;
    mail->Attachments.push_back(att);
    att.FileName = "gone.txt";
    att.Path = (dir + "\\gone.txt").c_str();
    att.FileSize = 10;
    mail->Attachments.push_back(att);
    inbox->AddServerItem(mail);

    ArchiveEntry* addr = AddEntry(Addresses, "\\\\srv\\kerno\\archive\\u\\addr");
    auto* contact = new CSyncAddressRecord;
    contact->ServerID = "\\u\\addr\\1.0";
    contact->LastName = "Meyer";
    contact->Checksum = 77;
    addr->AddServerItem(contact);
    auto* deleted = new CSyncAddressRecord;
    deleted->ServerID = "\\u\\addr\\2.0";
    deleted->Deleted = 1;
    addr->AddServerItem(deleted);
    addr->IDList.Add(ItemID(9, "\\u\\addr\\2.0", 5));

    DeviceRunTime.dwLowDateTime = 0x89ABCDEF;
    DeviceRunTime.dwHighDateTime = 0x01DA1234;
    SyncStatistics = SyncStatisticsBlock();
    // The handheld waits through the read-out and the compare, as in a run.
    StartLinkKeepAlive(DeviceSocket, KeepAliveForm::ItemHeader, 30);
    Sleep(200);
    StopLinkKeepAlive();
    EXPECT_EQ(SendBack(nullptr), 1u);
    EXPECT_EQ(ErrorFlag, 0);

    std::ofstream out(dir + "\\sentback.txt", std::ios::binary);
    out << "errors|" << AttachmentErrorCount.load() << "\n";
    out << "newForDevice|" << SyncStatistics.Mail.NewForDevice << "|" << SyncStatistics.Addresses.NewForDevice << "\n";
    for (INT_PTR i = 0; i < inbox->IDList.GetSize(); i++) {
        auto* id = static_cast<IDEntry*>(inbox->IDList.GetAt(i));
        out << "mailid|" << (LPCSTR)id->DeviceEntryID << "|" << (LPCSTR)id->ServerID << "|" << id->Checksum << "|"
            << id->Time2.dwHighDateTime << "|" << id->Time2.dwLowDateTime << "|" << id->NoDeviceCopy << "\n";
    }
    for (INT_PTR i = 0; i < addr->IDList.GetSize(); i++) {
        auto* id = static_cast<IDEntry*>(addr->IDList.GetAt(i));
        out << "addrid|" << id->DeviceNumber << "|" << (LPCSTR)id->ServerID << "|" << id->Checksum << "|"
            << id->NoDeviceCopy << "\n";
    }
}

} // namespace
