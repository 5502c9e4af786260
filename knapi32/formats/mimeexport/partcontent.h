// What both writers of Internet messages learn from a part's bytes before they decide how to write it,
// and the small texts they write around it: the shape of the bytes (can they go unencoded?), the
// boundary numbers the bytes already hold (a delimiter must occur in no part), text line ends made
// CR LF, and attachment names as quoted strings or RFC 2231 parameters.
//
// Everything here takes its input piece by piece, so that files are read once, in blocks.
//
// Byte-level code only: no Windows headers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

namespace knapi {

// The longest line a part may carry as it stands (RFC 5322 2.1.1): octets without the line end.
const size_t kLongestUnencodedLine = 998;

// The shape of bytes given piece by piece.
class ContentShape {
public:
    void Feed(const char* data, size_t n);
    // The highest byte value met.
    unsigned Highest() const { return highest_; }
    // A line longer than kLongestUnencodedLine; a lone CR and a lone LF end a line as CR LF does.
    bool LongLines() const { return long_; }
    // A CR without LF after it, or an LF without CR before it.
    bool BareLineEnds() const { return bare_ || cr_; }
    bool HasNul() const { return nul_; }
    // The bytes can go as they stand in a 7bit or 8bit part: CR LF line ends, short lines, no NUL.
    bool FitsUnencoded() const { return !LongLines() && !BareLineEnds() && !HasNul(); }

private:
    unsigned highest_ = 0;
    size_t line_ = 0;
    bool cr_ = false;     // the last byte was a CR
    bool long_ = false;
    bool bare_ = false;
    bool nul_ = false;
};

// The boundaries of a message are "------_=_NextPart_%03d_%08X.%08X" of the level and two numbers.
// The scan notes every second number that the bytes given to it hold together with the first number,
// so that a message can take a second number whose delimiters occur in none of its parts.
class BoundaryScan {
public:
    explicit BoundaryScan(uint32_t number1) : number1_(number1) {}
    void Feed(const char* data, size_t n);
    // The first number from wanted on that no bytes given held.
    uint32_t FreeNumber(uint32_t wanted) const;

private:
    uint32_t number1_;
    std::string carry_;   // the end of the last piece, which may hold the start of a boundary
    std::set<uint32_t> taken_;
};

// Text line ends made CR LF, piece by piece: CR LF, a lone CR and a lone LF each become one CR LF.
class LineEndNormaliser {
public:
    void Feed(const char* data, size_t n, std::string& out);
    // The end of the text: a CR held back at the end of the last piece.
    void Finish(std::string& out);

private:
    bool cr_ = false;
};

// The text as the inside of a quoted string: '"' and '\' become quoted-pairs.
std::string QuotedPairs(const std::string& text);
// Printable ASCII and blanks only: a quoted string holds the text as it stands (after QuotedPairs).
bool FitsQuotedString(const std::string& text);
// The RFC 2231 parameter of the bytes (text in the charset), "name*=charset''%XX..." or, for a long
// value, its numbered sections "name*0*=...;\r\n name*1*=...", each of whole characters (of "utf-8"
// whole UTF-8 characters) so that a reader may decode each alone; the caller writes what goes before
// and after it.
std::string ExtendedParameter(const char* name, const std::string& bytes, const char* charset);

} // namespace knapi
