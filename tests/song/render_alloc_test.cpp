// The render path allocates nothing: neither memory blocks nor the C++ heap move while
// a playing song renders through the default patch (Generator and Echo), also when the
// song renders on an audio thread of its own while the GUI thread edits its cells and
// plays live notes.
//
// This file replaces the global operator new and delete for the whole test program;
// the replacement only forwards to malloc and free, and counts while it is armed.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "song_probe.h"

namespace {
std::atomic<bool> heap_armed{false};
std::atomic<long> heap_news{0};
// Armed on one thread only (the audio thread of a two-thread test).
thread_local bool heap_armed_here = false;

void *counted_new(std::size_t n)
{
    if (heap_armed.load(std::memory_order_relaxed) || heap_armed_here)
        heap_news.fetch_add(1, std::memory_order_relaxed);
    void *p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void *counted_new_aligned(std::size_t n, std::align_val_t align)
{
    if (heap_armed.load(std::memory_order_relaxed) || heap_armed_here)
        heap_news.fetch_add(1, std::memory_order_relaxed);
    std::size_t a = static_cast<std::size_t>(align);
    void *p = std::aligned_alloc(a, (n + a - 1) / a * a);
    if (!p)
        throw std::bad_alloc();
    return p;
}
} // namespace

void *operator new(std::size_t n) { return counted_new(n); }
void *operator new[](std::size_t n) { return counted_new(n); }
void *operator new(std::size_t n, std::align_val_t a) { return counted_new_aligned(n, a); }
void *operator new[](std::size_t n, std::align_val_t a) { return counted_new_aligned(n, a); }
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, std::size_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { std::free(p); }

using song_test::note_cell;
using song_test::test_engine;

TEST(SongRender, PlayingSongRendersWithoutAllocating)
{
    test_engine t(3, 0); // OUT <- Echo <- Generator (synth byte 2)
    const int gen = 2;
    int a = 0;
    kvarel_pattern_set_number_of_channels(a, 16, t.e);
    int b = kvarel_new_pattern(16, 8, 8, 0, t.e);
    kvarel_clone_pattern(b, 24, 0, t.e);
    for (int line = 0; line < 32; line += 2)
        for (int ch = 0; ch < 16; ch += 3)
            t.cell(a, line, ch) = note_cell(40 + line + ch, gen, 1 + line * 4);
    t.cell(a, 1, 0) = note_cell(0, 0, 0, KVAREL_FX_SLIDE_UP, 8);
    t.cell(a, 3, 3) = note_cell(0, 0, 0, KVAREL_FX_VOLUME_SLIDE, 0x0200);
    t.cell(a, 5, 6) = note_cell(52, gen, 0, KVAREL_FX_SLIDE_TO_NOTE, 20);
    t.cell(a, 7, 9) = note_cell(0, gen, 0, (GENERATOR_CTL_VOLUME + 1) << 8, 0x6000);
    t.cell(a, 9, 12) = note_cell(KVAREL_NOTE_OFF, 0);
    t.cell(a, 5, 15) = note_cell(0, 0, 0, KVAREL_FX_TEMPO, 140);
    for (int line = 0; line < 16; line++)
        t.cell(b, line, line % 8) = note_cell(60 + line, gen, 100, 0x0100, 0x3000);
    ASSERT_EQ(kvarel_queue_play(t.e), 1);
    t.send(70, gen, 0, 0, 0, 4);

    heap_armed = true; // the counter must see the heap, or the test proves nothing
    std::vector<int> probe_vector(10);
    heap_armed = false;
    ASSERT_EQ(heap_news.exchange(0), 1);

    std::vector<int16_t> pcm(4096 * 2);
    std::vector<float> real(1000 * 2);
    long peak = 0;
    mem_stats before = mem_get_stats();
    heap_armed = true;
    for (int i = 0; i < 44100 * 20 / 4096; i++) { // 20 seconds: the song loops
        kvarel_render(pcm.data(), KVAREL_FORMAT_INT16, 2, 44100, 4096, t.e);
        for (int16_t v : pcm)
            peak = v > peak ? v : peak;
    }
    kvarel_render(real.data(), KVAREL_FORMAT_FLOAT, 2, 44100, 1000, t.e);
    heap_armed = false;
    mem_stats after = mem_get_stats();

    EXPECT_EQ(heap_news.load(), 0);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.dynamic_current, before.dynamic_current);
    EXPECT_EQ(after.storage_current, before.storage_current);
    EXPECT_EQ(after.dynamic_max, before.dynamic_max);
    // It did play: sound came out and line 5 set its tempo (the song comes round every
    // 4.3 s, its tempo going back to the song's own at line 0, which needs no memory).
    EXPECT_GT(peak, 0);
    EXPECT_EQ(t->playing, 1);
    EXPECT_EQ(t->play_bpm, 140);
    EXPECT_EQ(t->bpm, 125) << "the song's own tempo stays";
}

// The studio's case: the audio thread renders the playing song buffer after buffer while
// the GUI thread writes cells in place and queues live notes, neither waiting for the
// other. The audio thread allocates nothing, and no memory block comes or goes.
TEST(SongRender, SongPlayedWhileCellsAreEditedRendersWithoutAllocating)
{
    test_engine t(3, 0);
    const int gen = 2;
    int a = 0;
    kvarel_pattern_set_number_of_channels(a, 8, t.e);
    for (int line = 0; line < 32; line += 4)
        t.cell(a, line, 0) = note_cell(40 + line, gen, 100);
    ASSERT_EQ(kvarel_queue_play(t.e), 1);
    heap_news = 0;

    std::atomic<bool> done{false};
    std::atomic<long> peak{0}, probe_news{0};
    mem_stats before = mem_get_stats();
    std::thread audio([&] {
        std::vector<int16_t> pcm(1024 * 2);
        long loudest = 0;
        heap_armed_here = true;
        {
            std::vector<int> probe(4); // the counter must see this thread's heap
            probe_news = heap_news.exchange(0);
        }
        heap_news = 0;
        for (int i = 0; i < 44100 * 6 / 1024; i++) { // 6 seconds: the 32-line song loops
            kvarel_render(pcm.data(), KVAREL_FORMAT_INT16, 2, 44100, 1024, t.e);
            for (int16_t v : pcm)
                loudest = v > loudest ? v : loudest;
        }
        heap_armed_here = false;
        peak = loudest;
        done = true;
    });
    long edits = 0, live = 0;
    while (!done.load()) {
        int line = static_cast<int>(edits % 32), ch = 1 + static_cast<int>(edits % 7);
        t.cell(a, line, ch) = note_cell(edits % 5 ? 0 : 50 + static_cast<int>(edits % 24), gen, 90);
        if (edits % 64 == 0) {
            kvarel_note cell = note_cell(60 + static_cast<int>(edits % 12), gen, 80);
            live += kvarel_send_event(&cell, static_cast<int>(edits % 8), t.e);
        }
        edits++;
        if (edits % 256 == 0)
            std::this_thread::yield();
    }
    audio.join();
    mem_stats after = mem_get_stats();

    ASSERT_EQ(probe_news.load(), 1);
    EXPECT_EQ(heap_news.load(), 0);
    EXPECT_EQ(after.blocks, before.blocks);
    EXPECT_EQ(after.dynamic_current, before.dynamic_current);
    EXPECT_EQ(after.dynamic_max, before.dynamic_max);
    EXPECT_GT(peak.load(), 0);
    EXPECT_GT(edits, 32) << "the GUI thread edited while the song played";
    EXPECT_GT(live, 0);
    EXPECT_EQ(t->playing, 1);
}
