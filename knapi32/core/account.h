// The logged-on account: it owns the transport connection and the account's handle, and every other
// object of the library reaches the server through it.
#pragma once
#include "apihandle.h"
#include "errortexts.h"
#include "archivepaths.h"
#include "automation.h"
#include "knapi32.h"
#include "logon.h"
#include <cstdint>
#include <windows.h>

namespace knapi {

class CApplication;
class CArchive;
class CUser;

// What QueryShowRecords answers: the rows start 64 bytes into the reply.
const int kShowReplySize = 2048;
const int kShowReplyRowOffset = 64;

// The size of one value of a show-record row, by the kind bits of its tag; for a counted block the
// value's first byte is its length. `value` points at the value.
int ShowValueSize(uint32_t tag, const uint8_t* value);
// The length of a whole row of values in the order of the tags (ending with tag 0), at most `limit`.
int ShowRowLength(const uint32_t* tags, int tagCount, const uint8_t* row, int limit);
// The request data of a show-record query; returns its length, 0 when it does not fit.
int BuildShowRecQuery(uint8_t* out, int size, const char* folder, const uint32_t* tags, int tagCount,
                      const uint32_t* records, int recordCount, uint16_t serverVersion);

class CAccount : public CAutomationImpl<Account> {
public:
    // The logon; throws CAccountLogonException. The texts are those of the logon arguments.
    CAccount(CApplication* application, const LogonTexts& texts);
    ~CAccount() override;

