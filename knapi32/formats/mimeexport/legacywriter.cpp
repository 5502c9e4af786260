// The old message layout, written in one pass: the header lines in their fixed order, then the text
// body, the HTML or rich-text body and the attachments, nested in at most three multipart levels
// (mixed, related, alternative) whose boundaries carry the level and the entry's two numbers.
//
// What keeps the output a sound message whatever the entry holds: header texts never carry a line end
// into the header (stored recipient values end with one) and go as encoded words whole, never cut;
// a text goes as it stands only when it is 7-bit with lines a message may carry, else as
// quoted-printable within 76 characters a line; a stored mail goes as a message part only when its
// bytes can stand there unchanged; the boundaries' second number is one whose delimiters no part
// holds; and every multipart level that was opened is closed again, also when the attachments could
// not be read. The file is a message, not SMTP data: it ends with its last line.
#include "formats/mimeexport/legacywriter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "propformat.h"
#include "sendrec.h"
#include "core/attachmentnames.h"
#include "formats/convert/textconvert.h"
#include "formats/mailimport/addressparse.h"
#include "formats/mailimport/headerwords.h"
#include "formats/mailimport/partdecoders.h"
#include "formats/mimeexport/partcontent.h"

namespace knapi {

namespace {

const char kHex[] = "0123456789ABCDEF";
const size_t kQpLine = 76;             // a quoted-printable line, its soft line break included
const size_t kHeaderLine = 76;         // a header line that holds encoded words
const char kWordStart[] = "=?iso-8859-1?Q?";
const char kWordEnd[] = "?=";

// Property ids the writer reads.
enum : uint32_t {
    kPropHtml = 1,
    kPropRichText = 2,
    kPropMessageId = 15,
    kPropImages = 16,
    kPropReplyTo = 24,
    kPropTo = 25,
    kPropCc = 26,
    kPropSenderName = 28,
    kSenderDisplay = 55,   // a string of the record, the sender's name when property 28 has none
    kPropDate = 33,
    kPropTaskCompleted = 201,
    kPropTotalWork = 202,
    kPropActualWork = 203,
    kPropTaskCompanies = 204,
};

const size_t kImageRecordSize = 355;    // content id (255) and attachment name (100)
const size_t kDirectoryRecordSize = 208;

// Structure flags.
enum : int {
    kHasText = 1,
    kHasHtml = 2,
    kHasRichText = 4,
    kMixed = 8,
    kRelated = 16,
};

std::string Escape(uint8_t byte)
{
    return std::string{'=', kHex[byte >> 4], kHex[byte & 15]};
}

// The characters an encoded word in a phrase (a display name) may carry as they stand (RFC 2047 5).
bool PlainInWord(uint8_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || strchr("!*+-/", c);
}

// The encoded form of one byte of ISO-8859-1 text.
void EncodeByte(uint8_t c, bool wordMode, bool keepEquals, std::string& out)
{
    if (c >= 127) {
        out += Escape(c);
    } else if (c == '=') {
        out += keepEquals ? "=" : "=3D";
    } else if (wordMode && !PlainInWord(c)) {
        out += Escape(c);
    } else {
        out += char(c);
    }
}

// The ISO-8859-1 bytes of OEM text. OEM text is read in the process's OEM code page, the one the
// import and the items write it in: a fixed code page would turn the letters that the code pages
// place apart into others. The euro sign and the other letters of windows-1252 take their places
// there (the euro sign "=80", as old messages always carried it); any other character becomes "?".
std::string Latin1Of(const std::string& oem)
{
    bool plain = true;
    for (const char c : oem) plain = plain && uint8_t(c) < 127;
    if (plain) return oem;
    const std::string utf8 = SystemOemToUtf8(oem);
    std::string out;
    // The conversion to ISO-8859-1 takes terminated texts: the pieces between NULs go one by one.
    for (size_t start = 0;;) {
        const size_t nul = utf8.find('\0', start);
        const std::string piece = utf8.substr(start, nul == std::string::npos ? std::string::npos : nul - start);
        std::string latin1(piece.size() + 1, '\0');
        latin1.resize(size_t(Utf8ToAnsiLatin1(piece.c_str(), &latin1[0])));
        out += latin1;
        if (nul == std::string::npos) break;
        out += '\0';
        start = nul + 1;
    }
    return out;
}

bool HasHighByte(const std::string& text)
{
    for (unsigned char c : text)
        if (c > 126) return true;
    return false;
}

// A header text that must go as encoded words: it holds 8-bit bytes, or a text a reader would take
// for an encoded word of its own.
bool NeedsWords(const std::string& text) { return HasHighByte(text) || text.find("=?") != std::string::npos; }

// The characters after the last line break of a header text.
size_t LastLineLength(const std::string& text)
{
    const size_t lf = text.rfind('\n');
    return lf == std::string::npos ? text.size() : text.size() - lf - 1;
}

// OEM text as encoded words for a header line that holds column characters before them: every line
// within 76 characters, the words after the first on continuation lines of their own; an escape is
// never cut, and nothing of the text is left out.
std::string EncodedWords(const std::string& text, size_t column)
{
    const size_t frame = sizeof kWordStart - 1 + sizeof kWordEnd - 1;
    const auto roomAfter = [&](size_t used) { return used + frame + 3 < kHeaderLine ? kHeaderLine - used - frame : 3; };
    size_t room = roomAfter(column);
    std::string out, word, token;
    for (unsigned char c : Latin1Of(text)) {
        token.clear();
        EncodeByte(c, true, false, token);
        if (!word.empty() && word.size() + token.size() > room) {
            out += kWordStart + word + kWordEnd + "\r\n ";
            word.clear();
            room = roomAfter(1);
        }
        word += token;
    }
    return out + kWordStart + word + kWordEnd;
}

// RFC 5322 specials and controls: a display name with one of them goes as a quoted string.
bool NeedsQuotes(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 32 || strchr("()<>[]:;@\\,.\"", c)) return true;
    return false;
}

// A header text: a line end inside it would end the header line, so it becomes a blank.
std::string HeaderText(std::string text)
{
    for (char& c : text)
        if (c == '\r' || c == '\n') c = ' ';
    return text;
}

std::string Trim(const std::string& text, const char* set)
{
    const size_t first = text.find_first_not_of(set);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

std::string Format(const char* format, ...)
{
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return n < 0 ? std::string() : std::string(buffer, size_t(n) < sizeof buffer ? size_t(n) : sizeof buffer - 1);
}

// "%d %b %Y %H:%M:%S" of UTC seconds, with English month names whatever the locale.
std::string DateText(int32_t seconds)
{
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t t = time_t(seconds);
    struct tm parts;
#ifdef _WIN32
    if (gmtime_s(&parts, &t) != 0) return std::string();
#else
    if (!gmtime_r(&t, &parts)) return std::string();
#endif
    return Format("%02d %s %04d %02d:%02d:%02d", parts.tm_mday, kMonths[parts.tm_mon % 12], parts.tm_year + 1900,
                  parts.tm_hour, parts.tm_min, parts.tm_sec);
}

// Attachment file n (0: the directory) as LegacyEntryFiles names it: its extension without the dot.
std::string SideFile(int n) { return AttachmentExtension(n).substr(1); }

uint32_t Word32(const uint8_t* bytes)
{
    uint32_t value;
    memcpy(&value, bytes, 4);
    return value;
}

class Writer {
public:
    Writer(const SendRec& record, LegacyEntryFiles& files, ByteSink& out, const LegacyClock& clock,
           const std::string& newMessageId)
        : record_(record), files_(files), out_(out), clock_(clock), newMessageId_(newMessageId),
          props_(files.Properties()), number2_(record.StatusTime)
    {
    }

    bool Run();

private:
    // Output: the first failed write ends the message.
    void Put(const std::string& text)
    {
        if (ok_ && !text.empty()) ok_ = out_.Write(text.data(), text.size());
    }

    bool HasProperty(uint32_t id) const { return props_ && props_->FindPart(id, 1) >= 0; }
    std::string PropertyBytes(uint32_t id, size_t max);
    std::string PropertyText(uint32_t id, size_t max);
    int32_t PropertyNumber(uint32_t id);
    std::vector<std::string> PropertyLines(uint32_t id, size_t max);

    int32_t ToUtc(int32_t local) const
    {
        return int32_t(uint32_t(local) + uint32_t(clock_.utcNow) - uint32_t(clock_.localNow));
    }
    std::string Boundary(int level) const
    {
        return Format("------_=_NextPart_%03d_%08X.%08X", level, unsigned(record_.JobID), unsigned(number2_));
    }
    std::string Delimiter() const { return Boundary(level_); }
    std::string Parameter(int level) const { return Boundary(level).substr(2); }
    void OpenLevel(const char* contentType)
    {
        Put(Format("\r\n%s\r\nContent-Type: %s;\r\n", Delimiter().c_str(), contentType));
        ++level_;
        ++opened_;
        Put(Format(" boundary=\"%s\"\r\n", Parameter(level_).c_str()));
    }
    void CloseLevel()
    {
        if (opened_ <= 0) return;
        Put("\r\n" + Delimiter() + "--\r\n");
        --opened_;
        if (level_ > 0) --level_;
    }

    void WriteHeader();
    void WriteAddresses(const char* name, uint32_t id);
    void WriteTaskHeaders();
    // Quoted-printable, or the bytes as they stand (a 7-bit text, a stored mail).
    void WriteTextLines(const std::string& data, bool quotedPrintable);
    void WriteAttachments();
    bool WriteAttachment(int number, const std::string& record, const std::string& contentId);
    std::string ContentIdOf(const std::string& name) const;
    void ChooseBoundaryNumber();

    const SendRec& record_;
    LegacyEntryFiles& files_;
    ByteSink& out_;
    const LegacyClock& clock_;
    const std::string& newMessageId_;
    PropertyStore* props_;
    uint32_t number2_;
    bool ok_ = true;
    int structure_ = 0;
    bool sevenBit_ = true;
    std::string body_;
    bool hasBody_ = false;
    std::string directory_;
    bool hasDirectory_ = false;
    std::string images_;
    int level_ = 0;
    int opened_ = 0;   // multipart levels open, the top one included
};

std::string Writer::PropertyBytes(uint32_t id, size_t max)
{
    if (!HasProperty(id)) return std::string();
    const int total = props_->Read(id, nullptr, 0, nullptr, 0);
    if (total <= 0) return std::string();
    std::vector<char> buffer(size_t(total) + 1);
    const int got = props_->Read(id, buffer.data(), int(buffer.size()), nullptr, 0);
    if (got <= 0) return std::string();
    std::string bytes(buffer.data(), size_t(got) < buffer.size() ? size_t(got) : buffer.size());
    if (bytes.size() > max) bytes.resize(max);
    return bytes;
}

// A text value ends at its first NUL.
std::string Writer::PropertyText(uint32_t id, size_t max)
{
    std::string text = PropertyBytes(id, max);
    const size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    return text;
}

int32_t Writer::PropertyNumber(uint32_t id)
{
    if (!HasProperty(id)) return 0;
    int32_t value = 0;
    return props_->Read(id, &value, 4, nullptr, 0) == 4 ? value : 0;
}

// The values of a recipient property: one a line, without the line end that each is stored with.
std::vector<std::string> Writer::PropertyLines(uint32_t id, size_t max)
{
    std::vector<std::string> lines;
    const std::string text = PropertyText(id, 1 << 20);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > max) line.resize(max);
        line = HeaderText(line);
        if (!Trim(line, " \t").empty()) lines.push_back(line);
    }
    return lines;
}

