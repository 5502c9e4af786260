// Arrays and lists.
#include "afxcoll.h"

IMPLEMENT_DYNAMIC(CPtrArray, CObject)
IMPLEMENT_DYNAMIC(CObArray, CObject)
IMPLEMENT_DYNAMIC(CStringArray, CObject)
IMPLEMENT_DYNAMIC(CPtrList, CObject)
IMPLEMENT_DYNAMIC(CObList, CObject)
IMPLEMENT_DYNAMIC(CStringList, CObject)

// ---- CPtrArray, CStringArray --------------------------------------------------------------------

// Both arrays keep their elements in a vector and treat indexes alike.
namespace
{
// A negative size fails the debug ASSERT and is treated as zero otherwise. Growth fills new slots
// with default values: null pointers or empty strings.
template <class T> void ResizeItems(std::vector<T>& items, INT_PTR newSize)
{
    ASSERT(newSize >= 0);
    items.resize(static_cast<size_t>(newSize < 0 ? 0 : newSize), T());
}

// Besides the debug ASSERT, vector::at throws std::out_of_range for a bad index in every build.
template <class T> T& ItemAt(std::vector<T>& items, INT_PTR index)
{
    ASSERT(index >= 0 && index < static_cast<INT_PTR>(items.size()));
    return items.at(static_cast<size_t>(index));
}

template <class T> const T& ItemAt(const std::vector<T>& items, INT_PTR index)
{
    ASSERT(index >= 0 && index < static_cast<INT_PTR>(items.size()));
    return items.at(static_cast<size_t>(index));
}

// Writing past the end grows the array to index + 1 first. Example: size 2, SetAtGrow(5, x) gives
// size 6, with slots 2 to 4 defaulted and x at 5.
template <class T> void SetItemGrow(std::vector<T>& items, INT_PTR index, const T& element)
{
    ASSERT(index >= 0);
    if (index >= static_cast<INT_PTR>(items.size()))
        ResizeItems(items, index + 1);
    items[static_cast<size_t>(index)] = element;
}

// Returns the index of the first appended element; an array may be appended to itself.
template <class T> INT_PTR AppendItems(std::vector<T>& items, const std::vector<T>& source)
{
    // The result is the old size, the index of the first appended element. The source is copied
    // first because inserting a vector's own range into itself could reallocate under the
    // iterators.
    INT_PTR first = static_cast<INT_PTR>(items.size());
    std::vector<T> copy(source);
    items.insert(items.end(), copy.begin(), copy.end());
    return first;
}

// A count of zero or less does nothing. An index past the end first pads the array to that index,
// so the new elements start exactly there. Example: size 3, InsertAt(5, e, 2) pads to 5 and puts e
// at 5 and 6, giving size 7.
template <class T> void InsertItems(std::vector<T>& items, INT_PTR index, const T& element, INT_PTR count)
{
    ASSERT(index >= 0 && count >= 0);
    if (count <= 0)
        return;
    if (index > static_cast<INT_PTR>(items.size()))
        ResizeItems(items, index);
    items.insert(items.begin() + index, static_cast<size_t>(count), element);
}

// In release builds bad arguments are clamped rather than rejected: a start outside the array does
// nothing, and an overlong count is trimmed. Example: size 4, RemoveAt(2, 5) removes slots 2 and
// 3.
template <class T> void RemoveItems(std::vector<T>& items, INT_PTR index, INT_PTR count)
{
    const INT_PTR size = static_cast<INT_PTR>(items.size());
    ASSERT(index >= 0 && count >= 0 && index + count <= size);
    if (index < 0 || count <= 0 || index >= size)
        return;
    if (index + count > size)
        count = size - index;
    items.erase(items.begin() + index, items.begin() + index + count);
}
} // namespace

// The second argument, a growth step, is ignored because the vector manages its own capacity.
void CPtrArray::SetSize(INT_PTR newSize, INT_PTR) { ResizeItems(m_items, newSize); }
void* CPtrArray::GetAt(INT_PTR index) const { return ItemAt(m_items, index); }
void CPtrArray::SetAt(INT_PTR index, void* element) { ItemAt(m_items, index) = element; }
void*& CPtrArray::ElementAt(INT_PTR index) { return ItemAt(m_items, index); }
void CPtrArray::SetAtGrow(INT_PTR index, void* element) { SetItemGrow(m_items, index, element); }

INT_PTR CPtrArray::Add(void* element)
{
    m_items.push_back(element);
    // Returns the new element's index, which equals the size before the push.
    return GetSize() - 1;
}

INT_PTR CPtrArray::Append(const CPtrArray& source) { return AppendItems(m_items, source.m_items); }

