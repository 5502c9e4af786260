// Collections: arrays and doubly linked lists of pointers, objects and texts. None owns the
// objects it points to: whoever removes an object deletes it.
#pragma once

#include "afxbase.h"
#include "afxstring.h"
#include "afxobject.h"
#include <vector>

// An opaque place in a list; NULL means none.
struct __POSITION
{
};
// A pointer to an empty struct makes POSITION a type of its own, so another pointer type cannot be
// passed as a position without a cast.
typedef __POSITION* POSITION;
// An all-ones pointer value, distinct from NULL, which stands for no position.
#define BEFORE_START_POSITION ((POSITION)-1L)

// Arrays. Indexes outside the array are programming errors (ASSERT); SetAt beyond the end is one
// too, SetAtGrow grows the array. INT_PTR counts, as in the Win32 headers.
class CPtrArray : public CObject
{
    DECLARE_DYNAMIC(CPtrArray)
public:
    CPtrArray() = default;
    ~CPtrArray() override = default;

    // The vector's size_t count is cast to the signed INT_PTR, so index arithmetic such as
    // GetSize() - 1 can go below zero.
    INT_PTR GetSize() const { return static_cast<INT_PTR>(m_items.size()); }
    INT_PTR GetCount() const { return GetSize(); }
    BOOL IsEmpty() const { return m_items.empty(); }
    // -1 for an empty array, so a loop from 0 to GetUpperBound() inclusive runs no times; with
    // three elements it is 2.
    INT_PTR GetUpperBound() const { return GetSize() - 1; }
    void SetSize(INT_PTR newSize, INT_PTR growBy = -1);
    // shrink_to_fit is only a request: the vector's capacity may stay as it was.
    void FreeExtra() { m_items.shrink_to_fit(); }
    // Only the pointers go; the objects they point to stay alive, so delete them first when this
    // array is their only record.
    void RemoveAll() { m_items.clear(); }

    void* GetAt(INT_PTR index) const;
    void SetAt(INT_PTR index, void* element);
    void*& ElementAt(INT_PTR index);
    void* operator[](INT_PTR index) const { return GetAt(index); }
    // The non-const form returns the slot itself, so arr[i] = p writes into the array; the const
    // form returns a copy of the pointer.
    void*& operator[](INT_PTR index) { return ElementAt(index); }
    // Points into the vector's storage: any call that changes the size may reallocate it and leave
    // this pointer dangling.
    void** GetData() { return m_items.data(); }
    void* const* GetData() const { return m_items.data(); }

    void SetAtGrow(INT_PTR index, void* element);
    INT_PTR Add(void* element);
    INT_PTR Append(const CPtrArray& source);
    void Copy(const CPtrArray& source);
    void InsertAt(INT_PTR index, void* element, INT_PTR count = 1);
    void InsertAt(INT_PTR startIndex, const CPtrArray* source);
    void RemoveAt(INT_PTR index, INT_PTR count = 1);

private:
    std::vector<void*> m_items;
};

// Each call is forwarded to the inner CPtrArray, with CObject* stored as void* on the way in and
// cast back on the way out.
class CObArray : public CObject
{
    DECLARE_DYNAMIC(CObArray)
public:
    CObArray() = default;
    ~CObArray() override = default;

    INT_PTR GetSize() const { return m_items.GetSize(); }
    INT_PTR GetCount() const { return m_items.GetSize(); }
    BOOL IsEmpty() const { return m_items.IsEmpty(); }
    INT_PTR GetUpperBound() const { return m_items.GetUpperBound(); }
    void SetSize(INT_PTR newSize, INT_PTR growBy = -1) { m_items.SetSize(newSize, growBy); }
    void FreeExtra() { m_items.FreeExtra(); }
    void RemoveAll() { m_items.RemoveAll(); }

    // The static_cast back is correct as long as every element was stored through this class as a
    // CObject*.
    CObject* GetAt(INT_PTR index) const { return static_cast<CObject*>(m_items.GetAt(index)); }
    void SetAt(INT_PTR index, CObject* element) { m_items.SetAt(index, element); }
    // Reinterprets the void* slot as a CObject* slot, so callers can assign an object pointer
    // straight into the underlying array.
    CObject*& ElementAt(INT_PTR index) { return reinterpret_cast<CObject*&>(m_items.ElementAt(index)); }
    CObject* operator[](INT_PTR index) const { return GetAt(index); }
    CObject*& operator[](INT_PTR index) { return ElementAt(index); }

