// Song files and synth files: what a save writes (read back by a chunk walker of the
// test's own), that a save and load keep slot numbers, clones, links, controller values
// and chunks, that damaged files load what is sound and nothing else, that a load that
// cannot proceed keeps the song, and that a failed save leaves the old file alone.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "modnet/sampler.h"
#include "song_probe.h"
#include "test_support.h"

using song_test::test_engine;

namespace {

// ---------------------------------------------------------------------------------
// Chunks as the test sees them
// ---------------------------------------------------------------------------------

struct chunk {
    std::string id;
    std::string data;
    // Reads the payload as a little-endian signed 32-bit value. A payload of any other size than 4
    // fails the test, and a shorter one returns 0 so nothing past the string is read. For example,
    // bytes 10 00 00 00 give 16.
    int32_t i32() const
    {
        EXPECT_EQ(data.size(), 4u) << id;
        if (data.size() < 4)
            return 0;
        const auto *b = reinterpret_cast<const uint8_t *>(data.data());
        // The top byte is widened to unsigned before the shift, so a byte of 0x80 or more lands in
        // the sign bit without signed overflow. For example, FF FF FF FF becomes 0xFFFFFFFF, which
        // casts to -1.
        return static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
    }
};

// Splits a file into its chunks; fails the test on bytes that are not whole chunks.
std::vector<chunk> walk(const std::string &bytes)
{
    std::vector<chunk> out;
    // Each chunk is a 4-byte id, a 4-byte little-endian payload size, then that many payload
    // bytes, with no padding. For example, "KVRL" with size 0 gives the chunk {"KVRL", ""} and
    // moves pos from 0 to 8.
    size_t pos = 0;
    while (pos < bytes.size()) {
        // A trailing fragment shorter than the 8-byte header fails the test and ends the walk. The
        // chunks already split off are still returned.
        EXPECT_LE(pos + 8, bytes.size()) << "partial chunk header";
        if (pos + 8 > bytes.size())
            break;
        const auto *b = reinterpret_cast<const uint8_t *>(bytes.data() + pos + 4);
        uint32_t size = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
        // The sum is taken in size_t, so a size near 0xFFFFFFFF cannot wrap below the string
        // length on a 64-bit size_t. A chunk that claims more bytes than remain fails the test and
        // is not returned.
        EXPECT_LE(pos + 8 + size, bytes.size()) << "chunk runs past the end";
        if (pos + 8 + size > bytes.size())
            break;
        out.push_back({bytes.substr(pos, 4), bytes.substr(pos + 8, size)});
        pos += 8 + size;
    }
    return out;
}

// Lets a test compare a whole file layout as one vector of ids in file order.
std::vector<std::string> ids_of(const std::vector<chunk> &chunks)
{
    std::vector<std::string> ids;
    for (const chunk &c : chunks)
        ids.push_back(c.id);
    return ids;
}

// Inverse of chunk::i32. For example, 16 gives 10 00 00 00 and -1 gives FF FF FF FF.
std::string le32(int32_t v)
{
    std::string s(4, '\0');
    for (int i = 0; i < 4; i++)
        s[i] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xFF);
    return s;
}

// Builds a file chunk by chunk.
struct file_builder {
    // The file so far. Each call appends one whole chunk, so cutting it with substr is the only
    // way a test gets a chunk that runs past the end.
    std::string bytes;
    file_builder &raw(const std::string &id, const std::string &data)
    {
        // The size field is always taken from the payload itself, so every built chunk is well
        // formed on its own.
        bytes += id + le32(static_cast<int32_t>(data.size())) + data;
        return *this;
    }
    file_builder &i32(const std::string &id, int32_t v) { return raw(id, le32(v)); }
    file_builder &end(const std::string &id) { return raw(id, ""); }
    // Appends a terminating NUL. For example, text("STYP", "Generator") gives a 10-byte payload,
    // the same form the saver writes for types and names.
    file_builder &text(const std::string &id, const std::string &t) { return raw(id, t + std::string(1, '\0')); }
    // A pattern of its own: cells (8 bytes each, may be any size), channels, lines, icon.
    file_builder &pattern(int lines, int channels, int x, const std::string &cells)
    {
        // The chunks come in the order the saver writes a pattern slot, as the layout test checks.
        // The cell string is not checked against lines x channels, so damaged cases can hand the
        // reader cells that do not fill the pattern.
        raw("PDTA", cells).i32("PCHN", channels).i32("PLIN", lines).i32("PYSZ", 32);
        raw("PICO", std::string(32, '\x11')).i32("PFFF", 0).i32("PXXX", x).i32("PYYY", 0);
        return end("PEND");
    }
    file_builder &clone(int parent, int x)
    {
        // There is no PDTA, so the slot has no cells of its own and gets them from the slot named
        // by PPAR. The reader decides whether that parent is usable.
        return i32("PPAR", parent).i32("PFFF", 1).i32("PXXX", x).i32("PYYY", 0).end("PEND");
    }
    file_builder &synth(const std::string &type, const std::string &name, std::vector<int32_t> links = {},
                        std::vector<int32_t> cvals = {})
    {
        // The name is padded with NULs to the 32 bytes the saver writes for SNAM.
        i32("SFFF", 1).raw("SNAM", name + std::string(32 - name.size(), '\0')).text("STYP", type);
        i32("SFIN", 0).i32("SREL", 0).i32("SXXX", 100).i32("SYYY", 200);
        std::string l;
        for (int32_t v : links)
            l += le32(v);
        // SLNK is written even with no links, as one le32 per entry. Saved files mark unused
        // entries with -1.
        raw("SLNK", l);
        // One CVAL chunk per controller value, in controller order. A test can give more or fewer
        // values than the module has.
        for (int32_t v : cvals)
            i32("CVAL", v);
        // No SEND is appended, so a case can leave the synth record unterminated; callers add
        // end("SEND") themselves.
        return *this;
    }
};

// These are the first four chunks of a saved song, in the saver's order. The damaged-song cases
// rely on 125 and 6 being the values that survive when later chunks are rejected.
file_builder song_head() { return file_builder().end("KVRL").i32("VERS", 1).i32("BPM ", 125).i32("SPED", 6); }