// The values of a recipient property (To, Cc, Reply-To) as one header: a name needing encoding goes
// as encoded words (a quoted string holds none), any other name in double quotes.
void Writer::WriteAddresses(const char* name, uint32_t id)
{
    std::string text;
    for (const std::string& value : PropertyLines(id, 511)) {
        const size_t lt = value.find('<');
        std::string item;
        if (lt != std::string::npos && lt > 0) {
            const std::string display = Trim(value.substr(0, lt), "\" ");
            const std::string address = value.substr(lt);
            if (display.empty()) {
                item = " " + address;
            } else if (NeedsWords(display)) {
                // The column of the words: after the header name, or after the blank of a continuation.
                item = " " + EncodedWords(display, (text.empty() ? strlen(name) : 0) + 2);
                item += LastLineLength(item) + address.size() + 1 > kHeaderLine ? "\r\n " : " ";
                item += address;
            } else {
                item = " \"" + QuotedPairs(display) + "\" " + address;
            }
        } else if (lt == 0) {
            item = " " + value;
        } else {
            const std::string address = LegacyExtractAddress(value.c_str(), false);
            if (address.empty()) continue;
            item = " <" + address + ">";
        }
        text += (text.empty() ? std::string(name) : std::string(",\r\n")) + item;
    }
    if (!text.empty()) Put(text + "\r\n");
}

