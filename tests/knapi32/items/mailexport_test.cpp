// Mail items written as Internet messages by the two ways the library offers: Account.ExecCommand 13
// (the item's own files; the MIME composer, or the writer of old messages for an item without a body)
// and KNEmlFromMailItem of the entry the item became when saved into an archive (saved with the
// e-mail selector as a UTF-8 message for the composer, saved without one as an old message for the
// other writer). The cases come from check_mailexport.py, which reads the messages with Python's email
// package.
#include "common/files.h"
#include "common/variants.h"
#include "itemtests.h"
#include "core/account.h"
#include "core/archive.h"
#include "formats/mimecompose/mimeexports.h"
#include "sendrec.h"
#include <gtest/gtest.h>
#include <oleauto.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <vector>

using namespace knapi;
using namespace testvariants;

namespace {

std::wstring Wide(const std::string& utf8)
{
    std::wstring out(utf8.size() + 1, L'\0');
    out.resize(size_t(MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), &out[0], int(out.size()))));
    return out;
}

std::string Utf8(const std::wstring& wide)
{
    std::string out(wide.size() * 4 + 1, '\0');
    out.resize(size_t(WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), &out[0], int(out.size()), nullptr, nullptr)));
    return out;
}

std::vector<std::string> Split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    size_t from = 0;
    for (size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1)
        parts.push_back(text.substr(from, at - from));
    parts.push_back(text.substr(from));
    return parts;
}

// One item of the table, as the case file gives it; texts UTF-8.
struct ItemPlan {
    std::string name;
    std::string subject;
    std::vector<std::pair<std::string, std::string>> to, cc;   // display name, address
    std::string replyTo;                                       // lines of "name <address>" or addresses
    bool hasBody = false;
    std::string body, html;
    struct Attachment {
        std::string file, name, contentId;
        bool mail = false;
    };
    std::vector<Attachment> attachments;
};

class MailExportReference : public kntest::AccountTest {
protected:
    void SetUp() override
    {
        AccountTest::SetUp();
        // The user as a site sets one up: an address of its own and a display text beyond ASCII (OEM).
        ASSERT_TRUE(SetUserData(1, "MailAddress", "alice@example.org"));
        ASSERT_TRUE(SetUserData(1, "DisplayText", "Alice \x8E" "rger"));
        ASSERT_EQ(LogOn(), S_OK);
        m_folder = MakeUserArchive("export", m_path);
        ASSERT_NE(m_folder, nullptr);
    }
    void TearDown() override
    {
        if (m_folder) m_folder->Release();
        AccountTest::TearDown();
    }

