#include "receivephase.h"
#include "deviceapp.h"
#include "devicelink.h"
#include "devicesettings.h"
#include "devicetrace.h"
#include "device.h"
#include "importlink.h"
#include "mailidmap.h"
#include "mailimport.h"
#include <cstring>
#include <string>
#include <vector>

namespace {

// The ID file a transfer code names; empty for a code that names none.
std::wstring DatFileName(int code)
{
    const char* name = IDFileName(code);
    return name ? std::wstring(name, name + strlen(name)) : std::wstring();
}

// The mail ID file just written, with the times of mails whose attachments came after their answer.
BOOL RestampMailIDFile(HANDLE file, DWORD size)
{
    std::string bytes(size, '\0');
    DWORD done = 0;
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0 || (size && !ReadFile(file, &bytes[0], size, &done, nullptr)) ||
        done != size) {
        DeviceTrace(1, L"GetDatFile: failed 5\n");
        return FALSE;
    }
    RestampMailTimes(bytes);
    if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0 || (size && !WriteFile(file, bytes.data(), size, &done, nullptr)) ||
        done != size) {
        DeviceTrace(1, L"GetDatFile: failed 6\n");
        return FALSE;
    }
    return TRUE;
}

// Ends a failed run: the connection closes and the program ends, and nothing of a complete run is
// recorded.
DWORD Fail(const wchar_t* trace)
{
    DeviceTrace(1, L"%ls\n", trace);
    EndRun();
    return 0;
}

// The payload of a frame, whose size the header announces; FALSE when fewer bytes came or none were
// announced.
BOOL ReceivePayload(uint32_t size, CByteBuffer& payload, bool* broken)
{
    // A receive of no bytes returns 0, as a closed connection does: a frame without payload carries
    // no record and fails like a broken one.
    *broken = size == 0;
    if (size == 0) return FALSE;
    // The size is the peer's word: an impossible one is a damaged link, not an allocation.
    if (size > MaxItemPayload) {
        DeviceTrace(1, L"ReceiveThread: a frame of %u bytes is above the link's bound of %u bytes\n",
                    static_cast<unsigned>(size), static_cast<unsigned>(MaxItemPayload));
        return FALSE;
    }
    if (!payload.Resize(size)) {
        DeviceTrace(1, L"ReceiveThread: no memory for a frame of %u bytes\n", static_cast<unsigned>(size));
        return FALSE;
    }
    uint32_t total = 0;
    while (total < size) {
        int got = g_socket->RecvDataEx(payload.Data() + total, static_cast<int>(size - total));
        if (got <= 0) {
            *broken = true;
            return FALSE;
        }
        total += static_cast<uint32_t>(got);
    }
    return TRUE;
}

// The next frame's header, past the desktop's keep-alives; FALSE when none came whole.
BOOL ReceiveItemHeader(ItemHeader& header)
{
    for (;;) {
        uint8_t bytes[sizeof header];
        if (g_socket->RecvDataEx(bytes, sizeof bytes) != static_cast<int>(sizeof bytes)) return FALSE;
        header = DecodeItemHeader(bytes);
        if (header.ItemKind != kKeepAliveItemKind || header.PayloadSize != 0) return TRUE;
        DeviceTrace(5, L"ReceiveThread: the desktop is still there\n");
    }
}

} // namespace