void Writer::WriteTaskHeaders()
{
    const unsigned documentBits = (record_.Options >> 12) & 7;
    const unsigned documentType = documentBits == 5 ? 11 + (record_.ExtDocType >> 4) : documentBits;
    if ((record_.Flags & (0x10000000 | 0x40000)) || documentType != 15) return;
    std::string text = Format("X-Kerno-Task: %08X\r\n", unsigned(Word32(record_.TaskBytes)));
    const auto date = [&](const char* name, int32_t local) {
        if (local) text += Format("%s: %s UT\r\n", name, DateText(ToUtc(local)).c_str());
    };
    date("X-Kerno-StartTask", int32_t(record_.ArchiveProtocolPrinter));
    date("X-Kerno-StopTask", int32_t(record_.StopTime));
    date("X-Kerno-TaskCompleted", PropertyNumber(kPropTaskCompleted));
    if (const int32_t total = PropertyNumber(kPropTotalWork)) text += Format("X-Kerno-TotalWork: %d\r\n", total);
    if (const int32_t actual = PropertyNumber(kPropActualWork)) text += Format("X-Kerno-ActualWork: %d\r\n", actual);
    std::string companies;
    for (char c : PropertyText(kPropTaskCompanies, 1024))
        if (c != '\r' && c != '\n') companies += c;
    if (!companies.empty()) text += "X-Kerno-TaskCompanies: " + companies + "\r\n";
    if (const uint32_t statusTime = Word32(record_.TaskBytes + 4))
        text += Format("X-Kerno-Task-StatusTime: %08X\r\n", unsigned(statusTime));
    Put(text);
}