// An 8-byte cell in file order.
std::string cell_bytes(int note, int vel, int synth, int ctl, int ctl_val)
{
    // Byte 3 stays zero; ctl and ctl_val are 16-bit little-endian. For example, ctl 0x0303 gives
    // bytes 03 03, and ctl_val 0x1236 gives 36 12.
    std::string s(8, '\0');
    s[0] = static_cast<char>(note);
    s[1] = static_cast<char>(vel);
    s[2] = static_cast<char>(synth);
    s[4] = static_cast<char>(ctl & 0xFF);
    s[5] = static_cast<char>(ctl >> 8);
    s[6] = static_cast<char>(ctl_val & 0xFF);
    s[7] = static_cast<char>(ctl_val >> 8);
    return s;
}

// ---------------------------------------------------------------------------------
// Engines and files
// ---------------------------------------------------------------------------------

std::string save_song_bytes(kvarel_engine *e, const std::string &path)
{
    // Fails the test unless the save returns 0, then reads the whole file back, so an empty string
    // means nothing readable was written.
    EXPECT_EQ(kvarel_save_song(path.c_str(), e), 0);
    return test_read_file(path);
}

int load_song_bytes(const std::string &bytes, kvarel_engine *e)
{
    // Works on a copy, so the buffer handed to v3_open_in_memory is writable and stays alive until
    // v3_close.
    std::string copy = bytes;
    int handle = v3_open_in_memory(copy.data(), static_cast<int>(copy.size()));
    // A handle of 0 fails the test, but the read is still attempted and its result returned.
    EXPECT_NE(handle, 0);
    // 0 means the song was loaded; -1 means it was refused, as the tests below expect.
    int result = kvarel_read_song(handle, e);
    v3_close(handle);
    return result;
}

int slots_in_use(const kvarel_engine *e)
{
    int n = 0;
    // A clone's slot holds its parent's pattern pointer, so clones count as slots in use. The null
    // check covers an engine with no slot table.
    for (int i = 0; e->patterns && i < e->slot_count; i++)
        n += e->patterns[i] != nullptr;
    return n;
}

int synths_existing(const kvarel_engine *e)
{
    int n = 0;
    // Removed slots have flags 0, so holes in the synth table are not counted.
    for (int j = 0; j < e->net->synths_num; j++)
        n += (e->net->synths[j].flags & MODNET_FLAG_EXISTS) != 0;
    return n;
}

std::vector<int32_t> links_of(const kvarel_engine *e, int slot)
{
    const modnet_synth &s = e->net->synths[slot];
    // Copies all links_num entries, including -1 entries that mark an unused link.
    return std::vector<int32_t>(s.links, s.links + s.links_num);
}

// Reads through the controller's value pointer, so this sees what the module itself uses.
int32_t ctl_value(const kvarel_engine *e, int slot, int ctl) { return *e->net->synths[slot].ctls[ctl].ctl_value; }

// Cells are row-major with stride data_xsize. That stride can exceed channels when more columns
// are allocated than are in use.
kvarel_note cell_at(const kvarel_pattern *p, int line, int ch) { return p->data[line * p->data_xsize + ch]; }

// Compares every byte of the cell struct, padding included, so cells must be built the same way on
// both sides.
bool same_cell(const kvarel_note &a, const kvarel_note &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A song that uses every kind of record the file holds:
//  patterns: slot 0 (16 x 4, selected), slot 1 (8 lines, 8 channels allocated of which 4
//  are in use), slot 2 empty, slot 3 a clone of slot 1 at line 40;
//  synths: OUT, Generator (1) with chunks 0 and 3, slot 2 removed, Echo (3) fed by the
//  Generator and feeding OUT; name, tempo and volume changed.
void build_rich_song(test_engine &t)
{
    kvarel_engine *e = t.e;
    // The arguments are lines, channels, x and y: slot 1 below gets 8 lines, 4 channels and
    // position 16, 48, as the round-trip test checks after loading.
    int a = kvarel_new_pattern(16, 4, 0, 8, e);
    int b = kvarel_new_pattern(8, 4, 16, 48, e);
    int gap = kvarel_new_pattern(4, 4, 99, 0, e);
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);
    ASSERT_EQ(gap, 2);
    // Widening to 8 channels lets all 8 columns be filled. Narrowing back to 4 leaves columns 4-7
    // allocated but unused, and a save must write only the first 4.
    kvarel_pattern_set_number_of_channels(b, 8, e);
    for (int line = 0; line < 8; line++)
        for (int ch = 0; ch < 8; ch++)
            t.cell(b, line, ch) = song_test::note_cell(1 + line * 8 + ch, 2, ch + 1, 0x0300 | ch, 0x1234 + line);
    kvarel_pattern_set_number_of_channels(b, 4, e);
    t.cell(a, 3, 2) = song_test::note_cell(61, 3, 129, 0x000F, 140);
    t.cell(a, 15, 3) = song_test::note_cell(KVAREL_NOTE_OFF, 0, 0, 0x0A, 0x0400);
    // After loading, slot 0's flags must equal exactly this flag.
    e->infos[a].flags |= KVAREL_INFO_SELECTED;
    // Freeing slot 2 makes the next clone take it. The second clone then lands in 3, and removing
    // 2 again leaves a hole between live slots, which the file must keep.
    kvarel_remove_pattern(gap, e);
    // The clone arguments are parent, x and y; the loaded clone must keep x 40 and y 64.
    ASSERT_EQ(kvarel_clone_pattern(b, 40, 64, e), 2); // takes the freed slot...
    ASSERT_EQ(kvarel_clone_pattern(b, 40, 64, e), 3); // ...so make the one we want in 3
    kvarel_remove_pattern(2, e);

    e->name = mem_strdup("Round trip");
    e->bpm = 140;
    e->speed = 5;
    modnet_net *net = e->net;
    net->global_volume = 200;
    // Default patch: OUT 0, Generator 1, Echo 2. A second Echo takes slot 3, then the
    // first one goes, leaving a hole at 2.
    int echo = modnet_add_synth_type(MODNET_TYPE_ECHO, "Echo B", MODNET_FLAG_MUTE, 600, 300, net);
    ASSERT_EQ(echo, 3);
    modnet_remove_synth(2, net);
    // The first argument is the receiving synth. This puts slot 3 in OUT's links, which a save
    // writes as the SLNK entries {3, -1, -1, -1}.
    modnet_make_link(0, 3, net);
    // Slot 3 now takes input from slot 1, so its first link entry must read 1 after loading.
    modnet_make_link(3, 1, net);
    net->synths[1].finetune = -40;
    net->synths[1].relative_note = 7;
    net->synths[0].x = 870;
    *net->synths[1].ctls[GENERATOR_CTL_TYPE].ctl_value = 3;
    *net->synths[3].ctls[ECHO_CTL_FEEDBACK].ctl_value = 77;
    // The arguments are slot, chunk number, size and flags: chunk 0 is 10 bytes with flags 5, and
    // chunk 3 is 3 bytes with flags 9. Entries 1 and 2 of the table stay empty.
    auto *c0 = static_cast<uint8_t *>(modnet_new_chunk(1, 0, 10, 5, net));
    auto *c3 = static_cast<uint8_t *>(modnet_new_chunk(1, 3, 3, 9, net));
    ASSERT_TRUE(c0 && c3);
    for (int i = 0; i < 10; i++)
        c0[i] = static_cast<uint8_t>(0xA0 + i);
    // The comma operator just chains three stores; the layout test expects the payload 01 02 03.
    c3[0] = 1, c3[1] = 2, c3[2] = 3;
}

} // namespace

