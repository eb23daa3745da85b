// The synth network core: slot table, adding and removing synths, links, chunks,
// controller registration and mapping, the recursive render with silence tracking,
// mute/solo, global volume, the CPU meter, and the hook that hears load warnings.
//
// Invariants kept here:
// - A free slot is all zero (no blocks, no handler, no flags).
// - in_empty[k] / out_empty[k] count leading frames of a buffer known to be zero.
// - Rendering never allocates and takes no lock; structural changes happen on the GUI
//   thread with the audio stream paused.
#include "modnet/modnet.h"

#include "engine/engine.h"
#include "modnet/dsp.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Byte size of one channel buffer. Every input and output buffer is allocated at this size, so a
// period can never be longer than MODNET_BUFFER_FRAMES frames.
constexpr int BUFFER_BYTES = MODNET_BUFFER_FRAMES * (int)sizeof(int16_t);
// The two per-period bits. modnet_render_begin clears both, and modnet_render skips a slot that
// has either one set: already rendered this period, or still gathering inputs because a link loop
// led back to it.
constexpr uint32_t RENDER_MARKS = MODNET_FLAG_RENDERED | MODNET_FLAG_RENDERING;

// Guards every slot argument: the net and its table must exist and the index must lie in [0,
// synths_num). It does not check MODNET_FLAG_EXISTS, so a free slot in range still passes.
bool slot_ok(int slot, const modnet_net *net)
{
    return net && net->synths && slot >= 0 && slot < net->synths_num;
}

// Asks a handler a question that needs no synth state: null data, slot 0, no buffers, no net. A
// null handler answers 0. modnet_add_synth uses it to read the flags for a type before it has any
// data.
modnet_result ask(modnet_handler h, int command)
{
    return h ? h(nullptr, 0, nullptr, nullptr, 0, command, nullptr) : 0;
}

// Handlers return name text through the integer result. A null handler gives a null pointer here,
// because ask returns 0.
const char *ask_text(modnet_handler h, int command)
{
    return reinterpret_cast<const char *>(ask(h, command));
}

// Keeps a channel count reported by a handler within [0, MODNET_MAX_CHANNELS], so it can index
// channels_in, channels_out and the empty counters. A negative answer becomes 0.
int clamp_channels(modnet_result n)
{
    return n < 0 ? 0 : (n > MODNET_MAX_CHANNELS ? MODNET_MAX_CHANNELS : (int)n);
}

// Zeroes buf[from .. frames) when from is below frames.
void zero_tail(int16_t *buf, int from, int frames)
{
    if (!buf)
        return;
    // A negative start counts as 0. A start at or past frames clears nothing, so a buffer already
    // known zero over the whole period costs nothing.
    if (from < 0)
        from = 0;
    if (from < frames)
        mem_set(buf + from, (frames - from) * (int)sizeof(int16_t), 0);
}

int16_t *new_buffer()
{
    // A new buffer starts all zero. Callers therefore set its empty counter to
    // MODNET_BUFFER_FRAMES right away.
    auto *b = static_cast<int16_t *>(mem_new(MEM_DYNAMIC, BUFFER_BYTES, "modnet_add_synth"));
    if (b)
        mem_set(b, BUFFER_BYTES, 0);
    return b;
}

void copy_name(char *dst, const char *src)
{
    int i = 0;
    // Copies at most MODNET_NAME_SIZE - 1 characters, then zero-fills the rest of the field. The
    // name is therefore always terminated, longer text is cut, and a null src gives an empty name.
    for (; src && src[i] && i < MODNET_NAME_SIZE - 1; i++)
        dst[i] = src[i];
    for (; i < MODNET_NAME_SIZE; i++)
        dst[i] = 0;
}

int chunk_entries(const modnet_synth &s)
{
    // The entry count comes from the block's byte size, not from a stored number. Capacity and
    // count are the same thing, and every entry up to it is a valid index.
    return s.chunks ? mem_get_size(s.chunks) / (int)sizeof(void *) : 0;
}

// A table block of `size` bytes, new or grown, whose new part is zero (mem_resize
// zero-fills growth, but a fresh block from a null pointer is not cleared).
void *grow_zeroed(void *block, int size)
{
    // This path leans on mem_resize zero-filling the grown part, which the comment above states.
    if (block)
        return mem_resize(block, size);
    void *fresh = mem_new(MEM_DYNAMIC, size, "modnet_new_chunk");
    if (fresh)
        mem_set(fresh, size, 0);
    return fresh;
}

// Makes room for chunk entry num (tables of max(16, num + 1) entries, grown to exactly
// num + 1). Returns false when the tables cannot be made.
bool reserve_chunk(modnet_synth &s, int num)
{
    // Entries below the current capacity already exist, so they need no growth.
    int have = chunk_entries(s);
    if (num < have)
        return true;
    // A first table gets at least MODNET_CHUNKS_MIN entries; a grown one gets exactly num + 1.
    // Example: no table and num 3 gives MODNET_CHUNKS_MIN entries. A 16-entry table and num 20
    // grows to 21.
    int want = s.chunks ? num + 1 : (num + 1 > MODNET_CHUNKS_MIN ? num + 1 : MODNET_CHUNKS_MIN);
    void *c = grow_zeroed(s.chunks, want * (int)sizeof(void *));
    if (!c)
        return false;
    s.chunks = static_cast<void **>(c);
    // The flags table is sized to the same entry count, so chunks[i] and chunk_flags[i] always
    // pair up by index.
    void *f = grow_zeroed(s.chunk_flags, want * (int)sizeof(int32_t));
    if (!f)
        return false;
    s.chunk_flags = static_cast<int32_t *>(f);
    return true;
}

