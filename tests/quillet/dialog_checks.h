// What a user sees of a dialog, checked the way a user would find the faults: the dialog is taken
// from the screen (screen_capture.h) and kept as a picture, and then
// - every text of a static and a button fits its control, measured with the control's own font
//   (word-wrapped where the control wraps), and so do a list's column titles, labels and dates;
// - no control lies over another one, unless one is a group box around the other;
// - every control lies inside the client area, and the window inside the screen;
// - every text, and the text of an HTML panel, shows on the screen: a control painted over by a
//   neighbour shows less ink than its text needs.
// Each fault comes back as one line naming the control, its text and what it needs.
#pragma once
#include "afx.h"

#include <commctrl.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dialog_driver.h"
#include "rundialog_helpers.h"
#include "screen_capture.h"

namespace testsupport {

struct ShownOptions {
    std::set<int> outOfView;  // controls that are kept outside the visible area on purpose
};

namespace shown {

inline std::string ClassOf(HWND window)
{
    char name[64] = {};
    GetClassNameA(window, name, sizeof name);
    return name;
}

inline std::string TextOf(HWND window)
{
    int n = GetWindowTextLengthA(window);
    std::string text(size_t(n) + 1, '\0');
    n = GetWindowTextA(window, &text[0], n + 1);
    text.resize(size_t(n > 0 ? n : 0));
    return text;
}

// A control's name for the messages: its id and the start of its text.
inline std::string Name(HWND control)
{
    std::string text = TextOf(control);
    if (text.size() > 40) text = text.substr(0, 37) + "...";
    return "control " + std::to_string(GetDlgCtrlID(control)) + " (" + ClassOf(control) + " \"" + text + "\")";
}

inline RECT ScreenRect(HWND window)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    return rect;
}

inline bool Intersect(const RECT& a, const RECT& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}
inline bool Inside(const RECT& inner, const RECT& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right &&
           inner.bottom <= outer.bottom;
}
inline std::string Describe(const RECT& r)
{
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
           std::to_string(r.bottom - r.top) + ")";
}

enum class Kind { Other, Static, PushButton, CheckOrRadio, GroupBox, Panel, List, Container };

inline Kind KindOf(HWND control)
{
    const std::string cls = ClassOf(control);
    const LONG style = GetWindowLongA(control, GWL_STYLE);
    if (cls == "#32770" || cls == "SysTabControl32") return Kind::Container;
    if (cls == "ZarvoHtmlPanel") return Kind::Panel;
    if (cls == "SysListView32") return Kind::List;
    if (_stricmp(cls.c_str(), "Static") == 0) {
        switch (style & SS_TYPEMASK) {
        case SS_LEFT: case SS_CENTER: case SS_RIGHT: case SS_LEFTNOWORDWRAP: case SS_SIMPLE: return Kind::Static;
        default: return Kind::Other;
        }
    }
    if (_stricmp(cls.c_str(), "Button") == 0) {
        switch (style & BS_TYPEMASK) {
        case BS_PUSHBUTTON: case BS_DEFPUSHBUTTON: return Kind::PushButton;
        case BS_CHECKBOX: case BS_AUTOCHECKBOX: case BS_RADIOBUTTON: case BS_AUTORADIOBUTTON: case BS_3STATE:
        case BS_AUTO3STATE: return Kind::CheckOrRadio;
        case BS_GROUPBOX: return Kind::GroupBox;
        default: return Kind::Other;
        }
    }
    return Kind::Other;
}

// A device context with the control's font selected, for the life of the object.
class ControlDC {
public:
    explicit ControlDC(HWND control) : m_control(control), m_dc(GetDC(control))
    {
        HFONT font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
        m_old = SelectObject(m_dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(SYSTEM_FONT));
    }
    ~ControlDC()
    {
        SelectObject(m_dc, m_old);
        ReleaseDC(m_control, m_dc);
    }
    ControlDC(const ControlDC&) = delete;
    ControlDC& operator=(const ControlDC&) = delete;
    HDC Get() const { return m_dc; }
    // The text's size as DrawText lays it out: one line, or wrapped at `width`.
    SIZE Measure(const std::string& text, UINT flags, int width = 0) const
    {
        RECT rect = {0, 0, width, 0};
        DrawTextA(m_dc, text.c_str(), static_cast<int>(text.size()), &rect, flags | DT_CALCRECT);
        return SIZE{rect.right - rect.left, rect.bottom - rect.top};
    }
    int LineHeight() const
    {
        TEXTMETRICA metrics{};
        GetTextMetricsA(m_dc, &metrics);
        return metrics.tmHeight;
    }

private:
    HWND m_control;
    HDC m_dc;
    HGDIOBJ m_old;
};

// Room the controls keep beside their text, in pixels: a push button's frame and focus
// rectangle, a check box's box and gap, a group box's indent on both sides of its caption.
constexpr int kButtonMargin = 8;
constexpr int kCheckRoom = 18;
constexpr int kGroupCaptionRoom = 18;
// Room a list view keeps beside a cell's text, which it shortens with "..." when it lacks it.
constexpr int kCellMargin = 12;

// How far across its control the text reaches on the screen: its widest line as the control lays it
// out; 0 when the control shows no text of its own.
struct TextNeed {
    int width = 0;
};

inline void CheckTextFit(HWND control, Kind kind, std::vector<std::string>& problems, TextNeed* need)
{
    const std::string text = TextOf(control);
    if (text.empty()) return;
    RECT client{};
    GetClientRect(control, &client);
    const int width = client.right, height = client.bottom;
    const LONG style = GetWindowLongA(control, GWL_STYLE);
    ControlDC dc(control);
    auto report = [&](const std::string& what) { problems.push_back(Name(control) + ": " + what); };
    auto size = [](SIZE s) { return std::to_string(s.cx) + "x" + std::to_string(s.cy); };
    switch (kind) {
    case Kind::Static: {
        const UINT prefix = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
        const bool ellipsis = (style & SS_ELLIPSISMASK) != 0;
        const bool wraps = !ellipsis && (style & SS_TYPEMASK) != SS_LEFTNOWORDWRAP && (style & SS_TYPEMASK) != SS_SIMPLE;
        const SIZE line = dc.Measure(text, DT_SINGLELINE | DT_EXPANDTABS | prefix);
        need->width = std::min<int>(line.cx, width);
        if (ellipsis) {
            // Shortened on purpose, in the middle or at the end: one line has to show.
            if (line.cy > height) report("one line needs " + std::to_string(line.cy) + " px of height, has " + std::to_string(height));
        } else if (wraps) {
            const SIZE wrapped = dc.Measure(text, DT_WORDBREAK | DT_EXPANDTABS | prefix, width);
            need->width = std::min<int>(wrapped.cx, width);
            if (wrapped.cx > width || wrapped.cy > height)
                report("needs " + size(wrapped) + " wrapped, has " + size(SIZE{width, height}));
        } else if (line.cx > width || line.cy > height) {
            report("needs " + size(line) + " on one line, has " + size(SIZE{width, height}));
        }
        break;
    }
    case Kind::PushButton:
    case Kind::CheckOrRadio: {
        const bool multiLine = (style & BS_MULTILINE) != 0;
        const int room = width - (kind == Kind::PushButton ? kButtonMargin : kCheckRoom);
        const SIZE line = dc.Measure(text, DT_SINGLELINE);
        const SIZE shown = multiLine ? dc.Measure(text, DT_WORDBREAK, room) : line;
        if (shown.cx > room || shown.cy > height)
            report("needs " + size(shown) + (multiLine ? " wrapped" : " on one line") + " and its margin, has " +
                   size(SIZE{room, height}));
        need->width = std::min<int>(shown.cx, room);
        break;
    }
    case Kind::GroupBox: {
        const SIZE line = dc.Measure(text, DT_SINGLELINE);
        if (line.cx + kGroupCaptionRoom > width)
            report("caption needs " + std::to_string(line.cx + kGroupCaptionRoom) + " px, has " + std::to_string(width));
        break;
    }
    default: break;
    }
}

// A list cell that cannot be shortened without losing its meaning: a label (the first column) or
// a number or date.
inline bool MustShowWhole(int column, const std::string& text)
{
    if (column == 0) return true;
    return !text.empty() && text.find_first_not_of("0123456789.:/ -") == std::string::npos;
}

inline void CheckListFit(HWND list, std::vector<std::string>& problems)
{
    if ((GetWindowLongA(list, GWL_STYLE) & LVS_TYPEMASK) != LVS_REPORT) return;
    const std::vector<std::string> titles = ColumnTitles(list);
    const int columns = static_cast<int>(titles.size());
    ControlDC dc(list);
    for (int column = 0; column < columns; ++column) {
        const int width = ListView_GetColumnWidth(list, column);
        const std::string& title = titles[size_t(column)];
        const bool headerShown = !(GetWindowLongA(list, GWL_STYLE) & LVS_NOCOLUMNHEADER);
        if (headerShown && !title.empty()) {
            const int need = dc.Measure(title, DT_SINGLELINE | DT_NOPREFIX).cx + kCellMargin;
            if (need > width)
                problems.push_back("list " + std::to_string(GetDlgCtrlID(list)) + ", title of column " +
                                   std::to_string(column) + " \"" + title + "\" needs " + std::to_string(need) +
                                   " px, has " + std::to_string(width));
        }
        const int rows = ListView_GetItemCount(list);
        for (int row = 0; row < rows; ++row) {
            char cell[512] = {};
            ListView_GetItemText(list, row, column, cell, sizeof cell);
            if (!MustShowWhole(column, cell)) continue;
            const int need = dc.Measure(cell, DT_SINGLELINE | DT_NOPREFIX).cx + kCellMargin;
            if (need > width)
                problems.push_back("list " + std::to_string(GetDlgCtrlID(list)) + ", row " + std::to_string(row) +
                                   " column " + std::to_string(column) + " \"" + cell + "\" needs " +
                                   std::to_string(need) + " px, has " + std::to_string(width));
        }
    }
}

// The widest run of an HTML panel's text between tags, measured with the panel's font; the head,
// which holds the style sheet, shows nothing.
inline int WidestHtmlRun(HWND panel)
{
    std::string html = TextOf(panel);
    const size_t head = html.find("<head>"), headEnd = html.find("</head>");
    if (head != std::string::npos && headEnd != std::string::npos && headEnd > head) html.erase(head, headEnd - head);
    ControlDC dc(GetParent(panel));
    int widest = 0;
    std::string run;
    bool inTag = false;
    for (char c : html + "<") {
        if (c == '<') {
            if (!run.empty()) widest = std::max<int>(widest, dc.Measure(run, DT_SINGLELINE | DT_NOPREFIX).cx);
            run.clear();
            inTag = true;
        } else if (c == '>') {
            inTag = false;
        } else if (!inTag) {
            run += c;
        }
    }
    return widest;
}

inline int Luminance(COLORREF c) { return (299 * GetRValue(c) + 587 * GetGValue(c) + 114 * GetBValue(c)) / 1000; }

// How far the ink reaches across the rectangle on the screen: from its first to its last column
// that holds a pixel clearly apart from the rectangle's most common colour (its background).
inline int InkSpan(const ScreenPicture& picture, RECT area)
{
    area.left = std::max(area.left, picture.area.left);
    area.top = std::max(area.top, picture.area.top);
    area.right = std::min(area.right, picture.area.right);
    area.bottom = std::min(area.bottom, picture.area.bottom);
    if (area.right <= area.left || area.bottom <= area.top) return 0;
    std::map<COLORREF, int> counts;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x) ++counts[picture.At(x, y)];
    COLORREF background = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                              return a.second < b.second;
                          })->first;
    const int ground = Luminance(background);
    int first = -1, last = -1;
    for (int x = area.left; x < area.right; ++x) {
        for (int y = area.top; y < area.bottom; ++y) {
            if (std::abs(Luminance(picture.At(x, y)) - ground) > 60) {
                if (first < 0) first = x;
                last = x;
                break;
            }
        }
    }
    return first < 0 ? 0 : last - first + 1;
}

