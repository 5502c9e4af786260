// Arrays and lists: order, insertion and removal in the middle, copies that share the pointers.
#include "afx.h"

#include <gtest/gtest.h>

namespace
{
// Turns the stored pointers back into integers so that the order can be compared with a vector
// literal.
std::vector<intptr_t> Values(const CPtrArray& a)
{
    std::vector<intptr_t> v;
    for (INT_PTR i = 0; i < a.GetSize(); ++i)
        v.push_back(reinterpret_cast<intptr_t>(a[i]));
    return v;
}

// Makes fake pointers from small integers; the containers only store them and never dereference
// them.
void* P(intptr_t v)
{
    return reinterpret_cast<void*>(v);
}

TEST(CollectionsTest, PtrArrayInsertsRemovesAndCopies)
{
    CPtrArray a;
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(0, a.Add(P(1)));
    EXPECT_EQ(1, a.Add(P(2)));
    a.Add(P(3));
    // Inserts two copies of P(9) at index 1 and shifts the rest up: {1, 2, 3} becomes {1, 9, 9, 2,
    // 3}.
    a.InsertAt(1, P(9), 2);
    EXPECT_EQ((std::vector<intptr_t>{1, 9, 9, 2, 3}), Values(a));
    a.RemoveAt(1, 2);
    EXPECT_EQ((std::vector<intptr_t>{1, 2, 3}), Values(a));
    // Growing to index 5 fills the new indices 3 and 4 with null pointers, taking the size from 3
    // to 6.
    a.SetAtGrow(5, P(6));
    EXPECT_EQ((std::vector<intptr_t>{1, 2, 3, 0, 0, 6}), Values(a));
    EXPECT_EQ(5, a.GetUpperBound());

    // A copy shares the pointers; removing from the copy leaves the original alone.
    CPtrArray copy;
    // Copy duplicates the pointer values, not what they point to, so both arrays hold the same
    // pointers afterwards.
    copy.Copy(a);
    copy.RemoveAt(0);
    EXPECT_EQ(6, a.GetSize());
    EXPECT_EQ(5, copy.GetSize());
    EXPECT_EQ(a[1], copy[0]);
    // Appending the array to itself doubles it from 6 to 12 elements, so the source must be read
    // correctly while the array grows.
    a.Append(a);
    EXPECT_EQ(12, a.GetSize());
    a.RemoveAll();
    EXPECT_EQ(0, a.GetCount());
}

TEST(CollectionsTest, RemovingDuringAWalkLeavesNoGaps)
{
    // The details dialogs drop deletion markers while walking and look at the same index again.
    CPtrArray a;
    for (intptr_t v : {1, -1, 2, -1, -1, 3})
        a.Add(P(v));
    // i only advances when nothing was removed, because RemoveAt shifts the next element into slot
    // i. With the two adjacent -1 values, both are removed at the same index before 3 moves into
    // it.
    for (INT_PTR i = 0; i < a.GetSize();)
    {
        if (reinterpret_cast<intptr_t>(a[i]) < 0)
            a.RemoveAt(i, 1);
        else
            ++i;
    }
    EXPECT_EQ((std::vector<intptr_t>{1, 2, 3}), Values(a));
}

TEST(CollectionsTest, StringArrayKeepsTexts)
{
    CStringArray a;
    a.Add("one");
    a.Add(CString("two"));
    a.InsertAt(0, "zero");
    a.SetAtGrow(4, "four");
    ASSERT_EQ(5, a.GetSize());
    EXPECT_STREQ("zero", a[0]);
    EXPECT_STREQ("two", a.GetAt(2));
    EXPECT_TRUE(a[3].IsEmpty());
    a[3] = "three";
    a.RemoveAt(0);
    EXPECT_STREQ("one", a[0]);
    EXPECT_STREQ("three", a[2]);
}

TEST(CollectionsTest, PtrListWalksBothWaysAndRemovesAtPositions)
{
    CPtrList list;
    list.AddTail(P(2));
    list.AddTail(P(3));
    // AddHead returns the new node's position, which then serves as the anchor for InsertAfter.
    POSITION first = list.AddHead(P(1));
    list.InsertAfter(first, P(15));
    list.InsertBefore(list.GetTailPosition(), P(25));
    std::vector<intptr_t> forward;
    for (POSITION p = list.GetHeadPosition(); p;)
        forward.push_back(reinterpret_cast<intptr_t>(list.GetNext(p)));
    EXPECT_EQ((std::vector<intptr_t>{1, 15, 2, 25, 3}), forward);
    std::vector<intptr_t> backward;
    // GetPrev moves p backwards and leaves it null after the head has been returned.
    for (POSITION p = list.GetTailPosition(); p;)
        backward.push_back(reinterpret_cast<intptr_t>(list.GetPrev(p)));
    EXPECT_EQ((std::vector<intptr_t>{3, 25, 2, 15, 1}), backward);

    POSITION at = list.Find(P(2));
    ASSERT_NE(nullptr, at);
    list.RemoveAt(at);
    EXPECT_EQ(nullptr, list.Find(P(2)));
    EXPECT_EQ(4, list.GetCount());
    EXPECT_EQ(P(1), list.RemoveHead());
    EXPECT_EQ(P(3), list.RemoveTail());
    EXPECT_EQ(P(15), list.GetHead());
    EXPECT_EQ(P(25), list.GetAt(list.FindIndex(1)));
    EXPECT_EQ(nullptr, list.FindIndex(2));
    // FindIndex returns null for indices past either end of the list.
    EXPECT_EQ(nullptr, list.FindIndex(-1));
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(nullptr, list.GetHeadPosition());
}

class Item : public CObject
{
public:
    explicit Item(int v) : value(v) { ++alive; }
    ~Item() override { --alive; }
    int value;
    static int alive;
};
// alive counts Items that have been constructed and not yet destroyed, so zero at the end shows
// every list entry was deleted.
int Item::alive = 0;

TEST(CollectionsTest, ObListOwnersDestroyThroughTheBase)
{
    {
        CObList list;
        for (int i = 0; i < 3; ++i)
            list.AddTail(new Item(i));
        EXPECT_EQ(3, Item::alive);
        EXPECT_EQ(1, static_cast<Item*>(list.GetAt(list.FindIndex(1)))->value);
        // The list does not own its objects; whoever empties it deletes them.
        while (!list.IsEmpty())
            delete list.RemoveHead();
    }
    EXPECT_EQ(0, Item::alive);
}

TEST(CollectionsTest, StringListFindsExactTexts)
{
    CStringList list;
    list.AddTail("b");
    list.AddHead("a");
    list.AddTail("B");
    EXPECT_EQ(3, list.GetCount());
    // Find matches exactly: "B" is found at the tail, not at the earlier "b".
    POSITION p = list.Find("B");
    ASSERT_NE(nullptr, p);
    EXPECT_STREQ("B", list.GetAt(p));
    EXPECT_EQ(nullptr, list.Find("c"));
    // The search starts after the given position, so the "a" at the head is not found.
    EXPECT_EQ(nullptr, list.Find("a", list.GetHeadPosition()));
    EXPECT_STREQ("a", list.RemoveHead());
    list.SetAt(list.GetHeadPosition(), "first");
    EXPECT_STREQ("first", list.GetHead());
    EXPECT_STREQ("B", list.GetTail());
}
} // namespace
