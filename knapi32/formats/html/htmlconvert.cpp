// The HTML parser's conversions, done by the library's converter.
#include "formats/html/htmlconvert.h"
#include "formats/convert/converter.h"
#include "formats/convert/textconvert.h"
#include <climits>

namespace knapi {

namespace {

class LibraryChunkConverter : public HtmlChunkConverter {
public:
    explicit LibraryChunkConverter(Converter* converter) : converter_(converter) {}
    ~LibraryChunkConverter() override { FreeConverter(&converter_); }

    // Conversion errors are not the parser's to report: what could not be converted is left out.
    std::string Convert(const char* piece, bool last) override
    {
        int errors = 0;
        const char* result = static_cast<const char*>(ConvertChunk(converter_, piece, last, &errors));
        return result ? std::string(result) : std::string();
    }

private:
    Converter* converter_;
};

} // namespace

std::unique_ptr<HtmlChunkConverter> CreateHtmlChunkConverter(const char* fromCharset, const char* toCharset)
{
    int errors = 0;
    Converter* converter = CreateConverter(fromCharset, toCharset, kCodingNone, kCodingNone, &errors, nullptr);
    if (!converter) return nullptr;
    try {
        return std::unique_ptr<HtmlChunkConverter>(new LibraryChunkConverter(converter));
    } catch (...) {
        FreeConverter(&converter);
        throw;
    }
}

bool HtmlUnicodeToUtf8(const wchar_t* text, char* out, size_t size)
{
    if (!text || !out || size == 0 || size > static_cast<size_t>(INT_MAX)) return false;
    return KNUnicodeToUtf8(text, out, static_cast<int>(size)) != 0;
}

} // namespace knapi
