// The logged-on user: the rules for phone number, out-mail addresses and display text, and the user
// object against the embedded server with the data the server keeps for alice.
#include "common/files.h"
#include "common/settings_guards.h"
#include "common/variants.h"
#include "../core/accountfixture.h"
#include "../core/comref.h"
#include "core/account.h"
#include "items/contactitem.h"
#include "items/contactrecord.h"
#include "items/users.h"
#include <cstring>
#include <string>
#include <utility>
#include <vector>

using namespace testvariants;
using kntest::Ref;

namespace {

// Calls any BSTR getter through a member pointer and turns the result into a wide string; a failed
// call yields "(failed)", so an expectation shows a readable mismatch instead of reading an unset
// BSTR.
template <class T>
std::wstring Get(T* object, HRESULT (STDMETHODCALLTYPE T::*getter)(BSTR*))
{
    BSTR text = nullptr;
    if (FAILED((object->*getter)(&text))) return L"(failed)";
    return Text(text);
}

// The registry path under HKEY_CURRENT_USER where the phone-number test writes the ECTFrom
// setting.
const char kSettingsKey[] = "SOFTWARE\\Zarvo\\Zarvo Orlenta\\Settings";

} // namespace

// ---------------------------------------------------------------------------------------------------
// The rules

TEST(UserRules, PhoneNumberFromReplyAndSetting)
{
    // In the expected results, a reply starting with '!' gives the rest of the reply, even an
    // empty rest. An empty reply gives the setting. Any other first character gives the setting,
    // and the rest of the reply only when the setting is empty.
    struct Case {
        const char* reply;
        const char* setting;
        const char* expected;
    } cases[] = {
        {"!", "0301", ""}, // a reply of "!" alone wins over the setting
        {"!0401", "0301", "0401"},
        {"", "0301", "0301"},
        {"x0401", "0301", "0301"},
        {"x0401", "", "0401"},
        {"", "", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(knapi::ChoosePhoneNumber(c.reply, c.setting), c.expected) << c.reply << " / " << c.setting;
}

TEST(UserRules, OutMailAddressesKeepPartsWithAnAtSign)
{
    // In the expected results, ';' and ',' both separate, blanks and tabs around a part are
    // dropped, and parts without '@' (such as "kein-at") vanish, so separators alone give an empty
    // list.
    struct Case {
        const char* text;
        std::vector<std::string> expected;
    } cases[] = {
        {" alice@a.org ; kein-at ;alice@b.org", {"alice@a.org", "alice@b.org"}},
        {"a@x.org,b@y.org;c@z.org", {"a@x.org", "b@y.org", "c@z.org"}},
        {"\talice@a.org\t", {"alice@a.org"}},
        {";,;", {}},
        {"", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(knapi::SplitOutMailAddresses(c.text), c.expected) << c.text;
}

TEST(UserRules, DisplayTextEndsAtTheFirstTab)
{
    // A leading tab gives an empty text, and text without a tab comes back whole.
    EXPECT_EQ(knapi::UserRecordDisplayText("Alice Adler\tBuchhaltung\tx"), "Alice Adler");
    EXPECT_EQ(knapi::UserRecordDisplayText("Alice Adler"), "Alice Adler");
    EXPECT_EQ(knapi::UserRecordDisplayText("\tx"), "");
}

// ---------------------------------------------------------------------------------------------------
// Against the server

namespace {

class UserTest : public kntest::AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // Stops before writing user data when the account fixture failed fatally.
        if (HasFatalFailure()) return;
        // These values for user 1 are what the later tests expect back: the Trustees flags, the
        // display text up to its tab, the mail address, and the two out-mail addresses that
        // contain an '@'.
        SetUserData("Options", "16388");
        SetUserData("DisplayText", "Alice Adler\tBuchhaltung");
        SetUserData("MailAddress", "alice@example.org");
        SetUserData("OutMailAddresses", "alice@a.org; kein-at ;alice@b.org");
    }
    void SetUserData(const char* key, const char* value)
    {
        // Always writes for user 1, the ID alice gets and the number in PersonalFolder's path.
        AccountTest::SetUserData(1, key, value);
    }
    Ref<User> UserOf()
    {
        Ref<User> user;
        EXPECT_EQ(m_account->get_User(user.Put()), S_OK);
        // The pointer is taken out of the local with std::exchange, so the local no longer holds
        // it, and is handed to the returned Ref.
        return Ref<User>(std::exchange(user.p, nullptr));
    }
    // The folder of user 1 below the archive root; the VCard tests write uservcf.adr here.
    std::string PersonalFolder() const { return ArchiveRoot() + "user\\00000001"; }

};

} // namespace

TEST_F(UserTest, UserDescribesTheLoggedOnUser)
{
    ASSERT_EQ(LogOn(), S_OK);
    Ref<User> user = UserOf();
    ASSERT_NE(user.get(), nullptr);
    EXPECT_EQ(Get(user.get(), &User::get_Name), L"alice");
    LONG id = 0, trustees = 0;
    EXPECT_EQ(user->get_ID(&id), S_OK);
    EXPECT_EQ(id, 1);
    EXPECT_EQ(user->get_Trustees(&trustees), S_OK);
    EXPECT_EQ(trustees, KnTrusteeAccessAllJobs | KnTrusteeDisablePGP);
    EXPECT_EQ(Get(user.get(), &User::get_MailAddress), L"alice@example.org");
    Ref<IDispatch> parent;
    ASSERT_EQ(user->get_Parent(parent.Put()), S_OK);
    // The parent is compared as the account's IDispatch pointer, so the user must hand back the
    // account object itself.
    EXPECT_EQ(parent.get(), static_cast<IDispatch*>(m_account));
    Ref<Account> account;
    ASSERT_EQ(user->get_Account(account.Put()), S_OK);
    EXPECT_EQ(account.get(), m_account);
    // A null out-pointer must be refused with E_POINTER rather than written through.
    BSTR* nowhere = nullptr;
    EXPECT_EQ(user->get_Name(nowhere), E_POINTER);

    // Every call hands out a copy of its own, which answers User2 as well.
    Ref<User> second = UserOf();
    // Each get_User call returns a distinct object.
    EXPECT_NE(second.get(), user.get());
    Ref<User2> two;
    EXPECT_EQ(user->QueryInterface(__uuidof(User2), reinterpret_cast<void**>(two.Put())), S_OK);
}

TEST_F(UserTest, DisplayTextFeedsNewEntriesButNotCopies)
{
    ASSERT_EQ(LogOn(), S_OK);
    // Prefilled with "x", so a call that wrote nothing would fail the check below.
    char display[64] = "x";
    Object()->UserDisplayString(display, sizeof display);
    EXPECT_STREQ(display, "Alice Adler");
    ASSERT_NE(Object()->UserObject(), nullptr);
    // The account's own user object keeps the display text cut at the first tab of "Alice
    // Adler\tBuchhaltung".
    EXPECT_STREQ(Object()->UserObject()->DisplayText(), "Alice Adler");
    Ref<User> user = UserOf();
    knapi::CUser* copy = knapi::OwnObject<knapi::CUser>(user.get());
    ASSERT_NE(copy, nullptr);
    // The copy from get_User has no display text but keeps the name.
    EXPECT_STREQ(copy->DisplayText(), "");
    EXPECT_STREQ(copy->NameText(), "alice");
}

TEST_F(UserTest, OlderServerHasNoDisplayText)
{
    // With the server's Version set to 2060, the display string comes back empty after logon.
    SetServerSetting("Version", "2060");
    ASSERT_EQ(LogOn(), S_OK);
    char display[64] = "x";
    Object()->UserDisplayString(display, sizeof display);
    EXPECT_STREQ(display, "");
}

TEST_F(UserTest, OutMailAddressesCarryTheUsersName)
{
    ASSERT_EQ(LogOn(), S_OK);
    Ref<User> user = UserOf();
    Ref<User2> two;
    ASSERT_EQ(user->QueryInterface(__uuidof(User2), reinterpret_cast<void**>(two.Put())), S_OK);
    Ref<Addresses> list;
    ASSERT_EQ(two->get_OutMailAddresses(list.Put()), S_OK);
    LONG count = 0;
    ASSERT_EQ(list->get_Count(&count), S_OK);
    // Two, not three: "kein-at" from the stored value has no '@' and is dropped.
    ASSERT_EQ(count, 2);
    const wchar_t* expected[] = {L"alice@a.org", L"alice@b.org"};
    for (LONG i = 0; i < count; ++i) {
        VARIANT index = Long(i);
        Ref<Address> a;
        ASSERT_EQ(list->Item(index, a.Put()), S_OK);
        EXPECT_EQ(Get(a.get(), &Address::get_EMail), expected[i]);
        // Every address carries the user's name as its display name, not a name of its own.
        EXPECT_EQ(Get(a.get(), &Address::get_DisplayName), L"alice");
    }
    Ref<IDispatch> parent;
    ASSERT_EQ(list->get_Parent(parent.Put()), S_OK);
    Ref<IUnknown> a, b;
    parent->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(a.Put()));
    two->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(b.Put()));
    // COM identity is compared through IUnknown, since the parent may be handed out as a different
    // interface pointer than User2.
    EXPECT_EQ(a.get(), b.get());
}

