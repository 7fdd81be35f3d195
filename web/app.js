// SPDX-License-Identifier: Apache-2.0
// The phone page of the playback desk: the whole desk state arrives once over
// the WebSocket, then small patches; taps and fader moves go back as command
// objects. Nothing here decides anything: the desk refuses, marks and lights
// exactly as it would for its own operator, and the page shows what it says.
// How many players, chasers, presets, submasters and channels there are, and
// the span of each fader, come from that state too.

const KEY_STORE = 'tolmara.key';
const HOLD_MS = 600;        // a fader the finger moved ignores the desk this long
const SEND_EVERY_MS = 30;   // at most this often per fader while dragging
// On a tablet every panel shows at once and the tabs go (style.css agrees).
const WIDE = window.matchMedia('(min-width: 720px)');

// ---- the pass key: given once in the address or typed, then kept ---------
let givenKey = '';
const keepKey = (key) => {
  try { window.localStorage.setItem(KEY_STORE, key); } catch { /* private mode: kept for this page only */ }
  givenKey = key;
};
const takeKeyFromAddress = () => {
  const url = new URL(window.location.href);
  const key = url.searchParams.get('key');
  if (key === null) return;
  keepKey(key);
  url.searchParams.delete('key');
  window.history.replaceState(null, '', url.pathname + url.search + url.hash);
};
const passKey = () => {
  if (givenKey) return givenKey;
  try { return window.localStorage.getItem(KEY_STORE) || ''; } catch { return ''; }
};

// ---- state and patches ----------------------------------------------------
let state = null;
// The fader spans last heard: the desk sends none while its playback desk is
// closed, and the faders keep theirs meanwhile.
let ranges = null;

// The patch form: an object carries only changed keys; an array that keeps
// its length comes as an object of its changed elements keyed by index;
// anything else comes whole.
const applyPatch = (target, patch) => {
  if (patch === null || typeof patch !== 'object' || Array.isArray(patch)) return patch;
  if (target === null || typeof target !== 'object') return patch;
  for (const k of Object.keys(patch)) {
    const key = Array.isArray(target) ? Number(k) : k;
    if (Array.isArray(target) && !(key >= 0 && key < target.length)) continue;
    target[key] = applyPatch(target[key], patch[k]);
  }
  return target;
};

// ---- small DOM helpers ----------------------------------------------------
const el = (tag, cls, text) => {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
};
const button = (cls, text) => {
  const b = el('button', cls, text);
  b.type = 'button';
  return b;
};
const rgb = (c) => `rgb(${c[0]},${c[1]},${c[2]})`;
const setText = (e, t) => { t = String(t); if (e.textContent !== t) e.textContent = t; };
const setClass = (e, cls, on) => { if (e.classList.contains(cls) !== !!on) e.classList.toggle(cls, !!on); };
const num = (v, dflt) => (typeof v === 'number' && isFinite(v) ? v : dflt);
const at = (a, i) => (Array.isArray(a) ? a[i] : undefined);
const count = (a) => (Array.isArray(a) ? a.length : 0);

// ---- the connection -------------------------------------------------------
let socket = null;
let retryMs = 500;
let retryTimer = null;
// The desk refused the key (or there was none): no new try until one is typed.
let waitingForKey = false;
const linkEl = document.getElementById('link');
const keyForm = document.getElementById('keyForm');

const showLink = (up, text) => {
  setText(linkEl, text);
  setClass(linkEl, 'link-up', up);
  setClass(linkEl, 'link-down', !up);
};

const connect = () => {
  const scheme = window.location.protocol === 'https:' ? 'wss://' : 'ws://';
  let ws;
  try { ws = new WebSocket(scheme + window.location.host + '/api/ws'); } catch { retry(); return; }
  socket = ws;
  showLink(false, 'connecting');
  ws.onopen = () => {
    retryMs = 500;
    // The key goes first, empty when the page has none: a desk that asks
    // for one says at once that it is needed, one that asks for none
    // takes the message as nothing.
    ws.send(JSON.stringify({ key: passKey() }));
  };
  ws.onmessage = (ev) => {
    let msg;
    try { msg = JSON.parse(ev.data); } catch { return; }
    received(msg);
  };
  ws.onclose = () => {
    if (socket === ws) socket = null;
    showLink(false, refusal || 'offline');
    if (!waitingForKey) retry();
  };
  ws.onerror = () => { /* onclose follows */ };
};
const retry = () => {
  retryTimer = window.setTimeout(() => { retryTimer = null; connect(); }, retryMs);
  retryMs = Math.min(retryMs * 2, 5000);
};

