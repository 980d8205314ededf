// The picture repeated a whole number of times each way into a canvas, for
// the browser's compositor to shrink into the box with its smooth filter.
// Used where the canvas is drawn: in canvas-worker.js, or on the page's main
// thread where the canvas cannot be handed to a worker (canvas.js).
//
// The picture is kept at its own size (328x480 in the show) in a canvas of
// its own; the target canvas holds it repeated the fewest whole times that
// reach the box's size in device pixels (nearest-pixel). Shrinking by less
// than half, the compositor's filter mixes only the two repeated pixels on
// either side of an edge, so every column and every scanline keeps the same
// share of the box. Only the band of rows that changed is repeated again.

// How many times a picture of `pictureWidth` x `pictureHeight` is repeated
// across and down to reach a box of `width` x `height` device pixels: the
// fewest whole times.
export function repeats(pictureWidth, pictureHeight, width, height) {
  return [Math.max(1, Math.ceil(width / pictureWidth)), Math.max(1, Math.ceil(height / pictureHeight))];
}

// The rows [firstRow, endRow) of `picture` repeated into `context`, whose
// canvas is the picture's size times `across` x `down`.
export function drawRepeated(context, picture, across, down, firstRow = 0, endRow = picture.height) {
  context.imageSmoothingEnabled = false;
  context.drawImage(picture, 0, firstRow, picture.width, endRow - firstRow,
                    0, firstRow * down, picture.width * across, (endRow - firstRow) * down);
}

export class RepeatedCanvas {
  // `target`: the canvas shown (an element or a worker's OffscreenCanvas);
  // `picture`: a canvas of the same kind for the picture at its own size.
  constructor(target, picture) {
    this.target = target;
    // Opaque: the compositor need not blend the picture with the page. Not
    // desynchronized: that hint would spare the page's main thread its frame
    // for each picture, but where the browser then draws the canvas straight
    // into the front buffer the picture can tear.
    this.targetContext = target.getContext('2d', {alpha: false});
    this.picture = picture;
    this.pictureContext = picture.getContext('2d', {alpha: false});
    this.boxWidth = 0;
    this.boxHeight = 0;
  }

  // The box's size in device pixels: the target is drawn whole again.
  fit(width, height) {
    if (width <= 0 || height <= 0) return;  // not shown
    this.boxWidth = width;
    this.boxHeight = height;
    this.draw(0, this.picture.height);
  }

  // The rows of the picture that changed (RGBA, `rowCount` rows from
  // `firstRow` of a `width` x `height` picture): the canvases keep the
  // others. A picture of a new size is sent whole.
  putRows(rgba, width, height, firstRow, rowCount) {
    if (this.picture.width !== width || this.picture.height !== height) {
      this.picture.width = width;
      this.picture.height = height;
      this.target.width = 0;  // made again at the new size, and drawn whole
    }
    this.pictureContext.putImageData(
      new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, rgba.length), width, rowCount),
      0, firstRow);
    this.draw(firstRow, firstRow + rowCount);
  }

  // The target at the repeated size for the box (cleared and drawn whole
  // when that changes), then the rows [firstRow, endRow) repeated into it.
  draw(firstRow, endRow) {
    const picture = this.picture;
    if (!picture.width || !this.boxWidth) return;
    const [across, down] = repeats(picture.width, picture.height, this.boxWidth, this.boxHeight);
    if (this.target.width !== picture.width * across || this.target.height !== picture.height * down) {
      this.target.width = picture.width * across;
      this.target.height = picture.height * down;
      firstRow = 0;
      endRow = picture.height;
    }
    drawRepeated(this.targetContext, picture, across, down, firstRow, endRow);
  }
}
