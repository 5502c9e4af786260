#include "jobs.h"
#include "accounts.h"
#include "codes.h"
#include "handlers_users.h"
#include "sharepaths.h"
#include "records.h"
#include "faxresources.h"
#include "serialfill.h"
#include "propfile.h"
#include "sendrec.h"
#include <cstdio>
#include <cstring>
#include <vector>
#include <windows.h>

namespace rariz {

using namespace sharepaths;

namespace {

using knapi::SendRec;

// Larger job files are not read: nothing a client writes comes near it.
const DWORD kMaxJobFile = 64u * 1024 * 1024;
const size_t kMaxCommandLine = 4096;
const int kMaxAttachments = 255;
const char kRunExtension[] = ".RUN";
// The property of the blind-copy address lines.
const unsigned kBccProperty = 27;
// A serial job's variables (serialfill.h).
const unsigned kSerialVariablesProperty = 47;
// A serial job's values run to a few hundred recipients; a property far beyond is not read.
const size_t kMaxSerialBytes = 16u * 1024 * 1024;
// Typed string of the sender's display name.
const int kSRFromDisplay = 55;
// Status bits of an entry: a free job slot, a received message, a viewed one; Options bit of a
// message that leaves the share.
const uint16_t kStatusFree = 0x0001;
const uint16_t kStatusReceived = 0x0008;
const uint16_t kStatusViewed = 0x0100;
const uint16_t kOptionExternal = 0x0020;

struct JobCommand {
    std::string keyword; // upper case
    std::string argument;
};

struct ParsedJob {
    std::vector<JobCommand> commands;
    std::string body;
    std::string attachmentJob; // the "@@NewAttachment" trailer's argument
    std::string error;
};

bool ReadWholeFile(const std::string& path, std::string& data)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(f, &size) && size.QuadPart <= kMaxJobFile;
    if (ok) {
        data.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        ok = data.empty() || (ReadFile(f, &data[0], static_cast<DWORD>(data.size()), &got, nullptr) && got == data.size());
    }
    CloseHandle(f);
    return ok;
}

bool WriteWholeFile(const std::wstring& path, const std::string& data)
{
    HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = data.empty() || (WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
                               written == data.size());
    CloseHandle(f);
    return ok;
}

std::wstring Wide(const std::string& text)
{
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n > 0 ? n : 1), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &wide[0], n);
    wide.resize(wide.size() - 1);
    return wide;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool StartsNoCase(const std::string& text, size_t at, const char* prefix)
{
    size_t n = strlen(prefix);
    return text.size() - at >= n && _strnicmp(text.c_str() + at, prefix, n) == 0;
}

// "", "|{cc}", "|{bcc}" and "|{bcc}<serial number>": the line of a recipient whose address is empty.
bool IsEmptyRecipientLine(const std::string& line)
{
    if (line.empty() || line == "|{cc}") return true;
    if (line.compare(0, 6, "|{bcc}") != 0) return false;
    return line.find_first_not_of("0123456789", 6) == std::string::npos;
}

// The header is every line from the start that begins with "@@"; the body follows it. A job that
// ends with the attachment trailer ("@@NewAttachment" on the last line) has it cut off its body.
ParsedJob ParseJob(const std::string& data)
{
    ParsedJob job;
    if (data.compare(0, 2, "@@") != 0) {
        job.error = "the job file does not start with a command line";
        return job;
    }
    size_t at = 0;
    while (at < data.size()) {
        if (data.compare(at, 2, "@@") != 0) {
            // A recipient without an address still has its line in the header: nothing, or only its
            // copy mark. Such lines are passed over when a command line follows them; otherwise the
            // body begins here.
            size_t next = at;
            while (next < data.size() && data.compare(next, 2, "@@") != 0) {
                size_t end = data.find('\n', next);
                if (end == std::string::npos) break;
                std::string line = data.substr(next, end - next);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                if (!IsEmptyRecipientLine(line)) break;
                next = end + 1;
            }
            // The attachment trailer after an empty body is no command line of the header.
            if (next == at || data.compare(next, 2, "@@") != 0 || StartsNoCase(data, next, "@@NewAttachment "))
                break;
            at = next;
            continue;
        }
        size_t end = data.find('\n', at);
        size_t next = end == std::string::npos ? data.size() : end + 1;
        std::string line = data.substr(at + 2, (end == std::string::npos ? data.size() : end) - at - 2);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // The e-mail job of a filed message file ends its "@@UTF8BODY" line in CR CR LF: written as
        // CR LF in text mode. A CR that only ends the line is no damage.
        if (!line.empty() && line.back() == '\r' && line.find('\r') == line.size() - 1) line.pop_back();
        if (line.size() > kMaxCommandLine || line.find('\0') != std::string::npos ||
            line.find('\r') != std::string::npos) {
            job.error = "a command line of the job is damaged";
            return job;
        }
        size_t key = 0;
        while (key < line.size() && line[key] != ' ' && line[key] != '=' && line[key] != '\t') ++key;
        if (key == 0) {
            job.error = "a command line of the job has no command";
            return job;
        }
        size_t value = key;
        if (value < line.size() && line[value] == '=') ++value;
        while (value < line.size() && (line[value] == ' ' || line[value] == '\t')) ++value;
        job.commands.push_back({Upper(line.substr(0, key)), line.substr(value)});
        at = next;
        // "@@utf8commands 1" stands directly before a UTF-8 body: what follows is text, even a line
        // that starts with "@@".
        if (job.commands.back().keyword == "UTF8COMMANDS" && job.commands.back().argument == "1") break;
    }
    job.body = data.substr(at);
    // "\r\n@@NewAttachment <job file>\r\n" closes the job when it has attachment files.
    size_t last = job.body.rfind("@@");
    if (last != std::string::npos && (last == 0 || job.body[last - 1] == '\n') &&
        StartsNoCase(job.body, last, "@@NewAttachment ")) {
        std::string line = job.body.substr(last + 16);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (line.find_first_of("\r\n") == std::string::npos) {
            job.attachmentJob = line;
            size_t cut = last;
            if (cut >= 2 && job.body.compare(cut - 2, 2, "\r\n") == 0) cut -= 2;
            job.body.resize(cut);
        }
    }
    return job;
}

