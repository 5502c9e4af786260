// DIDEDIru.dll: the SQL access library of the object library, on the SQLite store. Every entry checks
// its archive handle against the handles it gave out and its row against the row's own count, and no
// exception leaves an entry.
#include "knsqlaccess.h"
#include "sqlstore.h"
#include <windows.h>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

struct KnSqlArchive {
    sqlbridge::Store store;
};

namespace {

std::mutex g_handlesLock;
std::set<KnSqlArchive*> g_handles;

// The archive of a handle this library gave out and has not closed; NULL for any other value.
KnSqlArchive* Live(KnSqlArchive* archive)
{
    std::lock_guard<std::mutex> hold(g_handlesLock);
    return g_handles.count(archive) ? archive : nullptr;
}

template <typename T, typename F> T Guarded(T failed, F&& body)
{
    try {
        return body();
    } catch (...) {
        return failed;
    }
}

bool ValidRow(const KnSqlRow* row)
{
    if (!row || row->count < 0 || (row->count > 0 && !row->columns)) return false;
    for (int32_t i = 0; i < row->count; ++i)
        if (!row->columns[i]) return false;
    return true;
}

bool PutColumn(KnSqlRow* row, int32_t column, const std::string& text)
{
    char* copy = static_cast<char*>(CoTaskMemAlloc(text.size() + 1));
    if (!copy) return false;
    memcpy(copy, text.c_str(), text.size() + 1);
    CoTaskMemFree(row->columns[column]);
    row->columns[column] = copy;
    return true;
}

} // namespace

extern "C" {

__declspec(dllexport) KnSqlArchive* KNSQL_CALL knSQLLoadArchive(const char* iniPath)
{
    return Guarded<KnSqlArchive*>(nullptr, [&]() -> KnSqlArchive* {
        if (!iniPath) return nullptr;
        sqlbridge::DatabaseSettings settings;
        if (!sqlbridge::ReadDatabaseIni(iniPath, settings)) return nullptr;
        KnSqlArchive* archive = new KnSqlArchive;
        if (!archive->store.Open(settings.file, settings.readOnly)) {
            delete archive;
            return nullptr;
        }
        std::lock_guard<std::mutex> hold(g_handlesLock);
        g_handles.insert(archive);
        return archive;
    });
}

__declspec(dllexport) void KNSQL_CALL knSQLCloseArchive(KnSqlArchive* archive)
{
    Guarded<int>(0, [&] {
        {
            std::lock_guard<std::mutex> hold(g_handlesLock);
            if (!g_handles.erase(archive)) return 0;
        }
        delete archive;
        return 0;
    });
}

__declspec(dllexport) int32_t KNSQL_CALL knSQLGetRecordCount(KnSqlArchive* archive)
{
    return Guarded<int32_t>(0, [&]() -> int32_t {
        if (!Live(archive)) return 0;
        std::lock_guard<std::mutex> hold(archive->store.Lock());
        return archive->store.Count();
    });
}

__declspec(dllexport) void KNSQL_CALL knSQLSetActiveFieldsByAddrFieldIndex(KnSqlArchive* archive,
                                                                            const int32_t* columns, int32_t count)
{
    Guarded<int>(0, [&] {
        if (!Live(archive)) return 0;
        std::vector<int32_t> active;
        if (columns && count > 0) active.assign(columns, columns + count);
        std::lock_guard<std::mutex> hold(archive->store.Lock());
        archive->store.SetActive(std::move(active));
        return 0;
    });
}

__declspec(dllexport) int32_t KNSQL_CALL knSQLFetchData(KnSqlArchive* archive, int32_t first, int32_t last)
{
    return Guarded<int32_t>(0, [&]() -> int32_t {
        if (!Live(archive)) return 0;
        std::lock_guard<std::mutex> hold(archive->store.Lock());
        // The rows are read one by one when asked for; here only the range is checked.
        return first >= 0 && first <= last && last < archive->store.Count() ? 1 : 0;
    });
}

__declspec(dllexport) int32_t KNSQL_CALL knSQLGetAddressRecord(KnSqlArchive* archive, int32_t index, KnSqlRow* row)
{
    return Guarded<int32_t>(0, [&]() -> int32_t {
        if (!Live(archive) || !ValidRow(row)) return 0;
        std::vector<std::string> columns;
        std::lock_guard<std::mutex> hold(archive->store.Lock());
        if (!archive->store.Read(index, columns)) return 0;
        for (int32_t i = 0; i < row->count && i < sqlbridge::kColumns; ++i) {
            if (!archive->store.IsActive(i)) continue;
            if (!PutColumn(row, i, sqlbridge::Utf8ToAnsi(columns[static_cast<size_t>(i)]))) return 0;
        }
        return 1;
    });
}

__declspec(dllexport) int32_t KNSQL_CALL knSQLUpdateAllowed(KnSqlArchive* archive)
{
    return Guarded<int32_t>(0, [&]() -> int32_t {
        if (!Live(archive)) return 0;
        return archive->store.ReadOnly() ? 0 : 1;
    });
}

__declspec(dllexport) int32_t KNSQL_CALL knSQLUpdateAddressRecord(KnSqlArchive* archive, int32_t index,
                                                                 const KnSqlRow* row)
{
    return Guarded<int32_t>(-1, [&]() -> int32_t {
        if (!Live(archive) || !ValidRow(row)) return -1;
        std::lock_guard<std::mutex> hold(archive->store.Lock());
        // A row of no columns, or of its key alone, deletes.
        if (row->count <= 1)
            return index >= 0 && archive->store.Delete(index, row->count ? row->columns[0] : "") ? index : -1;
        std::vector<std::string> columns;
        for (int32_t i = 0; i < row->count && i < sqlbridge::kColumns; ++i)
            columns.push_back(sqlbridge::AnsiToUtf8(row->columns[i]));
        return archive->store.Write(index, columns);
    });
}

// The entries the object library never calls: present so that the binder takes the library.
#define KNSQL_UNUSED(name)                                                                                    \
    __declspec(dllexport) int32_t KNSQL_CALL name(KnSqlArchive*) { return 0; }
KNSQL_UNUSED(knSQLGetRecord)
KNSQL_UNUSED(knSQLGetAddrFieldCount)
KNSQL_UNUSED(knSQLGetAddrFieldIndizes)
KNSQL_UNUSED(knSQLGetFieldCount)
KNSQL_UNUSED(knSQLGetFieldNames)
KNSQL_UNUSED(knSQLGetFieldCaptions)
KNSQL_UNUSED(knSQLSetActiveFieldsByFieldName)
KNSQL_UNUSED(knSQLGetFetchIntervall)
KNSQL_UNUSED(knSQLUpdateRecord)
KNSQL_UNUSED(knSQLGetFieldActions)
KNSQL_UNUSED(knSQLCloseDataRecordSet)
KNSQL_UNUSED(knSQLEditAccessData)
KNSQL_UNUSED(knSQLGetFieldActionTypes)
KNSQL_UNUSED(knSQLParseFieldAction)
KNSQL_UNUSED(knSQLShowFilterDialog)
#ifndef KNSQL_TEST_INCOMPLETE
// A test build leaves this one out, to show that a library without all the names is not used.
KNSQL_UNUSED(knSQLGetKeyValues)
#endif

} // extern "C"
