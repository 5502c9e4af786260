// The handheld's Pocket Outlook object model: the application object and its folders, item
// collections, contacts, tasks and appointments with their recurrence patterns and recipients, on the
// contacts, tasks and appointments of the emulated handheld (platform/handheld, pimstore.h).
//
// The objects are plain in-process COM objects that live in any apartment. The handheld's operating
// system has the application class registered; here RegisterPocketOutlook makes it known to COM in the
// calling process, after CoInitializeEx and before CoCreateInstance.
//
// What callers rely on:
// - an item gets its object identifier (OID) when it is first saved; OIDs are never given out twice;
// - setters change the item object only; Save writes the whole item at once (an item that is never
//   saved leaves the handheld unchanged), Delete removes it at once;
// - a date that was never set reads as 949998.0 (kPoomNoDate);
// - a folder's Items list the items in the order they were first saved.
#pragma once
#include <windows.h>
#include <oleauto.h>

// The application class and IPOutlookApp, as the object model publishes them.
extern const CLSID CLSID_PocketOutlookApplication; // {05058F23-20BE-11D2-8F18-0000F87A4335}
extern const IID IID_IPOutlookApp;                 // {05058F22-20BE-11D2-8F18-0000F87A4335}
extern const IID IID_IFolder;
extern const IID IID_IPOutlookItemCollection;
extern const IID IID_IContact;
extern const IID IID_ITask;
extern const IID IID_IAppointment;
extern const IID IID_IRecurrencePattern;
extern const IID IID_IRecipients;
extern const IID IID_IRecipient;

// Default folders (GetDefaultFolder) and item kinds (CreateItem), numbered as the object model does.
enum PoomFolder { olFolderCalendar = 9, olFolderContacts = 10, olFolderTasks = 13 };
enum PoomItemType { olAppointmentItem = 1, olContactItem = 2, olTaskItem = 3 };

// The date value of a date that is not set.
constexpr DATE kPoomNoDate = 949998.0;

// Registers the application class with COM in this process (once per apartment; further calls do
// nothing). COM must be initialised on the calling thread.
HRESULT RegisterPocketOutlook();

// Getter and setter pairs of the item interfaces.
#define POOM_TEXT_PROPERTY(Name)                                                                        \
    virtual HRESULT STDMETHODCALLTYPE get_##Name(BSTR* value) = 0;                                      \
    virtual HRESULT STDMETHODCALLTYPE put_##Name(BSTR value) = 0;
#define POOM_DATE_PROPERTY(Name)                                                                        \
    virtual HRESULT STDMETHODCALLTYPE get_##Name(DATE* value) = 0;                                      \
    virtual HRESULT STDMETHODCALLTYPE put_##Name(DATE value) = 0;
#define POOM_LONG_PROPERTY(Name)                                                                        \
    virtual HRESULT STDMETHODCALLTYPE get_##Name(long* value) = 0;                                      \
    virtual HRESULT STDMETHODCALLTYPE put_##Name(long value) = 0;
#define POOM_BOOL_PROPERTY(Name)                                                                        \
    virtual HRESULT STDMETHODCALLTYPE get_##Name(VARIANT_BOOL* value) = 0;                              \
    virtual HRESULT STDMETHODCALLTYPE put_##Name(VARIANT_BOOL value) = 0;

struct IFolder;
struct IPOutlookItemCollection;
struct IRecurrencePattern;
struct IRecipients;

struct IPOutlookApp : public IUnknown {
    // Opens the handheld's store (HANDHELD_DIR); fails when there is none. Every other member fails
    // with E_FAIL until Logon succeeded, and again after Logoff.
    virtual HRESULT STDMETHODCALLTYPE Logon(long parentWindow) = 0;
    virtual HRESULT STDMETHODCALLTYPE Logoff() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDefaultFolder(int folder, IFolder** out) = 0;
    // A new, unsaved item (olContactItem, olTaskItem, olAppointmentItem); query it for its interface.
    virtual HRESULT STDMETHODCALLTYPE CreateItem(int itemType, IUnknown** out) = 0;
    // The saved item of any kind with that OID; E_INVALIDARG when there is none.
    virtual HRESULT STDMETHODCALLTYPE GetItemFromOid(long oid, IUnknown** out) = 0;
};

struct IFolder : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_DefaultItemType(int* itemType) = 0;
    // The folder's items as they are now; items saved later are in the next collection.
    virtual HRESULT STDMETHODCALLTYPE get_Items(IPOutlookItemCollection** out) = 0;
};

struct IPOutlookItemCollection : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE get_Count(int* count) = 0;
    // index 1 to Count; an item deleted since the collection was made fails with E_INVALIDARG.
    virtual HRESULT STDMETHODCALLTYPE Item(int index, IUnknown** out) = 0;
};

// Members every item has.
#define POOM_ITEM_MEMBERS                                                                               \
    virtual HRESULT STDMETHODCALLTYPE get_Oid(long* oid) = 0;                                           \
    virtual HRESULT STDMETHODCALLTYPE Save() = 0;                                                       \
    virtual HRESULT STDMETHODCALLTYPE Delete() = 0;

