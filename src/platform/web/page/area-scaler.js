// The picture scaled by area on the GPU (WebGL 2): each pixel of the canvas
// is the mean of the picture over the part of it the pixel covers, so every
// column and every scanline of the picture gets the same share of the box,
// and only a pixel on the edge between two different picture pixels mixes
// them. The picture lives in a texture that takes only the rows that changed.

const kVertexShader = `#version 300 es
void main() {
  // One triangle over the whole canvas.
  vec2 corner = vec2(float((gl_VertexID & 1) << 2), float((gl_VertexID & 2) << 1)) - 1.0;
  gl_Position = vec4(corner, 0.0, 1.0);
}`;

const kFragmentShader = `#version 300 es
precision highp float;
precision highp int;
uniform highp sampler2D picture;
uniform vec2 source;  // the picture's size
uniform vec2 target;  // the canvas's
out vec4 colour;
void main() {
  // This pixel, counted from the top left, and the span of the picture it covers.
  vec2 pixel = vec2(floor(gl_FragCoord.x), target.y - 1.0 - floor(gl_FragCoord.y));
  vec2 scale = source / target;
  vec2 begin = pixel * scale;
  vec2 end = begin + scale;
  ivec2 first = ivec2(floor(begin));
  ivec2 last = min(ivec2(ceil(end)) - 1, ivec2(source) - 1);
  vec3 sum = vec3(0.0);
  float total = 0.0;
  for (int y = first.y; y <= last.y && y < first.y + 8; ++y) {
    float wy = min(end.y, float(y + 1)) - max(begin.y, float(y));
    for (int x = first.x; x <= last.x && x < first.x + 8; ++x) {
      float w = (min(end.x, float(x + 1)) - max(begin.x, float(x))) * wy;
      sum += texelFetch(picture, ivec2(x, y), 0).rgb * w;
      total += w;
    }
  }
  colour = vec4(sum / total, 1.0);
}`;

export class AreaScaler {
  // Null when the browser has no WebGL 2 for `canvas`.
  static on(canvas) {
    const gl = canvas.getContext('webgl2', {alpha: false, antialias: false, depth: false, stencil: false,
                                            premultipliedAlpha: false, preserveDrawingBuffer: true});
    return gl ? new AreaScaler(gl) : null;
  }

  constructor(gl) {
    this.gl = gl;
    const program = gl.createProgram();
    for (const [type, text] of [[gl.VERTEX_SHADER, kVertexShader], [gl.FRAGMENT_SHADER, kFragmentShader]]) {
      const shader = gl.createShader(type);
      gl.shaderSource(shader, text);
      gl.compileShader(shader);
      gl.attachShader(program, shader);
    }
    gl.linkProgram(program);
    gl.useProgram(program);
    this.source = gl.getUniformLocation(program, 'source');
    this.target = gl.getUniformLocation(program, 'target');
    this.texture = gl.createTexture();
    gl.bindTexture(gl.TEXTURE_2D, this.texture);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    this.width = 0;
    this.height = 0;
  }

  // The picture's rows [firstRow, firstRow + rowCount) as RGBA bytes; a new
  // size makes the texture again (the rows sent then are the whole picture).
  updateRows(rgba, width, height, firstRow, rowCount) {
    const gl = this.gl;
    if (width !== this.width || height !== this.height) {
      this.width = width;
      this.height = height;
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, width, height, 0, gl.RGBA, gl.UNSIGNED_BYTE, null);
    }
    gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, firstRow, width, rowCount, gl.RGBA, gl.UNSIGNED_BYTE, rgba);
  }

  // The whole picture from a canvas (or an image) of its size.
  updateFrom(image) {
    const gl = this.gl;
    this.width = image.width;
    this.height = image.height;
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, gl.RGBA, gl.UNSIGNED_BYTE, image);
  }

  draw() {
    const gl = this.gl;
    if (!this.width) return;
    gl.viewport(0, 0, gl.drawingBufferWidth, gl.drawingBufferHeight);
    gl.uniform2f(this.source, this.width, this.height);
    gl.uniform2f(this.target, gl.drawingBufferWidth, gl.drawingBufferHeight);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
  }
}
