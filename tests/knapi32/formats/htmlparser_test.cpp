// The HTML body preparation of mails: the scan for BODY and charset META tags with its repair, the
// attribute reader, the insertions and replacements and the points they keep, the plain-text escape,
// and the charset conversion through the library's converter. check_html.py drives the
// HtmlReference case with inputs of its own and reads the results with Python's html.parser.
#include "formats/html/htmlparser.h"
#include "common/files.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

using namespace knapi;

namespace {

// Eight non-breaking spaces, which is what a tab becomes; the test at the end of
// TextToHtmlEscapesPlainText checks its 48 bytes.
const std::string kNbsp8 = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";
// The opening wrapper InsertTextBlock puts around the escaped text; kDivEnd closes it.
const std::string kDiv = "<div style=\"FONT: 10pt Courier New\"><nobr>";
const std::string kDivEnd = "</nobr></div>";

std::string Meta(const std::string& charset)
{
    // The exact charset tag the parser adds: http-equiv unquoted and content quoted.
    return "<META http-equiv=Content-Type content=\"text/html; charset=" + charset + "\">";
}

std::vector<int32_t> Kinds(const CHtmlParser& parser)
{
    std::vector<int32_t> kinds;
    for (const HtmlInsertPoint& p : parser.Points()) kinds.push_back(p.kind);
    return kinds;
}

// Every point must still mark its own tag after any operation.
void ExpectPointsMarkTheirTags(const CHtmlParser& parser)
{
    const std::string& t = parser.Text();
    // Starting at -1 lets a point at position 0 pass the strictly increasing check.
    int32_t last = -1;
    for (const HtmlInsertPoint& p : parser.Points()) {
        SCOPED_TRACE(testing::Message() << "point at " << p.position << " kind " << p.kind);
        ASSERT_GE(p.position, 0);
        ASSERT_LT(size_t(p.position), t.size());
        EXPECT_GT(p.position, last) << "points in text order";
        last = p.position;
        // Six characters upper-cased, so that tag names compare without regard to case. Near the
        // end of the text substr gives fewer, and the comparison then fails.
        std::string head = t.substr(p.position, 6);
        for (char& c : head) c = char(toupper(static_cast<unsigned char>(c)));
        if (p.kind == HtmlBodyOpen) {
            EXPECT_EQ(head.substr(0, 5), "<BODY");
        }
        else if (p.kind == HtmlBodyClose) EXPECT_EQ(head, "</BODY");
        else if (p.kind == HtmlMetaCharset) EXPECT_EQ(head.substr(0, 5), "<META");
        else ADD_FAILURE() << "unknown kind";
    }
}

CHtmlParser& Parsed(CHtmlParser& parser, const std::string& text)
{
    // SetText and then Parse. Using the same parser again replaces the text but keeps the charset
    // found before, as ACharsetFromAnEarlierTextNamesTheAddedTag shows.
    parser.SetText(text.c_str());
    parser.Parse();
    return parser;
}

// The head carries a charset tag the scan accepts, so no META is added and only the BODY tags
// vary.
const std::string kUtf8Head = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>";

} // namespace

