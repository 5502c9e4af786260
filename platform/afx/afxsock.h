// Sockets through the framework: only the start-up of Windows Sockets; the programs' own socket
// class talks Winsock directly.
#pragma once

#include "afxbase.h"

// Starts Windows Sockets 1.1 once for the process (cleaned up at exit); FALSE on failure. When
// `data` is given it receives the start-up data.
BOOL AfxSocketInit(WSADATA* data = nullptr);
