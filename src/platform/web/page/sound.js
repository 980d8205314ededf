// The sound output: the samples the program mixes, played through an
// AudioWorklet (audio-worklet.js), and which of them is heard when.
//
// The picture never waits for the sound. Where the audio context cannot run
// (no Web Audio, an insecure origin, no sound device, a context the browser
// keeps suspended) the output plays nothing and counts the samples as heard
// on the page's clock, at the mixing rate, as the kit does with "No sound";
// a note says in one line why. A context that starts running later takes
// over in step: the worklet drops the samples the page's clock has already
// counted as heard, and the context's time says what is heard from then on.
// The worklet's module gets the same second to load: one that takes longer
// (a slow network, a busy first load) leaves the show in silence with a note
// until it comes, and then takes over in step the same way; the samples not
// yet heard on the page's clock are kept meanwhile for the node.
// A browser may keep the context suspended through the gesture that opened
// the output (an autoplay policy, a phone) and let it run only when a later
// gesture asks: while it is suspended, every key, tap or click the page sees
// asks it to run again.
// While the context does not run, the worklet is handed nothing: its queue
// would not drain, for as long as the show goes on. The page keeps the
// samples its clock has not yet counted as heard (the kit's lead, a fraction
// of a second) and hands them over when the context takes over.
//
// The sample heard at a moment comes from the context's output timestamp
// when that is plausible (see stampVerdict), else from its current time less
// its output and base latencies, mapped through the worklet's report of
// which sample it rendered at which frame of the context.

// How long a context may take to run, and its worklet's module to load,
// before the note says there is no sound.
const kStartWaitMs = 1000;

// The events of a user's gesture that let a page start its sound: a key, a
// press of a mouse, the lift of a touch or a pen, a click.
const kGestureEvents = ['keydown', 'pointerdown', 'pointerup', 'touchend', 'click'];

// What to make of an output timestamp: 'use' it, 'absent' (none yet, or
// zeros: the output has not started) or 'implausible' (the engine's stamp
// cannot be the moment heard). A plausible stamp is not in the future, lies
// within a second of now, and its context time lies within a second before
// the context's current time and advances as its performance time does,
// since `first` (the first stamp used, or null).
export function stampVerdict(stamp, nowMs, currentTime, first) {
  if (!stamp || !(stamp.performanceTime > 0) || !(stamp.contextTime > 0)) return 'absent';
  const {contextTime, performanceTime} = stamp;
  if (!Number.isFinite(contextTime) || !Number.isFinite(performanceTime)) return 'implausible';
  if (performanceTime > nowMs + 1 || nowMs - performanceTime > 1000) return 'implausible';
  if (contextTime > currentTime + 0.05 || contextTime < currentTime - 1) return 'implausible';
  if (first) {
    const contextMs = (contextTime - first.contextTime) * 1000;
    const pageMs = performanceTime - first.performanceTime;
    if (Math.abs(contextMs - pageMs) > 20 + 0.02 * Math.abs(pageMs)) return 'implausible';
  }
  return 'use';
}

// Why the page has no sound, before any context is made; null when it may.
function reasonBefore() {
  if (!window.isSecureContext) {
    return 'No sound: the page needs a secure origin for sound (https://, or 127.0.0.1)';
  }
  if (!(window.AudioContext || window.webkitAudioContext)) return 'No sound: this browser has no Web Audio';
  return null;
}

const noSound = (e) => 'No sound: ' + (e && e.message ? e.message : String(e));