TEST(SongFiles, SaveAndLoadKeepSlotsClonesLinksValuesAndChunks)
{
    std::string dir = test_scratch_dir("song_round_trip");
    test_engine original(2, 0);
    build_rich_song(original);
    std::string first = save_song_bytes(original.e, dir + "a.kvarel");
    ASSERT_FALSE(first.empty());

    test_engine loaded(3, 0);
    // Loads from the path into a second engine, so nothing in it can come from the original's
    // memory.
    ASSERT_EQ(kvarel_load_song((dir + "a.kvarel").c_str(), loaded.e), 0);
    kvarel_engine *e = loaded.e;
    // A successful load makes the loaded engine the current one.
    EXPECT_EQ(kvarel_current_engine, e);
    EXPECT_STREQ(e->name, "Round trip");
    EXPECT_EQ(e->bpm, 140);
    EXPECT_EQ(e->speed, 5);
    EXPECT_EQ(e->net->global_volume, 200);

    // Pattern slots: numbers, the hole, the clone sharing its parent's cells.
    ASSERT_GE(e->slot_count, 4);
    ASSERT_NE(e->patterns[0], nullptr);
    ASSERT_NE(e->patterns[1], nullptr);
    EXPECT_EQ(e->patterns[2], nullptr);
    // Pointer equality shows the clone shares its parent's cells rather than holding a copy.
    EXPECT_EQ(e->patterns[3], e->patterns[1]);
    EXPECT_EQ(e->infos[3].flags & KVAREL_INFO_CLONE, KVAREL_INFO_CLONE);
    EXPECT_EQ(e->infos[3].parent, 1);
    EXPECT_EQ(e->infos[3].x, 40);
    EXPECT_EQ(e->infos[3].y, 64);
    EXPECT_EQ(e->infos[0].flags, KVAREL_INFO_SELECTED);
    EXPECT_EQ(e->infos[1].x, 16);
    EXPECT_EQ(e->infos[1].y, 48);
    EXPECT_EQ(e->length_lines, 48); // sorted on load: the clone ends at 40 + 8
    const kvarel_pattern *b = e->patterns[1];
    EXPECT_EQ(b->lines, 8);
    EXPECT_EQ(b->channels, 4);
    EXPECT_EQ(b->data_xsize, 4); // only the channels in use travel
    for (int line = 0; line < 8; line++)
        for (int ch = 0; ch < 4; ch++)
            EXPECT_TRUE(same_cell(cell_at(b, line, ch), original.cell(1, line, ch))) << line << "," << ch;
    EXPECT_TRUE(same_cell(cell_at(e->patterns[0], 3, 2), original.cell(0, 3, 2)));
    EXPECT_TRUE(same_cell(cell_at(e->patterns[0], 15, 3), original.cell(0, 15, 3)));
    EXPECT_EQ(std::memcmp(e->patterns[0]->icon, original->patterns[0]->icon, 32), 0);

    // Synth slots: the hole at 2, Echo B still in 3 with its links, values and chunks.
    modnet_net *net = e->net;
    // The synth table keeps its length, hole included, so slot numbers and the links that name
    // them stay valid.
    ASSERT_EQ(net->synths_num, original->net->synths_num);
    EXPECT_EQ(net->synths[2].flags, 0u);
    EXPECT_STREQ(net->synths[3].name, "Echo B");
    EXPECT_EQ(net->synths[3].handler, modnet_handlers[MODNET_TYPE_ECHO]);
    EXPECT_TRUE(net->synths[3].flags & MODNET_FLAG_MUTE);
    EXPECT_EQ(net->synths[3].x, 600);
    EXPECT_EQ(links_of(e, 3), links_of(original.e, 3));
    EXPECT_EQ(links_of(e, 0), links_of(original.e, 0));
    EXPECT_EQ(links_of(e, 3)[0], 1);
    EXPECT_EQ(net->synths[0].x, 870);
    EXPECT_EQ(net->synths[1].finetune, -40);
    EXPECT_EQ(net->synths[1].relative_note, 7);
    EXPECT_EQ(ctl_value(e, 1, GENERATOR_CTL_TYPE), 3);
    // This controller was never set, so its value must pass through save and load unchanged.
    EXPECT_EQ(ctl_value(e, 1, GENERATOR_CTL_RELEASE), 512); // the default patch's value
    EXPECT_EQ(ctl_value(e, 3, ECHO_CTL_FEEDBACK), 77);
    // The table keeps all 16 entries, even though only chunks 0 and 3 hold data.
    EXPECT_EQ(modnet_get_chunks_num(1, net), 16);
    int size = 0, flags = 0;
    ASSERT_EQ(modnet_get_chunk_info(1, 0, net, &size, &flags), 0);
    EXPECT_EQ(size, 10);
    EXPECT_EQ(flags, 5);
    EXPECT_EQ(std::memcmp(modnet_get_chunk(1, 0, net), modnet_get_chunk(1, 0, original->net), 10), 0);
    ASSERT_EQ(modnet_get_chunk_info(1, 3, net, &size, &flags), 0);
    EXPECT_EQ(size, 3);
    EXPECT_EQ(flags, 9);
    // An empty table entry stays empty rather than becoming a zero-size chunk.
    EXPECT_EQ(modnet_get_chunk(1, 1, net), nullptr);

    // The loaded song plays its Echo: it renders through the restored links.
    EXPECT_EQ(kvarel_queue_play(e), 1);
    std::vector<int16_t> out(2 * 4096);
    // The arguments are the buffer, format, 2 channels, 44100 Hz and 4096 frames; the engine must
    // still be playing afterwards.
    kvarel_render(out.data(), KVAREL_FORMAT_INT16, 2, 44100, 4096, e);
    EXPECT_EQ(e->playing, 1);
    kvarel_stop_paused(e);
    EXPECT_EQ(e->playing, 0);

    // Saving what was loaded gives the same bytes.
    EXPECT_EQ(save_song_bytes(e, dir + "b.kvarel"), first);
    // Both saves must have cleaned up after themselves in the scratch folder.
    EXPECT_TRUE(test_temporary_names(dir).empty());
}

