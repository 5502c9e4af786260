/*
 * Adapts the receive phase's frames to the mail, job and PIM imports. Each wrapper makes a link
 * over the run's socket, clamps the payload size to the bytes actually held, and passes the
 * payload on. The calendar import also gets the handheld's OS-version rules.
 */
#include "importlink.h"
#include "deviceapp.h"
#include "deviceidfiles.h"
#include "mailimport.h"
#include "pimimport.h"

namespace {

// Both interfaces go through the process-wide g_socket. With no socket, every send and receive
// gives 0, and the imports count that as a failed transfer.
class SocketLink : public MailImportLink, public ImportAnswerSink {
public:
    int Send(const void* data, int n) override { return g_socket ? g_socket->SendDataEx(data, n) : 0; }
    int Recv(void* buffer, int n) override { return g_socket ? g_socket->RecvDataEx(buffer, n) : 0; }
    // An answer counts as sent only when every byte went.
    BOOL SendAnswer(const void* data, int size) override { return Send(data, size) == size; }
};

// The payload's bytes as received: never more than the buffer holds, whatever the header says.
DWORD PayloadSize(const ItemHeader& header, const CByteBuffer& payload)
{
    // Example: a header claiming 500 bytes over a 300-byte buffer gives 300, and a header of 120
    // gives 120.
    return header.PayloadSize < payload.Size() ? header.PayloadSize : payload.Size();
}

} // namespace

BOOL ProcessDataEMail(ItemHeader& header, CByteBuffer& payload)
{
    SocketLink link;
    return ImportMail(g_msgStore, payload.Data(), PayloadSize(header, payload), link, FindMailDesktopIDInAll);
}

BOOL ProcessDataJob(ItemHeader& header, CByteBuffer& payload)
{
    SocketLink link;
    return ImportJob(g_msgStore, payload.Data(), PayloadSize(header, payload), link, FindJobDesktopID);
}

BOOL ProcessData_Address(ItemHeader& header, CByteBuffer& payload)
{
    SocketLink link;
    return ProcessData_Address(payload.Data(), PayloadSize(header, payload), link);
}

BOOL ProcessData_Task(ItemHeader& header, CByteBuffer& payload)
{
    SocketLink link;
    return ProcessData_Task(payload.Data(), PayloadSize(header, payload), link);
}

BOOL ProcessData_Calendar(ItemHeader& header, CByteBuffer& payload)
{
    SocketLink link;
    PimImportRules rules;
    rules.windowsMobile2003 = g_bWindowsMobile2003 != FALSE;
    rules.windowsMobile2005 = g_bWindowsMobile2005 != FALSE;
    return ProcessData_Calendar(payload.Data(), PayloadSize(header, payload), link, rules);
}
