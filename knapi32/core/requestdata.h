// Bounded copies between the callers' buffers and the data area of a request or reply block, shared
// by the request exports. Nothing here knows a request; it only keeps every copy inside both areas.
#pragma once
#include "apihandle.h"
#include <algorithm>
#include <cstring>

namespace knapi {

inline size_t ClampSize(int size) { return size > 0 ? static_cast<size_t>(size) : 0; }

// A caller's bytes into the request data from offset on; what would pass the data area is dropped.
inline size_t PutData(RequestBlock& q, size_t offset, const void* data, size_t length)
{
    if (offset >= static_cast<size_t>(kRequestDataSize)) return 0;
    length = std::min(length, kRequestDataSize - offset);
    if (data && length) memcpy(q.data + offset, data, length);
    else if (length) memset(q.data + offset, 0, length);
    return length;
}

// A text with its terminator into the request data from offset on, cut so that the terminator still
// fits; a NULL text is sent as an empty one. Returns the bytes written.
inline size_t PutText(RequestBlock& q, size_t offset, const char* text)
{
    if (offset >= static_cast<size_t>(kRequestDataSize)) return 0;
    size_t room = kRequestDataSize - offset;
    size_t length = text ? strnlen(text, room - 1) : 0;
    if (length) memcpy(q.data + offset, text, length);
    q.data[offset + length] = 0;
    return length + 1;
}

inline void PutU32(RequestBlock& q, size_t offset, uint32_t value) { memcpy(q.data + offset, &value, sizeof value); }

inline uint32_t ReplyU32(const RequestBlock& r, size_t offset)
{
    uint32_t value;
    memcpy(&value, r.data + offset, sizeof value);
    return value;
}

inline uint16_t ReplyU16(const RequestBlock& r, size_t offset)
{
    uint16_t value;
    memcpy(&value, r.data + offset, sizeof value);
    return value;
}

// Up to wanted bytes of the reply data from offset on; never past the reply's data area. Returns the
// bytes copied.
inline size_t CopyReplyData(void* destination, size_t wanted, const RequestBlock& r, size_t offset = 0)
{
    if (!destination || offset >= static_cast<size_t>(kRequestDataSize)) return 0;
    size_t length = std::min(wanted, kRequestDataSize - offset);
    memcpy(destination, r.data + offset, length);
    return length;
}

// The reply data as a text into a buffer of size bytes: at most size - 1 characters and a terminator.
inline void CopyReplyText(char* destination, size_t size, const RequestBlock& r, size_t offset = 0)
{
    if (!destination || !size) return;
    size_t room = offset < static_cast<size_t>(kRequestDataSize) ? kRequestDataSize - offset : 0;
    size_t length = std::min(strnlen(reinterpret_cast<const char*>(r.data + offset), room), size - 1);
    memcpy(destination, r.data + offset, length);
    destination[length] = 0;
}

inline void EmptyText(char* buffer, int size)
{
    if (buffer && size > 0) buffer[0] = 0;
}

// The opening of a request that keeps the user id the block already holds.
inline void BeginKeepingUser(RequestBlock& q, uint16_t code, uint16_t subCode)
{
    q.request = code;
    q.subCode = subCode;
    q.flags = 0;
}

} // namespace knapi
