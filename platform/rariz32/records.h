// The server's record storage on the share: archive folders with their record files, the jobs file,
// the system record slots and the distribution records. Every record file is a plain sequence of
// fixed-size records whose number is its position; records are never moved, a deleted one is only
// marked, so numbers that clients hold stay valid. README.md describes the files.
//
// Several processes load the server on one share. Each folder has a lock file; a reader holds it shared
// and a writer exclusive for the whole read-modify-write, so no append is lost. A record is written under
// a lock of its file as well, so one record can be read without the folder's lock and is never seen
// half-written.
#pragma once
#include "kctl.h"
#include "requestrecords.h"
#include "share.h"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>
#include <windows.h>

namespace rariz {

// The entry record is the one the object library sends. What the record store gives a meaning to:
//   Status      the held (inhibited) and deleted bits below
//   QID         the record's own number (RecNo)
//   Unnamed45   the same number as servers up to version 2030 hand it out, cut to 2 bytes
//   ErrorGroup  of a folder's own record: its display type, kSqlArchiveMark for an SQL archive
//   Strings     the typed strings: 3 the side files' base path, 4 the subject (string 3 is read in
//               the folder where the share lies now, see RecordFile::ReadOne)
// The store keeps the rest as it was written; the requests and jobs that read or set more fields name them.
using EntryRecord = knapi::SendRec;

const size_t kEntryRecordSize = sizeof(EntryRecord);
const size_t kAddressRecordSize = 512;
const size_t kDistribRecordSize = sizeof(knapi::DistribRecImage);
const size_t kSystemSlotSize = 512;
const int kStringsSize = sizeof(EntryRecord::Strings);

// A folder's ErrorGroup that marks it as an SQL archive.
const uint8_t kSqlArchiveMark = 14;

// Status bits the server sets and tests: held (inhibited), and deleted, which only marks the record.
const uint16_t kStatusHeld = 0x0020;
const uint16_t kStatusDeleted = 0x0400;
// Options bit of a record that stands for an entry or folder elsewhere; its string 3 names that place.
const uint16_t kOptionShortcut = 0x0001;

// Record kinds with a storage of their own.
const uint32_t kKindJob = 9;
const uint32_t kKindEntry = 34;
const uint32_t kKindFolder = 35;
const uint32_t kKindAddress = 43;

// Typed strings of the entry record the server reads and writes.
const int kStringFileName = knapi::kSRFileName; // the base path of the entry's side files
const int kStringSubject = knapi::kSRSubject;

const uint32_t kNoRecord = 0xFFFFFFFFu;

// Texts of an entry record's typed string list, never read or written past the list.
std::string GetRecordString(const EntryRecord& record, int type);
// False when the text does not fit; the old text of the type is gone then (the caller keeps a copy).
bool SetRecordString(EntryRecord& record, int type, const std::string& text);

// Holds a folder's lock file ("archive.lck") for its lifetime. Waits for the lock.
class FolderLock {
public:
    FolderLock(const std::string& folder, bool exclusive);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    bool Held() const { return m_held; }

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    bool m_held = false;
};

// One file of fixed-size records. A record is only ever written whole, under a lock of the file itself
// (its write guard), and a change of one record reads and writes it under that lock, so one record
// needs no other lock to be read or changed. The folder's lock is for what spans records or files:
// appends, gaps filled up, an entry and its address record, whole walks.
class RecordFile {
public:
    RecordFile(std::string path, size_t recordSize) : m_path(std::move(path)), m_size(recordSize) {}
    const std::string& Path() const { return m_path; }
    size_t RecordSize() const { return m_size; }

    // Whole records in the file; a torn tail (a writer that died mid-record) does not count.
    uint32_t Count() const;
    // One record, whole as some writer left it; false when the record is not in the file. String 3 of
    // an entry-like record that names the place of its side files (or sub-folder, or job file) in
    // another folder than this file's, as the records of a share that was moved do, names it in this
    // file's folder; so do the records that Change and RecordReader give.
    bool ReadOne(uint32_t number, void* record) const;
    // Writes the record at its number; a number beyond the end is refused, the end itself appends. The
    // caller holds the folder's lock exclusive.
    bool Write(uint32_t number, const void* record);
    // Reads a record that is in the file, lets `change` alter it, and writes it back, all under the write
    // guard, so no other change of the record comes between. Needs no folder lock.
    enum class Changed { Done, NotThere, Declined, Failed };
    Changed Change(uint32_t number, const std::function<bool(void* record)>& change);
    // Writes the record behind the last whole record and gives its number. The caller holds the folder's
    // lock exclusive.
    bool Append(const void* record, uint32_t& number);

private:
    bool WriteWhole(uint32_t number, const void* record);

