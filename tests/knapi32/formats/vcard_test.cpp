// The vCard reader and writer on cards in memory: where each property lands in the contact record,
// which competing line wins and which goes into the notes, quoted-printable values and soft line
// breaks, folded lines of newer cards, the birthday forms, and a writer that never writes past its
// output. The exports and the contact objects are in vcardexports_test.cpp; check_vcard.py holds the
// cards up against python3-vobject.
#include "core/userfields.h"
#include "formats/pim/vcard.h"
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

using knapi::AddressRecord;

namespace {

// Reads a card once, in its constructor, and keeps what came out: the record, the reader's result
// flags and long notes, and the user fields when they were asked for.
struct Read {
    AddressRecord record;
    knapi::VCardReadResult result;
    // Starts zeroed, so a read without user fields leaves count at 0 (UserFieldsOnlyWhenAsked
    // checks this) and the destructor has an empty array to free.
    knapi::UserFieldArray fields = {};

    explicit Read(const std::string& card, bool withFields = false)
    {
        // A null field array tells the reader to leave user fields alone. The card goes in as its
        // bytes with their length.
        knapi::ReadVCard(card.data(), card.size(), record, withFields ? &fields : nullptr, result);
    }
    // Frees every user field the reader put into fields.
    ~Read() { knapi::UserFieldArrayFreeAll(&fields); }
    // Field numbers are the kAF constants. The value comes back as a string, empty when the card
    // gave the field nothing, as the tests expect "".
    std::string Field(int number) { return knapi::GetAddressField(record, number); }
    // The notes as the contact shows them: the long notes when the field says they are elsewhere.
    std::string Notes() { return result.hasLongNotes ? result.longNotes : Field(knapi::kAFNotes); }
};

// Wraps property lines in a version 2.1 card. Each line of body must end in CR LF itself, since
// the card adds nothing between them.
std::string Card(const std::string& body) { return "BEGIN:VCARD\r\nVERSION:2.1\r\n" + body + "END:VCARD\r\n"; }

// Writes the record with a fixed revision time and windows-1252 as the output charset, into a
// 20000-byte buffer.
std::string Write(const AddressRecord& record, const char* notes = nullptr,
                  const std::vector<knapi::VCardUserField>& fields = {})
{
    std::vector<char> out(20000);
    // 86400 * 365 seconds is 365 days after the Unix epoch, 1 January 1971 at midnight, which is
    // the REV:19710101T000000Z the writer tests expect.
    const size_t n = knapi::WriteVCard(record, notes, fields, 86400 * 365, "windows-1252", out.data(), out.size());
    // The returned length must leave room in the buffer. The string is then read up to its
    // terminator.
    EXPECT_LT(n, out.size());
    return std::string(out.data());
}

// Builds a record from pairs of field number and text, starting from an initialized record.
// SetAddressField takes the text first and the field number second.
AddressRecord Record(std::initializer_list<std::pair<int, const char*>> texts)
{
    AddressRecord record;
    knapi::InitAddressRecord(record);
    for (const auto& t : texts) knapi::SetAddressField(record, t.second, t.first);
    return record;
}

} // namespace

