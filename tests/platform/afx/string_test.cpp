// CString: editing, searching, formatting with the MS C runtime, code-page conversions.
#include "afx.h"

#include <gtest/gtest.h>

namespace
{
TEST(CStringTest, ConstructsAndConcatenates)
{
    CString a("abc");
    CString b = a + "def" + 'g';
    EXPECT_STREQ("abcdefg", b);
    EXPECT_EQ(7, b.GetLength());
    // A null pointer yields an empty string. CString('x', 3) repeats a character, and
    // CString(text, 2) keeps the first two characters.
    CString empty(static_cast<LPCSTR>(nullptr));
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_STREQ("xxx", CString('x', 3));
    EXPECT_STREQ("ab", CString("abcdef", 2));
    b += CString("!");
    EXPECT_STREQ("abcdefg!", b);
    EXPECT_TRUE(CString("a") < CString("b"));
    EXPECT_TRUE(CString("abc") == "abc");
    EXPECT_TRUE("abd" != CString("abc"));
}

TEST(CStringTest, ExtractsWithClampedRanges)
{
    // "Quillet" has 7 characters: counts beyond the end are clamped, a negative count gives "",
    // and Mid(5, 10) keeps only "et". Both Span calls stop at the first 'l'.
    const CString s("Quillet");
    struct Case
    {
        const char* label;
        CString got;
        const char* want;
    } cases[] = {
        {"Left 3", s.Left(3), "Qui"},
        {"Left beyond", s.Left(99), "Quillet"},
        {"Left negative", s.Left(-1), ""},
        {"Right 3", s.Right(3), "let"},
        {"Right beyond", s.Right(99), "Quillet"},
        {"Mid 2", s.Mid(2), "illet"},
        {"Mid 2,3", s.Mid(2, 3), "ill"},
        {"Mid past end", s.Mid(10, 2), ""},
        {"Mid count beyond", s.Mid(5, 10), "et"},
        {"SpanIncluding", s.SpanIncluding("Qui"), "Qui"},
        {"SpanExcluding", s.SpanExcluding("l"), "Qui"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.want, c.got) << c.label;
}

TEST(CStringTest, SearchesForwardAndBackward)
{
    const CString s("a/b/c");
    EXPECT_EQ(1, s.Find('/'));
    // The search starts at the given index: from 2 the next '/' is at 3, and a start past the end
    // gives -1.
    EXPECT_EQ(3, s.Find('/', 2));
    EXPECT_EQ(-1, s.Find('x'));
    EXPECT_EQ(-1, s.Find('/', 99));
    EXPECT_EQ(2, s.Find("b/"));
    EXPECT_EQ(-1, s.Find("b/", 3));
    EXPECT_EQ(3, s.ReverseFind('/'));
    EXPECT_EQ(1, s.FindOneOf("/c"));
    EXPECT_EQ(-1, s.FindOneOf(""));
}

TEST(CStringTest, ReplacesRemovesInsertsDeletes)
{
    // An archive name is shown with backslashes and a doubled ampersand.
    CString name("Sales/Q&A/2007");
    // Replace returns the number of matches. Inserted text is not searched again, so "&" becoming
    // "&&" counts once.
    EXPECT_EQ(2, name.Replace("/", "\\"));
    EXPECT_EQ(1, name.Replace("&", "&&"));
    EXPECT_STREQ("Sales\\Q&&A\\2007", name);

    CString s("aXbXc");
    EXPECT_EQ(2, s.Replace('X', '-'));
    EXPECT_STREQ("a-b-c", s);
    EXPECT_EQ(2, s.Remove('-'));
    EXPECT_STREQ("abc", s);
    s.Insert(1, "12");
    EXPECT_STREQ("a12bc", s);
    // An index past the end appends, and Delete(3, 10) removes only the one remaining character.
    s.Insert(99, '!');
    EXPECT_STREQ("a12bc!", s);
    s.Delete(1, 2);
    EXPECT_STREQ("abc!", s);
    s.Delete(3, 10);
    EXPECT_STREQ("abc", s);
    CString none("abc");
    EXPECT_EQ(0, none.Replace("", "x"));
    EXPECT_STREQ("abc", none);
}

TEST(CStringTest, TrimsBlanksCharsAndSets)
{
    CString s("  text \t\r\n");
    s.Trim();
    EXPECT_STREQ("text", s);

    // The program folder: every trailing character that occurs in the file name goes, up to the
    // backslash.
    CString path("C:\\Programs\\Sync\\Quillet.exe");
    // Trailing characters are removed while each is in the set. e, x, e, ., t, e, l, l, i, u, Q
    // all go, and the backslash stops the trim.
    path.TrimRight("Quillet.exe");
    EXPECT_STREQ("C:\\Programs\\Sync\\", path);
    // A character outside the set stops the trim early.
    CString other("C:\\tools\\quillet.exe");
    // The set holds 'Q' but not 'q', so the lowercase q stops the trim.
    other.TrimRight("Quillet.exe");
    EXPECT_STREQ("C:\\tools\\q", other);

    CString x("xxaxx");
    x.TrimLeft('x');
    EXPECT_STREQ("axx", x);
    x.TrimRight('x');
    EXPECT_STREQ("a", x);
}

TEST(CStringTest, ChangesCaseInTheAnsiCodePage)
{
    CString s("Gr\xfc\xdf" "e abc");   // Grüße in code page 1252
    // Case follows the ANSI code page: ü becomes Ü, while ß stays as it is.
    s.MakeUpper();
    EXPECT_STREQ("GR\xdc\xdf" "E ABC", s);
    s.MakeLower();
    EXPECT_STREQ("gr\xfc\xdf" "e abc", s);
    EXPECT_EQ(0, CString("GER").CompareNoCase("ger"));
    EXPECT_NE(0, CString("GER").Compare("ger"));
    // MakeReverse works in place and returns the string, so it can be used inside an expression.
    EXPECT_STREQ("cba", CString("abc").MakeReverse());
}

TEST(CStringTest, FormatsWithMsvcrtSemantics)
{
    CString s;
    s.Format("%d;%s;%s;", 1, "a@b.de", "Anna");
    EXPECT_STREQ("1;a@b.de;Anna;", s);
    // %S takes a wide text and writes it in the ANSI code page.
    s.Format("[%S]", L"Stra\u00dfe");
    EXPECT_STREQ("[Stra\xdf" "e]", s);
    s.Format("%08X", 0x1234abcdU);
    EXPECT_STREQ("1234ABCD", s);
    s.Format("%ld/%lu", -5L, 7UL);
    EXPECT_STREQ("-5/7", s);
    s.Format("%s", "");
    EXPECT_TRUE(s.IsEmpty());
    s.AppendFormat("%d", 42);
    s.AppendFormat("-%s", "x");
    EXPECT_STREQ("42-x", s);
    // Longer than any fixed buffer.
    CString big(std::string(5000, 'z').c_str());
    // The result is sized to fit: 5000 characters plus the two brackets give 5002.
    s.Format("<%s>", (LPCSTR)big);
    EXPECT_EQ(5002, s.GetLength());
}

TEST(CStringTest, ConvertsBetweenWideAndAnsi)
{
    CString fromWide(L"K\u00f6ln \u20ac");
    // The wide text is converted to the ANSI code page, where the euro sign is 0x80. ToWide and
    // AllocSysString convert it back to six characters.
    EXPECT_STREQ("K\xf6ln \x80", fromWide);
    EXPECT_EQ(std::wstring(L"K\u00f6ln \u20ac"), fromWide.ToWide());
    BSTR b = fromWide.AllocSysString();
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(6u, SysStringLen(b));
    EXPECT_EQ(std::wstring(L"K\u00f6ln \u20ac"), std::wstring(b));
    SysFreeString(b);
    CString empty(static_cast<LPCWSTR>(nullptr));
    EXPECT_TRUE(empty.IsEmpty());
    // Even an empty string yields a BSTR of length 0, not null.
    BSTR e = empty.AllocSysString();
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0u, SysStringLen(e));
    SysFreeString(e);
}

TEST(CStringTest, BufferAccessSetsTheLength)
{
    CString s;
    char* p = s.GetBuffer(32);
    lstrcpyA(p, "written");
    // With no argument, ReleaseBuffer takes the length up to the first NUL. ReleaseBuffer(2) uses
    // the given length instead, cutting "abcde" to "ab".
    s.ReleaseBuffer();
    EXPECT_STREQ("written", s);
    EXPECT_EQ(7, s.GetLength());
    p = s.GetBuffer(0);
    p[3] = '\0';
    s.ReleaseBuffer();
    EXPECT_STREQ("wri", s);
    p = s.GetBufferSetLength(5);
    memcpy(p, "abcde", 5);
    s.ReleaseBuffer(2);
    EXPECT_STREQ("ab", s);
}

TEST(CStringTest, TokenizesOverDelimiters)
{
    CString s("1;a@b.de;;Anna;");
    int pos = 0;
    std::vector<std::string> tokens;
    // The empty field between ";;" is skipped. pos becomes -1 after the last token, and the loop
    // tests pos before storing, so the trailing ';' adds nothing.
    for (CString t = s.Tokenize(";", pos); pos != -1; t = s.Tokenize(";", pos))
        tokens.push_back((LPCSTR)t);
    EXPECT_EQ((std::vector<std::string>{"1", "a@b.de", "Anna"}), tokens);
}
} // namespace
