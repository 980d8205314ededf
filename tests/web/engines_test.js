// The web page (build/web/) in each browser engine: Chromium, Firefox ESR
// and WebKitGTK (tests/web/engines.js drives them), on a local HTTP server at
// 127.0.0.1 that the test starts and stops. The same cases in every engine:
// the sound set-up, an offline run's trace against the native one, and a
// real-time run whose song follows the clock, with the audio context's output
// timestamp as the engine gives it and in WebKit's shape, and with an audio
// context held suspended for the show's first seconds. Every page loads a
// probe first that collects its uncaught errors and rejections: a case with
// any fails. The native demo gives the reference trace. WebKitGTK needs an X
// display (xvfb-run).
// The browsers play into a private sound server with a null sink that the
// test starts (tests/web/sound_server.js): with it, each real-time run checks
// that the audio context runs, its samples reach the server, the note that
// says there is no sound goes, and a held context takes over once it runs.
// Where no server can be started the test says so, and those runs check the
// song on the page's clock alone.
//
//   node tests/web/engines_test.js --demo build/default/src/demo --content build/default/content
//       [--web build/web] [--engines chromium,firefox,webkit] [--only TEXT]
//       [--sound-server auto|pulseaudio|pipewire|none]
//
// Each case prints "ok" or "FAIL" with the reason; the exit status is 1 when
// any failed.
'use strict';

const {spawnSync} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const {startServer, option} = require('./harness');
const {launchEngine, engineList} = require('./engines');
const {holdContexts} = require('./held_context');
const {startSoundServer} = require('./sound_server');

const root = path.resolve(__dirname, '..', '..');
const demoBinary = path.resolve(option('--demo', path.join(root, 'build/default/src/demo')));
const contentDir = path.resolve(option('--content', path.join(root, 'build/default/content')));
const webDir = path.resolve(option('--web', path.join(root, 'build/web')));
const engines = engineList(option('--engines', 'all'));
const only = option('--only', null);  // run the cases whose name holds this
// auto: PulseAudio's where it is installed, else PipeWire's; none: no server.
const soundServerKind = option('--sound-server', 'auto');
// The private sound server (startSoundServer's), once main() has started it.
let soundServer = null;

// The default song's rows: 8 a second (125 ms each).
const kRowsPerSecond = 8;
// How long the real-time runs watch the song, on the page's clock.
const kWatchMs = 4000;
// How often a case runs again when its browser lost the page.
const kRetries = 2;

// --- the site: the page, with the probe and, for one page, the stub ----------

// Collects the page's uncaught errors and unhandled rejections, each with
// where it was thrown when the engine says.
const kProbe = `<script>
window.engineTestErrors = [];
(() => {
  const said = (x) => {
    if (!(x instanceof Error)) return String(x);
    const where = (x.stack || '').split('\\n').find((l) => l.includes('://'));
    return x.name + ': ' + x.message + (where ? ' (' + where.trim() + ')' : '');
  };
  addEventListener('error', (e) => engineTestErrors.push(e.error ? said(e.error) : String(e.message)));
  addEventListener('unhandledrejection', (e) => engineTestErrors.push('unhandled rejection: ' + said(e.reason)));
})();
</script>`;

// The output timestamp as WebKit gives it: its performanceTime is the page's
// clock now plus the context's time, so it lies in the future and runs at
// twice the real rate.
const kWebKitTimestamp = `<script>
if (window.AudioContext) {
  AudioContext.prototype.getOutputTimestamp = function () {
    return {contextTime: this.currentTime, performanceTime: performance.now() + this.currentTime * 1000};
  };
}
</script>`;

// Audio contexts held suspended until window.letSoundRun() (held_context.js).
const kHeldContext = `<script>(${holdContexts})();</script>`;

// How long the held context is kept from running once the show is under way.
const kHeldMs = 3000;

const siteDir = fs.mkdtempSync(path.join(os.tmpdir(), 'demo-engines-'));

