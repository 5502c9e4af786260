// The vCard reader and writer over sample cards and mutated copies of them, built with the sanitizers.
//
// The samples are the cards of the unit tests: competing numbers and addresses, quoted-printable values
// with soft line breaks, folded and escaped lines of newer cards, user fields, long notes; and cards as
// address books export them: 2.1 in UTF-8 and ISO-8859-1, 3.0 with groups and TYPE lists, 4.0 with
// quoted parameters and tel: numbers, several cards, a card inside a card, byte order marks, LF line
// ends, a line end inside a value. Each round breaks a sample with the mutator (with the card's own
// telling sequences: "=", "=\r\n", ";", ":", folds, charsets, groups, byte order marks) and reads it
// with and without a user-field list; then writes the record it got, with notes and the user fields,
// into an output of a random size between guard bytes, and reads that card again. Besides the
// sanitizers it checks what must hold for any input: the record's field list stays closed inside its
// 436 bytes, every user field is a sound record, the writer reports the length it needs, never writes
// past its output and writes a whole card when it has the room; a written card is ASCII in lines of at
// most 76 octets, and reading it back gives the names, numbers and addresses and the user-field names
// (of the fields with a value) that were written.
//
// Usage: vcard_harness [rounds] [seed]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/mutator.h"
#include "typedstrings.h"
#include "formats/pim/vcard.h"

using namespace knapi;

