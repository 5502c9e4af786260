// How a scan works: the walk looks at every "<", takes the letters after it (and after a "/" of a
// closing tag) as the tag name and acts only on BODY and META; any other tag is skipped up to its
// ">". The points it records are indexes of the tags' "<", and every insertion or replacement moves
// the points behind it, so that after any operation each point still marks its tag.
#include "formats/html/htmlparser.h"
#include "formats/html/htmlconvert.h"
#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace knapi {

namespace {

const char kMetaPrefix[] = "<META http-equiv=Content-Type content=\"text/html; charset=";
const char kMetaSuffix[] = "\">";
const char kBlockHead[] = "<div style=\"FONT: 10pt Courier New\"><nobr>";
const char kBlockTail[] = "</nobr></div>";
const char kRule[] = "<hr>";
const char kTabAsSpaces[] = "&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;&nbsp;";

// Conversions go through the converter in pieces of this size.
const size_t kConvertPiece = 2048;

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

int CompareNoCase(const std::string& a, const char* b)
{
    for (size_t i = 0;; i++) {
        const unsigned char x = static_cast<unsigned char>(Upper(i < a.size() ? a[i] : '\0'));
        const unsigned char y = static_cast<unsigned char>(Upper(b[i]));
        if (x != y) return x < y ? -1 : 1;
        if (x == 0 || i >= a.size()) return 0;
    }
}

bool EqualNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && CompareNoCase(a, b.c_str()) == 0;
}

std::string MetaCharsetTag(const std::string& charset) { return kMetaPrefix + charset + kMetaSuffix; }

// Index just behind the ">" that closes the tag starting at start, or the end of the text.
size_t TagEnd(const std::string& text, size_t start)
{
    const size_t gt = text.find('>', start);
    return gt == std::string::npos ? text.size() : gt + 1;
}

// Runs a text operation and turns the run-time library's failures into the parser's result codes.
template <typename Work>
void Guarded(Work work)
{
    try {
        work();
    } catch (const std::bad_alloc&) {
        throw HtmlParserException(kHtmlOutOfMemory);
    } catch (const std::length_error&) {
        throw HtmlParserException(kHtmlOutOfMemory);
    } catch (const std::out_of_range&) {
        throw HtmlParserException(kHtmlInvalidArg);
    }
}

// A tag the scan acts on; the table is sorted by name.
struct HtmlTag {
    const char* name;
    enum Handler { Body, Meta } handler;
};
const HtmlTag kHtmlTagTable[] = {
    {"BODY", HtmlTag::Body},
    {"META", HtmlTag::Meta},
};

const HtmlTag* FindTag(const std::string& upperName)
{
    for (const HtmlTag& tag : kHtmlTagTable)
        if (upperName == tag.name) return &tag;
    return nullptr;
}

} // namespace

void HtmlAttributeList::Add(std::string name, std::string value)
{
    auto place = std::lower_bound(items_.begin(), items_.end(), name, [](const HtmlAttribute& a, const std::string& n) {
        return CompareNoCase(a.name, n.c_str()) < 0;
    });
    items_.insert(place, HtmlAttribute{std::move(name), std::move(value)});
}

const HtmlAttribute* HtmlAttributeList::FindAttribute(const char* name) const
{
    auto place = std::lower_bound(items_.begin(), items_.end(), name, [](const HtmlAttribute& a, const char* n) {
        return CompareNoCase(a.name, n) < 0;
    });
    if (place == items_.end() || CompareNoCase(place->name, name) != 0) return nullptr;
    return &*place;
}

