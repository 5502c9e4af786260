// ItemList and StringArrayAdd: order of items, growth, what the list frees and what it leaves to
// the owner, and the operations it carries for embedding owners.
#include "core/itemlist.h"
#include "core/ptrarray.h"
#include <gtest/gtest.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace knapi;

namespace {

// Snapshots the list in index order through ItemListGet, so a whole list can be compared against
// an expected vector in one assertion.
std::vector<void*> Items(ItemList* list)
{
    std::vector<void*> items;
    for (uint32_t i = 0; i < list->count; i++) items.push_back(ItemListGet(list, i));
    return items;
}

// Records what the list hands to its free-item operation.
std::vector<void*>* g_freed = nullptr;
// Pushes each item it receives onto the vector g_freed points at; a test must set g_freed before
// the list can call this and reset it to null afterwards.
void RecordFree(void* item) { g_freed->push_back(item); }

// Counts calls to CountingFreeBlock, so a test can check that exactly one block went back through
// the list's freeBlock operation.
int g_blocksFreed = 0;
// Counts the block, then still frees it with the C runtime, so the copy made by ItemListAppendCopy
// is not leaked.
void CountingFreeBlock(void* block)
{
    g_blocksFreed++;
    free(block);
}

// Installed as the list's append operation, it refuses every item and drives ItemListAppendCopy
// down its failure path.
bool RefuseAppend(ItemList*, void*) { return false; }

} // namespace

TEST(RuntimeItemList, InitPreparesAnEmptyList)
{
    ItemList list;
    // Fills every byte with 0xCC so the expectations below prove ItemListInit writes each field
    // itself rather than finding it already zero.
    memset(&list, 0xCC, sizeof list);
    ASSERT_TRUE(ItemListInit(&list, sizeof list, 16, 16));
    EXPECT_EQ(list.size, sizeof list);
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.capacity, 16u);
    EXPECT_EQ(list.step, 16u);
    ASSERT_NE(list.items, nullptr);
    // Reading at index 0 of an empty list yields null instead of reading outside the list.
    EXPECT_EQ(ItemListGet(&list, 0), nullptr);
    int x;
    // Find reports a missing item by returning the count, which is 0 here.
    EXPECT_EQ(ItemListFind(&list, &x), 0u);
    // destroy runs through the pointer Init installed and leaves items null and capacity 0, the
    // state the embedding test relies on to initialise again.
    list.destroy(&list);
    EXPECT_EQ(list.items, nullptr);
    EXPECT_EQ(list.capacity, 0u);
}

TEST(RuntimeItemList, InsertRemoveAndFindKeepOrder)
{
    // Only the six distinct addresses matter; the list stores pointers, so the ints stay
    // uninitialised.
    int v[6];
    ItemList list;
    ItemListInit(&list, sizeof list, 16, 16);
    for (int i = 0; i < 3; i++) ASSERT_TRUE(list.append(&list, &v[i]));
    EXPECT_EQ(Items(&list), (std::vector<void*>{&v[0], &v[1], &v[2]}));

    struct Step {
        const char* label;
        void (*apply)(ItemList*, int*);
        // Indexes into v; the loop turns them into addresses before comparing.
        std::vector<int> expected; // indexes into v
    } steps[] = {
        {"insert in the middle", [](ItemList* l, int* v) { EXPECT_TRUE(ItemListInsert(l, 1, &v[3])); }, {0, 3, 1, 2}},
        {"insert at the front", [](ItemList* l, int* v) { EXPECT_TRUE(ItemListInsert(l, 0, &v[4])); }, {4, 0, 3, 1, 2}},
        {"insert beyond the count is ignored but succeeds",
         [](ItemList* l, int* v) { EXPECT_TRUE(ItemListInsert(l, l->count + 1, &v[5])); }, {4, 0, 3, 1, 2}},
        {"insert at the count appends", [](ItemList* l, int* v) { EXPECT_TRUE(ItemListInsert(l, l->count, &v[5])); },
         {4, 0, 3, 1, 2, 5}},
        {"remove in the middle", [](ItemList* l, int*) { l->removeAt(l, 2); }, {4, 0, 1, 2, 5}},
        {"remove beyond the count", [](ItemList* l, int*) { l->removeAt(l, 9); }, {4, 0, 1, 2, 5}},
        {"set overwrites", [](ItemList* l, int* v) { EXPECT_TRUE(l->set(l, 0, &v[3])); }, {3, 0, 1, 2, 5}},
        {"set with no item does nothing", [](ItemList* l, int*) { l->set(l, 0, nullptr); }, {3, 0, 1, 2, 5}},
        {"set beyond the count appends", [](ItemList* l, int* v) { EXPECT_TRUE(l->set(l, 40, &v[4])); },
         {3, 0, 1, 2, 5, 4}},
        {"remove the last", [](ItemList* l, int*) { l->removeAt(l, l->count - 1); }, {3, 0, 1, 2, 5}},
    };
    // All steps act on one list in table order, each starting from the state the previous one
    // left, so moving or removing a row changes every later expectation.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.label);
        s.apply(&list, v);
        std::vector<void*> expected;
        for (int i : s.expected) expected.push_back(&v[i]);
        EXPECT_EQ(Items(&list), expected);
        // Index count is one past the last item and must read as null.
        EXPECT_EQ(ItemListGet(&list, list.count), nullptr);
        // The slot freed by a removal holds no stale pointer.
        if (list.count < list.capacity) {
            // Checked only while count < capacity, since items[count] otherwise lies outside the
            // block.
            EXPECT_EQ(list.items[list.count], nullptr);
        }
    }
    // find gives the index of the matching pointer: after the steps the list is {3, 0, 1, 2, 5},
    // so v[1] sits at index 2.
    EXPECT_EQ(list.find(&list, &v[1]), 2u);
    EXPECT_EQ(list.find(&list, &v[4]), list.count); // absent
    // Destroy passes each remaining item to freeItem, as the AppendCopy test relies on, so the
    // operation is cleared first.
    list.freeItem = nullptr;                        // the items are on the stack
    list.destroy(&list);
}

