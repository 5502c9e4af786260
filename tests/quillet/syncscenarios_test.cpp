// Whole runs with items on both sides: the real engine in this process, the real device program on the
// emulated handheld and the embedded server. Each side is checked through its own library: the
// handheld through its message and item stores, the server through the object library over COM.
#include "syncrun_fixture.h"

#include "dates.h"
#include "mailstore.h"

#include <algorithm>
#include <functional>
#include <map>

namespace {

using namespace syncrun;
using servertest::BString;
using servertest::DateValue;
using servertest::MakeDate;

// ---------------------------------------------------------------------------------------------------
// Times as "YYYY-MM-DD HH:MM", the form both sides are compared in (wall-clock time of the desktop).

std::string TimeText(const SYSTEMTIME& st)
{
    // Formats to minute precision with zero-padded fields and drops the seconds, so 9:05 becomes
    // "09:05". Times on both sides are compared as this plain text. The 32-byte buffer holds the
    // 16 characters with room to spare.
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
    return text;
}

// Turns an OLE automation date into that text. The handheld's no-date sentinel gives "none" and a
// value the system call rejects gives "invalid", so a missing or broken date shows up in a failed
// expectation instead of reading as some time.
std::string OleText(double date)
{
    if (date == handheld::kNoDate) return "none";
    SYSTEMTIME st;
    // VariantTimeToSystemTime fails on dates outside its range, and "invalid" reports that case.
    if (!VariantTimeToSystemTime(date, &st)) return "invalid";
    return TimeText(st);
}

// Reads any server VARIANT as a date through VariantChangeType, so a date the library returns as
// text or as a number compares the same way. A value that cannot become a date reads as "none".
std::string VariantText(const VARIANT& v)
{
    VARIANT copy;
    VariantInit(&copy);
    // The copy is a VT_DATE, which owns no resources, so it needs no VariantClear. On failure it
    // stays empty.
    if (FAILED(VariantChangeType(&copy, const_cast<VARIANT*>(&v), 0, VT_DATE))) return "none";
    return OleText(V_DATE(&copy));
}

// A handheld mail time (UTC in the store) as the handheld's user sees it.
std::string DeviceLocalText(int64_t fileTime)
{
    // Splits the signed 64-bit store value into the two FILETIME halves and shifts it from UTC
    // into the desktop's local time zone before formatting. The tests treat that zone as the
    // handheld user's.
    FILETIME utc, local;
    utc.dwLowDateTime = static_cast<DWORD>(fileTime);
    // The high half comes from an unsigned shift, so a negative value does not sign-extend into
    // it.
    utc.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(fileTime) >> 32);
    SYSTEMTIME st;
    // If either conversion fails, the result is "invalid" rather than a time.
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return "invalid";
    return TimeText(st);
}

// The UTC file time of a local wall-clock time, as a handheld mail keeps its delivery time.
int64_t DeviceUtcOf(WORD y, WORD mo, WORD d, WORD h, WORD mi)
{
    // The inverse of DeviceLocalText: the wall-clock time becomes a local FILETIME, then UTC, then
    // one 64-bit number. DeviceLocalText of the result gives the same "HH:MM" back, which is why a
    // mail added at 09:15 is expected to read "09:15".
    const FILETIME local = servertest::PlainFileTime(y, mo, d, h, mi);
    FILETIME utc;
    // The result of the conversion is not checked; every input here is a fixed, valid wall-clock
    // time.
    LocalFileTimeToFileTime(&local, &utc);
    // Joins the halves back into the 64-bit form the handheld's DeliveryTime property takes.
    return static_cast<int64_t>((static_cast<uint64_t>(utc.dwHighDateTime) << 32) | utc.dwLowDateTime);
}

// Hour and minute default to 0, so a date-only call is midnight and OleText of it ends in "00:00",
// the form in which task days are compared.
double Ole(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0) { return MakeDate(y, mo, d, h, mi); }

// Keeps the low byte of each wide character, so the result matches the wide text only for ASCII.
// The texts these tests compare are ASCII.
std::string Narrow(const std::wstring& w)
{
    std::string s;
    for (wchar_t c : w) s += static_cast<char>(c);
    return s;
}

// Takes ownership of a BSTR returned by a getter and frees it whatever the result. A failed
// HRESULT and a null BSTR both read as "". SysStringLen keeps embedded null characters in the
// copy.
std::string Taken(HRESULT hr, BSTR b)
{
    std::wstring w = SUCCEEDED(hr) && b ? std::wstring(b, SysStringLen(b)) : std::wstring();
    SysFreeString(b);
    return Narrow(w);
}

// Wraps one getter call, its BSTR and the freeing of it in an immediately invoked lambda, so the
// whole thing is a single expression usable in initializers and EXPECT arguments. `getter` is
// pasted in as the member name, and `object` is evaluated once.
#define BSTR_OF(object, getter) ([&] { BSTR b_ = nullptr; HRESULT hr_ = (object)->getter(&b_); return Taken(hr_, b_); }())

// ---------------------------------------------------------------------------------------------------
// The items of the scenarios, in a form neither side uses, so each side is checked against the same
// expectation.

struct Person {
    int type;  // 1 to, 2 cc, 3 bcc
    std::string address, name;
    // Names take part in equality, so a list whose people carry only addresses differs from one
    // with names. The expected data spells out names per side for that reason.
    bool operator==(const Person& o) const { return type == o.type && address == o.address && name == o.name; }
};
// gtest calls PrintTo when an expectation on these values fails, so a mismatch lists each person
// as type;address;name instead of raw bytes.
void PrintTo(const Person& p, std::ostream* os) { *os << p.type << ";" << p.address << ";" << p.name << ";"; }

// An attachment compared by name and byte count only, never by content.
struct FileOf {
    std::string name;
    // On the handheld this is the length of the attachment data read back. On the server it is the
    // FileSize property converted to a 32-bit integer.
    long size;
    bool operator==(const FileOf& o) const { return name == o.name && size == o.size; }
};
void PrintTo(const FileOf& f, std::ostream* os) { *os << f.name << " (" << f.size << " bytes)"; }

// One mail in the form both sides are read into. The subject is the key each side looks its mails
// up by, so the checks never compare it again.
struct MailItemView {
    // time holds the TimeText form: the handheld's delivery time, or the server's status time.
    std::string subject, body, time;
    // Recipients in the order each side lists them: handheld rows as stored, or the server's to,
    // cc and bcc lists in that order.
    std::vector<Person> people;
    std::vector<FileOf> files;
};

// Every contact field as text, empty when unset. Birthday is "DD.MM.YYYY" on both sides once
// ServerContact has stripped the server's spaces.
struct ContactView {
    std::string display, first, middle, last, salutation, title, company, street, zip, city, country, state,
        phoneOffice, phonePrivate, mobile, fax, altFax, email, altEmail, sms, web, birthday, notes;
};

struct TaskView {
    std::string subject, body, start, due;  // dates as "YYYY-MM-DD 00:00"
    // importance uses the handheld's scale. ServerPriorityOf maps it when the server side is
    // written or checked.
    bool complete = false;
    int importance = 1;  // the handheld's: 0 low, 1 normal, 2 high
    bool reminder = false;
    // Empty unless reminder is set; otherwise the reminder in TimeText form.
    std::string reminderTime;
};

// A recurrence in the handheld's terms. monthOfYear counts from 1 here, while the server counts
// from 0.
struct PatternView {
    int type = -1;  // the handheld's kind; -1 when not recurring
    int interval = 0, mask = 0, dayOfMonth = 0, monthOfYear = 0, instance = 0;
    bool noEnd = true;
    // Only read when noEnd is false.
    std::string end;  // the end date's day, "YYYY-MM-DD"
};

// An appointment as the handheld stores it. The server's stop time, which differs for all-day
// items, is passed to ExpectAppointmentOnBothSides separately.
struct AppointmentView {
    std::string subject, body, location, start, end;  // end as the handheld keeps it
    bool allDay = false;
    int busy = 2;  // the handheld's: 0 free, 1 tentative, 2 busy, 3 out of office
    bool isPrivate = false;
    int reminderMinutes = -1;  // -1: no reminder
    // Both readers give every attendee type 1, so comparisons depend on address and name only.
    std::vector<Person> attendees;  // type 1
    PatternView pattern;
};

// ---------------------------------------------------------------------------------------------------
// The handheld side, through the handheld's own stores.

class DeviceSide {
public:
    // Keeps its own Handheld value. Each call opens a fresh store over it, so nothing is cached
    // between calls and every read sees what the last run left.
    explicit DeviceSide(const handheld::Handheld& hh) : m_hh(hh) {}

    // Finds a mail folder by display name in the first message store, creating a store when there
    // is none yet so that tests can add mail before any run. A missing folder is recorded as a
    // test failure and yields an empty EntryId.
    handheld::EntryId Folder(const wchar_t* name)
    {
        handheld::MessageStore mail(m_hh);
        std::vector<handheld::StoreRecord> stores;
        EXPECT_EQ(handheld::Status::ok, mail.ListStores(&stores));
        if (stores.empty()) {
            handheld::StoreRecord made;
            EXPECT_EQ(handheld::Status::ok, mail.CreateStore(L"ActiveSync", &made));
            stores.push_back(made);
        }
        std::vector<handheld::FolderRecord> folders;
        // Only the first store is searched, whether it was listed or just created.
        EXPECT_EQ(handheld::Status::ok, mail.ListFolders(stores[0].id, &folders));
        for (const auto& f : folders)
            if (f.DisplayName() == name) return f.id;
        ADD_FAILURE() << "no folder " << Narrow(name);
        return handheld::EntryId();
    }

    // Adds a mail with a fixed sender, importance 1 and message flags 1, plus the given recipients
    // and attachments. Each attachment's AttachSize is the byte length of its data.
    void AddMail(const wchar_t* folder, const std::wstring& subject, const std::wstring& body, int64_t delivered,
                 const std::vector<Person>& people, const std::vector<std::pair<std::wstring, std::string>>& files = {})
    {
        handheld::MessageStore mail(m_hh);
        handheld::MessageRecord message;
        // The empty message is created first, so it has the id that the update and the attachment
        // writes refer to.
        ASSERT_EQ(handheld::Status::ok, mail.CreateMessage(Folder(folder), &message));
        using handheld::PropValue;
        namespace tag = handheld::tag;
        // The callback fills properties, recipient rows and attachment records on the record.
        // Returning true lets the store keep the changes, and `message` receives the updated
        // record, including the attachment numbers.
        ASSERT_EQ(handheld::Status::ok, mail.UpdateMessage(message.id, [&](handheld::MessageRecord& m) {
            m.props.Set(PropValue::Text(tag::MessageClass, L"IPM.Note"));
            m.props.Set(PropValue::Text(tag::SenderName, L"Quill User"));
            m.props.Set(PropValue::Text(tag::SenderEmailAddress, L"user@example.com"));
            m.props.Set(PropValue::Text(tag::Subject, subject));
            m.props.Set(PropValue::Text(tag::Body, body));
            // The delivery time is the UTC file time, as DeviceUtcOf produces it.
            m.props.Set(PropValue::Number(tag::DeliveryTime, delivered));
            m.props.Set(PropValue::Number(tag::Importance, 1));
            m.props.Set(PropValue::Number(tag::MessageFlags, 1));
            for (const Person& p : people) {
                handheld::PropList row;
                row.Set(PropValue::Number(tag::RecipientType, p.type));
                // The narrow name and address are widened one character at a time, the inverse of
                // Narrow for ASCII.
                row.Set(PropValue::Text(tag::DisplayName, std::wstring(p.name.begin(), p.name.end())));
                row.Set(PropValue::Text(tag::EmailAddress, std::wstring(p.address.begin(), p.address.end())));
                m.recipients.push_back(row);
            }
            for (const auto& f : files) {
                handheld::AttachmentRecord& a = m.AddAttachment();
                a.props.Set(PropValue::Text(tag::AttachFilename, f.first));
                a.props.Set(PropValue::Number(tag::AttachSize, static_cast<int64_t>(f.second.size())));
            }
            return true;
        }, &message));
        // The data is written only after the update, because the attachment numbers it needs come
        // from the record the update returned. Attachment i pairs with file i.
        for (size_t i = 0; i < files.size(); i++)
            ASSERT_EQ(handheld::Status::ok,
                      mail.WriteAttachmentData(message.id, message.attachments[i].number, files[i].second));
    }

