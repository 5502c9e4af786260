// Address books: read-only lists of addresses. The local book and the groups book list the server's
// users and groups; an archive's book lists the contacts of an address archive. The categories are the
// names the server defines for addresses, each with the bit an address carries in its category bits.
#pragma once
#include "core/automation.h"
#include "core/itemfactory.h"
#include "core/errortexts.h"
#include "core/ptrarray.h"
#include "items/addresses.h"
#include "knapi32.h"
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <windows.h>

namespace knapi {

class CAccount;
class CArchive;

// The query flags of the user-list request: users, groups.
const uint32_t kUserListUsers = 16;
const uint32_t kUserListGroups = 32;

// An entry of the server's user or group list. Asked for LocalUser it answers a new CLocalUser made
// from its flags word.
class CLocalAddress : public CAddress {
public:
    CLocalAddress(IDispatch* parent, CAccount* account, uint32_t uid = 0) : CAddress(parent, account, uid) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;

    uint32_t FlagsWord() const { return m_flagsWord; }
    void SetFlagsWord(uint32_t flags) { m_flagsWord = flags; }

private:
    uint32_t m_flagsWord = 0;
};

// What every book shares: the list of addresses (each held by one internal reference) and the account.
class CAddressBookBase : public CAutomationImpl<AddressBook> {
public:
    CAddressBookBase(IDispatch* parent, CAccount* account);
    ~CAddressBookBase() override;

    HRESULT STDMETHODCALLTYPE Item(VARIANT index, Address** out) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_AddressCategories(::AddressCategories** out) override;

    CAccount* AccountObject() const { return m_account; }
    int ItemCount() const { return m_items.count; }
    // The address at the index (no reference), NULL outside the book.
    CAddress* ItemAt(int index) const;
    // Takes the address into the book with one internal reference; its index, -1 on failure. A failure
    // gives that reference back, so an address that no one else holds is gone by then.
    int Append(CAddress* address);

protected:
    HRESULT RaiseError(ErrorText text);

    PtrArray m_items; // CAddress*
    CAccount* m_account;
};

// The server's users (query flag 16) or groups (32), loaded once when made.
class CLocalAddressBook : public CAddressBookBase {
public:
    CLocalAddressBook(CAccount* account, uint32_t queryFlag = kUserListUsers);

    // Fails: the list lives on the server, not in an archive.
    HRESULT STDMETHODCALLTYPE get_Archive(::Archive** out) override;

private:
    void LoadLocalAddressBook(uint32_t queryFlag);
};

class CGroupsAddressBook : public CLocalAddressBook {
public:
    explicit CGroupsAddressBook(CAccount* account) : CLocalAddressBook(account, kUserListGroups) {}
};

// The contacts of an archive; made empty, its maker fills it. Holds one reference to the archive.
class CAddressBook : public CAddressBookBase {
public:
    CAddressBook(IDispatch* parent, CAccount* account, Archive* archive);
    ~CAddressBook() override;

    HRESULT STDMETHODCALLTYPE get_Archive(::Archive** out) override;

    Archive* ArchiveObject() const { return m_archive.Get(); }

private:
    ComRef<Archive> m_archive;
};

class CAddressCategory : public CAutomationImpl<AddressCategory> {
public:
    // name: OEM text.
    CAddressCategory(IDispatch* categories, CAccount* account, const char* name, uint32_t bit);

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_Bit(LONG* out) override;

    const std::wstring& NameText() const { return m_name; }
    uint32_t BitValue() const { return m_bit; }

private:
    CAccount* m_account;
    std::wstring m_name;
    uint32_t m_bit;
};

// The categories the server defines, loaded once when made.
class CAddressCategories : public CAutomationImpl<AddressCategories> {
public:
    CAddressCategories(IDispatch* book, CAccount* account);
    ~CAddressCategories() override;

    HRESULT STDMETHODCALLTYPE Item(VARIANT index, AddressCategory** out) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;

    int ItemCount() const { return m_items.count; }

private:
    PtrArray m_items; // CAddressCategory*
    CAccount* m_account;
};

// One category as the server's name replies give it: the OEM name and its bit.
struct CategoryName {
    std::string name;
    uint32_t bit;
};

// One reply of the category names: the count, the TAB-separated names and the continuation for the
// next reply. Returns false when the request failed.
using CategoryReplyFn = std::function<int(uint32_t* continuation, char* buffer, int size)>;
// The category names of the replies in order, with their bits.
std::vector<CategoryName> ReadCategoryNames(const CategoryReplyFn& reply);

// One row of the user-list reply, read from at most `limit` bytes: name, UID, flags word and address
// text. Returns the row's length, 0 when nothing of it fits.
struct UserListRow {
    std::string name;
    uint32_t uid = 0;
    uint32_t flags = 0;
    std::string address;
};
int ReadUserListRow(const uint8_t* row, int limit, UserListRow& out);

} // namespace knapi