// Table of slots in use can grow; returns the first new slot or -1.
int grow_table(modnet_net *net)
{
    // The table grows by MODNET_SLOTS_STEP slots each time. Pointers into net->synths may move, so
    // references taken before a grow cannot be used after it.
    int n = net->synths_num + MODNET_SLOTS_STEP;
    void *t = net->synths ? mem_resize(net->synths, n * (int)sizeof(modnet_synth))
                          : mem_new(MEM_DYNAMIC, n * (int)sizeof(modnet_synth), "modnet_init");
    if (!t)
        return -1;
    // The old count is the index of the first new slot. For an empty net that is 0, which the
    // output synth then takes.
    int first = net->synths_num;
    net->synths = static_cast<modnet_synth *>(t);
    // mem_resize zero-fills growth; a fresh table from mem_new is cleared here.
    mem_set(&net->synths[first], (n - first) * (int)sizeof(modnet_synth), 0);
    // New slots are all zero, which is exactly the free-slot state that modnet_add_synth searches
    // for.
    net->synths_num = n;
    return first;
}

} // namespace

// ---------------------------------------------------------------------------------
// Creation and slots
// ---------------------------------------------------------------------------------

void modnet_init(int flags, int sampling_freq, modnet_net *net)
{
    if (!net)
        return;
    // Starts from an empty table. Any synths table held before this call is not freed here.
    net->synths = nullptr;
    net->synths_num = 0;
    net->sampling_freq = sampling_freq;
    // global_volume is scaled by 256 in render_output (256 is unity), so 32 plays the mix at one
    // eighth.
    net->global_volume = 32;
    if (grow_table(net) < 0)
        return;
    // The first call on an empty table lands in slot 0. The rest of the file takes slot 0 as the
    // output synth: modnet_clear keeps it, and the default links below target it. It has no
    // handler, so it gets the fixed two channels.
    modnet_add_synth(nullptr, "OUT", MODNET_FLAG_OUTPUT, 896, 512, net);
    // Bit 0 of flags asks for a small starting patch: Generator into Echo into OUT. Without it the
    // net holds only the output synth.
    if (!(flags & 1))
        return;

    int gen = modnet_add_synth(modnet_handlers[MODNET_TYPE_GENERATOR], "Generator", 0, 128, 512, net);
    if (gen >= 0) {
        modnet_synth &g = net->synths[gen];
        // The controllers were registered by the handler's INIT inside modnet_add_synth. The count
        // check keeps the indexing safe if the type registered fewer. The values are set before
        // SETUP_FINISHED, so the handler sees them when setup ends.
        if (g.ctls_num > GENERATOR_CTL_SUSTAIN) {
            *g.ctls[GENERATOR_CTL_RELEASE].ctl_value = 512;
            *g.ctls[GENERATOR_CTL_SUSTAIN].ctl_value = 0;
        }
        modnet_setup_finished(gen, net);
    }
    int echo = modnet_add_synth(modnet_handlers[MODNET_TYPE_ECHO], "Echo", 0, 512, 512, net);
    if (echo >= 0)
        modnet_setup_finished(echo, net);
    // modnet_make_link takes the destination first: OUT takes its input from Echo, then Echo from
    // Generator.
    if (echo >= 0)
        modnet_make_link(0, echo, net);
    if (echo >= 0 && gen >= 0)
        modnet_make_link(echo, gen, net);
}

int modnet_add_synth(modnet_handler handler, const char *name, uint32_t flags, int x, int y,
                     modnet_net *net)
{
    if (!net)
        return -1;
    int slot = -1;
    // Reuses the lowest free slot first and grows the table only when every slot is in use. A
    // synth's number is therefore not tied to the order of adding.
    for (int i = 0; i < net->synths_num && net->synths; i++)
        if (!(net->synths[i].flags.load(std::memory_order_relaxed) & MODNET_FLAG_EXISTS)) {
            slot = i;
            break;
        }
    if (slot < 0)
        slot = grow_table(net);
    if (slot < 0)
        return -1;

    modnet_synth &s = net->synths[slot];
    // Restores the free-slot state before filling it, since a reused slot may hold values from an
    // earlier synth.
    mem_set(&s, sizeof s, 0);
    s.handler = handler;
    uint32_t type_flags = handler ? (uint32_t)ask(handler, MODNET_CMD_GET_FLAGS) : 0;
    // The type's own flags are merged in. RENDERING is stripped so that a caller's flags cannot
    // make the new synth look like it is still gathering this period, which would make others
    // treat it as silent.
    flags = (flags | MODNET_FLAG_EXISTS | type_flags) & ~(uint32_t)MODNET_FLAG_RENDERING;
    s.flags.store(flags, std::memory_order_relaxed);
    s.x = x;
    s.y = y;

    // An explicit name is taken as it is and leaves instance at 0. Only generated names join the
    // numbering below.
    if (name) {
        copy_name(s.name, name);
    } else if (!(flags & MODNET_FLAG_OUTPUT)) {
        const char *base = ask_text(handler, MODNET_CMD_GET_NAME);
        if (!base || !base[0])
            base = "SYNTH";
        // Numbers instances per handler: one above the highest instance among synths with the same
        // handler. Example: Echo synths with instances 1 and 2 give a new one instance 3, named
        // "Echo3". The first gets instance 1 and no digits.
        int top = 0;
        for (int i = 0; i < net->synths_num; i++)
            if (i != slot && net->synths[i].handler == handler && net->synths[i].instance > top)
                top = net->synths[i].instance;
        s.instance = top + 1;
        copy_name(s.name, base);
        if (s.instance > 1) {
            char digits[12];
            int_to_string(s.instance, digits);
            int len = mem_strlen(s.name);
            // The digits are cut off if they do not fit, so the name stays within the field and
            // stays terminated.
            for (int i = 0; digits[i] && len < MODNET_NAME_SIZE - 1; i++)
                s.name[len++] = digits[i];
            s.name[len] = 0;
        }
    }

    if (handler) {
        // The data size is asked for with null data. The block is zeroed before INIT, so the
        // handler starts from all-zero state.
        modnet_result size = handler(nullptr, slot, s.channels_in, s.channels_out, 0,
                                     MODNET_CMD_GET_DATA_SIZE, net);
        if (size > 0) {
            s.data = mem_new(MEM_DYNAMIC, (int)size, "modnet_add_synth");
            if (s.data)
                mem_set(s.data, (int)size, 0);
        }
        // INIT runs before the channel counts are asked for, so the counts can depend on what INIT
        // set up. The buffers are still null at this point, since they are made below.
        handler(s.data, slot, s.channels_in, s.channels_out, 0, MODNET_CMD_INIT, net);
        s.flags.fetch_or(MODNET_FLAG_INITIALIZED, std::memory_order_relaxed);
        s.input_channels = clamp_channels(
            handler(s.data, slot, s.channels_in, s.channels_out, 0, MODNET_CMD_GET_INPUTS_NUM, net));
        s.output_channels = clamp_channels(
            handler(s.data, slot, s.channels_in, s.channels_out, 0, MODNET_CMD_GET_OUTPUTS_NUM, net));
    } else {
        s.input_channels = 2;
        s.output_channels = 2;
        s.flags.fetch_or(MODNET_FLAG_INITIALIZED, std::memory_order_relaxed);
    }

    // One buffer per channel up to the larger of the two counts, so input and output buffers share
    // indexes.
    int buffers = s.input_channels > s.output_channels ? s.input_channels : s.output_channels;
    bool output = flags & MODNET_FLAG_OUTPUT;
    for (int k = 0; k < buffers; k++) {
        s.channels_in[k] = new_buffer();
        s.in_empty[k] = MODNET_BUFFER_FRAMES;
        // The output synth gets input buffers only. Its channels_out stay null, which is why it is
        // never read as a source.
        if (!output) {
            s.channels_out[k] = new_buffer();
            s.out_empty[k] = MODNET_BUFFER_FRAMES;
        }
    }
    return slot;
}

