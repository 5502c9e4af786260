/*
 * Implements MD5, the HMAC-MD5 built on it, a Base64 coder bounded by the output size, and the
 * challenge-response answer that uses all three. An MD5 hash runs MD5Init, any number of MD5Update
 * calls and then MD5Final, which also wipes the context; MD5Update hands each full 64-byte block
 * to MD5Transform and keeps the rest in the context's buffer. BuildCramResponse either takes a
 * challenge or makes one from the system random source and the clock, Base64-encodes it, and
 * answers with the user name, a blank and the HMAC-MD5 hex of the challenge keyed with the secret.
 * BuildClientMD5String decodes a Base64 challenge and answers it under this file's fixed user
 * name.
 */
#include "md5.h"
#include <windows.h>
#include <bcrypt.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace knapi {

namespace {

// Self-made challenges name the service that asks.
const char kChallengeDomain[] = "kerno.zarvo.local";
const char kClientUserName[] = "Pelmora";

const char kHexDigits[] = "0123456789abcdef";
const char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The only n values passed are the MD5 shift amounts, 4 to 23, so neither shift is ever by 32.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }
inline uint32_t F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
inline uint32_t G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
inline uint32_t H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// One MD5 operation: adds the round function of the other three words, the message word and the
// constant to a, rotates by s and adds b. The callers rotate the a, b, c, d roles so that each
// step updates the next word.
template <uint32_t (*Fn)(uint32_t, uint32_t, uint32_t)>
inline void Step(uint32_t& a, uint32_t b, uint32_t c, uint32_t d, uint32_t x, int s, uint32_t t)
{
    a = b + RotateLeft(a + Fn(b, c, d) + x + t, s);
}

// Stores v low byte first, the byte order MD5 uses for its bit count and its digest.
void PutLe32(uint8_t* out, uint32_t v)
{
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

// Value of a Base64 character; anything outside the alphabet counts as 0 rather than reading
// outside the table.
uint32_t Base64Value(unsigned char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return 0;
}

// A one-shot hash of a whole buffer, used by HMACMD5Hex for keys longer than a block.
void MD5Digest(const void* data, size_t length, uint8_t digest[16])
{
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, data, static_cast<uint32_t>(length));
    MD5Final(digest, &context);
}

} // namespace

void MD5Init(MD5Context* context)
{
    context->state[0] = 0x67452301;
    context->state[1] = 0xEFCDAB89;
    context->state[2] = 0x98BADCFE;
    context->state[3] = 0x10325476;
    context->count[0] = context->count[1] = 0;
}

void MD5Update(MD5Context* context, const void* data, uint32_t length)
{
    const uint8_t* input = static_cast<const uint8_t*>(data);
    // count holds bits, so shifting by 3 gives bytes, and the mask gives the fill of the pending
    // block. For example, 70 bytes already hashed give 560 bits and index 6.
    uint32_t index = (context->count[0] >> 3) & 0x3F;
    uint32_t bitsLow = length << 3;
    context->count[0] += bitsLow;
    if (context->count[0] < bitsLow) context->count[1]++;
    // length << 3 loses the top 3 bits of length; they are carried into the high word here, and
    // any wrap of the low word is carried on the line above.
    context->count[1] += length >> 29;

    uint32_t room = 64 - index;
    uint32_t i = 0;
    // Completes the buffered block first, then transforms whole blocks straight from the input
    // without copying them.
    if (length >= room) {
        memcpy(context->buffer + index, input, room);
        MD5Transform(context->state, context->buffer);
        for (i = room; i + 63 < length; i += 64) MD5Transform(context->state, input + i);
        index = 0;
    }
    // Whatever is left, fewer than 64 bytes, waits in the buffer for the next call or for
    // MD5Final.
    memcpy(context->buffer + index, input + i, length - i);
}

void MD5Final(uint8_t digest[16], MD5Context* context)
{
    uint8_t bits[8];
    // The bit count is captured before padding, because the two MD5Update calls below advance
    // count.
    PutLe32(bits, context->count[0]);
    PutLe32(bits + 4, context->count[1]);

    static const uint8_t padding[64] = {0x80};
    uint32_t index = (context->count[0] >> 3) & 0x3F;
    // Pads to 56 bytes modulo 64 so that the 8-byte count ends a block. Index 0 gives 56 bytes of
    // padding, index 56 gives 64, and index 60 gives 60.
    uint32_t padLength = index < 56 ? 56 - index : 120 - index;
    MD5Update(context, padding, padLength);
    MD5Update(context, bits, 8);

    for (int i = 0; i < 4; i++) PutLe32(digest + 4 * i, context->state[i]);
    // Wipes the state and the buffered input, so the context must be set up again with MD5Init
    // before reuse.
    memset(context, 0, sizeof *context);
}

