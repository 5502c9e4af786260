// MD5, HMAC-MD5, the bounded Base64 coder and the challenge answers. Expected values are the test
// suites of RFC 1321, RFC 2104/2202 and RFC 2195; the rows marked "python" were computed once with
// Debian's python3 (hashlib.md5, hmac.new(key, msg, hashlib.md5)) as an independent reference.
#include "formats/md5.h"
#include "core/smallexports.h"
#include <gtest/gtest.h>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <vector>

using namespace knapi;

namespace {

// Reads two hex digits per byte. An odd trailing digit is dropped because the loop needs both
// characters of a pair, and a pair that is not hex makes std::stoul throw, which fails the test.
std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

// Runs one digest through the context API in a single update. The length is narrowed to 32 bits,
// which is ample for the test inputs of at most 1000 bytes; hex has room for the 32 digits and
// their NUL.
std::string Md5Hex(const void* data, size_t length)
{
    MD5Context context;
    uint8_t digest[16];
    char hex[33];
    MD5Init(&context);
    MD5Update(&context, data, static_cast<uint32_t>(length));
    MD5Final(digest, &context);
    MD5DigestToHex(digest, hex);
    return hex;
}

// out has room for the 32 hex digits and the NUL that returning it as a std::string depends on.
std::string HmacHex(const std::vector<uint8_t>& key, const std::vector<uint8_t>& message)
{
    char out[33];
    HMACMD5Hex(message.data(), message.size(), key.data(), key.size(), out);
    return out;
}

// Copies the characters without a terminating NUL, so the vector's size is exactly the text's
// length.
std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

} // namespace

// The export hashes the NUL-terminated text and writes lower-case hex. The row whose digest starts
// with a zero byte checks that leading zeros are printed, and the row with bytes above 0x7F checks
// that such bytes are hashed as they stand.
TEST(Md5, CheckSumExportGivesTheRfc1321SuiteAsLowerCaseHex)
{
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
        {"text584", "0092f2859f845b64ce1c951876cccb77"},                // python: digest starts with 0x00
        {"Gr\xfc\xdf" "e \x80", "19fbd7ba59b948c6d8b34e31e87b9956"},  // python: windows-1252 bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char out[40];
        // Filling with 'X' lets out[33] show whether anything was written past the 32 digits and
        // their NUL.
        memset(out, 'X', sizeof out);
        // The export returns 2 for every one of these inputs, the empty text included.
        EXPECT_EQ(KNBuildMD5CheckSum(c.text, out), 2);
        EXPECT_STREQ(out, c.digest);
        EXPECT_EQ(out[33], 'X') << "wrote past the 33-byte buffer";
    }
}

// Lengths around the padding boundaries (55/56 bytes, full blocks), fed in one piece and in pieces
// that cut blocks in odd places; python computed the digests of bytes (i * 7 + 3) & 0xFF.
TEST(Md5, PaddingBoundariesAndSplitUpdatesGiveTheReferenceDigest)
{
    // For 55 bytes, the 0x80 marker and the 8-byte bit length still fit in one 64-byte block (55 +
    // 1 + 8 = 64); at 56 they no longer fit and a second block is needed. So 55 to 57 straddle
    // that edge, 63 to 65 the edge of one full block, and 119/120 and 127/128 the same edges one
    // block later.
    struct Case {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "52c0e574e1198de5fe3f8f11440dcb1b"},   {56, "46c9907fc908ee68b1e7b8e71286a518"},
        {57, "1c805dd236c35cab25fcb1bc73802c51"},   {63, "a62f6d59e837867693f042f5b8f5a236"},
        {64, "7160b8fb5e9e4023d549c3971fbaeead"},   {65, "70bd662e7aefbda85a0f7244167b7897"},
        {119, "e84905d4214f4d1ca56c2cdcc152b143"},  {120, "e3eb5a6c8669ea01a8c185b8abc8a5dc"},
        {127, "acce2474d6cc8302120d09c818d17ef7"},  {128, "10b2da1a82f16d99a81a7203fe9f02cb"},
        {1000, "10046f077f2082ac19676b8079f1cb1a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        std::vector<uint8_t> data(c.length);
        // The cast wraps i * 7 + 3 modulo 256, e.g. i = 37 gives 262, stored as 6.
        for (size_t i = 0; i < c.length; i++) data[i] = static_cast<uint8_t>(i * 7 + 3);
        EXPECT_EQ(Md5Hex(data.data(), data.size()), c.digest);

        // The braced list deduces unsigned int, widened to size_t in piece. A piece of 1 updates
        // once per byte and 64 stays aligned with blocks, while 13, 63 and 65 leave partial blocks
        // buffered between calls.
        for (size_t piece : {1u, 13u, 63u, 64u, 65u}) {
            SCOPED_TRACE(piece);
            MD5Context context;
            MD5Init(&context);
            // The last piece is cut to what remains, e.g. 1000 bytes in pieces of 13 end with 1000
            // - 76 * 13 = 12 bytes.
            for (size_t at = 0; at < data.size(); at += piece)
                MD5Update(&context, data.data() + at, static_cast<uint32_t>(std::min(piece, data.size() - at)));
            uint8_t digest[16];
            char hex[33];
            MD5Final(digest, &context);
            MD5DigestToHex(digest, hex);
            EXPECT_STREQ(hex, c.digest);
        }
    }
}