// The page's index.html with `scripts` first in its head, as `name`.
function writePage(name, scripts) {
  const html = fs.readFileSync(path.join(webDir, 'index.html'), 'utf8');
  const at = html.search(/<head[^>]*>/i);
  if (at < 0) throw new Error('the page\'s index.html has no <head>');
  const end = html.indexOf('>', at) + 1;
  fs.writeFileSync(path.join(siteDir, name), html.slice(0, end) + '\n' + scripts.join('\n') + html.slice(end));
}

function makeSite() {
  for (const file of fs.readdirSync(webDir)) {
    if (file !== 'index.html') fs.symlinkSync(path.join(webDir, file), path.join(siteDir, file));
  }
  writePage('index.html', [kProbe]);
  writePage('webkit-timestamp.html', [kProbe, kWebKitTimestamp]);
  writePage('held-context.html', [kProbe, kHeldContext]);
}

// --- native references ------------------------------------------------------

let nativeTraceText = null;
function nativeTrace() {
  if (nativeTraceText === null) {
    const tracePath = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'demo-trace-')), 't.tsv');
    const result = spawnSync(demoBinary, ['--offline', '--trace', tracePath], {cwd: contentDir, input: '\r'});
    if (result.status !== 0) throw new Error(`native demo ended with ${result.status}: ${result.stderr}`);
    nativeTraceText = fs.readFileSync(tracePath, 'utf8');
    fs.rmSync(path.dirname(tracePath), {recursive: true, force: true});
  }
  return nativeTraceText;
}

// The frames of the loading screen, before the show starts.
const loadingFrames = () => nativeTrace().split('\n').filter((l) => l.includes('\tloading\t')).length;

function firstDifference(expected, actual) {
  const a = expected.split('\n');
  const b = actual.split('\n');
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if (a[i] !== b[i]) return `line ${i + 1}: native ${JSON.stringify(a[i])}, page ${JSON.stringify(b[i])}`;
  }
  return 'none';
}

// --- the cases --------------------------------------------------------------

const textOf = (tab) => tab.evaluate(() => window.demoTextScreen());

async function openSetUp(tab, url) {
  await tab.goto(url);
  await tab.waitFor(() => window.demoTextScreen && window.demoTextScreen().includes('Sound set-up'),
                    {timeout: 30000, what: 'the sound set-up'});
}

// What the page says is heard (window.demoPage.heard) every 20 ms of the
// page's clock, for `beforeMs` while the context is held and then for up to
// 5 s after window.letSoundRun(), until the context has run for `afterMs`.
// Resolves to {samples: [[ms, sample]...], letMs, ranMs (null: it never ran)}.
function heardAcrossTheTakeOver(beforeMs, afterMs) {
  return new Promise((resolve) => {
    const samples = [];
    const startMs = performance.now();
    let letMs = null;
    let ranMs = null;
    const timer = setInterval(() => {
      const now = performance.now();
      samples.push([now, window.demoPage.heard(now)]);
      if (letMs === null && now - startMs >= beforeMs) {
        letMs = now;
        window.letSoundRun();
      }
      if (letMs !== null && ranMs === null && window.heldRuns()) ranMs = now;
      if (letMs !== null && (ranMs !== null ? now - ranMs >= afterMs : now - letMs >= 5000)) {
        clearInterval(timer);
        resolve({samples, letMs, ranMs});
      }
    }, 20);
  });
}

// How far (ms) what is heard strays, across the take-over, from the line
// the page's clock drew through the samples heard while the context was
// held: a take-over in step goes on along it. {start}: the most in the
// output's first kOutputStartMs; {after}: the most after them.
function strayAcrossTheTakeOver({samples, letMs, ranMs}) {
  const held = samples.filter(([ms]) => ms < letMs);
  const [ms0, sample0] = held[0];
  const [ms1, sample1] = held[held.length - 1];
  const perMs = (sample1 - sample0) / (ms1 - ms0);
  const most = {start: 0, after: 0};
  for (const [ms, sample] of samples) {
    const stray = (sample - (sample0 + (ms - ms0) * perMs)) / perMs;
    const part = ms < ranMs + kOutputStartMs ? 'start' : 'after';
    if (Math.abs(stray) > Math.abs(most[part])) most[part] = stray;
  }
  return most;
}