// The controls a user sees: the visible children, with those of a page inside a property sheet
// taken as the sheet's own.
inline void CollectControls(HWND parent, std::vector<HWND>& controls)
{
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (!IsWindowVisible(child)) continue;
        controls.push_back(child);
        if (ClassOf(child) == "#32770") CollectControls(child, controls);
    }
}

} // namespace shown

// The faults of the window as it stands, without a picture: text that does not fit its control,
// controls over each other, controls outside the client area, a window off the screen.
inline std::vector<std::string> LayoutProblems(HWND window, const ShownOptions& options = {})
{
    using namespace shown;
    std::vector<std::string> problems;
    std::vector<HWND> controls;
    CollectControls(window, controls);

    const RECT screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
    if (!Inside(ScreenRect(window), screen))
        problems.push_back("the window " + Describe(ScreenRect(window)) + " reaches past the screen " + Describe(screen));

    for (HWND control : controls) {
        const Kind kind = KindOf(control);
        TextNeed need;
        if (kind == Kind::List) CheckListFit(control, problems);
        else CheckTextFit(control, kind, problems, &need);

        // Inside the client area of the window the control belongs to.
        HWND parent = GetParent(control);
        RECT client{};
        GetClientRect(parent, &client);
        MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&client), 2);
        const RECT place = ScreenRect(control);
        if (!options.outOfView.count(GetDlgCtrlID(control)) && !Inside(place, client))
            problems.push_back(Name(control) + " at " + Describe(place) + " lies outside the client area " +
                               Describe(client));
    }

    // Siblings over each other: allowed only for a group box around a control, and for the pages
    // of a property sheet and their tabs.
    for (size_t i = 0; i < controls.size(); ++i) {
        for (size_t j = i + 1; j < controls.size(); ++j) {
            HWND a = controls[i], b = controls[j];
            if (GetParent(a) != GetParent(b)) continue;
            const Kind ka = KindOf(a), kb = KindOf(b);
            if (ka == Kind::Container || kb == Kind::Container) continue;
            const RECT ra = ScreenRect(a), rb = ScreenRect(b);
            if (!Intersect(ra, rb)) continue;
            if (ka == Kind::GroupBox && kb != Kind::GroupBox && Inside(rb, ra)) continue;
            if (kb == Kind::GroupBox && ka != Kind::GroupBox && Inside(ra, rb)) continue;
            if (options.outOfView.count(GetDlgCtrlID(a)) && options.outOfView.count(GetDlgCtrlID(b))) continue;
            problems.push_back(Name(a) + " " + Describe(ra) + " and " + Name(b) + " " + Describe(rb) + " overlap");
        }
    }
    return problems;
}

