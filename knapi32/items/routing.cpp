// The routing rules of an archive. The rule file is read once with the collection; a rule's members
// change its record copy only, and Commit writes the copy into the rule's slot. A rule with several
// destinations keeps them in a file of its own, which Commit rewrites after Destinations was set.
#include "items/routing.h"
#include "core/outparams.h"
#include "core/errortexts.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/enumerators.h"
#include "core/fieldobjects.h"
#include "core/knp.h"
#include "core/textconv.h"
#include "core/timeutil_exports.h"
#include "owners.h"
#include "items/filterentries.h"
#include <cstdio>
#include <cstring>
#include <new>

namespace knapi {

namespace {

const wchar_t kEntrySource[] = L"NorixSOBJAPI.RoutingEntry";
const wchar_t kArchiveSource[] = L"NorixSOBJAPI.Archive";
const char kRulesFile[] = "archive.urt";
// The field of an entry item that names its file.
const DISPID kFileNameField = static_cast<DISPID>(0x8000803A);
const LCID kFieldLocale = 1024;
// A destination file lists archives; one that large is no list this library or the server wrote.
const LONGLONG kMaxDestinationFile = 4 << 20;

// Owners of what the members open.
class File {
public:
    // Opens the file with the given access, sharing and creation mode. A failed open leaves the
    // handle closed, which IsOpen reports, and every caller checks IsOpen before using the file.
    File(const std::string& path, DWORD access, DWORD share, DWORD disposition)
        : m_handle(CreateFileA(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr))
    {
    }
    bool IsOpen() const { return m_handle.IsOpen(); }
    HANDLE Get() const { return m_handle.Get(); }

