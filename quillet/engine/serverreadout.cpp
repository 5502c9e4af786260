#include "comhelpers.h"  // knapi32.h before archiveconfig.h: both name "Addresses"

#include "serverreadout.h"

#include <commctrl.h>

#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "archiveconfig.h"
#include "defaultarchives.h"
#include "identries.h"
#include "recurrence.h"
#include "idfiles.h"
#include "idjournalformat.h"
#include "itemrecords.h"
#include "mailmessage.h"
#include "reconcile.h"
#include "resource.h"
#include "progressview.h"
#include "runcontext.h"
#include "settings.h"
#include "syncrecords.h"
#include "trace.h"
#include "uilanguage.h"

namespace {

// The entry's ID records by server ID, for the lookups of one read-out. The records are found by the
// first one that holds the ID, as a walk through the list would; the index grows with the list, which
// the receive thread may extend meanwhile (it only appends).
class ServerIDIndex {
public:
    explicit ServerIDIndex(const ArchiveEntryBase& entry) : m_entry(entry) {}

    CString DeviceEntryID(const CString& serverID)
    {
        IDListGuard guard(m_entry);
        const IDEntry* record = Find(serverID);
        return record ? record->DeviceEntryID : CString();
    }
    bool Knows(const CString& serverID)
    {
        IDListGuard guard(m_entry);
        return Find(serverID) != nullptr;
    }
    LONG DeviceNumber(const CString& serverID)
    {
        IDListGuard guard(m_entry);
        const IDEntry* record = Find(serverID);
        return record ? record->DeviceNumber : 0;
    }

private:
    const IDEntry* Find(CString serverID)
    {
        for (; m_indexed < m_entry.IDList.GetSize(); m_indexed++) {
            const IDEntry* record = static_cast<const IDEntry*>(m_entry.IDList.GetAt(m_indexed));
            if (record) m_first.emplace(std::string(static_cast<LPCSTR>(record->ServerID)), record);
        }
        serverID.MakeLower();
        auto found = m_first.find(std::string(static_cast<LPCSTR>(serverID)));
        return found == m_first.end() ? nullptr : found->second;
    }

