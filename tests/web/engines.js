// The three browser engines the page is tested and measured in, behind one
// small interface:
//  * chromium: Debian's chromium, headless, through puppeteer-core (CDP);
//  * firefox: Debian's firefox-esr, headless with a fresh profile, through
//    puppeteer-core's WebDriver BiDi;
//  * webkit: WebKitGTK's MiniBrowser through Debian's WebKitWebDriver (a W3C
//    WebDriver server on a free port of 127.0.0.1) and selenium-webdriver as
//    its client. The MiniBrowser has no headless mode: it needs an X display
//    (run under xvfb-run). No screenshots there: its web process has crashed
//    taking them under Xvfb.
//
//   const engine = await launchEngine('firefox');
//   const tab = await engine.newTab({width: 960, height: 720});
//   await tab.goto(url);
//   await tab.waitFor(() => window.demoState.frame > 100, {timeout: 30000});
//   await tab.press('Enter');
//   const text = await tab.evaluate(() => window.demoTextScreen());
//   await engine.close();
//
// A tab's evaluate(fn, ...args) runs `fn` in the page and resolves to what it
// returns (awaited when it is a promise); arguments and results go as JSON.
// An engine's contentProcesses() lists the processes that may hold the
// page's main thread; lostPage() says whether the browser lost its page (the
// browser ended, or its page's process crashed and took the session along).
'use strict';

const {spawn} = require('child_process');
const fs = require('fs');
const net = require('net');
const path = require('path');
const puppeteer = require('puppeteer-core');
const {Builder, Key} = require('selenium-webdriver');
const {launchBrowser} = require('./harness');

const kEngineNames = ['chromium', 'firefox', 'webkit'];

// --- processes --------------------------------------------------------------

// The ids of every living descendant of `pid`, from /proc.
function descendants(pid) {
  const children = new Map();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let stat;
    try {
      stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
    } catch (e) {
      continue;  // ended meanwhile
    }
    // The command name is in parentheses and may hold spaces.
    const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    if (!children.has(parent)) children.set(parent, []);
    children.get(parent).push(Number(entry));
  }
  const found = [];
  const queue = [pid];
  while (queue.length) {
    for (const child of children.get(queue.shift()) || []) {
      found.push(child);
      queue.push(child);
    }
  }
  return found;
}

// The words of process `pid`'s command line. Some programs (firefox) write
// theirs over as one string of words.
function commandLine(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8').split(/[\0 ]+/);
  } catch (e) {
    return [];
  }
}

// The CPU time (user and system, ms) of the main thread of process `pid`:
// its first thread, whose id is the process's. -1 when it has ended.
function mainThreadCpuMs(pid) {
  return statCpuMs(`/proc/${pid}/task/${pid}/stat`);
}

// The CPU time (ms) of all the threads of process `pid`; -1 when it has ended.
function processCpuMs(pid) {
  return statCpuMs(`/proc/${pid}/stat`);
}

// The user and system time (ms) in a /proc stat file; -1 when it is gone.
function statCpuMs(file) {
  try {
    const stat = fs.readFileSync(file, 'utf8');
    const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
    const ticksPerSecond = 100;  // USER_HZ on Linux
    return ((Number(fields[11]) + Number(fields[12])) * 1000) / ticksPerSecond;
  } catch (e) {
    return -1;
  }
}

function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const {port} = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// --- tabs -------------------------------------------------------------------

// What every tab does the same way, on top of its engine's evaluate.
class Tab {
  // Resolves once `fn(...args)` is true in the page, polled every `polling`
  // ms; rejects after `timeout` ms naming `what` (or the function).
  async waitFor(fn, {timeout = 30000, polling = 100, what = null} = {}, ...args) {
    const end = Date.now() + timeout;
    for (;;) {
      if (await this.evaluate(fn, ...args)) return;
      if (Date.now() >= end) throw new Error(`waited ${timeout} ms in vain for ${what || String(fn)}`);
      await sleep(polling);
    }
  }
}

// A page of chromium or firefox, through puppeteer-core.
class PuppeteerTab extends Tab {
  constructor(page) {
    super();
    this.page = page;
  }
  goto(url) {
    return this.page.goto(url);
  }
  evaluate(fn, ...args) {
    return this.page.evaluate(fn, ...args);
  }
  press(key) {
    // Firefox's WebDriver BiDi knows the space bar only by its character.
    return this.page.keyboard.press(key === 'Space' ? ' ' : key);
  }
  close() {
    return this.page.close();
  }
}

// The keys the tests press, as WebDriver's key codes.
const kWebDriverKeys = {
  Enter: Key.ENTER, Escape: Key.ESCAPE, Space: ' ', Backspace: Key.BACK_SPACE, Tab: Key.TAB,
  ArrowUp: Key.ARROW_UP, ArrowDown: Key.ARROW_DOWN, ArrowLeft: Key.ARROW_LEFT, ArrowRight: Key.ARROW_RIGHT,
};

// The one window of a WebDriver session: a new tab is the same window.
class WebDriverTab extends Tab {
  constructor(driver) {
    super();
    this.driver = driver;
  }
  goto(url) {
    return this.driver.get(url);
  }
  evaluate(fn, ...args) {
    return this.driver.executeScript(`return (${fn}).apply(null, arguments);`, ...args);
  }
  press(key) {
    const code = kWebDriverKeys[key] || key;
    return this.driver.actions().keyDown(code).keyUp(code).perform();
  }
  close() {
    return this.driver.get('about:blank');
  }
}

// --- engines ----------------------------------------------------------------

