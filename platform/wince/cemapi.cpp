// CEMAPI's memory, property values, tables and streams, and the logon.
#include "cemapi_internal.h"
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

using handheld::PropList;
using handheld::PropValue;

// The identifiers of the CEMAPI interfaces, {000203xx-0000-0000-C000-000000000046}.
#define CEMAPI_IID(name, n) extern "C" const IID name = {0x00020300 + (n), 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}
CEMAPI_IID(IID_IMAPISession, 0x00);
CEMAPI_IID(IID_IMAPITable, 0x01);
CEMAPI_IID(IID_IMAPIProp, 0x03);
CEMAPI_IID(IID_IMsgStore, 0x06);
CEMAPI_IID(IID_IMessage, 0x07);
CEMAPI_IID(IID_IAttachment, 0x08);
CEMAPI_IID(IID_IMAPIContainer, 0x0B);
CEMAPI_IID(IID_IMAPIFolder, 0x0C);

// ---- Memory: a buffer heads a chain of the blocks that MAPIAllocateMore hangs on it, and freeing the
// buffer frees the chain.

namespace {

// alignas(16) makes the header's size a multiple of 16, so the caller's memory at h + 1 starts a
// whole number of 16-byte units past the start of the calloc block.
struct alignas(16) BlockHeader {
    BlockHeader* next; // the next block freed with this one
    // Either kRootMagic for a block from MAPIAllocateBuffer or kMoreMagic for one hung on a root;
    // MAPIFreeBuffer sets it to 0 on each block it frees.
    uint32_t magic;
};
constexpr uint32_t kRootMagic = 0x4D415049; // "MAPI"
constexpr uint32_t kMoreMagic = 0x4D4F5245; // "MORE"

// Only valid for a pointer that NewBlock returned, since it steps back over the header that
// NewBlock placed in front.
BlockHeader* HeaderOf(void* p) { return reinterpret_cast<BlockHeader*>(p) - 1; }

// A size of 0 still allocates one byte, so the result is a distinct non-null pointer. Because
// calloc zeroes the block, next starts null and the caller's bytes start zero.
void* NewBlock(ULONG size, uint32_t magic)
{
    BlockHeader* h = static_cast<BlockHeader*>(calloc(1, sizeof(BlockHeader) + (size ? size : 1)));
    if (!h) return nullptr;
    h->magic = magic;
    return h + 1;
}

} // namespace

// Makes a root block, the one pointer that MAPIFreeBuffer accepts.
SCODE MAPIAllocateBuffer(ULONG cbSize, LPVOID* lppBuffer)
{
    if (!lppBuffer) return MAPI_E_INVALID_PARAMETER;
    *lppBuffer = NewBlock(cbSize, kRootMagic);
    return *lppBuffer ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

// Only a root may own blocks; passing a block from MAPIAllocateMore is rejected. The new block
// goes in right after the root, so after allocating A and then B the chain is root, B, A.
SCODE MAPIAllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer)
{
    if (!lppBuffer || !lpObject || HeaderOf(lpObject)->magic != kRootMagic) return MAPI_E_INVALID_PARAMETER;
    void* more = NewBlock(cbSize, kMoreMagic);
    if (!more) return MAPI_E_NOT_ENOUGH_MEMORY;
    BlockHeader* root = HeaderOf(lpObject);
    HeaderOf(more)->next = root->next;
    root->next = HeaderOf(more);
    *lppBuffer = more;
    return S_OK;
}

// Frees the root and every block chained to it. A pointer from MAPIAllocateMore fails the magic
// check, and nothing is freed.
ULONG MAPIFreeBuffer(LPVOID lpBuffer)
{
    if (!lpBuffer) return S_OK;
    BlockHeader* h = HeaderOf(lpBuffer);
    if (h->magic != kRootMagic) return static_cast<ULONG>(MAPI_E_INVALID_PARAMETER);
    while (h) {
        BlockHeader* next = h->next;
        h->magic = 0;
        free(h);
        h = next;
    }
    return S_OK;
}

// Each row's lpProps is its own root and carries that row's strings and binaries, so freeing it
// releases them before the row set itself is freed.
void FreeProws(LPSRowSet lpRows)
{
    if (!lpRows) return;
    for (ULONG i = 0; i < lpRows->cRows; ++i) MAPIFreeBuffer(lpRows->aRow[i].lpProps);
    MAPIFreeBuffer(lpRows);
}

