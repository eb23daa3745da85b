#include <gtest/gtest.h>

#include "engine/engine.h"

TEST(Memory, NameIsCutTo15Characters)
{
    void *p = mem_new(MEM_DYNAMIC, 8, "abcdefghijklmnopqrst");
    ASSERT_NE(p, nullptr);
    auto *h = reinterpret_cast<mem_block_header *>(static_cast<char *>(p) - sizeof(mem_block_header));
    EXPECT_STREQ(h->name, "abcdefghijklmno");
    mem_free(p);
}