// The window as the screen shows it: taken as <name>.png, then the layout's faults and every text
// that the screen does not show as far as its text reaches.
inline std::vector<std::string> ShownProblems(HWND window, const std::string& name, const ShownOptions& options = {})
{
    using namespace shown;
    std::string why;
    ScreenPicture picture = CaptureWindow(window, name, &why);
    if (picture.rgb.empty()) return {"no picture of " + name + ": " + why};
    std::vector<std::string> problems = LayoutProblems(window, options);
    // The tests' X servers have no window manager, and there Wine leaves a window that lies wholly
    // inside its owner undrawn on the screen (a plain message box over a dialog as well): its
    // picture is kept, its layout is checked, but the screen cannot tell what it shows.
    HWND owner = GetWindow(window, GW_OWNER);
    if (owner && Inside(ScreenRect(window), ScreenRect(owner))) return problems;

    std::vector<HWND> controls;
    CollectControls(window, controls);
    for (HWND control : controls) {
        const Kind kind = KindOf(control);
        RECT place = ScreenRect(control);
        int expected = 0;
        if (kind == Kind::Panel) {
            expected = std::min<int>(WidestHtmlRun(control), place.right - place.left);
        } else if (kind == Kind::Static || kind == Kind::PushButton || kind == Kind::CheckOrRadio) {
            std::vector<std::string> ignored;
            TextNeed need;
            CheckTextFit(control, kind, ignored, &need);
            expected = need.width;
            if (kind == Kind::PushButton) InflateRect(&place, -4, -4);
        }
        if (expected <= 0 || options.outOfView.count(GetDlgCtrlID(control))) continue;
        const int span = InkSpan(picture, place);
        if (span * 4 < expected * 3)
            problems.push_back(Name(control) + ": the screen shows ink across " + std::to_string(span) +
                               " px of the " + std::to_string(expected) + " px its text takes");
    }
    return problems;
}

