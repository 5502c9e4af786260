/*
 * Turns the outcomes of a server logon into what an automation caller sees. ConvertLogonText reads
 * the optional text arguments, LoadTransportLibrary throws the step-0 exception when the transport
 * library cannot be loaded, and LogonFailure maps a caught CAccountLogonException to error
 * information plus an HRESULT. StepText is the map from failure step to error text that the error
 * paths share.
 */
#include "logon.h"
#include "errortexts.h"
#include "automation.h"
#include "knapi32.h"
#include "textconv.h"
#include <cstdio>
#include <cwchar>

namespace knapi {

namespace {
const wchar_t kSource[] = L"NorixSOBJAPI.IApplication";

// Steps outside 0 to 5, step 6 among them, all fall to the client-too-old text.
ErrorText StepText(int step)
{
    switch (step) {
    case 0: return ErrorText::TransportNotLoaded;
    case 1: return ErrorText::TransportNoQuery;
    case 2: return ErrorText::TransportNotInitialised;
    case 3: return ErrorText::ConnectionNotOpened;
    case 4: return ErrorText::LogonRefused;
    case 5: return ErrorText::ServerTooOld;
    default: return ErrorText::LibraryTooOld;
    }
}
} // namespace

bool ConvertLogonText(const VARIANT& v, char* out, int capacity)
{
    out[0] = 0;
    switch (V_VT(&v)) {
    case VT_EMPTY:
    case VT_ERROR:
        return true;
    case VT_BSTR:
        if (V_BSTR(&v)) WideToAnsi(out, V_BSTR(&v), capacity);
        return true;
    default:
        RaiseAutomationError(IID_IApplication, ErrorText::BadParameter, kSource);
        return false;
    }
}

HRESULT LogonFailure(const CAccountLogonException& e)
{
    // Only a refused logon carries the transport's own code in its text: code 0x80000005 is
    // appended as "(0x80000005)" after the refusal text.
    if (e.step == 4) {
        wchar_t text[160];
        swprintf(text, sizeof text / sizeof text[0], L"%ls (0x%08lX)", ErrorTextOf(StepText(4)), (unsigned long)e.code);
        RaiseAutomationError(IID_IApplication, text, kSource);
    } else {
        RaiseAutomationError(IID_IApplication, StepText(e.step), kSource);
    }
    // The transport's own failure codes keep their low word in the facility range.
    unsigned long code = (unsigned long)e.code;
    // The listed codes keep their low word: 0x80000005 becomes 0x80040005. Every other code
    // becomes E_FAIL, including 0 from step 0 and 0x80040013 from steps 5 and 6.
    if ((code >= 0x80000001UL && code <= 0x80000012UL) || code == 0x80000014UL)
        return (HRESULT)(0x80040000UL | (code & 0xFFFF));
    return E_FAIL;
}

HMODULE LoadTransportLibrary()
{
    HMODULE lib = LoadLibraryA("RARIZ32.DLL");
    if (!lib) throw CAccountLogonException{0, 0};
    return lib;
}

} // namespace knapi