TEST(VCardReader, CompetingLinesWinOrGoIntoTheNotes)
{
    using namespace knapi;
    // Each case has the property lines, the fields they must fill (an empty text means the field
    // stays empty), what lands in the notes, and the preferred way of contact the record ends
    // with.
    struct Case {
        const char* label;
        const char* lines;
        std::vector<std::pair<int, const char*>> fields;
        const char* notes;
        int preferred;
    } cases[] = {
        {"second office number", "TEL;WORK:1\r\nTEL;WORK:2\r\n", {{kAFPhoneOffice, "1"}}, "TEL;WORK:2\r\n", 0},
        {"preferred office number wins", "TEL:1\r\nTEL;PREF:2\r\nTEL;WORK:3\r\n", {{kAFPhoneOffice, "2"}},
         "TEL:1\r\nTEL;WORK:3\r\n", 0},
        {"better fax moves the first", "TEL;FAX:1\r\nTEL;WORK;FAX:2\r\n",
         {{kAFFaxNumber, "2"}, {kAFAltFaxNumber, "1"}}, "", kPreferFax},
        {"third fax", "TEL;FAX;PREF:1\r\nTEL;FAX;HOME:2\r\nTEL;FAX;WORK:3\r\n",
         {{kAFFaxNumber, "1"}, {kAFAltFaxNumber, "3"}}, "TEL;FAX;HOME:2\r\n", kPreferFax},
        {"fax of a mobile is dropped", "TEL;CELL;FAX:1\r\n", {{kAFFaxNumber, ""}, {kAFPhoneMobile, ""}}, "", 0},
        {"type list", "TEL;TYPE=work,fax:1\r\n", {{kAFFaxNumber, "1"}, {kAFPhoneOffice, ""}}, "", kPreferFax},
        {"home voice beats home", "TEL;HOME:1\r\nTEL;HOME;VOICE:2\r\n", {{kAFPhonePrivate, "2"}}, "TEL;HOME:1\r\n",
         0},
        {"second mobile and pager", "TEL;CELL:1\r\nTEL;CELL:2\r\nTEL;PAGER:3\r\nTEL;PAGER:4\r\n",
         {{kAFPhoneMobile, "1"}, {kAFSMSNumber, "3"}}, "TEL;CELL:2\r\nTEL;PAGER:4\r\n", 4},
        {"preferred e-mail", "EMAIL:a\r\nEMAIL;PREF:b\r\nEMAIL:c\r\nX-KERNO-DEFAULTADDR:4\r\n",
         {{kAFEMail, "b"}}, "EMAIL:a\r\nEMAIL:c\r\n", kPreferEMailType},
        {"e-mail before fax keeps e-mail", "EMAIL:a\r\nTEL;FAX:1\r\n", {{kAFEMail, "a"}, {kAFFaxNumber, "1"}}, "",
         kPreferEMailType},
        {"last web site", "URL:a\r\nURL:b\r\n", {{kAFWebSite, "b"}}, "URL:a\r\n", 0},
        {"work address beats home", "ADR;HOME:;;H;Hs;;1;D\r\nADR;WORK:;;W;Ws;BE;2;\r\nADR;POSTAL:;;P;;;;\r\n",
         {{kAFStreet, "W"}, {kAFCity, "Ws"}, {kAFState, "BE"}, {kAFZipCode, "2"}, {kAFCountry, ""}},
         "ADR;HOME:;;H;Hs;;1;D\r\nADR;POSTAL:;;P;;;;\r\n", 0},
        {"default address without a derived one", "X-KERNO-DEFAULTADDR:259\r\n", {}, "", 3},
        {"notes after the kept lines", "NOTE:alt\r\nTEL:1\r\nTEL:2\r\n", {{kAFPhoneOffice, "1"}},
         "TEL:2\r\n\r\nalt", 0},
        // Type words of newer cards: repeated TYPE parameters, PREF among them or as a parameter of its own.
        {"repeated TYPE", "TEL;TYPE=HOME;TYPE=FAX:1\r\n", {{kAFFaxNumber, "1"}, {kAFPhonePrivate, ""}}, "",
         kPreferFax},
        {"preferred mobile stays mobile", "TEL;TYPE=CELL;TYPE=VOICE;TYPE=PREF:1\r\nTEL;TYPE=WORK:2\r\n",
         {{kAFPhoneMobile, "1"}, {kAFPhoneOffice, "2"}}, "", 0},
        {"preferred home number wins", "TEL;HOME;VOICE:1\r\nTEL;TYPE=home,pref:2\r\n", {{kAFPhonePrivate, "2"}},
         "TEL;HOME;VOICE:1\r\n", 0},
        {"PREF parameter", "EMAIL:a\r\nEMAIL;PREF=1:b\r\n", {{kAFEMail, "b"}}, "EMAIL:a\r\n", kPreferEMailType},
        {"grouped", "item1.EMAIL;type=INTERNET:a@x\r\nitem1.X-ABLabel:Other\r\nitem2.URL:u\r\n",
         {{kAFEMail, "a@x"}, {kAFWebSite, "u"}}, "", kPreferEMailType},
        {"address type after other words", "ADR;TYPE=dom,postal:;;P;;;;\r\nADR;CHARSET=UTF-8;TYPE=home:;;H;;;;\r\n",
         {{kAFStreet, "H"}}, "ADR;TYPE=dom,postal:;;P;;;;\r\n", 0},
        {"a quoted colon in a parameter", "ADR;TYPE=work;GEO=\"geo:1,2\":;;W;Ort;;;\r\n",
         {{kAFStreet, "W"}, {kAFCity, "Ort"}}, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // Every case is a fresh 2.1 card, so no winner carries over from a previous case.
        Read r(Card(c.lines));
        for (const auto& f : c.fields) EXPECT_EQ(r.Field(f.first), f.second) << "field " << f.first;
        // Losing lines are kept verbatim with their CR LF. A NOTE of the card follows them after
        // one empty line, as "notes after the kept lines" gives "TEL:2\r\n\r\nalt".
        EXPECT_EQ(r.Notes(), c.notes);
        EXPECT_EQ(r.record.preferredType, c.preferred);
    }
}

TEST(VCardReader, NamesOrganisationAndTheKernoProperties)
{
    using namespace knapi;
    // The card has a second VERSION line, an unknown property and a TITLE line with blanks around
    // its name, none of which may disturb the fields.
    Read r(Card("FN:Dr. Erika Muster\r\nN:Muster;Erika;M;Dr.;jr\r\nORG:Muster GmbH;Einkauf\r\nTITLE:Chefin\r\n"
                "X-KERNO-VOICEBOX:77\r\nX-KERNO-CATEGORY:-3\r\nX-KERNO-2EMAIL:b@x\r\nX-KERNO-PDACATEGORY:Arbeit\r\n"
                "VERSION:2.1\r\nUNKNOWN:x\r\n  TITLE :  mit Leerraum  \r\n"));
    EXPECT_EQ(r.Field(kAFDisplayName), "Dr. Erika Muster");
    // With only FN given, the filing name takes the display name too.
    EXPECT_EQ(r.Field(kAFFilingName), "Dr. Erika Muster");
    EXPECT_EQ(r.Field(kAFLastName), "Muster");
    EXPECT_EQ(r.Field(kAFFirstName), "Erika");
    // The middle name and the fifth N part are joined with a blank: "M" and "jr" give "M jr".
    EXPECT_EQ(r.Field(kAFMiddleInitial), "M jr");
    EXPECT_EQ(r.Field(kAFSalutation), "Dr.");
    EXPECT_EQ(r.Field(kAFCompany), "Muster GmbH");
    // A line with blanks before its name and after its colon counts; "TITLE " is no known name.
    EXPECT_EQ(r.Field(kAFTitle), "Chefin");
    EXPECT_EQ(r.Field(kAFVoiceBox), "77");
    // Compared as a signed 32-bit value: X-KERNO-CATEGORY:-3 is stored as the bit pattern of -3.
    EXPECT_EQ(static_cast<int32_t>(r.record.categories), -3);
    EXPECT_EQ(r.Field(kAFAltEMail), "b@x");
    EXPECT_EQ(r.Field(kAFPDACategory), "Arbeit");
}

TEST(VCardReader, OutsideACardOnlyTheKernoPropertiesCount)
{
    using namespace knapi;
    // There is no BEGIN:VCARD line, so FN and TEL are ignored while the X-KERNO lines are still
    // read. X-KERNO-BDAY is stored as it stands, "1.2.3", with no date check.
    Read r("FN:Nobody\r\nTEL:1\r\nX-KERNO-VOICEBOX:5\r\nX-KERNO-BDAY:1.2.3\r\n");
    EXPECT_EQ(r.Field(kAFDisplayName), "");
    EXPECT_EQ(r.Field(kAFPhoneOffice), "");
    EXPECT_EQ(r.Field(kAFVoiceBox), "5");
    EXPECT_EQ(r.Field(kAFBirthday), "1.2.3");
    // Ignored lines do not end up in the notes either.
    EXPECT_EQ(r.Notes(), "");
}

TEST(VCardReader, Birthdays)
{
    // Each BDAY value and the DD.MM.YYYY text the birthday field gets.
    const struct {
        const char* value;
        const char* stored;
    } cases[] = {
        {"19700131", "31.01.1970"}, {"1970-01-31", "31.01.1970"}, {"20240229", "29.02.2024"},
        {"1970", "00.00.1970"},     {"0003", "00.00.1903"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        // Basic and extended dates both give 31.01.1970. A year alone gives 00.00 for day and
        // month, and the year 0003 is stored as 1903.
        Read r(Card(std::string("BDAY:") + c.value + "\r\n"));
        EXPECT_EQ(r.Field(knapi::kAFBirthday), c.stored);
    }
}

TEST(VCardReader, QuotedPrintableValuesAndSoftLineBreaks)
{
    using namespace knapi;
    {
        SCOPED_TRACE("a note over three lines");
        // The soft breaks "=\r\n" join "Zeile=" with " 2 =E4=" and that with "nd =3D Ende". The
        // blank at the start of the second physical line stays in the value, which gives "Zeile 2
        // " before the umlaut.
        Read r(Card("NOTE;ENCODING=QUOTED-PRINTABLE:Zeile 1=0D=0AZeile=\r\n 2 =E4=\r\nnd =3D Ende\r\n"));
        // Decoded, converted to OEM: the ANSI a umlaut is OEM 0x84 in the German code page.
        EXPECT_EQ(r.Notes(), "Zeile 1\r\nZeile 2 \x84nd = Ende");
    }
    {
        SCOPED_TRACE("a losing address keeps its decoded value");
        // There are two work addresses. The first wins the fields. The second goes into the notes
        // decoded and converted, with its soft break removed, while its parameters still say
        // QUOTED-PRINTABLE.
        Read r(Card("ADR;WORK;ENCODING=QUOTED-PRINTABLE:;;Erste Stra=DFe 1;Berlin;;10115;\r\n"
                    "ADR;WORK;ENCODING=QUOTED-PRINTABLE:;;Zweite =\r\nStra=DFe 2;Bonn;;;\r\n"));
        EXPECT_EQ(r.Field(kAFCity), "Berlin");
        // The sharp s is OEM 0xE1.
        EXPECT_EQ(r.Notes(), "ADR;WORK;ENCODING=QUOTED-PRINTABLE:;;Zweite Stra\xE1" "e 2;Bonn;;;\r\n");
    }
    {
        SCOPED_TRACE("broken escapes and a break at the end of the card");
        // "a=00b=G1c=4" is stored as "abc\x04": the =00 escape and the malformed =G1 add nothing,
        // and the lone digit at the end gives byte 4. A NOTE value "x=" at the very end of the
        // data, with no line end, leaves the notes empty.
        Read r(Card("TITLE;QUOTED-PRINTABLE:a=00b=G1c=4\r\n") + "NOTE;QUOTED-PRINTABLE:x=");
        EXPECT_EQ(r.Field(kAFTitle), "abc\x04");
        EXPECT_EQ(r.Field(kAFNotes), "");
    }
}

TEST(VCardReader, LongNotesAndTheLimitOfKeptLines)
{
    using namespace knapi;
    {
        // 300 characters are too many for the notes field. The text moves to longNotes, and the
        // field holds the single marker byte 0x0C.
        Read r(Card("NOTE:" + std::string(300, 'n') + "\r\n"));
        EXPECT_TRUE(r.result.hasLongNotes);
        EXPECT_EQ(r.result.longNotes, std::string(300, 'n'));
        EXPECT_EQ(r.Field(kAFNotes), "\x0C");
    }
    {
        // 249 characters still fit in the field, so there are no long notes.
        Read r(Card("NOTE:" + std::string(249, 'n') + "\r\n"));
        EXPECT_FALSE(r.result.hasLongNotes);
        EXPECT_EQ(r.Field(kAFNotes), std::string(249, 'n'));
    }
    std::string lines;
    // There are 200 office numbers. The first wins the field, the next 128 losing lines (TEL:1 to
    // TEL:128) are kept in the notes, and the remaining 71 are dropped.
    for (int i = 0; i < 200; i++) lines += "TEL:" + std::to_string(i) + "\r\n";
    Read r(Card(lines));
    EXPECT_EQ(r.Field(kAFPhoneOffice), "0");
    ASSERT_TRUE(r.result.hasLongNotes);
    std::string expected;
    for (int i = 1; i <= 128; i++) expected += "TEL:" + std::to_string(i) + "\r\n";
    EXPECT_EQ(r.result.longNotes, expected);
}

TEST(VCardReader, FoldedAndEscapedValuesOfNewerCards)
{
    using namespace knapi;
    Read r("BEGIN:VCARD\r\nVERSION:3.0\r\nN:M\\;ller;J\\,rgen;;;\r\nNOTE:eins\\nzwei\\\\drei \r\n und weiter\r\n"
           "TEL;TYPE=HOME,VOICE:1\r\nADR;TYPE=WORK:;;Weg 1\\, Hof;Ort;;;\r\nFN:lang\r\n\tgefaltet\r\nEND:VCARD\r\n");
    EXPECT_EQ(r.Field(kAFLastName), "M;ller");
    EXPECT_EQ(r.Field(kAFFirstName), "J,rgen");
    // An escaped \n in a note becomes CR LF, while the blank before the fold stays.
    EXPECT_EQ(r.Field(kAFNotes), "eins\r\nzwei\\drei und weiter");
    EXPECT_EQ(r.Field(kAFPhonePrivate), "1");
    EXPECT_EQ(r.Field(kAFStreet), "Weg 1, Hof");
    EXPECT_EQ(r.Field(kAFDisplayName), "langgefaltet");
}

TEST(VCardReader, UserFieldsOnlyWhenAsked)
{
    // The second name is 70 characters long and its prefix is in lower case. The first value is
    // quoted-printable, with a soft break followed by a blank.
    const std::string card = Card("X-KOL-FIELD-Farbe;ENCODING=QUOTED-PRINTABLE:gr=FCn=\r\n lich\r\n"
                                  "X-kol-field-" + std::string(70, 'L') + ":v\r\n");
    Read with(card, true);
    ASSERT_EQ(with.fields.count, 2);
    const knapi::UserFieldRecord* first = with.fields.items[0];
    EXPECT_STREQ(first->name, "Farbe");
    EXPECT_EQ(first->type, 0);
    EXPECT_EQ(first->mark, 1);
    EXPECT_EQ(first->size, 70 + 10);
    // The value keeps the card's byte 0xFC rather than the OEM form the record fields get. The
    // blank after the soft break stays.
    EXPECT_STREQ(reinterpret_cast<const char*>(first->value), "gr\xFCn lich");
    // A name longer than 59 characters is cut to 59.
    EXPECT_EQ(std::string(with.fields.items[1]->name), std::string(59, 'L'));
    EXPECT_EQ(with.fields.items[1]->size, 74);
    // Without a field array, the X-KOL-FIELD lines are neither stored nor moved into the notes.
    Read without(card);
    EXPECT_EQ(without.fields.count, 0);
    EXPECT_EQ(without.Notes(), "");
}

TEST(VCardWriter, LinesOfARecord)
{
    using namespace knapi;
    // The company carries CR LF runs and a bare LF. The record's notes field is "kurz", while the
    // notes argument passed to the writer is "nicht diese".
    AddressRecord record = Record({{kAFDisplayName, "Erika Muster"}, {kAFLastName, "Muster"},
                                   {kAFFirstName, "Erika"}, {kAFCompany, "Muster\r\n\r\nGmbH\nKG"},
                                   {kAFPhoneOffice, "1"}, {kAFAltFaxNumber, "2"}, {kAFEMail, "e@x"},
                                   {kAFCity, "Berlin"}, {kAFState, "BE"}, {kAFZipCode, "10115"},
                                   {kAFBirthday, "31.01.1970"}, {kAFNotes, "kurz"}});
    record.categories = 5;
    const std::string card = Write(record, "nicht diese");
    // In the expected card, the company's line breaks collapse to single blanks and the alternate
    // fax becomes TEL;HOME;FAX. ADR and LABEL hold city, state and code with an empty street. The
    // birthday appears as BDAY in YYYYMMDD and as X-KERNO-BDAY as stored, and NOTE carries the
    // field's "kurz".
    EXPECT_EQ(card, "BEGIN:VCARD\r\nVERSION:2.1\r\nFN:Erika Muster\r\nN:Muster;Erika;;\r\nORG:Muster GmbH KG\r\n"
                    "TEL;WORK;VOICE:1\r\nTEL;HOME;FAX:2\r\nX-KERNO-CATEGORY:5\r\nX-KERNO-DEFAULTADDR:2\r\n"
                    "EMAIL;PREF;INTERNET:e@x\r\nADR;WORK;ENCODING=QUOTED-PRINTABLE:;;;Berlin;BE;10115;\r\n"
                    "LABEL;WORK;ENCODING=QUOTED-PRINTABLE:Berlin, BE 10115\r\nBDAY:19700131\r\n"
                    "X-KERNO-BDAY:31.01.1970\r\nNOTE;ENCODING=QUOTED-PRINTABLE:kurz\r\n"
                    "REV:19710101T000000Z\r\nEND:VCARD\r\n");
}

TEST(VCardWriter, PostalLabels)
{
    using namespace knapi;
    // Each case gives the five address parts and the LABEL value the writer must produce for them.
    const struct {
        const char* label;
        const char *street, *city, *state, *zip, *country;
        const char* expected;
    } cases[] = {
        {"all", "Weg 1", "Berlin", "BE", "10115", "DE", "Weg 1=0D=0ABerlin, BE 10115=0D=0ADE"},
        {"state alone", "", "", "BE", "10115", "", "BE 10115"},
        {"postal code alone", "", "", "", "10115", "", "10115"},
        {"city and country", "", "Bonn", "", "", "DE", "Bonn=0D=0ADE"},
    };
    // Street, the line "city, state code" and country are joined by an encoded CR LF (=0D=0A). The
    // comma appears only between a city and a following state or code, and empty parts leave no
    // separator, so state and code alone give "BE 10115".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        AddressRecord record = Record({{kAFStreet, c.street}, {kAFCity, c.city}, {kAFState, c.state},
                                       {kAFZipCode, c.zip}, {kAFCountry, c.country}});
        const std::string card = Write(record);
        // Searched in the whole card, so the LABEL line may sit anywhere in it.
        EXPECT_NE(card.find(std::string("LABEL;WORK;ENCODING=QUOTED-PRINTABLE:") + c.expected + "\r\n"),
                  std::string::npos)
            << card;
    }
}

