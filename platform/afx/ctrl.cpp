// Control wrappers: each call is the control's own message.
#include "afxctrl.h"

#include <map>

// Each IMPLEMENT_DYNAMIC records runtime class information for one wrapper and names its base
// class. CImageList derives from CObject; every control wrapper derives from CWnd.
IMPLEMENT_DYNAMIC(CImageList, CObject)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)
IMPLEMENT_DYNAMIC(CListCtrl, CWnd)
IMPLEMENT_DYNAMIC(CTreeCtrl, CWnd)

namespace
{
// Non-owning wrappers for image lists handed back by SetImageList: never destroyed, so they never
// destroy a list that belongs to someone else.
CImageList* TemporaryImageList(HIMAGELIST list)
{
    // A null handle means the control had no list in that slot, so callers get nullptr rather than
    // a wrapper around nothing.
    if (!list)
        return nullptr;
    // There is one map per thread, created on first use and kept for the thread's life. It is
    // keyed by handle, so the same handle always yields the same wrapper object on that thread,
    // and repeated swaps of the same lists allocate nothing new.
    thread_local std::map<HIMAGELIST, CImageList*>* wrappers = nullptr;
    if (!wrappers)
        wrappers = new std::map<HIMAGELIST, CImageList*>;
    // operator[] inserts a null entry the first time a handle is seen; the next two lines fill it
    // with a fresh wrapper.
    CImageList*& wrapper = (*wrappers)[list];
    if (!wrapper)
        wrapper = new CImageList;
    // The handle is written on every call, so it is put back even if the wrapper's member was
    // cleared after it was last handed out, for example by Detach.
    wrapper->m_hImageList = list;
    return wrapper;
}

// List and tree views swap their image lists through messages of the same shape.
CImageList* SwapImageList(const CWnd& control, UINT setMessage, CImageList* imageList, int which)
{
    // The set message returns the list that was in the slot before. wParam picks the slot and
    // lParam carries the new handle; a null CImageList sends a null handle.
    HIMAGELIST old = reinterpret_cast<HIMAGELIST>(control.SendMessage(
        setMessage, static_cast<WPARAM>(which), reinterpret_cast<LPARAM>(imageList ? imageList->m_hImageList : nullptr)));
    // Two calls that get back the same old handle return the same shared wrapper pointer.
    return TemporaryImageList(old);
}
} // namespace

// ---- CImageList ----------------------------------------------------------------------------------

CImageList::~CImageList()
{
    // The list is destroyed only if this object still holds a handle. After Detach the destructor
    // does nothing and leaves the list to whoever took it.
    DeleteImageList();
}

BOOL CImageList::Create(int cx, int cy, UINT flags, int initial, int grow)
{
    // Attach refuses a null handle. A failed ImageList_Create therefore returns FALSE and leaves
    // any list this object already held in place.
    return Attach(ImageList_Create(cx, cy, flags, initial, grow));
}

BOOL CImageList::Attach(HIMAGELIST imageList)
{
    // Null is rejected before anything changes, so a failed attach keeps the current list.
    if (!imageList)
        return FALSE;
    // Any list already held is destroyed before the new handle is stored, so this object owns at
    // most one list at a time.
    DeleteImageList();
    m_hImageList = imageList;
    return TRUE;
}

// This gives up ownership without destroying the list. The destructor and DeleteImageList then
// find a null handle and return at once.
HIMAGELIST CImageList::Detach()
{
    HIMAGELIST list = m_hImageList;
    m_hImageList = nullptr;
    return list;
}

BOOL CImageList::DeleteImageList()
{
    // With no list held, this returns FALSE without calling the system.
    if (!m_hImageList)
        return FALSE;
    BOOL ok = ImageList_Destroy(m_hImageList);
    // The handle is cleared even if ImageList_Destroy reported failure, so the same handle is
    // never destroyed twice through this object.
    m_hImageList = nullptr;
    return ok;
}