    // Account members.
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_User(User** out) override;
    HRESULT STDMETHODCALLTYPE get_Kctl(Kctl** out) override;
    HRESULT STDMETHODCALLTYPE GetSpecialArchive(KnArchiveTypes type, Archive** out) override;
    HRESULT STDMETHODCALLTYPE get_LocalAddressBook(AddressBook** out) override;
    HRESULT STDMETHODCALLTYPE get_PersonalAddressBook(AddressBook** out) override;
    HRESULT STDMETHODCALLTYPE get_GlobalAddressBook(AddressBook** out) override;
    HRESULT STDMETHODCALLTYPE get_ArchiveRoot(Archive** out) override;
    HRESULT STDMETHODCALLTYPE get_Description(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE ArchiveFromID(VARIANT id, Archive** out) override;
    HRESULT STDMETHODCALLTYPE get_Resources(ResourceContainer** out) override;
    HRESULT STDMETHODCALLTYPE get_KernoRoot(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE CreateAddressList(Addresses** out) override;
    HRESULT STDMETHODCALLTYPE get_Product(KnProductType* out) override;
    HRESULT STDMETHODCALLTYPE get_Backend(LONG* out) override;
    HRESULT STDMETHODCALLTYPE Logoff() override;
    HRESULT STDMETHODCALLTYPE get_Jobs(MessageItems** out) override;
    HRESULT STDMETHODCALLTYPE GetArchive(BSTR name, Archive** out) override;
    HRESULT STDMETHODCALLTYPE get_DeliveryTimes(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE ExecCommand(LONG command, VARIANT param, VARIANT* result) override;
    HRESULT STDMETHODCALLTYPE QueryServer(LONG value, VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE Authenticate(VARIANT user, VARIANT password) override;
    HRESULT STDMETHODCALLTYPE get_IsAuthenticated(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE ValidArchive(VARIANT query, VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE get_SiteInformation(ISiteInformation** out) override;
    HRESULT STDMETHODCALLTYPE GetTextBuffer(VARIANT capacity, ITextBuffer** out) override;
    HRESULT STDMETHODCALLTYPE get_Groups(AddressBook** out) override;
    HRESULT STDMETHODCALLTYPE get_ProductName(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_BackendDescription(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE GetSystemProperty(KnSysProps property, VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE CreateCryptObject(KnCryptObjectType type, ICryptObject** out) override;

    // What the other objects of the library use.
    ApiHandle* Handle() const { return m_handle; }
    AccountPaths& Paths() { return m_paths; }
    uint16_t ServerVersion() const { return m_serverInfo.version; }
    // The server tracks messages (its answer at logon).
    bool MessageTracking() const { return m_messageTracking; }
    CArchive* RootArchive() const { return m_rootArchive; }
    // The archive path as this computer reaches it (MAX_PATH bytes).
    char* LocalizePath(const char* path, char* destination) { return knapi::LocalizePath(m_paths, path, destination); }
    // The file attributes of the localised path, INVALID_FILE_ATTRIBUTES when it does not exist.
    DWORD PathAttributes(const char* path) { return PathExists(m_paths, path); }

    // A direct transport command on the account's connection; 0 = done.
    KctlResult SendKctlCommand(uint32_t code, void* buffer1, int32_t length1, void* buffer2, int32_t length2);
    // Reads a record by its key text (part code -242).
    int GetRecordByKey(const char* key, int kind, uint32_t record, void* buffer, int size);
    // Sends a show-record query for the records and tags (the tag list ends with 0); the reply
    // (kShowReplySize bytes) holds the rows from kShowReplyRowOffset on. Returns the number of rows.
    int QueryShowRecords(void* reply, const char* folder, int kind, const uint32_t* records, int recordCount,
                         const uint32_t* tags, int tagCount, uint32_t flags, uint32_t* continuation, uint32_t* status);

    // Progress of the address-book listings: sent only when a window is set.
    HWND ProgressWindow() const { return m_progressWindow; }
    UINT ProgressMessage() const { return m_progressMessage; }
    // SendMessage(window, message, done, total); returns the window's answer, 0 without a window.
    LRESULT NotifyProgress(int done, int total);

    // The user's display text for new entries; empty when there is no user.
    void UserDisplayString(char* buffer, int size);
    // The account's own user (no reference); NULL after an anonymous logon or Logoff.
    CUser* UserObject() const { return m_user; }

    // The re-logon of KNResetAccount; throws CAccountLogonException.
    void Relogon();

protected:
    // The teardown of Logoff and of the destructor, without freeing the transport library.
    void CloseSession();
    virtual bool KeepsSessionOnLogoff() const { return false; }

private:
    HRESULT SpecialArchive(int type, Archive** out);
    void LoadSessionPaths(bool stripArchiveRootSlash);
    void MakeRootArchive();
    HRESULT RaiseError(ErrorText text);

    AccountTransport m_transport = {};
    CUser* m_user = nullptr;           // the account's own user, held with InternalAddRef; NULL without one
    CArchive* m_rootArchive = nullptr; // held with InternalAddRef
    bool m_messageTracking = false;
    ApiHandle* m_handle = nullptr;
    AccountPaths m_paths = {};
    uint32_t m_command21Value = 0;
    ServerInfo m_serverInfo = {};
    int m_backend = -1;
    UINT m_progressMessage = 0;
    HWND m_progressWindow = nullptr;
};

// The account of GetAccount: it remembers what it was made with and stays logged on through Logoff.
class CAccount2 : public CAccount {
public:
    CAccount2(CApplication* application, const LogonTexts& texts);
    ~CAccount2() override;
    bool Matches(const char* server, const char* user, const char* password) const;
    HRESULT STDMETHODCALLTYPE Logoff() override { return S_OK; }
    // The application's own teardown of its cached account.
    void LogoffCached() { CloseSession(); }

private:
    char m_server[200];
    char m_user[200];
    char m_password[80];
};

} // namespace knapi

extern "C" {
// Logs the account on again; 1 after success, 0 for a NULL account or a failed logon.
int __stdcall KNResetAccount(Account* account);
// The path with its "%KN%" or "%KA%" macro expanded (MAX_PATH bytes); empty without an account.
char* __stdcall KNParsePath(Account* account, const char* path, char* out);
// Asks the server to work out free times of the users in the window; out (260 bytes) receives the
// local path of its answer. 1 or 0.
int __stdcall KNCalculateAppointment(Account* account, const int32_t* window, const uint32_t* users, int count,
                                     char* out);
}
