// Runs of the program. Every run is a fresh instance of the WebAssembly
// program (as a shell starts a fresh process), compiled once; it ends
// through exit (or main's return), with the status the native program gives.
//
// The program waits with Asyncify: a wait unwinds its stack to the page, and
// the page resumes it on a delayed task of the browser's scheduler
// (scheduler.postTask), or at once when a key comes. Where the browser has
// no such tasks, a wait's timer does not wake the program itself but posts a
// message that does, so that the program's next wait starts from a message
// task rather than from a timer's: the browser makes a timer started within
// a chain of more than five timers wait at least 4 ms, and the program goes
// from one wait's wake to its next wait all through the show. Such timers
// also fire late (WebKit's by 1 ms as a rule and 3 to 5 ms often), so the
// timer is aimed kTimerLeadMs before the deadline and messages, one after
// another, carry the wait the rest of the way to it: the program's waits for
// a retrace edge must end within the 2.3 ms of blanking after the retrace in
// which it writes the next palette and sets the border colours that time
// its frame.

import {drawRows, showGraphics} from './canvas.js';
import {SoundOutput} from './sound.js';

// The program, compiled while it downloads when the host serves it as
// application/wasm. Fetched once; after a failure, again at the next try.
function fetchProgram() {
  const failed = (e) => {
    throw new Error(`demo.wasm: the network failed (${e && e.message ? e.message : e})`);
  };
  const compileWhole = () => fetch('demo.wasm').catch(failed).then((r) => {
    if (!r.ok) throw new Error(`demo.wasm: the server answered HTTP ${r.status}`);
    return r.arrayBuffer();
  }).then((b) => WebAssembly.compile(b));
  return WebAssembly.compileStreaming
    ? WebAssembly.compileStreaming(fetch('demo.wasm')).catch(compileWhole)
    : compileWhole();
}
let wasmModule = null;
function program() {
  if (!wasmModule) {
    wasmModule = fetchProgram();
    wasmModule.catch(() => { wasmModule = null; });
  }
  return wasmModule;
}
program();