// These calls pass the stored handle straight through. Add returns the new image's index, or -1 on
// failure, as the ImageList functions do.
int CImageList::GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
int CImageList::Add(HICON icon) { return ImageList_AddIcon(m_hImageList, icon); }
int CImageList::Add(HBITMAP bitmap, COLORREF mask) { return ImageList_AddMasked(m_hImageList, bitmap, mask); }
// ImageList_GetIcon creates a new icon, which the caller must destroy.
HICON CImageList::ExtractIcon(int index) const { return ImageList_GetIcon(m_hImageList, index, ILD_NORMAL); }

BOOL CImageList::Draw(HDC dc, int index, POINT point, UINT style) const
{
    // ImageList_Draw takes the index before the DC, and the point is split into separate x and y
    // arguments.
    return ImageList_Draw(m_hImageList, index, dc, point.x, point.y, style);
}

// ---- Simple controls -----------------------------------------------------------------------------

HICON CStatic::SetIcon(HICON icon)
{
    // STM_SETICON returns the icon that was shown before.
    return reinterpret_cast<HICON>(SendMessage(STM_SETICON, reinterpret_cast<WPARAM>(icon)));
}

HICON CStatic::GetIcon() const
{
    return reinterpret_cast<HICON>(SendMessage(STM_GETICON));
}

HBITMAP CStatic::SetBitmap(HBITMAP bitmap)
{
    // STM_SETIMAGE takes the image type in wParam and returns the previous bitmap handle.
    return reinterpret_cast<HBITMAP>(SendMessage(STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap)));
}

int CButton::GetCheck() const { return static_cast<int>(SendMessage(BM_GETCHECK)); }
void CButton::SetCheck(int check) { SendMessage(BM_SETCHECK, static_cast<WPARAM>(check)); }
UINT CButton::GetState() const { return static_cast<UINT>(SendMessage(BM_GETSTATE)); }
// A nonzero wParam shows the button highlighted, as when it is pressed.
void CButton::SetState(BOOL highlight) { SendMessage(BM_SETSTATE, highlight); }
// The button style is read from the low 16 bits of the window style, where the BS_ values live,
// not by message.
UINT CButton::GetButtonStyle() const { return GetStyle() & 0xFFFF; }
void CButton::SetButtonStyle(UINT style, BOOL redraw) { SendMessage(BM_SETSTYLE, style, redraw); }

HICON CButton::SetIcon(HICON icon)
{
    // Icons also go through BM_SETIMAGE, this time with IMAGE_ICON; the previous image handle
    // comes back.
    return reinterpret_cast<HICON>(SendMessage(BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon)));
}

void CEdit::SetLimitText(UINT maxChars) { SendMessage(EM_SETLIMITTEXT, maxChars); }
UINT CEdit::GetLimitText() const { return static_cast<UINT>(SendMessage(EM_GETLIMITTEXT)); }

void CEdit::SetSel(int start, int end, BOOL noScroll)
{
    // The start goes in wParam and the end in lParam. Start 0 with end -1 selects all text, as
    // CDataExchange::Fail in dlg.cpp does.
    SendMessage(EM_SETSEL, static_cast<WPARAM>(start), end);
    // Scrolling the caret into view takes a separate message, sent only when noScroll is FALSE.
    if (!noScroll)
        SendMessage(EM_SCROLLCARET);
}

void CEdit::GetSel(int& start, int& end) const
{
    DWORD s = 0;
    DWORD e = 0;
    // EM_GETSEL writes both ends through the two DWORD pointers, which are then narrowed to int.
    SendMessage(EM_GETSEL, reinterpret_cast<WPARAM>(&s), reinterpret_cast<LPARAM>(&e));
    start = static_cast<int>(s);
    end = static_cast<int>(e);
}

void CEdit::ReplaceSel(LPCSTR text, BOOL canUndo)
{
    // A null text becomes an empty string, so ReplaceSel(nullptr) just deletes the selection.
    // canUndo travels in wParam.
    SendMessage(EM_REPLACESEL, canUndo, reinterpret_cast<LPARAM>(text ? text : ""));
}

BOOL CEdit::SetReadOnly(BOOL readOnly) { return static_cast<BOOL>(SendMessage(EM_SETREADONLY, readOnly)); }
int CEdit::GetLineCount() const { return static_cast<int>(SendMessage(EM_GETLINECOUNT)); }

