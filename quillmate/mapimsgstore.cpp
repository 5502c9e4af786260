/*
 * Wraps the CEMAPI session, the message store, its folders and their messages in small owning
 * objects, and copies every table row into plain records. The session lives in g_mapiSession, and
 * every session call returns null or FALSE while it is null. A store opened from the session finds
 * its folders by index through the store's entry-ID properties. A folder lists, opens, creates and
 * deletes messages. All table reads go through ReadRows, which copies one row and frees its memory
 * before asking for the next.
 */
#include "mapimsgstore.h"
#include "MAPIMessage.h"
#include "devicetrace.h"
#include <new>

// Nothing in this file assigns it except End, which logs off and sets it back to null.
IMAPISession* g_mapiSession = nullptr;

namespace {

// The store property that holds the entry ID of each folder by index.
const ULONG kFolderProperties[] = {
    PR_IPM_WASTEBASKET_ENTRYID, // deleted items
    PR_CE_IPM_DRAFTS_ENTRYID,   // drafts
    PR_CE_IPM_INBOX_ENTRYID,    // inbox
    PR_IPM_OUTBOX_ENTRYID,      // outbox
    PR_IPM_SENTMAIL_ENTRYID,    // sent items
};

// Gives an empty text for any value that is not a Unicode string, such as a PT_ERROR value for a
// column the row lacks, and for a null pointer.
std::wstring TextOf(const SPropValue& value)
{
    return PROP_TYPE(value.ulPropTag) == PT_UNICODE && value.Value.lpszW ? value.Value.lpszW : L"";
}

// Reads a table one row at a time, so every row is copied and its CEMAPI memory freed at once; a
// failed QueryRows ends the reading quietly. The table is released in every case.
template <class Row>
void ReadRows(IMAPITable* table, Row row)
{
    for (;;) {
        LPSRowSet rows = nullptr;
        // A failed query and a null row set end the loop just as the table's end does, so the
        // caller cannot tell a short read from a complete one.
        if (FAILED(table->QueryRows(1, 0, &rows)) || !rows) break;
        if (rows->cRows == 0) {
            FreeProws(rows);
            break;
        }
        // The callback sees the row only until FreeProws, so anything it keeps it has to copy.
        row(rows->aRow[0]);
        FreeProws(rows);
    }
    // The caller hands over its table reference, and it is released here however the reading
    // ended.
    table->Release();
}

} // namespace

// ---- Session

BOOL CMAPISession::Logon(IMAPISession** session)
{
    *session = nullptr;
    // All arguments are zero or null; on failure the out pointer is set to null again, whatever
    // the call left in it.
    HRESULT hr = MAPILogonEx(0, nullptr, nullptr, 0, session);
    if (FAILED(hr)) {
        *session = nullptr;
        DeviceTrace(1, L"CMAPISession::Logon - MAPILogonEx failed: %X\n", static_cast<unsigned>(hr));
        return FALSE;
    }
    return TRUE;
}

void CMAPISession::End()
{
    // A second call finds the pointer null and does nothing.
    if (g_mapiSession) {
        g_mapiSession->Logoff(0, 0, 0);
        g_mapiSession->Release();
        g_mapiSession = nullptr;
    }
}

BOOL CMAPISession::EnumMsgStores(std::vector<MAPIEntry>& rows)
{
    if (!g_mapiSession) return FALSE;
    IMAPITable* table = nullptr;
    // MAPI_UNICODE asks for the table's text columns as wide strings, which ReadEntryTable matches
    // through PR_DISPLAY_NAME_W.
    HRESULT hr = g_mapiSession->GetMsgStoresTable(MAPI_UNICODE, &table);
    if (FAILED(hr)) {
        DeviceTrace(1, L"CMAPISession::EnumMsgStores - GetMsgStoresTable failed: %X\n", static_cast<unsigned>(hr));
        return FALSE;
    }
    // The table reference passes to ReadEntryTable, which releases it; the result is TRUE whenever
    // the table was obtained.
    return ReadEntryTable(table, rows);
}

