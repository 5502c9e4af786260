// The header of a composed message: the sequence of header steps and the built-in handlers that take
// their values from the entry record and the entry's property file. Header texts of entries and of
// received mail are encoded as RFC 2047 words for the header charset; none of them carries a line
// break into the header.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "core/knp.h"
#include "propfile.h"
#include "sendrec.h"
#include "core/xformat.h"
#include "formats/convert/textconvert.h"
#include "formats/mailimport/addressparse.h"
#include "formats/mimecompose/composerrun.h"
#include "formats/mimeexport/messageid.h"
#include "formats/mimeexport/partcontent.h"

namespace knapi {

namespace {

// Size in bytes of the buffer PropertyText reads a property value into; NextRecipient reads at
// most one byte less than this into the work buffer.
const int kValueSize = 4096;

// Indexed by tm_wday, where gmtime counts 0 as Sunday.
const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, where gmtime counts 0 as January.
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A header value of one line: line breaks become blanks.
std::string OneLine(const char* text)
{
    // A null text gives an empty string.
    std::string s = text ? text : "";
    // Each CR and each LF becomes its own blank, so the length is kept: "a\r\nb" becomes "a  b"
    // with two blanks.
    for (char& ch : s)
        if (ch == '\r' || ch == '\n') ch = ' ';
    return s;
}

std::string Trim(const std::string& s, const char* set)
{
    // Example: Trim("  \"Team, A\" ", "\" ") keeps the span from 'T' to 'A' and gives "Team, A".
    const size_t a = s.find_first_not_of(set);
    // An empty string, or one made only of characters from the set, gives an empty result rather
    // than calling substr with npos.
    if (a == std::string::npos) return std::string();
    const size_t b = s.find_last_not_of(set);
    return s.substr(a, b - a + 1);
}

// The first text value of a property; empty when it is missing.
std::string PropertyText(PropertyHandle* h, int id, int size = kValueSize)
{
    if (!h) return std::string();
    // One byte more than the read may fill, so the text stays terminated even when the value takes
    // all size bytes.
    std::string buffer(size_t(size) + 1, '\0');
    const int n = KNReadProperty(h, unsigned(id), &buffer[0], size, nullptr, 0);
    // A failed read and an empty value both count as missing.
    if (n <= 0) return std::string();
    // The result is cut at the first zero byte among the n bytes read, so only the first value is
    // kept: "ab\0cd\0" read with n = 6 gives "ab".
    buffer.resize(strnlen(buffer.c_str(), size_t(n)));
    return buffer;
}

bool PropertyNumber(PropertyHandle* h, int id, int32_t* value)
{
    if (!h) return false;
    int32_t v = 0;
    // Only a read of exactly four bytes counts; on any other result *value is left as it was, so
    // callers set a default first.
    if (KNReadProperty(h, unsigned(id), &v, sizeof v, nullptr, 0) != 4) return false;
    *value = v;
    return true;
}

// The document type of the record: bits 12 to 14 of Options, or 11 plus the high four bits of
// ExtDocType when those bits are 5.
int DocumentType(const SendRec* r)
{
    // Example: Options 0x5000 gives type 5, and ExtDocType 0x40 then gives 11 + 4 = 15, the type
    // TaskHeaders looks for.
    const int type = (r->Options >> 12) & 7;
    return type == 5 ? 11 + (r->ExtDocType >> 4) : type;
}

// This is the charset that ReadCharsets or a caller set; ReadCharsets falls back to iso-8859-1
// when property 232 is empty.
const char* HeaderCharset(ComposerRunState* run) { return StrCacheData(&run->context->headerCharset); }

// Appends the address line of one address to the text.
void FormatAddressLine(ComposerRunState* run, StrCache* text, const char* prefix, int* column)
{
    MimeComposerContext* c = run->context;
    // In UTF-8 mode the address goes out as it is; otherwise it is converted from OEM to
    // iso-8859-1 below.
    const bool utf8 = (c->mode & kModeUtf8Headers) != 0;
    StrCacheAppend(text, prefix, -1);
    // A prefix that breaks the line starts the column anew: words begun beyond the line's end would
    // split a name into empty and broken words.
    const char* lineStart = strrchr(prefix, '\n');
    *column = lineStart ? int(strlen(lineStart + 1)) : *column + int(strlen(prefix));
    std::string address = OneLine(StrCacheData(&c->address));
    if (!utf8 && !address.empty()) {
        // The conversion target gets twice the source length plus 8 bytes of room.
        std::string converted(address.size() * 2 + 8, '\0');
        ConvertString(address.c_str(), &converted[0], int(converted.size()), "oem", "iso-8859-1", &c->trace);
        // The result is cut back to the converted text's C length so no trailing zero bytes stay
        // in the string.
        converted.resize(strlen(converted.c_str()));
        address = converted;
    }
    const std::string name = OneLine(StrCacheData(&c->displayName));
    // With no display name, only the bare address is written, without angle brackets.
    if (name.empty()) {
        StrCacheAppend(text, address.c_str(), -1);
        return;
    }
    StrCache encoded;
    InitStrCache(&encoded, &c->trace);
    // The column is passed in and out, so the encoder counts on from where the prefix left off.
    EncodeHeaderWords(run, name.c_str(), &encoded, column);
    const char* e = StrCacheData(&encoded);
    // Example: a column of 30 after the name and a 45-byte address give 80 > 76, so the address
    // moves to a folded continuation line " <...>".
    const bool wrap = int(address.size()) + *column + 5 > 76;
    // When the name encodes to nothing, only the address is written.
    if (!*e) {
        StrCacheAppend(text, address.c_str(), -1);
    } else if (strstr(e, "=?")) {
        StrCacheAppendFormat(text, wrap ? "%s\r\n <%s>" : "%s <%s>", e, address.c_str());
    } else {
        // A quoted string keeps its quotes and backslashes only escaped.
        std::string quoted;
        for (const char* p = e; *p; ++p) {
            if (*p == '"' || *p == '\\') quoted += '\\';
            quoted += *p;
        }
        StrCacheAppendFormat(text, wrap ? "\"%s\"\r\n <%s>" : "\"%s\" <%s>", quoted.c_str(), address.c_str());
    }
    // Every path after InitStrCache reaches this free; the early return above comes before the
    // cache is set up.
    FreeStrCache(&encoded);
}

// Steps 9, 11, 12 and 13: one header of addresses. To and Cc go on until the list ends; Reply-To goes
// on while the entry's own lines give its addresses (a caller that answers the step gives one).
int SendAddresses(ComposerRunState* run, int step)
{
    MimeComposerContext* c = run->context;
    const char* name;
    switch (step) {
    case 9: name = "From: "; break;
    case 11: name = "To: "; break;
    case 12: name = "Cc: "; break;
    case 13: name = "Reply-To: "; break;
    default:
        ConverterTrace(&c->trace, kTraceError, "Invalid Command in SendAddresses (%d)\n", step);
        name = "X-Norix-Addr: ";
        break;
    }
    // Only To and Cc are lists; From writes a single entry, and Reply-To continues only while
    // NextRecipient supplies its entries.
    const bool list = step == 11 || step == 12;
    // Both the index and the read position are reset, so NextRecipient reads each property from
    // its first value for every header.
    c->addressIndex = 0;
    run->addressPosition = 0;
    int column = 0;
    int written = 0;
    for (;;) {
        // The fields are cleared before each ask, so an answer that sets neither of them writes
        // nothing.
        StrCacheClear(&c->displayName);
        StrCacheClear(&c->address);
        run->addressFromEntry = false;
        int r = AskStep(run, step);
        // kStepSpecial ends the list; NextRecipient returns it when the property has no more
        // values or there is no property file.
        if (r == kStepSpecial) break;
        // A list that was begun is still ended, so that the header stays whole.
        if (r == kStepSkipped && written > 0) break;
        // Abort is passed on. A skip before any address is written returns kStepSkipped, so no
        // empty fallback header is written below.
        if (r != kStepGo) return r;
        // An entry with neither name nor address is passed over, but the index still moves on.
        if (StrCacheLength(&c->address) > 0 || StrCacheLength(&c->displayName) > 0) {
            StrCacheClear(&run->secondText);
            // The first address gets the header name. Later ones get ",\r\n ", which ends the
            // previous line, so the column restarts at 1: the length of " " after the '\n'.
            FormatAddressLine(run, &run->secondText, written == 0 ? name : ",\r\n ", &column);
            run->current = &run->secondText;
            r = EmitStep(run, step);
            if (r != kStepGo) return r;
            ++written;
        }
        ++c->addressIndex;
        // From stops after one pass; Reply-To stops once the last entry did not come from the
        // built-in handler.
        if (!list && !(step == 13 && run->addressFromEntry)) break;
    }
    // One CRLF closes the header after its last address.
    if (written > 0) return EmitText(run, step, "\r\n");
    // To and From are always present: with nothing written, they go out as empty lines, while Cc
    // and Reply-To are left out.
    if (step == 11) return EmitText(run, step, "To:\r\n");
    if (step == 9) return EmitText(run, step, "From:\r\n");
    return kStepGo;
}

// The next value of the To (25), Cc (26) or Reply-To (24) property, split into display name and
// address.
int NextRecipient(ComposerRunState* run, int id)
{
    MimeComposerContext* c = run->context;
    // Without a property file the list simply ends.
    if (!c->entryProperties) return kStepSpecial;
    char* buffer = c->workBuffer;
    // The read position advances with each read, so successive calls return successive values of
    // the property.
    const int n = KNReadProperty(c->entryProperties, unsigned(id), buffer, kValueSize - 1, &run->addressPosition, 2);
    if (n <= 0) return kStepSpecial;
    // The terminator index is clamped so it stays inside kValueSize bytes.
    buffer[n < kValueSize ? n : kValueSize - 1] = 0;
    const std::string value = Trim(OneLine(buffer), " \t");
    run->addressFromEntry = true;
    // The last '<' marks the address. For "\"Team, A\" <box>", lt is 10, the address comes from
    // "<box>", and substr(0, 9) trimmed of quotes and blanks gives "Team, A".
    const size_t lt = value.rfind('<');
    if (lt != std::string::npos) {
        StrCacheSetText(&c->address, ExtractAddress(value.c_str() + lt, false).c_str(), -1);
        // A value that starts with '<' has no display name.
        if (lt > 0) StrCacheSetText(&c->displayName, Trim(value.substr(0, lt - 1), "\" ").c_str(), -1);
        return kStepGo;
    }
    // Without angle brackets, the whole value is tried as an address. If none comes out, the value
    // is kept as a display name alone, which SendAddresses still writes.
    const std::string address = ExtractAddress(value.c_str(), false);
    if (address.empty())
        StrCacheSetText(&c->displayName, Trim(value, "\" ").c_str(), -1);
    else
        StrCacheSetText(&c->address, address.c_str(), -1);
    return kStepGo;
}

// A line "name: value" from the step text, ended by one CRLF.
int NamedHeader(ComposerRunState* run, int step, const char* name)
{
    const int r = AskStep(run, step);
    // A skip or abort is returned unchanged, and the header line is left out.
    if (r != kStepGo) return r;
    StrCacheSetText(&run->secondText, name, -1);
    StrCacheAppendStrCache(&run->secondText, &run->stepText);
    StrCacheEndLine(&run->secondText);
    // stepText is emptied because handlers append to it, and the next step must start empty.
    StrCacheClear(&run->stepText);
    run->current = &run->secondText;
    return EmitStep(run, step);
}

int SubjectStep(ComposerRunState* run)
{
    const int r = AskStep(run, 10);
    if (r != kStepGo) return r;
    // The subject is flattened before encoding, so it cannot carry a line break into the header.
    const std::string subject = OneLine(StrCacheData(&run->stepText));
    StrCacheSetText(&run->secondText, "Subject: ", -1);
    // 9 is the length of "Subject: ", so the encoder folds with the header name counted.
    int column = 9;
    EncodeHeaderWords(run, subject.c_str(), &run->secondText, &column);
    StrCacheEndLine(&run->secondText);
    run->current = &run->secondText;
    return EmitStep(run, 10);
}

int DateStep(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    // The date is reset before the ask. A handler that answers step 14 without setting it still
    // gets the current time below.
    c->date = 0;
    const int r = AskStep(run, 14);
    if (r != kStepGo) return r;
    // The built-in handler already sets UtcNow; this covers other answers that leave the date at
    // 0.
    if (c->date == 0) c->date = UtcNow();
    char date[64];
    FormatRfc822Date(c->date, date, sizeof date);
    std::string line = std::string("Date: ") + date + "\r\n";
    return EmitText(run, 14, line.c_str());
}

int PriorityStep(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    int r = AskStep(run, 15);
    if (r != kStepGo) return r;
    static const char* const kLines[3][3] = {
        {"Priority: normal\r\n", "X-Priority: 3 (Normal)\r\n", "Importance: normal\r\n"},
        {"Priority: non-urgent\r\n", "X-Priority: 4 (Low)\r\n", "Importance: low\r\n"},
        {"Priority: urgent\r\n", "X-Priority: 2 (High)\r\n", "Importance: high\r\n"},
    };
    // The priority comes from bits 2 and 3 of Options (0 to 3). Row 0 is normal, 1 is low and 2 is
    // high; 3 and any larger value fall back to normal.
    const int p = c->priority > 2 ? 0 : c->priority;
    // All three header forms of the priority are written. Only an abort stops the loop, and the
    // last line's result is returned.
    for (const char* line : kLines[p])
        if ((r = EmitText(run, 15, line)) == kStepAbort) return r;
    return r;
}

int SensitivityStep(ComposerRunState* run)
{
    const int r = AskStep(run, 25);
    if (r != kStepGo) return r;
    // The value is the one from property 310 set at step 25; any value other than 1, 2 or 3 writes
    // no header.
    switch (run->context->sensitivity) {
    case 1: return EmitText(run, 25, "Sensitivity: Personal\r\n");
    case 2: return EmitText(run, 25, "Sensitivity: Private\r\n");
    case 3: return EmitText(run, 25, "Sensitivity: Company-Confidential\r\n");
    default: return kStepSkipped;
    }
}

int RepeatStep(ComposerRunState* run, int step)
{
    int r;
    // Asks and emits until either call gives something other than kStepGo, so a step can add
    // several lines. The result that ended the loop is returned; only kStepAbort stops
    // ComposeHeader.
    while ((r = AskStep(run, step)) == kStepGo && (r = EmitStep(run, step)) == kStepGo) {
    }
    return r;
}

// Step 23: the Message-ID from property 15, or the tracking form, or a new one: a message without one
// cannot be answered in its thread.
int MessageIdValue(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    SendRec* r = RunRecord(run);
    // A stored ID from property 15 wins. It is flattened and wrapped in angle brackets.
    const std::string stored = OneLine(PropertyText(c->entryProperties, 15).c_str());
    if (!stored.empty()) {
        StrCacheAppendFormat(&run->stepText, "<%s>", stored.c_str());
        return kStepGo;
    }
    const std::string from = OneLine(GetSendRecString(r, kSRFrom));
    // The domain is the part after the last '@' of the From address.
    const size_t at = from.rfind('@');
    if ((r->Flags & 0x2000000) && at != std::string::npos) {
        // The tracking form joins the fixed text with the two tracking numbers as 8 hex digits
        // each. Example: record 0x1A and job 2 give "<KOVX.0000001A00000002@domain>".
        StrCacheAppendFormat(&run->stepText, "<%s.%08lX%08lX@%s>", "KOVX", (unsigned long)r->TrackingRecNo,
                             (unsigned long)r->TrackingJobID, from.c_str() + at + 1);
        return kStepGo;
    }
    // This path sets the text, while the two paths above append to it.
    StrCacheSetText(&run->stepText, NewMessageId(from.c_str()).c_str(), -1);
    return kStepGo;
}

// Step 24: the task headers of a task message.
int TaskHeaders(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    SendRec* r = RunRecord(run);
    // Task headers are written only for document type 15 and only when neither flag bit is set;
    // otherwise the step is skipped.
    if ((r->Flags & (0x10000000 | 0x40000)) || DocumentType(r) != 15) return kStepSkipped;
    StrCache* t = &run->stepText;
    uint32_t state = 0, statusTime = 0;
    // The first four task bytes hold the state and the next four the status time; memcpy reads
    // them at any alignment.
    memcpy(&state, r->TaskBytes, 4);
    memcpy(&statusTime, r->TaskBytes + 4, 4);
    StrCacheAppendFormat(t, "X-Kerno-Task: %08X\r\n", state);
    // Writes a date header only for a non-zero local time, converted to UTC and marked "UT".
    auto date = [&](const char* name, int32_t local) {
        if (local == 0) return;
        char text[128];
        SprintfExtended(text, sizeof text, "%DT{%d %b %Y %H:%M:%S}", LocalToUtc(local));
        StrCacheAppendFormat(t, "%s: %s UT\r\n", name, text);
    };
    date("X-Kerno-StartTask", int32_t(r->ArchiveProtocolPrinter));
    date("X-Kerno-StopTask", int32_t(r->StopTime));
    int32_t completed = 0, total = 0, actual = 0;
    // The completion date comes from property 201. Total and actual work are written only when
    // read and non-zero.
    if (PropertyNumber(c->entryProperties, 201, &completed)) date("X-Kerno-TaskCompleted", completed);
    if (PropertyNumber(c->entryProperties, 202, &total) && total) StrCacheAppendFormat(t, "X-Kerno-TotalWork: %d\r\n", total);
    if (PropertyNumber(c->entryProperties, 203, &actual) && actual) StrCacheAppendFormat(t, "X-Kerno-ActualWork: %d\r\n", actual);
    for (int id : {204, 205}) {
        // The values of properties 204 and 205 (at most 1024 bytes each) lose their line breaks
        // entirely, unlike OneLine, which turns them into blanks.
        std::string text = PropertyText(c->entryProperties, id, 1024);
        std::string flat;
        for (char ch : text)
            if (ch != '\r' && ch != '\n') flat += ch;
        if (!flat.empty())
            StrCacheAppendFormat(t, id == 204 ? "X-Kerno-TaskCompanies: %s\r\n" : "X-Kerno-TaskResources: %s\r\n",
                                 flat.c_str());
    }
    if (statusTime) StrCacheAppendFormat(t, "X-Kerno-Task-StatusTime: %08X\r\n", statusTime);
    // With flag 0x2000000 set, the tracking numbers go into the Message-ID instead (see
    // MessageIdValue), so this header is written only when it is clear.
    if (!(r->Flags & 0x2000000))
        StrCacheAppendFormat(t, "X-Kerno-Task-IDS: %08lX%08lX\r\n", (unsigned long)r->TrackingRecNo,
                             (unsigned long)r->TrackingJobID);
    return kStepGo;
}

// Step 5: the charsets from the entry's properties.
void ReadCharsets(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    struct {
        StrCache* cache;
        int id;
    } rows[] = {{&c->plainCharset, 231}, {&c->htmlCharset, 230}, {&c->headerCharset, 232}};
    for (const auto& row : rows) {
        // A charset that is already set is kept; the property fills only empty ones.
        if (StrCacheLength(row.cache) > 0) continue;
        // A charset name goes into quoted parameters: control characters and quotes are left out.
        std::string value;
        // At most 64 bytes are read, then trimmed of blanks and line breaks.
        for (char ch : Trim(PropertyText(c->entryProperties, row.id, 64), " \t\r\n"))
            if (static_cast<unsigned char>(ch) >= 0x20 && ch != '"') value += ch;
        if (!value.empty())
            StrCacheSetText(row.cache, value.c_str(), -1);
        else if (row.id == 232)
            StrCacheSetText(row.cache, "iso-8859-1", -1);
    }
}

// Step 7: whether the body text can go as it stands: all 7-bit, and no line longer than a message
// line may be. A longer line goes quoted-printable, as 8-bit text does, instead of being broken.
void ScanBody(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    OpenBodyFile(run);
    // With no body file, the 7-bit flag is left as it was.
    if (!c->bodyFile) return;
    ContentShape shape;
    // The whole file is fed through the shape counter, one work-buffer-sized piece at a time.
    for (size_t n; (n = knpfread(c->workBuffer, 1, sizeof c->workBuffer, c->bodyFile)) > 0;) shape.Feed(c->workBuffer, n);
    // The body counts as 7-bit only when every byte is below 128 and no line is too long; either
    // failure clears the flag.
    if (shape.Highest() < 128 && !shape.LongLines())
        c->mode |= kModeSevenBitBody;
    else
        c->mode &= ~kModeSevenBitBody;
    // The file is rewound so the body can later be written from its start.
    knpfseek(c->bodyFile, 0, SEEK_SET);
}

// Step 8: the two numbers of the boundaries.
void BoundaryNumbers(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    SendRec* r = RunRecord(run);
    uint32_t number1 = r->JobID;
    // When JobID is 0, the hex extension of the entry's file name is used instead: "entry.1A2"
    // gives 0x1A2. With no dot, no hex digits or a zero value, the fixed fallback applies.
    if (number1 == 0) {
        const char* name = GetSendRecString(r, kSRFileName);
        const char* dot = strrchr(name, '.');
        unsigned value = 0;
        if (dot && sscanf(dot + 1, "%x", &value) == 1) number1 = value;
        if (number1 == 0) number1 = 0x59C2F1;
    }
    c->boundary.number1 = number1;
    // FreeBoundaryNumber searches from the status time, or from the current time when the status
    // time is 0.
    c->boundary.number2 = FreeBoundaryNumber(run, number1, r->StatusTime ? r->StatusTime : uint32_t(UtcNow()));
}

} // namespace

void FormatRfc822Date(int32_t utcSeconds, char* output, int size)
{
    // With no output or no room, nothing is written.
    if (!output || size <= 0) return;
    output[0] = 0;
    // The value -1 is written as the text "-1" instead of a date.
    if (utcSeconds == -1) {
        snprintf(output, size_t(size), "-1");
        return;
    }
    const time_t t = utcSeconds;
    const struct tm* parts = gmtime(&t);
    // If gmtime cannot convert the time, the output stays an empty string.
    if (!parts) return;
    int year = parts->tm_year;
    // tm_year counts years since 1900, so 70 becomes 1970.
    if (year < 1900) year += 1900;
    // A year still below 1970 is moved forward one century.
    if (year < 1970) year += 100;
    // An out-of-range weekday drops both the name and its comma; an out-of-range month falls back
    // to "Jan".
    const char* weekday = parts->tm_wday >= 0 && parts->tm_wday <= 6 ? kWeekdays[parts->tm_wday] : nullptr;
    const int month = parts->tm_mon >= 0 && parts->tm_mon <= 11 ? parts->tm_mon : 0;
    // The time comes from gmtime, so the zone is always +0000.
    snprintf(output, size_t(size), "%s%s%d %s %04d %02d:%02d:%02d +0000", weekday ? weekday : "", weekday ? ", " : "",
             parts->tm_mday, kMonths[month], year, parts->tm_hour, parts->tm_min, parts->tm_sec);
}

void EncodeHeaderWords(ComposerRunState* run, const char* text, StrCache* output, int* column)
{
    MimeComposerContext* c = run->context;
    const std::string line = OneLine(text);
    const char* charset = HeaderCharset(run);
    if (c->mode & kModeUtf8Headers) {
        // A UTF-8 text that the header charset cannot hold goes out in a charset that holds it.
        bool plain = true;
        // The text counts as plain only when every byte is below 0x80; plain text keeps the header
        // charset.
        for (unsigned char ch : line) plain = plain && ch < 0x80;
        if (!plain) {
            // For non-ASCII text, FindTextCharset picks a charset that holds it, and utf-8 is used
            // when none is found.
            const char* fits = FindTextCharset(&c->trace, line.c_str(), nullptr, charset);
            charset = fits ? fits : "utf-8";
        }
        EncodeHeaderValue(line.c_str(), output, column, 0, charset, &c->trace);
    } else {
        // Outside UTF-8 mode, the text is taken as OEM and encoded for the header charset.
        EncodeOemHeaderValue(line.c_str(), output, column, 0, charset, &c->trace);
    }
}

int RunHeaderStep(ComposerRunState* run, int step)
{
    MimeComposerContext* c = run->context;
    SendRec* r = RunRecord(run);
    StrCache* t = &run->stepText;
    switch (step) {
    case 2: StrCacheSetText(&c->entryName, GetSendRecString(r, kSRFileName), -1); return kStepGo;
    case 5: ReadCharsets(run); return kStepGo;
    // ComposeHeader asks step 6 only when the plain or the header charset is still empty; this
    // handler fills only the plain and HTML ones.
    case 6:
        if (StrCacheLength(&c->plainCharset) == 0) {
            StrCacheSetText(&c->plainCharset, "iso-8859-1", -1);
            ConverterTrace(&c->trace, kTraceError, "Default Plain Text Charset set to iso-8859-1\n");
        }
        if (StrCacheLength(&c->htmlCharset) == 0) {
            StrCacheSetText(&c->htmlCharset, "iso-8859-1", -1);
            ConverterTrace(&c->trace, kTraceError, "Default HTML Charset set to iso-8859-1\n");
        }
        return kStepGo;
    case 7: ScanBody(run); return kStepGo;
    case 8: BoundaryNumbers(run); return kStepGo;
    case 9:
        // Display name: property 28, else record string 55; neither is read when no property file
        // is open.
        StrCacheSetText(&c->address, GetSendRecString(r, kSRFrom), -1);
        if (c->entryProperties) {
            std::string name = PropertyText(c->entryProperties, 28);
            if (name.empty()) name = GetSendRecString(r, 55);
            StrCacheSetText(&c->displayName, name.c_str(), -1);
        }
        return kStepGo;
    case 10: StrCacheSetText(t, GetSendRecString(r, kSRSubject), -1); return kStepGo;
    case 11: return NextRecipient(run, 25);
    case 12: return NextRecipient(run, 26);
    case 13: {
        // The lines of the reply address, each a name and an address as To and Cc hold them.
        const int result = NextRecipient(run, 24);
        // A Reply-To property with no value at all skips the header. Running out after at least
        // one value ends the list normally.
        return result == kStepSpecial && c->addressIndex == 0 ? kStepSkipped : result;
    }
    case 14: c->date = UtcNow(); return kStepGo;
    // These two bits of Options give priorities 0 to 3, which PriorityStep maps to header rows.
    case 15: c->priority = uint16_t((r->Options >> 2) & 3); return kStepGo;
    case 16: StrCacheAppendFormat(t, "Norix by Zarvo Software, Germany, Mime Converter %d.%d", 101, 20); return kStepGo;
    case 17:
        // Steps 17 and 19 need a real record; without one, RunRecord falls back to the spare
        // record.
        if (!run->hasRecord) return kStepSkipped;
        StrCacheAppendFormat(t, "%d", int(r->SymNumber));
        return kStepGo;
    case 18:
        if (!(r->Flags & 0x200000)) return kStepSkipped;
        StrCacheSetText(t, "1", -1);
        return kStepGo;
    case 19:
        if (!run->hasRecord) return kStepSkipped;
        // The mask keeps only these bits of the record's flags, written as a decimal number.
        StrCacheAppendFormat(t, "%u", unsigned(r->Flags & 0x6320060));
        return kStepGo;
    case 20:
        // A zero expiry time leaves the header out. Otherwise the local time is written as decimal
        // UTC seconds.
        if (!r->ExpireTime) return kStepSkipped;
        StrCacheAppendFormat(t, "%d", int(LocalToUtc(int32_t(r->ExpireTime))));
        return kStepGo;
    case 21:
    // Both receipt headers carry the From address, with the prefix when that FlagsEx bit is set.
    // They are written only when flag 0x2000000 is set and From is not empty.
    case 22: {
        const std::string from = OneLine(GetSendRecString(r, kSRFrom));
        if (!(r->Flags & 0x2000000) || from.empty()) return kStepSkipped;
        StrCacheAppendFormat(t, "%s%s", (r->FlagsEx & 0x4000000) ? "KOVX-IHS-" : "", from.c_str());
        return kStepGo;
    }
    case 23: return MessageIdValue(run);
    case 24: return TaskHeaders(run);
    case 25: {
        int32_t value = 0;
        if (!PropertyNumber(c->entryProperties, 310, &value)) return kStepSkipped;
        // The value is only stored here; SensitivityStep turns it into a header line.
        c->sensitivity = value;
        return kStepGo;
    }
    case 26: StrCacheSetText(t, "1.0", -1); return kStepGo;
    // Step 30's text is a bare CRLF.
    case 30: StrCacheSetText(t, "\r\n", -1); return kStepGo;
    default: return kStepSkipped;
    }
}

bool ComposeHeader(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    // Charsets are read at step 5 before anything is encoded, because the subject and names below
    // are encoded with the header charset.
    if (OfferStep(run, 4) == kStepAbort || AskStep(run, 5) == kStepAbort) return false;
    // The plain and HTML charsets fill each other. If only HTML has "utf-8", plain gets it too, so
    // step 6 is needed only when both were empty or the header charset is empty.
    if (StrCacheLength(&c->plainCharset) == 0) StrCacheSetStrCache(&c->plainCharset, &c->htmlCharset);
    if (StrCacheLength(&c->htmlCharset) == 0) StrCacheSetStrCache(&c->htmlCharset, &c->plainCharset);
    if ((StrCacheLength(&c->plainCharset) == 0 || StrCacheLength(&c->headerCharset) == 0) &&
        AskStep(run, 6) == kStepAbort)
        return false;
    // The body scan (step 7) and the boundary numbers (step 8) come before any header line.
    if (AskStep(run, 7) == kStepAbort || AskStep(run, 8) == kStepAbort) return false;
    if (SendAddresses(run, 9) == kStepAbort || SubjectStep(run) == kStepAbort) return false;
    // Only an abort stops the sequence; a skipped step just leaves its header out.
    for (int step : {11, 12, 13})
        if (SendAddresses(run, step) == kStepAbort) return false;
    if (DateStep(run) == kStepAbort || PriorityStep(run) == kStepAbort) return false;
    // kNames[step - 16] names steps 16 to 23, one entry each.
    static const char* const kNames[] = {"X-Mailer: ",          "X-Kerno-Sym: ",
                                         "X-Kerno-Cc: ",        "X-Kerno-Flags: ",
                                         "X-Norix-ExpireTime: ", "Disposition-Notification-To: ",
                                         "Return-Receipt-To: ", "Message-ID: "};
    for (int step = 16; step <= 23; ++step)
        if (NamedHeader(run, step, kNames[step - 16]) == kStepAbort) return false;
    if (OfferStep(run, 24) == kStepAbort || SensitivityStep(run) == kStepAbort) return false;
    if (NamedHeader(run, 26, "MIME-Version: ") == kStepAbort || RepeatStep(run, 27) == kStepAbort) return false;
    if (OfferStep(run, 28) == kStepAbort) return false;
    // The capture flag is set only in the first pass of an encrypted message, after steps 4 to 28
    // and before the Content-Type step.
    if ((c->smimeFlags & kSmimeEncrypt) && c->phase == 1) c->smimeFlags |= kSmimeCapture;
    if (NamedHeader(run, 29, "Content-Type: ") == kStepAbort) return false;
    // ComposeHeader fails only on an abort; skipped steps still count as success.
    return OfferStep(run, 30) != kStepAbort && OfferStep(run, 31) != kStepAbort;
}

int RunComposerStep(ComposerRunState* run, int step)
{
    // Steps 3, 28, 29 and all above 30 go to the body handler. Every other step goes to
    // RunHeaderStep, which skips any it has no case for.
    if (step == 3 || step == 28 || step == 29 || step > 30) return RunBodyStep(run, step);
    return RunHeaderStep(run, step);
}

} // namespace knapi
