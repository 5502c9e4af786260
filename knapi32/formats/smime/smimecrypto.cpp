// The seam filled: crypt32 for the user's certificate stores and keys, libcrypto for the messages.
// A private key leaves its provider only as a key blob within this process, for the one operation.
#include "formats/smime/smimecrypto.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/provider.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <memory>
#include <mutex>

namespace knapi {

// The digest named here must stay in step with the EVP_sha256 passed to CMS_add1_signer in
// SmimeSignDetached; changing one without the other makes the micalg parameter disagree with the
// signature.
const char kSmimeMicalg[] = "sha-256";

namespace {

// One deleter for every libcrypto object this file holds, so Owned<T> picks the matching free
// function by overload; a certificate stack is freed together with every certificate it holds.
struct OsslFree {
    void operator()(CMS_ContentInfo* p) const { CMS_ContentInfo_free(p); }
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(STACK_OF(X509)* p) const { sk_X509_pop_free(p, X509_free); }
    void operator()(X509_STORE* p) const { X509_STORE_free(p); }
    void operator()(X509_STORE_CTX* p) const { X509_STORE_CTX_free(p); }
};
template <class T> using Owned = std::unique_ptr<T, OsslFree>;

// Closes a crypt32 store on scope exit; a null handle is accepted and left alone, which lets
// SmimeCheckChain wrap a store that may never have opened. Copying is deleted so the handle is
// closed exactly once.
struct StoreOwner {
    HCERTSTORE h = nullptr;
    explicit StoreOwner(HCERTSTORE s) : h(s) {}
    ~StoreOwner() { if (h) CertCloseStore(h, 0); }
    StoreOwner(const StoreOwner&) = delete;
    StoreOwner& operator=(const StoreOwner&) = delete;
};
// In PrivateKeyOf the KeyOwner is declared after the ProvOwner, so the key handle is destroyed
// before its provider context is released.
struct ProvOwner {
    HCRYPTPROV h = 0;
    ~ProvOwner() { if (h) CryptReleaseContext(h, 0); }
};
struct KeyOwner {
    HCRYPTKEY h = 0;
    ~KeyOwner() { if (h) CryptDestroyKey(h); }
};

// RC2 and DES live in the legacy provider, which is built into the static library.
void LoadProviders()
{
    // call_once loads the providers once per process even when several threads enter together;
    // "default" is loaded explicitly because loading any provider by hand stops libcrypto from
    // loading the default one implicitly.
    static std::once_flag once;
    std::call_once(once, [] {
        OSSL_PROVIDER_load(nullptr, "default");
        OSSL_PROVIDER_load(nullptr, "legacy");
    });
}

// d2i_X509 advances the pointer it is given, hence the local copy; the result is null when
// libcrypto cannot parse the encoding.
Owned<X509> ToX509(PCCERT_CONTEXT c)
{
    const unsigned char* p = c->pbCertEncoded;
    return Owned<X509>(d2i_X509(nullptr, &p, long(c->cbCertEncoded)));
}

Owned<BIO> MemoryOf(const uint8_t* data, size_t size)
{
    // Empty input gets a literal instead of a possibly null data pointer, so zero-length content
    // still yields a readable BIO. The BIO reads the caller's buffer in place, so the data must
    // outlive it.
    return Owned<BIO>(BIO_new_mem_buf(size ? data : reinterpret_cast<const uint8_t*>(""), int(size)));
}

// Replaces out with the bytes written to a memory BIO; the BIO keeps its own memory, so the
// pointer from BIO_get_mem_data is only valid until the BIO is freed.
bool TakeBio(BIO* bio, CryptBytes* out)
{
    char* p = nullptr;
    const long n = BIO_get_mem_data(bio, &p);
    if (n < 0) return false;
    out->assign(reinterpret_cast<uint8_t*>(p), reinterpret_cast<uint8_t*>(p) + n);
    return true;
}

// The certificate's private key, exported from its provider for this one use.
Owned<EVP_PKEY> PrivateKeyOf(PCCERT_CONTEXT c, uint32_t* error)
{
    DWORD n = 0;
    // The first call only asks for the size of the key provider info and the second fills it; a
    // certificate without this property has no private key linked to it, reported as NTE_NO_KEY.
    if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n)) {
        *error = NTE_NO_KEY;
        return nullptr;
    }
    // The buffer must live while info is used, since the container and provider name pointers
    // point into it.
    std::vector<uint8_t> buffer(n);
    auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buffer.data());
    if (!CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, info, &n)) {
        *error = NTE_NO_KEY;
        return nullptr;
    }
    ProvOwner prov;
    // Of the recorded flags only the machine-keyset bit is passed on, so the container is opened
    // in the user or machine key set where the certificate says it lives.
    if (!CryptAcquireContextW(&prov.h, info->pwszContainerName, info->pwszProvName, info->dwProvType,
                              info->dwFlags & CRYPT_MACHINE_KEYSET)) {
        *error = GetLastError();
        return nullptr;
    }
    // Some providers record a key kind they do not answer to; the key is then under one of the two.
    KeyOwner key;
    // The recorded key spec is tried first and then both kinds in turn; the loop stops at the
    // first success, and when all three fail key.h stays 0.
    const DWORD kinds[] = {info->dwKeySpec, AT_KEYEXCHANGE, AT_SIGNATURE};
    for (DWORD kind : kinds)
        if (CryptGetUserKey(prov.h, kind, &key.h)) break;
    if (!key.h) {
        *error = NTE_NO_KEY;
        return nullptr;
    }
    DWORD size = 0;
    // The same size query then fill; the export fails, for instance, when the key was not marked
    // exportable, and that system error is handed back.
    if (!CryptExportKey(key.h, 0, PRIVATEKEYBLOB, 0, nullptr, &size)) {
        *error = GetLastError();
        return nullptr;
    }
    std::vector<uint8_t> blob(size);
    if (!CryptExportKey(key.h, 0, PRIVATEKEYBLOB, 0, blob.data(), &size)) {
        *error = GetLastError();
        return nullptr;
    }
    const unsigned char* p = blob.data();
    // b2i_PrivateKey reads the crypt32 PRIVATEKEYBLOB format; the blob is wiped right after,
    // whether or not the conversion worked, so the key material remains only inside the EVP_PKEY.
    Owned<EVP_PKEY> pkey(b2i_PrivateKey(&p, long(size)));
    SecureZeroMemory(blob.data(), blob.size());
    if (!pkey) *error = NTE_BAD_KEY;
    return pkey;
}

