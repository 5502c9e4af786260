// A signature or certificate problem does not stop the unwrapping: the content is still handed back
// with the status saying what did not hold. Only a signer whose signature and chain hold is reported
// as one that makes the message signed.
#include "formats/smime/smimereader.h"

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "propfile.h"
#include "sendrec.h"
#include "formats/convert/caches.h"
#include "formats/smime/smimecrypto.h"
#include "formats/smime/smimeparse.h"

namespace knapi {

namespace {

// The property number that smimereader.h names as the one holding the entry's message text.
const int kTextProperty = 18;

// Shared by all the checks of one call. Status collects bits, and error keeps the last nonzero
// system code.
struct ReadState {
    SmimeReceiveCallback callback;
    void* data;
    uint32_t status = 0;
    uint32_t error = 0;
    HCERTSTORE store = nullptr;
    bool haveStore = false;

    // Without a callback every question gets 0, which counts as refused.
    int Ask(int kind, void* a1 = nullptr, void* a2 = nullptr) { return callback ? callback(data, a1, a2, kind) : 0; }
    void Fail(uint32_t bits, uint32_t code)
    {
        status |= bits;
        // A zero code leaves the earlier error in place.
        if (code) error = code;
    }
};

// The platform's chain of a signer, freed when the check is done.
struct ChainOwner {
    PCCERT_CHAIN_CONTEXT chain;
    // Frees the chain on every return path of the chain check.
    explicit ChainOwner(PCCERT_CHAIN_CONTEXT c) : chain(c) {}
    ~ChainOwner()
    {
        if (chain) CertFreeCertificateChain(chain);
    }
    ChainOwner(const ChainOwner&) = delete;
    ChainOwner& operator=(const ChainOwner&) = delete;
};

// For example, error 5 with status 0x40 gives 0x0000000500000040.
uint64_t Result(const ReadState& s) { return (uint64_t(s.error) << 32) | s.status; }

bool ReadText(const SendRec* record, std::string* text, uint32_t* status)
{
    // An entry with neither of the two tested flag bits is reported as not S/MIME.
    if (!(record->FlagsEx & 0x600)) {
        *status = kSmimeNotSmime;
        return false;
    }
    PropertyHandle* h = KNOpenProperty(GetSendRecString(const_cast<SendRec*>(record), kSRFileName), kPropOpenRead);
    if (!h) {
        *status = kSmimeNoProperties;
        return false;
    }
    // This first call, without a buffer, gives the length that bounds the loop. Zero or less means
    // no text.
    const int length = KNReadProperty(h, kTextProperty, nullptr, 0, nullptr, 0);
    if (length <= 0) {
        KNCloseProperty(h, 0);
        *status = kSmimeNoText;
        return false;
    }
    char piece[1025];
    int position = 0;
    for (int total = 0; total < length;) {
        // position carries across calls, and 1024 leaves one byte of piece to spare.
        const int n = KNReadProperty(h, kTextProperty, piece, 1024, &position, 0);
        if (n <= 0) break;
        total += n;
        // The value is text: a NUL ends what is taken of the piece.
        text->append(piece, strnlen(piece, size_t(n)));
    }
    // A read that stops early still counts as success, with the text gathered so far.
    KNCloseProperty(h, 0);
    return true;
}

std::string EmailNameOf(PCCERT_CONTEXT c)
{
    // The buffer is zero-filled, so a call that writes nothing yields an empty name.
    char name[512] = {};
    CertGetNameStringA(c, CERT_NAME_EMAIL_TYPE, 0, nullptr, name, sizeof name);
    return name;
}

// The chain, policy and key usage of one signer certificate; true when nothing is wrong.
bool CheckCertificateChain(ReadState* s, PCCERT_CONTEXT certificate, const SmimeParse& parse)
{
    // True is returned only when this check leaves the status as it found it.
    const uint32_t before = s->status;
    uint8_t revocation = 0;
    // The callback fills the byte, and only the answer 1 sets the last argument of the chain
    // check.
    s->Ask(kSmimeRevocationOption, &revocation);
    SmimeChain chain = SmimeCheckChain(certificate, parse.pkcs7.data(), parse.pkcs7.size(), revocation == 1);
    ChainOwner owner(chain.context);
    if (!chain.built) {
        s->Fail(kSmimeNoChain, chain.error);
        return false;
    }
    if (chain.trustErrors) {
        s->Fail(kSmimeTrustErrors | (chain.trustRevocationOnly ? uint32_t(kSmimeRevocationOnly) : 0u), chain.error);
        // A nonzero answer accepts the trust errors and lets the policy and key-usage checks go
        // on, although the bits stay set.
        if (!s->Ask(kSmimeChainTrust, const_cast<CERT_CHAIN_CONTEXT*>(chain.context))) return false;
    }
    // A policy failure is recorded without asking. A policy error is put to the callback along
    // with the policy status.
    if (chain.policyFailed) {
        s->Fail(kSmimePolicyFailed, chain.error);
    } else if (chain.policyError) {
        s->Fail(kSmimePolicyError | (chain.policyRevocation ? uint32_t(kSmimeRevocationOnly) : 0u), chain.error);
        if (!s->Ask(kSmimeChainPolicy, const_cast<CERT_CHAIN_CONTEXT*>(chain.context), &chain.policy)) return false;
    }
    BYTE usage = 0;
    // Only the first usage byte is read. A false result with no error code means the certificate
    // names no key usage, and that passes.
    if (CertGetIntendedKeyUsage(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, certificate->pCertInfo, &usage, 1)) {
        if (!(usage & (CERT_DIGITAL_SIGNATURE_KEY_USAGE | CERT_NON_REPUDIATION_KEY_USAGE))) s->Fail(kSmimeKeyUsage, 0);
    } else if (GetLastError() != 0) {
        s->Fail(kSmimeKeyUsage, GetLastError());
    }
    return s->status == before;
}

void CheckSigned(ReadState* s, SmimeParse* parse)
{
    SmimeVerified verified;
    const bool detached = parse->kind == kSmimeMultipartSigned;
    if (!SmimeVerify(parse->pkcs7.data(), parse->pkcs7.size(), detached ? parse->content.data() : nullptr,
                     parse->content.size(), &verified)) {
        s->Fail(kSmimeBadSignature, verified.error);
        return;
    }
    // Opaque signed data carries its content inside, so that content replaces the empty buffer.
    if (!detached) parse->content = verified.content;
    // A message that names no signer is signed by nobody: it does not count as verified.
    if (verified.signers.empty()) s->Fail(kSmimeBadSignature, uint32_t(CRYPT_E_NO_SIGNER));
    for (size_t i = 0; i < verified.signers.size(); ++i) {
        SmimeSigner& signer = verified.signers[i];
        if (!signer.verified) s->Fail(kSmimeBadSignature, signer.error);
        // A signer without a certificate gets no chain check and no report.
        if (!signer.certificate) {
            s->Fail(kSmimeNoChain, signer.error);
            continue;
        }
        bool holds = signer.verified;
        // Only the first signer's e-mail name is compared, case-insensitively, with the From
        // address.
        if (i == 0) {
            const std::string email = EmailNameOf(signer.certificate);
            if (email.empty()) {
                s->Fail(kSmimeNoEmailName, 0);
                holds = false;
            } else if (_stricmp(email.c_str(), parse->sender.c_str()) != 0) {
                s->Fail(kSmimeSenderDiffers, 0);
                s->Ask(kSmimeSenderMismatch, const_cast<char*>(email.c_str()), const_cast<char*>(parse->sender.c_str()));
                holds = false;
            }
        }
        // The chain check runs first, so its problems are recorded even when this signer already
        // fails.
        holds = CheckCertificateChain(s, signer.certificate, *parse) && holds;
        // The second argument is non-null only when no status bit is set at all. A problem with an
        // earlier signer therefore marks every later signer as not holding.
        s->Ask(kSmimeSignerCertificate, const_cast<CERT_CONTEXT*>(signer.certificate),
               holds && s->status == 0 ? reinterpret_cast<void*>(1) : nullptr);
    }
    for (SmimeSigner& signer : verified.signers)
        if (signer.certificate) CertFreeCertificateContext(signer.certificate);
}

bool DecryptEnvelope(ReadState* s, SmimeParse* parse)
{
    if (!s->callback) {
        s->Fail(kSmimeNoCallback, 0);
        return false;
    }
    HCERTSTORE store = nullptr;
    // A refusal and a null store both fail the same way.
    if (!s->Ask(kSmimeOpenStore, &store) || !store) {
        s->Fail(kSmimeDecryptFailed, 0);
        return false;
    }
    SmimeDecrypted decrypted;
    uint32_t error = 0;
    if (!SmimeOpenEnvelope(store, parse->pkcs7.data(), parse->pkcs7.size(), &decrypted, &error)) {
        s->Fail(kSmimeDecryptFailed, error);
        return false;
    }
    if (decrypted.content.empty()) {
        s->Fail(kSmimeDecryptFailed, 0);
        return false;
    }
    // A negative index means no cipher is reported.
    if (decrypted.cipherIndex >= 0) s->Ask(kSmimeCipher, reinterpret_cast<void*>(intptr_t(decrypted.cipherIndex)));
    if (decrypted.certificate) {
        s->Ask(kSmimeDecryptCertificate, const_cast<CERT_CONTEXT*>(decrypted.certificate));
        CertFreeCertificateContext(decrypted.certificate);
    }
    parse->content.swap(decrypted.content);
    // After the swap, decrypted holds the earlier content buffer, and that buffer is wiped.
    SecureZeroMemory(decrypted.content.data(), decrypted.content.size());
    return true;
}

} // namespace

uint64_t ReadSmimeMessage(const SendRec* record, const MemCache* input, MemCache* output,
                          SmimeReceiveCallback callback, void* data)
{
    ReadState s;
    s.callback = callback;
    s.data = data;
    // Cleared first, so a failure leaves the output empty.
    if (output) MemCacheClear(output);
    std::string text;
    if (input) {
        text.assign(reinterpret_cast<const char*>(MemCacheData(input)), size_t(MemCacheLength(input)));
    } else if (!ReadText(record, &text, &s.status)) {
        return Result(s);
    }
    SmimeParse parse;
    if (!ParseSmimeMessage(text.data(), text.size(), &parse)) {
        // Every parse failure is reported as not S/MIME, overwriting any status already set.
        s.status = kSmimeNotSmime;
        return Result(s);
    }
    if (parse.modeToCheck) {
        uint32_t error = 0;
        // The ".p7m" guess turns into enveloped only when counting signers fails with the
        // invalid-message-type error.
        if (SmimeSignerCount(parse.pkcs7.data(), parse.pkcs7.size(), &error) < 0 && error == uint32_t(CRYPT_E_INVALID_MSG_TYPE))
            parse.mode = kSmimeEnveloped;
    }
    // Signed content always gets the outer header. Decrypted content gets it only when it lacks a
    // message header of its own.
    if (parse.mode == kSmimeSigned) {
        CheckSigned(&s, &parse);
        if (!parse.content.empty()) PrependOuterHeader(text.data(), text.size(), &parse.content);
    } else if (DecryptEnvelope(&s, &parse)) {
        if (!LooksLikeMessage(parse.content.data(), parse.content.size()))
            PrependOuterHeader(text.data(), text.size(), &parse.content);
    }
    if (!parse.content.empty() && output) MemCacheAppendBytes(output, parse.content.data(), int(parse.content.size()));
    // The plaintext is wiped whether or not it was handed out.
    SecureZeroMemory(parse.content.data(), parse.content.size());
    return Result(s);
}

} // namespace knapi