TEST_F(UserTest, PhoneNumberFallsBackToTheSetting)
{
    testsupport::RegistryTreeGuard guard(HKEY_CURRENT_USER, kSettingsKey);
    ASSERT_EQ(LogOn(), S_OK);
    Ref<User> user = UserOf();
    // The embedded server has no phone numbers of its own.
    EXPECT_EQ(Get(user.get(), &User::get_PhoneNumber), L"");
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // Ten bytes are the nine characters plus the terminating zero.
    RegSetValueExA(key, "ECTFrom", 0, REG_SZ, reinterpret_cast<const BYTE*>("030 12345"), 10);
    RegCloseKey(key);
    // The same user object now answers with the setting, so the value is read on each call and not
    // fixed at logon.
    EXPECT_EQ(Get(user.get(), &User::get_PhoneNumber), L"030 12345");
}

TEST_F(UserTest, VCardIsReadFromTheUsersFile)
{
    ASSERT_EQ(LogOn(), S_OK);
    Ref<User> user = UserOf();
    {
        // Without the file the card is empty.
        Ref<AddressItem> card;
        ASSERT_EQ(user->get_VCard(card.Put()), S_OK);
        ASSERT_NE(card.get(), nullptr);
        EXPECT_EQ(Get(card.get(), &AddressItem::get_DisplayName), L"");
    }
    knapi::AddressRecord record = {};
    knapi::SetAddressField(record, "Alice Adler", 4);
    knapi::SetAddressField(record, "alice@example.org", 41);
    // The file is the raw record followed by extra bytes, which the card is expected to read as
    // its notes.
    std::string bytes(reinterpret_cast<const char*>(&record), sizeof record);
    bytes += "Notizen \x84";
    testsupport::WriteAll(PersonalFolder() + "\\uservcf.adr", bytes);

    Ref<AddressItem> card;
    ASSERT_EQ(user->get_VCard(card.Put()), S_OK);
    EXPECT_EQ(Get(card.get(), &AddressItem::get_DisplayName), L"Alice Adler");
    EXPECT_EQ(Get(card.get(), &AddressItem::get_EMail), L"alice@example.org");
    // The test expects the trailing byte \x84 to come back as U+00E4.
    EXPECT_EQ(Get(card.get(), &AddressItem::get_Notes), L"Notizen \u00e4");
    Ref<IDispatch> parent;
    ASSERT_EQ(card->get_Parent(parent.Put()), S_OK);
    Ref<IUnknown> a, b;
    parent->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(a.Put()));
    user->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(b.Put()));
    // The card's parent must be the same COM object as the user it came from.
    EXPECT_EQ(a.get(), b.get());

    // A file shorter than a record gives an empty card.
    testsupport::WriteAll(PersonalFolder() + "\\uservcf.adr", bytes.substr(0, 100));
    ASSERT_EQ(user->get_VCard(card.Put()), S_OK);
    EXPECT_EQ(Get(card.get(), &AddressItem::get_DisplayName), L"");
}

