// Where the web page's main-thread time goes during the show, in headless
// chromium: a sampling profile of the page's scripts and WebAssembly (CDP
// Profiler) and a trace of the main thread's tasks (Chromium's tracing), each
// summed by name and divided by the frames presented meanwhile. A help for
// finding what to make cheaper; bench/web/web_bench.js gives the figures.
//
//   node bench/web/web_profile.js [--web build/web] [--seconds 6] [--from-frame 400]
//
// The profile starts at frame 400 of the show (the title picture) unless
// --from-frame says otherwise (5200: the wobble).
//
// The WebAssembly's functions have names in the profile only when the page
// is linked with them, for example:
//   cmake --preset web -B build/web-names -DCMAKE_EXE_LINKER_FLAGS=--profiling-funcs
//   cmake --build build/web-names        (with NODE_PATH=/usr/share/nodejs)
// and build/web-names/src/demo.js and demo.wasm copied over a copy of build/web.
'use strict';

const fs = require('fs');
const os = require('os');
const path = require('path');
const {startServer, launchBrowser, option} = require('../../tests/web/harness');

const root = path.resolve(__dirname, '..', '..');
const webDir = path.resolve(option('--web', path.join(root, 'build/web')));
const seconds = Number(option('--seconds', '6'));
const fromFrame = Number(option('--from-frame', '400'));
const kTop = 30;

const frameCount = (page) => page.evaluate(() => window.demoState.frame);
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

function printTop(title, totals, frames) {
  console.log(`${title} (ms a frame, over ${frames} frames):`);
  const rows = [...totals.entries()].sort((a, b) => b[1] - a[1]).slice(0, kTop);
  for (const [name, ms] of rows) console.log(`  ${(ms / frames).toFixed(3)}  ${name}`);
}

// Self time of each function in a CDP profile, in ms.
function selfTimes(profile) {
  const nodes = new Map(profile.nodes.map((n) => [n.id, n]));
  const totals = new Map();
  profile.samples.forEach((id, i) => {
    const frame = nodes.get(id).callFrame;
    const name = frame.functionName || `(anonymous ${path.basename(frame.url)}:${frame.lineNumber})`;
    if (name === '(idle)') return;
    totals.set(name, (totals.get(name) || 0) + (profile.timeDeltas[i] || 0) / 1000);
  });
  return totals;
}

// Wall time of each complete event on the renderer's main thread, in ms.
function mainThreadEvents(events) {
  const main = new Set();
  for (const e of events) {
    if (e.ph === 'M' && e.name === 'thread_name' && e.args.name === 'CrRendererMain') main.add(`${e.pid}:${e.tid}`);
  }
  const totals = new Map();
  for (const e of events) {
    if (e.ph !== 'X' || !e.dur || !main.has(`${e.pid}:${e.tid}`)) continue;
    totals.set(e.name, (totals.get(e.name) || 0) + e.dur / 1000);
  }
  return totals;
}

async function main() {
  if (!fs.existsSync(path.join(webDir, 'demo.wasm'))) throw new Error(`no page in ${webDir}; run ./web.sh --build`);
  const {server, port} = await startServer(webDir);
  const {browser, close} = await launchBrowser();
  const tracePath = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'demo-profile-')), 'trace.json');
  try {
    const page = await browser.newPage();
    await page.setViewport({width: 960, height: 720});
    await page.goto(`http://127.0.0.1:${port}/`);
    await page.waitForFunction(() => window.demoTimings && window.demoTimings.setupShown > 0, {polling: 20});
    await page.keyboard.press('Enter');
    await page.waitForFunction((from) => window.demoState.frame > from, {polling: 50, timeout: 60000 + fromFrame * 20},
                               fromFrame);

    const session = await page.target().createCDPSession();
    await session.send('Profiler.enable');
    await session.send('Profiler.setSamplingInterval', {interval: 100});
    let first = await frameCount(page);
    await session.send('Profiler.start');
    await sleep(seconds * 1000);
    const {profile} = await session.send('Profiler.stop');
    printTop('self time of the page\'s functions', selfTimes(profile), (await frameCount(page)) - first);

    await page.tracing.start({path: tracePath, categories: ['toplevel', 'devtools.timeline', 'blink', 'cc', 'v8']});
    first = await frameCount(page);
    await sleep(seconds * 1000);
    const last = await frameCount(page);
    await page.tracing.stop();
    const trace = JSON.parse(fs.readFileSync(tracePath, 'utf8'));
    printTop('main-thread trace events, nested ones included', mainThreadEvents(trace.traceEvents || trace),
             last - first);
    await page.close();
  } finally {
    await close();
    server.kill();
    fs.rmSync(path.dirname(tracePath), {recursive: true, force: true});
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
