/*
 * Checks the library's HTML helpers. HtmlToPlainText is run over a table of inputs with the plain
 * text each must give. ParseHtml is checked for how it splits text into runs that carry bold,
 * italic and the number of line breaks before them. LooksLikeHtml is checked for how it judges a
 * text by its leading tag.
 */
#include <gtest/gtest.h>

#include "htmltext.h"

namespace {

using zarvoclt::HtmlRun;

TEST(HtmlText, PlainText)
{
    struct Case {
        const char* label;
        const char* html;
        const char* text;
    } cases[] = {
        {"logon failure text",
         "<html><b>The Norix Server S1 cannot be accessed.</b><br><br>This server may currently not be ready <br> "
         "or an error exists in the network connection.",
         "The Norix Server S1 cannot be accessed.\n\nThis server may currently not be ready\nor an error exists in "
         "the network connection."},
        {"white space collapses", "<p>  a \r\n\t b  </p>", "a b"},
        {"paragraphs break lines once", "<p>one</p><p>two</p><div>three</div>", "one\ntwo\nthree"},
        {"entities", "a &amp; b &lt;c&gt; &quot;d&quot; &#65;&#x42; &nbsp;e", "a & b <c> \"d\" AB  e"},
        {"unknown and unterminated entities stay", "&bogus; & x &#zz;", "&bogus; & x &#zz;"},
        {"code points beyond one byte", "&#8364;", "?"},
        {"head, title, style and script are not shown",
         "<html><head><title>T</title><style>p{}</style></head><body>shown<script>x()</script></body>", "shown"},
        {"comments", "a<!-- <b>hidden</b> -->b", "ab"},
        {"unterminated tag shows nothing after it", "text<b", "text"},
        {"tag names in any case", "<HTML><B>x</B><BR>y", "x\ny"},
        {"ANSI bytes pass through", "Gr\xFC\xDF" "e", "Gr\xFC\xDF" "e"},
        {"pre keeps its lines and spaces", "<pre>a  b\nc</pre>", "a  b\nc"},
        {"cells of a row are apart", "<table><tr><td align='right'>1</td><td><b>Change</b></td></tr></table>",
         "1 Change"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        // Labels any failure with its case, so the one loop still reports which input went wrong.
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.text, zarvoclt::HtmlToPlainText(c.html));
    }
}

TEST(HtmlText, RunsCarryBoldItalicAndBreaks)
{
    // Trace: "A" is plain, " bold" is bold, and " both" is bold and italic. The two <br> give "it"
    // 2 breaks, and <em> makes it italic. " end" is plain again. A space between runs starts the
    // next run.
    std::vector<HtmlRun> runs = zarvoclt::ParseHtml("<html>A <b>bold <i>both</i></b><br><br><em>it</em> end");
    ASSERT_EQ(5u, runs.size());
    struct Expect {
        const char* text;
        bool bold, italic;
        int breaks;
    } expected[] = {{"A", false, false, 0}, {" bold", true, false, 0}, {" both", true, true, 0},
                    {"it", false, true, 2}, {" end", false, false, 0}};
    for (size_t i = 0; i < runs.size(); ++i) {
        // The index tells which run differs when a check fails.
        SCOPED_TRACE(i);
        EXPECT_EQ(expected[i].text, runs[i].text);
        EXPECT_EQ(expected[i].bold, runs[i].bold);
        EXPECT_EQ(expected[i].italic, runs[i].italic);
        EXPECT_EQ(expected[i].breaks, runs[i].breaks);
    }
}

TEST(HtmlText, RecognisesHtmlByItsFirstTag)
{
    EXPECT_TRUE(zarvoclt::LooksLikeHtml("<html><b>x"));
    // White space before the tag is skipped and the tag name matches in any case. Text whose first
    // tag comes later, or a cut-off "<htm", is not taken as HTML.
    EXPECT_TRUE(zarvoclt::LooksLikeHtml("  \r\n<HTML>"));
    EXPECT_FALSE(zarvoclt::LooksLikeHtml("Text with <b>tags</b>"));
    EXPECT_FALSE(zarvoclt::LooksLikeHtml("<htm"));
}

} // namespace
