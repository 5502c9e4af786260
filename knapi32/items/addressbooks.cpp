// Address books and address categories.
#include "items/addressbooks.h"
#include "owners.h"
#include "core/errortexts.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/enumerators.h"
#include "core/fieldobjects.h"
#include "core/requests.h"
#include "core/textconv.h"
#include "items/users.h"
#include <cstring>
#include <new>
#include <vector>

namespace knapi {

namespace {

// Source names given with the automation errors that the books and the category list raise.
const wchar_t kBookSource[] = L"NorixSOBJAPI.AddressBook";
const wchar_t kCategoriesSource[] = L"NorixSOBJAPI.AddressCategories";

const int kKindEntry = 34;
const int kKindFolder = 35;
const int kKindCategories = 28;
const uint32_t kUserListQuery = 1;
const uint32_t kNothingFollows = 2;
const uint32_t kTagName = 0x10010000;
const uint32_t kTagUserBlock = 0x2C150000;
const int kCategoryReplyBytes = 512;
const uint32_t kLastCategoryIndex = 15;
const uint32_t kCategoryBits = 32;
// A server that never says "no more" must not keep a listing going for ever.
const int kMaxReplies = 4096;
// kNumbersPerCall is the batch size of each entry-number call; kRowsPerQuery is how many entries
// one show query asks for.
const int kNumbersPerCall = 40;
const int kRowsPerQuery = 20;
const uint32_t kContactSelection = 0x08038FFB;
// The progress answer that stops an archive book listing.
const LRESULT kCancelListing = 2;
// A text or block that starts inside the reply ends inside this zero padding, whatever the server sent.
const int kReplyPadding = 512;

// The index of the book's and the category list's Item: VT_I4, or VT_I2 taken as unsigned (also by
// reference, as script variables arrive); false for any other type or an index outside the list.
bool IndexOf(const VARIANT& value, LONG count, LONG& index)
{
    // VariantCopyInd unwraps a by-reference value into a copy, which ComVariant clears on return.
    // VT_I2 is read as unsigned, so -1 becomes 65535 and falls outside any list shorter than that.
    ComVariant v;
    if (FAILED(VariantCopyInd(&v.v, const_cast<VARIANT*>(&value)))) return false;
    bool typed = true;
    if (V_VT(&v.v) == VT_I4) index = V_I4(&v.v);
    else if (V_VT(&v.v) == VT_I2) index = static_cast<uint16_t>(V_I2(&v.v));
    else typed = false;
    return typed && index >= 0 && index < count;
}

HRESULT CountOut(LONG* out, int count)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = count;
    return S_OK;
}

uint32_t ReadU32(const uint8_t* p)
{
    uint32_t value;
    memcpy(&value, p, sizeof value);
    return value;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Reply readers

int ReadUserListRow(const uint8_t* row, int limit, UserListRow& out)
{
    // A row is a zero-terminated name followed by a block whose first byte is the block's length,
    // counting that byte; a length byte of 0 counts as 1. Bytes 1 to 4 hold the uid, 5 to 8 the
    // flags, and the rest a zero-terminated address. For example, name "ab" with a 12-byte block
    // gives position 3, reads uid, flags and three address bytes, and returns 15. A block running
    // past limit is cut at limit. A name without a terminator returns limit, and only a null row
    // or a limit of zero or less returns 0.
    out = UserListRow();
    if (!row || limit <= 0) return 0;
    const uint8_t* end = static_cast<const uint8_t*>(memchr(row, 0, static_cast<size_t>(limit)));
    int nameLength = end ? static_cast<int>(end - row) : limit;
    out.name.assign(reinterpret_cast<const char*>(row), static_cast<size_t>(nameLength));
    int position = nameLength + 1;
    if (position >= limit) return limit;
    const uint8_t* block = row + position;
    int blockLength = block[0] ? block[0] : 1;
    if (blockLength > limit - position) blockLength = limit - position;
    if (blockLength >= 5) out.uid = ReadU32(block + 1);
    if (blockLength >= 9) out.flags = ReadU32(block + 5);
    if (blockLength > 9) {
        const uint8_t* text = block + 9;
        const uint8_t* stop = static_cast<const uint8_t*>(memchr(text, 0, static_cast<size_t>(blockLength - 9)));
        size_t length = stop ? static_cast<size_t>(stop - text) : static_cast<size_t>(blockLength - 9);
        out.address.assign(reinterpret_cast<const char*>(text), length);
    }
    return position + blockLength;
}

// Replies are read until one returns nothing, kMaxReplies have been read, or the bit index reaches
// kLastCategoryIndex or kCategoryBits. Within a reply the names are tab-separated, each getting
// the bit 1 << j, and a tab after a name moves j on. For example, "A\tB" gives A bit 1 and B bit
// 2.
std::vector<CategoryName> ReadCategoryNames(const CategoryReplyFn& reply)
{
    std::vector<CategoryName> names;
    uint32_t continuation = 0;
    uint32_t j = 0;
    for (int replies = 0; replies < kMaxReplies; ++replies) {
        char buffer[kCategoryReplyBytes + 1] = {};
        int n = reply(&continuation, buffer, kCategoryReplyBytes);
        if (n <= 0) break;
        // The extra byte stays zero, so strchr and std::string always stop inside the buffer.
        buffer[kCategoryReplyBytes] = 0;
        const char* p = buffer;
        // A category needs a bit of its own; names beyond the last bit are not taken.
        for (int taken = 0; taken < n && j < kCategoryBits; ++taken) {
            const char* tab = strchr(p, '\t');
            if (!tab) {
                names.push_back({std::string(p), 1u << j});
                break;
            }
            names.push_back({std::string(p, tab), 1u << j});
            ++j;
            p = tab + 1;
        }
        if (j == kLastCategoryIndex || j >= kCategoryBits) break;
    }
    return names;
}

// ---------------------------------------------------------------------------------------------------
// CLocalAddress

HRESULT CLocalAddress::QueryInterface(REFIID riid, void** out)
{
    // Asking for LocalUser returns a new CLocalUser on every call, not this object. It is built
    // from the same account and flags word, so it has an identity of its own; every other
    // interface is answered by CAddress.
    if (riid != __uuidof(LocalUser)) return CAddress::QueryInterface(riid, out);
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    CLocalUser* user = new (std::nothrow) CLocalUser(GetOuterDispatch(), m_account, m_flagsWord);
    if (!user) return E_OUTOFMEMORY;
    user->AddRef();
    *out = static_cast<LocalUser*>(user);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// The books

CAddressBookBase::CAddressBookBase(IDispatch* parent, CAccount* account) : CAutomationImpl(parent), m_account(account)
{
    PtrArrayInit(&m_items);
}

CAddressBookBase::~CAddressBookBase() { PtrArrayRelease(&m_items); }

HRESULT CAddressBookBase::RaiseError(ErrorText text)
{
    RaiseAutomationError(__uuidof(AddressBook), text, kBookSource);
    return E_FAIL;
}

CAddress* CAddressBookBase::ItemAt(int index) const
{
    if (index < 0 || index >= m_items.count) return nullptr;
    return static_cast<CAddress*>(static_cast<CAutomationObject*>(m_items.items[index]));
}

// The book holds an internal reference to each address. When the array cannot grow, that reference
// is given back and -1 is returned.
int CAddressBookBase::Append(CAddress* address)
{
    if (!address) return -1;
    address->InternalAddRef();
    int index = PtrArrayAdd(&m_items, static_cast<CAutomationObject*>(address));
    if (index < 0) address->InternalRelease();
    return index;
}

HRESULT CAddressBookBase::Item(VARIANT index, Address** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    LONG i = -1;
    if (!IndexOf(index, m_items.count, i)) return RaiseError(ErrorText::BadParameter);
    // IndexOf has already checked that i lies inside the list, so ItemAt cannot return null here.
    CAddress* address = ItemAt(i);
    address->AddRef();
    *out = static_cast<Address*>(address);
    return S_OK;
}

HRESULT CAddressBookBase::get__NewEnum(IUnknown** out)
{
    return MakeCollectionEnum(GetOuterDispatch(), static_cast<ULONG>(m_items.count), out);
}

HRESULT CAddressBookBase::get_Count(LONG* out) { return CountOut(out, m_items.count); }

HRESULT CAddressBookBase::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

HRESULT CAddressBookBase::get_AddressCategories(::AddressCategories** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // Each call builds a new category list, which asks the server for the names in its
    // constructor.
    CAddressCategories* categories = new (std::nothrow) CAddressCategories(GetOuterDispatch(), m_account);
    if (!categories) return E_OUTOFMEMORY;
    categories->AddRef();
    *out = categories;
    return S_OK;
}

CLocalAddressBook::CLocalAddressBook(CAccount* account, uint32_t queryFlag)
    : CAddressBookBase(static_cast<::Account*>(account), account)
{
    // The whole book is loaded in the constructor, with the account as its parent; without an
    // account handle it stays empty.
    LoadLocalAddressBook(queryFlag);
}

void CLocalAddressBook::LoadLocalAddressBook(uint32_t queryFlag)
{
    if (!m_account || !m_account->Handle()) return;
    static const uint32_t tags[3] = {kTagName, kTagUserBlock, 0};
    // The reply buffer has kReplyPadding zero bytes beyond kShowReplySize and is cleared before
    // each query. Row reads that run past the filled part therefore meet zeros.
    std::vector<uint8_t> reply(kShowReplySize + kReplyPadding);
    uint32_t continuation = 0;
    for (int replies = 0; replies < kMaxReplies; ++replies) {
        std::fill(reply.begin(), reply.end(), 0);
        uint32_t next = 0, status = 0;
        // Asks for folder-kind show records under an empty path, with the name and user-block
        // tags, and with queryFlag combined with kUserListQuery.
        int n = m_account->QueryShowRecords(reply.data(), "", kKindFolder, &continuation, 1, tags, 3,
                                            queryFlag | kUserListQuery, &next, &status);
        if (n <= 0) break;
        int offset = kShowReplyRowOffset;
        for (int i = 0; i < n && offset < kShowReplySize; ++i) {
            UserListRow row;
            int length = ReadUserListRow(reply.data() + offset, kShowReplySize - offset, row);
            if (length <= 0) break;
            offset += length;
            CLocalAddress* address = new (std::nothrow) CLocalAddress(GetOuterDispatch(), m_account, row.uid);
            if (!address) break;
            address->SetFlagsWord(row.flags);
            address->SetNameAndEMail(row.name.c_str(), row.address.c_str());
            // The fax, phone and SMS numbers all take the row's address text, widened from ANSI.
            std::vector<wchar_t> number(row.address.size() + 1);
            AnsiToWide(number.data(), row.address.c_str(), static_cast<int>(number.size()));
            address->SetFax(number.data());
            address->SetPhone(number.data());
            address->SetSMS(number.data());
            Append(address);
        }
        // A continuation the server hands back unchanged would list the same rows again.
        if (next == 0 || (status & kNothingFollows) || next == continuation) break;
        continuation = next;
    }
}

HRESULT CLocalAddressBook::get_Archive(::Archive** out)
{
    // A local book belongs to no archive: out is cleared when writable, and an automation error is
    // raised.
    if (IsWritablePointer(out)) *out = nullptr;
    return RaiseError(ErrorText::LocalBookNotInArchive);
}

CAddressBook::CAddressBook(IDispatch* parent, CAccount* account, Archive* archive)
    : CAddressBookBase(parent, account), m_archive(ComRef<Archive>::Share(archive))
{
}

CAddressBook::~CAddressBook()
{
    // The archive goes first: the addresses may still reach it while they are given back.
    m_archive.Reset();
}

HRESULT CAddressBook::get_Archive(::Archive** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = ComRef<Archive>::Share(m_archive.Get()).Detach();
    return S_OK;
}

namespace {

// The contacts' entry numbers of the archive, as many as the server counts.
std::vector<uint32_t> ListContactNumbers(CAccount* account, const char* path)
{
    std::vector<uint32_t> numbers;
    WorkingFolder folder(account, path);
    RecordQuery query = {};
    uint32_t windowEnd = 0xFFFFFFFFu, selection = kContactSelection;
    uint8_t* raw = reinterpret_cast<uint8_t*>(&query);
    // Bytes 16 and 20 of the query are set to 0xFFFFFFFF and to the contact selection mask. The
    // same query is passed to every call.
    memcpy(raw + 16, &windowEnd, sizeof windowEnd);
    memcpy(raw + 20, &selection, sizeof selection);
    bool first = true;
    size_t total = 0;
    uint32_t batch[kNumbersPerCall];
    for (int calls = 0; calls < kMaxReplies; ++calls) {
        int got = QBGetRecNosEx(account->Handle(), path, kKindEntry, batch, &query, kNumbersPerCall);
        if (got <= 0) break;
        // The total counted in the first answer caps the list. Entry numbers of 0xFFFFFFFF are
        // skipped.
        if (first) total = query.total;
        first = false;
        for (int i = 0; i < got && i < kNumbersPerCall && numbers.size() < total; ++i)
            if (batch[i] != 0xFFFFFFFFu) numbers.push_back(batch[i]);
    }
    return numbers;
}

} // namespace

HRESULT MakeArchiveAddressBook(CArchive* archive, AddressBook** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!archive) return E_POINTER;
    CAccount* account = archive->AccountObject();
    Archive* face = static_cast<Archive*>(static_cast<Archive2*>(archive));
    // The archive is both the parent and the archive of the book. The book is handed out before
    // loading, so an account without a handle gives an empty book with S_OK.
    CAddressBook* book = new (std::nothrow) CAddressBook(face, account, face);
    if (!book) return E_OUTOFMEMORY;
    book->AddRef();
    *out = book;
    if (!account || !account->Handle()) return S_OK;

    std::vector<uint32_t> numbers = ListContactNumbers(account, archive->Path());
    if (numbers.empty()) return S_OK;
    const int total = static_cast<int>(numbers.size());
    account->NotifyProgress(0, total);

    static const uint32_t tags[10] = {0x10010000, 0x0C1B0000, 0x04110000, 0x28100A00, 0x28102800,
                                      0x28102900, 0x28103000, 0x28102B00, 0x28102A00, 0};
    std::vector<uint8_t> reply(kShowReplySize + kReplyPadding);
    int row = 0;
    bool stop = false;
    // Entries are shown kRowsPerQuery at a time; for example, 45 numbers take queries of 20, 20
    // and 5.
    for (int start = 0; start < total && !stop; start += kRowsPerQuery) {
        int count = total - start < kRowsPerQuery ? total - start : kRowsPerQuery;
        std::fill(reply.begin(), reply.end(), 0);
        uint32_t next = 0, status = 0;
        int n = account->QueryShowRecords(reply.data(), archive->Path(), kKindEntry, &numbers[start], count, tags, 10,
                                          0, &next, &status);
        if (n <= 0) break;
        int offset = kShowReplyRowOffset;
        for (int i = 0; i < n && i < count && offset < kShowReplySize; ++i, ++row) {
            int length = ShowRowLength(tags, 10, reply.data() + offset, kShowReplySize - offset);
            if (length <= 0) break;
            CAddress* address = new (std::nothrow) CAddress(static_cast<AddressBook*>(book), account);
            if (!address) {
                stop = true;
                break;
            }
            DecodeAddressTags(address, tags, 10, reply.data() + offset);
            address->SetEntryNumber(static_cast<int>(numbers[start + i]));
            book->Append(address);
            offset += length;
            // Row counts across all queries, so progress is reported at rows 20, 30, 40 and so on.
            // A kCancelListing answer stops the whole listing, and the addresses already appended
            // stay in the book.
            if (row >= 20 && row % 10 == 0 && account->NotifyProgress(row, total) == kCancelListing) {
                stop = true;
                break;
            }
        }
    }
    // The final progress report is sent even after a cancel or a failed query.
    account->NotifyProgress(total, total);
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// Categories

CAddressCategory::CAddressCategory(IDispatch* categories, CAccount* account, const char* name, uint32_t bit)
    : CAutomationImpl(categories), m_account(account), m_bit(bit)
{
    size_t n = name ? strlen(name) : 0;
    std::vector<wchar_t> wide(n + 1);
    // The name arrives in the OEM code page and is stored as wide text; a null name becomes empty.
    OemToWide(wide.data(), name ? name : "", static_cast<int>(n + 1));
    m_name = wide.data();
}

HRESULT CAddressCategory::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

HRESULT CAddressCategory::get_Name(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = SysAllocString(m_name.c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CAddressCategory::get_Bit(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = static_cast<LONG>(m_bit);
    return S_OK;
}

CAddressCategories::CAddressCategories(IDispatch* book, CAccount* account) : CAutomationImpl(book), m_account(account)
{
    PtrArrayInit(&m_items);
    // The names are listed in the constructor; without an account or handle the list stays empty.
    ApiHandle* handle = account ? account->Handle() : nullptr;
    if (!handle) return;
    std::vector<CategoryName> names = ReadCategoryNames([handle](uint32_t* continuation, char* buffer, int size) {
        return QBGetSANamesA(handle, kKindCategories, 0, continuation, buffer, size, 0);
    });
    for (const CategoryName& name : names) {
        CAddressCategory* category =
            new (std::nothrow) CAddressCategory(GetOuterDispatch(), account, name.name.c_str(), name.bit);
        if (!category) break;
        category->InternalAddRef();
        // A category the array cannot take has its internal reference given back.
        if (PtrArrayAdd(&m_items, static_cast<CAutomationObject*>(category)) < 0) category->InternalRelease();
    }
}

CAddressCategories::~CAddressCategories() { PtrArrayRelease(&m_items); }

HRESULT CAddressCategories::Item(VARIANT index, AddressCategory** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    LONG i = -1;
    // An invalid index raises the categories' automation error and returns E_FAIL with out left
    // null.
    if (!IndexOf(index, m_items.count, i)) {
        RaiseAutomationError(__uuidof(AddressCategories), ErrorText::BadParameter, kCategoriesSource);
        return E_FAIL;
    }
    CAddressCategory* category = static_cast<CAddressCategory*>(static_cast<CAutomationObject*>(m_items.items[i]));
    category->AddRef();
    *out = category;
    return S_OK;
}

HRESULT CAddressCategories::get__NewEnum(IUnknown** out)
{
    return MakeCollectionEnum(GetOuterDispatch(), static_cast<ULONG>(m_items.count), out);
}

HRESULT CAddressCategories::get_Count(LONG* out) { return CountOut(out, m_items.count); }

HRESULT CAddressCategories::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

} // namespace knapi