TEST(RuntimeItemList, GrowsByItsStepAndNeverShrinksBelowTheCount)
{
    ItemList list;
    // Initial capacity 2, growth step 3.
    ItemListInit(&list, sizeof list, 2, 3);
    std::vector<int> v(9);
    std::vector<uint32_t> capacities;
    for (int& x : v) {
        ASSERT_TRUE(ItemListAppend(&list, &x));
        capacities.push_back(list.capacity);
    }
    // Growth happens only when an append finds count equal to capacity: the third append lifts 2
    // to 5, the sixth 5 to 8, the ninth 8 to 11.
    EXPECT_EQ(capacities, (std::vector<uint32_t>{2, 2, 5, 5, 5, 8, 8, 8, 11}));
    for (size_t i = 0; i < v.size(); i++) EXPECT_EQ(ItemListGet(&list, static_cast<uint32_t>(i)), &v[i]);

    // Asking for capacity 1 while 9 items are held shrinks the block only down to the count, 9,
    // and every item survives.
    EXPECT_TRUE(ItemListResize(&list, 1));
    EXPECT_EQ(list.capacity, 9u);
    EXPECT_EQ(ItemListGet(&list, 8), &v[8]);
    list.freeItem = nullptr;
    ItemListDestroy(&list);
}

TEST(RuntimeItemList, StepOfZeroStillMakesRoom)
{
    // A list set up without a capacity or a step must grow all the same, not store past its block.
    ItemList list;
    // Both capacity and step are 0, so the first append starts from an empty block.
    ItemListInit(&list, sizeof list, 0, 0);
    int v[3];
    for (int& x : v) ASSERT_TRUE(ItemListAppend(&list, &x));
    EXPECT_EQ(Items(&list), (std::vector<void*>{&v[0], &v[1], &v[2]}));
    // Only a lower bound is checked, since this test fixes no amount of growth for a zero step.
    EXPECT_GE(list.capacity, 3u);
    list.freeItem = nullptr;
    ItemListDestroy(&list);
}

TEST(RuntimeItemList, ClearFreesItemsInOrderAndKeepsTheBlock)
{
    ItemList list;
    ItemListInit(&list, sizeof list, 16, 16);
    std::vector<void*> freed;
    g_freed = &freed;
    list.freeItem = RecordFree;
    int v[3];
    for (int& x : v) ItemListAppend(&list, &x);
    // Kept to prove that Clear reuses the same block rather than freeing it and allocating again.
    void** block = list.items;
    ItemListClear(&list);
    // Items reach freeItem in index order, from first to last.
    EXPECT_EQ(freed, (std::vector<void*>{&v[0], &v[1], &v[2]}));
    EXPECT_EQ(list.count, 0u);
    EXPECT_EQ(list.items, block);
    EXPECT_EQ(list.capacity, 16u);

    // Without a free-item operation the items are the owner's.
    freed.clear();
    ItemListAppend(&list, &v[0]);
    list.freeItem = nullptr;
    ItemListClear(&list);
    EXPECT_TRUE(freed.empty());
    EXPECT_EQ(list.count, 0u);
    g_freed = nullptr;
    ItemListDestroy(&list);
}