bool ReadNumbers(const std::string& text, long* values, int count)
{
    const char* p = text.c_str();
    for (int i = 0; i < count; ++i) {
        while (*p == ' ' || *p == ',') ++p;
        char* end = nullptr;
        values[i] = strtol(p, &end, 10);
        if (end == p) return false;
        p = end;
    }
    while (*p == ' ') ++p;
    return *p == 0;
}

uint32_t SecondsOf(const SYSTEMTIME& time)
{
    FILETIME file;
    if (!SystemTimeToFileTime(&time, &file)) return 0;
    ULARGE_INTEGER value;
    value.LowPart = file.dwLowDateTime;
    value.HighPart = file.dwHighDateTime;
    const unsigned long long epoch = 116444736000000000ull;
    if (value.QuadPart < epoch) return 0;
    return static_cast<uint32_t>((value.QuadPart - epoch) / 10000000ull);
}

// "DD.MM.YYYY HH:MM" (hours and minutes may carry a leading blank) as local seconds.
bool ParseJobDate(const std::string& text, uint32_t& seconds)
{
    int day, month, year, hour, minute;
    char tail;
    if (sscanf(text.c_str(), "%d.%d.%d %d:%d %c", &day, &month, &year, &hour, &minute, &tail) != 5) return false;
    SYSTEMTIME time = {};
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    if (year < 1970 || year > 2105 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59)
        return false;
    seconds = SecondsOf(time);
    return seconds != 0;
}

bool InFolder(const std::string& path, const std::string& folder)
{
    return path.size() > folder.size() + 1 && _strnicmp(path.c_str(), folder.c_str(), folder.size()) == 0 &&
           path[folder.size()] == '\\';
}

// A user reaches every folder of the share but the other users' folders.
bool UserMayUse(const Share& share, uint32_t userId, const std::string& path)
{
    std::string users = share.ArchiveRoot() + "user";
    if (!InFolder(path, users)) return true;
    std::string owner = path.substr(users.size() + 1);
    owner = owner.substr(0, owner.find('\\'));
    char own[16];
    snprintf(own, sizeof own, "%08X", static_cast<unsigned>(userId));
    return lstrcmpiA(owner.c_str(), own) == 0;
}

// Kinds of recipients, as the recipient lines name them.
const char kKindEMail[] = "eMail";
const char kKindFax[] = "fax";
const char kKindZMail[] = "zmail";
const char kKindSms[] = "sms";

enum RecipientRole { kRoleTo, kRoleCc, kRoleBcc };

struct Recipient {
    std::string kind; // one of the kinds above; empty until the job's data format is known
    std::string address;
    int role = kRoleTo;
    uint32_t serial = 0; // a serial job's recipient: its number (from 1), which picks its values
};

struct JobPlan {
    SendRec record = {};
    bool hold = false;
    uint32_t schedule = 0;
    int archiveMode = 0;      // 0 none (sending), 1 store (">"), 2 copy (">>")
    std::string archive;      // the target folder of a store or copy
    std::string sentCopy;     // where a copy of a sent message goes ("@@Archive= folder")
    std::string commentFile;  // local path of the job's property file
    std::string attachmentBase;
    std::string imageBase;    // an entry whose files a copy job takes
    std::string format;       // the kind the data format line names, empty without one
    bool optionsSet = false;  // a record line wrote the Options word (and with it the document type)
    std::vector<Recipient> recipients;
    std::vector<Recipient> toLines; // "@@TO": the recipients of a job without other recipient lines
    bool trackingReply = false;
};

std::string Trim(const std::string& text)
{
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The address of a recipient text: the part in angle brackets when there is one.
std::string AddressOf(const std::string& text)
{
    size_t open = text.rfind('<');
    if (open == std::string::npos) return Trim(text);
    size_t close = text.find('>', open);
    return Trim(text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1));
}

// A recipient line's text: "[kind: ]address[|{cc}|{bcc}[serial number]]".
Recipient ParseRecipientLine(const std::string& text)
{
    Recipient r;
    std::string rest = text;
    size_t mark = rest.find("|{");
    if (mark != std::string::npos) {
        if (rest.compare(mark, 5, "|{cc}") == 0) r.role = kRoleCc;
        if (rest.compare(mark, 6, "|{bcc}") == 0) {
            r.role = kRoleBcc;
            std::string number = rest.substr(mark + 6);
            if (!number.empty() && number.size() <= 9 && number.find_first_not_of("0123456789") == std::string::npos)
                r.serial = static_cast<uint32_t>(strtoul(number.c_str(), nullptr, 10));
        }
        rest.resize(mark);
    }
    for (const char* kind : {kKindEMail, kKindFax, kKindZMail, kKindSms}) {
        std::string prefix = std::string(kind) + ":";
        if (StartsNoCase(rest, 0, prefix.c_str())) {
            r.kind = kind;
            rest = rest.substr(prefix.size());
            break;
        }
    }
    r.address = AddressOf(rest);
    return r;
}

