// What the browser tests and the web benchmarks share: a local HTTP server
// on 127.0.0.1 over a folder, and Debian's chromium, headless, with a fresh
// profile, driven by puppeteer-core (which downloads no browser).
'use strict';

const {spawn} = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const puppeteer = require('puppeteer-core');

// python3's http.server on a free port; resolves to {server, port}.
function startServer(folder) {
  return new Promise((resolve, reject) => {
    const server = spawn('python3', ['-u', '-m', 'http.server', '--bind', '127.0.0.1', '--directory', folder, '0'],
                         {stdio: ['ignore', 'pipe', 'ignore']});
    let seen = '';
    server.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = seen.match(/port (\d+)/);
      if (match) resolve({server, port: Number(match[1])});
    });
    server.on('exit', (code) => reject(new Error('the HTTP server ended with ' + code)));
  });
}

function browserArguments() {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
                '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--autoplay-policy=no-user-gesture-required', '--window-size=1024,768',
                // demo.test is the local server under a name that is no secure origin.
                '--host-resolver-rules=MAP demo.test 127.0.0.1',
                // Containers often have a small /dev/shm; the browser then uses /tmp.
                '--disable-dev-shm-usage'];
  // Chromium's sandbox refuses to run as root.
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  return args;
}

// Resolves to {browser, close}; close also removes the profile.
async function launchBrowser() {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'demo-chromium-'));
  const browser = await puppeteer.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    userDataDir,
    args: browserArguments(),
  });
  return {
    browser,
    async close() {
      await browser.close();
      fs.rmSync(userDataDir, {recursive: true, force: true});
    },
  };
}

// The value after `--name` on the command line, or `fallback`.
function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

module.exports = {startServer, launchBrowser, option};
