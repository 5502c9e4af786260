// The automation base: parent lifetime, error information, enumerators and the file stream.
#include "core/automation.h"
#include "core/enumerators.h"
#include "core/module.h"
#include "core/streams.h"
#include "knapi32.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <string>

using namespace knapi;

namespace {

// The smallest automation object: the transport interface has only Parent and Account.
class TestObject : public CAutomationImpl<Kctl> {
public:
    TestObject(IDispatch* parent, bool* destroyed) : CAutomationImpl(parent), m_destroyed(destroyed) {}
    // The destructor writes through the stored flag pointer, so each test's bool must outlive the
    // object; that flag is how the tests observe destruction.
    ~TestObject() override { *m_destroyed = true; }
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(Account**) override { return E_FAIL; }

private:
    bool* m_destroyed;
};

class ModuleFixture : public ::testing::Test {
protected:
    // Attaches the module of the running executable once before any test of a derived suite runs;
    // the file stream tests inherit this through FileStreamTest.
    static void SetUpTestSuite() { AttachModule(GetModuleHandleA(nullptr)); }
};

} // namespace

TEST(AutomationObject, ParentLivesAsLongAsItsChild)
{
    bool parentGone = false, childGone = false;
    auto* parent = new TestObject(nullptr, &parentGone);
    auto* child = new TestObject(parent, &childGone);
    child->AddRef(); // the parent's only reference is the one held through the child
    // After the first AddRef the count is 1, so this call answers 2; the parent was never AddRef'd
    // itself, so only the child's hold on it keeps it alive.
    EXPECT_EQ(child->AddRef(), 2u);
    EXPECT_EQ(child->Release(), 1u);
    EXPECT_FALSE(parentGone);
    // Dropping the child's last reference destroys the child and, with it, the parent it held.
    EXPECT_EQ(child->Release(), 0u);
    EXPECT_TRUE(childGone);
    EXPECT_TRUE(parentGone);
}

TEST(AutomationObject, InternalReferencesLeaveTheParentAlone)
{
    bool parentGone = false, childGone = false;
    auto* parent = new TestObject(nullptr, &parentGone);
    parent->AddRef();
    auto* child = new TestObject(parent, &childGone);
    // The child is counted only internally here, so it takes no hold on the parent, and the
    // parent's own count reaching zero at the next line destroys it.
    child->InternalAddRef();
    parent->Release();
    EXPECT_TRUE(parentGone) << "an internal reference to a child must not keep the holder alive";
    EXPECT_EQ(child->InternalRelease(), 0u);
    EXPECT_TRUE(childGone);
}

TEST(AutomationObject, QueryInterfaceAndErrorInfoSupport)
{
    bool gone = false;
    auto* obj = new TestObject(nullptr, &gone);
    obj->AddRef();
    void* p = nullptr;
    struct Case {
        const char* label;
        IID iid;
        HRESULT expected;
    } cases[] = {
        {"own interface", IID_Kctl, S_OK},
        {"IDispatch", IID_IDispatch, S_OK},
        {"IUnknown", IID_IUnknown, S_OK},
        {"ISupportErrorInfo", IID_ISupportErrorInfo, S_OK},
        {"foreign", IID_IStream, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(obj->QueryInterface(c.iid, &p), c.expected);
        // A successful query hands back an added reference; releasing it keeps the count balanced
        // so the final Release below destroys the object.
        if (SUCCEEDED(c.expected)) static_cast<IUnknown*>(p)->Release();
        else EXPECT_EQ(p, nullptr);
    }
    // A null output pointer is rejected with E_POINTER rather than a crash.
    EXPECT_EQ(obj->QueryInterface(IID_IDispatch, nullptr), E_POINTER);

    ISupportErrorInfo* support = nullptr;
    ASSERT_EQ(obj->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_Kctl), S_OK);
    // Error information is reported for the object's own interface only; any other IID gets
    // S_FALSE.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_Account), S_FALSE);
    support->Release();
    obj->Release();
    EXPECT_TRUE(gone);
}

