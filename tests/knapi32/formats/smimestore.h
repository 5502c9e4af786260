// The S/MIME tests' certificates: made with openssl by the Python check that runs them (its folder
// in SMIME_DIR), imported here into the session prefix's stores of the current user.
#pragma once
#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <string>

#include "common/files.h"

namespace testsupport {

inline std::string SmimeDir()
{
    const char* dir = getenv("SMIME_DIR");
    return dir ? std::string(dir) + "\\" : std::string();
}

// Puts NAME.der into "MY" with its key (NAME.blob) in a key container of its own, as a user's
// certificate with its private key is kept; true when both are there.
inline bool ImportUser(const std::string& name)
{
    const std::string blob = ReadAll(SmimeDir() + name + ".blob");
    const std::string der = ReadAll(SmimeDir() + name + ".der");
    if (blob.empty() || der.empty()) return false;
    const std::wstring container = L"Quillet test " + std::wstring(name.begin(), name.end());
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
    HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
    if (!my) return false;
    PCCERT_CONTEXT added = nullptr;
    bool ok = CertAddEncodedCertificateToStore(my, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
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
    CertCloseStore(my, 0);
    return ok;
}

// Adds NAME.der to a system store ("ROOT" for a trusted root, "CA" for an intermediate).
inline bool AddDer(const std::string& name, const char* store)
{
    const std::string bytes = ReadAll(SmimeDir() + name + ".der");
    if (bytes.empty()) return false;
    HCERTSTORE s = CertOpenSystemStoreA(0, store);
    if (!s) return false;
    const bool ok = CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(bytes.data()),
                                                     DWORD(bytes.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
    CertCloseStore(s, 0);
    return ok;
}

// A certificate context of NAME.der that belongs to no store (a recipient whose key is not ours).
inline PCCERT_CONTEXT CertificateOf(const std::string& name)
{
    const std::string bytes = ReadAll(SmimeDir() + name + ".der");
    if (bytes.empty()) return nullptr;
    return CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                        reinterpret_cast<const BYTE*>(bytes.data()), DWORD(bytes.size()));
}

// The certificate of "MY" whose e-mail name is the address; the caller frees it.
inline PCCERT_CONTEXT MyCertificate(const char* address)
{
    HCERTSTORE my = CertOpenSystemStoreA(0, "MY");
    if (!my) return nullptr;
    PCCERT_CONTEXT c = nullptr, found = nullptr;
    while (!found && (c = CertEnumCertificatesInStore(my, c)) != nullptr) {
        char name[256] = {};
        CertGetNameStringA(c, CERT_NAME_EMAIL_TYPE, 0, nullptr, name, sizeof name);
        if (_stricmp(name, address) == 0) found = CertDuplicateCertificateContext(c);
    }
    if (c) CertFreeCertificateContext(c);
    CertCloseStore(my, 0);
    return found;
}

// Frees a certificate context at the end of a scope.
struct CertHolder {
    PCCERT_CONTEXT c = nullptr;
    explicit CertHolder(PCCERT_CONTEXT context = nullptr) : c(context) {}
    ~CertHolder() { if (c) CertFreeCertificateContext(c); }
    CertHolder(const CertHolder&) = delete;
    CertHolder& operator=(const CertHolder&) = delete;
};

} // namespace testsupport
