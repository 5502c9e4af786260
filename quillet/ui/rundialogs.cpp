/*
 * Helpers that format and lay out the run's dialogs: text for note lines, dates and recipient
 * lists, plus child window placement and measuring in the control's own font. FILETIME values
 * whose low or high part is zero give an empty string. Layout helpers skip missing child windows,
 * and each call that moves or sizes a child also shows it.
 */
#include "rundialogs.h"

// Only CRLF pairs become spaces, and only leading spaces are trimmed; e.g. "  Call\r\nback" gives
// "Call back".
CString NoteText(const CString& text)
{
    CString line = text;
    line.Replace("\r\n", " ");
    line.TrimLeft(' ');
    return line;
}

namespace {

bool CalendarFields(const FILETIME& time, SYSTEMTIME& fields)
{
    // A zero in either half counts as no date.
    if (time.dwLowDateTime == 0 || time.dwHighDateTime == 0) return false;
    return FileTimeToSystemTime(&time, &fields) != FALSE;
}

} // namespace

CString FormatDayMonthYear(const FILETIME& time)
{
    SYSTEMTIME t;
    CString text;
    // Day, month and year, e.g. 05.03.2021.
    if (CalendarFields(time, t)) text.Format("%02d.%02d.%04d", t.wDay, t.wMonth, t.wYear);
    return text;
}

CString FormatDayMonthYearHourMinute(const FILETIME& time)
{
    SYSTEMTIME t;
    CString text;
    if (CalendarFields(time, t)) text.Format("%02d.%02d.%04d %02d:%02d", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute);
    return text;
}

CString FormatHourMinuteSecondDayMonthYear(const FILETIME& time)
{
    SYSTEMTIME t;
    CString text;
    if (CalendarFields(time, t))
        text.Format("%02d:%02d:%02d %02d.%02d.%04d", t.wHour, t.wMinute, t.wSecond, t.wDay, t.wMonth, t.wYear);
    return text;
}

// Each matching address is followed by "; ", including the last one, and the result is empty when
// no recipient has the type.
CString RecipientAddresses(const std::vector<MailRecipient>& recipients, LONG type)
{
    CString text;
    for (const MailRecipient& recipient : recipients) {
        if (recipient.Type != type) continue;
        text += recipient.Address;
        text += "; ";
    }
    return text;
}

// Returns the child's rectangle in the dialog's client coordinates, or an empty rectangle when the
// id has no control.
CRect ChildRect(const CWnd& dialog, int id)
{
    CRect rect;
    HWND child = ::GetDlgItem(dialog.GetSafeHwnd(), id);
    if (!child) return rect;
    ::GetWindowRect(child, &rect);
    ::MapWindowPoints(nullptr, dialog.GetSafeHwnd(), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

void MoveChild(HWND window, int x, int y, HWND after)
{
    if (window) ::SetWindowPos(window, after, x, y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);
}

void SizeChild(HWND window, int width, int height)
{
    if (window) ::SetWindowPos(window, HWND_TOP, 0, 0, width, height, SWP_NOMOVE | SWP_SHOWWINDOW);
}

void PlaceChild(HWND window, int x, int y, int width, int height, HWND after)
{
    if (window) ::SetWindowPos(window, after, x, y, width, height, SWP_SHOWWINDOW);
}

void SizeDialog(CWnd& dialog, int width, int height)
{
    ::SetWindowPos(dialog.GetSafeHwnd(), nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
}

// Builds a bold copy of control `from`'s font into `font`, deleting any earlier font first. The
// caller's CFont must outlive the radios that use it. Nothing is changed if the source control has
// no font.
void MakeBoldRadios(CWnd& dialog, int from, CFont& font, std::initializer_list<int> ids)
{
    HWND source = ::GetDlgItem(dialog.GetSafeHwnd(), from);
    HFONT current = source ? reinterpret_cast<HFONT>(::SendMessageA(source, WM_GETFONT, 0, 0)) : nullptr;
    if (!current) return;
    LOGFONT look{};
    if (!::GetObjectA(current, sizeof look, &look)) return;
    look.lfWeight = FW_BOLD;
    font.DeleteObject();
    if (!font.CreateFontIndirect(&look)) return;
    for (int id : ids)
        if (HWND radio = ::GetDlgItem(dialog.GetSafeHwnd(), id))
            ::SendMessageA(radio, WM_SETFONT, reinterpret_cast<WPARAM>(static_cast<HFONT>(font)), TRUE);
}

namespace {

// Measures text in the window's own font.
class FontDC {
public:
    // Selects the window's font, or DEFAULT_GUI_FONT when it has none, and the destructor restores
    // the old object before releasing the DC.
    explicit FontDC(HWND window) : m_window(window), m_dc(::GetDC(window))
    {
        HFONT font = reinterpret_cast<HFONT>(::SendMessageA(window, WM_GETFONT, 0, 0));
        m_old = ::SelectObject(m_dc, font ? static_cast<HGDIOBJ>(font) : ::GetStockObject(DEFAULT_GUI_FONT));
    }
    ~FontDC()
    {
        ::SelectObject(m_dc, m_old);
        ::ReleaseDC(m_window, m_dc);
    }
    FontDC(const FontDC&) = delete;
    FontDC& operator=(const FontDC&) = delete;
    HDC Get() const { return m_dc; }

private:
    HWND m_window;
    HDC m_dc;
    HGDIOBJ m_old;
};

// A list view keeps this much room beside a cell's text; with less it shortens the text.
const int ListCellRoom = 12;

} // namespace

int TextLineHeight(HWND window)
{
    FontDC dc(window);
    TEXTMETRICA metrics{};
    ::GetTextMetricsA(dc.Get(), &metrics);
    return metrics.tmHeight;
}

// DT_CALCRECT only measures: the text is word-wrapped at `width`, and the height of the lines it
// needs is returned.
int WrappedTextHeight(HWND window, int width)
{
    CString text;
    const int length = ::GetWindowTextLengthA(window);
    ::GetWindowTextA(window, text.GetBuffer(length + 1), length + 1);
    text.ReleaseBuffer();
    FontDC dc(window);
    RECT rect = {0, 0, width, 0};
    ::DrawTextA(dc.Get(), text, text.GetLength(), &rect, DT_WORDBREAK | DT_EXPANDTABS | DT_CALCRECT);
    return rect.bottom - rect.top;
}

int ListTextWidth(CListCtrl& list, const CString& text)
{
    FontDC dc(list.GetSafeHwnd());
    SIZE size{};
    ::GetTextExtentPoint32A(dc.Get(), text, text.GetLength(), &size);
    // Adds the list view's cell padding, so a column this wide shows the text without shortening
    // it.
    return size.cx + ListCellRoom;
}

CRect ClientArea(const CWnd& window)
{
    CRect rect;
    ::GetClientRect(window.GetSafeHwnd(), &rect);
    return rect;
}

// Converts dialog units to pixels in the dialog's own font; e.g. (x, y) maps to the right and
// bottom of the rectangle from 0,0.
CSize DialogUnits(const CWnd& dialog, int x, int y)
{
    RECT rect = {0, 0, x, y};
    ::MapDialogRect(dialog.GetSafeHwnd(), &rect);
    return CSize(rect.right, rect.bottom);
}
