// Benchmarks of the web page (build/web/) in each browser engine (headless
// chromium, headless firefox esr, WebKitGTK's MiniBrowser on an X display:
// tests/web/engines.js drives them), on a local HTTP server at 127.0.0.1.
// Figures, not tests: each is printed with its goal.
//
//   node bench/web/web_bench.js [--web build/web] [--engines chromium,firefox,webkit]
//       [--seconds 20] [--from-frame 400]
//   (every engine by default; webkit needs a display: under xvfb-run when there is none)
//
//  * navigation to the set-up screen: from the start of navigation (the
//    page's navigation timing) to the first drawing of the sound set-up on
//    the text screen, in a fresh profile, nothing cached (goal: under 1 s);
//  * transfer size: every byte the page fetched up to then, content included
//    (goal: under 2 MB);
//  * main-thread time per frame over a stretch of the real-time show,
//    divided by the frames presented in it (goal: under 2 ms on average):
//    in every engine the CPU time of the main thread of the page's process
//    (/proc: the content process whose main thread was busiest meanwhile),
//    and in chromium also the browser's own count of time spent in tasks on
//    the page's main thread (CDP Performance.getMetrics, TaskDuration, wall
//    time; and ThreadTime, the thread's CPU time); beside it, the CPU time
//    of all the threads of that process (the page's workers, the canvas's
//    among them, and the engine's own threads there, but not the engine's
//    other processes, such as Chromium's compositor's); the stretch starts
//    at frame 400 (the title picture, then the next still picture) unless
//    --from-frame says otherwise (5200: the wobble, whose picture changes
//    every other frame);
//  * A/V: for every presented frame of the show, the page's clock at the
//    retrace that presents it (the VGA model's time of the retrace, which
//    the program posts at its next key test), at that key test (when the
//    page has woken the program from its wait for the retrace) and at the
//    moment the VGA model's composed picture of it reaches the canvas (as
//    the wait for that retrace ends; only pictures that changed reach it),
//    and the sample the audio context
//    says is heard then (its output timestamp through the worklet's
//    report); the default song's rows are 125 ms long from its first sample
//    (the first non-silent sample handed over), and the frame names the row
//    it shows, so the skew is how far the heard sample lies outside the row
//    the frame shows, in ms (0 inside the row);
//  * how long after the presenting retrace the program's key test comes:
//    the program then writes the next picture's palette and times its frame
//    with the border colour, which belong in the blanking after the retrace.
'use strict';

const fs = require('fs');
const path = require('path');
const {startServer, option} = require('../../tests/web/harness');
const {launchEngine, engineList, mainThreadCpuMs, processCpuMs} = require('../../tests/web/engines');

const root = path.resolve(__dirname, '..', '..');
const webDir = path.resolve(option('--web', path.join(root, 'build/web')));
const showSeconds = Number(option('--seconds', '20'));
const fromFrame = Number(option('--from-frame', '400'));
const engines = engineList(option('--engines', 'all'));

// The show's mode blanks 73 lines after the retrace starts (31.8 us a line).
const kBlankingAfterRetraceMs = 2.3;

function summary(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  const mean = values.reduce((a, b) => a + b, 0) / values.length;
  return {mean, median: at(0.5), p95: at(0.95), max: sorted[sorted.length - 1]};
}

// The CPU time (ms) of each of the engine's content processes: of its main
// thread and of all its threads.
function contentCpuMs(engine) {
  return new Map(engine.contentProcesses().map((pid) => [pid, {main: mainThreadCpuMs(pid), all: processCpuMs(pid)}]));
}

// The most main-thread CPU time (ms) any content process took from `before`
// to `after` (the page's process is the busy one), with that process's time
// in all its threads.
function busiestCpuMs(before, after) {
  let most = {main: 0, all: 0};
  for (const [pid, ms] of after) {
    const was = before.get(pid);
    if (!was || was.main < 0 || was.all < 0 || ms.main < 0 || ms.all < 0) continue;
    if (ms.main - was.main > most.main) most = {main: ms.main - was.main, all: ms.all - was.all};
  }
  return most;
}