// Example: 4 gives 40-bit RC2, while 0, 5 or any other unlisted number falls to triple DES. RC2
// and DES need the legacy provider that LoadProviders loads.
const EVP_CIPHER* CipherOf(int cipher)
{
    switch (cipher) {
    case kCipherRc2_128: return EVP_rc2_cbc();
    case kCipherRc2_64: return EVP_rc2_64_cbc();
    case kCipherRc2_40: return EVP_rc2_40_cbc();
    case kCipherDes: return EVP_des_cbc();
    default: return EVP_des_ede3_cbc();
    }
}

// The cipher of enveloped data by the report's numbering; the RC2 key length comes from the
// algorithm's parameters.
int CipherIndexOf(const uint8_t* der, size_t size)
{
    const unsigned char* p = der;
    // Read with the PKCS7 API so the algorithm of the encrypted content can be reached directly; a
    // parse failure or any type but enveloped data gives -1.
    std::unique_ptr<PKCS7, void (*)(PKCS7*)> p7(d2i_PKCS7(nullptr, &p, long(size)), PKCS7_free);
    if (!p7 || !PKCS7_type_is_enveloped(p7.get()) || !p7->d.enveloped || !p7->d.enveloped->enc_data) return -1;
    const X509_ALGOR* algorithm = p7->d.enveloped->enc_data->algorithm;
    switch (OBJ_obj2nid(algorithm->algorithm)) {
    case NID_des_ede3_cbc: return 0;
    case NID_des_cbc: return 3;
    case NID_aes_128_cbc: return 5;
    case NID_aes_192_cbc: return 6;
    case NID_aes_256_cbc: return 7;
    case NID_rc2_cbc: {
        std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)> ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
        // The RC2 OID does not fix the key length; a key-less cipher context is set up only so
        // EVP_CIPHER_asn1_to_param can decode the algorithm parameters into it.
        if (!ctx || !EVP_CipherInit_ex(ctx.get(), EVP_rc2_cbc(), nullptr, nullptr, nullptr, 0) ||
            EVP_CIPHER_asn1_to_param(ctx.get(), algorithm->parameter) <= 0)
            return -1;
        // The length is in bytes: 16 is 128 bits (index 1), 8 is 64 bits (2), 5 is 40 bits (4);
        // any other length gives -1.
        switch (EVP_CIPHER_CTX_get_key_length(ctx.get())) {
        case 16: return 1;
        case 8: return 2;
        case 5: return 4;
        default: return -1;
        }
    }
    default: return -1;
    }
}

