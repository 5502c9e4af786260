// The client side of S/MIME for the library's tests: a send-notify object that answers with the
// certificates of the session prefix's store, and the receiver's reading of a message.
#pragma once
#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "formats/convert/caches.h"
#include "formats/smime/smimereader.h"
#include "knapi32.h"
#include "smimestore.h"

namespace testsupport {

// A client's answers for S/MIME: certificates out of the prefix's store, a recipient it has none for
// answered with nothing.
class StoreCallback : public ISMIMESendCallback {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == __uuidof(ISMIMESendCallback)) {
            *out = static_cast<ISMIMESendCallback*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetRecipientCertificate(LPWSTR recipient, LPWSTR, void** context) override
    {
        char address[256] = {};
        WideCharToMultiByte(CP_ACP, 0, recipient, -1, address, sizeof address, nullptr, nullptr);
        asked.push_back(address);
        *context = const_cast<CERT_CONTEXT*>(testsupport::MyCertificate(address));
        return *context ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetAdditionalRecipient(LONG, BSTR*, BSTR*) override { return E_FAIL; }
    HRESULT STDMETHODCALLTYPE GetSignerCertificate(void** context) override
    {
        *context = const_cast<CERT_CONTEXT*>(testsupport::MyCertificate("alice@example.org"));
        return *context ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetSenderMailAccount(BSTR* address, BSTR* name) override
    {
        *address = SysAllocString(L"alice@example.org");
        *name = SysAllocString(L"Alice");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetAlgorithms(LONG* cipher, LONG* hash) override
    {
        *cipher = 0;
        *hash = 2;
        return S_OK;
    }
    std::vector<std::string> asked;
};

inline int OpenMyStore(void* data, void* a1, void*, int kind)
{
    if (kind == knapi::kSmimeOpenStore) {
        HCERTSTORE* held = static_cast<HCERTSTORE*>(data);
        if (*held) return 0;
        *held = CertOpenSystemStoreA(0, "MY");
        *static_cast<HCERTSTORE*>(a1) = *held;
        return *held ? 1 : 0;
    }
    if (kind == knapi::kSmimeRevocationOption) *static_cast<uint8_t*>(a1) = 0;
    return 1;
}

// Reads a message as the receiver does: status and the unwrapped text.
inline uint32_t Unwrap(const std::string& message, std::string* content)
{
    using namespace knapi;
    MemCache in, out;
    InitMemCache(&in, nullptr);
    InitMemCache(&out, nullptr);
    MemCacheAppendBytes(&in, message.data(), int(message.size()));
    HCERTSTORE store = nullptr;
    const uint64_t status = ReadSmimeMessage(nullptr, &in, &out, OpenMyStore, &store);
    if (store) CertCloseStore(store, 0);
    content->assign(reinterpret_cast<const char*>(MemCacheData(&out)), size_t(MemCacheLength(&out)));
    FreeMemCache(&in);
    FreeMemCache(&out);
    return uint32_t(status);
}

} // namespace testsupport
