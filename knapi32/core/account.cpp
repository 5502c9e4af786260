/*
 * Logs an account on through a transport library loaded at run time, keeps the connection, handle,
 * server information and paths that result, and answers the account's automation members from
 * them. The constructor runs the logon in a fixed order: load the library, fill its function
 * table, open, log on, turn the connection into a handle, check server and client versions, load
 * paths and make the root archive. Any exception undoes the partial state. CloseSession is the
 * teardown shared by Logoff, the destructor and Relogon, and Relogon repeats the logon on the same
 * function table. Free helpers lay out and measure show-record queries, and the flat exports at
 * the end reach the same object through OwnObject.
 */
#include "account.h"
#include "owners.h"
#include "core/outparams.h"
#include "errortexts.h"
#include "application.h"
#include "archive.h"
#include "archivelist.h"
#include "changecount.h"
#include "clientsettings.h"
#include "itemfactory.h"
#include "smallexports.h"
#include "requests.h"
#include "textconv.h"
#include "textroutines.h"
#include <cstdio>
#include <cstring>
#include <vector>

namespace knapi {

namespace {

const wchar_t kSource[] = L"NorixSOBJAPI.Account";
const char kCaption[] = "Kerno Orlenta";
const uint16_t kMinimumServerVersion = 2039;
const uint16_t kClientVersionCheckFrom = 1777;
const DWORD kDefaultClientVersion = 2105;
const UINT kVersionBoxStyle = 0x50010; // stop icon, foreground, topmost
const uint32_t kLogonContinues = 0x80000013;

// The version messages, by language index (German, English, French); each takes two numbers.
const char* const kServerTooOld[3] = {
    "Achtung!\n\nDieses Kerno Orlenta kann nicht mit einer \xE4lteren\nServerversion betrieben werden. Der "
    "ausgew\xE4hlte Server (%ld)\nentspricht nicht der minimal geforderten Version (%ld).\n",
    "Attention!\n\nThis Kerno Orlenta cannot be operated with an older\nserver version. The selected server "
    "(%ld) does not\ncorrespond to the minimum version required (%ld).",
    "Ce Kerno Orlenta ne peut pas \xEAtre utilis\xE9 avec une ancienne\nversion serveur. Le serveur "
    "s\xE9lectionn\xE9 (%ld) ne correspond pas\n\xE0 la version minimum n\xE9" "cessaire (%ld).",
};
const char* const kClientTooOld[3] = {
    "Achtung!\n\nDie Version Ihres Kerno Orlentas (%ld) entspricht\nnicht der aktuellen Version (%ld).\n\n"
    "Bitte f\xFChren Sie ein UpDate durch oder informieren\nSie Ihren Administrator.",
    "Attention!\n\nThe version of your Kerno Orlenta (%ld) does not\ncorrespond to the current version "
    "(%ld).\n\nPlease carry out an update or inform your\nadministrator.",
    "La version de votre Kerno Orlenta (%ld) ne correspond pas\n\xE0 la version actuelle (%ld).\n\nVeuillez "
    "effectuer une mise-\xE0-jour ou informez votre\nadministrateur.",
};

// The texts are kept in Windows-1252, the code page the messages were written in; the box shows them
// through the wide system call so that the umlauts survive any ANSI code page.
void ShowVersionMessage(const char* const texts[3], long first, long second)
{
    char text[512];
    // GetLanguageIndex must give 0, 1 or 2 to index the three texts; snprintf cuts a longer result
    // at 511 characters.
    snprintf(text, sizeof text, texts[GetLanguageIndex()], first, second);
    // Twice the size of the source, because an ANSI code page may need more than one byte for a
    // character that Windows-1252 holds in one.
    char converted[1024];
    wchar_t wide[512];
    MultiByteToWideChar(1252, 0, text, -1, wide, 512);
    WideCharToMultiByte(CP_ACP, 0, wide, -1, converted, sizeof converted, nullptr, nullptr);
    ShowClientMessageBox(nullptr, converted, kCaption, kVersionBoxStyle);
}

// Copies at most size-1 bytes and always terminates; a null text gives an empty string and size 0
// writes nothing. For example, size 4 and "hello" give "hel".
void CopyText(char* destination, size_t size, const char* text)
{
    if (!size) return;
    size_t n = text ? strnlen(text, size - 1) : 0;
    memcpy(destination, text ? text : "", n);
    destination[n] = 0;
}


// The value of a VARIANT argument, looking through one level of VT_BYREF.
const VARIANT& Deref(const VARIANT& v)
{
    // Only one level is looked through; a by-reference variant with a null pointer comes back
    // unchanged, so the callers' type switches refuse it.
    if (V_VT(&v) == (VT_VARIANT | VT_BYREF) && V_VARIANTREF(&v)) return *V_VARIANTREF(&v);
    return v;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Show-record queries

int ShowValueSize(uint32_t tag, const uint8_t* value)
{
    // Only the top six bits of the tag choose the size; the low 26 bits never matter here. For
    // example, tag 0x0C000005 gives kind 0x0C000000 and so 4 bytes.
    switch (tag & 0xFC000000u) {
    case 0x04000000u:
    case 0x18000000u:
        return 1;
    case 0x08000000u:
    case 0x1C000000u:
        return 2;
    case 0x0C000000u:
    case 0x20000000u:
    case 0x30000000u:
        return 4;
    case 0x10000000u:
    case 0x24000000u:
    case 0x28000000u:
        // Null-terminated kinds count their terminator, so "ab" gives 3; without a value the size
        // is 1.
        return value ? static_cast<int>(strlen(reinterpret_cast<const char*>(value))) + 1 : 1;
    case 0x2C000000u:
        // A counted block whose length byte is 0 is still taken as 1 byte, so a row walk always
        // moves forward.
        return value ? (value[0] ? value[0] : 1) : 1;
    default:
        return 0;
    }
}

int ShowRowLength(const uint32_t* tags, int tagCount, const uint8_t* row, int limit)
{
    int length = 0;
    // The walk stops at tagCount or at the first zero tag, whichever comes first.
    for (int i = 0; i < tagCount && tags[i]; ++i) {
        // Once the row has reached the end of the reply, the rest of the tags are not walked.
        if (length >= limit) return limit;
        uint32_t kind = tags[i] & 0xFC000000u;
        int size;
        if (kind == 0x10000000u || kind == 0x24000000u || kind == 0x28000000u) {
            // A text that runs past the reply ends at the reply's end.
            const uint8_t* end = static_cast<const uint8_t*>(memchr(row + length, 0, limit - length));
            size = end ? static_cast<int>(end - (row + length)) + 1 : limit - length;
        } else {
            size = ShowValueSize(tags[i], row + length);
        }
        length += size;
    }
    // A fixed-size value near the end can push length beyond limit; the result is clamped. For
    // example, limit 10, length 8 and a 4-byte value give 10, not 12.
    return length < limit ? length : limit;
}

int BuildShowRecQuery(uint8_t* out, int size, const char* folder, const uint32_t* tags, int tagCount,
                      const uint32_t* records, int recordCount, uint16_t serverVersion)
{
    // Record numbers go out as 4 bytes for a server version above 2030 and as 2 bytes otherwise;
    // on this little-endian platform the 2-byte copy takes each number's low half.
    const bool wide = serverVersion > 2030;
    size_t folderLength = folder ? strlen(folder) : 0;
    // Layout: folder text, NUL, one byte holding the tag byte count, the tags, one byte holding
    // the record count, then the records. For example, folder "AB", 2 tags and 3 wide records need
    // 2+1+1+8+1+12 = 25 bytes.
    size_t need = folderLength + 1 + 1 + 4 * static_cast<size_t>(tagCount) + 1 +
                  static_cast<size_t>(recordCount) * (wide ? 4 : 2);
    // The limits of 63 tags and 255 records keep both count bytes within one byte (4*63 = 252).
    if (tagCount < 0 || tagCount > 63 || recordCount < 0 || recordCount > 255 || need > static_cast<size_t>(size))
        return 0;
    uint8_t* p = out;
    memcpy(p, folder ? folder : "", folderLength);
    p += folderLength;
    *p++ = 0;
    *p++ = static_cast<uint8_t>(4 * tagCount);
    for (int i = 0; i < tagCount; ++i) {
        memcpy(p, &tags[i], 4);
        p += 4;
    }
    *p++ = static_cast<uint8_t>(recordCount);
    for (int i = 0; i < recordCount; ++i) {
        memcpy(p, &records[i], wide ? 4 : 2);
        p += wide ? 4 : 2;
    }
    return static_cast<int>(p - out);
}

// ---------------------------------------------------------------------------------------------------
// Logon

CAccount::CAccount(CApplication* application, const LogonTexts& texts)
    : CAutomationImpl<Account>(application ? static_cast<IDispatch*>(static_cast<IApplication*>(application)) : nullptr)
{
    // Cleared first so that the last error seen after a failed logon belongs to this logon.
    SetApiLastError(0);
    // Until the logon has opened the handle, the paths have none; they are registered for the flat
    // exports only once the account is complete.
    if (texts.server[0]) DiscoverArchiveRoot(m_paths.mapping, texts.server);

    // A non-empty kctl text always ends the logon before the library is loaded.
    if (texts.kctl[0]) {
        // A handed-in transport is not supported: nothing of the logon could work without it.
        throw CAccountLogonException{2, 0};
    }

    try {
        m_transport.library = LoadTransportLibrary();
        auto query = reinterpret_cast<KctlQueryProc>(
            reinterpret_cast<void*>(GetProcAddress(m_transport.library, "KctlQuery")));
        if (!query) throw CAccountLogonException{1, 0};
        // The table size is set before KctlQuery fills the table, and the login options go to the
        // library with it.
        m_transport.table.size = sizeof(KctlFunctionTable);
        m_transport.table.loginOptions = application ? application->LoginOptions() : 0;
        if (query(&m_transport.table) != 0) throw CAccountLogonException{2, 0};
        if (m_transport.table.Open(&m_transport.connection, 0) != 0) {
            // Zeroed so that the catch block does not close a connection that never opened.
            m_transport.connection = 0;
            throw CAccountLogonException{3, 0};
        }

        KctlLogonBlock block = {};
        block.size = sizeof block;
        CopyText(block.server, sizeof block.server, texts.server);
        CopyText(block.user, sizeof block.user, texts.user);
        CopyText(block.password, sizeof block.password, texts.password);
        // Without a command text the mechanism is "AUTH"; a given text is copied and cut to the
        // block's field.
        CopyText(block.mechanism, sizeof block.mechanism, texts.cmd[0] ? texts.cmd : "AUTH");
        KctlResult result = m_transport.table.Logon(m_transport.connection, &block);
        // The password copy is wiped right after the call, whatever the result.
        SecureZeroMemory(block.password, sizeof block.password);
        if (result != 0) {
            SetApiLastError(result);
            // kLogonContinues is accepted as a logon that went through; it stays the last error
            // and the value of command 21 is read if that command succeeds. Any other non-zero
            // result closes the connection and throws code 4 carrying the result.
            if (result != kLogonContinues) {
                m_transport.table.Close(m_transport.connection);
                // Cleared before the throw so the catch block does not close the connection a
                // second time.
                m_transport.connection = 0;
                throw CAccountLogonException{4, static_cast<int>(result)};
            }
            uint32_t value = 0;
            if (SendKctlCommand(21, &value, sizeof value, nullptr, 0) == 0) m_command21Value = value;
        }
        m_handle = KNAccountToHandle(&m_transport);
        if (!m_handle) throw CAccountLogonException{3, 0};
        m_paths.handle = m_handle;
        // The compare uses the copied mechanism text and ignores case. An anonymous logon stops
        // here without server information, user, version checks or root archive, so RootArchive
        // and UserObject stay NULL.
        if (_stricmp(block.mechanism, "ANONYMOUS") == 0) {
            RegisterAccountPaths(static_cast<Account*>(this), &m_paths);
            return;
        }

        memcpy(&m_serverInfo, GetServerInfoBlock(m_handle), sizeof m_serverInfo);
        m_user = MakeOwnUser(this);
        m_messageTracking = QBGetLong(m_handle, 5) != 0;
        // Without a server text, the archive root is found only now, from the server name the
        // handle reports.
        if (!texts.server[0]) DiscoverArchiveRoot(m_paths.mapping, m_serverInfo.name);

        uint16_t version = m_serverInfo.version;
        // A version of 0 skips the minimum check. For example, version 2035 shows the message with
        // 2035 and 2039 and throws code 5.
        if (version != 0 && version < kMinimumServerVersion) {
            ShowVersionMessage(kServerTooOld, version, kMinimumServerVersion);
            throw CAccountLogonException{5, static_cast<int>(0x80040013)};
        }
        // The client check runs only for servers above version 1777. For example, a server
        // requiring 2110 against the registry default of 2105 shows both numbers and throws code
        // 6.
        if (version > kClientVersionCheckFrom) {
            uint32_t required = QBGetLong(m_handle, 8);
            DWORD client = ReadClientRegDword("Core", "TestVIntern", kDefaultClientVersion);
            if (client < required) {
                ShowVersionMessage(kClientTooOld, static_cast<long>(client), static_cast<long>(required));
                throw CAccountLogonException{6, static_cast<int>(0x80040013)};
            }
        }

        // The first logon reads the archive root through the handle and drops its last character.
        LoadSessionPaths(true);
        MakeRootArchive();
        // When the archive root cannot be reached from this computer, the mapped root is cleared
        // and paths are used unmapped.
        if (PathExists(m_paths, m_paths.archiveRoot) == INVALID_FILE_ATTRIBUTES) {
            m_paths.mapping.rootLength = 0;
            m_paths.mapping.mapedRootDir[0] = 0;
        }
        // Reset so that get_Backend asks the server again for this session.
        m_backend = -1;
        RegisterAccountPaths(static_cast<Account*>(this), &m_paths);
    } catch (...) {
        // Nothing of a failed logon is handed out; the connection is given back here, the library
        // stays loaded as a later logon will need it again.
        ReleaseOwnUser(m_user);
        // Each release is guarded by its own null check, so the cleanup works from whichever step
        // threw.
        if (m_rootArchive) {
            m_rootArchive->InternalRelease();
            m_rootArchive = nullptr;
        }
        if (m_handle) {
            KNReleaseHandle(m_handle);
            m_handle = nullptr;
        }
        if (m_transport.connection) {
            m_transport.table.Close(m_transport.connection);
            m_transport.connection = 0;
        }
        throw;
    }
}

// Loads the Kerno root and archive root into m_paths; both are emptied first, so a failed query
// leaves an empty path and not a stale one.
void CAccount::LoadSessionPaths(bool stripArchiveRootSlash)
{
    m_paths.kernoRoot[0] = 0;
    m_paths.archiveRoot[0] = 0;
    QBGetSysPathA(m_handle, 30, m_paths.kernoRoot, sizeof m_paths.kernoRoot);
    if (stripArchiveRootSlash) {
        QBGetSysPathA(m_handle, 31, m_paths.archiveRoot, sizeof m_paths.archiveRoot);
        size_t n = strlen(m_paths.archiveRoot);
        // Whatever the last character is, it is removed; an empty path stays empty.
        if (n) m_paths.archiveRoot[n - 1] = 0;
    } else {
        // Relogon takes the archive root through transport command 3 instead, as it comes and
        // without dropping a character.
        uint32_t block[2] = {8, 31};
        char path[200] = {};
        if (SendKctlCommand(3, path, sizeof path, block, sizeof block) == 0) {
            path[sizeof path - 1] = 0;
            CopyText(m_paths.archiveRoot, sizeof m_paths.archiveRoot, path);
        }
    }
}

// Makes the parentless root archive over the archive root; under low memory nothing is made and
// m_rootArchive stays NULL.
void CAccount::MakeRootArchive()
{
    CArchive* root = new (std::nothrow) CArchive(nullptr, this, m_paths.archiveRoot, 1, -1);
    if (!root) return;
    // The root archive has no parent, yet a client that holds it must keep the account alive.
    root->SetLifetimeOwner(static_cast<Account*>(this));
    // The account's own reference, given back in CloseSession.
    root->InternalAddRef();
    m_rootArchive = root;
}

// Every step checks for NULL or 0 and clears what it released, so calling it after Logoff, in the
// destructor or in Relogon releases nothing twice. The handle goes first, the connection last.
void CAccount::CloseSession()
{
    if (m_handle) {
        KNReleaseHandle(m_handle);
        m_handle = nullptr;
        m_paths.handle = nullptr;
    }
    ReleaseOwnUser(m_user);
    if (m_rootArchive) {
        m_rootArchive->InternalRelease();
        m_rootArchive = nullptr;
    }
    if (m_transport.connection) {
        m_transport.table.Close(m_transport.connection);
        m_transport.connection = 0;
    }
}

CAccount::~CAccount()
{
    // Unregistered first, so the flat exports stop finding the paths before the handle they hold
    // is released.
    UnregisterAccountPaths(static_cast<Account*>(this));
    CloseSession();
    // The library goes last, because Close in CloseSession calls into its function table.
    if (m_transport.library) FreeLibrary(m_transport.library);
}

// Reuses the function table of the first logon; the Open check covers a table that was never
// filled.
void CAccount::Relogon()
{
    CloseSession();
    // Waits two seconds after closing before the new Open.
    Sleep(2000);
    SetApiLastError(0);
    if (!m_transport.table.Open || m_transport.table.Open(&m_transport.connection, 0) != 0) {
        m_transport.connection = 0;
        throw CAccountLogonException{3, 0};
    }
    KctlLogonBlock block = {};
    block.size = sizeof block;
    // The relogon uses the shared server name and "AUTH" with no user or password text.
    CopyText(block.server, sizeof block.server, SharedServerName);
    CopyText(block.mechanism, sizeof block.mechanism, "AUTH");
    KctlResult result = m_transport.table.Logon(m_transport.connection, &block);
    SetApiLastError(result);
    if (result != 0 && result != kLogonContinues) throw CAccountLogonException{4, static_cast<int>(result)};
    m_handle = KNAccountToHandle(&m_transport);
    if (!m_handle) throw CAccountLogonException{3, 0};
    m_paths.handle = m_handle;
    memcpy(&m_serverInfo, GetServerInfoBlock(m_handle), sizeof m_serverInfo);
    m_user = MakeOwnUser(this);
    LoadSessionPaths(false);
    MakeRootArchive();
    // Only the root length is cleared here, unlike in the constructor, which also empties the
    // mapped root directory.
    if (PathExists(m_paths, m_paths.archiveRoot) == INVALID_FILE_ATTRIBUTES) m_paths.mapping.rootLength = 0;
    uint32_t block16[2] = {8, 0};
    // Message tracking is taken from the second word of the block after command 16 succeeds; when
    // the command fails the earlier value stays.
    if (SendKctlCommand(16, nullptr, 0, block16, sizeof block16) == 0)
        m_messageTracking = block16[1] != 0;
    m_backend = -1;
}

// ---------------------------------------------------------------------------------------------------
// Internal operations

KctlResult CAccount::SendKctlCommand(uint32_t code, void* buffer1, int32_t length1, void* buffer2, int32_t length2)
{
    // A non-zero result, so callers that check for 0 treat a missing connection as a failed
    // command.
    if (!m_transport.connection || !m_transport.table.Command) return 0x80000001;
    // Each command that reaches the transport is counted; the early return above is not.
    CountTransportCommand();
    return m_transport.table.Command(m_transport.connection, code, buffer1, length1, buffer2, length2, 0);
}

int CAccount::GetRecordByKey(const char* key, int kind, uint32_t record, void* buffer, int size)
{
    if (!buffer || size <= 0) return 0;
    // The key is written into the caller's buffer, cut to its size, and the same buffer then
    // receives the record.
    CopyText(static_cast<char*>(buffer), static_cast<size_t>(size), key);
    return QBGetNewSysPartRecEx(m_handle, kind, static_cast<uint32_t>(-242), record, 0, buffer, size);
}

int CAccount::QueryShowRecords(void* reply, const char* folder, int kind, const uint32_t* records, int recordCount,
                               const uint32_t* tags, int tagCount, uint32_t flags, uint32_t* continuation,
                               uint32_t* status)
{
    uint8_t query[512];
    int length = BuildShowRecQuery(query, sizeof query, folder, tags, tagCount, records, recordCount, ServerVersion());
    // A query that does not fit 512 bytes, or whose tag or record counts are out of range, is
    // never sent and gives 0 rows.
    if (!length) return 0;
    // Bit 2 of the flags is always set on top of the caller's flags.
    return QBGetShowRecInfoEx(m_handle, kind, query, length, reply, flags | 2, continuation, status);
}

LRESULT CAccount::NotifyProgress(int done, int total)
{
    if (!m_progressWindow) return 0;
    // SendMessageA waits for the window to handle the message, so the listing pauses until the
    // window answers.
    return SendMessageA(m_progressWindow, m_progressMessage, static_cast<WPARAM>(done), static_cast<LPARAM>(total));
}

void CAccount::UserDisplayString(char* buffer, int size)
{
    if (!buffer || size <= 0) return;
    buffer[0] = 0;
    if (!m_user) return;
    // lstrcpynA cuts the text to size-1 characters and terminates it.
    lstrcpynA(buffer, UserDisplayText(m_user), size);
}

HRESULT CAccount::RaiseError(ErrorText text)
{
    // The error is raised with the account's interface and source text; the caller always gets
    // E_FAIL.
    RaiseAutomationError(IID_Account, text, kSource);
    return E_FAIL;
}

// ---------------------------------------------------------------------------------------------------
// Members

HRESULT CAccount::get_Parent(IDispatch** out) { return GetParentObject(out); }

HRESULT CAccount::get_Account(::Account** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = this;
    // The caller gets its own reference to this account.
    AddRef();
    return S_OK;
}

HRESULT CAccount::get_User(User** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // The output is set to NULL first, so on this error the caller sees no object.
    if (!m_user) return RaiseError(ErrorText::NoUserLoggedOn);
    return MakeUserCopy(m_user, out);
}

HRESULT CAccount::get_Kctl(Kctl** out)
{
    // There is never a transport object to hand out; the output is cleared only when it can be
    // written.
    if (IsWritablePointer(out)) *out = nullptr;
    return E_FAIL;
}

HRESULT CAccount::SpecialArchive(int type, Archive** out)
{
    *out = nullptr;
    // Types from 1000 up all give the job archive and skip the path lookup.
    if (type >= 1000) return MakeJobArchive(this, out);
    char path[MAX_PATH];
    GetSpecialArchivePath(m_paths, type, path, sizeof path);
    // An empty path counts as missing without asking the file system.
    DWORD attributes = path[0] ? PathExists(m_paths, path) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES) return RaiseError(ErrorText::ArchiveMissing);
    size_t n = strlen(path);
    // A trailing backslash is removed, so "X:\Arch\" becomes "X:\Arch".
    if (n && path[n - 1] == '\\') path[n - 1] = 0;
    CArchive* archive = new (std::nothrow) CArchive(static_cast<Account*>(this), this, path, attributes, -1);
    if (!archive) return E_OUTOFMEMORY;
    // The caller gets the one reference. This helper does not check `out`; GetSpecialArchive does
    // that before calling it.
    archive->AddRef();
    *out = archive;
    return S_OK;
}

HRESULT CAccount::GetSpecialArchive(KnArchiveTypes type, Archive** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    return SpecialArchive(static_cast<int>(type), out);
}

HRESULT CAccount::get_LocalAddressBook(AddressBook** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    return MakeLocalAddressBook(this, out);
}

HRESULT CAccount::get_PersonalAddressBook(AddressBook** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    ComRef<Archive> archive;
    // Type 106 is the special archive whose address book is returned.
    if (FAILED(SpecialArchive(106, archive.Out())) || !archive) return E_FAIL;
    return archive->get_AddressBook(out);
}

HRESULT CAccount::get_GlobalAddressBook(AddressBook** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    uint32_t block[2] = {8, 37};
    char path[512] = {};
    // The command's result is not checked; a failed command leaves the buffer empty, and that
    // gives the error below.
    SendKctlCommand(3, path, sizeof path, block, sizeof block);
    path[sizeof path - 1] = 0;
    DWORD attributes = path[0] ? PathExists(m_paths, path) : INVALID_FILE_ATTRIBUTES;
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return RaiseError(ErrorText::ArchiveRightsOrMissing);
    CArchive* archive = new (std::nothrow) CArchive(static_cast<Account*>(this), this, path, attributes, -1);
    if (!archive) return E_OUTOFMEMORY;
    archive->AddRef();
    // The archive is held only for the address book call.
    ComRef<CArchive> held(archive);
    return held->get_AddressBook(out);
}

HRESULT CAccount::get_ArchiveRoot(Archive** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = m_rootArchive;
    if (m_rootArchive) m_rootArchive->AddRef();
    return S_OK;
}

HRESULT CAccount::get_Description(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    ServerInfo info = {};
    // Asked again each time rather than taken from m_serverInfo; the last byte is forced to NUL in
    // case the name filled the field.
    QBGetServerInfo(m_handle, &info, sizeof info);
    info.name[sizeof info.name - 1] = 0;
    return OemOut(info.name, out);
}

HRESULT CAccount::ArchiveFromID(VARIANT id, Archive** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    const VARIANT& v = Deref(id);
    char path[MAX_PATH] = {};
    // A client's provider object, held for the call; the archive takes its own reference.
    ComRef<ISqlProvider> provider;
    switch (V_VT(&v)) {
    case VT_BSTR:
        // A null BSTR, or one of 260 or more characters, is refused before conversion.
        if (!V_BSTR(&v) || SysStringLen(V_BSTR(&v)) >= sizeof path) return RaiseError(ErrorText::BadParameterLower);
        WideToAnsi(path, V_BSTR(&v), sizeof path);
        break;
    case VT_UNKNOWN:
    case VT_DISPATCH: {
        // A client's provider stands in for the SQL access library; it names the archive folder itself.
        if (!provider.QueryFrom(V_UNKNOWN(&v), __uuidof(ISqlProvider))) return E_FAIL;
        char* given = provider->ArchivePath();
        if (!given) return RaiseError(ErrorText::BadParameterLower);
        const bool fits = strlen(given) < sizeof path;
        if (fits) strcpy(path, given);
        // The provider's text is freed on both paths, after the length check and the copy.
        CoTaskMemFree(given);
        if (!fits) return RaiseError(ErrorText::BadParameterLower);
        break;
    }
    default:
        return RaiseError(ErrorText::BadParameterLower);
    }
    // The folder's record carries the path as its file name; a path that cannot fit is refused rather
    // than cut.
    SendRec record = {};
    if (strlen(path) >= sizeof record) return RaiseError(ErrorText::BadParameterLower);
    DWORD attributes = PathExists(m_paths, path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return RaiseError(ErrorText::ArchiveMissing);
    char area[sizeof(SendRec)] = {};
    memcpy(area, path, strlen(path) + 1);
    // The directory call fills `area`, which begins as the path, with the folder's record; -1
    // means no record was returned.
    INT_PTR answer = QBDirectoryA(m_handle, 3, area, 0, 1);
    ComRef<CArchive> archive = ComRef<CArchive>::Share(
        new (std::nothrow) CArchive(static_cast<Account*>(this), this, path, attributes, -1));
    if (!archive) return E_OUTOFMEMORY;
    if (answer == -1) {
        // Without a record from the server, one is built from the path alone; if that fails, the
        // archive already made is released with `archive`.
        if (!SetSendRecString(&record, path, 3)) return RaiseError(ErrorText::BadParameterLower);
    } else {
        memcpy(&record, area, sizeof record);
    }
    // A provider's archive gets the record together with the provider; a path gives a plain
    // record.
    if (provider) archive->SetSqlRecord(record, provider.Get());
    else archive->SetRecord(record);
    *out = archive.Detach();
    return S_OK;
}

HRESULT CAccount::get_Resources(ResourceContainer** out) { return MakeResourceContainer(this, out); }

HRESULT CAccount::get_KernoRoot(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    uint32_t block[2] = {8, 30};
    char path[512] = {};
    // The command's result is not checked; the path is turned into a UNC path and then widened.
    SendKctlCommand(3, path, sizeof path, block, sizeof block);
    path[sizeof path - 1] = 0;
    char unc[512] = {};
    ServerPathToUnc(path, unc);
    wchar_t wide[512];
    AnsiToWide(wide, unc, 512);
    return WideOut(wide, out);
}

HRESULT CAccount::CreateAddressList(Addresses** out) { return MakeAddressList(this, out); }

HRESULT CAccount::get_Product(KnProductType* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    // The server's value indexes this table. For example, 0 gives 1 and 4 gives 2; 12 gives 11 and
    // any other value gives 0.
    static const int kProducts[] = {1, 3, 5, 4, 2, 6, 7, 9, 10, 8};
    uint32_t value = QBGetLong(m_handle, 2);
    int product = 0;
    if (value < sizeof kProducts / sizeof kProducts[0]) product = kProducts[value];
    else if (value == 12) product = 11;
    *out = static_cast<KnProductType>(product);
    return S_OK;
}

HRESULT CAccount::get_Backend(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    // The answer is cached only while a handle exists; -1 means not known yet.
    if (m_handle && m_backend != -1) {
        *out = m_backend;
        return S_OK;
    }
    if (m_handle) {
        uint8_t record[512] = {};
        QBGetNewSysPartRecEx(m_handle, 2003, static_cast<uint32_t>(-241), 0, 0, record, sizeof record);
        // The first byte of record 2003 is mapped as 1 to 1, 2 to 0 and 3 to 2; any other byte
        // falls through to the transport status.
        switch (record[0]) {
        case 1: m_backend = 1; break;
        case 2: m_backend = 0; break;
        case 3: m_backend = 2; break;
        default: break;
        }
        if (m_backend != -1) {
            *out = m_backend;
            return S_OK;
        }
    }
    KctlStatusBlock status = {};
    status.size = sizeof status;
    if (m_transport.connection && m_transport.table.Status) m_transport.table.Status(m_transport.connection, &status);
    *out = static_cast<LONG>(status.backend & ~2u);
    return S_OK;
}

HRESULT CAccount::Logoff()
{
    // The object lives on after Logoff, but its handle and connection are gone; CAccount2
    // overrides this to keep the session.
    CloseSession();
    return S_OK;
}

HRESULT CAccount::get_Jobs(MessageItems** out) { return MakeJobItems(this, out); }

HRESULT CAccount::GetArchive(BSTR name, Archive** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!name) return E_POINTER;
    char path[MAX_PATH] = {};
    // A name starting with two backslashes is used as a path; every other name is looked up on the
    // server as an archive name.
    if (name[0] == L'\\' && name[1] == L'\\') {
        WideToAnsi(path, name, sizeof path);
        LONG backend = 0;
        get_Backend(&backend);
        // With backend 1 the UNC path is turned into the server's form of the path before use.
        if (backend == 1) {
            char converted[MAX_PATH * 2] = {};
            UncToServerPath(path, converted);
            CopyText(path, sizeof path, converted);
        }
    } else {
        char oem[MAX_PATH] = {};
        WideToOem(oem, name, sizeof oem);
        std::vector<char> result(0x10000);
        // The answer buffer is 64 KB; its last byte is forced to NUL and an empty answer means
        // there is no such archive.
        QBDirectoryA(m_handle, 200, oem, reinterpret_cast<LONG_PTR>(result.data()), static_cast<int>(result.size()));
        result.back() = 0;
        if (!result[0]) return RaiseError(ErrorText::ArchiveMissing);
        CopyText(path, sizeof path, result.data());
    }
    DWORD attributes = PathExists(m_paths, path);
    // Here a path the file system does not find is reported as missing rights, not as a missing
    // archive.
    if (attributes == INVALID_FILE_ATTRIBUTES) return RaiseError(ErrorText::InsufficientArchiveRights);
    CArchive* archive = new (std::nothrow) CArchive(static_cast<Account*>(this), this, path, attributes, -1);
    if (!archive) return E_OUTOFMEMORY;
    archive->AddRef();
    *out = archive;
    return S_OK;
}

HRESULT CAccount::get_DeliveryTimes(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    uint8_t record[19] = {};
    QBGetNewSysRec(m_handle, 200, 0, record, sizeof record);
    uint16_t shift;
    // The 19-byte record holds four 16-bit times at bytes 1 to 8 and a 16-bit shift at bytes 17
    // and 18.
    memcpy(&shift, record + 17, 2);
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 4);
    if (!array) return E_OUTOFMEMORY;
    for (LONG i = 0; i < 4; ++i) {
        uint16_t v;
        memcpy(&v, record + 1 + 2 * i, 2);
        // Each time is shifted and wrapped to a day of 1440 minutes. For example, 1430 with shift
        // 60 gives 50; a time of 0 stays 0 whatever the shift.
        LONG minutes = v ? static_cast<LONG>((static_cast<uint32_t>(v) + shift) % 1440) : 0;
        SafeArrayPutElement(array, &i, &minutes);
    }
    VariantInit(out);
    V_VT(out) = VT_ARRAY | VT_I4;
    V_ARRAY(out) = array;
    return S_OK;
}

HRESULT CAccount::QueryServer(LONG value, VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = QBGetLong(m_handle, static_cast<int>(value)) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CAccount::Authenticate(VARIANT user, VARIANT password)
{
    VARIANT_BOOL authenticated = VARIANT_FALSE;
    get_IsAuthenticated(&authenticated);
    // An account that is already authenticated returns S_OK without looking at the arguments.
    if (authenticated) return S_OK;
    const VARIANT& u = Deref(user);
    const VARIANT& p = Deref(password);
    if (V_VT(&u) != VT_BSTR || V_VT(&p) != VT_BSTR) return RaiseError(ErrorText::InvalidParameter);
    // The export is looked up again on each call; a library without it raises
    // FunctionNotCompleted.
    auto authenticate = m_transport.library ? reinterpret_cast<KctlAuthenticateProc>(reinterpret_cast<void*>(
                                                  GetProcAddress(m_transport.library, "KctlAuthenticate")))
                                            : nullptr;
    if (!authenticate) return RaiseError(ErrorText::FunctionNotCompleted);
    char userText[200] = {};
    char passwordText[80] = {};
    // User and password are cut to 199 and 79 characters by the sizes of these buffers.
    if (V_BSTR(&u)) WideToAnsi(userText, V_BSTR(&u), sizeof userText);
    if (V_BSTR(&p)) WideToAnsi(passwordText, V_BSTR(&p), sizeof passwordText);
    KctlResult result = authenticate(m_transport.connection, userText, passwordText);
    SecureZeroMemory(passwordText, sizeof passwordText);
    if (result != 0) return RaiseError(ErrorText::CouldNotAuthenticate);
    return S_OK;
}

HRESULT CAccount::get_IsAuthenticated(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    KctlStatusBlock status = {};
    status.size = sizeof status;
    if (m_transport.connection && m_transport.table.Status) m_transport.table.Status(m_transport.connection, &status);
    *out = (status.flags & 1) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CAccount::ValidArchive(VARIANT query, VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = VARIANT_FALSE;
    const VARIANT& v = Deref(query);
    char path[MAX_PATH] = {};
    switch (V_VT(&v)) {
    case VT_I2:
        // The number is cut to 16 bits, so an I2 of -1 asks for type 65535.
        GetSpecialArchivePath(m_paths, static_cast<uint16_t>(V_I2(&v)), path, sizeof path);
        break;
    case VT_I4:
        GetSpecialArchivePath(m_paths, static_cast<uint16_t>(V_I4(&v)), path, sizeof path);
        break;
    case VT_BSTR:
        if (V_BSTR(&v)) WideToAnsi(path, V_BSTR(&v), sizeof path);
        break;
    default:
        // Any other argument type simply answers false; no error is raised.
        return S_OK;
    }
    if (path[0] && PathExists(m_paths, path) != INVALID_FILE_ATTRIBUTES) *out = VARIANT_TRUE;
    return S_OK;
}


HRESULT CAccount::get_Groups(AddressBook** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    return MakeGroupsAddressBook(this, out);
}

HRESULT CAccount::get_ProductName(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    char record[512] = {};
    // The record is read from the start; its last byte is forced to NUL before conversion.
    QBGetNewSysPartRecEx(m_handle, 2002, static_cast<uint32_t>(-241), 0, 0, record, sizeof record);
    record[sizeof record - 1] = 0;
    return OemOut(record, out);
}

HRESULT CAccount::get_BackendDescription(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    char record[512] = {};
    QBGetNewSysPartRecEx(m_handle, 2003, static_cast<uint32_t>(-241), 0, 0, record, sizeof record);
    record[sizeof record - 1] = 0;
    // The first byte is the backend code that get_Backend also reads; the text starts after it,
    // and a zero code gives E_FAIL with a NULL string.
    if (!record[0]) {
        *out = nullptr;
        return E_FAIL;
    }
    return OemOut(record + 1, out);
}

HRESULT CAccount::GetSystemProperty(KnSysProps property, VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    int path;
    switch (static_cast<int>(property)) {
    // Only properties 1 and 2 are known; each selects a system path number for QBGetSysPathA.
    case 1: path = 2128; break;
    case 2: path = 2127; break;
    default: return E_FAIL;
    }
    char text[260] = {};
    QBGetSysPathA(m_handle, path, text, sizeof text);
    text[sizeof text - 1] = 0;
    // The variant is initialised before conversion, so on failure the caller gets an empty
    // variant.
    VariantInit(out);
    BSTR value = nullptr;
    HRESULT hr = OemOut(text, &value);
    if (FAILED(hr)) return hr;
    V_VT(out) = VT_BSTR;
    V_BSTR(out) = value;
    return S_OK;
}


// ---------------------------------------------------------------------------------------------------
// The cached account of GetAccount

CAccount2::CAccount2(CApplication* application, const LogonTexts& texts) : CAccount(application, texts)
{
    // Runs only after the base logon has succeeded, so a failed logon never stores these texts;
    // each is cut to its field.
    CopyText(m_server, sizeof m_server, texts.server);
    CopyText(m_user, sizeof m_user, texts.user);
    CopyText(m_password, sizeof m_password, texts.password);
}

// Only the stored password is wiped; the base destructor runs after this and closes the session.
CAccount2::~CAccount2() { SecureZeroMemory(m_password, sizeof m_password); }

// Server and user are names and compare without regard to case; the password is compared exactly, so
// that a password in another case never reuses a logon it did not make.
bool CAccount2::Matches(const char* server, const char* user, const char* password) const
{
    // The password is compared first, and it is compared exactly.
    return strcmp(m_password, password) == 0 && _stricmp(m_user, user) == 0 && _stricmp(m_server, server) == 0;
}

} // namespace knapi

int __stdcall KNResetAccount(Account* account)
{
    // OwnObject gives NULL for an account that is not one of this library's objects.
    knapi::CAccount* object = knapi::OwnObject<knapi::CAccount>(account);
    if (!object) return 0;
    try {
        object->Relogon();
        return 1;
    } catch (const knapi::CAccountLogonException&) {
        return 0;
    }
}

char* __stdcall KNParsePath(Account* account, const char* path, char* out)
{
    knapi::CAccount* object = knapi::OwnObject<knapi::CAccount>(account);
    // Without an output buffer the NULL is returned as it is; otherwise the buffer is emptied
    // first, so every early return gives an empty string.
    if (!out) return out;
    out[0] = 0;
    if (!object || !path) return out;
    return knapi::ExpandPathMacros(object->Paths(), path, out, MAX_PATH);
}

int __stdcall KNCalculateAppointment(Account* account, const int32_t* window, const uint32_t* users, int count,
                                     char* out)
{
    if (out) out[0] = 0;
    knapi::CAccount* object = knapi::OwnObject<knapi::CAccount>(account);
    // `users` may be NULL only when `count` is 0 or less.
    if (!object || !window || !out || (count > 0 && !users)) return 0;
    // The lambda captures nothing, so it converts to a plain function pointer; the context passed
    // with it is the account's paths, and each path is localised in place.
    auto localize = [](void* context, char* path, size_t size) {
        knapi::LocalizePath(*static_cast<knapi::AccountPaths*>(context), path, path, size);
    };
    return knapi::CalculateAppointmentRequest(object->Handle(), window, users, count, out, localize, &object->Paths());
}
