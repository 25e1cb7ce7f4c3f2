// The Wayland backends on headless compositors started here: each row runs
// against every backend of the table. The oracle for input is a GTK 3 probe
// window (gtk_probe.py, GDK_BACKEND=wayland) that reports the events it gets
// in logical points and holds a text view; for capture, its four coloured
// quadrants. Backends: gnome (mutter with PipeWire and WirePlumber on a
// private session bus) and wlroots (sway, run as nobody: it refuses root).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { BIN, startClient, textOf, sleep } from './lib.mjs';
import { SIZE, have, WAYLAND_DESKTOPS } from './compositors.mjs';
import { decodePng } from './png.mjs';
import { Probe } from './probe.mjs';

const HERE = new URL('.', import.meta.url).pathname;

// The size in each backend's input coordinates: mutter's session takes
// pixels of the frames whatever the scale; sway's are the layout's points.
const LOGICAL = { gnome: () => SIZE, wlroots: (scale) => ({ w: SIZE.w / scale, h: SIZE.h / scale }) };
const BACKENDS = WAYLAND_DESKTOPS.map((d) => ({ ...d, logical: LOGICAL[d.name] }));
const INPUTS = [
  ['ASCII with shifted symbols', 'Hello, World! ~`!@#$%^&*()_+-={}[]|\\:";\'<>?,./ 0123456789'],
  ['Hangul', '안녕하세요 한국어 입력'],
  ['accented Latin', 'café déjà vu — ñ ü ß'],
  ['an emoji', 'ok 😀👍 done'],
  ['a tab and lines', 'a\tb\nsecond line'],
];

test('a Wayland session where no backend can work: stderr and the tools say what is missing', async () => {
  const server = await startClient({
    WAYLAND_DISPLAY: 'mirevo-nowhere', DISPLAY: '', MIREVO_BACKEND: '', DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent',
  });
  try {
    const answer = textOf(await server.client.callTool({ name: 'screen_size', arguments: {} }));
    assert.match(answer, /DISPLAY가 설정되어 있지 않습니다.*Wayland 백엔드도 쓸 수 없습니다: GNOME — 세션 버스에 연결할 수 없습니다.*wlroots — Wayland 디스플레이에 연결할 수 없습니다/);
    assert.match(server.stderr(), /Wayland session, but neither backend can be used \(gnome: .*; wlroots: .*\); trying X11/);
  } finally {
    await server.close();
  }
});

