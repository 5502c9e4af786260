// The logon to a server: what the account's construction throws, and its texts.
#pragma once
#include <windows.h>

namespace knapi {

class CApplication;

struct CAccountLogonException {
    int step;  // 0 library missing, 1 KctlQuery missing, 2 KctlQuery failed, 3 open failed,
               // 4 logon refused, 5 server too old, 6 client too old
    int code;  // the transport's result for step 4; 0x80040013 for steps 5 and 6
};

// Text arguments of Logon and GetAccount, in the ANSI code page.
struct LogonTexts {
    char server[200];
    char user[200];
    char password[80];
    char profile[200];
    char kctl[80];
    char cmd[200];
};

// A missing optional argument is an empty text, a BSTR is converted; any other type is refused.
bool ConvertLogonText(const VARIANT& v, char* out, int capacity);

// The HRESULT a logon failure answers with, after setting the error information the caller sees.
HRESULT LogonFailure(const CAccountLogonException& e);

// Loads the server's transport library; throws {0, 0} when it is missing.
HMODULE LoadTransportLibrary();

} // namespace knapi