TEST(HtmlParser, PlainTextGetsCharsetTagAndBody)
{
    CHtmlParser parser;
    EXPECT_EQ(parser.Charset(), "iso-8859-1");
    Parsed(parser, "Hello");
    const std::string meta = Meta("iso-8859-1");
    // Plain text gets the charset tag in front and a BODY pair around the text.
    EXPECT_EQ(parser.Text(), meta + "<BODY>Hello</BODY>");
    ASSERT_EQ(parser.Points().size(), 3u);
    EXPECT_EQ(parser.Points()[0].position, 0);
    EXPECT_EQ(parser.Points()[0].kind, HtmlMetaCharset);
    EXPECT_EQ(parser.Points()[1].position, int32_t(meta.size()));
    EXPECT_EQ(parser.Points()[1].kind, HtmlBodyOpen);
    // "<BODY>" is 6 bytes and "Hello" 5, so the closing tag starts 11 bytes after the opening one.
    EXPECT_EQ(parser.Points()[2].position, int32_t(meta.size() + 11));
    EXPECT_EQ(parser.Points()[2].kind, HtmlBodyClose);
    EXPECT_TRUE(parser.BodySeen());
    EXPECT_TRUE(parser.MetaSeen());
    EXPECT_EQ(parser.Charset(), "iso-8859-1");

    // A second scan of the repaired text finds the same and adds nothing.
    const std::string once = parser.Text();
    // The repaired text already has all three tags, so the second scan adds nothing.
    parser.Parse();
    EXPECT_EQ(parser.Text(), once);
    EXPECT_EQ(Kinds(parser), (std::vector<int32_t>{HtmlMetaCharset, HtmlBodyOpen, HtmlBodyClose}));
}

