// CString over std::string. Formatting goes through the MS C runtime (_vscprintf/_vsnprintf), so
// "%S" formats a wide text in the ANSI code page, as the programs expect.
#include "afxstring.h"
#include "afxwnd.h"

#include <algorithm>
#include <cstring>
#include <stdio.h>

namespace
{
// Converts UTF-16 to the ANSI code page in two passes: the first call only measures and the second
// fills a buffer of that size. A length of -1 means the text is null-terminated, and the measured
// count then includes the terminator, which is dropped at the end.
std::string WideToAnsi(LPCWSTR text, int length)
{
    // A null pointer or a zero length yields empty text without calling the converter.
    if (!text || length == 0)
        return std::string();
    int bytes = WideCharToMultiByte(CP_ACP, 0, text, length, nullptr, 0, nullptr, nullptr);
    // A failed conversion also yields empty text.
    if (bytes <= 0)
        return std::string();
    std::string out(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, length, &out[0], bytes, nullptr, nullptr);
    // Only the -1 form counts a terminator; with an explicit length the converter writes none, so
    // nothing is popped.
    if (length < 0 && !out.empty() && out.back() == '\0')
        out.pop_back();
    return out;
}

// Callers always pass low <= high, so the result lies in low..high: Clamp(9, 0, 5) is 5 and
// Clamp(-2, 0, 5) is 0.
int Clamp(int value, int low, int high)
{
    return value < low ? low : (value > high ? high : value);
}

// The '\0' test matters because strchr also finds the terminator of set, so without it a null
// character would count as a member of every set. A null set contains nothing.
bool InSet(char ch, LPCSTR set)
{
    return set && ch != '\0' && std::strchr(set, ch) != nullptr;
}
} // namespace

CString::CString(LPCSTR text) : m_text(text ? text : "") {}

// Copies exactly length bytes, embedded nulls included; a null pointer or a non-positive length
// leaves the string empty.
CString::CString(LPCSTR text, int length)
{
    if (text && length > 0)
        m_text.assign(text, static_cast<size_t>(length));
}

CString::CString(LPCWSTR text) : m_text(WideToAnsi(text, -1)) {}

// Unlike the single-argument form, a negative length gives empty text rather than reading up to a
// terminator.
CString::CString(LPCWSTR text, int length) : m_text(length > 0 ? WideToAnsi(text, length) : std::string()) {}

// A non-positive repeat count leaves the string empty.
CString::CString(char ch, int repeat)
{
    if (repeat > 0)
        m_text.assign(static_cast<size_t>(repeat), ch);
}

CString& CString::operator=(LPCSTR text)
{
    m_text = text ? text : "";
    return *this;
}

CString& CString::operator=(LPCWSTR text)
{
    m_text = WideToAnsi(text, -1);
    return *this;
}

CString& CString::operator=(char ch)
{
    m_text.assign(1, ch);
    return *this;
}

// Out of range, debug builds assert and other builds return '\0', never reading outside the text.
char CString::GetAt(int index) const
{
    ASSERT(index >= 0 && index < GetLength());
    return (index >= 0 && index < GetLength()) ? m_text[static_cast<size_t>(index)] : '\0';
}

// Out-of-range writes are dropped after the debug assertion.
void CString::SetAt(int index, char ch)
{
    ASSERT(index >= 0 && index < GetLength());
    if (index >= 0 && index < GetLength())
        m_text[static_cast<size_t>(index)] = ch;
}

CString& CString::operator+=(const CString& text)
{
    m_text += text.m_text;
    return *this;
}

CString& CString::operator+=(LPCSTR text)
{
    // Appending a null pointer changes nothing.
    if (text)
        m_text += text;
    return *this;
}

CString& CString::operator+=(char ch)
{
    m_text.push_back(ch);
    return *this;
}

CString& CString::operator+=(LPCWSTR text)
{
    m_text += WideToAnsi(text, -1);
    return *this;
}

// Appends exactly length bytes, like the counted constructor.
void CString::Append(LPCSTR text, int length)
{
    if (text && length > 0)
        m_text.append(text, static_cast<size_t>(length));
}

namespace
{
// Builds the result with the left operand's constructor and appends the right with the matching
// operator+=, so each overload below treats null text the same way the members do.
template <class A, class B> CString Joined(const A& a, const B& b)
{
    CString r(a);
    r += b;
    return r;
}
} // namespace

CString operator+(const CString& a, const CString& b) { return Joined(a, b); }
CString operator+(const CString& a, LPCSTR b) { return Joined(a, b); }
CString operator+(LPCSTR a, const CString& b) { return Joined(a, b); }
CString operator+(const CString& a, char b) { return Joined(a, b); }
CString operator+(char a, const CString& b) { return Joined(a, b); }

