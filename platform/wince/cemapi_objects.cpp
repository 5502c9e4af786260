// The session, stores, folders, messages and attachments of CEMAPI. Stores and folders hold their
// entry IDs; messages and their attachments share the message's OpenMessage, which sees another
// process's changes as soon as they are written and writes its own when the message is let go.
#include "cemapi_internal.h"
#include <algorithm>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <new>

using handheld::AttachmentRecord;
using handheld::EntryId;
using handheld::FolderRecord;
using handheld::Handheld;
using handheld::MessageRecord;
using handheld::MessageStore;
using handheld::PropList;
using handheld::PropValue;
using handheld::Status;
using handheld::StoreRecord;

namespace cemapi {

namespace {

// Refuses a null or empty entry ID before parsing, so FromBytes is never handed zero bytes;
// otherwise the result is whatever FromBytes reports for the cb bytes copied into a string.
bool EntryIdOf(ULONG cb, LPENTRYID eid, EntryId* id)
{
    if (!eid || cb == 0) return false;
    return EntryId::FromBytes(std::string(reinterpret_cast<const char*>(eid), cb), id);
}

// Interface and flag checks of OpenEntry and OpenAttach: no interface or one the object answers to.
bool Offers(LPCIID iid, std::initializer_list<const IID*> offered)
{
    // A null iid asks for no particular interface, and every object answers IUnknown through
    // RefCounted, so both pass without looking at the offered list.
    if (!iid || *iid == IID_IUnknown) return true;
    for (const IID* o : offered) {
        if (*iid == *o) return true;
    }
    return false;
}

// Properties of an object that cannot be changed through CEMAPI.
template <class Interface>
class ReadOnlyProps : public RefCounted<Interface> {
public:
    STDMETHODIMP GetLastError(HRESULT, ULONG, LPVOID*) override { return MAPI_E_NO_SUPPORT; }
    // These objects keep no changes, so there is nothing pending to write and saving succeeds.
    STDMETHODIMP SaveChanges(ULONG) override { return S_OK; }
    STDMETHODIMP GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP OpenProperty(ULONG, LPCIID, ULONG, ULONG, LPUNKNOWN* out) override
    {
        // The out pointer is cleared even though the call fails, so the caller never reads an
        // uninitialised value.
        if (out) *out = nullptr;
        return MAPI_E_NO_SUPPORT;
    }
    STDMETHODIMP SetProps(ULONG, LPSPropValue, LPSPropProblemArray* problems) override
    {
        // No problem array is made; the whole call fails with MAPI_E_NO_ACCESS instead.
        if (problems) *problems = nullptr;
        return MAPI_E_NO_ACCESS;
    }
    STDMETHODIMP DeleteProps(LPSPropTagArray, LPSPropProblemArray* problems) override
    {
        if (problems) *problems = nullptr;
        return MAPI_E_NO_ACCESS;
    }
};

// ---- Attachments

// The number is the attachment's name within the message and the data has its own calls: neither is
// among the properties an attachment keeps.
void DropAttachmentOwn(PropList& props)
{
    // Removal goes by property identifier, so a value under either identifier is dropped whatever
    // its type.
    props.Remove(static_cast<uint16_t>(PROP_ID(PR_ATTACH_NUM)));
    props.Remove(static_cast<uint16_t>(PROP_ID(PR_ATTACH_DATA_BIN)));
}

// An attachment object holds only its message's shared OpenMessage and its number; every call
// reads or changes the attachment through that message, so it sees the message's latest state, and
// an attachment removed meanwhile answers MAPI_E_NOT_FOUND.
class Attach : public RefCounted<IAttach> {
public:
    Attach(std::shared_ptr<OpenMessage> message, uint32_t number) : m_message(std::move(message)), m_number(number) {}

