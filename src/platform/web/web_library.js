// The web host's imports: each hands the call on to the page's host object
// (Module.host, made by the page's run.js). The waits and the opening of the sound
// output unwind the WebAssembly stack (Asyncify) and resume when the page
// wakes them.
mergeInto(LibraryManager.library, {
  // The browser's own performance.now, bound to its object, is the import
  // itself: the clock is read on every port access, and a call from
  // WebAssembly that goes through a script function first costs about three
  // times as much.
  web_now_ms: ';_web_now_ms = performance.now.bind(performance);',
  web_wait_ms__deps: ['$Asyncify'],
  web_wait_ms: function (ms) {
    return Asyncify.handleSleep(function (wakeUp) {
      Module.host.wait(ms, wakeUp);
    });
  },
  web_byte_waiting: function () {
    return Module.host.byteWaiting() ? 1 : 0;
  },
  web_take_byte: function () {
    return Module.host.takeByte();
  },
  web_screen_mode: function (graphics) {
    Module.host.screenMode(graphics !== 0);
  },
  web_screen_frame: function (rgba, width, height, firstRow, rowCount, retraceMs) {
    Module.host.screenFrame(HEAPU8.subarray(rgba, rgba + width * rowCount * 4), width, height,
                            firstRow, rowCount, retraceMs);
  },
  web_set_state: function (frames, position, row, retraceMs) {
    Module.host.setState(frames, position, row, retraceMs);
  },
  web_audio_open__deps: ['$Asyncify'],
  web_audio_open: function (rate, channels) {
    return Asyncify.handleSleep(function (wakeUp) {
      Module.host.audioOpen(rate, channels).then(function (ok) { wakeUp(ok ? 1 : 0); },
                                                 function () { wakeUp(0); });
    });
  },
  web_audio_push: function (samples, frames, channels) {
    Module.host.audioPush(HEAPF32.subarray(samples >> 2, (samples >> 2) + frames * channels),
                          frames, channels);
  },
  web_audio_heard: function (nowMs) {
    return Module.host.audioHeard(nowMs);
  },
  web_audio_close: function () {
    Module.host.audioClose();
  },
});
