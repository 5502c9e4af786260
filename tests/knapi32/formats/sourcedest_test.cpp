// The ends of a conversion: the checks of the open, each kind's reader-writer, and what the close
// delivers. A small pump moves the data the way the converter does (read into the source side's input
// cache, hand it to the destination side's cache, write, finish, close), so every kind is seen from
// the converter's side without a charset conversion in between.
#include <winsock2.h>

#include "formats/convert/converterstate.h"
#include "formats/convert/sourcedest.h"
#include "core/knp.h"
#include "propfile.h"
#include "../../common/files.h"
#include "../../common/settings_guards.h"
#include <gtest/gtest.h>
#include <fcntl.h>
#include <share.h>
#include <sys/stat.h>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;

namespace {

// Gathers the trace lines of a SourceDest with their levels, so tests can compare exact messages.
struct TraceLog {
    std::vector<std::pair<int, std::string>> lines;
    TraceTarget target;
    // Registers Callback with this object as its user data, which is the userData the setter test
    // later finds in a record.
    TraceLog() { InitTraceTarget(&target, Callback, 0, this); }
    // Stores the first argument after the format as the line, not the format itself, so it relies
    // on the trace call passing the finished line as that one string.
    static void Callback(void* user, int level, const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        static_cast<TraceLog*>(user)->lines.emplace_back(level, va_arg(args, const char*));
        va_end(args);
    }
    // Exact match at any level, the newline included.
    bool Has(const std::string& text) const
    {
        for (const auto& line : lines)
            if (line.second == text) return true;
        return false;
    }
    // Counts lines equal to the text at one level only, so the same text at another level is not
    // counted.
    int Count(int level, const std::string& text) const
    {
        int n = 0;
        for (const auto& line : lines)
            if (line.first == level && line.second == text) n++;
        return n;
    }
};

// A conversion state with both sides' caches ready, as the converter prepares it before the open.
class Sides {
public:
    // The whole state is zeroed first, then each side's five caches are set up and the flags mark
    // which side is the source and which the destination.
    Sides()
    {
        memset(&state, 0, sizeof state);
        for (ConverterSide* side : {&state.source, &state.destination}) {
            InitStrCache(&side->work, nullptr);
            InitStrCache(&side->pending, nullptr);
            InitStrCache(&side->coded, nullptr);
            InitMemCache(&side->input, nullptr);
            InitMemCache(&side->units, nullptr);
        }
        state.source.flags = kSideIsSource;
        state.destination.flags = kSideIsDestination;
    }
    // Frees the caches of both sides; the end points are the test's own and are not touched.
    ~Sides()
    {
        for (ConverterSide* side : {&state.source, &state.destination}) {
            FreeStrCache(&side->work);
            FreeStrCache(&side->pending);
            FreeStrCache(&side->coded);
            FreeMemCache(&side->input);
            FreeMemCache(&side->units);
        }
    }

    // Opens both ends, moves everything across in the sides' own units, finishes and closes; the error
    // bits of open and close.
    int Move(SourceDest* from, SourceDest* to, bool wide = false)
    {
        int errors = 0;
        // The ends are attached before the open, because OpenSourceDest takes the end point from
        // the side it is given.
        state.source.endPoint = from;
        state.destination.endPoint = to;
        // A failed open is followed by the close of both sides, as in the converter's set-up.
        if (!OpenSourceDest(&errors, &state.source, true) || !OpenSourceDest(&errors, &state.destination, false)) {
            CloseSourceDest(&errors, true, &state);
            CloseSourceDest(&errors, false, &state);
            return errors;
        }
        // Each turn reads one piece into the source input, moves it whole into the destination's
        // units and writes it; a read that returns 0 or less ends the data.
        for (;;) {
            const int got = from->readerWriter(from, wide ? kReadWide : kReadBytes);
            if (got <= 0) break;
            // Counts the reads that brought data; the file test expects 5 of them for 5000 bytes
            // read 1000 at a time.
            reads++;
            // A length of -1 moves the whole input, and clearing it afterwards makes each read
            // start with an empty cache.
            MemCacheAppendMemCache(&state.destination.units, &state.source.input, -1);
            MemCacheClear(&state.source.input);
            // A write that returns 0 stops the loop and sets the write bit; the finish and both
            // closes still follow.
            if (!to->readerWriter(to, wide ? kWriteWide : kWriteBytes)) {
                errors |= kConvWriteFailed;
                break;
            }
            // The units are cleared after each write, so a writer only ever sees the current
            // piece.
            MemCacheClear(&state.destination.units);
        }
        // The finish runs even after a failed write; its return value is not used, only the bits
        // of the closes are returned.
        to->readerWriter(to, wide ? kFinishWide : kFinishBytes);
        CloseSourceDest(&errors, true, &state);
        CloseSourceDest(&errors, false, &state);
        return errors;
    }

