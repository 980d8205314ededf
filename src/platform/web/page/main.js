// The page around the demo: it reads the query, gets the content and runs
// the program on it, and says on the text screen whatever keeps a run from
// starting. The pieces: query.js (the query), text-screen.js (the 80x25
// text screen), canvas.js (the picture and fullscreen), sound.js and
// audio-worklet.js (the sound output), content.js (the content folder and
// dropped files), run.js (a run of the program), input.js (keys, taps and
// clicks).
//
// What scripts may use (the tests and the benchmarks; nothing else of the
// page is meant for them):
//
//   window.demoState = {position, row, frame}
//       kept current in every mode: the song position and row of the scene
//       drawn last, and the frames presented so far.
//   window.demoResult = {status, trace, console}
//       set when a run ends (undefined while one goes on, or before): the
//       exit status as natively (0; 1: the content cannot be had; 2: a bad
//       query value; 255: a sound failure), the trace of an offline run with
//       &trace, and what the run printed (or the page said instead).
//   window.demoTextScreen()  the text screen's 25 lines, as text
//   window.demoTimings = {setupShown, programMs}
//       when the page first drew the sound set-up (performance clock), and
//       the time the program has run on the main thread so far (ms).
//   window.demoAudio = {peak, reports}
//       the loudest sample the sound output played, and its reports so far.
//   window.demoInstance  the Emscripten module of the newest run (its FS)
//   window.demoPage.listen({state, frame, audio})  returns a function that
//       stops the listening. Each is optional and called as the program
//       hands the page:
//         state(frames, position, row, retraceMs): at each key test: the
//           presented frames, the song position and row, and the page's
//           clock at the retrace that presented the newest frame;
//         frame(retraceMs, firstRow, rowCount): the rows of a picture as
//           they reach the canvas, with the page's clock at the retrace
//           that presents it;
//         audio(samples, frames, channels): interleaved float samples as
//           they are handed to the sound output.
//   window.demoPage.heard(nowMs)  the index of the sample heard at `nowMs`
//       (performance clock), counted from the run's first; -1 before any.
//   window.demoPage.picture  the canvas holding the monitor picture at its
//       own size, as the program handed it over (the page's canvas shows it
//       scaled to its box).
//   window.demoPage.canvasDrawer  who draws the page's canvas: 'worker'
//       (a worker of the page's, off the main thread), 'page' (the main
//       thread, where the browser cannot hand the canvas to a worker) or
//       'starting' (until the worker answers).

import {installInput} from './input.js';
import {droppedFiles, loadFolder, refusedPictures, ContentError} from './content.js';
import {checkContent, heard, listen, startRun} from './run.js';
import {canvasDrawer, currentPicture} from './canvas.js';
import {kBadQueryStatus, programArguments, readQuery} from './query.js';
import {TextScreen} from './text-screen.js';

window.demoState = {position: 0, row: 0, frame: 0};
window.demoTimings = {setupShown: 0, programMs: 0};
window.demoPage = {
  listen,
  heard,
  get picture() {
    return currentPicture();
  },
  get canvasDrawer() {
    return canvasDrawer();
  },
};

const query = readQuery(location.search);
// Opened from a file, the page keeps the line index.html wrote there.
const textElement = location.protocol === 'file:' ? document.createElement('div') : document.getElementById('text');
const screen = new TextScreen(textElement, document.getElementById('said'), (text) => {
  if (!window.demoTimings.setupShown && text.includes('Sound set-up')) window.demoTimings.setupShown = performance.now();
});
window.demoTextScreen = () => screen.text();

const again = document.getElementById('again');
const download = document.getElementById('download');

let files = null;    // the content the runs use
let current = null;  // the run in progress
let start = null;    // what a key does once nothing runs

// What keeps the demo from running, said on the text screen as a run's end
// would be, so that scripts see it as one.
function refuse(lines, status) {
  screen.clear();
  for (const line of lines) screen.writeLine(line);
  window.demoResult = {status, trace: '', console: lines.join('\n') + '\n'};
  again.hidden = false;
}

// The pictures of the content the reader refuses, as the program's report
// names them: said before the demo starts, and again when an offline run
// (which starts at once) has ended.
let refused = [];

function runEnded(run, result) {
  if (run !== current) return;
  current = null;
  if (query.offline) for (const line of refused) screen.writeLine(line);
  window.demoResult = result;
  if (result.trace) {
    download.href = URL.createObjectURL(new Blob([result.trace], {type: 'text/tab-separated-values'}));
    download.hidden = false;
  }
  again.hidden = false;
}

function begin() {
  download.hidden = true;
  again.hidden = true;
  if (query.error) {
    refuse([query.error], kBadQueryStatus);
    return;
  }
  current = startRun({files, args: programArguments(query), screen, trace: query.trace && query.offline, ended: runEnded});
  // An offline run answers the sound set-up as `printf '\r' |` does.
  if (query.offline) current.keys.push(13);
}

// Gets the content of ?content= (or the default folder) and starts; what
// fails is said, and a key tries again.
async function fetchAndBegin() {
  start = null;
  screen.clear();
  screen.render();
  const url = new URL(query.content, location.href);
  try {
    if (url.origin !== location.origin) throw new ContentError([`content=${query.content}: must name a folder on this site`]);
    files = await loadFolder(url.href, query.content);
  } catch (e) {
    const lines = e instanceof ContentError ? e.lines : ['the content could not be read: ' + (e && e.message ? e.message : e)];
    refuse(lines, 1);
    start = fetchAndBegin;
    return;
  }
  useContent(files);
}

// Starts on `content`, once the program's report on it is in: refused
// pictures are said first, and in real time a key then starts the demo.
let checks = 0;
function useContent(content) {
  files = content;
  refused = [];
  start = null;
  const check = ++checks;
  checkContent(content).then((report) => {
    if (check !== checks) return;  // other content came meanwhile
    refused = refusedPictures(report.text);
    start = begin;
    if (refused.length === 0 || query.offline) {
      begin();
      return;
    }
    screen.clear();
    screen.writeLine('The picture reader does not take these as they are:');
    for (const line of refused) screen.writeLine(line);
    screen.writeLine('');
    screen.writeLine('A key or a tap starts the demo with them as they are.');
  }, (e) => {
    if (check !== checks) return;
    refuse(['the program could not be started: ' + (e && e.message ? e.message : e)], 1);
    start = () => useContent(content);
  });
}

installInput({
  screen,
  running: () => current !== null,
  pressKeys(bytes) {
    current.keys.push(...bytes);
    current.wake();
  },
  startAgain() {
    if (current === null && start) start();
  },
});

// Dropped files and folders take the place of the content.
document.addEventListener('dragover', (event) => {
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', () => document.body.classList.remove('dragging'));
document.addEventListener('drop', (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  droppedFiles(event.dataTransfer).then((dropped) => {
    if (dropped.size === 0) return;
    if (current) current.stop();
    current = null;
    useContent(dropped);
  }, (e) => {
    if (current) return;  // the run in progress goes on
    refuse(['the dropped files could not be read: ' + (e && e.message ? e.message : e)], 1);
  });
});

// Opened from a file, the page says to serve it (index.html) and does nothing.
if (location.protocol !== 'file:') fetchAndBegin();
