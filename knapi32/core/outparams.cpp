/*
 * Converts the library's texts and second counts into automation out-parameters, and takes client
 * texts in. The BSTR overloads check out with IsWritablePointer, then allocate. OemOut and AnsiOut
 * first widen their code page through WideOfOemText or AnsiToWide and end in WideOut. The VARIANT
 * overloads of WideOut and OemOut make no pointer check, and set VT_BSTR only once the string
 * exists.
 */
#include "core/outparams.h"
#include "core/automation.h"
#include "core/textconv.h"
#include "core/timeutil.h"
#include <cstring>
#include <vector>

namespace knapi {

HRESULT WideOut(const wchar_t* text, BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = SysAllocString(text ? text : L"");
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT WideOut(const std::wstring& text, BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT BstrCopyOut(BSTR text, BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!text) return S_OK;
    *out = SysAllocStringLen(text, SysStringLen(text));
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Copying exactly length bytes into a std::string gives the conversion a terminator even for a
// full field. The wide buffer of length + 1 has room for one wide character per byte plus the
// terminator. The returned wstring ends at the first zero.
std::wstring WideOfOemText(const char* text, size_t length)
{
    // The text may run to the end of its field without a terminator.
    std::string copy(text, length);
    std::vector<wchar_t> wide(length + 1, 0);
    OemToWide(wide.data(), copy.c_str(), static_cast<int>(wide.size()));
    return wide.data();
}

HRESULT OemOut(const char* text, BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!text) text = "";
    return WideOut(WideOfOemText(text, strlen(text)).c_str(), out);
}

HRESULT AnsiOut(const char* text, BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!text) text = "";
    std::vector<wchar_t> wide(strlen(text) + 1);
    AnsiToWide(wide.data(), text, static_cast<int>(wide.size()));
    return WideOut(wide.data(), out);
}

HRESULT WideOut(const std::wstring& text, VARIANT* out)
{
    // The type is written only after the allocation succeeds, so on failure out keeps the type the
    // caller gave it.
    V_BSTR(out) = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!V_BSTR(out)) return E_OUTOFMEMORY;
    V_VT(out) = VT_BSTR;
    return S_OK;
}

HRESULT OemOut(const char* text, VARIANT* out)
{
    if (!text) text = "";
    return WideOut(WideOfOemText(text, strlen(text)), out);
}

HRESULT TextIn(ComBstr& field, BSTR text)
{
    // The copy uses SysStringLen, so embedded zeros survive. The field is reset only after the
    // copy exists.
    BSTR copy = text ? SysAllocStringLen(text, SysStringLen(text)) : SysAllocString(L"");
    if (!copy) return E_OUTOFMEMORY;
    field.Reset(copy);
    return S_OK;
}

HRESULT DateOut(int32_t seconds, VARIANT* out)
{
    // Checks the full VARIANT size before VariantInit writes to it.
    if (!IsWritablePointer(out, sizeof(VARIANT))) return E_POINTER;
    VariantInit(out);
    double date = 0;
    UnixTimeToOleDate(seconds, &date);
    V_VT(out) = VT_DATE;
    V_DATE(out) = date;
    return S_OK;
}

// out is zeroed before the conversion writes it, so the caller gets a defined date.
HRESULT DateOut(int32_t seconds, DATE* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = 0;
    UnixTimeToOleDate(seconds, out);
    return S_OK;
}

} // namespace knapi
