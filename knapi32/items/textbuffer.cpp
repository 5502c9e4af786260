/*
 * Provides a growable wide-character text buffer with a printf-style formatter over VARIANT
 * arguments, a crypt object that decrypts a mail item's entry record and holds a signer and an
 * encryption certificate, and the account factories for both. FormatVariants walks the format
 * string, turns each argument into a number or text through NumberOf and TextOf, and formats each
 * conversion separately with swprintf into a bounded piece. Printf makes room in the buffer first
 * and then appends the formatted text. During Decrypt, m_itemRecord points at the item's record
 * only while DecryptEntry runs, so a MarkSigned call in that window also flags the record.
 */
#include "textbuffer.h"
#include "core/account.h"
#include "core/handletable.h"
#include "core/itemfactory.h"
#include "owners.h"
#include "items/mailitem.h"
#include <string>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <new>

namespace knapi {

namespace {

// Used when the constructor is given a capacity of 0.
const size_t kDefaultCapacity = 1000;
// Size of each formatted piece, the cap on one Printf's output, and the free room Printf ensures
// before formatting.
const size_t kPrintfRoom = 1024;

// Follows one level of VT_VARIANT|VT_BYREF; a null reference returns the argument itself.
const VARIANT& Deref(const VARIANT& v)
{
    if (V_VT(&v) == (VT_VARIANT | VT_BYREF) && V_VARIANTREF(&v)) return *V_VARIANTREF(&v);
    return v;
}

// The number an argument stands for: an integer's value, a missing argument's error code, a text
// read as a number; 0 for what has no number.
LONG NumberOf(const VARIANT& arg)
{
    const VARIANT& v = Deref(arg);
    // A VT_ERROR argument yields its error code, so a missing Printf argument used by %d prints
    // that code.
    if (V_VT(&v) == VT_ERROR) return V_ERROR(&v);
    ComVariant converted;
    LONG value = 0;
    // A failed conversion leaves the value at 0.
    if (SUCCEEDED(VariantChangeType(&converted.v, const_cast<VARIANT*>(&v), 0, VT_I4))) value = V_I4(&converted.v);
    return value;
}

// Text of an argument: a BSTR as is (null as empty), VT_ERROR and VT_EMPTY as empty, anything else
// converted to BSTR, with empty text when that fails.
std::wstring TextOf(const VARIANT& arg)
{
    const VARIANT& v = Deref(arg);
    if (V_VT(&v) == VT_BSTR) return V_BSTR(&v) ? V_BSTR(&v) : L"";
    if (V_VT(&v) == VT_ERROR || V_VT(&v) == VT_EMPTY) return L"";
    ComVariant converted;
    std::wstring text;
    if (SUCCEEDED(VariantChangeType(&converted.v, const_cast<VARIANT*>(&v), 0, VT_BSTR)) && V_BSTR(&converted.v))
        text = V_BSTR(&converted.v);
    return text;
}

} // namespace

// Each conversion consumes the next argument; absent or null arguments act as an empty VARIANT.
// The result holds at most limit-1 characters, and limit 0 gives an empty string.
std::wstring FormatVariants(const wchar_t* format, const VARIANT* const* args, int count, size_t limit)
{
    std::wstring out;
    if (!format || limit == 0) return out;
    VARIANT empty;
    VariantInit(&empty);
    int next = 0;
    // next advances even past count, so every later conversion also gets the empty VARIANT.
    auto argument = [&]() -> const VARIANT& { return next < count && args[next] ? *args[next++] : (++next, empty); };
    for (const wchar_t* p = format; *p;) {
        if (*p != L'%') {
            out += *p++;
            continue;
        }
        const wchar_t* start = p++;
        // "%%" emits a single '%'.
        if (*p == L'%') {
            out += *p++;
            continue;
        }
        std::wstring conversion = L"%";
        while (*p && wcschr(L"-+0 #", *p)) conversion += *p++;
        while (*p >= L'0' && *p <= L'9') conversion += *p++;
        if (*p == L'.') {
            conversion += *p++;
            while (*p >= L'0' && *p <= L'9') conversion += *p++;
        }
        while (*p == L'l' || *p == L'h' || *p == L'L') ++p;
        // An I64 prefix is skipped, but values stay the 32-bit numbers from NumberOf.
        if (*p == L'I' && p[1] == L'6' && p[2] == L'4') p += 3;
        wchar_t type = *p;
        // A format ending inside a conversion copies the rest literally, e.g. "abc%5" ends with
        // "%5".
        if (!type) {
            out.append(start);
            break;
        }
        ++p;
        wchar_t piece[kPrintfRoom];
        piece[0] = 0;
        switch (type) {
        case L'd':
        case L'i':
            swprintf(piece, kPrintfRoom, (conversion + L"ld").c_str(), static_cast<long>(NumberOf(argument())));
            break;
        case L'u':
        case L'x':
        case L'X': {
            // The suffix is "lu", "lx" or "lX"; negatives are reinterpreted as 32-bit unsigned, so
            // -1 with %x prints ffffffff.
            wchar_t suffix[3] = {L'l', type, 0};
            swprintf(piece, kPrintfRoom, (conversion + suffix).c_str(),
                     static_cast<unsigned long>(static_cast<ULONG>(NumberOf(argument()))));
            break;
        }
        case L'c':
        case L'C': {
            const VARIANT& v = Deref(argument());
            // Text gives its first character and a number gives a character code; a null BSTR
            // gives character 0, which adds nothing since piece is appended only up to its first
            // null.
            wchar_t c = V_VT(&v) == VT_BSTR ? (V_BSTR(&v) ? V_BSTR(&v)[0] : 0) : static_cast<wchar_t>(NumberOf(v));
            swprintf(piece, kPrintfRoom, (conversion + L"lc").c_str(), static_cast<wint_t>(c));
            break;
        }
        case L's':
        case L'S': {
            std::wstring text = TextOf(argument());
            swprintf(piece, kPrintfRoom, (conversion + L"ls").c_str(), text.c_str());
            break;
        }
        default:
            // An unknown conversion prints its character, as the system formatter does.
            piece[0] = type;
            piece[1] = 0;
            break;
        }
        // Keeps piece terminated even when swprintf fails on output longer than kPrintfRoom.
        piece[kPrintfRoom - 1] = 0;
        out += piece;
        if (out.size() >= limit) break;
    }
    // With limit 1024, at most 1023 characters are returned.
    if (out.size() > limit - 1) out.resize(limit - 1);
    return out;
}

// ---------------------------------------------------------------------------------------------------

CTextBuffer::CTextBuffer(CAccount* account, size_t capacity)
    : CAutomationImpl<ITextBuffer>(static_cast<::Account*>(account))
{
    // A failed malloc leaves capacity 0, which GetTextBuffer checks for.
    m_capacity = capacity ? capacity : kDefaultCapacity;
    m_start = static_cast<wchar_t*>(malloc(m_capacity * sizeof(wchar_t)));
    if (!m_start) m_capacity = 0;
    else m_start[0] = 0;
    // m_end always points at the terminating null.
    m_end = m_start;
}

CTextBuffer::~CTextBuffer() { free(m_start); }

bool CTextBuffer::Grow(size_t needed)
{
    // Doubles the capacity, or takes capacity+needed+1 when that is larger: from 1000 with needed
    // 1500, doubling gives 2000, below 2501, so 2501 is used.
    size_t capacity = 2 * m_capacity;
    if (m_capacity + needed + 1 > capacity) capacity = m_capacity + needed + 1;
    // The length is taken before realloc because the block may move.
    size_t length = Length();
    auto* grown = static_cast<wchar_t*>(realloc(m_start, capacity * sizeof(wchar_t)));
    if (!grown) return false;
    m_start = grown;
    m_end = grown + length;
    m_capacity = capacity;
    return true;
}

bool CTextBuffer::Append(const wchar_t* text, size_t length)
{
    if (!m_start) return false;
    // One slot is kept for the terminator: capacity 1000, length 990 and 10 more characters gives
    // 1000 >= 1000, so it grows.
    if (Length() + length >= m_capacity && !Grow(length)) return false;
    memcpy(m_end, text, length * sizeof(wchar_t));
    m_end += length;
    *m_end = 0;
    return true;
}

// Only VT_I2, VT_I4, VT_UI1 and VT_BSTR values are appended; other types and a failed Append still
// return S_OK.
HRESULT CTextBuffer::Add(VARIANT value)
{
    const VARIANT& v = Deref(value);
    // 16 characters hold any signed 32-bit decimal with its terminator.
    wchar_t number[16];
    switch (V_VT(&v)) {
    case VT_I2:
        swprintf(number, 16, L"%d", V_I2(&v));
        Append(number, wcslen(number));
        break;
    case VT_I4:
        swprintf(number, 16, L"%ld", static_cast<long>(V_I4(&v)));
        Append(number, wcslen(number));
        break;
    case VT_UI1:
        swprintf(number, 16, L"%u", static_cast<unsigned>(V_UI1(&v)));
        Append(number, wcslen(number));
        break;
    case VT_BSTR:
        if (V_BSTR(&v)) Append(V_BSTR(&v), SysStringLen(V_BSTR(&v)));
        break;
    default:
        break;
    }
    return S_OK;
}

HRESULT CTextBuffer::get_Text(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = SysAllocStringLen(m_start ? m_start : L"", static_cast<UINT>(Length()));
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CTextBuffer::Printf(BSTR format, VARIANT v1, VARIANT v2, VARIANT v3, VARIANT v4, VARIANT v5, VARIANT v6,
                            VARIANT v7, VARIANT v8, VARIANT v9, VARIANT v10)
{
    if (!m_start) return E_OUTOFMEMORY;
    // With at least kPrintfRoom free and formatted text of at most kPrintfRoom-1 characters, the
    // Append below needs no further growth.
    if (m_capacity - Length() < kPrintfRoom && !Grow(kPrintfRoom)) return E_OUTOFMEMORY;
    // Every pointer is non-null, so missing optional arguments reach FormatVariants as their own
    // VT_ERROR values.
    const VARIANT* args[10] = {&v1, &v2, &v3, &v4, &v5, &v6, &v7, &v8, &v9, &v10};
    std::wstring text = FormatVariants(format, args, 10, kPrintfRoom);
    Append(text.c_str(), text.size());
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------

CCryptObject::CCryptObject(CAccount* account)
    : CAutomationImpl<ICryptObject>(static_cast<::Account*>(account)), m_account(account)
{
}

CCryptObject::~CCryptObject()
{
    if (m_signer) CertFreeCertificateContext(m_signer);
    if (m_cryptCertificate) CertFreeCertificateContext(m_cryptCertificate);
}

HRESULT CCryptObject::get_Parent(IDispatch** out) { return GetParentObject(out); }

// The caller receives its own reference to the account.
HRESULT CCryptObject::get_Account(::Account** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = m_account;
    m_account->AddRef();
    return S_OK;
}

HRESULT CCryptObject::Decrypt(MailItem* in, MailItem** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // Only items of this library carry a field record: a null item fails with E_FAIL and a foreign
    // one with E_INVALIDARG.
    CFieldSource* source = OwnObject<CFieldSource>(in);
    if (!source) return in ? E_INVALIDARG : E_FAIL;
    SendRec* record = source->FieldRecord();
    if (!record) return E_FAIL;
    // The item is remembered even when decryption fails afterwards.
    m_lastItem = in;
    // The record needs bit 0x200 (the bit MarkSigned sets) or 0x400 (which sets m_crypted below);
    // otherwise there is nothing to decrypt.
    if (!(record->FlagsEx & 0x600)) return E_FAIL;
    SendRec result;
    std::string owned;
    try {
        // m_itemRecord is cleared on every path, including an exception from DecryptEntry.
        m_itemRecord = record;
        const bool ok = DecryptEntry(*record, &result, &owned);
        m_itemRecord = nullptr;
        if (!ok) return E_FAIL;
    } catch (...) {
        m_itemRecord = nullptr;
        return E_FAIL;
    }
    if (record->FlagsEx & 0x400) m_crypted = true;
    CMailItemEx2* item = new (std::nothrow) CMailItemEx2(result, m_account, in);
    if (!item) {
        // Entry files written during decryption are removed when no item can take them.
        if (!owned.empty()) RemoveEntryFiles(owned);
        return E_FAIL;
    }
    // The new item takes over the entry files named in owned.
    item->OwnEntryFiles(owned);
    *out = static_cast<MailItem*>(item);
    return S_OK;
}

void CCryptObject::MarkSigned()
{
    m_signed = true;
    if (m_itemRecord) m_itemRecord->FlagsEx |= 0x200;
}

HRESULT CCryptObject::get_Signed(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = m_signed ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CCryptObject::get_Crypted(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = m_crypted ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CCryptObject::get_Status(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = m_status;
    return S_OK;
}

// The context goes out as a 32-bit value: the address itself where it fits, else a handle of the
// handle table that stands for it.
HRESULT CCryptObject::GetContext(VARIANT_BOOL crypt, LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    PCCERT_CONTEXT held = crypt == VARIANT_TRUE ? m_cryptCertificate : m_signer;
    if (!held) return E_FAIL;
    // The caller receives the duplicated reference, separate from the one this object keeps.
    PCCERT_CONTEXT copy = CertDuplicateCertificateContext(held);
#ifdef _WIN64
    *out = static_cast<LONG>(HandleFromPointer(const_cast<CERT_CONTEXT*>(copy)));
#else
    *out = static_cast<LONG>(reinterpret_cast<uintptr_t>(copy));
#endif
    return S_OK;
}

HRESULT CCryptObject::get_Sender(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = SysAllocString(m_sender.c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CCryptObject::SetDecryptParam(LONG type, LONG param)
{
    // Only parameter type 1 is accepted.
    if (type != 1) return E_FAIL;
    m_decryptParam = static_cast<uint32_t>(param);
    return S_OK;
}

HRESULT CCryptObject::get_Algorithm(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = SysAllocString(m_algorithm.c_str());
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CCryptObject::get_ErrorCode(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = m_errorCode;
    return S_OK;
}

void CCryptObject::SetSignerCertificate(PCCERT_CONTEXT context)
{
    // The previous context is freed and the new one duplicated, so the caller keeps its own
    // reference; null just clears it.
    if (m_signer) CertFreeCertificateContext(m_signer);
    m_signer = context ? CertDuplicateCertificateContext(context) : nullptr;
}

void CCryptObject::SetCryptCertificate(PCCERT_CONTEXT context)
{
    if (m_cryptCertificate) CertFreeCertificateContext(m_cryptCertificate);
    m_cryptCertificate = context ? CertDuplicateCertificateContext(context) : nullptr;
}

// ---------------------------------------------------------------------------------------------------

HRESULT CAccount::GetTextBuffer(VARIANT capacity, ITextBuffer** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    const VARIANT& v = Deref(capacity);
    // 640000 characters when the argument is missing or of another type; a non-positive size
    // becomes 0, which the constructor turns into 1000.
    size_t characters = 640000;
    switch (V_VT(&v)) {
    case VT_I4: characters = V_I4(&v) > 0 ? static_cast<size_t>(V_I4(&v)) : 0; break;
    case VT_I2: characters = V_I2(&v) > 0 ? static_cast<size_t>(V_I2(&v)) : 0; break;
    case VT_UI1: characters = V_UI1(&v); break;
    default: break;
    }
    auto* buffer = new (std::nothrow) CTextBuffer(this, characters);
    // A capacity of 0 means the constructor's malloc failed.
    if (!buffer || !buffer->Capacity()) {
        delete buffer;
        return E_OUTOFMEMORY;
    }
    buffer->AddRef();
    *out = buffer;
    return S_OK;
}

// The object type is not used; every call creates a CCryptObject.
HRESULT CAccount::CreateCryptObject(KnCryptObjectType, ICryptObject** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    auto* crypt = new (std::nothrow) CCryptObject(this);
    *out = crypt;
    if (!crypt) return E_OUTOFMEMORY;
    crypt->AddRef();
    return S_OK;
}

} // namespace knapi
