// The archive list editor of one row of the "General" page, the archive entry dialog it adds and
// edits archives with, and the dialog in which the user types an archive ID. The editor works on
// working copies of the archive groups and writes them back only on OK; the entry dialog only edits
// the values given to it.
#pragma once
#include "afx.h"

#include "mylistctrl.h"

class ArchiveEntry;
class ArchiveGroup;

class CEditArchiveExDlg : public CDialog
{
    DECLARE_DYNAMIC(CEditArchiveExDlg)
public:
    explicit CEditArchiveExDlg(CWnd* parent = nullptr);
    ~CEditArchiveExDlg() override;

    CMyListCtrl m_list;
    CButton m_add;
    CButton m_edit;
    CButton m_delete;
    int m_kind = 0;       // the "General" page's row: 0 and 2 to 6
    CString m_server;     // the server the entry dialog browses

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    afx_msg void OnAdd();
    afx_msg void OnEdit();
    afx_msg void OnDelete();
    DECLARE_MESSAGE_MAP()

private:
    ArchiveGroup& WorkingGroup() const;
    ArchiveEntry* EntryOf(int item) const;
    HICON m_icon = nullptr;
};

class CAddArchiveDlg : public CDialog
{
    DECLARE_DYNAMIC(CAddArchiveDlg)
public:
    explicit CAddArchiveDlg(CWnd* parent = nullptr);
    ~CAddArchiveDlg() override;

    CEdit m_nameEdit;
    CEdit m_idEdit;
    CStatic m_nameLabel;
    CStatic m_idLabel;
    CButton m_subArchivesGroup;
    CButton m_processGroup;
    CButton m_autoArchiveGroup;
    CString m_name;
    CString m_id;
    int m_syncType = 1;           // 1 both ways, 2 handheld to server, 3 server to handheld
    bool m_includeSubArchives = false;
    bool m_noDeleteOnSlave = false;
    CString m_server;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    void OnOK() override;
    afx_msg void OnBrowse();
    afx_msg void OnTwoWay();
    afx_msg void OnOneWay();
    DECLARE_MESSAGE_MAP()

private:
    void TypeArchiveID();
    HICON m_icon = nullptr;
};

class CAddArchivePathDlg : public CDialog
{
    DECLARE_DYNAMIC(CAddArchivePathDlg)
public:
    CAddArchivePathDlg(CString& text, CWnd* parent = nullptr);
    ~CAddArchivePathDlg() override;

    CEdit m_edit;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    DECLARE_MESSAGE_MAP()

private:
    CString& m_text;
};
