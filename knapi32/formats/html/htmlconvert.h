// The two services of the library's charset converter that the HTML parser uses, kept behind this
// header so that the parser itself stays byte-level code.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

namespace knapi {

// One conversion from a charset to another, with no transfer decoding or encoding, fed in pieces;
// a multi-byte character or escape mode cut by a piece's end carries over to the next piece.
class HtmlChunkConverter {
public:
    virtual ~HtmlChunkConverter() = default;
    // Converts one NUL-terminated piece; with last set, also what the converter still holds.
    virtual std::string Convert(const char* piece, bool last) = 0;
};

// None when the converter cannot be made.
std::unique_ptr<HtmlChunkConverter> CreateHtmlChunkConverter(const char* fromCharset, const char* toCharset);

// UTF-16 text to UTF-8 into at most size bytes, the NUL included; false when the output was cut or a
// character dropped (the output then holds what was converted).
bool HtmlUnicodeToUtf8(const wchar_t* text, char* out, size_t size);

} // namespace knapi