    void SetAtGrow(INT_PTR index, CObject* element) { m_items.SetAtGrow(index, element); }
    INT_PTR Add(CObject* element) { return m_items.Add(element); }
    // Passes the other array's inner CPtrArray, so the result is what CPtrArray::Append returns
    // for it.
    INT_PTR Append(const CObArray& source) { return m_items.Append(source.m_items); }
    void Copy(const CObArray& source) { m_items.Copy(source.m_items); }
    void InsertAt(INT_PTR index, CObject* element, INT_PTR count = 1) { m_items.InsertAt(index, element, count); }
    void RemoveAt(INT_PTR index, INT_PTR count = 1) { m_items.RemoveAt(index, count); }

private:
    CPtrArray m_items;
};

// Unlike the pointer arrays, the texts are held by value: RemoveAt, RemoveAll and SetSize destroy
// the CString objects they drop.
class CStringArray : public CObject
{
    DECLARE_DYNAMIC(CStringArray)
public:
    CStringArray() = default;
    ~CStringArray() override = default;

    INT_PTR GetSize() const { return static_cast<INT_PTR>(m_items.size()); }
    INT_PTR GetCount() const { return GetSize(); }
    BOOL IsEmpty() const { return m_items.empty(); }
    INT_PTR GetUpperBound() const { return GetSize() - 1; }
    void SetSize(INT_PTR newSize, INT_PTR growBy = -1);
    void FreeExtra() { m_items.shrink_to_fit(); }
    void RemoveAll() { m_items.clear(); }

    // The reference points into the vector, and a later Add, InsertAt or SetSize may reallocate
    // and invalidate it.
    const CString& GetAt(INT_PTR index) const;
    void SetAt(INT_PTR index, LPCSTR element);
    CString& ElementAt(INT_PTR index);
    const CString& operator[](INT_PTR index) const { return GetAt(index); }
    CString& operator[](INT_PTR index) { return ElementAt(index); }

    void SetAtGrow(INT_PTR index, LPCSTR element);
    // Both overloads add one CString at the end of the vector.
    INT_PTR Add(LPCSTR element);
    INT_PTR Add(const CString& element);
    INT_PTR Append(const CStringArray& source);
    void Copy(const CStringArray& source);
    void InsertAt(INT_PTR index, LPCSTR element, INT_PTR count = 1);
    void RemoveAt(INT_PTR index, INT_PTR count = 1);

    void Serialize(CArchive& ar) override;

private:
    std::vector<CString> m_items;
};

// Lists. A POSITION stays valid until its element is removed. Removing at a NULL position, or
// getting from an empty list's head or tail, is a programming error (ASSERT).
class CPtrList : public CObject
{
    DECLARE_DYNAMIC(CPtrList)
public:
    CPtrList() = default;
    ~CPtrList() override;
    // Copying is deleted because a member-wise copy would give two lists the same raw head and
    // tail node pointers.
    CPtrList(const CPtrList&) = delete;
    CPtrList& operator=(const CPtrList&) = delete;

    INT_PTR GetCount() const { return m_count; }
    INT_PTR GetSize() const { return m_count; }
    BOOL IsEmpty() const { return m_count == 0; }

    // The non-const form returns a reference, so the head element can be replaced in place without
    // a SetAt.
    void*& GetHead();
    void* GetHead() const;
    void*& GetTail();
    void* GetTail() const;
    void* RemoveHead();
    void* RemoveTail();
    POSITION AddHead(void* element);
    POSITION AddTail(void* element);
    void AddHead(CPtrList* list);
    void AddTail(CPtrList* list);
    void RemoveAll();

    POSITION GetHeadPosition() const;
    POSITION GetTailPosition() const;
    void*& GetNext(POSITION& position);             // returns the element, advances position
    void* GetNext(POSITION& position) const;
    void*& GetPrev(POSITION& position);
    void* GetPrev(POSITION& position) const;
    void*& GetAt(POSITION position);
    void* GetAt(POSITION position) const;
    void SetAt(POSITION position, void* element);
    void RemoveAt(POSITION position);
    POSITION InsertBefore(POSITION position, void* element);
    POSITION InsertAfter(POSITION position, void* element);
    POSITION Find(void* element, POSITION startAfter = nullptr) const;
    POSITION FindIndex(INT_PTR index) const;        // NULL when out of range

private:
    // A doubly linked node: next and prev let GetNext and GetPrev walk both ways from any
    // position.
    struct Node
    {
        Node* next;
        Node* prev;
        void* data;
    };
    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    // The count is kept beside the nodes, so GetCount, GetSize and IsEmpty return it without
    // walking the list.
    INT_PTR m_count = 0;
};

// Each call is forwarded to the inner CPtrList, with CObject* stored as void* and cast back when
// read.
class CObList : public CObject
{
    DECLARE_DYNAMIC(CObList)
public:
    CObList() = default;
    ~CObList() override = default;

    INT_PTR GetCount() const { return m_list.GetCount(); }
    INT_PTR GetSize() const { return m_list.GetCount(); }
    BOOL IsEmpty() const { return m_list.IsEmpty(); }