int modnet_add_synth_type(int type, const char *name, uint32_t flags, int x, int y, modnet_net *net)
{
    if (type < 0 || type >= MODNET_TYPES_NUM) {
        dprint("ERROR: no module type %d\n", type);
        return -1;
    }
    return modnet_add_synth(modnet_handlers[type], name, flags, x, y, net);
}

// ---------------------------------------------------------------------------------
// Module windows
// ---------------------------------------------------------------------------------

static const modnet_gui_hooks *gui_hooks = nullptr;

void modnet_set_gui_hooks(const modnet_gui_hooks *hooks)
{
    gui_hooks = hooks;
}

void modnet_make_gui_window(int kind, void *module_data, int synth_num, modnet_net *net)
{
    if (!net || synth_num < 0 || synth_num >= net->synths_num || !net->synths)
        return;
    window *w = gui_hooks && gui_hooks->make ? gui_hooks->make(kind, module_data, synth_num, net) : nullptr;
    net->synths[synth_num].gui_window = w;
}

void modnet_remove_gui_window(int synth_num, modnet_net *net)
{
    if (!net || synth_num < 0 || synth_num >= net->synths_num || !net->synths)
        return;
    window *w = net->synths[synth_num].gui_window;
    net->synths[synth_num].gui_window = nullptr;
    if (w && gui_hooks && gui_hooks->remove)
        gui_hooks->remove(w);
}

void modnet_remove_synth(int slot, modnet_net *net)
{
    // A free slot in range also passes. The handler is null and every block pointer is zero there,
    // so only the link scan below does work.
    if (!slot_ok(slot, net))
        return;
    modnet_synth &s = net->synths[slot];
    // CLOSE runs while the data and buffers still exist, so the handler can release what it holds
    // before they are freed.
    if (s.handler)
        s.handler(s.data, slot, s.channels_in, s.channels_out, 0, MODNET_CMD_CLOSE, net);
    mem_free(s.data);
    modnet_remove_chunks(slot, net);
    for (int k = 0; k < MODNET_MAX_CHANNELS; k++) {
        mem_free(s.channels_in[k]);
        mem_free(s.channels_out[k]);
    }
    mem_free(s.links);
    // Zeroing returns the slot to the free-slot state, so modnet_add_synth can reuse it.
    mem_set(&s, sizeof s, 0);
    // Links from other synths to this slot become -1 (a free link entry) rather than being
    // removed. A synth added later in this slot therefore does not inherit old connections.
    for (int i = 0; i < net->synths_num; i++) {
        modnet_synth &o = net->synths[i];
        for (int j = 0; j < o.links_num && o.links; j++)
            if (o.links[j] == slot)
                o.links[j] = -1;
    }
}

void modnet_clear(modnet_net *net)
{
    if (!net)
        return;
    // Starts at 1, so the output synth in slot 0 stays, with its own links.
    for (int i = 1; i < net->synths_num; i++)
        modnet_remove_synth(i, net);
}

void modnet_close(modnet_net *net)
{
    if (!net)
        return;
    for (int i = 0; i < net->synths_num; i++)
        modnet_remove_synth(i, net);
    mem_free(net->synths);
    net->synths = nullptr;
    net->synths_num = 0;
    // The net struct itself is freed too, so it must have come from the same allocator. The
    // pointer is invalid after this call.
    mem_free(net);
}

// ---------------------------------------------------------------------------------
// Links
// ---------------------------------------------------------------------------------

static int unlink_entries(modnet_synth &s, int slot)
{
    // Clears every matching entry, not just the first, and reports whether any was found.
    int removed = 0;
    for (int j = 0; j < s.links_num && s.links; j++)
        if (s.links[j] == slot) {
            s.links[j] = -1;
            removed = 1;
        }
    return removed;
}

