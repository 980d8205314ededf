// Audio contexts held suspended, as a browser that keeps a context from
// running until a later gesture would: none runs until window.letSoundRun(),
// and each stops again at window.holdSound(). Installed before the page's own
// scripts, by the page cases (a function run on each new document) and by
// the engines' test (its source in a <script> of the page).
function holdContexts() {
  if (!window.AudioContext) return;
  const Real = window.AudioContext;
  const resume = Real.prototype.resume;
  const held = [];
  let allowed = false;
  window.AudioContext = class extends Real {
    constructor(options) {
      super(options);
      held.push(this);
      this.suspend();
    }
    resume() {
      return allowed ? resume.call(this) : new Promise(() => {});
    }
  };
  window.letSoundRun = () => {
    allowed = true;
    for (const context of held) resume.call(context);
  };
  window.holdSound = () => {
    allowed = false;
    for (const context of held) context.suspend();
  };
  window.heldRuns = () => held.length > 0 && held.every((context) => context.state === 'running');
}

module.exports = {holdContexts};
