// SPDX-License-Identifier: Apache-2.0
// Drives the phone page in a headless chromium through the DevTools
// protocol, as a thumb would: first without the pass key (the page must ask
// for it, and take it typed), then with the key in its address; taps a
// preset, a chaser and drags a fader, checking after each that the page
// shows what the desk answered. Prints one JSON line with what it did;
// exits non-zero on any failure.
//
//   node phone_page_driver.mjs CHROMIUM URL [SHOTS_DIR]
//
// Needs no package: node's own WebSocket (behind a flag before node 22).
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

if (typeof WebSocket === 'undefined') {
  // Node 20 keeps its WebSocket client behind a flag: run again with it.
  const child = spawn(process.execPath, ['--experimental-websocket', '--no-warnings', ...process.argv.slice(1)],
    { stdio: 'inherit' });
  child.on('exit', (code, signal) => process.exit(code ?? (signal ? 1 : 0)));
} else {
  main().then(() => process.exit(0), (e) => {
    console.log(JSON.stringify({ ok: false, error: String(e && e.stack || e) }));
    process.exit(1);
  });
}

async function main() {
  const [chromiumPath, pageUrl, shotsDir] = process.argv.slice(2);
  if (!chromiumPath || !pageUrl) throw new Error('usage: node phone_page_driver.mjs CHROMIUM URL [SHOTS_DIR]');
  const profile = mkdtempSync(join(tmpdir(), 'tolmara-chromium-'));
  const args = [
    '--headless=new', '--remote-debugging-address=127.0.0.1', '--remote-debugging-port=0',
    `--user-data-dir=${profile}`, '--no-first-run', '--no-default-browser-check', '--disable-gpu',
    '--disable-extensions', '--disable-background-networking', '--disable-sync', '--disable-component-update',
    '--disable-default-apps', '--disable-features=Translate,MediaRouter,OptimizationHints', '--mute-audio',
    '--password-store=basic', '--hide-scrollbars', 'about:blank',
  ];
  if (process.getuid && process.getuid() === 0) args.unshift('--no-sandbox');
  const browser = spawn(chromiumPath, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const removeProfile = () => {
    try { rmSync(profile, { recursive: true, force: true, maxRetries: 5, retryDelay: 100 }); } catch (e) { /* best effort */ }
  };
  const kill = () => {
    try { browser.kill('SIGKILL'); } catch (e) { /* gone already */ }
  };
  process.on('exit', () => { kill(); removeProfile(); });
  try {
    const endpoint = await devtoolsEndpoint(browser);
    const cdp = await connect(endpoint);
    const result = await drive(cdp, pageUrl, shotsDir);
    console.log(JSON.stringify({ ok: true, ...result }));
    cdp.close();
  } finally {
    // Chromium's helper processes write into the profile until the browser
    // is gone, and a moment after: the folder goes once they are.
    const exited = browser.exitCode !== null || browser.signalCode !== null
      ? Promise.resolve() : new Promise((resolve) => browser.once('exit', resolve));
    kill();
    await Promise.race([exited, new Promise((resolve) => setTimeout(resolve, 5000))]);
    await new Promise((resolve) => setTimeout(resolve, 300));
    removeProfile();
  }
}

function devtoolsEndpoint(browser) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('chromium did not start: ' + text.slice(-500))), 20000);
    browser.stderr.on('data', (chunk) => {
      text += chunk;
      const m = /DevTools listening on (ws:\/\/\S+)/.exec(text);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
    browser.on('exit', (code) => { clearTimeout(timer); reject(new Error(`chromium ended (${code}): ${text.slice(-500)}`)); });
  });
}

