// The reader with which the import takes tags and values out of a record from the desktop: the
// link's field reader (linkcodec.h), which never reads past the payload, with each value taken in the
// form the import asks for and texts turned from the ANSI code page into wide text.
#pragma once
#include <windows.h>
#include "linkcodec.h"
#include <string>

// The tags of the record's kind (`tags`) are read with their values; a value that would run past the
// end, or a text without its zero byte, ends the record as if the payload ended there. Asking a field
// for a value of another form than its tag says gives false.
class RecordReader {
public:
    RecordReader(const BYTE* data, DWORD size, const TagSet& tags) : m_reader(data, data ? size : 0, tags) {}

    bool NextTag(DWORD* tag)
    {
        if (!m_reader.Next(m_field)) return false;
        *tag = m_field.Tag;
        return true;
    }
    bool Long(DWORD* value)
    {
        if (m_field.Length != 4) return false;
        *value = m_field.AsUInt32();
        return true;
    }
    bool Byte(BYTE* value)
    {
        if (m_field.Length != 1 || TagValueKind(m_field.Tag) != TagKinds::Byte) return false;
        *value = m_field.AsByte();
        return true;
    }
    bool FileTime(FILETIME* value)
    {
        if (TagValueKind(m_field.Tag) != TagKinds::Time) return false;
        *value = {m_field.TimeLow(), m_field.TimeHigh()};
        return true;
    }
    bool Text(std::wstring* text)
    {
        if (TagValueKind(m_field.Tag) != TagKinds::Text) return false;
        text->clear();
        const int length = static_cast<int>(m_field.Length);
        if (length > 0) {
            const char* start = reinterpret_cast<const char*>(m_field.Value);
            int n = MultiByteToWideChar(CP_ACP, 0, start, length, nullptr, 0);
            text->resize(n > 0 ? n : 0);
            if (n > 0) MultiByteToWideChar(CP_ACP, 0, start, length, &(*text)[0], n);
        }
        return true;
    }

private:
    FieldReader m_reader;
    FieldReader::Field m_field;
};
