// What the writers of the write-back share: opening an entry's archive, saving entries, writing
// fields, dates, and marking a refused write as an error of the run. Internal to writeback*.cpp.
#pragma once
#include "comhelpers.h"  // knapi32.h before archiveconfig.h: both name "Addresses"

#include "archiveconfig.h"

struct RunContext;

namespace writeback {

// Traces the refused write at level 1 and marks the run as failed.
void WriteFailed(RunContext& run, const char* who, const char* step, HRESULT hr, const CString& key);

// The entry's server archive; empty (and traced as a failure of the run) when it cannot be opened.
ComRef<Archive> OpenArchive(RunContext& run, const ArchiveEntry& entry, const char* who);

// Notes a server entry just made, before it is filled, so that a run ended in between leaves the
// next run an entry to remove rather than one without content.
void NoteNewEntry(RunContext& run, const ArchiveEntry& entry, IMessageItem2* created);

// IMessageItem2.Save into the archive.
HRESULT SaveEntry(IMessageItem2* entryObject, Archive* archive);

// The entry object of an item, through its _ID.
template <class Item>
ComRef<IMessageItem2> EntryOfItem(Item* item, Archive* archive)
{
    ComRef<IMessageItem2> entryObject;
    ComVariant id;
    if (!item || FAILED(item->get__ID(&id.v))) return entryObject;
    if (FAILED(archive->GetArchiveEntryByID(id.v, entryObject.Out()))) entryObject.Reset();
    return entryObject;
}

// The entry object of an entry number; empty when the archive gives none.
ComRef<IMessageItem2> EntryByNumber(Archive* archive, LONG number);

// An entry the read-out listed is written only while it is still there to be read out: deleted since,
// or marked not to be read out, it counts as gone, as a walk of the archive would not find it.
bool StillListed(const EntryFields& fields);

// Visits the archive's items in list order for as long as `more()` holds; an item the list cannot
// give is passed over. False when the list itself cannot be read.
template <class More, class Visit>
bool VisitItems(Archive* archive, More more, Visit visit)
{
    ComRef<MessageItems> items;
    if (FAILED(archive->get_AllItems(items.Out())) || !items) return false;
    long count = 0;
    if (FAILED(items->get_Count(&count))) return false;
    for (long i = 0; i < count && more(); i++) {
        ComVariant index;
        ComVariant::Long(index, i);
        ComRef<MessageItem> item;
        if (FAILED(items->Item(index.v, item.Out())) || !item) continue;
        visit(item);
    }
    return true;
}

// Field writes. A field the library refuses is traced; the item is still saved with the rest.
bool SetText(const EntryFields& fields, LONG id, const CString& text, const char* who);
bool SetLong(const EntryFields& fields, LONG id, LONG value, const char* who);
bool SetBool(const EntryFields& fields, LONG id, bool value, const char* who);
bool SetDate(const EntryFields& fields, LONG id, DATE value, const char* who);

// A file time as an OLE date, optionally from UTC to local time first; false for a time of 0 halves
// or one that cannot be converted.
bool FileTimeToDate(const FILETIME& time, DATE& date, bool utcToLocal);
bool HasBothHalves(const FILETIME& time);

// A date VARIANT.
void DateValue(ComVariant& out, DATE date);

} // namespace writeback
