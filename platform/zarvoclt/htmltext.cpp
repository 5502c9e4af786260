/*
 * Turns a small subset of HTML into runs of ANSI text, each with a bold flag, an italic flag and a
 * count of line breaks before it. ParseHtml walks the bytes once, keeping counters of open bold,
 * italic, hidden and pre tags. It passes text, breaks and style changes to a RunBuilder, which
 * collapses white space and starts a new run whenever the style changes or breaks are pending.
 * HtmlToPlainText and LooksLikeHtml build on the same parser and helpers.
 */
#include "htmltext.h"

#include <cstdlib>

namespace zarvoclt {
namespace {

// ASCII only, independent of the locale, so bytes above 127 pass through unchanged.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

std::string LowerName(std::string_view s)
{
    std::string out;
    for (char c : s) out += Lower(c);
    return out;
}

bool IsBlock(const std::string& name)
{
    static const char* const blocks[] = {"p", "div", "h1", "h2", "h3", "h4", "h5", "h6", "li", "ul", "ol",
                                         "tr", "table", "blockquote", "center", "hr"};
    for (const char* b : blocks)
        if (name == b) return true;
    return false;
}

bool IsBoldTag(const std::string& name)
{
    return name == "b" || name == "strong" || name == "th" || (name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6');
}

bool IsHiddenTag(const std::string& name)
{
    return name == "head" || name == "title" || name == "style" || name == "script";
}

// Decodes the entity that starts at html[i] ('&'); returns the bytes and advances i past it. An
// unknown or unterminated entity stands for itself.
std::string DecodeEntity(std::string_view html, size_t& i)
{
    // The nearest ';' ends the entity; one more than 10 bytes away means there is no entity. For
    // example, in "&amp;" end - i is 4.
    size_t end = html.find(';', i);
    if (end == std::string_view::npos || end - i > 10) {
        ++i;
        return "&";
    }
    std::string name(html.substr(i + 1, end - i - 1));
    std::string out;
    // Numeric forms: "&#65;" and "&#x41;" both give code 65, one byte "A"; "&#300;" gives "?", and
    // "&#;" has no digits, so the '&' stands for itself.
    if (!name.empty() && name[0] == '#') {
        bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        const char* digits = name.c_str() + (hex ? 2 : 1);
        char* stop = nullptr;
        long code = std::strtol(digits, &stop, hex ? 16 : 10);
        if (stop == digits || *stop) {
            ++i;
            return "&";
        }
        // Only the single-byte range maps onto ANSI text without a code page.
        out = (code > 0 && code < 256) ? std::string(1, char(code)) : std::string("?");
    } else {
        // Names match in any case; "nbsp" becomes byte 0xA0, which RunBuilder::Text writes as an
        // uncollapsed space.
        std::string lower = LowerName(name);
        if (lower == "amp") out = "&";
        else if (lower == "lt") out = "<";
        else if (lower == "gt") out = ">";
        else if (lower == "quot") out = "\"";
        else if (lower == "apos") out = "'";
        else if (lower == "nbsp") out = "\xA0";
        else {
            ++i;
            return "&";
        }
    }
    // Only a decoded entity moves i past the ';'; on failure i moves by one, so the bytes after
    // the '&' are read as ordinary text.
    i = end + 1;
    return out;
}

// Breaks accumulate in m_breaks until the next character is appended, so breaks at the very end
// belong to no run. m_pendingSpace turns a stretch of white space into one space, which is dropped
// at a line start.
class RunBuilder {
public:
    // Passing collapse false keeps white space as it is; entities and the contents of pre use
    // this.
    void Text(const std::string& bytes, bool collapse)
    {
        for (char c : bytes) {
            if (collapse && IsSpace(c)) {
                m_pendingSpace = true;
                continue;
            }
            if (m_pendingSpace && !m_atLineStart) Append(' ');
            m_pendingSpace = false;
            Append(c == '\xA0' ? ' ' : c);
        }
    }
    // A line break; a block edge breaks only a line that holds text.
    void Break(bool blockEdge)
    {
        // A block edge at a line start adds nothing, so "</p><p>" gives one break. A <br> always
        // counts, so "<br><br>" gives breaks = 2.
        if (blockEdge && m_atLineStart) return;
        // White space pending before a break is dropped, so it does not begin the next line.
        m_pendingSpace = false;
        ++m_breaks;
        m_atLineStart = true;
    }
    void Style(bool bold, bool italic)
    {
        m_bold = bold;
        m_italic = italic;
    }
    std::vector<HtmlRun> Take() { return std::move(m_runs); }

private:
    void Append(char c)
    {
        // A new run starts when breaks are pending or the style differs; the pending breaks move
        // into that run and the count resets.
        if (m_runs.empty() || m_breaks || m_runs.back().bold != m_bold || m_runs.back().italic != m_italic) {
            HtmlRun run;
            run.bold = m_bold;
            run.italic = m_italic;
            run.breaks = m_breaks;
            m_runs.push_back(run);
            m_breaks = 0;
        }
        m_runs.back().text += c;
        m_atLineStart = false;
    }

    std::vector<HtmlRun> m_runs;
    bool m_bold = false, m_italic = false;
    bool m_pendingSpace = false, m_atLineStart = true;
    int m_breaks = 0;
};

} // namespace

bool LooksLikeHtml(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    return LowerName(text.substr(i, 5)) == "<html";
}

std::vector<HtmlRun> ParseHtml(std::string_view html)
{
    RunBuilder out;
    // Counters allow nesting: in "<b><b>x</b>y</b>" the "y" stays bold. They are clamped at 0, so
    // a stray closing tag cannot cancel a later opening one.
    int bold = 0, italic = 0, hidden = 0, pre = 0;
    size_t i = 0;
    while (i < html.size()) {
        char c = html[i];
        if (c == '<') {
            // A comment is skipped whole; an unterminated one hides the rest of the input.
            if (html.substr(i, 4) == "<!--") {
                size_t end = html.find("-->", i + 4);
                i = end == std::string_view::npos ? html.size() : end + 3;
                continue;
            }
            size_t end = html.find('>', i);
            if (end == std::string_view::npos) break;  // an unterminated tag shows nothing
            std::string_view tag = html.substr(i + 1, end - i - 1);
            i = end + 1;
            // The name ends at white space or '/', so "<br/>" and "<br />" both name "br";
            // attributes are ignored.
            bool closing = !tag.empty() && tag[0] == '/';
            if (closing) tag.remove_prefix(1);
            size_t nameEnd = 0;
            while (nameEnd < tag.size() && !IsSpace(tag[nameEnd]) && tag[nameEnd] != '/') ++nameEnd;
            std::string name = LowerName(tag.substr(0, nameEnd));
            int step = closing ? -1 : 1;
            // The else-if chain changes at most one counter per tag.
            if (IsHiddenTag(name)) hidden = hidden + step < 0 ? 0 : hidden + step;
            else if (IsBoldTag(name)) bold = bold + step < 0 ? 0 : bold + step;
            else if (name == "i" || name == "em") italic = italic + step < 0 ? 0 : italic + step;
            else if (name == "pre") pre = pre + step < 0 ? 0 : pre + step;
            // Cells of a row stand side by side: without a gap "1" and "Change" would run together.
            if (!closing && (name == "td" || name == "th")) out.Text(" ", true);
            // Closing tags break too, so "</p>" breaks just like "<p>".
            if (name == "br") out.Break(false);
            else if (IsBlock(name) || name == "pre") out.Break(true);
            if (IsBoldTag(name) && name != "b" && name != "strong" && name != "th") out.Break(true);
            // The style only applies to characters appended after it, so setting it after every
            // tag is harmless.
            out.Style(bold > 0, italic > 0);
            continue;
        }
        // Text inside head, title, style or script is skipped byte by byte, but tags inside it
        // still change the counters.
        if (hidden) {
            ++i;
            continue;
        }
        if (c == '&') {
            out.Text(DecodeEntity(html, i), false);
            continue;
        }
        // Inside pre a newline is a hard break, and other white space is kept by passing collapse
        // false below.
        if (pre && c == '\n') {
            out.Break(false);
            ++i;
            continue;
        }
        out.Text(std::string(1, c), !pre);
        ++i;
    }
    return out.Take();
}

// Each run's breaks become that many "\n", and bold and italic are lost. For example,
// "<p>a</p><p>b</p>" gives runs "a" (0 breaks) and "b" (1 break), so the result is "a\nb".
std::string HtmlToPlainText(std::string_view html)
{
    std::string text;
    for (const HtmlRun& run : ParseHtml(html)) {
        text.append(size_t(run.breaks), '\n');
        text += run.text;
    }
    return text;
}

} // namespace zarvoclt