// Orders by byte value, case-sensitive, with null comparing as empty text; since it works on
// c_str(), comparison stops at the first embedded null.
int CString::Compare(LPCSTR text) const
{
    return std::strcmp(m_text.c_str(), text ? text : "");
}

int CString::CompareNoCase(LPCSTR text) const
{
    return lstrcmpiA(m_text.c_str(), text ? text : "");
}

// Unlike Compare, lstrcmpA orders by the user's locale rather than by byte value.
int CString::Collate(LPCSTR text) const
{
    return lstrcmpA(m_text.c_str(), text ? text : "");
}

int CString::CollateNoCase(LPCSTR text) const
{
    return lstrcmpiA(m_text.c_str(), text ? text : "");
}

CString CString::Left(int count) const
{
    // A count beyond the end is cut to the length, and a negative one to zero.
    count = Clamp(count, 0, GetLength());
    return CString(m_text.c_str(), count);
}

CString CString::Right(int count) const
{
    count = Clamp(count, 0, GetLength());
    // Takes the last count bytes: for "abcdef", Right(2) starts at 6 - 2 = 4 and gives "ef", while
    // Right(10) gives the whole text.
    return CString(m_text.c_str() + (GetLength() - count), count);
}

CString CString::Mid(int first) const
{
    // Passing the full length as count lets the two-argument Mid cut it down to the rest of the
    // text.
    return Mid(first, GetLength());
}

CString CString::Mid(int first, int count) const
{
    // first is clamped before count, so the remainder GetLength() - first is never negative: for
    // "abc", Mid(5, 2) becomes Mid(3, 0) and yields empty text.
    first = Clamp(first, 0, GetLength());
    count = Clamp(count, 0, GetLength() - first);
    return CString(m_text.c_str() + first, count);
}

// Returns the leading run whose characters all lie in charSet; a null or empty set yields empty
// text.
CString CString::SpanIncluding(LPCSTR charSet) const
{
    int n = 0;
    while (n < GetLength() && InSet(m_text[static_cast<size_t>(n)], charSet))
        ++n;
    return Left(n);
}

// Returns the text up to the first character found in charSet, or all of it when none occurs.
CString CString::SpanExcluding(LPCSTR charSet) const
{
    int n = 0;
    while (n < GetLength() && !InSet(m_text[static_cast<size_t>(n)], charSet))
        ++n;
    return Left(n);
}

// Skips leading delimiters, returns the next run of non-delimiters and moves start past the
// delimiter that ended it, setting start to -1 once no token is left. For "a,,b" with ",": start 0
// gives "a" and start 2; start 2 skips to 3, gives "b" and start 4; start 4 gives empty text and
// -1.
CString CString::Tokenize(LPCSTR delimiters, int& start) const
{
    if (start < 0 || start >= GetLength())
    {
        start = -1;
        return CString();
    }
    int first = start;
    while (first < GetLength() && InSet(m_text[static_cast<size_t>(first)], delimiters))
        ++first;
    if (first >= GetLength())
    {
        start = -1;
        return CString();
    }
    int last = first;
    while (last < GetLength() && !InSet(m_text[static_cast<size_t>(last)], delimiters))
        ++last;
    // At the end of the text start becomes the length, which the next call turns into -1.
    start = last < GetLength() ? last + 1 : last;
    return Mid(first, last - first);
}

