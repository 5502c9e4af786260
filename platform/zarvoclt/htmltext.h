// The small HTML subset that message boxes and HTML panels show: text with bold and italic runs and
// line breaks. Pure byte work on ANSI text, free of Windows headers.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace zarvoclt {

struct HtmlRun {
    std::string text;        // ANSI bytes, whitespace already collapsed
    bool bold = false;
    bool italic = false;
    int breaks = 0;          // line breaks before this run's text
};

// Text runs of the HTML in order. Tags other than the few that change the look are dropped, the
// contents of head, title, style and script are not shown, and entities are decoded.
std::vector<HtmlRun> ParseHtml(std::string_view html);

// The runs as plain text, lines separated by "\n".
std::string HtmlToPlainText(std::string_view html);

// True when the text is meant as HTML: it begins, after white space, with "<html" in any case.
bool LooksLikeHtml(std::string_view text);

} // namespace zarvoclt
