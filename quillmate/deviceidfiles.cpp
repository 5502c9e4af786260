/*
 * Loads the desktop's ID files into per-kind arrays of heap records, answers server-ID look-ups
 * from them through per-array hash indexes, and compares each kind's current item list against its
 * records. Every load or free moves a shared counter, so an index is rebuilt lazily at its next
 * look-up. A comparison copies the records not flagged IDFlagNoDeviceCopy into the kind's
 * unmatched list, then pairs each record with the first untaken item of its key. Unchanged or
 * one-way items are deleted from the item list, and records that find no item stay unmatched. The
 * unmatched lists hold the arrays' own record pointers, so after a free they must be cleared or
 * refilled before they are read.
 */
#include "deviceidfiles.h"
#include "deviceapp.h"
#include "deviceitems.h"
#include "devicetrace.h"
#include "device.h"
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <functional>
#include <new>
#include <set>
#include <unordered_map>

std::vector<MAILIDS*>* g_mailIDArrays[3] = {nullptr, nullptr, nullptr};
std::vector<MAILIDS*>* g_jobIDArray = nullptr;
std::vector<ITEMIDS*>* g_addrIDArray = nullptr;
std::vector<ITEMIDS*>* g_taskIDArray = nullptr;
std::vector<ITEMIDS*>* g_calendarIDArray = nullptr;
// Created by FillUnmatched at the first comparison and reused after that. Their elements are not
// copies, and only FreeRecords deletes them.
std::vector<MAILIDS*>* g_unmatchedMailIDs[3] = {nullptr, nullptr, nullptr};
std::vector<MAILIDS*>* g_unmatchedJobIDs = nullptr;
std::vector<ITEMIDS*>* g_unmatchedAddrIDs = nullptr;
std::vector<ITEMIDS*>* g_unmatchedTaskIDs = nullptr;
std::vector<ITEMIDS*>* g_unmatchedCalendarIDs = nullptr;

namespace {

// The records' texts are 8-bit and zero-terminated within their field; a field without its zero
// ends at the field's end.
std::wstring FieldText(const BYTE* field, size_t size)
{
    size_t length = 0;
    while (length < size && field[length] != 0) length++;
    // Example: a 4-byte field "AB\0x" gives length 2 and the text "AB". Four non-zero bytes give
    // all four characters.
    if (length == 0) return std::wstring();
    std::wstring text(length, L'\0');
    int n = MultiByteToWideChar(CP_ACP, 0, reinterpret_cast<const char*>(field), int(length), &text[0], int(length));
    // A multibyte ANSI sequence yields fewer wide characters than bytes, so the text is cut to the
    // converted count; a failed conversion (0) gives an empty text.
    text.resize(n > 0 ? size_t(n) : 0);
    return text;
}

// code selects the file through IDFileName. The trace formats take their arguments in different
// orders: missing takes the path, then the error; notOpened takes the error, then the path.
struct LoadTexts {
    int code;
    const wchar_t* missing;
    const wchar_t* notOpened;
    const wchar_t* noMemory;
};

// Moves on whenever records are loaded or freed: an index made over an array before is then stale.
uint64_t g_recordLoads = 0;

template <typename Record>
void FreeRecords(std::vector<Record*>* records)
{
    // The counter moves even for a null array and for every kind, so every index goes stale at
    // once; the cost is only a rebuild.
    ++g_recordLoads;
    if (!records) return;
    for (Record* record : *records) delete record;
    records->clear();
}

template <typename Record>
BOOL LoadRecords(std::vector<Record*>* records, const LoadTexts& texts)
{
    if (!records) return FALSE;
    // The array is emptied before the open, so a missing or unreadable file leaves it empty rather
    // than holding the previous load.
    FreeRecords(records);
    const char* fileName = IDFileName(texts.code);
    // The narrow file name is widened byte by byte.
    const std::wstring path = IDFilesFolder() + std::wstring(fileName, fileName + strlen(fileName));
    HANDLE file = wince::CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                     nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A missing file or folder is traced at level 3 and counts as success with an empty array.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            DeviceTrace(3, texts.missing, path.c_str(), int(error));
            return TRUE;
        }
        DeviceTrace(1, texts.notOpened, int(error), path.c_str());
        return FALSE;
    }
    BOOL result = TRUE;
    for (;;) {
        // A ReadFile failure ends the loop like the end of the file, and the records read so far
        // are kept with TRUE.
        BYTE buffer[sizeof(Record)];
        DWORD read = 0;
        // An incomplete last record is dropped: the file ends where whole records end.
        if (!ReadFile(file, buffer, sizeof buffer, &read, nullptr) || read != sizeof buffer) break;
        Record* record = new (std::nothrow) Record;
        if (!record) {
            // Records loaded before the failed allocation stay in the array, though the result is
            // FALSE.
            DeviceTrace(1, texts.noMemory, path.c_str());
            result = FALSE;
            break;
        }
        memcpy(record, buffer, sizeof buffer);
        records->push_back(record);
    }
    CloseHandle(file);
    return result;
}

