// The S/MIME tests' certificates: made with openssl by the Python check that runs them (its folder
// in SMIME_DIR), imported here into the session prefix's stores of the current user.
#pragma once
#include <windows.h>
#include <wincrypt.h>

#include <cstdlib>
#include <string>

#include "common/certstore.h"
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
    return ImportUserBytes(ReadAll(SmimeDir() + name + ".der"), ReadAll(SmimeDir() + name + ".blob"),
                           L"Quillet test " + std::wstring(name.begin(), name.end()));
}

// Adds NAME.der to a system store ("ROOT" for a trusted root, "CA" for an intermediate).
inline bool AddDer(const std::string& name, const char* store)
{
    return AddCertificateBytes(ReadAll(SmimeDir() + name + ".der"), store);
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
inline PCCERT_CONTEXT MyCertificate(const char* address) { return CertificateByEmail("MY", address); }

// Frees a certificate context at the end of a scope.
struct CertHolder {
    PCCERT_CONTEXT c = nullptr;
    explicit CertHolder(PCCERT_CONTEXT context = nullptr) : c(context) {}
    ~CertHolder() { if (c) CertFreeCertificateContext(c); }
    CertHolder(const CertHolder&) = delete;
    CertHolder& operator=(const CertHolder&) = delete;
};

} // namespace testsupport