void CPtrArray::Copy(const CPtrArray& source)
{
    // Copying an array onto itself is skipped as a no-op.
    if (&source != this)
        m_items = source.m_items;
}

void CPtrArray::InsertAt(INT_PTR index, void* element, INT_PTR count) { InsertItems(m_items, index, element, count); }

void CPtrArray::InsertAt(INT_PTR startIndex, const CPtrArray* source)
{
    ASSERT(source && startIndex >= 0);
    if (!source || source->IsEmpty())
        return;
    // The source is copied first so an array can be inserted into itself. A start past the end
    // pads with nulls, as InsertItems does.
    std::vector<void*> copy(source->m_items);
    if (startIndex > GetSize())
        SetSize(startIndex);
    m_items.insert(m_items.begin() + startIndex, copy.begin(), copy.end());
}

void CPtrArray::RemoveAt(INT_PTR index, INT_PTR count) { RemoveItems(m_items, index, count); }

void CStringArray::SetSize(INT_PTR newSize, INT_PTR) { ResizeItems(m_items, newSize); }
const CString& CStringArray::GetAt(INT_PTR index) const { return ItemAt(m_items, index); }
void CStringArray::SetAt(INT_PTR index, LPCSTR element) { ItemAt(m_items, index) = element; }
CString& CStringArray::ElementAt(INT_PTR index) { return ItemAt(m_items, index); }
// The text is copied into a CString before the shared helper stores it.
void CStringArray::SetAtGrow(INT_PTR index, LPCSTR element) { SetItemGrow(m_items, index, CString(element)); }

INT_PTR CStringArray::Add(LPCSTR element)
{
    m_items.emplace_back(element);
    return GetSize() - 1;
}

INT_PTR CStringArray::Add(const CString& element)
{
    m_items.push_back(element);
    return GetSize() - 1;
}

INT_PTR CStringArray::Append(const CStringArray& source) { return AppendItems(m_items, source.m_items); }

void CStringArray::Copy(const CStringArray& source)
{
    if (&source != this)
        m_items = source.m_items;
}

void CStringArray::InsertAt(INT_PTR index, LPCSTR element, INT_PTR count)
{
    InsertItems(m_items, index, CString(element), count);
}

void CStringArray::RemoveAt(INT_PTR index, INT_PTR count) { RemoveItems(m_items, index, count); }

// The layout is a DWORD count followed by each string in order. Loading discards the current
// contents and then reads exactly count strings.
void CStringArray::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
    {
        ar << static_cast<DWORD>(m_items.size());
        for (const CString& s : m_items)
            ar << s;
    }
    else
    {
        DWORD count;
        ar >> count;
        m_items.clear();
        for (DWORD i = 0; i < count; ++i)
            m_items.push_back(ar.ReadCString());
    }
}

// ---- CPtrList ------------------------------------------------------------------------------------

CPtrList::~CPtrList()
{
    // Only the nodes are freed; the pointers they hold are not deleted.
    RemoveAll();
}

void*& CPtrList::GetHead()
{
    // The list must not be empty, because this reference overload has nothing to fall back to. The
    // const overload returns null instead in release builds.
    ASSERT(m_head);
    return m_head->data;
}

void* CPtrList::GetHead() const
{
    ASSERT(m_head);
    return m_head ? m_head->data : nullptr;
}

void*& CPtrList::GetTail()
{
    ASSERT(m_tail);
    return m_tail->data;
}

void* CPtrList::GetTail() const
{
    ASSERT(m_tail);
    return m_tail ? m_tail->data : nullptr;
}

void* CPtrList::RemoveHead()
{
    ASSERT(m_head);
    if (!m_head)
        return nullptr;
    void* data = m_head->data;
    // The data is read before RemoveAt deletes the node that holds it.
    RemoveAt(reinterpret_cast<POSITION>(m_head));
    return data;
}

void* CPtrList::RemoveTail()
{
    ASSERT(m_tail);
    if (!m_tail)
        return nullptr;
    void* data = m_tail->data;
    RemoveAt(reinterpret_cast<POSITION>(m_tail));
    return data;
}

POSITION CPtrList::AddHead(void* element)
{
    // Node fields are in the order next, prev, data. On an empty list the new node is both head
    // and tail.
    Node* node = new Node{m_head, nullptr, element};
    if (m_head)
        m_head->prev = node;
    else
        m_tail = node;
    m_head = node;
    ++m_count;
    return reinterpret_cast<POSITION>(node);
}

POSITION CPtrList::AddTail(void* element)
{
    Node* node = new Node{nullptr, m_tail, element};
    if (m_tail)
        m_tail->next = node;
    else
        m_head = node;
    m_tail = node;
    ++m_count;
    return reinterpret_cast<POSITION>(node);
}