    ConversionState state;
    // Counts successful reads across the Move, for the tests that check the size of the pieces.
    int reads = 0;
};

// The bytes go into a static string because the buffer end keeps only a pointer to them; each call
// overwrites that string, so only one such source can be in use at a time.
void SetBytesSource(SourceDest* end, const std::string& bytes, const TraceTarget* trace = nullptr)
{
    static std::string keep;
    keep = bytes;
    SetSourceDestBuffer(end, &keep[0], static_cast<int>(keep.size()), trace);
}

} // namespace

TEST(SourceDest, SettersStartFromAZeroedRecord)
{
    TraceLog log;
    SourceDest end;
    // The record is filled with a nonzero pattern, so any field the setter leaves unset would show
    // up in the checks below.
    memset(&end, 0x5A, sizeof end);
    SetSourceDestStrCache(&end, nullptr, &log.target);
    EXPECT_EQ(end.kind, kSourceDestStrCache);
    EXPECT_EQ(end.fileHandle, nullptr);
    EXPECT_EQ(end.socket, kNoSocket);
    EXPECT_EQ(end.lineLength, 0);
    EXPECT_EQ(end.headerMode, 0);
    EXPECT_EQ(end.trace.userData, &log);
    // InitSourceDest with no trace clears both the callback and the kind again.
    InitSourceDest(&end, nullptr);
    EXPECT_EQ(end.trace.callback, nullptr);
    EXPECT_EQ(end.kind, 0);
}

