/*
 * Prints a mail onto a printer chosen in the print dialog. The mail can come from a stored send
 * record's body file, an ANSI string or a mail item object. KNStartPrintJob or KNStartPrintJobEx
 * builds a PrintJob holding a hidden rich-edit control, a font, the printer DC and the page range.
 * KNPrintSetText can attach extra text, KNPrintMail fills the control and pages it out, and
 * KNClosePrintJob releases it all. Each page goes through PrintPageHeader, which draws the header
 * block on the first requested page and asks the control to format the text, falling back to
 * DrawTextPage when the control lays out nothing. The rich-edit module handle is shared by all
 * jobs, while each print call replaces the text in its job's control.
 */
#include "items/mailprint.h"
#include "owners.h"
#include "core/account.h"
#include "core/automation.h"
#include "core/clientsettings.h"
#include "core/handletable.h"
#include "core/knp.h"
#include "core/module.h"
#include "sendrec.h"
#include "core/textroutines.h"
#include "core/timeutil.h"
#include "core/xformat.h"
#include "formats/convert/textconvert.h"
#include "items/mailitem.h"

#include <commdlg.h>
#include <fcntl.h>
#include <richedit.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

using namespace knapi;

namespace {

const int kRichEditId = 100;
const DWORD kRichEditStyle = 0x40B11144;
const UINT kAttachmentHeadingId = 228;
const int kAttachmentHeadingLength = 80;
// Bit in the record's Status; entries that have it set get no OK/NOK status in the header.
const uint16_t kStatusReceived = 0x08;
// Bit in the record's Options that asks for the attachment table to be appended after the body.
const uint16_t kOptionsListAttachments = 0x100;
// Attachment flag bit; attachments carrying it are left out of the attachment table.
const long kAttachmentInlineImage = 0x08;
// Item error value for which the header shows no status at all.
const long kErrorStoredDocument = 72;

// The rich-edit library stays loaded for the life of the process once a job needed it.
HMODULE g_richEdit = nullptr;

// Owns an array from new[] and frees it at scope exit; copying is deleted so the array is freed
// exactly once.
struct HeapText {
    char* text = nullptr;
    HeapText() = default;
    HeapText(const HeapText&) = delete;
    HeapText& operator=(const HeapText&) = delete;
    ~HeapText() { delete[] text; }
};

// Deletes the GDI font at scope exit; callers select the previous object back into the DC before
// the holder dies.
struct FontHolder {
    HFONT font = nullptr;
    FontHolder() = default;
    FontHolder(const FontHolder&) = delete;
    FontHolder& operator=(const FontHolder&) = delete;
    ~FontHolder()
    {
        if (font) DeleteObject(font);
    }
};

// Two passes: the first call returns the size including the terminator (L"abc" gives 4), and the
// resize drops the terminator to leave 3 characters. Null, empty or failed input gives an empty
// string.
std::string WideToAnsiText(const wchar_t* text)
{
    if (!text || !*text) return std::string();
    int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return std::string();
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

// Same two-pass scheme in the other direction; null, empty or failed input gives an empty string.
std::wstring AnsiToWideText(const char* text)
{
    if (!text || !*text) return std::wstring();
    int size = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (size <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], size);
    out.resize(static_cast<size_t>(size - 1));
    return out;
}

// Converts a copy in place, so the caller's buffer is untouched; null becomes an empty string.
std::string OemToAnsiText(const char* text)
{
    std::string out = text ? text : "";
    if (!out.empty()) KNOemToAnsi(&out[0], &out[0]);
    return out;
}

// What the header block shows; an empty text or no date leaves its part out.
struct MailHeader {
    std::string to;
    std::string from;
    std::string subject;
    std::string status;
    bool hasDate = false;
    double date = 0;
};

// Read cursor for EM_STREAMIN: size and done count bytes, not characters.
struct StreamSource {
    const BYTE* data;
    LONG size;
    LONG done;
};

// Hands out at most `wanted` bytes per call and returns 0 for no error; once done reaches size it
// gives 0 bytes, which ends the stream. For size 10 and wanted 4 the calls give 4, 4, 2 and then
// 0.
DWORD CALLBACK ReadStreamSource(DWORD_PTR cookie, LPBYTE buffer, LONG wanted, LONG* given)
{
    StreamSource* source = reinterpret_cast<StreamSource*>(cookie);
    LONG n = source->size - source->done;
    if (n > wanted) n = wanted;
    if (n > 0) memcpy(buffer, source->data + source->done, static_cast<size_t>(n));
    source->done += n;
    *given = n;
    return 0;
}

void StreamWide(HWND control, const wchar_t* text, WPARAM flags)
{
    // The length excludes the terminator and is in bytes (wcslen times two); null streams empty
    // text.
    StreamSource source = {reinterpret_cast<const BYTE*>(text ? text : L""),
                           static_cast<LONG>((text ? wcslen(text) : 0) * sizeof(wchar_t)), 0};
    EDITSTREAM stream = {};
    stream.dwCookie = reinterpret_cast<DWORD_PTR>(&source);
    stream.pfnCallback = ReadStreamSource;
    SendMessageW(control, EM_STREAMIN, flags, reinterpret_cast<LPARAM>(&stream));
}

// Without SFF_SELECTION the stream replaces the control's whole content.
void StreamTextIn(const wchar_t* text, HWND control) { StreamWide(control, text, SF_TEXT | SF_UNICODE); }

// The ANSI text is widened first because the stream is flagged SF_UNICODE; it replaces the current
// selection.
void InsertTextAtSelection(const char* text, HWND control)
{
    const std::wstring wide = AnsiToWideText(text);
    StreamWide(control, wide.c_str(), SFF_SELECTION | SF_TEXT | SF_UNICODE);
}

LONG TextEnd(HWND control)
{
    // Selecting everything and reading cpMax yields the end position; this leaves all text
    // selected, so callers set the selection again afterwards.
    SendMessageW(control, EM_SETSEL, 0, -1);
    CHARRANGE range = {};
    SendMessageW(control, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
    return range.cpMax;
}

void CaretToEnd(HWND control)
{
    const LONG end = TextEnd(control);
    // Collapsing the selection at the end makes the next selection insert append.
    SendMessageW(control, EM_SETSEL, end, end);
}

void SetSelectionBoldUnderline(HWND control, bool on)
{
    CHARFORMAT2W format = {};
    format.cbSize = sizeof format;
    format.dwMask = CFM_BOLD | CFM_UNDERLINE;
    // Turned on before the heading is inserted and off after it, so only the heading carries the
    // effects.
    format.dwEffects = on ? (CFE_BOLD | CFE_UNDERLINE) : 0;
    SendMessageW(control, EM_SETCHARFORMAT, SCF_SELECTION | SCF_WORD, reinterpret_cast<LPARAM>(&format));
}

std::string DateText(double date)
{
    ComBstr text;
    // Uses the default locale and no flags; a failed conversion gives an empty string.
    if (FAILED(VarBstrFromDate(date, 0, 0, text.Out()))) return std::string();
    return WideToAnsiText(text.Get());
}

// Appends one row per listed attachment: the name left-justified in 40 columns, the size in a
// 20-column field and the file time right-justified in 28 columns. The heading is written once,
// before the first listed row, so a mail with no listed attachments gets neither heading nor rows.
// A missing collection or count adds nothing.
void PrintAttachmentList(PrintJob* job, MailItem* item)
{
    ComRef<Attachments> attachments;
    if (FAILED(item->get_Attachments(attachments.Out())) || !attachments) return;
    long count = 0;
    if (FAILED(attachments->get_Count(&count))) return;
    HWND control = job->richEdit;
    bool headed = false;
    for (long i = 0; i < count; ++i) {
        ComVariant index;
        ComVariant::Long(index, i);
        ComRef<Attachment> attachment;
        if (FAILED(attachments->Item(index.v, attachment.Out())) || !attachment) continue;
        long flags = 0;
        attachment->get_Flags(&flags);
        if (flags & kAttachmentInlineImage) continue;
        if (!headed) {
            headed = true;
            CaretToEnd(control);
            SetSelectionBoldUnderline(control, true);
            // The heading buffer gets one extra byte for the terminator; the text buffer adds room
            // for the four CR-LF pairs and the terminator.
            char heading[kAttachmentHeadingLength + 1];
            LoadLanguageString(kAttachmentHeadingId, heading, sizeof heading);
            char text[kAttachmentHeadingLength + 16];
            snprintf(text, sizeof text, "\r\n\r\n%s\r\n\r\n", heading);
            InsertTextAtSelection(text, control);
            SetSelectionBoldUnderline(control, false);
            CaretToEnd(control);
        }
        char piece[1100];
        ComBstr name;
        attachment->get_DisplayName(name.Out());
        // %S puts the wide name into the narrow buffer, padded to 40 columns; longer names are not
        // cut.
        snprintf(piece, sizeof piece, "%-40S", name.Get() ? name.Get() : L"");
        CaretToEnd(control);
        InsertTextAtSelection(piece, control);

        ComVariant size;
        // The size is converted to an unsigned 64-bit value and only its low 32 bits are passed
        // on; a failed query prints 0.
        uint32_t lowSize = 0;
        if (SUCCEEDED(attachment->get_FileSize(&size.v)) &&
            SUCCEEDED(VariantChangeType(&size.v, &size.v, 0, VT_UI8)))
            lowSize = static_cast<uint32_t>(V_UI8(&size.v));
        SprintfExtended(piece, sizeof piece, "%20tdp", lowSize);
        CaretToEnd(control);
        InsertTextAtSelection(piece, control);

        ComVariant time;
        std::string timeText;
        // A time that is not a VT_DATE leaves a blank 28-column field, which still ends the row
        // with CR-LF.
        if (SUCCEEDED(attachment->get_FileTime(&time.v)) && V_VT(&time.v) == VT_DATE)
            timeText = DateText(V_DATE(&time.v));
        snprintf(piece, sizeof piece, "%28s\r\n", timeText.c_str());
        CaretToEnd(control);
        InsertTextAtSelection(piece, control);
    }
}

// The body file of an entry as a NUL-terminated block, or null when it cannot be read.
char* ReadEntryBodyText(SendRec* record)
{
    std::string name = GetSendRecString(record, kSRFileName);
    // The body file is the record's file name with ".001" appended.
    name += ".001";
    char path[MAX_PATH * 2] = {};
    // Names too long for MAX_PATH are refused before the UNC conversion writes into the doubled
    // buffer.
    if (name.size() >= MAX_PATH) return nullptr;
    ServerPathToUnc(name.c_str(), path);
    KnpHandle* file = knpopen(path, _O_RDONLY | _O_BINARY);
    if (!file) return nullptr;
    long length = knpfilelength(file);
    // A negative length or a failed allocation yields null; the zeroed extra byte holds the
    // terminator.
    char* text = length >= 0 ? new (std::nothrow) char[static_cast<size_t>(length) + 1]() : nullptr;
    if (text) {
        long done = 0;
        // Reads can return fewer bytes than asked, so it loops; an error or end of file stops it
        // and the text ends at the bytes read.
        while (done < length) {
            int n = knpread(file, text + done, static_cast<unsigned>(length - done));
            if (n <= 0) break;
            done += n;
        }
        text[done] = '\0';
    }
    // The file is closed on every path once it was opened.
    knpclose(file);
    return text;
}

void ReadRecordHeader(SendRec* record, MailHeader& header)
{
    // Record strings are stored in the OEM code page and are converted for drawing with ANSI
    // calls.
    header.to = OemToAnsiText(GetSendRecString(record, kSRTo));
    header.from = OemToAnsiText(GetSendRecString(record, kSRFrom));
    header.subject = OemToAnsiText(GetSendRecString(record, kSRSubject));
    // Local seconds broken down as UTC give the local wall clock back.
    time_t seconds = static_cast<time_t>(record->StatusTime);
    struct tm* parts = gmtime(&seconds);
    double date = 0;
    // struct tm counts years from 1900 and months from 0, hence the two additions.
    if (parts && OleDateFromParts(parts->tm_year + 1900, parts->tm_mon + 1, parts->tm_mday, parts->tm_hour,
                                  parts->tm_min, parts->tm_sec, &date)) {
        header.hasDate = true;
        header.date = date;
    }
    // Only entries that were not received get a status: a nonzero ErrorNo gives "NOK", zero gives
    // "OK". An empty status is not drawn.
    if (!(record->Status & kStatusReceived)) header.status = record->ErrorNo != 0 ? "NOK" : "OK";
}

void ReadItemHeader(MailItem* item, MailHeader& header)
{
    ComBstr to;
    // Each field is filled only when its getter succeeds, so the others stay empty and are left
    // out of the header.
    if (SUCCEEDED(item->get_Destination(to.Out()))) header.to = WideToAnsiText(to.Get());
    ComBstr subject;
    if (SUCCEEDED(item->get_Subject(subject.Out())) && subject.Get()) header.subject = WideToAnsiText(subject.Get());
    ComRef<Address> from;
    if (SUCCEEDED(item->get_From(from.Out())) && from) {
        ComBstr mail;
        if (SUCCEEDED(from->get_EMail(mail.Out())) && mail.Get()) header.from = WideToAnsiText(mail.Get());
    }
    ComVariant time;
    if (SUCCEEDED(item->get_StatusTime(&time.v)) && V_VT(&time.v) == VT_DATE) {
        header.hasDate = true;
        header.date = V_DATE(&time.v);
    }
    VARIANT_BOOL received = VARIANT_FALSE;
    long error = 0;
    // A received item, or a failing error query, leaves the status empty.
    if (SUCCEEDED(item->get_Received(&received)) && received == VARIANT_TRUE) return;
    if (FAILED(item->get_Error(&error))) return;
    if (error != kErrorStoredDocument) header.status = error != 0 ? "NOK" : "OK";
}

// The control's text as its character positions count it: a paragraph ends with one CR.
std::wstring ControlCharacters(HWND control)
{
    // 1200 is the UTF-16 code page, so the length counts wide characters.
    GETTEXTLENGTHEX lengthRequest = {GTL_NUMCHARS | GTL_PRECISE, 1200};
    const LRESULT length = SendMessageW(control, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&lengthRequest), 0);
    if (length <= 0) return std::wstring();
    // One extra character gives room for the terminator EM_GETTEXTEX writes.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    GETTEXTEX request = {};
    request.cb = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    request.flags = GT_DEFAULT;
    request.codepage = 1200;
    const LRESULT got = SendMessageW(control, EM_GETTEXTEX, reinterpret_cast<WPARAM>(&request),
                                     reinterpret_cast<LPARAM>(&text[0]));
    // Trims to the count actually copied, dropping the terminator; a failed call gives an empty
    // string.
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

// CR, LF, vertical tab and the Unicode paragraph separator all end a line in the fallback layout.
bool IsLineEnd(wchar_t c) { return c == L'\r' || c == L'\n' || c == 0x0B || c == 0x2029; }

// Lays out (and, with `render`, draws) the control's text from `start` line by line in the rectangle,
// in the job's font at the printer's resolution: for a control that lays out nothing for a printer.
// A line breaks after the last blank that fits, inside a word only when the word alone is wider than
// the line. Returns the first character that did not fit; once the whole text fitted, the control's
// length as its window text counts it, so that the page loop ends.
LONG DrawTextPage(HWND control, HDC dc, LONG start, LONG end, const RECT& area, bool render, HFONT jobFont)
{
    const std::wstring text = ControlCharacters(control);
    const LONG length = static_cast<LONG>(text.size());
    // An end that is negative or past the text means the whole text; a start outside the range is
    // returned unchanged, which the page loop treats as no progress.
    const LONG stop = end < 0 || end > length ? length : end;
    if (start < 0 || start >= stop) return start;

    LOGFONTW face = {};
    if (!jobFont || !GetObjectW(jobFont, sizeof face, &face)) return start;
    HDC screen = GetDC(nullptr);
    const int screenDpiY = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    // The screen-based font height is scaled to the printer: -12 at 96 screen dpi on a 600 dpi
    // printer gives -75. Clearing the width lets the font mapper match it.
    face.lfHeight = MulDiv(face.lfHeight, GetDeviceCaps(dc, LOGPIXELSY), screenDpiY > 0 ? screenDpiY : 96);
    face.lfWidth = 0;
    FontHolder printerFont;
    printerFont.font = CreateFontIndirectW(&face);
    if (!printerFont.font) return start;
    HGDIOBJ previous = SelectObject(dc, printerFont.font);
    TEXTMETRICW metrics = {};
    GetTextMetricsW(dc, &metrics);
    const int lineHeight = metrics.tmHeight + metrics.tmExternalLeading;
    const int width = area.right - area.left;

    // Tabs are shown as blanks: a tab stop means nothing to a line drawn in one piece.
    std::wstring shown = text;
    for (wchar_t& c : shown)
        if (c == L'\t') c = L' ';

    LONG position = start;
    // Stops when the text ends or the next line would cross the bottom; a zero line height draws
    // nothing.
    for (int y = area.top; lineHeight > 0 && position < stop && y + lineHeight <= area.bottom; y += lineHeight) {
        LONG paragraphEnd = position;
        while (paragraphEnd < stop && !IsLineEnd(text[static_cast<size_t>(paragraphEnd)])) ++paragraphEnd;
        const int available = static_cast<int>(paragraphEnd - position);
        int fit = available;
        SIZE size = {};
        // fit receives how many characters fit in the width; if the call fails, the whole
        // paragraph is taken as fitting.
        if (available > 0 &&
            !GetTextExtentExPointW(dc, shown.c_str() + position, available, width, &fit, nullptr, &size))
            fit = available;
        LONG lineEnd, next;
        // A paragraph that fits is drawn whole. Then CR, LF or CR-LF is skipped as one break, and
        // any other line-end character is skipped by the else branch.
        if (fit >= available) {
            lineEnd = paragraphEnd;
            next = paragraphEnd;
            if (next < stop && text[static_cast<size_t>(next)] == L'\r') ++next;
            if (next < stop && text[static_cast<size_t>(next)] == L'\n') ++next;
            else if (next < stop && next == paragraphEnd) ++next;
        } else {
            // At least one character is taken so that a line makes progress even when nothing
            // fits.
            const LONG cut = position + (fit > 0 ? fit : 1);
            LONG blank = cut;
            while (blank > position && shown[static_cast<size_t>(blank)] != L' ') --blank;
            if (blank > position) {
                lineEnd = blank;
                next = blank;
                while (next < paragraphEnd && shown[static_cast<size_t>(next)] == L' ') ++next;
            } else {
                lineEnd = cut;
                next = cut;
            }
        }
        // An empty line only advances y.
        if (render && lineEnd > position)
            TextOutW(dc, area.left, y, shown.c_str() + position, static_cast<int>(lineEnd - position));
        position = next;
    }
    // The previous font is selected back before printerFont deletes its own.
    SelectObject(dc, previous);
    // The caller's stop test uses GetWindowTextLengthW, which counts a line break as CR-LF, so the
    // larger of the two counts is returned.
    if (position >= length) {
        const LONG counted = GetWindowTextLengthW(control);
        return counted > position ? counted : position;
    }
    return position;
}

void DrawLine(HDC dc, const std::string& text, RECT rect, UINT format)
{
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &rect, format);
}

// Lays out (and, with `render`, draws) one page from `start`; the header block goes first when asked
// for. Returns the first character that did not fit on the page.
LONG PrintPageHeader(HWND control, const MailHeader& header, HDC dc, LONG start, LONG end, bool render,
                     bool withHeader, HFONT jobFont)
{
    const int offsetX = GetDeviceCaps(dc, PHYSICALOFFSETX);
    const int offsetY = GetDeviceCaps(dc, PHYSICALOFFSETY);
    // Shifting the viewport by the physical offsets makes coordinates count from the paper's edge
    // rather than from the printable area.
    SetViewportOrgEx(dc, -offsetX, -offsetY, nullptr);
    const int dpiX = GetDeviceCaps(dc, LOGPIXELSX);
    const int dpiY = GetDeviceCaps(dc, LOGPIXELSY);
    const int physicalWidth = GetDeviceCaps(dc, PHYSICALWIDTH);
    const int physicalHeight = GetDeviceCaps(dc, PHYSICALHEIGHT);
    // EM_FORMATRANGE takes twips (1440 per inch): 4960 pixels at 600 dpi give 11904 twips.
    const int widthTwips = MulDiv(physicalWidth, 1440, dpiX);
    const int heightTwips = MulDiv(physicalHeight, 1440, dpiY);
    // A left margin of 200/254 inch and a top of 100/254 inch (20 mm and 10 mm); at 600 dpi these
    // are 472 and 236 pixels.
    const int x0 = dpiX * 200 / 254;
    int y = dpiY * 100 / 254;

    FontHolder headerFont;
    if (withHeader) {
        LOGFONTA face = {};
        if (jobFont) GetObjectA(jobFont, sizeof face, &face);
        face.lfWeight = FW_BOLD;
        // The job font's face in bold, with a cell height of 0.153 inch in printer pixels.
        face.lfHeight = static_cast<LONG>(dpiY * 0.153);
        headerFont.font = CreateFontIndirectA(&face);
        HGDIOBJ previous = SelectObject(dc, headerFont.font);
        TEXTMETRICA metrics = {};
        GetTextMetricsA(dc, &metrics);
        const int lineHeight = metrics.tmHeight + metrics.tmExternalLeading;

        const UINT single = DT_NOPREFIX | DT_SINGLELINE;
        if (header.hasDate) {
            const std::string date = DateText(header.date);
            SIZE dateSize = {};
            GetTextExtentPoint32A(dc, date.c_str(), static_cast<int>(date.size()), &dateSize);
            // The subject is clipped with an ellipsis so that it stops a fifth of an inch short of
            // the right-aligned date.
            RECT subjectRect = {x0, y, physicalWidth - x0 - dateSize.cx - dpiX * 100 / 500, physicalHeight - y};
            if (render) DrawLine(dc, header.subject, subjectRect, DT_END_ELLIPSIS | single);
            RECT dateRect = {x0, y, physicalWidth - x0, physicalHeight - y};
            if (render) DrawLine(dc, date, dateRect, DT_RIGHT | single);
        } else if (render) {
            TextOutA(dc, x0, y, header.subject.c_str(), static_cast<int>(header.subject.size()));
        }
        // The second header line carries the status at the right and "from -> to" at the left. It
        // advances y only when both addresses are known.
        y += lineHeight;
        if (render && !header.status.empty()) {
            RECT statusRect = {x0, y, physicalWidth - x0, physicalHeight - y};
            DrawLine(dc, header.status, statusRect, DT_RIGHT | single);
        }
        if (!header.to.empty() && !header.from.empty()) {
            const std::string line = header.from + " -> " + header.to;
            if (render) TextOutA(dc, x0, y, line.c_str(), static_cast<int>(line.size()));
            y += lineHeight;
        }
        // The rule under the header is drawn only when some header field is present. The line
        // height added after it leaves a gap before the body.
        if (render && (!header.subject.empty() || !header.to.empty() || !header.from.empty() || !header.status.empty())) {
            MoveToEx(dc, x0, y, nullptr);
            LineTo(dc, physicalWidth - x0, y);
        }
        SelectObject(dc, previous);
        y += lineHeight;
    }

    FORMATRANGE range = {};
    range.hdc = dc;
    range.hdcTarget = dc;
    // Text rectangle in twips: 1133 on the left (20 mm), 566 at the right and bottom (10 mm), with
    // the top just below the header block.
    range.rc.left = 1133;
    range.rc.top = MulDiv(y, 1440, dpiY);
    range.rc.right = widthTwips - 566;
    range.rc.bottom = heightTwips - 566;
    range.rcPage.left = 0;
    range.rcPage.top = 0;
    range.rcPage.right = widthTwips;
    range.rcPage.bottom = heightTwips;
    range.chrg.cpMin = start;
    range.chrg.cpMax = end;
    const LONG fitted =
        static_cast<LONG>(SendMessageW(control, EM_FORMATRANGE, render, reinterpret_cast<LPARAM>(&range)));
    if (fitted > start) return fitted;
    // A control that laid out nothing although text is left (Wine's does so for every printer) would
    // leave the page without the mail's text: it is then laid out here in the same rectangle.
    const RECT area = {MulDiv(range.rc.left, dpiX, 1440), y, MulDiv(range.rc.right, dpiX, 1440),
                       MulDiv(range.rc.bottom, dpiY, 1440)};
    return DrawTextPage(control, dc, start, end, area, render, jobFont);
}

} // namespace

