// Scope guards the object library's tests share: an interface pointer and a VARIANT argument, each
// released at the end of its scope.
#pragma once
#include <oleauto.h>
#include <windows.h>

namespace kntest {

// An interface pointer released at the end of its scope.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    explicit Ref(T* q) : p(q) {}
    ~Ref() { Reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    void Reset()
    {
        if (p) p->Release();
        p = nullptr;
    }
    T** Put()
    {
        Reset();
        return &p;
    }
    T* operator->() const { return p; }
    T* get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// A VARIANT argument freed at the end of its scope.
struct Arg {
    VARIANT v;
    explicit Arg(VARIANT value) : v(value) {}
    ~Arg() { VariantClear(&v); }
    Arg(const Arg&) = delete;
    Arg& operator=(const Arg&) = delete;
};

// An IDispatch of the test's own, none of the library's objects, that lives on the stack: it counts
// its references and answers IUnknown, IDispatch and the interface `also` names, when given; it
// cannot be invoked.
class PlainDispatch : public IDispatch {
public:
    explicit PlainDispatch(const IID* also = nullptr) : m_also(also) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IDispatch || (m_also && riid == *m_also)) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override
    {
        return E_NOTIMPL;
    }

    ULONG refs = 1;

private:
    const IID* m_also;
};

// An object as a VARIANT argument that holds a reference of its own, which VariantClear gives back.
inline VARIANT Dispatch(IDispatch* object)
{
    VARIANT v;
    V_VT(&v) = VT_DISPATCH;
    V_DISPATCH(&v) = object;
    object->AddRef();
    return v;
}

} // namespace kntest