TEST(SongFiles, SongFileLayout)
{
    std::string dir = test_scratch_dir("song_layout");
    test_engine t(2, 0);
    build_rich_song(t);
    std::vector<chunk> chunks = walk(save_song_bytes(t.e, dir + "s.kvarel"));
    std::vector<std::string> ids = ids_of(chunks);
    // The six header chunks plus at least one more.
    ASSERT_GE(ids.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(ids.begin(), ids.begin() + 6),
              (std::vector<std::string>{"KVRL", "VERS", "BPM ", "SPED", "GVOL", "NAME"}));
    EXPECT_EQ(chunks[0].data.size(), 0u);
    EXPECT_EQ(chunks[1].i32(), 1);
    EXPECT_EQ(chunks[5].data, std::string("Round trip") + '\0');

    // Four pattern slots up to the last in use, one "PEND" each; slot 2 is a lone "PEND".
    std::vector<std::vector<chunk>> slots(1);
    size_t i = 6;
    // Each PEND closes one slot's group. The loop stops just after the fourth PEND opens a fifth
    // group, leaving i at the first synth chunk.
    for (; i < chunks.size() && slots.size() <= 4; i++) {
        if (chunks[i].id == "PEND") {
            slots.emplace_back();
            continue;
        }
        slots.back().push_back(chunks[i]);
    }
    // Drops the empty group opened by the last PEND.
    slots.pop_back();
    ASSERT_EQ(slots.size(), 4u);
    EXPECT_EQ(ids_of(slots[0]),
              (std::vector<std::string>{"PDTA", "PCHN", "PLIN", "PYSZ", "PICO", "PFFF", "PXXX", "PYYY"}));
    EXPECT_TRUE(slots[2].empty());
    EXPECT_EQ(ids_of(slots[3]), (std::vector<std::string>{"PPAR", "PFFF", "PXXX", "PYYY"}));
    // PPAR names slot 1 as the clone's parent.
    EXPECT_EQ(slots[3][0].i32(), 1);
    EXPECT_EQ(slots[3][1].i32(), static_cast<int32_t>(KVAREL_INFO_CLONE));
    // Slot 1: 8 lines of the 4 channels in use (of 8 allocated), cells little-endian.
    ASSERT_EQ(slots[1][0].id, "PDTA");
    // 8 lines x 4 channels in use x 8 bytes gives 256 bytes. The 4 allocated but unused channels
    // are not written.
    ASSERT_EQ(slots[1][0].data.size(), 8u * 4 * 8);
    EXPECT_EQ(slots[1][0].data.substr((2 * 4 + 3) * 8, 8), cell_bytes(1 + 2 * 8 + 3, 4, 2, 0x0303, 0x1236));
    EXPECT_EQ(slots[1][1].i32(), 4);
    EXPECT_EQ(slots[1][2].i32(), 8);
    // Index 5 of slot 0 is its PFFF chunk.
    EXPECT_EQ(slots[0][5].i32(), static_cast<int32_t>(KVAREL_INFO_SELECTED));

    // Synth slots: one "SEND" per slot of the table; slot 2 holds nothing else.
    std::vector<std::vector<chunk>> synths(1);
    // Continues from the first chunk after the pattern slots; each SEND closes one synth slot.
    for (; i < chunks.size(); i++) {
        if (chunks[i].id == "SEND") {
            synths.emplace_back();
            continue;
        }
        synths.back().push_back(chunks[i]);
    }
    EXPECT_TRUE(synths.back().empty()); // the file ends with a "SEND"
    synths.pop_back();
    ASSERT_EQ(static_cast<int>(synths.size()), t->net->synths_num);
    EXPECT_TRUE(synths[2].empty());
    std::vector<std::string> gen = ids_of(synths[1]);
    std::vector<std::string> expected = {"SFFF", "SNAM", "STYP", "SFIN", "SREL", "SXXX", "SYYY", "SLNK"};
    expected.insert(expected.end(), 8, "CVAL"); // the Generator's eight controllers
    // CHNK gives the table size, then each filled entry (0 and 3) has its number, data and flags.
    for (const char *id : {"CHNK", "CHNM", "CHDT", "CHFF", "CHNM", "CHDT", "CHFF"})
        expected.push_back(id);
    EXPECT_EQ(gen, expected);
    EXPECT_EQ(synths[1][2].data, std::string("Generator") + '\0');
    EXPECT_EQ(synths[1][1].data.size(), 32u);
    // Indices 0-7 are the fixed chunks and 8-15 the CVALs. 16 is CHNK, then 17-19 are entry 0's
    // number, data and flags, and 20-22 are entry 3's.
    EXPECT_EQ(synths[1][16].i32(), 16); // table entries
    EXPECT_EQ(synths[1][17].i32(), 0);
    EXPECT_EQ(synths[1][19].i32(), 5);
    EXPECT_EQ(synths[1][20].i32(), 3);
    EXPECT_EQ(synths[1][21].data, std::string("\x01\x02\x03", 3));
    // OUT: no type; its links name the Echo in slot 3.
    EXPECT_EQ(ids_of(synths[0])[2], "SFIN");
    // Index 6 is OUT's SLNK: four entries, the Echo in slot 3 and three unused ones.
    EXPECT_EQ(synths[0][6].data, le32(3) + le32(-1) + le32(-1) + le32(-1));
}

