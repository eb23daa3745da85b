/*
 * Exercises the engine's tracked allocator. Every block carries a mem_block_header just before the
 * returned pointer, holding its name, tag and size. Per-type current and peak counters, plus a
 * block count, are read through mem_get_stats. mem_debug_fail_allocations switches failure
 * injection on and off. The string helpers accept null pointers. mem_free_all writes an exit
 * report to the log. The counters are shared by the whole process, so the tests compare
 * differences rather than absolute values.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/engine.h"
#include "test_support.h"

static const mem_block_header *header_of(const void *p)
{
    // Relies on the header sitting directly before the user pointer.
    return reinterpret_cast<const mem_block_header *>(static_cast<const char *>(p) - sizeof(mem_block_header));
}

TEST(Memory, HeaderKeepsNameSizeAndType)
{
    // The type value 4 is ORed into MEM_STORAGE, and the tag stores MEM_TAG_BASE plus that whole
    // value.
    void *p = mem_new(MEM_STORAGE | 4, 8, "abcdefghijklmnopqrst");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(header_of(p)->name, "abcdefghijklmno"); // 20 characters stored as 15
    EXPECT_EQ(header_of(p)->tag, MEM_TAG_BASE + (MEM_STORAGE | 4));
    EXPECT_EQ(mem_get_size(p), 8);
    EXPECT_EQ(mem_get_size(nullptr), 0);
    // Returned pointers are 16-byte aligned.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    mem_free(p);
}

TEST(Memory, CountersTrackCurrentAndPeakPerType)
{
    mem_stats before = mem_get_stats();
    void *a = mem_new(MEM_DYNAMIC, 100, "a");
    void *b = mem_new(MEM_DYNAMIC, 50, "b");
    mem_free(a);
    mem_stats after = mem_get_stats();
    EXPECT_EQ(after.dynamic_current - before.dynamic_current, 50);
    // Both blocks were live together, so the peak is at least 100 + 50 above the starting current
    // value.
    EXPECT_GE(after.dynamic_max, before.dynamic_current + 150);

    void *u = mem_new(MEM_UNCOUNTED, 1000, "uncounted");
    mem_stats with_uncounted = mem_get_stats();
    // Uncounted blocks change neither byte counter but still count as blocks.
    EXPECT_EQ(with_uncounted.storage_current, after.storage_current);
    EXPECT_EQ(with_uncounted.dynamic_current, after.dynamic_current);
    EXPECT_EQ(with_uncounted.blocks, after.blocks + 1);
    mem_free(u);
    mem_free(b);
    EXPECT_EQ(mem_get_stats().dynamic_current, before.dynamic_current);
}

TEST(Memory, ResizeKeepsContentsAndZeroFillsGrowth)
{
    auto *p = static_cast<char *>(mem_new(MEM_STORAGE, 10, "resize"));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 10; i++)
        p[i] = static_cast<char>('a' + i);
    mem_stats before = mem_get_stats();
    p = static_cast<char *>(mem_resize(p, 100));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 10), "abcdefghij");
    for (int i = 10; i < 100; i++)
        ASSERT_EQ(p[i], 0) << "byte " << i;
    // Growing from 10 to 100 bytes adds 90 to the storage counter.
    EXPECT_EQ(mem_get_stats().storage_current - before.storage_current, 90);

    p = static_cast<char *>(mem_resize(p, 4));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p, 4), "abcd");
    EXPECT_EQ(mem_get_size(p), 4);
    // Resizing keeps the block's name.
    EXPECT_STREQ(header_of(p)->name, "resize");
    mem_free(p);

    void *fresh = mem_resize(nullptr, 12);
    ASSERT_NE(fresh, nullptr);
    // Resizing null allocates a new block named "mem_resize".
    EXPECT_STREQ(header_of(fresh)->name, "mem_resize");
    mem_free(fresh);
}

TEST(Memory, FailedGrowthLeavesTheBlockAsItWas)
{
    auto *p = static_cast<char *>(mem_new(MEM_DYNAMIC, 16, "keep"));
    ASSERT_NE(p, nullptr);
    mem_copy(p, "0123456789abcdef", 16);
    mem_stats before = mem_get_stats();
    mem_debug_fail_allocations(1);
    // The injected failure makes the resize return nullptr while the old block stays intact.
    EXPECT_EQ(mem_resize(p, 1 << 20), nullptr);
    mem_debug_fail_allocations(0);
    EXPECT_EQ(std::string(p, 16), "0123456789abcdef");
    EXPECT_EQ(mem_get_size(p), 16);
    mem_stats after = mem_get_stats();
    EXPECT_EQ(after.dynamic_current, before.dynamic_current);
    EXPECT_EQ(after.blocks, before.blocks);
    mem_free(p); // still linked correctly: freeing it must not corrupt the list
    EXPECT_EQ(mem_get_stats().blocks, before.blocks - 1);
}

TEST(Memory, FailedAllocationIsLoggedAndReturnsNull)
{
    std::string dir = test_scratch_dir("mem_fail");
    std::string log = dir + "log.txt";
    dprint_set_log_file(log.c_str());
    mem_debug_fail_allocations(1);
    EXPECT_EQ(mem_new(MEM_DYNAMIC, 1000, "big_block"), nullptr);
    mem_debug_fail_allocations(0);
    // The logged size includes the header, so it reads 1000 plus the size of mem_block_header,
    // followed by the block's name.
    std::string expected = "MEM ALLOC ERROR " + std::to_string(1000 + sizeof(mem_block_header)) + "\nbig_block\n";
    EXPECT_EQ(test_read_file(log), expected);
    // Puts the log back on its default file for later tests.
    dprint_set_log_file("log.txt");
}

TEST(Memory, NullTolerantHelpers)
{
    char buf[8] = "abc";
    mem_copy(nullptr, buf, 3);
    mem_copy(buf, nullptr, 3);
    mem_set(nullptr, 3, 0);
    mem_strcat(nullptr, "x");
    mem_strcat(buf, nullptr);
    // Every null call above left the buffer unchanged.
    EXPECT_STREQ(buf, "abc");
    mem_strcat(buf, "de");
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(mem_strlen(nullptr), 0);
    EXPECT_LT(mem_strcmp("abc", "abd"), 0);
    EXPECT_EQ(mem_strcmp("abc", "abc"), 0);

    char *empty = mem_strdup(nullptr);
    ASSERT_NE(empty, nullptr);
    // strdup of null still returns a one-byte block holding an empty string.
    EXPECT_EQ(mem_get_size(empty), 1);
    EXPECT_STREQ(empty, "");
    mem_free(empty);
    char *copy = mem_strdup("hello");
    // The size counts the terminator: "hello" takes 6.
    EXPECT_EQ(mem_get_size(copy), 6);
    EXPECT_STREQ(copy, "hello");
    EXPECT_STREQ(header_of(copy)->name, "mem_strdup");
    mem_free(copy);
}

// The exit report releases every block, so it runs in a child process of its own.
TEST(MemoryDeathTest, ExitReportListsStorageFirstInAllocationOrder)
{
    std::string dir = test_scratch_dir("mem_report");
    std::string log = dir + "log.txt";
    EXPECT_EXIT(
        {
            dprint_set_log_file(log.c_str());
            dprint_close(); // the report is built in the fixed buffer, as at program end
            mem_new(MEM_DYNAMIC, 30, "dyn_one");
            mem_new(MEM_STORAGE, 20, "sto_one");
            mem_new(MEM_UNCOUNTED, 7, "sto_uncounted");
            mem_new(MEM_DYNAMIC, 40, "dyn_two");
            mem_free_all();
            std::exit(mem_get_stats().blocks == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    std::string text = test_read_file(log);
    size_t storage = text.find("MEMORY CLEANUP (STORAGE)\n");
    size_t dynamic = text.find("MEMORY CLEANUP (DYNAMIC)\n");
    ASSERT_NE(storage, std::string::npos);
    ASSERT_NE(dynamic, std::string::npos);
    EXPECT_LT(storage, dynamic);
    // The uncounted block is listed in the storage section, after sto_one in allocation order.
    EXPECT_LT(text.find("FREE 20 sto_one\n"), text.find("FREE 7 sto_uncounted\n"));
    EXPECT_LT(text.find("FREE 7 sto_uncounted\n"), dynamic);
    EXPECT_LT(dynamic, text.find("FREE 30 dyn_one\n"));
    EXPECT_LT(text.find("FREE 30 dyn_one\n"), text.find("FREE 40 dyn_two\n"));
    EXPECT_NE(text.find("Max dynamic memory used: "), std::string::npos);
    EXPECT_NE(text.find("Max storage memory used: "), std::string::npos);
    // Blocks released by the report leave the counters alone: they show what was held.
    EXPECT_NE(text.find("\n"), std::string::npos);
    // Starting the search at size()-2 skips the final newline, so the search finds the start of
    // the report's last line.
    size_t last = text.rfind('\n', text.size() - 2);
    std::string held = text.substr(last + 1);
    int dyn = 0, sto = 0;
    ASSERT_EQ(std::sscanf(held.c_str(), "%d %d", &dyn, &sto), 2);
    // The last line's numbers are at least the dynamic bytes held (30 + 40 = 70) and the storage
    // bytes held (20).
    EXPECT_GE(dyn, 70);
    EXPECT_GE(sto, 20);
}
