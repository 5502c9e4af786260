/*
 * Reads the message header in two passes over MailInput. ReadHeaderField yields whole logical
 * fields, StoreHeaderLine files the first occurrence of each known keyword into a fixed 256-byte
 * slot of HeaderSlots, and ReadMessageHeader drives both and leaves the input at the body. The
 * server's "X-KNFROM: " line is split into an address and part flags on the way. The Subject is
 * read a second time through FirstHeaderField, so it is decoded before it is cut. The slots must
 * be cleared before a pass, since a slot that already holds text is never overwritten.
 */
#include "formats/mailimport/headerreader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/mailimport/addressparse.h"
#include "formats/mailimport/headerwords.h"
#include "formats/mailimport/mailtext.h"

namespace knapi {

// HeaderSlotOf takes the first match in this order. The colon or trailing blank keeps
// "X-Kerno-Task: " from matching "X-Kerno-TaskCompleted: ".
const char* const kHeaderKeywords[kSlotCount] = {
    "From:", "Subject:", "Date:", "X-Kerno-Sym:", "X-Kerno-Cc:", "Priority:", "X-Priority:", "Importance:",
    "X-Porlix-MessageType:", "X-Porlix-JobStatus:", "MIME-Version:", "Content-Type:",
    "Content-Transfer-Encoding:", "Content-Disposition:", "X-Kerno-Flags:", "Message-ID:",
    "Disposition-Notification-To:", "Return-Receipt-To:", "X-POP3MAILBOX: ", "X-KNGRABFORWARDTYPE: ",
    "X-POP3ARCHIVE: ", "X-KNFROM: ", "Reply-To:", "X-POP3ONLYTOP: ", "X-POP3RCPLIST: ", "X-DESTARCHIVE: ",
    "X-Norix-ExpireTime: ", "X-Norix-ForwardJob: ", "X-KERNO-MESSENGERJOB: ", "X-Kerno-Task: ",
    "X-Kerno-StartTask: ", "X-Kerno-StopTask: ", "X-Kerno-TaskCompleted: ", "X-Kerno-TotalWork: ",
    "X-Kerno-ActualWork: ", "X-Kerno-TaskCompanies: ", "X-Kerno-Task-StatusTime: ", "X-Kerno-Task-IDS: ",
    "Sensitivity: ", "X-Kerno-TaskResources: ",
};

void HeaderSlots::Clear()
{
    memset(slot, 0, sizeof slot);
    partFlags = 0;
    spamScore = 0;
}

char* ReadHeaderLine(MailInput& input, char* buffer, int size, bool unfold)
{
    // The buffer needs room for a character and a line end. At an empty line it is returned as
    // read, so callers see the header's end.
    if (size < 3) return nullptr;
    if (!input.ReadLine(buffer, size_t(size))) return nullptr;
    if (strcmp(buffer, "\r\n") == 0 || strcmp(buffer, "\n") == 0) return buffer;
    size_t length = strlen(buffer);
    // One character is read ahead to see whether the next line continues this one; it is given
    // back at the end.
    int next = input.Get();
    while (next == ' ' || next == '\t') {
        if (unfold) {
            // Unfolding replaces the line end, CR LF or LF, with one blank; the continuation's own
            // leading blank stays after it.
            if (length > 0 && buffer[length - 1] == '\n') {
                --length;
                if (length > 0 && buffer[length - 1] == '\r') --length;
            }
            buffer[length++] = ' ';
            buffer[length] = '\0';
        }
        // Reading stops once the buffer is full. A continuation that does not fit is left unread
        // by seeking back, so it comes next as a line of its own.
        if (length > size_t(size - 2)) break;
        const size_t before = input.Tell();
        char piece[400];
        const size_t room = size_t(size) - 1 - length;
        if (!input.ReadLine(piece, sizeof piece) || strlen(piece) + 1 > room) {
            input.Seek(before);
            break;
        }
        memcpy(buffer + length, piece, strlen(piece) + 1);
        length += strlen(piece);
        next = input.Get();
    }
    // -1 is the end of the input, which has nothing to give back.
    if (next != -1) input.Unget();
    return buffer;
}

bool IsHeaderLine(const char* line)
{
    if (line[0] == ' ' || line[0] == '\t') return true;
    if (strncmp(line, "From ", 5) == 0) return true;
    // The name is printable ASCII up to the first colon. A blank or control byte before any colon
    // makes the line body text.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(line); *p; ++p) {
        if (*p == ':') return true;
        if (*p < 33 || *p > 126) return false;
    }
    return false;
}