// The kind a "@@DATAFORMAT" line names (its text up to a comma), empty for any other.
std::string FormatKind(const std::string& argument)
{
    std::string format = Upper(Trim(argument.substr(0, argument.find(','))));
    if (format == "EMAIL") return kKindEMail;
    if (format == "FAX") return kKindFax;
    if (format == "ZMAIL") return kKindZMail;
    if (format == "SMS") return kKindSms;
    return "";
}

// Options bits 12 to 14 of a kind's entries.
uint16_t DocumentType(const std::string& kind)
{
    if (kind == kKindFax) return 0;
    if (kind == kKindZMail) return 3;
    if (kind == kKindSms) return 7;
    return 2;
}

void SetDocumentType(SendRec& record, const std::string& kind)
{
    record.Options = static_cast<uint16_t>((record.Options & ~0x7000) | (DocumentType(kind) << 12));
}

// Without a data format a number is a fax number and anything else an e-mail address.
std::string DefaultKind(const std::string& address)
{
    return address.find_first_not_of("0123456789 +-()/") == std::string::npos ? kKindFax : kKindEMail;
}

// Addresses are only ever compared, never made into paths; still, one that looks like a path (a
// separator, "..", a drive colon, a control character) is no address and is refused outright, so
// that nothing further down can be steered by it. Fax numbers keep their slashes ("030/1234").
bool IsSafeAddress(const Recipient& r)
{
    if (r.address.find('\\') != std::string::npos || r.address.find("..") != std::string::npos) return false;
    if (r.kind == kKindEMail && r.address.find_first_of("/:") != std::string::npos) return false;
    for (unsigned char c : r.address)
        if (c < 0x20) return false;
    return true;
}

// A job names its own files (its property file, its attachments: its name with an extension) by the
// share's folder of the time it was written. A job that waited while the share was moved finds them
// in the job folder, where they lie now; nothing else outside the share is taken so.
bool OwnFileOfWaitingJob(const std::string& jobs, const std::string& jobFile, const std::string& text,
                         std::string& full)
{
    const size_t slash = text.find_last_of('\\');
    const std::string stem = jobFile.substr(jobFile.find_last_of('\\') + 1);
    if (slash == std::string::npos || stem.empty()) return false;
    const std::string name = text.substr(slash + 1);
    if (name.size() <= stem.size() + 1 || name[stem.size()] != '.' || _strnicmp(name.c_str(), stem.c_str(), stem.size()) != 0 ||
        name.find_first_of(":/") != std::string::npos)
        return false;
    const std::string folder = text.substr(0, slash);
    const size_t parent = folder.find_last_of('\\');
    if (parent == std::string::npos || _stricmp(folder.c_str() + parent + 1, "JOBS") != 0) return false;
    full = jobs + "\\" + name;
    return true;
}

