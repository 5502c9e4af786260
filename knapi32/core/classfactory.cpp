/*
 * Implements the class factory that COM obtains through DllGetClassObject and that creates
 * CApplication objects, and the registration exports of the library. The factory refuses
 * aggregation, and LockServer only moves the module's lock count. Registering and unregistering
 * pass the same library word, class word and ProgID version.
 */
#include "classfactory.h"
#include "application.h"
#include "automation.h"
#include "module.h"
#include "registry.h"
#include "knapi32.h"

namespace knapi {

namespace {
// The registration words of the one creatable class.
const char kLibraryWord[] = "KNOBJAPILib";
const char kClassWord[] = "NorixAPI";
const long kProgIdVersion = 2;
const int kTypeLibResource = 1;
} // namespace

HRESULT CStandardClassFactory::QueryInterface(REFIID riid, void** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    if (riid == IID_IClassFactory || riid == IID_IUnknown) {
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CStandardClassFactory::AddRef() { return ++m_refs; }

ULONG CStandardClassFactory::Release()
{
    LONG refs = --m_refs;
    if (refs == 0) delete this;
    return refs;
}

HRESULT CStandardClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** out)
{
    if (!out) return E_INVALIDARG;
    // A non-NULL outer object asks for aggregation, which these objects do not support.
    if (outer) return CLASS_E_NOAGGREGATION;
    return CreateObject(riid, out);
}

HRESULT CStandardClassFactory::LockServer(BOOL lock)
{
    if (lock) InterlockedIncrement(&Module().lockCount);
    else InterlockedDecrement(&Module().lockCount);
    return S_OK;
}

HRESULT CAPIClassFactory::CreateObject(REFIID riid, void** out)
{
    auto* app = new (std::nothrow) CApplication();
    if (!app) return E_OUTOFMEMORY;
    // When QueryInterface fails, no reference was added, so the new object is deleted directly and
    // E_FAIL replaces the interface's own code.
    if (FAILED(app->QueryInterface(riid, out))) {
        delete app;
        return E_FAIL;
    }
    return S_OK;
}

} // namespace knapi

using namespace knapi;

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    // The interface is checked before the class: an unsupported IID gives
    // CLASS_E_CLASSNOTAVAILABLE even for a known class, and an unknown CLSID gives E_FAIL.
    if (riid != IID_IClassFactory && riid != IID_IUnknown) return CLASS_E_CLASSNOTAVAILABLE;
    if (rclsid != CLSID_KernoAPI) return E_FAIL;
    auto* factory = new (std::nothrow) CAPIClassFactory();
    if (!factory) return E_OUTOFMEMORY;
    *out = static_cast<IClassFactory*>(factory);
    return S_OK;
}

// COM may not unload the library: objects handed to clients outlive the class factory.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() { return S_FALSE; }

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer()
{
    // Type library resource 1 and ProgID version 2 are registered with the library and class
    // words; unregistering uses the same words and version.
    return RegisterAutomationServer(kLibraryWord, kClassWord, kProgIdVersion, LIBID_KnApi32, CLSID_KernoAPI,
                                    kTypeLibResource)
               ? S_OK
               : E_FAIL;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    return UnregisterAutomationServer(kLibraryWord, kClassWord, kProgIdVersion, CLSID_KernoAPI) ? S_OK : E_FAIL;
}
