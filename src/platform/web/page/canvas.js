// The canvas: the composed VGA picture the program hands over, shown while
// the adapter is in a graphics mode (the text screen otherwise), the page's
// fullscreen and its screenshots.
//
// The picture is kept at its own size (328x480 in the show) in a canvas of
// its own, and reaches the box in two steps: the canvas on the page holds it
// repeated a whole number of times each way (nearest-pixel, the fewest that
// reach the box's size in device pixels), and the browser's compositor
// shrinks that to the box with its smooth filter, off the page's main
// thread. Shrinking by less than half, the filter mixes only the two
// repeated pixels on either side of an edge, so every column and every
// scanline keeps the same share of the box, as in the window and the
// recordings (which scale by area). Only the band of rows that changed is
// repeated again.

const canvas = document.getElementById('canvas');
const text = document.getElementById('text');
const screen = document.getElementById('screen');
// Opaque: the compositor need not blend the picture with the page. Not
// desynchronized: that hint would spare the main thread the page's frame
// for each picture (some 0.3 ms), but where the browser then draws the
// canvas straight into the front buffer the picture can tear.
const canvasContext = canvas.getContext('2d', {alpha: false});
// The picture at its own size.
const picture = document.createElement('canvas');
const pictureContext = picture.getContext('2d', {alpha: false});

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

// How many times the picture is repeated across and down to reach a box of
// `width` x `height` pixels: the fewest whole times.
function repeats(width, height) {
  return [Math.max(1, Math.ceil(width / picture.width)), Math.max(1, Math.ceil(height / picture.height))];
}

// The picture's rows [firstRow, endRow) repeated into `context`, whose
// canvas is the picture's size times `across` x `down`.
function drawRepeated(context, across, down, firstRow = 0, endRow = picture.height) {
  context.imageSmoothingEnabled = false;
  context.drawImage(picture, 0, firstRow, picture.width, endRow - firstRow,
                    0, firstRow * down, picture.width * across, (endRow - firstRow) * down);
}

// The picture scaled to the size of `target` in both steps on a 2D canvas
// (for a screenshot, which no compositor draws).
function drawScaled(target) {
  const [across, down] = repeats(target.width, target.height);
  const into = document.createElement('canvas');
  into.width = picture.width * across;
  into.height = picture.height * down;
  drawRepeated(into.getContext('2d', {alpha: false}), across, down);
  const context = target.getContext('2d', {alpha: false});
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'low';
  context.drawImage(into, 0, 0, target.width, target.height);
}

// The box's size in device pixels (the page's style makes it the largest
// 4:3 box the window holds), as the browser lays it out; where it cannot say
// that, the size in CSS pixels times the pixel ratio stands in.
let boxWidth = 0;
let boxHeight = 0;
function fitTo(width, height) {
  if (width <= 0 || height <= 0) return;  // not shown
  boxWidth = width;
  boxHeight = height;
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

// The canvas at the repeated size for the box (cleared and drawn whole when
// that changes), then the rows [firstRow, endRow) repeated into it.
function drawCanvas(firstRow, endRow) {
  if (!picture.width || !boxWidth) return;
  const [across, down] = repeats(boxWidth, boxHeight);
  if (canvas.width !== picture.width * across || canvas.height !== picture.height * down) {
    canvas.width = picture.width * across;
    canvas.height = picture.height * down;
    firstRow = 0;
    endRow = picture.height;
  }
  drawRepeated(canvasContext, across, down, firstRow, endRow);
}

// The rows of the picture that changed: the canvases keep the others. A
// picture of a new size is sent whole.
export function drawRows(rgba, width, height, firstRow, rowCount) {
  if (picture.width !== width || picture.height !== height) {
    picture.width = width;
    picture.height = height;
    canvas.width = 0;  // made again at the new size, and drawn whole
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
  drawScaled(shot);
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
