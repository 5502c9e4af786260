// The receive phase against a desktop stand-in on a loopback connection: frames and ID files are
// queued by the test, the phase runs to its end, and its answers and what it stored are checked.
#include "devicelink.h"  // first: it brings winsock2.h ahead of windows.h
#include "common/settings_guards.h"
#include "deviceapp.h"
#include "deviceitems.h"
#include "devicesettings.h"
#include "device.h"
#include "handheld.h"
#include "pimstore.h"
#include "poomsession.h"
#include "MAPIMessage.h"
#include "mailidmap.h"
#include "receivephase.h"
#include <gtest/gtest.h>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// A new contact as the desktop sends it, with its last name "Last".
std::vector<BYTE> NewContactRecord()
{
    std::vector<BYTE> contact;
    auto put = [&contact](const void* p, size_t n) { contact.insert(contact.end(), static_cast<const BYTE*>(p), static_cast<const BYTE*>(p) + n); };
    DWORD tag = 0x900001a0, zero = 0;
    put(&tag, 4); put(&zero, 4);
    tag = 0x400001b0; put(&tag, 4); put("d", 2);
    tag = 0x700001c0; put(&tag, 4); put(&zero, 1);
    tag = 0x40000050; put(&tag, 4); put("Last", 5);
    return contact;
}

class ReceivePhaseTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        dir = Wide(folder.Path()) + L"\\device" + std::to_wstring(++devices);
        ASSERT_EQ(handheld::Status::ok, handheld::Handheld::Create(dir, &device));
        SetEnvironmentVariableW(handheld::kHandheldDirVariable, dir.c_str());

        // The program's folder, where an installed Quillmate keeps its ID files.
        std::wstring programFolder = ProgramFolder();
        for (size_t at = programFolder.find(L'\\', 1); at != std::wstring::npos; at = programFolder.find(L'\\', at + 1)) {
            std::wstring host;
            ASSERT_TRUE(wince::HostPath(programFolder.substr(0, at), &host));
            CreateDirectoryW(host.c_str(), nullptr);
        }

        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in addr = {};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
        ASSERT_EQ(0, listen(listener, 1));
        int len = sizeof addr;
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
        strcpy(g_socket->DesktopHost, "127.0.0.1");
        g_socket->DesktopPort = ntohs(addr.sin_port);
        ASSERT_TRUE(g_socket->CreateSoc());
        ASSERT_TRUE(g_socket->Connect());
        desktop = accept(listener, nullptr, nullptr);
        ASSERT_NE(INVALID_SOCKET, desktop);

        g_thisRunTime = {0x11112222, 0x01d00000};
        memset(&g_syncTimes, 0, sizeof g_syncTimes);
        memset(g_receivedFlags, 0, sizeof g_receivedFlags);
        HKEY key = nullptr;
        wince::RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\6584542\\dwSyncedOnce", 0, nullptr, 0,
                               KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (key) wince::RegCloseKey(key);
    }
    void TearDown() override
    {
        g_socket->CloseAll();
        if (desktop != INVALID_SOCKET) closesocket(desktop);
        closesocket(listener);
        if (IsPoomRunning()) ReleasePoom();
        SetEnvironmentVariableW(handheld::kHandheldDirVariable, nullptr);
    }

    void Send(const void* data, size_t n) { ASSERT_EQ(static_cast<int>(n), send(desktop, static_cast<const char*>(data), static_cast<int>(n), 0)); }
    void Frame(DWORD kind, DWORD total, const std::vector<BYTE>& payload)
    {
        DWORD header[7] = {static_cast<DWORD>(payload.size()), kind, 0, total, 0, 0, 0};
        Send(header, sizeof header);
        if (!payload.empty()) Send(payload.data(), payload.size());
    }
    void DatFile(BYTE code, const std::string& data)
    {
        DatFileHeader h = {code, static_cast<DWORD>(data.size())};
        Send(&h, sizeof h);
        if (!data.empty()) Send(data.data(), data.size());
    }
    void EndMarker() { DatFile(0, ""); }
    // What the device answered, once its side is closed.
    std::vector<BYTE> Answers()
    {
        std::vector<BYTE> all;
        char buf[4096];
        int n;
        while ((n = recv(desktop, buf, sizeof buf, 0)) > 0) all.insert(all.end(), buf, buf + n);
        return all;
    }
    std::wstring HostFile(const wchar_t* name)
    {
        std::wstring host;
        wince::HostPath(ProgramFolder() + name, &host);
        return host;
    }
    bool Exists(const wchar_t* name) { return GetFileAttributesW(HostFile(name).c_str()) != INVALID_FILE_ATTRIBUTES; }
    // The stored times and marker, as the next run would find them.
    ULONGLONG StoredCommon()
    {
        memset(&g_syncTimes, 0, sizeof g_syncTimes);
        LoadSyncTimes();
        return (ULONGLONG(g_syncTimes.Common.dwHighDateTime) << 32) | g_syncTimes.Common.dwLowDateTime;
    }
    DWORD SyncedOnce()
    {
        HKEY key = nullptr;
        DWORD value = 0, size = sizeof value;
        if (wince::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\6584542\\dwSyncedOnce", 0, KEY_READ, &key) ==
            ERROR_SUCCESS) {
            wince::RegQueryValueExW(key, L"dwSyncedOnce", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
            wince::RegCloseKey(key);
        }
        return value;
    }

    testsupport::TempFolder folder{"receive"};
    std::wstring dir;
    handheld::Handheld device;
    int devices = 0;
    SOCKET listener = INVALID_SOCKET, desktop = INVALID_SOCKET;
    const ULONGLONG runTime = 0x01d0000011112222ull;
};