    // Reads up to size bytes; the number read.
    DWORD Read(void* buffer, DWORD size)
    {
        DWORD done = 0;
        // A failed read also yields 0, so callers cannot tell an error from the end of the file;
        // both end their loops the same way.
        if (!ReadFile(m_handle.Get(), buffer, size, &done, nullptr)) return 0;
        return done;
    }
    bool Write(const void* data, DWORD size)
    {
        DWORD done = 0;
        // Succeeds only when all size bytes were written; a short write counts as failure.
        return WriteFile(m_handle.Get(), data, size, &done, nullptr) && done == size;
    }
    bool Seek(LONGLONG position)
    {
        LARGE_INTEGER to;
        to.QuadPart = position;
        // Positions count from the start of the file; Commit uses this to reach a rule's slot.
        return SetFilePointerEx(m_handle.Get(), to, nullptr, FILE_BEGIN) != 0;
    }
    LONGLONG Size()
    {
        LARGE_INTEGER size;
        // -1 marks a size that could not be read; DestinationArray treats it like an oversized
        // file.
        return GetFileSizeEx(m_handle.Get(), &size) ? size.QuadPart : -1;
    }

private:
    FileHandle m_handle;
};

// Converts to the OEM or ANSI code page, and a null text gives an empty one. Rule names and rule
// strings go through OEM, archive IDs and destination paths through ANSI.
std::string ToCodePage(const wchar_t* text, bool oem)
{
    if (!text) return std::string();
    const size_t n = wcslen(text);
    // Two bytes per wide character plus the terminator leave room for double-byte code pages; a
    // 10-character name gets a 21-byte buffer.
    std::vector<char> buffer(n * 2 + 1);
    if (oem) WideToOem(buffer.data(), text, static_cast<int>(buffer.size()));
    else WideToAnsi(buffer.data(), text, static_cast<int>(buffer.size()));
    // The result ends at the first zero byte in the buffer.
    return buffer.data();
}

BSTR FromCodePage(const std::string& text, bool oem)
{
    // One wide character per byte plus the terminator is enough, since a converted character never
    // needs more characters than the bytes it came from.
    std::vector<wchar_t> wide(text.size() + 1);
    if (oem) OemToWide(wide.data(), text.c_str(), static_cast<int>(wide.size()));
    else AnsiToWide(wide.data(), text.c_str(), static_cast<int>(wide.size()));
    // Null means the allocation failed; get_Name and GetRecordStringVariant report that as
    // E_OUTOFMEMORY.
    return SysAllocString(wide.data());
}

HRESULT BoolOut(bool value, VARIANT_BOOL* out)
{
    // Shared by the boolean getters: true becomes VARIANT_TRUE (-1), false becomes VARIANT_FALSE
    // (0).
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT LongOut(LONG value, LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = value;
    return S_OK;
}


// Accepts a date, also one passed by reference, and stores it as Unix seconds. Any other type, or
// a date the conversion rejects, gives E_FAIL and leaves seconds as it was.
HRESULT DateIn(const VARIANT& argument, uint32_t& seconds)
{
    ComVariant value;
    if (FAILED(VariantCopyInd(&value.v, const_cast<VARIANT*>(&argument))) || V_VT(&value.v) != VT_DATE) return E_FAIL;
    double date = V_DATE(&value.v);
    int32_t stored = 0;
    if (!KNOleDateToUnixTime(&date, &stored)) return E_FAIL;
    // The signed result is kept with its bits unchanged in the unsigned field.
    seconds = static_cast<uint32_t>(stored);
    return S_OK;
}

std::string RulePath(const std::string& folder, const char* name)
{
    return folder + "\\" + name;
}

// Names a rule's own destination file after its slot, with at least three digits: slot 7 gives
// "007.URT" and slot 1234 gives "1234.URT", both in the rules folder.
std::string DestinationPath(const std::string& folder, int index)
{
    char name[32];
    snprintf(name, sizeof name, "%03d.URT", index);
    return RulePath(folder, name);
}

// The path of the archive that an element of a destination array names, or an empty text.
std::string GetDestinationPath(SAFEARRAY* array, LONG index)
{
    // Elements come either as variants, which are unwrapped by reference, or as bare dispatch
    // pointers; any other element type yields an empty text.
    VARTYPE type = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &type))) return std::string();
    ComVariant element;
    if (type == VT_VARIANT) {
        ComVariant held;
        if (FAILED(SafeArrayGetElement(array, &index, &held.v))) return std::string();
        if (FAILED(VariantCopyInd(&element.v, &held.v))) return std::string();
    } else if (type == VT_DISPATCH) {
        IDispatch* dispatch = nullptr;
        if (FAILED(SafeArrayGetElement(array, &index, &dispatch))) return std::string();
        V_VT(&element.v) = VT_DISPATCH;
        // The bare pointer is wrapped as a dispatch variant so both element kinds go through the
        // same checks below.
        V_DISPATCH(&element.v) = dispatch;
    } else {
        return std::string();
    }
    if (V_VT(&element.v) != VT_DISPATCH || !V_DISPATCH(&element.v)) return std::string();
    ComRef<Archive> archive;
    // Only an Archive object counts, and its ID, as an ANSI text, is what a destination stores.
    if (FAILED(V_DISPATCH(&element.v)->QueryInterface(__uuidof(Archive), reinterpret_cast<void**>(archive.Out()))))
        return std::string();
    ComVariant id;
    if (FAILED(archive->get_ID(&id.v)) || V_VT(&id.v) != VT_BSTR) return std::string();
    return ToCodePage(V_BSTR(&id.v), false);
}

// The bounds of a one-dimensional array; false when they cannot be read.
bool ArrayBounds(SAFEARRAY* array, LONG& lower, LONG& upper)
{
    // A null or multi-dimensional array fails here. WriteDestinations then keeps the record's
    // single destination string as it was and clears the file flag.
    if (!array || SafeArrayGetDim(array) != 1) return false;
    return SUCCEEDED(SafeArrayGetLBound(array, 1, &lower)) && SUCCEEDED(SafeArrayGetUBound(array, 1, &upper));
}

HRESULT RaiseDamage(REFIID iid, ErrorText format, int index, const wchar_t* source)
{
    wchar_t text[160];
    // The count leaves the last character free and the next line sets it, because _snwprintf
    // leaves a text it cut short unterminated; longer messages stop at 159 characters.
    _snwprintf(text, sizeof text / sizeof text[0] - 1, ErrorTextOf(format), index);
    text[sizeof text / sizeof text[0] - 1] = 0;
    // After raising the error, the calling member always gets E_FAIL.
    RaiseAutomationError(iid, text, source);
    return E_FAIL;
}

} // namespace

