// The content checksums of the device's contact, task and appointment records: the joined text and
// its CRC-32, the fields that count and those that do not.
#include "devicerecords.h"
#include "contactfields.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

// Splits a 64-bit value into a FILETIME, the low 32 bits first, then the high.
FILETIME Ft(unsigned long long value) { return {DWORD(value), DWORD(value >> 32)}; }

TEST(DeviceRecordChecksum, TaskTextAndCrc)
{
    CDeviceTask task;
    task.Subject = L"abc";
    task.Importance = 1;
    // The text is the subject "abc", seven zero digits from the untouched fields, then Importance
    // 1 and Complete 0; these last two groups sit where NegativeNumbers shows -1 and -2147483648.
    EXPECT_EQ(ChecksumText(task), L"abc000000010");
    EXPECT_EQ(task.CalcCRC(), 1749734779u); // zlib.crc32(b"abc000000010")
}

TEST(DeviceRecordChecksum, EmptyRecordsAndClear)
{
    CDeviceContact contact;
    // An empty contact expects 0, the CRC-32 of no bytes, while an empty appointment already
    // yields ten zero digits below.
    EXPECT_EQ(contact.CalcCRC(), 0u);
    contact.LastName = L"Meyer";
    contact.Oid = 5;
    contact.Checksum = 9;
    contact.Deleted = 1;
    // Clear must reset the texts and also the identifier, checksum and deleted fields.
    contact.Clear();
    EXPECT_EQ(contact.LastName, L"");
    EXPECT_EQ(contact.Oid | contact.Checksum | contact.Deleted, 0);
    CDeviceAppointment date;
    EXPECT_EQ(ChecksumText(date), L"0000000000");
}

TEST(DeviceRecordChecksum, ContactTitlePrecedesSalutation)
{
    CDeviceContact contact;
    contact.LastName = L"L";
    contact.Salutation = L"S";
    contact.Title = L"T";
    contact.Street = L"R";
    // The text goes LastName, Title, Salutation, Street, although ContactTexts lists Salutation
    // (index 5) before Title (index 6), so the checksum order is not the table's order.
    EXPECT_EQ(ChecksumText(contact), L"LTSR");
}

TEST(DeviceRecordChecksum, ContactIdentifiersDoNotCount)
{
    CDeviceContact a, b;
    a.FirstName = b.FirstName = L"Anna";
    b.Oid = 77;
    b.ServerID = L"\\u\\addr\\1";
    b.Deleted = 1;
    // Oid, ServerID and Deleted differ between a and b, yet the CRCs match.
    EXPECT_EQ(a.CalcCRC(), b.CalcCRC());
}

TEST(DeviceRecordChecksum, ContactTextTags)
{
    // The tags rise by 0x10 per entry, with gaps: 0x40000130 at index 18 is followed by 0x40000150
    // at 19, and 0x40000170 at 21 by 0x40000190 at 22.
    EXPECT_EQ(ContactTexts[0].tag, 0x40000010u);
    EXPECT_EQ(ContactTexts[18].tag, 0x40000130u);
    EXPECT_EQ(ContactTexts[19].tag, 0x40000150u);
    EXPECT_EQ(ContactTexts[21].tag, 0x40000170u);
    EXPECT_EQ(ContactTexts[22].tag, 0x40000190u);
    EXPECT_EQ(ContactTexts[5].member, &CDeviceContact::Salutation);
    EXPECT_EQ(ContactTexts[6].member, &CDeviceContact::Title);
}

TEST(DeviceRecordChecksum, AllDayAppointmentIgnoresItsTimes)
{
    CDeviceAppointment a;
    a.Subject = L"Holiday";
    a.AllDay = 1;
    a.Start = Ft(133485408000000000ULL);
    // With AllDay 1 the start and end do not enter the text, so changing both leaves this CRC as
    // it was.
    const DWORD before = a.CalcCRC();
    a.Start = Ft(1);
    a.End = Ft(0xFFFFFFFF80000000ULL);
    EXPECT_EQ(a.CalcCRC(), before);
    a.AllDay = 0;
    EXPECT_NE(a.CalcCRC(), before);
    // With AllDay 0 the times appear, each as high word then low word in unsigned decimal: Start
    // Ft(1) as "0" "1", and End as "4294967295" "2147483648".
    EXPECT_EQ(ChecksumText(a), L"Holiday00" L"01" L"42949672952147483648" L"0000");
}

