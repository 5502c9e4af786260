/*
 * Turns a serial job's variables property into one recipient's name/value pairs and fills them
 * into text. SerialVariablesOf pairs the names block with that recipient's values block by entry
 * type; FillSerialText then scans the text once, replacing each %name% that matches a pair.
 */
#include "serialfill.h"
#include "typedstrings.h"

namespace rariz {

namespace {

// The entry's number is its type byte, so a list holds at most this many.
const int kMaxEntries = 255;

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal only when the span has the name's length and the same bytes once A-Z are lowered; the
// caller keeps the span inside the text.
bool SameName(const std::string& name, const std::string& text, size_t at, size_t length)
{
    if (name.size() != length) return false;
    for (size_t i = 0; i < length; ++i)
        if (LowerAscii(name[i]) != LowerAscii(text[at + i])) return false;
    return true;
}

std::string Entry(std::vector<char>& list, int type)
{
    const char* text = knapi::FindTypedString(list.data(), static_cast<int>(list.size()), type);
    return text ? text : "";
}

} // namespace

SerialVariables SerialVariablesOf(const std::string& property, uint32_t serial)
{
    SerialVariables variables;
    if (property.size() < kSerialBlockSize) return variables;
    // The readers repair a list that lacks its end inside the block, so they work on copies.
    std::vector<char> names(property.begin(), property.begin() + kSerialBlockSize);
    std::vector<char> values(kSerialBlockSize, '\0');
    const size_t blocks = property.size() / kSerialBlockSize;
    // Block 0 holds the names, so serial 0, or a serial at or past the block count, keeps empty
    // values; a 6144-byte property has 3 blocks and serves serials 1 and 2.
    if (serial > 0 && serial < blocks) {
        const size_t at = static_cast<size_t>(serial) * kSerialBlockSize;
        values.assign(property.begin() + static_cast<std::ptrdiff_t>(at),
                      property.begin() + static_cast<std::ptrdiff_t>(at + kSerialBlockSize));
    }
    for (int type = 1; type <= kMaxEntries; ++type) {
        std::string name = Entry(names, type);
        if (!name.empty()) variables.emplace_back(name, Entry(values, type));
    }
    return variables;
}

std::string FillSerialText(const std::string& text, const SerialVariables& variables)
{
    if (variables.empty()) return text;
    std::string out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t open = text.find('%', at);
        if (open == std::string::npos) {
            out.append(text, at, std::string::npos);
            break;
        }
        out.append(text, at, open - at);
        const size_t close = text.find('%', open + 1);
        const std::string* value = nullptr;
        if (close != std::string::npos)
            for (const auto& variable : variables)
                if (!variable.first.empty() && SameName(variable.first, text, open + 1, close - open - 1)) {
                    value = &variable.second;
                    break;
                }
        // For "%%n%%" with n=v: the empty name between the first two signs finds no value, so "%"
        // is written and the scan resumes at the second sign; "%n%" then gives v; the last sign
        // has no close and is copied, so the result is "%v%".
        if (value) {
            out += *value;
            at = close + 1;
        } else {
            // The percent sign may still open the next name.
            out += '%';
            at = open + 1;
        }
    }
    return out;
}

} // namespace rariz
