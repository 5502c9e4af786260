// The one shape of a COM member: its work runs inside Guarded, and nothing thrown in it crosses the
// interface. A client sees a failure code with the automation error of the member's interface, as it
// would for any other failure the library raises.
#pragma once
#include "core/errortexts.h"
#include <new>
#include <windows.h>

namespace knapi {

// Runs body (which answers an HRESULT). Out of memory becomes E_OUTOFMEMORY, any other exception E_FAIL,
// each with the error information of iid and source.
template <class Body>
HRESULT Guarded(REFIID iid, const wchar_t* source, Body&& body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        RaiseAutomationError(iid, ErrorText::OperationNotCompleted, source);
        return E_OUTOFMEMORY;
    } catch (...) {
        RaiseAutomationError(iid, ErrorText::OperationNotCompleted, source);
        return E_FAIL;
    }
}

} // namespace knapi