DWORD WINAPI ReceiveThread(LPVOID)
{
    DeviceTrace(5, L"ReceiveThread: start\n");
    uint32_t frames = 0;
    uint32_t totalCount = 0;
    uint32_t firstTotal = 0;
    do {
        ItemHeader header = {};
        CByteBuffer payload;
        DeviceTrace(1, L"ReceiveThread vor RecvData\n");
        if (!ReceiveItemHeader(header)) {
            // A reset from the desktop is an aborted run like any other: the times stay those of the
            // last complete run, or the next run would take changes since now as exchanged.
            if (WSAGetLastError() == 10054) return Fail(L"ReceiveThread: Host beendet!");
            return Fail(L"ReceiveThread failed 1");
        }
        DeviceTrace(1, L"ReceiveThread nach RecvData 2\n");
        totalCount = static_cast<uint32_t>(header.TotalCount);
        if (totalCount == 0 && frames == 0) {
            DeviceTrace(1, L"ReceiveThread nothing to do\n");
            break;
        }
        // The desktop puts one total into every header of its phase. A header that says otherwise
        // belongs to no sound phase: its frames cannot be counted, so nothing after it is read.
        if (frames == 0) firstTotal = totalCount;
        if (totalCount != firstTotal) {
            DeviceTrace(1, L"ReceiveThread: total count %u, the phase's is %u\n", static_cast<unsigned>(totalCount),
                        static_cast<unsigned>(firstTotal));
            return Fail(L"ReceiveThread failed 8");
        }
        bool broken = false;
        BOOL whole = ReceivePayload(header.PayloadSize, payload, &broken);
        if (broken) return Fail(L"ReceiveThread failed 2");
        DeviceTrace(1, L"ReceiveThread go on\n");
        if (!whole) return Fail(L"ReceiveThread failed 8");
        switch (header.ItemKind) {
        case ItemKinds::Mail:
            g_receivedFlags[kExchangeMail] = TRUE;
            if (!ProcessDataEMail(header, payload)) return Fail(L"ReceiveThread failed 3");
            break;
        case ItemKinds::Job:
            g_receivedFlags[kExchangeJobs] = TRUE;
            if (!ProcessDataJob(header, payload)) return Fail(L"ReceiveThread failed 4");
            break;
        case ItemKinds::Address:
            g_receivedFlags[kExchangeContacts] = TRUE;
            if (!ProcessData_Address(header, payload)) return Fail(L"ReceiveThread failed 5");
            break;
        case ItemKinds::Task:
            g_receivedFlags[kExchangeTasks] = TRUE;
            if (!ProcessData_Task(header, payload)) return Fail(L"ReceiveThread failed 6");
            break;
        case ItemKinds::Appointment:
            g_receivedFlags[kExchangeAppointments] = TRUE;
            if (!ProcessData_Calendar(header, payload)) return Fail(L"ReceiveThread failed 7");
            break;
        default:
            // Counted as processed, as the desktop counts it; only the trace tells of it.
            DeviceTrace(3, L"ReceiveThread: frame of kind %u dropped\n", static_cast<unsigned>(header.ItemKind));
            break;
        }
        ++frames;
    } while (frames < totalCount);

    DeviceTrace(1, L"ReceiveThread state 2\n");
    // Only a run whose ID files all arrived is complete; otherwise the times and the marker would
    // claim an exchange whose pairings the handheld does not have.
    BOOL complete = GetDatFiles();
    if (complete) {
        SaveSyncTimes();
        SetSyncedOnce();
    }
    g_socket->CloseAll();
    for (CMailIDMap* map : g_mailIDMaps)
        if (map) map->Clear();
    if (g_mainWindow) SendMessageW(g_mainWindow, WM_CLOSE, 0, 0);
    return complete ? 1 : 0;
}

BOOL GetDatFiles()
{
    DeviceTrace(5, L"GetDatFiles: start\n");
    for (;;) {
        DatFileHeader header = {};
        if (g_socket->RecvDataEx(&header, sizeof header) != static_cast<int>(sizeof header)) {
            DeviceTrace(1, L"GetDatFiles: failed 1\n");
            return FALSE;
        }
        if (header.Code == 0 && header.Size == 0) return TRUE;
        if (header.Code == kKeepAliveFileCode && header.Size == 0) {
            DeviceTrace(5, L"GetDatFiles: the desktop is still there\n");
            continue;
        }
        if (!GetDatFile(header)) {
            DeviceTrace(1, L"GetDatFiles: failed 2\n");
            DeviceTrace(5, L"GetDatFiles: end\n");
            return FALSE;
        }
    }
}

