/*
 * Builds job files that the server picks up from the account's API folder. CreateJobFile reserves
 * a new, uniquely named file. WriteJobHeader writes its @@ command lines and reports whether the
 * job is email and a distribution list. FinishJob then writes the property file, the body, the
 * visible recipient list and the attachments, composes S/MIME when asked, closes the file and
 * renames it so the server takes it. SendJob runs these three steps in order for a message. The
 * failure paths delete the job's files so a half-written job is not left to be sent.
 */
#include "items/jobfile.h"
#include "owners.h"
#include "core/account.h"
#include "core/clientsettings.h"
#include "core/requests.h"
#include "core/textconv.h"
#include "core/timeutil.h"
#include "core/timeutil_exports.h"
#include "formats/convert/textconvert.h"
#include "core/entryfiles.h"
#include "items/messageoptions.h"
#include "items/smimecompose.h"
#include "items/users.h"
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

namespace knapi {

// FinishJob opens the job's property file through this pointer; KNOpenProperty is the default.
JobPropertyOpener g_jobPropertyOpener = KNOpenProperty;

namespace {

std::string ToOem(const std::wstring& text)
{
    // Two bytes per character leave room for any OEM form; the result is then trimmed to its real
    // length.
    std::string out(text.size() * 2 + 1, '\0');
    WideToOem(&out[0], text.c_str(), static_cast<int>(out.size()));
    out.resize(strlen(out.c_str()));
    return out;
}

// The first call measures and the second converts. No terminator is included, and a failed
// conversion gives an empty string.
std::string Utf8(const std::wstring& text)
{
    int needed = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], needed, nullptr, nullptr);
    return out;
}

void WriteText(PropertyHandle* properties, unsigned int id, const std::string& text, bool withZero)
{
    int cursor = 0;
    // withZero writes the terminating zero as part of the value. Each property is written from
    // offset 0.
    KNWriteProperty(properties, id, 4096, text.c_str(), static_cast<int>(text.size() + (withZero ? 1 : 0)), &cursor, 0);
}

// The paths of a job's files share the job file's name without its extension.
bool JobBase(const char* path, std::string& base)
{
    // e.g. "C:\jobs\AB12.JOB" gives "C:\jobs\AB12". A path with no backslash, or whose last dot
    // comes before the last backslash, has no extension and is refused.
    const char* slash = strrchr(path, '\\');
    const char* dot = strrchr(path, '.');
    if (!slash || !dot || dot < slash) return false;
    base.assign(path, static_cast<size_t>(dot - path));
    return true;
}

} // namespace

bool JobDateLine(char* buffer, size_t size, const char* keyword, double date)
{
    SYSTEMTIME time = {};
    // A date of 0 means the option is unset, so no line is written for it.
    if (date == 0 || !VariantTimeToSystemTime(date, &time)) return false;
    // The format is day.month.year hour:minute; hour and minute are padded with spaces, not zeros.
    snprintf(buffer, size, "%s %02d.%02d.%4d %2d:%2d", keyword, time.wDay, time.wMonth, time.wYear, time.wHour,
             time.wMinute);
    return true;
}