// Null when the DER cannot be decoded; both callers report that as CRYPT_E_INVALID_MSG_TYPE.
Owned<CMS_ContentInfo> ReadCms(const uint8_t* der, size_t size)
{
    const unsigned char* p = der;
    return Owned<CMS_ContentInfo>(d2i_CMS_ContentInfo(nullptr, &p, long(size)));
}

// The certificate of the store that the recipient info names, or none.
PCCERT_CONTEXT RecipientCertificate(HCERTSTORE store, CMS_RecipientInfo* ri)
{
    PCCERT_CONTEXT c = nullptr;
    // CertEnumCertificatesInStore frees the context passed back into it, so only a match that is
    // returned keeps a reference. ktri_cert_cmp gives 0 when the certificate is the one the
    // recipient info identifies.
    while ((c = CertEnumCertificatesInStore(store, c)) != nullptr) {
        Owned<X509> x = ToX509(c);
        // The enumeration's reference becomes the caller's.
        if (x && CMS_RecipientInfo_ktri_cert_cmp(ri, x.get()) == 0) return c;
    }
    return nullptr;
}

// The crypt32 context holds its own copy of the encoding, so the libcrypto buffer is freed right
// away; null on either failure, and a non-null result is freed by the caller with
// CertFreeCertificateContext.
PCCERT_CONTEXT ContextOf(X509* x)
{
    unsigned char* der = nullptr;
    const int n = i2d_X509(x, &der);
    if (n <= 0) return nullptr;
    PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, der, DWORD(n));
    OPENSSL_free(der);
    return c;
}

// Every certificate of a system store of the current user, for libcrypto.
void AddStore(const char* name, X509_STORE* trusted, STACK_OF(X509)* untrusted)
{
    // A store that cannot be opened is skipped, leaving both targets as they were.
    StoreOwner s(CertOpenSystemStoreA(0, name));
    if (!s.h) return;
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(s.h, c)) != nullptr) {
        Owned<X509> x = ToX509(c);
        if (!x) continue;
        // X509_STORE_add_cert takes its own reference, so x is still freed here; a push onto the
        // stack hands ownership over, hence release. The callers pass only one of the two targets.
        if (trusted) X509_STORE_add_cert(trusted, x.get());
        if (untrusted) sk_X509_push(untrusted, x.release());
    }
}

} // namespace

