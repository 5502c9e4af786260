#include "jobs.h"
#include "handlers_users.h"
#include "records.h"
#include <sendrec.h>
#include <cstdio>
#include <cstring>
#include <vector>
#include <windows.h>

namespace rariz {

namespace {

using knapi::SendRec;

static_assert(sizeof(SendRec) == sizeof(EntryRecord), "one entry record");

// Larger job files are not read: nothing a client writes comes near it.
const DWORD kMaxJobFile = 64u * 1024 * 1024;
const size_t kMaxCommandLine = 4096;
const int kMaxAttachments = 255;
const char kRunExtension[] = ".RUN";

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

bool WriteWholeFile(const std::string& path, const std::string& data)
{
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    bool ok = data.empty() || (WriteFile(f, data.data(), static_cast<DWORD>(data.size()), &written, nullptr) &&
                               written == data.size());
    CloseHandle(f);
    return ok;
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
    while (at < data.size() && data.compare(at, 2, "@@") == 0) {
        size_t end = data.find('\n', at);
        size_t next = end == std::string::npos ? data.size() : end + 1;
        std::string line = data.substr(at + 2, (end == std::string::npos ? data.size() : end) - at - 2);
        if (!line.empty() && line.back() == '\r') line.pop_back();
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

struct JobPlan {
    SendRec record = {};
    bool hold = false;
    uint32_t schedule = 0;
    int archiveMode = 0;      // 0 none, 1 store (">"), 2 copy (">>")
    std::string archive;      // the target folder
    std::string commentFile;  // local path of the job's property file
    std::string attachmentBase;
    std::string imageBase;    // an entry whose files a copy job takes
};

bool SetString(SendRec& record, int number, const std::string& text)
{
    return SetRecordString(reinterpret_cast<EntryRecord&>(record), number, text);
}

// The job's commands as a plan; false with the reason when a command cannot be carried out.
bool PlanJob(const Share& share, uint32_t userId, const ParsedJob& job, JobPlan& plan, std::string& error)
{
    const std::string jobs = ApiFolder(share);
    auto sharePath = [&](const std::string& text, std::string& full) {
        if (ResolveSharePath(share, jobs, text, full) != 0 || !UserMayUse(share, userId, full)) {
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
            SetString(r, knapi::kSRSubject, c.argument.substr(0, 95));
        } else if (k == "FROM") {
            SetString(r, knapi::kSRFrom, c.argument.substr(0, 99));
        } else if (k == "TO" || k == "NUMMER" || k == "NUMBER" || k == "NUMBERLIST") {
            if (!haveTo) haveTo = SetString(r, knapi::kSRTo, c.argument.substr(0, 99));
        } else if (k == "DATAFORMAT") {
            std::string format = Upper(c.argument.substr(0, c.argument.find(',')));
            if (format == "EMAIL") r.Options = static_cast<uint16_t>((r.Options & ~0x7000) | 0x2000);
        } else if (k == "UTF8BODY") {
            r.FlagsEx |= 0x1000;
        } else if (k == "WARTEN") {
            plan.hold = true;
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
            SetString(r, static_cast<int>(number), text);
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
            uint8_t* field = reinterpret_cast<uint8_t*>(&r) + offset;
            uint32_t old = 0;
            memcpy(&old, field, static_cast<size_t>(width));
            uint32_t value = flags ? ((old & static_cast<uint32_t>(v[2])) | static_cast<uint32_t>(v[3]))
                                   : static_cast<uint32_t>(v[2]);
            memcpy(field, &value, static_cast<size_t>(width));
        } else if (k == "ARCHIVE") {
            std::string text = c.argument;
            int mode = 0;
            if (text.compare(0, 2, ">>") == 0) {
                mode = 2;
                text = text.substr(2);
            } else if (text.compare(0, 1, ">") == 0) {
                mode = 1;
                text = text.substr(1);
            } else {
                continue; // a copy after sending: comes with delivery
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
            plan.archiveMode = mode;
            plan.archive = folder;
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
    return true;
}

std::string AttachmentFile(const std::string& base, int n)
{
    char extension[8];
    snprintf(extension, sizeof extension, ".$%02X", n);
    return base + extension;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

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

// The new entry with its side files: body, property file, attachments, or the files of the image.
bool FileIntoArchive(const Share& share, uint16_t version, const ParsedJob& job, JobPlan& plan, std::string& error)
{
    SendRec record = plan.record;
    record.StatusTime = LocalSeconds();
    bool attachments = !plan.attachmentBase.empty() && Exists(AttachmentFile(plan.attachmentBase, 0));
    if (attachments) record.Options |= 0x100;
    if (!plan.imageBase.empty() && Exists(plan.imageBase + ".$00")) record.Options |= 0x100;
    EntryRecord& entry = reinterpret_cast<EntryRecord&>(record);
    uint32_t number = 0;
    if (!AddEntry(share, version, plan.archive, entry, nullptr, number)) {
        error = "the entry could not be added to its archive";
        return false;
    }
    std::string base = GetRecordString(entry, kStringFileName);
    bool ok = true;
    if (!plan.imageBase.empty()) {
        std::string folder = plan.imageBase.substr(0, plan.imageBase.find_last_of('\\') + 1);
        std::string stem = plan.imageBase.substr(folder.size());
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA((plan.imageBase + ".*").c_str(), &found);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
                std::string name = found.cFileName;
                if (name.size() <= stem.size()) continue;
                ok = CopyFileA((folder + name).c_str(), (base + name.substr(stem.size())).c_str(), FALSE) && ok;
            } while (FindNextFileA(find, &found));
            FindClose(find);
        }
    } else {
        ok = WriteWholeFile(base + ".001", job.body);
    }
    if (!plan.commentFile.empty() && Exists(plan.commentFile))
        ok = CopyFileA(plan.commentFile.c_str(), (base + ".0tx").c_str(), FALSE) && ok;
    if (attachments)
        for (int n = 0; n <= kMaxAttachments && Exists(AttachmentFile(plan.attachmentBase, n)); ++n)
            ok = CopyFileA(AttachmentFile(plan.attachmentBase, n).c_str(), AttachmentFile(base, n).c_str(), FALSE) && ok;
    if (!ok) error = "a side file of the new entry could not be written";
    return ok;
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
    SetString(record, knapi::kSRFileName, file);
    SetString(record, knapi::kSRErrorInfo, reason.substr(0, 120));
    if (GetRecordString(reinterpret_cast<EntryRecord&>(record), knapi::kSRSubject).empty())
        SetString(record, knapi::kSRSubject, file.substr(file.find_last_of('\\') + 1));
    AddJobRecord(share, record);
}

// Runs a claimed job file (renamed to ".RUN"). `waiting` is false for a job the list holds already.
JobOutcome Execute(const Share& share, uint16_t version, uint32_t userId, const std::string& file, bool fromList)
{
    std::string running = file + kRunExtension;
    std::string data;
    if (!ReadWholeFile(running, data)) {
        MoveFileA(running.c_str(), file.c_str());
        if (!fromList) RejectJob(share, userId, file, nullptr, kJobErrorMalformed, "the job file cannot be read");
        return JobOutcome::Rejected;
    }
    ParsedJob job = ParseJob(data);
    JobPlan plan;
    std::string error = job.error;
    uint8_t code = kJobErrorMalformed;
    if (error.empty() && !PlanJob(share, userId, job, plan, error)) code = kJobErrorRefused;
    if (!error.empty()) {
        MoveFileA(running.c_str(), file.c_str());
        if (!fromList) RejectJob(share, userId, file, error.empty() ? nullptr : &plan, code, error);
        return JobOutcome::Rejected;
    }
    bool due = !plan.hold && (plan.schedule == 0 || plan.schedule <= LocalSeconds());
    if (!fromList && !due) {
        MoveFileA(running.c_str(), file.c_str());
        SendRec record = plan.record;
        record.Owner = userId;
        record.StatusTime = LocalSeconds();
        record.SendTime = plan.schedule;
        if (plan.hold) record.Status |= knapi::kStatusUserHold;
        SetString(record, knapi::kSRFileName, file);
        AddJobRecord(share, record);
        return JobOutcome::Waiting;
    }
    if (plan.archiveMode == 0) {
        // Sending comes with delivery; the job waits in the list for it.
        MoveFileA(running.c_str(), file.c_str());
        if (!fromList) {
            SendRec record = plan.record;
            record.Owner = userId;
            record.StatusTime = LocalSeconds();
            SetString(record, knapi::kSRFileName, file);
            AddJobRecord(share, record);
        }
        return JobOutcome::Kept;
    }
    if (!FileIntoArchive(share, version, job, plan, error)) {
        MoveFileA(running.c_str(), file.c_str());
        if (!fromList) RejectJob(share, userId, file, &plan, kJobErrorRefused, error);
        return JobOutcome::Rejected;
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

JobOutcome RunHandedInJob(const Share& share, uint16_t version, uint32_t userId, const std::string& file)
{
    // Claiming the file by renaming it makes sure only one process runs it.
    if (!MoveFileA(file.c_str(), (file + kRunExtension).c_str())) return JobOutcome::Kept;
    return Execute(share, version, userId, file, false);
}

void RunDueJobs(const Share& share, uint16_t version)
{
    std::string folder = JobRecordFolder(share);
    RecordFile list(folder + "\\jobs.dat", kEntryRecordSize);
    std::vector<std::pair<uint32_t, SendRec>> due;
    {
        FolderLock lock(folder, false);
        if (!lock.Held()) return;
        uint32_t count = list.Count();
        uint32_t now = LocalSeconds();
        for (uint32_t i = 0; i < count; ++i) {
            SendRec record;
            if (!list.Read(i, &record)) break;
            if (record.Status & (kStatusDeleted | knapi::kStatusUserHold)) continue;
            if (record.ErrorNo != 0 || (record.SendTime != 0 && record.SendTime > now)) continue;
            due.push_back({i, record});
        }
    }
    for (auto& job : due) {
        std::string file = GetRecordString(reinterpret_cast<EntryRecord&>(job.second), knapi::kSRFileName);
        if (!InFolder(file, ApiFolder(share))) continue;
        if (!MoveFileA(file.c_str(), (file + kRunExtension).c_str())) continue;
        JobOutcome outcome = Execute(share, version, job.second.Owner, file, true);
        FolderLock lock(folder, true);
        SendRec record;
        if (!lock.Held() || !list.Read(job.first, &record)) continue;
        if (outcome == JobOutcome::Done) {
            record.Status |= kStatusDeleted;
        } else if (outcome == JobOutcome::Rejected) {
            record.ErrorNo = kJobErrorRefused;
        } else {
            continue;
        }
        list.Write(job.first, &record);
    }
}

} // namespace rariz
