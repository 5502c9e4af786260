// Prepares the HTML body of a mail for display and printing: finds the places just after the opening
// BODY tag and just before the closing one, converts the text to another character set with its META
// charset tag rewritten, and inserts blocks of HTML or plain text there. It is not a general HTML
// parser: it looks only at tag names, BODY tags and META tags that carry a charset, and repairs a text
// that lacks them rather than refusing it.
//
// Byte-level code: no Windows headers. The charset conversions come through htmlconvert.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace knapi {

// What a failed string or array operation throws: E_INVALIDARG for an index outside the text,
// E_OUTOFMEMORY when memory runs out.
class HtmlParserException {
public:
    explicit HtmlParserException(int32_t code) : code_(code) {}
    int32_t Code() const { return code_; }

private:
    int32_t code_;
};

const int32_t kHtmlInvalidArg = static_cast<int32_t>(0x80070057);
const int32_t kHtmlOutOfMemory = static_cast<int32_t>(0x8007000E);

enum HtmlPointKind : int32_t {
    HtmlBodyOpen = 1,
    HtmlMetaCharset = 3,
    HtmlBodyClose = 1001,
};

// A place found by the last scan: the index of the tag's "<" in the text.
struct HtmlInsertPoint {
    int32_t position;
    int32_t kind;
};

struct HtmlAttribute {
    std::string name;
    std::string value;
};

// A tag's attributes, kept sorted by name without regard to case; a later attribute of the same
// name goes in front of the earlier ones, so it is the one found.
class HtmlAttributeList {
public:
    void Add(std::string name, std::string value);
    // The attribute of that name without regard to case, or none.
    const HtmlAttribute* FindAttribute(const char* name) const;
    size_t Count() const { return items_.size(); }
    const HtmlAttribute& At(size_t index) const { return items_.at(index); }

private:
    std::vector<HtmlAttribute> items_;
};

// Reads the attributes of a tag from position up to its ">" or the end of the text; position is
// left on the ">" (or at the end).
void ParseTagAttributes(const std::string& text, size_t& position, HtmlAttributeList& attributes);

class CHtmlParser {
public:
    CHtmlParser();
    virtual ~CHtmlParser();
    CHtmlParser(const CHtmlParser&) = delete;
    CHtmlParser& operator=(const CHtmlParser&) = delete;

    // Replaces the text; the points stay stale until the next Parse. A missing text counts as empty.
    void SetText(const char* text);
    // Finds the BODY and charset META tags, adding what is missing (see htmlparser.cpp).
    void Parse();
    // Converts the text from the current charset into the named one and rewrites its charset tags.
    void ConvertCharset(const char* charset);
    // Without atEnd: after the ">" of every opening BODY tag; with it: in front of the closing one.
    void InsertHtml(const char* html, bool atEnd);
    // Inserts a UTF-16 plain text as an escaped, monospaced block, like InsertHtml; the text must
    // already be UTF-8 (ConvertCharset "utf-8").
    void InsertTextBlock(const wchar_t* text, bool atEnd);
    // Replaces every tag of the points of that kind, from its "<" to its ">", by the HTML text.
    void ReplaceTag(int32_t kind, const char* html);
    // Escapes plain text for HTML in place.
    static void TextToHtml(std::string& text);

    const std::string& Text() const { return text_; }
    const std::string& Charset() const { return charset_; }
    const std::vector<HtmlInsertPoint>& Points() const { return points_; }
    bool BodySeen() const { return bodySeen_; }
    bool MetaSeen() const { return metaSeen_; }

private:
    // One walk over the text; false when it had to add a BODY or META tag and must walk again.
    bool Scan(bool repair);
    void OnBodyTag(size_t tagStart, bool closing);
    void OnMetaTag(size_t tagStart);
    void InsertAt(size_t index, const std::string& html);

    std::string text_;
    std::string charset_;
    size_t position_ = 0;
    bool bodySeen_ = false;
    bool metaSeen_ = false;
    std::vector<HtmlInsertPoint> points_;
};

} // namespace knapi