async function benchEngine(name, base) {
  const engine = await launchEngine(name);
  console.log(`== ${name} (${engine.version})`);
  try {
    const tab = await engine.newTab({width: 960, height: 720});
    // A fresh profile: nothing is cached.
    await tab.goto(`${base}/`);
    await tab.waitFor(() => window.demoTimings && window.demoTimings.setupShown > 0,
                      {polling: 20, timeout: 60000, what: 'the set-up screen'});
    const load = await tab.evaluate(() => {
      const navigation = performance.getEntriesByType('navigation')[0];
      let bytes = navigation.transferSize;
      for (const r of performance.getEntriesByType('resource')) bytes += r.transferSize;
      return {setupMs: window.demoTimings.setupShown - navigation.startTime, bytes};
    });
    console.log(`navigation to the set-up screen: ${load.setupMs.toFixed(0)} ms (goal: under 1000 ms)`);
    console.log(`transfer size up to the set-up screen, default content included: ${(load.bytes / 1e6).toFixed(2)} MB (goal: under 2 MB)`);

    // The song's first sample in the output: before the song the kit hands
    // over exact silence, and the song's first row sounds at once. The page's
    // interface for scripts (window.demoPage, written down in its main.js).
    await tab.evaluate(() => {
      window.benchAudio = {pushed: 0, songStart: -1};
      window.demoPage.listen({
        audio(samples, frames, channels) {
          const a = window.benchAudio;
          if (a.songStart < 0) {
            const i = samples.findIndex((v) => v !== 0);
            if (i >= 0) a.songStart = a.pushed + Math.floor(i / channels);
          }
          a.pushed += frames;
        },
      });
    });

    // The show in real time: Enter accepts the set-up.
    await tab.press('Enter');
    // The show runs at 59.94 frames a second after the loading screen.
    await tab.waitFor((from) => window.demoState.frame > from,
                      {polling: 250, timeout: 60000 + fromFrame * 20, what: `frame ${fromFrame}`}, fromFrame);
    await tab.evaluate(() => {
      const {listen, heard} = window.demoPage;
      // Every frame handed to the canvas, with the sample heard at that moment.
      window.benchFrames = [];
      // The retrace at which a frame is presented: the key test right after
      // it posts the new frame count, the time of that retrace and the row of
      // the frame just presented.
      window.benchPresented = [];
      window.benchKeyTests = [];
      let lastFrames = -1;
      listen({
        state(frames, position, row, retraceMs) {
          if (frames === lastFrames) return;
          const now = performance.now();
          window.benchPresented.push({now: retraceMs, heard: heard(retraceMs), position, row});
          window.benchKeyTests.push({now, heard: heard(now), position, row});
          lastFrames = frames;
        },
        // A picture reaches the canvas with the time of the retrace that
        // presents it: at the end of the wait for that retrace, before the key
        // test posts the frame, so its row is known once the retrace is seen.
        frame(retraceMs) {
          const now = performance.now();
          window.benchFrames.push({now, heard: heard(now), retraceMs});
        },
      });
    });
    // Chromium counts its main thread's tasks itself (CDP).
    const session = tab.page && name === 'chromium' ? await tab.page.target().createCDPSession() : null;
    if (session) await session.send('Performance.enable');
    const metric = async () => {
      const cpu = contentCpuMs(engine);
      const {frame, rows, programMs} = await tab.evaluate(() => ({
        frame: window.demoState.frame, rows: window.demoState.position * 64 + window.demoState.row,
        programMs: window.demoTimings.programMs}));
      if (!session) return {cpu, frame, rows, programMs};
      const {metrics} = await session.send('Performance.getMetrics');
      const task = metrics.find((m) => m.name === 'TaskDuration').value;
      const thread = metrics.find((m) => m.name === 'ThreadTime').value;
      return {cpu, task, thread, frame, rows, programMs};
    };
    const before = await metric();
    await new Promise((resolve) => setTimeout(resolve, showSeconds * 1000));
    const after = await metric();
    const frames = after.frame - before.frame;
    // A song that stands still shows other scenes than the show's: its
    // figures are not the show's.
    console.log(`the song went from row ${before.rows} to row ${after.rows} of the song meanwhile ` +
                `(${showSeconds * 8} rows in ${showSeconds} s when it follows the clock)`);
    const programPerFrameMs = (after.programMs - before.programMs) / frames;
    const cpu = busiestCpuMs(before.cpu, after.cpu);
    console.log(`main-thread CPU time per frame over ${frames} frames of the show (/proc): ` +
                `${(cpu.main / frames).toFixed(2)} ms (goal: under 2 ms on average), ` +
                `of which the program (WebAssembly and the calls it makes, wall time) ${programPerFrameMs.toFixed(2)} ms`);
    // The page's workers (its canvas's among them) and the engine's own
    // threads in that process; the engine's other processes are not counted.
    console.log(`CPU time per frame of that process, all its threads (/proc): ${(cpu.all / frames).toFixed(2)} ms`);
    if (session) {
      const perFrameMs = ((after.task - before.task) * 1000) / frames;
      const cpuPerFrameMs = ((after.thread - before.thread) * 1000) / frames;
      console.log(`main-thread time per frame, chromium's own count: ${perFrameMs.toFixed(2)} ms in tasks ` +
                  `(TaskDuration, wall time), ${cpuPerFrameMs.toFixed(2)} ms of CPU (ThreadTime)`);
    }

    // A/V: where the heard sample lies against the row each frame shows,
    // at the retrace that presents it and when the canvas receives it.
    const rate = 48000;
    const rowSamples = rate * 0.125;
    const origin = await tab.evaluate(() => window.benchAudio.songStart);
    const report = async (what, list) => {
      // Signed ms outside the row: negative when the row is not heard yet.
      const signedMs = list.filter((f) => f.heard >= 0).map((f) => {
        const rowStart = (f.position * 64 + f.row) * rowSamples;
        const inSong = f.heard - origin;
        if (inSong < rowStart) return -((rowStart - inSong) / rate) * 1000;
        if (inSong >= rowStart + rowSamples) return ((inSong - rowStart - rowSamples) / rate) * 1000;
        return 0;
      });
      if (signedMs.length === 0) {
        console.log(`A/V ${what}: no frame of ${list.length} had a heard sample (the audio context did not run)`);
        return;
      }
      const s = summary(signedMs.map(Math.abs));
      console.log(`A/V ${what}: heard sample outside the shown row over ${signedMs.length} frames: ` +
                  `${signedMs.filter((v) => v < 0).length} early, ${signedMs.filter((v) => v > 0).length} late; ` +
                  `mean ${s.mean.toFixed(2)} ms, median ${s.median.toFixed(2)} ms, ` +
                  `95th percentile ${s.p95.toFixed(2)} ms, max ${s.max.toFixed(2)} ms (one frame: 16.68 ms)`);
    };
    // Both in one look: the show goes on, and each frame adds to both.
    const {presented, keyTests} = await tab.evaluate(() => ({presented: window.benchPresented,
                                                             keyTests: window.benchKeyTests}));
    await report('at the presenting retrace', presented);
    await report('at the key test after it', keyTests);
    // How soon the program goes on after the retrace: its palette for the
    // next picture and its border colours belong in the blanking after it.
    const resumeMs = keyTests.map((k, i) => k.now - presented[i].now);
    const r = summary(resumeMs);
    console.log(`the program's key test after the presenting retrace, over ${resumeMs.length} frames: ` +
                `median ${r.median.toFixed(2)} ms, 95th percentile ${r.p95.toFixed(2)} ms, max ${r.max.toFixed(2)} ms; ` +
                `${resumeMs.filter((v) => v > kBlankingAfterRetraceMs).length} past the ` +
                `${kBlankingAfterRetraceMs} ms of blanking after the retrace`);
    // Each picture the canvas received, with the row of the frame presented
    // at its retrace (the same retrace, give or take the clock's rounding).
    const canvasFrames = [];
    const sortedPresented = [...presented].sort((a, b) => a.now - b.now);
    for (const f of await tab.evaluate(() => window.benchFrames)) {
      let lo = 0;
      let hi = sortedPresented.length;
      while (lo < hi) {
        const mid = (lo + hi) >> 1;
        if (sortedPresented[mid].now < f.retraceMs) lo = mid + 1;
        else hi = mid;
      }
      const near = [sortedPresented[lo - 1], sortedPresented[lo]].filter((p) => p && Math.abs(p.now - f.retraceMs) < 1);
      if (near.length === 0) continue;  // presented before or after the measured stretch
      canvasFrames.push({now: f.now, heard: f.heard, position: near[0].position, row: near[0].row});
    }
    await report('when the canvas receives the frame', canvasFrames);
    await tab.close();
  } catch (e) {
    // WebKitGTK's web process crashes now and then in a long real-time run.
    if (await engine.lostPage()) throw new Error(`the browser lost the page (its process crashed or hung): ${e.message}`);
    throw e;
  } finally {
    await engine.close().catch(() => {});
  }
}

async function main() {
  if (!fs.existsSync(path.join(webDir, 'demo.wasm'))) throw new Error(`no page in ${webDir}; run ./web.sh --build`);
  const {server, port} = await startServer(webDir);
  let failed = false;
  try {
    for (const name of engines) {
      if (name === 'webkit' && !process.env.DISPLAY) {
        console.log('== webkit: not measured: WebKitGTK needs an X display (run under xvfb-run)');
        continue;
      }
      // One engine that cannot run leaves the others' figures.
      try {
        await benchEngine(name, `http://127.0.0.1:${port}`);
      } catch (e) {
        console.error(`${name}: ${e && e.stack || e}`);
        failed = true;
      }
    }
  } finally {
    server.kill();
  }
  if (failed) process.exit(1);
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
