// Browser tests of the web page (build/web/): Debian's chromium, headless,
// driven by puppeteer-core, on a local HTTP server at 127.0.0.1 that the test
// starts and stops. The native demo gives the reference traces.
//
//   node tests/web/web_test.js --demo build/default/src/demo --content build/default/content
//       [--web build/web] [--corpus DIR] [--screenshot FILE.png]
//
// Cases run in order; each prints "ok" or "FAIL" with the reason, and the
// exit status is 1 when any failed.
'use strict';

const {spawnSync} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {startServer, launchBrowser, option} = require('./harness');
const {pageCases} = require('./web_page_cases');

const root = path.resolve(__dirname, '..', '..');
const demoBinary = path.resolve(option('--demo', path.join(root, 'build/default/src/demo')));
const contentDir = path.resolve(option('--content', path.join(root, 'build/default/content')));
const webDir = path.resolve(option('--web', path.join(root, 'build/web')));
const corpusDir = path.resolve(option('--corpus', process.env.DEMO_CORPUS_DIR || path.join(root, '..', 'shared', 'corpus')));
const screenshotPath = option('--screenshot', null);
const only = option('--only', null);  // run the cases whose name holds this

// Two real songs of the corpus, each with the default pictures, for a minute
// of demo time: they need not reach the demo's end point.
const kCorpusSongs = ['clanbeat.xm', 'walk.xm'];
const kCorpusLimitSeconds = '60';

// --- fixtures -------------------------------------------------------------

const siteDir = fs.mkdtempSync(path.join(os.tmpdir(), 'demo-web-'));

function copyFolder(from, to) {
  fs.mkdirSync(to, {recursive: true});
  for (const entry of fs.readdirSync(from, {withFileTypes: true})) {
    const source = path.join(from, entry.name);
    const target = path.join(to, entry.name);
    if (entry.isDirectory()) copyFolder(source, target);
    else fs.copyFileSync(source, target);
  }
}

function writeFileList(folder) {
  const names = [];
  (function walk(prefix) {
    for (const entry of fs.readdirSync(path.join(folder, prefix), {withFileTypes: true})) {
      const name = prefix ? prefix + '/' + entry.name : entry.name;
      if (entry.isDirectory()) walk(name);
      else if (name !== 'files.txt') names.push(name);
    }
  })('');
  fs.writeFileSync(path.join(folder, 'files.txt'), names.sort().join('\n') + '\n');
}

// A content folder under the site: the default pictures, and `song` as DEMO.XM.
function contentWithSong(name, songBytes) {
  const folder = path.join(siteDir, name);
  fs.mkdirSync(folder, {recursive: true});
  copyFolder(path.join(contentDir, 'img'), path.join(folder, 'img'));
  fs.writeFileSync(path.join(folder, 'DEMO.XM'), songBytes);
  writeFileList(folder);
  return folder;
}

// A 320x200 GIF of one-pixel columns and rows: a checkerboard of palette
// entries 0 (black) and 3 (white), entries 1 and 2 black too, so that the
// border's timing colours (0 to 2) stay black. Its LZW codes stay 3 bits
// wide: a clear code before every second pixel keeps the table from growing.
function checkerboardGif() {
  const width = 320;
  const height = 200;
  const bytes = [...Buffer.from('GIF87a'), width & 255, width >> 8, height & 255, height >> 8, 0x81, 0, 0];
  bytes.push(0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255);  // 4 colours: black, black, black, white
  bytes.push(0x2C, 0, 0, 0, 0, width & 255, width >> 8, height & 255, height >> 8, 0, 2);
  const codes = [];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      if ((y * width + x) % 2 === 0) codes.push(4);  // clear
      codes.push((x + y) % 2 ? 3 : 0);
    }
  }
  codes.push(5);  // end of information
  const packed = [];
  let bits = 0;
  let count = 0;
  for (const code of codes) {
    bits |= code << count;
    count += 3;
    while (count >= 8) {
      packed.push(bits & 255);
      bits >>= 8;
      count -= 8;
    }
  }
  if (count > 0) packed.push(bits & 255);
  for (let i = 0; i < packed.length; i += 255) {
    const block = packed.slice(i, i + 255);
    bytes.push(block.length, ...block);
  }
  bytes.push(0, 0x3B);
  return Buffer.from(bytes);
}

