// The flat exports that read Internet messages: conversion into entry files, a message file opened
// as a mail item, and a message filed into an archive through a job for the server.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/account.h"
#include "owners.h"
#include "core/archive.h"
#include "core/automation.h"
#include "core/module.h"
#include "core/requests.h"
#include "sendrec.h"
#include "core/textconv.h"
#include "core/textroutines.h"
#include "core/timeutil_exports.h"
#include "formats/mailimport/headerwords.h"
#include "formats/mailimport/messageexports.h"
#include "formats/mailimport/messageimport.h"
#include "formats/mailimport/smtpdate.h"
#include "items/attachments.h"
#include "items/mailitem.h"

using namespace knapi;

namespace {

struct FileOwner {
    FILE* file = nullptr;
    explicit FileOwner(FILE* f) : file(f) {}
    ~FileOwner()
    {
        if (file) fclose(file);
    }
};


// A fresh "<temp folder><tick count>.001" that no other import of this process took.
std::string TempEntryPath()
{
    static volatile LONG sequence = 0;
    char path[MAX_PATH];
    for (;;) {
        const DWORD tick = GetTickCount() + DWORD(InterlockedIncrement(&sequence));
        snprintf(path, sizeof path, "%s%08X.001", Module().tempFolder, unsigned(tick));
        // The record file marks a name as taken: creating it exclusively reserves the name.
        std::string dat = path;
        dat.replace(dat.size() - 4, 4, ".dat");
        HANDLE h = CreateFileA(dat.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            CloseHandle(h);
            DeleteFileA(dat.c_str());
            return path;
        }
        if (GetLastError() != ERROR_FILE_EXISTS) return path;
    }
}

// The file of an attachment object, in ANSI.
bool AttachmentFile(IDispatch* attachment, std::string& path, CAccount** account)
{
    CAttachment* own = OwnObject<CAttachment>(attachment);
    if (!own) return false;
    ComBstr name;
    if (FAILED(own->get__Path(name.Out())) || !name.Get()) return false;
    char ansi[MAX_PATH];
    WideToAnsi(ansi, name.Get(), sizeof ansi);
    path = ansi;
    if (account) *account = own->AccountObject();
    return !path.empty();
}

// The mail item of an imported entry, with the attachments that had a Content-ID marked to travel
// along when the item is sent.
IDispatch* ItemOfRecord(const SendRec& record, CAccount* account)
{
    CMailItemEx* item = new (std::nothrow) CMailItemEx(record, account);
    if (!item) return nullptr;
    ComRef<Attachments> attachments;
    if (SUCCEEDED(item->DoAttachments(attachments.Out())) && attachments.Get()) {
        if (CAttachments* list = item->HeldAttachments()) {
            if (list->ItemCount() == 0) list->EnsureLoaded();
            for (int i = 0; i < list->ItemCount(); ++i)
                if (CAttachment* a = list->At(i))
                    if (a->FlagBits() & 0x8) a->SetInlineMark(true);
        }
    }
    return static_cast<MailItem*>(item);
}

bool ReadRecordFile(const std::string& entryPath, SendRec* record)
{
    char dat[MAX_PATH];
    ChangeExtension(dat, entryPath.c_str(), ".dat");
    bool ok = false;
    {
        FileOwner f(fopen(dat, "rb"));
        ok = f.file && fread(record, sizeof *record, 1, f.file) == 1;
    }
    DeleteFileA(dat);
    return ok;
}

// Files the message into the archive by a job for the server: the import writes the entry's files
// into the server's job folder, the job file names them and the archive. Every path is built in this
// call's own buffers, so two threads may file messages at once.
int SaveEmlAsJob(CAccount* account, IDispatch* archive, const char* file)
{
    CArchive* target = OwnObject<CArchive>(archive);
    if (!account || !target || !file) return 0;
    char folder[MAX_PATH] = {};
    QBGetApiPathA(account->Handle(), 0, folder, sizeof folder);
    if (!folder[0]) return 0;
    char name[64];
    KNBuildRandomName(name, "001", QBGetUserID(account->Handle()), GetTickCount());
    char serverPath[MAX_PATH], localPath[MAX_PATH];
    snprintf(serverPath, sizeof serverPath, "%s\\%s", folder, name);
    account->LocalizePath(serverPath, localPath);
    // A message file is no SMTP data stream: a "." line is text, and a doubled dot stays.
    if (!ImportInternetMessage(file, localPath, kImportNoDotEnd, nullptr)) return 0;
    SendRec record;
    if (!ReadRecordFile(localPath, &record)) return 0;

    char jobPath[MAX_PATH], serverBase[MAX_PATH];
    ChangeExtension(jobPath, localPath, ".JOB");
    ChangeExtension(serverBase, serverPath, "");
    char archiveId[MAX_PATH] = {};
    {
        ComVariant id;
        if (SUCCEEDED(target->get_ID(&id.v)) && V_VT(&id.v) == VT_BSTR && V_BSTR(&id.v))
            WideToAnsi(archiveId, V_BSTR(&id.v), sizeof archiveId);
    }
    {
        FileOwner body(fopen(localPath, "rt"));
        if (!body.file) return 0;
        FileOwner job(fopen(jobPath, "wt"));
        if (!job.file) return 0;
        fprintf(job.file, "@@DATAFORMAT eMail\n");
        fprintf(job.file, "@@TO %s\n", GetEntryRecipient(&record));
        fprintf(job.file, "@@FROM %s\n", GetSendRecString(&record, kSRFrom));
        fprintf(job.file, "@@SUBJECT %s\n", GetSendRecString(&record, kSRSubject));
        if (int32_t(record.StatusTime) > 0) fprintf(job.file, "@@SETSRDATA %d, %d, %d\n", 22, 4, int(record.StatusTime));
        fprintf(job.file, "@@UTF8BODY\r\n");
        fprintf(job.file, "@@archive= >>%s\n", archiveId);
        if (record.Options & 0x100) fprintf(job.file, "@@NEWATTACHMENT %s\n", serverBase);
        fprintf(job.file, "@@COMMENTFILE %s.0tx\n", serverBase);
        char block[2048];
        for (size_t n; (n = fread(block, 1, sizeof block, body.file)) > 0;) fwrite(block, 1, n, job.file);
        if (ferror(job.file) || fflush(job.file) != 0) return 0;
    }
    DeleteFileA(localPath);
    char serverJob[MAX_PATH];
    ChangeExtension(serverJob, serverPath, ".JOB");
    RenameWithRetry(account->Paths(), serverJob);
    return 1;
}

} // namespace