TEST(SongFiles, SynthFileCarriesTypeValuesAndChunks)
{
    std::string dir = test_scratch_dir("synth_file");
    test_engine t(2, 0);
    modnet_net *net = t->net;
    net->synths[1].finetune = 100;
    net->synths[1].relative_note = -12;
    *net->synths[1].ctls[GENERATOR_CTL_POLYPHONY].ctl_value = 3;
    auto *c0 = static_cast<uint8_t *>(modnet_new_chunk(1, 0, 4, 2, net));
    auto *c3 = static_cast<uint8_t *>(modnet_new_chunk(1, 3, 2, 8, net));
    ASSERT_TRUE(c0 && c3);
    std::memcpy(c0, "abcd", 4);
    std::memcpy(c3, "xy", 2);
    std::string path = dir + "gen.kvarmod";
    ASSERT_EQ(kvarel_save_synth(1, path.c_str(), t.e), 0);
    // Slot 5 holds no synth, so the save fails without creating a file.
    EXPECT_EQ(kvarel_save_synth(5, (dir + "none.kvarmod").c_str(), t.e), -1);
    EXPECT_FALSE(std::filesystem::exists(dir + "none.kvarmod"));

    std::vector<chunk> chunks = walk(test_read_file(path));
    // A synth file has its own KVMD header and VERS, then the synth record without position or
    // links, ended by SEND.
    std::vector<std::string> expected = {"KVMD", "VERS", "SFFF", "SNAM", "STYP", "SFIN", "SREL"};
    expected.insert(expected.end(), 8, "CVAL");
    for (const char *id : {"CHNK", "CHNM", "CHDT", "CHFF", "CHNM", "CHDT", "CHFF", "SEND"})
        expected.push_back(id);
    EXPECT_EQ(ids_of(chunks), expected);
    // Indices 7-14 are the CVALs and 15 is CHNK with 16 entries. 16-18 are entry 0 and 19-21 are
    // entry 3, so 17 and 20 hold their bytes.
    EXPECT_EQ(chunks[15].i32(), 16);
    EXPECT_EQ(chunks[16].i32(), 0);
    EXPECT_EQ(chunks[17].data, "abcd");
    EXPECT_EQ(chunks[19].i32(), 3);
    EXPECT_EQ(chunks[20].data, "xy");

    test_engine other(0, 0);
    // An engine made with (0, 0) holds only OUT, so slot 1 is the first free one. The x and y
    // given here replace anything from the file.
    int slot = kvarel_load_synth(path.c_str(), 77, 88, other.e);
    ASSERT_EQ(slot, 1);
    const modnet_synth &s = other->net->synths[slot];
    EXPECT_STREQ(s.name, "Generator");
    EXPECT_EQ(s.handler, modnet_handlers[MODNET_TYPE_GENERATOR]);
    EXPECT_EQ(s.x, 77);
    EXPECT_EQ(s.y, 88);
    EXPECT_EQ(s.finetune, 100);
    EXPECT_EQ(s.relative_note, -12);
    // Synth files carry no links, so a loaded synth starts unconnected.
    EXPECT_EQ(s.links, nullptr);
    EXPECT_EQ(ctl_value(other.e, slot, GENERATOR_CTL_POLYPHONY), 3);
    EXPECT_EQ(ctl_value(other.e, slot, GENERATOR_CTL_RELEASE), 512);
    int size = 0, flags = 0;
    ASSERT_EQ(modnet_get_chunk_info(slot, 3, other->net, &size, &flags), 0);
    EXPECT_EQ(size, 2);
    EXPECT_EQ(flags, 8);
    EXPECT_EQ(std::memcmp(modnet_get_chunk(slot, 0, other->net), "abcd", 4), 0);
    // A second load adds a second synth.
    EXPECT_EQ(kvarel_load_synth(path.c_str(), 0, 0, other.e), 2);
}

TEST(SongFiles, DamagedSynthFilesAddNothing)
{
    // Empty, a song header instead of KVMD, no SEND, an unknown type, no type at all, and a type
    // chunk that claims 100000 bytes but is cut after 60.
    const std::string cases[] = {
        "",
        song_head().bytes,                                                      // a song file
        file_builder().end("KVMD").i32("SFFF", 1).text("STYP", "Generator").bytes, // no "SEND"
        file_builder().end("KVMD").i32("SFFF", 1).text("STYP", "Harp").end("SEND").bytes,
        file_builder().end("KVMD").i32("SFFF", 1).end("SEND").bytes,             // no type
        file_builder().end("KVMD").raw("STYP", std::string(100000, 'x')).bytes.substr(0, 60),
    };
    test_engine t(0, 0);
    for (const std::string &bytes : cases) {
        std::string copy = bytes;
        int handle = v3_open_in_memory(copy.data(), static_cast<int>(copy.size()));
        // Every case must return -1 and leave the table as it was, with only OUT existing.
        EXPECT_EQ(kvarel_read_synth(handle, 0, 0, t.e), -1);
        v3_close(handle);
        EXPECT_EQ(synths_existing(t.e), 1);
    }
    // A chunk entry outside the table and surplus values are dropped; the rest is used.
    file_builder ok;
    ok.end("KVMD").i32("SFFF", 1).text("SNAM", "G").text("STYP", "Generator");
    // 20 values are given to a Generator that has eight controllers, so the surplus is dropped.
    // Index 1 gets 2 and index 5 gets 99.
    for (int k = 0; k < 20; k++)
        ok.i32("CVAL", k == 1 ? 2 : (k == 5 ? 99 : 0));
    // The table has 2 entries, so entry 2 and its data "lost" fall outside it. Entry 1, with
    // "kept", is used; no CHFF is written for either.
    ok.i32("CHNK", 2).i32("CHNM", 2).raw("CHDT", "lost").i32("CHNM", 1).raw("CHDT", "kept").end("SEND");
    int handle = v3_open_in_memory(ok.bytes.data(), static_cast<int>(ok.bytes.size()));
    int slot = kvarel_read_synth(handle, 5, 6, t.e);
    v3_close(handle);
    ASSERT_EQ(slot, 1);
    EXPECT_EQ(ctl_value(t.e, slot, GENERATOR_CTL_TYPE), 2);
    // The out-of-range 99 is held to the upper end rather than refusing the file.
    EXPECT_EQ(ctl_value(t.e, slot, GENERATOR_CTL_POLYPHONY), 16); // 99 held to 1..16
    EXPECT_EQ(modnet_get_chunks_num(slot, t->net), 2);
    EXPECT_EQ(modnet_get_chunk(slot, 0, t->net), nullptr);
    EXPECT_EQ(std::memcmp(modnet_get_chunk(slot, 1, t->net), "kept", 4), 0);
}

