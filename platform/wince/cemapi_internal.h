// What the CEMAPI objects share: reference counting, property values between the message store's form
// and CEMAPI's, tables over rows read at one moment, streams that hand every write to their owner, and
// the open messages of the process.
#pragma once
#include "cemapi.h"
#include "mailstore.h"
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace cemapi {

HRESULT FromStatus(handheld::Status status);

// A COM object's reference count; Interface is the most derived interface the object implements,
// and iids lists the identifiers it answers to besides IUnknown.
template <class Interface>
class RefCounted : public Interface {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override
    {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || Answers(iid)) {
            *out = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
    STDMETHODIMP_(ULONG) Release() override
    {
        LONG n = InterlockedDecrement(&m_refs);
        if (n == 0) delete this;
        return static_cast<ULONG>(n);
    }

protected:
    virtual ~RefCounted() = default;
    virtual bool Answers(REFIID iid) const = 0;

private:
    LONG m_refs = 1;
};

// One value into CEMAPI's form; texts and bytes are allocated with MAPIAllocateMore on root.
HRESULT ToSPropValue(const handheld::PropValue& in, void* root, SPropValue* out);
// CEMAPI's value into the store's form; false for types the store does not keep.
bool FromSPropValue(const SPropValue& in, handheld::PropValue* out);
// The value of tag from props in CEMAPI's form, or PT_ERROR with MAPI_E_NOT_FOUND; a tag of type
// PT_UNSPECIFIED matches by identifier. False when a value was missing.
bool PickValue(const handheld::PropList& props, ULONG tag, void* root, SPropValue* out);
// GetProps over one property list.
HRESULT GetPropsOf(const handheld::PropList& props, LPSPropTagArray tags, ULONG* count, LPSPropValue* values);
// SetProps values in the store's form; MAPI_E_INVALID_PARAMETER for a type the store cannot keep.
HRESULT ConvertProps(ULONG count, const SPropValue* values, std::vector<handheld::PropValue>* out);

// A table over rows taken when it was made.
IMAPITable* NewTable(std::vector<handheld::PropList> rows, std::vector<ULONG> columns);

// A stream over one property's bytes. persist, when set, takes the whole content after every change;
// without it the stream is read-only.
IStream* NewStream(std::string data, std::function<HRESULT(const std::string&)> persist);

// A message as this process has it open. The message, attachment and stream objects of one message
// share it, so each sees what the others changed at once. It keeps the message as stored, read again
// only when the store's content count moved (another writer, in any process, changed the store), and
// the changes its objects made that are not written yet; these are written all at once, as the
// message's one write, when the last object lets go of it or at SaveChanges. A message that another
// process changed meanwhile gets the changes made over what that process wrote, change by change,
// as if each had been written when it was made.
class OpenMessage {
public:
    // A message as a contents table read it, at that content count.
    struct Listed {
        const handheld::MessageRecord* message = nullptr;
        uint64_t count = 0;
    };

    // The open message of this process with that entry ID; made, and the message read, when none is
    // open (taken from listed instead while the count has not moved). MAPI_E_NOT_FOUND when there is
    // no such message.
    static HRESULT Open(const handheld::Handheld& device, const handheld::EntryId& id, const Listed* listed,
                        std::shared_ptr<OpenMessage>* out);
    // A new message of the folder: its number is handed out now, the message written when let go.
    static HRESULT Create(const handheld::Handheld& device, const handheld::EntryId& folder,
                          std::shared_ptr<OpenMessage>* out);
    // The messages of the folder that this process has open, in no order.
    static std::vector<std::shared_ptr<OpenMessage>> OpenInFolder(const handheld::Handheld& device,
                                                                  const handheld::EntryId& folder);
    // Deletes a message: the open one of this process (which then reads as gone, and is never
    // written), and the stored one. notFound when it is neither.
    static handheld::Status Delete(const handheld::Handheld& device, const handheld::EntryId& id);

    OpenMessage(const OpenMessage&) = delete;
    OpenMessage& operator=(const OpenMessage&) = delete;
    // Writes what is left.
    ~OpenMessage();

    const handheld::EntryId& Id() const { return m_id; }
    // Calls read with the message as this process sees it; MAPI_E_NOT_FOUND once it is gone.
    HRESULT Read(const std::function<HRESULT(const handheld::MessageRecord&)>& read);
    // Whether the message has changes of this process that are not written yet, or was never written.
    bool Unwritten();
    // Makes a change; apply must give the same result whenever it is applied to the same message, as
    // it is applied again when the changes are written.
    HRESULT Change(std::function<bool(handheld::MessageRecord&)> apply);
    // The data of an attachment, and new data for it (which counts as a change of the message).
    HRESULT ReadData(uint32_t number, std::string* data);
    HRESULT WriteData(uint32_t number, const std::string& data);
    // Writes the changes now.
    HRESULT Save();

private:
    OpenMessage(const handheld::Handheld& device, const handheld::EntryId& id);
    // Reads the message again when the store changed since; the caller holds m_lock.
    HRESULT Current();
    HRESULT SaveLocked();

    const handheld::MessageStore m_store;
    const handheld::ChangeCounts m_counts;
    const handheld::EntryId m_id;
    std::mutex m_lock;
    bool m_fresh = false;   // reserved and never written
    bool m_gone = false;    // deleted
    bool m_readAt = false;  // m_stored was read at m_count
    uint64_t m_count = 0;
    handheld::MessageRecord m_stored;  // as stored (or as reserved)
    std::vector<handheld::MessageChange> m_changes;
    std::map<uint32_t, std::string> m_data;
    handheld::MessageRecord m_view;    // m_stored with m_changes applied
};

// The records of stores and folders, read again only when the store's structure count moved.
handheld::Status ReadStore(const handheld::Handheld& device, const handheld::EntryId& id, handheld::StoreRecord* out);
handheld::Status ReadFolder(const handheld::Handheld& device, const handheld::EntryId& id, handheld::FolderRecord* out);

// The objects of a session, each over the handheld's message store.
IMsgStore* NewMsgStore(const handheld::Handheld& device, const handheld::EntryId& id);
IMAPIFolder* NewFolder(const handheld::Handheld& device, const handheld::EntryId& id);
IMessage* NewMessage(std::shared_ptr<OpenMessage> message);
IMAPISession* NewSession(const handheld::Handheld& device);

// OpenEntry of any object of the handheld, as store, folder and session answer it. within, when not
// none, is the store or folder that must hold the entry; listing, when given, is what a contents
// table of that folder read.
HRESULT OpenAnyEntry(const handheld::Handheld& device, const handheld::EntryId* within, ULONG cb, LPENTRYID eid,
                     ULONG* objType, LPUNKNOWN* out,
                     const std::map<uint32_t, OpenMessage::Listed>* listing = nullptr);

} // namespace cemapi
