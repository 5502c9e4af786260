// The program entry for programs that leave it to the framework: linked only when the program
// defines no WinMain of its own.
#include "afxwnd.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR cmdLine, int cmdShow)
{
    return AfxWinMain(instance, previous, cmdLine, cmdShow);
}