int CComboBox::AddString(LPCSTR text)
{
    // A null text is added as an empty item. The result is the new item's index, or a CB_ error
    // code.
    return static_cast<int>(SendMessage(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text ? text : "")));
}

int CComboBox::InsertString(int index, LPCSTR text)
{
    // An index of -1 appends at the end; otherwise the item goes in before that index.
    return static_cast<int>(SendMessage(CB_INSERTSTRING, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text ? text : "")));
}

int CComboBox::DeleteString(UINT index) { return static_cast<int>(SendMessage(CB_DELETESTRING, index)); }
void CComboBox::ResetContent() { SendMessage(CB_RESETCONTENT); }
int CComboBox::GetCount() const { return static_cast<int>(SendMessage(CB_GETCOUNT)); }
int CComboBox::GetCurSel() const { return static_cast<int>(SendMessage(CB_GETCURSEL)); }
int CComboBox::SetCurSel(int index) { return static_cast<int>(SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index))); }

int CComboBox::GetLBText(int index, LPSTR buffer) const
{
    // The control is not told the buffer size, so the buffer must hold GetLBTextLen(index) + 1
    // characters.
    return static_cast<int>(SendMessage(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(buffer)));
}

void CComboBox::GetLBText(int index, CString& text) const
{
    int length = GetLBTextLen(index);
    // A missing item (CB_ERR) and an empty item both give an empty string without sending a second
    // message.
    if (length == CB_ERR || length <= 0)
    {
        text.Empty();
        return;
    }
    // The length can be an overestimate for multi-byte texts; the NUL decides.
    GetLBText(index, text.GetBufferSetLength(length + 1));
    text.ReleaseBuffer();
}

int CComboBox::GetLBTextLen(int index) const
{
    return static_cast<int>(SendMessage(CB_GETLBTEXTLEN, static_cast<WPARAM>(index)));
}

int CComboBox::FindString(int startAfter, LPCSTR prefix) const
{
    // The search starts after startAfter (-1 means from the top) and matches by prefix.
    // FindStringExact below needs the whole text to match.
    return static_cast<int>(SendMessage(CB_FINDSTRING, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(prefix)));
}

int CComboBox::FindStringExact(int startAfter, LPCSTR text) const
{
    return static_cast<int>(SendMessage(CB_FINDSTRINGEXACT, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(text)));
}

int CComboBox::SelectString(int startAfter, LPCSTR prefix)
{
    // Unlike FindString, this also selects the first match and returns its index.
    return static_cast<int>(SendMessage(CB_SELECTSTRING, static_cast<WPARAM>(startAfter), reinterpret_cast<LPARAM>(prefix)));
}

DWORD_PTR CComboBox::GetItemData(int index) const
{
    return static_cast<DWORD_PTR>(SendMessage(CB_GETITEMDATA, static_cast<WPARAM>(index)));
}

int CComboBox::SetItemData(int index, DWORD_PTR data)
{
    // The item data is one pointer-sized value stored per item; the control never interprets it.
    return static_cast<int>(SendMessage(CB_SETITEMDATA, static_cast<WPARAM>(index), static_cast<LPARAM>(data)));
}

BOOL CComboBox::LimitText(int maxChars) { return static_cast<BOOL>(SendMessage(CB_LIMITTEXT, static_cast<WPARAM>(maxChars))); }
void CComboBox::ShowDropDown(BOOL show) { SendMessage(CB_SHOWDROPDOWN, show); }
BOOL CComboBox::GetDroppedState() const { return static_cast<BOOL>(SendMessage(CB_GETDROPPEDSTATE)); }

// PBM_SETRANGE packs both limits into one LPARAM as 16-bit halves, lower first. SetRange32 passes
// full ints in wParam and lParam.
void CProgressCtrl::SetRange(short lower, short upper) { SendMessage(PBM_SETRANGE, 0, MAKELPARAM(lower, upper)); }
void CProgressCtrl::SetRange32(int lower, int upper) { SendMessage(PBM_SETRANGE32, static_cast<WPARAM>(lower), upper); }

