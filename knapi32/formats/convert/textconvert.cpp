// Text conversions on top of the converter, the OEM/ANSI conversions with the euro rule, the charset
// choice for a text, header value encoding and the flat exports of them.
//
// The euro sign is the one character whose place the system conversions get wrong for the server's
// texts: the library keeps it as 0x80 in ANSI (windows-1252) and as 0x7F in OEM text, in both
// directions. The conversions through the system's code pages are in codepages.cpp.
//
// Byte-level code only: no Windows headers.
#include "formats/convert/textconvert.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/convert/charsets.h"
#include "formats/convert/converter.h"
#include "formats/convert/sourcedest.h"

namespace knapi {

namespace {

// The euro sign in ANSI bytes. The Latin-1 paths map it to and from the three UTF-8 bytes of
// U+20AC.
const uint8_t kAnsiEuro = 0x80;
const uint16_t kEuroSign = 0x20AC;
// The size of the stack scratch areas. A longer text goes to the heap.
const int kTempArea = 1024;

// The characters windows-1252 has at 0x80 to 0x9F.
const uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// Values up to 0xFF are taken as Latin-1 and become that byte. Any other value is searched in the
// table, where index i gives byte 0x80 + i, so a match at index 2 gives 0x82. A value not found
// gives '?'. The zero entries never match, because 0 returns earlier.
char AnsiByteOf(uint32_t value)
{
    if (value <= 0xFF) return char(value);
    for (int i = 0; i < 32; ++i)
        if (kWindows1252High[i] == value) return char(0x80 + i);
    return '?';
}

// Counts the leading one bits of a byte, at most 7: 0xE2 gives 3 and 0xFF gives 7.
int LeadingOnes(uint8_t b)
{
    int n = 0;
    while (n < 7 && (b & (0x80 >> n))) ++n;
    return n;
}

// A scratch copy of a text: on the stack when it is small, else on the heap.
class TextCopy {
public:
    explicit TextCopy(const char* text)
    {
        // The count includes the terminator. Example: a text of 1023 characters needs 1024 bytes
        // and fits the area, while 1024 characters go to the heap.
        const size_t n = strlen(text) + 1;
        data_ = n <= sizeof area_ ? area_ : static_cast<char*>(malloc(n));
        // When malloc fails, Data() returns null, and callers check for it.
        if (data_) memcpy(data_, text, n);
    }
    ~TextCopy()
    {
        // Only a heap copy is freed. A failed malloc left data_ null, and free of null does
        // nothing.
        if (data_ != area_) free(data_);
    }
    // A copy would point data_ at the other object's area, so copying is not allowed.
    TextCopy(const TextCopy&) = delete;
    TextCopy& operator=(const TextCopy&) = delete;
    char* Data() { return data_; }

private:
    char area_[kTempArea];
    char* data_;
};

// Runs the text through a from-Unicode stage of the charset; true when no character was dropped.
bool CharsetHoldsText(const char* charset, const wchar_t* text, int count, const TraceTarget* trace)
{
    // Both ends are chunks. The units are placed straight into the source stage, and only the
    // from-Unicode stage of the charset runs, once. Any error bit counts as a lost character.
    SourceDest source, destination;
    InitSourceDest(&source, trace);
    InitSourceDest(&destination, trace);
    source.kind = kSourceDestChunk;
    destination.kind = kSourceDestChunk;
    ConversionState state;
    int errors = 0;
    if (!InitConverter(&state, &errors, &source, &destination, "utf-8", charset)) return false;
    MemCacheAppendWide(&state.source.units, text, count);
    state.destination.fromUnicode(&state, &state.destination, false, &errors);
    // Errors from freeing the state count too.
    FreeConversionState(&errors, &state);
    return errors == 0;
}

} // namespace

// Example: C3 A9 gives cp = 0x03 << 6 | 0x29 = 0xE9, which is at least 0x80, so it is accepted.
// The lead bytes C0, C1 and F5 to FF are never valid and are rejected at once.
bool IsUtf8(const std::string& bytes)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const unsigned char* end = p + bytes.size();
    while (p < end) {
        const unsigned c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        unsigned cp = 0, least = 0;
        if (c >= 0xC2 && c <= 0xDF) more = 1, cp = c & 0x1F, least = 0x80;
        else if (c >= 0xE0 && c <= 0xEF) more = 2, cp = c & 0x0F, least = 0x800;
        else if (c >= 0xF0 && c <= 0xF4) more = 3, cp = c & 0x07, least = 0x10000;
        else return false;
        // The lead byte and its more continuation bytes must all lie before end. Example: a
        // two-byte lead as the last byte has end - p equal to 1, and more is 1, so the text is not
        // UTF-8.
        if (end - p <= more) return false;
        for (int i = 1; i <= more; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Example: E0 80 80 gives 0, which is below 0x800, so this overlong form is rejected. ED
        // A0 80 gives 0xD800, a surrogate.
        if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += more + 1;
    }
    return true;
}

int ConvertString(const void* input, void* output, int size, const char* sourceCharset,
                  const char* destinationCharset, const TraceTarget* trace)
{
    if (!output || size <= 0) return kConvInvalidSourceDest;
    const bool wideSource = IsUnicodeCharsetName(sourceCharset);
    const bool wideDestination = IsUnicodeCharsetName(destinationCharset);
    static const wchar_t kNothing[1] = {0};
    // A null input counts as an empty text. The zero unit of kNothing ends it both as bytes and as
    // a wide text.
    if (!input) input = kNothing;

    // Two byte charsets convert through Buffer ends, which limit the output to size bytes. The
    // result there is the error bits of ConvertSourceToDest.
    if (!wideSource && !wideDestination) {
        // The Buffer source takes its copy of the input when the conversion starts, so the output may
        // be the input.
        SourceDest source, destination;
        const char* text = static_cast<const char*>(input);
        SetSourceDestBuffer(&source, const_cast<char*>(text), int(strlen(text)), trace);
        SetSourceDestBuffer(&destination, static_cast<char*>(output), size, trace);
        return ConvertSourceToDest(&source, &destination, sourceCharset, destinationCharset);
    }

    int errors = 0;
    Converter* converter = CreateConverter(sourceCharset, destinationCharset, kCodingNone, kCodingNone, &errors, trace);
    // When no converter can be made, the output is emptied in the destination's unit width and the
    // creation error bits are returned.
    if (!converter) {
        if (wideDestination)
            static_cast<wchar_t*>(output)[0] = 0;
        else
            static_cast<char*>(output)[0] = 0;
        return errors;
    }
    // The chunk converter copies the input before anything is written, so here too the output may be
    // the input.
    const void* result = ConvertChunk(converter, input, true, &errors);
    bool left = false;
    if (wideDestination) {
        const wchar_t* r = static_cast<const wchar_t*>(result);
        wchar_t* out = static_cast<wchar_t*>(output);
        int i = 0;
        // At most size - 1 units are copied, then a terminator. Example: size 4 and the result
        // "abcde" give "abc", and left is true because r[3] is 'd'.
        for (; r[i] && i < size - 1; ++i) out[i] = r[i];
        out[i] = 0;
        left = r[i] != 0;
    } else {
        const char* r = static_cast<const char*>(result);
        char* out = static_cast<char*>(output);
        int i = 0;
        for (; r[i] && i < size - 1; ++i) out[i] = r[i];
        out[i] = 0;
        left = r[i] != 0;
    }
    FreeConverter(&converter);
    // Truncation replaces any other error bits in the result.
    return left ? kConvTruncated : errors;
}

// Counts 1 UTF-8 byte for each ASCII byte, 3 for 0x80 and 2 for every other byte, without the
// terminator. Example: the bytes 61 80 E9 give 6.
int Utf8LengthOfAnsi(const char* text)
{
    int n = 0;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); p && *p; ++p)
        n += *p < 0x80 ? 1 : *p == kAnsiEuro ? 3 : 2;
    return n;
}

