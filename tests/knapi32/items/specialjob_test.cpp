// Serial jobs against the embedded server. A template whose options hold the job makes the server keep
// it in the job list, so its file and property file can be read as they were handed in.
#include "common/variants.h"
#include "itemtests.h"
#include "typedstrings.h"
#include "items/mailitem.h"
#include "items/specialjob.h"
#include <oleauto.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;
using namespace testvariants;
using namespace kntest;

namespace {

// Queries the item for MailItem and returns that new reference, or null when the item is null or
// is no mail. The caller still holds, and must release, its own reference to the item.
MailItem* AsMail(MessageItem* item)
{
    MailItem* mail = nullptr;
    if (item) item->QueryInterface(__uuidof(MailItem), reinterpret_cast<void**>(&mail));
    return mail;
}

// Hands the text to a single-BSTR member of the job as a fresh BSTR and frees it afterwards. A
// null text passes a null BSTR. Every call is expected to answer S_OK.
void Call(ISpecialJob* job, HRESULT (STDMETHODCALLTYPE ISpecialJob::*member)(BSTR), const wchar_t* text)
{
    BSTR b = text ? SysAllocString(text) : nullptr;
    EXPECT_EQ((job->*member)(b), S_OK);
    SysFreeString(b);
}

// Splits only at CRLF, so a lone CR or LF stays inside its line. A trailing CRLF adds no empty
// last line: "a\r\nb\r\n" gives {"a","b"}, while "a\r\n\r\nb" gives {"a","","b"}.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        // With no CRLF left, end is the text's size and at moves two past it, which ends the loop.
        at = end + 2;
    }
    return lines;
}

std::string TypedEntry(const std::string& block, int type)
{
    // FindTypedString takes a writable buffer, so the block is copied first.
    std::vector<char> copy(block.begin(), block.end());
    const char* text = FindTypedString(copy.data(), static_cast<int>(copy.size()), type);
    // A missing entry and an empty entry both come back as "".
    return text ? text : "";
}

class SpecialJobTest : public ItemFolderTest {
protected:
    // Every test starts logged on with the folder named serial, which Template fills with its
    // mails.
    void SetUp() override
    {
        ItemFolderTest::SetUp();
        LogOnWithFolder("serial");
    }

    // A stored mail as entry of the test folder, read back as the template; held when asked, so that
    // its jobs wait in the job list.
    MailItem* Template(const wchar_t* subject, const wchar_t* body, bool hold)
    {
        MessageItem* made = nullptr;
        EXPECT_EQ(m_folder->NewItem(KnEMailItem, &made), S_OK);
        MailItem* mail = AsMail(made);
        // AsMail took its own reference, so the one from NewItem can go at once.
        if (made) made->Release();
        if (!mail) return nullptr;
        BSTR s = SysAllocString(subject);
        mail->put_Subject(s);
        SysFreeString(s);
        FormattedText* text = nullptr;
        EXPECT_EQ(mail->get_BodyText(&text), S_OK);
        BSTR b = SysAllocString(body);
        EXPECT_EQ(text->put_PlainText(b), S_OK);
        SysFreeString(b);
        text->Release();
        EXPECT_EQ(mail->Save(Missing(), Long(1)), S_OK);
        mail->Release();
        // The saved mail is taken as the last record of archive.dat, so its ID is the record count
        // minus one. With three records, the ID is 2.
        size_t count = Records(m_path + "\\archive.dat").size();
        MessageItem* item = nullptr;
        EXPECT_EQ(m_folder->ItemFromID(Long(static_cast<LONG>(count) - 1), Long(34), &item), S_OK);
        MailItem* entry = AsMail(item);
        if (item) item->Release();
        // The hold is set on the entry read back, which becomes the template the job is made from.
        if (entry && hold) {
            MessageOptions* options = nullptr;
            EXPECT_EQ(entry->get_Options(&options), S_OK);
            if (options) {
                EXPECT_EQ(options->put_UserHold(VARIANT_TRUE), S_OK);
                options->Release();
            }
        }
        // The caller owns the returned reference. It is null when the entry read back is no mail.
        return entry;
    }

    ISpecialJob* MakeJob(MailItem* entry)
    {
        // The entry is lent without AddRef and the parameter is never cleared, so the caller keeps
        // the only reference it had.
        VARIANT param;
        V_VT(&param) = VT_DISPATCH;
        V_DISPATCH(&param) = entry;
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(m_account->ExecCommand(10, param, &result), S_OK);
        // Only a non-null dispatch result can give a job. Any other answer to command 10 gives
        // null.
        if (V_VT(&result) != VT_DISPATCH || !V_DISPATCH(&result)) return nullptr;
        ISpecialJob* job = nullptr;
        V_DISPATCH(&result)->QueryInterface(__uuidof(ISpecialJob), reinterpret_cast<void**>(&job));
        // Clearing the result releases the dispatch reference and leaves the job's own reference
        // for the caller.
        VariantClear(&result);
        return job;
    }