    // The mails of a folder by subject.
    std::map<std::string, MailItemView> Mails(const wchar_t* folder)
    {
        // Keyed by subject: if two mails in a folder share a subject, only the last one read is
        // kept.
        std::map<std::string, MailItemView> found;
        handheld::MessageStore mail(m_hh);
        std::vector<handheld::MessageRecord> messages;
        EXPECT_EQ(handheld::Status::ok, mail.ListMessages(Folder(folder), &messages));
        namespace tag = handheld::tag;
        for (const auto& m : messages) {
            MailItemView v;
            v.subject = Narrow(m.props.TextOr(tag::Subject, L""));
            v.body = Narrow(m.props.TextOr(tag::Body, L""));
            // A mail without a delivery time reads as file time 0, which formats as a time, not as
            // empty.
            v.time = DeviceLocalText(m.props.NumberOr(tag::DeliveryTime, 0));
            for (const auto& r : m.recipients)
                v.people.push_back({static_cast<int>(r.NumberOr(tag::RecipientType, 0)),
                                    Narrow(r.TextOr(tag::EmailAddress, L"")), Narrow(r.TextOr(tag::DisplayName, L""))});
            for (const auto& a : m.attachments) {
                std::string data;
                // The size is the length of the data read back, so it checks what was actually
                // written, not the AttachSize property.
                EXPECT_EQ(handheld::Status::ok, mail.ReadAttachmentData(m.id, a.number, &data));
                v.files.push_back({Narrow(a.props.TextOr(tag::AttachFilename, L"")), static_cast<long>(data.size())});
            }
            found[v.subject] = v;
        }
        return found;
    }

    // Reads every item of a kind through a new PimStore. A failed read is an expectation failure
    // and returns whatever was read, possibly nothing.
    std::vector<handheld::Item> Items(handheld::ItemKind kind)
    {
        std::vector<handheld::Item> items;
        EXPECT_EQ(handheld::Status::ok, handheld::PimStore(m_hh).ReadAll(kind, &items));
        return items;
    }
    // The item of that kind whose subject (contacts: FileAs) is `key`, or none.
    bool Find(handheld::ItemKind kind, const std::string& key, handheld::Item* item)
    {
        // Contacts are keyed by FileAs, tasks and appointments by Subject, matching the names the
        // scenarios give them.
        const wchar_t* field = kind == handheld::ItemKind::contact ? L"FileAs" : L"Subject";
        // Returns the first match in store order and copies it into *item. Keys shows when two
        // items share a key.
        for (auto& i : Items(kind))
            if (Narrow(i.fields.Text(field)) == key) {
                *item = i;
                return true;
            }
        return false;
    }
    // The key of every item of a kind, sorted so the list compares with ServerSubjects whatever
    // the store order.
    std::vector<std::string> Keys(handheld::ItemKind kind)
    {
        std::vector<std::string> keys;
        const wchar_t* field = kind == handheld::ItemKind::contact ? L"FileAs" : L"Subject";
        for (auto& i : Items(kind)) keys.push_back(Narrow(i.fields.Text(field)));
        std::sort(keys.begin(), keys.end());
        return keys;
    }
    // An ASSERT in a void helper ends only this call. The calling test goes on unless it checks
    // for the failure.
    void Save(handheld::Item& item) { ASSERT_EQ(handheld::Status::ok, handheld::PimStore(m_hh).Save(item)); }
    // Deletes by the object id the store gave the item.
    void Delete(uint32_t oid) { ASSERT_EQ(handheld::Status::ok, handheld::PimStore(m_hh).Delete(oid)); }

    // Maps handheld contact fields into the common view. The handheld's Title holds the salutation
    // and its Suffix the title, matching the server's Salutation and Title getters in
    // ServerContact.
    static ContactView Contact(const handheld::Item& i)
    {
        auto t = [&](const wchar_t* n) { return Narrow(i.fields.Text(n)); };
        ContactView v;
        v.display = t(L"FileAs");
        v.first = t(L"FirstName");
        v.middle = t(L"MiddleName");
        v.last = t(L"LastName");
        v.salutation = t(L"Title");
        v.title = t(L"Suffix");
        v.company = t(L"CompanyName");
        v.street = t(L"BusinessAddressStreet");
        v.zip = t(L"BusinessAddressPostalCode");
        v.city = t(L"BusinessAddressCity");
        v.country = t(L"BusinessAddressCountry");
        v.state = t(L"BusinessAddressState");
        v.phoneOffice = t(L"BusinessTelephoneNumber");
        v.phonePrivate = t(L"HomeTelephoneNumber");
        v.mobile = t(L"MobileTelephoneNumber");
        v.fax = t(L"BusinessFaxNumber");
        v.altFax = t(L"HomeFaxNumber");
        v.email = t(L"Email1Address");
        v.altEmail = t(L"Email2Address");
        v.sms = t(L"PagerNumber");
        v.web = t(L"WebPage");
        // A birthday equal to the no-date sentinel leaves the field empty, as on a server contact
        // without one.
        const double birthday = i.fields.Date(L"Birthday");
        if (birthday != handheld::kNoDate) {
            SYSTEMTIME st;
            VariantTimeToSystemTime(birthday, &st);
            char text[16];
            // Formats as day.month.year with a two-digit day and month. For example, day 7 of
            // month 3 of year 1970 gives "07.03.1970", the form the server's text takes once
            // ServerContact removes its spaces.
            snprintf(text, sizeof text, "%02u.%02u.%u", st.wDay, st.wMonth, st.wYear);
            v.birthday = text;
        }
        v.notes = t(L"Body");
        return v;
    }
    // Builds a new handheld contact from a view. Only non-empty fields are set, so the rest stay
    // unset on the handheld. The caller saves it.
    static handheld::Item NewContact(const ContactView& v)
    {
        handheld::Item i = handheld::Item::New(handheld::ItemKind::contact);
        auto s = [&](const wchar_t* n, const std::string& value) {
            if (!value.empty()) i.fields.SetText(n, std::wstring(value.begin(), value.end()));
        };
        s(L"FileAs", v.display);
        s(L"FirstName", v.first);
        s(L"MiddleName", v.middle);
        s(L"LastName", v.last);
        s(L"Title", v.salutation);
        s(L"Suffix", v.title);
        s(L"CompanyName", v.company);
        s(L"BusinessAddressStreet", v.street);
        s(L"BusinessAddressPostalCode", v.zip);
        s(L"BusinessAddressCity", v.city);
        s(L"BusinessAddressCountry", v.country);
        s(L"BusinessAddressState", v.state);
        s(L"BusinessTelephoneNumber", v.phoneOffice);
        s(L"HomeTelephoneNumber", v.phonePrivate);
        s(L"MobileTelephoneNumber", v.mobile);
        s(L"BusinessFaxNumber", v.fax);
        s(L"HomeFaxNumber", v.altFax);
        s(L"Email1Address", v.email);
        s(L"Email2Address", v.altEmail);
        s(L"PagerNumber", v.sms);
        s(L"WebPage", v.web);
        // The "DD.MM.YYYY" birthday is parsed back into parts; text that does not match leaves
        // them 0.
        if (!v.birthday.empty()) {
            int d = 0, m = 0, y = 0;
            sscanf(v.birthday.c_str(), "%d.%d.%d", &d, &m, &y);
            i.fields.SetDate(L"Birthday", Ole(y, m, d));
        }
        s(L"Body", v.notes);
        return i;
    }

    // Reads a task's fields. Dates go through OleText, so an unset start or due date reads "none".
    static TaskView Task(const handheld::Item& i)
    {
        TaskView v;
        v.subject = Narrow(i.fields.Text(L"Subject"));
        v.body = Narrow(i.fields.Text(L"Body"));
        v.start = OleText(i.fields.Date(L"StartDate"));
        v.due = OleText(i.fields.Date(L"DueDate"));
        v.complete = i.fields.Bool(L"Complete");
        v.importance = i.fields.Number(L"Importance");
        v.reminder = i.fields.Bool(L"ReminderSet");
        // Without ReminderSet the reminder time is left empty, whatever the field holds.
        v.reminderTime = v.reminder ? OleText(i.fields.Date(L"ReminderTime")) : "";
        return v;
    }

    // Reads an appointment's fields and attendees into the common view, and its pattern when it is
    // recurring.
    static AppointmentView Appointment(const handheld::Item& i)
    {
        AppointmentView v;
        v.subject = Narrow(i.fields.Text(L"Subject"));
        v.body = Narrow(i.fields.Text(L"Body"));
        v.location = Narrow(i.fields.Text(L"Location"));
        v.start = OleText(i.fields.Date(L"Start"));
        v.end = OleText(i.fields.Date(L"End"));
        v.allDay = i.fields.Bool(L"AllDayEvent");
        v.busy = i.fields.Number(L"BusyStatus");
        // Only Sensitivity 2 counts as private.
        v.isPrivate = i.fields.Number(L"Sensitivity") == 2;
        // ReminderSet decides whether the minutes count. Otherwise -1 stands for no reminder, the
        // value the server reports for none.
        v.reminderMinutes = i.fields.Bool(L"ReminderSet") ? i.fields.Number(L"ReminderMinutesBeforeStart") : -1;
        for (const auto& a : i.recipients) v.attendees.push_back({1, Narrow(a.address), Narrow(a.name)});
        // A non-recurring item keeps the pattern's defaults, type -1 among them.
        if (i.recurring) {
            const handheld::FieldSet& r = i.recurrence;
            v.pattern.type = r.Number(L"RecurrenceType");
            v.pattern.interval = r.Number(L"Interval");
            v.pattern.mask = r.Number(L"DayOfWeekMask");
            v.pattern.dayOfMonth = r.Number(L"DayOfMonth");
            v.pattern.monthOfYear = r.Number(L"MonthOfYear");
            v.pattern.instance = r.Number(L"Instance");
            v.pattern.noEnd = r.Bool(L"NoEndDate");
            // Only the day of the end date is kept, e.g. "YYYY-MM-DD". With no end date the text
            // stays empty, as PatternView defaults it.
            v.pattern.end = v.pattern.noEnd ? "" : OleText(r.Date(L"PatternEndDate")).substr(0, 10);
        }
        return v;
    }
    // The pattern's first day, as the handheld keeps it.
    static std::string PatternStart(const handheld::Item& i) { return OleText(i.recurrence.Date(L"PatternStartDate")); }

private:
    // Held by value, so a DeviceSide can be built on the spot from the fixture's m_device wherever
    // a check needs one.
    handheld::Handheld m_hh;
};

// ---------------------------------------------------------------------------------------------------
// The server side, through the object library.

template <class T>
ComRef<T> As(IUnknown* item, REFIID iid)
{
    // Queries an item for a typed interface. A null item, which ServerItem returns when no subject
    // matches, gives an empty ComRef that the callers assert on.
    ComRef<T> typed;
    if (item) typed.QueryFrom(item, iid);
    return typed;
}

// The items of an archive in list order.
std::vector<ComRef<MessageItem>> ServerItems(Archive* archive)
{
    // Lists an archive's items by zero-based index. Items the list fails to return are skipped,
    // and a failed AllItems call gives an empty vector.
    std::vector<ComRef<MessageItem>> items;
    ComRef<MessageItems> list;
    if (FAILED(archive->get_AllItems(list.Out())) || !list) return items;
    long count = 0;
    // The count's result is not checked. A failed call leaves it 0, and the loop then does
    // nothing.
    list->get_Count(&count);
    for (long i = 0; i < count; i++) {
        ComVariant index;
        ComVariant::Long(index, i);
        ComRef<MessageItem> item;
        if (SUCCEEDED(list->Item(index.v, item.Out())) && item) items.push_back(std::move(item));
    }
    return items;
}

// The subject as text; "" when the getter fails.
std::string SubjectOf(MessageItem* item) { return BSTR_OF(item, get_Subject); }

// Reads one recipient or attendee list. The caller supplies the type because the server keeps to,
// cc and bcc in separate lists. A null or unreadable list gives no people, and a person the list
// fails to return is skipped.
std::vector<Person> PeopleOf(::Addresses* list, int type)
{
    std::vector<Person> people;
    long count = 0;
    if (!list || FAILED(list->get_Count(&count))) return people;
    for (long i = 0; i < count; i++) {
        ComVariant index;
        ComVariant::Long(index, i);
        ComRef<Address> a;
        if (FAILED(list->Item(index.v, a.Out())) || !a) continue;
        people.push_back({type, BSTR_OF(a.Get(), get_EMail), BSTR_OF(a.Get(), get_DisplayName)});
    }
    return people;
}