// A content folder under the site: the default song and pictures, with the
// title picture `gif`.
function contentWithTitle(name, gif) {
  const folder = path.join(siteDir, name);
  fs.mkdirSync(folder, {recursive: true});
  copyFolder(path.join(contentDir, 'img'), path.join(folder, 'img'));
  fs.copyFileSync(path.join(contentDir, 'DEMO.XM'), path.join(folder, 'DEMO.XM'));
  fs.writeFileSync(path.join(folder, 'img', 'isologo.gif'), gif);
  writeFileList(folder);
  return folder;
}

// The native trace of an offline run in `folder`.
function nativeTrace(folder, limitSeconds) {
  const tracePath = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'demo-trace-')), 't.tsv');
  const args = ['--offline', '--trace', tracePath];
  if (limitSeconds) args.push('--limit', limitSeconds);
  const result = spawnSync(demoBinary, args, {cwd: folder, input: '\r'});
  if (result.status !== 0) throw new Error(`native demo ended with ${result.status}: ${result.stderr}`);
  return fs.readFileSync(tracePath, 'utf8');
}

// --- the cases ------------------------------------------------------------

function firstDifference(expected, actual) {
  const a = expected.split('\n');
  const b = actual.split('\n');
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if (a[i] !== b[i]) return `line ${i + 1}: native ${JSON.stringify(a[i])}, page ${JSON.stringify(b[i])}`;
  }
  return 'none';
}

async function offlineRun(page, base, query) {
  await page.goto(`${base}/?offline&trace${query}`);
  await page.waitForFunction(() => window.demoResult !== undefined, {timeout: 0, polling: 200});
  return page.evaluate(() => window.demoResult);
}

// How much of the picture `gifUrl` the page's picture canvas holds as it is:
// it holds the monitor's frame (border around the 320x200 picture, each row on
// two scanlines); the picture's place is found by trying every offset on a
// sample of its pixels. Returns the share of sampled pixels that match.
async function canvasShowsPicture(page, gifUrl) {
  return page.evaluate(async (url) => {
    const bitmap = await createImageBitmap(await (await fetch(url)).blob());
    const work = new OffscreenCanvas(bitmap.width, bitmap.height);
    const workContext = work.getContext('2d');
    workContext.drawImage(bitmap, 0, 0);
    const picture = workContext.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const canvas = window.demoPage.picture;
    const shown = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const samples = [];
    for (let i = 0; i < 600; i++) {
      samples.push([(i * 7919) % bitmap.width, (i * 104729) % bitmap.height]);
    }
    // The DAC holds 6 bits a colour: the picture's 8-bit colour loses its low bits.
    const close = (p, q) => Math.abs(p - q) <= 4;
    let best = 0;
    for (let oy = 0; oy + bitmap.height * 2 <= canvas.height; oy++) {
      for (let ox = 0; ox + bitmap.width <= canvas.width; ox++) {
        let match = 0;
        for (const [x, y] of samples) {
          const p = (y * bitmap.width + x) * 4;
          const q = ((oy + y * 2) * canvas.width + ox + x) * 4;
          if (close(picture[p], shown[q]) && close(picture[p + 1], shown[q + 1]) && close(picture[p + 2], shown[q + 2])) match++;
        }
        best = Math.max(best, match / samples.length);
      }
    }
    return best;
  }, gifUrl);
}

const textOf = (page) => page.evaluate(() => window.demoTextScreen());

// The box `selector` is drawn in and the window's size, in CSS pixels.
function shownBox(page, selector) {
  return page.evaluate((s) => {
    const r = document.querySelector(s).getBoundingClientRect();
    return {left: r.left, top: r.top, width: r.width, height: r.height, window: [innerWidth, innerHeight]};
  }, selector);
}

// What is wrong with `box` as the largest 4:3 box the window holds, in its
// middle (to a pixel's rounding); null when nothing.
function notLargestCentred43(box) {
  const [width, height] = box.window;
  const shape = `${box.width.toFixed(1)}x${box.height.toFixed(1)} at ${box.left.toFixed(1)},${box.top.toFixed(1)} in ${width}x${height}`;
  if (Math.abs(box.width * 3 - box.height * 4) > 4) return `the box ${shape} is not 4:3`;
  if (box.width > width + 1 || box.height > height + 1) return `the box ${shape} does not fit the window`;
  if (box.width < width - 1 && box.height < height - 1) return `the box ${shape} is not the largest that fits`;
  if (Math.abs(box.left - (width - box.width) / 2) > 1 || Math.abs(box.top - (height - box.height) / 2) > 1) {
    return `the box ${shape} is not in the middle of the window`;
  }
  return null;
}

