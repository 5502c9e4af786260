// CString: a value-semantics text in the ANSI code page, with MS C runtime printf formatting
// (so "%S" takes a wide text) and loading from the string tables in the afx resource language.
#pragma once

#include "afxbase.h"
#include <oleauto.h>
#include <stdarg.h>
#include <string>

class CString
{
public:
    CString() = default;
    CString(const CString& other) = default;
    CString(CString&& other) noexcept = default;
    CString(LPCSTR text);                  // NULL gives an empty text
    CString(LPCSTR text, int length);      // the first `length` chars (stops at none: NULs are kept)
    CString(LPCWSTR text);                 // converted to the ANSI code page; NULL gives an empty text
    CString(LPCWSTR text, int length);
    CString(char ch, int repeat = 1);
    ~CString() = default;

    CString& operator=(const CString& other) = default;
    CString& operator=(CString&& other) noexcept = default;
    CString& operator=(LPCSTR text);
    CString& operator=(LPCWSTR text);
    CString& operator=(char ch);

    // Size and access.
    int GetLength() const { return static_cast<int>(m_text.size()); }
    BOOL IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    char GetAt(int index) const;
    void SetAt(int index, char ch);
    char operator[](int index) const { return GetAt(index); }
    operator LPCSTR() const { return m_text.c_str(); }
    LPCSTR GetString() const { return m_text.c_str(); }

    // Concatenation.
    CString& operator+=(const CString& text);
    CString& operator+=(LPCSTR text);
    CString& operator+=(char ch);
    CString& operator+=(LPCWSTR text);
    void Append(LPCSTR text, int length);
    void AppendChar(char ch) { m_text.push_back(ch); }
    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, LPCSTR b);
    friend CString operator+(LPCSTR a, const CString& b);
    friend CString operator+(const CString& a, char b);
    friend CString operator+(char a, const CString& b);

    // Comparison: Compare like strcmp, CompareNoCase like lstrcmpi (the user's locale), Collate
    // like strcoll.
    int Compare(LPCSTR text) const;
    int CompareNoCase(LPCSTR text) const;
    int Collate(LPCSTR text) const;
    int CollateNoCase(LPCSTR text) const;

    // Extraction. Counts and indexes out of range are clamped, never an error.
    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString SpanIncluding(LPCSTR charSet) const;
    CString SpanExcluding(LPCSTR charSet) const;
    // The next token after `start` (advanced past it; -1 once none is left).
    CString Tokenize(LPCSTR delimiters, int& start) const;

    // Search: index of the first match, or -1.
    int Find(char ch, int start = 0) const;
    int Find(LPCSTR sub, int start = 0) const;
    int ReverseFind(char ch) const;
    int FindOneOf(LPCSTR charSet) const;

    // Changes in place; the counting ones return how many they changed.
    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();
    int Replace(char oldCh, char newCh);
    int Replace(LPCSTR oldText, LPCSTR newText);
    int Remove(char ch);
    int Insert(int index, char ch);
    int Insert(int index, LPCSTR text);
    int Delete(int index, int count = 1);
    // Trimming: white space, one character, or every character that occurs in the set.
    CString& Trim();
    CString& Trim(char ch);
    CString& Trim(LPCSTR charSet);
    CString& TrimLeft();
    CString& TrimLeft(char ch);
    CString& TrimLeft(LPCSTR charSet);
    CString& TrimRight();
    CString& TrimRight(char ch);
    CString& TrimRight(LPCSTR charSet);

    // printf-style formatting (MS C runtime semantics). The format is never taken from user text.
    void Format(LPCSTR format, ...);
    void FormatV(LPCSTR format, va_list args);
    void AppendFormat(LPCSTR format, ...);
    void AppendFormatV(LPCSTR format, va_list args);

    // String-table text `id` of the resource module in the afx resource language (see
    // AfxSetResourceLanguage); FALSE and an empty text when there is none.
    BOOL LoadString(UINT id);

    // Direct buffer access: GetBuffer gives room for at least `minLength` chars plus a NUL;
    // ReleaseBuffer sets the length (-1: up to the first NUL).
    LPSTR GetBuffer(int minLength = 0);
    LPSTR GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

    // Conversions to UTF-16.
    BSTR AllocSysString() const;           // caller frees with SysFreeString
    std::wstring ToWide() const;

private:
    std::string m_text;
};

bool operator==(const CString& a, const CString& b);
bool operator==(const CString& a, LPCSTR b);
bool operator==(LPCSTR a, const CString& b);
bool operator!=(const CString& a, const CString& b);
bool operator!=(const CString& a, LPCSTR b);
bool operator!=(LPCSTR a, const CString& b);
bool operator<(const CString& a, const CString& b);
bool operator<(const CString& a, LPCSTR b);
bool operator>(const CString& a, const CString& b);
bool operator<=(const CString& a, const CString& b);
bool operator>=(const CString& a, const CString& b);
