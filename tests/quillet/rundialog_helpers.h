// Reading the dialogs of a run from outside: list contents, long window texts (the HTML panels
// keep their HTML as window text), control geometry; and records with the fields the dialogs show.
#pragma once
#include "afx.h"

#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "dialog_driver.h"

namespace testsupport {

inline std::string LongText(HWND window)
{
    if (!window) return std::string();
    int n = GetWindowTextLengthA(window);
    std::string text(size_t(n) + 1, '\0');
    n = GetWindowTextA(window, &text[0], n + 1);
    text.resize(size_t(n > 0 ? n : 0));
    return text;
}

inline std::string ItemText(HWND dialog, int id) { return LongText(GetDlgItem(dialog, id)); }

// Every row of a report list, each with the texts of all its columns.
inline std::vector<std::vector<std::string>> ListRows(HWND list)
{
    std::vector<std::vector<std::string>> rows;
    int columns = Header_GetItemCount(ListView_GetHeader(list));
    int count = ListView_GetItemCount(list);
    for (int row = 0; row < count; ++row) {
        std::vector<std::string> cells;
        for (int column = 0; column < (columns > 0 ? columns : 1); ++column) {
            char cell[1024] = {};
            ListView_GetItemText(list, row, column, cell, sizeof cell);
            cells.push_back(cell);
        }
        rows.push_back(cells);
    }
    return rows;
}

inline std::vector<std::string> ColumnTitles(HWND list)
{
    std::vector<std::string> titles;
    HWND header = ListView_GetHeader(list);
    int columns = Header_GetItemCount(header);
    for (int column = 0; column < columns; ++column) {
        char title[256] = {};
        HDITEMA item{};
        item.mask = HDI_TEXT;
        item.pszText = title;
        item.cchTextMax = sizeof title;
        SendMessageA(header, HDM_GETITEMA, column, reinterpret_cast<LPARAM>(&item));
        titles.push_back(title);
    }
    return titles;
}

inline std::vector<int> ColumnWidths(HWND list)
{
    std::vector<int> widths;
    int columns = Header_GetItemCount(ListView_GetHeader(list));
    for (int column = 0; column < columns; ++column) widths.push_back(ListView_GetColumnWidth(list, column));
    return widths;
}

// The control's rectangle in the dialog's client area.
inline RECT ChildPlace(HWND dialog, int id)
{
    RECT rect{};
    HWND child = GetDlgItem(dialog, id);
    if (!child) return rect;
    GetWindowRect(child, &rect);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

inline SIZE OuterSize(HWND window)
{
    RECT rect;
    GetWindowRect(window, &rect);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

inline bool Shown(HWND dialog, int id)
{
    HWND child = GetDlgItem(dialog, id);
    return child && (GetWindowLongA(child, GWL_STYLE) & WS_VISIBLE);
}

// The user's thousands separator, as the summaries group their numbers.
inline std::string ThousandsSeparator()
{
    char separator[4] = {};
    GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, 2);
    return separator[0] ? std::string(1, separator[0]) : std::string(".");
}

inline FILETIME Time(WORD year, WORD month, WORD day, WORD hour = 0, WORD minute = 0, WORD second = 0)
{
    SYSTEMTIME fields{};
    fields.wYear = year;
    fields.wMonth = month;
    fields.wDay = day;
    fields.wHour = hour;
    fields.wMinute = minute;
    fields.wSecond = second;
    FILETIME time{};
    SystemTimeToFileTime(&fields, &time);
    return time;
}

// Runs `inspect` on the dialog once its modal loop runs, then `finish` (e.g. a button press).
inline DialogDriver::Step WhenUp(std::function<void(HWND)> inspect)
{
    return [inspect]() {
        HWND dialog = DialogDriver::TopDialog();
        if (!dialog) return false;
        inspect(dialog);
        return true;
    };
}

inline void PressEscape(HWND dialog)
{
    HWND focus = GetFocus();
    PostMessageA(focus ? focus : dialog, WM_KEYDOWN, VK_ESCAPE, 0);
}

} // namespace testsupport