void Writer::WriteHeader()
{
    SendRec& record = const_cast<SendRec&>(record_);
    const std::string from = HeaderText(GetSendRecString(&record, kSRFrom));
    std::string display = HeaderText(PropertyText(kPropSenderName, 120));
    if (Trim(display, " ").empty()) display = HeaderText(GetSendRecString(&record, kSenderDisplay));
    std::string sender;
    if (Trim(display, " ").empty())
        sender = from;
    else if (NeedsWords(display))
        sender = EncodedWords(display, 6) + " <" + from + ">";
    else if (NeedsQuotes(display))
        sender = "\"" + QuotedPairs(display) + "\"<" + from + ">";
    else
        sender = display + "<" + from + ">";
    const std::string subject = HeaderText(GetSendRecString(&record, kSRSubject));
    Put("From: " + sender + "\r\n");
    Put("Subject: " + (NeedsWords(subject) ? EncodedWords(subject, 9) : subject) + "\r\n");
    WriteAddresses("To: ", kPropTo);
    WriteAddresses("Cc: ", kPropCc);
    WriteAddresses("Reply-To: ", kPropReplyTo);

    int32_t date = PropertyNumber(kPropDate);
    if (!date) date = int32_t(record_.StatusTime);
    date = date ? ToUtc(date) : clock_.utcNow;
    Put("Date: " + DateText(date) + " UT\r\n");
    WriteTaskHeaders();

    static const char* const kPriority[] = {"normal", "non-urgent", "urgent"};
    static const char* const kXPriority[] = {"3 (Normal)", "4 (Low)", "2 (High)"};
    static const char* const kImportance[] = {"normal", "low", "high"};
    unsigned priority = (record_.Options >> 2) & 3;
    if (priority == 3) priority = 0;
    Put(Format("Priority: %s\r\nX-Priority: %s\r\nImportance: %s\r\nX-Mailer: Norix by Zarvo Software, Germany\r\n"
               "X-Kerno-Sym: %d\r\n%sX-Kerno-Flags: %d\r\n",
               kPriority[priority], kXPriority[priority], kImportance[priority], int(record_.SymNumber),
               (record_.Flags & 0x200000) ? "X-Kerno-Cc: 1\r\n" : "", int(record_.Flags & 0x6320060)));
    const std::string messageId = HeaderText(PropertyText(kPropMessageId, 4096));
    if (!messageId.empty() && messageId.size() <= 99)
        Put("Message-ID: <" + messageId + ">\r\n");
    else if (!newMessageId_.empty())
        Put("Message-ID: " + newMessageId_ + "\r\n");

    std::string type;
    if ((structure_ & ~kHasText) == 0) {
        type = Format("Content-Type: text/plain;\r\n charset=\"iso-8859-1\"\r\nContent-Transfer-Encoding: %s\r\n",
                      sevenBit_ ? "7Bit" : "quoted-printable");
    } else if (structure_ & kMixed) {
        type = Format("Content-Type: multipart/mixed;\r\n boundary=\"%s\"\r\n", Parameter(0).c_str());
    } else if (structure_ & kRelated) {
        type = Format("Content-Type: multipart/related;\r\n type=\"multipart/alternative\";\r\n boundary=\"%s\"\r\n",
                      Parameter(0).c_str());
    } else {
        type = Format("Content-Type: multipart/alternative;\r\n boundary=\"%s\"\r\n", Parameter(0).c_str());
    }
    if ((structure_ & ~kHasText) != 0) opened_ = 1;
    Put("MIME-Version: 1.0\r\n" + type + "\r\n");
}