// Even pixels on the page's canvas: a line through the middle of a scanline
// (across) and of a picture column (down) of the black-and-white picture is
// walked pixel by pixel, and each run of equal picture pixels gets the
// canvas pixels it covers, a mixed pixel counting for both neighbours by its
// brightness. Returns the largest miss, in canvas pixels, of a run's share
// against its length times the scale (nearest-pixel scaling at an odd ratio
// misses by about half a pixel), with where it is.
async function worstFootprint(page) {
  // What the page shows of the canvas: a screenshot of its box (the browser
  // scales the canvas into it).
  const box = await shownBox(page, '#canvas');
  const clip = {x: Math.ceil(box.left), y: Math.ceil(box.top),
                width: Math.floor(box.left + box.width) - Math.ceil(box.left),
                height: Math.floor(box.top + box.height) - Math.ceil(box.top)};
  const shot = await page.screenshot({clip, encoding: 'base64'});
  return page.evaluate(async (png) => {
    const picture = window.demoPage.picture;
    const source = picture.getContext('2d').getImageData(0, 0, picture.width, picture.height).data;
    const bitmap = await createImageBitmap(await (await fetch('data:image/png;base64,' + png)).blob());
    const copy = new OffscreenCanvas(bitmap.width, bitmap.height);
    const copyContext = copy.getContext('2d');
    copyContext.drawImage(bitmap, 0, 0);
    const shown = copyContext.getImageData(0, 0, bitmap.width, bitmap.height).data;
    const canvas = {width: bitmap.width, height: bitmap.height};
    // The first and last runs (the border, black) take the box's part pixels
    // at its edges: they are left out.
    const walk = (sourceLine, shownLine) => {
      const runs = [];
      for (const white of sourceLine) {
        if (runs.length && runs[runs.length - 1].white === white) runs[runs.length - 1].length++;
        else runs.push({white, length: 1, covered: 0});
      }
      runs.push({white: null, length: 0, covered: 0});
      let run = 0;
      for (const v of shownLine) {
        const own = runs[run].white ? v : 1 - v;
        runs[run].covered += own;
        if (own < 1 - 1e-9) {
          runs[run + 1].covered += 1 - own;
          if (run + 1 < runs.length - 1) run++;
        }
      }
      const scale = shownLine.length / sourceLine.length;
      let worst = {miss: 0, at: -1};
      runs.slice(1, -2).forEach((r, i) => {
        const miss = Math.abs(r.covered - r.length * scale);
        if (miss > worst.miss) worst = {miss, at: i + 1};
      });
      return worst;
    };
    const sy = picture.height >> 1;
    const oy = Math.floor((2 * sy + 1) * canvas.height / (2 * picture.height));
    const sourceRow = [];
    for (let x = 0; x < picture.width; x++) sourceRow.push(source[(sy * picture.width + x) * 4 + 1] > 127);
    const shownRow = [];
    for (let x = 0; x < canvas.width; x++) shownRow.push(shown[(oy * canvas.width + x) * 4 + 1] / 255);
    const sx = picture.width >> 1;
    const ox = Math.floor((2 * sx + 1) * canvas.width / (2 * picture.width));
    const sourceColumn = [];
    for (let y = 0; y < picture.height; y++) sourceColumn.push(source[(y * picture.width + sx) * 4 + 1] > 127);
    const shownColumn = [];
    for (let y = 0; y < canvas.height; y++) shownColumn.push(shown[(y * canvas.width + ox) * 4 + 1] / 255);
    const across = walk(sourceRow, shownRow);
    const down = walk(sourceColumn, shownColumn);
    return {across, down, canvas: [canvas.width, canvas.height], picture: [picture.width, picture.height]};
  }, shot);
}


// Window sizes for the page's layout: the picture's own shape, wider (bars
// left and right), taller (bars above and below), and a small window.
const kWindowSizes = [
  {width: 960, height: 720},
  {width: 1280, height: 600},
  {width: 500, height: 900},
  {width: 403, height: 211},
];

async function resizeWindow(page, size) {
  await page.setViewport(size);
  await page.waitForFunction((w, h) => innerWidth === w && innerHeight === h, {polling: 50, timeout: 10000},
                             size.width, size.height);
}

async function openSetUp(page, url) {
  await page.goto(url);
  await page.waitForFunction(() => window.demoTextScreen().includes('Sound set-up'), {polling: 100});
}

