/*
 * Two COM enumerator classes walk a position from 0 up to a fixed count: CStandardEnum copies
 * equal-sized elements from a block in memory through a callback, and CStandardEnumEx asks the
 * callback to produce each element as a VARIANT by index. Next, Skip and Reset share the one
 * position, and Clone builds a fresh object through the virtual MakeClone and then copies the
 * position across. CCollectionEnum and MakeCollectionEnum use the VARIANT form to walk a
 * collection's Item member.
 */
#include "enumerators.h"
#include "automation.h"
#include <cstring>

namespace knapi {

CStandardEnum::CStandardEnum(REFIID iid, ULONG count, ULONG elementSize, const void* first,
                             EnumCopyCallback callback, void* user)
    : m_iid(iid), m_count(count), m_elementSize(elementSize), m_first(static_cast<const BYTE*>(first)),
      m_user(user), m_callback(callback)
{
}

CStandardEnum::~CStandardEnum() = default;

HRESULT CStandardEnum::QueryInterface(REFIID riid, void** out)
{
    if (!out) return E_POINTER;
    if (riid == m_iid || riid == IID_IUnknown) {
        *out = static_cast<IStandardEnum*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CStandardEnum::AddRef() { return ++m_refs; }

// Deletes itself when the last reference goes; the count is read from the decrement, not from the
// member afterwards.
ULONG CStandardEnum::Release()
{
    LONG refs = --m_refs;
    if (refs == 0) delete this;
    return refs;
}

void CStandardEnum::Deliver(void* destination, ULONG position)
{
    m_callback(destination, m_first + (size_t)position * m_elementSize, m_elementSize, m_user);
}

HRESULT CStandardEnum::Next(ULONG n, void* destination, ULONG* fetched)
{
    ULONG delivered = 0;
    BYTE* to = static_cast<BYTE*>(destination);
    // Delivers at most n elements, each at the next DestinationStep bytes of the destination;
    // fewer than n, including zero at the end, gives S_FALSE with the real number in `fetched`.
    while (delivered < n && m_position < m_count) {
        Deliver(to, m_position);
        to += DestinationStep();
        m_position++;
        delivered++;
    }
    if (fetched) *fetched = delivered;
    return delivered < n ? S_FALSE : S_OK;
}

HRESULT CStandardEnum::Skip(ULONG n)
{
    // The sum is taken in 64 bits so that a huge n cannot wrap round; a skip past the end leaves
    // the position at the end and returns S_FALSE.
    if ((ULONGLONG)m_position + n > m_count) {
        m_position = m_count;
        return S_FALSE;
    }
    m_position += n;
    return S_OK;
}

HRESULT CStandardEnum::Reset()
{
    m_position = 0;
    return S_OK;
}

CStandardEnum* CStandardEnum::MakeClone()
{
    return new (std::nothrow) CStandardEnum(m_iid, m_count, m_elementSize, m_first, m_callback, m_user);
}

HRESULT CStandardEnum::Clone(IStandardEnum** out)
{
    if (!out) return E_POINTER;
    CStandardEnum* copy = MakeClone();
    if (!copy) return E_FAIL;
    copy->m_position = m_position;
    // The clone holds a reference to the enumerator it came from, so the shared block and user
    // data stay alive while the clone is used.
    copy->m_clonedFrom = ComRef<CStandardEnum>::Share(this);
    *out = copy;
    return S_OK;
}

CStandardEnumEx::CStandardEnumEx(ULONG count, EnumCopyCallback callback, void* user)
    : CStandardEnum(IID_IEnumVARIANT, count, sizeof(VARIANT), nullptr, callback, user)
{
}

void CStandardEnumEx::Deliver(void* destination, ULONG position)
{
    // No block here: the callback receives a null source and the index in place of an element
    // size.
    m_callback(destination, nullptr, position, m_user);
}

CStandardEnum* CStandardEnumEx::MakeClone()
{
    return new (std::nothrow) CStandardEnumEx(m_count, m_callback, m_user);
}

namespace {
// Asks the collection's Item member (its first member after IDispatch) for one element.
void CollectionItemCallback(void* destination, const void*, ULONG index, void* user)
{
    VARIANT* out = static_cast<VARIANT*>(destination);
    VariantInit(out);
    IDispatch* collection = static_cast<IDispatch*>(user);
    using ItemFn = HRESULT(STDMETHODCALLTYPE*)(IDispatch*, VARIANT, IDispatch**);
    ItemFn item = reinterpret_cast<ItemFn>((*reinterpret_cast<void***>(collection))[7]);
    VARIANT v;
    V_VT(&v) = VT_I4;
    V_I4(&v) = (LONG)index;
    IDispatch* element = nullptr;
    if (SUCCEEDED(item(collection, v, &element))) {
        V_VT(out) = VT_DISPATCH;
        V_DISPATCH(out) = element;
    }
}
} // namespace

// A script's For Each keeps only the enumerator, so a collection made for the loop alone (an address
// list from CreateAddressList, say) would be freed under it; the enumerator keeps it alive.
class CCollectionEnum : public CStandardEnumEx {
public:
    explicit CCollectionEnum(ULONG count, IDispatch* collection)
        : CStandardEnumEx(count, CollectionItemCallback, collection),
          m_collection(ComRef<IDispatch>::Share(collection))
    {
    }

protected:
    CStandardEnum* MakeClone() override
    {
        // The clone is built from the same collection and takes its own reference to it, so it
        // does not depend on this enumerator's reference.
        return new (std::nothrow) CCollectionEnum(m_count, m_collection.Get());
    }

private:
    // The item callback is handed the same collection without a reference of its own: this one keeps
    // it alive for as long as the enumerator can call it.
    ComRef<IDispatch> m_collection;
};

HRESULT MakeCollectionEnum(IDispatch* collection, ULONG count, IUnknown** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = collection ? new (std::nothrow) CCollectionEnum(count, collection) : nullptr;
    return *out ? S_OK : E_OUTOFMEMORY;
}

} // namespace knapi
