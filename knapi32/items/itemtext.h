// Conversions the mail, task and calendar items share: OEM text to and from automation strings, dates
// between VARIANTs and seconds since 1970, and the logged-on user's texts.
#pragma once
#include <cstdint>
#include <string>
#include <windows.h>
#include "core/outparams.h"

namespace knapi {

class CAccount;
struct SendRec;

// The OEM form of a text; empty for a null or empty one.
std::string OemOf(const wchar_t* text);
// An automation string of an OEM text (one allocation the caller frees); NULL when out of memory.
BSTR WideOfOem(const char* text);

// The VARIANT's date as seconds since 1970: S_FALSE for a date before 1970 or one that does not convert,
// a failure for a VARIANT that holds no date.
HRESULT SecondsOfDate(const VARIANT& value, int32_t* seconds);

// The user's mail address and full name, OEM; either is left as it is when there is none or it is NULL.
void UserTexts(CAccount* account, std::string* mail, std::string* name);
// The user's mail address, OEM; empty when there is none.
std::string UserMailAddress(CAccount* account);
// A record that names no sender address (a draft, an item made here) gets the account's user as its
// sender, with the address and display text the server gives the mails the user sends.
void SetUserAsSender(CAccount* account, SendRec* record);

} // namespace knapi
