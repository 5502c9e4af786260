// Directory requests with their multiplexer, the remote files of the server and the hand-over of
// finished job files.
#include "requestdata.h"
#include "requests.h"
#include "textconv.h"
#include "textroutines.h"
#include <shellapi.h>
#include <cstdio>

using knapi::ApiHandle;
using knapi::ApiLock;
using knapi::RequestTransaction;

namespace {

// Keeps only the low 16 bits for the block's 16-bit fields, so 70000 becomes 4464 and -1 becomes
// 65535.
uint16_t Low16(int value) { return static_cast<uint16_t>(value); }

// Shared body of QBDirectoryEx and DirectoryExCount. It sends request 36 with the type as
// sub-code, record and a in their fields and the caller's block as data, then copies the reply
// data into buffer. With count set it returns the reply's count field and zeroes count in the last
// reply, which BeginRequest is handed, and in the new block. Otherwise it returns the reply's
// record field. A null handle or an unanswered request gives 0.
uint32_t Directory(ApiHandle* handle, int type, const void* block, int blockLength, void* buffer, int bufferLength,
                   uint32_t record, uint32_t a, bool count)
{
    if (!handle) return 0;
    // The lock covers the reset of the count as well as the transaction, so no other request on
    // this handle can run between them.
    ApiLock lock(handle);
    if (count) handle->reply.count = 0;
    uint32_t result = 0;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            knapi::BeginRequest(q, last, 36, Low16(type));
            q.record = record;
            q.paramA = a;
            if (count) q.count = 0;
            // ClampSize brings the caller's signed blockLength into a size the copy can take.
            // Without a block, PutData gets a null source and the full data-area size.
            if (block) knapi::PutData(q, 0, block, knapi::ClampSize(blockLength));
            else knapi::PutData(q, 0, nullptr, kRequestDataSize);
        },
        [&](const RequestBlock& r) {
            // A null buffer skips the copy, but the result field is still read.
            if (buffer) knapi::CopyReplyData(buffer, knapi::ClampSize(bufferLength), r);
            result = count ? r.count : r.record;
        });
    return result;
}

// The transport part of an account logged on anonymously to a server, for one directory question.
// Whatever it opened is given back when it ends.
class AnonymousSession {
public:
    // Each step returns early when it fails, which leaves m_loggedOn false and transport() null.
    // m_opened is set only once Open succeeds, so the destructor closes only a connection that
    // exists. The logon result becomes the API's last error whether it succeeds or not.
    explicit AnonymousSession(const char* server)
    {
        m_transport.library = LoadLibraryA("RARIZ32.DLL");
        if (!m_transport.library) return;
        auto query = reinterpret_cast<KctlQueryProc>(
            reinterpret_cast<void*>(GetProcAddress(m_transport.library, "KctlQuery")));
        if (!query) return;
        m_transport.table.size = sizeof m_transport.table;
        if (query(&m_transport.table) != 0) return;
        if (m_transport.table.Open(&m_transport.connection, 0) != 0) return;
        m_opened = true;
        KctlLogonBlock block = {};
        block.size = sizeof block;
        // lstrcpynA cuts the server name to the block's field. A null server leaves the
        // zero-initialised field empty.
        if (server) lstrcpynA(block.server, server, sizeof block.server);
        lstrcpynA(block.mechanism, "ANONYMOUS", sizeof block.mechanism);
        KctlResult result = m_transport.table.Logon(m_transport.connection, &block);
        knapi::SetApiLastError(result);
        m_loggedOn = result == 0;
    }
    ~AnonymousSession()
    {
        // Close comes from the loaded library's table, so it has to run before FreeLibrary unloads
        // that code.
        if (m_opened) m_transport.table.Close(m_transport.connection);
        if (m_transport.library) FreeLibrary(m_transport.library);
    }
    // A copy would close the same connection and free the same library a second time.
    AnonymousSession(const AnonymousSession&) = delete;
    AnonymousSession& operator=(const AnonymousSession&) = delete;

    const knapi::AccountTransport* transport() const { return m_loggedOn ? &m_transport : nullptr; }

private:
    knapi::AccountTransport m_transport = {};
    bool m_opened = false;
    bool m_loggedOn = false;
};

