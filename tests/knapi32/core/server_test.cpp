// The DLL as a COM server, loaded the way COM loads it: class factory, application object, and
// late binding through the embedded type library.
#include "knapi32.h"
#include <gtest/gtest.h>
#include <string>

namespace {

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);

// Each test runs against a fresh application object. The DLL is loaded once for the whole suite,
// and DllGetClassObject is resolved by name, as COM does. SetUp then asks the class factory for
// IApplication. So the application object is made through the same entry point a COM client would
// reach through the registry.
class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The apartment must exist before any COM call below. It is set up once on the suite's
        // thread and stays for every test, as does the loaded DLL.
        CoInitialize(nullptr);
        s_dll = LoadLibraryA("knapi32.dll");
        ASSERT_NE(s_dll, nullptr);
        // GetProcAddress returns a generic function pointer. The cast goes through void* to reach
        // the DllGetClassObject signature.
        s_getClassObject =
            reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(GetProcAddress(s_dll, "DllGetClassObject")));
        ASSERT_NE(s_getClassObject, nullptr);
    }

    // The factory is released as soon as the object exists, so each test holds only one reference,
    // m_app, which TearDown gives back.
    void SetUp() override
    {
        IClassFactory* factory = nullptr;
        ASSERT_EQ(s_getClassObject(CLSID_KernoAPI, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
        ASSERT_EQ(factory->CreateInstance(nullptr, IID_IApplication, reinterpret_cast<void**>(&m_app)), S_OK);
        factory->Release();
    }
    void TearDown() override
    {
        // m_app stays null when SetUp stopped before CreateInstance wrote it, so TearDown must not
        // release it then.
        if (m_app) m_app->Release();
    }

    // Calls a member by name through IDispatch, as a script client does.
    HRESULT CallByName(const wchar_t* name, WORD flags, VARIANT* args, UINT count, VARIANT* result,
                       EXCEPINFO* excep = nullptr)
    {
        DISPID id;
        LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
        HRESULT hr = m_app->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
        if (FAILED(hr)) return hr;
        // No named arguments are passed, so args are positional. IDispatch reads rgvarg in reverse
        // order, last argument first, which does not matter for the single arguments used here.
        DISPPARAMS params = {args, nullptr, count, 0};
        // Invoke always gets a place to write exception details, even when the caller passes none.
        EXCEPINFO local{};
        // Invoke writes here the index of an argument it refused; the tests do not read it.
        UINT argErr = 0;
        return m_app->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excep ? excep : &local,
                             &argErr);
    }

    static HMODULE s_dll;
    static GetClassObjectFn s_getClassObject;
    IApplication* m_app = nullptr;
};

HMODULE ServerTest::s_dll;
GetClassObjectFn ServerTest::s_getClassObject;

// This is a CLSID the DLL does not serve. The cases expect E_FAIL for it, not
// CLASS_E_CLASSNOTAVAILABLE.
const CLSID kForeignClsid = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

} // namespace

