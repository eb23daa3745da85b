// MIDI bytes to messages (running status, real-time bytes inside a message, System
// Exclusive, stray data) and the per-input rings: order, overflow counted, a flood from
// another thread without allocation on the feeding thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/platform.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// From the sanitizers' runtime (GCC ships no header for it): hooks called on every
// allocation and release.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *, size_t),
                                                         void (*free_hook)(const volatile void *));
// The allocation check is compiled only under AddressSanitizer or ThreadSanitizer builds, where
// the hook installer above exists; other builds run the flood test without it.
#define MIDI_TEST_COUNTS_ALLOCATIONS 1
#endif

namespace {

// Feeds each byte to one parser that lives for the whole call, so running status and a pending
// message carry from byte to byte; only bytes that complete a message add to the result.
std::vector<midi_message> parse(const std::vector<uint8_t> &bytes)
{
    midi_parser p{};
    std::vector<midi_message> out;
    for (uint8_t b : bytes) {
        midi_message m;
        if (midi_parse_byte(&p, b, &m))
            out.push_back(m);
    }
    return out;
}

// Empties the shared input queue, across all slots, until midi_in_next reports nothing left.
std::vector<midi_message> take_all()
{
    std::vector<midi_message> out;
    midi_message m;
    while (midi_in_next(&m))
        out.push_back(m);
    return out;
}

struct parse_case {
    const char *what;
    std::vector<uint8_t> bytes;
    // Messages with one data byte, such as program change, are expected with data2 as 0.
    std::vector<std::vector<uint8_t>> expect; // status, data1, data2
};

} // namespace

TEST(MidiParse, ByteStreamsGiveTheirChannelMessages)
{
    // Every byte between 0xF0 and 0xF7 is masked to 7 bits so none is a status; 5000 of them show
    // the System Exclusive length is not bounded, and the 0x91 note after it must still come out.
    const std::vector<uint8_t> long_sysex = [] {
        std::vector<uint8_t> s{0xF0};
        for (int i = 0; i < 5000; i++)
            s.push_back(static_cast<uint8_t>(i & 0x7F));
        s.push_back(0xF7);
        s.insert(s.end(), {0x91, 60, 100});
        return s;
    }();
    const parse_case cases[] = {
        {"note on and off", {0x90, 60, 100, 0x80, 60, 0}, {{0x90, 60, 100}, {0x80, 60, 0}}},
        {"running status", {0x93, 60, 100, 62, 90, 64, 0}, {{0x93, 60, 100}, {0x93, 62, 90}, {0x93, 64, 0}}},
        {"real-time bytes inside a message", {0x90, 0xF8, 60, 0xFE, 100, 0xFA, 61, 0xFF, 1},
         {{0x90, 60, 100}, {0x90, 61, 1}}},
        {"program change and pressure take one data byte", {0xC2, 5, 7, 0xD0, 64}, {{0xC2, 5, 0}, {0xC2, 7, 0}, {0xD0, 64, 0}}},
        {"pitch bend and control change", {0xE1, 0x00, 0x40, 0xB0, 7, 127}, {{0xE1, 0, 64}, {0xB0, 7, 127}}},
        {"stray data bytes before any status", {60, 100, 0x90, 60, 100}, {{0x90, 60, 100}}},
        {"System Exclusive of any length, then a new status", long_sysex, {{0x91, 60, 100}}},
        {"System Exclusive ends running status", {0x90, 60, 100, 0xF0, 1, 2, 0xF7, 61, 100}, {{0x90, 60, 100}}},
        {"an unterminated System Exclusive ends at the next status", {0xF0, 1, 2, 3, 0x80, 60, 0}, {{0x80, 60, 0}}},
        {"system common data is not taken for running status", {0x90, 60, 100, 0xF2, 1, 2, 0xF3, 5, 61, 100},
         {{0x90, 60, 100}}},
        {"a status byte cuts a message short", {0x90, 60, 0xB0, 1, 2}, {{0xB0, 1, 2}}},
        {"tune request and undefined system bytes end running status", {0x90, 1, 2, 0xF6, 3, 4, 0xF4, 5, 6}, {{0x90, 1, 2}}},
    };
    for (const parse_case &c : cases) {
        const auto got = parse(c.bytes);
        // ASSERT rather than EXPECT stops this case on a size mismatch, so expect[i] below stays
        // in range.
        ASSERT_EQ(got.size(), c.expect.size()) << c.what;
        for (size_t i = 0; i < got.size(); i++) {
            EXPECT_EQ(got[i].status, c.expect[i][0]) << c.what << " #" << i;
            EXPECT_EQ(got[i].data1, c.expect[i][1]) << c.what << " #" << i;
            EXPECT_EQ(got[i].data2, c.expect[i][2]) << c.what << " #" << i;
        }
    }
}

TEST(MidiParse, EveryByteSequenceGivesOnlyWellFormedMessages)
{
    // A pseudo-random stream of every byte value: whatever comes out is a channel
    // message with 7-bit data.
    uint32_t x = 12345;
    midi_parser p{};
    int messages = 0;
    for (int i = 0; i < 200000; i++) {
        // A linear congruential step from a fixed seed makes the stream repeatable; bits 16 to 23
        // of the state become the byte.
        x = x * 1103515245u + 12345u;
        midi_message m;
        if (!midi_parse_byte(&p, static_cast<uint8_t>(x >> 16), &m))
            continue;
        messages++;
        // 0x80 to 0xEF are the channel statuses, so no system byte ever comes out as a message.
        ASSERT_GE(m.status, 0x80);
        ASSERT_LE(m.status, 0xEF);
        ASSERT_LE(m.data1, 127);
        ASSERT_LE(m.data2, 127);
    }
    // Guards against a parser that never emits, which would pass every check in the loop.
    EXPECT_GT(messages, 0);
}