async function launchChromium() {
  const {browser, close} = await launchBrowser();
  const pid = browser.process().pid;
  return {
    name: 'chromium',
    version: await browser.version(),
    async newTab({width = 960, height = 720} = {}) {
      const page = await browser.newPage();
      await page.setViewport({width, height});
      return new PuppeteerTab(page);
    },
    // The renderers: the page's main thread is one of theirs.
    contentProcesses: () => descendants(pid).filter((p) => commandLine(p).includes('--type=renderer')),
    lostPage: async () => !browser.connected,
    close,
  };
}

async function launchFirefox() {
  // puppeteer-core gives it a fresh profile of its own and removes it on close.
  const browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: process.env.FIREFOX || '/usr/bin/firefox-esr',
    headless: true,
  });
  const pid = browser.process().pid;
  return {
    name: 'firefox',
    version: await browser.version(),
    async newTab({width = 960, height = 720} = {}) {
      const page = await browser.newPage();
      await page.setViewport({width, height});
      return new PuppeteerTab(page);
    },
    // The content processes (-isForBrowser): the page's main thread is one of theirs.
    contentProcesses: () => descendants(pid).filter((p) => commandLine(p).includes('-isForBrowser')),
    lostPage: async () => !browser.connected,
    close: () => browser.close(),
  };
}

// Debian's MiniBrowser, wherever the architecture puts it.
function miniBrowserPath() {
  if (process.env.WEBKIT_MINIBROWSER) return process.env.WEBKIT_MINIBROWSER;
  for (const dir of fs.readdirSync('/usr/lib')) {
    const candidate = path.join('/usr/lib', dir, 'webkit2gtk-4.1', 'MiniBrowser');
    if (fs.existsSync(candidate)) return candidate;
  }
  throw new Error('no WebKitGTK MiniBrowser under /usr/lib/*/webkit2gtk-4.1 (Debian\'s webkit2gtk-driver brings it)');
}

async function launchWebKit() {
  if (!process.env.DISPLAY) throw new Error('WebKitGTK needs an X display: run under xvfb-run');
  const binary = miniBrowserPath();
  const port = await freePort();
  const server = spawn(process.env.WEBKIT_WEBDRIVER || 'WebKitWebDriver', [`--port=${port}`, '--host=local'],
                       {stdio: ['ignore', process.env.ENGINES_DEBUG ? 'inherit' : 'ignore', process.env.ENGINES_DEBUG ? 'inherit' : 'pipe']});
  let serverErrors = '';
  if (server.stderr) server.stderr.on('data', (chunk) => {
    serverErrors = (serverErrors + chunk).slice(-2000);
  });
  const ended = new Promise((resolve) => server.on('exit', resolve));
  const stopServer = async () => {
    if (server.exitCode === null && server.signalCode === null) {
      server.kill();
      await ended;
    }
  };
  try {
    // The server takes a moment to listen; its status says when.
    const end = Date.now() + 20000;
    for (;;) {
      try {
        if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) break;
      } catch (e) {
        if (Date.now() >= end) throw new Error(`WebKitWebDriver did not answer on port ${port}: ${serverErrors}`);
      }
      await sleep(50);
    }
    const driver = await new Builder()
      .usingServer(`http://127.0.0.1:${port}`)
      .withCapabilities({'browserName': 'MiniBrowser',
                         'webkitgtk:browserOptions': {binary, args: ['--automation']}})
      .build();
    await driver.manage().setTimeouts({script: 600000, pageLoad: 60000});
    const version = (await driver.getCapabilities()).get('browserVersion');
    return {
      name: 'webkit',
      version: `WebKitGTK ${version}`,
      async newTab({width = 960, height = 720} = {}) {
        // The window's outer size is set: grown by its frame, the page gets
        // the size asked for.
        const tab = new WebDriverTab(driver);
        await tab.goto('about:blank');
        await driver.manage().window().setRect({width, height});
        const [innerWidth, innerHeight] = await tab.evaluate(() => [window.innerWidth, window.innerHeight]);
        await driver.manage().window().setRect({width: 2 * width - innerWidth, height: 2 * height - innerHeight});
        return tab;
      },
      contentProcesses: () => descendants(server.pid).filter((p) => path.basename(commandLine(p)[0] || '')
                                                                       .startsWith('WebKitWebProcess')),
      // WebKitWebDriver ends the session when the page's web process crashes.
      async lostPage() {
        try {
          await driver.getCurrentUrl();
          return false;
        } catch (e) {
          return e.name === 'NoSuchSessionError';
        }
      },
      async close() {
        try {
          await driver.quit();
        } finally {
          await stopServer();
        }
      },
    };
  } catch (e) {
    await stopServer();
    throw e;
  }
}

// Resolves to the engine `name` (one of kEngineNames), launched.
function launchEngine(name) {
  if (name === 'chromium') return launchChromium();
  if (name === 'firefox') return launchFirefox();
  if (name === 'webkit') return launchWebKit();
  throw new Error(`no engine "${name}": the engines are ${kEngineNames.join(', ')}`);
}

// The engines a `--engines a,b` option names ("all": every one).
function engineList(option) {
  const names = option === 'all' ? kEngineNames : option.split(',').map((n) => n.trim()).filter(Boolean);
  for (const name of names) {
    if (!kEngineNames.includes(name)) throw new Error(`no engine "${name}": the engines are ${kEngineNames.join(', ')}`);
  }
  return names;
}

module.exports = {kEngineNames, launchEngine, engineList, mainThreadCpuMs, processCpuMs};