// The plain text of an item's formatted body; "" when the body object cannot be read.
template <class T>
std::string BodyOf(T* item)
{
    ComRef<FormattedText> body;
    if (FAILED(item->get_BodyText(body.Out())) || !body) return "";
    return BSTR_OF(body.Get(), get_PlainText);
}

// Replaces an item's body with plain text through its formatted-text object. The caller saves the
// item.
template <class T>
void SetBody(T* item, const std::string& text)
{
    ComRef<FormattedText> body;
    ASSERT_EQ(S_OK, item->get_BodyText(body.Out()));
    ASSERT_EQ(S_OK, body->put_PlainText(BString(std::wstring(text.begin(), text.end()).c_str())));
}

// Widens one character at a time, the ASCII-only reverse of Narrow.
BString Bstr(const std::string& s) { return BString(std::wstring(s.begin(), s.end()).c_str()); }

// Adds one person by address and name. The third argument is left empty, and the returned index is
// not used.
void AddPerson(::Addresses* list, const Person& p)
{
    ComVariant a, n, none;
    ComVariant::Text(a, p.address.c_str());
    ComVariant::Text(n, p.name.c_str());
    long index = 0;
    ASSERT_EQ(S_OK, list->Add(a.v, n.v, none.v, &index));
}

// Reads a server mail into the common view. Failed getters leave fields empty rather than failing
// the test, so the field comparison reports what differs.
MailItemView ServerMail(MailItem* mail)
{
    MailItemView v;
    v.subject = BSTR_OF(mail, get_Subject);
    v.body = BodyOf(mail);
    ComVariant time;
    // The server's status time stands in the place of the handheld's delivery time.
    if (SUCCEEDED(mail->get_StatusTime(&time.v))) v.time = VariantText(time.v);
    ComRef<::Addresses> to, cc, bcc;
    mail->get_Recipients(to.Out());
    mail->get_CC(cc.Out());
    mail->get_BCC(bcc.Out());
    for (auto* list : {to.Get(), cc.Get(), bcc.Get()}) {
        // The type comes from which list is being read. If two lists are null and so compare
        // equal, PeopleOf returns nobody for them, so no person gets a wrong type.
        const int type = list == to.Get() ? 1 : list == cc.Get() ? 2 : 3;
        for (const Person& p : PeopleOf(list, type)) v.people.push_back(p);
    }
    ComRef<Attachments> attachments;
    long count = 0;
    // A mail whose attachment list or count cannot be read lists no files.
    if (SUCCEEDED(mail->get_Attachments(attachments.Out())) && attachments && SUCCEEDED(attachments->get_Count(&count)))
        for (long i = 0; i < count; i++) {
            ComVariant index;
            ComVariant::Long(index, i);
            ComRef<Attachment> a;
            if (FAILED(attachments->Item(index.v, a.Out())) || !a) continue;
            ComVariant size;
            a->get_FileSize(&size.v);
            // FileSize is converted in place to a 32-bit integer before V_I4 reads it.
            VariantChangeType(&size.v, &size.v, 0, VT_I4);
            v.files.push_back({BSTR_OF(a.Get(), get_FileName), V_I4(&size.v)});
        }
    return v;
}

// Reads every contact field of a server address item into the common view, one getter per field.
ContactView ServerContact(AddressItem* c)
{
    ContactView v;
    v.display = BSTR_OF(c, get_DisplayName);
    v.first = BSTR_OF(c, get_FirstName);
    v.middle = BSTR_OF(c, get_MiddleInitial);
    v.last = BSTR_OF(c, get_LastName);
    v.salutation = BSTR_OF(c, get_Salutation);
    v.title = BSTR_OF(c, get_Title);
    v.company = BSTR_OF(c, get_Company);
    v.street = BSTR_OF(c, get_Street);
    v.zip = BSTR_OF(c, get_ZipCode);
    v.city = BSTR_OF(c, get_City);
    v.country = BSTR_OF(c, get_Country);
    v.state = BSTR_OF(c, get_State);
    v.phoneOffice = BSTR_OF(c, get_PhoneOffice);
    v.phonePrivate = BSTR_OF(c, get_PhonePrivate);
    v.mobile = BSTR_OF(c, get_PhoneMobile);
    v.fax = BSTR_OF(c, get_FaxNumber);
    v.altFax = BSTR_OF(c, get_AltFaxNumber);
    v.email = BSTR_OF(c, get_EMail);
    v.altEmail = BSTR_OF(c, get_AltEMail);
    v.sms = BSTR_OF(c, get_SMSNumber);
    v.web = BSTR_OF(c, get_WebSite);
    v.birthday = BSTR_OF(c, get_Birthday);
    // Spaces are removed from the birthday text so it compares with the handheld's "DD.MM.YYYY".
    v.birthday.erase(std::remove(v.birthday.begin(), v.birthday.end(), ' '), v.birthday.end());
    v.notes = BSTR_OF(c, get_Notes);
    return v;
}

// The server's priority values, by the handheld's importance (0 low, 1 normal, 2 high).
LONG ServerPriorityOf(int importance) { return importance == 0 ? 1 : importance == 2 ? 2 : 0; }

// Reduces "YYYY-MM-DD HH:MM" to the same day at "00:00", so a server task time of 09:00 or 17:00
// compares with the handheld's date-only value. Text shorter than ten characters, such as "none",
// is returned unchanged.
std::string DayOf(const std::string& time) { return time.size() >= 10 ? time.substr(0, 10) + " 00:00" : time; }

// The handheld's recurrence kinds as the server's type and subtype.
void ServerKindOf(int deviceType, KnRecurrenceType* type, KnRecurrenceSubType* subType)
{
    // Handheld kinds 0, 1, 2, 3 and 5 each have their own case. Any other value, negative ones
    // included, falls to yearly with the fixed subtype.
    switch (deviceType) {
    case 0: *type = KnRecursDaily; *subType = KnRecursVariable; break;
    case 1: *type = KnRecursWeekly; *subType = KnRecursVariable; break;
    case 2: *type = KnRecursMonthly; *subType = KnRecursVariable; break;
    case 3: *type = KnRecursMonthly; *subType = KnRecursFixed; break;
    case 5: *type = KnRecursYearly; *subType = KnRecursVariable; break;
    default: *type = KnRecursYearly; *subType = KnRecursFixed; break;
    }
}

// ---------------------------------------------------------------------------------------------------

class SyncScenarioTest : public SyncRunTest {
protected:
    // Prepares the server side of every scenario: the fixture's own setup, a logon that reaches
    // the six personal archives, and archive settings that switch every kind on before any run
    // starts.
    void SetUp() override
    {
        SyncRunTest::SetUp();
        // A skipped or failed base setup leaves nothing to configure.
        if (IsSkipped() || HasFatalFailure()) return;
        // The run logs on by itself; the test's own logon seeds and checks the server.
        LogOnAlice();
        if (HasFatalFailure()) return;
        // The six archive references are held until TearDown.
        m_inbox = Special(KnArchivePersonalIn);
        m_sent = Special(KnArchivePersonalOut);
        m_trash = Special(KnArchivePersonalTrash);
        m_book = Special(KnArchivePersonalAddress);
        m_todo = Special(KnArchivePersonalToDo);
        m_calendar = Special(KnArchivePersonalCalendar);
        // The default archives leave mail and tasks switched off: every kind is switched on here,
        // with the three mail archives and no jobs.
        servertest::EmptyGroups();
        const struct {
            Archive* archive;
            int type;
        } mail[] = {{m_inbox.Get(), 1}, {m_sent.Get(), 2}, {m_trash.Get(), 3}};
        // The three mail entries carry types 1, 2 and 3 for inbox, sent and trash. The address,
        // task and date entries are added without a type argument.
        for (const auto& m : mail) Configure(AddEntry(Mail, ArchiveID(m.archive), m.type));
        Configure(AddEntry(ArchiveGroups::Addresses, ArchiveID(m_book.Get())));
        Configure(AddEntry(Tasks, ArchiveID(m_todo.Get())));
        Configure(AddEntry(Dates, ArchiveID(m_calendar.Get())));
        // Every group, and every type within each, is switched on. The job group is switched off
        // before the settings are saved.
        for (ArchiveGroup* group : {&Mail, &ArchiveGroups::Addresses, &Tasks, &Dates}) {
            group->IsGroupActive = true;
            for (bool& active : group->IsTypeActive) active = true;
        }
        Jobs.IsGroupActive = false;
        SaveArchiveSettings();
        servertest::EmptyGroups();
    }
    void TearDown() override
    {
        // The archive references are released before the base class tears down, so none is still
        // held when that teardown runs.
        for (ComRef<Archive>* archive : {&m_inbox, &m_sent, &m_trash, &m_book, &m_todo, &m_calendar}) archive->Reset();
        SyncRunTest::TearDown();
    }

    // Each configured entry is made active, the default of its group and no-delete, and gets
    // SyncType 1.
    static void Configure(ArchiveEntry* entry)
    {
        entry->SyncType = 1;
        entry->IsActive = true;
        entry->IsDefault = true;
        entry->IsNoDelete = true;
    }

    // --- server items

    void NewServerMail(Archive* archive, const MailItemView& v, DATE statusTime)
    {
        // Creates a mail in an archive with a subject, people sorted into to, cc and bcc by type,
        // a body and attachments. The mail is saved before its status time is written.
        ComRef<MailItem> mail = NewItem<MailItem>(archive, KnEMailItem, IID_MailItem);
        ASSERT_TRUE(mail);
        ASSERT_EQ(S_OK, mail->put_Subject(Bstr(v.subject)));
        ComRef<::Addresses> to, cc, bcc;
        ASSERT_EQ(S_OK, mail->get_Recipients(to.Out()));
        ASSERT_EQ(S_OK, mail->get_CC(cc.Out()));
        ASSERT_EQ(S_OK, mail->get_BCC(bcc.Out()));
        for (const Person& p : v.people) AddPerson(p.type == 1 ? to.Get() : p.type == 2 ? cc.Get() : bcc.Get(), p);
        SetBody(mail.Get(), v.body);
        ComRef<Attachments> attachments;
        ASSERT_EQ(S_OK, mail->get_Attachments(attachments.Out()));
        for (const FileOf& f : v.files) {
            ComVariant file;
            // Each attachment is added by the file path MakeFile returns for its name, size and
            // the character 'q'.
            ComVariant::Text(file, MakeFile(f.name.c_str(), static_cast<DWORD>(f.size), 'q').c_str());
            ComRef<Attachment> added;
            ASSERT_EQ(S_OK, attachments->Add(file.v, BString(L""), added.Out()));
        }
        SaveMail(mail.Get());
        // A status time of 0 leaves the field unwritten, which the status-time test relies on. Any
        // other value is written through the archive entry by field number.
        if (statusTime != 0) SetEntryDate(archive, mail.Get(), static_cast<LONG>(0x80007007), statusTime);
    }

    // Writes one date field of a saved item through its archive entry. The path is: the item's ID,
    // the entry by that ID, the entry's Fields collection, the field by number, and then a save of
    // the entry into the same archive.
    template <class Item>
    void SetEntryDate(Archive* archive, Item* item, LONG field, DATE date)
    {
        ComVariant id;
        // The item must already be saved, because its entry is looked up by ID.
        ASSERT_EQ(S_OK, item->get__ID(&id.v));
        ComRef<IMessageItem2> entry;
        ASSERT_EQ(S_OK, archive->GetArchiveEntryByID(id.v, entry.Out()));
        ComRef<IDispatch> dispatch;
        ASSERT_EQ(S_OK, entry->get_Fields(dispatch.Out()));
        ComRef<Fields> fields;
        ASSERT_TRUE(fields.QueryFrom(dispatch.Get(), IID_Fields));
        ComVariant index;
        ComVariant::Long(index, field);
        ComRef<Field> f;
        ASSERT_EQ(S_OK, fields->Item(index.v, f.Out()));
        ASSERT_EQ(S_OK, f->put_Value(DateValue(date)));
        ComVariant target, none;
        // The archive is passed to Save as an IDispatch target inside a VARIANT.
        V_VT(&target.v) = VT_DISPATCH;
        V_DISPATCH(&target.v) = archive;
        // This AddRef pairs with the reference the VARIANT now holds to the archive.
        archive->AddRef();
        ASSERT_EQ(S_OK, entry->Save(target.v, none.v));
    }

