/*
 * Writes the handheld's contacts, tasks and appointments back into their server archive. For each
 * entry, PutItemsToOrlenta gathers the device numbers its records ask for, and ServerItemIndex
 * finds the server items whose ID records hold them, either from the read-out list or from a walk
 * of the archive. Each record then goes into its found item, is carried out as a deletion, or goes
 * into a new item. Contacts are written field by field through EntryFields. Tasks and appointments
 * are written through their own interfaces, and the first refused property there stops the save. A
 * successful save updates and journals the item's ID record, and a newly made item whose write
 * failed is deleted again.
 */
#include "writebackcommon.h"  // knapi32.h before archiveconfig.h: both name "Addresses"

#include <unordered_map>
#include <unordered_set>

#include "identries.h"
#include "idfiles.h"
#include "recurrence.h"
#include "syncrecords.h"
#include "trace.h"
#include "writeback.h"

using namespace writeback;

namespace {

// Contact fields in the order they are written, with the record texts they take.
const struct {
    LONG id;
    // Member pointer to the record text written into field `id`; for the SMS field PutAddressItem
    // writes ServerSMSNumber(record) instead of this member.
    CString CSyncAddressRecord::*text;
} ContactFields[] = {
    {FieldAddrDisplayName, &CSyncAddressRecord::DisplayName},
    {FieldAddrCompany, &CSyncAddressRecord::Company},
    {FieldAddrFirstName, &CSyncAddressRecord::FirstName},
    {FieldAddrMiddleInitial, &CSyncAddressRecord::MiddleInitial},
    {FieldAddrLastName, &CSyncAddressRecord::LastName},
    {FieldAddrTitle, &CSyncAddressRecord::Title},
    {FieldAddrSalutation, &CSyncAddressRecord::Salutation},
    {FieldAddrStreet, &CSyncAddressRecord::Street},
    {FieldAddrZipCode, &CSyncAddressRecord::ZipCode},
    {FieldAddrCity, &CSyncAddressRecord::City},
    {FieldAddrCountry, &CSyncAddressRecord::Country},
    {FieldAddrState, &CSyncAddressRecord::State},
    {FieldAddrPhoneOffice, &CSyncAddressRecord::PhoneOffice},
    {FieldAddrPhonePrivate, &CSyncAddressRecord::PhonePrivate},
    {FieldAddrPhoneMobile, &CSyncAddressRecord::PhoneMobile},
    {FieldAddrFaxNumber, &CSyncAddressRecord::FaxNumber},
    {FieldAddrAltFaxNumber, &CSyncAddressRecord::AltFaxNumber},
    {FieldAddrEMail, &CSyncAddressRecord::EMail},
    {FieldAddrAltEMail, &CSyncAddressRecord::AltEMail},
    {FieldAddrSMSNumber, &CSyncAddressRecord::SMSNumber},
    {FieldAddrWebSite, &CSyncAddressRecord::WebSite},
    {FieldAddrBirthday, &CSyncAddressRecord::Birthday},
    {FieldAddrNotes, &CSyncAddressRecord::Notes},
};

// The server items of one archive by the device number their ID records hold, each the first of the
// archive's order; only numbers that device records of the entry ask for are kept.
struct FoundItem {
    // Always set for an item the index found; for a new task or appointment it holds what NewItem
    // made.
    ComRef<MessageItem> item;
    // Kept only for contacts, which PutAddressItem writes through the entry record; for a new
    // contact it holds what CreateArchiveEntry made, with `item` left empty.
    ComRef<IMessageItem2> entryObject;
};

// Filled once by Build and then drained by Take; the map owns the COM references until a record
// takes them.
class ServerItemIndex {
public:
    // With a read-out, Build uses its list and always returns true; otherwise it returns what
    // VisitItems returns, false only when the item list or its count cannot be read. Both ways
    // stop as soon as every wanted number has an item.
    bool Build(ArchiveEntry& entry, Archive* archive, KnItemTypes kind, const std::unordered_set<LONG>& wanted)
    {
        // The read-out listed the archive's items in order already.
        if (entry.ServerEntriesRead) {
            BuildFromReadOut(entry, archive, kind, wanted);
            return true;
        }
        // Only wanted numbers are inserted, each at most once, so equal sizes mean every number is
        // found and the rest of the archive need not be walked.
        return VisitItems(
            archive, [&] { return m_found.size() < wanted.size(); },
            [&](ComRef<MessageItem>& item) {
                KnItemTypes type = KnEMailItem;
                // Items of another kind, or whose type cannot be read, are passed over.
                if (FAILED(item->get_Type(&type)) || type != kind) return;
                ComRef<IMessageItem2> entryObject = EntryOfItem(item.Get(), archive);
                EntryFields fields;
                if (!entryObject || !fields.Open(entryObject.Get())) return;
                // An entry with the lowest bit of FieldOptions set is passed over.
                if (fields.Number(FieldOptions) & 1) return;
                // The server ID is the entry's file name relative to the archive;
                // FindNumberByServerID turns it into the device number through the ID records, and
                // 0 means no record holds it.
                const LONG number = entry.FindNumberByServerID(RelativeArchivePath(fields.Text(FieldFileName)));
                // A later item with a number already found stays in the archive untouched, because
                // only the first in list order is kept.
                if (number == 0 || !wanted.count(number) || m_found.count(number)) return;
                FoundItem found;
                found.item = std::move(item);
                if (kind == KnAddressItem) found.entryObject = std::move(entryObject);
                m_found.emplace(number, std::move(found));
            });
    }