void CProgressCtrl::GetRange(int& lower, int& upper) const
{
    PBRANGE range = {};
    // The structure is filled with both limits whatever wParam says; wParam only chooses which
    // limit the message's own return value reports.
    SendMessage(PBM_GETRANGE, FALSE, reinterpret_cast<LPARAM>(&range));
    lower = range.iLow;
    upper = range.iHigh;
}

int CProgressCtrl::GetPos() const { return static_cast<int>(SendMessage(PBM_GETPOS)); }
int CProgressCtrl::SetPos(int pos) { return static_cast<int>(SendMessage(PBM_SETPOS, static_cast<WPARAM>(pos))); }
// PBM_DELTAPOS adds delta to the position. Like SetPos and StepIt, it returns the position as it
// was before.
int CProgressCtrl::OffsetPos(int delta) { return static_cast<int>(SendMessage(PBM_DELTAPOS, static_cast<WPARAM>(delta))); }
int CProgressCtrl::SetStep(int step) { return static_cast<int>(SendMessage(PBM_SETSTEP, static_cast<WPARAM>(step))); }
int CProgressCtrl::StepIt() { return static_cast<int>(SendMessage(PBM_STEPIT)); }

// ---- CListCtrl -----------------------------------------------------------------------------------

DWORD CListCtrl::GetExtendedStyle() const
{
    return static_cast<DWORD>(SendMessage(LVM_GETEXTENDEDLISTVIEWSTYLE));
}

DWORD CListCtrl::SetExtendedStyle(DWORD exStyle)
{
    // A zero mask in wParam means every extended style bit is replaced by exStyle. The previous
    // styles are returned.
    return static_cast<DWORD>(SendMessage(LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(exStyle)));
}

CImageList* CListCtrl::SetImageList(CImageList* imageList, int which)
{
    // which names the slot (normal, small or state). The old list comes back as a shared,
    // non-owning wrapper.
    return SwapImageList(*this, LVM_SETIMAGELIST, imageList, which);
}

HIMAGELIST CListCtrl::GetImageList(int which) const
{
    // Unlike SetImageList, this returns the raw handle with no wrapper.
    return reinterpret_cast<HIMAGELIST>(SendMessage(LVM_GETIMAGELIST, static_cast<WPARAM>(which)));
}

int CListCtrl::InsertColumn(int column, const LVCOLUMNA* info)
{
    // The result is the index the new column got, or -1 on failure.
    return static_cast<int>(SendMessage(LVM_INSERTCOLUMNA, static_cast<WPARAM>(column), reinterpret_cast<LPARAM>(info)));
}

int CListCtrl::InsertColumn(int column, LPCSTR heading, int format, int width, int subItem)
{
    LVCOLUMNA info = {};
    // Format and text are always sent. Width and subitem are sent only when they are not -1, which
    // leaves those fields to the control.
    info.mask = LVCF_FMT | LVCF_TEXT;
    info.fmt = format;
    // The const_cast only satisfies the non-const field; inserting a column reads the text.
    info.pszText = const_cast<LPSTR>(heading ? heading : "");
    if (width != -1)
    {
        info.mask |= LVCF_WIDTH;
        info.cx = width;
    }
    if (subItem != -1)
    {
        info.mask |= LVCF_SUBITEM;
        info.iSubItem = subItem;
    }
    return InsertColumn(column, &info);
}

BOOL CListCtrl::DeleteColumn(int column) { return static_cast<BOOL>(SendMessage(LVM_DELETECOLUMN, static_cast<WPARAM>(column))); }
int CListCtrl::GetColumnWidth(int column) const { return static_cast<int>(SendMessage(LVM_GETCOLUMNWIDTH, static_cast<WPARAM>(column))); }

BOOL CListCtrl::SetColumnWidth(int column, int width)
{
    // Only the low 16 bits of width reach the control, so a width of -1 is sent as 0xFFFF.
    return static_cast<BOOL>(SendMessage(LVM_SETCOLUMNWIDTH, static_cast<WPARAM>(column), MAKELPARAM(width, 0)));
}

