// What the CEMAPI objects share: reference counting, property values between the message store's form
// and CEMAPI's, tables over rows read at one moment, and streams that write through at once.
#pragma once
#include "cemapi.h"
#include "mailstore.h"
#include <functional>
#include <string>
#include <vector>

namespace cemapi {

HRESULT FromStatus(handheld::Status status);

// A COM object's reference count; Interface is the most derived interface the object implements,
// and iids lists the identifiers it answers to besides IUnknown.
template <class Interface>
class RefCounted : public Interface {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || Answers(iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG n = InterlockedDecrement(&m_refs);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

protected:
    virtual ~RefCounted() = default;
    virtual bool Answers(REFIID iid) const = 0;

private:
    LONG m_refs = 1;
};

// One value into CEMAPI's form; texts and bytes are allocated with MAPIAllocateMore on root.
HRESULT ToSPropValue(const handheld::PropValue& in, void* root, SPropValue* out);
// CEMAPI's value into the store's form; false for types the store does not keep.
bool FromSPropValue(const SPropValue& in, handheld::PropValue* out);
// The value of tag from props in CEMAPI's form, or PT_ERROR with MAPI_E_NOT_FOUND; a tag of type
// PT_UNSPECIFIED matches by identifier. False when a value was missing.
bool PickValue(const handheld::PropList& props, ULONG tag, void* root, SPropValue* out);
// GetProps over one property list.
HRESULT GetPropsOf(const handheld::PropList& props, LPSPropTagArray tags, ULONG* count, LPSPropValue* values);
// Applies SetProps values to a property list; MAPI_E_INVALID_PARAMETER for a type the store cannot keep.
HRESULT SetPropsOn(handheld::PropList& props, ULONG count, const SPropValue* values);

// A table over rows taken when it was made.
IMAPITable* NewTable(std::vector<handheld::PropList> rows, std::vector<ULONG> columns);

// A stream over one property's bytes. persist, when set, stores the whole content after every change;
// without it the stream is read-only.
IStream* NewStream(std::string data, std::function<HRESULT(const std::string&)> persist);

// The objects of a session, each over the handheld's message store.
IMsgStore* NewMsgStore(const handheld::Handheld& device, const handheld::EntryId& id);
IMAPIFolder* NewFolder(const handheld::Handheld& device, const handheld::EntryId& id);
IMessage* NewMessage(const handheld::Handheld& device, const handheld::EntryId& id);
IMAPISession* NewSession(const handheld::Handheld& device);

// OpenEntry of any object of the handheld, as store, folder and session answer it. within, when not
// none, is the store or folder that must hold the entry.
HRESULT OpenAnyEntry(const handheld::Handheld& device, const handheld::EntryId* within, ULONG cb, LPENTRYID eid,
                     ULONG* objType, LPUNKNOWN* out);

} // namespace cemapi
