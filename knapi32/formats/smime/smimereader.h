// Received S/MIME mail: the message text of an archive entry (property 18) parsed, its signatures
// verified, its signer certificates checked, its enveloped data decrypted, and the inner message
// handed back. The caller learns of certificates and stores through a callback.
#pragma once
#include <cstdint>

namespace knapi {

struct SendRec;
struct MemCache;

// The status: low 32 bits status bits, high 32 bits the last system error code.
enum SmimeStatusBit : uint32_t {
    kSmimeBadSignature = 0x20,      // a signature did not verify, or the message names no signer
    kSmimeNoChain = 0x40,           // a signer certificate or its chain could not be had
    kSmimeTrustErrors = 0x80,
    kSmimePolicyFailed = 0x100,
    kSmimePolicyError = 0x200,
    kSmimeKeyUsage = 0x400,         // the certificate may not sign
    kSmimeNoEmailName = 0x800,
    kSmimeSenderDiffers = 0x1000,
    kSmimeRevocationOnly = 0x10000,
    kSmimeFatal = 0x80000000u,      // nothing usable was produced
    kSmimeNotSmime = 0x80000001u,
    kSmimeNoProperties = 0x80000002u,
    kSmimeNoText = 0x80000004u,
    kSmimeNoMemory = 0x80000008u,
    kSmimeNoCallback = 0x80002000u,
    kSmimeDecryptFailed = 0x80004000u,
};

enum SmimeCallbackKind {
    kSmimeChainTrust = 1,      // a1: the chain (PCCERT_CHAIN_CONTEXT)
    kSmimeChainPolicy = 2,     // a1: the chain, a2: the policy status (CERT_CHAIN_POLICY_STATUS*)
    kSmimeSenderMismatch = 3,  // a1: the certificate's e-mail name, a2: the sender address (texts)
    kSmimeOpenStore = 4,       // a1: HCERTSTORE* to fill
    kSmimeSignerCertificate = 5,  // a1: the certificate; a2: non-null when signature and chain hold
    kSmimeDecryptCertificate = 6, // a1: the certificate
    kSmimeRevocationOption = 7,   // a1: uint8_t* to fill
    kSmimeCipher = 8,             // a1: the cipher index (intptr_t)
};

// Answers 0 to refuse.
typedef int (*SmimeReceiveCallback)(void* data, void* a1, void* a2, int kind);

// Without an input the text is read from property 18 of the record's entry.
uint64_t ReadSmimeMessage(const SendRec* record, const MemCache* input, MemCache* output,
                          SmimeReceiveCallback callback, void* data);

} // namespace knapi