CMAPIMsgStore* CMAPISession::OpenMsgStore(const MAPIEntry& entry)
{
    if (!g_mapiSession) return nullptr;
    IMsgStore* store = nullptr;
    // The API takes a non-const entry ID, hence the cast.
    HRESULT hr = g_mapiSession->OpenMsgStore(0, static_cast<ULONG>(entry.EntryID.size()),
                                             reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(entry.EntryID.data())),
                                             nullptr, MDB_NO_DIALOG | MAPI_BEST_ACCESS, &store);
    if (FAILED(hr) || !store) {
        DeviceTrace(1, L"CMAPISession::OpenMsgStore failed %s %X\n", entry.DisplayName.c_str(), static_cast<unsigned>(hr));
        return nullptr;
    }
    // The new object owns the store reference; if the object cannot be allocated, the reference is
    // released so it does not leak.
    CMAPIMsgStore* made = new (std::nothrow) CMAPIMsgStore(store, entry);
    if (!made) store->Release();
    return made;
}

CMAPIMsgStore* CMAPISession::OpenMsgStore(const std::wstring& displayName)
{
    std::vector<MAPIEntry> rows;
    if (!EnumMsgStores(rows)) return nullptr;
    for (const MAPIEntry& row : rows) {
        // The first store whose display name matches exactly, case included, is opened; later
        // stores of the same name are ignored.
        if (row.DisplayName == displayName) return OpenMsgStore(row);
    }
    DeviceTrace(3, L"CMAPISession::OpenMsgStore %s no elements\n", displayName.c_str());
    return nullptr;
}

CMAPIMsgStore* CMAPISession::CreateMsgStore(const std::wstring& displayName)
{
    if (!g_mapiSession) return nullptr;
    // An existing store of that name is returned as it is, so the call can be repeated.
    CMAPIMsgStore* store = OpenMsgStore(displayName);
    if (store) return store;
    // The session MAPILogonEx hands out on the handheld is the CE session, which makes stores.
    ICEMAPISession* session = static_cast<ICEMAPISession*>(g_mapiSession);
    IMsgStore* made = nullptr;
    HRESULT hr = session->CreateMsgStore(displayName.c_str(), &made);
    if (FAILED(hr)) {
        DeviceTrace(1, L"CMAPISession::CreateMsgStore failed %s %X\n", displayName.c_str(), static_cast<unsigned>(hr));
        return nullptr;
    }
    // The store that the create call returns is dropped and the store is opened again by name, so
    // the result carries the row the stores table gives for it, like any other opened store.
    if (made) made->Release();
    return OpenMsgStore(displayName);
}

CMAPIFolder* CMAPISession::GetMessageFolder(CMAPIMsgStore* store, ULONG propTag)
{
    if (!store || !store->Store()) return nullptr;
    // MAPIGetProperty returns a value only when its tag equals propTag exactly, so id->Value.bin
    // holds the binary entry ID.
    LPSPropValue id = MAPIGetProperty(store->Store(), propTag, L"propTag");
    if (!id) {
        DeviceTrace(1, L"CMAPISession::GetMessageFolder 1 failed\n");
        return nullptr;
    }
    MAPIEntry entry;
    // The bytes are copied before the buffer is freed, so entry owns its ID.
    entry.EntryID.assign(id->Value.bin.lpb, id->Value.bin.lpb + id->Value.bin.cb);
    MAPIFreeBuffer(id);

    ULONG type = 0;
    IUnknown* opened = nullptr;
    // The folder is opened with MAPI_MODIFY; the returned IUnknown is released once the
    // IMAPIFolder interface has been obtained from it.
    HRESULT hr = store->Store()->OpenEntry(static_cast<ULONG>(entry.EntryID.size()),
                                           reinterpret_cast<LPENTRYID>(entry.EntryID.data()), nullptr, MAPI_MODIFY,
                                           &type, &opened);
    IMAPIFolder* folder = nullptr;
    if (SUCCEEDED(hr)) {
        hr = opened->QueryInterface(IID_IMAPIFolder, reinterpret_cast<void**>(&folder));
        opened->Release();
    }
    if (FAILED(hr) || !folder) {
        DeviceTrace(1, L"CMAPISession::GetMessageFolder 2 failed %X\n", static_cast<unsigned>(hr));
        return nullptr;
    }
    // A folder without a readable display name is given up and released, even though its entry ID
    // was found.
    LPSPropValue name = MAPIGetProperty(folder, PR_DISPLAY_NAME_W, L"PR_DISPLAY_NAME");
    if (!name) {
        DeviceTrace(1, L"CMAPISession::GetMessageFolder 3 failed\n");
        folder->Release();
        return nullptr;
    }
    entry.DisplayName = TextOf(*name);
    MAPIFreeBuffer(name);
    CMAPIFolder* made = new (std::nothrow) CMAPIFolder(folder, entry);
    if (!made) folder->Release();
    return made;
}

