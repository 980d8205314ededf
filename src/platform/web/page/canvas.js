// The canvas: the composed VGA picture the program hands over, shown while
// the adapter is in a graphics mode (the text screen otherwise), the page's
// fullscreen and its screenshots.
//
// The canvas holds the picture repeated a whole number of times each way
// and the browser's compositor shrinks it into the box (repeated-canvas.js).
// Where the browser can hand a canvas to a worker, canvas-worker.js draws
// it: the page's main thread, which runs the program, then only copies the
// rows that changed and posts them, and the browser puts the worker's
// drawing on the screen without the page's frame. Elsewhere (no
// transferControlToOffscreen, no 2D OffscreenCanvas in a worker, or a
// worker that does not start) the main thread draws it the same way.

import {drawRepeated, repeats, RepeatedCanvas} from './repeated-canvas.js';

const canvas = document.getElementById('canvas');
const text = document.getElementById('text');
const screen = document.getElementById('screen');

export {canvas};

// Who draws the canvas: 'starting' (a worker is starting; the pictures wait
// for it), 'worker' or 'page'.
let drawer = 'page';
// Drawn on the main thread: the canvas and the picture at its own size.
let repeated = null;
// Drawn by the worker: the worker, and the picture's bytes kept here for
// screenshots and scripts (put on `picture` when they ask for it).
let worker = null;
const kept = {rgba: null, width: 0, height: 0, changed: false};
// The picture at its own size on the main thread.
const picture = document.createElement('canvas');
// The box's size in device pixels, once known.
let boxWidth = 0;
let boxHeight = 0;

// The main thread draws the canvas from now on, starting from the picture
// kept meanwhile.
function drawOnPage() {
  drawer = 'page';
  if (worker) worker.terminate();
  worker = null;
  repeated = new RepeatedCanvas(canvas, picture);
  if (kept.rgba) repeated.putRows(kept.rgba, kept.width, kept.height, 0, kept.height);
  Object.assign(kept, {rgba: null, width: 0, height: 0, changed: false});
  if (boxWidth) repeated.fit(boxWidth, boxHeight);
}

function startWorker() {
  drawer = 'starting';
  worker = new Worker(new URL('./canvas-worker.js', import.meta.url), {type: 'module'});
  worker.addEventListener('message', ({data}) => {
    if (drawer !== 'starting') return;
    if (!data.ready) {
      drawOnPage();
      return;
    }
    drawer = 'worker';
    const offscreen = canvas.transferControlToOffscreen();
    worker.postMessage({canvas: offscreen}, [offscreen]);
    if (boxWidth) worker.postMessage({boxWidth, boxHeight});
    if (kept.rgba) postRows(0, kept.height);
  });
  // A worker that cannot load (a browser without module workers) or fails
  // before it has the canvas leaves the drawing to the page.
  worker.addEventListener('error', (event) => {
    if (drawer !== 'starting') return;
    event.preventDefault();
    drawOnPage();
  });
}

if (typeof Worker === 'function' && typeof canvas.transferControlToOffscreen === 'function') {
  try {
    startWorker();
  } catch {
    drawOnPage();
  }
} else {
  drawOnPage();
}

// Who draws the canvas ('worker' or 'page'; 'starting' until the worker answers).
export function canvasDrawer() {
  return drawer;
}

// The picture at its own size, as the program handed it over: a canvas
// (0x0 before the first picture).
export function currentPicture() {
  if (drawer !== 'page' && kept.changed) {
    if (picture.width !== kept.width || picture.height !== kept.height) {
      picture.width = kept.width;
      picture.height = kept.height;
    }
    picture.getContext('2d', {alpha: false}).putImageData(new ImageData(kept.rgba, kept.width, kept.height), 0, 0);
    kept.changed = false;
  }
  return picture;
}

export function showGraphics(graphics) {
  canvas.style.display = graphics ? 'block' : 'none';
  text.style.display = graphics ? 'none' : 'block';
  document.body.classList.toggle('graphics', graphics);
  if (graphics) fitBox();
}

export function graphicsShown() {
  return canvas.style.display === 'block';
}

// The picture scaled to the size of `target` in both steps on a 2D canvas
// (for a screenshot, which no compositor draws).
function drawScaled(target, source) {
  const [across, down] = repeats(source.width, source.height, target.width, target.height);
  const into = document.createElement('canvas');
  into.width = source.width * across;
  into.height = source.height * down;
  drawRepeated(into.getContext('2d', {alpha: false}), source, across, down);
  const context = target.getContext('2d', {alpha: false});
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'low';
  context.drawImage(into, 0, 0, target.width, target.height);
}

