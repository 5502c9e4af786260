// The texts of a contact as the device keeps, sends and takes them: the link's tag, the record's
// member and the Pocket Outlook property behind it. The read-out, the send phase and the import all go
// by this one table.
#pragma once
#include <windows.h>
#include "devicerecords.h"
#include "poom.h"

struct ContactText {
    DWORD tag;
    std::wstring CDeviceContact::*member;
    // Null for the birthday: a date, kept as the text "dd.mm.yyyy".
    HRESULT (STDMETHODCALLTYPE IContact::*get)(BSTR*);
    HRESULT (STDMETHODCALLTYPE IContact::*put)(BSTR);
};

// In the order of the field numbers (1 to 19, 21 to 23, 25), the order in which the send phase writes
// them. The postal address is the first one the contact declares, the business address.
extern const ContactText ContactTexts[CDeviceContact::kTextCount];