TEST(SourceDest, BufferDestinationIsCutAndReportsIt)
{
    // With a size of 5, one byte stays for the terminating zero: "abcdef" gives "abcd" and the cut
    // bit, while "abcd" fits exactly with no bit.
    struct Case {
        const char* input;
        int size;
        const char* expected;
        int errors;
    } cases[] = {
        {"abcdef", 5, "abcd", kConvTruncated},
        {"abcd", 5, "abcd", 0},
        {"abc", 5, "abc", 0},
        {"", 5, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        Sides sides;
        SourceDest from, to;
        SetBytesSource(&from, c.input);
        char out[8];
        // The buffer is filled with '#', so any byte the destination writes, including its zero,
        // can be told from untouched ones.
        memset(out, '#', sizeof out);
        SetSourceDestBuffer(&to, out, c.size, nullptr);
        EXPECT_EQ(sides.Move(&from, &to), c.errors);
        EXPECT_STREQ(out, c.expected);
        // out has 8 bytes, so index size is inside the array; that byte must stay '#'.
        EXPECT_EQ(out[c.size], '#');  // nothing beyond the size
        // After the close the destination holds no resources, whether or not the output was cut.
        EXPECT_EQ(sides.state.destination.openedResources, 0);
    }
}

TEST(SourceDest, BufferOfSizeZeroOnlyTracesAndLosesNothingSilently)
{
    TraceLog log;
    Sides sides;
    SourceDest from, to;
    SetBytesSource(&from, "lost");
    // With a size of 0 not even the zero fits, so out[0] must keep its '#'.
    char out[4] = {'#', '#', '#', '#'};
    SetSourceDestBuffer(&to, out, 0, &log.target);
    // The open goes on; the lost output is reported with the cut bit.
    EXPECT_EQ(sides.Move(&from, &to), kConvTruncated);
    EXPECT_TRUE(log.Has("Invalid SourceDest (9), BufferSize = 0\n"));
    EXPECT_EQ(out[0], '#');
}

TEST(SourceDest, MemCacheSourceIsEmptiedAndAMissingDestinationCacheIsMade)
{
    Sides sides;
    MemCache input;
    InitMemCache(&input, nullptr);
    // The test later reads the cache with STREQ, so it relies on the appended bytes being
    // zero-terminated.
    MemCacheAppendBytes(&input, "payload", -1);
    SourceDest from, to;
    SetSourceDestMemCache(&from, &input, nullptr);
    // No cache is given for the destination, so the open makes one and leaves it in stagingCache.
    SetSourceDestMemCache(&to, nullptr, nullptr);
    EXPECT_EQ(sides.Move(&from, &to), 0);
    // Reading a cache source empties it.
    EXPECT_EQ(MemCacheLength(&input), 0);
    ASSERT_NE(to.stagingCache, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(MemCacheData(to.stagingCache)), "payload");
    DeleteMemCache(to.stagingCache);  // it belongs to the caller
    FreeMemCache(&input);
}

TEST(SourceDest, StrCacheEndsConsumeAndAppend)
{
    Sides sides;
    StrCache input, output;
    InitStrCache(&input, nullptr);
    InitStrCache(&output, nullptr);
    StrCacheAppend(&input, "line one\r\nline two", -1);
    // The destination appends to the text it already has instead of replacing it.
    StrCacheAppend(&output, "kept: ", -1);
    SourceDest from, to;
    SetSourceDestStrCache(&from, &input, nullptr);
    SetSourceDestStrCache(&to, &output, nullptr);
    EXPECT_EQ(sides.Move(&from, &to), 0);
    EXPECT_EQ(StrCacheLength(&input), 0);
    EXPECT_STREQ(StrCacheData(&output), "kept: line one\r\nline two");

    // A destination without a cache gets one that the caller frees.
    Sides again;
    // The first Move left the input empty, so "more" is all it holds now.
    StrCacheAppend(&input, "more", -1);
    // The setters zero the whole record, so setting both ends again also clears what the earlier
    // Move left in them.
    SetSourceDestStrCache(&from, &input, nullptr);
    SetSourceDestStrCache(&to, nullptr, nullptr);
    EXPECT_EQ(again.Move(&from, &to), 0);
    ASSERT_NE(to.textCache, nullptr);
    EXPECT_STREQ(StrCacheData(to.textCache), "more");
    DeleteStrCache(to.textCache);
    // Wide data is not taken.
    EXPECT_EQ(StrCacheReaderWriter(&to, kWriteWide), 0);
    FreeStrCache(&input);
    FreeStrCache(&output);
}

TEST(SourceDest, WideBuffersCarryUnits)
{
    Sides sides;
    // Seven units: Ä, r, g, e, r, the space and €.
    wchar_t text[] = L"\u00C4rger \u20AC";
    SourceDest from, to;
    SetSourceDestWideBuffer(&from, text, 7, nullptr);
    wchar_t out[5];
    SetSourceDestWideBuffer(&to, out, 5, nullptr);
    // Five units of room hold four units and the zero, so "Ärge" is written and the cut bit is
    // set.
    EXPECT_EQ(sides.Move(&from, &to, true), kConvTruncated);
    EXPECT_STREQ(out, L"\u00C4rge");

    Sides again;
    wchar_t roomy[16];
    SetSourceDestWideBuffer(&from, text, 7, nullptr);
    SetSourceDestWideBuffer(&to, roomy, 16, nullptr);
    EXPECT_EQ(again.Move(&from, &to, true), 0);
    EXPECT_STREQ(roomy, L"\u00C4rger \u20AC");
}

TEST(SourceDest, InvalidEndsAreRefusedWithTheirMessage)
{
    // Unused; the (void) cast at the end only marks it as used.
    char buffer[4];
    struct Case {
        int kind;
        bool isSource;
        const char* message;
    } cases[] = {
        {0, true, "Invalid SourceDest (0)\n"},
        {15, false, "Invalid SourceDest (15)\n"},
        {kSourceDestFileName, true, "Invalid SourceDest (1), szFileName missing\n"},
        {kSourceDestFileHandle, true, "Invalid SourceDest (2), FileHandle invalid\n"},
        {kSourceDestFileStream, false, "Invalid SourceDest (3), FileStream invalid\n"},
        {kSourceDestPropertyFile, true, "Invalid SourceDest (4), szFileName missing\n"},
        {kSourceDestEntryPropertyFile, false, "Invalid SourceDest (5), PropertyID missing\n"},
        {kSourceDestProperty, true, "Invalid SourceDest (6), PropertyID missing\n"},
        {kSourceDestMemCache, true, "Invalid SourceDest (7), MemCache missing\n"},
        {kSourceDestStrCache, true, "Invalid SourceDest (8), StrCache missing\n"},
        {kSourceDestBuffer, false, "Invalid SourceDest (9), szBuffer missing\n"},
        {kSourceDestWideBuffer, true, "Invalid SourceDest (10), wcsBuffer missing\n"},
        {kSourceDestCallback, true, "Invalid SourceDest (11)\n"},
        {kSourceDestSocket, false, "Invalid SourceDest (12), Socket missing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TraceLog log;
        Sides sides;
        SourceDest end;
        InitSourceDest(&end, &log.target);
        // The kind is set straight into an initialised record, so every field that kind needs is
        // missing.
        end.kind = c.kind;
        // The entry property kind is given a file name, so its check gets as far as the missing
        // property id.
        if (c.kind == kSourceDestEntryPropertyFile) end.fileName = "entry.dat";
        ConverterSide* side = c.isSource ? &sides.state.source : &sides.state.destination;
        side->endPoint = &end;
        int errors = 0;
        EXPECT_FALSE(OpenSourceDest(&errors, side, c.isSource));
        EXPECT_EQ(errors, kConvInvalidSourceDest);
        // Exactly one trace line, at level 1, per refused end.
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], std::make_pair(1, std::string(c.message)));
        // A close after a failed open must leave nothing open on that side.
        CloseSourceDest(&errors, c.isSource, &sides.state);
        EXPECT_EQ(side->openedResources, 0);
    }
    (void)buffer;
}