TEST_F(ReceivePhaseTest, NothingToReceiveStillStoresTheIdFilesAndCompletesTheRun)
{
    Frame(0, 0, {});
    std::string big(10000, 'x');
    DatFile(1, big);
    DatFile(4, "");
    EndMarker();
    EXPECT_EQ(1u, ReceiveThread(nullptr));
    std::vector<BYTE> answers = Answers();
    ASSERT_EQ(10u, answers.size());
    EXPECT_EQ(1, answers[0]);
    DWORD size;
    memcpy(&size, &answers[1], 4);
    EXPECT_EQ(10000u, size);
    EXPECT_EQ(4, answers[5]);
    memcpy(&size, &answers[6], 4);
    EXPECT_EQ(0u, size);
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(HostFile(L"MailIDsIn.dat").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(10000u, data.nFileSizeLow);
    ASSERT_TRUE(GetFileAttributesExW(HostFile(L"AddrIDs.dat").c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(0u, data.nFileSizeLow);
    EXPECT_EQ(runTime, StoredCommon());
    EXPECT_EQ(1u, SyncedOnce());
}

TEST_F(ReceivePhaseTest, FramesAreImportedAndAnsweredUpToTheTotalCount)
{
    const std::vector<BYTE> contact = NewContactRecord();
    Frame(9, 2, {1, 2, 3}); // a kind the device does not know counts and changes nothing
    Frame(2, 2, contact);
    EndMarker();
    EXPECT_EQ(1u, ReceiveThread(nullptr));
    std::vector<BYTE> answers = Answers();
    ASSERT_EQ(4u, answers.size());
    DWORD oid;
    memcpy(&oid, answers.data(), 4);
    handheld::Item item;
    ASSERT_EQ(handheld::Status::ok, handheld::PimStore(device).Get(oid, &item));
    EXPECT_EQ(L"Last", item.fields.Text(L"LastName"));
    EXPECT_TRUE(g_receivedFlags[kExchangeContacts]);
    EXPECT_FALSE(g_receivedFlags[kExchangeMail]);
}

// The desktop's keep-alives, which it sends while it works or waits on its user between phases, are
// passed over wherever they come: before the first frame (a keep-alive says no total, and must not
// read as "nothing to receive"), between frames, and among the ID files.
TEST_F(ReceivePhaseTest, KeepAlivesArePassedOverWhereverTheyCome)
{
    const std::vector<BYTE> contact = NewContactRecord();
    Frame(kKeepAliveItemKind, 0, {});
    Frame(kKeepAliveItemKind, 0, {});
    Frame(9, 2, {1, 2, 3});
    Frame(kKeepAliveItemKind, 0, {});
    Frame(2, 2, contact);
    DatFile(kKeepAliveFileCode, "");
    DatFile(4, "");
    DatFile(kKeepAliveFileCode, "");
    EndMarker();
    EXPECT_EQ(1u, ReceiveThread(nullptr));
    EXPECT_EQ(9u, Answers().size()) << "the contact's number and the ID file's echo, nothing for a keep-alive";
    EXPECT_TRUE(Exists(L"AddrIDs.dat"));
    EXPECT_EQ(runTime, StoredCommon());
    EXPECT_EQ(1u, SyncedOnce());
}

// A desktop that stays connected but says nothing (ended while its system kept the socket, or its
// machine off) ends the run once it has been silent longer than the limit, at every wait, with nothing
// of a complete run recorded; keep-alives that come within the limit keep the wait open.
TEST_F(ReceivePhaseTest, ASilentDesktopEndsTheRunAfterTheLimit)
{
    struct SilenceLimitGuard {
        DWORD saved = g_socket->SilenceLimit;
        ~SilenceLimitGuard() { g_socket->SilenceLimit = saved; }
    } guard;
    const DWORD limit = 2000;
    const struct {
        const char* name;
        int frames;      // frames sent before the silence, of a total of 2
        bool files;      // the frames are all there; the ID-file transfer has begun
        int keepAlives;  // keep-alives every 100 ms before the silence
    } cases[] = {
        {"before the first frame", 0, false, 0},
        {"between frames", 1, false, 0},
        {"among the ID files", 2, true, 0},
        {"after keep-alives for longer than the limit", 0, false, 30},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        g_socket->SilenceLimit = limit;
        for (int i = 0; i < c.frames; ++i) Frame(9, 2, {1});
        if (c.files) DatFile(4, "");
        std::thread keepAlive([&] {
            for (int i = 0; i < c.keepAlives; ++i) {
                Sleep(100);
                Frame(kKeepAliveItemKind, 0, {});
            }
        });
        const DWORD start = GetTickCount();
        EXPECT_EQ(0u, ReceiveThread(nullptr));
        const DWORD waited = GetTickCount() - start;
        keepAlive.join();
        EXPECT_GE(waited, limit + c.keepAlives * 100 - 500) << "the run ended before the limit";
        EXPECT_EQ(0u, StoredCommon());
        EXPECT_EQ(0u, SyncedOnce());
    }
}

// A run that breaks off must leave the times and the marker of the last complete run, and no ID file
// that was not received whole.
TEST_F(ReceivePhaseTest, AbortedRunRecordsNoTimesAndKeepsNoPartialIdFile)
{
    struct Case {
        const char* what;
        int kind; // 0 header cut off, 1 reset, 2 file cut off, 3 file code 0 with data
    } cases[] = {{"header cut off", 0}, {"connection reset", 1}, {"file cut off", 2}, {"file code 0", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.kind != cases[0].kind) {
            TearDown();
            SetUp();
        }
        HANDLE old = CreateFileW(HostFile(L"AddrIDs.dat").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, old);
        CloseHandle(old);
        if (c.kind == 0) {
            Send("\x01\x02", 2);
            shutdown(desktop, SD_SEND);
        } else if (c.kind == 1) {
            Send("\x01\x02", 2);
            linger l = {1, 0};
            setsockopt(desktop, SOL_SOCKET, SO_LINGER, reinterpret_cast<char*>(&l), sizeof l);
            closesocket(desktop);
            desktop = INVALID_SOCKET;
        } else if (c.kind == 2) {
            Frame(0, 0, {});
            DatFileHeader h = {4, 100};
            Send(&h, sizeof h);
            Send("0123456789", 10);
            shutdown(desktop, SD_SEND);
        } else {
            Frame(0, 0, {});
            DatFileHeader h = {0, 3};
            Send(&h, sizeof h);
            Send("abc", 3);
            DatFile(4, "never read");
            EndMarker();
        }
        EXPECT_EQ(0u, ReceiveThread(nullptr));
        EXPECT_EQ(0u, StoredCommon());
        EXPECT_EQ(0u, SyncedOnce());
        if (c.kind >= 2) {
            std::vector<BYTE> answers = Answers();
            ASSERT_EQ(5u, answers.size());
            EXPECT_EQ(std::vector<BYTE>(5, 0), answers);
        }
        // A failed file is deleted; one the desktop never got to is kept as it was.
        EXPECT_EQ(c.kind != 2, Exists(L"AddrIDs.dat"));
    }
}

// Frames that carry no record to read: a payload of 0 bytes, a header whose total is not the
// phase's, a record cut off. The run ends at the frame, unanswered, with nothing stored and no time
// or marker recorded.
TEST_F(ReceivePhaseTest, DamagedFramesEndTheRunWithNothingStored)
{
    const std::vector<BYTE> contact = NewContactRecord();
    struct Case {
        const char* what;
        int kind; // 0 no payload, 1 another total, 2 record cut off, 3 above the link's bound
    } cases[] = {{"a payload of 0 bytes", 0},
                 {"another total in the second header", 1},
                 {"a record cut off", 2},
                 {"a frame just above the link's bound", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.kind != cases[0].kind) {
            TearDown();
            SetUp();
        }
        if (c.kind == 0) {
            Frame(2, 1, {});
        } else if (c.kind == 1) {
            Frame(9, 2, {1, 2, 3});
            Frame(2, 3, contact);
        } else if (c.kind == 2) {
            Frame(2, 1, std::vector<BYTE>(contact.begin(), contact.end() - 1));
        } else {
            // Refused on its header, before anything is allocated or read for it: the bound both
            // programs share.
            DWORD header[7] = {MaxItemPayload + 1, 2, 0, 1, 0, 0, 0};
            Send(header, sizeof header);
            Send(contact.data(), contact.size());
        }
        // The ID files would come next; the device must not get to them.
        DatFile(4, std::string(268, 'x'));
        EndMarker();
        EXPECT_EQ(0u, ReceiveThread(nullptr));
        EXPECT_TRUE(Answers().empty());
        std::vector<uint32_t> oids;
        handheld::PimStore(device).List(handheld::ItemKind::contact, &oids);
        EXPECT_TRUE(oids.empty());
        EXPECT_FALSE(Exists(L"AddrIDs.dat"));
        EXPECT_EQ(0u, StoredCommon());
        EXPECT_EQ(0u, SyncedOnce());
    }
}

// The send phase on the same link: what the desktop reads before its answers.
class SendPhaseTest : public ReceivePhaseTest {
protected:
    void SetUp() override
    {
        ReceivePhaseTest::SetUp();
        g_mailList.clear();
        g_jobList.clear();
        g_contactList.clear();
        g_taskList.clear();
        g_appointmentList.clear();
        memset(g_sentFlags, 0, sizeof g_sentFlags);
        g_settings = DeviceSettings();
        // The message store is not part of these runs.
        g_settings.eMailInbox = g_settings.eMailSent = g_settings.eMailTrash = g_settings.Jobs = 0;
        g_syncTimes.Common = {0xaaaa0001, 0x01d10000};
        g_syncTimes.Tasks = {0xbbbb0002, 0x01d20000};
    }
    void AddItem(handheld::ItemKind kind, const wchar_t* field, const wchar_t* text)
    {
        handheld::Item item = handheld::Item::New(kind);
        item.fields.SetText(field, text);
        ASSERT_EQ(handheld::Status::ok, handheld::PimStore(device).Save(item));
    }
    // The device's frames: 56 bytes of times, then each header and its payload.
    struct Frame {
        DWORD header[7];
        std::vector<BYTE> payload;
    };
    std::vector<Frame> Frames(const std::vector<BYTE>& all)
    {
        std::vector<Frame> frames;
        size_t at = 56;
        while (at + 28 <= all.size()) {
            Frame f;
            memcpy(f.header, &all[at], 28);
            at += 28;
            f.payload.assign(all.begin() + at, all.begin() + at + f.header[0]);
            at += f.header[0];
            frames.push_back(f);
        }
        EXPECT_EQ(all.size(), at);
        return frames;
    }
};

TEST_F(SendPhaseTest, NothingToSendIsOneHeaderWithTheCommonTime)
{
    EXPECT_TRUE(Get_Mails());
    g_socket->CloseAll();
    std::vector<BYTE> all = Answers();
    ASSERT_EQ(56u + 28u, all.size());
    DWORD header[7];
    memcpy(header, &all[56], 28);
    DWORD expected[7] = {0, 0, 0, 0, 0, 0xaaaa0001, 0x01d10000};
    EXPECT_EQ(0, memcmp(expected, header, 28));
}

TEST_F(SendPhaseTest, ItemsAreFramedCountedAndAnsweredByTheirSwitches)
{
    AddItem(handheld::ItemKind::contact, L"LastName", L"Not sent");
    AddItem(handheld::ItemKind::task, L"Subject", L"First");
    AddItem(handheld::ItemKind::task, L"Subject", L"Second");
    g_settings.bAddressesPPCToDeskt = 0; // read out, but neither sent nor counted
    DWORD answers[2] = {};
    Send(answers, sizeof answers);
    EXPECT_TRUE(Get_Mails());
    g_socket->CloseAll();
    std::vector<Frame> frames = Frames(Answers());
    ASSERT_EQ(2u, frames.size());
    for (const Frame& f : frames) {
        EXPECT_EQ(3u, f.header[1]);
        EXPECT_EQ(2u, f.header[3]); // the total leaves the contact out
        EXPECT_EQ(2u, f.header[4]);
        EXPECT_EQ(0xbbbb0002u, f.header[5]);
        DWORD tag;
        memcpy(&tag, f.payload.data(), 4);
        EXPECT_EQ(0x90001000u, tag);
    }
    std::string payload(frames[0].payload.begin(), frames[0].payload.end());
    EXPECT_NE(std::string::npos, payload.find("First"));
    EXPECT_TRUE(g_sentFlags[kExchangeTasks]);
    EXPECT_FALSE(g_sentFlags[kExchangeContacts]);
}

TEST_F(SendPhaseTest, MailAttachmentsAreStreamedBehindTheirMail)
{
    ASSERT_TRUE(CMAPISession::Logon(&g_mapiSession));
    g_msgStore = CMAPISession::CreateMsgStore(L"ActiveSync");
    ASSERT_TRUE(g_msgStore);
    {
        std::unique_ptr<CMAPIFolder> inbox(g_msgStore->GetFolderByIndex(kFolderInbox));
        ASSERT_TRUE(inbox);
        CMAPIMessage* m = inbox->CreateMessage();
        ASSERT_TRUE(m);
        m->SetSubject(L"With files");
        std::string big(5000, 'q');
        ASSERT_EQ(S_OK, m->AttachFile(L"big.bin", big.data(), 5000));
        ASSERT_EQ(S_OK, m->AttachFile(L"empty.bin", "", 0));
        m->Release();
        delete m;
    }
    g_settings.eMailInbox = 1;
    g_settings.Attachments = 1;
    g_settings.AttachmentMaxSize = 100;
    DWORD answer = 0;
    Send(&answer, 4);
    BOOL sent = Get_Mails();
    g_socket->CloseAll();
    std::vector<BYTE> all = Answers();
    for (CMailIDMap*& map : g_mailIDMaps) {
        delete map;
        map = nullptr;
    }
    g_msgStore->Release();
    delete g_msgStore;
    g_msgStore = nullptr;
    CMAPISession::End();
    ASSERT_TRUE(sent);

    size_t at = 56;
    auto header = [&](DWORD* h) {
        ASSERT_LE(at + 28, all.size());
        memcpy(h, &all[at], 28);
        at += 28;
    };
    DWORD h[7];
    header(h);
    EXPECT_EQ(1u, h[1]);
    EXPECT_EQ(1u, h[2]);
    at += h[0];
    const DWORD sizes[] = {5000, 0};
    for (DWORD size : sizes) {
        SCOPED_TRACE(size);
        header(h);
        EXPECT_EQ(0u, h[1]);
        EXPECT_EQ(2u, h[4]);
        ASSERT_GE(h[0], 4u);
        DWORD last;
        memcpy(&last, &all[at + h[0] - 4], 4);
        EXPECT_EQ(0x73000000u, last);
        at += h[0];
        ASSERT_LE(at + size, all.size());
        EXPECT_EQ(std::string(size, 'q'), std::string(all.begin() + at, all.begin() + at + size));
        at += size;
    }
    EXPECT_EQ(all.size(), at);
}

} // namespace