TEST(VCardWriter, SoftLineBreaksNeverSplitAnEscape)
{
    using namespace knapi;
    // OEM 0x84 is the a umlaut, ANSI 0xE4; every 3rd character an escape, so escapes meet every column.
    std::string notes;
    // There are 120 characters. Indexes 0, 3, 6 and so on are OEM 0x84; indexes that are multiples
    // of 7 but not of 3, such as 7 and 14, are "="; the rest are "x". Both the umlaut and "=" need
    // an escape.
    for (int i = 0; i < 120; i++) notes += (i % 3 == 0) ? "\x84" : (i % 7 == 0 ? "=" : "x");
    const std::string card = Write(Record({}), notes.c_str());
    // Unlike the plain NOTE of LinesOfARecord, this line names the charset, since the notes hold a
    // non-ASCII byte.
    const size_t start = card.find("NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=windows-1252:");
    ASSERT_NE(start, std::string::npos) << card;
    const size_t valueAt = card.find(':', start) + 1;
    // The value runs from after the colon to the CR LF before REV, so REV must directly follow the
    // NOTE line.
    const std::string value = card.substr(valueAt, card.find("\r\nREV") - valueAt);
    size_t at = 0;
    for (;;) {
        // Each physical line of the value ends in a soft break "=\r\n", except the last.
        const size_t end = value.find("=\r\n", at);
        const std::string piece = value.substr(at, end == std::string::npos ? std::string::npos : end - at);
        // The piece excludes the "=" of its soft break, so this bounds the text before that sign.
        EXPECT_LE(piece.size(), 76u) << piece;
        // No escape is cut by a break: every "=" is followed by two hexadecimal digits.
        for (size_t i = 0; i < piece.size(); i++) {
            // "i + 2 < piece.size()" requires both digits inside the same piece, so an escape cut
            // by a break fails here.
            if (piece[i] == '=')
                EXPECT_TRUE(i + 2 < piece.size() && isxdigit(piece[i + 1]) && isxdigit(piece[i + 2])) << piece;
        }
        if (end == std::string::npos) break;
        // Skips the three characters "=\r\n" to reach the next piece.
        at = end + 3;
    }
    Read back(card);
    // Reading back must undo every escape and soft break exactly.
    EXPECT_EQ(back.Notes(), notes);
}

