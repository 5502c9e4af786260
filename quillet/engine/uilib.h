// The program's side of the maker's client UI library (zarvoclt.dll, linked by import): message
// boxes in the thread's language under the program's title, and the exception handler, which is
// bound by name at start so that a library without it still lets the program run.
#pragma once
#include "afx.h"
#include "zarvoclt.h"

// Every Quillet message box and dialog bears this caption; start-up finds a running Quillet by it.
extern const char QuilletTitle[];

// String `id` of the program's string table in the thread's language, shown as it stands (no
// format arguments follow). Returns the pressed button's id.
int ShowQuilletMessage(HWND owner, UINT id, UINT style);

// A text that is already complete (server names and the like filled in). It is never read as a
// format, so a "%" in a server name cannot reach into the argument list.
int ShowQuilletText(HWND owner, const char* text, UINT style);

// Loads "ZARVOCLT.DLL" by name and, when it exports "ZARVOCLT_SetExceptionHandler", calls it with
// `mode`. The library stays referenced until the object goes; a missing library or entry is no error.
class ZarvoExceptionHandlerBinding {
public:
    explicit ZarvoExceptionHandlerBinding(int mode);
    ~ZarvoExceptionHandlerBinding();
    bool Installed() const { return m_installed; }
    ZarvoExceptionHandlerBinding(const ZarvoExceptionHandlerBinding&) = delete;
    ZarvoExceptionHandlerBinding& operator=(const ZarvoExceptionHandlerBinding&) = delete;

private:
    HMODULE m_library = nullptr;
    bool m_installed = false;
};
