/*
 * Runs the settings sheet. The constructor adds the four pages, sets defaults, and loads the
 * stored settings and the archive configuration into the sheet and its pages; loading also adds
 * the standard archives to empty groups. OnOK collects a page's controls only when that page's
 * window exists, requires a known server and remembers it among five recent servers. It then
 * writes the registry values and the archive configuration and closes. The client library's image
 * lists are attached for the sheet's lifetime and detached, not destroyed, in the destructor.
 */
#include "sheet.h"

#include <cstdlib>

#include "archiveconfig.h"
#include "defaultarchives.h"
#include "runcontext.h"
#include "resource.h"
#include "settings.h"
#include "uilanguage.h"
#include "uiregistry.h"

CImageList ToolbarImages;
CImageList LargeSymbolImages;

namespace {

// How a row of the "General" page maps onto the archive groups' switches.
bool& GroupFlag(int row)
{
    // Rows 0 to 5 each name their switch; any other row, the calendar included, falls to the
    // calendar group. The three mail rows use types 1 to 3 of the mail group's per-type switches.
    switch (row) {
    case CPageSynchronise::RowInbox: return Mail.IsTypeActive[1];
    case CPageSynchronise::RowOutbox: return Jobs.IsGroupActive;
    case CPageSynchronise::RowSentItems: return Mail.IsTypeActive[2];
    case CPageSynchronise::RowDeletedItems: return Mail.IsTypeActive[3];
    case CPageSynchronise::RowContacts: return Addresses.IsGroupActive;
    case CPageSynchronise::RowTasks: return Tasks.IsGroupActive;
    default: return Dates.IsGroupActive;
    }
}

// Registry value names of the recent servers; index 0 holds the newest.
const char* const ServerListNames[5] = {"LastNorixServer1", "LastNorixServer2", "LastNorixServer3",
                                        "LastNorixServer4", "LastNorixServer5"};

} // namespace

void RememberServer(CString (&list)[5], const CString& server)
{
    for (const CString& known : list)
        if (known.CompareNoCase(server) == 0) return;
    // Shifts each entry one place back starting from the end, so the oldest entry is overwritten.
    // For example, {A,B,C,D,E} plus F gives {F,A,B,C,D}, while adding b to a list that holds B
    // changes nothing.
    for (int i = 4; i > 0; --i) list[i] = list[i - 1];
    list[0] = server;
}

int LeadingNumber(LPCSTR text)
{
    // Blanks, a sign, digits; whatever follows them is ignored.
    return static_cast<int>(strtol(text ? text : "", nullptr, 10));
}

IMPLEMENT_DYNAMIC(CSheet, CZarvoPropertySheet)

BEGIN_MESSAGE_MAP(CSheet, CZarvoPropertySheet)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CSheet::CSheet(LPCSTR caption, CWnd* parent, UINT selectPage)
    : CZarvoPropertySheet(caption, parent, selectPage)
{
    UseConfiguredLanguage();
    // The lists are borrowed from the client library; attaching only when no handle is held keeps
    // a list from being attached twice.
    if (!ToolbarImages.GetSafeHandle()) ToolbarImages.Attach(ZARVOCLT_GetToolbarImageList());
    if (!LargeSymbolImages.GetSafeHandle()) LargeSymbolImages.Attach(ZARVOCLT_GetLargeSymbolImageList());

    // Neither Apply nor Help: OK stores everything at once, and the pages carry their own help.
    m_psh.dwFlags |= PSH_NOAPPLYNOW;
    m_psh.dwFlags &= ~PSH_HASHELP;
    for (CPropertyPage* page : {static_cast<CPropertyPage*>(&m_pageSynchronise),
                                static_cast<CPropertyPage*>(&m_pageConflict),
                                static_cast<CPropertyPage*>(&m_pageConfirmation),
                                static_cast<CPropertyPage*>(&m_pageAttachments)}) {
        page->m_psp.dwFlags &= ~PSP_HASHELP;
        AddPage(page);
    }

    // These defaults are set before Load, which reads the stored values over them.
    Attachments = 1;
    AttachmentMaxSize = 1000;
    WhoIsRight = ConflictServerWins;
    ConfirmDel = 1;
    ConfirmEdit = 1;
    Load();
}

CSheet::~CSheet()
{
    // Detached, not destroyed, because the library owns the lists; the next sheet attaches them
    // again.
    ToolbarImages.Detach();
    LargeSymbolImages.Detach();
}