// ---- Store

CMAPIFolder* CMAPIMsgStore::GetFolderByIndex(int index)
{
    // Callers pass only the indexes of the table.
    return CMAPISession::GetMessageFolder(this, kFolderProperties[index]);
}

void CMAPIMsgStore::Release()
{
    // Releases the store reference and clears the entry; the object itself stays for the caller to
    // delete, and a second call does nothing more.
    if (m_store) m_store->Release();
    m_store = nullptr;
    m_entry = MAPIEntry();
}

// ---- Folder

CMAPIFolder::~CMAPIFolder()
{
    if (m_folder) m_folder->Release();
}

BOOL CMAPIFolder::EnumMessages(std::vector<MAPIEntry>& rows)
{
    IMAPITable* table = nullptr;
    // The column set and the reading come from ReadEntryTable, as for the stores table.
    HRESULT hr = m_folder->GetContentsTable(0, &table);
    if (FAILED(hr)) {
        DeviceTrace(1, L"CMAPIFolder::EnumMessages failed %X\n", static_cast<unsigned>(hr));
        return FALSE;
    }
    return ReadEntryTable(table, rows);
}

CMAPIMessage* CMAPIFolder::OpenMessage(const MAPIEntry& entry)
{
    ULONG type = 0;
    IUnknown* opened = nullptr;
    // Opened with flags 0, so with read access only, unlike the folder's MAPI_MODIFY.
    HRESULT hr = m_folder->OpenEntry(static_cast<ULONG>(entry.EntryID.size()),
                                     reinterpret_cast<LPENTRYID>(const_cast<BYTE*>(entry.EntryID.data())), nullptr, 0,
                                     &type, &opened);
    IMessage* message = nullptr;
    if (SUCCEEDED(hr)) {
        hr = opened->QueryInterface(IID_IMessage, reinterpret_cast<void**>(&message));
        opened->Release();
    }
    if (FAILED(hr) || !message) {
        DeviceTrace(1, L"CMAPIFolder::OpenMessage failed %X\n", static_cast<unsigned>(hr));
        return nullptr;
    }
    // The wrapper owns the interface, and the interface is released if the wrapper cannot be made.
    CMAPIMessage* made = new (std::nothrow) CMAPIMessage(message);
    if (!made) message->Release();
    return made;
}

CMAPIMessage* CMAPIFolder::CreateMessage()
{
    IMessage* message = nullptr;
    // The new message exists only in the returned object; nothing here saves it.
    HRESULT hr = m_folder->CreateMessage(nullptr, 0, &message);
    if (FAILED(hr) || !message) {
        DeviceTrace(1, L"CMAPIFolder::CreateMessage failed %X\n", static_cast<unsigned>(hr));
        return nullptr;
    }
    CMAPIMessage* made = new (std::nothrow) CMAPIMessage(message);
    if (!made) message->Release();
    return made;
}

BOOL CMAPIFolder::DeleteMessage(const MAPIEntry& entry)
{
    // The single entry ID is wrapped in a one-element entry list, with no progress object and no
    // flags.
    SBinary id = {static_cast<ULONG>(entry.EntryID.size()), const_cast<BYTE*>(entry.EntryID.data())};
    ENTRYLIST list = {1, &id};
    HRESULT hr = m_folder->DeleteMessages(&list, 0, nullptr, 0);
    if (FAILED(hr)) {
        DeviceTrace(1, L"CMAPIFolder::DeleteMessage failed %X\n", static_cast<unsigned>(hr));
        return FALSE;
    }
    return TRUE;
}

// ---- Common operations

