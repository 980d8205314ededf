// The text screen: an 80x25 terminal for what the program prints. It reads
// the few control sequences the program writes (cursor position, clear,
// inverse on and off) and is drawn once per animation frame, however much
// was written.
//
// Each line of the screen is one element holding one text node, so that the
// screen reads as text. The inverse cells of a line (the set-up's highlighted
// line) are not a node of their own: the line is marked (aria-current) and
// an overlay drawn with CSS over those cells inverts them. What changed is
// said through a live region: the marked line when it moves or changes,
// else the lines that changed.
//
// The page's own note (why there is no sound) is drawn over the last row and
// kept apart from what the program wrote there: when the note goes, the row
// shows the program's text again, or nothing, as the terminal would.

export const COLUMNS = 80;
export const ROWS = 25;

function blankRow() {
  const row = [];
  for (let c = 0; c < COLUMNS; c++) row.push({ch: ' ', inverse: false});
  return row;
}

// A row's text, and the first and last inverse cells (-1 when none).
function rowText(row) {
  let text = '';
  let first = -1;
  let last = -1;
  row.forEach((cell, c) => {
    text += cell.ch;
    if (cell.inverse) {
      if (first < 0) first = c;
      last = c;
    }
  });
  return {text, first, last};
}

export class TextScreen {
  // `element` holds the lines; `said` is the live region; `onDrawn(text)` is
  // called with the screen's text after each drawing.
  constructor(element, said, onDrawn) {
    this.element = element;
    this.said = said;
    this.onDrawn = onDrawn;
    this.lines = [];
    for (let r = 0; r < ROWS; r++) {
      const line = document.createElement('div');
      line.className = 'line';
      line.appendChild(document.createTextNode(''));
      element.appendChild(line);
      this.lines.push({element: line, text: '', first: -1, last: -1});
    }
    this.escape = null;  // the control sequence being read
    this.pending = false;
    this.lastSaid = '';
    this.drawWaiters = [];
    this.noteRow = null;  // the note's cells over the last row, while it holds
    this.clear();
  }
  clear() {
    this.cells = [];
    for (let r = 0; r < ROWS; r++) this.cells.push(blankRow());
    this.row = 0;
    this.column = 0;
    this.inverse = false;
  }
  newLine() {
    if (++this.row >= ROWS) {
      this.cells.shift();
      this.cells.push(blankRow());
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
  // A line the page keeps on the screen's last row while it holds (null:
  // none), over whatever the program writes, clears or scrolls there.
  setNote(line) {
    if (line) {
      this.noteRow = blankRow();
      [...line.slice(0, COLUMNS)].forEach((ch, c) => { this.noteRow[c] = {ch, inverse: false}; });
    } else {
      this.noteRow = null;
    }
    this.render();
  }
  // The cells shown on row `r`: the program's, or the note's on the last row.
  shownRow(r) {
    return r === ROWS - 1 && this.noteRow ? this.noteRow : this.cells[r];
  }
  shownRows() {
    return this.cells.map((row, r) => this.shownRow(r));
  }
  // A line of the page's own (not the program's), on a line of its own.
  writeLine(text) {
    if (this.column > 0) this.write(10);
    this.write(13);
    for (const byte of new TextEncoder().encode(text + '\r\n')) this.write(byte);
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
  render() {
    if (this.pending) return;
    this.pending = true;
    requestAnimationFrame(() => {
      this.pending = false;
      this.draw();
    });
  }
  draw() {
    const changed = [];
    let marked = null;
    this.shownRows().forEach((row, r) => {
      const now = rowText(row);
      const line = this.lines[r];
      if (now.first >= 0) marked = now.text.trim();
      if (now.text === line.text && now.first === line.first && now.last === line.last) return;
      if (now.text !== line.text) {
        line.element.firstChild.data = now.text;
        if (now.text.trim()) changed.push(now.text.trim());
      }
      if (now.first >= 0) {
        line.element.setAttribute('aria-current', 'true');
        line.element.style.setProperty('--from', now.first);
        line.element.style.setProperty('--cells', now.last - now.first + 1);
      } else {
        line.element.removeAttribute('aria-current');
      }
      Object.assign(line, now);
    });
    const say = marked !== null ? marked : changed.join('\n');
    if (say && say !== this.lastSaid) {
      this.said.textContent = say;
      this.lastSaid = say;
    }
    if (this.onDrawn) this.onDrawn(this.text());
    for (const waiter of this.drawWaiters.splice(0)) waiter();
  }
  // Calls `fn` after the next drawing.
  afterDraw(fn) {
    this.drawWaiters.push(fn);
    this.render();
  }
  text() {
    return this.shownRows().map((row) => row.map((c) => c.ch).join('').trimEnd()).join('\n');
  }
  // The row and column of the cell at client coordinates (x, y), or null.
  // A line may be drawn on more than one row of the page (a narrow window
  // wraps them): the column is the character's under the point.
  cellAt(x, y) {
    for (let r = 0; r < ROWS; r++) {
      const box = this.lines[r].element.getBoundingClientRect();
      if (y < box.top || y >= box.bottom) continue;
      const node = this.lines[r].element.firstChild;
      let column = 0;
      if (document.caretPositionFromPoint) {
        const at = document.caretPositionFromPoint(x, y);
        if (at && at.offsetNode === node) column = at.offset;
      } else if (document.caretRangeFromPoint) {
        const at = document.caretRangeFromPoint(x, y);
        if (at && at.startContainer === node) column = at.startOffset;
      }
      return {row: r, column};
    }
    return null;
  }
  // The rows of the marked (highlighted) line: [first, last], or null.
  markedRows() {
    let first = -1;
    let last = -1;
    this.shownRows().forEach((row, r) => {
      if (row.some((c) => c.inverse)) {
        if (first < 0) first = r;
        last = r;
      }
    });
    return first < 0 ? null : [first, last];
  }
  rowText(r) {
    return rowText(this.shownRow(r)).text;
  }
}
