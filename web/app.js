// The phone page of the playback desk: the whole desk state arrives once over
// the WebSocket, then small patches; taps and fader moves go back as command
// objects. Nothing here decides anything: the desk refuses, marks and lights
// exactly as it would for its own operator, and the page shows what it says.
(function () {
  'use strict';

  var KEY_STORE = 'tolmara.key';
  var HOLD_MS = 600;        // a fader the finger moved ignores the desk this long
  var SEND_EVERY_MS = 30;   // at most this often per fader while dragging

  // ---- the pass key: given once in the address, then kept ----------------
  function takeKeyFromAddress() {
    var url = new URL(window.location.href);
    var key = url.searchParams.get('key');
    if (key === null) return;
    try { window.localStorage.setItem(KEY_STORE, key); } catch (e) { /* private mode: kept for this page only */ }
    window.tolmaraKey = key;
    url.searchParams.delete('key');
    window.history.replaceState(null, '', url.pathname + url.search + url.hash);
  }
  function passKey() {
    if (window.tolmaraKey) return window.tolmaraKey;
    try { return window.localStorage.getItem(KEY_STORE) || ''; } catch (e) { return ''; }
  }

  // ---- state and patches --------------------------------------------------
  var state = null;

  // The patch form: an object carries only changed keys; an array that keeps
  // its length comes as an object of its changed elements keyed by index;
  // anything else comes whole.
  function applyPatch(target, patch) {
    if (patch === null || typeof patch !== 'object' || Array.isArray(patch)) return patch;
    if (target === null || typeof target !== 'object') return patch;
    Object.keys(patch).forEach(function (k) {
      var key = Array.isArray(target) ? Number(k) : k;
      if (Array.isArray(target) && !(key >= 0 && key < target.length)) return;
      target[key] = applyPatch(target[key], patch[k]);
    });
    return target;
  }

  // ---- small DOM helpers --------------------------------------------------
  function el(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }
  function rgb(c) { return 'rgb(' + c[0] + ',' + c[1] + ',' + c[2] + ')'; }
  function setText(e, t) { t = String(t); if (e.textContent !== t) e.textContent = t; }
  function setClass(e, cls, on) { if (e.classList.contains(cls) !== !!on) e.classList.toggle(cls, !!on); }
  function num(v, dflt) { return typeof v === 'number' && isFinite(v) ? v : dflt; }
  function at(a, i) { return Array.isArray(a) ? a[i] : undefined; }

  // ---- the connection -----------------------------------------------------
  var socket = null;
  var retryMs = 500;
  var linkEl = document.getElementById('link');

  function showLink(up, text) {
    setText(linkEl, text);
    setClass(linkEl, 'link-up', up);
    setClass(linkEl, 'link-down', !up);
  }

  function connect() {
    var scheme = window.location.protocol === 'https:' ? 'wss://' : 'ws://';
    var ws;
    try { ws = new WebSocket(scheme + window.location.host + '/api/ws'); } catch (e) { return retry(); }
    socket = ws;
    showLink(false, 'connecting');
    ws.onopen = function () {
      retryMs = 500;
      // The key goes first, if the page was ever given one; a desk that
      // asks for none takes the commands straight away.
      var key = passKey();
      if (key) ws.send(JSON.stringify({ key: key }));
    };
    ws.onmessage = function (ev) {
      var msg;
      try { msg = JSON.parse(ev.data); } catch (e) { return; }
      received(msg);
    };
    ws.onclose = function () {
      if (socket === ws) socket = null;
      showLink(false, refusal || 'offline');
      retry();
    };
    ws.onerror = function () { /* onclose follows */ };
  }
  function retry() {
    window.setTimeout(connect, retryMs);
    retryMs = Math.min(retryMs * 2, 5000);
  }

  // What the desk says: the whole state, a patch, the answer to a command,
  // or a refusal of the connection (a wrong or missing pass key).
  var noteTimer = null;
  var refusal = '';
  function note(text) {
    showLink(true, text);
    if (noteTimer !== null) window.clearTimeout(noteTimer);
    noteTimer = window.setTimeout(function () { noteTimer = null; if (state && socket) showLink(true, 'live'); }, 3000);
  }
  function received(msg) {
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
      retryMs = 10000;  // a wrong key does not get better by asking fast
    }
  }

  function send(command) {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(JSON.stringify(command));
  }

  // ---- a fader that does not fight the finger ----------------------------
  // While the user drags, the desk's echo of older values must not pull the
  // thumb back; values go out at most every SEND_EVERY_MS, the last one always.
  function wireFader(input, commandFor) {
    var timer = null;
    var pending = null;
    input.heldUntil = 0;
    function flush() {
      timer = null;
      if (pending === null) return;
      send(commandFor(pending));
      pending = null;
      timer = window.setTimeout(flush, SEND_EVERY_MS);
    }
    input.addEventListener('input', function () {
      input.heldUntil = Date.now() + HOLD_MS;
      pending = Number(input.value);
      if (timer === null) flush();
    });
    input.addEventListener('change', function () {
      input.heldUntil = Date.now() + HOLD_MS;
      pending = Number(input.value);
      if (timer !== null) { window.clearTimeout(timer); timer = null; }
      flush();
    });
  }
  function showFader(input, value) {
    if (Date.now() < input.heldUntil) return;
    var v = String(value);
    if (input.value !== v) input.value = v;
  }

  // ---- building the desk --------------------------------------------------
  var ui = { players: [], presets: [], subs: [], lamps: [] };

  function buildPlayers() {
    var root = document.getElementById('players');
    for (var k = 0; k < 4; ++k) {
      var p = { chasers: [] };
      var box = el('div', 'player');
      box.dataset.player = String(k + 1);
      var head = el('div', 'player-head');
      head.appendChild(el('h2', '', 'Player ' + (k + 1)));
      p.tempo = el('span', 'tempo', ' OFF');
      head.appendChild(p.tempo);
      p.off = el('button', 'off', 'OFF');
      p.off.type = 'button';
      p.off.addEventListener('click', send.bind(null, { player: k + 1, off: true }));
      head.appendChild(p.off);
      box.appendChild(head);

      // The desk's speed bar runs 0 (top, double speed) to 198 (2 %); here
      // faster is to the right: the slider shows 198 - value.
      var speed = el('label', 'speed');
      speed.appendChild(el('span', '', 'Speed'));
      p.speed = el('input');
      p.speed.type = 'range'; p.speed.min = '0'; p.speed.max = '198'; p.speed.step = '1'; p.speed.value = '98';
      p.speed.setAttribute('aria-label', 'Player ' + (k + 1) + ' speed');
      wireFader(p.speed, (function (player) {
        return function (v) { return { player: player, speed: 198 - v }; };
      })(k + 1));
      speed.appendChild(p.speed);
      p.factor = el('output', '', '1.00×');
      speed.appendChild(p.factor);
      box.appendChild(speed);

      var grid = el('div', 'chasers');
      for (var i = 0; i < 16; ++i) {
        var cell = el('div', 'chaser');
        var b = el('button', '', 'Chaser ' + (i + 1));
        b.type = 'button';
        b.dataset.chaser = String(i + 1);
        b.addEventListener('click', send.bind(null, { player: k + 1, chaser: i + 1 }));
        var playLamp = el('span', 'lamp');
        cell.appendChild(b);
        cell.appendChild(playLamp);
        p.chasers[i] = { button: b, play: playLamp, cell: cell };
        grid.appendChild(cell);
      }
      box.appendChild(grid);
      root.appendChild(box);
      ui.players.push(p);
    }
    orderChaserCells();
    window.addEventListener('resize', orderChaserCells);
  }

  // On a tablet the chasers sit in two columns of eight as on the desk
  // (1-8 left, 9-16 right); on a phone four columns read 1, 2, 3, 4 ...
  var wideLayout = null;
  function orderChaserCells() {
    var wide = window.matchMedia('(min-width: 720px)').matches;
    if (wide === wideLayout) return;
    wideLayout = wide;
    ui.players.forEach(function (p) {
      var grid = p.chasers[0].cell.parentNode;
      for (var n = 0; n < 16; ++n) {
        var i = wide ? (n % 2) * 8 + (n >> 1) : n;
        grid.appendChild(p.chasers[i].cell);
      }
    });
  }

  function buildPresets() {
    var root = document.getElementById('presets');
    root.appendChild(el('h2', '', 'Presets'));
    var grid = el('div', 'preset-grid');
    for (var n = 0; n < 32; ++n) {
      var cell = el('div', 'preset');
      var b = el('button', '', (n < 9 ? '0' : '') + (n + 1));
      b.type = 'button';
      b.dataset.preset = String(n + 1);
      b.addEventListener('click', send.bind(null, { preset: n + 1 }));
      var lamp = el('span', 'lamp');
      cell.appendChild(b);
      cell.appendChild(lamp);
      grid.appendChild(cell);
      ui.presets.push({ button: b, lamp: lamp });
    }
    root.appendChild(grid);

    var ctl = el('div', 'preset-ctl');
    var copy = el('span', 'copy');
    ui.copy = el('button', '', 'COPY TO PRESET...');
    ui.copy.type = 'button';
    ui.copy.id = 'copyToPreset';
    ui.copy.addEventListener('click', function () { send({ copy_to_preset: !(state && state.copy_armed) }); });
    ui.copyLamp = el('span', 'lamp');
    copy.appendChild(ui.copy);
    copy.appendChild(ui.copyLamp);
    ctl.appendChild(copy);
    ui.auto = el('button', '', 'AUTO OFF');
    ui.auto.type = 'button';
    ui.auto.id = 'auto';
    ui.auto.addEventListener('click', function () { send({ auto: !(state && state.auto) }); });
    ctl.appendChild(ui.auto);
    var tempo = el('label', 'auto-tempo');
    tempo.appendChild(el('span', '', 'Auto'));
    ui.autoTempo = el('input');
    ui.autoTempo.type = 'range'; ui.autoTempo.min = '5'; ui.autoTempo.max = '960'; ui.autoTempo.value = '60';
    ui.autoTempo.setAttribute('aria-label', 'Auto tempo');
    wireFader(ui.autoTempo, function (v) { return { auto_tempo: v }; });
    tempo.appendChild(ui.autoTempo);
    ui.autoText = el('output', '', '60 Bpm');
    tempo.appendChild(ui.autoText);
    ctl.appendChild(tempo);
    root.appendChild(ctl);
  }

  function buildSubs() {
    var root = document.getElementById('subs');
    root.appendChild(el('h2', '', 'Submasters'));
    for (var s = 0; s <= 12; ++s) {
      var master = s === 12;
      var row = el('div', 'sub');
      row.dataset.sub = master ? 'master' : String(s + 1);
      // The strip's gradients: name boxes and the idle level boxes.
      row.style.background = rgb([132 + 3 * s, 156 + 3 * s, 181 + 3 * s]);
      var name = el('span', 'name', master ? 'Master' : String(s + 1));
      name.style.background = rgb([198 + 2 * s, 206 + 2 * s, 222 + 2 * s]);
      var input = el('input');
      input.type = 'range'; input.min = '0'; input.max = master ? '100' : '255'; input.value = master ? '100' : '0';
      input.setAttribute('aria-label', master ? 'Master' : 'Submaster ' + (s + 1));
      var level = el('span', 'level', master ? '100 %' : '0');
      level.style.background = rgb([132 + 3 * s, 156 + 3 * s, 181 + 3 * s]);
      var fz = el('span', 'fz');
      var full = el('button', '', 'FULL');
      var zero = el('button', '', 'ZERO');
      full.type = zero.type = 'button';
      fz.appendChild(full);
      fz.appendChild(zero);
      row.appendChild(name);
      row.appendChild(input);
      row.appendChild(level);
      row.appendChild(fz);
      root.appendChild(row);
      var command = master
        ? function (v) { return { master: v }; }
        : (function (n) { return function (v) { return { submaster: n, level: v }; }; })(s + 1);
      wireFader(input, command);
      full.addEventListener('click', (function (c, v) { return function () { send(c(v)); }; })(command, master ? 100 : 255));
      zero.addEventListener('click', (function (c) { return function () { send(c(0)); }; })(command));
      var entry = { row: row, name: name, input: input, level: level, idle: level.style.background };
      if (master) ui.master = entry; else ui.subs.push(entry);
    }
  }

  function buildOutput() {
    var root = document.getElementById('out');
    root.appendChild(el('h2', '', 'Output'));
    var grid = el('div', 'outmon');
    for (var ch = 0; ch < 64; ++ch) {
      var lamp = el('span', '', '');
      lamp.title = 'Channel ' + (ch + 1);
      grid.appendChild(lamp);
      ui.lamps.push({ el: lamp, level: -1 });
    }
    root.appendChild(grid);
    ui.output = el('div', 'music', '');
    root.appendChild(ui.output);
    ui.music = el('div', 'music', '');
    root.appendChild(ui.music);
  }

  function buildDeskRow() {
    document.getElementById('submastersOff').addEventListener('click', function () { send({ submasters_off: true }); });
    document.getElementById('chasersOff').addEventListener('click', function () { send({ chasers_off: true }); });
    document.getElementById('playdeskOff').addEventListener('click', function () { send({ playdesk_off: true }); });
  }

  function buildTabs() {
    var desk = document.getElementById('desk');
    var buttons = document.querySelectorAll('#tabs button');
    function choose(tab) {
      desk.dataset.tab = tab;
      buttons.forEach(function (b) { b.setAttribute('aria-selected', String(b.dataset.tab === tab)); });
    }
    buttons.forEach(function (b) { b.addEventListener('click', function () { choose(b.dataset.tab); }); });
    choose('players');
  }

  // ---- showing the state --------------------------------------------------
  function chaser(k, i) { return at(at(state.chasers, k), i) || {}; }

  function render() {
    if (!state) return;
    var players = state.players || [];
    ui.players.forEach(function (p, k) {
      var pl = players[k] || {};
      var chaserNow = num(pl.chaser, 0);
      p.chasers.forEach(function (c, i) {
        var ch = chaser(k, i);
        setText(c.button, typeof ch.name === 'string' ? ch.name : 'Chaser ' + (i + 1));
        setClass(c.button, 'marked', !!ch.marked);
        setClass(c.play, 'lit', chaserNow === i + 1);
      });
      setText(p.tempo, typeof pl.tempo_text === 'string' ? ' ' + pl.tempo_text : '');
      var speed = num(pl.speed, 100);
      showFader(p.speed, 198 - speed);
      setText(p.factor, ((200 - speed) / 100).toFixed(2) + '×');
    });

    var presets = state.presets || [];
    var current = num(state.current_preset, 0);
    ui.presets.forEach(function (b, n) {
      setClass(b.button, 'stored', !!(presets[n] && presets[n].stored));
      setClass(b.lamp, 'lit', current === n + 1);
    });
    setClass(ui.copyLamp, 'red', !!state.copy_armed);
    setText(ui.auto, state.auto ? 'AUTO ON' : 'AUTO OFF');
    setClass(ui.auto, 'on', !!state.auto);
    if (typeof state.auto_tempo === 'number') showFader(ui.autoTempo, state.auto_tempo);
    if (typeof state.auto_tempo_text === 'string') setText(ui.autoText, state.auto_tempo_text);

    var subs = state.submasters || [];
    ui.subs.forEach(function (s, n) {
      var sub = subs[n] || {};
      if (typeof sub.name === 'string') setText(s.name, sub.name);
      showFader(s.input, num(sub.level, 0));
      setText(s.level, num(sub.effective, num(sub.level, 0)));
    });
    var master = num(state.master, 100);
    showFader(ui.master.input, master);
    setText(ui.master.level, master + ' %');

    var channels = state.channels || [];
    ui.lamps.forEach(function (l, ch) {
      var v = num(channels[ch], 0);
      v = v < 0 ? 0 : (v > 255 ? 255 : Math.round(v));
      if (v === l.level) return;
      l.level = v;
      l.el.style.background = 'rgb(0,' + v + ',0)';
      l.el.textContent = v ? String(v) : '';
      setClass(l.el, 'bright', v > 150);
    });

    var out = state.output || {};
    setText(ui.output, out.target ? 'DMX: ' + out.target + (out.frames_per_second ? ' · ' + out.frames_per_second + ' frames/s' : '') : '');
    var m = state.music || {};
    setText(ui.music, m.state ? 'Music: ' + m.state + (m.song ? ' · song ' + m.song : '') +
      (typeof m.position_ms === 'number' && m.position_ms >= 0 ? ' · ' + (m.position_ms / 1000).toFixed(1) + ' s' : '') : '');
  }

  // ---- start --------------------------------------------------------------
  takeKeyFromAddress();
  buildPlayers();
  buildPresets();
  buildSubs();
  buildOutput();
  buildDeskRow();
  buildTabs();
  connect();
})();