// From the set-up, Enter (unless `entered`: pressed already), then a second
// into the title scene; a string when the display could not be timed.
async function showTitle(page, {entered = false} = {}) {
  const loadingFrames = nativeTrace(contentDir, null).split('\n').filter((l) => l.includes('\tloading\t')).length;
  if (!entered) await page.keyboard.press('Enter');
  await page.waitForFunction((n) => window.demoState.frame >= n || window.demoTextScreen().includes('RUN IN DOS'),
                             {polling: 50, timeout: 60000}, loadingFrames + 60);
  if ((await textOf(page)).includes('RUN IN DOS')) return 'the display could not be timed ("RUN IN DOS")';
  return null;
}

// Whether the page comes to have `id` (null: none) as its fullscreen element.
async function cameToFullscreen(page, id) {
  try {
    await page.waitForFunction((want) => (document.fullscreenElement ? document.fullscreenElement.id : null) === want,
                               {polling: 50, timeout: 20000}, id);
    return true;
  } catch (e) {
    return false;
  }
}

// A user's content as dropped on the page, and the folder the page should make
// of it. A file is [name, source] with the source a path in the content
// folder; a folder is {folder: name, holds: [...]}. `files` drops File
// objects as a drop from a program without folder entries gives them;
// `entries` drops folder entries, as a file manager's drop gives them.
const kDropLimitSeconds = '16';  // the loading screen, the title and ihmis
const kDrops = [
  {
    name: 'dropped files: the song and pictures in any letter case, the pictures into img/',
    kind: 'files',
    dropped: [['demo.xm', 'DEMO.XM'], ['LOADING.GIF', 'img/loading.gif'], ['IsoLogo.Gif', 'img/isologo.gif']],
    folder: [['demo.xm', 'DEMO.XM'], ['img/LOADING.GIF', 'img/loading.gif'], ['img/IsoLogo.Gif', 'img/isologo.gif']],
  },
  {
    name: 'a dropped folder holding the song and IMG/ in mixed case, and a file the demo does not read',
    kind: 'entries',
    dropped: [{folder: 'My Demo', holds: [
      ['Demo.Xm', 'DEMO.XM'], ['read me.txt', 'img/aika0.gif'],
      {folder: 'IMG', holds: [['Loading.gif', 'img/loading.gif'], ['ISOLOGO.GIF', 'img/isologo.gif'],
                              ['soppa0.gif', 'img/soppa0.gif'], ['SOPPA1.GIF', 'img/soppa1.gif']]},
    ]}],
    folder: [['Demo.Xm', 'DEMO.XM'], ['read me.txt', 'img/aika0.gif'], ['IMG/Loading.gif', 'img/loading.gif'],
             ['IMG/ISOLOGO.GIF', 'img/isologo.gif'], ['IMG/soppa0.gif', 'img/soppa0.gif'],
             ['IMG/SOPPA1.GIF', 'img/soppa1.gif']],
  },
  {
    name: 'a dropped folder with the pictures beside the song: they go into img/',
    kind: 'entries',
    dropped: [{folder: 'stuff', holds: [['DEMO.XM', 'DEMO.XM'], ['isologo.gif', 'img/isologo.gif'],
                                        ['LOADING.gif', 'img/loading.gif']]}],
    folder: [['DEMO.XM', 'DEMO.XM'], ['img/isologo.gif', 'img/isologo.gif'], ['img/LOADING.gif', 'img/loading.gif']],
  },
  {
    name: 'a folder\'s contents dropped together: the song and its img folder',
    kind: 'entries',
    dropped: [['DEMO.xm', 'DEMO.XM'], {folder: 'img', holds: [['isologo.GIF', 'img/isologo.gif']]}],
    folder: [['DEMO.xm', 'DEMO.XM'], ['img/isologo.GIF', 'img/isologo.gif']],
  },
];

// Drops `dropped` (a kDrops list) on the page; the file sources are read
// from `sourceUrl`. For `entries`, the drop event carries DataTransferItems
// whose webkitGetAsEntry gives stand-ins of the browser's file and
// directory entries (a synthetic drop cannot carry a real folder); a
// directory's reader hands out its entries two at a time, then an empty
// batch, as a real one hands out a large folder in batches.
function dropOnPage(page, kind, dropped, sourceUrl) {
  return page.evaluate(async (kind, dropped, sourceUrl) => {
    const fileOf = async ([name, source]) => new File([await (await fetch(sourceUrl + '/' + source)).blob()], name);
    if (kind === 'files') {
      const transfer = new DataTransfer();
      for (const item of dropped) transfer.items.add(await fileOf(item));
      document.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer, bubbles: true, cancelable: true}));
      return;
    }
    function entryOf(item) {
      if (Array.isArray(item)) {
        return {isFile: true, isDirectory: false, name: item[0],
                file(resolve, reject) { fileOf(item).then(resolve, reject); }};
      }
      return {
        isFile: false, isDirectory: true, name: item.folder,
        createReader() {
          let next = 0;
          return {
            readEntries(resolve) {
              const batch = item.holds.slice(next, next + 2).map(entryOf);
              next += batch.length;
              setTimeout(() => resolve(batch), 0);
            },
          };
        },
      };
    }
    const items = dropped.map((item) => ({kind: 'file', webkitGetAsEntry: () => entryOf(item)}));
    const drop = new Event('drop', {bubbles: true, cancelable: true});
    Object.defineProperty(drop, 'dataTransfer', {value: {items, files: []}});
    document.dispatchEvent(drop);
  }, kind, dropped, sourceUrl);
}

