// Salted password hashes: PBKDF2 with HMAC-SHA-256 from the system's crypto library. The clear text is
// never stored or logged; only the salt, the iteration count and the derived key are kept.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rariz {

const uint32_t kPasswordIterations = 20000;
const size_t kSaltBytes = 16;
const size_t kHashBytes = 32;

struct PasswordHash {
    uint32_t iterations = 0;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> hash;
};

// A new random salt and the hash of the password; false when the crypto library fails.
bool MakePasswordHash(const std::string& password, PasswordHash& out, uint32_t iterations = kPasswordIterations);
// True only when the password derives the stored hash; the comparison takes the same time for every
// byte position.
bool CheckPassword(const std::string& password, const PasswordHash& stored);

std::string ToHex(const std::vector<uint8_t>& bytes);
bool FromHex(const std::string& text, std::vector<uint8_t>& bytes);

} // namespace rariz
