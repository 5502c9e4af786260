// Saving and copying of the mail item: a new item reaches an archive through a job the server carries
// out, or by creating the entry directly and writing its files in place; an item that already is an
// entry is rewritten in place. Also the HTML body properties and the temporary entry files of a
// conversion.
#include "items/mailitem.h"
#include "items/smimecompose.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/archivepaths.h"
#include "items/messageitem.h"
#include "packedtime.h"
#include "propfile.h"
#include "core/errortexts.h"
#include "core/requests.h"
#include "core/textconv.h"
#include "core/timeutil.h"
#include "typedstrings.h"
#include "formats/convert/textconvert.h"
#include "formats/mimecompose/mimeexports.h"
#include "items/addresses.h"
#include "items/attachments.h"
#include "core/entryfiles.h"
#include "items/formattedtext.h"
#include "items/itemtext.h"
#include "items/jobtext.h"
#include "items/mailbody.h"
#include "items/textstreams.h"
#include "kctlblocks.h"
#include "owners.h"
#include "core/knp.h"
#include <cstring>
#include <string>
#include <vector>

namespace knapi {

namespace {

// The record kind used for archive entries in the entry-record reads and writes and in the move.
// Job entries use the other kind, and only through KNSetSysBits.
const int kKindEntry = 34;
const int kKindJob = 9;
// The source name attached to every automation error that Fail raises.
const wchar_t kSource[] = L"NorixSOBJAPI.MailItem";
// Bit of SendRec::Options that marks an entry with at least one saved attachment. The savers set
// it or clear it from the count of attachment records actually written.
const uint16_t kOptionsAttachments = 0x100;
// FlagsEx bit that marks the entry's body file as UTF-8. The savers only ever set it.
// StoreEntryRecord pushes FlagsEx to a job entry only when the old value lacked it.
const uint32_t kFlagsExUtf8 = 0x1000;
const uint32_t kPropSmime = 18;
const uint32_t kHtmlBodyProperty = 1;
const uint32_t kPropHtmlCharsetId = 230;
// Property value types: text for strings, bytes for fixed records such as the inline image records
// and the kept SendRec.
const uint32_t kTypeText = 0x1000;
const uint32_t kTypeBytes = 0x1001;
// Length limits passed to SetTypedString for the subject and sender strings of a SendRec.
const int kSubjectMax = 95;
const int kFromMax = 99;
// Archive type that DirectSave asks the account for when neither the target nor the item's parent
// yields an archive.
const int kArchivePersonalDrafts = 105;

// Raises the automation error and hands back E_FAIL, so that a caller can report and fail in one
// `return Fail(...)`.
HRESULT Fail(ErrorText text)
{
    RaiseAutomationError(__uuidof(MailItem), text, kSource);
    return E_FAIL;
}

// The archive text of an Archive (its ID, ANSI); empty when it has none.
std::string ArchiveText(Archive* archive)
{
    ComVariant id;
    // Only a successful get_ID that gives a non-null BSTR produces text; every other outcome gives
    // the empty string, so callers write an empty archive name rather than fail.
    if (FAILED(archive->get_ID(&id.v)) || V_VT(&id.v) != VT_BSTR || !V_BSTR(&id.v)) return std::string();
    char ansi[MAX_PATH * 2] = {};
    // The conversion is bounded by the buffer size, so a longer ID is cut rather than overrun.
    WideToAnsi(ansi, V_BSTR(&id.v), sizeof ansi);
    return ansi;
}

// The VARIANT's value as a number, whatever its type; an omitted or empty argument has none.
uint32_t SelectorOf(const VARIANT& value)
{
    const VARIANT* v = DerefVariant(&value);
    // An empty argument becomes DISP_E_PARAMNOTFOUND as a number. In SaveItemToArchive that value
    // matches none of the cases 0 to 4, so no format line is written and the body stays non-UTF-8.
    if (V_VT(v) == VT_EMPTY) return static_cast<uint32_t>(DISP_E_PARAMNOTFOUND);
    // VT_I2 and VT_BOOL are sign-extended, so VARIANT_TRUE (-1) becomes 0xFFFFFFFF, not 1.
    if (V_VT(v) == VT_I2 || V_VT(v) == VT_BOOL) return static_cast<uint32_t>(static_cast<int32_t>(V_I2(v)));
    if (V_VT(v) == VT_UI1) return V_UI1(v);
    // A double is truncated toward zero before the cast: 2.9 gives selector 2.
    if (V_VT(v) == VT_R8) return static_cast<uint32_t>(static_cast<int32_t>(V_R8(v)));
    // Every other type is read through its 4-byte integer field.
    return static_cast<uint32_t>(V_I4(v));
}

// VT_ERROR is how a COM caller passes an optional argument it left out, so it counts as omitted
// just like VT_EMPTY.
bool IsOmitted(const VARIANT& value) { return V_VT(&value) == VT_EMPTY || V_VT(&value) == VT_ERROR; }

} // namespace

// ---------------------------------------------------------------------------------------------------
// Save and Copy

HRESULT CMailItemBase::DoSave(VARIANT target, VARIANT type)
{
    // Three selectors save without a job: directly as a mail, directly as a document, or as a
    // reminder. Every other value goes to the job path, where it picks the data format line.
    uint32_t selector = SelectorOf(type);
    switch (selector) {
    case kMsgSelDirect: return DirectSave(target, false);
    case kMsgSelDirectDocument: return DirectSave(target, true);
    case kMsgSelReminder: return ReminderSave(target);
    default: return SaveItemToArchive(target, false, selector);
    }
}

HRESULT CMailItemEx::DoSave(VARIANT target, VARIANT type)
{
    // The extended item always takes the job path as a copy: the archive line uses ">>" and
    // carries over the TO and FROM of its record.
    return SaveItemToArchive(target, true, SelectorOf(type));
}

HRESULT CMailItemEx2::DoSave(VARIANT target, VARIANT type)
{
    const VARIANT* v = DerefVariant(&target);
    // Only a real archive object as the target, or the lack of an outer item, leads to the normal
    // copy. Otherwise the decrypted content is written back into the outer entry that holds it.
    if ((V_VT(v) == VT_DISPATCH && V_DISPATCH(v)) || !m_outer) return CMailItemEx::DoSave(target, type);
    return SaveDecryptedInto(OwnObject<CMailItemBase>(m_outer.Get()));
}

HRESULT CMailItemBase::SaveItemToArchive(const VARIANT& target, bool copy, uint32_t selector)
{
    // Without an account there is no job to send and no entry to rewrite.
    if (!m_account) return E_FAIL;
    IDispatch* holder = nullptr;
    if (V_VT(&target) == VT_DISPATCH && V_DISPATCH(&target)) {
        holder = V_DISPATCH(&target);
    } else {
        // Without a dispatch target, an item that already is an entry is rewritten in place,
        // whatever else the target holds.
        if (IsEntry()) return RewriteInPlace(MailItemHook());
        if (IsOmitted(target)) {
            // An omitted target falls back to the item's parent, but only if that parent is an
            // Archive. Otherwise the caller gets the "target not optional" error.
            holder = ItemParent();
            ComRef<Archive> probe;
            if (!probe.QueryFrom(holder, __uuidof(Archive))) return Fail(ErrorText::SaveTargetNotOptional);
        } else if (V_VT(&target) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(&target) &&
                   V_VT(V_VARIANTREF(&target)) == VT_DISPATCH && V_DISPATCH(V_VARIANTREF(&target))) {
            // A by-reference VARIANT counts only when it holds a non-null dispatch.
            holder = V_DISPATCH(V_VARIANTREF(&target));
        } else {
            return Fail(ErrorText::SaveTargetNotArchive);
        }
    }
    ComRef<Archive> archive;
    // A dispatch that is not an Archive fails with plain E_FAIL and raises no error text.
    if (!archive.QueryFrom(holder, __uuidof(Archive))) return E_FAIL;
    std::string archiveText = ArchiveText(archive.Get());
    // Rights start at zero, so a failing get_AccessRights reads as "no create right" and ends in
    // access denied.
    KnArchiveRights rights = static_cast<KnArchiveRights>(0);
    archive->get_AccessRights(&rights);
    // The archive is released before the job is built. Only its text and rights are needed from
    // here on.
    archive.Reset();
    if (!(rights & kRightCreate)) return Fail(ErrorText::AccessDeniedPlain);

    JobMessage message;
    FILE* job = nullptr;
    char serverPath[MAX_PATH] = {}, localPath[MAX_PATH] = {};
    // BeginJob fills the message fields and opens the job file. Its failure is returned unchanged,
    // and nothing is written.
    HRESULT hr = BeginJob(message, &job, serverPath, localPath, E_FAIL);
    if (FAILED(hr)) return hr;

    // Only selectors 0 and 1 (eMail) get a UTF-8 body. Selectors 2 to 4 name their format with a
    // non-UTF-8 body, and any other value writes no DATAFORMAT line at all.
    int utf8 = 0;
    switch (selector) {
    case 2: WriteJobLine(job, "@@DATAFORMAT FAX"); break;
    case 3: WriteJobLine(job, "@@DATAFORMAT ZMAIL"); break;
    case 4: WriteJobLine(job, "@@DATAFORMAT SMS"); break;
    case 0:
    case 1:
        WriteJobLine(job, "@@DATAFORMAT eMail");
        utf8 = 1;
        break;
    default: break;
    }
    // The command lines themselves are always declared non-UTF-8, whatever the body uses.
    WriteJobLine(job, "@@UTF8COMMANDS 0");
    char display[256] = {};
    m_account->UserDisplayString(display, sizeof display);
    // The user's display string goes into the job only when the account has one.
    if (display[0]) WriteJobLine(job, "@@SETSRSTR %d %s", 55, display);
    // A copy writes the archive line with ">>" and, when the item has a record, also its recipient
    // and sender. A save writes ">" and neither of them.
    if (copy) {
        WriteJobLine(job, "@@Archive= >>%s", archiveText.c_str());
        if (m_record) {
            WriteJobLine(job, "@@TO %s", GetEntryRecipient(m_record));
            WriteJobLine(job, "@@FROM %s", GetSendRecString(m_record, kSRFrom));
        }
    } else {
        WriteJobLine(job, "@@Archive= >%s", archiveText.c_str());
    }
    if (!message.subject.empty()) WriteJobLine(job, "@@SUBJECT %s", message.subject.c_str());
    // All option lines depend on the message having options at all; each one is then written only
    // when its value is set.
    if (message.hasOptions) {
        const JobOptions& o = message.options;
        // The keyword is OEM like every header line: "PRIORIT" and the OEM A umlaut.
        if (o.priority) WriteJobLine(job, "@@PRIORIT\x8E %d", o.priority);
        char line[128];
        // JobDateLine decides whether a date exists; a false answer writes no line for that date.
        if (JobDateLine(line, sizeof line, "@@ABLAUF", o.expirationTime)) WriteJobLine(job, "%s", line);
        if (JobDateLine(line, sizeof line, "@@TERMIN", o.scheduleTime)) WriteJobLine(job, "%s", line);
        int32_t seconds = 0;
        // A reminder needs a nonzero time that converts to Unix seconds. Only then are both lines
        // written: the time and the reminder schedule.
        if (o.reminderTime != 0 && OleDateToUnixTime(o.reminderTime, &seconds)) {
            WriteJobLine(job, "@@SETSRDATA %d, 4, %d", 74, seconds);
            WriteJobLine(job, "@@SETSRDATA %d, 4, %d", 403, o.reminderSchedule);
        }
        if (o.smimeSigned) WriteJobLine(job, "@@SETSRFLAGS %d, 4, -1, %d", 8, 512);
        if (o.smimeCrypted) WriteJobLine(job, "@@SETSRFLAGS %d, 4, -1, %d", 8, 1024);
        // A validation value of 2 sets flag 64; any other nonzero value sets flag 32.
        if (o.validation) WriteJobLine(job, "@@SETSRFLAGS 4, 4, -1, %d", o.validation == 2 ? 64 : 32);
    }
    // This marks the body as UTF-8 only for the eMail formats chosen above.
    if (utf8) WriteJobLine(job, "@@UTF8BODY");
    // The path is copied into a string so the callback holds its own copy and does not point into
    // this frame's array.
    std::string jobPath = localPath;
    // FinishJob completes the job from the message and paths. Its callback adds the send-callback
    // values to the job's properties and always reports success.
    return FinishJob(m_account, message, localPath, job, utf8, serverPath, kStoreBcc, 0, 1,
                     [this, jobPath](PropertyHandle* properties) {
                         WriteSendCallbackValues(properties, jobPath.c_str());
                         return true;
                     });
}

HRESULT CMailItemBase::DoCopy(Archive* target)
{
    // A null target or one whose first pointer cannot be read is rejected before any use.
    if (!target || IsBadReadPtr(target, sizeof(void*))) return E_POINTER;
    // An item that is not yet an entry is copied through a job with selector 1, as an eMail with a
    // UTF-8 body. The target is wrapped in a stack VARIANT that is never cleared.
    if (!IsEntry()) {
        VARIANT v;
        V_VT(&v) = VT_DISPATCH;
        V_DISPATCH(&v) = target;
        return SaveItemToArchive(v, true, 1);
    }
    if (!m_account) return E_FAIL;
    ComRef<Archive> own;
    CArchive* folder = nullptr;
    // An entry copy needs the item's own parent archive as the source. An archive whose Value has
    // bit 0 set is refused, as it is when creating entries.
    if (!ParentArchive(own, &folder)) return E_FAIL;
    if (folder->Value() & 1) return E_FAIL;
    // The copy request names source and target archives by their text, cut to the block's fields,
    // together with the entry number. The account answers 0 on success.
    KctlCopyEntry block = {};
    block.size = sizeof block;
    lstrcpynA(block.source, ArchiveText(own.Get()).c_str(), sizeof block.source);
    lstrcpynA(block.target, ArchiveText(target).c_str(), sizeof block.target);
    block.entry = static_cast<uint32_t>(m_entryNumber);
    block.one = 1;
    block.zero = 0;
    // The own archive is released before the command is sent, since only its text was needed.
    own.Reset();
    return m_account->SendKctlCommand(15, nullptr, 0, &block, sizeof block) == 0 ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------------------------------
// The rewrite of an entry

bool CMailItemBase::ReapplySmime(const char* base)
{
    // The message the entry held signed or encrypted until now; a failed save keeps it.
    const uint32_t previousFlags = m_record->FlagsEx & 0x600u;
    // The old S/MIME property is kept in memory only when the record says it was signed or
    // encrypted. It is read with a length query first, and a failed or oversized second read
    // leaves it empty.
    std::string previous;
    if (previousFlags) {
        const int length = KNGetProperty(base, kPropSmime, nullptr, 0, 0);
        if (length > 0) {
            previous.resize(static_cast<size_t>(length));
            const int got = KNGetProperty(base, kPropSmime, &previous[0], length, 0);
            previous.resize(got > 0 && got <= length ? static_cast<size_t>(got) : 0);
        }
    }
    // Flags and property are cleared first. The entry claims S/MIME afterwards only if the new
    // composition succeeds or the old one is written back.
    m_record->FlagsEx &= ~0x600u;
    DeletePropertyInFile(base, kPropSmime);
    // With no options, or neither switch set, the entry ends up without any S/MIME and that counts
    // as success.
    if (!m_options) return true;
    const bool sign = m_options->HasSwitch(kOptSMIMESigned);
    const bool encrypt = m_options->HasSwitch(kOptSMIMECrypted);
    if (!sign && !encrypt) return true;
    // The composer works on a copy of the record whose file name is set to the base, so it reads
    // the files just written. The item's own record gets only the result flags.
    SendRec copy = *m_record;
    SetSendRecString(&copy, base, kSRFileName);
    // Both switches give a signed-and-encrypted message; otherwise encrypted only, else signed
    // only.
    const int composed = sign && encrypt ? ComposeSmimeSignedEncrypted(ItemDispatch(), &copy)
                         : encrypt       ? ComposeSmimeEncrypted(ItemDispatch(), &copy)
                                         : ComposeSmimeSigned(ItemDispatch(), &copy);
    if (composed) {
        // Success sets 0x200 for signed and 0x400 for encrypted, the same bits read as
        // previousFlags above.
        if (sign) m_record->FlagsEx |= 0x200;
        if (encrypt) m_record->FlagsEx |= 0x400;
    } else {
        // On failure any partly written property is removed. The old one and its flags come back
        // only if writing it back returns a positive result.
        DeletePropertyInFile(base, kPropSmime);
        if (!previous.empty() &&
            KNSetProperty(base, kPropSmime, kTypeText, previous.data(), static_cast<int>(previous.size()), 0) > 0)
            m_record->FlagsEx |= previousFlags;
    }
    // What was to be stored encrypted stays on disk only inside its envelope, or not at all.
    if (encrypt) {
        // Whenever encryption was asked for, even if composing failed, the attachments bit is
        // cleared and the plain body reset.
        m_record->Options &= static_cast<uint16_t>(~kOptionsAttachments);
        ResetEntryBody(base);
    }
    // The flag and body changes above stay in place even when this returns false.
    return composed != 0;
}

HRESULT CMailItemBase::RewriteInPlace(const MailItemHook& hook)
{
    // The rewrite needs both an account and a record, plus a property file name from the record.
    if (!m_account || !m_record) return E_FAIL;
    char base[MAX_PATH];
    GetPropertyFileName(base);
    if (!base[0]) return E_FAIL;
    // With no body object yet, DoBodyText is asked for one, and failing that the rewrite stops
    // before touching any file.
    if (!m_body) {
        ComRef<FormattedText> body;
        if (FAILED(DoBodyText(body.Out())) || !body) return E_FAIL;
    }
    LoadBody();
    // The body is written as UTF-8 unless the document type is 3 or 7 and neither Flags bit
    // 0x10000000 nor 0x40000 is set. For example, type 3 with Flags 0 is written non-UTF-8.
    int utf8 = 1;
    int doc = DocumentType(*m_record);
    if (!(m_record->Flags & (0x10000000 | 0x40000)) && (doc == 3 || doc == 7)) utf8 = 0;

    std::string path = std::string(base) + ".001";
    CXPlainTextStream* plain = m_body->EnsurePlainStream();
    // A body that cannot be written stops the rewrite before the properties or the record are
    // changed.
    if (!plain || !WriteTextStreamToPath(path.c_str(), plain, utf8 != 0)) return E_FAIL;

    // A property file that cannot be opened is skipped silently; body, attachments and record are
    // still written.
    PropertyHandle* properties = KNOpenProperty(base, kPropOpenReadWrite);
    if (properties) {
        KnTextTypes type = KnTextPlain;
        m_body->get_Type(&type);
        // Type 2 (HTML) writes the HTML body and its inline records. Any other type removes the
        // HTML charset, body and inline images, so that no stale HTML remains.
        if (type == 2) {
            WriteHtmlBody(properties, 1);
        } else {
            KNDeleteProperty(properties, kPropHtmlCharsetId);
            KNDeleteProperty(properties, kHtmlBodyProperty);
            KNDeleteProperty(properties, kInlineImagesProperty);
        }
        // A list that was emptied must not leave its old addresses behind.
        CAddresses* lists[] = {m_to, m_cc, m_bcc};
        const uint32_t ids[] = {kPropTo, kPropCc, kPropBcc};
        for (int l = 0; l < 3; ++l) {
            if (!lists[l]) continue;
            KNDeleteProperty(properties, ids[l]);
            WriteRecipientsProperty(m_account, properties, ids[l], lists[l]);
        }
        // The charset is replaced, and written with its terminating zero (size + 1). An empty
        // charset leaves the property deleted.
        const std::string& charset = m_body->CharsetText();
        KNDeleteProperty(properties, kPropBodyCharset);
        if (!charset.empty())
            KNWriteProperty(properties, kPropBodyCharset, kTypeText, charset.c_str(),
                            static_cast<int>(charset.size() + 1), nullptr, 0);
        // The hook runs after the standard properties, so it can add to or replace them.
        if (hook) hook(properties);
        WriteSendCallbackValues(properties, base);
        KNCloseProperty(properties, 0);
    }

    // The old Options and FlagsEx are kept so that StoreEntryRecord can tell what changed for a
    // job entry.
    const uint16_t oldOptions = m_record->Options;
    const uint32_t oldFlagsEx = m_record->FlagsEx;
    if (m_attachments) {
        int remaining = 0;
        // A failed attachment save returns E_FAIL after the body and properties have already been
        // rewritten.
        std::string directory = std::string(base) + ".$00";
        if (FAILED(SaveAttachments(m_attachments, directory.c_str(), &remaining))) return E_FAIL;
        // Only a collection that was saved says how many attachments the entry has now.
        if (remaining > 0)
            m_record->Options |= kOptionsAttachments;
        else
            m_record->Options &= static_cast<uint16_t>(~kOptionsAttachments);
    }
    // The UTF-8 bit is only set here, never cleared, even when a non-UTF-8 body was just written.
    if (utf8) m_record->FlagsEx |= kFlagsExUtf8;
    // An empty subject removes the subject string; otherwise the OEM text is stored, limited to
    // kSubjectMax.
    std::string subject = OemOf(m_subject.Get());
    if (subject.empty())
        DeleteTypedString(m_record->Strings, kSendRecStringsSize, kSRSubject);
    else
        SetTypedString(m_record->Strings, kSendRecStringsSize, subject.c_str(), kSubjectMax, kSRSubject);

    // The item's S/MIME property no longer matches the rewritten message: it is made anew.
    if (!ReapplySmime(base)) return 0x8004001E;
    // This is reached only after a successful S/MIME pass. A failed one returns 0x8004001E with
    // the in-memory record changed but not stored.
    return StoreEntryRecord(oldOptions, oldFlagsEx);
}

HRESULT CMailItemBase::StoreEntryRecord(uint16_t oldOptions, uint32_t oldFlagsEx)
{
    ComRef<Archive> archive;
    CArchive* folder = nullptr;
    bool haveFolder = ParentArchive(archive, &folder);
    // The account's working folder points at the parent archive's path, or at none, while the
    // record is written, and it is restored before returning.
    WorkingFolder working(m_account, haveFolder ? folder->Path() : nullptr);
    archive.Reset();
    HRESULT result = S_OK;
    // A job entry is updated bit-wise. The attachments bit is pushed only when it changed: old
    // Options 0x0100 and new 0x0000 XOR to 0x100, so it is pushed.
    if (IsJobEntry()) {
        if ((oldOptions ^ m_record->Options) & kOptionsAttachments)
            KNSetSysBits(m_account->Handle(), kKindJob, nullptr, static_cast<uint32_t>(m_entryNumber), 2, 0xFEFF,
                         m_record->Options);
        // FlagsEx is pushed only if the job did not already carry the UTF-8 bit.
        if (!(oldFlagsEx & kFlagsExUtf8))
            KNSetSysBits(m_account->Handle(), kKindJob, nullptr, static_cast<uint32_t>(m_entryNumber), 4,
                         static_cast<uint32_t>(-1), m_record->FlagsEx);
    } else {
        SendRec stored;
        memset(&stored, 0, sizeof stored);
        // For an archive entry, the stored record is read first; a result of zero or less means
        // the entry no longer exists.
        if (QBGetNewSysPartRecEx(m_account->Handle(), kKindEntry, kPartByRecord, static_cast<uint32_t>(m_entryNumber),
                                 0, &stored, sizeof stored) <= 0) {
            // The entry is gone: its files were written, but the archive has no record for them.
            result = E_FAIL;
        } else {
            // The status is taken from the stored record, so this write keeps the archive's status
            // rather than the item's.
            m_record->Status = stored.Status;
            m_record->LastReplicationTime = static_cast<uint32_t>(GetLocalSeconds());
            // A nonzero icon value from the options replaces the record's byte; zero keeps the old
            // one.
            if (m_options && m_options->IconValue()) m_record->Unnamed54 = static_cast<uint8_t>(m_options->IconValue());
            QBPutNewSysPartRecEx(m_account->Handle(), kKindEntry, kPartByRecord, static_cast<uint32_t>(m_entryNumber),
                                 0, m_record, sizeof(SendRec));
            // The write answers nothing: read it back so that a refused write is not reported as saved.
            SendRec check;
            memset(&check, 0, sizeof check);
            // The check compares only the strings, Options and FlagsEx. A difference elsewhere in
            // the record would not fail the save.
            if (QBGetNewSysPartRecEx(m_account->Handle(), kKindEntry, kPartByRecord,
                                     static_cast<uint32_t>(m_entryNumber), 0, &check, sizeof check) <= 0 ||
                memcmp(&check.Strings, &m_record->Strings, sizeof check.Strings) != 0 ||
                check.Options != m_record->Options || check.FlagsEx != m_record->FlagsEx)
                result = E_FAIL;
        }
    }
    // Restore runs on every path, since nothing between here and the switch returns early.
    working.Restore();
    return result;
}

// ---------------------------------------------------------------------------------------------------
// Direct creation of entries

HRESULT CMailItemBase::CreateEntryInArchive(const VARIANT& target, int itemType, int fallbackArchive, int* created,
                                            IMessageItem2** newItem, const MailItemHook& hook)
{
    *created = 1;
    *newItem = nullptr;
    ComRef<Archive> archive;
    // A dispatch target must be an Archive, and the item always gets a new entry in it.
    if (V_VT(&target) == VT_DISPATCH && V_DISPATCH(&target)) {
        if (!archive.QueryFrom(V_DISPATCH(&target), __uuidof(Archive))) return E_FAIL;
    } else if (IsEntry()) {
        // Without a dispatch target, an existing entry gets a new status time and is rewritten in
        // place. created is 0, so callers know no new entry exists.
        if (m_record) m_record->StatusTime = static_cast<uint32_t>(GetLocalSeconds());
        *created = 0;
        return RewriteInPlace(hook);
    } else {
        // The archive is looked for in order: a by-reference dispatch, then the item's parent,
        // then the account's special archive of the fallback type. Each failed query simply falls
        // through to the next.
        const VARIANT* v = (V_VT(&target) == (VT_BYREF | VT_VARIANT)) ? V_VARIANTREF(&target) : nullptr;
        if (v && V_VT(v) == VT_DISPATCH && V_DISPATCH(v)) archive.QueryFrom(V_DISPATCH(v), __uuidof(Archive));
        if (!archive && ItemParent()) archive.QueryFrom(ItemParent(), __uuidof(Archive));
        if (!archive && m_account)
            m_account->GetSpecialArchive(static_cast<KnArchiveTypes>(fallbackArchive), archive.Out());
        if (!archive) return E_FAIL;
    }
    CArchive* folder = OwnObject<CArchive>(archive.Get());
    // An archive that is not this library's own object, or whose Value has bit 0 set, cannot take
    // new entries.
    if (!folder || (folder->Value() & 1)) return E_FAIL;
    std::string subject = OemOf(m_subject.Get());
    return folder->CreateEntry(itemType, newItem, subject.c_str(), 0);
}

SendRec* CMailItemBase::NewEntryRecord(IMessageItem2* entry, CFieldSource** source)
{
    *source = OwnObject<CFieldSource>(entry);
    // Null when the entry is not one of this library's field sources; otherwise its editable
    // record.
    return *source ? (*source)->FieldRecord() : nullptr;
}

HRESULT CMailItemBase::FillNewEntry(IMessageItem2* entry, CFieldSource* source, SendRec* record,
                                    const MailItemHook& hook, bool* ok)
{
    // A nonzero priority fills bits 2 and 3 of Options. Priority 2 with Options 0x0D gives (0x0D &
    // ~0x0C) | 8 = 0x09.
    if (m_options && m_options->PriorityValue() != 0)
        record->Options = static_cast<uint16_t>((record->Options & ~0x0C) | ((m_options->PriorityValue() & 3) << 2));

    char base[MAX_PATH] = {};
    // Without the new entry's property file name nothing is written. This is the only failure
    // returned as such; the others only clear *ok.
    if (!source->FieldPropertyFile(base, sizeof base)) return E_FAIL;
    if (m_body) {
        // The body goes into the new entry as UTF-8, as the entry's Content field writes it.
        CXPlainTextStream* plain = m_body->EnsurePlainStream();
        std::string body = std::string(base) + ".001";
        // The UTF-8 bit is set even when the body file could not be written; that case shows only
        // in *ok.
        if (!plain || !WriteTextStreamToPath(body.c_str(), plain, true)) *ok = false;
        record->FlagsEx |= kFlagsExUtf8;
    }
    PropertyHandle* properties = KNOpenProperty(base, kPropOpenReadWrite);
    if (!properties) {
        *ok = false;
    } else {
        if (m_body) {
            KnTextTypes type = KnTextPlain;
            m_body->get_Type(&type);
            if (type == KnTextHTML && !WriteHtmlBody(properties, 1)) *ok = false;
            const std::string& charset = m_body->CharsetText();
            if (!charset.empty() && KNWriteProperty(properties, kPropBodyCharset, kTypeText, charset.c_str(),
                                                    static_cast<int>(charset.size() + 1), nullptr, 0) <= 0)
                *ok = false;
        }
        // All three lists are written even when one is null, unlike the rewrite, which skips null
        // lists.
        WriteRecipientsProperty(m_account, properties, kPropTo, m_to);
        WriteRecipientsProperty(m_account, properties, kPropCc, m_cc);
        WriteRecipientsProperty(m_account, properties, kPropBcc, m_bcc);
        // The hook runs last before closing, and a false answer marks the fill as failed.
        if (hook && !hook(properties)) *ok = false;
        if (!KNCloseProperty(properties, 0)) *ok = false;
    }
    // On a new entry the attachments bit is only set, never cleared, when at least one attachment
    // was written.
    if (m_attachments) {
        int written = 0;
        std::string directory = std::string(base) + ".$00";
        if (FAILED(SaveAttachments(m_attachments, directory.c_str(), &written)))
            *ok = false;
        else if (written > 0)
            record->Options |= kOptionsAttachments;
    }
    // Every failure after the property file name is found reaches the caller through *ok; the call
    // itself always succeeds.
    return S_OK;
}

HRESULT CMailItemBase::DirectSave(const VARIANT& target, bool document)
{
    if (!m_account) return E_FAIL;
    // The record is copied before the new entry replaces it, so the old one can be stored in the
    // new entry's property 309.
    SendRec kept;
    const bool hadRecord = m_record != nullptr;
    if (hadRecord) kept = *m_record;
    int created = 0;
    ComRef<IMessageItem2> entry;
    HRESULT hr = CreateEntryInArchive(target, KnEMailItem, kArchivePersonalDrafts, &created, entry.Out());
    // An in-place rewrite (created 0) or a failed creation ends here with its own result.
    if (FAILED(hr) || !created) return hr;
    CFieldSource* source = OwnObject<CFieldSource>(entry.Get());
    if (!entry || !source || !source->FieldRecord()) return E_FAIL;
    SendRec* record = source->FieldRecord();
    // The sender of a new entry is the user's mail address.
    ComRef<User> user;
    // The user's mail address becomes the sender when account and user provide one; otherwise the
    // new entry's sender stays as created.
    if (SUCCEEDED(m_account->get_User(user.Out())) && user) {
        ComBstr address;
        if (SUCCEEDED(user->get_MailAddress(address.Out())) && address)
            SetTypedString(record->Strings, kSendRecStringsSize, OemOf(address.Get()).c_str(), kFromMax, kSRFrom);
    }
    ComVariant none;
    // The new entry is saved once with omitted arguments, and its result is not checked.
    entry->Save(none.v, none.v);
    // From here on m_record is the new entry's record; document mode writes error number 72 into
    // both the new entry's record and this one.
    SetEntryRecord(*record, source->EntryNumber());
    if (document) {
        record->ErrorNo = 72;
        m_record->ErrorNo = 72;
    }
    // The parent archive now stands for the archive the entry was made in.
    {
        // The item's parent archive is made to equal the archive of the new entry, but only when
        // both are this library's objects and they differ.
        ComRef<IDispatch> entryParent;
        entry->get_Parent(entryParent.Out());
        ComRef<Archive> made;
        made.QueryFrom(entryParent.Get(), __uuidof(Archive));
        ComRef<Archive> mine;
        CArchive* folder = nullptr;
        if (made && ParentArchive(mine, &folder)) {
            if (CArchive* madeFolder = OwnObject<CArchive>(made.Get())) {
                if (madeFolder != folder) folder->Assign(*madeFolder);
            }
        }
    }
    entry.Reset();

    // Attachments of the old entry become new attachments of the new one: the rewrite copies them in.
    if (m_attachments) {
        m_attachments->EnsureLoaded();
        for (int i = 0; i < m_attachments->ItemCount(); ++i) {
            CAttachment* a = m_attachments->At(i);
            if (!a || a->Index() == -1) continue;
            ComBstr path;
            a->get__Path(path.Out());
            a->SetDisplayNameText(a->FileNameText());
            a->SetFileNameText(path.Text());
            a->SetIndex(-1);
        }
    }

    // The property file now belongs to the new entry, since the item's record was replaced above.
    char base[MAX_PATH];
    GetPropertyFileName(base);
    PropertyHandle* properties = base[0] ? KNOpenProperty(base, kPropOpenReadWrite) : nullptr;
    if (properties) {
        // Value 242 is written only when it is not -1; value 310 is always written.
        if (m_value242 != -1) KNWriteProperty(properties, kPropValue242, 1, &m_value242, 4, nullptr, 0);
        KNWriteProperty(properties, kPropValue310, 1, &m_value310, 4, nullptr, 0);
        LONG extension = m_options ? m_options->ExtensionFlagsValue() : 0;
        // The old record is kept only if there was one, extension bit 0 or 1 is set, and its QID
        // is not 0xFFFFFFFF. Bit 0 chooses 0x2000000; extension 2 gives 0x1000000.
        if (hadRecord && (extension & 3) && kept.QID != 0xFFFFFFFFu) {
            kept.FlagsEx |= (extension & 1) ? 0x2000000u : 0x1000000u;
            KNWriteProperty(properties, 309, kTypeBytes, &kept, sizeof kept, nullptr, 0);
        }
        KNCloseProperty(properties, 0);
    }
    // The final rewrite writes body, recipients, attachments, S/MIME and the record into the new
    // entry.
    return RewriteInPlace(MailItemHook());
}

HRESULT CMailItemBase::ReminderSave(const VARIANT& target)
{
    const VARIANT* v = DerefVariant(&target);
    // A reminder needs an Archive object as target, read through any by-reference wrapper, and an
    // account.
    if (V_VT(v) != VT_DISPATCH || !V_DISPATCH(v) || !m_account) return E_FAIL;
    ComRef<Archive> archive;
    if (!archive.QueryFrom(V_DISPATCH(v), __uuidof(Archive))) return E_FAIL;
    CArchive* destination = OwnObject<CArchive>(archive.Get());
    if (!destination) return E_FAIL;
    {
        ComRef<Archive> mine;
        CArchive* folder = nullptr;
        // The item's parent archive is switched to the destination before saving.
        if (ParentArchive(mine, &folder)) folder->Assign(*destination);
    }
    ComVariant none;
    HRESULT hr = DirectSave(none.v, false);
    // A failed save returns its own result; a save that leaves no record returns E_FAIL.
    if (FAILED(hr) || !m_record) return FAILED(hr) ? hr : E_FAIL;
    int32_t seconds = 0;
    // A convertible reminder time replaces StatusTime, and the old StatusTime moves to
    // ExStatusTime. Without one, the times stay and only the bits below change.
    if (m_options && m_options->ReminderTimeValue() != 0 && OleDateToUnixTime(m_options->ReminderTimeValue(), &seconds)) {
        m_record->ExStatusTime = m_record->StatusTime;
        m_record->StatusTime = static_cast<uint32_t>(seconds);
        m_record->ReminderBits = static_cast<uint32_t>(m_options->ReminderScheduleValue());
    }
    m_record->Options |= 0x8000;
    m_record->LastReplicationTime = static_cast<uint32_t>(GetLocalSeconds());
    m_record->FlagsEx &= ~0x400000u;
    // The record write and the move both run with the destination as the working folder; a move
    // that returns 0 fails the save.
    WorkingFolder working(m_account, destination->Path());
    QBPutNewSysPartRecEx(m_account->Handle(), kKindEntry, kPartByRecord, static_cast<uint32_t>(m_entryNumber), 0,
                         m_record, sizeof(SendRec));
    uint32_t moved = QBMoveSREntryA(m_account->Handle(), kKindEntry, destination->Path(), -1,
                                    static_cast<uint32_t>(m_entryNumber), destination->Path(), 8);
    working.Restore();
    return moved != 0 ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------------------------------
// The HTML writer

bool CMailItemBase::WriteHtmlBody(PropertyHandle* properties, int utf8)
{
    // With no body there is nothing to write, which counts as success.
    if (!m_body) return true;
    CXTextStream* stream = m_body->EnsureHtmlStream();
    if (!stream) return false;
    // The locked text and its charset are copied and the stream unlocked before any property is
    // written, so the lock is never held across the writes.
    LPSTR text = stream->Lock();
    std::string html = text ? text : "";
    std::string charset = stream->Charset();
    stream->Unlock();
    return WriteHtmlText(properties, utf8, html, utf8 ? charset : std::string());
}

bool CMailItemBase::WriteHtmlText(PropertyHandle* properties, int utf8, const std::string& html,
                                  const std::string& charset)
{
    // Without a property handle nothing is written, and the call still succeeds.
    if (!properties) return true;
    if (utf8) {
        // In UTF-8 mode the HTML charset is replaced and written without its terminating zero,
        // unlike the body charset.
        KNDeleteProperty(properties, kPropHtmlCharsetId);
        if (!charset.empty())
            KNWriteProperty(properties, kPropHtmlCharsetId, kTypeText, charset.c_str(),
                            static_cast<int>(charset.size()), nullptr, 0);
        KNWriteProperty(properties, kHtmlBodyProperty, kTypeText, html.c_str(), static_cast<int>(html.size()), nullptr, 0);
    } else {
        // Otherwise the text is converted into a zeroed buffer one byte longer than the UTF-8
        // text, and its meta charset is set to windows-1252 to match the conversion.
        std::vector<char> oem(html.size() + 1, 0);
        Utf8ToOemLatin1(html.c_str(), oem.data());
        std::string text = oem.data();
        SetHtmlMetaCharset(text, "windows-1252");
        KNWriteProperty(properties, kHtmlBodyProperty, kTypeText, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
    }
    // The inline image records are rebuilt after each HTML write; WriteInlineRecords always
    // answers true once it gets here.
    return WriteInlineRecords(properties);
}

bool CMailItemBase::WriteInlineRecords(PropertyHandle* properties)
{
    if (!properties || !m_attachments) return true;
    // Old records go first, so an attachment that lost its content ID leaves no record behind.
    KNDeleteProperty(properties, kInlineImagesProperty);
    m_attachments->EnsureLoaded();
    for (int i = 0; i < m_attachments->ItemCount(); ++i) {
        CAttachment* a = m_attachments->At(i);
        if (!a) continue;
        const wchar_t* description = a->DescriptionText();
        // Only descriptions of the form "cid:<id>" with a non-empty id count; "cid:img1" stores
        // content ID "img1".
        if (wcsncmp(description, L"cid:", 4) != 0 || !description[4]) continue;
        InlineImageRecord record;
        memset(&record, 0, sizeof record);
        WideToOem(record.contentId, description + 4, sizeof record.contentId);
        // The forced final zero keeps a cut-off ID terminated.
        record.contentId[sizeof record.contentId - 1] = 0;
        std::string name = OemOf(a->CurrentDisplayName().c_str());
        lstrcpynA(record.longName, name.c_str(), sizeof record.longName);
        KNWriteProperty(properties, kInlineImagesProperty, kTypeBytes, &record, sizeof record, nullptr, 1);
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Temporary entry files for conversions

bool CMailItemBase::BuildEntryRecord(SendRec* record)
{
    char folder[MAX_PATH];
    char name[MAX_PATH];
    // GetTempFileNameA creates a unique file, which is deleted at once. Only its name, minus the
    // extension, is used as the base for the entry files, e.g. "...\ZJ1A2.tmp" becomes
    // "...\ZJ1A2".
    if (!GetTempPathA(sizeof folder, folder) || !GetTempFileNameA(folder, "ZJ", 0, name)) return false;
    DeleteFileA(name);
    if (char* dot = strrchr(name, '.')) *dot = 0;
    InitDraftRecord(record);
    // Here the priority is written whenever options exist, even zero, unlike FillNewEntry.
    if (m_options) record->Options = static_cast<uint16_t>((record->Options & ~0x0C) | ((m_options->PriorityValue() & 3) << 2));
    // The temporary record takes the item's entry number as its QID.
    record->QID = static_cast<uint32_t>(m_entryNumber);
    SetSendRecString(record, name, kSRFileName);

    PropertyHandle* properties = KNOpenProperty(name, kPropOpenReadWrite);
    if (!properties) return false;
    WriteRecipientsProperty(m_account, properties, kPropTo, m_to);
    WriteRecipientsProperty(m_account, properties, kPropCc, m_cc);
    const wchar_t* replyTo = m_options ? m_options->ReplyToText() : nullptr;
    // A reply address longer than one character is stored as-is. Its first address line becomes
    // the sender string and the sender name property.
    if (replyTo && wcslen(replyTo) > 1) {
        std::string oem = OemOf(replyTo);
        KNWriteProperty(properties, kPropReplyTo, kTypeText, oem.c_str(), static_cast<int>(oem.size()), nullptr, 0);
        std::vector<AddressLineParts> lines = SplitAddressLines(oem.c_str());
        if (!lines.empty()) {
            SetTypedString(record->Strings, kSendRecStringsSize, lines[0].address.c_str(), kFromMax, kSRFrom);
            KNWriteProperty(properties, kPropSenderName, kTypeText, lines[0].displayName.c_str(),
                            static_cast<int>(lines[0].displayName.size()), nullptr, 0);
        }
    }
    if (m_body) {
        KnTextTypes type = KnTextPlain;
        m_body->get_Type(&type);
        // The body charset here is written without its terminating zero, unlike in the rewrite.
        if (type == 2) WriteHtmlBody(properties, 1);
        std::string body = std::string(name) + ".001";
        if (CXPlainTextStream* plain = m_body->EnsurePlainStream()) WriteTextStreamToPath(body.c_str(), plain, true);
        const std::string& charset = m_body->CharsetText();
        if (!charset.empty())
            KNWriteProperty(properties, kPropBodyCharset, kTypeText, charset.c_str(), static_cast<int>(charset.size()),
                            nullptr, 0);
        record->FlagsEx |= kFlagsExUtf8;
    }
    // The record counts as built even when single property or body writes failed.
    KNCloseProperty(properties, 0);
    return true;
}

bool CMailItemBase::SaveAsEml(char* fileName)
{
    if (!fileName) return false;
    // The output name is emptied first, so any failure leaves the caller an empty name.
    fileName[0] = 0;
    SendRec record;
    if (!BuildEntryRecord(&record)) return false;
    // Without a reply address the item names no sender: the message is the user's, as a sent one is.
    SetUserAsSender(m_account, &record);
    const std::string base = GetSendRecString(&record, kSRFileName);
    bool ok = true;
    if (m_attachments) {
        int count = 0;
        m_attachments->EnsureLoaded();
        // Attachments are written for conversion next to the base, and the bit is set only for a
        // positive count.
        ok = SUCCEEDED(m_attachments->WriteForConversion((base + ".$00").c_str(), &count));
        if (count > 0) record.Options |= kOptionsAttachments;
    }
    // The MIME message is made only when the attachments were written, and only an answer of 1
    // counts as success.
    ok = ok && KNMakeMimeMessage(&record, fileName) == 1;
    // The temporary body and .0tx files are removed whether or not the message was made.
    DeleteFileA((base + ".001").c_str());
    DeleteFileA((base + ".0tx").c_str());
    // Every file the entry can have: a data file that could not be written leaves a gap in the numbers.
    for (int n = 0; n <= kMaxAttachments; ++n) DeleteFileA((base + AttachmentExtension(n)).c_str());
    return ok;
}

// ---------------------------------------------------------------------------------------------------
// The save of a decrypted message into the encrypted entry that holds it

namespace {

// The attachment directory and data files of one entry made those of another: the other's old ones go
// first, so that none of them is left behind the new list.
bool CopyAttachmentFiles(const std::string& from, const std::string& to)
{
    // Every file the other entry can have, ".$100" too, past any gap in its numbers.
    for (int n = 0; n <= kMaxAttachments; ++n) knpremove((to + AttachmentExtension(n)).c_str());
    const std::string directory = from + AttachmentExtension(0);
    // The number of attachments is the directory file size divided by the record size: three
    // records give data files 1 to 3.
    const int count = static_cast<int>(KNGetFileSize(directory.c_str()) / kAttachmentRecordSize);
    // A source with no directory still leaves the target with its old files removed, so the target
    // ends up with no attachments.
    if (count <= 0) return true;
    // The directory is copied first. The first failed copy returns false, leaving the target with
    // only part of the set.
    if (!knpfilecopy(directory.c_str(), (to + AttachmentExtension(0)).c_str(), 0)) return false;
    for (int n = 1; n <= count; ++n)
        if (!knpfilecopy((from + AttachmentExtension(n)).c_str(), (to + AttachmentExtension(n)).c_str(), 0)) return false;
    return true;
}

} // namespace

HRESULT CMailItemBase::SaveDecryptedInto(CMailItemBase* outer)
{
    // The outer item must be an entry with a record; its files receive this item's decrypted
    // content.
    if (!m_account || !m_record || !outer || !outer->m_record || !outer->IsEntry()) return E_FAIL;
    if (!m_body) {
        ComRef<FormattedText> body;
        if (FAILED(DoBodyText(body.Out())) || !body) return E_FAIL;
    }
    LoadBody();
    int utf8 = 1;
    const int doc = DocumentType(*m_record);
    // The same UTF-8 rule as the rewrite applies, judged by this item's record.
    if (!(m_record->Flags & (0x10000000 | 0x40000)) && (doc == 3 || doc == 7)) utf8 = 0;
    char base[MAX_PATH], own[MAX_PATH];
    outer->GetPropertyFileName(base);
    GetPropertyFileName(own);
    // base names the outer entry's files and own names this item's files; both are needed.
    if (!base[0] || !own[0]) return E_FAIL;

    CXPlainTextStream* plain = m_body->EnsurePlainStream();
    // The decrypted body replaces the outer entry's body file, and a failed write stops before any
    // property changes.
    if (!plain || !WriteTextStreamToPath((std::string(base) + ".001").c_str(), plain, utf8 != 0)) return E_FAIL;
    PropertyHandle* properties = KNOpenProperty(base, kPropOpenReadWrite);
    if (properties) {
        KnTextTypes type = KnTextPlain;
        m_body->get_Type(&type);
        if (type == KnTextHTML) {
            WriteHtmlBody(properties, 1);
        } else {
            KNDeleteProperty(properties, kPropHtmlCharsetId);
            KNDeleteProperty(properties, kHtmlBodyProperty);
            KNDeleteProperty(properties, kInlineImagesProperty);
        }
        // Unlike the rewrite, no recipients, hook or send-callback values are written here, but
        // value 310 always is.
        KNWriteProperty(properties, kPropValue310, 1, &m_value310, 4, nullptr, 0);
        const std::string& charset = m_body->CharsetText();
        KNDeleteProperty(properties, kPropBodyCharset);
        if (!charset.empty())
            KNWriteProperty(properties, kPropBodyCharset, kTypeText, charset.c_str(),
                            static_cast<int>(charset.size() + 1), nullptr, 0);
        KNCloseProperty(properties, 0);
    }

    // The attachments travel from this item's own files: an encrypted outer entry keeps none of its own
    // outside the envelope.
    if (m_attachments) {
        int saved = 0;
        // Attachments are saved into this item's own files first, then copied over the outer
        // entry's files.
        if (FAILED(SaveAttachments(m_attachments, (std::string(own) + ".$00").c_str(), &saved))) return E_FAIL;
    }
    if (!CopyAttachmentFiles(own, base)) return E_FAIL;
    // The outer item reads its attachments anew when asked for them.
    if (outer->m_attachments) {
        // The outer item's cached collection is released and cleared, so it no longer shows the
        // attachments from before the copy.
        static_cast<CAutomationObject*>(outer->m_attachments)->InternalRelease();
        outer->m_attachments = nullptr;
    }
    // The count comes from the outer entry's copied directory file, so the attachments bit matches
    // what actually arrived.
    const int remaining = static_cast<int>(KNGetFileSize((std::string(base) + ".$00").c_str()) / kAttachmentRecordSize);

    SendRec* record = outer->m_record;
    const uint16_t oldOptions = record->Options;
    const uint32_t oldFlagsEx = record->FlagsEx;
    if (utf8) record->FlagsEx |= kFlagsExUtf8;
    if (remaining > 0)
        record->Options |= kOptionsAttachments;
    else
        record->Options &= static_cast<uint16_t>(~kOptionsAttachments);
    const std::string subject = OemOf(m_subject.Get());
    if (subject.empty())
        DeleteTypedString(record->Strings, kSendRecStringsSize, kSRSubject);
    else
        SetTypedString(record->Strings, kSendRecStringsSize, subject.c_str(), kSubjectMax, kSRSubject);
    if (m_options) {
        // This item's S/MIME switches and send notification are copied to the outer item's
        // options, so its ReapplySmime composes as this item says. An outer item that cannot give
        // options fails with E_OUTOFMEMORY.
        CMessageOptions* options = outer->OptionsObject();
        if (!options) return E_OUTOFMEMORY;
        options->put_SMIMECrypted(m_options->HasSwitch(kOptSMIMECrypted) ? VARIANT_TRUE : VARIANT_FALSE);
        options->put_SMIMESigned(m_options->HasSwitch(kOptSMIMESigned) ? VARIANT_TRUE : VARIANT_FALSE);
        options->SetSendNotify(m_options->SendNotifyObject());
    }
    // The S/MIME pass and the record store run on the outer item, against its own property file
    // and the saved old values.
    if (!outer->ReapplySmime(base)) return 0x8004001E;
    return outer->StoreEntryRecord(oldOptions, oldFlagsEx);
}

} // namespace knapi