for (const backend of BACKENDS) {
  describe(`Wayland: ${backend.name}`, { skip: !have(...backend.needs) && `no ${backend.needs.join(', ')} here` }, () => {
    for (const scale of [1, 2]) {
      test(`scale ${scale}: sizes, and the screenshot shows the screen where the mapping says`, async () => {
        const compositor = await backend.start(scale);
        const probe = new Probe(compositor.env);
        const server = await startClient({ ...compositor.env, MIREVO_BACKEND: backend.name });
        try {
          const shown = await probe.ready;
          const size = JSON.parse(textOf(await server.client.callTool({ name: 'screen_size', arguments: {} })).replaceAll("'", '"'));
          assert.deepEqual(size.physical_px, SIZE);
          assert.deepEqual(size.logical, backend.logical(scale));
          assert.deepEqual([shown.width, shown.height], [2880 / scale, 1800 / scale]);
          // Mapped is not yet painted: the screen may show the window a few
          // frames after the probe says it is up.
          const colours = [[0xe6, 0x1a, 0x1a], [0x1a, 0xcc, 0x1a], [0x1a, 0x33, 0xe6], [0xf2, 0xd9, 0x1a]];
          let img, got;
          for (let i = 0; i < 30; i++) {
            const shot = await server.client.callTool({ name: 'screenshot', arguments: {} });
            img = decodePng(Buffer.from(shot.content[0].data, 'base64'));
            // The probe's quadrants fill the left half of the screen.
            got = colours.map((_, q) => {
              const x = Math.trunc(img.width * (q % 2 ? 0.375 : 0.125)), y = Math.trunc(img.height * (q < 2 ? 0.25 : 0.75));
              const o = (y * img.width + x) * img.bpp;
              return [img.px[o], img.px[o + 1], img.px[o + 2]];
            });
            if (got.every((c, q) => c.every((v, k) => Math.abs(v - colours[q][k]) <= 3))) break;
            await sleep(100);
          }
          assert.deepEqual([img.width, img.height], [size.image_px.w, size.image_px.h]);
          got.forEach((c, q) => assert.ok(c.every((v, k) => Math.abs(v - colours[q][k]) <= 3), `quadrant ${q}: ${c}`));
          // A click lands where the mapping says, in the probe's points.
          const [ix, iy] = [Math.trunc(img.width * 0.3), Math.trunc(img.height * 0.6)];
          assert.equal(textOf(await server.client.callTool({ name: 'click', arguments: { x: ix, y: iy } })),
            `클릭 left (${ix},${iy})`);
          await probe.until((ev) => ev.some((e) => e.type === 'release'), 'the click');
          const last = probe.events.filter((e) => e.type === 'motion').at(-1);
          const f = Math.min(1, 1366 / 2880);
          assert.ok(Math.abs(last.x - ix / f / scale) <= 1 && Math.abs(last.y - iy / f / scale) <= 1, JSON.stringify(last));
        } finally {
          await server.close();
          await probe.close();
          await compositor.stop();
        }
      });
    }

    test('chosen by itself on its session, and --check says why', async () => {
      const compositor = await backend.start(2);
      try {
        const env = { ...process.env, ...compositor.env };
        delete env.MIREVO_BACKEND;
        delete env.DISPLAY;
        const r = spawnSync(BIN, ['--check'], { env, encoding: 'utf8', timeout: 20000 });
        assert.equal(r.status, 0, r.stdout + r.stderr);
        assert.match(r.stdout, new RegExp(`^✔ 백엔드: ${backend.name} \\(Wayland 세션이고 `));
        assert.match(r.stdout, /배율 2/);
      } finally {
        await compositor.stop();
      }
    });

    test("text pasted into a Qt line edit leaves the person's clipboard as it was", async () => {
      const compositor = await backend.start(1);
      // On the accessibility bus, so GNOME knows the focus is in Qt and pastes.
      const qt = spawn('/usr/bin/python3', [join(HERE, 'qt_entry.py')], {
        env: { ...process.env, ...compositor.env, QT_QPA_PLATFORM: 'wayland', QT_LINUX_ACCESSIBILITY_ALWAYS_ON: '1' },
        stdio: ['pipe', 'pipe', 'ignore'],
      });
      const lines = [];
      createInterface({ input: qt.stdout }).on('line', (l) => lines.push(JSON.parse(l)));
      const next = async (type) => {
        for (let i = 0; i < 500; i++) {
          const at = lines.findIndex((l) => l.type === type);
          if (at >= 0) return lines.splice(at, 1)[0];
          await sleep(10);
        }
        assert.fail(`the line edit never said ${type}`);
      };
      const server = await startClient({ ...compositor.env, MIREVO_BACKEND: backend.name });
      const call = async (name, args) => textOf(await server.client.callTool({ name, arguments: args }));
      try {
        await next('ready');
        await sleep(1000);  // mapped and focused
        await call('type_text', { text: 'first' });
        await call('press_key', { keys: 'enter' });
        assert.equal((await next('text')).text, 'first');
        // The person copies something in the application (its key events
        // gave it the input serial that a copy needs on Wayland).
        const mine = '사람이 복사한 글 — mine';
        qt.stdin.write(`copy ${JSON.stringify(mine)}\n`);
        await next('copied');
        await sleep(1000);  // the compositor takes the new selection in its own time
        const text = '붙여 넣은 한글 😀';
        assert.equal(await call('type_text', { text }), `입력: ${text}`);
        await call('press_key', { keys: 'enter' });
        assert.equal((await next('text')).text, text);
        qt.stdin.write('clipboard\n');
        assert.equal((await next('clipboard')).text, mine);
      } finally {
        await server.close();
        qt.stdin.end();
        await new Promise((r) => (qt.exitCode !== null ? r() : qt.once('exit', r)));
        await compositor.stop();
      }
    });

    describe('input into a GTK window', () => {
      let compositor, probe, server;
      const call = async (name, args) => textOf(await server.client.callTool({ name, arguments: args }));
      before(async () => {
        compositor = await backend.start(2);
        probe = new Probe(compositor.env);
        await probe.ready;
        server = await startClient({ ...compositor.env, MIREVO_BACKEND: backend.name });
      });
      after(async () => {
        await server?.close();
        await probe?.close();
        await compositor?.stop();
      });

      test('buttons and the wheel', async () => {
        probe.events = [];
        await call('right_click', { x: 200, y: 300 });
        await call('double_click', { x: 210, y: 300 });
        assert.equal(await call('scroll', { amount: 2 }), '스크롤 2');
        assert.equal(await call('scroll', { amount: -1 }), '스크롤 -1');
        await probe.until((ev) => ev.filter((e) => e.type === 'scroll').length >= 3, 'three notches');
        const buttons = probe.events.filter((e) => e.type === 'press').map((e) => e.button);
        assert.deepEqual(buttons, [3, 1, 1]);
        assert.equal(probe.events.filter((e) => e.type === 'double').length, 1, 'taken as a double click');
        assert.deepEqual(probe.events.filter((e) => e.type === 'scroll').map((e) => e.dy), [-1, -1, 1], 'positive turns up');
      });

      for (const [what, text] of INPUTS) {
        test(`typing ${what}`, async () => {
          await probe.ask('clear', 'cleared');
          assert.equal(await call('type_text', { text }), `입력: ${[...text].slice(0, 40).join('')}`);
          assert.equal(await probe.holding(text), text);
        });
      }

      test('what the window draws after a screenshot is in the next one', async () => {
        // Backends answer a still screen from the last image; a change must
        // still reach the next screenshot, whichever way the backend learns
        // of it.
        const shot = async () => {
          const r = await server.client.callTool({ name: 'screenshot', arguments: {} });
          return decodePng(Buffer.from(r.content[0].data, 'base64'));
        };
        const differing = (a, b) => {
          let n = 0;
          for (let i = 0; i < a.px.length; i += a.bpp) {
            if (a.px[i] !== b.px[i] || a.px[i + 1] !== b.px[i + 1] || a.px[i + 2] !== b.px[i + 2]) n++;
          }
          return n;
        };
        await probe.ask('clear', 'cleared');
        await sleep(200);
        const before = await shot();
        const text = 'W'.repeat(30);
        await call('type_text', { text });
        assert.equal(await probe.holding(text), text);
        // Held is not yet painted: the text reaches the screen a frame or two later.
        let n = 0;
        for (let i = 0; i < 40 && n < 300; i++) {
          await sleep(50);
          n = differing(before, await shot());
        }
        // The text cursor's blinking alone changes a few dozen pixels.
        assert.ok(n >= 300, `only ${n} pixels differ`);
      });

      test('a key combination edits what was typed', async () => {
        await probe.ask('clear', 'cleared');
        await call('type_text', { text: 'old' });
        await call('press_key', { keys: 'ctrl+a' });
        await call('press_key', { keys: 'delete' });
        await call('type_text', { text: 'new' });
        assert.equal(await probe.holding('new'), 'new');
      });
    });
  });
}