    // Each server item is written at most once.
    bool Take(LONG number, FoundItem& out)
    {
        // A record with device number 0 never finds a server item, so it is handled as new or as a
        // deletion of an item already gone.
        if (number == 0) return false;
        auto it = m_found.find(number);
        if (it == m_found.end()) return false;
        // Moving out and erasing means a second record with the same number finds nothing and
        // takes the no-server-item path.
        out = std::move(it->second);
        m_found.erase(it);
        return true;
    }

private:
    // The server items of the read-out that the device records ask for, each the first of its number in
    // the archive's order, still there and still under the same server ID.
    void BuildFromReadOut(ArchiveEntry& entry, Archive* archive, KnItemTypes kind, const std::unordered_set<LONG>& wanted)
    {
        for (const ArchiveEntry::ServerEntry& listed : entry.ServerEntries) {
            if (m_found.size() >= wanted.size()) return;
            // The ID records map the listed server ID to a device number, as in the walk.
            const LONG number = entry.FindNumberByServerID(listed.ServerID);
            if (number == 0 || !wanted.count(number) || m_found.count(number)) continue;
            ComVariant id, access;
            ComVariant::Long(id, listed.Number);
            ComVariant::Long(access, 34);
            FoundItem found;
            // The item is opened by the number the read-out listed; one that cannot be opened is
            // skipped.
            if (FAILED(archive->ItemFromID(id.v, access.v, found.item.Out())) || !found.item) continue;
            KnItemTypes type = KnEMailItem;
            if (FAILED(found.item->get_Type(&type)) || type != kind) continue;
            ComRef<IMessageItem2> entryObject = EntryOfItem(found.item.Get(), archive);
            EntryFields fields;
            // StillListed drops entries deleted or excluded from read-out since the list was made.
            if (!entryObject || !fields.Open(entryObject.Get()) || !StillListed(fields)) continue;
            // If the number now holds a different file (compared case-insensitively), it is not
            // the listed item and is skipped.
            if (RelativeArchivePath(fields.Text(FieldFileName)).CompareNoCase(listed.ServerID) != 0) continue;
            if (kind == KnAddressItem) found.entryObject = std::move(entryObject);
            m_found.emplace(number, std::move(found));
        }
    }