namespace {

const char kGuard = '\xA5';

std::vector<std::string> Samples()
{
    const std::string begin = "BEGIN:VCARD\r\nVERSION:2.1\r\n", end = "END:VCARD\r\n";
    std::string manyLines;
    for (int i = 0; i < 140; i++) manyLines += "TEL:" + std::to_string(i) + "\r\n";
    return {
        begin + "FN:Erika Muster\r\nN:Muster;Erika;M;Dr.;jr\r\nORG:Muster GmbH;Einkauf\r\nTITLE:Chefin\r\n" + end,
        begin + "TEL;WORK:1\r\nTEL;WORK:2\r\nTEL;FAX:1\r\nTEL;WORK;FAX:2\r\nTEL;FAX;HOME:3\r\nTEL;CELL:4\r\n"
                "TEL;CELL:5\r\nTEL;PAGER:6\r\nTEL;PAGER:7\r\nTEL;TYPE=work,fax:8\r\nTEL;HOME;VOICE:9\r\n" + end,
        begin + "EMAIL:a\r\nEMAIL;PREF:b\r\nEMAIL:c\r\nX-KERNO-DEFAULTADDR:4\r\nURL:a\r\nURL:b\r\n" + end,
        begin + "ADR;HOME:;;H;Hs;;1;D\r\nADR;WORK:;;W;Ws;BE;2;\r\nADR;POSTAL:;;P;;;;\r\n" + end,
        begin + "NOTE;ENCODING=QUOTED-PRINTABLE:Zeile 1=0D=0AZeile=\r\n 2 =E4=\r\nnd =3D Ende\r\n" + end,
        begin + "ADR;WORK;ENCODING=QUOTED-PRINTABLE:;;Erste Stra=DFe 1;Berlin;;10115;\r\n"
                "ADR;WORK;ENCODING=QUOTED-PRINTABLE:;;Zweite =\r\nStra=DFe 2;Bonn;;;\r\n" + end,
        begin + "TITLE;QUOTED-PRINTABLE:a=00b=G1c=4\r\nNOTE;QUOTED-PRINTABLE:x=",
        begin + "NOTE:" + std::string(300, 'n') + "\r\nBDAY:19700131\r\nX-KERNO-BDAY:31.01.1970\r\n" + end,
        begin + manyLines + end,
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:M\\;ller;J\\,rgen;;;\r\nNOTE:eins\\nzwei\\\\drei \r\n und weiter\r\n"
        "TEL;TYPE=HOME,VOICE:1\r\nADR;TYPE=WORK:;;Weg 1\\, Hof;Ort;;;\r\nFN:lang\r\n\tgefaltet\r\nBDAY:1970-01-31\r\n" + end,
        begin + "X-KOL-FIELD-Farbe;ENCODING=QUOTED-PRINTABLE:gr=FCn=\r\n lich\r\nX-kol-field-" + std::string(70, 'L') +
            ":v\r\n" + end,
        "FN:Nobody\r\nTEL:1\r\nX-KERNO-VOICEBOX:5\r\nX-KERNO-BDAY:1.2.3\r\nX-KERNO-CATEGORY:-3\r\n",
        begin + "NOTE;ENCODING=QUOTED-PRINTABLE:" + std::string(2100, 'q') + "=\r\n" + std::string(2100, 'r') + "\r\n" + end,
        begin + "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen;;;\r\n"
                "ADR;HOME;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:;;Hauptstra=C3=9Fe 1;K=C3=B6ln;;50667;Deutsch=\r\n"
                "land\r\nNOTE;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:Zeile=0D=0A=E2=82=AC =\r\n=C3=A4\r\n" + end,
        begin + "N;CHARSET=ISO-8859-1:Stra\xDF;G\xE9rard\r\nTITLE;CHARSET=ISO-8859-15:\xA4\r\n"
                "FN;CHARSET=x-unknown:\xE9\r\nX-KOL-FIELD-Farbe;CHARSET=ISO-8859-1:gr\xFCn\r\n" + end,
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:B\xC3\xB6hm;Anna;;Prof.;\r\nFN:Anna B\xC3\xB6hm\r\n"
        "ORG:Stadtwerke\\; S\xC3\xBC" "d;Vertrieb\r\nitem1.EMAIL;type=INTERNET;type=pref:a@x\r\n"
        "item1.X-ABLabel:_$!<Other>!$_\r\nTEL;type=CELL;type=VOICE;type=pref:1\r\nTEL;type=HOME;type=FAX:2\r\n"
        "item2.ADR;type=HOME;type=pref:;;Platz 8\\, Hof;M\xC3\xBCnchen;BY;80331;DE\r\n"
        "NOTE:eins\\nzwei\r\n drei\r\nX-KOL-FIELD-Kunden-2DNr-2E:K\\, 1\r\n" + end,
        "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:J\xC3\xBCrgen\r\nTEL;VALUE=uri;PREF=1;TYPE=\"voice,home\":tel:+1-555\r\n"
        "ADR;TYPE=work;GEO=\"geo:12.3,78.9\";LABEL=\"a\\nb\":;;Str. 1;Berlin;;10115;DE\r\n" + end,
        "BEGIN:VCARD\nVERSION:3.0\nFN:Eins\nEND:VCARD\nX-KERNO-VOICEBOX:9\nBEGIN:VCARD\nFN:Zwei\nEND:VCARD\n",
        begin + "FN:Chefin\r\nAGENT:\r\nBEGIN:VCARD\r\nFN:Agent\r\nTEL:2\r\nEND:VCARD\r\nTEL:1\r\n" + end,
        "\xEF\xBB\xBF" + begin + "FN:J\xC3\xBCrgen\r\n" + end,
        std::string("\xFF\xFE" "B\0E\0G\0I\0N\0:\0V\0C\0A\0R\0D\0\r\0\n\0F\0N\0:\0\xFC\0\x3D\xD8\x00\xDE\r\0\n\0", 34),
        "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Eve\\nTEL;PREF:666\r\nTITLE:Chefin\\nEMAIL:e@x\r\nTEL;WORK:1\r\n"
        "X-KERNO-PDACATEGORY;ENCODING=QUOTED-PRINTABLE:a=0D=0AX-KERNO-CATEGORY:7\r\nEND:VCARD\r\n",
    };
}

const std::vector<std::string> kTelling = {"=", "=\r\n", "=0D=0A", ";", ":", "\r\n ", "\r\n\t", "\\n", "\\",
                                           "QUOTED-PRINTABLE", "TYPE=", ",", "BEGIN:VCARD\r\n", "END:VCARD\r\n",
                                           "X-KOL-FIELD-", "\r", "\n", std::string(1, '\0'), "CHARSET=UTF-8;",
                                           "CHARSET=ISO-2022-JP;", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF",
                                           "item1.", "\"", "PREF=1;", "tel:", "\xC3", "\xE2\x82", "-2D",
                                           "VERSION:3.0\r\n", "VERSION:2.1\r\n"};

class Harness {
public:
    explicit Harness(uint64_t seed) : rng_(seed), samples_(Samples()) {}

