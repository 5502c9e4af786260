// The charset converter over sample texts and mutated copies of them, built with the sanitizers.
//
// The samples are texts in many scripts, encoded by the converter itself into every charset it knows,
// also quoted-printable and Base64, and the byte strings the unit tests use for the edge cases. Each
// round takes one sample of one source charset (every charset in turn), breaks it with the mutator and
// converts it into a charset picked at random, with random transfer codings and line forms:
// - through the chunk interface in one piece, in random pieces and byte by byte;
// - in one call from a Buffer end (which also carries zero bytes) into Buffer, WideBuffer, StrCache,
//   MemCache and Callback ends;
// - through the text conversions on top (ConvertString, the table-free Latin-1 conversions, the
//   charset choice and the header encoders).
// Besides the sanitizers it checks what must hold for any input: no write past a buffer's size, the
// terminator in place, and decoding to UTF-16 in pieces (byte by byte too) giving what one piece gives.
//
// Usage: converter_harness [rounds] [seed]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/mutator.h"
#include "formats/convert/charsets.h"
#include "formats/convert/converter.h"
#include "formats/convert/textconvert.h"

using namespace knapi;

namespace {

typedef std::vector<uint16_t> Units;

const char kGuard = '\xA5';

// Every canonical charset of the list, some aliases and a name the tables do not know.
std::vector<std::string> Charsets()
{
    int count = 0;
    const CharsetListRow* rows = CharsetList(&count);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back(rows[i].maps[0].name);
    for (const char* alias : {"latin1", "sjis", "windows-1252", "x-unknown"}) names.push_back(alias);
    return names;
}

bool IsWide(const std::string& charset) { return charset == "unicode"; }

// The first bytes of an input as hex, for a report.
std::string Hex(const std::string& bytes)
{
    std::string text;
    char two[4];
    for (size_t i = 0; i < bytes.size() && i < 48; ++i) {
        snprintf(two, sizeof two, "%02X", uint8_t(bytes[i]));
        text += two;
    }
    return text + (bytes.size() > 48 ? "..." : "");
}

Units FromUtf16(const char16_t* text)
{
    Units units;
    for (; *text; ++text) units.push_back(uint16_t(*text));
    return units;
}

std::string BytesOf(const Units& units) { return std::string(reinterpret_cast<const char*>(units.data()), units.size() * 2); }

// The input of a chunk as the interface takes it: bytes up to a zero byte, or UTF-16 units up to a
// zero unit (an odd last byte is dropped).
std::string ChunkText(const std::string& piece, bool wide)
{
    std::string text = wide ? piece.substr(0, piece.size() / 2 * 2) : piece;
    text.append(2, '\0');
    return text;
}

// What a chunk gave, zero bytes and units included: ConvertChunk hands it back as a zero-terminated
// text, which would hide everything behind a zero unit that a broken sequence decodes to.
std::string ResultOf(const Converter* converter, const void* out)
{
    const std::string result(reinterpret_cast<const char*>(MemCacheData(&converter->result)),
                             MemCacheLength(&converter->result));
    if (out != MemCacheData(&converter->result)) return "(result not the converter's)";
    return result;
}

struct Shape {
    int decode = 0;        // the source's transfer coding
    int encode = 0;        // the destination's
    bool header = false;   // the destination is a header value
    int lineLength = 0;
    bool normalise = false;
};

// Converts the input in the pieces the cut points give, then an empty last piece; the output joined.
std::string ConvertPieces(const std::string& from, const std::string& to, const std::string& input,
                          const std::vector<size_t>& cuts, const Shape& shape, int* errors)
{
    Converter* converter = CreateConverter(from.c_str(), to.c_str(), shape.decode, shape.encode, errors, nullptr);
    if (!converter) return std::string();
    if (shape.header || shape.lineLength || shape.normalise) {
        converter->destination.headerMode = shape.header;
        converter->destination.lineLength = shape.lineLength;
        converter->destination.normaliseLineEnds = shape.normalise;
        SelectConversionStages(&converter->state);
    }
    std::string output;
    size_t start = 0;
    for (size_t i = 0; i <= cuts.size(); ++i) {
        const size_t end = i < cuts.size() && cuts[i] < input.size() ? cuts[i] : input.size();
        if (end < start) continue;
        const std::string piece = ChunkText(input.substr(start, end - start), IsWide(from));
        output += ResultOf(converter, ConvertChunk(converter, piece.data(), false, errors));
        start = end;
    }
    output += ResultOf(converter, ConvertChunk(converter, ChunkText("", IsWide(from)).data(), true, errors));
    FreeConverter(&converter);
    return output;
}

// The bytes before the first zero byte (zero unit for UTF-16): what the chunk interface sees.
std::string UpToZero(const std::string& input, bool wide)
{
    if (!wide) return input.substr(0, strlen(input.c_str()));
    size_t n = 0;
    while (n + 1 < input.size() && (input[n] || input[n + 1])) n += 2;
    return input.substr(0, n);
}

class Harness {
public:
    Harness(uint64_t seed) : rng_(seed), charsets_(Charsets()) { MakeSamples(); }