void modnet_make_link(int dest, int src, modnet_net *net)
{
    if (!slot_ok(dest, net) || !slot_ok(src, net))
        return;
    modnet_synth &d = net->synths[dest];
    // An existing link in either direction is removed instead: two synths are never
    // linked both ways.
    int removed = unlink_entries(d, src);
    removed |= unlink_entries(net->synths[src], dest);
    if (removed)
        return;
    // A first table holds MODNET_LINKS_STEP entries, all -1. -1 marks a free entry, so removed
    // links leave gaps that are reused here.
    if (!d.links) {
        d.links = static_cast<int32_t *>(
            mem_new(MEM_DYNAMIC, MODNET_LINKS_STEP * (int)sizeof(int32_t), "modnet_make_link"));
        if (!d.links)
            return;
        d.links_num = MODNET_LINKS_STEP;
        for (int j = 0; j < d.links_num; j++)
            d.links[j] = -1;
    }
    for (int j = 0; j < d.links_num; j++)
        if (d.links[j] == -1) {
            d.links[j] = src;
            return;
        }
    // A full table grows by MODNET_LINKS_STEP entries. The new source goes into the first new
    // entry, which is the old links_num.
    int n = d.links_num + MODNET_LINKS_STEP;
    void *grown = mem_resize(d.links, n * (int)sizeof(int32_t));
    if (!grown)
        return;
    d.links = static_cast<int32_t *>(grown);
    for (int j = d.links_num; j < n; j++)
        d.links[j] = -1;
    d.links[d.links_num] = src;
    d.links_num = n;
}

// Returns 1 when a link was removed in either direction and 0 when there was none or a slot is out
// of range.
int modnet_remove_link(int a, int b, modnet_net *net)
{
    if (!slot_ok(a, net) || !slot_ok(b, net))
        return 0;
    int removed = unlink_entries(net->synths[a], b);
    removed |= unlink_entries(net->synths[b], a);
    return removed;
}

// ---------------------------------------------------------------------------------
// Chunks
// ---------------------------------------------------------------------------------

void *modnet_new_chunk(int slot, int num, int size, int flags, modnet_net *net)
{
    if (!slot_ok(slot, net) || num < 0 || size < 0)
        return nullptr;
    modnet_synth &s = net->synths[slot];
    if (!reserve_chunk(s, num))
        return nullptr;
    // A block already in this entry is freed and replaced. Pointers to the old block held
    // elsewhere become invalid.
    mem_free(s.chunks[num]);
    s.chunks[num] = nullptr;
    void *block = mem_new(MEM_DYNAMIC, size, "modnet_new_chunk");
    // When allocation fails, the entry has already been cleared, so the old chunk is gone as well.
    if (!block)
        return nullptr;
    mem_set(block, size, 0);
    s.chunks[num] = block;
    s.chunk_flags[num] = flags;
    return block;
}

// Hands an existing block to the synth. It is then freed by remove_chunk, remove_chunks or a later
// replacement. Returns 0 on success and 1 on failure. On failure the block is not stored.
int modnet_take_chunk(int slot, int num, void *block, int flags, modnet_net *net)
{
    if (!slot_ok(slot, net) || num < 0)
        return 1;
    modnet_synth &s = net->synths[slot];
    if (!reserve_chunk(s, num))
        return 1;
    // Storing the same block again keeps it rather than freeing it and leaving a dangling entry.
    if (s.chunks[num] != block)
        mem_free(s.chunks[num]);
    s.chunks[num] = block;
    s.chunk_flags[num] = flags;
    return 0;
}

void *modnet_get_chunk(int slot, int num, modnet_net *net)
{
    if (!slot_ok(slot, net))
        return nullptr;
    const modnet_synth &s = net->synths[slot];
    if (num < 0 || num >= chunk_entries(s))
        return nullptr;
    return s.chunks[num];
}

int modnet_get_chunk_info(int slot, int num, modnet_net *net, int *size, int *flags)
{
    if (!slot_ok(slot, net))
        return 1;
    const modnet_synth &s = net->synths[slot];
    if (num < 0 || num >= chunk_entries(s))
        return 1;
    // The size is the block's allocated size from mem_get_size. An empty entry reports 0 and still
    // returns success.
    if (size)
        *size = s.chunks[num] ? mem_get_size(s.chunks[num]) : 0;
    if (flags && s.chunk_flags)
        *flags = s.chunk_flags[num];
    return 0;
}

void *modnet_resize_chunk(int slot, int num, int new_size, modnet_net *net)
{
    void *block = modnet_get_chunk(slot, num, net);
    if (!block || new_size < 0)
        return nullptr;
    // On success the table points at the resized block and the old pointer must not be used. On
    // failure the entry is left unchanged.
    void *resized = mem_resize(block, new_size);
    if (resized)
        net->synths[slot].chunks[num] = resized;
    return resized;
}

void modnet_remove_chunk(int slot, int num, modnet_net *net)
{
    // An empty entry or an index out of range does nothing. The entry stays in the table as null,
    // so the chunk count does not change.
    if (!modnet_get_chunk(slot, num, net))
        return;
    modnet_synth &s = net->synths[slot];
    mem_free(s.chunks[num]);
    s.chunks[num] = nullptr;
}

void modnet_remove_chunks(int slot, modnet_net *net)
{
    if (!slot_ok(slot, net))
        return;
    modnet_synth &s = net->synths[slot];
    // Frees every block and then both tables. Afterwards chunk_entries reports 0, and a new chunk
    // starts a fresh table.
    int n = chunk_entries(s);
    for (int i = 0; i < n; i++)
        mem_free(s.chunks[i]);
    mem_free(s.chunks);
    mem_free(s.chunk_flags);
    s.chunks = nullptr;
    s.chunk_flags = nullptr;
}

int modnet_get_chunks_num(int slot, modnet_net *net)
{
    return slot_ok(slot, net) ? chunk_entries(net->synths[slot]) : 0;
}

// ---------------------------------------------------------------------------------
// Channel counts, commands, controllers
// ---------------------------------------------------------------------------------

