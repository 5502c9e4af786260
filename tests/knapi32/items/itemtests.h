// What the task and calendar item tests share: record bytes at an offset, dates, the files an entry or
// job leaves behind, and a logged-on account with a new folder of the user's archive for the items.
#pragma once
#include "../core/accountfixture.h"
#include "core/archive.h"
#include "propfile.h"
#include "sendrec.h"
#include "core/timeutil.h"
#include "items/jobfile.h"
#include <oleauto.h>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kntest {

inline bool Answers(IUnknown* object, REFIID iid)
{
    IUnknown* p = nullptr;
    if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&p))) || !p) return false;
    p->Release();
    return true;
}

// The item's interface I (one reference), or NULL when it has none or there is no item.
template <class I>
I* QueryAs(IUnknown* item)
{
    I* result = nullptr;
    if (item) item->QueryInterface(__uuidof(I), reinterpret_cast<void**>(&result));
    return result;
}

inline uint32_t Word(const knapi::SendRec& record, int offset)
{
    uint32_t value = 0;
    memcpy(&value, reinterpret_cast<const uint8_t*>(&record) + offset, 4);
    return value;
}

inline void PutWord(knapi::SendRec& record, int offset, uint32_t value)
{
    memcpy(reinterpret_cast<uint8_t*>(&record) + offset, &value, 4);
}

inline uint8_t Byte(const knapi::SendRec& record, int offset)
{
    return reinterpret_cast<const uint8_t*>(&record)[offset];
}

inline void PutByte(knapi::SendRec& record, int offset, uint8_t value)
{
    reinterpret_cast<uint8_t*>(&record)[offset] = value;
}

inline VARIANT Date(double date)
{
    VARIANT v;
    V_VT(&v) = VT_DATE;
    V_DATE(&v) = date;
    return v;
}

// An OLE date of seconds since 1970, the way the items convert it back.
inline double DateOf(int32_t seconds)
{
    double date = 0;
    knapi::UnixTimeToOleDate(seconds, &date);
    return date;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The records of an archive's or the job list's record file.
inline std::vector<knapi::SendRec> Records(const std::string& file)
{
    std::string data = ReadFile(file);
    std::vector<knapi::SendRec> out(data.size() / sizeof(knapi::SendRec));
    if (!out.empty()) memcpy(out.data(), data.data(), out.size() * sizeof(knapi::SendRec));
    return out;
}

// A property opener for the job writers that fails every open.
inline knapi::PropertyHandle* __stdcall FailingOpener(const char*, int) { return nullptr; }

// The path of the Internet message file that Account.ExecCommand 13 writes for the mail item; empty,
// with a test failure, when the command gives none.
inline std::string WriteAsEml(Account* account, MailItem* mail)
{
    VARIANT item, result;
    V_VT(&item) = VT_DISPATCH;
    V_DISPATCH(&item) = mail;
    VariantInit(&result);
    EXPECT_EQ(account->ExecCommand(13, item, &result), S_OK);
    char path[MAX_PATH] = {};
    if (V_VT(&result) == VT_BSTR)
        WideCharToMultiByte(CP_ACP, 0, V_BSTR(&result), -1, path, sizeof path, nullptr, nullptr);
    else
        ADD_FAILURE() << "no message file";
    VariantClear(&result);
    return path;
}

// A logged-on account with a new folder of the user's archive (m_folder, its path m_path); the job
// writers' property opener is put back afterwards.
class ItemFolderTest : public AccountTest {
protected:
    // Logs on as alice and makes the folder; call it last in SetUp.
    void LogOnWithFolder(const char* name)
    {
        ASSERT_EQ(LogOn(), S_OK);
        m_folder = MakeUserArchive(name, m_path);
        ASSERT_NE(m_folder, nullptr);
    }
    void TearDown() override
    {
        knapi::g_jobPropertyOpener = ::KNOpenProperty;
        if (m_folder) m_folder->Release();
        AccountTest::TearDown();
    }

    knapi::CArchive* m_folder = nullptr;
    std::string m_path;
};

} // namespace kntest
