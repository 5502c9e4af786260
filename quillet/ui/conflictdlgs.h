// The conflict of one item changed on both sides since the last run: the server's version and the
// handheld's version field by field, and the user's choice of the survivor. DoModal returns
// ServerWins (1005), DeviceWins (1004) or IDCANCEL, after which neither side changes the item.
#pragma once
#include "afx.h"

#include <utility>
#include <vector>

#include "comparequestions.h"
#include "mailmessage.h"
#include "syncrecords.h"

class CConflictDlg : public CDialog
{
    DECLARE_DYNAMIC(CConflictDlg)
public:
    enum { ServerWins = CompareAnswer::ServerWins, DeviceWins = CompareAnswer::DeviceWins };
    ~CConflictDlg() override;

    // One row of a version's list: the label's string and the content.
    using Row = std::pair<UINT, CString>;

protected:
    CConflictDlg(UINT templateId, const CString& archiveName, CWnd* parent);

    // What differs per kind of item.
    virtual bool IsDeleted(bool serverVersion) const = 0;
    virtual CString KeyText(bool serverVersion) const = 0;
    virtual std::vector<Row> Rows(bool serverVersion) const = 0;
    // "Data field" and "Content" widths of the side-by-side layout.
    virtual int NormalLabelWidth() const { return 80; }
    virtual int NormalContentWidth() const { return 106; }

    void DoDataExchange(CDataExchange* dx) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void OnServerButton();
    afx_msg void OnClientButton();
    DECLARE_MESSAGE_MAP()

private:
    void FillList(CListCtrl& list, bool serverVersion, int labelWidth, int contentWidth);
    void OneSidedLayout(bool serverDeleted);
    void PlaceButtonsInCorner();

protected:
    HICON m_icon = nullptr;
    CFont m_fontBold;
    CEdit m_serverKey, m_deviceKey;
    CListCtrl m_serverFields, m_deviceFields;
    CStatic m_serverBox, m_deviceBox, m_serverKeyLabel, m_deviceKeyLabel, m_serverFieldsLabel, m_deviceFieldsLabel,
        m_question, m_takeServerText, m_takeDeviceText;
    CString m_strArchiveName;
};

class CConflictAddressesDlg : public CConflictDlg
{
    DECLARE_DYNAMIC(CConflictAddressesDlg)
public:
    explicit CConflictAddressesDlg(const CString& archiveName, CWnd* parent = nullptr);
    CSyncAddressRecord m_serverItem;
    CSyncAddressRecord m_deviceItem;

protected:
    bool IsDeleted(bool serverVersion) const override;
    CString KeyText(bool serverVersion) const override;
    std::vector<Row> Rows(bool serverVersion) const override;
};

class CConflictDatesDlg : public CConflictDlg
{
    DECLARE_DYNAMIC(CConflictDatesDlg)
public:
    explicit CConflictDatesDlg(const CString& archiveName, CWnd* parent = nullptr);
    CSyncCalendarRecord m_serverItem;
    CSyncCalendarRecord m_deviceItem;

protected:
    bool IsDeleted(bool serverVersion) const override;
    CString KeyText(bool serverVersion) const override;
    std::vector<Row> Rows(bool serverVersion) const override;
    int NormalLabelWidth() const override { return 75; }
    int NormalContentWidth() const override { return 128; }
};

// Mail and outgoing jobs.
class CConflictMailDlg : public CConflictDlg
{
    DECLARE_DYNAMIC(CConflictMailDlg)
public:
    explicit CConflictMailDlg(const CString& archiveName, CWnd* parent = nullptr);
    CMailMessage m_serverItem;
    CMailMessage m_deviceItem;

protected:
    bool IsDeleted(bool serverVersion) const override;
    CString KeyText(bool serverVersion) const override;
    std::vector<Row> Rows(bool serverVersion) const override;
};

class CConflictTasksDlg : public CConflictDlg
{
    DECLARE_DYNAMIC(CConflictTasksDlg)
public:
    explicit CConflictTasksDlg(const CString& archiveName, CWnd* parent = nullptr);
    CSyncTaskRecord m_serverItem;
    CSyncTaskRecord m_deviceItem;

protected:
    bool IsDeleted(bool serverVersion) const override;
    CString KeyText(bool serverVersion) const override;
    std::vector<Row> Rows(bool serverVersion) const override;
};

// For the compare phase: asks which version of one item survives, modally and without a parent.
// The records are copied into the dialog. ServerWins, DeviceWins or IDCANCEL.
INT_PTR ResolveConflict(const CString& archiveName, const CSyncAddressRecord& server, const CSyncAddressRecord& device);
INT_PTR ResolveConflict(const CString& archiveName, const CSyncCalendarRecord& server,
                        const CSyncCalendarRecord& device);
INT_PTR ResolveConflict(const CString& archiveName, const CMailMessage& server, const CMailMessage& device);
INT_PTR ResolveConflict(const CString& archiveName, const CSyncTaskRecord& server, const CSyncTaskRecord& device);