// Handles type 302 of QBDirectoryA. It opens an anonymous session to the named server and makes a
// handle on its transport. It sends request 36 with sub-code 301, value and length in record and
// paramA and buffer as data, then copies the reply into the memory value points at. It returns the
// reply's record, or 0 when the logon or the handle fails.
INT_PTR DirectoryOfServer(const char* server, char* buffer, LONG_PTR value, int length)
{
    AnonymousSession session(server);
    if (!session.transport()) return 0;
    ApiHandle* handle = knapi::KNAccountToHandle(session.transport());
    if (!handle) return 0;
    uint32_t result = 0;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            knapi::BeginRequest(q, last, 36, 301);
            q.record = static_cast<uint32_t>(value);
            q.paramA = static_cast<uint32_t>(length);
            knapi::PutData(q, 0, buffer, static_cast<uint16_t>(length));
        },
        [&](const RequestBlock& r) {
            // Here value is taken as the caller's output buffer, and the low 16 bits of length are
            // its size.
            knapi::CopyReplyData(reinterpret_cast<void*>(value), static_cast<uint16_t>(length), r);
            result = r.record;
        });
    // The handle is released while the session still holds the transport open; the session closes
    // it only when it goes out of scope after this.
    knapi::KNReleaseHandle(handle);
    return result;
}

typedef HWND(WINAPI* HtmlHelpProc)(HWND, LPCSTR, UINT, DWORD_PTR);

// The help viewer's entry, loaded when first asked for: most callers never open help.
INT_PTR CallHtmlHelp(HWND window, const char* file, UINT command, DWORD_PTR data)
{
    // The static is set up once, and the library is never freed, so the pointer stays valid for
    // the life of the process. If loading fails the pointer stays null for good, and every call
    // returns 0 without trying again.
    static HtmlHelpProc proc = [] {
        HMODULE library = LoadLibraryA("hhctrl.ocx");
        return library ? reinterpret_cast<HtmlHelpProc>(reinterpret_cast<void*>(GetProcAddress(library, "HtmlHelpA")))
                       : nullptr;
    }();
    // Gives back the viewer's window handle as an integer, or 0 when the entry could not be
    // loaded.
    return proc ? reinterpret_cast<INT_PTR>(proc(window, file, command, data)) : 0;
}

// Builds the help file name from the language setting and the client folder, both read from the
// profile file. It falls back to the English file when the language file is missing. It then opens
// either the whole file or one numbered page of it, first through an external viewer process and
// then, if that fails to start, through the viewer entry in this process.
INT_PTR ShowHelp(char* buffer, LONG_PTR topic)
{
    char language[32];
    // Both settings come from one profile file. The two section names differ only in case, which
    // the profile API ignores.
    GetPrivateProfileStringA("COMMON", "LANGUAGE", "ENG", language, sizeof language, "ZARVO.INI");
    char folder[MAX_PATH];
    GetPrivateProfileStringA("Common", "ClientDirectory", "", folder, sizeof folder, "ZARVO.INI");
    char name[64];
    // snprintf cuts at 64 bytes, so a long language value cannot overrun name.
    snprintf(name, sizeof name, "KERNO%s.CHM", language);
    char file[MAX_PATH];
    if (folder[0]) knapi::AppendPath(file, folder, name);
    else lstrcpynA(file, name, sizeof file);
    // Only the language file is checked. The fallback is used without testing whether it exists.
    if (GetFileAttributesA(file) == INVALID_FILE_ATTRIBUTES) {
        if (folder[0]) knapi::AppendPath(file, folder, "KERNOENG.CHM");
        else lstrcpynA(file, "KERNOENG.CHM", sizeof file);
    }
    char target[MAX_PATH + 32];
    if (topic == -1) lstrcpynA(target, file, sizeof target);
    else snprintf(target, sizeof target, "%s::/html/%d.htm", file, static_cast<int>(topic));

    // With Shift held the caller only wants to see which page would open.
    if (GetKeyState(VK_SHIFT) & 0x8000) {
        MessageBoxA(nullptr, target, "Kerno Orlenta", MB_OK);
        return 0;
    }
    char command[MAX_PATH + 48];
    // target holds at most MAX_PATH+31 characters, so with the 7-character "hh.exe " prefix it
    // always fits in command.
    snprintf(command, sizeof command, "hh.exe %s", target);
    // WinExec returns a value below 32 when it fails, and only then is the in-process viewer
    // tried. The caller's buffer pointer is passed to it as the owner window.
    if (WinExec(command, SW_RESTORE) < 32)
        return CallHtmlHelp(reinterpret_cast<HWND>(buffer), target, 0, 0);
    return 0;
}

