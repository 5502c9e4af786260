// The request exports of the flat API against the scripted fake transport: the request each one
// sends, what it takes from the reply, and what it leaves after a failure.
#include "core/requests.h"
#include "../faketransport/fakefixture.h"
#include <functional>
#include <vector>

using namespace knapi;

namespace {

// What the handle's blocks hold before each case, so that a field a request does not set shows.
const uint16_t kOldSub = 0x7777;
const uint32_t kOldUid = 0xDEADBEEF;   // in the request block
const uint32_t kLastUid = 0x00001234;  // in the previous reply
const uint8_t kOldFlags = 0x55;
// Sentinel for the sub column: the request must still carry kOldSub, the sub-code that Prime set.
const int kKeep = -1;

// How a row's user id is checked. CopiesUid expects kLastUid from the previous reply, KeepsUid
// expects kOldUid left in the request, ZeroUid expects 0, and GivenUid leaves the check to the
// row's own sent function.
enum UidRule { CopiesUid, KeepsUid, ZeroUid, GivenUid };

RequestBlock ReplyWithText(const char* text)
{
    RequestBlock r = {};
    strcpy(reinterpret_cast<char*>(r.data), text);
    // The data length counts the terminator, so "alice" gives 6.
    r.dataLength = static_cast<uint16_t>(strlen(text) + 1);
    return r;
}

uint32_t DataU32(const RequestBlock& b, size_t offset)
{
    uint32_t v;
    // memcpy reads the value at any offset, whether aligned or not.
    memcpy(&v, b.data + offset, 4);
    return v;
}

std::string DataText(const RequestBlock& b, size_t offset = 0) { return reinterpret_cast<const char*>(b.data + offset); }

// Each test gets a logged-on handle from SetUp, so the fake already holds one request, the server
// information; TearDown closes the handle.
class RequestsTest : public FakeTransportTest {
protected:
    void SetUp() override
    {
        FakeTransportTest::SetUp();
        h = Open();
        ASSERT_NE(h, nullptr);
    }
    void TearDown() override
    {
        QBCloseApi(h);
        FakeTransportTest::TearDown();
    }
    void Prime()
    {
        // Marks the fields a request may leave alone. A request that does not set them shows these
        // values, and one that copies the last reply's user id shows kLastUid instead of kOldUid.
        h->request.subCode = kOldSub;
        h->request.userId = kOldUid;
        h->request.flags = kOldFlags;
        h->reply.userId = kLastUid;
    }
    ApiHandle* h = nullptr;
};

} // namespace

