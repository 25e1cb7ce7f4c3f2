// The Wayland backends on headless compositors started here: each row runs
// against every backend of the table. The oracle for input is a GTK 3 probe
// window (gtk_probe.py, GDK_BACKEND=wayland) that reports the events it gets
// in logical points and holds a text view; for capture, its four coloured
// quadrants. Backends: gnome (mutter with PipeWire and WirePlumber on a
// private session bus) and wlroots (sway, run as nobody: it refuses root).
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync, chownSync, existsSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { startClient, textOf, sleep } from './lib.mjs';
import { decodePng } from './png.mjs';

const HERE = new URL('.', import.meta.url).pathname;
const have = (...cmds) => cmds.every((cmd) => {
  try {
    execFileSync('sh', ['-c', `command -v ${cmd}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
});
const SIZE = { w: 2880, h: 1800 };

function waitExit(proc) {
  return new Promise((r) => (proc.exitCode !== null || proc.signalCode !== null ? r() : proc.once('exit', r)));
}

// mutter headless at 2880x1800 with the given scale (a monitors.xml), on a
// session bus of its own with PipeWire and WirePlumber; all in a private
// runtime and home directory.
async function startMutter(scale) {
  const dir = mkdtempSync(join(tmpdir(), 'mirevo-mutter-'));
  const runtime = join(dir, 'rt');
  execFileSync('mkdir', ['-m', '700', runtime, join(dir, 'config')]);
  if (scale !== 1) {
    writeFileSync(join(dir, 'config', 'monitors.xml'), `<monitors version="2"><configuration><logicalmonitor>
<x>0</x><y>0</y><scale>${scale}</scale><primary>yes</primary><monitor><monitorspec><connector>Meta-0</connector>
<vendor>MetaVendor</vendor><product>MetaVirtualMonitor</product><serial>0x00</serial></monitorspec><mode>
<width>${SIZE.w}</width><height>${SIZE.h}</height><rate>60.000</rate></mode></monitor></logicalmonitor>
</configuration></monitors>`);
  }
  const base = { PATH: process.env.PATH, HOME: dir, XDG_RUNTIME_DIR: runtime, XDG_CONFIG_HOME: join(dir, 'config') };
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { env: base, stdio: ['ignore', 'pipe', 'ignore'] });
  const address = await new Promise((resolve) => createInterface({ input: bus.stdout }).once('line', resolve));
  const env = { ...base, DBUS_SESSION_BUS_ADDRESS: address };
  const procs = [bus];
  procs.push(spawn('pipewire', [], { env, stdio: 'ignore' }));
  for (let i = 0; i < 100 && !existsSync(join(runtime, 'pipewire-0')); i++) await sleep(20);
  procs.push(spawn('wireplumber', [], { env, stdio: 'ignore' }));
  procs.push(spawn('mutter', ['--headless', '--virtual-monitor', `${SIZE.w}x${SIZE.h}`, '--wayland', '--no-x11',
    '--wayland-display', 'wayland-1'], { env, stdio: 'ignore' }));
  for (let i = 0; i < 150 && !existsSync(join(runtime, 'wayland-1')); i++) await sleep(20);
  assert.ok(existsSync(join(runtime, 'wayland-1')), 'mutter did not start');
  return {
    env: { XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: 'wayland-1', DBUS_SESSION_BUS_ADDRESS: address },
    stop: async () => {
      for (const p of procs.reverse()) {
        p.kill('SIGTERM');
        await waitExit(p);
      }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// sway headless at 2880x1800 with the given scale, in a runtime directory of
// its own; resolves to { env, stop() } where env reaches it.
async function startSway(scale) {
  const dir = mkdtempSync(join(tmpdir(), 'mirevo-sway-'));
  const runtime = join(dir, 'rt');
  execFileSync('mkdir', ['-m', '700', runtime]);
  writeFileSync(join(dir, 'config'),
    `output HEADLESS-1 mode 2880x1800 scale ${scale} bg #336699 solid_color\ndefault_border none\nxwayland disable\n`);
  const asRoot = process.getuid() === 0;
  if (asRoot) {
    chownSync(runtime, 65534, 65534);
    chmodSync(dir, 0o755);
  }
  const env = {
    PATH: process.env.PATH, HOME: dir, XDG_RUNTIME_DIR: runtime, WLR_BACKENDS: 'headless',
    WLR_LIBINPUT_NO_DEVICES: '1', WLR_RENDERER: 'pixman', WLR_HEADLESS_OUTPUTS: '1',
  };
  const cmd = asRoot ? ['setpriv', ['--reuid=65534', '--regid=65534', '--clear-groups', 'sway', '-c', join(dir, 'config')]]
    : ['sway', ['-c', join(dir, 'config')]];
  const proc = spawn(cmd[0], cmd[1], { env, stdio: 'ignore', detached: true });
  for (let i = 0; i < 100 && !existsSync(join(runtime, 'wayland-1')); i++) await sleep(20);
  assert.ok(existsSync(join(runtime, 'wayland-1')), 'sway did not start');
  return {
    env: { XDG_RUNTIME_DIR: runtime, WAYLAND_DISPLAY: 'wayland-1' },
    stop: async () => {
      try { process.kill(-proc.pid, 'SIGTERM'); } catch { /* gone */ }
      await waitExit(proc);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

class Probe {
  constructor(env) {
    this.proc = spawn('/usr/bin/python3', [join(HERE, 'gtk_probe.py')],
      { env: { ...process.env, ...env, GDK_BACKEND: 'wayland' }, stdio: ['pipe', 'pipe', 'ignore'] });
    this.events = [];
    this.replies = [];
    this.ready = new Promise((resolve) => {
      createInterface({ input: this.proc.stdout }).on('line', (line) => {
        const m = JSON.parse(line);
        if (m.type === 'ready') resolve(m);
        else if (m.type === 'text' || m.type === 'cleared') this.replies.push(m);
        else this.events.push(m);
      });
    });
  }
  async ask(cmd, type) {
    this.proc.stdin.write(cmd + '\n');
    for (let i = 0; i < 300; i++) {
      const at = this.replies.findIndex((r) => r.type === type);
      if (at >= 0) return this.replies.splice(at, 1)[0];
      await sleep(10);
    }
    throw new Error(`probe never answered ${cmd}`);
  }
  async holding(want) {
    let have;
    for (let i = 0; i < 150 && (have = (await this.ask('text', 'text')).text) !== want; i++) await sleep(20);
    return have;
  }
  async until(pred, what) {
    for (let i = 0; i < 150; i++) {
      if (pred(this.events)) return;
      await sleep(20);
    }
    assert.fail(`probe never saw ${what}: ${JSON.stringify(this.events.slice(-5))}`);
  }
  close() {
    this.proc.stdin.end();
    return new Promise((r) => this.proc.once('exit', r));
  }
}

// `logical`: the size in the backend's input coordinates. sway's are the
// layout's points; mutter's session takes pixels of the frames whatever the
// scale.
const BACKENDS = [
  { name: 'gnome', start: startMutter, needs: ['mutter', 'pipewire', 'wireplumber', 'dbus-daemon'],
    logical: () => SIZE },
  { name: 'wlroots', start: startSway, needs: ['sway'], logical: (scale) => ({ w: SIZE.w / scale, h: SIZE.h / scale }) },
];
const INPUTS = [
  ['ASCII with shifted symbols', 'Hello, World! ~`!@#$%^&*()_+-={}[]|\\:";\'<>?,./ 0123456789'],
  ['Hangul', '안녕하세요 한국어 입력'],
  ['accented Latin', 'café déjà vu — ñ ü ß'],
  ['an emoji', 'ok 😀👍 done'],
  ['a tab and lines', 'a\tb\nsecond line'],
];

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