int modnet_get_inputs_num(int slot, modnet_net *net)
{
    return slot_ok(slot, net) ? net->synths[slot].input_channels : 0;
}

void modnet_set_inputs_num(int num, int slot, modnet_net *net)
{
    // Only the count changes, clamped to [0, MODNET_MAX_CHANNELS]. The buffers made when the synth
    // was added stay as they were.
    if (slot_ok(slot, net))
        net->synths[slot].input_channels = clamp_channels(num);
}

int modnet_get_outputs_num(int slot, modnet_net *net)
{
    return slot_ok(slot, net) ? net->synths[slot].output_channels : 0;
}

void modnet_set_outputs_num(int num, int slot, modnet_net *net)
{
    if (slot_ok(slot, net))
        net->synths[slot].output_channels = clamp_channels(num);
}

modnet_result modnet_send(int slot, int command, modnet_net *net)
{
    if (!slot_ok(slot, net))
        return 0;
    modnet_synth &s = net->synths[slot];
    if (!s.handler)
        return 0;
    // A command goes to the handler with the synth's data and buffers but zero frames. A free slot
    // or a synth without a handler answers 0.
    return s.handler(s.data, slot, s.channels_in, s.channels_out, 0, command, net);
}

void modnet_setup_finished(int slot, modnet_net *net)
{
    modnet_send(slot, MODNET_CMD_SETUP_FINISHED, net);
}

int modnet_register_ctl(int synth_num, const char *name, const char *label, int min, int max,
                        int def, int type, int32_t *value, modnet_net *net)
{
    if (!slot_ok(synth_num, net))
        return -1;
    modnet_synth &s = net->synths[synth_num];
    // A full controller list refuses the new controller with -1 and logs it. Controllers already
    // registered keep their indexes.
    if (s.ctls_num >= MODNET_MAX_CTLS) {
        dprint("ERROR: synth %s has no room for controller %s\n", s.name, name);
        return -1;
    }
    modnet_ctl &c = s.ctls[s.ctls_num];
    // The name and label pointers are stored, not copied, so the text must outlive the synth.
    c.ctl_name = name;
    c.ctl_label = label ? label : "";
    c.ctl_min = min;
    c.ctl_max = max;
    c.ctl_def = def;
    c.ctl_value = value;
    c.ctl_type = type;
    // The variable the controller drives starts at the default as soon as it is registered.
    if (value)
        *value = def;
    // Returns the new controller's index, which modnet_send_ctl selects through net->ctl_num.
    return s.ctls_num++;
}

int modnet_ctl_map(const modnet_ctl *ctl, int event_value)
{
    if (!ctl)
        return 0;
    // The event value is first clamped to [0, MODNET_CTL_VAL_MAX].
    uint32_t v = event_value < 0 ? 0u : (uint32_t)event_value;
    if (v > MODNET_CTL_VAL_MAX)
        v = MODNET_CTL_VAL_MAX;
    if (ctl->ctl_type == MODNET_CTL_SCALED)
        return ctl->ctl_min + (int)((v * (uint32_t)(ctl->ctl_max - ctl->ctl_min)) >> 15);
    // Any other controller takes the event value as it is, clamped to its own range.
    int d = (int)v;
    if (d < ctl->ctl_min)
        d = ctl->ctl_min;
    if (d > ctl->ctl_max)
        d = ctl->ctl_max;
    return d;
}

int modnet_ctl_event_value(const modnet_ctl *ctl, int slider)
{
    if (!ctl)
        return 0;
    int range = ctl->ctl_max - ctl->ctl_min;
    int v;
    // Inverse of modnet_ctl_map for a slider offset from ctl_min. Example: scaled with range 256
    // and slider 128 gives (128 << 15) / 256 = 16384, which maps back to 128. An empty range gives
    // 0.
    if (ctl->ctl_type == MODNET_CTL_SCALED)
        v = range > 0 ? (int)(((int64_t)slider << 15) / range) : 0;
    else
        v = slider + ctl->ctl_min;
    return dsp_clamp(v, 0, MODNET_CTL_VAL_MAX);
}

modnet_result modnet_send_ctl(int slot, int command, modnet_net *net)
{
    if (!slot_ok(slot, net))
        return 0;
    // The handler sees the command first. Only when it answers 0 is the controller picked by
    // net->ctl_num set from net->ctl_val, so callers fill both fields before the call.
    modnet_result r = modnet_send(slot, command, net);
    modnet_synth &s = net->synths[slot];
    if (r == 0 && net->ctl_num >= 0 && net->ctl_num < s.ctls_num) {
        modnet_ctl &c = s.ctls[net->ctl_num];
        if (c.ctl_value)
            // Whole-word store: the controllers panel reads the value on the GUI thread.
            std::atomic_ref<int32_t>(*c.ctl_value).store(modnet_ctl_map(&c, net->ctl_val), std::memory_order_relaxed);
    }
    return r;
}

int modnet_find_synth(const char *name, modnet_net *net)
{
    if (!net || !name)
        return -1;
    // Exact match on the full name, first existing slot wins. Free slots are skipped even if their
    // name field were left set.
    for (int i = 0; i < net->synths_num; i++)
        if ((net->synths[i].flags.load(std::memory_order_relaxed) & MODNET_FLAG_EXISTS) &&
            mem_strcmp(net->synths[i].name, name) == 0)
            return i;
    return -1;
}

// ---------------------------------------------------------------------------------
// Rendering
// ---------------------------------------------------------------------------------