    void Round(int round)
    {
        // Every charset is the source in turn.
        const std::string& from = charsets_[round % charsets_.size()];
        const std::vector<Sample>& pool = samples_[round % charsets_.size()];
        const Sample& sample = pool[rng_.Below(pool.size())];
        const std::string input = rng_.OneIn(8) ? sample.bytes : native::Mutate(sample.bytes, rng_, Telling());
        const std::string& to = charsets_[rng_.Below(charsets_.size())];
        Shape shape;
        shape.decode = sample.coding;
        if (rng_.OneIn(4)) shape.decode = kCodings[rng_.Below(4)];
        if (rng_.OneIn(2)) {
            shape.encode = kCodings[rng_.Below(4)];
            shape.header = rng_.OneIn(2);
            shape.lineLength = rng_.OneIn(3) ? 0 : int(8 + rng_.Below(80));
            shape.normalise = rng_.OneIn(3);
            // The body encoders need lines.
            if ((shape.encode == 4 || shape.encode == 8 || shape.encode == 16) && shape.lineLength <= 0)
                shape.lineLength = 76;
        }
        Chunks(from, to, input, shape);
        OneCall(from, to, input, shape);
        if (round % 4 == 0) TextConversions(input);
    }

    int Finish() const { return tally_.Finish("converter harness"); }

private:
    struct Sample {
        std::string bytes;
        int coding;
    };

    static constexpr int kCodings[4] = {0, 4, 8, 16};

    static const std::vector<std::string>& Telling()
    {
        static const std::vector<std::string> kTelling = {
            "\x1B$B", "\x1B$@", "\x1B(B", "\x1B(J", "\x1B$", "\x1B", "=\r\n", "=0D=0A", "=?", "?=", "==",
            "\xF0\x9F\x98\x80", "\xED\xA0\xBD", "\xC3", "\xE2\x82", "\x93\xFA", "\x81", "\r\n", "\xFF\xFE"};
        return kTelling;
    }

    void MakeSamples()
    {
        static const char16_t* const kTexts[] = {
            u"Sehr geehrte Damen und Herren, Gr\u00FC\u00DFe aus K\u00F6ln: 5 \u20AC f\u00FCr \u00C4pfel.\r\n",
            u"\u041F\u0440\u0438\u0432\u0435\u0442, \u043C\u0438\u0440! \u039A\u03B1\u03BB\u03B7\u03BC\u03AD\u03C1\u03B1\r\n",
            u"\u65E5\u672C\u8A9E\u306E\u30C6\u30AD\u30B9\u30C8 abc \uFF71\uFF72\uFF73 \u00A5100 \u203E\r\n\u6F22\u5B57",
            u"\u4E2D\u6587\u7E41\u9AD4 \u8CC7\u6599\uFF0C\u6E2C\u8A66 \u4E2D\u6587\u7B80\u4F53\r\n",
            u"\u0633\u0644\u0627\u0645 \u05E9\u05DC\u05D5\u05DD \u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35 \u0100\u0101\u0150",
            u"Smiley \U0001F600 rocket \U0001F680, lone \xD800 and \xDC00 surrogates, \uFFFD \uFFFF\r\n",
            u"plain ascii line that is long enough to be folded and wrapped at the line length, twice over\r\n",
            u"\ttab\t and  blanks  \r\n.\r\n.dot\r\nlast line without end",
        };
        static const char* const kBytes[] = {
            "\x1B$BF|K\\\x1B(Bb\x1B$BF|\x1B(B\r\n", "\x1B$B\x7F\x7F\x7F\x7F" "F|\x1B(Bend", "x\x1B$", "a\x93",
            "a\x80z", "caf\xE9 ok", "ab\xE2\x82", "\xC3\x28\x80", "\xF8\x88\x80\x80\x80", "\xFE\xFF\xFE",
            "Gr=FC=DFe_aus_K=F6ln=0D=0Ax", "=C3=a9=ZZ!", "abc=\r\n\r\ndef=\ng", "YWJj ZGVm", "YW\r\nI=",
            "R3LDvMOfZSBhdXMgS8O2bG4=", "\x81\x20\xFF\xFE plain \x93", "\xA4\x40\xA4", "\xA1\xA1\xF7\xFE",
        };
        // One long text too, so that runs fill the stages' batches and the caches leave their inline areas.
        std::string all;
        for (const char16_t* text : kTexts) all += BytesOf(FromUtf16(text));
        std::vector<std::string> texts;
        for (const char16_t* text : kTexts) texts.push_back(BytesOf(FromUtf16(text)));
        texts.push_back(all + all + all + all + all + all);
        samples_.resize(charsets_.size());
        for (size_t c = 0; c < charsets_.size(); ++c) {
            const std::string& charset = charsets_[c];
            for (const std::string& text : texts) {
                Shape plain;
                int errors = 0;
                const std::string bytes = ConvertPieces("unicode", charset, text, {}, plain, &errors);
                samples_[c].push_back({bytes, 0});
                if (IsWide(charset)) continue;
                // The same bytes quoted-printable and Base64, as mail bodies carry them.
                for (int coding : {8, 16}) {
                    Shape coded;
                    coded.encode = coding;
                    coded.lineLength = 76;
                    samples_[c].push_back({ConvertPieces(charset, charset, bytes, {}, coded, &errors), coding});
                }
            }
            for (const char* bytes : kBytes)
                samples_[c].push_back({IsWide(charset) ? BytesOf(FromUtf16(u"\xD83D\xDE00 x \xFFFF")) + bytes : bytes, 0});
        }
    }