    // Keyed by device number.
    std::unordered_map<LONG, FoundItem> m_found;
};

// The server ID of a saved item and its entry record's fields; false when they cannot be reached.
bool OpenSavedEntry(MessageItem* item, Archive* archive, ComRef<IMessageItem2>& entryObject, EntryFields& fields)
{
    // EntryOfItem gives an empty reference for a null item or a failed _ID or entry lookup.
    entryObject = EntryOfItem(item, archive);
    return entryObject && fields.Open(entryObject.Get());
}

// A deletion from the device; the ID record goes only when the server item went (or stays by the
// entry's one-way rule).
template <class Record, class Item>
int PutDeletion(RunContext& run, ArchiveEntry& entry, const Record& record, Item* item, const char* who)
{
    // With a one-way device-to-server entry and NoDeleteOnSlave, the server item is left in place,
    // yet the ID record is still removed below.
    const bool keep = entry.SyncType == SyncDeviceToServer && entry.NoDeleteOnSlave;
    if (item && !keep) {
        const HRESULT hr = item->Delete();
        // A refused delete returns before the ID record is touched, so the deletion is offered
        // again next run.
        if (FAILED(hr)) {
            WriteFailed(run, who, "Delete", hr, record.ServerID);
            return 0;
        }
    }
    // Also reached with a null item, when the server item is already gone.
    RemoveIDByServerID(entry, record.ServerID);
    return 1;
}

// The first property the server refused while a task or appointment was written. Such an item is not
// saved: its ID record stays as it was, the run reports the failure, and the next run offers the
// item again, instead of a save that drops the property and marks the item as exchanged.
class Refusals {
public:
    // Successful results are ignored; only the first failure is kept, and later ones are not
    // recorded.
    void operator()(const char* property, HRESULT hr)
    {
        if (FAILED(hr) && !m_property) {
            m_property = property;
            m_hr = hr;
        }
    }
    bool Any() const { return m_property != nullptr; }
    // The property name of the first refusal becomes the traced step.
    int Fail(RunContext& run, const char* who, const CString& key) const
    {
        WriteFailed(run, who, m_property, m_hr, key);
        return 0;
    }

private:
    const char* m_property = nullptr;
    HRESULT m_hr = S_OK;
};

// A missing FormattedText object counts as a refusal with E_POINTER, and then neither text is put;
// otherwise the HTML text is emptied before the plain body is put.
void SetTextBody(MailItem* item, const CString& body, Refusals& refused)
{
    ComRef<FormattedText> text;
    HRESULT hr = item->get_BodyText(text.Out());
    if (SUCCEEDED(hr) && !text) hr = E_POINTER;
    refused("BodyText", hr);
    if (FAILED(hr)) return;
    // Each BSTR is a copy the caller owns and frees right after its put.
    BSTR empty = SysAllocString(L"");
    refused("HTMLText", text->put_HTMLText(empty));
    SysFreeString(empty);
    BSTR plain = body.AllocSysString();
    refused("PlainText", text->put_PlainText(plain));
    SysFreeString(plain);
}

void SetSubject(MailItem* item, const CString& subject, Refusals& refused)
{
    BSTR text = subject.AllocSysString();
    refused("Subject", item->put_Subject(text));
    SysFreeString(text);
}

// Only year, month and day are compared; time of day and weekday are ignored.
bool SameDay(const SYSTEMTIME& a, const SYSTEMTIME& b)
{
    return a.wYear == b.wYear && a.wMonth == b.wMonth && a.wDay == b.wDay;
}

// A task's start or due date is written only when its day differs from the server's: the handheld
// keeps days only, and the server's time of day would otherwise be lost.
template <class Get, class Put>
void SetTaskDate(const FILETIME& time, Get get, Put put)
{
    // A time with a zero half means the device has no date, and nothing is written.
    if (!HasBothHalves(time)) return;
    SYSTEMTIME wanted;
    // The file time is taken as it stands, with no UTC-to-local conversion.
    if (!FileTimeToSystemTime(&time, &wanted)) return;
    ComVariant current;
    SYSTEMTIME server = {};
    // `known` is false when the server value cannot be read or turned into a date; the device's
    // date is then written without comparing.
    bool known = SUCCEEDED(get(&current.v)) && SUCCEEDED(VariantChangeType(&current.v, &current.v, 0, VT_DATE)) &&
                 VariantTimeToSystemTime(V_DATE(&current.v), &server);
    // Example: device day 5, server day 5 at 14:30, and nothing is written, so 14:30 stays; with
    // device day 6 the date is replaced by the device's full file time.
    if (known && SameDay(wanted, server)) return;
    DATE date = 0;
    if (!SystemTimeToVariantTime(&wanted, &date)) return;
    ComVariant value;
    DateValue(value, date);
    put(value.v);
}

// Saves the entry record; only a save that succeeded brings the item's ID record up to date.
template <class Record>
int SaveWithIDRecord(RunContext& run, ArchiveEntry& entry, const Record& record, IMessageItem2* entryObject,
                     const EntryFields& fields, Archive* archive, const char* who)
{
    // On failure the ID record is left as it was, so the item is offered again next run.
    const HRESULT hr = SaveEntry(entryObject, archive);
    if (FAILED(hr)) {
        WriteFailed(run, who, "Save", hr, record.ServerID);
        return 0;
    }
    // The file name is read only after the save, so a new entry's server ID is the one it was
    // saved under.
    const CString serverID = RelativeArchivePath(fields.Text(FieldFileName));
    UpdateIDRecord(entry, serverID, record.DeviceNumber, record.Checksum, true, false);
    // The ID record just brought up to date is journaled, found again by its server ID.
    JournalIDRecord(run, entry, entry.FindIDByServerID(serverID));
    return 1;
}

// The entry record of a saved task or appointment: the ID record and, for tasks, the priority; the ID
// record follows only a save that succeeded.
template <class Record>
int FinishItem(RunContext& run, ArchiveEntry& entry, const Record& record, MessageItem* item, Archive* archive,
               const LONG* priority, const char* who)
{
    ComRef<IMessageItem2> entryObject;
    EntryFields fields;
    // The item is already saved at this point; failing here leaves its ID record unchanged and the
    // run failed.
    if (!OpenSavedEntry(item, archive, entryObject, fields)) {
        WriteFailed(run, who, "GetArchiveEntryByID", E_FAIL, record.ServerID);
        return 0;
    }
    // The item the first save made is the server's before its ID record is: noted until then.
    const CString fileName = fields.Text(FieldFileName);
    // Only an item without an ID record, that is a new one, is journaled by its full file name
    // before the second save.
    if (!entry.FindIDByServerID(RelativeArchivePath(fileName))) JournalNewServerEntry(run, entry, fileName);
    // Only tasks pass a priority; a refused priority is traced but does not stop the save.
    if (priority) SetLong(fields, FieldPriority, *priority, who);
    return SaveWithIDRecord(run, entry, record, entryObject.Get(), fields, archive, who);
}

// Busy status 0 is free, 1 tentative, 3 out of office; 2 and any other value, for example 7, map
// to busy.
KnShowAsType ShowAsOf(LONG busyStatus)
{
    switch (busyStatus) {
    case 0: return KnShowAsFree;
    case 1: return KnShowAsTentative;
    case 3: return KnShowAsOutOfOffice;
    default: return KnShowAsBusy;
    }
}

// Only a mask equal to one table entry sets DayOfWeek; for example a mask equal to
// DayOfWeekMasks[3] gives 3, while a mask with several days matches none and DayOfWeek keeps its
// value.
void SetDayOfWeekFromMask(CSyncCalendarRecord& record)
{
    for (long day = 0; day < DayOfWeekCount; ++day) {
        if (record.DayOfWeekMask == DayOfWeekMasks[day]) {
            record.DayOfWeek = day;
            return;
        }
    }
}

void WriteRecurrence(RecurrencePattern* pattern, CSyncCalendarRecord& record, Refusals& refused)
{
    SetDayOfWeekFromMask(record);
    // ServerRecurrenceKind may give null, and then no recurrence type is put.
    const RecurrenceKind* kind = ServerRecurrenceKind(record.RecurrenceType);
    if (kind) refused("RecurrenceType", pattern->put_RecurrenceType(kind->type));
    switch (record.RecurrenceType) {
    // Type 0 with Interval 0 uses the fixed subtype and the weekday mask; a non-zero Interval with
    // an empty mask uses the variable subtype and the interval; a non-zero Interval together with
    // a mask puts no subtype.
    case 0:
        if (record.Interval == 0) {
            refused("RecurrenceSubType", pattern->put_RecurrenceSubType(KnRecursFixed));
            refused("DayOfWeekMask", pattern->put_DayOfWeekMask(record.DayOfWeekMask));
        } else if (record.DayOfWeekMask == 0) {
            refused("RecurrenceSubType", pattern->put_RecurrenceSubType(KnRecursVariable));
            refused("Interval", pattern->put_Interval(record.Interval));
        }
        break;
    case 1:
        refused("RecurrenceSubType", pattern->put_RecurrenceSubType(kind->subType));
        refused("Interval", pattern->put_Interval(record.Interval));
        refused("DayOfWeekMask", pattern->put_DayOfWeekMask(record.DayOfWeekMask));
        break;
    case 2:
        refused("RecurrenceSubType", pattern->put_RecurrenceSubType(kind->subType));
        refused("DayOfMonth", pattern->put_DayOfMonth(record.DayOfMonth));
        refused("Interval", pattern->put_Interval(record.Interval));
        break;
    case 3:
        refused("RecurrenceSubType", pattern->put_RecurrenceSubType(kind->subType));
        refused("Instance", pattern->put_Instance(record.Instance));
        refused("DayOfWeek", pattern->put_DayOfWeek(record.DayOfWeek));
        refused("Interval", pattern->put_Interval(record.Interval));
        break;
    case 5:
        refused("RecurrenceSubType", pattern->put_RecurrenceSubType(kind->subType));
        refused("MonthOfYear", pattern->put_MonthOfYear(record.MonthOfYear));
        refused("DayOfMonth", pattern->put_DayOfMonth(record.DayOfMonth));
        break;
    case 6:
        refused("RecurrenceSubType", pattern->put_RecurrenceSubType(kind->subType));
        refused("Instance", pattern->put_Instance(record.Instance));
        refused("DayOfWeek", pattern->put_DayOfWeek(record.DayOfWeek));
        refused("MonthOfYear", pattern->put_MonthOfYear(record.MonthOfYear));
        break;
    // Type 4, and any type above 6, puts nothing beyond the type.
    default:
        break;
    }
    // NoEndDate 1 sets an open series and puts no end date.
    if (record.NoEndDate == 1) {
        refused("NoEndDate", pattern->put_NoEndDate(VARIANT_TRUE));
        return;
    }
    refused("NoEndDate", pattern->put_NoEndDate(VARIANT_FALSE));
    // A series without an end date from the handheld would otherwise end in 1601, before it starts.
    DATE end = 0;
    // The end date is converted with no UTC-to-local step; a zero-half end date leaves the
    // server's end date alone.
    if (HasBothHalves(record.PatternEndDate) && FileTimeToDate(record.PatternEndDate, end, false)) {
        ComVariant value;
        DateValue(value, end);
        refused("EndDate", pattern->put_EndDate(value.v));
    }
}

// The walk of the three kinds: the archive indexed once, then each device record written into its
// server item or into a new one.
template <class Record, class Write>
int PutItemsToOrlenta(RunContext& run, ArchiveEntry& entry, KnItemTypes kind, const char* who, Write write)
{
    DebugTrace(5, "%s: start\n", who);
    // Device number 0 names no server item, so it is never wanted.
    std::unordered_set<LONG> wanted;
    bool any = false;
    for (INT_PTR i = 0; i < entry.DeviceItems.GetSize(); i++) {
        const auto* record = static_cast<const Record*>(entry.DeviceItems.GetAt(i));
        if (!record) continue;
        any = true;
        if (record->DeviceNumber != 0) wanted.insert(record->DeviceNumber);
    }
    // With no records the archive is not opened, and the entry counts as fully written.
    if (!any) {
        DebugTrace(5, "%s: end\n", who);
        return 1;
    }
    ComRef<Archive> archive = OpenArchive(run, entry, who);
    // OpenArchive has already traced the failure and marked the run.
    if (!archive) return 0;
    ServerItemIndex index;
    if (!index.Build(entry, archive.Get(), kind, wanted)) {
        // Without the index no record of the entry is written.
        WriteFailed(run, who, "AllItems", E_FAIL, entry.GetPath());
        return 0;
    }

    int result = 1;
    for (INT_PTR i = 0; i < entry.DeviceItems.GetSize(); i++) {
        auto* record = static_cast<Record*>(entry.DeviceItems.GetAt(i));
        if (!record) continue;
        FoundItem found;
        int written = 1;
        if (index.Take(record->DeviceNumber, found)) {
            written = write(*record, found, archive.Get(), false);
        } else if (record->Deleted) {
            RemoveIDByServerID(entry, record->ServerID);
        } else {
            HRESULT hr;
            // Contacts are made as entry records, journaled under kNewEntrySubject before creation
            // and noted once made; tasks and appointments come from NewItem and are journaled
            // later in PutTypedItem.
            if (kind == KnAddressItem) {
                JournalNewItemSave(run, entry, kNewEntrySubject);
                hr = archive->CreateArchiveEntry(kind, found.entryObject.Out());
                if (SUCCEEDED(hr) && !found.entryObject) hr = E_FAIL;
                if (SUCCEEDED(hr)) NoteNewEntry(run, entry, found.entryObject.Get());
            } else {
                hr = archive->NewItem(kind, found.item.Out());
                if (SUCCEEDED(hr) && !found.item) hr = E_FAIL;
            }
            if (FAILED(hr)) {
                WriteFailed(run, who, kind == KnAddressItem ? "CreateArchiveEntry" : "NewItem", hr, record->ServerID);
                written = 0;
            } else {
                written = write(*record, found, archive.Get(), true);
            }
        }
        // One failed record makes the entry's result 0, but the remaining records are still
        // written.
        if (!written) result = 0;
    }
    DebugTrace(5, "%s: end\n", who);
    return result;
}

// A new item that the server refused to take in full is removed again, so that the next attempt does
// not leave a second one.
template <class Item>
void DropHalfMade(Item* item)
{
    // The result of Delete is not checked.
    if (item) item->Delete();
}

} // namespace