void modnet_render_begin(int frames, modnet_net *net)
{
    if (!net || !net->synths)
        return;
    // frames is clamped to [0, MODNET_BUFFER_FRAMES], so the empty counters never claim more than
    // a buffer holds.
    frames = dsp_clamp(frames, 0, MODNET_BUFFER_FRAMES);
    net->solo_mode = 0;
    for (int i = 0; i < net->synths_num; i++) {
        modnet_synth &s = net->synths[i];
        // fetch_and returns the flags as they were before the clear, so the solo check still sees
        // each synth's flags. solo_mode becomes 1 when any synth is soloed.
        uint32_t f = s.flags.fetch_and(~RENDER_MARKS, std::memory_order_relaxed);
        if (f & MODNET_FLAG_SOLO)
            net->solo_mode = 1;
        // Only the output synth is cleared here. It sums its sources into its inputs, so these
        // buffers must start at zero each period. Other synths overwrite their inputs while
        // gathering.
        if ((f & (MODNET_FLAG_EXISTS | MODNET_FLAG_OUTPUT)) ==
            (MODNET_FLAG_EXISTS | MODNET_FLAG_OUTPUT)) {
            for (int k = 0; k < MODNET_MAX_CHANNELS; k++) {
                zero_tail(s.channels_in[k], s.in_empty[k], frames);
                zero_tail(s.channels_out[k], s.out_empty[k], frames);
                // After clearing, every buffer is known zero over the whole period.
                s.in_empty[k] = frames;
                s.out_empty[k] = frames;
            }
        }
    }
}

// Ends a slot's part in this period: rendered, no longer gathering.
static void mark_rendered(modnet_synth &s)
{
    // Activity is the mean of frame 0 across the output channels. The int16_t sum wraps, so
    // several loud channels can give a wrapped value. A synth with no output channels shows 0.
    int16_t sum = 0;
    const int channels = s.output_channels;
    for (int k = 0; k < channels && k < MODNET_MAX_CHANNELS; k++)
        if (s.channels_out[k])
            sum = static_cast<int16_t>(sum + s.channels_out[k][0]);
    s.activity.store(channels > 0 ? sum / channels : 0, std::memory_order_relaxed);
    // RENDERED is set before RENDERING is cleared. The slot never shows neither bit, a state in
    // which it could be rendered twice in one period.
    s.flags.fetch_or(MODNET_FLAG_RENDERED, std::memory_order_relaxed);
    s.flags.fetch_and(~(uint32_t)MODNET_FLAG_RENDERING, std::memory_order_relaxed);
}

// Adds src into dst over all frames (16-bit wrap-around).
static void add_into(int16_t *dst, const int16_t *src, int frames)
{
    for (int i = 0; i < frames; i++)
        dst[i] = dsp_wrap16((int32_t)dst[i] + src[i]);
}

// A source that contributes nothing in this period: a synth still gathering its
// inputs (the link closes a cycle) or the output synth (no output buffers; rendering
// it again would mix the song a second time). Taken as a silent first input.
static bool silent_source(uint32_t source_flags)
{
    // Also true for a synth that has already gathered some inputs. modnet_render sets RENDERED
    // during gathering while RENDERING is still set, and the RENDERING test catches it first.
    return source_flags & (MODNET_FLAG_RENDERING | MODNET_FLAG_OUTPUT);
}

// Hands a source to the capture hook as render_output has just summed it: per output
// channel k the source channel it took (its last channel for the ones beyond), or null
// where the source added nothing.
static void capture_source(modnet_capture_fn capture, int src, const modnet_synth &out, const modnet_synth &so,
                           int frames, modnet_net *net)
{
    // Mirrors the mapping in render_output. Example: a mono source into stereo output gives last 0
    // for both k, so both entries point at source channel 0. A source known silent adds nothing,
    // and its entry stays null.
    const int channels = out.output_channels < MODNET_MAX_CHANNELS ? out.output_channels : MODNET_MAX_CHANNELS;
    const int16_t *added[MODNET_MAX_CHANNELS] = {};
    int last = -1;
    for (int k = 0; k < channels; k++) {
        if (k < so.output_channels && so.channels_out[k])
            last = k;
        if (last >= 0 && out.channels_in[k] && so.out_empty[last] == 0)
            added[k] = so.channels_out[last];
    }
    capture(net->capture_data, src, added, channels, frames, net);
}

// The output synth: sums every linked source into its inputs (cleared by
// modnet_render_begin), then applies global_volume. Never marked rendered.
static void render_output(int slot, int frames, modnet_net *net)
{
    modnet_synth &s = net->synths[slot];
    // Marks the output synth busy so that a source linking back to it reads as silent for this
    // period.
    s.flags.fetch_or(MODNET_FLAG_RENDERING, std::memory_order_relaxed);
    int channels = s.output_channels;
    // Stems: null unless an export asked for them, so playback pays one load per period.
    const modnet_capture_fn capture = net->capture.load(std::memory_order_acquire);
    for (int j = 0; j < s.links_num && s.links; j++) {
        int src = s.links[j];
        if (src < 0 || src >= net->synths_num)
            continue;
        modnet_synth &so = net->synths[src];
        uint32_t sf = so.flags.load(std::memory_order_relaxed);
        if (silent_source(sf))
            continue;
        // Sources are rendered on demand, depth first. A source that is still unrendered
        // afterwards is skipped: it is gathering, further up a link loop.
        if (!(sf & MODNET_FLAG_RENDERED)) {
            modnet_render(src, frames, net);
            if (!(so.flags.load(std::memory_order_relaxed) & MODNET_FLAG_RENDERED))
                continue;
        }
        int last = -1;
        // Output channels beyond the source's count reuse the source's last channel, and a source
        // with no output buffers adds nothing. Only a source with sound is added, and it marks the
        // channel as carrying sound.
        for (int k = 0; k < channels; k++) {
            if (k < so.output_channels && so.channels_out[k])
                last = k;
            if (last < 0 || !s.channels_in[k])
                continue;
            if (so.out_empty[last] == 0) {
                add_into(s.channels_in[k], so.channels_out[last], frames);
                s.in_empty[k] = 0;
            }
        }
        if (capture)
            capture_source(capture, src, s, so, frames, net);
    }
    int gv = net->global_volume.load(std::memory_order_relaxed);
    // 256 is unity and is skipped. Example: gv 128 turns a sample of 1000 into 1000 * 128 / 256 =
    // 500. Channels known silent are left alone, since scaling zero gives zero.
    if (gv != 256) {
        for (int k = 0; k < channels; k++) {
            int16_t *b = s.channels_in[k];
            if (!b || s.in_empty[k] != 0)
                continue;
            for (int i = 0; i < frames; i++)
                b[i] = dsp_wrap16(dsp_mul_div(b[i], gv, 256));
        }
    }
    if (capture) {
        const int16_t *mix[MODNET_MAX_CHANNELS] = {};
        for (int k = 0; k < channels && k < MODNET_MAX_CHANNELS; k++)
            mix[k] = s.channels_in[k];
        // The final mix is reported with source -1, after the global volume has been applied.
        capture(net->capture_data, -1, mix, channels < MODNET_MAX_CHANNELS ? channels : MODNET_MAX_CHANNELS, frames,
                net);
    }
    // Only RENDERING is cleared. Because RENDERED is never set, silent_source's OUTPUT test is
    // what keeps other synths from reading it.
    s.flags.fetch_and(~(uint32_t)MODNET_FLAG_RENDERING, std::memory_order_relaxed);
}

