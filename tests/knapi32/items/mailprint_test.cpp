// Printing mails on a real printer of this Wine session: a PostScript printer whose port is a file, so
// that what came out can be read back. The print dialog is answered by a thread timer from inside its
// own modal loop. The pages are the PostScript document's pages; their text is read back from the
// glyph names the PostScript driver writes for every character it shows.
#include "../core/accountfixture.h"
#include "common/files.h"
#include "common/variants.h"
#include "common/settings_guards.h"
#include "core/archive.h"
#include "core/module.h"
#include "sendrec.h"
#include "items/mailprint.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>
#include <windows.h>
#include <dlgs.h>
#include <richedit.h>
#include <winspool.h>

using namespace knapi;
using testsupport::ReadAll;
using testsupport::WriteAll;

namespace {

const char kPrinter[] = "Quillet File Printer";
const char kBrokenPrinter[] = "Quillet Unwritable Printer";
const char kDriver[] = "Wine PostScript Driver";
const char kPpdName[] = "quillet-test.ppd";

// A plain A4 PostScript printer.
const char kPpd[] = "*PPD-Adobe: \"4.3\"\n"
                    "*FormatVersion: \"4.3\"\n"
                    "*FileVersion: \"1.0\"\n"
                    "*LanguageVersion: English\n"
                    "*LanguageEncoding: ISOLatin1\n"
                    "*PCFileName: \"QTEST.PPD\"\n"
                    "*Manufacturer: \"Quillet\"\n"
                    "*Product: \"(Quillet Test Printer)\"\n"
                    "*ModelName: \"Quillet Test Printer\"\n"
                    "*ShortNickName: \"Quillet Test Printer\"\n"
                    "*NickName: \"Quillet Test Printer\"\n"
                    "*PSVersion: \"(3010.000) 0\"\n"
                    "*LanguageLevel: \"3\"\n"
                    "*ColorDevice: False\n"
                    "*DefaultColorSpace: Gray\n"
                    "*FileSystem: False\n"
                    "*Throughput: \"1\"\n"
                    "*LandscapeOrientation: Plus90\n"
                    "*TTRasterizer: Type42\n"
                    "*DefaultResolution: 300dpi\n"
                    "*OpenUI *PageSize/Page Size: PickOne\n"
                    "*OrderDependency: 10 AnySetup *PageSize\n"
                    "*DefaultPageSize: A4\n"
                    "*PageSize A4/A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"\n"
                    "*CloseUI: *PageSize\n"
                    "*OpenUI *PageRegion: PickOne\n"
                    "*OrderDependency: 10 AnySetup *PageRegion\n"
                    "*DefaultPageRegion: A4\n"
                    "*PageRegion A4/A4: \"<</PageSize[595 842]/ImagingBBox null>>setpagedevice\"\n"
                    "*CloseUI: *PageRegion\n"
                    "*DefaultImageableArea: A4\n"
                    "*ImageableArea A4/A4: \"18 36 577 806\"\n"
                    "*DefaultPaperDimension: A4\n"
                    "*PaperDimension A4/A4: \"595 842\"\n"
                    "*DefaultFont: Courier\n"
                    "*Font Courier: Standard \"(002.004S)\" Standard ROM\n";

// Control ids of the system's print dialog.
const int kAllPagesRadio = rad1;
const int kSelectionRadio = rad2;
const int kPagesRadio = rad3;
const int kFromEdit = edt1;
const int kToEdit = edt2;

std::string OutputPath() { return std::string(Module().tempFolder) + "printed.ps"; }

bool AddFilePrinter(const char* name, const std::string& port)
{
    PRINTER_INFO_2A info = {};
    info.pPrinterName = const_cast<char*>(name);
    info.pPortName = const_cast<char*>(port.c_str());
    info.pDriverName = const_cast<char*>(kDriver);
    info.pPrintProcessor = const_cast<char*>("WinPrint");
    info.pDatatype = const_cast<char*>("RAW");
    HANDLE printer = AddPrinterA(nullptr, 2, reinterpret_cast<BYTE*>(&info));
    if (!printer) return false;
    ClosePrinter(printer);
    return true;
}

// The session's prefix has no printer: the PostScript driver that Wine brings gets a description
// file and two printers, one printing into a file and one whose file cannot be written.
bool SetUpPrinters()
{
    char directory[MAX_PATH] = {};
    DWORD size = 0;
    if (!GetPrinterDriverDirectoryA(nullptr, nullptr, 1, reinterpret_cast<BYTE*>(directory), sizeof directory, &size))
        return false;
    const std::string versioned = std::string(directory) + "\\3";
    CreateDirectoryA(versioned.c_str(), nullptr);
    WriteAll(versioned + "\\" + kPpdName, kPpd);
    DRIVER_INFO_3A driver = {};
    driver.cVersion = 3;
    driver.pName = const_cast<char*>(kDriver);
    driver.pDriverPath = const_cast<char*>("wineps.drv");
    driver.pConfigFile = const_cast<char*>("wineps.drv");
    driver.pDataFile = const_cast<char*>(kPpdName);
    driver.pDefaultDataType = const_cast<char*>("RAW");
    if (!AddPrinterDriverExA(nullptr, 3, reinterpret_cast<BYTE*>(&driver), APD_COPY_NEW_FILES)) return false;
    return AddFilePrinter(kPrinter, OutputPath()) &&
           AddFilePrinter(kBrokenPrinter, std::string(Module().tempFolder) + "missing\\folder\\printed.ps");
}

bool PrintersReady()
{
    static const bool ready = SetUpPrinters();
    return ready;
}

// Runs the steps one after another on a thread timer while the print dialog's modal loop waits; a
// step that returns false is tried again on the next tick.
class DialogSteps {
public:
    using Step = std::function<bool(HWND)>;
    explicit DialogSteps(std::vector<Step> steps) : m_steps(std::move(steps))
    {
        s_current = this;
        m_timer = SetTimer(nullptr, 0, 50, &DialogSteps::Tick);
    }
    ~DialogSteps()
    {
        KillTimer(nullptr, m_timer);
        s_current = nullptr;
    }
    DialogSteps(const DialogSteps&) = delete;
    DialogSteps& operator=(const DialogSteps&) = delete;
    bool Finished() const { return m_next == m_steps.size(); }