namespace knapi {

// Height is given in tenths of a point: 90 at 96 dpi gives -MulDiv(90, 96, 720) = -12, a 9-point
// character height. The face name is cut to LF_FACESIZE.
HFONT CreatePointFont(int tenthsOfPoint, const char* faceName)
{
    HDC screen = GetDC(nullptr);
    const int dpiY = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    LOGFONTA face = {};
    face.lfCharSet = DEFAULT_CHARSET;
    face.lfHeight = -MulDiv(tenthsOfPoint, dpiY, 720);
    lstrcpynA(face.lfFaceName, faceName, LF_FACESIZE);
    return CreateFontIndirectA(&face);
}

// Returns 1 when the document was printed and 0 otherwise, including when the source could not be
// read.
int PrintMail(PrintJob* job, void* source, int mode, const PageCalls& calls)
{
    if (!job) return 0;
    HWND control = job->richEdit;
    // Clearing the control first lets one job print several mails, each starting from an empty
    // control.
    SetWindowTextW(control, L"");
    MailHeader header;

    switch (mode & kPrintSourceMask) {
    case kPrintEntryRecord: {
        SendRec* record = static_cast<SendRec*>(source);
        if (!record) return 0;
        HeapText body;
        body.text = ReadEntryBodyText(record);
        // An unreadable body file ends the call before any document is started.
        if (!body.text) return 0;
        KNOemToAnsi(body.text, body.text);
        SetWindowTextA(control, body.text);
        ReadRecordHeader(record, header);
        if (record->Options & kOptionsListAttachments) {
            CAccount* account = nullptr;
            // The account is resolved from the record's ProgramID handle only when the mode asks
            // for it; otherwise null is passed.
            if (mode & kPrintRecordAccount)
                account = OwnObject<CAccount>(static_cast<IUnknown*>(PointerFromHandle(record->ProgramID)));
            ComRef<MailItem> item;
            if (CMailItemEx* made = new (std::nothrow) CMailItemEx(*record, account))
                item = ComRef<MailItem>(static_cast<MailItem*>(made));
            if (item) PrintAttachmentList(job, item.Get());
        }
        break;
    }
    case kPrintAnsiText:
        SetWindowTextA(control, source ? static_cast<const char*>(source) : "");
        break;
    case kPrintMailItem: {
        MailItem* item = static_cast<MailItem*>(source);
        // A null item leaves the control and header empty; printing still goes on.
        if (!item) break;
        ComRef<FormattedText> body;
        ComBstr text;
        // When the body or its plain text is unavailable, empty text is streamed in.
        if (SUCCEEDED(item->get_BodyText(body.Out())) && body) body->get_PlainText(text.Out());
        StreamTextIn(text.Get(), control);
        ReadItemHeader(item, header);
        PrintAttachmentList(job, item);
        break;
    }
    // Unknown source kinds print only the job text, if any.
    default: break;
    }
    // StreamTextIn replaces the control's whole content with the job text.
    if (job->jobText) StreamTextIn(job->jobText, control);

    // A null FORMATRANGE frees the control's cached formatting; this is done both before and after
    // the page loop.
    SendMessageW(control, EM_FORMATRANGE, FALSE, 0);
    const LONG end = TextEnd(control);
    // The loop stops at whichever of the selection end and the window text length is reached
    // first.
    const LONG length = GetWindowTextLengthW(control);

    HDC dc = job->printerDc;
    DOCINFOA document = {};
    document.cbSize = sizeof document;
    document.lpszDocName = "eMail";
    if (StartDocA(dc, &document) <= 0) return 0;

    // A from-page of 0 is taken as page 1.
    const int first = job->fromPage == 0 ? 1 : job->fromPage;
    const int last = job->toPage;
    LONG position = 0;
    bool pagesPrinted = true;
    // page counts every laid-out page; counted counts printed pages up to last. Pages before first
    // are only measured to find where page first begins: from 3 to 4 measures pages 1 and 2,
    // prints 3 and 4, and ends when counted reaches 5.
    for (int page = 1, counted = first; counted <= last; ++page) {
        SetMapMode(dc, MM_TEXT);
        const bool printed = page >= first;
        // The page calls come from the caller; a result of zero or less stops printing.
        if (printed && calls.startPage(dc) <= 0) {
            pagesPrinted = false;
            break;
        }
        const LONG next =
            PrintPageHeader(control, header, dc, position, -1, printed, page == first && job->selection == 0, job->font);
        if (printed && calls.endPage(dc) <= 0) {
            pagesPrinted = false;
            break;
        }
        // Also stops when a page made no progress, so a page that fits nothing cannot loop
        // forever.
        if (next >= length || next >= end || next <= position) break;
        position = next;
        if (printed) ++counted;
    }
    SendMessageW(control, EM_FORMATRANGE, FALSE, 0);
    // A page the printer refused makes the whole document a failure: what came out is incomplete.
    if (!pagesPrinted) {
        AbortDoc(dc);
        return 0;
    }
    return EndDoc(dc) > 0 ? 1 : 0;
}

} // namespace knapi

