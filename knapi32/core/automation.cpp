/*
 * Implements the shared IUnknown and IDispatch bodies of CAutomationObject, its ISupportErrorInfo
 * part, and the routine that raises thread error information. Each AddRef and Release also adds or
 * gives back one reference on the parent or lifetime owner. Dispatch calls load the class's type
 * information once per object and invoke members on the outer dual interface.
 */
#include "automation.h"
#include "owners.h"
#include "module.h"

namespace knapi {

bool IsWritablePointer(const void* out, size_t size)
{
    return out && !IsBadWritePtr(const_cast<void*>(out), size);
}

CAutomationObject::~CAutomationObject() = default;

// {6F1C2B0E-4D52-4B7A-9E31-0A8D5C7E2F41}
const IID IID_KnapiOwnObject = {0x6f1c2b0e, 0x4d52, 0x4b7a, {0x9e, 0x31, 0x0a, 0x8d, 0x5c, 0x7e, 0x2f, 0x41}};

HRESULT CAutomationObject::QueryInterface(REFIID riid, void** out)
{
    // Answers with the CAutomationObject itself, which is how OwnObject recognises the library's
    // objects. The AddRef here also holds the parent, like any other reference.
    if (riid == IID_KnapiOwnObject) {
        *out = this;
        AddRef();
        return S_OK;
    }
    // IUnknown and IDispatch both answer with the outer interface, so every query for them gives
    // the same pointer.
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
        *out = GetOuterDispatch();
        AddRef();
        return S_OK;
    }
    // Any other IID goes to the error-info part, which answers only ISupportErrorInfo and
    // otherwise clears out and fails with E_NOINTERFACE.
    return m_errorInfo.QueryInterface(riid, out);
}

ULONG CAutomationObject::AddRef()
{
    if (IDispatch* keeper = m_parent ? m_parent : m_lifetimeOwner) keeper->AddRef();
    return ++m_refs;
}

ULONG CAutomationObject::Release()
{
    // Each reference to this object holds one to its parent: that one is taken over before the object
    // may be gone and given back after it, when this owner goes.
    ComRef<IDispatch> parent(m_parent ? m_parent : m_lifetimeOwner);
    // The parent reference is taken before the decrement because m_parent and m_lifetimeOwner are
    // gone once delete this runs.
    LONG refs = --m_refs;
    if (refs == 0) delete this;
    // When the parent's memory can no longer be written, its reference is detached without being
    // given back, and 0 is returned.
    if (parent && IsBadWritePtr(parent.Get(), sizeof(void*))) {
        parent.Detach();
        return 0;
    }
    return refs;
}

// Counterpart of InternalAddRef: the count drops without giving back a parent reference.
ULONG CAutomationObject::InternalRelease()
{
    LONG refs = --m_refs;
    if (refs == 0) delete this;
    return refs;
}

HRESULT CAutomationObject::CImplSupportErrorInfo::QueryInterface(REFIID riid, void** out)
{
    if (riid == IID_ISupportErrorInfo) {
        *out = static_cast<ISupportErrorInfo*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

HRESULT CAutomationObject::CImplSupportErrorInfo::InterfaceSupportsErrorInfo(REFIID riid)
{
    return riid == m_owner->GetInterfaceID() ? S_OK : S_FALSE;
}

HRESULT CAutomationObject::GetTypeInfoCount(UINT* count)
{
    if (!count) return E_INVALIDARG;
    *count = 1;
    return S_OK;
}

HRESULT CAutomationObject::LoadClassTypeInfo(UINT index, LCID, ITypeInfo** out)
{
    if (index != 0) return DISP_E_BADINDEX;
    if (!out) return E_POINTER;
    // The type info is loaded once and cached; the module lock is held only while the type library
    // is loaded.
    if (!m_typeInfo) {
        ModuleState& m = Module();
        EnterCriticalSection(&m.lock);
        ITypeLib* lib = LoadModuleTypeLib();
        LeaveCriticalSection(&m.lock);
        if (!lib) return E_FAIL;
        if (FAILED(lib->GetTypeInfoOfGuid(GetInterfaceID(), m_typeInfo.Out()))) {
            m_typeInfo.Detach(); // a failed call hands out no reference
            return E_FAIL;
        }
    }
    // The cache keeps its own reference, so the caller gets an added one.
    m_typeInfo->AddRef();
    *out = m_typeInfo.Get();
    return S_OK;
}

HRESULT CAutomationObject::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids)
{
    if (riid != IID_NULL) return E_INVALIDARG;
    ComRef<ITypeInfo> ti;
    HRESULT hr = LoadClassTypeInfo(0, lcid, ti.Out());
    if (FAILED(hr)) return hr;
    return ti->GetIDsOfNames(names, count, ids);
}

HRESULT CAutomationObject::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO* excep, UINT* argErr)
{
    if (riid != IID_NULL) return E_INVALIDARG;
    ComRef<ITypeInfo> ti;
    HRESULT hr = LoadClassTypeInfo(0, lcid, ti.Out());
    if (FAILED(hr)) return hr;
    // The members run on the outer dual interface, the pointer the type information describes.
    return ti->Invoke(GetOuterDispatch(), id, flags, params, result, excep, argErr);
}

HRESULT CAutomationObject::GetParentObject(IDispatch** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = m_parent;
    if (m_parent) m_parent->AddRef();
    return S_OK;
}

void RaiseAutomationError(REFIID iid, const wchar_t* description, const wchar_t* source)
{
    ComRef<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.Out())) || !create) return;
    create->SetGUID(iid);
    create->SetSource(const_cast<LPOLESTR>(source));
    create->SetDescription(const_cast<LPOLESTR>(description));
    ComRef<IErrorInfo> info;
    // The error object is set for this thread only when it also answers IErrorInfo.
    if (info.QueryFrom(create.Get(), IID_IErrorInfo)) SetErrorInfo(0, info.Get());
}

} // namespace knapi
