/*
 * Defines the application object and TestApp(), through which tests reach it.
 */
#include "testapp.h"

BEGIN_MESSAGE_MAP(CTestApp, CWinApp)
    ON_COMMAND(ID_HELP, CWinApp::OnHelp)
END_MESSAGE_MAP()

namespace
{
CTestApp theApp;
}

CTestApp& TestApp()
{
    return theApp;
}
