// The levelled trace: which levels reach the trace file, the line format, and the settings read from
// ZARVO.INI. Every test points the trace at a file of its own and puts the settings back.
#include "trace.h"

#include "common/files.h"
#include "common/settings_guards.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using testsupport::IniKeyGuard;
using testsupport::ReadAll;
using testsupport::TempFolder;

namespace {

// Points the trace at a fresh file and restores the process-wide trace settings afterwards.
class TraceFile {
public:
    // m_folder is declared before m_path, so it is built first and m_path can be formed from its
    // Path(); swapping the two declarations would build the path from a folder that does not exist
    // yet. The level is saved but not changed, so each test sets its own.
    TraceFile() : m_folder("quillet-trace"), m_path(m_folder.Path() + "\\trace.log")
    {
        m_savedLevel = DebugLevel;
        // m_savedFile is sized from DebugFile itself, so the saved name has exactly the room of
        // the setting it came from.
        strcpy(m_savedFile, DebugFile);
        strcpy(DebugFile, m_path.c_str());
    }
    // The destructor also runs when a failed ASSERT returns early from a test, so the next test
    // always starts with the level and file of before.
    ~TraceFile()
    {
        DebugLevel = m_savedLevel;
        strcpy(DebugFile, m_savedFile);
    }
    const std::string& Path() const { return m_path; }
    std::string Contents() const { return ReadAll(m_path); }

private:
    TempFolder m_folder;
    std::string m_path;
    int m_savedLevel;
    char m_savedFile[sizeof DebugFile];
};

// Seconds since 1970 from the system clock, independent of the C run time's time().
long long SystemSeconds()
{
    // A FILETIME counts 100-nanosecond intervals since the start of the year 1601, UTC.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks;
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    // Dividing by 10,000,000 gives whole seconds since 1601, and subtracting 11644473600 (the
    // seconds from 1601 to 1970) gives Unix seconds: a QuadPart of 116444736000000000 gives
    // 11644473600 - 11644473600 = 0.
    return static_cast<long long>(ticks.QuadPart / 10000000ull) - 11644473600ll;
}

// A run's threads trace at once (the listening, receiving and read-out threads); each line arrives
// whole and none is written over by another thread's.
TEST(DebugTrace, ThreadsTracingAtOnceLoseNoLine)
{
    TraceFile trace;
    DebugLevel = 5;
    const int threads = 6, lines = 150;
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([t] {
            // Every line carries a distinct "thread t line i" key, so a lost line shows as a
            // smaller set and a torn or interleaved line fails the pattern below.
            for (int i = 0; i < lines; ++i) DebugTrace(5, "thread %d line %d: %s\n", t, i, "some text of the run");
        });
    for (std::thread& w : writers) w.join();

    // The file is read only after every writer has joined, so no thread is still writing.
    std::istringstream in(trace.Contents());
    std::set<std::string> seen;
    std::string line;
    // One whole line: a seconds stamp, two blanks and the message; group 1 holds the thread and
    // line key that goes into the set.
    const std::regex form("\\d+  (thread \\d+ line \\d+): some text of the run");
    std::smatch match;
    int malformed = 0;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();  // written in text mode
        if (std::regex_match(line, match, form)) seen.insert(match[1]);
        else ++malformed;
    }
    EXPECT_EQ(0, malformed);
    // 6 threads times 150 lines gives 900 distinct keys; a duplicate key would also shrink the
    // set.
    EXPECT_EQ(static_cast<size_t>(threads * lines), seen.size());
}

