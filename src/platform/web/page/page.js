// The page around the demo: the text screen, the canvas, the keys, the sound
// output and the files. Every run is a fresh instance of the WebAssembly
// program (as a shell starts a fresh process), compiled once.
//
// Query parameters:
//   ?offline          the virtual clock, no sound, as fast as the page allows
//   &limit=SECONDS    end an offline run after this much demo time (--limit)
//   &trace            collect the per-frame trace (--trace)
//   ?content=URL      the song and pictures from a folder of this site
'use strict';

(function () {
  const params = new URLSearchParams(location.search);
  const offline = params.has('offline');
  const limit = params.get('limit');
  const wantTrace = params.has('trace');
  const contentBase = params.get('content') || 'content';

  const COLUMNS = 80;
  const ROWS = 25;

  window.demoState = {position: 0, row: 0, frame: 0};
  // When the page first showed the sound set-up (performance clock), and the
  // time the program has run on the main thread (ms), for the benchmarks.
  window.demoTimings = {setupShown: 0, programMs: 0};

  // --- the text screen: an 80x25 terminal for what the program prints ---

  class TextScreen {
    constructor(element) {
      this.element = element;
      this.clear();
      this.escape = null;  // the control sequence being read
      this.pending = false;
    }
    clear() {
      this.cells = [];
      for (let r = 0; r < ROWS; r++) this.cells.push(this.blankRow());
      this.row = 0;
      this.column = 0;
      this.inverse = false;
    }
    blankRow() {
      const row = [];
      for (let c = 0; c < COLUMNS; c++) row.push({ch: ' ', inverse: false});
      return row;
    }
    newLine() {
      if (++this.row >= ROWS) {
        this.cells.shift();
        this.cells.push(this.blankRow());
        this.row = ROWS - 1;
      }
    }
    write(byte) {
      if (this.escape !== null) {
        this.escape += String.fromCharCode(byte);
        if (this.escape === '[') return;
        if (this.escape[0] !== '[' || (byte >= 0x40 && byte <= 0x7e)) {
          this.control(this.escape);
          this.escape = null;
        }
        return;
      }
      if (byte === 0x1b) this.escape = '';
      else if (byte === 13) this.column = 0;
      else if (byte === 10) this.newLine();
      else if (byte === 8) this.column = Math.max(0, this.column - 1);
      else if (byte >= 32) {
        if (this.column >= COLUMNS) {
          this.column = 0;
          this.newLine();
        }
        this.cells[this.row][this.column++] = {ch: String.fromCharCode(byte), inverse: this.inverse};
      }
      this.render();
    }
    control(sequence) {
      const final = sequence[sequence.length - 1];
      const args = sequence.slice(1, -1).split(';').map((a) => parseInt(a, 10) || 0);
      if (final === 'H') {
        this.row = Math.min(ROWS, Math.max(1, args[0] || 1)) - 1;
        this.column = Math.min(COLUMNS, Math.max(1, args[1] || 1)) - 1;
      } else if (final === 'J' && args[0] === 2) {
        const [row, column, inverse] = [this.row, this.column, this.inverse];
        this.clear();
        [this.row, this.column, this.inverse] = [row, column, inverse];
      } else if (final === 'm') {
        for (const a of args) {
          if (a === 0) this.inverse = false;
          if (a === 7) this.inverse = true;
        }
      }
      this.render();
    }
    // Drawn once per animation frame, however much was written.
    render() {
      if (this.pending) return;
      this.pending = true;
      requestAnimationFrame(() => {
        this.pending = false;
        const html = [];
        for (const row of this.cells) {
          let line = '';
          for (const cell of row) {
            const ch = cell.ch === '<' ? '&lt;' : cell.ch === '>' ? '&gt;' : cell.ch === '&' ? '&amp;' : cell.ch;
            line += cell.inverse ? '<span class="inverse">' + ch + '</span>' : ch;
          }
          html.push(line);
        }
        this.element.innerHTML = html.join('\n');
        if (!window.demoTimings.setupShown && html.some((l) => l.includes('Sound set-up'))) {
          window.demoTimings.setupShown = performance.now();
        }
      });
    }
    text() {
      return this.cells.map((row) => row.map((c) => c.ch).join('').trimEnd()).join('\n');
    }
  }

  const textScreen = new TextScreen(document.getElementById('text'));
  const canvas = document.getElementById('canvas');
  // Opaque: the compositor need not blend the picture with the page. Not
  // desynchronized: that hint would spare the main thread the page's frame
  // for each picture (some 0.3 ms), but where the browser then draws the
  // canvas straight into the front buffer the picture can tear.
  const canvasContext = canvas.getContext('2d', {alpha: false});
  window.demoTextScreen = () => textScreen.text();

  function showGraphics(graphics) {
    canvas.style.display = graphics ? 'block' : 'none';
    document.getElementById('text').style.display = graphics ? 'none' : 'block';
  }

  document.getElementById('fullscreen').addEventListener('click', toggleFullscreen);
  canvas.addEventListener('dblclick', toggleFullscreen);
  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else document.getElementById('screen').requestFullscreen().catch(() => {});
  }

  // --- files: the content folder, a dropped folder, ?content=URL ---

  // A folder's files: its files.txt (one relative path a line) when there is
  // one, else the server's listings of the folder and its subfolders.
  async function listFolder(base) {
    const index = await fetch(base + '/files.txt');
    if (index.ok) {
      return (await index.text()).split('\n').map((l) => l.trim()).filter((l) => l && !l.startsWith('#'));
    }
    const names = [];
    async function walk(prefix, depth) {
      const response = await fetch(base + '/' + prefix);
      if (!response.ok) return;
      const html = await response.text();
      for (const match of html.matchAll(/href="([^"?#]+)"/g)) {
        const name = decodeURIComponent(match[1]);
        if (name.startsWith('/') || name.startsWith('.') || name.includes(':')) continue;
        if (name.endsWith('/')) {
          if (depth < 2) await walk(prefix + name, depth + 1);
        } else {
          names.push(prefix + name);
        }
      }
    }
    await walk('', 0);
    return names;
  }

  async function loadFolder(base) {
    const files = new Map();
    for (const name of await listFolder(base)) {
      const response = await fetch(base + '/' + name.split('/').map(encodeURIComponent).join('/'));
      if (response.ok) files.set(name, new Uint8Array(await response.arrayBuffer()));
    }
    return files;
  }

  // Dropped files and folders. One dropped folder is the content folder; a
  // picture dropped on its own goes into img/.
  async function droppedFiles(dataTransfer) {
    const found = [];
    const entries = [];
    for (const item of dataTransfer.items) {
      const entry = item.webkitGetAsEntry && item.webkitGetAsEntry();
      if (entry) entries.push(entry);
    }
    async function walk(entry, path) {
      if (entry.isFile) {
        const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
        found.push([path + entry.name, new Uint8Array(await file.arrayBuffer())]);
      } else if (entry.isDirectory) {
        const reader = entry.createReader();
        for (;;) {
          const batch = await new Promise((resolve, reject) => reader.readEntries(resolve, reject));
          if (batch.length === 0) break;
          for (const child of batch) await walk(child, path + entry.name + '/');
        }
      }
    }
    for (const entry of entries) await walk(entry, '');
    if (entries.length === 0) {
      for (const file of dataTransfer.files) found.push([file.name, new Uint8Array(await file.arrayBuffer())]);
    }
    const files = new Map();
    const single = entries.length === 1 && entries[0].isDirectory ? entries[0].name + '/' : null;
    for (let [path, bytes] of found) {
      if (single && path.startsWith(single)) path = path.slice(single.length);
      if (!path.includes('/') && /\.gif$/i.test(path)) path = 'img/' + path;
      files.set(path, bytes);
    }
    return files;
  }

  // --- the sound output ---

  class SoundOutput {
    async open(rate, channels) {
      const AudioContextClass = window.AudioContext || window.webkitAudioContext;
      if (!AudioContextClass) return false;
      try {
        this.context = new AudioContextClass({sampleRate: rate, latencyHint: 'interactive'});
        await this.context.audioWorklet.addModule('audio-worklet.js');
        this.node = new AudioWorkletNode(this.context, 'demo-output',
                                         {numberOfInputs: 0, outputChannelCount: [2]});
        this.node.connect(this.context.destination);
        this.report = null;
        this.pushed = 0;
        this.node.port.onmessage = (event) => {
          this.report = event.data;
          window.demoAudio.peak = Math.max(window.demoAudio.peak, event.data.peak);
          window.demoAudio.reports++;
        };
        this.context.resume();
        this.channels = channels;
        return true;
      } catch (e) {
        console.error(e);
        return false;
      }
    }
    push(samples, frames, channels) {
      const copy = samples.slice();
      this.node.port.postMessage({samples: copy, frames, channels}, [copy.buffer]);
      this.pushed += frames;
    }
    // The sample heard at `nowMs` on the performance clock: the context time
    // heard then (its output timestamp, which the output latency is taken
    // from), as a frame of the context, mapped through the worklet's report.
    heard(nowMs) {
      if (!this.report || !this.context) return -1;
      const rate = this.context.sampleRate;
      let heardTime;
      const stamp = this.context.getOutputTimestamp ? this.context.getOutputTimestamp() : null;
      if (stamp && stamp.performanceTime > 0) {
        heardTime = stamp.contextTime + (nowMs - stamp.performanceTime) / 1000;
      } else {
        heardTime = this.context.currentTime - (this.context.outputLatency || 0) - (this.context.baseLatency || 0);
      }
      const sample = this.report.sample + (heardTime * rate - this.report.frame);
      return Math.max(0, Math.min(this.pushed, Math.floor(sample)));
    }
    close() {
      if (this.node) {
        this.node.port.postMessage({stop: true});
        this.node.disconnect();
      }
      if (this.context) this.context.close();
      this.node = null;
      this.context = null;
    }
  }
  window.demoAudio = {peak: 0, reports: 0};

  // --- runs ---

  // Compiled while it downloads when the host serves it as application/wasm.
  const compileWhole = () => fetch('demo.wasm').then((r) => r.arrayBuffer()).then((b) => WebAssembly.compile(b));
  const wasmModule = WebAssembly.compileStreaming
    ? WebAssembly.compileStreaming(fetch('demo.wasm')).catch(compileWhole)
    : compileWhole();

  let contentFiles = null;
  let current = null;  // the run in progress
  let ended = null;    // the last run, when it has ended

  function programArguments() {
    if (!offline) return [];
    const args = ['--offline'];
    if (limit) args.push('--limit', limit);
    if (wantTrace) args.push('--trace', '/trace.tsv');
    return args;
  }

  function startRun(files) {
    const run = {keys: [], waiter: null, dead: false, console: [], sound: new SoundOutput()};
    current = run;
    ended = null;
    window.demoResult = undefined;
    textScreen.clear();
    textScreen.render();
    showGraphics(false);
    document.getElementById('download').hidden = true;
    document.getElementById('again').hidden = true;

    // A wait is a delayed task of the browser's scheduler where it has one
    // (scheduler.postTask): the task wakes the program itself, one task a
    // wake. Elsewhere a wait's timer does not wake the program itself but
    // posts a message that does, so that the program's next wait starts
    // from a message task rather than from a timer's. The browser makes a
    // timer started within a chain of more than five timers wait at least
    // 4 ms, and the program goes from one wait's wake to its next wait all
    // through the show: its short waits for a retrace edge would end 3 ms
    // late, past the 2.3 ms of blanking after the retrace in which it writes
    // the next palette and sets the border colours that time its frame.
    const timerChannel = new MessageChannel();
    let waits = 0;
    timerChannel.port1.onmessage = (event) => {
      if (run.waiter && run.waiter.id === event.data) wake();
    };
    // An open port stays alive with its page; a run that ends closes its own.
    run.stopWaits = () => timerChannel.port1.close();

    function wake() {
      const waiter = run.waiter;
      if (!waiter || run.dead) return;
      run.waiter = null;
      clearTimeout(waiter.timer);
      const start = performance.now();
      try {
        waiter.wakeUp();
      } catch (e) {
        if (!(e && e.name === 'ExitStatus')) throw e;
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
          postTask(() => {
            if (run.waiter && run.waiter.id === id) wake();
          }, {delay: Math.max(0, ms)});
          return;
        }
        const timer = setTimeout(() => timerChannel.port2.postMessage(id), Math.max(0, ms));
        run.waiter = {wakeUp, id, timer};
      },
      byteWaiting: () => run.keys.length > 0,
      takeByte: () => (run.keys.length > 0 ? run.keys.shift() : -1),
      screenMode: (graphics) => showGraphics(graphics),
      // The rows of the picture that changed: the canvas keeps the others.
      // A canvas given a new size is cleared, and the program then sends the
      // whole picture. The page's clock at the retrace that presents the
      // frame comes last; only the benchmarks look at it.
      screenFrame(rgba, width, height, firstRow, rowCount) {
        if (canvas.width !== width || canvas.height !== height) {
          canvas.width = width;
          canvas.height = height;
        }
        canvasContext.putImageData(
          new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length), width, rowCount),
          0, firstRow);
      },
      // retraceMs: the page's clock at the retrace that presented the newest
      // frame (the benchmarks' time of a frame).
      setState(frames, position, row, retraceMs) {
        window.demoState = {position, row, frame: frames};
      },
      audioOpen: (rate, channels) => run.sound.open(rate, channels),
      audioPush: (samples, frames, channels) => run.sound.push(samples, frames, channels),
      audioHeard: (nowMs) => run.sound.heard(nowMs),
      audioClose: () => run.sound.close(),
    };

    function output(byte) {
      if (byte === null || byte === undefined) return;
      run.console.push(byte);
      textScreen.write(byte);
    }

    function finish(status, Module) {
      if (run.dead) return;
      run.dead = true;
      run.sound.close();
      run.stopWaits();
      showGraphics(false);
      let trace = '';
      try {
        if (wantTrace && offline) trace = Module.FS.readFile('/trace.tsv', {encoding: 'utf8'});
      } catch (e) {
        trace = '';
      }
      const consoleText = new TextDecoder().decode(new Uint8Array(run.console));
      window.demoResult = {status, trace, console: consoleText};
      if (trace) {
        const link = document.getElementById('download');
        link.href = URL.createObjectURL(new Blob([trace], {type: 'text/tab-separated-values'}));
        link.hidden = false;
      }
      ended = run;
      current = null;
      document.getElementById('again').hidden = false;
    }

    let instance = null;
    createDemo({
      host,
      noInitialRun: true,
      instantiateWasm(imports, receive) {
        wasmModule.then((module) => WebAssembly.instantiate(module, imports))
          .then((wasm) => receive(wasm));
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
        finish(status, instance || window.demoInstance);
        throw toThrow;
      },
      print: () => {},
      printErr: () => {},
    }).then((Module) => {
      instance = Module;
      window.demoInstance = Module;
      // An offline run answers the sound set-up as `printf '\r' |` does.
      if (offline) run.keys.push(13);
      // main through ccall, which waits out the unwinding of the stack at each
      // wait; the run ends only through exit (quit above).
      const args = ['demo', ...programArguments()];
      const argv = Module._malloc(4 * (args.length + 1));
      args.forEach((arg, i) => {
        const size = Module.lengthBytesUTF8(arg) + 1;
        const text = Module._malloc(size);
        Module.stringToUTF8(arg, text, size);
        Module.HEAP32[(argv >> 2) + i] = text;
      });
      Module.HEAP32[(argv >> 2) + args.length] = 0;
      // A run that ends before its first wait (an offline run of a bad
      // module) exits inside the call itself.
      const exited = (e) => {
        if (!(e && e.name === 'ExitStatus')) throw e;
      };
      let ending = null;
      try {
        ending = Module.ccall('main', 'number', ['number', 'number'], [args.length, argv], {async: true});
      } catch (e) {
        exited(e);
      }
      if (ending && ending.catch) ending.catch(exited);
    });
    return run;
  }

  // --- keys ---

  const keyBytes = {
    ArrowUp: [0x1b, 0x5b, 0x41], ArrowDown: [0x1b, 0x5b, 0x42],
    ArrowRight: [0x1b, 0x5b, 0x43], ArrowLeft: [0x1b, 0x5b, 0x44],
    Enter: [13], Escape: [27], Backspace: [8], Tab: [9],
  };

  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    let bytes = keyBytes[event.key];
    if (!bytes && event.key.length === 1) bytes = [event.key.charCodeAt(0) & 0xff];
    if (!bytes) return;
    event.preventDefault();
    if (current) {
      current.keys.push(...bytes);
      current.wake();
    } else if (ended && contentFiles) {
      startRun(contentFiles);  // a key starts again
    }
  });

  // --- drag and drop ---

  document.addEventListener('dragover', (event) => {
    event.preventDefault();
    document.body.classList.add('dragging');
  });
  document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
  document.addEventListener('drop', async (event) => {
    event.preventDefault();
    document.body.classList.remove('dragging');
    const files = await droppedFiles(event.dataTransfer);
    if (files.size === 0) return;
    if (current) {
      // The run in progress is left where it is: it is never woken again.
      current.dead = true;
      current.sound.close();
      current.stopWaits();
      current = null;
    }
    contentFiles = files;
    startRun(contentFiles);
  });

  // ?content= names a folder of this site; another site's is not fetched.
  const contentUrl = new URL(contentBase.replace(/\/+$/, ''), location.href);
  if (contentUrl.origin !== location.origin) {
    textScreen.clear();
    for (const byte of new TextEncoder().encode('content= must name a folder on this site\r\n')) textScreen.write(byte);
  } else {
    loadFolder(contentUrl.href).then((files) => {
      contentFiles = files;
      startRun(files);
    });
  }
})();
