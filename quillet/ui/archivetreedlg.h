// The archive tree browser: the user's archives on the server as a tree under a fixed root, the
// account's standard archives below it and their sub-archives, which are loaded only when a node is
// first opened. The user picks an archive; the dialog hands back its ID and its display name. All
// server access goes through the object library's Account, Archive and Archives objects.
#pragma once
#include "comhelpers.h"  // knapi32.h before archiveconfig.h: both name "Addresses"

#include <memory>
#include <vector>

// What the caller gives the browser and gets back from it.
struct ArchiveTreeExchange {
    Account* account = nullptr;  // the caller's; the browser takes no reference of its own
    ComBstr id;                  // on OK with an archive selected: its ID
    ComBstr name;                // and its text in the tree
};

// One archive in the tree; the tree item's data points to it. The root item has none.
class ArchiveTreeNode {
public:
    virtual ~ArchiveTreeNode() = default;

    CString ID;
    CString Text;
    int Image = 0;
    LONG DisplayType = 0;
    bool HasSubArchives = false;
    HTREEITEM Item = nullptr;
    HTREEITEM Parent = nullptr;
};

class CArchiveTreeDlg : public CDialog
{
public:
    explicit CArchiveTreeDlg(ArchiveTreeExchange* exchange, CWnd* parent = nullptr);
    ~CArchiveTreeDlg() override;

    CTreeCtrl m_tree;

    // Image in the toolbar image list of a sub-archive with these values of Archive.Icon and
    // Archive.DisplayType.
    static int SubArchiveImage(LONG icon, LONG displayType);

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    afx_msg void OnPaint();
    afx_msg HCURSOR OnQueryDragIcon();
    afx_msg void OnTimer(UINT_PTR id);
    afx_msg void OnGetDispInfo(NMHDR* notify, LRESULT* result);
    afx_msg void OnItemExpanding(NMHDR* notify, LRESULT* result);
    afx_msg void OnSelChanged(NMHDR* notify, LRESULT* result);
    DECLARE_MESSAGE_MAP()

private:
    struct IconDeleter {
        void operator()(HICON icon) const { DestroyIcon(icon); }
    };
    using IconOwner = std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter>;

    void FillTree();
    // Inserts the archive as the first child of `parent`; image -1 and no text: its own.
    void InsertNode(Archive* archive, HTREEITEM parent, int image, const CString* text);
    void LoadSubArchives(const ArchiveTreeNode& node);
    ArchiveTreeNode* NodeOf(HTREEITEM item) const;

    std::vector<std::unique_ptr<ArchiveTreeNode>> m_nodes;
    CFont m_pathFont;
    ArchiveTreeExchange* m_exchange;
    IconOwner m_icon;
    IconOwner m_symbol;  // shown by static 133
};