TEST(SongFiles, AnEmptyChunkTableReplacesTheModulesOwnChunks)
{
    // The Sampler makes chunks of its own when it is set up; a file's table, even one
    // without entries, takes their place, and is saved again as it was loaded.
    test_engine t(0, 0);
    file_builder f;
    // CHNK 0 declares a table with no entries.
    f.end("KVMD").i32("SFFF", 1).text("SNAM", "S").text("STYP", "Sampler").i32("CHNK", 0).end("SEND");
    int handle = v3_open_in_memory(f.bytes.data(), static_cast<int>(f.bytes.size()));
    int slot = kvarel_read_synth(handle, 0, 0, t.e);
    v3_close(handle);
    ASSERT_EQ(slot, 1);
    // An empty table still exists, as a non-null table of 0 entries, so the module's own chunks
    // are gone.
    EXPECT_NE(t->net->synths[slot].chunks, nullptr);
    EXPECT_EQ(modnet_get_chunks_num(slot, t->net), 0);
    std::string dir = test_scratch_dir("empty_chunk_table");
    ASSERT_EQ(kvarel_save_synth(slot, (dir + "s.kvarmod").c_str(), t.e), 0);
    std::vector<chunk> saved = walk(test_read_file(dir + "s.kvarmod"));
    ASSERT_GE(saved.size(), 2u);
    // The last chunk is SEND; the one before it is CHNK 0, written back just as it was loaded,
    // with no entries after it.
    EXPECT_EQ(saved[saved.size() - 2].id, "CHNK");
    EXPECT_EQ(saved[saved.size() - 2].i32(), 0);
    // Without a table in the file the module keeps what it made.
    file_builder g;
    g.end("KVMD").i32("SFFF", 1).text("SNAM", "T").text("STYP", "Sampler").end("SEND");
    handle = v3_open_in_memory(g.bytes.data(), static_cast<int>(g.bytes.size()));
    int fresh = kvarel_read_synth(handle, 0, 0, t.e);
    v3_close(handle);
    // The earlier Sampler holds slot 1, so this one takes slot 2.
    ASSERT_EQ(fresh, 2);
    EXPECT_GT(modnet_get_chunks_num(fresh, t->net), 0);
}

