// The items an archive hands out for its entries: the message item with its fax, voice and link
// items, and the IMessageItem2 family; first on their own, then against the embedded server.
#include "common/variants.h"
#include "knapi32/core/accountfixture.h"
#include "common/files.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/itemfactory.h"
#include "items/messageitem.h"
#include "items/messageitem2.h"
#include "packedtime.h"
#include "propfile.h"
#include "core/requests.h"
#include "typedstrings.h"
#include <oleauto.h>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;

using namespace testvariants;

namespace {



// Wraps an interface pointer as a VT_DISPATCH VARIANT without adding a reference, so the result
// borrows the caller's reference and must not be passed to VariantClear, which would release that
// reference.
VARIANT Dispatch(IDispatch* object)
{
    VARIANT v;
    V_VT(&v) = VT_DISPATCH;
    V_DISPATCH(&v) = object;
    return v;
}


// Reads a numbered string out of the record's typed-string list; the tests compare the result with
// std::string and strlen, so they expect a valid C string even when the string was deleted.
const char* RecordString(SendRec* record, int number)
{
    return GetTypedString(nullptr, record->Strings, kSendRecStringsSize, number);
}

// Writes or replaces a numbered string in the record's typed-string list, which holds
// kSendRecStringsSize bytes in all.
void SetRecordString(SendRec& record, int number, const char* text)
{
    SetTypedString(record.Strings, kSendRecStringsSize, text, -1, number);
}

// Puts the document type in the top bits of Options, so for example 5 becomes 0x5000; the server
// tests read it back as (Options >> 12) & 7. The second argument fills ExtDocType, whose high
// nibble picks the subtype in EntryItemTypes.
SendRec RecordOfDocument(int documentType, uint8_t extDocType = 0)
{
    SendRec r = {};
    r.Options = static_cast<uint16_t>(documentType << 12);
    r.ExtDocType = extDocType;
    return r;
}

// Whether the object answers the interface.
bool Answers(IUnknown* object, REFIID iid)
{
    // QueryInterface hands back a new reference when it succeeds, so it is released at once and
    // only success and a non-null pointer count.
    IUnknown* p = nullptr;
    if (FAILED(object->QueryInterface(iid, reinterpret_cast<void**>(&p))) || !p) return false;
    p->Release();
    return true;
}

// An archive without account for the items that need no server; the items keep it alive.
class ItemsWithoutServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The archive has no account and no account object, so only members that never reach the
        // server can run against it.
        m_archive = new CArchive(nullptr, nullptr, "C:\\nowhere", 0, -1);
        // The fixture holds one reference and drops it in TearDown; items made from the archive
        // may keep it alive past that.
        m_archive->AddRef();
    }
    void TearDown() override { m_archive->Release(); }

    // Uses EXPECT rather than ASSERT because the helper returns a value; on failure it returns
    // null and the caller's ASSERT_NE stops the test. The caller owns the returned reference and
    // must release it.
    MessageItem* RecordItem(int kind, const SendRec& record, int entry = 7, bool job = false)
    {
        MessageItem* item = nullptr;
        EXPECT_EQ(MakeRecordItem(m_archive, kind, record, entry, job, &item), S_OK);
        return item;
    }
    // MakeEntryItem hands out an item with no reference yet, so the helper adds one and the caller
    // releases it later.
    IMessageItem2* EntryItem(int kind, const SendRec& record)
    {
        IMessageItem2* item = MakeEntryItem(m_archive, kind, record);
        if (item) item->AddRef();
        return item;
    }

    // The shared archive every item in the no-server tests is made for; the tests compare it with
    // get_Parent.
    CArchive* m_archive = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------------------------------
// Without server

TEST_F(ItemsWithoutServer, RecordItemsByKind)
{
    struct Case {
        const char* label;
        int kind;
        const IID* own;       // the class's own interface, or null for the plain item
        KnItemTypes type;
    } cases[] = {
        {"fax", 0, &__uuidof(FaxItem), KnFaxItem},
        {"voice", 4, &__uuidof(VoiceItem), KnVoiceItem},
        {"link", 11, &__uuidof(LinkItem), KnLinkItem},
        {"mail (of a fax record)", 2, &__uuidof(MailItem), KnFaxItem},
        {"appointment: a mail item of its own type", 9, &__uuidof(MailItem), KnCalendarItem},
        {"task: a mail item of its own type", 15, &__uuidof(MailItem), KnTaskItem},
        {"kind without a class of its own is a mail", 10, &__uuidof(MailItem), KnFaxItem},
    };
    // The four interfaces of the record family; each case expects exactly its own one to answer
    // and the other three to refuse.
    const IID* family[] = {&__uuidof(FaxItem), &__uuidof(VoiceItem), &__uuidof(LinkItem), &__uuidof(MailItem)};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case uses a fax document type, so the reported type comes from the kind alone. For
        // example kind 9 gives KnCalendarItem, while kind 10, which has no class of its own, falls
        // back to KnFaxItem.
        MessageItem* item = RecordItem(c.kind, RecordOfDocument(0), 12);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(Answers(item, __uuidof(MessageItem)));
        EXPECT_TRUE(Answers(item, IID_IDispatch));
        // Compares pointers rather than IIDs, which works because c.own points at the same
        // __uuidof object that appears in family.
        for (const IID* iid : family) EXPECT_EQ(Answers(item, *iid), iid == c.own);
        // Record items never answer the IMessageItem2 interface; the entry items in the next tests
        // do.
        EXPECT_FALSE(Answers(item, __uuidof(IMessageItem2)));
        // Seeded with -1 so an output the call leaves unwritten fails the comparison instead of
        // passing by chance.
        KnItemTypes type = static_cast<KnItemTypes>(-1);
        EXPECT_EQ(item->get_Type(&type), S_OK);
        EXPECT_EQ(type, c.type);
        VARIANT id;
        ASSERT_EQ(item->get__ID(&id), S_OK);
        EXPECT_EQ(V_VT(&id), VT_I4);
        // The identity of a record item is the entry number handed to the factory (12 here), not
        // anything stored in the record.
        EXPECT_EQ(V_I4(&id), 12);
        IDispatch* parent = nullptr;
        ASSERT_EQ(item->get_Parent(&parent), S_OK);
        // Compares the parent through the Archive base of the CArchive, the same path the items
        // get their parent pointer through.
        EXPECT_EQ(parent, static_cast<IDispatch*>(static_cast<Archive*>(m_archive)));
        parent->Release();
        // Without the job argument the factory makes an archive entry, not a job entry.
        EXPECT_FALSE(OwnObject<CFieldSource>(item)->IsJobEntry());
        item->Release();
    }
    // With the job argument set, the item becomes a job entry and still keeps 3 as its entry
    // number.
    MessageItem* job = RecordItem(0, RecordOfDocument(0), 3, true);
    EXPECT_TRUE(OwnObject<CMessageItemBase>(job)->IsJobEntry());
    EXPECT_EQ(OwnObject<CMessageItemBase>(job)->EntryNumber(), 3);
    job->Release();
}

