// The sample editing commands of the waveform view, run on small known samples of both
// widths and channel counts: the frames, lengths, loop points and selection they leave,
// the clipboard's conversions, selections and loops that lie outside the sample, and
// edits made while another thread renders the Sampler.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "modnet/sampler.h"
#include "tests/modnet/modnet_test_util.h"

namespace {

// The layout of a test sample: bytes per frame are bits / 8 * channels, so 8-bit mono takes 1 byte
// and 16-bit stereo takes 4.
struct format {
    int bits;     // 8 or 16
    int channels; // 1 or 2
};
// Tests that loop over FORMATS run each case once per layout, in a fresh rig each time.
const format FORMATS[] = {{8, 1}, {8, 2}, {16, 1}, {16, 2}};

std::string format_name(const format &f) { return std::to_string(f.bits) + "bit/" + std::to_string(f.channels) + "ch"; }

// The value of channel c of original frame i: distinct per frame and channel, so a
// moved frame is recognised; 16-bit values carry it in the high byte and a low byte.
int frame_value(int i, int c, int bits)
{
    // Channel 0 is positive and channel 1 negative, so a swapped or copied channel shows. Frame 3
    // of channel 1 gives -35, and frame 7, the last of an 8-frame sample, gives 75, inside the
    // signed 8-bit range.
    const int v = (c == 0 ? 1 : -1) * (i * 10 + 5);
    // The 16-bit value puts the 8-bit value in the high byte and ±3 below it. Frame 3 of channel 1
    // gives -35 * 256 - 3 = -8963, so an edit that loses or mixes the low byte is caught.
    return bits == 16 ? v * 256 + (c == 0 ? 3 : -3) : v;
}

// A Sampler in a network of its own, with a waveform view's data pointing at it.
struct edit_rig {
    // Each rig builds its own net, so no sample or chunk is shared between cases.
    modnet_test_net t{0, 8363};
    int slot = modnet_add_synth(modnet_sampler_handler, "S", 0, 0, 0, t.net);
    sample_list_data list{};
    wave_data view{};

