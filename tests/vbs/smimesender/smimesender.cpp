// What a mail program gives the object library for S/MIME, for script clients, which cannot implement
// ISMIMESendCallback themselves: an automation object ("QuilletTest.SmimeSender") that answers the
// callback with the certificates of the current user's stores, and puts certificates and keys there.
//
// Script members: ImportUser(derFile, blobFile) puts a user's certificate into "MY" with its private
// key; AddCertificate(derFile, store) adds one to a store ("ROOT", "AddressBook"); Signer (text) is the
// e-mail address whose certificate of "MY" signs; Asked lists the recipients the library asked for,
// separated by ";".
//
// The callback: a recipient's certificate comes from "MY" or "AddressBook" by its e-mail name, the
// signer's from "MY" (one with a private key); there are no additional recipients, and the sender and
// the algorithms are left to the library.
#include <windows.h>
#include <oleauto.h>
#include <wincrypt.h>

#include <new>
#include <string>

#include "common/certstore.h"
#include "knapi32.h"
#include "owners.h"

namespace {

// {5B0E3C8A-5E61-4F7B-9D55-2F1A7C4E9B31}
const CLSID kClsid = {0x5b0e3c8a, 0x5e61, 0x4f7b, {0x9d, 0x55, 0x2f, 0x1a, 0x7c, 0x4e, 0x9b, 0x31}};
const wchar_t kClsidText[] = L"{5B0E3C8A-5E61-4F7B-9D55-2F1A7C4E9B31}";
const wchar_t kProgId[] = L"QuilletTest.SmimeSender";

HMODULE g_module = nullptr;
LONG g_objects = 0;

enum Member : DISPID { kImportUser = 1, kAddCertificate, kSigner, kAsked };
const struct {
    const wchar_t* name;
    DISPID id;
} kMembers[] = {{L"ImportUser", kImportUser}, {L"AddCertificate", kAddCertificate}, {L"Signer", kSigner},
                {L"Asked", kAsked}};

// Converts to the ANSI code page, sizing the buffer with a first call. For L"a@b" the size is 4
// including the terminator, and the resize to strlen leaves "a@b". Null or unconvertible text
// yields an empty string, because the buffer always has at least one zero byte.
std::string Narrow(const wchar_t* text)
{
    if (!text) return std::string();
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    return out;
}

// Returns the whole file, or an empty string when it cannot be opened. An empty result therefore
// does not distinguish a missing file from an empty one.
std::string ReadFileBytes(const std::wstring& path)
{
    std::string bytes;
    FileHandle f(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!f.IsOpen()) return bytes;
    char piece[4096];
    DWORD n = 0;
    while (ReadFile(f.Get(), piece, sizeof piece, &n, nullptr) && n > 0) bytes.append(piece, n);
    return bytes;
}

// The argument as text, whether the script passed a value or a variable (by reference).
bool TextArgument(const DISPPARAMS* params, UINT fromLeft, std::wstring* out)
{
    // A missing argument is reported as false, which Invoke turns into DISP_E_BADPARAMCOUNT.
    if (fromLeft >= params->cArgs) return false;
    ComVariant text;
    // DISPPARAMS holds arguments right to left. With cArgs 2, fromLeft 0 (the script's first
    // argument) is rgvarg[1], and fromLeft 1 is rgvarg[0].
    if (FAILED(VariantChangeType(&text, &params->rgvarg[params->cArgs - 1 - fromLeft], 0, VT_BSTR))) return false;
    VARIANT* v = &text;
    *out = V_BSTR(v) ? std::wstring(V_BSTR(v), SysStringLen(V_BSTR(v))) : std::wstring();
    return true;
}

// One object serves both the script, through IDispatch, and the library, through
// ISMIMESendCallback. The Signer a script sets is what GetSignerCertificate later looks up, and
// the library's recipient requests accumulate in Asked for the script to read.
class SmimeSender : public IDispatch, public ISMIMESendCallback {
public:
    // g_objects counts live instances so that DllCanUnloadNow keeps the DLL loaded while any
    // exists.
    SmimeSender() { InterlockedIncrement(&g_objects); }
    virtual ~SmimeSender() { InterlockedDecrement(&g_objects); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        // IUnknown is answered with the IDispatch pointer, so every IUnknown query on the object
        // returns the same address.
        if (riid == IID_IUnknown || riid == IID_IDispatch)
            *out = static_cast<IDispatch*>(this);
        else if (riid == __uuidof(ISMIMESendCallback))
            *out = static_cast<ISMIMESendCallback*>(this);
        else
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&m_references)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&m_references);
        // The object frees itself when the last reference goes.
        if (left == 0) delete this;
        return ULONG(left);
    }

    // IDispatch without a type library: the members by name.
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Only the first name of each request, the member name, is matched, and case is ignored. Any
    // further names (argument names) stay DISPID_UNKNOWN and make the call return
    // DISP_E_UNKNOWNNAME.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override
    {
        HRESULT hr = S_OK;
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (const auto& m : kMembers)
                if (i == 0 && _wcsicmp(names[i], m.name) == 0) ids[i] = m.id;
            if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }
    // ImportUser and AddCertificate return a VT_BOOL result rather than a failing HRESULT, so a
    // script can test the outcome without an error being raised.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override
    {
        if (result) VariantInit(result);
        std::wstring first, second;
        switch (id) {
        case kImportUser:
        case kAddCertificate: {
            // Both methods need two text arguments. Extra arguments are ignored.
            if (!TextArgument(params, 0, &first) || !TextArgument(params, 1, &second)) return DISP_E_BADPARAMCOUNT;
            const std::string der = ReadFileBytes(first);
            bool ok;
            if (id == kImportUser) {
                // The key container is named after the certificate file's name.
                // "C:\certs\alice.der" gives "Quillet script alice.der". A path without a
                // separator makes find_last_of return npos, npos + 1 wraps to 0, and the whole
                // path is used.
                const std::wstring container = L"Quillet script " + first.substr(first.find_last_of(L"\\/") + 1);
                ok = testsupport::ImportUserBytes(der, ReadFileBytes(second), container);
            } else {
                // The store name is narrowed to the ANSI code page before it is passed on.
                ok = testsupport::AddCertificateBytes(der, Narrow(second.c_str()).c_str());
            }
            if (result) {
                V_VT(result) = VT_BOOL;
                V_BOOL(result) = ok ? VARIANT_TRUE : VARIANT_FALSE;
            }
            return S_OK;
        }
        case kSigner:
            // A property put sets the signer address, and any other call form reads it back.
            if (flags & DISPATCH_PROPERTYPUT) {
                if (params->cArgs != 1 || !TextArgument(params, 0, &first)) return DISP_E_BADPARAMCOUNT;
                m_signer = Narrow(first.c_str());
                return S_OK;
            }
            return ReturnText(result, m_signer);
        // Asked is read-only: every call form returns the list.
        case kAsked: return ReturnText(result, m_asked);
        default: return DISP_E_MEMBERNOTFOUND;
        }
    }

    // ISMIMESendCallback.
    HRESULT STDMETHODCALLTYPE GetRecipientCertificate(LPWSTR recipient, LPWSTR, void** context) override
    {
        if (!context) return E_POINTER;
        const std::string address = Narrow(recipient);
        // Each requested recipient is recorded, in order, whether or not a certificate is found.
        // Two requests give, for example, "a@x;b@y".
        if (!m_asked.empty()) m_asked += ";";
        m_asked += address;
        PCCERT_CONTEXT found = testsupport::CertificateByEmail("MY", address.c_str());
        // "MY" is searched first, so a user's own certificate wins over an address-book entry with
        // the same e-mail name.
        if (!found) found = testsupport::CertificateByEmail("AddressBook", address.c_str());
        *context = const_cast<CERT_CONTEXT*>(found);
        // *context is null whenever the result is E_FAIL.
        return found ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetAdditionalRecipient(LONG, BSTR*, BSTR*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetSignerCertificate(void** context) override
    {
        if (!context) return E_POINTER;
        PCCERT_CONTEXT found = testsupport::CertificateByEmail("MY", m_signer.c_str(), true);
        *context = const_cast<CERT_CONTEXT*>(found);
        return found ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetSenderMailAccount(BSTR*, BSTR*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAlgorithms(LONG*, LONG*) override { return E_NOTIMPL; }

private:
    static HRESULT ReturnText(VARIANT* result, const std::string& text)
    {
        if (!result) return S_OK;
        const std::wstring wide(text.begin(), text.end());
        V_VT(result) = VT_BSTR;
        V_BSTR(result) = SysAllocString(wide.c_str());
        return V_BSTR(result) ? S_OK : E_OUTOFMEMORY;
    }

    // The count starts at 1 for the creator's reference. CreateInstance's QueryInterface raises it
    // to 2, and its Release brings it back to 1 for the caller. If QueryInterface fails, that
    // Release reaches 0 and deletes the object.
    LONG m_references = 1;
    std::string m_signer;
    std::string m_asked;
};

class Factory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
        *out = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // The factory is a static object that is never deleted, so the reference counts are fixed
    // values.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        SmimeSender* object = new (std::nothrow) SmimeSender;
        if (!object) return E_OUTOFMEMORY;
        const HRESULT hr = object->QueryInterface(riid, out);
        object->Release();
        return hr;
    }
    // Server locks are not counted. Unloading depends only on g_objects.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};
Factory g_factory;

// A key of the classes root, closed when it goes.
class ClassesKey {
public:
    explicit ClassesKey(const std::wstring& path)
    {
        // The key is created or opened with write access. On failure m_key stays null, and every
        // Set then returns false.
        if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &m_key, nullptr) !=
            ERROR_SUCCESS)
            m_key = nullptr;
    }
    ~ClassesKey()
    {
        if (m_key) RegCloseKey(m_key);
    }
    ClassesKey(const ClassesKey&) = delete;
    ClassesKey& operator=(const ClassesKey&) = delete;
    bool Set(const wchar_t* name, const std::wstring& value)
    {
        // The byte count includes the terminating null. "Both" is written as (4 + 1) * 2 = 10
        // bytes.
        return m_key && RegSetValueExW(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                       DWORD((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }

private:
    HKEY m_key = nullptr;
};

} // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*)
{
    // The module handle is kept so DllRegisterServer can record this DLL's path.
    if (reason == DLL_PROCESS_ATTACH) g_module = instance;
    return TRUE;
}

HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out)
{
    if (!out) return E_POINTER;
    *out = nullptr;
    if (clsid != kClsid) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, out);
}

HRESULT WINAPI DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

HRESULT WINAPI DllRegisterServer()
{
    wchar_t path[MAX_PATH] = {};
    if (!GetModuleFileNameW(g_module, path, MAX_PATH)) return E_FAIL;
    const std::wstring clsid = std::wstring(L"CLSID\\") + kClsidText;
    // The && chain stops at the first failed write and returns E_FAIL. Keys written before that
    // point stay in the registry.
    const bool ok = ClassesKey(clsid).Set(nullptr, kProgId) &&
                    ClassesKey(clsid + L"\\InprocServer32").Set(nullptr, path) &&
                    ClassesKey(clsid + L"\\InprocServer32").Set(L"ThreadingModel", L"Both") &&
                    ClassesKey(clsid + L"\\ProgID").Set(nullptr, kProgId) &&
                    ClassesKey(std::wstring(kProgId) + L"\\CLSID").Set(nullptr, kClsidText);
    return ok ? S_OK : E_FAIL;
}

HRESULT WINAPI DllUnregisterServer()
{
    // Deleting the trees ignores errors, so unregistering always reports S_OK, even when nothing
    // was registered.
    RegDeleteTreeW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + kClsidText).c_str());
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
    return S_OK;
}

} // extern "C"
