// The outer form of a received S/MIME message: its header (type, parameters, sender, transfer
// coding) and its body split into the signed content and the PKCS #7 data, decoded. No cryptography
// here and nothing of the platform, so that the parser also builds natively for the sanitizers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace knapi {

enum SmimeKind {
    kSmimeNeither = 0,
    kSmimePkcs7Mime = 1,   // application/pkcs7-mime: opaque signed or enveloped data
    kSmimeMultipartSigned = 2,
};

enum SmimeMode {
    kSmimeUnknown = 0,
    kSmimeSigned = 1,
    kSmimeEnveloped = 2,
};

struct SmimeParse {
    std::string contentType;
    std::string boundary;
    std::string smimeType;
    std::string name;
    std::string description;
    std::string sender;        // the address of "From:"
    int kind = kSmimeNeither;
    int mode = kSmimeUnknown;
    bool modeToCheck = false;  // a ".p7m" named part of unknown type: signed unless it is no signed data
    std::vector<uint8_t> content;  // the signed entity of multipart/signed
    std::vector<uint8_t> pkcs7;    // the decoded PKCS #7 data
};

// False when the text is no S/MIME message or carries no PKCS #7 data (or, signed, no content).
bool ParseSmimeMessage(const char* text, size_t size, SmimeParse* parse);

// True when one of the entity's header lines begins with "Mime-Version:", "To:" or "Subject:".
bool LooksLikeMessage(const uint8_t* data, size_t size);

// The received message's own header lines, without its "Content-" lines, in front of the content.
void PrependOuterHeader(const char* text, size_t size, std::vector<uint8_t>* content);

} // namespace knapi
