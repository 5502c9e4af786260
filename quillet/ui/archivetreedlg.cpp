/*
 * Shows the account's archives as a tree in a modal picker and returns the chosen archive's ID and
 * tree text through the exchange struct. OnInitDialog sets up icons, fonts and image lists, then
 * starts a one-shot timer whose handler fills the tree with a top item and the account's standard
 * archives. Each archive gets an ArchiveTreeNode owned by m_nodes and linked as the item's data.
 * Its children are fetched from the server only when the item is first expanded, and the tree
 * learns whether to draw an expand button through OnGetDispInfo. Selecting an item shows its path;
 * OK copies the selected node's ID and text out.
 */
#include "archivetreedlg.h"

#include <commctrl.h>

#include "archiveconfig.h"
#include "dialogframe.h"
#include "resource.h"
#include "uilanguage.h"

namespace {

// One-shot: OnTimer kills it before filling the tree, so the fill runs once.
const UINT_PTR FillTimer = 1;

// Images in the client library's toolbar image list.
enum : int {
    // Also taken in the constructor as the dialog's own icon, and used for the standard root
    // archive.
    ImageArchiveRoot = 31,
    // Image of the tree's top item, which has no node.
    ImageKernoRoot = 125,
    // Fallback for sub-archives whose Icon is set or whose display type has no image of its own.
    ImageOtherArchive = 126,
};
// Image of the large-symbol list shown beside the path.
const int LargeSymbolArchive = 15;

// The standard archives under the root, in the order they are inserted; each goes in as the first
// child, so the tree shows them the other way round, the inbox first.
struct StandardArchive {
    // Passed to Account::GetSpecialArchive; an archive the account lacks is skipped, not an error.
    KnArchiveTypes type;
    // Used as given: InsertNode computes an image only for -1, and no entry here uses -1.
    int image;
    UINT text;          // a string of the table, or 0
    const char* fixed;  // a fixed text, or null; neither: the archive's own display name
};
// Only the root archive has a fixed text and only the personal archive a table string; all the
// others show their server display name.
const StandardArchive StandardArchives[] = {
    {KnArchiveRoot, ImageArchiveRoot, 0, "Archive"},
    {KnArchivePersonal, 25, IDS_ARCHIVE_PERSONAL, nullptr},
    {KnArchivePersonalLinks, 124, 0, nullptr},
    {KnArchivePersonalDrafts, 123, 0, nullptr},
    {KnArchivePersonalToDo, 5, 0, nullptr},
    {KnArchivePersonalTrash, 122, 0, nullptr},
    {KnArchivePersonalCalendar, 7, 0, nullptr},
    {KnArchivePersonalReminder, 121, 0, nullptr},
    {KnArchivePersonalOut, 0, 0, nullptr},
    {KnArchivePersonalIn, 1, 0, nullptr},
};

// The number of sub-archives; a failed call counts as none.
long CountSubArchives(Archive* archive)
{
    ComRef<Archives> children;
    long count = 0;
    // A null collection with a success code counts as none too.
    if (FAILED(archive->get_Archives(children.Out())) || !children) return 0;
    if (FAILED(children->get_Count(&count))) return 0;
    return count;
}

} // namespace

// The notifications are the ANSI variants, which is why the handlers cast to the A structures.
BEGIN_MESSAGE_MAP(CArchiveTreeDlg, CDialog)
    ON_WM_PAINT()
    ON_WM_QUERYDRAGICON()
    ON_NOTIFY(TVN_GETDISPINFOA, IDC_TREE_ARCHIVES, OnGetDispInfo)
    ON_NOTIFY(TVN_ITEMEXPANDINGA, IDC_TREE_ARCHIVES, OnItemExpanding)
    ON_NOTIFY(TVN_SELCHANGEDA, IDC_TREE_ARCHIVES, OnSelChanged)
    ON_COMMAND(IDOK, OnOK)
    ON_WM_TIMER()
END_MESSAGE_MAP()