    // The job file of the only job waiting in the job list.
    std::string WaitingJobFile()
    {
        std::vector<SendRec> jobs = Records(ShareRoot() + "JOBS\\jobs.dat");
        // Anything but exactly one record gives "", so a test sees a file only when its single job
        // is the one handed in.
        if (jobs.size() != 1) return "";
        return GetSendRecString(&jobs[0], kSRFileName);
    }

    std::vector<std::string> JobFolderNames()
    {
        std::vector<std::string> names;
        WIN32_FIND_DATAA found;
        // Lists plain file names, without their path, in the job folder. Subfolders are skipped,
        // and a folder that cannot be listed gives an empty list.
        HANDLE find = FindFirstFileA((ShareRoot() + "JOBS\\*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) return names;
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(found.cFileName);
        } while (FindNextFileA(find, &found));
        FindClose(find);
        return names;
    }
};

TEST_F(SpecialJobTest, HeaderLinesAndVariableBlocksAsHandedIn)
{
    MailItem* entry = Template(L"Angebot", L"Hallo %Name%", true);
    ASSERT_NE(entry, nullptr);
    CMailItemBase* base = OwnObject<CMailItemBase>(entry);
    ASSERT_NE(base, nullptr);
    // This flag of the template's record decides whether the job file carries the @@utf8body line.
    const bool utf8 = (base->Record()->FlagsEx & 0x1000) != 0;
    // The template's file name is read while the entry is still held, for the comparison with the
    // property file later.
    std::string templateFile = GetSendRecString(base->Record(), kSRFileName);

    ISpecialJob* job = MakeJob(entry);
    ASSERT_NE(job, nullptr);
    Call(job, &ISpecialJob::put_From, L"\"J\u00F6rg\" <alice>");
    Call(job, &ISpecialJob::AddVariableName, L"Name");
    Call(job, &ISpecialJob::AddVariableName, L"Ort");
    // The empty name is handed in as well and later reads back as an empty entry 3 of the names
    // block.
    Call(job, &ISpecialJob::AddVariableName, L"");
    // Values given before an AddRecipient form that recipient's block: two values for the first
    // recipient, three for the second.
    Call(job, &ISpecialJob::AddVariable, L"Bob");
    Call(job, &ISpecialJob::AddVariable, L"Berlin");
    Call(job, &ISpecialJob::AddRecipient, L"bob");
    Call(job, &ISpecialJob::AddVariable, L"Carol");
    Call(job, &ISpecialJob::AddVariable, L"K\u00F6ln \u20AC");
    Call(job, &ISpecialJob::AddVariable, L"extra");
    Call(job, &ISpecialJob::AddRecipient, L"carol@example.org");
    EXPECT_EQ(job->Send(), S_OK);
    // Send succeeds only once per job.
    EXPECT_EQ(job->Send(), E_FAIL) << "a job goes once";
    job->Release();
    entry->Release();

    std::string file = WaitingJobFile();
    ASSERT_FALSE(file.empty()) << "the held job waits in the job list";
    std::vector<std::string> lines = Lines(ReadFile(file));
    std::vector<std::string> expect = {"@@dataformat email"};
    if (utf8) expect.push_back("@@utf8body");
    expect.push_back("@@SUBJECT Angebot");
    expect.push_back("@@WARTEN");
    expect.push_back("@@SETSRSTR 46 jk");
    // Five lines follow the fixed header: the comment file, the sender address, the display name
    // and the two recipient lists. The body line is checked with a guard.
    ASSERT_GE(lines.size(), expect.size() + 5);
    for (size_t i = 0; i < expect.size(); ++i) EXPECT_EQ(lines[i], expect[i]) << "line " << i;
    size_t at = expect.size();
    // rfind with a start position of 0 is a prefix test.
    EXPECT_EQ(lines[at].rfind("@@COMMENTFILE ", 0), 0u) << lines[at];
    EXPECT_EQ(lines[at].substr(lines[at].size() - 4), ".0tx") << lines[at];
    EXPECT_EQ(lines[at + 1], "@@FROM alice");
    // The quoted display name and the angle-bracket address are split: the address goes to @@FROM
    // and the name to @@SETSRSTR 55.
    EXPECT_EQ(lines[at + 2], "@@SETSRSTR 55 J\x94rg") << "the display name in OEM, converted once";
    // Each recipient's line ends in |{bcc} and its number, counting from 1 in the order the
    // recipients were added.
    EXPECT_EQ(lines[at + 3], "@@NUMBERLIST bob|{bcc}1");
    EXPECT_EQ(lines[at + 4], "@@NUMBERLIST carol@example.org|{bcc}2");
    // The guard turns a missing body line into "" so the expectation fails instead of reading past
    // the vector.
    EXPECT_EQ(lines.size() > at + 5 ? lines[at + 5] : "", "Hallo %Name%");

    // The property file lies beside the job file, with ".0tx" appended to its name.
    std::string properties = file + ".0tx";
    char path[MAX_PATH * 2] = {};
    // The buffer is zero-filled and one byte is held back, so the path read is always terminated.
    EXPECT_EQ(KNGetProperty(properties.c_str(), kPropSerialTemplatePath, path, sizeof path - 1, 0),
              static_cast<int>(templateFile.size()));
    EXPECT_EQ(std::string(path), templateFile);
    // The buffer is larger than three blocks, so the assertion below checks the length the
    // property reports, not the buffer size.
    std::string blocks(3 * kSerialBlockSize + 16, '\0');
    int length = KNGetProperty(properties.c_str(), kPropSerialVariables, &blocks[0], static_cast<int>(blocks.size()), 0);
    // Three blocks are expected: one names block plus one block for each of the two recipients.
    ASSERT_EQ(length, 3 * kSerialBlockSize) << "the names, then one block per recipient";
    std::string names = blocks.substr(0, kSerialBlockSize);
    std::string first = blocks.substr(kSerialBlockSize, kSerialBlockSize);
    std::string second = blocks.substr(2 * kSerialBlockSize, kSerialBlockSize);
    EXPECT_EQ(TypedEntry(names, 1), "Name");
    EXPECT_EQ(TypedEntry(names, 2), "Ort");
    EXPECT_EQ(TypedEntry(names, 3), "");
    EXPECT_EQ(TypedEntry(first, 1), "Bob");
    EXPECT_EQ(TypedEntry(first, 2), "Berlin");
    EXPECT_EQ(TypedEntry(second, 1), "Carol");
    // Text is converted to OEM, and the euro sign, which that code page lacks, is stored as 0x7F.
    EXPECT_EQ(TypedEntry(second, 2), "K\x94ln \x7F") << "OEM, the euro sign as 0x7F";
    EXPECT_EQ(TypedEntry(second, 3), "extra") << "a value beyond the names is kept as a further entry";
}

// Texts of the template and of the client reach the job's header only as one line each: a line break in
// them would add a command that the server carries out.
TEST_F(SpecialJobTest, LineBreaksInTextsNeverStartACommand)
{
    MailItem* entry = Template(L"Gruss", L"Text", true);
    ASSERT_NE(entry, nullptr);
    // The subject carries a CRLF, a lone CR and a lone LF, each followed by a server command.
    BSTR subject = SysAllocString(L"Gruss\r\n@@Archive= >x\r@@NUMBERLIST mallory@example.org\n@@PRINT");
    ASSERT_EQ(entry->put_Subject(subject), S_OK);
    SysFreeString(subject);
    ISpecialJob* job = MakeJob(entry);
    ASSERT_NE(job, nullptr);
    Call(job, &ISpecialJob::put_From, L"alice\r\n@@TO x");
    Call(job, &ISpecialJob::AddVariableName, L"");
    Call(job, &ISpecialJob::AddRecipient, L"bob\r\n@@Archive= >y");
    EXPECT_EQ(job->Send(), S_OK);
    job->Release();
    entry->Release();

    std::string file = WaitingJobFile();
    ASSERT_FALSE(file.empty()) << "the job was handed in and waits";
    std::string text = ReadFile(file);
    // The first CR after @@SUBJECT must be the one of the CRLF that ends that line, so no bare CR
    // survives inside the subject.
    EXPECT_EQ(text.find('\r', text.find("@@SUBJECT")), text.find("\r\n", text.find("@@SUBJECT")));
    std::vector<std::string> lines = Lines(text);
    std::vector<std::string> starts;
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_EQ(line.find('\r'), std::string::npos) << line;
        // The first word of every line that starts with @@ is collected, to check later which
        // commands the file holds.
        if (line.rfind("@@", 0) == 0) starts.push_back(line.substr(0, line.find(' ')));
    }
    // The line breaks are dropped and the pieces joined, so the injected text stays part of the
    // subject line.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "@@SUBJECT Gruss@@Archive= >x@@NUMBERLIST mallory@example.org@@PRINT"),
              lines.end())
        << text;
    // The recipient's break is dropped the same way, and the {bcc} suffix still closes the line.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "@@NUMBERLIST bob@@Archive= >y|{bcc}1"), lines.end()) << text;
    for (const char* command : {"@@Archive=", "@@PRINT", "@@TO"})
        EXPECT_EQ(std::find(starts.begin(), starts.end(), command), starts.end()) << command << "\n" << text;
}

