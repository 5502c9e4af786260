// Address books and categories: the readers of the server's replies, the user and group books and an
// archive's contacts against the embedded server, the books' collection members and their progress.
#include "common/files.h"
#include "common/variants.h"
#include "../core/accountfixture.h"
#include "../core/comref.h"
#include "core/archive.h"
#include "items/addressbooks.h"
#include "items/addresses.h"
#include <cstring>
#include <string>
#include <vector>

using namespace testvariants;
using kntest::Ref;
using kntest::Arg;
using kntest::Dispatch;
using knapi::CategoryName;
using knapi::UserListRow;

namespace {

// Calls the given getter through the member pointer, so one helper reads any text property; a
// failing getter yields a marker text that cannot equal any expected value, so the check fails
// visibly instead of reading an unset BSTR.
std::wstring Get(Address* a, HRESULT (STDMETHODCALLTYPE Address::*getter)(BSTR*))
{
    BSTR text = nullptr;
    if (FAILED((a->*getter)(&text))) return L"(failed)";
    return Text(text);
}

// Starts at -1 so a get_Count that returns S_OK without writing its result still shows up as a
// mismatch against the expected count.
template <class Collection>
LONG Count(Collection* c)
{
    LONG n = -1;
    EXPECT_EQ(c->get_Count(&n), S_OK);
    return n;
}

// A scripted server of category names: each reply is (count, text, continuation it hands back).
struct CategoryReply {
    int count;
    const char* text;
    // The continuation value this reply writes back into the caller's slot, which the next request
    // then passes in again.
    uint32_t next;
};

// Records the continuation of every request before answering, and keeps counting calls after its
// scripted replies run out, so a test can check how often the reader asked and from where it went
// on.
struct CategoryScript {
    std::vector<CategoryReply> replies;
    std::vector<uint32_t> continuationsSeen;
    int calls = 0;
    int operator()(uint32_t* continuation, char* buffer, int size)
    {
        continuationsSeen.push_back(*continuation);
        // Past the last scripted reply the server answers with a count of 0, which the reader
        // takes as the end of the list.
        if (calls >= static_cast<int>(replies.size())) {
            ++calls;
            return 0;
        }
        const CategoryReply& r = replies[calls++];
        strncpy(buffer, r.text, static_cast<size_t>(size));
        *continuation = r.next;
        return r.count;
    }
};

std::vector<CategoryName> Read(CategoryScript& script)
{
    // The lambda holds the script by reference, so the calls and continuations it records stay
    // readable after the reader returns.
    return knapi::ReadCategoryNames([&script](uint32_t* c, char* b, int s) { return script(c, b, s); });
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// The reply readers

TEST(CategoryNames, NamesTakeTheirBitsInOrder)
{
    // One reply with count 3 and continuation 5; the names get bits 1 << 0, 1 << 1 and 1 << 2,
    // that is 1, 2 and 4.
    CategoryScript script;
    script.replies = {{3, "Kunden\tLieferanten\tPresse", 5}};
    std::vector<CategoryName> names = Read(script);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(names[0].name, "Kunden");
    EXPECT_EQ(names[0].bit, 1u);
    EXPECT_EQ(names[1].name, "Lieferanten");
    EXPECT_EQ(names[1].bit, 2u);
    EXPECT_EQ(names[2].name, "Presse");
    EXPECT_EQ(names[2].bit, 4u);
    // The second request goes on from where the first reply left off, and its empty answer ends it.
    EXPECT_EQ(script.continuationsSeen, (std::vector<uint32_t>{0, 5}));
}

TEST(CategoryNames, CountLimitsTheNamesTaken)
{
    // The reply's count decides how many TAB-separated names are taken, whatever the text holds:
    // "A\tB\tC" with count 2 gives two names, and a count of 0 takes none.
    struct Case {
        CategoryReply reply;
        size_t expected;
    } cases[] = {
        {{2, "A\tB\tC", 0}, 2},
        {{1, "A\tB", 0}, 1},
        {{3, "A\tB\t", 0}, 3}, // a trailing TAB leaves an empty last name
        {{0, "A\tB", 0}, 0},
    };
    for (const Case& c : cases) {
        CategoryScript script;
        script.replies = {c.reply};
        EXPECT_EQ(Read(script).size(), c.expected) << c.reply.text;
    }
}

TEST(CategoryNames, FifteenNamesEndTheLoad)
{
    // Fifteen names fill bits 1 through 1 << 14 in one reply; the reader then stops even though
    // the reply offered continuation 1, so calls stays 1 and "never asked" is never read.
    std::string text;
    for (int i = 0; i < 15; ++i) text += "K" + std::to_string(i) + "\t";
    CategoryScript script;
    script.replies = {{15, text.c_str(), 1}, {1, "never asked", 0}};
    std::vector<CategoryName> names = Read(script);
    ASSERT_EQ(names.size(), 15u);
    EXPECT_EQ(names[14].bit, 1u << 14);
    EXPECT_EQ(script.calls, 1);
}

TEST(CategoryNames, NamesBeyondTheLastBitAreNotTaken)
{
    std::string text;
    // Forty names in one reply, but only 32 are kept, one for each bit of a 32-bit mask, so the
    // last kept name has bit 1 << 31, that is 0x80000000.
    for (int i = 0; i < 40; ++i) text += "K\t";
    CategoryScript script;
    script.replies = {{40, text.c_str(), 1}};
    std::vector<CategoryName> names = Read(script);
    ASSERT_EQ(names.size(), 32u);
    EXPECT_EQ(names.back().bit, 0x80000000u);
}

TEST(CategoryNames, ServerThatNeverEndsIsLeftAfterABoundedNumberOfReplies)
{
    // One name without TAB does not advance the bit, so only the reply bound stops this server.
    int calls = 0;
    std::vector<CategoryName> names = knapi::ReadCategoryNames([&calls](uint32_t*, char* buffer, int) {
        ++calls;
        strcpy(buffer, "A");
        return 1;
    });
    // The bounds are loose on purpose of the check: the test only needs that the reader asked more
    // than once and gave up after some finite number of replies, not the exact bound.
    EXPECT_GT(calls, 1);
    EXPECT_LT(calls, 100000);
    for (const CategoryName& n : names) EXPECT_EQ(n.bit, 1u);
}

TEST(UserListRows, RowsAreReadWithinTheirLimits)
{
    auto block = [](uint8_t length, uint32_t uid, uint32_t flags, const char* text) {
        std::string b(1, static_cast<char>(length));
        b.append(reinterpret_cast<const char*>(&uid), 4);
        b.append(reinterpret_cast<const char*>(&flags), 4);
        b.append(text);
        b.push_back(0);
        return b;
    };
    // Each case gives the raw row, the byte limit handed to the reader, the length it must report
    // and the fields it must fill.
    struct Case {
        const char* what;
        std::string row;
        int limit; // -1: the whole row
        int length;
        const char* name;
        uint32_t uid, flags;
        const char* address;
    } cases[] = {
        {"whole row", std::string("alice\0", 6) + block(21, 7, 3, "alice@x.org"), -1, 27, "alice", 7, 3, "alice@x.org"},
        {"block without address", std::string("bob\0", 4) + block(9, 2, 0, "").substr(0, 9), -1, 13, "bob", 2, 0, ""},
        {"block shorter than its fields", std::string("c\0", 2) + std::string("\x03\x01\x02", 3), -1, 5, "c", 0, 0, ""},
        {"block beyond the reply", std::string("d\0", 2) + block(200, 9, 1, "d@x.org"), 14, 14, "d", 9, 1, "d@x"},
        {"address text without end", std::string("e\0", 2) + block(12, 4, 0, "abcdef").substr(0, 12), -1, 14, "e", 4, 0,
         "abc"},
        {"name running to the end", "nameonly", 8, 8, "nameonly", 0, 0, ""},
    };
    for (const Case& c : cases) {
        UserListRow row;
        // A limit of -1 stands for the full size of the row string, NULs included.
        int limit = c.limit < 0 ? static_cast<int>(c.row.size()) : c.limit;
        EXPECT_EQ(knapi::ReadUserListRow(reinterpret_cast<const uint8_t*>(c.row.data()), limit, row), c.length)
            << c.what;
        EXPECT_EQ(row.name, c.name) << c.what;
        EXPECT_EQ(row.uid, c.uid) << c.what;
        EXPECT_EQ(row.flags, c.flags) << c.what;
        EXPECT_EQ(row.address, c.address) << c.what;
    }
}

// ---------------------------------------------------------------------------------------------------
// Against the server

namespace {

class AddressBookTest : public kntest::AccountTest {
protected:
    // Stops before logging on when the base setup already failed fatally; user 2's mail address is
    // set before LogOn so the account sees it when it lists users.
    void SetUp() override
    {
        AccountTest::SetUp();
        if (HasFatalFailure()) return;
        // bob never logged on; his data is what an administrator left for him.
        SetUserData(2, "MailAddress", "bob@example.org");
        ASSERT_EQ(LogOn(), S_OK);
    }

    // A contact entry in the archive, made the way a client adds one.
    void AddContact(Archive* archive, const wchar_t* name, const wchar_t* email, KnPreferredMessageTypes preferred,
                    uint32_t category, const wchar_t* fax = L"")
    {
        // Builds the contact through the same setters a client uses, then writes it into the
        // archive, which AddToContacts takes as a dispatch variant.
        auto* a = new knapi::CAddress(nullptr, Object());
        a->AddRef();
        Ref<knapi::CAddress> keep(a);
        a->SetDisplayName(name);
        a->SetEMail(email);
        a->SetFax(fax);
        a->SetPreferredType(preferred);
        a->SetCategoryBits(category);
        Arg target(Dispatch(archive));
        ASSERT_EQ(a->AddToContacts(target.v), S_OK);
    }
};

} // namespace

TEST_F(AddressBookTest, LocalAddressBookListsTheUsersOfTheServer)
{
    // The log is cleared first so the search below only sees the requests made while the book is
    // fetched.
    ClearLog();
    Ref<AddressBook> book;
    ASSERT_EQ(m_account->get_LocalAddressBook(book.Put()), S_OK);
    // Two users: alice with uid 1, who has no mail address set, and bob with uid 2, whose address
    // came from SetUp.
    ASSERT_EQ(Count(book.get()), 2);
    // The user list is asked for with the users' query flag.
    EXPECT_NE(ReadLog().find("code=38 sub=35"), std::string::npos) << ReadLog();

    struct Expected {
        const wchar_t* name;
        LONG uid;
        const wchar_t* mail;
    } expected[] = {{L"alice", 1, L""}, {L"bob", 2, L"bob@example.org"}};
    for (LONG i = 0; i < 2; ++i) {
        Arg index(Long(i));
        Ref<Address> a;
        ASSERT_EQ(book->Item(index.v, a.Put()), S_OK);
        EXPECT_EQ(Get(a.get(), &Address::get_DisplayName), expected[i].name);
        EXPECT_EQ(Get(a.get(), &Address::get_EMail), expected[i].mail);
        // The address text also serves as fax, phone and SMS number.
        EXPECT_EQ(Get(a.get(), &Address::get_FaxNumber), expected[i].mail);
        EXPECT_EQ(Get(a.get(), &Address::get_PhoneNumber), expected[i].mail);
        EXPECT_EQ(Get(a.get(), &Address::get_SMSNumber), expected[i].mail);
        LONG uid = -1;
        EXPECT_EQ(a->get_UID(&uid), S_OK);
        EXPECT_EQ(uid, expected[i].uid);
        // Type and preferred type are preset to fax values so the checks show that the getters
        // really wrote the e-mail values.
        KnAddressTypes type = KnAddressFax;
        a->get_Type(&type);
        EXPECT_EQ(type, KnAddressEMail);
        KnPreferredMessageTypes preferred = KnMessageFax;
        a->get_PreferredType(&preferred);
        EXPECT_EQ(preferred, KnMessageEMail);
        Ref<IDispatch> parent;
        ASSERT_EQ(a->get_Parent(parent.Put()), S_OK);
        EXPECT_EQ(parent.get(), static_cast<IDispatch*>(book.get()));
    }

    Ref<IDispatch> parent;
    ASSERT_EQ(book->get_Parent(parent.Put()), S_OK);
    EXPECT_EQ(parent.get(), static_cast<IDispatch*>(m_account));
    Ref<Account> account;
    ASSERT_EQ(book->get_Account(account.Put()), S_OK);
    EXPECT_EQ(account.get(), m_account);
}

TEST_F(AddressBookTest, LocalAddressIsALocalUser)
{
    Ref<AddressBook> book;
    ASSERT_EQ(m_account->get_LocalAddressBook(book.Put()), S_OK);
    Arg zero(Long(0));
    Ref<Address> a;
    ASSERT_EQ(book->Item(zero.v, a.Put()), S_OK);
    Ref<LocalUser> user;
    ASSERT_EQ(a->QueryInterface(__uuidof(LocalUser), reinterpret_cast<void**>(user.Put())), S_OK);
    LONG connections = -1;
    EXPECT_EQ(user->get_ConnectionCount(&connections), S_OK);
    EXPECT_EQ(connections, 0); // the flags word of the server's row
    // The phone pointer is preset to a non-null value so the check shows the getter overwrote it
    // with an empty string.
    BSTR phone = reinterpret_cast<BSTR>(1);
    ASSERT_EQ(user->get_PhoneNumber(&phone), S_OK);
    EXPECT_EQ(Text(phone), L"");
    Ref<Account> account;
    ASSERT_EQ(user->get_Account(account.Put()), S_OK);
    EXPECT_EQ(account.get(), m_account);
    // The address itself still answers as an address, and a plain address is no local user.
    Ref<Address> again;
    EXPECT_EQ(a->QueryInterface(__uuidof(Address), reinterpret_cast<void**>(again.Put())), S_OK);
    // A plain address made directly, not through a book, must refuse the LocalUser interface.
    auto* plain = new knapi::CAddress(nullptr, Object());
    plain->AddRef();
    Ref<knapi::CAddress> keep(plain);
    Ref<LocalUser> none;
    EXPECT_EQ(plain->QueryInterface(__uuidof(LocalUser), reinterpret_cast<void**>(none.Put())), E_NOINTERFACE);
}

TEST_F(AddressBookTest, ItemAndArchiveRefusals)
{
    Ref<AddressBook> book;
    ASSERT_EQ(m_account->get_LocalAddressBook(book.Put()), S_OK);
    struct Case {
        VARIANT index;
        HRESULT expected;
    } cases[] = {
        {Short(-1), E_FAIL}, // read as 65535
        {Long(-1), E_FAIL},
        {Long(2), E_FAIL}, // Count
        {Bstr(L"0"), E_FAIL},
        {Double(0), E_FAIL},
        {Short(1), S_OK},
        {Long(0), S_OK},
    };
    for (auto& c : cases) {
        Arg index(c.index);
        Ref<Address> a;
        // Error info is cleared before each call so the description read afterwards can only come
        // from that call; on refusal the out pointer is also set to null.
        SetErrorInfo(0, nullptr);
        EXPECT_EQ(book->Item(index.v, a.Put()), c.expected) << V_VT(&index.v);
        if (c.expected == E_FAIL) {
            EXPECT_EQ(a.get(), nullptr);
            EXPECT_EQ(ErrorDescription(), L"Norix: Bad Parameter");
        }
    }

    // Preset to a non-null value so the check shows get_Archive clears it when the local book
    // refuses.
    Archive* archive = reinterpret_cast<Archive*>(1);
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(book->get_Archive(&archive), E_FAIL);
    EXPECT_EQ(archive, nullptr);
    EXPECT_EQ(ErrorDescription(), L"Norix: Local Addressbook does not persist within an archive");
    EXPECT_EQ(book->get_Count(nullptr), E_POINTER);
}

TEST_F(AddressBookTest, AddressKeepsItsBookAlive)
{
    Ref<AddressBook> book;
    ASSERT_EQ(m_account->get_LocalAddressBook(book.Put()), S_OK);
    // An index that arrives by reference, as a script variable does.
    LONG one = 1;
    VARIANT index;
    V_VT(&index) = VT_I4 | VT_BYREF;
    V_I4REF(&index) = &one;
    Ref<Address> bob;
    ASSERT_EQ(book->Item(index, bob.Put()), S_OK);
    // The caller's book reference is dropped here; the address still reads its name and its parent
    // still answers with both users, so the address holds its book.
    book.Reset();
    EXPECT_EQ(Get(bob.get(), &Address::get_DisplayName), L"bob");
    Ref<IDispatch> parent;
    ASSERT_EQ(bob->get_Parent(parent.Put()), S_OK);
    Ref<AddressBook> again;
    ASSERT_EQ(parent->QueryInterface(__uuidof(AddressBook), reinterpret_cast<void**>(again.Put())), S_OK);
    EXPECT_EQ(Count(again.get()), 2);
}

TEST_F(AddressBookTest, EnumeratorVisitsEveryAddress)
{
    Ref<AddressBook> book;
    ASSERT_EQ(m_account->get_LocalAddressBook(book.Put()), S_OK);
    Ref<IUnknown> unknown;
    ASSERT_EQ(book->get__NewEnum(unknown.Put()), S_OK);
    Ref<IEnumVARIANT> e;
    ASSERT_EQ(unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(e.Put())), S_OK);
    std::vector<std::wstring> names;
    VARIANT v;
    VariantInit(&v);
    // Takes one element per call until Next stops returning S_OK; the QueryInterface reference is
    // released and VariantClear drops the variant's own reference on each pass.
    while (e->Next(1, &v, nullptr) == S_OK) {
        EXPECT_EQ(V_VT(&v), VT_DISPATCH);
        Address* a = nullptr;
        if (V_VT(&v) == VT_DISPATCH &&
            SUCCEEDED(V_DISPATCH(&v)->QueryInterface(__uuidof(Address), reinterpret_cast<void**>(&a)))) {
            names.push_back(Get(a, &Address::get_DisplayName));
            a->Release();
        }
        VariantClear(&v);
    }
    // The enumerator yields the addresses in the same order as Item.
    EXPECT_EQ(names, (std::vector<std::wstring>{L"alice", L"bob"}));
}

TEST_F(AddressBookTest, GroupsAreListedWithTheGroupsFlag)
{
    ClearLog();
    Ref<AddressBook> groups;
    ASSERT_EQ(m_account->get_Groups(groups.Put()), S_OK);
    // The embedded server keeps no groups.
    EXPECT_EQ(Count(groups.get()), 0);
    Archive* archive = nullptr;
    // Like the local book, the group book is not held in an archive and refuses get_Archive.
    EXPECT_EQ(groups->get_Archive(&archive), E_FAIL);
    EXPECT_EQ(archive, nullptr);
    EXPECT_NE(ReadLog().find("code=38 sub=35"), std::string::npos) << ReadLog();
}

TEST_F(AddressBookTest, CategoriesOfABook)
{
    Ref<AddressBook> book;
    ASSERT_EQ(m_account->get_LocalAddressBook(book.Put()), S_OK);
    // The log is cleared after the book is fetched so only the category request is searched for.
    ClearLog();
    Ref<AddressCategories> categories;
    ASSERT_EQ(book->get_AddressCategories(categories.Put()), S_OK);
    EXPECT_NE(ReadLog().find("code=35 sub=28"), std::string::npos) << ReadLog();
    // The embedded server defines no categories.
    EXPECT_EQ(Count(categories.get()), 0);
    Ref<IDispatch> parent;
    ASSERT_EQ(categories->get_Parent(parent.Put()), S_OK);
    EXPECT_EQ(parent.get(), static_cast<IDispatch*>(book.get()));
    Ref<Account> account;
    ASSERT_EQ(categories->get_Account(account.Put()), S_OK);
    EXPECT_EQ(account.get(), m_account);
    Arg zero(Long(0));
    Ref<AddressCategory> category;
    SetErrorInfo(0, nullptr);
    // With no categories, index 0 fails, and the error info names the categories collection as its
    // source.
    EXPECT_EQ(categories->Item(zero.v, category.Put()), E_FAIL);
    IErrorInfo* info = nullptr;
    ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
    BSTR source = nullptr;
    info->GetSource(&source);
    info->Release();
    EXPECT_EQ(Text(source), L"NorixSOBJAPI.AddressCategories");

    // A category made by a list holds its OEM name and its bit.
    auto* made = new knapi::CAddressCategory(parent.get(), Object(), "Gesch\x84" "ft", 8);
    made->AddRef();
    Ref<AddressCategory> keep(made);
    BSTR name = nullptr;
    ASSERT_EQ(made->get_Name(&name), S_OK);
    EXPECT_EQ(Text(name), L"Gesch\u00e4ft");
    LONG bit = 0;
    EXPECT_EQ(made->get_Bit(&bit), S_OK);
    EXPECT_EQ(bit, 8);
}

TEST_F(AddressBookTest, ArchiveBookListsItsContacts)
{
    std::string path;
    Ref<knapi::CArchive> archive(MakeUserArchive("kontakte", path));
    Archive* face = static_cast<Archive*>(archive.get());
    // Anna gets a fax number and category 2; Carl uses the empty default fax and category 5, so
    // both values must come back per contact.
    AddContact(face, L"Anna Berg", L"anna@example.org", KnMessageFax, 2, L"030 1");
    AddContact(face, L"Carl Dorn", L"carl@example.org", KnMessageEMail, 5);

    Ref<AddressBook> book;
    ASSERT_EQ(face->get_AddressBook(book.Put()), S_OK);
    ASSERT_EQ(Count(book.get()), 2);
    struct Expected {
        const wchar_t* name;
        const wchar_t* mail;
        const wchar_t* fax;
        KnPreferredMessageTypes preferred;
        LONG category;
    } expected[] = {{L"Anna Berg", L"anna@example.org", L"030 1", KnMessageFax, 2},
                    {L"Carl Dorn", L"carl@example.org", L"", KnMessageEMail, 5}};
    for (LONG i = 0; i < 2; ++i) {
        Arg index(Long(i));
        Ref<Address> a;
        ASSERT_EQ(book->Item(index.v, a.Put()), S_OK);
        EXPECT_EQ(Get(a.get(), &Address::get_DisplayName), expected[i].name);
        EXPECT_EQ(Get(a.get(), &Address::get_EMail), expected[i].mail);
        EXPECT_EQ(Get(a.get(), &Address::get_FaxNumber), expected[i].fax);
        // Preset to SMS, which neither contact uses, so the check shows get_PreferredType wrote
        // the stored value.
        KnPreferredMessageTypes preferred = KnMessageSMS;
        a->get_PreferredType(&preferred);
        EXPECT_EQ(preferred, expected[i].preferred);
        LONG category = -1;
        a->get_Category(&category);
        EXPECT_EQ(category, expected[i].category);
        // Reaches the implementation object behind the interface; entry numbers follow the order
        // the contacts were added, 0 then 1.
        knapi::CAddress* own = knapi::OwnObject<knapi::CAddress>(a.get());
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->EntryNumber(), i);
    }