TEST(HtmlParser, FindsBodyTagsByNameOnly)
{
    const std::vector<int32_t> whole = {HtmlMetaCharset, HtmlBodyOpen, HtmlBodyClose};
    // When BODY is added it wraps the whole text, so its opening point at 0 comes before the META
    // inside kUtf8Head.
    const std::vector<int32_t> added = {HtmlBodyOpen, HtmlMetaCharset, HtmlBodyClose};
    struct Case {
        const char* label;
        std::string text;
        bool repaired;  // a BODY pair had to be added
        std::vector<int32_t> kinds;
    } cases[] = {
        {"attributes and lower case", kUtf8Head + "<body bgcolor=white>x</body></html>", false, whole},
        {"mixed case, closing with blank", kUtf8Head + "<Body>x</BODY >", false, whole},
        {"longer name", kUtf8Head + "<BODYX>x</BODYX>", true, added},
        {"blank before the name", kUtf8Head + "< body>x", true, added},
        {"other tags around", kUtf8Head + "<p><b>x</b></p><body><h1>y</h1></body>", false, whole},
        {"opened only", kUtf8Head + "<body>x", false, {HtmlMetaCharset, HtmlBodyOpen}},
        {"two bodies", kUtf8Head + "<body>a</body><body>b</body>", false,
         {HtmlMetaCharset, HtmlBodyOpen, HtmlBodyClose, HtmlBodyOpen, HtmlBodyClose}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        CHtmlParser parser;
        Parsed(parser, c.text);
        EXPECT_EQ(Kinds(parser), c.kinds);
        // A repaired text is wrapped whole in an upper-case BODY pair.
        EXPECT_EQ(parser.Text(), c.repaired ? "<BODY>" + c.text + "</BODY>" : c.text);
        ExpectPointsMarkTheirTags(parser);
    }
}

TEST(HtmlParser, ReadsTheCharsetFromAMetaContentAttribute)
{
    struct Case {
        const char* meta;
        const char* charset;
        bool recorded;  // the tag counts as the charset tag, so none is added
    } cases[] = {
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">", "windows-1252", true},
        {"<META CONTENT='text/html; charset=koi8-r'>", "koi8-r", true},
        {"<meta content=\"text/html; charset = big5\">", "big5", true},
        {"<meta content=text/html;charset=utf-8>", "utf-8", true},       // unquoted: ends at ">"
        {"<meta content=\"x\" content=\"text/html; charset=gb2312\">", "gb2312", true},  // the later one
        {"<meta content=\"text/html; charset\">", "iso-8859-1", true},    // no "=": the tag still counts
        {"<meta content=\"text/html; charset=\">", "iso-8859-1", true},   // empty name keeps the charset
        {"<meta content=\"text/html; CHARSET=utf-8\">", "iso-8859-1", false},  // exact case only
        {"<meta name=\"author\" content=\"Ann\">", "iso-8859-1", false},
        {"<meta charset=\"utf-8\">", "iso-8859-1", false},
        {"</meta>", "iso-8859-1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.meta);
        CHtmlParser parser;
        const std::string text = std::string("<head>") + c.meta + "</head><body>x</body>";
        Parsed(parser, text);
        EXPECT_EQ(parser.Charset(), c.charset);
        // MetaSeen holds in every case: a tag that was not accepted is replaced by an added one.
        EXPECT_TRUE(parser.MetaSeen());
        if (c.recorded) {
            EXPECT_EQ(parser.Text(), text);
            ASSERT_FALSE(parser.Points().empty());
            // Position 6 is just after "<head>".
            EXPECT_EQ(parser.Points()[0].position, 6);
            EXPECT_EQ(parser.Points()[0].kind, HtmlMetaCharset);
        } else {
            // A tag that is not accepted leaves the text untouched, and a new charset tag goes at
            // the very front.
            EXPECT_EQ(parser.Text(), Meta("iso-8859-1") + text);
            EXPECT_EQ(Kinds(parser), (std::vector<int32_t>{HtmlMetaCharset, HtmlBodyOpen, HtmlBodyClose}));
        }
        ExpectPointsMarkTheirTags(parser);
    }
}

TEST(HtmlParser, ACharsetFromAnEarlierTextNamesTheAddedTag)
{
    CHtmlParser parser;
    Parsed(parser, "<meta content=\"text/html; charset=koi8-r\"><body></body>");
    // The second text has no charset tag, so the added one names the charset taken from the first
    // text.
    Parsed(parser, "plain");
    EXPECT_EQ(parser.Text(), Meta("koi8-r") + "<BODY>plain</BODY>");
}

TEST(HtmlParser, TagAttributesAreSortedWithoutCaseAndTheLaterOneWins)
{
    struct Case {
        const char* tag;
        std::vector<std::pair<std::string, std::string>> sorted;
        const char* rest;  // the text from where the reader stopped
    } cases[] = {
        {" b=2 A='1' c d=\"x y\" B=3>rest", {{"A", "1"}, {"B", "3"}, {"b", "2"}, {"d", "x y"}}, ">rest"},
        {"content=text/html;charset=utf-8>\n<body>", {{"content", "text/html;charset=utf-8"}}, ">\n<body>"},
        {"a = \"has > inside\" >", {{"a", "has > inside"}}, ">"},
        {"x=\"open to the end", {{"x", "open to the end"}}, ""},
        {"only names here>", {}, ">"},
        {"=lonely>", {{"", "lonely"}}, ">"},
    };
    // ParseTagAttributes starts at position and reads name=value pairs until '>' or the end of the
    // text, where it leaves position. A name without '=' is not kept. A quoted value may contain
    // '>'. The list is sorted without regard to case, and of two names equal in that sense the
    // later one stands first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        const std::string text = c.tag;
        size_t position = 0;
        HtmlAttributeList list;
        ParseTagAttributes(text, position, list);
        EXPECT_EQ(text.substr(position), c.rest);
        ASSERT_EQ(list.Count(), c.sorted.size());
        for (size_t i = 0; i < list.Count(); i++) {
            EXPECT_EQ(list.At(i).name, c.sorted[i].first);
            EXPECT_EQ(list.At(i).value, c.sorted[i].second);
        }
    }

    // FindAttribute ignores case and matches whole names only. Of two equal names it returns the
    // value added later.
    HtmlAttributeList list;
    list.Add("Content", "first");
    list.Add("alpha", "1");
    list.Add("CONTENT", "second");
    list.Add("zeta", "26");
    ASSERT_NE(list.FindAttribute("content"), nullptr);
    EXPECT_EQ(list.FindAttribute("content")->value, "second");
    EXPECT_EQ(list.FindAttribute("ZETA")->value, "26");
    EXPECT_EQ(list.FindAttribute("ALPHA")->value, "1");
    EXPECT_EQ(list.FindAttribute("beta"), nullptr);
    EXPECT_EQ(list.FindAttribute("contents"), nullptr);
}