    // Creates a server contact with every non-empty view field set through its put method, then
    // saves it.
    void NewServerContact(const ContactView& v)
    {
        ComRef<AddressItem> c = NewItem<AddressItem>(m_book.Get(), KnAddressItem, IID_AddressItem);
        ASSERT_TRUE(c);
        // Pairs each setter, as a member-function pointer, with the view field it takes, so one
        // loop covers all 23 fields.
        const std::pair<HRESULT (STDMETHODCALLTYPE AddressItem::*)(BSTR), const std::string*> puts[] = {
            {&AddressItem::put_DisplayName, &v.display}, {&AddressItem::put_FirstName, &v.first},
            {&AddressItem::put_MiddleInitial, &v.middle}, {&AddressItem::put_LastName, &v.last},
            {&AddressItem::put_Salutation, &v.salutation}, {&AddressItem::put_Title, &v.title},
            {&AddressItem::put_Company, &v.company}, {&AddressItem::put_Street, &v.street},
            {&AddressItem::put_ZipCode, &v.zip}, {&AddressItem::put_City, &v.city},
            {&AddressItem::put_Country, &v.country}, {&AddressItem::put_State, &v.state},
            {&AddressItem::put_PhoneOffice, &v.phoneOffice}, {&AddressItem::put_PhonePrivate, &v.phonePrivate},
            {&AddressItem::put_PhoneMobile, &v.mobile}, {&AddressItem::put_FaxNumber, &v.fax},
            {&AddressItem::put_AltFaxNumber, &v.altFax}, {&AddressItem::put_EMail, &v.email},
            {&AddressItem::put_AltEMail, &v.altEmail}, {&AddressItem::put_SMSNumber, &v.sms},
            {&AddressItem::put_WebSite, &v.web}, {&AddressItem::put_Birthday, &v.birthday},
            {&AddressItem::put_Notes, &v.notes},
        };
        // Empty fields are skipped so they stay unset on the server, just as NewContact leaves
        // them unset on the handheld.
        for (const auto& p : puts)
            if (!p.second->empty()) {
                ASSERT_EQ(S_OK, (c.Get()->*p.first)(Bstr(*p.second)));
            }
        Save(c.Get());
    }

    // Creates a server task with its start at 09:00 and its due time at 17:00 of the given days.
    // The handheld checks expect those days at 00:00, so a time of day set on the server is not
    // expected on the handheld.
    void NewServerTask(const TaskView& v)
    {
        ComRef<TaskItem> t = NewItem<TaskItem>(m_todo.Get(), KnTaskItem, IID_TaskItem);
        ASSERT_TRUE(t);
        ASSERT_EQ(S_OK, t->put_Subject(Bstr(v.subject)));
        SetBody(t.Get(), v.body);
        int y, mo, d;
        // Only the "YYYY-MM-DD" prefix of the view's start is read.
        sscanf(v.start.c_str(), "%d-%d-%d", &y, &mo, &d);
        ASSERT_EQ(S_OK, t->put_StartTime(DateValue(Ole(y, mo, d, 9, 0))));
        sscanf(v.due.c_str(), "%d-%d-%d", &y, &mo, &d);
        ASSERT_EQ(S_OK, t->put_DueTime(DateValue(Ole(y, mo, d, 17, 0))));
        // A complete task gets status 2 and 100 percent; the checks read status 2 as complete.
        if (v.complete) {
            ASSERT_EQ(S_OK, t->put_TaskStatus(2));
            ASSERT_EQ(S_OK, t->put_Percentage(100));
        }
        // -1 means no reminder, which ExpectTaskOnBothSides expects whenever reminder is false.
        ASSERT_EQ(S_OK, t->put_Reminder(-1));
        Save(t.Get());
        // The priority is written as an entry field after the save, mapped from the handheld's
        // importance by ServerPriorityOf.
        SetEntryLong(m_todo.Get(), t.Get(), FieldPriority, ServerPriorityOf(v.importance));
    }

    // The same path as SetEntryDate, but it writes a 32-bit number.
    template <class Item>
    void SetEntryLong(Archive* archive, Item* item, LONG field, LONG value)
    {
        ComVariant id;
        ASSERT_EQ(S_OK, item->get__ID(&id.v));
        ComRef<IMessageItem2> entry;
        ASSERT_EQ(S_OK, archive->GetArchiveEntryByID(id.v, entry.Out()));
        ComRef<IDispatch> dispatch;
        ASSERT_EQ(S_OK, entry->get_Fields(dispatch.Out()));
        ComRef<Fields> all;
        ASSERT_TRUE(all.QueryFrom(dispatch.Get(), IID_Fields));
        ComVariant index, number, target, none;
        ComVariant::Long(index, field);
        ComVariant::Long(number, value);
        ComRef<Field> f;
        ASSERT_EQ(S_OK, all->Item(index.v, f.Out()));
        ASSERT_EQ(S_OK, f->put_Value(number.v));
        V_VT(&target.v) = VT_DISPATCH;
        V_DISPATCH(&target.v) = archive;
        archive->AddRef();
        ASSERT_EQ(S_OK, entry->Save(target.v, none.v));
    }

    // Creates a server appointment. Start and stop are passed as dates because the server's stop
    // differs from the view's end for all-day items.
    void NewServerAppointment(const AppointmentView& v, DATE start, DATE stop)
    {
        ComRef<CalendarItem> a = NewItem<CalendarItem>(m_calendar.Get(), KnCalendarItem, IID_CalendarItem);
        ASSERT_TRUE(a);
        ASSERT_EQ(S_OK, a->put_Subject(Bstr(v.subject)));
        SetBody(a.Get(), v.body);
        if (!v.location.empty()) {
            ASSERT_EQ(S_OK, a->put_Location(Bstr(v.location)));
        }
        ASSERT_EQ(S_OK, a->put_StartTime(DateValue(start)));
        ASSERT_EQ(S_OK, a->put_StopTime(DateValue(stop)));
        ASSERT_EQ(S_OK, a->put_AllDayEvent(v.allDay ? VARIANT_TRUE : VARIANT_FALSE));
        // Indexed by the view's busy value, which must be 0 to 3.
        const KnShowAsType showAs[] = {KnShowAsFree, KnShowAsTentative, KnShowAsBusy, KnShowAsOutOfOffice};
        ASSERT_EQ(S_OK, a->put_ShowAs(showAs[v.busy]));
        ASSERT_EQ(S_OK, a->put_Private(v.isPrivate ? VARIANT_TRUE : VARIANT_FALSE));
        ASSERT_EQ(S_OK, a->put_Reminder(v.reminderMinutes));
        ComRef<::Addresses> attendees;
        ASSERT_EQ(S_OK, a->get_Attendees(attendees.Out()));
        for (const Person& p : v.attendees) AddPerson(attendees.Get(), p);
        // Type and subtype come from ServerKindOf. Only weekly (1) and yearly (5) patterns get
        // interval, mask, day or month set; other kinds keep the pattern's own values apart from
        // type and end.
        if (v.pattern.type >= 0) {
            ComRef<RecurrencePattern> p;
            ASSERT_EQ(S_OK, a->get_RecurrencePattern(p.Out()));
            KnRecurrenceType type;
            KnRecurrenceSubType subType;
            ServerKindOf(v.pattern.type, &type, &subType);
            ASSERT_EQ(S_OK, p->put_RecurrenceType(type));
            ASSERT_EQ(S_OK, p->put_RecurrenceSubType(subType));
            if (v.pattern.type == 1) {
                ASSERT_EQ(S_OK, p->put_Interval(v.pattern.interval));
                ASSERT_EQ(S_OK, p->put_DayOfWeekMask(v.pattern.mask));
            } else if (v.pattern.type == 5) {
                ASSERT_EQ(S_OK, p->put_DayOfMonth(v.pattern.dayOfMonth));
                // The server counts months from 0, so a monthOfYear of 6 is stored as 5.
                ASSERT_EQ(S_OK, p->put_MonthOfYear(v.pattern.monthOfYear - 1));
            }
            if (v.pattern.noEnd) {
                ASSERT_EQ(S_OK, p->put_NoEndDate(VARIANT_TRUE));
            } else {
                int y, mo, d;
                sscanf(v.pattern.end.c_str(), "%d-%d-%d", &y, &mo, &d);
                ASSERT_EQ(S_OK, p->put_NoEndDate(VARIANT_FALSE));
                // The end date is set at midnight of its day.
                ASSERT_EQ(S_OK, p->put_EndDate(DateValue(Ole(y, mo, d))));
            }
        }
        Save(a.Get());
    }

    // The server item of an archive whose subject is `subject`.
    ComRef<MessageItem> ServerItem(Archive* archive, const std::string& subject)
    {
        // Returns the first item whose subject matches, or an empty reference. It is moved out so
        // the discarded vector keeps no extra reference.
        for (auto& item : ServerItems(archive))
            if (SubjectOf(item.Get()) == subject) return std::move(item);
        return ComRef<MessageItem>();
    }
    std::vector<std::string> ServerSubjects(Archive* archive)
    {
        std::vector<std::string> subjects;
        for (auto& item : ServerItems(archive)) subjects.push_back(SubjectOf(item.Get()));
        // Sorted so the list compares with DeviceSide::Keys.
        std::sort(subjects.begin(), subjects.end());
        return subjects;
    }

    // --- checks of one item on both sides

    void ExpectMailOnBothSides(Archive* archive, const wchar_t* folder, const MailItemView& expected)
    {
        // Finds the mail by subject on each side, then holds the body, time, people and files of
        // both sides to the one expectation.
        SCOPED_TRACE("mail " + expected.subject);
        ComRef<MailItem> mail = As<MailItem>(ServerItem(archive, expected.subject).Get(), IID_MailItem);
        ASSERT_TRUE(mail) << "not on the server";
        const MailItemView server = ServerMail(mail.Get());
        auto mails = DeviceSide(m_device).Mails(folder);
        // Mails is keyed by subject, so the count is 1 exactly when the handheld folder holds the
        // mail.
        ASSERT_EQ(1u, mails.count(expected.subject)) << "not on the handheld";
        const MailItemView device = mails[expected.subject];
        // The same four checks run for each side, and SCOPED_TRACE names the side that failed.
        for (const MailItemView* side : {&server, &device}) {
            SCOPED_TRACE(side == &server ? "server" : "handheld");
            EXPECT_EQ(expected.body, side->body);
            EXPECT_EQ(expected.time, side->time);
            EXPECT_EQ(expected.people, side->people);
            EXPECT_EQ(expected.files, side->files);
        }
    }

    // Checks one contact, found on the server by its display name and on the handheld by FileAs,
    // then compares all 23 fields on each side.
    void ExpectContactOnBothSides(const ContactView& expected)
    {
        SCOPED_TRACE("contact " + expected.display);
        ComRef<AddressItem> contact = As<AddressItem>(ServerItem(m_book.Get(), expected.display).Get(), IID_AddressItem);
        ASSERT_TRUE(contact) << "no server contact with that subject; subjects: " << Joined(ServerSubjects(m_book.Get()));
        handheld::Item item;
        ASSERT_TRUE(DeviceSide(m_device).Find(handheld::ItemKind::contact, expected.display, &item)) << "not on the handheld";
        const ContactView server = ServerContact(contact.Get()), device = DeviceSide::Contact(item);
        // The archive lists its entries by the entry's own subject, which is the display name.
        EXPECT_EQ(expected.display, EntryText(m_book.Get(), contact.Get(), 0x8000803B)) << "entry subject";
        for (const ContactView* side : {&server, &device}) {
            SCOPED_TRACE(side == &server ? "server" : "handheld");
            // Each field name is paired with its member pointer, so a failure names the field and
            // one loop covers them all.
            const std::pair<const char*, std::string ContactView::*> fields[] = {
                {"display", &ContactView::display}, {"first", &ContactView::first}, {"middle", &ContactView::middle},
                {"last", &ContactView::last}, {"salutation", &ContactView::salutation},
                {"title", &ContactView::title}, {"company", &ContactView::company}, {"street", &ContactView::street},
                {"zip", &ContactView::zip}, {"city", &ContactView::city}, {"country", &ContactView::country},
                {"state", &ContactView::state}, {"phoneOffice", &ContactView::phoneOffice},
                {"phonePrivate", &ContactView::phonePrivate}, {"mobile", &ContactView::mobile},
                {"fax", &ContactView::fax}, {"altFax", &ContactView::altFax}, {"email", &ContactView::email},
                {"altEmail", &ContactView::altEmail}, {"sms", &ContactView::sms}, {"web", &ContactView::web},
                {"birthday", &ContactView::birthday}, {"notes", &ContactView::notes},
            };
            for (const auto& f : fields) EXPECT_EQ(expected.*f.second, side->*f.second) << f.first;
        }
    }

