// What every native harness shares: a small deterministic random source, a mutator that derives
// broken inputs from good ones, and the tally of checks that ends a run with one line
// "N passed, N failed". The same seed gives the same inputs on every machine, so a failure found once
// is found again.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace native {

// xorshift64*: fast, and the same sequence everywhere.
class Rng {
public:
    explicit Rng(uint64_t seed) : state_(seed ? seed : 0x9E3779B97F4A7C15ULL) {}
    uint64_t Next()
    {
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 0x2545F4914F6CDD1DULL;
    }
    // A number from 0 to n - 1; n must be above 0.
    size_t Below(size_t n) { return size_t(Next() % n); }
    bool OneIn(size_t n) { return Below(n) == 0; }

private:
    uint64_t state_;
};

// Derives a broken input from a good one: one to four edits, each a bit flip, a byte set to a random
// or a telling value, a cut, an inserted byte or byte sequence, a removed byte or a repeated stretch.
// The telling values and sequences are those that byte readers treat specially; a harness passes its
// own (escape sequences, markers) in addition to the common ones.
inline std::string Mutate(const std::string& input, Rng& rng, const std::vector<std::string>& telling = {})
{
    static const char kBytes[] = {'\0', '\x7F', '\x80', '\xBF', '\xC0', '\xE0', '\xF0', '\xFF', '\r', '\n', '='};
    std::string s = input;
    const int edits = 1 + int(rng.Below(4));
    for (int e = 0; e < edits; ++e) {
        const size_t at = s.empty() ? 0 : rng.Below(s.size() + 1);
        switch (rng.Below(7)) {
        case 0:
            if (!s.empty()) s[rng.Below(s.size())] ^= char(1 << rng.Below(8));
            break;
        case 1:
            if (!s.empty()) s[rng.Below(s.size())] = char(rng.Below(256));
            break;
        case 2:
            if (!s.empty()) s[rng.Below(s.size())] = kBytes[rng.Below(sizeof kBytes)];
            break;
        case 3:
            s.resize(s.empty() ? 0 : rng.Below(s.size() + 1));
            break;
        case 4:
            if (!telling.empty() && rng.OneIn(2))
                s.insert(at, telling[rng.Below(telling.size())]);
            else
                s.insert(at, 1, char(rng.Below(256)));
            break;
        case 5:
            if (!s.empty()) s.erase(rng.Below(s.size()), 1);
            break;
        default:
            if (!s.empty()) {
                const size_t from = rng.Below(s.size());
                const size_t n = 1 + rng.Below(s.size() - from < 16 ? s.size() - from : 16);
                s.insert(at, s.substr(from, n));
            }
            break;
        }
    }
    return s;
}

// Counts checks; a failed one is printed with its context.
class Tally {
public:
    void Check(bool ok, const char* format, ...)
    {
        if (ok) {
            ++passed_;
            return;
        }
        ++failed_;
        if (failed_ > 50) return;   // the first ones tell enough
        va_list args;
        va_start(args, format);
        fprintf(stderr, "FAILED: ");
        vfprintf(stderr, format, args);
        fprintf(stderr, "\n");
        va_end(args);
    }
    // Prints the closing line and gives the exit code.
    int Finish(const char* harness) const
    {
        printf("%s: %ld passed, %ld failed\n", harness, passed_, failed_);
        return failed_ ? 1 : 0;
    }

private:
    long passed_ = 0;
    long failed_ = 0;
};

} // namespace native
