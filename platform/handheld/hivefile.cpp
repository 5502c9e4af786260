/*
 * Turns a HiveData into the text form and back. FormatHive writes the header, then a key line for
 * each listed key followed by its value lines; FormatData chooses the d, quoted or x form of each
 * value's bytes. ParseHive reads the lines back, requiring the header first and attaching each
 * value line to the key line before it. ParseData reverses FormatData: d gives four little-endian
 * bytes, a quoted text gives its UTF-16 code units plus a terminating zero, and x gives the
 * hexadecimal bytes.
 */
#include "hivefile.h"
#include "textcodec.h"

namespace handheld {

namespace {

const char kHeader[] = "handheld-registry 1";
const uint32_t kRegSz = 1, kRegExpandSz = 2, kRegDword = 4;

// A REG_SZ-like value holds exactly one text and its terminating zero.
bool IsPlainText(const RegValue& v, std::wstring* text)
{
    // Only REG_SZ and REG_EXPAND_SZ data of an even size, at least 2 bytes, qualify. The bytes are
    // read as little-endian UTF-16 units, and a zero unit must come last and only there. For
    // example, 41 00 00 00 is "A", 00 00 is the empty text, and 41 00 00 00 00 00 goes to hex.
    if (v.type != kRegSz && v.type != kRegExpandSz) return false;
    if (v.data.size() < 2 || v.data.size() % 2) return false;
    std::wstring t;
    for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
        wchar_t c = static_cast<wchar_t>(static_cast<unsigned char>(v.data[i]) |
                                         (static_cast<unsigned char>(v.data[i + 1]) << 8));
        bool last = i + 2 == v.data.size();
        if ((c == 0) != last) return false;
        if (!last) t += c;
    }
    *text = t;
    return true;
}

std::string FormatData(const RegValue& v)
{
    std::wstring text;
    // Assembles four bytes in little-endian order, so 01 00 00 00 gives "d1". A REG_DWORD of any
    // other size falls through to hex.
    if (v.type == kRegDword && v.data.size() == 4) {
        uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = (n << 8) | static_cast<unsigned char>(v.data[i]);
        return "d" + std::to_string(n);
    }
    if (IsPlainText(v, &text)) return QuoteText(text);
    return "x" + ToHex(v.data);
}

bool ParseData(const Token& t, RegValue* v)
{
    if (t.quoted) {
        v->data.clear();
        for (wchar_t c : t.text) {
            // Writes the low byte, then the high byte, of each code unit, and then the terminating
            // zero; the value's type is not consulted here.
            v->data += static_cast<char>(c & 0xFF);
            v->data += static_cast<char>((c >> 8) & 0xFF);
        }
        v->data.append(2, '\0');
        return true;
    }
    if (t.word.empty()) return false;
    if (t.word[0] == 'x') return FromHex(t.word.substr(1), &v->data);
    if (t.word[0] == 'd') {
        int64_t n;
        // Accepts any number from 0 to 0xFFFFFFFF and writes it as four little-endian bytes.
        if (!ParseInt64(t.word.substr(1), &n) || n < 0 || n > 0xFFFFFFFFLL) return false;
        v->data.clear();
        for (int i = 0; i < 4; ++i) v->data += static_cast<char>((n >> (8 * i)) & 0xFF);
        return true;
    }
    return false;
}

} // namespace

std::string FormatHive(const HiveData& hive)
{
    std::string out = kHeader;
    out += "\n";
    for (const RegKey& key : hive.keys) {
        // The root is left out only when it has no values. Every other key is listed even when
        // empty, so empty keys survive a round trip.
        if (key.path.empty() && key.values.empty()) continue;
        out += "key " + QuoteText(key.path) + "\n";
        for (const RegValue& v : key.values) {
            out += "value " + QuoteText(v.name) + " " + std::to_string(v.type) + " " + FormatData(v) + "\n";
        }
    }
    return out;
}

bool ParseHive(const std::string& text, HiveData* hive, size_t* badLine)
{
    HiveData out;
    size_t lineNo = 0;
    size_t pos = 0;
    bool sawHeader = false;
    std::vector<Token> tokens;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++lineNo;
        // A carriage return before the line feed is dropped, so CRLF files read the same. Blank
        // lines are skipped, even before the header.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        *badLine = lineNo;
        // badLine was just set to this line's number, so any false return below reports this line.
        if (!sawHeader) {
            if (line != kHeader) return false;
            sawHeader = true;
            continue;
        }
        if (!Tokenize(line, &tokens) || tokens.empty() || tokens[0].quoted) return false;
        if (tokens[0].word == "key") {
            if (tokens.size() != 2 || !tokens[1].quoted) return false;
            RegKey key;
            key.path = tokens[1].text;
            out.keys.push_back(key);
        } else if (tokens[0].word == "value") {
            // A value line before any key line counts as damage.
            if (tokens.size() != 4 || !tokens[1].quoted || tokens[2].quoted || out.keys.empty()) return false;
            RegValue v;
            v.name = tokens[1].text;
            int64_t type;
            if (!ParseInt64(tokens[2].word, &type) || type < 0 || type > 0xFFFFFFFFLL) return false;
            v.type = static_cast<uint32_t>(type);
            if (!ParseData(tokens[3], &v)) return false;
            out.keys.back().values.push_back(v);
        } else {
            return false;
        }
    }
    // Empty text is an empty hive, but text of blank lines only, such as two line feeds, lacks the
    // header and fails.
    if (!sawHeader && !text.empty()) return false;
    *badLine = 0;
    *hive = out;
    return true;
}

} // namespace handheld
