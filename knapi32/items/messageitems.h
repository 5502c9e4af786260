// The entry lists of archives and of the job archive: snapshots of record numbers taken when the list
// is made, whose items are built one at a time when a client asks for them.
#pragma once
#include "knapi32.h"
#include <windows.h>

namespace knapi {

class CAccount;
class CArchive;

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

} // namespace knapi