TEST(HtmlParser, InsertHtmlAtTheStartFollowsEveryOpeningBody)
{
    CHtmlParser parser;
    Parsed(parser, kUtf8Head + "<body class=a>one</body><BODY>two</BODY>");
    // false inserts at the start of each body, directly after the '>' of every opening BODY tag.
    parser.InsertHtml("<i>Q</i>", false);
    EXPECT_EQ(parser.Text(), kUtf8Head + "<body class=a><i>Q</i>one</body><BODY><i>Q</i>two</BODY>");
    ExpectPointsMarkTheirTags(parser);

    // An opening tag cut off by the end of the text takes the insertion at the end.
    Parsed(parser, kUtf8Head + "text<body");
    parser.InsertHtml("X", false);
    EXPECT_EQ(parser.Text(), kUtf8Head + "text<bodyX");
}

TEST(HtmlParser, InsertHtmlAtTheEndGoesBeforeTheFirstClosingBody)
{
    CHtmlParser parser;
    Parsed(parser, kUtf8Head + "<body>one</body><body>two</body>");
    // true inserts just before the first closing tag only; the second body gets nothing.
    parser.InsertHtml("A1", true);
    parser.InsertHtml("A2", true);  // the point moved with its tag, so the order of insertions holds
    EXPECT_EQ(parser.Text(), kUtf8Head + "<body>oneA1A2</body><body>two</body>");
    ExpectPointsMarkTheirTags(parser);

    // The closing tag that the scan added.
    CHtmlParser plain;
    Parsed(plain, "Hello");
    // The insertion lands before the closing tag the scan added.
    plain.InsertHtml("<hr><img src=\"photo.jpg\">", true);
    EXPECT_EQ(plain.Text(), Meta("iso-8859-1") + "<BODY>Hello<hr><img src=\"photo.jpg\"></BODY>");
    ExpectPointsMarkTheirTags(plain);
}

TEST(HtmlParser, InsertHtmlAtTheEndOfABodyNeverClosedAppends)
{
    CHtmlParser parser;
    Parsed(parser, kUtf8Head + "<body>text");
    // With no closing tag, the insertion is appended at the end of the text.
    parser.InsertHtml("<hr><img src=\"a.png\">", true);
    EXPECT_EQ(parser.Text(), kUtf8Head + "<body>text<hr><img src=\"a.png\">");
    ExpectPointsMarkTheirTags(parser);
}

TEST(HtmlParser, ReplaceTagRewritesEveryTagOfTheKindAndMovesThePointsBehind)
{
    // Both META tags carry a charset in the exact form and are recorded, so there are four points:
    // two charset tags, the body opening and the body closing.
    const std::string text = "<meta content=\"text/html; charset=utf-8\"><meta content='text/html; charset=x'>"
                             "<body a=1>x</body>";
    for (const char* replacement : {"", "<M>", "<META content=\"a much longer replacement; charset=utf-8\">"}) {
        SCOPED_TRACE(replacement);
        CHtmlParser parser;
        Parsed(parser, text);
        // Each whole tag of the kind is replaced, and the points behind it move by the change in
        // length.
        parser.ReplaceTag(HtmlMetaCharset, replacement);
        EXPECT_EQ(parser.Text(), std::string(replacement) + replacement + "<body a=1>x</body>");
        const std::vector<HtmlInsertPoint>& points = parser.Points();
        ASSERT_EQ(points.size(), 4u);
        const int32_t n = int32_t(strlen(replacement));
        EXPECT_EQ(points[0].position, 0);
        EXPECT_EQ(points[1].position, n);
        EXPECT_EQ(points[2].position, 2 * n);
        // "<body a=1>" is 10 bytes and "x" 1, so the closing tag stands at 2n + 11.
        EXPECT_EQ(points[3].position, 2 * n + 11);
    }

    CHtmlParser parser;
    Parsed(parser, kUtf8Head + "<body>x</body>");
    // A replacement may carry text after the tag; the point stays on the "</body" at its start.
    parser.ReplaceTag(HtmlBodyClose, "</body><p>after</p>");
    EXPECT_EQ(parser.Text(), kUtf8Head + "<body>x</body><p>after</p>");
    parser.ReplaceTag(HtmlBodyOpen, "<body id=b>");
    EXPECT_EQ(parser.Text(), kUtf8Head + "<body id=b>x</body><p>after</p>");
    ExpectPointsMarkTheirTags(parser);
}