    static HWND PrintDialog()
    {
        HWND found = nullptr;
        EnumThreadWindows(GetCurrentThreadId(), &DialogSteps::FindDialog, reinterpret_cast<LPARAM>(&found));
        return found;
    }

private:
    static BOOL CALLBACK FindDialog(HWND window, LPARAM data)
    {
        char name[32];
        GetClassNameA(window, name, sizeof name);
        if (strcmp(name, "#32770") != 0 || !IsWindowVisible(window) || !IsWindowEnabled(window)) return TRUE;
        *reinterpret_cast<HWND*>(data) = window;
        return FALSE;
    }
    static void CALLBACK Tick(HWND, UINT, UINT_PTR, DWORD)
    {
        DialogSteps* self = s_current;
        if (!self || self->m_busy) return;
        self->m_busy = true;
        HWND dialog = PrintDialog();
        if (dialog && self->m_next < self->m_steps.size() && self->m_steps[self->m_next](dialog)) ++self->m_next;
        // A dialog that does not go away in time is cancelled so that the test fails instead of hanging.
        if (dialog && ++self->m_ticks > 400) PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        self->m_busy = false;
    }

    std::vector<Step> m_steps;
    size_t m_next = 0;
    UINT_PTR m_timer = 0;
    int m_ticks = 0;
    bool m_busy = false;
    static DialogSteps* s_current;
};
DialogSteps* DialogSteps::s_current = nullptr;

DialogSteps::Step ChoosePages(int from, int to)
{
    return [from, to](HWND dialog) {
        SendMessageA(GetDlgItem(dialog, kPagesRadio), BM_CLICK, 0, 0);
        SetDlgItemInt(dialog, kFromEdit, from, FALSE);
        SetDlgItemInt(dialog, kToEdit, to, FALSE);
        return true;
    };
}
DialogSteps::Step Click(int id)
{
    return [id](HWND dialog) {
        SendMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0);
        return true;
    };
}
DialogSteps::Step PressOk()
{
    return [](HWND dialog) {
        PostMessageA(dialog, WM_COMMAND, IDOK, 0);
        return true;
    };
}

// The glyph names of the standard PostScript character set that the tests' texts use.
char GlyphCharacter(const std::string& name)
{
    static const std::map<std::string, char> names = {
        {"space", ' '}, {"hyphen", '-'}, {"greater", '>'},     {"at", '@'},     {"period", '.'},
        {"comma", ','}, {"colon", ':'},  {"underscore", '_'}, {"zero", '0'},   {"one", '1'},
        {"two", '2'},   {"three", '3'},  {"four", '4'},       {"five", '5'},   {"six", '6'},
        {"seven", '7'}, {"eight", '8'},  {"nine", '9'},       {"slash", '/'},  {"exclam", '!'}};
    if (name.size() == 1) return name[0];
    auto found = names.find(name);
    return found == names.end() ? '?' : found->second;
}

// The text shown on each page of a PostScript document, in drawing order.
std::vector<std::string> PageTexts(const std::string& document)
{
    std::vector<std::string> pages;
    static const std::regex token(R"((^%%Page: \d+ \d+)|/([A-Za-z0-9_]+) glyphshow)", std::regex::multiline);
    for (std::sregex_iterator it(document.begin(), document.end(), token), end; it != end; ++it) {
        if ((*it)[1].matched)
            pages.emplace_back();
        else if (!pages.empty())
            pages.back() += GlyphCharacter((*it)[2].str());
    }
    return pages;
}

