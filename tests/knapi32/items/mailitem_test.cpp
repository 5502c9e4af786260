// The mail item: its record members on their own, then saving, sending, replying, viewing and deleting
// against the embedded server.
#include "common/variants.h"
#include "../core/accountfixture.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/itemfactory.h"
#include "packedtime.h"
#include "propfile.h"
#include "sendrec.h"
#include "core/timeutil.h"
#include "typedstrings.h"
#include "items/addresses.h"
#include "items/mailitem.h"
#include "itemtests.h"
#include <oleauto.h>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace knapi;
using namespace testvariants;

namespace {

// Builds a zeroed record with the document type in the bits from 12 up, so documentType 2 gives
// Options 0x2000 and 7 gives 0x7000. Every other field stays zero for the caller to set.
SendRec MailRecord(int documentType = 2)
{
    SendRec r = {};
    r.Options = static_cast<uint16_t>(documentType << 12);
    return r;
}

// Writes text as the typed string with the given number into the record's string area of
// kSendRecStringsSize bytes, the same area GetSendRecString reads back from.
void SetString(SendRec& record, int number, const char* text)
{
    SetTypedString(record.Strings, kSendRecStringsSize, text, -1, number);
}

// True only when the query succeeds and also hands out a pointer. The extra reference is released
// at once, so the check leaves the object's count as it was.
bool Answers(IUnknown* object, REFIID iid)
{
    IUnknown* p = nullptr;
    if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&p))) || !p) return false;
    p->Release();
    return true;
}

// Returns a new MailItem reference, or null for a null item or one without that interface. The
// caller still owns its reference to item and must release it.
MailItem* AsMail(MessageItem* item)
{
    MailItem* mail = nullptr;
    if (item) item->QueryInterface(__uuidof(MailItem), reinterpret_cast<void**>(&mail));
    return mail;
}

// Items built straight from records on an archive made with null pointers and a path, so record
// members are read with no logon and no server.
class MailItemWithoutServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This AddRef is matched by the single Release in TearDown.
        m_archive = new CArchive(nullptr, nullptr, "C:\\nowhere", 0, -1);
        m_archive->AddRef();
    }
    void TearDown() override { m_archive->Release(); }

    // Builds a kind-2 item from the record as entry number entry, 7 unless given. job asks for a
    // job item instead of an archive entry, and the Waiting and put_Viewed checks tell the two
    // apart.
    MailItem* Item(const SendRec& record, int entry = 7, bool job = false)
    {
        MessageItem* item = nullptr;
        // EXPECT rather than ASSERT because the helper returns a value. A failure yields null,
        // which each caller checks.
        EXPECT_EQ(MakeRecordItem(m_archive, 2, record, entry, job, &item), S_OK);
        MailItem* mail = AsMail(item);
        if (item) item->Release();
        return mail;
    }

    CArchive* m_archive = nullptr;
};

TEST_F(MailItemWithoutServer, FactoriesHandOutTheMailItemForMailKinds)
{
    struct Case {
        int kind;
        bool mail;
    } cases[] = {{2, true}, {3, true}, {7, true}, {12, true}, {13, true}, {14, true}, {10, true},
                 {0, false}, {4, false}, {11, false}};
    // Kinds 2, 3, 7, 10, 12, 13 and 14 must answer MailItem, and 0, 4 and 11 must not. Every kind
    // answers MessageItem and none answers MailItemEx.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        MessageItem* item = nullptr;
        ASSERT_EQ(MakeRecordItem(m_archive, c.kind, MailRecord(), 4, false, &item), S_OK);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(Answers(item, __uuidof(MailItem)), c.mail);
        EXPECT_TRUE(Answers(item, __uuidof(MessageItem)));
        EXPECT_FALSE(Answers(item, __uuidof(MailItemEx)));
        item->Release();
    }
    MessageItem* fresh = nullptr;
    // An item made by type has no entry yet, which shows as _ID -1.
    ASSERT_EQ(MakeNewItem(m_archive, KnEMailItem, &fresh), S_OK);
    ASSERT_TRUE(Answers(fresh, __uuidof(MailItem)));
    VARIANT id;
    ASSERT_EQ(fresh->get__ID(&id), S_OK);
    EXPECT_EQ(V_I4(&id), -1);
    fresh->Release();
}

// Kind 11 answers no MailItem, as the factory cases show. ChangeType still turns it into a mail,
// but a new one with _ID -1 that keeps the link's archive as Parent. An entry of a mail kind keeps
// its number instead.
TEST_F(MailItemWithoutServer, ALinkBecomesANewMail)
{
    SendRec link = {};
    // Document type 5 in bits 12 to 14, that is Options 0x5000.
    link.Options = 5 << 12;
    MessageItem* item = nullptr;
    ASSERT_EQ(MakeRecordItem(m_archive, 11, link, 4, false, &item), S_OK);
    MessageItem* changed = nullptr;
    ASSERT_EQ(item->ChangeType(KnEMailItem, &changed), S_OK);
    MailItem* mail = AsMail(changed);
    ASSERT_NE(mail, nullptr);
    VARIANT id;
    ASSERT_EQ(mail->get__ID(&id), S_OK);
    EXPECT_EQ(V_I4(&id), -1) << "a new mail, not the link's entry";
    IDispatch* parent = nullptr;
    ASSERT_EQ(mail->get_Parent(&parent), S_OK);
    // Both casts reach the Archive interface of the same object, so the parent is checked by
    // pointer identity.
    EXPECT_EQ(parent, static_cast<IDispatch*>(static_cast<Archive*>(m_archive)));
    parent->Release();
    mail->Release();
    changed->Release();
    item->Release();
}

TEST_F(MailItemWithoutServer, TypeFollowsTheRecord)
{
    struct Case {
        const char* label;
        int documentType;
        uint8_t extDocType;
        uint32_t flags;
        KnItemTypes type;
    } cases[] = {
        {"e-mail", 2, 0, 0, KnEMailItem},
        {"fax", 0, 0, 0, KnFaxItem},
        {"zmail", 3, 0, 0, KnZMailItem},
        {"sms", 7, 0, 0, KnSMSItem},
        {"document type 5 with high nibble 0 gives 11", 5, 0x00, 0, KnEMailItem},
        {"fax with the appointment flag counts as e-mail", 0, 0, 0x10000000, KnEMailItem},
        {"sms with flag 0x40000 counts as e-mail", 7, 0, 0x40000, KnEMailItem},
    };
    // Each case sets document type, ExtDocType and Flags on an otherwise zero record. The type
    // depends on more than the document type: in the last two cases a flag turns a fax record and
    // an SMS record into e-mail.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SendRec r = MailRecord(c.documentType);
        r.ExtDocType = c.extDocType;
        r.Flags = c.flags;
        MailItem* item = Item(r);
        ASSERT_NE(item, nullptr);
        KnItemTypes type = KnUnknownItem;
        EXPECT_EQ(item->get_Type(&type), S_OK);
        EXPECT_EQ(type, c.type);
        item->Release();
    }
}