TEST(HtmlParser, ATagInsideAnotherKeepsThePointsOnTheirTags)
{
    // The walk goes on after a BODY tag's name, so a tag inside its attributes is found as well.
    CHtmlParser parser;
    // The outer tag's attribute holds a whole tag, so the scan finds two openings that share the
    // same '>'.
    Parsed(parser, kUtf8Head + "<body x=<body>y</body>");
    EXPECT_EQ(Kinds(parser), (std::vector<int32_t>{HtmlMetaCharset, HtmlBodyOpen, HtmlBodyOpen, HtmlBodyClose}));
    parser.InsertHtml("Q", false);
    // Both openings insert after that shared '>', which gives "QQ".
    EXPECT_EQ(parser.Text(), kUtf8Head + "<body x=<body>QQy</body>");
    ExpectPointsMarkTheirTags(parser);

    // Replacing the outer tag takes the inner one with it.
    Parsed(parser, kUtf8Head + "<body x=<body>y</body>");
    // Replacing the outer tag through its '>' removes the inner one as well, and its point goes
    // with it.
    parser.ReplaceTag(HtmlBodyOpen, "<body>");
    EXPECT_EQ(parser.Text(), kUtf8Head + "<body>y</body>");
    EXPECT_EQ(Kinds(parser), (std::vector<int32_t>{HtmlMetaCharset, HtmlBodyOpen, HtmlBodyClose}));
    ExpectPointsMarkTheirTags(parser);
}