    // Checks one task. The handheld's fields are compared directly; the server's are compared in
    // the server's own forms: days through DayOf, status 2 for complete, the priority entry field,
    // and the reminder as seconds.
    void ExpectTaskOnBothSides(const TaskView& expected)
    {
        SCOPED_TRACE("task " + expected.subject);
        ComRef<TaskItem> task = As<TaskItem>(ServerItem(m_todo.Get(), expected.subject).Get(), IID_TaskItem);
        ASSERT_TRUE(task) << "not on the server";
        handheld::Item item;
        ASSERT_TRUE(DeviceSide(m_device).Find(handheld::ItemKind::task, expected.subject, &item)) << "not on the handheld";
        const TaskView device = DeviceSide::Task(item);
        EXPECT_EQ(expected.body, device.body);
        EXPECT_EQ(expected.start, device.start);
        EXPECT_EQ(expected.due, device.due);
        EXPECT_EQ(expected.complete, device.complete);
        EXPECT_EQ(expected.importance, device.importance);
        EXPECT_EQ(expected.reminder, device.reminder);
        EXPECT_EQ(expected.reminderTime, device.reminderTime);

        EXPECT_EQ(expected.body, BodyOf(task.Get())) << "server";
        ComVariant start, due;
        ASSERT_EQ(S_OK, task->get_StartTime(&start.v));
        ASSERT_EQ(S_OK, task->get_DueTime(&due.v));
        // Server times carry a time of day, so only their days are compared.
        EXPECT_EQ(expected.start, DayOf(VariantText(start.v))) << "server";
        EXPECT_EQ(expected.due, DayOf(VariantText(due.v))) << "server";
        LONG status = 0;
        ASSERT_EQ(S_OK, task->get_TaskStatus(&status));
        EXPECT_EQ(expected.complete, status == 2) << "server";
        // Read from the entry field that NewServerTask wrote.
        EXPECT_EQ(ServerPriorityOf(expected.importance), EntryNumber(m_todo.Get(), task.Get(), FieldPriority)) << "server";
        LONG reminder = 0;
        ASSERT_EQ(S_OK, task->get_Reminder(&reminder));
        // A task without a reminder must read -1 on the server.
        if (!expected.reminder) {
            EXPECT_EQ(-1, reminder) << "server";
        } else {
            // The reminder's wall-clock time as seconds, as the server keeps it.
            int y, mo, d, h, mi;
            sscanf(expected.reminderTime.c_str(), "%d-%d-%d %d:%d", &y, &mo, &d, &h, &mi);
            FILETIME ft = servertest::PlainFileTime(y, mo, d, h, mi);
            // FILETIME counts 100-nanosecond steps since 1601. Dividing by 10,000,000 gives
            // seconds, and subtracting 11644473600, the seconds from 1601 to 1970, gives seconds
            // since 1970 for the wall-clock time, with no time-zone shift.
            const LONG seconds = static_cast<LONG>(
                ((static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) / 10000000ull) - 11644473600ull);
            EXPECT_EQ(seconds, reminder) << "server";
        }
    }

    // Reads a text field of a saved item's archive entry. "?" marks a failure anywhere on the way,
    // so it cannot equal an expected text.
    template <class Item>
    std::string EntryText(Archive* archive, Item* item, LONG field)
    {
        ComVariant id;
        // "?" here means the item has no readable ID.
        if (FAILED(item->get__ID(&id.v))) return "?";
        ComRef<IMessageItem2> entry;
        if (FAILED(archive->GetArchiveEntryByID(id.v, entry.Out()))) return "?";
        EntryFields fields;
        return fields.Open(entry.Get()) ? std::string(static_cast<LPCSTR>(fields.Text(field))) : "?";
    }
    // The number counterpart of EntryText; -99 marks a failure at any step.
    template <class Item>
    LONG EntryNumber(Archive* archive, Item* item, LONG field)
    {
        ComVariant id;
        if (FAILED(item->get__ID(&id.v))) return -99;
        ComRef<IMessageItem2> entry;
        if (FAILED(archive->GetArchiveEntryByID(id.v, entry.Out()))) return -99;
        EntryFields fields;
        return fields.Open(entry.Get()) ? fields.Number(field) : -99;
    }

    // `serverStop`: the stop time the server is to hold (an all-day appointment ends at 23:59 of its
    // last day there, while the handheld keeps the midnight after it).
    void ExpectAppointmentOnBothSides(const AppointmentView& expected, const std::string& serverStop)
    {
        // Checks one appointment: every handheld field first, then the server's fields, with the
        // server's stop time compared against serverStop.
        SCOPED_TRACE("appointment " + expected.subject);
        ComRef<CalendarItem> a = As<CalendarItem>(ServerItem(m_calendar.Get(), expected.subject).Get(), IID_CalendarItem);
        ASSERT_TRUE(a) << "not on the server";
        handheld::Item item;
        ASSERT_TRUE(DeviceSide(m_device).Find(handheld::ItemKind::appointment, expected.subject, &item))
            << "not on the handheld";
        const AppointmentView device = DeviceSide::Appointment(item);
        EXPECT_EQ(expected.body, device.body);
        EXPECT_EQ(expected.location, device.location);
        EXPECT_EQ(expected.start, device.start);
        EXPECT_EQ(expected.end, device.end);
        EXPECT_EQ(expected.allDay, device.allDay);
        EXPECT_EQ(expected.busy, device.busy);
        EXPECT_EQ(expected.isPrivate, device.isPrivate);
        EXPECT_EQ(expected.reminderMinutes, device.reminderMinutes);
        // Attendees compare with their names, so both sides must keep the names.
        EXPECT_EQ(expected.attendees, device.attendees);
        EXPECT_EQ(expected.pattern.type, device.pattern.type);
        if (expected.pattern.type >= 0) {
            EXPECT_EQ(expected.pattern.interval, device.pattern.interval);
            EXPECT_EQ(expected.pattern.mask, device.pattern.mask);
            EXPECT_EQ(expected.pattern.dayOfMonth, device.pattern.dayOfMonth);
            EXPECT_EQ(expected.pattern.monthOfYear, device.pattern.monthOfYear);
            EXPECT_EQ(expected.pattern.noEnd, device.pattern.noEnd);
            EXPECT_EQ(expected.pattern.end, device.pattern.end);
            // The pattern's start must be the series' first day at 00:00.
            EXPECT_EQ(DayOf(expected.start), DeviceSide::PatternStart(item)) << "the pattern starts with the series";
        }

        // The server.
        EXPECT_EQ(expected.body, BodyOf(a.Get())) << "server";
        EXPECT_EQ(expected.location, BSTR_OF(a.Get(), get_Location)) << "server";
        ComVariant start, stop;
        ASSERT_EQ(S_OK, a->get_StartTime(&start.v));
        ASSERT_EQ(S_OK, a->get_StopTime(&stop.v));
        EXPECT_EQ(expected.start, VariantText(start.v)) << "server";
        // Compared with serverStop, not expected.end; the two differ only for all-day items.
        EXPECT_EQ(serverStop, VariantText(stop.v)) << "server";
        VARIANT_BOOL flag = VARIANT_FALSE;
        ASSERT_EQ(S_OK, a->get_AllDayEvent(&flag));
        EXPECT_EQ(expected.allDay, flag != VARIANT_FALSE) << "server";
        KnShowAsType showAs;
        ASSERT_EQ(S_OK, a->get_ShowAs(&showAs));
        // The same busy-to-show-as mapping NewServerAppointment uses.
        const KnShowAsType byBusy[] = {KnShowAsFree, KnShowAsTentative, KnShowAsBusy, KnShowAsOutOfOffice};
        EXPECT_EQ(byBusy[expected.busy], showAs) << "server";
        ASSERT_EQ(S_OK, a->get_Private(&flag));
        EXPECT_EQ(expected.isPrivate, flag != VARIANT_FALSE) << "server";
        LONG reminder = 0;
        ASSERT_EQ(S_OK, a->get_Reminder(&reminder));
        EXPECT_EQ(expected.reminderMinutes, reminder) << "server";
        ComRef<::Addresses> attendees;
        ASSERT_EQ(S_OK, a->get_Attendees(attendees.Out()));
        EXPECT_EQ(expected.attendees, PeopleOf(attendees.Get(), 1)) << "server";
        ASSERT_EQ(S_OK, a->get_IsRecurring(&flag));
        // The server's recurrence flag must agree with whether a pattern is expected at all.
        EXPECT_EQ(expected.pattern.type >= 0, flag != VARIANT_FALSE) << "server";
        if (expected.pattern.type >= 0) {
            ComRef<RecurrencePattern> p;
            ASSERT_EQ(S_OK, a->get_RecurrencePattern(p.Out()));
            KnRecurrenceType type, wantType;
            KnRecurrenceSubType subType, wantSubType;
            ServerKindOf(expected.pattern.type, &wantType, &wantSubType);
            ASSERT_EQ(S_OK, p->get_RecurrenceType(&type));
            ASSERT_EQ(S_OK, p->get_RecurrenceSubType(&subType));
            EXPECT_EQ(wantType, type) << "server";
            EXPECT_EQ(wantSubType, subType) << "server";
            LONG n = 0;
            if (expected.pattern.type == 1) {
                p->get_Interval(&n);
                EXPECT_EQ(expected.pattern.interval, n) << "server";
                p->get_DayOfWeekMask(&n);
                EXPECT_EQ(expected.pattern.mask, n) << "server";
            } else if (expected.pattern.type == 5) {
                p->get_DayOfMonth(&n);
                EXPECT_EQ(expected.pattern.dayOfMonth, n) << "server";
                p->get_MonthOfYear(&n);
                EXPECT_EQ(expected.pattern.monthOfYear - 1, n) << "server counts months from 0";
            }
            VARIANT_BOOL noEnd = VARIANT_FALSE;
            ASSERT_EQ(S_OK, p->get_NoEndDate(&noEnd));
            EXPECT_EQ(expected.pattern.noEnd, noEnd != VARIANT_FALSE) << "server";
            if (!expected.pattern.noEnd) {
                ComVariant end;
                ASSERT_EQ(S_OK, p->get_EndDate(&end.v));
                // Only the day of the server's end date is compared, matching the handheld's view.
                EXPECT_EQ(expected.pattern.end, VariantText(end.v).substr(0, 10)) << "server";
            }
        }
    }

    // Quotes each string and joins them, for failure messages that list subjects.
    static std::string Joined(const std::vector<std::string>& list)
    {
        std::string text;
        for (const auto& s : list) text += "\"" + s + "\" ";
        return text;
    }

    // Set in SetUp and released in TearDown.
    ComRef<Archive> m_inbox, m_sent, m_trash, m_book, m_todo, m_calendar;
};

// ---------------------------------------------------------------------------------------------------
// The data of the first run. Contacts that have a mobile number carry their own SMS number: without
// one the server fills in the mobile number and the next run brings it back to the handheld.

// The object library keeps the addresses of the people of a mail filed straight into an archive, not
// their names.
const std::vector<Person> kServerPeople = {{1, "anna.berger@example.com", ""}, {2, "carl.dorn@example.com", ""}};

// The inbox mail made on the server in the first scenario. Its people carry addresses only, as
// kServerPeople notes, and it has one attachment of 1200 bytes.
MailItemView ServerInboxMail()
{
    return {"Budget 2027", "Hello,\r\nthe figures are attached.", "2026-11-20 14:35", kServerPeople,
            {{"figures.csv", 1200}}};
}
// A server mail with a to and a bcc recipient, both without names, and no attachments.
MailItemView ServerSentMail()
{
    return {"Re: Project plan", "The plan looks good to me.", "2026-11-21 09:05",
            {{1, "erin@example.org", ""}, {3, "archive@example.org", ""}}, {}};
}
// A trash mail with one nameless recipient.
MailItemView ServerTrashMail() { return {"Old newsletter", "This week's news.", "2026-10-02 06:30", {{1, "news@example.org", ""}}, {}}; }