int AnsiToUtf8Latin1(const char* text, char* output, int size)
{
    if (!output) return Utf8LengthOfAnsi(text);
    if (size <= 0) return 0;
    if (!text) text = "";
    char area[kTempArea];
    char* heap = nullptr;
    char* work = output;
    // Converting in place builds the result in scratch memory and copies it back. When the heap
    // allocation fails, the scratch area is used and size is cut to 1024, which can shorten the
    // output.
    if (output == text) {
        if (size <= kTempArea) {
            work = area;
        } else if ((heap = static_cast<char*>(malloc(size))) != nullptr) {
            work = heap;
        } else {
            work = area;
            size = kTempArea;
        }
    }
    int o = 0;
    // The condition keeps one byte free for the terminator.
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p && size - o > 1; ++p) {
        if (*p < 0x80) {
            work[o++] = char(*p);
        } else if (*p == kAnsiEuro) {
            // The euro sign needs three bytes plus the terminator. Example: with size 4 and o 0 it
            // fits, and with size 4 and o 1 the loop stops.
            if (size - o < 4) break;
            work[o++] = char(0xE2);
            work[o++] = char(0x82);
            work[o++] = char(0xAC);
        } else {
            if (size - o < 3) break;
            // Example: byte 0xE9 becomes 0xC0 + 3 = 0xC3 and 0x80 + 0x29 = 0xA9.
            work[o++] = char(0xC0 + (*p >> 6));
            work[o++] = char(0x80 + (*p & 0x3F));
        }
    }
    work[o] = 0;
    if (work != output) memcpy(output, work, o + 1);
    free(heap);
    return o;
}

