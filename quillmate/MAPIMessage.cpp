/*
 * Wraps one MAPI message, held in m_message, for reading and writing the mail fields that are
 * synchronised. Each getter reads one property and frees MAPI's buffer; on failure it traces and
 * returns a neutral value such as an empty text, a zero time or priority 1. Setters build property
 * values with TextValue and LongValue and write them one at a time through SetOne. Body and
 * attachment data go through streams, and recipients through an address list built by
 * ModifyRecipientList. Release drops the message, after which the methods that call m_message
 * directly cannot be used.
 */
#include "MAPIMessage.h"
#include "devicetrace.h"
#include <cstring>
#include <new>

namespace {

// A failed step of AttachFile also goes to the debugger with the place it failed.
void DebugFailure(HRESULT hr, const char* file, int line)
{
    // The count leaves room for the last character, which is set to zero afterwards, since
    // _snwprintf does not end a text that fills the count.
    wchar_t text[512];
    _snwprintf(text, sizeof text / sizeof text[0] - 1, L"CEMAPI: FAILED(%x)at %hs:%d\n", static_cast<unsigned>(hr), file,
               line);
    text[sizeof text / sizeof text[0] - 1] = L'\0';
    OutputDebugStringW(text);
}

SPropValue TextValue(ULONG tag, const std::wstring& text)
{
    // The value points into text's own buffer, so it is only good while text lives unchanged.
    SPropValue v = {};
    v.ulPropTag = tag;
    v.Value.lpszW = const_cast<LPWSTR>(text.c_str());
    return v;
}

SPropValue LongValue(ULONG tag, LONG value)
{
    SPropValue v = {};
    v.ulPropTag = tag;
    v.Value.l = value;
    return v;
}

} // namespace

// ---- Getters

std::wstring CMAPIMessage::GetMessageID()
{
    // The ID is the first 16 bytes of the entry ID read as a GUID and written in its braced
    // 38-character form; a shorter entry ID gives an empty text.
    LPSPropValue id = MAPIGetProperty(m_message, PR_ENTRYID, L"PR_ENTRYID");
    if (!id || id->Value.bin.cb < sizeof(GUID)) {
        MAPIFreeBuffer(id);
        DeviceTrace(1, L"CMAPIMessage::GetMessageID failed\n");
        return L"";
    }
    GUID guid;
    memcpy(&guid, id->Value.bin.lpb, sizeof guid);
    MAPIFreeBuffer(id);
    wchar_t text[39];
    if (StringFromGUID2(guid, text, 39) == 0) {
        DeviceTrace(1, L"CMAPIMessage::GetMessageID failed\n");
        return L"";
    }
    return text;
}

FILETIME CMAPIMessage::LocalTimeOf(ULONG tag, const wchar_t* propText, const wchar_t* failure)
{
    // A missing property and a failed conversion both give the zero FILETIME.
    FILETIME local = {0, 0};
    LPSPropValue v = MAPIGetProperty(m_message, tag, propText);
    if (!v) {
        DeviceTrace(1, L"%s\n", failure);
        return local;
    }
    FILETIME utc = v->Value.ft;
    MAPIFreeBuffer(v);
    if (!FileTimeToLocalFileTime(&utc, &local)) {
        DeviceTrace(1, L"%s\n", failure);
        return FILETIME{0, 0};
    }
    return local;
}

FILETIME CMAPIMessage::GetDeliveryTime()
{
    return LocalTimeOf(PR_MESSAGE_DELIVERY_TIME, L"PR_MESSAGE_DELIVERY_TIME", L"CMAPIMessage::GetDeliveryTime failed");
}

FILETIME CMAPIMessage::GetLastModificationTime()
{
    return LocalTimeOf(PR_LAST_MODIFICATION_TIME, L"PR_LAST_MODIFICATION_TIME",
                        L"CMAPIMessage::GetLastModificationTime failed");
}

std::wstring CMAPIMessage::GetText(ULONG tag, const wchar_t* propText, const wchar_t* failure)
{
    LPSPropValue v = MAPIGetProperty(m_message, tag, propText);
    if (!v) {
        DeviceTrace(1, L"%s\n", failure);
        return L"";
    }
    // A property without text gives an empty string rather than a null pointer.
    std::wstring text = v->Value.lpszW ? v->Value.lpszW : L"";
    MAPIFreeBuffer(v);
    return text;
}

