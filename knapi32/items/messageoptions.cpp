// The sending options of a mail item.
#include "items/messageoptions.h"
#include "core/account.h"
#include "core/outparams.h"
#include "core/timeutil.h"
#include <cstring>

namespace knapi {

namespace {

// The source name passed with the automation error that get_Coverpage raises when no coverpage is
// set.
const wchar_t kOptionsSource[] = L"NorixSOBJAPI.MessageOptions";
// The record bits that priority and validation write through to.
const uint16_t kPriorityBits = 0x000C;
// Priority fills bits 2 and 3 of the record's Options word: put_Priority keeps the value's low two
// bits and shifts them up by this amount, so priority 2 becomes 0x0008.
const int kPriorityShift = 2;
// Validation fills bits 5 and 6 of the record's Flags: value 3 shifted by 5 gives 0x60, while
// value 4 gives 0x80, which this mask cuts to 0.
const uint32_t kValidationBits = 0x00000060;
const int kValidationShift = 5;

// A value that stands for "no schedule": empty, null, a number or date of 0, or (as callers that fill
// the VARIANT by hand send it) eight data bytes that read as 0.0.
bool IsZeroTime(const VARIANT& v)
{
    // Each numeric type is compared in its own width. Any other type falls to the default, which
    // reads the union's first eight data bytes as a double.
    switch (V_VT(&v)) {
    case VT_EMPTY:
    case VT_NULL: return true;
    case VT_I1: return V_I1(&v) == 0;
    case VT_UI1: return V_UI1(&v) == 0;
    case VT_I2: return V_I2(&v) == 0;
    case VT_UI2: return V_UI2(&v) == 0;
    case VT_I4:
    case VT_INT: return V_I4(&v) == 0;
    case VT_UI4:
    case VT_UINT: return V_UI4(&v) == 0;
    case VT_R4: return V_R4(&v) == 0.0f;
    case VT_R8: return V_R8(&v) == 0.0;
    case VT_DATE: return V_DATE(&v) == 0.0;
    default: {
        double raw;
        memcpy(&raw, &V_R8(&v), sizeof raw);
        return raw == 0.0;
    }
    }
}

// The OLE date becomes the record's seconds counter. seconds starts at 0, so a conversion that
// leaves it unset stores 0.
uint32_t RecordSeconds(double date)
{
    int32_t seconds = 0;
    OleDateToUnixTime(date, &seconds);
    return static_cast<uint32_t>(seconds);
}

} // namespace

// m_account and m_owner are kept as plain pointers, and nothing here adds a reference to them, so
// they must outlive the options.
CMessageOptions::CMessageOptions(IDispatch* mailItem, CMessageOptionsOwner* owner, CAccount* account)
    : CAutomationImpl(mailItem), m_account(account), m_owner(owner)
{
}

CMessageOptions::~CMessageOptions() = default;

// Hands out the stored account with one added reference. A null account still gives S_OK, with
// *out null.
HRESULT CMessageOptions::get_Account(::Account** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = m_account;
    if (m_account) m_account->AddRef();
    return S_OK;
}

// Without a coverpage, *out stays null, the property-not-supported automation error is raised and
// E_FAIL returned. Otherwise the caller gets one added reference.
HRESULT CMessageOptions::get_Coverpage(Coverpage** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!m_coverpage) {
        RaiseAutomationError(__uuidof(MessageOptions), ErrorText::PropertyNotSupported, kOptionsSource);
        return E_FAIL;
    }
    m_coverpage->AddRef();
    *out = m_coverpage.Get();
    return S_OK;
}

// Both arguments are checked before anything changes, so a page of the wrong type leaves the
// extended switch and the old coverpage as they were.
HRESULT CMessageOptions::SetCoverpage(VARIANT coverpage, VARIANT extended)
{
    // Script clients pass their variables by reference.
    ComVariant page, ext;
    if (FAILED(VariantCopyInd(&page.v, &coverpage)) || FAILED(VariantCopyInd(&ext.v, &extended))) return E_FAIL;
    if (V_VT(&page.v) != VT_DISPATCH && V_VT(&page.v) != VT_EMPTY) return E_FAIL;
    // Only a VT_BOOL second argument touches the extended switch; an empty or other value keeps
    // its current state.
    if (V_VT(&ext.v) == VT_BOOL) {
        if (V_BOOL(&ext.v) == VARIANT_TRUE) m_switches |= kOptExtendedCoverpage;
        else m_switches &= ~kOptExtendedCoverpage;
    }
    // An empty page, or a dispatch that does not answer Coverpage, leaves replacement empty, so
    // the move clears the stored coverpage.
    ComRef<Coverpage> replacement;
    if (V_VT(&page.v) == VT_DISPATCH) replacement.QueryFrom(V_DISPATCH(&page.v), __uuidof(Coverpage));
    m_coverpage = std::move(replacement);
    return S_OK;
}

