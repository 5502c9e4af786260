// Windows headers and the small macros that every afx header shares.
#pragma once

#ifndef STRICT
#define STRICT
#endif
// Winsock 2 must come before windows.h, which would otherwise pull in the old winsock.h.
#include <winsock2.h>
#include <windows.h>
#include <commctrl.h>
#include <tchar.h>
#include <stddef.h>

// Marks message handlers in class declarations; it expands to nothing.
#ifndef afx_msg
#define afx_msg
#endif

#ifndef ASSERT
#ifdef NDEBUG
#define ASSERT(f) ((void)0)
#else
#include <assert.h>
#define ASSERT(f) assert(f)
#endif
#endif
// Evaluates its argument in every build.
#ifndef VERIFY
#define VERIFY(f) ((void)(f))
#endif
