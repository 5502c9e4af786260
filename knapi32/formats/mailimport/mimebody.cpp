// The body reader walks the MIME tree depth first. Each part's header is read up to its empty line;
// a multipart part reads its parts between its boundary lines, any other part is decoded by the
// decoder its transfer encoding names, which stops at the boundary line of its level. What a part
// becomes follows the body flags: the first plain text is the text body, the first HTML part the
// HTML body, a second text or HTML part and every part with a name an attachment.
#include "formats/mailimport/mimebody.h"

#include <cstdio>
#include <cstring>

#include "formats/mailimport/calendarpart.h"
#include "formats/mailimport/headerwords.h"
#include "formats/mailimport/mailcharsets.h"
#include "formats/mailimport/mailtext.h"
#include "formats/mailimport/tnef.h"

namespace knapi {

namespace {

const int kLineSize = 1024;
// Multipart levels are opened as deep as mail programs nest them; the bound keeps a made-up message
// from running the reader out of stack.
const int kMaxLevels = 32;
const size_t kMaxLongName = 99;

// Body flags.
const uint32_t kTextBodyTaken = 1, kTextBodyClosed = 2, kHtmlBodyTaken = 4, kHtmlBodyClosed = 8,
               kInAlternative = 0x10, kAlternativeAfterText = 0x20;

// Where a text part goes. A text that continues the text body after an inline picture joins it.
enum Target { kToTextBody = 0, kToProperty = 1, kSecondText = 3, kSecondHtml = 4, kToAttachment = 5, kJoinTextBody = 6 };

std::string Lower(std::string s)
{
    for (char& c : s) c = AsciiLower(c);
    return s;
}

bool Contains(const std::string& text, const char* what) { return FindAscii(text.c_str(), what) != nullptr; }
bool Begins(const std::string& text, const char* what) { return StartsWithAscii(text.c_str(), what); }

struct PartHeader {
    std::string type;          // lower case, "" when none was given
    std::string typeValue;     // the whole Content-Type value
    std::string charset;
    std::string name;          // OEM text
    std::string fileName;      // OEM text
    std::string encoding;      // lower case
    std::string contentId;
    bool inlinePart = false;
    bool attachmentPart = false;   // its Content-Disposition says "attachment"
};

int Hex(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// A name as the directory stores it: encoded words decoded, others from the charset, in OEM text;
// characters that no file name may hold go.
// A name of RFC 2231 comes in the charset it names; a name written raw is UTF-8 when it is, else in the
// part's charset.
std::string NameToOem(const std::string& raw, const std::string& declared, const std::string& partCharset)
{
    std::string text;
    if (raw.find("=?") != std::string::npos) text = DecodeEncodedWordsText(raw, true);
    else if (!declared.empty()) text = CharsetToOem(raw, declared);
    else text = Utf8ToOemText(RawHeaderToUtf8(raw, partCharset.empty() ? "iso-8859-1" : partCharset));
    std::string out;
    for (char c : text)
        if (!strchr(":*\"<>|\r\n\t/\\?", c)) out += c;
    return out;
}

// The extension of a made-up name of a text part, from its subtype.
std::string TextExtension(const std::string& type)
{
    std::string subtype = type.substr(type.find('/') + 1);
    static const struct {
        const char* subtype;
        const char* extension;
    } kKnown[] = {{"plain", "txt"}, {"enriched", "txt"}, {"calendar", "ics"}, {"vcard", "vcf"},
                  {"x-vcard", "vcf"}, {"directory", "vcf"}, {"tab-separated-values", "tsv"}, {"html", "htm"}};
    for (const auto& row : kKnown)
        if (subtype == row.subtype) return row.extension;
    if (Begins(subtype, "x-")) subtype.erase(0, 2);
    std::string extension;
    for (char c : subtype.substr(0, 20))
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-') extension += c;
    return extension.empty() ? std::string("txt") : extension;
}

// The name of a file of which only a beginning came: "report.pdf" becomes "report (incomplete).pdf".
std::string IncompleteName(const std::string& name)
{
    const char* kMark = " (incomplete)";
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || name.size() - dot > 10) return name + kMark;
    return name.substr(0, dot) + kMark + name.substr(dot);
}

// The method of an iCalendar part that this system answers: "request", "reply" or "cancel"; empty
// for any other part, and for a calendar that is only published.
std::string CalendarMethod(const PartHeader& header)
{
    if (!Contains(header.type, "text/calendar")) return std::string();
    const std::string method = Lower(HeaderParameter(header.typeValue, "method"));
    for (const char* known : {"request", "reply", "cancel"})
        if (Begins(method, known)) return known;
    return std::string();
}

// Whether the first line of a text that is not empty lies wholly within it, continuations included.
bool FirstLineKnown(const std::string& head)
{
    const size_t start = head.find_first_not_of("\r\n");
    if (start == std::string::npos) return false;
    for (size_t end = head.find('\n', start); end != std::string::npos; end = head.find('\n', end + 1))
        if (end + 1 < head.size() && head[end + 1] != ' ' && head[end + 1] != '\t') return true;
    return false;
}

} // namespace

std::string HeaderParameter(const std::string& value, const char* name, std::string* charset)
{
    const std::string wanted = Lower(name);
    std::string plain, extended;
    bool haveExtended = false;
    size_t i = value.find(';');
    while (i != std::string::npos && i < value.size()) {
        ++i;
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
        size_t eq = i;
        while (eq < value.size() && value[eq] != '=' && value[eq] != ';') ++eq;
        if (eq >= value.size() || value[eq] == ';') {
            i = eq;
            continue;
        }
        std::string key = Lower(value.substr(i, eq - i));
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
        size_t v = eq + 1;
        while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
        std::string text;
        size_t end = v;
        if (v < value.size() && value[v] == '"') {
            end = v + 1;
            while (end < value.size() && value[end] != '"') {
                if (value[end] == '\\' && end + 1 < value.size()) ++end;
                text += value[end++];
            }
            if (end < value.size()) ++end;
            end = value.find(';', end);
        } else {
            end = value.find(';', v);
            text = value.substr(v, end == std::string::npos ? std::string::npos : end - v);
            while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
        }
        i = end;
        if (key == wanted) {
            if (plain.empty()) plain = text;
        } else if (key.compare(0, wanted.size(), wanted) == 0 && key.size() > wanted.size() && key[wanted.size()] == '*') {
            // RFC 2231: name*=charset'lang'%XX..., or sections name*0*, name*1 ...
            const bool encoded = key.back() == '*';
            std::string piece = text;
            if (encoded && !haveExtended) {
                const size_t q1 = piece.find('\'');
                const size_t q2 = q1 == std::string::npos ? q1 : piece.find('\'', q1 + 1);
                if (q2 != std::string::npos) {
                    if (charset) *charset = piece.substr(0, q1);
                    piece = piece.substr(q2 + 1);
                }
            }
            if (encoded) {
                std::string decoded;
                for (size_t k = 0; k < piece.size(); ++k) {
                    if (piece[k] == '%' && k + 2 < piece.size() && Hex(piece[k + 1]) >= 0 && Hex(piece[k + 2]) >= 0) {
                        decoded += char(Hex(piece[k + 1]) * 16 + Hex(piece[k + 2]));
                        k += 2;
                    } else {
                        decoded += piece[k];
                    }
                }
                piece = decoded;
            }
            extended += piece;
            haveExtended = true;
        }
    }
    return haveExtended ? extended : plain;
}

uint32_t SmimePartFlags(const std::string& value)
{
    const size_t end = value.find_first_of(" ;\"\t\r\n");
    const std::string type = Lower(value.substr(0, end));
    if (type == "multipart/signed") return kPartSignedMultipart;
    if (type != "application/pkcs7-mime" && type != "application/x-pkcs7-mime") return 0;
    const std::string parameters = end == std::string::npos ? std::string() : value.substr(end);
    const std::string smimeType = HeaderParameter(parameters, "smime-type");
    if (smimeType.empty()) return FindAscii(parameters.c_str(), ".p7m") ? kPartEnveloped : 0;
    if (Begins(smimeType, "signed-")) return kPartOpaqueSigned;
    // certs-only, compressed-data and the like carry no message of their own.
    return Begins(smimeType, "envelop") ? kPartEnveloped : 0;
}

std::string ShortAttachmentName(const std::string& name)
{
    std::string s;
    for (char c : name.substr(0, 299))
        if (c != ' ') s += c;
    std::string out;
    const size_t dot = s.find('.');
    if (dot == std::string::npos) out = s.substr(0, 8) + ".";
    else if (dot < 8) out = s.substr(0, dot + 4);
    else out = s.substr(dot - 8, 8) + s.substr(dot, 4);
    for (char& c : out)
        if ((unsigned char)c < 0x21 || c == '=' || c == '?' || c == '*') c = '_';
    return out.substr(0, 12);
}

namespace {

class BodyReader {
public:
    BodyReader(MailInput& input, const HeaderSlots& slots, const BodyOptions& options, EntryWriter& writer)
        : in_(input), slots_(slots), options_(options), writer_(writer)
    {
    }