    MailItem* Build(const ItemPlan& plan, const std::string& dir)
    {
        MessageItem* made = nullptr;
        EXPECT_EQ(m_folder->NewItem(KnEMailItem, &made), S_OK);
        MailItem* mail = nullptr;
        if (made) made->QueryInterface(__uuidof(MailItem), reinterpret_cast<void**>(&mail));
        if (made) made->Release();
        if (!mail) return nullptr;
        BSTR text = SysAllocString(Wide(plan.subject).c_str());
        mail->put_Subject(text);
        SysFreeString(text);
        for (auto list : {std::make_pair(&MailItem::get_Recipients, &plan.to), std::make_pair(&MailItem::get_CC, &plan.cc)}) {
            Addresses* addresses = nullptr;
            EXPECT_EQ((mail->*list.first)(&addresses), S_OK);
            for (const auto& person : *list.second) {
                VARIANT address = Bstr(Wide(person.second));
                VARIANT display = person.first.empty() ? Missing() : Bstr(Wide(person.first));
                LONG index = -1;
                EXPECT_TRUE(SUCCEEDED(addresses->Add(address, display, Missing(), &index))) << person.second;
                VariantClear(&address);
                VariantClear(&display);
            }
            if (addresses) addresses->Release();
        }
        if (!plan.replyTo.empty()) {
            MessageOptions* options = nullptr;
            EXPECT_EQ(mail->get_Options(&options), S_OK);
            BSTR value = SysAllocString(Wide(plan.replyTo).c_str());
            EXPECT_EQ(options->put_ReplyTo(value), S_OK);
            SysFreeString(value);
            options->Release();
        }
        if (plan.hasBody) {
            FormattedText* body = nullptr;
            EXPECT_EQ(mail->get_BodyText(&body), S_OK);
            BSTR value = SysAllocString(Wide(plan.body).c_str());
            EXPECT_EQ(body->put_PlainText(value), S_OK);
            SysFreeString(value);
            if (!plan.html.empty()) {
                value = SysAllocString(Wide(plan.html).c_str());
                EXPECT_EQ(body->put_HTMLText(value), S_OK);
                SysFreeString(value);
            }
            body->Release();
        }
        Attachments* list = nullptr;
        EXPECT_EQ(mail->get_Attachments(&list), S_OK);
        for (const ItemPlan::Attachment& a : plan.attachments) {
            VARIANT file = Bstr(Wide(dir + a.file));
            BSTR description = SysAllocString(a.contentId.empty() ? L"" : (L"cid:" + Wide(a.contentId)).c_str());
            Attachment* added = nullptr;
            EXPECT_EQ(list->Add(file, description, &added), S_OK) << a.file;
            VariantClear(&file);
            SysFreeString(description);
            if (!added) continue;
            BSTR name = SysAllocString(Wide(a.name).c_str());
            EXPECT_EQ(added->ChangeFileName(name), S_OK) << a.name;
            SysFreeString(name);
            if (a.mail) added->put_MailAttachment(VARIANT_TRUE);
            added->Release();
        }
        if (list) list->Release();
        return mail;
    }

    // Account.ExecCommand 13: the file it wrote, copied to target.
    void ExportItem(MailItem* mail, const std::string& target)
    {
        const std::string path = kntest::WriteAsEml(m_account, mail);
        ASSERT_FALSE(path.empty());
        EXPECT_TRUE(CopyFileA(path.c_str(), target.c_str(), FALSE)) << path;
        DeleteFileA(path.c_str());
    }

    // Saves the item into the folder (with the e-mail selector, or with none) and writes the entry it
    // became with KNEmlFromMailItem.
    void SaveAndExport(MailItem* mail, bool utf8, const std::string& target)
    {
        const int before = EntryCount();
        ASSERT_EQ(mail->Save(Missing(), utf8 ? Long(1) : Missing()), S_OK);
        ASSERT_EQ(EntryCount(), before + 1) << "the server filed the item";
        MessageItem* item = nullptr;
        ASSERT_EQ(m_folder->ItemFromID(Long(before), Long(34), &item), S_OK);
        MailItem* entry = nullptr;
        item->QueryInterface(__uuidof(MailItem), reinterpret_cast<void**>(&entry));
        item->Release();
        ASSERT_NE(entry, nullptr);
        char file[MAX_PATH] = {};
        EXPECT_EQ(KNEmlFromMailItem(entry, file), 1);
        entry->Release();
        EXPECT_TRUE(CopyFileA(file, target.c_str(), FALSE)) << file;
        DeleteFileA(file);
    }

    int EntryCount() { return int(testsupport::ReadAll(m_path + "\\archive.dat").size() / sizeof(SendRec)); }

    CArchive* m_folder = nullptr;
    std::string m_path;
};

