// The store's core: the database through SQLite and the text of "database.ini", on plain bytes, so that
// it also builds natively (tests/native/sqlstore). What reaches files and code pages is in sqlfiles.cpp.
#include "sqlstore.h"
#include <sqlite3.h>
#include <cctype>
#include <cstdio>

namespace sqlbridge {

const char kTable[] = "contacts";

// Column 0 is the row's key, the table's own row id; the columns the object library does not
// interpret keep a neutral name.
const char* const kColumnNames[kColumns] = {
    "id",           "display_name", "c2",            "email",        "c4",          "c5",
    "c6",           "c7",           "c8",            "c9",           "c10",         "c11",
    "phone_office", "c13",          "c14",           "c15",          "c16",         "c17",
    "c18",          "c19",          "c20",           "c21",          "c22",         "c23",
    "company",      "zip_code",     "city",          "c27",          "fax",         "first_name",
    "middle_initial", "last_name",  "salutation",    "title",        "birthday",    "street",
    "country",      "state",        "web_site",      "phone_private", "phone_mobile", "alt_fax",
    "voice_box",    "sms",          "alt_email",     "notes",
};

namespace {

const int kBusyMillis = 10000;

// The statements, made once from the column names above (never from data). Column 0 is the key: it is
// read with the row and never written.
std::string ColumnList(int from)
{
    std::string list;
    for (int i = from; i < kColumns; ++i) {
        if (i > from) list += ", ";
        list += kColumnNames[i];
    }
    return list;
}

std::string CreateTableSql()
{
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + kTable + " (" + kColumnNames[kKeyColumn] +
                      " INTEGER PRIMARY KEY AUTOINCREMENT";
    for (int i = 1; i < kColumns; ++i) sql += std::string(", ") + kColumnNames[i] + " TEXT NOT NULL DEFAULT ''";
    return sql + ")";
}

std::string SelectSql() { return "SELECT " + ColumnList(0) + " FROM " + kTable + " WHERE id = ?1"; }

// Parameter ?N takes column N.
std::string InsertSql()
{
    std::string values;
    for (int i = 1; i < kColumns; ++i) values += (i > 1 ? ", ?" : "?") + std::to_string(i);
    return std::string("INSERT INTO ") + kTable + " (" + ColumnList(1) + ") VALUES (" + values + ")";
}

std::string UpdateSql()
{
    std::string sql = std::string("UPDATE ") + kTable + " SET ";
    for (int i = 1; i < kColumns; ++i) sql += std::string(i > 1 ? ", " : "") + kColumnNames[i] + " = ?" + std::to_string(i);
    return sql + " WHERE id = ?" + std::to_string(kColumns);
}

// One prepared statement, finalised when it goes.
class Statement {
public:
    Statement(sqlite3* db, const std::string& sql)
    {
        if (db) sqlite3_prepare_v2(db, sql.c_str(), -1, &m_statement, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_statement); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    sqlite3_stmt* get() const { return m_statement; }
    explicit operator bool() const { return m_statement != nullptr; }

private:
    sqlite3_stmt* m_statement = nullptr;
};

// A write transaction that is rolled back unless committed.
class Transaction {
public:
    explicit Transaction(sqlite3* db) : m_db(db)
    {
        m_open = sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    ~Transaction()
    {
        if (m_open) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    bool Open() const { return m_open; }
    bool Commit()
    {
        if (!m_open) return false;
        m_open = false;
        return sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    }

private:
    sqlite3* m_db;
    bool m_open = false;
};

std::string FolderOf(const std::string& path)
{
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool IsAbsolute(const std::string& path)
{
    return (path.size() >= 2 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
}

std::string Trimmed(const std::string& text)
{
    size_t first = 0, last = text.size();
    while (first < last && (text[first] == ' ' || text[first] == '\t')) ++first;
    while (last > first && (text[last - 1] == ' ' || text[last - 1] == '\t' || text[last - 1] == '\r')) --last;
    return text.substr(first, last - first);
}

bool SameName(const std::string& a, const char* b)
{
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    return i == a.size() && !b[i];
}

} // namespace

bool ParseDatabaseIni(const std::string& text, const std::string& iniPath, DatabaseSettings& settings)
{
    // As the profile functions read it: the first [Database] section, names without regard to case,
    // the first line of a name, blanks around names and values and one pair of quotes around a value
    // dropped, ';' lines are comments. ReadOnly counts by its leading digits.
    bool inSection = false, haveFile = false, haveReadOnly = false;
    std::string file;
    long readOnly = 0;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = Trimmed(text.substr(at, end - at));
        at = end + 1;
        if (line.empty() || line[0] == ';') continue;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            const bool database = close != std::string::npos && SameName(Trimmed(line.substr(1, close - 1)), "Database");
            if (inSection && !database) break;
            inSection = inSection || database;
            continue;
        }
        if (!inSection) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = Trimmed(line.substr(0, equals));
        std::string value = Trimmed(line.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (SameName(name, "File") && !haveFile) {
            file = value;
            haveFile = true;
        } else if (SameName(name, "ReadOnly") && !haveReadOnly) {
            size_t i = 0;
            const bool negative = i < value.size() && value[i] == '-';
            if (negative || (i < value.size() && value[i] == '+')) ++i;
            readOnly = 0;
            for (; i < value.size() && isdigit(static_cast<unsigned char>(value[i])) && readOnly < 100000000; ++i)
                readOnly = readOnly * 10 + (value[i] - '0');
            if (negative) readOnly = -readOnly;
            haveReadOnly = true;
        }
    }
    if (file.empty()) return false;
    settings.file = IsAbsolute(file) ? file : FolderOf(iniPath) + file;
    settings.readOnly = readOnly != 0;
    return true;
}

std::string DatabaseIniText(const std::string& file, bool readOnly)
{
    return "[Database]\r\nFile=" + file + "\r\nReadOnly=" + (readOnly ? "1" : "0") + "\r\n";
}

Store::~Store()
{
    if (m_db) sqlite3_close_v2(m_db);
}

bool Store::Open(const std::string& file, bool readOnly, bool create)
{
    int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (create && !readOnly) flags |= SQLITE_OPEN_CREATE;
    // The store takes no URI names: a file name is only ever a file name.
    if (sqlite3_open_v2(AnsiToUtf8(file).c_str(), &m_db, flags | SQLITE_OPEN_FULLMUTEX, nullptr) != SQLITE_OK) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return false;
    }
    m_readOnly = readOnly;
    // Another process writing the same database is waited for, not failed against.
    sqlite3_busy_timeout(m_db, kBusyMillis);
    if (create) {
        // Only the maker of a database opens it so; the sample rows need not reach the disk one by one.
        sqlite3_exec(m_db, "PRAGMA synchronous = OFF", nullptr, nullptr, nullptr);
        if (sqlite3_exec(m_db, CreateTableSql().c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    }
    // A file that is no database of ours is not taken.
    Statement probe(m_db, SelectSql());
    if (!probe) {
        sqlite3_close_v2(m_db);
        m_db = nullptr;
        return false;
    }
    return true;
}

int32_t Store::Count()
{
    Statement count(m_db, std::string("SELECT COUNT(*) FROM ") + kTable);
    if (!count || sqlite3_step(count.get()) != SQLITE_ROW) return 0;
    int64_t n = sqlite3_column_int64(count.get(), 0);
    return n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

int64_t Store::RowId(int32_t index)
{
    if (index < 0) return 0;
    Statement find(m_db, std::string("SELECT id FROM ") + kTable + " ORDER BY id LIMIT 1 OFFSET ?1");
    if (!find) return 0;
    sqlite3_bind_int(find.get(), 1, index);
    if (sqlite3_step(find.get()) != SQLITE_ROW) return 0;
    return sqlite3_column_int64(find.get(), 0);
}

bool Store::Read(int32_t index, std::vector<std::string>& columns)
{
    int64_t id = RowId(index);
    if (!id) return false;
    Statement select(m_db, SelectSql());
    if (!select) return false;
    sqlite3_bind_int64(select.get(), 1, id);
    if (sqlite3_step(select.get()) != SQLITE_ROW) return false;
    columns.assign(kColumns, std::string());
    for (int i = 0; i < kColumns; ++i) {
        const unsigned char* text = sqlite3_column_text(select.get(), i);
        int n = sqlite3_column_bytes(select.get(), i);
        if (text) columns[i].assign(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
    }
    return true;
}

int32_t Store::Write(int32_t index, const std::vector<std::string>& columns)
{
    if (!m_db || m_readOnly || index < -1) return -1;
    Transaction transaction(m_db);
    if (!transaction.Open()) return -1;
    int64_t id = 0;
    if (index >= 0) {
        id = RowId(index);
        if (!id) return -1;
        // A row that names its key is written only where that key still is: rows another process
        // deleted meanwhile have moved the others.
        if (!columns.empty() && !columns[kKeyColumn].empty() && columns[kKeyColumn] != std::to_string(id)) return -1;
    }
    Statement write(m_db, index < 0 ? InsertSql() : UpdateSql());
    if (!write) return -1;
    for (int i = 1; i < kColumns; ++i) {
        const std::string empty;
        const std::string& text = i < static_cast<int>(columns.size()) ? columns[i] : empty;
        sqlite3_bind_text(write.get(), i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    if (index >= 0) sqlite3_bind_int64(write.get(), kColumns, id);
    if (sqlite3_step(write.get()) != SQLITE_DONE) return -1;
    int32_t written = index;
    if (index < 0) {
        // A new row is the last in the order of the rows: its index is the number of rows before it.
        Statement before(m_db, std::string("SELECT COUNT(*) FROM ") + kTable + " WHERE id < ?1");
        if (!before) return -1;
        sqlite3_bind_int64(before.get(), 1, sqlite3_last_insert_rowid(m_db));
        if (sqlite3_step(before.get()) != SQLITE_ROW) return -1;
        written = static_cast<int32_t>(sqlite3_column_int64(before.get(), 0));
    }
    return transaction.Commit() ? written : -1;
}

bool Store::Delete(int32_t index, const std::string& key)
{
    if (!m_db || m_readOnly) return false;
    Transaction transaction(m_db);
    if (!transaction.Open()) return false;
    int64_t id = RowId(index);
    if (!id || (!key.empty() && key != std::to_string(id))) return false;
    Statement remove(m_db, std::string("DELETE FROM ") + kTable + " WHERE id = ?1");
    if (!remove) return false;
    sqlite3_bind_int64(remove.get(), 1, id);
    if (sqlite3_step(remove.get()) != SQLITE_DONE) return false;
    return transaction.Commit();
}

void Store::SetActive(std::vector<int32_t> columns) { m_active = std::move(columns); }

bool Store::IsActive(int column) const
{
    if (m_active.empty()) return true;
    for (int32_t c : m_active)
        if (c == column) return true;
    return false;
}

} // namespace sqlbridge