// Lines of OEM text as quoted-printable within 76 characters a line (a longer line goes on after a
// soft line break), or as they stand. A lone CR or LF ends a line as CR LF does; every line goes with
// CR LF.
void Writer::WriteTextLines(const std::string& data, bool quotedPrintable)
{
    std::string out;
    std::string line;
    const auto endLine = [&](const char* end) {
        // A dot alone on a line would end the data of an SMTP client that sends the file as it is.
        if (quotedPrintable && line == ".") line = "=2E";
        out += line;
        out += end;
        line.clear();
    };
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find_first_of("\r\n", start);
        size_t next = end == std::string::npos ? data.size() : end + 1;
        if (end == std::string::npos) end = data.size();
        else if (data[end] == '\r' && next < data.size() && data[next] == '\n') ++next;
        if (!quotedPrintable) {
            line.assign(data, start, end - start);
        } else {
            const std::string text = Latin1Of(data.substr(start, end - start));
            std::string token;
            for (size_t i = 0; i < text.size(); ++i) {
                token.clear();
                const uint8_t c = uint8_t(text[i]);
                // White space at a line's end is dropped by decoders unless it is escaped.
                if ((c == ' ' || c == '\t') && i + 1 == text.size())
                    token = Escape(c);
                else
                    EncodeByte(c, false, false, token);
                if (line.size() + token.size() + 1 > kQpLine) endLine("=\r\n");
                line += token;
            }
        }
        endLine("\r\n");
        start = next;
        if (out.size() >= 65536) {
            Put(out);
            out.clear();
        }
    }
    Put(out);
}

std::string Writer::ContentIdOf(const std::string& name) const
{
    for (size_t at = 0; at + kImageRecordSize <= images_.size(); at += kImageRecordSize) {
        const char* image = images_.data() + at;
        const std::string id(image, strnlen(image, 255));
        const std::string imageName(image + 255, strnlen(image + 255, 100));
        if (imageName.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; ++i) {
            const char a = name[i] >= 'A' && name[i] <= 'Z' ? char(name[i] + 32) : name[i];
            const char b = imageName[i] >= 'A' && imageName[i] <= 'Z' ? char(imageName[i] + 32) : imageName[i];
            same = a == b;
        }
        if (same && !id.empty()) return id;
    }
    return std::string();
}

