// Wrappers of the standard and common controls: thin calls of their messages.
#pragma once

#include "afxwnd.h"

// An image list handle, owned unless it was attached and then detached again.
class CImageList : public CObject
{
    DECLARE_DYNAMIC(CImageList)
public:
    CImageList() = default;
    ~CImageList() override;   // destroys the list it holds
    // Copying is deleted because two objects would then both hold the same handle, and the
    // destructor of each would destroy it.
    CImageList(const CImageList&) = delete;
    CImageList& operator=(const CImageList&) = delete;

    // Public, as in MFC; null means no list is held, and writing it directly bypasses Attach.
    HIMAGELIST m_hImageList = nullptr;
    // The implicit conversion lets a CImageList be passed wherever an HIMAGELIST is expected.
    operator HIMAGELIST() const { return m_hImageList; }
    HIMAGELIST GetSafeHandle() const { return m_hImageList; }

    BOOL Create(int cx, int cy, UINT flags, int initial, int grow);
    BOOL Attach(HIMAGELIST imageList);
    // After Detach the caller owns the handle and must destroy it; this object then holds null.
    HIMAGELIST Detach();
    BOOL DeleteImageList();
    int GetImageCount() const;
    int Add(HICON icon);
    int Add(HBITMAP bitmap, COLORREF mask);
    // A new icon of image `index`; the caller destroys it.
    HICON ExtractIcon(int index) const;
    BOOL Draw(HDC dc, int index, POINT point, UINT style) const;
};

class CStatic : public CWnd
{
    DECLARE_DYNAMIC(CStatic)
public:
    CStatic() = default;
    ~CStatic() override = default;
    // Returns the icon the control showed before, which the caller still owns.
    HICON SetIcon(HICON icon);
    HICON GetIcon() const;
    HBITMAP SetBitmap(HBITMAP bitmap);
};

class CButton : public CWnd
{
    DECLARE_DYNAMIC(CButton)
public:
    CButton() = default;
    ~CButton() override = default;
    // BST_UNCHECKED, BST_CHECKED or BST_INDETERMINATE.
    int GetCheck() const;
    void SetCheck(int check);
    UINT GetState() const;
    // TRUE draws the button as pushed, FALSE as released; its check state stays as it was.
    void SetState(BOOL highlight);
    UINT GetButtonStyle() const;
    void SetButtonStyle(UINT style, BOOL redraw = TRUE);
    HICON SetIcon(HICON icon);
};

class CEdit : public CWnd
{
    DECLARE_DYNAMIC(CEdit)
public:
    CEdit() = default;
    ~CEdit() override = default;
    void SetLimitText(UINT maxChars);
    UINT GetLimitText() const;
    // As with EM_SETSEL, start 0 and end -1 select all the text, and start -1 removes the
    // selection.
    void SetSel(int start, int end, BOOL noScroll = FALSE);
    void GetSel(int& start, int& end) const;
    // With no selection the text is inserted at the caret; canUndo lets the user undo the
    // replacement.
    void ReplaceSel(LPCSTR text, BOOL canUndo = FALSE);
    BOOL SetReadOnly(BOOL readOnly = TRUE);
    int GetLineCount() const;
};

class CComboBox : public CWnd
{
    DECLARE_DYNAMIC(CComboBox)
public:
    CComboBox() = default;
    ~CComboBox() override = default;
    // Index of the new entry (CB_ERR / CB_ERRSPACE on failure). A sorted box sorts it in.
    int AddString(LPCSTR text);
    // Index -1 appends; unlike AddString, the entry is not sorted in, even in a sorted box.
    int InsertString(int index, LPCSTR text);
    int DeleteString(UINT index);
    void ResetContent();
    int GetCount() const;
    int GetCurSel() const;
    int SetCurSel(int index);
    // The buffer must have room for GetLBTextLen(index) + 1 characters, including the terminating
    // null.
    int GetLBText(int index, LPSTR buffer) const;
    // This overload sizes the CString for the entry, so no buffer length has to be worked out.
    void GetLBText(int index, CString& text) const;
    int GetLBTextLen(int index) const;
    // Case-insensitive search after `startAfter` (-1: from the start); CB_ERR when none.
    int FindString(int startAfter, LPCSTR prefix) const;
    int FindStringExact(int startAfter, LPCSTR text) const;
    // Selects the first entry found with that prefix as FindString does, and returns its index or
    // CB_ERR.
    int SelectString(int startAfter, LPCSTR prefix);
    DWORD_PTR GetItemData(int index) const;
    int SetItemData(int index, DWORD_PTR data);
    BOOL LimitText(int maxChars);
    void ShowDropDown(BOOL show = TRUE);
    BOOL GetDroppedState() const;
};