TEST_F(MailItemWithoutServer, RecordMembers)
{
    // Status, option, flag, error and time fields are set, then read back through the mail members
    // one by one. The record is used first as archive entry 5, then as a job.
    SendRec r = MailRecord(2);
    // With these Status bits and option 0x20 (Options becomes 0x2020), the item reports received,
    // viewed and external, but not waiting. The test does not separate which bit drives which
    // member.
    r.Status = 0x8 | 0x100;
    r.Options |= 0x20;
    r.Flags = 1048576;
    r.ErrorNo = 17;
    r.StatusTime = 1700000000;
    SetString(r, kSRRoutingID, "route 9");
    // The subject is stored as narrow bytes and converted to wide text on read; the expectation
    // below names the result.
    SetString(r, kSRSubject, "Gr\x81\xE1" "e");
    MailItem* item = Item(r, 5);
    ASSERT_NE(item, nullptr);

    BSTR text = nullptr;
    ASSERT_EQ(item->get_To(&text), S_OK);
    // kSRTo is still empty, so To falls back to the routing id just as Destination does.
    EXPECT_EQ(Text(text), L"route 9");
    ASSERT_EQ(item->get_Destination(&text), S_OK);
    EXPECT_EQ(Text(text), L"route 9") << "the routing id stands in for an empty recipient";
    ASSERT_EQ(item->get_Subject(&text), S_OK);
    EXPECT_EQ(Text(text), L"Gr\u00FC\u00DFe");
    long error = 0;
    EXPECT_EQ(item->get_Error(&error), S_OK);
    EXPECT_EQ(error, 17);
    KnMailFlags flags = static_cast<KnMailFlags>(0);
    EXPECT_EQ(item->get_Flags(&flags), S_OK);
    EXPECT_EQ(static_cast<long>(flags), 1048576);
    VARIANT_BOOL b = VARIANT_FALSE;
    EXPECT_EQ(item->get_Received(&b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
    EXPECT_EQ(item->get_Viewed(&b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
    EXPECT_EQ(item->get_IsExternal(&b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
    EXPECT_EQ(item->get_Waiting(&b), S_OK);
    EXPECT_EQ(b, VARIANT_FALSE);
    VARIANT when;
    ASSERT_EQ(item->get_StatusTime(&when), S_OK);
    EXPECT_EQ(V_VT(&when), VT_DATE);
    double expected = 0;
    // StatusTime holds a Unix time and is handed out as VT_DATE. The expected value comes from the
    // same UnixTimeToOleDate conversion rather than from a literal.
    UnixTimeToOleDate(1700000000, &expected);
    EXPECT_DOUBLE_EQ(V_DATE(&when), expected);
    // The subject is the item's own until it is saved.
    BSTR other = SysAllocString(L"neu");
    // put_Subject changes only the item's own text. The record's subject is not written until a
    // save.
    EXPECT_EQ(item->put_Subject(other), S_OK);
    SysFreeString(other);
    ASSERT_EQ(item->get_Subject(&text), S_OK);
    EXPECT_EQ(Text(text), L"neu");
    item->Release();

    // r is reused with its routing id still set. Destination now gives kSRTo in preference to the
    // routing id, and as a job the item reports Waiting.
    SetString(r, kSRTo, "an@x.de");
    item = Item(r, 5, true);
    ASSERT_EQ(item->get_Destination(&text), S_OK);
    EXPECT_EQ(Text(text), L"an@x.de");
    EXPECT_EQ(item->get_Waiting(&b), S_OK);
    EXPECT_EQ(b, VARIANT_TRUE);
    item->Release();
}

TEST_F(MailItemWithoutServer, MembersThatNeedARecord)
{
    // A new item has no record. Record-backed getters fail with E_FAIL, while members with a
    // default (Received, Flags, Type, Subject and the lists) still answer S_OK.
    MessageItem* made = nullptr;
    ASSERT_EQ(MakeNewItem(m_archive, KnEMailItem, &made), S_OK);
    MailItem* item = AsMail(made);
    made->Release();
    ASSERT_NE(item, nullptr);
    BSTR text = nullptr;
    EXPECT_EQ(item->get_To(&text), E_FAIL);
    EXPECT_EQ(item->get_Destination(&text), E_FAIL);
    EXPECT_EQ(item->get_TextSource(&text), E_FAIL);
    // Preset to 5 to show that get_Error clears its out-parameter to 0 even when it fails; the
    // Flags check below does the same with 5.
    long error = 5;
    EXPECT_EQ(item->get_Error(&error), E_FAIL);
    EXPECT_EQ(error, 0);
    VARIANT_BOOL b = VARIANT_TRUE;
    EXPECT_EQ(item->get_Viewed(&b), E_FAIL);
    EXPECT_EQ(item->get_IsExternal(&b), E_FAIL);
    EXPECT_EQ(item->get_Received(&b), S_OK);
    EXPECT_EQ(b, VARIANT_FALSE);
    VARIANT when;
    EXPECT_EQ(item->get_StatusTime(&when), E_FAIL);
    KnMailFlags flags = static_cast<KnMailFlags>(5);
    EXPECT_EQ(item->get_Flags(&flags), S_OK);
    EXPECT_EQ(static_cast<long>(flags), 0);
    KnItemTypes type = KnUnknownItem;
    EXPECT_EQ(item->get_Type(&type), S_OK);
    EXPECT_EQ(type, KnEMailItem);
    ASSERT_EQ(item->get_Subject(&text), S_OK);
    // An unset subject comes back as a null BSTR, not as an empty string.
    EXPECT_EQ(text, nullptr);
    // A new item has no sender and no record to make one from.
    Address* from = nullptr;
    EXPECT_EQ(item->get_From(&from), E_FAIL);
    // Lists and body exist for every item.
    Addresses* list = nullptr;
    ASSERT_EQ(item->get_Recipients(&list), S_OK);
    LONG count = -1;
    list->get_Count(&count);
    EXPECT_EQ(count, 0);
    list->Release();
    // A null out-pointer gives E_POINTER, not E_FAIL.
    EXPECT_EQ(item->get_Recipients(nullptr), E_POINTER);
    EXPECT_EQ(item->put_Viewed(VARIANT_TRUE), E_FAIL);
    item->Release();
}

TEST_F(MailItemWithoutServer, ChangeType)
{
    // An entry of a fax record changed to e-mail keeps its entry number, its parent and the
    // Options bits outside the document type. 0x8000 with type 0 becomes 0x8000 | 0x2000 = 0xA000.
    SendRec r = MailRecord(0);
    r.ExtDocType = 0x25;
    r.Options |= 0x8000; // outside the document type: kept
    MailItem* item = Item(r, 9);
    ASSERT_NE(item, nullptr);

    MessageItem* changed = nullptr;
    ASSERT_EQ(item->ChangeType(KnEMailItem, &changed), S_OK);
    ASSERT_NE(changed, nullptr);
    MailItem* mail = AsMail(changed);
    ASSERT_NE(mail, nullptr);
    KnItemTypes type = KnUnknownItem;
    EXPECT_EQ(mail->get_Type(&type), S_OK);
    EXPECT_EQ(type, KnEMailItem);
    VARIANT id;
    ASSERT_EQ(mail->get__ID(&id), S_OK);
    EXPECT_EQ(V_I4(&id), 9);
    // OwnObject reaches the implementing object behind the interface, so the changed item's record
    // can be read directly.
    SendRec* copy = OwnObject<CMailItemBase>(mail)->Record();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Options, 0xA000);
    IDispatch* parent = nullptr;
    ASSERT_EQ(mail->get_Parent(&parent), S_OK);
    EXPECT_EQ(parent, static_cast<IDispatch*>(static_cast<Archive*>(m_archive)));
    parent->Release();
    mail->Release();
    changed->Release();
    // The item itself keeps its type.
    EXPECT_EQ(item->get_Type(&type), S_OK);
    EXPECT_EQ(type, KnFaxItem);

    struct Case {
        const char* label;
        KnItemTypes type;
        HRESULT expected;
    } cases[] = {
        {"a fax is no target", KnFaxItem, E_FAIL},
        {"a calendar item is no target", KnCalendarItem, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The non-null sentinel shows that a refused change sets the out-parameter to null.
        changed = reinterpret_cast<MessageItem*>(1);
        EXPECT_EQ(item->ChangeType(c.type, &changed), c.expected);
        EXPECT_EQ(changed, nullptr);
    }
    item->Release();

    MessageItem* fresh = nullptr;
    ASSERT_EQ(MakeNewItem(m_archive, KnEMailItem, &fresh), S_OK);
    // changed is overwritten here and not checked again.
    EXPECT_EQ(fresh->ChangeType(KnEMailItem, &changed), E_FAIL) << "only an entry changes its type";
    fresh->Release();
}

// ---------------------------------------------------------------------------------------------------
// Against the embedded server

std::string ReadFile(const std::string& path)
{
    // A file that cannot be opened reads as empty text, because nothing is copied from the
    // unopened buffer.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int Count(const std::string& text, const std::string& part)
{
    int n = 0;
    // Each search restarts one character after the last match, so overlapping matches count: "aaa"
    // holds "aa" twice. The tests count log markers padded with spaces, so a code is not matched
    // inside a longer number.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Held jobs keep their files for the test to read.
void HoldJobs(MailItem* mail)
{
    MessageOptions* options = nullptr;
    ASSERT_EQ(mail->get_Options(&options), S_OK);
    // With UserHold set, a sent job keeps its file in the jobs folder, where Jobs and the send
    // tests read it.
    options->put_UserHold(VARIANT_TRUE);
    options->Release();
}

class MailItemTest : public kntest::AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // Logs on first, then makes the folder "mails"; its directory goes to m_path for the
        // archive.dat helpers.
        ASSERT_EQ(LogOn(), S_OK);
        m_folder = MakeUserArchive("mails", m_path);
        ASSERT_NE(m_folder, nullptr);
    }
    void TearDown() override
    {
        if (m_folder) m_folder->Release();
        AccountTest::TearDown();
    }

    // subject may be null, which leaves the subject unset.
    MailItem* NewMail(const wchar_t* subject)
    {
        MessageItem* made = nullptr;
        EXPECT_EQ(m_folder->NewItem(KnEMailItem, &made), S_OK);
        MailItem* mail = AsMail(made);
        if (made) made->Release();
        if (mail && subject) {
            BSTR s = SysAllocString(subject);
            mail->put_Subject(s);
            SysFreeString(s);
        }
        return mail;
    }

    // list chooses Recipients, CC or BCC through a member pointer. A type of -1 passes Missing for
    // the kind; otherwise the tests give 0 with e-mail addresses and 1 with fax numbers.
    static void AddTo(MailItem* mail, HRESULT (STDMETHODCALLTYPE MailItem::*list)(Addresses**), const wchar_t* text,
                      LONG type = -1)
    {
        Addresses* addresses = nullptr;
        ASSERT_EQ((mail->*list)(&addresses), S_OK);
        VARIANT address = Bstr(text);
        VARIANT kind = type < 0 ? Missing() : Long(type);
        LONG index = -1;
        EXPECT_TRUE(SUCCEEDED(addresses->Add(address, Missing(), kind, &index)));
        VariantClear(&address);
        addresses->Release();
    }

    static void SetBody(MailItem* mail, const wchar_t* text)
    {
        FormattedText* body = nullptr;
        ASSERT_EQ(mail->get_BodyText(&body), S_OK);
        BSTR b = SysAllocString(text);
        EXPECT_EQ(body->put_PlainText(b), S_OK);
        SysFreeString(b);
        body->Release();
    }

    // Each member gives its e-mail address, or "fax:" plus its fax number when the address is
    // empty. A member that cannot be fetched gives "?", so the vector's length still equals Count.
    // A list that cannot be fetched gives an empty vector.
    static std::vector<std::wstring> Emails(MailItem* mail, HRESULT (STDMETHODCALLTYPE MailItem::*list)(Addresses**))
    {
        std::vector<std::wstring> out;
        Addresses* addresses = nullptr;
        if (FAILED((mail->*list)(&addresses))) return out;
        LONG count = 0;
        addresses->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            Address* a = nullptr;
            if (FAILED(addresses->Item(Long(i), &a)) || !a) {
                out.push_back(L"?");
                continue;
            }
            BSTR text = nullptr;
            a->get_EMail(&text);
            std::wstring email = Text(text);
            if (email.empty()) {
                a->get_FaxNumber(&text);
                email = L"fax:" + Text(text);
            }
            out.push_back(email);
            a->Release();
        }
        addresses->Release();
        return out;
    }

    // The entries of the test folder's archive.dat.
    std::vector<SendRec> Entries()
    {
        // The integer division drops a trailing partial record. memcpy is skipped for an empty
        // file, so no copy is made from an empty buffer.
        std::string data = ReadFile(m_path + "\\archive.dat");
        std::vector<SendRec> out(data.size() / sizeof(SendRec));
        if (!out.empty()) memcpy(out.data(), data.data(), out.size() * sizeof(SendRec));
        return out;
    }

    // The job list's records (held jobs keep their files).
    std::vector<SendRec> Jobs()
    {
        // The same record layout as archive.dat, read from the share's JOBS folder.
        std::string data = ReadFile(ShareRoot() + "JOBS\\jobs.dat");
        std::vector<SendRec> out(data.size() / sizeof(SendRec));
        if (!out.empty()) memcpy(out.data(), data.data(), out.size() * sizeof(SendRec));
        return out;
    }

    MailItem* Entry(int number)
    {
        MessageItem* item = nullptr;
        // Looks up a folder entry by its number. A failed lookup is reported and gives null.
        EXPECT_EQ(m_folder->ItemFromID(Long(number), Long(34), &item), S_OK);
        MailItem* mail = AsMail(item);
        if (item) item->Release();
        return mail;
    }

    // A saved mail with one recipient as entry 0 of the folder.
    MailItem* SavedEntry(const wchar_t* subject)
    {
        // Builds a mail with one recipient and a fixed body, then saves it as an e-mail job.
        MailItem* mail = NewMail(subject);
        if (!mail) return nullptr;
        AddTo(mail, &MailItem::get_Recipients, L"bob@example.org");
        SetBody(mail, L"Hallo Bob");
        // An e-mail job: a store job without a data format is filed as the server's default kind.
        EXPECT_EQ(mail->Save(Missing(), Long(1)), S_OK);
        mail->Release();
        // Takes the newest record rather than number 0, because Delete leaves its record in
        // archive.dat. When a test saves again after deleting, as the rewrite cases do each round,
        // the new entry is the last one.
        return Entry(static_cast<int>(Entries().size()) - 1);
    }

    CArchive* m_folder = nullptr;
    std::string m_path;
};

TEST_F(MailItemTest, SaveWritesAStoreJobAndTheEntryReadsBack)
{
    // A Save on a new item hands in exactly one job and the server files it as entry 0. The
    // entry's subject, body and both lists must read back with their non-ASCII text intact.
    MailItem* mail = NewMail(L"Angebot \u20AC 5");
    ASSERT_NE(mail, nullptr);
    AddTo(mail, &MailItem::get_Recipients, L"bob@example.org");
    AddTo(mail, &MailItem::get_CC, L"carol@example.org");
    SetBody(mail, L"Zeile 1\r\nZeile 2 \u00E4\u00F6\u00FC");
    // Clearing the log first makes the count cover this save only.
    ClearLog();
    EXPECT_EQ(mail->Save(Missing(), Long(1)), S_OK);
    EXPECT_EQ(Count(ReadLog(), " code=90 "), 1) << "one job was handed in";
    mail->Release();

    std::vector<SendRec> entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    MailItem* entry = Entry(0);
    ASSERT_NE(entry, nullptr);
    BSTR text = nullptr;
    ASSERT_EQ(entry->get_Subject(&text), S_OK);
    EXPECT_EQ(Text(text), L"Angebot \u20AC 5");
    FormattedText* body = nullptr;
    ASSERT_EQ(entry->get_BodyText(&body), S_OK);
    ASSERT_EQ(body->get_PlainText(&text), S_OK);
    EXPECT_EQ(Text(text), L"Zeile 1\r\nZeile 2 \u00E4\u00F6\u00FC");
    body->Release();
    EXPECT_EQ(Emails(entry, &MailItem::get_Recipients), std::vector<std::wstring>{L"bob@example.org"});
    EXPECT_EQ(Emails(entry, &MailItem::get_CC), std::vector<std::wstring>{L"carol@example.org"});
    entry->Release();
}

TEST_F(MailItemTest, SaveOfAnEntryRewritesItInPlaceWithoutAJob)
{
    // Saving an item that already is an entry writes no job. archive.dat keeps its one record, now
    // with the new subject, and the body file holds the new text.
    MailItem* entry = SavedEntry(L"alt");
    ASSERT_NE(entry, nullptr);
    BSTR s = SysAllocString(L"neu");
    entry->put_Subject(s);
    SysFreeString(s);
    SetBody(entry, L"anderer Text");
    ClearLog();
    EXPECT_EQ(entry->Save(Missing(), Missing()), S_OK);
    EXPECT_EQ(Count(ReadLog(), " code=90 "), 0) << ReadLog();
    entry->Release();
    std::vector<SendRec> entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_STREQ(GetSendRecString(&entries[0], kSRSubject), "neu");
    MailItem* again = Entry(0);
    FormattedText* body = nullptr;
    ASSERT_EQ(again->get_BodyText(&body), S_OK);
    BSTR text = nullptr;
    body->get_PlainText(&text);
    EXPECT_EQ(Text(text), L"anderer Text");
    body->Release();
    again->Release();
}

TEST_F(MailItemTest, SaveOfAnEntryTheArchiveDoesNotHaveFails)
{
    MailItem* entry = SavedEntry(L"eins");
    ASSERT_NE(entry, nullptr);
    entry->Release();
    // The record of entry 0 is wrapped as entry 40, a number the archive has no entry for. Both a
    // rewrite and a delete of it must report failure.
    SendRec record = Entries()[0];
    MessageItem* ghost = nullptr;
    ASSERT_EQ(MakeRecordItem(m_folder, 2, record, 40, false, &ghost), S_OK);
    MailItem* mail = AsMail(ghost);
    ghost->Release();
    EXPECT_EQ(mail->Save(Missing(), Missing()), E_FAIL) << "a rewrite the archive refused is no save";
    EXPECT_EQ(mail->Delete(), E_FAIL) << "a delete the server refused is no delete";
    mail->Release();
}

TEST_F(MailItemTest, SaveNeedsAnArchive)
{
    SendRec zero = {};
    // Two saves that fail with different error texts. The first passes a number where an archive
    // object belongs; the second has no archive at all, because the item was not made from one.
    CMailItemEx* loose = new CMailItemEx(zero, Object());
    VARIANT number = Long(3);
    EXPECT_EQ(static_cast<MailItem*>(loose)->Save(number, Missing()), E_FAIL);
    EXPECT_EQ(ErrorDescription(), L"Norix: The first parameter is not a valid archive object");
    static_cast<MailItem*>(loose)->Release();

    CMailItem* orphan = new CMailItem(nullptr, Object());
    // This item's count starts from this AddRef, matched by the Release at the end.
    orphan->AddRef();
    EXPECT_EQ(orphan->Save(Missing(), Missing()), E_FAIL);
    EXPECT_EQ(ErrorDescription(), L"Norix: The first parameter is not optional, since the item was not generated "
                                  L"from an archive");
    orphan->Release();
}

TEST_F(MailItemTest, CopyOfAnEntryAndOfANewItem)
{
    // The server copies an entry with no job, while a new item needs one hand-in. The target
    // archive then holds both records, in the order they were copied.
    std::string otherPath;
    CArchive* other = MakeUserArchive("copies", otherPath);
    ASSERT_NE(other, nullptr);
    MailItem* entry = SavedEntry(L"kopie mich");
    ASSERT_NE(entry, nullptr);
    ClearLog();
    EXPECT_EQ(entry->Copy(static_cast<Archive*>(other)), S_OK);
    EXPECT_EQ(Count(ReadLog(), " code=90 "), 0) << "the server copies an entry itself";
    entry->Release();

    MailItem* fresh = NewMail(L"neu kopiert");
    AddTo(fresh, &MailItem::get_Recipients, L"bob@example.org");
    ClearLog();
    EXPECT_EQ(fresh->Copy(static_cast<Archive*>(other)), S_OK);
    EXPECT_EQ(Count(ReadLog(), " code=90 "), 1);
    fresh->Release();

    std::string data = ReadFile(otherPath + "\\archive.dat");
    ASSERT_EQ(data.size(), 2 * sizeof(SendRec));
    SendRec records[2];
    memcpy(records, data.data(), sizeof records);
    EXPECT_STREQ(GetSendRecString(&records[0], kSRSubject), "kopie mich");
    EXPECT_STREQ(GetSendRecString(&records[1], kSRSubject), "neu kopiert");
    other->Release();
}

TEST_F(MailItemTest, SendSplitsTheRecipientsByKind)
{
    // Two e-mail and two fax recipients spread over To, CC and BCC. Send without a type writes one
    // job per kind, the e-mail job first. Each job holds only its own recipients, with the cc or
    // bcc marker after the address.
    MailItem* mail = NewMail(L"an alle");
    ASSERT_NE(mail, nullptr);
    AddTo(mail, &MailItem::get_Recipients, L"bob@example.org", 0);
    AddTo(mail, &MailItem::get_Recipients, L"+49 30 1234", 1);
    AddTo(mail, &MailItem::get_CC, L"carol@example.org", 0);
    AddTo(mail, &MailItem::get_BCC, L"+49 40 5678", 1);
    SetBody(mail, L"Text");
    ASSERT_NO_FATAL_FAILURE(HoldJobs(mail));
    // Snapshots taken before Send, to check afterwards that the lists hold the same members in the
    // same order.
    std::vector<std::wstring> to = Emails(mail, &MailItem::get_Recipients);
    std::vector<std::wstring> cc = Emails(mail, &MailItem::get_CC);
    std::vector<std::wstring> bcc = Emails(mail, &MailItem::get_BCC);

    EXPECT_EQ(mail->Send(Missing(), Missing()), S_OK);

    std::vector<SendRec> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 2u);
    // The job order is relied on: jobs[0] must be the e-mail job and jobs[1] the fax job.
    std::string email = ReadFile(GetSendRecString(&jobs[0], kSRFileName));
    std::string fax = ReadFile(GetSendRecString(&jobs[1], kSRFileName));
    EXPECT_NE(email.find("@@DATAFORMAT eMail\r\n"), std::string::npos) << email;
    EXPECT_NE(email.find("@@UTF8BODY\r\n"), std::string::npos);
    EXPECT_NE(email.find("bob@example.org"), std::string::npos);
    EXPECT_NE(email.find("carol@example.org|{cc}"), std::string::npos) << email;
    EXPECT_EQ(email.find("1234"), std::string::npos) << "no fax recipient in the e-mail job";
    EXPECT_EQ(fax.find("@@UTF8BODY"), std::string::npos) << fax;
    EXPECT_NE(fax.find("1234"), std::string::npos) << fax;
    EXPECT_NE(fax.find("5678|{bcc}"), std::string::npos) << fax;
    EXPECT_EQ(fax.find("example.org"), std::string::npos);

    EXPECT_EQ(Emails(mail, &MailItem::get_Recipients), to) << "the lists hold their members again";
    EXPECT_EQ(Emails(mail, &MailItem::get_CC), cc);
    EXPECT_EQ(Emails(mail, &MailItem::get_BCC), bcc);
    mail->Release();
}

TEST_F(MailItemTest, TheVCardOptionSendsTheUsersOwnCardOnce)
{
    // The vCard option over two sends. The first send adds the card as the only attachment; the
    // second finds it already there and adds none. The card's display name comes from the user,
    // and its file must start with a vCard header line.
    MailItem* mail = NewMail(L"mit Karte");
    ASSERT_NE(mail, nullptr);
    AddTo(mail, &MailItem::get_Recipients, L"bob@example.org", 0);
    ASSERT_NO_FATAL_FAILURE(HoldJobs(mail));
    MessageOptions* options = nullptr;
    ASSERT_EQ(mail->get_Options(&options), S_OK);
    ASSERT_EQ(options->put_VCard(VARIANT_TRUE), S_OK);
    options->Release();
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        EXPECT_EQ(mail->Send(Missing(), Missing()), S_OK);
        Attachments* list = nullptr;
        ASSERT_EQ(mail->get_Attachments(&list), S_OK);
        LONG count = 0;
        list->get_Count(&count);
        EXPECT_EQ(count, 1) << "a card the item carries is not added again";
        Attachment* card = nullptr;
        ASSERT_EQ(list->Item(Long(0), &card), S_OK);
        BSTR name = nullptr;
        card->get_DisplayName(&name);
        // The user's contact has no names yet: the card is named after the user.
        EXPECT_EQ(testvariants::Text(name), L"alice.vcf");
        BSTR path = nullptr;
        card->get_FileName(&path);
        char ansi[MAX_PATH] = {};
        // The wide path is narrowed with the ANSI code page so ReadFile can open it.
        WideCharToMultiByte(CP_ACP, 0, path, -1, ansi, sizeof ansi, nullptr, nullptr);
        SysFreeString(path);
        card->Release();
        list->Release();
        const std::string text = ReadFile(ansi);
        EXPECT_EQ(text.substr(0, 13), "BEGIN:VCARD\r\n") << ansi;
    }
    mail->Release();
}

// The card travels in the message the mail becomes: written as an Internet message (ExecCommand 13)
// it is an attachment part of its own. check_vcardmail.py reads the card with vobject; the message
// goes to the file that MAILITEM_VCARD_EML names.
TEST_F(MailItemTest, ASentMailWithTheVCardOptionCarriesTheCard)
{
    MailItem* mail = NewMail(L"mit Karte");
    ASSERT_NE(mail, nullptr);
    AddTo(mail, &MailItem::get_Recipients, L"bob@example.org", 0);
    ASSERT_NO_FATAL_FAILURE(SetBody(mail, L"Meine Karte anbei."));
    ASSERT_NO_FATAL_FAILURE(HoldJobs(mail));
    MessageOptions* options = nullptr;
    ASSERT_EQ(mail->get_Options(&options), S_OK);
    ASSERT_EQ(options->put_VCard(VARIANT_TRUE), S_OK);
    options->Release();
    EXPECT_EQ(mail->Send(Missing(), Missing()), S_OK);
    // The Internet message is written after the send, so the card added by Send is part of the
    // item.
    const std::string path = kntest::WriteAsEml(m_account, mail);
    mail->Release();
    ASSERT_FALSE(path.empty());
    const std::string text = ReadFile(path);
    // The header is checked in its folded form, with the filename on a continuation line.
    EXPECT_NE(text.find("Content-Disposition: attachment;\r\n filename=\"alice.vcf\"\r\n"), std::string::npos) << text;
    if (const char* copy = getenv("MAILITEM_VCARD_EML")) EXPECT_TRUE(CopyFileA(path.c_str(), copy, FALSE)) << copy;
    DeleteFileA(path.c_str());
}

TEST_F(MailItemTest, SendWithATypeWritesOneJob)
{
    MailItem* mail = NewMail(L"nur fax");
    ASSERT_NE(mail, nullptr);
    AddTo(mail, &MailItem::get_Recipients, L"bob@example.org", 0);
    AddTo(mail, &MailItem::get_Recipients, L"+49 30 1234", 1);
    ASSERT_NO_FATAL_FAILURE(HoldJobs(mail));
    // Type 2 limits the send to one kind, here a fax job only, although an e-mail recipient is in
    // the list too.
    EXPECT_EQ(mail->Send(Long(2), Missing()), S_OK);
    std::vector<SendRec> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    std::string job = ReadFile(GetSendRecString(&jobs[0], kSRFileName));
    EXPECT_NE(job.find("@@DATAFORMAT FAX\r\n"), std::string::npos) << job;
    mail->Release();
}

TEST_F(MailItemTest, ViewedOnAJobEntryFailsAndSendsNothing)
{
    SendRec record = MailRecord();
    MessageItem* made = nullptr;
    // A job item (the true argument) refuses put_Viewed and logs nothing. A saved entry accepts it
    // and logs exactly one code=18 sub=34 line.
    ASSERT_EQ(MakeRecordItem(m_folder, 2, record, 3, true, &made), S_OK);
    MailItem* job = AsMail(made);
    made->Release();
    ClearLog();
    EXPECT_EQ(job->put_Viewed(VARIANT_TRUE), E_FAIL);
    EXPECT_EQ(Count(ReadLog(), " code=18 "), 0);
    job->Release();

    MailItem* entry = SavedEntry(L"gelesen");
    ASSERT_NE(entry, nullptr);
    ClearLog();
    EXPECT_EQ(entry->put_Viewed(VARIANT_TRUE), S_OK);
    EXPECT_EQ(Count(ReadLog(), " code=18 sub=34 "), 1) << ReadLog();
    entry->Release();
}

TEST_F(MailItemTest, ReplyMarksTheEntryOnlyAfterTheSendSucceeded)
{
    MailItem* entry = SavedEntry(L"Frage");
    ASSERT_NE(entry, nullptr);
    // Without the job folder no job can be written: the entry must not look answered.
    std::string jobs = ShareRoot() + "JOBS";
    // With the JOBS folder moved away no job can be written, so Reply fails and must log no mark.
    // The folder is moved back before anything else.
    ASSERT_TRUE(MoveFileA(jobs.c_str(), (jobs + ".off").c_str()));
    ClearLog();
    EXPECT_TRUE(FAILED(entry->Reply(Missing(), Missing())));
    EXPECT_EQ(Count(ReadLog(), " code=18 "), 0) << ReadLog();
    ASSERT_TRUE(MoveFileA((jobs + ".off").c_str(), jobs.c_str()));
    entry->Release();

    // A new item for entry 0 is fetched. Its Forward must log the hand-in before the mark, and the
    // mark's line must be followed by " C=4 ".
    entry = Entry(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(Emails(entry, &MailItem::get_Recipients).size(), 1u);
    ASSERT_NO_FATAL_FAILURE(HoldJobs(entry));
    ClearLog();
    EXPECT_EQ(entry->Forward(Missing(), Missing()), S_OK);
    std::string log = ReadLog();
    size_t handIn = log.find(" code=90 ");
    size_t mark = log.find(" code=18 sub=34 ");
    ASSERT_NE(handIn, std::string::npos) << log;
    ASSERT_NE(mark, std::string::npos) << log;
    EXPECT_LT(handIn, mark) << "the mark follows the hand-in";
    // The search starts at the mark's position, so a C=4 earlier in the log does not count.
    EXPECT_NE(log.find(" C=4 ", mark), std::string::npos) << "the mark goes to FlagsEx";
    entry->Release();

    // Each answer is recorded in the entry's property file.
    char base[MAX_PATH];
    // The entry's base file name from its record opens the entry's property file for reading.
    lstrcpynA(base, GetSendRecString(&Entries()[0], kSRFileName), MAX_PATH);
    PropertyHandle* properties = KNOpenProperty(base, kPropOpenRead);
    ASSERT_NE(properties, nullptr);
    uint8_t value[2048] = {};
    // After the forward, property 39 must hold more than 8 bytes.
    int got = KNReadProperty(properties, 39, value, sizeof value, nullptr, 0);
    KNCloseProperty(properties, 0);
    EXPECT_GT(got, 8);
}

TEST_F(MailItemTest, SendOfAStoredEntryTakesItsBodyAlong)
{
    // SavedEntry returns a fresh item whose body and recipients were never read through it, so
    // Send must load both from the entry's files.
    MailItem* entry = SavedEntry(L"gespeichert");
    ASSERT_NE(entry, nullptr);
    ASSERT_NO_FATAL_FAILURE(HoldJobs(entry));
    // Neither body nor recipients were asked for before the send.
    EXPECT_EQ(entry->Send(Missing(), Missing()), S_OK);
    std::vector<SendRec> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    std::string job = ReadFile(GetSendRecString(&jobs[0], kSRFileName));
    EXPECT_NE(job.find("Hallo Bob"), std::string::npos) << job;
    EXPECT_NE(job.find("bob@example.org"), std::string::npos) << job;
    entry->Release();
}

TEST_F(MailItemTest, DeleteOfAnEntry)
{
    MailItem* entry = SavedEntry(L"weg");
    ASSERT_NE(entry, nullptr);
    // Delete keeps the record in archive.dat and sets bit 0x400 of its Status.
    EXPECT_EQ(entry->Delete(), S_OK);
    entry->Release();
    std::vector<SendRec> entries = Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].Status & 0x400, 0);
}

} // namespace

namespace {

TEST_F(MailItemTest, AttachmentsOfANewMailTravelWithTheSave)
{
    // The file lies one level above the folder's directory. After the save the entry lists one
    // attachment whose FileName is the bare name, without that directory.
    std::string file = m_path + "\\..\\plan.txt";
    {
        std::ofstream out(file, std::ios::binary);
        out << "Der Plan";
    }
    MailItem* mail = NewMail(L"mit Anhang");
    ASSERT_NE(mail, nullptr);
    AddTo(mail, &MailItem::get_Recipients, L"bob@example.org");
    Attachments* list = nullptr;
    ASSERT_EQ(mail->get_Attachments(&list), S_OK);
    std::wstring wide(file.begin(), file.end());
    VARIANT path = Bstr(wide);
    Attachment* added = nullptr;
    // No description is given for this attachment.
    EXPECT_EQ(list->Add(path, nullptr, &added), S_OK);
    VariantClear(&path);
    if (added) added->Release();
    LONG count = 0;
    list->get_Count(&count);
    EXPECT_EQ(count, 1);
    list->Release();
    EXPECT_EQ(mail->Save(Missing(), Long(1)), S_OK);
    mail->Release();

    MailItem* entry = Entry(0);
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->get_Attachments(&list), S_OK);
    list->get_Count(&count);
    EXPECT_EQ(count, 1);
    Attachment* first = nullptr;
    ASSERT_EQ(list->Item(Long(0), &first), S_OK);
    BSTR name = nullptr;
    first->get_FileName(&name);
    EXPECT_EQ(Text(name), L"plan.txt");
    first->Release();
    list->Release();
    entry->Release();
}

// The files in the folder for temporary files.
std::set<std::string> TemporaryFiles()
{
    // Only file names are collected, not directories. The set is empty when the search finds
    // nothing. Because it is compared before and after a step, a file another process adds in
    // between would also show up.
    char folder[MAX_PATH] = {};
    GetTempPathA(sizeof folder, folder);
    std::set<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA((std::string(folder) + "*").c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.insert(data.cFileName);
    } while (FindNextFileA(h, &data));
    FindClose(h);
    return names;
}

// The entry that Account.ExecCommand 13 writes a mail through is temporary: all of its files go
// again, the attachment directory and every data file an entry can have up to the last, ".$100",
// also past a data file that could not be written.
TEST_F(MailItemTest, AMessageFileLeavesNoEntryFilesBehind)
{
    // The attachment files live in a folder beside the test folder's directory.
    const std::string folder = m_path + "\\..\\anhaenge";
    CreateDirectoryA(folder.c_str(), nullptr);
    const struct {
        const char* label;
        bool body;     // with a body the MIME composer writes the message, without one the writer of old messages
        int count;
        int missing;   // the attachment whose file is gone before the message is written (0: none)
    } cases[] = {
        {"256 attachments, the writer of old messages", false, 256, 0},
        {"256 attachments, the MIME composer", true, 256, 0},
        {"a data file missing in between", false, 3, 2},
    };
    // Each case builds a mail with count attachments named a1.bin and up, and deletes the missing
    // one after it was added. It then snapshots the temp folder, writes the message and removes
    // it; the temp folder must list the same files as before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        MailItem* mail = NewMail(L"Anh\u00E4nge");
        ASSERT_NE(mail, nullptr);
        AddTo(mail, &MailItem::get_Recipients, L"bob@example.org");
        if (c.body) {
            ASSERT_NO_FATAL_FAILURE(SetBody(mail, L"Siehe Anhang."));
        }
        Attachments* list = nullptr;
        ASSERT_EQ(mail->get_Attachments(&list), S_OK);
        for (int n = 1; n <= c.count; ++n) {
            const std::string file = folder + "\\a" + std::to_string(n) + ".bin";
            // The temporary stream closes at the end of the statement, so each file is complete
            // before Add.
            std::ofstream(file, std::ios::binary) << "Inhalt " << n;
            VARIANT path = Bstr(std::wstring(file.begin(), file.end()));
            Attachment* added = nullptr;
            EXPECT_EQ(list->Add(path, nullptr, &added), S_OK) << n;
            VariantClear(&path);
            if (added) added->Release();
        }
        list->Release();
        if (c.missing) DeleteFileA((folder + "\\a" + std::to_string(c.missing) + ".bin").c_str());
        // The snapshot is taken after the attachments are in place, so only files made by the
        // write can differ.
        const std::set<std::string> before = TemporaryFiles();
        const std::string message = kntest::WriteAsEml(m_account, mail);
        mail->Release();
        EXPECT_FALSE(message.empty());
        DeleteFileA(message.c_str());
        EXPECT_EQ(TemporaryFiles(), before);
    }
}

} // namespace

