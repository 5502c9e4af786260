// The user logged on to an account, and the view of an entry of the server's user list.
#pragma once
#include "core/automation.h"
#include "knapi32.h"
#include <cstdint>
#include <string>
#include <vector>
#include <windows.h>

namespace knapi {

class CAccount;

// KnUserTrustees bits.
const uint32_t kTrusteeAccessAllJobs = 4;
const uint32_t kTrusteeDisablePGP = 16384;

// The account makes its own user at logon and keeps it (one internal reference); clients get copies,
// which lack the display text.
class CUser : public CAutomationImpl<User2, User> {
public:
    // Reads ID, name and trustee bits from the server, and the display text on servers from 2070 on.
    explicit CUser(CAccount* account);
    // A copy for a client: same parent, account, ID, trustee bits and name; no display text.
    explicit CUser(const CUser* other);

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_ID(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Trustees(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_VCard(AddressItem** out) override;
    HRESULT STDMETHODCALLTYPE get_MailAddress(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_PhoneNumber(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_OutMailAddresses(Addresses** out) override;

    CAccount* AccountObject() const { return m_account; }
    // The name as the server gives it (OEM).
    const char* NameText() const { return m_name; }
    // The display text for new entries (ANSI); empty in copies and on older servers.
    const char* DisplayText() const { return m_displayText.c_str(); }
    uint32_t UserID() const { return m_id; }
    uint32_t TrusteeBits() const { return m_trustees; }
    // The user's mail address from the server (OEM), at most size - 1 bytes.
    void ReadMailAddress(char* buffer, int size) const;

private:
    CAccount* m_account;
    char m_name[81] = {};
    std::string m_displayText;
    uint32_t m_id = 0;
    uint32_t m_trustees = 0;
};

// What a user-list entry tells of its user.
class CLocalUser : public CAutomationImpl<LocalUser> {
public:
    CLocalUser(IDispatch* parent, CAccount* account, uint32_t connectionCount);

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_ConnectionCount(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_PhoneNumber(BSTR* out) override;

private:
    uint32_t m_connectionCount;
    CAccount* m_account;
};

// The phone number from the server's reply and the "ECTFrom" setting (both ANSI): a reply that starts
// with "!" wins without it; else the setting; else the reply without its first character.
std::string ChoosePhoneNumber(const char* reply, const char* setting);
// The parts of an out-mail text (split at "," and ";") that hold an at sign, trimmed of blanks.
std::vector<std::string> SplitOutMailAddresses(const char* text);
// The display text of a user record: up to its first TAB.
std::string UserRecordDisplayText(const char* record);

} // namespace knapi