std::wstring CMAPIMessage::GetSubject()
{
    return GetText(PR_SUBJECT_W, L"PR_SUBJECT", L"CMAPIMessage::GetSubject failed");
}

std::wstring CMAPIMessage::GetSenderName()
{
    return GetText(PR_SENDER_NAME_W, L"PR_SENDER_NAME", L"CMAPIMessage::GetSenderName failed");
}

std::wstring CMAPIMessage::GetOnlySenderEmail()
{
    std::wstring sender =
        GetText(PR_SENDER_EMAIL_ADDRESS_W, L"PR_SENDER_EMAIL_ADDRESS", L"CMAPIMessage::GetOnlySenderEmail failed");
    // The address is what lies between the first '<' and the next '>': "N <a@b>" gives "a@b",
    // while a bare "a@b" without brackets gives an empty text.
    size_t open = sender.find(L'<');
    if (open == std::wstring::npos) return L"";
    size_t close = sender.find(L'>', open);
    // An opening bracket without its closing one gives no address rather than half of one.
    if (close == std::wstring::npos) return L"";
    return sender.substr(open + 1, close - open - 1);
}

BYTE CMAPIMessage::GetPriority()
{
    LPSPropValue v = MAPIGetProperty(m_message, PR_IMPORTANCE, L"PR_IMPORTANCE");
    if (!v) {
        DeviceTrace(1, L"CMAPIMessage::GetPriority failed\n");
        return 1;
    }
    // Only the low byte of the importance is kept, matching what SetPriority writes, and 1 stands
    // for a property that cannot be read.
    BYTE priority = static_cast<BYTE>(v->Value.l & 0xFF);
    MAPIFreeBuffer(v);
    return priority;
}

DWORD CMAPIMessage::GetMessageFlags()
{
    LPSPropValue v = MAPIGetProperty(m_message, PR_MESSAGE_FLAGS, L"PR_MESSAGE_FLAGS");
    if (!v) {
        DeviceTrace(1, L"CMAPIMessage::GetMessageFlags failed\n");
        return 0;
    }
    // Of all the flags, only the read bit is returned.
    DWORD flags = static_cast<DWORD>(v->Value.l) & MSGFLAG_READ;
    MAPIFreeBuffer(v);
    return flags;
}

bool CMAPIMessage::HasAttachments()
{
    LPSPropValue v = MAPIGetProperty(m_message, PR_HASATTACH, L"PR_HASATTACH");
    if (!v) return false;
    // A value of any other type, such as an error value, counts as no attachments.
    bool has = PROP_TYPE(v->ulPropTag) == PT_BOOLEAN && v->Value.b != 0;
    MAPIFreeBuffer(v);
    return has;
}

std::wstring CMAPIMessage::GetBody()
{
    IUnknown* opened = nullptr;
    HRESULT hr = m_message->OpenProperty(PR_BODY_W, &IID_IStream, 0, 0, &opened);
    if (FAILED(hr) || !opened) {
        DeviceTrace(1, L"CMAPIMessage::GetBody 1 failed %X\n", static_cast<unsigned>(hr));
        return L"";
    }
    IStream* stream = static_cast<IStream*>(opened);
    STATSTG stat;
    hr = stream->Stat(&stat, STATFLAG_NONAME);
    if (FAILED(hr)) {
        DeviceTrace(1, L"CMAPIMessage::GetBody 2 failed %X\n", static_cast<unsigned>(hr));
        stream->Release();
        return L"";
    }
    // Only the low 32 bits of the stream's size are used. An empty body returns at once, and a
    // failed allocation gives an empty body.
    ULONG size = stat.cbSize.LowPart;
    if (size == 0) {
        stream->Release();
        return L"";
    }
    BYTE* buffer = new (std::nothrow) BYTE[size + 2];
    if (!buffer) {
        stream->Release();
        return L"";
    }
    ULONG read = 0;
    hr = stream->Read(buffer, size, &read);
    std::wstring body;
    if (FAILED(hr)) {
        DeviceTrace(1, L"CMAPIMessage::GetBody 3 failed %X\n", static_cast<unsigned>(hr));
    } else {
        if (read > size) read = size;
        buffer[read] = 0;
        buffer[read + 1] = 0;
        // The bytes read may end in half a character; the text ends at the first zero character.
        std::wstring text(read / sizeof(wchar_t), L'\0');
        // Worked example: 7 bytes read make 3 characters, and a zero in the second of them leaves
        // a body of one character.
        if (!text.empty()) memcpy(&text[0], buffer, text.size() * sizeof(wchar_t));
        body = text.c_str();
    }
    stream->Release();
    delete[] buffer;
    return body;
}