// The box's size in device pixels (the page's style makes it the largest
// 4:3 box the window holds), as the browser lays it out; where it cannot say
// that, the size in CSS pixels times the pixel ratio stands in.
function fitTo(width, height) {
  if (width <= 0 || height <= 0) return;  // not shown
  boxWidth = width;
  boxHeight = height;
  if (drawer === 'page') repeated.fit(width, height);
  else if (drawer === 'worker') worker.postMessage({boxWidth, boxHeight});
}
function fitBox() {
  const box = canvas.getBoundingClientRect();
  const ratio = window.devicePixelRatio || 1;
  fitTo(box.width * ratio, box.height * ratio);
}
const boxWatch = new ResizeObserver((entries) => {
  const entry = entries[entries.length - 1];
  if (entry.devicePixelContentBoxSize) {
    fitTo(entry.devicePixelContentBoxSize[0].inlineSize, entry.devicePixelContentBoxSize[0].blockSize);
  } else {
    fitBox();
  }
});
try {
  boxWatch.observe(canvas, {box: 'device-pixel-content-box'});
} catch {
  boxWatch.observe(canvas);  // a browser that knows no such box
}

// Rows [firstRow, endRow) of the kept picture to the worker, in a buffer of
// their own that moves to it.
function postRows(firstRow, endRow) {
  const rowBytes = kept.width * 4;
  const rgba = kept.rgba.slice(firstRow * rowBytes, endRow * rowBytes);
  worker.postMessage({rgba, width: kept.width, height: kept.height, firstRow, rowCount: endRow - firstRow},
                     [rgba.buffer]);
}

// The rows of the picture that changed (`rgba`, the program's memory: read
// before this returns); the canvas keeps the others. A picture of a new
// size is sent whole.
export function drawRows(rgba, width, height, firstRow, rowCount) {
  if (drawer === 'page') {
    repeated.putRows(rgba, width, height, firstRow, rowCount);
    return;
  }
  if (kept.width !== width || kept.height !== height) {
    kept.rgba = new Uint8ClampedArray(width * height * 4);
    kept.width = width;
    kept.height = height;
  }
  kept.rgba.set(rgba.subarray(0, width * rowCount * 4), firstRow * width * 4);
  kept.changed = true;
  if (drawer === 'worker') postRows(firstRow, firstRow + rowCount);
}

// A screenshot: the picture as the default recording has it (960x720,
// scaled as on the page), saved through the browser's downloads as
// undertow-0001.png, undertow-0002.png, ... (the browser renames a file
// whose name is taken rather than replace it). Returns the name, or null
// when there is no picture.
let screenshots = 0;
export function saveScreenshot() {
  const source = currentPicture();
  if (!source.width) return null;
  const shot = document.createElement('canvas');
  shot.width = 960;
  shot.height = 720;
  drawScaled(shot, source);
  const name = `undertow-${String(++screenshots).padStart(4, '0')}.png`;
  shot.toBlob((blob) => {
    if (!blob) return;
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = name;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }, 'image/png');
  return name;
}

export function toggleFullscreen() {
  if (document.fullscreenElement) {
    document.exitFullscreen().catch(() => {});
  } else if (screen.requestFullscreen) {
    // Refused without a user's gesture, or where the page may not: it stays as it is.
    screen.requestFullscreen().catch(() => {});
  }
}

const button = document.getElementById('fullscreen');
button.addEventListener('click', (event) => {
  toggleFullscreen();
  // A click leaves no focus on the button, so that the next Space or Enter
  // goes to the program; reached with Tab, it keeps the focus.
  if (event.detail > 0) button.blur();
});
canvas.addEventListener('dblclick', toggleFullscreen);

const shotButton = document.getElementById('screenshot');
shotButton.addEventListener('click', (event) => {
  const name = saveScreenshot();
  const note = document.getElementById('note');
  note.textContent = name ? `screenshot saved as ${name} in the browser's downloads` : 'no picture to save';
  note.hidden = false;
  clearTimeout(shotNoteTimer);
  shotNoteTimer = setTimeout(() => { note.hidden = true; }, 4000);
  // As with the fullscreen button: the next Space or Enter goes to the program.
  if (event.detail > 0) shotButton.blur();
});
let shotNoteTimer = 0;

// The bar over the picture shows while the mouse moves, and for 2 s after.
let pointingTimer = 0;
document.addEventListener('pointermove', (event) => {
  if (event.pointerType !== 'mouse') return;
  document.body.classList.add('pointing');
  clearTimeout(pointingTimer);
  pointingTimer = setTimeout(() => document.body.classList.remove('pointing'), 2000);
});