// A DevTools connection with flat sessions: send(method, params, session).
function connect(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    let next = 1;
    const waiting = new Map();
    const listeners = [];
    ws.onmessage = (ev) => {
      const msg = JSON.parse(ev.data);
      if (msg.id && waiting.has(msg.id)) {
        const { ok, fail } = waiting.get(msg.id);
        waiting.delete(msg.id);
        if (msg.error) fail(new Error(JSON.stringify(msg.error))); else ok(msg.result);
      } else if (msg.method) {
        listeners.forEach((l) => l(msg));
      }
    };
    ws.onerror = () => reject(new Error('cannot reach the DevTools endpoint'));
    ws.onopen = () => resolve({
      send(method, params = {}, sessionId) {
        const id = next++;
        ws.send(JSON.stringify({ id, method, params, ...(sessionId ? { sessionId } : {}) }));
        return new Promise((ok, fail) => waiting.set(id, { ok, fail }));
      },
      on(fn) { listeners.push(fn); },
      close() { ws.close(); },
    });
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function drive(cdp, pageUrl, shotsDir) {
  const { targetId } = await cdp.send('Target.createTarget', { url: 'about:blank' });
  const { sessionId } = await cdp.send('Target.attachToTarget', { targetId, flatten: true });
  const send = (m, p) => cdp.send(m, p, sessionId);
  const evaluate = async (expression) => {
    const r = await send('Runtime.evaluate', { expression, returnByValue: true, awaitPromise: true });
    if (r.exceptionDetails) throw new Error(`${expression}: ${JSON.stringify(r.exceptionDetails)}`);
    return r.result.value;
  };
  // What the page said on its console, for a failure's report.
  const consoleLines = [];
  cdp.on((msg) => {
    if (msg.sessionId !== sessionId) return;
    if (msg.method === 'Runtime.consoleAPICalled') consoleLines.push(msg.params.args.map((a) => a.value ?? a.description).join(' '));
    if (msg.method === 'Runtime.exceptionThrown') consoleLines.push(msg.params.exceptionDetails.exception?.description ?? msg.params.exceptionDetails.text);
    if (msg.method === 'Log.entryAdded') consoleLines.push(`${msg.params.entry.level}: ${msg.params.entry.text}`);
  });
  const waitFor = async (expression, what, ms = 8000) => {
    const until = Date.now() + ms;
    for (;;) {
      if (await evaluate(`!!(${expression})`)) return;
      if (Date.now() > until) {
        const link = await evaluate(`(document.getElementById('link') || {}).textContent`);
        throw new Error(`timed out waiting for ${what} (connection: ${link}; console: ${consoleLines.join(' | ')})`);
      }
      await sleep(40);
    }
  };
  const viewport = (width, height, mobile) => send('Emulation.setDeviceMetricsOverride',
    { width, height, deviceScaleFactor: 1, mobile });
  // A tap: the element scrolled into view, a mouse press and release at its centre.
  const tap = async (selector) => {
    const box = await evaluate(`(() => { const e = document.querySelector(${JSON.stringify(selector)});
      if (!e) return null; e.scrollIntoView({ block: 'center' }); const r = e.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
    if (!box) throw new Error(`no element ${selector}`);
    for (const type of ['mousePressed', 'mouseReleased']) {
      await send('Input.dispatchMouseEvent', { type, x: box.x, y: box.y, button: 'left', clickCount: 1 });
    }
  };
  // A drag along a horizontal fader from its left end to `fraction` of its width.
  const drag = async (selector, fraction) => {
    const r = await evaluate(`(() => { const e = document.querySelector(${JSON.stringify(selector)});
      e.scrollIntoView({ block: 'center' }); const r = e.getBoundingClientRect();
      return { left: r.left, top: r.top, width: r.width, height: r.height }; })()`);
    const y = r.top + r.height / 2;
    const x0 = r.left + 2;
    const x1 = r.left + r.width * fraction;
    await send('Input.dispatchMouseEvent', { type: 'mousePressed', x: x0, y, button: 'left', clickCount: 1 });
    for (let n = 1; n <= 8; ++n) {
      await send('Input.dispatchMouseEvent', { type: 'mouseMoved', x: x0 + (x1 - x0) * n / 8, y, button: 'left', buttons: 1 });
      await sleep(15);
    }
    await send('Input.dispatchMouseEvent', { type: 'mouseReleased', x: x1, y, button: 'left', clickCount: 1 });
  };
  const overflow = () => evaluate('document.documentElement.scrollWidth');
  const shoot = async (name) => {
    if (!shotsDir) return;
    const { data } = await send('Page.captureScreenshot', { format: 'png' });
    mkdirSync(shotsDir, { recursive: true });
    writeFileSync(join(shotsDir, name), Buffer.from(data, 'base64'));
  };
  const showTab = (tab) => tap(`#tabs button[data-tab="${tab}"]`);

  await send('Page.enable');
  await send('Runtime.enable');
  await send('Log.enable');
  await viewport(360, 740, true);
  const out = { widths: {} };

  // Without a key the page says that one is needed and offers a field; the
  // key typed there brings the desk and stays kept.
  const bare = new URL(pageUrl);
  const key = bare.searchParams.get('key');
  bare.searchParams.delete('key');
  await send('Page.navigate', { url: bare.href });
  await waitFor(`document.readyState === 'complete' && document.getElementById('keyForm')`, 'the page without a key');
  await waitFor(`!document.getElementById('keyForm').hidden`, 'the page to ask for the key', 5000);
  out.keyPrompt = await evaluate(`document.getElementById('keyWhy').textContent`);
  await shoot('phone-360x740-key.png');
  // The desk slows down a key after a missing one for a quarter of a second.
  await sleep(400);
  await tap('#keyInput');
  await send('Input.insertText', { text: key });
  await tap('#keyForm button[type="submit"]');
  await waitFor(`document.getElementById('link').textContent === 'live'`, 'the desk after the typed key');
  out.formHiddenAfterKey = await evaluate(`document.getElementById('keyForm').hidden`);
  out.keptTypedKey = await evaluate(`localStorage.getItem('tolmara.key')`);

  // Then, with nothing kept, the key in the address.
  await evaluate(`localStorage.clear()`);
  await send('Page.navigate', { url: pageUrl });
  await waitFor(`document.readyState === 'complete' && document.getElementById('link')`, 'the page');
  await waitFor(`document.getElementById('link').textContent === 'live'`, 'the desk state over the WebSocket');
  out.addressAfterLoad = await evaluate('location.href');
  out.keptKey = await evaluate(`localStorage.getItem('tolmara.key')`);

  // Phone: each tab fits 360 px.
  for (const tab of ['players', 'presets', 'subs', 'out']) {
    await showTab(tab);
    await sleep(30);
    out.widths[tab] = await overflow();
  }

  // A preset first (its recall switches the players), then a chaser.
  await showTab('presets');
  await tap('#presets button[data-preset="5"]');
  await waitFor(`document.querySelector('#presets button[data-preset="5"]').nextSibling.classList.contains('lit')`,
    'preset 5 lit');
  await showTab('players');
  const marked = await evaluate(`document.querySelector('.player[data-player="1"] button[data-chaser="3"]').classList.contains('marked')`);
  if (!marked) throw new Error('chaser 3 of player 1 is not shown programmed');
  await tap('.player[data-player="1"] button[data-chaser="3"]');
  await waitFor(`document.querySelector('.player[data-player="1"] button[data-chaser="3"]').nextSibling.classList.contains('lit')`,
    'chaser 3 lit on player 1');
  await shoot('phone-360x740-players.png');

  await showTab('subs');
  await drag('.sub[data-sub="4"] input', 0.6);
  await waitFor(`(() => { const s = document.querySelector('.sub[data-sub="4"]');
    const v = Number(s.querySelector('input').value); return v > 0 && s.querySelector('.level').textContent === String(v); })()`,
    'submaster 4 level shown from the desk');
  out.submaster4 = await evaluate(`Number(document.querySelector('.sub[data-sub="4"] input').value)`);
  await shoot('phone-360x740-subs.png');
  await showTab('presets');
  await shoot('phone-360x740-presets.png');
  await showTab('out');
  await shoot('phone-360x740-output.png');

  // A dropped connection: the test restarts the desk's listener when told,
  // and the page comes back with the key it kept, without the address's.
  console.log('drop-now');
  await waitFor(`document.getElementById('link').textContent !== 'live'`, 'the page to see the drop', 10000);
  await waitFor(`document.getElementById('link').textContent === 'live'`, 'the page to reconnect', 15000);
  out.reconnected = true;

  await viewport(1024, 768, false);
  await sleep(100);
  out.widths.tablet = await overflow();
  // Every chaser and submaster name shows whole: a long one wraps.
  out.cutNames = await evaluate(`[...document.querySelectorAll('.chaser button, .sub .name')]
    .filter((e) => e.scrollWidth > e.clientWidth + 1 || e.scrollHeight > e.clientHeight + 1)
    .map((e) => e.textContent)`);
  // The level boxes' colours, submaster 1 first: pink marks a stored look.
  out.levelColours = await evaluate(`[...document.querySelectorAll('.sub:not([data-sub="master"]) .level')]
    .map((e) => getComputedStyle(e).backgroundColor)`);
  await shoot('tablet-1024x768.png');
  return out;
}
