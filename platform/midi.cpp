// MIDI bytes to channel messages, and the lock-free rings that carry them from each
// input's thread to the GUI thread. The device back ends (RtMidi, headless) only feed
// bytes in; everything about what the bytes mean lives here, so it is tested without
// any MIDI system.
#include <atomic>

#include "engine/engine.h"
#include "platform/platform.h"

// Data bytes a status byte takes: channel messages by kind, system common by code.
static int data_bytes(uint8_t status)
{
    switch (status & 0xF0) {
    case 0xC0: // program change
    case 0xD0: // channel pressure
        return 1;
    case 0xF0:
        return status == 0xF2 ? 2 : (status == 0xF1 || status == 0xF3) ? 1 : 0;
    default:
        return 2;
    }
}

int midi_parse_byte(midi_parser *p, uint8_t byte, midi_message *out)
{
    if (byte >= 0xF8)
        return 0; // real-time: may fall anywhere, changes nothing
    if (byte & 0x80) {
        p->count = 0;
        p->in_sysex = byte == 0xF0;
        // Any system message ends running status; one with data bytes (0xF1..0xF3) is
        // held so that its data is skipped rather than taken for the old status.
        p->status = (byte < 0xF0 || data_bytes(byte) > 0) ? byte : 0;
        return 0;
    }
    if (p->in_sysex || !p->status)
        return 0; // inside System Exclusive, or a stray data byte
    p->data[p->count++] = byte;
    if (p->count < data_bytes(p->status))
        return 0;
    p->count = 0;
    if (p->status >= 0xF0) {
        p->status = 0; // system common message done: no running status
        return 0;
    }
    out->status = p->status;
    out->data1 = p->data[0];
    out->data2 = data_bytes(p->status) == 2 ? p->data[1] : 0;
    out->slot = 0;
    return 1;
}

// One slot's ring: `write` is advanced by the slot's producer only, `read` by the GUI
// thread only; a cell is published by the release store of `write`.
struct midi_ring {
    midi_message cells[MIDI_RING];
    std::atomic<uint32_t> read{0};
    std::atomic<uint32_t> write{0};
    midi_parser parser{};
};

static midi_ring rings[MIDI_SLOTS];
static std::atomic<uint32_t> dropped{0};
static std::atomic<void (*)()> notify_hook{nullptr};
static int next_slot = 0; // GUI thread: the slot midi_in_next looks at first

int midi_in_feed(int slot, const uint8_t *bytes, int count)
{
    if (slot < 0 || slot >= MIDI_SLOTS || !bytes)
        return 0;
    midi_ring &r = rings[slot];
    int queued = 0;
    for (int i = 0; i < count; i++) {
        midi_message m;
        if (!midi_parse_byte(&r.parser, bytes[i], &m))
            continue;
        m.slot = static_cast<uint8_t>(slot);
        const uint32_t w = r.write.load(std::memory_order_relaxed);
        if (w - r.read.load(std::memory_order_acquire) >= MIDI_RING - 1) {
            dropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        r.cells[w % MIDI_RING] = m;
        r.write.store(w + 1, std::memory_order_release);
        queued++;
    }
    if (queued > 0) {
        if (void (*hook)() = notify_hook.load(std::memory_order_acquire))
            hook();
    }
    return queued;
}

int midi_in_next(midi_message *out)
{
    for (int k = 0; k < MIDI_SLOTS; k++) {
        const int slot = (next_slot + k) % MIDI_SLOTS;
        midi_ring &r = rings[slot];
        const uint32_t rd = r.read.load(std::memory_order_relaxed);
        if (rd == r.write.load(std::memory_order_acquire))
            continue;
        *out = r.cells[rd % MIDI_RING];
        r.read.store(rd + 1, std::memory_order_release);
        // The next call starts after this slot, so a busy input cannot starve another.
        next_slot = (slot + 1) % MIDI_SLOTS;
        return 1;
    }
    return 0;
}

uint32_t midi_in_dropped() { return dropped.load(std::memory_order_relaxed); }

void midi_in_reset(int slot)
{
    if (slot < 0 || slot >= MIDI_SLOTS)
        return;
    midi_ring &r = rings[slot];
    r.read.store(r.write.load(std::memory_order_acquire), std::memory_order_release);
    r.parser = midi_parser{};
}

void midi_in_set_notify(void (*notify)()) { notify_hook.store(notify, std::memory_order_release); }