// One row per export: the call, the request it must send, a scripted reply and what the caller gets.
TEST_F(RequestsTest, EachExportSendsItsRequestAndCopiesItsAnswer)
{
    char text[600];
    uint8_t bytes[1024];
    uint32_t u1 = 0, u2 = 0;
    RenameRecord rename = {};
    strcpy(rename.oldName, "srv:/api/a.JOB");
    strcpy(rename.newName, "srv:/api/a");

    // Columns: reply builds the scripted answer; call runs the export and widens its result; code
    // and sub are the expected request and sub-codes; uid and flags give the rules for those
    // fields; sent checks the rest of the request; result is the expected return value; out checks
    // the caller's outputs.
    struct Case {
        const char* label;
        std::function<RequestBlock()> reply;
        std::function<int64_t()> call;
        uint16_t code;
        int sub;  // kKeep: the sub-code of the request before
        UidRule uid;
        uint8_t flags;
        std::function<void(const RequestBlock&)> sent;
        int64_t result;
        std::function<void()> out;
    };
    // Shared defaults for rows that need no reply content, no extra request check or no output
    // check.
    RequestBlock none = {};
    auto noReply = [none] { return none; };
    auto nothing = [](const RequestBlock&) {};
    auto noOut = [] {};
    // First row as an example: size 10 makes QBGetApiPathA copy 9 characters of the reply's text
    // (two backslashes, "srv", a backslash and "ker") plus the terminator, and return 1.
    std::vector<Case> cases = {
        {"QBGetApiPathA cuts to size-1", [] { return ReplyWithText("\\\\srv\\kerno\\api\\"); },
         [&] { return QBGetApiPathA(h, 5, text, 10); }, 23, 5, KeepsUid, 0, nothing, 1,
         [&] { EXPECT_STREQ(text, "\\\\srv\\ker"); }},
        {"QBGetSysPathA", [] { return ReplyWithText("K:\\archive\\"); }, [&] { return QBGetSysPathA(h, 31, text, 260); },
         24, 31, KeepsUid, 0, nothing, 1, [&] { EXPECT_STREQ(text, "K:\\archive\\"); }},
        {"QBGetUNameA keeps sub and returns the reply's user id",
         [] {
             // QBGetUNameA returns the reply's user id, 0x42, instead of a success flag.
             RequestBlock r = ReplyWithText("alice");
             r.userId = 0x42;
             return r;
         },
         [&] { return QBGetUNameA(h, text, 80); }, 81, kKeep, ZeroUid, 0, nothing, 0x42,
         [&] { EXPECT_STREQ(text, "alice"); }},
        {"QBGetGNameA keeps sub and flags", [] { return ReplyWithText("staff"); },
         [&] { return QBGetGNameA(h, 7, text, 80); }, 82, kKeep, ZeroUid, kOldFlags,
         [](const RequestBlock& q) { EXPECT_EQ(q.paramC, 7u); }, 1, [&] { EXPECT_STREQ(text, "staff"); }},
        {"QBGetUOptions",
         [] {
             RequestBlock r = {};
             // QBGetUOptions takes the first u32 of the reply's data.
             uint32_t v = 0xA0B0C0D0;
             memcpy(r.data, &v, 4);
             return r;
         },
         [&] { return QBGetUOptions(h, &u1); }, 87, kKeep, ZeroUid, 0, nothing, 1,
         [&] { EXPECT_EQ(u1, 0xA0B0C0D0u); }},
        {"QBGetGOptions gives the u16",
         [] {
             RequestBlock r = {};
             // QBGetGOptions returns only the low 16 bits of the reply's first u32, so 0x11112222
             // gives 0x2222.
             uint32_t v = 0x11112222;
             memcpy(r.data, &v, 4);
             return r;
         },
         [&] { return QBGetGOptions(h, 3); }, 121, kKeep, KeepsUid, 0,
         [](const RequestBlock& q) { EXPECT_EQ(q.paramC, 3u); }, 0x2222, noOut},
        {"QBGetCWDA returns 0", [] { return ReplyWithText("\\work"); }, [&] { return QBGetCWDA(h, text, 100); }, 181, 0,
         KeepsUid, 0, nothing, 0, [&] { EXPECT_STREQ(text, "\\work"); }},
        {"QBSetCWDA", noReply, [&] { return QBSetCWDA(h, "\\new\\dir"); }, 180, 0, KeepsUid, 0,
         [](const RequestBlock& q) { EXPECT_EQ(DataText(q), "\\new\\dir"); }, 0, noOut},
        {"QBGetTempFileNameA",
         [] {
             RequestBlock r = ReplyWithText("TMP0001.TMP");
             // The temp-file and random-JOB exports return the reply's record field, here 77, and
             // copy the reply's text.
             r.record = 77;
             return r;
         },
         [&] { return QBGetTempFileNameA(h, "TMP", text, 100); }, 21, 0, CopiesUid, 0,
         [](const RequestBlock& q) { EXPECT_EQ(DataText(q), "TMP"); }, 77, [&] { EXPECT_STREQ(text, "TMP0001.TMP"); }},
        {"QBCreateRandomJOBA",
         [] {
             RequestBlock r = ReplyWithText("J123.JOB");
             r.record = 5;
             return r;
         },
         [&] { return QBCreateRandomJOBA(h, "J", text, 100); }, 25, 0, CopiesUid, 0,
         [](const RequestBlock& q) { EXPECT_EQ(DataText(q), "J"); }, 5, [&] { EXPECT_STREQ(text, "J123.JOB"); }},
        {"QBCheckFileNameLenA copies length bytes",
         [] { return ReplyWithText("LONGNAMEXYZ"); },
         [&] {
             // The 'x' fill shows the copy: exactly 8 bytes of the reply go out with no
             // terminator, so text[8] keeps its 'x'.
             memset(text, 'x', 20);
             QBCheckFileNameLenA(h, text, "longname.txt", 8);
             return 0;
         },
         100, 8, CopiesUid, 0, [](const RequestBlock& q) { EXPECT_EQ(DataText(q), "longname.txt"); }, 0,
         [&] {
             EXPECT_EQ(std::string(text, 8), "LONGNAME");
             EXPECT_EQ(text[8], 'x');
         }},
        {"QBRenameFile accepted when S is 0", noReply, [&] { return QBRenameFile(h, &rename); }, 90, 0, CopiesUid, 0,
         [&](const RequestBlock& q) { EXPECT_EQ(memcmp(q.data, &rename, 304), 0); }, 1, noOut},
        {"QBRenameFile refused when S is set",
         [] {
             // The transport call succeeds, but a nonzero S in the reply makes QBRenameFile return
             // 0. The row before checks that the whole 304-byte record travels in the data.
             RequestBlock r = {};
             r.shortParam = 2;
             return r;
         },
         [&] { return QBRenameFile(h, &rename); }, 90, 0, CopiesUid, 0, nothing, 0, noOut},
        {"KNGetEffectiveRights",
         [] {
             RequestBlock r = {};
             r.paramA = 0x1F;
             return r;
         },
         [&] { return KNGetEffectiveRights(h, "K:\\archive\\x", 9); }, 196, 0, CopiesUid, 0,
         [](const RequestBlock& q) {
             // Effective rights go out with paramA 0 and the rights argument in paramB; the export
             // returns the reply's paramA.
             EXPECT_EQ(q.paramA, 0u);
             EXPECT_EQ(q.paramB, 9u);
             EXPECT_EQ(DataText(q), "K:\\archive\\x");
         },
         0x1F, noOut},
        {"QBGetNewSysRec",
         [] { return ReplyWithText("record-bytes"); },
         [&] {
             // QBGetNewSysRec copies the caller's size, 6 bytes, of the reply data and sends a
             // data length of 0.
             QBGetNewSysRec(h, 34, 1001, bytes, 6);
             return 0;
         },
         160, 34, CopiesUid, 0,
         [](const RequestBlock& q) {
             EXPECT_EQ(q.record, 1001u);
             EXPECT_EQ(q.dataLength, 0);
         },
         0, [&] { EXPECT_EQ(memcmp(bytes, "record", 6), 0); }},
        {"QBPutNewSysRec", noReply, [&] { return QBPutNewSysRec(h, 34, 1002, "abcdef", 6); }, 161, 34, CopiesUid, 0,
         [](const RequestBlock& q) {
             EXPECT_EQ(q.record, 1002u);
             EXPECT_EQ(q.dataLength, 6);
             EXPECT_EQ(memcmp(q.data, "abcdef", 6), 0);
         },
         1, noOut},
        {"QBGetNewSysPartRecEx kind 32 part 3 returns N",
         [] {
             // With kind 32 and part 3, the export returns the reply's N, 12. The next row, with
             // kind 34, returns the reply's S, 99, instead.
             RequestBlock r = ReplyWithText("part");
             r.count = 12;
             r.shortParam = 99;
             return r;
         },
         [&] { return QBGetNewSysPartRecEx(h, 32, 3, 55, 2, bytes, 5); }, 164, 32, CopiesUid, 0,
         [](const RequestBlock& q) {
             // The caller's size goes out both as count and as data length.
             EXPECT_EQ(q.paramC, 3u);
             EXPECT_EQ(q.record, 55u);
             EXPECT_EQ(q.subPart, 2);
             EXPECT_EQ(q.count, 5);
             EXPECT_EQ(q.dataLength, 5);
         },
         12, [&] { EXPECT_EQ(memcmp(bytes, "part", 5), 0); }},
        {"QBGetNewSysPartRecEx otherwise returns S",
         [] {
             RequestBlock r = {};
             r.count = 12;
             r.shortParam = 99;
             return r;
         },
         [&] { return QBGetNewSysPartRecEx(h, 34, 3, 55, 0, bytes, 5); }, 164, 34, CopiesUid, 0, nothing, 99, noOut},
        {"QBGetNewSysPartRecEx by key sends the buffer's text", noReply,
         [&] {
             // With kPartByKey the caller's buffer holds a key text, which travels in the request
             // data.
             strcpy(reinterpret_cast<char*>(bytes), "KEY-1");
             return QBGetNewSysPartRecEx(h, 34, kPartByKey, 0, 0, bytes, 40);
         },
         164, 34, CopiesUid, 0, [](const RequestBlock& q) { EXPECT_EQ(DataText(q), "KEY-1"); }, 0, noOut},
        {"QBPutNewSysPartRecEx", noReply,
         [&] {
             QBPutNewSysPartRecEx(h, 43, 7, 66, 1, "xyz", 3);
             return 0;
         },
         165, 43, CopiesUid, 0,
         [](const RequestBlock& q) {
             // The put form sends the same fields as the get form, with the caller's bytes in the
             // data.
             EXPECT_EQ(q.paramC, 7u);
             EXPECT_EQ(q.record, 66u);
             EXPECT_EQ(q.subPart, 1);
             EXPECT_EQ(q.count, 3);
             EXPECT_EQ(q.dataLength, 3);
             EXPECT_EQ(memcmp(q.data, "xyz", 3), 0);
         },
         0, noOut},
        {"QBGetUserSysPartRecEx sends the given user",
         [] {
             // The user form sends kind 32 and subPart 0, puts the given user id in the request,
             // and returns the reply's S.
             RequestBlock r = ReplyWithText("u");
             r.shortParam = 4;
             return r;
         },
         [&] { return QBGetUserSysPartRecEx(h, 9, 8, 0x777, bytes, 2); }, 164, 32, GivenUid, 0,
         [](const RequestBlock& q) {
             EXPECT_EQ(q.userId, 0x777u);
             EXPECT_EQ(q.paramC, 9u);
             EXPECT_EQ(q.record, 8u);
             EXPECT_EQ(q.subPart, 0);
             EXPECT_EQ(q.count, 2);
         },
         4, noOut},
        {"QBInhibitSysRec", noReply, [&] { QBInhibitSysRec(h, 34, 10); return 0; }, 8, 34, CopiesUid, 0,
         [](const RequestBlock& q) { EXPECT_EQ(q.record, 10u); }, 0, noOut},
        {"QBDeleteSysRec", noReply, [&] { QBDeleteSysRec(h, 34, 11); return 0; }, 9, 34, CopiesUid, 0,
         [](const RequestBlock& q) { EXPECT_EQ(q.record, 11u); }, 0, noOut},
        {"QBSwapInhibitSysRec", noReply, [&] { QBSwapInhibitSysRec(h, 34, 12); return 0; }, 14, 34, CopiesUid, 0,
         [](const RequestBlock& q) { EXPECT_EQ(q.record, 12u); }, 0, noOut},
        {"QBSetSysStatus", noReply, [&] { QBSetSysStatus(h, 34, 13, 0x10, 0x20); return 0; }, 11, 34, CopiesUid, 0,
         [](const RequestBlock& q) {
             // Status and mask travel as two u32 values at data offsets 0 and 4.
             EXPECT_EQ(q.record, 13u);
             EXPECT_EQ(DataU32(q, 0), 0x10u);
             EXPECT_EQ(DataU32(q, 4), 0x20u);
         },
         0, noOut},
        {"QBSetSysStatusEx",
         [] {
             RequestBlock r = {};
             r.shortParam = 3;
             return r;
         },
         [&] { return QBSetSysStatusEx(h, 34, 5, 14, 1, 2); }, 166, 34, CopiesUid, 0,
         [](const RequestBlock& q) {
             // The Ex form also sends its extra argument in paramC and returns the reply's S, 3.
             EXPECT_EQ(q.paramC, 5u);
             EXPECT_EQ(q.record, 14u);
             EXPECT_EQ(DataU32(q, 0), 1u);
             EXPECT_EQ(DataU32(q, 4), 2u);
         },
         3, noOut},
        {"KNSetSysBits with a text",
         [] {
             RequestBlock r = {};
             r.paramA = 0x80;
             return r;
         },
         [&] { return KNSetSysBits(h, 34, "bits", 15, 1, 2, 3); }, 18, 34, CopiesUid, 0,
         [](const RequestBlock& q) {
             // The text goes with its terminator, so "bits" gives data length 5. The three numbers
             // go to paramC, paramA and paramB, and the reply's paramA, 0x80, is returned.
             EXPECT_EQ(DataText(q), "bits");
             EXPECT_EQ(q.dataLength, 5);
             EXPECT_EQ(q.record, 15u);
             EXPECT_EQ(q.paramC, 1u);
             EXPECT_EQ(q.paramA, 2u);
             EXPECT_EQ(q.paramB, 3u);
         },
         0x80, noOut},
        {"QBSetSysBitsA without a text sends 4 zero bytes", noReply,
         [&] {
             // A stale byte planted in the data shows that a NULL text still overwrites the first
             // 4 data bytes with zero.
             h->request.data[0] = 'z';
             return QBSetSysBitsA(h, 34, nullptr, 15, 1, 2, 3);
         },
         18, 34, CopiesUid, 0,
         [](const RequestBlock& q) {
             EXPECT_EQ(DataU32(q, 0), 0u);
             EXPECT_EQ(q.dataLength, 4);
         },
         0, noOut},
        {"QBGetSANamesA",
         [] {
             // Two packed names, with the continuation in record and the number of names in N.
             RequestBlock r = {};
             memcpy(r.data, "one\0two\0", 8);
             r.count = 2;
             r.record = 0x300;
             return r;
         },
         [&] {
             // The continuation 0x200 goes out in record and comes back as the reply's 0x300. Only
             // the low byte of the kind 0x1234, i.e. 0x34, reaches the sub-code, and the buffer
             // size 8 goes out as subPart.
             u1 = 0x200;
             return QBGetSANamesA(h, 0x1234, 6, &u1, text, 8, 0);
         },
         35, 0x34, CopiesUid, 0,
         [](const RequestBlock& q) {
             EXPECT_EQ(q.paramC, 6u);
             EXPECT_EQ(q.record, 0x200u);
             EXPECT_EQ(q.subPart, 8);
         },
         2,
         [&] {
             EXPECT_EQ(memcmp(text, "one\0two\0", 8), 0);
             EXPECT_EQ(u1, 0x300u);
         }},
        {"QBGetJobChgs",
         [] {
             // QBGetJobChgs returns the reply's S, 1, and writes back its record as the next
             // continuation.
             RequestBlock r = {};
             r.shortParam = 1;
             r.record = 0x21;
             return r;
         },
         [&] {
             u1 = 0x20;
             return QBGetJobChgs(h, &u1);
         },
         89, 0, CopiesUid, 0, [](const RequestBlock& q) { EXPECT_EQ(q.record, 0x20u); }, 1,
         [&] { EXPECT_EQ(u1, 0x21u); }},
        {"QBGetSAChgs with nothing more",
         [] {
             // S 0 in the reply makes QBGetSAChgs return 0, but the continuation still moves on to
             // 0x31.
             RequestBlock r = {};
             r.record = 0x31;
             return r;
         },
         [&] {
             u1 = 0x30;
             return QBGetSAChgs(h, 4, &u1);
         },
         120, 4, CopiesUid, 0, [](const RequestBlock& q) { EXPECT_EQ(q.record, 0x30u); }, 0,
         [&] { EXPECT_EQ(u1, 0x31u); }},
        {"QBGetAPDNamesA",
         [] {
             RequestBlock r = ReplyWithText("APD1");
             r.record = 9;
             return r;
         },
         [&] {
             u1 = 8;
             QBGetAPDNamesA(h, 0, text, &u1, 100);
             return 0;
         },
         55, 0, CopiesUid, 0, [](const RequestBlock& q) { EXPECT_EQ(q.record, 8u); }, 0,
         [&] {
             EXPECT_STREQ(text, "APD1");
             EXPECT_EQ(u1, 9u);
         }},
        {"QBGetPrinterNames keeps sub",
         [] {
             // Printer names come in 23-byte slots. With N 2 exactly 46 bytes are copied, so
             // text[46] keeps its 'x'.
             RequestBlock r = {};
             memcpy(r.data, "LPT-A", 6);
             memcpy(r.data + 23, "LPT-B", 6);
             r.count = 2;
             r.record = 4;
             return r;
         },
         [&] {
             u1 = 3;
             memset(text, 'x', 100);
             QBGetPrinterNames(h, text, 100, &u1, &u2);
             return 0;
         },
         58, kKeep, CopiesUid, 0, [](const RequestBlock& q) { EXPECT_EQ(q.record, 3u); }, 0,
         [&] {
             EXPECT_STREQ(text, "LPT-A");
             EXPECT_STREQ(text + 23, "LPT-B");
             EXPECT_EQ(text[46], 'x');
             // The continuation comes back from record, and the number of names from N.
             EXPECT_EQ(u1, 4u);
             EXPECT_EQ(u2, 2u);
         }},
        {"QBPutPrintJob keeps sub and leaves L", noReply,
         [&] {
             // A planted data length, which QBPutPrintJob leaves untouched while sending the page
             // bytes.
             h->request.dataLength = 0x1111;
             QBPutPrintJob(h, "page", 4, 2);
             return 0;
         },
         59, kKeep, CopiesUid, 0,
         [](const RequestBlock& q) {
             EXPECT_EQ(q.record, 3u);
             EXPECT_EQ(memcmp(q.data, "page", 4), 0);
             EXPECT_EQ(q.dataLength, 0x1111);
         },
         0, noOut},
        {"QBGetScreen copies reply L bytes",
         [] {
             // QBGetScreen copies the reply's data length, 6 bytes, not the whole text. It returns
             // the reply's record, 17, and sends sub-code 14.
             RequestBlock r = ReplyWithText("SCREENDATA");
             r.dataLength = 6;
             r.record = 17;
             return r;
         },
         [&] {
             memset(text, 'x', 20);
             return QBGetScreen(h, 16, 3, text);
         },
         60, 14, CopiesUid, 0,
         [](const RequestBlock& q) {
             EXPECT_EQ(q.record, 16u);
             EXPECT_EQ(q.count, 3);
         },
         17,
         [&] {
             EXPECT_EQ(std::string(text, 6), "SCREEN");
             EXPECT_EQ(text[6], 'x');
         }},
        {"QBDeleteFBFiles", noReply, [&] { QBDeleteFBFiles(h, 0x00030002); return 0; }, 150, 2, CopiesUid, 0,
         [](const RequestBlock& q) { EXPECT_EQ(q.record, 0x00030002u); }, 0, noOut},
        {"QBMoveSREntryA with target", [] {
             // Flag bit 8 adds the target name after the source's terminator. The flags 9 go out
             // in paramA and the 42 in record, and the reply's record, 5000, is returned.
             RequestBlock r = {};
             r.record = 5000;
             return r;
         },
         [&] { return QBMoveSREntryA(h, 34, "src", -1, 42, "dst", 8 | 1); }, 37, 34, CopiesUid, 0,
         [](const RequestBlock& q) {
             EXPECT_EQ(memcmp(q.data, "src\0dst", 8), 0);
             EXPECT_EQ(q.record, 42u);
             EXPECT_EQ(q.paramA, 9u);
         },
         5000, noOut},
        {"QBMoveSREntryA without target", noReply,
         [&] {
             // Without bit 8 only "src" and its terminator are written, and the planted 'q' bytes
             // after them stay.
             memset(h->request.data, 'q', 16);
             return QBMoveSREntryA(h, 34, "src", -1, 42, "dst", 1);
         },
         37, 34, CopiesUid, 0, [](const RequestBlock& q) { EXPECT_EQ(memcmp(q.data, "src\0qqq", 7), 0); }, 0, noOut},
        {"QBGetLong",
         [] {
             RequestBlock r = {};
             // QBGetLong returns the first u32 of the reply's data.
             uint32_t v = 123456;
             memcpy(r.data, &v, 4);
             return r;
         },
         [&] { return QBGetLong(h, 12); }, 17, 12, CopiesUid, 0, nothing, 123456, noOut},
        {"KNGetLongEx",
         [] {
             RequestBlock r = {};
             // KNGetLongEx returns 1 and hands out the second and third u32 values, 2 and 3; the
             // first value does not reach the caller.
             uint32_t v[3] = {1, 2, 3};
             memcpy(r.data, v, 12);
             return r;
         },
         [&] { return KNGetLongEx(h, 13, 4, 5, &u1, &u2); }, 19, 13, CopiesUid, 0,
         [](const RequestBlock& q) {
             EXPECT_EQ(q.paramA, 4u);
             EXPECT_EQ(q.paramB, 5u);
         },
         1,
         [&] {
             EXPECT_EQ(u1, 2u);
             EXPECT_EQ(u2, 3u);
         }},
        {"QBDirectoryEx without a block sends 512 zero bytes",
         [] {
             RequestBlock r = ReplyWithText("dir");
             r.record = 8;
             return r;
         },
         [&] {
             // Planted data and length. A NULL block clears all 512 data bytes yet leaves the data
             // length, while the last two arguments go to record and paramA.
             memset(h->request.data, 'q', sizeof h->request.data);
             h->request.dataLength = 0x2222;
             return QBDirectoryEx(h, 7, nullptr, 0, text, 4, 1, 2);
         },
         36, 7, CopiesUid, 0,
         [](const RequestBlock& q) {
             for (uint8_t b : q.data) ASSERT_EQ(b, 0);
             EXPECT_EQ(q.dataLength, 0x2222);
             EXPECT_EQ(q.record, 1u);
             EXPECT_EQ(q.paramA, 2u);
         },
         8, [&] { EXPECT_STREQ(text, "dir"); }},
        {"DirectoryExCount returns N",
         [] {
             // DirectoryExCount sends the 3 block bytes with count 0. It returns the reply's N, 6,
             // instead of the record that QBDirectoryEx returns.
             RequestBlock r = {};
             r.count = 6;
             r.record = 8;
             return r;
         },
         [&] { return DirectoryExCount(h, 7, "blk", 3, nullptr, 0, 1, 2); }, 36, 7, CopiesUid, 0,
         [](const RequestBlock& q) {
             EXPECT_EQ(memcmp(q.data, "blk", 3), 0);
             EXPECT_EQ(q.count, 0);
         },
         6, noOut},
        {"OpenRemoteFile", [] {
             RequestBlock r = {};
             // The reply's first u32, 0x33, is the file id that the later file rows use.
             uint32_t v = 0x33;
             memcpy(r.data, &v, 4);
             return r;
         },
         [&] { return OpenRemoteFile(h, "K:\\doc.txt", 1, 2, 3); }, 197, 1, CopiesUid, 0,
         [](const RequestBlock& q) {
             // Request layout: 0xFFFFFFFF, then the three numbers, then the path at offset 16,
             // with every scalar field left at 0.
             EXPECT_EQ(DataU32(q, 0), 0xFFFFFFFFu);
             EXPECT_EQ(DataU32(q, 4), 1u);
             EXPECT_EQ(DataU32(q, 8), 2u);
             EXPECT_EQ(DataU32(q, 12), 3u);
             EXPECT_EQ(DataText(q, 16), "K:\\doc.txt");
             EXPECT_EQ(q.shortParam + q.paramA + q.paramB + q.paramC + q.count + q.record + q.subPart, 0u);
         },
         0x33, noOut},
        {"KNCloseFile", noReply, [&] { KNCloseFile(h, 0x33); return 0; }, 197, 2, CopiesUid, 0,
         [](const RequestBlock& q) { EXPECT_EQ(DataU32(q, 0), 0x33u); }, 0, noOut},
        {"KNSeekFile", [] {
             RequestBlock r = {};
             // Seek and length answers sit at data offset 8. KNSeekFile sends the file id, the
             // offset -10 and the origin 2 at offsets 0, 4 and 8, and returns 400.
             uint32_t v = 400;
             memcpy(r.data + 8, &v, 4);
             return r;
         },
         [&] { return KNSeekFile(h, 0x33, -10, 2); }, 197, 5, CopiesUid, 0,
         [](const RequestBlock& q) {
             EXPECT_EQ(DataU32(q, 0), 0x33u);
             EXPECT_EQ(DataU32(q, 4), static_cast<uint32_t>(-10));
             EXPECT_EQ(DataU32(q, 8), 2u);
         },
         400, noOut},
        {"KNFileLength", [] {
             RequestBlock r = {};
             // KNFileLength uses sub-code 6 and reads its answer from the same reply offset as
             // seek.
             uint32_t v = 1000;
             memcpy(r.data + 8, &v, 4);
             return r;
         },
         [&] { return KNFileLength(h, 0x33); }, 197, 6, CopiesUid, 0, nothing, 1000, noOut},
    };

    // For each row: prime the block, clear both output buffers, queue the reply, run the export,
    // and check that it sent exactly one request.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Prime();
        memset(text, 0, sizeof text);
        memset(bytes, 0, sizeof bytes);
        Script(0, c.reply());
        int before = Fake().requestCount;
        EXPECT_EQ(c.call(), c.result);
        ASSERT_EQ(Fake().requestCount, before + 1);
        const RequestBlock& q = LastSent();
        EXPECT_EQ(q.request, c.code);
        // kKeep rows expect the sub-code that Prime set.
        EXPECT_EQ(q.subCode, c.sub == kKeep ? kOldSub : c.sub);
        if (c.uid != GivenUid) {
            EXPECT_EQ(q.userId, c.uid == CopiesUid ? kLastUid : c.uid == KeepsUid ? kOldUid : 0u);
        }
        EXPECT_EQ(q.flags, c.flags);
        // Every export in the table sends and receives the standard 576-byte block.
        EXPECT_EQ(Fake().requests[before].length1, 576);
        EXPECT_EQ(Fake().requests[before].length2, 576);
        c.sent(q);
        c.out();
    }
}