// An entry's number is its type byte: names beyond the 255th are left out instead of wrapping round
// to a type that would break the list.
TEST_F(SpecialJobTest, ANamesListHoldsAtMost255Entries)
{
    MailItem* entry = Template(L"Viele", L"Text", true);
    ASSERT_NE(entry, nullptr);
    ISpecialJob* job = MakeJob(entry);
    ASSERT_NE(job, nullptr);
    // Three hundred names, n0 to n299, are added before the empty closing name.
    for (int i = 0; i < 300; ++i) Call(job, &ISpecialJob::AddVariableName, (L"n" + std::to_wstring(i)).c_str());
    Call(job, &ISpecialJob::AddVariableName, L"");
    Call(job, &ISpecialJob::AddRecipient, L"bob");
    EXPECT_EQ(job->Send(), S_OK);
    job->Release();
    entry->Release();

    std::string file = WaitingJobFile();
    ASSERT_FALSE(file.empty());
    std::string blocks(2 * kSerialBlockSize + 16, '\0');
    int length = KNGetProperty((file + ".0tx").c_str(), kPropSerialVariables, &blocks[0],
                               static_cast<int>(blocks.size()), 0);
    // The oversized names list still fits one block, followed by the recipient's block.
    ASSERT_EQ(length, 2 * kSerialBlockSize);
    std::vector<char> names(blocks.begin(), blocks.begin() + kSerialBlockSize);
    EXPECT_EQ(TypedEntry(blocks.substr(0, kSerialBlockSize), 1), "n0");
    // Types count from 1, so type 255 holds the 255th name, n254.
    EXPECT_EQ(TypedEntry(blocks.substr(0, kSerialBlockSize), 255), "n254");
    EXPECT_LE(TypedStringListLength(names.data()), kSerialBlockSize);
    int entries = 0;
    // Exactly 255 types are present, so n255 and the names after it were dropped.
    for (int type = 1; type <= 255; ++type)
        if (FindTypedString(names.data(), kSerialBlockSize, type)) ++entries;
    EXPECT_EQ(entries, 255);
}

