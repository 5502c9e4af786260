/*
 * Turns the rule text of failure injection into Rule records, and decides call by call which rule
 * fails a call. ParseRules splits the text at ';', trims each item and skips empty ones. It hands
 * the rest to ParseRule, which checks the name and reads the ':', '@' and '*' parts through
 * ParseNumber. The caller's list is replaced only when every item parses. Match runs once per call
 * of a function and keeps the seen and fired counts in the rules themselves, so the caller must
 * keep the same vector between calls.
 */
#include "injection.h"
#include <cstdlib>

namespace rapiemu {

namespace {

// Reads decimal, or hexadecimal after 0x or 0X, with no sign, blank or empty digit run. Each digit
// is checked against the 32-bit limit at once, so the 64-bit sum cannot overflow first: "0x1F"
// gives 31 and "4294967296" fails.
bool ParseNumber(const std::string& text, uint32_t* value)
{
    if (text.empty()) return false;
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* digits = text.c_str() + (hex ? 2 : 0);
    if (!*digits) return false;
    uint64_t v = 0;
    for (const char* p = digits; *p; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (hex && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (hex && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else return false;
        v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
        if (v > 0xFFFFFFFFull) return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// Example: "CeWriteFile:short@3*2" gives function CeWriteFile, action shortTransfer, first 3 and
// count 2. The marks must rise in the order ':', '@', '*', so a repeated or reordered mark fails,
// and so does an empty part. @0 and *0 are refused because first counts from 1 and a count of 0
// means no end.
bool ParseRule(const std::string& text, Rule* rule)
{
    // The parts after the name, each introduced by its mark, in the order ':', '@', '*'.
    size_t end = text.find_first_of(":@*");
    Rule r;
    r.function = text.substr(0, end);
    if (r.function.empty()) return false;
    for (char c : r.function) {
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
    }
    const char* marks = ":@*";
    int lastMark = -1;
    while (end != std::string::npos) {
        char mark = text[end];
        int markIndex = static_cast<int>(std::string(marks).find(mark));
        if (markIndex <= lastMark) return false;
        lastMark = markIndex;
        size_t next = text.find_first_of(":@*", end + 1);
        std::string part = text.substr(end + 1, next == std::string::npos ? std::string::npos : next - end - 1);
        if (mark == ':') {
            if (part == "short") r.action = Action::shortTransfer;
            else if (part == "lost") r.action = Action::lost;
            else if (!ParseNumber(part, &r.code)) return false;
        } else if (mark == '@') {
            if (!ParseNumber(part, &r.first) || r.first == 0) return false;
        } else if (!ParseNumber(part, &r.count) || r.count == 0) {
            return false;
        }
        end = next;
    }
    *rule = r;
    return true;
}

} // namespace

bool ParseRules(const std::string& text, std::vector<Rule>* rules, std::string* error)
{
    std::vector<Rule> out;
    size_t at = 0;
    // The <= lets the text after the last ';' be read, also when there is no ';' at all. "a;;b;"
    // yields two rules, and an empty text yields an empty list.
    while (at <= text.size()) {
        size_t next = text.find(';', at);
        if (next == std::string::npos) next = text.size();
        std::string item = Trim(text.substr(at, next - at));
        if (!item.empty()) {
            Rule r;
            if (!ParseRule(item, &r)) {
                *error = "bad rule \"" + item + "\"";
                return false;
            }
            out.push_back(r);
        }
        at = next + 1;
    }
    *rules = out;
    return true;
}

// Every rule of the function counts the call in seen, also after an earlier rule has hit, so each
// rule's FIRST counts every call; only the first rule that is due fires. Example: with X@3*2,
// calls 3 and 4 fail, and from call 5 on fired has reached count.
const Rule* Match(std::vector<Rule>& rules, const char* function)
{
    const Rule* hit = nullptr;
    for (Rule& r : rules) {
        if (r.function != function) continue;
        ++r.seen;
        if (hit || r.seen < r.first || (r.count && r.fired >= r.count)) continue;
        ++r.fired;
        hit = &r;
    }
    return hit;
}

} // namespace rapiemu