const kCases = [
  {
    name: 'an offline run of the default content gives the native trace',
    async run(page, base) {
      const expected = nativeTrace(contentDir, null);
      const result = await offlineRun(page, base, '');
      if (result.status !== 0) return `status ${result.status}, console ${JSON.stringify(result.console)}`;
      if (result.trace !== expected) return 'traces differ at ' + firstDifference(expected, result.trace);
      return null;
    },
  },
  ...kCorpusSongs.map((song) => ({
    name: `an offline run of ${song} from the corpus gives the native trace`,
    skip: () => (fs.existsSync(path.join(corpusDir, 'xm', song)) ? null : `no ${path.join(corpusDir, 'xm', song)}`),
    async run(page, base) {
      const folder = contentWithSong('song-' + path.basename(song, '.xm'), fs.readFileSync(path.join(corpusDir, 'xm', song)));
      const expected = nativeTrace(folder, kCorpusLimitSeconds);
      const result = await offlineRun(page, base, `&limit=${kCorpusLimitSeconds}&content=${path.basename(folder)}`);
      if (result.status !== 0) return `status ${result.status}, console ${JSON.stringify(result.console)}`;
      if (result.trace !== expected) return 'traces differ at ' + firstDifference(expected, result.trace);
      return null;
    },
  })),
  {
    name: 'the arrow keys work the sound set-up',
    async run(page, base) {
      await page.goto(`${base}/`);
      await page.waitForFunction(() => window.demoTextScreen().includes('Sound set-up'), {polling: 100});
      for (const key of ['ArrowDown', 'ArrowRight', 'ArrowRight', 'ArrowLeft']) await page.keyboard.press(key);
      await page.waitForFunction(() => window.demoTextScreen().includes('< 44100 Hz >'), {polling: 100, timeout: 5000});
      return null;
    },
  },
  {
    name: 'Esc at the sound set-up leaves with "EXITED!"',
    async run(page, base) {
      await page.goto(`${base}/`);
      await page.waitForFunction(() => window.demoTextScreen().includes('Sound set-up'), {polling: 100});
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => window.demoResult !== undefined, {polling: 100});
      const result = await page.evaluate(() => window.demoResult);
      const text = await textOf(page);
      if (result.status !== 0) return `status ${result.status}`;
      if (!text.includes('EXITED!')) return 'the text screen shows ' + JSON.stringify(text) + ' console ' + JSON.stringify(result.console.slice(-200));
      return null;
    },
  },
  {
    name: 'a bad module shows the "MIDAS error" text with status 255, and a key starts again',
    async run(page, base) {
      contentWithSong('bad', Buffer.from('Extended Module: this is not a module at all'));
      await page.goto(`${base}/?content=bad`);
      await page.waitForFunction(() => window.demoTextScreen().includes('Sound set-up'), {polling: 100});
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.demoResult !== undefined, {polling: 100});
      const result = await page.evaluate(() => window.demoResult);
      const text = await textOf(page);
      if (result.status !== 255) return `status ${result.status}`;
      if (!text.includes('MIDAS error')) return 'the text screen shows ' + JSON.stringify(text);
      await page.keyboard.press('Space');
      await page.waitForFunction(() => window.demoResult === undefined &&
                                 window.demoTextScreen().includes('Sound set-up'), {polling: 100});
      return null;
    },
  },
  {
    name: 'an offline run of a bad module ends with status 255 and the "MIDAS error" text, with no error on the page',
    async run(page, base) {
      contentWithSong('bad-offline', Buffer.from('Extended Module: this is not a module at all'));
      const result = await offlineRun(page, base, '&content=bad-offline');
      if (result.status !== 255) return `status ${result.status}`;
      if (!result.console.includes('MIDAS error')) return 'the run printed ' + JSON.stringify(result.console.slice(-200));
      return null;
    },
  },
  {
    name: 'dropped files take the place of the content: a dropped bad DEMO.XM gives the "MIDAS error"',
    async run(page, base) {
      await page.goto(`${base}/`);
      await page.waitForFunction(() => window.demoTextScreen().includes('Sound set-up'), {polling: 100});
      await page.evaluate(() => {
        const dropped = new DataTransfer();
        dropped.items.add(new File([new TextEncoder().encode('not a module')], 'demo.xm'));
        document.dispatchEvent(new DragEvent('drop', {dataTransfer: dropped, bubbles: true, cancelable: true}));
      });
      // The new run's set-up: the old run's screen is gone.
      await page.waitForFunction(() => window.demoInstance && window.demoInstance.FS.analyzePath('/content/demo.xm').exists &&
                                 window.demoTextScreen().includes('Sound set-up'), {polling: 100});
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.demoResult !== undefined, {polling: 100});
      const result = await page.evaluate(() => window.demoResult);
      if (result.status !== 255) return `status ${result.status}`;
      if (!result.console.includes('MIDAS error')) return 'the run printed ' + JSON.stringify(result.console.slice(-200));
      return null;
    },
  },
  {
    name: 'a real-time run shows the title picture after the loading screen, with sound, and a key ends it',
    async run(page, base) {
      await openSetUp(page, `${base}/`);
      const untimed = await showTitle(page);
      if (untimed) return untimed;
      const state = await page.evaluate(() => window.demoState);
      if (state.position !== 0) return `song position ${state.position} at the title`;
      const title = await canvasShowsPicture(page, 'content/img/isologo.gif');
      const loading = await canvasShowsPicture(page, 'content/img/loading.gif');
      if (screenshotPath) await page.screenshot({path: screenshotPath});
      if (title < 0.98) return `the canvas shows ${Math.round(title * 100)}% of the title picture`;
      if (loading > 0.5) return `the canvas still shows ${Math.round(loading * 100)}% of the loading picture`;
      const audio = await page.evaluate(() => window.demoAudio);
      if (audio.reports === 0) return 'the sound output never ran';
      if (!(audio.peak > 0.001)) return `the sound output is silent (peak ${audio.peak})`;
      // Any key ends the show, back on the text screen, as natively.
      await page.keyboard.press('Space');
      await page.waitForFunction(() => window.demoResult !== undefined, {polling: 100, timeout: 30000});
      const result = await page.evaluate(() => window.demoResult);
      if (result.status !== 0) return `a key ended the show with status ${result.status}`;
      const canvasShown = await page.evaluate(() => document.getElementById('canvas').style.display !== 'none');
      if (canvasShown) return 'the canvas is still shown after the show';
      return null;
    },
  },
  {
    name: 'the text screen keeps all its 80x25 cells in the largest 4:3 box the window holds, in the middle',
    async run(page, base) {
      await openSetUp(page, `${base}/`);
      await page.waitForFunction(() => document.getElementById('text').textContent.includes('Sound set-up'), {polling: 100});
      for (const size of kWindowSizes) {
        await resizeWindow(page, size);
        const box = await shownBox(page, '#text');
        const fault = notLargestCentred43(box);
        if (fault) return `at ${size.width}x${size.height}: ${fault}`;
        // The 25 lines of 80 cells, each line drawn whole (spaces kept).
        const cells = await page.evaluate(() => {
          const range = document.createRange();
          range.selectNodeContents(document.getElementById('text'));
          const r = range.getBoundingClientRect();
          return {right: r.right, bottom: r.bottom};
        });
        if (cells.right > box.left + box.width + 0.5 || cells.bottom > box.top + box.height + 0.5) {
          return `at ${size.width}x${size.height}: the cells reach ${cells.right.toFixed(1)},${cells.bottom.toFixed(1)}, ` +
                 `past the box's ${(box.left + box.width).toFixed(1)},${(box.top + box.height).toFixed(1)}: they are cut off`;
        }
      }
      return null;
    },
  },
  // Where the browser can hand the canvas to a worker, the worker draws it;
  // elsewhere the main thread does, the same way.
  ...[
    {way: 'drawn by a worker', drawer: 'worker'},
    {way: 'drawn on the main thread where the canvas cannot go to a worker', drawer: 'page',
     install: () => { delete HTMLCanvasElement.prototype.transferControlToOffscreen; }},
  ].map((c) => ({
    name: `the picture keeps the monitor's 4:3 shape in the largest box the window holds, in the middle, with even pixels (${c.way})`,
    async run(page, base) {
      if (c.install) await page.evaluateOnNewDocument(c.install);
      contentWithTitle('checkerboard', checkerboardGif());
      await openSetUp(page, `${base}/?content=checkerboard`);
      const untimed = await showTitle(page);
      if (untimed) return untimed;
      const drawer = await page.evaluate(() => window.demoPage.canvasDrawer);
      if (drawer !== c.drawer) return `the canvas is drawn by "${drawer}", not by "${c.drawer}"`;
      // The layout's window sizes, and one whose box is three picture
      // columns wide. Where the box has fewer lines than the picture has
      // scanlines, a line of the box mixes scanlines and is no black-and-white
      // line to walk: the runs are checked where it has them all.
      for (const size of [...kWindowSizes, {width: 1100, height: 700}, {width: 984, height: 738}]) {
        await resizeWindow(page, size);
        const fault = notLargestCentred43(await shownBox(page, '#canvas'));
        if (fault) return `at ${size.width}x${size.height}: ${fault}`;
        // A worker's drawing for the new box reaches the screen a frame or
        // two after the box: the picture has a second to settle.
        let uneven = null;
        for (const end = Date.now() + 1000; ;) {
          uneven = null;
          const footprint = await worstFootprint(page);
          if (footprint.canvas[1] < footprint.picture[1]) break;
          for (const [way, worst] of [['across', footprint.across], ['down', footprint.down]]) {
            // The page's bilinear step keeps a run within a quarter pixel of
            // its share (nearest-pixel scaling misses by up to half of one).
            if (worst.miss > 0.25 && !uneven) {
              uneven = `at ${size.width}x${size.height} (canvas ${footprint.canvas.join('x')}, picture ` +
                       `${footprint.picture.join('x')}): ${way}, run ${worst.at} misses its share by ` +
                       `${worst.miss.toFixed(2)} pixels: the pixels are uneven`;
            }
          }
          if (!uneven || Date.now() >= end) break;
          await new Promise((r) => setTimeout(r, 100));
        }
        if (uneven) return uneven;
      }
      return null;
    },
  })),
  {
    name: 'the screenshot button saves the picture as undertow-0001.png, a line says so, and the show goes on',
    async run(page, base) {
      const downloads = fs.mkdtempSync(path.join(os.tmpdir(), 'demo-shots-'));
      const session = await page.target().createCDPSession();
      await session.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
      await openSetUp(page, `${base}/`);
      const untimed = await showTitle(page);
      if (untimed) return untimed;
      await page.click('#screenshot');
      const note = await page.evaluate(() => document.getElementById('note').textContent);
      if (!note.includes('undertow-0001.png')) return `the note says ${JSON.stringify(note)}`;
      const file = path.join(downloads, 'undertow-0001.png');
      for (let i = 0; i < 100 && !fs.existsSync(file); i++) await new Promise((r) => setTimeout(r, 100));
      if (!fs.existsSync(file)) return `no ${file} came: ${fs.readdirSync(downloads).join(', ')}`;
      const png = fs.readFileSync(file);
      if (png.readUInt32BE(16) !== 960 || png.readUInt32BE(20) !== 720) {
        return `the screenshot is ${png.readUInt32BE(16)}x${png.readUInt32BE(20)}, not 960x720`;
      }
      await page.click('#screenshot');
      const second = await page.evaluate(() => document.getElementById('note').textContent);
      if (!second.includes('undertow-0002.png')) return `the second note says ${JSON.stringify(second)}`;
      if (await page.evaluate(() => window.demoResult !== undefined)) return 'the show ended';
      return null;
    },
  },
  {
    name: 'fullscreen: the button enters and leaves it on the text screen and on the picture, and so does a double-click on the picture',
    async run(page, base) {
      await openSetUp(page, `${base}/`);
      await page.click('#fullscreen');
      if (!(await cameToFullscreen(page, 'screen'))) return 'the button did not make the screen fullscreen';
      const textFault = notLargestCentred43(await shownBox(page, '#text'));
      if (textFault) return 'the text screen in fullscreen: ' + textFault;
      await page.click('#fullscreen');
      if (!(await cameToFullscreen(page, null))) return 'the button did not leave fullscreen on the text screen';
      const untimed = await showTitle(page);
      if (untimed) return untimed;
      const middle = async () => {
        const box = await shownBox(page, '#canvas');
        return [box.left + box.width / 2, box.top + box.height / 2];
      };
      await page.mouse.click(...(await middle()), {clickCount: 2});
      if (!(await cameToFullscreen(page, 'screen'))) return 'a double-click on the picture did not make the screen fullscreen';
      const pictureFault = notLargestCentred43(await shownBox(page, '#canvas'));
      if (pictureFault) return 'the picture in fullscreen: ' + pictureFault;
      await page.click('#fullscreen');
      if (!(await cameToFullscreen(page, null))) return 'the button did not leave fullscreen on the picture';
      await page.click('#fullscreen');
      if (!(await cameToFullscreen(page, 'screen'))) return 'the button did not make the picture fullscreen';
      await page.mouse.click(...(await middle()), {clickCount: 2});
      if (!(await cameToFullscreen(page, null))) return 'a double-click on the picture did not leave fullscreen';
      // Neither the clicks nor the focus they left on the button ended the show.
      if (await page.evaluate(() => window.demoResult !== undefined)) return 'the show ended';
      return null;
    },
  },
  ...kDrops.map((drop) => ({
    name: drop.name + ': the demo starts again on them',
    async run(page, base) {
      const source = path.join(siteDir, 'drop-source');
      if (!fs.existsSync(source)) fs.symlinkSync(contentDir, source);
      const folder = fs.mkdtempSync(path.join(siteDir, 'dropped-'));
      for (const [name, from] of drop.folder) {
        fs.mkdirSync(path.dirname(path.join(folder, name)), {recursive: true});
        fs.copyFileSync(path.join(contentDir, from), path.join(folder, name));
      }
      const expected = nativeTrace(folder, kDropLimitSeconds);
      if (expected === nativeTrace(contentDir, kDropLimitSeconds)) return 'the fixture shows nothing: its run is the default content\'s';
      // The page starts on a DEMO.XM that is no module, so a run of a song
      // can only be the dropped one.
      contentWithSong('drop-start', Buffer.from('not a module'));
      await page.goto(`${base}/?offline&trace&limit=${kDropLimitSeconds}&content=drop-start`);
      await page.waitForFunction(() => window.demoResult !== undefined, {polling: 100, timeout: 60000});
      const first = await page.evaluate(() => window.demoResult.status);
      if (first !== 255) return `the run before the drop ended with status ${first}`;
      // That run is over: the next result is the dropped content's run.
      await page.evaluate(() => {
        window.demoResult = undefined;
        window.runBeforeDrop = window.demoInstance;
      });
      await dropOnPage(page, drop.kind, drop.dropped, 'drop-source');
      try {
        await page.waitForFunction(() => window.demoInstance !== window.runBeforeDrop, {polling: 100, timeout: 30000});
      } catch (e) {
        return 'the drop started no run';
      }
      await page.waitForFunction(() => window.demoResult !== undefined, {polling: 100, timeout: 120000});
      const result = await page.evaluate(() => window.demoResult);
      if (result.status !== 0) return `status ${result.status}, console ${JSON.stringify(result.console.slice(-200))}`;
      if (result.trace !== expected) return 'traces differ at ' + firstDifference(expected, result.trace);
      return null;
    },
  })),
];