// The job's commands as a plan; false with the reason when a command cannot be carried out.
bool PlanJob(const Share& share, uint32_t userId, const ParsedJob& job, const std::string& jobFile, JobPlan& plan,
             std::string& error)
{
    const std::string jobs = ApiFolder(share);
    auto sharePath = [&](const std::string& text, std::string& full) {
        const KctlResult resolved = ResolveSharePath(share, jobs, text, full);
        if (resolved == kErrOutsideShare && OwnFileOfWaitingJob(jobs, jobFile, text, full)) return true;
        if (resolved != 0 || !UserMayUse(share, userId, full)) {
            error = "the job names a path it may not use: " + text;
            return false;
        }
        return true;
    };
    SendRec& r = plan.record;
    bool haveTo = false;
    for (const JobCommand& c : job.commands) {
        const std::string& k = c.keyword;
        if (k == "SUBJECT") {
            SetRecordString(r, knapi::kSRSubject, c.argument.substr(0, 95));
        } else if (k == "FROM") {
            SetRecordString(r, knapi::kSRFrom, c.argument.substr(0, 99));
        } else if (k == "TO" || k == "NUMMER" || k == "NUMBER" || k == "NUMBERLIST") {
            Recipient recipient;
            if (k == "NUMBERLIST")
                recipient = ParseRecipientLine(c.argument);
            else
                recipient.address = AddressOf(c.argument);
            // A stored or copied entry keeps its recipient text as the job gives it; a recipient line
            // gives its address alone.
            if (!haveTo && (k != "NUMBERLIST" || !recipient.address.empty()))
                haveTo = SetRecordString(r, knapi::kSRTo, (k == "NUMBERLIST" ? recipient.address : c.argument).substr(0, 99));
            if (recipient.address.empty()) continue; // a recipient without address reaches no one
            (k == "TO" ? plan.toLines : plan.recipients).push_back(recipient);
        } else if (k == "RND") {
            // A broadcast list reaches each of its members as if the job named them on recipient lines.
            BroadcastListData list;
            if (!ReadBroadcastList(share, Trim(c.argument), list)) {
                error = "the job names a broadcast list the server does not keep: " + c.argument;
                return false;
            }
            for (const std::string& member : list.members) {
                Recipient recipient = ParseRecipientLine(member);
                if (!recipient.address.empty()) plan.recipients.push_back(recipient);
            }
        } else if (k == "DATAFORMAT") {
            plan.format = FormatKind(c.argument);
            if (!plan.format.empty()) SetDocumentType(r, plan.format);
        } else if (k == "UTF8BODY") {
            r.FlagsEx |= 0x1000;
        } else if (k == "WARTEN" || k == "WRT") {  // an archive entry's send writes the short form
            plan.hold = true;
        } else if (k == "TRACKINGREPLY") {
            plan.trackingReply = true;
        } else if (k == "TERMIN") {
            if (!ParseJobDate(c.argument, plan.schedule)) {
                error = "the job's schedule is not a date: " + c.argument;
                return false;
            }
        } else if (k == "ABLAUF") {
            uint32_t expiry = 0;
            if (!ParseJobDate(c.argument, expiry)) {
                error = "the job's expiry is not a date: " + c.argument;
                return false;
            }
            r.ExpireTime = expiry;
        } else if (k == "PRIORIT\x8E" || k == "PRIORITY") {
            long priority = 0;
            if (ReadNumbers(c.argument, &priority, 1))
                r.Options = static_cast<uint16_t>((r.Options & ~0x0C) | ((priority & 3) << 2));
        } else if (k == "SETSRSTR") {
            char* end = nullptr;
            long number = strtol(c.argument.c_str(), &end, 10);
            if (end == c.argument.c_str() || number <= 0 || number > 255 || number == knapi::kSRFileName) continue;
            const char* text = end;
            while (*text == ',' || *text == ' ') ++text;
            SetRecordString(r, static_cast<int>(number), text);
        } else if (k == "SETSRDATA" || k == "SETSRFLAGS") {
            long v[4] = {};
            bool flags = k == "SETSRFLAGS";
            if (!ReadNumbers(c.argument, v, flags ? 4 : 3)) {
                error = "the job's record change is not numbers: " + c.argument;
                return false;
            }
            long offset = v[0], width = v[1];
            // The typed strings and the side-file path are the server's to set.
            bool strings = offset + width > static_cast<long>(offsetof(SendRec, Strings)) &&
                           offset < static_cast<long>(offsetof(SendRec, Strings) + knapi::kSendRecStringsSize);
            if (offset < 0 || (width != 1 && width != 2 && width != 4) || offset + width > knapi::kSendRecSize ||
                strings) {
                error = "the job changes a record field it may not: " + c.argument;
                return false;
            }
            if (offset < 4 && offset + width > 2) plan.optionsSet = true;
            uint8_t* field = reinterpret_cast<uint8_t*>(&r) + offset;
            uint32_t old = 0;
            memcpy(&old, field, static_cast<size_t>(width));
            uint32_t value = flags ? ((old & static_cast<uint32_t>(v[2])) | static_cast<uint32_t>(v[3]))
                                   : static_cast<uint32_t>(v[2]);
            memcpy(field, &value, static_cast<size_t>(width));
        } else if (k == "ARCHIVE") {
            std::string text = c.argument;
            int mode = 0; // a copy after sending
            if (text.compare(0, 2, ">>") == 0) {
                mode = 2;
                text = text.substr(2);
            } else if (text.compare(0, 1, ">") == 0) {
                mode = 1;
                text = text.substr(1);
            }
            while (!text.empty() && text[0] == ' ') text.erase(0, 1);
            std::string folder;
            if (ResolveArchivePath(share, share.ArchiveRoot(), text, folder) != 0 ||
                !UserMayUse(share, userId, folder)) {
                error = "the job's archive is not one the user may write: " + text;
                return false;
            }
            DWORD attributes = GetFileAttributesA(folder.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
                error = "the job's archive does not exist: " + text;
                return false;
            }
            if (mode == 0) {
                plan.sentCopy = folder;
            } else {
                plan.archiveMode = mode;
                plan.archive = folder;
            }
        } else if (k == "COMMENTFILE") {
            std::string full;
            if (!sharePath(c.argument, full)) return false;
            plan.commentFile = full;
        } else if (k == "IMAGE") {
            std::string full;
            if (!sharePath(c.argument, full)) return false;
            plan.imageBase = full;
        } else if (k == "NEWATTACHMENT") {
            std::string full;
            if (!sharePath(c.argument, full)) return false;
            plan.attachmentBase = full;
        }
    }
    if (!job.attachmentJob.empty()) {
        std::string full;
        if (!sharePath(job.attachmentJob, full)) return false;
        plan.attachmentBase = full;
    }
    if (!plan.attachmentBase.empty()) {
        size_t dot = plan.attachmentBase.find_last_of('.');
        size_t slash = plan.attachmentBase.find_last_of('\\');
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) plan.attachmentBase.resize(dot);
    }
    // A job without a data format line is a message of its first recipient's kind, an e-mail when it
    // names none: a mail stored without recipients must not come back as a fax.
    if (plan.format.empty() && !plan.optionsSet) {
        const std::vector<Recipient>& named = plan.recipients.empty() ? plan.toLines : plan.recipients;
        SetDocumentType(r, named.empty() ? std::string(kKindEMail) : DefaultKind(named.front().address));
    }
    if (plan.archiveMode == 0) {
        // Sending: "@@TO" names the recipient only where no other line does (invitations).
        if (plan.recipients.empty()) plan.recipients = plan.toLines;
        for (Recipient& recipient : plan.recipients) {
            if (recipient.kind.empty())
                recipient.kind = plan.format.empty() ? DefaultKind(recipient.address) : plan.format;
            if (!IsSafeAddress(recipient)) {
                error = "the job names a recipient that is no address: " + recipient.address;
                return false;
            }
        }
    }
    return true;
}

