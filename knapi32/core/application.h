// The application object, the one class that clients create ("KNOBJAPILib.NorixAPI").
#pragma once
#include "automation.h"
#include "knapi32.h"

namespace knapi {

class CAccount2;

class CApplication : public CAutomationImpl<IApplication> {
public:
    CApplication() = default;
    ~CApplication() override;

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_VIntern(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_MajorVersion(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_MinorVersion(LONG* out) override;
    HRESULT STDMETHODCALLTYPE Logon(VARIANT server, VARIANT user, VARIANT password, VARIANT profile, VARIANT kctl,
                                    VARIANT cmd, Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Description(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_LoginOptions(KnLoginOptions options) override;
    HRESULT STDMETHODCALLTYPE GetAccount(VARIANT server, VARIANT user, VARIANT password, Account** out) override;

    DWORD LoginOptions() const { return m_loginOptions; }

private:
    // Logs the cached account off and gives back the application's reference.
    void DropCachedAccount();

    CAccount2* m_cachedAccount = nullptr;
    DWORD m_loginOptions = 0;
};

// 0 German, 1 English, 2 French, from ZARVO.INI [COMMON] LANGUAGE (default "ENG").
int GetLanguageIndex();

// Broadcasts "TAPICTRLMSG", then shows the box through the client UI library when that is already
// loaded in the process, else through the system.
int ShowClientMessageBox(HWND owner, const char* text, const char* caption, UINT style);

} // namespace knapi