TEST(DeviceRecordChecksum, PatternCountsOnlyWhenRecurring)
{
    CDeviceAppointment a;
    a.Subject = L"Once";
    // The pattern fields are set while Recurring is still 0, so the CRC must not change.
    const DWORD plain = a.CalcCRC();
    a.DayOfMonth = 17;
    a.MonthOfYear = 5;
    a.RecurrenceType = 5;
    a.NoEndDate = 1;
    a.PatternEnd = Ft(5);
    EXPECT_EQ(a.CalcCRC(), plain);
    a.Recurring = 1;
    // no end, pattern end (high, low), day of month, mask, instance, interval, month, type.
    EXPECT_EQ(ChecksumText(a), L"Once" L"00" L"0000" L"0001" L"" L"1" L"05" L"17" L"0" L"0" L"0" L"5" L"5");
    a.Recurring = 2; // only the value 1 brings the pattern in
    EXPECT_EQ(ChecksumText(a), L"Once" L"00" L"0000" L"0002");
}

TEST(DeviceRecordChecksum, NegativeNumbersAreSigned)
{
    CDeviceTask task;
    task.Importance = -1;
    task.Complete = LONG(0x80000000);
    // LONG fields print signed, Importance -1 as "-1" and Complete 0x80000000 as "-2147483648",
    // whereas FILETIME words print unsigned.
    EXPECT_EQ(ChecksumText(task), L"0000" L"0" L"00" L"-1" L"-2147483648");
}

