// The worker that draws the page's canvas (canvas.js hands it the canvas
// with transferControlToOffscreen): it repeats the picture into the canvas,
// and the browser puts what it drew on the screen without the page's main
// thread, which runs the program. Messages from the page:
//   {canvas}: the canvas to draw, once, before the others;
//   {boxWidth, boxHeight}: the box's size in device pixels;
//   {rgba, width, height, firstRow, rowCount}: rows of the picture that
//       changed (rgba: their RGBA bytes, transferred).
// It answers {ready: true} once it runs, or {ready: false} where a worker
// has no 2D OffscreenCanvas to draw with.

import {RepeatedCanvas} from './repeated-canvas.js';

let drawn = null;

self.onmessage = ({data}) => {
  if (data.canvas) {
    drawn = new RepeatedCanvas(data.canvas, new OffscreenCanvas(0, 0));
  } else if (data.boxWidth !== undefined) {
    drawn.fit(data.boxWidth, data.boxHeight);
  } else if (data.rgba) {
    drawn.putRows(data.rgba, data.width, data.height, data.firstRow, data.rowCount);
  }
};
// Only then does the page hand over its canvas.
let drawable = false;
try {
  drawable = typeof OffscreenCanvas === 'function' && new OffscreenCanvas(1, 1).getContext('2d') !== null;
} catch {
  drawable = false;
}
self.postMessage({ready: drawable});