// cases.txt (UTF-8): per case "case NAME", then "subject TEXT", "to|cc NAME|ADDRESS", "replyto LINE",
// "body FILE", "html FILE", "att|mail FILE|NAME", "inline FILE|NAME|CID", "previous" (the body is the
// delimiter lines of the case before for the seconds around now, and that case's message is attached
// as a stored mail), "end". Each case gives
// NAME.exec13.eml, NAME.utf8.eml and NAME.oem.eml; user.txt holds the user's address and display text.
TEST_F(MailExportReference, WritesItems)
{
    const char* folder = getenv("MAILEXPORT_REFERENCE_DIR");
    if (!folder) GTEST_SKIP() << "run by check_mailexport.py";
    const std::string dir = std::string(folder) + "\\";
    {
        User* user = nullptr;
        ASSERT_EQ(m_account->get_User(&user), S_OK);
        BSTR mail = nullptr;
        user->get_MailAddress(&mail);
        user->Release();
        char display[256] = {};
        Object()->UserDisplayString(display, sizeof display);
        std::wstring wide(sizeof display, L'\0');
        wide.resize(size_t(MultiByteToWideChar(CP_OEMCP, 0, display, -1, &wide[0], int(wide.size())) - 1));
        testsupport::WriteAll(dir + "user.txt", Utf8(Text(mail)) + "\n" + Utf8(wide) + "\n");
    }
    ItemPlan plan;
    std::string before;
    for (std::string line : Split(testsupport::ReadAll(dir + "cases.txt"), '\n')) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? std::string() : line.substr(blank + 1);
        if (key == "case") {
            plan = ItemPlan();
            plan.name = value;
        } else if (key == "subject") {
            plan.subject = value;
        } else if (key == "to" || key == "cc") {
            const std::vector<std::string> parts = Split(value, '|');
            ASSERT_EQ(parts.size(), 2u) << line;
            (key == "to" ? plan.to : plan.cc).push_back({parts[0], parts[1]});
        } else if (key == "replyto") {
            plan.replyTo += (plan.replyTo.empty() ? "" : "\r\n") + value;
        } else if (key == "body") {
            plan.hasBody = true;
            plan.body = testsupport::ReadAll(dir + value);
        } else if (key == "html") {
            plan.html = testsupport::ReadAll(dir + value);
        } else if (key == "att" || key == "mail" || key == "inline") {
            const std::vector<std::string> parts = Split(value, '|');
            ASSERT_GE(parts.size(), 2u) << line;
            plan.attachments.push_back({parts[0], parts[1], parts.size() > 2 ? parts[2] : "", key == "mail"});
        } else if (key == "previous") {
            // The delimiter lines of the message before, for the seconds around now: a message made
            // now has boundaries of one of them.
            ASSERT_FALSE(before.empty()) << "no case before " << plan.name;
            std::set<std::string> stems;
            for (const std::string& l : Split(testsupport::ReadAll(dir + before + ".exec13.eml"), '\n'))
                if (l.compare(0, 18, "------_=_NextPart_") == 0 && l.size() >= 39) stems.insert(l.substr(0, 31));
            const uint32_t now = uint32_t(time(nullptr));
            plan.hasBody = true;
            for (const std::string& stem : stems) {
                for (uint32_t t = now - 10; t != now + 60; ++t) {
                    char second[16];
                    snprintf(second, sizeof second, "%08X", unsigned(t));
                    plan.body += stem + second + "\r\n" + stem + second + "--\r\n";
                }
            }
            plan.attachments.push_back({before + ".exec13.eml", "vorher.eml", "", true});
        } else if (key == "end") {
            SCOPED_TRACE(plan.name);
            const std::string base = dir + plan.name;
            MailItem* mail = Build(plan, dir);
            ASSERT_NE(mail, nullptr);
            ASSERT_NO_FATAL_FAILURE(ExportItem(mail, base + ".exec13.eml"));
            mail->Release();
            for (bool utf8 : {true, false}) {
                mail = Build(plan, dir);
                ASSERT_NE(mail, nullptr);
                ASSERT_NO_FATAL_FAILURE(SaveAndExport(mail, utf8, base + (utf8 ? ".utf8.eml" : ".oem.eml")));
                mail->Release();
            }
            testsupport::WriteAll(base + ".body", plan.body);
            before = plan.name;
        }
    }
}

} // namespace