TEST(Md5, FinalClearsTheContext)
{
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, "secret text", 11);
    uint8_t digest[16];
    MD5Final(digest, &context);
    // MD5Final must leave every byte of the context zero; memcmp against a value-initialized
    // context would catch any message state left behind.
    MD5Context zero = {};
    EXPECT_EQ(memcmp(&context, &zero, sizeof context), 0);
}

// Keys of 80 and 65 bytes exceed the 64-byte block and are hashed before use, while the 64-byte
// key is used as it stands and only padded. The python rows on either side check that the cut-off
// falls exactly at 64.
TEST(HmacMd5, GivesTheRfc2104AndRfc2202VectorsAndThePythonReference)
{
    struct Case {
        const char* label;
        std::vector<uint8_t> key;
        std::vector<uint8_t> message;
        const char* digest;
    } cases[] = {
        {"rfc2104 1", std::vector<uint8_t>(16, 0x0b), Bytes("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {"rfc2104 2", Bytes("Jefe"), Bytes("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {"rfc2104 3", std::vector<uint8_t>(16, 0xaa), std::vector<uint8_t>(50, 0xdd), "56be34521d144c88dbb8c733f0e8b3f6"},
        {"rfc2202 4", FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<uint8_t>(50, 0xcd),
         "697eaf0aca3a3aea3a75164746ffaa79"},
        {"rfc2202 5", std::vector<uint8_t>(16, 0x0c), Bytes("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
        {"rfc2202 6: key longer than a block", std::vector<uint8_t>(80, 0xaa),
         Bytes("Test Using Larger Than Block-Size Key - Hash Key First"), "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {"rfc2202 7: long key and long data", std::vector<uint8_t>(80, 0xaa),
         Bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "6f630fad67cda0ee1fb1f562db3aa53e"},
        {"python: key of exactly 64 bytes", std::vector<uint8_t>(64, 'k'), Bytes("exactly one block of key"),
         "29db757a1b1926d3cf3efa7ba5aabb6a"},
        {"python: key of 65 bytes", std::vector<uint8_t>(65, 'k'), Bytes("one byte over a block of key"),
         "50d4ffbf74e2a3de6a2bdd961f4fc5d1"},
        {"python: digest starting with 0x00", Bytes("key"), Bytes("msg121"), "00b7099b7b27a74bb50669ac06c616c0"},
        {"python: random 1", FromHex("4dca182530bb1d6d132cded6237b2ed91e3f721fcb1971174494d6493c9d5c3460be31201e69fedaa0ee"),
         FromHex("e8b999"), "13aa511139539ddf1c0afa34fa3ce687"},
        {"python: random 2", FromHex("5c7c2999fdafe593253cd654af4dfad71427a0aeb3fee9232f8af2211f9ee491"),
         FromHex("c5b10becb5563bfc1e6f93427ecbc8fe29"), "d5064176b7f5c1fee6cfff393568bd36"},
        {"python: random 3", FromHex("e5cd8e46dc8ed4b7c2764d2a5a4d767706f85d869002"),
         FromHex("4ad6bda3401be9c8cbccc935f6cd1f61226ae15338ae1a34004d33ba0d246ac04c81b1baf23e3bf9eef5f79f2b4934af87f552"
                 "0b69b94b0d982e85bb55b672a8"),
         "49e1f0d52ffe46b9fc3dd734f1b307c9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::string hex = HmacHex(c.key, c.message);
        // A digest printed without its leading zeros would be shorter than 32 characters, which
        // the row whose digest starts with 0x00 would expose.
        EXPECT_EQ(hex.size(), 32u);
        EXPECT_EQ(hex, c.digest);
    }
}

// Each 3-byte group gives 4 characters. A rest of 1 byte gives two characters and "==", and a rest
// of 2 gives three and "=", e.g. "f" gives "Zg==" and "fo" gives "Zm8=".
TEST(Base64, EncodesRests1To3BytesWithPadding)
{
    struct Case {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char out[32];
        // A length of -1 makes the encoder measure the text up to its NUL, so both calls must
        // agree; the return value is the output buffer itself, compared as a string.
        EXPECT_STREQ(Base64EncodeText(c.text, out, -1, sizeof out), c.encoded);
        EXPECT_STREQ(Base64EncodeText(c.text, out, static_cast<int>(strlen(c.text)), sizeof out), c.encoded);
    }
    char out[8];
    // The 4 characters and the NUL fit in out with three bytes to spare.
    EXPECT_STREQ(Base64EncodeText("a\0b", out, 3, sizeof out), "YQBi") << "an explicit length covers NUL bytes";
}

// The output never reaches past the buffer size, the NUL included, and stays a NUL-terminated
// prefix of the full encoding made of whole groups.
TEST(Base64, EncodingNeverWritesPastTheBufferSize)
{
    const char* text = "The quick brown fox jumps over the lazy dog";
    char full[128];
    Base64EncodeText(text, full, -1, sizeof full);
    // The 43-character text encodes to 15 groups, 60 characters. The sizes run from 0 to the exact
    // fit of 61, so every cut point is tried.
    for (size_t size = 0; size <= strlen(full) + 1; size++) {
        SCOPED_TRACE(size);
        char out[128];
        memset(out, 'X', sizeof out);
        Base64EncodeText(text, out, -1, size);
        // out[size] is the first byte past the allowed area and must still be 'X'. With size 0
        // nothing at all may be written, not even a NUL, which is why strlen is skipped then.
        EXPECT_EQ(out[size], 'X');
        if (size == 0) continue;
        size_t n = strlen(out);
        // Only whole 4-character groups are written before the NUL, e.g. a size of 7 leaves room
        // for one group and the NUL, so n is 4, and a size of 4 gives n = 0.
        EXPECT_LT(n, size);
        EXPECT_EQ(n % 4, 0u);
        EXPECT_EQ(std::string(full, n), out);
    }
}

TEST(Base64, DecodesUpToThePaddingAndWithinTheBuffer)
{
    struct Case {
        const char* label;
        const char* text;
        size_t size;
        std::string expected;
    } cases[] = {
        {"full groups", "Zm9vYmFy", 32, "foobar"},
        {"one padding", "Zm9vYmE=", 32, "fooba"},
        {"two paddings", "Zm9vYg==", 32, "foob"},
        {"stops at the first =", "Zg==Zm9v", 32, "f"},
        {"incomplete last group ignored", "Zm9vYm", 32, "foo"},
        {"cut at the buffer, NUL kept", "Zm9vYmFy", 4, "foo"},
        {"cut inside a group", "Zm9vYmFy", 5, "foob"},
        {"one byte buffer", "Zm9v", 1, ""},
        {"characters outside the alphabet read as 0", "\x80\xff\x01!", 8, std::string("\0\0\0", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        char out[40];
        memset(out, 'X', sizeof out);
        // The decoder returns the count of bytes written before its NUL. Unlike the encoder it
        // fills part of a group, so "Zm9vYmFy" in a size of 5 yields "foob" and a NUL, while a
        // size of 4 yields "foo".
        size_t n = Base64DecodeText(c.text, out, c.size);
        EXPECT_EQ(std::string(out, n), c.expected);
        EXPECT_EQ(out[n], '\0');
        // n < size means the NUL always lands inside the given size, and out[c.size] still 'X'
        // shows nothing goes past it.
        EXPECT_LT(n, c.size);
        EXPECT_EQ(out[c.size], 'X');
    }
}

// RFC 2195's example: the challenge and secret of the RFC, answered under the product's user name.
TEST(CramResponse, ClientStringAnswersTheRfc2195Challenge)
{
    char out[kCramBufferSize];
    memset(out, 'X', sizeof out);
    // The answer is the Base64 of the user name, a space and the 32 hex digits of HMAC-MD5 over
    // the challenge's decoded text under the secret. The function returns its output buffer.
    EXPECT_EQ(KNBuildClientMD5String(out, "PDE4OTYuNjk3MTcwOTUyQHBvc3RvZmZpY2UucmVzdG9uLm1jaS5uZXQ+", "tanstaaftanstaaf"),
              out);
    // python: base64("Pelmora " + hmac(b"tanstaaftanstaaf", challenge, md5).hexdigest())
    EXPECT_STREQ(out, "UGVsbW9yYSBiOTEzYTYwMmM3ZWRhN2E0OTViNGU2ZTczMzRkMzg5MA==");

    // Decoding the answer back shows the user name and the lower-case digest in the clear.
    char decoded[kCramBufferSize];
    Base64DecodeText(out, decoded, sizeof decoded);
    EXPECT_STREQ(decoded, "Pelmora b913a602c7eda7a495b4e6e7334d3890");
}

TEST(CramResponse, OverlongChallengeAndSecretStayWithinTheBuffers)
{
    std::string longChallenge(2000, 'Q');  // decodes to far more than the 400-byte area
    std::string longSecret(5000, 's');
    char out[kCramBufferSize + 16];
    memset(out, 'X', sizeof out);
    // With a 2000-character challenge and a 5000-byte secret the output still stops before
    // out[kCramBufferSize]. It decodes to the name, a space and a full 32-digit digest, so the
    // answer stays whole.
    BuildClientMD5String(out, longChallenge.c_str(), longSecret.c_str());
    EXPECT_EQ(out[kCramBufferSize], 'X');
    char decoded[kCramBufferSize];
    Base64DecodeText(out, decoded, sizeof decoded);
    EXPECT_TRUE(std::regex_match(std::string(decoded), std::regex("Pelmora [0-9a-f]{32}")));

    char empty[kCramBufferSize];
    strcpy(empty, "old");
    // A null secret turns the output into an empty string instead of leaving the old text in
    // place.
    BuildClientMD5String(empty, "", nullptr);
    EXPECT_STREQ(empty, "") << "without a secret there is no answer";
}

TEST(CramResponse, WithoutChallengeAndSecretOnlyTheChallengeIsMade)
{
    char challengeOut[kCramBufferSize];
    char response[kCramBufferSize];
    strcpy(response, "untouched");
    // With a null first argument and no secret the call still returns true and fills challengeOut
    // with a challenge it made; response is not written.
    EXPECT_TRUE(BuildCramResponse(nullptr, challengeOut, response, nullptr, "user"));
    EXPECT_STREQ(response, "untouched");
    char decoded[kCramBufferSize];
    Base64DecodeText(challengeOut, decoded, sizeof decoded);
    // The decoded challenge is angle brackets around 8 upper-case hex digits, an optional dash, a
    // decimal number, '@' and a lower-case host name.
    EXPECT_TRUE(std::regex_match(std::string(decoded), std::regex("<[0-9A-F]{8}-?[0-9]+@[a-z.]+>"))) << decoded;
}

TEST(CramResponse, MadeChallengeIsAnsweredWithItsOwnHmac)
{
    char challengeOut[kCramBufferSize], response[kCramBufferSize];
    // The made challenge and the answer come from the same call, so redoing HMAC-MD5 over the
    // decoded challenge under "secret" must rebuild the answer after the user name and a space.
    BuildCramResponse(nullptr, challengeOut, response, "secret", "tim");
    char challenge[kCramBufferSize], answer[kCramBufferSize];
    Base64DecodeText(challengeOut, challenge, sizeof challenge);
    Base64DecodeText(response, answer, sizeof answer);
    char hmac[33];
    HMACMD5Hex(challenge, strlen(challenge), "secret", 6, hmac);
    EXPECT_EQ(std::string(answer), std::string("tim ") + hmac);
}

// A made challenge cannot be foreseen: challenges made within the same second still differ in their
// random part (a generator seeded with a fixed value gave the same one each time).
TEST(CramResponse, MadeChallengesDifferWithinOneSecond)
{
    std::set<std::string> randomParts;
    for (int i = 0; i < 8; i++) {
        char challengeOut[kCramBufferSize], decoded[kCramBufferSize];
        // A null response pointer is accepted here because no secret is given.
        ASSERT_TRUE(BuildCramResponse(nullptr, challengeOut, nullptr, nullptr, "user"));
        Base64DecodeText(challengeOut, decoded, sizeof decoded);
        // Characters 1 to 8, just after the '<', are the 8 hex digits the pattern above allows.
        randomParts.insert(std::string(decoded).substr(1, 8));
    }
    // At least 7 distinct values out of 8 must appear, which tolerates one repeat by chance.
    EXPECT_GT(randomParts.size(), 6u);
}
