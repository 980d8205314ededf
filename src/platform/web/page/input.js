// Keys, taps and clicks, as the bytes a terminal would send the program.
//
// Keys: the arrows as ESC [ A..D, Enter as CR, Esc, Backspace and the
// printable characters; Tab is the page's own (it moves the focus), and a
// key pressed on a focused control of the page (the fullscreen button) is
// that control's.
//
// Taps and clicks work the set-up as its keys do: on the highlighted line,
// the left half of its "< choice >" goes back a choice and the right half
// on; another line becomes the highlighted one; a key the set-up's hint line
// names ("Enter: accept") is pressed when its phrase is tapped; the touch
// bar's buttons are the keys themselves. A tap on the picture ends the show
// as a key does (a click does not: a double-click is fullscreen), and once a
// run has ended a tap or click starts the demo again.

export const keyBytes = {
  ArrowUp: [0x1b, 0x5b, 0x41], ArrowDown: [0x1b, 0x5b, 0x42],
  ArrowRight: [0x1b, 0x5b, 0x43], ArrowLeft: [0x1b, 0x5b, 0x44],
  Enter: [13], Escape: [27], Backspace: [8],
};

// The key a phrase of the set-up's hints names, by its first word.
const kHintKeys = [['Up/Down', 'ArrowDown'], ['Left/Right', 'ArrowRight'], ['Enter', 'Enter'], ['Esc', 'Escape']];

// The phrase of `line` (phrases are set apart by three spaces) at `column`.
function phraseAt(line, column) {
  let start = 0;
  for (const phrase of line.split('   ')) {
    const end = start + phrase.length;
    if (column >= start && column < end) return phrase.trim();
    start = end + 3;
  }
  return '';
}

// `control` is {screen, pressKeys(bytes), running(), startAgain()}.
export function installInput(control) {
  const {screen} = control;
  const textElement = document.getElementById('text');
  const canvas = document.getElementById('canvas');

  document.addEventListener('keydown', (event) => {
    if (event.ctrlKey || event.altKey || event.metaKey) return;
    const onControl = event.target instanceof Element && event.target.closest('button, a');
    if (onControl && (event.key === 'Enter' || event.key === ' ')) return;
    let bytes = keyBytes[event.key];
    if (!bytes && event.key.length === 1) bytes = [event.key.charCodeAt(0) & 0xff];
    if (!bytes) return;
    event.preventDefault();
    if (control.running()) control.pressKeys(bytes);
    else control.startAgain();
  });

  // The next drawing of the text screen.
  const drawn = () => new Promise((resolve) => screen.afterDraw(resolve));

  // Moves the highlight to the menu line drawn on `row`, a key at a time.
  let moving = false;
  async function highlightRow(row) {
    if (moving) return;
    moving = true;
    try {
      for (let step = 0; step < 8 && control.running(); step++) {
        const marked = screen.markedRows();
        if (!marked || (row >= marked[0] && row <= marked[1])) return;
        control.pressKeys(keyBytes[row < marked[0] ? 'ArrowUp' : 'ArrowDown']);
        await drawn();
        const now = screen.markedRows();
        // Past the row, or round the menu's end: not a menu line.
        if (!now || (row < marked[0]) !== (row < now[0]) || (row < marked[0] ? now[0] > marked[0] : now[0] < marked[0])) return;
      }
    } finally {
      moving = false;
    }
  }

  function tapText(x, y) {
    const marked = screen.markedRows();
    const cell = screen.cellAt(x, y);
    if (!marked || !cell) return;
    const line = screen.rowText(cell.row);
    if (cell.row >= marked[0] && cell.row <= marked[1]) {
      // The choice of the highlighted line: the "<" side goes back.
      let text = '';
      for (let r = marked[0]; r <= marked[1]; r++) text += screen.rowText(r);
      const open = text.indexOf('<');
      const close = text.lastIndexOf('>');
      const column = (cell.row - marked[0]) * line.length + cell.column;
      const back = open >= 0 && close > open && column < (open + close) / 2;
      control.pressKeys(keyBytes[back ? 'ArrowLeft' : 'ArrowRight']);
      return;
    }
    const phrase = phraseAt(line, cell.column);
    for (const [name, key] of kHintKeys) {
      if (phrase.startsWith(name + ':')) {
        control.pressKeys(keyBytes[key]);
        return;
      }
    }
    if (line.trim()) highlightRow(cell.row);
  }

  // A tap is a click that a touch or a pen began; either is a user's
  // gesture, which lets the sound start.
  let pointerKind = 'mouse';
  document.addEventListener('pointerdown', (event) => {
    pointerKind = event.pointerType || 'mouse';
    if (pointerKind !== 'mouse') document.body.classList.add('touched');
  }, true);
  function onTap(element, handler) {
    element.addEventListener('click', (event) => handler(event, pointerKind !== 'mouse'));
  }
  onTap(document, (event, touch) => {
    if (event.target instanceof Element && event.target.closest('button, a')) return;
    if (!control.running()) control.startAgain();
    else if (textElement.contains(event.target)) tapText(event.clientX, event.clientY);
    else if (event.target === canvas && touch) control.pressKeys([0x20]);
  });
  for (const button of document.querySelectorAll('#keys button')) {
    button.addEventListener('click', (event) => {
      const bytes = keyBytes[button.dataset.key];
      if (control.running()) control.pressKeys(bytes);
      else control.startAgain();
      if (event.detail > 0) button.blur();
    });
  }
}