TEST(SourceDest, FilesAreReadAndWrittenInPieces)
{
    testsupport::TempFolder folder("sdfile");
    const std::string path = folder.Path() + "\\out.bin";
    std::string data;
    // i * 7 runs through every byte value, zeros included, so any text-style handling would change
    // the file.
    for (int i = 0; i < 5000; i++) data += static_cast<char>(i * 7);

    Sides writing;
    SourceDest from, to;
    SetBytesSource(&from, data);
    InitSourceDest(&to, nullptr);
    to.kind = kSourceDestFileName;
    to.fileName = path.c_str();
    EXPECT_EQ(writing.Move(&from, &to), 0);
    // A file opened by name is closed again and its handle reset to null.
    EXPECT_EQ(to.fileHandle, nullptr);
    EXPECT_EQ(testsupport::ReadAll(path), data);

    // Read back through a name: 1000 bytes per read.
    Sides reading;
    MemCache out;
    InitMemCache(&out, nullptr);
    InitSourceDest(&from, nullptr);
    from.kind = kSourceDestFileName;
    from.fileName = path.c_str();
    SetSourceDestMemCache(&to, &out, nullptr);
    EXPECT_EQ(reading.Move(&from, &to), 0);
    EXPECT_EQ(reading.reads, 5);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(MemCacheData(&out)), MemCacheLength(&out)), data);

    // Through a caller's handle, which stays open; as UTF-16 an odd last byte is dropped.
    testsupport::WriteAll(path, std::string("a\0b\0c", 5));
    KnpHandle* handle = knpsopen(path.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, _S_IREAD);
    ASSERT_NE(handle, nullptr);
    Sides wide;
    MemCacheClear(&out);
    SetSourceDestFileHandle(&from, handle, nullptr);
    SetSourceDestMemCache(&to, &out, nullptr);
    EXPECT_EQ(wide.Move(&from, &to, true), 0);
    EXPECT_STREQ(MemCacheWideData(&out), L"ab");
    // The seek succeeds after the Move, showing the handle stays open for the caller, who closes
    // it.
    EXPECT_EQ(knpseek(handle, 0, SEEK_SET), 0);
    EXPECT_EQ(knpclose(handle), 0);
    FreeMemCache(&out);
}