void modnet_render(int slot, int frames, modnet_net *net)
{
    if (!slot_ok(slot, net) || frames <= 0)
        return;
    if (frames > MODNET_BUFFER_FRAMES)
        frames = MODNET_BUFFER_FRAMES;
    modnet_synth &s = net->synths[slot];
    uint32_t f = s.flags.load(std::memory_order_relaxed);
    // A synth already done or still gathering this period returns at once. This ends recursion
    // around a link loop and lets several destinations share one render.
    if (!(f & MODNET_FLAG_EXISTS) || (f & RENDER_MARKS))
        return;
    if (f & MODNET_FLAG_OUTPUT) {
        render_output(slot, frames, net);
        return;
    }
    s.flags.fetch_or(MODNET_FLAG_RENDERING, std::memory_order_relaxed);

    // Gather inputs. The first input is copied (from where either buffer stops being
    // known zero), later inputs are added only when they carry sound.
    bool no_input = true;
    for (int j = 0; j < s.links_num && s.links; j++) {
        int src = s.links[j];
        if (src < 0 || src >= net->synths_num)
            continue;
        modnet_synth &so = net->synths[src];
        uint32_t sf = so.flags.load(std::memory_order_relaxed);
        // The synth's own RENDERED bit serves as "the first input has been handled". It is set at
        // the end of each handled link, and the RENDERING bit still set keeps other synths reading
        // this synth as silent until it is done.
        bool first = !(s.flags.load(std::memory_order_relaxed) & MODNET_FLAG_RENDERED);
        int channels = s.output_channels;
        // A silent source still counts as the first input. The inputs are cleared beyond what is
        // known zero, so nothing from the previous period remains.
        if (silent_source(sf)) {
            if (first)
                for (int k = 0; k < channels; k++) {
                    zero_tail(s.channels_in[k], s.in_empty[k], frames);
                    s.in_empty[k] = frames;
                }
        } else {
            if (!(sf & MODNET_FLAG_RENDERED)) {
                modnet_render(src, frames, net);
                // A source that could not be rendered (it is gathering, up a link loop) adds
                // nothing and does not count as the first input. The next link is then still
                // treated as first.
                if (!(so.flags.load(std::memory_order_relaxed) & MODNET_FLAG_RENDERED)) {
                    no_input = false;
                    continue;
                }
            }
            int last = -1;
            for (int k = 0; k < channels; k++) {
                if (k < so.output_channels && so.channels_out[k])
                    last = k;
                int16_t *dst = s.channels_in[k];
                if (last < 0 || !dst)
                    continue;
                const int16_t *from = so.channels_out[last];
                int src_empty = so.out_empty[last];
                if (first) {
                    // Frames below the smaller of the two empty counters are zero in both buffers
                    // and are skipped. Example: source empty 0 and destination empty 256 copy
                    // everything. Source empty 256 and destination empty 100 copy frames 100
                    // onward, which are zero, clearing the destination's old tail.
                    int n = src_empty < s.in_empty[k] ? src_empty : s.in_empty[k];
                    if (n < 0)
                        n = 0;
                    if (n < frames)
                        mem_copy(dst + n, from + n, (frames - n) * (int)sizeof(int16_t));
                    s.in_empty[k] = src_empty;
                } else if (src_empty == 0) {
                    add_into(dst, from, frames);
                    s.in_empty[k] = 0;
                }
            }
        }
        s.flags.fetch_or(MODNET_FLAG_RENDERED, std::memory_order_relaxed);
        no_input = false;
    }

    f = s.flags.load(std::memory_order_relaxed);
    // An effect with no linked input at all has its inputs cleared, so it processes silence rather
    // than the previous period's data.
    if (no_input && (f & MODNET_FLAG_EFFECT)) {
        for (int k = 0; k < s.input_channels; k++) {
            zero_tail(s.channels_in[k], s.in_empty[k], frames);
            s.in_empty[k] = frames;
        }
    }

    if (f & MODNET_FLAG_INITIALIZED) {
        bool timing = net->cpu_usage_enable.load(std::memory_order_relaxed) != 0;
        uint32_t t0 = timing ? time_ticks_hires() : 0;
        // Solo takes precedence: when any synth is soloed, every synth not soloed is muted,
        // whatever its mute flag says.
        bool muted = net->solo_mode ? !(f & MODNET_FLAG_SOLO) : (f & MODNET_FLAG_MUTE) != 0;
        // A nonzero result means the handler wrote sound to its outputs. Zero means it produced
        // none, and the silence path below clears them.
        modnet_result r = s.handler ? s.handler(s.data, slot, s.channels_in, s.channels_out, frames,
                                                MODNET_CMD_RENDER, net)
                                    : 0;
        // A muted synth still renders, which keeps its state advancing, but its output is zeroed.
        // It still counts as sound here, so its empty counters become 0.
        if (muted && r)
            for (int k = 0; k < s.output_channels; k++)
                zero_tail(s.channels_out[k], 0, frames);
        // cpu_time adds up only while the meter is on, but cpu_frames always does. Turning timing
        // on and off between resets therefore lowers the reported share.
        if (timing)
            s.cpu_time += (int32_t)(time_ticks_hires() - t0);
        s.cpu_frames += frames;
        if (r) {
            for (int k = 0; k < s.output_channels; k++)
                if (s.channels_out[k])
                    s.out_empty[k] = 0;
            mark_rendered(s);
            return;
        }
    }

    // Silence: clear only what is not already known to be zero.
    for (int k = 0; k < s.output_channels; k++) {
        if (!s.channels_out[k])
            continue;
        zero_tail(s.channels_out[k], s.out_empty[k], frames);
        s.out_empty[k] = frames;
    }
    mark_rendered(s);
}

