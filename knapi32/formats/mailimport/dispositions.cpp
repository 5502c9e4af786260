/*
 * Decides how a reply to this system's own mail is filed. CheckDeliveryReceipt and
 * ReadDispositionNotification fill a Disposition, an index into kDispositionWords plus the
 * notified Message-ID, and EntrySubject turns that into the entry's subject. The job status
 * helpers read only the header slots. Both readers move the shared MailInput and put it back where
 * they found it, so they can run in the middle of another pass.
 */
#include "formats/mailimport/dispositions.h"

#include <cstring>

#include "formats/mailimport/mailtext.h"

namespace knapi {

const char* const kDispositionWords[kDispositionWordCount] = {
    "NONE", "DISPLAYED", "X-KOVX-MOVED", "X-KOVX-COPIED", "DELETED", "X-KOVX-SHORTCUT", "X-KOVX-REMINDER",
    "X-KOVX-FORWARDED", "X-KOVX-PURGED", "X-KOVX-REMINDERCOPY", "X-KOVX-RECEIVED", "DISPATCHED", "PROCESSED",
    "DENIED", "FAILED", "X-KOVX-REPLIED",
};

namespace {

// Position of "X-KOVX-RECEIVED" in kDispositionWords.
const int kReceivedIndex = 10;

// A character that may stand inside a disposition word.
bool WordChar(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The OEM upper and lower case of the German word for "delivered:".
bool IsGermanReceipt(const char* subject)
{
    const unsigned char u = (unsigned char)subject[0];
    return (u == 0x81 || u == 0x9A) && StartsWithAscii(subject + 1, "bermittelt: ");
}

} // namespace

Disposition CheckDeliveryReceipt(MailInput& input, const HeaderSlots& slots)
{
    Disposition result;
    const char* subject = slots.Get(kSlotSubject);
    // The subject test comes first, so an ordinary mail costs no scan of the input.
    if (!StartsWithAscii(subject, "Delivered: ") && !IsGermanReceipt(subject)) return result;
    const size_t saved = input.Tell();
    // The whole input is scanned from its start, body lines included. The first Message-ID line
    // whose value, past blanks and '<', begins with "KOVX" is taken.
    input.Seek(0);
    char line[kHeaderLineSize];
    while (input.ReadLine(line, sizeof line)) {
        if (!StartsWithAscii(line, "Message-ID: ")) continue;
        const char* value = line + 12;
        const char* p = value + strspn(value, " <");
        if (!StartsWithAscii(p, "KOVX")) continue;
        // The stored id is the rest of the line from just after the keyword, brackets included,
        // and at most 254 characters.
        result.messageId.assign(value, strcspn(value, "\r\n"));
        if (result.messageId.size() > 254) result.messageId.resize(254);
        result.index = kReceivedIndex;
        break;
    }
    input.Seek(saved);
    return result;
}

void ReadDispositionNotification(MailInput& input, size_t start, Disposition& disposition)
{
    const size_t saved = input.Tell();
    input.Seek(start);
    char line[kHeaderLineSize];
    bool found = false;
    // The Content-Type keyword may stand anywhere in the line, as in a part header; only the first
    // such line counts.
    while (!found && input.ReadLine(line, sizeof line)) {
        const char* type = FindAscii(line, "Content-Type:");
        if (type && StartsWithAscii(type + 13 + strspn(type + 13, " \t"), "message/disposition-notification"))
            found = true;
    }
    int seen = 0;
    // Unfolded lines after that one are read. An empty line does not end the loop: only the end of
    // the input does, or two of the wanted lines, repeats counted.
    while (found && seen < 2 && ReadHeaderLine(input, line, sizeof line, true)) {
        if (StartsWithAscii(line, "Original-Message-ID:")) {
            const char* p = line + 20;
            p += strspn(p, " \t<");
            disposition.messageId.assign(p, strcspn(p, ">\r\n"));
            if (disposition.messageId.size() > 254) disposition.messageId.resize(254);
            ++seen;
        } else if (StartsWithAscii(line, "Disposition:")) {
            ++seen;
            const char* semicolon = strchr(line, ';');
            if (!semicolon) continue;
            // These are the words after the first semicolon. The lowest index among them wins, so
            // "DELETED PROCESSED" gives 4, not 12.
            const char* rest = semicolon + strspn(semicolon, " ;\t");
            // The words of the rest, each compared whole: "X-KOVX-REMINDERCOPY" is not "X-KOVX-REMINDER".
            int best = -1;
            for (const char* p = rest; *p;) {
                while (*p && !WordChar(*p)) ++p;
                const char* end = p;
                while (*end && WordChar(*end)) ++end;
                const std::string word(p, size_t(end - p));
                for (int i = 0; i < kDispositionWordCount; ++i)
                    if (EqualsAscii(word.c_str(), kDispositionWords[i]) && (best < 0 || i < best)) best = i;
                p = end;
            }
            // Without a known word, the index stays as the caller set it.
            if (best >= 0) disposition.index = best;
        }
    }
    input.Seek(saved);
}

std::string EntrySubject(const HeaderSlots& slots, const Disposition& disposition)
{
    // A notification needs both a word other than "NONE" and the id; otherwise the mail keeps its
    // own subject.
    if (disposition.index != 0 && !disposition.messageId.empty())
        return std::string("Disposition Notification (") + kDispositionWords[disposition.index] + ")";
    const char* subject = slots.Get(kSlotSubject);
    if (IsJobStatusMail(slots) && StartsWithAscii(subject, "IHS-")) return subject + 4;
    return subject;
}

bool IsJobStatusMail(const HeaderSlots& slots)
{
    return EqualsAscii(slots.Get(kSlotMessageType), "JobStatus");
}

uint32_t JobStatusFlags(const HeaderSlots& slots)
{
    if (!IsJobStatusMail(slots)) return 0;
    // The bit depends on whether the subject carries the "IHS-" prefix that EntrySubject strips.
    return StartsWithAscii(slots.Get(kSlotSubject), "IHS-") ? 0x20000000u : 0x80000u;
}

int JobStatusCode(const HeaderSlots& slots)
{
    static const char* const kWords[] = {"ACCEPTED", "ACTIVE", "REJECTED", "DONE"};
    // The position in the list is the code: "DONE" gives 3.
    for (int i = 0; i < 4; ++i)
        if (EqualsAscii(slots.Get(kSlotJobStatus), kWords[i])) return i;
    return -1;
}

} // namespace knapi
