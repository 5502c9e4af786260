// A TNEF stream is a signature and a key, then attributes of {level byte, 32-bit id, 32-bit length,
// data, 16-bit checksum}, little-endian. Every length is checked against what is left of the stream
// before it is used.
#include "formats/mailimport/tnef.h"

#include <cstring>

namespace knapi {

namespace {

uint32_t Le32(const std::string& s, size_t at)
{
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 | uint32_t(uint8_t(s[at + 2])) << 16 |
           uint32_t(uint8_t(s[at + 3])) << 24;
}

} // namespace

bool TnefReader::Next(TnefAttachment& attachment)
{
    const size_t kAttributeHead = 1 + 4 + 4;
    if (pos_ == 0) {
        if (stream_.size() < 6 || Le32(stream_, 0) != kTnefSignature) return false;
        pos_ = 6;
    }
    attachment.title.clear();
    attachment.data.clear();
    bool haveTitle = false, haveData = false;
    while (!(haveTitle && haveData)) {
        if (stream_.size() - pos_ < kAttributeHead) break;
        const uint32_t id = Le32(stream_, pos_ + 1);
        const uint32_t length = Le32(stream_, pos_ + 5);
        const size_t data = pos_ + kAttributeHead;
        if (length > stream_.size() - data || stream_.size() - data - length < 2) return false;
        if (id == kTnefAttachTitle) {
            if (haveTitle && !haveData) break;   // the next attachment begins
            const size_t n = strnlen(stream_.data() + data, length < 254 ? length : 254);
            attachment.title.assign(stream_.data() + data, n);
            haveTitle = true;
        } else if (id == kTnefAttachData) {
            if (haveData) break;
            attachment.data.assign(stream_.data() + data, length);
            haveData = true;
        }
        pos_ = data + length + 2;
    }
    if (!haveData) return false;
    if (!haveTitle || attachment.title.empty()) attachment.title = "UNKNOWN.";
    return true;
}

} // namespace knapi
