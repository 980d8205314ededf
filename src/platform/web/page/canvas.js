// The canvas: the composed VGA picture the program hands over, shown while
// the adapter is in a graphics mode (the text screen otherwise), the page's
// fullscreen and its screenshots.
//
// The picture is kept at its own size (328x480 in the show) in a canvas of
// its own. The canvas on the page has the size of its box in device pixels,
// and the picture reaches it in two steps of the 2D canvas: repeated a whole
// number of times each way (nearest-pixel, the fewest that reach the box's
// size), then shrunk the rest of the way with bilinear filtering. Shrinking
// by less than half, the filter mixes only the two repeated pixels on
// either side of an edge, so every column and every scanline keeps the same
// share of the box, as in the window and the recordings (which scale by
// area). The browser does both steps on its own drawing path, which costs
// the page's main thread next to nothing; only the band of rows that
// changed is drawn again.

const canvas = document.getElementById('canvas');
const text = document.getElementById('text');
const screen = document.getElementById('screen');
// Opaque: the compositor need not blend the picture with the page. Not
// desynchronized: that hint would spare the main thread the page's frame
// for each picture (some 0.3 ms), but where the browser then draws the
// canvas straight into the front buffer the picture can tear.
const canvasContext = canvas.getContext('2d', {alpha: false});
// The picture at its own size, and repeated a whole number of times.
const picture = document.createElement('canvas');
const pictureContext = picture.getContext('2d', {alpha: false});
const repeated = document.createElement('canvas');
const repeatedContext = repeated.getContext('2d', {alpha: false});

export {canvas, picture};

export function showGraphics(graphics) {
  canvas.style.display = graphics ? 'block' : 'none';
  text.style.display = graphics ? 'none' : 'block';
  document.body.classList.toggle('graphics', graphics);
  if (graphics) fitBox();
}

export function graphicsShown() {
  return canvas.style.display === 'block';
}

// Draws the picture's rows [firstRow, endRow) (all of them by default) into
// `context`, whose canvas has `target`'s size, in the two steps; `into` is
// the canvas of the whole-number repeat.
function drawScaled(context, target, into, intoContext, firstRow = 0, endRow = picture.height) {
  if (!picture.width || !target.width) return;
  const across = Math.max(1, Math.ceil(target.width / picture.width));
  const down = Math.max(1, Math.ceil(target.height / picture.height));
  if (into.width !== picture.width * across || into.height !== picture.height * down) {
    into.width = picture.width * across;
    into.height = picture.height * down;
    firstRow = 0;
    endRow = picture.height;
  }
  intoContext.imageSmoothingEnabled = false;
  intoContext.drawImage(picture, 0, firstRow, picture.width, endRow - firstRow,
                        0, firstRow * down, into.width, (endRow - firstRow) * down);
  // The band of the target those rows reach, a pixel either side for the
  // filter; drawn through a clip from a source a little larger, so that the
  // filter at the band's edges reads the rows beyond them as a whole draw would.
  const scale = target.height / into.height;
  const top = Math.max(0, Math.floor(firstRow * down * scale) - 1);
  const bottom = Math.min(target.height, Math.ceil(endRow * down * scale) + 1);
  const sourceTop = Math.max(0, Math.floor(top / scale) - 2);
  const sourceBottom = Math.min(into.height, Math.ceil(bottom / scale) + 2);
  context.save();
  context.beginPath();
  context.rect(0, top, target.width, bottom - top);
  context.clip();
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'low';
  context.drawImage(into, 0, sourceTop, into.width, sourceBottom - sourceTop,
                    0, sourceTop * scale, target.width, (sourceBottom - sourceTop) * scale);
  context.restore();
}

// The canvas takes the size of its box in device pixels (the page's style
// makes the box the largest 4:3 one the window holds), so that the browser
// shows it one to one. Where the browser cannot say the box's size in device
// pixels, its size in CSS pixels times the pixel ratio, rounded, stands in.
function fitTo(width, height) {
  width = Math.round(width);
  height = Math.round(height);
  if (width <= 0 || height <= 0) return;  // not shown
  if (canvas.width === width && canvas.height === height) return;
  canvas.width = width;
  canvas.height = height;
  drawCanvas(0, picture.height);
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

function drawCanvas(firstRow, endRow) {
  drawScaled(canvasContext, canvas, repeated, repeatedContext, firstRow, endRow);
}

// The rows of the picture that changed: the canvases keep the others. A
// picture of a new size is sent whole.
export function drawRows(rgba, width, height, firstRow, rowCount) {
  if (picture.width !== width || picture.height !== height) {
    picture.width = width;
    picture.height = height;
    repeated.width = 0;  // made again at the new size, and drawn whole
  }
  pictureContext.putImageData(
    new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length), width, rowCount),
    0, firstRow);
  drawCanvas(firstRow, firstRow + rowCount);
}

// A screenshot: the picture as the default recording has it (960x720,
// scaled as on the page), saved through the browser's downloads as
// undertow-0001.png, undertow-0002.png, ... (the browser renames a file
// whose name is taken rather than replace it). Returns the name, or null
// when there is no picture.
let screenshots = 0;
export function saveScreenshot() {
  if (!picture.width) return null;
  const shot = document.createElement('canvas');
  shot.width = 960;
  shot.height = 720;
  const shotRepeated = document.createElement('canvas');
  drawScaled(shot.getContext('2d', {alpha: false}), shot, shotRepeated,
             shotRepeated.getContext('2d', {alpha: false}));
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