CArchiveTreeDlg::CArchiveTreeDlg(ArchiveTreeExchange* exchange, CWnd* parent)
    : CDialog(IDD_ARCHIVE_TREE, parent), m_exchange(exchange)
{
    UseConfiguredLanguage();
    // Without the library's image list m_icon stays empty and the dialog has no icon; otherwise
    // the icon is destroyed together with m_icon.
    if (HIMAGELIST toolbar = ZARVOCLT_GetToolbarImageList())
        m_icon.reset(ImageList_GetIcon(toolbar, ImageArchiveRoot, ILD_NORMAL));
}

CArchiveTreeDlg::~CArchiveTreeDlg() = default;

// A nonzero Icon always wins and gives the generic image; otherwise each listed display type maps
// to its toolbar image, and any other type gets the generic one. Example: Icon 0 with
// KnDisplayAsCalendar gives 7, the same image as the standard calendar archive.
int CArchiveTreeDlg::SubArchiveImage(LONG icon, LONG displayType)
{
    if (icon != 0) return ImageOtherArchive;
    switch (displayType) {
    case KnDisplayAsInBox: return 1;
    case KnDisplayAsOutBox: return 0;
    case KnDisplayAsJobs: return 2;
    case KnDisplayAsAddress: return 67;
    case KnDisplayAsUserDefined: return 66;
    case KnDisplayAsCalendar: return 7;
    case KnDisplayAsLink: return 124;
    case KnDisplayAsTask: return 5;
    default: return ImageOtherArchive;
    }
}

void CArchiveTreeDlg::DoDataExchange(CDataExchange* dx)
{
    CDialog::DoDataExchange(dx);
    // Binds m_tree to the control; CDialog::OnInitDialog runs this exchange before the tree is
    // used below.
    DDX_Control(dx, IDC_TREE_ARCHIVES, m_tree);
}

BOOL CArchiveTreeDlg::OnInitDialog()
{
    CDialog::OnInitDialog();
    // The same handle serves as large and small icon; m_icon keeps ownership.
    SetIcon(m_icon.get(), TRUE);
    SetIcon(m_icon.get(), FALSE);

    LOGFONTA font = {};
    // The path font copies the dialog font's size and weight and changes only the face; without a
    // dialog font the zeroed LOGFONT has height 0, which lets GDI pick its default size.
    if (CFont* own = GetFont()) own->GetLogFont(&font);
    lstrcpynA(font.lfFaceName, "Tahoma", LF_FACESIZE);
    // If the font cannot be created, the path control keeps the dialog font.
    if (m_pathFont.CreateFontIndirect(&font)) GetDlgItem(IDC_TREE_PATH)->SetFont(&m_pathFont);

    // Item images index this list, so the numbers in StandardArchives and SubArchiveImage must
    // match it.
    TreeView_SetImageList(m_tree.GetSafeHwnd(), ZARVOCLT_GetToolbarImageList(), TVSIL_NORMAL);
    m_tree.SetItemHeight(static_cast<SHORT>(m_tree.GetItemHeight() + 2));

    if (HIMAGELIST symbols = ZARVOCLT_GetLargeSymbolImageList()) {
        // Owned by m_symbol, so the static's icon stays valid as long as the dialog object.
        m_symbol.reset(ImageList_GetIcon(symbols, LargeSymbolArchive, ILD_NORMAL));
        SendDlgItemMessage(IDC_TREE_ICON, STM_SETICON, reinterpret_cast<WPARAM>(m_symbol.get()), 0);
    }

    // Opened from the entry dialog, which it blocks: it shows over it, not in a corner of the screen.
    CenterWindow();
    // The tree is filled once the dialog shows, since asking the server takes a while.
    SetTimer(FillTimer, 10);
    return TRUE;
}

LRESULT CArchiveTreeDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    LRESULT result = 0;
    // The UI library sees each message first; when it handles one, its result is returned and MFC
    // never sees the message.
    if (RelayToUiLibrary(*this, message, wParam, lParam, &result)) return result;
    return CDialog::WindowProc(message, wParam, lParam);
}

void CArchiveTreeDlg::OnPaint()
{
    Default();
}

HCURSOR CArchiveTreeDlg::OnQueryDragIcon()
{
    return static_cast<HCURSOR>(m_icon.get());
}

