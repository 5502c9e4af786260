// The logged-on user and the view of a user-list entry.
#include "items/users.h"
#include "owners.h"
#include "core/outparams.h"
#include "core/account.h"
#include "core/clientsettings.h"
#include "core/fieldobjects.h"
#include "core/requests.h"
#include "core/textconv.h"
#include "items/addresses.h"
#include "items/contactitem.h"
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace knapi {

namespace {

// kKindUser with a part number chooses the part that QBGetNewSysPartRecEx reads, and kThisUser is
// passed as the record for the logged-on user.
const int kKindUser = 32;
const uint32_t kPartMailAddress = 0;
const uint32_t kPartOutMailAddresses = 1;
const uint32_t kPartDisplayText = 5;
const uint32_t kThisUser = static_cast<uint32_t>(-1);
const uint16_t kDisplayTextVersion = 2070;
const int kPhoneNumberList = 7704;
const int kPersonalArchive = 100;
// Sizes of the local buffers; each buffer has one more byte for a terminator.
const int kNameChars = 80;
const int kMailAddressBytes = 300;
const int kOutMailBytes = 1024;
const int kUserRecordBytes = 512;
const int kPhoneReplyBytes = 512;
const int kSettingChars = 80;
// The notes of the user's card follow its record; a larger file is not a card this library wrote.
const DWORD kMaxCardNotes = 1 << 20;

// The pointer is checked for writability first, and the unsigned value's bits are stored as a
// LONG.
HRESULT LongOut(LONG* out, uint32_t value)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = static_cast<LONG>(value);
    return S_OK;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

} // namespace

// Choice: a reply starting with '!' gives the rest of the reply, otherwise a non-empty setting
// wins, otherwise the reply without its first character. Examples: "!0123" gives "0123"; "X0123"
// with setting "555" gives "555"; "X0123" with an empty setting gives "0123"; both empty give
// empty.
std::string ChoosePhoneNumber(const char* reply, const char* setting)
{
    reply = reply ? reply : "";
    setting = setting ? setting : "";
    if (reply[0] == '!') return reply + 1;
    if (setting[0]) return setting;
    if (!reply[0]) return std::string();
    return reply + 1;
}

std::vector<std::string> SplitOutMailAddresses(const char* text)
{
    std::vector<std::string> parts;
    if (!text) return parts;
    const char* p = text;
    while (true) {
        const char* end = p + strcspn(p, ",;");
        std::string part(p, end);
        if (part.find('@') != std::string::npos) {
            size_t first = 0;
            while (first < part.size() && IsBlank(part[first])) ++first;
            size_t last = part.size();
            while (last > first && IsBlank(part[last - 1])) --last;
            parts.push_back(part.substr(first, last - first));
        }
        if (!*end) break;
        p = end + 1;
    }
    return parts;
}

// The display text is the record up to its first tab, or the whole record when there is no tab.
std::string UserRecordDisplayText(const char* record)
{
    if (!record) return std::string();
    return std::string(record, strcspn(record, "\t"));
}

// ---------------------------------------------------------------------------------------------------
// CUser

CUser::CUser(CAccount* account) : CAutomationImpl(static_cast<::Account*>(account)), m_account(account)
{
    // Without an account or handle the fields keep their defaults.
    ApiHandle* handle = account ? account->Handle() : nullptr;
    if (!handle) return;
    m_id = QBGetUserID(handle);
    QBGetUNameA(handle, m_name, kNameChars);
    // m_name has room for kNameChars plus a terminator; the last slot is forced to zero so a name
    // that fills the buffer stays terminated.
    m_name[kNameChars] = 0;
    QBGetUOptions(handle, &m_trustees);
    // The display text is read only from servers of at least kDisplayTextVersion; otherwise it
    // stays empty.
    if (account->ServerVersion() >= kDisplayTextVersion) {
        char record[kUserRecordBytes + 1] = {};
        QBGetNewSysPartRecEx(handle, kKindUser, kPartDisplayText, kThisUser, 0, record, kUserRecordBytes);
        record[kUserRecordBytes] = 0;
        m_displayText = UserRecordDisplayText(record);
    }
}

// Copies the parent, account, id, trustees and the whole name buffer of the other user.
CUser::CUser(const CUser* other)
    : CAutomationImpl(other->Parent()), m_account(other->m_account), m_id(other->m_id), m_trustees(other->m_trustees)
{
    memcpy(m_name, other->m_name, sizeof m_name);
}

HRESULT CUser::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

HRESULT CUser::get_Name(BSTR* out) { return OemOut(m_name, out); }

HRESULT CUser::get_ID(LONG* out) { return LongOut(out, m_id); }

HRESULT CUser::get_Trustees(LONG* out) { return LongOut(out, m_trustees); }

void CUser::ReadMailAddress(char* buffer, int size) const
{
    // The whole buffer is zeroed and at most size - 1 bytes are requested, so the result is
    // terminated even when nothing is read.
    if (!buffer || size <= 0) return;
    memset(buffer, 0, static_cast<size_t>(size));
    if (m_account && m_account->Handle())
        QBGetNewSysPartRecEx(m_account->Handle(), kKindUser, kPartMailAddress, kThisUser, 0, buffer, size - 1);
    buffer[size - 1] = 0;
}

HRESULT CUser::get_MailAddress(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    char address[kMailAddressBytes + 1];
    ReadMailAddress(address, sizeof address);
    return OemOut(address, out);
}

HRESULT CUser::get_PhoneNumber(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    // The server answers with a text in the place of record numbers.
    uint32_t reply[kPhoneReplyBytes / 4 + 1] = {};
    if (m_account && m_account->Handle()) {
        RecordQuery query = {};
        // The count is in 4-byte elements, 128 of them; the extra element of the array keeps room
        // for the terminator written at byte 512.
        QBGetRecNosEx(m_account->Handle(), nullptr, kPhoneNumberList, reply, &query, kPhoneReplyBytes / 4);
    }
    char* text = reinterpret_cast<char*>(reply);
    text[kPhoneReplyBytes] = 0;
    char setting[kSettingChars + 1];
    // The client setting falls back to an empty string when it is not set.
    ReadClientRegString("Settings", "ECTFrom", "", setting, sizeof setting);
    return AnsiOut(ChoosePhoneNumber(text, setting).c_str(), out);
}

HRESULT CUser::get_VCard(AddressItem** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    CVCard* card = new (std::nothrow) CVCard(GetOuterDispatch(), m_account);
    if (!card) return E_OUTOFMEMORY;
    // This single reference is the one handed to the caller through out.
    card->AddRef();

    ComRef<Archive> personal;
    const KnArchiveTypes personalType = static_cast<KnArchiveTypes>(kPersonalArchive);
    if (m_account && SUCCEEDED(m_account->GetSpecialArchive(personalType, personal.Out())) && personal) {
        ComVariant id;
        HRESULT hr = personal->get_ID(&id.v);
        personal.Reset();
        char serverPath[MAX_PATH] = {}, path[MAX_PATH] = {};
        int n = -1;
        // %S writes the wide BSTR as 8-bit text, and a null BSTR counts as empty; a result that
        // would not fit leaves n out of range and skips the file.
        if (SUCCEEDED(hr) && V_VT(&id.v) == VT_BSTR)
            n = snprintf(serverPath, sizeof serverPath, "%S\\uservcf.adr", V_BSTR(&id.v) ? V_BSTR(&id.v) : L"");
        if (n > 0 && n < static_cast<int>(sizeof serverPath)) {
            m_account->LocalizePath(serverPath, path);
            FileHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
            if (file.IsOpen()) {
                AddressRecord record;
                DWORD got = 0;
                // Only a whole address record is used; a short file leaves the card empty.
                if (ReadFile(file.Get(), &record, sizeof record, &got, nullptr) && got == sizeof record) {
                    card->SetAddressRecord(record, -1);
                    DWORD size = GetFileSize(file.Get(), nullptr);
                    if (size != INVALID_FILE_SIZE && size > sizeof record) {
                        DWORD rest = size - sizeof record;
                        // Notes are capped at kMaxCardNotes bytes, then converted from OEM to
                        // UTF-16 and stored only when the string could be allocated.
                        if (rest > kMaxCardNotes) rest = kMaxCardNotes;
                        std::vector<char> notes(rest + 1, 0);
                        DWORD read = 0;
                        if (ReadFile(file.Get(), notes.data(), rest, &read, nullptr) && read) {
                            notes[read] = 0;
                            std::vector<wchar_t> wide(read + 1);
                            OemToWide(wide.data(), notes.data(), static_cast<int>(read + 1));
                            ComBstr text;
                            text.Reset(SysAllocString(wide.data()));
                            if (text) card->put_Notes(text.Get());
                        }
                    }
                }
                // The handle is closed before LoadUserFieldsFromFile reads the same path.
                file.Close();
                card->LoadUserFieldsFromFile(path);
            }
        }
    } else {
        // A user without a personal archive has an empty card; that is no failure.
        SetErrorInfo(0, nullptr);
    }
    *out = card;
    return S_OK;
}

HRESULT CUser::get_OutMailAddresses(Addresses** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    CAddresses* list = new (std::nothrow) CAddresses(GetOuterDispatch(), m_account);
    if (!list) return E_OUTOFMEMORY;
    list->AddRef();
    char text[kOutMailBytes + 1] = {};
    // A reply carries no more than one block's data, and a request may not ask for more than that.
    const int wanted = kOutMailBytes < kRequestDataSize ? kOutMailBytes : kRequestDataSize;
    if (m_account && m_account->Handle())
        QBGetNewSysPartRecEx(m_account->Handle(), kKindUser, kPartOutMailAddresses, kThisUser, 0, text, wanted);
    text[kOutMailBytes] = 0;
    // Each address is added with the user's name as its display name.
    for (const std::string& address : SplitOutMailAddresses(text)) list->AddNameAndEMail(address.c_str(), m_name);
    *out = list;
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// CLocalUser

CLocalUser::CLocalUser(IDispatch* parent, CAccount* account, uint32_t connectionCount)
    : CAutomationImpl(parent), m_connectionCount(connectionCount), m_account(account)
{
}

HRESULT CLocalUser::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

HRESULT CLocalUser::get_ConnectionCount(LONG* out) { return LongOut(out, m_connectionCount); }

// A local user has no phone number, so the property is always an empty string.
HRESULT CLocalUser::get_PhoneNumber(BSTR* out) { return WideOut(L"", out); }

} // namespace knapi
