// Browser cases of the page around the program: the sound when the audio
// context's timestamps cannot be trusted, the context cannot run or its
// worklet loads late, every failure said on the screen, taps and clicks, and
// the page as a document.
// web_test.js runs them with its own; `fixture` gives them its helpers.
'use strict';

const {spawnSync} = require('child_process');
const fs = require('fs');
const path = require('path');
const {KnownDevices} = require('puppeteer-core');
const {holdContexts} = require('./held_context');

// The default song's pace: a row every 125 ms.
const kRowsPerSecond = 8;
const kFrameRateHz = 59.94;

const songRow = (state) => state.position * 64 + state.row;

// How fast the song goes over the next `frames` frames of the show, in rows
// a second of those frames: the song in step with the picture goes at the
// song's own pace.
async function songPace(page, frames) {
  const before = await page.evaluate(() => window.demoState);
  await page.waitForFunction((n) => window.demoState.frame >= n, {polling: 50, timeout: 60000}, before.frame + frames);
  const after = await page.evaluate(() => window.demoState);
  return (songRow(after) - songRow(before)) / ((after.frame - before.frame) / kFrameRateHz);
}

// What is wrong with the song's pace over the next 3 s of the show; null when nothing.
async function notInStep(page) {
  const pace = await songPace(page, 180);
  if (Math.abs(pace - kRowsPerSecond) > 0.6) return `the song goes at ${pace.toFixed(2)} rows a second, not ${kRowsPerSecond}`;
  return null;
}

// What piles up while the context does not play: more than half a second of
// samples in the worklet's queue or kept on the page (a context that cannot
// start may stay so for the whole show); null when neither.
async function pilesUp(page) {
  const {queued, kept} = await page.evaluate(() => window.demoAudio);
  if (queued > 24000) return `the worklet's queue holds ${queued} frames`;
  if (kept > 24000) return `the page keeps ${kept} frames`;
  return null;
}

// A "No sound" line left on the text screen, as the program's text (with
// `drawn`: as drawn on the page, after the next frame); null when none.
async function noteLeft(page) {
  const text = await page.evaluate(() => window.demoTextScreen());
  if (text.includes('No sound')) return `the text screen still says ${JSON.stringify(text.trim().split('\n').pop())}`;
  const drawn = await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => {
    resolve([...document.querySelectorAll('#text .line')].map((l) => l.textContent).find((l) => l.includes('No sound')) || null);
  }))));
  return drawn ? `the page still draws ${JSON.stringify(drawn.trim())}` : null;
}

// The page's note over the text screen's last row, and what the program
// writes, clears or scrolls there meanwhile: when the note goes, the rows
// show what the program wrote, as the terminal would. `before` is written
// before the note, `during` while it holds; `rows` are the last two rows then.
const kNoteOverText = [
  {name: 'a line the program wrote there before', before: '\x1b[25;1HPress a key', during: '', rows: ['', 'Press a key']},
  {name: 'a line the program writes there meanwhile', before: '', during: '\x1b[25;1HPress a key', rows: ['', 'Press a key']},
  {name: 'a clear meanwhile', before: '\x1b[24;1Habove\x1b[25;1Hlast', during: '\x1b[2J', rows: ['', '']},
  {name: 'lines that scroll meanwhile', before: '\x1b[24;1Habove\x1b[25;1Hlast', during: '\r\nnext',
   rows: ['last', 'next']},
];

async function heardSound(page) {
  const audio = await page.evaluate(() => window.demoAudio);
  if (audio.reports === 0) return 'the sound output never ran';
  if (!(audio.peak > 0.001)) return `the sound output is silent (peak ${audio.peak})`;
  return null;
}

// The output timestamps an engine gives (installed before the page loads).
const kTimestampShapes = [
  {name: 'the engine\'s own', shape: null},
  // WebKit's: the performance time runs ahead of now by the context time.
  {name: 'WebKit\'s (performance.now() plus the context time)', shape: 'webkit'},
  {name: 'always 0', shape: 'zero'},
  {name: 'missing', shape: 'missing'},
];

function stubTimestamps(shape) {
  const proto = AudioContext.prototype;
  if (shape === 'missing') delete proto.getOutputTimestamp;
  if (shape === 'zero') proto.getOutputTimestamp = () => ({contextTime: 0, performanceTime: 0});
  if (shape === 'webkit') {
    proto.getOutputTimestamp = function () {
      const contextTime = this.currentTime;
      return {contextTime, performanceTime: performance.now() + contextTime * 1000};
    };
  }
}

