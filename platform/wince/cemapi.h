// CEMAPI, the handheld's messaging interface, on the emulated handheld's message stores: a session,
// its stores table, message stores, folders with contents tables, messages with properties, body and
// attachment streams, recipients and attachments. Only what the device program calls is here, with the
// argument lists it passes.
//
// What callers rely on: entry IDs are stable and never reused. The changes of a message (SetProps, a
// stream's Write, ModifyRecipients, CreateAttach, DeleteAttach) show at once through every object of
// this process on that message, and reach the store all at once when the last of these objects is
// released, or at SaveChanges; a new message too is written then. What another process writes shows
// at once. DeleteMessages deletes at once. PR_LAST_MODIFICATION_TIME moves on with every change of a
// message or of one of its attachments, and keeps the time shown when the message is written.
//
// Memory handed out (property arrays, row sets) comes from MAPIAllocateBuffer; free it with
// MAPIFreeBuffer, row sets with FreeProws. The session uses the handheld that HANDHELD_DIR names.
#pragma once
#include <windows.h>
#include <objidl.h>
#include <cstddef>

// ---- Property tags and values

#define PROP_TYPE(tag) ((ULONG)(tag) & 0xFFFF)
#define PROP_ID(tag) ((ULONG)(tag) >> 16)
#define PROP_TAG(type, id) ((((ULONG)(id)) << 16) | ((ULONG)(type)))

#define PT_UNSPECIFIED 0x0000
#define PT_NULL 0x0001
#define PT_I2 0x0002
#define PT_LONG 0x0003
#define PT_R4 0x0004
#define PT_DOUBLE 0x0005
#define PT_CURRENCY 0x0006
#define PT_APPTIME 0x0007
#define PT_ERROR 0x000A
#define PT_BOOLEAN 0x000B
#define PT_I8 0x0014
#define PT_STRING8 0x001E
#define PT_UNICODE 0x001F
#define PT_SYSTIME 0x0040
#define PT_CLSID 0x0048
#define PT_BINARY 0x0102

#define PR_ENTRYID 0x0FFF0102
#define PR_PARENT_ENTRYID 0x0E090102
#define PR_STORE_ENTRYID 0x0FFB0102
#define PR_OBJECT_TYPE 0x0FFE0003
#define PR_DISPLAY_NAME_W 0x3001001F
#define PR_CREATION_TIME 0x30070040
#define PR_LAST_MODIFICATION_TIME 0x30080040
#define PR_MESSAGE_CLASS_W 0x001A001F
#define PR_SUBJECT_W 0x0037001F
#define PR_IMPORTANCE 0x00170003
#define PR_SENDER_NAME_W 0x0C1A001F
#define PR_SENDER_EMAIL_ADDRESS_W 0x0C1F001F
#define PR_MESSAGE_DELIVERY_TIME 0x0E060040
#define PR_MESSAGE_FLAGS 0x0E070003
#define PR_HASATTACH 0x0E1B000B
#define PR_BODY_W 0x1000001F
#define PR_RECIPIENT_TYPE 0x0C150003
#define PR_EMAIL_ADDRESS_W 0x3003001F
#define PR_ROWID 0x30000003
#define PR_ATTACH_SIZE 0x0E200003
#define PR_ATTACH_NUM 0x0E210003
#define PR_ATTACH_DATA_BIN 0x37010102
#define PR_ATTACH_FILENAME_W 0x3704001F
#define PR_ATTACH_LONG_FILENAME_W 0x3707001F
#define PR_ATTACH_PATHNAME_W 0x3708001F
#define PR_IPM_OUTBOX_ENTRYID 0x35E20102
#define PR_IPM_WASTEBASKET_ENTRYID 0x35E30102
#define PR_IPM_SENTMAIL_ENTRYID 0x35E40102
#define PR_CE_IPM_DRAFTS_ENTRYID 0x81040102
#define PR_CE_IPM_INBOX_ENTRYID 0x81060102

