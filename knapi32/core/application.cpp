#include "application.h"
#include "logon.h"
#include <cstring>

namespace knapi {

namespace {
const wchar_t kVIntern[] = L"217";
const wchar_t kDescription[] = L"Norix API 8.50a 217";
const long kMajorVersion = 8;
const long kMinorVersion = 5;

HRESULT CopyText(const wchar_t* text, BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = SysAllocString(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT PutLong(long value, LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = value;
    return S_OK;
}

// The account object and its logon come with the account; until then a present transport library
// cannot be used.
Account* LogOn(const LogonTexts&)
{
    LoadTransportLibrary();
    throw CAccountLogonException{-1, 0};
}
} // namespace

CApplication::~CApplication()
{
    if (m_cachedAccount) m_cachedAccount->Release();
}

HRESULT CApplication::get_Parent(IDispatch** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    return QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
}

HRESULT CApplication::get_VIntern(BSTR* out) { return CopyText(kVIntern, out); }
HRESULT CApplication::get_MajorVersion(LONG* out) { return PutLong(kMajorVersion, out); }
HRESULT CApplication::get_MinorVersion(LONG* out) { return PutLong(kMinorVersion, out); }
HRESULT CApplication::get_Description(BSTR* out) { return CopyText(kDescription, out); }

HRESULT CApplication::put_LoginOptions(KnLoginOptions options)
{
    m_loginOptions = (DWORD)options;
    return S_OK;
}

HRESULT CApplication::Logon(VARIANT server, VARIANT user, VARIANT password, VARIANT profile, VARIANT kctl,
                            VARIANT cmd, Account** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    LogonTexts t;
    if (!ConvertLogonText(server, t.server, sizeof t.server) || !ConvertLogonText(user, t.user, sizeof t.user) ||
        !ConvertLogonText(password, t.password, sizeof t.password) ||
        !ConvertLogonText(profile, t.profile, sizeof t.profile) ||
        !ConvertLogonText(kctl, t.kctl, sizeof t.kctl) || !ConvertLogonText(cmd, t.cmd, sizeof t.cmd))
        return E_FAIL;
    try {
        Account* account = LogOn(t);
        account->AddRef();
        *out = account;
        return S_OK;
    } catch (const CAccountLogonException& e) {
        return LogonFailure(e);
    }
}

HRESULT CApplication::GetAccount(VARIANT server, VARIANT user, VARIANT password, Account** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    LogonTexts t = {};
    if (!ConvertLogonText(server, t.server, sizeof t.server) || !ConvertLogonText(user, t.user, sizeof t.user) ||
        !ConvertLogonText(password, t.password, sizeof t.password))
        return E_FAIL;
    try {
        Account* account = LogOn(t);
        account->AddRef();
        *out = account;
        return S_OK;
    } catch (const CAccountLogonException& e) {
        return LogonFailure(e);
    }
}

int GetLanguageIndex()
{
    char language[8] = {};
    GetPrivateProfileStringA("COMMON", "LANGUAGE", "ENG", language, sizeof language, "ZARVO.INI");
    if (_stricmp(language, "GER") == 0) return 0;
    if (_stricmp(language, "FRA") == 0) return 2;
    return 1;
}

int ShowClientMessageBox(HWND owner, const char* text, const char* caption, UINT style)
{
    UINT message = RegisterWindowMessageA("TAPICTRLMSG");
    if (message) SendMessageA(HWND_BROADCAST, message, 0, 0);
    using ClientBoxFn = int(WINAPI*)(HWND, const char*, const char*, UINT);
    if (HMODULE client = GetModuleHandleA("zarvoclt.dll")) {
        auto box = reinterpret_cast<ClientBoxFn>(
            reinterpret_cast<void*>(GetProcAddress(client, "ZARVOCLT_MessageBox")));
        if (box) return box(owner, text, caption, style);
    }
    return MessageBoxA(owner, text, caption, style);
}

} // namespace knapi