// Audio contexts that the browser keeps suspended through the gesture that
// opened the output, as an autoplay policy or a phone may, and lets run when
// a later gesture asks: a resume() while a trusted key, pointer or click
// event is dispatched. Each other resume() after the first is counted in
// window.resumesWithoutGesture: the page is to ask at gestures, not poll.
function blockUntilLaterGesture() {
  const Real = window.AudioContext;
  const resume = Real.prototype.resume;
  window.resumesWithoutGesture = 0;
  window.AudioContext = class extends Real {
    constructor(options) {
      super(options);
      this.asked = 0;
      this.suspend();
    }
    resume() {
      const gesture = window.event && window.event.isTrusted &&
        ['keydown', 'pointerdown', 'pointerup', 'touchend', 'click'].includes(window.event.type);
      if (this.asked++ > 0 && !gesture) window.resumesWithoutGesture++;
      return this.asked > 1 && gesture ? resume.call(this) : new Promise(() => {});
    }
  };
}

// A click of the mouse on the middle of the picture: a gesture that leaves
// the show going (a tap there would end it).
async function clickPicture(page) {
  const box = await page.evaluate(() => {
    const r = document.getElementById('canvas').getBoundingClientRect();
    return [r.left + r.width / 2, r.top + r.height / 2];
  });
  await page.mouse.click(...box);
}

// Where the sound cannot be had: the page runs the show on its own clock and
// says why in one line. `later`, when given, lets the context run; `again`,
// when given, stops it while it plays and lets it run once more.
const kSoundless = [
  {name: 'no Web Audio', install: () => {
    delete window.AudioContext;
    delete window.webkitAudioContext;
  }, says: 'No sound: this browser has no Web Audio'},
  // demo.test is 127.0.0.1 to the browser (harness.js), but not a secure origin.
  {name: 'an insecure origin', host: 'demo.test', says: 'No sound: the page needs a secure origin for sound (https://'},
  {name: 'an audio worklet that never loads', install: () => {
    AudioWorklet.prototype.addModule = () => new Promise(() => {});
  }, says: 'No sound: the audio worklet did not load'},
  {name: 'a context the browser keeps from running, which runs later', install: holdContexts,
   says: 'No sound: the browser keeps the audio context from running',
   later: (page) => page.evaluate(() => window.letSoundRun()),
   again: {stop: (page) => page.evaluate(() => window.holdSound()), start: (page) => page.evaluate(() => window.letSoundRun())}},
  // Taken over as it says it runs, it would play the samples due then a
  // second late, and what is heard would stand still until it caught up.
  {name: 'a context that says it runs a second before it renders, which runs later', install: holdContexts,
   installWith: [1000], says: 'No sound: the browser keeps the audio context from running',
   later: (page) => page.evaluate(() => window.letSoundRun())},
  {name: 'a context the browser keeps suspended until a later gesture, which a click on the picture starts',
   install: blockUntilLaterGesture, says: 'No sound: the browser keeps the audio context from running',
   later: clickPicture},
];

// How long the server's answer for the worklet's module is held back in the
// case of a module that loads late: longer than the second the page gives it.
const kLateWorkletMs = 2500;

const kWorkletLate = 'No sound: the audio worklet did not load';

// Holds the server's answer for the worklet's module back by kLateWorkletMs,
// as a slow network would, then gives `answer(request)` (by default the
// module). Resolves to a function that gives when the page asked for it
// (Date.now(), null before it did).
async function holdWorklet(page, answer = (request) => request.continue()) {
  let askedMs = null;
  await page.setRequestInterception(true);
  page.on('request', (request) => {
    if (new URL(request.url()).pathname !== '/audio-worklet.js') return request.continue();
    askedMs = Date.now();
    setTimeout(() => answer(request).catch(() => {}), kLateWorkletMs);
    return null;
  });
  return () => askedMs;
}

// What comes of a worklet's module that comes late: the module, or a
// failure said as it comes.
const kLateWorklets = [
  {name: 'an audio worklet that loads late', comes: 'the sound takes over in step'},
  {name: 'an audio worklet the server answers late with HTTP 404', comes: 'the note says why',
   answer: (request) => request.respond({status: 404, contentType: 'text/plain', body: 'not found'})},
];