// Driven by check_device_checksums.py, which computes the expected checksums with zlib on the Linux
// side: the cases come from a file, and the checksums go back into one. Skipped when run on its own.
TEST(DeviceChecksumReference, ComputesTheCases)
{
    const char* folder = getenv("QUILLMATE_CHECKSUM_CASES_DIR");
    if (!folder) GTEST_SKIP() << "run by check_device_checksums.py";
    // cases.txt is read from this folder and results.txt is written to it.
    const std::string dir = std::string(folder) + "\\";
    std::ifstream cases(dir + "cases.txt");
    ASSERT_TRUE(cases.good());
    std::ofstream results(dir + "results.txt");
    ASSERT_TRUE(results.good());

    // After the leading "x", each two hexadecimal digits make one byte, so "x6162" gives "ab"; a
    // lone trailing digit is ignored, and the bytes are turned into UTF-16 with code page 1252.
    auto textValue = [](const std::string& value) {
        // "x" and the bytes (ANSI) in hexadecimal.
        std::string bytes;
        for (size_t i = 1; i + 1 < value.size(); i += 2) bytes += char(std::stoi(value.substr(i, 2), nullptr, 16));
        std::wstring wide(bytes.size(), L'\0');
        // A bare "x" gives an empty string without calling the conversion, and a failed conversion
        // (n of 0) also gives an empty string.
        int n = bytes.empty() ? 0
                              : MultiByteToWideChar(1252, 0, bytes.data(), int(bytes.size()), &wide[0], int(wide.size()));
        wide.resize(n > 0 ? n : 0);
        return wide;
    };
    std::string line;
    int count = 0;
    // Each line holds a case name, a kind, then field=value pairs that fill one fresh record.
    while (std::getline(cases, line)) {
        std::istringstream words(line);
        std::string name, kind, pair;
        words >> name >> kind;
        CDeviceContact contact;
        CDeviceTask task;
        CDeviceAppointment date;
        // The maps point at members of the record of this line's kind, so a single loop can set
        // any field by its name.
        std::map<std::string, std::wstring*> texts;
        std::map<std::string, LONG*> numbers;
        std::map<std::string, FILETIME*> times;
        if (kind == "contact") {
            texts = {{"DisplayName", &contact.DisplayName}, {"MiddleName", &contact.MiddleName},
                     {"Company", &contact.Company},         {"FirstName", &contact.FirstName},
                     {"LastName", &contact.LastName},       {"Salutation", &contact.Salutation},
                     {"Title", &contact.Title},             {"Street", &contact.Street},
                     {"PostalCode", &contact.PostalCode},   {"City", &contact.City},
                     {"Country", &contact.Country},         {"State", &contact.State},
                     {"PhoneOffice", &contact.PhoneOffice}, {"PhonePrivate", &contact.PhonePrivate},
                     {"PhoneMobile", &contact.PhoneMobile}, {"Fax", &contact.Fax},
                     {"Fax2", &contact.Fax2},               {"EMail", &contact.EMail},
                     {"EMail2", &contact.EMail2},           {"SMSNumber", &contact.SMSNumber},
                     {"WebSite", &contact.WebSite},         {"Birthday", &contact.Birthday},
                     {"Notes", &contact.Notes},             {"ServerID", &contact.ServerID}};
            numbers = {{"Oid", &contact.Oid}};
        } else if (kind == "task") {
            texts = {{"Subject", &task.Subject}, {"Body", &task.Body}, {"ServerID", &task.ServerID}};
            numbers = {{"Oid", &task.Oid},
                       {"ReminderSet", &task.ReminderSet},
                       {"Importance", &task.Importance},
                       {"Complete", &task.Complete}};
            times = {{"ReminderTime", &task.ReminderTime}, {"StartDate", &task.StartDate}, {"DueDate", &task.DueDate}};
        } else {
            // Any kind other than contact or task must be appointment, or the test fails here.
            ASSERT_EQ(kind, "appointment") << line;
            texts = {{"Subject", &date.Subject},     {"Body", &date.Body},           {"Location", &date.Location},
                     {"Categories", &date.Categories}, {"Attendees", &date.Attendees}, {"ServerID", &date.ServerID}};
            numbers = {{"Oid", &date.Oid},
                       {"ReminderSet", &date.ReminderSet},
                       {"ReminderMinutes", &date.ReminderMinutes},
                       {"BusyStatus", &date.BusyStatus},
                       {"Sensitivity", &date.Sensitivity},
                       {"AllDay", &date.AllDay},
                       {"Recurring", &date.Recurring},
                       {"DayOfMonth", &date.DayOfMonth},
                       {"DayOfWeekMask", &date.DayOfWeekMask},
                       {"MonthOfYear", &date.MonthOfYear},
                       {"Interval", &date.Interval},
                       {"Instance", &date.Instance},
                       {"RecurrenceType", &date.RecurrenceType},
                       {"NoEndDate", &date.NoEndDate}};
            times = {{"Start", &date.Start}, {"End", &date.End}, {"PatternEnd", &date.PatternEnd}};
        }
        while (words >> pair) {
            const size_t eq = pair.find('=');
            ASSERT_NE(eq, std::string::npos) << pair;
            const std::string field = pair.substr(0, eq), value = pair.substr(eq + 1);
            // A name is looked up among the texts, then the numbers, then the times; numbers are
            // parsed as 64-bit and narrowed to LONG, times parsed unsigned and split by Ft, and a
            // name found in none of them fails the test.
            if (texts.count(field))
                *texts[field] = textValue(value);
            else if (numbers.count(field))
                *numbers[field] = LONG(std::stoll(value));
            else if (times.count(field))
                *times[field] = Ft(std::stoull(value));
            else
                FAIL() << "unknown field " << field << " of " << name;
        }
        const DWORD crc = kind == "contact" ? contact.CalcCRC() : kind == "task" ? task.CalcCRC() : date.CalcCRC();
        // One result line per case, "name crc", with the CRC in decimal.
        results << name << " " << crc << "\n";
        count++;
    }
    // An empty cases file counts as a failure, not a pass.
    EXPECT_GT(count, 0);
}

} // namespace
