// The rows of an SQL address archive in an SQLite database. Row indexes are positions, counted from 0,
// in the order the rows were added. Every value reaches SQLite as a bound parameter; the statements
// are constant texts of this file.
#pragma once
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;

namespace sqlbridge {

// The columns the store keeps: the 46 of the object library's row. Column 0 is the row's key (its row
// id), read with the row and never written.
const int kColumns = 46;
const int kKeyColumn = 0;
// The database's table and the names of its columns, in column order.
extern const char kTable[];
extern const char* const kColumnNames[kColumns];

// What "database.ini" says: the database file (resolved against the ini's folder) and whether rows may
// be written.
struct DatabaseSettings {
    std::string file;
    bool readOnly = false;
};
// False when the ini is missing or names no database.
bool ReadDatabaseIni(const std::string& iniPath, DatabaseSettings& settings);
// The same from the ini's text; iniPath places a relative file name.
bool ParseDatabaseIni(const std::string& text, const std::string& iniPath, DatabaseSettings& settings);
// The text of an ini that names the database.
std::string DatabaseIniText(const std::string& file, bool readOnly);

// Texts are UTF-8 inside the store; the rows the library hands over are ANSI.
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);

class Store {
public:
    Store() = default;
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Opens an existing database; `create` makes it and its table when missing.
    bool Open(const std::string& file, bool readOnly, bool create = false);
    bool ReadOnly() const { return m_readOnly; }

    int32_t Count();
    // The columns of the row at the index (UTF-8), kColumns of them; false outside the rows.
    bool Read(int32_t index, std::vector<std::string>& columns);
    // Writes the columns (at most kColumns; missing ones become empty) at the index or, for -1, as a
    // new row; the index written, -1 when nothing was. A key in column 0 must be the key of the row at
    // the index; a new row gets a key of its own.
    int32_t Write(int32_t index, const std::vector<std::string>& columns);
    // Deletes the row at the index; with a key, only when the row there has that key.
    bool Delete(int32_t index, const std::string& key = std::string());

    // The active columns of later reads (empty: all).
    void SetActive(std::vector<int32_t> columns);
    bool IsActive(int column) const;

    std::mutex& Lock() { return m_lock; }

private:
    // The SQLite row id of the row at the index; 0 when there is none.
    int64_t RowId(int32_t index);

    sqlite3* m_db = nullptr;
    bool m_readOnly = false;
    std::vector<int32_t> m_active;
    std::mutex m_lock;
};

// Makes a database with its table and `rows` sample contacts, and the "database.ini" beside it that
// names it, in the folder. False when either cannot be written.
bool CreateSampleDatabase(const std::string& folder, int rows, std::string& error);

} // namespace sqlbridge