// False when the data file cannot be read: the attachments end there.
bool Writer::WriteAttachment(int number, const std::string& record, const std::string& contentId)
{
    const uint16_t flags = uint16_t(uint8_t(record[2]) | uint8_t(record[3]) << 8);
    const std::string longName(record.data() + 85, strnlen(record.data() + 85, 119));
    const std::string shortName(record.data() + 59, strnlen(record.data() + 59, 18));
    const std::string name = HeaderText(longName.empty() ? shortName : longName);
    std::string data;
    if (!files_.Read(SideFile(number).c_str(), data)) return false;
    // The name as a quoted string, or as encoded words there (most readers take them) and in the form
    // of RFC 2231 for the disposition.
    const bool words = NeedsWords(name) || !FitsQuotedString(name);
    const std::string quoted = words ? EncodedWords(name, 7) : QuotedPairs(name);
    const std::string filename =
        words ? ExtendedParameter("filename", Latin1Of(name), "iso-8859-1") : "filename=\"" + quoted + "\"";
    const std::string disposition = "Content-Disposition: attachment;\r\n " + filename + "\r\n";
    if (flags & 0x10) {
        // A stored mail goes as a message part when its bytes can stand there as they are: readers
        // take a message part's text as the message itself, whatever transfer encoding it names. Its
        // coding says what the bytes are. Any other goes as the file it is, in Base64.
        ContentShape shape;
        shape.Feed(data.data(), data.size());
        if (shape.FitsUnencoded()) {
            Put(Format("\r\n%s\r\nContent-Type: message/rfc822;\r\n name=\"", Delimiter().c_str()) + quoted +
                "\"\r\nContent-Transfer-Encoding: " + (shape.Highest() >= 128 ? "8Bit" : "7Bit") + "\r\n" +
                disposition + "\r\n");
            // Its bytes as they are: the line break before the next delimiter belongs to the delimiter.
            Put(data);
            return true;
        }
    }
    Put(Format("\r\n%s\r\nContent-Type: application/octet-stream; name=\"", Delimiter().c_str()) + quoted +
        "\"\r\nContent-Transfer-Encoding: base64\r\n" +
        (contentId.empty() ? disposition : "Content-ID: <" + HeaderText(contentId) + ">\r\n") + "\r\n");
    std::string lines;
    char line[80];
    for (size_t at = 0; at < data.size(); at += 54) {
        const size_t n = data.size() - at < 54 ? data.size() - at : 54;
        const int length = Base64EncodeLine(reinterpret_cast<const unsigned char*>(data.data()) + at, int(n), line, true);
        lines.append(line, size_t(length));
        if (lines.size() >= 65536) {
            Put(lines);
            lines.clear();
        }
    }
    Put(lines);
    return true;
}

void Writer::WriteAttachments()
{
    if (!(record_.Options & 0x100) || !hasDirectory_) return;
    const size_t count = directory_.size() / kDirectoryRecordSize;
    const auto record = [&](size_t i) { return directory_.substr(i * kDirectoryRecordSize, kDirectoryRecordSize); };
    const auto nameOf = [](const std::string& r) {
        const std::string longName(r.data() + 85, strnlen(r.data() + 85, 119));
        return longName.empty() ? std::string(r.data() + 59, strnlen(r.data() + 59, 18)) : longName;
    };
    const bool alternatives = (structure_ & (kHasHtml | kHasRichText)) != 0;
    bool imagesDone = false;
    if ((structure_ & kMixed) && (structure_ & kRelated)) {
        // The related level exists only around an alternative; without one the images stand in the
        // mixed level.
        if (alternatives) CloseLevel();
        for (size_t i = 0; i < count; ++i) {
            const std::string r = record(i);
            const std::string name = nameOf(r);
            if (name.empty()) continue;
            const std::string id = ContentIdOf(name);
            if (!id.empty() && !WriteAttachment(int(i) + 1, r, id)) return;
        }
        imagesDone = true;
    }
    if ((structure_ & (kMixed | kRelated)) && alternatives) CloseLevel();
    for (size_t i = 0; i < count; ++i) {
        const std::string r = record(i);
        const std::string name = nameOf(r);
        if (name.empty()) continue;
        const std::string id = ContentIdOf(name);
        if (imagesDone && !id.empty()) continue;
        if (!WriteAttachment(int(i) + 1, r, id)) return;
    }
}

// The boundaries' second number: one whose delimiters occur in no part that goes as it stands (the
// text, when it is 7-bit, and the stored mails); the others are encoded, and their encodings write no
// "=" of a boundary.
void Writer::ChooseBoundaryNumber()
{
    BoundaryScan scan(record_.JobID);
    if (sevenBit_) scan.Feed(body_.data(), body_.size());
    if ((record_.Options & 0x100) && hasDirectory_) {
        for (size_t i = 0; i + kDirectoryRecordSize <= directory_.size(); i += kDirectoryRecordSize) {
            if (!(uint8_t(directory_[i + 2]) & 0x10)) continue;
            std::string data;
            const int number = int(i / kDirectoryRecordSize) + 1;
            if (files_.Read(SideFile(number).c_str(), data)) scan.Feed(data.data(), data.size());
        }
    }
    number2_ = scan.FreeNumber(record_.StatusTime);
}