FILE* CreateJobFile(CAccount* account, const char* extension, char* serverPath)
{
    if (!account || !extension || !serverPath) return nullptr;
    // serverPath is empty on every failure, so callers never see a half-built path.
    serverPath[0] = 0;
    char folder[MAX_PATH] = {};
    QBGetApiPathA(account->Handle(), 0, folder, sizeof folder);
    folder[sizeof folder - 1] = 0;
    if (!folder[0]) return nullptr;
    uint32_t user = QBGetUserID(account->Handle());
    // Up to 10 random names are tried, 100 ms apart. _O_EXCL makes the open fail on a name that
    // already exists instead of overwriting another job.
    for (int attempt = 0; attempt < 10; ++attempt) {
        if (attempt) Sleep(100);
        char name[64] = {};
        KNBuildRandomName(name, extension, user, GetTickCount());
        char path[MAX_PATH];
        // A path that is too long fails at once, because another random name would not make it
        // shorter.
        if (snprintf(path, sizeof path, "%s\\%s", folder, name) >= static_cast<int>(sizeof path)) return nullptr;
        char local[MAX_PATH] = {};
        // The file is created at the local form of the path, while serverPath keeps the form that
        // the job lines and the rename use.
        account->LocalizePath(path, local);
        int fd = _open(local, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
        if (fd < 0) continue;
        FILE* file = _fdopen(fd, "wb");
        // If the stream cannot be made, the empty file is removed so that no stray job is left
        // behind.
        if (!file) {
            _close(fd);
            DeleteFileA(local);
            continue;
        }
        lstrcpynA(serverPath, path, MAX_PATH);
        return file;
    }
    return nullptr;
}

// type 1 to 4 fixes the data format (email, fax, ZMAIL or SMS); type 0 takes it from the
// recipients. distributionList and emailFlag may be null. The return value is always 0.
int WriteJobHeader(CAccount* account, const JobMessage& message, FILE* job, int utf8, int type,
                   int* distributionList, int* emailFlag, int subFormat)
{
    int ignoredList = 0, ignoredEmail = 0;
    if (!distributionList) distributionList = &ignoredList;
    if (!emailFlag) emailFlag = &ignoredEmail;
    auto emailLine = [&]() {
        if (subFormat)
            WriteJobLine(job, "@@DATAFORMAT eMail, %d", subFormat);
        else
            WriteJobLine(job, "@@DATAFORMAT eMail");
        *emailFlag = 1;
    };
    switch (type) {
    case 1: emailLine(); break;
    case 2: WriteJobLine(job, "@@DATAFORMAT FAX"); break;
    case 3: WriteJobLine(job, "@@DATAFORMAT ZMAIL"); break;
    case 4: WriteJobLine(job, "@@DATAFORMAT SMS"); break;
    default: break;
    }
    char display[512] = {};
    if (account) account->UserDisplayString(display, sizeof display);
    if (display[0]) WriteJobLine(job, "@@SETSRSTR %d %s", 55, display);

    const JobRecipients& list = message.recipients;
    int others = 0;
    // A single recipient is taken from To first, then Cc, then Bcc.
    if (list.Count() == 1) {
        const JobAddress& only = !list.to.empty() ? list.to[0] : !list.cc.empty() ? list.cc[0] : list.bcc[0];
        std::wstring text;
        switch (type) {
        case 1: text = only.email; *emailFlag = 1; break;
        // others counts recipients that are not email; any such recipient keeps the S/MIME and
        // distribution-list options below from taking effect.
        case 2: text = only.fax; ++others; break;
        case 3: text = only.phone; ++others; break;
        case 4: text = only.sms; ++others; break;
        default:
            text = only.PreferredAddress();
            // Only type 0 writes a data format from the recipient's preferred address; a type
            // above 4 writes none.
            if (type == 0) {
                switch (only.preferredType) {
                case kJobEMail:
                case kJobAltEMail: emailLine(); break;
                case kJobVoice: WriteJobLine(job, "@@DATAFORMAT ZMAIL"); break;
                case kJobSms: WriteJobLine(job, "@@DATAFORMAT SMS"); break;
                default: break;
                }
            }
            break;
        }
        WriteJobLine(job, "@@UTF8COMMANDS 0");
        if (!text.empty()) WriteJobLine(job, "@@NUMMER %s", ToOem(CleanJobValue(text)).c_str());
    } else {
        // With several recipients, type 0 leaves the data format to WriteDataFormatLine and the
        // whole list.
        if (type == 0) WriteDataFormatLine(job, list, emailFlag);
        WriteJobLine(job, "@@UTF8COMMANDS 0");
        // The same number line is written for each recipient, with Cc and Bcc recipients tagged by
        // a suffix.
        const char* suffixes[] = {"%s", "%s|{cc}", "%s|{bcc}"};
        const std::vector<JobAddress>* lists[] = {&list.to, &list.cc, &list.bcc};
        for (int l = 0; l < 3; ++l)
            for (const JobAddress& address : *lists[l]) {
                char line[1024];
                BuildNumberListLine(type, address, line, sizeof line, type == 0, &others);
                WriteJobLine(job, suffixes[l], line);
            }
    }
    if (utf8) WriteJobLine(job, "@@UTF8BODY");
    // A record with FlagsEx bit 0x100 passes its tracking record number and job id on to the new
    // job.
    if (message.record && (message.record->FlagsEx & 0x100))
        WriteJobLine(job, "@@ORIGTRACKINGID %d, %d", static_cast<int>(message.record->TrackingRecNo),
                     static_cast<int>(message.record->TrackingJobID));
    if (!message.subject.empty()) WriteJobLine(job, "@@SUBJECT %s", message.subject.c_str());

    if (message.hasOptions) {
        const JobOptions& o = message.options;
        // S/MIME flags and the distribution list apply only to email jobs (type 0 or 1) in which
        // every recipient is email.
        if ((type == 0 || type == 1) && others == 0) {
            *distributionList = o.distributionList ? 1 : 0;
            if (o.smimeSigned) WriteJobLine(job, "@@SETSRFLAGS %d, 4, -1, %d", 8, 512);
            if (o.smimeCrypted) WriteJobLine(job, "@@SETSRFLAGS %d, 4, -1, %d", 8, 1024);
        }
        if (o.icon > 0) WriteJobLine(job, "@@SETSRDATA %d,%d,%d", 54, 1, o.icon);
        int32_t seconds = 0;
        // A reminder time that does not convert to seconds writes neither reminder line.
        if (o.reminderTime > 0 && OleDateToUnixTime(o.reminderTime, &seconds)) {
            WriteJobLine(job, "@@EXTREMINDERBITS %d", o.reminderSchedule);
            WriteJobLine(job, "@@EXTSTATUSTIME %d", seconds);
        }
        // A reply reminder is written only for email jobs.
        if (*emailFlag && o.replyReminder > 0 && OleDateToUnixTime(o.replyReminder, &seconds))
            WriteJobLine(job, "@@Reply-Reminder %d", seconds);
        if (!o.broadcastList.empty()) WriteJobLine(job, "@@RND %s", ToOem(o.broadcastList).c_str());
        if (!o.destinationArchive.empty()) WriteJobLine(job, "@@Archive= %s", ToOem(o.destinationArchive).c_str());
        if (!o.faxForm.empty()) WriteJobLine(job, "@@SETFORMLAYOUT %s", ToOem(o.faxForm).c_str());
        if (o.userHold) WriteJobLine(job, "@@WARTEN");
        // Registered delivery takes the place of tracking when both are asked for.
        if (o.registeredDelivery)
            WriteJobLine(job, "@@EINSCHREIBEN");
        else if (o.tracking)
            WriteJobLine(job, "@@TRACKENTRY");
        if (o.optimizedDelivery) WriteJobLine(job, "@@OPTIMIZED");
        if (o.print) WriteJobLine(job, "@@PRINT");
        // The REDIAL line is written only when redial is off.
        if (!o.redial) WriteJobLine(job, "@@REDIAL 250");
        if (!o.coverpage.empty())
            WriteJobLine(job, "@@%s %s", o.extendedCoverpage ? "XCP" : "CVP", ToOem(o.coverpage).c_str());
        char line[128];
        if (JobDateLine(line, sizeof line, "@@TERMIN", o.scheduleTime)) WriteJobLine(job, "%s", line);
        if (JobDateLine(line, sizeof line, "@@ABLAUF", o.expirationTime)) WriteJobLine(job, "%s", line);
        if (!o.faxBoxDocument.empty()) WriteJobLine(job, "@@FBA %s", o.faxBoxDocument.c_str());
        // The keyword is OEM like every header line: "PRIORIT" and the OEM A umlaut.
        if (o.priority) WriteJobLine(job, "@@PRIORIT\x8E %d", o.priority);
        if (o.validation) WriteJobLine(job, "@@SETSRFLAGS 4, 4, -1, %d", o.validation == 2 ? 64 : 32);
        if (o.broadcast) WriteJobLine(job, "@@MELDUNG %d", o.broadcast);
        if (o.faxPageLength) WriteJobLine(job, "@@LENGTH %s", o.faxPageLength == 2 ? "REAL" : "STATIC");
        if (o.tls) WriteJobLine(job, "@@SETSRFLAGS %d, 4, -1, %d", 8, 536870912);
        if (!o.senderEMail.empty()) WriteJobLine(job, "@@FROM %s", o.senderEMail.c_str());
    }
    // The address file goes only with a single internal To recipient that has one; Cc and Bcc are
    // not counted here.
    if (list.to.size() == 1 && !list.to[0].external && !list.to[0].contactFile.empty())
        WriteJobLine(job, "@@ADDRESSFILE %s", list.to[0].contactFile.c_str());
    return 0;
}

namespace {

// The job's message signed and/or encrypted into property 18 of its property file; after an
// encryption the clear HTML body and attachment files are removed, as they travel inside it alone.
bool ComposeSmimeJob(CAccount* account, const JobMessage& message, const std::string& base,
                     bool attachments, bool encrypt)
{
    const JobOptions& o = message.options;
    SendRec record;
    memset(&record, 0, sizeof record);
    // The subject is capped at 95 characters before it is written into the record.
    std::string subject = message.subject.substr(0, 95);
    SetSendRecString(&record, subject.c_str(), kSRSubject);
    record.Options = uint16_t((2 << 12) | (attachments ? 0x100 : 0) | ((o.priority & 3) << 2));
    // The composer writes UTF-8 messages only: a job whose own text is OEM (tasks, answers to
    // invitations) still has its protected message written from a UTF-8 body.
    record.FlagsEx |= 0x1000;
    if (o.tracking) record.Flags |= 0x2000000;
    char from[128] = {};
    // The sender starts as the account user's address and display text. A send callback that names
    // a sender overrides them, capped at 99 and 35 characters.
    if (CUser* user = account->UserObject()) user->ReadMailAddress(from, 100);
    char display[64] = {};
    account->UserDisplayString(display, 36);
    std::string fromText = from, displayText = display;
    if (ComRef<ISMIMESendCallback> callback{SmimeCallbackOf(message.item)}) {
        ComBstr mail, name;
        if (SUCCEEDED(callback->GetSenderMailAccount(mail.Out(), name.Out()))) {
            if (mail && *mail.Get()) fromText = ToOem(mail.Get()).substr(0, 99);
            if (name && *name.Get()) displayText = ToOem(name.Get()).substr(0, 35);
        }
    }
    SetSendRecString(&record, fromText.c_str(), kSRFrom);
    SetSendRecString(&record, displayText.c_str(), kSRFullName);
    SetSendRecString(&record, base.c_str(), kSRFileName);
    // The composer reads the body from base.001. That file is temporary and is deleted after
    // composing, whatever the result.
    const std::string bodyPath = base + ".001";
    {
        FILE* body = fopen(bodyPath.c_str(), "wb");
        if (!body) return false;
        const std::string text = Utf8(message.bodyText);
        // A short write or a failed close removes the partial body and fails before anything is
        // composed.
        const bool written = fwrite(text.data(), 1, text.size(), body) == text.size();
        if (fclose(body) != 0 || !written) {
            DeleteFileA(bodyPath.c_str());
            return false;
        }
    }
    int composed;
    // Both options together take the combined composer. Otherwise, encryption alone encrypts and
    // anything else signs.
    if (o.smimeSigned && o.smimeCrypted)
        composed = ComposeSmimeSignedEncrypted(message.item, &record);
    else if (o.smimeCrypted)
        composed = ComposeSmimeEncrypted(message.item, &record);
    else
        composed = ComposeSmimeSigned(message.item, &record);
    // Deleted before the result is checked, so the clear body never stays behind.
    DeleteFileA(bodyPath.c_str());
    if (!composed) return false;
    if (encrypt) {
        PropertyHandle* h = KNOpenProperty(base.c_str(), kPropOpenReadWrite);
        if (h) {
            KNDeleteProperty(h, 1);
            KNCloseProperty(h, 0);
        }
        DeleteAttachmentFiles(base.c_str());
    }
    return true;
}

} // namespace

// The job file is closed on every path. Before the rename, any failure deletes the job and its
// property file so the server never sees them. A failed S/MIME composition returns its own failure
// code after removing the entry files.
HRESULT FinishJob(CAccount* account, const JobMessage& message, const char* localJobPath, FILE* job, int utf8,
                  const char* serverJobPath, int sendFlags, int distributionList, int emailFlag,
                  const JobPropertyHook& hook)
{
    if (!account || !job || !localJobPath || !serverJobPath) {
        if (job) fclose(job);
        return E_FAIL;
    }
    // Anything that goes wrong before the hand-in leaves files the server must never pick up.
    auto abandon = [&](FILE* open, const char* propertyLocal) {
        if (open) fclose(open);
        DeleteFileA(localJobPath);
        if (propertyLocal && propertyLocal[0]) DeleteFileA(propertyLocal);
        return E_FAIL;
    };
    const JobRecipients& list = message.recipients;
    // S/MIME applies only to email jobs whose options ask for signing or encryption.
    const bool smime = emailFlag && message.hasOptions && (message.options.smimeSigned || message.options.smimeCrypted);
    const bool encrypt = smime && message.options.smimeCrypted;
    std::string smimeBase;
    // The base of the local path names the files that the S/MIME composer reads and writes.
    if (smime && !JobBase(localJobPath, smimeBase)) return abandon(job, nullptr);

    char propertyServer[MAX_PATH] = {};
    char propertyLocal[MAX_PATH] = {};
    if (emailFlag) {
        // An S/MIME job's properties sit beside its command file, where the composer finds them.
        FILE* created = nullptr;
        std::string serverBase;
        // An S/MIME job uses base.0tx beside the job. Any other job reserves a fresh unique .0tx
        // name, and that file is closed straight away.
        if (smime && JobBase(serverJobPath, serverBase)) {
            snprintf(propertyServer, sizeof propertyServer, "%s.0tx", serverBase.c_str());
        } else {
            created = CreateJobFile(account, "0tx", propertyServer);
            if (created) fclose(created);
        }
        PropertyHandle* properties = nullptr;
        if (created || propertyServer[0]) {
            account->LocalizePath(propertyServer, propertyLocal);
            // Any file already at that path, including the one just reserved, is deleted so the
            // opener creates the property file anew.
            DeleteFileA(propertyLocal);
            properties = g_jobPropertyOpener(propertyLocal, 4);
        }
        // A job without its properties would lose the body and the address lines without a word.
        if (!properties) return abandon(job, propertyLocal);

        bool ok = true;
        if (message.hasBody && message.bodyProperties) {
            std::wstring amended;
            size_t toCc = list.to.size() + list.cc.size();
            // An HTML body sent to a distribution list with more than one To and Cc address gets
            // an address block before its first "</body>".
            if (message.bodyType == 2 && distributionList && toCc > 1) {
                std::wstring lower = message.html;
                // The search runs on a lowered copy and the insertion goes into the original at
                // the same offset; CharLowerBuffW keeps the length unchanged.
                CharLowerBuffW(&lower[0], static_cast<DWORD>(lower.size()));
                size_t at = lower.find(L"</body>");
                if (at != std::wstring::npos) {
                    std::wstring block = L"<DIV style=\"FONT: 10pt Courier New\">";
                    const wchar_t* heads[] = {L"<BR><BR>To: ", L"Cc: "};
                    const std::vector<JobAddress>* lists[] = {&list.to, &list.cc};
                    for (int l = 0; l < 2; ++l) {
                        bool first = true;
                        for (const JobAddress& a : *lists[l]) {
                            if (a.email.empty()) continue;
                            // Each list starts with its heading; later addresses are indented with
                            // four spaces, e.g. "To: a<BR>&nbsp;&nbsp;&nbsp;&nbsp;b<BR>".
                            // Addresses with no email are skipped.
                            block += first ? heads[l] : L"&nbsp;&nbsp;&nbsp;&nbsp;";
                            block += a.email + L"<BR>";
                            first = false;
                        }
                    }
                    block += L"</DIV>";
                    amended = message.html;
                    amended.insert(at, block);
                }
            }
            // amended stays empty when no block was inserted, including when the HTML has no
            // "</body>".
            ok = message.bodyProperties(properties, utf8, amended);
        }
        if (ok) {
            // The job refers to its property file by its server path.
            WriteJobLine(job, "@@COMMENTFILE %s", propertyServer);
            if (!message.toLine.empty()) WriteText(properties, 25, message.toLine, false);
            if (!message.ccLine.empty()) WriteText(properties, 26, message.ccLine, false);
            // The Bcc line is stored only when the send flags ask for it.
            if ((sendFlags & kStoreBcc) && !message.bccLine.empty()) WriteText(properties, 27, message.bccLine, false);
            if (message.hasOptions && message.options.replyTo.size() > 1)
                WriteText(properties, 24, message.options.replyTo, false);
            // The charset is written with its terminating zero, unlike the address lines.
            if (message.hasBody && !message.charset.empty()) WriteText(properties, 231, message.charset, true);
            int cursor = 0;
            // -1 for property 242 and 0 for property 310 mean there is no value, so nothing is
            // written.
            if (message.property242 != -1)
                KNWriteProperty(properties, 242, 1, &message.property242, 4, &cursor, 0);
            cursor = 0;
            if (message.property310 != 0)
                KNWriteProperty(properties, 310, 1, &message.property310, 4, &cursor, 0);
            int draft = message.hasOptions ? message.options.extensionFlags : 0;
            // When draft bit 1 or 2 is set and the message answers a record, a copy of that record
            // is stored. Its FlagsEx bit depends on whether draft bit 1 is set; the original is
            // left unchanged.
            if ((draft & 3) && message.answered) {
                SendRec answered = *message.answered;
                answered.FlagsEx |= (draft & 1) ? 0x2000000 : 0x1000000;
                cursor = 0;
                KNWriteProperty(properties, 309, 4097, &answered, sizeof answered, &cursor, 0);
            }
            // The caller's hook runs last and can fail the job.
            if (hook) ok = hook(properties);
        }
        // A failed close fails the job just like a failed write.
        if (!KNCloseProperty(properties, 0) || !ok) return abandon(job, propertyLocal);
    }

    // An encrypted job keeps its body only inside the protected message. An empty body writes just
    // a line break.
    if (message.hasBody && !encrypt) {
        if (message.bodyText.empty()) {
            fputs("\r\n", job);
        } else {
            if (utf8) fputs("@@utf8commands 1\r\n", job);
            std::string body = utf8 ? Utf8(message.bodyText) : ToOem(message.bodyText);
            fwrite(body.data(), 1, body.size(), job);
        }
    }

    // The plain-text form of the distribution list is appended after the body. The first address
    // of each list follows its heading and later ones are indented.
    if (distributionList && list.to.size() + list.cc.size() > 1) {
        const char* heads[] = {"\r\n\r\nTo: ", "Cc: "};
        const std::vector<JobAddress>* lists[] = {&list.to, &list.cc};
        for (int l = 0; l < 2; ++l)
            for (size_t i = 0; i < lists[l]->size(); ++i) {
                std::string address = ToOem(CleanJobValue((*lists[l])[i].email));
                if (i == 0)
                    fprintf(job, "%s%s\r\n", heads[l], address.c_str());
                else
                    fprintf(job, "    %s\r\n", address.c_str());
            }
    }

    int keptAttachments = 0;
    if (message.hasAttachments) {
        std::string base;
        if (!JobBase(localJobPath, base)) return abandon(job, propertyLocal);
        if (!message.attachments.empty()) {
            std::string directory = base + ".$00";
            FILE* dir = fopen(directory.c_str(), "wb");
            if (!dir) return abandon(job, propertyLocal);
            int kept = 0;
            bool failed = false;
            for (const JobAttachment& attachment : message.attachments) {
                // The flags are bytes 2 and 3 of the attachment record, low byte first.
                uint16_t flags = static_cast<uint16_t>(attachment.record[2] | (attachment.record[3] << 8));
                bool isInline = (flags & kAttachmentInline) != 0;
                if (!isInline && (sendFlags & kSendWithoutAttachments)) continue;
                // An inline attachment without a content id is skipped, and so is a regular one
                // when the send flags exclude attachments.
                if (isInline && !attachment.hasContentId) continue;
                // Data files are named .$01 to .$FF (.$00 is the directory file), so at most 255
                // attachments are kept.
                if (kept == 255) break;
                ++kept;
                char data[MAX_PATH];
                snprintf(data, sizeof data, "%s.$%02X", base.c_str(), kept);
                if (fwrite(attachment.record, 1, sizeof attachment.record, dir) != sizeof attachment.record ||
                    !CopyFileA(attachment.dataPath.c_str(), data, FALSE)) {
                    failed = true;
                    break;
                }
            }
            if (fclose(dir) != 0) failed = true;
            if (failed) {
                // A job whose attachments are incomplete would deliver less than the user sent.
                for (int n = 0; n <= kept; ++n) {
                    char data[MAX_PATH];
                    snprintf(data, sizeof data, "%s.$%02X", base.c_str(), n);
                    DeleteFileA(data);
                }
                return abandon(job, propertyLocal);
            }
            // With nothing kept, the empty directory file is removed and no attachment line is
            // written.
            if (kept == 0) {
                DeleteFileA(directory.c_str());
            } else if (!encrypt) {
                fputs("\r\n", job);
                WriteJobLine(job, "@@NewAttachment %s", serverJobPath);
            }
            keptAttachments = kept;
        }
    }

    // The job must be complete on disk before S/MIME composition and the rename.
    if (fclose(job) != 0) {
        DeleteFileA(localJobPath);
        return E_FAIL;
    }
    // A high-priority job is marked hidden; a failure to read its attributes is ignored.
    if (sendFlags & kSendWithHighPriority) {
        DWORD attributes = GetFileAttributesA(localJobPath);
        if (attributes != INVALID_FILE_ATTRIBUTES) SetFileAttributesA(localJobPath, attributes | FILE_ATTRIBUTE_HIDDEN);
    }
    // Composition comes after the close and before the rename, so the server cannot take the job
    // before its protected message exists.
    if (smime && !ComposeSmimeJob(account, message, smimeBase, keptAttachments > 0, encrypt)) {
        // Nothing that was to go out signed or encrypted goes out without it.
        DeleteEntryFiles(smimeBase.c_str());
        DeleteFileA(localJobPath);
        return 0x8004001E;
    }
    return RenameWithRetry(account->Paths(), serverJobPath) ? S_OK : E_FAIL;
}

// The order is CreateJobFile, then WriteJobHeader, then FinishJob. The header's distribution-list
// and email results are passed on to FinishJob.
HRESULT SendJob(CAccount* account, const JobMessage& message, const VARIANT& type, const VARIANT& flags, int utf8)
{
    // A message without a To list fails before any file is made.
    if (!message.hasToList) return E_FAIL;
    char serverPath[MAX_PATH] = {};
    FILE* job = CreateJobFile(account, "JOB", serverPath);
    // If no job file can be made, a distinct failure code is returned.
    if (!job) return 0x8004000A;
    char localPath[MAX_PATH] = {};
    account->LocalizePath(serverPath, localPath);
    // Type and flags count only as VT_I4; anything else means 0, i.e. a type taken from the
    // recipients and no send flags.
    int typeValue = V_VT(&type) == VT_I4 ? V_I4(&type) : 0;
    int flagValue = V_VT(&flags) == VT_I4 ? V_I4(&flags) : 0;
    int distributionList = 0, emailFlag = 0;
    WriteJobHeader(account, message, job, utf8, typeValue, &distributionList, &emailFlag, 0);
    return FinishJob(account, message, localPath, job, utf8, serverPath, flagValue, distributionList, emailFlag);
}

bool SendTrackingReply(CAccount* account, const SendRec* record, bool archiveEntry, long event, unsigned long flags)
{
    // Only archive entries get a tracking answer; anything else returns false without writing a
    // job.
    if (!archiveEntry) return false;
    return WriteTrackingAnswerJob(account, record, event, 0, flags);
}

// Writes the given text, converted to the ANSI code page, as the whole job, and then hands it in.
HRESULT SubmitJobText(CAccount* account, const wchar_t* text, size_t length)
{
    char serverPath[MAX_PATH] = {};
    FILE* job = CreateJobFile(account, "JOB", serverPath);
    if (!job) return E_FAIL;
    // The length is explicit, so the text need not end in a zero; a null text gives an empty job.
    std::wstring wide = text ? std::wstring(text, length) : std::wstring();
    int needed = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<size_t>(needed > 0 ? needed : 0), '\0');
    if (needed > 0)
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), &ansi[0], needed, nullptr, nullptr);
    bool written = fwrite(ansi.data(), 1, ansi.size(), job) == ansi.size();
    // A short write or failed close deletes the local file instead of handing in a partial job.
    if (fclose(job) != 0 || !written) {
        char local[MAX_PATH] = {};
        account->LocalizePath(serverPath, local);
        DeleteFileA(local);
        return E_FAIL;
    }
    return RenameWithRetry(account->Paths(), serverPath) ? S_OK : E_FAIL;
}

} // namespace knapi