int CListCtrl::GetItemCount() const { return static_cast<int>(SendMessage(LVM_GETITEMCOUNT)); }

int CListCtrl::InsertItem(const LVITEMA* item)
{
    // The result is the new item's index, or -1 on failure.
    return static_cast<int>(SendMessage(LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(item)));
}

int CListCtrl::InsertItem(int index, LPCSTR text)
{
    // Both short forms fill one LVITEMA through the long overload. The mask says which fields
    // count; the others are zero.
    return InsertItem(LVIF_TEXT, index, text, 0, 0, 0, 0);
}

int CListCtrl::InsertItem(int index, LPCSTR text, int image)
{
    return InsertItem(LVIF_TEXT | LVIF_IMAGE, index, text, 0, 0, image, 0);
}

int CListCtrl::InsertItem(UINT mask, int index, LPCSTR text, UINT state, UINT stateMask, int image, LPARAM data)
{
    LVITEMA item = {};
    item.mask = mask;
    item.iItem = index;
    item.pszText = const_cast<LPSTR>(text ? text : "");
    item.state = state;
    item.stateMask = stateMask;
    item.iImage = image;
    item.lParam = data;
    return InsertItem(&item);
}

BOOL CListCtrl::DeleteItem(int index) { return static_cast<BOOL>(SendMessage(LVM_DELETEITEM, static_cast<WPARAM>(index))); }
BOOL CListCtrl::DeleteAllItems() { return static_cast<BOOL>(SendMessage(LVM_DELETEALLITEMS)); }

