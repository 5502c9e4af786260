// The change confirmation of one archive entry: before the run applies what it found for the entry,
// the user sees how many entries it will add, change and delete on each side, and accepts (IDOK),
// skips the entry for this run (3) or cancels the whole run (IDCANCEL). Details lists the new and
// changed entries one by one.
#pragma once
#include "afx.h"

#include <memory>

#include "comparequestions.h"

class CDetailsDlg;

class CChangeDlg : public CDialog
{
    DECLARE_DYNAMIC(CChangeDlg)
public:
    enum { Skipped = CompareAnswer::Skipped };
    ~CChangeDlg() override;

    CButton m_ok, m_skip, m_cancel;
    LONG m_nServerChanged = 0;  // changed on the server, to be changed on the handheld
    LONG m_nDeviceChanged = 0;  // changed on the handheld, to be changed on the server
    LONG m_nServerDeleted = 0;
    LONG m_nDeviceDeleted = 0;
    LONG m_nServerNew = 0;
    LONG m_nDeviceNew = 0;
    // The entry's records, deletion markers included; the engine owns them.
    CPtrArray m_arrServerChanges;  // read from the server, to be applied on the handheld
    CPtrArray m_arrDeviceChanges;  // received from the handheld, to be applied on the server

    // The summary shown in the panel and its height in pixels (0 when neither side has counts).
    CString BuildSummaryHtml(int* contentHeight) const;

protected:
    CChangeDlg(UINT templateId, const CString& archiveName, CWnd* parent);

    // The intro of one side: for one kind of action or for several.
    virtual UINT IntroId(bool serverSide, bool several) const = 0;
    virtual std::unique_ptr<CDetailsDlg> MakeDetailsDialog() const = 0;

    void DoDataExchange(CDataExchange* dx) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnSkip();
    afx_msg void OnDetails();
    DECLARE_MESSAGE_MAP()

public:
    CFont m_fontBold;
    HWND m_hHtmlPanel = nullptr;
    CRect m_rcContent;

protected:
    HICON m_icon = nullptr;
    CButton m_details;
    CStatic m_acceptText, m_skipText, m_group;
    CString m_strArchiveName;
    CStatic m_archive;
};

class CChangeAddressesDlg : public CChangeDlg
{
    DECLARE_DYNAMIC(CChangeAddressesDlg)
public:
    explicit CChangeAddressesDlg(const CString& archiveName, CWnd* parent = nullptr);

protected:
    UINT IntroId(bool serverSide, bool several) const override;
    std::unique_ptr<CDetailsDlg> MakeDetailsDialog() const override;
};

class CChangeDatesDlg : public CChangeDlg
{
    DECLARE_DYNAMIC(CChangeDatesDlg)
public:
    explicit CChangeDatesDlg(const CString& archiveName, CWnd* parent = nullptr);

protected:
    UINT IntroId(bool serverSide, bool several) const override;
    std::unique_ptr<CDetailsDlg> MakeDetailsDialog() const override;
};

// Mail and outgoing jobs.
class CChangeMailDlg : public CChangeDlg
{
    DECLARE_DYNAMIC(CChangeMailDlg)
public:
    explicit CChangeMailDlg(const CString& archiveName, CWnd* parent = nullptr);

protected:
    UINT IntroId(bool serverSide, bool several) const override;
    std::unique_ptr<CDetailsDlg> MakeDetailsDialog() const override;
};

class CChangeTasksDlg : public CChangeDlg
{
    DECLARE_DYNAMIC(CChangeTasksDlg)
public:
    explicit CChangeTasksDlg(const CString& archiveName, CWnd* parent = nullptr);

protected:
    UINT IntroId(bool serverSide, bool several) const override;
    std::unique_ptr<CDetailsDlg> MakeDetailsDialog() const override;
};

// Asks the user to confirm the changes of one archive entry, modally and without a parent: IDOK,
// CChangeDlg::Skipped or IDCANCEL. The lists hold the kind's records and are only read.
INT_PTR ConfirmArchiveChanges(SyncItemKind kind, const CString& archiveName, const ChangeCounts& counts,
                              const CPtrArray& serverItems, const CPtrArray& deviceItems);
