// The body of a composed message: its structure (a plain text, or multiparts of text, HTML, calendar,
// inline images and attachments), the boundaries of its levels, the part headers and the data of each
// part, streamed through the converter into the output.
#include <windows.h>

#include <fcntl.h>
#include <share.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/knp.h"
#include "propfile.h"
#include "sendrec.h"
#include "core/textroutines.h"
#include "formats/convert/converter.h"
#include "formats/convert/sourcedest.h"
#include "formats/mimecompose/composerrun.h"
#include "formats/convert/textconvert.h"
#include "formats/mimeexport/partcontent.h"

namespace knapi {

namespace {

const int kPieceSize = 4095;
const int kHtmlPiece = 4096;
const int kMetaLookBack = 100;
const char* const kNotesName = "KernoOrlentaNotes.dat";

// Asks KNReadProperty for the length alone by passing no buffer, and reports 0 for a null handle
// or a negative answer. Callers can therefore treat a missing property and a missing property file
// alike.
int PropertyLength(PropertyHandle* h, int id)
{
    if (!h) return 0;
    const int n = KNReadProperty(h, unsigned(id), nullptr, 0, nullptr, 0);
    return n > 0 ? n : 0;
}

// Swaps the extension of the entry's path for the one given. ".$00" names the attachment
// directory, and the numbered extensions name the data files.
std::string EntryFile(ComposerRunState* run, const char* extension)
{
    char path[MAX_PATH * 2];
    ChangeExtension(path, StrCacheData(&run->entryPath), extension);
    return path;
}

// Gives ".$" and at least two uppercase hex digits. For example, 1 gives ".$01" and 26 gives
// ".$1A". Data files are numbered from 1 because ".$00" is the directory.
std::string DataFileExtension(int number)
{
    char extension[16];
    snprintf(extension, sizeof extension, ".$%02X", unsigned(number));
    return extension;
}

bool IsUtf8Name(const StrCache* charset) { return _stricmp(StrCacheData(charset), "utf-8") == 0; }

// An explicit plain coding set on the context wins. Otherwise a UTF-8 charset is sent as base64.
// Any other charset is 7-bit when kModeSevenBitBody is set, else quoted-printable.
int PlainCoding(MimeComposerContext* c)
{
    if (c->plainCoding) return c->plainCoding;
    if (IsUtf8Name(&c->plainCharset)) return kComposerBase64;
    return (c->mode & kModeSevenBitBody) ? kComposer7Bit : kComposerQuotedPrintable;
}

// Works like PlainCoding, but without the 7-bit mode: an unset coding gives base64 for UTF-8 and
// quoted-printable for any other charset.
int HtmlCoding(MimeComposerContext* c)
{
    if (c->htmlCoding) return c->htmlCoding;
    return IsUtf8Name(&c->htmlCharset) ? kComposerBase64 : kComposerQuotedPrintable;
}

// Opens the entry's property file only once and keeps the handle on the context. A failed open
// leaves it null, and then PropertyLength and NextPropertyPiece read nothing from it.
void OpenEntryProperties(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    if (c->entryProperties) return;
    c->entryProperties = KNOpenProperty(StrCacheData(&c->entryName), kPropOpenRead);
    if (c->entryProperties) run->opened |= kOpenedEntryProperties;
}

// Step 3.
void ComputeStructure(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    SendRec* r = RunRecord(run);
    PropertyHandle* h = c->entryProperties;
    int s = 0;
    if (PropertyLength(h, 1) > 0) s |= kStructureHtml;
    const bool attachments = (r->Options & 0x100) != 0;
    if (attachments) s |= kStructureMixed;
    // The count is whole InlineImageRecords only: a partial trailing record is not counted.
    const int images = PropertyLength(h, int(kInlineImagesProperty)) / int(sizeof(InlineImageRecord));
    if (attachments && images > 0) s |= kStructureRelated;
    if (images > 0) {
        // When every attachment is an inline image there is nothing left for a mixed level.
        KnpHandle* directory = knpsopen(EntryFile(run, ".$00").c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
        if (directory) {
            const long records = knpfilelength(directory) / kAttachmentRecordSize;
            knpclose(directory);
            if (records == images) s &= ~kStructureMixed;
        }
    }
    if (PropertyLength(h, 304) > 0) {
        s |= kStructureMixed;
        run->notesFlags |= kNotesPending;
    }
    // This is the same record byte that CalendarMethod reads.
    const uint8_t meeting = reinterpret_cast<const uint8_t*>(r)[47];
    if ((r->Flags & 0x10000000) && PropertyLength(h, 41) > 0 && (meeting & 3)) s |= kStructureCalendar;
    // The text bit is always set, so the structure equals kStructureText exactly only when no
    // other bit was set.
    c->structure = s | kStructureText;
}

// Step 29: the type of the whole message.
void TopContentType(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    StrCache* t = &run->stepText;
    const int s = c->structure;
    if (s == kStructureText) {
        StrCacheAppendFormat(t, "text/plain;\r\n charset=\"%s\"\r\nContent-Transfer-Encoding: %s\r\n",
                             StrCacheData(&c->plainCharset), CodingName(c->currentCoding));
    } else if (s & kStructureMixed) {
        StrCacheAppendFormat(t, "multipart/mixed;\r\n boundary=\"%s\"\r\n", Boundary(run, 0, false));
    } else if (s & kStructureRelated) {
        StrCacheAppendFormat(t, "multipart/related;\r\n type=\"multipart/alternative\";\r\n boundary=\"%s\"\r\n",
                             Boundary(run, 0, false));
    } else {
        StrCacheAppendFormat(t, "multipart/alternative;\r\n boundary=\"%s\"\r\n", Boundary(run, 0, false));
    }
}

// Opens a nested level: the delimiter of the outer level, the type and the new level's boundary.
void OpenLevel(ComposerRunState* run, const char* type)
{
    // The delimiter is copied into a std::string because Boundary reuses one buffer, and the
    // second call below clears it. This first call formats the outer level's delimiter and only
    // then raises the level.
    const std::string delimiter = Boundary(run, +1, true);
    StrCacheAppendFormat(&run->stepText, "%s\r\nContent-Type: %s", delimiter.c_str(), type);
    StrCacheAppendFormat(&run->stepText, " boundary=\"%s\"\r\n\r\n", Boundary(run, 0, false));
}

void CloseLevel(ComposerRunState* run)
{
    // Formats the closing delimiter of the current level, then lowers the level. Boundary never
    // takes the level below 0.
    StrCacheAppendFormat(&run->stepText, "%s--\r\n\r\n", Boundary(run, -1, true));
}

// Step 37: the levels that hold the text and HTML parts.
void InnerLevels(ComposerRunState* run)
{
    const int s = run->context->structure;
    if (!(s & (kStructureHtml | kStructureCalendar))) return;
    if ((s & kStructureMixed) && (s & kStructureRelated))
        OpenLevel(run, "multipart/related;\r\n type=\"multipart/alternative\";\r\n");
    if (s & (kStructureMixed | kStructureRelated)) OpenLevel(run, "multipart/alternative;\r\n");
}

// Writes the current level's delimiter, then the type, charset and transfer encoding of a text
// part, ending with the blank line that starts its data.
void PartHeader(ComposerRunState* run, const char* type, const StrCache* charset)
{
    MimeComposerContext* c = run->context;
    StrCacheAppendFormat(&run->stepText, "%s\r\nContent-Type: %s;\r\n charset=\"%s\"\r\nContent-Transfer-Encoding: %s\r\n\r\n",
                         Boundary(run, 0, true), type, StrCacheData(charset), CodingName(c->currentCoding));
}

// Maps the meeting byte as follows. Bit 0 clear gives REPLY. Otherwise bits 2 to 5 equal to 0x14
// give CANCEL, and any other value gives REQUEST.
const char* CalendarMethod(const SendRec* r)
{
    const uint8_t meeting = reinterpret_cast<const uint8_t*>(r)[47];
    if (!(meeting & 1)) return "REPLY";
    return (meeting & 0x3C) == 0x14 ? "CANCEL" : "REQUEST";
}

// --- attachments ---

// The content id of the attachment's name in the inline-image records; empty when it has none.
std::string ContentIdOf(ComposerRunState* run, const char* name)
{
    PropertyHandle* h = run->context->entryProperties;
    const int length = PropertyLength(h, int(kInlineImagesProperty));
    if (length < int(sizeof(InlineImageRecord))) return std::string();
    std::vector<char> all(size_t(length) + 1);
    const int n = KNReadProperty(h, kInlineImagesProperty, all.data(), length, nullptr, 0);
    for (int at = 0; at + int(sizeof(InlineImageRecord)) <= n; at += int(sizeof(InlineImageRecord))) {
        InlineImageRecord record;
        memcpy(&record, all.data() + at, sizeof record);
        record.contentId[sizeof record.contentId - 1] = 0;
        record.longName[sizeof record.longName - 1] = 0;
        if (_stricmp(record.longName, name) != 0) continue;
        // The id comes from received mail: it stays on its header line.
        std::string id = record.contentId;
        for (char& ch : id)
            if (ch == '\r' || ch == '\n') ch = ' ';
        return id;
    }
    return std::string();
}

// Uses the long name when RecordLongName gives a non-empty one, else the short name, which gets a
// terminator because the record field may not have one.
std::string AttachmentName(const AttachmentDirectoryRecord& record)
{
    char longName[sizeof record.longName + 1];
    RecordLongName(record, longName);
    if (longName[0]) return longName;
    char shortName[sizeof record.shortName + 1];
    memcpy(shortName, record.shortName, sizeof record.shortName);
    shortName[sizeof record.shortName] = 0;
    return shortName;
}

// Records the error bit on the run and returns kStepAbort, so callers can end with a single
// return.
int AttachmentError(ComposerRunState* run, int bit)
{
    run->errors |= bit;
    return kStepAbort;
}

// Step 56: the attachment state and the directory.
int PrepareAttachments(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    ComposerAttachmentState* a = &c->attachment;
    if (!a->initialised) {
        a->directory = nullptr;
        a->data = nullptr;
        a->initialised = 1;
    }
    a->index = 0;
    if (!a->directory) {
        a->directory = knpsopen(EntryFile(run, ".$00").c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
        if (a->directory) {
            run->opened |= kOpenedDirectory;
        } else if (!(run->notesFlags & kNotesPending)) {
            ConverterTrace(&c->trace, kTraceError, "Error open file %s.$00\n", StrCacheData(&run->entryPath));
            return AttachmentError(run, kComposerDirectory);
        }
    }
    return kStepGo;
}

// A stored mail goes as a message part only when its bytes can go there as they stand: a message part
// takes no transfer encoding that would carry long lines, bare line ends or NUL bytes (readers take
// its text as the message itself). Its coding says what the bytes are. Any other stored mail goes as
// the file it is, chosen and encoded as every other attachment, so that no byte of it changes.
void DecideStoredMail(ComposerRunState* run)
{
    // Reads the whole data file through ContentShape, then seeks back to 0 so that AttachmentData
    // sends it from its start. When it fits unencoded, any byte of 128 or more makes it 8-bit,
    // else 7-bit. When it does not fit, clearing storedMail sends it down the ordinary attachment
    // path.
    MimeComposerContext* c = run->context;
    ComposerAttachmentState* a = &c->attachment;
    ContentShape shape;
    for (int n; (n = knpread(a->data, c->workBuffer, sizeof c->workBuffer)) > 0;) shape.Feed(c->workBuffer, size_t(n));
    knpseek(a->data, 0, SEEK_SET);
    if (shape.FitsUnencoded())
        run->storedMailCoding = shape.Highest() >= 128 ? kComposer8Bit : kComposer7Bit;
    else
        a->storedMail = 0;
}

// Steps 58 (inline images), 66 (other attachments) and 68 (any attachment).
int NextAttachment(ComposerRunState* run, int step)
{
    MimeComposerContext* c = run->context;
    ComposerAttachmentState* a = &c->attachment;
    if (!a->initialised || (!a->directory && !(run->notesFlags & kNotesPending))) {
        ConverterTrace(&c->trace, kTraceError, "Error invalid Command (GET_NEXT_ATTACHMENT)\n");
        return AttachmentError(run, kComposerInvalid);
    }
    // The previous attachment's data file is closed first, so at most one data file is open at a
    // time.
    if (run->opened & kOpenedDataFile) {
        knpclose(a->data);
        a->data = nullptr;
        run->opened &= ~kOpenedDataFile;
    }
    if (a->data) {
        ConverterTrace(&c->trace, kTraceError, "Error invalid data (AttHandle != -1)\n");
        return AttachmentError(run, kComposerInvalid);
    }
    // Without the property file no content id can be looked up, so the passes that split
    // attachments by content id end at once.
    if (!c->entryProperties && (step == 58 || step == 66)) return kStepSpecial;
    if (a->index < 0) {
        ConverterTrace(&c->trace, kTraceError, "Error invalid data (Att Index < 0)\n");
        return AttachmentError(run, kComposerInvalid);
    }
    bool found = false;
    while (a->directory) {
        AttachmentDirectoryRecord record;
        if (knpseek(a->directory, long(a->index) * kAttachmentRecordSize, SEEK_SET) < 0 ||
            knpread(a->directory, &record, sizeof record) != int(sizeof record))
            break;
        const std::string name = AttachmentName(record);
        // Records with empty names are skipped, and the loop moves on to the next index.
        if (!name.empty()) {
            a->storedMail = (record.flags & kAttachmentMail) ? 1 : 0;
            const std::string cid = step == 68 ? std::string() : ContentIdOf(run, name.c_str());
            StrCacheSetText(&a->contentId, cid.c_str(), -1);
            a->inlineFlag = cid.empty() ? 0 : 1;
            // (step == 58) == inline means step 58 accepts inline images and step 66 accepts
            // everything else.
            if (step == 68 || (step == 58) == (a->inlineFlag != 0)) {
                a->record = record;
                found = true;
                break;
            }
        }
        ++a->index;
    }
    if (!found) {
        if (step != 58 && (run->notesFlags & kNotesPending)) {
            // On the call after the notes part was sent, kNotesActive is still set: it turns into
            // kNotesDone and the pass ends, so the notes part goes out only once.
            if (run->notesFlags & (kNotesActive | kNotesDone)) {
                run->notesFlags = (run->notesFlags & ~kNotesActive) | kNotesDone;
                return kStepSpecial;
            }
            // Builds a directory record for the notes part with kNotesName as its name. Later
            // steps then choose its coding and type the same way as for a file. Its data is read
            // from property 304, starting at position 0.
            a->inlineFlag = 0;
            a->storedMail = 0;
            StrCacheClear(&a->contentId);
            memset(&a->record, 0, sizeof a->record);
            lstrcpynA(a->record.longName, kNotesName, sizeof a->record.longName);
            c->entryPropertyPosition = 0;
            c->entryPropertyId = 304;
            run->notesFlags |= kNotesActive;
            run->notesStarted = false;
            if (!c->entryProperties) {
                ConverterTrace(&c->trace, kTraceError, "Error open Notesattachment\n");
                return AttachmentError(run, kComposerOpen);
            }
            return kStepGo;
        }
        // Running off the end after at least one record only ends the pass. Finding no record at
        // all from index 0 is reported as a read error.
        if (a->index > 0) return kStepSpecial;
        ConverterTrace(&c->trace, kTraceError, "Error reading file %s.$00\n", StrCacheData(&run->entryPath));
        return AttachmentError(run, kComposerRead);
    }
    // Clears kNotesActive so that AttachmentData streams the file rather than the property.
    run->notesFlags &= ~kNotesActive;
    // The data file's number is one more than its directory index, because ".$00" is the directory
    // itself.
    a->data = knpsopen(EntryFile(run, DataFileExtension(a->index + 1).c_str()).c_str(), _O_RDONLY | _O_BINARY,
                       _SH_DENYNO, 0);
    if (!a->data) {
        ConverterTrace(&c->trace, kTraceError, "Error open attachment %s.$%02.2X\n", StrCacheData(&run->entryPath),
                       a->index + 1);
        return AttachmentError(run, kComposerOpen);
    }
    run->opened |= kOpenedDataFile;
    if (a->storedMail) DecideStoredMail(run);
    return kStepGo;
}

// The names to look an attachment up by: the long one, then the short one.
void AttachmentNames(const AttachmentDirectoryRecord& record, std::string* longName, std::string* shortName)
{
    char text[sizeof record.longName + 1];
    *longName = RecordLongName(record, text);
    char s[sizeof record.shortName + 1];
    memcpy(s, record.shortName, sizeof record.shortName);
    s[sizeof record.shortName] = 0;
    *shortName = s;
}

// The coding of an attachment of that name by the caller's rows, the run's own rows and the context's
// default, as step 60 chooses it for any file.
int BuiltInAttachmentCoding(ComposerRunState* run, const AttachmentDirectoryRecord& record)
{
    MimeComposerContext* c = run->context;
    std::string longName, shortName;
    AttachmentNames(record, &longName, &shortName);
    int coding = 0;
    for (const AttachmentCoding* list : {static_cast<const AttachmentCoding*>(c->codingTable),
                                         static_cast<const AttachmentCoding*>(&run->codings)}) {
        if (!list || coding) continue;
        coding = AttachmentCodingOf(list, longName.c_str(), &c->trace);
        if (!coding) coding = AttachmentCodingOf(list, shortName.c_str(), &c->trace);
    }
    if (!coding) coding = c->attachmentCoding ? c->attachmentCoding : kComposerBase64;
    return coding;
}

// A stored mail that still has storedMail set was found by DecideStoredMail to fit unencoded, so
// it takes the 7-bit or 8-bit coding chosen there.
int AttachmentCodingStep(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    ComposerAttachmentState* a = &c->attachment;
    c->currentCoding = a->storedMail ? run->storedMailCoding : BuiltInAttachmentCoding(run, a->record);
    return kStepGo;
}

// Looks up the type in the same order as BuiltInAttachmentCoding, falling back to
// application/octet-stream. A stored mail is always sent as message/rfc822.
int AttachmentTypeStep(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    ComposerAttachmentState* a = &c->attachment;
    if (a->storedMail) {
        StrCacheSetText(&a->contentType, "message/rfc822", -1);
        return kStepGo;
    }
    std::string longName, shortName;
    AttachmentNames(a->record, &longName, &shortName);
    const char* type = nullptr;
    for (const AttachmentCoding* list : {static_cast<const AttachmentCoding*>(c->codingTable),
                                         static_cast<const AttachmentCoding*>(&run->codings)}) {
        if (!list || type) continue;
        type = AttachmentContentTypeOf(list, longName.c_str(), &c->trace);
        if (!type) type = AttachmentContentTypeOf(list, shortName.c_str(), &c->trace);
    }
    StrCacheSetText(&a->contentType, type ? type : "application/octet-stream", -1);
    return kStepGo;
}

// The name of an attachment as the value of a quoted parameter: as it stands when a quoted string
// holds it, else as encoded words, which most readers take there. For a name of encoded words the
// disposition carries it once more in the form of RFC 2231 (its UTF-8), which the standard gives
// parameters; else the disposition has the quoted name too.
void AttachmentNameParameters(ComposerRunState* run, const std::string& name, int column, std::string* quoted,
                              std::string* disposition)
{
    MimeComposerContext* c = run->context;
    std::string text = name;
    // CR and LF in the name become spaces so that the parameter stays on its header line.
    for (char& ch : text)
        if (ch == '\r' || ch == '\n') ch = ' ';
    // A name holding "=?" takes the encoded-word path even when it would fit a quoted string.
    if (FitsQuotedString(text) && text.find("=?") == std::string::npos) {
        *quoted = QuotedPairs(text);
        *disposition = "filename=\"" + *quoted + "\"";
        return;
    }
    StrCacheClear(&c->attachmentFileName);
    // Column is the starting column given to EncodeHeaderWords for the name parameter.
    EncodeHeaderWords(run, text.c_str(), &c->attachmentFileName, &column);
    *quoted = StrCacheData(&c->attachmentFileName);
    std::string utf8 = text;
    if (!(c->mode & kModeUtf8Headers)) {
        // The buffer allows four bytes per source byte plus room for a terminator. Taking c_str()
        // cuts the result at its terminator.
        std::string converted(text.size() * 4 + 8, '\0');
        ConvertString(text.c_str(), &converted[0], int(converted.size()), "oem", "utf-8", &c->trace);
        utf8 = converted.c_str();
    }
    *disposition = ExtendedParameter("filename", utf8, "utf-8");
}

// Inline images get a Content-ID and no disposition. Other attachments get an attachment
// disposition, with a modification-date only when kModeModificationDate is set and the record has
// a file time. An empty content type falls back to the stored-mail or octet-stream type.
int AttachmentHeaderStep(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    ComposerAttachmentState* a = &c->attachment;
    std::string quoted, disposition;
    // 8 and 12 are the starting columns given for inline images and other attachments.
    AttachmentNameParameters(run, AttachmentName(a->record), a->inlineFlag ? 8 : 12, &quoted, &disposition);
    if (StrCacheLength(&a->contentType) == 0)
        StrCacheSetText(&a->contentType, a->storedMail ? "message/rfc822" : "application/octet-stream", -1);
    const char* delimiter = Boundary(run, 0, true);
    const char* type = StrCacheData(&a->contentType);
    const char* coding = CodingName(c->currentCoding);
    StrCache* t = &run->stepText;
    if (a->inlineFlag) {
        StrCacheAppendFormat(t, "%s\r\nContent-Type: %s;\r\n name=\"%s\"\r\nContent-Transfer-Encoding: %s\r\nContent-ID: <%s>\r\n\r\n",
                             delimiter, type, quoted.c_str(), coding, StrCacheData(&a->contentId));
        return kStepGo;
    }
    char date[64] = {};
    // The record's file time is converted with LocalToUtc before it is formatted as an RFC 822
    // date.
    if ((c->mode & kModeModificationDate) && a->record.fileTime)
        FormatRfc822Date(LocalToUtc(int32_t(a->record.fileTime)), date, sizeof date);
    // The date is used only when the formatted text is longer than two characters; an empty buffer
    // means no date line.
    if (strlen(date) > 2)
        StrCacheAppendFormat(t, "%s\r\nContent-Type: %s;\r\n name=\"%s\"\r\nContent-Transfer-Encoding: %s\r\nContent-Disposition: attachment;\r\n %s;\r\n modification-date=\"%s\"\r\n\r\n",
                             delimiter, type, quoted.c_str(), coding, disposition.c_str(), date);
    else
        StrCacheAppendFormat(t, "%s\r\nContent-Type: %s;\r\n name=\"%s\"\r\nContent-Transfer-Encoding: %s\r\nContent-Disposition: attachment;\r\n %s\r\n\r\n",
                             delimiter, type, quoted.c_str(), coding, disposition.c_str());
    return kStepGo;
}

// --- the data of the streamed steps ---

// The next piece of a text property through the context's read position; false when none is left.
bool NextPropertyPiece(MimeComposerContext* c, int id, int size, StrCache* out)
{
    if (!c->entryProperties) return false;
    const int n = KNReadProperty(c->entryProperties, unsigned(id), c->workBuffer, size, &c->entryPropertyPosition, 0);
    if (n <= 0) return false;
    const int take = int(strnlen(c->workBuffer, size_t(n)));
    StrCacheAppend(out, c->workBuffer, take);
    return true;
}

// Where the first META content-type tag starts in the text, or -1.
int FindMetaTag(const char* text)
{
    // Whichever form comes first is the tag a reader takes.
    const char* bare = FindNoCase(text, "<meta http-equiv=content-type");
    const char* quoted = FindNoCase(text, "<meta http-equiv=\"content-type\"");
    const char* p = bare && (!quoted || bare < quoted) ? bare : quoted;
    return p ? int(p - text) : -1;
}

// Step 47: the HTML text, with its first META content-type tag naming the charset it is written in.
// Text that may hold the start of a tag is held back and put before the next piece.
int HtmlData(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    StrCache* out = &run->stepText;
    StrCache* carry = &run->htmlCarry;
    // A piece that would give nothing (all of it held back) does not end the data: the next is read.
    for (;;) {
        std::string text(StrCacheData(carry), size_t(StrCacheLength(carry)));
        StrCacheClear(carry);
        if (!run->htmlExhausted) {
            StrCache piece;
            InitStrCache(&piece, &c->trace);
            if (NextPropertyPiece(c, 1, kHtmlPiece, &piece))
                text.append(StrCacheData(&piece), size_t(StrCacheLength(&piece)));
            else
                run->htmlExhausted = true;
            FreeStrCache(&piece);
        }
        if (run->htmlExhausted) {
            // Once the property is used up and nothing is held back, the HTML data ends.
            if (text.empty()) return kStepSpecial;
            // A tag found again after being held back, with the data ended, has no '>' left to
            // find. Rewriting stops so that the held text goes out unchanged rather than being
            // held again.
            if (run->metaCount > 1) c->mode &= ~kModeRewriteMeta;
        }
        if (!(c->mode & kModeRewriteMeta)) {
            StrCacheAppend(out, text.data(), int(text.size()));
            return kStepGo;
        }
        const int tag = FindMetaTag(text.c_str());
        size_t give = text.size();
        if (tag >= 0) {
            // Each find counts here, including the one that is rewritten; a tag held back and
            // found again counts twice.
            ++run->metaCount;
            const size_t end = text.find('>', size_t(tag));
            if (end != std::string::npos) {
                std::string rewritten = text.substr(0, size_t(tag));
                rewritten += "<META http-equiv=Content-Type content=\"text/html; charset=";
                rewritten += StrCacheData(&c->htmlCharset);
                rewritten += "\">";
                rewritten += text.substr(end + 1);
                c->mode &= ~kModeRewriteMeta;
                StrCacheAppend(out, rewritten.data(), int(rewritten.size()));
                return kStepGo;
            }
            // A tag without its '>' in this text is held back from its start and tried again with
            // the next piece.
            give = size_t(tag);
        } else {
            // For text of 100 characters or fewer, from is 1, so a '<' at position 0 is never
            // held. For example, 50 characters with '<' only at 0 all go out. Longer text with no
            // '<' in its last 100 characters keeps exactly those 100.
            const size_t from = text.size() > size_t(kMetaLookBack) ? text.size() - kMetaLookBack : 1;
            const size_t lt = text.size() > from ? text.rfind('<') : std::string::npos;
            if (lt != std::string::npos && lt >= from)
                give = lt;
            else if (text.size() > size_t(kMetaLookBack))
                give = text.size() - kMetaLookBack;
        }
        StrCacheAppend(carry, text.data() + give, int(text.size() - give));
        // When give is 0 everything was held back, and the loop reads another piece rather than
        // returning empty data.
        if (give > 0) {
            StrCacheAppend(out, text.data(), int(give));
            return kStepGo;
        }
    }
}

// Streams either the notes property or the open data file, in pieces of up to kPieceSize bytes. A
// read error aborts with kComposerRead, and the end of the data returns kStepSpecial.
int AttachmentData(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    ComposerAttachmentState* a = &c->attachment;
    StrCache* out = &run->stepText;
    if (run->notesFlags & kNotesActive) {
        // The notes data starts with an 8-byte header written in native byte order: 1, the
        // constant 0xE398 and the property's full length. The first property piece follows in the
        // same call.
        if (!run->notesStarted) {
            run->notesStarted = true;
            struct {
                uint16_t one;
                uint16_t magic;
                uint32_t length;
            } header = {1, 0xE398, uint32_t(PropertyLength(c->entryProperties, 304))};
            static_assert(sizeof header == 8, "notes header is 8 bytes");
            StrCacheAppend(out, reinterpret_cast<const char*>(&header), int(sizeof header));
            NextPropertyPiece(c, 304, kPieceSize, out);
            return kStepGo;
        }
        return NextPropertyPiece(c, 304, kPieceSize, out) ? kStepGo : kStepSpecial;
    }
    if (!a->data) return kStepSpecial;
    const int n = knpread(a->data, c->workBuffer, kPieceSize);
    if (n < 0) {
        ConverterTrace(&c->trace, kTraceError, "Error reading attachment (%s)\n", StrCacheData(&run->entryPath));
        run->errors |= kComposerRead;
        return kStepAbort;
    }
    if (n == 0) return kStepSpecial;
    StrCacheAppend(out, c->workBuffer, n);
    return kStepGo;
}

// Fills stepText with the next piece of the part being sent. Step 40 reads the plain body file, 47
// the HTML, 53 the calendar property, 63 the attachment, and 74 up to 1024 bytes of the blob,
// which are consumed. kStepSpecial marks the end of the data.
int StreamedData(ComposerRunState* run, int step)
{
    MimeComposerContext* c = run->context;
    StrCache* out = &run->stepText;
    switch (step) {
    case 40: {
        if (!c->bodyFile) return kStepSpecial;
        const size_t n = knpfread(c->workBuffer, 1, kPieceSize, c->bodyFile);
        if (n == 0) return kStepSpecial;
        StrCacheAppend(out, c->workBuffer, int(n));
        return kStepGo;
    }
    case 47: return HtmlData(run);
    case 53: return NextPropertyPiece(c, 41, kHtmlPiece, out) ? kStepGo : kStepSpecial;
    case 63: return AttachmentData(run);
    case 74: {
        const int n = c->blob ? (MemCacheLength(c->blob) < 1024 ? MemCacheLength(c->blob) : 1024) : 0;
        if (n == 0) return kStepSpecial;
        StrCacheAppend(out, reinterpret_cast<const char*>(MemCacheData(c->blob)), n);
        MemCacheConsume(c->blob, n);
        return kStepGo;
    }
    default: return kStepSkipped;
    }
}

// --- the converter's two ends for a streamed step ---

struct StreamEnd {
    // run is the composer run that the step is asked and emitted through.
    ComposerRunState* run;
    // step is the streamed step whose pieces are read, and the step the converted output is
    // emitted under.
    int step;
    // Text parts (plain, HTML, calendar) go with CR LF line ends whatever their source holds.
    bool text;
    // lineEnds holds a trailing CR between pieces, so that a CR LF split across two pieces is
    // still seen as one line end.
    LineEndNormaliser lineEnds;
    // Set once the source has no more data, so that Finish runs only once and later reads return
    // 0.
    bool ended;
};

// The same callback reads the step's data as the source and emits the converted bytes as the
// destination. Non-text parts pass their bytes through unchanged, and a return of 0 from a read
// ends the stream. Text parts go through the line-end normaliser, which may hold bytes back until
// later pieces arrive.
int ComposerReaderWriter(SourceDest* end, int op)
{
    StreamEnd* s = static_cast<StreamEnd*>(end->owner);
    ComposerRunState* run = s->run;
    switch (op) {
    case kReadBytes: {
        MemCacheClear(end->dataCache);
        if (!s->text) {
            if (AskStep(run, s->step) != kStepGo) return 0;
            const int n = StrCacheLength(&run->stepText);
            MemCacheAppendBytes(end->dataCache, StrCacheData(&run->stepText), n);
            StrCacheClear(&run->stepText);
            return n;
        }
        // A piece that gives nothing yet (a CR held back) does not end the data: the next is read.
        std::string piece;
        while (piece.empty() && !s->ended) {
            // A step that does not answer kStepGo, or an empty piece, ends the source, and Finish
            // flushes anything the normaliser still holds.
            if (AskStep(run, s->step) != kStepGo) {
                s->ended = true;
                s->lineEnds.Finish(piece);
                break;
            }
            s->lineEnds.Feed(StrCacheData(&run->stepText), size_t(StrCacheLength(&run->stepText)), piece);
            const bool empty = StrCacheLength(&run->stepText) == 0;
            StrCacheClear(&run->stepText);
            if (empty) {
                s->ended = true;
                s->lineEnds.Finish(piece);
            }
        }
        MemCacheAppendBytes(end->dataCache, piece.data(), int(piece.size()));
        return int(piece.size());
    }
    case kWriteBytes: {
        // The converted bytes are copied into secondText, and current points there so that
        // EmitStep writes them out for the streamed step.
        StrCacheSetText(&run->secondText, reinterpret_cast<const char*>(MemCacheData(end->dataCache)),
                        MemCacheLength(end->dataCache));
        run->current = &run->secondText;
        return EmitStep(run, s->step) == kStepGo ? 1 : 0;
    }
    default: return 1;
    }
}

// Compares the last strlen(text) bytes of the tail and is false when the tail is shorter.
bool EndsWith(const StrCache* tail, const char* text)
{
    const int n = StrCacheLength(tail);
    const int m = int(strlen(text));
    return n >= m && memcmp(StrCacheData(tail) + n - m, text, size_t(m)) == 0;
}

} // namespace

// Any coding not listed, quoted-printable binary included, is named quoted-printable.
const char* CodingName(int coding)
{
    switch (coding) {
    case kComposer7Bit: return "7Bit";
    case kComposer8Bit: return "8Bit";
    case kComposerBase64: return "base64";
    default: return "quoted-printable";
    }
}

// The text is formatted with the level as it is before the change, so the delimiter belongs to the
// current level. With delimiter false, the first two dashes are skipped, which gives the boundary
// parameter; with delimiter true, it is that boundary with "--" in front. The returned pointer is
// valid only until the next call, since each call clears the buffer.
const char* Boundary(ComposerRunState* run, int change, bool delimiter)
{
    ComposerBoundary* b = &run->context->boundary;
    StrCacheClear(&b->text);
    StrCacheAppendFormat(&b->text, "------_=_NextPart_%03d_%08X.%08X", b->level, b->number1, b->number2);
    if (change > 0)
        b->level += change;
    else if (change < 0 && b->level > 0)
        b->level += change;
    return StrCacheData(&b->text) + (delimiter ? 0 : 2);
}

// The plain body file, with numbered extension 1, is opened only once and rewound on every call.
// This way both the boundary scan and step 40 read it from its start.
void OpenBodyFile(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    if (!c->bodyFile) {
        char path[MAX_PATH * 2];
        SetNumberedExtension(path, StrCacheData(&c->entryName), 1);
        c->bodyFile = knpfsopen(path, "rb", _SH_DENYNO);
        if (c->bodyFile) run->opened |= kOpenedBodyFile;
    }
    if (c->bodyFile) knpfseek(c->bodyFile, 0, SEEK_SET);
}

// Sends one streamed part through the converter. The part's coding sets the transfer encoding and
// line length. Plain and HTML text are converted from UTF-8 to their charsets. Afterwards the line
// break or blank line needed before the next delimiter is emitted as step 41.
int SendMimeFile(ComposerRunState* run, int step)
{
    MimeComposerContext* c = run->context;
    if (OfferStep(run, 31) == kStepAbort) return kStepAbort;
    // The tail is cleared before conversion, so the checks below see only this part's output.
    StrCacheClear(&run->outputTail);
    // Steps 40, 47 and 53 are the text parts whose line ends are normalised.
    StreamEnd streamEnd = {run, step, step == 40 || step == 47 || step == 53, LineEndNormaliser(), false};
    SourceDest source, destination;
    SetSourceDestCallback(&source, ComposerReaderWriter, &c->trace, &streamEnd);
    SetSourceDestCallback(&destination, ComposerReaderWriter, &c->trace, &streamEnd);
    // Every piece passes the writer, which checks each write; a socket gets SMTP transparency.
    destination.dotStuffing = c->dotStuffing || c->destKind == kComposerDestSocket;
    source.pauseLevel = destination.pauseLevel = c->pauseLevel;
    // A stored mail and a 7-bit body go as they stand: their lines were found short enough, and a
    // break put in would change the text.
    const bool asItStands = (step == 63 && c->attachment.storedMail) ||
                            (step == 40 && (c->mode & kModeSevenBitBody) && c->currentCoding == kComposer7Bit);
    switch (c->currentCoding) {
    case kComposerBase64: destination.transferCoding = kCodingBase64; destination.lineLength = 76; break;
    case kComposerQuotedPrintable: destination.transferCoding = kCodingQuotedPrintableText; destination.lineLength = 76; break;
    case kComposerQuotedPrintableBinary: destination.transferCoding = kCodingQuotedPrintable; destination.lineLength = 76; break;
    default: destination.lineLength = asItStands ? 0 : 996; break;
    }
    if (step == 40 || step == 47) destination.normaliseLineEnds = 1;
    // The line limit is what remains of c->maximumBodyLines after the lines already counted in
    // c->bodyLines.
    if (c->maximumBodyLines > 0) destination.maximumLines = c->maximumBodyLines - c->bodyLines;
    const char* from = "8bit";
    const char* to = "8bit";
    if (step == 40) {
        from = "utf-8";
        to = StrCacheData(&c->plainCharset);
    } else if (step == 47) {
        from = "utf-8";
        to = StrCacheData(&c->htmlCharset);
    }
    ConvertSourceToDest(&source, &destination, from, to);
    if (run->errors) return kStepAbort;

    StrCacheClear(&run->stepText);
    const bool endsWithLine = EndsWith(&run->outputTail, "\r\n");
    if (!endsWithLine) StrCacheAppend(&run->stepText, "\r\n", 2);
    // The checks look at the tail before either append. For example, a tail of "abc" gets two CR
    // LF, giving a blank line. "abc\r\n" gets one, and "abc\r\n\r\n" gets none for text or base64
    // parts.
    if ((step == 40 || step == 47 || step == 53 || c->currentCoding == kComposerBase64) &&
        !EndsWith(&run->outputTail, "\r\n\r\n"))
        StrCacheAppend(&run->stepText, "\r\n", 2);
    else if (step == 63 && c->attachment.storedMail && endsWithLine)
        // The line break before a delimiter belongs to the delimiter: a stored mail's own last line
        // break stays its own.
        StrCacheAppend(&run->stepText, "\r\n", 2);
    run->current = &run->stepText;
    // EmitStep returns its own result unless the emit recorded an error, which turns it into an
    // abort.
    const int r = EmitStep(run, 41);
    return run->errors ? kStepAbort : r;
}

namespace {

// Reads the whole property with one spare byte and feeds only the bytes actually read to the scan.
void FeedProperty(PropertyHandle* h, int id, BoundaryScan* scan)
{
    const int length = PropertyLength(h, id);
    if (length <= 0) return;
    std::vector<char> value(size_t(length) + 1);
    const int n = KNReadProperty(h, unsigned(id), value.data(), length + 1, nullptr, 0);
    if (n > 0) scan->Feed(value.data(), size_t(n));
}

void FeedFile(KnpHandle* h, char* buffer, int size, BoundaryScan* scan)
{
    for (int n; (n = knpread(h, buffer, unsigned(size))) > 0;) scan->Feed(buffer, size_t(n));
}

} // namespace

// Feeds the boundary scan every part that will go out 7-bit or 8-bit: the body and HTML by their
// codings, the calendar always, the notes property and each file by BuiltInAttachmentCoding, and
// stored mails whatever their coding. Base64 and quoted-printable parts are not scanned, since the
// boundary text holds "_=_", and base64 has no '_' while quoted-printable writes '=' as =3D. The
// body file is rewound after its scan.
uint32_t FreeBoundaryNumber(ComposerRunState* run, uint32_t number1, uint32_t wanted)
{
    MimeComposerContext* c = run->context;
    BoundaryScan scan(number1);
    const auto unencoded = [](int coding) { return coding == kComposer7Bit || coding == kComposer8Bit; };
    OpenBodyFile(run);
    if (c->bodyFile && unencoded(PlainCoding(c))) {
        for (size_t n; (n = knpfread(c->workBuffer, 1, sizeof c->workBuffer, c->bodyFile)) > 0;)
            scan.Feed(c->workBuffer, n);
        knpfseek(c->bodyFile, 0, SEEK_SET);
    }
    if ((c->structure & kStructureHtml) && unencoded(HtmlCoding(c))) FeedProperty(c->entryProperties, 1, &scan);
    if (c->structure & kStructureCalendar) FeedProperty(c->entryProperties, 41, &scan);
    if (run->notesFlags & kNotesPending) {
        AttachmentDirectoryRecord notes;
        memset(&notes, 0, sizeof notes);
        lstrcpynA(notes.longName, kNotesName, sizeof notes.longName);
        if (unencoded(BuiltInAttachmentCoding(run, notes))) FeedProperty(c->entryProperties, 304, &scan);
    }
    KnpHandle* directory = knpsopen(EntryFile(run, ".$00").c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    if (directory) {
        AttachmentDirectoryRecord record;
        // index counts directory records from 0, so data file index + 1 matches the numbering that
        // NextAttachment opens.
        for (int index = 0; knpread(directory, &record, sizeof record) == int(sizeof record); ++index) {
            if (!(record.flags & kAttachmentMail) && !unencoded(BuiltInAttachmentCoding(run, record))) continue;
            KnpHandle* data = knpsopen(EntryFile(run, DataFileExtension(index + 1).c_str()).c_str(),
                                       _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
            if (!data) continue;
            FeedFile(data, c->workBuffer, sizeof c->workBuffer, &scan);
            knpclose(data);
        }
        knpclose(directory);
    }
    return scan.FreeNumber(wanted);
}

// Answers one numbered step of the body by filling stepText or changing the run's state. When
// S/MIME signing or encryption is on, RunSmimeStep may answer first, and a negative result from it
// falls through to the switch below. Steps not handled here are skipped.
int RunBodyStep(ComposerRunState* run, int step)
{
    MimeComposerContext* c = run->context;
    StrCache* t = &run->stepText;
    const int s = c->structure;
    if (c->smimeFlags & (kSmimeSign | kSmimeEncrypt)) {
        const int r = RunSmimeStep(run, step);
        if (r >= 0) return r;
    }
    switch (step) {
    case 3: ComputeStructure(run); return kStepGo;
    case 28:
    case 33: c->currentCoding = PlainCoding(c); return kStepGo;
    case 29: TopContentType(run); return kStepGo;
    case 31: return kStepGo;
    case 35:
        // The preamble is written only for multipart messages; a pure text message has none.
        if (s == kStructureText) return kStepSkipped;
        StrCacheSetText(t, "This message is in MIME format. Since your mail reader does not understand\r\n"
                           "this format, some or all of this message may not be legible.\r\n\r\n", -1);
        return kStepGo;
    case 37:
        if (SmimeSigning(run)) SignedEntityType(run);
        InnerLevels(run);
        return kStepGo;
    case 38: OpenBodyFile(run); return kStepGo;
    case 39:
        // A pure text message's type and coding are already in the top header, so it gets no part
        // header.
        if (s == kStructureText) return kStepSkipped;
        PartHeader(run, "text/plain", &c->plainCharset);
        return kStepGo;
    case 44: c->currentCoding = HtmlCoding(c); return kStepGo;
    case 45:
        OpenEntryProperties(run);
        // The HTML read starts over at position 0, and the carry and end state left from any
        // earlier run are reset.
        c->entryPropertyPosition = 0;
        c->entryPropertyId = 1;
        StrCacheClear(&run->htmlCarry);
        run->htmlExhausted = false;
        return kStepGo;
    case 46: PartHeader(run, "text/html", &c->htmlCharset); return kStepGo;
    case 48:
        // When a calendar part follows, the alternative level stays open and is closed at step 54
        // instead.
        if ((s & kStructureCalendar) || !(s & (kStructureMixed | kStructureRelated))) return kStepSkipped;
        CloseLevel(run);
        return kStepGo;
    // The calendar part is always sent with the 8-bit coding.
    case 50: c->currentCoding = kComposer8Bit; return kStepGo;
    case 51:
        OpenEntryProperties(run);
        c->entryPropertyPosition = 0;
        c->entryPropertyId = 41;
        return kStepGo;
    case 52:
        StrCacheAppendFormat(t, "%s\r\nContent-Type: text/calendar;\r\n method=%s;\r\n name=\"meeting.ics\"\r\nContent-Transfer-Encoding: %s\r\n\r\n",
                             Boundary(run, 0, true), CalendarMethod(RunRecord(run)), CodingName(c->currentCoding));
        return kStepGo;
    case 54:
        if (!(s & (kStructureMixed | kStructureRelated))) return kStepSkipped;
        CloseLevel(run);
        return kStepGo;
    case 56: return PrepareAttachments(run);
    case 58:
    case 66:
    case 68: return NextAttachment(run, step);
    case 60: return AttachmentCodingStep(run);
    case 61: return AttachmentTypeStep(run);
    case 62: return AttachmentHeaderStep(run);
    case 64: {
        // Closes the related level that InnerLevels opened inside the mixed level, after the
        // inline images have been sent.
        const int all = kStructureMixed | kStructureRelated | kStructureHtml;
        if ((s & all) != all) return kStepSkipped;
        CloseLevel(run);
        return kStepGo;
    }
    case 71:
        if (s == kStructureText) return kStepSkipped;
        // Closes the top level of any multipart message.
        CloseLevel(run);
        return kStepGo;
    case 79:
        // A socket gets the line holding a single dot that ends SMTP data; other destinations get
        // nothing here.
        if (c->destKind != kComposerDestSocket) return kStepGo;
        StrCacheSetText(t, "\r\n.\r\n", -1);
        return kStepGo;
    case 80: return kStepGo;
    case 40:
    case 47:
    case 53:
    case 63:
    case 74: return StreamedData(run, step);
    default: return kStepSkipped;
    }
}

// Runs the body steps in order: the preamble and inner levels, the plain part, then the HTML and
// calendar parts when the structure has them. Any abort ends the run with false. Signing needs a
// signer certificate once step 34 has been asked, and otherwise fails with kComposerNoSigner.
bool ComposeBody(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    if (OfferStep(run, 33) == kStepAbort) return false;
    if (SmimeSigning(run)) {
        if (AskStep(run, 34) == kStepAbort) return false;
        if (!c->signerCertificate) {
            run->errors |= kComposerNoSigner;
            return false;
        }
    }
    if (NonEmptyStep(run, 35) == kStepAbort || NonEmptyStep(run, 36) == kStepAbort) return false;
    // kSmimeCollect is set only after steps 35 and 36, so the preamble comes before collection
    // starts.
    if (SmimeSigning(run)) c->smimeFlags |= kSmimeCollect;
    if (NonEmptyStep(run, 37) == kStepAbort) return false;
    if (OfferStep(run, 38) == kStepAbort || NonEmptyStep(run, 39) == kStepAbort) return false;
    if (SendMimeFile(run, 40) == kStepAbort || NonEmptyStep(run, 42) == kStepAbort || OfferStep(run, 43) == kStepAbort ||
        OfferStep(run, 31) == kStepAbort)
        return false;
    if (c->structure & kStructureHtml) {
        if (OfferStep(run, 44) == kStepAbort || OfferStep(run, 45) == kStepAbort || NonEmptyStep(run, 46) == kStepAbort ||
            SendMimeFile(run, 47) == kStepAbort || NonEmptyStep(run, 48) == kStepAbort ||
            OfferStep(run, 49) == kStepAbort || OfferStep(run, 31) == kStepAbort)
            return false;
    }
    if (c->structure & kStructureCalendar) {
        if (OfferStep(run, 50) == kStepAbort || OfferStep(run, 51) == kStepAbort || NonEmptyStep(run, 52) == kStepAbort ||
            SendMimeFile(run, 53) == kStepAbort || NonEmptyStep(run, 54) == kStepAbort ||
            OfferStep(run, 55) == kStepAbort || OfferStep(run, 31) == kStepAbort)
            return false;
    }
    return true;
}

namespace {

// Sends one attachment: its coding, type and header steps, the streamed data as step 63, then
// steps 65 and 31.
bool ComposeAttachmentPart(ComposerRunState* run)
{
    for (int step : {59, 60, 61, 62})
        if (OfferStep(run, step) == kStepAbort) return false;
    if (SendMimeFile(run, 63) == kStepAbort) return false;
    return OfferStep(run, 65) != kStepAbort && OfferStep(run, 31) != kStepAbort;
}

// The parts of one pass over the directory; false when the run stops.
bool AttachmentPass(ComposerRunState* run, int step)
{
    MimeComposerContext* c = run->context;
    int r = OfferStep(run, step);
    while (r == kStepGo) {
        if (!ComposeAttachmentPart(run)) return false;
        ++c->attachment.index;
        // With a pause level of 5 or more, the run sleeps 5 ms between parts.
        if (c->pauseLevel >= 5) Sleep(5);
        r = OfferStep(run, step);
    }
    return r != kStepAbort;
}

} // namespace

// With a record that has neither the attachment option bit nor a pending notes part, there is
// nothing to send. With the related structure, inline images go first in their own pass, step 64
// closes their level, and the other attachments follow with step 66. Otherwise one pass with step
// 68 takes every record.
bool ComposeAttachments(ComposerRunState* run)
{
    MimeComposerContext* c = run->context;
    if (run->hasRecord && !(RunRecord(run)->Options & 0x100) && !(run->notesFlags & kNotesPending)) return true;
    if (OfferStep(run, 56) == kStepAbort || OfferStep(run, 57) == kStepAbort) return false;
    c->attachment.index = 0;
    int pass = 68;
    if (c->structure & kStructureRelated) {
        if (!AttachmentPass(run, 58) || OfferStep(run, 64) == kStepAbort) return false;
        pass = 66;
    }
    // Each pass searches the directory from its first record, since the inline and other passes
    // choose among the same records.
    c->attachment.index = 0;
    if (!AttachmentPass(run, pass)) return false;
    return OfferStep(run, pass == 66 ? 67 : 69) != kStepAbort && OfferStep(run, 70) != kStepAbort;
}

} // namespace knapi