TEST(VCardWriter, TheCallersRecordStaysAsItIs)
{
    using namespace knapi;
    // OEM text with u umlaut, the euro byte 0x7F and sharp s 0xE1, which the writer must turn into
    // ANSI for its output.
    AddressRecord record = Record({{kAFDisplayName, "J\x81rgen \x7F"}, {kAFStreet, "Stra\xE1" "e"}});
    const AddressRecord before = record;
    const std::string card = Write(record);
    // Compares the record byte for byte with the copy taken before the write, so any conversion
    // must happen on the writer's own copy.
    EXPECT_EQ(memcmp(&before, &record, sizeof record), 0);
    // The writer's copy went out as ANSI: u umlaut 0xFC, euro 0x80, sharp s 0xDF.
    EXPECT_NE(card.find("FN;ENCODING=QUOTED-PRINTABLE;CHARSET=windows-1252:J=FCrgen =80\r\n"), std::string::npos)
        << card;
    EXPECT_NE(card.find(";;Stra=DFe;"), std::string::npos);
}

TEST(VCardWriter, ACardThatDoesNotFitIsNotWritten)
{
    using namespace knapi;
    // Forty user fields of 60 ANSI bytes each plus 2000 OEM umlauts make the card need more than
    // kVCardFlatRoom characters.
    AddressRecord record = Record({{kAFDisplayName, "Erika"}});
    std::vector<knapi::VCardUserField> fields;
    for (int i = 0; i < 40; i++) fields.emplace_back("Feld" + std::to_string(i), std::string(60, '\xE4'));
    const std::string notes(2000, '\x84');
    // With a null buffer and size 0, the writer only returns the length it would need.
    const size_t needed = WriteVCard(record, notes.c_str(), fields, 0, "windows-1252", nullptr, 0);
    EXPECT_GT(needed, kVCardFlatRoom);
    std::vector<char> out(kVCardFlatRoom + 64, '#');
    // With a buffer of exactly kVCardFlatRoom, the same needed length comes back. Only a
    // terminator is written at the start, and the 64 '#' guard bytes behind the buffer stay
    // untouched.
    EXPECT_EQ(WriteVCard(record, notes.c_str(), fields, 0, "windows-1252", out.data(), kVCardFlatRoom), needed);
    EXPECT_EQ(out[0], 0);
    for (size_t i = kVCardFlatRoom; i < out.size(); i++) ASSERT_EQ(out[i], '#') << i;
    // With the room it needs, the card is whole, and reads back to the same notes and fields.
    std::vector<char> room(needed + 1);
    EXPECT_EQ(WriteVCard(record, notes.c_str(), fields, 0, "windows-1252", room.data(), room.size()), needed);
    EXPECT_EQ(strlen(room.data()), needed);
    Read back(room.data(), true);
    EXPECT_EQ(back.fields.count, 40);
    // An encoded value goes no further than 2038 characters: 679 escapes of the 2000 characters.
    EXPECT_EQ(back.Notes(), std::string(680, '\x84'));
}