TEST_F(SpecialJobTest, AJobDroppedUnsentLeavesNoJobFile)
{
    // Without a hold, the job would not stay waiting if it were sent.
    MailItem* entry = Template(L"Entwurf", L"Text", false);
    ASSERT_NE(entry, nullptr);
    ISpecialJob* job = MakeJob(entry);
    ASSERT_NE(job, nullptr);
    Call(job, &ISpecialJob::AddVariableName, L"");
    Call(job, &ISpecialJob::AddRecipient, L"bob");
    auto endsWith = [](const std::string& name, const char* extension) {
        // Compares the last four characters without regard to case. The name must be longer than
        // the extension.
        return name.size() > 4 && _stricmp(name.c_str() + name.size() - 4, extension) == 0;
    };
    bool jobFile = false, propertyFile = false;
    for (const std::string& name : JobFolderNames()) {
        jobFile = jobFile || endsWith(name, ".JOB");
        propertyFile = propertyFile || endsWith(name, ".0tx");
    }
    // Once a recipient is added, the job folder already holds both a job file and a property file.
    EXPECT_TRUE(jobFile && propertyFile) << "the job is being written";
    // The job is released without Send.
    job->Release();
    entry->Release();
    // Only the job file has to be gone. The property file is not checked.
    for (const std::string& name : JobFolderNames()) EXPECT_FALSE(endsWith(name, ".JOB")) << name;
    EXPECT_TRUE(Records(ShareRoot() + "JOBS\\jobs.dat").empty()) << "nothing was handed in";
}

TEST_F(SpecialJobTest, OnlyStoredMailMakesASerialJob)
{
    MessageItem* made = nullptr;
    ASSERT_EQ(m_folder->NewItem(KnEMailItem, &made), S_OK);
    struct Case {
        const char* what;
        VARIANT param;
    } cases[] = {
        {"a new mail is no entry", {}},
        {"a text", Bstr(L"x")},
        {"nothing", Missing()},
    };
    // The new, unsaved mail is lent without AddRef and released once at the end of the test.
    V_VT(&cases[0].param) = VT_DISPATCH;
    V_DISPATCH(&cases[0].param) = made;
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        VARIANT result;
        VariantInit(&result);
        EXPECT_EQ(m_account->ExecCommand(10, c.param, &result), E_FAIL);
        // A refused command leaves the result untouched as VT_EMPTY.
        EXPECT_EQ(V_VT(&result), VT_EMPTY);
    }
    // Only the text case owns memory that needs clearing.
    VariantClear(&cases[1].param);
    made->Release();
}

} // namespace
