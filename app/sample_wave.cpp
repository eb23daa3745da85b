// The waveform view of the "Sample editor" ("Samples editor R") and the sample editing
// commands of its "Edit wave" menu, with the editor's clipboard.
//
// Every command works on the sample that the sample list selects. It builds the new
// frames in a block of its own and holds the sampler's lock only to swap the blocks and
// set the header, so the audio thread (which holds the same lock for each render and
// refreshes its pointers from the chunks every time) never sees a half-edited sample
// and never waits for more than the swap. Drawing and the commands read the chunks
// without the lock: only this thread writes them.
//
// Zoomed out, each screen column shows the minimum and maximum of the frames under it.
// Those come from a summary of blocks of WAVE_BLOCK frames (per channel, minimum and
// maximum of the high bytes), built on the first draw that needs it and rebuilt after
// any change, so a redraw costs about a column's worth of frames per column whatever
// the sample's length.
#include <climits>
#include <cstdio>
#include <cstring>

#include "app/app.h"
#include "modnet/modnet.h"
#include "wm/wm.h"

namespace {

constexpr uint16_t SELECTION_COLOR = 0x6FCD;
constexpr uint16_t WAVE_COLOR = 0x0000;
constexpr uint16_t LOOP_COLOR = 0xB000;
constexpr int HANDLE_SIZE = 16;
constexpr int WAVE_BLOCK = 256;      // frames per summary entry
constexpr int WAVE_DIRECT_ZOOM = 512; // below this many frames per column, read the frames
constexpr int32_t WAVE_MAX_ZOOM = 1 << 24;

const char EDIT_WAVE_ITEMS[] =
    "Select all\nCut\nDelete\nCopy\nPaste\nCrop\nClear\nSet loop\nSmooth\nFade in\nFade out\nNormalize\nReverse";

// Bumped by every change of sample data this program makes; a summary built under an
// older value is rebuilt.
uint32_t wave_generation = 1;

// The editor's clipboard: interleaved frames of `bits` and `channels`.
struct clipboard_record {
    uint8_t *data; // block "sample_editor_do_menu_command", or none
    int32_t bytes;
    int32_t bits;     // 8 or 16
    int32_t channels; // 1 or 2
};
clipboard_record clipboard{};

// The selected sample as the commands and the drawing see it.
struct wave_sample {
    sampler_sample *hdr;
    uint8_t *data;   // chunk 2s+2 (may hold 0 bytes)
    int32_t bytes;   // its size
    int32_t flags;   // its SAMPLER_DATA_... flags
    int32_t bits;    // 8 or 16
    int32_t channels; // 1 or 2
    int32_t bpf;     // bytes per frame
    int32_t length;  // frames: the header's length, limited to what the chunk holds
};

int wave_sample_index(const wave_data *v)
{
    int s = v && v->list ? v->list->selected_sample : 0;
    return s < 0 || s >= SAMPLER_MAX_SAMPLES ? -1 : s;
}

// False for an empty slot (no header or no data chunk) and for float data, which the
// player does not play and the commands do not edit.
bool wave_get_sample(const wave_data *v, wave_sample *out)
{
    *out = wave_sample{};
    const int s = wave_sample_index(v);
    if (!v || !v->net || s < 0)
        return false;
    sampler_sample *hdr = sampler_get_header(v->slot, s, v->net);
    int data_size = 0, flags = 0;
    if (!hdr)
        return false;
    if (modnet_get_chunk_info(v->slot, sampler_data_chunk(s), v->net, &data_size, &flags) != 0)
        return false;
    auto *data = static_cast<uint8_t *>(modnet_get_chunk(v->slot, sampler_data_chunk(s), v->net));
    if (!data || (flags & SAMPLER_DATA_FLOAT))
        return false;
    out->hdr = hdr;
    out->data = data;
    out->bytes = data_size;
    out->flags = flags;
    out->bits = (flags & SAMPLER_DATA_16BIT) ? 16 : 8;
    out->channels = (flags & SAMPLER_DATA_STEREO) ? 2 : 1;
    out->bpf = out->bits / 8 * out->channels;
    const int frames = data_size / out->bpf;
    int len = out->hdr->length;
    out->length = len < 0 ? 0 : (len > frames ? frames : len);
    return true;
}

// Value of channel c of frame i in its own width (-128..127 or -32768..32767).
int32_t get_value(const wave_sample &w, int64_t i, int c)
{
    const uint8_t *p = w.data + i * w.bpf + c * (w.bits / 8);
    if (w.bits == 16)
        return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    return static_cast<int8_t>(p[0]);
}

void set_value(const wave_sample &w, int64_t i, int c, int32_t value)
{
    uint8_t *p = w.data + i * w.bpf + c * (w.bits / 8);
    if (w.bits == 16) {
        const auto u = static_cast<uint16_t>(static_cast<int16_t>(value));
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(u >> 8);
    } else {
        p[0] = static_cast<uint8_t>(static_cast<int8_t>(value));
    }
}

// The high byte of a value: what the view draws.
int32_t high_byte(const wave_sample &w, int64_t i, int c)
{
    const int32_t v = get_value(w, i, c);
    return w.bits == 16 ? (v >> 8) : v;
}

bool loop_on(const sampler_sample *h) { return (h->type & SAMPLER_LOOP_MASK) != 0; }

// Brings the loop inside 0 .. length: start not negative, length not negative, end not
// past the sample's end.
void clamp_loop(sampler_sample *h, int32_t length)
{
    int64_t start = h->loop_start, len = h->loop_length;
    if (start < 0)
        start = 0;
    if (start > length)
        start = length;
    if (len < 0)
        len = 0;
    if (start + len > length)
        len = length - start;
    h->loop_start = static_cast<int32_t>(start);
    h->loop_length = static_cast<int32_t>(len);
}

// Where frame x of the old sample lies once frames a .. b-1 are gone: frames inside the
// range collapse onto a. Applied to both loop edges, this keeps the loop on the frames
// that survive (a range before the loop moves it, one inside it shortens it).
int64_t after_delete(int64_t x, int64_t a, int64_t b)
{
    if (x <= a)
        return x;
    return x < b ? a : x - (b - a);
}

// The selection as a range of frames a .. b-1 within the sample.
void selection_range(const wave_data *v, int32_t length, int32_t *a_out, int32_t *b_out)
{
    int64_t a = v->sel_start, b = int64_t{v->sel_start} + v->sel_len;
    if (b < a) {
        int64_t t = a;
        a = b;
        b = t;
    }
    if (a < 0)
        a = 0;
    if (length < a)
        a = b = length;
    if (b < 0)
        b = 0;
    if (b > length)
        b = length;
    *a_out = static_cast<int32_t>(a);
    *b_out = static_cast<int32_t>(b);
}

bool do_copy(const wave_sample &w, int32_t a, int32_t d)
{
    const int32_t bytes = d * w.bpf; // d <= length and length * bpf fits the chunk
    auto *block = static_cast<uint8_t *>(mem_new(0, bytes, "sample_editor_do_menu_command"));
    if (!block)
        return false; // the old clipboard stays
    std::memcpy(block, w.data + int64_t{a} * w.bpf, static_cast<size_t>(bytes));
    mem_free(clipboard.data);
    clipboard = clipboard_record{block, bytes, w.bits, w.channels};
    return true;
}

// Resizes the data chunk to `frames` and refreshes w's pointer and sizes. Under the lock.
bool resize_data(const wave_data *v, wave_sample &w, int64_t frames)
{
    const int64_t bytes = frames * w.bpf;
    if (frames < 0 || bytes > INT_MAX)
        return false;
    auto *p = static_cast<uint8_t *>(
        modnet_resize_chunk(v->slot, sampler_data_chunk(wave_sample_index(v)), static_cast<int>(bytes), v->net));
    if (!p) {
        dprint("ERROR: Sample editor: can't resize the sample to %d bytes\n", static_cast<int>(bytes));
        return false;
    }
    w.data = p;
    w.bytes = static_cast<int32_t>(bytes);
    return true;
}

// Commands build the sample's new frames in a block of their own while the audio thread
// goes on playing the old ones, then take the lock only to swap the blocks and set the
// header: a hold of a few instructions whatever the sample's length (a ten-minute stereo
// sample is 106 MB, whose copy under the lock would silence several buffers). The old
// block is freed once the lock is let go. Without memory for a second copy, a command
// that keeps or shrinks the sample falls back to editing in place under the lock; a
// paste is refused.

// Data replaced by the running command, freed after it lets the lock go.
uint8_t *retired_data = nullptr;

// A block for `frames` frames of w's format; null when there is none to be had (or for
// an empty result, which the in-place path shrinks to).
uint8_t *new_data(const wave_sample &w, int64_t frames)
{
    const int64_t bytes = frames * w.bpf;
    if (frames <= 0 || bytes > INT_MAX)
        return nullptr;
    return static_cast<uint8_t *>(mem_new(0, static_cast<int>(bytes), "sample_editor_do_menu_command"));
}

// Under the lock: `block` of `bytes` bytes becomes the sample's data; true when it was
// taken (w then describes it), false when `block` is null or the chunk is gone (then
// freed).
bool install_data(const wave_data *v, wave_sample &w, uint8_t *block, int64_t bytes)
{
    if (!block)
        return false;
    const int num = sampler_data_chunk(wave_sample_index(v));
    void *old = modnet_get_chunk(v->slot, num, v->net);
    if (!old) {
        mem_free(block);
        return false;
    }
    // The entry itself, not modnet_take_chunk, which would free the old block here,
    // under the lock. The flags stay: same bits and channels.
    v->net->synths[v->slot].chunks[num] = block;
    retired_data = static_cast<uint8_t *>(old);
    w.data = block;
    w.bytes = static_cast<int32_t>(bytes);
    return true;
}

// w's frames from..from+count-1 to frame `to` of block (of w's format).
void copy_frames(uint8_t *block, int64_t to, const wave_sample &w, int64_t from, int64_t count)
{
    if (count > 0)
        std::memcpy(block + to * w.bpf, w.data + from * w.bpf, static_cast<size_t>(count) * w.bpf);
}

// A copy of w's whole data block for an edit of frames in place; w's data when there is
// no memory for one (the edit then runs under the lock).
wave_sample private_copy(const wave_sample &w, uint8_t **block)
{
    wave_sample c = w;
    *block = w.bytes > 0 ? static_cast<uint8_t *>(mem_new(0, w.bytes, "sample_editor_do_menu_command")) : nullptr;
    if (*block) {
        std::memcpy(*block, w.data, static_cast<size_t>(w.bytes));
        c.data = *block;
    }
    return c;
}

void do_delete(wave_data *v, wave_sample &w, int32_t a, int32_t b)
{
    const int32_t d = b - a, n = w.length;
    uint8_t *block = new_data(w, n - d);
    if (block) {
        copy_frames(block, 0, w, 0, a);
        copy_frames(block, a, w, b, n - b);
    }
    sampler_lock lock(v->sampler);
    sampler_sample *h = w.hdr;
    if (loop_on(h)) {
        const int64_t start = after_delete(h->loop_start, a, b);
        const int64_t end = after_delete(int64_t{h->loop_start} + h->loop_length, a, b);
        h->loop_start = static_cast<int32_t>(start);
        h->loop_length = static_cast<int32_t>(end - start);
    }
    if (!install_data(v, w, block, int64_t{n - d} * w.bpf)) {
        std::memmove(w.data + int64_t{a} * w.bpf, w.data + int64_t{b} * w.bpf, static_cast<size_t>(n - b) * w.bpf);
        // Shrinking cannot fail to keep the bytes; a refused shrink leaves the tail unused.
        resize_data(v, w, n - d);
    }
    h->length = w.length = n - d;
    clamp_loop(h, h->length);
    v->sel_len = 0;
}

// One clipboard value as a 16-bit value.
int32_t clip_value16(int64_t frame, int c)
{
    const int ch = c < clipboard.channels ? c : 0;
    const uint8_t *p = clipboard.data + (frame * clipboard.channels + ch) * (clipboard.bits / 8);
    if (clipboard.bits == 16)
        return static_cast<int16_t>(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    return static_cast<int8_t>(p[0]) * 256;
}

void do_paste(wave_data *v, wave_sample &w, int32_t a)
{
    const int clip_bpf = clipboard.channels * clipboard.bits / 8;
    const int64_t m = clipboard.data && clip_bpf > 0 ? clipboard.bytes / clip_bpf : 0;
    if (m < 1) {
        v->sel_start = a;
        v->sel_len = 0;
        return;
    }
    const int32_t n = w.length;
    if (int64_t{n} + m > INT_MAX / w.bpf)
        return;
    auto fill = [&](const wave_sample &to) {
        for (int64_t j = 0; j < m; j++)
            for (int c = 0; c < w.channels; c++) {
                const int32_t v16 = clip_value16(j, c);
                set_value(to, a + j, c, w.bits == 16 ? v16 : (v16 >> 8));
            }
    };
    // Growing needs the new block either way: without it the sample stays as it was.
    uint8_t *block = new_data(w, n + m);
    if (!block) {
        dprint("ERROR: Sample editor: no memory to paste %d frames\n", static_cast<int>(m));
        return;
    }
    wave_sample to = w;
    to.data = block;
    copy_frames(block, 0, w, 0, a);
    copy_frames(block, a + m, w, a, n - a);
    fill(to);
    sampler_lock lock(v->sampler);
    if (!install_data(v, w, block, (n + m) * w.bpf))
        return;
    sampler_sample *h = w.hdr;
    h->length = w.length = static_cast<int32_t>(n + m);
    v->sel_start = a;
    v->sel_len = static_cast<int32_t>(m);
    if (loop_on(h)) {
        if (a < h->loop_start)
            h->loop_start += static_cast<int32_t>(m);
        else if (a < int64_t{h->loop_start} + h->loop_length)
            h->loop_length += static_cast<int32_t>(m);
    }
    clamp_loop(h, h->length);
}
void do_crop(wave_data *v, wave_sample &w, int32_t a, int32_t b)
{
    const int32_t d = b - a;
    uint8_t *block = new_data(w, d);
    if (block)
        copy_frames(block, 0, w, a, d);
    sampler_lock lock(v->sampler);
    sampler_sample *h = w.hdr;
    if (!install_data(v, w, block, int64_t{d} * w.bpf)) {
        std::memmove(w.data, w.data + int64_t{a} * w.bpf, static_cast<size_t>(d) * w.bpf);
        resize_data(v, w, d);
    }
    h->length = w.length = d;
    if (loop_on(h)) {
        // The loop keeps the frames of it that lie inside the range.
        auto keep = [&](int64_t x) { return x < a ? 0 : (x > b ? d : x - a); };
        const int64_t start = keep(h->loop_start), end = keep(int64_t{h->loop_start} + h->loop_length);
        h->loop_start = static_cast<int32_t>(start);
        h->loop_length = static_cast<int32_t>(end - start);
    }
    clamp_loop(h, d);
    v->sel_start = 0;
}

void do_smooth(const wave_sample &w, int32_t a, int32_t b)
{
    for (int c = 0; c < w.channels; c++) {
        // p: the value before frame i, already smoothed (0 before the start).
        int32_t p = a > 0 ? get_value(w, a - 1, c) : 0;
        for (int32_t i = a; i < b; i++) {
            const int32_t n = i + 1 < w.length ? get_value(w, i + 1, c) : 0;
            int32_t value;
            if (w.bits == 16) {
                value = (p + n) / 2;
            } else {
                int32_t x = (p + n) * 256;
                if (x < 0)
                    x += 1;
                value = x >> 9;
            }
            set_value(w, i, c, value);
            p = value;
        }
    }
}

void do_fade(const wave_sample &w, int32_t a, int32_t d, bool in)
{
    const int64_t k = d <= 0x8000 ? 1 : (int64_t{d} + 0x8000) >> 15;
    const int64_t N = d / k;
    for (int64_t j = 0; j < d; j++) {
        const int64_t factor = in ? j / k : N - j / k;
        for (int c = 0; c < w.channels; c++)
            set_value(w, a + j, c, static_cast<int32_t>(get_value(w, a + j, c) * factor / N));
    }
}

void do_normalize(const wave_sample &w, int32_t a, int32_t b)
{
    int32_t peak = 0;
    for (int32_t i = a; i < b; i++)
        for (int c = 0; c < w.channels; c++) {
            const int32_t v = get_value(w, i, c);
            peak = v < 0 ? (-v > peak ? -v : peak) : (v > peak ? v : peak);
        }
    const int32_t full = w.bits == 16 ? 32767 : 127;
    if (peak <= 0 || peak >= full)
        return;
    const int32_t factor = full * 1024 / peak;
    for (int32_t i = a; i < b; i++)
        for (int c = 0; c < w.channels; c++)
            set_value(w, i, c, (factor * get_value(w, i, c)) >> 10);
}

void do_reverse(const wave_sample &w, int32_t a, int32_t b)
{
    if (int64_t{b - a} * w.bpf <= 1)
        return;
    uint8_t tmp[4];
    for (int64_t i = a, j = b - 1; i < j; i++, j--) {
        std::memcpy(tmp, w.data + i * w.bpf, static_cast<size_t>(w.bpf));
        std::memcpy(w.data + i * w.bpf, w.data + j * w.bpf, static_cast<size_t>(w.bpf));
        std::memcpy(w.data + j * w.bpf, tmp, static_cast<size_t>(w.bpf));
    }
}

const char *const COMMAND_PHRASES[SAMPLE_CMDS_NUM] = {
    nullptr,           "cut samples",   "delete samples",   nullptr,           "paste samples",
    "crop sample",     "clear samples", "set loop",         "smooth samples",  "fade in",
    "fade out",        "normalize",     "reverse samples",
};

// Runs one command (each takes the lock for what it swaps or sets); true when the song
// changed.
bool run_command(int command, wave_data *v)
{
    wave_sample w;
    if (!wave_get_sample(v, &w))
        return false;
    if (command == SAMPLE_CMD_SELECT_ALL) {
        v->sel_start = 0;
        v->sel_len = w.length;
        return false;
    }
    int32_t a, b;
    selection_range(v, w.length, &a, &b);
    const int32_t d = b - a;
    if (d == 0 && command != SAMPLE_CMD_PASTE)
        return false;
    switch (command) {
    case SAMPLE_CMD_CUT:
        // Nothing is deleted when the frames could not be kept.
        if (!do_copy(w, a, d))
            return false;
        do_delete(v, w, a, b);
        return true;
    case SAMPLE_CMD_DELETE:
        do_delete(v, w, a, b);
        return true;
    case SAMPLE_CMD_COPY:
        do_copy(w, a, d);
        return false;
    case SAMPLE_CMD_PASTE: {
        const int32_t before = w.length;
        do_paste(v, w, a);
        return w.length != before;
    }
    case SAMPLE_CMD_CROP:
        do_crop(v, w, a, b);
        return true;
    case SAMPLE_CMD_SET_LOOP: {
        sampler_lock lock(v->sampler);
        w.hdr->loop_start = a;
        w.hdr->loop_length = d; // b <= length: the loop ends inside the sample
        if ((w.hdr->type & SAMPLER_LOOP_MASK) == SAMPLER_LOOP_OFF)
            w.hdr->type = static_cast<uint8_t>(w.hdr->type | SAMPLER_LOOP_FORWARD);
        return true;
    }
    case SAMPLE_CMD_CLEAR:
    case SAMPLE_CMD_SMOOTH:
    case SAMPLE_CMD_FADE_IN:
    case SAMPLE_CMD_FADE_OUT:
    case SAMPLE_CMD_NORMALIZE:
    case SAMPLE_CMD_REVERSE:
        break;
    default:
        return false;
    }
    // Edits of frames in place: on a private copy that is swapped in, or (no memory for
    // one) on the sample itself under the lock.
    uint8_t *block = nullptr;
    const wave_sample c = private_copy(w, &block);
    {
        sampler_lock lock(block ? nullptr : v->sampler);
        switch (command) {
        case SAMPLE_CMD_CLEAR:
            std::memset(c.data + int64_t{a} * c.bpf, 0, static_cast<size_t>(d) * c.bpf);
            break;
        case SAMPLE_CMD_SMOOTH:
            do_smooth(c, a, b);
            break;
        case SAMPLE_CMD_FADE_IN:
        case SAMPLE_CMD_FADE_OUT:
            do_fade(c, a, d, command == SAMPLE_CMD_FADE_IN);
            break;
        case SAMPLE_CMD_NORMALIZE:
            do_normalize(c, a, b);
            break;
        default:
            do_reverse(c, a, b);
            break;
        }
    }
    if (block) {
        sampler_lock lock(v->sampler);
        install_data(v, w, block, w.bytes);
    }
    return true;
}

// ---------------------------------------------------------------------------------
// Geometry
// ---------------------------------------------------------------------------------

// Height of the wave area: the scroll bar's top.
int wave_height(const wave_data *v)
{
    if (v->scroll)
        return v->scroll->y > 0 ? v->scroll->y : 0;
    return v->self ? v->self->ysize : 0;
}

// Frame shown at column i.
int64_t frame_at(const wave_data *v, int x) { return v->offset + int64_t{v->zoom} * (x - v->self->xsize / 2); }

// Column of frame f (may lie outside the view).
int64_t column_of(const wave_data *v, int64_t f) { return (f - v->offset) / v->zoom + v->self->xsize / 2; }

// First-draw zoom, and again whenever the view shows another sample.
void wave_fit(wave_data *v, const wave_sample &w)
{
    const int xsize = v->self->xsize > 0 ? v->self->xsize : 1;
    v->zoom = w.length / xsize > 1 ? w.length / xsize : 1;
    v->offset = w.length / 2;
}

// ---------------------------------------------------------------------------------
// Block summary
// ---------------------------------------------------------------------------------

bool summary_valid(const wave_data *v, const wave_sample &w)
{
    return v->summary && v->summary_data == w.data && v->summary_bytes == w.bytes && v->summary_flags == w.flags &&
           v->summary_length == w.length && v->summary_generation == wave_generation;
}

// Minimum and maximum of each channel over n interleaved frames of T (n >= 1).
template <typename T, int CH>
void block_range(const uint8_t *bytes, int n, int32_t *lo, int32_t *hi)
{
    T values[WAVE_BLOCK * CH];
    std::memcpy(values, bytes, sizeof(T) * static_cast<size_t>(n) * CH);
    for (int c = 0; c < CH; c++) {
        T l = values[c], h = values[c];
        for (int i = 1; i < n; i++) {
            const T x = values[i * CH + c];
            l = x < l ? x : l;
            h = x > h ? x : h;
        }
        lo[c] = l;
        hi[c] = h;
    }
}

// Entries: per block, per channel, minimum then maximum of the high bytes.
bool summary_build(wave_data *v, const wave_sample &w)
{
    if (summary_valid(v, w))
        return true;
    const int32_t blocks = (w.length + WAVE_BLOCK - 1) / WAVE_BLOCK;
    const int32_t bytes = blocks * w.channels * 2;
    if (!v->summary || mem_get_size(v->summary) < bytes) {
        mem_free(v->summary);
        v->summary = static_cast<int8_t *>(mem_new(0, bytes > 0 ? bytes : 1, "wave_summary"));
        if (!v->summary)
            return false;
    }
    // One pass over the data for every channel at once; the minimum and maximum of the
    // values give those of their high bytes (the shift keeps the order).
    for (int32_t blk = 0; blk < blocks; blk++) {
        const int64_t from = int64_t{blk} * WAVE_BLOCK;
        const int n = static_cast<int>(from + WAVE_BLOCK < w.length ? WAVE_BLOCK : w.length - from);
        int32_t lo[2] = {INT32_MAX, INT32_MAX}, hi[2] = {INT32_MIN, INT32_MIN};
        if (w.bits == 16 && w.channels == 2)
            block_range<int16_t, 2>(w.data + from * w.bpf, n, lo, hi);
        else if (w.bits == 16)
            block_range<int16_t, 1>(w.data + from * w.bpf, n, lo, hi);
        else if (w.channels == 2)
            block_range<int8_t, 2>(w.data + from * w.bpf, n, lo, hi);
        else
            block_range<int8_t, 1>(w.data + from * w.bpf, n, lo, hi);
        const int shift = w.bits == 16 ? 8 : 0;
        for (int c = 0; c < w.channels; c++) {
            v->summary[(int64_t{blk} * w.channels + c) * 2] = static_cast<int8_t>(lo[c] >> shift);
            v->summary[(int64_t{blk} * w.channels + c) * 2 + 1] = static_cast<int8_t>(hi[c] >> shift);
        }
    }
    v->summary_data = w.data;
    v->summary_bytes = w.bytes;
    v->summary_flags = w.flags;
    v->summary_length = w.length;
    v->summary_generation = wave_generation;
    return true;
}

// Minimum and maximum high byte of channel c over frames from .. to-1 (from < to).
void column_range(const wave_data *v, const wave_sample &w, int c, int64_t from, int64_t to, int32_t *lo,
                  int32_t *hi)
{
    int32_t l = 127, h = -128;
    auto direct = [&](int64_t f, int64_t t) {
        for (int64_t i = f; i < t; i++) {
            const int32_t x = high_byte(w, i, c);
            l = x < l ? x : l;
            h = x > h ? x : h;
        }
    };
    if (to - from < WAVE_DIRECT_ZOOM || !v->summary) {
        direct(from, to);
    } else {
        const int64_t first = (from + WAVE_BLOCK - 1) / WAVE_BLOCK, last = to / WAVE_BLOCK; // whole blocks
        direct(from, first * WAVE_BLOCK);
        for (int64_t blk = first; blk < last; blk++) {
            const int32_t bl = v->summary[(blk * w.channels + c) * 2], bh = v->summary[(blk * w.channels + c) * 2 + 1];
            l = bl < l ? bl : l;
            h = bh > h ? bh : h;
        }
        direct(last * WAVE_BLOCK > first * WAVE_BLOCK ? last * WAVE_BLOCK : first * WAVE_BLOCK, to);
    }
    *lo = l;
    *hi = h;
}

// ---------------------------------------------------------------------------------
// Drawing
// ---------------------------------------------------------------------------------

void draw_trace(window *win, wave_data *v, const wave_sample &w, int c, int centre, int half, wmanager *wm)
{
    const int xsize = win->xsize;
    bool have_prev = false;
    int prev_lo = 0, prev_hi = 0;
    for (int x = 0; x < xsize; x++) {
        const int64_t from = frame_at(v, x);
        int64_t to = from + v->zoom;
        if (from < 0 || from >= w.length) {
            have_prev = false;
            continue;
        }
        if (to > w.length)
            to = w.length;
        int32_t lo, hi;
        column_range(v, w, c, from, to, &lo, &hi);
        int ylo = centre + lo * half / 128, yhi = centre + hi * half / 128;
        if (v->zoom == 1) {
            // One frame per column: joined to the previous column by a line.
            if (have_prev)
                win_line(win, x - 1, prev_lo, x, ylo, WAVE_COLOR, wm);
            else
                win_line(win, x, ylo, x, ylo, WAVE_COLOR, wm);
        } else {
            // The column's outline, stretched to touch the previous column's.
            // ylo <= yhi (rows grow with the value); a span wholly below or above the
            // previous one reaches back to its nearer end.
            int top = ylo, bottom = yhi;
            if (have_prev) {
                top = prev_hi < top ? prev_hi : top;
                bottom = prev_lo > bottom ? prev_lo : bottom;
            }
            win_line(win, x, top, x, bottom, WAVE_COLOR, wm);
        }
        prev_lo = ylo;
        prev_hi = yhi;
        have_prev = true;
    }
}

void draw_handle(window *win, int x, int y, wmanager *wm)
{
    win_fill_box(win, x, y, HANDLE_SIZE, HANDLE_SIZE, LOOP_COLOR, wm);
    const int fh = char_height(wm);
    win_text(win, "L", x + (HANDLE_SIZE - char_width('L', wm)) / 2, y + (HANDLE_SIZE - fh) / 2, wm->white, LOOP_COLOR,
             wm);
}

void wave_draw(window *win, wave_data *v, wmanager *wm)
{
    const int H = wave_height(v), xsize = win->xsize;
    win_fill_box(win, 0, 0, xsize, win->ysize, win->color, wm);
    wave_sample w;
    const int s = wave_sample_index(v);
    if (!wave_get_sample(v, &w)) {
        win_text(win, s < 0 ? "No sample" : "Sample info: empty slot", 2, H + 2 + (v->scroll ? v->scroll->ysize : 0),
                 wm->black, win->color, wm);
        return;
    }
    if (v->zoom < 1 || v->shown_sample != s) {
        wave_fit(v, w);
        v->shown_sample = s;
    }
    if (v->zoom >= WAVE_DIRECT_ZOOM)
        summary_build(v, w);
    if (v->scroll) {
        const int64_t page = int64_t{xsize} * v->zoom, step = int64_t{8} * v->zoom;
        scrollbar_set(v->scroll, v->offset, w.length, static_cast<int32_t>(page < INT_MAX ? page : INT_MAX),
                      static_cast<int32_t>(step < INT_MAX ? step : INT_MAX));
    }

    // Selection.
    if (v->sel_len != 0) {
        int64_t x0 = column_of(v, v->sel_start), x1 = x0 + v->sel_len / v->zoom;
        if (x1 < x0) {
            const int64_t t = x0;
            x0 = x1;
            x1 = t;
        }
        const int64_t l = x0 < 0 ? 0 : x0, r = x1 > xsize ? xsize : x1;
        if (r > l)
            win_fill_box(win, static_cast<int>(l), 0, static_cast<int>(r - l), H, SELECTION_COLOR, wm);
        if (x0 >= 0 && x0 < xsize)
            win_fill_box(win, static_cast<int>(x0), 0, 1, H, wm_mix_color(wm->black, win->color, 96), wm);
    }

    // Guide lines.
    const uint16_t light = wm_mix_color(wm->white, win->color, 128);
    if (w.channels == 1) {
        win_fill_box(win, 0, H / 4, xsize, 1, light, wm);
        win_fill_box(win, 0, 3 * H / 4, xsize, 1, light, wm);
        win_fill_box(win, 0, H / 2, xsize, 1, wm->white, wm);
        draw_trace(win, v, w, 0, H / 2, H / 2, wm);
    } else {
        for (int k = 1; k < 8; k += 2)
            win_fill_box(win, 0, k * H / 8, xsize, 1, light, wm);
        win_fill_box(win, 0, H / 4, xsize, 1, wm->white, wm);
        win_fill_box(win, 0, 3 * H / 4, xsize, 1, wm->white, wm);
        draw_trace(win, v, w, 0, H / 4, H / 4, wm);
        draw_trace(win, v, w, 1, 3 * H / 4, H / 4, wm);
    }

    // Loop.
    if (loop_on(w.hdr)) {
        const int64_t xs = column_of(v, w.hdr->loop_start);
        const int64_t xe = column_of(v, int64_t{w.hdr->loop_start} + w.hdr->loop_length);
        if (xs >= -HANDLE_SIZE && xs < xsize) {
            win_fill_box(win, static_cast<int>(xs), 0, 1, H, LOOP_COLOR, wm);
            draw_handle(win, static_cast<int>(xs), 0, wm);
        }
        if (xe >= 0 && xe < xsize + HANDLE_SIZE) {
            win_fill_box(win, static_cast<int>(xe), 0, 1, H, LOOP_COLOR, wm);
            draw_handle(win, static_cast<int>(xe) - HANDLE_SIZE + 1, H - HANDLE_SIZE, wm);
        }
    }

    char info[96];
    const int64_t data_bytes = int64_t{w.length} * w.bpf;
    std::snprintf(info, sizeof info, "Sample info: %dbit %s %lld bytes", w.bits, w.channels == 2 ? "stereo" : "mono",
                  static_cast<long long>(data_bytes));
    const int text_y = v->scroll ? v->scroll->y + v->scroll->ysize + 1 : H + 1;
    win_text(win, info, 2, text_y, wm->black, win->color, wm);
}

// ---------------------------------------------------------------------------------
// Input
// ---------------------------------------------------------------------------------

void zoom_out(wave_data *v)
{
    wave_sample w;
    if (!wave_get_sample(v, &w) || v->zoom < 1)
        return;
    if (int64_t{v->self->xsize} * v->zoom >= w.length)
        v->offset = w.length / 2;
    else if (v->zoom < 9)
        v->zoom++;
    else if (v->zoom < WAVE_MAX_ZOOM)
        v->zoom *= 2;
}

void zoom_in(wave_data *v)
{
    if (v->zoom > 1)
        v->zoom = v->zoom < 9 ? v->zoom - 1 : v->zoom / 2;
}

void redraw_view(wave_data *v, wmanager *wm)
{
    if (wm && v->self)
        win_redraw(v->self, wm);
}

int32_t minus_action(void *data, window *, wmanager *wm)
{
    auto *v = static_cast<wave_data *>(data);
    zoom_out(v);
    redraw_view(v, wm);
    return 0;
}

int32_t plus_action(void *data, window *, wmanager *wm)
{
    auto *v = static_cast<wave_data *>(data);
    zoom_in(v);
    redraw_view(v, wm);
    return 0;
}

int32_t scroll_action(void *data, window *bar, wmanager *wm)
{
    auto *v = static_cast<wave_data *>(data);
    v->offset = scrollbar_get_pos(bar);
    redraw_view(v, wm);
    return 0;
}

int32_t edit_action(void *data, window *button, wmanager *wm)
{
    if (button && button->action_result >= 0)
        sample_editor_do_menu_command(button->action_result, static_cast<wave_data *>(data), wm);
    return 0;
}

// Stores the dragged loop edge (modes 2 and 3) and the other edge as the loop.
void drag_loop(wave_data *v, int x)
{
    wave_sample w;
    if (!wave_get_sample(v, &w))
        return;
    int64_t edge = v->drag_origin + int64_t{v->zoom} * (x - v->drag_x);
    // The end may reach the sample's end (as Set loop makes it), so both edges run to length.
    edge = edge < 0 ? 0 : (edge > w.length ? w.length : edge);
    const int64_t other = v->drag_other < 0 ? 0 : (v->drag_other > w.length ? w.length : v->drag_other);
    // Passing the other edge turns the start handle into the end handle and back.
    v->drag_mode = edge <= other ? (v->drag_mode == 3 && edge == other ? 3 : 2) : 3;
    mutex_lock(&v->sampler->lock);
    w.hdr->loop_start = static_cast<int32_t>(edge < other ? edge : other);
    w.hdr->loop_length = static_cast<int32_t>(edge < other ? other - edge : edge - other);
    mutex_unlock(&v->sampler->lock);
}

void pen_down(wave_data *v, win_event *ev, wmanager *wm)
{
    window *win = v->self;
    const int x = ev->x - win->screen_x, y = ev->y - win->screen_y;
    const int H = wave_height(v);
    wave_sample w;
    const bool have = wave_get_sample(v, &w) && v->zoom >= 1;
    // The view holds the pen during a drag, which keeps the manager from giving it the
    // focus: it takes the keyboard itself.
    if (ev->buttons & (PEN_LEFT | PEN_MIDDLE | PEN_RIGHT))
        win_set_focus(win, wm);
    if ((ev->buttons & PEN_LEFT) && have) {
        const int64_t xs = column_of(v, w.hdr->loop_start);
        const int64_t xe = column_of(v, int64_t{w.hdr->loop_start} + w.hdr->loop_length);
        v->drag_x = x;
        if (x >= xs && x < xs + HANDLE_SIZE && y < HANDLE_SIZE) {
            v->drag_mode = 2;
            v->drag_origin = w.hdr->loop_start;
            v->drag_other = static_cast<int32_t>(int64_t{w.hdr->loop_start} + w.hdr->loop_length);
        } else if (x > xe - HANDLE_SIZE && x <= xe && y >= H - HANDLE_SIZE && y < H) {
            v->drag_mode = 3;
            v->drag_origin = static_cast<int32_t>(int64_t{w.hdr->loop_start} + w.hdr->loop_length);
            v->drag_other = w.hdr->loop_start;
        } else {
            const int64_t f = frame_at(v, x);
            v->sel_start = static_cast<int32_t>(f < INT_MIN ? INT_MIN : (f > INT_MAX ? INT_MAX : f));
            v->sel_len = 1;
            v->drag_mode = 0;
            redraw_view(v, wm);
        }
    }
    if ((ev->buttons & PEN_MIDDLE) && have) {
        v->drag_mode = 1;
        v->drag_x = x;
        v->drag_origin = v->offset;
    }
    if (ev->buttons & PEN_WHEEL_DOWN) {
        zoom_out(v);
        redraw_view(v, wm);
    }
    if (ev->buttons & PEN_WHEEL_UP) {
        zoom_in(v);
        redraw_view(v, wm);
    }
    if (ev->buttons & PEN_RIGHT) {
        // The menu needs the pen this view took at the pen-down.
        if (wm->pen_grab == win)
            wm->pen_grab = nullptr;
        v->drag_mode = -1;
        const int item = wm_popup_menu("Edit wave", EDIT_WAVE_ITEMS, 0, ev->x, ev->y, wm->menu_color, wm);
        if (item >= 0)
            sample_editor_do_menu_command(item, v, wm);
    }
}

void pen_move(wave_data *v, win_event *ev, wmanager *wm)
{
    const int x = ev->x - v->self->screen_x;
    switch (v->drag_mode) {
    case 0: {
        const int64_t len = 1 + int64_t{v->zoom} * (x - v->drag_x);
        v->sel_len = static_cast<int32_t>(len < INT_MIN ? INT_MIN : (len > INT_MAX ? INT_MAX : len));
        break;
    }
    case 1: {
        wave_sample w;
        int64_t off = v->drag_origin - int64_t{v->zoom} * (x - v->drag_x);
        const int64_t length = wave_get_sample(v, &w) ? w.length : 0;
        v->offset = static_cast<int32_t>(off < 0 ? 0 : (off > length ? length : off));
        break;
    }
    case 2:
    case 3:
        drag_loop(v, x);
        break;
    default:
        return;
    }
    redraw_view(v, wm);
}

// 1 when the key was one of the view's.
int key_down(wave_data *v, int32_t key, wmanager *wm)
{
    const int code = key & KEY_CODE_MASK;
    const bool shift = (key & KEY_SHIFT) != 0, ctrl = (key & KEY_CTRL) != 0;
    const int64_t step = v->zoom > 0 ? v->zoom : 1;
    auto clamp32 = [](int64_t x) { return static_cast<int32_t>(x < INT_MIN ? INT_MIN : (x > INT_MAX ? INT_MAX : x)); };
    int command = -1;
    switch (code) {
    case KEY_LEFT:
    case KEY_RIGHT: {
        const int64_t delta = code == KEY_LEFT ? -step : step;
        if (shift)
            v->sel_len = clamp32(int64_t{v->sel_len} + delta);
        else
            v->sel_start = clamp32(int64_t{v->sel_start} + delta);
        redraw_view(v, wm);
        return 1;
    }
    case KEY_DELETE:
        command = shift ? SAMPLE_CMD_CUT : SAMPLE_CMD_DELETE;
        break;
    case KEY_INSERT:
        command = shift ? SAMPLE_CMD_PASTE : -1;
        break;
    case 'a':
        command = ctrl ? SAMPLE_CMD_SELECT_ALL : -1;
        break;
    case 'c':
        command = ctrl ? SAMPLE_CMD_COPY : -1;
        break;
    case 'v':
        command = ctrl ? SAMPLE_CMD_PASTE : -1;
        break;
    case 'x':
        command = ctrl ? SAMPLE_CMD_CUT : -1;
        break;
    default:
        break;
    }
    if (command < 0)
        return 0;
    sample_editor_do_menu_command(command, v, wm);
    return 1;
}

window *make_button(const char *caption, window *parent, win_action action, void *data, wmanager *wm)
{
    window *b = win_create(caption, 0, 0, static_cast<int16_t>(wm->control_size),
                           static_cast<int16_t>(wm->control_size), wm->button_color, parent, button_handler, wm);
    if (b)
        win_set_action(b, action, data, wm);
    return b;
}

// The "Edit wave" button: a 10 x 11 list picture ('X' black, '.' the button's colour).
const char *const LIST_ART[] = {"..........", "XX.XXXXXXX", "XX.XXXXXXX", "..........", "XX.XXXXXXX", "XX.XXXXXXX",
                                "..........", "XX.XXXXXXX", "XX.XXXXXXX", "..........", ".........."};
uint16_t list_pixels[10 * 11]; // the button keeps a pointer to its image

void wave_create(window *win, wave_data *v, wmanager *wm)
{
    *v = wave_data{};
    v->self = win;
    v->zoom = -1;
    v->drag_mode = -1;
    v->shown_sample = -1;
    win->flags |= WF_GRAB_PEN; // a drag goes on outside the view (handles are limited to the sample)
    const int S = wm->control_size, fh = char_height(wm);
    next_scrollbar = scrollbar_options{};
    v->scroll = win_create("sample scroll", 0, 0, 10, static_cast<int16_t>(S), wm->scroll_color, win,
                           scrollbar_handler, wm);
    if (v->scroll) {
        win_set_layout(v->scroll, CTL_X1, wm, 3 * S, CTL_END);
        win_set_layout(v->scroll, CTL_Y1, wm, CTL_PERCENT, 100, CTL_SUB, fh + S + 2, CTL_MIN, 256, CTL_END);
        win_set_layout(v->scroll, CTL_X2, wm, CTL_PERCENT, 100, CTL_END);
        win_set_layout(v->scroll, CTL_Y2, wm, CTL_PERCENT, 100, CTL_SUB, fh + 2, CTL_MIN, S + 256, CTL_END);
        win_set_action(v->scroll, scroll_action, v, wm);
    }
    for (int y = 0; y < 11; y++)
        for (int x = 0; x < 10; x++)
            list_pixels[y * 10 + x] = LIST_ART[y][x] == 'X' ? 0x0000 : 0xFFFF;
    next_button = button_options{};
    next_button.image = list_pixels;
    next_button.image_fill = 1;
    next_button.image_xsize = 10;
    next_button.image_ysize = 11;
    next_button.menu = EDIT_WAVE_ITEMS;
    v->edit_btn = make_button("Edit wave", win, edit_action, v, wm);
    next_button = button_options{};
    v->minus = make_button("-", win, minus_action, v, wm);
    next_button = button_options{};
    v->plus = make_button("+", win, plus_action, v, wm);
    window *row[3] = {v->edit_btn, v->minus, v->plus};
    for (int i = 0; i < 3; i++) {
        if (!row[i])
            continue;
        win_set_layout(row[i], CTL_X1, wm, i * S, CTL_END);
        win_set_layout(row[i], CTL_X2, wm, (i + 1) * S, CTL_END);
        if (v->scroll) {
            win_set_layout(row[i], CTL_Y1, wm, CTL_WIN, v->scroll, CTL_TOP, CTL_END);
            win_set_layout(row[i], CTL_Y2, wm, CTL_WIN, v->scroll, CTL_BOTTOM, CTL_END);
        }
    }
}

} // namespace

int32_t wave_handler(win_event *ev, wmanager *wm)
{
    if (ev->type == EV_DATA_SIZE)
        return static_cast<int32_t>(sizeof(wave_data));
    auto *v = static_cast<wave_data *>(wm_event_data(ev));
    if (!v)
        return 0;
    switch (ev->type) {
    case EV_CREATE:
        wave_create(ev->win, v, wm);
        return 1;
    case EV_CLOSE:
        mem_free(v->summary);
        v->summary = nullptr;
        return 1;
    case EV_DRAW:
        wave_draw(ev->win, v, wm);
        return 1;
    case EV_PEN_DOWN:
        pen_down(v, ev, wm);
        return 1;
    case EV_PEN_MOVE:
        pen_move(v, ev, wm);
        return 1;
    case EV_PEN_UP:
        if (v->drag_mode == 2 || v->drag_mode == 3) {
            wave_generation++;
            undo_record("move loop");
        }
        v->drag_mode = -1;
        return 1;
    case EV_PEN_DOUBLE:
        return 1;
    case EV_KEY_DOWN:
        return key_down(v, ev->key, wm);
    default:
        return 0;
    }
}


// ---------------------------------------------------------------------------------
// Public
// ---------------------------------------------------------------------------------

void sample_wave_data_changed() { wave_generation++; }

void sample_editor_do_menu_command(int command, wave_data *view, wmanager *wm)
{
    if (!view || command < 0 || command >= SAMPLE_CMDS_NUM || !view->sampler || !view->sampler->lock)
        return;
    const bool changed = run_command(command, view);
    mem_free(retired_data); // after the lock is let go: freeing 100 MB takes a while
    retired_data = nullptr;
    if (changed) {
        wave_generation++;
        if (COMMAND_PHRASES[command])
            undo_record(COMMAND_PHRASES[command]);
        // The sample's properties beside the wave (Set loop switches the loop on) show
        // the new values at once: the list reads them when it draws.
        if (view->list && view->list->self)
            win_redraw(view->list->self, wm);
    }
    redraw_view(view, wm);
}

void sample_editor_free_clipboard()
{
    mem_free(clipboard.data);
    clipboard = clipboard_record{};
}

int sample_editor_clipboard(int *bits, int *channels, const uint8_t **data)
{
    if (bits)
        *bits = clipboard.bits;
    if (channels)
        *channels = clipboard.channels;
    if (data)
        *data = clipboard.data;
    return clipboard.data ? clipboard.bytes : 0;
}