int OemToUtf8Latin1(const char* text, char* output, int size)
{
    // The caller's text stays as it is: the ANSI form is made in a copy.
    TextCopy copy(text ? text : "");
    // When the copy cannot be made, the output is emptied and the length is 0.
    if (!copy.Data()) {
        if (output && size > 0) output[0] = 0;
        return 0;
    }
    // The OEM-to-ANSI step works in place on the copy.
    KNOemToAnsi(copy.Data(), copy.Data());
    return AnsiToUtf8Latin1(copy.Data(), output, size);
}

// Each input sequence gives one output byte, so the output is never longer than the input. No size
// is checked here.
int Utf8ToAnsiLatin1(const char* text, char* output)
{
    if (!output) return 0;
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text ? text : "");
    int o = 0;
    while (*s) {
        const uint8_t b = *s++;
        if (b < 0x80) {
            output[o++] = char(b);
            continue;
        }
        // A byte from 0x80 to 0xBF has fewer than two leading ones and is decoded as a two-byte
        // lead. Continuation bytes are not checked.
        int n = LeadingOnes(b);
        if (n < 2) n = 2;
        // The mask keeps the bits below the length marker: 0x1F for n 2, 0x0F for n 3.
        uint32_t value = b & (0x7F >> n);
        // Decoding stops at the terminator, so a cut sequence never reads past the text.
        for (int k = 1; k < n && *s; ++k) value = value << 6 | (*s++ & 0x3F);
        // Only 16 bits are kept, so a four-byte sequence loses its upper bits before the table
        // lookup.
        value &= 0xFFFF;
        // Example: E2 82 AC gives 0x2, then 0x82, then 0x20AC, which becomes the byte 0x80.
        output[o++] = value == kEuroSign ? char(kAnsiEuro) : AnsiByteOf(value);
    }
    output[o] = 0;
    return o;
}

int Utf8ToOemLatin1(const char* text, char* output)
{
    const int n = Utf8ToAnsiLatin1(text, output);
    // The ANSI result becomes OEM in place. The returned length is the one counted by the ANSI
    // step.
    if (output) KNAnsiToOem(output, output);
    return n;
}

