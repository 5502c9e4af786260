/*
 * Implements the Pocket Outlook object model as in-process COM objects over the emulated
 * handheld's PIM store. After Logon opens the handheld, an Application hands out Folders. A Folder
 * lists OIDs into an ItemCollection, which loads each item on request and wraps it in a Contact,
 * Task or Appointment. Each item object edits its own copy of the item through ItemCore and writes
 * it to the store only in Save. All objects made during one logon share the handheld by
 * shared_ptr, and recurrence patterns and recipient lists hold a reference on their appointment;
 * RegisterPocketOutlook publishes the one static class factory to COM.
 */
#include "poom.h"
#include "pimstore.h"
#include <cmath>
#include <memory>
#include <new>
#include <string>
#include <vector>

// These two identifiers are the published ones, so callers that look the class up by number find
// this factory; they must match the values shown in the header.
const CLSID CLSID_PocketOutlookApplication = {0x05058F23, 0x20BE, 0x11D2, {0x8F, 0x18, 0x00, 0x00, 0xF8, 0x7A, 0x43, 0x35}};
const IID IID_IPOutlookApp = {0x05058F22, 0x20BE, 0x11D2, {0x8F, 0x18, 0x00, 0x00, 0xF8, 0x7A, 0x43, 0x35}};
// The other interfaces are ours alone: nobody outside this process asks for them by number.
const IID IID_IFolder = {0x7D3C1A01, 0x5E2B, 0x4C11, {0x9A, 0x61, 0x2E, 0x0B, 0x51, 0x6C, 0x70, 0x01}};
const IID IID_IPOutlookItemCollection = {0x7D3C1A02, 0x5E2B, 0x4C11, {0x9A, 0x61, 0x2E, 0x0B, 0x51, 0x6C, 0x70, 0x01}};
const IID IID_IContact = {0x7D3C1A03, 0x5E2B, 0x4C11, {0x9A, 0x61, 0x2E, 0x0B, 0x51, 0x6C, 0x70, 0x01}};
const IID IID_ITask = {0x7D3C1A04, 0x5E2B, 0x4C11, {0x9A, 0x61, 0x2E, 0x0B, 0x51, 0x6C, 0x70, 0x01}};
const IID IID_IAppointment = {0x7D3C1A05, 0x5E2B, 0x4C11, {0x9A, 0x61, 0x2E, 0x0B, 0x51, 0x6C, 0x70, 0x01}};
const IID IID_IRecurrencePattern = {0x7D3C1A06, 0x5E2B, 0x4C11, {0x9A, 0x61, 0x2E, 0x0B, 0x51, 0x6C, 0x70, 0x01}};
const IID IID_IRecipients = {0x7D3C1A07, 0x5E2B, 0x4C11, {0x9A, 0x61, 0x2E, 0x0B, 0x51, 0x6C, 0x70, 0x01}};
const IID IID_IRecipient = {0x7D3C1A08, 0x5E2B, 0x4C11, {0x9A, 0x61, 0x2E, 0x0B, 0x51, 0x6C, 0x70, 0x01}};