BOOL CMAPIMessage::GetRecipients(std::vector<MailRecipient>& recipients)
{
    IMAPITable* table = nullptr;
    HRESULT hr = m_message->GetRecipientTable(MAPI_UNICODE, &table);
    if (FAILED(hr) || !table) {
        DeviceTrace(1, L"CMAPIMessage::GetRecipients failed\n");
        return FALSE;
    }
    // The table is handed to ReadRecipientTable, which fills the list; when the table cannot be
    // opened, FALSE is returned with the list untouched.
    return ReadRecipientTable(table, recipients);
}

BOOL CMAPIMessage::GetAttachments(std::vector<MAPIAttachmentRow>& rows)
{
    IMAPITable* table = nullptr;
    HRESULT hr = m_message->GetAttachmentTable(0, &table);
    if (FAILED(hr) || !table) {
        DeviceTrace(1, L"CMAPIMessage::GetAttachments failed %X\n", static_cast<unsigned>(hr));
        return FALSE;
    }
    return ReadAttachmentTable(table, rows);
}

HRESULT CMAPIMessage::OpenAttach(ULONG number, IAttach** attach)
{
    HRESULT hr = m_message->OpenAttach(number, nullptr, 0, attach);
    if (FAILED(hr)) DeviceTrace(1, L"CMAPIMessage::OpenAttach failed %X\n", static_cast<unsigned>(hr));
    return hr;
}

// ---- Setters

BOOL CMAPIMessage::SetOne(const SPropValue& value, const wchar_t* failure)
{
    // SetProps takes a non-const array, so the value is copied; the failure text is a format whose
    // %X receives the HRESULT.
    SPropValue v = value;
    HRESULT hr = m_message->SetProps(1, &v, nullptr);
    if (FAILED(hr)) {
        DeviceTrace(1, failure, static_cast<unsigned>(hr));
        return FALSE;
    }
    return TRUE;
}

BOOL CMAPIMessage::SetPriority(int priority)
{
    // The priority is cut to its low byte, so 258 is stored as 2.
    return SetOne(LongValue(PR_IMPORTANCE, priority & 0xFF), L"CMAPIMessage::SetPriority failed %X\n");
}

BOOL CMAPIMessage::SetMessageFlags(DWORD flags)
{
    return SetOne(LongValue(PR_MESSAGE_FLAGS, static_cast<LONG>(flags)), L"CMAPIMessage::SetMessageFlags failed %X\n");
}

BOOL CMAPIMessage::SetDeliveryTime(const FILETIME& time)
{
    // The getter turns the stored time into local time, so the local time given here is stored
    // turned back; otherwise every write would move the time by the zone's offset.
    FILETIME utc;
    if (!LocalFileTimeToFileTime(&time, &utc)) {
        DeviceTrace(1, L"CMAPIMessage::SetDeliveryTime failed %X\n", static_cast<unsigned>(HRESULT_FROM_WIN32(::GetLastError())));
        return FALSE;
    }
    SPropValue v = {};
    v.ulPropTag = PR_MESSAGE_DELIVERY_TIME;
    v.Value.ft = utc;
    return SetOne(v, L"CMAPIMessage::SetDeliveryTime failed %X\n");
}

BOOL CMAPIMessage::SetSubject(const std::wstring& text)
{
    return SetOne(TextValue(PR_SUBJECT_W, text), L"CMAPIMessage::SetSubject failed %X\n");
}

BOOL CMAPIMessage::SetSenderName(const std::wstring& text)
{
    return SetOne(TextValue(PR_SENDER_NAME_W, text), L"CMAPIMessage::SetSenderName failed %X\n");
}

BOOL CMAPIMessage::SetSenderEmail(const std::wstring& text)
{
    return SetOne(TextValue(PR_SENDER_EMAIL_ADDRESS_W, text), L"CMAPIMessage::SetSenderEmail failed %X\n");
}