// The cases pin the exact codes DllGetClassObject returns. An unknown class, even another coclass
// of the same type library, gives E_FAIL. The served class asked for an interface other than
// IClassFactory or IUnknown gives CLASS_E_CLASSNOTAVAILABLE.
TEST_F(ServerTest, ClassObjectRequests)
{
    struct Case {
        const char* label;
        CLSID clsid;
        IID iid;
        HRESULT expected;
    } cases[] = {
        {"our class, class factory", CLSID_KernoAPI, IID_IClassFactory, S_OK},
        {"our class, IUnknown", CLSID_KernoAPI, IID_IUnknown, S_OK},
        {"foreign class", kForeignClsid, IID_IClassFactory, E_FAIL},
        {"our class, other interface", CLSID_KernoAPI, IID_IStream, CLASS_E_CLASSNOTAVAILABLE},
        {"another coclass of the library", CLSID_SiteInformation, IID_IClassFactory, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        IUnknown* p = nullptr;
        EXPECT_EQ(s_getClassObject(c.clsid, c.iid, reinterpret_cast<void**>(&p)), c.expected);
        // Only successful cases hand back a pointer, so only they are released.
        if (p) p->Release();
    }
    // A null out pointer is refused with E_POINTER before any object is made.
    EXPECT_EQ(s_getClassObject(CLSID_KernoAPI, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(ServerTest, FactoryRefusesAggregationAndForeignInterfaces)
{
    IClassFactory* factory = nullptr;
    ASSERT_EQ(s_getClassObject(CLSID_KernoAPI, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    IUnknown* p = nullptr;
    // Passing an outer unknown asks for aggregation, which the factory refuses whatever interface
    // is asked for.
    EXPECT_EQ(factory->CreateInstance(m_app, IID_IUnknown, reinterpret_cast<void**>(&p)), CLASS_E_NOAGGREGATION);
    // Here a null out pointer gives E_INVALIDARG, unlike the E_POINTER of DllGetClassObject.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IApplication, nullptr), E_INVALIDARG);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IStream, reinterpret_cast<void**>(&p)), E_FAIL);
    // The lock and unlock are balanced, so the server's lock count is back where it was when the
    // test ends.
    EXPECT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory->LockServer(FALSE), S_OK);
    EXPECT_EQ(factory->QueryInterface(IID_IStream, reinterpret_cast<void**>(&p)), E_NOINTERFACE);
    // A failed QueryInterface must clear the out pointer, not leave it as it was.
    EXPECT_EQ(p, nullptr);
    factory->Release();
}

TEST_F(ServerTest, VersionMembers)
{
    BSTR text = nullptr;
    ASSERT_EQ(m_app->get_VIntern(&text), S_OK);
    EXPECT_STREQ(text, L"217");
    SysFreeString(text);
    ASSERT_EQ(m_app->get_Description(&text), S_OK);
    EXPECT_STREQ(text, L"Norix API 8.50a 217");
    SysFreeString(text);
    LONG n = 0;
    ASSERT_EQ(m_app->get_MajorVersion(&n), S_OK);
    EXPECT_EQ(n, 8);
    ASSERT_EQ(m_app->get_MinorVersion(&n), S_OK);
    EXPECT_EQ(n, 5);
    // A null out pointer is refused rather than written through.
    EXPECT_EQ(m_app->get_VIntern(nullptr), E_POINTER);
    EXPECT_EQ(m_app->put_LoginOptions(KnLoginForceAsyncDuplicate), S_OK);

    IDispatch* parent = nullptr;
    // Parent is the application itself as IDispatch and comes back with a reference, which the
    // Release below balances.
    ASSERT_EQ(m_app->get_Parent(&parent), S_OK);
    EXPECT_EQ(parent, static_cast<IDispatch*>(m_app));
    parent->Release();
}

// The object exposes exactly one type info, index 0, and it describes IApplication, the interface
// rather than the coclass. Any other index gives DISP_E_BADINDEX.
TEST_F(ServerTest, TypeInformationOfTheClass)
{
    UINT count = 0;
    EXPECT_EQ(m_app->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(m_app->GetTypeInfoCount(nullptr), E_INVALIDARG);
    ITypeInfo* ti = nullptr;
    EXPECT_EQ(m_app->GetTypeInfo(1, 0, &ti), DISP_E_BADINDEX);
    ASSERT_EQ(m_app->GetTypeInfo(0, 0, &ti), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(ti->GetTypeAttr(&attr), S_OK);
    EXPECT_TRUE(IsEqualGUID(attr->guid, IID_IApplication));
    ti->ReleaseTypeAttr(attr);
    ti->Release();

    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(L"Description")};
    // The IDispatch contract requires IID_NULL here, and any other riid is refused.
    EXPECT_EQ(m_app->GetIDsOfNames(IID_IStream, names, 1, 0, &id), E_INVALIDARG);
    EXPECT_EQ(m_app->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
    // The DISPID must equal the one the embedded type library gives Description.
    EXPECT_EQ(id, 0x10000104);
    LPOLESTR unknown[] = {const_cast<LPOLESTR>(L"NoSuchMember")};
    EXPECT_EQ(m_app->GetIDsOfNames(IID_NULL, unknown, 1, 0, &id), DISP_E_UNKNOWNNAME);
}

TEST_F(ServerTest, LateBoundCallsReachTheVtable)
{
    VARIANT result;
    VariantInit(&result);
    ASSERT_EQ(CallByName(L"MajorVersion", DISPATCH_PROPERTYGET, nullptr, 0, &result), S_OK);
    EXPECT_EQ(V_VT(&result), VT_I4);
    EXPECT_EQ(V_I4(&result), 8);
    // result is reused without VariantClear. This leaks nothing only because the first call left a
    // VT_I4 in it.
    ASSERT_EQ(CallByName(L"VIntern", DISPATCH_PROPERTYGET, nullptr, 0, &result), S_OK);
    EXPECT_EQ(V_VT(&result), VT_BSTR);
    EXPECT_STREQ(V_BSTR(&result), L"217");
    // VariantClear frees the BSTR that VIntern returned.
    VariantClear(&result);
}

TEST_F(ServerTest, LogonRefusesArgumentsThatAreNoText)
{
    VARIANT user;
    V_VT(&user) = VT_I4;
    V_I4(&user) = 5;
    VARIANT missing;
    V_VT(&missing) = VT_ERROR;
    V_ERROR(&missing) = DISP_E_PARAMNOTFOUND;
    // This non-null sentinel is never dereferenced. It only shows whether Logon wrote the out
    // value.
    Account* account = reinterpret_cast<Account*>(1);
    // Omitted optional arguments are passed as VT_ERROR with DISP_E_PARAMNOTFOUND, the form
    // automation clients use. The second argument is a VT_I4 where text is needed.
    EXPECT_EQ(m_app->Logon(missing, user, missing, missing, missing, missing, &account), E_FAIL);
    EXPECT_EQ(account, reinterpret_cast<Account*>(1)) << "the out value is not written on failure";

    IErrorInfo* info = nullptr;
    // The failing call left an error object for this thread, and GetErrorInfo takes it and clears
    // it.
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR source = nullptr, description = nullptr;
    info->GetSource(&source);
    info->GetDescription(&description);
    EXPECT_STREQ(source, L"NorixSOBJAPI.IApplication");
    // rfind with start position 0 tests only whether the description begins with the prefix.
    EXPECT_EQ(std::wstring(description).rfind(L"Norix: ", 0), 0u);
    SysFreeString(source);
    SysFreeString(description);
    info->Release();

    // A null out pointer gives E_POINTER even when every argument is missing.
    EXPECT_EQ(m_app->Logon(missing, missing, missing, missing, missing, missing, nullptr), E_POINTER);
}

TEST_F(ServerTest, LateBoundFailureCarriesSourceAndDescription)
{
    VARIANT args[1];
    V_VT(&args[0]) = VT_I4; // the server argument as a number
    V_I4(&args[0]) = 1;
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep{};
    // Through Invoke, the E_FAIL from the vtable call comes back as DISP_E_EXCEPTION, with the
    // real code in scode.
    EXPECT_EQ(CallByName(L"Logon", DISPATCH_METHOD, args, 1, &result, &excep), DISP_E_EXCEPTION);
    EXPECT_EQ(excep.scode, E_FAIL);
    EXPECT_STREQ(excep.bstrSource, L"NorixSOBJAPI.IApplication");
    EXPECT_STREQ(excep.bstrDescription, L"Norix: Bad Parameter");
    // The caller owns the EXCEPINFO strings. SysFreeString does nothing for a help file that was
    // left null.
    SysFreeString(excep.bstrSource);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrHelpFile);
}
