// The side files of an archive entry or job: base name B with the body ".001", the property file ".0tx",
// the attachment directory ".$00" and the attachment data ".$01", ".$02" and on. Small operations on
// that file set, the lookups of an attachment or an HTML image by name, the file size and time exports,
// and the tests on e-mail address texts. (The word reader NextWord lives with the status filters.)
#pragma once
#include "attachmentnames.h"
#include "sendrec.h"
#include <cstddef>
#include <cstdint>
#include <atomic>
#include <mutex>
#include <string>
#include <unordered_set>
#include <windows.h>

namespace knapi {

class CAccount;
struct KnpHandle;

#pragma pack(push, 1)
// One record of the attachment directory ".$00"; record n (from 0) describes the data file n + 1.
// Texts are OEM.
struct AttachmentDirectoryRecord {
    uint16_t reserved0;       // 0   not written
    uint16_t flags;           // 2   kAttachment* flags
    char description[51];     // 4   not terminated when it fills the field; "cid:" + id for inline images
    uint32_t fileTime;        // 55  seconds since 1970 on the local clock
    char shortName[18];       // 59  8.3 form of the long name, empty when it has no '.'
    uint32_t size;            // 77  bytes, or kilobytes with kAttachmentSizeInKB
    uint32_t reserved81;      // 81
    char longName[119];       // 85  the display name
    uint32_t reserved204;     // 204
};

// One value of property 16 of an entry's property file: an image of the HTML body that is kept as an
// attachment, by its content id.
struct InlineImageRecord {
    char contentId[255];      // 0   NUL-terminated
    char longName[100];       // 255 at most 99 characters and a NUL
};
#pragma pack(pop)
static_assert(sizeof(AttachmentDirectoryRecord) == 208, "attachment directory records are 208 bytes");
static_assert(offsetof(AttachmentDirectoryRecord, flags) == 2, "flags at +2");
static_assert(offsetof(AttachmentDirectoryRecord, fileTime) == 55, "file time at +55");
static_assert(offsetof(AttachmentDirectoryRecord, shortName) == 59, "short name at +59");
static_assert(offsetof(AttachmentDirectoryRecord, size) == 77, "size at +77");
static_assert(offsetof(AttachmentDirectoryRecord, longName) == 85, "long name at +85");
static_assert(sizeof(InlineImageRecord) == 355 && offsetof(InlineImageRecord, longName) == 255, "image record");

const int kAttachmentRecordSize = 208;
const uint16_t kAttachmentCrypted = 0x01;
const uint16_t kAttachmentInlineImage = 0x08;
const uint16_t kAttachmentMail = 0x10;
const uint16_t kAttachmentSizeInKB = 0x80;
const uint16_t kAttachmentBodyPart = 0x100;
const uint32_t kInlineImagesProperty = 16;

// The long name of a record as a terminated text (119 bytes at most) in `out` (120 bytes).
char* RecordLongName(const AttachmentDirectoryRecord& record, char* out);

// The routines take any file of the set, or its base name: they put their own extension on it.

// Deletes B".job", B".0tx", B".001" and the attachment files.
void DeleteEntryFiles(const char* entry);
// Deletes B".$00", B".$01" and on until a deletion fails.
void DeleteAttachmentFiles(const char* entry);
// Copies ".0tx" and the attachment files while the source has them; targets are overwritten.
void CopyEntryFiles(const char* source, const char* target);
// Drops the attachments and property 1 (the HTML body) and leaves an empty ".001".
void ResetEntryBody(const char* entry);
// Writes the values of a property of the entry's property file into a file of their own (the output
// is created even when the property file cannot be opened).
void SavePropertyToFile(const char* entry, const char* output, uint32_t id);
// Looks the long name up in the entry's attachment directory (without regard to case): out (MAX_PATH
// bytes) receives the data file's path, record (when given) a copy of the record. Returns -1 when the
// directory cannot be opened, 0 when the entry path has no extension, else the close's result; out
// stays empty when nothing is found.
int FindEntryAttachmentByName(const char* entry, const char* name, char* out, AttachmentDirectoryRecord* record);
// The local path of the attachment file behind a "cid:" reference of the entry's HTML body in out
// (MAX_PATH bytes; empty when not found); name (when given, 100 bytes) receives the image's long name.
char* FindHtmlImageFile(CAccount* account, const SendRec* record, const char* reference, char* out, char* name);

// True for an empty text, else when an '@' stands after the first character with at least one
// character behind it, followed by a '.' that has at least one character behind it.
bool HasEMailSyntax(const wchar_t* text);
// Texts with more digits than ASCII letters (telephone and fax numbers) are e-mail texts only when
// they have the syntax of an address; every other text is one.
bool IsEMailText(const wchar_t* text);

// A name made safe to join to a folder: only the part after the last '\', '/' or ':', with control
// characters and <>"|?* replaced by '_', trailing dots and blanks dropped, and a device name (CON, NUL,
// COM1, ...) prefixed with '_'. False (out empty) when nothing usable remains. out holds `size` bytes.
bool MakeSafeFileName(const char* name, char* out, size_t size);

// The names of one archive folder as a walk through the archive's items found them, so that the
// walk's items can tell which of their side files are missing without looking: a look-up of a missing
// name is not free, on some file systems it reads the whole folder. The folder is listed once, at the
// first question, and answers until the walk ends or this process changes anything on the server or
// writes a file: it is as current as the walk, not as another process's writes since.
class FolderNames {
public:
    // folder: a local folder path, without a trailing backslash.
    explicit FolderNames(std::string folder);
    const std::string& Folder() const { return m_folder; }
    // True when the local path names a file of this folder that the listing does not hold; false for
    // files of other folders, when the folder cannot be listed, and once the walk has ended.
    bool Lacks(const std::string& path) const;
    void EndWalk() { m_walking = false; }

private:
    void List() const;

    std::string m_folder;
    std::atomic<bool> m_walking{true};
    mutable uint64_t m_changes = 0; // this process's change count when the folder was listed
    mutable std::once_flag m_listed;
    mutable bool m_known = false;
    mutable std::unordered_set<std::wstring> m_names; // upper case
};

// The local folder that holds an entry's side files (its FileName localised, without the name); empty
// when the record names none.
std::string EntryFolder(CAccount* account, SendRec& record);

// Local seconds since 1970 of a file's last write through the knp layer (0 when unknown).
uint32_t KnpLastWriteLocalSeconds(KnpHandle* file);

} // namespace knapi

extern "C" {
// The length of a file (virtual files of a pack included); 0 when it cannot be opened.
int64_t __stdcall KNGetFileSize(const char* name);
// The last-write time as seconds since 1970: local for a virtual file, UTC for a real one; 0 when the
// file cannot be opened.
uint32_t __stdcall KNGetFileTime(const char* name);
// KNGetFileTimes by name; 1, or 0 when the file cannot be opened.
int __stdcall KNGetFileTimesN(const char* name, FILETIME* creation, FILETIME* access, FILETIME* write);
}