BOOL CMAPIMessage::SetBody(const std::wstring& text)
{
    IUnknown* opened = nullptr;
    HRESULT hr = m_message->OpenProperty(PR_BODY_W, nullptr, 0, MAPI_CREATE | MAPI_MODIFY, &opened);
    if (FAILED(hr) || !opened) {
        DeviceTrace(1, L"CMAPIMessage::SetBody failed %X\n", static_cast<unsigned>(hr));
        return FALSE;
    }
    IStream* stream = static_cast<IStream*>(opened);
    ULONG written = 0;
    // The terminating NUL is written too, so "ab" gives 6 bytes.
    hr = stream->Write(text.c_str(), static_cast<ULONG>((text.size() + 1) * sizeof(wchar_t)), &written);
    stream->Release();
    return SUCCEEDED(hr) ? TRUE : FALSE;
}

bool CMAPIMessage::SetRecipients(const std::vector<MailRecipient>& recipients)
{
    // Flags 0 replace the message's recipients: an updated mail must not keep the ones it had
    // besides the new list.
    return ModifyRecipientList(0, recipients);
}

bool CMAPIMessage::AddRecipients(const std::vector<MailRecipient>& recipients)
{
    // Only recipients that match no present one in type, address and display name together are
    // added, and when the present list cannot be read, all of them are. Repeats within the new
    // list itself are kept.
    std::vector<MailRecipient> had;
    if (!GetRecipients(had)) had.clear();
    std::vector<MailRecipient> added;
    for (const MailRecipient& r : recipients) {
        bool known = false;
        for (const MailRecipient& h : had)
            if (h.Type == r.Type && h.Address == r.Address && h.DisplayName == r.DisplayName) known = true;
        if (!known) added.push_back(r);
    }
    return ModifyRecipientList(MODRECIP_ADD, added);
}

bool CMAPIMessage::ModifyRecipientList(ULONG flags, const std::vector<MailRecipient>& recipients)
{
    LPADRLIST list = nullptr;
    // The list is zeroed so that cEntries counts from 0 and grows with each entry built. freeAll
    // therefore frees only the property arrays allocated so far, whether it runs after a failed
    // allocation or after ModifyRecipients.
    SCODE sc = MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(recipients.size())), reinterpret_cast<void**>(&list));
    if (FAILED(sc)) {
        DeviceTrace(1, L"CMAPIMessage::SetRecipients failed %X\n", static_cast<unsigned>(sc));
        return false;
    }
    memset(list, 0, CbNewADRLIST(recipients.size()));
    auto freeAll = [&]() {
        for (ULONG i = 0; i < list->cEntries; ++i) MAPIFreeBuffer(list->aEntries[i].rgPropVals);
        MAPIFreeBuffer(list);
    };
    for (const MailRecipient& r : recipients) {
        LPSPropValue values = nullptr;
        sc = MAPIAllocateBuffer(3 * sizeof(SPropValue), reinterpret_cast<void**>(&values));
        if (FAILED(sc)) {
            DeviceTrace(1, L"CMAPIMessage::SetRecipients 2 failed %X\n", static_cast<unsigned>(sc));
            freeAll();
            return false;
        }
        memset(values, 0, 3 * sizeof(SPropValue));
        // The texts point into the recipients' strings, which outlive the ModifyRecipients call.
        values[0] = LongValue(PR_RECIPIENT_TYPE, r.Type);
        values[1] = TextValue(PR_DISPLAY_NAME_W, r.DisplayName);
        values[2] = TextValue(PR_EMAIL_ADDRESS_W, r.Address);
        ADRENTRY& entry = list->aEntries[list->cEntries++];
        entry.cValues = 3;
        entry.rgPropVals = values;
    }
    HRESULT hr = m_message->ModifyRecipients(flags, list);
    freeAll();
    if (FAILED(hr)) {
        DeviceTrace(1, L"CMAPIMessage::SetRecipients 3 failed %X\n", static_cast<unsigned>(hr));
        return false;
    }
    return true;
}

