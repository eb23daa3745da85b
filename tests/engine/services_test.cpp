/*
 * Tests the engine's small services one at a time: a seeded pseudo-random sequence, decimal and
 * hex text for numbers, round trips between the program's two-byte text form, wide characters and
 * UTF-8 names, a fixed-size list of items with attributes, a mutex, and the two clocks with their
 * tick rates.
 */
#include <gtest/gtest.h>

#include <string>
#include <chrono>
#include <thread>

#include "engine/engine.h"

TEST(Services, PseudoRandomFollowsItsSeed)
{
    set_seed(1);
    // Reseeding with the same value must repeat the same sequence.
    EXPECT_EQ(pseudo_random(), 16838);
    EXPECT_EQ(pseudo_random(), 5758);
    set_seed(1);
    EXPECT_EQ(pseudo_random(), 16838);
}

TEST(Services, NumberTexts)
{
    struct {
        int value;
        const char *text;
    } numbers[] = {{0, "0"}, {-120, "-120"}, {2000000000, "2000000000"}, {INT32_MIN, "-2147483648"}, {7, "7"}};
    for (const auto &n : numbers) {
        // Twelve bytes fit the longest text, "-2147483648" (eleven characters), plus its
        // terminator.
        char buf[12];
        int_to_string(n.value, buf);
        EXPECT_STREQ(buf, n.text);
    }
    struct {
        const char *text;
        int decimal, hex;
    } parsed[] = {
        {"-1", -1, -1}, {"12-3", -123, -0x123}, {"abc", 0, 0xABC}, {"ff", 0, 255}, {"FF", 0, 255},
        {"", 0, 0},     {"44 100", 44100, 0x44100}, {"x12", 12, 0x12},
    };
    for (const auto &p : parsed) {
        EXPECT_EQ(string_to_int(p.text), p.decimal) << p.text;
        EXPECT_EQ(hex_string_to_int(p.text), p.hex) << p.text;
    }
    EXPECT_EQ(string_to_int(nullptr), 0);
    EXPECT_EQ(hex_digit(9), '9');
    EXPECT_EQ(hex_digit(10), 'A');
    EXPECT_EQ(hex_digit(15), 'F');
}

TEST(Services, TwoByteFormRoundTripsThroughWideAndUtf8)
{
    const std::string texts[] = {"plain.wav", std::string("\x80\xC4pfel"), std::string("\xA5\x01\x81\x02x"),
                                 std::string("\x84\x10 \xFF\xFF")};
    for (const auto &t : texts) {
        std::string text(t.c_str()); // what the program holds: up to the first NUL
        EXPECT_EQ(std::string(from_wide(to_wide(text.c_str()))), text);
        EXPECT_EQ(std::string(from_system_name(to_system_name(text.c_str()))), text);
    }
    const wchar_t *wide = to_wide("\x80\xC4");
    // The pair "\x80\xC4" becomes the single wide character 0xC4, which is then written as the
    // UTF-8 bytes C3 84 in a system name.
    EXPECT_EQ(wide[0], 0xC4);
    EXPECT_EQ(wide[1], 0);
    EXPECT_STREQ(to_system_name("\x80\xC4.wav"), "\xC3\x84.wav");
    // Four results stay valid at once.
    const char *a = from_wide(L"a");
    const char *b = from_wide(L"b");
    const char *c = from_wide(L"c");
    const char *d = from_wide(L"d");
    // All four texts are read only after the fourth call, so the earlier results must not have
    // been overwritten.
    EXPECT_EQ(std::string(a) + b + c + d, "abcd");
    // Long texts stop at 1020 characters.
    std::string long_text(3000, 'q');
    EXPECT_EQ(std::wcslen(to_wide(long_text.c_str())), 1020u);
}

TEST(Services, ListKeepsItemsAndSortsDirectoriesFirst)
{
    list_data list;
    list_init(&list);
    EXPECT_EQ(list_get_selected(&list), -1);
    EXPECT_EQ(list_add_item("b", 0, &list), 0);
    EXPECT_EQ(list_add_item("z", 1, &list), 1);
    EXPECT_EQ(list_add_item("a", 0, &list), 2);
    EXPECT_EQ(list_add_item("ab", 0, &list), 3);
    EXPECT_EQ(list_add_item("", 0, &list), 4);
    // Items with attribute 1 sort first. The rest follow in byte order, and the empty text is
    // expected last.
    list_sort(&list);
    const char *expected[] = {"z", "a", "ab", "b", ""};
    for (int i = 0; i < 5; i++)
        EXPECT_STREQ(list_get_item(i, &list), expected[i]) << i;
    EXPECT_EQ(list_get_attr(0, &list), 1);
    EXPECT_EQ(list_get_attr(1, &list), 0);
    // Indexes out of range give a null item and attribute 0.
    EXPECT_EQ(list_get_item(5, &list), nullptr);
    EXPECT_EQ(list_get_attr(-1, &list), 0);
    list_close(&list);
}

TEST(Services, ListRefusesItemsThatDoNotFit)
{
    list_data list;
    list_init(&list);
    // Bytes: each item takes its text, an attribute byte and a terminator.
    std::string big(LIST_TEXT_SIZE - 4, 'x'); // 15998 bytes with its attribute and terminator
    EXPECT_EQ(list_add_item(big.c_str(), 0, &list), 0);
    // With LIST_TEXT_SIZE at 16000, "a" needs 3 more bytes: 15998 + 3 = 16001 does not fit. An
    // empty item needs 2, which exactly fills the 16000, and a second one is refused.
    EXPECT_EQ(list_add_item("a", 0, &list), -1);
    EXPECT_EQ(list_add_item("", 0, &list), 1);
    EXPECT_EQ(list_add_item("", 0, &list), -1);
    list_close(&list);

    list_init(&list);
    int added = 0;
    // Empty items cost only 2 bytes each, so the item count, not the text room, is the limit
    // reached here.
    while (list_add_item("", 2, &list) >= 0)
        added++;
    EXPECT_EQ(added, LIST_MAX_ITEMS - 1) << "offsets[count] needs its own entry";
    EXPECT_EQ(list_get_attr(added - 1, &list), 2);
    list_close(&list);
}

TEST(Services, MutexSerialisesTwoThreads)
{
    mutex_handle m = nullptr;
    ASSERT_EQ(mutex_create(&m), 0);
    int counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; i++) {
            mutex_lock(&m);
            counter++;
            mutex_unlock(&m);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    // Two threads each add 20000, so the lock must hold for every increment or updates would be
    // lost.
    EXPECT_EQ(counter, 40000);
    EXPECT_EQ(mutex_destroy(&m), 0);
    EXPECT_EQ(m, nullptr);
}

TEST(Services, ClockUnits)
{
    EXPECT_EQ(time_ticks_per_second(), 1000);
    // 50000 ticks per second makes one high-resolution tick 20 microseconds, so a 30 ms sleep must
    // give at least 1500.
    EXPECT_EQ(time_ticks_per_second_hires(), 50000);
    uint32_t t0 = time_ticks(), h0 = time_ticks_hires();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    uint32_t t1 = time_ticks(), h1 = time_ticks_hires();
    EXPECT_GE(t1 - t0, 30u);
    EXPECT_GE(h1 - h0, 30u * 50u) << "20-microsecond units";
    // The fast clock may not run ahead of the millisecond clock by more than 2 ms worth of ticks.
    EXPECT_LT(h1 - h0, (t1 - t0 + 2) * 50u);
}