    // Whole, in random pieces and byte by byte. Decoding into UTF-16 without codings gives the same
    // whatever the pieces.
    void Chunks(const std::string& from, const std::string& to, const std::string& input, const Shape& shape)
    {
        int errors = 0;
        ConvertPieces(from, to, input, {}, shape, &errors);
        // UTF-16 input is cut between units.
        const size_t unit = IsWide(from) ? 2 : 1;
        std::vector<size_t> cuts;
        for (size_t at = rng_.Below(8); at < input.size(); at += 1 + rng_.Below(24)) cuts.push_back(at / unit * unit);
        ConvertPieces(from, to, input, cuts, shape, &errors);
        if (to == "unicode" && shape.decode == 0) {
            const std::string seen = UpToZero(input, IsWide(from));
            const std::string wholeSeen = ConvertPieces(from, to, seen, {}, shape, &errors);
            std::vector<size_t> everyByte;
            for (size_t i = unit; i < seen.size(); i += unit) everyByte.push_back(i);
            const std::string byByte = ConvertPieces(from, to, seen, everyByte, shape, &errors);
            const std::string inPieces = ConvertPieces(from, to, seen, cuts, shape, &errors);
            tally_.Check(byByte == wholeSeen && inPieces == wholeSeen,
                         "%s -> %s: %s decodes differently by pieces (%zu, %zu, %zu units)", from.c_str(), to.c_str(),
                         Hex(seen).c_str(), wholeSeen.size() / 2, inPieces.size() / 2, byByte.size() / 2);
        } else if (rng_.OneIn(8)) {
            std::vector<size_t> everyByte;
            for (size_t i = unit; i < input.size(); i += unit) everyByte.push_back(i);
            ConvertPieces(from, to, input, everyByte, shape, &errors);
        }
    }

    // One call from a Buffer end, which takes every byte (zero bytes too), into each kind of memory end.
    void OneCall(const std::string& from, const std::string& to, const std::string& input, const Shape& shape)
    {
        std::string in = input;
        SourceDest source, destination;
        auto sourceEnd = [&]() {
            if (IsWide(from)) {
                SetSourceDestWideBuffer(&source, reinterpret_cast<wchar_t*>(&in[0]), int(in.size() / 2), nullptr);
            } else {
                SetSourceDestBuffer(&source, &in[0], int(in.size()), nullptr);
            }
            source.transferCoding = shape.decode;
            source.headerMode = rng_.OneIn(4);
        };
        auto shapeDestination = [&]() {
            destination.transferCoding = shape.encode;
            destination.headerMode = shape.header;
            destination.lineLength = shape.lineLength;
            destination.normaliseLineEnds = shape.normalise;
            destination.dotStuffing = rng_.OneIn(4);
            destination.maximumLines = rng_.OneIn(6) ? int(1 + rng_.Below(4)) : 0;
            destination.column = rng_.OneIn(4) ? int(rng_.Below(40)) : 0;
        };
        in.reserve(in.size() + 2);   // a Buffer end of size 0 still needs a buffer
        if (in.empty()) in.push_back('\0');

        // A byte buffer of a random size, with guard bytes behind it.
        const int size = int(rng_.Below(96));
        std::string out(size + 16, kGuard);
        sourceEnd();
        SetSourceDestBuffer(&destination, &out[0], size, nullptr);
        shapeDestination();
        ConvertSourceToDest(&source, &destination, from.c_str(), to.c_str());
        tally_.Check(out.compare(size, 16, std::string(16, kGuard)) == 0, "%s -> %s: Buffer of %d written past its end",
                     from.c_str(), to.c_str(), size);
        tally_.Check(size == 0 || memchr(out.data(), 0, size) != nullptr, "%s -> %s: Buffer of %d not terminated",
                     from.c_str(), to.c_str(), size);

        // A UTF-16 buffer.
        const int units = int(rng_.Below(64));
        std::vector<uint16_t> wide(units + 8, 0xA5A5);
        sourceEnd();
        SetSourceDestWideBuffer(&destination, reinterpret_cast<wchar_t*>(wide.data()), units, nullptr);
        shapeDestination();
        ConvertSourceToDest(&source, &destination, from.c_str(), to.c_str());
        bool guarded = true;
        for (int i = units; i < units + 8; ++i) guarded = guarded && wide[i] == 0xA5A5;
        tally_.Check(guarded, "%s -> %s: WideBuffer of %d written past its end", from.c_str(), to.c_str(), units);

        // Caches made by the conversion, and a caller's function.
        sourceEnd();
        SetSourceDestStrCache(&destination, nullptr, nullptr);
        shapeDestination();
        ConvertSourceToDest(&source, &destination, from.c_str(), to.c_str());
        if (destination.textCache) DeleteStrCache(destination.textCache);
        sourceEnd();
        SetSourceDestMemCache(&destination, nullptr, nullptr);
        shapeDestination();
        ConvertSourceToDest(&source, &destination, from.c_str(), to.c_str());
        if (destination.stagingCache) DeleteMemCache(destination.stagingCache);
        sourceEnd();
        SetSourceDestCallback(&destination, Swallow, nullptr, nullptr);
        shapeDestination();
        ConvertSourceToDest(&source, &destination, from.c_str(), to.c_str());
    }

