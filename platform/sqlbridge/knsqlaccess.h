// The contract between the object library and the SQL access library "DIDEDIru.dll" (or a provider
// object a client hands in): what a row is, who owns its texts, how the entries are called and what
// they answer. Both sides include this header and nothing else describes the contract.
//
// - Entries are plain C functions with the C calling convention, so that their names are the same
//   undecorated names on both targets and GetProcAddress finds them by the names below. The provider's
//   operations are COM methods (the standard COM calling convention) in the slot order below.
// - Truth values are int32_t, 1 or 0. Counts and row indexes are int32_t.
// - A row is a KnSqlRow: the number of its columns and an array of that many text pointers. Every text
//   is a zero-terminated ANSI text allocated with CoTaskMemAlloc. The row and its texts belong to the
//   caller, who makes them (KnSqlRowColumns empty texts) and frees them. An entry that fills a column
//   frees the text that was there with CoTaskMemFree and stores a new one from CoTaskMemAlloc; it
//   never reads or writes a column at or beyond the row's count, and an entry that fails may have
//   filled some columns.
// - Column 0 of a row is the row's key: a text of at most KNSQL_KEY_MAX letters, digits, '-' or '_' that
//   names the row for as long as it exists and never another row, whatever rows are added or deleted
//   meanwhile. Reads fill it; a source without keys leaves it empty. A write of an existing row whose
//   column 0 holds a key writes only when the row at the index has that key (answering -1 otherwise);
//   a new row gets a key of its own, whatever column 0 holds.
// - A column list (the active columns) is an array of int32_t with its length passed beside it.
// - The archive path a provider answers is a CoTaskMemAlloc text that the caller frees.
#pragma once
#include <objbase.h>
#include <stdint.h>

#define KNSQL_CALL __cdecl

// The columns of a row as the object library maps them; a library or provider may carry more.
#define KNSQL_ROW_COLUMNS 46

typedef struct KnSqlRow {
    int32_t count;  // columns in `columns`
    char** columns; // each a CoTaskMemAlloc'd ANSI text, never NULL in a row handed to an entry
} KnSqlRow;

// The row index of knSQLUpdateAddressRecord that adds a new row.
#define KNSQL_NEW_ROW (-1)

// The column of a row's key, and the longest key.
#define KNSQL_KEY_COLUMN 0
#define KNSQL_KEY_MAX 32

#ifdef __cplusplus
extern "C" {
#endif

// The opaque archive handle of knSQLLoadArchive.
typedef struct KnSqlArchive KnSqlArchive;

// The archive described by the "database.ini" at that path (ANSI); NULL when it cannot be opened.
typedef KnSqlArchive*(KNSQL_CALL* KnSqlLoadArchiveFn)(const char* iniPath);
typedef void(KNSQL_CALL* KnSqlCloseArchiveFn)(KnSqlArchive* archive);
// Number of rows; 0 for a handle that is not open.
typedef int32_t(KNSQL_CALL* KnSqlGetRecordCountFn)(KnSqlArchive* archive);
// Selects the columns that following reads fill (the others are left as they are); NULL (or a count
// of 0) resets to all columns.
typedef void(KNSQL_CALL* KnSqlSetActiveFieldsFn)(KnSqlArchive* archive, const int32_t* columns, int32_t count);
// 1 when rows first..last (from 0) are ready to be read; 0 for a range outside the rows.
typedef int32_t(KNSQL_CALL* KnSqlFetchDataFn)(KnSqlArchive* archive, int32_t first, int32_t last);
// 1 when the row at the index was read into the row; 0 for an index outside the rows.
typedef int32_t(KNSQL_CALL* KnSqlGetAddressRecordFn)(KnSqlArchive* archive, int32_t index, KnSqlRow* row);
// 1 when rows may be written.
typedef int32_t(KNSQL_CALL* KnSqlUpdateAllowedFn)(KnSqlArchive* archive);
// Writes the row at the index, or adds it for KNSQL_NEW_ROW. A row of no columns (count 0) deletes the
// row at the index; a row of one column, its key, deletes it only when it has that key. The answer is the index of the row written (for an added row its new index), or
// -1 when nothing was written (an index outside the rows, a refused or failed write).
typedef int32_t(KNSQL_CALL* KnSqlUpdateAddressRecordFn)(KnSqlArchive* archive, int32_t index, const KnSqlRow* row);
// The other sixteen entries must be exported for the library to be taken; the object library never
// calls them. They all have this form and answer 0.
typedef int32_t(KNSQL_CALL* KnSqlUnusedFn)(KnSqlArchive* archive);

#ifdef __cplusplus
}
#endif

// The names of the 24 entries, in the order the binder looks them up.
#define KNSQL_ENTRY_NAMES                                                                                      \
    "knSQLLoadArchive", "knSQLCloseArchive", "knSQLGetRecord", "knSQLGetAddressRecord", "knSQLFetchData",     \
        "knSQLGetRecordCount", "knSQLGetAddrFieldCount", "knSQLGetAddrFieldIndizes", "knSQLGetFieldCount",    \
        "knSQLGetFieldNames", "knSQLGetFieldCaptions", "knSQLSetActiveFieldsByFieldName",                     \
        "knSQLSetActiveFieldsByAddrFieldIndex", "knSQLGetFetchIntervall", "knSQLUpdateAllowed",               \
        "knSQLUpdateRecord", "knSQLGetFieldActions", "knSQLCloseDataRecordSet", "knSQLUpdateAddressRecord",   \
        "knSQLEditAccessData", "knSQLGetFieldActionTypes", "knSQLParseFieldAction", "knSQLShowFilterDialog",  \
        "knSQLGetKeyValues"
#define KNSQL_ENTRY_COUNT 24

#ifdef __cplusplus
// The provider object a client hands to Account.ArchiveFromID in place of the library: after the
// three IUnknown slots, the operations below in this order, with the meaning of the entries above.
// Its interface identifier is {0D12D897-86E2-460B-9249-FB1E50457EE9}.
struct ISqlProvider : public IUnknown {
    virtual void STDMETHODCALLTYPE SetActiveFields(const int32_t* columns, int32_t count) = 0; // slot 3
    virtual int32_t STDMETHODCALLTYPE RecordCount() = 0;                                        // slot 4
    virtual int32_t STDMETHODCALLTYPE FetchRows(int32_t first, int32_t last) = 0;               // slot 5
    virtual int32_t STDMETHODCALLTYPE ReadRow(int32_t index, KnSqlRow* row) = 0;                // slot 6
    // The archive folder (ANSI, CoTaskMemAlloc'd, the caller frees it); NULL when there is none.
    virtual char* STDMETHODCALLTYPE ArchivePath() = 0;                                          // slot 7
    virtual int32_t STDMETHODCALLTYPE UpdateAllowed() = 0;                                      // slot 8
    virtual int32_t STDMETHODCALLTYPE WriteRow(int32_t index, const KnSqlRow* row) = 0;         // slot 9
};
__CRT_UUID_DECL(ISqlProvider, 0x0d12d897, 0x86e2, 0x460b, 0x92, 0x49, 0xfb, 0x1e, 0x50, 0x45, 0x7e, 0xe9)
#endif
