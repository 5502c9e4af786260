/*
 * Exposes the conditions of a routing rule record as an automation collection with one object per
 * condition. CFilterEntries holds a pointer to the record, and the record's ConditionCount decides
 * which indexes exist. Item and Add hand out CFilterEntry objects that store only an index. On
 * every call an entry reads or writes Conditions[index], the rule string numbered
 * kConditionStringBase plus that index, and the record's And/Or joining bit. A condition's field
 * code decides how its Value is typed: a digit, a flag, a number, a date kept as days or seconds,
 * or OEM text.
 */
#include "items/filterentries.h"
#include "owners.h"
#include "core/errortexts.h"
#include "core/enumerators.h"
#include "core/fieldobjects.h"
#include "core/textconv.h"
#include "core/timeutil_exports.h"
#include "items/routing.h"
#include <new>
#include <string>
#include <vector>

namespace knapi {

namespace {

// Source name reported with every automation error raised from these objects.
const wchar_t kSource[] = L"NorixSOBJAPI.IFilterEntries";
const uint32_t kSecondsPerDay = 86400;

// Raises the out-of-range automation error and returns E_FAIL, so Item reports a bad type and a
// bad range the same way.
HRESULT IndexError()
{
    RaiseAutomationError(__uuidof(IFilterEntries), ErrorText::IndexOutOfRange, kSource);
    return E_FAIL;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// The collection

CFilterEntries::CFilterEntries(CRoutingEntry* entry, CAccount* account, RoutingRuleRecord* record)
    : CAutomationImpl(static_cast<RoutingEntry*>(entry)), m_account(account), m_record(record)
{
}

// Hands out a new entry for one slot with one reference for the caller. Callers check the index
// against ConditionCount before calling.
HRESULT CFilterEntries::MakeItem(int index, IFilterEntry** out)
{
    CFilterEntry* item = new (std::nothrow) CFilterEntry(this, m_account, index);
    if (!item) return E_OUTOFMEMORY;
    item->AddRef();
    *out = item;
    return S_OK;
}

// VariantCopyInd unwraps a by-reference argument, so VT_I4 and VT_I2 are accepted both directly
// and by reference. Every other type fails as out of range.
HRESULT CFilterEntries::Item(VARIANT index, IFilterEntry** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    ComVariant value;
    if (FAILED(VariantCopyInd(&value.v, &index))) return IndexError();
    LONG i = -1;
    // A VT_I2 is read as unsigned, so -1 becomes 65535, which the range check then rejects.
    if (V_VT(&value.v) == VT_I4) i = V_I4(&value.v);
    else if (V_VT(&value.v) == VT_I2) i = static_cast<uint16_t>(V_I2(&value.v));
    else return IndexError();
    // Valid indexes are 0 to ConditionCount - 1, so an empty rule accepts none.
    if (i < 0 || i >= m_record->ConditionCount) return IndexError();
    return MakeItem(static_cast<int>(i), out);
}

HRESULT CFilterEntries::get__NewEnum(IUnknown** out)
{
    // The enumerator is built from the count as it is now; conditions added later are not part of
    // it.
    return MakeCollectionEnum(GetOuterDispatch(), m_record->ConditionCount, out);
}

HRESULT CFilterEntries::get_Count(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = m_record->ConditionCount;
    return S_OK;
}

HRESULT CFilterEntries::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

// Grows the count by one and returns the new last slot. Nothing in the slot is reset here, so it
// shows whatever the record already holds there.
HRESULT CFilterEntries::Add(IFilterEntry** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // A full rule fails with plain E_FAIL, without raising an automation error.
    if (m_record->ConditionCount >= kMaxConditions) return E_FAIL;
    m_record->ConditionCount++;
    return MakeItem(m_record->ConditionCount - 1, out);
}

HRESULT CFilterEntries::RemoveAll()
{
    // Only the count is reset; nothing else in the record is changed here.
    m_record->ConditionCount = 0;
    return S_OK;
}

// Returns E_FAIL for a null record, so every collection handed out has a record to read.
HRESULT MakeFilterEntries(CRoutingEntry* entry, CAccount* account, RoutingRuleRecord* record, IFilterEntries** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!record) return E_FAIL;
    CFilterEntries* entries = new (std::nothrow) CFilterEntries(entry, account, record);
    if (!entries) return E_OUTOFMEMORY;
    entries->AddRef();
    *out = entries;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// One condition

CFilterEntry::CFilterEntry(CFilterEntries* collection, CAccount* account, int index)
    : CAutomationImpl(static_cast<IFilterEntries*>(collection)), m_collection(collection), m_account(account),
      m_index(index)
{
}

// Uses the account that the collection passed on when it made this entry.
HRESULT CFilterEntry::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

HRESULT CFilterEntry::get_Comparision(KnItemComparisions* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = static_cast<KnItemComparisions>(Condition().Comparison);
    return S_OK;
}

HRESULT CFilterEntry::put_Comparision(KnItemComparisions value)
{
    // Only the low byte of the value is kept, because the record stores the comparison in one
    // byte.
    Condition().Comparison = static_cast<uint8_t>(value);
    return S_OK;
}

// Maps the stored field code to its public object number. A code with no mapping fails, and the
// output is then left untouched.
HRESULT CFilterEntry::get_Object(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    int32_t object = 0;
    if (!ConditionObjectOfCode(Condition().FieldCode, object)) return E_FAIL;
    *out = object;
    return S_OK;
}

HRESULT CFilterEntry::put_Object(LONG value)
{
    uint8_t code = 0;
    // An object number with no field code fails before the record is changed.
    if (!ConditionCodeOfObject(value, code)) return E_FAIL;
    Condition().FieldCode = code;
    return S_OK;
}

// The result's type follows the kind that the field code gives. Digit and flag kinds read the
// first character of the rule string; number and date kinds read the condition's Number field.
HRESULT CFilterEntry::get_Value(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    VariantInit(out);
    RoutingRuleRecord& record = *m_collection->Record();
    const RoutingCondition& condition = Condition();
    // The rule string is read for every kind, even when it goes unused.
    const std::string text = RuleString(record, StringNumber());
    switch (ConditionKindOfCode(condition.FieldCode)) {
    case ConditionValueKind::Digit:
        V_VT(out) = VT_I4;
        // The first character is turned into its digit value, e.g. "7" gives 7.
        V_I4(out) = static_cast<unsigned char>(text.empty() ? 0 : text[0]) - '0';
        return S_OK;
    case ConditionValueKind::Flag:
        V_VT(out) = VT_BOOL;
        // Any first character except '0' counts as true, and so does an empty string.
        V_BOOL(out) = !text.empty() && text[0] == '0' ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    case ConditionValueKind::Number:
        V_VT(out) = VT_I4;
        V_I4(out) = static_cast<LONG>(condition.Number);
        return S_OK;
    case ConditionValueKind::Days:
    case ConditionValueKind::Seconds: {
        const bool days = ConditionKindOfCode(condition.FieldCode) == ConditionValueKind::Days;
        // A Days value is turned into seconds before the date conversion, e.g. 2 days becomes
        // 172800 seconds, and the result is then narrowed to 32 bits.
        int32_t seconds = static_cast<int32_t>(days ? condition.Number * kSecondsPerDay : condition.Number);
        double date = 0;
        KNUnixTimeToOleDate(&seconds, &date);
        V_VT(out) = VT_DATE;
        V_DATE(out) = date;
        return S_OK;
    }
    case ConditionValueKind::Text:
        break;
    }
    // Text kinds fall through to here. Each OEM byte yields at most one UTF-16 unit, so a buffer
    // of the byte count plus one is enough.
    std::vector<wchar_t> wide(text.size() + 1);
    OemToWide(wide.data(), text.c_str(), static_cast<int>(wide.size()));
    V_BSTR(out) = SysAllocString(wide.data());
    // On allocation failure the VARIANT stays VT_EMPTY, because the type is set only after the
    // string exists.
    if (!V_BSTR(out)) return E_OUTOFMEMORY;
    V_VT(out) = VT_BSTR;
    return S_OK;
}

// Number and date kinds write the Number field. Every other kind writes the condition's rule
// string, either as one digit character or as OEM text.
HRESULT CFilterEntry::put_Value(VARIANT value)
{
    RoutingRuleRecord& record = *m_collection->Record();
    RoutingCondition& condition = Condition();
    ComVariant in;
    HRESULT hr = VariantCopyInd(&in.v, &value);
    if (FAILED(hr)) return hr;
    switch (ConditionKindOfCode(condition.FieldCode)) {
    case ConditionValueKind::Number:
        hr = VariantChangeType(&in.v, &in.v, 0, VT_I4);
        if (FAILED(hr)) return hr;
        // A negative number is stored as its 32-bit two's-complement bit pattern.
        condition.Number = static_cast<uint32_t>(V_I4(&in.v));
        return S_OK;
    case ConditionValueKind::Days:
    case ConditionValueKind::Seconds: {
        hr = VariantChangeType(&in.v, &in.v, 0, VT_DATE);
        if (FAILED(hr)) return hr;
        double date = V_DATE(&in.v);
        int32_t seconds = 0;
        if (!KNOleDateToUnixTime(&date, &seconds)) return E_FAIL;
        // Days are truncated toward zero, e.g. 129600 seconds (one and a half days) is stored as
        // 1.
        if (ConditionKindOfCode(condition.FieldCode) == ConditionValueKind::Days) seconds /= int32_t(kSecondsPerDay);
        condition.Number = static_cast<uint32_t>(seconds);
        return S_OK;
    }
    default:
        break;
    }
    // An integer becomes a single character counted up from '0', e.g. 5 is stored as "5".
    if (V_VT(&in.v) == VT_I4 || V_VT(&in.v) == VT_I2) {
        const LONG number = V_VT(&in.v) == VT_I4 ? V_I4(&in.v) : V_I2(&in.v);
        const char digit[2] = {static_cast<char>('0' + number), 0};
        return SetRuleString(record, StringNumber(), digit) ? S_OK : E_FAIL;
    }
    hr = VariantChangeType(&in.v, &in.v, 0, VT_BSTR);
    if (FAILED(hr)) return hr;
    // A null BSTR is an empty string, so the rule string is set to empty.
    const wchar_t* wide = V_BSTR(&in.v) ? V_BSTR(&in.v) : L"";
    // Two bytes per character leave room for any OEM form of the text.
    std::vector<char> oem(wcslen(wide) * 2 + 1);
    WideToOem(oem.data(), wide, static_cast<int>(oem.size()));
    return SetRuleString(record, StringNumber(), oem.data()) ? S_OK : E_FAIL;
}

HRESULT CFilterEntry::get_Operator(KnFilterOperators* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = ConditionJoinedByAnd(*m_collection->Record(), m_index) ? KnFilterAnd : KnFilterOr;
    return S_OK;
}

HRESULT CFilterEntry::put_Operator(KnFilterOperators value)
{
    // The first condition has nothing before it to be joined to.
    if (m_index == 0) return S_OK;
    // Any value other than KnFilterAnd is stored as Or.
    SetConditionJoinedByAnd(*m_collection->Record(), m_index, value == KnFilterAnd);
    return S_OK;
}

} // namespace knapi