TEST(SourceDest, FileThatDoesNotOpenSetsTheOpenBit)
{
    testsupport::TempFolder folder("sdmissing");
    // The folder "missing" is never made, so the file can be neither read nor written.
    const std::string path = folder.Path() + "\\missing\\none.txt";
    TraceLog log;
    Sides sides;
    SourceDest from, to;
    InitSourceDest(&from, &log.target);
    from.kind = kSourceDestFileName;
    from.fileName = path.c_str();
    SetSourceDestMemCache(&to, nullptr, nullptr);
    EXPECT_EQ(sides.Move(&from, &to), kConvOpenFailed);
    EXPECT_TRUE(log.Has("Error open ReaderWriter File(R) " + path + "\n"));
    EXPECT_EQ(sides.state.source.openedResources, 0);  // the staging cache was freed again

    Sides writing;
    TraceLog wlog;
    // The earlier from record is reset by this setter before being used as a bytes source.
    SetBytesSource(&from, "x");
    InitSourceDest(&to, &wlog.target);
    to.kind = kSourceDestFileName;
    to.fileName = path.c_str();
    EXPECT_EQ(writing.Move(&from, &to), kConvOpenFailed);
    EXPECT_TRUE(wlog.Has("Error open ReaderWriter File(W) " + path + "\n"));
}

TEST(SourceDest, PropertiesReadTextsToTheirZeroAndOtherValuesWhole)
{
    testsupport::TempFolder folder("sdprop");
    const std::string entry = folder.Path() + "\\entry.dat";
    const std::string props = folder.Path() + "\\entry.0tx";
    // Fourteen bytes with a zero after "abc", so a read that stops at the first zero gives three
    // bytes.
    const std::string value("abc\0more bytes", 14);
    PropertyHandle* h = KNOpenProperty(props.c_str(), kPropOpenWrite | kPropOpenNameAsGiven);
    ASSERT_NE(h, nullptr);
    // The same bytes go under ids 15 and 16; the table expects id 15 to stop at the zero and id 16
    // to come back whole.
    ASSERT_NE(KNWriteProperty(h, 15, 4097, value.data(), static_cast<int>(value.size()), nullptr, 0), 0);
    ASSERT_NE(KNWriteProperty(h, 16, 4097, value.data(), static_cast<int>(value.size()), nullptr, 0), 0);
    KNCloseProperty(h, 0);

    struct Case {
        int kind;
        const char* name;
        int id;
        std::string expected;
    } cases[] = {
        {kSourceDestPropertyFile, props.c_str(), 15, "abc"},
        {kSourceDestPropertyFile, props.c_str(), 16, value},
        {kSourceDestEntryPropertyFile, entry.c_str(), 15, "abc"},  // ".0tx" in place of ".dat"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Sides sides;
        MemCache out;
        InitMemCache(&out, nullptr);
        SourceDest from, to;
        InitSourceDest(&from, nullptr);
        from.kind = c.kind;
        from.fileName = c.name;
        from.propertyId = c.id;
        SetSourceDestMemCache(&to, &out, nullptr);
        EXPECT_EQ(sides.Move(&from, &to), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(MemCacheData(&out)), MemCacheLength(&out)), c.expected);
        // A handle the open made from a name is closed and reset to null by the close.
        EXPECT_EQ(from.propertyHandle, nullptr);  // closed again
        FreeMemCache(&out);
    }
}