BOOL CListCtrl::GetItem(LVITEMA* item) const
{
    return static_cast<BOOL>(SendMessage(LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CListCtrl::SetItem(const LVITEMA* item)
{
    return static_cast<BOOL>(SendMessage(LVM_SETITEMA, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CListCtrl::SetItemText(int index, int subItem, LPCSTR text)
{
    LVITEMA item = {};
    // LVM_SETITEMTEXT takes the row from wParam and only iSubItem and pszText from the struct.
    // Subitem 0 is the item's own label.
    item.iSubItem = subItem;
    item.pszText = const_cast<LPSTR>(text ? text : "");
    return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}

CString CListCtrl::GetItemText(int index, int subItem) const
{
    // The control copies at most the buffer; grow until the text fits.
    for (int size = 256;; size *= 2)
    {
        CString text;
        LVITEMA item = {};
        item.iSubItem = subItem;
        item.cchTextMax = size;
        item.pszText = text.GetBufferSetLength(size);
        // The message returns the number of characters copied, without the NUL, and never more
        // than size - 1.
        int length = static_cast<int>(SendMessage(LVM_GETITEMTEXTA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
        // A length below size - 1 proves the whole text fit. Exactly size - 1 may mean it was cut,
        // so the size doubles: 256, 512, and so on. Once size reaches 1 << 20, the text is
        // returned as it is. For example, a 300-character text first returns 255 = 256 - 1, then
        // 300 < 511 on the retry.
        if (length < size - 1 || size >= (1 << 20))
        {
            // A negative result is clamped to an empty string.
            text.ReleaseBuffer(length < 0 ? 0 : length);
            return text;
        }
    }
}

BOOL CListCtrl::SetItemData(int index, DWORD_PTR data)
{
    LVITEMA item = {};
    // Only LVIF_PARAM is in the mask, so SetItem changes the item's lParam and nothing else.
    item.mask = LVIF_PARAM;
    item.iItem = index;
    item.lParam = static_cast<LPARAM>(data);
    return SetItem(&item);
}

DWORD_PTR CListCtrl::GetItemData(int index) const
{
    LVITEMA item = {};
    item.mask = LVIF_PARAM;
    item.iItem = index;
    // A failed GetItem gives 0, which cannot be told apart from stored data of 0.
    return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
}

BOOL CListCtrl::SetItemState(int index, UINT state, UINT mask)
{
    LVITEMA item = {};
    item.state = state;
    // LVM_SETITEMSTATE changes only the bits named in mask, with the row in wParam.
    item.stateMask = mask;
    return static_cast<BOOL>(SendMessage(LVM_SETITEMSTATE, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)));
}

UINT CListCtrl::GetItemState(int index, UINT mask) const
{
    return static_cast<UINT>(SendMessage(LVM_GETITEMSTATE, static_cast<WPARAM>(index), static_cast<LPARAM>(mask)));
}

// The state image index sits in bits 12 to 15. For a checked item, 0x2000 >> 12 is 2, and minus 1
// gives 1.
BOOL CListCtrl::GetCheck(int index) const
{
    // State image 1 is the unchecked box, 2 the checked one.
    return static_cast<BOOL>(((GetItemState(index, LVIS_STATEIMAGEMASK) >> 12) - 1));
}

BOOL CListCtrl::SetCheck(int index, BOOL check)
{
    // INDEXTOSTATEIMAGEMASK shifts the index into bits 12 to 15. The mask limits the change to
    // those bits, so selection and focus are kept.
    return SetItemState(index, INDEXTOSTATEIMAGEMASK(check ? 2 : 1), LVIS_STATEIMAGEMASK);
}

int CListCtrl::GetSelectionMark() const { return static_cast<int>(SendMessage(LVM_GETSELECTIONMARK)); }

int CListCtrl::SetSelectionMark(int index)
{
    // The new mark travels in lParam; the previous mark is returned.
    return static_cast<int>(SendMessage(LVM_SETSELECTIONMARK, 0, index));
}

int CListCtrl::GetSelectedCount() const { return static_cast<int>(SendMessage(LVM_GETSELECTEDCOUNT)); }

int CListCtrl::GetNextItem(int start, int flags) const
{
    // A start of -1 searches from the first item. The flags pick the kind of neighbour (for
    // example, selected), and -1 comes back when there is none.
    return static_cast<int>(SendMessage(LVM_GETNEXTITEM, static_cast<WPARAM>(start), MAKELPARAM(flags, 0)));
}

int CListCtrl::GetCountPerPage() const { return static_cast<int>(SendMessage(LVM_GETCOUNTPERPAGE)); }
int CListCtrl::GetTopIndex() const { return static_cast<int>(SendMessage(LVM_GETTOPINDEX)); }

BOOL CListCtrl::EnsureVisible(int index, BOOL partialOK)
{
    // partialOK travels in lParam.
    return static_cast<BOOL>(SendMessage(LVM_ENSUREVISIBLE, static_cast<WPARAM>(index), partialOK));
}

BOOL CListCtrl::GetItemRect(int index, LPRECT rect, UINT code) const
{
    // LVM_GETITEMRECT reads which part of the item to measure from rect->left before filling the
    // rectangle, so the code is written there first. rect must not be null.
    rect->left = static_cast<LONG>(code);
    return static_cast<BOOL>(SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(rect)));
}

int CListCtrl::HitTest(CPoint point, UINT* flags) const
{
    // The struct is zeroed, so flags read 0 if the control fills nothing.
    LVHITTESTINFO info = {};
    info.pt = point;
    int index = HitTest(&info);
    if (flags)
        *flags = info.flags;
    return index;
}

int CListCtrl::HitTest(LVHITTESTINFO* info) const
{
    // The result is the item index, or -1; info->flags tells where the point fell.
    return static_cast<int>(SendMessage(LVM_HITTEST, 0, reinterpret_cast<LPARAM>(info)));
}

int CListCtrl::SubItemHitTest(LVHITTESTINFO* info)
{
    // Besides the item index, this also fills info->iSubItem with the column under the point.
    return static_cast<int>(SendMessage(LVM_SUBITEMHITTEST, 0, reinterpret_cast<LPARAM>(info)));
}

// This default draws nothing. Owner-drawn subclasses override it, and OnChildNotify routes
// WM_DRAWITEM here.
void CListCtrl::DrawItem(LPDRAWITEMSTRUCT) {}

BOOL CListCtrl::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    // WM_DRAWITEM is handled completely here. Setting the result and returning TRUE keeps CWnd
    // from handling it again; every other message goes to the base class.
    if (message == WM_DRAWITEM)
    {
        DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
        *result = TRUE;
        return TRUE;
    }
    return CWnd::OnChildNotify(message, wParam, lParam, result);
}

// ---- CTreeCtrl -----------------------------------------------------------------------------------

CImageList* CTreeCtrl::SetImageList(CImageList* imageList, int which)
{
    // which names the tree's slot (normal or state). The old list comes back as a shared,
    // non-owning wrapper.
    return SwapImageList(*this, TVM_SETIMAGELIST, imageList, which);
}

HIMAGELIST CTreeCtrl::GetImageList(int which) const
{
    return reinterpret_cast<HIMAGELIST>(SendMessage(TVM_GETIMAGELIST, static_cast<WPARAM>(which)));
}

SHORT CTreeCtrl::GetItemHeight() const { return static_cast<SHORT>(SendMessage(TVM_GETITEMHEIGHT)); }
// The previous height is returned.
SHORT CTreeCtrl::SetItemHeight(SHORT height) { return static_cast<SHORT>(SendMessage(TVM_SETITEMHEIGHT, static_cast<WPARAM>(height))); }

HTREEITEM CTreeCtrl::InsertItem(LPTVINSERTSTRUCTA insert)
{
    // The result is the new item's handle, or null on failure.
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(insert)));
}

HTREEITEM CTreeCtrl::InsertItem(UINT mask, LPCSTR text, int image, int selectedImage, UINT state, UINT stateMask,
                                LPARAM data, HTREEITEM parent, HTREEITEM after)
{
    TVINSERTSTRUCTA insert = {};
    // The parent and insert-after handles are passed through as they are, special values included.
    insert.hParent = parent;
    insert.hInsertAfter = after;
    insert.item.mask = mask;
    insert.item.pszText = const_cast<LPSTR>(text ? text : "");
    insert.item.iImage = image;
    insert.item.iSelectedImage = selectedImage;
    insert.item.state = state;
    insert.item.stateMask = stateMask;
    insert.item.lParam = data;
    return InsertItem(&insert);
}

HTREEITEM CTreeCtrl::InsertItem(LPCSTR text, HTREEITEM parent, HTREEITEM after)
{
    // Both short forms go through the long overload. The mask decides which of the zeroed fields
    // the control reads.
    return InsertItem(TVIF_TEXT, text, 0, 0, 0, 0, 0, parent, after);
}

HTREEITEM CTreeCtrl::InsertItem(LPCSTR text, int image, int selectedImage, HTREEITEM parent, HTREEITEM after)
{
    return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, text, image, selectedImage, 0, 0, 0, parent, after);
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item) { return static_cast<BOOL>(SendMessage(TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item))); }
// Deleting TVI_ROOT removes every item in the tree.
BOOL CTreeCtrl::DeleteAllItems() { return DeleteItem(TVI_ROOT); }
UINT CTreeCtrl::GetCount() const { return static_cast<UINT>(SendMessage(TVM_GETCOUNT)); }

BOOL CTreeCtrl::GetItem(TVITEMA* item) const
{
    return static_cast<BOOL>(SendMessage(TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::SetItem(TVITEMA* item)
{
    return static_cast<BOOL>(SendMessage(TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::SetItem(HTREEITEM item, UINT mask, LPCSTR text, int image, int selectedImage, UINT state,
                        UINT stateMask, LPARAM data)
{
    TVITEMA tv = {};
    tv.hItem = item;
    tv.mask = mask;
    // pszText is always set, but the control reads it only when the mask has TVIF_TEXT. That is
    // why SetItemImage and the others can pass nullptr.
    tv.pszText = const_cast<LPSTR>(text ? text : "");
    tv.iImage = image;
    tv.iSelectedImage = selectedImage;
    tv.state = state;
    tv.stateMask = stateMask;
    tv.lParam = data;
    return SetItem(&tv);
}

CString CTreeCtrl::GetItemText(HTREEITEM item) const
{
    for (int size = 256;; size *= 2)
    {
        CString text;
        TVITEMA tv = {};
        tv.hItem = item;
        tv.mask = TVIF_TEXT;
        tv.cchTextMax = size;
        tv.pszText = text.GetBufferSetLength(size);
        // If the item cannot be read, an empty string is returned.
        if (!GetItem(&tv))
            return CString();
        // TVM_GETITEM does not report a length, so ReleaseBuffer measures up to the NUL the
        // control wrote.
        text.ReleaseBuffer();
        // This uses the same growth rule as the list control: a text of exactly size - 1
        // characters may have been cut, so size doubles until it fits or reaches 1 << 20.
        if (text.GetLength() < size - 1 || size >= (1 << 20))
            return text;
    }
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, LPCSTR text)
{
    return SetItem(item, TVIF_TEXT, text, 0, 0, 0, 0, 0);
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selectedImage) const
{
    TVITEMA tv = {};
    tv.hItem = item;
    tv.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    BOOL ok = GetItem(&tv);
    // Both outputs are written even when GetItem fails; they then hold the zeros from the
    // initializer.
    image = tv.iImage;
    selectedImage = tv.iSelectedImage;
    return ok;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int selectedImage)
{
    return SetItem(item, TVIF_IMAGE | TVIF_SELECTEDIMAGE, nullptr, image, selectedImage, 0, 0, 0);
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM item) const
{
    TVITEMA tv = {};
    tv.hItem = item;
    tv.mask = TVIF_PARAM;
    return GetItem(&tv) ? static_cast<DWORD_PTR>(tv.lParam) : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, DWORD_PTR data)
{
    return SetItem(item, TVIF_PARAM, nullptr, 0, 0, 0, 0, static_cast<LPARAM>(data));
}

UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const
{
    // The item handle goes in wParam and the mask in lParam. Only the state bits in mask are
    // returned.
    return static_cast<UINT>(SendMessage(TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(item), static_cast<LPARAM>(mask)));
}

BOOL CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask)
{
    // Setting state goes through TVM_SETITEM with TVIF_STATE, while reading it uses
    // TVM_GETITEMSTATE.
    return SetItem(item, TVIF_STATE, nullptr, 0, 0, state, mask, 0);
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const
{
    TVITEMA tv = {};
    tv.hItem = item;
    tv.mask = TVIF_CHILDREN;
    // Any nonzero cChildren counts as having children.
    return GetItem(&tv) && tv.cChildren != 0;
}

HTREEITEM CTreeCtrl::GetNextItem(HTREEITEM item, UINT code) const
{
    // The relation code goes in wParam and the item in lParam. The root and caret codes ignore the
    // item, so their callers pass nullptr.
    return reinterpret_cast<HTREEITEM>(SendMessage(TVM_GETNEXTITEM, code, reinterpret_cast<LPARAM>(item)));
}

HTREEITEM CTreeCtrl::GetRootItem() const { return GetNextItem(nullptr, TVGN_ROOT); }
HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const { return GetNextItem(item, TVGN_CHILD); }
HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_NEXT); }
HTREEITEM CTreeCtrl::GetPrevSiblingItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PREVIOUS); }
HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const { return GetNextItem(item, TVGN_PARENT); }
HTREEITEM CTreeCtrl::GetSelectedItem() const { return GetNextItem(nullptr, TVGN_CARET); }

BOOL CTreeCtrl::SelectItem(HTREEITEM item)
{
    // TVGN_CARET makes the item the selected one.
    return static_cast<BOOL>(SendMessage(TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::Expand(HTREEITEM item, UINT code)
{
    // code chooses expand, collapse or toggle.
    return static_cast<BOOL>(SendMessage(TVM_EXPAND, code, reinterpret_cast<LPARAM>(item)));
}

BOOL CTreeCtrl::EnsureVisible(HTREEITEM item)
{
    return static_cast<BOOL>(SendMessage(TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(item)));
}

HTREEITEM CTreeCtrl::HitTest(CPoint point, UINT* flags) const
{
    TVHITTESTINFO info = {};
    info.pt = point;
    // Null comes back when no item lies under the point; the flags are filled either way.
    HTREEITEM item = reinterpret_cast<HTREEITEM>(SendMessage(TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&info)));
    if (flags)
        *flags = info.flags;
    return item;
}