// After a refused request the exports give their failure value and leave or empty their outputs as
// their callers expect.
TEST_F(RequestsTest, FailedRequestsGiveTheFailureValue)
{
    char text[64];
    uint32_t u1;
    // A refusal's expected outcomes: most exports return 0 and the remote-file ones -1, but
    // QBGetUNameA still returns the reply's user id 0x4711. Emptied rows clear the text's first
    // byte, and QBGetUOptions alone writes 0 into its u32 output.
    struct Case {
        const char* label;
        std::function<int64_t()> call;
        int64_t result;
        bool emptied;  // text[0] becomes 0; otherwise it keeps its 'x'
        uint32_t u1;   // what the u32 output holds afterwards
    } cases[] = {
        {"QBGetApiPathA", [&] { return QBGetApiPathA(h, 1, text, 64); }, 0, true, 0xCC},
        {"QBGetSysPathA", [&] { return QBGetSysPathA(h, 30, text, 64); }, 0, true, 0xCC},
        {"QBGetCWDA", [&] { return QBGetCWDA(h, text, 64); }, 0, true, 0xCC},
        {"QBGetGNameA", [&] { return QBGetGNameA(h, 1, text, 64); }, 0, true, 0xCC},
        {"QBGetUNameA still returns the reply's user id", [&] { return QBGetUNameA(h, text, 64); }, 0x4711, true, 0xCC},
        {"QBGetUOptions clears its output", [&] { return QBGetUOptions(h, &u1); }, 0, false, 0},
        {"QBGetTempFileNameA", [&] { return QBGetTempFileNameA(h, "T", text, 64); }, 0, false, 0xCC},
        {"QBGetAPDNamesA empties first", [&] { QBGetAPDNamesA(h, 0, text, &u1, 64); return 0; }, 0, true, 0xCC},
        {"QBGetJobChgs keeps the continuation", [&] { return QBGetJobChgs(h, &u1); }, 0, false, 0xCC},
        {"KNGetEffectiveRights", [&] { return KNGetEffectiveRights(h, "p", 0); }, 0, false, 0xCC},
        {"OpenRemoteFile", [&] { return OpenRemoteFile(h, "p", 0, 0, 0); }, -1, false, 0xCC},
        {"KNSeekFile", [&] { return KNSeekFile(h, 1, 0, 0); }, -1, false, 0xCC},
        {"KNFileLength", [&] { return KNFileLength(h, 1); }, -1, false, 0xCC},
        {"KNReadFile", [&] { return KNReadFile(h, 1, text, 64); }, 0, false, 0xCC},
        {"QBPutNewSysRec", [&] { return QBPutNewSysRec(h, 1, 1, "a", 1); }, 0, false, 0xCC},
        {"QBDirectoryA", [&] { return static_cast<int64_t>(QBDirectoryA(h, 5, text, 1, 0)); }, 0, false, 0xCC},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        memset(text, 'x', sizeof text);
        u1 = 0xCC;
        // The refused reply carries marked fields and text, so any export that copied it anyway
        // would show them.
        RequestBlock reply = {};
        reply.userId = 0x4711;
        reply.record = 0x99;
        reply.paramA = 0x99;
        strcpy(reinterpret_cast<char*>(reply.data), "should not arrive");
        // Result 5 refuses the request, while the transport call itself returns normally.
        Script(5, reply);
        EXPECT_EQ(c.call(), c.result);
        EXPECT_EQ(text[0], c.emptied ? 0 : 'x');
        EXPECT_EQ(u1, c.u1);
    }
}

