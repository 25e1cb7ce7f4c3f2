// mirevo.exe under Wine on the test X server: the Windows build's own code
// (GDI capture, SendInput, Unicode key events, the console's endings, the
// guardian) against Wine's implementation of the Win32 calls, with a window
// of ours (tests/windows/winprobe.cpp) as the oracle of what arrived, and
// Wine's Notepad as a real application receiving text. Skipped, with the
// reason, when no Windows build is given (MIREVO_EXE, MIREVO_WINPROBE) or
// Wine cannot start.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { textOf, sleep, xdotool, TOOLS } from './lib.mjs';
import { decodePng } from './png.mjs';

const EXE = process.env.MIREVO_EXE;
const PROBE = process.env.MIREVO_WINPROBE;

// A screen of the suite's own, as large as the shared one: what the suites
// before it left on the shared test screen (clients, a changed size) cannot
// reach Wine, and Wine leaves nothing there for the next. The first free
// display number from MIREVO_WINE_DISPLAY_FROM (default 150) on.
function privateScreen() {
  for (let n = Number(process.env.MIREVO_WINE_DISPLAY_FROM ?? 150); n < 200; n++) {
    if (existsSync(`/tmp/.X11-unix/X${n}`) || existsSync(`/tmp/.X${n}-lock`)) continue;
    const xvfb = spawn('Xvfb', [`:${n}`, '-screen', '0', '2880x1800x24', '-nolisten', 'tcp', '-noreset'],
      { stdio: 'ignore' });
    xvfb.unref();  // the suite's end ends it
    process.on('exit', () => xvfb.kill());
    for (let i = 0; i < 100 && !existsSync(`/tmp/.X11-unix/X${n}`); i++) spawnSync('sleep', ['0.05']);
    return `:${n}`;
  }
  return null;
}
if (EXE && PROBE && existsSync(EXE)) {
  const screen = privateScreen();
  if (screen) process.env.DISPLAY = screen;
}
const WINHTTP = PROBE && join(dirname(PROBE), 'winhttp.exe');
const WORK = mkdtempSync(join(tmpdir(), 'mirevo-wine-'));
// A Wine prefix of the suite's own unless one is given (made once, ~30 s).
const PREFIX = process.env.MIREVO_WINEPREFIX ?? join(WORK, 'prefix');
const WINE_ENV = { ...process.env, WINEPREFIX: PREFIX, WINEDEBUG: '-all', WINEDLLOVERRIDES: 'mscoree,mshtml=;winedbg.exe=d' };
// (Without Wine's debugger a crash ends the process at once, its message on stderr.)
delete WINE_ENV.WAYLAND_DISPLAY;

// Why the suite cannot run here, or null.
function cannotRun() {
  if (!EXE || !PROBE) return 'no Windows build given (MIREVO_EXE, MIREVO_WINPROBE)';
  if (!existsSync(EXE)) return `${EXE} not found`;
  const boot = spawnSync('wineboot', ['-i'], { env: WINE_ENV, encoding: 'utf8', timeout: 180000 });
  if (boot.error) return `Wine cannot start: ${boot.error.message}`;
  if (boot.status !== 0) return `Wine cannot start: wineboot exited ${boot.status}: ${boot.stderr.slice(-300)}`;
  return null;
}
const WHY_NOT = cannotRun();
if (WHY_NOT) {
  console.log(`# windows.test.mjs skipped: ${WHY_NOT}`);
  rmSync(WORK, { recursive: true, force: true });
}

const [W, H] = WHY_NOT ? [0, 0] : xdotool('getdisplaygeometry').split(' ').map(Number);
const F = Math.min(1, 1366 / W);
const IW = Math.max(1, Math.trunc(W * F));
const IH = Math.max(1, Math.trunc(H * F));
// Where an image point lands, in screen pixels (Wine's DPI is 96: one point
// is one pixel).
const toScreen = (v) => Math.round(v / F);
const toImage = (v) => Math.round(v * F);

// A Windows path for a Unix one (Wine's Z: drive is /).
const winPath = (p) => 'Z:' + p.replaceAll('/', '\\');