TEST_F(ItemsWithoutServer, NewItems)
{
    // A new item is not yet stored in any entry, so its ID is -1 and its record is all zero until
    // it is filled and saved.
    MessageItem* item = nullptr;
    ASSERT_EQ(MakeNewItem(m_archive, KnLinkItem, &item), S_OK);
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(Answers(item, __uuidof(LinkItem)));
    VARIANT id;
    ASSERT_EQ(item->get__ID(&id), S_OK);
    EXPECT_EQ(V_I4(&id), -1);
    SendRec zero = {};
    SendRec* record = OwnObject<CMessageItemBase>(item)->Record();
    ASSERT_NE(record, nullptr);
    // Compares the whole record byte by byte, padding included, so every field must start out
    // zero.
    EXPECT_EQ(memcmp(record, &zero, sizeof zero), 0);
    item->Release();

    struct Case {
        const char* label;
        int type;
        HRESULT expected;
    } cases[] = {
        {"fax", KnFaxItem, E_FAIL},
        {"unknown", 99, E_FAIL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Pre-set to a non-null pointer so the test proves that the factory clears its output on
        // failure.
        item = reinterpret_cast<MessageItem*>(1);
        // Only the link, task and calendar types can be made new; a fax and an unknown type both
        // give E_FAIL.
        EXPECT_EQ(MakeNewItem(m_archive, c.type, &item), c.expected);
        EXPECT_EQ(item, nullptr);
    }
    ASSERT_EQ(MakeNewItem(m_archive, KnTaskItem, &item), S_OK);
    EXPECT_TRUE(Answers(item, __uuidof(TaskItem)));
    item->Release();
    ASSERT_EQ(MakeNewItem(m_archive, KnCalendarItem, &item), S_OK);
    EXPECT_TRUE(Answers(item, __uuidof(CalendarItem)));
    item->Release();
}

TEST_F(ItemsWithoutServer, EntryItemsByKind)
{
    struct Case {
        const char* label;
        int kind;
        const IID* own;
    } cases[] = {
        {"audio", 12, &__uuidof(IAudioItem)},
        {"tv programme", 14, &__uuidof(ITVProgramItem)},
        {"fax", 0, nullptr},
        {"mail", 2, nullptr},
        {"video", 13, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case gets QID 44, so the ID check below shows that the entry item takes its
        // identity from the record, not from a separate entry number.
        SendRec record = RecordOfDocument(0);
        record.QID = 44;
        IMessageItem2* item = EntryItem(c.kind, record);
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(Answers(item, __uuidof(IMessageItem2)));
        EXPECT_TRUE(Answers(item, __uuidof(MessageItem)));
        // Only kind 12 answers IAudioItem and only kind 14 answers ITVProgramItem; fax, mail and
        // video kinds answer neither.
        EXPECT_EQ(Answers(item, __uuidof(IAudioItem)), c.own == &__uuidof(IAudioItem));
        EXPECT_EQ(Answers(item, __uuidof(ITVProgramItem)), c.own == &__uuidof(ITVProgramItem));
        // Entry items never answer the record family's interfaces, not even for a fax kind.
        EXPECT_FALSE(Answers(item, __uuidof(FaxItem)));
        VARIANT id;
        ASSERT_EQ(item->get__ID(&id), S_OK);
        EXPECT_EQ(V_I4(&id), 44) << "the entry's identity is its QID";
        item->Release();
    }

    // The job mark goes on an item that has no reference yet, as the factories hand it out.
    IMessageItem2* job = MakeEntryItem(m_archive, 0, RecordOfDocument(0));
    ASSERT_NE(job, nullptr);
    // The job mark comes first and the reference second, matching the order in which the server
    // tests use the factory.
    MarkEntryItemAsJob(job);
    job->AddRef();
    EXPECT_TRUE(OwnObject<CMessageItem2Base>(job)->IsJobEntry());
    job->Release();
}

TEST_F(ItemsWithoutServer, EntryItemTypes)
{
    struct Case {
        const char* label;
        SendRec record;
        KnItemTypes expected;
    } cases[] = {
        {"fax", RecordOfDocument(0), KnFaxItem},
        {"e-mail", RecordOfDocument(2), KnEMailItem},
        {"contact", RecordOfDocument(6), KnAddressItem},
        {"link", RecordOfDocument(5, 0x00), KnLinkItem},
        {"tv programme", RecordOfDocument(5, 0x30), KnTVProgramItem},
        {"task", RecordOfDocument(5, 0x40), KnTaskItem},
        {"document type 1", RecordOfDocument(1), KnUnknownItem},
        {"document type 5 beyond the task", RecordOfDocument(5, 0x50), KnUnknownItem},
    };
    // Document type 2 is an e-mail by itself; setting Flags 0x10000000 turns it into a calendar
    // item.
    SendRec appointment = RecordOfDocument(2);
    appointment.Flags = 0x10000000;
    // The same e-mail with only Flags 0x40000 set gives KnUnknownItem, so that bit alone changes
    // the result as well.
    SendRec bit18 = RecordOfDocument(2);
    bit18.Flags = 0x40000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // All cases use kind 0, so the type comes from the record's document type, ExtDocType and
        // Flags, unlike record items whose type follows the kind. For example document type 5 with
        // ExtDocType 0x40 gives KnTaskItem, while 0x50 gives KnUnknownItem.
        IMessageItem2* item = EntryItem(0, c.record);
        KnItemTypes type = static_cast<KnItemTypes>(-1);
        EXPECT_EQ(item->get_Type(&type), S_OK);
        EXPECT_EQ(type, c.expected);
        item->Release();
    }
    struct Flagged {
        const char* label;
        SendRec* record;
        KnItemTypes expected;
    } flagged[] = {{"appointment", &appointment, KnCalendarItem}, {"Flags bit 18", &bit18, KnUnknownItem}};
    for (const Flagged& c : flagged) {
        SCOPED_TRACE(c.label);
        IMessageItem2* item = EntryItem(0, *c.record);
        KnItemTypes type = static_cast<KnItemTypes>(-1);
        EXPECT_EQ(item->get_Type(&type), S_OK);
        EXPECT_EQ(type, c.expected);
        item->Release();
    }
}

// Subject works alike on both families: OEM in the record, the euro sign as 0x7F, cut to 95.
TEST_F(ItemsWithoutServer, Subject)
{
    // 120 characters, so the cut to 95 removes 25 of them.
    const std::wstring longText(120, L'x');
    struct Case {
        const char* label;
        const wchar_t* put;
        std::wstring read;
        std::string stored;
    } cases[] = {
        {"plain", L"Hello", L"Hello", "Hello"},
        {"euro sign", L"5 \x20AC each", L"5 \x20AC each", "5 \x7F each"},
        {"longer than 95 characters", longText.c_str(), std::wstring(95, L'x'), std::string(95, 'x')},
        {"empty removes", L"", L"", ""},
        {"null removes", nullptr, L"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SendRec start = RecordOfDocument(0);
        // Each case starts from an existing subject, so the empty and null cases show that the
        // string is removed, not that it was never there.
        SetRecordString(start, kSRSubject, "old subject");
        MessageItem* item = RecordItem(0, start);
        IMessageItem2* item2 = EntryItem(0, start);
        // A null BSTR is passed as is, covering callers that hand over no string at all.
        BSTR text = c.put ? SysAllocString(c.put) : nullptr;
        ASSERT_EQ(item->put_Subject(text), S_OK);
        ASSERT_EQ(item2->put_Subject(text), S_OK);
        SysFreeString(text);

        BSTR read = nullptr;
        ASSERT_EQ(item->get_Subject(&read), S_OK);
        EXPECT_EQ(Text(read), c.read);
        ASSERT_EQ(item2->get_Subject(&read), S_OK);
        EXPECT_EQ(Text(read), c.read);
        // Both families must store the same bytes, so the record of each is checked directly and
        // not only through get_Subject.
        SendRec* records[] = {OwnObject<CMessageItemBase>(item)->Record(), OwnObject<CMessageItem2Base>(item2)->Record()};
        for (SendRec* r : records) {
            EXPECT_EQ(std::string(RecordString(r, kSRSubject)), c.stored);
            if (c.stored.empty()) {
                // An empty subject deletes the typed string outright, rather than leaving an empty
                // one behind.
                EXPECT_EQ(FindTypedString(r->Strings, kSendRecStringsSize, kSRSubject), nullptr);
            }
        }
        item->Release();
        item2->Release();
    }
}

TEST_F(ItemsWithoutServer, RecordTexts)
{
    SendRec record = RecordOfDocument(0);
    // The byte 0x7F is stored in the record and must read back as the euro sign; the string is
    // split in two so the hex escape stops before the x.
    SetRecordString(record, kSRTo, "Fa\x7F" "x");
    SetRecordString(record, kSRFrom, "Caller");
    // 0xFFFE is 65534, which would read as -2 if the 16-bit count were sign-extended into the
    // LONG.
    record.PageCount = 0xFFFE;

    FaxItem* fax = nullptr;
    MessageItem* item = RecordItem(0, record);
    ASSERT_EQ(item->QueryInterface(__uuidof(FaxItem), reinterpret_cast<void**>(&fax)), S_OK);
    BSTR text = nullptr;
    ASSERT_EQ(fax->get_To(&text), S_OK);
    EXPECT_EQ(Text(text), L"Fa\x20AC" L"x");
    LONG pages = 0;
    ASSERT_EQ(fax->get_PageCount(&pages), S_OK);
    EXPECT_EQ(pages, 0xFFFE) << "zero-extended";
    fax->Release();
    item->Release();

    VoiceItem* voice = nullptr;
    // The same record under kind 4 gives a voice item, whose Caller reads the kSRFrom string.
    item = RecordItem(4, record);
    ASSERT_EQ(item->QueryInterface(__uuidof(VoiceItem), reinterpret_cast<void**>(&voice)), S_OK);
    ASSERT_EQ(voice->get_Caller(&text), S_OK);
    EXPECT_EQ(Text(text), L"Caller");
    voice->Release();
    item->Release();

    // A fax without string 1 has an empty recipient.
    item = RecordItem(0, RecordOfDocument(0));
    ASSERT_EQ(item->QueryInterface(__uuidof(FaxItem), reinterpret_cast<void**>(&fax)), S_OK);
    ASSERT_EQ(fax->get_To(&text), S_OK);
    EXPECT_EQ(Text(text), L"");
    fax->Release();
    item->Release();
}

TEST_F(ItemsWithoutServer, LinkTarget)
{
    MessageItem* item = nullptr;
    ASSERT_EQ(MakeNewItem(m_archive, KnLinkItem, &item), S_OK);
    LinkItem* link = nullptr;
    ASSERT_EQ(item->QueryInterface(__uuidof(LinkItem), reinterpret_cast<void**>(&link)), S_OK);
    // The euro sign in the target goes into the record as 0x7F, just as subjects do.
    BSTR text = SysAllocString(L"http://example.org/\x20AC");
    ASSERT_EQ(link->put_Target(text), S_OK);
    SysFreeString(text);
    SendRec* record = OwnObject<CMessageItemBase>(item)->Record();
    EXPECT_EQ(std::string(RecordString(record, CLinkItem::kTargetString)), "http://example.org/\x7F");
    ASSERT_EQ(link->get_Target(&text), S_OK);
    EXPECT_EQ(Text(text), L"http://example.org/\x20AC");

    // A null target deletes the typed string, and get_Target then gives an empty text rather than
    // failing.
    ASSERT_EQ(link->put_Target(nullptr), S_OK);
    EXPECT_EQ(FindTypedString(record->Strings, kSendRecStringsSize, CLinkItem::kTargetString), nullptr);
    ASSERT_EQ(link->get_Target(&text), S_OK);
    EXPECT_EQ(Text(text), L"");

    MessageItem* changed = reinterpret_cast<MessageItem*>(1);
    // A link cannot change its type: the call fails and clears the output pointer that was pre-set
    // to 1.
    EXPECT_EQ(link->ChangeType(KnFaxItem, &changed), E_FAIL);
    EXPECT_EQ(changed, nullptr);
    link->Release();
    item->Release();
}

TEST_F(ItemsWithoutServer, UnsupportedMembersAndBadPointers)
{
    // Built directly instead of through a factory, with a task record (document type 5, 0x40) and
    // entry 7, so it is a plain CMessageItem with none of the derived classes' members.
    CMessageItem* plainObject = new CMessageItem(static_cast<Archive*>(m_archive), nullptr);
    plainObject->AddRef();
    plainObject->SetEntryRecord(RecordOfDocument(5, 0x40), 7);
    MessageItem* plain = plainObject;
    MessageItem* voiceItem = RecordItem(4, RecordOfDocument(4));
    MessageItem* faxItem = RecordItem(0, RecordOfDocument(0));
    VoiceItem* voice = nullptr;
    FaxItem* fax = nullptr;
    ASSERT_EQ(voiceItem->QueryInterface(__uuidof(VoiceItem), reinterpret_cast<void**>(&voice)), S_OK);
    ASSERT_EQ(faxItem->QueryInterface(__uuidof(FaxItem), reinterpret_cast<void**>(&fax)), S_OK);
    IMessageItem2* item2 = EntryItem(0, RecordOfDocument(0));
    VARIANT missing = Missing();
    // Both outputs start non-null so the test can show which failing calls clear them.
    Attachments* attachments = reinterpret_cast<Attachments*>(1);
    MessageItem* changed = reinterpret_cast<MessageItem*>(1);

    // The plain item cannot save, list attachments or change type; only Attachments and ChangeType
    // are checked for clearing their outputs.
    EXPECT_EQ(plain->Save(missing, missing), E_FAIL);
    EXPECT_EQ(plain->get_Attachments(&attachments), E_FAIL);
    EXPECT_EQ(attachments, nullptr);
    EXPECT_EQ(plain->ChangeType(KnEMailItem, &changed), E_FAIL);
    EXPECT_EQ(changed, nullptr);
    EXPECT_EQ(voice->Save(missing, missing), E_FAIL);
    // ChangeType fails on the IMessageItem2 family too; the output is already null from the plain
    // item's call above.
    EXPECT_EQ(item2->ChangeType(KnEMailItem, &changed), E_FAIL);

    // The fax is sent into an archive only; a text names none, and no job is made.
    VARIANT text;
    V_VT(&text) = VT_BSTR;
    V_BSTR(&text) = SysAllocString(L"C:\\somewhere");
    // A BSTR destination is refused with E_FAIL, since a fax is only sent into an Archive object.
    EXPECT_EQ(fax->Save(text, missing), E_FAIL);
    VariantClear(&text);

    // Every result is produced while the array is built, in written order, before the loop checks
    // them; a call that wrote through the null pointer would crash here rather than fail an
    // expectation.
    struct Case {
        const char* label;
        HRESULT result;
    } cases[] = {
        {"Subject", plain->get_Subject(nullptr)},
        {"Type", plain->get_Type(nullptr)},
        {"_ID", plain->get__ID(nullptr)},
        {"Account", plain->get_Account(nullptr)},
        {"Parent", plain->get_Parent(nullptr)},
        {"fax To", fax->get_To(nullptr)},
        {"fax PageCount", fax->get_PageCount(nullptr)},
        {"fax Image", fax->get_Image(nullptr)},
        {"fax Fields", fax->get_Fields(nullptr)},
        {"voice Content", voice->get_Content(nullptr)},
        {"voice Caller", voice->get_Caller(nullptr)},
        {"voice Fields", voice->get_Fields(nullptr)},
        {"IMessageItem2 Subject", item2->get_Subject(nullptr)},
        {"IMessageItem2 Type", item2->get_Type(nullptr)},
        {"IMessageItem2 _ID", item2->get__ID(nullptr)},
        {"IMessageItem2 Account", item2->get_Account(nullptr)},
        {"IMessageItem2 Attachments", item2->get_Attachments(nullptr)},
        {"IMessageItem2 Fields", item2->get_Fields(nullptr)},
        {"IMessageItem2 GetProperty", item2->GetProperty(1, VT_I4, nullptr)},
        {"IMessageItem2 Transfer", item2->Transfer(nullptr, nullptr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.result, E_POINTER);
    }
    fax->Release();
    voice->Release();
    faxItem->Release();
    voiceItem->Release();
    plain->Release();
    item2->Release();
}

TEST_F(ItemsWithoutServer, AudioStrings)
{
    // Kind 12 gives the audio interface; the record is document type 5 with ExtDocType 0x10.
    IMessageItem2* item = EntryItem(12, RecordOfDocument(5, 0x10));
    IAudioItem* audio = nullptr;
    ASSERT_EQ(item->QueryInterface(__uuidof(IAudioItem), reinterpret_cast<void**>(&audio)), S_OK);
    SendRec* record = OwnObject<CMessageItem2Base>(item)->Record();
    const std::wstring longText(150, L'a');
    // A 150-character text, longer than every limit below, so each stored length shows where that
    // member cuts its field; for example Artist keeps 99 bytes and Album 50.
    BSTR text = SysAllocString(longText.c_str());
    struct Case {
        const char* label;
        HRESULT (STDMETHODCALLTYPE IAudioItem::*put)(BSTR);
        int string;
        size_t cut;
    } cases[] = {
        {"Artist", &IAudioItem::put_Artist, kSRFrom, 99},
        {"Album", &IAudioItem::put_Album, kSRLocation, 50},
        {"track", &IAudioItem::put_track, kSRTxCSID, 40},
        {"Year", &IAudioItem::put_Year, 45, 40},
        {"Genre", &IAudioItem::put_Genre, kSRTo, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the target string first so the put starts from an empty slot and the stored
        // length comes from this put alone.
        DeleteTypedString(record->Strings, kSendRecStringsSize, c.string);
        // One at a time: the list holds 263 bytes and the texts together would not fit.
        ASSERT_EQ((audio->*c.put)(text), S_OK);
        EXPECT_EQ(strlen(RecordString(record, c.string)), c.cut);
        DeleteTypedString(record->Strings, kSendRecStringsSize, c.string);
    }
    SysFreeString(text);
    // 0xFFFF checks that Duration is read unsigned (65535, not -1); Volume reads the record's
    // NextBroadCastPos field.
    record->Duration = 0xFFFF;
    record->NextBroadCastPos = 12345;
    LONG value = 0;
    ASSERT_EQ(audio->get_Duration(&value), S_OK);
    EXPECT_EQ(value, 0xFFFF) << "unsigned";
    ASSERT_EQ(audio->get_Volume(&value), S_OK);
    EXPECT_EQ(value, 12345);
    audio->Release();
    item->Release();
}

// ---------------------------------------------------------------------------------------------------
// Against the embedded server

namespace {

class ItemsOnServer : public kntest::AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // A fatal failure in the base SetUp leaves no account to log on to, so the rest of the
        // setup is skipped.
        if (HasFatalFailure()) return;
        ASSERT_EQ(LogOn(), S_OK);
        m_object = Object();
        ASSERT_NE(m_object, nullptr);
        // The in and out folders of one user below the archive root; the tests read their
        // archive.dat and archive.adr files directly.
        m_in = ArchiveRoot() + "user\\00000001\\in";
        m_out = ArchiveRoot() + "user\\00000001\\out";
        m_inArchive = MakeArchive(m_in);
        m_outArchive = MakeArchive(m_out);
    }
    void TearDown() override
    {
        // The archives are released before the base TearDown runs, while the account object they
        // were made with still exists.
        if (m_inArchive) m_inArchive->Release();
        if (m_outArchive) m_outArchive->Release();
        AccountTest::TearDown();
    }

    CArchive* MakeArchive(const std::string& path)
    {
        // Unlike the no-server fixture, these archives get the account, so members that call the
        // server can work.
        CArchive* archive = new CArchive(static_cast<Account*>(m_object), m_object, path.c_str(), 0, -1);
        archive->AddRef();
        return archive;
    }
    // The connection handle of the logged-on account, passed to the raw server calls in the
    // helpers below.
    ApiHandle* Handle() { return m_object->Handle(); }

    // A new entry of the folder; the server gives its number and the base path of its files.
    SendRec AddEntry(const std::string& folder, SendRec record, const char* subject = "entry")
    {
        // The folder goes in kSRFileName and the record serves as both input and output buffer of
        // the call, so the returned copy carries what the server filled in, such as QID and the
        // entry's file base.
        SetRecordString(record, kSRFileName, folder.c_str());
        SetRecordString(record, kSRSubject, subject);
        QBDirectoryA(Handle(), 403, reinterpret_cast<char*>(&record), sizeof record, sizeof record);
        return record;
    }
    SendRec ReadEntry(const std::string& folder, uint32_t number)
    {
        SendRec record = {};
        // Looks the entry up by number; a non-positive result means it was not found, and the
        // number is added to the failure message.
        EXPECT_GT(m_object->GetRecordByKey(folder.c_str(), 34, number, &record, sizeof record), 0) << number;
        return record;
    }
    uint32_t EntryCount(const std::string& folder)
    {
        // Counts whole records in the folder's archive.dat, so entries only marked as deleted
        // still count; after a Move the destination gains one and the source keeps its size.
        return static_cast<uint32_t>(testsupport::ReadAll(folder + "\\archive.dat").size() / sizeof(SendRec));
    }
    SendRec AddJob(SendRec record)
    {
        // Appends the record to the job list; the call does not return the number the tests rely
        // on, so it is worked out from the file.
        QBPutNewSysPartRecEx(Handle(), 9, kPartByRecord, static_cast<uint32_t>(-1), 0, &record, sizeof record);
        // The new job is the last record of jobs.dat: a file of 3 records after the append gives
        // QID 2.
        uint32_t number = static_cast<uint32_t>(testsupport::ReadAll(ShareRoot() + "JOBS\\jobs.dat").size() /
                                                sizeof(SendRec)) - 1;
        record.QID = number;
        return record;
    }
    SendRec ReadJob(uint32_t number)
    {
        SendRec record = {};
        // Reads one job record by its number, the same way it was written.
        QBGetNewSysPartRecEx(Handle(), 9, kPartByRecord, number, 0, &record, sizeof record);
        return record;
    }
    std::string WorkingFolderNow()
    {
        // Zeroed so the result is an empty string if the call writes nothing.
        char folder[MAX_PATH] = {};
        QBGetCWDA(Handle(), folder, sizeof folder);
        return folder;
    }
    // Lines of the request log that carry the text.
    int LogCount(const std::string& text)
    {
        std::string log = ReadLog();
        int n = 0;
        // Counts occurrences of the text in the log, searching again from one past each match; the
        // tests pass distinctive fragments with a trailing space so one request gives one match.
        for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
        return n;
    }

    CAccount* m_object = nullptr;
    std::string m_in, m_out;
    CArchive* m_inArchive = nullptr;
    CArchive* m_outArchive = nullptr;
};

// The Status bit the server tests read as the mark of a deleted entry.
const uint16_t kDeleted = 0x400;

} // namespace

TEST_F(ItemsOnServer, DeleteArchiveEntryRestoresTheWorkingFolder)
{
    SendRec first = AddEntry(m_in, RecordOfDocument(2), "first");
    SendRec second = AddEntry(m_in, RecordOfDocument(2), "second");
    ASSERT_EQ(second.QID, first.QID + 1);
    // The working folder is moved to the out folder first, so the test can tell whether Delete,
    // which works on the in folder, puts it back.
    ASSERT_EQ(QBSetCWDA(Handle(), m_out.c_str()), 0);
    const std::string before = WorkingFolderNow();

    MessageItem* item = nullptr;
    // The entry number passed here is what the item asks the server to delete.
    ASSERT_EQ(MakeRecordItem(m_inArchive, 2, second, static_cast<int>(second.QID), false, &item), S_OK);
    EXPECT_EQ(item->Delete(), S_OK);
    EXPECT_TRUE(ReadEntry(m_in, second.QID).Status & kDeleted);
    EXPECT_FALSE(ReadEntry(m_in, first.QID).Status & kDeleted) << "only the item's own entry goes";
    EXPECT_EQ(WorkingFolderNow(), before);
    BSTR subject = nullptr;
    ASSERT_EQ(item->get_Subject(&subject), S_OK);
    EXPECT_EQ(Text(subject), L"second") << "the item's copy stays readable";
    item->Release();

    // The server's refusal is reported, and the working folder is still put back.
    ASSERT_EQ(MakeRecordItem(m_inArchive, 2, second, 99, false, &item), S_OK);
    EXPECT_EQ(item->Delete(), E_FAIL);
    EXPECT_EQ(WorkingFolderNow(), before);
    item->Release();

    // The same through the IMessageItem2 family, which names the entry by its QID.
    IMessageItem2* item2 = MakeEntryItem(m_inArchive, 2, first);
    item2->AddRef();
    EXPECT_EQ(item2->Delete(), S_OK);
    EXPECT_TRUE(ReadEntry(m_in, first.QID).Status & kDeleted);
    EXPECT_EQ(WorkingFolderNow(), before);
    item2->Release();
}

TEST_F(ItemsOnServer, DeleteJobEntry)
{
    // Two jobs, so the second one shows that only the item's own job is marked deleted.
    SendRec job = AddJob(RecordOfDocument(0));
    SendRec other = AddJob(RecordOfDocument(0));
    MessageItem* item = nullptr;
    ASSERT_EQ(MakeRecordItem(m_inArchive, 0, job, static_cast<int>(job.QID), true, &item), S_OK);
    // Cleared just before Delete so the log counts below cover only the requests Delete makes.
    ClearLog();
    EXPECT_EQ(item->Delete(), S_OK);
    EXPECT_TRUE(ReadJob(job.QID).Status & kDeleted);
    EXPECT_FALSE(ReadJob(other.QID).Status & kDeleted);
    EXPECT_EQ(LogCount("code=180 "), 0) << "a job entry never touches the archive folder";
    EXPECT_EQ(LogCount("command conn=1 code=10 "), 0);
    item->Release();

    IMessageItem2* item2 = MakeEntryItem(m_inArchive, 0, other);
    // The job mark again comes before the first reference, as with the other entry items.
    MarkEntryItemAsJob(item2);
    item2->AddRef();
    EXPECT_EQ(item2->Delete(), S_OK);
    EXPECT_TRUE(ReadJob(other.QID).Status & kDeleted);
    item2->Release();
}

TEST_F(ItemsOnServer, DeleteWithParentThatIsNoArchive)
{
    MessageItem* holder = nullptr;
    ASSERT_EQ(MakeRecordItem(m_inArchive, 0, RecordOfDocument(0), 0, false, &holder), S_OK);
    // The parent is a message item rather than an archive, so Delete cannot find an archive and
    // returns E_NOINTERFACE; the holder stays referenced until the orphan is released.
    CMessageItem* orphan = new CMessageItem(holder, m_object);
    orphan->AddRef();
    orphan->SetEntryRecord(RecordOfDocument(2), 0);
    EXPECT_EQ(orphan->Delete(), E_NOINTERFACE);
    orphan->Release();
    holder->Release();
}

TEST_F(ItemsOnServer, FaxCopyAndMove)
{
    SendRec entry = AddEntry(m_in, RecordOfDocument(0), "fax");
    MessageItem* item = nullptr;
    ASSERT_EQ(MakeRecordItem(m_inArchive, 0, entry, static_cast<int>(entry.QID), false, &item), S_OK);
    FaxItem* fax = nullptr;
    ASSERT_EQ(item->QueryInterface(__uuidof(FaxItem), reinterpret_cast<void**>(&fax)), S_OK);

    // The fax's own files: its image is the body file beside the entry.
    VARIANT image;
    ASSERT_EQ(fax->get_Image(&image), S_OK);
    ASSERT_EQ(V_VT(&image), VT_BSTR);
    std::wstring expected;
    // Widens the path byte by byte, which matches the BSTR only while the path is plain ASCII. For
    // example a base of C:\arc\in\x gives C:\arc\in\x.001.
    for (char c : std::string(RecordString(&entry, kSRFileName)) + ".001") expected += static_cast<wchar_t>(c);
    EXPECT_EQ(std::wstring(V_BSTR(&image)), expected);
    VariantClear(&image);
    char file[MAX_PATH];
    // The property file is the entry's base path itself, without an extension.
    EXPECT_STREQ(OwnObject<CFaxItem>(item)->GetPropertyFileName(file), RecordString(&entry, kSRFileName));

    ClearLog();
    // A copy and a move send the same request and differ only in the A value of the log line, 9
    // here and 8 for the move below.
    ASSERT_EQ(fax->Copy(static_cast<Archive*>(m_outArchive)), S_OK);
    EXPECT_EQ(LogCount("code=37 sub=34 S=0 A=9 "), 1);
    EXPECT_FALSE(ReadEntry(m_in, entry.QID).Status & kDeleted) << "a copy leaves the entry";
    // The copy is the first entry of the empty out folder, so it is read back as number 0.
    ASSERT_EQ(EntryCount(m_out), 1u);
    SendRec copied = ReadEntry(m_out, 0);
    EXPECT_STREQ(RecordString(&copied, kSRSubject), "fax");

    ASSERT_EQ(fax->Move(static_cast<Archive*>(m_outArchive)), S_OK);
    EXPECT_EQ(LogCount("code=37 sub=34 S=0 A=8 "), 1);
    EXPECT_TRUE(ReadEntry(m_in, entry.QID).Status & kDeleted);
    EXPECT_EQ(EntryCount(m_out), 2u);
    // Move changes the server's entries but not the record held in the item, so the item still
    // names the source entry.
    EXPECT_EQ(memcmp(OwnObject<CMessageItemBase>(item)->Record(), &entry, sizeof entry), 0)
        << "the item's own record is left as it was";

    // The entry is gone from the source now: the server's refusal is the answer.
    EXPECT_EQ(fax->Move(static_cast<Archive*>(m_outArchive)), E_FAIL);

    // Into a folder without the create right.
    CArchive* foreign = MakeArchive(ArchiveRoot() + "user\\00000002");
    EXPECT_EQ(fax->Copy(static_cast<Archive*>(foreign)), E_FAIL);
    EXPECT_EQ(ErrorDescription(), L"Access to destination archive denied");
    foreign->Release();
    fax->Release();
    item->Release();
}

// The field collections find the fax's record and its property file through the item.
TEST_F(ItemsOnServer, FaxFields)
{
    SendRec entry = AddEntry(m_in, RecordOfDocument(0), "fax subject");
    MessageItem* item = nullptr;
    ASSERT_EQ(MakeRecordItem(m_inArchive, 0, entry, static_cast<int>(entry.QID), false, &item), S_OK);
    FaxItem* fax = nullptr;
    ASSERT_EQ(item->QueryInterface(__uuidof(FaxItem), reinterpret_cast<void**>(&fax)), S_OK);
    IDispatch* collection = nullptr;
    ASSERT_EQ(fax->get_Fields(&collection), S_OK);
    ASSERT_NE(collection, nullptr);
    Fields* fields = nullptr;
    ASSERT_EQ(collection->QueryInterface(__uuidof(Fields), reinterpret_cast<void**>(&fields)), S_OK);

    VARIANT name;
    V_VT(&name) = VT_BSTR;
    V_BSTR(&name) = SysAllocString(L"Subject");
    Field* field = nullptr;
    // Looks the field up by name; further down the same collection is indexed by position.
    ASSERT_EQ(fields->Item(name, &field), S_OK);
    VariantClear(&name);
    VARIANT value;
    VariantInit(&value);
    ASSERT_EQ(field->get_Value(&value), S_OK);
    ASSERT_EQ(V_VT(&value), VT_BSTR);
    EXPECT_EQ(std::wstring(V_BSTR(&value)), L"fax subject");
    VariantClear(&value);
    field->Release();

    // Property 1 (the HTML text) of the entry's property file, written beside the entry.
    const char text[] = "Kunde";
    // Writes the value straight into the entry's property file; sizeof text counts the terminator,
    // so 6 bytes go in.
    ASSERT_GT(KNSetProperty(RecordString(&entry, kSRFileName), 1, 0x1000, text, sizeof text, 0), 0);
    VARIANT position;
    V_VT(&position) = VT_I4;
    V_I4(&position) = 1;
    // Position 1 reaches property 1, the value just written beside the entry.
    ASSERT_EQ(fields->Item(position, &field), S_OK);
    ASSERT_EQ(field->get_Value(&value), S_OK);
    ASSERT_EQ(V_VT(&value), VT_BSTR);
    EXPECT_EQ(std::wstring(V_BSTR(&value)), L"Kunde");
    VariantClear(&value);
    field->Release();
    fields->Release();
    collection->Release();
    fax->Release();
    item->Release();
}

TEST_F(ItemsOnServer, NewLinkIsSavedAsAnEntry)
{
    MessageItem* item = nullptr;
    ASSERT_EQ(MakeNewItem(m_inArchive, KnLinkItem, &item), S_OK);
    LinkItem* link = nullptr;
    ASSERT_EQ(item->QueryInterface(__uuidof(LinkItem), reinterpret_cast<void**>(&link)), S_OK);
    BSTR text = SysAllocString(L"C:\\docs\\plan.txt");
    ASSERT_EQ(link->put_Target(text), S_OK);
    SysFreeString(text);
    text = SysAllocString(L"Plan");
    ASSERT_EQ(link->put_Subject(text), S_OK);
    SysFreeString(text);

    VARIANT missing = Missing();
    // Two missing arguments save into the item's own archive. The save fills in the link's
    // document type, owner, creator and times before writing, as the stored fields below show.
    ASSERT_EQ(link->Save(missing, missing), S_OK);
    ASSERT_EQ(EntryCount(m_in), 1u);
    SendRec stored = ReadEntry(m_in, 0);
    EXPECT_EQ((stored.Options >> 12) & 7, 5) << "document type of a link";
    EXPECT_EQ(stored.ExtDocType >> 4, 0);
    // Status bit 8 is set on the stored entry.
    EXPECT_TRUE(stored.Status & 8);
    EXPECT_EQ(stored.Owner, 1u) << "alice";
    EXPECT_EQ(stored.Creator, 1u);
    EXPECT_NE(stored.StatusTime, 0u);
    EXPECT_STREQ(RecordString(&stored, CLinkItem::kTargetString), "C:\\docs\\plan.txt");
    EXPECT_STREQ(RecordString(&stored, kSRSubject), "Plan");
    // The save gives the item's record the folder plus \link as its file base.
    EXPECT_STREQ(RecordString(OwnObject<CMessageItemBase>(item)->Record(), kSRFileName), (m_in + "\\link").c_str());
    VARIANT id;
    ASSERT_EQ(link->get__ID(&id), S_OK);
    EXPECT_EQ(V_I4(&id), -1) << "the item keeps its number after creating the link";

    // Into another archive named as the target.
    VARIANT target = Dispatch(static_cast<Archive*>(m_outArchive));
    ASSERT_EQ(link->Save(target, missing), S_OK);
    EXPECT_EQ(EntryCount(m_out), 1u);
    link->Release();
    item->Release();

    // An existing link is written back under its number.
    ASSERT_EQ(MakeRecordItem(m_inArchive, 11, stored, 0, false, &item), S_OK);
    ASSERT_EQ(item->QueryInterface(__uuidof(LinkItem), reinterpret_cast<void**>(&link)), S_OK);
    text = SysAllocString(L"D:\\moved.txt");
    ASSERT_EQ(link->put_Target(text), S_OK);
    SysFreeString(text);
    ASSERT_EQ(link->Save(missing, missing), S_OK);
    EXPECT_EQ(EntryCount(m_in), 1u);
    SendRec rewritten = ReadEntry(m_in, 0);
    EXPECT_STREQ(RecordString(&rewritten, CLinkItem::kTargetString), "D:\\moved.txt");
    link->Release();
    item->Release();
}

TEST_F(ItemsOnServer, NewLinkNeedsTheCreateRight)
{
    CArchive* foreign = MakeArchive(ArchiveRoot() + "user\\00000002");
    MessageItem* item = nullptr;
    // Making the item needs no right; the create right is only checked when the save reaches the
    // server.
    ASSERT_EQ(MakeNewItem(foreign, KnLinkItem, &item), S_OK);
    VARIANT missing = Missing();
    EXPECT_EQ(item->Save(missing, missing), E_FAIL);
    EXPECT_EQ(ErrorDescription(), L"Access to destination archive denied");
    // What the save filled in stays in memory.
    SendRec* record = OwnObject<CMessageItemBase>(item)->Record();
    // Document type 5 and owner 1 were set before the refusal, so a failed save still leaves the
    // filled-in record in the item.
    EXPECT_EQ((record->Options >> 12) & 7, 5);
    EXPECT_EQ(record->Owner, 1u);
    item->Release();
    foreign->Release();
}

TEST_F(ItemsOnServer, SaveEntryRecord)
{
    // The start of day 19000 in seconds, 1,641,600,000; with 10 * 3600 added the appointment
    // starts at 10:00 that day.
    const uint32_t day = 19000 * 86400u;
    SendRec record = RecordOfDocument(2);
    record.Flags = 0x10000000 | 0x400; // an all-day appointment
    record.SendTime = day + 10 * 3600;
    SendRec entry = AddEntry(m_in, record, "meeting");
    // Set only on the item's copy after the server wrote the entry; the stored value below shows
    // that the save carries it to the server.
    entry.Unnamed45 = 0x1234; // the marker the item keeps
    IMessageItem2* item = MakeEntryItem(m_inArchive, 9, entry);
    item->AddRef();
    BSTR text = SysAllocString(L"Meeting \x20AC");
    ASSERT_EQ(item->put_Subject(text), S_OK);
    SysFreeString(text);

    VARIANT missing = Missing();
    // The save stamps LastReplicationTime with the local time, which must land within 60 seconds
    // of this reading.
    const uint32_t before = static_cast<uint32_t>(GetLocalSeconds());
    ASSERT_EQ(item->Save(missing, missing), S_OK);
    SendRec stored = ReadEntry(m_in, entry.QID);
    EXPECT_STREQ(RecordString(&stored, kSRSubject), "Meeting \x7F");
    // For this all-day appointment the save sets StopTime to 86340 seconds after the day's start,
    // 23:59:00; here 1,641,686,340.
    EXPECT_EQ(stored.StopTime, day + 86340) << "the end of the start day";
    EXPECT_GE(stored.LastReplicationTime, before);
    EXPECT_LE(stored.LastReplicationTime, before + 60);
    EXPECT_EQ(stored.Unnamed45, 0x1234);

    // A change time set on purpose (the marker says so) is kept, and the marker is put back.
    SendRec* own = OwnObject<CMessageItem2Base>(item)->Record();
    // With the marker set to 0xFFFD the save keeps the time given here instead of stamping the
    // current time, and the stored marker returns to 0x1234.
    own->LastReplicationTime = 1000;
    own->Unnamed45 = 0xFFFD;
    ASSERT_EQ(item->Save(missing, missing), S_OK);
    stored = ReadEntry(m_in, entry.QID);
    EXPECT_EQ(stored.LastReplicationTime, 1000u);
    EXPECT_EQ(stored.Unnamed45, 0x1234);
    item->Release();

    // A job is written into the job list.
    SendRec job = AddJob(RecordOfDocument(0));
    // An entry item marked as job saves into the job list, so the result is read back with
    // ReadJob.
    item = MakeEntryItem(m_inArchive, 0, job);
    MarkEntryItemAsJob(item);
    item->AddRef();
    text = SysAllocString(L"job subject");
    ASSERT_EQ(item->put_Subject(text), S_OK);
    SysFreeString(text);
    ASSERT_EQ(item->Save(missing, missing), S_OK);
    SendRec storedJob = ReadJob(job.QID);
    EXPECT_STREQ(RecordString(&storedJob, kSRSubject), "job subject");
    item->Release();
}

TEST_F(ItemsOnServer, SaveContactKeepsTheNotes)
{
    SendRec entry = AddEntry(m_in, RecordOfDocument(6), "contact");
    const std::string body = std::string(RecordString(&entry, kSRFileName)) + ".001";
    const std::string notes = "notes after the card";
    // The body file holds 512 bytes of card followed by free text; the save must rewrite only the
    // card and leave the text after byte 512 as it was.
    testsupport::WriteAll(body, std::string(512, 'C') + notes);
    IMessageItem2* item = MakeEntryItem(m_inArchive, 6, entry);
    item->AddRef();
    CMessageItem2Base* object = OwnObject<CMessageItem2Base>(item);
    // Loads or makes the address record so it can be inspected and changed before saving.
    object->EnsureAddressRecord();
    ASSERT_NE(object->AddressRecord(), nullptr);
    EXPECT_EQ(object->AddressRecord()[12], 2) << "prefers e-mail";
    // Changes one byte of the card so the save can be traced into archive.adr.
    object->AddressRecord()[20] = 'Z';
    VARIANT missing = Missing();
    ASSERT_EQ(item->Save(missing, missing), S_OK);
    std::string after = testsupport::ReadAll(body);
    ASSERT_GE(after.size(), 512 + notes.size());
    EXPECT_EQ(after.substr(512, notes.size()), notes);
    std::string cards = testsupport::ReadAll(m_in + "\\archive.adr");
    // archive.adr holds 512 bytes per entry, so the changed byte sits at QID * 512 + 20; for QID 3
    // that is byte 1556.
    ASSERT_GE(cards.size(), (entry.QID + 1) * 512);
    EXPECT_EQ(cards[entry.QID * 512 + 20], 'Z');
    item->Release();
}

TEST_F(ItemsOnServer, MoveEntries)
{
    SendRec first = AddEntry(m_in, RecordOfDocument(2), "one");
    SendRec second = AddEntry(m_in, RecordOfDocument(2), "two");
    IMessageItem2* item = MakeEntryItem(m_inArchive, 2, first);
    item->AddRef();
    ClearLog();
    // VARIANT_FALSE makes Move send the copy request (A=9) and leave the source entry in place.
    ASSERT_EQ(item->Move(static_cast<Archive*>(m_outArchive), VARIANT_FALSE), S_OK);
    EXPECT_EQ(LogCount("code=37 sub=34 S=0 A=9 "), 1);
    EXPECT_FALSE(ReadEntry(m_in, first.QID).Status & kDeleted);
    item->Release();

    item = MakeEntryItem(m_inArchive, 2, second);
    item->AddRef();
    // VARIANT_TRUE sends the move request (A=8) and marks the source deleted; the out folder now
    // holds both entries.
    ASSERT_EQ(item->Move(static_cast<Archive*>(m_outArchive), VARIANT_TRUE), S_OK);
    EXPECT_EQ(LogCount("code=37 sub=34 S=0 A=8 "), 1);
    EXPECT_TRUE(ReadEntry(m_in, second.QID).Status & kDeleted);
    EXPECT_EQ(EntryCount(m_out), 2u);
    // Gone from the source: the server's refusal is the answer.
    EXPECT_EQ(item->Move(static_cast<Archive*>(m_outArchive), VARIANT_TRUE), E_FAIL);
    CArchive* foreign = MakeArchive(ArchiveRoot() + "user\\00000002");
    EXPECT_EQ(item->Move(static_cast<Archive*>(foreign), VARIANT_TRUE), E_FAIL);
    EXPECT_EQ(ErrorDescription(), L"Access to destination archive denied");
    foreign->Release();
    item->Release();

    // A job cannot be moved, and the server is not asked.
    SendRec job = AddJob(RecordOfDocument(0));
    item = MakeEntryItem(m_inArchive, 0, job);
    MarkEntryItemAsJob(item);
    item->AddRef();
    ClearLog();
    // A job entry fails before any request, as the empty log count for code=37 shows.
    EXPECT_EQ(item->Move(static_cast<Archive*>(m_outArchive), VARIANT_TRUE), E_FAIL);
    EXPECT_EQ(LogCount("code=37 "), 0);
    item->Release();
}

TEST_F(ItemsOnServer, TransferEntries)
{
    SendRec entry = AddEntry(m_in, RecordOfDocument(2), "transfer");
    IMessageItem2* item = MakeEntryItem(m_inArchive, 2, entry);
    item->AddRef();
    IMessageItem2* moved = nullptr;
    ClearLog();
    // Transfer sends the move request and hands back a new item for the entry it made in the
    // destination.
    ASSERT_EQ(item->Transfer(static_cast<Archive*>(m_outArchive), &moved), S_OK);
    EXPECT_EQ(LogCount("code=37 sub=34 S=0 A=8 "), 1);
    ASSERT_NE(moved, nullptr);
    VARIANT id;
    ASSERT_EQ(moved->get__ID(&id), S_OK);
    // The out folder was empty, so the new entry is number 0 and that is the new item's ID.
    EXPECT_EQ(V_I4(&id), 0) << "the first entry of the destination";
    BSTR subject = nullptr;
    ASSERT_EQ(moved->get_Subject(&subject), S_OK);
    EXPECT_EQ(Text(subject), L"transfer");
    moved->Release();
    item->Release();

    SendRec another = AddEntry(m_in, RecordOfDocument(2), "to the trash");
    item = MakeEntryItem(m_inArchive, 2, another);
    item->AddRef();
    CArchive* trash = MakeArchive(ArchiveRoot() + "user\\00000001\\system\\trash");
    ClearLog();
    EXPECT_EQ(item->Transfer(static_cast<Archive*>(trash), &moved), S_OK);
    // A transfer into the user's trash folder sends the request with A=139 instead of 8. Only the
    // log line is checked, so the returned item is released only if one came back.
    EXPECT_EQ(LogCount("code=37 sub=34 S=0 A=139 "), 1);
    if (moved) moved->Release();
    trash->Release();
    item->Release();

    // An entry that is not there gives no new entry.
    SendRec missing = RecordOfDocument(2);
    missing.QID = 99;
    item = MakeEntryItem(m_inArchive, 2, missing);
    item->AddRef();
    // Pre-set to non-null: a failing Transfer must clear it, and it sets the error description
    // shown.
    moved = reinterpret_cast<IMessageItem2*>(1);
    EXPECT_EQ(item->Transfer(static_cast<Archive*>(m_outArchive), &moved), E_FAIL);
    EXPECT_EQ(moved, nullptr);
    EXPECT_EQ(ErrorDescription(), L"Transfer failed, could not obtain new entry");
    item->Release();
}

TEST_F(ItemsOnServer, EntryProperties)
{
    SendRec entry = AddEntry(m_in, RecordOfDocument(5, 0x30), "programme");
    IMessageItem2* item = MakeEntryItem(m_inArchive, 14, entry);
    item->AddRef();

    VARIANT value;
    V_VT(&value) = VT_BSTR;
    V_BSTR(&value) = SysAllocString(L"Tatort \x20AC");
    // Property values are written by number; a text keeps the euro sign through the round trip.
    ASSERT_EQ(item->SetProperty(74, value), S_OK);
    VariantClear(&value);
    V_VT(&value) = VT_I2;
    V_I2(&value) = -1;
    // A VT_I2 of -1 is stored as 16 bits and reads back as 0xFFFF (65535) when asked for VT_I4.
    ASSERT_EQ(item->SetProperty(5, value), S_OK);
    // A vector of 3 bytes from index 0, so GetUBound reports 2; VariantClear below destroys the
    // array.
    SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 3);
    for (LONG i = 0; i < 3; ++i) {
        uint8_t b = static_cast<uint8_t>(0xA0 + i);
        SafeArrayPutElement(bytes, &i, &b);
    }
    V_VT(&value) = VT_ARRAY | VT_UI1;
    V_ARRAY(&value) = bytes;
    ASSERT_EQ(item->SetProperty(300, value), S_OK);
    VariantClear(&value);

    VARIANT out;
    ASSERT_EQ(item->GetProperty(74, VT_BSTR, &out), S_OK);
    ASSERT_EQ(V_VT(&out), VT_BSTR);
    EXPECT_EQ(std::wstring(V_BSTR(&out)), L"Tatort \x20AC");
    VariantClear(&out);
    ASSERT_EQ(item->GetProperty(5, VT_I4, &out), S_OK);
    EXPECT_EQ(V_I4(&out), 0xFFFF) << "a 16-bit value is stored masked";
    ASSERT_EQ(item->GetProperty(300, VT_ARRAY | VT_UI1, &out), S_OK);
    ASSERT_EQ(V_VT(&out), VT_ARRAY | VT_UI1);
    LONG upper = -1;
    SafeArrayGetUBound(V_ARRAY(&out), 1, &upper);
    ASSERT_EQ(upper, 2);
    uint8_t* data = nullptr;
    SafeArrayAccessData(V_ARRAY(&out), reinterpret_cast<void**>(&data));
    EXPECT_EQ(data[0], 0xA0);
    EXPECT_EQ(data[2], 0xA2);
    SafeArrayUnaccessData(V_ARRAY(&out));
    VariantClear(&out);
    // A property that was never set reads as an empty text or 0 instead of failing.
    ASSERT_EQ(item->GetProperty(999, VT_BSTR, &out), S_OK);
    EXPECT_EQ(std::wstring(V_BSTR(&out)), L"") << "a missing text is empty";
    VariantClear(&out);
    ASSERT_EQ(item->GetProperty(999, VT_I4, &out), S_OK);
    EXPECT_EQ(V_I4(&out), 0);
    // Asking for VT_R8 is refused even though property 74 holds a value.
    EXPECT_EQ(item->GetProperty(74, VT_R8, &out), E_FAIL);

    // An empty array deletes the value.
    V_VT(&value) = VT_ARRAY | VT_UI1;
    // A zero-length vector deletes the value; reading it again gives an empty array whose upper
    // bound is -1 with lower bound 0.
    V_ARRAY(&value) = SafeArrayCreateVector(VT_UI1, 0, 0);
    ASSERT_EQ(item->SetProperty(300, value), S_OK);
    VariantClear(&value);
    ASSERT_EQ(item->GetProperty(300, VT_ARRAY | VT_UI1, &out), S_OK);
    SafeArrayGetUBound(V_ARRAY(&out), 1, &upper);
    EXPECT_EQ(upper, -1);
    VariantClear(&out);
    V_VT(&value) = VT_R8;
    V_R8(&value) = 1.5;
    // Setting a VT_R8 value is refused too, so doubles are rejected both ways.
    EXPECT_EQ(item->SetProperty(5, value), E_FAIL);

    // The TV programme's texts are values of the same file.
    ITVProgramItem* tv = nullptr;
    ASSERT_EQ(item->QueryInterface(__uuidof(ITVProgramItem), reinterpret_cast<void**>(&tv)), S_OK);
    BSTR title = nullptr;
    // get_Title reads the same value that SetProperty stored under 74 above.
    ASSERT_EQ(tv->get_Title(&title), S_OK);
    EXPECT_EQ(Text(title), L"Tatort \x20AC");
    tv->Release();
    item->Release();
}