void ParseTagAttributes(const std::string& text, size_t& position, HtmlAttributeList& attributes)
{
    std::string name;
    size_t& p = position;
    const size_t n = text.size();
    while (p < n && text[p] != '>') {
        if (IsSpace(text[p])) {
            p++;
            continue;
        }
        if (text[p] != '=') {
            const size_t start = p;
            while (p < n && !IsSpace(text[p]) && text[p] != '>' && text[p] != '=') p++;
            name.assign(text, start, p - start);
            continue;
        }
        p++;
        while (p < n && IsSpace(text[p])) p++;
        std::string value;
        if (p < n && (text[p] == '"' || text[p] == '\'')) {
            const char quote = text[p++];
            const size_t start = p;
            while (p < n && text[p] != quote) p++;
            value.assign(text, start, p - start);
            if (p < n) p++;
        } else {
            // An unquoted value also ends at the tag's ">": "content=text/html;charset=utf-8>" must not
            // take the ">" and the text behind it into the charset name.
            const size_t start = p;
            while (p < n && !IsSpace(text[p]) && text[p] != '>') p++;
            value.assign(text, start, p - start);
        }
        attributes.Add(name, std::move(value));
    }
}

CHtmlParser::CHtmlParser() : charset_("iso-8859-1") {}

CHtmlParser::~CHtmlParser() = default;

void CHtmlParser::SetText(const char* text)
{
    Guarded([&] { text_ = text ? text : ""; });
}

void CHtmlParser::Parse()
{
    // A repaired text holds both tags, so the second walk never repairs; walking a third time would
    // only mean the repair failed, and must not loop.
    Guarded([&] {
        if (!Scan(true)) Scan(false);
    });
}

bool CHtmlParser::Scan(bool repair)
{
    points_.clear();
    bodySeen_ = false;
    metaSeen_ = false;
    position_ = 0;
    const std::string& t = text_;
    while (position_ < t.size()) {
        const size_t tagStart = position_;
        if (t[position_++] != '<') continue;
        bool closing = false;
        if (position_ < t.size() && t[position_] == '/') {
            closing = true;
            position_++;
        }
        const size_t nameStart = position_;
        while (position_ < t.size() && IsLetter(t[position_])) position_++;
        if (position_ == nameStart) continue;
        std::string name(t, nameStart, position_ - nameStart);
        std::transform(name.begin(), name.end(), name.begin(), Upper);
        const HtmlTag* tag = FindTag(name);
        if (!tag) {
            position_ = TagEnd(t, position_);
        } else if (tag->handler == HtmlTag::Body) {
            OnBodyTag(tagStart, closing);
        } else {
            OnMetaTag(tagStart);
        }
    }
    if (!repair || (bodySeen_ && metaSeen_)) return true;
    if (!bodySeen_) {
        text_.insert(0, "<BODY>");
        text_.append("</BODY>");
    }
    if (!metaSeen_) text_.insert(0, MetaCharsetTag(charset_));
    return false;
}

void CHtmlParser::OnBodyTag(size_t tagStart, bool closing)
{
    bodySeen_ = true;
    points_.push_back({static_cast<int32_t>(tagStart), closing ? HtmlBodyClose : HtmlBodyOpen});
}

void CHtmlParser::OnMetaTag(size_t tagStart)
{
    HtmlAttributeList attributes;
    ParseTagAttributes(text_, position_, attributes);
    const HtmlAttribute* content = attributes.FindAttribute("content");
    if (!content) return;
    const std::string& value = content->value;
    size_t p = value.find("charset");
    if (p == std::string::npos) return;
    p += 7;
    while (p < value.size() && IsSpace(value[p])) p++;
    if (p < value.size() && value[p] == '=') {
        p++;
        while (p < value.size() && IsSpace(value[p])) p++;
        const size_t end = std::min(value.find('"', p), value.size());
        if (end > p) charset_.assign(value, p, end - p);
    }
    metaSeen_ = true;
    points_.push_back({static_cast<int32_t>(tagStart), HtmlMetaCharset});
}

// Points at the index move too: the tag there now follows the inserted text.
void CHtmlParser::InsertAt(size_t index, const std::string& html)
{
    text_.insert(index, html);
    for (HtmlInsertPoint& point : points_)
        if (static_cast<size_t>(point.position) >= index) point.position += static_cast<int32_t>(html.size());
}

