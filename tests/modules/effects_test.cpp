// Properties every effect module shares: rendering in pieces equals rendering at once,
// CLEAN silences the module, controllers jumping between their extremes while playing
// leave nothing out of range and allocate nothing, and the module works inside a
// network (linked, rendered, muted) with the controller values a save would store.
#include "tests/modules/effect_rig.h"

namespace {

struct effect_case {
    const char *name;
    modnet_handler handler;
    std::vector<std::pair<int, int>> settings; // controller number, value word
    bool has_clean;                            // the module answers CLEAN
    void (*settle)(effect_rig &) = nullptr;    // checks and evens out history CLEAN keeps
};

// The Flanger's delay glide stops once its whole part reaches the target, so the
// fraction below it depends on the path taken; nothing resets it. The test checks
// that it is in range and then puts it where a new Flanger starts.
void settle_flanger(effect_rig &r)
{
    struct flanger_state {
        int32_t ctl[9];
        int32_t buf_size;
        int16_t *line[2];
        int32_t pos, tick_counter, cur_delay, vib_phase;
    };
    int32_t &cur = r.data<flanger_state>().cur_delay;
    EXPECT_GE(cur, 8 << 19);
    EXPECT_LT(cur, 1001 << 19);
    cur = 1000 << 19;
}

// Each module with settings that exercise its state (feedback, smoothing, loops ...).
const std::vector<effect_case> &effect_cases()
{
    static const std::vector<effect_case> cases = {
        {"Filter HQ band-pass", modnet_filter_handler, {{1, 3000}, {2, 1200}, {3, 2}, {4, 20}, {7, 200}}, true},
        {"Filter LQmono notch", modnet_filter_handler, {{1, 800}, {2, 900}, {3, 3}, {5, 3}, {6, 9000}}, true},
        {"Delay", modnet_delay_handler, {{0, 300}, {3, 40}, {7, 1}}, true},
        {"Loop", modnet_loop_handler, {{1, 16}, {3, 2}}, true},
        {"Distortion", modnet_distortion_handler, {{1, 1}, {2, 100}, {3, 10}, {4, 11025}}, false},
        {"Flanger", modnet_flanger_handler, {{2, 200}, {4, 30}, {5, 100}, {6, 80}}, true, settle_flanger},
        {"LFO", modnet_lfo_handler, {{1, 1}, {3, 2000}}, true},
        {"Reverb", modnet_reverb_handler, {{1, 200}}, true},
        {"Reverb LQ", modnet_reverb_handler, {{1, 200}, {4, 100}, {6, 2}}, true},
        {"Vocal filter", modnet_vocal_filter_handler, {{4, 100}, {5, 2}}, true},
    };
    return cases;
}

void apply(effect_rig &r, const effect_case &c)
{
    for (auto [n, v] : c.settings)
        r.set_ctl(n, v);
}

// Renders l/r in the given piece lengths (cycled); returns both output channels. A
// channel the module did not write in a call (mono) is taken as it was left: the
// comparisons below only compare like with like.
std::pair<samples, samples> run_pieces(effect_rig &r, const samples &l, const samples &rr,
                                       const std::vector<int> &pieces)
{
    samples a, b;
    size_t at = 0;
    for (size_t k = 0; at < l.size(); k++) {
        size_t n = std::min((size_t)pieces[k % pieces.size()], l.size() - at);
        r.run(samples(l.begin() + at, l.begin() + at + n), samples(rr.begin() + at, rr.begin() + at + n));
        samples o0 = r.out(0, (int)n), o1 = r.out(1, (int)n);
        a.insert(a.end(), o0.begin(), o0.end());
        b.insert(b.end(), o1.begin(), o1.end());
        at += n;
    }
    return {a, b};
}

// Back to the defaults (through an event, so that modules which recompute on events do,
// then the exact value word), then CLEAN, 4096 frames of silence for smoothed values and
// glides to arrive, and CLEAN again.
void reset(effect_rig &r)
{
    modnet_synth &s = r.synth();
    for (int n = 0; n < s.ctls_num; n++) {
        r.event(n, 0);
        r.set_ctl(n, s.ctls[n].ctl_def);
    }
    r.send(MODNET_CMD_CLEAN);
    r.run(constant(4096, 0));
    r.send(MODNET_CMD_CLEAN);
}

} // namespace

TEST(Effects, RenderingInPiecesEqualsRenderingAtOnce)
{
    samples l = noise(4096, 101, 8000), rr = noise(4096, 102, 8000);
    for (const effect_case &c : effect_cases()) {
        SCOPED_TRACE(c.name);
        effect_rig whole(c.handler), parts(c.handler);
        apply(whole, c);
        apply(parts, c);
        auto [w0, w1] = run_pieces(whole, l, rr, {4096});
        auto [p0, p1] = run_pieces(parts, l, rr, {1, 7, 219, 220, 221, 500, 1000, 33});
        EXPECT_EQ(p0, w0);
        if (whole.synth().output_channels == 2) {
            EXPECT_EQ(p1, w1);
        }
    }
}

TEST(Effects, CleanSilencesTheModule)
{
    for (const effect_case &c : effect_cases()) {
        if (!c.has_clean)
            continue; // the Distortion has no CLEAN (and nothing but its held sample to clear)
        SCOPED_TRACE(c.name);
        effect_rig r(c.handler);
        apply(r, c);
        r.run(noise(4096, 7, 8000));
        r.send(MODNET_CMD_CLEAN);
        modnet_result res = r.run(constant(4096, 0));
        if (res != 0) {
            EXPECT_EQ(r.out(0, 4096), constant(4096, 0));
            if (r.synth().output_channels == 2) {
                EXPECT_EQ(r.out(1, 4096), constant(4096, 0));
            }
        }
    }
}