void CSheet::Load()
{
    {
        // The key object lives only in this block and is destroyed before the archive settings
        // load.
        SettingsRegistryKey key(SettingsKey);
        key.ReadNumber("WhoIsRight", WhoIsRight);
        key.ReadText("NorixServer", NorixServer);
        for (int i = 0; i < 5; ++i) key.ReadText(ServerListNames[i], LastNorixServer[i]);
        key.ReadNumber("Attachments", Attachments);
        key.ReadNumber("AttachmentMaxSize", AttachmentMaxSize);
        key.ReadNumber("ConfirmDel", ConfirmDel);
        key.ReadNumber("ConfirmEdit", ConfirmEdit);
    }
    LoadArchiveSettings();

    m_pageAttachments.Attachments = Attachments;
    m_pageAttachments.AttachmentMaxSize = AttachmentMaxSize;
    {
        SettingsRegistryKey client(ClientServersKey);
        client.ReadText("CurrentServer", CurrentServer);
    }
    m_pageConfirmation.ConfirmDel = ConfirmDel;
    m_pageConfirmation.ConfirmEdit = ConfirmEdit;
    m_pageConflict.WhoIsRight = WhoIsRight;

    // The groups that are still empty (the process's run's, which the sheet edits) receive the
    // account's standard archives, which takes a logon to this server.
    CString server = NorixServer.IsEmpty() ? CurrentServer : NorixServer;
    int failed = 0;
    AddDefaultArchives(ProcessRun(), nullptr, server, &failed);

    int* checks[CPageSynchronise::RowCount] = {
        &m_pageSynchronise.m_inbox,    &m_pageSynchronise.m_outbox,   &m_pageSynchronise.m_sentItems,
        &m_pageSynchronise.m_deletedItems, &m_pageSynchronise.m_contacts, &m_pageSynchronise.m_tasks,
        &m_pageSynchronise.m_calendar};
    // The pages' checks come from the group switches, read after the default archives were added,
    // and not from the registry.
    for (int row = 0; row < CPageSynchronise::RowCount; ++row) *checks[row] = GroupFlag(row) ? 1 : 0;

    // The sheet's window does not exist yet, so the box has no owner; the sheet opens all the same.
    if (failed) ShowServerUnreachable(nullptr, server);
}

BOOL CSheet::OnInitDialog()
{
    BOOL result = CZarvoPropertySheet::OnInitDialog();
    m_icon = SetProgramIcon(*this);
    // The common controls label these in the system's language; the program speaks the user's.
    SetDlgItemText(IDOK, LoadUiString(IDS_SHEET_OK));
    SetDlgItemText(IDCANCEL, LoadUiString(IDS_SHEET_CANCEL));
    return result;
}

LRESULT CSheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    return CZarvoPropertySheet::WindowProc(message, wParam, lParam);
}

void CSheet::OnOK()
{
    // A page that was never shown has no window; its settings keep the values loaded.
    if (m_pageAttachments.GetSafeHwnd()) {
        m_pageAttachments.m_serverCombo.GetWindowText(NorixServer);
        Attachments = m_pageAttachments.m_attachmentsCheck.GetCheck() == BST_CHECKED ? 1 : 0;
        CString size;
        m_pageAttachments.m_maxSizeEdit.GetWindowText(size);
        // Empty or non-numeric text stores a size of 0.
        AttachmentMaxSize = LeadingNumber(size);
    }
    if (m_pageSynchronise.GetSafeHwnd()) {
        for (int row = 0; row < CPageSynchronise::RowCount; ++row)
            GroupFlag(row) = m_pageSynchronise.m_list.GetCheck(row) != FALSE;
    }

    // An empty server falls back to the client's current one. If both are empty, the sheet stays
    // open with a message and nothing is written, but the values read above stay in the sheet's
    // fields.
    if (NorixServer.IsEmpty()) NorixServer = CurrentServer;
    if (NorixServer.IsEmpty()) {
        ShowStandardMessage(m_hWnd, IDS_SERVER_MISSING, MB_ICONEXCLAMATION);
        return;
    }
    RememberServer(LastNorixServer, NorixServer);

    if (m_pageConflict.GetSafeHwnd()) {
        // With no button checked, the rule loaded before stays.
        if (m_pageConflict.IsDlgButtonChecked(IDC_CONFLICT_SERVER_WINS))
            WhoIsRight = ConflictServerWins;
        else if (m_pageConflict.IsDlgButtonChecked(IDC_CONFLICT_DEVICE_WINS))
            WhoIsRight = ConflictDeviceWins;
        else if (m_pageConflict.IsDlgButtonChecked(IDC_CONFLICT_USER_DECIDES))
            WhoIsRight = ConflictUserDecides;
    }
    if (m_pageConfirmation.GetSafeHwnd()) {
        ConfirmDel = m_pageConfirmation.m_confirmDeleteCheck.GetCheck() == BST_CHECKED ? 1 : 0;
        ConfirmEdit = m_pageConfirmation.m_confirmEditCheck.GetCheck() == BST_CHECKED ? 1 : 0;
    }

    // Save writes nothing when the settings key does not open; the archive configuration is saved
    // all the same.
    Save();
    SaveArchiveSettings();

    // By now the settings are written; the sheet closes with IDOK only if UpdateData succeeds.
    if (UpdateData(TRUE)) EndDialog(IDOK);
}

void CSheet::Save() const
{
    SettingsRegistryKey key(SettingsKey);
    if (!key) return;
    key.WriteNumber("WhoIsRight", WhoIsRight);
    key.WriteText("NorixServer", NorixServer);
    for (int i = 0; i < 5; ++i) key.WriteText(ServerListNames[i], LastNorixServer[i]);
    key.WriteNumber("Attachments", Attachments);
    key.WriteNumber("AttachmentMaxSize", AttachmentMaxSize);
    key.WriteNumber("ConfirmDel", ConfirmDel);
    key.WriteNumber("ConfirmEdit", ConfirmEdit);
}

void CSheet::OnCancel()
{
    // Closes without writing anything; when opened from the start selection dialog, that dialog
    // then empties the groups in memory.
    EndDialog(IDCANCEL);
}