BOOL GetDatFile(const DatFileHeader& header)
{
    DeviceTrace(5, L"GetDatFile: start\n");
    DatFileHeader refused = {};
    if (header.Size > MaxIdFileSize) {
        // No ID file comes near this size: the word is a damaged link, and taking it would fill the
        // handheld's store. The file counts as failed, which ends the transfer.
        DeviceTrace(1, L"GetDatFile: failed 2\n");
        DeleteDatFile(header.Code);
        if (g_socket->SendDataEx(&refused, sizeof refused) != static_cast<int>(sizeof refused))
            DeviceTrace(1, L"GetDatFile: failed 4\n");
        DeviceTrace(5, L"GetDatFile: end\n");
        return FALSE;
    }
    BOOL ok = TRUE;
    HANDLE file = OpenDatFile(header.Code);
    if (file == INVALID_HANDLE_VALUE) {
        DeviceTrace(1, L"GetDatFile: failed 1\n");
        ok = FALSE;
    }
    std::vector<char> chunk(4096);
    DWORD received = 0;
    while (received < header.Size) {
        int want = static_cast<int>(header.Size - received < 4096 ? header.Size - received : 4096);
        if (g_socket->RecvDataEx(chunk.data(), want) != want) {
            DeviceTrace(1, L"GetDatFile: failed 2\n");
            ok = FALSE;
            break;
        }
        received += static_cast<DWORD>(want);
        if (file != INVALID_HANDLE_VALUE) {
            DWORD written = 0;
            if (!WriteFile(file, chunk.data(), static_cast<DWORD>(want), &written, nullptr) ||
                written != static_cast<DWORD>(want)) {
                DeviceTrace(1, L"GetDatFile: failed 3  %d\n", static_cast<int>(GetLastError()));
                CloseHandle(file);
                file = INVALID_HANDLE_VALUE;
                ok = FALSE;
            }
        }
    }
    if (file != INVALID_HANDLE_VALUE) {
        const bool mailFile = header.Code >= IDFileMailIn && header.Code <= IDFileMailDeleted;
        if (ok && mailFile && !MailTimesAfterAttachments().empty())
            ok = RestampMailIDFile(file, received);
        CloseHandle(file);
    }

    DatFileHeader answer = {};
    if (ok) {
        answer.Code = header.Code;
        answer.Size = received;
    } else {
        DeleteDatFile(header.Code);
    }
    if (g_socket->SendDataEx(&answer, sizeof answer) != static_cast<int>(sizeof answer))
        DeviceTrace(1, L"GetDatFile: failed 4\n");
    DeviceTrace(5, L"GetDatFile: end\n");
    return ok;
}

HANDLE OpenDatFile(int code)
{
    DeviceTrace(5, L"OpenDatFile: start\n");
    std::wstring folder = ProgramFolder();
    const std::wstring name = DatFileName(code);
    if (name.empty()) {
        DeviceTrace(1, L"OpenDatFile: failed 1  %d\n", code);
        return INVALID_HANDLE_VALUE;
    }
    std::wstring path = folder + name;
    HANDLE file = wince::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        DeviceTrace(1, L"OpenDatFile: failed 2  %d, %ls\n", static_cast<int>(GetLastError()), path.c_str());
    DeviceTrace(5, L"OpenDatFile: end\n");
    return file;
}

void DeleteDatFile(int code)
{
    DeviceTrace(5, L"DeleteDatFile: start\n");
    std::wstring folder = ProgramFolder();
    const std::wstring name = DatFileName(code);
    if (name.empty()) {
        DeviceTrace(1, L"DeleteDatFile: failed 1  %d\n", code);
        return;
    }
    std::wstring path = folder + name;
    if (!wince::DeleteFileW(path.c_str()))
        DeviceTrace(1, L"DeleteDatFile: failed 2  %d, %ls\n", static_cast<int>(GetLastError()), path.c_str());
    DeviceTrace(5, L"DeleteDatFile: end\n");
}
