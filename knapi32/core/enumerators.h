// Enumerators of the standard form over a block of equal elements (CStandardEnum) and over a
// collection's Item member (CStandardEnumEx, an IEnumVARIANT).
#pragma once
#include <windows.h>
#include <oaidl.h>
#include "owners.h"

namespace knapi {

// Called as (destination, source element or NULL, element size or index, user data).
using EnumCopyCallback = void (*)(void* destination, const void* source, ULONG sizeOrIndex, void* user);

// The generic enumerator layout is shared by all IEnumXXX interfaces: Next, Skip, Reset, Clone.
struct IStandardEnum : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG n, void* destination, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG n) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IStandardEnum** out) = 0;
};

class CStandardEnum : public IStandardEnum {
public:
    CStandardEnum(REFIID iid, ULONG count, ULONG elementSize, const void* first, EnumCopyCallback callback,
                  void* user);
    virtual ~CStandardEnum();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Next(ULONG n, void* destination, ULONG* fetched) override;
    HRESULT STDMETHODCALLTYPE Skip(ULONG n) override;
    HRESULT STDMETHODCALLTYPE Reset() override;
    HRESULT STDMETHODCALLTYPE Clone(IStandardEnum** out) override;

protected:
    virtual void Deliver(void* destination, ULONG position);
    virtual ULONG DestinationStep() const { return m_elementSize; }
    virtual CStandardEnum* MakeClone();

    LONG m_refs = 1;
    IID m_iid;
    ULONG m_count;
    ULONG m_elementSize;
    ULONG m_position = 0;
    const BYTE* m_first;
    void* m_user;
    // A clone shares the elements and user data of the enumerator it was made from, and keeps it alive.
    ComRef<CStandardEnum> m_clonedFrom;
    EnumCopyCallback m_callback;
};

// Produces each element through the callback as a VARIANT instead of copying it from a block.
class CStandardEnumEx : public CStandardEnum {
public:
    CStandardEnumEx(ULONG count, EnumCopyCallback callback, void* user);

protected:
    void Deliver(void* destination, ULONG position) override;
    ULONG DestinationStep() const override { return sizeof(VARIANT); }
    CStandardEnum* MakeClone() override;
};

// The _NewEnum of a collection: an IEnumVARIANT over Item(0) .. Item(count - 1). The enumerator holds
// a reference to the collection.
HRESULT MakeCollectionEnum(IDispatch* collection, ULONG count, IUnknown** out);

} // namespace knapi