TEST(AutomationObject, RaisedErrorReachesTheThread)
{
    // Installs an error object on the current thread; GetErrorInfo(0, ...) then hands it to the
    // caller, who owns the returned BSTRs and must free them.
    RaiseAutomationError(IID_Account, L"Norix: The specified archive does not exist", L"NorixSOBJAPI.Account");
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR source = nullptr, description = nullptr;
    GUID guid;
    info->GetSource(&source);
    info->GetDescription(&description);
    info->GetGUID(&guid);
    EXPECT_STREQ(source, L"NorixSOBJAPI.Account");
    EXPECT_STREQ(description, L"Norix: The specified archive does not exist");
    EXPECT_TRUE(IsEqualGUID(guid, IID_Account));
    SysFreeString(source);
    SysFreeString(description);
    info->Release();
}

namespace {
// Copy callback for the enumerator: it gets the element size it was built with and ignores the
// user pointer.
void CopyInt(void* destination, const void* source, ULONG size, void*) { memcpy(destination, source, size); }
} // namespace

TEST(StandardEnum, NextSkipResetAndClone)
{
    static const int items[5] = {10, 11, 12, 13, 14};
    // Five int items of sizeof(int) each; the two Next calls below consume 10 and 11, so a clone
    // taken then starts at 12.
    auto* e = new CStandardEnum(IID_IEnumVARIANT, 5, sizeof(int), items, CopyInt, nullptr);
    int got[5] = {};
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(1, got, &fetched), S_OK);
    EXPECT_EQ(e->Next(1, got + 1, &fetched), S_OK);
    IStandardEnum* clone = nullptr;
    ASSERT_EQ(e->Clone(&clone), S_OK);
    EXPECT_EQ(clone->Next(1, got, &fetched), S_OK);
    EXPECT_EQ(got[0], 12) << "a clone continues at the position of its original";

    // The original is still at index 2, so asking for 5 yields only 12, 13 and 14: fetched is 3
    // and the result S_FALSE.
    EXPECT_EQ(e->Next(5, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 3u);
    EXPECT_EQ(got[2], 14);

    EXPECT_EQ(e->Reset(), S_OK);
    // Skipping past the end answers S_FALSE and leaves the position at the end, so the following
    // Next fetches nothing.
    EXPECT_EQ(e->Skip(7), S_FALSE);
    EXPECT_EQ(e->Next(1, got, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    EXPECT_EQ(e->Reset(), S_OK);
    EXPECT_EQ(e->Skip(5), S_OK);

    void* p = nullptr;
    EXPECT_EQ(e->QueryInterface(IID_IEnumVARIANT, &p), S_OK);
    // Balances the reference QueryInterface just added.
    e->Release();
    EXPECT_EQ(e->QueryInterface(IID_IStream, &p), E_NOINTERFACE);
    clone->Release(); // releases the original too
    e->Release();
}

namespace {
// The Ex enumerator passes no source item, so each value is built from its index alone: index *
// 100 + the user base.
void MakeVariant(void* destination, const void* source, ULONG index, void* user)
{
    EXPECT_EQ(source, nullptr);
    VARIANT* v = static_cast<VARIANT*>(destination);
    V_VT(v) = VT_I4;
    V_I4(v) = (LONG)index * 100 + *static_cast<int*>(user);
}
} // namespace

TEST(StandardEnum, ExProducesVariantsThroughTheCallback)
{
    int base = 7;
    // Three items with base 7 give 7, 107 and 207; asking for 4 returns those three and S_FALSE.
    auto* e = new CStandardEnumEx(3, MakeVariant, &base);
    VARIANT v[4];
    ULONG fetched = 0;
    EXPECT_EQ(e->Next(4, v, &fetched), S_FALSE);
    ASSERT_EQ(fetched, 3u);
    EXPECT_EQ(V_I4(&v[0]), 7);
    EXPECT_EQ(V_I4(&v[2]), 207);
    e->Release();
}

class FileStreamTest : public ModuleFixture {
protected:
    // Writes byte i as i % 251, so the expected byte at any offset k is k % 251; the narrow path
    // is kept for deletion and the wide one is returned.
    std::wstring MakeFile(size_t size)
    {
        char dir[MAX_PATH], path[MAX_PATH];
        GetTempPathA(sizeof dir, dir);
        GetTempFileNameA(dir, "kfs", 0, path);
        FILE* f = fopen(path, "wb");
        for (size_t i = 0; i < size; i++) fputc((int)(i % 251), f);
        fclose(f);
        m_path = path;
        wchar_t wide[MAX_PATH];
        MultiByteToWideChar(CP_ACP, 0, path, -1, wide, MAX_PATH);
        return wide;
    }
    void TearDown() override
    {
        if (!m_path.empty()) DeleteFileA(m_path.c_str());
    }
    std::string m_path;
};

TEST_F(FileStreamTest, MissingFileReadsAsOneZeroByte)
{
    // A missing file still reads as a single zero byte with S_FALSE, while Stat fails with
    // STG_E_ACCESSDENIED and Write is not implemented.
    auto* s = new CFileStream(nullptr, L"C:\\no\\such\\file.001");
    s->AddRef();
    char buffer[8] = {'x', 'x'};
    ULONG read = 99;
    EXPECT_EQ(s->Read(buffer, sizeof buffer, &read), S_FALSE);
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(buffer[0], 0);
    STATSTG st;
    EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), STG_E_ACCESSDENIED);
    EXPECT_EQ(s->Write(buffer, 1, nullptr), E_NOTIMPL);
    s->Release();
}