void CArchiveTreeDlg::OnTimer(UINT_PTR id)
{
    // Other timer IDs go straight to Default.
    if (id == FillTimer) {
        KillTimer(FillTimer);
        // The tree is filled before OK is enabled, so OK cannot be pressed on a tree still being
        // filled.
        FillTree();
        GetDlgItem(IDOK)->EnableWindow(TRUE);
    }
    Default();
}

ArchiveTreeNode* CArchiveTreeDlg::NodeOf(HTREEITEM item) const
{
    // The top item, and a null item, give null, which callers treat as no archive.
    return item ? reinterpret_cast<ArchiveTreeNode*>(m_tree.GetItemData(item)) : nullptr;
}

void CArchiveTreeDlg::FillTree()
{
    // Inserted without TVIF_PARAM, so it has no node: selecting it shows its own text as the path,
    // and OK with it selected hands nothing back.
    HTREEITEM root = m_tree.InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, "Kerno Orlenta", ImageKernoRoot,
                                       ImageKernoRoot, 0, 0, 0, TVI_ROOT, TVI_LAST);
    // Without an exchange or an account the tree shows only the top item.
    Account* account = m_exchange ? m_exchange->account : nullptr;
    if (account) {
        for (const StandardArchive& standard : StandardArchives) {
            ComRef<Archive> archive;
            if (FAILED(account->GetSpecialArchive(standard.type, archive.Out())) || !archive) continue;
            CString text = standard.fixed ? CString(standard.fixed) : LoadUiString(standard.text);
            // Text is passed only when the entry has a fixed text or a string ID; null lets
            // InsertNode use the archive's stripped display name.
            InsertNode(archive.Get(), root, standard.image, standard.fixed || standard.text ? &text : nullptr);
        }
    }
    // Expanding sends TVN_ITEMEXPANDING, but the top item has no node, so nothing is loaded; its
    // children are already in place.
    m_tree.Expand(root, TVE_EXPAND);
    m_tree.SelectItem(root);
}

void CArchiveTreeDlg::InsertNode(Archive* archive, HTREEITEM parent, int image, const CString* text)
{
    CString displayName;
    // An archive whose display name or string ID cannot be read is left out entirely, with no node
    // and no item.
    if (!GetText([&](BSTR* out) { return archive->get_DisplayName(out); }, displayName)) return;
    ComVariant id;
    if (FAILED(archive->get_ID(&id.v)) || V_VT(&id.v) != VT_BSTR) return;

    auto node = std::make_unique<ArchiveTreeNode>();
    node->ID = CString(static_cast<LPCWSTR>(V_BSTR(&id.v)));
    node->Text = text ? *text : StripArchiveTags(displayName);
    // Asked now, so the expand button is already right before the user opens the item.
    node->HasSubArchives = CountSubArchives(archive) > 0;
    LONG icon = 0;
    KnArchiveDisplayTypes displayType = static_cast<KnArchiveDisplayTypes>(0);
    // A failed read counts as 0 instead of leaving the archive out.
    if (FAILED(archive->get_Icon(&icon))) icon = 0;
    if (FAILED(archive->get_DisplayType(&displayType))) displayType = static_cast<KnArchiveDisplayTypes>(0);
    node->DisplayType = displayType;
    // Standard archives pass their table image; sub-archives pass -1 and get one from Icon and
    // DisplayType.
    node->Image = image >= 0 ? image : SubArchiveImage(icon, displayType);

    // TVI_FIRST puts each new child above the earlier ones, so children show in the reverse of
    // insertion order.
    HTREEITEM item = m_tree.InsertItem(node->Text, parent, TVI_FIRST);
    if (!item) return;
    node->Item = item;
    node->Parent = parent;

    TVITEMA settings = {};
    settings.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_CHILDREN;
    settings.hItem = item;
    settings.pszText = const_cast<LPSTR>(static_cast<LPCSTR>(node->Text));
    settings.iImage = node->Image;
    settings.iSelectedImage = node->Image;
    // The tree holds only a raw pointer, while m_nodes owns the node; moving the unique_ptr into
    // the vector does not move the node, so the pointer stays valid for the dialog's lifetime.
    settings.lParam = reinterpret_cast<LPARAM>(node.get());
    // The tree asks OnGetDispInfo for the child count instead of storing it.
    settings.cChildren = I_CHILDRENCALLBACK;
    m_nodes.push_back(std::move(node));
    m_tree.SetItem(&settings);
}

