// Names and listings behind the file dialog: the two-byte form carries every character
// (beyond 15 bits, and those with a zero low byte), its buffers are never overrun, real
// folders with non-ASCII names list and open, the built-in disk lists its members, and
// list sorting is a true order that copes with a full list quickly.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "test_support.h"

namespace {

TEST(Names, EveryCharacterSurvivesTheTwoByteFormAndTheSystemName)
{
    const char *utf8_names[] = {
        "\xc3\x85sa \xe2\x80\x93 demo.kvarel",        // Latin-1 letter and an en dash
        "\xd0\x9c\xd0\xb5\xd0\xbb\xd0\xbe\xd0\xb4\xd0\xb8\xd1\x8f.wav", // Cyrillic
        "\xe9\x9f\xb3\xe6\xa5\xbd.xi",                // CJK beyond 15 bits (U+97F3)
        "\xe4\xb8\x80\xc4\x80\xd0\x80.kvarel",        // zero low bytes: U+4E00, U+0100, U+0400
        "\xf0\x9f\x8e\xb5 tune.kvarel",               // beyond 16 bits
        "\xc5sa \x96 legacy.kvarel",                    // not UTF-8: bytes kept as they are
        "\xed\xb2\x80 \xc0\xaf.kvarel",               // an encoded surrogate, an overlong "/"
    };
    for (const char *utf8 : utf8_names) {
        std::string form = from_system_name(utf8);
        EXPECT_EQ(form.find('?'), std::string::npos) << utf8;
        EXPECT_EQ(std::string(to_system_name(form.c_str())), utf8);
        EXPECT_EQ(std::string(from_wide(to_wide(form.c_str()))), form) << utf8;
    }
    // The pair form of the design is kept for the characters it can carry.
    EXPECT_STREQ(from_wide(L"\u00c4"), "\x80\xc4");
    EXPECT_STREQ(from_wide(L"\u0416"), "\x84\x16");
}

TEST(Names, LongTextsStopAtWholeCharactersInsideTheBuffers)
{
    // 1020 characters of two bytes would be 2040 bytes: the result stops inside its
    // 1024-byte buffer, at a whole character.
    std::wstring wide(1020, L'\u0416');
    std::string bytes = from_wide(wide.c_str());
    EXPECT_EQ(bytes.size(), 1022u);
    std::wstring far(1020, static_cast<wchar_t>(0x97F3));
    std::string escaped = from_wide(far.c_str());
    EXPECT_EQ(escaped.size() % 5, 0u);
    EXPECT_LE(escaped.size(), 1023u);
    // A five-byte character cut short ends the text.
    EXPECT_EQ(std::wcslen(to_wide("ab\x80\x01\x81")), 2u);
}

TEST(Names, RealFolderWithNonAsciiNamesListsAndOpens)
{
    std::string dir = test_scratch_dir("names");
    const char *utf8_names[] = {"\xc3\x85sa \xe2\x80\x93 demo.kvarel", "\xd0\x9f\xd0\xb5\xd1\x81\xd0\xbd\xd1\x8f.kvarel",
                                "\xe9\x9f\xb3\xe6\xa5\xbd.kvarel", "plain.kvarel", "\xc5sa legacy.kvarel", "other.txt"};
    for (const char *n : utf8_names)
        ASSERT_TRUE(test_write_file(dir + n, n));
    std::string dir_form = std::string(from_system_name(dir.c_str()));
    find_struct fs{};
    fs.directory = dir_form.c_str();
    fs.mask = "kvarel";
    std::vector<std::string> found;
    for (int more = find_first(&fs); more; more = find_next(&fs))
        if (!fs.is_dir)
            found.emplace_back(fs.name);
    find_close(&fs);
    ASSERT_EQ(found.size(), 5u);
    for (const std::string &name : found) {
        std::string path = dir_form + name;
        int h = v3_open(path.c_str(), "rb");
        ASSERT_NE(h, 0) << to_system_name(name.c_str());
        char buf[64] = {};
        v3_read(buf, 1, sizeof buf - 1, h);
        v3_close(h);
        EXPECT_EQ(std::string(buf), std::string(to_system_name(name.c_str())));
    }
}

TEST(Names, BuiltInDiskListsItsMembersWhileOpen)
{
    find_struct fs{};
    fs.directory = "0:/";
    fs.mask = nullptr;
    EXPECT_EQ(find_first(&fs), 0) << "a closed disk lists nothing";
    find_close(&fs);

    int disk = v3_open_in_memory(engine_disk_image, engine_disk_image_size);
    v3_set_disk_handle(disk);
    std::vector<std::string> all, fonts;
    for (int more = find_first(&fs); more; more = find_next(&fs))
        all.emplace_back(fs.name);
    find_close(&fs);
    fs.mask = "bdf";
    for (int more = find_first(&fs); more; more = find_next(&fs))
        fonts.emplace_back(fs.name);
    find_close(&fs);
    v3_close(disk);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, (std::vector<std::string>{"logo_small.jpg", "win_crox1h.bdf"}));
    EXPECT_EQ(fonts, (std::vector<std::string>{"win_crox1h.bdf"}));
}

TEST(Names, SortIsATrueOrderWithPrefixesFirst)
{
    list_data list;
    list_init(&list);
    // The pairwise rule of the old bubble sort left "songb, song, songa" as they were.
    for (const char *t : {"songb", "song", "songa", "b", "", "\x80\xc5sa"})
        list_add_item(t, 0, &list);
    list_add_item("dir", 1, &list);
    list_add_item("a-dir", 1, &list);
    list_sort(&list);
    const char *want[] = {"a-dir", "dir", "\x80\xc5sa", "b", "song", "songa", "songb", ""};
    ASSERT_EQ(list.count, 8);
    for (int i = 0; i < 8; i++)
        EXPECT_STREQ(list_get_item(i, &list), want[i]) << i;
    EXPECT_EQ(list_get_attr(0, &list), 1);
    EXPECT_EQ(list_get_attr(2, &list), 0);
    // Items added after sorting still go behind the last one.
    EXPECT_EQ(list_add_item("z", 0, &list), 8);
    EXPECT_STREQ(list_get_item(8, &list), "z");
    list_close(&list);
}

TEST(Names, FullListSortsAndKeepsEveryItem)
{
    list_data list;
    list_init(&list);
    int added = 0;
    for (int i = 0; i < LIST_MAX_ITEMS; i++) {
        // Two-byte names, so that both limits (items and text bytes) are nearly reached.
        int v = (i * 7919) % 3989;
        char name[3] = {static_cast<char>('0' + v / 64), static_cast<char>('0' + v % 64), 0};
        if (list_add_item(name, i % 5 == 0 ? 1 : 0, &list) >= 0)
            added++;
    }
    EXPECT_EQ(added, LIST_MAX_ITEMS - 1);
    list_sort(&list);
    ASSERT_EQ(list.count, added);
    for (int i = 0; i + 1 < list.count; i++)
        EXPECT_LE(list_compare_items(list_get_item(i, &list), list_get_attr(i, &list), list_get_item(i + 1, &list),
                                     list_get_attr(i + 1, &list)),
                  0)
            << i;
    list_close(&list);
}

} // namespace