namespace {

bool IsEmptyLine(const std::string& line) { return line == "\r\n" || line == "\n"; }

void DropLineEnd(std::string& text)
{
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (!text.empty() && text.back() == '\r') text.pop_back();
}

} // namespace

bool ReadHeaderField(MailInput& input, std::string& field, bool unfold)
{
    field.clear();
    const size_t start = input.Tell();
    std::string line;
    if (!input.ReadLine(line)) return false;
    // The empty line and a body line are left unread, so SkipHeaderEnd can find them.
    if (IsEmptyLine(line) || !IsHeaderLine(line.c_str())) {
        input.Seek(start);
        return false;
    }
    field = line;
    for (int next = input.Peek(); next == ' ' || next == '\t'; next = input.Peek()) {
        input.ReadLine(line);
        if (unfold) {
            DropLineEnd(field);
            field += ' ';
            // The continuation's first byte, its blank or tab, gives way to the single blank:
            // "a\r\n\tb\r\n" becomes "a b\r\n".
            field.append(line, 1, std::string::npos);
        } else {
            field += line;
        }
    }
    return true;
}

size_t SkipHeaderEnd(MailInput& input)
{
    const size_t at = input.Tell();
    std::string line;
    // Only an empty line is consumed; any other line belongs to the body.
    if (input.ReadLine(line) && IsEmptyLine(line)) return input.Tell();
    input.Seek(at);
    return at;
}

std::string FirstHeaderField(MailInput& input, const char* name, bool* found)
{
    if (found) *found = false;
    input.Seek(0);
    std::string field, value;
    while (ReadHeaderField(input, field, true)) {
        if (!StartsWithAscii(field.c_str(), name)) continue;
        value = field.substr(strlen(name));
        DropLineEnd(value);
        if (found) *found = true;
        break;
    }
    input.Seek(0);
    return value;
}

int HeaderSlotOf(const char* line)
{
    for (int i = 0; i < kSlotCount; ++i)
        if (StartsWithAscii(line, kHeaderKeywords[i])) return i;
    return -1;
}

namespace {

void CutAtLineEnd(char* text)
{
    text[strcspn(text, "\r\n")] = '\0';
}

void Trim(char* text)
{
    size_t n = strlen(text);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t')) text[--n] = '\0';
    size_t skip = strspn(text, " \t");
    // The rest is shifted left over the leading blanks, its terminator included.
    if (skip) memmove(text, text + skip, n - skip + 1);
}

// The server's receive line: the sender, then options after commas.
void StoreKnFrom(char* line, HeaderSlots& slots)
{
    // A line with ",SPS=" counts as spam-scored even without a number; strtol then gives 0.
    if (const char* sps = FindAscii(line, ",SPS=")) {
        slots.partFlags |= kPartSpamScored;
        slots.spamScore = int32_t(strtol(sps + 5, nullptr, 10));
    }
    if (FindAscii(line, ",TURNJOB")) slots.partFlags |= kPartTurnJob;
    // ",TURNJOBDK" also contains ",TURNJOB", so it sets both bits.
    if (FindAscii(line, ",TURNJOBDK")) slots.partFlags |= kPartTurnJobDk;
    if (char* tls = FindAscii(line, ",RXTLS")) {
        *tls = '\0';
        slots.partFlags |= kPartReceivedOverTls;
    }
    ExtractAddress(slots.slot[kSlotKnFrom], line + strlen(kHeaderKeywords[kSlotKnFrom]), false);
}

} // namespace

