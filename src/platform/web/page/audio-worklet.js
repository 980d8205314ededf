// The page's sound output: plays the chunks of samples the demo hands over,
// in order, and reports which sample it rendered at which frame of the audio
// context, so that the page can tell which sample is heard when. When the
// queue runs dry it plays silence and the samples that follow come late.
// When the page's clock has counted samples as heard before the context ran,
// the page asks it to skip to the sample due (skipTo): the samples before it
// are dropped unplayed, as they come. A node made after the show started
// (its module loaded late) is told the number of its first sample (first).
// Each chunk carries the number of its first sample: one that starts past
// the end of the queue (the page held samples back while the context did not
// run, and dropped those its clock counted as heard) replaces the queue.
// Every report says how many frames the queue holds (queued); a chunk that
// comes while no quantum has been rendered since the one before (the context
// does not run) is answered with that alone, as no report would say it.
class DemoOutput extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const given = options && options.processorOptions;
    this.queue = [];
    this.offset = 0;      // frames of queue[0] already played
    this.played = given && given.first > 0 ? given.first : 0;  // the number of the next sample
    this.queued = 0;      // frames in the queue not yet played
    this.rendered = false;  // a quantum was rendered since the last chunk came
    this.quanta = 0;
    this.peak = 0;
    this.skipped = false;
    this.stopped = false;
    this.skipTo = 0;      // samples before this one are dropped
    this.skip = 0;        // the page's number of the newest skip, in every report
    this.port.onmessage = (event) => {
      if (event.data.stop) {
        this.stopped = true;
      } else if (event.data.skipTo !== undefined) {
        this.skipTo = event.data.skipTo;
        this.skip = event.data.skip;
        this.skipped = true;
      } else {
        this.take(event.data);
      }
    };
  }

  take(chunk) {
    if (chunk.first !== undefined && chunk.first > this.played + this.queued) {
      this.queue = [];
      this.offset = 0;
      this.queued = 0;
      this.played = chunk.first;
    }
    this.queue.push(chunk);
    this.queued += chunk.frames;
    if (!this.rendered) this.port.postMessage({queued: this.queued, skip: this.skip});
    this.rendered = false;
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out.length > 1 ? out[1] : null;
    const n = left.length;
    let underrun = false;
    while (this.played < this.skipTo && this.queue.length > 0) {
      const chunk = this.queue[0];
      const dropped = Math.min(chunk.frames - this.offset, this.skipTo - this.played);
      this.played += dropped;
      this.queued -= dropped;
      this.offset += dropped;
      this.skipped = true;  // reported at once: the mapping moved
      if (this.offset >= chunk.frames) {
        this.queue.shift();
        this.offset = 0;
      }
    }
    for (let i = 0; i < n; i++) {
      if (this.queue.length === 0) {
        left[i] = 0;
        if (right) right[i] = 0;
        underrun = true;
        continue;
      }
      const chunk = this.queue[0];
      const base = this.offset * chunk.channels;
      const l = chunk.samples[base];
      const r = chunk.channels > 1 ? chunk.samples[base + 1] : l;
      left[i] = l;
      if (right) right[i] = r;
      const level = Math.max(Math.abs(l), Math.abs(r));
      if (level > this.peak) this.peak = level;
      this.played++;
      this.queued--;
      if (++this.offset >= chunk.frames) {
        this.queue.shift();
        this.offset = 0;
      }
    }
    // From the end of this quantum on, sample = played + (frame - reported frame).
    // That holds until the next underrun, which is reported at once; between
    // them a report every 32 quanta (85 ms at 48 kHz) only refreshes the peak,
    // and each report is a task on the page's main thread.
    if (underrun || this.skipped || ++this.quanta % 32 === 0) {
      this.port.postMessage({frame: currentFrame + n, sample: this.played, peak: this.peak, skip: this.skip,
                             queued: this.queued});
      this.peak = 0;
      this.skipped = false;
    }
    this.rendered = true;
    return !this.stopped;
  }
}

registerProcessor('demo-output', DemoOutput);
