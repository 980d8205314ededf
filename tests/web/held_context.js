// Audio contexts held suspended, as a browser that keeps a context from
// running until a later gesture would: none runs until window.letSoundRun(),
// and each stops again at window.holdSound(). Installed before the page's own
// scripts, by the page cases (a function run on each new document) and by
// the engines' test (its source in a <script> of the page).
// With `startsLateMs`, a context let run says at once that it runs but
// renders only that much later, its time standing still meanwhile, as
// Chromium's does on a sound server while its output stream starts.
function holdContexts(startsLateMs = 0) {
  if (!window.AudioContext) return;
  const Real = window.AudioContext;
  const resume = Real.prototype.resume;
  const held = [];
  let allowed = false;
  let starting = false;  // the contexts say they run, and do not yet
  window.AudioContext = class extends Real {
    constructor(options) {
      super(options);
      held.push(this);
      this.suspend();
    }
    get state() {
      const state = super.state;
      return starting && state === 'suspended' ? 'running' : state;
    }
    resume() {
      return allowed ? resume.call(this) : new Promise(() => {});
    }
  };
  window.letSoundRun = () => {
    allowed = true;
    if (startsLateMs > 0) {
      starting = true;
      setTimeout(() => {
        starting = false;
        for (const context of held) resume.call(context);
      }, startsLateMs);
      return;
    }
    for (const context of held) resume.call(context);
  };
  window.holdSound = () => {
    allowed = false;
    for (const context of held) context.suspend();
  };
  window.heldRuns = () => held.length > 0 && held.every((context) => context.state === 'running');
}

module.exports = {holdContexts};