HRESULT CMAPIMessage::DeleteAllAttachments()
{
    // A message without attachments returns 0 without opening the table.
    if (!HasAttachments()) {
        DeviceTrace(5, L"CMAPIMessage::DeleteAllAttachments message has no attachments\n");
        return 0;
    }
    IMAPITable* table = nullptr;
    HRESULT hr = m_message->GetAttachmentTable(0, &table);
    if (FAILED(hr) || !table) {
        DeviceTrace(1, L"CMAPIMessage::DeleteAllAttachments GetAttachmentTable failed %X\n", static_cast<unsigned>(hr));
        return hr;
    }
    for (;;) {
        LPSRowSet rows = nullptr;
        // Attachments are removed one row at a time until the table gives no more rows. A failure
        // stops the loop and its HRESULT is returned, while running out of rows ends with the last
        // success.
        hr = table->QueryRows(1, 0, &rows);
        if (FAILED(hr)) {
            DeviceTrace(1, L"CMAPIMessage::DeleteAllAttachments 1 failed %X\n", static_cast<unsigned>(hr));
            break;
        }
        if (!rows || rows->cRows == 0) {
            FreeProws(rows);
            break;
        }
        // The attachment number is the row's first column, or 0 when the row has none.
        ULONG number = rows->aRow[0].cValues ? rows->aRow[0].lpProps[0].Value.ul : 0;
        FreeProws(rows);
        hr = m_message->DeleteAttach(number, 0, nullptr, 0);
        if (FAILED(hr)) {
            DeviceTrace(1, L"CMAPIMessage::DeleteAllAttachments 4 failed %X\n", static_cast<unsigned>(hr));
            break;
        }
    }
    table->Release();
    return hr;
}

HRESULT CMAPIMessage::AttachFile(const std::wstring& fileName, const void* data, ULONG size)
{
    IAttach* attach = nullptr;
    ULONG number = 0;
    // Each step runs only when the one before succeeded: create, set name and size, open the data
    // stream, write, commit. The HRESULT returned is that of the first failure, or of the commit;
    // a create that succeeds without an attachment gives E_FAIL.
    HRESULT hr = m_message->CreateAttach(nullptr, 0, &number, &attach);
    if (FAILED(hr) || !attach) {
        DeviceTrace(1, L"CMAPIMessage::AttachFile 1 failed %X\n", static_cast<unsigned>(hr));
        DebugFailure(hr, __FILE__, __LINE__);
        return FAILED(hr) ? hr : E_FAIL;
    }
    SPropValue props[2] = {TextValue(PR_ATTACH_FILENAME_W, fileName), LongValue(PR_ATTACH_SIZE, static_cast<LONG>(size))};
    IStream* stream = nullptr;
    hr = attach->SetProps(2, props, nullptr);
    if (FAILED(hr)) {
        DeviceTrace(1, L"CMAPIMessage::AttachFile 2 failed %X\n", static_cast<unsigned>(hr));
        DebugFailure(hr, __FILE__, __LINE__);
    } else {
        IUnknown* opened = nullptr;
        hr = attach->OpenProperty(PR_ATTACH_DATA_BIN, nullptr, 1, MAPI_MODIFY, &opened);
        if (FAILED(hr) || !opened) {
            // A successful open that yields no stream is turned into E_FAIL, so the caller sees a
            // failure.
            if (SUCCEEDED(hr)) hr = E_FAIL;
            DeviceTrace(1, L"CMAPIMessage::AttachFile 3 failed %X\n", static_cast<unsigned>(hr));
            DebugFailure(hr, __FILE__, __LINE__);
        } else {
            stream = static_cast<IStream*>(opened);
            ULONG written = 0;
            hr = stream->Write(data, size, &written);
            if (FAILED(hr)) {
                DeviceTrace(1, L"CMAPIMessage::AttachFile 4 failed %X\n", static_cast<unsigned>(hr));
                DebugFailure(hr, __FILE__, __LINE__);
            } else {
                hr = stream->Commit(0);
                if (FAILED(hr)) {
                    DeviceTrace(1, L"CMAPIMessage::AttachFile 5 failed %X\n", static_cast<unsigned>(hr));
                    DebugFailure(hr, __FILE__, __LINE__);
                }
            }
        }
    }
    // The stream exists only when its open succeeded, while the attachment is released on every
    // path.
    if (stream) stream->Release();
    attach->Release();
    return hr;
}

void CMAPIMessage::Release()
{
    // The pointer is cleared, so a second Release does nothing.
    if (m_message) m_message->Release();
    m_message = nullptr;
}
