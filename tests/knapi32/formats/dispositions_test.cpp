// Disposition notifications, delivery receipts and job status mails: the subject and marks their
// entries get.
#include "formats/mailimport/dispositions.h"
#include <gtest/gtest.h>
#include <string>

using namespace knapi;

namespace {

HeaderSlots Slots(const std::string& message, MailInput& input)
{
    // input must outlive the returned slots, since later calls read the message body through it.
    input.Assign(message);
    HeaderSlots slots;
    slots.Clear();
    ReadMessageHeader(input, slots, nullptr);
    return slots;
}

// Builds a two-part report: a plain text part, then a disposition-notification part. withId adds
// the Original-Message-ID line, and the disposition line closes that part.
std::string Report(const char* disposition, bool withId)
{
    return std::string("Subject: Gelesen\r\nMIME-Version: 1.0\r\n"
                       "Content-Type: multipart/report; report-type=disposition-notification; boundary=r\r\n\r\n"
                       "--r\r\nContent-Type: text/plain\r\n\r\nDisplayed.\r\n"
                       "--r\r\nContent-Type: message/disposition-notification\r\n\r\n"
                       "Reporting-UA: x\r\n") +
           (withId ? "Original-Message-ID: <KOVX123@example.org>\r\n" : "") + "Disposition: " + disposition +
           "\r\n\r\n--r--\r\n";
}

TEST(Dispositions, TheDispositionWordIsMatchedWhole)
{
    struct Row {
        const char* label;
        const char* disposition;
        bool withId;
        int index;
        const char* subject;
    } rows[] = {
        {"displayed", "automatic-action/MDN-sent-automatically; displayed", true, 1,
         "Disposition Notification (DISPLAYED)"},
        {"without the original id the subject stays", "manual-action/MDN-sent-manually; displayed", false, 1,
         "Gelesen"},
        {"reminder copy is not the reminder", "manual-action/MDN-sent-manually; X-KOVX-REMINDERCOPY", true, 9,
         "Disposition Notification (X-KOVX-REMINDERCOPY)"},
        {"reminder", "manual-action/MDN-sent-manually; x-kovx-reminder", true, 6,
         "Disposition Notification (X-KOVX-REMINDER)"},
        {"deleted with a modifier", "manual-action/MDN-sent-manually; deleted/error", true, 4,
         "Disposition Notification (DELETED)"},
        {"no semicolon", "displayed", true, 0, "Gelesen"},
        {"unknown word", "a/b; undisplayed", true, 0, "Gelesen"},
    };
    // CheckDeliveryReceipt finds no receipt in these reports, so index stays 0.
    // ReadDispositionNotification then sets it from the word after the semicolon, matched whole
    // and without regard to case.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        MailInput input;
        const HeaderSlots slots = Slots(Report(row.disposition, row.withId), input);
        Disposition d = CheckDeliveryReceipt(input, slots);
        EXPECT_EQ(d.index, 0);
        ReadDispositionNotification(input, 0, d);
        EXPECT_EQ(d.index, row.index);
        // The entry subject names the upper-cased word and drops a modifier after '/'. Without
        // Original-Message-ID the mail's own subject stays even though index is set.
        EXPECT_EQ(EntrySubject(slots, d), row.subject);
    }
}

TEST(Dispositions, DeliveryReceiptsByTheirSubject)
{
    struct Row {
        const char* label;
        const char* subject;
        const char* messageId;
        int index;
    } rows[] = {
        {"Delivered", "Delivered: Angebot", "<KOVX42@example.org>", 10},
        {"German, lower case", "\xFC" "bermittelt: Angebot", " <KOVX42@example.org>", 10},
        {"German, capital", "=?iso-8859-1?Q?=DCbermittelt:?= Angebot", "<KOVX42@example.org>", 10},
        {"a foreign message id", "Delivered: Angebot", "<abc@example.org>", 0},
        {"another subject", "Re: Angebot", "<KOVX42@example.org>", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        MailInput input;
        // Only the subject and the Message-ID are given, so CheckDeliveryReceipt must decide from
        // these two headers alone.
        const HeaderSlots slots =
            Slots(std::string("Subject: ") + row.subject + "\r\nMessage-ID: " + row.messageId + "\r\n\r\nbody\r\n", input);
        const Disposition d = CheckDeliveryReceipt(input, slots);
        // A delivered prefix counts in English or German, whether raw Latin-1 or encoded per RFC
        // 2047, and a space before the id is accepted. A foreign message id or another subject
        // gives index 0.
        EXPECT_EQ(d.index, row.index);
        if (row.index) EXPECT_EQ(EntrySubject(slots, d), "Disposition Notification (X-KOVX-RECEIVED)");
    }
}

TEST(Dispositions, JobStatusMails)
{
    struct Row {
        const char* label;
        const char* subject;
        const char* status;
        uint32_t flags;
        int code;
        const char* entrySubject;
    } rows[] = {
        {"done in any case", "Auftrag 1", "done", 0x80000, 3, "Auftrag 1"},
        {"IHS subject", "IHS-Auftrag 2", "REJECTED", 0x20000000, 2, "Auftrag 2"},
        {"an unknown status", "Auftrag 3", "DONE!", 0x80000, -1, "Auftrag 3"},
    };
    // The message-type header marks each row as a job status mail. The status is matched without
    // regard to case: "done" gives code 3, while "DONE!" gives -1 yet still sets flags.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        MailInput input;
        const HeaderSlots slots = Slots(std::string("Subject: ") + row.subject +
                                            "\r\nX-Porlix-MessageType: JobStatus\r\nX-Porlix-JobStatus: " + row.status +
                                            "\r\n\r\n",
                                        input);
        EXPECT_TRUE(IsJobStatusMail(slots));
        EXPECT_EQ(JobStatusFlags(slots), row.flags);
        EXPECT_EQ(JobStatusCode(slots), row.code);
        // An empty Disposition gives the mail's subject; in the second row, the prefix before the
        // hyphen is dropped.
        EXPECT_EQ(EntrySubject(slots, Disposition()), row.entrySubject);
    }
}

} // namespace