void CPtrList::AddHead(CPtrList* list)
{
    ASSERT(list && list != this);
    if (!list || list == this)
        return;
    // Walking the source from its tail while adding each at the head keeps the source's order.
    // Example: [a, b] added to [x] gives [a, b, x]. Adding a list to itself is rejected, because
    // the walk would keep reaching the nodes it adds.
    for (Node* n = list->m_tail; n; n = n->prev)
        AddHead(n->data);
}

void CPtrList::AddTail(CPtrList* list)
{
    ASSERT(list && list != this);
    if (!list || list == this)
        return;
    // Walking from the head and appending keeps order; the self case is refused for the same
    // reason as AddHead.
    for (Node* n = list->m_head; n; n = n->next)
        AddTail(n->data);
}

void CPtrList::RemoveAll()
{
    Node* n = m_head;
    while (n)
    {
        // The next pointer is saved before the node is deleted; the data pointers are left to
        // their owners.
        Node* next = n->next;
        delete n;
        n = next;
    }
    m_head = m_tail = nullptr;
    m_count = 0;
}

POSITION CPtrList::GetHeadPosition() const
{
    return reinterpret_cast<POSITION>(m_head);
}

POSITION CPtrList::GetTailPosition() const
{
    return reinterpret_cast<POSITION>(m_tail);
}

// Returns the current element and advances the position; a null position after the tail ends the
// usual while-loop iteration.
void*& CPtrList::GetNext(POSITION& position)
{
    Node* node = reinterpret_cast<Node*>(position);
    ASSERT(node);
    position = reinterpret_cast<POSITION>(node->next);
    return node->data;
}

void* CPtrList::GetNext(POSITION& position) const
{
    // The const overloads reuse the non-const ones through const_cast; they only read and move the
    // position.
    return const_cast<CPtrList*>(this)->GetNext(position);
}

void*& CPtrList::GetPrev(POSITION& position)
{
    Node* node = reinterpret_cast<Node*>(position);
    ASSERT(node);
    position = reinterpret_cast<POSITION>(node->prev);
    return node->data;
}

void* CPtrList::GetPrev(POSITION& position) const
{
    return const_cast<CPtrList*>(this)->GetPrev(position);
}

void*& CPtrList::GetAt(POSITION position)
{
    ASSERT(position);
    return reinterpret_cast<Node*>(position)->data;
}

void* CPtrList::GetAt(POSITION position) const
{
    return const_cast<CPtrList*>(this)->GetAt(position);
}

void CPtrList::SetAt(POSITION position, void* element)
{
    ASSERT(position);
    reinterpret_cast<Node*>(position)->data = element;
}

// Unlinking updates head or tail when the node is at an end. The position is invalid afterwards.
void CPtrList::RemoveAt(POSITION position)
{
    Node* node = reinterpret_cast<Node*>(position);
    ASSERT(node);
    if (!node)
        return;
    if (node->prev)
        node->prev->next = node->next;
    else
        m_head = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        m_tail = node->prev;
    delete node;
    --m_count;
}

POSITION CPtrList::InsertBefore(POSITION position, void* element)
{
    Node* at = reinterpret_cast<Node*>(position);
    // A null position inserts at the head; InsertAfter with a null position appends at the tail
    // instead.
    if (!at)
        return AddHead(element);
    Node* node = new Node{at, at->prev, element};
    if (at->prev)
        at->prev->next = node;
    else
        m_head = node;
    at->prev = node;
    ++m_count;
    return reinterpret_cast<POSITION>(node);
}

POSITION CPtrList::InsertAfter(POSITION position, void* element)
{
    Node* at = reinterpret_cast<Node*>(position);
    if (!at)
        return AddTail(element);
    Node* node = new Node{at->next, at, element};
    if (at->next)
        at->next->prev = node;
    else
        m_tail = node;
    at->next = node;
    ++m_count;
    return reinterpret_cast<POSITION>(node);
}

POSITION CPtrList::Find(void* element, POSITION startAfter) const
{
    // The search starts after startAfter, or at the head when it is null, and compares pointer
    // values only. It returns null when nothing matches.
    Node* n = startAfter ? reinterpret_cast<Node*>(startAfter)->next : m_head;
    for (; n; n = n->next)
        if (n->data == element)
            return reinterpret_cast<POSITION>(n);
    return nullptr;
}

POSITION CPtrList::FindIndex(INT_PTR index) const
{
    // Out-of-range indexes give null; otherwise the walk from the head takes index steps. Example:
    // index 2 gives the third node.
    if (index < 0 || index >= m_count)
        return nullptr;
    Node* n = m_head;
    while (index-- > 0)
        n = n->next;
    return reinterpret_cast<POSITION>(n);
}

// ---- CStringList ---------------------------------------------------------------------------------

