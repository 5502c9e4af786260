#include "itemchecksum.h"

#include <zlib.h>

#include <cstdio>

namespace {

// Numbers are formatted here, never the record's texts, so a "%" in a subject is just a character.
class Joined {
public:
    void Text(std::string_view text) { m_text.append(text.data(), text.size()); }
    void Number(int32_t value)
    {
        char digits[16];
        std::snprintf(digits, sizeof digits, "%ld", static_cast<long>(value));
        m_text += digits;
    }
    void Time(const ChecksumTime& time)
    {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%lu%lu", static_cast<unsigned long>(time.High),
                      static_cast<unsigned long>(time.Low));
        m_text += digits;
    }
    std::string Take() { return std::move(m_text); }

private:
    std::string m_text;
};

std::string_view WithoutTrailingLineBreaks(std::string_view text)
{
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.remove_suffix(1);
    return text;
}

} // namespace

std::string ChecksumText(const ContactChecksumFields& contact)
{
    Joined text;
    // The notes (the last text) travel whole, but their trailing line breaks are left out of the
    // checksum, as they always were: the checksums stored in the ID files stay valid.
    for (int i = 0; i < ContactChecksumTextCount; ++i)
        text.Text(i == ContactChecksumTextCount - 1 ? WithoutTrailingLineBreaks(contact.Texts[i]) : contact.Texts[i]);
    return text.Take();
}

std::string ChecksumText(const TaskChecksumFields& task)
{
    Joined text;
    text.Text(task.Body);
    text.Text(task.Subject);
    text.Time(task.Start);
    text.Time(task.Due);
    text.Number(task.ReminderSet);
    text.Time(task.ReminderTime);
    text.Number(task.Importance);
    text.Number(task.Complete);
    return text.Take();
}

std::string ChecksumText(const AppointmentChecksumFields& a)
{
    Joined text;
    text.Text(a.Body);
    text.Text(a.Subject);
    text.Text(a.Location);
    text.Number(a.ReminderSet);
    text.Number(a.ReminderLead);
    // An all-day appointment's times are whole days that each side may store differently.
    if (a.AllDay == 0) {
        text.Time(a.Start);
        text.Time(a.End);
    }
    text.Number(a.BusyStatus);
    text.Number(a.Sensitivity);
    text.Number(a.AllDay);
    text.Number(a.Recurring);
    text.Text(a.Attendees);
    if (a.Recurring == 1) {
        text.Number(a.NoEndDate);
        text.Time(a.PatternEnd);
        text.Number(a.DayOfMonth);
        text.Number(a.DayOfWeekMask);
        text.Number(a.Instance);
        text.Number(a.Interval);
        text.Number(a.MonthOfYear);
        text.Number(a.RecurrenceType);
    }
    return text.Take();
}

uint32_t ChecksumOfText(std::string_view text)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    const Bytef* data = reinterpret_cast<const Bytef*>(text.data());
    size_t left = text.size();
    // zlib takes a 32-bit length; long notes are fed in pieces.
    while (left > 0) {
        const uInt piece = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
        crc = crc32(crc, data, piece);
        data += piece;
        left -= piece;
    }
    return static_cast<uint32_t>(crc);
}