std::string AttachmentFile(const std::string& base, int n)
{
    char extension[8];
    snprintf(extension, sizeof extension, ".$%02X", n);
    return base + extension;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool HasAttachments(const JobPlan& plan)
{
    return !plan.attachmentBase.empty() && Exists(AttachmentFile(plan.attachmentBase, 0));
}

// The job's own files in the job folder; never files elsewhere (a copy job's image is an entry).
void DeleteJobFiles(const Share& share, const std::string& running, const JobPlan& plan)
{
    std::string jobs = ApiFolder(share);
    DeleteFileA(running.c_str());
    if (InFolder(plan.commentFile, jobs)) DeleteFileA(plan.commentFile.c_str());
    if (InFolder(plan.attachmentBase, jobs))
        for (int n = 0; n <= kMaxAttachments && DeleteFileA(AttachmentFile(plan.attachmentBase, n).c_str()); ++n) {
        }
}

// Removes a property from a property file and makes sure it is gone.
bool DropProperty(const std::string& path, unsigned id)
{
    knapi::PropertyHandle* properties = KNOpenProperty(path.c_str(), knapi::kPropOpenReadWrite);
    if (!properties) return false;
    KNDeleteProperty(properties, id);
    KNCloseProperty(properties, 0);
    char probe[4];
    return KNGetProperty(path.c_str(), id, probe, sizeof probe, 0) <= 0;
}

// The side files of a new entry made from the job: body, property file and attachments, or the files
// of the image; a recipient copy's property file loses the blind-copy lines; the spool's entries also
// get their recipient list.
struct EntryFiles {
    bool withoutBcc = false;
    bool withoutSerialValues = false; // a serial job's recipient sees none of the others' values
    const std::string* body = nullptr; // the body filled in for one recipient; else the job's
    std::string recipientList;
};

bool WriteEntryFiles(const std::string& base, const ParsedJob& job, const JobPlan& plan, const EntryFiles& files)
{
    // The new entry's names are the server's own: they are written by their exact path.
    const size_t slash = base.find_last_of('\\');
    const ShareFolder target(base.substr(0, slash == std::string::npos ? 0 : slash));
    const std::string newStem = base.substr(slash == std::string::npos ? 0 : slash + 1);
    auto entryFile = [&](const std::string& extension) { return target.File(newStem + extension); };
    if (!plan.imageBase.empty()) {
        std::string folder = plan.imageBase.substr(0, plan.imageBase.find_last_of('\\') + 1);
        std::string stem = plan.imageBase.substr(folder.size());
        std::vector<std::string> names;
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA((plan.imageBase + ".*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
                std::string name = found.cFileName;
                if (name.size() > stem.size()) names.push_back(name);
            } while (FindNextFileA(find, &found));
            FindClose(find);
        }
        for (const std::string& name : names)
            if (!CopyFileW(Wide(folder + name).c_str(), entryFile(name.substr(stem.size())).c_str(), FALSE)) return false;
    } else if (!WriteWholeFile(entryFile(".001"), files.body ? *files.body : job.body)) {
        return false;
    }
    if (!plan.commentFile.empty() && Exists(plan.commentFile)) {
        if (!CopyFileW(Wide(plan.commentFile).c_str(), entryFile(".0tx").c_str(), FALSE)) return false;
        if (files.withoutBcc && !DropProperty(base + ".0tx", kBccProperty)) return false;
        if (files.withoutSerialValues && !DropProperty(base + ".0tx", kSerialVariablesProperty)) return false;
    }
    if (HasAttachments(plan))
        for (int n = 0; n <= kMaxAttachments && Exists(AttachmentFile(plan.attachmentBase, n)); ++n)
            if (!CopyFileW(Wide(AttachmentFile(plan.attachmentBase, n)).c_str(),
                           entryFile(AttachmentFile(std::string(), n)).c_str(), FALSE))
                return false;
    return files.recipientList.empty() || WriteWholeFile(entryFile(".rcp"), files.recipientList);
}

bool FileEntry(const Share& share, uint16_t version, const std::string& folder, SendRec record, const ParsedJob& job,
               const JobPlan& plan, const EntryFiles& files)
{
    if (HasAttachments(plan) || (!plan.imageBase.empty() && Exists(plan.imageBase + ".$00"))) record.Options |= 0x100;
    uint32_t number = 0;
    return AddEntryWithFiles(share, version, folder, record,
                             [&](const std::string& base) { return WriteEntryFiles(base, job, plan, files); }, number);
}

// A store or copy job: the new entry in its archive.
bool FileIntoArchive(const Share& share, uint16_t version, const ParsedJob& job, const JobPlan& plan, std::string& error)
{
    SendRec record = plan.record;
    record.StatusTime = LocalSeconds();
    if (!FileEntry(share, version, plan.archive, record, job, plan, EntryFiles())) {
        error = "the entry could not be added to its archive with its files";
        return false;
    }
    return true;
}

// A user of the share as a mailbox: the addresses that reach the user, compared without regard to case.
struct Mailbox {
    uint32_t id = 0;
    std::string name;
    UserData data;
    std::vector<std::string> addresses;
};

std::vector<Mailbox> ReadMailboxes(const Share& share, const std::string& server, bool& ok)
{
    std::vector<UserRecord> users;
    std::vector<Mailbox> boxes;
    ok = ReadUsers(share, users);
    for (const UserRecord& user : users) {
        Mailbox box;
        box.id = user.id;
        box.name = user.name;
        box.data = ReadUserData(share, user.id);
        box.addresses.push_back(user.name);
        if (!server.empty()) box.addresses.push_back(user.name + "@" + server);
        if (!box.data.mailAddress.empty()) box.addresses.push_back(box.data.mailAddress);
        std::string others = box.data.outMailAddresses;
        for (size_t at = 0; at <= others.size();) {
            size_t end = others.find_first_of(",;", at);
            if (end == std::string::npos) end = others.size();
            std::string one = Trim(others.substr(at, end - at));
            if (!one.empty()) box.addresses.push_back(one);
            at = end + 1;
        }
        boxes.push_back(box);
    }
    return boxes;
}

const Mailbox* FindMailbox(const std::vector<Mailbox>& boxes, const std::string& address)
{
    for (const Mailbox& box : boxes)
        for (const std::string& own : box.addresses)
            if (lstrcmpiA(own.c_str(), address.c_str()) == 0) return &box;
    return nullptr;
}

// A serial job's variables property from its property file; empty when the job has none or it cannot
// be read: its recipients then get the text as it stands.
std::string ReadSerialProperty(const std::string& commentFile)
{
    std::string bytes;
    if (commentFile.empty() || !Exists(commentFile)) return bytes;
    knapi::PropertyHandle* properties = KNOpenProperty(commentFile.c_str(), knapi::kPropOpenRead);
    if (!properties) return bytes;
    int cursor = 0;
    std::vector<char> piece(kSerialBlockSize);
    for (;;) {
        int got = KNReadProperty(properties, kSerialVariablesProperty, piece.data(), static_cast<int>(piece.size()),
                                 &cursor, 0);
        if (got <= 0) break;
        bytes.append(piece.data(), static_cast<size_t>(got));
        if (bytes.size() > kMaxSerialBytes) {
            bytes.clear();
            break;
        }
    }
    KNCloseProperty(properties, 0);
    return bytes;
}

// OEM text of the variable lists for a UTF-8 body; 0x7F stands for the euro sign in the server's texts.
std::string OemToUtf8(const std::string& oem)
{
    if (oem.empty()) return oem;
    int n = MultiByteToWideChar(CP_OEMCP, 0, oem.data(), static_cast<int>(oem.size()), nullptr, 0);
    if (n <= 0) return std::string();
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_OEMCP, 0, oem.data(), static_cast<int>(oem.size()), &wide[0], n);
    for (wchar_t& c : wide)
        if (c == 0x7F) c = 0x20AC;
    int m = WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
    if (m <= 0) return std::string();
    std::string out(static_cast<size_t>(m), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), n, &out[0], m, nullptr, nullptr);
    return out;
}

