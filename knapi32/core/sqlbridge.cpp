/*
 * Binds the SQL access library, or a client's provider object, and runs the archive's row
 * operations on whichever is set; a provider takes precedence. LoadSqlAccess loads the library and
 * resolves every named entry into an Entries table, LoadArchive then opens the archive handle, and
 * Close releases the provider or closes the handle and unloads. OpenSqlArchive runs these load
 * steps in order for a folder. Each call into the other side goes through Guarded, which turns any
 * exception into a fixed failure answer. SqlRow owns its column texts in CoTaskMem memory so the
 * other side can replace them, and LocateRow uses the key column to find a row again after others
 * have moved it.
 */
#include "sqlbridge.h"
#include "module.h"
#include "textroutines.h"
#include <cstring>
#include <new>
#include <utility>

namespace knapi {

const char kSqlAccessLibrary[] = "DIDEDIru.dll";
const char kSqlDatabaseIni[] = "database.ini";

namespace {

// Indexed by EntryIndex; Entries::at is filled in the same order.
const char* const kEntryNames[KNSQL_ENTRY_COUNT] = {KNSQL_ENTRY_NAMES};

// Positions in kEntryNames of the entries that are called.
enum EntryIndex {
    kLoadArchive = 0,
    kCloseArchive = 1,
    kGetAddressRecord = 3,
    kFetchData = 4,
    kGetRecordCount = 5,
    kSetActiveFieldsByAddrFieldIndex = 12,
    kUpdateAllowed = 14,
    kUpdateAddressRecord = 18,
};

// Copies the text with its terminator into CoTaskMem memory, the allocator the row's texts are
// freed with; null when out of memory.
char* CopyText(const char* text)
{
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(CoTaskMemAlloc(n));
    if (copy) memcpy(copy, text, n);
    return copy;
}

// Runs call and answers its result, or failed when it throws anything, so no exception of the
// library or provider leaves the bridge.
template <typename T, typename F> T Guarded(T failed, F&& call)
{
    try {
        return call();
    } catch (...) {
        return failed;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// SqlRow

SqlRow::SqlRow(int columns)
{
    if (columns < 0) columns = 0;
    // At least one slot is allocated, so a zero-column row still has an array. count rises only as
    // each empty text is made, so after a failed allocation the destructor frees exactly the texts
    // that exist, and m_valid stays false.
    m_row.columns = static_cast<char**>(CoTaskMemAlloc(sizeof(char*) * static_cast<size_t>(columns ? columns : 1)));
    if (!m_row.columns) return;
    for (int i = 0; i < columns; ++i) {
        m_row.columns[i] = CopyText("");
        if (!m_row.columns[i]) return;
        m_row.count = i + 1;
    }
    m_valid = true;
}

SqlRow::~SqlRow()
{
    // The other side may have replaced texts: free what the row holds now.
    for (int i = 0; i < m_row.count; ++i) CoTaskMemFree(m_row.columns[i]);
    CoTaskMemFree(m_row.columns);
}

const char* SqlRow::Column(int column) const
{
    // A null slot also reads as empty.
    if (column < 0 || column >= m_row.count || !m_row.columns[column]) return "";
    return m_row.columns[column];
}

bool SqlRow::Set(int column, const char* text)
{
    if (column < 0 || column >= m_row.count) return false;
    // The copy is made before the old text is freed, so a failed allocation leaves the column as
    // it was; a null text is stored as empty.
    char* copy = CopyText(text ? text : "");
    if (!copy) return false;
    CoTaskMemFree(m_row.columns[column]);
    m_row.columns[column] = copy;
    return true;
}

// ---------------------------------------------------------------------------------------------------
// SqlBridge

struct SqlBridge::Entries {
    // One function pointer per entry name; all are null while nothing is loaded.
    FARPROC at[KNSQL_ENTRY_COUNT] = {};

    template <typename Fn> Fn Get(EntryIndex index) const { return reinterpret_cast<Fn>(at[index]); }
};

SqlBridge::SqlBridge() : m_entries(new Entries) {}

SqlBridge::~SqlBridge()
{
    Close();
    delete m_entries;
}

bool SqlBridge::LoadSqlAccess(const char* name)
{
    // Any earlier library is unloaded first, so a failed call leaves nothing loaded.
    Unload();
    if (!name || !*name) return false;
    // A bare name is taken from this library's own folder: a DLL of that name earlier on the search
    // path (the current folder, the program's folder) is never loaded in its place.
    char path[MAX_PATH] = {};
    if (!strpbrk(name, "\\/")) {
        char module[MAX_PATH] = {};
        GetModulePathA(module, sizeof module);
        char folder[MAX_PATH] = {};
        GetDirectoryPart(folder, module);
        // The 2 leaves room for a separator and the terminator.
        if (!folder[0] || strlen(folder) + strlen(name) + 2 > sizeof path) return false;
        AppendPath(path, folder, name);
    } else {
        if (strlen(name) >= sizeof path) return false;
        strcpy(path, name);
    }
    // LOAD_WITH_ALTERED_SEARCH_PATH makes the libraries this one depends on be searched from its
    // own folder.
    m_library = LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m_library) return false;
    for (int i = 0; i < KNSQL_ENTRY_COUNT; ++i) {
        m_entries->at[i] = GetProcAddress(m_library, kEntryNames[i]);
        // Every entry must resolve; a library missing any one of them is unloaded again.
        if (!m_entries->at[i]) {
            Unload();
            return false;
        }
    }
    m_loaded = true;
    return true;
}

void SqlBridge::Unload()
{
    if (m_library) FreeLibrary(m_library);
    m_library = nullptr;
    // Resetting the table clears every entry pointer, so none survives FreeLibrary.
    m_loaded = false;
    *m_entries = Entries();
}

bool SqlBridge::LoadArchive(const char* iniPath)
{
    if (!m_loaded || !iniPath) return false;
    // A throw inside the library's load reads as a failed open.
    m_archive = Guarded<KnSqlArchive*>(nullptr, [&] { return m_entries->Get<KnSqlLoadArchiveFn>(kLoadArchive)(iniPath); });
    return m_archive != nullptr;
}

void SqlBridge::SetProvider(ISqlProvider* provider)
{
    m_provider = ComRef<ISqlProvider>::Share(provider);
}

void SqlBridge::Close()
{
    // With a provider set, only the provider is released; the archive handle and library are left
    // as they are.
    if (m_provider) {
        // The bridge holds no provider any more by the time the provider's reference is given back.
        ComRef<ISqlProvider> provider = std::move(m_provider);
        return;
    }
    if (m_archive && m_loaded) {
        KnSqlArchive* archive = m_archive;
        // The close is guarded and its result ignored; the handle is forgotten and the library
        // unloaded either way.
        Guarded<int>(0, [&] {
            m_entries->Get<KnSqlCloseArchiveFn>(kCloseArchive)(archive);
            return 0;
        });
    }
    m_archive = nullptr;
    Unload();
}

int32_t SqlBridge::RecordCount()
{
    if (m_provider) return Guarded<int32_t>(0, [&] { return m_provider->RecordCount(); });
    if (!m_loaded || !m_archive) return 0;
    return Guarded<int32_t>(0, [&] { return m_entries->Get<KnSqlGetRecordCountFn>(kGetRecordCount)(m_archive); });
}

void SqlBridge::SetActiveColumns(const int32_t* columns, int32_t count)
{
    // A null column list is passed on with a count of 0; LocateRow calls SetActiveColumns(nullptr,
    // 0) to lift its restriction.
    if (!columns) count = 0;
    Guarded<int>(0, [&] {
        if (m_provider) m_provider->SetActiveFields(columns, count);
        else if (m_loaded && m_archive)
            m_entries->Get<KnSqlSetActiveFieldsFn>(kSetActiveFieldsByAddrFieldIndex)(m_archive, columns, count);
        return 0;
    });
}

bool SqlBridge::FetchRows(int32_t first, int32_t last)
{
    // A nonzero answer of the other side means success; a throw counts as 0.
    if (m_provider) return Guarded<int32_t>(0, [&] { return m_provider->FetchRows(first, last); }) != 0;
    if (!m_loaded || !m_archive) return false;
    return Guarded<int32_t>(0, [&] { return m_entries->Get<KnSqlFetchDataFn>(kFetchData)(m_archive, first, last); }) != 0;
}

bool SqlBridge::ReadRow(int32_t index, SqlRow& row)
{
    if (!row.Valid()) return false;
    if (m_provider) return Guarded<int32_t>(0, [&] { return m_provider->ReadRow(index, row.Raw()); }) != 0;
    if (!m_loaded || !m_archive) return false;
    return Guarded<int32_t>(0, [&] {
               return m_entries->Get<KnSqlGetAddressRecordFn>(kGetAddressRecord)(m_archive, index, row.Raw());
           }) != 0;
}

bool SqlBridge::UpdateAllowed()
{
    if (m_provider) return Guarded<int32_t>(0, [&] { return m_provider->UpdateAllowed(); }) != 0;
    if (!m_loaded || !m_archive) return false;
    return Guarded<int32_t>(0, [&] { return m_entries->Get<KnSqlUpdateAllowedFn>(kUpdateAllowed)(m_archive); }) != 0;
}

int32_t SqlBridge::WriteRow(int32_t index, const SqlRow& row)
{
    // An invalid row is never handed over; -1 also answers a throw.
    if (!row.Valid()) return -1;
    if (m_provider) return Guarded<int32_t>(-1, [&] { return m_provider->WriteRow(index, row.Raw()); });
    if (!m_loaded || !m_archive) return -1;
    return Guarded<int32_t>(-1, [&] {
        return m_entries->Get<KnSqlUpdateAddressRecordFn>(kUpdateAddressRecord)(m_archive, index, row.Raw());
    });
}

bool SqlBridge::DeleteRow(int32_t index, const std::string& key)
{
    if (index < 0) return false;
    // The delete is expressed as a write of a short row: no columns without a key, or one column
    // set to the key with one. It counts as done only when the write answers the same index.
    SqlRow named(key.empty() ? 0 : 1);
    if (!key.empty() && !named.Set(KNSQL_KEY_COLUMN, key.c_str())) return false;
    return WriteRow(index, named) == index;
}

int32_t SqlBridge::LocateRow(int32_t index, const std::string& key)
{
    if (key.empty()) return index;
    // Reads the row at an index into a full-size row and answers its key, or empty when the read
    // fails or the key is not valid.
    auto keyAt = [this](int32_t at) {
        SqlRow row;
        return ReadRow(at, row) ? SqlRowKey(row) : std::string();
    };
    // A row still at its old index is answered without a scan; this first read uses whatever
    // columns are active.
    if (index >= 0 && keyAt(index) == key) return index;
    // Rows deleted before it move a row down, rows added never move it up: search downwards first.
    const int32_t keyOnly[] = {KNSQL_KEY_COLUMN};
    // During the scan only the key column is fetched, and the restriction is lifted again before
    // returning.
    SetActiveColumns(keyOnly, 1);
    const int32_t count = RecordCount();
    int32_t found = -1;
    // An index past the end starts at the last row: with index 7 and 5 rows, the scan goes 4 down
    // to 0 and the upward pass from 5 does nothing. A negative index skips the downward pass and
    // searches upward from row 0.
    const int32_t start = index < count ? index : count - 1;
    for (int32_t at = start; at >= 0 && found < 0; --at)
        if (keyAt(at) == key) found = at;
    for (int32_t at = start + 1; at < count && found < 0; ++at)
        if (keyAt(at) == key) found = at;
    SetActiveColumns(nullptr, 0);
    return found;
}

std::string SqlRowKey(const SqlRow& row)
{
    const char* key = row.Column(KNSQL_KEY_COLUMN);
    const size_t length = strlen(key);
    // A key has at most KNSQL_KEY_MAX characters, all ASCII letters, digits, '-' or '_'. A longer
    // column, any other character, or an empty column answers empty.
    if (length > KNSQL_KEY_MAX) return std::string();
    for (size_t i = 0; i < length; ++i) {
        const char c = key[i];
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '_'))
            return std::string();
    }
    return key;
}

bool OpenSqlArchive(SqlBridge& bridge, const char* folder)
{
    if (!folder) return false;
    char ini[MAX_PATH] = {};
    // sizeof kSqlDatabaseIni counts its terminator; the 1 leaves room for the separator.
    if (strlen(folder) + sizeof kSqlDatabaseIni + 1 > sizeof ini) return false;
    AppendPath(ini, folder, kSqlDatabaseIni);
    // The library is loaded before the archive; a failed LoadArchive leaves the library loaded.
    if (!bridge.LoadSqlAccess(kSqlAccessLibrary)) return false;
    return bridge.LoadArchive(ini);
}

} // namespace knapi
