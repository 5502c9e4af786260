// The sending options of a mail item.
#include "items/messageoptions.h"
#include "core/account.h"
#include "core/timeutil.h"
#include <cstring>

namespace knapi {

namespace {

const wchar_t kOptionsSource[] = L"NorixSOBJAPI.MessageOptions";
// The record bits that priority and validation write through to.
const uint16_t kPriorityBits = 0x000C;
const int kPriorityShift = 2;
const uint32_t kValidationBits = 0x00000060;
const int kValidationShift = 5;

void ReleaseInterface(IUnknown*& object)
{
    if (object) object->Release();
    object = nullptr;
}

// A value that stands for "no schedule": empty, null, a number or date of 0, or (as callers that fill
// the VARIANT by hand send it) eight data bytes that read as 0.0.
bool IsZeroTime(const VARIANT& v)
{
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

uint32_t RecordSeconds(double date)
{
    int32_t seconds = 0;
    OleDateToUnixTime(date, &seconds);
    return static_cast<uint32_t>(seconds);
}

} // namespace

CMessageOptions::CMessageOptions(IDispatch* mailItem, CMessageOptionsOwner* owner, CAccount* account)
    : CAutomationImpl(mailItem), m_account(account), m_owner(owner)
{
}

CMessageOptions::~CMessageOptions()
{
    ReleaseInterface(m_sendNotify);
    if (m_coverpage) m_coverpage->Release();
    if (m_sender) m_sender->Release();
    SysFreeString(m_faxBoxDocument);
    SysFreeString(m_destinationArchive);
    SysFreeString(m_broadcastList);
    SysFreeString(m_faxForm);
    SysFreeString(m_replyTo);
}

HRESULT CMessageOptions::get_Account(::Account** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = m_account;
    if (m_account) m_account->AddRef();
    return S_OK;
}

HRESULT CMessageOptions::get_Coverpage(Coverpage** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!m_coverpage) {
        RaiseAutomationError(__uuidof(MessageOptions), L"Norix: The object does not support this property",
                             kOptionsSource);
        return E_FAIL;
    }
    m_coverpage->AddRef();
    *out = m_coverpage;
    return S_OK;
}

HRESULT CMessageOptions::SetCoverpage(VARIANT coverpage, VARIANT extended)
{
    // Script clients pass their variables by reference.
    VARIANT page, ext;
    VariantInit(&page);
    VariantInit(&ext);
    if (FAILED(VariantCopyInd(&page, &coverpage)) || FAILED(VariantCopyInd(&ext, &extended))) {
        VariantClear(&page);
        return E_FAIL;
    }
    HRESULT hr = S_OK;
    if (V_VT(&page) == VT_DISPATCH || V_VT(&page) == VT_EMPTY) {
        if (V_VT(&ext) == VT_BOOL) {
            if (V_BOOL(&ext) == VARIANT_TRUE) m_switches |= kOptExtendedCoverpage;
            else m_switches &= ~kOptExtendedCoverpage;
        }
        Coverpage* replacement = nullptr;
        if (V_VT(&page) == VT_DISPATCH && V_DISPATCH(&page))
            V_DISPATCH(&page)->QueryInterface(__uuidof(Coverpage), reinterpret_cast<void**>(&replacement));
        if (m_coverpage) m_coverpage->Release();
        m_coverpage = replacement;
    } else {
        hr = E_FAIL;
    }
    VariantClear(&page);
    VariantClear(&ext);
    return hr;
}

HRESULT CMessageOptions::put_ScheduleTime(VARIANT value)
{
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantCopyInd(&v, &value))) return E_FAIL;
    HRESULT hr = S_OK;
    SendRec* record = m_owner ? m_owner->OptionsRecord() : nullptr;
    if (IsZeroTime(v)) {
        // 0 takes a schedule back: the item goes out at once again.
        m_scheduleTime = 0.0;
        if (record) record->SendTime = 0;
    } else if (V_VT(&v) == VT_DATE) {
        m_scheduleTime = V_DATE(&v);
        if (record) record->SendTime = RecordSeconds(m_scheduleTime);
    } else {
        hr = E_FAIL;
    }
    VariantClear(&v);
    return hr;
}