    STDMETHODIMP GetLastError(HRESULT, ULONG, LPVOID*) override { return MAPI_E_NO_SUPPORT; }
    // The attachment's changes are the message's: they are written with it.
    STDMETHODIMP SaveChanges(ULONG) override { return S_OK; }
    STDMETHODIMP GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override
    {
        // The lambda runs with the message as this process sees it, so unwritten changes made
        // through any object of the message show here.
        return m_message->Read([&](const MessageRecord& m) -> HRESULT {
            const AttachmentRecord* a = m.FindAttachment(m_number);
            if (!a) return MAPI_E_NOT_FOUND;
            return GetPropsOf(a->props, tags, count, values);
        });
    }
    STDMETHODIMP SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override
    {
        if (problems) *problems = nullptr;
        // Checked first so that a missing attachment reports MAPI_E_NOT_FOUND rather than a
        // conversion error; the change below checks again because it is applied again when
        // written.
        HRESULT hr = Exists();
        if (FAILED(hr)) return hr;
        std::vector<PropValue> converted;
        hr = ConvertProps(count, values, &converted);
        if (FAILED(hr)) return hr;
        // The number and converted values are copied into the closure because it outlives this
        // call: OpenMessage applies it again when the changes are written.
        const uint32_t number = m_number;
        return m_message->Change([number, converted](MessageRecord& m) {
            AttachmentRecord* a = m.FindAttachment(number);
            // By then the attachment may be gone, for instance removed by a change of another
            // process, so the change reports that it had nothing to apply to.
            if (!a) return false;
            for (const PropValue& v : converted) a->props.Set(v);
            // A PR_ATTACH_NUM or PR_ATTACH_DATA_BIN that the caller set is removed again, so the
            // number stays the attachment's name and the data stays with ReadData and WriteData.
            DropAttachmentOwn(a->props);
            return true;
        });
    }
    STDMETHODIMP DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override
    {
        if (problems) *problems = nullptr;
        if (!tags) return MAPI_E_INVALID_PARAMETER;
        HRESULT hr = Exists();
        if (FAILED(hr)) return hr;
        // The tags are copied out of the caller's array, which can be freed before the change is
        // applied again.
        const std::vector<ULONG> gone(tags->aulPropTag, tags->aulPropTag + tags->cValues);
        const uint32_t number = m_number;
        return m_message->Change([number, gone](MessageRecord& m) {
            AttachmentRecord* a = m.FindAttachment(number);
            if (!a) return false;
            // Only the identifier counts: deleting a tag of any type removes the value kept under
            // that tag's identifier.
            for (ULONG t : gone) a->props.Remove(static_cast<uint16_t>(PROP_ID(t)));
            return true;
        });
    }
    STDMETHODIMP OpenProperty(ULONG tag, LPCIID iid, ULONG, ULONG flags, LPUNKNOWN* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        // Identifiers are compared, so the data opens as a stream whatever type the caller's tag
        // names.
        if (PROP_ID(tag) != PROP_ID(PR_ATTACH_DATA_BIN)) return MAPI_E_NO_SUPPORT;
        if (iid && *iid != IID_IStream && *iid != IID_ISequentialStream && *iid != IID_IUnknown)
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        std::string data;
        // With MAPI_CREATE the stream starts empty and only the attachment's existence is checked;
        // otherwise it starts with the attachment's data. E.g. creating over 100 bytes of data
        // gives an empty stream, and its first change hands WriteData the new content in place of
        // those 100 bytes.
        HRESULT hr = flags & MAPI_CREATE ? Exists() : m_message->ReadData(m_number, &data);
        if (FAILED(hr)) return hr;
        std::function<HRESULT(const std::string&)> persist;
        // Without MAPI_MODIFY or MAPI_CREATE persist stays empty and the stream is read-only. The
        // closure holds its own shared_ptr, so the OpenMessage lives as long as the stream, even
        // after this attachment is released.
        if (flags & (MAPI_MODIFY | MAPI_CREATE)) {
            std::shared_ptr<OpenMessage> message = m_message;
            const uint32_t number = m_number;
            persist = [message, number](const std::string& bytes) { return message->WriteData(number, bytes); };
        }
        IStream* stream = NewStream(std::move(data), std::move(persist));
        if (!stream) return MAPI_E_NOT_ENOUGH_MEMORY;
        *out = stream;
        return S_OK;
    }

protected:
    // IUnknown is handled by RefCounted; these are the further identifiers QueryInterface accepts.
    bool Answers(REFIID iid) const override { return iid == IID_IMAPIProp || iid == IID_IAttachment; }

private:
    // Read itself fails once the whole message is gone, so this covers a deleted message as well
    // as a removed attachment.
    HRESULT Exists() const
    {
        return m_message->Read([&](const MessageRecord& m) -> HRESULT {
            return m.FindAttachment(m_number) ? S_OK : MAPI_E_NOT_FOUND;
        });
    }

