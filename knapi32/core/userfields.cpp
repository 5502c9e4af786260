#include "userfields.h"
#include "owners.h"
#include "knapi32.h"
#include "propfile.h"
#include "timeutil.h"
#include "timeutil_exports.h"
#include <cstring>
#include <cstdlib>
#include <memory>
#include <new>

using namespace knapi;

namespace knapi {

// {AE806B6E-DC2F-472E-BC44-46ABCA3D97BD}
const IID IID_IUserFieldOwner = {0xae806b6e, 0xdc2f, 0x472e, {0xbc, 0x44, 0x46, 0xab, 0xca, 0x3d, 0x97, 0xbd}};

} // namespace knapi

namespace {

// 1970-01-01 00:00 stands for "no date": every file time within that minute.
const uint64_t kFileTimeMinute = 600000000ull;
const uint64_t kFileTime1970 = 116444736000000000ull;

struct PropertyCloser {
    void operator()(PropertyHandle* h) const { KNCloseProperty(h, 0); }
};
using PropertyPtr = std::unique_ptr<PropertyHandle, PropertyCloser>;

struct RecordFreer {
    void operator()(UserFieldRecord* r) const { FreeUserField(r); }
};
using RecordPtr = std::unique_ptr<UserFieldRecord, RecordFreer>;

// The contact back end of an object that is an address item, or null. The AddressItem interface is
// asked for first so that only address items qualify, and given back at once.
ComRef<IUserFieldOwner> OwnerOf(IUnknown* object)
{
    ComRef<IUnknown> item;
    ComRef<IUserFieldOwner> owner;
    if (item.QueryFrom(object, IID_AddressItem)) owner.QueryFrom(item.Get(), IID_IUserFieldOwner);
    return owner;
}

// The flat exports answer 0 for anything thrown: a list the caller handed in that does not hold
// together, or no memory for the copies.
template <class Body>
int GuardedExport(Body&& body) noexcept
{
    try {
        return body();
    } catch (...) {
        return 0;
    }
}

// The file time of a date value, when the value area holds one.
bool StoredFileTime(const UserFieldRecord* r, uint64_t* fileTime)
{
    if (UserFieldValueLength(r) < 8) return false;
    uint32_t half[2];
    memcpy(half, r->value, sizeof half);
    *fileTime = (uint64_t(half[1]) << 32) | half[0];
    return true;
}

bool IsNoDate(uint64_t fileTime) { return fileTime / kFileTimeMinute == kFileTime1970 / kFileTimeMinute; }

int16_t StoredBoolean(const UserFieldRecord* r)
{
    int16_t v;
    memcpy(&v, r->value, sizeof v);
    return v;
}

bool GermanClient()
{
    char language[40];
    GetPrivateProfileStringA("COMMON", "LANGUAGE", "ENG", language, sizeof language, "ZARVO.INI");
    return _stricmp(language, "GER") == 0;
}

// Date, time or both in the user's locale into a text of kUserFieldTextRoom bytes.
int FormatFileTime(uint64_t fileTime, uint16_t type, char* out)
{
    out[0] = 0;
    double date = FileTimeToOleDate(uint32_t(fileTime), uint32_t(fileTime >> 32), nullptr);
    SYSTEMTIME st;
    if (!KNOleDateToSystemTime(&date, &st)) return 0;
    const int room = int(kUserFieldTextRoom);
    int n = 0;
    if (type != KnFieldTime) {
        const int r = GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, out, room);
        n = r > 0 ? r - 1 : 0;
        out[n] = 0;
    }
    if (type != KnFieldDate) {
        if (n > 0 && n < room - 1) out[n++] = ' ';
        const int r = GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, out + n, room - n);
        n = r > 0 ? n + r - 1 : (n > 0 && out[n - 1] == ' ' ? n - 1 : n);
        out[n] = 0;
    }
    return n;
}

} // namespace