void MD5Transform(uint32_t state[4], const uint8_t block[64])
{
    uint32_t x[16];
    // The block is read as sixteen little-endian 32-bit words.
    for (int i = 0; i < 16; i++)
        x[i] = static_cast<uint32_t>(block[4 * i]) | static_cast<uint32_t>(block[4 * i + 1]) << 8 |
               static_cast<uint32_t>(block[4 * i + 2]) << 16 | static_cast<uint32_t>(block[4 * i + 3]) << 24;
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    Step<F>(a, b, c, d, x[0], 7, 0xD76AA478);
    Step<F>(d, a, b, c, x[1], 12, 0xE8C7B756);
    Step<F>(c, d, a, b, x[2], 17, 0x242070DB);
    Step<F>(b, c, d, a, x[3], 22, 0xC1BDCEEE);
    Step<F>(a, b, c, d, x[4], 7, 0xF57C0FAF);
    Step<F>(d, a, b, c, x[5], 12, 0x4787C62A);
    Step<F>(c, d, a, b, x[6], 17, 0xA8304613);
    Step<F>(b, c, d, a, x[7], 22, 0xFD469501);
    Step<F>(a, b, c, d, x[8], 7, 0x698098D8);
    Step<F>(d, a, b, c, x[9], 12, 0x8B44F7AF);
    Step<F>(c, d, a, b, x[10], 17, 0xFFFF5BB1);
    Step<F>(b, c, d, a, x[11], 22, 0x895CD7BE);
    Step<F>(a, b, c, d, x[12], 7, 0x6B901122);
    Step<F>(d, a, b, c, x[13], 12, 0xFD987193);
    Step<F>(c, d, a, b, x[14], 17, 0xA679438E);
    Step<F>(b, c, d, a, x[15], 22, 0x49B40821);

    Step<G>(a, b, c, d, x[1], 5, 0xF61E2562);
    Step<G>(d, a, b, c, x[6], 9, 0xC040B340);
    Step<G>(c, d, a, b, x[11], 14, 0x265E5A51);
    Step<G>(b, c, d, a, x[0], 20, 0xE9B6C7AA);
    Step<G>(a, b, c, d, x[5], 5, 0xD62F105D);
    Step<G>(d, a, b, c, x[10], 9, 0x02441453);
    Step<G>(c, d, a, b, x[15], 14, 0xD8A1E681);
    Step<G>(b, c, d, a, x[4], 20, 0xE7D3FBC8);
    Step<G>(a, b, c, d, x[9], 5, 0x21E1CDE6);
    Step<G>(d, a, b, c, x[14], 9, 0xC33707D6);
    Step<G>(c, d, a, b, x[3], 14, 0xF4D50D87);
    Step<G>(b, c, d, a, x[8], 20, 0x455A14ED);
    Step<G>(a, b, c, d, x[13], 5, 0xA9E3E905);
    Step<G>(d, a, b, c, x[2], 9, 0xFCEFA3F8);
    Step<G>(c, d, a, b, x[7], 14, 0x676F02D9);
    Step<G>(b, c, d, a, x[12], 20, 0x8D2A4C8A);

    Step<H>(a, b, c, d, x[5], 4, 0xFFFA3942);
    Step<H>(d, a, b, c, x[8], 11, 0x8771F681);
    Step<H>(c, d, a, b, x[11], 16, 0x6D9D6122);
    Step<H>(b, c, d, a, x[14], 23, 0xFDE5380C);
    Step<H>(a, b, c, d, x[1], 4, 0xA4BEEA44);
    Step<H>(d, a, b, c, x[4], 11, 0x4BDECFA9);
    Step<H>(c, d, a, b, x[7], 16, 0xF6BB4B60);
    Step<H>(b, c, d, a, x[10], 23, 0xBEBFBC70);
    Step<H>(a, b, c, d, x[13], 4, 0x289B7EC6);
    Step<H>(d, a, b, c, x[0], 11, 0xEAA127FA);
    Step<H>(c, d, a, b, x[3], 16, 0xD4EF3085);
    Step<H>(b, c, d, a, x[6], 23, 0x04881D05);
    Step<H>(a, b, c, d, x[9], 4, 0xD9D4D039);
    Step<H>(d, a, b, c, x[12], 11, 0xE6DB99E5);
    Step<H>(c, d, a, b, x[15], 16, 0x1FA27CF8);
    Step<H>(b, c, d, a, x[2], 23, 0xC4AC5665);

    Step<I>(a, b, c, d, x[0], 6, 0xF4292244);
    Step<I>(d, a, b, c, x[7], 10, 0x432AFF97);
    Step<I>(c, d, a, b, x[14], 15, 0xAB9423A7);
    Step<I>(b, c, d, a, x[5], 21, 0xFC93A039);
    Step<I>(a, b, c, d, x[12], 6, 0x655B59C3);
    Step<I>(d, a, b, c, x[3], 10, 0x8F0CCC92);
    Step<I>(c, d, a, b, x[10], 15, 0xFFEFF47D);
    Step<I>(b, c, d, a, x[1], 21, 0x85845DD1);
    Step<I>(a, b, c, d, x[8], 6, 0x6FA87E4F);
    Step<I>(d, a, b, c, x[15], 10, 0xFE2CE6E0);
    Step<I>(c, d, a, b, x[6], 15, 0xA3014314);
    Step<I>(b, c, d, a, x[13], 21, 0x4E0811A1);
    Step<I>(a, b, c, d, x[4], 6, 0xF7537E82);
    Step<I>(d, a, b, c, x[11], 10, 0xBD3AF235);
    Step<I>(c, d, a, b, x[2], 15, 0x2AD7D2BB);
    Step<I>(b, c, d, a, x[9], 21, 0xEB86D391);

    // Adds this block's result to the running state, so each block depends on all the blocks
    // before it.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    memset(x, 0, sizeof x);
}

