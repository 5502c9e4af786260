// The parse of received S/MIME mail over sample messages and mutated copies of them, built with the
// sanitizers.
//
// The samples: multipart/signed with a Base64 and a quoted-printable signature part, folded and quoted
// parameters, opaque signed and enveloped data, a ".p7m" part known only by its name and description,
// LF-only lines. Each round breaks a sample with the mutator (with the telling sequences: boundary
// lines, "--", header names, codings, quotes, folds) and parses it. Besides the sanitizers it checks
// what must hold for any input: a parse that succeeds has PKCS #7 data; the signed content of
// multipart/signed is a piece of the input as it stands; the outer header put in front of a content
// adds no more than the input's header; the entity test never reads past its data.
//
// Usage: smime_harness [rounds] [seed]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/mutator.h"
#include "formats/smime/smimeparse.h"

using namespace knapi;

namespace {

std::vector<std::string> Samples()
{
    const std::string from = "From: \"Anna A.\" <anna@example.org>\r\nTo: bob@example.org\r\nSubject: Test\r\n";
    return {
        from + "Content-Type: multipart/signed; protocol=\"application/pkcs7-signature\";\r\n micalg=sha-256;"
               " boundary=\"----b1\"\r\n\r\nThis is an S/MIME signed message\r\n\r\n------b1\r\n"
               "Content-Type: text/plain\r\n\r\nHallo\r\n\r\n------b1\r\nContent-Type: application/pkcs7-signature;"
               " name=\"smime.p7s\"\r\nContent-Transfer-Encoding: base64\r\n\r\nMIAGCSqGSIb3DQEHAqCAMIACAQEx\r\n"
               "DzANBglghkgBZQMEAgEFADCABgkq\r\n------b1--\r\n\r\n",
        from + "Content-Type: multipart/signed;\r\n\tboundary=b2; protocol=application/x-pkcs7-signature\r\n\r\n"
               "--b2\r\nContent-Type: text/plain\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\nGr=FC=DFe=\r\n\r\n"
               "--b2\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n=30=82=01=0A\r\n--b2--\r\n",
        from + "MIME-Version: 1.0\r\nContent-Type: application/pkcs7-mime; smime-type=enveloped-data; name=\"smime.p7m\"\r\n"
               "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"smime.p7m\"\r\n\r\n"
               "MIAGCSqGSIb3DQEHA6CAMIACAQAxggEw\r\nMIIBLAIBADAUMA8xDTALBgNVBAMMBHRl\r\n",
        from + "Content-Type: application/x-pkcs7-mime; smime-type=signed-data\r\nContent-Transfer-Encoding: base64\r\n\r\n"
               "MIAGCSqGSIb3DQEHAqCAMIACAQEx\r\n--end\r\nmore\r\n",
        from + "Content-Type: application/pkcs7-mime; name=smime.p7m\r\nContent-Description: \"S/MIME Encrypted Message\"\r\n"
               "Content-Transfer-Encoding: base64\r\n\r\nAAEC\r\n",
        "From: a@b\nContent-Type: multipart/signed; boundary=\"x\"\n\n--x\nContent-Type: text/plain\n\nline\n--x\n"
        "Content-Transfer-Encoding: base64\n\nAAEC\n--x--\n",
        "Content-Type: application/pkcs7-mime; smime-type=enveloped-data\r\n\r\nraw bytes \x01\x02\r\n",
    };
}

const std::vector<std::string> kTelling = {"--", "\r\n", "\n", "\r\n\r\n", "\r\n ", ";", "=", "\"", "boundary=",
                                           "Content-Type:", "Content-Transfer-Encoding: base64",
                                           "Content-Transfer-Encoding: quoted-printable", "smime-type=",
                                           "multipart/signed", "application/pkcs7-mime", "------b1", "--b2",
                                           "From: <", std::string(1, '\0'), "=\r\n", "=4"};

class Harness {
public:
    explicit Harness(uint64_t seed) : rng_(seed), samples_(Samples()) {}

    void Round(int round)
    {
        const std::string& sample = samples_[size_t(round) % samples_.size()];
        const std::string text = rng_.OneIn(10) ? sample : native::Mutate(sample, rng_, kTelling);
        // The parse gets its own copy of exactly the bytes, so that a read past them is seen.
        std::vector<char> bytes(text.begin(), text.end());
        SmimeParse parse;
        const bool ok = ParseSmimeMessage(bytes.data(), bytes.size(), &parse);
        if (ok) {
            tally_.Check(!parse.pkcs7.empty(), "round %d: a parse without PKCS #7 data", round);
            tally_.Check(parse.kind != kSmimeNeither && parse.mode != kSmimeUnknown, "round %d: no kind", round);
            if (parse.kind == kSmimeMultipartSigned) {
                const std::string content(parse.content.begin(), parse.content.end());
                tally_.Check(!content.empty() && text.find(content) != std::string::npos,
                             "round %d: the signed content is not a piece of the message", round);
            }
            tally_.Check(parse.sender.size() < 300, "round %d: sender too long", round);
        }
        std::vector<uint8_t> content(parse.content);
        const size_t before = content.size();
        PrependOuterHeader(bytes.data(), bytes.size(), &content);
        tally_.Check(content.size() - before <= bytes.size(), "round %d: the header grew", round);
        std::vector<uint8_t> entity(content.begin(), content.end());
        LooksLikeMessage(entity.data(), entity.size());
    }

    int Finish() const { return tally_.Finish("smime_harness"); }

private:
    native::Rng rng_;
    std::vector<std::string> samples_;
    native::Tally tally_;
};

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 20000;
    const uint64_t seed = argc > 2 ? strtoull(argv[2], nullptr, 0) : 20261216;
    Harness harness(seed);
    for (int round = 0; round < rounds; ++round) harness.Round(round);
    return harness.Finish();
}
