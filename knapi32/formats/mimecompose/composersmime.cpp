// The S/MIME forms of a composition. A signed message is multipart/signed: the entity is collected
// while it is written and its detached signature follows it. An encrypted message is written twice:
// the first pass captures the entity (signed or not) instead of writing it, the second writes the
// header in the clear with the enveloped data as its body.
#include <windows.h>
#include <wincrypt.h>

#include <vector>

#include "formats/mimecompose/composerrun.h"
#include "formats/smime/smimecrypto.h"

namespace knapi {

namespace {

// Reaching this many asks without the list ending fails the encryption with kComposerRecipients.
const int kMaximumRecipients = 50000;

bool EndsWithLine(const MemCache* cache)
{
    const int n = MemCacheLength(cache);
    const uint8_t* p = MemCacheData(cache);
    // True only for at least two bytes whose last two are CR and LF.
    return n >= 2 && p[n - 2] == '\r' && p[n - 1] == '\n';
}

// Streams the buffer, now holding DER, as the Base64 data of step 74.
bool StreamBlob(ComposerRunState* run, MemCache* buffer, const CryptBytes& der)
{
    MimeComposerContext* c = run->context;
    // The buffer is reused: its captured entity is replaced by the DER result before streaming.
    MemCacheClear(buffer);
    // An empty result counts as a memory failure.
    if (der.empty()) {
        run->errors |= kComposerMemory;
        return false;
    }
    MemCacheAppendBytes(buffer, der.data(), int(der.size()));
    // A length that differs after the append means the buffer could not grow.
    if (MemCacheLength(buffer) != int(der.size())) {
        run->errors |= kComposerMemory;
        return false;
    }
    // The coding and blob are set only for the duration of the SendMimeFile call; the blob is
    // reset afterwards so later steps do not see it.
    c->currentCoding = kComposerBase64;
    c->blob = buffer;
    const bool ok = SendMimeFile(run, 74) == kStepGo;
    c->blob = nullptr;
    return ok;
}

bool SignContent(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    MemCache* buffer = &c->signBuffer;
    int n = MemCacheLength(buffer);
    // The line break before the next delimiter belongs to the delimiter, not to the signed entity.
    if (EndsWithLine(buffer)) n -= 2;
    CryptBytes signature;
    uint32_t error = 0;
    if (!SmimeSignDetached(static_cast<PCCERT_CONTEXT>(c->signerCertificate), MemCacheData(buffer), size_t(n),
                           &signature, &error)) {
        // The crypto error code is kept for the caller, and the sign bit marks the run's result.
        c->lastCryptoError = int(error);
        run->errors |= kComposerSign;
        return false;
    }
    return StreamBlob(run, buffer, signature);
}

// Asks the caller for each recipient and its certificate. Every recipient must come with a
// certificate of its own: one that comes without fails the message rather than being encrypted to
// the previous recipient's key.
bool CollectRecipientCertificates(ComposerRunState* run, std::vector<PCCERT_CONTEXT>* list)
{
    MimeComposerContext* c = run->context;
    for (int index = 0; index < kMaximumRecipients; ++index) {
        StrCacheClear(&c->address);
        StrCacheClear(&c->displayName);
        c->addressIndex = index;
        const int r = AskStep(run, 77);
        // Only kStepSpecial from step 77 ends the list successfully; an empty list is rejected by
        // EncryptEntity.
        if (r == kStepSpecial) return true;
        if (r != kStepGo) break;
        // An entry without an address is passed over without asking for a certificate.
        if (StrCacheLength(&c->address) == 0) continue;
        // The certificate is cleared first, so an answer to step 78 that sets none is caught
        // rather than the previous one being reused.
        c->recipientCertificate = nullptr;
        if (AskStep(run, 78) != kStepGo || !c->recipientCertificate) break;
        list->push_back(static_cast<PCCERT_CONTEXT>(c->recipientCertificate));
    }
    // A break or reaching the limit fails with the recipients bit.
    run->errors |= kComposerRecipients;
    return false;
}

bool EncryptEntity(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    std::vector<PCCERT_CONTEXT> recipients;
    if (!CollectRecipientCertificates(run, &recipients)) return false;
    // A list that ends at index 0 gives no recipients and fails the same way.
    if (recipients.empty()) {
        run->errors |= kComposerRecipients;
        return false;
    }
    MemCache* buffer = &c->encryptBuffer;
    CryptBytes envelope;
    uint32_t error = 0;
    // The whole captured entity in encryptBuffer is enveloped for all recipients with the
    // context's cipher.
    if (!SmimeEnvelope(recipients.data(), recipients.size(), c->cipher, MemCacheData(buffer),
                       size_t(MemCacheLength(buffer)), &envelope, &error)) {
        c->lastCryptoError = int(error);
        run->errors |= kComposerEncrypt;
        return false;
    }
    return StreamBlob(run, buffer, envelope);
}

} // namespace

void SignedEntityType(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    StrCache* t = &run->stepText;
    const int s = c->structure;
    // A plain-text entity gets its own type and coding lines, then the blank line that ends its
    // header.
    if (s == kStructureText) {
        StrCacheAppendFormat(t, "Content-Type: text/plain;\r\n charset=\"%s\"\r\nContent-Transfer-Encoding: %s\r\n\r\n",
                             StrCacheData(&c->plainCharset), CodingName(c->currentCoding));
        return;
    }
    // Boundary returns the current level's text and then moves the level. This call goes one level
    // deeper, and the next one, with no change, gives that new level's boundary as the parameter.
    Boundary(run, +1, false);
    const char* parameter = Boundary(run, 0, false);
    // Mixed is checked before related, and related before alternative.
    if (s & kStructureMixed)
        StrCacheAppendFormat(t, "Content-Type: multipart/mixed;\r\n boundary=\"%s\"\r\n\r\n", parameter);
    else if (s & kStructureRelated)
        StrCacheAppendFormat(t, "Content-Type: multipart/related;\r\n type=\"multipart/alternative\";\r\n boundary=\"%s\"\r\n\r\n",
                             parameter);
    else
        StrCacheAppendFormat(t, "Content-Type: multipart/alternative;\r\n boundary=\"%s\"\r\n\r\n", parameter);
}

bool SmimeSecondPass(const ComposerRunState* run)
{
    const MimeComposerContext* c = run->context;
    return c->phase == 2 && (c->smimeFlags & kSmimeEncrypt);
}

bool SmimeSigning(const ComposerRunState* run)
{
    // With both flags set, signing happens only in the first pass, so the signed entity is what
    // gets captured and encrypted.
    return (run->context->smimeFlags & kSmimeSign) && !SmimeSecondPass(run);
}

int RunSmimeStep(ComposerRunState* run, int step)
{
    MimeComposerContext* c = run->context;
    StrCache* t = &run->stepText;
    // -1 tells the caller the step is not an S/MIME one and is left to the regular handlers.
    switch (step) {
    case 29:
        // The second pass replaces the step text with the enveloped type and its base64 attachment
        // lines.
        if (SmimeSecondPass(run)) {
            StrCacheSetText(t, "application/x-pkcs7-mime;\r\n smime-type=enveloped-data;\r\n name=smime.p7m;\r\n"
                               "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n filename=smime.p7m\r\n",
                            -1);
            return kStepGo;
        }
        if (!SmimeSigning(run)) return -1;
        StrCacheAppendFormat(t, "multipart/signed;\r\n protocol=\"application/x-pkcs7-signature\";\r\n micalg=%s;\r\n boundary=\"%s\"\r\n",
                             kSmimeMicalg, Boundary(run, 0, false));
        return kStepGo;
    // Step 34 is always skipped.
    case 34: return kStepSkipped;
    case 35:
        // The preamble is written only for a signed message, and never in the second pass.
        if (SmimeSecondPass(run)) return kStepSkipped;
        if (!SmimeSigning(run)) return -1;
        StrCacheSetText(t, "This message is in S/MIME format. Since your mail reader does not understand\r\n"
                           "this format, some or all of this message may not be legible.\r\n\r\n", -1);
        return kStepGo;
    case 36:
        if (!SmimeSigning(run)) return -1;
        // This delimiter of the current level comes before the signed entity.
        StrCacheAppendFormat(t, "%s\r\n", Boundary(run, 0, true));
        return kStepGo;
    case 37:
        // Outside the second pass, step 37 goes to the regular handlers.
        if (SmimeSecondPass(run)) return kStepSkipped;
        return -1;
    case 72:
        if (!SmimeSigning(run)) return -1;
        // The delimiter before the signature part, followed by that part's header and the blank
        // line.
        StrCacheAppendFormat(t, "%s\r\nContent-Type: application/x-pkcs7-signature;\r\n name=\"smime.p7s\"\r\n"
                                "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n filename=\"smime.p7s\"\r\n\r\n",
                             Boundary(run, 0, true));
        return kStepGo;
    case 73:
        // A failed encryption or signature aborts the run. Without the sign flag, and outside the
        // second pass, the step is skipped.
        if (SmimeSecondPass(run)) return EncryptEntity(run) ? kStepGo : kStepAbort;
        if (!(c->smimeFlags & kSmimeSign)) return kStepSkipped;
        return SignContent(run) ? kStepGo : kStepAbort;
    case 75:
        if (!SmimeSigning(run)) return -1;
        // The closing delimiter, with its trailing "--", ends the multipart/signed body.
        StrCacheAppendFormat(t, "%s--\r\n\r\n", Boundary(run, 0, true));
        return kStepGo;
    default: return -1;
    }
}

} // namespace knapi