bool Writer::Run()
{
    hasBody_ = files_.Read("001", body_);
    if (hasBody_) structure_ |= kHasText;
    // A text goes as it stands only when it is 7-bit and no line is longer than a message line may be;
    // else quoted-printable carries it unchanged.
    ContentShape shape;
    shape.Feed(body_.data(), body_.size());
    sevenBit_ = shape.Highest() <= 126 && !shape.LongLines();
    if (HasProperty(kPropHtml)) structure_ |= kHasHtml;
    if (HasProperty(kPropRichText)) structure_ |= kHasRichText;
    images_ = PropertyBytes(kPropImages, size_t(1) << 24);
    const size_t imageCount = images_.size() / kImageRecordSize;
    hasDirectory_ = files_.Read(SideFile(0).c_str(), directory_);
    if (record_.Options & 0x100) {
        if (imageCount == 0 || !hasDirectory_ || directory_.size() / kDirectoryRecordSize != imageCount)
            structure_ |= kMixed;
        if (imageCount > 0) structure_ |= kRelated;
    }
    ChooseBoundaryNumber();

    WriteHeader();
    const bool textOnly = (structure_ & ~kHasText) == 0;
    const bool alternatives = (structure_ & (kHasHtml | kHasRichText)) != 0;
    if (!textOnly) {
        Put("This message is in MIME format. Since your mail reader does not understand\r\n"
            "this format, some or all of this message may not be legible.\r\n");
        if (alternatives) {
            if ((structure_ & kMixed) && (structure_ & kRelated))
                OpenLevel("multipart/related;\r\n type=\"multipart/alternative\"");
            if (structure_ & (kMixed | kRelated)) OpenLevel("multipart/alternative");
        }
        if (hasBody_)
            Put(Format("\r\n%s\r\nContent-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: %s\r\n\r\n",
                       Delimiter().c_str(), sevenBit_ ? "7Bit" : "quoted-printable"));
    }
    WriteTextLines(body_, !sevenBit_);
    if (!textOnly) {
        // The HTML of an old message names windows-1252 in its META tag, and the bytes written are
        // that code page's: the part says the same.
        const struct {
            int bit;
            uint32_t id;
            const char* type;
            const char* charset;
        } texts[] = {{kHasHtml, kPropHtml, "text/html", "windows-1252"},
                     {kHasRichText, kPropRichText, "text/richtext", "iso-8859-1"}};
        for (const auto& text : texts) {
            if (!(structure_ & text.bit)) continue;
            Put(Format("\r\n%s\r\nContent-Type: %s; charset=%s\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n",
                       Delimiter().c_str(), text.type, text.charset));
            WriteTextLines(PropertyText(text.id, size_t(1) << 30), true);
        }
        WriteAttachments();
        while (opened_ > 0) CloseLevel();
    }
    return ok_;
}

} // namespace

size_t QpEncodeLine(const char* text, size_t length, size_t limit, std::string& output, bool wordMode, bool keepEquals)
{
    const size_t room = limit > 20 ? limit - 10 : limit;
    const size_t before = output.size();
    const std::string latin1 = Latin1Of(std::string(text, length));
    std::string line;
    std::string token;
    for (const char c : latin1) {
        token.clear();
        EncodeByte(uint8_t(c), wordMode, keepEquals, token);
        if (line.size() + token.size() > room) break;
        line += token;
    }
    if (!wordMode && !line.empty()) {
        if (line.back() != '\n') line += "\r\n";
        else if (line.size() < 2 || line[line.size() - 2] != '\r') line.insert(line.size() - 1, "\r");
    }
    output += line;
    return output.size() - before;
}

std::string LegacyExtractAddress(const char* input, bool fallback)
{
    if (!input) return std::string();
    const auto hex = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    const auto delimiter = [](unsigned char c) { return c != 0 && (strchr("()[]{}<>\"\\ ,:;+'", c) || c == 0xF7); };
    std::string raw(input, strnlen(input, 1023));
    for (char& c : raw)
        if (c == '+' || c == '%') c = '=';
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '=' && i + 2 < raw.size() + 0 && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
            const char byte = char(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
            text += byte ? byte : ' ';
            i += 2;
        } else {
            text += raw[i];
        }
    }
    return FindAddress(text, fallback, {delimiter, false});
}

bool WriteLegacyMessage(const SendRec& record, LegacyEntryFiles& files, ByteSink& output, const LegacyClock& clock,
                        const std::string& newMessageId)
{
    return Writer(record, files, output, clock, newMessageId).Run();
}

} // namespace knapi