// Scripts that watch the show (the benchmarks) register here; see main.js.
const listeners = new Set();
export function listen(listener) {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
function tell(what, ...args) {
  for (const listener of listeners) if (listener[what]) listener[what](...args);
}

// How long before a wait's deadline its timer is aimed, where messages carry
// it the rest of the way: WebKit's timers come a whole millisecond late as a
// rule, and a message takes about 0.25 ms there and 40 us of the main
// thread's time. Aimed 1 ms early rather than 2, the waits cost WebKitGTK's
// main thread 0.2 to 0.5 ms a frame less, and about 1 % of the frames
// rather than 0.3 % go on past the blanking (with the canvas drawn in a
// worker; drawn on the main thread, a third more did).
const kTimerLeadMs = 1;

// The run in progress (null when none): its sound output, for demoPage.heard.
let current = null;
export function heard(nowMs) {
  return current ? current.sound.heard(nowMs) : -1;
}

// Starts a run of the program on `files` (a Map of relative path to bytes)
// with `args`. `screen` is the text screen; `ended(run, result)` is called
// once, when the run ends. Returns the run: {keys, wake(), stop()}.
export function startRun({files, args, screen, trace, ended}) {
  const run = {keys: [], waiter: null, dead: false, console: []};
  run.sound = new SoundOutput((line) => {
    const note = document.getElementById('note');
    note.textContent = line || '';
    note.hidden = !line;
    screen.setNote(line);
  });
  current = run;
  window.demoResult = undefined;
  screen.clear();
  screen.render();
  showGraphics(false);

  // Where there is no postTask: a timer up to kTimerLeadMs before the
  // deadline, then messages until the page's clock reaches it.
  const timerChannel = new MessageChannel();
  let waits = 0;
  function waitForDeadline(waiter) {
    const leftMs = waiter.deadlineMs - performance.now();
    if (leftMs <= 0) {
      wake();
    } else if (leftMs > kTimerLeadMs) {
      waiter.timer = setTimeout(() => timerChannel.port2.postMessage(waiter.id), leftMs - kTimerLeadMs);
    } else {
      timerChannel.port2.postMessage(waiter.id);
    }
  }
  timerChannel.port1.onmessage = (event) => {
    if (run.waiter && run.waiter.id === event.data) waitForDeadline(run.waiter);
  };

  function wake() {
    const waiter = run.waiter;
    if (!waiter || run.dead) return;
    run.waiter = null;
    clearTimeout(waiter.timer);
    const start = performance.now();
    try {
      waiter.wakeUp();
    } catch (e) {
      if (!(e && e.name === 'ExitStatus')) fail(e);
    }
    window.demoTimings.programMs += performance.now() - start;
  }
  run.wake = wake;

  // No minimum holds for the scheduler's delayed tasks, however they chain.
  const scheduler = window.scheduler;
  const postTask = scheduler && scheduler.postTask ? scheduler.postTask.bind(scheduler) : null;

  const host = {
    wait(ms, wakeUp) {
      const id = ++waits;
      if (postTask) {
        run.waiter = {wakeUp, id, timer: undefined};
        // Whole milliseconds, rounded up: a delayed task that ends early
        // would only have the program wait again for the rest.
        postTask(() => {
          if (run.waiter && run.waiter.id === id) wake();
        }, {delay: Math.max(0, Math.ceil(ms))}).catch(() => {});
        return;
      }
      // Never woken from within this call: a wait of no time ends in a task
      // of its own, as a timer's would.
      run.waiter = {wakeUp, id, timer: undefined, deadlineMs: performance.now() + ms};
      if (ms > kTimerLeadMs) {
        run.waiter.timer = setTimeout(() => timerChannel.port2.postMessage(id), ms - kTimerLeadMs);
      } else {
        timerChannel.port2.postMessage(id);
      }
    },
    byteWaiting: () => run.keys.length > 0,
    takeByte: () => (run.keys.length > 0 ? run.keys.shift() : -1),
    screenMode: (graphics) => showGraphics(graphics),
    screenFrame(rgba, width, height, firstRow, rowCount, retraceMs) {
      drawRows(rgba, width, height, firstRow, rowCount);
      tell('frame', retraceMs, firstRow, rowCount);
    },
    setState(frames, position, row, retraceMs) {
      window.demoState = {position, row, frame: frames};
      tell('state', frames, position, row, retraceMs);
    },
    audioOpen: (rate, channels) => run.sound.open(rate, channels),
    audioPush(samples, frames, channels) {
      tell('audio', samples, frames, channels);
      run.sound.push(samples, frames, channels);
    },
    audioHeard: (nowMs) => run.sound.heard(nowMs),
    audioClose: () => run.sound.close(),
  };

  function output(byte) {
    if (byte === null || byte === undefined) return;
    run.console.push(byte);
    screen.write(byte);
  }

  let instance = null;
  function finish(status) {
    if (run.dead) return;
    stop();
    let traceText = '';
    try {
      if (trace && instance) traceText = instance.FS.readFile('/trace.tsv', {encoding: 'utf8'});
    } catch (e) {
      traceText = '';
    }
    const consoleText = new TextDecoder().decode(new Uint8Array(run.console));
    ended(run, {status, trace: traceText, console: consoleText});
  }
  // Anything else that goes wrong in the program or the page's side of it
  // ends the run, said on the text screen.
  function fail(error) {
    if (run.dead) return;
    console.error(error);
    screen.writeLine('The page failed: ' + (error && error.message ? error.message : String(error)));
    finish(1);
  }
  // A run that is left (a drop starts another) is never woken again.
  function stop() {
    run.dead = true;
    run.sound.close();
    timerChannel.port1.close();
    if (current === run) current = null;
    showGraphics(false);
  }
  run.stop = stop;

  launch({
    files, args, host, output, fail,
    quit: finish,
    started(Module) {
      instance = Module;
      window.demoInstance = Module;
      return !run.dead;
    },
  });
  return run;
}

// An instance of the program on `files` with `args`: `host` is its page
// object, `output(byte)` takes what it prints, `quit(status)` is called as
// it ends (exit, or main's return), `fail(error)` for anything else, and
// `started(Module)` once it is instantiated (false: do not run it).
function launch({files, args, host, output, quit, fail, started}) {
  if (typeof window.createDemo !== 'function') {
    fail(new Error('demo.js did not load'));
    return;
  }
  createDemo({
    host,
    noInitialRun: true,
    instantiateWasm(imports, receive) {
      program().then((module) => WebAssembly.instantiate(module, imports))
        .then((wasm) => receive(wasm))
        .catch(fail);
      return {};
    },
    preRun: [(Module) => {
      Module.FS.init(null, output, output);
      Module.FS.mkdir('/content');
      for (const [path, bytes] of files) {
        const parts = path.split('/');
        let dir = '/content';
        for (const part of parts.slice(0, -1)) {
          dir += '/' + part;
          try { Module.FS.mkdir(dir); } catch (e) { /* already there */ }
        }
        Module.FS.writeFile('/content/' + path, bytes);
      }
      Module.FS.chdir('/content');
    }],
    quit(status, toThrow) {
      quit(status);
      throw toThrow;
    },
    print: () => {},
    printErr: () => {},
  }).then((Module) => {
    if (!started(Module)) return;
    // main through ccall, which waits out the unwinding of the stack at each
    // wait. The run ends through exit (quit above), or main's return.
    const all = ['demo', ...args];
    const argv = Module._malloc(4 * (all.length + 1));
    all.forEach((arg, i) => {
      const size = Module.lengthBytesUTF8(arg) + 1;
      const text = Module._malloc(size);
      Module.stringToUTF8(arg, text, size);
      Module.HEAP32[(argv >> 2) + i] = text;
    });
    Module.HEAP32[(argv >> 2) + all.length] = 0;
    const exited = (e) => {
      if (!(e && e.name === 'ExitStatus')) fail(e);
    };
    let ending = null;
    try {
      ending = Module.ccall('main', 'number', ['number', 'number'], [all.length, argv], {async: true});
    } catch (e) {
      exited(e);  // a run that ends before its first wait exits inside the call
    }
    Promise.resolve(ending).then((status) => {
      if (typeof status === 'number') quit(status);
    }, exited);
  }).catch(fail);
}

// The program's report on `files` (demo --check): resolves to {status, text}.
// Nothing of it reaches the screen; it neither waits nor reads keys.
export function checkContent(files) {
  return new Promise((resolve, reject) => {
    const printed = [];
    let done = false;
    const host = {
      wait: (ms, wakeUp) => setTimeout(wakeUp, ms),
      byteWaiting: () => false,
      takeByte: () => -1,
      screenMode() {},
      screenFrame() {},
      setState() {},
      audioOpen: () => Promise.resolve(false),
      audioPush() {},
      audioHeard: () => -1,
      audioClose() {},
    };
    launch({
      files, args: ['--check'], host,
      output: (byte) => {
        if (byte !== null && byte !== undefined) printed.push(byte);
      },
      quit(status) {
        if (done) return;
        done = true;
        resolve({status, text: new TextDecoder().decode(new Uint8Array(printed))});
      },
      fail(error) {
        if (done) return;
        done = true;
        reject(error);
      },
      started: () => true,
    });
  });
}
