// Path and string routines on 8-bit NUL-terminated texts (ANSI or OEM, as the caller holds them). They
// write into buffers that the caller provides and sizes, and return the destination unless said
// otherwise. A "set" is a NUL-terminated text of characters.
#pragma once
#include <cstdint>

namespace knapi {

// Server paths name a location as "server:path" or "server\volume:path"; the colon stands at index 2
// or later, since one at index 1 is a drive letter. The destination may be the source buffer.
void ServerPathToUnc(const char* source, char* destination);
void UncToServerPath(const char* source, char* destination);

// destination = source, a backslash unless it already ends with one, then the part without one
// leading backslash.
char* AppendPath(char* destination, const char* source, const char* part);
// An empty path becomes "\".
char* AddTrailingBackslash(char* path);
// Cut at the last '/', ':' or '\' (dropped); one at index 0 does not count.
char* GetDirectoryPart(char* destination, const char* path);
// What follows the last '/', ':' or '\' (one at index 0 does not count); the whole path without one.
char* GetFilePart(char* destination, const char* path);
// The last '.' behind the last '/' or '\', else the terminating NUL.
const char* FindExtension(const char* path);
// The extension may come with or without its '.'; an empty or null one only removes the old one.
char* ChangeExtension(char* destination, const char* source, const char* extension);
// The extension written "%03d".
char* SetNumberedExtension(char* destination, const char* source, int number);

// The search routines give null for a null text.
const char* FindAnyOf(const char* text, const char* set);   // first character in the set, or the NUL
const char* SkipAnyOf(const char* text, const char* set);   // first character not in the set, or the NUL
const char* SkipToNextField(const char* text, const char* set);
const char* SkipSpaces(const char* text);                   // blanks (' ') only

// The copy routines terminate the destination and return where they stopped in the source; a null
// source gives an empty destination and null.
const char* CopyUntilAny(char* destination, const char* source, const char* set);
const char* CopyWhileAny(char* destination, const char* source, const char* set);
// CopyUntilAny, then past the run of separators that ends the token.
const char* NextToken(char* destination, const char* source, const char* set);

// At most n characters, then a NUL (the destination holds n + 1 bytes).
char* CopyMaxChars(char* destination, int n, const char* source);
// Exactly n characters: the source up to a '\n' or its end (a null source counts as empty), filled up
// with the fill character, then a NUL.
char* PadCopy(char* destination, const char* source, int n, char fill);
char* PadCopySpaces(char* destination, const char* source, int n);
char* RemoveSpaces(char* destination, const char* source);

enum : int {
    kTrimStart = 1,
    kTrimEnd = 2,
    kTrimInside = 4, // only together with both ends (7): every character of the set goes
};
char* TrimChars(char* destination, const char* source, const char* set, int flags);

// The system's upper case: 'a' to 'z' and the three OEM umlauts (0x81, 0x84, 0x94 to 0x9A, 0x8E,
// 0x99). Every other byte, ANSI letters included, stays as it is.
char ToUpperChar(char c);
char* UpperOem(char* destination, const char* source);
// An empty prefix always matches.
bool StartsWithNoCase(const char* prefix, const char* text);
// Null when not found, and for a null or empty text or pattern.
const char* FindNoCase(const char* text, const char* pattern);
// The last character, or the text itself when it is empty.
const char* LastCharPtr(const char* text);

// 0 when the two texts match, where either may hold '*' (any run, also none) and '?' (any one
// character, never the end); "*\" stands for the backslash alone. Else nonzero, signed like a
// comparison of the first differing characters.
int WildcardCompare(const char* first, const char* second);

// Decimal digits with the user's thousands separator between groups of three, read once from the
// user's locale and shared by every process that has the library loaded ('.' when the locale gives
// none). The destination holds up to 14 characters with the NUL.
char* FormatNumberGrouped(char* destination, uint32_t value);
// The same with a given separator.
char* FormatNumberGroupedWith(char* destination, uint32_t value, char separator);

// Forms for callers that go on to write through the result.
inline char* FindExtension(char* path) { return const_cast<char*>(FindExtension(static_cast<const char*>(path))); }
inline char* FindAnyOf(char* text, const char* set)
{
    return const_cast<char*>(FindAnyOf(static_cast<const char*>(text), set));
}
inline char* SkipAnyOf(char* text, const char* set)
{
    return const_cast<char*>(SkipAnyOf(static_cast<const char*>(text), set));
}
inline char* SkipToNextField(char* text, const char* set)
{
    return const_cast<char*>(SkipToNextField(static_cast<const char*>(text), set));
}
inline char* SkipSpaces(char* text) { return const_cast<char*>(SkipSpaces(static_cast<const char*>(text))); }
inline char* FindNoCase(char* text, const char* pattern)
{
    return const_cast<char*>(FindNoCase(static_cast<const char*>(text), pattern));
}
inline char* LastCharPtr(char* text) { return const_cast<char*>(LastCharPtr(static_cast<const char*>(text))); }

} // namespace knapi
