// The test program's application object: message boxes are recorded and answered with OK instead
// of being shown, so that no test waits for a user.
#pragma once

#include "afx.h"

#include <vector>

class CTestApp : public CWinApp
{
public:
    CTestApp() : CWinApp("afx_tests") {}
    int DoMessageBox(LPCSTR prompt, UINT type, UINT helpId) override
    {
        boxes.push_back(prompt);
        return IDOK;
    }
    std::vector<CString> boxes;
    DECLARE_MESSAGE_MAP()
};

CTestApp& TestApp();
