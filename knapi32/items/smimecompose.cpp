// The composer asks for the signer once and then for recipient after recipient: the To, Cc and Bcc
// lists in this order, then the additional recipients of kinds 1 and 2 that the client offers.
#include "items/smimecompose.h"
#include "owners.h"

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

// The composer writes its output into this property of the record's property file.
const int kTextProperty = 18;

// All callback calls of one composer run share this state through userData; failure holds the
// result of the latest signer or certificate request.
struct SmimeComposeState {
    uint32_t failure = 0;   // 0 none, 1 no signer certificate, 2 no certificate for the current recipient
    IDispatch* item = nullptr;
    // Each kind of additional recipient is asked for at most once per run, so at most two
    // recipients come after the lists.
    bool kind1Asked = false;
    bool kind2Asked = false;
    std::vector<PCCERT_CONTEXT> given;   // the recipients' certificates, freed after the run
};

// Converts to the ANSI code page; n counts the terminating zero, and a failed conversion gives an
// empty string.
std::string Ansi(const wchar_t* text)
{
    if (!text) return std::string();
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string s(size_t(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, text, -1, &s[0], n, nullptr, nullptr);
    // Cutting at the first zero drops the terminator that the conversion wrote into the buffer.
    s.resize(strlen(s.c_str()));
    return s;
}


// The recipient of the index counted through To, Cc and Bcc.
bool GetNthRecipient(int index, IDispatch* item, std::string* displayName, std::string* email)
{
    ComRef<MailItem> mail;
    if (!item || FAILED(item->QueryInterface(__uuidof(MailItem), reinterpret_cast<void**>(mail.Out()))) || !mail.Get())
        return false;
    // Lists 0, 1 and 2 are To, Cc and Bcc, and the index is reduced by each list's count: with 2
    // To and 3 Cc addresses, index 3 picks the Cc item at index 1.
    for (int list = 0; list < 3; ++list) {
        ComRef<Addresses> addresses;
        const HRESULT hr = list == 0 ? mail->get_Recipients(addresses.Out())
                                     : list == 1 ? mail->get_CC(addresses.Out()) : mail->get_BCC(addresses.Out());
        // Any failed call ends the search with false, which the callback takes to mean no listed
        // recipient is left.
        if (FAILED(hr) || !addresses.Get()) return false;
        LONG count = 0;
        if (FAILED(addresses->get_Count(&count))) return false;
        if (index < count) {
            VARIANT at;
            VariantInit(&at);
            V_VT(&at) = VT_I4;
            V_I4(&at) = index;
            ComRef<Address> address;
            if (FAILED(addresses->Item(at, address.Out())) || !address.Get()) return false;
            ComBstr mailText, nameText;
            address->get_EMail(mailText.Out());
            address->get_DisplayName(nameText.Out());
            *email = Ansi(mailText.Get());
            *displayName = Ansi(nameText.Get());
            return true;
        }
        index -= count;
    }
    return false;
}

HRESULT GetSmimeAdditionalRecipient(IDispatch* item, long kind, std::string* email, std::string* displayName)
{
    // Without a callback object from the item, the call fails.
    ComRef<ISMIMESendCallback> callback(SmimeCallbackOf(item));
    if (!callback.Get()) return E_FAIL;
    ComBstr mailText, nameText;
    if (FAILED(callback->GetAdditionalRecipient(kind, mailText.Out(), nameText.Out()))) return E_FAIL;
    *email = Ansi(mailText.Get());
    *displayName = Ansi(nameText.Get());
    return S_OK;
}

int SmimeComposerCallback(MimeComposerContext* c, StrCache*, StrCache*, int event)
{
    auto* state = static_cast<SmimeComposeState*>(c->userData);
    switch (event) {
    case 34:
        // A null signer certificate sets failure to 1.
        c->signerCertificate = GetSmimeSignerCertificate(state->item);
        state->failure = c->signerCertificate ? 0 : 1;
        return kAnswerDone;
    case 77: {
        std::string email, name;
        // Recipients come first from the To, Cc and Bcc lists, counted by the composer's
        // addressIndex; after those, the additional kinds 1 and 2 are each tried once.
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
        // When no source gives a recipient, the callback answers kAnswerSpecial instead of an
        // address.
        if (!given) return kAnswerSpecial;
        StrCacheSetText(&c->address, email.c_str(), -1);
        StrCacheSetText(&c->displayName, name.c_str(), -1);
        return kAnswerDone;
    }
    case 78: {
        // Each recipient starts without a certificate: none given means none, never the last one's.
        c->recipientCertificate = nullptr;
        // Failure stays 2 on each early return, and only a certificate handed back clears it.
        state->failure = 2;
        ComRef<ISMIMESendCallback> callback(SmimeCallbackOf(state->item));
        if (!callback.Get()) return kAnswerAbort;
        // The address is ANSI in the composer and is widened for the callback; n includes the
        // terminating zero.
        const int n = MultiByteToWideChar(CP_ACP, 0, StrCacheData(&c->address), -1, nullptr, 0);
        std::wstring wide(size_t(n > 0 ? n : 1), L'\0');
        MultiByteToWideChar(CP_ACP, 0, StrCacheData(&c->address), -1, &wide[0], n);
        wchar_t empty[1] = {0};
        void* context = nullptr;
        if (FAILED(callback->GetRecipientCertificate(&wide[0], empty, &context)) || !context) return kAnswerAbort;
        c->recipientCertificate = context;
        // Kept so that Compose can free each handed-over certificate after the run.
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
    // The callback events happen inside this call, so state must outlive it.
    const int errors = RunMimeComposer(&context);
    // The certificates the client handed over are ours to free.
    if (context.signerCertificate) CertFreeCertificateContext(static_cast<PCCERT_CONTEXT>(context.signerCertificate));
    for (PCCERT_CONTEXT c : state.given) CertFreeCertificateContext(c);
    FreeMimeComposer(&context);
    // Returns 1 only when the composer counted no errors and failure is 0 at the end of the run.
    return errors == 0 && state.failure == 0 ? 1 : 0;
}

} // namespace

// Each entry point calls Compose with sign and encrypt set as its name says.
int ComposeSmimeSigned(IDispatch* mailItem, SendRec* record) { return Compose(mailItem, record, true, false); }
int ComposeSmimeEncrypted(IDispatch* mailItem, SendRec* record) { return Compose(mailItem, record, false, true); }
int ComposeSmimeSignedEncrypted(IDispatch* mailItem, SendRec* record) { return Compose(mailItem, record, true, true); }

} // namespace knapi