TEST(HtmlParser, TextToHtmlEscapesPlainText)
{
    struct Case {
        std::string text;
        std::string html;
    } cases[] = {
        {"a<b>\tc", "a&lt;b&gt;" + kNbsp8 + "c"},
        {"line1\r\nline2\n", "line1<br>line2<br>"},
        {"\r\r", ""},
        {"AT&T writes &lt; and &copy", "AT&amp;T writes &amp;lt; and &amp;copy"},
        {"  two  blanks \"quoted\" 'single'", "  two  blanks \"quoted\" 'single'"},
        {"Gr\xc3\xbc\xc3\x9f" "e", "Gr\xc3\xbc\xc3\x9f" "e"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        CHtmlParser::TextToHtml(text);
        EXPECT_EQ(text, c.html);
    }
    EXPECT_EQ(kNbsp8.size(), 48u);
}

TEST(HtmlParser, InsertTextBlockWrapsTheEscapedText)
{
    CHtmlParser parser;
    Parsed(parser, kUtf8Head + "<body>mail</body>");
    // The wide text is turned into UTF-8, escaped and wrapped in kDiv. At the end of the body it
    // is preceded by <hr>; at the start it is followed by one.
    parser.InsertTextBlock(L"> quoted <b>\r\n\tline", true);
    const std::string block = kDiv + "&gt; quoted &lt;b&gt;<br>" + kNbsp8 + "line" + kDivEnd;
    EXPECT_EQ(parser.Text(), kUtf8Head + "<body>mail<hr>" + block + "</body>");
    ExpectPointsMarkTheirTags(parser);

    Parsed(parser, kUtf8Head + "<body>mail</body>");
    parser.InsertTextBlock(L"Note", false);
    EXPECT_EQ(parser.Text(), kUtf8Head + "<body>" + kDiv + "Note" + kDivEnd + "<hr>mail</body>");
    ExpectPointsMarkTheirTags(parser);
}

TEST(HtmlParser, InsertTextBlockKeepsEveryCharacter)
{
    struct Case {
        const wchar_t* text;
        const char* utf8;
    } cases[] = {
        {L"\u00fc", "\xc3\xbc"},  // one character, two bytes
        {L"\u00e9t\u00e9", "\xc3\xa9t\xc3\xa9"},
        {L"\u65e5\u672c\u8a9e", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e"},  // three bytes per character
        {L"\u20ac 5", "\xe2\x82\xac 5"},
        {L"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        CHtmlParser parser;
        Parsed(parser, kUtf8Head + "<body></body>");
        parser.InsertTextBlock(c.text, false);
        // Each character becomes its UTF-8 bytes, one to three here. The empty text still gets the
        // wrapper and the <hr>.
        EXPECT_EQ(parser.Text(), kUtf8Head + "<body>" + kDiv + c.utf8 + kDivEnd + "<hr></body>");
    }
}

TEST(HtmlParser, ConvertCharsetRewritesTheTextAndItsCharsetTag)
{
    CHtmlParser parser;
    Parsed(parser, "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
                   "</head><body>Gr\xfc\xdf" "e \x80 5</body></html>");
    EXPECT_EQ(parser.Charset(), "windows-1252");
    // The text is converted, and the recorded charset tag is replaced by the parser's own form of
    // it.
    parser.ConvertCharset("utf-8");
    EXPECT_EQ(parser.Charset(), "utf-8");
    EXPECT_EQ(parser.Text(), "<html><head>" + Meta("utf-8") + "</head><body>Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac 5</body></html>");
    EXPECT_EQ(Kinds(parser), (std::vector<int32_t>{HtmlMetaCharset, HtmlBodyOpen, HtmlBodyClose}));
    ExpectPointsMarkTheirTags(parser);

    // A text without tags: the added tag names the default charset, then the new one.
    CHtmlParser plain;
    // The text has no charset tag, so the scan adds one naming iso-8859-1. The conversion then
    // starts from that charset and renames the tag.
    Parsed(plain, "caf\xe9");
    plain.ConvertCharset("utf-8");
    EXPECT_EQ(plain.Text(), Meta("utf-8") + "<BODY>caf\xc3\xa9</BODY>");
    ExpectPointsMarkTheirTags(plain);
}

TEST(HtmlParser, ConvertCharsetToTheSameCharsetChangesNothing)
{
    // Not even bytes that are invalid in that charset.
    const std::string text = "<meta content=\"text/html; charset=UTF-8\"><body>\xff\xfe bad</body>";
    CHtmlParser parser;
    Parsed(parser, text);
    parser.ConvertCharset("utf-8");
    EXPECT_EQ(parser.Text(), text);
    EXPECT_EQ(parser.Charset(), "UTF-8");
}

TEST(HtmlParser, ConvertCharsetCarriesCharactersOverPieceBoundaries)
{
    // Long enough for several pieces, with double-byte characters at every possible offset against
    // the piece boundaries: the result must equal the character-by-character conversion.
    const std::string head = "<meta content=\"text/html; charset=shift_jis\"><body>";
    // A padding of 0 or 1 shifts every two-byte character by one, so that some pair straddles
    // whatever boundary the conversion uses.
    for (size_t pad = 0; pad < 2; pad++) {
        SCOPED_TRACE(pad);
        std::string sjis = head + std::string(pad, 'x');
        std::string utf8 = std::string(pad, 'x');
        // 2000 four-byte pairs plus 20 CRLFs give about 8040 bytes of body.
        for (int i = 0; i < 2000; i++) {
            sjis += "\x82\xa0\x93\xfa";  // hiragana a, the kanji for day
            utf8 += "\xe3\x81\x82\xe6\x97\xa5";
            if (i % 100 == 99) {
                sjis += "\r\n";
                utf8 += "\r\n";
            }
        }
        sjis += "</body>";
        CHtmlParser parser;
        Parsed(parser, sjis);
        parser.ConvertCharset("utf-8");
        // == is used rather than EXPECT_EQ so that a failure prints only the first 200 bytes of
        // the long text.
        EXPECT_TRUE(parser.Text() == Meta("utf-8") + "<body>" + utf8 + "</body>")
            << parser.Text().substr(0, 200);
        ExpectPointsMarkTheirTags(parser);
    }
}

TEST(HtmlParser, TheMailBodyLoaderSequence)
{
    CHtmlParser parser;
    // There is no charset tag, so the text is taken as iso-8859-1 and the charset tag is added at
    // the very front.
    parser.SetText("<html><body bgcolor=#ffffff><p>Gr\xfc\xdf" "e</p></body></html>");
    parser.Parse();
    parser.ConvertCharset("utf-8");
    // Inserted at the end: after an <hr>, before the closing tag. The "\n" becomes a <br>.
    parser.InsertTextBlock(L"Ann wrote:\n> hi", true);
    parser.InsertHtml("<hr><img src=\"holiday.jpg\">", true);
    EXPECT_EQ(parser.Text(), Meta("utf-8") + "<html><body bgcolor=#ffffff><p>Gr\xc3\xbc\xc3\x9f" "e</p><hr>" + kDiv +
                                 "Ann wrote:<br>&gt; hi" + kDivEnd + "<hr><img src=\"holiday.jpg\"></body></html>");
    ExpectPointsMarkTheirTags(parser);
}

TEST(HtmlParser, EmptyAndMissingArguments)
{
    CHtmlParser parser;
    // Null text is taken as empty, which still gets the charset tag and the BODY pair.
    parser.SetText(nullptr);
    parser.Parse();
    EXPECT_EQ(parser.Text(), Meta("iso-8859-1") + "<BODY></BODY>");
    // Null HTML inserts nothing. A null block still inserts the empty wrapper and its <hr>.
    parser.InsertHtml(nullptr, true);
    parser.InsertTextBlock(nullptr, false);
    EXPECT_EQ(parser.Text(), Meta("iso-8859-1") + "<BODY>" + kDiv + kDivEnd + "<hr></BODY>");
    ExpectPointsMarkTheirTags(parser);
}

// Driven by check_html.py, which writes inputs of its own (N.html bytes, N.txt UTF-16LE plain text, N.end
// present for an insertion at the end) and reads each N.out with Python's html.parser; skipped alone.
TEST(HtmlReference, PreparesEachMailBody)
{
    const char* folder = getenv("HTML_REFERENCE_DIR");
    if (!folder) GTEST_SKIP() << "run by check_html.py";
    const std::string dir = std::string(folder) + "\\";
    int cases = 0;
    for (int n = 0;; n++) {
        const std::string base = dir + std::to_string(n);
        const std::string html = testsupport::ReadAll(base + ".html");
        // The cases end at the first N.html that is missing or empty.
        if (html.empty()) break;
        const std::string raw = testsupport::ReadAll(base + ".txt");
        // The raw bytes are copied into a wstring of two-byte wide characters, and an odd trailing
        // byte is dropped.
        std::wstring text(raw.size() / 2, L'\0');
        memcpy(&text[0], raw.data(), text.size() * 2);
        // An N.end file counts only when it is not empty.
        const bool atEnd = !testsupport::ReadAll(base + ".end").empty();
        CHtmlParser parser;
        parser.SetText(html.c_str());
        parser.Parse();
        parser.ConvertCharset("utf-8");
        parser.InsertTextBlock(text.c_str(), atEnd);
        parser.InsertHtml("<hr><img src=\"picture.jpg\">", true);
        testsupport::WriteAll(base + ".out", parser.Text());
        cases++;
    }
    EXPECT_GT(cases, 0);
}