// The lines shown on each page: the glyphs drawn at one height, in drawing order (the driver moves the
// current point before each piece of text it shows; pieces side by side on a line join).
std::vector<std::vector<std::string>> PageLines(const std::string& document)
{
    std::vector<std::vector<std::string>> pages;
    static const std::regex token(R"((^%%Page: \d+ \d+)|(^-?\d+ (-?\d+) moveto)|/([A-Za-z0-9_]+) glyphshow)",
                                  std::regex::multiline);
    std::string height, lineHeight;
    for (std::sregex_iterator it(document.begin(), document.end(), token), end; it != end; ++it) {
        if ((*it)[1].matched) {
            pages.emplace_back();
            lineHeight.clear();
        } else if ((*it)[2].matched) {
            height = (*it)[3].str();
        } else if (!pages.empty()) {
            if (pages.back().empty() || height != lineHeight) pages.back().emplace_back();
            lineHeight = height;
            pages.back().back() += GlyphCharacter((*it)[4].str());
        }
    }
    return pages;
}

// The lines of a page that are lines of LongBody, as their numbers.
std::vector<int> BodyLineNumbers(const std::vector<std::string>& lines)
{
    std::vector<int> numbers;
    static const std::regex line(R"(L(\d{4}) the quick brown fox)");
    std::smatch found;
    for (const std::string& text : lines)
        if (std::regex_match(text, found, line)) numbers.push_back(std::stoi(found[1].str()));
    return numbers;
}

// What the page loop asked of the control's layout: one call per page.
struct LayoutCall {
    bool render;
    LONG start;
    LONG top;
};

// Wine's rich-edit control answers every layout request with "nothing fitted", so the pages of a
// job are checked against a control whose layout is a stand-in: a page holds `kCharactersPerPage`
// characters and, when rendered, shows "C<first character>".
class PagedLayout {
public:
    static const LONG kCharactersPerPage = 100;
    explicit PagedLayout(HWND control) : m_control(control)
    {
        s_current = this;
        m_original = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&PagedLayout::Procedure)));
    }
    ~PagedLayout()
    {
        SetWindowLongPtrW(m_control, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_original));
        s_current = nullptr;
    }
    PagedLayout(const PagedLayout&) = delete;
    PagedLayout& operator=(const PagedLayout&) = delete;
    const std::vector<LayoutCall>& Calls() const { return m_calls; }

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        PagedLayout* self = s_current;
        if (message != EM_FORMATRANGE || !self) return CallWindowProcW(self->m_original, window, message, wParam, lParam);
        const FORMATRANGE* range = reinterpret_cast<const FORMATRANGE*>(lParam);
        if (!range) return 0;
        self->m_calls.push_back({wParam != 0, range->chrg.cpMin, range->rc.top});
        const LONG length = GetWindowTextLengthW(window);
        if (wParam) {
            char mark[16];
            snprintf(mark, sizeof mark, "C%04ld", static_cast<long>(range->chrg.cpMin));
            const int dpiY = GetDeviceCaps(range->hdc, LOGPIXELSY);
            TextOutA(range->hdc, 200, MulDiv(range->rc.top, dpiY, 1440), mark, static_cast<int>(strlen(mark)));
        }
        const LONG next = range->chrg.cpMin + kCharactersPerPage;
        return next < length ? next : length;
    }

    HWND m_control;
    WNDPROC m_original = nullptr;
    std::vector<LayoutCall> m_calls;
    static PagedLayout* s_current;
};
PagedLayout* PagedLayout::s_current = nullptr;

std::wstring ControlText(HWND control)
{
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(control, &text[0], static_cast<int>(text.size()))));
    return text;
}

std::string LongBody(int lines)
{
    std::string text;
    char line[64];
    for (int i = 1; i <= lines; ++i) {
        snprintf(line, sizeof line, "L%04d the quick brown fox\r\n", i);
        text += line;
    }
    return text;
}

// A job from the print dialog, answered with the steps.
PrintJob* StartJobFor(HWND parent, std::vector<DialogSteps::Step> steps, DWORD* options = nullptr)
{
    steps.push_back(PressOk());
    DialogSteps driver(std::move(steps));
    PrintJob* job = options ? KNStartPrintJobEx(parent, options) : KNStartPrintJob(parent);
    EXPECT_TRUE(driver.Finished());
    return job;
}

HWND MakeParentWindow()
{
    return CreateWindowExA(0, "STATIC", "mail", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                           nullptr);
}

std::vector<std::string> PrintedPages() { return PageTexts(ReadAll(OutputPath())); }

class MailPrintTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { AttachModule(GetModuleHandleA(nullptr)); }

    void SetUp() override
    {
        ASSERT_TRUE(PrintersReady()) << "no printer could be set up in this session";
        ASSERT_TRUE(SetDefaultPrinterA(kPrinter));
        DeleteFileA(OutputPath().c_str());
        m_parent = MakeParentWindow();
        ASSERT_NE(m_parent, nullptr);
    }
    void TearDown() override
    {
        if (m_parent) DestroyWindow(m_parent);
    }

    PrintJob* StartJob(std::vector<DialogSteps::Step> steps, DWORD* options = nullptr)
    {
        return StartJobFor(m_parent, std::move(steps), options);
    }

    // An entry record whose body file holds the text; the record points at the files' base.
    SendRec EntryRecord(const std::string& body)
    {
        const std::string base = m_folder.Path() + "\\entry";
        WriteAll(base + ".001", body);
        SendRec record = {};
        SetSendRecString(&record, "bob@example.org", kSRTo);
        SetSendRecString(&record, "alice@example.org", kSRFrom);
        SetSendRecString(&record, base.c_str(), kSRFileName);
        SetSendRecString(&record, "Quarterly figures", kSRSubject);
        record.StatusTime = 1700000000;
        return record;
    }


    HWND m_parent = nullptr;
    testsupport::TempFolder m_folder{"mailprint"};
};

const char kHeaderLine[] = "alice@example.org -> bob@example.org";

TEST_F(MailPrintTest, FirstPageCarriesTheHeaderLines)
{
    PrintJob* job = StartJob({});
    ASSERT_NE(job, nullptr);
    EXPECT_STREQ(KNGetPrinter(job), kPrinter);
    SendRec record = EntryRecord(LongBody(20));
    ASSERT_EQ(KNPrintMail(job, &record, kPrintEntryRecord), 1);
    KNClosePrintJob(job);

    std::vector<std::string> pages = PrintedPages();
    ASSERT_FALSE(pages.empty());
    // Subject, the status time as the locale shows it, the status and the sender and recipient.
    EXPECT_EQ(pages[0].find("Quarterly figures14.11.2023 22:13:20OK" + std::string(kHeaderLine)), 0u) << pages[0];
    for (size_t i = 1; i < pages.size(); ++i) EXPECT_EQ(pages[i].find(" -> "), std::string::npos) << "page " << i + 1;
}

TEST_F(MailPrintTest, EntryBodyAndHeaderAreReadAsOemText)
{
    PrintJob* job = StartJob({});
    ASSERT_NE(job, nullptr);
    SendRec record = EntryRecord("Gr\x81\xE1""e aus K\x94ln");  // code page 850
    SetSendRecString(&record, "Gr\x81\xE1""e", kSRSubject);
    ASSERT_EQ(KNPrintMail(job, &record, kPrintEntryRecord), 1);
    EXPECT_EQ(ControlText(job->richEdit), L"Gr\u00FC\u00DFe aus K\u00F6ln");
    KNClosePrintJob(job);
    std::vector<std::string> pages = PrintedPages();
    ASSERT_EQ(pages.size(), 1u);
    // The glyphs of the subject: "udieresis" and "germandbls" between "Gr" and "e".
    const std::string document = ReadAll(OutputPath());
    EXPECT_NE(document.find("/udieresis glyphshow"), std::string::npos);
    EXPECT_NE(document.find("/germandbls glyphshow"), std::string::npos);
}

TEST_F(MailPrintTest, DialogPageRangeBecomesTheJobs)
{
    PrintJob* job = StartJob({ChoosePages(3, 4)});
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->fromPage, 3);
    EXPECT_EQ(job->toPage, 4);
    EXPECT_EQ(job->selection, 0);
    KNClosePrintJob(job);
}

TEST_F(MailPrintTest, AllPagesAreLaidOutAndPrintedWithTheHeaderOnTheFirst)
{
    PrintJob* job = StartJob({});
    ASSERT_NE(job, nullptr);
    PagedLayout layout(job->richEdit);
    const std::string text(450, 'x');  // five pages of the stand-in layout
    SendRec record = EntryRecord(text);
    ASSERT_EQ(KNPrintMail(job, &record, kPrintEntryRecord), 1);
    KNClosePrintJob(job);

    std::vector<std::string> pages = PrintedPages();
    ASSERT_EQ(pages.size(), 5u);
    for (size_t i = 0; i < pages.size(); ++i) {
        char mark[16];
        snprintf(mark, sizeof mark, "C%04d", static_cast<int>(i) * 100);
        EXPECT_NE(pages[i].find(mark), std::string::npos) << "page " << i + 1 << ": " << pages[i];
        EXPECT_EQ(pages[i].find(kHeaderLine) != std::string::npos, i == 0) << "page " << i + 1;
    }
    ASSERT_EQ(layout.Calls().size(), 5u);
    for (const LayoutCall& call : layout.Calls()) EXPECT_TRUE(call.render);
    // The header block pushes the text down on its page only.
    EXPECT_GT(layout.Calls()[0].top, layout.Calls()[1].top);
}