int PutAddressItem(RunContext& run, ArchiveEntry& entry, const CSyncAddressRecord& record, IMessageItem2* entryObject,
                   MessageItem* item, Archive* archive)
{
    const char* who = "PutAddressItem";
    // A found contact is deleted through its item; a new one has only its entry object.
    if (record.Deleted) {
        if (item) return PutDeletion(run, entry, record, item, who);
        return PutDeletion(run, entry, record, entryObject, who);
    }
    EntryFields fields;
    if (!entryObject || !fields.Open(entryObject)) {
        WriteFailed(run, who, "Fields", E_FAIL, record.ServerID);
        return 0;
    }
    for (const auto& field : ContactFields) {
        // The SMS field takes ServerSMSNumber(record) rather than the SMSNumber member.
        const CString text = field.id == FieldAddrSMSNumber ? ServerSMSNumber(record) : record.*field.text;
        // A refused field is only traced; the contact is still saved with the rest.
        SetText(fields, field.id, text, who);
    }
    // The archive lists its entries by the entry's own subject, which a contact saved by the object
    // library takes from its display name; without it the contact would be listed as "?".
    CString subject = record.DisplayName;
    // Without a display name the subject is built from the names: LastName "B" and FirstName "A"
    // give "B, A", only one of them gives that name alone, and both empty leave the subject
    // unwritten.
    if (subject.IsEmpty()) {
        subject = record.LastName;
        if (!subject.IsEmpty() && !record.FirstName.IsEmpty()) subject += ", ";
        subject += record.FirstName;
    }
    // The subject is cut to at most 95 characters.
    if (!subject.IsEmpty()) SetText(fields, FieldSubject, subject.Left(95), who);
    return SaveWithIDRecord(run, entry, record, entryObject, fields, archive, who);
}