kCases.push(...pageCases({siteDir, contentDir, webDir, demoBinary, openSetUp, showTitle, contentWithSong, writeFileList, textOf,
                          offlineRun}));

async function main() {
  for (const file of fs.readdirSync(webDir)) {
    fs.symlinkSync(path.join(webDir, file), path.join(siteDir, file));
  }
  const {server, port} = await startServer(siteDir);
  const base = `http://127.0.0.1:${port}`;
  const {browser, close} = await launchBrowser();
  let failures = 0;
  try {
    for (const c of kCases) {
      if (only && !c.name.includes(only)) continue;
      const skipped = c.skip && c.skip();
      if (skipped) {
        console.log(`skip: ${c.name} (${skipped})`);
        continue;
      }
      const page = await browser.newPage();
      await page.setViewport({width: 960, height: 720});
      const errors = [];
      page.on('pageerror', (e) => errors.push(String(e)));
      let failure;
      try {
        failure = await c.run(page, base);
      } catch (e) {
        failure = String(e && e.stack || e);
      }
      if (!failure && errors.length) failure = 'errors on the page: ' + errors.join('; ');
      console.log(failure ? `FAIL: ${c.name}: ${failure}` : `ok: ${c.name}`);
      if (failure) failures++;
      await page.close();
    }
  } finally {
    await close();
    server.kill();
    fs.rmSync(siteDir, {recursive: true, force: true});
  }
  process.exit(failures ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
