// The settings sheet. While it is open it owns the program's stored settings: it loads them from
// the registry, hands them to its pages, collects them again when the user presses OK, writes them
// back and saves the archive configuration.
#pragma once
#include "afx.h"

#include "dialogframe.h"
#include "settingspages.h"

// The client UI library's image lists, held while a settings sheet exists; the library owns them.
extern CImageList ToolbarImages;
extern CImageList LargeSymbolImages;


class CSheet : public CZarvoPropertySheet
{
    DECLARE_DYNAMIC(CSheet)
public:
    CSheet(LPCSTR caption, CWnd* parent, UINT selectPage);
    ~CSheet() override;

    CPageAttachments m_pageAttachments;
    CPageSynchronise m_pageSynchronise;
    CPageConfirmation m_pageConfirmation;
    CPageConflict m_pageConflict;

    CString NorixServer;
    CString CurrentServer;           // the groupware client's current server; only read
    CString LastNorixServer[5];      // LastNorixServer1 to LastNorixServer5, newest first
    int Attachments;
    int AttachmentMaxSize;           // kilobytes
    int WhoIsRight;
    int ConfirmDel;
    int ConfirmEdit;

protected:
    BOOL OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    afx_msg void OnOK();
    afx_msg void OnCancel();
    DECLARE_MESSAGE_MAP()

private:
    void Load();
    void Save() const;
    HICON m_icon = nullptr;
};

// Puts `server` first in the list of recent servers unless the list holds it already (compared
// without regard to case); the oldest entry drops out.
void RememberServer(CString (&list)[5], const CString& server);

// The number the text begins with, after blanks and an optional sign; 0 when it begins with no
// digit.
int LeadingNumber(LPCSTR text);