    std::shared_ptr<OpenMessage> m_message;
    uint32_t m_number;
};

// ---- Messages

class Message : public RefCounted<IMessage> {
public:
    // The shared OpenMessage is the one Open or Create gave for this entry ID, so every Message
    // and Attach object of one message in this process changes the same state.
    explicit Message(std::shared_ptr<OpenMessage> message) : m_message(std::move(message)) {}

    STDMETHODIMP GetLastError(HRESULT, ULONG, LPVOID*) override { return MAPI_E_NO_SUPPORT; }
    // Writes the changes now rather than when the last object of the message lets go of it.
    STDMETHODIMP SaveChanges(ULONG) override { return m_message->Save(); }
    STDMETHODIMP GetPropList(ULONG, LPSPropTagArray*) override { return MAPI_E_NO_SUPPORT; }
    // Reads from the message as this process sees it, so properties set through any object of the
    // message show at once, before they are written.
    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) override
    {
        return m_message->Read([&](const MessageRecord& m) { return GetPropsOf(m.props, tags, count, values); });
    }
    STDMETHODIMP SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override
    {
        if (problems) *problems = nullptr;
        std::vector<PropValue> converted;
        HRESULT hr = ConvertProps(count, values, &converted);
        if (FAILED(hr)) return hr;
        // The closure keeps its own copy of the converted values, since it is applied again over
        // the stored message when the changes are written.
        return m_message->Change([converted](MessageRecord& m) {
            for (const PropValue& v : converted) m.props.Set(v);
            return true;
        });
    }
    STDMETHODIMP DeleteProps(LPSPropTagArray tags, LPSPropProblemArray* problems) override
    {
        if (problems) *problems = nullptr;
        if (!tags) return MAPI_E_INVALID_PARAMETER;
        const std::vector<ULONG> gone(tags->aulPropTag, tags->aulPropTag + tags->cValues);
        return m_message->Change([gone](MessageRecord& m) {
            for (ULONG t : gone) m.props.Remove(static_cast<uint16_t>(PROP_ID(t)));
            return true;
        });
    }
    // The body as a stream of its UTF-16 characters, without a terminating zero.
    STDMETHODIMP OpenProperty(ULONG tag, LPCIID iid, ULONG, ULONG flags, LPUNKNOWN* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        // Here the whole tag is compared, so only the wide-character body opens as a stream, not
        // another type under the body's identifier.
        if (tag != PR_BODY_W) return MAPI_E_NO_SUPPORT;
        if (iid && *iid != IID_IStream && *iid != IID_ISequentialStream && *iid != IID_IUnknown)
            return MAPI_E_INTERFACE_NOT_SUPPORTED;
        std::string data;
        HRESULT hr = m_message->Read([&](const MessageRecord& m) -> HRESULT {
            // MAPI_CREATE starts from an empty body without looking at the kept one; Read still
            // fails once the message is gone.
            if (flags & MAPI_CREATE) return S_OK;
            const PropValue* body = m.props.Find(PR_BODY_W);
            if (!body) return MAPI_E_NOT_FOUND;
            // The characters are copied byte for byte: a body of 5 characters gives 5 *
            // sizeof(wchar_t) bytes, which is 10 where wchar_t is 2 bytes.
            data.assign(reinterpret_cast<const char*>(body->text.data()), body->text.size() * sizeof(wchar_t));
            return S_OK;
        });
        if (FAILED(hr)) return hr;
        std::function<HRESULT(const std::string&)> persist;
        if (flags & (MAPI_MODIFY | MAPI_CREATE)) {
            std::shared_ptr<OpenMessage> message = m_message;
            persist = [message](const std::string& bytes) {
                // A text property ends at its first zero character; an odd last byte is no character.
                std::wstring text(bytes.size() / sizeof(wchar_t), L'\0');
                // E.g. 7 bytes give 3 characters and the seventh byte is dropped; memcpy is
                // skipped when there is not one whole character.
                if (!text.empty()) memcpy(&text[0], bytes.data(), text.size() * sizeof(wchar_t));
                // wcsnlen stops at the first zero character or at the size, so bytes holding
                // L"ab\0cd" keep the body "ab".
                text.resize(wcsnlen(text.c_str(), text.size()));
                // Each change of the stream replaces the whole body with its own change; the last
                // one made decides the body.
                return message->Change([text](MessageRecord& msg) {
                    msg.props.Set(PropValue::Text(PR_BODY_W, text));
                    return true;
                });
            };
        }
        IStream* stream = NewStream(std::move(data), std::move(persist));
        if (!stream) return MAPI_E_NOT_ENOUGH_MEMORY;
        *out = stream;
        return S_OK;
    }

