// The SQL bridge: the binder of the SQL access library that an SQL address archive reads its rows
// through, or the provider object a client handed in instead. One per SQL archive, owned by it.
#pragma once
#include "knsqlaccess.h"
#include "owners.h"
#include <cstdint>
#include <string>
#include <windows.h>

namespace knapi {

// The library an SQL archive loads, found beside this library's own file.
extern const char kSqlAccessLibrary[];
// The file in the archive folder that names the database.
extern const char kSqlDatabaseIni[];

// A row of KNSQL_ROW_COLUMNS texts that this side owns: made with empty texts, filled by the library or
// provider, freed when it goes.
class SqlRow {
public:
    // columns: the count the row is made with (tests make shorter ones).
    explicit SqlRow(int columns = KNSQL_ROW_COLUMNS);
    ~SqlRow();
    SqlRow(const SqlRow&) = delete;
    SqlRow& operator=(const SqlRow&) = delete;

    // False when the texts could not be made.
    bool Valid() const { return m_valid; }
    int Count() const { return m_row.count; }
    // The column's text; an empty text outside the row.
    const char* Column(int column) const;
    // Replaces the column's text; false outside the row or without memory.
    bool Set(int column, const char* text);
    KnSqlRow* Raw() { return &m_row; }
    const KnSqlRow* Raw() const { return &m_row; }

private:
    KnSqlRow m_row = {0, nullptr};
    bool m_valid = false;
};

// The key of a row (its column KNSQL_KEY_COLUMN); empty when the row has none or what it holds is no key.
std::string SqlRowKey(const SqlRow& row);

class SqlBridge {
public:
    // A cleared bridge: nothing loaded, no archive handle, no provider.
    SqlBridge();
    ~SqlBridge();
    SqlBridge(const SqlBridge&) = delete;
    SqlBridge& operator=(const SqlBridge&) = delete;

    // Loads the library and its 24 entries; a name without a folder is taken from this library's own
    // folder, never from the search path. A missing library or entry leaves nothing loaded.
    bool LoadSqlAccess(const char* name);
    void Unload();
    bool Loaded() const { return m_loaded; }

    // The archive of the "database.ini" at the path, kept as the bridge's archive handle; false when the
    // library is not loaded or the database cannot be opened.
    bool LoadArchive(const char* iniPath);
    // The provider takes the place of the library; the bridge holds one reference.
    void SetProvider(ISqlProvider* provider);
    ISqlProvider* Provider() const { return m_provider.Get(); }
    // Releases the provider, or closes the archive handle and unloads the library.
    void Close();
    // True with an archive handle or a provider.
    bool IsOpen() const { return m_archive || m_provider.Get(); }

    // The operations, on the provider when one is set, else on the library. Each answers 0 or false
    // without an open archive; none lets an exception of the other side out.
    int32_t RecordCount();
    void SetActiveColumns(const int32_t* columns, int32_t count);
    bool FetchRows(int32_t first, int32_t last);
    bool ReadRow(int32_t index, SqlRow& row);
    bool UpdateAllowed();
    // Writes the row at the index (KNSQL_NEW_ROW adds it); the index written, -1 when nothing was.
    int32_t WriteRow(int32_t index, const SqlRow& row);
    // Deletes the row at the index; with a key, only when the row there has that key.
    bool DeleteRow(int32_t index, const std::string& key = std::string());
    // Where the row of the key is now, starting at the index it had: rows another process added or
    // deleted move the others. Without a key the index stands; -1 when the row is gone.
    int32_t LocateRow(int32_t index, const std::string& key);

private:
    struct Entries;
    Entries* m_entries;
    HMODULE m_library = nullptr;
    bool m_loaded = false;
    KnSqlArchive* m_archive = nullptr;
    ComRef<ISqlProvider> m_provider;
};

// Opens the SQL archive of a folder (local path): the library, then the database its "database.ini"
// names. False when either fails.
bool OpenSqlArchive(SqlBridge& bridge, const char* folder);

} // namespace knapi