TEST(SourceDest, PropertyDestinationWritesInPiecesIntoOneValue)
{
    testsupport::TempFolder folder("sdpropw");
    const std::string entry = folder.Path() + "\\item.dat";
    std::string text;
    // The lines take 10 × 8 + 90 × 9 + 200 × 10 = 2890 bytes, so 1000-byte reads take three turns:
    // 1000, 1000 and 890.
    for (int i = 0; i < 300; i++) text += "line " + std::to_string(i) + "\r\n";
    // Read from a file in pieces of 1000 bytes, so that the writer passes on more than 512 staged bytes
    // several times before the finish.
    const std::string textFile = folder.Path() + "\\text.txt";
    testsupport::WriteAll(textFile, text);
    Sides sides;
    SourceDest from, to;
    InitSourceDest(&from, nullptr);
    from.kind = kSourceDestFileName;
    from.fileName = textFile.c_str();
    InitSourceDest(&to, nullptr);
    to.kind = kSourceDestEntryPropertyFile;
    to.fileName = entry.c_str();
    to.propertyId = 18;
    EXPECT_EQ(sides.Move(&from, &to), 0);
    EXPECT_GE(sides.reads, 3);

    PropertyHandle* h = KNOpenProperty(entry.c_str(), kPropOpenRead);
    ASSERT_NE(h, nullptr);
    std::vector<char> back(text.size() + 16);
    // The buffer is 16 bytes larger than the text, so a result equal to the text size shows the
    // pieces were joined into one value of exactly that length.
    EXPECT_EQ(KNReadProperty(h, 18, back.data(), static_cast<int>(back.size()), nullptr, 0),
              static_cast<int>(text.size()));
    EXPECT_EQ(std::string(back.data(), text.size()), text);
    KNCloseProperty(h, 0);

    // Through a caller's handle: it stays open, and a fresh position replaces the earlier value.
    h = KNOpenProperty(entry.c_str(), kPropOpenReadWrite);
    ASSERT_NE(h, nullptr);
    Sides again;
    SetBytesSource(&from, "replaced");
    // The caller's own handle is given, so the close must leave it open, as the next check shows.
    SetSourceDestProperty(&to, h, 18, 0, nullptr);
    EXPECT_EQ(again.Move(&from, &to), 0);
    EXPECT_EQ(to.propertyHandle, h);
    char small[32] = {};
    // Only the 8 bytes of "replaced" are found, so the earlier value was replaced rather than
    // appended to.
    EXPECT_EQ(KNReadProperty(h, 18, small, sizeof small, nullptr, 0), 8);
    EXPECT_STREQ(small, "replaced");
    KNCloseProperty(h, 0);
}

namespace {

// A connected pair of loopback sockets.
struct SocketPair {
    SOCKET sender = INVALID_SOCKET;
    SOCKET receiver = INVALID_SOCKET;
    SocketPair()
    {
        WSADATA wsa;
        WSAStartup(MAKEWORD(2, 2), &wsa);
        // Return values in the set-up are not checked; the test asserts on receiver instead.
        SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The address has port 0, so the system picks a free port, which getsockname then reads
        // back for the connect.
        bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        int length = sizeof address;
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
        listen(listener, 1);
        sender = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        // The connect can finish before accept on the same thread because the listen backlog takes
        // the connection.
        connect(sender, reinterpret_cast<sockaddr*>(&address), sizeof address);
        receiver = accept(listener, nullptr, nullptr);
        closesocket(listener);
    }
    ~SocketPair()
    {
        if (sender != INVALID_SOCKET) closesocket(sender);
        if (receiver != INVALID_SOCKET) closesocket(receiver);
        // Paired with the WSAStartup of the constructor.
        WSACleanup();
    }
    // Receives until n bytes have arrived or the connection closes or fails, so a short result
    // shows data that never arrived.
    std::string ReceiveAll(size_t n)
    {
        std::string got;
        char buffer[4096];
        while (got.size() < n) {
            const int r = recv(receiver, buffer, sizeof buffer, 0);
            if (r <= 0) break;
            got.append(buffer, r);
        }
        return got;
    }
};

} // namespace