TEST_F(UserTest, VCardWithoutPersonalArchiveIsEmpty)
{
    ASSERT_EQ(LogOn(), S_OK);
    Ref<User> user = UserOf();
    // The personal archive is gone (moved away, so that the logon's folders do not come back).
    std::string folder = PersonalFolder();
    ASSERT_TRUE(MoveFileA(folder.c_str(), (folder + ".weg").c_str()));
    // Clears the thread's error info, so the ErrorDescription check reflects only get_VCard.
    SetErrorInfo(0, nullptr);
    Ref<AddressItem> card;
    EXPECT_EQ(user->get_VCard(card.Put()), S_OK);
    ASSERT_NE(card.get(), nullptr);
    EXPECT_EQ(Get(card.get(), &AddressItem::get_DisplayName), L"");
    // A missing archive must give an empty card without leaving an error description set.
    EXPECT_EQ(ErrorDescription(), L""); // no failure is left behind
    MoveFileA((folder + ".weg").c_str(), folder.c_str());
}

TEST_F(UserTest, AnonymousAccountHasNoUser)
{
    // Logs on as ANONYMOUS with empty name and password, which gives an account without a user.
    ASSERT_EQ(LogOn(L"", L"", L"ANONYMOUS"), S_OK);
    // Preset to a non-null value, so the check below proves that get_User clears its out-pointer
    // on failure.
    User* user = reinterpret_cast<User*>(1);
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(m_account->get_User(&user), E_FAIL);
    EXPECT_EQ(user, nullptr);
    // The failure must leave a description behind.
    EXPECT_NE(ErrorDescription(), L"");
    char display[8] = "x";
    Object()->UserDisplayString(display, sizeof display);
    EXPECT_STREQ(display, "");
}

TEST_F(UserTest, UserOutlivesLogoffAsACopy)
{
    ASSERT_EQ(LogOn(), S_OK);
    Ref<User> user = UserOf();
    ASSERT_EQ(m_account->Logoff(), S_OK);
    // The copy keeps what it was made with; the account's own user is gone.
    EXPECT_EQ(Get(user.get(), &User::get_Name), L"alice");
    // After Logoff the account has no user object, while copies made earlier still answer.
    EXPECT_EQ(Object()->UserObject(), nullptr);
    User* none = nullptr;
    EXPECT_EQ(m_account->get_User(&none), E_FAIL);
}