TEST_F(FileStreamTest, ReadsStatsAndCopies)
{
    std::wstring path = MakeFile(10000);
    auto* s = new CFileStream(nullptr, path.c_str());
    s->AddRef();

    STATSTG st;
    // With STATFLAG_NONAME no name is allocated, so pwcsName stays null; the nonzero mtime shows
    // the timestamp came from the file.
    ASSERT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 10000u);
    EXPECT_EQ(st.type, (DWORD)STGTY_STREAM);
    EXPECT_EQ(st.pwcsName, nullptr);
    EXPECT_NE(st.mtime.dwHighDateTime, 0u);

    IStream* target = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
    ULARGE_INTEGER n, read, written;
    n.QuadPart = 3000;
    // CopyTo advances the source position, so 3000 bytes go into the memory stream and the next
    // read starts at offset 3000.
    EXPECT_EQ(s->CopyTo(target, n, &read, &written), S_OK);
    EXPECT_EQ(read.QuadPart, 3000u);
    EXPECT_EQ(written.QuadPart, 3000u);

    // The stream goes on where the copy stopped; a short read answers S_FALSE.
    unsigned char buffer[8000];
    ULONG got = 0;
    EXPECT_EQ(s->Read(buffer, sizeof buffer, &got), S_FALSE);
    EXPECT_EQ(got, 7000u);
    // 10000 - 3000 leaves 7000 bytes, and the first of them is 3000 % 251 = 239.
    EXPECT_EQ(buffer[0], 3000 % 251);

    LARGE_INTEGER zero{};
    ULARGE_INTEGER pos;
    EXPECT_EQ(s->Seek(zero, STREAM_SEEK_SET, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 0u);
    EXPECT_EQ(s->Read(buffer, 10, &got), S_OK);
    EXPECT_EQ(got, 10u);

    target->Release();
    s->Release();
}

TEST_F(FileStreamTest, StreamKeepsItsParentAlive)
{
    bool parentGone = false;
    auto* parent = new TestObject(nullptr, &parentGone);
    // The stream holds the parent; since the parent has no other reference, releasing the stream
    // destroys both.
    auto* s = new CFileStream(static_cast<Kctl*>(parent), L"C:\\no\\file");
    s->AddRef();
    EXPECT_FALSE(parentGone);
    s->Release();
    EXPECT_TRUE(parentGone);
}

TEST(GenericStream, GrowsByStepOrRequest)
{
    // Capacity starts at 4096; Grow(10) adds one 4096 step to reach 8192, while Grow(10000),
    // larger than the step, adds the requested 10000 to reach 18192.
    CGenericStream s;
    EXPECT_EQ(s.capacity, 4096u);
    EXPECT_EQ(s.used, 0u);
    s.Grow(10);
    EXPECT_EQ(s.capacity, 8192u);
    s.Grow(10000);
    EXPECT_EQ(s.capacity, 18192u);
}