// The desk wants a key it was not given: say so and offer the field.
const askForKey = (why) => {
  waitingForKey = true;
  setText(document.getElementById('keyWhy'), why ? why.charAt(0).toUpperCase() + why.slice(1) + '.' : 'This desk asks for its pass key.');
  keyForm.hidden = false;
  document.getElementById('keyInput').focus();
};
const keyTyped = () => {
  const key = document.getElementById('keyInput').value.trim();
  if (!key) return;
  keepKey(key);
  keyForm.hidden = true;
  waitingForKey = false;
  refusal = '';
  retryMs = 500;
  if (retryTimer !== null) { window.clearTimeout(retryTimer); retryTimer = null; }
  if (!socket) connect();
};

// What the desk says: the whole state, a patch, the answer to a command,
// or a refusal of the connection (a wrong or missing pass key).
let noteTimer = null;
let refusal = '';
const note = (text) => {
  showLink(true, text);
  if (noteTimer !== null) window.clearTimeout(noteTimer);
  noteTimer = window.setTimeout(() => { noteTimer = null; if (state && socket) showLink(true, 'live'); }, 3000);
};
const received = (msg) => {
  if (msg.type === 'state' && msg.state) {
    state = msg.state;
    refusal = '';
    if (noteTimer === null) showLink(true, 'live');
    render();
  } else if (msg.type === 'patch' && msg.patch) {
    if (!state) return;
    state = applyPatch(state, msg.patch);
    render();
  } else if (msg.type === 'reply') {
    if (!msg.ok && msg.error) note(msg.error);
  } else if (msg.type === 'error') {
    refusal = msg.error || 'refused';
    showLink(false, refusal);
    // A missing or wrong key waits for the user; too many wrong keys wait
    // for the desk, and that does not get better by asking fast.
    if (msg.status === 401) askForKey(msg.error);
    else retryMs = 10000;
  }
};

const send = (command) => {
  if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(command));
};

// ---- what a control sends --------------------------------------------------
// Every control says what it is with data- attributes: a chaser, OFF or a
// speed bar inside its player's box (data-player), a preset, a desk button
// (data-press), a toggle, or a fader or FULL/ZERO inside its submaster row
// (data-sub). One listener on the page turns taps into commands.

// The desk's speed bar runs from double speed at its minimum to the slowest
// at its maximum; here faster is to the right, so the slider shows it flipped.
const flipped = (input, v) => Number(input.min) + Number(input.max) - v;

// A fader sends nothing until the desk has told the page its span.
const faderCommand = (input, v) => {
  if (input.min === '' || input.max === '') return null;
  switch (input.dataset.fader) {
    case 'speed': return { player: Number(input.closest('[data-player]').dataset.player), speed: flipped(input, v) };
    case 'auto_tempo': return { auto_tempo: v };
    case 'level': return { submaster: Number(input.closest('[data-sub]').dataset.sub), level: v };
    case 'master': return { master: v };
    default: return null;
  }
};

// A toggle sends the opposite of what the desk shows now.
const TOGGLE_SHOWN_BY = { copy_to_preset: 'copy_armed', auto: 'auto' };

const buttonCommand = (b) => {
  const d = b.dataset;
  const box = b.closest('[data-player]');
  const player = box ? { player: Number(box.dataset.player) } : {};
  if (d.chaser) return { ...player, chaser: Number(d.chaser) };
  if (d.preset) return { preset: Number(d.preset) };
  if (d.press) return { ...player, [d.press]: true };
  if (d.toggle) return { [d.toggle]: !(state && state[TOGGLE_SHOWN_BY[d.toggle]]) };
  if (d.to) {
    // FULL and ZERO move their row's fader to its end.
    const input = b.closest('[data-sub]').querySelector('input[data-fader]');
    return faderCommand(input, Number(input[d.to]));
  }
  return null;
};