// How long an output may take to settle once its context runs: there
// WebKitGTK's context time now and then falls behind by up to 0.37 s (on a
// busy machine, through GStreamer), then catches up or stays about 0.1 s
// behind.
const kOutputStartMs = 500;
// How far (ms) what is heard may stray from then on: an output latency the
// engine misjudges (Firefox's and WebKitGTK's are about 50 ms off here) and
// a busy machine (WebKitGTK's context time once ran 12 % fast for 2 s), but
// not the second that a context which renders late would cost.
const kTakeOverStrayMs = 300;

// A context held for kHeldMs of the show: the screen says there is no sound,
// at most half a second of samples waits in the worklet's queue or on the
// page, and once the context runs the note goes. With a sound server the
// context must run once let, and what is heard must go on in step across the
// take-over; an engine that cannot run a context here (Firefox headless with
// no sound device) leaves it suspended: then only the song in step on the
// page's clock is seen, and the case says so. A string says what went wrong.
async function heldThenRuns(tab, engineName) {
  const from = await tab.evaluate(() => performance.now());
  await tab.waitFor((t, span) => performance.now() >= t + span, {timeout: kHeldMs * 4, polling: 250}, from, kHeldMs);
  const text = await textOf(tab);
  if (!text.includes('No sound')) return 'while the context is held the text screen shows ' + JSON.stringify(text);
  const {queued, kept} = await tab.evaluate(() => window.demoAudio);
  if (queued > 24000 || kept > 24000) return `while the context is held, ${queued} frames wait in the worklet's queue, ${kept} on the page`;
  // What is heard from here on is the context's alone.
  await tab.evaluate(() => Object.assign(window.demoAudio, {peak: 0, reports: 0}));
  const seen = await tab.evaluate(heardAcrossTheTakeOver, 1000, 2000);
  if (seen.ranMs === null) {
    if (soundServer.running) return `the held context does not run within 5 s of being let (${soundServer.name} server)`;
    console.log(`${engineName}: the held context does not run in this engine here: its take-over is not seen`);
    return null;
  }
  const stray = strayAcrossTheTakeOver(seen);
  const took = `the context ran ${(seen.ranMs - seen.letMs).toFixed(0)} ms after it was let; what is heard ` +
               `strayed from the page's clock at most ${stray.start.toFixed(0)} ms in the output's first ` +
               `${kOutputStartMs} ms, ${stray.after.toFixed(0)} ms after`;
  if (Math.abs(stray.after) > kTakeOverStrayMs) return `out of step after the take-over: ${took}`;
  console.log(`${engineName}: ${took}`);
  try {
    await tab.waitFor(() => !window.demoTextScreen().includes('No sound'), {timeout: 10000, polling: 100});
  } catch (e) {
    return 'once the context runs the text screen shows ' + JSON.stringify(await textOf(tab));
  }
  return null;
}

// What is wrong with the sound of the run in progress, played into the
// private server; null when the worklet has rendered samples that are not
// silence, a stream of the browser plays into the server's sink, and no note
// says there is no sound.
async function soundMissing(tab) {
  const text = await textOf(tab);
  if (text.includes('No sound')) return 'the text screen says ' + JSON.stringify(text.trim().split('\n').pop());
  if (!(await tab.evaluate(() => document.getElementById('note').hidden))) return 'the note says there is no sound';
  const {reports, peak} = await tab.evaluate(() => window.demoAudio);
  if (reports === 0) return 'the audio worklet never rendered';
  if (!(peak > 0.001)) return `the audio worklet plays silence (peak ${peak})`;
  if (soundServer.playing() === 0) return `no stream of the browser plays into the ${soundServer.name} server's sink`;
  return null;
}

