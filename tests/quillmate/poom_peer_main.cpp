// A second process on the test's handheld: finds a Pocket Outlook item by its OID through the device
// program's session and lists, changes or deletes it.
//
//   poom_peer show OID OUTFILE   writes the item's fields as UTF-8 lines "Name=value"
//   poom_peer change OID         makes the change the tests expect of a second process
//   poom_peer delete OID
//
// Exit codes: 0 done, 2 no item with that OID, 1 any other failure.
#include "poomsession.h"
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Converts in two passes: the first call, with length -1, returns the byte count including the
// terminator, and the second fills a buffer of that size. The final resize drops the terminator
// and anything after it. For example, L"Müller" needs 8 bytes (ü takes two) and ends as a 7-byte
// string.
std::string Utf8(const std::wstring& text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    return out;
}

// Collects the listing as "Name=value\n" lines in call order. The same name may appear more than
// once; one line is added for each call.
class Lines {
public:
    // Adds a line only when the getter succeeds, so a field whose read fails is missing from the
    // listing rather than empty. A null BSTR is written as an empty value.
    template <class Getter>
    void Text(const char* name, Getter get)
    {
        BSTR value = nullptr;
        if (SUCCEEDED(get(&value))) Add(name, Utf8(value ? value : L""));
        // Runs even when the getter failed; value starts as null, and SysFreeString ignores null.
        SysFreeString(value);
    }
    // Every number, including dates, flags and counts, is printed with six decimals. VARIANT_TRUE
    // (-1) becomes "-1.000000", and a day mask of 2|8 becomes "10.000000". The tests compare
    // against exactly these strings.
    void Number(const char* name, double value)
    {
        char buf[64];
        snprintf(buf, sizeof buf, "%.6f", value);
        Add(name, buf);
    }
    void Add(const char* name, const std::string& value) { m_text += std::string(name) + "=" + value + "\n"; }
    const std::string& Result() const { return m_text; }

private:
    std::string m_text;
};

// Calls a long-valued property getter through a member pointer and widens the result for
// Lines::Number. The HRESULT is not looked at, so the value stays 0 if the getter leaves it unset.
template <class T>
double Get(HRESULT (STDMETHODCALLTYPE T::*getter)(long*), T* obj)
{
    long v = 0;
    (obj->*getter)(&v);
    return v;
}

void ShowContact(IContact* c, Lines& out)
{
    out.Text("FileAs", [&](BSTR* v) { return c->get_FileAs(v); });
    out.Text("LastName", [&](BSTR* v) { return c->get_LastName(v); });
    out.Text("Email1Address", [&](BSTR* v) { return c->get_Email1Address(v); });
    out.Text("BusinessAddressCity", [&](BSTR* v) { return c->get_BusinessAddressCity(v); });
    // The birthday is listed as its raw DATE number. A contact without one shows whatever number
    // the session uses for "no date".
    DATE d = 0;
    c->get_Birthday(&d);
    out.Number("Birthday", d);
}

void ShowTask(ITask* t, Lines& out)
{
    out.Text("Subject", [&](BSTR* v) { return t->get_Subject(v); });
    // d is reused for both dates, and both are printed even when a read fails.
    DATE d = 0;
    t->get_StartDate(&d);
    out.Number("StartDate", d);
    t->get_DueDate(&d);
    out.Number("DueDate", d);
    out.Number("Importance", Get(&ITask::get_Importance, t));
    // Both flags go through b, so each line shows the flag read just before it.
    VARIANT_BOOL b = 0;
    t->get_Complete(&b);
    out.Number("Complete", b);
    t->get_ReminderSet(&b);
    out.Number("ReminderSet", b);
}

void ShowAppointment(IAppointment* a, Lines& out)
{
    out.Text("Subject", [&](BSTR* v) { return a->get_Subject(v); });
    out.Text("Location", [&](BSTR* v) { return a->get_Location(v); });
    DATE d = 0;
    a->get_Start(&d);
    out.Number("Start", d);
    a->get_End(&d);
    out.Number("End", d);
    VARIANT_BOOL b = 0;
    a->get_IsRecurring(&b);
    out.Number("IsRecurring", b);
    IRecurrencePattern* p = nullptr;
    // Pattern fields are listed only for a recurring appointment. After a pattern is cleared,
    // these keys are missing from the listing rather than set to zero.
    if (b && SUCCEEDED(a->GetRecurrencePattern(&p))) {
        out.Number("RecurrenceType", Get(&IRecurrencePattern::get_RecurrenceType, p));
        out.Number("Interval", Get(&IRecurrencePattern::get_Interval, p));
        out.Number("DayOfWeekMask", Get(&IRecurrencePattern::get_DayOfWeekMask, p));
        // b is reused here, after its IsRecurring value has already been written.
        p->get_NoEndDate(&b);
        out.Number("NoEndDate", b);
        p->get_PatternEndDate(&d);
        out.Number("PatternEndDate", d);
        p->Release();
    }
    // Recipients are indexed from 1 to count. Each recipient adds another RecipientName and
    // RecipientAddress line under the same keys, in list order, and a recipient whose Item call
    // fails is skipped.
    IRecipients* list = nullptr;
    if (SUCCEEDED(a->get_Recipients(&list))) {
        int count = 0;
        list->get_Count(&count);
        for (int i = 1; i <= count; ++i) {
            IRecipient* r = nullptr;
            if (FAILED(list->Item(i, &r))) continue;
            out.Text("RecipientName", [&](BSTR* v) { return r->get_Name(v); });
            out.Text("RecipientAddress", [&](BSTR* v) { return r->get_Address(v); });
            r->Release();
        }
        list->Release();
    }
}