HRESULT CMessageOptions::put_ExpirationTime(VARIANT value)
{
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantCopyInd(&v, &value))) return E_FAIL;
    HRESULT hr = E_FAIL;
    if (V_VT(&v) == VT_DATE) {
        m_expirationTime = V_DATE(&v);
        if (SendRec* record = m_owner ? m_owner->OptionsRecord() : nullptr)
            record->ExpireTime = m_expirationTime == 0.0 ? 0 : RecordSeconds(m_expirationTime);
        hr = S_OK;
    }
    VariantClear(&v);
    return hr;
}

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

HRESULT CMessageOptions::put_Tracking(VARIANT_BOOL value)
{
    if (!m_account || !m_account->MessageTracking()) return E_FAIL;
    return SetWhenTrue(kOptTracking, value);
}

HRESULT CMessageOptions::put_RegisteredDelivery(VARIANT_BOOL value)
{
    if (!m_account || !m_account->MessageTracking()) return E_FAIL;
    return SetWhenNonZero(kOptRegisteredDelivery, value);
}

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

HRESULT CMessageOptions::SetSendNotify(IUnknown* notify)
{
    if (notify) notify->AddRef();
    ReleaseInterface(m_sendNotify);
    m_sendNotify = notify;
    return S_OK;
}

HRESULT CMessageOptions::put_Sender(Address* sender)
{
    if (sender) sender->AddRef();
    if (m_sender) m_sender->Release();
    m_sender = sender;
    return S_OK;
}

HRESULT CMessageOptions::get_Sender(Address** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = m_sender;
    if (m_sender) m_sender->AddRef();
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

HRESULT CMessageOptions::PutText(BSTR& field, BSTR value)
{
    BSTR copy = value ? SysAllocStringLen(value, SysStringLen(value)) : SysAllocString(L"");
    if (!copy) return E_OUTOFMEMORY;
    SysFreeString(field);
    field = copy;
    return S_OK;
}

HRESULT CMessageOptions::GetText(BSTR field, BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!field) return S_OK;
    *out = SysAllocStringLen(field, SysStringLen(field));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CMessageOptions::PutDate(double& field, const VARIANT& value)
{
    VARIANT v;
    VariantInit(&v);
    if (FAILED(VariantCopyInd(&v, const_cast<VARIANT*>(&value)))) return E_FAIL;
    HRESULT hr = E_FAIL;
    if (V_VT(&v) == VT_DATE) {
        field = V_DATE(&v);
        hr = S_OK;
    }
    VariantClear(&v);
    return hr;
}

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
    if (!mailItem) return nullptr;
    MailItem* mail = nullptr;
    if (FAILED(mailItem->QueryInterface(__uuidof(MailItem), reinterpret_cast<void**>(&mail))) || !mail) return nullptr;
    MessageOptions* options = nullptr;
    HRESULT hr = mail->get_Options(&options);
    mail->Release();
    if (FAILED(hr) || !options) return nullptr;
    ISMIMESendCallback* callback = nullptr;
    CMessageOptions* own = OwnObject<CMessageOptions>(options);
    if (own && own->SendNotifyObject())
        own->SendNotifyObject()->QueryInterface(__uuidof(ISMIMESendCallback), reinterpret_cast<void**>(&callback));
    options->Release();
    return callback;
}

PCCERT_CONTEXT GetSmimeSignerCertificate(IDispatch* mailItem)
{
    ISMIMESendCallback* callback = SmimeCallbackOf(mailItem);
    if (!callback) return nullptr;
    void* context = nullptr;
    if (FAILED(callback->GetSignerCertificate(&context))) context = nullptr;
    callback->Release();
    return static_cast<PCCERT_CONTEXT>(context);
}

int GetSmimeHashAlgorithm(IDispatch* mailItem)
{
    ISMIMESendCallback* callback = SmimeCallbackOf(mailItem);
    if (!callback) return 0;
    LONG cipher = 0, hash = 0;
    if (FAILED(callback->GetAlgorithms(&cipher, &hash))) hash = 0;
    callback->Release();
    return hash & 0xFF;
}

int GetSmimeCipherAlgorithm(IDispatch* mailItem)
{
    ISMIMESendCallback* callback = SmimeCallbackOf(mailItem);
    if (!callback) return 0;
    LONG cipher = 0, hash = 0;
    if (FAILED(callback->GetAlgorithms(&cipher, &hash))) cipher = 0;
    callback->Release();
    return cipher & 0xFF;
}

} // namespace knapi