// The UI handle, profile, password and flags are ignored. The only inputs are the HANDHELD_DIR
// directory and whether the handheld there opens.
HRESULT MAPILogonEx(ULONG_PTR, LPWSTR, LPWSTR, ULONG, LPMAPISESSION* lppSession)
{
    if (!lppSession) return MAPI_E_INVALID_PARAMETER;
    *lppSession = nullptr;
    std::wstring dir = handheld::Handheld::DirectoryFromEnvironment();
    if (dir.empty()) return MAPI_E_LOGON_FAILED;
    handheld::Handheld device;
    if (handheld::Handheld::Open(dir, &device) != handheld::Status::ok) return MAPI_E_LOGON_FAILED;
    *lppSession = cemapi::NewSession(device);
    return *lppSession ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
}

namespace cemapi {

// Status values that are not listed fall through to MAPI_E_CALL_FAILED.
HRESULT FromStatus(handheld::Status status)
{
    switch (status) {
    case handheld::Status::ok: return S_OK;
    case handheld::Status::notFound: return MAPI_E_NOT_FOUND;
    case handheld::Status::invalidArgument: return MAPI_E_INVALID_PARAMETER;
    case handheld::Status::alreadyExists: return MAPI_E_CALL_FAILED;
    case handheld::Status::ioError: return MAPI_E_DISK_ERROR;
    case handheld::Status::notHandheld: return MAPI_E_LOGON_FAILED;
    }
    return MAPI_E_CALL_FAILED;
}

// ---- Property values

namespace {

// The extra bytes come after the copy and are zero because NewBlock uses calloc; extra = 1
// therefore leaves a NUL after a string.
HRESULT CopyBytes(const void* data, size_t size, size_t extra, void* root, void** out)
{
    void* p = nullptr;
    if (MAPIAllocateMore(static_cast<ULONG>(size + extra), root, &p) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
    if (size) memcpy(p, data, size);
    *out = p;
    return S_OK;
}

} // namespace

// Every pointer value is allocated on root with MAPIAllocateMore, so freeing root also frees the
// strings, binaries and GUIDs written into out. An unknown type is not a failure: it yields a
// PT_ERROR value with S_OK.
HRESULT ToSPropValue(const PropValue& in, void* root, SPropValue* out)
{
    memset(out, 0, sizeof *out);
    out->ulPropTag = in.tag;
    void* p = nullptr;
    switch (PROP_TYPE(in.tag)) {
    case PT_I2: out->Value.i = static_cast<short>(in.number); return S_OK;
    case PT_LONG: out->Value.l = static_cast<LONG>(in.number); return S_OK;
    case PT_ERROR: out->Value.err = static_cast<SCODE>(in.number); return S_OK;
    case PT_BOOLEAN: out->Value.b = in.number ? 1 : 0; return S_OK;
    case PT_I8:
    case PT_CURRENCY: out->Value.li = in.number; return S_OK;
    case PT_SYSTIME:
        // The 64-bit number is split into its halves; 0x0000000100000002 gives low 2 and high 1.
        out->Value.ft.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(in.number));
        out->Value.ft.dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(in.number) >> 32);
        return S_OK;
    case PT_R4: out->Value.flt = static_cast<float>(in.real); return S_OK;
    case PT_DOUBLE: out->Value.dbl = in.real; return S_OK;
    case PT_APPTIME: out->Value.at = in.real; return S_OK;
    case PT_UNICODE:
        // size + 1 wide characters copies the terminator that c_str supplies.
        if (CopyBytes(in.text.c_str(), (in.text.size() + 1) * sizeof(wchar_t), 0, root, &p) != S_OK)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        out->Value.lpszW = static_cast<LPWSTR>(p);
        return S_OK;
    case PT_STRING8:
        // The bytes get one zero byte appended, so lpszA ends at a NUL even when bytes holds none.
        if (CopyBytes(in.bytes.data(), in.bytes.size(), 1, root, &p) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
        out->Value.lpszA = static_cast<LPSTR>(p);
        return S_OK;
    case PT_BINARY:
        if (CopyBytes(in.bytes.data(), in.bytes.size(), 0, root, &p) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
        out->Value.bin.cb = static_cast<ULONG>(in.bytes.size());
        out->Value.bin.lpb = static_cast<LPBYTE>(p);
        return S_OK;
    case PT_CLSID: {
        // resize pads short data with zero bytes or cuts long data, so exactly sizeof(GUID) bytes
        // are copied.
        std::string g = in.bytes;
        g.resize(sizeof(GUID));
        if (CopyBytes(g.data(), g.size(), 0, root, &p) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
        out->Value.lpguid = static_cast<LPGUID>(p);
        return S_OK;
    }
    }
    // The property ID is kept, so the caller can still see which property had no usable type.
    out->ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(in.tag));
    out->Value.err = MAPI_E_NOT_FOUND;
    return S_OK;
}

// Returns false for types that are not listed, including PT_ERROR and PT_NULL, and for a PT_CLSID
// with a null GUID pointer.
bool FromSPropValue(const SPropValue& in, PropValue* out)
{
    ULONG tag = in.ulPropTag;
    switch (PROP_TYPE(tag)) {
    case PT_I2: *out = PropValue::Number(tag, in.Value.i); return true;
    case PT_LONG: *out = PropValue::Number(tag, in.Value.l); return true;
    case PT_BOOLEAN: *out = PropValue::Number(tag, in.Value.b ? 1 : 0); return true;
    case PT_I8:
    case PT_CURRENCY: *out = PropValue::Number(tag, in.Value.li); return true;
    case PT_SYSTIME:
        *out = PropValue::Number(tag, static_cast<int64_t>((static_cast<uint64_t>(in.Value.ft.dwHighDateTime) << 32) |
                                                           in.Value.ft.dwLowDateTime));
        return true;
    case PT_R4: *out = PropValue::Real(tag, in.Value.flt); return true;
    case PT_DOUBLE:
    case PT_APPTIME: *out = PropValue::Real(tag, in.Value.dbl); return true;
    case PT_UNICODE: *out = PropValue::Text(tag, in.Value.lpszW ? in.Value.lpszW : L""); return true;
    // A PT_STRING8 value is read up to its first NUL, and a null pointer becomes empty bytes.
    case PT_STRING8: *out = PropValue::Bytes(tag, in.Value.lpszA ? in.Value.lpszA : ""); return true;
    case PT_BINARY:
        *out = PropValue::Bytes(tag, std::string(reinterpret_cast<const char*>(in.Value.bin.lpb), in.Value.bin.lpb ? in.Value.bin.cb : 0));
        return true;
    case PT_CLSID:
        if (!in.Value.lpguid) return false;
        *out = PropValue::Bytes(tag, std::string(reinterpret_cast<const char*>(in.Value.lpguid), sizeof(GUID)));
        return true;
    }
    return false;
}

// A tag of PT_UNSPECIFIED matches by property ID alone, and any other tag needs an exact match. On
// a missing value, a failed allocation or a conversion to PT_ERROR, out becomes a NOT_FOUND error
// entry and the result is false.
bool PickValue(const PropList& props, ULONG tag, void* root, SPropValue* out)
{
    const PropValue* v = PROP_TYPE(tag) == PT_UNSPECIFIED ? props.FindId(static_cast<uint16_t>(PROP_ID(tag)))
                                                          : props.Find(tag);
    if (v && ToSPropValue(*v, root, out) == S_OK && PROP_TYPE(out->ulPropTag) != PT_ERROR) return true;
    memset(out, 0, sizeof *out);
    out->ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
    out->Value.err = MAPI_E_NOT_FOUND;
    return false;
}

// A null tag array asks for every property of the list, in the list's order. The array is a single
// root, so one MAPIFreeBuffer releases it and all its strings.
HRESULT GetPropsOf(const PropList& props, LPSPropTagArray tags, ULONG* count, LPSPropValue* values)
{
    if (!count || !values) return MAPI_E_INVALID_PARAMETER;
    *count = 0;
    *values = nullptr;
    std::vector<ULONG> wanted;
    if (tags) {
        wanted.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
    } else {
        for (const PropValue& v : props.Values()) wanted.push_back(v.tag);
    }
    void* root = nullptr;
    // At least one entry is allocated, so an empty request still returns a non-null array with a
    // count of 0.
    if (MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (wanted.empty() ? 1 : wanted.size())), &root) != S_OK)
        return MAPI_E_NOT_ENOUGH_MEMORY;
    SPropValue* out = static_cast<SPropValue*>(root);
    bool missing = false;
    for (size_t i = 0; i < wanted.size(); ++i) {
        if (!PickValue(props, wanted[i], root, &out[i])) missing = true;
    }
    *count = static_cast<ULONG>(wanted.size());
    *values = out;
    // Missing properties still hand out the array, with error entries in their places.
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

// Stops at the first value it cannot convert and leaves out holding the values converted before
// it.
HRESULT ConvertProps(ULONG count, const SPropValue* values, std::vector<PropValue>* out)
{
    out->clear();
    if (count && !values) return MAPI_E_INVALID_PARAMETER;
    for (ULONG i = 0; i < count; ++i) {
        PropValue v;
        if (!FromSPropValue(values[i], &v)) return MAPI_E_INVALID_PARAMETER;
        out->push_back(v);
    }
    return S_OK;
}

// ---- Tables

namespace {

// Holds a snapshot of its rows; m_position is a cursor that QueryRows moves forward and nothing
// moves back.
class Table : public RefCounted<IMAPITable> {
public:
    Table(std::vector<PropList> rows, std::vector<ULONG> columns) : m_rows(std::move(rows)), m_columns(std::move(columns)) {}

