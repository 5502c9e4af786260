/*
 * Decides, for each incoming request or transport command, whether to refuse it with an injected
 * answer, using rules read from the QUILLET_RARIZ32_FAIL environment variable. InjectedFault reads
 * the variable on every call. When the text has changed, it parses the text again into one
 * process-wide rule set, which starts every counter from zero. It then walks the rules under a
 * mutex, counting the call and applying the first rule that is due. ParseFaultRules splits the
 * text at semicolons and trims each item; ParseRule reads one rule; Number reads decimal or
 * 0x-prefixed hex that fits 32 bits.
 */
#include "faults.h"
#include <mutex>
#include <windows.h>

namespace rariz {

namespace {

bool Number(const std::string& text, uint32_t* value)
{
    if (text.empty()) return false;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* p = text.c_str() + (hex ? 2 : 0);
    if (!*p) return false;
    uint64_t v = 0;
    for (; *p; ++p) {
        int d;
        if (*p >= '0' && *p <= '9') d = *p - '0';
        else if (hex && *p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
        else if (hex && *p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
        else return false;
        v = v * (hex ? 16 : 10) + static_cast<unsigned>(d);
        // Checked after every digit, so v never exceeds 32 bits before the next multiply and
        // cannot wrap; "4294967296" fails on its last digit.
        if (v > 0xFFFFFFFFull) return false;
    }
    *value = static_cast<uint32_t>(v);
    return true;
}

bool ParseRule(const std::string& text, FaultRule* rule)
{
    FaultRule r;
    size_t at;
    if (text.compare(0, 7, "request") == 0) at = 7;
    else if (text.compare(0, 7, "command") == 0) at = 7, r.command = true;
    else return false;
    const char* marks = ":@*";
    size_t end = text.find_first_of(marks, at);
    if (!Number(text.substr(at, end == std::string::npos ? std::string::npos : end - at), &r.code)) return false;
    int lastMark = -1;
    while (end != std::string::npos) {
        // The marks must come in the order ':', '@', '*', each at most once; "request1@2:3" fails
        // because ':' follows '@'.
        const int mark = static_cast<int>(std::string(marks).find(text[end]));
        if (mark <= lastMark) return false;
        lastMark = mark;
        const size_t next = text.find_first_of(marks, end + 1);
        const std::string part = text.substr(end + 1, next == std::string::npos ? std::string::npos : next - end - 1);
        // Zero is refused for all three values, so ":0", "@0" and "*0" make the whole list
        // invalid.
        uint32_t* target = mark == 0 ? &r.result : mark == 1 ? &r.first : &r.count;
        if (mark == 0 && part == "hold") {
            r.hold = true;
        } else if (!Number(part, target) || *target == 0) {
            return false;
        }
        end = next;
    }
    *rule = r;
    return true;
}

// seen and fired live in these rules, so replacing the rules resets every count.
struct Rules {
    std::mutex lock;
    std::string text;
    std::vector<FaultRule> rules;
};

Rules& State()
{
    static Rules* rules = new Rules; // lives as long as the process: calls may come during unload
    return *rules;
}

std::string Variable()
{
    char value[1024];
    const DWORD n = GetEnvironmentVariableA("QUILLET_RARIZ32_FAIL", value, sizeof value);
    // A variable that is unset or longer than the buffer reads as empty text, which parses to no
    // rules.
    return n && n < sizeof value ? std::string(value, n) : std::string();
}

} // namespace

bool ParseFaultRules(const std::string& text, std::vector<FaultRule>* rules)
{
    std::vector<FaultRule> out;
    size_t at = 0;
    // The comparison is <= so that the item after the last ';' is parsed; empty items are skipped,
    // so an empty text is a valid, empty list.
    while (at <= text.size()) {
        size_t next = text.find(';', at);
        if (next == std::string::npos) next = text.size();
        std::string item = text.substr(at, next - at);
        const size_t a = item.find_first_not_of(" \t"), b = item.find_last_not_of(" \t");
        item = a == std::string::npos ? std::string() : item.substr(a, b - a + 1);
        if (!item.empty()) {
            FaultRule r;
            if (!ParseRule(item, &r)) return false;
            out.push_back(r);
        }
        at = next + 1;
    }
    *rules = out;
    return true;
}

uint32_t InjectedFault(bool command, uint32_t code)
{
    const std::string text = Variable();
    Rules& state = State();
    std::unique_lock<std::mutex> locked(state.lock);
    if (text != state.text) {
        // New rules count from the start; text that is no list of rules refuses nothing.
        state.text = text;
        if (!ParseFaultRules(text, &state.rules)) {
            state.rules.clear();
            OutputDebugStringA("rariz32: QUILLET_RARIZ32_FAIL is not a list of rules\n");
        }
    }
    uint32_t result = 0;
    bool hold = false;
    for (FaultRule& r : state.rules) {
        if (r.command != command || r.code != code) continue;
        // Every matching rule counts the call, even after another rule has answered it, so FIRST
        // always counts all calls of that kind and code. With "request165@3*2", calls 3 and 4 are
        // refused and all others are served.
        ++r.seen;
        if (result || hold || r.seen < r.first || (r.count && r.fired >= r.count)) continue;
        ++r.fired;
        if (r.hold)
            hold = true;
        else
            result = r.result;
    }
    if (hold) {
        // The client stands still inside the call until it is ended from outside.
        locked.unlock();
        // The lock is released first so that other threads still get their answers while this one
        // sleeps forever.
        for (;;) Sleep(INFINITE);
    }
    return result;
}

} // namespace rariz