template <typename Record>
void ClearList(std::vector<Record*>* list)
{
    // Only empties the list, because the records belong to the ID arrays.
    if (list) list->clear();
}

// A record names a message when its text equals the message's, or does once its first character is
// dropped: these are the texts a record answers to (none for an empty one).
template <typename Add>
void MatchingTexts(const std::wstring& recordID, Add add)
{
    // Example: "Xabc" answers to "Xabc" and "abc"; "A" answers only to "A".
    if (recordID.empty()) return;
    add(recordID);
    if (recordID.size() > 1) add(recordID.substr(1));
}

// The first record of an array for each key, so that every look-up costs the same however many
// records there are. Made at the first look-up and kept while the array holds what it held then.
template <typename Record, typename Key>
struct FirstRecords {
    // loads, size and data record the array's state when the map was built, and first maps each
    // key to the position of its first record.
    uint64_t loads = 0;
    size_t size = 0;
    Record* const* data = nullptr;
    std::unordered_map<Key, size_t> first;
};

std::mutex g_indexLock;

template <typename Record, typename Key, typename Keys>
const Record* FindFirst(const std::vector<Record*>* records, const Key& key, Keys keysOf)
{
    // One map per record and key type, keyed by the array's address; entries stay for the life of
    // the process.
    static std::map<const std::vector<Record*>*, FirstRecords<Record, Key>> indexes;
    if (!records) return nullptr;
    // The lock covers the shared map and the rebuild, not the record vector itself.
    std::lock_guard<std::mutex> guard(g_indexLock);
    FirstRecords<Record, Key>& index = indexes[records];
    // Any change of load counter, size or buffer address, or an emptied array with keys left over,
    // forces a rebuild; after FreeRecords the counter alone differs.
    if (index.loads != g_recordLoads || index.size != records->size() || index.data != records->data() ||
        (records->empty() && !index.first.empty())) {
        index.first.clear();
        for (size_t i = 0; i < records->size(); ++i)
            keysOf(*(*records)[i], [&](const Key& k) { index.first.emplace(k, i); });
        index.loads = g_recordLoads;
        index.size = records->size();
        index.data = records->data();
    }
    auto found = index.first.find(key);
    // The pointer is into the array and stays valid only until the next load or free.
    return found == index.first.end() ? nullptr : (*records)[found->second];
}

std::wstring ServerIDByOid(const std::vector<ITEMIDS*>* records, LONG oid)
{
    // OID 0 never matches any record.
    if (!records || oid == 0) return std::wstring();
    const ITEMIDS* record = FindFirst(records, oid, [](const ITEMIDS& r, const std::function<void(const LONG&)>& add) {
        add(r.DeviceNumber);
    });
    return record ? ServerIDOf(*record) : std::wstring();
}

const MAILIDS* FindMailRecord(const std::vector<MAILIDS*>* records, const std::wstring& deviceEntryID)
{
    if (!records || deviceEntryID.empty()) return nullptr;
    return FindFirst(records, deviceEntryID, [](const MAILIDS& r, const std::function<void(const std::wstring&)>& add) {
        MatchingTexts(DeviceEntryIDOf(r), add);
    });
}

