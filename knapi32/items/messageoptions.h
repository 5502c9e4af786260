// The sending options of a mail item: coverpage, schedule and expiry, priority and validation, fax and
// delivery switches, S/MIME switches, reply-to and sender, reminders. The job writer reads them when
// the item is sent; a few of them write through into the mail item's entry record at once.
#pragma once
#include "core/automation.h"
#include "sendrec.h"
#include "core/errortexts.h"
#include "knapi32.h"
#include "owners.h"
#include <cstdint>
#include <wincrypt.h>
#include <windows.h>

namespace knapi {

class CAccount;

// What the options reach of the mail item that owns them.
class CMessageOptionsOwner {
public:
    // Virtual so that a derived owner is fully destroyed when deleted through this base.
    virtual ~CMessageOptionsOwner() = default;
    // The item's entry record; NULL while it has none.
    virtual SendRec* OptionsRecord() = 0;
    // The item's own send-service and sensitivity values.
    virtual LONG& SendServiceValue() = 0;
    // Both return a reference: the options' put methods assign through it, so the value lives in
    // the item, and the getters read it back from there.
    virtual LONG& SensitivityValue() = 0;
};

// The switch bits of the options.
enum MessageOptionSwitch : uint32_t {
    // Each switch is one bit of m_switches. Switch reads a bit, and SetWhenTrue or SetWhenNonZero
    // writes it, depending on the property.
    kOptExtendedCoverpage = 1u << 0,
    kOptDistributionList = 1u << 1,
    kOptVCard = 1u << 2,
    kOptUserHold = 1u << 3,
    kOptRegisteredDelivery = 1u << 4,
    kOptTracking = 1u << 5,
    kOptOptimizedDelivery = 1u << 6,
    kOptPrint = 1u << 7,
    kOptRedial = 1u << 8,
    kOptTLS = 1u << 9,
    // The two S/MIME bits are only flags here; the certificate and algorithms come from the
    // send-notify object through the free functions below.
    kOptSMIMECrypted = 1u << 10,
    kOptSMIMESigned = 1u << 11,
};

// Most properties only store a value in a field for the job writer. Schedule, expiration, priority
// and validation also write into the owner's record when there is one, and send service and
// sensitivity are kept in the owner alone.
class CMessageOptions : public CAutomationImpl<MessageOptions> {
public:
    // mailItem is the parent; owner is the same item as the options see it.
    CMessageOptions(IDispatch* mailItem, CMessageOptionsOwner* owner, CAccount* account);
    ~CMessageOptions() override;

