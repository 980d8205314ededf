// The canvas: the composed VGA picture the program hands over, shown while
// the adapter is in a graphics mode (the text screen otherwise), and the
// page's fullscreen.

const canvas = document.getElementById('canvas');
const text = document.getElementById('text');
const screen = document.getElementById('screen');
// Opaque: the compositor need not blend the picture with the page. Not
// desynchronized: that hint would spare the main thread the page's frame
// for each picture (some 0.3 ms), but where the browser then draws the
// canvas straight into the front buffer the picture can tear.
const canvasContext = canvas.getContext('2d', {alpha: false});

export {canvas};

export function showGraphics(graphics) {
  canvas.style.display = graphics ? 'block' : 'none';
  text.style.display = graphics ? 'none' : 'block';
  document.body.classList.toggle('graphics', graphics);
}

export function graphicsShown() {
  return canvas.style.display === 'block';
}

// The rows of the picture that changed: the canvas keeps the others. A
// canvas given a new size is cleared, and the program then sends the whole
// picture.
export function drawRows(rgba, width, height, firstRow, rowCount) {
  if (canvas.width !== width || canvas.height !== height) {
    canvas.width = width;
    canvas.height = height;
  }
  canvasContext.putImageData(
    new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length), width, rowCount),
    0, firstRow);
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

// The bar over the picture shows while the mouse moves, and for 2 s after.
let pointingTimer = 0;
document.addEventListener('pointermove', (event) => {
  if (event.pointerType !== 'mouse') return;
  document.body.classList.add('pointing');
  clearTimeout(pointingTimer);
  pointingTimer = setTimeout(() => document.body.classList.remove('pointing'), 2000);
});
