// The small text conversions on top of the converter: one string between two charset names, the
// OEM/ANSI conversions with the library's euro rule (0x80 in ANSI, 0x7F in OEM text), table-free
// Latin-1/UTF-8 conversions for the hot paths of item text, the choice of a charset that holds a text,
// and the RFC 2047 encoding of header values. The flat exports of these are at the end.
#pragma once
#include <cstddef>
#include <string>

#include "formats/convert/caches.h"

namespace knapi {

// Converts a NUL-terminated text (zero-terminated UTF-16 for "unicode") into the output, which holds
// size bytes (units for a "unicode" destination); the output may be the input. Returns the
// ConversionError bits: kConvTruncated when the output was cut, kConvInvalidSourceDest for a size of 0.
int ConvertString(const void* input, void* output, int size, const char* sourceCharset,
                  const char* destinationCharset, const TraceTarget* trace);

// Table-free conversions: ANSI bytes are taken as Latin-1 code points, except 0x80, the euro sign.
int Utf8LengthOfAnsi(const char* text);
// Without an output returns Utf8LengthOfAnsi. Converts as far as whole characters fit (the euro sign
// needs 4 bytes of room, any other 8-bit byte 3) and NUL-terminates; the output may be the input.
// Returns the output length.
int AnsiToUtf8Latin1(const char* text, char* output, int size);
// The OEM text is left as it is; the output needs room as for AnsiToUtf8Latin1.
int OemToUtf8Latin1(const char* text, char* output, int size);
// Code points below 256 become single bytes and the euro sign 0x80; the other characters of
// windows-1252 take their places there, and any other character becomes "?". The output needs as much
// room as the input. Returns the output length.
int Utf8ToAnsiLatin1(const char* text, char* output);
int Utf8ToOemLatin1(const char* text, char* output);

// Whether the bytes are well-formed UTF-8 (plain ASCII is): no overlong forms, surrogates or code
// points beyond U+10FFFF. Texts that say they are UTF-8, or may be, are checked with it before they are
// taken as such.
bool IsUtf8(const std::string& bytes);

// The system's code page conversions of n bytes in place, without the euro rule.
void SystemAnsiToOem(char* text, int n);
// A UTF-8 text in the process's OEM code page, the code page in which OEM text is read back, with the
// euro rule; a character the code page lacks becomes the system's best fit or its default character.
std::string SystemUtf8ToOem(const std::string& utf8);
// The way back: OEM text read in the process's OEM code page as UTF-8, 0x7F as the euro sign. Every
// byte counts, a NUL too.
std::string SystemOemToUtf8(const std::string& oem);
// The bytes of a Windows code page as UTF-8; false when the system has no such code page.
bool SystemCodePageToUtf8(unsigned codePage, const std::string& bytes, std::string& utf8);

// The canonical name of the first charset that holds the text without loss (UTF-8 or UTF-16 text;
// the preferred charset first), or none. "utf-8", "us-ascii" and the special names are never proposed.
const char* FindTextCharset(const TraceTarget* trace, const char* utf8Text, const wchar_t* wideText,
                            const char* preferredCharset);
// FindTextCharset of a UTF-16 text, or "utf-8" when no charset fits; never none.
const char* GetTextCharset(const wchar_t* text, const char* preferredCharset, const TraceTarget* trace);

// The transfer coding of RFC 2047 words for a charset: Base64 for "iso-2022-jp" and "utf-8", Q for
// the others (also for an unknown name, which is traced). The canonical name is handed back.
int EncodeHeaderCharset(const char** canonicalName, const char* charset, const TraceTarget* trace);
// Converts a UTF-8 header text into the output as RFC 2047 words folded at 76 characters (codings 4, 8,
// 16) or as plain text folded at blanks (any other coding). The column carries the length of the
// output line from call to call.
int EncodeHeaderText(const char* utf8Text, const TraceTarget* trace, StrCache* output, int* column, int coding,
                     const char* charset);
// EncodeHeaderText with the charset and coding chosen for the text when the caller gives none: a pure
// ASCII text is only folded; any other, or one that holds "?=", becomes encoded words.
int EncodeHeaderValue(const char* utf8Text, StrCache* output, int* column, int coding, const char* charset,
                      const TraceTarget* trace);
int EncodeOemHeaderValue(const char* oemText, StrCache* output, int* column, int coding, const char* charset,
                         const TraceTarget* trace);

// The MIME charset name of a Windows ANSI code page, or an empty text; written into the buffer.
const char* MimeCharsetOfCodePage(unsigned codePage, char* buffer, size_t size);

} // namespace knapi

// One row of KNGetAvailableCharsets; the texts point into the library's static table.
struct KNCharsetInfo {
    const char* name;
    const char* canonicalName;
    int order;
};

extern "C" {
char* __stdcall KNOemToAnsi(const char* oemText, char* output);
char* __stdcall KNAnsiToOem(const char* ansiText, char* output);
int __stdcall KNAnsiToUtf8(const char* ansiText, char* output, int size);
int __stdcall KNOemToUtf8(const char* oemText, char* output, int size);
int __stdcall KNUnicodeToUtf8(const wchar_t* text, char* output, int size);
int __stdcall KNUtf8ToUnicode(const char* utf8Text, wchar_t* output, int size);
int __stdcall KNGetAvailableCharsets(KNCharsetInfo* rows, int maximum);
const char* __stdcall KNGetDefaultCharset();
}
