/*
 * Thin wrappers over the client UI library: message boxes that carry QuilletTitle, and a binding
 * that looks up the exception-handler entry by name at run time.
 */
#include "uilib.h"

const char QuilletTitle[] = "Orlenta Quillet";

int ShowQuilletMessage(HWND owner, UINT id, UINT style)
{
    return ZARVOCLT_MessageBoxFormatID(nullptr, owner, id, QuilletTitle, style);
}

int ShowQuilletText(HWND owner, const char* text, UINT style)
{
    // The "%s" format keeps the text from being parsed, and a null text is shown as empty.
    return ZARVOCLT_MessageBoxFormat(owner, "%s", QuilletTitle, style, text ? text : "");
}

ZarvoExceptionHandlerBinding::ZarvoExceptionHandlerBinding(int mode)
{
    m_library = LoadLibraryA("ZARVOCLT.DLL");
    if (!m_library) return;
    auto setHandler = reinterpret_cast<ZARVOCLT_SetExceptionHandlerProc>(
        reinterpret_cast<void*>(GetProcAddress(m_library, "ZARVOCLT_SetExceptionHandler")));
    if (!setHandler) return;
    setHandler(mode);
    m_installed = true;
}

ZarvoExceptionHandlerBinding::~ZarvoExceptionHandlerBinding()
{
    // Frees the library whenever it was loaded, even when the entry was not found.
    if (m_library) FreeLibrary(m_library);
}