TEST(SourceDest, SocketSendsPiecesOf1400)
{
    SocketPair pair;
    ASSERT_NE(pair.receiver, INVALID_SOCKET);
    std::string data;
    // 3000 bytes go out as 1400 + 1400 + 200, which the three trace lines below count.
    for (int i = 0; i < 3000; i++) data += static_cast<char>('a' + i % 26);
    TraceLog log;
    Sides sides;
    SourceDest from, to;
    SetBytesSource(&from, data);
    // The socket word is passed through and must still be in the record after the close.
    SetSourceDestSocket(&to, pair.sender, 77, &log.target);
    EXPECT_EQ(sides.Move(&from, &to), 0);
    EXPECT_EQ(log.Count(5, "write (1400)\n"), 2);
    EXPECT_EQ(log.Count(5, "write (200)\n"), 1);
    // The three write lines are the only trace output.
    EXPECT_EQ(log.lines.size(), 3u);
    EXPECT_EQ(pair.ReceiveAll(data.size()), data);
    EXPECT_EQ(to.socketWord, 77);
}

TEST(SourceDest, SocketIsNoSourceAndAFailedSendEndsTheSide)
{
    SocketPair pair;
    TraceLog log;
    Sides sides;
    SourceDest end;
    SetSourceDestSocket(&end, pair.sender, 0, &log.target);
    sides.state.source.endPoint = &end;
    int errors = 0;
    // A socket end opens as a source, but its reader refuses on the first read.
    ASSERT_TRUE(OpenSourceDest(&errors, &sides.state.source, true));
    EXPECT_EQ(end.readerWriter(&end, kReadBytes), 0);
    EXPECT_TRUE(log.Has("Socket as Source not supported\n"));
    CloseSourceDest(&errors, true, &sides.state);

    // A socket that is closed under the writer.
    Sides writing;
    SOCKET dead = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    closesocket(dead);
    SetSourceDestSocket(&end, dead, 0, &log.target);
    writing.state.destination.endPoint = &end;
    ASSERT_TRUE(OpenSourceDest(&errors, &writing.state.destination, false));
    MemCacheAppendBytes(&writing.state.destination.units, "data", -1);
    // Bytes written to a socket are staged, so the write returns 1 before anything is sent.
    EXPECT_EQ(end.readerWriter(&end, kWriteBytes), 1);  // only staged so far
    EXPECT_EQ(end.readerWriter(&end, kWriteWide), 0);
    EXPECT_TRUE(log.Has("Socket and WCHAR not supported\n"));
    // The finish sends the staged bytes; the closed socket makes it fail and trace both the write
    // error and the platform's text.
    EXPECT_EQ(end.readerWriter(&end, kFinishBytes), 0);
    EXPECT_TRUE(log.Has("Error write to Socket\n"));
    EXPECT_TRUE(log.Has("~CWrite failed: 38 Socket operation on non-socket\n"));
    // The failed send marks the side as ended, after which even a byte write returns 0.
    EXPECT_EQ(writing.state.destination.endFlag, 1);
    EXPECT_EQ(end.readerWriter(&end, kWriteBytes), 0);  // the side has ended
    CloseSourceDest(&errors, false, &writing.state);
    // The close adds no error bit for the failed send; it is reported only through the trace and
    // the end flag.
    EXPECT_EQ(errors, 0);
}