namespace {

// Creates the job, its rich-edit control and font, then shows the print dialog. The job is
// returned only when a printer was chosen and a DC came back; otherwise it is closed and null is
// returned.
PrintJob* StartPrintJob(HWND parent, DWORD* options, bool extended)
{
    if (!parent) return nullptr;
    PrintJob* job = new (std::nothrow) PrintJob();
    if (!job) return nullptr;
    job->parent = parent;
    // The module is loaded once per process and never freed here.
    if (!g_richEdit) g_richEdit = LoadLibraryA("RICHED20.DLL");
    if (!g_richEdit) {
        // Nothing else has been allocated yet, so the job is deleted directly.
        delete job;
        return nullptr;
    }
    job->richEdit = CreateWindowExW(0, L"RichEdit20W", nullptr, kRichEditStyle, 0, 0, 0, 0, parent,
                                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(kRichEditId)), Module().module,
                                    nullptr);
    if (!job->richEdit) {
        delete job;
        return nullptr;
    }
    job->font = CreatePointFont(90, "Courier New");
    SendMessageW(job->richEdit, WM_SETFONT, reinterpret_cast<WPARAM>(job->font), 0);

    // The selection choice is offered only by the extended call, and only when bit 0 of *options
    // is set.
    const bool offerSelection = extended && options && (*options & 1);
    PRINTDLGA dialog = {};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = parent;
    dialog.hInstance = Module().module;
    dialog.nFromPage = 1;
    // Both page limits span the full WORD range that the dialog fields hold.
    dialog.nToPage = 65535;
    dialog.nMinPage = 1;
    dialog.nMaxPage = 65535;
    dialog.Flags = PD_RETURNDC | PD_USEDEVMODECOPIESANDCOLLATE | PD_HIDEPRINTTOFILE;
    if (!offerSelection) dialog.Flags |= PD_NOSELECTION;
    const BOOL chosen = PrintDlgA(&dialog);
    if (chosen) {
        const bool selection = (dialog.Flags & PD_SELECTION) != 0;
        // Bit 0 is cleared when the user did not choose a selection, which tells the caller what
        // was picked.
        if (extended && options && !selection) *options &= ~1u;
        job->selection = selection ? 1 : 0;
        if (dialog.hDevMode) {
            DEVMODEA* mode = static_cast<DEVMODEA*>(GlobalLock(dialog.hDevMode));
            if (mode) {
                // The device name fills its field without a terminator when it is that long.
                const char* name = reinterpret_cast<const char*>(mode->dmDeviceName);
                const size_t length = strnlen(name, sizeof mode->dmDeviceName);
                // At most one byte less than the job's field is copied.
                memcpy(job->printerName, name, length < sizeof job->printerName ? length : sizeof job->printerName - 1);
                GlobalUnlock(dialog.hDevMode);
            }
        }
    }
    // The dialog's DEVMODE and DEVNAMES blocks are freed here; only the DC is kept in the job.
    if (dialog.hDevNames) GlobalFree(dialog.hDevNames);
    if (dialog.hDevMode) GlobalFree(dialog.hDevMode);
    if (chosen && dialog.hDC) {
        job->printerDc = dialog.hDC;
        job->fromPage = dialog.nFromPage;
        job->toPage = dialog.nToPage;
        return job;
    }
    // A cancelled dialog, or one that returned no DC, releases the control and font through the
    // normal close path.
    KNClosePrintJob(job);
    return nullptr;
}

} // namespace

