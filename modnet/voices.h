// Voice allocation shared by the sound sources that play notes on a pool of voices.
#pragma once

#include <cstdint>

#include "modnet/modnet.h"

// Picks the voice for a new note: the first silent voice from the cursor on, wrapping
// within the first `voices` entries; when all of them sound, the voice after the
// cursor is taken over. A cursor left at or beyond `voices` (polyphony was lowered)
// starts again at 0, since a note there would never be rendered. The cursor is left
// on the chosen voice. `Voice` is any record with a `playing` word.
template <class Voice>
int modnet_pick_voice(const Voice *pool, int voices, int32_t *cursor)
{
    const int start = *cursor >= 0 && *cursor < voices ? *cursor : 0;
    int v = start;
    for (int i = 0; i < voices; i++) {
        if (!pool[v].playing) {
            *cursor = v;
            return v;
        }
        v = v + 1 >= voices ? 0 : v + 1;
    }
    v = start + 1 >= voices ? 0 : start + 1;
    *cursor = v;
    return v;
}

// The voice a command for one note addresses: the net's synth_channel (the number
// NOTE_ON returned) when that voice still belongs to the net's channel_id, else null
// (the voice was taken over by a later note, or the number is out of range).
template <class Voice>
Voice *modnet_owned_voice(Voice *pool, int count, const modnet_net *net)
{
    const int v = net->synth_channel;
    if (v < 0 || v >= count || pool[v].channel_id != net->channel_id)
        return nullptr;
    return &pool[v];
}
