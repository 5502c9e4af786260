// The class factory of the one creatable class, the application object.
#pragma once
#include <windows.h>
#include <unknwn.h>

namespace knapi {

// Abstract, because CreateObject is pure virtual; only a derived factory can be made.
class CStandardClassFactory : public IClassFactory {
public:
    // Virtual, so deleting a factory through a base pointer also runs the derived class's
    // destructor.
    virtual ~CStandardClassFactory() = default;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;
    virtual HRESULT CreateObject(REFIID riid, void** out) = 0;

private:
    // Starts at 1, so a factory already counts its creator's reference when it is made.
    LONG m_refs = 1;
};

class CAPIClassFactory : public CStandardClassFactory {
public:
    HRESULT CreateObject(REFIID riid, void** out) override;
};

} // namespace knapi
