// The MFC-style class layer that Quillet and Quillmate derive from: strings, run-time classes and
// archives, collections, the application object, windows with message maps, dialogs with data
// exchange, property sheets and control wrappers, thin over Win32 (ANSI build).
//
// Include this header before any other Windows header: it brings in Winsock 2 ahead of windows.h.
#pragma once

#include "afxstring.h"
#include "afxobject.h"
#include "afxcoll.h"
#include "afxwnd.h"
#include "afxdlg.h"
#include "afxctrl.h"
#include "afxsock.h"