// The folder is the archive's ID passed through the account's LocalizePath. No account, a failed
// ID query, an empty ID or one of MAX_PATH characters or more gives an empty text, which makes
// Load read nothing and Commit fail.
std::string RoutingFolder(CArchive* archive)
{
    if (!archive || !archive->AccountObject()) return std::string();
    ComRef<Archive2> second;
    if (FAILED(archive->QueryInterface(__uuidof(Archive2), reinterpret_cast<void**>(second.Out()))))
        return std::string();
    ComVariant id;
    if (FAILED(second->get_ID(&id.v)) || V_VT(&id.v) != VT_BSTR) return std::string();
    std::string path = ToCodePage(V_BSTR(&id.v), false);
    if (path.empty() || path.size() >= MAX_PATH) return std::string();
    char local[MAX_PATH] = {};
    archive->AccountObject()->LocalizePath(path.c_str(), local);
    // Forces termination, whatever LocalizePath wrote.
    local[MAX_PATH - 1] = 0;
    return local;
}

// ---------------------------------------------------------------------------------------------------
// The collection

CRoutingEntries::CRoutingEntries(CArchive* archive, CAccount* account)
    : CAutomationImpl(static_cast<Archive2*>(archive)), m_account(account), m_folder(RoutingFolder(archive))
{
    // Reading in the constructor fixes the collection to the file as it was then; a later Commit
    // by a rule does not refresh m_entries.
    Load();
}

CRoutingEntries::~CRoutingEntries()
{
    // Drops the internal reference Load took on each rule; a rule the caller still holds stays
    // alive.
    for (CRoutingEntry* entry : m_entries) entry->InternalRelease();
}

