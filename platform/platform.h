// Platform layer: the audio output stream. The studio links the SDL2 back end
// (kvarel_sdl); tests and kvarel-render link the headless one (kvarel_headless), whose
// stream is pumped by the caller. Both keep the same contract:
//  - the fill callback gets interleaved signed 16-bit stereo frames to fill;
//  - after sound_stream_stop returns, no callback runs until the matching
//    sound_stream_play (stops nest);
//  - with no user data set the stream plays silence.
#pragma once

#include <cstdint>

// Fill `frames` interleaved stereo frames; return 0 to have the stream output silence.
typedef int (*sound_fill_callback)(int16_t *buffer, int frames, int freq, void *user_data);

// 0 on success, 1 on failure (logged).
int sound_stream_init(int freq, int channels);
void sound_stream_play();
void sound_stream_stop();
void sound_stream_close();

// The callback the stream calls; the application's sound_callback by default.
void sound_stream_set_callback(sound_fill_callback callback);
void sound_stream_set_user_data(void *user_data);
void *sound_stream_get_user_data();
// 1 while a stream is open.
int sound_stream_is_open();
// The open stream's frequency, or 0 when none is open.
int sound_stream_get_freq();
// Nesting depth of stops (0 = playing).
int sound_stream_stop_depth();

// Headless stream only: fills `frames` frames on the calling thread exactly as the
// device back end would (silence while stopped or without user data). Returns 1 when
// the callback produced the samples.
int sound_stream_headless_pump(int16_t *buffer, int frames);