class CProgressCtrl : public CWnd
{
    DECLARE_DYNAMIC(CProgressCtrl)
public:
    CProgressCtrl() = default;
    ~CProgressCtrl() override = default;
    // The short parameters limit the range to 16-bit values; SetRange32 takes the full int range.
    void SetRange(short lower, short upper);
    void SetRange32(int lower, int upper);
    void GetRange(int& lower, int& upper) const;
    int GetPos() const;
    int SetPos(int pos);
    // Moves the position by delta from where it is, and returns the position it had before.
    int OffsetPos(int delta);
    int SetStep(int step);
    int StepIt();
};

class CListCtrl : public CWnd
{
    DECLARE_DYNAMIC(CListCtrl)
public:
    CListCtrl() = default;
    ~CListCtrl() override = default;

    DWORD GetExtendedStyle() const;
    // Returns the extended styles the control had before.
    DWORD SetExtendedStyle(DWORD exStyle);
    // LVSIL_NORMAL, LVSIL_SMALL or LVSIL_STATE; returns the previous list (a temporary object).
    CImageList* SetImageList(CImageList* imageList, int which);
    HIMAGELIST GetImageList(int which) const;

    int InsertColumn(int column, const LVCOLUMNA* info);
    int InsertColumn(int column, LPCSTR heading, int format = LVCFMT_LEFT, int width = -1, int subItem = -1);
    BOOL DeleteColumn(int column);
    int GetColumnWidth(int column) const;
    BOOL SetColumnWidth(int column, int width);

    int GetItemCount() const;
    int InsertItem(const LVITEMA* item);
    int InsertItem(int index, LPCSTR text);
    int InsertItem(int index, LPCSTR text, int image);
    // Fills an LVITEMA from these arguments; mask picks which of the text, state, image and data
    // fields count.
    int InsertItem(UINT mask, int index, LPCSTR text, UINT state, UINT stateMask, int image, LPARAM data);
    BOOL DeleteItem(int index);
    BOOL DeleteAllItems();
    BOOL GetItem(LVITEMA* item) const;
    BOOL SetItem(const LVITEMA* item);
    BOOL SetItemText(int index, int subItem, LPCSTR text);
    // Returned by value, so the caller gets its own copy of the item's text.
    CString GetItemText(int index, int subItem) const;
    BOOL SetItemData(int index, DWORD_PTR data);
    DWORD_PTR GetItemData(int index) const;
    // As with LVM_SETITEMSTATE, index -1 applies the state to every item; only the bits in mask
    // change.
    BOOL SetItemState(int index, UINT state, UINT mask);
    UINT GetItemState(int index, UINT mask) const;
    // Check boxes (LVS_EX_CHECKBOXES): state image 2 is checked, 1 unchecked.
    BOOL GetCheck(int index) const;
    BOOL SetCheck(int index, BOOL check = TRUE);
    int GetSelectionMark() const;
    int SetSelectionMark(int index);
    int GetSelectedCount() const;
    // Start -1 searches from the first item; flags such as LVNI_SELECTED pick which item comes
    // next, and -1 means none.
    int GetNextItem(int start, int flags) const;
    int GetCountPerPage() const;
    int GetTopIndex() const;
    BOOL EnsureVisible(int index, BOOL partialOK);
    BOOL GetItemRect(int index, LPRECT rect, UINT code) const;
    // Hit test at a point of the client area; `flags` receives LVHT_xxx.
    int HitTest(CPoint point, UINT* flags = nullptr) const;
    int HitTest(LVHITTESTINFO* info) const;
    // Fills info with the item and subitem under info->pt.
    int SubItemHitTest(LVHITTESTINFO* info);