TEST_F(MailPrintTest, PageRangeLaysOutEarlierPagesAndPrintsTheHeaderOnItsFirstPage)
{
    PrintJob* job = StartJob({ChoosePages(3, 4)});
    ASSERT_NE(job, nullptr);
    PagedLayout layout(job->richEdit);
    SendRec record = EntryRecord(std::string(650, 'x'));
    ASSERT_EQ(KNPrintMail(job, &record, kPrintEntryRecord), 1);
    KNClosePrintJob(job);

    std::vector<std::string> pages = PrintedPages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_NE(pages[0].find("C0200"), std::string::npos) << pages[0];
    EXPECT_NE(pages[0].find(kHeaderLine), std::string::npos) << pages[0];
    EXPECT_NE(pages[1].find("C0300"), std::string::npos) << pages[1];
    EXPECT_EQ(pages[1].find(kHeaderLine), std::string::npos) << pages[1];
    // Pages 1 and 2 only laid out, without header; pages 3 and 4 printed.
    const std::vector<LayoutCall>& calls = layout.Calls();
    ASSERT_EQ(calls.size(), 4u);
    const bool rendered[] = {false, false, true, true};
    const LONG starts[] = {0, 100, 200, 300};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(calls[i].render, rendered[i]) << "page " << i + 1;
        EXPECT_EQ(calls[i].start, starts[i]) << "page " << i + 1;
    }
    EXPECT_EQ(calls[0].top, calls[1].top);
    EXPECT_GT(calls[2].top, calls[0].top);
    EXPECT_EQ(calls[3].top, calls[0].top);
}

TEST_F(MailPrintTest, RangeBeyondTheTextPrintsNoPage)
{
    PrintJob* job = StartJob({ChoosePages(5, 6)});
    ASSERT_NE(job, nullptr);
    PagedLayout layout(job->richEdit);
    SendRec record = EntryRecord(std::string(250, 'x'));
    EXPECT_EQ(KNPrintMail(job, &record, kPrintEntryRecord), 1);
    KNClosePrintJob(job);
    EXPECT_TRUE(PrintedPages().empty());
}

TEST_F(MailPrintTest, SelectionPrintsNoHeader)
{
    DWORD options = 1;
    PrintJob* job = StartJob({Click(kSelectionRadio)}, &options);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(options, 1u);
    EXPECT_EQ(job->selection, 1);
    PagedLayout layout(job->richEdit);
    SendRec record = EntryRecord(std::string(150, 'x'));
    ASSERT_EQ(KNPrintMail(job, &record, kPrintEntryRecord), 1);
    KNClosePrintJob(job);
    std::vector<std::string> pages = PrintedPages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].find("Quarterly"), std::string::npos) << pages[0];
    EXPECT_EQ(pages[0].find(" -> "), std::string::npos) << pages[0];
    ASSERT_EQ(layout.Calls().size(), 2u);
    EXPECT_EQ(layout.Calls()[0].top, layout.Calls()[1].top);
}

TEST_F(MailPrintTest, SelectionNotChosenClearsTheOption)
{
    DWORD options = 1 | 0x10;
    PrintJob* job = StartJob({Click(kAllPagesRadio)}, &options);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(options, 0x10u);
    KNClosePrintJob(job);
}

TEST_F(MailPrintTest, JobTextReplacesTheMailText)
{
    PrintJob* job = StartJob({});
    ASSERT_NE(job, nullptr);
    static const wchar_t kJobText[] = L"L9001 own text\r\nL9002 own text";
    EXPECT_EQ(KNPrintSetText(job, kJobText), job);
    SendRec record = EntryRecord(LongBody(3));
    ASSERT_EQ(KNPrintMail(job, &record, kPrintEntryRecord), 1);
    const std::wstring shown = ControlText(job->richEdit);
    EXPECT_NE(shown.find(L"L9002 own text"), std::wstring::npos);
    EXPECT_EQ(shown.find(L"L0001"), std::wstring::npos);
    KNClosePrintJob(job);
    std::vector<std::string> pages = PrintedPages();
    ASSERT_EQ(pages.size(), 1u);
    // The header still comes from the record.
    EXPECT_NE(pages[0].find(kHeaderLine), std::string::npos);
}

TEST_F(MailPrintTest, PlainTextPrintsWithoutHeader)
{
    PrintJob* job = StartJob({});
    ASSERT_NE(job, nullptr);
    const std::string text = LongBody(4);
    ASSERT_EQ(KNPrintMail(job, const_cast<char*>(text.c_str()), kPrintAnsiText), 1);
    EXPECT_NE(ControlText(job->richEdit).find(L"L0004 the quick brown fox"), std::wstring::npos);
    KNClosePrintJob(job);
    std::vector<std::string> pages = PrintedPages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].find(" -> "), std::string::npos);
}

TEST_F(MailPrintTest, EntryWithoutBodyFilePrintsNothing)
{
    PrintJob* job = StartJob({});
    ASSERT_NE(job, nullptr);
    SendRec record = EntryRecord("x");
    DeleteFileA((m_folder.Path() + "\\entry.001").c_str());
    EXPECT_EQ(KNPrintMail(job, &record, kPrintEntryRecord), 0);
    KNClosePrintJob(job);
    EXPECT_EQ(GetFileAttributesA(OutputPath().c_str()), INVALID_FILE_ATTRIBUTES);
}

