// Builds dialog templates in memory, so that the tests need no resource script for their dialogs.
#pragma once

#include "afx.h"

#include <string>
#include <vector>

class DialogTemplate
{
public:
    DialogTemplate(const wchar_t* caption, short cx, short cy, DWORD style = DS_MODALFRAME | DS_SETFONT | WS_POPUP |
                                                                                  WS_CAPTION | WS_SYSMENU)
    {
        Align();
        DLGTEMPLATE header = {};
        header.style = style;
        header.cx = cx;
        header.cy = cy;
        Put(&header, sizeof header);
        m_countOffset = offsetof(DLGTEMPLATE, cdit);
        Word(0);                // no menu
        Word(0);                // standard class
        Text(caption);
        if (style & DS_SETFONT)
        {
            Word(8);
            Text(L"MS Shell Dlg");
        }
    }

    // Class atoms: 0x0080 button, 0x0081 edit, 0x0082 static, 0x0085 combo box.
    DialogTemplate& Item(WORD classAtom, const wchar_t* text, WORD id, short x, short y, short cx, short cy,
                         DWORD style)
    {
        ItemHeader(id, x, y, cx, cy, style);
        Word(0xFFFF);
        Word(classAtom);
        return ItemEnd(text);
    }

    // A control of a named window class (e.g. "SysListView32").
    DialogTemplate& Item(const wchar_t* className, const wchar_t* text, WORD id, short x, short y, short cx, short cy,
                         DWORD style)
    {
        ItemHeader(id, x, y, cx, cy, style);
        Text(className);
        return ItemEnd(text);
    }

    LPCDLGTEMPLATE Get() const { return reinterpret_cast<LPCDLGTEMPLATE>(m_bytes.data()); }

private:
    void ItemHeader(WORD id, short x, short y, short cx, short cy, DWORD style)
    {
        Align();
        DLGITEMTEMPLATE item = {};
        item.style = style | WS_CHILD | WS_VISIBLE;
        item.x = x;
        item.y = y;
        item.cx = cx;
        item.cy = cy;
        item.id = id;
        Put(&item, sizeof item);
    }
    // The item's text follows its class; it has no creation data.
    DialogTemplate& ItemEnd(const wchar_t* text)
    {
        Text(text);
        Word(0);
        Count()++;
        return *this;
    }
    WORD& Count() { return *reinterpret_cast<WORD*>(&m_bytes[m_countOffset]); }
    void Put(const void* data, size_t size)
    {
        const BYTE* p = static_cast<const BYTE*>(data);
        m_bytes.insert(m_bytes.end(), p, p + size);
    }
    void Word(WORD w) { Put(&w, sizeof w); }
    void Text(const wchar_t* text) { Put(text, (wcslen(text) + 1) * sizeof(wchar_t)); }
    void Align()
    {
        while (m_bytes.size() % 4)
            m_bytes.push_back(0);
    }

    std::vector<BYTE> m_bytes;
    size_t m_countOffset = 0;
};