    void Round(int round)
    {
        const std::string& sample = samples_[size_t(round) % samples_.size()];
        const std::string card = rng_.OneIn(10) ? sample : native::Mutate(sample, rng_, kTelling);
        AddressRecord record;
        VCardReadResult result;
        UserFieldArray fields = {};
        ReadVCard(card.data(), card.size(), record, &fields, result);
        CheckRecord(record, round);
        std::vector<VCardUserField> written;
        for (int32_t i = 0; i < fields.count; i++) {
            const UserFieldRecord* f = fields.items[i];
            tally_.Check(f && IsUserFieldSize(f->size) && f->type == 0 && f->mark == 1 &&
                             memchr(f->name, 0, kUserFieldNameSize) != nullptr &&
                             memchr(f->value, 0, f->size - kUserFieldHeaderSize) != nullptr,
                         "round %d: user field %d unsound", round, i);
            written.emplace_back(f->name, reinterpret_cast<const char*>(f->value));
        }
        UserFieldArrayFreeAll(&fields);
        AddressRecord plain;
        VCardReadResult plainResult;
        ReadVCard(card.data(), card.size(), plain, nullptr, plainResult);
        CheckRecord(plain, round);

        const std::string notes = result.hasLongNotes ? result.longNotes : std::string();
        const size_t needed = WriteVCard(record, notes.c_str(), written, time_t(round) * 7919, "windows-1252",
                                         nullptr, 0);
        const size_t size = rng_.OneIn(2) ? needed + 1 : rng_.Below(needed + 2) + 1;
        std::vector<char> out(size + 32, kGuard);
        const size_t again = WriteVCard(record, notes.c_str(), written, time_t(round) * 7919, "windows-1252",
                                        out.data(), size);
        tally_.Check(again == needed, "round %d: the writer needs %zu, then %zu", round, needed, again);
        bool guards = true;
        for (size_t i = size; i < out.size(); i++) guards = guards && out[i] == kGuard;
        tally_.Check(guards, "round %d: the writer wrote past %zu bytes", round, size);
        if (needed < size) {
            tally_.Check(strlen(out.data()) == needed, "round %d: a card that fits is whole", round);
            CheckLines(std::string(out.data(), needed), round);
            AddressRecord back;
            VCardReadResult backResult;
            UserFieldArray backFields = {};
            ReadVCard(out.data(), needed, back, &backFields, backResult);
            CheckRecord(back, round);
            CheckReadBack(record, back, written, backFields, round);
            UserFieldArrayFreeAll(&backFields);
        } else {
            tally_.Check(out[0] == 0, "round %d: a card that does not fit leaves an empty text", round);
        }
    }

    int Finish() { return tally_.Finish("vcard"); }

private:
    // The field list stays a closed list inside its area, each text a NUL-terminated one.
    void CheckRecord(AddressRecord& record, int round)
    {
        const char* end = TypedStringListEnd(record.fields);
        tally_.Check(end >= record.fields && end < record.fields + kAddressFieldsSize,
                     "round %d: the field list runs out of its area", round);
        for (int number = 1; number < 256; number++) {
            const char* text = GetAddressField(record, number);
            tally_.Check(text && strlen(text) < kAddressFieldsSize, "round %d: field %d", round, number);
        }
    }

    // A written card is ASCII, in lines of at most 76 octets.
    void CheckLines(const std::string& card, int round)
    {
        size_t at = 0, longest = 0;
        bool ascii = true;
        while (at < card.size()) {
            const size_t end = card.find("\r\n", at);
            if (end == std::string::npos) break;
            longest = std::max(longest, end - at);
            at = end + 2;
        }
        for (char c : card) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
        tally_.Check(at == card.size(), "round %d: the card does not end in a line end", round);
        tally_.Check(longest <= 76, "round %d: a line of %zu octets", round, longest);
        tally_.Check(ascii, "round %d: an 8-bit byte in the card", round);
    }

    // What was written comes back: the one-line texts (line ends as blanks) of ASCII values, and every
    // user-field name in its order.
    void CheckReadBack(AddressRecord& record, AddressRecord& back, const std::vector<VCardUserField>& written,
                       const UserFieldArray& backFields, int round)
    {
        for (int number : {kAFDisplayName, kAFTitle, kAFPhoneOffice, kAFPhonePrivate, kAFPhoneMobile, kAFSMSNumber,
                           kAFEMail, kAFWebSite, kAFVoiceBox, kAFAltEMail, kAFPDACategory}) {
            std::string text = GetAddressField(record, number);
            bool plain = true;
            for (char c : text) plain = plain && static_cast<unsigned char>(c) < 0x7F;
            if (!plain) continue;
            if (number != kAFTitle && number != kAFPDACategory) {
                std::string line;
                for (size_t i = 0; i < text.size(); i++) {
                    const bool lineEnd = text[i] == '\r' || text[i] == '\n';
                    if (!lineEnd) line += text[i];
                    else if (i == 0 || (text[i - 1] != '\r' && text[i - 1] != '\n')) line += ' ';
                }
                text = line;
            }
            tally_.Check(text == GetAddressField(back, number), "round %d: field %d written \"%s\", read \"%s\"",
                         round, number, text.c_str(), GetAddressField(back, number));
        }
        // A field without a value makes no line.
        std::vector<std::string> names;
        for (const VCardUserField& f : written)
            if (!f.second.empty()) names.push_back(f.first);
        bool same = backFields.count == static_cast<int32_t>(names.size());
        for (int32_t i = 0; same && i < backFields.count; i++) same = names[size_t(i)] == backFields.items[i]->name;
        tally_.Check(same, "round %d: user-field names changed on the way", round);
    }

    native::Rng rng_;
    std::vector<std::string> samples_;
    native::Tally tally_;
};

} // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? atoi(argv[1]) : 20000;
    const uint64_t seed = argc > 2 ? strtoull(argv[2], nullptr, 0) : 20261215;
    Harness harness(seed);
    for (int round = 0; round < rounds; ++round) harness.Round(round);
    return harness.Finish();
}