// From the set-up, Enter; then the song watched for kWatchMs of the page's
// clock once the show is under way (and `meanwhile` has passed, when given).
// A string says what went wrong.
async function songFollowsTheClock(tab, url, meanwhile = null, engineName = null) {
  await openSetUp(tab, url);
  await tab.press('Enter');
  const showFrame = loadingFrames() + 30;
  try {
    await tab.waitFor((n) => window.demoState.frame >= n || window.demoResult !== undefined ||
                             window.demoTextScreen().includes('RUN IN DOS'),
                      {timeout: 60000, polling: 200}, showFrame);
  } catch (e) {
    const state = await tab.evaluate(() => window.demoState);
    return `the show never started: frame ${state.frame} of the ${showFrame} expected; the text screen shows ` +
           JSON.stringify(await textOf(tab));
  }
  if (await tab.evaluate(() => window.demoResult !== undefined)) {
    return 'the run ended: ' + JSON.stringify(await tab.evaluate(() => window.demoResult.console.slice(-300)));
  }
  if ((await textOf(tab)).includes('RUN IN DOS')) return 'the display could not be timed ("RUN IN DOS")';
  const before = meanwhile ? await meanwhile(tab, engineName) : null;
  if (before) return before;
  const look = () => tab.evaluate(() => ({now: performance.now(), rows: window.demoState.position * 64 + window.demoState.row,
                                          frame: window.demoState.frame}));
  const first = await look();
  await tab.waitFor((from, span) => performance.now() >= from + span, {timeout: kWatchMs * 4, polling: 250},
                    first.now, kWatchMs);
  const last = await look();
  const rate = (last.rows - first.rows) / ((last.now - first.now) / 1000);
  const frameRate = (last.frame - first.frame) / ((last.now - first.now) / 1000);
  const seen = `rows ${first.rows} to ${last.rows} in ${(last.now - first.now).toFixed(0)} ms of the page's clock ` +
               `(${rate.toFixed(2)} rows a second; the song has ${kRowsPerSecond}), frames at ${frameRate.toFixed(1)} a second`;
  if (last.rows <= first.rows) return 'the song stands still: ' + seen;
  // Wide bounds: a busy machine may hold the page back a little, but a song
  // that runs at half or twice its rate is wrong.
  if (rate < kRowsPerSecond * 0.6 || rate > kRowsPerSecond * 1.4) return 'the song is out of step: ' + seen;
  if (soundServer.running) {
    const missing = await soundMissing(tab);
    if (missing) return `with the ${soundServer.name} server's sink: ${missing}; ${seen}`;
    const {peak} = await tab.evaluate(() => window.demoAudio);
    console.log(`${engineName}: ${seen}; sound into the server's sink, peak ${peak.toFixed(2)}`);
  } else {
    console.log(`${engineName}: ${seen}`);
  }
  // Any key ends the show with status 0, as natively.
  await tab.press('Space');
  await tab.waitFor(() => window.demoResult !== undefined, {timeout: 30000, what: 'the end of the show after a key'});
  const status = await tab.evaluate(() => window.demoResult.status);
  if (status !== 0) return `a key ended the show with status ${status}`;
  return null;
}

const kCases = [
  {
    name: 'the sound set-up shows, and the arrow keys work it',
    async run(tab, base) {
      await openSetUp(tab, `${base}/`);
      for (const key of ['ArrowDown', 'ArrowRight', 'ArrowRight', 'ArrowLeft']) await tab.press(key);
      try {
        await tab.waitFor(() => window.demoTextScreen().includes('< 44100 Hz >'), {timeout: 5000});
      } catch (e) {
        return 'after Down, Right, Right, Left the text screen shows ' + JSON.stringify(await textOf(tab));
      }
      return null;
    },
  },
  {
    name: 'an offline run of the default content gives the native trace',
    async run(tab, base) {
      const expected = nativeTrace();
      await tab.goto(`${base}/?offline&trace`);
      await tab.waitFor(() => window.demoResult !== undefined, {timeout: 300000, polling: 500, what: 'the end of the run'});
      const result = await tab.evaluate(() => window.demoResult);
      if (result.status !== 0) return `status ${result.status}, console ${JSON.stringify(result.console.slice(-300))}`;
      if (result.trace !== expected) return 'traces differ at ' + firstDifference(expected, result.trace);
      return null;
    },
  },
  {
    name: 'a real-time run: the song follows the clock, and a key ends the show',
    run: (tab, base, engineName) => songFollowsTheClock(tab, `${base}/`, null, engineName),
  },
  {
    name: 'a real-time run with the output timestamp in WebKit\'s shape: the song follows the clock',
    run: (tab, base, engineName) => songFollowsTheClock(tab, `${base}/webkit-timestamp.html`, null, engineName),
  },
  {
    name: 'a real-time run whose audio context is held at first: nothing piles up meanwhile, and the song follows the clock once it runs',
    run: (tab, base, engineName) => songFollowsTheClock(tab, `${base}/held-context.html`, heldThenRuns, engineName),
  },
];