    // The book knows its archive, so an address leads to its contact.
    Ref<Archive> back;
    ASSERT_EQ(book->get_Archive(back.Put()), S_OK);
    EXPECT_EQ(back.get(), face);
    Ref<IDispatch> parent;
    ASSERT_EQ(book->get_Parent(parent.Put()), S_OK);
    EXPECT_EQ(parent.get(), static_cast<IDispatch*>(face));
    Arg one(Long(1));
    Ref<Address> carl;
    ASSERT_EQ(book->Item(one.v, carl.Put()), S_OK);
    Ref<AddressItem> contact;
    ASSERT_EQ(carl->get_AddressItem(contact.Put()), S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(contact->get_DisplayName(&name), S_OK);
    EXPECT_EQ(Text(name), L"Carl Dorn");
}

TEST_F(AddressBookTest, BookOutlivesTheCallersArchive)
{
    std::string path;
    Ref<knapi::CArchive> archive(MakeUserArchive("kontakte", path));
    AddContact(static_cast<Archive*>(archive.get()), L"Anna Berg", L"anna@example.org", KnMessageEMail, 0);
    Ref<AddressBook> book;
    ASSERT_EQ(archive->get_AddressBook(book.Put()), S_OK);
    // The caller drops its archive; the book still hands out a working archive whose ID is a BSTR
    // and still counts the one contact.
    archive.Reset();
    Ref<Archive> back;
    ASSERT_EQ(book->get_Archive(back.Put()), S_OK);
    VARIANT id;
    VariantInit(&id);
    ASSERT_EQ(back->get_ID(&id), S_OK);
    EXPECT_EQ(V_VT(&id), VT_BSTR);
    VariantClear(&id);
    EXPECT_EQ(Count(book.get()), 1);
}

TEST_F(AddressBookTest, PersonalAndGlobalBooksReachTheirArchives)
{
    struct Case {
        KnArchiveTypes type;
        // The member pointer picks which account getter opens the book for that archive type.
        HRESULT (STDMETHODCALLTYPE Account::*book)(AddressBook**);
        const wchar_t* name;
    } cases[] = {
        {KnArchivePersonalAddress, &Account::get_PersonalAddressBook, L"Persoenlich"},
        {KnArchiveAddress, &Account::get_GlobalAddressBook, L"Global"},
    };
    for (const Case& c : cases) {
        Ref<Archive> archive;
        ASSERT_EQ(m_account->GetSpecialArchive(c.type, archive.Put()), S_OK);
        // One contact is added to each special archive, and the matching book must list exactly
        // that one.
        AddContact(archive.get(), c.name, L"x@example.org", KnMessageEMail, 0);
        Ref<AddressBook> book;
        ASSERT_EQ((m_account->*c.book)(book.Put()), S_OK);
        ASSERT_EQ(Count(book.get()), 1) << c.type;
        Arg zero(Long(0));
        Ref<Address> a;
        ASSERT_EQ(book->Item(zero.v, a.Put()), S_OK);
        EXPECT_EQ(Get(a.get(), &Address::get_DisplayName), c.name);
    }
}

namespace {

// Records every progress message as a (wParam, lParam) pair; answer is what the window returns to
// the row report (20, 25), all other reports get 0.
struct ProgressLog {
    std::vector<std::pair<WPARAM, LPARAM>> calls;
    LRESULT answer = 0;
};

// The log is found through the window's user data, set right after the window is made; other
// messages go to the default procedure.
LRESULT CALLBACK ProgressProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_APP + 7) {
        auto* log = reinterpret_cast<ProgressLog*>(GetWindowLongPtrA(window, GWLP_USERDATA));
        log->calls.emplace_back(wParam, lParam);
        return (wParam == 20 && lParam == 25) ? log->answer : 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

TEST_F(AddressBookTest, ListingReportsProgressAndCanBeCancelled)
{
    std::string path;
    Ref<knapi::CArchive> archive(MakeUserArchive("viele", path));
    for (int i = 0; i < 25; ++i) {
        std::wstring name = L"Kontakt " + std::to_wstring(i);
        AddContact(static_cast<Archive*>(archive.get()), name.c_str(), L"k@example.org", KnMessageEMail, 0);
    }
    WNDCLASSA wc = {};
    wc.lpfnWndProc = ProgressProc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "AddressBookProgress";
    // A message-only window is enough to receive the reports; the result of RegisterClassA is not
    // checked, and CreateWindowA below fails the test if the class is not usable.
    RegisterClassA(&wc);
    HWND window = CreateWindowA("AddressBookProgress", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    ProgressLog log;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&log));
    VARIANT result;
    VariantInit(&result);
    // The window handle travels as a Long variant; command 34 receives the window and command 35
    // the message number it will be sent.
    Arg handle(Long(static_cast<LONG>(reinterpret_cast<intptr_t>(window)))), message(Long(WM_APP + 7));
    ASSERT_EQ(m_account->ExecCommand(34, handle.v, &result), S_OK);
    ASSERT_EQ(m_account->ExecCommand(35, message.v, &result), S_OK);

    Ref<AddressBook> book;
    ASSERT_EQ(archive->get_AddressBook(book.Put()), S_OK);
    EXPECT_EQ(Count(book.get()), 25);
    using Call = std::pair<WPARAM, LPARAM>;
    // With 25 contacts the reports are (0, 25) at the start, (20, 25) after the twentieth row and
    // (25, 25) at the end.
    EXPECT_EQ(log.calls, (std::vector<Call>{{0, 25}, {20, 25}, {25, 25}}));

    // An answer of 2 to a row message stops the reading after that row.
    log.calls.clear();
    // Answering 2 to the (20, 25) report leaves 21 contacts in the book, yet the closing (25, 25)
    // report is still sent.
    log.answer = 2;
    ASSERT_EQ(archive->get_AddressBook(book.Put()), S_OK);
    EXPECT_EQ(Count(book.get()), 21);
    EXPECT_EQ(log.calls, (std::vector<Call>{{0, 25}, {20, 25}, {25, 25}}));

    Arg off(Long(0));
    // A window of 0 switches the reports off before the window and its log, a local of this test,
    // go away.
    m_account->ExecCommand(34, off.v, &result);
    DestroyWindow(window);
    UnregisterClassA("AddressBookProgress", wc.hInstance);
}

TEST_F(AddressBookTest, EmptyArchiveGivesAnEmptyBook)
{
    std::string path;
    Ref<knapi::CArchive> archive(MakeUserArchive("leer", path));
    Ref<AddressBook> book;
    ASSERT_EQ(archive->get_AddressBook(book.Put()), S_OK);
    EXPECT_EQ(Count(book.get()), 0);
    // A null out pointer is refused with E_POINTER rather than creating a book.
    EXPECT_EQ(archive->get_AddressBook(nullptr), E_POINTER);
}