    static int Swallow(SourceDest*, int) { return 1; }

    // The conversions on top of the converter, each into a buffer with guard bytes.
    void TextConversions(const std::string& input)
    {
        const std::string text = input.substr(0, strlen(input.c_str()));
        const int size = int(1 + rng_.Below(80));
        std::string out(size + 16, kGuard);
        const char* names[] = {"utf-8", "iso-8859-1", "shift_jis", "iso-2022-jp", "big5", "oem", "8bit"};
        const char* from = names[rng_.Below(7)];
        const char* to = names[rng_.Below(7)];
        ConvertString(text.c_str(), &out[0], size, from, to, nullptr);
        tally_.Check(out.compare(size, 16, std::string(16, kGuard)) == 0, "ConvertString %s -> %s past %d", from, to, size);

        std::vector<uint16_t> wide(size + 8, 0xA5A5);
        ConvertString(text.c_str(), wide.data(), size, from, "unicode", nullptr);
        bool guarded = true;
        for (int i = size; i < size + 8; ++i) guarded = guarded && wide[i] == 0xA5A5;
        tally_.Check(guarded, "ConvertString %s -> unicode past %d units", from, size);

        std::string latin(size + 16, kGuard);
        AnsiToUtf8Latin1(text.c_str(), &latin[0], size);
        tally_.Check(latin.compare(size, 16, std::string(16, kGuard)) == 0, "AnsiToUtf8Latin1 past %d", size);
        std::string oem(size + 16, kGuard);
        OemToUtf8Latin1(text.c_str(), &oem[0], size);
        tally_.Check(oem.compare(size, 16, std::string(16, kGuard)) == 0, "OemToUtf8Latin1 past %d", size);
        // As much room as the input, as the callers give.
        std::string ansi(text.size() + 1 + 16, kGuard);
        Utf8ToAnsiLatin1(text.c_str(), &ansi[0]);
        tally_.Check(ansi.compare(text.size() + 1, 16, std::string(16, kGuard)) == 0, "Utf8ToAnsiLatin1 past its room");
        Utf8ToOemLatin1(text.c_str(), &ansi[0]);
        Utf8LengthOfAnsi(text.c_str());

        FindTextCharset(nullptr, text.c_str(), nullptr, rng_.OneIn(2) ? "iso-8859-2" : nullptr);
        StrCache header;
        InitStrCache(&header, nullptr);
        int column = int(rng_.Below(30));
        EncodeHeaderValue(text.c_str(), &header, &column, kCodings[rng_.Below(4)], rng_.OneIn(2) ? nullptr : to, nullptr);
        EncodeOemHeaderValue(text.c_str(), &header, nullptr, 0, nullptr, nullptr);
        FreeStrCache(&header);
    }

    native::Rng rng_;
    std::vector<std::string> charsets_;
    std::vector<std::vector<Sample>> samples_;   // per charset of charsets_
    native::Tally tally_;
};

constexpr int Harness::kCodings[4];

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 20000;
    const uint64_t seed = argc > 2 ? strtoull(argv[2], nullptr, 0) : 20240611;
    Harness harness(seed);
    for (int round = 0; round < rounds; ++round) harness.Round(round);
    return harness.Finish();
}
