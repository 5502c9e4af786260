// What the tests of the server read-out and the default archives share: a fresh share made by the
// embedded server's kserver with the user alice ("geheim"), ZARVO.INI pointing the server "KNTEST" at
// it (put back afterwards), a logon through the object library's COM class as the run makes it, the
// account as the run's SyncAccount, the ID files in a folder of their own, and the program's archive
// groups and desktop settings as they were.
#pragma once
#include "comhelpers.h"  // knapi32.h before archiveconfig.h: both name "Addresses"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archiveconfig.h"
#include "common/runtool.h"
#include "common/settings_guards.h"
#include "identries.h"
#include "idfiles.h"
#include "runstate.h"
#include "settings.h"

namespace servertest {

inline std::string ExeFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, n);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

// A moment from its parts, taken as it stands (no time zone applied).
inline SYSTEMTIME TimeParts(WORD year, WORD month, WORD day, WORD hour, WORD minute)
{
    SYSTEMTIME st = {};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    return st;
}

// An OLE date from its parts.
inline DATE MakeDate(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0)
{
    SYSTEMTIME st = TimeParts(year, month, day, hour, minute);
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    return date;
}

// The file time of those parts, taken as they stand.
inline FILETIME PlainFileTime(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0)
{
    const SYSTEMTIME st = TimeParts(year, month, day, hour, minute);
    FILETIME ft = {};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

inline bool SameFileTime(const FILETIME& a, const FILETIME& b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

inline VARIANT DateValue(DATE date)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_DATE;
    V_DATE(&v) = date;
    return v;
}

class BString {
public:
    explicit BString(const wchar_t* text) : m_b(SysAllocString(text)) {}
    ~BString() { SysFreeString(m_b); }
    BString(const BString&) = delete;
    BString& operator=(const BString&) = delete;
    operator BSTR() const { return m_b; }

private:
    BSTR m_b;
};

inline void EmptyGroups()
{
    for (ArchiveGroup* group : {&Mail, &Jobs, &ArchiveGroups::Addresses, &Tasks, &Dates}) group->RemoveAll();
}

class ServerTest : public ::testing::Test {
protected:
    ServerTest() : m_rootDir("KNWIN, KNTEST", "RootDir"), m_commonServer("COMMON", "Server") {}

    void SetUp() override
    {
        CoInitialize(nullptr);
        m_share = m_folder.Path() + "\\share\\";
        ASSERT_TRUE(testsupport::MakeShare(ExeFolder() + "kserver.exe", m_folder.Path() + "\\share", {{"alice", "geheim"}}));
        m_rootDir.Set(m_share.c_str());
        m_commonServer.Set("KNTEST");
        CreateDirectoryA(m_ids.c_str(), nullptr);
        SetIDFileFolder((m_ids + "\\").c_str());
        EmptyGroups();
        m_settings = SyncSettings;
        ErrorFlag = 0;
        ClosingFlag = 0;
        ProgressCounter = 0;

        LogOnAlice();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(m_account);
        SyncAccount = m_account.Get();
    }

    // A logon as alice through the object library's COM class, into m_account.
    void LogOnAlice()
    {
        CLSID clsid;
        ASSERT_EQ(S_OK, CLSIDFromProgID(L"KNOBJAPILib.NorixAPI", &clsid)) << "knapi32 is not registered";
        ComRef<IApplication> app;
        ASSERT_EQ(S_OK, CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IApplication,
                                         reinterpret_cast<void**>(app.Out())));
        ComVariant server, user, password, none;
        ComVariant::Text(server, "KNTEST");
        ComVariant::Text(user, "alice");
        ComVariant::Text(password, "geheim");
        ASSERT_EQ(S_OK, app->Logon(server.v, user.v, password.v, none.v, none.v, none.v, m_account.Out()));
    }

    void TearDown() override
    {
        SyncAccount = nullptr;
        m_account.Reset();
        EmptyGroups();
        SetIDFileFolder("");
        SyncSettings = m_settings;
        ErrorFlag = 0;
        ProgressCounter = 0;
    }

    ComRef<Archive> Special(KnArchiveTypes type)
    {
        ComRef<Archive> archive;
        EXPECT_EQ(S_OK, m_account->GetSpecialArchive(type, archive.Out()));
        return archive;
    }

    static CString ArchiveID(Archive* archive)
    {
        ComVariant id;
        if (FAILED(archive->get_ID(&id.v)) || V_VT(&id.v) != VT_BSTR) return CString();
        return CString(static_cast<LPCWSTR>(V_BSTR(&id.v)));
    }

    // A configured entry for the archive, appended to the group; the group owns it.
    static ArchiveEntry* AddEntry(ArchiveGroup& group, const CString& path, int archiveType = 0)
    {
        auto* entry = new ArchiveEntry;
        entry->SetPath(path);
        entry->ArchiveType = archiveType;
        group.Add(entry);
        return entry;
    }

    template <class T>
    ComRef<T> NewItem(Archive* archive, KnItemTypes type, REFIID iid)
    {
        ComRef<MessageItem> item;
        EXPECT_EQ(S_OK, archive->NewItem(type, item.Out()));
        ComRef<T> typed;
        EXPECT_TRUE(typed.QueryFrom(item.Get(), iid));
        return typed;
    }
    template <class T>
    static void Save(T* item)
    {
        ComVariant none;
        ASSERT_EQ(S_OK, item->Save(none.v, none.v));
    }
    // A new mail is written into its archive directly, not handed to the server as a job.
    static void SaveMail(MailItem* mail)
    {
        ComVariant none, direct;
        ComVariant::Long(direct, KnMsgSelDirect);
        ASSERT_EQ(S_OK, mail->Save(none.v, direct.v));
    }

    // The path of an item's entry file below the archive root, as the read-out forms server IDs.
    template <class Item>
    static CString FileNameOf(Archive* archive, Item* item)
    {
        ComVariant id;
        EXPECT_EQ(S_OK, item->get__ID(&id.v));
        ComRef<IMessageItem2> entry;
        EXPECT_EQ(S_OK, archive->GetArchiveEntryByID(id.v, entry.Out()));
        EntryFields fields;
        EXPECT_TRUE(fields.Open(entry.Get()));
        return fields.Text(FieldFileName);
    }

    // A file of `size` bytes in the test's folder.
    std::string MakeFile(const char* name, DWORD size, char fill = 'x')
    {
        const std::string path = m_folder.Path() + "\\" + name;
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        std::vector<char> data(size, fill);
        DWORD written = 0;
        WriteFile(file, data.data(), size, &written, nullptr);
        CloseHandle(file);
        return path;
    }

    // An ID record of the entry; a device number makes it a record keyed by number.
    static IDEntry* AddID(ArchiveEntry& entry, const CString& serverID, LONG number, DWORD checksum,
                          const char* deviceEntryID = "")
    {
        auto* id = new IDEntry;
        id->KeyKind = number != 0;
        id->DeviceNumber = number;
        id->DeviceEntryID = deviceEntryID;
        id->ServerID = serverID;
        id->ServerID.MakeLower();
        id->Checksum = checksum;
        entry.IDList.Add(id);
        return id;
    }

    // Lets the server accept the password-less "AUTH" logon of a user named in the server text.
    void AllowTrustedLogon()
    {
        WritePrivateProfileStringA("Server", "TrustedFlatLogon", "1", (m_share + "SYSTEM\\server.ini").c_str());
    }

    testsupport::TempFolder m_folder{"quillet-server"};
    std::string m_share;
    std::string m_ids = m_folder.Path() + "\\ids";
    testsupport::IniKeyGuard m_rootDir;
    testsupport::IniKeyGuard m_commonServer;
    DesktopSettings m_settings;
    ComRef<Account> m_account;
};

} // namespace servertest