TEST(VCardWriter, RoundTripThroughTheReader)
{
    using namespace knapi;
    // Every field the reader fills, with OEM umlauts in the category, street and city, and notes
    // holding a line break and the euro byte.
    AddressRecord record = Record({{kAFDisplayName, "Erika Muster"}, {kAFLastName, "Muster"},
                                   {kAFFirstName, "Erika"}, {kAFMiddleInitial, "M"}, {kAFSalutation, "Frau"},
                                   {kAFCompany, "Muster GmbH"}, {kAFTitle, "Dr."},
                                   {kAFPhoneOffice, "0221 1"}, {kAFPhonePrivate, "0221 2"},
                                   {kAFPhoneMobile, "0171 3"}, {kAFSMSNumber, "0171 6"}, {kAFFaxNumber, "0221 4"},
                                   {kAFAltFaxNumber, "0221 5"}, {kAFEMail, "erika@example.de"},
                                   {kAFVoiceBox, "0221 7"}, {kAFAltEMail, "e.m@example.com"},
                                   {kAFPDACategory, "Gesch\x84" "ftlich"}, {kAFWebSite, "www.example.de"},
                                   {kAFStreet, "Heidestra\xE1" "e 17"}, {kAFCity, "K\x94ln"}, {kAFState, "NRW"},
                                   {kAFZipCode, "51147"}, {kAFCountry, "Deutschland"},
                                   {kAFBirthday, "12.08.1964"}, {kAFNotes, "Zeile 1\r\nZeile 2 \x7F"}});
    // Both values must survive a round trip, but the reader derives preferredType from the card's
    // lines, as checked below.
    record.categories = 0x81;
    record.preferredType = 3;
    Read back(Write(record));
    // Every listed field must read back as written. The notes are left out here and checked
    // through Notes().
    for (int number : {kAFDisplayName, kAFLastName, kAFFirstName, kAFMiddleInitial, kAFSalutation, kAFCompany,
                       kAFTitle, kAFPhoneOffice, kAFPhonePrivate, kAFPhoneMobile, kAFSMSNumber, kAFFaxNumber,
                       kAFAltFaxNumber, kAFEMail, kAFVoiceBox, kAFAltEMail, kAFPDACategory, kAFWebSite, kAFStreet,
                       kAFCity, kAFState, kAFZipCode, kAFCountry, kAFBirthday})
        EXPECT_EQ(back.Field(number), knapi::GetAddressField(record, number)) << "field " << number;
    EXPECT_EQ(back.record.categories, 0x81u);
    // The card's e-mail line makes e-mail the preferred way, whatever the record said.
    EXPECT_EQ(back.record.preferredType, kPreferEMailType);
    EXPECT_EQ(back.Notes(), "Zeile 1\r\nZeile 2 \x7F");
}