#define MSGFLAG_READ 0x00000001
#define MAPI_TO 1
#define MAPI_CC 2
#define MAPI_BCC 3

// ---- Flags

#define MAPI_UNICODE 0x80000000u
#define MAPI_MODIFY 0x00000001u
#define MAPI_CREATE 0x00000002u
#define MAPI_BEST_ACCESS 0x00000010u
#define MDB_NO_DIALOG 0x00000001u
#define MODRECIP_ADD 0x00000002u
#define MODRECIP_MODIFY 0x00000004u
#define MODRECIP_REMOVE 0x00000008u
#define KEEP_OPEN_READWRITE 0x00000004u
#define FORCE_SAVE 0x00000004u

// Object types that OpenEntry reports.
#define MAPI_STORE 0x00000001u
#define MAPI_FOLDER 0x00000003u
#define MAPI_MESSAGE 0x00000005u
#define MAPI_ATTACH 0x00000007u

// ---- Results

#define MAPI_E_CALL_FAILED E_FAIL
#define MAPI_E_NOT_ENOUGH_MEMORY E_OUTOFMEMORY
#define MAPI_E_INVALID_PARAMETER E_INVALIDARG
#define MAPI_E_INTERFACE_NOT_SUPPORTED E_NOINTERFACE
#define MAPI_E_NO_SUPPORT ((HRESULT)0x80040102L)
#define MAPI_E_INVALID_ENTRYID ((HRESULT)0x80040107L)
#define MAPI_E_NOT_FOUND ((HRESULT)0x8004010FL)
#define MAPI_E_LOGON_FAILED ((HRESULT)0x80040111L)
#define MAPI_E_DISK_ERROR ((HRESULT)0x80040116L)
#define MAPI_E_NO_ACCESS ((HRESULT)0x80070005L)
#define MAPI_W_ERRORS_RETURNED ((HRESULT)0x00040380L)

// ---- Structures

typedef const IID* LPCIID;

typedef struct _ENTRYID {
    BYTE abFlags[4];
    BYTE ab[1];
} ENTRYID, *LPENTRYID;

typedef struct _SBinary {
    ULONG cb;
    LPBYTE lpb;
} SBinary, *LPSBinary;

typedef struct _SBinaryArray {
    ULONG cValues;
    SBinary* lpbin;
} SBinaryArray, ENTRYLIST, *LPENTRYLIST;

typedef union _PV {
    short int i;
    LONG l;
    ULONG ul;
    float flt;
    double dbl;
    unsigned short int b;
    LONGLONG li;
    double at;
    FILETIME ft;
    LPSTR lpszA;
    SBinary bin;
    LPWSTR lpszW;
    LPGUID lpguid;
    SCODE err;
    LONG x;
} __UPV;

typedef struct _SPropValue {
    ULONG ulPropTag;
    ULONG dwAlignPad;
    union _PV Value;
} SPropValue, *LPSPropValue;

typedef struct _SPropTagArray {
    ULONG cValues;
    ULONG aulPropTag[1];
} SPropTagArray, *LPSPropTagArray;

// A tag array of a fixed count, for callers that build one on the stack.
#define SizedSPropTagArray(n, name) \
    struct _SPropTagArray_##name {  \
        ULONG cValues;              \
        ULONG aulPropTag[n];        \
    } name

typedef struct _SPropProblem {
    ULONG ulIndex;
    ULONG ulPropTag;
    SCODE scode;
} SPropProblem;

typedef struct _SPropProblemArray {
    ULONG cProblem;
    SPropProblem aProblem[1];
} SPropProblemArray, *LPSPropProblemArray;

typedef struct _SRow {
    ULONG ulAdrEntryPad;
    ULONG cValues;
    LPSPropValue lpProps;
} SRow, *LPSRow;

typedef struct _SRowSet {
    ULONG cRows;
    SRow aRow[1];
} SRowSet, *LPSRowSet;

