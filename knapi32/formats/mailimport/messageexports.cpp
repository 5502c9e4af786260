// The flat exports that read Internet messages.
#include "formats/mailimport/headerwords.h"
#include "formats/mailimport/smtpdate.h"

extern "C" int32_t __stdcall KNSMTPString2Time(const char* text)
{
    return knapi::ParseSmtpDate(text);
}

extern "C" int __stdcall KNQuoted2Ascii(char* text, int wordsOnly, int size)
{
    return knapi::DecodeEncodedWords(text, wordsOnly != 0, size);
}
