// Quillet's program entry: the application object and the framework's start.
#include "afx.h"

#include "syncapp.h"

CSyncApp theApp;

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    return AfxWinMain(instance, previous, commandLine, show);
}