int PutTaskItem(RunContext& run, ArchiveEntry& entry, const CSyncTaskRecord& record, TaskItem* task, Archive* archive)
{
    const char* who = "PutTaskItem";
    // Deletions are handled before the null check, as a deleted record may come without an item.
    if (record.Deleted) return PutDeletion(run, entry, record, task, who);
    if (!task) {
        WriteFailed(run, who, "TaskItem", E_POINTER, record.ServerID);
        return 0;
    }
    Refusals refused;
    SetSubject(task, record.Subject, refused);
    SetTextBody(task, record.Body, refused);
    refused("TaskStatus", task->put_TaskStatus(record.Complete));
    // Complete 1 puts Percentage 0, any other non-zero value puts 100, and 0 leaves Percentage as
    // the server has it.
    if (record.Complete == 1) refused("Percentage", task->put_Percentage(0));
    else if (record.Complete != 0) refused("Percentage", task->put_Percentage(100));
    SetTaskDate(record.StartTime, [&](VARIANT* v) { return task->get_StartTime(v); },
                [&](const VARIANT& v) { refused("StartTime", task->put_StartTime(v)); });
    SetTaskDate(record.DueTime, [&](VARIANT* v) { return task->get_DueTime(v); },
                [&](const VARIANT& v) { refused("DueTime", task->put_DueTime(v)); });
    // A reminder not set puts -1; a set reminder with a full file time puts it as Unix time; a set
    // reminder with a zero half leaves the server's reminder.
    if (record.ReminderSet != 1) refused("Reminder", task->put_Reminder(-1));
    else if (HasBothHalves(record.ReminderTime))
        refused("Reminder", task->put_Reminder(FileTimeToUnixTime(record.ReminderTime)));
    // Nothing is saved after a refusal; for a new item the caller then deletes it.
    if (refused.Any()) return refused.Fail(run, who, record.ServerID);

    ComVariant none1, none2;
    const HRESULT hr = task->Save(none1.v, none2.v);
    if (FAILED(hr)) {
        WriteFailed(run, who, "Save", hr, record.ServerID);
        return 0;
    }
    ComRef<MessageItem> item;
    // The MessageItem interface is needed to reach the entry record for the ID record and the
    // priority.
    if (!item.QueryFrom(task, IID_MessageItem)) {
        WriteFailed(run, who, "MessageItem", E_NOINTERFACE, record.ServerID);
        return 0;
    }
    // Importance goes in as the entry record's priority, in a second save through FinishItem.
    const LONG priority = record.Importance;
    return FinishItem(run, entry, record, item.Get(), archive, &priority, who);
}