namespace {

using handheld::FieldSet;
using handheld::Item;
using handheld::ItemKind;
using handheld::PimStore;
using handheld::Status;

// Maps store results to HRESULTs: a missing item and a bad argument both give E_INVALIDARG, so
// GetItemFromOid with an unknown OID reports E_INVALIDARG; every other status gives E_FAIL.
HRESULT FromStatus(Status s)
{
    switch (s) {
    case Status::ok: return S_OK;
    case Status::notFound: return E_INVALIDARG;
    case Status::invalidArgument: return E_INVALIDARG;
    default: return E_FAIL;
    }
}

// Copies the whole string by length into a new BSTR that the caller must free, so embedded nulls
// survive and empty text still yields a zero-length BSTR rather than null.
HRESULT OutText(const std::wstring& text, BSTR* out)
{
    if (!out) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// A null BSTR counts as an empty string, as BSTR convention allows; the length comes from the
// BSTR's length prefix, not from a terminator.
std::wstring InText(BSTR value) { return value ? std::wstring(value, SysStringLen(value)) : std::wstring(); }

// Reference counting and QueryInterface for an object with one interface besides IUnknown.
template <class Interface>
class ComObject : public Interface {
public:
    // The IID is held by reference, so it must be one of the static globals above, which outlive
    // every object.
    ComObject(const IID& iid) : m_iid(iid) {}
    virtual ~ComObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out) return E_POINTER;
        // Only IUnknown and the IID given to the constructor succeed, and both return the same
        // pointer, so identity checks through IUnknown hold.
        if (riid == IID_IUnknown || riid == m_iid) {
            *out = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG left = InterlockedDecrement(&m_refs);
        // The object deletes itself on the last release; the count is taken from the interlocked
        // result, so m_refs is not read again after another thread may have freed it.
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

private:
    const IID& m_iid;
    // Starts at 1 because the creator owns the first reference, which is why the methods here
    // return a freshly created object without calling AddRef.
    LONG m_refs = 1;
};

// What the objects of one logon share: the handheld they work on.
using HandheldRef = std::shared_ptr<const handheld::Handheld>;

// The state every item object has: the item as it will be saved, and the handheld it belongs to.
class ItemCore {
public:
    // Takes its own copy of the item; every getter and setter works on this copy, and the store
    // sees changes only in SaveItem.
    ItemCore(HandheldRef hh, Item item) : m_hh(std::move(hh)), m_item(std::move(item)) {}

    // The field name is the property name, so the store's schema for the item kind decides which
    // names exist.
    HRESULT GetText(const wchar_t* name, BSTR* out) const { return OutText(m_item.fields.Text(name), out); }
    HRESULT PutText(const wchar_t* name, BSTR value) { return Put(m_item.fields.SetText(name, InText(value))); }
    HRESULT GetDate(const wchar_t* name, DATE* out) const { return Out(m_item.fields.Date(name), out); }
    HRESULT PutDate(const wchar_t* name, DATE value) { return Put(m_item.fields.SetDate(name, value)); }
    HRESULT GetLong(const wchar_t* name, long* out) const { return Out<long>(m_item.fields.Number(name), out); }
    HRESULT PutLong(const wchar_t* name, long value) { return Put(m_item.fields.SetNumber(name, value)); }
    HRESULT GetBool(const wchar_t* name, VARIANT_BOOL* out) const
    {
        // A stored true becomes VARIANT_TRUE (-1), the value COM callers compare against.
        return Out<VARIANT_BOOL>(m_item.fields.Bool(name) ? VARIANT_TRUE : VARIANT_FALSE, out);
    }
    // Any non-zero VARIANT_BOOL counts as true, so a caller passing 1 instead of VARIANT_TRUE
    // still sets the flag.
    HRESULT PutBool(const wchar_t* name, VARIANT_BOOL value) { return Put(m_item.fields.SetBool(name, value != VARIANT_FALSE)); }

    HRESULT GetOid(long* out) const { return Out(static_cast<long>(m_item.oid), out); }
    HRESULT SaveItem()
    {
        // A deleted object cannot be saved, so calling Save after Delete cannot put the item back.
        if (m_deleted) return E_FAIL;
        // Builds a fresh PimStore over the shared handheld for each call; any non-ok status,
        // including notFound, ends up as E_FAIL here rather than E_INVALIDARG.
        return FromStatus(PimStore(*m_hh).Save(m_item)) == S_OK ? S_OK : E_FAIL;
    }
    HRESULT DeleteItem()
    {
        if (m_deleted) return E_FAIL;
        // An OID of 0 is treated as never saved: such an item exists only in this object, so
        // deleting it only marks it.
        if (m_item.oid != 0) {
            Status s = PimStore(*m_hh).Delete(m_item.oid);
            // When the store refuses, m_deleted stays false, so the object remains usable and
            // Delete can be called again.
            if (s != Status::ok) return E_FAIL;
        }
        m_deleted = true;
        return S_OK;
    }

    // Gives Appointment direct access to the copy so it can merge recipients and recurrence into
    // it before saving.
    Item& Data() { return m_item; }

private:
    // Writes the value through the caller's out pointer and rejects a null pointer with E_POINTER,
    // as every getter here does.
    template <class T>
    static HRESULT Out(T value, T* out)
    {
        if (!out) return E_POINTER;
        *out = value;
        return S_OK;
    }
    // A setter of a property the item kind does not have cannot happen through the interfaces; a
    // deleted item takes no more changes.
    HRESULT Put(bool done) const { return m_deleted ? E_FAIL : done ? S_OK : E_INVALIDARG; }

    // This object's own reference, which keeps the handheld open for it even after the application
    // logs off or logs on again.
    HandheldRef m_hh;
    Item m_item;
    // Set only by a successful DeleteItem; from then on Save, Delete and every setter return
    // E_FAIL, while getters still read the copy.
    bool m_deleted = false;
};

// L## #Name turns the property name into a wide string literal, so get_FirstName reads the field
// L"FirstName".
#define TEXT_IMPL(Name)                                                                                 \
    HRESULT STDMETHODCALLTYPE get_##Name(BSTR* v) override { return m_core.GetText(L## #Name, v); }     \
    HRESULT STDMETHODCALLTYPE put_##Name(BSTR v) override { return m_core.PutText(L## #Name, v); }
#define DATE_IMPL(Name)                                                                                 \
    HRESULT STDMETHODCALLTYPE get_##Name(DATE* v) override { return m_core.GetDate(L## #Name, v); }     \
    HRESULT STDMETHODCALLTYPE put_##Name(DATE v) override { return m_core.PutDate(L## #Name, v); }
#define LONG_IMPL(Name)                                                                                 \
    HRESULT STDMETHODCALLTYPE get_##Name(long* v) override { return m_core.GetLong(L## #Name, v); }     \
    HRESULT STDMETHODCALLTYPE put_##Name(long v) override { return m_core.PutLong(L## #Name, v); }
#define BOOL_IMPL(Name)                                                                                 \
    HRESULT STDMETHODCALLTYPE get_##Name(VARIANT_BOOL* v) override { return m_core.GetBool(L## #Name, v); } \
    HRESULT STDMETHODCALLTYPE put_##Name(VARIANT_BOOL v) override { return m_core.PutBool(L## #Name, v); }
// Used by Contact and Task; Appointment writes its own get_Oid, Save and Delete so that Save can
// merge recipients and recurrence first.
#define ITEM_IMPL                                                                                       \
    HRESULT STDMETHODCALLTYPE get_Oid(long* oid) override { return m_core.GetOid(oid); }                \
    HRESULT STDMETHODCALLTYPE Save() override { return m_core.SaveItem(); }                             \
    HRESULT STDMETHODCALLTYPE Delete() override { return m_core.DeleteItem(); }

class Contact : public ComObject<IContact> {
public:
    // Each item object holds its own ItemCore, so two objects for the same OID edit separate
    // copies.
    Contact(HandheldRef hh, Item item) : ComObject(IID_IContact), m_core(std::move(hh), std::move(item)) {}
    ITEM_IMPL
    TEXT_IMPL(FileAs)
    TEXT_IMPL(FirstName)
    TEXT_IMPL(MiddleName)
    TEXT_IMPL(LastName)
    TEXT_IMPL(Title)
    TEXT_IMPL(Suffix)
    TEXT_IMPL(CompanyName)
    TEXT_IMPL(BusinessAddressStreet)
    TEXT_IMPL(BusinessAddressCity)
    TEXT_IMPL(BusinessAddressState)
    TEXT_IMPL(BusinessAddressPostalCode)
    TEXT_IMPL(BusinessAddressCountry)
    TEXT_IMPL(HomeAddressStreet)
    TEXT_IMPL(HomeAddressCity)
    TEXT_IMPL(HomeAddressState)
    TEXT_IMPL(HomeAddressPostalCode)
    TEXT_IMPL(HomeAddressCountry)
    TEXT_IMPL(OtherAddressStreet)
    TEXT_IMPL(OtherAddressCity)
    TEXT_IMPL(OtherAddressState)
    TEXT_IMPL(OtherAddressPostalCode)
    TEXT_IMPL(OtherAddressCountry)
    TEXT_IMPL(BusinessTelephoneNumber)
    TEXT_IMPL(HomeTelephoneNumber)
    TEXT_IMPL(MobileTelephoneNumber)
    TEXT_IMPL(BusinessFaxNumber)
    TEXT_IMPL(HomeFaxNumber)
    TEXT_IMPL(PagerNumber)
    TEXT_IMPL(Email1Address)
    TEXT_IMPL(Email2Address)
    TEXT_IMPL(WebPage)
    DATE_IMPL(Birthday)
    TEXT_IMPL(Body)

private:
    ItemCore m_core;
};

class Task : public ComObject<ITask> {
public:
    Task(HandheldRef hh, Item item) : ComObject(IID_ITask), m_core(std::move(hh), std::move(item)) {}
    ITEM_IMPL
    TEXT_IMPL(Subject)
    TEXT_IMPL(Body)
    DATE_IMPL(StartDate)
    DATE_IMPL(DueDate)
    LONG_IMPL(Importance)
    BOOL_IMPL(Complete)
    BOOL_IMPL(ReminderSet)
    DATE_IMPL(ReminderTime)

private:
    ItemCore m_core;
};

class Appointment;

// A recipient belongs to its appointment's list; it stays usable after it was removed from it, but
// then changes nothing that is saved.
class Recipient : public ComObject<IRecipient> {
public:
    // Shares the attendee with the appointment's list by shared_ptr, so edits made through
    // put_Address show up in the list until the entry is removed.
    explicit Recipient(std::shared_ptr<handheld::Attendee> a) : ComObject(IID_IRecipient), m_attendee(std::move(a)) {}
    HRESULT STDMETHODCALLTYPE put_Address(BSTR address) override
    {
        // Writes the shared attendee at once; the store sees the change only when the appointment
        // is saved.
        m_attendee->address = InText(address);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Address(BSTR* address) override { return OutText(m_attendee->address, address); }
    HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) override { return OutText(m_attendee->name, name); }

private:
    std::shared_ptr<handheld::Attendee> m_attendee;
};

using AttendeeList = std::vector<std::shared_ptr<handheld::Attendee>>;

class Recipients : public ComObject<IRecipients> {
public:
    // The owner is the appointment, and the reference taken on it keeps m_list, one of its
    // members, alive for as long as this object lives.
    Recipients(IUnknown* owner, AttendeeList* list) : ComObject(IID_IRecipients), m_owner(owner), m_list(list)
    {
        m_owner->AddRef();
    }
    ~Recipients() override { m_owner->Release(); }

    HRESULT STDMETHODCALLTYPE Add(BSTR name, IRecipient** out) override
    {
        if (!out) return E_POINTER;
        // The new attendee is shared between the list and the returned Recipient, so setting its
        // address afterwards changes the list entry.
        auto a = std::make_shared<handheld::Attendee>();
        a->name = InText(name);
        m_list->push_back(a);
        *out = new (std::nothrow) Recipient(a);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE Item(int index, IRecipient** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (index < 1 || static_cast<size_t>(index) > m_list->size()) return E_INVALIDARG;
        *out = new (std::nothrow) Recipient((*m_list)[static_cast<size_t>(index) - 1]);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE Remove(int index) override
    {
        if (index < 1 || static_cast<size_t>(index) > m_list->size()) return E_INVALIDARG;
        // Later entries move down by one, so after Remove(1) the recipient that was second is
        // Item(1).
        m_list->erase(m_list->begin() + (index - 1));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Count(int* count) override
    {
        if (!count) return E_POINTER;
        *count = static_cast<int>(m_list->size());
        return S_OK;
    }

private:
    IUnknown* m_owner; // keeps the list alive
    AttendeeList* m_list;
};

// The recurrence state of an appointment object. A pattern object keeps the generation it was
// handed out in; ClearRecurrencePattern starts a new one, so older patterns can no longer change it.
struct RecurrenceState {
    // Becomes true when any pattern setter runs or the loaded appointment was recurring; only
    // ClearRecurrencePattern sets it back to false.
    bool recurring = false;
    // A field set over the recurrence schema; the pattern's property names are its field names.
    FieldSet fields{&handheld::RecurrenceSchema()};
    // Raised by each ClearRecurrencePattern; a Pattern compares it with the value it copied when
    // it was made.
    unsigned generation = 0;
};

class Pattern : public ComObject<IRecurrencePattern> {
public:
    // Copies the current generation, so a pattern taken after a clear is live and one taken before
    // it is not.
    Pattern(IUnknown* owner, RecurrenceState* state)
        : ComObject(IID_IRecurrencePattern), m_owner(owner), m_state(state), m_generation(state->generation)
    {
        m_owner->AddRef();
    }
    ~Pattern() override { m_owner->Release(); }

// The getter reads whatever the appointment holds now, even through a stale pattern; only the
// setter checks Live, and any write marks the appointment recurring.
#define PATTERN_LONG(Name)                                                                              \
    HRESULT STDMETHODCALLTYPE get_##Name(long* v) override                                              \
    {                                                                                                   \
        if (!v) return E_POINTER;                                                                       \
        *v = m_state->fields.Number(L## #Name);                                                         \
        return S_OK;                                                                                    \
    }                                                                                                   \
    HRESULT STDMETHODCALLTYPE put_##Name(long v) override                                               \
    {                                                                                                   \
        if (!Live()) return E_FAIL;                                                                     \
        m_state->fields.SetNumber(L## #Name, v);                                                        \
        m_state->recurring = true;                                                                      \
        return S_OK;                                                                                    \
    }
    PATTERN_LONG(RecurrenceType)
    PATTERN_LONG(Interval)
    PATTERN_LONG(DayOfWeekMask)
    PATTERN_LONG(DayOfMonth)
    PATTERN_LONG(Instance)
    PATTERN_LONG(MonthOfYear)
#undef PATTERN_LONG

    HRESULT STDMETHODCALLTYPE get_PatternEndDate(DATE* v) override
    {
        if (!v) return E_POINTER;
        *v = m_state->fields.Date(L"PatternEndDate");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_PatternEndDate(DATE v) override
    {
        if (!Live()) return E_FAIL;
        m_state->fields.SetDate(L"PatternEndDate", v);
        m_state->recurring = true;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NoEndDate(VARIANT_BOOL* v) override
    {
        if (!v) return E_POINTER;
        *v = m_state->fields.Bool(L"NoEndDate") ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_NoEndDate(VARIANT_BOOL v) override
    {
        if (!Live()) return E_FAIL;
        m_state->fields.SetBool(L"NoEndDate", v != VARIANT_FALSE);
        m_state->recurring = true;
        return S_OK;
    }

private:
    // Example: a pattern taken at generation 0, then ClearRecurrencePattern raises the generation
    // to 1; Live is now false, and every setter of that pattern returns E_FAIL.
    bool Live() const { return m_state->generation == m_generation; }

    IUnknown* m_owner; // keeps the state alive
    RecurrenceState* m_state;
    unsigned m_generation;
};

class Appointment : public ComObject<IAppointment> {
public:
    // Turns the loaded recipients into shared attendees so Recipients and Recipient objects can
    // edit them in place; the recurrence fields are copied only for a recurring item, otherwise
    // the schema defaults remain.
    Appointment(HandheldRef hh, Item item) : ComObject(IID_IAppointment), m_core(std::move(hh), std::move(item))
    {
        Item& data = m_core.Data();
        for (const handheld::Attendee& a : data.recipients) m_attendees.push_back(std::make_shared<handheld::Attendee>(a));
        m_recurrence.recurring = data.recurring;
        if (data.recurring) m_recurrence.fields = data.recurrence;
    }

    HRESULT STDMETHODCALLTYPE get_Oid(long* oid) override { return m_core.GetOid(oid); }
    // Copies recipients and recurrence back into the item copy before SaveItem, so edits made
    // through Recipients and patterns are saved together with the other properties.
    HRESULT STDMETHODCALLTYPE Save() override
    {
        Item& data = m_core.Data();
        data.recipients.clear();
        for (const auto& a : m_attendees) data.recipients.push_back(*a);
        // The recurrence fields are copied even when the appointment is not recurring, so a
        // cleared pattern leaves none of its old values in the saved item.
        data.recurring = m_recurrence.recurring;
        data.recurrence = m_recurrence.fields;
        // Pocket Outlook keeps the pattern's first day with the appointment's start, also for a
        // pattern that was cleared and written anew.
        const double start = data.fields.Date(L"Start");
        // Example: a Start of 45000.75 (day 45000 at 18:00) gives a PatternStartDate of 45000.0;
        // when Start is unset or the appointment is not recurring, nothing is written.
        if (data.recurring && start != handheld::kNoDate)
            data.recurrence.SetDate(L"PatternStartDate", std::floor(start));
        return m_core.SaveItem();
    }
    // Deleting leaves m_attendees and m_recurrence as they are; the object keeps them but can no
    // longer save.
    HRESULT STDMETHODCALLTYPE Delete() override { return m_core.DeleteItem(); }

    TEXT_IMPL(Subject)
    TEXT_IMPL(Body)
    TEXT_IMPL(Location)
    TEXT_IMPL(Categories)
    DATE_IMPL(Start)
    DATE_IMPL(End)
    BOOL_IMPL(AllDayEvent)
    LONG_IMPL(BusyStatus)
    LONG_IMPL(Sensitivity)
    BOOL_IMPL(ReminderSet)
    LONG_IMPL(ReminderMinutesBeforeStart)

    HRESULT STDMETHODCALLTYPE get_IsRecurring(VARIANT_BOOL* recurring) override
    {
        if (!recurring) return E_POINTER;
        *recurring = m_recurrence.recurring ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    // Each call makes a new Pattern over the same state, and all of these see one another's writes
    // while the generation is unchanged.
    HRESULT STDMETHODCALLTYPE GetRecurrencePattern(IRecurrencePattern** out) override
    {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) Pattern(static_cast<IAppointment*>(this), &m_recurrence);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE ClearRecurrencePattern() override
    {
        m_recurrence.recurring = false;
        m_recurrence.fields.ClearAll();
        // Patterns handed out earlier now fail Live; patterns taken after this call copy the new
        // generation and are live.
        ++m_recurrence.generation;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Recipients(IRecipients** out) override
    {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) Recipients(static_cast<IAppointment*>(this), &m_attendees);
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    ItemCore m_core;
    AttendeeList m_attendees;
    RecurrenceState m_recurrence;
};

// The item object of an item, by its kind.
IUnknown* NewItemObject(const HandheldRef& hh, Item item)
{
    // Each object gets its own reference to the handheld and takes the item by move; the cast
    // picks the interface that the object's IUnknown pointer comes through.
    switch (item.kind) {
    case ItemKind::contact: return static_cast<IContact*>(new (std::nothrow) Contact(hh, std::move(item)));
    case ItemKind::task: return static_cast<ITask*>(new (std::nothrow) Task(hh, std::move(item)));
    case ItemKind::appointment:
        return static_cast<IAppointment*>(new (std::nothrow) Appointment(hh, std::move(item)));
    }
    return nullptr;
}

class ItemCollection : public ComObject<IPOutlookItemCollection> {
public:
    // m_oids is fixed at construction, so Count never changes during the collection's life.
    ItemCollection(HandheldRef hh, ItemKind kind, std::vector<uint32_t> oids)
        : ComObject(IID_IPOutlookItemCollection), m_hh(std::move(hh)), m_kind(kind), m_oids(std::move(oids))
    {
    }
    HRESULT STDMETHODCALLTYPE get_Count(int* count) override
    {
        if (!count) return E_POINTER;
        *count = static_cast<int>(m_oids.size());
        return S_OK;
    }
    // Every call loads the item again and builds a new object, so calling Item(1) twice gives two
    // independent objects; an OID deleted since the list was made gives notFound from Get, and so
    // E_INVALIDARG.
    HRESULT STDMETHODCALLTYPE Item(int index, IUnknown** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (index < 1 || static_cast<size_t>(index) > m_oids.size()) return E_INVALIDARG;
        handheld::Item item;
        // The folder's own kind: an OID is never given to two items, so looking among the other kinds
        // could only find nothing.
        HRESULT hr = FromStatus(PimStore(*m_hh).Get(m_kind, m_oids[static_cast<size_t>(index) - 1], &item));
        if (FAILED(hr)) return hr;
        *out = NewItemObject(m_hh, std::move(item));
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    HandheldRef m_hh;
    ItemKind m_kind;
    std::vector<uint32_t> m_oids;
};

class Folder : public ComObject<IFolder> {
public:
    Folder(HandheldRef hh, ItemKind kind) : ComObject(IID_IFolder), m_hh(std::move(hh)), m_kind(kind) {}
    // Returns the ItemKind number; for this to match the olXxxItem values, ItemKind must use the
    // object model's numbering, which CreateItem also relies on.
    HRESULT STDMETHODCALLTYPE get_DefaultItemType(int* itemType) override
    {
        if (!itemType) return E_POINTER;
        *itemType = static_cast<int>(m_kind);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Items(IPOutlookItemCollection** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::vector<uint32_t> oids;
        // Any failure to list the items, whatever its status, is reported as E_FAIL rather than
        // the mapped code.
        HRESULT hr = FromStatus(PimStore(*m_hh).List(m_kind, &oids));
        if (FAILED(hr)) return E_FAIL;
        *out = new (std::nothrow) ItemCollection(m_hh, m_kind, std::move(oids));
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    HandheldRef m_hh;
    ItemKind m_kind;
};

class Application : public ComObject<IPOutlookApp> {
public:
    Application() : ComObject(IID_IPOutlookApp) {}

    // The parent window is ignored. The handheld is opened into a fresh object and installed only
    // when Open succeeds, so a failed Logon leaves any earlier logon in place.
    HRESULT STDMETHODCALLTYPE Logon(long) override
    {
        std::wstring dir = handheld::Handheld::DirectoryFromEnvironment();
        if (dir.empty()) return E_FAIL;
        auto hh = std::make_shared<handheld::Handheld>();
        if (handheld::Handheld::Open(dir, hh.get()) != Status::ok) return E_FAIL;
        // Objects made under an earlier logon keep their own reference to the previous handheld.
        m_hh = hh;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Logoff() override
    {
        if (!m_hh) return E_FAIL;
        // Objects already handed out keep the handheld alive through their shared_ptr; only new
        // requests made through this application fail.
        m_hh.reset();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDefaultFolder(int folder, IFolder** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!m_hh) return E_FAIL;
        ItemKind kind;
        switch (folder) {
        // Only the three published folder numbers are accepted: 9, 10 and 13 map to appointments,
        // contacts and tasks.
        case olFolderCalendar: kind = ItemKind::appointment; break;
        case olFolderContacts: kind = ItemKind::contact; break;
        case olFolderTasks: kind = ItemKind::task; break;
        default: return E_INVALIDARG;
        }
        *out = new (std::nothrow) Folder(m_hh, kind);
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE CreateItem(int itemType, IUnknown** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!m_hh) return E_FAIL;
        // The cast below relies on ItemKind having the same numbers as olAppointmentItem,
        // olContactItem and olTaskItem (1 to 3).
        if (itemType != olAppointmentItem && itemType != olContactItem && itemType != olTaskItem) return E_INVALIDARG;
        *out = NewItemObject(m_hh, Item::New(static_cast<ItemKind>(itemType)));
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetItemFromOid(long oid, IUnknown** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!m_hh) return E_FAIL;
        handheld::Item item;
        // The OID is converted to unsigned, so a negative long names a large OID; unlike
        // ItemCollection, this call to Get gives no kind, so it looks across all kinds.
        HRESULT hr = FromStatus(PimStore(*m_hh).Get(static_cast<uint32_t>(oid), &item));
        if (FAILED(hr)) return hr;
        *out = NewItemObject(m_hh, std::move(item));
        return *out ? S_OK : E_OUTOFMEMORY;
    }

private:
    HandheldRef m_hh; // set while logged on
};

class ApplicationFactory : public IClassFactory {
public:
    // No AddRef is made here because the factory's reference count is fixed.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // One static instance for the whole process.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override
    {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        // The new application holds one reference and QueryInterface adds the caller's; the
        // Release then drops the creator's, so for an unsupported riid the object is deleted and
        // hr is E_NOINTERFACE.
        Application* app = new (std::nothrow) Application();
        if (!app) return E_OUTOFMEMORY;
        HRESULT hr = app->QueryInterface(riid, out);
        app->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

// The single factory for the process; RegisterPocketOutlook gives COM its address.
ApplicationFactory g_factory;

} // namespace

HRESULT RegisterPocketOutlook()
{
    // Already known in this apartment: by an earlier call, or by a registration of the host.
    IClassFactory* known = nullptr;
    if (SUCCEEDED(CoGetClassObject(CLSID_PocketOutlookApplication, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                   reinterpret_cast<void**>(&known)))) {
        known->Release();
        return S_OK;
    }
    // REGCLS_MULTIPLEUSE lets every later CoCreateInstance of the class in this process use
    // g_factory.
    DWORD cookie = 0;
    return CoRegisterClassObject(CLSID_PocketOutlookApplication, &g_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                                 &cookie);
}
