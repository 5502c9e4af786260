// The four pages of the settings sheet. The sheet gives each page its values before the sheet
// opens and reads the pages' controls back when the user presses OK; the pages only show and edit.
#pragma once
#include "afx.h"

#include "mylistctrl.h"
#include "settings.h"

class CSheet;

// "General": which kinds of data take part, and the archives of each kind.
class CPageSynchronise : public CPropertyPage
{
    DECLARE_DYNAMIC(CPageSynchronise)
public:
    CPageSynchronise();
    ~CPageSynchronise() override;

    // Rows of the list, in the order shown.
    enum Row { RowInbox, RowOutbox, RowSentItems, RowDeletedItems, RowContacts, RowTasks, RowCalendar, RowCount };

    CMyListCtrl m_list;
    CButton m_properties;
    // Check values (0 or 1), filled by the sheet.
    int m_inbox = 0;
    int m_sentItems = 0;
    int m_deletedItems = 0;
    int m_outbox = 0;
    int m_contacts = 0;
    int m_tasks = 0;
    int m_calendar = 0;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    afx_msg void OnProperties();
    DECLARE_MESSAGE_MAP()

private:
    int* CheckValue(int row);
    int SelectedRow() const;
};

// "Conflicts": which side wins when an item changed on both.
class CPageConflict : public CPropertyPage
{
    DECLARE_DYNAMIC(CPageConflict)
public:
    CPageConflict();
    ~CPageConflict() override;

    int WhoIsRight = ConflictServerWins;  // a ConflictRule

protected:
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    afx_msg void OnChanged();
    DECLARE_MESSAGE_MAP()
};

// "Confirmation": which changes the user confirms during a run.
class CPageConfirmation : public CPropertyPage
{
    DECLARE_DYNAMIC(CPageConfirmation)
public:
    CPageConfirmation();
    ~CPageConfirmation() override;

    CButton m_confirmDeleteCheck;
    CButton m_confirmEditCheck;
    int ConfirmDel = 1;
    int ConfirmEdit = 1;

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    afx_msg void OnChanged();
    DECLARE_MESSAGE_MAP()
};

// "Advanced": mail attachments and the server to synchronise with.
class CPageAttachments : public CPropertyPage
{
    DECLARE_DYNAMIC(CPageAttachments)
public:
    CPageAttachments();
    ~CPageAttachments() override;

    CButton m_attachmentsCheck;
    CEdit m_maxSizeEdit;
    CComboBox m_serverCombo;
    int Attachments = 1;
    int AttachmentMaxSize = 1000;  // kilobytes

protected:
    void DoDataExchange(CDataExchange* dx) override;
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnKillActive() override;
    afx_msg void OnAttachmentsClicked();
    afx_msg void OnChanged();
    DECLARE_MESSAGE_MAP()

private:
    CSheet* Sheet() const;
};
