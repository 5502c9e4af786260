// The sample data of a new handheld. Every value is fixed, so two handhelds made by "handheld init"
// hold the same items and the tests can name what they expect.
#include "dates.h"
#include "mailstore.h"
#include "pimstore.h"
#include "tool.h"

namespace handheld {

namespace {

// One row of a seed message's recipient list; type goes into the recipient-type property
// unchanged.
struct SeedRecipient {
    int type; // 1 to, 2 cc, 3 bcc
    const wchar_t* name;
    const wchar_t* address;
};

// A file to attach: the name becomes the attachment's file name property, and data is both
// measured for the size property and written as the attachment's content.
struct SeedAttachment {
    const wchar_t* fileName;
    std::string data;
};

// Everything SeedMails needs for one message; folder is matched against the display names of the
// new store's folders.
struct SeedMail {
    const wchar_t* folder;
    const wchar_t* senderName;
    const wchar_t* senderAddress;
    const wchar_t* subject;
    const wchar_t* body;
    CalendarTime delivered; // UTC
    int importance;         // 0 low, 1 normal, 2 high
    int flags;              // 1 read
    std::vector<SeedRecipient> recipients;
    std::vector<SeedAttachment> attachments;
};

// Returns a 256-byte string holding each value from 0 to 255 in ascending order.
std::string BinarySample()
{
    // Every byte value once, zero bytes included, so a copy that stops at a zero or converts line
    // ends shows.
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}

// Six messages across Inbox, Sent Items, Deleted Items and Outbox; their delivery times do not
// follow the order they are created in, so a listing sorted by date differs from creation order.
std::vector<SeedMail> Mails()
{
    // The device's own user as a plain to-recipient, reused in most messages' lists.
    const SeedRecipient user = {1, L"Quill User", L"user@example.com"};
    // Fields follow SeedMail's order; the first message carries a cc recipient and two
    // attachments, one text and one binary, and the second carries non-ASCII names and text.
    return {
        {L"Inbox", L"Anna Berger", L"Anna Berger <anna.berger@example.com>", L"Quarterly figures",
         L"Hello,\r\n\r\nthe figures are attached.\r\n\r\nAnna", {2024, 3, 4, 9, 15, 0}, 2, 1,
         {user, {2, L"Carl Dorn", L"carl.dorn@example.com"}},
         {{L"figures.csv", "quarter;revenue\r\nQ1;1200\r\nQ2;1350\r\n"}, {L"chart.bin", BinarySample()}}},
        {L"Inbox", L"J\u00FCrgen M\u00FCller", L"J\u00FCrgen M\u00FCller <juergen.mueller@example.de>",
         L"Gr\u00FC\u00DFe aus M\u00FCnchen", L"Sch\u00F6ne Gr\u00FC\u00DFe, bis bald!\r\nJ\u00FCrgen",
         {2024, 3, 5, 17, 40, 30}, 1, 0, {user}, {}},
        {L"Inbox", L"Carl Dorn", L"Carl Dorn <carl.dorn@example.com>", L"Meeting notes",
         L"Notes of Monday's meeting:\r\n- budget agreed\r\n- next review in April", {2024, 3, 6, 8, 0, 0}, 0, 1,
         {user, {1, L"Anna Berger", L"anna.berger@example.com"}}, {}},
        {L"Sent Items", L"Quill User", L"Quill User <user@example.com>", L"Re: Quarterly figures",
         L"Thank you, Anna.", {2024, 3, 4, 10, 2, 0}, 1, 1,
         {{1, L"Anna Berger", L"anna.berger@example.com"}, {3, L"Archive", L"archive@example.com"}}, {}},
        {L"Deleted Items", L"News Desk", L"News Desk <news@example.org>", L"Old newsletter",
         L"This week's news.", {2024, 2, 20, 6, 30, 0}, 1, 1, {user}, {}},
        {L"Outbox", L"Quill User", L"Quill User <user@example.com>", L"Order confirmation",
         L"Please confirm the order of 12 pens.", {2024, 3, 6, 12, 0, 0}, 1, 0,
         {{1, L"Stationery Shop", L"orders@shop.example.com"}}, {}},
    };
}

// Creates a store named "ActiveSync", then one message per Mails entry in the folder of that name;
// the first failure ends the call and messages already made remain.
Status SeedMails(const Handheld& handheld)
{
    MessageStore mail(handheld);
    StoreRecord store;
    Status s = mail.CreateStore(L"ActiveSync", &store);
    if (s != Status::ok) return s;
    std::vector<FolderRecord> folders;
    // Listed once, right after the store is made, so every seed folder name must be among the
    // folders the new store starts with.
    s = mail.ListFolders(store.id, &folders);
    if (s != Status::ok) return s;
    for (const SeedMail& seed : Mails()) {
        const FolderRecord* folder = nullptr;
        for (const FolderRecord& f : folders) {
            // Exact, case-sensitive comparison; the loop does not stop at a match, so with two
            // equal display names the later folder is used.
            if (f.DisplayName() == seed.folder) folder = &f;
        }
        if (!folder) return Status::notFound;
        MessageRecord message;
        // The message is created empty first; properties, recipients and attachment records are
        // all filled in by the one update that follows.
        s = mail.CreateMessage(folder->id, &message);
        if (s != Status::ok) return s;
        s = mail.UpdateMessage(message.id, [&](MessageRecord& m) {
            m.props.Set(PropValue::Text(tag::MessageClass, L"IPM.Note"));
            m.props.Set(PropValue::Text(tag::SenderName, seed.senderName));
            m.props.Set(PropValue::Text(tag::SenderEmailAddress, seed.senderAddress));
            m.props.Set(PropValue::Text(tag::Subject, seed.subject));
            m.props.Set(PropValue::Text(tag::Body, seed.body));
            // The UTC calendar time becomes a FILETIME count stored as a 64-bit number.
            m.props.Set(PropValue::Number(tag::DeliveryTime, static_cast<int64_t>(FileTimeFrom(seed.delivered))));
            m.props.Set(PropValue::Number(tag::Importance, seed.importance));
            m.props.Set(PropValue::Number(tag::MessageFlags, seed.flags));
            for (const SeedRecipient& r : seed.recipients) {
                PropList row;
                row.Set(PropValue::Number(tag::RecipientType, r.type));
                row.Set(PropValue::Text(tag::DisplayName, r.name));
                row.Set(PropValue::Text(tag::EmailAddress, r.address));
                m.recipients.push_back(row);
            }
            for (const SeedAttachment& a : seed.attachments) {
                AttachmentRecord& att = m.AddAttachment();
                att.props.Set(PropValue::Text(tag::AttachFilename, a.fileName));
                // Taken from the seed data's length before the content itself is written.
                att.props.Set(PropValue::Number(tag::AttachSize, static_cast<int64_t>(a.data.size())));
            }
            return true;
        }, &message);
        if (s != Status::ok) return s;
        // Content is written after the update, using the attachment numbers read from message
        // afterwards; this relies on message.attachments keeping the order in which AddAttachment
        // was called.
        for (size_t i = 0; i < seed.attachments.size(); ++i) {
            s = mail.WriteAttachmentData(message.id, message.attachments[i].number, seed.attachments[i].data);
            if (s != Status::ok) return s;
        }
    }
    return Status::ok;
}

// Builds an OLE date from the calendar fields; hour and minute default to zero, so At(2024, 3, 7)
// is midnight at the start of that day.
double At(int y, int mo, int d, int h = 0, int mi = 0)
{
    CalendarTime t;
    t.year = y;
    t.month = mo;
    t.day = d;
    t.hour = h;
    t.minute = mi;
    return OleDateFrom(t);
}

// Three contacts with different field sets: business details, home details with a second e-mail
// address, and extra name parts with a pager number.
Status SeedContacts(const PimStore& pim)
{
    Item anna = Item::New(ItemKind::contact);
    anna.fields.SetText(L"FileAs", L"Berger, Anna");
    anna.fields.SetText(L"FirstName", L"Anna");
    anna.fields.SetText(L"LastName", L"Berger");
    anna.fields.SetText(L"Title", L"Dr.");
    anna.fields.SetText(L"CompanyName", L"Berger & Partner");
    anna.fields.SetText(L"BusinessTelephoneNumber", L"+49 30 1234567");
    anna.fields.SetText(L"MobileTelephoneNumber", L"+49 170 7654321");
    anna.fields.SetText(L"BusinessFaxNumber", L"+49 30 1234568");
    anna.fields.SetText(L"Email1Address", L"anna.berger@example.com");
    anna.fields.SetText(L"WebPage", L"http://www.berger-partner.example.com");
    anna.fields.SetText(L"BusinessAddressStreet", L"Friedrichstr. 12");
    anna.fields.SetText(L"BusinessAddressPostalCode", L"10117");
    anna.fields.SetText(L"BusinessAddressCity", L"Berlin");
    anna.fields.SetText(L"BusinessAddressCountry", L"Germany");
    // Date-only field given as midnight of 7 March 1970.
    anna.fields.SetDate(L"Birthday", At(1970, 3, 7));
    anna.fields.SetText(L"Body", L"Met at the fair in Hanover.\r\n");

    Item juergen = Item::New(ItemKind::contact);
    juergen.fields.SetText(L"FileAs", L"M\u00FCller, J\u00FCrgen");
    juergen.fields.SetText(L"FirstName", L"J\u00FCrgen");
    juergen.fields.SetText(L"LastName", L"M\u00FCller");
    juergen.fields.SetText(L"HomeTelephoneNumber", L"+49 89 555123");
    juergen.fields.SetText(L"HomeFaxNumber", L"+49 89 555124");
    juergen.fields.SetText(L"Email1Address", L"juergen.mueller@example.de");
    juergen.fields.SetText(L"Email2Address", L"jm@example.org");
    juergen.fields.SetText(L"HomeAddressStreet", L"Leopoldstra\u00DFe 3");
    juergen.fields.SetText(L"HomeAddressPostalCode", L"80802");
    juergen.fields.SetText(L"HomeAddressCity", L"M\u00FCnchen");
    juergen.fields.SetText(L"HomeAddressState", L"Bayern");
    juergen.fields.SetText(L"HomeAddressCountry", L"Deutschland");

    Item carl = Item::New(ItemKind::contact);
    carl.fields.SetText(L"FileAs", L"Dorn, Carl");
    carl.fields.SetText(L"FirstName", L"Carl");
    carl.fields.SetText(L"MiddleName", L"J.");
    carl.fields.SetText(L"LastName", L"Dorn");
    carl.fields.SetText(L"Suffix", L"Jr.");
    carl.fields.SetText(L"PagerNumber", L"0171 99999");
    carl.fields.SetText(L"Email1Address", L"carl.dorn@example.com");

    // Saved in turn; a failed save ends the call and leaves the contacts saved before it in the
    // store.
    for (Item* item : {&anna, &juergen, &carl}) {
        Status s = pim.Save(*item);
        if (s != Status::ok) return s;
    }
    return Status::ok;
}

// One open task with start date, due date and reminder, and one completed task with no dates at
// all.
Status SeedTasks(const PimStore& pim)
{
    Item report = Item::New(ItemKind::task);
    report.fields.SetText(L"Subject", L"Prepare quarterly report");
    report.fields.SetText(L"Body", L"Collect the figures from Anna.");
    report.fields.SetDate(L"StartDate", At(2024, 3, 1));
    report.fields.SetDate(L"DueDate", At(2024, 3, 15));
    report.fields.SetNumber(L"Importance", 2);
    report.fields.SetBool(L"Complete", false);
    report.fields.SetBool(L"ReminderSet", true);
    // Reminder at 09:00 on 14 March, the day before the due date.
    report.fields.SetDate(L"ReminderTime", At(2024, 3, 14, 9, 0));

    Item passport = Item::New(ItemKind::task);
    passport.fields.SetText(L"Subject", L"Renew passport");
    passport.fields.SetNumber(L"Importance", 1);
    passport.fields.SetBool(L"Complete", true);

    for (Item* item : {&report, &passport}) {
        Status s = pim.Save(*item);
        if (s != Status::ok) return s;
    }
    return Status::ok;
}

// Five appointments: a meeting with attendees, an all-day holiday, and three recurring items with
// different patterns.
Status SeedAppointments(const PimStore& pim)
{
    Item review = Item::New(ItemKind::appointment);
    review.fields.SetText(L"Subject", L"Project review");
    review.fields.SetText(L"Body", L"Bring the figures.");
    review.fields.SetText(L"Location", L"Room 4");
    review.fields.SetText(L"Categories", L"Business");
    review.fields.SetDate(L"Start", At(2024, 3, 5, 10, 0));
    // From 10:00 to 11:30 on 5 March, 90 minutes.
    review.fields.SetDate(L"End", At(2024, 3, 5, 11, 30));
    review.fields.SetBool(L"ReminderSet", true);
    review.fields.SetNumber(L"ReminderMinutesBeforeStart", 15);
    review.fields.SetNumber(L"BusyStatus", 2);
    // Attendees given as name and address pairs.
    review.recipients = {{L"Anna Berger", L"anna.berger@example.com"}, {L"Carl Dorn", L"carl.dorn@example.com"}};

    Item holiday = Item::New(ItemKind::appointment);
    holiday.fields.SetText(L"Subject", L"Company holiday");
    holiday.fields.SetDate(L"Start", At(2024, 5, 1));
    // The all-day item runs from midnight to the next midnight, so End falls on the following day.
    holiday.fields.SetDate(L"End", At(2024, 5, 2));
    holiday.fields.SetBool(L"AllDayEvent", true);
    holiday.fields.SetNumber(L"BusyStatus", 3);

    // Weekly on Monday and Wednesday until the end of June.
    Item team = Item::New(ItemKind::appointment);
    team.fields.SetText(L"Subject", L"Team meeting");
    team.fields.SetText(L"Location", L"Room 2");
    // First occurrence on 4 March 2024, a Monday, from 09:00 to 09:30; the pattern below starts on
    // the same day.
    team.fields.SetDate(L"Start", At(2024, 3, 4, 9, 0));
    team.fields.SetDate(L"End", At(2024, 3, 4, 9, 30));
    team.recurring = true;
    team.recurrence.SetNumber(L"RecurrenceType", 1);
    team.recurrence.SetNumber(L"Interval", 1);
    team.recurrence.SetNumber(L"DayOfWeekMask", 2 | 8);
    team.recurrence.SetDate(L"PatternStartDate", At(2024, 3, 4));
    team.recurrence.SetBool(L"NoEndDate", false);
    // NoEndDate is false and PatternEndDate names the last day, 26 June.
    team.recurrence.SetDate(L"PatternEndDate", At(2024, 6, 26));

    // Every 7 March, without end.
    Item birthday = Item::New(ItemKind::appointment);
    birthday.fields.SetText(L"Subject", L"Anna's birthday");
    birthday.fields.SetDate(L"Start", At(2024, 3, 7));
    // One day long, midnight 7 March to midnight 8 March; with NoEndDate set, no pattern end date
    // is given.
    birthday.fields.SetDate(L"End", At(2024, 3, 8));
    birthday.fields.SetBool(L"AllDayEvent", true);
    birthday.fields.SetNumber(L"BusyStatus", 0);
    birthday.recurring = true;
    birthday.recurrence.SetNumber(L"RecurrenceType", 5);
    birthday.recurrence.SetNumber(L"DayOfMonth", 7);
    birthday.recurrence.SetNumber(L"MonthOfYear", 3);
    birthday.recurrence.SetDate(L"PatternStartDate", At(2024, 3, 7));
    birthday.recurrence.SetBool(L"NoEndDate", true);

    // The first Monday of every month, without end.
    Item monthly = Item::New(ItemKind::appointment);
    monthly.fields.SetText(L"Subject", L"Monthly report");
    // One hour on 4 March, the first Monday of that month, from 14:00 to 15:00.
    monthly.fields.SetDate(L"Start", At(2024, 3, 4, 14, 0));
    monthly.fields.SetDate(L"End", At(2024, 3, 4, 15, 0));
    monthly.recurring = true;
    monthly.recurrence.SetNumber(L"RecurrenceType", 3);
    monthly.recurrence.SetNumber(L"Interval", 1);
    monthly.recurrence.SetNumber(L"Instance", 1);
    monthly.recurrence.SetNumber(L"DayOfWeekMask", 2);
    monthly.recurrence.SetDate(L"PatternStartDate", At(2024, 3, 4));
    monthly.recurrence.SetBool(L"NoEndDate", true);

    // Saved in the order listed; the first failure ends the call.
    for (Item* item : {&review, &holiday, &team, &birthday, &monthly}) {
        Status s = pim.Save(*item);
        if (s != Status::ok) return s;
    }
    return Status::ok;
}

} // namespace

// Mail first, then contacts, tasks and appointments through one PimStore; each step runs only if
// all before it succeeded, and the first failing status is returned with earlier data left in
// place.
Status Seed(const Handheld& handheld)
{
    Status s = SeedMails(handheld);
    if (s != Status::ok) return s;
    // Made only after mail seeding has succeeded.
    PimStore pim(handheld);
    s = SeedContacts(pim);
    if (s == Status::ok) s = SeedTasks(pim);
    if (s == Status::ok) s = SeedAppointments(pim);
    return s;
}

} // namespace handheld