// ---- a fader that does not fight the finger --------------------------------
// While the user drags, the desk's echo of older values must not pull the
// thumb back; values go out at most every SEND_EVERY_MS, the last one always.
const faders = new WeakMap();
const faderOf = (input) => {
  let f = faders.get(input);
  if (!f) faders.set(input, (f = { timer: null, pending: null, heldUntil: 0 }));
  return f;
};
const flush = (input, f) => {
  f.timer = null;
  if (f.pending === null) return;
  const command = faderCommand(input, f.pending);
  if (command) send(command);
  f.pending = null;
  f.timer = window.setTimeout(() => flush(input, f), SEND_EVERY_MS);
};
const faderMoved = (input, letGo) => {
  const f = faderOf(input);
  f.heldUntil = Date.now() + HOLD_MS;
  f.pending = Number(input.value);
  if (letGo && f.timer !== null) { window.clearTimeout(f.timer); f.timer = null; }
  if (f.timer === null) flush(input, f);
};
// The span goes first: a browser keeps a range input's value inside it.
const showRange = (input, span) => {
  if (!span) return;
  const min = String(span.min);
  const max = String(span.max);
  if (input.min !== min) input.min = min;
  if (input.max !== max) input.max = max;
};
const showFader = (input, value) => {
  if (input.min === '' || input.max === '') return;
  if (Date.now() < (faders.get(input)?.heldUntil ?? 0)) return;
  const v = String(value);
  if (input.value !== v) input.value = v;
};

// ---- building the desk from the state's counts ------------------------------
const ui = {
  players: [], presets: [], subs: [], master: null, lamps: [],
  presetGrid: document.querySelector('#presets .preset-grid'),
  copyLamp: document.querySelector('#presets .copy .lamp'),
  auto: document.getElementById('auto'),
  autoTempo: document.querySelector('#presets input[data-fader="auto_tempo"]'),
  autoText: document.querySelector('#presets .auto-tempo output'),
  outmon: document.querySelector('#out .outmon'),
  output: document.getElementById('outputLine'),
  music: document.getElementById('musicLine'),
  beat: document.getElementById('beatLine'),
};
let builtShape = '';

// The counts the page is built for: players with the chasers of each bank,
// presets, submasters and channels.
const shapeOf = (s) => {
  const players = count(s.players);
  const banks = Array.from({ length: players }, (_, k) => count(at(s.chasers, k)));
  return JSON.stringify([banks, count(s.presets), count(s.submasters), count(s.channels)]);
};

const buildPlayers = () => {
  const root = document.getElementById('players');
  root.replaceChildren();
  ui.players = (state.players || []).map((_, k) => {
    const p = { chasers: [] };
    const box = el('div', 'player');
    box.dataset.player = String(k + 1);
    const head = el('div', 'player-head');
    head.appendChild(el('h2', '', `Player ${k + 1}`));
    p.tempo = el('span', 'tempo');
    head.appendChild(p.tempo);
    const off = button('off', 'OFF');
    off.dataset.press = 'off';
    head.appendChild(off);
    box.appendChild(head);

    const speed = el('label', 'speed');
    speed.appendChild(el('span', '', 'Speed'));
    p.speed = el('input');
    p.speed.type = 'range';
    p.speed.step = '1';
    p.speed.dataset.fader = 'speed';
    p.speed.setAttribute('aria-label', `Player ${k + 1} speed`);
    speed.appendChild(p.speed);
    p.factor = el('output');
    speed.appendChild(p.factor);
    box.appendChild(speed);

    const grid = el('div', 'chasers');
    const bank = at(state.chasers, k) || [];
    p.chasers = bank.map((_, i) => {
      const cell = el('div', 'chaser');
      const b = button('', `Chaser ${i + 1}`);
      b.dataset.chaser = String(i + 1);
      const play = el('span', 'lamp');
      cell.appendChild(b);
      cell.appendChild(play);
      grid.appendChild(cell);
      return { button: b, play, cell };
    });
    box.appendChild(grid);
    root.appendChild(box);
    return p;
  });
  orderChaserCells();
};

// On a tablet the chasers sit in two columns as on the desk (the first half
// left, the rest right); on a phone four columns read 1, 2, 3, 4 ...
const orderChaserCells = () => {
  const wide = WIDE.matches;
  for (const p of ui.players) {
    const cells = p.chasers.map((c) => c.cell);
    const half = Math.ceil(cells.length / 2);
    const order = wide ? cells.map((_, n) => cells[(n % 2) * half + (n >> 1)]) : cells;
    order.forEach((cell) => cell.parentNode.appendChild(cell));
  }
};

