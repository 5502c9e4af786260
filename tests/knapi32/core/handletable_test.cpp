/*
 * Checks the handle table, which gives nonzero 32-bit numbers for pointers and maps them back
 * until they are released. Handle 0 stands for null in both directions, and each HandleFromPointer
 * call yields a fresh number, even for a pointer that already has one.
 */
#include "core/handletable.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <thread>
#include <vector>

using namespace knapi;

TEST(HandleTable, MapsPointersToHandlesAndBack)
{
    int a = 1, b = 2;
    EXPECT_EQ(HandleFromPointer(nullptr), 0u);
    EXPECT_EQ(PointerFromHandle(0), nullptr);
    uint32_t ha = HandleFromPointer(&a);
    uint32_t hb = HandleFromPointer(&b);
    ASSERT_NE(ha, 0u);
    ASSERT_NE(hb, 0u);
    EXPECT_NE(ha, hb);
    EXPECT_EQ(PointerFromHandle(ha), &a);
    EXPECT_EQ(PointerFromHandle(hb), &b);
    ReleaseHandle(ha);
    EXPECT_EQ(PointerFromHandle(ha), nullptr) << "a released handle finds nothing";
    // &a gets a number again after its earlier one was released, and it must differ from ha.
    uint32_t again = HandleFromPointer(&a);
    EXPECT_NE(again, ha) << "a released number is not handed out again at once";
    EXPECT_EQ(PointerFromHandle(0xFFFFFFF0u), nullptr);
    ReleaseHandle(hb);
    ReleaseHandle(again);
}

TEST(HandleTable, ThreadsGetDistinctHandles)
{
    std::vector<uint32_t> handles(4 * 500);
    std::vector<std::thread> threads;
    static int target;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            // Every call passes the same pointer, yet all 2000 results must be distinct; each
            // thread writes its own slots, so the vector needs no lock.
            for (int i = 0; i < 500; i++) handles[t * 500 + i] = HandleFromPointer(&target);
        });
    for (auto& th : threads) th.join();
    // Sorting places any duplicates next to each other, where adjacent_find finds them.
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(std::adjacent_find(handles.begin(), handles.end()), handles.end());
    EXPECT_NE(handles.front(), 0u);
    for (uint32_t h : handles) ReleaseHandle(h);
}
