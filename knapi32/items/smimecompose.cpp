// The composer asks for the signer once and then for recipient after recipient: the To, Cc and Bcc
// lists in this order, then the additional recipients of kinds 1 and 2 that the client offers.
#include "items/smimecompose.h"

#include <wincrypt.h>

#include <string>
#include <vector>

#include "core/automation.h"
#include "sendrec.h"
#include "formats/mimecompose/composer.h"
#include "items/messageoptions.h"
#include "knapi32.h"

namespace knapi {


namespace {

const int kTextProperty = 18;

struct SmimeComposeState {
    uint32_t failure = 0;   // 0 none, 1 no signer certificate, 2 no certificate for the current recipient
    IDispatch* item = nullptr;
    bool kind1Asked = false;
    bool kind2Asked = false;
    std::vector<PCCERT_CONTEXT> given;   // the recipients' certificates, freed after the run
};

std::string Ansi(const wchar_t* text)
{
    if (!text) return std::string();
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, text, -1, &s[0], n, nullptr, nullptr);
    s.resize(strlen(s.c_str()));
    return s;
}

template <class T> struct Ref {
    T* p = nullptr;
    ~Ref() { if (p) p->Release(); }
};

struct Bstr {
    BSTR b = nullptr;
    ~Bstr() { SysFreeString(b); }
};

// The recipient of the index counted through To, Cc and Bcc.
bool GetNthRecipient(int index, IDispatch* item, std::string* displayName, std::string* email)
{
    Ref<MailItem> mail;
    if (!item || FAILED(item->QueryInterface(__uuidof(MailItem), reinterpret_cast<void**>(&mail.p))) || !mail.p)
        return false;
    for (int list = 0; list < 3; ++list) {
        Ref<Addresses> addresses;
        const HRESULT hr = list == 0 ? mail.p->get_Recipients(&addresses.p)
                                     : list == 1 ? mail.p->get_CC(&addresses.p) : mail.p->get_BCC(&addresses.p);
        if (FAILED(hr) || !addresses.p) return false;
        LONG count = 0;
        if (FAILED(addresses.p->get_Count(&count))) return false;
        if (index < count) {
            VARIANT at;
            VariantInit(&at);
            V_VT(&at) = VT_I4;
            V_I4(&at) = index;
            Ref<Address> address;
            if (FAILED(addresses.p->Item(at, &address.p)) || !address.p) return false;
            Bstr mailText, nameText;
            address.p->get_EMail(&mailText.b);
            address.p->get_DisplayName(&nameText.b);
            *email = Ansi(mailText.b);
            *displayName = Ansi(nameText.b);
            return true;
        }
        index -= count;
    }
    return false;
}

HRESULT GetSmimeAdditionalRecipient(IDispatch* item, long kind, std::string* email, std::string* displayName)
{
    Ref<ISMIMESendCallback> callback;
    callback.p = SmimeCallbackOf(item);
    if (!callback.p) return E_FAIL;
    Bstr mailText, nameText;
    if (FAILED(callback.p->GetAdditionalRecipient(kind, &mailText.b, &nameText.b))) return E_FAIL;
    *email = Ansi(mailText.b);
    *displayName = Ansi(nameText.b);
    return S_OK;
}

int SmimeComposerCallback(MimeComposerContext* c, StrCache*, StrCache*, int event)
{
    auto* state = static_cast<SmimeComposeState*>(c->userData);
    switch (event) {
    case 34:
        c->signerCertificate = GetSmimeSignerCertificate(state->item);
        state->failure = c->signerCertificate ? 0 : 1;
        return kAnswerDone;
    case 77: {
        std::string email, name;
        bool given = GetNthRecipient(c->addressIndex, state->item, &name, &email);
        if (!given) {
            if (!state->kind1Asked) {
                state->kind1Asked = true;
                given = SUCCEEDED(GetSmimeAdditionalRecipient(state->item, 1, &email, &name));
            }
            if (!given && !state->kind2Asked) {
                state->kind2Asked = true;
                given = SUCCEEDED(GetSmimeAdditionalRecipient(state->item, 2, &email, &name));
            }
        }
        if (!given) return kAnswerSpecial;
        StrCacheSetText(&c->address, email.c_str(), -1);
        StrCacheSetText(&c->displayName, name.c_str(), -1);
        return kAnswerDone;
    }
    case 78: {
        // Each recipient starts without a certificate: none given means none, never the last one's.
        c->recipientCertificate = nullptr;
        state->failure = 2;
        Ref<ISMIMESendCallback> callback;
        callback.p = SmimeCallbackOf(state->item);
        if (!callback.p) return kAnswerAbort;
        const int n = MultiByteToWideChar(CP_ACP, 0, StrCacheData(&c->address), -1, nullptr, 0);
        std::wstring wide(size_t(n > 0 ? n : 1), L'\0');
        MultiByteToWideChar(CP_ACP, 0, StrCacheData(&c->address), -1, &wide[0], n);
        wchar_t empty[1] = {0};
        void* context = nullptr;
        if (FAILED(callback.p->GetRecipientCertificate(&wide[0], empty, &context)) || !context) return kAnswerAbort;
        c->recipientCertificate = context;
        state->given.push_back(static_cast<PCCERT_CONTEXT>(context));
        state->failure = 0;
        return kAnswerDone;
    }
    default: return kAnswerBuiltIn;
    }
}

int Compose(IDispatch* item, SendRec* record, bool sign, bool encrypt)
{
    SmimeComposeState state;
    state.item = item;
    MimeComposerContext context;
    InitMimeComposerToProperty(&context, record, GetSendRecString(record, kSRFileName), kTextProperty, nullptr);
    if (sign) {
        context.signRequest = 1;
        context.hashAlgorithm = uint8_t(GetSmimeHashAlgorithm(item));
    }
    if (encrypt) {
        context.encryptRequest = 1;
        context.cipher = uint8_t(GetSmimeCipherAlgorithm(item));
    }
    context.callback = SmimeComposerCallback;
    context.userData = &state;
    const int errors = RunMimeComposer(&context);
    // The certificates the client handed over are ours to free.
    if (context.signerCertificate) CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(context.signerCertificate));
    for (PCCERT_CONTEXT c : state.given) CertFreeCertificateContext(c);
    FreeMimeComposer(&context);
    return errors == 0 && state.failure == 0 ? 1 : 0;
}

} // namespace

int ComposeSmimeSigned(IDispatch* mailItem, SendRec* record) { return Compose(mailItem, record, true, false); }
int ComposeSmimeEncrypted(IDispatch* mailItem, SendRec* record) { return Compose(mailItem, record, false, true); }
int ComposeSmimeSignedEncrypted(IDispatch* mailItem, SendRec* record) { return Compose(mailItem, record, true, true); }

} // namespace knapi