HRESULT CMessageOptions::put_ScheduleTime(VARIANT value)
{
    ComVariant v;
    if (FAILED(VariantCopyInd(&v.v, &value))) return E_FAIL;
    // The item's record may not exist yet; the value is then kept only in m_scheduleTime.
    SendRec* record = m_owner ? m_owner->OptionsRecord() : nullptr;
    if (IsZeroTime(v.v)) {
        // 0 takes a schedule back: the item goes out at once again.
        m_scheduleTime = 0.0;
        if (record) record->SendTime = 0;
        return S_OK;
    }
    // Non-zero values must already be dates; strings and numbers are not converted.
    if (V_VT(&v.v) != VT_DATE) return E_FAIL;
    m_scheduleTime = V_DATE(&v.v);
    // The getter returns the OLE date in m_scheduleTime, while the record holds whole seconds.
    if (record) record->SendTime = RecordSeconds(m_scheduleTime);
    return S_OK;
}

// Unlike the schedule, only VT_DATE is accepted, so an empty VARIANT cannot clear it; a date of
// 0.0 writes 0 to the record.
HRESULT CMessageOptions::put_ExpirationTime(VARIANT value)
{
    ComVariant v;
    if (FAILED(VariantCopyInd(&v.v, &value)) || V_VT(&v.v) != VT_DATE) return E_FAIL;
    m_expirationTime = V_DATE(&v.v);
    if (SendRec* record = m_owner ? m_owner->OptionsRecord() : nullptr)
        record->ExpireTime = m_expirationTime == 0.0 ? 0 : RecordSeconds(m_expirationTime);
    return S_OK;
}

// m_priority keeps the whole value, so get_Priority returns what was put even though the record
// takes only two bits: 5 stores 1 there.
HRESULT CMessageOptions::put_Priority(KnMessagePriority value)
{
    m_priority = value;
    if (SendRec* record = m_owner ? m_owner->OptionsRecord() : nullptr)
        record->Options = static_cast<uint16_t>((record->Options & ~kPriorityBits) |
                                                ((static_cast<uint32_t>(value) & 3) << kPriorityShift));
    return S_OK;
}

HRESULT CMessageOptions::put_Validation(KnMessageValidation value)
{
    m_validation = value;
    // Only the two bits of the field: a value out of range must not reach the record's other flags.
    if (SendRec* record = m_owner ? m_owner->OptionsRecord() : nullptr)
        record->Flags = (record->Flags & ~kValidationBits) |
                        ((static_cast<uint32_t>(value) << kValidationShift) & kValidationBits);
    return S_OK;
}

// Tracking and registered delivery can only change while the account reports message tracking;
// otherwise E_FAIL and the switch stays as it was.
HRESULT CMessageOptions::put_Tracking(VARIANT_BOOL value)
{
    if (!m_account || !m_account->MessageTracking()) return E_FAIL;
    // Tracking sets its bit only for VARIANT_TRUE (-1), while registered delivery below accepts
    // any non-zero value: 1 clears tracking but sets registered delivery.
    return SetWhenTrue(kOptTracking, value);
}

HRESULT CMessageOptions::put_RegisteredDelivery(VARIANT_BOOL value)
{
    if (!m_account || !m_account->MessageTracking()) return E_FAIL;
    return SetWhenNonZero(kOptRegisteredDelivery, value);
}

// Send service and sensitivity live in the owning item, not in these options, so without an owner
// both directions fail.
HRESULT CMessageOptions::put_SendService(LONG value)
{
    if (!m_owner) return E_FAIL;
    m_owner->SendServiceValue() = value;
    return S_OK;
}

HRESULT CMessageOptions::get_SendService(LONG* out)
{
    if (!m_owner) return E_FAIL;
    return Value(m_owner->SendServiceValue(), out);
}

HRESULT CMessageOptions::put_Sensitivity(KnSensitivity value)
{
    if (!m_owner) return E_FAIL;
    m_owner->SensitivityValue() = value;
    return S_OK;
}

HRESULT CMessageOptions::get_Sensitivity(KnSensitivity* out)
{
    if (!m_owner) return E_FAIL;
    return Value(m_owner->SensitivityValue(), out);
}