int PutCalendarItem(RunContext& run, ArchiveEntry& entry, CSyncCalendarRecord& record, CalendarItem* appointment,
                    Archive* archive)
{
    const char* who = "PutCalendarItem";
    if (record.Deleted) return PutDeletion(run, entry, record, appointment, who);
    if (!appointment) {
        WriteFailed(run, who, "CalendarItem", E_POINTER, record.ServerID);
        return 0;
    }
    Refusals refused;
    SetSubject(appointment, record.Subject, refused);
    SetTextBody(appointment, record.Body, refused);
    BSTR location = record.Location.AllocSysString();
    refused("Location", appointment->put_Location(location));
    SysFreeString(location);
    // Sensitivity 2 makes the appointment private, 0 public, and other values leave it unchanged.
    if (record.Sensitivity == 2) refused("Private", appointment->put_Private(VARIANT_TRUE));
    else if (record.Sensitivity == 0) refused("Private", appointment->put_Private(VARIANT_FALSE));

    ComRef<::Addresses> attendees;
    HRESULT hr = appointment->get_Attendees(attendees.Out());
    if (SUCCEEDED(hr) && !attendees) hr = E_POINTER;
    refused("Attendees", hr);
    if (attendees) {
        // The server's attendees are replaced: cleared, then each record attendee is added with an
        // empty type VARIANT.
        refused("Attendees", attendees->Clear());
        for (const MailRecipient& attendee : record.Attendees) {
            ComVariant address, name, type;
            ComVariant::Text(address, attendee.Address);
            ComVariant::Text(name, attendee.DisplayName);
            long at = 0;
            // `at` receives the added attendee's position, which is not used.
            refused("Attendees", attendees->Add(address.v, name.v, type.v, &at));
        }
    }
    refused("ShowAs", appointment->put_ShowAs(ShowAsOf(record.BusyStatus)));
    if (record.AllDayEvent == 1) refused("AllDayEvent", appointment->put_AllDayEvent(VARIANT_TRUE));
    else if (record.AllDayEvent == 0) refused("AllDayEvent", appointment->put_AllDayEvent(VARIANT_FALSE));

    SYSTEMTIME system;
    DATE date = 0;
    // The start time is converted with no UTC-to-local step; a zero-half start leaves the server's
    // start time.
    if (HasBothHalves(record.StartTime) && FileTimeToSystemTime(&record.StartTime, &system) &&
        SystemTimeToVariantTime(&system, &date)) {
        ComVariant value;
        DateValue(value, date);
        refused("StartTime", appointment->put_StartTime(value.v));
    }
    if (HasBothHalves(record.EndTime) && FileTimeToSystemTime(&record.EndTime, &system)) {
        // An all-day event ends at 23:59 of its end day; only hour and minute are changed, seconds
        // come from the file time.
        if (record.AllDayEvent == 1) {
            system.wHour = 23;
            system.wMinute = 59;
        }
        if (SystemTimeToVariantTime(&system, &date)) {
            ComVariant value;
            DateValue(value, date);
            refused("StopTime", appointment->put_StopTime(value.v));
        }
    }
    // A non-recurring record leaves the server's pattern untouched.
    if (record.IsRecurring == 1) {
        ComRef<RecurrencePattern> pattern;
        hr = appointment->get_RecurrencePattern(pattern.Out());
        if (SUCCEEDED(hr) && !pattern) hr = E_POINTER;
        refused("RecurrencePattern", hr);
        if (pattern) WriteRecurrence(pattern.Get(), record, refused);
    }
    // A set reminder puts its lead, an unset one puts -1.
    refused("Reminder", appointment->put_Reminder(record.ReminderSet == 1 ? record.ReminderLead : -1));
    if (refused.Any()) return refused.Fail(run, who, record.ServerID);

    ComVariant none1, none2;
    hr = appointment->Save(none1.v, none2.v);
    if (FAILED(hr)) {
        WriteFailed(run, who, "Save", hr, record.ServerID);
        return 0;
    }
    ComRef<MessageItem> item;
    if (!item.QueryFrom(appointment, IID_MessageItem)) {
        WriteFailed(run, who, "MessageItem", E_NOINTERFACE, record.ServerID);
        return 0;
    }
    // Appointments carry no priority.
    return FinishItem(run, entry, record, item.Get(), archive, nullptr, who);
}