typedef struct _ADRENTRY {
    ULONG ulReserved1;
    ULONG cValues;
    LPSPropValue rgPropVals;
} ADRENTRY, *LPADRENTRY;

typedef struct _ADRLIST {
    ULONG cEntries;
    ADRENTRY aEntries[1];
} ADRLIST, *LPADRLIST;

// Bytes for a list or row set of n entries.
#define CbNewADRLIST(n) (offsetof(ADRLIST, aEntries) + (n) * sizeof(ADRENTRY))
#define CbNewSRowSet(n) (offsetof(SRowSet, aRow) + (n) * sizeof(SRow))
#define CbNewSPropTagArray(n) (offsetof(SPropTagArray, aulPropTag) + (n) * sizeof(ULONG))

typedef struct IMAPIProgress IMAPIProgress, *LPMAPIPROGRESS; // never implemented: callers pass null

// ---- Interfaces

// {00020303-0000-0000-C000-000000000046} and the others of that family.
extern "C" const IID IID_IMAPIProp;
extern "C" const IID IID_IMAPITable;
extern "C" const IID IID_IMsgStore;
extern "C" const IID IID_IMAPIContainer;
extern "C" const IID IID_IMAPIFolder;
extern "C" const IID IID_IMessage;
extern "C" const IID IID_IAttachment;
extern "C" const IID IID_IMAPISession;

struct IMAPITable : public IUnknown {
    STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPVOID* lppMAPIError) = 0;
    STDMETHOD(GetRowCount)(ULONG ulFlags, ULONG* lpulCount) = 0;
    STDMETHOD(SetColumns)(LPSPropTagArray lpPropTagArray, ULONG ulFlags) = 0;
    STDMETHOD(QueryColumns)(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) = 0;
    // Rows from the current position on; an empty row set at the end.
    STDMETHOD(QueryRows)(LONG lRowCount, ULONG ulFlags, LPSRowSet* lppRows) = 0;
};
typedef IMAPITable* LPMAPITABLE;

struct IMAPIProp : public IUnknown {
    STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPVOID* lppMAPIError) = 0;
    // A message's changes are written at the latest when its last object is released; SaveChanges
    // writes them now. Stores, folders and attachments have nothing of their own to write.
    STDMETHOD(SaveChanges)(ULONG ulFlags) = 0;
    // Every property asked for, a missing one as PT_ERROR with MAPI_E_NOT_FOUND (then
    // MAPI_W_ERRORS_RETURNED); lpPropTagArray null asks for all.
    STDMETHOD(GetProps)(LPSPropTagArray lpPropTagArray, ULONG ulFlags, ULONG* lpcValues, LPSPropValue* lppPropArray) = 0;
    STDMETHOD(GetPropList)(ULONG ulFlags, LPSPropTagArray* lppPropTagArray) = 0;
    // A stream over PR_BODY_W of a message or PR_ATTACH_DATA_BIN of an attachment.
    STDMETHOD(OpenProperty)(ULONG ulPropTag, LPCIID lpiid, ULONG ulInterfaceOptions, ULONG ulFlags, LPUNKNOWN* lppUnk) = 0;
    STDMETHOD(SetProps)(ULONG cValues, LPSPropValue lpPropArray, LPSPropProblemArray* lppProblems) = 0;
    STDMETHOD(DeleteProps)(LPSPropTagArray lpPropTagArray, LPSPropProblemArray* lppProblems) = 0;
};
typedef IMAPIProp* LPMAPIPROP;

struct IMsgStore : public IMAPIProp {
    // A folder or message of this store by its entry ID.
    STDMETHOD(OpenEntry)(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType,
                         LPUNKNOWN* lppUnk) = 0;
};
typedef IMsgStore* LPMDB;