extern "C" {

UserFieldRecord* __stdcall KNAllocateField(const char* name, int type, int valueLength)
{
    return NewUserField(name, uint16_t(type), valueLength);
}

void __stdcall KNFreeField(UserFieldRecord* record) { FreeUserField(record); }

void __stdcall KNFreeFields(UserFieldArray* list) { UserFieldArrayFreeAll(list); }

int __stdcall KNGetFieldsFromProperty(const char* path, UserFieldArray* list)
{
    if (!list) return 0;
    PropertyPtr file(KNOpenProperty(path, kPropOpenRead));
    if (!file) return 0;
    int cursor = 0;
    UserFieldRecord head;
    while (KNReadProperty(file.get(), kUserFieldProperty, &head, sizeof head, &cursor, 0) == int(sizeof head)) {
        // The stored size decides how much more is read: one below the header, or one that the property
        // does not hold, ends the list here rather than steer a copy.
        if (!IsUserFieldSize(head.size)) break;
        RecordPtr record(static_cast<UserFieldRecord*>(malloc(head.size)));
        if (!record) throw std::bad_alloc();
        memcpy(record.get(), &head, sizeof head);
        const int rest = int(head.size) - int(sizeof head);
        if (rest > 0 &&
            KNReadProperty(file.get(), kUserFieldProperty, reinterpret_cast<char*>(record.get()) + sizeof head, rest,
                           &cursor, 0) != rest)
            break;
        UserFieldArrayAdd(list, record.get());
        record.release();
    }
    return list->count;
}

int __stdcall KNWriteFieldsToProperty(const char* path, const UserFieldArray* list)
{
    PropertyHandle* file = KNOpenProperty(path, kPropOpenWrite);
    if (!file) return 0;
    KNDeleteProperty(file, kUserFieldProperty);
    int cursor = 0;
    for (int32_t i = 0; list && i < list->count; i++) {
        const UserFieldRecord* r = list->items[i];
        // A record that cannot say its own size would make every record behind it unreadable.
        if (!r || !IsUserFieldSize(r->size)) continue;
        KNWriteProperty(file, kUserFieldProperty, PropBytes, r, r->size, &cursor, 0);
    }
    return KNCloseProperty(file, 0);
}

int __stdcall KNGetFieldsFromItem(IUnknown* object, UserFieldArray* list)
{
    if (!list) return 0;
    ComRef<IUserFieldOwner> owner = OwnerOf(object);
    if (!owner) return list->count;
    return GuardedExport([&] {
        const UserFieldArray* own = owner->GetUserFields();
        for (int32_t i = 0; own && i < own->count; i++) {
            RecordPtr copy(CopyUserField(own->items[i]));
            if (!copy) continue;
            UserFieldArrayAdd(list, copy.get());
            copy.release();
        }
        return list->count;
    });
}

int __stdcall KNSetFieldsToItem(IUnknown* object, const UserFieldArray* list)
{
    ComRef<IUserFieldOwner> owner = OwnerOf(object);
    if (!owner) return 0;
    // The item gets copies, so the caller keeps its own records.
    UserFieldArray copies = {};
    const int done = GuardedExport([&] {
        for (int32_t i = 0; list && i < list->count; i++) {
            RecordPtr copy(CopyUserField(list->items[i]));
            if (!copy) continue;
            UserFieldArrayAdd(&copies, copy.get());
            copy.release();
        }
        owner->SetUserFields(&copies);
        return 1;
    });
    UserFieldArrayFreeAll(&copies);
    return done;
}

UserFieldRecord* __stdcall KNGetField(IUnknown* object, const char* name)
{
    ComRef<IUserFieldOwner> owner = OwnerOf(object);
    if (!owner) return nullptr;
    return name ? CopyUserField(owner->FindUserField(name)) : nullptr;
}

int __stdcall UserFieldToText(const UserFieldRecord* record, char* text)
{
    if (!text) return 0;
    text[0] = 0;
    if (!record || !IsUserFieldSize(record->size)) return 0;
    uint64_t fileTime = 0;
    switch (record->type) {
    case KnFieldText:
    case KnFieldNumber: {
        const uint32_t n = UserFieldTextLength(record);
        memcpy(text, record->value, n);
        text[n] = 0;
        return int(n);
    }
    case KnFieldDateTime:
    case KnFieldTime:
    case KnFieldDate:
        if (!StoredFileTime(record, &fileTime)) return 0;
        // Only the combined form hides the "no date" value; a date or time alone shows what is stored.
        if (record->type == KnFieldDateTime && IsNoDate(fileTime)) return 0;
        return FormatFileTime(fileTime, record->type, text);
    case KnFieldBoolean: {
        const int16_t v = StoredBoolean(record);
        if (v == -2) return 0;
        const bool german = GermanClient();
        strcpy(text, v == -1 ? (german ? "Ja" : "Yes") : (german ? "Nein" : "No"));
        return int(strlen(text));
    }
    default:
        return 0;
    }
}

HRESULT __stdcall UserFieldToVariant(const UserFieldRecord* record, VARIANT* value)
{
    if (!value) return E_POINTER;
    VariantInit(value);
    if (!record || !IsUserFieldSize(record->size)) return S_OK;
    uint64_t fileTime = 0;
    switch (record->type) {
    case KnFieldText:
    case KnFieldNumber: {
        const uint32_t n = UserFieldTextLength(record);
        const int wide = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(record->value), int(n), nullptr, 0);
        BSTR s = SysAllocStringLen(nullptr, UINT(wide));
        if (!s) return E_OUTOFMEMORY;
        MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(record->value), int(n), s, wide);
        if (record->type == KnFieldText) {
            value->vt = VT_BSTR;
            value->bstrVal = s;
            return S_OK;
        }
        // Numbers are stored as the user's locale writes them, so they are read back the same way.
        ComBstr number;
        number.Reset(s);
        double d = 0;
        if (FAILED(VarR8FromStr(number.Get(), LOCALE_USER_DEFAULT, 0, &d))) d = 0;
        value->vt = VT_R8;
        value->dblVal = d;
        return S_OK;
    }
    case KnFieldDateTime:
    case KnFieldTime:
    case KnFieldDate:
        if (!StoredFileTime(record, &fileTime) || IsNoDate(fileTime)) return S_OK;
        value->vt = VT_DATE;
        value->date = FileTimeToOleDate(uint32_t(fileTime), uint32_t(fileTime >> 32), nullptr);
        return S_OK;
    case KnFieldBoolean: {
        const int16_t v = StoredBoolean(record);
        if (v == -2) return S_OK;
        value->vt = VT_BOOL;
        value->boolVal = v;
        return S_OK;
    }
    default:
        return S_OK;
    }
}

} // extern "C"
