// The fields of an item's payload on the link: a 32-bit tag and its value, as the device program
// writes them (and its benchmark, which writes what the desktop would).
#pragma once
#include "devicelink.h"
#include <string>

namespace taggedfields {

inline void Text(CByteBuffer& b, DWORD tag, const std::wstring& text)
{
    b.AppendDWORD(tag);
    b.AppendString(text.c_str());
}
inline void Long(CByteBuffer& b, DWORD tag, DWORD value)
{
    b.AppendDWORD(tag);
    b.AppendDWORD(value);
}
inline void Byte(CByteBuffer& b, DWORD tag, BYTE value)
{
    b.AppendDWORD(tag);
    b.AppendByte(value);
}
inline void Stamp(CByteBuffer& b, DWORD tag, const FILETIME& value)
{
    b.AppendDWORD(tag);
    b.AppendTime(value.dwLowDateTime, value.dwHighDateTime);
}

} // namespace taggedfields
