// Received S/MIME mail: the outer message parsed, and (with the certificates of check_smime.py)
// messages that openssl made verified, checked and decrypted, each with its status.
#include <windows.h>
#include <wincrypt.h>

#include "formats/convert/caches.h"
#include "formats/smime/smimeparse.h"
#include "formats/smime/smimereader.h"
#include "smimestore.h"
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <algorithm>
#include <cstring>

using namespace knapi;

namespace {

// Builds the string from the byte range rather than from a C string, so embedded zero bytes are
// kept and EXPECT_EQ compares and prints the whole content.
std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The parse must unfold the tab-continued Content-Type header, skip the preamble before the first
// delimiter and the epilogue after the closing one, and keep the first part's bytes untouched so
// that a signature over them could still be checked.
TEST(SmimeParse, MultipartSignedKeepsTheFirstPartExactlyAndDecodesTheSignature)
{
    // The two base64 lines of the signature part are joined across their line break before
    // decoding, which is how the expected six bytes arise from two four-character lines.
    const std::string message =
        "From: Anna <anna@example.org>\r\n"
        "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\";\r\n"
        "\tmicalg=sha-256; boundary=\"b1\"\r\n\r\n"
        "preamble\r\n--b1\r\nContent-Type: text/plain\r\n\r\nline 1\r\nline 2\r\n\r\n--b1\r\n"
        "Content-Type: application/pkcs7-signature; name=smime.p7s\r\nContent-Transfer-Encoding: base64\r\n\r\n"
        "AAEC\r\nAwQF\r\n--b1--\r\nepilogue\r\n";
    SmimeParse p;
    // ASSERT rather than EXPECT, so that none of the fields below is read after a refused parse.
    ASSERT_TRUE(ParseSmimeMessage(message.data(), message.size(), &p));
    EXPECT_EQ(p.kind, kSmimeMultipartSigned);
    EXPECT_EQ(p.mode, kSmimeSigned);
    EXPECT_EQ(p.boundary, "b1");
    // Only the address inside the angle brackets is expected; the display name before it is
    // dropped.
    EXPECT_EQ(p.sender, "anna@example.org");
    // From its first header line to the line break before the delimiter, that line break excluded.
    EXPECT_EQ(Text(p.content), "Content-Type: text/plain\r\n\r\nline 1\r\nline 2\r\n");
    EXPECT_EQ(p.pkcs7, (std::vector<uint8_t>{0, 1, 2, 3, 4, 5}));
}

TEST(SmimeParse, TheKindOfAPkcs7Part)
{
    // One header per case, each followed by the same base64 body, so every case that parses must
    // give the same three bytes.
    struct Case {
        const char* label;
        const char* header;
        bool parses;
        int mode;
        // The parser's modeToCheck flag. The table sets it only for the header with just a name,
        // where neither smime-type nor a description is given and the parse still reports signed.
        bool toCheck;
    } const cases[] = {
        {"enveloped", "Content-Type: application/pkcs7-mime; smime-type=enveloped-data; name=smime.p7m\r\n", true, kSmimeEnveloped, false},
        {"signed, old type", "Content-Type: application/x-pkcs7-mime; smime-type=\"signed-data\"\r\n", true, kSmimeSigned, false},
        {"by description", "Content-Type: application/pkcs7-mime; name=\"smime.p7m\"\r\nContent-Description: \"S/MIME Encrypted Message\"\r\n",
         true, kSmimeEnveloped, false},
        {"named only", "Content-Type: application/pkcs7-mime; name=smime.p7m\r\n", true, kSmimeSigned, true},
        {"no smime type, no name", "Content-Type: application/pkcs7-mime\r\n", false, 0, false},
        {"plain text", "Content-Type: text/plain\r\n", false, 0, false},
        {"no type at all", "Subject: x\r\n", false, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        // The transfer encoding and body are appended to every header, so whether a case parses
        // depends only on its Content-Type and Content-Description lines.
        const std::string message = std::string(k.header) + "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n";
        SmimeParse p;
        EXPECT_EQ(ParseSmimeMessage(message.data(), message.size(), &p), k.parses);
        // A refused parse leaves nothing to compare, so the field checks are skipped for it.
        if (!k.parses) continue;
        EXPECT_EQ(p.mode, k.mode);
        EXPECT_EQ(p.modeToCheck, k.toCheck);
        EXPECT_EQ(p.pkcs7, (std::vector<uint8_t>{0, 1, 2}));
    }
}

TEST(SmimeParse, MessagesWithoutDataAreRefused)
{
    // In order: an enveloped message with an empty body, a signed message with a single part, a
    // signature part with no Content-Type after an empty first part, and a multipart/signed
    // without a boundary parameter.
    const char* const cases[] = {
        "Content-Type: application/pkcs7-mime; smime-type=enveloped-data\r\n\r\n",
        "Content-Type: multipart/signed; boundary=b\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nx\r\n--b--\r\n",
        "Content-Type: multipart/signed; boundary=b\r\n\r\n--b\r\n--b\r\nContent-Transfer-Encoding: base64\r\n\r\nAAEC\r\n--b--\r\n",
        "Content-Type: multipart/signed\r\n\r\n--\r\n",
    };
    for (const char* message : cases) {
        SmimeParse p;
        // The message is streamed into the failure text, so a case that parses is named in the
        // output.
        EXPECT_FALSE(ParseSmimeMessage(message, strlen(message), &p)) << message;
    }
}

TEST(SmimeParse, ABareEntityGetsTheOuterHeaderWithoutItsContentLines)
{
    // The Subject header is folded with a tab continuation line; the expected result keeps that
    // line with its header, while the outer Content-Type and Content-Transfer-Encoding lines are
    // dropped in favour of the entity's own.
    const std::string outer = "From: a@example.org\r\nSubject: Hallo\r\n\tzweite Zeile\r\nContent-Type: application/pkcs7-mime\r\n"
                              "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n";
    const std::string entity = "Content-Type: text/plain\r\n\r\nText\r\n";
    // The bare entity has only a Content-Type header, so it is not taken for a message; once the
    // outer From and Subject lines are prepended it is.
    EXPECT_FALSE(LooksLikeMessage(reinterpret_cast<const uint8_t*>(entity.data()), entity.size()));
    std::vector<uint8_t> content(entity.begin(), entity.end());
    PrependOuterHeader(outer.data(), outer.size(), &content);
    EXPECT_EQ(Text(content), "From: a@example.org\r\nSubject: Hallo\r\n\tzweite Zeile\r\nContent-Type: text/plain\r\n\r\nText\r\n");
    EXPECT_TRUE(LooksLikeMessage(content.data(), content.size()));
    // A header-shaped line after the blank line belongs to the body and does not make the text
    // look like a message.
    const std::string bodyOnly = "Content-Type: text/plain\r\n\r\nSubject: not a header\r\n";
    EXPECT_FALSE(LooksLikeMessage(reinterpret_cast<const uint8_t*>(bodyOnly.data()), bodyOnly.size()));
}

// --- messages made by openssl ---

struct Seen {
    // Every kind the reader asked for, in the order of the calls, so a test can check whether a
    // kind was asked at all.
    std::vector<int> kinds;
    // Counts calls of kSmimeSignerCertificate whose second argument is not null, which the case
    // table treats as a signer whose signature and chain hold.
    int signersThatHold = 0;
    // Stays -1 when the reader never reports a cipher.
    int cipher = -1;
    // The store opened by the callback; the test closes it after the read.
    HCERTSTORE store = nullptr;
};

int Receive(void* data, void* a1, void* a2, int kind)
{
    Seen* seen = static_cast<Seen*>(data);
    seen->kinds.push_back(kind);
    switch (kind) {
    case kSmimeOpenStore:
        // A second request for the store is answered with 0, so the handle kept here is the only
        // one opened and the one the test closes.
        if (seen->store) return 0;
        seen->store = CertOpenSystemStoreA(0, "MY");
        *static_cast<HCERTSTORE*>(a1) = seen->store;
        return seen->store ? 1 : 0;
    case kSmimeSignerCertificate:
        // Only a non-null second argument counts; a call that carries no pointer there is not
        // counted.
        if (a2) ++seen->signersThatHold;
        return 1;
    // The cipher arrives as the pointer value itself, not as a pointer to it.
    case kSmimeCipher: seen->cipher = int(reinterpret_cast<intptr_t>(a1)); return 1;
    // The revocation option is written back through the pointer as 0.
    case kSmimeRevocationOption: *static_cast<uint8_t*>(a1) = 0; return 1;
    // Any kind not listed is accepted with 1.
    default: return 1;
    }
}

class SmimeReceive : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Without SMIME_DIR nothing is imported and s_ready stays false; SetUp then skips each
        // test before the ready check could fail it.
        if (testsupport::SmimeDir().empty()) return;
        // The imports run once for the suite; && stops at the first import that fails, leaving
        // s_ready false.
        s_ready = testsupport::ImportUser("alice") && testsupport::ImportUser("bob") && testsupport::AddDer("ca", "ROOT");
    }
    void SetUp() override
    {
        if (testsupport::SmimeDir().empty()) GTEST_SKIP() << "run by check_smime.py, which makes the messages";
        ASSERT_TRUE(s_ready) << "the certificates could not be imported";
    }
    static bool s_ready;
};
bool SmimeReceive::s_ready = false;