TEST_F(RequestsTest, NullHandleSendsNothing)
{
    char text[8] = "keep";
    uint32_t u = 0xCC;
    EXPECT_EQ(QBGetApiPathA(nullptr, 1, text, 8), 0);
    EXPECT_EQ(QBGetUNameA(nullptr, text, 8), 0u);
    EXPECT_EQ(QBGetUOptions(nullptr, &u), 0);
    EXPECT_EQ(OpenRemoteFile(nullptr, "p", 0, 0, 0), -1);
    EXPECT_EQ(KNFileLength(nullptr, 1), -1);
    EXPECT_EQ(KNSeekFile(nullptr, 1, 0, 0), -1);
    EXPECT_EQ(KNWriteFile(nullptr, 1, "a", 1), -1);
    EXPECT_EQ(QBGetRecNosEx(nullptr, nullptr, 1, &u, nullptr, 1), 0);
    EXPECT_EQ(QBRenameJobFileA(nullptr, "a.JOB"), 0);
    EXPECT_EQ(QBGetTransportInfo(nullptr, &u), 0);
    EXPECT_STREQ(text, "keep");
    EXPECT_EQ(u, 0xCCu);
    // The NULL calls return their failure values at once. Nothing is sent, and the outputs keep
    // their contents.
    EXPECT_EQ(Fake().requestCount, 1); // only the server information of Open
}