    const ArchiveEntryBase& m_entry;
    INT_PTR m_indexed = 0;
    std::unordered_map<std::string, const IDEntry*> m_first;
};

void ShowReadOutTexts(const RunContext& run)
{
    if (run.ClosingFlag) return;
    SetPhaseHeading(LoadUiString(IDS_CHECKING_DATABASE));
    SetStatusLine(LoadUiString(IDS_READING_CHANGES));
}

void AdvanceProgress(RunContext& run)
{
    const int position = ++run.ProgressCounter;
    if (!run.ClosingFlag) SetProgressPosition(position);
}

// The archive is left out of this run rather than taken for empty: an item missing from a list that
// could not be read is not an item deleted on the server.
void MarkReadFailed(RunContext& run, ArchiveEntry& entry, const char* who)
{
    DebugTrace(1, "%s: archive not read, left out of this run: %s\n", who, static_cast<LPCSTR>(entry.GetPath()));
    const CString name = entry.GetName();
    run.LeftOutArchives.push_back(name.IsEmpty() ? entry.GetPath() : name + " (" + entry.GetPath() + ")");
    entry.Skipped = true;
    DeleteAllItems(entry.ServerItems);
    entry.ServerEntries.clear();
    entry.ServerEntriesRead = false;
}

void BeginEntryRead(ArchiveEntry& entry)
{
    entry.ServerEntries.clear();
    entry.ServerEntriesRead = false;
}

ComRef<Archive> OpenArchive(const RunContext& run, const ArchiveEntry& entry, HRESULT& hr)
{
    ComVariant id;
    ComVariant::Text(id, entry.GetPath());
    ComRef<Archive> archive;
    hr = run.SyncAccount ? run.SyncAccount->ArchiveFromID(id.v, archive.Out()) : E_POINTER;
    if (SUCCEEDED(hr) && !archive) hr = E_FAIL;
    return archive;
}

// Walks the positions of an item list; `read` is called with each item the list gives. False when the
// list's count or one of its positions could not be read.
template <class List, class Item, class Read>
bool WalkItems(RunContext& run, List* list, Read read)
{
    long count = 0;
    if (FAILED(list->get_Count(&count))) return false;
    for (long i = 0; i < count; i++) {
        ComVariant index;
        ComVariant::Long(index, i);
        ComRef<Item> item;
        const HRESULT hr = list->Item(index.v, item.Out());
        if (FAILED(hr)) return false;
        if (item) read(item.Get());
        AdvanceProgress(run);
    }
    return true;
}

// Dates of the object library come as OLE dates on the local wall clock.
bool VariantDate(HRESULT hr, VARIANT& value, DATE& date)
{
    if (FAILED(hr)) return false;
    if (FAILED(VariantChangeType(&value, &value, 0, VT_DATE))) return false;
    date = V_DATE(&value);
    return true;
}

// Local time to UTC.
FILETIME LocalDateToUtc(DATE date)
{
    FILETIME local = {0, 0}, utc = {0, 0};
    if (DateToFileTime(date, local)) LocalFileTimeToFileTime(&local, &utc);
    return utc;
}

// A task's or appointment's date, without time-zone conversion; left as it was unless the date is
// after 1970 and has a month and a day. `dateOnly` drops the time of day.
void SetItemDate(DATE date, FILETIME& field, bool dateOnly)
{
    SYSTEMTIME system;
    if (!VariantTimeToSystemTime(date, &system)) return;
    if (system.wYear <= 1970 || system.wMonth < 1 || system.wDay < 1) return;
    if (dateOnly) system.wHour = system.wMinute = system.wSecond = system.wMilliseconds = 0;
    FILETIME time;
    if (SystemTimeToFileTime(&system, &time)) field = time;
}

CString TrimTrailingLineBreaks(CString text)
{
    int end = text.GetLength();
    while (end > 0 && (text[end - 1] == '\r' || text[end - 1] == '\n')) end--;
    return text.Left(end);
}

// The body of a mail, task or appointment. The text is decoded by the charset it declares, whatever
// that is; putting it back as read keeps the body's own charset in force for the texts read next.
bool ReadBody(FormattedText* body, CString* html, CString& plain)
{
    if (!body) return false;
    BSTR charset = nullptr;
    if (SUCCEEDED(body->get_Charset(&charset))) body->put_Charset(charset);
    SysFreeString(charset);
    if (html) {
        KnTextTypes type = KnTextPlain;
        if (SUCCEEDED(body->get_Type(&type)) && type == KnTextHTML)
            GetText([&](BSTR* out) { return body->get_HTMLText(out); }, *html);
    }
    GetText([&](BSTR* out) { return body->get_PlainText(out); }, plain);
    return true;
}

// The people of an address collection, as recipients or attendees of `type`.
template <class Add>
void ReadPeople(::Addresses* people, Add add)
{
    if (!people) return;
    long count = 0;
    if (FAILED(people->get_Count(&count))) return;
    for (long i = 0; i < count; i++) {
        ComVariant index;
        ComVariant::Long(index, i);
        ComRef<Address> address;
        if (FAILED(people->Item(index.v, address.Out())) || !address) continue;
        CString name, mail;
        GetText([&](BSTR* out) { return address->get_DisplayName(out); }, name);
        GetText([&](BSTR* out) { return address->get_EMail(out); }, mail);
        add(name, mail);
    }
}

// The entry number an item's _ID gives; -1 when it gives none.
LONG EntryNumberOf(const VARIANT& itemID)
{
    ComVariant number;
    if (FAILED(VariantCopy(&number.v, const_cast<VARIANT*>(&itemID))) ||
        FAILED(VariantChangeType(&number.v, &number.v, 0, VT_I4)))
        return -1;
    return V_I4(&number.v);
}

// Notes a server item the read-out listed, for the write-back.
void NoteServerEntry(ArchiveEntry& entry, const CString& serverID, const VARIANT& itemID)
{
    const LONG number = EntryNumberOf(itemID);
    if (number >= 0) entry.ServerEntries.push_back({serverID, number});
}

// The item's entry record with its fields; false when either cannot be obtained.
bool OpenEntry(Archive* archive, const VARIANT& itemID, ComRef<IMessageItem2>& entry, EntryFields& fields)
{
    if (FAILED(archive->GetArchiveEntryByID(itemID, entry.Out())) || !entry) return false;
    return fields.Open(entry.Get());
}

// Mail

BYTE ImportanceOfPriority(LONG priority)
{
    switch (priority) {
    case KnMsgPriorityNormal: return 1;
    case KnMsgPriorityLow: return 0;
    case KnMsgPriorityImportant: return 2;
    default: return 0;
    }
}

// Copies of one broadcast share their file path; all but the first met get their own copy number,
// stored on the server, so that their server IDs differ from then on. The mark, "I" or empty.
CString NumberBroadcastCopy(Archive* archive, IMessageItem2* entry, const EntryFields& fields, const CString& fileName)
{
    if (fields.Number(FieldExternalMessage) != 0 || fields.Number(FieldTotalBroadCastCnt) == 0 ||
        (fields.Number(FieldStatus) & 0x40) == 0)
        return CString();
    if (fields.Number(FieldRndCount) == 0) {
        CreateKeyCounterTable();
        const CString key = RelativeArchivePath(fileName);
        const LONG counter = FindKeyCounter(key);
        if (counter == -1) {
            AddKeyCounter(key, 0);
        } else {
            SetKeyCounter(key, counter + 1);
            if (fields.SetNumber(FieldRndCount, counter + 1)) {
                ComVariant target, none;
                V_VT(&target.v) = VT_DISPATCH;
                V_DISPATCH(&target.v) = archive;
                archive->AddRef();
                entry->Save(target.v, none.v);
            }
        }
    }
    return "I";
}

void ReadOneMail(const DesktopSettings& settings, ArchiveEntry& entry, ServerIDIndex& ids, Archive* archive,
                 MessageItem* item)
{
    ComRef<MailItem> mail;
    if (!mail.QueryFrom(item, IID_MailItem)) return;
    KnItemTypes type = KnAddressItem;
    if (FAILED(mail->get_Type(&type)) || type != KnEMailItem) return;
    ComVariant itemID;
    if (FAILED(mail->get__ID(&itemID.v))) return;
    ComRef<IMessageItem2> record;
    EntryFields fields;
    if (!OpenEntry(archive, itemID.v, record, fields)) return;
    if (fields.Number(FieldOptions) & 1) return;

    auto message = std::make_unique<CMailMessage>();
    message->ArchiveType = entry.ArchiveType;

    ComRef<Address> from;
    if (SUCCEEDED(mail->get_From(from.Out())) && from) {
        GetText([&](BSTR* out) { return from->get_EMail(out); }, message->SenderAddress);
        GetText([&](BSTR* out) { return from->get_DisplayName(out); }, message->SenderName);
    }
    if (message->SenderName.IsEmpty()) message->SenderName = message->SenderAddress;
    message->SenderLine = "\"" + message->SenderName + "\" <" + message->SenderAddress + ">";
    GetText([&](BSTR* out) { return mail->get_Subject(out); }, message->Subject);

    const struct {
        HRESULT (STDMETHODCALLTYPE MailItem::*get)(::Addresses**);
        LONG type;
    } lists[] = {{&MailItem::get_Recipients, 1}, {&MailItem::get_CC, 2}, {&MailItem::get_BCC, 3}};
    for (const auto& list : lists) {
        ComRef<::Addresses> people;
        if (FAILED((mail.Get()->*list.get)(people.Out()))) continue;
        ReadPeople(people.Get(), [&](const CString& name, const CString& address) {
            message->Recipients.emplace_back(name, address, list.type);
        });
    }
    message->RecipientText = BuildRecipientText(message->Recipients);

    ComRef<FormattedText> body;
    if (SUCCEEDED(mail->get_BodyText(body.Out())) && body) ReadBody(body.Get(), &message->HtmlBody, message->Body);

    ComVariant statusTime;
    DATE date = 0;
    // The server's status time 0 (1970-01-01 00:00 local) means the mail was never sent nor received.
    constexpr DATE kNoStatusTime = 25569.0;
    bool statusTimeKnown = false;
    if (VariantDate(mail->get_StatusTime(&statusTime.v), statusTime.v, date) && date != kNoStatusTime) {
        message->StatusTime = LocalDateToUtc(date);
        statusTimeKnown = true;
    }

    ComRef<MessageOptions> options;
    KnMessagePriority priority = KnMsgPriorityLow;
    message->Importance = 0;
    if (SUCCEEDED(mail->get_Options(options.Out())) && options && SUCCEEDED(options->get_Priority(&priority)))
        message->Importance = ImportanceOfPriority(priority);

    // The server identity.
    const CString fileName = fields.Text(FieldFileName);
    if (fields.Date(FieldLastChangedTime, date)) DateToFileTime(date, message->LastChangedTime);
    // A mail filed straight into an archive has no status time of its own: its last change is the
    // nearest time it has, rather than the first second of 1970 on the handheld.
    if (!statusTimeKnown) LocalFileTimeToFileTime(&message->LastChangedTime, &message->StatusTime);
    const CString mark = NumberBroadcastCopy(archive, record.Get(), fields, fileName);
    CString numbers;
    numbers.Format("%d%d", static_cast<int>(fields.Number(FieldRndCount)), static_cast<int>(fields.Number(FieldTriesDone)));
    message->ServerID = RelativeArchivePath(fileName + mark + numbers);
    NoteServerEntry(entry, message->ServerID, itemID.v);
    message->DeviceEntryID = ids.DeviceEntryID(message->ServerID);
    message->ArchiveFolder = ServerIDFolder(message->ServerID);
    message->Viewed = fields.Number(FieldViewed) != 0 ? 1 : 0;
    record.Reset();

    ComRef<Attachments> attachments;
    if (settings.Attachments != 0 && SUCCEEDED(mail->get_Attachments(attachments.Out())) && attachments) {
        long count = 0;
        if (FAILED(attachments->get_Count(&count))) count = 0;
        for (long i = 0; i < count; i++) {
            ComVariant index;
            ComVariant::Long(index, i);
            ComRef<Attachment> attachment;
            if (FAILED(attachments->Item(index.v, attachment.Out())) || !attachment) continue;
            MailAttachment file;
            GetText([&](BSTR* out) { return attachment->get_FileName(out); }, file.FileName);
            GetText([&](BSTR* out) { return attachment->get__Path(out); }, file.Path);
            ComVariant size;
            if (SUCCEEDED(attachment->get_FileSize(&size.v)) &&
                SUCCEEDED(VariantChangeType(&size.v, &size.v, 0, VT_I4)))
                file.FileSize = V_I4(&size.v);
            ComVariant time;
            if (VariantDate(attachment->get_FileTime(&time.v), time.v, date)) file.FileTime = LocalDateToUtc(date);
            const bool goes = file.FileSize >= 0 &&
                              AttachmentGoesOverLink(static_cast<uint64_t>(file.FileSize), settings.AttachmentMaxSize);
            if (goes) message->Attachments.push_back(file);
        }
    }
    entry.AddServerItem(message.release());
}

// Contacts, tasks and appointments

// The fields every kind sets from the entry record.
template <class Record>
void SetServerIdentity(Record& record, const EntryFields& fields, ServerIDIndex& ids)
{
    const CString fileName = fields.Text(FieldFileName);
    DATE date = 0;
    if (fields.Date(FieldLastChangedTime, date)) record.LastChangedTime = LocalDateToUtc(date);
    record.ServerID = RelativeArchivePath(fileName);
    record.DeviceNumber = ids.DeviceNumber(record.ServerID);
    record.ArchiveFolder = RelativeArchiveFolder(fileName);
}

void ReadOneContact(ArchiveEntry& entry, ServerIDIndex& ids, Archive* archive, MessageItem* item)
{
    KnItemTypes type = KnEMailItem;
    if (FAILED(item->get_Type(&type)) || type != KnAddressItem) return;
    ComVariant itemID;
    if (FAILED(item->get__ID(&itemID.v))) return;
    ComRef<IMessageItem2> record;
    EntryFields fields;
    if (!OpenEntry(archive, itemID.v, record, fields)) return;
    if (fields.Number(FieldOptions) & 1) return;
    ComRef<AddressItem> contact;
    if (!contact.QueryFrom(item, IID_AddressItem)) return;

    auto result = std::make_unique<CSyncAddressRecord>();
    SetServerIdentity(*result, fields, ids);
    NoteServerEntry(entry, result->ServerID, itemID.v);
    record.Reset();

    using Getter = HRESULT (STDMETHODCALLTYPE AddressItem::*)(BSTR*);
    const struct {
        Getter get;
        CString CSyncAddressRecord::*field;
    } texts[] = {
        {&AddressItem::get_DisplayName, &CSyncAddressRecord::DisplayName},
        {&AddressItem::get_MiddleInitial, &CSyncAddressRecord::MiddleInitial},
        {&AddressItem::get_Company, &CSyncAddressRecord::Company},
        {&AddressItem::get_FirstName, &CSyncAddressRecord::FirstName},
        {&AddressItem::get_LastName, &CSyncAddressRecord::LastName},
        {&AddressItem::get_Title, &CSyncAddressRecord::Title},
        {&AddressItem::get_Salutation, &CSyncAddressRecord::Salutation},
        {&AddressItem::get_Street, &CSyncAddressRecord::Street},
        {&AddressItem::get_ZipCode, &CSyncAddressRecord::ZipCode},
        {&AddressItem::get_City, &CSyncAddressRecord::City},
        {&AddressItem::get_Country, &CSyncAddressRecord::Country},
        {&AddressItem::get_State, &CSyncAddressRecord::State},
        {&AddressItem::get_PhoneOffice, &CSyncAddressRecord::PhoneOffice},
        {&AddressItem::get_PhonePrivate, &CSyncAddressRecord::PhonePrivate},
        {&AddressItem::get_PhoneMobile, &CSyncAddressRecord::PhoneMobile},
        {&AddressItem::get_FaxNumber, &CSyncAddressRecord::FaxNumber},
        {&AddressItem::get_AltFaxNumber, &CSyncAddressRecord::AltFaxNumber},
        {&AddressItem::get_EMail, &CSyncAddressRecord::EMail},
        {&AddressItem::get_AltEMail, &CSyncAddressRecord::AltEMail},
        {&AddressItem::get_SMSNumber, &CSyncAddressRecord::SMSNumber},
        {&AddressItem::get_WebSite, &CSyncAddressRecord::WebSite},
        {&AddressItem::get_Birthday, &CSyncAddressRecord::Birthday},
        {&AddressItem::get_Notes, &CSyncAddressRecord::Notes},
    };
    for (const auto& text : texts)
        GetText([&](BSTR* out) { return (contact.Get()->*text.get)(out); }, (*result).*text.field);
    result->Birthday.Remove(' ');
    // The notes travel whole: the handheld keeps their trailing line breaks too. The checksum leaves
    // them out.
    result->Checksum = result->CalcCRC();
    entry.AddServerItem(result.release());
}

// The common steps of tasks and appointments; the typed item object, or empty when the item is not
// listed.
// Saves of new tasks or appointments that an earlier run began in the object library and was ended
// inside (UnfinishedSaves), for the walk of their kind: the entry such a save made holds the subject
// and not the rest of its record, whose writing would also have stamped the time of its last change,
// and no ID record knows it. An entry whose save went through but whose run ended before it was noted
// was stamped by that save, within moments of the note; it lacks what the run writes after the save,
// and the handheld's item, still new, goes to the server again. One is removed per save.
std::vector<UnfinishedSave> g_unfinishedSaves;

// Whether an entry last changed at `changed` (the server's local time) was stamped by the save noted.
bool StampedBySave(const UnfinishedSave& save, DATE changed)
{
    if (save.begun.dwLowDateTime == 0 && save.begun.dwHighDateTime == 0) return false;
    const FILETIME stamped = LocalDateToUtc(changed);
    const auto ticks = [](const FILETIME& t) {
        return static_cast<LONGLONG>((static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
    };
    // The server keeps whole seconds; a save takes moments, on a busy server some seconds.
    const LONGLONG kSecond = 10000000;
    const LONGLONG after = ticks(stamped) - ticks(save.begun);
    return after >= -2 * kSecond && after <= 60 * kSecond;
}

bool RemovedAsHalfMade(const ArchiveEntry& entry, const EntryFields& fields, const CString& subject, bool known,
                       IMessageItem2* item)
{
    if (g_unfinishedSaves.empty() || known) return false;
    const DATE kServerEpoch = 25569.0;  // 1 January 1970, the server's second 0
    DATE changed = 0;
    const bool stamped = fields.Date(FieldLastChangedTime, changed) && changed > kServerEpoch;
    const DWORD checksum = idjournal::SubjectChecksum(subject);
    for (auto save = g_unfinishedSaves.begin(); save != g_unfinishedSaves.end(); ++save) {
        if (save->subjectChecksum != checksum ||
            RelativeArchivePath(save->archivePath) != RelativeArchivePath(entry.GetPath()))
            continue;
        if (stamped && !StampedBySave(*save, changed)) continue;
        g_unfinishedSaves.erase(save);
        const HRESULT hr = item->Delete();
        DebugTrace(SUCCEEDED(hr) ? 3 : 1, "ReadOutThread: half-made entry %s removed %08X\n",
                   static_cast<LPCSTR>(fields.Text(FieldFileName)), static_cast<unsigned>(hr));
        return true;
    }
    return false;
}

// A run ended inside the library's making of a new contact leaves an entry without the address record
// that lists it as a contact, and the archive could not be listed again. The write-back notes each such
// making before it starts (the entry is named kNewEntrySubject until its first save); the entries are
// walked as entries, which needs no address record, and one such entry per note is removed before
// the listing.
bool RemoveHalfMadeContacts(ArchiveEntry& entry, Archive* archive, ServerIDIndex& ids)
{
    bool noted = false;
    for (const UnfinishedSave& save : g_unfinishedSaves)
        noted = noted || save.archivePath.CompareNoCase(entry.GetPath()) == 0;
    if (!noted) return true;
    ComVariant filter;
    ComVariant::Long(filter, FilterOnlyAddresses);
    ComRef<IMessageItems2> items;
    if (FAILED(archive->GetArchiveEntries(filter.v, items.Out())) || !items) return false;
    long count = 0;
    if (FAILED(items->get_Count(&count))) return false;
    for (long i = 0; i < count; i++) {
        ComVariant index;
        ComVariant::Long(index, i);
        ComRef<IMessageItem2> item;
        if (FAILED(items->Item(index.v, item.Out())) || !item) return false;
        CString subject;
        GetText([&](BSTR* out) { return item->get_Subject(out); }, subject);
        EntryFields fields;
        if (subject != kNewEntrySubject || !fields.Open(item.Get())) continue;
        const CString serverID = RelativeArchivePath(fields.Text(FieldFileName));
        RemovedAsHalfMade(entry, fields, subject, ids.Knows(serverID), item.Get());
    }
    return true;
}

template <class Typed, class Record>
ComRef<Typed> OpenDatedItem(ArchiveEntry& entry, ServerIDIndex& ids, Archive* archive, IMessageItem2* item,
                            KnItemTypes wanted, REFIID iid, Record& result)
{
    KnItemTypes type = KnEMailItem;
    if (FAILED(item->get_Type(&type)) || type != wanted) return ComRef<Typed>();
    GetText([&](BSTR* out) { return item->get_Subject(out); }, result.Subject);
    ComVariant itemID;
    if (FAILED(item->get__ID(&itemID.v))) return ComRef<Typed>();
    ComRef<IMessageItem2> record;
    EntryFields fields;
    if (!OpenEntry(archive, itemID.v, record, fields)) return ComRef<Typed>();
    if (fields.Number(FieldOptions) & 1) return ComRef<Typed>();
    SetServerIdentity(result, fields, ids);
    if (RemovedAsHalfMade(entry, fields, result.Subject, ids.Knows(result.ServerID), item)) return ComRef<Typed>();
    NoteServerEntry(entry, result.ServerID, itemID.v);
    if constexpr (std::is_same_v<Record, CSyncTaskRecord>) {
        switch (fields.Number(FieldPriority)) {
        case 0: result.Importance = 1; break;
        case 1: result.Importance = 0; break;
        case 2: result.Importance = 2; break;
        default: break;
        }
    }
    record.Reset();
    ComVariant access;
    ComVariant::Long(access, 34);
    ComRef<MessageItem> object;
    if (FAILED(archive->ItemFromID(itemID.v, access.v, object.Out())) || !object) return ComRef<Typed>();
    ComRef<Typed> typed;
    typed.QueryFrom(object.Get(), iid);
    return typed;
}

void ReadOneTask(ArchiveEntry& entry, ServerIDIndex& ids, Archive* archive, IMessageItem2* item)
{
    auto result = std::make_unique<CSyncTaskRecord>();
    ComRef<TaskItem> task = OpenDatedItem<TaskItem>(entry, ids, archive, item, KnTaskItem, IID_TaskItem, *result);
    if (!task) return;
    ComRef<FormattedText> body;
    if (SUCCEEDED(task->get_BodyText(body.Out())) && body && ReadBody(body.Get(), nullptr, result->Body))
        result->Body = TrimTrailingLineBreaks(result->Body);
    long status = 0;
    if (SUCCEEDED(task->get_TaskStatus(&status))) result->Complete = status == 2 ? 1 : 0;
    ComVariant due, start;
    DATE date = 0;
    if (VariantDate(task->get_DueTime(&due.v), due.v, date)) SetItemDate(date, result->DueTime, true);
    if (VariantDate(task->get_StartTime(&start.v), start.v, date)) SetItemDate(date, result->StartTime, true);
    long reminder = 0;
    if (SUCCEEDED(task->get_Reminder(&reminder))) {
        if (reminder == -1) {
            result->ReminderSet = 0;
        } else {
            result->ReminderSet = 1;
            SecondsToFileTime(result->ReminderTime, reminder);
        }
    }
    result->Checksum = result->CalcCRC();
    entry.AddServerItem(result.release());
}

// The server's day of week as the handheld's mask; `rows` says how many of the days the series' type
// knows.
LONG MaskOfDayOfWeek(long dayOfWeek, long rows, LONG current)
{
    return dayOfWeek >= 0 && dayOfWeek < rows && dayOfWeek < DayOfWeekCount ? DayOfWeekMasks[dayOfWeek] : current;
}

void ReadRecurrence(CalendarItem* appointment, CSyncCalendarRecord& result)
{
    ComRef<RecurrencePattern> pattern;
    if (FAILED(appointment->get_RecurrencePattern(pattern.Out())) || !pattern) return;
    KnRecurrenceSubType subType = KnRecursVariable;
    KnRecurrenceType type = KnRecursNever;
    pattern->get_RecurrenceSubType(&subType);
    pattern->get_RecurrenceType(&type);
    long interval = 0, dayOfWeekMask = 0, dayOfMonth = 0, monthOfYear = 0, instance = 0, dayOfWeek = 0;
    auto readInterval = [&] { if (SUCCEEDED(pattern->get_Interval(&interval))) result.Interval = interval; };
    auto readMask = [&] { if (SUCCEEDED(pattern->get_DayOfWeekMask(&dayOfWeekMask))) result.DayOfWeekMask = dayOfWeekMask; };
    auto readDayOfMonth = [&] { if (SUCCEEDED(pattern->get_DayOfMonth(&dayOfMonth))) result.DayOfMonth = dayOfMonth; };
    auto readMonth = [&] { if (SUCCEEDED(pattern->get_MonthOfYear(&monthOfYear))) result.MonthOfYear = monthOfYear + 1; };
    auto readInstance = [&] { if (SUCCEEDED(pattern->get_Instance(&instance))) result.Instance = instance + 1; };
    auto readDayOfWeek = [&](long rows) {
        if (SUCCEEDED(pattern->get_DayOfWeek(&dayOfWeek)))
            result.DayOfWeekMask = MaskOfDayOfWeek(dayOfWeek, rows, result.DayOfWeekMask);
    };
    const bool fixed = subType == KnRecursFixed;
    const LONG recordType = RecordRecurrenceType(type, subType);
    switch (type) {
    case KnRecursDaily:
        result.RecurrenceType = recordType;
        result.DeviceRecurrenceType = fixed ? DeviceDailyOnWeekdays : recordType;
        if (fixed) readMask(); else readInterval();
        break;
    case KnRecursWeekly:
        result.RecurrenceType = result.DeviceRecurrenceType = recordType;
        readInterval();
        readMask();
        break;
    case KnRecursMonthly:
        result.RecurrenceType = result.DeviceRecurrenceType = recordType;
        if (fixed) {
            readInstance();
            readDayOfWeek(10);
        } else {
            readDayOfMonth();
        }
        readInterval();
        break;
    case KnRecursYearly:
        result.RecurrenceType = result.DeviceRecurrenceType = recordType;
        // The server keeps no interval for a yearly series; it recurs every year. The handheld
        // counts that as interval 1 in its checksum, and with 0 here the two checksums of an unchanged
        // series would never agree: the series would travel back and forth in every run.
        result.Interval = 1;
        if (fixed) {
            readInstance();
            readDayOfWeek(7);
        } else {
            readDayOfMonth();
        }
        readMonth();
        break;
    default:
        result.RecurrenceType = result.DeviceRecurrenceType = 0;
        break;
    }
    VARIANT_BOOL noEnd = VARIANT_FALSE;
    if (SUCCEEDED(pattern->get_NoEndDate(&noEnd)) && noEnd) {
        result.NoEndDate = 1;
    } else {
        result.NoEndDate = 0;
        ComVariant end;
        DATE date = 0;
        if (VariantDate(pattern->get_EndDate(&end.v), end.v, date)) SetItemDate(date, result.PatternEndDate, false);
    }
}

void ReadOneAppointment(ArchiveEntry& entry, ServerIDIndex& ids, Archive* archive, IMessageItem2* item)
{
    auto result = std::make_unique<CSyncCalendarRecord>();
    ComRef<CalendarItem> appointment =
        OpenDatedItem<CalendarItem>(entry, ids, archive, item, KnCalendarItem, IID_CalendarItem, *result);
    if (!appointment) return;
    ComRef<FormattedText> body;
    if (SUCCEEDED(appointment->get_BodyText(body.Out())) && body && ReadBody(body.Get(), nullptr, result->Body))
        result->Body = TrimTrailingLineBreaks(result->Body);
    GetText([&](BSTR* out) { return appointment->get_Location(out); }, result->Location);
    ComVariant stop, start;
    DATE date = 0;
    if (VariantDate(appointment->get_StopTime(&stop.v), stop.v, date)) SetItemDate(date, result->EndTime, false);
    if (VariantDate(appointment->get_StartTime(&start.v), start.v, date)) SetItemDate(date, result->StartTime, false);
    long reminder = 0;
    if (SUCCEEDED(appointment->get_Reminder(&reminder))) {
        result->ReminderSet = reminder == -1 ? 0 : 1;
        if (reminder != -1) result->ReminderLead = reminder;
    }
    KnShowAsType showAs = KnShowAsBusy;
    if (SUCCEEDED(appointment->get_ShowAs(&showAs))) {
        switch (showAs) {
        case KnShowAsBusy: result->BusyStatus = 2; break;
        case KnShowAsFree: result->BusyStatus = 0; break;
        case KnShowAsTentative: result->BusyStatus = 1; break;
        default: result->BusyStatus = static_cast<LONG>(showAs); break;
        }
    }
    VARIANT_BOOL flag = VARIANT_FALSE;
    if (SUCCEEDED(appointment->get_Private(&flag))) result->Sensitivity = flag == VARIANT_TRUE ? 2 : 0;
    flag = VARIANT_FALSE;
    if (SUCCEEDED(appointment->get_AllDayEvent(&flag))) result->AllDayEvent = flag == VARIANT_TRUE ? 1 : 0;

    ComRef<::Addresses> attendees;
    if (SUCCEEDED(appointment->get_Attendees(attendees.Out())) && attendees) {
        ReadPeople(attendees.Get(), [&](const CString& name, const CString& address) {
            if (name.IsEmpty() && address.IsEmpty()) return;
            result->AddAttendee(MailRecipient(name, address, 1));
        });
        result->AttendeeText = BuildRecipientText(result->Attendees);
    }
    flag = VARIANT_FALSE;
    if (SUCCEEDED(appointment->get_IsRecurring(&flag))) {
        if (flag == VARIANT_TRUE) {
            result->IsRecurring = 1;
            ReadRecurrence(appointment.Get(), *result);
        } else {
            result->IsRecurring = 0;
        }
    }
    result->Checksum = result->CalcCRC();
    entry.AddServerItem(result.release());
}

// The walk over one group of contacts, tasks or appointments.
template <class Read>
void ReadGroupArchives(RunContext& run, ArchiveGroup& group, const char* who, Read read)
{
    for (INT_PTR i = 0; i < group.GetSize(); i++) {
        ArchiveEntry* entry = group.GetAt(i);
        if (!entry || !entry->IsActive || entry->GetPath().IsEmpty()) continue;
        BeginEntryRead(*entry);
        if (read(*entry)) entry->ServerEntriesRead = true;
        else MarkReadFailed(run, *entry, who);
    }
}

} // namespace

int ReadOutEmails(RunContext& run)
{
    DebugTrace(5, "ReadOutEmails: start\n");
    ShowReadOutTexts(run);
    ArchiveGroup& mail = run.Mail;
    if (!mail.IsGroupActive || (!mail.IsTypeActive[1] && !mail.IsTypeActive[2] && !mail.IsTypeActive[3])) return 0;
    for (int type = 1; type <= 3; type++)
        if (mail.IsTypeActive[type]) LoadMailIDsFile(run, type);

    for (INT_PTR i = 0; i < mail.GetSize(); i++) {
        ArchiveEntry* entry = mail.GetAt(i);
        if (!entry || !entry->IsActive || entry->GetPath().IsEmpty()) continue;
        if (entry->ArchiveType < 0 || entry->ArchiveType >= 4 || !mail.IsTypeActive[entry->ArchiveType]) continue;
        HRESULT hr = S_OK;
        ComRef<Archive> archive = OpenArchive(run, *entry, hr);
        if (!archive) {
            DebugTrace(1, "ReadOutEmails: ArchiveFromID failed %08X\n", static_cast<unsigned>(hr));
            MarkReadFailed(run, *entry, "ReadOutEmails");
            continue;
        }
        ComRef<MessageItems> items;
        ServerIDIndex ids(*entry);
        BeginEntryRead(*entry);
        const bool read = SUCCEEDED(archive->get_AllItems(items.Out())) && items &&
                          WalkItems<MessageItems, MessageItem>(run, items.Get(), [&](MessageItem* item) {
                              ReadOneMail(run.SyncSettings, *entry, ids, archive.Get(), item);
                          });
        if (read) entry->ServerEntriesRead = true;
        else MarkReadFailed(run, *entry, "ReadOutEmails");
    }
    ReconcileMailIDs(mail);
    DebugTrace(5, "ReadOutEmails: end\n");
    return 1;
}

int ReadOutJobs(RunContext& run)
{
    DebugTrace(5, "ReadOutJobs: start\n");
    ArchiveGroup& jobs = run.Jobs;
    if (!jobs.IsGroupActive) return 0;
    LoadJobIDsFile(run);
    if (jobs.GetSize() == 0 || !jobs.GetAt(0)) return 0;
    BuildJobDeleteItems(jobs);
    DebugTrace(5, "ReadOutJobs: end\n");
    return 1;
}

int ReadOutAddresses(RunContext& run)
{
    DebugTrace(5, "ReadOutAddresses: start\n");
    ShowReadOutTexts(run);
    ArchiveGroup& group = run.Addresses;
    if (!group.IsGroupActive) return 0;
    LoadAddrIDsFile(run);
    g_unfinishedSaves = UnfinishedSaves(IDFileAddresses);
    ReadGroupArchives(run, group, "ReadOutAddresses", [&run](ArchiveEntry& entry) {
        HRESULT hr = S_OK;
        ComRef<Archive> archive = OpenArchive(run, entry, hr);
        if (!archive) return false;
        ServerIDIndex ids(entry);
        if (!RemoveHalfMadeContacts(entry, archive.Get(), ids)) return false;
        ComRef<MessageItems> items;
        if (FAILED(archive->get_AllItems(items.Out())) || !items) return false;
        return WalkItems<MessageItems, MessageItem>(
            run, items.Get(), [&](MessageItem* item) { ReadOneContact(entry, ids, archive.Get(), item); });
    });
    ReconcileAddrIDs(group);
    DebugTrace(5, "ReadOutAddresses: end\n");
    return 1;
}

namespace {

template <class ReadOne>
bool ReadEntryList(RunContext& run, ArchiveEntry& entry, ReadOne readOne)
{
    HRESULT hr = S_OK;
    ComRef<Archive> archive = OpenArchive(run, entry, hr);
    if (!archive) return false;
    ComVariant filter;
    ComVariant::Long(filter, FilterDefault);
    ComRef<IMessageItems2> items;
    if (FAILED(archive->GetArchiveEntries(filter.v, items.Out())) || !items) return false;
    ServerIDIndex ids(entry);
    return WalkItems<IMessageItems2, IMessageItem2>(
        run, items.Get(), [&](IMessageItem2* item) { readOne(entry, ids, archive.Get(), item); });
}

} // namespace

int ReadOutTasks(RunContext& run)
{
    DebugTrace(5, "ReadOutTasks: start\n");
    ShowReadOutTexts(run);
    if (!run.Tasks.IsGroupActive) return 0;
    LoadTaskIDsFile(run);
    g_unfinishedSaves = UnfinishedSaves(IDFileTasks);
    ReadGroupArchives(run, run.Tasks, "ReadOutTasks",
                      [&run](ArchiveEntry& entry) { return ReadEntryList(run, entry, ReadOneTask); });
    ReconcileTaskIDs(run.Tasks);
    DebugTrace(5, "ReadOutTasks: end\n");
    return 1;
}

int ReadOutCalendar(RunContext& run)
{
    DebugTrace(5, "ReadOutCalendar: start\n");
    ShowReadOutTexts(run);
    if (!run.Dates.IsGroupActive) return 0;
    LoadCalendarIDsFile(run);
    g_unfinishedSaves = UnfinishedSaves(IDFileDates);
    ReadGroupArchives(run, run.Dates, "ReadOutCalendar",
                      [&run](ArchiveEntry& entry) { return ReadEntryList(run, entry, ReadOneAppointment); });
    ReconcileCalendarIDs(run.Dates);
    DebugTrace(5, "ReadOutCalendar: end\n");
    return 1;
}

namespace {

// Entries that an earlier run made on the server and was ended before it filled them: an entry
// without content is no item of the user's, and it would reach the handheld as a mail without subject
// or sender, or keep its archive from being listed at all.
void RemoveUnfinishedEntries(RunContext& run)
{
    std::vector<CString> settled;
    for (const CString& fileName : UnfinishedServerEntries()) {
        const CString serverID = RelativeArchivePath(fileName);
        const ArchiveEntry* owner = nullptr;
        for (const ArchiveGroup* group : {&run.Mail, &run.Addresses, &run.Tasks, &run.Dates}) {
            for (INT_PTR i = 0; i < group->GetSize() && !owner; i++) {
                const ArchiveEntry* entry = group->GetAt(i);
                if (entry && !entry->GetPath().IsEmpty() && IsServerIDInArchive(serverID, entry->GetPath()))
                    owner = entry;
            }
        }
        HRESULT hr = S_OK;
        ComRef<Archive> archive = owner ? OpenArchive(run, *owner, hr) : ComRef<Archive>();
        ComVariant id;
        ComVariant::Text(id, fileName);
        ComRef<IMessageItem2> item;
        if (!archive || FAILED(archive->GetArchiveEntryByID(id.v, item.Out())) || !item) {
            DebugTrace(3, "ReadOutThread: unfinished entry %s not found\n", static_cast<LPCSTR>(fileName));
            if (archive) settled.push_back(fileName);
            continue;
        }
        hr = item->Delete();
        DebugTrace(SUCCEEDED(hr) ? 3 : 1, "ReadOutThread: unfinished entry %s removed %08X\n",
                   static_cast<LPCSTR>(fileName), static_cast<unsigned>(hr));
        if (SUCCEEDED(hr)) settled.push_back(fileName);
    }
    // The server may give a later entry the same name: a note left in the journal would take it for
    // this one and remove it.
    SettleServerEntries(settled);
}

} // namespace

DWORD WINAPI ReadOutThread(LPVOID parameter)
{
    RunContext& run = RunOf(parameter);
    DebugTrace(5, "ReadOutThread: start\n");
    CoInitialize(nullptr);
    SetThreadLanguage();
    // What an earlier run found is no guide to this one's write-back.
    for (ArchiveGroup* group : {&run.Mail, &run.Jobs, &run.Addresses, &run.Tasks, &run.Dates}) {
        for (INT_PTR i = 0; i < group->GetSize(); i++)
            if (ArchiveEntry* entry = group->GetAt(i)) BeginEntryRead(*entry);
    }
    InitReadOutProgress(run);
    ClearPairHints();
    RemoveUnfinishedEntries(run);
    ReadOutEmails(run);
    ReadOutJobs(run);
    ReadOutAddresses(run);
    ReadOutTasks(run);
    ReadOutCalendar(run);
    if (run.ReadOutDoneEvent) SetEvent(run.ReadOutDoneEvent);
    DebugTrace(5, "ReadOutThread: end\n");
    return 1;
}