// A server contact with both a mobile number and its own SMS number, so the server has nothing to
// fill in and the next run changes nothing.
ContactView ServerContactCarol()
{
    ContactView c;
    c.display = "Carol Fischer";
    c.first = "Carol";
    c.last = "Fischer";
    c.salutation = "Frau";
    c.title = "Dr.";
    c.company = "Fischer & Sohn";
    c.street = "Hauptstr. 5";
    c.zip = "10115";
    c.city = "Berlin";
    c.country = "Germany";
    c.phoneOffice = "+49 30 1234567";
    c.mobile = "+49 171 111111";
    c.sms = "+49 171 222222";
    c.email = "carol@example.org";
    c.birthday = "12.03.1980";
    c.notes = "Prefers mornings.";
    return c;
}

// A handheld contact with no mobile number. Its middle name, title, alternate fax and email, and
// web page cover fields the server contact leaves empty.
ContactView DeviceContactPaul()
{
    ContactView c;
    c.display = "Novak, Paul";
    c.first = "Paul";
    c.middle = "K.";
    c.last = "Novak";
    c.title = "Jr.";
    c.company = "Novak GmbH";
    c.phonePrivate = "+49 89 555123";
    c.altFax = "+49 89 555124";
    c.email = "paul@example.com";
    c.altEmail = "pn@example.org";
    c.web = "http://novak.example.com";
    c.birthday = "07.03.1970";
    c.notes = "Met at the fair.";
    return c;
}

// Fields in TaskView order: subject, body, start, due, complete, importance, reminder, reminder
// time. Importance 2 is high on the handheld.
TaskView ServerTaskInvoice() { return {"Send the invoice", "Amount as agreed.", "2026-12-11 00:00", "2026-12-18 00:00", false, 2, false, ""}; }
// A complete task with low importance and no body.
TaskView ServerTaskTrain() { return {"Book the train", "", "2026-12-03 00:00", "2026-12-10 00:00", true, 0, false, ""}; }
// The handheld task of the first scenario as it is expected on both sides. The test builds the
// handheld item itself field by field.
TaskView DeviceTaskReport()
{
    return {"Prepare quarterly report", "Collect the figures.", "2024-03-01 00:00", "2024-03-15 00:00", false, 2, true,
            "2024-03-14 09:00"};
}

// Fills both sides, runs once, and checks the counters and every item on both sides. It then runs
// again and repeats the item checks, and confirms that nothing arrived twice.
TEST_F(SyncScenarioTest, AFirstRunWithDataOnBothSidesEndsWithTheSameItemsOnBothAndTheNextChangesNothing)
{
    // The server.
    NewServerMail(m_inbox.Get(), ServerInboxMail(), Ole(2026, 11, 20, 14, 35));
    NewServerMail(m_sent.Get(), ServerSentMail(), Ole(2026, 11, 21, 9, 5));
    NewServerMail(m_trash.Get(), ServerTrashMail(), Ole(2026, 10, 2, 6, 30));
    NewServerContact(ServerContactCarol());
    NewServerTask(ServerTaskInvoice());
    NewServerTask(ServerTaskTrain());
    AppointmentView meeting;
    meeting.subject = "Budget meeting";
    meeting.body = "Bring the figures.";
    meeting.location = "Room 2";
    meeting.start = "2026-12-16 10:00";
    meeting.end = "2026-12-16 11:30";
    meeting.busy = 1;
    meeting.isPrivate = true;
    meeting.reminderMinutes = 15;
    meeting.attendees = {{1, "anna.berger@example.com", "Anna Berger"}};
    NewServerAppointment(meeting, Ole(2026, 12, 16, 10, 0), Ole(2026, 12, 16, 11, 30));
    AppointmentView retreat;
    retreat.subject = "Team retreat";
    retreat.start = "2026-12-22 00:00";
    retreat.end = "2026-12-22 23:59";  // the server's all-day form reaches the handheld as it is
    retreat.allDay = true;
    retreat.busy = 3;
    // The server keeps this all-day item from midnight to 23:59 of its one day.
    NewServerAppointment(retreat, Ole(2026, 12, 22), Ole(2026, 12, 22, 23, 59));
    AppointmentView standup;
    standup.subject = "Stand-up";
    standup.location = "Room 1";
    standup.start = "2026-11-02 09:00";
    standup.end = "2026-11-02 09:15";
    standup.pattern.type = 1;
    standup.pattern.interval = 1;
    // Weekly with three day bits set, ending on a given day.
    standup.pattern.mask = 2 | 8 | 32;
    standup.pattern.noEnd = false;
    standup.pattern.end = "2027-01-29";
    NewServerAppointment(standup, Ole(2026, 11, 2, 9, 0), Ole(2026, 11, 2, 9, 15));
    AppointmentView anniversary;
    anniversary.subject = "Company anniversary";
    anniversary.start = "2026-06-15 12:00";
    anniversary.end = "2026-06-15 13:00";
    anniversary.pattern.type = 5;
    anniversary.pattern.interval = 1;
    // Yearly on a day and month; the server stores the month as 5.
    anniversary.pattern.dayOfMonth = 15;
    anniversary.pattern.monthOfYear = 6;
    anniversary.pattern.noEnd = true;
    NewServerAppointment(anniversary, Ole(2026, 6, 15, 12, 0), Ole(2026, 6, 15, 13, 0));

    // The handheld.
    DeviceSide device(m_device);
    // Handheld mail recipients carry names, unlike the server's.
    const std::vector<Person> devicePeople = {{1, "quill@example.com", "Quill User"}, {2, "carl.dorn@example.com", "Carl Dorn"}};
    std::string binary;
    // 256 bytes holding each byte value once, so the attachment's size check expects 256.
    for (int i = 0; i < 256; i++) binary += static_cast<char>(i);
    device.AddMail(L"Inbox", L"Quarterly figures", L"Hello,\r\n\r\nthe figures are attached.\r\nAnna",
                   DeviceUtcOf(2024, 3, 4, 9, 15), devicePeople, {{L"chart.bin", binary}});
    device.AddMail(L"Sent Items", L"Re: Quarterly figures", L"Thank you, Anna.", DeviceUtcOf(2024, 3, 4, 10, 2),
                   {{1, "anna.berger@example.com", "Anna Berger"}, {3, "archive@example.com", "Archive"}});
    device.AddMail(L"Deleted Items", L"Old offer", L"Expired.", DeviceUtcOf(2024, 2, 20, 7, 30),
                   {{1, "quill@example.com", "Quill User"}});
    // Paul is saved on the handheld only; ExpectContactOnBothSides later finds him on the server
    // as well.
    handheld::Item paul = DeviceSide::NewContact(DeviceContactPaul());
    device.Save(paul);
    handheld::Item report = handheld::Item::New(handheld::ItemKind::task);
    report.fields.SetText(L"Subject", L"Prepare quarterly report");
    report.fields.SetText(L"Body", L"Collect the figures.");
    report.fields.SetDate(L"StartDate", Ole(2024, 3, 1));
    report.fields.SetDate(L"DueDate", Ole(2024, 3, 15));
    report.fields.SetNumber(L"Importance", 2);
    report.fields.SetBool(L"ReminderSet", true);
    report.fields.SetDate(L"ReminderTime", Ole(2024, 3, 14, 9, 0));
    device.Save(report);
    handheld::Item review = handheld::Item::New(handheld::ItemKind::appointment);
    review.fields.SetText(L"Subject", L"Project review");
    review.fields.SetText(L"Body", L"Agenda to follow.");
    review.fields.SetText(L"Location", L"Room 4");
    review.fields.SetDate(L"Start", Ole(2024, 3, 5, 10, 0));
    review.fields.SetDate(L"End", Ole(2024, 3, 5, 11, 30));
    review.fields.SetBool(L"ReminderSet", true);
    review.fields.SetNumber(L"ReminderMinutesBeforeStart", 30);
    review.recipients = {{L"Anna Berger", L"anna.berger@example.com"}};
    device.Save(review);
    handheld::Item holiday = handheld::Item::New(handheld::ItemKind::appointment);
    holiday.fields.SetText(L"Subject", L"Company holiday");
    holiday.fields.SetDate(L"Start", Ole(2024, 5, 1));
    // The handheld keeps an all-day item ending at the midnight after its one day.
    holiday.fields.SetDate(L"End", Ole(2024, 5, 2));
    holiday.fields.SetBool(L"AllDayEvent", true);
    holiday.fields.SetNumber(L"BusyStatus", 3);
    device.Save(holiday);
    handheld::Item team = handheld::Item::New(handheld::ItemKind::appointment);
    team.fields.SetText(L"Subject", L"Team meeting");
    team.fields.SetDate(L"Start", Ole(2024, 3, 4, 9, 0));
    team.fields.SetDate(L"End", Ole(2024, 3, 4, 9, 30));
    // The handheld's weekly kind 1, with an explicit pattern start and end.
    team.recurring = true;
    team.recurrence.SetNumber(L"RecurrenceType", 1);
    team.recurrence.SetNumber(L"Interval", 1);
    team.recurrence.SetNumber(L"DayOfWeekMask", 2 | 8);
    team.recurrence.SetDate(L"PatternStartDate", Ole(2024, 3, 4));
    team.recurrence.SetBool(L"NoEndDate", false);
    team.recurrence.SetDate(L"PatternEndDate", Ole(2024, 6, 26));
    device.Save(team);
    handheld::Item birthday = handheld::Item::New(handheld::ItemKind::appointment);
    birthday.fields.SetText(L"Subject", L"Paul's birthday");
    birthday.fields.SetDate(L"Start", Ole(2024, 3, 7, 8, 0));
    birthday.fields.SetDate(L"End", Ole(2024, 3, 7, 8, 30));
    birthday.fields.SetNumber(L"BusyStatus", 0);
    birthday.recurring = true;
    birthday.recurrence.SetNumber(L"RecurrenceType", 5);
    birthday.recurrence.SetNumber(L"DayOfMonth", 7);
    birthday.recurrence.SetNumber(L"MonthOfYear", 3);
    birthday.recurrence.SetDate(L"PatternStartDate", Ole(2024, 3, 7));
    // The handheld's yearly kind 5 with no end date.
    birthday.recurrence.SetBool(L"NoEndDate", true);
    device.Save(birthday);

    // CompletedRun is expected to be true for this run.
    EXPECT_TRUE(CompletedRun()) << "the first run shows its summary";
    // Three mails went each way, one per folder.
    EXPECT_EQ(3, SyncStatistics.Mail.NewForDevice) << CountersText();
    EXPECT_EQ(3, SyncStatistics.Mail.NewForServer) << CountersText();
    EXPECT_EQ(1, SyncStatistics.Addresses.NewForDevice) << CountersText();
    EXPECT_EQ(1, SyncStatistics.Addresses.NewForServer) << CountersText();
    // Two server tasks went to the handheld and one handheld task went to the server.
    EXPECT_EQ(2, SyncStatistics.Tasks.NewForDevice) << CountersText();
    EXPECT_EQ(1, SyncStatistics.Tasks.NewForServer) << CountersText();
    // Four appointments went each way.
    EXPECT_EQ(4, SyncStatistics.Dates.NewForDevice) << CountersText();
    EXPECT_EQ(4, SyncStatistics.Dates.NewForServer) << CountersText();

    // Both sides hold the same items, with every field that travels.
    auto expectSameItems = [&] {
        // Mail.
        ExpectMailOnBothSides(m_inbox.Get(), L"Inbox", ServerInboxMail());
        ExpectMailOnBothSides(m_sent.Get(), L"Sent Items", ServerSentMail());
        ExpectMailOnBothSides(m_trash.Get(), L"Deleted Items", ServerTrashMail());
        // The handheld's mails read back on the server with the same names, times and attachment
        // size.
        ExpectMailOnBothSides(m_inbox.Get(), L"Inbox",
                              {"Quarterly figures", "Hello,\r\n\r\nthe figures are attached.\r\nAnna", "2024-03-04 09:15",
                               devicePeople, {{"chart.bin", 256}}});
        ExpectMailOnBothSides(m_sent.Get(), L"Sent Items",
                              {"Re: Quarterly figures", "Thank you, Anna.", "2024-03-04 10:02",
                               {{1, "anna.berger@example.com", "Anna Berger"}, {3, "archive@example.com", "Archive"}}, {}});
        ExpectMailOnBothSides(m_trash.Get(), L"Deleted Items",
                              {"Old offer", "Expired.", "2024-02-20 07:30", {{1, "quill@example.com", "Quill User"}}, {}});

        // Contacts.
        ExpectContactOnBothSides(ServerContactCarol());
        ExpectContactOnBothSides(DeviceContactPaul());

        // Tasks.
        ExpectTaskOnBothSides(ServerTaskInvoice());
        ExpectTaskOnBothSides(ServerTaskTrain());
        ExpectTaskOnBothSides(DeviceTaskReport());

        // Appointments.
        ExpectAppointmentOnBothSides(meeting, "2026-12-16 11:30");
        ExpectAppointmentOnBothSides(retreat, "2026-12-22 23:59");
        ExpectAppointmentOnBothSides(standup, "2026-11-02 09:15");
        ExpectAppointmentOnBothSides(anniversary, "2026-06-15 13:00");
        AppointmentView deviceReview;
        deviceReview.subject = "Project review";
        deviceReview.body = "Agenda to follow.";
        deviceReview.location = "Room 4";
        deviceReview.start = "2024-03-05 10:00";
        deviceReview.end = "2024-03-05 11:30";
        deviceReview.reminderMinutes = 30;
        deviceReview.attendees = {{1, "anna.berger@example.com", "Anna Berger"}};
        // Not all-day, so the server's stop is the same 11:30 as the handheld's end.
        ExpectAppointmentOnBothSides(deviceReview, "2024-03-05 11:30");
        AppointmentView deviceHoliday;
        deviceHoliday.subject = "Company holiday";
        deviceHoliday.start = "2024-05-01 00:00";
        // The handheld end stays the midnight after the day, while the server's stop is 23:59 of
        // the day itself.
        deviceHoliday.end = "2024-05-02 00:00";
        deviceHoliday.allDay = true;
        deviceHoliday.busy = 3;
        // One day on the handheld (it ends at the midnight after it) is one day on the server.
        ExpectAppointmentOnBothSides(deviceHoliday, "2024-05-01 23:59");
        AppointmentView deviceTeam;
        deviceTeam.subject = "Team meeting";
        deviceTeam.start = "2024-03-04 09:00";
        deviceTeam.end = "2024-03-04 09:30";
        deviceTeam.pattern.type = 1;
        deviceTeam.pattern.interval = 1;
        deviceTeam.pattern.mask = 2 | 8;
        deviceTeam.pattern.noEnd = false;
        deviceTeam.pattern.end = "2024-06-26";
        ExpectAppointmentOnBothSides(deviceTeam, "2024-03-04 09:30");
        AppointmentView deviceBirthday;
        deviceBirthday.subject = "Paul's birthday";
        deviceBirthday.start = "2024-03-07 08:00";
        deviceBirthday.end = "2024-03-07 08:30";
        deviceBirthday.busy = 0;
        deviceBirthday.pattern.type = 5;
        deviceBirthday.pattern.interval = 1;
        deviceBirthday.pattern.dayOfMonth = 7;
        deviceBirthday.pattern.monthOfYear = 3;
        deviceBirthday.pattern.noEnd = true;
        ExpectAppointmentOnBothSides(deviceBirthday, "2024-03-07 08:30");
    };
    // The checks run once after the first run.
    expectSameItems();

    // The second run is expected to change nothing, and the same checks must pass again
    // afterwards.
    QuietRun("the second run");
    {
        SCOPED_TRACE("after the second run");
        expectSameItems();
    }
    // Nothing came twice.
    EXPECT_EQ(2u, DeviceSide(m_device).Items(handheld::ItemKind::contact).size());
    // Two contacts, three tasks and eight appointments: each item created on either side exists
    // exactly once.
    EXPECT_EQ(3u, DeviceSide(m_device).Items(handheld::ItemKind::task).size());
    EXPECT_EQ(8u, DeviceSide(m_device).Items(handheld::ItemKind::appointment).size())
        << Joined(DeviceSide(m_device).Keys(handheld::ItemKind::appointment));
    // One server mail and one handheld mail in the inbox archive.
    EXPECT_EQ(2u, ServerItems(m_inbox.Get()).size());
}


