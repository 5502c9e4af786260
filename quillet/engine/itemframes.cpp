#include "itemframes.h"

#include "linkkeepalive.h"

#include <objbase.h>
#include <cstring>
#include <vector>

#include "resource.h"
#include "progressview.h"
#include "runcontext.h"
#include "settings.h"
#include "uilanguage.h"
#include "trace.h"

namespace {

// Payload bytes are collected in pieces of this size.
const int ReceivePiece = 64 * 1024;

void SignalReceiveDone(RunContext& run)
{
    if (run.ReceiveDoneEvent) SetEvent(run.ReceiveDoneEvent);
}

// The frame loop's exits after a failure of the connection.
DWORD ReceiveFailed(RunContext& run)
{
    ShowErrorBox(run, IDS_COMMUNICATION_FAILED);
    SignalReceiveDone(run);
    return 0;
}

struct ComScope {
    ComScope() { CoInitialize(nullptr); }
    ~ComScope() { CoUninitialize(); }
};

} // namespace

int SendDeviceMessage(RunContext& run, DWORD itemKind, const CByteBuffer& payload, LONG kindCount)
{
    ItemHeader header = {};
    header.PayloadSize = payload.Size();
    header.ItemKind = itemKind;
    header.MailFolder = 0;
    header.TotalCount = run.SendTotal;
    header.KindCount = kindCount;
    header.TimeStampLow = run.DeviceRunTime.dwLowDateTime;
    header.TimeStampHigh = run.DeviceRunTime.dwHighDateTime;
    // Header and payload go in one send: the device reads the header and finds its payload there
    // already, instead of waiting for a second segment.
    std::vector<uint8_t> frame(sizeof(ItemHeader) + header.PayloadSize);
    EncodeItemHeader(header, frame.data());
    if (header.PayloadSize) memcpy(frame.data() + sizeof(ItemHeader), payload.Data(), header.PayloadSize);
    const int size = static_cast<int>(frame.size());
    return run.DeviceSocket.SendDataEx(frame.data(), size) == size ? 1 : 0;
}