export class SoundOutput {
  // `onNote(line)` says why there is no sound, or null when there is again.
  constructor(onNote) {
    this.onNote = onNote;
    this.context = null;
    this.node = null;
    this.report = null;
    this.pushed = 0;
    this.kept = [];  // while the context does not play them: the chunks not yet heard, each with its first sample
    this.rate = 48000;
    this.clock = {ms: 0, sample: 0};  // the last sample known heard, and when
    this.following = false;  // the context's time says what is heard
    this.runningFrom = null;  // the context's time when the page first saw it run, until it takes over
    this.skips = 0;          // the newest skip asked of the worklet
    this.firstStamp = null;
    this.stampsLie = false;
    this.noteShown = null;
    this.gestured = () => this.resumeOnGesture();
  }
  // Resolves to true when the samples can be handed over: always, for
  // without a context they are counted on the page's clock.
  async open(rate, channels) {
    this.rate = rate;
    this.channels = channels;
    this.openedMs = performance.now();
    this.clock = {ms: this.openedMs, sample: 0};
    let reason = reasonBefore();
    if (!reason) {
      let context = null;
      try {
        const AudioContextClass = window.AudioContext || window.webkitAudioContext;
        context = this.context = new AudioContextClass({sampleRate: rate, latencyHint: 'interactive'});
        // Asked at once, while the user's gesture that opened the output
        // lasts, and again at each later gesture while it does not run.
        context.resume().catch(() => {});
        for (const type of kGestureEvents) window.addEventListener(type, this.gestured, {capture: true, passive: true});
        if (!context.audioWorklet) throw new Error('this browser has no AudioWorklet');
        await this.loadWorklet(context);
      } catch (e) {
        if (context && context !== this.context) return true;  // closed meanwhile
        reason = noSound(e);
        this.dropContext();
      }
    }
    if (reason) this.note(reason);
    return true;
  }
  // Resolves when the worklet's module has loaded and its node is made, or
  // after kStartWaitMs, whichever comes first: a context that cannot run may
  // never load it, and the show does not wait. A module still loading then
  // makes its node when it comes, unless the context was dropped meanwhile
  // (the run ended, or another started); one that fails says why when it does.
  loadWorklet(context) {
    return new Promise((resolve, reject) => {
      let waited = false;  // open() has gone on without the node
      const timer = setTimeout(() => {
        waited = true;
        if (context === this.context) this.note('No sound: the audio worklet did not load');
        resolve();
      }, kStartWaitMs);
      const settled = (error) => {
        const current = context === this.context;
        if (!waited) {
          clearTimeout(timer);
          if (error && current) reject(error);
          else resolve();
        } else if (error && current) {
          this.note(noSound(error));
          this.dropContext();
        }
      };
      context.audioWorklet.addModule('audio-worklet.js').then(() => {
        if (context !== this.context) return settled(null);
        try {
          this.attach();
        } catch (e) {
          return settled(e);
        }
        return settled(null);
      }, settled);
    });
  }
  // The worklet's node, on the context whose module has loaded. Made late,
  // it keeps the samples not yet heard on the page's clock, and the context
  // takes over from there as a context that starts late does.
  attach() {
    const context = this.context;
    this.keepFrom(Math.floor(this.onClock(performance.now())));
    const first = this.kept.length > 0 ? this.kept[0].first : this.pushed;
    this.node = new AudioWorkletNode(context, 'demo-output',
                                     {numberOfInputs: 0, outputChannelCount: [2], processorOptions: {first}});
    this.node.connect(context.destination);
    this.node.port.onmessage = (event) => this.reported(event.data);
    context.addEventListener('statechange', () => this.stateChanged());
    this.startTimer = setTimeout(() => this.stateChanged(),
                                 Math.max(0, this.openedMs + kStartWaitMs - performance.now()));
    this.stateChanged();
  }
  // Hands the kept samples to the worklet, in one message.
  handOver() {
    if (this.kept.length === 0) return;
    const first = this.kept[0].first;
    const channels = this.kept[0].channels;
    let frames = 0;
    for (const chunk of this.kept) frames += chunk.frames;
    const samples = new Float32Array(frames * channels);
    let at = 0;
    for (const chunk of this.kept) {
      samples.set(chunk.samples, at);
      at += chunk.samples.length;
    }
    this.kept = [];
    this.node.port.postMessage({samples, frames, channels, first}, [samples.buffer]);
  }
  // Drops the kept samples before `sample`.
  keepFrom(sample) {
    while (this.kept.length > 0) {
      const chunk = this.kept[0];
      const gone = sample - chunk.first;
      if (gone <= 0) return;
      if (gone < chunk.frames) {
        this.kept[0] = {samples: chunk.samples.slice(gone * chunk.channels), frames: chunk.frames - gone,
                        channels: chunk.channels, first: sample};
        return;
      }
      this.kept.shift();
    }
  }
  note(line) {
    if (line === this.noteShown) return;
    this.noteShown = line;
    this.onNote(line);
  }
  reported(data) {
    window.demoAudio.queued = data.queued;
    // A report of the queue alone maps nothing, and reports from before the
    // newest skip map samples the worklet has dropped.
    if (data.frame === undefined || data.skip !== this.skips) return;
    this.report = data;
    window.demoAudio.peak = Math.max(window.demoAudio.peak, data.peak);
    window.demoAudio.reports++;
  }
  running() {
    return this.context !== null && this.node !== null && this.context.state === 'running';
  }
  // Whether the running context renders: its time has moved on since the
  // page first saw it run. A context may say it runs while its output is
  // still starting (Chromium's on a sound server, for up to a second after
  // a resume), its time standing still: taken over then, it would play the
  // samples due at the take-over only once its output starts, that much
  // behind the page's clock, and what is heard would stand still until it
  // caught up. Until it renders the page's clock goes on counting.
  renders() {
    const time = this.context.currentTime;
    if (this.runningFrom === null) this.runningFrom = time;
    return time > this.runningFrom;
  }
  // A context that starts (or starts again) takes over from the page's clock
  // at the sample that clock says is heard, and one that stops hands back.
  stateChanged() {
    if (!this.context) return;
    if (this.running()) {
      clearTimeout(this.startTimer);
      this.note(null);
      return;
    }
    if (performance.now() - this.openedMs >= kStartWaitMs - 1 || this.following) {
      this.note('No sound: the browser keeps the audio context from running (no sound device?)');
    }
  }
  // A suspended context (one the browser also calls interrupted, while the
  // system takes its sound) is asked to run; its statechange says when it does.
  resumeOnGesture() {
    const state = this.context ? this.context.state : 'closed';
    if (state === 'suspended' || state === 'interrupted') this.context.resume().catch(() => {});
  }
  // The samples go to the worklet while the context's time says what is
  // heard (see heard(), which every refill asks first), else they are kept.
  push(samples, frames, channels) {
    if (this.node && this.following) {
      const copy = samples.slice();
      this.node.port.postMessage({samples: copy, frames, channels, first: this.pushed}, [copy.buffer]);
    } else if (this.context) {
      this.kept.push({samples: samples.slice(), frames, channels, first: this.pushed});
      this.keepFrom(Math.floor(this.clock.sample));
    }
    this.pushed += frames;
    window.demoAudio.kept = this.kept.reduce((sum, chunk) => sum + chunk.frames, 0);
  }
  // The sample heard at `nowMs` on the performance clock, or -1 before any.
  heard(nowMs) {
    let sample = null;
    if (this.running()) {
      if (!this.following && this.renders()) {
        // Where the page's clock has got to, and the context's output latency
        // on top: the worklet starts playing there, heard that much later.
        const latency = (this.context.outputLatency || 0) + (this.context.baseLatency || 0);
        const from = Math.floor(this.onClock(nowMs) + latency * this.rate);
        this.handOver();
        this.node.port.postMessage({skipTo: from, skip: ++this.skips});
        this.report = null;
        this.following = true;
      }
      if (this.following && this.report) sample = this.fromContext(nowMs);
    } else {
      this.following = false;
      this.runningFrom = null;
    }
    if (sample === null) sample = this.onClock(nowMs);
    sample = Math.max(0, Math.min(this.pushed, sample));
    // Going on from the last moment asked about, what is heard never goes
    // back; a moment before it (a script's look back) changes nothing.
    if (nowMs >= this.clock.ms) {
      sample = Math.max(this.clock.sample, sample);
      this.clock = {ms: nowMs, sample};
    }
    if (this.pushed === 0) return -1;
    return Math.floor(sample);
  }
  onClock(nowMs) {
    return this.clock.sample + ((nowMs - this.clock.ms) * this.rate) / 1000;
  }
  fromContext(nowMs) {
    const context = this.context;
    let heardTime = null;
    if (!this.stampsLie && context.getOutputTimestamp) {
      const stamp = context.getOutputTimestamp();
      const verdict = stampVerdict(stamp, nowMs, context.currentTime, this.firstStamp);
      if (verdict === 'use') {
        if (!this.firstStamp) this.firstStamp = {contextTime: stamp.contextTime, performanceTime: stamp.performanceTime};
        heardTime = stamp.contextTime + (nowMs - stamp.performanceTime) / 1000;
      } else if (verdict === 'implausible') {
        this.stampsLie = true;
      }
    }
    if (heardTime === null) heardTime = context.currentTime - (context.outputLatency || 0) - (context.baseLatency || 0);
    return this.report.sample + (heardTime * context.sampleRate - this.report.frame);
  }
  dropContext() {
    clearTimeout(this.startTimer);
    for (const type of kGestureEvents) window.removeEventListener(type, this.gestured, {capture: true});
    if (this.node) {
      this.node.port.postMessage({stop: true});
      this.node.disconnect();
    }
    if (this.context) this.context.close().catch(() => {});
    this.node = null;
    this.context = null;
    this.kept = [];
  }
  close() {
    this.dropContext();
    this.note(null);
  }
}
// For tests: the loudest sample played, the worklet's reports, and the
// frames waiting in its queue (queued) and on the page (kept).
window.demoAudio = {peak: 0, reports: 0, queued: 0, kept: 0};