    STDMETHODIMP GetLastError(HRESULT, ULONG, LPVOID*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetRowCount(ULONG, ULONG* count) override
    {
        if (!count) return MAPI_E_INVALID_PARAMETER;
        *count = static_cast<ULONG>(m_rows.size());
        return S_OK;
    }
    // Changing the columns leaves the cursor where it is.
    STDMETHODIMP SetColumns(LPSPropTagArray tags, ULONG) override
    {
        if (!tags) return MAPI_E_INVALID_PARAMETER;
        m_columns.assign(tags->aulPropTag, tags->aulPropTag + tags->cValues);
        return S_OK;
    }
    STDMETHODIMP QueryColumns(ULONG, LPSPropTagArray* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        void* p = nullptr;
        // One extra tag slot is allocated, so even zero columns make a non-empty allocation.
        if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSPropTagArray(m_columns.size() + 1)), &p) != S_OK)
            return MAPI_E_NOT_ENOUGH_MEMORY;
        LPSPropTagArray a = static_cast<LPSPropTagArray>(p);
        a->cValues = static_cast<ULONG>(m_columns.size());
        std::copy(m_columns.begin(), m_columns.end(), a->aulPropTag);
        *out = a;
        return S_OK;
    }
    STDMETHODIMP QueryRows(LONG count, ULONG, LPSRowSet* out) override
    {
        if (!out || count < 0) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        // Capped at the rows left: with 5 rows, position 3 and count 10, n is 2. At the end n is
        // 0, and the zeroed set goes out with cRows 0.
        size_t n = std::min(static_cast<size_t>(count), m_rows.size() - m_position);
        void* p = nullptr;
        if (MAPIAllocateBuffer(static_cast<ULONG>(CbNewSRowSet(n + 1)), &p) != S_OK) return MAPI_E_NOT_ENOUGH_MEMORY;
        LPSRowSet set = static_cast<LPSRowSet>(p);
        for (size_t i = 0; i < n; ++i) {
            void* values = nullptr;
            // Each row is its own root, as FreeProws expects. A column the row lacks becomes a
            // NOT_FOUND error entry in that row.
            if (MAPIAllocateBuffer(static_cast<ULONG>(sizeof(SPropValue) * (m_columns.size() + 1)), &values) != S_OK) {
                FreeProws(set);
                return MAPI_E_NOT_ENOUGH_MEMORY;
            }
            SPropValue* row = static_cast<SPropValue*>(values);
            for (size_t c = 0; c < m_columns.size(); ++c) PickValue(m_rows[m_position + i], m_columns[c], values, &row[c]);
            set->aRow[i].cValues = static_cast<ULONG>(m_columns.size());
            set->aRow[i].lpProps = row;
            // cRows grows row by row, so the FreeProws call on a failed allocation frees only the
            // rows already built.
            set->cRows = static_cast<ULONG>(i + 1);
        }
        // The cursor moves only after every row is built, so a failed call leaves it where it was.
        m_position += n;
        *out = set;
        return S_OK;
    }

protected:
    bool Answers(REFIID iid) const override { return iid == IID_IMAPITable; }

private:
    std::vector<PropList> m_rows;
    std::vector<ULONG> m_columns;
    size_t m_position = 0;
};

