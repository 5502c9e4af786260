// The vCard exports: cards read from files into contact records and contact objects, and contact
// records and contact objects written as cards. The card formats themselves are in vcard.cpp.
#include "formats/pim/vcardexports.h"
#include "owners.h"
#include "core/account.h"
#include "core/automation.h"
#include "core/knp.h"
#include "core/textconv.h"
#include "core/userfields.h"
#include "formats/convert/textconvert.h"
#include "formats/pim/vcard.h"
#include "items/contactitem.h"
#include "items/longnotes.h"
#include <fcntl.h>
#include <share.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace knapi {

namespace {

const KnArchiveTypes kPersonalAddressArchive = static_cast<KnArchiveTypes>(106);
const KnArchiveTypes kPersonalArchive = static_cast<KnArchiveTypes>(100);
const int kSourceIsPropertyFile = 1;
const int kSourceIsContact = 2;

struct KnpCloser {
    void operator()(KnpHandle* h) const { knpclose(h); }
};
using KnpFile = std::unique_ptr<KnpHandle, KnpCloser>;


// A list of user fields that frees its records.
struct FieldList {
    UserFieldArray list = {};
    FieldList() = default;
    FieldList(const FieldList&) = delete;
    FieldList& operator=(const FieldList&) = delete;
    ~FieldList() { KNFreeFields(&list); }
};

// The whole file; false when it cannot be opened or read.
bool ReadWholeFile(const char* path, std::vector<char>& bytes)
{
    if (!path) return false;
    KnpFile file(knpsopen(path, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0));
    if (!file) return false;
    char chunk[4096];
    for (;;) {
        const int got = knpread(file.get(), chunk, sizeof chunk);
        if (got < 0) return false;
        if (got == 0) return true;
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

// The long notes of a card in a global memory block that the record names; the contact that takes the
// record, or the caller through KNVCardTakeNotes, frees the block.
void HandOverNotes(AddressRecord& record, const std::string& notes)
{
    const uint32_t number = HandOverLongNotes(notes.c_str(), notes.size());
    if (!number) SetAddressField(record, nullptr, kAFNotes);
    SetNotesHandle(record, number);
}

// The user fields of the writer's source as names and ANSI texts.
std::vector<VCardUserField> SourceFields(void* source, int flags)
{
    std::vector<VCardUserField> fields;
    if (!source) return fields;
    FieldList list;
    if (flags & kSourceIsPropertyFile)
        KNGetFieldsFromProperty(static_cast<const char*>(source), &list.list);
    else if (flags & kSourceIsContact)
        KNGetFieldsFromItem(static_cast<IUnknown*>(source), &list.list);
    for (int32_t i = 0; i < list.list.count; i++) {
        const UserFieldRecord* record = list.list.items[i];
        if (!record) continue;
        std::vector<char> text(std::max<size_t>(kUserFieldTextRoom, UserFieldValueLength(record) + 1));
        UserFieldToText(record, text.data());
        char name[kUserFieldNameSize + 1] = {};
        memcpy(name, record->name, kUserFieldNameSize);
        fields.emplace_back(name, text.data());
    }
    return fields;
}

std::string OemNotes(AddressItem* contact)
{
    ComBstr notes;
    if (FAILED(contact->get_Notes(notes.Out())) || !notes) return std::string();
    std::vector<char> oem(2 * notes.Length() + 1);
    WideToOem(oem.data(), notes.Get(), static_cast<int>(oem.size()));
    return oem.data();
}

// The name of the ANSI code page for the card's readers. The library reads "iso-8859-1" as
// windows-1252, but other programs do not, and would lose the euro sign and its neighbours.
std::string AnsiCharset()
{
    const UINT codePage = GetACP();
    if (codePage >= 1250 && codePage <= 1258) return "windows-" + std::to_string(codePage);
    char name[64] = {};
    MimeCharsetOfCodePage(codePage, name, sizeof name);
    return name;
}

} // namespace

} // namespace knapi

using namespace knapi;

extern "C" {

int __stdcall VCard2AddrEx(const char* path, AddressRecord* record, UserFieldArray* fields)
{
    if (!record) return 0;
    memset(record, 0, sizeof *record);
    try {
        std::vector<char> bytes;
        if (!ReadWholeFile(path, bytes)) return 0;
        VCardReadResult result;
        ReadVCard(bytes.data(), bytes.size(), *record, fields, result);
        if (result.hasLongNotes) HandOverNotes(*record, result.longNotes);
        // Cards behind the first are not read; the caller learns of them from the last error.
        SetLastError(result.moreCards ? ERROR_MORE_DATA : ERROR_SUCCESS);
        return 1;
    } catch (const std::bad_alloc&) {
        memset(record, 0, sizeof *record);
        return 0;
    }
}

HGLOBAL __stdcall KNVCardTakeNotes(AddressRecord* record)
{
    if (!record) return nullptr;
    HGLOBAL block = TakeLongNotes(GetNotesHandle(*record));
    SetNotesHandle(*record, 0);
    return block;
}

int __stdcall VCard2Addr(const char* path, AddressRecord* record) { return VCard2AddrEx(path, record, nullptr); }

int __stdcall Addr2VCardEx(char* output, const AddressRecord* record, const char* notes, void* source, int flags)
{
    if (!output || !record) return 0;
    try {
        const size_t needed = WriteVCard(*record, notes, SourceFields(source, flags), time(nullptr),
                                         AnsiCharset().c_str(), output, kVCardFlatRoom);
        return needed < kVCardFlatRoom ? 1 : 0;
    } catch (const std::bad_alloc&) {
        output[0] = 0;
        return 0;
    }
}

int __stdcall Addr2VCard(char* output, const AddressRecord* record, const char* notes)
{
    return Addr2VCardEx(output, record, notes, nullptr, 0);
}

int __stdcall KNAddressItemFromVCard(IUnknown* accountObject, const char* path, AddressItem** out)
{
    if (!out) return 0;
    *out = nullptr;
    CAccount* account = OwnObject<CAccount>(accountObject);
    if (!account) return 0;
    try {
        // A failed call hands out nothing to let go of, whatever it left in the slot.
        ComRef<Archive> parent;
        if (FAILED(account->GetSpecialArchive(kPersonalAddressArchive, parent.Out())) || !parent) {
            parent.Detach();
            if (FAILED(account->GetSpecialArchive(kPersonalArchive, parent.Out()))) parent.Detach();
        }
        // Asking for an archive that is not there is no failure of this export.
        SetErrorInfo(0, nullptr);
        FieldList fields;
        AddressRecord record;
        if (!VCard2AddrEx(path, &record, &fields.list)) return 0;
        const DWORD moreCards = GetLastError();
        // Long notes that no contact took (none was made) go with the record.
        struct UntakenNotes {
            AddressRecord& record;
            ~UntakenNotes() { GlobalBlock untaken(KNVCardTakeNotes(&record)); }
        } untaken{record};
        ComRef<CVCard> card(new CVCard(parent.Get(), account));
        card->AddRef();
        card->SetFromVCardRecord(record, -1);
        KNSetFieldsToItem(static_cast<AddressItem*>(card.Get()), &fields.list);
        *out = card.Detach();
        SetLastError(moreCards);
        return 1;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

int __stdcall KNVCardFromAddressItem(IUnknown* contactObject, const char* path)
{
    CAddressItem* contact = OwnObject<CAddressItem>(contactObject);
    if (!contact || !path) return 0;
    try {
        const AddressRecord record = contact->Record();
        const std::string notes = OemNotes(contact);
        const std::vector<VCardUserField> fields = SourceFields(static_cast<AddressItem*>(contact), kSourceIsContact);
        // The card gets the room it needs, so that long notes and many user fields all go into it.
        const time_t now = time(nullptr);
        const std::string charset = AnsiCharset();
        std::vector<char> card(WriteVCard(record, notes.c_str(), fields, now, charset.c_str(), nullptr, 0) + 1);
        const size_t length = WriteVCard(record, notes.c_str(), fields, now, charset.c_str(), card.data(), card.size());
        if (length >= card.size()) return 0;
        KnpFile file(knpsopen(path, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE));
        if (!file) return 0;
        return knpwrite(file.get(), card.data(), static_cast<unsigned>(length)) == static_cast<int>(length) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return 0;
    }
}

} // extern "C"