    CObject*& GetHead() { return reinterpret_cast<CObject*&>(m_list.GetHead()); }
    CObject* GetHead() const { return static_cast<CObject*>(m_list.GetHead()); }
    CObject*& GetTail() { return reinterpret_cast<CObject*&>(m_list.GetTail()); }
    CObject* GetTail() const { return static_cast<CObject*>(m_list.GetTail()); }
    CObject* RemoveHead() { return static_cast<CObject*>(m_list.RemoveHead()); }
    CObject* RemoveTail() { return static_cast<CObject*>(m_list.RemoveTail()); }
    POSITION AddHead(CObject* element) { return m_list.AddHead(element); }
    POSITION AddTail(CObject* element) { return m_list.AddTail(element); }
    // Hands the other list's inner CPtrList to CPtrList::AddHead, so it has the same effect on
    // both lists as the pointer form.
    void AddHead(CObList* list) { m_list.AddHead(&list->m_list); }
    void AddTail(CObList* list) { m_list.AddTail(&list->m_list); }
    void RemoveAll() { m_list.RemoveAll(); }

    POSITION GetHeadPosition() const { return m_list.GetHeadPosition(); }
    POSITION GetTailPosition() const { return m_list.GetTailPosition(); }
    // Like CObArray::ElementAt, it reinterprets the node's void* slot so a CObject* can be
    // assigned through the result.
    CObject*& GetNext(POSITION& position) { return reinterpret_cast<CObject*&>(m_list.GetNext(position)); }
    CObject* GetNext(POSITION& position) const { return static_cast<CObject*>(m_list.GetNext(position)); }
    CObject*& GetPrev(POSITION& position) { return reinterpret_cast<CObject*&>(m_list.GetPrev(position)); }
    CObject* GetPrev(POSITION& position) const { return static_cast<CObject*>(m_list.GetPrev(position)); }
    CObject*& GetAt(POSITION position) { return reinterpret_cast<CObject*&>(m_list.GetAt(position)); }
    CObject* GetAt(POSITION position) const { return static_cast<CObject*>(m_list.GetAt(position)); }
    void SetAt(POSITION position, CObject* element) { m_list.SetAt(position, element); }
    void RemoveAt(POSITION position) { m_list.RemoveAt(position); }
    POSITION InsertBefore(POSITION position, CObject* element) { return m_list.InsertBefore(position, element); }
    POSITION InsertAfter(POSITION position, CObject* element) { return m_list.InsertAfter(position, element); }
    POSITION Find(CObject* element, POSITION startAfter = nullptr) const { return m_list.Find(element, startAfter); }
    POSITION FindIndex(INT_PTR index) const { return m_list.FindIndex(index); }

private:
    CPtrList m_list;
};

// A list of texts; it owns its CString values (not pointers).
class CStringList : public CObject
{
    DECLARE_DYNAMIC(CStringList)
public:
    CStringList() = default;
    ~CStringList() override;
    CStringList(const CStringList&) = delete;
    CStringList& operator=(const CStringList&) = delete;

    INT_PTR GetCount() const { return m_list.GetCount(); }
    INT_PTR GetSize() const { return m_list.GetCount(); }
    BOOL IsEmpty() const { return m_list.IsEmpty(); }

    CString& GetHead();
    const CString& GetHead() const;
    CString& GetTail();
    const CString& GetTail() const;
    // Returned by value, since the element is removed from the list and no longer stays valid to
    // refer to.
    CString RemoveHead();
    CString RemoveTail();
    POSITION AddHead(LPCSTR element);
    POSITION AddTail(LPCSTR element);
    void AddHead(CStringList* list);
    void AddTail(CStringList* list);
    void RemoveAll();

    // Positions come from the inner CPtrList, so GetNext, GetAt and RemoveAt take them back
    // through the same list.
    POSITION GetHeadPosition() const { return m_list.GetHeadPosition(); }
    POSITION GetTailPosition() const { return m_list.GetTailPosition(); }
    CString& GetNext(POSITION& position);
    const CString& GetNext(POSITION& position) const;
    CString& GetPrev(POSITION& position);
    const CString& GetPrev(POSITION& position) const;
    CString& GetAt(POSITION position);
    const CString& GetAt(POSITION position) const;
    void SetAt(POSITION position, LPCSTR element);
    void RemoveAt(POSITION position);
    POSITION InsertBefore(POSITION position, LPCSTR element);
    POSITION InsertAfter(POSITION position, LPCSTR element);
    // Exact (case-sensitive) match after `startAfter`.
    POSITION Find(LPCSTR element, POSITION startAfter = nullptr) const;
    // Forwarded unchanged, so an index outside the list gives NULL as in CPtrList.
    POSITION FindIndex(INT_PTR index) const { return m_list.FindIndex(index); }

    void Serialize(CArchive& ar) override;

private:
    CPtrList m_list;   // of heap CString objects
};
