/*
 * Implements the application object that clients create: it reports fixed version texts, keeps the
 * login options that accounts read, and makes accounts. Logon builds a new account for every call,
 * while GetAccount keeps one account in a cache and hands it out again as long as server, user and
 * password match. The cache holds an internal reference, so the application can be destroyed while
 * clients still hold the account. Two helpers serve the rest of the library: the language index
 * read from the profile and a message box that goes through the client's UI library when that is
 * loaded.
 */
#include "application.h"
#include "core/outparams.h"
#include "account.h"
#include "logon.h"
#include <cstring>

namespace knapi {

namespace {
const wchar_t kVIntern[] = L"217";
const wchar_t kDescription[] = L"Norix API 8.50a 217";
const long kMajorVersion = 8;
const long kMinorVersion = 5;


HRESULT PutLong(long value, LONG* out)
{
    // The pointer is checked before any write; a bad pointer leaves the value unwritten and
    // returns E_POINTER.
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = value;
    return S_OK;
}

} // namespace

CApplication::~CApplication()
{
    if (m_cachedAccount) m_cachedAccount->InternalRelease();
}

void CApplication::DropCachedAccount()
{
    if (!m_cachedAccount) return;
    m_cachedAccount->LogoffCached();
    m_cachedAccount->InternalRelease();
    m_cachedAccount = nullptr;
}

HRESULT CApplication::get_Parent(IDispatch** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    // The application is its own parent: the answer is its own IDispatch.
    return QueryInterface(IID_IDispatch, reinterpret_cast<void**>(out));
}

HRESULT CApplication::get_VIntern(BSTR* out) { return WideOut(kVIntern, out); }
HRESULT CApplication::get_MajorVersion(LONG* out) { return PutLong(kMajorVersion, out); }
HRESULT CApplication::get_MinorVersion(LONG* out) { return PutLong(kMinorVersion, out); }
HRESULT CApplication::get_Description(BSTR* out) { return WideOut(kDescription, out); }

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
    // Any text that cannot be converted fails the whole call with E_FAIL, before any account is
    // made.
    if (!ConvertLogonText(server, t.server, sizeof t.server) || !ConvertLogonText(user, t.user, sizeof t.user) ||
        !ConvertLogonText(password, t.password, sizeof t.password) ||
        !ConvertLogonText(profile, t.profile, sizeof t.profile) ||
        !ConvertLogonText(kctl, t.kctl, sizeof t.kctl) || !ConvertLogonText(cmd, t.cmd, sizeof t.cmd))
        return E_FAIL;
    // The destructor wipes the password on every way out of Logon, including a logon exception or
    // an allocation failure.
    struct Wipe {
        LogonTexts& t;
        ~Wipe() { SecureZeroMemory(t.password, sizeof t.password); }
    } wipe{t};
    try {
        // The account logs on in its constructor; a failed logon arrives as CAccountLogonException
        // and is turned into an HRESULT by LogonFailure.
        CAccount* account = new CAccount(this, t);
        account->AddRef();
        *out = account;
        return S_OK;
    } catch (const CAccountLogonException& e) {
        return LogonFailure(e);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT CApplication::GetAccount(VARIANT server, VARIANT user, VARIANT password, Account** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    LogonTexts t = {};
    if (!ConvertLogonText(server, t.server, sizeof t.server) || !ConvertLogonText(user, t.user, sizeof t.user) ||
        !ConvertLogonText(password, t.password, sizeof t.password))
        return E_FAIL;
    // A match hands out the cached object again with one more client reference; no new logon takes
    // place.
    if (m_cachedAccount && m_cachedAccount->Matches(t.server, t.user, t.password)) {
        m_cachedAccount->AddRef();
        *out = m_cachedAccount;
        return S_OK;
    }
    // A different account replaces the cache: the old one is logged off and released before the
    // new logon starts.
    DropCachedAccount();
    try {
        CAccount2* account = new CAccount2(this, t);
        // The password is needed only for the logon in the constructor and is wiped as soon as
        // that returns.
        SecureZeroMemory(t.password, sizeof t.password);
        // The application's own reference leaves the application alone: the account's references
        // keep their parent alive, and the application must be able to go away with its cache.
        account->InternalAddRef();
        account->AddRef();
        m_cachedAccount = account;
        *out = account;
        return S_OK;
    } catch (const CAccountLogonException& e) {
        SecureZeroMemory(t.password, sizeof t.password);
        return LogonFailure(e);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

int GetLanguageIndex()
{
    char language[8] = {};
    GetPrivateProfileStringA("COMMON", "LANGUAGE", "ENG", language, sizeof language, "ZARVO.INI");
    // The comparison ignores case, so "fra" gives 2; any other value, including the default "ENG",
    // gives 1.
    if (_stricmp(language, "GER") == 0) return 0;
    if (_stricmp(language, "FRA") == 0) return 2;
    return 1;
}

int ShowClientMessageBox(HWND owner, const char* text, const char* caption, UINT style)
{
    UINT message = RegisterWindowMessageA("TAPICTRLMSG");
    // Sent only when the message could be registered; SendMessageA to HWND_BROADCAST returns only
    // after the top-level windows have handled it.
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