async function startServer(extra = {}) {
  const transport = new StdioClientTransport({
    command: 'wine', args: [EXE], env: { ...WINE_ENV, MIREVO_PORT: '0', ...extra }, stderr: 'pipe',
  });
  let err = '';
  transport.stderr.on('data', (d) => { err += d.toString(); });
  const client = new Client({ name: 'mirevo-wine-e2e', version: '1.0.0' });
  await client.connect(transport);
  const call = async (name, args = {}) => client.callTool({ name, arguments: args });
  const port = async () => {
    for (let i = 0; i < 500; i++) {
      const m = err.match(/http:\/\/127\.0\.0\.1:(\d+)/);
      if (m) return Number(m[1]);
      await sleep(20);
    }
    throw new Error(`no dashboard banner: ${err}`);
  };
  return { client, transport, call, port, stderr: () => err, close: () => client.close() };
}

// The probe window at (left, top), w x h, with its log.
async function startProbe(left, top, w, h, ...mode) {
  const log = join(WORK, `probe-${Date.now()}.log`);
  const proc = spawn('wine', [PROBE, winPath(log), String(left), String(top), String(w), String(h), ...mode],
    { env: WINE_ENV, stdio: 'ignore' });
  const lines = () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
  for (let i = 0; i < 300 && !lines().some((l) => l.startsWith('ready')); i++) await sleep(50);
  assert.ok(lines().some((l) => l.startsWith('ready')), 'the probe window shows');
  await sleep(300);  // painted and focused
  const exited = new Promise((r) => proc.on('exit', r));
  return {
    lines,
    text() {
      const t = lines().filter((l) => l.startsWith('text')).at(-1);
      return t ? Buffer.from(t.slice(5), 'hex').toString('utf8') : '';
    },
    async waitFor(pred, ms = 5000) {
      for (const end = Date.now() + ms; Date.now() < end; await sleep(25)) if (pred()) return true;
      return pred();
    },
    async close() { proc.kill(); await exited; },
  };
}

// A request to the dashboard at `port` from a Windows client (winhttp.exe):
// { status, body }.
function askDashboard(port, method, path, body) {
  const out = execFileSync('wine', [WINHTTP, method, String(port), path, ...(body ? [body] : [])],
    { env: WINE_ENV, timeout: 30000 });
  const first = out.indexOf(10), second = out.indexOf(10, first + 1);
  return { status: Number(out.subarray(0, first)), body: out.subarray(second + 1) };
}

// The program under a raw client, for the endings: send() writes one
// message; exited resolves to { code, signal }.
function startRawServer(extra = {}) {
  const proc = spawn('wine', [EXE], { env: { ...WINE_ENV, MIREVO_PORT: '0', ...extra }, stdio: ['pipe', 'pipe', 'pipe'] });
  let err = '';
  let out = '';
  proc.stderr.on('data', (d) => { err += d.toString(); });
  proc.stdout.on('data', (d) => { out += d.toString(); });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  const send = (msg) => proc.stdin.write(JSON.stringify(msg) + '\n');
  const answer = async (id) => {
    for (;;) {
      const m = out.split('\n').filter(Boolean).map((l) => JSON.parse(l)).find((x) => x.id === id);
      if (m) return m;
      await sleep(20);
    }
  };
  send({ jsonrpc: '2.0', id: 0, method: 'initialize',
    params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } });
  send({ jsonrpc: '2.0', method: 'notifications/initialized' });
  return { proc, send, answer, exited, stderr: () => err };
}