TEST(RuntimeItemList, ClearReachesEveryItemOfALongList)
{
    // Beyond 65535 items, where a 16-bit index would wrap and never end.
    ItemList list;
    ItemListInit(&list, sizeof list, 16, 16);
    // A larger step keeps 70000 appends to fewer than twenty growths instead of thousands.
    list.step = 4096;
    std::vector<void*> freed;
    g_freed = &freed;
    list.freeItem = RecordFree;
    // Static, so the 70000 bytes stay off the stack; each char supplies one distinct address.
    static char items[70000];
    for (char& c : items) ASSERT_TRUE(ItemListAppend(&list, &c));
    ItemListClear(&list);
    // Fewer than 70000 calls would show a loop that stopped or wrapped early.
    EXPECT_EQ(freed.size(), sizeof items);
    EXPECT_EQ(freed.back(), &items[sizeof items - 1]);
    g_freed = nullptr;
    ItemListDestroy(&list);
}

TEST(RuntimeItemList, AppendCopyOwnsItsCopy)
{
    ItemList list;
    ItemListInit(&list, sizeof list, 16, 16);
    char data[] = "record";
    ASSERT_TRUE(list.appendCopy(&list, sizeof data, data));
    // Changing the source after the append shows the list keeps its own 7-byte copy, terminator
    // included.
    data[0] = 'X';
    ASSERT_EQ(list.count, 1u);
    EXPECT_STREQ(static_cast<char*>(ItemListGet(&list, 0)), "record");
    ItemListDestroy(&list); // frees the copy through the heap's free

    // When the list's append refuses, the copy goes back to the heap.
    ItemListInit(&list, sizeof list, 16, 16);
    // ItemListAppendCopy goes through the list's append pointer, so this refusal reaches it, and
    // the copy then goes to freeBlock exactly once.
    list.append = RefuseAppend;
    list.freeBlock = CountingFreeBlock;
    g_blocksFreed = 0;
    EXPECT_FALSE(ItemListAppendCopy(&list, sizeof data, data));
    EXPECT_EQ(g_blocksFreed, 1);
    EXPECT_EQ(list.count, 0u);
    ItemListDestroy(&list);
}

TEST(RuntimeItemList, EmbeddedAtTheHeadOfALargerStructure)
{
    struct Owner {
        ItemList list;
        int extra;
    } owner;
    owner.extra = 99;
    // Takes the owner's whole size: it records that size, zeroes the bytes past the ItemList
    // (extra drops from 99 to 0) and leaves items null.
    ItemListInitHeader(&owner.list, sizeof owner);
    EXPECT_EQ(owner.list.size, sizeof owner);
    EXPECT_EQ(owner.extra, 0);
    EXPECT_EQ(owner.list.items, nullptr);
    owner.list.destroy(&owner.list); // a no-op before the list is initialised

    owner.extra = 7;
    // Init also clears the owner's trailing fields, so an owner must set its own fields only after
    // this call.
    ItemListInit(&owner.list, sizeof owner, 4, 4);
    EXPECT_EQ(owner.extra, 0);
    int x;
    EXPECT_TRUE(owner.list.append(&owner.list, &x));
    owner.list.freeItem = nullptr;
    owner.list.destroy(&owner.list);

    // Destroyed lists may be initialised again.
    EXPECT_TRUE(ItemListInit(&owner.list, sizeof owner, 4, 4));
    EXPECT_EQ(owner.list.count, 0u);
    owner.list.destroy(&owner.list);
}

TEST(RuntimeItemList, StringArrayAddKeepsCopies)
{
    PtrArray array;
    PtrArrayInit(&array);
    char text[16];
    for (int i = 0; i < 150; i++) { // past the array's first block
        snprintf(text, sizeof text, "line %d", i);
        // StringArrayAdd returns the new string's index, equal to the count before the add.
        ASSERT_EQ(StringArrayAdd(&array, text), i);
    }
    // Overwriting the source after the adds shows each entry is a separate copy.
    strcpy(text, "changed");
    ASSERT_EQ(array.count, 150);
    EXPECT_STREQ(static_cast<char*>(array.items[0]), "line 0");
    EXPECT_STREQ(static_cast<char*>(array.items[149]), "line 149");
    // An empty string is still stored as a copy and takes index 150.
    EXPECT_EQ(StringArrayAdd(&array, ""), 150);
    EXPECT_STREQ(static_cast<char*>(array.items[150]), "");
    // Each copy is released with free before PtrArrayFree, so the strings are the test's own heap
    // allocations.
    for (int i = 0; i < array.count; i++) free(array.items[i]);
    PtrArrayFree(&array);
}
