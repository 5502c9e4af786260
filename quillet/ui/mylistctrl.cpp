#include "mylistctrl.h"

namespace {

// A click this close to the row's left edge lands on its check box.
const int CheckBoxWidth = 18;

// Posted to the list itself: wParam the item, lParam the check state it ends with.
const UINT SetClickedCheck = WM_APP + 24;

} // namespace

IMPLEMENT_DYNAMIC(CMyListCtrl, CListCtrl)

BEGIN_MESSAGE_MAP(CMyListCtrl, CListCtrl)
    ON_NOTIFY_REFLECT(NM_CLICK, OnClick)
    ON_MESSAGE(WM_LBUTTONDBLCLK, OnDoubleClick)
    ON_MESSAGE(WM_LBUTTONDOWN, OnButtonDown)
    ON_MESSAGE(SetClickedCheck, OnSetClickedCheck)
END_MESSAGE_MAP()

void CMyListCtrl::DrawItem(LPDRAWITEMSTRUCT) {}

void CMyListCtrl::OnClick(NMHDR*, LRESULT* result)
{
    *result = 0;
    CPoint point;
    GetCursorPos(&point);
    ScreenToClient(&point);
    UINT flags = 0;
    int item = HitTest(point, &flags);
    CWnd* parent = GetParent();
    if (item < 0) {
        if (parent) parent->SendMessage(ListClickedBesideItems, 0, 0);
        return;
    }
    if (parent) parent->SendMessage(ListItemClicked, 0, 0);
    // A click on the check box changes the check exactly once, to the opposite of what it was
    // before the press, whatever the list view does with the click itself.
    if ((flags & LVHT_ONITEM) && point.x < CheckBoxWidth) {
        BOOL before = item == m_pressedItem ? m_pressedCheck : GetCheck(item);
        PostMessage(SetClickedCheck, item, before ? FALSE : TRUE);
        *result = 1;
    }
}

LRESULT CMyListCtrl::OnButtonDown(WPARAM, LPARAM lParam)
{
    m_pressedItem = HitTest(CPoint(lParam));
    m_pressedCheck = m_pressedItem >= 0 ? GetCheck(m_pressedItem) : FALSE;
    return Default();
}

LRESULT CMyListCtrl::OnSetClickedCheck(WPARAM wParam, LPARAM lParam)
{
    int item = static_cast<int>(wParam);
    if (item < GetItemCount()) SetCheck(item, lParam != 0);
    return 0;
}

LRESULT CMyListCtrl::OnDoubleClick(WPARAM, LPARAM)
{
    CPoint point;
    GetCursorPos(&point);
    ScreenToClient(&point);
    int item = HitTest(point);
    if (item >= 0) {
        if (CWnd* parent = GetParent()) parent->SendMessage(ListItemDoubleClicked, item, 0);
    }
    return Default();
}