void CRoutingEntries::Load()
{
    // Without a folder or without a rules file, the collection is simply empty and no damage is
    // reported.
    if (m_folder.empty()) return;
    File file(RulePath(m_folder, kRulesFile), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (!file.IsOpen()) return;
    std::vector<uint8_t> bytes;
    // Only whole records are collected; a trailing partial record is dropped before parsing.
    uint8_t record[kRoutingRuleSize];
    while (file.Read(record, sizeof record) == sizeof record) bytes.insert(bytes.end(), record, record + sizeof record);

    RoutingFileContents contents = ReadRoutingFile(bytes.data(), bytes.size());
    for (const RoutingRuleSlot& slot : contents.rules) {
        // Each entry gets the slot reported for it, which Commit writes back to, while Item counts
        // positions in m_entries.
        CRoutingEntry* entry = new (std::nothrow) CRoutingEntry(this, m_account, slot.record, slot.index);
        // A failed allocation ends the list at the rules made so far.
        if (!entry) break;
        entry->InternalAddRef();
        m_entries.push_back(entry);
    }
    m_damagedIndex = contents.damagedIndex;
}

HRESULT CRoutingEntries::Item(VARIANT index, RoutingEntry** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    ComVariant value;
    // Unwraps an index passed by reference first.
    if (FAILED(VariantCopyInd(&value.v, &index))) return E_FAIL;
    LONG i = -1;
    // A short index is read as unsigned: -1 becomes 65535 and falls outside any shorter list,
    // while a negative long index fails the range check below.
    if (V_VT(&value.v) == VT_I4) i = V_I4(&value.v);
    else if (V_VT(&value.v) == VT_I2) i = static_cast<uint16_t>(V_I2(&value.v));
    else return E_FAIL;
    // Indexes start at zero; an index past the last rule gives E_FAIL, not an empty result.
    if (i < 0 || i >= static_cast<LONG>(m_entries.size())) return E_FAIL;
    CRoutingEntry* entry = m_entries[static_cast<size_t>(i)];
    // The caller gets its own reference, on top of the collection's internal one.
    entry->AddRef();
    *out = entry;
    return S_OK;
}

HRESULT CRoutingEntries::get__NewEnum(IUnknown** out)
{
    // The count comes from m_entries, so only the rules Load made are counted.
    return MakeCollectionEnum(GetOuterDispatch(), static_cast<ULONG>(m_entries.size()), out);
}

HRESULT CRoutingEntries::get_Count(LONG* out) { return LongOut(static_cast<LONG>(m_entries.size()), out); }

HRESULT CRoutingEntries::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

HRESULT CRoutingEntries::Add(BSTR name, RoutingEntry** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    RoutingRuleRecord record;
    // A zeroed record has no flags, so the new rule reads as enabled with no action chosen and
    // zero counts and dates.
    memset(&record, 0, sizeof record);
    SetRuleName(record, ToCodePage(name, true).c_str());
    // The rule is not put into m_entries, so Count and Item do not show it. Its index of -1 makes
    // its first Commit look for a free slot.
    CRoutingEntry* entry = new (std::nothrow) CRoutingEntry(this, m_account, record, -1);
    if (!entry) return E_OUTOFMEMORY;
    entry->AddRef();
    *out = entry;
    return S_OK;
}

HRESULT MakeRoutingEntries(CArchive* archive, RoutingEntries** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!archive) return E_FAIL;
    ComRef<CRoutingEntries> entries = ComRef<CRoutingEntries>::Share(
        new (std::nothrow) CRoutingEntries(archive, archive->AccountObject()));
    if (!entries) return E_OUTOFMEMORY;
    // A list that silently ends early would pass for all the rules there are: the caller learns where
    // the file broke off instead, and the file stays as it is, the rules before the damage with it.
    const int damaged = entries->DamagedIndex();
    // On damage, *out stays null and the collection is dropped along with entries.
    if (damaged >= 0) return RaiseDamage(__uuidof(Archive), ErrorText::RoutingRulesDamaged, damaged, kArchiveSource);
    *out = entries.Detach();
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// One rule

CRoutingEntry::CRoutingEntry(CRoutingEntries* parent, CAccount* account, const RoutingRuleRecord& record, int index)
    : CAutomationImpl(static_cast<RoutingEntries*>(parent)), m_account(account), m_folder(parent ? parent->Folder() : ""),
      m_record(record), m_index(index)
{
}

CRoutingEntry::~CRoutingEntry() = default;

HRESULT CRoutingEntry::get_Account(::Account** out) { return GetAccountInterface(m_account, out); }

HRESULT CRoutingEntry::FlagOut(uint16_t bit, VARIANT_BOOL* out) const
{
    // True when any of the given bits is set.
    return BoolOut((m_record.Flags & bit) != 0, out);
}

HRESULT CRoutingEntry::get_Enabled(VARIANT_BOOL* out) { return BoolOut(!(m_record.Flags & kRuleDisabled), out); }

HRESULT CRoutingEntry::put_Enabled(VARIANT_BOOL value)
{
    // The record stores the opposite. Any value other than VARIANT_TRUE, even a plain 1, sets the
    // disabled flag.
    SetRuleFlag(m_record, kRuleDisabled, value != VARIANT_TRUE);
    return S_OK;
}

HRESULT CRoutingEntry::get_ValidUntil(VARIANT* out) { return DateOut(m_record.ValidUntil, out); }

HRESULT CRoutingEntry::put_ValidUntil(VARIANT value) { return DateIn(value, m_record.ValidUntil); }

HRESULT CRoutingEntry::get_ValidFrom(VARIANT* out) { return DateOut(m_record.ValidFrom, out); }

HRESULT CRoutingEntry::put_ValidFrom(VARIANT value) { return DateIn(value, m_record.ValidFrom); }

HRESULT CRoutingEntry::get_RouteAlways(VARIANT_BOOL* out) { return FlagOut(kRuleAlways, out); }

HRESULT CRoutingEntry::put_RouteAlways(VARIANT_BOOL value)
{
    // A rule for every message has no conditions left to test.
    if (value == VARIANT_TRUE) m_record.ConditionCount = 0;
    // Turning the flag off leaves ConditionCount at zero; the cleared conditions do not come back.
    SetRuleFlag(m_record, kRuleAlways, value == VARIANT_TRUE);
    return S_OK;
}

HRESULT CRoutingEntry::get_Name(BSTR* out)
{
    // Names are kept in the OEM code page, as put_Name and Add store them.
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = FromCodePage(RuleName(m_record), true);
    return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CRoutingEntry::put_Name(BSTR value)
{
    SetRuleName(m_record, ToCodePage(value, true).c_str());
    return S_OK;
}

HRESULT CRoutingEntry::get_ExcludeAttachments(VARIANT_BOOL* out) { return FlagOut(kRuleExcludeAttachments, out); }

HRESULT CRoutingEntry::put_ExcludeAttachments(VARIANT_BOOL value)
{
    // As in every boolean setter here, only VARIANT_TRUE (-1) sets the bit; every other value
    // clears it.
    SetRuleFlag(m_record, kRuleExcludeAttachments, value == VARIANT_TRUE);
    return S_OK;
}

HRESULT CRoutingEntry::get_OnlySubject(VARIANT_BOOL* out) { return FlagOut(kRuleOnlySubject, out); }

HRESULT CRoutingEntry::put_OnlySubject(VARIANT_BOOL value)
{
    SetRuleFlag(m_record, kRuleOnlySubject, value == VARIANT_TRUE);
    return S_OK;
}

// Uses the same bit as OnlySubject, so the two names read and write one flag.
HRESULT CRoutingEntry::get_RouteOnlySubject(VARIANT_BOOL* out) { return FlagOut(kRuleOnlySubject, out); }

HRESULT CRoutingEntry::put_RouteOnlySubject(VARIANT_BOOL value) { return put_OnlySubject(value); }

HRESULT CRoutingEntry::get_RouteAsCopy(VARIANT_BOOL* out) { return FlagOut(kRuleAsCopy, out); }

HRESULT CRoutingEntry::put_RouteAsCopy(VARIANT_BOOL value)
{
    SetRuleFlag(m_record, kRuleAsCopy, value == VARIANT_TRUE);
    return S_OK;
}

HRESULT CRoutingEntry::get_AutoReply(VARIANT_BOOL* out) { return FlagOut(kRuleAutoReply, out); }

HRESULT CRoutingEntry::put_AutoReply(VARIANT_BOOL value)
{
    // Auto reply and forward exclude each other: setting one clears the other, while clearing one
    // leaves the other alone.
    if (value == VARIANT_TRUE) SetRuleFlag(m_record, kRuleForward, false);
    SetRuleFlag(m_record, kRuleAutoReply, value == VARIANT_TRUE);
    return S_OK;
}

HRESULT CRoutingEntry::get_Forward(VARIANT_BOOL* out) { return FlagOut(kRuleForward, out); }

HRESULT CRoutingEntry::put_Forward(VARIANT_BOOL value)
{
    if (value == VARIANT_TRUE) SetRuleFlag(m_record, kRuleAutoReply, false);
    SetRuleFlag(m_record, kRuleForward, value == VARIANT_TRUE);
    return S_OK;
}

// The action members choose one of: reply, forward, new message, miscellaneous, delete.
HRESULT CRoutingEntry::get_NewMessage(VARIANT_BOOL* out) { return FlagOut(kRuleNewMessage, out); }

HRESULT CRoutingEntry::put_NewMessage(VARIANT_BOOL value)
{
    if (value == VARIANT_TRUE) {
        // Setting a new message clears every other action bit, kRuleBit10 included; clearing it
        // sets no other action.
        SetRuleFlag(m_record, kRuleAutoReply | kRuleForward | kRuleBit10 | kRuleMiscellaneous | kRuleDeleteMessage, false);
        SetRuleFlag(m_record, kRuleNewMessage, true);
    } else {
        SetRuleFlag(m_record, kRuleNewMessage, false);
    }
    return S_OK;
}

HRESULT CRoutingEntry::get_Miscellaneous(VARIANT_BOOL* out) { return FlagOut(kRuleMiscellaneous, out); }

HRESULT CRoutingEntry::put_Miscellaneous(VARIANT_BOOL value)
{
    if (value == VARIANT_TRUE) {
        // kRuleDeleteMessage is cleared too, so a rule that was set to delete becomes plain
        // miscellaneous.
        SetRuleFlag(m_record, kRuleAutoReply | kRuleForward | kRuleNewMessage | kRuleBit10 | kRuleDeleteMessage, false);
        SetRuleFlag(m_record, kRuleMiscellaneous, true);
    } else {
        SetRuleFlag(m_record, kRuleMiscellaneous, false);
    }
    return S_OK;
}

HRESULT CRoutingEntry::get_DeleteMessage(VARIANT_BOOL* out) { return FlagOut(kRuleDeleteMessage, out); }

HRESULT CRoutingEntry::put_DeleteMessage(VARIANT_BOOL value)
{
    if (value == VARIANT_TRUE) {
        SetRuleFlag(m_record, kRuleAutoReply | kRuleForward | kRuleNewMessage | kRuleBit10, false);
        // Delete is stored as miscellaneous plus its own bit. get_Miscellaneous therefore reports
        // true for a deleting rule, and clearing delete clears miscellaneous as well.
        SetRuleFlag(m_record, kRuleMiscellaneous | kRuleDeleteMessage, true);
    } else {
        SetRuleFlag(m_record, kRuleMiscellaneous | kRuleDeleteMessage, false);
    }
    return S_OK;
}

HRESULT CRoutingEntry::Delete()
{
    // Replaces all flags with the deleted mark alone; nothing reaches the file until Commit writes
    // the record.
    m_record.Flags = kRuleDeleted;
    return S_OK;
}

HRESULT CRoutingEntry::get_UsedCount(LONG* out) { return LongOut(static_cast<LONG>(m_record.UsedCount), out); }

HRESULT CRoutingEntry::get_LastUsed(VARIANT* out) { return DateOut(m_record.LastUsed, out); }

HRESULT CRoutingEntry::get_Symbol(LONG* out) { return LongOut(m_record.Symbol, out); }

HRESULT CRoutingEntry::put_Symbol(LONG value)
{
    // Only the low 8 bits are kept: 300 is stored as 44.
    m_record.Symbol = static_cast<uint8_t>(value);
    return S_OK;
}

HRESULT CRoutingEntry::get_Color(LONG* out) { return LongOut(static_cast<LONG>(RuleColour(m_record)), out); }

HRESULT CRoutingEntry::put_Color(LONG value)
{
    // Negative values keep their bits: -1 is passed as 0xFFFFFFFF.
    SetRuleColour(m_record, static_cast<uint32_t>(value));
    return S_OK;
}

HRESULT CRoutingEntry::get_ForwardAs(KnRoutingDocTypes* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = static_cast<KnRoutingDocTypes>(m_record.ForwardAs);
    return S_OK;
}

HRESULT CRoutingEntry::put_ForwardAs(KnRoutingDocTypes value)
{
    // Kept in one byte, so values above 255 lose their high bits.
    m_record.ForwardAs = static_cast<uint8_t>(value);
    return S_OK;
}

HRESULT CRoutingEntry::GetRecordStringVariant(VARIANT* out, int type)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    // Initialised before anything can fail, so a failed call leaves an empty variant rather than
    // stale contents.
    VariantInit(out);
    BSTR text = FromCodePage(RuleString(m_record, type), true);
    if (!text) return E_OUTOFMEMORY;
    V_VT(out) = VT_BSTR;
    V_BSTR(out) = text;
    return S_OK;
}

HRESULT CRoutingEntry::PutRecordStringBstr(int type, const VARIANT& argument)
{
    ComVariant value;
    // Only a text is taken, also one passed by reference; a false result from SetRuleString
    // becomes E_FAIL.
    if (FAILED(VariantCopyInd(&value.v, const_cast<VARIANT*>(&argument))) || V_VT(&value.v) != VT_BSTR) return E_FAIL;
    return SetRuleString(m_record, type, ToCodePage(V_BSTR(&value.v), true).c_str()) ? S_OK : E_FAIL;
}

HRESULT CRoutingEntry::PutRecordStringVariant(const VARIANT& argument, int type)
{
    ComVariant held;
    if (FAILED(VariantCopyInd(&held.v, const_cast<VARIANT*>(&argument)))) return E_FAIL;
    const VARIANT& value = held.v;
    // A text is stored as it is; otherwise the value must be a non-null dispatch.
    if (V_VT(&value) == VT_BSTR) return PutRecordStringBstr(type, value);
    if (V_VT(&value) != VT_DISPATCH || !V_DISPATCH(&value)) return E_FAIL;
    // An entry item stands for its file, whose text the server puts into the message.
    ComRef<IMessageItem2> item;
    if (FAILED(V_DISPATCH(&value)->QueryInterface(__uuidof(IMessageItem2), reinterpret_cast<void**>(item.Out()))))
        return E_FAIL;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    ComVariant name;
    // Reads the file-name field as a property get with no arguments.
    HRESULT hr = item->Invoke(kFileNameField, IID_NULL, kFieldLocale, DISPATCH_PROPERTYGET, &none, &name.v,
                                nullptr, nullptr);
    if (FAILED(hr)) return hr;
    // Converts the field to text in place, so any field value that can be converted to a BSTR is
    // accepted.
    hr = VariantChangeType(&name.v, &name.v, 0, VT_BSTR);
    if (FAILED(hr)) return hr;
    return SetRuleString(m_record, type, ToCodePage(V_BSTR(&name.v), true).c_str()) ? S_OK : E_FAIL;
}

HRESULT CRoutingEntry::get_ReplacedSender(VARIANT* out) { return GetRecordStringVariant(out, kRSReplacedSender); }

// ReplacedSender and ForwardTo take text only, while IncludeBefore and IncludeAfter also take an
// entry item.
HRESULT CRoutingEntry::put_ReplacedSender(VARIANT value) { return PutRecordStringBstr(kRSReplacedSender, value); }

HRESULT CRoutingEntry::get_ForwardTo(VARIANT* out) { return GetRecordStringVariant(out, kRSForwardTo); }

HRESULT CRoutingEntry::put_ForwardTo(VARIANT value) { return PutRecordStringBstr(kRSForwardTo, value); }

HRESULT CRoutingEntry::get_IncludeBefore(VARIANT* out) { return GetRecordStringVariant(out, kRSIncludeBefore); }

HRESULT CRoutingEntry::put_IncludeBefore(VARIANT value) { return PutRecordStringVariant(value, kRSIncludeBefore); }

HRESULT CRoutingEntry::get_IncludeAfter(VARIANT* out) { return GetRecordStringVariant(out, kRSIncludeAfter); }

HRESULT CRoutingEntry::put_IncludeAfter(VARIANT value) { return PutRecordStringVariant(value, kRSIncludeAfter); }

HRESULT CRoutingEntry::get_Conditions(IFilterEntries** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    // The filter entries get the address of this rule's record copy, the same record Commit
    // writes.
    return MakeFilterEntries(this, m_account, &m_record, out);
}

HRESULT CRoutingEntry::put_Destinations(VARIANT value)
{
    ComVariant array;
    // Any array type passes here; element types are checked only when Commit reads the elements.
    if (FAILED(VariantCopyInd(&array.v, &value)) || !(V_VT(&array.v) & VT_ARRAY)) return E_FAIL;
    SAFEARRAY* copy = nullptr;
    // The copy keeps the destinations as they were set, whatever the caller later does to its
    // array. Nothing is written before Commit, and until then get_Destinations goes on showing the
    // committed destinations.
    if (FAILED(SafeArrayCopy(V_ARRAY(&array.v), &copy))) return E_FAIL;
    m_destinations.Reset(copy);
    m_destinationsSet = true;
    return S_OK;
}

HRESULT CRoutingEntry::DestinationArray(VARIANT* out)
{
    std::vector<std::string> paths;
    // There are three sources: none for a rule not yet committed, the record's single destination
    // string, or the rule's own destination file when its flag is set.
    if (m_index < 0) {
        // Not in the file yet: nothing the server would route to.
    } else if (!(m_record.Flags & kRuleDestinationFile)) {
        // Even an empty string gives a one-element array.
        paths.push_back(RuleString(m_record, kRSDestination));
    } else {
        File file(DestinationPath(m_folder, m_index), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
        // A missing destination file gives an empty array, not an error.
        if (file.IsOpen()) {
            const LONGLONG size = file.Size();
            // A size that cannot be read, or one above 4 << 20 bytes (4,194,304), is reported as
            // damage with the rule's slot.
            if (size < 0 || size > kMaxDestinationFile)
                return RaiseDamage(__uuidof(RoutingEntry), ErrorText::RoutingDestinationsDamaged, m_index,
                                   kEntrySource);
            std::vector<uint8_t> bytes(static_cast<size_t>(size));
            // The whole file is read in one call, and ReadDestinationFile gets the count actually
            // read.
            DWORD read = bytes.empty() ? 0 : file.Read(bytes.data(), static_cast<DWORD>(bytes.size()));
            if (!ReadDestinationFile(bytes.data(), read, paths))
                return RaiseDamage(__uuidof(RoutingEntry), ErrorText::RoutingDestinationsDamaged, m_index,
                                   kEntrySource);
        }
    }

    // Each path becomes one element, so the array length equals the number of paths.
    SafeArrayOwner array(SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(paths.size())));
    if (!array.Get()) return E_OUTOFMEMORY;
    for (size_t i = 0; i < paths.size(); ++i) {
        ComVariant id;
        V_VT(&id.v) = VT_BSTR;
        V_BSTR(&id.v) = FromCodePage(paths[i], false);
        if (!V_BSTR(&id.v)) return E_OUTOFMEMORY;
        ComVariant element;
        Archive* archive = nullptr;
        // A path the account cannot turn into an archive leaves its element empty rather than
        // dropping it.
        if (m_account && SUCCEEDED(m_account->ArchiveFromID(id.v, &archive)) && archive) {
            V_VT(&element.v) = VT_DISPATCH;
            V_DISPATCH(&element.v) = archive;
        }
        LONG at = static_cast<LONG>(i);
        HRESULT hr = SafeArrayPutElement(array.Get(), &at, &element.v);
        if (FAILED(hr)) return hr;
    }
    // out is set only after every element is in place; an earlier return leaves the empty variant
    // get_Destinations made.
    V_VT(out) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(out) = array.Detach();
    return S_OK;
}

HRESULT CRoutingEntry::get_Destinations(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    VariantInit(out);
    return DestinationArray(out);
}

HRESULT CRoutingEntry::WriteDestinations(const std::string& folder)
{
    // Starts from a single destination; the flag is set again only when a file is written.
    SetRuleFlag(m_record, kRuleDestinationFile, false);
    LONG lower = 0, upper = -1;
    // With no array, or one whose bounds cannot be read, the destination string stays as it was
    // and the call succeeds.
    if (!m_destinations || !ArrayBounds(m_destinations.Get(), lower, upper)) return S_OK;
    // A single element, with bounds 0..0 for example, goes into the record itself.
    if (lower == upper) {
        std::string path = GetDestinationPath(m_destinations.Get(), lower);
        return SetRuleString(m_record, kRSDestination, path.c_str()) ? S_OK : E_FAIL;
    }
    // Otherwise the destination string is emptied and each element becomes one record in the
    // slot's file. Bounds 0..2 write three records, and an empty array (0..-1) writes an empty
    // file.
    SetRuleFlag(m_record, kRuleDestinationFile, true);
    SetRuleString(m_record, kRSDestination, "");
    // CREATE_ALWAYS truncates any file left from before.
    File file(DestinationPath(folder, m_index), GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    if (!file.IsOpen()) return E_FAIL;
    for (LONG i = lower; i <= upper; ++i) {
        RoutingDestinationRecord record;
        // Stops at the first element that cannot be made into a record. The file then holds the
        // records written so far, and the rule record itself is not written.
        if (!MakeDestinationRecord(GetDestinationPath(m_destinations.Get(), i), record)) return E_FAIL;
        if (!file.Write(&record, sizeof record)) return E_FAIL;
    }
    return S_OK;
}

HRESULT CRoutingEntry::Commit()
{
    // A rule without a folder cannot be stored.
    if (m_folder.empty()) return E_FAIL;
    const std::string rules = RulePath(m_folder, kRulesFile);
    if (m_index < 0) {
        // OPEN_ALWAYS creates an empty rules file when there is none, so the write open below,
        // which needs an existing file, can succeed.
        File file(rules, GENERIC_READ, FILE_SHARE_READ, OPEN_ALWAYS);
        if (!file.IsOpen()) return E_FAIL;
        std::vector<uint8_t> bytes;
        uint8_t record[kRoutingRuleSize];
        // Unlike Load, this loop keeps a trailing partial record, so FreeRoutingSlot sees the
        // file's full length.
        DWORD n;
        while ((n = file.Read(record, sizeof record)) > 0) {
            bytes.insert(bytes.end(), record, record + n);
            if (n < sizeof record) break;
        }
        // The slot is kept at once, so if a later step fails, the next Commit writes to the same
        // slot without searching again.
        m_index = FreeRoutingSlot(bytes.data(), bytes.size());
    }

    // The reading handle closed at the end of its block. It shared only reading, so this write
    // open would fail while it was still open.
    File file(rules, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
    if (!file.IsOpen()) return E_FAIL;
    // Each rule takes kRoutingRuleSize bytes, so slot 3 starts at 3 * kRoutingRuleSize.
    if (!file.Seek(static_cast<LONGLONG>(m_index) * kRoutingRuleSize)) return E_FAIL;
    if (m_destinationsSet) {
        // The old destination file goes first, so a rule now left with one destination or none
        // keeps no stale file. WriteDestinations changes the record's destination fields, which is
        // why it runs before the record is written.
        knpremove(DestinationPath(m_folder, m_index).c_str());
        HRESULT hr = WriteDestinations(m_folder);
        if (FAILED(hr)) return hr;
    }
    // The record copy is written last, over its slot; a failed destination write leaves the slot
    // as it was.
    return file.Write(&m_record, sizeof m_record) ? S_OK : E_FAIL;
}

} // namespace knapi
