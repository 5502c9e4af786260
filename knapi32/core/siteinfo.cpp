// The site record of the server: a text of fields separated by "|". A mobile installation working
// offline answers from the copy it cached while it was online.
#include "account.h"
#include "clientsettings.h"
#include "requests.h"
#include "textconv.h"
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace knapi {

namespace {

// Each property read fetches the record anew and returns one field by zero-based index. The
// indices do not follow declaration order: registration is field 2 and the change field 3.
class CSiteInformation : public CAutomationImpl<ISiteInformation> {
public:
    explicit CSiteInformation(CAccount* account) : CAutomationImpl<ISiteInformation>(static_cast<::Account*>(account)), m_account(account) {}

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override
    {
        if (!IsWritablePointer(out)) return E_POINTER;
        *out = m_account;
        // The returned account gets its own reference, which the caller must release.
        m_account->AddRef();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_SiteID(BSTR* out) override { return Field(0, out); }
    HRESULT STDMETHODCALLTYPE get_SiteEnvironment(BSTR* out) override { return Field(1, out); }
    HRESULT STDMETHODCALLTYPE get_SiteIDChg(BSTR* out) override { return Field(3, out); }
    HRESULT STDMETHODCALLTYPE get_SiteReg(BSTR* out) override { return Field(2, out); }
    HRESULT STDMETHODCALLTYPE get_Company(BSTR* out) override { return Field(4, out); }

private:
    HRESULT Field(int index, BSTR* out);
    void ReadRecord(std::vector<char>& record);

    CAccount* m_account;
};

void CSiteInformation::ReadRecord(std::vector<char>& record)
{
    HKEY key;
    DWORD mobile = 0;
    // A missing key or value counts as not mobile.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Zarvo\\Kerno", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        DWORD size = sizeof mobile;
        if (RegQueryValueExA(key, "Mobile", nullptr, nullptr, reinterpret_cast<BYTE*>(&mobile), &size) != ERROR_SUCCESS)
            mobile = 0;
        RegCloseKey(key);
    }
    if (mobile) {
        char server[201] = {};
        ReadClientRegString("Settings\\Offline", "OnlineServer", "", server, sizeof server);
        // The cached copy is used only when a server name was saved and QBGetLong on the handle
        // with 2 yields 7.
        if (server[0] && QBGetLong(m_account->Handle(), 2) == 7) {
            char section[260];
            snprintf(section, sizeof section, "Servers\\%s", server);
            // At most 1001 bytes, well within the vector, which holds at least 1024.
            ReadClientRegString(section, "CachedSiteInformation", "", record.data(), 1001);
        }
    }
    if (!record[0]) {
        strcpy(record.data(), "Zarvo Orlenta");
        // The buffer is prefilled with a default text before asking the server through request
        // 201.
        QBDirectoryA(m_account->Handle(), 201, record.data(), reinterpret_cast<LONG_PTR>(record.data()),
                     static_cast<int>(record.size()));
        record.back() = 0;
        // An unchanged default is taken as no answer, so the record ends up empty and every field
        // is empty.
        if (strcmp(record.data(), "Zarvo Orlenta") == 0) record[0] = 0;
    }
}

HRESULT CSiteInformation::Field(int index, BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    std::vector<char> record(kRequestDataSize + 1024, 0);
    ReadRecord(record);
    const char* start = record.data();
    // Skips index separators. On "a|b|c|d", index 2 lands on "c|d" and gives "c". With fewer
    // separators, start becomes null and the field is empty.
    for (int i = 0; i < index && start; ++i) {
        start = strchr(start, '|');
        if (start) ++start;
    }
    std::string field;
    if (start) {
        const char* end = strchr(start, '|');
        field.assign(start, end ? static_cast<size_t>(end - start) : strlen(start));
    }
    std::vector<wchar_t> wide(field.size() + 1);
    // The fields are converted from the OEM code page.
    OemToWide(wide.data(), field.c_str(), static_cast<int>(wide.size()));
    *out = SysAllocString(wide.data());
    // An empty field still yields an allocated empty BSTR.
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace

HRESULT CAccount::get_SiteInformation(ISiteInformation** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    CSiteInformation* info = new (std::nothrow) CSiteInformation(this);
    if (!info) return E_OUTOFMEMORY;
    // This AddRef is the caller's only reference to the new object.
    info->AddRef();
    *out = info;
    return S_OK;
}

} // namespace knapi