bool SmimeSignDetached(PCCERT_CONTEXT signer, const uint8_t* data, size_t size, CryptBytes* signature,
                       uint32_t* error)
{
    // Providers must be loaded before any key or cipher is used; *error is 0 on success.
    LoadProviders();
    *error = 0;
    Owned<X509> certificate = ToX509(signer);
    if (!certificate) {
        *error = CRYPT_E_ASN1_BADTAG;
        return false;
    }
    // On failure PrivateKeyOf has already set *error.
    Owned<EVP_PKEY> key = PrivateKeyOf(signer, error);
    if (!key) return false;
    // Detached leaves the content out, binary signs the bytes unchanged with no MIME
    // canonicalisation, partial lets the signer be added separately, and no SMIMECapabilities
    // attribute is signed.
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    Owned<BIO> in = MemoryOf(data, size);
    // With CMS_PARTIAL, CMS_sign returns an empty structure so the signer can be added with
    // SHA-256; CMS_final then digests the input and makes the signature.
    Owned<CMS_ContentInfo> cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms || !CMS_add1_signer(cms.get(), certificate.get(), key.get(), EVP_sha256(), flags) ||
        !CMS_final(cms.get(), in.get(), nullptr, flags)) {
        *error = NTE_FAIL;
        return false;
    }
    Owned<BIO> out(BIO_new(BIO_s_mem()));
    if (!i2d_CMS_bio(out.get(), cms.get()) || !TakeBio(out.get(), signature)) {
        *error = NTE_FAIL;
        return false;
    }
    return true;
}

bool SmimeEnvelope(const PCCERT_CONTEXT* recipients, size_t count, int cipher, const uint8_t* data, size_t size,
                   CryptBytes* envelope, uint32_t* error)
{
    LoadProviders();
    *error = 0;
    Owned<STACK_OF(X509)> certificates(sk_X509_new_null());
    // One unreadable recipient certificate aborts the whole envelope; the stack frees the
    // certificates already converted.
    for (size_t i = 0; i < count; ++i) {
        Owned<X509> x = ToX509(recipients[i]);
        if (!x) {
            *error = CRYPT_E_ASN1_BADTAG;
            return false;
        }
        sk_X509_push(certificates.get(), x.release());
    }
    // A count of zero is refused before any encryption is tried.
    if (sk_X509_num(certificates.get()) == 0) {
        *error = CRYPT_E_RECIPIENT_NOT_FOUND;
        return false;
    }
    Owned<BIO> in = MemoryOf(data, size);
    // CMS_BINARY encrypts the bytes unchanged; the content cipher comes from CipherOf.
    Owned<CMS_ContentInfo> cms(CMS_encrypt(certificates.get(), in.get(), CipherOf(cipher), CMS_BINARY));
    Owned<BIO> out(BIO_new(BIO_s_mem()));
    if (!cms || !i2d_CMS_bio(out.get(), cms.get()) || !TakeBio(out.get(), envelope)) {
        *error = NTE_FAIL;
        return false;
    }
    return true;
}

// Only parses, so no providers are needed and no signature is checked; undecodable data gives
// CRYPT_E_ASN1_BADTAG, another CMS type CRYPT_E_INVALID_MSG_TYPE.
int SmimeSignerCount(const uint8_t* der, size_t size, uint32_t* error)
{
    *error = 0;
    const unsigned char* p = der;
    Owned<CMS_ContentInfo> cms(d2i_CMS_ContentInfo(nullptr, &p, long(size)));
    if (!cms) {
        *error = CRYPT_E_ASN1_BADTAG;
        return -1;
    }
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        *error = CRYPT_E_INVALID_MSG_TYPE;
        return -1;
    }
    return sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get()));
}