// Replaces any earlier notify object, and null clears it. SmimeCallbackOf later looks for
// ISMIMESendCallback on this object.
HRESULT CMessageOptions::SetSendNotify(IUnknown* notify)
{
    m_sendNotify = ComRef<IUnknown>::Share(notify);
    return S_OK;
}

HRESULT CMessageOptions::put_Sender(Address* sender)
{
    m_sender = ComRef<Address>::Share(sender);
    return S_OK;
}

// Each call gives the caller its own reference; with no sender, *out is null and the result S_OK.
HRESULT CMessageOptions::get_Sender(Address** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = ComRef<Address>::Share(m_sender.Get()).Detach();
    return S_OK;
}

HRESULT CMessageOptions::Switch(uint32_t bit, VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = (m_switches & bit) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CMessageOptions::SetWhenTrue(uint32_t bit, VARIANT_BOOL value)
{
    if (value == VARIANT_TRUE) m_switches |= bit;
    else m_switches &= ~bit;
    return S_OK;
}

HRESULT CMessageOptions::SetWhenNonZero(uint32_t bit, VARIANT_BOOL value)
{
    if (value != 0) m_switches |= bit;
    else m_switches &= ~bit;
    return S_OK;
}

HRESULT CMessageOptions::PutText(ComBstr& field, BSTR value) { return TextIn(field, value); }

HRESULT CMessageOptions::GetText(const ComBstr& field, BSTR* out) { return BstrCopyOut(field.Get(), out); }

// The VARIANT is dereferenced first, so script references to dates work. Other types fail and
// leave the field unchanged.
HRESULT CMessageOptions::PutDate(double& field, const VARIANT& value)
{
    ComVariant v;
    if (FAILED(VariantCopyInd(&v.v, const_cast<VARIANT*>(&value))) || V_VT(&v.v) != VT_DATE) return E_FAIL;
    field = V_DATE(&v.v);
    return S_OK;
}

// out is reset to VT_EMPTY before the check, so an unset field (0.0) returns E_FAIL with an empty
// VARIANT. A stored date of exactly 0.0 therefore cannot be read back.
HRESULT CMessageOptions::DateValue(double field, VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    VariantInit(out);
    if (field == 0.0) return E_FAIL;
    V_VT(out) = VT_DATE;
    V_DATE(out) = field;
    return S_OK;
}

// ---- the S/MIME answers of the send-notify object ----

// The ISMIMESendCallback behind the options of the mail item, with a reference; NULL when there is none.
ISMIMESendCallback* SmimeCallbackOf(IDispatch* mailItem)
{
    // The mail item is released as soon as its options are fetched. OwnObject reaches this
    // module's own implementation; options from another implementation give null.
    ComRef<MailItem> mail;
    if (!mail.QueryFrom(mailItem, __uuidof(MailItem))) return nullptr;
    ComRef<MessageOptions> options;
    HRESULT hr = mail->get_Options(options.Out());
    mail.Reset();
    if (FAILED(hr) || !options) return nullptr;
    ComRef<ISMIMESendCallback> callback;
    CMessageOptions* own = OwnObject<CMessageOptions>(options.Get());
    if (own) callback.QueryFrom(own->SendNotifyObject(), __uuidof(ISMIMESendCallback));
    return callback.Detach();
}

PCCERT_CONTEXT GetSmimeSignerCertificate(IDispatch* mailItem)
{
    ComRef<ISMIMESendCallback> callback(SmimeCallbackOf(mailItem));
    if (!callback) return nullptr;
    void* context = nullptr;
    // A failed call always yields null, whatever the callback wrote into context.
    if (FAILED(callback->GetSignerCertificate(&context))) context = nullptr;
    return static_cast<PCCERT_CONTEXT>(context);
}

// Only the low byte of the hash value is returned: 0x1234 gives 0x34. The cipher getter below does
// the same with the other half of GetAlgorithms' answer.
int GetSmimeHashAlgorithm(IDispatch* mailItem)
{
    ComRef<ISMIMESendCallback> callback(SmimeCallbackOf(mailItem));
    if (!callback) return 0;
    LONG cipher = 0, hash = 0;
    if (FAILED(callback->GetAlgorithms(&cipher, &hash))) hash = 0;
    return hash & 0xFF;
}

int GetSmimeCipherAlgorithm(IDispatch* mailItem)
{
    ComRef<ISMIMESendCallback> callback(SmimeCallbackOf(mailItem));
    if (!callback) return 0;
    LONG cipher = 0, hash = 0;
    if (FAILED(callback->GetAlgorithms(&cipher, &hash))) cipher = 0;
    return cipher & 0xFF;
}

} // namespace knapi
