// Small services of the account: a growable text for script clients, and the holder of what the
// S/MIME code reports about a verified or decrypted mail.
#pragma once
#include "core/automation.h"
#include "knapi32.h"
#include <string>
#include <windows.h>
#include <wincrypt.h>

namespace knapi {
struct SendRec;
struct MemCache;
}

namespace knapi {

class CAccount;

class CTextBuffer : public CAutomationImpl<ITextBuffer> {
public:
    // capacity in characters; 0 gives the default of 1000.
    CTextBuffer(CAccount* account, size_t capacity);
    ~CTextBuffer() override;

    HRESULT STDMETHODCALLTYPE Add(VARIANT value) override;
    HRESULT STDMETHODCALLTYPE get_Text(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE Printf(BSTR format, VARIANT v1, VARIANT v2, VARIANT v3, VARIANT v4, VARIANT v5,
                                     VARIANT v6, VARIANT v7, VARIANT v8, VARIANT v9, VARIANT v10) override;

    size_t Capacity() const { return m_capacity; }
    size_t Length() const { return static_cast<size_t>(m_end - m_start); }

private:
    bool Grow(size_t needed);
    bool Append(const wchar_t* text, size_t length);

    wchar_t* m_start = nullptr;
    wchar_t* m_end = nullptr;
    size_t m_capacity = 0;
};

// Formats like the system's wsprintfW, at most `limit` characters with the terminator, but each
// conversion takes its argument by the argument's own type: "%s" of a number gives its digits and
// "%d" of a text its number, so that no argument is ever read as something it is not.
std::wstring FormatVariants(const wchar_t* format, const VARIANT* const* args, int count, size_t limit);

class CCryptObject : public CAutomationImpl<ICryptObject> {
public:
    explicit CCryptObject(CAccount* account);
    ~CCryptObject() override;

    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE Decrypt(MailItem* in, MailItem** out) override;
    HRESULT STDMETHODCALLTYPE get_Signed(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE get_Crypted(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE get_Status(LONG* out) override;
    HRESULT STDMETHODCALLTYPE GetContext(VARIANT_BOOL crypt, LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Sender(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE SetDecryptParam(LONG type, LONG param) override;
    HRESULT STDMETHODCALLTYPE get_Algorithm(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_ErrorCode(LONG* out) override;

    // What the S/MIME code sets: each keeps its own duplicate of the context.
    void SetSignerCertificate(PCCERT_CONTEXT context);
    void SetCryptCertificate(PCCERT_CONTEXT context);
    uint32_t DecryptParam() const { return m_decryptParam; }
    void SetAlgorithm(const wchar_t* name) { m_algorithm = name; }
    // A signer whose signature and chain hold was found: the item passed in is signed.
    void MarkSigned();

    // Verifies and decrypts the record's message into the output; true when nothing was wrong.
    bool VerifyAndDecrypt(SendRec* record, MemCache* output);
    // Unwraps the entry until its message is S/MIME no more; out gets the last entry's record and
    // ownedBase the base path of the entry files made for it (empty when none were made).
    bool DecryptEntry(const SendRec& in, SendRec* out, std::string* ownedBase);

private:
    CAccount* m_account;
    MailItem* m_lastItem = nullptr;
    uint32_t m_decryptParam = 0;
    std::wstring m_sender;
    std::wstring m_algorithm;
    bool m_signed = false;
    bool m_crypted = false;
    LONG m_status = 0;
    LONG m_errorCode = 0;
    PCCERT_CONTEXT m_signer = nullptr;
    PCCERT_CONTEXT m_cryptCertificate = nullptr;
    SendRec* m_itemRecord = nullptr;   // the record of the item being decrypted
};

// Removes an entry's files (base path without extension): its text, properties and attachments.
void RemoveEntryFiles(const std::string& base);

} // namespace knapi