// Wine's rich-edit control lays out nothing for a printer; the text is then laid out line by line in
// the same rectangle, so that the mail's text reaches the paper: every line once, in order, the pages
// full but for the last, the header block taking room on the first printed page only.
TEST_F(MailPrintTest, TextIsPrintedLineByLineOverThePages)
{
    PrintJob* job = StartJob({});
    ASSERT_NE(job, nullptr);
    SendRec record = EntryRecord(LongBody(150));
    ASSERT_EQ(KNPrintMail(job, &record, kPrintEntryRecord), 1);
    KNClosePrintJob(job);

    const std::vector<std::vector<std::string>> pages = PageLines(ReadAll(OutputPath()));
    ASSERT_GE(pages.size(), 3u) << "150 lines of 9 points fill more than two A4 pages";
    std::vector<int> all;
    std::vector<size_t> perPage;
    for (size_t i = 0; i < pages.size(); ++i) {
        const std::vector<int> numbers = BodyLineNumbers(pages[i]);
        perPage.push_back(numbers.size());
        all.insert(all.end(), numbers.begin(), numbers.end());
        bool header = false;
        for (const std::string& line : pages[i]) header = header || line.find(kHeaderLine) != std::string::npos;
        EXPECT_EQ(header, i == 0) << "page " << i + 1;
        // Nothing but the header block's two lines and whole body lines is shown.
        EXPECT_EQ(pages[i].size() - numbers.size(), i == 0 ? 2u : 0u) << "page " << i + 1;
    }
    ASSERT_EQ(all.size(), 150u);
    for (int i = 0; i < 150; ++i) EXPECT_EQ(all[static_cast<size_t>(i)], i + 1);
    EXPECT_LT(perPage[0], perPage[1]) << "the header takes room on the first page";
    for (size_t i = 2; i + 1 < perPage.size(); ++i) EXPECT_EQ(perPage[i], perPage[1]) << "page " << i + 1;
    EXPECT_LE(perPage.back(), perPage[1]);
}

// A range that starts on page 2 lays page 1 out without its header (so that it holds a full page) and
// prints the header on page 2, above the line that follows page 1.
TEST_F(MailPrintTest, PageRangeOfTheTextStartsWhereTheEarlierPagesEnded)
{
    PrintJob* whole = StartJob({});
    ASSERT_NE(whole, nullptr);
    SendRec record = EntryRecord(LongBody(300));
    ASSERT_EQ(KNPrintMail(whole, &record, kPrintEntryRecord), 1);
    KNClosePrintJob(whole);
    const std::vector<std::vector<std::string>> all = PageLines(ReadAll(OutputPath()));
    ASSERT_GE(all.size(), 4u);
    const size_t full = BodyLineNumbers(all[1]).size();  // a page without header
    ASSERT_GT(full, 10u);

    DeleteFileA(OutputPath().c_str());
    PrintJob* job = StartJob({ChoosePages(2, 3)});
    ASSERT_NE(job, nullptr);
    ASSERT_EQ(KNPrintMail(job, &record, kPrintEntryRecord), 1);
    KNClosePrintJob(job);
    const std::vector<std::vector<std::string>> pages = PageLines(ReadAll(OutputPath()));
    ASSERT_EQ(pages.size(), 2u);
    const std::vector<int> second = BodyLineNumbers(pages[0]), third = BodyLineNumbers(pages[1]);
    ASSERT_FALSE(second.empty());
    ASSERT_FALSE(third.empty());
    EXPECT_EQ(second.front(), static_cast<int>(full) + 1) << "page 1 held a full page";
    EXPECT_EQ(pages[0].front().find("Quarterly figures"), 0u) << "the header on the first printed page";
    EXPECT_EQ(third.front(), second.back() + 1);
    EXPECT_EQ(third.size(), full);
    for (const std::string& line : pages[1]) EXPECT_EQ(line.find(kHeaderLine), std::string::npos);
}

// A paragraph wider than the page breaks after a blank, never inside a word; a word wider than a
// line alone breaks where the line is full. Paragraphs keep their own lines.
TEST_F(MailPrintTest, LongParagraphsBreakBetweenWords)
{
    std::string paragraph;
    for (int i = 1; i <= 60; ++i) paragraph += (i > 1 ? " " : "") + std::string("wort") + std::to_string(i);
    const std::string word(400, 'x');
    PrintJob* job = StartJob({});
    ASSERT_NE(job, nullptr);
    const std::string text = paragraph + "\r\n" + word + "\r\nende";
    ASSERT_EQ(KNPrintMail(job, const_cast<char*>(text.c_str()), kPrintAnsiText), 1);
    KNClosePrintJob(job);

    const std::vector<std::vector<std::string>> pages = PageLines(ReadAll(OutputPath()));
    ASSERT_EQ(pages.size(), 1u);
    const std::vector<std::string>& lines = pages[0];
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines.back(), "ende");
    std::string joined;
    size_t i = 0;
    for (; i < lines.size() && lines[i][0] == 'w'; ++i) {
        EXPECT_NE(lines[i].back(), ' ') << "no blank ends a line";
        EXPECT_TRUE(std::regex_match(lines[i], std::regex(R"(wort\d+( wort\d+)*)"))) << lines[i];
        joined += (i > 0 ? " " : "") + lines[i];
    }
    EXPECT_GT(i, 1u) << "the paragraph took more than one line";
    EXPECT_EQ(joined, paragraph);
    std::string long_word;
    size_t pieces = 0;
    for (; i + 1 < lines.size(); ++i, ++pieces) long_word += lines[i];
    EXPECT_GT(pieces, 1u);
    EXPECT_EQ(long_word, word);
}