TEST(SongFiles, DamagedSongsLoadWhatIsSound)
{
    // Two cells, 16 bytes: notes 49 and 50 for synth byte 2.
    const std::string cells_2x1 = cell_bytes(49, 0, 2, 0, 0) + cell_bytes(50, 0, 2, 0, 0);
    struct damage_case {
        const char *what;
        std::string bytes;
        std::function<void(const kvarel_engine *)> check;
    };
    const damage_case cases[] = {
        {"cells that do not fill lines x channels are dropped, the pattern stays",
         song_head().pattern(2, 2, 0, cells_2x1).bytes,
         [](const kvarel_engine *e) {
             ASSERT_NE(e->patterns[0], nullptr);
             EXPECT_EQ(e->patterns[0]->lines, 2);
             EXPECT_EQ(e->patterns[0]->channels, 2);
             // A 2 x 2 pattern needs 32 bytes, and the 16 given are refused, so the cells are
             // allocated but stay zeroed.
             ASSERT_EQ(mem_get_size(e->patterns[0]->data), 4 * 8);
             for (int i = 0; i < 4; i++)
                 EXPECT_EQ(e->patterns[0]->data[i].note, 0);
         }},
        {"lines, channels or position out of range empty the slot; later slots keep their numbers",
         song_head()
             .pattern(0, 1, 0, "")
             .pattern(4, 17, 0, std::string(4 * 17 * 8, '\0'))
             .pattern(1, 1, 1 << 30, cell_bytes(1, 0, 0, 0, 0))
             .pattern(-5, 1, 0, "")
             .pattern(2, 1, 7, cells_2x1)
             .bytes,
         [](const kvarel_engine *e) {
             // Zero lines, 17 channels, x of 1 << 30 and -5 lines each leave their slot empty. The
             // sound pattern after them still gets slot 4.
             for (int i = 0; i < 4; i++)
                 EXPECT_EQ(e->patterns[i], nullptr) << i;
             ASSERT_NE(e->patterns[4], nullptr);
             EXPECT_EQ(e->infos[4].x, 7);
             EXPECT_EQ(e->patterns[4]->data[1].note, 50);
         }},
        {"clones whose parent holds no pattern are dropped",
         song_head()
             .pattern(2, 1, 0, cells_2x1)
             .end("PEND")
             .clone(1, 0)  // 2: names an empty slot
             .clone(99, 0) // 3: names no slot at all
             .clone(0, 5)  // 4: sound
             .clone(4, 0)  // 5: names a clone
             .clone(7, 9)  // 6: names the pattern that follows
             .pattern(2, 1, 3, cells_2x1)
             .bytes,
         [](const kvarel_engine *e) {
             // Slot 1 is a lone PEND, so the clone naming it has no parent.
             EXPECT_EQ(e->patterns[1], nullptr);
             EXPECT_EQ(e->patterns[2], nullptr);
             EXPECT_EQ(e->patterns[3], nullptr);
             EXPECT_EQ(e->patterns[4], e->patterns[0]);
             EXPECT_EQ(e->infos[4].x, 5);
             // A clone of a clone is dropped, even though that parent clone (slot 4) loaded.
             EXPECT_EQ(e->patterns[5], nullptr);
             ASSERT_NE(e->patterns[7], nullptr);
             // A clone may name a slot that comes later in the file, so parents are resolved only
             // after all slots are read.
             EXPECT_EQ(e->patterns[6], e->patterns[7]);
             EXPECT_EQ(e->infos[6].x, 9);
             EXPECT_EQ(e->infos[6].parent, 7);
         }},
        {"unknown chunks and values of the wrong size are skipped; an empty name is a name",
         song_head()
             .raw("NAME", "")
             .raw("XTRA", "whatever")
             .raw("BPM ", "\x50")
             .i32("SPED", 0)
             .i32("GVOL", 100000)
             .pattern(2, 1, 0, cells_2x1)
             .bytes,
         [](const kvarel_engine *e) {
             // The one-byte BPM payload is the wrong size and is skipped, so the head's 125 stays.
             // SPED 0 is not taken either.
             EXPECT_EQ(e->bpm, 125);
             EXPECT_EQ(e->speed, 6);
             // GVOL 100000 does not become the global volume; 32 is what the engine holds after
             // loading.
             EXPECT_EQ(e->net->global_volume, 32);
             EXPECT_NE(e->patterns[0], nullptr);
             ASSERT_NE(e->name, nullptr);
             // A NAME chunk with an empty payload still sets a name, the empty string.
             EXPECT_STREQ(e->name, "");
         }},
        {"a chunk running past the end ends the file; what came before stays",
         song_head().pattern(2, 1, 0, cells_2x1).bytes + "PDTA" + le32(1000) + "short",
         [](const kvarel_engine *e) {
             // The load still returns 0 and keeps the pattern read before the cut.
             EXPECT_EQ(slots_in_use(e), 1);
             EXPECT_EQ(e->patterns[0]->data[0].note, 49);
         }},
        {"synths: unknown type and empty slots are held; links to nothing are cut; values held to range",
         song_head()
             .synth("", "OUT", {3, 7, -1, 1000})
             .end("SEND")
             .synth("Harp", "H")
             .end("SEND")
             .end("SEND")
             .synth("Generator", "G", {-7, 0}, {10, 9, 0, 0, 0, 0, 0, 0})
             .end("SEND")
             .bytes,
         [](const kvarel_engine *e) {
             const modnet_net *net = e->net;
             ASSERT_EQ(net->synths_num, 4);
             EXPECT_EQ(net->synths[1].flags, 0u);
             EXPECT_EQ(net->synths[2].flags, 0u);
             EXPECT_EQ(net->synths[3].handler, modnet_handlers[MODNET_TYPE_GENERATOR]);
             EXPECT_STREQ(net->synths[3].name, "G");
             EXPECT_EQ(links_of(e, 0), (std::vector<int32_t>{3, -1, -1, -1}));
             // The link -7 is cut, 0 is kept, and the list holds four entries.
             EXPECT_EQ(links_of(e, 3), (std::vector<int32_t>{-1, 0, -1, -1}));
             EXPECT_EQ(ctl_value(e, 3, GENERATOR_CTL_VOLUME), 10);
             // The value 10 goes to controller 0 and 9 to controller 1, where it is held to the
             // top of 0..4.
             EXPECT_EQ(ctl_value(e, 3, GENERATOR_CTL_TYPE), 4); // 9 held to 0..4
         }},
    };
    for (const damage_case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh engine, so nothing carries over between cases.
        test_engine t(3, 0);
        ASSERT_EQ(load_song_bytes(c.bytes, t.e), 0);
        c.check(t.e);
    }
}

TEST(SongFiles, EveryCutOfASavedSongLoads)
{
    std::string dir = test_scratch_dir("song_cuts");
    test_engine original(2, 0);
    build_rich_song(original);
    std::string bytes = save_song_bytes(original.e, dir + "s.kvarel");
    ASSERT_GT(bytes.size(), 100u);
    test_engine t(0, 0);
    int last_slots = 0, last_synths = 1;
    // Tries every prefix, from empty up to the whole file.
    for (size_t cut = 0; cut <= bytes.size(); cut++) {
        int result = load_song_bytes(bytes.substr(0, cut), t.e);
        // Fewer than 8 bytes cannot hold even the first chunk header, so the load is refused.
        if (cut < 8) {
            EXPECT_EQ(result, -1) << cut;
            continue;
        }
        ASSERT_EQ(result, 0) << cut;
        // A longer piece of the file never loads less.
        EXPECT_GE(slots_in_use(t.e), last_slots) << cut;
        EXPECT_GE(synths_existing(t.e), last_synths) << cut;
        last_slots = slots_in_use(t.e);
        last_synths = synths_existing(t.e);
    }
    // The whole file gives slots 0, 1 and 3 in use, and OUT, the Generator and Echo B existing.
    EXPECT_EQ(last_slots, 3);
    EXPECT_EQ(last_synths, 3);
}

