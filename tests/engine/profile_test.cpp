/*
 * Tests the profile store of key and value slots and its text parser. Each parser case goes
 * through the parse helper, which turns a byte buffer into the ordered list of filled slots. That
 * list shows line endings, comment lines starting with "/", and the 128-byte limits on keys and
 * values. The other tests work on slots directly: lookups with their number reading, growth by
 * four slots, loading from a file, and adding to a profile that profile_new never set up.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/engine.h"
#include "test_support.h"

namespace {
using entries = std::vector<std::pair<std::string, std::string>>;

// Passes the text with its full length so embedded NUL bytes reach the parser. It keeps the slot
// order, writes "<null>" for a value-less slot so that it differs from an empty value, and closes
// the profile so its texts are released.
entries parse(const std::string &text)
{
    profile_data p{};
    profile_new(&p);
    profile_parse(reinterpret_cast<const uint8_t *>(text.data()), static_cast<int>(text.size()), &p);
    entries out;
    // A slot with a null key is free and is left out, so grown but unused slots never show up in
    // the results.
    for (int i = 0; i < p.count; i++)
        if (p.keys[i])
            out.emplace_back(p.keys[i], p.values[i] ? p.values[i] : "<null>");
    profile_close(&p);
    return out;
}
} // namespace

TEST(Profile, ParserReadsLinesCommentsAndOddLayouts)
{
    // 128 is the boundary the cases probe. A key of exactly 128 bytes ends at once, a longer one
    // spills into the value, and a value longer than 128 bytes splits, with the rest starting a
    // new entry.
    const std::string k128(128, 'k'), v128(128, 'v');
    struct {
        const char *what;
        std::string text;
        entries expected;
    } cases[] = {
        {"CR LF lines", "windowname My Song\r\nfrequency 48000\r\n",
         {{"windowname", "My Song"}, {"frequency", "48000"}}},
        {"comment line", "/ comment\nnoborder 1\n", {{"noborder", "1"}}},
        {"slash inside a value", "frequency 44100 / default\n", {{"frequency", "44100 / default"}}},
        {"key alone takes the next line (LF)", "noborder\nfrequency 22050\n", {{"noborder", "frequency 22050"}}},
        {"key alone dropped with CR LF", "noborder\r\nfrequency 22050\r\n", {{"frequency", "22050"}}},
        {"key then comment", "key / note\nnext 1\n", {{"next", "1"}}},
        {"trailing spaces kept", "a  b c  \n", {{"a", "b c  "}}},
        {"tabs and indent", "\t key\t\tvalue\n", {{"key", "value"}}},
        {"no final line end", "windowname Last", {{"windowname", "Last"}}},
        {"key at end of file dropped", "only", {}},
        {"key then end of file after blank", "only ", {}},
        {"empty file", "", {}},
        {"NUL bytes", std::string("ke\0y va\0lue\n", 12), {{"ke", "va"}}},
        {"binary bytes", "\x01\xff\x80 \xfe\x7f\n", {{"\x01\xff\x80", "\xfe\x7f"}}},
        {"key of 128 is pending at once", k128 + "value\n", {{k128, "value"}}},
        {"key over 128 continues as value", k128 + "xy z\n", {{k128, "xy z"}}},
        {"value over 128 starts a new entry", "k " + v128 + "rest of line\n", {{"k", v128}, {"rest", "of line"}}},
        {"repeated key takes a second slot", "a 1\na 2\n", {{"a", "1"}, {"a", "2"}}},
    };
    // Whole ordered lists are compared, so dropped keys, order and repeated keys all count.
    for (const auto &c : cases)
        EXPECT_EQ(parse(c.text), c.expected) << c.what;
}

TEST(Profile, LookupsAndNumbers)
{
    profile_data p{};
    profile_new(&p);
    // A number is read as string_to_int reads it, so the space is skipped and "44 100" gives
    // 44100, just as "x12" gives 12.
    profile_add_value("frequency", "44 100", &p);
    profile_add_value("odd", "x12", &p);
    profile_add_value("neg", "-7", &p);
    profile_add_value("empty", "", &p);
    profile_add_value("nothing", nullptr, &p);
    // The second "frequency" takes a slot of its own, and a lookup finds the earlier one first.
    profile_add_value("frequency", "22050", &p);
    EXPECT_EQ(profile_get_int_value("frequency", &p), 44100); // first slot wins
    EXPECT_EQ(profile_get_int_value("odd", &p), 12);
    EXPECT_EQ(profile_get_int_value("neg", &p), -7);
    EXPECT_EQ(profile_get_int_value("empty", &p), 0);
    // A slot with a null value and a missing key both give -1, while an empty value gives 0.
    EXPECT_EQ(profile_get_int_value("nothing", &p), -1);
    EXPECT_EQ(profile_get_int_value("absent", &p), -1);
    EXPECT_EQ(profile_get_str_value("Frequency", &p), nullptr); // case-sensitive
    EXPECT_EQ(profile_add_value(nullptr, "v", &p), -1);
    profile_close(&p);
    // Closing empties the profile back to zero slots.
    EXPECT_EQ(p.count, 0);
}

TEST(Profile, SlotsGrowByFourAndReuseFreeSlots)
{
    profile_data p{};
    profile_new(&p);
    // profile_new starts with four free slots.
    EXPECT_EQ(p.count, 4);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(profile_add_value(("k" + std::to_string(i)).c_str(), "v", &p), i);
    EXPECT_EQ(p.count, 4);
    // The fifth key does not fit in four slots, so the table grows to eight and the key lands at
    // index 4.
    EXPECT_EQ(profile_add_value("fifth", "v", &p), 4);
    EXPECT_EQ(p.count, 8);
    for (int i = 5; i < 8; i++)
        EXPECT_EQ(p.keys[i], nullptr);
    profile_close(&p);
}

TEST(Profile, LoadReadsAFileAndAMissingFileGivesAnEmptyProfile)
{
    std::string dir = test_scratch_dir("profile_load");
    std::string path = dir + "kvarel_config.ini";
    ASSERT_TRUE(test_write_file(path, "windowname Studio\nscale 2\n"));
    profile_data p{};
    profile_new(&p);
    profile_load(path.c_str(), &p);
    EXPECT_STREQ(profile_get_str_value("windowname", &p), "Studio");
    EXPECT_EQ(profile_get_int_value("scale", &p), 2);
    // A missing file still leaves a fresh four-slot profile, so the earlier "windowname" is gone.
    // Each load starts from empty.
    profile_load((dir + "missing.ini").c_str(), &p);
    EXPECT_EQ(profile_get_str_value("windowname", &p), nullptr);
    EXPECT_EQ(p.count, 4);
    profile_close(&p);
}

TEST(Profile, AddingToAProfileNeverSetUp)
{
    // The zero-filled profile never went through profile_new, yet six adds are expected to fit,
    // which takes growth past four slots.
    profile_data p{};
    const char *keys[] = {"a", "b", "c", "d", "e", "f"};
    for (const char *k : keys)
        EXPECT_GE(profile_add_value(k, k, &p), 0);
    for (const char *k : keys)
        EXPECT_STREQ(profile_get_str_value(k, &p), k);
    EXPECT_EQ(profile_get_str_value("g", &p), nullptr);
    profile_close(&p);
}
