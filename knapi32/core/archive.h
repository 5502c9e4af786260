// An archive: one folder of the server's archive tree, whose entries are entry records in the folder's
// archive data with their entry files beside them.
#pragma once
#include "automation.h"
#include "owners.h"
#include "errortexts.h"
#include "knapi32.h"
#include "knsqlaccess.h"
#include "sendrec.h"
#include <cstdint>
#include <memory>
#include <mutex>
#include <windows.h>

namespace knapi {

class FolderNames;
class SqlBridge;
class SqlRow;

class CAccount;

// The rights of KNGetEffectiveRights, as the archive members test them.
enum ArchiveRight : uint32_t {
    kRightRead = 1,
    kRightWrite = 2,
    kRightCreate = 8,
    kRightDelete = 16,
    kRightScan = 64,
    kRightModify = 128,
};

// The internal kind of an entry record that the item factories go by.
int EntryKind(const SendRec& record);
// The KnItemTypes value of an entry record.
int RecordHasItemType(const SendRec& record);
// The document type and ExtDocType nibble for a KnItemTypes value of CreateJob (extended = false) or
// CreateEntry (extended = true); false for types without one.
bool SetDocumentType(SendRec& record, int type, bool extended);

// The server's working folder, saved and set to a path, and put back when this goes out of scope.
class WorkingFolder {
public:
    WorkingFolder(CAccount* account, const char* path);
    ~WorkingFolder();
    WorkingFolder(const WorkingFolder&) = delete;
    WorkingFolder& operator=(const WorkingFolder&) = delete;
    void Restore();

private:
    CAccount* m_account;
    char m_saved[260];
    bool m_restored = false;
};

class CArchive : public CAutomationImpl<Archive2, Archive> {
public:
    // position: the folder's record number in its parent folder, -1 when unknown.
    CArchive(IDispatch* parent, CAccount* account, const char* path, DWORD value, int position);
    // The empty archive of the job archive.
    explicit CArchive(CAccount* account);
    ~CArchive() override;

    // Archive members.
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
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
    HRESULT STDMETHODCALLTYPE ItemFromID(VARIANT id, VARIANT kind, MessageItem** out) override;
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
    HRESULT STDMETHODCALLTYPE CreateJob(KnItemTypes type, IMessageItem2** out) override;
    HRESULT STDMETHODCALLTYPE EnableReplication(VARIANT_BOOL enable, VARIANT_BOOL disableInherit) override;
    HRESULT STDMETHODCALLTYPE get_LastModification(LONG* out) override;
    HRESULT STDMETHODCALLTYPE GetEntryDisplay(VARIANT filter, VARIANT display, IEntryDisplayCollection** out) override;
    HRESULT STDMETHODCALLTYPE get_Hidden(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_Hidden(VARIANT_BOOL hidden) override;
    HRESULT STDMETHODCALLTYPE get_Unread(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_DisplayType(KnArchiveDisplayTypes type) override;
    HRESULT STDMETHODCALLTYPE get_DisplayType(KnArchiveDisplayTypes* out) override;
    HRESULT STDMETHODCALLTYPE Delete(VARIANT force) override;
    HRESULT STDMETHODCALLTYPE get_FieldDefinitions(IFieldDefinitions** out) override;
    HRESULT STDMETHODCALLTYPE get_Packed(VARIANT_BOOL* out) override;

    // What the account, the lists, the display and field collections and the items use.
    CAccount* AccountObject() const { return m_account; }
    const char* Path() const { return m_path; }
    int Position() const { return m_position; }
    DWORD Value() const { return m_value; }
    const wchar_t* DisplayNameText() const { return m_displayName ? m_displayName.Get() : L""; }
    // The held record (NULL until loaded).
    SendRec* Record() const { return m_record; }

    // Takes a copy of the folder's record when none is held, with its display name and colour.
    void SetRecord(const SendRec& record);
    // Copies path, name, colour, value and position (and the record when none is held).
    void Assign(const CArchive& other);
    // Loads the folder's record once; withName takes its display name too.
    void LoadArchiveRecord(bool withName);
    // Reads a record of the folder by the folder's path as key text (part code -242). An entry record
    // asked for again before this process changed anything is answered from the last read: a walk
    // reads each entry for its item, then for the entry object and the attachment list.
    int GetRecordByPath(int kind, uint32_t record, void* buffer, int size);
    // The entry record of the last read when this process changed nothing since; false otherwise.
    bool HeldEntryRecord(uint32_t number, SendRec& record);
    // The listing of the folder by the walk through this archive's entries that is going on: the items
    // the archive makes meanwhile for entries of that folder take it too. Held weakly: it ends with the
    // walk.
    void SetWalkNames(const std::shared_ptr<FolderNames>& names);
    void GiveWalkNames(MessageItem* item, SendRec& record);
    // Writes the folder's record into its parent folder; needs the Modify right.
    HRESULT WriteArchiveRecord(SendRec& record);
    bool HasRights(uint32_t mask);
    bool IsArchiveFolder();
    // An archive whose own record has the display type 14 stands for an SQL database; its bridge is
    // made when the archive takes the record.
    bool IsSqlArchive();
    // The SQL bridge of an SQL archive, NULL for any other.
    SqlBridge* Sql();
    // Takes the record with a provider object in place of the SQL access library.
    void SetSqlRecord(const SendRec& record, ISqlProvider* provider);
    // Writes a row through the bridge; the index written, -1 when nothing was.
    int32_t WriteSqlRow(const SqlRow& row, int32_t index);
    // The contact of the row at the key's index, asked for MessageItem; E_FAIL when it cannot be read.
    HRESULT GetSqlAddressItem(const VARIANT& key, MessageItem** out);

    // The item factories. CreateItemFromRecord answers the MessageItem family (with one reference);
    // CreateItemForEntry answers the IMessageItem2 family without a reference.
    HRESULT CreateItemFromRecord(const SendRec& record, int entryNumber, MessageItem** out);
    IMessageItem2* CreateItemForEntry(const SendRec& record);
    // A new entry of the folder (needs the Create right).
    HRESULT CreateEntry(int type, IMessageItem2** out, const char* subject, uint32_t flags);

protected:
    HRESULT RaiseError(ErrorText text);
    // Opens the SQL archive when the held record marks one and no bridge exists yet.
    void OpenSqlIfMarked();
    // GetArchiveEntryByID of an SQL archive: an entry item of the row at the key's index (no reference).
    IMessageItem2* SqlEntryItem(const VARIANT& key);

    char m_path[256] = {};
    ComBstr m_displayName;
    uint8_t m_symbolColor = 0;
    DWORD m_value = 0;
    int m_position = -1;
    SendRec* m_record = nullptr;
    std::unique_ptr<SqlBridge> m_sql;
    CAccount* m_account = nullptr;

    // The entry record of the last read, and this process's change count at it.
    struct LastEntryRead {
        bool held = false;
        uint32_t number = 0;
        uint64_t changes = 0;
        int result = 0;
        SendRec record;
    };
    std::mutex m_lastReadLock; // also guards the walk's listing
    LastEntryRead m_lastRead;
    std::weak_ptr<FolderNames> m_walkNames;
};

} // namespace knapi