    BodyResult ReadPlain();
    BodyResult ReadMime(const HeaderPass& pass);

private:
    PartHeader TopHeader();
    PartHeader ReadPartHeader(const PartBounds& bounds);
    void InterpretLine(const std::string& field, PartHeader& header);
    void ReadPart(const PartHeader& header, const PartBounds& bounds, int depth, bool topLevel);
    void ReadMultipart(const PartHeader& header, const PartBounds& parent, int depth);
    int Classify(const PartHeader& header, bool topLevel) const;
    Target SelectTarget(int kind, const std::string& type);
    void TakeText(const PartHeader& header, const PartBounds& bounds, Target target, int kind);
    void SaveAttachment(PartHeader header, const PartBounds& bounds, std::string name, bool embedded);
    void RecordAttachment(int number, const std::string& longName, const PartHeader& header, bool embedded,
                          int64_t size);
    void SkipPart(const PartBounds& bounds);
    // Whether a boundary line comes before the message ends: a part of a multipart that the
    // message's end cut short has none.
    bool BoundaryFollows(const PartBounds& bounds);
    void WriteTextBody(const std::string& utf8);
    void NoteInline(bool inlinePart, uint32_t positionProperty, uint32_t bit);
    void FixHtmlCharsetMeta();
    void TakeCalendarAttachment();