bool SmimeOpenEnvelope(HCERTSTORE store, const uint8_t* der, size_t size, SmimeDecrypted* out, uint32_t* error)
{
    LoadProviders();
    *error = 0;
    Owned<CMS_ContentInfo> cms = ReadCms(der, size);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_enveloped) {
        *error = CRYPT_E_INVALID_MSG_TYPE;
        return false;
    }
    STACK_OF(CMS_RecipientInfo)* infos = CMS_get0_RecipientInfos(cms.get());
    // Recipient infos that are not key transport, have no certificate in the store, or whose key
    // cannot be exported are skipped; the first one whose key exports ends the search, so a failed
    // decryption is final with NTE_BAD_DATA and later recipients are not tried.
    for (int i = 0; i < sk_CMS_RecipientInfo_num(infos); ++i) {
        CMS_RecipientInfo* ri = sk_CMS_RecipientInfo_value(infos, i);
        if (CMS_RecipientInfo_type(ri) != CMS_RECIPINFO_TRANS) continue;
        PCCERT_CONTEXT c = RecipientCertificate(store, ri);
        if (!c) continue;
        uint32_t keyError = 0;
        Owned<EVP_PKEY> key = PrivateKeyOf(c, &keyError);
        if (!key) {
            CertFreeCertificateContext(c);
            continue;
        }
        Owned<X509> x = ToX509(c);
        Owned<BIO> plain(BIO_new(BIO_s_mem()));
        const bool opened = x && CMS_decrypt(cms.get(), key.get(), x.get(), nullptr, plain.get(), CMS_BINARY) > 0;
        if (!opened) {
            CertFreeCertificateContext(c);
            *error = NTE_BAD_DATA;
            return false;
        }
        TakeBio(plain.get(), &out->content);
        // The enumeration's reference to the certificate passes to the caller; the cipher index
        // comes from a second parse of the same DER.
        out->certificate = c;
        out->cipherIndex = CipherIndexOf(der, size);
        return true;
    }
    *error = CRYPT_E_NO_DECRYPT_CERT;
    return false;
}

// True once the message is signed data; the outcome of each signature is in out->signers, so true
// does not mean any signature holds.
bool SmimeVerify(const uint8_t* der, size_t size, const uint8_t* detached, size_t detachedSize, SmimeVerified* out)
{
    LoadProviders();
    Owned<CMS_ContentInfo> cms = ReadCms(der, size);
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed) {
        out->error = CRYPT_E_INVALID_MSG_TYPE;
        return false;
    }
    // Signer certificates the message does not carry may be the user's own.
    Owned<STACK_OF(X509)> extra(sk_X509_new_null());
    // Only the untrusted list is filled: chain trust is judged by SmimeCheckChain, not here.
    AddStore("MY", nullptr, extra.get());
    STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get());
    const int count = sk_CMS_SignerInfo_num(infos);
    // Links signer infos that carry no certificate to one of the message's own certificates or the
    // "MY" store's; CMS_NOINTERN below then makes CMS_verify use only these links.
    CMS_set1_signers_certs(cms.get(), extra.get(), 0);
    if (!detached) {
        // Opaque content is copied before any check, so it is handed back even when the signatures
        // fail.
        ASN1_OCTET_STRING** content = CMS_get0_content(cms.get());
        if (content && *content)
            out->content.assign((*content)->data, (*content)->data + (*content)->length);
    }
    // The content digest is checked for all signers at once; the signature over the signed
    // attributes for each.
    bool contentHolds = false;
    if (count > 0) {
        // A null BIO makes CMS_verify use the embedded content; CMS_NO_SIGNER_CERT_VERIFY leaves
        // chain building out of this check.
        Owned<BIO> content = detached ? MemoryOf(detached, detachedSize) : nullptr;
        contentHolds = CMS_verify(cms.get(), nullptr, nullptr, content.get(), nullptr,
                                  CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY | CMS_NOINTERN) > 0;
    }
    // Every signer info yields one entry; example: with two signers and a content digest that
    // fails, both entries carry NTE_BAD_SIGNATURE.
    for (int i = 0; i < count; ++i) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, i);
        SmimeSigner signer;
        X509* x = nullptr;
        CMS_SignerInfo_get0_algs(si, nullptr, &x, nullptr, nullptr);
        if (!x) {
            signer.error = uint32_t(CRYPT_E_SIGNER_NOT_FOUND);
            out->signers.push_back(signer);
            continue;
        }
        signer.certificate = ContextOf(x);
        // CMS_SignerInfo_verify checks only the signature over the signed attributes, which is why
        // it is joined with the content result.
        signer.verified = contentHolds && CMS_SignerInfo_verify(si) > 0;
        if (!signer.verified) signer.error = uint32_t(NTE_BAD_SIGNATURE);
        out->signers.push_back(signer);
    }
    // Clears the libcrypto error queue so failures left by the checks do not linger on this thread
    // for later calls.
    ERR_clear_error();
    return true;
}

