// The attachment collection of an entry and its attachments, the directory records and the saver that
// renumbers the data files.
#include "items/attachments.h"
#include "owners.h"
#include "core/outparams.h"
#include "core/account.h"
#include "core/archive.h"
#include "core/enumerators.h"
#include "core/itemfactory.h"
#include "core/knp.h"
#include "items/messageitem.h"
#include "core/streams.h"
#include "core/textconv.h"
#include "core/textroutines.h"
#include "core/timeutil.h"
#include "core/timeutil_exports.h"
#include "typedstrings.h"
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <cwchar>
#include <fcntl.h>
#include <memory>
#include <new>
#include <share.h>
#include <shellapi.h>
#include <sys/stat.h>
#include <vector>

namespace knapi {

namespace {

const int kEntryKind = 34;
// Mode value passed to the filter's CopyNew and Copy when the saver (or MoveDataFile) puts an
// attachment into a numbered data file. CopyOut passes kCopyOut instead, when it copies to a
// folder the client names.
const int kCopyForSave = 1;
const int kCopyOut = 2;
// get_Icon reports this value, with S_FALSE, when it cannot briefly rename the data file of an
// .EXE or .ICO attachment.
const int kIconRenameFailed = -1;

// Converts in two passes: the first call measures the length, counting the terminator, and the
// second converts into a string of that size. The string is then cut at its first NUL. Example:
// L"ab" gives n = 3 and "ab\0", resized to 2. A null or unconvertible text gives an empty string.
std::string ToAnsi(const wchar_t* text)
{
    if (!text) return std::string();
    const int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &out[0], n, nullptr, nullptr);
    out.resize(strlen(out.c_str()));
    return out;
}

// Mirror of ToAnsi: it measures, converts and trims at the first NUL. A null or unconvertible text
// gives an empty string.
std::wstring FromAnsi(const char* text)
{
    if (!text) return std::wstring();
    const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0) return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], n);
    out.resize(wcslen(out.c_str()));
    return out;
}

// OEM with the library's euro convention; cut to `limit` bytes.
std::string ToOem(const wchar_t* text, size_t limit)
{
    // The extra byte leaves room for a terminator, so a field of `limit` bytes can take the result
    // with memcpy. A null text is converted as an empty one.
    std::vector<char> buffer(limit + 1);
    WideToOem(buffer.data(), text ? text : L"", static_cast<int>(buffer.size()));
    return std::string(buffer.data());
}

std::wstring FromOem(const char* text, size_t length)
{
    // Directory fields are fixed-width and may fill their whole width with no terminator. strnlen
    // stops at `length`, and the copy gives OemToWide a terminated text.
    std::string copy(text, strnlen(text, length));
    std::vector<wchar_t> buffer(copy.size() + 1);
    OemToWide(buffer.data(), copy.c_str(), static_cast<int>(buffer.size()));
    return std::wstring(buffer.data());
}

// An optional text the caller left out: the automation layer may hand over the "parameter not
// found" code where the pointer should be.
const wchar_t* OptionalText(BSTR text)
{
    // A null pointer, the not-found code sitting in the pointer, and an unreadable first character
    // all count as a text left out. Any of them gives null.
    if (!text) return nullptr;
    const uintptr_t raw = reinterpret_cast<uintptr_t>(text);
    // Only the low 32 bits are compared, so the test works the same whatever the pointer width.
    if (static_cast<uint32_t>(raw) == static_cast<uint32_t>(DISP_E_PARAMNOTFOUND)) return nullptr;
    if (IsBadReadPtr(text, sizeof(wchar_t))) return nullptr;
    return text;
}

bool StartsWithCid(const wchar_t* text, bool anyCase)
{
    if (!text) return false;
    // anyCase picks a case-insensitive match of the "cid:" prefix. AddFile checks the description
    // case-sensitively but the path in any case.
    return anyCase ? _wcsnicmp(text, L"cid:", 4) == 0 : wcsncmp(text, L"cid:", 4) == 0;
}