SerialVariables VariablesOf(const std::string& property, uint32_t serial, bool utf8)
{
    SerialVariables variables = SerialVariablesOf(property, serial);
    if (utf8)
        for (auto& variable : variables) variable = {OemToUtf8(variable.first), OemToUtf8(variable.second)};
    return variables;
}

std::string RecipientLine(const Recipient& r)
{
    static const char* const marks[] = {"", "|{cc}", "|{bcc}"};
    return r.kind + ": " + r.address + marks[r.role] + "\r\n";
}

// A send job: a copy of the message into the inbox of every recipient who is a user of the share, one
// entry with the other recipients in the outgoing spool, then the sender's copy ("@@Archive= folder").
// Everything is checked before the first copy is made; a failure after it leaves the copies made.
bool Deliver(const Share& share, uint16_t version, const std::string& server, uint32_t userId, const ParsedJob& job,
             const JobPlan& plan, uint8_t& code, std::string& error)
{
    // This server tracks no messages, so a tracking answer has no one to go to.
    if (plan.trackingReply) return true;
    if (plan.recipients.empty()) {
        code = kJobErrorMalformed;
        error = "the job names no recipient";
        return false;
    }
    bool read = false;
    std::vector<Mailbox> boxes = ReadMailboxes(share, server, read);
    const Mailbox* sender = nullptr;
    for (const Mailbox& box : boxes)
        if (box.id == userId) sender = &box;
    if (!read || !sender) {
        code = kJobErrorRefused;
        error = "the job's user is not a user of the share";
        return false;
    }

    // The sender is the user who handed the job in: "@@FROM" may choose among the user's own
    // addresses, never another's.
    std::string from = AddressOf(GetRecordString(plan.record, knapi::kSRFrom));
    bool own = false;
    for (const std::string& address : sender->addresses) own = own || lstrcmpiA(address.c_str(), from.c_str()) == 0;
    if (!own) from = !sender->data.mailAddress.empty() ? sender->data.mailAddress
                     : server.empty()                  ? sender->name
                                                       : sender->name + "@" + server;

    struct LocalCopy {
        const Mailbox* box;
        std::string address;
    };
    std::vector<LocalCopy> local;
    std::vector<Recipient> external;
    // A serial job's recipients each get a message of their own, its text filled with their values.
    std::vector<Recipient> serial;
    std::string visible; // the first To or Cc recipient: what every copy shows as its recipient
    for (int role : {kRoleTo, kRoleCc})
        for (const Recipient& r : plan.recipients)
            if (visible.empty() && r.role == role) visible = r.address;
    for (const Recipient& r : plan.recipients) {
        if (r.serial) {
            serial.push_back(r);
            continue;
        }
        const Mailbox* box = r.kind == kKindEMail ? FindMailbox(boxes, r.address) : nullptr;
        if (box) {
            bool listed = false;
            for (const LocalCopy& copy : local) listed = listed || copy.box->id == box->id;
            if (!listed) local.push_back({box, r.address});
            continue;
        }
        bool listed = false;
        for (const Recipient& e : external)
            listed = listed || (e.kind == r.kind && lstrcmpiA(e.address.c_str(), r.address.c_str()) == 0);
        if (!listed) external.push_back(r);
    }

    SendRec message = plan.record;
    SetRecordString(message, knapi::kSRFrom, from.substr(0, 99));
    if (GetRecordString(message, kSRFromDisplay).empty()) SetRecordString(message, kSRFromDisplay, sender->data.displayText.substr(0, 35));
    message.StatusTime = LocalSeconds();
    message.ErrorNo = 0;
    std::string kind = !plan.format.empty() ? plan.format : plan.recipients.front().kind;
    SetDocumentType(message, kind);

    auto toUser = [&](const Mailbox& box, const std::string& shown, EntryFiles files) {
        SendRec received = message;
        received.Status = kStatusReceived;
        received.Owner = box.id;
        SetDocumentType(received, kKindEMail);
        received.Options &= static_cast<uint16_t>(~kOptionExternal);
        SetRecordString(received, knapi::kSRTo, shown.substr(0, 99));
        files.withoutBcc = true; // a recipient never learns who else got a blind copy
        if (!ProvisionUser(share, box.id, box.name) ||
            !FileEntry(share, version, share.UserFolder(box.id) + "in", received, job, plan, files)) {
            code = kJobErrorDelivery;
            error = "the message could not be delivered to " + box.name;
            return false;
        }
        return true;
    };
    auto toSpool = [&](const std::string& shown, EntryFiles files) {
        SendRec outgoing = message;
        outgoing.Status = 0;
        outgoing.Owner = userId;
        outgoing.Options |= kOptionExternal;
        SetRecordString(outgoing, knapi::kSRTo, shown.substr(0, 99));
        if (!FileEntry(share, version, SpoolFolder(share), outgoing, job, plan, files)) {
            code = kJobErrorDelivery;
            error = "the message could not be put into the outgoing spool";
            return false;
        }
        return true;
    };

    for (const LocalCopy& copy : local)
        if (!toUser(*copy.box, visible.empty() ? copy.address : visible, EntryFiles())) return false;
    if (!external.empty()) {
        EntryFiles files;
        for (const Recipient& r : external) files.recipientList += RecipientLine(r);
        if (!toSpool(visible.empty() ? external.front().address : visible, files)) return false;
    }
    if (!serial.empty()) {
        const std::string property = ReadSerialProperty(plan.commentFile);
        const bool utf8 = (plan.record.FlagsEx & 0x1000) != 0;
        for (const Recipient& r : serial) {
            const std::string body = FillSerialText(job.body, VariablesOf(property, r.serial, utf8));
            EntryFiles files;
            files.body = &body;
            files.withoutSerialValues = true;
            const Mailbox* box = r.kind == kKindEMail ? FindMailbox(boxes, r.address) : nullptr;
            if (box) {
                if (!toUser(*box, r.address, files)) return false;
            } else {
                files.recipientList = RecipientLine(r);
                if (!toSpool(r.address, files)) return false;
            }
        }
    }
    if (!plan.sentCopy.empty()) {
        SendRec sent = message;
        sent.Status = kStatusViewed; // the sender's own message is not news to the sender
        sent.Owner = userId;
        SetRecordString(sent, knapi::kSRTo, (visible.empty() ? plan.recipients.front().address : visible).substr(0, 99));
        if (!FileEntry(share, version, plan.sentCopy, sent, job, plan, EntryFiles())) {
            code = kJobErrorDelivery;
            error = "the message was sent, but its copy could not be filed";
            return false;
        }
    }
    return true;
}