// Every controller jumps between event values 0 and 0x8000 (and, every third render,
// raw value words far outside the ranges, as a damaged file could restore them) while
// loud noise plays in pieces of varying length. Nothing may be allocated, the result
// and output count stay valid, and afterwards the module, reset to its defaults, must
// sound exactly like a fresh one: no state was left outside its range.
TEST(Effects, ControllersJumpingBetweenExtremesLeaveNoBrokenState)
{
    for (const effect_case &c : effect_cases()) {
        SCOPED_TRACE(c.name);
        effect_rig r(c.handler);
        apply(r, c);
        modnet_synth &s = r.synth();
        uint32_t seed = 99;
        for (int k = 0; k < 240; k++) {
            for (int n = 0; n < s.ctls_num; n++) {
                if (k % 3 == 2)
                    r.set_ctl(n, (k + n) % 2 ? 0x7FFFFFFF : -0x7FFFFFFF);
                else
                    r.event(n, (k + n) % 2 ? 0x8000 : 0);
            }
            seed = seed * 1664525u + 1013904223u;
            int frames = 1 + (int)(seed >> 8) % 4096;
            samples in = noise(frames, seed);
            const mem_stats before = mem_get_stats();
            modnet_result res = r.run(in, noise(frames, seed + 1));
            const mem_stats after = mem_get_stats();
            ASSERT_EQ(after.blocks, before.blocks) << "render " << k;
            ASSERT_EQ(after.dynamic_current, before.dynamic_current) << "render " << k;
            ASSERT_TRUE(res == 0 || res == 1) << "render " << k;
            ASSERT_TRUE(s.output_channels == 1 || s.output_channels == 2) << "render " << k;
        }
        effect_rig fresh(c.handler);
        reset(r);
        reset(fresh);
        if (c.settle) {
            c.settle(r);
            c.settle(fresh);
        }
        samples l = noise(3000, 5, 4000), rr = noise(3000, 6, 4000);
        auto [a0, a1] = run_pieces(r, l, rr, {4096});
        auto [b0, b1] = run_pieces(fresh, l, rr, {4096});
        EXPECT_EQ(a0, b0);
        EXPECT_EQ(a1, b1);
    }
}

// Linked Feed -> effect -> OUT at global volume 256: OUT receives exactly what the
// handler produces alone (a mono effect feeds both OUT channels). Muted for a while, the
// effect keeps running: afterwards its output continues as if it had never been muted.
TEST(Effects, WorkInsideANetworkAndKeepRunningWhileMuted)
{
    const int frames = 12000, piece = 1000;
    samples l = noise(frames, 201, 6000), rr = noise(frames, 202, 6000);
    for (const effect_case &c : effect_cases()) {
        SCOPED_TRACE(c.name);
        effect_rig alone(c.handler);
        apply(alone, c);
        auto [ref0, ref1] = run_pieces(alone, l, rr, {piece});
        const bool mono = alone.synth().output_channels == 1;

        effect_rig n(c.handler);
        apply(n, c);
        int feed = modnet_add_synth(feed_handler, "Feed", 0, 100, 512, n.net);
        ASSERT_GT(feed, 0);
        auto *fd = static_cast<feed_data *>(n.net->synths[feed].data);
        fd->src[0] = l.data();
        fd->src[1] = rr.data();
        fd->length = frames;
        modnet_make_link(n.slot, feed, n.net);
        modnet_make_link(0, n.slot, n.net);
        for (int at = 0; at < frames; at += piece) {
            const bool muted = at >= 4000 && at < 7000;
            if (muted)
                n.synth().flags |= MODNET_FLAG_MUTE;
            else
                n.synth().flags &= ~MODNET_FLAG_MUTE;
            modnet_render_begin(piece, n.net);
            modnet_render(0, piece, n.net);
            for (int ch = 0; ch < 2; ch++) {
                const samples &ref = (ch == 1 && !mono) ? ref1 : ref0;
                samples got(n.net->synths[0].channels_in[ch], n.net->synths[0].channels_in[ch] + piece);
                samples want = muted ? constant(piece, 0) : samples(ref.begin() + at, ref.begin() + at + piece);
                ASSERT_EQ(got, want) << "frames from " << at << ", channel " << ch;
            }
        }
    }
}

// What a save stores is each controller's value word: the value the network mapped
// from the last event, which the module leaves alone (the Filter's one-shot Impulse
// excepted: it reads 0 once used).
TEST(Effects, ControllerEventsStoreTheMappedValue)
{
    for (const effect_case &c : effect_cases()) {
        SCOPED_TRACE(c.name);
        effect_rig r(c.handler);
        modnet_synth &s = r.synth();
        std::vector<int> want(s.ctls_num);
        for (int n = 0; n < s.ctls_num; n++) {
            const int ev = 0x1234 + 0x700 * n;
            EXPECT_EQ(r.event(n, ev), 0) << "controller " << n; // the network stores it
            want[n] = modnet_ctl_map(&s.ctls[n], ev);
            EXPECT_EQ(r.ctl(n), want[n]) << "controller " << n;
        }
        r.run(noise(2000, 3));
        for (int n = 0; n < s.ctls_num; n++) {
            const bool one_shot = c.handler == modnet_filter_handler && n == 6;
            EXPECT_EQ(r.ctl(n), one_shot ? 0 : want[n]) << "controller " << n;
        }
    }
}