// Remote file requests leave every parameter but the sub-code and the data at 0.
void BeginRemote(RequestBlock& q, const RequestBlock& last, uint16_t sub, int32_t remote)
{
    // Every remote-file block is request 197 and carries the remote handle in its first four data
    // bytes. Operation parameters follow at offsets 4, 8 and 12. The fields are zeroed here, so
    // nothing an earlier request left in the handle's block travels with this one.
    knapi::BeginRequest(q, last, 197, sub);
    q.shortParam = 0;
    q.paramA = q.paramB = q.paramC = 0;
    q.count = 0;
    q.record = 0;
    q.subPart = 0;
    knapi::PutU32(q, 0, static_cast<uint32_t>(remote));
}

} // namespace

extern "C" {

// Returns the reply's record field.
uint32_t __stdcall QBDirectoryEx(ApiHandle* handle, int type, const void* block, int blockLength, void* buffer,
                                 int bufferLength, uint32_t record, uint32_t a)
{
    return Directory(handle, type, block, blockLength, buffer, bufferLength, record, a, false);
}

// Returns the reply's count field in place of the record.
uint32_t __stdcall DirectoryExCount(ApiHandle* handle, int type, const void* block, int blockLength, void* buffer,
                                    int bufferLength, uint32_t record, uint32_t a)
{
    return Directory(handle, type, block, blockLength, buffer, bufferLength, record, a, true);
}

// Types 302 and 500 to 502 are served here without treating first as an ApiHandle. Type 500 opens
// buffer with the shell's "open" verb and always returns 0. Type 501 passes value as owner window,
// buffer as file and length as command to the help viewer. Type 502 shows help page value. Every
// other type goes to DirectoryRequestA with first as the handle.
INT_PTR __stdcall QBDirectoryA(void* first, int type, char* buffer, LONG_PTR value, int length)
{
    switch (type) {
    case 302:
        return DirectoryOfServer(static_cast<const char*>(first), buffer, value, length);
    case 500:
        ShellExecuteA(nullptr, "open", buffer, nullptr, nullptr, SW_SHOWNORMAL);
        return 0;
    case 501:
        return CallHtmlHelp(reinterpret_cast<HWND>(value), buffer, static_cast<UINT>(length), 0);
    case 502:
        return ShowHelp(buffer, value);
    default:
        break;
    }
    return knapi::DirectoryRequestA(static_cast<ApiHandle*>(first), type, buffer, value, length, nullptr);
}

} // extern "C"