TEST(MidiRing, MessagesComeOutInOrderAndOverflowIsCounted)
{
    // Resets each slot's parser and drains the queue so that leftovers from earlier tests are not
    // counted here.
    for (int s = 0; s < MIDI_SLOTS; s++)
        midi_in_reset(s);
    take_all();
    // Two inputs, each with its own running status.
    const uint8_t a[] = {0x90, 60, 100};
    const uint8_t b[] = {0x81, 70};
    EXPECT_EQ(midi_in_feed(2, a, 3), 1);
    // 0x81 is a note off, which needs two data bytes; one alone completes nothing.
    EXPECT_EQ(midi_in_feed(5, b, 2), 0); // incomplete: waits for its second data byte
    const uint8_t b2[] = {0};
    EXPECT_EQ(midi_in_feed(5, b2, 1), 1);
    const uint8_t a2[] = {61, 90}; // running status of its own input
    EXPECT_EQ(midi_in_feed(2, a2, 2), 1);
    // Slots below 0 or at MIDI_SLOTS and above are refused: nothing is queued.
    EXPECT_EQ(midi_in_feed(-1, a, 3), 0);
    EXPECT_EQ(midi_in_feed(MIDI_SLOTS, a, 3), 0);
    auto got = take_all();
    ASSERT_EQ(got.size(), 3u);
    int from2 = 0;
    // Order between slots is not checked, only that slot 2's two notes come out as 60, then 61.
    for (const midi_message &m : got) {
        if (m.slot == 2) {
            EXPECT_EQ(m.status, 0x90);
            EXPECT_EQ(m.data1, from2 == 0 ? 60 : 61);
            from2++;
        } else {
            EXPECT_EQ(m.slot, 5);
            EXPECT_EQ(m.status, 0x81);
            EXPECT_EQ(m.data1, 70);
        }
    }

    // A ring holds MIDI_RING - 1 messages; the rest are dropped and counted.
    const uint32_t dropped = midi_in_dropped();
    // One status byte, then MIDI_RING + 50 pairs under running status: MIDI_RING - 1 are queued
    // and (MIDI_RING + 50) - (MIDI_RING - 1) = 51 are dropped.
    std::vector<uint8_t> flood{0x90};
    for (int i = 0; i < MIDI_RING + 50; i++)
        flood.insert(flood.end(), {static_cast<uint8_t>(i & 0x7F), 1});
    EXPECT_EQ(midi_in_feed(0, flood.data(), static_cast<int>(flood.size())), MIDI_RING - 1);
    EXPECT_EQ(midi_in_dropped() - dropped, 51u);
    got = take_all();
    ASSERT_EQ(got.size(), static_cast<size_t>(MIDI_RING - 1));
    // The last kept message is pair index MIDI_RING - 2, whose data1 is that index masked to 7
    // bits.
    EXPECT_EQ(got.back().data1, (MIDI_RING - 2) & 0x7F);
}

namespace {
std::atomic<int> notified{0};
// The hooks are process-wide; these flags are per thread, so only allocations on the feeder
// thread, while it is feeding, are counted.
thread_local bool counting = false;
thread_local int allocations = 0;
#ifdef MIDI_TEST_COUNTS_ALLOCATIONS
void on_malloc(const volatile void *, size_t)
{
    if (counting)
        allocations++;
}
void on_free(const volatile void *) {}
#endif
} // namespace

TEST(MidiRing, AFloodFromAnotherThreadIsTakenOrCountedWithoutAllocating)
{
    for (int s = 0; s < MIDI_SLOTS; s++)
        midi_in_reset(s);
    take_all();
#ifdef MIDI_TEST_COUNTS_ALLOCATIONS
    // Hooks cannot be removed; they count only on a thread that sets `counting`.
    static const int installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    ASSERT_NE(installed, 0);
#endif
    midi_in_set_notify([] { notified.fetch_add(1); });
    notified = 0;
    const uint32_t dropped_before = midi_in_dropped();
    constexpr int EVENTS = 10000;
    std::atomic<bool> done{false};
    // Stays -1 until the feeder finishes; it is read only after join.
    int feeder_allocations = -1;
    std::thread feeder([&] {
        counting = true;
        // Each message as an input delivers it, note on and off alternating.
        for (int i = 0; i < EVENTS; i++) {
            // Odd i sends note off (0x80), even i note on (0x90).
            const uint8_t msg[3] = {static_cast<uint8_t>(i & 1 ? 0x80 : 0x90), static_cast<uint8_t>(i & 0x7F), 64};
            midi_in_feed(1, msg, 3);
        }
        counting = false;
        feeder_allocations = allocations;
        done = true;
    });
    int taken = 0;
    midi_message m;
    for (;;) {
        // done is read before draining, so the drain that follows it sees everything the feeder
        // queued; breaking only after that drain leaves nothing behind.
        const bool finished = done.load();
        while (midi_in_next(&m)) {
            EXPECT_EQ(m.slot, 1);
            taken++;
        }
        if (finished)
            break;
    }
    feeder.join();
    midi_in_set_notify(nullptr);
    // Every fed message is either taken or counted as dropped, never lost silently.
    EXPECT_EQ(taken + static_cast<int>(midi_in_dropped() - dropped_before), EVENTS);
    EXPECT_GT(taken, 0);
    EXPECT_GT(notified.load(), 0);
#ifdef MIDI_TEST_COUNTS_ALLOCATIONS
    EXPECT_EQ(feeder_allocations, 0);
#endif
}