void CHtmlParser::InsertHtml(const char* html, bool atEnd)
{
    Guarded([&] {
        const std::string insert = html ? html : "";
        if (!atEnd) {
            for (size_t i = 0; i < points_.size(); i++) {
                if (points_[i].kind != HtmlBodyOpen) continue;
                const size_t at = TagEnd(text_, static_cast<size_t>(points_[i].position));
                // A tag whose ">" is missing takes the insertion at the end of the text, behind tags
                // that then must not move.
                InsertAt(at, insert);
            }
            return;
        }
        for (const HtmlInsertPoint& point : points_) {
            if (point.kind == HtmlBodyClose) {
                InsertAt(static_cast<size_t>(point.position), insert);
                return;
            }
        }
        // A body that is opened but never closed still shows what belongs at its end.
        InsertAt(text_.size(), insert);
    });
}

void CHtmlParser::ReplaceTag(int32_t kind, const char* html)
{
    Guarded([&] {
        const std::string replacement = html ? html : "";
        for (size_t i = 0; i < points_.size(); i++) {
            if (points_[i].kind != kind) continue;
            const size_t start = static_cast<size_t>(points_[i].position);
            const size_t end = TagEnd(text_, start);
            text_.replace(start, end - start, replacement);
            const int32_t shift = static_cast<int32_t>(replacement.size()) - static_cast<int32_t>(end - start);
            // A tag that began inside the replaced one (its ">" missing or further on) is gone with it.
            for (size_t j = points_.size(); j-- > i + 1;) {
                const size_t at = static_cast<size_t>(points_[j].position);
                if (at > start && at < end) points_.erase(points_.begin() + static_cast<std::ptrdiff_t>(j));
            }
            for (HtmlInsertPoint& point : points_)
                if (static_cast<size_t>(point.position) > start) point.position += shift;
        }
    });
}

void CHtmlParser::TextToHtml(std::string& text)
{
    Guarded([&] {
        std::string html;
        html.reserve(text.size() + text.size() / 8);
        for (char c : text) {
            switch (c) {
            case '\t': html += kTabAsSpaces; break;
            case '\n': html += "<br>"; break;
            case '\r': break;
            case '<': html += "&lt;"; break;
            case '>': html += "&gt;"; break;
            // A plain "&" would turn text such as "&lt;" or "&copy" into other characters on display.
            case '&': html += "&amp;"; break;
            default: html += c; break;
            }
        }
        text.swap(html);
    });
}

void CHtmlParser::InsertTextBlock(const wchar_t* text, bool atEnd)
{
    std::string block;
    Guarded([&] {
        size_t units = 0;
        if (text)
            while (text[units]) units++;
        // Three bytes for every UTF-16 unit: a surrogate is written as a character of its own.
        std::string utf8(3 * units + 1, '\0');
        if (text) HtmlUnicodeToUtf8(text, &utf8[0], utf8.size());
        utf8.resize(strlen(utf8.c_str()));
        TextToHtml(utf8);
        block = atEnd ? kRule + std::string(kBlockHead) + utf8 + kBlockTail
                      : kBlockHead + utf8 + kBlockTail + kRule;
    });
    InsertHtml(block.c_str(), atEnd);
}

void CHtmlParser::ConvertCharset(const char* charset)
{
    Guarded([&] {
        const std::string target = charset ? charset : "";
        if (EqualNoCase(target, charset_)) return;
        std::unique_ptr<HtmlChunkConverter> converter = CreateHtmlChunkConverter(charset_.c_str(), target.c_str());
        if (!converter) return;
        std::string result;
        for (size_t offset = 0; offset < text_.size(); offset += kConvertPiece) {
            const std::string piece = text_.substr(offset, kConvertPiece);
            result += converter->Convert(piece.c_str(), false);
        }
        result += converter->Convert("", true);
        converter.reset();
        text_.swap(result);
        Parse();
        charset_ = target;
        ReplaceTag(HtmlMetaCharset, MetaCharsetTag(charset_).c_str());
    });
}

} // namespace knapi
