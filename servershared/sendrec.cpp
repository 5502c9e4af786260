#include "sendrec.h"
#include "typedstrings.h"
#include <cstring>

namespace knapi {

namespace {

// Strings 55 and 56 are worth keeping only with this many characters.
const int kMinimumTailString = 15;

} // namespace

const char* GetSendRecString(SendRec* record, int number)
{
    return GetTypedString(nullptr, record->Strings, kSendRecStringsSize, number);
}

const char* SetSendRecString(SendRec* record, const char* text, int number)
{
    return SetTypedString(record->Strings, kSendRecStringsSize, text, -1, number);
}

const char* RepackSendRecStrings(SendRec* record, const char* fileName)
{
    char* list = record->Strings;
    const int size = kSendRecStringsSize;
    const char* stored = SetTypedString(list, size, fileName, -1, kSRFileName);
    if (stored) return stored;

    // The failed set has taken the old string 3 out already; what is left is set again behind the new
    // one, the texts that may be shortened last so that they get whatever room remains.
    char copy[kSendRecStringsSize];
    memcpy(copy, list, sizeof copy);
    list[0] = 0;
    list[1] = 0;
    stored = SetTypedString(list, size, fileName, -1, kSRFileName);

    const char* subject = nullptr;
    const char* tail55 = nullptr;
    const char* tail56 = nullptr;
    // Entries are found as NUL, type; the failed set above has already closed the list inside the area.
    const char* hardEnd = copy + size - 2;
    for (const char* p = copy; p < hardEnd && !(p[0] == 0 && p[1] == 0);) {
        if (p[0] != 0) {
            p++;
            continue;
        }
        const int type = static_cast<unsigned char>(p[1]);
        const char* text = p + 2;
        const char* end = text;
        while (end < hardEnd && *end) end++;
        if (end >= hardEnd) break;
        if (type == kSRSubject) subject = text;
        else if (type == 55) tail55 = text;
        else if (type == 56) tail56 = text;
        else SetTypedString(list, size, text, -1, type);
        p = end;
    }

    // At least one character: an entry with an empty text would break the list's form.
    if (subject) SetTypedStringCut(list, size, subject, 1, -1, kSRSubject);
    if (tail55) SetTypedStringCut(list, size, tail55, kMinimumTailString, -1, 55);
    if (tail56) SetTypedStringCut(list, size, tail56, kMinimumTailString, -1, 56);
    return stored;
}

const char* GetEntryRecipient(SendRec* record)
{
    const char* to = GetSendRecString(record, kSRTo);
    if (*to) return to;
    return GetSendRecString(record, kSRRoutingID);
}

} // namespace knapi