// Appends a record to the job list.
bool AddJobRecord(const Share& share, SendRec& record)
{
    std::string folder = JobRecordFolder(share);
    FolderLock lock(folder, true);
    if (!lock.Held()) return false;
    RecordFile list(folder + "\\jobs.dat", kEntryRecordSize);
    record.QID = list.Count();
    uint32_t number = 0;
    return list.Append(&record, number);
}

void RejectJob(const Share& share, uint32_t userId, const std::string& file, const JobPlan* plan, uint8_t code,
               const std::string& reason)
{
    SendRec record = plan ? plan->record : SendRec();
    record.Status = 0;
    record.ErrorNo = code;
    record.Owner = userId;
    record.StatusTime = LocalSeconds();
    SetRecordString(record, knapi::kSRFileName, file);
    SetRecordString(record, knapi::kSRErrorInfo, reason.substr(0, 120));
    if (GetRecordString(record, knapi::kSRSubject).empty())
        SetRecordString(record, knapi::kSRSubject, file.substr(file.find_last_of('\\') + 1));
    AddJobRecord(share, record);
}

struct JobError {
    uint8_t code = 0;
    std::string reason;
};

// A job changes records of several lists and folders: no handle of them stays open behind it, so that
// whoever takes the lists next (another process, an administrator's tool) finds them free.
struct KeptFilesClosedAtEnd {
    ~KeptFilesClosedAtEnd() { LetGoOfKeptRecordFiles(); }
};