namespace {

// libcrypto's verdict on the chain; 0 when it holds, else the problem as a system error code.
uint32_t OpensslChainError(PCCERT_CONTEXT certificate, const uint8_t* message, size_t messageSize)
{
    // The second opinion: "ROOT" certificates become the trusted anchors, "CA" certificates and
    // the message's own become untrusted intermediates.
    Owned<X509> x = ToX509(certificate);
    Owned<X509_STORE> trusted(X509_STORE_new());
    Owned<STACK_OF(X509)> untrusted(sk_X509_new_null());
    if (!x || !trusted || !untrusted) return uint32_t(CRYPT_E_ASN1_BADTAG);
    AddStore("ROOT", trusted.get(), nullptr);
    AddStore("CA", nullptr, untrusted.get());
    if (message) {
        Owned<CMS_ContentInfo> cms = ReadCms(message, messageSize);
        if (cms) {
            // CMS_get1_certs returns a new stack holding its own references; each certificate gets
            // another one before the push, so untrusted owns it after the carried stack is freed.
            STACK_OF(X509)* carried = CMS_get1_certs(cms.get());
            for (int i = 0; carried && i < sk_X509_num(carried); ++i) {
                X509* c = sk_X509_value(carried, i);
                X509_up_ref(c);
                sk_X509_push(untrusted.get(), c);
            }
            sk_X509_pop_free(carried, X509_free);
        }
    }
    Owned<X509_STORE_CTX> ctx(X509_STORE_CTX_new());
    if (!ctx || !X509_STORE_CTX_init(ctx.get(), trusted.get(), x.get(), untrusted.get()))
        return uint32_t(CRYPT_E_ASN1_BADTAG);
    // The chain must allow S/MIME signing, else X509_V_ERR_INVALID_PURPOSE maps to
    // CERT_E_WRONG_USAGE.
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SMIME_SIGN);
    if (X509_verify_cert(ctx.get()) > 0) return 0;
    uint32_t error;
    // Every other reason, such as a missing issuer or an untrusted self-signed certificate, falls
    // to CERT_E_UNTRUSTEDROOT.
    switch (X509_STORE_CTX_get_error(ctx.get())) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID: error = uint32_t(CERT_E_EXPIRED); break;
    case X509_V_ERR_CERT_REVOKED: error = uint32_t(CRYPT_E_REVOKED); break;
    case X509_V_ERR_INVALID_PURPOSE: error = uint32_t(CERT_E_WRONG_USAGE); break;
    case X509_V_ERR_CERT_SIGNATURE_FAILURE: error = uint32_t(TRUST_E_CERT_SIGNATURE); break;
    default: error = uint32_t(CERT_E_UNTRUSTEDROOT); break;
    }
    ERR_clear_error();
    return error;
}

// The trust errors of the chain, of each simple chain and of each element.
DWORD TrustErrorsOf(PCCERT_CHAIN_CONTEXT chain)
{
    // The bits of every level are combined, so a revoked bit on one element shows in the result.
    DWORD errors = chain->TrustStatus.dwErrorStatus;
    for (DWORD i = 0; i < chain->cChain; ++i) {
        const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[i];
        errors |= simple->TrustStatus.dwErrorStatus;
        for (DWORD j = 0; j < simple->cElement; ++j) errors |= simple->rgpElement[j]->TrustStatus.dwErrorStatus;
    }
    return errors;
}

// The system error code that stands for trust error bits.
uint32_t TrustErrorCode(DWORD errors)
{
    // The order sets precedence: with both NOT_TIME_VALID and UNTRUSTED_ROOT set the code is
    // CERT_E_EXPIRED. Bits not listed give CERT_E_CHAINING; no bits give 0.
    if (errors & CERT_TRUST_IS_REVOKED) return uint32_t(CRYPT_E_REVOKED);
    if (errors & CERT_TRUST_IS_NOT_TIME_VALID) return uint32_t(CERT_E_EXPIRED);
    if (errors & CERT_TRUST_IS_NOT_SIGNATURE_VALID) return uint32_t(TRUST_E_CERT_SIGNATURE);
    if (errors & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return uint32_t(CERT_E_WRONG_USAGE);
    if (errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) return uint32_t(CERT_E_UNTRUSTEDROOT);
    if (errors & CERT_TRUST_IS_OFFLINE_REVOCATION) return uint32_t(CRYPT_E_REVOCATION_OFFLINE);
    if (errors & CERT_TRUST_REVOCATION_STATUS_UNKNOWN) return uint32_t(CRYPT_E_NO_REVOCATION_CHECK);
    return errors ? uint32_t(CERT_E_CHAINING) : 0;
}

} // namespace