namespace {

TEST_F(MailItemTest, AccountCommandsForMailEntries)
{
    // Three account commands on a saved entry. 38 finds the entry behind its body file, and 1
    // reads the same files into an item of no archive. 30 tells whether the entry changed: false
    // before its delete, true after.
    MailItem* entry = SavedEntry(L"Befehle");
    ASSERT_NE(entry, nullptr);
    std::string base = GetSendRecString(&Entries()[0], kSRFileName);
    std::wstring body(base.begin(), base.end());
    // The body file is the record's base name with ".001" added.
    body += L".001";

    // 38: the entry behind a body file.
    VARIANT result;
    VariantInit(&result);
    VARIANT path = Bstr(body);
    ASSERT_EQ(m_account->ExecCommand(38, path, &result), S_OK);
    ASSERT_EQ(V_VT(&result), VT_DISPATCH);
    MailItem* found = nullptr;
    ASSERT_EQ(V_DISPATCH(&result)->QueryInterface(__uuidof(MailItem), reinterpret_cast<void**>(&found)), S_OK);
    VARIANT id;
    ASSERT_EQ(found->get__ID(&id), S_OK);
    EXPECT_EQ(V_I4(&id), 0);
    found->Release();
    VariantClear(&result);

    // 1: the same files as a mail item of no archive.
    ASSERT_EQ(m_account->ExecCommand(1, path, &result), S_OK);
    ASSERT_EQ(V_VT(&result), VT_DISPATCH);
    ASSERT_EQ(V_DISPATCH(&result)->QueryInterface(__uuidof(MailItem), reinterpret_cast<void**>(&found)), S_OK);
    // found holds its own reference from QueryInterface, so the result can be cleared at once.
    VariantClear(&result);
    ASSERT_EQ(found->get__ID(&id), S_OK);
    EXPECT_EQ(V_I4(&id), -1);
    FormattedText* text = nullptr;
    ASSERT_EQ(found->get_BodyText(&text), S_OK);
    BSTR plain = nullptr;
    text->get_PlainText(&plain);
    EXPECT_EQ(Text(plain), L"Hallo Bob");
    text->Release();
    EXPECT_EQ(Emails(found, &MailItem::get_Recipients), std::vector<std::wstring>{L"bob@example.org"});
    found->Release();
    VariantClear(&path);

    // 30: whether the entry changed on the server.
    VARIANT item;
    // The VARIANT borrows entry without AddRef, so it is never cleared. The Release at the end is
    // the only one for entry.
    V_VT(&item) = VT_DISPATCH;
    V_DISPATCH(&item) = entry;
    ASSERT_EQ(m_account->ExecCommand(30, item, &result), S_OK);
    EXPECT_EQ(V_VT(&result), VT_BOOL);
    EXPECT_EQ(V_BOOL(&result), VARIANT_FALSE);
    ASSERT_EQ(entry->Delete(), S_OK);
    ASSERT_EQ(m_account->ExecCommand(30, item, &result), S_OK);
    EXPECT_EQ(V_BOOL(&result), VARIANT_TRUE) << "a deleted entry has changed";
    entry->Release();
}

} // namespace

