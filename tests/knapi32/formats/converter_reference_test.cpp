// Driven by check_converter.py, which writes sample texts and a list of encodings, and decodes what
// this case writes with Python's quopri, base64 and email.header; skipped when run on its own.
//
// A list line: name, source charset, destination charset, transfer coding, "header" or "body", and
// for headers the charset argument ("-" for none). The sample is name.in, the output name.out.
#include "formats/convert/converter.h"
#include "formats/convert/textconvert.h"
#include "common/files.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <sstream>
#include <string>

using namespace knapi;

namespace {

TEST(ConverterReference, EncodeSamples)
{
    const char* folder = getenv("CONVERTER_REFERENCE_DIR");
    if (!folder) GTEST_SKIP() << "run by check_converter.py";
    const std::string dir = std::string(folder) + "\\";
    std::istringstream list(testsupport::ReadAll(dir + "samples.list"));
    int count = 0;
    for (std::string line; std::getline(list, line);) {
        std::istringstream fields(line);
        std::string name, from, to, kind, headerCharset;
        int coding = 0;
        if (!(fields >> name >> from >> to >> coding >> kind)) continue;
        fields >> headerCharset;
        SCOPED_TRACE(name);
        const std::string input = testsupport::ReadAll(dir + name + ".in");
        StrCache out;
        InitStrCache(&out, nullptr);
        int errors;
        if (kind == "header") {
            errors = EncodeHeaderValue(input.c_str(), &out, nullptr, coding,
                                       headerCharset == "-" ? nullptr : headerCharset.c_str(), nullptr);
        } else {
            SourceDest source, destination;
            SetSourceDestBuffer(&source, const_cast<char*>(input.data()), int(input.size()), nullptr);
            SetSourceDestStrCache(&destination, &out, nullptr);
            destination.transferCoding = coding;
            destination.lineLength = kDefaultEncodedLineLength;
            errors = ConvertSourceToDest(&source, &destination, from.c_str(), to.c_str());
        }
        EXPECT_EQ(errors, 0);
        testsupport::WriteAll(dir + name + ".out", std::string(StrCacheData(&out), StrCacheLength(&out)));
        FreeStrCache(&out);
        ++count;
    }
    EXPECT_GT(count, 0);
}

} // namespace