// A modal dialog opened from another one: it is owned by its caller, blocks it (the caller is
// disabled while it runs) and opens centred over it, as far as the screen lets it.
inline std::vector<std::string> NestedModalProblems(HWND dialog, HWND caller)
{
    using namespace shown;
    std::vector<std::string> problems;
    const std::string name = "\"" + TextOf(dialog) + "\"", callerName = "\"" + TextOf(caller) + "\"";
    if (GetWindow(dialog, GW_OWNER) != caller) problems.push_back(name + " is not owned by " + callerName);
    if (IsWindowEnabled(caller)) problems.push_back(callerName + " stays usable while " + name + " runs");
    const RECT d = ScreenRect(dialog), c = ScreenRect(caller);
    const int width = d.right - d.left, height = d.bottom - d.top;
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    const int x = std::max<int>(work.left, std::min<int>(c.left + (c.right - c.left - width) / 2, work.right - width));
    const int y = std::max<int>(work.top, std::min<int>(c.top + (c.bottom - c.top - height) / 2, work.bottom - height));
    if (std::abs(d.left - x) > 1 || std::abs(d.top - y) > 1)
        problems.push_back(name + " opens at " + Describe(d) + ", not centred over " + callerName + " " + Describe(c));
    return problems;
}

inline std::string Lines(const std::vector<std::string>& problems)
{
    std::string text;
    for (const std::string& line : problems) text += line + "\n";
    return text;
}

// A step that waits a few timer ticks: the window system shows a window's new content on the
// screen only a little after it was drawn.
inline DialogDriver::Step Pause()
{
    auto ticks = std::make_shared<int>(0);
    return [ticks] { return ++*ticks > 10; };
}

// Shows the dialog; once it is up, runs `before` on it, waits for the screen, looks at it as it is
// shown (kept as <name>.png), and cancels it. Returns what was wrong, a line each, after "<name>: ".
inline std::string LookAtModal(CDialog& dialog, const std::string& name, std::function<void(HWND)> before = nullptr,
                               const ShownOptions& options = {})
{
    std::string problems;
    DialogDriver driver;
    driver.Then([] { return DialogDriver::TopDialog() != nullptr; });
    if (before) driver.Then([&] {
        before(DialogDriver::TopDialog());
        return true;
    });
    driver.Then(Pause()).Then([&] {
        HWND shown = DialogDriver::TopDialog();
        for (const std::string& problem : ShownProblems(shown, name, options)) problems += name + ": " + problem + "\n";
        DialogDriver::PressCancel(shown);
        return true;
    });
    dialog.DoModal();
    if (!driver.Finished()) problems += name + ": the dialog did not come up\n";
    return problems;
}

} // namespace testsupport