// Applies the fixed edit that the tests check: a contact gets a new last name; a task is marked
// complete with importance 2; an appointment gets a new location, a recurrence interval of 2 and
// loses its first recipient. Each step runs only if the previous one succeeded, and Save comes
// last, so a failure stores nothing. An item of none of the three kinds leaves hr at E_FAIL and
// returns false.
bool Change(IUnknown* item)
{
    IContact* c = nullptr;
    ITask* t = nullptr;
    IAppointment* a = nullptr;
    HRESULT hr = E_FAIL;
    if (SUCCEEDED(item->QueryInterface(IID_IContact, reinterpret_cast<void**>(&c)))) {
        BSTR name = SysAllocString(L"M\u00FCller-Ge\u00E4ndert");
        hr = c->put_LastName(name);
        SysFreeString(name);
        if (SUCCEEDED(hr)) hr = c->Save();
        c->Release();
    } else if (SUCCEEDED(item->QueryInterface(IID_ITask, reinterpret_cast<void**>(&t)))) {
        hr = t->put_Complete(VARIANT_TRUE);
        if (SUCCEEDED(hr)) hr = t->put_Importance(2);
        if (SUCCEEDED(hr)) hr = t->Save();
        t->Release();
    } else if (SUCCEEDED(item->QueryInterface(IID_IAppointment, reinterpret_cast<void**>(&a)))) {
        BSTR room = SysAllocString(L"Raum 2");
        hr = a->put_Location(room);
        SysFreeString(room);
        IRecurrencePattern* p = nullptr;
        // Only reached after the location was set. If the item has no pattern, the recipients step
        // is skipped as well.
        if (SUCCEEDED(hr)) hr = a->GetRecurrencePattern(&p);
        if (SUCCEEDED(hr)) {
            hr = p->put_Interval(2);
            p->Release();
        }
        IRecipients* list = nullptr;
        if (SUCCEEDED(hr)) hr = a->get_Recipients(&list);
        if (SUCCEEDED(hr)) {
            // Removes index 1, which is the first recipient in list order.
            hr = list->Remove(1);
            list->Release();
        }
        if (SUCCEEDED(hr)) hr = a->Save();
        a->Release();
    }
    return SUCCEEDED(hr);
}

} // namespace

// Exit codes: 0 when the operation finished, 2 when the OID names no item, and 1 for bad
// arguments, an unknown operation, a session that does not start, or any failed step.
int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) return 1;
    std::wstring op = argv[1];
    // The OID is read as an unsigned decimal and then cast, so values above LONG_MAX come out
    // negative. Text that is not a number gives 0.
    long oid = static_cast<long>(wcstoul(argv[2], nullptr, 10));
    if (!InitPoom()) return 1;
    IPOutlookApp* app = nullptr;
    if (!GetPoomApplication(&app)) return 1;
    IUnknown* item = nullptr;
    HRESULT hr = app->GetItemFromOid(oid, &item);
    int result = 1;
    // The session answers an unknown or deleted OID with E_INVALIDARG. That case alone becomes
    // exit code 2; any other failure stays 1.
    if (hr == E_INVALIDARG) {
        result = 2;
    } else if (SUCCEEDED(hr)) {
        // show needs the output path as a fourth argument. Without it, result stays 1 and nothing
        // is written.
        if (op == L"show" && argc == 4) {
            Lines out;
            IContact* c = nullptr;
            ITask* t = nullptr;
            IAppointment* a = nullptr;
            if (SUCCEEDED(item->QueryInterface(IID_IContact, reinterpret_cast<void**>(&c)))) {
                out.Add("Kind", "contact");
                ShowContact(c, out);
                c->Release();
            } else if (SUCCEEDED(item->QueryInterface(IID_ITask, reinterpret_cast<void**>(&t)))) {
                out.Add("Kind", "task");
                ShowTask(t, out);
                t->Release();
            } else if (SUCCEEDED(item->QueryInterface(IID_IAppointment, reinterpret_cast<void**>(&a)))) {
                out.Add("Kind", "appointment");
                ShowAppointment(a, out);
                a->Release();
            }
            // The file is written even when the item is none of the three kinds; it is then empty.
            // Success requires a clean close, so a failed flush also gives 1.
            FILE* f = _wfopen(argv[3], L"wb");
            if (f) {
                fwrite(out.Result().data(), 1, out.Result().size(), f);
                result = fclose(f) == 0 ? 0 : 1;
            }
        } else if (op == L"change") {
            result = Change(item) ? 0 : 1;
        } else if (op == L"delete") {
            IContact* c = nullptr;
            ITask* t = nullptr;
            IAppointment* a = nullptr;
            // When none of the three interfaces matches, result stays 1.
            if (SUCCEEDED(item->QueryInterface(IID_IContact, reinterpret_cast<void**>(&c)))) {
                result = SUCCEEDED(c->Delete()) ? 0 : 1;
                c->Release();
            } else if (SUCCEEDED(item->QueryInterface(IID_ITask, reinterpret_cast<void**>(&t)))) {
                result = SUCCEEDED(t->Delete()) ? 0 : 1;
                t->Release();
            } else if (SUCCEEDED(item->QueryInterface(IID_IAppointment, reinterpret_cast<void**>(&a)))) {
                result = SUCCEEDED(a->Delete()) ? 0 : 1;
                a->Release();
            }
        }
        // The item and the application are released before ReleasePoom ends the session.
        item->Release();
    }
    app->Release();
    ReleasePoom();
    return result;
}
