// Owners of what COM and Windows hand out: interface pointers, BSTRs, VARIANTs and kernel handles.
// Each frees what it holds when it goes or is given something else, hands out a slot to be filled
// (Out), and lets go of what it holds only through Detach. The object library, the programs, the
// platform layer and the tests all use these; none keeps a copy of its own.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

template <class T>
class ComRef {
public:
    ComRef() = default;
    explicit ComRef(T* p) : m_p(p) {}  // takes over one reference
    ~ComRef() { Reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ComRef& operator=(ComRef&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_p = other.m_p;
            other.m_p = nullptr;
        }
        return *this;
    }

    // A reference of its own to p, which the caller keeps.
    static ComRef Share(T* p)
    {
        if (p) p->AddRef();
        return ComRef(p);
    }

    void Reset()
    {
        if (m_p) m_p->Release();
        m_p = nullptr;
    }
    T** Out()
    {
        Reset();
        return &m_p;
    }
    T* Get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }

    // Asks `from` for this interface; false leaves this empty.
    template <class U>
    bool QueryFrom(U* from, REFIID iid)
    {
        Reset();
        if (!from) return false;
        return SUCCEEDED(from->QueryInterface(iid, reinterpret_cast<void**>(&m_p))) && m_p;
    }

private:
    T* m_p = nullptr;
};

class ComBstr {
public:
    ComBstr() = default;
    // A copy of the text; empty stays empty (null).
    explicit ComBstr(const wchar_t* text) : m_b(text && *text ? SysAllocString(text) : nullptr) {}
    ~ComBstr() { SysFreeString(m_b); }
    ComBstr(const ComBstr&) = delete;
    ComBstr& operator=(const ComBstr&) = delete;
    ComBstr(ComBstr&& other) noexcept : m_b(other.m_b) { other.m_b = nullptr; }
    ComBstr& operator=(ComBstr&& other) noexcept
    {
        if (this != &other) Reset(other.Detach());
        return *this;
    }

    // Takes over the text.
    void Reset(BSTR text = nullptr)
    {
        if (text == m_b) return;
        SysFreeString(m_b);
        m_b = text;
    }
    BSTR* Out()
    {
        Reset();
        return &m_b;
    }
    BSTR Get() const { return m_b; }
    explicit operator bool() const { return m_b != nullptr; }
    UINT Length() const { return SysStringLen(m_b); }
    // The text; empty for null.
    std::wstring Text() const { return m_b ? std::wstring(m_b, SysStringLen(m_b)) : std::wstring(); }
    BSTR Detach()
    {
        BSTR b = m_b;
        m_b = nullptr;
        return b;
    }

private:
    BSTR m_b = nullptr;
};

// A VARIANT that is cleared when it goes.
class ComVariant {
public:
    ComVariant() { VariantInit(&v); }
    ~ComVariant() { VariantClear(&v); }
    ComVariant(const ComVariant&) = delete;
    ComVariant& operator=(const ComVariant&) = delete;

    static void Text(ComVariant& out, const wchar_t* text)
    {
        VariantClear(&out.v);
        V_VT(&out.v) = VT_BSTR;
        V_BSTR(&out.v) = SysAllocString(text ? text : L"");
    }
    // Text of the ANSI code page.
    static void Text(ComVariant& out, const char* text)
    {
        VariantClear(&out.v);
        V_VT(&out.v) = VT_BSTR;
        const int n = text && *text ? MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0) : 0;
        V_BSTR(&out.v) = SysAllocStringLen(nullptr, n > 0 ? static_cast<UINT>(n - 1) : 0);
        if (n > 1 && V_BSTR(&out.v)) MultiByteToWideChar(CP_ACP, 0, text, -1, V_BSTR(&out.v), n);
    }
    static void Long(ComVariant& out, LONG value)
    {
        VariantClear(&out.v);
        V_VT(&out.v) = VT_I4;
        V_I4(&out.v) = value;
    }
    VARIANT* operator&() { return &v; }
    // Hands the value over to *out, which must hold nothing that needs clearing; this is empty after.
    void Detach(VARIANT* out)
    {
        *out = v;
        VariantInit(&v);
    }

    VARIANT v;
};

// A kernel handle: a file, an event, a process. Both INVALID_HANDLE_VALUE and null count as none.
class Win32Handle {
public:
    Win32Handle() = default;
    explicit Win32Handle(HANDLE handle) : m_handle(handle) {}
    ~Win32Handle() { Close(); }
    Win32Handle(const Win32Handle&) = delete;
    Win32Handle& operator=(const Win32Handle&) = delete;
    Win32Handle(Win32Handle&& other) noexcept : m_handle(other.Detach()) {}
    Win32Handle& operator=(Win32Handle&& other) noexcept
    {
        if (this != &other) Reset(other.Detach());
        return *this;
    }

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE Get() const { return m_handle; }
    void Close() { Reset(); }
    void Reset(HANDLE handle = INVALID_HANDLE_VALUE)
    {
        if (IsOpen()) CloseHandle(m_handle);
        m_handle = handle;
    }
    HANDLE Detach()
    {
        HANDLE h = m_handle;
        m_handle = INVALID_HANDLE_VALUE;
        return h;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};
using FileHandle = Win32Handle;

// A SAFEARRAY, destroyed with SafeArrayDestroy until it is handed on (to a VARIANT, a caller).
class SafeArrayOwner {
public:
    SafeArrayOwner() = default;
    explicit SafeArrayOwner(SAFEARRAY* array) : m_array(array) {}
    ~SafeArrayOwner() { Reset(); }
    SafeArrayOwner(const SafeArrayOwner&) = delete;
    SafeArrayOwner& operator=(const SafeArrayOwner&) = delete;

    explicit operator bool() const { return m_array != nullptr; }
    SAFEARRAY* Get() const { return m_array; }
    void Reset(SAFEARRAY* array = nullptr)
    {
        if (m_array) SafeArrayDestroy(m_array);
        m_array = array;
    }
    SAFEARRAY* Detach()
    {
        SAFEARRAY* array = m_array;
        m_array = nullptr;
        return array;
    }

private:
    SAFEARRAY* m_array = nullptr;
};

// A global memory block (GlobalAlloc), freed with GlobalFree until it is handed on.
class GlobalBlock {
public:
    GlobalBlock() = default;
    explicit GlobalBlock(HGLOBAL block) : m_block(block) {}
    ~GlobalBlock() { Reset(); }
    GlobalBlock(const GlobalBlock&) = delete;
    GlobalBlock& operator=(const GlobalBlock&) = delete;

    explicit operator bool() const { return m_block != nullptr; }
    HGLOBAL Get() const { return m_block; }
    void Reset(HGLOBAL block = nullptr)
    {
        if (m_block) GlobalFree(m_block);
        m_block = block;
    }
    HGLOBAL Detach()
    {
        HGLOBAL block = m_block;
        m_block = nullptr;
        return block;
    }

private:
    HGLOBAL m_block = nullptr;
};

// A search of FindFirstFile, closed with FindClose.
class FindHandle {
public:
    explicit FindHandle(HANDLE find) : m_find(find) {}
    ~FindHandle()
    {
        if (m_find != INVALID_HANDLE_VALUE) FindClose(m_find);
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;
    HANDLE Get() const { return m_find; }

private:
    HANDLE m_find;
};