// The positions of a list's items by key, in list order, for one comparison: an item taken out of
// the list is passed over from then on, as if it had been erased.
template <typename Key>
class Positions {
public:
    // Positions are appended in list order, so First returns the earliest one for the key.
    void Add(const Key& key, size_t position) { m_byKey[key].push_back(position); }
    void Take(size_t position) { m_taken.insert(position); }
    bool Taken(size_t position) const { return m_taken.count(position) != 0; }
    // The first position of the key that is not taken, or npos.
    size_t First(const Key& key) const
    {
        auto found = m_byKey.find(key);
        if (found == m_byKey.end()) return npos;
        for (size_t p : found->second)
            if (!Taken(p)) return p;
        return npos;
    }
    static constexpr size_t npos = static_cast<size_t>(-1);

private:
    std::unordered_map<Key, std::vector<size_t>> m_byKey;
    std::set<size_t> m_taken;
};

// Deletes and erases the taken items, keeping the order of the rest.
template <typename Item, typename Key>
void EraseTaken(std::vector<Item*>& list, const Positions<Key>& positions)
{
    // The list owns its items: taken ones are deleted, and the rest keep their order. The
    // positions must refer to this list as it was when they were added.
    std::vector<Item*> kept;
    kept.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i) {
        if (positions.Taken(i)) {
            delete list[i];
        } else {
            kept.push_back(list[i]);
        }
    }
    list.swap(kept);
}

template <typename Record>
BOOL FillUnmatched(std::vector<Record*>* records, std::vector<Record*>*& unmatched)
{
    if (!records) return FALSE;
    if (!unmatched) {
        unmatched = new (std::nothrow) std::vector<Record*>;
        if (!unmatched) return FALSE;
    }
    unmatched->clear();
    for (Record* record : *records)
        if (!(record->Flags & IDFlagNoDeviceCopy)) unmatched->push_back(record);
    return TRUE;
}

template <typename Item>
BOOL ComparePim(std::vector<ITEMIDS*>* records, std::vector<ITEMIDS*>*& unmatched, std::vector<Item*>& items)
{
    if (!FillUnmatched(records, unmatched)) return FALSE;
    // Each record matches the first item of its OID still in the list.
    Positions<LONG> byOid;
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i]) byOid.Add(items[i]->Oid, i);
    std::vector<ITEMIDS*> left;
    for (ITEMIDS* record : *unmatched) {
        const LONG oid = record->DeviceNumber;
        // A record with OID 0 never finds an item and stays unmatched.
        const size_t item = oid == 0 ? Positions<LONG>::npos : byOid.First(oid);
        if (item == Positions<LONG>::npos) {
            left.push_back(record);
            continue;
        }
        const DWORD checksum = record->Checksum;
        // A checksum of 0 never counts as unchanged. Example: record and item both 0x1234 removes
        // the item. If they differ, the item stays to be sent as changed and is not taken, so a
        // later record with the same OID can find it again.
        if ((checksum != 0 && checksum == items[item]->Checksum) || (record->Flags & IDFlagOneWay))
            byOid.Take(item);
    }
    // Items are erased only after the loop, so the positions stay valid while records are matched.
    EraseTaken(items, byOid);
    *unmatched = left;
    return TRUE;
}

// The first mail of the list that a record's device entry ID names (MatchingTexts) and that is still
// in it.
size_t FirstMailOf(const Positions<std::wstring>& mails, const std::wstring& recordID)
{
    size_t first = Positions<std::wstring>::npos;
    // npos is the largest size_t, so min picks whichever text was found. Example: "Xabc" at
    // position 7 and "abc" at position 3 give 3.
    MatchingTexts(recordID, [&](const std::wstring& text) { first = std::min(first, mails.First(text)); });
    return first;
}

} // namespace

std::wstring DeviceEntryIDOf(const MAILIDS& r)
{
    return FieldText(reinterpret_cast<const BYTE*>(r.DeviceEntryID), sizeof r.DeviceEntryID);
}
std::wstring ServerIDOf(const MAILIDS& r)
{
    return FieldText(reinterpret_cast<const BYTE*>(r.ServerID), sizeof r.ServerID);
}
std::wstring ServerIDOf(const ITEMIDS& r)
{
    return FieldText(reinterpret_cast<const BYTE*>(r.ServerID), sizeof r.ServerID);
}
// The FILETIME is built from the record's Time2Low and Time2High.
FILETIME LastModificationOf(const MAILIDS& r) { return {r.Time2Low, r.Time2High}; }

