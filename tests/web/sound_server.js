// A private sound server with a null sink for the browsers to play into,
// started and stopped through scripts/sound_server.sh (the benchmarks' own):
// PulseAudio, or PipeWire with its PulseAudio server, in a runtime folder of
// its own under a temporary directory. The browsers launched after start()
// find it through the environment it sets (XDG_RUNTIME_DIR, PULSE_SERVER and
// PIPEWIRE_RUNTIME_DIR); a desktop's own sound server is never asked.
//
//   const server = startSoundServer('auto');  // or 'pulseaudio', 'pipewire'
//   if (server.running) ... server.playing() ...
//   server.stop();
//
// Where none can be started (none installed, or it does not come up) the
// server is not running and `why` says so.
'use strict';

const {spawnSync} = require('child_process');
const path = require('path');

const kScript = path.resolve(__dirname, '..', '..', 'scripts', 'sound_server.sh');

// Runs `body` in bash with scripts/sound_server.sh sourced; the shell's
// status, output and errors.
function withScript(body, args, env = process.env) {
  const result = spawnSync('bash', ['-c', `source "${kScript}"\n${body}`, 'sound-server', ...args],
                           {encoding: 'utf8', env, timeout: 30000});
  return {status: result.status, out: result.stdout || '', err: (result.stderr || '').trim()};
}

// The variables a client of the server needs, from the shell that started it.
const kClientVariables = ['XDG_RUNTIME_DIR', 'PULSE_SERVER', 'PIPEWIRE_RUNTIME_DIR'];

function startSoundServer(kind = 'auto') {
  const none = (why) => ({running: false, why, stop() {}, playing: () => 0});
  if (kind === 'none') return none('no sound server was asked for');
  const started = withScript(`set -e
kind=$1
[ "$kind" = auto ] && kind=$(sound_server_installed)
sound_server_start "$kind"
printf 'SOUND_SERVER_DIR=%s\\nSOUND_SERVER_PGID=%s\\n' "$SOUND_SERVER_DIR" "$SOUND_SERVER_PGID"
${kClientVariables.map((v) => `printf '${v}=%s\\n' "$${v}"`).join('\n')}
printf 'name=%s\\n' "$(sound_server_name)"`, [kind]);
  const values = Object.fromEntries(started.out.split('\n').filter((l) => l.includes('='))
    .map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
  const stopWith = (vars) => withScript('sound_server_stop', [], {...process.env, ...vars});
  if (started.status !== 0 || !values.PULSE_SERVER) {
    // A server that started but did not answer is ended all the same.
    if (values.SOUND_SERVER_DIR) stopWith(values);
    const why = started.err.split('\n').pop() || (kind === 'auto' ? 'no sound server is installed here' : `status ${started.status}`);
    return none(why);
  }
  const own = {SOUND_SERVER_DIR: values.SOUND_SERVER_DIR, SOUND_SERVER_PGID: values.SOUND_SERVER_PGID};
  const client = Object.fromEntries(kClientVariables.map((v) => [v, values[v]]));
  const clientEnv = {...process.env, ...client};
  delete clientEnv.PULSE_COOKIE;
  let stopped = false;
  return {
    running: true,
    name: values.name,
    env: client,
    // The streams that play into the server's sink now (not corked).
    playing() {
      const listed = spawnSync('pactl', ['list', 'sink-inputs'], {encoding: 'utf8', env: clientEnv, timeout: 10000});
      return (listed.stdout || '').split(/\n(?=Sink Input #)/).filter((s) => /Corked: no/.test(s)).length;
    },
    stop() {
      if (stopped) return;
      stopped = true;
      stopWith(own);
    },
  };
}

module.exports = {startSoundServer};