TEST(SongFiles, FailedLoadKeepsTheSong)
{
    std::string dir = test_scratch_dir("song_keep");
    test_write_file(dir + "text.kvarel", "just some text, not chunks");
    test_write_file(dir + "empty.kvarel", "");
    test_engine gen(2, 0);
    // A synth file: valid chunks, but not a song, so it must be refused as a song.
    ASSERT_EQ(kvarel_save_synth(1, (dir + "gen.kvarmod").c_str(), gen.e), 0);

    test_engine t(3, 0);
    t->name = mem_strdup("Mine");
    // The pattern and net pointers are kept, so identity, not just content, shows nothing was
    // replaced.
    kvarel_pattern *pattern = t->patterns[0];
    modnet_net *net = t->net;
    ASSERT_EQ(kvarel_queue_play(t.e), 1);
    t.render(2000);
    for (const char *name : {"missing.kvarel", "text.kvarel", "empty.kvarel", "gen.kvarmod"}) {
        SCOPED_TRACE(name);
        // Each of these loads must fail before touching the engine: a missing file, text, an empty
        // file and a synth file.
        EXPECT_EQ(kvarel_load_song((dir + name).c_str(), t.e), -1);
        EXPECT_EQ(t->patterns[0], pattern);
        EXPECT_EQ(t->net, net);
        EXPECT_STREQ(t->name, "Mine");
        EXPECT_EQ(t->initialized, 1);
        EXPECT_EQ(t->playing, 1); // not even stopped
    }
    // Memory running out keeps the song as well.
    std::string song = save_song_bytes(gen.e, dir + "g.kvarel");
    int handle = v3_open_in_memory(song.data(), static_cast<int>(song.size()));
    // Allocation failure stays on only around this read and is turned off again before anything
    // else allocates.
    mem_debug_fail_allocations(1);
    EXPECT_EQ(kvarel_read_song(handle, t.e), -1);
    mem_debug_fail_allocations(0);
    v3_close(handle);
    EXPECT_EQ(t->patterns[0], pattern);
    EXPECT_STREQ(t->name, "Mine");
}

TEST(SongFiles, FailedSaveLeavesThePreviousFile)
{
    std::string dir = test_scratch_dir("song_save_fail");
    test_engine t(3, 0);
    const std::string old = "the previous file";

    // The target is a folder: nothing can be renamed over it.
    std::filesystem::create_directory(dir + "folder.kvarel");
    EXPECT_EQ(kvarel_save_song((dir + "folder.kvarel").c_str(), t.e), -1);
    EXPECT_TRUE(std::filesystem::is_directory(dir + "folder.kvarel"));
    // Only the folder remains: the failed save left no temporary file beside it.
    EXPECT_EQ(test_folder_names(dir), std::vector<std::string>{"folder.kvarel"});

    // Writing fails (the disk is full): the old file keeps its bytes.
    test_write_file(dir + "full.kvarel", old);
    test_write_file(dir + "synth.kvarmod", old);
    {
        // While this object lives, a file written cannot grow past the length of old. Both saves
        // then fail partway, and the limit ends at the closing brace.
        test_file_size_limit full(static_cast<long>(old.size()));
        EXPECT_EQ(kvarel_save_song((dir + "full.kvarel").c_str(), t.e), -1);
        EXPECT_EQ(kvarel_save_synth(1, (dir + "synth.kvarmod").c_str(), t.e), -1);
    }
    // A failed save leaves the old bytes in place, not a half-written file.
    EXPECT_EQ(test_read_file(dir + "full.kvarel"), old);
    EXPECT_EQ(test_read_file(dir + "synth.kvarmod"), old);

    // A folder that does not exist.
    EXPECT_EQ(kvarel_save_song((dir + "nowhere/s.kvarel").c_str(), t.e), -1);

    // A good save replaces the old file and leaves no temporary file.
    test_write_file(dir + "good.kvarel", old);
    EXPECT_EQ(kvarel_save_song((dir + "good.kvarel").c_str(), t.e), 0);
    EXPECT_EQ(test_read_file(dir + "good.kvarel").substr(0, 4), "KVRL");
    // Exactly these four names: no temporary file is left by any failed or good save.
    EXPECT_EQ(test_folder_names(dir),
              (std::vector<std::string>{"folder.kvarel", "full.kvarel", "good.kvarel", "synth.kvarmod"}));
}

// The load warning hook hears the song reader and the Sampler's own loaders alike, and
// nothing once it is removed.
TEST(SongFiles, LoadWarningHookHearsSongAndSampleReaders)
{
    std::string dir = test_scratch_dir("warning_hook");
    test_engine t(0, 0);
    // A Sampler added directly to the net; the test needs only a non-negative slot.
    int sampler = modnet_add_synth(modnet_sampler_handler, "S", 0, 0, 0, t->net);
    ASSERT_GE(sampler, 0);
    std::vector<std::string> heard;
    // A captureless lambda converts to the hook's function pointer; the vector reaches it through
    // the data pointer.
    kvarel_set_load_warning_hook(
        [](const char *text, void *data) { static_cast<std::vector<std::string> *>(data)->push_back(text); }, &heard);

    // A WAV whose data chunk promises more than the file holds: the frames there load.
    std::string wav = test_read_file(KVAREL_FIXTURES "/samples/tone16.wav");
    ASSERT_GT(wav.size(), 64u);
    // Cutting 20 bytes leaves the WAV's data chunk promising more than is there.
    ASSERT_TRUE(test_write_file(dir + "cut.wav", wav.substr(0, wav.size() - 20)));
    EXPECT_EQ(sampler_load((dir + "cut.wav").c_str(), 0, sampler, t->net, -1), 0);
    ASSERT_EQ(heard.size(), 1u);
    // rfind at position 0 returning 0 checks that the warning starts with this text.
    EXPECT_EQ(heard[0].rfind("WAV: data chunk holds ", 0), 0u) << heard[0];
    // The text must reach the hook as a single line, with no newline.
    EXPECT_EQ(heard[0].find('\n'), std::string::npos);

    // A song with an unknown chunk after its header.
    ASSERT_EQ(kvarel_save_song((dir + "s.kvarel").c_str(), t.e), 0);
    std::string song = test_read_file(dir + "s.kvarel");
    // Offset 8 is just after the empty KVRL chunk, so a zero-size ZZZZ chunk becomes the second
    // chunk.
    song.insert(8, std::string("ZZZZ\0\0\0\0", 8));
    ASSERT_TRUE(test_write_file(dir + "z.kvarel", song));
    EXPECT_EQ(kvarel_load_song((dir + "z.kvarel").c_str(), t.e), 0);
    ASSERT_EQ(heard.size(), 2u);
    // The skipped chunk is reported by its id and size, and the load still returns 0.
    EXPECT_EQ(heard[1], "unknown chunk ZZZZ of 0 bytes in song file; skipped");

    // With the hook removed, the same load adds no more warnings.
    kvarel_set_load_warning_hook(nullptr, nullptr);
    EXPECT_EQ(kvarel_load_song((dir + "z.kvarel").c_str(), t.e), 0);
    EXPECT_EQ(heard.size(), 2u);
}