extern "C" int32_t __stdcall KNSMTPString2Time(const char* text)
{
    return ParseSmtpDate(text);
}

extern "C" int __stdcall KNQuoted2Ascii(char* text, int wordsOnly, int size)
{
    return DecodeEncodedWords(text, wordsOnly != 0, size);
}

extern "C" int __stdcall KNConvertRxMessage(const char* message, const char* destination, int flags, SendRec* record)
{
    return ImportInternetMessage(message, destination, uint32_t(flags), record) ? 1 : 0;
}

extern "C" IDispatch* __stdcall KNMailItemFromEml(const char* file, IDispatch* account)
{
    CAccount* own = OwnObject<CAccount>(account);
    if (!own || !file) return nullptr;
    SendRec record;
    memset(&record, 0, sizeof record);
    const std::string target = TempEntryPath();
    // An import that filed nothing gives no item.
    if (!ImportInternetMessage(file, target.c_str(), kImportCopyRecord | kImportNoDotEnd, &record)) return nullptr;
    char base[MAX_PATH];
    ChangeExtension(base, target.c_str(), "");
    SetSendRecString(&record, base, kSRFileName);
    record.Status |= 8;
    return ItemOfRecord(record, own);
}

extern "C" IDispatch* __stdcall KNMailItemFromAttachment(IDispatch* attachment)
{
    std::string path;
    CAccount* account = nullptr;
    if (!AttachmentFile(attachment, path, &account) || !account) return nullptr;
    const std::string target = TempEntryPath();
    if (!ImportInternetMessage(path.c_str(), target.c_str(), kImportNoDotEnd, nullptr)) return nullptr;
    if (GetFileAttributesA(target.c_str()) == INVALID_FILE_ATTRIBUTES) return nullptr;
    SendRec record;
    if (!ReadRecordFile(target, &record)) return nullptr;
    return ItemOfRecord(record, account);
}

extern "C" int __stdcall KNSaveEmlFileInArchive(IDispatch* archive, const char* file, IDispatch* account)
{
    return SaveEmlAsJob(OwnObject<CAccount>(account), archive, file);
}

extern "C" int __stdcall KNSaveMailItemInArchive(IDispatch* archive, IDispatch* attachment)
{
    std::string path;
    CArchive* own = OwnObject<CArchive>(archive);
    if (!own || !AttachmentFile(attachment, path, nullptr)) return 0;
    return SaveEmlAsJob(own->AccountObject(), archive, path.c_str());
}