describe('mirevo.exe under Wine', { skip: WHY_NOT ?? false }, () => {
  let server;
  let probe;
  // The probe in the middle of the screen, 600 x 400.
  const PL = Math.round(W / 2 - 300), PT = Math.round(H / 2 - 200), PW = 600, PH = 400;

  before(async () => {
    server = await startServer();
  });
  after(async () => {
    await server?.close();
    rmSync(WORK, { recursive: true, force: true });
  });

  test('screen_size: the X screen as Windows sees it, at 96 DPI', async () => {
    assert.equal(textOf(await server.call('screen_size')),
      `{'image_px': {'w': ${IW}, 'h': ${IH}}, 'physical_px': {'w': ${W}, 'h': ${H}}, 'logical': {'w': ${W}, 'h': ${H}}}`);
  });

  test('cursor_position follows the X pointer', async () => {
    for (const [x, y] of [[700, 500], [0, 0], [W - 1, H - 1]]) {
      xdotool('mousemove', String(x), String(y));
      await sleep(100);
      assert.equal(textOf(await server.call('cursor_position')),
        `{'image_px': {'x': ${Math.trunc(x * F)}, 'y': ${Math.trunc(y * F)}}, 'logical': {'x': ${x}, 'y': ${y}}}`);
    }
  });

  // The dashboard serves this user's Windows processes: a Windows client's
  // connection has an owner in the TCP table whose token has our SID. A Linux
  // process has no Windows token, so Wine cannot vouch for it: refused.
  test('dashboard: routes and the stop switch for a Windows client; a Linux one refused', async () => {
    const port = await server.port();
    const ask = (method, path, body) => askDashboard(port, method, path, body);
    assert.equal((await fetch(`http://127.0.0.1:${port}/log`)).status, 403, 'a Linux process is refused');
    const log = ask('GET', '/log');
    assert.equal(log.status, 200);
    assert.equal(JSON.parse(log.body.toString()).actions[0].detail, 'mirevo 시작됨');
    const page = ask('GET', '/');
    assert.equal(page.status, 200);
    const png = ask('GET', '/screen.png');
    assert.equal(png.status, 200);
    assert.deepEqual([...png.body.subarray(1, 4)], [0x50, 0x4e, 0x47], 'a PNG');
    assert.equal(ask('POST', '/control', '{"action":"stop"}').status, 200);
    try {
      assert.equal(textOf(await server.call('click', { x: 10, y: 10 })),
        '⛔ 제어가 차단됨: 정지됨 — 사용자가 대시보드에서 [정지]를 눌렀습니다.');
    } finally {
      assert.equal(ask('POST', '/control', '{"action":"clear_stop"}').status, 200);
    }
    assert.ok(!(await server.call('move_mouse', { x: 10, y: 10 })).isError);
  });

  describe('with the probe window', () => {
    before(async () => {
      probe = await startProbe(PL, PT, PW, PH);
    });
    after(async () => { await probe?.close(); });

    test('screenshot: a GDI capture shows the probe\'s colours where they are', async () => {
      const r = await server.call('screenshot');
      assert.equal(r.content[0].type, 'image');
      const img = decodePng(Buffer.from(r.content[0].data, 'base64'));
      assert.deepEqual([img.width, img.height], [IW, IH]);
      const at = (x, y) => [...img.px.subarray((toImage(y) * img.width + toImage(x)) * 3, (toImage(y) * img.width + toImage(x)) * 3 + 3)];
      const close = (got, want, what) => assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= 3), `${what}: ${got}`);
      close(at(PL + 150, PT + 100), [255, 0, 0], 'left half red');
      close(at(PL + 450, PT + 100), [0, 0, 255], 'right half blue');
      close(at(PL + 300, PT + 370), [0, 255, 0], 'bottom band green');
    });

    // Each button at an image point: the probe hears it at the screen pixel
    // the mapping gives (within the one pixel the scaling's rounding allows).
    for (const [tool, button, ix, iy] of [
      ['click', 'left', toImage(PL + 100), toImage(PT + 80)],
      ['right_click', 'right', toImage(PL + 500), toImage(PT + 300)],
      ['click', 'middle', toImage(PL + 321), toImage(PT + 123)],
    ]) {
      test(`${tool} ${button} lands where the mapping says`, async () => {
        const before = probe.lines().length;
        const args = tool === 'click' ? { x: ix, y: iy, button } : { x: ix, y: iy };
        const r = await server.call(tool, args);
        assert.ok(!r.isError, textOf(r));
        assert.ok(await probe.waitFor(() => probe.lines().slice(before).some((l) => l.startsWith(`up ${button}`))),
          probe.lines().slice(before).join('\n'));
        const down = probe.lines().slice(before).find((l) => l.startsWith(`down ${button}`));
        const [x, y] = down.split(' ').slice(2).map(Number);
        assert.ok(Math.abs(x - toScreen(ix)) <= 1 && Math.abs(y - toScreen(iy)) <= 1,
          `${down}, expected about ${toScreen(ix)} ${toScreen(iy)}`);
      });
    }

    test('double_click: Windows makes a double click of the two clicks', async () => {
      const before = probe.lines().length;
      await server.call('double_click', { x: toImage(PL + 200), y: toImage(PT + 200) });
      assert.ok(await probe.waitFor(() => probe.lines().slice(before).some((l) => l.startsWith('dbl left'))),
        probe.lines().slice(before).join('\n'));
    });

    test('scroll: one WHEEL_DELTA a notch, up positive', async () => {
      const before = probe.lines().length;
      await server.call('move_mouse', { x: toImage(PL + 300), y: toImage(PT + 150) });
      await server.call('scroll', { amount: 2 });
      await server.call('scroll', { amount: -1 });
      const wheels = () => probe.lines().slice(before).filter((l) => l.startsWith('wheel')).map((l) => Number(l.split(' ')[1]));
      assert.ok(await probe.waitFor(() => wheels().reduce((a, b) => a + b, 0) === 120 && wheels().some((d) => d < 0)),
        `wheel deltas ${wheels()}`);
      assert.equal(wheels().filter((d) => d > 0).reduce((a, b) => a + b, 0), 240, 'two notches up');
      assert.equal(wheels().filter((d) => d < 0).reduce((a, b) => a + b, 0), -120, 'one notch down');
    });

    // Every character exactly: ASCII with the shifted symbols through the
    // layout's keys, the rest as Unicode key events.
    test('type_text: ASCII, Hangul, accented Latin and emoji arrive exactly', async () => {
      await server.call('click', { x: toImage(PL + 300), y: toImage(PT + 100) });
      const text = 'Hello, World! ~!@#$%^&*()_+{}|:"<>? 안녕하세요 café déjà vu 😀🎉 end';
      const r = await server.call('type_text', { text });
      assert.ok(!r.isError, textOf(r));
      assert.ok(await probe.waitFor(() => probe.text() === text), `probe has ${JSON.stringify(probe.text())}`);
    });

    test('press_key: a chord holds its modifiers while its key goes down', async () => {
      const before = probe.lines().length;
      const r = await server.call('press_key', { keys: 'ctrl+shift+b' });
      assert.ok(!r.isError, textOf(r));
      // And all of it let go: Ctrl (17), Shift (16) and B (66).
      const ups = () => probe.lines().slice(before).filter((l) => l.startsWith('key up')).map((l) => Number(l.split(' ')[2]));
      assert.ok(await probe.waitFor(() => [17, 16, 66].every((vk) => ups().includes(vk))), `released: ${ups()}`);
      const down = probe.lines().slice(before).find((l) => l.startsWith('key down 66'));
      assert.equal(down, 'key down 66 1 1 0', 'B down with Ctrl and Shift held');
    });
  });

  // The person taking over: X-level input (XTEST, from tests/tools/xhand)
  // is the person's devices to Wine, which hands it to the low-level hooks
  // without the injected flag, where the program's own SendInput carries the
  // flag and its mark. Wine hears X input only over its own windows: the
  // hand works over the probe. Wine moves the Windows pointer on SendInput
  // but leaves the X pointer where it was, and puts the pointer where X has
  // it on the hand's next motion: a hand during a drag jumps the pointer
  // back by what the drag travelled, where Windows would add the hand's
  // motion to the drag's place. The jitter of a still hand is therefore
  // shown while text is typed, the pointer resting where X has it.
  describe('the person taking over', () => {
    const PAUSED = '⛔ 제어가 차단됨: 일시정지됨 — 사용자가 감시 중 [일시정지]했습니다. [재개] 후 다시 시도하세요.';
    const DRAG = { x1: toImage(PL + 50), y1: toImage(PT + 50), x2: toImage(PL + 550), y2: toImage(PT + 350) };
    const TEXT = 'x'.repeat(80);
    let port;
    // Runs xhand; `began` resolves once its first event reached the X
    // server, `done` when it ends.
    const hand = (...args) => {
      const p = spawn(join(TOOLS, 'xhand'), args, { stdio: ['ignore', 'pipe', 'inherit'] });
      let out = '';
      const began = new Promise((resolve) => p.stdout.on('data', (d) => { out += d; if (out.includes('start')) resolve(); }));
      return { began, done: new Promise((resolve) => p.on('exit', resolve)) };
    };
    const log = () => JSON.parse(askDashboard(port, 'GET', '/log').body.toString());
    const resume = () => assert.equal(askDashboard(port, 'POST', '/control', '{"action":"resume"}').status, 200);

    before(async () => {
      port = await server.port();
      probe = await startProbe(PL, PT, PW, PH);
    });
    after(async () => { await probe?.close(); });
    afterEach(() => resume());

    // What the hand does while an action runs (the hand is already at it
    // when the action begins), whether that pauses control, and why.
    for (const h of [
      { what: 'a slow steady hand during a drag', hand: ['steady', '2', '0', '10', '100'],
        why: '일시정지 (사람이 마우스를 움직임)' },
      { what: 'our own moves alone: a drag', hand: null },
      { what: 'the jitter of a still hand while text is typed', hand: ['jitter', '1', '30', '35'], typing: true },
      { what: 'a key the person holds down while text is typed', hand: ['hold', 'Shift_L', '600'], typing: true,
        why: '일시정지 (사람이 키나 버튼을 누르고 있음)' },
    ]) {
      test(`${h.what} ${h.why ? 'pauses control' : 'does not pause'}`, async () => {
        // The X pointer where the Windows one is, over the probe (which has
        // the focus since it showed).
        xdotool('mousemove', String(PL + 20), String(PT + 20));
        await sleep(100);
        const person = h.hand && hand(...h.hand);
        await person?.began;
        const r = textOf(await (h.typing ? server.call('type_text', { text: TEXT }) : server.call('drag', DRAG)));
        await person?.done;
        const l = log();
        if (h.why) {
          assert.equal(r, PAUSED);
          assert.ok(l.paused);
          assert.ok(l.actions.slice(-2).some((x) => x.detail === h.why), JSON.stringify(l.actions.slice(-2)));
        } else {
          assert.equal(r, h.typing ? `입력: ${TEXT.slice(0, 40)}` : `드래그 (${DRAG.x1},${DRAG.y1})→(${DRAG.x2},${DRAG.y2})`,
            JSON.stringify(l.actions.slice(-2)));
          assert.equal(l.paused, false);
        }
      });
    }

    test('keys of our own are ours: a chord goes through', async () => {
      assert.equal(textOf(await server.call('press_key', { keys: 'ctrl+shift+alt' })), '키: ctrl+shift+alt');
      assert.equal(log().paused, false);
    });
  });

  // Each ending in the middle of a drag (the left button down, over the
  // probe): the button comes up. SIGINT is what Wine turns into the
  // console's Ctrl+C event; SIGKILL leaves it to the guardian, which waits
  // on the main process's handle.
  describe('endings let go of everything', () => {
    for (const [name, end, code] of [
      ['end of input', (s) => s.proc.stdin.end(), 0],
      ['Ctrl+C (SIGINT)', (s) => s.proc.kill('SIGINT'), 130],
      ['SIGKILL: the guardian', (s) => s.proc.kill('SIGKILL'), null],
    ]) {
      test(name, async () => {
        const p = await startProbe(PL, PT, PW, PH);
        const s = startRawServer();
        try {
          const before = p.lines().length;
          s.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'drag',
            arguments: { x1: toImage(PL + 50), y1: toImage(PT + 50), x2: toImage(PL + 550), y2: toImage(PT + 350) } } });
          assert.ok(await p.waitFor(() => p.lines().slice(before).some((l) => l.startsWith('down left')), 15000),
            `the drag starts: ${s.stderr()}`);
          end(s);
          const exit = await s.exited;
          if (code !== null) assert.equal(exit.code, code, s.stderr());
          assert.ok(await p.waitFor(() => p.lines().slice(before).some((l) => l.startsWith('up left')), 3000),
            `left button let go: ${p.lines().slice(before).join(' | ')}`);
        } finally {
          s.proc.kill('SIGKILL');
          await p.close();
        }
      });
    }
  });

  // A real application: Wine's Notepad gets the text, and gives it back
  // through its own Select All and Copy (Wine keeps the X clipboard in step).
  test('Wine\'s Notepad receives typed text exactly', async () => {
    const notepad = spawn('wine', ['notepad'], { env: WINE_ENV, stdio: 'ignore' });
    const exited = new Promise((r) => notepad.on('exit', r));
    try {
      const id = execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--name', 'Notepad'],
        { encoding: 'utf8', timeout: 30000 }).trim().split('\n')[0];
      await sleep(500);
      const g = Object.fromEntries(xdotool('getwindowgeometry', '--shell', id).split('\n').map((l) => l.split('=')));
      const [x, y] = [Number(g.X) + Number(g.WIDTH) / 2, Number(g.Y) + Number(g.HEIGHT) / 2];
      assert.ok(!(await server.call('click', { x: toImage(x), y: toImage(y) })).isError);
      const text = 'Notepad: Shift+[]{} café naïve 안녕하세요 😀 ok!';
      const typed = await server.call('type_text', { text });
      assert.ok(!typed.isError, textOf(typed));
      await server.call('press_key', { keys: 'ctrl+a' });
      await server.call('press_key', { keys: 'ctrl+c' });
      let got = '';
      for (let i = 0; i < 40 && got !== text; i++, await sleep(100)) {
        try {
          got = execFileSync('xclip', ['-o', '-selection', 'clipboard'],
            { encoding: 'utf8', timeout: 3000, stdio: ['ignore', 'pipe', 'ignore'] });
        } catch { /* not yet */ }
      }
      assert.equal(got, text);
    } finally {
      notepad.kill('SIGKILL');
      await exited;
    }
  });

  // A screenshot whose PNG would not fit the result's limit comes as a JPEG,
  // made by Windows Imaging Component: a real one, of the image's size.
  test('a screenshot too large for the limit comes as a JPEG made by WIC, and the program ends cleanly', async () => {
    const p = await startProbe(0, 0, W, H, 'noise');
    const small = startRawServer({ MIREVO_MAX_RESULT_BYTES: '1000000' });
    try {
      small.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'screenshot', arguments: {} } });
      const r = (await small.answer(1)).result;
      assert.equal(r.content[0].mimeType, 'image/jpeg', textOf(r));
      const jpeg = Buffer.from(r.content[0].data, 'base64');
      assert.ok(jpeg.length <= 1000000, `${jpeg.length} bytes`);
      const ppm = execFileSync('djpeg', ['-pnm'], { input: jpeg, maxBuffer: 64 << 20 });
      assert.match(ppm.subarray(0, 20).toString('latin1'), new RegExp(`^P6\\s+${IW}\\s+${IH}\\s`));
      // The encoder's threads end with the process without a fault (WIC
      // objects released after its DLL went away crashed it once).
      small.proc.stdin.end();
      const exit = await Promise.race([small.exited, sleep(15000).then(() => 'still running after 15 s')]);
      assert.deepEqual(exit, { code: 0, signal: null }, small.stderr());
      assert.doesNotMatch(small.stderr(), /Unhandled|page fault/);
    } finally {
      small.proc.kill('SIGKILL');
      await p.close();
    }
  });

  // A scaled display: with Wine's DPI at 144 (150 %) the primary monitor's
  // scale is 1.5, so logical points are pixels / 1.5, and an image point
  // still lands on the pixel the mapping gives, since the program moves in
  // physical pixels (per-monitor DPI aware). The DPI goes back to 96 after.
  describe('at 150 %', () => {
    const setDpi = (dpi) => {
      execFileSync('wine', ['reg', 'add', 'HKCU\\Control Panel\\Desktop', '/v', 'LogPixels', '/t', 'REG_DWORD',
        '/d', String(dpi), '/f'], { env: WINE_ENV, stdio: 'ignore' });
    };
    let scaled;
    before(async () => {
      setDpi(144);
      scaled = await startServer();
    });
    after(async () => {
      await scaled?.close();
      setDpi(96);
    });

    test('screen_size and cursor_position in points of 1.5 pixels; a click lands on the mapped pixel', async () => {
      assert.equal(textOf(await scaled.call('screen_size')),
        `{'image_px': {'w': ${IW}, 'h': ${IH}}, 'physical_px': {'w': ${W}, 'h': ${H}}, ` +
        `'logical': {'w': ${Math.round(W / 1.5)}, 'h': ${Math.round(H / 1.5)}}}`);
      xdotool('mousemove', '700', '500');
      await sleep(100);
      // The image point of the pointer's whole logical point, through the
      // width's physical/logical ratio.
      const [lx, ly] = [Math.round(700 / 1.5), Math.round(500 / 1.5)];
      const ratio = W / Math.round(W / 1.5);
      assert.equal(textOf(await scaled.call('cursor_position')),
        `{'image_px': {'x': ${Math.trunc(lx * ratio * F)}, 'y': ${Math.trunc(ly * ratio * F)}}, ` +
        `'logical': {'x': ${lx}, 'y': ${ly}}}`);
      const p = await startProbe(PL, PT, PW, PH);
      try {
        const [ix, iy] = [toImage(PL + 123), toImage(PT + 77)];
        assert.ok(!(await scaled.call('click', { x: ix, y: iy })).isError);
        assert.ok(await p.waitFor(() => p.lines().some((l) => l.startsWith('down left'))));
        const [x, y] = p.lines().find((l) => l.startsWith('down left')).split(' ').slice(2).map(Number);
        // Fractions of a point are kept: the same pixel as at 96 DPI.
        assert.ok(Math.abs(x - toScreen(ix)) <= 1 && Math.abs(y - toScreen(iy)) <= 1,
          `at ${x} ${y}, expected about ${toScreen(ix)} ${toScreen(iy)}`);
      } finally {
        await p.close();
      }
    });
  });
});
