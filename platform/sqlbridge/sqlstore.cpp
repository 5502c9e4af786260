#include "sqlstore.h"
#include <sqlite3.h>
#include <windows.h>
#include <cstdio>

namespace sqlbridge {

const char kTable[] = "contacts";

// Columns the object library does not interpret keep a neutral name.
const char* const kColumnNames[kColumns] = {
    "c0",           "display_name", "c2",            "email",        "c4",          "c5",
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

// The statements, made once from the column names above (never from data).
std::string ColumnList()
{
    std::string list;
    for (int i = 0; i < kColumns; ++i) {
        if (i) list += ", ";
        list += kColumnNames[i];
    }
    return list;
}

std::string CreateTableSql()
{
    std::string sql = std::string("CREATE TABLE IF NOT EXISTS ") + kTable + " (id INTEGER PRIMARY KEY AUTOINCREMENT";
    for (int i = 0; i < kColumns; ++i) sql += std::string(", ") + kColumnNames[i] + " TEXT NOT NULL DEFAULT ''";
    return sql + ")";
}

std::string SelectSql() { return "SELECT " + ColumnList() + " FROM " + kTable + " WHERE id = ?1"; }

std::string InsertSql()
{
    std::string values;
    for (int i = 0; i < kColumns; ++i) values += (i ? ", ?" : "?") + std::to_string(i + 1);
    return std::string("INSERT INTO ") + kTable + " (" + ColumnList() + ") VALUES (" + values + ")";
}

std::string UpdateSql()
{
    std::string sql = std::string("UPDATE ") + kTable + " SET ";
    for (int i = 0; i < kColumns; ++i) sql += std::string(i ? ", " : "") + kColumnNames[i] + " = ?" + std::to_string(i + 1);
    return sql + " WHERE id = ?" + std::to_string(kColumns + 1);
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

std::string Convert(const std::string& text, UINT from, UINT to)
{
    if (text.empty()) return text;
    int wide = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    if (wide <= 0) return std::string();
    std::wstring w(static_cast<size_t>(wide), L'\0');
    MultiByteToWideChar(from, 0, text.data(), static_cast<int>(text.size()), &w[0], wide);
    int n = WideCharToMultiByte(to, 0, w.data(), wide, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return std::string();
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(to, 0, w.data(), wide, &out[0], n, nullptr, nullptr);
    return out;
}

std::string FolderOf(const std::string& path)
{
    size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool IsAbsolute(const std::string& path)
{
    return (path.size() >= 2 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
}

} // namespace

std::string AnsiToUtf8(const std::string& text) { return Convert(text, CP_ACP, CP_UTF8); }
std::string Utf8ToAnsi(const std::string& text) { return Convert(text, CP_UTF8, CP_ACP); }

bool ReadDatabaseIni(const std::string& iniPath, DatabaseSettings& settings)
{
    if (GetFileAttributesA(iniPath.c_str()) == INVALID_FILE_ATTRIBUTES) return false;
    char file[MAX_PATH] = {};
    GetPrivateProfileStringA("Database", "File", "", file, sizeof file, iniPath.c_str());
    if (!file[0]) return false;
    std::string name = file;
    settings.file = IsAbsolute(name) ? name : FolderOf(iniPath) + name;
    settings.readOnly = GetPrivateProfileIntA("Database", "ReadOnly", 0, iniPath.c_str()) != 0;
    return true;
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
    }
    Statement write(m_db, index < 0 ? InsertSql() : UpdateSql());
    if (!write) return -1;
    for (int i = 0; i < kColumns; ++i) {
        const std::string empty;
        const std::string& text = i < static_cast<int>(columns.size()) ? columns[i] : empty;
        sqlite3_bind_text(write.get(), i + 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    if (index >= 0) sqlite3_bind_int64(write.get(), kColumns + 1, id);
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

bool Store::Delete(int32_t index)
{
    if (!m_db || m_readOnly) return false;
    Transaction transaction(m_db);
    if (!transaction.Open()) return false;
    int64_t id = RowId(index);
    if (!id) return false;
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

bool CreateSampleDatabase(const std::string& folder, int rows, std::string& error)
{
    std::string base = folder;
    if (!base.empty() && base.back() != '\\' && base.back() != '/') base += '\\';
    const std::string ini = base + "database.ini";
    const std::string file = base + "contacts.db";
    DeleteFileA(file.c_str());
    Store store;
    if (!store.Open(file, false, true)) {
        error = "cannot create " + file;
        return false;
    }
    static const char* const kFirst[] = {"Anna", "Bernd", "Clara", "Dieter", "Eva", "Frank", "Gisela", "Hans", "Ilse", "J\xc3\xbcrgen"};
    static const char* const kLast[] = {"M\xc3\xbcller", "Schmidt", "Schneider", "Fischer", "Weber", "Meyer", "Wagner", "Becker", "Schulz", "Hoffmann"};
    static const char* const kCity[] = {"Berlin", "Hamburg", "M\xc3\xbcnchen", "K\xc3\xb6ln", "Frankfurt"};
    for (int i = 0; i < rows; ++i) {
        std::vector<std::string> columns(kColumns);
        std::string first = kFirst[i % 10];
        std::string last = kLast[(i / 10) % 10];
        if (i >= 100) last += " " + std::to_string(i / 100);
        columns[1] = last + ", " + first;
        columns[3] = "contact" + std::to_string(i) + "@example.org";
        char phone[32];
        snprintf(phone, sizeof phone, "+49 30 %07d", 1000000 + i);
        columns[12] = phone;
        columns[24] = "Beispiel GmbH";
        columns[25] = std::to_string(10115 + i);
        columns[26] = kCity[i % 5];
        columns[29] = first;
        columns[31] = last;
        columns[35] = "Hauptstra\xc3\x9f" "e " + std::to_string(i + 1);
        columns[36] = "Deutschland";
        if (store.Write(-1, columns) < 0) {
            error = "cannot write the sample rows into " + file;
            return false;
        }
    }
    // The ini names the database by its name in the same folder, so the folder can be moved whole.
    if (!WritePrivateProfileStringA("Database", "File", "contacts.db", ini.c_str()) ||
        !WritePrivateProfileStringA("Database", "ReadOnly", "0", ini.c_str())) {
        error = "cannot write " + ini;
        return false;
    }
    return true;
}

} // namespace sqlbridge