namespace {

TEST_F(MailItemTest, ANewMailBecomesATemporaryEntry)
{
    // GetArchiveEntryByID with a new mail hands out a temporary entry. Its record, body file and
    // property 25 carry the mail's subject, document type 2, body and recipient, and its files go
    // with the entry.
    MailItem* mail = NewMail(L"vorl\u00E4ufig");
    ASSERT_NE(mail, nullptr);
    AddTo(mail, &MailItem::get_Recipients, L"bob@example.org");
    SetBody(mail, L"Entwurf");
    VARIANT object;
    V_VT(&object) = VT_DISPATCH;
    V_DISPATCH(&object) = mail;
    IMessageItem2* entry = nullptr;
    ASSERT_EQ(m_folder->GetArchiveEntryByID(object, &entry), S_OK);
    ASSERT_NE(entry, nullptr);
    SendRec* record = OwnObject<CFieldSource>(entry)->FieldRecord();
    ASSERT_NE(record, nullptr);
    // The record keeps the subject as narrow text converted from the wide subject.
    EXPECT_STREQ(GetSendRecString(record, kSRSubject), "vorl\x84ufig");
    // Bits 12 to 14 hold document type 2, as MailRecord(2) sets.
    EXPECT_EQ(record->Options & 0x7000, 0x2000);
    std::string base = GetSendRecString(record, kSRFileName);
    EXPECT_EQ(ReadFile(base + ".001"), "Entwurf");
    char to[256] = {};
    EXPECT_GT(KNGetProperty(base.c_str(), 25, to, sizeof to, 0), 0);
    EXPECT_NE(std::string(to).find("bob@example.org"), std::string::npos) << to;
    entry->Release();
    // Checked after the entry's Release, while the mail itself is still held.
    EXPECT_EQ(GetFileAttributesA((base + ".001").c_str()), INVALID_FILE_ATTRIBUTES) << "the temporary files go";
    mail->Release();
}

} // namespace

