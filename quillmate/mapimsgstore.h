// The device's access to its mail through CEMAPI: the process's one session, the message store, its
// standard folders by index, the folders' messages, and the readers that copy CEMAPI tables into plain
// records so that no CEMAPI row memory outlives a call. Failures come back as null or 0 with a trace.
#pragma once
#include "cemapi.h"
#include <string>
#include <vector>

class CMAPIMessage;

// One row of a store or contents table.
struct MAPIEntry {
    std::wstring DisplayName;
    std::vector<BYTE> EntryID;
};

// One recipient of a mail (and the shape the device's mail record keeps).
struct MailRecipient {
    std::wstring DisplayName;
    std::wstring Address;
    LONG Type = 0; // 1 to, 2 cc, 3 bcc
};

// One row of a message's attachment table.
struct MAPIAttachmentRow {
    std::wstring Path;
    std::wstring FileName;
    ULONG Size = 0;
    ULONG Number = 0; // the row's first column
};

// The folders by index, each named by the store property that holds its entry ID.
enum MAPIFolderIndex {
    kFolderDeletedItems = 0,
    kFolderDrafts = 1,
    kFolderInbox = 2,
    kFolderOutbox = 3,
    kFolderSentItems = 4,
};

class CMAPIFolder {
public:
    CMAPIFolder(IMAPIFolder* folder, const MAPIEntry& entry) : m_folder(folder), m_entry(entry) {}
    // Releases the folder.
    ~CMAPIFolder();
    CMAPIFolder(const CMAPIFolder&) = delete;
    CMAPIFolder& operator=(const CMAPIFolder&) = delete;

    const MAPIEntry& Entry() const { return m_entry; }
    IMAPIFolder* Folder() const { return m_folder; }

    BOOL EnumMessages(std::vector<MAPIEntry>& rows);
    // New objects the caller releases (CMAPIMessage::Release) and deletes; null on failure.
    CMAPIMessage* OpenMessage(const MAPIEntry& entry);
    CMAPIMessage* CreateMessage();
    BOOL DeleteMessage(const MAPIEntry& entry);

private:
    IMAPIFolder* m_folder;
    MAPIEntry m_entry;
};

class CMAPIMsgStore {
public:
    CMAPIMsgStore(IMsgStore* store, const MAPIEntry& entry) : m_store(store), m_entry(entry) {}
    CMAPIMsgStore(const CMAPIMsgStore&) = delete;
    CMAPIMsgStore& operator=(const CMAPIMsgStore&) = delete;

    const MAPIEntry& Entry() const { return m_entry; }
    IMsgStore* Store() const { return m_store; }

    // A new folder object the caller deletes, or null.
    CMAPIFolder* GetFolderByIndex(int index);
    void Release();

private:
    IMsgStore* m_store;
    MAPIEntry m_entry;
};

// The process's CEMAPI session, held in g_mapiSession.
class CMAPISession {
public:
    static BOOL Logon(IMAPISession** session);
    static BOOL EnumMsgStores(std::vector<MAPIEntry>& rows);
    // New store objects the caller releases and deletes; null on failure.
    static CMAPIMsgStore* OpenMsgStore(const MAPIEntry& entry);
    static CMAPIMsgStore* OpenMsgStore(const std::wstring& displayName);
    // The store of that name, made first when there is none.
    static CMAPIMsgStore* CreateMsgStore(const std::wstring& displayName);
    static CMAPIFolder* GetMessageFolder(CMAPIMsgStore* store, ULONG propTag);
    // Releases the session at program exit.
    static void End();
};

extern IMAPISession* g_mapiSession;

// The one property, or null after a trace naming propText and the caller's place; the caller frees
// the value with MAPIFreeBuffer.
LPSPropValue MAPIGetPropertyImpl(IMAPIProp* object, ULONG propTag, const wchar_t* propText, const char* file, int line);
#define MAPIGetProperty(object, propTag, propText) MAPIGetPropertyImpl((object), (propTag), (propText), __FILE__, __LINE__)

BOOL ReadEntryTable(IMAPITable* table, std::vector<MAPIEntry>& rows);
BOOL ReadAttachmentTable(IMAPITable* table, std::vector<MAPIAttachmentRow>& rows);
BOOL ReadRecipientTable(IMAPITable* table, std::vector<MailRecipient>& recipients);