// out needs 33 bytes: two digits per byte, high nibble first, then the NUL.
void MD5DigestToHex(const uint8_t digest[16], char* out)
{
    for (int i = 0; i < 16; i++) {
        out[2 * i] = kHexDigits[digest[i] >> 4];
        out[2 * i + 1] = kHexDigits[digest[i] & 0x0F];
    }
    out[32] = '\0';
}

void HMACMD5Hex(const void* message, size_t messageLength, const void* key, size_t keyLength, char* out)
{
    uint8_t keyBlock[64] = {};
    // A key longer than 64 bytes is replaced by its 16-byte digest, and any key is zero-padded to
    // the block size. An empty key leaves the block all zeros.
    if (keyLength > 64) MD5Digest(key, keyLength, keyBlock);
    else if (keyLength) memcpy(keyBlock, key, keyLength);

    uint8_t innerPad[64], outerPad[64];
    // Builds the inner and outer keyed pads, which are hashed ahead of the message and of the
    // inner digest.
    for (int i = 0; i < 64; i++) {
        innerPad[i] = keyBlock[i] ^ 0x36;
        outerPad[i] = keyBlock[i] ^ 0x5C;
    }

    MD5Context context;
    uint8_t inner[16], result[16];
    MD5Init(&context);
    MD5Update(&context, innerPad, 64);
    MD5Update(&context, message, static_cast<uint32_t>(messageLength));
    MD5Final(inner, &context);
    MD5Init(&context);
    MD5Update(&context, outerPad, 64);
    MD5Update(&context, inner, 16);
    MD5Final(result, &context);
    MD5DigestToHex(result, out);

    // The key material is wiped from the stack before returning.
    memset(keyBlock, 0, sizeof keyBlock);
    memset(innerPad, 0, sizeof innerPad);
    memset(outerPad, 0, sizeof outerPad);
}

char* Base64EncodeText(const void* text, char* out, int length, size_t size)
{
    if (!out || size == 0) return out;
    const uint8_t* in = static_cast<const uint8_t*>(text);
    // With a null text nothing is encoded, and a negative length means the text is NUL-terminated.
    size_t left = !in ? 0 : length < 0 ? strlen(static_cast<const char*>(text)) : static_cast<size_t>(length);
    size_t written = 0;
    // Full groups are written while six bytes remain, which leaves room for one more group and the
    // NUL. With size 9 and 6 input bytes, the loop writes 4 characters, then 5 bytes remain and
    // the branch below writes the second group, with the NUL at offset 8.
    while (left >= 3 && size - written >= 6) {
        out[written++] = kBase64Alphabet[in[0] >> 2];
        out[written++] = kBase64Alphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
        out[written++] = kBase64Alphabet[((in[1] & 0x0F) << 2) | (in[2] >> 6)];
        out[written++] = kBase64Alphabet[in[2] & 0x3F];
        in += 3;
        left -= 3;
    }
    // A full group that exactly fills the buffer with its NUL is still written.
    if (left >= 3 && size - written >= 5) {
        out[written++] = kBase64Alphabet[in[0] >> 2];
        out[written++] = kBase64Alphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
        out[written++] = kBase64Alphabet[((in[1] & 0x0F) << 2) | (in[2] >> 6)];
        out[written++] = kBase64Alphabet[in[2] & 0x3F];
        left = 0;
    } else if (left > 0 && left < 3 && size - written >= 5) {
        // One or two trailing bytes become two or three characters padded with "=" to four, and
        // only when four characters and the NUL fit.
        out[written++] = kBase64Alphabet[in[0] >> 2];
        if (left == 1) {
            out[written++] = kBase64Alphabet[(in[0] & 0x03) << 4];
            out[written++] = '=';
        } else {
            out[written++] = kBase64Alphabet[((in[0] & 0x03) << 4) | (in[1] >> 4)];
            out[written++] = kBase64Alphabet[(in[1] & 0x0F) << 2];
        }
        out[written++] = '=';
    }
    out[written] = '\0';
    return out;
}

