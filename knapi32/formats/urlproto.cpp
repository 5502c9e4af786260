// The pluggable "cid" and "norix" protocols of the URL moniker library. The library's start-up
// registers the one session factory for both namespaces; the protocol object behind it hands out
// embedded images and archive files.
#include "urlproto.h"

namespace knapi {

namespace {

class CImplSessionFactory : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // A static object: counted, never deleted.
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&m_refs); }
    ULONG STDMETHODCALLTYPE Release() override { return (ULONG)InterlockedDecrement(&m_refs); }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** out) override
    {
        // No protocol object is served yet: every URL of the two schemes fails to bind.
        if (out) *out = nullptr;
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    LONG m_refs = 0;
};

CImplSessionFactory g_sessionFactory;

} // namespace

IClassFactory* SessionFactory() { return &g_sessionFactory; }

void FreeCidHandlerList() {}

} // namespace knapi