// ---------------------------------------------------------------------------------------------------
// Changes, new items and deletions of each kind on each side.

// What a scenario does with the items of one kind, named by subject (contacts: display name).
struct KindOps {
    // The name prefixes the subjects of the kind's items and labels its trace.
    const char* name;
    // A pointer to the kind's counters in SyncStatisticsBlock, read after the second run.
    SyncKindStatistics SyncStatisticsBlock::*block;
    // Adds or deletes an item by name on either side.
    std::function<void(const std::string&)> serverAdd, serverDelete, deviceAdd, deviceDelete;
    // Renames an item from the first name to the second.
    std::function<void(const std::string&, const std::string&)> serverRename, deviceRename;
    // The sorted names of all items of the kind on each side.
    std::function<std::vector<std::string>()> serverNames, deviceNames;
};

// Drives the change scenarios through one KindOps table, so the same steps and checks run for
// mail, contacts, tasks and appointments.
class SyncScenarioChanges : public SyncScenarioTest {
protected:
    // Renames a server item by subject and saves it with empty arguments.
    template <class T>
    void RenameOnServer(Archive* archive, REFIID iid, const std::string& from, const std::string& to)
    {
        ComRef<T> item = As<T>(ServerItem(archive, from).Get(), iid);
        ASSERT_TRUE(item) << from;
        ASSERT_EQ(S_OK, item->put_Subject(Bstr(to)));
        ComVariant none;
        ASSERT_EQ(S_OK, item->Save(none.v, none.v));
    }
    // Deletes a server item by subject. A missing item ends the helper with an assertion failure.
    void DeleteOnServer(Archive* archive, const std::string& subject)
    {
        ComRef<MessageItem> item = ServerItem(archive, subject);
        ASSERT_TRUE(item) << subject;
        ASSERT_EQ(S_OK, item->Delete());
    }
    // Finds a handheld mail by subject in the Inbox only, the folder all KindOps mail operations
    // use.
    handheld::EntryId DeviceMailID(const std::string& subject)
    {
        handheld::MessageStore mail(m_device);
        std::vector<handheld::MessageRecord> messages;
        EXPECT_EQ(handheld::Status::ok, mail.ListMessages(DeviceSide(m_device).Folder(L"Inbox"), &messages));
        for (const auto& m : messages)
            if (Narrow(m.props.TextOr(handheld::tag::Subject, L"")) == subject) return m.id;
        ADD_FAILURE() << "no handheld mail " << subject;
        return handheld::EntryId();
    }
    // Taken from the keys of the Mails map, so the list is already sorted like ServerSubjects.
    std::vector<std::string> DeviceMailSubjects()
    {
        std::vector<std::string> subjects;
        for (const auto& m : DeviceSide(m_device).Mails(L"Inbox")) subjects.push_back(m.first);
        return subjects;
    }
    // Renames by the same key field that Find uses, so later lookups find the item under its new
    // name.
    void DeviceRenameItem(handheld::ItemKind kind, const std::string& from, const std::string& to)
    {
        DeviceSide device(m_device);
        handheld::Item item;
        ASSERT_TRUE(device.Find(kind, from, &item)) << from;
        item.fields.SetText(kind == handheld::ItemKind::contact ? L"FileAs" : L"Subject", std::wstring(to.begin(), to.end()));
        device.Save(item);
    }
    // Deletes by the object id of the first item with that key.
    void DeviceDeleteItem(handheld::ItemKind kind, const std::string& name)
    {
        DeviceSide device(m_device);
        handheld::Item item;
        ASSERT_TRUE(device.Find(kind, name, &item)) << name;
        device.Delete(item.oid);
    }

    // Builds the operations for mail, contacts, tasks and appointments. Every lambda captures
    // this, so the table must not outlive the fixture.
    std::vector<KindOps> Kinds()
    {
        using handheld::ItemKind;
        // Returns a closure per kind, so each entry reads its names when it is called after a run,
        // not when the table is built.
        auto deviceNames = [this](ItemKind kind) { return [this, kind] { return DeviceSide(m_device).Keys(kind); }; };
        auto serverNames = [this](Archive* archive) { return [this, archive] { return ServerSubjects(archive); }; };
        return {
            {"mail", &SyncStatisticsBlock::Mail,
             [this](const std::string& n) {
                 // Every server-added mail gets the same status time and recipient; only the
                 // subject varies.
                 NewServerMail(m_inbox.Get(), {n, "Text of " + n, "", {{1, "anna@example.org", ""}}, {}},
                               Ole(2026, 11, 20, 8, 0));
             },
             [this](const std::string& n) { DeleteOnServer(m_inbox.Get(), n); },
             [this](const std::string& n) {
                 // Every handheld-added mail has the same body, time and recipient.
                 DeviceSide(m_device).AddMail(L"Inbox", std::wstring(n.begin(), n.end()), L"From the handheld.",
                                              DeviceUtcOf(2024, 3, 4, 9, 15), {{1, "quill@example.com", "Quill"}});
             },
             [this](const std::string& n) {
                 // Deletes from the Inbox by the id DeviceMailID finds.
                 ASSERT_EQ(handheld::Status::ok, handheld::MessageStore(m_device).DeleteMessage(DeviceMailID(n)));
             },
             [this](const std::string& from, const std::string& to) {
                 RenameOnServer<MailItem>(m_inbox.Get(), IID_MailItem, from, to);
             },
             [this](const std::string& from, const std::string& to) {
                 // Renames by replacing the subject property in place.
                 ASSERT_EQ(handheld::Status::ok,
                           handheld::MessageStore(m_device).UpdateMessage(DeviceMailID(from), [&](handheld::MessageRecord& m) {
                               m.props.Set(handheld::PropValue::Text(handheld::tag::Subject, std::wstring(to.begin(), to.end())));
                               return true;
                           }));
             },
             serverNames(m_inbox.Get()), [this] { return DeviceMailSubjects(); }},
            {"contact", &SyncStatisticsBlock::Addresses,
             [this](const std::string& n) {
                 // The name is both the display name and the last name.
                 ContactView c;
                 c.display = n;
                 c.last = n;
                 c.email = "someone@example.org";
                 NewServerContact(c);
             },
             [this](const std::string& n) { DeleteOnServer(m_book.Get(), n); },
             [this](const std::string& n) {
                 ContactView c;
                 c.display = n;
                 c.first = "Hand";
                 c.last = n;
                 // Notes with line breaks, including a trailing one; the test later reads them
                 // back from the server.
                 c.notes = "Line one\r\nline two\r\n";
                 handheld::Item item = DeviceSide::NewContact(c);
                 DeviceSide(m_device).Save(item);
             },
             [this](const std::string& n) { DeviceDeleteItem(ItemKind::contact, n); },
             [this](const std::string& from, const std::string& to) {
                 ComRef<AddressItem> c = As<AddressItem>(ServerItem(m_book.Get(), from).Get(), IID_AddressItem);
                 ASSERT_TRUE(c) << from;
                 // A contact is renamed through its display name, the subject the server lists it
                 // by.
                 ASSERT_EQ(S_OK, c->put_DisplayName(Bstr(to)));
                 Save(c.Get());
             },
             [this](const std::string& from, const std::string& to) { DeviceRenameItem(ItemKind::contact, from, to); },
             serverNames(m_book.Get()), deviceNames(ItemKind::contact)},
            {"task", &SyncStatisticsBlock::Tasks,
             [this](const std::string& n) { NewServerTask({n, "", "2026-12-01 00:00", "2026-12-05 00:00", false, 1, false, ""}); },
             [this](const std::string& n) { DeleteOnServer(m_todo.Get(), n); },
             [this](const std::string& n) {
                 handheld::Item t = handheld::Item::New(ItemKind::task);
                 t.fields.SetText(L"Subject", std::wstring(n.begin(), n.end()));
                 // A handheld task gets only a subject and a due date.
                 t.fields.SetDate(L"DueDate", Ole(2024, 4, 1));
                 DeviceSide(m_device).Save(t);
             },
             [this](const std::string& n) { DeviceDeleteItem(ItemKind::task, n); },
             [this](const std::string& from, const std::string& to) {
                 RenameOnServer<TaskItem>(m_todo.Get(), IID_TaskItem, from, to);
             },
             [this](const std::string& from, const std::string& to) { DeviceRenameItem(ItemKind::task, from, to); },
             serverNames(m_todo.Get()), deviceNames(ItemKind::task)},
            {"appointment", &SyncStatisticsBlock::Dates,
             [this](const std::string& n) {
                 AppointmentView a;
                 a.subject = n;
                 // Weekly on Tuesdays, so that a change from the server rewrites a pattern on the handheld.
                 a.pattern.type = 1;
                 a.pattern.interval = 1;
                 a.pattern.mask = 4;
                 a.pattern.noEnd = true;
                 NewServerAppointment(a, Ole(2026, 12, 1, 14, 0), Ole(2026, 12, 1, 15, 0));
             },
             [this](const std::string& n) { DeleteOnServer(m_calendar.Get(), n); },
             [this](const std::string& n) {
                 // A plain, non-recurring appointment.
                 handheld::Item a = handheld::Item::New(ItemKind::appointment);
                 a.fields.SetText(L"Subject", std::wstring(n.begin(), n.end()));
                 a.fields.SetDate(L"Start", Ole(2024, 4, 2, 8, 0));
                 a.fields.SetDate(L"End", Ole(2024, 4, 2, 9, 0));
                 DeviceSide(m_device).Save(a);
             },
             [this](const std::string& n) { DeviceDeleteItem(ItemKind::appointment, n); },
             [this](const std::string& from, const std::string& to) {
                 RenameOnServer<CalendarItem>(m_calendar.Get(), IID_CalendarItem, from, to);
             },
             [this](const std::string& from, const std::string& to) { DeviceRenameItem(ItemKind::appointment, from, to); },
             serverNames(m_calendar.Get()), deviceNames(ItemKind::appointment)},
        };
    }
};

