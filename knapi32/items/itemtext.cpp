/*
 * Text and date helpers that the mail, task and calendar items share. OEM text is converted from
 * automation strings in buffers sized at two bytes per character, then trimmed to its real length.
 * Dates are converted from VARIANTs through VT_DATE to seconds since 1970, and dates before 1970
 * are reported with S_FALSE. The logged-on user's address and name come from the account's User
 * object. SetUserAsSender writes them into a SendRec only where the record has no sender yet.
 */
#include "items/itemtext.h"
#include "owners.h"
#include "core/account.h"
#include "core/automation.h"
#include "core/textconv.h"
#include "core/timeutil.h"
#include "sendrec.h"
#include "typedstrings.h"
#include <cstring>

namespace knapi {

std::string OemOf(const wchar_t* text)
{
    if (!text || !*text) return std::string();
    // Two bytes per character leave room for any OEM form, plus the terminator.
    size_t capacity = 2 * wcslen(text) + 1;
    std::string oem(capacity, '\0');
    WideToOem(&oem[0], text, static_cast<int>(capacity));
    // Trims the string at the first zero, so its length is that of the converted text.
    oem.resize(strlen(oem.c_str()));
    return oem;
}

BSTR WideOfOem(const char* text)
{
    // Each OEM byte yields at most one UTF-16 unit, so a buffer of the byte count plus one is
    // enough.
    std::wstring wide(strlen(text) + 1, L'\0');
    OemToWide(&wide[0], text, static_cast<int>(wide.size()));
    return SysAllocString(wide.c_str());
}

HRESULT SecondsOfDate(const VARIANT& value, int32_t* seconds)
{
    VARIANT date;
    VariantInit(&date);
    // The source VARIANT is only read; the const_cast is needed because the API's source parameter
    // is not const.
    HRESULT hr = VariantChangeType(&date, const_cast<VARIANT*>(&value), 0, VT_DATE);
    if (FAILED(hr)) return hr;
    *seconds = 0;
    // The conversion does not report every date before 1970 as negative: look at the date itself.
    const double kUnixEpoch = 25569.0;
    // A date before that, a failed conversion or a negative result gives S_FALSE with seconds left
    // at 0, e.g. 25568.5 gives S_FALSE and 0.
    if (V_DATE(&date) < kUnixEpoch || !OleDateToUnixTime(V_DATE(&date), seconds) || *seconds < 0) return S_FALSE;
    return S_OK;
}

void UserTexts(CAccount* account, std::string* mail, std::string* name)
{
    ComRef<User> user;
    // With no account or no user, both outputs stay as they were.
    if (!account || FAILED(account->get_User(user.Out())) || !user) return;
    ComBstr text;
    // The same BSTR holder is reused for the name query right after this one.
    if (mail && SUCCEEDED(user->get_MailAddress(text.Out())) && text) *mail = OemOf(text.Get());
    if (name && SUCCEEDED(user->get_Name(text.Out())) && text) *name = OemOf(text.Get());
}

std::string UserMailAddress(CAccount* account)
{
    std::string mail;
    UserTexts(account, &mail, nullptr);
    return mail;
}

void SetUserAsSender(CAccount* account, SendRec* record)
{
    const int kFromMax = 99;
    const int kFromDisplay = 55;
    const int kFromDisplayMax = 35;
    // Only a record whose sender address is empty gets the user as sender.
    if (!account || !record || *GetSendRecString(record, kSRFrom)) return;
    const std::string mail = UserMailAddress(account);
    // A user with no mail address leaves the record unchanged.
    if (mail.empty()) return;
    // The address is capped at 99 characters.
    SetTypedString(record->Strings, kSendRecStringsSize, mail.c_str(), kFromMax, kSRFrom);
    // An existing display string is kept; the account's display text, capped at 35 characters, is
    // only written into an empty one.
    if (*GetSendRecString(record, kFromDisplay)) return;
    char display[256] = {};
    account->UserDisplayString(display, sizeof display);
    if (display[0]) SetTypedString(record->Strings, kSendRecStringsSize, display, kFromDisplayMax, kFromDisplay);
}

} // namespace knapi
