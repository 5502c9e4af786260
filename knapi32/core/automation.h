// The automation base that every object of the library embeds, and the shared IDispatch bodies.
//
// An object keeps its parent alive: every AddRef of a child adds one reference to the parent and every
// Release gives it back, so a parent lives as long as any reference to any of its children. Owners that
// keep a child for themselves use InternalAddRef/InternalRelease, which leave the parent alone, so holding
// a child never keeps the holder alive.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <new>
#include "owners.h"

namespace knapi {

class CAutomationObject {
public:
    explicit CAutomationObject(IDispatch* parent = nullptr) : m_parent(parent), m_errorInfo(this) {}
    CAutomationObject(const CAutomationObject&) = delete;
    CAutomationObject& operator=(const CAutomationObject&) = delete;

    // Slot order of the base: deleting destructor, InternalRelease, GetInterfaceID, GetOuterDispatch.
    virtual ~CAutomationObject();
    virtual ULONG InternalRelease();
    virtual REFIID GetInterfaceID() = 0;
    virtual IDispatch* GetOuterDispatch() = 0;

    HRESULT QueryInterface(REFIID riid, void** out);
    ULONG AddRef();
    ULONG Release();
    ULONG InternalAddRef() { return ++m_refs; }

    HRESULT GetTypeInfoCount(UINT* count);
    HRESULT LoadClassTypeInfo(UINT index, LCID lcid, ITypeInfo** out);
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
    HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO* excep, UINT* argErr);
    HRESULT GetParentObject(IDispatch** out);

    IDispatch* Parent() const { return m_parent; }
    // An object without parent that must still keep another alive (the account's root archive keeps
    // its account) names it here; it is referenced as a parent is, but not reported as the parent.
    void SetLifetimeOwner(IDispatch* owner) { m_lifetimeOwner = owner; }

private:
    // ISupportErrorInfo of the object; AddRef and Release act on the owner.
    class CImplSupportErrorInfo : public ISupportErrorInfo {
    public:
        explicit CImplSupportErrorInfo(CAutomationObject* owner) : m_owner(owner) {}
        HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
        ULONG STDMETHODCALLTYPE AddRef() override { return m_owner->AddRef(); }
        ULONG STDMETHODCALLTYPE Release() override { return m_owner->Release(); }
        HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override;

    private:
        CAutomationObject* m_owner;
    };

    LONG m_refs = 0;
    IDispatch* m_parent;
    IDispatch* m_lifetimeOwner = nullptr;
    ComRef<ITypeInfo> m_typeInfo;
    CImplSupportErrorInfo m_errorInfo;
};

// Makes a thread error information object with the interface's IID, a source and a description.
// Nothing is raised when the object cannot be created; the caller then returns its failure code.
void RaiseAutomationError(REFIID iid, const wchar_t* description, const wchar_t* source);

// Asked of an object through QueryInterface, this answers the library's own object behind an
// interface (with a reference), so that a member that is handed "one of ours" can check that it is.
// It is no interface: the pointer is a CAutomationObject*.
extern const IID IID_KnapiOwnObject;

// The library's object of class T behind an interface a client passed, or NULL when it is not one of
// ours or not a T. No reference is added: the caller's argument keeps it alive for the call.
template <class T>
T* OwnObject(IUnknown* unknown);

// True when out points at memory the caller may write a pointer into.
bool IsWritablePointer(const void* out, size_t size = sizeof(void*));

// The IUnknown and IDispatch bodies shared by every class: Iface is the type library's dual interface
// (or an interface derived from it), and the class answers QueryInterface for the IIDs of Iface's chain.
template <class Iface, class... Bases>
class CAutomationImpl : public Iface, public CAutomationObject {
public:
    explicit CAutomationImpl(IDispatch* parent = nullptr) : CAutomationObject(parent) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!IsWritablePointer(out)) return E_POINTER;
        *out = nullptr;
        if (riid == __uuidof(Iface) || ((riid == __uuidof(Bases)) || ...)) {
            *out = static_cast<Iface*>(this);
            AddRef();
            return S_OK;
        }
        return CAutomationObject::QueryInterface(riid, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return CAutomationObject::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return CAutomationObject::Release(); }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override
    {
        return CAutomationObject::GetTypeInfoCount(count);
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override
    {
        return LoadClassTypeInfo(index, lcid, out);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                            DISPID* ids) override
    {
        return CAutomationObject::GetIDsOfNames(riid, names, count, lcid, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excep, UINT* argErr) override
    {
        return CAutomationObject::Invoke(id, riid, lcid, flags, params, result, excep, argErr);
    }

    REFIID GetInterfaceID() override { return __uuidof(Iface); }
    IDispatch* GetOuterDispatch() override { return static_cast<Iface*>(this); }
};

template <class T>
T* OwnObject(IUnknown* unknown)
{
    if (!unknown || IsBadReadPtr(unknown, sizeof(void*))) return nullptr;
    ComRef<CAutomationObject> object;
    if (!object.QueryFrom(unknown, IID_KnapiOwnObject)) return nullptr;
    return dynamic_cast<T*>(object.Get());
}

} // namespace knapi