// All bits set, a value the table uses to mean that the error half of the status is not compared.
const uint32_t kAny = 0xFFFFFFFF;

TEST_F(SmimeReceive, MessagesOfOpenssl)
{
    // In the case table a tampered or untrusted signature still delivers its content, and only the
    // message without a signer and the one encrypted for another recipient leave the output empty.
    // The signed-then-encrypted message decrypts to content that still holds multipart/signed, and
    // no signer is counted for it.
    struct Case {
        const char* name;
        uint32_t status;     // the status bits exactly
        uint32_t error;      // kAny: not looked at
        const char* content; // a text the content holds; none: no content
        int holds;           // signers whose signature and chain hold
        // The number the reader reports through kSmimeCipher for each encrypted message, -1 where
        // none is reported.
        int cipher;
    } const cases[] = {
        {"signed_detached", 0, 0, "Hallo Bob, signiert.", 1, -1},
        {"signed_opaque", 0, 0, "Hallo Bob, signiert.", 1, -1},
        {"signed_tampered", kSmimeBadSignature, kAny, "Hallo Bob, signierT.", 0, -1},
        {"signed_untrusted", kSmimeTrustErrors | kSmimePolicyError, kAny, "Hallo Bob, signiert.", 0, -1},
        {"signed_expired", kSmimeTrustErrors | kSmimePolicyError, uint32_t(CERT_E_EXPIRED), "Hallo Bob, signiert.", 0, -1},
        {"signed_wrongsender", kSmimeSenderDiffers, kAny, "Hallo Bob, signiert.", 0, -1},
        {"signed_nosigner", kSmimeBadSignature, uint32_t(CRYPT_E_NO_SIGNER), nullptr, 0, -1},
        {"enc_3des", 0, 0, "Hallo Bob, signiert.", 0, 0},
        {"enc_rc2_128", 0, 0, "Hallo Bob, signiert.", 0, 1},
        {"enc_rc2_64", 0, 0, "Hallo Bob, signiert.", 0, 2},
        {"enc_rc2_40", 0, 0, "Hallo Bob, signiert.", 0, 4},
        {"enc_aes128", 0, 0, "Hallo Bob, signiert.", 0, 5},
        {"enc_aes256", 0, 0, "Hallo Bob, signiert.", 0, 7},
        {"enc_forcarl", kSmimeDecryptFailed, uint32_t(CRYPT_E_NO_DECRYPT_CERT), nullptr, 0, -1},
        {"signed_encrypted", 0, 0, "multipart/signed", 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string message = testsupport::ReadAll(testsupport::SmimeDir() + k.name + ".eml");
        // ASSERT ends the test when a message file is missing or empty, rather than reading an
        // empty input.
        ASSERT_FALSE(message.empty());
        MemCache input, output;
        InitMemCache(&input, nullptr);
        InitMemCache(&output, nullptr);
        MemCacheAppendBytes(&input, message.data(), int(message.size()));
        Seen seen;
        // The 64-bit result carries the status bits in its low half and an error code in its high
        // half, as the two comparisons below split it.
        const uint64_t status = ReadSmimeMessage(nullptr, &input, &output, Receive, &seen);
        // The store is closed whether or not the read succeeded; Receive leaves it null when it
        // was never asked for one.
        if (seen.store) CertCloseStore(seen.store, 0);
        // The content is copied out before the cache that holds it is freed.
        const std::string content(reinterpret_cast<const char*>(MemCacheData(&output)), size_t(MemCacheLength(&output)));
        FreeMemCache(&input);
        FreeMemCache(&output);
        // The low half is compared exactly, so no extra status bit may be set.
        EXPECT_EQ(uint32_t(status), k.status) << std::hex << status;
        if (k.error != kAny) {
            EXPECT_EQ(uint32_t(status >> 32), k.error) << std::hex << status;
        }
        if (k.content) {
            EXPECT_NE(content.find(k.content), std::string::npos) << content;
            // The content is a whole message again: its header names the sender.
            EXPECT_NE(content.find("From: "), std::string::npos) << content;
        } else {
            EXPECT_TRUE(content.empty()) << content;
        }
        // A signer is counted only when its signature and chain hold, so every case with status
        // bits set expects 0.
        EXPECT_EQ(seen.signersThatHold, k.holds);
        EXPECT_EQ(seen.cipher, k.cipher);
        // The sender mismatch callback must be asked exactly when the status carries
        // kSmimeSenderDiffers, and never otherwise.
        const bool mismatch = std::find(seen.kinds.begin(), seen.kinds.end(), int(kSmimeSenderMismatch)) != seen.kinds.end();
        EXPECT_EQ(mismatch, (k.status & kSmimeSenderDiffers) != 0);
    }
}

// What the chain callbacks were given: the platform's chain of the signer, and with a policy error
// the policy's status.
struct ChainSeen {
    // The byte the callback writes back for kSmimeRevocationOption; the table sets it per case.
    uint8_t revocation = 0;
    int refuse = 0;                 // the kind answered with 0
    // Every kind asked, in call order, including a refused one, since it is recorded before the
    // refusal check.
    std::vector<int> kinds;
    DWORD trustErrors = 0;          // of the chain given to kind 1
    std::string endCertificate;     // the e-mail name of its end certificate
    DWORD policyError = 0;          // of the status given to kind 2
    bool policyChain = false;       // kind 2 got the chain too
    // Like signersThatHold, counts signer calls with a non-null second argument.
    int holds = 0;
};

int ReceiveChain(void* data, void* a1, void* a2, int kind)
{
    ChainSeen* seen = static_cast<ChainSeen*>(data);
    seen->kinds.push_back(kind);
    // The refusal check comes after the kind is recorded and before the switch, so a refused kind
    // is seen in kinds but writes none of the fields.
    if (kind == seen->refuse) return 0;
    switch (kind) {
    case kSmimeRevocationOption: *static_cast<uint8_t*>(a1) = seen->revocation; return 1;
    case kSmimeChainTrust: {
        auto chain = static_cast<PCCERT_CHAIN_CONTEXT>(a1);
        // A null or empty chain is accepted without being recorded, which leaves trustErrors at 0
        // and endCertificate empty.
        if (!chain || chain->cChain == 0 || chain->rgpChain[0]->cElement == 0) return 1;
        // The error status of the whole chain context, not of a single element.
        seen->trustErrors = chain->TrustStatus.dwErrorStatus;
        char name[256] = {};
        // Element 0 of the first simple chain is the end certificate; its e-mail name is written
        // into the 256-byte buffer, zero-terminated.
        CertGetNameStringA(chain->rgpChain[0]->rgpElement[0]->pCertContext, CERT_NAME_EMAIL_TYPE, 0, nullptr, name,
                           sizeof name);
        seen->endCertificate = name;
        return 1;
    }
    case kSmimeChainPolicy:
        // Records only whether a chain came along; the policy status is read from the second
        // argument when there is one.
        seen->policyChain = a1 != nullptr;
        if (a2) seen->policyError = static_cast<CERT_CHAIN_POLICY_STATUS*>(a2)->dwError;
        return 1;
    case kSmimeSignerCertificate:
        if (a2) ++seen->holds;
        return 1;
    default: return 1;
    }
}

TEST_F(SmimeReceive, TheChainCallbacksGetThePlatformsChain)
{
    // The case with revocation 1 on a message whose chain otherwise holds expects
    // kSmimeTrustErrors with kSmimeRevocationOnly and no policy call. The refusing case answers
    // kSmimeChainTrust with 0 and expects kSmimeTrustErrors alone, with no policy call.
    struct Case {
        const char* label;
        const char* name;
        uint8_t revocation;
        int refuse;
        uint32_t status;
        bool trust, policy;     // kinds 1 and 2 asked
        DWORD trustErrors;      // bits the chain of kind 1 must have
        // The e-mail name expected on the end certificate, checked only when kind 1 is asked and
        // not refused; empty where unchecked.
        const char* signer;
        // The policy status expected for kind 2, checked only when that kind is asked.
        DWORD policyError;
    } const cases[] = {
        {"a chain that holds", "signed_detached", 0, 0, 0, false, false, 0, "", 0},
        {"an untrusted root", "signed_untrusted", 0, 0, kSmimeTrustErrors | kSmimePolicyError, true, true, 0,
         "mallory@example.org", DWORD(CERT_E_UNTRUSTEDROOT)},
        {"an expired certificate", "signed_expired", 0, 0, kSmimeTrustErrors | kSmimePolicyError, true, true,
         CERT_TRUST_IS_NOT_TIME_VALID, "old@example.org", DWORD(CERT_E_EXPIRED)},
        {"revocation unknown: nothing else is wrong", "signed_detached", 1, 0, kSmimeTrustErrors | kSmimeRevocationOnly,
         true, false, CERT_TRUST_REVOCATION_STATUS_UNKNOWN, "alice@example.org", 0},
        {"the client refuses a chain with trust errors", "signed_untrusted", 0, kSmimeChainTrust, kSmimeTrustErrors,
         true, false, 0, "", 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        const std::string message = testsupport::ReadAll(testsupport::SmimeDir() + k.name + ".eml");
        ASSERT_FALSE(message.empty());
        MemCache input, output;
        InitMemCache(&input, nullptr);
        InitMemCache(&output, nullptr);
        MemCacheAppendBytes(&input, message.data(), int(message.size()));
        ChainSeen seen;
        seen.revocation = k.revocation;
        seen.refuse = k.refuse;
        const uint64_t status = ReadSmimeMessage(nullptr, &input, &output, ReceiveChain, &seen);
        FreeMemCache(&input);
        FreeMemCache(&output);
        // ReceiveChain answers kSmimeOpenStore through its default branch without writing a store,
        // so there is no store to close here.
        EXPECT_EQ(uint32_t(status), k.status) << std::hex << status;
        auto asked = [&](int kind) { return std::find(seen.kinds.begin(), seen.kinds.end(), kind) != seen.kinds.end(); };
        EXPECT_EQ(asked(kSmimeChainTrust), k.trust);
        EXPECT_EQ(asked(kSmimeChainPolicy), k.policy);
        // A mask check: the listed bits must be present and others may be set too; a mask of 0
        // requires nothing.
        EXPECT_EQ(seen.trustErrors & k.trustErrors, k.trustErrors) << std::hex << seen.trustErrors;
        // A refused kind 1 returns before anything is recorded, so its trust errors and end
        // certificate are not looked at.
        if (k.trust && k.refuse != kSmimeChainTrust) {
            EXPECT_NE(seen.trustErrors, 0u);
            EXPECT_EQ(seen.endCertificate, k.signer);
        }
        if (k.policy) {
            EXPECT_TRUE(seen.policyChain);
            EXPECT_EQ(seen.policyError, k.policyError) << std::hex << seen.policyError;
        }
        // A signer counts only in the case whose status is 0.
        EXPECT_EQ(seen.holds, k.status == 0 ? 1 : 0) << "only a signer whose chain holds counts";
    }
}

} // namespace
