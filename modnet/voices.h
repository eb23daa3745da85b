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

// The commands that every voice pool answers alike, given the voice word that lets a
// note go when cleared (`release`: key_on, env_attack): CLEAN silences every voice at
// once; SET_VELOCITY and NOTE_OFF act on the voice the note owns (nothing when it was
// taken over) and answer 1; ALL_NOTES_OFF lets every voice go. Any other command is
// left alone and answered with 0, as are CLEAN and ALL_NOTES_OFF.
template <class Voice>
modnet_result modnet_voice_command(Voice *pool, int count, int32_t Voice::*release, int command,
                                   const modnet_net *net)
{
    switch (command) {
    case MODNET_CMD_CLEAN:
        for (int i = 0; i < count; i++)
            pool[i].playing = 0;
        return 0;
    case MODNET_CMD_SET_VELOCITY:
        if (Voice *v = modnet_owned_voice(pool, count, net))
            v->velocity = net->velocity;
        return 1;
    case MODNET_CMD_NOTE_OFF:
        if (Voice *v = modnet_owned_voice(pool, count, net))
            v->*release = 0;
        return 1;
    case MODNET_CMD_ALL_NOTES_OFF:
        for (int i = 0; i < count; i++)
            pool[i].*release = 0;
        return 0;
    default:
        return 0;
    }
}