extern "C" {

PrintJob* __stdcall KNStartPrintJob(HWND parent) { return StartPrintJob(parent, nullptr, false); }

PrintJob* __stdcall KNStartPrintJobEx(HWND parent, DWORD* options) { return StartPrintJob(parent, options, true); }

// Only the pointer is stored, so the caller's text must stay valid until KNPrintMail runs. The job
// is returned for chaining.
PrintJob* __stdcall KNPrintSetText(PrintJob* job, const wchar_t* text)
{
    if (job) job->jobText = text;
    return job;
}

// A null job yields an empty string.
const char* __stdcall KNGetPrinter(PrintJob* job) { return job ? job->printerName : ""; }

int __stdcall KNPrintMail(PrintJob* job, void* source, int mode)
{
    // A real printer uses the GDI StartPage and EndPage calls for each page.
    static const PageCalls kPrinterPages = {StartPage, EndPage};
    return PrintMail(job, source, mode, kPrinterPages);
}

// Null is accepted; the control, DC and font are released before the job itself is deleted.
void __stdcall KNClosePrintJob(PrintJob* job)
{
    if (!job) return;
    if (job->richEdit) DestroyWindow(job->richEdit);
    if (job->printerDc) DeleteDC(job->printerDc);
    if (job->font) DeleteObject(job->font);
    delete job;
}
}
