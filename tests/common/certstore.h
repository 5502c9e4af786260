// Certificates and keys in the current user's stores of a test's Wine prefix, as a mail program keeps
// them: a user's own certificate in "MY" with its private key in a key container of its own, other
// people's in "AddressBook", roots in "ROOT". Used by the library's tests and by the script helper.
#pragma once
#include <windows.h>
#include <wincrypt.h>

#include <string>

namespace testsupport {

// An open system store of the current user, closed when it goes.
class SystemStore {
public:
    explicit SystemStore(const char* name) : m_store(CertOpenSystemStoreA(0, name)) {}
    ~SystemStore()
    {
        if (m_store) CertCloseStore(m_store, 0);
    }
    SystemStore(const SystemStore&) = delete;
    SystemStore& operator=(const SystemStore&) = delete;
    HCERTSTORE Get() const { return m_store; }

private:
    HCERTSTORE m_store;
};

// Adds a certificate (DER) to a system store; true when it is there.
inline bool AddCertificateBytes(const std::string& der, const char* store)
{
    if (der.empty()) return false;
    SystemStore s(store);
    return s.Get() && CertAddEncodedCertificateToStore(s.Get(), X509_ASN_ENCODING,
                                                       reinterpret_cast<const BYTE*>(der.data()), DWORD(der.size()),
                                                       CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
}

// Puts the certificate (DER) into "MY" and its private key (a key blob) into the key container named,
// linked as a user's certificate and key are; true when both are there.
inline bool ImportUserBytes(const std::string& der, const std::string& blob, const std::wstring& container)
{
    if (blob.empty() || der.empty()) return false;
    HCRYPTPROV prov = 0;
    if (!CryptAcquireContextW(&prov, container.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL, 0) &&
        !CryptAcquireContextW(&prov, container.c_str(), MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_NEWKEYSET))
        return false;
    HCRYPTKEY key = 0;
    const bool imported = CryptImportKey(prov, reinterpret_cast<const BYTE*>(blob.data()), DWORD(blob.size()), 0,
                                         CRYPT_EXPORTABLE, &key);
    if (key) CryptDestroyKey(key);
    CryptReleaseContext(prov, 0);
    if (!imported) return false;
    SystemStore my("MY");
    if (!my.Get()) return false;
    PCCERT_CONTEXT added = nullptr;
    bool ok = CertAddEncodedCertificateToStore(my.Get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                               DWORD(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, &added);
    if (ok) {
        CRYPT_KEY_PROV_INFO info = {};
        info.pwszContainerName = const_cast<wchar_t*>(container.c_str());
        info.pwszProvName = const_cast<wchar_t*>(MS_ENHANCED_PROV_W);
        info.dwProvType = PROV_RSA_FULL;
        info.dwKeySpec = AT_KEYEXCHANGE;
        ok = CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
        CertFreeCertificateContext(added);
    }
    return ok;
}

// The certificate of a system store whose e-mail name is the address (without regard to case); with
// withKey only one that has a private key. The caller frees it.
inline PCCERT_CONTEXT CertificateByEmail(const char* store, const char* address, bool withKey = false)
{
    SystemStore s(store);
    if (!s.Get()) return nullptr;
    PCCERT_CONTEXT c = nullptr, found = nullptr;
    while (!found && (c = CertEnumCertificatesInStore(s.Get(), c)) != nullptr) {
        char name[256] = {};
        CertGetNameStringA(c, CERT_NAME_EMAIL_TYPE, 0, nullptr, name, sizeof name);
        DWORD size = 0;
        if (_stricmp(name, address) != 0) continue;
        if (withKey && !CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size)) continue;
        found = CertDuplicateCertificateContext(c);
    }
    if (c) CertFreeCertificateContext(c);
    return found;
}

} // namespace testsupport