std::wstring AfterLastBackslash(const std::wstring& path)
{
    // Example: L"C:\\in\\a.txt" gives L"a.txt". A text with no backslash comes back whole.
    const size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The path of a directory's file n as ".$%02X" or ".Y%02X".
std::string NumberedFile(const char* directory, const char* format, int n)
{
    // Example: format ".$%02X" with n = 10 gives the extension ".$0A", which replaces the
    // directory path's extension. A result that would not fit MAX_PATH gives an empty string. The
    // delete loop of SaveAttachments and FindAttachmentFileByName stop on that empty string.
    char extension[16];
    snprintf(extension, sizeof extension, format, n);
    char path[MAX_PATH];
    if (strlen(directory) + strlen(extension) >= sizeof path) return std::string();
    ChangeExtension(path, directory, extension);
    return path;
}

// The variant a caller passed, by-reference forms resolved.
struct PlainVariant {
    ComVariant value;
    VARIANT& v = value.v;
    explicit PlainVariant(const VARIANT& source)
    {
        // If resolving a by-reference variant fails, the value is emptied. Callers then see
        // VT_EMPTY and take their non-object, non-string branches.
        if (FAILED(VariantCopyInd(&v, const_cast<VARIANT*>(&source)))) VariantInit(&v);
    }
};

// The record's short name: up to 8 characters before the long name's first '.', then up to 4 from it.
void ShortNameOf(const char* longName, char* shortName)
{
    // Example: "quarterly.xlsx" gives the 8-character stem "quarterl" and the 4 bytes ".xls", so
    // "quarterl.xls". No terminator is written. BuildAttachmentRecord zeroes the record first, and
    // a name without a dot leaves the field zeroed.
    const char* dot = strchr(longName, '.');
    if (!dot) return;
    const size_t stem = std::min<size_t>(static_cast<size_t>(dot - longName), 8);
    memcpy(shortName, longName, stem);
    const size_t extension = strnlen(dot, 4);
    memcpy(shortName + stem, dot, extension);
}

// The knp length and local last-write time of a file; false when it cannot be opened.
bool SourceFacts(const std::wstring& path, uint64_t* size, uint32_t* time)
{
    // The path goes through ANSI for the knp open. A negative length is stored as 0.
    KnpHandle* file = knpsopen(ToAnsi(path.c_str()).c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    if (!file) return false;
    const int64_t length = knpfilelengthi64(file);
    *size = length < 0 ? 0 : static_cast<uint64_t>(length);
    *time = KnpLastWriteLocalSeconds(file);
    knpclose(file);
    return true;
}

bool MoveDataFile(AttachmentFilter* filter, CAttachment* attachment, const std::string& from, const std::string& to,
                  uint16_t* flagWord)
{
    // With a filter, the data goes through CopyNew and the flag word travels both ways through the
    // short mask. The temporary source file stays; SaveAttachments deletes all leftover .Y files
    // after its loop.
    if (filter) {
        ComBstr target;
        target.Reset(SysAllocString(FromAnsi(to.c_str()).c_str()));
        ComBstr source;
        source.Reset(SysAllocString(FromAnsi(from.c_str()).c_str()));
        short mask = static_cast<short>(*flagWord);
        const HRESULT hr = filter->CopyNew(target.Get(), source.Get(), attachment, kCopyForSave, &mask);
        *flagWord = static_cast<uint16_t>(mask);
        return SUCCEEDED(hr);
    }
    // With no filter, a plain rename moves the data file. The result is true only when the rename
    // reports success.
    return knprename(from.c_str(), to.c_str()) == 0;
}

bool WriteRecord(KnpHandle* file, const AttachmentDirectoryRecord& record)
{
    // True only when the full record size was written; a short write counts as failure.
    return knpwrite(file, &record, sizeof record) == static_cast<int>(sizeof record);
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// CAttachment

CAttachment::CAttachment(CAttachments* parent, CAccount* account)
    : CAutomationImpl<Attachment>(static_cast<Attachments*>(parent)), m_account(account)
{
}

CAttachment::~CAttachment() = default;

CAttachments* CAttachment::Collection() const
{
    // The constructor stores the parent as an Attachments pointer, so the cast goes back through
    // that same interface type. A null parent stays null.
    return static_cast<CAttachments*>(static_cast<Attachments*>(Parent()));
}

void CAttachment::SetDescriptionText(const wchar_t* text)
{
    // An empty text is stored as unset, the same as null.
    m_description.Reset(text && *text ? SysAllocString(text) : nullptr);
}

void CAttachment::SetFromRecord(const char* fileName, const char* oemDescription, uint32_t time, uint64_t size,
                                uint32_t flags, int index)
{
    // The record's index is the attachment's position in the directory file. DataPath turns it
    // into the data file number index + 1.
    m_fileName = FromAnsi(fileName);
    SetDescriptionText(oemDescription ? FromOem(oemDescription, strlen(oemDescription)).c_str() : nullptr);
    m_fileTime = time;
    m_size = size;
    m_flags = flags;
    m_index = index;
}

std::wstring CAttachment::CurrentDisplayName() const
{
    // Example: no display name and file name L"C:\\tmp\\a.doc" gives L"a.doc".
    return m_displayName.empty() ? AfterLastBackslash(m_fileName) : m_displayName;
}

bool CAttachment::DataPath(char* out, size_t size)
{
    out[0] = 0;
    // A new attachment has no data file yet. It gives its source path but answers false, so
    // callers can tell the two apart.
    if (IsNew()) {
        lstrcpynA(out, ToAnsi(m_fileName.c_str()).c_str(), static_cast<int>(size));
        return false;
    }
    const char* directory = Collection() ? Collection()->DirectoryPath() : "";
    const char* dollar = strrchr(directory, '$');
    if (!dollar) return false;
    const int kept = static_cast<int>(dollar - directory) + 1;
    // Keeps the directory path up to and including its last '$' and appends index + 1 in two hex
    // digits. Example: "C:\\box\\E12.$00" with index 9 gives "C:\\box\\E12.$0A". A path with no
    // '$', or output too long, leaves an empty text and false.
    if (snprintf(out, size, "%.*s%02X", kept, directory, m_index + 1) >= static_cast<int>(size)) {
        out[0] = 0;
        return false;
    }
    return true;
}

HRESULT CAttachment::get_Parent(IDispatch** out) { return GetParentObject(out); }

HRESULT CAttachment::get_Account(::Account** out) { return AccountOut(m_account, out); }

HRESULT CAttachment::get_FileName(BSTR* out) { return WideOut(m_fileName, out); }

HRESULT CAttachment::get_DisplayName(BSTR* out) { return WideOut(CurrentDisplayName(), out); }

HRESULT CAttachment::get_Icon(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    SHFILEINFOA info = {};
    const UINT byName = SHGFI_SYSICONINDEX | SHGFI_ICON | SHGFI_SMALLICON | SHGFI_USEFILEATTRIBUTES;
    // Only the system image-list index is kept, so the icon handle filled in by SHGFI_ICON is
    // destroyed at once. A failed query gives -1.
    auto ask = [&info](const std::string& name, UINT how) {
        memset(&info, 0, sizeof info);
        if (!SHGetFileInfoA(name.c_str(), FILE_ATTRIBUTE_NORMAL, &info, sizeof info, how)) return -1;
        if (info.hIcon) DestroyIcon(info.hIcon);
        return info.iIcon;
    };
    // A set display name is asked by name alone (SHGFI_USEFILEATTRIBUTES), so no file needs to
    // exist. A new attachment is asked by its source path, without the small-icon flag.
    if (!m_displayName.empty()) {
        m_icon = ask(ToAnsi(m_displayName.c_str()), byName);
    } else if (IsNew()) {
        m_icon = ask(ToAnsi(m_fileName.c_str()), SHGFI_SYSICONINDEX | SHGFI_ICON | SHGFI_USEFILEATTRIBUTES);
    } else {
        const std::string name = ToAnsi(m_fileName.c_str());
        const size_t length = name.size();
        // The length check keeps the four-character suffix test inside the name.
        const bool ownIcon = length >= 4 && (_stricmp(name.c_str() + length - 4, ".EXE") == 0 ||
                                             _stricmp(name.c_str() + length - 4, ".ICO") == 0);
        // An .EXE or .ICO attachment is asked only while m_icon is still -1, so the rename happens
        // at most once per successful lookup. Later calls return the cached index.
        if (!ownIcon) {
            m_icon = ask(name, byName);
        } else if (m_icon == -1) {
            // The file's own icon lies in its content: the data file shows it only under its own
            // extension for a moment.
            char data[MAX_PATH];
            if (!DataPath(data, sizeof data)) {
                *out = kIconRenameFailed;
                return S_FALSE;
            }
            char extension[16];
            // The extension comes from the received name, so it goes through MakeSafeFileName
            // before it becomes part of a path.
            MakeSafeFileName(name.c_str() + length - 4, extension, sizeof extension);
            char renamed[MAX_PATH];
            if (strlen(data) + strlen(extension) >= sizeof renamed) {
                *out = kIconRenameFailed;
                return S_FALSE;
            }
            ChangeExtension(renamed, data, extension);
            if (knprename(data, renamed) != 0) {
                *out = kIconRenameFailed;
                return S_FALSE;
            }
            m_icon = ask(renamed, SHGFI_SYSICONINDEX | SHGFI_ICON | SHGFI_SMALLICON);
            // The data file gets its numbered name back at once, because DataPath and the saver
            // find it by that name.
            knprename(renamed, data);
        }
    }
    *out = m_icon;
    return S_OK;
}

HRESULT CAttachment::get__Path(BSTR* out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    char path[MAX_PATH];
    // A new attachment gets its source path but the result is E_FAIL, because DataPath answers
    // false for it. AddCopyOf reads only the text.
    const bool data = DataPath(path, sizeof path);
    *out = SysAllocString(IsNew() ? m_fileName.c_str() : FromAnsi(path).c_str());
    if (!*out) return E_OUTOFMEMORY;
    return data ? S_OK : E_FAIL;
}

HRESULT CAttachment::CopyOut(BSTR path, BSTR fileName)
{
    if (!path) return E_FAIL;
    std::string target = ToAnsi(path);
    // Ensures one backslash between the folder and the file name.
    if (target.empty() || target.back() != '\\') target += '\\';
    // Names come from received mail: whatever they hold, the copy lands in the folder given.
    const wchar_t* given = OptionalText(fileName);
    const std::wstring wanted = given && *given ? std::wstring(given) : CurrentDisplayName();
    char name[MAX_PATH];
    // The given name, else the display name, passes through MakeSafeFileName. A name it rejects
    // fails the copy.
    if (!MakeSafeFileName(ToAnsi(wanted.c_str()).c_str(), name, sizeof name)) return E_FAIL;
    target += name;
    if (CAttachments* collection = Collection()) {
        if (AttachmentFilter* filter = collection->Filter()) {
            ComBstr destination;
            destination.Reset(SysAllocString(FromAnsi(target.c_str()).c_str()));
            short mask = static_cast<short>(m_flags);
            const HRESULT hr = filter->Copy(destination.Get(), this, kCopyOut, &mask);
            // A filter takes the copy unless it answers E_NOTIMPL; only that answer falls through
            // to the plain file copy below.
            if (hr != E_NOTIMPL) {
                // Only the low 16 bits travel through the short mask, so the high half of the
                // flags is kept as it was.
                m_flags = (m_flags & 0xFFFF0000u) | static_cast<uint16_t>(mask);
                return hr;
            }
        }
    }
    char source[MAX_PATH];
    DataPath(source, sizeof source);
    const DWORD attributes = GetFileAttributesA(target.c_str());
    // A read-only file already at the target is made writable so knpfilecopy can replace it.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        SetFileAttributesA(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    return knpfilecopy(source, target.c_str(), 0) ? S_OK : E_FAIL;
}

HRESULT CAttachment::get_FileTime(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof(VARIANT))) return E_POINTER;
    VariantInit(out);
    // The stored seconds are passed as a signed 32-bit value. A failed conversion gives E_FAIL and
    // leaves the variant VT_EMPTY.
    int32_t seconds = static_cast<int32_t>(m_fileTime);
    double date = 0;
    if (!KNUnixTimeToOleDate(&seconds, &date)) return E_FAIL;
    V_VT(out) = VT_DATE;
    V_DATE(out) = date;
    return S_OK;
}

HRESULT CAttachment::get_FileSize(VARIANT* out)
{
    if (!IsWritablePointer(out, sizeof(VARIANT))) return E_POINTER;
    VariantInit(out);
    V_VT(out) = VT_UI8;
    V_UI8(out) = m_size;
    return S_OK;
}

HRESULT CAttachment::get_Description(BSTR* out) { return WideOut(DescriptionText(), out); }

HRESULT CAttachment::put_Description(BSTR text)
{
    SetDescriptionText(text);
    return S_OK;
}

HRESULT CAttachment::get__Stream(IUnknown** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    char path[MAX_PATH];
    DataPath(path, sizeof path);
    CFileStream* stream = new (std::nothrow) CFileStream(nullptr, FromAnsi(path).c_str());
    if (!stream) return E_OUTOFMEMORY;
    stream->AddRef();
    *out = static_cast<IStream*>(stream);
    return S_OK;
}

HRESULT CAttachment::get_Flags(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = static_cast<LONG>(m_flags);
    return S_OK;
}

HRESULT CAttachment::put_Flags(LONG flags)
{
    m_flags = static_cast<uint32_t>(flags);
    return S_OK;
}

HRESULT CAttachment::get_MailAttachment(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = (m_flags & kAttachmentMail) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CAttachment::put_MailAttachment(VARIANT_BOOL value)
{
    if (value)
        m_flags |= kAttachmentMail;
    else
        m_flags &= ~uint32_t(kAttachmentMail);
    // The flag changes either way, but the answer is S_FALSE, not S_OK.
    return S_FALSE;
}

HRESULT CAttachment::get_Crypted(VARIANT_BOOL* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = (m_flags & kAttachmentCrypted) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

HRESULT CAttachment::get_FileType(BSTR* out)
{
    const size_t dot = m_fileName.rfind(L'.');
    const size_t slash = m_fileName.rfind(L'\\');
    std::wstring type;
    // The dot must come after the last backslash. So "C:\\a.b\\readme" has no type, and "x.pdf"
    // gives "PDF".
    if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) {
        type = m_fileName.substr(dot + 1);
        if (!type.empty()) CharUpperBuffW(&type[0], static_cast<DWORD>(type.size()));
    }
    return WideOut(type, out);
}

bool CAttachment::WriteOwnRecord()
{
    CAttachments* collection = Collection();
    // Only a stored attachment of a collection with a directory path has a record to rewrite.
    if (!collection || IsNew() || !*collection->DirectoryPath()) return false;
    AttachmentDirectoryRecord record;
    BuildAttachmentRecord(this, &record);
    // Opened read/write without truncation, so only this attachment's record, at m_index times the
    // record size, is replaced.
    KnpHandle* file = knpsopen(collection->DirectoryPath(), _O_RDWR | _O_BINARY, _SH_DENYNO, 0);
    if (!file) return false;
    bool written = knpseeki64(file, int64_t(m_index) * kAttachmentRecordSize, SEEK_SET) >= 0 &&
                   WriteRecord(file, record);
    knpclose(file);
    return written;
}

HRESULT CAttachment::CopyIn(BSTR source)
{
    // Replaces the data file of a stored attachment with the source's content; a new attachment
    // has no data file and fails.
    if (IsNew() || !source) return E_FAIL;
    char data[MAX_PATH];
    if (!DataPath(data, sizeof data)) return E_FAIL;
    KnpHandle* from = knpsopen(ToAnsi(source).c_str(), _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    if (!from) return E_FAIL;
    KnpHandle* to = knpsopen(data, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (!to) {
        knpclose(from);
        return E_FAIL;
    }
    char block[2048];
    bool ok = true;
    for (;;) {
        const int n = knpread(from, block, sizeof block);
        // A read of zero or less ends the copy.
        if (n <= 0) break;
        if (knpwrite(to, block, static_cast<unsigned>(n)) != n) {
            ok = false;
            break;
        }
    }
    // The size is taken from the written file before it is closed. The time is taken from the
    // source, so the record tells the source's last write.
    const int64_t length = knpfilelengthi64(to);
    m_size = length < 0 ? 0 : static_cast<uint64_t>(length);
    m_fileTime = KnpLastWriteLocalSeconds(from);
    knpclose(to);
    knpclose(from);
    if (!ok) return E_FAIL;
    // The record is rewritten after a full copy, so the directory shows the new size and time.
    return WriteOwnRecord() ? S_OK : E_FAIL;
}

HRESULT CAttachment::ChangeFileName(BSTR name)
{
    const std::wstring text = name ? name : L"";
    // This marker text only sets the inline mark; neither name changes.
    if (text == L"?ZJ?") {
        m_inlineMark = true;
        return S_OK;
    }
    std::wstring display = AfterLastBackslash(text);
    const size_t dot = display.rfind(L'.');
    const size_t stem = dot == std::wstring::npos ? display.size() : dot;
    // Only the stem before the last dot is cleaned; the extension stays as given. Example:
    // "my:file..v2.txt" becomes "my file .v2.txt". The colon becomes a space, and so does the
    // first dot of "..", because the next character is a dot. Reading i + 1 at the stem's end
    // reaches at most the string's terminator.
    for (size_t i = 0; i < stem; ++i) {
        const wchar_t c = display[i];
        if (c == L'*' || c == L'/' || c == L':' || c == L'?' || c == L'\\' || (c == L'.' && display[i + 1] == L'.'))
            display[i] = L' ';
    }
    m_displayName = display;
    return S_OK;
}

HRESULT CAttachment::Commit()
{
    // A new attachment has no record to write until the collection is saved.
    if (IsNew()) return E_FAIL;
    return WriteOwnRecord() ? S_OK : E_FAIL;
}

HRESULT CAttachment::CopyToFolder(const char* folder, const char* name)
{
    if (!folder) return E_FAIL;
    char safe[MAX_PATH];
    // Like the plain path of CopyOut, but without a filter and with an ANSI name. A name
    // MakeSafeFileName rejects fails the copy.
    if (!MakeSafeFileName(name, safe, sizeof safe)) return E_FAIL;
    std::string target = folder;
    if (target.empty() || target.back() != '\\') target += '\\';
    target += safe;
    char source[MAX_PATH];
    DataPath(source, sizeof source);
    return knpfilecopy(source, target.c_str(), 0) ? S_OK : E_FAIL;
}

// ---------------------------------------------------------------------------------------------------
// CAttachments

CAttachments::CAttachments(IDispatch* parent, CAccount* account)
    : CAutomationImpl<Attachments>(parent), m_account(account)
{
    PtrArrayInit(&m_items);
}

CAttachments::~CAttachments() { PtrArrayRelease(&m_items); }

CAttachment* CAttachments::At(int i) const
{
    // Out-of-range indices give null. Item relies on this for a caller's index; the loops here
    // stay in range.
    if (i < 0 || i >= m_items.count) return nullptr;
    return static_cast<CAttachment*>(static_cast<CAutomationObject*>(m_items.items[i]));
}

void CAttachments::Swap(int a, int b)
{
    // No bounds check: callers must pass valid positions, as Toggle does.
    void* t = m_items.items[a];
    m_items.items[a] = m_items.items[b];
    m_items.items[b] = t;
}

bool CAttachments::Append(CAttachment* attachment)
{
    // The internal reference is taken only after the array accepted the pointer. On failure the
    // caller still owns the attachment and deletes it.
    if (PtrArrayAdd(&m_items, static_cast<CAutomationObject*>(attachment)) < 0) return false;
    attachment->InternalAddRef();
    return true;
}

void CAttachments::SetDirectoryPath(const char* localPath)
{
    lstrcpynA(m_directory, localPath ? localPath : "", sizeof m_directory);
    // Marks the collection as loaded, so EnsureLoaded never reads another directory over this
    // path.
    m_loaded = true;
}

void CAttachments::LoadDirectory(const char* base, const FolderNames* names)
{
    // The directory is read at most once. A null or empty base leaves the collection unloaded.
    if (m_loaded || !base || !*base) return;
    char path[MAX_PATH];
    // The directory lies beside the entry's other side files, in place of any extension of its name.
    if (strlen(base) + 5 >= sizeof path) return;
    ChangeExtension(path, base, ".$00");
    if (m_account)
        m_account->LocalizePath(path, m_directory);
    else
        ServerPathToUnc(path, m_directory);
    // Marked as loaded before the file is opened. A missing or unreadable directory therefore
    // counts as a loaded, empty list.
    m_loaded = true;
    // When the folder's names show no such directory, the open is skipped.
    if (names && names->Lacks(m_directory)) return;
    KnpHandle* file = knpsopen(m_directory, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    if (!file) return;
    AttachmentDirectoryRecord record;
    // Each full record becomes one attachment whose index is its position. A short read ends the
    // list.
    for (int index = 0; knpread(file, &record, sizeof record) == static_cast<int>(sizeof record); ++index) {
        std::wstring name = FromOem(record.longName, sizeof record.longName);
        // Inline image names are kept as stored. Other names lose any path and the characters
        // filtered just below.
        if (!(record.flags & kAttachmentInlineImage)) {
            // A stored name is a name, not a path.
            name = AfterLastBackslash(name);
            std::wstring kept;
            for (wchar_t c : name)
                if (c != 0x02 && c != 0x08 && c != L'*' && c != L'/' && c != L':' && c != L'?') kept += c;
            name = kept;
        }
        // A name that is empty after filtering falls back to the record's short name.
        if (name.empty()) name = FromOem(record.shortName, sizeof record.shortName);
        // The stored 32-bit value is read as signed and widened. With the KB flag, a record
        // holding 3 means 3072 bytes, the form BuildAttachmentRecord writes for large files.
        uint64_t size = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(record.size)));
        if (record.flags & kAttachmentSizeInKB) size *= 1024;
        // The fixed-width description field is copied and terminated before the OEM conversion.
        char description[sizeof record.description + 1];
        memcpy(description, record.description, sizeof record.description);
        description[sizeof record.description] = 0;
        CAttachment* attachment = new (std::nothrow) CAttachment(this, m_account);
        if (!attachment) break;
        attachment->SetFromRecord(ToAnsi(name.c_str()).c_str(), description, record.fileTime, size, record.flags,
                                  index);
        // The ANSI detour would lose what the code page cannot show.
        attachment->SetFileNameText(name);
        if (!Append(attachment)) {
            delete attachment;
            break;
        }
    }
    knpclose(file);
}

bool CAttachments::EnsureLoaded()
{
    // No owner, or an entry number of -1, means a new entry with no directory. That is a loaded,
    // empty success.
    if (m_loaded) return true;
    // The owner is asked through the library's own view of its items: the interfaces of the item
    // families do not share one slot layout for their entry number and parent.
    IDispatch* owner = Parent();
    CFieldSource* source = owner ? OwnObject<CFieldSource>(owner) : nullptr;
    if (!source || source->EntryNumber() == -1) return true;
    // A job entry carries its record itself, so its file name is read from there without asking an
    // archive.
    if (source->IsJobEntry()) {
        if (SendRec* record = source->FieldRecord())
            LoadDirectory(GetTypedString(nullptr, record->Strings, kSendRecStringsSize, kSRFileName));
        return true;
    }
    CAutomationObject* item = OwnObject<CAutomationObject>(owner);
    IDispatch* parent = item ? item->Parent() : nullptr;
    // Otherwise the owner's parent must answer Archive. The entry's record is then read by number
    // to get the file name the directory lies beside.
    if (!parent) return false;
    ComRef<Archive> archive;
    if (!archive.QueryFrom(parent, __uuidof(Archive))) return false;
    CArchive* folder = ArchiveObject(archive.Get());
    SendRec record = {};
    const bool read = folder && folder->GetRecordByPath(kEntryKind, static_cast<uint32_t>(source->EntryNumber()),
                                                        &record, sizeof record) > 0;
    // The archive is released once the record is copied out; LoadDirectory needs only the record's
    // text.
    archive.Reset();
    if (!read) return false;
    LoadDirectory(GetTypedString(nullptr, record.Strings, kSendRecStringsSize, kSRFileName), source->WalkNames());
    // The result is m_loaded, which LoadDirectory sets unless the file name was empty or too long.
    return m_loaded;
}

CAttachment* CAttachments::FindByName(const char* name)
{
    EnsureLoaded();
    if (!name) return nullptr;
    const std::wstring wanted = FromAnsi(name);
    for (int i = 0; i < m_items.count; ++i) {
        CAttachment* a = At(i);
        // A new attachment matches on the exact, case-sensitive part after the last backslash of
        // its source path, and one without a backslash never matches. A stored one matches its
        // whole name case-insensitively.
        if (a->IsNew()) {
            const std::wstring& path = a->FileNameText();
            const size_t slash = path.rfind(L'\\');
            if (slash != std::wstring::npos && path.compare(slash + 1, std::wstring::npos, wanted) == 0) return a;
        } else if (_wcsicmp(a->FileNameText().c_str(), wanted.c_str()) == 0) {
            return a;
        }
    }
    return nullptr;
}

CAttachment* CAttachments::FindByCid(const wchar_t* text)
{
    EnsureLoaded();
    if (!text) return nullptr;
    // Attachments are found by description, where a content reference is kept, compared
    // case-insensitively.
    for (int i = 0; i < m_items.count; ++i)
        if (_wcsicmp(At(i)->DescriptionText(), text) == 0) return At(i);
    return nullptr;
}

std::string CAttachments::ImageNameOfOwner(const wchar_t* reference)
{
    CFieldSource* source = OwnObject<CFieldSource>(Parent());
    // The owner's field record is needed to resolve the reference to an HTML image file. Without
    // it, or without a found path, the result is empty.
    if (!source || !source->FieldRecord()) return std::string();
    char path[MAX_PATH];
    char name[sizeof(InlineImageRecord::longName)] = {};
    FindHtmlImageFile(m_account, source->FieldRecord(), ToAnsi(reference).c_str(), path, name);
    if (!*path) return std::string();
    // The image records keep the name as the directory does, in OEM.
    return ToAnsi(FromOem(name, sizeof name).c_str());
}

HRESULT CAttachments::Item(VARIANT index, Attachment** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    PlainVariant value(index);
    CAttachment* found = nullptr;
    // Any non-string index is zero-based. VT_I4 is read as such; anything else is read as a signed
    // 16-bit value from the variant.
    if (V_VT(&value.v) != VT_BSTR) {
        if (!EnsureLoaded()) return E_FAIL;
        const LONG i = V_VT(&value.v) == VT_I4 ? V_I4(&value.v) : static_cast<short>(V_UI2(&value.v));
        found = At(i);
    } else {
        const wchar_t* text = V_BSTR(&value.v) ? V_BSTR(&value.v) : L"";
        // A plain text is tried as a name, then as a description. A "cid:" text is tried as a
        // description, then through the owner's image name.
        if (!StartsWithCid(text, true)) {
            found = FindByName(ToAnsi(text).c_str());
            if (!found) found = FindByCid(text);
        } else {
            found = FindByCid(text);
            if (!found) {
                const std::string name = ImageNameOfOwner(text);
                if (!name.empty()) found = FindByName(name.c_str());
            }
        }
    }
    if (!found) return E_FAIL;
    // The caller gets its own reference on success; a miss is E_FAIL with null.
    found->AddRef();
    *out = found;
    return S_OK;
}

HRESULT CAttachments::get__NewEnum(IUnknown** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    if (!EnsureLoaded()) return E_FAIL;
    return MakeCollectionEnum(static_cast<Attachments*>(this), static_cast<ULONG>(m_items.count), out);
}

HRESULT CAttachments::get_Count(LONG* out)
{
    if (!IsWritablePointer(out, sizeof *out)) return E_POINTER;
    *out = 0;
    if (!EnsureLoaded()) return E_FAIL;
    *out = m_items.count;
    return S_OK;
}

HRESULT CAttachments::get_Parent(IDispatch** out) { return GetParentObject(out); }

HRESULT CAttachments::get_Account(::Account** out) { return AccountOut(m_account, out); }

HRESULT CAttachments::AddCopyOf(Attachment* other, const wchar_t* description, Attachment** out)
{
    CAttachment* attachment = new (std::nothrow) CAttachment(this, m_account);
    if (!attachment) return E_OUTOFMEMORY;
    ComBstr path;
    // The copy's source is the other's path: a stored attachment's data file or a new one's source
    // file. It is copied again when the collection is saved.
    other->get__Path(path.Out());
    attachment->SetFileNameText(path ? path.Get() : L"");
    attachment->SetDescriptionText(description);
    // For this library's own attachments the fields are copied directly. The description passed in
    // is then replaced by the other's description.
    if (CAttachment* own = OwnObject<CAttachment>(other)) {
        attachment->SetFileTimeValue(own->FileTimeValue());
        attachment->SetSizeValue(own->SizeValue());
        attachment->SetFlagBits(own->FlagBits());
        if (!own->DisplayNameText().empty())
            attachment->SetDisplayNameText(own->DisplayNameText());
        else
            attachment->ChangeFileName(const_cast<BSTR>(own->FileNameText().c_str()));
        attachment->SetDescriptionText(own->DescriptionText());
    } else {
        // Another implementation of the interface: what its members tell.
        {
            ComVariant time;
            if (SUCCEEDED(other->get_FileTime(&time.v)) && V_VT(&time.v) == VT_DATE) {
                int32_t seconds = 0;
                if (OleDateToUnixTime(V_DATE(&time.v), &seconds))
                    attachment->SetFileTimeValue(static_cast<uint32_t>(seconds));
            }
        }
        {
            ComVariant size;
            if (SUCCEEDED(other->get_FileSize(&size.v)) && SUCCEEDED(VariantChangeType(&size.v, &size.v, 0, VT_UI8)))
                attachment->SetSizeValue(V_UI8(&size.v));
        }
        LONG flags = 0;
        if (SUCCEEDED(other->get_Flags(&flags))) attachment->SetFlagBits(static_cast<uint32_t>(flags));
        ComBstr text;
        // The foreign display name goes through ChangeFileName, so it is cleaned as a name the
        // library makes itself.
        if (SUCCEEDED(other->get_DisplayName(text.Out())) && text) attachment->ChangeFileName(text.Get());
        if (SUCCEEDED(other->get_Description(text.Out()))) attachment->SetDescriptionText(text.Get());
    }
    // Index -1 marks the copy as having no data file number until the next save.
    attachment->SetIndex(-1);
    if (!Append(attachment)) {
        delete attachment;
        return E_OUTOFMEMORY;
    }
    // This reference is the caller's, apart from the collection's internal one.
    attachment->AddRef();
    *out = attachment;
    return S_OK;
}

HRESULT CAttachments::AddFile(const wchar_t* path, const wchar_t* description, Attachment** out)
{
    bool duplicate = false;
    uint32_t flags = 0;
    // A description starting with "cid:" makes an inline image.
    if (StartsWithCid(description, false)) {
        // A path with no backslash is taken as the body's reference to an attachment already
        // present. That attachment is marked as still referenced and no new one is made.
        if (!wcschr(path, L'\\')) {
            // A reference of the body to an attachment that is there already.
            if (CAttachment* a = FindByCid(description)) a->SetInlineMark(true);
            return E_FAIL;
        }
        // A stored attachment of that name is marked and kept in place of a new one. A new one of
        // that name only makes this one a duplicate.
        if (StartsWithCid(path, true)) {
            if (CAttachment* a = FindByName(ToAnsi(path).c_str())) {
                if (!a->IsNew()) {
                    a->SetInlineMark(true);
                    return E_FAIL;
                }
                duplicate = true;
            }
        } else {
            EnsureLoaded();
            // Any attachment of the same file name, compared case-insensitively, makes this one a
            // duplicate.
            for (int i = 0; i < m_items.count && !duplicate; ++i)
                duplicate = _wcsicmp(At(i)->FileNameText().c_str(), path) == 0;
        }
        flags = kAttachmentInlineImage;
    }
    uint64_t size = 0;
    uint32_t time = 0;
    // The source must open, to read its size and time; otherwise nothing is added.
    if (!SourceFacts(path, &size, &time)) return E_FAIL;
    EnsureLoaded();
    CAttachment* attachment = new (std::nothrow) CAttachment(this, m_account);
    if (!attachment) return E_OUTOFMEMORY;
    attachment->SetFileNameText(path);
    attachment->SetDescriptionText(description);
    attachment->SetFileTimeValue(time);
    attachment->SetSizeValue(size);
    attachment->SetFlagBits(flags);
    attachment->SetIndex(-1);
    // An inline image starts marked, so the next save keeps it.
    attachment->SetInlineMark(flags != 0);
    if (!Append(attachment)) {
        delete attachment;
        return E_OUTOFMEMORY;
    }
    if (duplicate) {
        // Two attachments of one name would overwrite each other when copied out.
        const std::wstring name = AfterLastBackslash(path);
        const size_t dot = name.rfind(L'.');
        wchar_t number[16];
        // The number is the new attachment's position. Example: with two already listed,
        // "photo.jpg" shows as "photo(2).jpg".
        swprintf(number, 16, L"(%d)", m_items.count - 1);
        attachment->SetDisplayNameText(dot == std::wstring::npos ? name + number
                                                                 : name.substr(0, dot) + number + name.substr(dot));
    }
    attachment->AddRef();
    *out = attachment;
    return S_OK;
}

HRESULT CAttachments::Add(VARIANT file, BSTR description, Attachment** out)
{
    if (!IsWritablePointer(out)) return E_POINTER;
    *out = nullptr;
    const wchar_t* given = OptionalText(description);
    const wchar_t* text = given ? given : L"";
    PlainVariant value(file);
    // An object must answer Attachment and is copied. Anything else is converted to a file path,
    // and an empty path fails.
    if (V_VT(&value.v) == VT_DISPATCH || V_VT(&value.v) == VT_UNKNOWN) {
        IUnknown* object = V_VT(&value.v) == VT_DISPATCH ? V_DISPATCH(&value.v) : V_UNKNOWN(&value.v);
        ComRef<Attachment> other;
        if (!other.QueryFrom(object, __uuidof(Attachment))) return E_FAIL;
        EnsureLoaded();
        return AddCopyOf(other.Get(), text, out);
    }
    if (V_VT(&value.v) != VT_BSTR && FAILED(VariantChangeType(&value.v, &value.v, 0, VT_BSTR))) return E_FAIL;
    if (!V_BSTR(&value.v) || !*V_BSTR(&value.v)) return E_FAIL;
    return AddFile(V_BSTR(&value.v), text, out);
}

HRESULT CAttachments::Save()
{
    if (!EnsureLoaded() || !*m_directory) return E_FAIL;
    char directory[MAX_PATH];
    // The saver gets the directory path with the ".$00" extension; data file numbers are formed
    // from that path.
    ChangeExtension(directory, m_directory, ".$00");
    int count = 0;
    return SaveAttachments(this, directory, &count) == 0 ? S_OK : E_FAIL;
}

HRESULT CAttachments::Remove(Attachment* attachment)
{
    CAttachment* own = OwnObject<CAttachment>(attachment);
    for (int i = 0; own && i < m_items.count; ++i) {
        if (At(i) != own) continue;
        // Later attachments move down one position. Their data file numbers stay in m_index until
        // the next save renumbers them.
        memmove(m_items.items + i, m_items.items + i + 1, (m_items.count - i - 1) * sizeof(void*));
        m_items.count--;
        // Gives back the internal reference taken by Append. An attachment not in the list, or not
        // of this library, gives E_FAIL.
        own->InternalRelease();
        return S_OK;
    }
    return E_FAIL;
}

HRESULT CAttachments::SetFilter(IUnknown* filter)
{
    m_filter.Reset();
    if (!filter) return S_OK;
    // A filter that does not answer AttachmentFilter leaves none set, and its error code is
    // returned.
    return filter->QueryInterface(__uuidof(AttachmentFilter), reinterpret_cast<void**>(m_filter.Out()));
}

HRESULT CAttachments::Refresh()
{
    for (int i = 0; i < m_items.count; ++i) {
        CAttachment* a = At(i);
        // Only new attachments are checked against their source file. The size becomes the file's
        // low 32 bits.
        if (!a->IsNew()) continue;
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA(ToAnsi(a->FileNameText().c_str()).c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) continue;
        FindClose(search);
        a->SetSizeValue(found.nFileSizeLow);
    }
    return S_OK;
}

HRESULT CAttachments::Toggle(VARIANT l1, VARIANT l2)
{
    PlainVariant first(l1), second(l2);
    LONG a, b;
    if (V_VT(&first.v) == VT_I4) {
        a = V_I4(&first.v);
        b = V_VT(&second.v) == VT_I4 ? V_I4(&second.v) : static_cast<short>(V_UI2(&second.v));
    } else if (V_VT(&first.v) == VT_I2) {
        a = static_cast<short>(V_UI2(&first.v));
        b = V_VT(&second.v) == VT_I4 ? V_I4(&second.v) : static_cast<short>(V_UI2(&second.v));
    } else {
        // Neither I4 nor I2 gives 1000 for both positions. The range check then rejects them
        // unless the list holds more than 1000 entries.
        a = b = 1000;
    }
    if (!EnsureLoaded()) return E_FAIL;
    if (a < 0 || a >= m_items.count || b < 0 || b >= m_items.count) return E_FAIL;
    // Only the order changes. Each attachment keeps its data file number, and the next save writes
    // them in the new order.
    Swap(a, b);
    return S_OK;
}

HRESULT CAttachments::ExecCommand(LONG id, VARIANT v1, VARIANT v2, VARIANT* out)
{
    if (out && IsWritablePointer(out, sizeof(VARIANT))) VariantInit(out);
    PlainVariant first(v1);
    auto attachmentOf = [](const VARIANT& v) -> CAttachment* {
        if (V_VT(&v) != VT_DISPATCH && V_VT(&v) != VT_UNKNOWN) return nullptr;
        return OwnObject<CAttachment>(V_VT(&v) == VT_DISPATCH ? V_DISPATCH(&v) : V_UNKNOWN(&v));
    };
    switch (id) {
    case 1: {
        CAttachment* a = attachmentOf(first.v);
        if (!a) return E_FAIL;
        PlainVariant second(v2);
        if (V_VT(&second.v) != VT_BSTR && FAILED(VariantChangeType(&second.v, &second.v, 0, VT_BSTR)))
            return E_FAIL;
        // The current display name is fixed first; otherwise it would follow the new file's name.
        a->SetDisplayNameText(a->CurrentDisplayName());
        // Command 1 turns the attachment into a new one whose source is the given file. The next
        // save copies that file in.
        a->SetIndex(-1);
        a->SetFileNameText(V_BSTR(&second.v) ? V_BSTR(&second.v) : L"");
        if (out) {
            V_VT(out) = VT_BOOL;
            V_BOOL(out) = VARIANT_TRUE;
        }
        return S_OK;
    }
    case 2:
        // Command 2 clears every inline mark. A following save drops the stored inline images that
        // nothing has marked again.
        for (int i = 0; i < m_items.count; ++i) At(i)->SetInlineMark(false);
        return S_OK;
    case 3: {
        CAttachment* a = attachmentOf(first.v);
        if (!a) return E_FAIL;
        // Command 3 returns the icon index in the result, or -1 when it cannot be found.
        LONG icon = -1;
        a->get_Icon(&icon);
        if (out) {
            V_VT(out) = VT_I4;
            V_I4(out) = icon;
        }
        return S_OK;
    }
    default:
        return E_FAIL;
    }
}

HRESULT CAttachments::WriteForConversion(const char* directory, int* count)
{
    if (count) *count = 0;
    // A fresh directory file is written, with each attachment's data copied to numbers 1 to n in
    // list order. The result is S_OK once the file opens; copy and write results do not change it.
    if (!directory || m_items.count > kMaxAttachments) return E_FAIL;
    KnpHandle* file =
        knpsopen(directory, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (!file) return E_FAIL;
    int n = 0;
    for (int i = 0; i < m_items.count; ++i) {
        CAttachment* a = At(i);
        char source[MAX_PATH];
        a->DataPath(source, sizeof source);
        knpfilecopy(source, NumberedFile(directory, ".$%02X", n + 1).c_str(), 0);
        AttachmentDirectoryRecord record;
        BuildAttachmentRecord(a, &record);
        WriteRecord(file, record);
        ++n;
    }
    knpclose(file);
    if (count) *count = n;
    return S_OK;
}

HRESULT CAttachments::CopyInto(CAttachments* other)
{
    if (!other || other == this) return E_FAIL;
    // The other list is emptied first; each attachment is then added to it through Add, as a copy.
    PtrArrayRelease(&other->m_items);
    PtrArrayInit(&other->m_items);
    EnsureLoaded();
    for (int i = 0; i < m_items.count; ++i) {
        // The variant lends the attachment: it takes no reference and so clears nothing.
        VARIANT v;
        V_VT(&v) = VT_DISPATCH;
        V_DISPATCH(&v) = static_cast<Attachment*>(At(i));
        ComBstr empty;
        empty.Reset(SysAllocString(L""));
        ComRef<Attachment> added;
        other->Add(v, empty.Get(), added.Out());
    }
    return S_OK;
}

// ---------------------------------------------------------------------------------------------------
// Records and the saver

void BuildAttachmentRecord(CAttachment* attachment, AttachmentDirectoryRecord* record)
{
    // A new attachment's size and time are refreshed from its source file before the record is
    // filled.
    if (attachment->IsNew()) {
        uint64_t size = 0;
        uint32_t time = 0;
        if (SourceFacts(attachment->FileNameText(), &size, &time)) {
            attachment->SetSizeValue(size);
            attachment->SetFileTimeValue(time);
        }
    }
    memset(record, 0, sizeof *record);
    const std::wstring display = attachment->DisplayNameText().empty() ? attachment->CurrentDisplayName()
                                                                       : attachment->DisplayNameText();
    const std::string longName = ToOem(display.c_str(), sizeof record->longName);
    memcpy(record->longName, longName.data(), longName.size());
    // Only the low 16 bits fit the record. The KB flag is cleared here and set again only when
    // needed.
    uint16_t flags = static_cast<uint16_t>(attachment->FlagBits() & ~uint32_t(kAttachmentSizeInKB));
    const uint64_t size = attachment->SizeValue();
    // Sizes above 0x7FFFFFFF are stored in KB, with the flag set. Example: 3221225472 bytes is
    // stored as 3145728.
    if (size > 0x7FFFFFFFull) {
        record->size = static_cast<uint32_t>(size / 1024);
        flags |= kAttachmentSizeInKB;
    } else {
        record->size = static_cast<uint32_t>(size);
    }
    record->flags = flags;
    record->fileTime = attachment->FileTimeValue();
    const std::string description = ToOem(attachment->DescriptionText(), sizeof record->description);
    memcpy(record->description, description.data(), description.size());
    // The short name comes from the OEM long name, so both fields agree on the same text.
    ShortNameOf(longName.c_str(), record->shortName);
}

HRESULT SaveAttachments(CAttachments* collection, const char* directory, int* count)
{
    if (count) *count = 0;
    if (!collection || !directory || !*directory) return E_FAIL;
    if (!collection->EnsureLoaded()) return E_FAIL;
    const int total = collection->ItemCount();
    if (total == 0) {
        // An empty list removes the directory file and its data files, from number 1 up to the
        // first one that cannot be removed.
        knpremove(directory);
        for (int n = 1; n <= kMaxAttachments; ++n) {
            const std::string data = NumberedFile(directory, ".$%02X", n);
            if (data.empty() || knpremove(data.c_str()) != 0) break;
        }
        return S_OK;
    }
    // Inline images the body no longer references are dropped; every other attachment needs a data file
    // within the numbers the entry's file set has room for. A save that cannot keep them all touches
    // nothing.
    int kept = 0;
    for (int i = 0; i < total; ++i) {
        CAttachment* a = collection->At(i);
        // Counted: every new attachment, every attachment that is not an inline image, and each
        // inline image still marked.
        if (a->IsNew() || !(a->FlagBits() & kAttachmentInlineImage) || a->InlineMark()) ++kept;
    }
    // This check comes before anything on disk is touched.
    if (kept > kMaxAttachments) return E_FAIL;

    // The old record count must be read before the open below truncates the file.
    const int old = static_cast<int>(KNGetFileSize(directory) / kAttachmentRecordSize);
    KnpHandle* file =
        knpsopen(directory, _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _SH_DENYWR, _S_IREAD | _S_IWRITE);
    if (!file) return E_FAIL;
    // Every old data file is renamed first, so writing new numbers never overwrites a file that
    // has not moved yet. Example: with files 1 to 3 and the first dropped, old 2 becomes 1 and old
    // 3 becomes 2.
    for (int n = 1; n <= old; ++n)
        knprename(NumberedFile(directory, ".$%02X", n).c_str(), NumberedFile(directory, ".Y%02X", n).c_str());

    AttachmentFilter* filter = collection->Filter();
    bool ok = true;
    int written = 0;
    std::vector<CAttachment*> dropped;
    for (int i = 0; i < total && written < kMaxAttachments; ++i) {
        CAttachment* a = collection->At(i);
        const int m = written;
        const std::string target = NumberedFile(directory, ".$%02X", m + 1);
        AttachmentDirectoryRecord record;
        if (a->IsNew()) {
            BuildAttachmentRecord(a, &record);
            if (filter) {
                ComBstr destination;
                destination.Reset(SysAllocString(FromAnsi(target.c_str()).c_str()));
                short mask = static_cast<short>(record.flags);
                // A failed filter copy still writes the record, but the save reports failure.
                if (FAILED(filter->Copy(destination.Get(), a, kCopyForSave, &mask))) ok = false;
                record.flags = static_cast<uint16_t>(mask);
                ok = WriteRecord(file, record) && ok;
            } else {
                ok = WriteRecord(file, record) && ok;
                if (!knpfilecopy(ToAnsi(a->FileNameText().c_str()).c_str(), target.c_str(), 0)) ok = false;
            }
            // The new data file is given normal attributes.
            SetFileAttributesA(target.c_str(), FILE_ATTRIBUTE_NORMAL);
        } else {
            // A stored attachment's data file is found under its old number, before it is
            // renumbered.
            const std::string temporary = NumberedFile(directory, ".Y%02X", a->Index() + 1);
            BuildAttachmentRecord(a, &record);
            // An inline image nothing has marked loses its data file and record. It is taken from
            // the list only after the loop, because removing it now would shift the positions the
            // loop reads.
            if ((record.flags & kAttachmentInlineImage) && !a->InlineMark()) {
                knpremove(temporary.c_str());
                dropped.push_back(a);
                continue;
            }
            uint16_t flagWord = record.flags;
            if (!MoveDataFile(filter, a, temporary, target, &flagWord)) ok = false;
            record.flags = flagWord;
            ok = WriteRecord(file, record) && ok;
        }
        // The attachment takes its new number, so DataPath finds its file after the save.
        a->SetIndex(m);
        written = m + 1;
    }
    // Removes the temporary files left over: those a filter copied rather than moved, and any not
    // moved at all.
    for (int n = 1; n <= old; ++n) knpremove(NumberedFile(directory, ".Y%02X", n).c_str());
    knpclose(file);
    // What was dropped has no data file any more; the list follows the directory.
    for (CAttachment* a : dropped) collection->Remove(a);
    if (count) *count = written;
    return ok ? S_OK : E_FAIL;
}

int FindAttachmentFileByName(char* out, const char* directory, const char* name)
{
    if (out) out[0] = 0;
    if (!out || !directory || !name) return 0;
    KnpHandle* file = knpsopen(directory, _O_RDONLY | _O_BINARY, _SH_DENYNO, 0);
    if (!file) return 0;
    AttachmentDirectoryRecord record;
    int found = 0;
    // Records are numbered from 1, matching the data file numbers. The first record whose long
    // name matches case-insensitively gives the path built with "$%02X". The result is 1 when
    // found, else 0 with an empty output.
    for (int n = 1; knpread(file, &record, sizeof record) == static_cast<int>(sizeof record); ++n) {
        char longName[sizeof record.longName + 1];
        if (_stricmp(RecordLongName(record, longName), name) != 0) continue;
        const std::string path = NumberedFile(directory, "$%02X", n);
        if (path.empty()) break;
        lstrcpynA(out, path.c_str(), MAX_PATH);
        found = 1;
        break;
    }
    knpclose(file);
    return found;
}

} // namespace knapi
