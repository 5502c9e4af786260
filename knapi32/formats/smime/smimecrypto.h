// The cryptography of S/MIME behind one narrow seam. Certificates and private keys are the user's, in
// the current user's certificate stores (crypt32); the PKCS #7 / CMS messages themselves are made and
// read with libcrypto, because this platform's crypt32 cannot sign with a stored key, does not check
// a detached signature against its content and cannot decrypt.
#pragma once
#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <string>
#include <vector>

namespace knapi {

typedef std::vector<uint8_t> CryptBytes;

// Cipher numbers of the composer (content encryption of enveloped data).
enum SmimeCipher {
    kCipherRc2_128 = 1,
    kCipherRc2_64 = 2,
    kCipherDes = 3,
    kCipherRc2_40 = 4,
    // any other number: triple DES
};

// The one digest signatures are made with, and its name in the micalg parameter.
extern const char kSmimeMicalg[];

// A detached signature (DER) over the data with the certificate's private key; the signer's
// certificate is included, the signing time is the one signed attribute besides the mandatory ones.
// False with a system error code (NTE_*, CRYPT_E_*) on failure.
bool SmimeSignDetached(PCCERT_CONTEXT signer, const uint8_t* data, size_t size, CryptBytes* signature,
                       uint32_t* error);

// Enveloped data (DER) of the data for every recipient certificate.
bool SmimeEnvelope(const PCCERT_CONTEXT* recipients, size_t count, int cipher, const uint8_t* data, size_t size,
                   CryptBytes* envelope, uint32_t* error);

// The cipher of enveloped data, as the receive side reports it: 0 3DES, 1 RC2-128, 2 RC2-64, 3 DES,
// 4 RC2-40, 5 AES-128, 6 AES-192, 7 AES-256 (CBC); -1 any other.
struct SmimeDecrypted {
    CryptBytes content;
    PCCERT_CONTEXT certificate = nullptr;  // the store's certificate whose key opened it; caller frees
    int cipherIndex = -1;
};

// Decrypts enveloped data with the private key of a certificate of the store that the message names
// as a recipient. CRYPT_E_NO_DECRYPT_CERT when the store holds none with a usable key.
bool SmimeOpenEnvelope(HCERTSTORE store, const uint8_t* der, size_t size, SmimeDecrypted* out, uint32_t* error);

// One signer of a signed message.
struct SmimeSigner {
    bool verified = false;        // the signature holds over the content
    uint32_t error = 0;           // why not
    PCCERT_CONTEXT certificate = nullptr;  // the signer's certificate (from the message or the store); caller frees
};

struct SmimeVerified {
    std::vector<SmimeSigner> signers;   // empty: the message names no signer
    CryptBytes content;                 // the signed content of an opaque message
    uint32_t error = 0;                 // the message could not be read at all
};

// Verifies the signatures of signed data: detached over the content when one is given, else the
// data's own content, which is handed back. Signer certificates missing from the message are looked
// for in the current user's "MY" store.
bool SmimeVerify(const uint8_t* der, size_t size, const uint8_t* detached, size_t detachedSize, SmimeVerified* out);

// The chain of a signer certificate for e-mail protection. The platform (crypt32) builds it from the
// current user's stores and the certificates of the message, checks revocation when asked (the chain
// except its root; otherwise only what it has cached) and judges it by its base policy; libcrypto checks
// the same chain against the trusted roots ("ROOT") as a second opinion, since this platform's base
// policy passes a chain that ends below any trusted root. A fault either finds counts.
struct SmimeChain {
    bool built = false;          // false: the chain could not be built at all (error tells why)
    bool trustErrors = false;
    bool trustRevocationOnly = false;  // every trust error is one of revocation (unknown, offline)
    bool policyFailed = false;         // the policy check itself failed (error tells why)
    bool policyError = false;
    bool policyRevocation = false;     // the policy's error is one of revocation (offline, failed)
    uint32_t error = 0;          // the trust or policy problem as a system error code
    PCCERT_CHAIN_CONTEXT context = nullptr;  // the platform's chain; the caller frees it
    CERT_CHAIN_POLICY_STATUS policy = {sizeof(CERT_CHAIN_POLICY_STATUS), 0, 0, 0, nullptr};
};
SmimeChain SmimeCheckChain(PCCERT_CONTEXT certificate, const uint8_t* message, size_t messageSize,
                           bool checkRevocation);

// The number of signers of signed data; -1 with error when the data is no signed data
// (CRYPT_E_INVALID_MSG_TYPE when it is another PKCS #7 type).
int SmimeSignerCount(const uint8_t* der, size_t size, uint32_t* error);

} // namespace knapi