// The printer takes the first page and refuses the second.
int WINAPI RefuseSecondEndPage(HDC dc)
{
    static int calls = 0;
    return ++calls == 2 ? SP_ERROR : EndPage(dc);
}

TEST_F(MailPrintTest, PageThePrinterRefusedFailsThePrint)
{
    PrintJob* job = StartJob({});
    ASSERT_NE(job, nullptr);
    PagedLayout layout(job->richEdit);
    SendRec record = EntryRecord(std::string(350, 'x'));
    const PageCalls failing = {StartPage, RefuseSecondEndPage};
    EXPECT_EQ(PrintMail(job, &record, kPrintEntryRecord, failing), 0);
    // Nothing more is laid out once a page failed.
    EXPECT_EQ(layout.Calls().size(), 2u);
    KNClosePrintJob(job);
    // The aborted document never reaches the printer's file.
    EXPECT_TRUE(PrintedPages().empty());
}

TEST_F(MailPrintTest, DocumentThePrinterCouldNotWriteFailsThePrint)
{
    ASSERT_TRUE(SetDefaultPrinterA(kBrokenPrinter));
    PrintJob* job = StartJob({});
    ASSERT_NE(job, nullptr);
    EXPECT_STREQ(KNGetPrinter(job), kBrokenPrinter);
    SendRec record = EntryRecord(LongBody(5));
    EXPECT_EQ(KNPrintMail(job, &record, kPrintEntryRecord), 0);
    KNClosePrintJob(job);
}

TEST_F(MailPrintTest, CancelledDialogGivesNoJob)
{
    DialogSteps driver({[](HWND dialog) {
        PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
        return true;
    }});
    EXPECT_EQ(KNStartPrintJob(m_parent), nullptr);
    EXPECT_TRUE(driver.Finished());
}

// Mail items of a logged-on account: the item's own members give the text, the header and the list
// of attachments that follows the text.
class MailItemPrintTest : public kntest::AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        ASSERT_TRUE(PrintersReady()) << "no printer could be set up in this session";
        ASSERT_TRUE(SetDefaultPrinterA(kPrinter));
        DeleteFileA(OutputPath().c_str());
        ASSERT_EQ(LogOn(), S_OK);
        m_archive = MakeUserArchive("printing", m_path);
        ASSERT_NE(m_archive, nullptr);
        m_parent = MakeParentWindow();
        ASSERT_NE(m_parent, nullptr);
    }
    void TearDown() override
    {
        if (m_parent) DestroyWindow(m_parent);
        if (m_archive) m_archive->Release();
        AccountTest::TearDown();
    }

    MailItem* NewMail(const wchar_t* subject, const wchar_t* body)
    {
        MessageItem* made = nullptr;
        EXPECT_EQ(m_archive->NewItem(KnEMailItem, &made), S_OK);
        MailItem* mail = nullptr;
        if (made) made->QueryInterface(__uuidof(MailItem), reinterpret_cast<void**>(&mail));
        if (made) made->Release();
        if (!mail) return nullptr;
        BSTR text = SysAllocString(subject);
        mail->put_Subject(text);
        SysFreeString(text);
        FormattedText* formatted = nullptr;
        if (SUCCEEDED(mail->get_BodyText(&formatted)) && formatted) {
            text = SysAllocString(body);
            EXPECT_EQ(formatted->put_PlainText(text), S_OK);
            SysFreeString(text);
            formatted->Release();
        }
        return mail;
    }

    // Adds a file of the given content as an attachment with the flags.
    void Attach(MailItem* mail, const char* name, const std::string& content, long flags)
    {
        const std::string file = m_folder.Path() + "\\" + name;
        WriteAll(file, content);
        Attachments* list = nullptr;
        ASSERT_EQ(mail->get_Attachments(&list), S_OK);
        VARIANT path = testvariants::Bstr(std::wstring(file.begin(), file.end()));
        Attachment* added = nullptr;
        EXPECT_EQ(list->Add(path, nullptr, &added), S_OK);
        VariantClear(&path);
        if (added) {
            if (flags) {
                EXPECT_EQ(added->put_Flags(flags), S_OK);
            }
            added->Release();
        }
        list->Release();
    }

    std::string m_path;
    knapi::CArchive* m_archive = nullptr;
    HWND m_parent = nullptr;
};