    std::string m_path;
    size_t m_size;
};

// Closes the files that single reads of records keep open; every call but such a read does it first.
void LetGoOfKeptRecordFiles();

// Several records of one file through one open, each whole: holds the file's write guard shared while
// it lives, so writers wait for it; keep it short. A file that is not there reads as empty.
class RecordReader {
public:
    explicit RecordReader(const RecordFile& file);
    ~RecordReader();
    RecordReader(const RecordReader&) = delete;
    RecordReader& operator=(const RecordReader&) = delete;
    bool Read(uint32_t number, void* record) const;
    // Every whole record of the file, in order.
    std::vector<uint8_t> ReadAll() const;

private:
    HANDLE m_file = INVALID_HANDLE_VALUE;
    size_t m_size;
    std::string m_folder;
    bool m_guarded = false;
};

// Paths as clients name them: the share folder as RootDir names it, then the folders below ARCHIVE.
// Resolves a path (absolute, or relative to base, the working folder) as ResolveSharePath does, to the
// folder's full path without a trailing backslash; kErrOutsideShare for a path outside the archive root.
KctlResult ResolveArchivePath(const Share& share, const std::string& base, const std::string& text,
                              std::string& folder);
// The archive root as ResolveArchivePath gives it.
std::string ArchiveRootFolder(const Share& share);

// The record files of a folder and of the share.
std::string EntryFile(const std::string& folder);   // kind 34: archive.dat
std::string FolderFile(const std::string& folder);  // kind 35: archive.dir (records of the sub-folders)
std::string AddressFile(const std::string& folder); // kind 43: archive.adr (beside the entries, same numbers)
std::string JobRecordFolder(const Share& share);          // kind 9: JOBS\jobs.dat
std::string SlotFolder(const Share& share);         // any other kind: SYSTEM\records\<kind>.dat
std::string DistribFolder(const Share& share);      // SYSTEM\distrib.dat

// Where records of a kind live for a folder: the folder that holds the file (and its lock), the file,
// the record size.
struct KindStore {
    std::string lockFolder;
    std::string file;
    size_t size = 0;
    bool entryLike = false; // 430-byte records with a Status word that marks deleted records
};
KindStore StoreOfKind(const Share& share, const std::string& folder, uint32_t kind);

// The folder that holds the folder's own record (its parent), or empty for the archive root.
std::string ParentFolder(const Share& share, const std::string& folder);

// A folder's own record in its parent's archive.dir. A folder that exists on the share but has no
// record yet (made by provisioning or by hand) gets one: string 3 its path, string 4 its name. False for
// the archive root and for folders that do not exist. Takes the parent's lock itself.
bool GetFolderRecord(const Share& share, const std::string& folder, EntryRecord& record, uint32_t& number);

// Makes a new entry in a folder: the record gets its number (RecNo, and the 2-byte field for servers up
// to version 2030) and string 3 becomes the base path of its side files, "<folder>\<number as %08X>".
// The address record, when given, is stored under the same number. Takes the folder's lock itself.
bool AddEntry(const Share& share, uint16_t version, const std::string& folder, EntryRecord& record,
              const void* address, uint32_t& number);

// As AddEntry (without address record), with the entry's side files written by `write` (given the base
// path) before the record is appended, all under the folder's lock: a reader never finds the entry
// without its files. When `write` fails nothing is added and the files of the base are removed.
typedef std::function<bool(const std::string& base)> SideFileWriter;
bool AddEntryWithFiles(const Share& share, uint16_t version, const std::string& folder, EntryRecord& record,
                       const SideFileWriter& write, uint32_t& number);

// Deletes every "<base>.*" file.
void RemoveSideFiles(const std::string& base);

// Copies an entry with its side files (every "<base>.*") into another folder as a new entry.
bool CopyEntry(const Share& share, uint16_t version, const std::string& source, uint32_t number,
               const std::string& target, uint32_t& copied);

// Record numbers of the live records of a store from a start position: at most max numbers; next is
// where a later call continues; total counts every live record.
// A filter, when given, sees each live record's bytes and keeps those it accepts (total counts only them).
typedef bool (*RecordFilter)(const uint8_t* record, const void* context);
// The numbers of every live record of the store that passes the filter, in order; one read of the file.
std::vector<uint32_t> MatchingRecords(const KindStore& store, RecordFilter filter = nullptr,
                                      const void* context = nullptr);
// One block of a listing out of the matches: the numbers from `start` on, at most `max`, ending before
// the first number beyond `limit`; `next` follows the last number given (or is `start` when none is).
void ListBlock(const std::vector<uint32_t>& matches, uint32_t start, size_t max, uint32_t limit,
               std::vector<uint32_t>& numbers, uint32_t& next);
void ListRecords(const KindStore& store, uint32_t start, size_t max, uint32_t limit, std::vector<uint32_t>& numbers,
                 uint32_t& next, uint32_t& total, RecordFilter filter = nullptr, const void* context = nullptr);

} // namespace rariz
