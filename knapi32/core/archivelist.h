// The list of an archive's sub-folders, and the job archive of the user's outgoing jobs.
#pragma once
#include "archive.h"
#include "automation.h"
#include "knapi32.h"
#include "ptrarray.h"
#include <windows.h>

namespace knapi {

class CAccount;
class CArchive;

// A new list of the archive's sub-folders with the archive as parent, one reference.
HRESULT MakeArchiveList(CArchive* archive, Archives** out);
// A new job archive of the account, asked for Archive.
HRESULT MakeJobArchive(CAccount* account, Archive** out);

// The sub-folders of an archive as the server listed them when the list was made.
class CArchives : public CAutomationImpl<Archives> {
public:
    // parent: the archive whose Archives member hands the list out; archive: the folder to list.
    CArchives(IDispatch* parent, CAccount* account, CArchive* archive);
    ~CArchives() override;

    HRESULT STDMETHODCALLTYPE Item(VARIANT index, Archive** out) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE Sort(VARIANT up) override;

    int ItemCount() const { return m_items.count; }
    CArchive* ItemAt(int index) const
    {
        return static_cast<CArchive*>(static_cast<CAutomationObject*>(m_items.items[index]));
    }

private:
    void ListSubFolders(CArchive* archive);

    PtrArray m_items; // CArchive as CAutomationObject*, each held with InternalAddRef
    CArchive* m_archive;
    CAccount* m_account;
};

// The pseudo-archive of the user's outgoing jobs: it answers the Archive interface with job lists and
// fixed values instead of a folder's contents.
class CJobArchive : public CArchive {
public:
    explicit CJobArchive(CAccount* account);

    HRESULT STDMETHODCALLTYPE get_AddressBook(AddressBook** out) override;
    HRESULT STDMETHODCALLTYPE IsEqual(Archive* other, VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE get_Archives(Archives** out) override;
    HRESULT STDMETHODCALLTYPE get_DisplayName(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_DisplayName(BSTR name) override;
    HRESULT STDMETHODCALLTYPE get_ParentArchive(Archive** out) override;
    HRESULT STDMETHODCALLTYPE get_IsRootArchive(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE get_Icon(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_Icon(LONG icon) override;
    HRESULT STDMETHODCALLTYPE NewItem(KnItemTypes type, MessageItem** out) override;
    HRESULT STDMETHODCALLTYPE NextItem(MessageItem* item, VARIANT criterion, MessageItem** out) override;
    HRESULT STDMETHODCALLTYPE PreviousItem(MessageItem* item, VARIANT criterion, MessageItem** out) override;
    HRESULT STDMETHODCALLTYPE get_MailItems(MessageItems** out) override;
    HRESULT STDMETHODCALLTYPE get_ID(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE get_FaxItems(MessageItems** out) override;
    HRESULT STDMETHODCALLTYPE get_FullPath(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE CreateArchive(BSTR displayName, Archive** out) override;
    HRESULT STDMETHODCALLTYPE get_AllItems(MessageItems** out) override;
    HRESULT STDMETHODCALLTYPE get_RoutingEntries(RoutingEntries** out) override;
    HRESULT STDMETHODCALLTYPE get_IsShortcut(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE get_Status(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_AccessRights(KnArchiveRights* out) override;
    HRESULT STDMETHODCALLTYPE Save() override;
    HRESULT STDMETHODCALLTYPE GetArchiveEntries(VARIANT filter, IMessageItems2** out) override;
    HRESULT STDMETHODCALLTYPE GetArchiveEntryByID(VARIANT id, IMessageItem2** out) override;
    HRESULT STDMETHODCALLTYPE CreateArchiveEntry(KnItemTypes type, IMessageItem2** out) override;
    HRESULT STDMETHODCALLTYPE EnableReplication(VARIANT_BOOL enable, VARIANT_BOOL disableInherit) override;
    HRESULT STDMETHODCALLTYPE get_LastModification(LONG* out) override;
};

} // namespace knapi