// One case in a fresh tab of `engine`: null when it passed, else what failed.
async function runCase(engine, c, base, engineName) {
  const tab = await engine.newTab();
  try {
    const failure = await c.run(tab, base, engineName);
    if (failure) return failure;
    const errors = await tab.evaluate(() => window.engineTestErrors || []);
    return errors.length ? 'errors on the page: ' + errors.join('; ') : null;
  } catch (e) {
    return String(e && e.stack || e);
  } finally {
    await tab.close().catch(() => {});
  }
}

// Runs every case in `engineName`; resolves to the number of failures.
// WebKitGTK's web process now and then dies in a real-time run, of a
// segmentation fault in malloc called from the engine's own code (as a core
// dump showed, about one real-time run in eight on a busy machine); a case
// whose browser lost its page that way runs again in a freshly launched
// browser, at most kRetries times, and says so each time.
async function runEngine(engineName, base) {
  let engine = null;
  const launch = async () => {
    try {
      engine = await launchEngine(engineName);
      return null;
    } catch (e) {
      return `the browser did not start: ${e && e.stack || e}`;
    }
  };
  const launchFailure = await launch();
  if (launchFailure) {
    console.log(`FAIL: ${engineName}: ${launchFailure}`);
    return 1;
  }
  console.log(`== ${engineName} (${engine.version})`);
  let failures = 0;
  try {
    for (const c of kCases) {
      if (only && !c.name.includes(only)) continue;
      let failure = await runCase(engine, c, base, engineName);
      for (let retry = 1; failure && retry <= kRetries && await engine.lostPage(); retry++) {
        console.log(`retry ${retry} of ${kRetries}: ${engineName}: ${c.name}: the browser lost the page ` +
                    `(${failure.split('\n')[0]}); again in a fresh browser`);
        await engine.close().catch(() => {});
        failure = (await launch()) || await runCase(engine, c, base, engineName);
      }
      console.log(failure ? `FAIL: ${engineName}: ${c.name}: ${failure}` : `ok: ${engineName}: ${c.name}`);
      if (failure) failures++;
    }
  } finally {
    if (engine) await engine.close().catch(() => {});
  }
  return failures;
}

async function main() {
  if (!fs.existsSync(path.join(webDir, 'demo.wasm'))) throw new Error(`no page in ${webDir}; run ./web.sh --build`);
  makeSite();
  // The browsers launched from here on play into the private server.
  soundServer = startSoundServer(soundServerKind);
  // Whatever ends the test ends the server too.
  process.on('exit', () => soundServer.stop());
  for (const [signal, number] of [['SIGINT', 2], ['SIGTERM', 15], ['SIGHUP', 1]]) {
    process.on(signal, () => process.exit(128 + number));
  }
  if (soundServer.running) {
    Object.assign(process.env, soundServer.env);
    console.log(`sound: a private ${soundServer.name} server with a null sink`);
  } else {
    console.log(`sound: no sound server (${soundServer.why}): the real-time runs check the song on the page's clock alone`);
  }
  const {server, port} = await startServer(siteDir);
  let failures = 0;
  try {
    for (const name of engines) failures += await runEngine(name, `http://127.0.0.1:${port}`);
  } finally {
    server.kill();
    soundServer.stop();
    fs.rmSync(siteDir, {recursive: true, force: true});
  }
  process.exit(failures ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