struct IMAPIContainer : public IMAPIProp {
    // The folder's messages in the order they were made; PR_ENTRYID first among the columns.
    STDMETHOD(GetContentsTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    STDMETHOD(OpenEntry)(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType,
                         LPUNKNOWN* lppUnk) = 0;
};

struct IMessage;
struct IMAPIFolder : public IMAPIContainer {
    // A new message, already stored in the folder.
    STDMETHOD(CreateMessage)(LPCIID lpInterface, ULONG ulFlags, IMessage** lppMessage) = 0;
    STDMETHOD(DeleteMessages)(LPENTRYLIST lpMsgList, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
};
typedef IMAPIFolder* LPMAPIFOLDER;

struct IAttach : public IMAPIProp {};
typedef IAttach* LPATTACH;

struct IMessage : public IMAPIProp {
    // Columns PR_ATTACH_NUM first, then file name, long file name, path name and size.
    STDMETHOD(GetAttachmentTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    STDMETHOD(OpenAttach)(ULONG ulAttachmentNum, LPCIID lpInterface, ULONG ulFlags, LPATTACH* lppAttach) = 0;
    STDMETHOD(CreateAttach)(LPCIID lpInterface, ULONG ulFlags, ULONG* lpulAttachmentNum, LPATTACH* lppAttach) = 0;
    STDMETHOD(DeleteAttach)(ULONG ulAttachmentNum, ULONG_PTR ulUIParam, LPMAPIPROGRESS lpProgress, ULONG ulFlags) = 0;
    // Columns PR_ROWID, PR_DISPLAY_NAME_W, PR_EMAIL_ADDRESS_W, PR_RECIPIENT_TYPE.
    STDMETHOD(GetRecipientTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    // Flags 0 replace all recipients with the list; MODRECIP_ADD appends. MODRECIP_MODIFY and
    // MODRECIP_REMOVE answer MAPI_E_NO_SUPPORT.
    STDMETHOD(ModifyRecipients)(ULONG ulFlags, LPADRLIST lpMods) = 0;
};
typedef IMessage* LPMESSAGE;

struct IMAPISession : public IUnknown {
    STDMETHOD(GetLastError)(HRESULT hResult, ULONG ulFlags, LPVOID* lppMAPIError) = 0;
    // One row per store in the order they were made: PR_DISPLAY_NAME_W, PR_ENTRYID.
    STDMETHOD(GetMsgStoresTable)(ULONG ulFlags, LPMAPITABLE* lppTable) = 0;
    STDMETHOD(OpenMsgStore)(ULONG_PTR ulUIParam, ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags,
                            LPMDB* lppMDB) = 0;
    STDMETHOD(Logoff)(ULONG_PTR ulUIParam, ULONG ulFlags, ULONG ulReserved) = 0;
    STDMETHOD(OpenEntry)(ULONG cbEntryID, LPENTRYID lpEntryID, LPCIID lpInterface, ULONG ulFlags, ULONG* lpulObjType,
                         LPUNKNOWN* lppUnk) = 0;
};
typedef IMAPISession* LPMAPISESSION;

// The session that MAPILogonEx hands out also makes stores, as the handheld's own session does.
struct ICEMAPISession : public IMAPISession {
    // A new store of that display name with the standard folders (names need not be unique).
    STDMETHOD(CreateMsgStore)(LPCWSTR szStoreName, LPMDB* lppMDB) = 0;
};

// ---- Functions

// Opens the handheld of HANDHELD_DIR; MAPI_E_LOGON_FAILED when there is none.
HRESULT MAPILogonEx(ULONG_PTR ulUIParam, LPWSTR lpszProfileName, LPWSTR lpszPassword, ULONG ulFlags,
                    LPMAPISESSION* lppSession);
SCODE MAPIAllocateBuffer(ULONG cbSize, LPVOID* lppBuffer);
// Memory freed together with lpObject, which came from MAPIAllocateBuffer.
SCODE MAPIAllocateMore(ULONG cbSize, LPVOID lpObject, LPVOID* lppBuffer);
ULONG MAPIFreeBuffer(LPVOID lpBuffer);
// Frees every row's values and the row set.
void FreeProws(LPSRowSet lpRows);
