// The page's side of the web host: the functions the page's script provides
// (web_library.js hands them on to the page object `Module.host`). The
// waits unwind the WebAssembly stack (Asyncify) and return when the page
// wakes them, so the page's main thread never blocks.
#pragma once

#include <cstdint>

extern "C" {

// The page's performance clock (performance.now()), in milliseconds.
double web_now_ms();

// Wait about `ms` milliseconds of real time, or less when a key arrives.
void web_wait_ms(double ms);

// The key bytes the page has queued (the terminal's input).
int web_byte_waiting();
int web_take_byte();  // -1 when none

// The screen: graphics mode on or off, and the rows of a composed frame that
// changed, as RGBA bytes: `row_count` rows from `first_row` of a picture
// `width_px` by `height_px` (the canvas's size; a new size comes whole), with
// the page's clock at the retrace that presents the frame.
void web_screen_mode(int graphics);
void web_screen_frame(const uint8_t* rgba, int width_px, int height_px, int first_row,
                      int row_count, double retrace_ms);
// Where the show is: presented frames, song position and row, and the
// page's clock at the retrace that presented the newest frame.
void web_set_state(double frames, int position, int row, double retrace_ms);

// The sound output. Open returns once the page's audio graph is made, or
// the page knows it cannot play sound: then it counts the samples as heard
// on its own clock, and the show runs in silence (0: the page failed).
// Push hands over interleaved float samples. Heard gives the index of the
// sample the listener hears at `now_ms` on the page's clock (the
// performance clock), or -1 before any is heard.
int web_audio_open(int rate_hz, int channels);
void web_audio_push(const float* samples, int frames, int channels);
double web_audio_heard(double now_ms);
void web_audio_close();
}

namespace platform::web {

// Wait (web_wait_ms), noting that the page had its turn.
void wait(double ms);
// Hand the page its turn when the WebAssembly code has run for a while
// without waiting (offline runs, which never wait on real time).
void yieldWhenDue();

}  // namespace platform::web
