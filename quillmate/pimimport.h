// Applies the desktop's contacts, tasks and appointments to the handheld's Pocket Outlook data, one
// record at a time, and answers each with the OID the desktop keeps for the next run.
#pragma once
#include <windows.h>
#include <oleauto.h>
#include <string>
#include <vector>
#include "mapimsgstore.h"

// Where an import sends its answer: the connection to the desktop in a run. TRUE when every byte
// went out.
class ImportAnswerSink {
public:
    virtual ~ImportAnswerSink() {}
    virtual BOOL SendAnswer(const void* data, int size) = 0;
};

// The handheld's system generation, noted at start; the appointment import applies a rule of each.
struct PimImportRules {
    bool windowsMobile2003 = false; // major version 4: appointments of more than 31 days are not kept
    bool windowsMobile2005 = false; // major version 5: all-day ends are moved to the next midnight
};

// Each applies one record (the frame's payload) and answers with the item's OID: the stored item's,
// 0 after a deletion, and 0 too when the item could not be stored. FALSE when Pocket Outlook cannot be
// started or the answer cannot be sent, and, with nothing applied or answered, when the record cannot
// be read whole; either ends the receive phase.
BOOL ProcessData_Address(const BYTE* payload, DWORD size, ImportAnswerSink& answer);
BOOL ProcessData_Task(const BYTE* payload, DWORD size, ImportAnswerSink& answer);
BOOL ProcessData_Calendar(const BYTE* payload, DWORD size, ImportAnswerSink& answer, const PimImportRules& rules);

// The date of a text in the user's locale, date only; 0 when the text cannot be read.
DATE ParseDateText(const std::wstring& text);

// The recipient and attendee text of the link: per person the type in decimal, ";", the address,
// ";", the name, ";". Parsing stops at the first person whose third ";" is missing.
std::vector<MailRecipient> ParseRecipientText(const std::wstring& text);