// Runs a claimed job file (renamed to ".RUN"). fromList: the job list holds the job already (a job
// that waited), so the caller records its outcome; otherwise a job that is not done gets its record here.

JobOutcome Execute(const Share& share, uint16_t version, const std::string& server, uint32_t userId,
                   const std::string& file, bool fromList, JobError& failure)
{
    const KeptFilesClosedAtEnd closed;
    std::string running = file + kRunExtension;
    auto reject = [&](const JobPlan* plan, uint8_t code, const std::string& reason) {
        MoveFileA(running.c_str(), file.c_str());
        failure.code = code;
        failure.reason = reason;
        if (!fromList) RejectJob(share, userId, file, plan, code, reason);
        return JobOutcome::Rejected;
    };
    std::string data;
    if (!ReadWholeFile(running, data)) return reject(nullptr, kJobErrorMalformed, "the job file cannot be read");
    ParsedJob job = ParseJob(data);
    if (!job.error.empty()) return reject(nullptr, kJobErrorMalformed, job.error);
    JobPlan plan;
    std::string error;
    if (!PlanJob(share, userId, job, file, plan, error)) return reject(&plan, kJobErrorRefused, error);
    bool due = !plan.hold && (plan.schedule == 0 || plan.schedule <= LocalSeconds());
    if (!fromList && !due) {
        MoveFileA(running.c_str(), file.c_str());
        SendRec record = plan.record;
        record.Owner = userId;
        record.StatusTime = LocalSeconds();
        record.SendTime = plan.schedule;
        if (plan.hold) record.Status |= knapi::kStatusUserHold;
        SetRecordString(record, knapi::kSRFileName, file);
        AddJobRecord(share, record);
        return JobOutcome::Waiting;
    }
    if (plan.archiveMode == 0) {
        uint8_t code = 0;
        if (!Deliver(share, version, server, userId, job, plan, code, error)) return reject(&plan, code, error);
    } else if (!FileIntoArchive(share, version, job, plan, error)) {
        return reject(&plan, kJobErrorDelivery, error);
    }
    DeleteJobFiles(share, running, plan);
    return JobOutcome::Done;
}

} // namespace

uint32_t LocalSeconds()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return SecondsOf(now);
}

std::string SpoolFolder(const Share& share) { return share.Root() + "SPOOL"; }

JobOutcome RunHandedInJob(const Share& share, uint16_t version, const std::string& server, uint32_t userId,
                          const std::string& file)
{
    // Claiming the file by renaming it makes sure only one process runs it.
    if (!MoveFileA(file.c_str(), (file + kRunExtension).c_str())) return JobOutcome::Kept;
    JobError failure;
    return Execute(share, version, server, userId, file, false, failure);
}

void RunDueJobs(const Share& share, uint16_t version, const std::string& server)
{
    const KeptFilesClosedAtEnd closed;
    std::string folder = JobRecordFolder(share);
    RecordFile list(folder + "\\jobs.dat", kEntryRecordSize);
    std::vector<std::pair<uint32_t, SendRec>> due;
    {
        FolderLock lock(folder, false);
        if (!lock.Held()) return;
        uint32_t count = list.Count();
        uint32_t now = LocalSeconds();
        RecordReader reader(list);
        for (uint32_t i = 0; i < count; ++i) {
            SendRec record;
            if (!reader.Read(i, &record)) break;
            if (record.Status & (kStatusDeleted | knapi::kStatusUserHold)) continue;
            if (record.ErrorNo != 0 || (record.SendTime != 0 && record.SendTime > now)) continue;
            due.push_back({i, record});
        }
    }
    for (auto& job : due) {
        std::string file = GetRecordString(job.second, knapi::kSRFileName);
        if (!InFolder(file, ApiFolder(share))) continue;
        if (!MoveFileA(file.c_str(), (file + kRunExtension).c_str())) continue;
        JobError failure;
        JobOutcome outcome = Execute(share, version, server, job.second.Owner, file, true, failure);
        if (outcome != JobOutcome::Done && outcome != JobOutcome::Rejected) continue;
        list.Change(job.first, [&](void* stored) {
            SendRec& record = *static_cast<SendRec*>(stored);
            if (outcome == JobOutcome::Done) {
                // Executed: gone from the list and never run again; a client that holds the job as an
                // item reads its slot as free.
                record.Status |= kStatusDeleted | kStatusFree;
            } else {
                record.ErrorNo = failure.code;
                SetRecordString(record, knapi::kSRErrorInfo, failure.reason.substr(0, 120));
            }
            record.StatusTime = LocalSeconds();
            return true;
        });
    }
}

} // namespace rariz