namespace {

// A send-notify object that hands out one text property.
class ExtraValues : public IEXTSendCallback {
public:
    // Answers only IUnknown and IEXTSendCallback, with the same pointer for both.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == __uuidof(IEXTSendCallback)) {
            *out = static_cast<IEXTSendCallback*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The count starts at 1 and Release never deletes, since the object lives on the test's stack
    // and must outlive every user.
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // Always reports one extra value.
    HRESULT STDMETHODCALLTYPE GetAdditionalPropertyValueCount(long* count) override
    {
        *count = 1;
        return S_OK;
    }
    // At index -1 the caller passes a target in *data, and the object only records whether it was
    // non-null. Every other index gives property 500 with type 0x1000 and the 5 bytes of "extra",
    // the terminator not counted.
    HRESULT STDMETHODCALLTYPE GetAdditionalPropertyValue(long index, long* pid, long* type, long* size,
                                                         void** data) override
    {
        if (index == -1) {
            sawTarget = *data != nullptr;
            return S_OK;
        }
        *pid = 500;
        *type = 0x1000;
        *size = 5;
        *data = const_cast<char*>("extra");
        return S_OK;
    }
    ULONG refs = 1;
    bool sawTarget = false;
};

TEST_F(MailItemTest, TheSendNotifyObjectAddsItsValuesToARewrite)
{
    // A rewrite of an entry with this send-notify object must ask it with index -1 and write its
    // value into the entry's property file, where property 500 reads back 5 bytes.
    MailItem* entry = SavedEntry(L"mit Zusatz");
    ASSERT_NE(entry, nullptr);
    ExtraValues extra;
    MessageOptions* options = nullptr;
    ASSERT_EQ(entry->get_Options(&options), S_OK);
    ASSERT_EQ(options->SetSendNotify(&extra), S_OK);
    options->Release();
    EXPECT_EQ(entry->Save(Missing(), Missing()), S_OK);
    EXPECT_TRUE(extra.sawTarget);
    entry->Release();
    std::string base = GetSendRecString(&Entries()[0], kSRFileName);
    // Zeroed, so the 5 bytes read without a terminator still compare as a C string.
    char value[32] = {};
    EXPECT_EQ(KNGetProperty(base.c_str(), 500, value, sizeof value, 0), 5);
    EXPECT_STREQ(value, "extra");
}

// The coverpage of the account's fax resources goes into a fax job by its file name.
TEST_F(MailItemTest, AFaxNamesTheCoverpageChosenFromTheResources)
{
    // One coverpage file is made in the account's cvp resource folder; its only line begins with
    // "@@;".
    const std::string folder = ArchiveRoot() + "resource\\cvp\\";
    CreateDirectoryA(folder.c_str(), nullptr);
    {
        std::ofstream cover(folder + "deckblatt.cvp", std::ios::binary);
        cover << "@@;Firmendeckblatt\r\n";
    }
    ResourceContainer* resources = nullptr;
    ASSERT_EQ(m_account->get_Resources(&resources), S_OK);
    Coverpages* pages = nullptr;
    ASSERT_EQ(resources->get_Coverpages(&pages), S_OK);
    resources->Release();
    Coverpage* page = nullptr;
    // Item 0 is taken to be the file made above.
    ASSERT_EQ(pages->Item(Long(0), &page), S_OK);
    pages->Release();

    MailItem* mail = NewMail(L"mit Deckblatt");
    ASSERT_NE(mail, nullptr);
    AddTo(mail, &MailItem::get_Recipients, L"+49 30 1234", 1);
    SetBody(mail, L"Text");
    ASSERT_NO_FATAL_FAILURE(HoldJobs(mail));
    MessageOptions* options = nullptr;
    ASSERT_EQ(mail->get_Options(&options), S_OK);
    VARIANT chosen;
    VariantInit(&chosen);
    V_VT(&chosen) = VT_DISPATCH;
    V_DISPATCH(&chosen) = page;
    EXPECT_EQ(options->SetCoverpage(chosen, Bool(true)), S_OK);
    options->Release();
    page->Release();

    EXPECT_EQ(mail->Send(Missing(), Missing()), S_OK);
    std::vector<SendRec> jobs = Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    std::string fax = ReadFile(GetSendRecString(&jobs[0], kSRFileName));
    // The fax job must name the coverpage by its file name in an @@XCP line.
    EXPECT_NE(fax.find("@@XCP deckblatt.cvp\r\n"), std::string::npos) << fax;
    mail->Release();
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Signed and encrypted mail (with the certificates of check_smime.py)

#include "formats/convert/caches.h"
#include "formats/smime/smimereader.h"
#include "../formats/smimeclient.h"
#include "core/module.h"

namespace {

using testsupport::StoreCallback;
using testsupport::Unwrap;

class SmimeMailTest : public MailItemTest {
protected:
    void SetUp() override
    {
        MailItemTest::SetUp();
        // Skips unless the certificate folder is there. Otherwise it imports two users and the
        // root certificate, so signing and encryption can find keys and chains.
        if (testsupport::SmimeDir().empty()) GTEST_SKIP() << "run by check_smime.py, which makes the certificates";
        ASSERT_TRUE(testsupport::ImportUser("alice") && testsupport::ImportUser("bob") &&
                    testsupport::AddDer("ca", "ROOT"));
    }

    MailItem* SmimeMail(bool sign, bool encrypt, const wchar_t* to)
    {
        // Builds a held mail with one recipient, a body and the chosen S/MIME options. The
        // fixture's StoreCallback is set as send-notify object and records the addresses it was
        // asked about in callback.asked.
        MailItem* mail = NewMail(L"vertraulich");
        if (!mail) return nullptr;
        AddTo(mail, &MailItem::get_Recipients, to, 0);
        SetBody(mail, L"Geheimer Text\r\n");
        HoldJobs(mail);
        MessageOptions* options = nullptr;
        EXPECT_EQ(mail->get_Options(&options), S_OK);
        EXPECT_EQ(options->put_SMIMESigned(sign ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        EXPECT_EQ(options->put_SMIMECrypted(encrypt ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
        EXPECT_EQ(options->SetSendNotify(&callback), S_OK);
        options->Release();
        return mail;
    }

    // The S/MIME message of the one job sent: property 18 of the job's property file.
    std::string JobMessage(std::string* jobText)
    {
        std::vector<SendRec> jobs = Jobs();
        EXPECT_EQ(jobs.size(), 1u);
        if (jobs.empty()) return std::string();
        *jobText = ReadFile(GetSendRecString(&jobs[0], kSRFileName));
        // The job's file name minus its last extension is the property file base, so "x\\job.dat"
        // becomes "x\\job"; without a dot the whole path is kept. Property 18 is read twice, first
        // without a buffer to learn its size.
        std::string base = GetSendRecString(&jobs[0], kSRFileName);
        base = base.substr(0, base.find_last_of('.'));
        const int n = KNGetProperty(base.c_str(), 18, nullptr, 0, 0);
        std::string text(size_t(n > 0 ? n : 0), '\0');
        if (n > 0) KNGetProperty(base.c_str(), 18, &text[0], n, 0);
        return text;
    }

    StoreCallback callback;
};

TEST_F(SmimeMailTest, ASignedAndEncryptedMailTravelsOnlyInItsEnvelope)
{
    MailItem* mail = SmimeMail(true, true, L"bob@example.org");
    ASSERT_NE(mail, nullptr);
    // The job text must not contain the clear body and must carry the SETSRFLAGS line. The message
    // in property 18 must unwrap twice with status 0, envelope first and signature second, before
    // the body shows. The callback must have been asked about the one recipient only.
    EXPECT_EQ(mail->Send(Missing(), Missing()), S_OK);
    mail->Release();
    std::string job;
    const std::string message = JobMessage(&job);
    ASSERT_FALSE(message.empty()) << job;
    EXPECT_EQ(job.find("Geheimer"), std::string::npos) << "no clear body in the job: " << job;
    EXPECT_NE(job.find("@@SETSRFLAGS 8, 4, -1, 1024"), std::string::npos) << job;
    EXPECT_EQ(message.find("Geheimer"), std::string::npos);
    EXPECT_EQ(callback.asked, std::vector<std::string>{"bob@example.org"});
    // Bob opens the envelope, then checks the signature inside.
    std::string signedMessage, inner;
    EXPECT_EQ(Unwrap(message, &signedMessage), 0u);
    EXPECT_EQ(Unwrap(signedMessage, &inner), 0u) << signedMessage;
    EXPECT_NE(inner.find("Geheimer Text"), std::string::npos) << inner;
    // Written out for check_smime.py to read.
    testsupport::WriteAll(testsupport::SmimeDir() + "ours_job.eml", message);
}

TEST_F(SmimeMailTest, ARecipientWithoutACertificateSendsNothing)
{
    MailItem* mail = SmimeMail(false, true, L"dora@example.org");
    ASSERT_NE(mail, nullptr);
    // A recipient without a certificate fails the send with 0x8004001E and leaves the job list
    // empty.
    EXPECT_EQ(mail->Send(Missing(), Missing()), HRESULT(0x8004001E));
    mail->Release();
    EXPECT_TRUE(Jobs().empty());
}

// The files of the decrypted entries, in the library's own folder for them.
int DecryptedFiles()
{
    WIN32_FIND_DATAA found;
    // Counts files only, in the SMIME folder under the module's temp folder; 0 when that folder is
    // absent.
    HANDLE h = FindFirstFileA((std::string(Module().tempFolder) + "SMIME\\*.*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return 0;
    int n = 0;
    do
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++n;
    while (FindNextFileA(h, &found));
    FindClose(h);
    return n;
}

// Received messages of openssl (check_smime.py) stored as entries and decrypted through the crypt
// object: the item it hands out shows the inner message; Signed only when a signature and its chain
// hold; the decrypted files go with the item.
TEST_F(SmimeMailTest, DecryptShowsTheInnerMessageAndWhatHeld)
{
    struct Case {
        const char* name;
        uint32_t flagsEx;
        bool isSigned, crypted, opened;
        const wchar_t* algorithm;
        LONG status;
        LONG decryptParam;   // 1: the signer's chain is checked for revocation
    } const cases[] = {
        {"signed_encrypted", 0x400, true, true, true, L"3DES", 0},
        {"enc_rc2_40", 0x400, false, true, true, L"RC2 (40-bit)", 0},
        {"enc_aes128", 0x400, false, true, true, L"AES (128-bit)", 0},
        {"enc_aes256", 0x400, false, true, true, L"AES (256-bit)", 0},
        {"signed_detached", 0x200, true, false, true, L"", 0},
        {"signed_tampered", 0x200, false, false, true, L"", LONG(kSmimeBadSignature)},
        {"signed_untrusted", 0x200, false, false, true, L"", LONG(kSmimeTrustErrors | kSmimePolicyError)},
        {"signed_wrongsender", 0x200, false, false, true, L"", LONG(kSmimeSenderDiffers)},
        {"signed_nosigner", 0x200, false, false, false, L"", LONG(kSmimeBadSignature)},
        {"enc_forcarl", 0x400, false, true, false, L"", LONG(kSmimeDecryptFailed)},
        // No revocation list can be had for the test certificates: not verified, and said why.
        {"signed_detached", 0x200, false, false, true, L"", LONG(kSmimeTrustErrors | kSmimeRevocationOnly), 1},
    };
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    int number = 0;
    // Each case stores a received message as property 18 of a fresh base smimeentryN in the temp
    // folder, beside an empty body file. It wraps the message as entry 5 with the table's flagsEx
    // plus 0x1000, decrypts it, and checks the crypt object's report and the item's body.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string message = ReadFile(testsupport::SmimeDir() + k.name + ".eml");
        ASSERT_FALSE(message.empty());
        // number gives each case its own base, so the repeated signed_detached case does not meet
        // the files of the first.
        const std::string base = std::string(folder) + "smimeentry" + std::to_string(++number);
        testsupport::WriteAll(base + ".001", "");
        // A .0tx file left from an earlier run is removed before the message is stored.
        DeleteFileA((base + ".0tx").c_str());
        ASSERT_GT(KNSetProperty(base.c_str(), 18, 4096, message.data(), int(message.size()), 0), 0);
        SendRec record = MailRecord();
        record.FlagsEx = k.flagsEx | 0x1000;
        SetString(record, kSRFileName, base.c_str());
        SetString(record, kSRFrom, "alice@example.org");
        MessageItem* made = nullptr;
        ASSERT_EQ(MakeRecordItem(m_folder, 2, record, 5, false, &made), S_OK);
        MailItem* in = AsMail(made);
        made->Release();
        ICryptObject* crypt = nullptr;
        ASSERT_EQ(m_account->CreateCryptObject(KnCryptSMIME, &crypt), S_OK);
        // decryptParam is 0 for every case but the last, where 1 asks for the revocation check.
        ASSERT_EQ(crypt->SetDecryptParam(1, k.decryptParam), S_OK);
        MailItem* out = nullptr;
        ASSERT_EQ(crypt->Decrypt(in, &out), S_OK);
        ASSERT_NE(out, nullptr);
        VARIANT_BOOL flag = VARIANT_FALSE;
        crypt->get_Signed(&flag);
        EXPECT_EQ(flag == VARIANT_TRUE, k.isSigned);
        crypt->get_Crypted(&flag);
        EXPECT_EQ(flag == VARIANT_TRUE, k.crypted);
        LONG status = -1;
        crypt->get_Status(&status);
        EXPECT_EQ(status, k.status);
        BSTR algorithm = nullptr;
        crypt->get_Algorithm(&algorithm);
        EXPECT_EQ(Text(algorithm), k.algorithm);
        LONG context = 0;
        // GetContext must succeed for every case except signed_nosigner, enc_forcarl, enc_rc2_40
        // and the names starting with enc_aes; rfind at position 0 tests that prefix.
        EXPECT_EQ(crypt->GetContext(VARIANT_FALSE, &context) == S_OK, k.name != std::string("signed_nosigner") &&
                                                                       k.name != std::string("enc_forcarl") &&
                                                                       k.name != std::string("enc_rc2_40") &&
                                                                       std::string(k.name).rfind("enc_aes", 0) != 0);
        FormattedText* body = nullptr;
        ASSERT_EQ(out->get_BodyText(&body), S_OK);
        BSTR text = nullptr;
        body->get_PlainText(&text);
        body->Release();
        // An opened message must start with the body text, and one not opened must not contain it
        // at all.
        EXPECT_EQ(Text(text).find(L"Hallo Bob"), k.opened ? 0u : std::wstring::npos) << Text(text).c_str();
        if (k.opened) EXPECT_GT(DecryptedFiles(), 0);
        out->Release();
        // Checked after out is released: the decrypted files must be gone with it.
        EXPECT_EQ(DecryptedFiles(), 0) << "the decrypted entry goes with its item";
        crypt->Release();
        in->Release();
        DeleteFileA((base + ".001").c_str());
        DeleteFileA((base + ".0tx").c_str());
    }
}

// A decrypted message saved without a target goes back into the encrypted entry that holds it, and
// the entry's attachment files of before go first: every one it can have, the last (".$100") and those
// behind a gap too.
TEST_F(SmimeMailTest, ADecryptedMessageSavedIntoItsEntryLeavesNoAttachmentFileOfBefore)
{
    const std::string message = ReadFile(testsupport::SmimeDir() + "signed_encrypted.eml");
    ASSERT_FALSE(message.empty());
    // The test folder's first entry.
    const std::string base = m_path + "\\00000000";
    testsupport::WriteAll(base + ".001", "");
    DeleteFileA((base + ".0tx").c_str());
    ASSERT_GT(KNSetProperty(base.c_str(), 18, 4096, message.data(), int(message.size()), 0), 0);
    // The extensions have gaps (.$02 is absent) and include the highest, .$100. All must be gone
    // after the save, so the removal cannot stop at the first absent number or before the last.
    const char* const before[] = {".$00", ".$01", ".$03", ".$FF", ".$100"};
    for (const char* extension : before) testsupport::WriteAll(base + extension, "vorher");
    SendRec record = MailRecord();
    record.FlagsEx = 0x400 | 0x1000;
    SetString(record, kSRFileName, base.c_str());
    SetString(record, kSRFrom, "alice@example.org");
    record.QID = 0;
    // archive.dat is replaced by this one record, which makes it entry 0 of the folder.
    testsupport::WriteAll(m_path + "\\archive.dat", std::string(reinterpret_cast<const char*>(&record), sizeof record));
    MessageItem* made = nullptr;
    ASSERT_EQ(MakeRecordItem(m_folder, 2, record, 0, false, &made), S_OK);
    MailItem* in = AsMail(made);
    made->Release();
    ICryptObject* crypt = nullptr;
    ASSERT_EQ(m_account->CreateCryptObject(KnCryptSMIME, &crypt), S_OK);
    MailItem* out = nullptr;
    ASSERT_EQ(crypt->Decrypt(in, &out), S_OK);
    ASSERT_NE(out, nullptr);
    // Saved without a target, so the decrypted message goes back into the entry it came from.
    EXPECT_EQ(out->Save(Missing(), Missing()), S_OK);
    for (const char* extension : before)
        EXPECT_EQ(GetFileAttributesA((base + extension).c_str()), INVALID_FILE_ATTRIBUTES) << extension;
    EXPECT_NE(ReadFile(base + ".001").find("Hallo Bob"), std::string::npos);
    out->Release();
    crypt->Release();
    in->Release();
}

} // namespace

// The library's C export. The test expects 1 for command 1 and 0 for any other command.
extern "C" int __stdcall KNExecCommand(int command, IDispatch* target, IDispatch* source, void* reserved);

namespace {

TEST_F(MailItemTest, ExecCommandCopiesTheRecordAndTheSender)
{
    // Command 1 copies the source record byte for byte into the target and builds From from
    // kSRFrom and kSRFullName.
    SendRec record = MailRecord();
    SetString(record, kSRSubject, "Bericht");
    SetString(record, kSRFrom, "anna@example.org");
    SetString(record, kSRFullName, "Anna Alt");
    record.FlagsEx = 0x1000;
    MessageItem* made = nullptr;
    ASSERT_EQ(MakeRecordItem(m_folder, 2, record, 7, false, &made), S_OK);
    MailItem* source = AsMail(made);
    made->Release();
    MailItem* target = NewMail(nullptr);
    ASSERT_NE(target, nullptr);
    MailItem* empty = NewMail(nullptr);

    // Command 2 must change nothing, since the record comparison below still holds.
    EXPECT_EQ(KNExecCommand(2, target, source, nullptr), 0) << "only command 1 is known";
    EXPECT_EQ(KNExecCommand(1, target, source, nullptr), 1);
    Address* from = nullptr;
    ASSERT_EQ(target->get_From(&from), S_OK);
    ASSERT_NE(from, nullptr);
    BSTR mail = nullptr, name = nullptr;
    from->get_EMail(&mail);
    from->get_DisplayName(&name);
    EXPECT_EQ(Text(mail), L"anna@example.org");
    EXPECT_EQ(Text(name), L"Anna Alt");
    from->Release();
    CMailItemBase* own = OwnObject<CMailItemBase>(target);
    ASSERT_TRUE(own && own->Record());
    EXPECT_EQ(memcmp(own->Record(), &record, sizeof record), 0) << "the whole record";
    // A source without a record changes nothing and still answers 1.
    EXPECT_EQ(KNExecCommand(1, target, empty, nullptr), 1);
    EXPECT_EQ(memcmp(own->Record(), &record, sizeof record), 0);
    empty->Release();
    target->Release();
    source->Release();
}

} // namespace

namespace {

// A stored entry rewritten encrypted keeps its message only inside the envelope; one whose
// encryption fails keeps no clear body either, and the save says that it failed.
TEST_F(SmimeMailTest, ARewriteEncryptsTheEntryOrStoresNothingInTheClear)
{
    struct Case {
        const char* label;
        const wchar_t* recipient;
        HRESULT result;
        uint32_t flagsEx;
    } const cases[] = {
        {"bob has a certificate", L"bob@example.org", S_OK, 0x600},
        {"dora has none", L"dora@example.org", HRESULT(0x8004001E), 0},
    };
    // Each round saves a fresh entry, adds the recipient, turns on signing and encryption and
    // rewrites it. The entry is deleted at the end of the round, but its record stays in
    // archive.dat.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        MailItem* entry = SavedEntry(L"Entwurf");
        ASSERT_NE(entry, nullptr);
        AddTo(entry, &MailItem::get_Recipients, k.recipient);
        SetBody(entry, L"Geheimer Text");
        MessageOptions* options = nullptr;
        ASSERT_EQ(entry->get_Options(&options), S_OK);
        options->put_SMIMESigned(VARIANT_TRUE);
        options->put_SMIMECrypted(VARIANT_TRUE);
        options->SetSendNotify(&callback);
        options->Release();
        EXPECT_EQ(entry->Save(Missing(), Missing()), k.result);
        CMailItemBase* own = OwnObject<CMailItemBase>(entry);
        ASSERT_TRUE(own && own->Record());
        // As in the decrypt table, 0x200 marks a signed entry and 0x400 an encrypted one. 0x600 is
        // both, and 0 is neither after the failed rewrite.
        EXPECT_EQ(own->Record()->FlagsEx & 0x600, k.flagsEx);
        const std::string base = GetSendRecString(own->Record(), kSRFileName);
        char local[MAX_PATH] = {};
        // The record's file name is mapped to a local path before the entry's files are read.
        Object()->LocalizePath(base.c_str(), local);
        const std::string path = local;
        EXPECT_EQ(ReadFile(path + ".001").find("Geheimer"), std::string::npos) << "no clear body on disk";
        // n is the size of property 18, 0 or less when the entry has none.
        const int n = KNGetProperty(path.c_str(), 18, nullptr, 0, 0);
        if (k.result == S_OK) {
            std::string message(size_t(n > 0 ? n : 0), '\0');
            if (n > 0) KNGetProperty(path.c_str(), 18, &message[0], n, 0);
            std::string signedMessage, inner;
            EXPECT_EQ(Unwrap(message, &signedMessage), 0u);
            // The stored entry names the share's user as its sender, whose address is not the one
            // of the test certificate: only that may be reported.
            EXPECT_EQ(Unwrap(signedMessage, &inner) & ~uint32_t(kSmimeSenderDiffers), 0u);
            EXPECT_NE(inner.find("Geheimer Text"), std::string::npos) << inner;
        } else {
            EXPECT_LE(n, 0) << "no half-made envelope";
        }
        entry->Delete();
        entry->Release();
    }
}

} // namespace

namespace {

// An entry kept encrypted that cannot be encrypted again (a recipient without a certificate was added)
// keeps the envelope it had: the failed save loses nothing, and shows nothing in the clear.
TEST_F(SmimeMailTest, AFailedRewriteKeepsTheEarlierEnvelope)
{
    // A first rewrite, with encryption only and to one recipient who has a certificate, makes the
    // envelope kept for comparison.
    MailItem* entry = SavedEntry(L"Entwurf");
    ASSERT_NE(entry, nullptr);
    AddTo(entry, &MailItem::get_Recipients, L"bob@example.org");
    SetBody(entry, L"Geheimer Text");
    MessageOptions* options = nullptr;
    ASSERT_EQ(entry->get_Options(&options), S_OK);
    options->put_SMIMECrypted(VARIANT_TRUE);
    options->SetSendNotify(&callback);
    options->Release();
    ASSERT_EQ(entry->Save(Missing(), Missing()), S_OK);
    CMailItemBase* own = OwnObject<CMailItemBase>(entry);
    ASSERT_TRUE(own && own->Record());
    char local[MAX_PATH] = {};
    Object()->LocalizePath(GetSendRecString(own->Record(), kSRFileName), local);
    const std::string path = local;
    auto envelope = [&]() {
        // Asks for the size first, then reads that many bytes.
        const int n = KNGetProperty(path.c_str(), 18, nullptr, 0, 0);
        std::string message(size_t(n > 0 ? n : 0), '\0');
        if (n > 0) KNGetProperty(path.c_str(), 18, &message[0], n, 0);
        return message;
    };
    const std::string before = envelope();
    ASSERT_FALSE(before.empty());

    // A recipient without a certificate makes the next rewrite fail with the same code as the
    // send.
    AddTo(entry, &MailItem::get_Recipients, L"dora@example.org");
    SetBody(entry, L"Noch geheimerer Text");
    EXPECT_EQ(entry->Save(Missing(), Missing()), HRESULT(0x8004001E));
    EXPECT_EQ(envelope(), before) << "the earlier envelope stays";
    // 0x400 alone: the entry is still marked encrypted and not signed, as the first rewrite left
    // it.
    EXPECT_EQ(own->Record()->FlagsEx & 0x600, 0x400u);
    // "Geheim" matches both the old and the new body text, so neither may appear.
    EXPECT_EQ(ReadFile(path + ".001").find("Geheim"), std::string::npos) << "no clear body on disk";
    std::string inner;
    // The kept envelope still opens to the first body.
    EXPECT_EQ(Unwrap(before, &inner), 0u);
    EXPECT_NE(inner.find("Geheimer Text"), std::string::npos) << inner;
    entry->Delete();
    entry->Release();
}

} // namespace
