/*
 * Exercises the library's message box, format and string-id calls through ScriptedBoxes. Each box
 * takes its answer from the script file instead of a user. It then writes one tab-separated log
 * line with title, text, style in hex and answer. The tests cover how script lines are read and
 * which default button answers once the script runs out. They also cover escaping in the log,
 * formatting with arguments, per-thread language for string ids, and that concurrent threads each
 * take a distinct script line.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "scriptedbox.h"
#include "zarvoclt.h"

namespace {

using MessageBoxScript = ScriptedBoxes;

TEST_F(MessageBoxScript, AnswersComeFromTheScriptInOrderThenTheDefault)
{
    struct Case {
        const char* label;
        const char* script;
        UINT style;
        // Boxes are shown in order; the ones after the script runs out get the style's default.
        std::vector<int> answers;  // one box per answer
    } cases[] = {
        {"two answers, then the default", "6\n7\n", MB_YESNO, {IDYES, IDNO, IDYES}},
        {"blank lines and CRLF ends", "\r\n4\r\n\r\n  2\r\n", 0x35, {IDRETRY, IDCANCEL, IDRETRY}},
        {"a line without a number answers the default", "x\n2\n", MB_OKCANCEL | MB_DEFBUTTON2,
         {IDCANCEL, IDCANCEL, IDCANCEL}},
        {"zero or negative is no answer", "0\n-3\n1\n", 0x31, {IDOK, IDOK, IDOK}},
        {"empty script", "", 0x10, {IDOK, IDOK}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a fresh script file, so reading starts again at its first line.
        Script(c.script);
        for (size_t i = 0; i < c.answers.size(); ++i)
            EXPECT_EQ(c.answers[i], ZARVOCLT_MessageBox(nullptr, "text", "title", c.style)) << "box " << i;
    }
}

TEST_F(MessageBoxScript, DefaultButtonFollowsTheStyle)
{
    struct Case {
        const char* label;
        UINT style;
        // For example, MB_YESNO | MB_DEFBUTTON3 asks for a third button that Yes/No lacks, so the
        // answer falls back to the first button, IDYES.
        int answer;
    } cases[] = {
        {"OK, error icon", 0x10, IDOK},
        {"OK, information icon", 0x40, IDOK},
        {"Retry/Cancel, warning icon", 0x35, IDRETRY},
        {"OK/Cancel, warning icon", 0x31, IDOK},
        {"OK/Cancel, second default", MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        {"Abort/Retry/Ignore, second default", MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        {"Yes/No/Cancel, third default", MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        {"Yes/No, third default that is not there", MB_YESNO | MB_DEFBUTTON3, IDYES},
        {"OK with Help as second default", MB_OK | MB_HELP | MB_DEFBUTTON2, IDHELP},
        {"Cancel/Try again/Continue", MB_CANCELTRYCONTINUE, IDCANCEL},
        {"set-foreground flag only", MB_SETFOREGROUND, IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.answer, ZARVOCLT_MessageBox(nullptr, "text", "title", c.style));
    }
}

TEST_F(MessageBoxScript, MissingScriptFileAnswersTheDefault)
{
    // Points the script at a file that does not exist.
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_SCRIPT", (m_script + ".missing").c_str());
    EXPECT_EQ(IDRETRY, ZARVOCLT_MessageBox(nullptr, "text", "title", 0x35));
    EXPECT_EQ(IDNO, ZARVOCLT_MessageBox(nullptr, "text", "title", MB_YESNO | MB_DEFBUTTON2));
    // Both boxes are still logged even without a script.
    ASSERT_EQ(2u, LogLines().size());
}

TEST_F(MessageBoxScript, EachBoxLogsTitleTextStyleAndAnswerOnOneLine)
{
    Script("4\n2\n");
    // The script answers this box with 4 and the next with 2; after that no lines remain, so later
    // boxes answer 1.
    ZARVOCLT_MessageBox(nullptr, "No connection.\nRetry?", "Orlenta Quillet", 0x35);
    ZARVOCLT_MessageBoxFormat(nullptr, "Server %s, %d items", "Orlenta Quillet", 0x31, "NORIX1", 12);
    ZARVOCLT_MessageBox(nullptr, "tab\there, back\\slash\r", nullptr, 0x40);
    ZARVOCLT_MessageBox(nullptr, nullptr, "empty", 0x10);
    std::vector<std::string> expected = {
        "Orlenta Quillet\tNo connection.\\nRetry?\t0x35\t4",
        "Orlenta Quillet\tServer NORIX1, 12 items\t0x31\t2",
        "\ttab\\there, back\\\\slash\\r\t0x40\t1",
        "empty\t\t0x10\t1",
    };
    EXPECT_EQ(expected, LogLines());
}

TEST_F(MessageBoxScript, LogIsOptional)
{
    // Without the log variable the box still answers from the script but writes no file.
    SetEnvironmentVariableA("QUILLET_ZARVOCLT_LOG", nullptr);
    Script("7\n");
    EXPECT_EQ(IDNO, ZARVOCLT_MessageBox(nullptr, "text", "title", MB_YESNO));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(m_log.c_str()));
}

TEST_F(MessageBoxScript, HtmlTextIsLoggedAsGiven)
{
    const char* html = "<html><b>The Norix Server %s cannot be accessed.</b><br><br>Try again later.";
    // The argument is put in first, and the HTML is then logged unchanged rather than as plain
    // text.
    ZARVOCLT_MessageBoxFormat(nullptr, html, "Orlenta Quillet", MB_ICONHAND, "NORIX1");
    std::vector<std::string> expected = {
        "Orlenta Quillet\t<html><b>The Norix Server NORIX1 cannot be accessed.</b><br><br>Try again later.\t0x10\t1"};
    EXPECT_EQ(expected, LogLines());
}

TEST_F(MessageBoxScript, UserTextPassedAsArgumentStaysLiteral)
{
    // The argument is inserted once; the %s, %n and %d inside it are not formatted again.
    ZARVOCLT_MessageBoxFormat(nullptr, "%s", "t", 0, "100%s %n %d");
    ASSERT_EQ(1u, LogLines().size());
    EXPECT_EQ("t\t100%s %n %d\t0x0\t1", LogLines()[0]);
}

TEST_F(MessageBoxScript, StringIdIsShownInTheThreadLanguage)
{
    struct Case {
        const char* label;
        const char* code;
        UINT id;
        const char* text;  // as logged
    } cases[] = {
        {"German", "GER", 158, "Abgleich beendet.\\nKeine \xC4nderungen."},
        {"English", "ENG", 158, "Synchronization completed.\\nNo changes."},
        {"lower-case German code", "ger", 158, "Abgleich beendet.\\nKeine \xC4nderungen."},
        {"another code means English", "FRA", 158, "Synchronization completed.\\nNo changes."},
        {"German with format arguments", "GER", 107, "Anderer Server (NEU) als beim letzten Mal (ALT)."},
        {"English with format arguments", "ENG", 107, "A different server (NEU) than last time (ALT)."},
        {"a string only in English", "GER", 300, "English only"},
        {"an id without string shows an empty text", "ENG", 999, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh script and a deleted log make each case see exactly one line.
        Script("");
        DeleteFileA(m_log.c_str());
        ZARVOCLT_SetThreadLocale(c.code);
        // The script is empty, so 0x31 answers its default, IDOK. "NEU" and "ALT" fill id 107's
        // placeholders.
        EXPECT_EQ(IDOK, ZARVOCLT_MessageBoxFormatID(nullptr, nullptr, c.id, "Orlenta Quillet", 0x31, "NEU", "ALT"));
        std::vector<std::string> lines = LogLines();
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ(std::string("Orlenta Quillet\t") + c.text + "\t0x31\t1", lines[0]);
    }
}

TEST_F(MessageBoxScript, LanguageBelongsToTheCallingThread)
{
    ZARVOCLT_SetThreadLocale("GER");
    std::thread worker([] {
        // Sets English only for the worker thread; the main thread keeps German.
        ZARVOCLT_SetThreadLocale("ENG");
        ZARVOCLT_MessageBoxFormatID(nullptr, nullptr, 158, "worker", MB_OK);
    });
    worker.join();
    // The worker has been joined, so its line is logged before this one.
    ZARVOCLT_MessageBoxFormatID(nullptr, nullptr, 158, "main", MB_OK);
    std::vector<std::string> expected = {
        "worker\tSynchronization completed.\\nNo changes.\t0x0\t1",
        "main\tAbgleich beendet.\\nKeine \xC4nderungen.\t0x0\t1",
    };
    EXPECT_EQ(expected, LogLines());
}

TEST_F(MessageBoxScript, ThreadsTakeEachAnswerOnce)
{
    std::string script;
    // 40 script lines hold the answers 101 to 140, one for each of the 40 boxes the four threads
    // show.
    for (int i = 1; i <= 40; ++i) script += std::to_string(100 + i) + "\n";
    Script(script);
    std::vector<int> answers[4];
    std::vector<std::thread> threads;
    for (auto& mine : answers)
        threads.emplace_back([&mine] {
            for (int i = 0; i < 10; ++i) mine.push_back(ZARVOCLT_MessageBox(nullptr, "text", "title", MB_OK));
        });
    for (auto& t : threads) t.join();
    std::vector<int> all;
    for (auto& mine : answers) all.insert(all.end(), mine.begin(), mine.end());
    std::sort(all.begin(), all.end());
    // After sorting, each answer appears exactly once, so no line was read twice or skipped.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(101 + i, all[size_t(i)]);
    EXPECT_EQ(40u, LogLines().size());
}

} // namespace
