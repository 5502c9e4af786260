// PBKDF2-SHA-256 through BCrypt, which Windows and Wine both provide.
#include "passwords.h"
#include <windows.h>
#include <bcrypt.h>

namespace rariz {

namespace {

// Derives kHashBytes of key from the password and salt by PBKDF2 with HMAC-SHA-256; false for zero
// iterations, an empty salt or any BCrypt failure, and then key must not be used.
bool Derive(const std::string& password, const std::vector<uint8_t>& salt, uint32_t iterations,
            std::vector<uint8_t>& key)
{
    if (iterations == 0 || salt.empty()) return false;
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                    BCRYPT_ALG_HANDLE_HMAC_FLAG)))
        return false;
    // BCrypt writes as many bytes as the buffer holds, so sizing key here fixes the derived length
    // at 32.
    key.assign(kHashBytes, 0);
    // BCrypt takes non-const buffers but only reads password and salt.
    std::string secret = password;
    std::vector<uint8_t> saltCopy = salt;
    NTSTATUS status = BCryptDeriveKeyPBKDF2(
        algorithm, reinterpret_cast<PUCHAR>(secret.empty() ? nullptr : &secret[0]), static_cast<ULONG>(secret.size()),
        saltCopy.data(), static_cast<ULONG>(saltCopy.size()), iterations, key.data(), static_cast<ULONG>(key.size()), 0);
    // Wipes the password copy before it is freed; an empty password passes a null buffer of length
    // zero.
    SecureZeroMemory(secret.empty() ? nullptr : &secret[0], secret.size());
    BCryptCloseAlgorithmProvider(algorithm, 0);
    return BCRYPT_SUCCESS(status);
}

} // namespace

bool MakePasswordHash(const std::string& password, PasswordHash& out, uint32_t iterations)
{
    // The count is stored with the hash so that CheckPassword repeats the same number of rounds.
    out.iterations = iterations;
    out.salt.assign(kSaltBytes, 0);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, out.salt.data(), static_cast<ULONG>(out.salt.size()),
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return false;
    return Derive(password, out.salt, iterations, out.hash);
}

bool CheckPassword(const std::string& password, const PasswordHash& stored)
{
    std::vector<uint8_t> key;
    // A stored hash of the wrong length fails without deriving; salt and count come from the
    // stored record, so hashes made with another count still check.
    if (stored.hash.size() != kHashBytes || !Derive(password, stored.salt, stored.iterations, key)) return false;
    uint8_t difference = 0;
    // Every byte pair is XORed and ORed in, even after a mismatch; any differing bit leaves
    // difference nonzero.
    for (size_t i = 0; i < kHashBytes; ++i) difference |= static_cast<uint8_t>(key[i] ^ stored.hash[i]);
    return difference == 0;
}

std::string ToHex(const std::vector<uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes) {
        // High nibble first: byte 0x3A becomes "3a".
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

bool FromHex(const std::string& text, std::vector<uint8_t>& bytes)
{
    // Odd lengths fail; either case is accepted, so "3A" and "3a" both give 0x3A. On a bad digit,
    // bytes keeps what was parsed before it.
    if (text.size() % 2 != 0) return false;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    bytes.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        int high = nibble(text[i]), low = nibble(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

} // namespace rariz