namespace
{
CString& Text(void* p)
{
    // Each inner-list entry is a heap-allocated CString owned by the CStringList. Elements are
    // allocated when added and deleted when removed.
    return *static_cast<CString*>(p);
}
} // namespace

CStringList::~CStringList()
{
    RemoveAll();
}

CString& CStringList::GetHead()
{
    // The list must not be empty.
    return Text(m_list.GetHead());
}

const CString& CStringList::GetHead() const
{
    return Text(m_list.GetHead());
}

CString& CStringList::GetTail()
{
    return Text(m_list.GetTail());
}

const CString& CStringList::GetTail() const
{
    return Text(m_list.GetTail());
}

CString CStringList::RemoveHead()
{
    // The string is copied out before its heap object is deleted. Like GetHead, this requires a
    // non-empty list.
    CString* p = static_cast<CString*>(m_list.RemoveHead());
    CString value(*p);
    delete p;
    return value;
}

CString CStringList::RemoveTail()
{
    CString* p = static_cast<CString*>(m_list.RemoveTail());
    CString value(*p);
    delete p;
    return value;
}

POSITION CStringList::AddHead(LPCSTR element)
{
    return m_list.AddHead(new CString(element));
}

POSITION CStringList::AddTail(LPCSTR element)
{
    return m_list.AddTail(new CString(element));
}

void CStringList::AddHead(CStringList* list)
{
    ASSERT(list && list != this);
    if (!list || list == this)
        return;
    // Each string is passed as text and allocated afresh, so the two lists never share CString
    // objects; walking backwards keeps the source's order.
    for (POSITION p = list->GetTailPosition(); p;)
        AddHead(list->GetPrev(p));
}

void CStringList::AddTail(CStringList* list)
{
    ASSERT(list && list != this);
    if (!list || list == this)
        return;
    for (POSITION p = list->GetHeadPosition(); p;)
        AddTail(list->GetNext(p));
}

void CStringList::RemoveAll()
{
    // The strings are deleted while the nodes still hold them; the inner RemoveAll afterwards
    // frees only the nodes.
    for (POSITION p = m_list.GetHeadPosition(); p;)
        delete static_cast<CString*>(m_list.GetNext(p));
    m_list.RemoveAll();
}

CString& CStringList::GetNext(POSITION& position)
{
    return Text(m_list.GetNext(position));
}

const CString& CStringList::GetNext(POSITION& position) const
{
    return Text(m_list.GetNext(position));
}

CString& CStringList::GetPrev(POSITION& position)
{
    return Text(m_list.GetPrev(position));
}

const CString& CStringList::GetPrev(POSITION& position) const
{
    return Text(m_list.GetPrev(position));
}

CString& CStringList::GetAt(POSITION position)
{
    return Text(m_list.GetAt(position));
}

const CString& CStringList::GetAt(POSITION position) const
{
    return Text(m_list.GetAt(position));
}

void CStringList::SetAt(POSITION position, LPCSTR element)
{
    // Assigns into the existing heap string instead of allocating a new one.
    Text(m_list.GetAt(position)) = element;
}

void CStringList::RemoveAt(POSITION position)
{
    // The string is deleted through the still-linked node before the node is unlinked and freed.
    delete static_cast<CString*>(m_list.GetAt(position));
    m_list.RemoveAt(position);
}

POSITION CStringList::InsertBefore(POSITION position, LPCSTR element)
{
    return m_list.InsertBefore(position, new CString(element));
}

POSITION CStringList::InsertAfter(POSITION position, LPCSTR element)
{
    return m_list.InsertAfter(position, new CString(element));
}

POSITION CStringList::Find(LPCSTR element, POSITION startAfter) const
{
    POSITION p = startAfter;
    // With startAfter given, GetNext is called only to move p past that element.
    if (p)
        m_list.GetNext(p);
    else
        p = m_list.GetHeadPosition();
    while (p)
    {
        // The position is saved because GetNext advances p before the comparison. Matching uses
        // CString equality on contents, unlike CPtrList::Find, which compares pointers.
        POSITION here = p;
        if (Text(m_list.GetNext(p)) == element)
            return here;
    }
    return nullptr;
}

void CStringList::Serialize(CArchive& ar)
{
    if (ar.IsStoring())
    {
        // Uses the same count-then-strings layout as CStringArray::Serialize. Loading clears the
        // list first and appends in stored order.
        ar << static_cast<DWORD>(GetCount());
        for (POSITION p = GetHeadPosition(); p;)
            ar << GetNext(p);
    }
    else
    {
        DWORD count;
        ar >> count;
        RemoveAll();
        for (DWORD i = 0; i < count; ++i)
            AddTail(ar.ReadCString());
    }
}
