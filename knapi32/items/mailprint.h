// Printing a mail: the text is laid out by a hidden rich-edit control, which renders it page by page
// onto the printer chosen in the print dialog; the first printed page carries a header block with the
// subject, the date, the delivery status and the sender and recipient, and the attachments are listed
// after the text.
#pragma once
#include <windows.h>

namespace knapi {

// The job the exports hand out by its address.
struct PrintJob {
    HDC printerDc;
    HWND parent;
    HWND richEdit;
    const wchar_t* jobText; // the caller's, not copied; kept until printing is done
    HFONT font;
    int fromPage;
    int toPage;
    char printerName[100];
    int selection; // 1: the user chose to print the selection; no header then
};

// KNPrintMail's source kinds: the low three bits of its mode.
enum PrintSource : int {
    kPrintEntryRecord = 1, // a SendRec of an archive entry
    kPrintMailItem = 2,    // a MailItem interface
    kPrintAnsiText = 3,    // an ANSI text
};
const int kPrintSourceMask = 7;
// With an entry record: its field at offset 84 holds the handle of the account for its attachments.
const int kPrintRecordAccount = 0x1000;

// Starting and ending a page. The printer's answer for every page counts: a page it refused ends the
// document unprinted.
struct PageCalls {
    int(WINAPI* startPage)(HDC);
    int(WINAPI* endPage)(HDC);
};

// KNPrintMail with the page calls given: 1 printed, 0 not.
int PrintMail(PrintJob* job, void* source, int mode, const PageCalls& calls);

// Tenths of a point at the screen's vertical resolution, as a character height.
HFONT CreatePointFont(int tenthsOfPoint, const char* faceName);

} // namespace knapi

extern "C" {
knapi::PrintJob* __stdcall KNStartPrintJob(HWND parent);
// options: in/out; bit 0 in offers the selection, and is cleared when the user did not choose it.
knapi::PrintJob* __stdcall KNStartPrintJobEx(HWND parent, DWORD* options);
knapi::PrintJob* __stdcall KNPrintSetText(knapi::PrintJob* job, const wchar_t* text);
const char* __stdcall KNGetPrinter(knapi::PrintJob* job);
int __stdcall KNPrintMail(knapi::PrintJob* job, void* source, int mode);
void __stdcall KNClosePrintJob(knapi::PrintJob* job);
}