LPSPropValue MAPIGetPropertyImpl(IMAPIProp* object, ULONG propTag, const wchar_t* propText, const char* file, int line)
{
    // One tag is asked for, with MAPI_UNICODE so that string values come back wide.
    SizedSPropTagArray(1, tags) = {1, {propTag}};
    ULONG count = 0;
    LPSPropValue values = nullptr;
    HRESULT hr = object->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), MAPI_UNICODE, &count, &values);
    // Success needs exactly one value carrying exactly the asked tag; a missing property comes
    // back with a PT_ERROR tag, which differs and so counts as failure.
    if (SUCCEEDED(hr) && count == 1 && values && values[0].ulPropTag == propTag) return values;

    // Used for the trace only: the tag that came back and, when it is an error tag, its error
    // code; each is 0 when nothing came back.
    ULONG gotTag = values && count ? values[0].ulPropTag : 0;
    ULONG error = values && count && PROP_TYPE(gotTag) == PT_ERROR ? static_cast<ULONG>(values[0].Value.err) : 0;
    wchar_t text[1024];
    // The count leaves room for the terminator, which is written by hand because _snwprintf does
    // not add one when the text is cut short.
    _snwprintf(text, sizeof text / sizeof text[0] - 1,
               L"FAIL: MAPIGetProperty(%s=0x%08x) at %S:%d\r\n\t\t\t\tHRESULT 0x%08x count %d ulPropTag = 0x%08x err = 0x%08x\n",
               propText, static_cast<unsigned>(propTag), file, line, static_cast<unsigned>(hr), static_cast<int>(count),
               static_cast<unsigned>(gotTag), static_cast<unsigned>(error));
    text[sizeof text / sizeof text[0] - 1] = L'\0';
    // The diagnostic text ends with its own line feed.
    DeviceTrace(1, L"MAPIGetPropertyImpl failed %s", text);
    // The value array of a failed read is freed here; on success the caller frees it.
    MAPIFreeBuffer(values);
    return nullptr;
}

BOOL ReadEntryTable(IMAPITable* table, std::vector<MAPIEntry>& rows)
{
    SizedSPropTagArray(2, columns) = {2, {PR_DISPLAY_NAME_W, PR_ENTRYID}};
    // The columns are set to name and entry ID, and the result of SetColumns is not checked; the
    // rows are matched by tag below, so column order does not matter.
    table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
    rows.clear();
    ReadRows(table, [&](const SRow& row) {
        MAPIEntry entry;
        // Matching by tag lets a missing or error-typed column leave its field empty, and a row
        // without an entry ID is still added.
        for (ULONG i = 0; i < row.cValues; ++i) {
            const SPropValue& v = row.lpProps[i];
            if (v.ulPropTag == PR_DISPLAY_NAME_W) {
                entry.DisplayName = TextOf(v);
            } else if (v.ulPropTag == PR_ENTRYID && v.Value.bin.lpb) {
                entry.EntryID.assign(v.Value.bin.lpb, v.Value.bin.lpb + v.Value.bin.cb);
            }
        }
        rows.push_back(entry);
    });
    // Always TRUE; a read that ends early just gives fewer rows.
    return TRUE;
}

BOOL ReadAttachmentTable(IMAPITable* table, std::vector<MAPIAttachmentRow>& rows)
{
    // No columns are set, so the table's own column set is read.
    rows.clear();
    ReadRows(table, [&](const SRow& row) {
        MAPIAttachmentRow attachment;
        for (ULONG i = 0; i < row.cValues; ++i) {
            const SPropValue& v = row.lpProps[i];
            // The first column's value is taken as the number whatever its tag, so the attachment
            // number has to be the table's first column.
            if (i == 0) {
                attachment.Number = v.Value.ul;
            } else if (v.ulPropTag == PR_ATTACH_PATHNAME_W) {
                attachment.Path = TextOf(v);
            } else if (v.ulPropTag == PR_ATTACH_FILENAME_W) {
                attachment.FileName = TextOf(v);
            } else if (v.ulPropTag == PR_ATTACH_SIZE) {
                attachment.Size = v.Value.ul;
            }
        }
        rows.push_back(attachment);
    });
    return TRUE;
}

BOOL ReadRecipientTable(IMAPITable* table, std::vector<MailRecipient>& recipients)
{
    SizedSPropTagArray(3, columns) = {3, {PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_RECIPIENT_TYPE}};
    table->SetColumns(reinterpret_cast<LPSPropTagArray>(&columns), 0);
    recipients.clear();
    ReadRows(table, [&](const SRow& row) {
        MailRecipient r;
        for (ULONG i = 0; i < row.cValues; ++i) {
            const SPropValue& v = row.lpProps[i];
            if (v.ulPropTag == PR_DISPLAY_NAME_W) {
                r.DisplayName = TextOf(v);
            } else if (v.ulPropTag == PR_EMAIL_ADDRESS_W) {
                r.Address = TextOf(v);
            } else if (v.ulPropTag == PR_RECIPIENT_TYPE) {
                r.Type = v.Value.l;
            }
        }
        // A row with no name, no address and type 0 is dropped; any one of the three keeps the
        // recipient.
        if (!r.DisplayName.empty() || !r.Address.empty() || r.Type != 0) recipients.push_back(r);
    });
    return TRUE;
}