    STDMETHODIMP GetAttachmentTable(ULONG, LPMAPITABLE* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        std::vector<PropList> rows;
        HRESULT hr = m_message->Read([&](const MessageRecord& m) {
            for (const AttachmentRecord& a : m.attachments) {
                PropList row;
                // The number the attachment is found by goes in as PR_ATTACH_NUM, and any value
                // with that identifier among its properties is skipped so it cannot take that
                // place.
                row.Set(PropValue::Number(PR_ATTACH_NUM, a.number));
                for (const PropValue& v : a.props.Values()) {
                    if (PROP_ID(v.tag) != PROP_ID(PR_ATTACH_NUM)) row.Set(v);
                }
                rows.push_back(row);
            }
            return S_OK;
        });
        if (FAILED(hr)) return hr;
        *out = NewTable(std::move(rows), {PR_ATTACH_NUM, PR_ATTACH_FILENAME_W, PR_ATTACH_LONG_FILENAME_W,
                                          PR_ATTACH_PATHNAME_W, PR_ATTACH_SIZE});
        // The rows were copied under Read, so this table does not follow later changes of the
        // message.
        return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    STDMETHODIMP OpenAttach(ULONG number, LPCIID iid, ULONG, LPATTACH* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (!Offers(iid, {&IID_IMAPIProp, &IID_IAttachment})) return MAPI_E_INTERFACE_NOT_SUPPORTED;
        // The attachment must exist now; the Attach object checks again on each call, since it can
        // be removed later.
        HRESULT hr = m_message->Read([&](const MessageRecord& m) -> HRESULT {
            return m.FindAttachment(number) ? S_OK : MAPI_E_NOT_FOUND;
        });
        if (FAILED(hr)) return hr;
        *out = new (std::nothrow) Attach(m_message, number);
        return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    STDMETHODIMP CreateAttach(LPCIID iid, ULONG, ULONG* number, LPATTACH* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (!Offers(iid, {&IID_IMAPIProp, &IID_IAttachment})) return MAPI_E_INTERFACE_NOT_SUPPORTED;
        uint32_t made = 0;
        // The number is read from nextAttachment first and fixed into the change, so reapplying
        // the change at write time adds an attachment with that same number, as Change requires.
        HRESULT hr = m_message->Read([&](const MessageRecord& m) {
            made = m.nextAttachment;
            return S_OK;
        });
        if (SUCCEEDED(hr))
            hr = m_message->Change([made](MessageRecord& m) { return m.AddAttachment(made) != nullptr; });
        if (FAILED(hr)) return hr;
        if (number) *number = made;
        *out = new (std::nothrow) Attach(m_message, made);
        return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    STDMETHODIMP DeleteAttach(ULONG number, ULONG_PTR, LPMAPIPROGRESS, ULONG) override
    {
        // Checked first so a missing attachment gives MAPI_E_NOT_FOUND; the change reports
        // RemoveAttachment's result each time it is applied.
        HRESULT hr = m_message->Read([&](const MessageRecord& m) -> HRESULT {
            return m.FindAttachment(number) ? S_OK : MAPI_E_NOT_FOUND;
        });
        if (FAILED(hr)) return hr;
        return m_message->Change([number](MessageRecord& m) { return m.RemoveAttachment(number); });
    }
    STDMETHODIMP GetRecipientTable(ULONG, LPMAPITABLE* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        std::vector<PropList> rows;
        HRESULT hr = m_message->Read([&](const MessageRecord& m) {
            rows = m.recipients;
            return S_OK;
        });
        if (FAILED(hr)) return hr;
        // Row IDs are the rows' places at this moment: three recipients get 0, 1 and 2. They are
        // not stored, so a recipient can get another ID in a later table.
        for (size_t i = 0; i < rows.size(); ++i) rows[i].Set(PropValue::Number(PR_ROWID, static_cast<int64_t>(i)));
        *out = NewTable(std::move(rows), {PR_ROWID, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_RECIPIENT_TYPE});
        return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    STDMETHODIMP ModifyRecipients(ULONG flags, LPADRLIST mods) override
    {
        // Rows are replaced or added whole; changing or removing single rows is not needed here.
        if (flags & ~MODRECIP_ADD) return MAPI_E_NO_SUPPORT;
        // Any flag other than MODRECIP_ADD was refused above, so flags is 0, replacing all
        // recipients with these entries, or MODRECIP_ADD, appending them.
        std::vector<PropList> entries;
        for (ULONG i = 0; mods && i < mods->cEntries; ++i) {
            const ADRENTRY& e = mods->aEntries[i];
            // An entry with values needs its array; an entry with no values still becomes an empty
            // recipient row.
            if (e.cValues && !e.rgPropVals) return MAPI_E_INVALID_PARAMETER;
            PropList row;
            for (ULONG v = 0; v < e.cValues; ++v) {
                const SPropValue& value = e.rgPropVals[v];
                // The row ID is the row's place in the table and is not stored.
                ULONG type = PROP_TYPE(value.ulPropTag);
                // PT_ERROR and PT_NULL values are skipped as well as the row ID, rather than
                // failing the call.
                if (value.ulPropTag == PR_ROWID || type == PT_ERROR || type == PT_NULL) continue;
                PropValue converted;
                // Any other value the store cannot keep fails the whole call before the message is
                // changed.
                if (!FromSPropValue(value, &converted)) return MAPI_E_INVALID_PARAMETER;
                row.Set(converted);
            }
            entries.push_back(row);
        }
        const bool add = (flags & MODRECIP_ADD) != 0;
        // E.g. with three recipients kept and two entries given, adding leaves five rows and
        // replacing leaves two; the closure keeps its own copy of the entries for when it is
        // applied again.
        return m_message->Change([add, entries](MessageRecord& m) {
            if (add) {
                m.recipients.insert(m.recipients.end(), entries.begin(), entries.end());
            } else {
                m.recipients = entries;
            }
            return true;
        });
    }

protected:
    bool Answers(REFIID iid) const override { return iid == IID_IMAPIProp || iid == IID_IMessage; }

private:
    std::shared_ptr<OpenMessage> m_message;
};

// ---- Folders

class Folder : public ReadOnlyProps<IMAPIFolder> {
public:
    // A folder keeps only its device and entry ID; its record is read through ReadFolder on each
    // GetProps.
    Folder(const Handheld& device, const EntryId& id) : m_device(device), m_id(id) {}

    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override
    {
        FolderRecord f;
        Status s = ReadFolder(m_device, m_id, &f);
        if (s != Status::ok) return FromStatus(s);
        return GetPropsOf(f.props, tags, count, values);
    }
    // The messages as stored, and those this process has open as it sees them: with their changes,
    // the new ones that are not written yet, without those it deleted.
    STDMETHODIMP GetContentsTable(ULONG, LPMAPITABLE* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        MessageStore store(m_device);
        uint64_t count = 0;
        // The count is read before the listing: if the store changes between the two, the recorded
        // count is the older one, so Open reads the message again rather than taking a listed
        // record that may not match that count.
        const bool counted = store.ReadCount(handheld::ChangeCounts::content, &count);
        std::vector<MessageRecord> messages;
        Status s = store.ListMessages(m_id, &messages);
        if (s != Status::ok) return FromStatus(s);
        std::map<uint32_t, MessageRecord> byNumber;
        // Keyed by message number, so the rows come out ordered by number and an open message's
        // view replaces its stored row.
        for (MessageRecord& m : messages) byNumber[m.id.messageNo] = std::move(m);
        // Kept for opening the messages of the table: while the store does not change, they need no
        // second read.
        m_listing.clear();
        m_listed.clear();
        // Without a count the listing cannot be matched against the store later, so none is kept
        // and OpenEntry reads each message itself.
        if (counted) {
            // m_listing points into m_listed, so both are cleared and rebuilt together; the
            // pointers stay valid until the next GetContentsTable.
            m_listed = byNumber;
            for (const auto& m : m_listed) m_listing[m.first] = OpenMessage::Listed{&m.second, count};
        }
        for (const std::shared_ptr<OpenMessage>& open : OpenMessage::OpenInFolder(m_device, m_id)) {
            const uint32_t number = open->Id().messageNo;
            // Open messages with nothing unwritten keep the row the store listed.
            if (!open->Unwritten()) continue;
            HRESULT hr = open->Read([&](const MessageRecord& m) {
                byNumber[number] = m;
                return S_OK;
            });
            // A message this process deleted reads as MAPI_E_NOT_FOUND, so its row is dropped even
            // when the store listing above still held it.
            if (hr == MAPI_E_NOT_FOUND) byNumber.erase(number);
        }
        std::vector<PropList> rows;
        for (const auto& m : byNumber) rows.push_back(m.second.props);
        *out = NewTable(std::move(rows), {PR_ENTRYID, PR_SUBJECT_W, PR_SENDER_NAME_W, PR_MESSAGE_DELIVERY_TIME,
                                          PR_MESSAGE_FLAGS, PR_LAST_MODIFICATION_TIME});
        return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID eid, LPCIID iid, ULONG, ULONG* type, LPUNKNOWN* out) override
    {
        // Passing m_listing lets a message of the last contents table open without a second read
        // while the content count has not moved.
        return OpenAnyEntry(m_device, &m_id, cb, eid, type, out, &m_listing);
    }
    STDMETHODIMP CreateMessage(LPCIID iid, ULONG, IMessage** out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (!Offers(iid, {&IID_IMAPIProp, &IID_IMessage})) return MAPI_E_INTERFACE_NOT_SUPPORTED;
        std::shared_ptr<OpenMessage> made;
        HRESULT hr = OpenMessage::Create(m_device, m_id, &made);
        if (FAILED(hr)) return hr;
        *out = NewMessage(std::move(made));
        return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    // Only messages of this folder are deleted; the others in the list stay and make the result a
    // failure.
    STDMETHODIMP DeleteMessages(LPENTRYLIST list, ULONG_PTR, LPMAPIPROGRESS, ULONG) override
    {
        // An empty list may have a null lpbin; it deletes nothing and succeeds.
        if (!list || (list->cValues && !list->lpbin)) return MAPI_E_INVALID_PARAMETER;
        HRESULT result = S_OK;
        for (ULONG i = 0; i < list->cValues; ++i) {
            EntryId id;
            // E.g. a list with a message of this folder, one of another folder and a second of
            // this folder deletes both of this folder and returns MAPI_E_NOT_FOUND.
            if (!EntryIdOf(list->lpbin[i].cb, reinterpret_cast<LPENTRYID>(list->lpbin[i].lpb), &id) ||
                id.kind != EntryId::message || id.storeNo != m_id.storeNo || id.folderNo != m_id.folderNo ||
                id.tag != m_id.tag) {
                result = MAPI_E_NOT_FOUND;
                continue;
            }
            Status s = OpenMessage::Delete(m_device, id);
            // A later failure overwrites an earlier one, so the result is the last error met.
            if (s != Status::ok) result = FromStatus(s);
        }
        return result;
    }

protected:
    bool Answers(REFIID iid) const override
    {
        return iid == IID_IMAPIProp || iid == IID_IMAPIContainer || iid == IID_IMAPIFolder;
    }

private:
    Handheld m_device;
    EntryId m_id;
    std::map<uint32_t, MessageRecord> m_listed;
    std::map<uint32_t, OpenMessage::Listed> m_listing;
};

// ---- Stores

class MsgStore : public ReadOnlyProps<IMsgStore> {
public:
    MsgStore(const Handheld& device, const EntryId& id) : m_device(device), m_id(id) {}

    STDMETHODIMP GetProps(LPSPropTagArray tags, ULONG, ULONG* count, LPSPropValue* values) override
    {
        StoreRecord r;
        Status s = ReadStore(m_device, m_id, &r);
        if (s != Status::ok) return FromStatus(s);
        return GetPropsOf(r.props, tags, count, values);
    }
    // Unlike a folder, the store ignores the interface asked for and passes no listing, so each
    // message it opens is read from the store unless this process already has it open.
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID eid, LPCIID, ULONG, ULONG* type, LPUNKNOWN* out) override
    {
        return OpenAnyEntry(m_device, &m_id, cb, eid, type, out);
    }

protected:
    bool Answers(REFIID iid) const override { return iid == IID_IMAPIProp || iid == IID_IMsgStore; }

private:
    Handheld m_device;
    EntryId m_id;
};

// ---- Session

class Session : public RefCounted<ICEMAPISession> {
public:
    explicit Session(const Handheld& device) : m_device(device) {}

    STDMETHODIMP GetLastError(HRESULT, ULONG, LPVOID*) override { return MAPI_E_NO_SUPPORT; }
    STDMETHODIMP GetMsgStoresTable(ULONG, LPMAPITABLE* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        std::vector<StoreRecord> stores;
        // Each row carries every property the store record keeps; the two tags given below are the
        // table's columns.
        Status s = MessageStore(m_device).ListStores(&stores);
        if (s != Status::ok) return FromStatus(s);
        std::vector<PropList> rows;
        for (const StoreRecord& r : stores) rows.push_back(r.props);
        *out = NewTable(std::move(rows), {PR_DISPLAY_NAME_W, PR_ENTRYID});
        return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    STDMETHODIMP OpenMsgStore(ULONG_PTR, ULONG cb, LPENTRYID eid, LPCIID iid, ULONG, LPMDB* out) override
    {
        if (!out) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        if (!Offers(iid, {&IID_IMAPIProp, &IID_IMsgStore})) return MAPI_E_INTERFACE_NOT_SUPPORTED;
        EntryId id;
        // Only a store entry ID opens here; a folder or message ID is refused as invalid rather
        // than opening the store that holds it.
        if (!EntryIdOf(cb, eid, &id) || id.kind != EntryId::store) return MAPI_E_INVALID_ENTRYID;
        StoreRecord r;
        // The record is read only to learn that the store exists; it is dropped, and the store
        // object reads it again for GetProps.
        Status s = ReadStore(m_device, id, &r);
        if (s != Status::ok) return FromStatus(s);
        *out = NewMsgStore(m_device, id);
        return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    }
    // The session holds nothing but its device, so there is nothing to close.
    STDMETHODIMP Logoff(ULONG_PTR, ULONG, ULONG) override { return S_OK; }
    STDMETHODIMP OpenEntry(ULONG cb, LPENTRYID eid, LPCIID, ULONG, ULONG* type, LPUNKNOWN* out) override
    {
        return OpenAnyEntry(m_device, nullptr, cb, eid, type, out);
    }
    STDMETHODIMP CreateMsgStore(LPCWSTR name, LPMDB* out) override
    {
        if (!out || !name) return MAPI_E_INVALID_PARAMETER;
        *out = nullptr;
        StoreRecord r;
        // The new store's entry ID comes back in the record that CreateStore filled.
        Status s = MessageStore(m_device).CreateStore(name, &r);
        if (s != Status::ok) return FromStatus(s);
        *out = NewMsgStore(m_device, r.id);
        return *out ? S_OK : MAPI_E_NOT_ENOUGH_MEMORY;
    }

protected:
    bool Answers(REFIID iid) const override { return iid == IID_IMAPISession; }

private:
    Handheld m_device;
};

} // namespace

// Each returns null when allocation fails, which callers turn into MAPI_E_NOT_ENOUGH_MEMORY; a new
// object starts with its one reference owned by the caller.
IMsgStore* NewMsgStore(const Handheld& device, const EntryId& id) { return new (std::nothrow) MsgStore(device, id); }
IMAPIFolder* NewFolder(const Handheld& device, const EntryId& id) { return new (std::nothrow) Folder(device, id); }
IMessage* NewMessage(std::shared_ptr<OpenMessage> message) { return new (std::nothrow) Message(std::move(message)); }
IMAPISession* NewSession(const Handheld& device) { return new (std::nothrow) Session(device); }

HRESULT OpenAnyEntry(const Handheld& device, const EntryId* within, ULONG cb, LPENTRYID eid, ULONG* objType,
                     LPUNKNOWN* out, const std::map<uint32_t, OpenMessage::Listed>* listing)
{
    if (!out) return MAPI_E_INVALID_PARAMETER;
    *out = nullptr;
    EntryId id;
    if (!EntryIdOf(cb, eid, &id)) return MAPI_E_INVALID_ENTRYID;
    if (within) {
        // Inside a store the entry needs that store's tag and number; inside a folder it must also
        // be a message of that folder, so a folder opens neither itself nor another folder. The
        // session passes no within and opens any kind.
        bool inside = id.tag == within->tag && id.storeNo == within->storeNo &&
                      (within->kind != EntryId::folder || (id.folderNo == within->folderNo && id.kind == EntryId::message));
        if (!inside) return MAPI_E_NOT_FOUND;
    }
    HRESULT hr = S_OK;
    ULONG type = 0;
    IUnknown* made = nullptr;
    // Stores and folders are read first, so a missing entry fails with its status instead of
    // giving an object over nothing.
    switch (id.kind) {
    case EntryId::store: {
        StoreRecord r;
        hr = FromStatus(ReadStore(device, id, &r));
        if (SUCCEEDED(hr)) made = NewMsgStore(device, id), type = MAPI_STORE;
        break;
    }
    case EntryId::folder: {
        FolderRecord r;
        hr = FromStatus(ReadFolder(device, id, &r));
        if (SUCCEEDED(hr)) made = NewFolder(device, id), type = MAPI_FOLDER;
        break;
    }
    case EntryId::message: {
        const OpenMessage::Listed* listed = nullptr;
        if (listing) {
            // Keying by message number alone is enough: only a folder passes a listing, and the
            // check above held the entry to that folder.
            auto found = listing->find(id.messageNo);
            if (found != listing->end()) listed = &found->second;
        }
        std::shared_ptr<OpenMessage> message;
        hr = OpenMessage::Open(device, id, listed, &message);
        if (SUCCEEDED(hr)) made = NewMessage(std::move(message)), type = MAPI_MESSAGE;
        break;
    }
    // An entry kind other than store, folder or message is refused.
    default: return MAPI_E_INVALID_ENTRYID;
    }
    if (FAILED(hr)) return hr;
    // Reached when the entry was found but making its object failed.
    if (!made) return MAPI_E_NOT_ENOUGH_MEMORY;
    if (objType) *objType = type;
    *out = made;
    return S_OK;
}

} // namespace cemapi
