// The S/MIME composition of mail items: the composer set up to sign and/or encrypt the message of a
// record into property 18 of its property file, with the item's send-notify object answering for the
// signer's certificate, the recipients and their certificates.
#pragma once
#include <windows.h>

namespace knapi {

struct SendRec;

// 1 on success, 0 on failure.
int ComposeSmimeSigned(IDispatch* mailItem, SendRec* record);
int ComposeSmimeEncrypted(IDispatch* mailItem, SendRec* record);
int ComposeSmimeSignedEncrypted(IDispatch* mailItem, SendRec* record);

} // namespace knapi