// Adds two items per kind on each side and runs. Then, on each side, it renames one item, deletes
// the other and adds a new one, and runs again. Each counter must then be 1, and both sides must
// hold the same four names.
TEST_F(SyncScenarioChanges, ChangesNewItemsAndDeletionsOfEachKindTravelBothWays)
{
    const std::vector<KindOps> kinds = Kinds();
    for (const KindOps& k : kinds) {
        const std::string n = k.name;
        k.serverAdd(n + " on the server, to change");
        k.serverAdd(n + " on the server, to delete");
        k.deviceAdd(n + " on the handheld, to change");
        k.deviceAdd(n + " on the handheld, to delete");
    }
    EXPECT_TRUE(CompletedRun());
    for (const KindOps& k : kinds) {
        SCOPED_TRACE(k.name);
        const std::string n = k.name;
        // Sorted order: "on the handheld" comes before "on the server".
        const std::vector<std::string> all = {n + " on the handheld, to change", n + " on the handheld, to delete",
                                              n + " on the server, to change", n + " on the server, to delete"};
        EXPECT_EQ(all, k.serverNames());
        EXPECT_EQ(all, k.deviceNames());
    }

    for (const KindOps& k : kinds) {
        const std::string n = k.name;
        // The renames and deletions act on items the first run synchronised.
        k.serverRename(n + " on the server, to change", n + " changed on the server");
        k.serverDelete(n + " on the server, to delete");
        k.serverAdd(n + " new on the server");
        k.deviceRename(n + " on the handheld, to change", n + " changed on the handheld");
        k.deviceDelete(n + " on the handheld, to delete");
        k.deviceAdd(n + " new on the handheld");
    }
    EXPECT_TRUE(CompletedRun());
    for (const KindOps& k : kinds) {
        SCOPED_TRACE(k.name);
        const SyncKindStatistics& counted = SyncStatistics.*k.block;
        // One new, one deleted and one changed item in each direction for each kind.
        const LONG expected[6] = {1, 1, 1, 1, 1, 1};
        const LONG got[6] = {counted.NewForDevice,    counted.DeletedOnDevice, counted.ChangedOnDevice,
                             counted.NewForServer,    counted.DeletedOnServer, counted.ChangedOnServer};
        EXPECT_EQ(std::vector<LONG>(expected, expected + 6), std::vector<LONG>(got, got + 6)) << CountersText();
        const std::string n = k.name;
        // Sorted: "changed" before "new", and the handheld before the server within each.
        const std::vector<std::string> now = {n + " changed on the handheld", n + " changed on the server",
                                              n + " new on the handheld", n + " new on the server"};
        EXPECT_EQ(now, k.serverNames()) << "the server";
        EXPECT_EQ(now, k.deviceNames()) << "the handheld";
    }
    // The appointment series that the server changed was written anew on the handheld, with its first day.
    handheld::Item series;
    ASSERT_TRUE(DeviceSide(m_device).Find(handheld::ItemKind::appointment, "appointment changed on the server", &series));
    EXPECT_TRUE(series.recurring);
    // The series starts at midnight of its first day.
    EXPECT_EQ("2026-12-01 00:00", DeviceSide::PatternStart(series));
    // The handheld's contact notes kept their line breaks on the server.
    ComRef<AddressItem> contact =
        As<AddressItem>(ServerItem(m_book.Get(), "contact changed on the handheld").Get(), IID_AddressItem);
    ASSERT_TRUE(contact);
    // The notes come back unchanged, line breaks included.
    EXPECT_EQ("Line one\r\nline two\r\n", BSTR_OF(contact.Get(), get_Notes));

    // A further run must have nothing to do.
    QuietRun("the run after the changes");
}

// ---------------------------------------------------------------------------------------------------
// Faults seen in the demo, each with what it now does.

// A mail filed straight into a server archive has no status time of its own (0): it reaches the
// handheld with the time of its last change, not with 1970.
TEST_F(SyncScenarioTest, AMailWithoutStatusTimeReachesTheHandheldWithTheTimeOfItsLastChange)
{
    // A status time of 0 skips SetEntryDate, so the mail has no status time of its own.
    NewServerMail(m_inbox.Get(), {"Filed without time", "No status time.", "", {{1, "anna@example.org", ""}}, {}}, 0);
    ComRef<MailItem> mail = As<MailItem>(ServerItem(m_inbox.Get(), "Filed without time").Get(), IID_MailItem);
    ASSERT_TRUE(mail);
    ComVariant id;
    ASSERT_EQ(S_OK, mail->get__ID(&id.v));
    ComRef<IMessageItem2> entry;
    ASSERT_EQ(S_OK, m_inbox->GetArchiveEntryByID(id.v, entry.Out()));
    EntryFields fields;
    ASSERT_TRUE(fields.Open(entry.Get()));
    DATE changed = 0;
    // The last-change time read here is the time the handheld must show.
    ASSERT_TRUE(fields.Date(FieldLastChangedTime, changed));
    ComVariant status;
    ASSERT_EQ(S_OK, mail->get_StatusTime(&status.v));
    // Through VariantText, the status time 0 reads as midnight at the start of 1970.
    ASSERT_EQ("1970-01-01 00:00", VariantText(status.v)) << "the server's status time 0";

    EXPECT_TRUE(CompletedRun());
    auto mails = DeviceSide(m_device).Mails(L"Inbox");
    ASSERT_EQ(1u, mails.count("Filed without time"));
    // The handheld's delivery time, in local text, must equal the last-change time.
    EXPECT_EQ(OleText(changed), mails["Filed without time"].time);
    QuietRun("the second run");
}

// A contact's notes that end in a line break keep it on the way to the server and back: a change on
// the server sends the contact back to the handheld with its notes whole.
TEST_F(SyncScenarioTest, ContactNotesKeepTheirTrailingLineBreakBothWays)
{
    ContactView paul = DeviceContactPaul();
    // Notes that end in CR LF.
    paul.notes = "Met at the fair in Hanover.\r\n";
    handheld::Item item = DeviceSide::NewContact(paul);
    DeviceSide(m_device).Save(item);
    EXPECT_TRUE(CompletedRun());
    ExpectContactOnBothSides(paul);

    ComRef<AddressItem> contact = As<AddressItem>(ServerItem(m_book.Get(), paul.display).Get(), IID_AddressItem);
    ASSERT_TRUE(contact);
    // A change made on the server only, so the next run sends the contact to the handheld.
    ASSERT_EQ(S_OK, contact->put_PhoneOffice(BString(L"+49 89 999")));
    Save(contact.Get());
    paul.phoneOffice = "+49 89 999";
    EXPECT_TRUE(CompletedRun());
    // ChangedOnDevice counts the contact the server changed and the handheld received.
    EXPECT_EQ(1, SyncStatistics.Addresses.ChangedOnDevice) << CountersText();
    ExpectContactOnBothSides(paul);
    // A third run must have nothing left to send either way.
    QuietRun("the third run");
}

// Handheld tasks whose start or due dates carry a time of day, with no body and no reminder, as a
// handheld may hold them: the server keeps their days, and the next run finds nothing changed, so the
// handheld keeps its times of day.
TEST_F(SyncScenarioTest, HandheldTasksWithATimeOfDayAreNotSentBackByTheNextRun)
{
    struct DeviceTask {
        const wchar_t* subject;
        DATE start, due;  // 0: none
        int importance;
        bool complete;
    };
    // Times of day such as 00:07, 00:21, 17:30 and 09:30, plus one task at midnight. The tasks
    // cover importance 0 to 2 and both completion states.
    const DeviceTask tasks[] = {
        {L"Due at seven past midnight", 0, Ole(2024, 1, 2, 0, 7), 1, true},
        {L"Due at twenty-one past midnight", 0, Ole(2025, 7, 4, 0, 21), 1, false},
        {L"Low, due in the afternoon", 0, Ole(2024, 2, 5, 17, 30), 0, false},
        {L"High, started in the morning", Ole(2024, 2, 1, 9, 30), Ole(2024, 2, 9), 2, true},
        {L"Due at midnight", 0, Ole(2024, 3, 1), 1, false},
    };
    DeviceSide device(m_device);
    for (const DeviceTask& t : tasks) {
        handheld::Item item = handheld::Item::New(handheld::ItemKind::task);
        item.fields.SetText(L"Subject", t.subject);
        // A start of 0 leaves StartDate unset on the handheld.
        if (t.start) item.fields.SetDate(L"StartDate", t.start);
        item.fields.SetDate(L"DueDate", t.due);
        item.fields.SetNumber(L"Importance", t.importance);
        item.fields.SetBool(L"Complete", t.complete);
        device.Save(item);
    }
    // All five tasks must reach the server.
    EXPECT_TRUE(CompletedRun());
    EXPECT_EQ(5, SyncStatistics.Tasks.NewForServer) << CountersText();
    // Neither of the next two runs may send the tasks back.
    QuietRun("the second run");
    QuietRun("the third run");

    EXPECT_EQ(5u, DeviceSide(m_device).Items(handheld::ItemKind::task).size());
    for (const DeviceTask& t : tasks) {
        const std::string subject = Narrow(t.subject);
        SCOPED_TRACE(subject);
        handheld::Item item;
        ASSERT_TRUE(DeviceSide(m_device).Find(handheld::ItemKind::task, subject, &item));
        // The handheld still holds the exact time of day it started with.
        EXPECT_EQ(OleText(t.due), OleText(item.fields.Date(L"DueDate"))) << "handheld";
        if (t.start) {
            EXPECT_EQ(OleText(t.start), OleText(item.fields.Date(L"StartDate"))) << "handheld";
        }
        // The runs have set neither a body nor a reminder on the handheld.
        EXPECT_FALSE(item.fields.IsSet(L"Body")) << "handheld";
        EXPECT_FALSE(item.fields.IsSet(L"ReminderSet")) << "handheld";

        ComRef<TaskItem> task = As<TaskItem>(ServerItem(m_todo.Get(), subject).Get(), IID_TaskItem);
        ASSERT_TRUE(task) << "not on the server";
        ComVariant due;
        ASSERT_EQ(S_OK, task->get_DueTime(&due.v));
        // The server keeps the day, compared through its first ten characters.
        EXPECT_EQ(OleText(t.due).substr(0, 10), VariantText(due.v).substr(0, 10)) << "server";
        if (t.start) {
            ComVariant start;
            ASSERT_EQ(S_OK, task->get_StartTime(&start.v));
            EXPECT_EQ(OleText(t.start).substr(0, 10), VariantText(start.v).substr(0, 10)) << "server";
        }
        LONG status = 0;
        ASSERT_EQ(S_OK, task->get_TaskStatus(&status));
        EXPECT_EQ(t.complete, status == 2) << "server";
        // The server's priority must match what ServerPriorityOf gives for the handheld's
        // importance.
        EXPECT_EQ(ServerPriorityOf(t.importance), EntryNumber(m_todo.Get(), task.Get(), FieldPriority)) << "server";
    }
}

} // namespace