std::wstring IDFilesFolder() { return ProgramFolder(); }

BOOL LoadMailIDsFile(int folderIndex)
{
    if (folderIndex < 0 || folderIndex > 2) return FALSE;
    // The three mail file codes are taken as following IDFileMailIn in folder-index order.
    return LoadRecords(g_mailIDArrays[folderIndex],
                       {IDFileMailIn + folderIndex, L"LoadMailIDsFile: CreateFile %s not exist %d\n",
                        L"LoadMailIDsFile: CreateFile failed %d %s\n", L"LoadMailIDsFile: malloc MAILIDS %s\n"});
}

BOOL LoadJobIDs_File()
{
    return LoadRecords(g_jobIDArray, {IDFileJobs, L"LoadJobIDs_File: CreateFile %s not exist %d\n",
                                      L"LoadJobIDs_File: CreateFile failed %d %s\n",
                                      L"LoadJobIDs_File: malloc MAILIDS %s\n"});
}

BOOL LoadAddrIDs_File()
{
    return LoadRecords(g_addrIDArray, {IDFileAddresses, L"LoadAddrIDs_File: CreateFile %s not exist %d\n",
                                       L"LoadAddrIDs_File: CreateFile failed %d %s\n",
                                       L"LoadAddrIDs_File: malloc MAILIDS %s\n"});
}

BOOL LoadTaskIDs_File()
{
    return LoadRecords(g_taskIDArray, {IDFileTasks, L"LoadTaskIDs_File: CreateFile %s not exist %d\n",
                                       L"LoadTaskIDs_File: CreateFile failed %d %s\n",
                                       L"LoadTaskIDs_File: malloc MAILIDS %s\n"});
}

BOOL LoadCalendarIDs_File()
{
    return LoadRecords(g_calendarIDArray, {IDFileDates, L"LoadCalendarIDs_File: CreateFile %s not exist %d\n",
                                           L"LoadCalendarIDs_File: CreateFile failed %d %s\n",
                                           L"LoadCalendarDs_File: malloc MAILIDS %s\n"});
}

void FreeMailIDs(int folderIndex)
{
    if (folderIndex >= 0 && folderIndex <= 2) FreeRecords(g_mailIDArrays[folderIndex]);
}
void FreeJobIDs() { FreeRecords(g_jobIDArray); }
void FreeAddrIDs() { FreeRecords(g_addrIDArray); }
void FreeTaskIDs() { FreeRecords(g_taskIDArray); }
void FreeCalendarIDs() { FreeRecords(g_calendarIDArray); }

void ClearUnmatchedMailIDs(int folderIndex)
{
    if (folderIndex >= 0 && folderIndex <= 2) ClearList(g_unmatchedMailIDs[folderIndex]);
}
void ClearUnmatchedJobIDs() { ClearList(g_unmatchedJobIDs); }
void ClearUnmatchedAddrIDs() { ClearList(g_unmatchedAddrIDs); }
void ClearUnmatchedTaskIDs() { ClearList(g_unmatchedTaskIDs); }
void ClearUnmatchedCalendarIDs() { ClearList(g_unmatchedCalendarIDs); }

std::wstring FindMailDesktopID(const std::wstring& deviceEntryID, int folderIndex)
{
    if (folderIndex < 0 || folderIndex > 2) return std::wstring();
    const MAILIDS* record = FindMailRecord(g_mailIDArrays[folderIndex], deviceEntryID);
    return record ? ServerIDOf(*record) : std::wstring();
}

std::wstring FindMailDesktopIDInAll(const std::wstring& deviceEntryID)
{
    // The inbox, then sent items, then deleted items are searched, and the first record found
    // decides.
    for (int i = 0; i < 3; i++)
        if (const MAILIDS* record = FindMailRecord(g_mailIDArrays[i], deviceEntryID)) return ServerIDOf(*record);
    return std::wstring();
}