namespace {

struct Collector {
    std::string bytes;
    int finishes = 0;
    static int Function(SourceDest* end, int op)
    {
        // The object comes back through the owner field the setter stored.
        Collector* self = static_cast<Collector*>(end->owner);
        if (op == kWriteBytes) {
            // dataCache is the destination's units cache, as the test checks after the Move.
            self->bytes.append(reinterpret_cast<const char*>(MemCacheData(end->dataCache)),
                               MemCacheLength(end->dataCache));
            return 1;
        }
        if (op == kFinishBytes) self->finishes++;
        // Only the byte write and the byte finish are accepted; every other op is answered with 0.
        return op == kFinishBytes ? 1 : 0;
    }
};

} // namespace

TEST(SourceDest, CallbackGetsTheDataCacheAndKeepsItsObject)
{
    Collector collector;
    Sides sides;
    SourceDest from, to;
    SetBytesSource(&from, "to the caller");
    SetSourceDestCallback(&to, Collector::Function, nullptr, &collector);
    EXPECT_EQ(sides.Move(&from, &to), 0);
    EXPECT_EQ(collector.bytes, "to the caller");
    EXPECT_EQ(collector.finishes, 1);
    EXPECT_EQ(to.owner, &collector);
    EXPECT_EQ(to.dataCache, &sides.state.destination.units);
}

TEST(SourceDest, DummyAndChunkEndsKeepTheOutputInTheConverter)
{
    for (int kind : {kSourceDestDummy, kSourceDestChunk}) {
        SCOPED_TRACE(kind);
        TraceLog log;
        Sides sides;
        SourceDest end;
        InitSourceDest(&end, &log.target);
        end.kind = kind;
        sides.state.source.endPoint = &end;
        int errors = 0;
        ASSERT_TRUE(OpenSourceDest(&errors, &sides.state.source, true));
        // Both kinds get the same reader-writer.
        EXPECT_EQ(end.readerWriter, DummyReaderWriter);
        // As a source it gives no data and traces the refusal, while writes and finishes are
        // accepted without taking the output.
        EXPECT_EQ(end.readerWriter(&end, kReadBytes), 0);
        EXPECT_TRUE(log.Has("Dummy as Source not supported\n"));
        EXPECT_EQ(end.readerWriter(&end, kWriteBytes), 1);
        EXPECT_EQ(end.readerWriter(&end, kFinishWide), 1);
        CloseSourceDest(&errors, true, &sides.state);
        EXPECT_EQ(errors, 0);
    }
}

TEST(SourceDest, CachesReadFromKnpFiles)
{
    testsupport::TempFolder folder("sdread");
    const std::string path = folder.Path() + "\\data.bin";
    testsupport::WriteAll(path, "0123456789");
    MemCache cache;
    InitMemCache(&cache, nullptr);
    MemCacheAppendBytes(&cache, "old", -1);
    KnpHandle* handle = knpsopen(path.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, _S_IREAD);
    ASSERT_NE(handle, nullptr);
    // A read replaces what the cache held: "old" is gone after the first read, and "0123" after
    // the second.
    EXPECT_EQ(MemCacheReadHandle(&cache, handle, 4), 4);
    EXPECT_STREQ(reinterpret_cast<const char*>(MemCacheData(&cache)), "0123");
    // Only six bytes are left after the first four, so asking for 100 returns 6.
    EXPECT_EQ(MemCacheReadHandle(&cache, handle, 100), 6);
    EXPECT_STREQ(reinterpret_cast<const char*>(MemCacheData(&cache)), "456789");
    // At the end of the file the read returns 0 and leaves the cache empty.
    EXPECT_EQ(MemCacheReadHandle(&cache, handle, 100), 0);
    EXPECT_EQ(MemCacheLength(&cache), 0);
    knpclose(handle);

    KnpHandle* stream = knpfsopen(path.c_str(), "rb", 0);
    ASSERT_NE(stream, nullptr);
    // A stream read asks for up to 3000 bytes and gets the whole 10-byte file.
    EXPECT_EQ(MemCacheReadStream(&cache, stream, 3000), 10);
    EXPECT_STREQ(reinterpret_cast<const char*>(MemCacheData(&cache)), "0123456789");
    knpfclose(stream);
    FreeMemCache(&cache);
}