// The UTF-8 text is first turned into UTF-16 in units. Its unit count is the byte length divided
// by 2.
const char* FindTextCharset(const TraceTarget* trace, const char* utf8Text, const wchar_t* wideText,
                            const char* preferredCharset)
{
    MemCache units;
    InitMemCache(&units, trace);
    const wchar_t* text = nullptr;
    int count = 0;
    if (utf8Text) {
        SourceDest source, destination;
        SetSourceDestBuffer(&source, const_cast<char*>(utf8Text), int(strlen(utf8Text)), trace);
        SetSourceDestMemCache(&destination, &units, trace);
        ConvertSourceToDest(&source, &destination, "utf-8", "unicode");
        text = MemCacheWideData(&units);
        count = MemCacheLength(&units) / 2;
    } else if (wideText) {
        text = wideText;
        count = WideLength(wideText);
    } else {
        FreeMemCache(&units);
        return nullptr;
    }

    const char* found = nullptr;
    int preferredIndex = -1;
    // The preferred charset is tested first, and only when its alias is known. Its index is
    // remembered, so the list does not test it a second time.
    if (preferredCharset) {
        if (const char* canonical = LookupCharsetAlias(preferredCharset)) {
            FindCharsetMapping(canonical, &preferredIndex);
            if (CharsetHoldsText(canonical, text, count, trace)) found = canonical;
        }
    }
    int rows = 0;
    const CharsetListRow* list = CharsetList(&rows);
    // Charsets of one table first, the escape-mode charsets after them.
    for (int pass = 0; pass < 2 && !found; ++pass) {
        for (int i = kCharsetIndexLatin1; i < rows && !found; ++i) {
            if (i == preferredIndex || (list[i].subtableCount == 1) != (pass == 0)) continue;
            if (CharsetHoldsText(list[i].maps[0].name, text, count, trace)) found = list[i].maps[0].name;
        }
    }
    // The names found come from the alias and charset tables, not from units, so they stay valid
    // after it is freed.
    FreeMemCache(&units);
    return found;
}

const char* GetTextCharset(const wchar_t* text, const char* preferredCharset, const TraceTarget* trace)
{
    const char* charset = FindTextCharset(trace, nullptr, text, preferredCharset);
    return charset ? charset : "utf-8";
}

int EncodeHeaderCharset(const char** canonicalName, const char* charset, const TraceTarget* trace)
{
    const char* canonical = LookupCharsetAlias(charset ? charset : "");
    if (!canonical) {
        ConverterTrace(trace, kTraceError, "Encode Header: Unknown Charset %s\n", charset ? charset : "");
        if (canonicalName) *canonicalName = charset;
        return kCodingQuotedPrintableText;
    }
    if (canonicalName) *canonicalName = canonical;
    // For an unknown name the name as given is handed back, with Q coding.
    return SameCharsetName(canonical, "iso-2022-jp") || SameCharsetName(canonical, "utf-8") ? kCodingBase64
                                                                                          : kCodingQuotedPrintableText;
}

int EncodeHeaderText(const char* utf8Text, const TraceTarget* trace, StrCache* output, int* column, int coding,
                     const char* charset)
{
    SourceDest source, destination;
    const char* text = utf8Text ? utf8Text : "";
    SetSourceDestBuffer(&source, const_cast<char*>(text), int(strlen(text)), trace);
    SetSourceDestStrCache(&destination, output, trace);
    // Header mode with the default line length. The column goes in and comes back, so the next
    // value continues the same line.
    destination.headerMode = 1;
    destination.lineLength = kDefaultEncodedLineLength;
    destination.transferCoding = coding;
    if (column) destination.column = *column;
    const int errors = ConvertSourceToDest(&source, &destination, "utf-8", charset);
    if (column) *column = destination.column;
    return errors;
}

int EncodeHeaderValue(const char* utf8Text, StrCache* output, int* column, int coding, const char* charset,
                      const TraceTarget* trace)
{
    const char* text = utf8Text ? utf8Text : "";
    // A text that holds "?=" is encoded even when it is all ASCII. Other ASCII texts stay plain.
    bool needsWords = strstr(text, "?=") != nullptr;
    for (const uint8_t* p = reinterpret_cast<const uint8_t*>(text); *p && !needsWords; ++p) needsWords = *p >= 0x80;
    if (needsWords) {
        // A text that no single charset holds goes out in UTF-8, so no character is lost.
        if (!charset) charset = FindTextCharset(trace, text, nullptr, nullptr);
        if (!charset) charset = "utf-8";
        // A coding of 0 means the caller left the choice open. EncodeHeaderCharset then picks the
        // coding and also swaps in the canonical name.
        if (coding == 0) coding = EncodeHeaderCharset(&charset, charset, trace);
    }
    // Plain ASCII text without a charset goes out as us-ascii, with the caller's coding unchanged.
    if (!charset) charset = "us-ascii";
    return EncodeHeaderText(text, trace, output, column, coding, charset);
}