std::wstring FindJobDesktopID(const std::wstring& deviceEntryID)
{
    const MAILIDS* record = FindMailRecord(g_jobIDArray, deviceEntryID);
    return record ? ServerIDOf(*record) : std::wstring();
}

FILETIME FindMailModificationTime(const std::wstring& deviceEntryID)
{
    for (int i = 0; i < 3; i++)
        if (const MAILIDS* record = FindMailRecord(g_mailIDArrays[i], deviceEntryID))
            return LastModificationOf(*record);
    // {0, 0} means that no record knows the mail.
    return {0, 0};
}

std::wstring FindAddrDesktopID(LONG oid) { return ServerIDByOid(g_addrIDArray, oid); }
std::wstring FindTaskDesktopID(LONG oid) { return ServerIDByOid(g_taskIDArray, oid); }
std::wstring FindCalendarDesktopID(LONG oid) { return ServerIDByOid(g_calendarIDArray, oid); }

BOOL CompareMailIDs(int folderIndex)
{
    if (folderIndex < 0 || folderIndex > 2) return FALSE;
    std::vector<MAILIDS*>*& unmatched = g_unmatchedMailIDs[folderIndex];
    if (!FillUnmatched(g_mailIDArrays[folderIndex], unmatched)) return FALSE;
    // Mail folder types are 1 inbox, 2 sent items, 3 deleted items: one more than the index.
    const DWORD folder = DWORD(folderIndex + 1);
    Positions<std::wstring> mails;
    for (size_t i = 0; i < g_mailList.size(); ++i) {
        const CMailMessage* m = g_mailList[i];
        // Only mails of this folder that have an entry ID can match.
        if (m && m->MailFolderType == folder && !m->DeviceEntryID.empty()) mails.Add(m->DeviceEntryID, i);
    }
    std::vector<MAILIDS*> left;
    for (MAILIDS* record : *unmatched) {
        const size_t mail = FirstMailOf(mails, DeviceEntryIDOf(*record));
        if (mail == Positions<std::wstring>::npos) {
            left.push_back(record);
            continue;
        }
        CMailMessage* m = g_mailList[mail];
        // The known time comes from a new search of all three arrays by the mail's own entry ID,
        // not from this record.
        const FILETIME known = FindMailModificationTime(m->DeviceEntryID);
        // An equal modification time or a one-way record removes the mail from the list; otherwise
        // the mail stays to be sent.
        if (CompareFileTime(&m->LastModificationTime, &known) == 0 || (record->Flags & IDFlagOneWay))
            mails.Take(mail);
    }
    EraseTaken(g_mailList, mails);
    *unmatched = left;
    return TRUE;
}

BOOL CompareJobIDs()
{
    if (!FillUnmatched(g_jobIDArray, g_unmatchedJobIDs)) return FALSE;
    Positions<std::wstring> jobs;
    for (size_t i = 0; i < g_jobList.size(); ++i) {
        const CMailMessage* m = g_jobList[i];
        if (m && !m->DeviceEntryID.empty()) jobs.Add(m->DeviceEntryID, i);
    }
    std::vector<MAILIDS*> left;
    for (MAILIDS* record : *g_unmatchedJobIDs) {
        const size_t job = FirstMailOf(jobs, DeviceEntryIDOf(*record));
        if (job == Positions<std::wstring>::npos) {
            left.push_back(record);
            continue;
        }
        // A job is sent once, while it is new.
        jobs.Take(job);
    }
    EraseTaken(g_jobList, jobs);
    *g_unmatchedJobIDs = left;
    return TRUE;
}

BOOL CompareAddrIDs() { return ComparePim(g_addrIDArray, g_unmatchedAddrIDs, g_contactList); }
BOOL CompareTaskIDs() { return ComparePim(g_taskIDArray, g_unmatchedTaskIDs, g_taskList); }
// Contacts, tasks and appointments are matched by OID and checksum in ComparePim.
BOOL CompareCalendarIDs() { return ComparePim(g_calendarIDArray, g_unmatchedCalendarIDs, g_appointmentList); }
