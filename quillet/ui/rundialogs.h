// What the dialogs of a synchronisation run share: texts of the item records as the dialogs show
// them, and the small window moves their layouts are made of. Positions are pixels of the parent's
// client area.
#pragma once
#include "afx.h"

#include <initializer_list>
#include <vector>

#include "mailmessage.h"

// A note or body on one line: every CR LF becomes one blank, and leading blanks go.
CString NoteText(const CString& text);

// A record time as stored (no time-zone change). Empty when either 32-bit half is 0, or when the
// value is no valid time at all.
CString FormatDayMonthYear(const FILETIME& time);                // "05.03.2007"
CString FormatDayMonthYearHourMinute(const FILETIME& time);      // "05.03.2007 09:30"
CString FormatHourMinuteSecondDayMonthYear(const FILETIME& time);  // "09:30:00 05.03.2007"

// The addresses of the recipients of one type (1 To, 2 Cc, 3 Bcc) in list order, each followed by
// "; "; empty when none has the type.
CString RecipientAddresses(const std::vector<MailRecipient>& recipients, LONG type);

// The child's rectangle in the dialog's client coordinates.
CRect ChildRect(const CWnd& dialog, int id);

// Moves, sizes or both, shows the window and puts it on top of the Z order (or after `after`).
void MoveChild(HWND window, int x, int y, HWND after = HWND_TOP);
void SizeChild(HWND window, int width, int height);
void PlaceChild(HWND window, int x, int y, int width, int height, HWND after = HWND_TOP);
// The outer size of a dialog, without moving or showing it.
void SizeDialog(CWnd& dialog, int width, int height);

// The height of one line of text in the window's font, and the height the window's text takes
// when wrapped at `width` pixels, in pixels.
int TextLineHeight(HWND window);
int WrappedTextHeight(HWND window, int width);
// The width a list's column needs to show `text` whole, in the list's font, with the room the list
// keeps beside a cell's text.
int ListTextWidth(CListCtrl& list, const CString& text);
// The window's client area in pixels, for placing children against its right or bottom edge.
CRect ClientArea(const CWnd& window);
// `units` dialog units of the dialog, in pixels across (x) and down (y).
CSize DialogUnits(const CWnd& dialog, int x, int y);

// The font of control `from` made bold into `font`, then set on every control of `ids` with
// redraw. Nothing happens when the control has no font.
void MakeBoldRadios(CWnd& dialog, int from, CFont& font, std::initializer_list<int> ids);
