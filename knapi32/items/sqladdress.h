// The SQL side of the contacts: the mapping between a row of an SQL address archive and the contact
// record, the contact of a row (CAddressItemSQL), the address of a row (CSQLAddress) and the address
// book of an SQL archive (CSQLAddressBook).
#pragma once
#include "core/errortexts.h"
#include "core/itemfactory.h"
#include "items/messageitem2.h"
#include "core/sqlbridge.h"
#include "items/addressbooks.h"
#include "items/addresses.h"
#include "items/contactitem.h"
#include "items/contactrecord.h"
#include <cstdint>
#include <string>

namespace knapi {

class CArchive;

// The row's column of the contact's notes.
const int kSqlNotesColumn = 45;

// The contact record of a row: the mapped columns as OEM fields, the display name made from the names
// when the row has none. E_INVALIDARG for a row of fewer than KNSQL_ROW_COLUMNS columns.
HRESULT SqlRowToAddressRecord(AddressRecord& record, const SqlRow& row);
// The row of a contact record (ANSI); the notes column is the caller's. E_INVALIDARG for a short row.
HRESULT AddressRecordToSqlRow(const AddressRecord& record, SqlRow& row);

// The key of the row at the index (empty when it has none or cannot be read).
std::string ReadSqlRowKey(CArchive* archive, int32_t index);

// The contact of a row: its entry number is the row index, its notes come from the notes column.
// Saving and deleting go as for every contact: an SQL target writes the row (a contact of an SQL
// archive deletes its row), any other archive gets a full entry with notes, picture and user fields.
class CAddressItemSQL : public CAddressItem {
public:
    CAddressItemSQL(IDispatch* parent, CAccount* account) : CAddressItem(parent, account) {}

    HRESULT STDMETHODCALLTYPE get_Notes(BSTR* out) override;

    void LoadFromSqlRow(const SqlRow& row, int index);
};

// An address of an SQL address book; its entry number is the row index.
class CSQLAddress : public CAddress {
public:
    CSQLAddress(IDispatch* parent, CAccount* account) : CAddress(parent, account) {}

    HRESULT STDMETHODCALLTYPE get_AddressItem(::AddressItem** out) override;
    HRESULT STDMETHODCALLTYPE Refresh() override;
    bool IsExternal() const override { return true; }
    // The record of the row's contact.
    bool SourceRecord(AddressRecord& record) override;

    // The texts are ANSI.
    void SetFromSqlRow(const char* displayName, const char* email, const char* altEmail, const char* fax,
                       const char* altFax, const char* sms, const char* phone);
};

// The rows of an SQL archive, read once when made.
class CSQLAddressBook : public CAddressBook {
public:
    CSQLAddressBook(IDispatch* parent, CAccount* account, CArchive* archive);
};

// The entry item of a row (Archive.GetArchiveEntryByID and CreateArchiveEntry of an SQL archive): the
// row's contact record in an entry record of document type 6, the row index as its _ID, and as its
// FileName the archive's path and a name made from the row's key, so that clients that tell entries
// apart by their file names tell the rows apart, whatever rows are added or deleted meanwhile. It has
// no files: its notes are held, and saving and deleting go to its row.
class CSqlEntryItem : public CMessageItem2 {
public:
    // index: the row's index, KNSQL_NEW_ROW for a row not yet written. notes: OEM.
    CSqlEntryItem(CArchive* archive, const SendRec& record, int32_t index, const std::string& key,
                  const std::string& notes);

    HRESULT STDMETHODCALLTYPE Save(VARIANT target, VARIANT type) override;
    HRESULT STDMETHODCALLTYPE Delete() override;
    HRESULT STDMETHODCALLTYPE Move(Archive*, VARIANT_BOOL) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE Transfer(Archive*, IMessageItem2** out) override;
    HRESULT STDMETHODCALLTYPE Send() override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE get_Attachments(Attachments** out) override;

    bool FieldPropertyFile(char*, size_t) override { return false; }
    bool HasEntryFiles() const override { return false; }
    std::string* HeldNotes() override { return &m_notes; }

private:
    HRESULT Fail(ErrorText text, HRESULT hr);
    // The row's key, and the FileName made from it (or from the index for rows without keys).
    void TakeRow(int32_t index, const std::string& key);

    CArchive* m_archive; // kept alive as the item's parent
    int32_t m_index;
    std::string m_key;
    std::string m_notes;
};

} // namespace knapi