TEST(DebugTrace, WritesLevelsUpToTheConfiguredOne)
{
    struct Case {
        int configured;
        const char* expected;  // which of the level 1, 3 and 5 messages appear, in order
    } cases[] = {
        {0, ""},
        {1, "L1;"},
        {3, "L1;L3;"},
        {5, "L1;L3;L5;"},
        {9, "L1;L3;L5;"},
        {-1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("DebugLevel " + std::to_string(c.configured));
        // A fresh file for each case, so one case never reads the messages of an earlier one.
        TraceFile trace;
        DebugLevel = c.configured;
        DebugTrace(1, "L%d;", 1);
        DebugTrace(3, "L%d;", 3);
        DebugTrace(5, "L%d;", 5);
        std::string written = trace.Contents();
        // The messages carry no line break, so all three records run together; removing every
        // "digits and two blanks" prefix turns "17  L1;17  L3;" into "L1;L3;". The digit in "L1;"
        // stays because no two blanks follow it.
        std::string messages = std::regex_replace(written, std::regex("\\d+  "), "");
        EXPECT_EQ(messages, c.expected) << written;
    }
}

TEST(DebugTrace, LineIsSecondsTwoBlanksAndTheMessageInTextMode)
{
    TraceFile trace;
    DebugLevel = 5;
    // The stamps must fall between these two readings, with one second of slack on each side for a
    // second boundary crossed between the clocks.
    long long before = SystemSeconds();
    DebugTrace(5, "ReadOutEmails: %s\n", "start");
    DebugTrace(1, "SendEmailArchiveBack failed %d\n", 2);
    long long after = SystemSeconds();

    std::string written = trace.Contents();
    std::smatch match;
    // The \r\n in the pattern shows the file is written in text mode, which turns each \n of the
    // message into \r\n.
    ASSERT_TRUE(std::regex_match(written, match,
                                 std::regex("(\\d+)  ReadOutEmails: start\r\n(\\d+)  SendEmailArchiveBack failed 2\r\n")))
        << written;
    for (int i = 1; i <= 2; ++i) {
        long long stamp = std::stoll(match[i].str());
        EXPECT_GE(stamp, before - 1);
        EXPECT_LE(stamp, after + 1);
    }
}

TEST(DebugTrace, AddsNoLineBreakOfItsOwn)
{
    TraceFile trace;
    DebugLevel = 5;
    DebugTrace(5, "first part");
    DebugTrace(5, " and more\n");
    // The second call's prefix lands in the middle of the line: "5  first part5   and more" loses
    // both prefixes and leaves "first part and more".
    std::string written = std::regex_replace(trace.Contents(), std::regex("\\d+  "), "");
    EXPECT_EQ(written, "first part and more\r\n");
}

TEST(DebugTrace, EmptyMessageWritesNothingNotEvenThePrefix)
{
    TraceFile trace;
    DebugLevel = 5;
    const char* empty = "";
    // The empty text is passed as the format itself, once directly and once through %s, and
    // neither may write a stamp.
    DebugTrace(1, empty);
    DebugTrace(1, "%s", "");
    EXPECT_EQ(trace.Contents(), "");
    // No file at all, so an empty message must be recognised before the trace file is opened.
    EXPECT_EQ(GetFileAttributesA(trace.Path().c_str()), INVALID_FILE_ATTRIBUTES) << "no file should be created";
}

TEST(DebugTrace, AppendsToAnExistingFile)
{
    TraceFile trace;
    // The file exists with content before the trace writes, so the check shows appending rather
    // than replacing.
    testsupport::WriteAll(trace.Path(), "earlier line\r\n");
    DebugLevel = 3;
    DebugTrace(3, "next\n");
    std::string written = trace.Contents();
    // rfind with position 0 only looks for a match starting at the first character, so this is a
    // prefix test.
    EXPECT_EQ(written.rfind("earlier line\r\n", 0), 0u) << written;
    EXPECT_TRUE(std::regex_match(written, std::regex("earlier line\r\n\\d+  next\r\n"))) << written;
}

TEST(DebugTrace, LongMessageIsWrittenWhole)
{
    TraceFile trace;
    DebugLevel = 5;
    std::string body(20000, 'x');
    DebugTrace(5, "%s|\n", body.c_str());
    // The ^ anchor strips only the leading stamp; 20,000 characters rule out a cut at some fixed
    // buffer length.
    std::string written = std::regex_replace(trace.Contents(), std::regex("^\\d+  "), "");
    EXPECT_EQ(written, body + "|\r\n");
}

TEST(DebugTrace, UnopenableFileIsSkippedSilently)
{
    TraceFile trace;
    DebugLevel = 5;
    // A folder cannot be opened as a file.
    char folder[MAX_PATH];
    // The temporary path names a folder and ends in a backslash.
    GetTempPathA(sizeof folder, folder);
    strcpy(DebugFile, folder);
    DebugTrace(1, "nowhere to go\n");
    strcpy(DebugFile, "");
    // No file name at all; the test passes as long as neither call fails or throws.
    DebugTrace(1, "debugger output only\n");
    SUCCEED();
}

TEST(LoadTraceSettings, ReadsLevelAndFileFromZarvoIni)
{
    TraceFile trace;  // restores the process-wide settings
    TempFolder folder("quillet-traceini");
    std::string file = folder.Path() + "\\quillet.log";
    // The guards are declared after trace, so they are destroyed before it.
    IniKeyGuard level("QUILLET", "DebugLevel");
    IniKeyGuard path("QUILLET", "DebugFile");
    level.Set("3");
    path.Set(file.c_str());

    // The level read is 3, so of the three messages that follow only levels 1 and 3 reach the
    // file.
    LoadTraceSettings();
    EXPECT_EQ(DebugLevel, 3);
    EXPECT_STREQ(DebugFile, file.c_str());

    DebugTrace(1, "failure\n");
    DebugTrace(3, "warning\n");
    DebugTrace(5, "progress\n");
    // Reads the file named in the settings, not the one TraceFile created.
    std::string written = std::regex_replace(ReadAll(file), std::regex("\\d+  "), "");
    EXPECT_EQ(written, "failure\r\nwarning\r\n");
}

TEST(LoadTraceSettings, MissingKeysSwitchTheTraceOff)
{
    TraceFile trace;
    IniKeyGuard level("QUILLET", "DebugLevel");
    IniKeyGuard path("QUILLET", "DebugFile");
    level.Set(nullptr);
    path.Set(nullptr);
    // Non-default values beforehand, so the check shows that loading overwrites them rather than
    // leaving them alone.
    DebugLevel = 5;
    strcpy(DebugFile, "C:\\somewhere.log");

    LoadTraceSettings();
    EXPECT_EQ(DebugLevel, 0);
    EXPECT_STREQ(DebugFile, "");
}

TEST(LoadTraceSettings, TraceFileNameIsCutAt299Characters)
{
    TraceFile trace;
    IniKeyGuard path("QUILLET", "DebugFile");
    // The name is 3 + 400 + 4 = 407 characters; the first 299 are the drive prefix and 296 letters
    // a, with the extension cut off.
    std::string name = "C:\\" + std::string(400, 'a') + ".log";
    path.Set(name.c_str());
    LoadTraceSettings();
    EXPECT_EQ(strlen(DebugFile), 299u);
    EXPECT_EQ(std::string(DebugFile), name.substr(0, 299));
}

} // namespace