namespace knapi {

// Request 36 with the type as sub-code. What goes out depends on the type: 403 sends value bytes
// of buffer, so value is a length there, and 404 sends one SendRecImage. Types 301 and 400 to 499
// send the low 16 bits of length as bytes, and all other types send buffer as text. The result is
// always the reply's record. Types without a branch below copy nothing back. If the request goes
// unanswered, *sent is false and 0 is returned.
INT_PTR DirectoryRequestA(ApiHandle* handle, int type, char* buffer, LONG_PTR value, int length, bool* sent)
{
    char* valueBuffer = reinterpret_cast<char*>(value);
    uint16_t low = static_cast<uint16_t>(length);
    uint32_t result = 0;
    bool done = RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            knapi::BeginRequest(q, last, 36, Low16(type));
            q.record = static_cast<uint32_t>(value);
            q.paramA = static_cast<uint32_t>(length);
            // 403 and 404 are tested before the 400 to 499 range; moving the range test up would
            // send them with the wrong length.
            if (type == 403) knapi::PutData(q, 0, buffer, knapi::ClampSize(static_cast<int>(value)));
            else if (type == 404) knapi::PutData(q, 0, buffer, sizeof(knapi::SendRecImage));
            else if (type == 301 || (type >= 400 && type <= 499)) knapi::PutData(q, 0, buffer, low);
            else knapi::PutText(q, 0, buffer);
        },
        [&](const RequestBlock& r) {
            result = r.record;
            // Type 3 with length 1 copies the reply back as a SendRecImage into buffer.
            if (type == 3 && length == 1) knapi::CopyReplyData(buffer, sizeof(knapi::SendRecImage), r);
            else if (type == 5) knapi::CopyReplyText(buffer, kRequestDataSize, r);
            else if (type >= 200 && type <= 299) knapi::CopyReplyText(valueBuffer, kRequestDataSize, r);
            else if (type >= 300 && type <= 399) knapi::CopyReplyData(valueBuffer, low, r);
            else if (type == 403) knapi::CopyReplyData(buffer, knapi::ClampSize(static_cast<int>(value)), r);
            else if (type == 404) {
                // The length here is the one the reply states, and value may be null to skip the
                // copy.
                if (valueBuffer) knapi::CopyReplyData(valueBuffer, r.dataLength, r);
            } else if (type == 411) knapi::CopyReplyData(buffer, low, r);
        });
    if (sent) *sent = done;
    return result;
}

} // namespace knapi

extern "C" {

// The wide form sends nothing and always returns 0.
int __stdcall QBDirectoryW(void*, int, wchar_t*, LONG_PTR, int) { return 0; }

// Hands a finished job file over by dropping its last extension. It asks the server to rename the
// file and polls, through the file's UNC path, for the old name to disappear. If the file is still
// there and the server never accepted, it moves the file itself. It returns 1 after a local move,
// 0 if that fails, and otherwise the server's answer, even when the old file is still present.
int __stdcall QBRenameJobFileA(ApiHandle* handle, const char* path)
{
    if (!handle || !path) return 0;
    const char* dot = strrchr(path, '.');
    if (!dot) return 0;

    knapi::RenameRecord names = {};
    lstrcpynA(names.oldName, path, sizeof names.oldName);
    // The new name is the path up to the last dot. For "X\\J.TMP" the dot sits at index 3, so
    // newName becomes "X\\J". The stem is capped one short of the field, and the zeroed record
    // keeps it terminated.
    size_t stem = std::min(static_cast<size_t>(dot - path), sizeof names.newName - 1);
    memcpy(names.newName, path, stem);
    char oldUnc[MAX_PATH] = {};
    char newUnc[MAX_PATH] = {};
    knapi::ServerPathToUnc(names.oldName, oldUnc);
    knapi::ServerPathToUnc(names.newName, newUnc);

    int accepted = 0;
    bool exists = true;
    // The file is checked at most five times, 200 ms apart, and the loop stops as soon as the old
    // name is gone. Once the server has accepted the rename, it is not asked again.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (!accepted) accepted = QBRenameFile(handle, &names);
        exists = GetFileAttributesA(oldUnc) != INVALID_FILE_ATTRIBUTES;
        if (!exists) break;
        Sleep(200);
    }
    if (exists && !accepted) {
        // The server did not take the file: drop the extension ourselves so the job still runs.
        for (int attempt = 0; attempt < 10; ++attempt) {
            if (MoveFileA(oldUnc, newUnc)) return 1;
            Sleep(200);
        }
        return 0;
    }
    return accepted;
}

int __stdcall QBRenameJobFileW(ApiHandle* handle, const wchar_t* path)
{
    if (!path) return 0;
    char ansi[MAX_PATH];
    // The handle is checked by the ANSI form. The path is converted into a MAX_PATH buffer first.
    return QBRenameJobFileA(handle, knapi::WideToAnsi(ansi, path, sizeof ansi));
}