    // Owner-drawn lists draw their items here; the base draws nothing.
    virtual void DrawItem(LPDRAWITEMSTRUCT drawItem);
    BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) override;
};

class CTreeCtrl : public CWnd
{
    DECLARE_DYNAMIC(CTreeCtrl)
public:
    CTreeCtrl() = default;
    ~CTreeCtrl() override = default;

    // TVSIL_NORMAL or TVSIL_STATE; returns the previous list (a temporary object).
    CImageList* SetImageList(CImageList* imageList, int which);
    HIMAGELIST GetImageList(int which) const;
    SHORT GetItemHeight() const;
    SHORT SetItemHeight(SHORT height);

    HTREEITEM InsertItem(LPTVINSERTSTRUCTA insert);
    HTREEITEM InsertItem(UINT mask, LPCSTR text, int image, int selectedImage, UINT state, UINT stateMask,
                         LPARAM data, HTREEITEM parent, HTREEITEM after);
    // With the defaults the item goes at the top level, after all the items already there.
    HTREEITEM InsertItem(LPCSTR text, HTREEITEM parent = TVI_ROOT, HTREEITEM after = TVI_LAST);
    HTREEITEM InsertItem(LPCSTR text, int image, int selectedImage, HTREEITEM parent = TVI_ROOT,
                         HTREEITEM after = TVI_LAST);
    BOOL DeleteItem(HTREEITEM item);
    BOOL DeleteAllItems();
    // Counts every item in the tree, at all levels, not only the top-level ones.
    UINT GetCount() const;

    BOOL GetItem(TVITEMA* item) const;
    BOOL SetItem(TVITEMA* item);
    BOOL SetItem(HTREEITEM item, UINT mask, LPCSTR text, int image, int selectedImage, UINT state,
                 UINT stateMask, LPARAM data);
    CString GetItemText(HTREEITEM item) const;
    BOOL SetItemText(HTREEITEM item, LPCSTR text);
    BOOL GetItemImage(HTREEITEM item, int& image, int& selectedImage) const;
    BOOL SetItemImage(HTREEITEM item, int image, int selectedImage);
    DWORD_PTR GetItemData(HTREEITEM item) const;
    BOOL SetItemData(HTREEITEM item, DWORD_PTR data);
    UINT GetItemState(HTREEITEM item, UINT mask) const;
    BOOL SetItemState(HTREEITEM item, UINT state, UINT mask);
    BOOL ItemHasChildren(HTREEITEM item) const;

    HTREEITEM GetRootItem() const;
    HTREEITEM GetChildItem(HTREEITEM item) const;
    HTREEITEM GetNextSiblingItem(HTREEITEM item) const;
    HTREEITEM GetPrevSiblingItem(HTREEITEM item) const;
    HTREEITEM GetParentItem(HTREEITEM item) const;
    // The code, one of the TVGN_ values, decides the relation followed: sibling, child, parent,
    // visible, and so on.
    HTREEITEM GetNextItem(HTREEITEM item, UINT code) const;
    HTREEITEM GetSelectedItem() const;
    // A null item clears the selection.
    BOOL SelectItem(HTREEITEM item);
    // TVE_EXPAND, TVE_COLLAPSE, TVE_TOGGLE.
    BOOL Expand(HTREEITEM item, UINT code);
    BOOL EnsureVisible(HTREEITEM item);
    // The point is in client coordinates; flags receives the TVHT_ values that tell where on the
    // item the point falls.
    HTREEITEM HitTest(CPoint point, UINT* flags = nullptr) const;
};