// ---- Streams

class PropStream : public RefCounted<IStream> {
public:
    // A null persist makes the stream read-only; otherwise persist receives the stream's whole new
    // content on every change.
    PropStream(std::string data, std::function<HRESULT(const std::string&)> persist)
        : m_data(std::move(data)), m_persist(std::move(persist))
    {
    }

    // A position at or past the end reads 0 bytes and still returns S_OK.
    STDMETHODIMP Read(void* pv, ULONG cb, ULONG* read) override
    {
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        size_t n = m_position < m_data.size() ? std::min<size_t>(cb, m_data.size() - m_position) : 0;
        if (n) memcpy(pv, m_data.data() + m_position, n);
        m_position += n;
        if (read) *read = static_cast<ULONG>(n);
        return S_OK;
    }
    // The change is built in a copy and persisted before it is kept, so a failed persist leaves
    // the data and position as they were. Writing 2 bytes at position 6 of 4 bytes gives 8 bytes,
    // with bytes 4 and 5 zero.
    STDMETHODIMP Write(const void* pv, ULONG cb, ULONG* written) override
    {
        if (written) *written = 0;
        if (!m_persist) return STG_E_ACCESSDENIED;
        if (!pv && cb) return STG_E_INVALIDPOINTER;
        std::string next = m_data;
        if (next.size() < m_position + cb) next.resize(m_position + cb);
        if (cb) memcpy(&next[m_position], pv, cb);
        HRESULT hr = m_persist(next);
        if (FAILED(hr)) return STG_E_WRITEFAULT;
        m_data.swap(next);
        m_position += cb;
        if (written) *written = cb;
        return S_OK;
    }
    // Seeking past the end is allowed, and a later Write fills the gap with zeros. A negative
    // target or an unknown origin is refused.
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        int64_t base = origin == STREAM_SEEK_SET ? 0
                       : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(m_position)
                       : origin == STREAM_SEEK_END ? static_cast<int64_t>(m_data.size())
                                                   : -1;
        if (base < 0) return STG_E_INVALIDFUNCTION;
        int64_t to = base + move.QuadPart;
        if (to < 0) return STG_E_INVALIDFUNCTION;
        m_position = static_cast<size_t>(to);
        if (newPosition) newPosition->QuadPart = static_cast<ULONGLONG>(to);
        return S_OK;
    }
    // The position is left unchanged, even when it now lies past the new end.
    STDMETHODIMP SetSize(ULARGE_INTEGER size) override
    {
        if (!m_persist) return STG_E_ACCESSDENIED;
        std::string next = m_data;
        next.resize(static_cast<size_t>(size.QuadPart));
        HRESULT hr = m_persist(next);
        if (FAILED(hr)) return STG_E_WRITEFAULT;
        m_data.swap(next);
        return S_OK;
    }
    STDMETHODIMP CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
    // Every write went to the stream's owner already.
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Revert() override { return S_OK; }
    STDMETHODIMP LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Stat(STATSTG* stat, DWORD) override
    {
        if (!stat) return STG_E_INVALIDPOINTER;
        memset(stat, 0, sizeof *stat);
        stat->type = STGTY_STREAM;
        stat->cbSize.QuadPart = m_data.size();
        // Read-write exactly when the stream was given a persist function.
        stat->grfMode = m_persist ? STGM_READWRITE : STGM_READ;
        return S_OK;
    }
    STDMETHODIMP Clone(IStream**) override { return E_NOTIMPL; }

protected:
    bool Answers(REFIID iid) const override { return iid == IID_IStream || iid == IID_ISequentialStream; }

private:
    std::string m_data;
    size_t m_position = 0;
    std::function<HRESULT(const std::string&)> m_persist;
};

} // namespace

// Returns null when the table cannot be allocated, rather than throwing.
IMAPITable* NewTable(std::vector<PropList> rows, std::vector<ULONG> columns)
{
    return new (std::nothrow) Table(std::move(rows), std::move(columns));
}

IStream* NewStream(std::string data, std::function<HRESULT(const std::string&)> persist)
{
    return new (std::nothrow) PropStream(std::move(data), std::move(persist));
}

} // namespace cemapi