    // The list and the view share one slot, net and sampler, and view.list points at the list. The
    // view's commands therefore act on list.selected_sample, and the tests change that field to
    // pick the sample being edited.
    edit_rig()
    {
        list.slot = slot;
        list.net = t.net;
        list.sampler = sampler();
        view.sampler = sampler();
        view.slot = slot;
        view.net = t.net;
        view.list = &list;
        view.zoom = -1;
        view.drag_mode = -1;
        view.shown_sample = -1;
    }
    ~edit_rig()
    {
        // The clipboard is reached through free functions rather than through the rig, so it is
        // freed here to keep one case's copy from feeding the next.
        sample_editor_free_clipboard();
        mem_free(view.summary);
    }
    sampler_data *sampler() { return static_cast<sampler_data *>(t[slot].data); }
    sampler_sample *header(int s = 0)
    {
        // Looks up the header chunk on every call, since commands can change it; the tests expect
        // nullptr for a slot that has no header.
        return static_cast<sampler_sample *>(modnet_get_chunk(slot, sampler_header_chunk(s), t.net));
    }
    // Sample s of `frames` frames of frame_value, with a loop of the given type.
    void put(int s, const format &f, int frames, int loop_type = 0, int loop_start = 0, int loop_length = 0)
    {
        auto *h = static_cast<sampler_sample *>(
            modnet_new_chunk(slot, sampler_header_chunk(s), SAMPLER_HEADER_SIZE, 0, t.net));
        // ASSERT_NE returns only from put, not from the test, so the caller goes on after a failed
        // chunk.
        ASSERT_NE(h, nullptr);
        h->length = frames;
        h->loop_start = loop_start;
        h->loop_length = loop_length;
        h->volume = 64;
        // The header type joins the loop type with the format bits: a 16-bit stereo forward loop
        // is SAMPLER_LOOP_FORWARD | SAMPLER_TYPE_16BIT | SAMPLER_TYPE_STEREO.
        h->type = static_cast<uint8_t>(loop_type | (f.bits == 16 ? SAMPLER_TYPE_16BIT : 0) |
                                       (f.channels == 2 ? SAMPLER_TYPE_STEREO : 0));
        // The data chunk carries its own format flags, a separate set from the header's type bits.
        const int flags = (f.bits == 16 ? SAMPLER_DATA_16BIT : SAMPLER_DATA_8BIT) |
                          (f.channels == 2 ? SAMPLER_DATA_STEREO : 0);
        // Bytes per frame: 16-bit stereo gives 16 / 8 * 2 = 4, so an 8-frame sample is 32 bytes.
        const int bpf = f.bits / 8 * f.channels;
        ASSERT_NE(modnet_new_chunk(slot, sampler_data_chunk(s), frames * bpf, flags, t.net), nullptr);
        for (int i = 0; i < frames; i++)
            for (int c = 0; c < f.channels; c++)
                set(s, f, i, c, frame_value(i, c, f.bits));
    }
    void set(int s, const format &f, int i, int c, int value)
    {
        auto *d = static_cast<uint8_t *>(modnet_get_chunk(slot, sampler_data_chunk(s), t.net));
        // Frames are interleaved, so channel c of frame i starts at (i * channels + c) * bytes.
        // For 16-bit stereo, frame 2 channel 1 starts at (2 * 2 + 1) * 2 = 10.
        const int at = (i * f.channels + c) * (f.bits / 8);
        if (f.bits == 16) {
            // Casting through int16_t and then uint16_t keeps the two's-complement bits, which are
            // stored low byte first.
            const auto u = static_cast<uint16_t>(static_cast<int16_t>(value));
            d[at] = static_cast<uint8_t>(u);
            d[at + 1] = static_cast<uint8_t>(u >> 8);
        } else {
            d[at] = static_cast<uint8_t>(static_cast<int8_t>(value));
        }
    }
    int get(int s, const format &f, int i, int c)
    {
        const auto *d = static_cast<const uint8_t *>(modnet_get_chunk(slot, sampler_data_chunk(s), t.net));
        const int at = (i * f.channels + c) * (f.bits / 8);
        if (f.bits == 16)
            return static_cast<int16_t>(static_cast<uint16_t>(d[at] | (d[at + 1] << 8)));
        return static_cast<int8_t>(d[at]);
    }
    int data_bytes(int s = 0)
    {
        // size starts at -1, which is returned if the info call leaves it unwritten.
        int size = -1;
        modnet_get_chunk_info(slot, sampler_data_chunk(s), t.net, &size, nullptr);
        return size;
    }
    // Sets the selection the command reads and runs the command on the view. sel_len may be
    // negative or reach past the sample, as the cases need.
    void run(int command, int sel_start, int sel_len)
    {
        view.sel_start = sel_start;
        view.sel_len = sel_len;
        sample_editor_do_menu_command(command, &view, nullptr);
    }
    // Every channel of sample s as values, frame by frame.
    std::vector<int> values(int s, const format &f)
    {
        std::vector<int> out;
        // Reads the length from the header on every pass, so after an edit it gives the new frame
        // count. Values come frame by frame, then channel by channel, the same order frames_of
        // uses.
        for (int i = 0; i < header(s)->length; i++)
            for (int c = 0; c < f.channels; c++)
                out.push_back(get(s, f, i, c));
        return out;
    }
};

// The values of the original frames `frames` (in that order), every channel.
std::vector<int> frames_of(const std::vector<int> &frames, const format &f)
{
    std::vector<int> out;
    for (int i : frames)
        for (int c = 0; c < f.channels; c++)
            out.push_back(frame_value(i, c, f.bits));
    return out;
}

// Commands that move frames, on an 8-frame sample 0..7 with a forward loop. Expected
// frames are the original frame numbers that remain, in order.
struct move_case {
    const char *what;
    int command;
    int sel_start, sel_len;
    int loop_start, loop_length;
    std::vector<int> frames;
    int new_loop_start, new_loop_length;
    int new_sel_start, new_sel_len;
};

// Deleting 2..4 shifts a loop at 6 left by three, to 3. Deleting 1..3 across the loop 2..5 leaves
// its frames 4 and 5, so the loop becomes 1, length 2. Cropping to 2..5 turns the loop 3..4 into
// 1..2 and selects the 4 kept frames. A loop wholly after a crop lands at the new end with length
// 0. Reverse keeps the loop and the selection. A selection from -5 of length 7 deletes only frames
// 0 and 1; one past the end deletes nothing and keeps its selection.
const move_case MOVE_CASES[] = {
    {"delete at the start, loop after", SAMPLE_CMD_DELETE, 0, 2, 4, 3, {2, 3, 4, 5, 6, 7}, 2, 3, 0, 0},
    {"delete in the middle, loop after", SAMPLE_CMD_DELETE, 2, 3, 6, 2, {0, 1, 5, 6, 7}, 3, 2, 2, 0},
    {"delete at the end, loop before", SAMPLE_CMD_DELETE, 6, 2, 1, 3, {0, 1, 2, 3, 4, 5}, 1, 3, 6, 0},
    {"delete inside the loop", SAMPLE_CMD_DELETE, 3, 2, 2, 5, {0, 1, 2, 5, 6, 7}, 2, 3, 3, 0},
    {"delete to the left (negative length)", SAMPLE_CMD_DELETE, 5, -3, 6, 2, {0, 1, 5, 6, 7}, 3, 2, 5, 0},
    {"delete ending where the loop starts", SAMPLE_CMD_DELETE, 1, 2, 3, 4, {0, 3, 4, 5, 6, 7}, 1, 4, 1, 0},
    {"delete ending where the loop ends", SAMPLE_CMD_DELETE, 4, 2, 2, 4, {0, 1, 2, 3, 6, 7}, 2, 2, 4, 0},
    {"delete across the loop start", SAMPLE_CMD_DELETE, 1, 3, 2, 4, {0, 4, 5, 6, 7}, 1, 2, 1, 0},
    {"delete across the loop end", SAMPLE_CMD_DELETE, 4, 3, 2, 4, {0, 1, 2, 3, 7}, 2, 2, 4, 0},
    {"delete the whole loop", SAMPLE_CMD_DELETE, 1, 6, 2, 3, {0, 7}, 1, 0, 1, 0},
    {"cut in the middle", SAMPLE_CMD_CUT, 2, 3, 6, 2, {0, 1, 5, 6, 7}, 3, 2, 2, 0},
    {"crop around the loop start", SAMPLE_CMD_CROP, 2, 4, 3, 2, {2, 3, 4, 5}, 1, 2, 0, 4},
    {"crop inside a longer loop", SAMPLE_CMD_CROP, 2, 4, 1, 6, {2, 3, 4, 5}, 0, 4, 0, 4},
    {"crop starting at the loop start", SAMPLE_CMD_CROP, 3, 3, 3, 4, {3, 4, 5}, 0, 3, 0, 3},
    {"crop before the loop", SAMPLE_CMD_CROP, 0, 3, 5, 2, {0, 1, 2}, 3, 0, 0, 3},
    {"reverse in the middle", SAMPLE_CMD_REVERSE, 1, 4, 2, 3, {0, 4, 3, 2, 1, 5, 6, 7}, 2, 3, 1, 4},
    {"reverse everything", SAMPLE_CMD_REVERSE, 0, 8, 2, 3, {7, 6, 5, 4, 3, 2, 1, 0}, 2, 3, 0, 8},
    {"empty selection deletes nothing", SAMPLE_CMD_DELETE, 3, 0, 2, 3, {0, 1, 2, 3, 4, 5, 6, 7}, 2, 3, 3, 0},
    {"selection past the end", SAMPLE_CMD_DELETE, 20, 5, 2, 3, {0, 1, 2, 3, 4, 5, 6, 7}, 2, 3, 20, 5},
    {"selection from before the start", SAMPLE_CMD_DELETE, -5, 7, 4, 2, {2, 3, 4, 5, 6, 7}, 2, 2, -5, 0},
};

TEST(SampleEdit, CommandsMoveFramesAndKeepTheLoop)
{
    for (const move_case &k : MOVE_CASES) {
        for (const format &f : FORMATS) {
            SCOPED_TRACE(std::string(k.what) + " " + format_name(f));
            // A fresh rig for every case and format, so no clipboard or chunk carries over.
            edit_rig r;
            r.put(0, f, 8, SAMPLER_LOOP_FORWARD, k.loop_start, k.loop_length);
            r.run(k.command, k.sel_start, k.sel_len);
            const int n = static_cast<int>(k.frames.size());
            EXPECT_EQ(r.header()->length, n);
            // Expected bytes follow from the frame count: 6 frames of 16-bit stereo are 6 * 4 =
            // 24.
            EXPECT_EQ(r.data_bytes(), n * f.bits / 8 * f.channels);
            EXPECT_EQ(r.values(0, f), frames_of(k.frames, f));
            EXPECT_EQ(r.header()->loop_start, k.new_loop_start);
            EXPECT_EQ(r.header()->loop_length, k.new_loop_length);
            // When frames are deleted or cut, the selection keeps its start, even a start of 5 for
            // a leftward selection or -5. Its length becomes 0. After a crop, the selection covers
            // all the kept frames.
            EXPECT_EQ(r.view.sel_start, k.new_sel_start);
            EXPECT_EQ(r.view.sel_len, k.new_sel_len);
        }
    }
}

// Paste: copy frames of the same sample, then paste at a selection.
struct paste_case {
    const char *what;
    int copy_start, copy_len;
    int at;
    int loop_start, loop_length;
    std::vector<int> frames;
    int new_loop_start, new_loop_length;
};

// Pasting before the loop shifts its start: two frames move it from 4 to 6. Pasting inside the
// loop, or exactly at its start, makes the loop grow by the pasted frames: three frames turn 4,3
// into 4,6. At the loop end, 4 + 3 = 7, the loop is left alone.
const paste_case PASTE_CASES[] = {
    {"at the start, loop after", 0, 2, 0, 4, 2, {0, 1, 0, 1, 2, 3, 4, 5, 6, 7}, 6, 2},
    {"in the middle, loop after", 6, 2, 3, 4, 2, {0, 1, 2, 6, 7, 3, 4, 5, 6, 7}, 6, 2},
    {"inside the loop", 0, 3, 5, 4, 3, {0, 1, 2, 3, 4, 0, 1, 2, 5, 6, 7}, 4, 6},
    {"at the loop start", 0, 1, 4, 4, 3, {0, 1, 2, 3, 0, 4, 5, 6, 7}, 4, 4},
    {"at the loop end", 0, 1, 7, 4, 3, {0, 1, 2, 3, 4, 5, 6, 0, 7}, 4, 3},
    {"at the end", 1, 2, 8, 0, 8, {0, 1, 2, 3, 4, 5, 6, 7, 1, 2}, 0, 8},
};

TEST(SampleEdit, PasteInsertsTheClipboardAndMovesTheLoop)
{
    for (const paste_case &k : PASTE_CASES) {
        for (const format &f : FORMATS) {
            SCOPED_TRACE(std::string(k.what) + " " + format_name(f));
            edit_rig r;
            r.put(0, f, 8, SAMPLER_LOOP_FORWARD, k.loop_start, k.loop_length);
            // The copy comes from the same sample, so the clipboard holds frames in the sample's
            // own format.
            r.run(SAMPLE_CMD_COPY, k.copy_start, k.copy_len);
            int bits = 0, channels = 0;
            // The return value is the clipboard's byte count: 2 frames of 16-bit stereo are 2 * 4
            // = 8. The bits and channels come back through the pointers.
            EXPECT_EQ(sample_editor_clipboard(&bits, &channels, nullptr), k.copy_len * f.bits / 8 * f.channels);
            EXPECT_EQ(bits, f.bits);
            EXPECT_EQ(channels, f.channels);
            EXPECT_EQ(r.header()->length, 8) << "copy changes nothing";
            // With a zero-length selection, paste inserts at sel_start without replacing anything;
            // afterwards the selection covers the pasted frames.
            r.run(SAMPLE_CMD_PASTE, k.at, 0);
            EXPECT_EQ(r.values(0, f), frames_of(k.frames, f));
            EXPECT_EQ(r.data_bytes(), static_cast<int>(k.frames.size()) * f.bits / 8 * f.channels);
            EXPECT_EQ(r.header()->loop_start, k.new_loop_start);
            EXPECT_EQ(r.header()->loop_length, k.new_loop_length);
            EXPECT_EQ(r.view.sel_start, k.at);
            EXPECT_EQ(r.view.sel_len, k.copy_len);
        }
    }
}

TEST(SampleEdit, CutThenPasteRestoresTheSample)
{
    for (const format &f : FORMATS) {
        SCOPED_TRACE(format_name(f));
        edit_rig r;
        r.put(0, f, 8);
        const std::vector<int> before = r.values(0, f);
        // Cutting frames 3..5 and pasting at 3 puts them back where they were, in every format.
        r.run(SAMPLE_CMD_CUT, 3, 3);
        EXPECT_EQ(r.values(0, f), frames_of({0, 1, 2, 6, 7}, f));
        r.run(SAMPLE_CMD_PASTE, 3, 0);
        EXPECT_EQ(r.values(0, f), before);
    }
}

TEST(SampleEdit, SelectAllThenDeleteLeavesAnEmptySample)
{
    for (const format &f : FORMATS) {
        SCOPED_TRACE(format_name(f));
        edit_rig r;
        r.put(0, f, 8, SAMPLER_LOOP_PINGPONG, 2, 4);
        // Select all ignores the selection it is given (5, 1) and selects the whole sample, 0 and
        // 8.
        r.run(SAMPLE_CMD_SELECT_ALL, 5, 1);
        EXPECT_EQ(r.view.sel_start, 0);
        EXPECT_EQ(r.view.sel_len, 8);
        // Called directly so the select-all selection stays in place, since run would overwrite
        // it.
        sample_editor_do_menu_command(SAMPLE_CMD_DELETE, &r.view, nullptr);
        EXPECT_EQ(r.header()->length, 0);
        EXPECT_EQ(r.data_bytes(), 0);
        EXPECT_EQ(r.view.sel_start, 0);
        EXPECT_EQ(r.view.sel_len, 0);
        // Deleting every frame also empties the ping-pong loop to 0, 0.
        EXPECT_EQ(r.header()->loop_start, 0);
        EXPECT_EQ(r.header()->loop_length, 0);
        // An empty sample takes a paste and every other command quietly.
        r.put(1, f, 3);
        r.list.selected_sample = 1;
        // Copying from sample 1, chosen through selected_sample, fills the clipboard with three
        // frames before the rig switches back to the empty sample 0.
        r.run(SAMPLE_CMD_COPY, 0, 3);
        r.list.selected_sample = 0;
        // Every command except paste runs on the empty sample with a 5-frame selection it does not
        // have, and the length must stay 0.
        for (int command = 0; command < SAMPLE_CMDS_NUM; command++)
            if (command != SAMPLE_CMD_PASTE)
                r.run(command, 0, 5);
        EXPECT_EQ(r.header()->length, 0);
        // Pasting into the empty sample gives exactly the three clipboard frames.
        r.run(SAMPLE_CMD_PASTE, 0, 0);
        EXPECT_EQ(r.values(0, f), frames_of({0, 1, 2}, f));
    }
}

// Paste between formats: 8-bit values count x256, an 8-bit target keeps the high byte,
// a mono source feeds both channels, a mono target takes the first channel.
TEST(SampleEdit, PasteConvertsBetweenFormats)
{
    // All 16 pairs of source and target formats.
    for (const format &from : FORMATS) {
        for (const format &to : FORMATS) {
            SCOPED_TRACE(format_name(from) + " into " + format_name(to));
            edit_rig r;
            r.put(0, from, 4);
            // The target has 2 frames, so pasting 2 frames at 1 yields 4: target 0, source 1,
            // source 2, target 1.
            r.put(1, to, 2);
            r.run(SAMPLE_CMD_COPY, 1, 2); // source frames 1 and 2
            r.list.selected_sample = 1;
            r.run(SAMPLE_CMD_PASTE, 1, 0);
            ASSERT_EQ(r.header(1)->length, 4);
            for (int j = 0; j < 2; j++)
                for (int c = 0; c < to.channels; c++) {
                    // Picks the source channel that feeds target channel c. A mono source feeds
                    // both channels, a stereo source pasted into mono uses channel 0, and stereo
                    // to stereo keeps c.
                    const int source_c = from.channels == 1 ? 0 : (to.channels == 1 ? 0 : c);
                    const int v = frame_value(1 + j, source_c, from.bits);
                    // Worked values: 8-bit frame 1 channel 0 is 15, counted as 3840. 16-bit frame
                    // 1 channel 1 is -3843, which an 8-bit target holds as -3843 >> 8 = -16, its
                    // high byte.
                    const int v16 = from.bits == 16 ? v : v * 256;
                    EXPECT_EQ(r.get(1, to, 1 + j, c), to.bits == 16 ? v16 : (v16 >> 8))
                        << "frame " << j << " channel " << c;
                }
            // Target frame 0 stays at index 0, and its frame 1 moves to index 3, behind the pasted
            // pair.
            EXPECT_EQ(r.get(1, to, 0, 0), frame_value(0, 0, to.bits)) << "the frames around stay";
            EXPECT_EQ(r.get(1, to, 3, 0), frame_value(1, 0, to.bits));
            int bits = 0, channels = 0;
            sample_editor_clipboard(&bits, &channels, nullptr);
            // Pasting into a different format converts only what goes into the sample, not the
            // clipboard.
            EXPECT_EQ(bits, from.bits) << "the clipboard keeps its own format";
            EXPECT_EQ(channels, from.channels);
        }
    }
}

// Commands that change values in place: input and expected values per channel.
struct value_case {
    const char *what;
    int command;
    int bits;
    int sel_start, sel_len;
    std::vector<int> left, right; // right empty: mono
    std::vector<int> new_left, new_right;
};

// Smooth sets each frame to half the sum of the smoothed frame before it and the original frame
// after it, with 0 outside the sample. {100, 200, -300, 400} gives (0 + 200) / 2 = 100, (100 -
// 300) / 2 = -100, (-100 + 400) / 2 = 150 and (150 + 0) / 2 = 75. The 16-bit rows cut -1.5 to -1,
// while the 8-bit row turns -10.5 into -11. Fades scale frame j of n by j / n or (n - j) / n.
const value_case VALUE_CASES[] = {
    {"clear the middle 8-bit", SAMPLE_CMD_CLEAR, 8, 1, 2, {10, 20, 30, 40}, {}, {10, 0, 0, 40}, {}},
    {"clear stereo 16-bit", SAMPLE_CMD_CLEAR, 16, 2, 9, {1, 2, 3, 4}, {5, 6, 7, 8}, {1, 2, 0, 0}, {5, 6, 0, 0}},
    {"smooth 16-bit", SAMPLE_CMD_SMOOTH, 16, 0, 4, {100, 200, -300, 400}, {}, {100, -100, 150, 75}, {}},
    {"smooth 16-bit truncates toward zero", SAMPLE_CMD_SMOOTH, 16, 1, 1, {0, 7, -3, 0}, {}, {0, -1, -3, 0}, {}},
    {"smooth 8-bit", SAMPLE_CMD_SMOOTH, 8, 0, 4, {10, 20, -31, 40}, {}, {10, -11, 14, 7}, {}},
    {"smooth stereo keeps channels apart", SAMPLE_CMD_SMOOTH, 16, 0, 4, {100, 200, -300, 400}, {0, 1000, 0, 0},
     {100, -100, 150, 75}, {500, 250, 125, 62}},
    {"smooth the end reads 0 after it", SAMPLE_CMD_SMOOTH, 16, 3, 1, {0, 0, 100, 50}, {}, {0, 0, 100, 50}, {}},
    {"fade in over 4", SAMPLE_CMD_FADE_IN, 16, 0, 4, {100, 100, 100, 100}, {}, {0, 25, 50, 75}, {}},
    {"fade out over 4", SAMPLE_CMD_FADE_OUT, 16, 0, 4, {100, 100, 100, 100}, {}, {100, 75, 50, 25}, {}},
    {"fade in stereo 8-bit", SAMPLE_CMD_FADE_IN, 8, 1, 2, {-40, -40, -40, -40}, {40, 40, 40, 40},
     {-40, 0, -20, -40}, {40, 0, 20, 40}},
    {"normalize 8-bit peak 64", SAMPLE_CMD_NORMALIZE, 8, 0, 3, {64, -32, 1}, {}, {127, -64, 1}, {}},
    {"normalize 16-bit over both channels", SAMPLE_CMD_NORMALIZE, 16, 0, 2, {16384, 0}, {-8192, 100},
     {32752, 0}, {-16376, 199}},
    {"normalize 8-bit at full scale does nothing", SAMPLE_CMD_NORMALIZE, 8, 0, 2, {127, 3}, {}, {127, 3}, {}},
    {"normalize 8-bit -128 peak does nothing", SAMPLE_CMD_NORMALIZE, 8, 0, 2, {-128, 3}, {}, {-128, 3}, {}},
    {"normalize 16-bit at full scale does nothing", SAMPLE_CMD_NORMALIZE, 16, 0, 2, {32767, 3}, {}, {32767, 3}, {}},
    {"normalize silence does nothing", SAMPLE_CMD_NORMALIZE, 16, 0, 3, {0, 0, 0}, {}, {0, 0, 0}, {}},
    {"normalize only the selection", SAMPLE_CMD_NORMALIZE, 8, 1, 1, {100, 50, 100}, {}, {100, 126, 100}, {}},
};

TEST(SampleEdit, ValueCommandsFollowTheirRules)
{
    for (const value_case &k : VALUE_CASES) {
        SCOPED_TRACE(k.what);
        // The format comes from the row, and the set calls overwrite the frame_value pattern that
        // put wrote.
        const format f{k.bits, k.right.empty() ? 1 : 2};
        edit_rig r;
        const int n = static_cast<int>(k.left.size());
        r.put(0, f, n);
        for (int i = 0; i < n; i++) {
            r.set(0, f, i, 0, k.left[i]);
            if (f.channels == 2)
                r.set(0, f, i, 1, k.right[i]);
        }
        // The normalize rows match a gain of floor(full scale * 1024 / peak), with results rounded
        // down. A 16-bit peak of 16384 gives 2047, so -8192 becomes -16376 and 100 becomes 199. A
        // peak already at 127, -128 or 32767, or all silence, leaves the values as they were.
        r.run(k.command, k.sel_start, k.sel_len);
        ASSERT_EQ(r.header()->length, n);
        std::vector<int> left, right;
        for (int i = 0; i < n; i++) {
            left.push_back(r.get(0, f, i, 0));
            if (f.channels == 2)
                right.push_back(r.get(0, f, i, 1));
        }
        EXPECT_EQ(left, k.new_left);
        // For mono, right is never filled and compares equal to the row's empty new_right.
        EXPECT_EQ(right, k.new_right);
    }
}

TEST(SampleEdit, LongFadeInAdvancesEveryFourFrames)
{
    edit_rig r;
    const format f{16, 1};
    const int n = 100000; // k = (100000 + 0x8000) >> 15 = 4, N = 25000
    r.put(0, f, n);
    for (int i = 0; i < n; i++)
        r.set(0, f, i, 0, 25000);
    r.run(SAMPLE_CMD_FADE_IN, 0, n);
    int wrong = 0;
    for (int i = 0; i < n; i++)
        wrong += r.get(0, f, i, 0) != i / 4;
    EXPECT_EQ(wrong, 0) << "frame j holds 25000 * (j / 4) / 25000";
}

// A row gives the loop type before and the selection, then the type, start and length expected
// after.
struct loop_case {
    const char *what;
    int loop_type;
    int sel_start, sel_len;
    int new_type, new_start, new_length;
};

TEST(SampleEdit, SetLoopTakesTheSelection)
{
    // Every case starts with a loop at 1, length 1. A selection of 5, -2 means frames 3 and 4. One
    // of 6, 10 is cut at the 8-frame end to length 2. An empty selection keeps the old loop and
    // type.
    const loop_case cases[] = {
        {"loop off becomes forward", SAMPLER_LOOP_OFF, 2, 3, SAMPLER_LOOP_FORWARD, 2, 3},
        {"ping-pong stays ping-pong", SAMPLER_LOOP_PINGPONG, 5, -2, SAMPLER_LOOP_PINGPONG, 3, 2},
        {"a selection past the end ends at the end", SAMPLER_LOOP_FORWARD, 6, 10, SAMPLER_LOOP_FORWARD, 6, 2},
        {"an empty selection sets nothing", SAMPLER_LOOP_OFF, 4, 0, SAMPLER_LOOP_OFF, 1, 1},
    };
    for (const loop_case &k : cases) {
        SCOPED_TRACE(k.what);
        edit_rig r;
        r.put(0, {16, 2}, 8, k.loop_type, 1, 1);
        r.run(SAMPLE_CMD_SET_LOOP, k.sel_start, k.sel_len);
        EXPECT_EQ(r.header()->type & SAMPLER_LOOP_MASK, k.new_type);
        // Only the loop bits of the type may change; the format bits stay.
        EXPECT_EQ(r.header()->type & ~SAMPLER_LOOP_MASK, SAMPLER_TYPE_16BIT | SAMPLER_TYPE_STEREO);
        EXPECT_EQ(r.header()->loop_start, k.new_start);
        EXPECT_EQ(r.header()->loop_length, k.new_length);
    }
}

// Headers that lie (a loop beyond the end, a length beyond the data), empty slots and
// float data: commands stay inside the chunks and leave a loop inside the sample.
TEST(SampleEdit, BadRecordsAndEmptySlotsAreHandledSafely)
{
    {
        SCOPED_TRACE("loop beyond the end");
        edit_rig r;
        r.put(0, {8, 1}, 8, SAMPLER_LOOP_FORWARD, 50, 10);
        r.run(SAMPLE_CMD_DELETE, 0, 2);
        EXPECT_EQ(r.header()->length, 6);
        // The delete leaves 6 frames, so a loop that started at 50 is pulled to start 6 with
        // length 0.
        EXPECT_EQ(r.header()->loop_start, 6);
        EXPECT_EQ(r.header()->loop_length, 0);
    }
    {
        SCOPED_TRACE("negative loop");
        edit_rig r;
        r.put(0, {16, 1}, 8, SAMPLER_LOOP_FORWARD, -4, -3);
        r.run(SAMPLE_CMD_CROP, 2, 4);
        // A negative start and length both come out as 0 after the crop.
        EXPECT_EQ(r.header()->loop_start, 0);
        EXPECT_EQ(r.header()->loop_length, 0);
    }
    {
        SCOPED_TRACE("length beyond the data");
        edit_rig r;
        r.put(0, {16, 2}, 8);
        // The header now claims 1000 frames over data for 8 (32 bytes of 16-bit stereo).
        r.header()->length = 1000;
        r.run(SAMPLE_CMD_SELECT_ALL, 0, 0);
        EXPECT_EQ(r.view.sel_len, 8) << "what the data holds";
        r.run(SAMPLE_CMD_REVERSE, 0, 1000);
        EXPECT_EQ(r.header()->length, 1000) << "an in-place command leaves the header";
        // The delete from frame 6 reaches past the data, so only frames 6 and 7 go: 6 frames
        // remain, 6 * 4 = 24 bytes.
        r.run(SAMPLE_CMD_DELETE, 6, 500);
        EXPECT_EQ(r.header()->length, 6);
        EXPECT_EQ(r.data_bytes(), 24);
    }
    {
        SCOPED_TRACE("empty slot and slot numbers out of range");
        edit_rig r;
        r.put(1, {8, 1}, 4);
        // Slot 0 has no chunks, so the copy leaves a 0-byte clipboard.
        r.run(SAMPLE_CMD_COPY, 0, 4); // slot 0 is empty: nothing copied
        EXPECT_EQ(sample_editor_clipboard(nullptr, nullptr, nullptr), 0);
        // Slot -1 and numbers past the slots: every command runs, and sample 1 must keep its
        // frames.
        for (int s : {-1, 16, 99}) {
            r.list.selected_sample = s;
            for (int command = 0; command < SAMPLE_CMDS_NUM; command++)
                r.run(command, 0, 4);
        }
        r.list.selected_sample = 1;
        EXPECT_EQ(r.values(1, {8, 1}), frames_of({0, 1, 2, 3}, {8, 1}));
        // Command numbers outside 0..SAMPLE_CMDS_NUM - 1 and a null view must change nothing.
        sample_editor_do_menu_command(SAMPLE_CMDS_NUM, &r.view, nullptr);
        sample_editor_do_menu_command(-1, &r.view, nullptr);
        sample_editor_do_menu_command(SAMPLE_CMD_DELETE, nullptr, nullptr);
        EXPECT_EQ(r.header(1)->length, 4);
    }
    {
        SCOPED_TRACE("float data is not edited");
        edit_rig r;
        r.put(0, {16, 1}, 4);
        // Gives sample 0 a 16-byte data chunk flagged SAMPLER_DATA_FLOAT while the header still
        // says 16-bit mono. The chunk is filled with one byte pattern, which must survive the
        // delete and the clear.
        void *d = modnet_new_chunk(r.slot, sampler_data_chunk(0), 16, SAMPLER_DATA_FLOAT, r.t.net);
        std::memset(d, 0x11, 16);
        r.run(SAMPLE_CMD_DELETE, 0, 2);
        r.run(SAMPLE_CMD_CLEAR, 0, 4);
        EXPECT_EQ(r.header()->length, 4);
        EXPECT_EQ(static_cast<uint8_t *>(modnet_get_chunk(r.slot, sampler_data_chunk(0), r.t.net))[0], 0x11);
    }
}

// Out of memory: a Cut whose frames cannot be kept deletes nothing (and the clipboard
// keeps what it held); a Paste that cannot grow the sample leaves it as it was.
TEST(SampleEdit, FailedAllocationsLoseNothing)
{
    const format f{16, 2};
    edit_rig r;
    r.put(0, f, 8);
    // One copied frame of 16-bit stereo, 4 bytes, is the clipboard that the failed cut must keep.
    r.run(SAMPLE_CMD_COPY, 0, 1);
    // Allocations fail between the call with 1 and the call with 0, which wrap one command each
    // time.
    mem_debug_fail_allocations(1);
    r.run(SAMPLE_CMD_CUT, 2, 3);
    mem_debug_fail_allocations(0);
    EXPECT_EQ(r.values(0, f), frames_of({0, 1, 2, 3, 4, 5, 6, 7}, f));
    EXPECT_EQ(sample_editor_clipboard(nullptr, nullptr, nullptr), 4) << "the frame copied before";
    mem_debug_fail_allocations(1);
    r.run(SAMPLE_CMD_PASTE, 4, 0);
    mem_debug_fail_allocations(0);
    EXPECT_EQ(r.values(0, f), frames_of({0, 1, 2, 3, 4, 5, 6, 7}, f));
    EXPECT_EQ(r.data_bytes(), 32);
    // With allocations working again, the same paste inserts the copied frame 0 at index 4.
    r.run(SAMPLE_CMD_PASTE, 4, 0);
    EXPECT_EQ(r.values(0, f), frames_of({0, 1, 2, 3, 0, 4, 5, 6, 7}, f));
}

// Random commands on random selections: every header stays within its data and every
// loop inside its sample (the sanitizers catch any access outside a chunk).
TEST(SampleEdit, RandomEditsKeepEverySampleConsistent)
{
    // The fixed seed makes every run the same, so a failing step repeats with the number the
    // assertions print.
    std::mt19937 rng(1234);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    for (const format &f : FORMATS) {
        SCOPED_TRACE(format_name(f));
        edit_rig r;
        // A 40-frame forward loop over 10..29 and a 7-frame ping-pong loop over the whole sample,
        // edited in turn.
        r.put(0, f, 40, SAMPLER_LOOP_FORWARD, 10, 20);
        r.put(1, f, 7, SAMPLER_LOOP_PINGPONG, 0, 7);
        for (int step = 0; step < 1500; step++) {
            r.list.selected_sample = pick(0, 1);
            const int command = pick(0, SAMPLE_CMDS_NUM - 1);
            // Starts from -20 to 80 and lengths from -60 to 60 reach before, inside and past both
            // samples, including negative lengths.
            r.run(command, pick(-20, 80), pick(-60, 60));
            const sampler_sample *h = r.header(r.list.selected_sample);
            ASSERT_GE(h->length, 0);
            // The header's frames, counted in bytes, must fit the data chunk: 40 frames of 16-bit
            // stereo need 160.
            ASSERT_LE(h->length * f.bits / 8 * f.channels, r.data_bytes(r.list.selected_sample))
                << "step " << step << " command " << command;
            ASSERT_GE(h->loop_start, 0) << "step " << step << " command " << command;
            ASSERT_GE(h->loop_length, 0) << "step " << step << " command " << command;
            // Widened to int64_t so that a huge start plus length cannot overflow the check
            // itself.
            ASSERT_LE(int64_t{h->loop_start} + h->loop_length, h->length) << "step " << step << " command " << command;
            // Cropping to frames 0..99 keeps later commands working on small samples.
            if (h->length > 2000) // keeps repeated pastes small
                r.run(SAMPLE_CMD_CROP, 0, 100);
        }
    }
}

// The audio thread renders the Sampler playing a looped sample while this thread edits
// that sample with every command: the lock keeps the render off half-moved data.
TEST(SampleEditThread, EditsWhileAudioThreadRenders)
{
    edit_rig r;
    const format f{16, 2};
    // 4000 frames of 16-bit stereo with a loop over frames 100..3099, so the voice keeps playing
    // while frames move.
    r.put(0, f, 4000, SAMPLER_LOOP_FORWARD, 100, 3000);
    r.t.net->tick_size = 64 << 8;
    // Starts a voice on the sample before the audio thread begins.
    r.t.note_on(r.slot, 48);
    std::atomic<bool> stop{false};
    std::atomic<int> renders{0};
    std::thread audio([&] {
        // This acquire load pairs with the release store made after the edits.
        while (!stop.load(std::memory_order_acquire)) {
            r.t.render_handler(r.slot, 256); // takes the Sampler's lock for the whole call
            renders.fetch_add(1, std::memory_order_relaxed);
        }
    });
    std::mt19937 rng(99);
    for (int step = 0; step < 400; step++) {
        const int command = static_cast<int>(rng() % SAMPLE_CMDS_NUM);
        // Selection starts run from 0 to 4999 and lengths from -100 to 499, so some selections
        // reach past the end or run to the left.
        r.run(command, static_cast<int>(rng() % 5000), static_cast<int>(rng() % 600) - 100);
        if (r.header()->length < 500) {
            r.run(SAMPLE_CMD_SELECT_ALL, 0, 0);
            r.run(SAMPLE_CMD_COPY, 0, 0);
            r.run(SAMPLE_CMD_PASTE, 0, 0);
        }
        if (step % 50 == 0)
            r.t.note_on(r.slot, 48); // waits for the lock as the render does
    }
    // The audio thread must render at least 50 times before it is stopped.
    while (renders.load() < 50)
        std::this_thread::yield();
    stop.store(true, std::memory_order_release);
    audio.join();
    // Only the sign of the length is checked; the rest of the test is that the edits and renders
    // finish without a crash.
    EXPECT_GE(r.header()->length, 0);
}

} // namespace
