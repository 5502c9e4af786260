// Driven by check_mailimport.py, which makes dates, header values and message parts with Python's
// email package and compares what this case writes with Python's own reading of them; skipped when
// run on its own.
//
// dates.txt: one date per line, answered in dates.out by the seconds. words.txt: one header value
// per line, answered in words.out by the decoded OEM text in hexadecimal. addresses.txt: one
// recipient header value per line, answered in addresses.out by the addresses separated by blanks.
// parts.list: "name method offset boundary" per line; name.eml is a whole message file (not SMTP
// data) whose part data begins at the offset, and name.out receives the decoded part ("FAILED" when
// the decoder refused).
#include "formats/mailimport/addressparse.h"
#include "formats/mailimport/headerwords.h"
#include "formats/mailimport/messageexports.h"
#include "formats/mailimport/partdecoders.h"
#include "formats/mailimport/smtpdate.h"
#include "common/files.h"
#include <gtest/gtest.h>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

using namespace knapi;

namespace {

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST(MailImportReference, ReadSamples)
{
    const char* folder = getenv("MAILIMPORT_REFERENCE_DIR");
    if (!folder) GTEST_SKIP() << "run by check_mailimport.py";
    const std::string dir = std::string(folder) + "/";

    std::string dates;
    for (const std::string& line : Lines(testsupport::ReadAll(dir + "dates.txt")))
        dates += std::to_string(ParseSmtpDate(line.c_str())) + "\n";
    testsupport::WriteAll(dir + "dates.out", dates);

    std::string words;
    for (const std::string& line : Lines(testsupport::ReadAll(dir + "words.txt"))) {
        const std::string decoded = DecodeEncodedWordsText(line, true);
        for (unsigned char c : decoded) {
            char hex[3];
            snprintf(hex, sizeof hex, "%02X", c);
            words += hex;
        }
        words += "\n";
    }
    testsupport::WriteAll(dir + "words.out", words);

    std::string addresses;
    for (const std::string& line : Lines(testsupport::ReadAll(dir + "addresses.txt"))) {
        std::vector<std::string> list;
        AddAddresses(line.c_str(), list, true, false);
        for (size_t i = 0; i < list.size(); ++i) addresses += (i ? " " : "") + list[i];
        addresses += "\n";
    }
    testsupport::WriteAll(dir + "addresses.out", addresses);

    int parts = 0;
    for (const std::string& line : Lines(testsupport::ReadAll(dir + "parts.list"))) {
        std::istringstream fields(line);
        std::string name, boundary;
        int method = 0;
        size_t offset = 0;
        if (!(fields >> name >> method >> offset)) continue;
        fields >> boundary;
        SCOPED_TRACE(name);
        MailInput input;
        ASSERT_TRUE(input.Load((dir + name + ".eml").c_str()));
        input.Seek(offset);
        PartBounds bounds;
        bounds.boundary = boundary;
        bounds.noDotEnd = true;
        StringSink sink;
        const bool ok = DecodePart(input, bounds, DecodeMethod(method), sink);
        testsupport::WriteAll(dir + name + ".out", ok ? sink.bytes : std::string("FAILED"));
        ++parts;
    }
    EXPECT_GT(parts, 0);
}

} // namespace

namespace {

// messages.list: one name per line; name.eml is imported as a message file into the entry name.001.
TEST(MailImportReference, ImportMessages)
{
    const char* folder = getenv("MAILIMPORT_REFERENCE_DIR");
    if (!folder) GTEST_SKIP() << "run by check_mailimport.py";
    const std::string dir = std::string(folder) + "/";
    int count = 0;
    for (const std::string& name : Lines(testsupport::ReadAll(dir + "messages.list"))) {
        if (name.empty()) continue;
        SCOPED_TRACE(name);
        EXPECT_EQ(KNConvertRxMessage((dir + name + ".eml").c_str(), (dir + name + ".001").c_str(), 16, nullptr), 1);
        ++count;
    }
    EXPECT_GT(count, 0);
}

} // namespace