SmimeChain SmimeCheckChain(PCCERT_CONTEXT certificate, const uint8_t* message, size_t messageSize,
                           bool checkRevocation)
{
    LoadProviders();
    SmimeChain result;
    // The certificates the message carries, for the intermediates of its signers.
    HCERTSTORE carried = nullptr;
    // With no message, or when its store cannot be opened, carried stays null and the chain is
    // built from the system stores only.
    if (message && messageSize) {
        CRYPT_DATA_BLOB blob = {DWORD(messageSize), const_cast<BYTE*>(message)};
        carried = CertOpenStore(CERT_STORE_PROV_PKCS7, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0, 0, &blob);
    }
    StoreOwner carriedOwner(carried);
    // USAGE_MATCH_TYPE_AND with one identifier requires the chain to be valid for e-mail
    // protection.
    LPSTR usage = const_cast<LPSTR>(szOID_PKIX_KP_EMAIL_PROTECTION);
    CERT_CHAIN_PARA para = {};
    para.cbSize = sizeof para;
    para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
    para.RequestedUsage.Usage.cUsageIdentifier = 1;
    para.RequestedUsage.Usage.rgpszUsageIdentifier = &usage;
    // The cache-only flag keeps the check from fetching revocation data over the network.
    const DWORD flags = checkRevocation ? CERT_CHAIN_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT
                                        : CERT_CHAIN_REVOCATION_CHECK_CACHE_ONLY;
    // On failure the context is reset to null, so the caller never frees a chain that was not
    // built.
    if (!CertGetCertificateChain(nullptr, certificate, nullptr, carried, &para, flags, nullptr, &result.context) ||
        !result.context) {
        result.error = GetLastError();
        result.context = nullptr;
        return result;
    }
    result.built = true;
    const uint32_t opensslError = OpensslChainError(certificate, message, messageSize);
    const DWORD errors = TrustErrorsOf(result.context);
    const DWORD revocation = CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
    if (errors || opensslError) {
        result.trustErrors = true;
        // Revocation-only when libcrypto found nothing and every platform bit is unknown or
        // offline revocation; example: errors equal to REVOCATION_STATUS_UNKNOWN alone gives true.
        result.trustRevocationOnly = !opensslError && !(errors & ~revocation);
        // The libcrypto code wins over the platform's when both found a fault.
        result.error = opensslError ? opensslError : TrustErrorCode(errors);
    }

    CERT_CHAIN_POLICY_PARA policyPara = {};
    policyPara.cbSize = sizeof policyPara;
    // False means the policy check itself could not run; built and context are already set, so the
    // caller still frees the chain.
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_BASE, result.context, &policyPara, &result.policy)) {
        result.policyFailed = true;
        result.error = GetLastError();
        return result;
    }
    // The platform's policy overlooks a chain that ends below any trusted root: libcrypto's verdict
    // stands in for it.
    if (!result.policy.dwError && opensslError) result.policy.dwError = opensslError;
    if (result.policy.dwError) {
        result.policyError = true;
        const uint32_t code = uint32_t(result.policy.dwError);
        result.policyRevocation = code == uint32_t(CRYPT_E_REVOCATION_OFFLINE) || code == uint32_t(CERT_E_REVOCATION_FAILURE);
        // An error already recorded from the trust check is kept in preference to the policy's.
        if (!result.error) result.error = code;
    }
    return result;
}

} // namespace knapi