void StoreHeaderLine(const char* input, HeaderSlots& slots, bool mime,
                     const std::function<void(const char* line)>& interpret)
{
    char line[kHeaderLineSize];
    CopyCut(line, sizeof line, input, strlen(input));
    // Tabs become blanks, so keywords that end in a blank also match after a tab, and Trim has one
    // kind of space to remove.
    for (char* p = line; *p; ++p)
        if (*p == '\t') *p = ' ';
    const int index = HeaderSlotOf(line);
    // Lines of no slot, and repeats of a filled slot, stop here and never reach the interpreter.
    if (index < 0 || slots.Has(HeaderSlot(index))) return;
    char* value = slots.slot[index];
    if (index == kSlotKnFrom) {
        StoreKnFrom(line, slots);
    } else {
        const char* from = line + strlen(kHeaderKeywords[index]);
        CopyCut(value, kSlotSize, from, strlen(from));
    }
    CutAtLineEnd(value);
    // The Date is the only slot decoded here; the Subject is decoded later, whole.
    if (index == kSlotDate) DecodeEncodedWords(value, true, kSlotSize);
    Trim(value);
    // The interpreter gets the whole line with its keyword, after any X-KNFROM cut, and only in a
    // MIME message.
    if (mime && interpret) interpret(line);
}

HeaderPass ReadMessageHeader(MailInput& input, HeaderSlots& slots,
                             const std::function<void(const char* line)>& interpret)
{
    HeaderPass pass = {false, 0, 0};
    std::string field;
    input.Seek(0);
    bool contentType = false;
    // The first pass only decides MIME. MIME-Version ends it at once, and a Content-Type anywhere
    // in the header also counts.
    while (ReadHeaderField(input, field, true)) {
        if (StartsWithAscii(field.c_str(), "MIME-Version:")) {
            pass.mime = true;
            break;
        }
        if (StartsWithAscii(field.c_str(), "Content-Type:")) contentType = true;
    }
    if (contentType) pass.mime = true;

    input.Seek(0);
    pass.endOfLastLine = 0;
    char line[kHeaderLineSize];
    while (ReadHeaderField(input, field, true)) {
        pass.endOfLastLine = input.Tell();
        // A continuation comes out as a field of its own only when it opens the header, and it has
        // no keyword to store.
        if (field[0] == ' ' || field[0] == '\t') continue;
        // The stored values are short; a longer field is read whole where its whole value counts.
        CopyCut(line, sizeof line, field.data(), field.size());
        StoreHeaderLine(line, slots, pass.mime, interpret);
    }
    pass.bodyStart = SkipHeaderEnd(input);
    // The subject is decoded whole and then cut: a long subject of encoded words must not lose its
    // last word to the slot's size before it is decoded.
    bool subject = false;
    std::string value = FirstHeaderField(input, kHeaderKeywords[kSlotSubject], &subject);
    if (subject) {
        value = DecodeEncodedWordsText(value, true);
        value.erase(0, value.find_first_not_of(" \t"));
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        CopyCut(slots.slot[kSlotSubject], kSlotSize, value.data(), value.size());
    }
    input.Seek(pass.bodyStart);
    return pass;
}

int MessagePriority(const HeaderSlots& slots)
{
    int priority = 0;
    const char* p = slots.Get(kSlotPriority);
    if (StartsWithAscii(p, "non-urgent")) priority = 1;
    else if (StartsWithAscii(p, "urgent")) priority = 2;
    else if (StartsWithAscii(p, "low")) priority = 1;
    else if (StartsWithAscii(p, "high")) priority = 2;
    int importance = 0;
    const char* i = slots.Get(kSlotImportance);
    if (StartsWithAscii(i, "low")) importance = 1;
    else if (StartsWithAscii(i, "high")) importance = 2;
    int xpriority = 0, n = 0;
    // X-Priority 1 or 2 is high, 4 or 5 low, and 3 or anything else normal. With Priority "low"
    // and X-Priority "1", the result is 2, the highest of the three.
    if (sscanf(slots.Get(kSlotXPriority), "%d", &n) == 1) {
        if (n == 1 || n == 2) xpriority = 2;
        else if (n == 4 || n == 5) xpriority = 1;
    }
    int result = priority;
    if (importance > result) result = importance;
    if (xpriority > result) result = xpriority;
    return result;
}

int32_t HeaderSlotNumber(const HeaderSlots& slots, HeaderSlot index)
{
    return int32_t(strtol(slots.Get(index), nullptr, 10));
}

} // namespace knapi
