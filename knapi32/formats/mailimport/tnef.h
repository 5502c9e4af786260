// The files inside an application/ms-tnef attachment (Transport Neutral Encapsulation Format): each
// attachment's title and data attributes, one file per call.
//
// Byte-level code only: no Windows headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace knapi {

struct TnefAttachment {
    std::string title;   // "UNKNOWN." when the stream gives none
    std::string data;
};

class TnefReader {
public:
    explicit TnefReader(const std::string& stream) : stream_(stream) {}
    // The next attachment; false at the end of the stream or on an attribute that runs past it.
    bool Next(TnefAttachment& attachment);

private:
    const std::string& stream_;
    size_t pos_ = 0;
};

const uint32_t kTnefSignature = 0x223E9F78;
const uint32_t kTnefAttachTitle = 0x00018010;
const uint32_t kTnefAttachData = 0x0006800F;

} // namespace knapi
