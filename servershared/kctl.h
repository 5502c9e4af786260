// The records and entry points of the server's transport library "RARIZ32.DLL": what knapi32 hands
// it and what it hands back. Both sides include this header (the object library and our own transport
// stand-in), so it holds nothing of either side's internals.
//
// Every record is little-endian and packed. The function table is the one record that holds
// pointers: in the 32-bit design they are 4-byte words and the table is 112 bytes long. Both sides of
// the table are always in one process, so on win64 the entries are pointer-sized and the table grows
// to 92 + 5 * 8 = 132 bytes; the size word the caller sets tells the library which form it got.
#pragma once
#include <cstdint>
#include <windows.h>

// The library's entries use __stdcall: it is the convention of the Windows API, the one every
// compiler agrees on for a DLL interface. On win32 a mismatch between caller and library would unbalance
// the stack on every call (the callee pops its arguments); on win64 the keyword is ignored and the one
// x64 convention applies.
#define KCTLAPI __stdcall

// The connection the open entry makes. The library may keep an address in it, so it is pointer-sized.
typedef uintptr_t KctlConnection;

// Every entry answers 0 for success; any other value is the library's reason.
typedef uint32_t KctlResult;

struct KctlFunctionTable;
struct KctlLogonBlock;
struct KctlStatusBlock;

typedef KctlResult(KCTLAPI* KctlOpenProc)(KctlConnection* connection, uint32_t reserved);
typedef KctlResult(KCTLAPI* KctlCloseProc)(KctlConnection connection);
typedef KctlResult(KCTLAPI* KctlLogonProc)(KctlConnection connection, KctlLogonBlock* block);
// The roles of the two buffers depend on the command code; code 0 carries a request block in buffer 1
// and takes the reply in buffer 2. A length of -1 stands for a text of its own length.
typedef KctlResult(KCTLAPI* KctlCommandProc)(KctlConnection connection, uint32_t code, void* buffer1, int32_t length1,
                                             void* buffer2, int32_t length2, uint32_t reserved);
typedef KctlResult(KCTLAPI* KctlStatusProc)(KctlConnection connection, KctlStatusBlock* block);

// The two entries bound by name: KctlQuery when the library is loaded, KctlAuthenticate at each use.
typedef KctlResult(KCTLAPI* KctlQueryProc)(KctlFunctionTable* table);
typedef KctlResult(KCTLAPI* KctlAuthenticateProc)(KctlConnection connection, const char* user, const char* password);

#pragma pack(push, 1)

// Zeroed by the caller, who sets the size and the login options before KctlQuery fills the entries.
struct KctlFunctionTable {
    uint32_t size;          // +0 sizeof(KctlFunctionTable): 112 on win32, 132 on win64
    uint8_t reserved4[84];  // never read
    uint32_t loginOptions;  // +88 0 on the flat API, else the application's option word
    KctlOpenProc Open;      // +92
    KctlCloseProc Close;
    KctlLogonProc Logon;
    KctlCommandProc Command;
    KctlStatusProc Status;
};

struct KctlLogonBlock {
    uint32_t size;          // +0 908
    char server[80];        // +4
    char user[80];          // +84
    char password[80];      // +164
    uint8_t reserved244[160];
    char mechanism[200];    // +404 "AUTH", "ANONYMOUS" or the caller's text; empty on the flat API
    uint8_t reserved604[304];
};

struct KctlStatusBlock {
    uint32_t size;          // +0 96
    uint8_t reserved4[80];
    uint32_t backend;       // +84
    uint32_t reserved88;
    uint32_t flags;         // +92 bit 0: authenticated
};

// One request of the flat API, sent with command code 0; the reply comes back in the same layout.
// The library reads only what the request's code gives a meaning; the rest travels as the previous
// request on the same handle left it.
struct RequestBlock {
    uint8_t header[30];     // +0 never written by the object library
    uint16_t request;       // +30 request code
    uint16_t subCode;       // +32
    uint16_t shortParam;    // +34 in the reply a status or count word
    uint32_t paramA;        // +36 in the reply a result word
    uint32_t paramB;        // +40
    uint32_t paramC;        // +44 part code (-241 by record, -242 by key text), group or value
    uint8_t flags;          // +48 bit 0: a text follows the query block; bit 7: 4-byte numbers
    uint32_t userId;        // +49 most requests send the user id of the previous reply
    uint16_t count;         // +53 count or length; in the reply the number of items delivered
    uint32_t record;        // +55 record number or continuation value
    uint16_t subPart;       // +59 sub-part or buffer length
    uint8_t reserved61;
    uint16_t dataLength;    // +62
    uint8_t data[512];      // +64
};

// The reply data of request 80 (server information); the rest travels along unread.
struct ServerInfo {
    uint8_t reserved0[4];
    uint16_t version;       // +4
    uint8_t reserved6[12];
    char name[200];         // +18 zero-terminated
};

#pragma pack(pop)

const uint32_t kKctlLogonBlockSize = 908;
const uint32_t kKctlStatusBlockSize = 96;
const int32_t kRequestBlockSize = 576;
const int32_t kRequestDataSize = 512;
const int32_t kServerInfoSize = 218;

static_assert(sizeof(KctlFunctionTable) == 92 + 5 * sizeof(void*), "function table: 112 on win32, 132 on win64");
static_assert(offsetof(KctlFunctionTable, loginOptions) == 88, "login options at +88");
static_assert(offsetof(KctlFunctionTable, Open) == 92, "entries from +92");
static_assert(offsetof(KctlFunctionTable, Status) == 92 + 4 * sizeof(void*), "status is the fifth entry");
#if !defined(_WIN64)
static_assert(sizeof(KctlFunctionTable) == 112, "the 32-bit table is 112 bytes");
static_assert(offsetof(KctlFunctionTable, Command) == 104, "command at +104");
#endif

static_assert(sizeof(KctlLogonBlock) == kKctlLogonBlockSize, "logon block");
static_assert(offsetof(KctlLogonBlock, server) == 4 && offsetof(KctlLogonBlock, user) == 84 &&
                  offsetof(KctlLogonBlock, password) == 164 && offsetof(KctlLogonBlock, mechanism) == 404,
              "logon block fields");

static_assert(sizeof(KctlStatusBlock) == kKctlStatusBlockSize, "status block");
static_assert(offsetof(KctlStatusBlock, backend) == 84 && offsetof(KctlStatusBlock, flags) == 92,
              "status block fields");

static_assert(sizeof(RequestBlock) == kRequestBlockSize, "request block");
static_assert(offsetof(RequestBlock, request) == 30 && offsetof(RequestBlock, subCode) == 32 &&
                  offsetof(RequestBlock, shortParam) == 34 && offsetof(RequestBlock, paramA) == 36 &&
                  offsetof(RequestBlock, paramB) == 40 && offsetof(RequestBlock, paramC) == 44 &&
                  offsetof(RequestBlock, flags) == 48 && offsetof(RequestBlock, userId) == 49 &&
                  offsetof(RequestBlock, count) == 53 && offsetof(RequestBlock, record) == 55 &&
                  offsetof(RequestBlock, subPart) == 59 && offsetof(RequestBlock, dataLength) == 62 &&
                  offsetof(RequestBlock, data) == 64,
              "request block fields");

static_assert(sizeof(ServerInfo) == kServerInfoSize, "server information");
static_assert(offsetof(ServerInfo, version) == 4 && offsetof(ServerInfo, name) == 18, "server information fields");