int PutAddressesToOrlenta(RunContext& run, ArchiveEntry& entry)
{
    return PutItemsToOrlenta<CSyncAddressRecord>(run, 
        entry, KnAddressItem, "PutAddressesToOrlenta",
        [&](CSyncAddressRecord& record, FoundItem& found, Archive* archive, bool created) {
            // A found contact gets both references; a new one gets only the entry object, with a
            // null item.
            const int written = PutAddressItem(run, entry, record, found.entryObject.Get(), found.item.Get(), archive);
            // A new contact that failed is deleted, so the next run does not make a second one.
            if (!written && created) DropHalfMade(found.entryObject.Get());
            return written;
        });
}

namespace {

// Writes a task or appointment through its own interface; a record that is not a deletion needs
// the item to have it.
template <class Typed, class Record, class Put>
int PutTypedItem(RunContext& run, ArchiveEntry& entry, Record& record, FoundItem& found, Archive* archive,
                 bool created, REFIID iid, const char* who, const char* what, Put put)
{
    ComRef<Typed> typed;
    // Only a deletion may go on without the interface; its null typed pointer makes PutDeletion
    // drop just the ID record.
    if (!typed.QueryFrom(found.item.Get(), iid) && !record.Deleted) {
        WriteFailed(run, who, what, E_NOINTERFACE, record.ServerID);
        return 0;
    }
    // The library's save of a new item makes its entry and fills it in one call: noted first, so that
    // the next run can remove what a run ended inside the call leaves.
    if (created && !record.Deleted) JournalNewItemSave(run, entry, record.Subject);
    // `put` is PutTaskItem or PutCalendarItem, called with the typed interface.
    const int written = put(run, entry, record, typed.Get(), archive);
    if (!written && created) DropHalfMade(typed.Get());
    return written;
}

} // namespace

// Tasks are matched to their server items by device number and written through PutTaskItem.
int PutTasksToOrlenta(RunContext& run, ArchiveEntry& entry)
{
    return PutItemsToOrlenta<CSyncTaskRecord>(run, 
        entry, KnTaskItem, "PutTasksToOrlenta",
        [&](CSyncTaskRecord& record, FoundItem& found, Archive* archive, bool created) {
            return PutTypedItem<TaskItem>(run, entry, record, found, archive, created, IID_TaskItem, "PutTaskItem",
                                          "TaskItem", PutTaskItem);
        });
}

// Appointments are matched to their server items by device number and written through
// PutCalendarItem, which may change the record's DayOfWeek.
int PutCalendarToOrlenta(RunContext& run, ArchiveEntry& entry)
{
    return PutItemsToOrlenta<CSyncCalendarRecord>(run, 
        entry, KnCalendarItem, "PutCalendarToOrlenta",
        [&](CSyncCalendarRecord& record, FoundItem& found, Archive* archive, bool created) {
            return PutTypedItem<CalendarItem>(run, entry, record, found, archive, created, IID_CalendarItem,
                                              "PutCalendarItem", "CalendarItem", PutCalendarItem);
        });
}
