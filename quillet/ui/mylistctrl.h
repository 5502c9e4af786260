// A list view with check boxes that tells its parent dialog about clicks, so that the dialog can
// enable the buttons that act on the clicked row.
#pragma once
#include "afx.h"

// Sent to the parent with SendMessage.
enum : UINT {
    ListItemClicked = 2024,        // wParam 0
    ListClickedBesideItems = 3024, // wParam 0
    ListItemDoubleClicked = 4024,  // wParam: the item's index
};

class CMyListCtrl : public CListCtrl
{
    DECLARE_DYNAMIC(CMyListCtrl)
public:
    CMyListCtrl() = default;
    ~CMyListCtrl() override = default;

    // Owner-drawn lists only; none of the program's lists is owner-drawn.
    void DrawItem(LPDRAWITEMSTRUCT drawItem) override;

protected:
    afx_msg void OnClick(NMHDR* notify, LRESULT* result);
    afx_msg LRESULT OnDoubleClick(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnButtonDown(WPARAM wParam, LPARAM lParam);
    afx_msg LRESULT OnSetClickedCheck(WPARAM wParam, LPARAM lParam);
    DECLARE_MESSAGE_MAP()

private:
    // The item under the last button press and its check state before the press: the list view
    // toggles a check box by itself too, before or after it reports the click depending on its
    // version, so the click's toggle is settled against this state once the press is handled.
    int m_pressedItem = -1;
    BOOL m_pressedCheck = FALSE;
};
