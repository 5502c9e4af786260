// The out-parameters of the automation members: texts and dates handed to the caller. Each checks that
// it may write to out, fills it and answers E_OUTOFMEMORY when the copy cannot be made, so that a member
// ends in one line. The caller frees what it is given.
#pragma once
#include <cstdint>
#include <string>
#include <windows.h>
#include <oleauto.h>
#include "owners.h"

namespace knapi {

// A copy of a wide text; null counts as empty.
HRESULT WideOut(const wchar_t* text, BSTR* out);
HRESULT WideOut(const std::wstring& text, BSTR* out);
// A copy of an automation string that keeps null as null (a text never set stays unset).
HRESULT BstrCopyOut(BSTR text, BSTR* out);
// An OEM text (the record's strings) as an automation string; the euro sign comes back from 0x7F.
HRESULT OemOut(const char* text, BSTR* out);
// A text of the ANSI code page as an automation string.
HRESULT AnsiOut(const char* text, BSTR* out);
// The OEM text as a wide one.
std::wstring WideOfOemText(const char* text, size_t length);

// Texts into a VARIANT the caller gave empty (the field values): VT_BSTR.
HRESULT WideOut(const std::wstring& text, VARIANT* out);
HRESULT OemOut(const char* text, VARIANT* out);

// A copy of a text a client puts into a member; a null text is kept as an empty one, so that it counts as
// set. The field keeps what it had when the copy cannot be made.
HRESULT TextIn(ComBstr& field, BSTR text);

// Seconds since 1970 as a date; a negative count gives the zero date. Records keep the seconds unsigned:
// they count as the signed value of the same bits.
HRESULT DateOut(int32_t seconds, VARIANT* out);
HRESULT DateOut(int32_t seconds, DATE* out);
inline HRESULT DateOut(uint32_t seconds, VARIANT* out) { return DateOut(static_cast<int32_t>(seconds), out); }
inline HRESULT DateOut(uint32_t seconds, DATE* out) { return DateOut(static_cast<int32_t>(seconds), out); }

} // namespace knapi
