// The SQL side of the contacts: the mapping between a row of an SQL address archive and the contact
// record, the contact of a row (CAddressItemSQL), the address of a row (CSQLAddress) and the address
// book of an SQL archive (CSQLAddressBook).
#pragma once
#include "core/itemfactory.h"
#include "core/sqlbridge.h"
#include "items/addressbooks.h"
#include "items/addresses.h"
#include "items/contactitem.h"
#include "items/contactrecord.h"
#include <cstdint>

namespace knapi {

class CArchive;

// The row's column of the contact's notes.
const int kSqlNotesColumn = 45;

// The contact record of a row: the mapped columns as OEM fields, the display name made from the names
// when the row has none. E_INVALIDARG for a row of fewer than KNSQL_ROW_COLUMNS columns.
HRESULT SqlRowToAddressRecord(AddressRecord& record, const SqlRow& row);
// The row of a contact record (ANSI); the notes column is the caller's. E_INVALIDARG for a short row.
HRESULT AddressRecordToSqlRow(const AddressRecord& record, SqlRow& row);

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

} // namespace knapi
