// The page's sound output: plays the chunks of samples the demo hands over,
// in order, and reports which sample it rendered at which frame of the audio
// context, so that the page can tell which sample is heard when. When the
// queue runs dry it plays silence and the samples that follow come late.
class DemoOutput extends AudioWorkletProcessor {
  constructor() {
    super();
    this.queue = [];
    this.offset = 0;      // frames of queue[0] already played
    this.played = 0;      // samples played since the start
    this.quanta = 0;
    this.peak = 0;
    this.stopped = false;
    this.port.onmessage = (event) => {
      if (event.data.stop) this.stopped = true;
      else this.queue.push(event.data);
    };
  }

  process(inputs, outputs) {
    const out = outputs[0];
    const left = out[0];
    const right = out.length > 1 ? out[1] : null;
    const n = left.length;
    let underrun = false;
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
      if (++this.offset >= chunk.frames) {
        this.queue.shift();
        this.offset = 0;
      }
    }
    // From the end of this quantum on, sample = played + (frame - reported frame).
    // That holds until the next underrun, which is reported at once; between
    // them a report every 32 quanta (85 ms at 48 kHz) only refreshes the peak,
    // and each report is a task on the page's main thread.
    if (underrun || ++this.quanta % 32 === 0) {
      this.port.postMessage({frame: currentFrame + n, sample: this.played, peak: this.peak});
      this.peak = 0;
    }
    return !this.stopped;
  }
}

registerProcessor('demo-output', DemoOutput);