    MailInput& in_;
    const HeaderSlots& slots_;
    BodyOptions options_;
    EntryWriter& writer_;
    BodyResult result_;
    uint32_t bodyFlags_ = 0;
    int inlineCounter_ = 0;
    int imageCounter_ = 0;
    bool wroteText_ = false;
    char lastTextByte_ = 0;
    bool htmlTaken_ = false;
    bool inlineSinceText_ = false;   // an inline part came after the text body began
    std::vector<std::pair<std::string, std::string>> contentIds_;   // long name, Content-ID
    std::vector<std::pair<int64_t, std::string>> recorded_;          // size and long name, by number - 1
};

void BodyReader::InterpretLine(const std::string& field, PartHeader& header)
{
    const char* line = field.c_str();
    std::string value;
    const char* colon = strchr(line, ':');
    if (!colon) return;
    value = colon + 1;
    value.erase(0, value.find_first_not_of(" \t"));
    while (!value.empty() && strchr("\r\n \t", value.back())) value.pop_back();
    if (StartsWithAscii(line, "Content-Type:")) {
        header.typeValue = value;
        header.type = Lower(value.substr(0, value.find_first_of(" ;\"\t")));
        header.charset = HeaderParameter(value, "charset");
        std::string nameCharset;
        const std::string name = HeaderParameter(value, "name", &nameCharset);
        if (!name.empty()) header.name = NameToOem(name, nameCharset, header.charset);
    } else if (StartsWithAscii(line, "Content-Transfer-Encoding:")) {
        header.encoding = Lower(value.substr(0, value.find_first_of(" ;\"\t")));
    } else if (StartsWithAscii(line, "Content-Disposition:")) {
        if (FindAscii(value.c_str(), "inline")) header.inlinePart = true;
        if (StartsWithAscii(value.c_str(), "attachment")) header.attachmentPart = true;
        std::string nameCharset;
        const std::string name = HeaderParameter(value, "filename", &nameCharset);
        if (!name.empty()) header.fileName = NameToOem(name, nameCharset, header.charset);
    } else if (StartsWithAscii(line, "Content-ID:")) {
        std::string id = value;
        id.erase(0, id.find_first_not_of(" \t<"));
        if (StartsWithAscii(id.c_str(), "cid:")) id.erase(0, 4);
        id = id.substr(0, id.find_first_of(" ;\"\t\r\n>"));
        header.contentId = id.substr(0, 299);
    }
}

PartHeader BodyReader::TopHeader()
{
    PartHeader header;
    char line[kLineSize];
    for (HeaderSlot slot : {kSlotContentType, kSlotTransferEncoding, kSlotContentDisposition}) {
        if (!slots_.Has(slot)) continue;
        snprintf(line, sizeof line, "%s %s", kHeaderKeywords[slot], slots_.Get(slot));
        InterpretLine(line, header);
    }
    // The top-level Content-ID is not stored and counts for nothing.
    return header;
}

PartHeader BodyReader::ReadPartHeader(const PartBounds& bounds)
{
    PartHeader header;
    char line[kLineSize];
    std::string field;
    for (;;) {
        // A boundary line here ends an empty part; a boundary may hold a colon, so it is looked for
        // before the line is taken for a field.
        const size_t at = in_.Tell();
        if (!in_.ReadLine(line, sizeof line)) break;
        in_.Seek(at);
        if (EndsPart(line, bounds)) return header;
        if (!ReadHeaderField(in_, field, true)) break;
        for (char& c : field)
            if (c == '\t') c = ' ';
        InterpretLine(field, header);
    }
    // The empty line ends the part's header; without one, the first line that is no field begins
    // the part's data.
    SkipHeaderEnd(in_);
    return header;
}

int BodyReader::Classify(const PartHeader& header, bool topLevel) const
{
    const std::string& type = header.type;
    if (Contains(type, "text/plain") || Contains(type, "text/enriched")) return kKindText;
    if (Contains(type, "text/html")) return kKindHtml;
    if (Contains(type, "text/richtext")) return kKindRichText;
    if (Contains(type, "text/calendar")) return kKindText;
    if (!Contains(type, "text")) {
        if (Contains(type, "message/rfc822") || !topLevel || !header.name.empty() || !header.fileName.empty())
            return 0;
        return kKindText;
    }
    return kKindText;
}

Target BodyReader::SelectTarget(int kind, const std::string& type)
{
    if (!writer_.HasProperties() && kind == kKindText) return kToTextBody;
    if (bodyFlags_ & kTextBodyTaken) bodyFlags_ |= kTextBodyClosed;
    if (bodyFlags_ & kHtmlBodyTaken) bodyFlags_ |= kHtmlBodyClosed;
    if (kind == kKindText) {
        // Other text types (enriched, calendar) go to the text body while it is open, else nowhere
        // but to their own readers (a calendar part).
        if (!Begins(type, "text/plain") && !type.empty()) return kToTextBody;
        if (bodyFlags_ & kTextBodyClosed) return kSecondText;
        bodyFlags_ |= kTextBodyTaken;
        return kToTextBody;
    }
    if (kind == kKindHtml) {
        if ((bodyFlags_ & kAlternativeAfterText) ||
            ((bodyFlags_ & kTextBodyClosed) && !(bodyFlags_ & kInAlternative)) || (bodyFlags_ & kHtmlBodyClosed))
            return kSecondHtml;
        if (!writer_.HasProperties()) return kSecondHtml;
        bodyFlags_ |= kHtmlBodyTaken;
        return kToProperty;
    }
    if (kind == kKindRichText) return writer_.HasProperties() ? kToProperty : kToAttachment;
    return kToAttachment;
}

void BodyReader::NoteInline(bool inlinePart, uint32_t positionProperty, uint32_t bit)
{
    if (inlinePart) {
        ++inlineCounter_;
        writer_.SetNumber(positionProperty, inlineCounter_);
        result_.inlineBits |= bit;
    } else if (inlineCounter_ > 0) {
        ++inlineCounter_;
        writer_.SetNumber(positionProperty, inlineCounter_);
    }
}

void BodyReader::WriteTextBody(const std::string& text)
{
    if (text.empty()) return;
    writer_.WriteText(text);
    wroteText_ = true;
    lastTextByte_ = text.back();
}

DecodeMethod MethodFor(const PartHeader& header, bool embedded)
{
    const std::string& e = header.encoding;
    if (Begins(e, "base64")) return kDecodeBase64;
    if (Begins(header.type, "application/mac-binhex40")) return kDecodeBinHex;
    if (Contains(e, "uuencode")) return kDecodeUuencode;
    if (Begins(e, "7bit") || embedded) return kDecodeCopy;
    if (!e.empty()) return Begins(e, "quoted-printable") ? kDecodeQuotedPrintable : kDecodeCopy;
    return Begins(header.type, "application/msword") ? kDecodeBase64 : kDecodeCopy;
}

void BodyReader::TakeText(const PartHeader& header, const PartBounds& bounds, Target target, int kind)
{
    StringSink sink;
    DecodeOptions options;
    options.dropByteOrderMark = true;
    const DecodeMethod method = Begins(header.encoding, "base64")             ? kDecodeBase64
                                : Begins(header.encoding, "quoted-printable") ? kDecodeQuotedPrintable
                                                                              : kDecodeCopy;
    PartBounds textBounds = bounds;
    textBounds.embedded = true;   // a "Content-" line inside a text is text
    if (!DecodePart(in_, textBounds, method, sink, options)) return;
    std::string bytes = sink.bytes;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
    if (Contains(header.type, "text/enriched")) {
        // Enriched text folds its lines; a single line end is a blank.
        std::string joined;
        for (size_t i = 0; i < bytes.size(); ++i) {
            if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                const bool emptyLine = i + 3 < bytes.size() && bytes[i + 2] == '\r' && bytes[i + 3] == '\n';
                if (!emptyLine && !(i >= 2 && bytes[i - 2] == '\r' && bytes[i - 1] == '\n')) {
                    joined += ' ';
                    ++i;
                    continue;
                }
            }
            joined += bytes[i];
        }
        bytes = joined;
    }
    const std::string charset = header.charset.empty() ? "iso-8859-1" : header.charset;
    const std::string text = options_.oemMode ? CharsetToOem(bytes, charset) : CharsetToUtf8(bytes, charset);
    const bool calendarPart = !CalendarMethod(header).empty();
    if (calendarPart) result_.calendarText += CharsetToUtf8(bytes, charset);
    if (target == kJoinTextBody) {
        // The text goes on below the picture: it joins the text body on a line of its own, and the
        // body is shown with its pictures, so neither text is lost behind them.
        if (wroteText_ && lastTextByte_ != '\n') WriteTextBody("\r\n");
        WriteTextBody(text);
        result_.inlineBits |= 1;
        return;
    }
    if (target == kToTextBody) {
        if (!(bodyFlags_ & kTextBodyClosed) || !writer_.HasProperties()) {
            if (calendarPart && IsCalendarText(bytes)) {
                // A calendar that is the text body gives the body its event's description.
                const std::string description = CalendarDescription(CharsetToUtf8(bytes, charset));
                WriteTextBody(options_.oemMode ? CharsetToOem(description, "utf-8") : description);
                return;
            }
            if (writer_.HasProperties() && !options_.oemMode) {
                writer_.SetText(kPropTextCharset, charset);
                NoteInline(header.inlinePart, kPropTextInlinePosition, 1);
            }
            WriteTextBody(text);
        }
        return;
    }
    if (kind == kKindHtml) {
        if (htmlTaken_) return;
        htmlTaken_ = true;
        if (!options_.oemMode) {
            writer_.SetText(kPropHtmlCharset, charset);
            NoteInline(header.inlinePart, kPropHtmlInlinePosition, 2);
        }
        writer_.AppendText(kPropHtmlBody, text);
        return;
    }
    writer_.AppendText(kPropRichTextBody, text);
}

void BodyReader::SkipPart(const PartBounds& bounds)
{
    char line[kLineSize];
    for (;;) {
        const size_t at = in_.Tell();
        if (!in_.ReadLine(line, sizeof line)) return;
        if (EndsPart(line, bounds)) {
            in_.Seek(at);
            return;
        }
    }
}

bool BodyReader::BoundaryFollows(const PartBounds& bounds)
{
    if (bounds.boundary.empty()) return true;
    const size_t at = in_.Tell();
    char line[kLineSize];
    bool found = false;
    while (!found && in_.ReadLine(line, sizeof line))
        found = IsBoundaryLine(line, bounds.boundary) || IsOuterBoundaryLine(line, bounds);
    in_.Seek(at);
    return found;
}

void BodyReader::RecordAttachment(int number, const std::string& longNameIn, const PartHeader& header,
                                  bool embedded, int64_t size)
{
    std::string longName = longNameIn;
    if (longName.size() > 100) {
        const size_t dot = longName.rfind('.');
        const size_t extension = dot == std::string::npos ? 0 : longName.size() - dot;
        if (dot != std::string::npos && extension <= 19 && dot > extension + 100)
            longName = longName.substr(0, 95 - extension) + longName.substr(dot);
    }
    if (longName.size() > kMaxLongName) longName.resize(kMaxLongName);
    for (const auto& known : contentIds_) {
        if (EqualsAscii(known.first.c_str(), longName.c_str())) {
            const size_t dot = longName.rfind('.');
            const std::string stem = dot == std::string::npos ? longName : longName.substr(0, dot);
            const std::string ext = dot == std::string::npos ? "" : longName.substr(dot);
            longName = (stem + std::to_string(number) + ext).substr(0, kMaxLongName);
            break;
        }
    }
    AttachmentInfo info;
    info.flags = 0;
    info.longName = longName;
    info.shortName = ShortAttachmentName(longName);
    info.size = uint32_t(size);
    if (!header.contentId.empty()) {
        contentIds_.push_back({longName, header.contentId});
        info.flags |= kAttachContentId;
    }
    // The marks of the server's own files: an encrypted file ends with the crypt signature, a marked
    // executable carries "RJ" behind its last page.
    bool crypt = false, executable = false;
    if (size >= 128) {
        const std::string tail = writer_.ReadAttachment(number, size - 128, 128);
        crypt = tail.size() == 128 && (StartsWithAscii(tail.c_str() + 19, "Kerno Crypt DLL") ||
                                       StartsWithAscii(tail.c_str() + 19, "no Crypt DLL"));
    }
    const std::string& nameForCheck = !header.name.empty() ? header.name : header.fileName;
    if (!crypt && FindAscii(nameForCheck.c_str(), ".EXE") && size >= 6) {
        const std::string head = writer_.ReadAttachment(number, 0, 6);
        if (head.size() == 6 && head[0] == 'M' && head[1] == 'Z') {
            const uint32_t lastPage = uint8_t(head[2]) | (uint32_t(uint8_t(head[3])) << 8);
            const uint32_t pages = uint8_t(head[4]) | (uint32_t(uint8_t(head[5])) << 8);
            const int64_t mark = int64_t(pages) * 512 + lastPage;
            if (mark + 8 <= size) {
                const std::string rj = writer_.ReadAttachment(number, mark, 2);
                executable = rj == "RJ";
            }
        }
    }
    info.flags |= crypt ? kAttachCrypt : executable ? kAttachExecutable : kAttachFile;
    if (embedded) info.flags |= kAttachEmbeddedMessage;
    if (header.inlinePart) {
        info.flags |= kAttachInline;
        ++inlineCounter_;
        result_.inlineBits |= 4;
        if (bodyFlags_ & kTextBodyTaken) inlineSinceText_ = true;
    } else if (inlineCounter_ > 0) {
        ++inlineCounter_;
    }
    writer_.AddAttachmentRecord(info);
    recorded_.push_back({size, longName});
}

void BodyReader::TakeCalendarAttachment()
{
    for (int number = 1; number <= result_.attachments && size_t(number) <= recorded_.size(); ++number) {
        // Only the first line tells; a large attachment that is no calendar is not read whole.
        const int64_t size = recorded_[size_t(number) - 1].first;
        std::string head;
        while (int64_t(head.size()) < size && !FirstLineKnown(head)) {
            const std::string piece = writer_.ReadAttachment(number, int64_t(head.size()), 65536);
            if (piece.empty()) break;
            head += piece;
        }
        if (!IsCalendarText(head)) continue;
        const std::string text = int64_t(head.size()) < size ? writer_.ReadAttachment(number, 0, size_t(size)) : head;
        if (!IsCalendarText(text)) continue;
        result_.calendarText = text;
        // The calendar is the entry's appointment now, no longer one of its files.
        const std::string longName = recorded_[size_t(number) - 1].second;
        writer_.RemoveAttachment(number, result_.attachments);
        --result_.attachments;
        recorded_.erase(recorded_.begin() + (number - 1));
        for (size_t i = 0; i < contentIds_.size(); ++i)
            if (contentIds_[i].first == longName) {
                contentIds_.erase(contentIds_.begin() + long(i));
                break;
            }
        return;
    }
}

void BodyReader::SaveAttachment(PartHeader header, const PartBounds& bounds, std::string name, bool embedded)
{
    const bool tnef = Contains(header.type, "/ms-tnef");
    if (tnef) {
        StringSink sink;
        if (!DecodePart(in_, bounds, MethodFor(header, embedded), sink)) return;
        TnefReader reader(sink.bytes);
        TnefAttachment file;
        while (reader.Next(file)) {
            const int number = result_.attachments + 1;
            ByteSink* out = writer_.CreateAttachment(number);
            if (!out) break;
            const bool ok = out->Write(file.data.data(), file.data.size());
            const int64_t size = writer_.CloseAttachment(number, ok);
            if (!ok || size < 0) continue;
            ++result_.attachments;
            PartHeader fileHeader;
            fileHeader.name = NameToOem(file.title, "windows-1252", "");
            RecordAttachment(number, fileHeader.name, fileHeader, embedded, size);
        }
        return;
    }
    if (name.empty() && !header.contentId.empty()) name = "image" + std::to_string(imageCounter_++) + ".gif";
    const int number = result_.attachments + 1;
    ByteSink* out = writer_.CreateAttachment(number);
    if (!out) {
        SkipPart(bounds);
        return;
    }
    PartBounds partBounds = bounds;
    partBounds.embedded = embedded;
    const DecodeMethod method = MethodFor(header, embedded);
    if (method == kDecodeUuencode) {
        // The lines before "begin" are the sender's words, not data.
        char line[kLineSize];
        for (;;) {
            const size_t at = in_.Tell();
            if (!in_.ReadLine(line, sizeof line) || EndsPart(line, bounds)) {
                in_.Seek(at);
                break;
            }
            if (StartsWithAscii(line, "begin")) break;
        }
    }
    const bool ok = DecodePart(in_, partBounds, method, *out);
    const int64_t size = writer_.CloseAttachment(number, ok);
    if (!ok || size < 0) {
        SkipPart(bounds);
        return;
    }
    // The notes of the server's own mails travel as an attachment of a fixed name and header.
    if (name == "KernoOrlentaNotes.dat" && writer_.HasProperties() && size >= 8) {
        const std::string head = writer_.ReadAttachment(number, 0, 8);
        const uint32_t length = uint8_t(head[4]) | uint32_t(uint8_t(head[5])) << 8 | uint32_t(uint8_t(head[6])) << 16 |
                                uint32_t(uint8_t(head[7])) << 24;
        if (head[0] == 1 && head[1] == 0 && uint8_t(head[2]) == 0x98 && uint8_t(head[3]) == 0xE3 && length <= size - 8) {
            writer_.AppendBinary(304, writer_.ReadAttachment(number, 8, size_t(size - 8)));
            writer_.CloseAttachment(number, false);
            return;
        }
    }
    // A file that the message's end cut short is kept, but not under the name of the whole file.
    if (!BoundaryFollows(bounds)) name = IncompleteName(name);
    ++result_.attachments;
    RecordAttachment(number, name, header, embedded, size);
}

void BodyReader::ReadMultipart(const PartHeader& header, const PartBounds& parent, int depth)
{
    std::string boundary = HeaderParameter(header.typeValue, "boundary");
    boundary.erase(0, boundary.find_first_not_of('-'));
    // A boundary line must fit a line of the readers.
    boundary = boundary.substr(0, kLineSize - 100);
    // A part that opens no level of its own is read as one text, where any text part would go.
    auto readAsText = [&]() {
        PartHeader text = header;
        text.type = "text/plain";
        ReadPart(text, parent, depth + 1, false);
    };
    if (boundary.empty() || depth >= kMaxLevels) {
        readAsText();
        return;
    }
    const uint32_t savedFlags = bodyFlags_ & (kInAlternative | kAlternativeAfterText);
    if (Contains(header.type, "multipart/alternative")) {
        if (bodyFlags_ & kTextBodyClosed) bodyFlags_ |= kAlternativeAfterText;
        else bodyFlags_ |= kInAlternative;
    }
    const bool report = Contains(header.type, "multipart/report") &&
                        Contains(Lower(HeaderParameter(header.typeValue, "report-type")), "disposition-notification");
    if (report) result_.dispositionReport = true;
    PartBounds bounds = parent;
    if (!parent.boundary.empty()) bounds.outer.push_back(parent.boundary);
    bounds.boundary = boundary;
    bounds.embedded = false;
    char line[kLineSize];
    // Reads up to the next boundary line of this level (true, the line in `line`); stops before a
    // dot line or a boundary of a level around it (a level that was never closed ends there), or at
    // the end (false).
    auto nextBoundary = [&]() {
        for (;;) {
            const size_t at = in_.Tell();
            if (!in_.ReadLine(line, sizeof line)) return false;
            if (IsBoundaryLine(line, boundary) && !IsDotLine(line, bounds)) return true;
            if (IsDotLine(line, bounds) || IsOuterBoundaryLine(line, bounds)) {
                in_.Seek(at);
                return false;
            }
        }
    };
    // The preamble, up to the first boundary line. A level whose boundary never comes is no level:
    // what it holds is read as one text.
    const size_t start = in_.Tell();
    bool found = nextBoundary();
    if (!found) {
        in_.Seek(start);
        bodyFlags_ = (bodyFlags_ & ~(kInAlternative | kAlternativeAfterText)) | savedFlags;
        readAsText();
        return;
    }
    while (found) {
        const char* after = line;
        while (*after == '-') ++after;
        after += boundary.size();
        if (*after == '-') {
            // The closing boundary; the epilogue runs to the boundary of the level above.
            if (!parent.boundary.empty()) SkipPart(parent);
            break;
        }
        const PartHeader part = ReadPartHeader(bounds);
        if (report && Contains(part.type, "message/disposition-notification")) result_.reportStart = in_.Tell();
        ReadPart(part, bounds, depth + 1, false);
        // The part's reader stopped at the next boundary line of this level, or at the end.
        found = nextBoundary();
    }
    bodyFlags_ = (bodyFlags_ & ~(kInAlternative | kAlternativeAfterText)) | savedFlags;
}

void BodyReader::ReadPart(const PartHeader& headerIn, const PartBounds& bounds, int depth, bool topLevel)
{
    PartHeader header = headerIn;
    if (header.type.empty()) header.type = "text/plain";
    if (Begins(header.type, "multipart/")) {
        ReadMultipart(header, bounds, depth);
        return;
    }
    const int kind = Classify(header, topLevel);
    result_.messageKinds |= kind;
    // Any part of an invitation or its answer marks the mail, a named attachment as well.
    if (result_.calendarMethod.empty()) result_.calendarMethod = CalendarMethod(header);
    const bool embedded = Contains(header.type, "message/rfc822") || Contains(header.type, "text/rfc822");
    std::string name = !header.name.empty() ? header.name : header.fileName;
    if (embedded && name.empty()) {
        name = slots_.Has(kSlotSubject) ? std::string(slots_.Get(kSlotSubject)) + ".eml" : "message-rfc822.eml";
        for (char& c : name)
            if (strchr(":*\"<>|/\\?", c)) c = '_';
        header.inlinePart = false;
    }
    const bool tnef = Contains(header.type, "/ms-tnef");
    if (name.empty() && !tnef) {
        if (topLevel && kind == 0) {
            name = "noname.txt";
        } else {
            Target target = kind ? SelectTarget(kind, header.type) : kToAttachment;
            // A text that would go nowhere (a text body is there already, and it is no calendar of
            // an invitation) is kept as a file, as an unnamed picture is.
            const bool dropped = target == kToTextBody && (bodyFlags_ & kTextBodyClosed) && writer_.HasProperties() &&
                                 CalendarMethod(header).empty();
            if (dropped) target = kToAttachment;
            // The text of a plain mail that goes on below an inline picture belongs to the body.
            if (target == kSecondText && inlineSinceText_ && !htmlTaken_ && !(bodyFlags_ & kInAlternative) &&
                !header.attachmentPart)
                target = kJoinTextBody;
            if (target == kToTextBody || target == kToProperty || target == kJoinTextBody) {
                TakeText(header, bounds, target, kind);
                return;
            }
            char generated[64];
            if (target == kSecondText) {
                snprintf(generated, sizeof generated, "Textpart.txt");
            } else if (target == kSecondHtml) {
                snprintf(generated, sizeof generated, "Htmlpart.htm");
            } else if (Begins(header.type, "image/")) {
                snprintf(generated, sizeof generated, "ATT%05d.%.20s", result_.attachments + 1, header.type.c_str() + 6);
            } else if (Begins(header.type, "text/")) {
                snprintf(generated, sizeof generated, "ATT%05d.%s", result_.attachments + 1, TextExtension(header.type).c_str());
            } else {
                snprintf(generated, sizeof generated, "ATT%05d.dat", result_.attachments + 1);
            }
            name = generated;
        }
    }
    SaveAttachment(header, bounds, name, embedded);
}

void BodyReader::FixHtmlCharsetMeta()
{
    std::string html = writer_.GetText(kPropHtmlBody);
    if (html.empty()) return;
    const char* meta = "<META http-equiv=Content-Type content=\"text/html; charset=utf-8\">";
    const char* body = FindAscii(html.c_str(), "<BODY");
    const size_t bodyAt = body ? size_t(body - html.c_str()) : html.size();
    const std::string head = html.substr(0, bodyAt);
    const std::string lowerHead = Lower(head);
    size_t equiv = std::string::npos;
    for (const char* form : {"http-equiv=content-type", "http-equiv=\"content-type\"", "http-equiv='content-type'"}) {
        equiv = lowerHead.find(form);
        if (equiv != std::string::npos) break;
    }
    std::string rewritten;
    if (equiv != std::string::npos) {
        const size_t open = lowerHead.rfind('<', equiv);
        const size_t close = lowerHead.find('>', equiv);
        if (open == std::string::npos || close == std::string::npos) return;
        if (lowerHead.find("utf-8", open) != std::string::npos && lowerHead.find("utf-8", open) < close) return;
        rewritten = html.substr(0, open) + meta + html.substr(close + 1);
    } else {
        rewritten = head + meta + "\r\n" + html.substr(bodyAt);
    }
    writer_.SetText(kPropHtmlBody, rewritten);
}

BodyResult BodyReader::ReadMime(const HeaderPass& pass)
{
    in_.Seek(pass.bodyStart);
    PartHeader top = TopHeader();
    PartBounds bounds;
    bounds.noDotEnd = options_.noDotEnd;
    if (EqualsAscii(slots_.Get(kSlotPop3OnlyTop), "TRUE")) {
        // The server fetched only the top of the message: what there is, is text.
        top = PartHeader();
        top.type = "text/plain";
    }
    ReadPart(top, bounds, 0, true);
    if (!options_.oemMode && writer_.HasProperties()) FixHtmlCharsetMeta();
    // The calendar of an invitation: its text part, else the first attachment that is a calendar.
    if (!result_.calendarMethod.empty()) {
        if (!IsCalendarText(result_.calendarText)) TakeCalendarAttachment();
        result_.calendar = IsCalendarText(result_.calendarText);
    }
    if (!contentIds_.empty() && writer_.HasProperties()) {
        for (const auto& item : contentIds_) {
            std::string value(355, '\0');
            memcpy(&value[0], item.second.c_str(), item.second.size() < 254 ? item.second.size() : 254);
            memcpy(&value[255], item.first.c_str(), item.first.size() < 99 ? item.first.size() : 99);
            writer_.AppendBinary(kPropInlineImages, value);
        }
    }
    if (result_.inlineBits && writer_.HasProperties()) writer_.SetNumber(kPropInlineBits, int32_t(result_.inlineBits));
    return result_;
}

BodyResult BodyReader::ReadPlain()
{
    char line[kLineSize];
    PartBounds bounds;
    bounds.noDotEnd = options_.noDotEnd;
    bool first = true;
    std::string text;
    for (;;) {
        if (!in_.ReadLine(line, sizeof line) || IsDotLine(line, bounds)) break;
        if (!options_.noDotEnd && line[0] == '.' && line[1] == '.') memmove(line, line + 1, strlen(line));
        // Marker lines around uuencoded files.
        if ((line[0] == '-' && (strstr(line, "- Part ") || strstr(line, "- End of part "))) ||
            (StartsWithAscii(line, "<-") && strstr(line, "Attached File") && strstr(line, "->")) ||
            (StartsWithAscii(line, "end") && strstr(line, "cut here")) || StartsWithAscii(line, "sum -r/size ") ||
            (StartsWithAscii(line, "begin") && strstr(line, "cut here")))
            continue;
        if (StartsWithAscii(line, "begin") && strlen(line) > 9 && line[6] >= '0' && line[6] <= '9' &&
            line[7] >= '0' && line[7] <= '9' && line[8] >= '0' && line[8] <= '9') {
            const char* p = line + 9;
            while (*p == ' ' || *p == '"') ++p;
            const std::string raw(p, strcspn(p, ",;*?\"\t\r\n"));
            const int number = result_.attachments + 1;
            ByteSink* out = writer_.CreateAttachment(number);
            if (!out) {
                // No room for the file: its lines are passed over all the same.
                DiscardSink discard;
                DecodePart(in_, bounds, kDecodeUuencode, discard);
                continue;
            }
            const bool ok = DecodePart(in_, bounds, kDecodeUuencode, *out);
            const int64_t size = writer_.CloseAttachment(number, ok);
            if (ok && size >= 0) {
                ++result_.attachments;
                PartHeader header;
                header.name = NameToOem(raw, "", "iso-8859-1");
                std::string longName = header.name.substr(0, 118);
                RecordAttachment(number, longName, header, false, size);
            }
            continue;
        }
        if (first && (strcmp(line, "\r\n") == 0 || strcmp(line, "\n") == 0)) {
            first = false;
            continue;
        }
        first = false;
        text += line;
    }
    WriteTextBody(options_.oemMode ? CharsetToOem(text, "iso-8859-1") : CharsetToUtf8(text, "iso-8859-1"));
    if (!options_.oemMode && writer_.HasProperties()) writer_.SetText(kPropTextCharset, "iso-8859-1");
    result_.messageKinds |= kKindText;
    return result_;
}

} // namespace

BodyResult ReadMessageBody(MailInput& input, const HeaderSlots& slots, const HeaderPass& pass,
                           const BodyOptions& options, EntryWriter& writer)
{
    BodyReader reader(input, slots, options, writer);
    if (!slots.Has(kSlotMimeVersion) && !slots.Has(kSlotContentType)) {
        input.Seek(pass.bodyStart);
        return reader.ReadPlain();
    }
    return reader.ReadMime(pass);
}

} // namespace knapi
