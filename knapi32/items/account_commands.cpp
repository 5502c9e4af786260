// The account's numbered commands. Several take an object of this library as their parameter; such an
// object is checked to be one of ours before it is used, since a script can pass anything.
#include "core/account.h"
#include "core/archive.h"
#include "core/archivelist.h"
#include "core/handletable.h"
#include "owners.h"
#include "core/outparams.h"
#include "items/addresses.h"
#include "items/attachments.h"
#include "items/contactitem.h"
#include "items/jobfile.h"
#include "items/mailitem.h"
#include "items/specialjob.h"
#include "core/itemfactory.h"
#include "items/textstreams.h"
#include "formats/mailimport/messageexports.h"
#include "packedtime.h"
#include "propfile.h"
#include "core/requests.h"
#include "core/textconv.h"
#include "core/textroutines.h"
#include "core/timeutil_exports.h"
#include <mmsystem.h>
#include <cstring>
#include <new>

namespace knapi {

namespace {

// Unwraps one level of VT_VARIANT | VT_BYREF, the form in which script engines pass variables. Any
// other variant, or a reference that is null, comes back unchanged. A reference to a reference
// stays wrapped after one step.
const VARIANT& Deref(const VARIANT& v)
{
    if ((V_VT(&v) & VT_BYREF) && V_VT(&v) == (VT_VARIANT | VT_BYREF) && V_VARIANTREF(&v)) return *V_VARIANTREF(&v);
    return v;
}

// The object a VT_DISPATCH or VT_UNKNOWN parameter (also by reference) carries; NULL for other types.
IUnknown* ObjectOf(const VARIANT& param)
{
    const VARIANT& v = Deref(param);
    switch (V_VT(&v)) {
    case VT_DISPATCH: return V_DISPATCH(&v);
    case VT_UNKNOWN: return V_UNKNOWN(&v);
    case VT_DISPATCH | VT_BYREF: return V_DISPATCHREF(&v) ? *V_DISPATCHREF(&v) : nullptr;
    case VT_UNKNOWN | VT_BYREF: return V_UNKNOWNREF(&v) ? *V_UNKNOWNREF(&v) : nullptr;
    default: return nullptr;
    }
}

// Copies a BSTR parameter, also one behind a variant reference, into out as ANSI text of at most
// size bytes. A null BSTR gives an empty string and still counts as text. For any other type it
// returns false and leaves out untouched.
bool TextOf(const VARIANT& param, char* out, int size)
{
    const VARIANT& v = Deref(param);
    if (V_VT(&v) != VT_BSTR) return false;
    out[0] = 0;
    if (V_BSTR(&v)) WideToAnsi(out, V_BSTR(&v), size);
    return true;
}

// The BSTR is converted from the OEM code page when oem is set and from ANSI otherwise. On failure
// result is not written, so it keeps the VT_EMPTY that ExecCommand set.
HRESULT PutText(VARIANT* result, const char* text, bool oem)
{
    BSTR value = nullptr;
    HRESULT hr = oem ? OemOut(text, &value) : AnsiOut(text, &value);
    if (FAILED(hr)) return hr;
    V_VT(result) = VT_BSTR;
    V_BSTR(result) = value;
    return S_OK;
}

void PutLong(VARIANT* result, LONG value)
{
    V_VT(result) = VT_I4;
    V_I4(result) = value;
}

// Automation booleans are VARIANT_TRUE (-1) or VARIANT_FALSE (0), not 1 or 0.
void PutBool(VARIANT* result, bool value)
{
    V_VT(result) = VT_BOOL;
    V_BOOL(result) = value ? VARIANT_TRUE : VARIANT_FALSE;
}

// The in-process address of a record as a 32-bit value: the address itself where it fits, else a
// handle of the handle table, which PointerFromHandle turns back into the address.
LONG RecordReference(SendRec* record)
{
#ifdef _WIN64
    // A 64-bit address may not fit into a LONG, so a handle of the handle table is returned
    // instead. Commands 22 and 25 treat a zero result as out of memory.
    return static_cast<LONG>(HandleFromPointer(record));
#else
    return static_cast<LONG>(reinterpret_cast<uintptr_t>(record));
#endif
}

// The archive that holds an item: the item's parent, when that is one of our archives.
CArchive* ArchiveOfItem(IUnknown* item)
{
    // OwnObject yields null for an object that is not ours. A foreign item, or an item whose
    // parent is not one of our archives, therefore gives null.
    CAutomationObject* object = OwnObject<CAutomationObject>(item);
    return object ? OwnObject<CArchive>(object->Parent()) : nullptr;
}

// Property id is read as OEM text from the item's property file. An item without such a file, or a
// missing or empty property, gives an empty string rather than an error. Only an item that is not
// ours fails, with E_INVALIDARG. The read gets one byte less than the buffer, so the text always
// stays terminated.
HRESULT ItemPropertyText(IUnknown* item, unsigned id, VARIANT* result)
{
    CFieldSource* source = OwnObject<CFieldSource>(item);
    if (!source) return E_INVALIDARG;
    char file[MAX_PATH] = {};
    char text[1024] = {};
    if (source->FieldPropertyFile(file, sizeof file)) {
        int length = KNGetProperty(file, id, text, sizeof text - 1, 0);
        if (length <= 0) text[0] = 0;
    }
    return PutText(result, text, true);
}

} // namespace

// Runs one numbered command on a single VARIANT parameter and writes its answer to result, which
// must be writable. Apart from command 27, result is set to VT_EMPTY before the command runs. A
// command that fails after that point leaves it empty, or holding whatever a helper had already
// stored.
HRESULT CAccount::ExecCommand(LONG command, VARIANT param, VARIANT* result)
{
    if (!IsWritablePointer(result, sizeof *result)) return E_POINTER;
    if (command == 27) {
        // The one command that reads its result argument: the text the address takes as its e-mail.
        CAddress* address = OwnObject<CAddress>(ObjectOf(param));
        if (!address || V_VT(result) != VT_BSTR) return E_FAIL;
        address->SetEMail(V_BSTR(result) ? V_BSTR(result) : L"");
        return S_OK;
    }
    // Every command below starts from an empty result; 27 has returned by now, because it reads
    // result as its input.
    V_VT(result) = VT_EMPTY;

    char text[MAX_PATH] = {};
    switch (command) {
    case 2: {
        // The text buffer is 32 bytes here, so at most 31 characters of the base text take part.
        // The name also draws on the account's user ID and the current tick count.
        if (!TextOf(param, text, 32)) return E_FAIL;
        char name[MAX_PATH] = {};
        KNBuildRandomName(name, text, QBGetUserID(m_handle), GetTickCount());
        return PutText(result, name, false);
    }
    case 3: {
        if (!TextOf(param, text, sizeof text)) return E_FAIL;
        char converted[MAX_PATH * 2] = {};
        // A path with a drive letter, such as "C:\x", is unmapped through the account's path
        // mapping. Any other path is turned into a server path only when the backend is 1, and is
        // copied as it is otherwise. The output buffer is twice MAX_PATH, so the copy of a
        // MAX_PATH input fits.
        if (text[0] && text[1] == ':') {
            UnmapPath(m_paths, text, converted, sizeof converted);
        } else {
            LONG backend = 0;
            get_Backend(&backend);
            if (backend == 1) UncToServerPath(text, converted);
            else strcpy(converted, text);
        }
        return PutText(result, converted, false);
    }
    // Commands 4 and 5 make the same system-bits call for the item's entry in its archive; only
    // the last flag value differs between them. Job entries are refused with E_FAIL. Items that
    // are not ours, or that are not in one of our archives, are refused with E_INVALIDARG.
    case 4:
    case 5: {
        IUnknown* item = ObjectOf(param);
        CFieldSource* source = OwnObject<CFieldSource>(item);
        CArchive* archive = ArchiveOfItem(item);
        if (!source || !archive) return E_INVALIDARG;
        if (source->IsJobEntry()) return E_FAIL;
        KNSetSysBits(m_handle, 34, archive->Path(), static_cast<uint32_t>(source->EntryNumber()), 4,
                     static_cast<uint32_t>(-1), command == 4 ? 0x1000000u : 0x2000000u);
        return S_OK;
    }
    case 9:
        PutLong(result, ServerVersion());
        return S_OK;
    case 10: {
        const VARIANT& v = Deref(param);
        // Only a dispatch pointer, given directly or by reference, is accepted; a VT_UNKNOWN
        // parameter fails here, unlike with ObjectOf. The job's reference from CreateSpecialJob
        // passes to the caller through result.
        IDispatch* object = V_VT(&v) == VT_DISPATCH                 ? V_DISPATCH(&v)
                            : V_VT(&v) == (VT_DISPATCH | VT_BYREF) && V_DISPATCHREF(&v) ? *V_DISPATCHREF(&v)
                                                                                        : nullptr;
        CMailItemBase* item = OwnObject<CMailItemBase>(object);
        if (!item) return E_FAIL;
        ISpecialJob* job = nullptr;
        HRESULT hr = CreateSpecialJob(item, &job);
        if (FAILED(hr)) return hr;
        V_VT(result) = VT_DISPATCH;
        V_DISPATCH(result) = job;
        return S_OK;
    }
    case 11: {
        IUnknown* object = ObjectOf(param);
        if (!object) return E_FAIL;
        ComRef<MessageItem> item;
        // The item is reached through its MessageItem interface, so its ID and owning account come
        // from the item and not from this account. Both references are dropped before the record
        // is read. The job number is the item's ID converted to VT_I4.
        if (!item.QueryFrom(object, IID_MessageItem)) return E_FAIL;
        ComVariant id;
        ComRef<::Account> owner;
        item->get__ID(&id.v);
        item->get_Account(owner.Out());
        item.Reset();
        CAccount* account = OwnObject<CAccount>(owner.Get());
        owner.Reset();
        if (!account || FAILED(VariantChangeType(&id.v, &id.v, 0, VT_I4))) return E_FAIL;
        // Result is false from here on, so a failed record read or write returns E_FAIL with false
        // in result.
        PutBool(result, false);
        SendRec job = {};
        uint32_t number = static_cast<uint32_t>(V_I4(&id.v));
        if (!QBGetNewSysPartRecEx(account->Handle(), 9, static_cast<uint32_t>(-241), number, 0, &job, sizeof job))
            return E_FAIL;
        // The record is rewritten only when status bit 1 is clear. A record with that bit set is
        // left alone and still answers true.
        if (!(job.Status & 1)) {
            // Sets option bit 0x40 and clears status bit 0x20. Both times are stamped with the
            // same local seconds, and the send time, account and duration are zeroed.
            job.Options |= 0x40;
            job.Status &= ~0x20;
            int32_t now = GetLocalSeconds();
            job.StatusTime = static_cast<uint32_t>(now);
            job.StopTime = static_cast<uint32_t>(now);
            job.SendTime = 0;
            job.Account = 0;
            job.Duration = 0;
            if (!QBPutNewSysRec(account->Handle(), 9, number, &job, sizeof job)) return E_FAIL;
        }
        PutBool(result, true);
        return S_OK;
    }
    case 14: {
        CArchive* archive = OwnObject<CArchive>(ObjectOf(param));
        if (!archive) return E_INVALIDARG;
        uint32_t value = 0;
        // The 32-bit value at byte offset 56 of the archive's record is read through memcpy, so
        // the offset needs no alignment. An archive without a record answers 0.
        if (archive->Record()) memcpy(&value, reinterpret_cast<const uint8_t*>(archive->Record()) + 56, 4);
        PutLong(result, static_cast<LONG>(value));
        return S_OK;
    }
    case 15:
        // Commands 15 and 16 differ only in the property number they read, 42 and 15.
        return ItemPropertyText(ObjectOf(param), 42, result);
    case 16:
        return ItemPropertyText(ObjectOf(param), 15, result);
    case 17: {
        if (!TextOf(param, text, sizeof text)) return E_FAIL;
        char local[MAX_PATH] = {};
        LocalizePath(text, local);
        return PutText(result, local, false);
    }
    case 18: {
        uint32_t value = 0;
        // A non-zero return from the control command counts as failure and makes the answer 0.
        if (SendKctlCommand(20, &value, sizeof value, nullptr, 0) != 0) value = 0;
        PutLong(result, static_cast<LONG>(value));
        return S_OK;
    }
    case 19: {
        const VARIANT& v = Deref(param);
        // After unwrapping, only a direct VT_DISPATCH is accepted; a dispatch pointer by reference
        // fails with E_FAIL.
        if (V_VT(&v) != VT_DISPATCH) return E_FAIL;
        CArchive* archive = OwnObject<CArchive>(V_DISPATCH(&v));
        if (!archive) return E_INVALIDARG;
        PutBool(result, archive->IsArchiveFolder());
        return S_OK;
    }
    case 20: {
        const VARIANT& v = Deref(param);
        uint32_t number;
        // VT_I2 is read as unsigned, so -1 becomes entry number 65535.
        if (V_VT(&v) == VT_I4) number = static_cast<uint32_t>(V_I4(&v));
        else if (V_VT(&v) == VT_I2) number = static_cast<uint16_t>(V_I2(&v));
        else return E_FAIL;
        SendRec job = {};
        if (!QBGetNewSysPartRecEx(m_handle, 9, static_cast<uint32_t>(-241), number, 0, &job, sizeof job))
            return E_FAIL;
        // The item is built from the job record and marked as a job entry. Its reference from
        // MakeAccountEntryItem goes to the caller.
        IMessageItem2* item = MakeAccountEntryItem(this, job);
        if (!item) return E_OUTOFMEMORY;
        MarkEntryItemAsJob(item);
        V_VT(result) = VT_DISPATCH;
        V_DISPATCH(result) = item;
        return S_OK;
    }
    case 21: {
        // The contact behind an address: the address names its archive and entry number.
        CAddress* address = OwnObject<CAddress>(ObjectOf(param));
        if (!address || address->EntryNumber() == -1) return E_FAIL;
        char key[MAX_PATH] = {};
        // The archive path comes from the address's own archive object when that is ours, and from
        // its stored path otherwise. lstrcpynA cuts it at MAX_PATH and always terminates it.
        if (CArchive* own = OwnObject<CArchive>(address->GetArchive().Get())) lstrcpynA(key, own->Path(), sizeof key);
        else if (address->ArchivePath()) lstrcpynA(key, address->ArchivePath(), sizeof key);
        if (!key[0]) return E_FAIL;
        AddressRecord record;
        if (GetRecordByKey(key, kKindAddressRecord, static_cast<uint32_t>(address->EntryNumber()), &record,
                           sizeof record) <= 0)
            return E_FAIL;
        // The contact gets one reference, which is handed to the caller through result.
        CAddressItem* contact = new (std::nothrow) CAddressItem(static_cast<Account*>(this), this);
        if (!contact) return E_OUTOFMEMORY;
        contact->AddRef();
        contact->SetAddressRecord(record, address->EntryNumber());
        V_VT(result) = VT_DISPATCH;
        V_DISPATCH(result) = static_cast<AddressItem*>(contact);
        return S_OK;
    }
    case 22:
    case 25: {
        IUnknown* object = ObjectOf(param);
        if (!object) return E_FAIL;
        CFieldSource* source = OwnObject<CFieldSource>(object);
        if (!source) return E_INVALIDARG;
        SendRec* record = source->FieldRecord();
        if (!record) return E_FAIL;
        // For command 22 only, a source with no entry (-1) has its record's QID set to -1 before
        // the reference is handed out. Command 25 leaves the record as it is.
        if (command == 22 && source->EntryNumber() == -1) record->QID = static_cast<uint32_t>(-1);
        LONG reference = RecordReference(record);
        if (!reference) return E_OUTOFMEMORY;
        PutLong(result, reference);
        return S_OK;
    }
    case 23:
        PutLong(result, static_cast<LONG>(m_command21Value));
        return S_OK;
    case 24: {
        CFieldSource* source = OwnObject<CFieldSource>(ObjectOf(param));
        // A parameter that carries an object which is not ours gives E_INVALIDARG; a parameter
        // that carries no object gives E_FAIL.
        if (!source) return ObjectOf(param) ? E_INVALIDARG : E_FAIL;
        SendRec* record = source->FieldRecord();
        if (source->EntryNumber() == -1 || !record) return E_FAIL;
        // True when either of the bits 0x40000 and 0x80000 is set in FlagsEx.
        PutBool(result, (record->FlagsEx & 0xC0000u) != 0);
        return S_OK;
    }
    case 26: {
        const VARIANT& v = Deref(param);
        if (V_VT(&v) != VT_BSTR) return E_FAIL;
        // The length comes from the BSTR itself, so embedded zero characters are included;
        // SysStringLen gives 0 for a null BSTR.
        return SubmitJobText(this, V_BSTR(&v), SysStringLen(V_BSTR(&v)));
    }
    case 28:
        // Without SND_ASYNC the sound plays before the call returns; SND_NOWAIT makes it return at
        // once, silent, when the driver is busy. A non-text parameter or a failed sound still
        // answers S_OK.
        if (TextOf(param, text, sizeof text)) PlaySoundA(text, nullptr, SND_FILENAME | SND_NOWAIT);
        return S_OK;
    case 29:
        // A job that could not be handed over is the caller's to know about: it stays unsent.
        if (TextOf(param, text, sizeof text) && !RenameWithRetry(m_paths, text)) return E_FAIL;
        return S_OK;
    case 34: {
        VARIANT v;
        VariantInit(&v);
        // Converting to VT_I8 keeps every bit of a 64-bit window handle. The value is stored
        // without any check that it names a window.
        if (FAILED(VariantChangeType(&v, const_cast<VARIANT*>(&Deref(param)), 0, VT_I8))) return E_FAIL;
        m_progressWindow = reinterpret_cast<HWND>(static_cast<intptr_t>(V_I8(&v)));
        return S_OK;
    }
    case 35: {
        VARIANT v;
        VariantInit(&v);
        // Any parameter that converts to VT_I4 is stored as the message number, again without
        // further checks.
        if (FAILED(VariantChangeType(&v, const_cast<VARIANT*>(&Deref(param)), 0, VT_I4))) return E_FAIL;
        m_progressMessage = static_cast<UINT>(V_I4(&v));
        return S_OK;
    }
    case 13: {
        CMailItemBase* item = OwnObject<CMailItemBase>(ObjectOf(param));
        if (!item) return E_FAIL;
        char file[MAX_PATH] = {};
        // SaveAsEml fills file with the path of the file it wrote, and that path becomes the
        // answer.
        if (!item->SaveAsEml(file)) return E_FAIL;
        return PutText(result, file, false);
    }
    case 12: {
        ComRef<Archive> jobs;
        // The job archive's reference is dropped once MakeJobEntries has built the list from it
        // and the raw parameter. A job archive that is not ours gives E_FAIL.
        HRESULT hr = MakeJobArchive(this, jobs.Out());
        if (FAILED(hr)) return hr;
        IMessageItems2* list = nullptr;
        CArchive* archive = OwnObject<CArchive>(jobs.Get());
        hr = archive ? MakeJobEntries(archive, param, &list) : E_FAIL;
        jobs.Reset();
        if (FAILED(hr)) return hr;
        V_VT(result) = VT_DISPATCH;
        V_DISPATCH(result) = list;
        return S_OK;
    }
    case 36: {
        CArchive* archive = OwnObject<CArchive>(ObjectOf(param));
        if (!archive) return E_INVALIDARG;
        PutLong(result, archive->Position());
        return S_OK;
    }
    case 32:
    case 33: {
        // 32 creates the CXTextStream kind and 33 the CXPlainTextStream kind; either one is
        // returned as VT_UNKNOWN.
        IUnknown* stream = command == 32 ? static_cast<IUnknown*>(new (std::nothrow) CXTextStream())
                                         : static_cast<IUnknown*>(new (std::nothrow) CXPlainTextStream());
        if (!stream) return E_OUTOFMEMORY;
        V_VT(result) = VT_UNKNOWN;
        V_UNKNOWN(result) = stream;
        return S_OK;
    }
    case 37: {
        // A collection of its own: it belongs to no item, so it never loads through one.
        bool haveFile = TextOf(param, text, sizeof text) && text[0];
        CAttachments* list = new (std::nothrow) CAttachments(GetOuterDispatch(), this);
        if (!list) return E_OUTOFMEMORY;
        list->AddRef();
        if (haveFile) {
            // Strips the extension: the last dot counts only when it comes after the last
            // backslash. For example, "C:\a\mail.eml" becomes "C:\a\mail", while "C:\a.b\mail"
            // keeps its name. The directory of that name is loaded, and every attachment found
            // there is marked inline.
            char* dot = strrchr(text, '.');
            char* slash = strrchr(text, '\\');
            if (dot && (!slash || dot > slash)) *dot = 0;
            list->LoadDirectory(text);
            for (int i = 0; i < list->ItemCount(); ++i)
                if (CAttachment* a = list->At(i)) a->SetInlineMark(true);
        } else {
            // Without a file name the list gets an empty directory path and holds no attachments.
            list->SetDirectoryPath("");
        }
        V_VT(result) = VT_DISPATCH;
        V_DISPATCH(result) = static_cast<Attachments*>(list);
        return S_OK;
    }
    case 1: {
        if (!TextOf(param, text, sizeof text)) return E_FAIL;
        MailItem* item = nullptr;
        HRESULT hr = MakeMailItemFromFile(this, text, &item);
        if (FAILED(hr)) return hr;
        V_VT(result) = VT_DISPATCH;
        V_DISPATCH(result) = item;
        return S_OK;
    }
    case 30: {
        bool changed = false;
        // The object, which may be null, is handed on unchecked; MailEntryChanged decides both the
        // error and the answer.
        HRESULT hr = MailEntryChanged(ObjectOf(param), &changed);
        if (FAILED(hr)) return hr;
        PutBool(result, changed);
        return S_OK;
    }
    case 31: {
        // An Internet message file opened as a mail item of its own temporary entry.
        if (!TextOf(param, text, sizeof text)) return E_FAIL;
        IDispatch* item = KNMailItemFromEml(text, static_cast<Account*>(this));
        if (!item) return E_FAIL;
        V_VT(result) = VT_DISPATCH;
        V_DISPATCH(result) = item;
        return S_OK;
    }
    case 38: {
        if (!TextOf(param, text, sizeof text)) return E_FAIL;
        // The entry of the file, found in its folder; a file of no archive entry is opened as files.
        char folder[MAX_PATH] = {};
        // The folder part of the path, as wide text, serves as the archive ID. The parameter
        // itself, not the path, is the item ID, looked up with kind 34 and then queried for
        // MailItem.
        GetDirectoryPart(folder, text);
        wchar_t wide[MAX_PATH];
        AnsiToWide(wide, folder, MAX_PATH);
        ComVariant id;
        V_VT(&id.v) = VT_BSTR;
        V_BSTR(&id.v) = SysAllocString(wide);
        ComRef<Archive> archive;
        if (V_BSTR(&id.v) && SUCCEEDED(ArchiveFromID(id.v, archive.Out())) && archive) {
            ComRef<MessageItem> entry;
            ComVariant kind;
            ComVariant::Long(kind, 34);
            ComRef<MailItem> mail;
            if (SUCCEEDED(archive->ItemFromID(param, kind.v, entry.Out())) && entry)
                mail.QueryFrom(entry.Get(), __uuidof(MailItem));
            entry.Reset();
            archive.Reset();
            // Detach hands the one reference held by mail to the caller. A failed lookup at any
            // step falls through to opening the file, as command 1 does.
            if (mail) {
                V_VT(result) = VT_DISPATCH;
                V_DISPATCH(result) = mail.Detach();
                return S_OK;
            }
        }
        MailItem* item = nullptr;
        HRESULT hr = MakeMailItemFromFile(this, text, &item);
        if (FAILED(hr)) return hr;
        V_VT(result) = VT_DISPATCH;
        V_DISPATCH(result) = item;
        return S_OK;
    }
    default:
        // 6, 7, 8 and the numbers outside 1 to 38 are no commands.
        return E_FAIL;
    }
}

} // namespace knapi