TEST_F(RequestsTest, RecordNumbersComeInTheServersWidth)
{
    // Width rule traced in the rows. For version 2000, the bytes FF FF widen to 0xFFFFFFFF and 34
    // 12 to 0x1234. Version 2031 sends flags 0x80 and reads 4-byte numbers, so 02 00 01 00 is
    // 0x10002. Kinds from 2000 up are 4 bytes wide at any version.
    struct Case {
        const char* label;
        uint16_t version;
        int kind;
        std::vector<uint8_t> replyData;
        uint16_t replyN;
        int count;  // the caller's array
        uint8_t flags;
        std::vector<uint32_t> expected;
    } cases[] = {
        {"2-byte numbers widen with their sign", 2000, 34, {1, 0, 0xFF, 0xFF, 0x34, 0x12}, 3, 10, 0,
         {1, 0xFFFFFFFFu, 0x1234}},
        {"big server sends 4-byte numbers", 2031, 34, {1, 0, 0, 0, 2, 0, 1, 0}, 2, 10, 0x80, {1, 0x10002}},
        {"kind 2000 and above is 4 bytes wide", 2000, 2000, {5, 0, 0, 0, 6, 0, 0, 0}, 2, 10, 0, {5, 6}},
        {"kind 7703 copies 3 bytes each", 2000, 7703, {1, 2, 3, 4, 5, 6}, 2, 10, 0, {0x04030201, 0xCCCC0605}},
        {"never more than the caller's count", 2000, 34, {1, 0, 2, 0, 3, 0, 4, 0}, 4, 2, 0, {1, 2}},
        {"never more than the reply carries", 2031, 34, {}, 0xFFFF, 1000, 0x80, std::vector<uint32_t>(128, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Sets the version the handle keeps from logon directly, so no server-information request
        // is needed.
        h->transport.serverInfo.version = c.version;
        RecordQuery query = {};
        query.continuation = 0;
        query.selector = 0x44;
        query.shortParam = 0x55;
        // Bytes of the query that the export does not interpret; byte 12 of the request data must
        // carry them.
        memset(query.caller12, 0xAB, sizeof query.caller12);
        RequestBlock reply = {};
        memcpy(reply.data, c.replyData.data(), c.replyData.size());
        reply.count = c.replyN;
        reply.record = 0x600;
        reply.paramC = 0x77;
        Script(0, reply);
        // Filled with 0xCC, so the entry after the last delivered number shows that nothing more
        // was written. The last row gets 128 numbers (512 data bytes at 4 each), though N claims
        // 0xFFFF.
        std::vector<uint32_t> numbers(1100, 0xCCCCCCCCu);
        int result = QBGetRecNosEx(h, nullptr, c.kind, numbers.data(), &query, c.count);
        EXPECT_EQ(result, static_cast<int>(c.expected.size()));
        // Kind 7703 packs 3 bytes per entry into the caller's array without widening. Bytes 1 to 6
        // fill its first 6 bytes, so numbers[0] is 0x04030201 and numbers[1] keeps 0xCC in its top
        // two bytes.
        if (c.kind == 7703) {
            EXPECT_EQ(numbers[0], c.expected[0]);
            EXPECT_EQ(numbers[1], c.expected[1]);
        } else {
            for (size_t i = 0; i < c.expected.size(); ++i) ASSERT_EQ(numbers[i], c.expected[i]) << i;
        }
        EXPECT_EQ(numbers[c.expected.size()], 0xCCCCCCCCu) << "one past the delivered numbers";
        // The reply's record becomes the next continuation, and its paramC becomes the total.
        EXPECT_EQ(query.continuation, 0x600u);
        EXPECT_EQ(query.total, 0x77u);
        const RequestBlock& q = LastSent();
        EXPECT_EQ(q.request, 32);
        EXPECT_EQ(q.subCode, c.kind);
        EXPECT_EQ(q.flags, c.flags);
        // The selector goes out in paramC, S as given, the caller's count in N, and paramA as 0.
        EXPECT_EQ(q.paramC, 0x44u);
        EXPECT_EQ(q.shortParam, 0x55);
        EXPECT_EQ(q.count, c.count);
        EXPECT_EQ(q.paramA, 0u);
        EXPECT_EQ(q.data[12], 0xAB) << "the caller's bytes of the query travel along";
    }
}

TEST_F(RequestsTest, RecordNumbersWithATextSetFlagBitZero)
{
    RecordQuery query = {};
    query.continuation = 9;
    uint32_t numbers[4];
    // A search text sets flag bit 0 on top of the 0x80 that the version-2100 handle gets, giving
    // 0x81. The continuation goes at data offset 0 and the text at offset 40.
    EXPECT_EQ(QBGetRecNosEx(h, "Subject=x", 34, numbers, &query, 4), 0);
    EXPECT_EQ(LastSent().flags, 0x81);
    EXPECT_EQ(DataU32(LastSent(), 0), 9u);
    EXPECT_EQ(DataText(LastSent(), 40), "Subject=x");

    // A failure leaves the query as it was.
    query.continuation = 9;
    query.total = 4;
    RequestBlock reply = {};
    reply.record = 1;
    // A refused reply leaves continuation and total as they were, even though the reply holds
    // record 1.
    Script(3, reply);
    EXPECT_EQ(QBGetRecNosEx(h, nullptr, 34, numbers, &query, 4), 0);
    EXPECT_EQ(query.continuation, 9u);
    EXPECT_EQ(query.total, 4u);
}

TEST_F(RequestsTest, SearchBlockNumbersFollowTheServerWidth)
{
    // Block layout used: a u32 at offset 0 whose bit 28 matters, a u16 count of 3 at offset 6, and
    // the numbers from offset 116. Before version 2031 the numbers travel as 2-byte values; from
    // 2031, with flags 0x80, as 4-byte values. Bit 28 sends them at 4 bytes while the answer still
    // comes back at 2 bytes.
    struct Case {
        const char* label;
        uint16_t version;
        uint32_t first;
        uint8_t flags;
        bool narrow;       // the block travels with 2-byte numbers
        bool replyNarrow;  // the answer comes with 2-byte numbers
    } cases[] = {
        {"old server packs the numbers", 2000, 0, 0, true, true},
        {"big server sends them as they are", 2031, 0, 0x80, false, false},
        {"bit 28 sends them as they are and widens the answer", 2000, 1u << 28, 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        h->transport.serverInfo.version = c.version;
        uint8_t block[200] = {};
        memcpy(block, &c.first, 4);
        uint16_t count = 3;
        memcpy(block + 6, &count, 2);
        int32_t values[3] = {7, -2, 300};
        memcpy(block + 116, values, sizeof values);

        RequestBlock reply = {};
        memcpy(reply.data, block, sizeof block);
        int16_t back[3] = {8, -3, 301};
        // The reply's numbers are written in the width the row expects the answer to use.
        if (c.replyNarrow) memcpy(reply.data + 116, back, sizeof back);
        else {
            int32_t wide[3] = {8, -3, 301};
            memcpy(reply.data + 116, wide, sizeof wide);
        }
        reply.count = 5;
        Script(0, reply);
        // The export returns the reply's N, 5, and writes the answer back into the caller's block.
        EXPECT_EQ(QBCheckSearch(h, 2, block, sizeof block), 5);
        const RequestBlock& q = LastSent();
        EXPECT_EQ(q.request, 33);
        EXPECT_EQ(q.subCode, 2);
        EXPECT_EQ(q.paramC, kPartByRecord);
        EXPECT_EQ(q.flags, c.flags);
        if (c.narrow) {
            int16_t sent[3];
            memcpy(sent, q.data + 116, sizeof sent);
            EXPECT_EQ(sent[1], -2);
            EXPECT_EQ(sent[2], 300);
        } else {
            EXPECT_EQ(memcmp(q.data + 116, values, sizeof values), 0);
        }
        // In every row the block ends up with 4-byte numbers, so a 2-byte answer was widened with
        // its sign: -3 stays -3.
        int32_t result[3];
        memcpy(result, block + 116, sizeof result);
        EXPECT_EQ(result[0], 8);
        EXPECT_EQ(result[1], -3);
        EXPECT_EQ(result[2], 301);
    }
}

TEST_F(RequestsTest, ShowRecInfoAnswersIntoTheCallersArea)
{
    // Queued by hand rather than through Script, so that the bytes past the 512-byte data area,
    // the reply's tail, can be filled too.
    FakeScriptedReply& s = Fake().scripted[Fake().scriptedCount++];
    s.result = 0;
    memset(&s.reply, 0, sizeof s.reply);
    s.reply.count = 14;
    s.reply.record = 0x88;
    s.reply.shortParam = 3;
    memset(s.tail, 0x5A, sizeof s.tail);
    uint8_t area[2048] = {};
    uint32_t record = 0, status = 0;
    h->request.shortParam = 9;
    // The Ex form returns N, 14, and gives out record and S.
    EXPECT_EQ(QBGetShowRecInfoEx(h, 4, "key", 4, area, 0x66, &record, &status), 14);
    EXPECT_EQ(record, 0x88u);
    EXPECT_EQ(status, 3u);
    // The reply arrives 2048 bytes long in the caller's area, so the area's last byte comes from
    // the tail.
    EXPECT_EQ(area[2047], 0x5A);
    const FakeRecordedRequest& r = Fake().requests[Fake().requestCount - 1];
    EXPECT_EQ(r.length2, 2048);
    EXPECT_EQ(r.block.request, 38);
    EXPECT_EQ(r.block.subCode, 4);
    EXPECT_EQ(r.block.flags, 0x80);
    EXPECT_EQ(r.block.paramC, kPartByKey);
    EXPECT_EQ(r.block.paramA, 0x66u);
    // The Ex form clears S, record and data length, sends flags 0x80 with the key by kPartByKey,
    // and puts its extra argument 0x66 in paramA.
    EXPECT_EQ(r.block.shortParam, 0);
    EXPECT_EQ(r.block.record, 0u);
    EXPECT_EQ(r.block.dataLength, 0);
    EXPECT_EQ(DataText(r.block), "key");

    RequestBlock reply = {};
    reply.count = 2;
    Script(0, reply);
    // S is set to 9 again so that the plain form's request can be compared; the plain form also
    // sends paramA 0.
    h->request.shortParam = 9;
    EXPECT_EQ(QBGetShowRecInfo(h, 4, "key", 4, area), 2);
    EXPECT_EQ(LastSent().shortParam, 9) << "the plain form leaves S";
    EXPECT_EQ(LastSent().paramA, 0u);
}

TEST_F(RequestsTest, RemoteReadGoesInChunks)
{
    // Each chunk asks for at most 490 bytes, so 1000 bytes take 490, 490 and 20. A chunk that
    // delivers less than asked ends the read with the sum so far (490 plus 100 is 590). A failed
    // chunk adds nothing, and a delivery above the request counts only as the request.
    struct Case {
        const char* label;
        uint32_t length;
        std::vector<uint32_t> delivered;  // what the server reports per chunk
        KctlResult failAt;                // 1-based chunk that fails, 0 none
        std::vector<uint32_t> chunks;     // the chunk lengths sent
        uint32_t total;
    } cases[] = {
        {"1000 bytes in 490, 490 and 20", 1000, {490, 490, 20}, 0, {490, 490, 20}, 1000},
        {"a short chunk ends the read", 1000, {490, 100}, 0, {490, 490}, 590},
        {"a failure ends the read", 1000, {490, 490}, 2, {490, 490}, 490},
        {"more than asked for counts as the chunk", 100, {5000}, 0, {100}, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        for (size_t i = 0; i < c.delivered.size(); ++i) {
            RequestBlock reply = {};
            uint32_t n = c.delivered[i];
            // The reply reports the delivered length at data offset 8 and carries the bytes from
            // offset 16; each chunk's bytes are a different letter.
            memcpy(reply.data + 8, &n, 4);
            // 16 plus 496 reaches the end of the 512-byte data area.
            memset(reply.data + 16, static_cast<int>('a' + i), 496);
            // Only the chunk numbered failAt is refused.
            Script(c.failAt == i + 1 ? 1 : 0, reply);
        }
        std::vector<uint8_t> buffer(c.length + 16, 0xEE);
        int before = Fake().requestCount;
        EXPECT_EQ(KNReadFile(h, 0x21, buffer.data(), c.length), c.total);
        ASSERT_EQ(Fake().requestCount - before, static_cast<int>(c.chunks.size()));
        for (size_t i = 0; i < c.chunks.size(); ++i) {
            const RequestBlock& q = Sent(before + static_cast<int>(i));
            EXPECT_EQ(q.request, 197);
            EXPECT_EQ(q.subCode, 3);
            EXPECT_EQ(DataU32(q, 0), 0x21u);
            // Each chunk request carries the file id, the chunk length and 0.
            EXPECT_EQ(DataU32(q, 4), c.chunks[i]);
            EXPECT_EQ(DataU32(q, 8), 0u);
        }
        EXPECT_EQ(buffer[0], 'a');
        if (c.total > 490) {
            // The second chunk lands right after the first 490 bytes.
            EXPECT_EQ(buffer[490], 'b');
        }
        EXPECT_EQ(buffer[c.length], 0xEE) << "nothing past the caller's length";
        // Empties the fake's reply queue, so the next row's replies start at the front.
        Fake().scriptedCount = 0;
    }
}

TEST_F(RequestsTest, RepliesNeverCopyPastTheirDataArea)
{
    // A reply that claims more than its data area holds: a data length of 3000 and 200 printer
    // names, while only 512 data bytes exist.
    std::vector<uint8_t> buffer(4096, 0xEE);
    RequestBlock reply = {};
    memset(reply.data, 'd', sizeof reply.data);
    reply.dataLength = 3000;
    reply.count = 200; // 200 printer names would be 4600 bytes
    Script(0, reply);
    QBGetScreen(h, 0, 0, buffer.data());
    // QBGetScreen stops at the 512th byte despite the data length of 3000.
    EXPECT_EQ(buffer[511], 'd');
    EXPECT_EQ(buffer[512], 0xEE);

    std::fill(buffer.begin(), buffer.end(), 0xEE);
    Script(0, reply);
    uint32_t cont = 0, count = 0;
    // The printer names also stop at the data area, although 200 slots of 23 bytes would be 4600
    // bytes.
    QBGetPrinterNames(h, reinterpret_cast<char*>(buffer.data()), 4096, &cont, &count);
    EXPECT_EQ(buffer[512], 0xEE);

    std::fill(buffer.begin(), buffer.end(), 0xEE);
    Script(0, reply);
    // Type 404 gets the start of the vector as its value and the text at offset 2048. The check at
    // the vector's start shows that no more than 512 bytes arrive there.
    QBDirectoryA(h, 404, reinterpret_cast<char*>(buffer.data() + 2048), reinterpret_cast<LONG_PTR>(buffer.data()), 0);
    EXPECT_EQ(buffer[511], 'd');
    EXPECT_EQ(buffer[512], 0xEE);

    std::fill(buffer.begin(), buffer.end(), 0xEE);
    Script(0, reply);
    char name[8];
    QBGetApiPathA(h, 1, name, sizeof name);
    // An 8-byte name gets 7 data bytes and a terminator.
    EXPECT_STREQ(name, "ddddddd");
}

TEST_F(RequestsTest, DirectoryTypesPickTheirDataAndCopy)
{
    char buffer[600];
    char value[600];
    // Rows by directory type. Every row returns the reply's record 0x71, sends the length in
    // paramA and sends the value argument in record. Type 350 with length 0x10003 copies 3 bytes,
    // the low 16 bits. Type 403 uses the value 4 as its byte count both ways, and type 301 sends
    // and takes 2 bytes.
    struct Case {
        const char* label;
        int type;
        int length;
        LONG_PTR valueArg;  // 0: the value buffer's address
        std::string sentData;
        const char* intoBuffer;  // expected text in the buffer, or NULL: untouched
        const char* intoValue;
    } cases[] = {
        {"other types send the buffer as text", 7, 0, 5, "in-text", nullptr, nullptr},
        {"type 5 answers a text into the buffer", 5, 0, 5, "in-text", "answer", nullptr},
        {"types 200-299 answer a text into value", 250, 0, 0, "in-text", nullptr, "answer"},
        {"types 300-399 copy length bytes into value", 350, 0x10003, 0, "in-text", nullptr, "ans"},
        {"type 301 sends length bytes", 301, 2, 0, "in", nullptr, "an"},
        {"type 403 sends and takes value bytes", 403, 0, 4, "in-t", "answ", nullptr},
        {"type 411 copies the data length back", 411, 3, 0, "in-", "ans", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        memset(buffer, 'x', sizeof buffer);
        memset(value, 'y', sizeof value);
        strcpy(buffer, "in-text");
        RequestBlock reply = ReplyWithText("answer");
        reply.record = 0x71;
        Script(0, reply);
        // A valueArg of 0 passes the value buffer's address, and record must then hold that
        // address cut to 32 bits.
        LONG_PTR v = c.valueArg ? c.valueArg : reinterpret_cast<LONG_PTR>(value);
        EXPECT_EQ(QBDirectoryA(h, c.type, buffer, v, c.length), 0x71);
        const RequestBlock& q = LastSent();
        EXPECT_EQ(q.request, 36);
        EXPECT_EQ(q.subCode, c.type);
        EXPECT_EQ(q.paramA, static_cast<uint32_t>(c.length));
        EXPECT_EQ(q.record, static_cast<uint32_t>(v));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(q.data), c.sentData.size()), c.sentData);
        if (c.sentData == "in-text") {
            // A text goes with its terminator at byte 7.
            EXPECT_EQ(q.data[7], 0);
        }
        if (c.intoBuffer) {
            EXPECT_EQ(std::string(buffer, strlen(c.intoBuffer)), c.intoBuffer);
        }
        else EXPECT_STREQ(buffer, "in-text");
        if (c.intoValue) {
            EXPECT_EQ(std::string(value, strlen(c.intoValue)), c.intoValue);
        }
        else EXPECT_EQ(value[0], 'y');
    }
}

TEST_F(RequestsTest, DirectoryEntryRecordsTravelWhole)
{
    // The SendRec is filled with 'r', so its bytes can be recognised in the request.
    SendRec record;
    memset(&record, 'r', sizeof record);
    RequestBlock reply = {};
    memset(reply.data, 's', sizeof reply.data);
    Script(0, reply);
    uint8_t buffer[512];
    memset(buffer, 'x', sizeof buffer);
    QBDirectoryA(h, 3, reinterpret_cast<char*>(buffer), 0, 1);
    // Type 3 copies 430 bytes of the reply into the buffer: byte 429 comes from the reply and byte
    // 430 stays 'x'.
    EXPECT_EQ(buffer[429], 's');
    EXPECT_EQ(buffer[430], 'x');

    Script(0, reply);
    QBDirectoryA(h, 404, reinterpret_cast<char*>(&record), 0, 0);
    // Type 404 sends the caller's record whole, up to its byte 429.
    EXPECT_EQ(LastSent().data[429], 'r');
}

TEST_F(RequestsTest, DistributionRecordsTravelAsOneLongBlock)
{
    DistribRecImage record;
    for (size_t i = 0; i < sizeof record.bytes; ++i) record.bytes[i] = static_cast<uint8_t>(i * 7);
    QBAddDistribRec(h, &record);
    const FakeRecordedRequest& r = Fake().requests[Fake().requestCount - 1];
    // The standard block is 576 bytes: 64 plus the 512-byte data area. The 900-byte record
    // lengthens it to 64 + 900, with its first 512 bytes in the data area and the other 388 in the
    // tail.
    EXPECT_EQ(r.length1, 64 + 900);
    EXPECT_EQ(r.block.request, 85);
    EXPECT_EQ(r.block.subCode, 0);
    EXPECT_EQ(r.block.dataLength, 900);
    EXPECT_EQ(memcmp(r.block.data, record.bytes, 512), 0);
    EXPECT_EQ(memcmp(r.tail, record.bytes + 512, 900 - 512), 0);

    // Queued by hand so the tail after the data area can be filled with 'b'.
    FakeScriptedReply& s = Fake().scripted[Fake().scriptedCount++];
    s.result = 0;
    memset(&s.reply, 0, sizeof s.reply);
    memset(s.reply.data, 'a', sizeof s.reply.data);
    memset(s.tail, 'b', sizeof s.tail);
    DistribRecImage answer;
    QBGetNewDistribRec(h, "LIST1", 6, &answer);
    const FakeRecordedRequest& g = Fake().requests[Fake().requestCount - 1];
    EXPECT_EQ(g.block.request, 86);
    EXPECT_EQ(g.block.dataLength, 6);
    EXPECT_EQ(DataText(g.block), "LIST1");
    // The reply of request 86 is read at 964 bytes. The answer therefore takes its first 512 bytes
    // from the data area and bytes 512 to 899 from the tail.
    EXPECT_EQ(g.length2, 64 + 900);
    EXPECT_EQ(answer.bytes[0], 'a');
    EXPECT_EQ(answer.bytes[511], 'a');
    EXPECT_EQ(answer.bytes[512], 'b');
    EXPECT_EQ(answer.bytes[899], 'b');
}

TEST_F(RequestsTest, ServerNameAndTransportInformation)
{
    char name[16];
    // A size of 4 gives 3 characters and a terminator, while the wide form with room for 16 gets
    // the whole name. Both fetch request 80 anew.
    EXPECT_EQ(QBGetServerNameA(h, name, 4), 1);
    EXPECT_STREQ(name, "KER");
    wchar_t wide[16];
    EXPECT_EQ(QBGetServerNameW(h, wide, 16), 1);
    EXPECT_STREQ(wide, L"KERNO1");
    EXPECT_EQ(LastSent().request, 80);

    // Request 80 keeps the user id the block holds and answers with the server's.
    h->request.userId = 0x31;
    Fake().serverInfoUserId = 0x99;
    // QBGetUserID returns the user id of the server's answer, while the request still carries the
    // block's 0x31 and sub-code 0. A failed request returns 0.
    EXPECT_EQ(QBGetUserID(h), 0x99u);
    EXPECT_EQ(LastSent().userId, 0x31u);
    EXPECT_EQ(LastSent().subCode, 0);
    Fake().serverInfoResult = 1;
    EXPECT_EQ(QBGetUserID(h), 0u);
    Fake().serverInfoResult = 0;

    uint32_t backend = 0;
    Fake().statusBackend = 0xB4;
    EXPECT_EQ(QBGetTransportInfo(h, &backend), 1);
    EXPECT_EQ(backend, 0xB4u);
    // The transport status call receives size 96. On success the backend value goes to the caller;
    // on failure the output keeps 7.
    EXPECT_EQ(Fake().statusSize, 96u);
    Fake().statusResult = 2;
    backend = 7;
    EXPECT_EQ(QBGetTransportInfo(h, &backend), 0);
    EXPECT_EQ(backend, 7u);
}

// The wide forms convert through the ANSI code page (1252 in the test locale) both ways.
TEST_F(RequestsTest, WideFormsConvertTextsBothWays)
{
    wchar_t out[8];
    Script(0, ReplyWithText("K:\\\xC4rger\\long"));
    // Room for 8 wide characters gives 7 and a terminator. The 0xC4 byte becomes U+00C4 through
    // code page 1252.
    EXPECT_EQ(QBGetApiPathW(h, 1, out, 8), 1);
    EXPECT_STREQ(out, L"K:\\\u00C4rge");

    EXPECT_EQ(QBSetCWDW(h, L"\\M\u00FCll"), 0);
    // The wide text goes out as its code-page-1252 bytes.
    EXPECT_EQ(DataText(LastSent()), "\\M\xFCll");

    Script(0, ReplyWithText("bits"));
    QBSetSysBitsW(h, 3, L"\u00DF", 1, 2, 3, 4);
    EXPECT_EQ(DataText(LastSent()), "\xDF");

    RequestBlock reply = ReplyWithText("NAME0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000");
    reply.userId = 5;
    Script(0, reply);
    wchar_t user[100];
    // The reply's user id, 5, comes back. A name longer than 79 characters arrives cut to 79, the
    // most an 80-byte buffer takes with its terminator.
    EXPECT_EQ(QBGetUNameW(h, user, 100), 5u);
    EXPECT_EQ(wcslen(user), 79u) << "user names pass through an 80-byte buffer";

    Script(0, ReplyWithText("ABCDEFGHIJ"));
    wchar_t checked[4] = {L'x', L'x', L'x', L'x'};
    // The wide form sends the length 4 as sub-code and hands back "ABC", terminated within the
    // 4-character buffer.
    QBCheckFileNameLenW(h, checked, L"abc", 4);
    EXPECT_EQ(LastSent().subCode, 4);
    EXPECT_STREQ(checked, L"ABC");
}

TEST_F(RequestsTest, EntriesWithoutARequestAnswerAtOnce)
{
    // Each of these calls returns 0, -1 or nothing without sending a request, and the text stays
    // as it was.
    int before = Fake().requestCount;
    char text[4] = "abc";
    EXPECT_EQ(QBGetNewSysPartRec(h, 1, 2, 3, text, 4), 0);
    EXPECT_EQ(QBGetSysPartRec(h, 1, 2, 3, text, 4), 0);
    EXPECT_EQ(QBPutNewSysPartRec(h, 1, 2, 3, text, 4), 0);
    EXPECT_EQ(QBDirectoryW(h, 5, nullptr, 0, 0), 0);
    EXPECT_EQ(QBMoveSREntryW(h, 1, L"a", -1, 2, L"b", 8), 0);
    QBGetSysPathExA(h, 30, text, 4);
    QBGetSysPathExW(h, 30, nullptr, 4);
    QBGetSysRecEx(h, 1, 2, text, 4);
    QBPutSysPartRec(h, 1, 2, 3, text, 4);
    QBPutSysRecEx(h, 1, 2, text, 4);
    EXPECT_EQ(KNWriteFile(h, 1, "a", 1), -1);
    EXPECT_STREQ(text, "abc");
    EXPECT_EQ(Fake().requestCount, before);
}

TEST_F(RequestsTest, DirectoryOfAnotherServerLogsOnAnonymously)
{
    RequestBlock reply = ReplyWithText("SERVERS");
    reply.record = 3;
    Script(0, reply);
    char out[16];
    memset(out, 'x', sizeof out);
    char in[] = "query";
    int before = Fake().requestCount;
    int logons = Fake().logonCalls;
    // A server name in place of a handle. The export logs on anonymously to that server, with
    // mechanism ANONYMOUS and an empty user, and sends the directory request on that logon.
    EXPECT_EQ(QBDirectoryA(const_cast<char*>("OTHER"), 302, in, reinterpret_cast<LONG_PTR>(out), 0x10005), 3);
    EXPECT_EQ(Fake().logonCalls, logons + 1);
    EXPECT_STREQ(Fake().logon.server, "OTHER");
    EXPECT_STREQ(Fake().logon.mechanism, "ANONYMOUS");
    EXPECT_STREQ(Fake().logon.user, "");
    // The borrowed handle fetches the server information, then the directory request follows.
    ASSERT_EQ(Fake().requestCount, before + 2);
    const RequestBlock& q = LastSent();
    EXPECT_EQ(q.request, 36);
    // Type 302 goes out as sub-code 301. The length 0x10005 copies its low 16 bits, 5 bytes, so
    // out[5] keeps its 'x'.
    EXPECT_EQ(q.subCode, 301);
    EXPECT_EQ(q.paramA, 0x10005u);
    EXPECT_EQ(memcmp(q.data, "query", 5), 0);
    EXPECT_EQ(std::string(out, 6), "SERVEx");
    // The temporary logon is closed after the request.
    EXPECT_EQ(Fake().closeCalls, 1);

    Fake().logonResult = 5;
    // A refused anonymous logon returns 0 and sends no request.
    EXPECT_EQ(QBDirectoryA(const_cast<char*>("OTHER"), 302, in, reinterpret_cast<LONG_PTR>(out), 5), 0);
    EXPECT_EQ(Fake().requestCount, before + 2);
}

namespace {

struct RemoveOnCommand {
    std::string path;
};

// Installed as the fake's command hook, it deletes the job file while the rename request is in
// progress, as if the server had taken the file.
void RemoveFileDuringCommand(void* context)
{
    DeleteFileA(static_cast<RemoveOnCommand*>(context)->path.c_str());
}

std::string TempJobPath(const char* name)
{
    char folder[MAX_PATH];
    GetTempPathA(sizeof folder, folder);
    // GetTempPathA ends the folder with a backslash, so the name can be appended directly.
    return std::string(folder) + name;
}

void TouchFile(const std::string& path)
{
    // CREATE_ALWAYS creates the file, or empties it if it already exists.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    CloseHandle(f);
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

} // namespace

TEST_F(RequestsTest, JobFileRenameFallsBackToTheFileSystem)
{
    // The job file, and the stem its rename aims at: the same name without the .JOB extension.
    std::string job = TempJobPath("knreq-job.JOB");
    std::string stem = TempJobPath("knreq-job");
    // Rows: if the server removes the file during the first request, one request suffices. If the
    // server refuses with S 1, five requests go out and the file is then renamed here to the stem.
    // If it accepts but leaves the file, the job stays and no stem appears. Every row returns 1.
    struct Case {
        const char* label;
        uint16_t status;      // the server's S: 0 accepts
        bool serverRemoves;   // the server picks the file up during the first request
        int result;
        int requests;
        bool jobLeft, stemLeft;
    } cases[] = {
        {"server takes the file", 0, true, 1, 1, false, false},
        {"server refuses and the file is renamed here", 1, false, 1, 5, false, true},
        {"server accepts but leaves the file", 0, false, 1, 1, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        DeleteFileA(stem.c_str());
        TouchFile(job);
        RemoveOnCommand remover{job};
        Fake().duringCommand = c.serverRemoves ? RemoveFileDuringCommand : nullptr;
        Fake().context = &remover;
        // Five replies are queued, the most the refusing row uses.
        for (int i = 0; i < 5; ++i) {
            RequestBlock reply = {};
            reply.shortParam = c.status;
            Script(0, reply);
        }
        int before = Fake().requestCount;
        EXPECT_EQ(QBRenameJobFileA(h, job.c_str()), c.result);
        EXPECT_EQ(Fake().requestCount - before, c.requests);
        const RequestBlock& q = Sent(before);
        EXPECT_EQ(q.request, 90);
        EXPECT_EQ(DataText(q, 0), job);
        // The rename request carries the old name at data offset 0 and the new name at 152, two
        // 152-byte name fields making up the 304-byte record.
        EXPECT_EQ(DataText(q, 152), stem);
        EXPECT_EQ(Exists(job), c.jobLeft);
        EXPECT_EQ(Exists(stem), c.stemLeft);
        Fake().duringCommand = nullptr;
        // Clears the hook and the queue, so no unused reply is left for the next row.
        Fake().scriptedCount = 0;
    }
    DeleteFileA(job.c_str());
    DeleteFileA(stem.c_str());
    // A name without the .JOB extension and a NULL wide name both return 0.
    EXPECT_EQ(QBRenameJobFileA(h, "no-extension"), 0);
    EXPECT_EQ(QBRenameJobFileW(h, nullptr), 0);
}
