// The run itself (preparation, threads, phases) comes with the run driver: until then the dialog
// holds only what start-up needs of it.
#include "syncdlg.h"

#include "resource.h"

CSyncDlg::CSyncDlg(CWnd* owner) : CDialog(IDD, owner)
{
    m_hIcon = AfxGetApp() ? AfxGetApp()->LoadIcon(IDI_QUILLET) : nullptr;
}

CSyncDlg::~CSyncDlg() = default;