size_t Base64DecodeText(const char* text, void* out, size_t size)
{
    // With no room at all nothing is written, not even the NUL.
    if (!out || size == 0) return 0;
    uint8_t* bytes = static_cast<uint8_t*>(out);
    size_t written = 0;
    if (text) {
        size_t left = strlen(text);
        const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
        bool ended = false;
        // Only whole 4-character groups are read, and one byte is kept back for the NUL. A
        // trailing partial group of 1 to 3 characters is ignored.
        while (!ended && left > 3 && written + 1 < size) {
            int chars = 4;
            // The first "=" in a group ends the text, and the characters after it in that group
            // count as zero bits.
            for (int i = 0; i < 4; i++)
                if (in[i] == '=') {
                    chars = i;
                    ended = true;
                    break;
                }
            uint32_t group = 0;
            for (int i = 0; i < 4; i++) group = (group << 6) | (i < chars ? Base64Value(in[i]) : 0);
            // Characters before the "=" carry 6 bits each: 2 give 1 byte, 3 give 2, 4 give 3.
            int produced = chars < 2 ? 0 : chars - 1;
            for (int i = 0; i < produced && written + 1 < size; i++)
                bytes[written++] = static_cast<uint8_t>(group >> (16 - 8 * i));
            in += 4;
            left -= 4;
        }
    }
    // Always NUL-terminated, since written never passes size - 1.
    bytes[written] = 0;
    return written;
}

bool BuildCramResponse(const char* challenge, char* challengeOut, char* responseOut, const char* secret,
                       const char* userName)
{
    // Holds a made challenge; it must outlive every use of challenge below.
    char made[128];
    if (!challenge) {
        // A challenge is only worth something when the peer cannot foresee it: the system's random
        // source, never a generator seeded with a fixed value.
        uint32_t number = 0;
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&number), sizeof number,
                                            BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        // The challenge takes the form "<", a random number as 8 hex digits, the current time in
        // seconds, "@", the fixed domain and ">".
        snprintf(made, sizeof made, "<%08X%d@%s>", static_cast<unsigned>(number),
                 static_cast<int>(time(nullptr)), kChallengeDomain);
        challenge = made;
    }
    // challengeOut and responseOut are each assumed to hold kCramBufferSize bytes. A longer
    // encoding is cut as Base64EncodeText cuts it.
    if (challengeOut) Base64EncodeText(challenge, challengeOut, -1, kCramBufferSize);
    // Without a secret only the challenge is produced, and responseOut is left untouched.
    if (!secret) return true;

    char digest[33];
    HMACMD5Hex(challenge, strlen(challenge), secret, strlen(secret), digest);
    // A null user name gives an empty name, so the answer then starts with the blank.
    std::string response = userName ? userName : "";
    response += ' ';
    response += digest;
    if (responseOut) Base64EncodeText(response.c_str(), responseOut, -1, kCramBufferSize);
    return true;
}

char* BuildClientMD5String(char* out, const char* challengeBase64, const char* secret)
{
    if (!out) return out;
    out[0] = '\0';
    char challenge[kCramBufferSize];
    // A null or empty challengeBase64 decodes to an empty string and not to a null pointer, so
    // BuildCramResponse answers the empty challenge instead of making a new one.
    Base64DecodeText(challengeBase64, challenge, sizeof challenge);
    // challengeOut is null, so only the Base64 answer is written into out. A null secret leaves
    // out as the empty string set above.
    BuildCramResponse(challenge, nullptr, out, secret, kClientUserName);
    memset(challenge, 0, sizeof challenge);
    return out;
}

} // namespace knapi