int EncodeOemHeaderValue(const char* oemText, StrCache* output, int* column, int coding, const char* charset,
                         const TraceTarget* trace)
{
    StrCache utf8;
    InitStrCache(&utf8, trace);
    SourceDest source, destination;
    const char* text = oemText ? oemText : "";
    SetSourceDestBuffer(&source, const_cast<char*>(text), int(strlen(text)), trace);
    SetSourceDestStrCache(&destination, &utf8, trace);
    // The error bits of the OEM conversion and of the encoding are combined.
    int errors = ConvertSourceToDest(&source, &destination, "oem", "utf-8");
    errors |= EncodeHeaderValue(StrCacheData(&utf8), output, column, coding, charset, trace);
    FreeStrCache(&utf8);
    return errors;
}

const char* MimeCharsetOfCodePage(unsigned codePage, char* buffer, size_t size)
{
    const char* name = "";
    switch (codePage) {
    case 1250: name = "iso-8859-2"; break;
    case 1251: name = "iso-8859-5"; break;
    case 1252: name = "iso-8859-1"; break;
    case 1253: name = "iso-8859-7"; break;
    case 1254: name = "iso-8859-9"; break;
    case 1255: name = "iso-8859-8"; break;
    case 1256: name = "iso-8859-6"; break;
    case 1257: name = "iso-8859-4"; break;
    case 20127: name = "us-ascii"; break;
    case 65001: name = "utf-8"; break;
    default: break;
    }
    // These code pages map by subtraction: 28592 gives iso-8859-2 and 28605 gives iso-8859-15. Any
    // other unknown code page gives an empty text. snprintf cuts the name to the buffer size.
    if ((codePage >= 28591 && codePage <= 28599) || codePage == 28605)
        snprintf(buffer, size, "iso-8859-%u", codePage - 28590);
    else
        snprintf(buffer, size, "%s", name);
    return buffer;
}

} // namespace knapi

using namespace knapi;

extern "C" {

int __stdcall KNAnsiToUtf8(const char* ansiText, char* output, int size)
{
    // A size of 0 counts as success and writes nothing. The exports return 1 when ConvertString
    // reports no error bits, and 0 otherwise, truncation included.
    if (size == 0) return 1;
    if (!ansiText || !output) return 0;
    return ConvertString(ansiText, output, size, "windows-1252", "utf-8", nullptr) == 0;
}

int __stdcall KNOemToUtf8(const char* oemText, char* output, int size)
{
    if (size == 0) return 1;
    if (!oemText || !output) return 0;
    return ConvertString(oemText, output, size, "oem", "utf-8", nullptr) == 0;
}

int __stdcall KNUnicodeToUtf8(const wchar_t* text, char* output, int size)
{
    // Unlike the byte exports, a size of 0 here reaches ConvertString, which returns
    // kConvInvalidSourceDest, so the call returns 0.
    if (!text || !output) return 0;
    return ConvertString(text, output, size, "unicode", "utf-8", nullptr) == 0;
}

int __stdcall KNUtf8ToUnicode(const char* utf8Text, wchar_t* output, int size)
{
    if (!utf8Text || !output) return 0;
    return ConvertString(utf8Text, output, size, "utf-8", "unicode", nullptr) == 0;
}

int __stdcall KNGetAvailableCharsets(KNCharsetInfo* rows, int maximum)
{
    if (!rows || maximum <= 0) return 0;
    int count = 0;
    const CharsetAlias* table = CharsetAliasTable(&count);
    int written = 0;
    for (int i = 0; i < count && written < maximum; ++i) {
        // Aliases with order -1 are left out. The texts handed out point into the alias table.
        if (table[i].order == -1) continue;
        rows[written].name = table[i].alias;
        rows[written].canonicalName = table[i].canonical;
        rows[written].order = table[i].order;
        ++written;
    }
    // The number of rows written, never more than maximum.
    return written;
}

} // extern "C"
