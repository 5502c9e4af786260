// Word from the desktop while the handheld waits on it. The device program ends its run when the link
// stays silent for long (its desktop may have gone without closing the connection), so the desktop
// sends a keep-alive now and then while it works or waits on its user and the handheld waits for its
// next frame: after the handheld's items came, until the send-back starts (read-out, compare, the
// conflict and change dialogs), and after the send-back, until the ID files go (the write-back).
// Nothing else is sent on the link meanwhile.
#pragma once

#include <cstdint>

#include "linkcodec.h"  // the keep-alive's kind and code

// What the handheld waits for, and so the form of the keep-alive: an item header of the keep-alive
// kind with no payload, or an ID-file transfer header of the keep-alive code with size 0.
enum class KeepAliveForm { ItemHeader, FileHeader };

// Well below the device program's limit of silence.
constexpr unsigned kKeepAliveSeconds = 20;

// Starts sending keep-alives of the form over the link (ending those of an earlier start); Stop ends
// them and waits until none is on its way. Both may be called from any thread of the run. StopOn ends
// them only when they go over that link: the link's end ends its keep-alives.
class CMySocket;
void StartLinkKeepAlive(CMySocket& link, KeepAliveForm form, unsigned intervalMs = kKeepAliveSeconds * 1000);
void StopLinkKeepAlive();
void StopLinkKeepAliveOn(const CMySocket& link);
