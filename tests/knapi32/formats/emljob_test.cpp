// A message file filed into an archive through a job for the server (KNSaveEmlFileInArchive): the
// embedded server takes the job from its drop folder and files the entry, which a second logon then
// finds with its body and attachment.
#include "formats/mailimport/messageexports.h"
#include "knapi32/core/accountfixture.h"
#include "knapi32/core/comref.h"
#include "sendrec.h"
#include "common/files.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;
using kntest::Ref;

namespace {

class EmlJob : public kntest::AccountTest {};

// Reads the file as an array of raw SendRec records. Integer division drops a trailing partial
// record, and a missing or empty file gives no records.
std::vector<SendRec> Entries(const std::string& folder, const char* file = "archive.dat")
{
    const std::string bytes = testsupport::ReadAll(folder + "\\" + file);
    std::vector<SendRec> records(bytes.size() / sizeof(SendRec));
    if (!records.empty()) memcpy(records.data(), bytes.data(), records.size() * sizeof(SendRec));
    return records;
}

TEST_F(EmlJob, AMessageFileIsFiledIntoTheArchive)
{
    ASSERT_EQ(LogOn(), S_OK);
    std::string path;
    Ref<CArchive> archive(MakeUserArchive("eingang", path));
    ASSERT_TRUE(archive);
    const std::string eml = m_folder.Path() + "\\filed.eml";
    testsupport::WriteAll(eml,
                          "From: anna@example.org\r\nTo: alice@example.org\r\nSubject: Abgelegt\r\n"
                          "Date: Mon, 14 Dec 2026 10:00:00 +0100\r\nMIME-Version: 1.0\r\n"
                          "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
                          "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nGr\xC3\xBC\xC3\x9F" "e\r\n"
                          "--b\r\nContent-Type: text/plain; name=plan.txt\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                          "RGVyIFBsYW4=\r\n--b--\r\n");
    // A readable message gives 1. The missing and null files in the next test give 0.
    ASSERT_EQ(KNSaveEmlFileInArchive(static_cast<::Archive*>(archive.get()), eml.c_str(), m_account), 1);

    // A second client: a logon of its own reads the archive's entries.
    archive.Reset();
    ASSERT_EQ(LogOn(), S_OK);
    std::vector<SendRec> entries;
    // The server files the entry on its own time, so the test polls up to 50 times at 100 ms,
    // about five seconds in all.
    for (int i = 0; i < 50 && entries.empty(); ++i) {
        entries = Entries(path);
        if (entries.empty()) Sleep(100);
    }
    std::string errors;
    // Text 6 of each record left in the jobs file goes into the failure message to explain why
    // nothing was filed.
    for (SendRec& failed : Entries(ShareRoot() + "JOBS", "jobs.dat")) errors += std::string(GetSendRecString(&failed, 6)) + "\n";
    ASSERT_EQ(entries.size(), 1u) << errors;
    SendRec& entry = entries[0];
    EXPECT_STREQ(GetSendRecString(&entry, kSRSubject), "Abgelegt");
    EXPECT_STREQ(GetSendRecString(&entry, kSRFrom), "anna@example.org");
    EXPECT_EQ(entry.FlagsEx & 0x1000, 0x1000u) << "a UTF-8 body";
    EXPECT_EQ(entry.Options & 0x100, 0x100) << "with attachments";
    char local[MAX_PATH];
    // The stored file name is turned into a local path. The test expects the body next to it with
    // ".001" and the attachment with ".$01".
    Object()->LocalizePath(GetSendRecString(&entry, kSRFileName), local);
    const std::string base = local;
    EXPECT_EQ(testsupport::ReadAll(base + ".001"), "Gr\xC3\xBC\xC3\x9F" "e");
    EXPECT_EQ(testsupport::ReadAll(base + ".$01"), "Der Plan");
}

TEST_F(EmlJob, NothingIsFiledWithoutAMessage)
{
    ASSERT_EQ(LogOn(), S_OK);
    std::string path;
    Ref<CArchive> archive(MakeUserArchive("leer", path));
    EXPECT_EQ(KNSaveEmlFileInArchive(static_cast<::Archive*>(archive.get()), (m_folder.Path() + "\\none.eml").c_str(),
                                     m_account), 0);
    EXPECT_EQ(KNSaveEmlFileInArchive(static_cast<::Archive*>(archive.get()), nullptr, m_account), 0);
    EXPECT_TRUE(Entries(path).empty());
}

} // namespace