const noteShown = (page) => page.evaluate(() => {
  const note = document.getElementById('note');
  return note.hidden ? null : note.textContent;
});

// A text on the text screen (on its highlighted line, with `marked`): the
// middle of its box, in CSS pixels.
function placeOf(page, text, marked) {
  return page.evaluate((wanted, last) => {
    for (const line of document.querySelectorAll(last ? '#text .line[aria-current]' : '#text .line')) {
      const node = line.firstChild;
      const at = last ? node.data.lastIndexOf(wanted) : node.data.indexOf(wanted);
      if (at < 0) continue;
      const range = document.createRange();
      range.setStart(node, at);
      range.setEnd(node, at + wanted.length);
      const box = range.getClientRects()[0];
      return [box.left + box.width / 2, box.top + box.height / 2];
    }
    return null;
  }, text, !!marked);
}

const markedLine = (page) => page.evaluate(() => {
  const line = document.querySelector('#text .line[aria-current]');
  return line ? line.textContent.trim() : null;
});

// Pointers that work the page: a touch screen held upright on phones and a
// tablet (Chromium's device emulation), and a mouse.
const kPointers = [
  {name: 'a tap on a Pixel 5', device: 'Pixel 5'},
  {name: 'a tap on an iPhone 15', device: 'iPhone 15'},
  {name: 'a tap on an iPad Mini', device: 'iPad Mini'},
  {name: 'a click of the mouse', device: null},
];

// Targets under 44 CSS pixels, and text under 12 px, among what is shown.
function smallThings(page) {
  return page.evaluate(() => {
    const found = [];
    for (const target of document.querySelectorAll('button, a')) {
      const box = target.getBoundingClientRect();
      if (box.width === 0 && box.height === 0) continue;  // not shown
      if (box.width < 44 || box.height < 44) found.push(`${target.id || target.textContent} is ${box.width.toFixed(0)}x${box.height.toFixed(0)}`);
    }
    const size = parseFloat(getComputedStyle(document.getElementById('text')).fontSize);
    if (size < 12) found.push(`the text is ${size.toFixed(1)} px`);
    return found;
  });
}

// A GIF of `width` x `height` with one 2-colour image whose LZW code size is
// `codeSize`: enough for the content check's walk of its blocks.
function gifBytes(width, height, codeSize) {
  const le = (v) => [v & 0xff, v >> 8];
  return Buffer.from([
    ...Buffer.from('GIF89a'), ...le(width), ...le(height), 0x80, 0, 0, 0, 0, 0, 255, 255, 255,
    0x2c, 0, 0, 0, 0, ...le(width), ...le(height), 0, codeSize, 1, 0, 0, 0x3b,
  ]);
}

// Pictures the reader refuses, each in place of one of the demo's.
const kRefusedPictures = [
  ['img/isologo.gif', gifBytes(320, 200, 12)],
  ['img/ihmis.gif', gifBytes(4000, 4000, 8)],
  ['img/soppa0.gif', Buffer.from('not a picture')],
];

