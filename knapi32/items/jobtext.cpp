/*
 * Formats the pieces of a job command file: it reads an Address's numbers into a JobAddress,
 * builds "@@NUMBERLIST" and "@@DATAFORMAT" lines, writes formatted text in the job's encoding,
 * sets an HTML body's charset META tag and writes the tracking-answer job. The printf helpers
 * format with a two-pass vsnprintf and then differ only in conversion. JobPrintf turns ANSI text
 * into UTF-8 or OEM, JobPrintfOem turns OEM text into UTF-8 or writes it as it is, and
 * WriteJobLine strips line breaks and appends CRLF. WriteTrackingAnswerJob creates its file with
 * CreateJobFile, writes the lines, closes the file and only then hands it in by renaming.
 */
#include "items/jobtext.h"
#include "owners.h"
#include "items/jobfile.h"
#include "core/account.h"
#include "core/clientsettings.h"
#include "propfile.h"
#include "core/requests.h"
#include "formats/convert/textconvert.h"
#include <cstring>
#include <windows.h>

namespace knapi {

namespace {

// Drops every CR and LF and keeps the rest in order, so a value cannot start a second command
// line: "a\r\nb" becomes "ab".
template <class Text>
Text WithoutLineBreaks(const Text& value)
{
    Text clean;
    clean.reserve(value.size());
    for (auto c : value)
        if (c != '\r' && c != '\n') clean.push_back(c);
    return clean;
}

// Measures with a null buffer on a copy of args, because a va_list can be walked only once. It
// then formats into needed+1 bytes and trims the terminator; an error or an empty result gives an
// empty string.
std::string VFormat(const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (needed <= 0) return std::string();
    std::string text(static_cast<size_t>(needed) + 1, '\0');
    vsnprintf(&text[0], text.size(), format, args);
    text.resize(static_cast<size_t>(needed));
    return text;
}

// Calls the getter through the member pointer; out stays unchanged when the call fails or yields a
// null BSTR.
HRESULT ReadText(Address* address, HRESULT (STDMETHODCALLTYPE Address::*member)(BSTR*), std::wstring& out)
{
    ComBstr text;
    HRESULT hr = (address->*member)(text.Out());
    if (SUCCEEDED(hr) && text) out = text.Text();
    return hr;
}

const char kMetaTag[] = "<META http-equiv=Content-Type";
const size_t kMetaSearch = 4000;

} // namespace

// Any type that is not fax, alt fax, voice or SMS falls back to the e-mail address.
const std::wstring& JobAddress::PreferredAddress() const
{
    switch (preferredType) {
    case kJobFax: return fax;
    case kJobAltFax: return altFax;
    case kJobVoice: return phone;
    case kJobSms: return sms;
    default: return email;
    }
}

// Resets out first, so every field whose getter fails stays at its default. The result is S_OK for
// any non-null address, whatever the getters return.
HRESULT ReadJobAddress(Address* address, JobAddress& out)
{
    if (!address) return E_POINTER;
    out = JobAddress();
    KnPreferredMessageTypes type = KnMessageEMail;
    if (SUCCEEDED(address->get_PreferredType(&type))) out.preferredType = type;
    ReadText(address, &Address::get_EMail, out.email);
    ReadText(address, &Address::get_FaxNumber, out.fax);
    ReadText(address, &Address::get_AltFaxNumber, out.altFax);
    ReadText(address, &Address::get_PhoneNumber, out.phone);
    ReadText(address, &Address::get_SMSNumber, out.sms);
    return S_OK;
}

std::string CleanJobValue(const std::string& value) { return WithoutLineBreaks(value); }
std::wstring CleanJobValue(const std::wstring& value) { return WithoutLineBreaks(value); }

// With usePreferred the prefix follows preferredType, otherwise kind 1 to 4. Fax, voice and SMS
// bump counter even when the number is empty: a preferred fax with no fax number counts 1 and
// leaves an empty buffer. A kind outside 1 to 4 empties the buffer without counting.
void BuildNumberListLine(int kind, const JobAddress& address, char* buffer, size_t size, bool usePreferred,
                         int* counter)
{
    if (!buffer || size == 0) return;
    const char* prefix = nullptr;
    const std::wstring* value = nullptr;
    bool counts = false;
    if (usePreferred) {
        switch (address.preferredType) {
        case kJobEMail:
        case kJobAltEMail: prefix = "eMail: "; value = &address.email; break;
        case kJobFax: prefix = "fax: "; value = &address.fax; counts = true; break;
        case kJobAltFax: prefix = "fax: "; value = &address.altFax; counts = true; break;
        case kJobVoice: prefix = "zmail: "; value = &address.phone; counts = true; break;
        case kJobSms: prefix = "sms: "; value = &address.sms; counts = true; break;
        default:
            // An unknown kind names no number to read; the bare keyword stays.
            lstrcpynA(buffer, "@@NUMBERLIST ", static_cast<int>(size));
            return;
        }
    } else {
        switch (kind) {
        case 1: prefix = "eMail: "; value = &address.email; break;
        case 2: prefix = "fax: "; value = &address.fax; counts = true; break;
        case 3: prefix = "zmail: "; value = &address.phone; counts = true; break;
        case 4: prefix = "sms: "; value = &address.sms; counts = true; break;
        default: break;
        }
    }
    if (counts && counter) ++*counter;
    if (!value || value->empty()) {
        buffer[0] = 0;
        return;
    }
    std::wstring clean = CleanJobValue(*value);
    std::string line = std::string("@@NUMBERLIST ") + prefix;
    // Two-pass conversion to the ANSI code page; if it fails, only the prefix is written, and
    // lstrcpynA cuts the line to size-1 characters.
    int needed = WideCharToMultiByte(CP_ACP, 0, clean.c_str(), static_cast<int>(clean.size()), nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0)
        WideCharToMultiByte(CP_ACP, 0, clean.c_str(), static_cast<int>(clean.size()), &ansi[0], needed, nullptr, nullptr);
    line += ansi;
    lstrcpynA(buffer, line.c_str(), static_cast<int>(size));
}

// Writes the line and returns 1 only when exactly one kind occurs across to, cc and bcc. With fax
// and e-mail recipients the sum is 2, so no line is written and 0 is returned, yet emailFlag is
// still set because e-mail occurs. emailFlag is never cleared.
int WriteDataFormatLine(FILE* job, const JobRecipients& recipients, int* emailFlag)
{
    int fax = 0, voice = 0, sms = 0, email = 0;
    for (const std::vector<JobAddress>* list : {&recipients.to, &recipients.cc, &recipients.bcc})
        for (const JobAddress& address : *list) {
            switch (address.preferredType) {
            case kJobFax:
            case kJobAltFax: fax = 1; break;
            case kJobVoice: voice = 1; break;
            case kJobSms: sms = 1; break;
            case kJobEMail:
            case kJobAltEMail: email = 1; break;
            default: break; // refused when set, so never met in a list
            }
        }
    if (fax + voice + sms + email != 1) {
        if (email && emailFlag) *emailFlag = 1;
        return 0;
    }
    if (email) {
        if (emailFlag) *emailFlag = 1;
        fputs("@@DATAFORMAT eMail\r\n", job);
    } else if (fax) {
        fputs("@@DATAFORMAT FAX\r\n", job);
    } else if (voice) {
        fputs("@@DATAFORMAT ZMAIL\r\n", job);
    } else {
        fputs("@@DATAFORMAT SMS\r\n", job);
    }
    return 1;
}

void JobPrintf(int utf8, FILE* job, const char* format, ...)
{
    if (!job || !format) return;
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    if (utf8) {
        // The UTF-8 buffer gets twice the text's length plus one, and only the bytes before the
        // first NUL are written.
        std::string out(text.size() * 2 + 1, '\0');
        KNAnsiToUtf8(text.c_str(), &out[0], static_cast<int>(out.size()));
        fwrite(out.c_str(), 1, strlen(out.c_str()), job);
    } else {
        std::string out(text.size() + 1, '\0');
        KNAnsiToOem(text.c_str(), &out[0]);
        fwrite(out.c_str(), 1, strlen(out.c_str()), job);
    }
}

void JobPrintfOem(int utf8, FILE* job, const char* format, ...)
{
    if (!job || !format) return;
    va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    if (utf8) {
        std::string out(text.size() * 2 + 1, '\0');
        KNOemToUtf8(text.c_str(), &out[0], static_cast<int>(out.size()));
        fwrite(out.c_str(), 1, strlen(out.c_str()), job);
    } else {
        // OEM text without UTF-8 is written unconverted, its length taken from the string.
        fwrite(text.data(), 1, text.size(), job);
    }
}

// Writes without any code-page conversion; line breaks are stripped from the whole formatted text,
// arguments included, before CRLF is added.
void WriteJobLine(FILE* job, const char* format, ...)
{
    if (!job || !format) return;
    va_list args;
    va_start(args, format);
    std::string text = CleanJobValue(VFormat(format, args));
    va_end(args);
    text += "\r\n";
    fwrite(text.data(), 1, text.size(), job);
}

// Replaces the first Content-Type META tag that starts within the first kMetaSearch bytes, up to
// and including its '>' or to the end if no '>' follows; otherwise prepends the tag. A null
// charset gives "charset=" with no name.
void SetHtmlMetaCharset(std::string& html, const char* charset)
{
    std::string tag = std::string("<META http-equiv=Content-Type content=\"text/html; charset=") +
                      (charset ? charset : "") + "\">";
    const size_t tagLength = sizeof kMetaTag - 1;
    size_t limit = html.size() < kMetaSearch ? html.size() : kMetaSearch;
    for (size_t i = 0; i < limit; ++i) {
        // A '<' too close to the end to hold the whole prefix cannot match.
        if (html[i] != '<' || html.size() - i < tagLength) continue;
        if (_strnicmp(html.c_str() + i, kMetaTag, tagLength) != 0) continue;
        size_t close = html.find('>', i);
        size_t end = close == std::string::npos ? html.size() : close + 1;
        html.replace(i, end - i, tag);
        return;
    }
    html.insert(0, tag);
}

// Refuses before any file exists when account or record is null, when record flag 0x2000000 or
// account tracking is off, or when MsgTrackingAnswer is 0 (default 1). The unnamed int is ignored.
bool WriteTrackingAnswerJob(CAccount* account, const SendRec* record, long command, int, unsigned long flags)
{
    if (!account || !record) return false;
    if (!(record->Flags & 0x2000000) || !account->MessageTracking()) return false;
    if (ReadClientRegDword("Settings", "MsgTrackingAnswer", 1) == 0) return false;
    SendRec entry = *record;
    char serverPath[MAX_PATH] = {};
    FILE* job = CreateJobFile(account, "JOB", serverPath);
    if (!job) return false;

    // Bit 0x20 of the entry's Options decides bit 0x200 of the flags in the tracking line.
    if (entry.Options & 0x20)
        flags |= 0x200;
    else
        flags &= ~0x200ul;
    // Three eight-digit hex fields, record number, job ID and flags: 1, 0x2A and 0x200 give
    // "00000001,0000002A,00000200", 26 characters.
    char tracking[40];
    snprintf(tracking, sizeof tracking, "%08lX,%08lX,%08lX", static_cast<unsigned long>(entry.TrackingRecNo),
             static_cast<unsigned long>(entry.TrackingJobID), flags);

    char sender[101] = {};
    QBGetNewSysPartRecEx(account->Handle(), 32, 0, 0xFFFFFFFFu, 0, sender, 100);
    sender[100] = 0;
    std::string from = sender;
    const char* recipient = GetEntryRecipient(&entry);
    // With flag 0x1000 and a recipient that differs from the sender, ignoring case, the from line
    // names the recipient in brackets.
    if ((flags & 0x1000) && lstrcmpiA(sender, recipient) != 0) from = std::string("[") + recipient + "]";

    char folder[MAX_PATH] = {};
    lstrcpynA(folder, GetSendRecString(&entry, kSRFileName), sizeof folder);
    // The folder is the entry's file path up to its last backslash.
    if (char* slash = strrchr(folder, '\\')) *slash = 0;
    char named[kRequestDataSize + 1] = {};
    QBDirectoryA(account->Handle(), 200, folder, reinterpret_cast<LONG_PTR>(named), 0);
    named[kRequestDataSize] = 0;

    char addressee[201] = {};
    char propertyPath[MAX_PATH] = {};
    account->LocalizePath(GetSendRecString(&entry, kSRFileName), propertyPath);
    // The addressee is property 14 of the entry's property file, or the entry's From when that
    // read fails or is empty.
    if (KNGetProperty(propertyPath, 14, addressee, 200, 0) <= 0 || !addressee[0])
        lstrcpynA(addressee, GetSendRecString(&entry, kSRFrom), sizeof addressee);
    addressee[200] = 0;

    // These lines skip UTF-8 conversion, which the "@@UTF8COMMANDS 0" line declares.
    WriteJobLine(job, "@@dataformat email");
    WriteJobLine(job, "@@UTF8COMMANDS 0");
    WriteJobLine(job, "@@userhold no");
    WriteJobLine(job, "@@from %s", from.c_str());
    WriteJobLine(job, "@@to %s", addressee);
    WriteJobLine(job, "@@setsrflags 8,4,-1,1073741824");
    WriteJobLine(job, "@@trackingreply %s", tracking);
    WriteJobLine(job, "COMMAND: %ld", command);
    WriteJobLine(job, "ADDITIONAL: %s", named);
    // Closed before the rename so the server sees only a complete file; the rename's result is not
    // checked.
    fclose(job);
    RenameWithRetry(account->Paths(), serverPath);
    return true;
}

} // namespace knapi