// The contact's postal addresses are declared business, home, other: the business address is the
// first one.
struct IContact : public IUnknown {
    POOM_ITEM_MEMBERS
    POOM_TEXT_PROPERTY(FileAs)
    POOM_TEXT_PROPERTY(FirstName)
    POOM_TEXT_PROPERTY(MiddleName)
    POOM_TEXT_PROPERTY(LastName)
    POOM_TEXT_PROPERTY(Title)
    POOM_TEXT_PROPERTY(Suffix)
    POOM_TEXT_PROPERTY(CompanyName)
    POOM_TEXT_PROPERTY(BusinessAddressStreet)
    POOM_TEXT_PROPERTY(BusinessAddressCity)
    POOM_TEXT_PROPERTY(BusinessAddressState)
    POOM_TEXT_PROPERTY(BusinessAddressPostalCode)
    POOM_TEXT_PROPERTY(BusinessAddressCountry)
    POOM_TEXT_PROPERTY(HomeAddressStreet)
    POOM_TEXT_PROPERTY(HomeAddressCity)
    POOM_TEXT_PROPERTY(HomeAddressState)
    POOM_TEXT_PROPERTY(HomeAddressPostalCode)
    POOM_TEXT_PROPERTY(HomeAddressCountry)
    POOM_TEXT_PROPERTY(OtherAddressStreet)
    POOM_TEXT_PROPERTY(OtherAddressCity)
    POOM_TEXT_PROPERTY(OtherAddressState)
    POOM_TEXT_PROPERTY(OtherAddressPostalCode)
    POOM_TEXT_PROPERTY(OtherAddressCountry)
    POOM_TEXT_PROPERTY(BusinessTelephoneNumber)
    POOM_TEXT_PROPERTY(HomeTelephoneNumber)
    POOM_TEXT_PROPERTY(MobileTelephoneNumber)
    POOM_TEXT_PROPERTY(BusinessFaxNumber)
    POOM_TEXT_PROPERTY(HomeFaxNumber)
    POOM_TEXT_PROPERTY(PagerNumber)
    POOM_TEXT_PROPERTY(Email1Address)
    POOM_TEXT_PROPERTY(Email2Address)
    POOM_TEXT_PROPERTY(WebPage)
    POOM_DATE_PROPERTY(Birthday)
    POOM_TEXT_PROPERTY(Body)
};

struct ITask : public IUnknown {
    POOM_ITEM_MEMBERS
    POOM_TEXT_PROPERTY(Subject)
    POOM_TEXT_PROPERTY(Body)
    POOM_DATE_PROPERTY(StartDate)
    POOM_DATE_PROPERTY(DueDate)
    POOM_LONG_PROPERTY(Importance)
    POOM_BOOL_PROPERTY(Complete)
    POOM_BOOL_PROPERTY(ReminderSet)
    POOM_DATE_PROPERTY(ReminderTime)
};

struct IAppointment : public IUnknown {
    POOM_ITEM_MEMBERS
    POOM_TEXT_PROPERTY(Subject)
    POOM_TEXT_PROPERTY(Body)
    POOM_TEXT_PROPERTY(Location)
    POOM_TEXT_PROPERTY(Categories)
    POOM_DATE_PROPERTY(Start)
    POOM_DATE_PROPERTY(End)
    POOM_BOOL_PROPERTY(AllDayEvent)
    POOM_LONG_PROPERTY(BusyStatus)
    POOM_LONG_PROPERTY(Sensitivity)
    POOM_BOOL_PROPERTY(ReminderSet)
    POOM_LONG_PROPERTY(ReminderMinutesBeforeStart)
    virtual HRESULT STDMETHODCALLTYPE get_IsRecurring(VARIANT_BOOL* recurring) = 0;
    // The appointment's pattern; writing to it makes the appointment recurring. A pattern taken from
    // a non-recurring appointment starts from the defaults.
    virtual HRESULT STDMETHODCALLTYPE GetRecurrencePattern(IRecurrencePattern** out) = 0;
    // Makes the appointment non-recurring; patterns handed out before are cut off from it.
    virtual HRESULT STDMETHODCALLTYPE ClearRecurrencePattern() = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Recipients(IRecipients** out) = 0;
};

struct IRecurrencePattern : public IUnknown {
    POOM_LONG_PROPERTY(RecurrenceType)
    POOM_DATE_PROPERTY(PatternEndDate)
    POOM_BOOL_PROPERTY(NoEndDate)
    POOM_LONG_PROPERTY(Interval)
    POOM_LONG_PROPERTY(DayOfWeekMask)
    POOM_LONG_PROPERTY(DayOfMonth)
    POOM_LONG_PROPERTY(Instance)
    POOM_LONG_PROPERTY(MonthOfYear)
};

struct IRecipient;

struct IRecipients : public IUnknown {
    // Adds a recipient with that name at the end.
    virtual HRESULT STDMETHODCALLTYPE Add(BSTR name, IRecipient** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE Item(int index, IRecipient** out) = 0; // 1 to Count
    virtual HRESULT STDMETHODCALLTYPE Remove(int index) = 0;                  // 1 to Count
    virtual HRESULT STDMETHODCALLTYPE get_Count(int* count) = 0;
};

struct IRecipient : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE put_Address(BSTR address) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Address(BSTR* address) = 0;
    virtual HRESULT STDMETHODCALLTYPE get_Name(BSTR* name) = 0;
};