// ---------------------------------------------------------------------------------------------------
// Values in their charsets, in their lines, and names that stay names.

TEST(VCardReader, ValuesInTheirCharsets)
{
    using namespace knapi;
    // OEM bytes of the German code page: u umlaut 0x81, the euro sign 0x7F.
    const struct {
        // Each case gives a whole card, the field to look at and the OEM text that field must
        // hold.
        const char* label;
        std::string card;
        int number;
        const char* stored;
    } cases[] = {
        {"3.0 is UTF-8", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:J\xC3\xBCrgen\r\nEND:VCARD\r\n", kAFDisplayName, "J\x81rgen"},
        {"4.0 is UTF-8", "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:J\xC3\xBCrgen \xE2\x82\xAC\r\nEND:VCARD\r\n", kAFDisplayName,
         "J\x81rgen \x7F"},
        {"3.0 that is not UTF-8 is ANSI", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:J\xFCrgen\r\nEND:VCARD\r\n", kAFDisplayName,
         "J\x81rgen"},
        {"2.1 without a charset is ANSI", Card("FN:J\xFCrgen\r\n"), kAFDisplayName, "J\x81rgen"},
        {"2.1 in UTF-8", Card("FN;CHARSET=utf-8:J\xC3\xBCrgen\r\n"), kAFDisplayName, "J\x81rgen"},
        {"2.1 after a UTF-8 byte order mark", "\xEF\xBB\xBF" + Card("FN:J\xC3\xBCrgen\r\n"), kAFDisplayName,
         "J\x81rgen"},
        {"Latin-9 euro", Card("TITLE;CHARSET=ISO-8859-15:\xA4 5\r\n"), kAFTitle, "\x7F 5"},
        {"quoted-printable UTF-8", Card("TITLE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:=E2=82=AC\r\n"), kAFTitle,
         "\x7F"},
        {"an unknown charset is ANSI", Card("FN;CHARSET=x-mac-unknown:J\xFCrgen\r\n"), kAFDisplayName, "J\x81rgen"},
        {"a number as tel: address", "BEGIN:VCARD\r\nVERSION:4.0\r\nTEL;VALUE=uri:tel:+1-555-555-5555\r\nEND:VCARD\r\n",
         kAFPhoneOffice, "+1-555-555-5555"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Read r(c.card);
        // Versions 3.0 and 4.0 default to UTF-8 and fall back to ANSI when the bytes are not valid
        // UTF-8. A 2.1 card is ANSI unless a CHARSET parameter or a UTF-8 byte order mark says
        // otherwise. An unknown charset counts as ANSI, and a tel: URI loses its scheme.
        EXPECT_EQ(r.Field(c.number), c.stored);
    }
}

TEST(VCardReader, NothingOfAValueBecomesALineOfItsOwn)
{
    using namespace knapi;
    // Each card hides "TEL;PREF:666" inside a value. Read as a line of its own, it would win the
    // office number.
    struct Case {
        const char* label;
        std::string card;
    } cases[] = {
        {"an escaped line end of a newer card",
         "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Eve\\nTEL;PREF:666\r\nTEL;WORK:1\r\nEND:VCARD\r\n"},
        {"the rest of a line longer than the reader's buffer",
         Card("NOTE:" + std::string(2100, 'n') + "TEL;PREF:666\r\nTEL;WORK:1\r\n")},
        {"a folded line beyond the buffer",
         Card("NOTE:" + std::string(2030, 'n') + "\r\n nnnnnnnnnnnnnnnnnnnnn\r\n TEL;PREF:666\r\nTEL;WORK:1\r\n")},
        {"a folded line after a quoted-printable value",
         Card("NOTE;ENCODING=QUOTED-PRINTABLE:a=\r\nb\r\n TEL;PREF:666\r\nTEL;WORK:1\r\n")},
        {"a quoted-printable line end", Card("FN;ENCODING=QUOTED-PRINTABLE:Eve=0D=0ATEL;PREF:666\r\nTEL;WORK:1\r\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Read r(c.card);
        // The office number must stay "1", and the real TEL;WORK line must not be pushed into the
        // notes as a loser. The 2100 and 2030 character notes reach past the reader's line buffer.
        EXPECT_EQ(r.Field(kAFPhoneOffice), "1");
        EXPECT_EQ(r.Notes().find("TEL;WORK"), std::string::npos) << r.Notes();
    }
    // Names and numbers are one line; the notes keep theirs.
    Read r("BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Eve\\n\\nMallory\r\nNOTE:a\\nb\r\nEND:VCARD\r\n");
    // In a name, escaped line ends become one blank, so two in a row give the single blank of "Eve
    // Mallory". The note's escaped line end becomes CR LF.
    EXPECT_EQ(r.Field(kAFDisplayName), "Eve Mallory");
    EXPECT_EQ(r.Notes(), "a\r\nb");
}

TEST(VCardReader, TheFirstCardOnly)
{
    using namespace knapi;
    Read one(Card("FN:Eins\r\n"));
    // With a single card, moreCards stays false.
    EXPECT_FALSE(one.result.moreCards);
    Read two(Card("FN:Eins\r\n") + "X-KERNO-VOICEBOX:9\r\n" + Card("FN:Zwei\r\nTEL:2\r\n"));
    // Reading stops at the first END:VCARD. moreCards reports the second card, whose FN and TEL
    // are not taken, and the X-KERNO line between the cards is ignored too.
    EXPECT_TRUE(two.result.moreCards);
    EXPECT_EQ(two.Field(kAFDisplayName), "Eins");
    EXPECT_EQ(two.Field(kAFPhoneOffice), "");
    EXPECT_EQ(two.Field(kAFVoiceBox), "");
}

TEST(VCardWriter, ValuesStayInTheirLines)
{
    using namespace knapi;
    // 90 characters plus "@example.de" make 101, too many for one line.
    const std::string longMail = std::string(90, 'm') + "@example.de";
    // Each case gives a field, its OEM text and the exact line the writer must produce for it.
    struct Case {
        const char* label;
        int number;
        std::string text; // OEM
        std::string line;  // as written
    } cases[] = {
        {"umlaut in the name", kAFDisplayName, "J\x81rgen", "FN;ENCODING=QUOTED-PRINTABLE;CHARSET=windows-1252:J=FCrgen\r\n"},
        {"line break in the title", kAFTitle, "a\r\nb", "TITLE;ENCODING=QUOTED-PRINTABLE:a=0D=0Ab\r\n"},
        {"line break in a number", kAFPhoneOffice, "1\nTEL:2", "TEL;WORK;VOICE;ENCODING=QUOTED-PRINTABLE:1=0ATEL:2\r\n"},
        {"line break in the e-mail address", kAFEMail, "a@x\r\nTEL:2",
         "EMAIL;PREF;INTERNET;ENCODING=QUOTED-PRINTABLE:a@x=0D=0ATEL:2\r\n"},
        {"line break in a user-visible category", kAFPDACategory, "x\r\ny",
         "X-KERNO-PDACATEGORY;ENCODING=QUOTED-PRINTABLE:x=0D=0Ay\r\n"},
        {"blanks at the ends", kAFDisplayName, " Bob ", "FN;ENCODING=QUOTED-PRINTABLE:=20Bob=20\r\n"},
        {"a long address folded", kAFEMail, longMail,
         "EMAIL;PREF;INTERNET:" + longMail.substr(0, 55) + "\r\n " + longMail.substr(55) + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // "EMAIL;PREF;INTERNET:" is 20 characters, so the first line of the long address holds 55
        // characters of it for 75 in all. The rest follows on a line that starts with one blank.
        const std::string card = Write(Record({{c.number, c.text.c_str()}}));
        // Prefixed with CR LF so that the match starts at the beginning of a line.
        EXPECT_NE(card.find("\r\n" + c.line), std::string::npos) << card;
        Read back(card);
        // A line break in a name or number reads back as a blank.
        const bool oneLine = c.number == kAFPhoneOffice || c.number == kAFEMail;
        std::string expected = c.text;
        if (oneLine)
            for (size_t p; (p = expected.find_first_of("\r\n")) != std::string::npos;)
                expected.replace(p, expected[p] == '\r' && expected[p + 1] == '\n' ? 2 : 1, " ");
        EXPECT_EQ(back.Field(c.number), expected);
    }
}

TEST(VCardWriter, NoLineLongerThan76OctetsAndNothingButAscii)
{
    using namespace knapi;
    // Long values of every kind, with escapes at every column and user-field names that need escaping.
    std::string mixed;
    // There are 300 characters: every 5th is an OEM umlaut, else multiples of 11 give a blank and
    // multiples of 13 give "=", and the rest are "x". Escapes, blanks and equals signs therefore
    // fall at shifting columns.
    for (int i = 0; i < 300; i++) mixed += (i % 5 == 0) ? "\x84" : (i % 11 == 0 ? " " : (i % 13 == 0 ? "=" : "x"));
    // The texts fill the record's list, with room for the reader's second copy of the name.
    const std::string name = mixed.substr(0, 40), last = mixed.substr(1, 20), first = mixed.substr(2, 20),
                      company = mixed.substr(3, 70), title = mixed.substr(4, 70), site(90, 'w'),
                      street = mixed.substr(5, 30);
    // The site of 90 "w" has nothing to escape and must be folded plainly.
    AddressRecord record = Record({{kAFDisplayName, name.c_str()}, {kAFLastName, last.c_str()},
                                   {kAFFirstName, first.c_str()}, {kAFCompany, company.c_str()},
                                   {kAFTitle, title.c_str()}, {kAFWebSite, site.c_str()}, {kAFStreet, street.c_str()}});
    // A long name with blanks, a 59-byte name of non-ASCII bytes, and a name with ":" and ";", all
    // of which need escaping in the property name.
    const std::vector<VCardUserField> fields = {
        {"Mein langer Feldname mit Leerzeichen", std::string(200, '\xE4')},
        {std::string(59, '\xDF'), "kurz"},
        {"a:b;c", "v"},
    };
    const std::string card = Write(record, mixed.c_str(), fields);
    size_t at = 0;
    // Walks the card line by line. Every line, the last included, must end in CR LF.
    while (at < card.size()) {
        const size_t end = card.find("\r\n", at);
        ASSERT_NE(end, std::string::npos);
        const std::string line = card.substr(at, end - at);
        EXPECT_LE(line.size(), 76u) << line;
        // Every byte must be below 0x80, so anything else has to be escaped or encoded.
        for (char ch : line) EXPECT_LT(static_cast<unsigned char>(ch), 0x80u) << line;
        at = end + 2;
    }
    // Read with fields, so the three user fields come back in the order they were written.
    Read back(card, true);
    for (const auto& f : {std::make_pair(kAFDisplayName, name), std::make_pair(kAFLastName, last),
                          std::make_pair(kAFFirstName, first), std::make_pair(kAFCompany, company),
                          std::make_pair(kAFTitle, title), std::make_pair(kAFWebSite, site),
                          std::make_pair(kAFStreet, street)})
        EXPECT_EQ(back.Field(f.first), f.second) << "field " << f.first;
    EXPECT_EQ(back.Notes(), mixed);
    ASSERT_EQ(back.fields.count, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(std::string(back.fields.items[i]->name), fields[i].first);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(back.fields.items[i]->value)), fields[i].second);
    }
}

TEST(VCardWriter, UserFieldNamesAreXNames)
{
    // Letters stay as they are. The blank, dash, dot, colon and non-ASCII bytes shown each become
    // a dash followed by the byte's two uppercase hexadecimal digits: the blank gives -20, the dot
    // -2E.
    const struct {
        const char* name;
        const char* xname;
    } cases[] = {
        {"Farbe", "Farbe"},
        {"Mein Feld", "Mein-20Feld"},
        {"Kunden-Nr.", "Kunden-2DNr-2E"},
        {"Gr\xF6\xDF" "e", "Gr-F6-DFe"},
        {"a:b", "a-3Ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string card = Write(Record({}), nullptr, {{c.name, "v"}});
        EXPECT_NE(card.find(std::string("\r\nX-KOL-FIELD-") + c.xname + ";ENCODING=QUOTED-PRINTABLE:v\r\n"),
                  std::string::npos)
            << card;
        Read back(card, true);
        ASSERT_EQ(back.fields.count, 1);
        // The reader turns the X-name back into the exact bytes of the name that was written.
        EXPECT_STREQ(back.fields.items[0]->name, c.name);
    }
    // Cards of older writers have names as they stood.
    Read old(Card("X-KOL-FIELD-Kunden-Nr:1\r\n"), true);
    ASSERT_EQ(old.fields.count, 1);
    EXPECT_STREQ(old.fields.items[0]->name, "Kunden-Nr");
}
