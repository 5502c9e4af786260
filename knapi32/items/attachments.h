// The attachments of an archive entry or job: the collection behind the Attachments interface and its
// Attachment objects. The collection reads the entry's attachment directory (".$00") on first use,
// changes the list in memory only (Add, Remove, Toggle, ChangeFileName) and writes it back with Save,
// which renumbers the data files ".$01", ".$02", ... in list order. A new attachment names its source
// file until it is saved.
//
// The owning item is any item of the library that is a CFieldSource (record, job flag, entry number);
// the collection needs no more of it.
#pragma once
#include "core/automation.h"
#include "core/ptrarray.h"
#include "sendrec.h"
#include "core/entryfiles.h"
#include "knapi32.h"
#include "owners.h"
#include <cstdint>
#include <string>
#include <windows.h>

namespace knapi {

class CAccount;
class CAttachments;

class CAttachment : public CAutomationImpl<Attachment> {
public:
    // parent: the collection.
    CAttachment(CAttachments* parent, CAccount* account);
    ~CAttachment() override;

    // Attachment members.
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE get_FileName(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_DisplayName(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE get_Icon(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get__Path(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE CopyOut(BSTR path, BSTR fileName) override;
    HRESULT STDMETHODCALLTYPE get_FileTime(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE get_FileSize(VARIANT* out) override;
    HRESULT STDMETHODCALLTYPE get_Description(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE put_Description(BSTR text) override;
    HRESULT STDMETHODCALLTYPE get__Stream(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE get_Flags(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_MailAttachment(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE get_FileType(BSTR* out) override;
    HRESULT STDMETHODCALLTYPE CopyIn(BSTR source) override;
    HRESULT STDMETHODCALLTYPE ChangeFileName(BSTR name) override;
    HRESULT STDMETHODCALLTYPE put_MailAttachment(VARIANT_BOOL value) override;
    HRESULT STDMETHODCALLTYPE get_Crypted(VARIANT_BOOL* out) override;
    HRESULT STDMETHODCALLTYPE put_Flags(LONG flags) override;
    HRESULT STDMETHODCALLTYPE Commit() override;

    // What the collection, the savers and the mail item use.
    // An attachment of the directory: its long name (ANSI), description (OEM), time, size, flags, index.
    void SetFromRecord(const char* fileName, const char* oemDescription, uint32_t time, uint64_t size,
                       uint32_t flags, int index);
    // Copies the data (directory attachments: the data file; new ones: the source) to folder + "\" +
    // name; the name is made safe first. S_OK or E_FAIL.
    HRESULT CopyToFolder(const char* folder, const char* name);
    // The data file of a directory attachment (ANSI, MAX_PATH bytes); false for a new attachment, whose
    // source path is given instead.
    bool DataPath(char* out, size_t size);
    // DisplayName as the getter gives it.
    std::wstring CurrentDisplayName() const;

    bool IsNew() const { return m_index < 0; }
    int Index() const { return m_index; }
    void SetIndex(int index) { m_index = index; }
    uint32_t FlagBits() const { return m_flags; }
    void SetFlagBits(uint32_t flags) { m_flags = flags; }
    bool InlineMark() const { return m_inlineMark; }
    void SetInlineMark(bool mark) { m_inlineMark = mark; }
    const std::wstring& FileNameText() const { return m_fileName; }
    void SetFileNameText(const std::wstring& name) { m_fileName = name; }
    const std::wstring& DisplayNameText() const { return m_displayName; }
    void SetDisplayNameText(const std::wstring& name) { m_displayName = name; }
    const wchar_t* DescriptionText() const { return m_description ? m_description.Get() : L""; }
    void SetDescriptionText(const wchar_t* text);
    uint32_t FileTimeValue() const { return m_fileTime; }
    void SetFileTimeValue(uint32_t time) { m_fileTime = time; }
    uint64_t SizeValue() const { return m_size; }
    void SetSizeValue(uint64_t size) { m_size = size; }
    CAttachments* Collection() const;
    CAccount* AccountObject() const { return m_account; }

private:
    // Rebuilds the record and writes it over its place in the directory; false when it cannot be written.
    bool WriteOwnRecord();

    CAccount* m_account;
    std::wstring m_fileName;
    std::wstring m_displayName;
    ComBstr m_description;
    uint32_t m_fileTime = 0;
    uint64_t m_size = 0;
    int m_index = -1;
    uint32_t m_flags = 0;
    bool m_inlineMark = false;
    int m_icon = -1;
};

class CAttachments : public CAutomationImpl<Attachments> {
public:
    // parent: the owning item (kept alive by every reference handed out); account may be NULL.
    CAttachments(IDispatch* parent, CAccount* account);
    ~CAttachments() override;

    // Attachments members.
    HRESULT STDMETHODCALLTYPE Item(VARIANT index, Attachment** out) override;
    HRESULT STDMETHODCALLTYPE get__NewEnum(IUnknown** out) override;
    HRESULT STDMETHODCALLTYPE get_Count(LONG* out) override;
    HRESULT STDMETHODCALLTYPE get_Parent(IDispatch** out) override;
    HRESULT STDMETHODCALLTYPE get_Account(::Account** out) override;
    HRESULT STDMETHODCALLTYPE Add(VARIANT file, BSTR description, Attachment** out) override;
    HRESULT STDMETHODCALLTYPE Save() override;
    HRESULT STDMETHODCALLTYPE Remove(Attachment* attachment) override;
    HRESULT STDMETHODCALLTYPE SetFilter(IUnknown* filter) override;
    HRESULT STDMETHODCALLTYPE Refresh() override;
    HRESULT STDMETHODCALLTYPE Toggle(VARIANT l1, VARIANT l2) override;
    HRESULT STDMETHODCALLTYPE ExecCommand(LONG id, VARIANT v1, VARIANT v2, VARIANT* out) override;

    // What the owning item, the body loader and the savers use.
    // Reads base + ".$00" (base: the entry's FileName as the server names it) unless already loaded;
    // a directory that the walk's listing of the folder lacks (when one is given) is not looked for.
    void LoadDirectory(const char* base, const FolderNames* names = nullptr);
    // Marks the list loaded from (or to be saved as) a local ".$00" path without reading it.
    void SetDirectoryPath(const char* localPath);
    // Loads through the owning item when not loaded yet; false when the entry's record cannot be read.
    bool EnsureLoaded();
    bool IsLoaded() const { return m_loaded; }
    // The first attachment of the name (ANSI) or with the description (content id "cid:..."), or NULL.
    // Not referenced.
    CAttachment* FindByName(const char* name);
    CAttachment* FindByCid(const wchar_t* text);
    // Writes every attachment to a new directory D and its data files, for the temporary files of a
    // conversion. 0, or E_FAIL.
    HRESULT WriteForConversion(const char* directory, int* count);
    // Empties the other collection and adds each attachment of this one to it.
    HRESULT CopyInto(CAttachments* other);

    int ItemCount() const { return m_items.count; }
    CAttachment* At(int i) const;
    // Swaps two positions of the list (both valid).
    void Swap(int a, int b);
    // Appends one attachment, taking over one internal reference.
    bool Append(CAttachment* attachment);
    const char* DirectoryPath() const { return m_directory; }
    CAccount* AccountObject() const { return m_account; }
    AttachmentFilter* Filter() const { return m_filter.Get(); }

private:
    HRESULT AddCopyOf(Attachment* other, const wchar_t* description, Attachment** out);
    HRESULT AddFile(const wchar_t* path, const wchar_t* description, Attachment** out);
    // The owner's image lookup for a "cid:" reference: the long name, or empty.
    std::string ImageNameOfOwner(const wchar_t* reference);

    CAccount* m_account;
    PtrArray m_items;
    char m_directory[MAX_PATH] = {};
    bool m_loaded = false;
    ComRef<AttachmentFilter> m_filter;
};

// The 208-byte record of an attachment (a new one takes size and time from its source again).
void BuildAttachmentRecord(CAttachment* attachment, AttachmentDirectoryRecord* record);
// Writes the collection back to the directory D (".$00") and renumbers the data files; count receives
// the number of records written. 0, or E_FAIL (also, touching no file, for more than kMaxAttachments).
HRESULT SaveAttachments(CAttachments* collection, const char* directory, int* count);
// Looks the long name up in the directory D: out (MAX_PATH bytes) receives D with its extension
// replaced by "$%02X" of the record's number (from 1). 1 when found, else 0.
int FindAttachmentFileByName(char* out, const char* directory, const char* name);

} // namespace knapi
