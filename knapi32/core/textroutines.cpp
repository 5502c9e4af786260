/*
 * Implements the path and text routines on 8-bit texts. Server paths are turned into UNC form and
 * back, paths are split and extended at separators, and fields and tokens are read by sets of
 * characters. Wildcard comparison runs through the private Compare and StarMatches, which call
 * each other: Compare walks both texts in step, and at a star hands over to StarMatches, which
 * tries each place in the other text where the rest could start. Upper-casing covers only ASCII
 * letters and three OEM umlauts, and the no-case searches rely on it.
 */
#include "textroutines.h"
#include <cstdio>
#include <cstring>
#include <string>

namespace knapi {

namespace {

// The NUL is never in a set, although strchr would find a set's terminator, so loops that skip set
// members still stop at the end of the text; a null set holds nothing.
inline bool InSet(const char* set, char c) { return c != 0 && set && strchr(set, c) != nullptr; }
inline bool IsPathSeparator(char c) { return c == '/' || c == '\\'; }
inline bool IsPartSeparator(char c) { return c == '/' || c == '\\' || c == ':'; }

// Copies a whole text; source and destination may be one buffer or overlap.
inline void MoveText(char* destination, const char* source)
{
    if (destination != source) memmove(destination, source, strlen(source) + 1);
}

// Index of the last '/', ':' or '\' at index 1 or later, or -1: a separator at index 0 is a root,
// not the end of a directory name.
int LastPartSeparator(const char* path)
{
    // For "a:b\c" this gives 3; for "\dir" it gives -1, so the directory part is the whole path.
    for (int i = static_cast<int>(strlen(path)) - 1; i >= 1; i--)
        if (IsPartSeparator(path[i])) return i;
    return -1;
}

// "*\" stands for the backslash alone, so such a star is no wildcard.
inline bool IsStar(const char* p) { return p[0] == '*' && p[1] != '\\'; }
// Steps over the star of "*\" so the backslash is then compared as an ordinary character.
inline const char* Literal(const char* p) { return p[0] == '*' && p[1] == '\\' ? p + 1 : p; }
inline const char* PastStars(const char* p)
{
    while (IsStar(p)) p++;
    return p;
}
inline bool OnlyStars(const char* p)
{
    while (*p == '*') p++;
    return *p == 0;
}
// A '?' on either side stands for any character but never for the end of the other text.
inline bool Compatible(char c, char d) { return c == d || (c == '?' && d != 0) || (d == '?' && c != 0); }
// Through signed char, bytes from 0x80 up count as below ASCII in the sign of the result.
inline int Difference(char c, char d) { return static_cast<signed char>(c) - static_cast<signed char>(d); }

int Compare(const char* first, const char* second);

// Whether the star at `star` lets the rest of its side match somewhere in `other`: every position of
// the other text (past its own leading stars) whose character can stand for the one after the star
// is tried. A run of stars counts as one.
bool StarMatches(const char* star, const char* other, bool starIsFirst)
{
    const char* next = PastStars(star);
    // Trailing stars match any rest, also an empty one.
    if (*next == 0) return true;
    // The first real character after the stars, with "*\" read as a backslash, sorts out candidate
    // positions before the full Compare is tried. Example: for "a*c" against "abbc", the star side
    // is "*c", and of "bbc" only the 'c' passes, where Compare("c", "c") gives 0.
    const char c = *Literal(next);
    for (const char* o = PastStars(other); *o; o++) {
        if (!Compatible(c, *o)) continue;
        // Each side keeps its place as first or second argument, so the recursive Compare sees the
        // texts in the caller's order.
        if ((starIsFirst ? Compare(next, o) : Compare(o, next)) == 0) return true;
    }
    return false;
}

int Compare(const char* a, const char* b)
{
    for (;;) {
        if (!*a && !*b) return 0;
        // An exhausted side still matches when the other holds only stars; otherwise Difference
        // against the NUL gives the sign.
        if (!*a) return OnlyStars(b) ? 0 : Difference(*a, *b);
        if (!*b) return OnlyStars(a) ? 0 : Difference(*a, *b);
        if (IsStar(a)) {
            if (StarMatches(a, b, true)) return 0;
            // Only the first side has a star and it found no match, so the first text counts as
            // the greater.
            if (!IsStar(b)) return 1;
            // Both sides start with stars and neither fits: both runs are skipped and the rests
            // are compared.
            a = PastStars(a);
            b = PastStars(b);
            continue;
        }
        if (IsStar(b)) {
            if (StarMatches(b, a, false)) return 0;
            return -1; // a star on the first side was handled above
        }
        a = Literal(a);
        b = Literal(b);
        if (*a == *b || *a == '?' || *b == '?') {
            a++;
            b++;
            continue;
        }
        return Difference(*a, *b);
    }
}

} // namespace

void ServerPathToUnc(const char* source, char* destination)
{
    if (!destination) return;
    if (!source) {
        *destination = 0;
        return;
    }
    const char* colon = strchr(source, ':');
    // No colon, or one at index 0 or 1 as in a drive letter, leaves the path as it is.
    if (!colon || colon - source < 2) {
        MoveText(destination, source);
        return;
    }
    // Built aside, as the result is longer than the source and may replace it in the same buffer.
    std::string work(source);
    // Slashes become backslashes before the split, so a slash right after the colon counts as a
    // backslash below.
    for (char& c : work)
        if (c == '/') c = '\\';
    const size_t at = static_cast<size_t>(colon - source);
    std::string unc = "\\\\";
    unc.append(work, 0, at);
    // Worked cases: "srv:dir/f" becomes "\\srv\dir\f"; "srv\vol:\x" becomes "\\srv\vol\x", since
    // the backslash after the colon is already there.
    if (work[at + 1] != '\\') unc += '\\';
    unc.append(work, at + 1, std::string::npos);
    // The destination must hold up to two bytes more than the source, plus the NUL.
    memcpy(destination, unc.c_str(), unc.size() + 1);
}

void UncToServerPath(const char* source, char* destination)
{
    if (!destination) return;
    if (!source) {
        *destination = 0;
        return;
    }
    if (source[0] != '\\' || source[1] != '\\') {
        MoveText(destination, source);
        return;
    }
    // The result is never longer than the source, so writing forward also works in place.
    const char* s = source + 2;
    char* d = destination;
    while (*s && !IsPathSeparator(*s)) *d++ = *s++;
    // The separator after the server name becomes '\', and the one after the next part becomes
    // ':'. Example: "\\srv\vol\x" becomes "srv\vol:x".
    if (*s) {
        *d++ = '\\';
        s++;
        while (*s && !IsPathSeparator(*s)) *d++ = *s++;
        if (*s) {
            *d++ = ':';
            s++;
        }
    }
    while (*s) *d++ = *s++;
    *d = 0;
}

char* AppendPath(char* destination, const char* source, const char* part)
{
    MoveText(destination, source);
    // Done before the part is added, so an empty source gives "\" followed by the part. Example:
    // "c:\a" and "\b" give "c:\a\b".
    AddTrailingBackslash(destination);
    // Only one leading backslash is dropped, so a part starting with two keeps one.
    if (*part == '\\') part++;
    strcat(destination, part);
    return destination;
}

char* AddTrailingBackslash(char* path)
{
    const size_t n = strlen(path);
    if (n == 0 || path[n - 1] != '\\') {
        // The path buffer needs one byte beyond its current NUL.
        path[n] = '\\';
        path[n + 1] = 0;
    }
    return path;
}

char* GetDirectoryPart(char* destination, const char* path)
{
    const int cut = LastPartSeparator(path);
    if (cut < 0) {
        MoveText(destination, path);
    } else {
        // memmove, because the destination may be the path itself. Example: "srv\vol:dir\f" is cut
        // at index 11 into "srv\vol:dir".
        memmove(destination, path, static_cast<size_t>(cut));
        destination[cut] = 0;
    }
    return destination;
}

char* GetFilePart(char* destination, const char* path)
{
    const int cut = LastPartSeparator(path);
    MoveText(destination, cut < 0 ? path : path + cut + 1);
    return destination;
}

const char* FindExtension(const char* path)
{
    const char* dot = nullptr;
    const char* p = path;
    for (; *p; p++) {
        // Only '/' and '\' reset the search here, not ':', so a dot in a directory name is never
        // taken. Example: "dir.x\file" gives its NUL.
        if (IsPathSeparator(*p))
            dot = nullptr;
        else if (*p == '.')
            dot = p;
    }
    return dot ? dot : p;
}

char* ChangeExtension(char* destination, const char* source, const char* extension)
{
    MoveText(destination, source);
    *FindExtension(destination) = 0;
    if (extension && *extension) {
        if (*extension != '.') strcat(destination, ".");
        strcat(destination, extension);
    }
    return destination;
}

char* SetNumberedExtension(char* destination, const char* source, int number)
{
    char extension[16];
    // At least three digits: 7 gives "007", 1234 gives "1234".
    snprintf(extension, sizeof extension, "%03d", number);
    return ChangeExtension(destination, source, extension);
}

const char* FindAnyOf(const char* text, const char* set)
{
    if (!text) return nullptr;
    while (*text && !InSet(set, *text)) text++;
    return text;
}

const char* SkipAnyOf(const char* text, const char* set)
{
    if (!text) return nullptr;
    while (InSet(set, *text)) text++;
    return text;
}

// Example: "ab, cd" with the set ", " gives a pointer to "cd"; a null text stays null through both
// steps.
const char* SkipToNextField(const char* text, const char* set) { return SkipAnyOf(FindAnyOf(text, set), set); }

const char* SkipSpaces(const char* text)
{
    if (!text) return nullptr;
    while (*text == ' ') text++;
    return text;
}

const char* CopyUntilAny(char* destination, const char* source, const char* set)
{
    *destination = 0;
    if (!source) return nullptr;
    while (*source && !InSet(set, *source)) *destination++ = *source++;
    *destination = 0;
    return source;
}

const char* CopyWhileAny(char* destination, const char* source, const char* set)
{
    *destination = 0;
    if (!source) return nullptr;
    while (InSet(set, *source)) *destination++ = *source++;
    *destination = 0;
    return source;
}

const char* NextToken(char* destination, const char* source, const char* set)
{
    // Example: "abc;;def" with the set ";" copies "abc" and returns "def".
    return SkipAnyOf(CopyUntilAny(destination, source, set), set);
}

char* CopyMaxChars(char* destination, int n, const char* source)
{
    int i = 0;
    // An n of zero or less gives an empty text.
    for (; i < n && source[i]; i++) destination[i] = source[i];
    destination[i] = 0;
    return destination;
}

char* PadCopy(char* destination, const char* source, int n, char fill)
{
    if (n < 0) n = 0;
    int i = 0;
    if (source)
        for (; i < n && source[i] && source[i] != '\n'; i++) destination[i] = source[i];
    for (; i < n; i++) destination[i] = fill;
    destination[n] = 0;
    return destination;
}

char* PadCopySpaces(char* destination, const char* source, int n) { return PadCopy(destination, source, n, ' '); }

char* RemoveSpaces(char* destination, const char* source)
{
    char* d = destination;
    for (; *source; source++)
        if (*source != ' ') *d++ = *source;
    *d = 0;
    return destination;
}

char* TrimChars(char* destination, const char* source, const char* set, int flags)
{
    // Example: "  a b  " with the set " " gives "ab" under all three flags, but "a b" under
    // kTrimStart and kTrimEnd alone.
    const bool inside = (flags & (kTrimStart | kTrimEnd | kTrimInside)) == (kTrimStart | kTrimEnd | kTrimInside);
    if (flags & kTrimStart) source = SkipAnyOf(source, set);
    char* d = destination;
    for (; *source; source++)
        if (!inside || !InSet(set, *source)) *d++ = *source;
    *d = 0;
    if (flags & kTrimEnd)
        while (d > destination && InSet(set, d[-1])) *--d = 0;
    return destination;
}

char ToUpperChar(char c)
{
    // Through unsigned char, bytes from 0x80 up can be compared with their hex values.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 'a' && u <= 'z') return static_cast<char>(u - 'a' + 'A');
    switch (u) {
    case 0x81: return static_cast<char>(0x9A); // ü
    case 0x84: return static_cast<char>(0x8E); // ä
    case 0x94: return static_cast<char>(0x99); // ö
    default: return c;
    }
}

char* UpperOem(char* destination, const char* source)
{
    char* d = destination;
    while (*source) *d++ = ToUpperChar(*source++);
    *d = 0;
    return destination;
}

bool StartsWithNoCase(const char* prefix, const char* text)
{
    for (; *prefix; prefix++, text++)
        if (!*text || ToUpperChar(*prefix) != ToUpperChar(*text)) return false;
    return true;
}

const char* FindNoCase(const char* text, const char* pattern)
{
    if (!text || !pattern || !*text || !*pattern) return nullptr;
    for (; *text; text++)
        if (StartsWithNoCase(pattern, text)) return text;
    return nullptr;
}

// A non-empty text is assumed, or the text itself is returned as its own last character.
const char* LastCharPtr(const char* text) { return *text ? text + strlen(text) - 1 : text; }

int WildcardCompare(const char* first, const char* second) { return Compare(first, second); }

char* FormatNumberGroupedWith(char* destination, uint32_t value, char separator)
{
    // Ten places hold every digit of the largest uint32_t.
    char digits[10];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    char* d = destination;
    for (int i = n - 1; i >= 0; i--) {
        *d++ = digits[i];
        // A separator follows each digit that still has a multiple of three digits behind it.
        // Example: 1234567 with '.' gives "1.234.567".
        if (i > 0 && i % 3 == 0) *d++ = separator;
    }
    *d = 0;
    return destination;
}

} // namespace knapi