// ---------------------------------------------------------------------------------
// CPU meter
// ---------------------------------------------------------------------------------

void modnet_reset_cpu_usage(modnet_net *net)
{
    // Called to start a new measuring window for modnet_compute_cpu_usage.
    if (!net || !net->synths)
        return;
    for (int i = 0; i < net->synths_num; i++) {
        net->synths[i].cpu_time = 0;
        net->synths[i].cpu_frames = 0;
    }
}

void modnet_compute_cpu_usage(modnet_net *net)
{
    if (!net || !net->synths)
        return;
    double total = 0;
    for (int i = 0; i < net->synths_num; i++) {
        modnet_synth &s = net->synths[i];
        if (!(s.flags.load(std::memory_order_relaxed) & MODNET_FLAG_EXISTS))
            continue;
        // The frames rendered are turned into seconds of audio at the net's rate. The share is
        // then ticks per second of audio, scaled to a percentage per synth. A zero rate or no
        // frames gives 0.
        double seconds = net->sampling_freq > 0 ? (double)s.cpu_frames / net->sampling_freq : 0;
        double load = 0;
        if (seconds != 0)
            load = (double)s.cpu_time / 50000.0 / seconds * 100.0;
        s.cpu_usage.store((int32_t)load, std::memory_order_relaxed);
        total += load;
    }
    // The net total is the sum of the per-synth values, so it can pass 100 across several synths.
    net->cpu_usage.store((int32_t)total, std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------------
// Pitch and frequency
// ---------------------------------------------------------------------------------

int modnet_note_pitch(int note, int finetune, int relative_note)
{
    // Pitch falls by 64 per semitone, so each octave is 768 steps, and finetune moves it in
    // quarter steps. The cap is 7679. Example: note 0 gives 7680, which is capped to 7679, and the
    // result is 30716. Note 12 gives 6912 and a result of 27648.
    int p = 7680 - 64 * note - finetune / 4 - 64 * relative_note;
    if (p > 7679)
        p = 7679;
    return 4 * p;
}

uint32_t modnet_pitch_to_freq(int pitch)
{
    int p = pitch / 4;
    if (p >= 0) {
        // Each 768 steps of p is one octave: the table holds the top octave, and the result is
        // shifted right once per octave below it. Example: pitch 27648 gives p 6912, e 9 and
        // linear_freq_table[0] >> 9. Shifts of 32 or more give 0.
        int e = p / 768;
        if (e >= 32)
            return 0;
        return linear_freq_table[p - 768 * e] >> e;
    }
    // Negative pitches are above the table's top octave. The shift is checked before the
    // index, so values too far below zero for the table give 0 instead of reading
    // outside it.
    int q = p + 30720;
    // Example: pitch -4 gives p -1 and q 30719. Then shift is 40 - 39 = 1, so the result is
    // linear_freq_table[767] << 1. A p below -30720 makes q negative and gives 0.
    int shift = 40 - q / 768;
    if (shift >= 32 || q < 0)
        return 0;
    return linear_freq_table[q % 768] << shift;
}

void modnet_freq_to_step(uint32_t freq, int sampling_freq, int32_t *step, int32_t *step_frac)
{
    // A rate of zero or less gives a zero step rather than dividing by zero.
    if (sampling_freq <= 0) {
        *step = 0;
        *step_frac = 0;
        return;
    }
    // The step is the whole part of freq / rate plus a 16-bit fraction with its low two bits zero.
    // Example: 66150 at 44100 gives step 1 and a fraction of (22050 << 14) / 44100 = 8192, which
    // << 2 is 32768, one half.
    uint32_t sf = (uint32_t)sampling_freq;
    *step = (int32_t)(freq / sf);
    *step_frac = (int32_t)(((((uint64_t)(freq % sf)) << 14) / sf) << 2);
}

// --- load warnings ---------------------------------------------------------------

static modnet_load_warning_fn load_warning_hook = nullptr;
// Passed back to the hook on each call, as given to modnet_set_load_warning_hook.
static void *load_warning_data = nullptr;

void modnet_set_load_warning_hook(modnet_load_warning_fn hook, void *data)
{
    // Replaces any earlier hook. A null hook leaves only the log line.
    load_warning_hook = hook;
    load_warning_data = data;
}

void modnet_load_warning(const char *format, ...)
{
    char text[320];
    va_list args;
    va_start(args, format);
    // Text longer than the buffer is cut to 319 characters, and vsnprintf still terminates it.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    size_t n = std::strlen(text);
    // A single trailing newline is dropped, so the log line below does not end with an empty line
    // and the hook gets bare text.
    if (n > 0 && text[n - 1] == '\n')
        text[--n] = 0;
    dprint("ERROR: %s\n", text);
    // The text lives on this stack frame, so the hook must copy it if it keeps it after returning.
    if (load_warning_hook)
        load_warning_hook(text, load_warning_data);
}