// Sub-code 1 with -1 in the handle slot. Mode, share and flags go at offsets 4, 8 and 12, and the
// path goes at the start of RemoteFileData's bytes. The remote handle is the first reply word, or
// -1 when the request goes unanswered.
int32_t __stdcall OpenRemoteFile(ApiHandle* handle, const char* path, uint32_t mode, uint32_t share, uint32_t flags)
{
    int32_t remote = -1;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            BeginRemote(q, last, 1, -1);
            knapi::PutU32(q, 4, mode);
            knapi::PutU32(q, 8, share);
            knapi::PutU32(q, 12, flags);
            knapi::PutText(q, offsetof(knapi::RemoteFileData, bytes), path);
        },
        [&](const RequestBlock& r) { remote = static_cast<int32_t>(knapi::ReplyU32(r, 0)); });
    return remote;
}

void __stdcall KNCloseFile(ApiHandle* handle, int32_t remote)
{
    // Sub-code 2. The reply is ignored, so a failed close is not reported.
    RequestTransaction(
        handle, [&](RequestBlock& q, const RequestBlock& last) { BeginRemote(q, last, 2, remote); },
        [](const RequestBlock&) {});
}

// Reads in pieces of at most kRemoteReadChunk, each a sub-code 3 request. It stops on an
// unanswered request or on a piece shorter than asked, which is taken as the end of the file. The
// lock spans all pieces, so no other request on the handle comes between them. The return value is
// the total number of bytes delivered. A null buffer still counts bytes but copies none.
uint32_t __stdcall KNReadFile(ApiHandle* handle, int32_t remote, void* buffer, uint32_t length)
{
    if (!handle) return 0;
    ApiLock lock(handle);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    uint32_t total = 0;
    while (total < length) {
        uint32_t chunk = std::min(length - total, knapi::kRemoteReadChunk);
        uint32_t delivered = 0;
        bool ok = RequestTransaction(
            handle,
            [&](RequestBlock& q, const RequestBlock& last) {
                BeginRemote(q, last, 3, remote);
                // The wanted size goes in word 4. Word 8 goes out as 0, and the reply carries the
                // delivered count in that same word.
                knapi::PutU32(q, 4, chunk);
                knapi::PutU32(q, 8, 0);
            },
            [&](const RequestBlock& r) {
                // The count comes from the server; more than was asked for would run past the buffer.
                delivered = std::min(knapi::ReplyU32(r, 8), chunk);
                if (out) knapi::CopyReplyData(out + total, delivered, r, offsetof(knapi::RemoteFileData, bytes));
            });
        if (!ok) break;
        total += delivered;
        // Asking for 2.5 pieces gives two full reads and then a half read. That half read ends the
        // loop whether it comes back full or short.
        if (delivered < chunk) break;
    }
    return total;
}

int32_t __stdcall KNSeekFile(ApiHandle* handle, int32_t remote, int32_t offset, uint32_t origin)
{
    int32_t position = -1;
    RequestTransaction(
        handle,
        [&](RequestBlock& q, const RequestBlock& last) {
            // Sub-code 5. The signed offset travels as its 32-bit pattern. The new position comes
            // back in reply word 8, or -1 when the request goes unanswered.
            BeginRemote(q, last, 5, remote);
            knapi::PutU32(q, 4, static_cast<uint32_t>(offset));
            knapi::PutU32(q, 8, origin);
        },
        [&](const RequestBlock& r) { position = static_cast<int32_t>(knapi::ReplyU32(r, 8)); });
    return position;
}

int32_t __stdcall KNFileLength(ApiHandle* handle, int32_t remote)
{
    int32_t size = -1;
    // Sub-code 6. The length comes back in reply word 8, or -1 when the request goes unanswered.
    RequestTransaction(
        handle, [&](RequestBlock& q, const RequestBlock& last) { BeginRemote(q, last, 6, remote); },
        [&](const RequestBlock& r) { size = static_cast<int32_t>(knapi::ReplyU32(r, 8)); });
    return size;
}

// The server offers no remote writing; the entry stays for callers that link it and get -1.
int32_t __stdcall KNWriteFile(ApiHandle* handle, int32_t, const void*, uint32_t)
{
    ApiLock lock(handle);
    return -1;
}

} // extern "C"