const buildPresets = () => {
  ui.presetGrid.replaceChildren();
  ui.presets = (state.presets || []).map((_, n) => {
    const cell = el('div', 'preset');
    const b = button('', String(n + 1).padStart(2, '0'));
    b.dataset.preset = String(n + 1);
    const lamp = el('span', 'lamp');
    cell.appendChild(b);
    cell.appendChild(lamp);
    ui.presetGrid.appendChild(cell);
    return { button: b, lamp };
  });
};

// One row per submaster and the master's below them, in the strip's
// gradients: the rows and idle level boxes (--strip), the name boxes.
const buildSubs = () => {
  const root = document.getElementById('subs');
  root.querySelectorAll('.sub').forEach((row) => row.remove());
  const subs = count(state.submasters);
  const rows = [];
  for (let s = 0; s <= subs; ++s) {
    const master = s === subs;
    const row = el('div', 'sub');
    row.dataset.sub = master ? 'master' : String(s + 1);
    row.style.setProperty('--strip', rgb([132 + 3 * s, 156 + 3 * s, 181 + 3 * s]));
    const name = el('span', 'name', master ? 'Master' : String(s + 1));
    name.style.background = rgb([198 + 2 * s, 206 + 2 * s, 222 + 2 * s]);
    const input = el('input');
    input.type = 'range';
    input.dataset.fader = master ? 'master' : 'level';
    input.setAttribute('aria-label', master ? 'Master' : `Submaster ${s + 1}`);
    const level = el('span', 'level');
    const fz = el('span', 'fz');
    const full = button('', 'FULL');
    full.dataset.to = 'max';
    const zero = button('', 'ZERO');
    zero.dataset.to = 'min';
    fz.appendChild(full);
    fz.appendChild(zero);
    row.appendChild(name);
    row.appendChild(input);
    row.appendChild(level);
    row.appendChild(fz);
    root.appendChild(row);
    rows.push({ row, name, input, level });
  }
  ui.master = rows.pop();
  ui.subs = rows;
};

const buildOutput = () => {
  ui.outmon.replaceChildren();
  ui.lamps = (state.channels || []).map((_, ch) => {
    const lamp = el('span', '', '');
    lamp.title = `Channel ${ch + 1}`;
    ui.outmon.appendChild(lamp);
    return { el: lamp, level: -1 };
  });
};

const build = () => {
  buildPlayers();
  buildPresets();
  buildSubs();
  buildOutput();
};

// ---- tabs: one panel at a time on a phone, all of them on a tablet ---------
const tabs = [...document.querySelectorAll('#tabs [role="tab"]')];
let tab = tabs[0].dataset.tab;

const showPanels = () => {
  for (const t of tabs) {
    const chosen = t.dataset.tab === tab;
    t.setAttribute('aria-selected', String(chosen));
    t.tabIndex = chosen ? 0 : -1;
    document.getElementById(t.getAttribute('aria-controls')).hidden = !chosen && !WIDE.matches;
  }
};
const choose = (name) => {
  tab = name;
  showPanels();
};

// Arrow keys, Home and End move along the tabs, as in any tab list.
document.getElementById('tabs').addEventListener('keydown', (ev) => {
  const i = tabs.findIndex((t) => t.dataset.tab === tab);
  const next = { ArrowLeft: i - 1, ArrowRight: i + 1, Home: 0, End: tabs.length - 1 }[ev.key];
  if (next === undefined) return;
  ev.preventDefault();
  const t = tabs[(next + tabs.length) % tabs.length];
  choose(t.dataset.tab);
  t.focus();
});

WIDE.addEventListener('change', () => {
  orderChaserCells();
  showPanels();
});

// ---- one listener for every tap and fader --------------------------------
document.body.addEventListener('click', (ev) => {
  const b = ev.target.closest('button');
  if (!b) return;
  if (b.dataset.tab) {
    choose(b.dataset.tab);
    return;
  }
  const command = buttonCommand(b);
  if (command) send(command);
});
document.body.addEventListener('input', (ev) => {
  if (ev.target.dataset?.fader) faderMoved(ev.target, false);
});
document.body.addEventListener('change', (ev) => {
  if (ev.target.dataset?.fader) faderMoved(ev.target, true);
});
document.body.addEventListener('submit', (ev) => {
  ev.preventDefault();
  if (ev.target === keyForm) keyTyped();
});