function pageCases(fixture) {
  const {siteDir, contentDir, webDir, demoBinary, openSetUp, showTitle, contentWithSong, writeFileList, textOf} = fixture;

  // A copy of the default content whose files.txt also lists `extra`.
  function contentListing(name, extra) {
    const folder = contentWithSong(name, fs.readFileSync(path.join(contentDir, 'DEMO.XM')));
    fs.appendFileSync(path.join(folder, 'files.txt'), extra + '\n');
    return folder;
  }

  // Bad query values and content that cannot be had: each said on the text
  // screen, with the status the native program gives, and a key tries again.
  const kFailures = [
    {name: 'limit=-1', query: '?offline&limit=-1', status: 2, says: 'limit= wants a number of seconds above 0, not \'-1\''},
    {name: 'limit=abc', query: '?offline&limit=abc', status: 2, says: 'limit= wants a number of seconds above 0, not \'abc\''},
    {name: 'limit= with no value', query: '?offline&limit=', status: 2, says: 'limit= wants a number of seconds above 0, not \'\''},
    {name: 'a missing content folder', query: '?content=missing', status: 1, says: 'content folder missing: not found on this site (HTTP 404)'},
    {name: 'a content folder of another site', query: '?content=http://example.invalid/x', status: 1,
     says: 'must name a folder on this site'},
    {name: 'a listed file the server does not have', prepare: () => contentListing('listed-gone', 'img/gone.gif'),
     query: '?content=listed-gone', status: 1, says: 'listed-gone/img/gone.gif: the server answered HTTP 404'},
    // The network fails once: the key that tries again gets the content.
    {name: 'a listed file whose fetch fails on the network', fail: '/listed-net/img/isologo.gif',
     prepare: () => contentListing('listed-net', ''), query: '?content=listed-net', status: 1,
     says: 'listed-net/img/isologo.gif: the network failed', then: 'Sound set-up'},
    // Every fetch of the program fails, until the key.
    {name: 'the program itself failing to fetch', fail: '/demo.wasm', untilKey: true, query: '', status: 1,
     says: 'demo.wasm: the network failed', then: 'Sound set-up'},
  ];

  return [
    ...kTimestampShapes.map((c) => ({
      name: `the song follows what is heard with the output timestamp ${c.name}`,
      async run(page, base) {
        if (c.shape) await page.evaluateOnNewDocument(stubTimestamps, c.shape);
        await openSetUp(page, `${base}/`);
        const untimed = await showTitle(page);
        if (untimed) return untimed;
        return (await notInStep(page)) || (await heardSound(page));
      },
    })),
    ...kSoundless.map((c) => ({
      name: `with ${c.name} the show runs in silence on the page's clock and the screen says why`,
      async run(page, base) {
        if (c.install) await page.evaluateOnNewDocument(c.install, ...(c.installWith || []));
        await openSetUp(page, c.host ? base.replace('127.0.0.1', c.host) + '/' : `${base}/`);
        const untimed = await showTitle(page);
        if (untimed) return untimed;
        const slow = await notInStep(page);
        if (slow) return 'in silence: ' + slow;
        const text = await textOf(page);
        if (!text.includes(c.says)) return `the text screen does not say "${c.says}": ${JSON.stringify(text)}`;
        const piled = await pilesUp(page);
        if (piled) return 'after 3 s in silence ' + piled;
        if (!c.later) return null;
        // The context runs: it takes over in step, and is heard.
        await c.later(page);
        const late = await notInStep(page);
        if (late) return 'as the sound starts: ' + late;
        const unheard = await heardSound(page);
        if (unheard) return unheard;
        if (!(await page.evaluate(() => document.getElementById('note').hidden))) return 'the note still says there is no sound';
        const left = await noteLeft(page);
        if (left) return left;
        const unasked = await page.evaluate(() => window.resumesWithoutGesture);
        if (unasked) return `the page asked the context to run ${unasked} times without a gesture`;
        const withSound = await notInStep(page);
        if (withSound) return 'with sound: ' + withSound;
        if (!c.again) return null;
        // The context stops while it plays (a phone takes the sound): the
        // show goes on in step in silence, nothing piles up, and when the
        // context runs again it takes over in step once more.
        await c.again.stop(page);
        const stopped = await notInStep(page);
        if (stopped) return 'after the context stopped: ' + stopped;
        const piledAgain = await pilesUp(page);
        if (piledAgain) return 'after the context stopped ' + piledAgain;
        await page.evaluate(() => Object.assign(window.demoAudio, {peak: 0, reports: 0}));
        await c.again.start(page);
        const again = await notInStep(page);
        if (again) return 'as the context runs again: ' + again;
        return (await heardSound(page)) || (await noteLeft(page));
      },
    })),
    ...kLateWorklets.map((c) => ({
      name: `with ${c.name} the note says so until the answer, then ${c.comes}`,
      async run(page, base) {
        const asked = await holdWorklet(page, c.answer);
        await openSetUp(page, `${base}/`);
        await page.keyboard.press('Enter');
        await page.waitForFunction(() => !document.getElementById('note').hidden, {polling: 50, timeout: 10000});
        const note = await noteShown(page);
        const text = await textOf(page);
        const early = await page.evaluate(() => window.demoAudio.reports);
        if (asked() === null) return 'the page never asked for the worklet\'s module';
        if (Date.now() - asked() >= kLateWorkletMs) return 'the note came only after the answer';
        if (!note.includes(kWorkletLate)) return `the note says ${JSON.stringify(note)}, not "${kWorkletLate}"`;
        if (!text.includes(kWorkletLate)) return `the text screen does not say "${kWorkletLate}": ${JSON.stringify(text)}`;
        if (early) return `${early} reports of the sound before its module came`;
        await page.waitForFunction((before) => document.getElementById('note').hidden ||
                                   document.getElementById('note').textContent !== before,
                                   {polling: 50, timeout: 10000}, note).catch(() => {});
        const after = await noteShown(page);
        if (Date.now() - asked() < kLateWorkletMs) return `the note changed to ${JSON.stringify(after)} before the answer`;
        if (c.answer) {
          // The failure is said, and the show goes on in silence.
          if (!after || !after.startsWith('No sound: ') || after === kWorkletLate) {
            return `after the answer the note says ${JSON.stringify(after)}`;
          }
          const reports = await page.evaluate(() => window.demoAudio.reports);
          if (reports) return `${reports} reports of a sound whose module failed`;
          if (await page.evaluate(() => window.demoResult !== undefined)) return 'the show ended';
          return null;
        }
        // The note goes, and the show, which went on in silence, goes on in
        // step with what is heard.
        if (after) return `the note still says ${JSON.stringify(after)} after the module came`;
        const left = await noteLeft(page);
        if (left) return left;
        const untimed = await showTitle(page, {entered: true});
        if (untimed) return untimed;
        return (await notInStep(page)) || (await heardSound(page));
      },
    })),
    {
      name: 'a run left while its audio worklet loads says nothing of it on the run that follows',
      async run(page, base) {
        const asked = await holdWorklet(page);
        await openSetUp(page, `${base}/`);
        await page.keyboard.press('Enter');
        for (let i = 0; i < 100 && asked() === null; i++) await new Promise((r) => setTimeout(r, 10));
        if (asked() === null) return 'the page never asked for the worklet\'s module';
        // Within the second the page gives the module, a dropped song starts
        // another run, which waits at its set-up.
        await page.evaluate(() => {
          const dropped = new DataTransfer();
          dropped.items.add(new File([new TextEncoder().encode('not a module')], 'demo.xm'));
          document.dispatchEvent(new DragEvent('drop', {dataTransfer: dropped, bubbles: true, cancelable: true}));
        });
        await page.waitForFunction(() => window.demoInstance && window.demoInstance.FS.analyzePath('/content/demo.xm').exists &&
                                   window.demoTextScreen().includes('Sound set-up'), {polling: 50, timeout: 10000});
        const wait = asked() + kLateWorkletMs + 500 - Date.now();
        await new Promise((r) => setTimeout(r, Math.max(0, wait)));
        const note = await noteShown(page);
        if (note) return `the note says ${JSON.stringify(note)}`;
        const text = await textOf(page);
        if (text.includes('No sound')) return `the text screen says ${JSON.stringify(text)}`;
        const reports = await page.evaluate(() => window.demoAudio.reports);
        if (reports) return `${reports} reports of a sound that no run plays`;
        return null;
      },
    },
    {
      name: 'the page\'s note over the text screen\'s last row, when it goes, leaves what the program wrote: ' +
            kNoteOverText.map((c) => c.name).join(', '),
      async run(page, base) {
        await page.goto(`${base}/`);
        const failures = await page.evaluate(async (cases) => {
          const {TextScreen} = await import('/text-screen.js');
          const failed = [];
          for (const c of cases) {
            const lines = document.createElement('div');
            const screen = new TextScreen(lines, document.createElement('div'), null);
            const write = (text) => { for (const byte of new TextEncoder().encode(text)) screen.write(byte); };
            const drawn = () => new Promise((resolve) => screen.afterDraw(resolve))
              .then(() => [...lines.children].slice(-2).map((l) => l.textContent.trimEnd()));
            write(c.before);
            screen.setNote('No sound: a note');
            write(c.during);
            const held = await drawn();
            if (held[0] !== c.rows[0] || held[1] !== 'No sound: a note' || screen.text().split('\n')[24] !== 'No sound: a note') {
              failed.push(`${c.name}: while the note holds the last rows show ${JSON.stringify(held)}`);
            }
            screen.setNote(null);
            const gone = await drawn();
            const text = screen.text().split('\n').slice(-2);
            if (JSON.stringify(gone) !== JSON.stringify(c.rows) || JSON.stringify(text) !== JSON.stringify(c.rows)) {
              failed.push(`${c.name}: after the note the last rows show ${JSON.stringify(gone)} (text ${JSON.stringify(text)}), ` +
                          `not ${JSON.stringify(c.rows)}`);
            }
          }
          return failed;
        }, kNoteOverText);
        return failures.length ? failures.join('; ') : null;
      },
    },
    ...kFailures.map((c) => ({
      name: `${c.name}: said on the screen with status ${c.status}, and a key tries again`,
      async run(page, base) {
        if (c.prepare) c.prepare();
        let failed = 0;
        let keyPressed = false;
        if (c.fail) {
          await page.setRequestInterception(true);
          page.on('request', (request) => {
            const fails = new URL(request.url()).pathname === c.fail && (c.untilKey ? !keyPressed : failed++ === 0);
            if (fails) request.abort('failed');
            else request.continue();
          });
        }
        await page.goto(`${base}/${c.query}`);
        await page.waitForFunction(() => window.demoResult !== undefined, {polling: 100, timeout: 30000});
        const result = await page.evaluate(() => window.demoResult);
        const text = await textOf(page);
        if (result.status !== c.status) return `status ${result.status}`;
        if (!text.includes(c.says)) return `the text screen does not say "${c.says}": ${JSON.stringify(text)}`;
        if (text.includes('--')) return `the text screen speaks of the command line: ${JSON.stringify(text)}`;
        await page.evaluate(() => { window.demoResult = undefined; });
        keyPressed = true;
        await page.keyboard.press('Space');
        const then = c.then || c.says;
        await page.waitForFunction((t) => window.demoTextScreen().includes(t), {polling: 100, timeout: 10000}, then);
        if (!c.then && (await page.evaluate(() => window.demoResult === undefined))) return 'the key gave no result';
        return null;
      },
    })),
    ...kPointers.map((c) => ({
      name: `${c.name} works the set-up and ${c.device ? 'ends the show, and another starts again' : 'starts the show'}`,
      async run(page, base) {
        if (c.device) await page.emulate(KnownDevices[c.device]);
        const tap = async (place) => {
          if (!place) throw new Error('nothing there to tap');
          if (c.device) await page.touchscreen.tap(...place);
          else await page.mouse.click(...place);
        };
        await openSetUp(page, `${base}/`);
        if (c.device) {
          const small = await smallThings(page);
          if (small.length) return 'too small to read or to tap: ' + small.join('; ');
        }
        await tap(await placeOf(page, 'Mixing rate'));
        await page.waitForFunction(() => (document.querySelector('#text .line[aria-current]') || {}).textContent.includes('Mixing rate'),
                                   {polling: 50, timeout: 5000}).catch(() => {});
        if (!((await markedLine(page)) || '').includes('Mixing rate')) return `after a tap on "Mixing rate" the set-up highlights ${JSON.stringify(await markedLine(page))}`;
        await tap(await placeOf(page, '>', true));
        await page.waitForFunction(() => window.demoTextScreen().includes('< 44100 Hz >'), {polling: 50, timeout: 5000}).catch(() => {});
        if (!(await textOf(page)).includes('< 44100 Hz >')) return 'a tap on the right of the choice did not change it';
        await tap(await placeOf(page, '<', true));
        await page.waitForFunction(() => window.demoTextScreen().includes('< 48000 Hz >'), {polling: 50, timeout: 5000}).catch(() => {});
        if (!(await textOf(page)).includes('< 48000 Hz >')) return 'a tap on the left of the choice did not change it back';
        await tap(await placeOf(page, 'Output device'));
        await page.waitForFunction(() => (document.querySelector('#text .line[aria-current]') || {}).textContent.includes('Output device'),
                                   {polling: 50, timeout: 5000}).catch(() => {});
        if (!((await markedLine(page)) || '').includes('Output device')) return `after a tap on "Output device" the set-up highlights ${JSON.stringify(await markedLine(page))}`;
        // Accepting starts the show, with sound.
        await tap(await placeOf(page, 'Enter: accept'));
        await page.waitForFunction(() => window.demoState.frame > 400, {polling: 50, timeout: 60000});
        const unheard = await heardSound(page);
        if (unheard) return unheard;
        if (!c.device) return null;
        const middle = await page.evaluate(() => {
          const r = document.getElementById('canvas').getBoundingClientRect();
          return [r.left + r.width / 2, r.top + r.height / 2];
        });
        await tap(middle);
        await page.waitForFunction(() => window.demoResult !== undefined, {polling: 100, timeout: 30000});
        const status = await page.evaluate(() => window.demoResult.status);
        if (status !== 0) return `a tap ended the show with status ${status}`;
        await tap([20, 20]);
        await page.waitForFunction(() => window.demoResult === undefined && window.demoTextScreen().includes('Sound set-up'),
                                   {polling: 100, timeout: 10000});
        return null;
      },
    })),
    {
      name: 'pictures the reader refuses are named as the native content check names them, before the demo and after an offline run',
      async run(page, base) {
        const folder = contentWithSong('refused', fs.readFileSync(path.join(contentDir, 'DEMO.XM')));
        for (const [name, bytes] of kRefusedPictures) fs.writeFileSync(path.join(folder, name), bytes);
        const check = spawnSync(demoBinary, ['--check'], {cwd: folder, encoding: 'utf8'});
        // Each picture found with problems, and the problems under it.
        const expected = [];
        let under = false;
        for (const line of check.stdout.split('\n')) {
          if (line.startsWith('img\\')) under = line.endsWith(':');
          if (under) expected.push(line);
        }
        if (expected.length < kRefusedPictures.length * 2) return 'the native check does not refuse the fixture: ' + check.stdout;
        const lacking = (text) => expected.filter((l) => !text.includes(l));
        await page.goto(`${base}/?content=refused`);
        await page.waitForFunction(() => window.demoTextScreen().includes('starts the demo'), {polling: 100, timeout: 10000});
        const missing = lacking(await textOf(page));
        if (missing.length) return 'before the demo, the screen does not say ' + JSON.stringify(missing);
        await page.keyboard.press('Space');
        await page.waitForFunction(() => window.demoTextScreen().includes('Sound set-up'), {polling: 100, timeout: 10000});
        const result = await fixture.offlineRun(page, base, '&limit=1&content=refused');
        if (result.status !== 0) return `the offline run ended with ${result.status}`;
        const after = lacking(await textOf(page));
        if (after.length) return 'after an offline run, the screen does not say ' + JSON.stringify(after);
        return null;
      },
    },
    {
      name: 'the page: a title naming the demo, the text screen as text with its highlighted line marked and changes said, Tab reaching the fullscreen button',
      async run(page, base) {
        await openSetUp(page, `${base}/`);
        const shownHidden = await page.evaluate(() => [...document.querySelectorAll('[hidden]')]
          .filter((e) => e.getBoundingClientRect().width > 0).map((e) => e.id));
        if (shownHidden.length) return 'hidden but shown: ' + shownHidden.join(', ');
        const title = await page.title();
        if (!title.includes('Undertow')) return `the title is ${JSON.stringify(title)}`;
        const lines = await page.evaluate(() => [...document.querySelectorAll('#text .line')].map((line) => ({
          nodes: line.childNodes.length, text: line.childNodes.length === 1 && line.firstChild.nodeType === Node.TEXT_NODE,
          marked: line.hasAttribute('aria-current'), content: line.textContent.trim(),
        })));
        const split = lines.filter((l) => l.nodes !== 1 || !l.text);
        if (lines.length !== 25 || split.length) return `${lines.length} lines, ${split.length} of them not one text node`;
        const marked = lines.filter((l) => l.marked);
        if (marked.length !== 1 || !marked[0].content.startsWith('Output device')) return 'the marked lines: ' + JSON.stringify(marked);
        await page.keyboard.press('ArrowDown');
        await page.waitForFunction(() => document.getElementById('said').textContent.includes('Mixing rate'), {polling: 50, timeout: 5000})
          .catch(() => {});
        const said = await page.evaluate(() => document.getElementById('said').textContent);
        if (!said.includes('Mixing rate')) return `the live region says ${JSON.stringify(said)} after Down`;
        await page.keyboard.press('Tab');
        const focused = await page.evaluate(() => document.activeElement && document.activeElement.id);
        if (focused !== 'fullscreen') return `Tab gave the focus to ${JSON.stringify(focused)}`;
        if (!((await markedLine(page)) || '').startsWith('Mixing rate')) return 'Tab reached the program';
        return null;
      },
    },
    {
      name: 'opened from a file, the page says to serve its folder',
      async run(page) {
        await page.goto('file://' + path.join(webDir, 'index.html'));
        const text = await page.evaluate(() => document.getElementById('text').textContent);
        if (!text.includes('./web.sh') || !text.includes('http.server')) return 'the page shows ' + JSON.stringify(text);
        return null;
      },
      // Chromium says on its console why the modules do not load: no page error.
    },
  ];
}

module.exports = {pageCases};
