// The typed string list: how records of a fixed size carry their variable texts. The area starts with a
// NUL byte, then entries of a type byte (1 to 255) and a non-empty NUL-terminated text, closed by one
// more NUL. An entry is found by the two bytes NUL, type. The owner passes the area's size with every
// call; the last two bytes are the list's hard end, which no operation writes past, and a reader that
// reaches them without meeting the closing NUL repairs the list by writing a double NUL there.
#pragma once

namespace knapi {

// The entry's text inside the area, or null (also for a null area or a size below 2).
char* FindTypedString(char* area, int size, int type);

// Never null: a missing entry gives a static empty text, so callers test the first character. When a
// buffer is given and the entry exists, the text is also copied into it with its NUL.
const char* GetTypedString(char* buffer, char* area, int size, int type);

void DeleteTypedString(char* area, int size, int type);

// Replaces the entry of the type. A negative maximum takes the whole text. The result is the new
// entry's position, the text pointer itself for an empty text (which only deletes), or null when the
// text did not fit; the old entry is gone in every case.
const char* SetTypedString(char* area, int size, const char* text, int maxLength, int type);

// As SetTypedString, but a text that does not fit is cut to the free room, unless less than the
// minimum would remain; then nothing is stored and the result is null.
const char* SetTypedStringCut(char* area, int size, const char* text, int minLength, int maxLength, int type);
const char* SetTypedStringFit(char* area, int size, const char* text, int maxLength, int type);

// Where the next entry's type byte goes: the second NUL of the closing double NUL.
char* TypedStringListEnd(char* area);
// Bytes in use, the closing double NUL included.
int TypedStringListLength(char* area);

} // namespace knapi