// ---- showing the state ------------------------------------------------------
const chaser = (k, i) => at(at(state.chasers, k), i) || {};

const render = () => {
  if (!state) return;
  const shape = shapeOf(state);
  if (shape !== builtShape) {
    builtShape = shape;
    build();
  }
  if (state.ranges && typeof state.ranges === 'object') ranges = state.ranges;
  const span = (name) => (ranges ? ranges[name] : undefined);

  const players = state.players || [];
  ui.players.forEach((p, k) => {
    const pl = players[k] || {};
    const chaserNow = num(pl.chaser, 0);
    p.chasers.forEach((c, i) => {
      const ch = chaser(k, i);
      setText(c.button, typeof ch.name === 'string' ? ch.name : `Chaser ${i + 1}`);
      setClass(c.button, 'marked', !!ch.marked);
      setClass(c.play, 'lit', chaserNow === i + 1);
    });
    setText(p.tempo, typeof pl.tempo_text === 'string' ? ' ' + pl.tempo_text : '');
    const speed = num(pl.speed, 100);
    showRange(p.speed, span('speed'));
    showFader(p.speed, flipped(p.speed, speed));
    setText(p.factor, ((200 - speed) / 100).toFixed(2) + '×');
  });

  const presets = state.presets || [];
  const current = num(state.current_preset, 0);
  ui.presets.forEach((b, n) => {
    setClass(b.button, 'stored', !!(presets[n] && presets[n].stored));
    setClass(b.lamp, 'lit', current === n + 1);
  });
  setClass(ui.copyLamp, 'red', !!state.copy_armed);
  setText(ui.auto, state.auto ? 'AUTO ON' : 'AUTO OFF');
  setClass(ui.auto, 'on', !!state.auto);
  showRange(ui.autoTempo, span('auto_tempo'));
  if (typeof state.auto_tempo === 'number') showFader(ui.autoTempo, state.auto_tempo);
  if (typeof state.auto_tempo_text === 'string') setText(ui.autoText, state.auto_tempo_text);

  const subs = state.submasters || [];
  ui.subs.forEach((s, n) => {
    const sub = subs[n] || {};
    if (typeof sub.name === 'string') setText(s.name, sub.name);
    showRange(s.input, span('level'));
    showFader(s.input, num(sub.level, 0));
    setText(s.level, num(sub.effective, num(sub.level, 0)));
    setClass(s.level, 'marked', !!sub.marked);  // holds a look, pink as on the desk
  });
  const master = num(state.master, 100);
  showRange(ui.master.input, span('master'));
  showFader(ui.master.input, master);
  setText(ui.master.level, master + ' %');

  const channels = state.channels || [];
  ui.lamps.forEach((l, ch) => {
    let v = num(channels[ch], 0);
    v = v < 0 ? 0 : (v > 255 ? 255 : Math.round(v));
    if (v === l.level) return;
    l.level = v;
    l.el.style.background = `rgb(0,${v},0)`;
    l.el.textContent = v ? String(v) : '';
    setClass(l.el, 'bright', v > 150);
  });

  // The beat clock under TAP: its tempo and where it comes from.
  // A song that cannot lead says why while nothing else does.
  const beat = state.beat || {};
  const track = beat.track || {};
  const trackSays = { analysing: 'analysing', unclear: 'no clear beat', unreadable: 'unreadable' }[track.state];
  setText(ui.beat, beat.source === 'off' && trackSays
    ? 'track: ' + trackSays
    : typeof beat.bpm === 'number'
      ? beat.bpm.toFixed(2) + ' Bpm' + (beat.source && beat.source !== 'tap' ? ' · ' + beat.source : '')
      : '--- Bpm');

  const out = state.output || {};
  setText(ui.output, out.target ? 'DMX: ' + out.target + (out.frames_per_second ? ' · ' + out.frames_per_second + ' frames/s' : '') : '');
  const m = state.music || {};
  setText(ui.music, m.state ? 'Music: ' + m.state + (m.song ? ' · song ' + m.song : '') +
    (typeof m.position_ms === 'number' && m.position_ms >= 0 ? ' · ' + (m.position_ms / 1000).toFixed(1) + ' s' : '') : '');
};

// ---- start ------------------------------------------------------------------
takeKeyFromAddress();
showPanels();
connect();