void CArchiveTreeDlg::LoadSubArchives(const ArchiveTreeNode& node)
{
    Account* account = m_exchange ? m_exchange->account : nullptr;
    if (!account) return;
    ComVariant id;
    ComVariant::Text(id, node.ID);
    ComRef<Archive> archive;
    // Looks the archive up again by its stored ID, since nodes keep no server object.
    if (FAILED(account->ArchiveFromID(id.v, archive.Out())) || !archive) return;
    ComRef<Archives> children;
    if (FAILED(archive->get_Archives(children.Out())) || !children) return;
    long count = 0;
    if (FAILED(children->get_Count(&count))) return;
    const HTREEITEM item = node.Item;  // the node list may grow below
    for (long i = 0; i < count; i++) {
        ComVariant index;
        ComVariant::Long(index, i);
        ComRef<Archive> child;
        // A failing child stops the loop; the children already inserted stay.
        if (FAILED(children->Item(index.v, child.Out())) || !child) return;
        // -1 and null: each child takes its image from Icon and DisplayType and its text from its
        // own display name.
        InsertNode(child.Get(), item, -1, nullptr);
    }
}

void CArchiveTreeDlg::OnGetDispInfo(NMHDR* notify, LRESULT* result)
{
    auto* info = reinterpret_cast<NMTVDISPINFOA*>(notify);
    *result = 0;
    const ArchiveTreeNode* node = reinterpret_cast<const ArchiveTreeNode*>(info->item.lParam);
    // Answers only the child count, from the flag InsertNode stored; text and images were set at
    // insertion.
    if (node && (info->item.mask & TVIF_CHILDREN)) info->item.cChildren = node->HasSubArchives ? 1 : 0;
}

void CArchiveTreeDlg::OnItemExpanding(NMHDR* notify, LRESULT* result)
{
    auto* view = reinterpret_cast<NMTREEVIEWA*>(notify);
    *result = 0;
    HTREEITEM item = view->itemNew.hItem;
    const ArchiveTreeNode* node = NodeOf(item);
    // Loads only while the item has no children yet, so a second expansion does not insert the
    // sub-archives again; the top item has no node and is skipped.
    if (node && !m_tree.GetChildItem(item)) LoadSubArchives(*node);
}

void CArchiveTreeDlg::OnSelChanged(NMHDR* notify, LRESULT* result)
{
    auto* view = reinterpret_cast<NMTREEVIEWA*>(notify);
    *result = 0;
    HTREEITEM item = view->itemNew.hItem;
    if (!item) return;
    const ArchiveTreeNode* node = NodeOf(item);
    if (!node) {
        // The top item has no node, so its own text is shown as the path.
        SetDlgItemText(IDC_TREE_PATH, m_tree.GetItemText(item));
        return;
    }
    Account* account = m_exchange ? m_exchange->account : nullptr;
    // Without an account, or when the archive or its path cannot be read, the path display keeps
    // its previous text.
    if (!account) return;
    ComVariant id;
    ComVariant::Text(id, node->ID);
    ComRef<Archive> archive;
    if (FAILED(account->ArchiveFromID(id.v, archive.Out())) || !archive) return;
    CString path;
    if (!GetText([&](BSTR* out) { return archive->get_FullPath(out); }, path)) return;
    path = StripArchiveTags(path);
    // A network path says nothing the user would recognise; the tree's own text does.
    SetDlgItemText(IDC_TREE_PATH, path.Left(2) == "\\\\" ? m_tree.GetItemText(item) : path);
}

void CArchiveTreeDlg::OnOK()
{
    // With the top item or nothing selected, the exchange keeps its values, yet the dialog still
    // ends with IDOK.
    if (const ArchiveTreeNode* node = NodeOf(m_tree.GetSelectedItem())) {
        if (m_exchange) {
            // Each call allocates a new BSTR, which the exchange's ComBstr takes over.
            m_exchange->id.Reset(node->ID.AllocSysString());
            m_exchange->name.Reset(node->Text.AllocSysString());
        }
    }
    EndDialog(IDOK);
}
