// The objects of the item level that the account and the archives hand out (items for their entries,
// entry lists, address books, users, resources, rules), made without the core knowing their classes,
// and what the field collections need of an item. The core reaches the item level only through here;
// the items implement these functions.
#pragma once
#include "knapi32.h"
#include "sendrec.h"
#include <cstddef>
#include <cstring>
#include <memory>
#include <windows.h>

namespace knapi {

class CAccount;
class CArchive;
class CUser;
class FolderNames;
class SqlRow;

// The MessageItem family for an entry record of the internal kind (EntryKind): the item is made with
// the archive as parent, takes the record and the entry number, is marked as a job entry when `job`
// is set, and goes to out with one reference. Fax, voice, link, contact, calendar and task entries
// get their own classes, every other kind a mail item. out is NULL when no object could be made.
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
// The record and temporary entry files of an item that is no entry yet (Archive.GetArchiveEntryByID): a
// task, an appointment or a mail, asked in that order; false for any other object or on failure.
bool BuildItemEntryRecord(IUnknown* object, SendRec* record);
// The IMessageItem2 item of a temporary entry, whose files go with it when the client lets it go; no
// reference is added. NULL when no object could be made.
IMessageItem2* MakeTemporaryEntryItem(IDispatch* archive, CAccount* account, const SendRec& record);
// GetArchiveEntryByID of an SQL archive: the entry item of the row at the index, no reference; NULL
// when the row cannot be read.
IMessageItem2* MakeSqlEntryItem(CArchive* archive, int32_t index);
// CreateArchiveEntry of an SQL archive: the entry item of a new row, written when it is saved; one
// reference.
HRESULT MakeNewSqlEntryItem(CArchive* archive, KnItemTypes type, IMessageItem2** out);
// The mail item family keeps the listing of its entry's folder by the walk that handed it out, so that
// it need not look for its files itself; other items take none.
bool ItemTakesWalkNames(MessageItem* item);
void HandWalkNamesToItem(MessageItem* item, const std::shared_ptr<FolderNames>& names);

// What an archive's MessageItems list holds.
enum MessageListType {
    kListAllItems = 0,
    kListMailItems = 2,
    kListFaxItems = 3,
};

// Archive.AllItems, MailItems and FaxItems: the archive's entries of the list type, one reference.
HRESULT MakeMessageItems(CArchive* archive, int listType, MessageItems** out);
// AllItems of an SQL archive lists its rows as contacts (counted now, each read when asked for); its
// MailItems and FaxItems (rows false) list nothing.
HRESULT MakeSqlMessageItems(CArchive* archive, bool rows, MessageItems** out);
// Account.Jobs: the account's jobs, the account as parent, one reference.
HRESULT MakeJobItems(CAccount* account, MessageItems** out);
// Archive.GetArchiveEntries: a number filter (VT_I2, VT_I4) is the selection word, a text
// (VT_BSTR) is read as a filter text; other types list nothing. References are looked through.
HRESULT MakeArchiveEntries(CArchive* archive, const VARIANT& filter, IMessageItems2** out);
// The job archive's GetArchiveEntries and the account's job listing: as above over the job records;
// the job archive is the parent.
HRESULT MakeJobEntries(CArchive* jobArchive, const VARIANT& filter, IMessageItems2** out);

// The collection of an archive's rules, one reference.
HRESULT MakeRoutingEntries(CArchive* archive, RoutingEntries** out);
// Archive.AddressBook of a plain archive: a new book of the archive (parent and held reference), filled
// with the archive's contacts; one reference.
HRESULT MakeArchiveAddressBook(CArchive* archive, AddressBook** out);
// Archive.AddressBook of an SQL archive, one reference.
HRESULT MakeSqlAddressBook(CArchive* archive, AddressBook** out);
// The contact of the row at the index, asked for AddressItem; E_FAIL when the row cannot be read.
HRESULT MakeSqlAddressItem(CArchive* archive, int index, AddressItem** out);

// The account's own user: one internal reference, so that holding it never keeps the account alive.
// A connection without user (an anonymous one) has none (NULL). ReleaseOwnUser lets it go and clears
// the pointer.
CUser* MakeOwnUser(CAccount* account);
void ReleaseOwnUser(CUser*& user);
// The user's text as the account shows it.
const char* UserDisplayText(const CUser* user);
// Account.User: clients get a copy, one reference; the account's own user lives and dies with the session.
HRESULT MakeUserCopy(const CUser* user, User** out);
// Account.LocalAddressBook (the server's users) and Account.Groups, one reference.
HRESULT MakeLocalAddressBook(CAccount* account, AddressBook** out);
HRESULT MakeGroupsAddressBook(CAccount* account, AddressBook** out);
// Account.Resources: a new container with one reference.
HRESULT MakeResourceContainer(CAccount* account, ResourceContainer** out);
// A new list of the account without parent, one reference (Account.CreateAddressList).
HRESULT MakeAddressList(CAccount* account, Addresses** out);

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