DWORD WINAPI ReceiveThread(LPVOID parameter)
{
    RunContext& run = RunOf(parameter);
    CMySocket& socket = run.DeviceSocket;
    ComScope com;
    SetThreadLanguage();
    DebugTrace(5, "ReceiveThread started\n");
    int frameCounter = 0;
    int received[DeviceCountKinds] = {};
    LONG firstTotal = 0;

    for (FILETIME& time : run.LastSyncTimes) {
        uint8_t bytes[8];
        if (socket.RecvDataEx(bytes, 8) != 8) {
            DebugTrace(1, "ReceiveThread failed 1\n");
            return ReceiveFailed(run);
        }
        time.dwLowDateTime = ReadLE32(bytes);
        time.dwHighDateTime = ReadLE32(bytes + 4);
    }

    for (;;) {
        ++frameCounter;
        uint8_t headerBytes[sizeof(ItemHeader)] = {};
        const int got = socket.RecvDataEx(headerBytes, sizeof headerBytes);
        if (got != static_cast<int>(sizeof headerBytes)) {
            // A header cut short is a broken connection, never the device's "nothing to send".
            if (got > 0) DebugTrace(1, "ReceiveThread header cut short %d/%d\n", got, int(sizeof headerBytes));
            return ReceiveFailed(run);
        }
        const ItemHeader header = DecodeItemHeader(headerBytes);
        run.DeviceRunTime.dwLowDateTime = header.TimeStampLow;
        run.DeviceRunTime.dwHighDateTime = header.TimeStampHigh;
        if (header.TotalCount == 0 && frameCounter == 1) {
            DebugTrace(3, "ReceiveThread no data to receive\n");
            break;
        }
        // The device puts one total into every header of its transmission. A header that says
        // otherwise (or a total below 0) belongs to no sound transmission: its frames cannot be
        // counted, so nothing after it can be read in step.
        if (frameCounter == 1) firstTotal = header.TotalCount;
        if (header.TotalCount < 0 || header.TotalCount != firstTotal) {
            DebugTrace(1, "ReceiveThread total count %d, the transmission's is %d\n", (int)header.TotalCount,
                       (int)firstTotal);
            return ReceiveFailed(run);
        }
        if (!run.ClosingFlag) {
            const int upper = header.TotalCount > 0x7fff ? 0x7fff : header.TotalCount;
            SetProgressRange(0, upper);
        }

        // A receive of 0 bytes fails, so an empty payload is a failure too.
        if (header.PayloadSize == 0) {
            DebugTrace(1, "ReceiveThread failed 2\n");
            return ReceiveFailed(run);
        }
        // The announced size is checked before anything is allocated for it.
        if (header.PayloadSize > MaxItemPayload) {
            DebugTrace(1, "ReceiveThread: a frame of %u bytes is above the link's bound of %u bytes\n",
                       static_cast<unsigned>(header.PayloadSize), static_cast<unsigned>(MaxItemPayload));
            DebugTrace(1, "ReceiveThread failed 8\n");
            return ReceiveFailed(run);
        }
        CByteBuffer payload;
        CByteBuffer scratch(static_cast<uint32_t>(ReceivePiece));
        uint32_t total = 0;
        bool cut = scratch.Capacity() == 0;
        while (!cut && total < header.PayloadSize) {
            const uint32_t left = header.PayloadSize - total;
            const int piece = left < static_cast<uint32_t>(ReceivePiece) ? static_cast<int>(left) : ReceivePiece;
            uint8_t* area = const_cast<uint8_t*>(scratch.Data());
            const int n = socket.RecvDataEx(area, piece);
            if (n <= 0) {
                DebugTrace(1, "ReceiveThread failed 2\n");
                return ReceiveFailed(run);
            }
            payload.AppendBytes(area, static_cast<uint32_t>(n));
            total += static_cast<uint32_t>(n);
            if (n < piece) cut = true;  // the peer closed the connection
        }
        if (total != header.PayloadSize || payload.Size() != header.PayloadSize) {
            DebugTrace(1, "ReceiveThread failed 8\n");
            return ReceiveFailed(run);
        }

        int (*processor)(RunContext&, const ItemHeader&, const CByteBuffer&, int*) = nullptr;
        int kindIndex = 0;
        const char* failure = nullptr;
        switch (header.ItemKind) {
        case ItemKinds::Mail:
            processor = ProcessDataEMail, kindIndex = DeviceCountMail, failure = "ReceiveThread failed 3\n";
            break;
        case ItemKinds::Job:
            processor = ProcessDataJob, kindIndex = DeviceCountJobs, failure = "ReceiveThread failed 4\n";
            break;
        case ItemKinds::Address:
            processor = ProcessDataAddress, kindIndex = DeviceCountAddresses, failure = "ReceiveThread failed 5\n";
            break;
        case ItemKinds::Task:
            processor = ProcessDataTask, kindIndex = DeviceCountTasks, failure = "ReceiveThread failed 6\n";
            break;
        case ItemKinds::Appointment:
            processor = ProcessDataCalendar, kindIndex = DeviceCountAppointments, failure = "ReceiveThread failed 7\n";
            break;
        default: break;  // an unknown kind is passed over with its payload, but counts as a frame
        }
        if (processor) {
            run.DeviceItemCounts[kindIndex] = header.KindCount;
            if (processor(run, header, payload, &received[kindIndex]) == 0) {
                // The processors show their own message.
                DebugTrace(1, "%s", failure);
                SignalReceiveDone(run);
                return 0;
            }
        }
        if (!run.ClosingFlag) SetProgressPosition(frameCounter);
        if (frameCounter >= header.TotalCount) break;
    }

    // The handheld now waits for the send-back, which follows the read-out and the compare.
    StartLinkKeepAlive(run.DeviceSocket, KeepAliveForm::ItemHeader);
    SignalReceiveDone(run);
    DebugTrace(5, "ReceiveThread ended\n");
    return 1;
}