int CString::Find(char ch, int start) const
{
    if (start < 0 || start >= GetLength())
        return -1;
    size_t at = m_text.find(ch, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(LPCSTR sub, int start) const
{
    // Unlike the character form, start may equal the length, where an empty sub is found.
    if (!sub || start < 0 || start > GetLength())
        return -1;
    size_t at = m_text.find(sub, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char ch) const
{
    size_t at = m_text.rfind(ch);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::FindOneOf(LPCSTR charSet) const
{
    // An empty set matches nothing.
    if (!charSet || !*charSet)
        return -1;
    size_t at = m_text.find_first_of(charSet);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString& CString::MakeUpper()
{
    // CharUpperBuffA converts by the user's locale and is given the byte count, so embedded nulls
    // do not stop it.
    if (!m_text.empty())
        CharUpperBuffA(&m_text[0], static_cast<DWORD>(m_text.size()));
    return *this;
}

CString& CString::MakeLower()
{
    if (!m_text.empty())
        CharLowerBuffA(&m_text[0], static_cast<DWORD>(m_text.size()));
    return *this;
}

CString& CString::MakeReverse()
{
    std::reverse(m_text.begin(), m_text.end());
    return *this;
}

// Returns how many characters were changed.
int CString::Replace(char oldCh, char newCh)
{
    int count = 0;
    for (char& c : m_text)
    {
        if (c == oldCh)
        {
            c = newCh;
            ++count;
        }
    }
    return count;
}

// Replaces non-overlapping matches from left to right and resumes after each match, so inserted
// text is never searched again: "aaa" with "aa" replaced by "b" becomes "ba" and returns 1. A null
// or empty oldText replaces nothing; a null newText deletes the matches.
int CString::Replace(LPCSTR oldText, LPCSTR newText)
{
    if (!oldText || !*oldText)
        return 0;
    const size_t oldLen = std::strlen(oldText);
    const std::string replacement = newText ? newText : "";
    std::string out;
    int count = 0;
    size_t from = 0;
    for (;;)
    {
        size_t at = m_text.find(oldText, from);
        if (at == std::string::npos)
            break;
        out.append(m_text, from, at - from);
        out += replacement;
        from = at + oldLen;
        ++count;
    }
    // Without a match the text is left as it was.
    if (count)
    {
        out.append(m_text, from, std::string::npos);
        m_text.swap(out);
    }
    return count;
}

int CString::Remove(char ch)
{
    size_t before = m_text.size();
    m_text.erase(std::remove(m_text.begin(), m_text.end(), ch), m_text.end());
    return static_cast<int>(before - m_text.size());
}

int CString::Insert(int index, char ch)
{
    // An index outside the text inserts at its start or end; the new length is returned.
    index = Clamp(index, 0, GetLength());
    m_text.insert(static_cast<size_t>(index), 1, ch);
    return GetLength();
}

int CString::Insert(int index, LPCSTR text)
{
    index = Clamp(index, 0, GetLength());
    // A null text inserts nothing but still reports the length.
    if (text)
        m_text.insert(static_cast<size_t>(index), text);
    return GetLength();
}

// A negative index counts from zero and count is cut to what remains: "hello" with Delete(3, 10)
// becomes "hel" and returns 3. A non-positive count or an index at or past the end deletes
// nothing.
int CString::Delete(int index, int count)
{
    if (index < 0)
        index = 0;
    if (count > 0 && index < GetLength())
        m_text.erase(static_cast<size_t>(index), static_cast<size_t>(std::min(count, GetLength() - index)));
    return GetLength();
}

namespace
{
// The six C whitespace characters, independent of locale.
bool IsBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
} // namespace

CString& CString::TrimLeft()
{
    size_t n = 0;
    while (n < m_text.size() && IsBlank(m_text[n]))
        ++n;
    m_text.erase(0, n);
    return *this;
}

CString& CString::TrimLeft(char ch)
{
    size_t n = 0;
    while (n < m_text.size() && m_text[n] == ch)
        ++n;
    m_text.erase(0, n);
    return *this;
}

CString& CString::TrimLeft(LPCSTR charSet)
{
    size_t n = 0;
    while (n < m_text.size() && InSet(m_text[n], charSet))
        ++n;
    m_text.erase(0, n);
    return *this;
}

CString& CString::TrimRight()
{
    while (!m_text.empty() && IsBlank(m_text.back()))
        m_text.pop_back();
    return *this;
}

CString& CString::TrimRight(char ch)
{
    while (!m_text.empty() && m_text.back() == ch)
        m_text.pop_back();
    return *this;
}

CString& CString::TrimRight(LPCSTR charSet)
{
    while (!m_text.empty() && InSet(m_text.back(), charSet))
        m_text.pop_back();
    return *this;
}

CString& CString::Trim()
{
    // Trims the right end first, then the left.
    return TrimRight().TrimLeft();
}

CString& CString::Trim(char ch)
{
    return TrimRight(ch).TrimLeft(ch);
}

CString& CString::Trim(LPCSTR charSet)
{
    return TrimRight(charSet).TrimLeft(charSet);
}

void CString::Format(LPCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::FormatV(LPCSTR format, va_list args)
{
    // Format replaces the whole text, while AppendFormat keeps it and adds to the end.
    m_text.clear();
    AppendFormatV(format, args);
}

void CString::AppendFormat(LPCSTR format, ...)
{
    va_list args;
    va_start(args, format);
    AppendFormatV(format, args);
    va_end(args);
}

void CString::AppendFormatV(LPCSTR format, va_list args)
{
    if (!format)
        return;
    va_list counting;
    va_copy(counting, args);
    // _vscprintf consumes the list it is given, so a copy is measured and args stays intact for
    // the real write.
    int needed = _vscprintf(format, counting);
    va_end(counting);
    // An empty result or a format error appends nothing.
    if (needed <= 0)
        return;
    size_t old = m_text.size();
    // One extra byte gives _vsnprintf room for its terminator: appending "%d" of 42 to "ab" needs
    // 2, grows the string to 5, writes "42" and the terminator from index 2, then shrinks it to 4,
    // giving "ab42".
    m_text.resize(old + static_cast<size_t>(needed) + 1);
    int written = _vsnprintf(&m_text[old], static_cast<size_t>(needed) + 1, format, args);
    // A negative return drops everything appended, back to the old length.
    m_text.resize(old + static_cast<size_t>(written < 0 ? 0 : std::min(written, needed)));
}

// String tables are stored in blocks of 16: block (id >> 4) + 1 holds the string at position id &
// 15, so id 35 is position 3 of block 3. Returns FALSE with empty text when the string is missing.
BOOL CString::LoadString(UINT id)
{
    m_text.clear();
    HINSTANCE module = AfxGetResourceHandle();
    // A string table block holds 16 strings, each a length word and that many UTF-16 units.
    HRSRC block = AfxFindResource(module, MAKEINTRESOURCEA((id >> 4) + 1), MAKEINTRESOURCEA(6) /* RT_STRING */);
    if (!block)
        return FALSE;
    HGLOBAL loaded = LoadResource(module, block);
    const WCHAR* p = loaded ? static_cast<const WCHAR*>(LockResource(loaded)) : nullptr;
    if (!p)
        return FALSE;
    const WCHAR* end = p + SizeofResource(module, block) / sizeof(WCHAR);
    // Steps over the earlier entries, each a length unit followed by that many units.
    for (UINT i = 0; i < (id & 15); ++i)
    {
        if (p >= end)
            return FALSE;
        p += 1 + *p;
    }
    // An empty entry counts as missing, as does one that would run past the end of the resource.
    if (p >= end || *p == 0 || p + 1 + *p > end)
        return FALSE;
    m_text = WideToAnsi(p + 1, *p);
    return TRUE;
}

// Grows the text to minLength but never shrinks it; the pointer stays valid until the string is
// changed, and ReleaseBuffer sets the final length.
LPSTR CString::GetBuffer(int minLength)
{
    if (minLength > GetLength())
        m_text.resize(static_cast<size_t>(minLength));
    return &m_text[0];
}

LPSTR CString::GetBufferSetLength(int length)
{
    // A negative length gives an empty buffer.
    m_text.resize(static_cast<size_t>(length < 0 ? 0 : length));
    return &m_text[0];
}

void CString::ReleaseBuffer(int newLength)
{
    // -1 takes the length up to the first null written into the buffer.
    if (newLength < 0)
        newLength = static_cast<int>(std::strlen(m_text.c_str()));
    // The length can only shrink here, never grow past the buffer.
    m_text.resize(static_cast<size_t>(std::min(newLength, GetLength())));
}

// The caller owns the returned BSTR and frees it with SysFreeString; the length is passed
// explicitly, so embedded nulls are kept.
BSTR CString::AllocSysString() const
{
    std::wstring wide = ToWide();
    return SysAllocStringLen(wide.c_str(), static_cast<UINT>(wide.size()));
}

std::wstring CString::ToWide() const
{
    if (m_text.empty())
        return std::wstring();
    // Measures first, then converts; the explicit byte count means no terminator is counted or
    // stored.
    int units = MultiByteToWideChar(CP_ACP, 0, m_text.data(), GetLength(), nullptr, 0);
    std::wstring out(static_cast<size_t>(units > 0 ? units : 0), L'\0');
    if (units > 0)
        MultiByteToWideChar(CP_ACP, 0, m_text.data(), GetLength(), &out[0], units);
    return out;
}

// All comparison operators go through Compare, so ordering is byte-wise and case-sensitive; the
// forms with the pointer on the left swap their operands.
bool operator==(const CString& a, const CString& b) { return a.Compare(b) == 0; }
bool operator==(const CString& a, LPCSTR b) { return a.Compare(b) == 0; }
bool operator==(LPCSTR a, const CString& b) { return b.Compare(a) == 0; }
bool operator!=(const CString& a, const CString& b) { return a.Compare(b) != 0; }
bool operator!=(const CString& a, LPCSTR b) { return a.Compare(b) != 0; }
bool operator!=(LPCSTR a, const CString& b) { return b.Compare(a) != 0; }
bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }
bool operator<(const CString& a, LPCSTR b) { return a.Compare(b) < 0; }
bool operator>(const CString& a, const CString& b) { return a.Compare(b) > 0; }
bool operator<=(const CString& a, const CString& b) { return a.Compare(b) <= 0; }
bool operator>=(const CString& a, const CString& b) { return a.Compare(b) >= 0; }