TEST_F(MailItemPrintTest, ItemTextHeaderAndAttachmentList)
{
    MailItem* mail = NewMail(L"Angebot", L"L0001 Hallo Bob");
    ASSERT_NE(mail, nullptr);
    Attach(mail, "plan.txt", std::string(12345, 'p'), 0);
    Attach(mail, "bild.jpg", "jpeg", 0x08);
    PrintJob* job = StartJobFor(m_parent, {});
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(KNPrintMail(job, mail, kPrintMailItem), 1);
    const std::wstring shown = ControlText(job->richEdit);
    KNClosePrintJob(job);
    mail->Release();

    // The text, the heading block, then one line per listed attachment: the name in 40 columns and the
    // size with digit grouping in 20; the inline image is left out.
    EXPECT_EQ(shown.find(L"L0001 Hallo Bob"), 0u) << std::string(shown.begin(), shown.end());
    const size_t line = shown.find(L"plan.txt");
    ASSERT_NE(line, std::wstring::npos);
    EXPECT_EQ(shown.substr(line, 60), std::wstring(L"plan.txt") + std::wstring(32, L' ') + std::wstring(14, L' ') +
                                          L"12.345");
    EXPECT_EQ(shown.find(L"bild.jpg"), std::wstring::npos);
    std::vector<std::string> pages = PrintedPages();
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].find("Angebot"), 0u) << pages[0];
    // The text and the attachment line reach the paper.
    const std::vector<std::vector<std::string>> lines = PageLines(ReadAll(OutputPath()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(std::find(lines[0].begin(), lines[0].end(), "L0001 Hallo Bob"), lines[0].end());
    bool listed = false;
    for (const std::string& line : lines[0]) listed = listed || line.find("plan.txt") == 0;
    EXPECT_TRUE(listed) << pages[0];
}

TEST_F(MailItemPrintTest, OnlyInlineImagesGiveNoAttachmentHeading)
{
    MailItem* mail = NewMail(L"Bild", L"L0001 nur ein Bild");
    ASSERT_NE(mail, nullptr);
    Attach(mail, "bild.jpg", "jpeg", 0x08);
    PrintJob* job = StartJobFor(m_parent, {});
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(KNPrintMail(job, mail, kPrintMailItem), 1);
    const std::wstring shown = ControlText(job->richEdit);
    KNClosePrintJob(job);
    mail->Release();
    EXPECT_EQ(shown, L"L0001 nur ein Bild");
}

// The dialog as the user sees it, offering the selection, for a person to look at: saved as a BMP
// file only when QUILLET_SCREENSHOT_DIR names a folder.
void SaveWindowPicture(HWND window, const std::string& path)
{
    RECT rect;
    GetWindowRect(window, &rect);
    const int width = rect.right - rect.left, height = rect.bottom - rect.top;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, rect.left, rect.top, SRCCOPY);
    GdiFlush();
    const DWORD stride = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    BITMAPFILEHEADER file = {};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof info.bmiHeader;
    file.bfSize = file.bfOffBits + stride * height;
    std::string bytes(reinterpret_cast<const char*>(&file), sizeof file);
    bytes.append(reinterpret_cast<const char*>(&info.bmiHeader), sizeof info.bmiHeader);
    bytes.append(static_cast<const char*>(bits), stride * height);
    WriteAll(path, bytes);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
}

TEST_F(MailPrintTest, PrintDialogPicture)
{
    char folder[MAX_PATH] = {};
    const DWORD n = GetEnvironmentVariableA("QUILLET_SCREENSHOT_DIR", folder, sizeof folder);
    if (n == 0 || n >= sizeof folder) GTEST_SKIP() << "QUILLET_SCREENSHOT_DIR is not set";
    int shown = 0;
    DialogSteps driver({[&shown](HWND dialog) { return ++shown > 10; },  // let it paint
                        [folder](HWND dialog) {
                            SetForegroundWindow(dialog);
                            RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
                            SaveWindowPicture(dialog, std::string(folder) + "\\printdialog.bmp");
                            PostMessageA(dialog, WM_COMMAND, IDCANCEL, 0);
                            return true;
                        }});
    DWORD options = 1;
    EXPECT_EQ(KNStartPrintJobEx(m_parent, &options), nullptr);
    EXPECT_TRUE(driver.Finished());
}

TEST(MailPrintExports, NullArguments)
{
    EXPECT_EQ(KNStartPrintJob(nullptr), nullptr);
    DWORD options = 1;
    EXPECT_EQ(KNStartPrintJobEx(nullptr, &options), nullptr);
    EXPECT_EQ(KNPrintSetText(nullptr, L"x"), nullptr);
    EXPECT_STREQ(KNGetPrinter(nullptr), "");
    EXPECT_EQ(KNPrintMail(nullptr, nullptr, kPrintAnsiText), 0);
    KNClosePrintJob(nullptr);
}

} // namespace
