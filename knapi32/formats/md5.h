// MD5 (RFC 1321), HMAC-MD5 (RFC 2104), a bounded Base64 coder and the CRAM-MD5 style answer
// (RFC 2195) of a challenge-response logon. Byte-level code only: no Windows headers, so that it
// also builds natively for fuzzing.
#pragma once
#include <cstddef>
#include <cstdint>

namespace knapi {

struct MD5Context {
    uint32_t state[4];   // A, B, C, D
    uint32_t count[2];   // number of bits processed, low word first
    uint8_t buffer[64];  // input block not yet transformed
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* data, uint32_t length);
// Pads, appends the bit count, writes the 16-byte digest and clears the context.
void MD5Final(uint8_t digest[16], MD5Context* context);
void MD5Transform(uint32_t state[4], const uint8_t block[64]);

// Writes 16 digest bytes as 32 lower-case hexadecimal digits and a NUL (33 bytes).
void MD5DigestToHex(const uint8_t digest[16], char* out);

// HMAC-MD5 of the message keyed with the key, as 32 lower-case hex digits and a NUL (33 bytes).
void HMACMD5Hex(const void* message, size_t messageLength, const void* key, size_t keyLength, char* out);

// Base64 (RFC 2045 alphabet, "=" padding) of length bytes of text (-1: up to its NUL). The output
// is NUL-terminated and never longer than size bytes, the NUL included; a rest that does not fit is
// left out.
char* Base64EncodeText(const void* text, char* out, int length, size_t size);
// Decodes plain Base64 (no line breaks) up to the first "=" or the end, as far as size - 1 bytes
// go; the output is NUL-terminated. Returns the number of bytes decoded.
size_t Base64DecodeText(const char* text, void* out, size_t size);

const size_t kCramBufferSize = 400;

// Answers a challenge: the Base64 form (at most kCramBufferSize bytes) of the user name, a blank and
// the hexadecimal HMAC-MD5 of the challenge keyed with the secret. Without a challenge one is made
// ("<%08.8X%d@%s>") and, when challengeOut is given, stored there Base64-encoded; without a secret
// nothing else is done. Always true.
bool BuildCramResponse(const char* challenge, char* challengeOut, char* responseOut, const char* secret,
                       const char* userName);

// The client's answer to a Base64 challenge under the product's fixed user name; out holds
// kCramBufferSize bytes. Returns out.
char* BuildClientMD5String(char* out, const char* challengeBase64, const char* secret);

} // namespace knapi
