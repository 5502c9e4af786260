// The change details of one archive entry: the new and changed entries one by one, the upper list
// what the run applies on the server (changes made on the handheld), the lower list what it applies
// on the handheld. Deletions are not listed. The dialog can be resized.
#pragma once
#include "afx.h"

class CDetailsDlg : public CDialog
{
    DECLARE_DYNAMIC(CDetailsDlg)
public:
    ~CDetailsDlg() override;

    // Copies of the change dialog's lists: the records stay the engine's. Deletion markers are
    // taken out of these copies when the lists are filled.
    CPtrArray m_arrServerChanges;  // read from the server, to be applied on the handheld
    CPtrArray m_arrDeviceChanges;  // received from the handheld, to be applied on the server
    // New and changed entries of each side; a side with 0 gets no list.
    LONG m_nServerCount = 0;
    LONG m_nDeviceCount = 0;

protected:
    CDetailsDlg(UINT templateId, CWnd* parent);

    // What differs per kind of item: the column captions and widths, and the texts of columns 1 to
    // 4 of one record.
    struct Column {
        UINT caption;
        int width;
    };
    virtual const Column* Columns() const = 0;  // five
    virtual bool IsDeleted(const void* record) const = 0;
    virtual bool IsNew(const void* record) const = 0;
    virtual void RecordTexts(const void* record, CString texts[4]) const = 0;

    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    afx_msg void OnTimer(UINT_PTR id);
    afx_msg void OnSize(UINT type, int cx, int cy);
    afx_msg void OnGetMinMaxInfo(MINMAXINFO* info);
    DECLARE_MESSAGE_MAP()

private:
    void AddColumns(CListCtrl& list);
    void Fill(CListCtrl& list, CPtrArray& records);
    void FitColumns(CListCtrl& list);
    void FitLastColumn(CListCtrl& list);

public:
    BYTE m_bLayoutReady = 0;  // the layout rectangles are captured after the first timer tick
    CRect m_rcDeviceList, m_rcDeviceLabel, m_rcServerList, m_rcServerLabel, m_rcOk;

protected:
    HICON m_icon = nullptr;
    CListCtrl m_deviceList, m_serverList;
    CStatic m_deviceLabel, m_serverLabel;
    CButton m_ok;
};

class CDetailsAdressesDlg : public CDetailsDlg
{
    DECLARE_DYNAMIC(CDetailsAdressesDlg)
public:
    explicit CDetailsAdressesDlg(CWnd* parent = nullptr);

protected:
    const Column* Columns() const override;
    bool IsDeleted(const void* record) const override;
    bool IsNew(const void* record) const override;
    void RecordTexts(const void* record, CString texts[4]) const override;
};

class CDetailsDatesDlg : public CDetailsDlg
{
    DECLARE_DYNAMIC(CDetailsDatesDlg)
public:
    explicit CDetailsDatesDlg(CWnd* parent = nullptr);

protected:
    const Column* Columns() const override;
    bool IsDeleted(const void* record) const override;
    bool IsNew(const void* record) const override;
    void RecordTexts(const void* record, CString texts[4]) const override;
};

class CDetailsMailDlg : public CDetailsDlg
{
    DECLARE_DYNAMIC(CDetailsMailDlg)
public:
    explicit CDetailsMailDlg(CWnd* parent = nullptr);

protected:
    const Column* Columns() const override;
    bool IsDeleted(const void* record) const override;
    bool IsNew(const void* record) const override;
    void RecordTexts(const void* record, CString texts[4]) const override;
};

class CDetailsTasksDlg : public CDetailsDlg
{
    DECLARE_DYNAMIC(CDetailsTasksDlg)
public:
    explicit CDetailsTasksDlg(CWnd* parent = nullptr);

protected:
    const Column* Columns() const override;
    bool IsDeleted(const void* record) const override;
    bool IsNew(const void* record) const override;
    void RecordTexts(const void* record, CString texts[4]) const override;
};