    // The parent is the mail item given to the constructor.
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override { return GetParentObject(out); }
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_Coverpage(Coverpage** out) override;
    HRESULT STDMETHODCALLTYPE SetCoverpage(VARIANT coverpage, VARIANT extended) override;
    // There is no setter: only the second argument of SetCoverpage changes this switch.
    HRESULT STDMETHODCALLTYPE get_ExtendedCoverpage(VARIANT_BOOL* out) override { return Switch(kOptExtendedCoverpage, out); }
    HRESULT STDMETHODCALLTYPE put_ScheduleTime(VARIANT value) override;
    // Fails until a non-zero schedule is set, and again after a zero takes it back.
    HRESULT STDMETHODCALLTYPE get_ScheduleTime(VARIANT* out) override { return DateValue(m_scheduleTime, out); }
    HRESULT STDMETHODCALLTYPE put_ExpirationTime(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_ExpirationTime(VARIANT* out) override { return DateValue(m_expirationTime, out); }
    HRESULT STDMETHODCALLTYPE put_Priority(KnMessagePriority value) override;
    // Value writes the stored LONG cast to the enum, without a range check.
    HRESULT STDMETHODCALLTYPE get_Priority(KnMessagePriority* out) override { return Value(m_priority, out); }
    HRESULT STDMETHODCALLTYPE put_Validation(KnMessageValidation value) override;
    HRESULT STDMETHODCALLTYPE get_Validation(KnMessageValidation* out) override { return Value(m_validation, out); }
    // These SetWhenTrue switches (also VCard, UserHold, TLS and both S/MIME flags) turn on only
    // for VARIANT_TRUE; any other value, 1 included, turns them off.
    HRESULT STDMETHODCALLTYPE put_DistributionList(VARIANT_BOOL value) override { return SetWhenTrue(kOptDistributionList, value); }
    HRESULT STDMETHODCALLTYPE get_DistributionList(VARIANT_BOOL* out) override { return Switch(kOptDistributionList, out); }
    HRESULT STDMETHODCALLTYPE put_VCard(VARIANT_BOOL value) override { return SetWhenTrue(kOptVCard, value); }
    HRESULT STDMETHODCALLTYPE get_VCard(VARIANT_BOOL* out) override { return Switch(kOptVCard, out); }
    HRESULT STDMETHODCALLTYPE put_UserHold(VARIANT_BOOL value) override { return SetWhenTrue(kOptUserHold, value); }
    HRESULT STDMETHODCALLTYPE get_UserHold(VARIANT_BOOL* out) override { return Switch(kOptUserHold, out); }
    HRESULT STDMETHODCALLTYPE put_Tracking(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_Tracking(VARIANT_BOOL* out) override { return Switch(kOptTracking, out); }
    HRESULT STDMETHODCALLTYPE put_RegisteredDelivery(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_RegisteredDelivery(VARIANT_BOOL* out) override { return Switch(kOptRegisteredDelivery, out); }
    // Broadcast and fax page length are stored unchecked and only read back or passed to the job
    // writer.
    HRESULT STDMETHODCALLTYPE put_Broadcast(KnMessageBroadcast value) override { m_broadcast = value; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Broadcast(KnMessageBroadcast* out) override { return Value(m_broadcast, out); }
    // Optimized delivery, print and redial use SetWhenNonZero: any non-zero value turns the bit
    // on.
    HRESULT STDMETHODCALLTYPE put_OptimizedDelivery(VARIANT_BOOL value) override { return SetWhenNonZero(kOptOptimizedDelivery, value); }
    HRESULT STDMETHODCALLTYPE get_OptimizedDelivery(VARIANT_BOOL* out) override { return Switch(kOptOptimizedDelivery, out); }
    HRESULT STDMETHODCALLTYPE put_Print(VARIANT_BOOL value) override { return SetWhenNonZero(kOptPrint, value); }
    HRESULT STDMETHODCALLTYPE get_Print(VARIANT_BOOL* out) override { return Switch(kOptPrint, out); }
    HRESULT STDMETHODCALLTYPE put_Redial(VARIANT_BOOL value) override { return SetWhenNonZero(kOptRedial, value); }
    HRESULT STDMETHODCALLTYPE get_Redial(VARIANT_BOOL* out) override { return Switch(kOptRedial, out); }
    HRESULT STDMETHODCALLTYPE put_FaxPageLength(KnFaxPageLength value) override { m_faxPageLength = value; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_FaxPageLength(KnFaxPageLength* out) override { return Value(m_faxPageLength, out); }
    // The text properties go through TextIn into owned strings; each getter hands the caller a
    // copy.
    HRESULT STDMETHODCALLTYPE put_FaxBoxDocument(BSTR value) override { return PutText(m_faxBoxDocument, value); }
    HRESULT STDMETHODCALLTYPE get_FaxBoxDocument(BSTR* out) override { return GetText(m_faxBoxDocument, out); }
    HRESULT STDMETHODCALLTYPE put_DestinationArchive(BSTR value) override { return PutText(m_destinationArchive, value); }
    HRESULT STDMETHODCALLTYPE get_DestinationArchive(BSTR* out) override { return GetText(m_destinationArchive, out); }
    HRESULT STDMETHODCALLTYPE put_BroadcastList(BSTR value) override { return PutText(m_broadcastList, value); }
    HRESULT STDMETHODCALLTYPE get_BroadcastList(BSTR* out) override { return GetText(m_broadcastList, out); }
    HRESULT STDMETHODCALLTYPE put_FaxForm(BSTR value) override { return PutText(m_faxForm, value); }
    HRESULT STDMETHODCALLTYPE get_FaxForm(BSTR* out) override { return GetText(m_faxForm, out); }
    HRESULT STDMETHODCALLTYPE put_TLS(VARIANT_BOOL value) override { return SetWhenTrue(kOptTLS, value); }
    HRESULT STDMETHODCALLTYPE get_TLS(VARIANT_BOOL* out) override { return Switch(kOptTLS, out); }
    HRESULT STDMETHODCALLTYPE put_ReplyTo(BSTR value) override { return PutText(m_replyTo, value); }
    HRESULT STDMETHODCALLTYPE get_ReplyTo(BSTR* out) override { return GetText(m_replyTo, out); }
    // Both reminder dates take only VT_DATE, and read back as E_FAIL while they hold 0.0.
    HRESULT STDMETHODCALLTYPE put_ReminderTime(VARIANT value) override { return PutDate(m_reminderTime, value); }
    HRESULT STDMETHODCALLTYPE get_ReminderTime(VARIANT* out) override { return DateValue(m_reminderTime, out); }
    HRESULT STDMETHODCALLTYPE put_ReminderSchedule(LONG value) override { m_reminderSchedule = value; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_ReminderSchedule(LONG* out) override { return Value(m_reminderSchedule, out); }
    HRESULT STDMETHODCALLTYPE put_SendService(LONG value) override;
    HRESULT STDMETHODCALLTYPE get_SendService(LONG* out) override;
    HRESULT STDMETHODCALLTYPE put_SMIMESigned(VARIANT_BOOL value) override { return SetWhenTrue(kOptSMIMESigned, value); }
    HRESULT STDMETHODCALLTYPE get_SMIMESigned(VARIANT_BOOL* out) override { return Switch(kOptSMIMESigned, out); }
    HRESULT STDMETHODCALLTYPE put_SMIMECrypted(VARIANT_BOOL value) override { return SetWhenTrue(kOptSMIMECrypted, value); }
    HRESULT STDMETHODCALLTYPE get_SMIMECrypted(VARIANT_BOOL* out) override { return Switch(kOptSMIMECrypted, out); }
    // The object stored here is what SmimeCallbackOf queries for the S/MIME answers.
    HRESULT STDMETHODCALLTYPE SetSendNotify(IUnknown* notify) override;
    HRESULT STDMETHODCALLTYPE put_Icon(LONG value) override { m_icon = value; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_Icon(LONG* out) override { return Value(m_icon, out); }
    HRESULT STDMETHODCALLTYPE put_ReplyReminder(VARIANT value) override { return PutDate(m_replyReminder, value); }
    HRESULT STDMETHODCALLTYPE get_ReplyReminder(VARIANT* out) override { return DateValue(m_replyReminder, out); }
    HRESULT STDMETHODCALLTYPE put_ExtensionFlags(LONG value) override { m_extensionFlags = value; return S_OK; }
    HRESULT STDMETHODCALLTYPE get_ExtensionFlags(LONG* out) override { return Value(m_extensionFlags, out); }
    HRESULT STDMETHODCALLTYPE put_Sender(Address* sender) override;
    HRESULT STDMETHODCALLTYPE get_Sender(Address** out) override;
    HRESULT STDMETHODCALLTYPE put_Sensitivity(KnSensitivity value) override;
    HRESULT STDMETHODCALLTYPE get_Sensitivity(KnSensitivity* out) override;

    // What the job writer reads.
    uint32_t Switches() const { return m_switches; }
    // True when any of the given bits is set, so a mask of several switches tests them together.
    bool HasSwitch(uint32_t bit) const { return (m_switches & bit) != 0; }
    // No reference is added; the pointer stays valid only while these options hold the coverpage.
    Coverpage* CoverpageObject() const { return m_coverpage.Get(); }
    // These pointers point into the options' own strings, so a later put of the same property may
    // change what they point to.
    const wchar_t* FaxBoxDocumentText() const { return m_faxBoxDocument.Get(); }
    const wchar_t* DestinationArchiveText() const { return m_destinationArchive.Get(); }
    const wchar_t* BroadcastListText() const { return m_broadcastList.Get(); }
    const wchar_t* FaxFormText() const { return m_faxForm.Get(); }
    const wchar_t* ReplyToText() const { return m_replyTo.Get(); }
    LONG IconValue() const { return m_icon; }
    LONG ExtensionFlagsValue() const { return m_extensionFlags; }
    LONG ReminderScheduleValue() const { return m_reminderSchedule; }
    // OLE dates, where 0.0 means the value was never set or was cleared.
    double ScheduleTimeValue() const { return m_scheduleTime; }
    double ExpirationTimeValue() const { return m_expirationTime; }
    double ReminderTimeValue() const { return m_reminderTime; }
    double ReplyReminderValue() const { return m_replyReminder; }
    // The full values as put, not the masked bits written into the record.
    LONG PriorityValue() const { return m_priority; }
    LONG ValidationValue() const { return m_validation; }
    LONG BroadcastValue() const { return m_broadcast; }
    LONG FaxPageLengthValue() const { return m_faxPageLength; }
    // Returned without an added reference, like SenderObject.
    IUnknown* SendNotifyObject() const { return m_sendNotify.Get(); }
    Address* SenderObject() const { return m_sender.Get(); }

private:
    HRESULT Switch(uint32_t bit, VARIANT_BOOL* out);
    HRESULT SetWhenTrue(uint32_t bit, VARIANT_BOOL value);
    HRESULT SetWhenNonZero(uint32_t bit, VARIANT_BOOL value);
    // Shared writer for the numeric getters: checks out for writability and stores value cast to
    // the out type.
    template <class T, class V>
    static HRESULT Value(V value, T* out)
    {
        if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
        *out = static_cast<T>(value);
        return S_OK;
    }
    // Static helpers that act only on the field passed in, so one helper serves every text or date
    // property.
    static HRESULT PutText(ComBstr& field, BSTR value);
    static HRESULT GetText(const ComBstr& field, BSTR* out);
    static HRESULT PutDate(double& field, const VARIANT& value);
    static HRESULT DateValue(double field, VARIANT* out);

    // Checked before tracking changes; null makes put_Tracking and put_RegisteredDelivery fail.
    CAccount* m_account;
    // Null leaves the write-through to the record out and makes send service and sensitivity fail.
    CMessageOptionsOwner* m_owner;
    ComRef<Coverpage> m_coverpage;
    ComBstr m_faxBoxDocument;
    ComBstr m_destinationArchive;
    ComBstr m_broadcastList;
    ComBstr m_faxForm;
    ComBstr m_replyTo;
    LONG m_icon = 0;
    LONG m_extensionFlags = 0;
    LONG m_reminderSchedule = 0;
    // The schedule as an OLE date; the record copy, in seconds, is written by put_ScheduleTime.
    double m_scheduleTime = 0.0;
    double m_expirationTime = 0.0;
    double m_reminderTime = 0.0;
    double m_replyReminder = 0.0;
    LONG m_priority = 0;
    LONG m_validation = 0;
    LONG m_broadcast = 0;
    LONG m_faxPageLength = 0;
    // Held with a reference until SetSendNotify replaces it.
    ComRef<IUnknown> m_sendNotify;
    ComRef<Address> m_sender;
    // Redial starts switched on, so get_Redial reports true until a put_Redial with 0.
    uint32_t m_switches = kOptRedial;
};

// The S/MIME answers of the send-notify object in the options of a mail item; null or 0 when the item
// has no options, the options no send-notify object, or that object does not answer
// ISMIMESendCallback.
// The ISMIMESendCallback behind the options of the mail item, with a reference; NULL when there is none.
ISMIMESendCallback* SmimeCallbackOf(IDispatch* mailItem);
// Each call looks the callback up again through SmimeCallbackOf.
PCCERT_CONTEXT GetSmimeSignerCertificate(IDispatch* mailItem);
int GetSmimeHashAlgorithm(IDispatch* mailItem);
int GetSmimeCipherAlgorithm(IDispatch* mailItem);

} // namespace knapi
