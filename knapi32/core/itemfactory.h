// The item objects an archive hands out for its entries, made without the archive knowing their
// classes, and what the field collections need of an item.
#pragma once
#include "knapi32.h"
#include "sendrec.h"
#include <cstddef>
#include <cstring>
#include <windows.h>

namespace knapi {

class CAccount;
class CArchive;
class FolderNames;

// The MessageItem family for an entry record of the internal kind (EntryKind): the item is made with
// the archive as parent, takes the record and the entry number, is marked as a job entry when `job`
// is set, and goes to out with one reference. Kinds whose class is not built yet get the plain
// message item. out is NULL when no object could be made.
HRESULT MakeRecordItem(CArchive* archive, int kind, const SendRec& record, int entryNumber, bool job,
                       MessageItem** out);
// A plain message item of the given type for Archive.NewItem (a zeroed record, entry number -1), one
// reference; E_FAIL for types it does not make.
HRESULT MakeNewItem(CArchive* archive, int type, MessageItem** out);
// The IMessageItem2 family for an entry record, holding a copy of it; no reference is added. NULL when
// no object could be made.
IMessageItem2* MakeEntryItem(CArchive* archive, int kind, const SendRec& record);
// Marks an IMessageItem2 item as a job entry.
void MarkEntryItemAsJob(IMessageItem2* item);
// Gives a contact entry's IMessageItem2 item its empty contact record.
void EnsureEntryAddressRecord(IMessageItem2* item);
// An IMessageItem2 item whose parent is the account itself (a job record read by number); one
// reference. NULL when no object could be made.
IMessageItem2* MakeAccountEntryItem(CAccount* account, const SendRec& record);

// An item whose record and property file the field collections read and write. Item classes derive
// from it; the collections find it behind their parent with OwnObject<CFieldSource>.
class CFieldSource {
public:
    virtual ~CFieldSource() = default;
    // The item's record; NULL when it has none.
    virtual SendRec* FieldRecord() = 0;
    // The item's property file, localised; false when the item has none.
    virtual bool FieldPropertyFile(char* buffer, size_t size) = 0;
    // A job entry (the server is told of UserHold changes first), and its entry number.
    virtual bool IsJobEntry() const = 0;
    virtual int EntryNumber() const = 0;
    // The listing of the entry's folder by the walk that handed the item out, while it may answer for
    // the item's files; NULL otherwise.
    virtual const FolderNames* WalkNames() const { return nullptr; }

protected:
    // Hands a localised property file path over as FieldPropertyFile does: false when the path is
    // empty or does not fit.
    static bool CopyPropertyFile(const char* path, char* buffer, size_t size)
    {
        if (!buffer || size == 0 || !path[0] || strlen(path) >= size) return false;
        memcpy(buffer, path, strlen(path) + 1);
        return true;
    }
};

} // namespace knapi
