// Headless Wayland compositors for the end-to-end tests, each in a runtime
// and home directory of its own: mutter (with PipeWire and WirePlumber on a
// private session bus) and sway (run as nobody: it refuses root). Each
// start(scale) resolves to { env, stop() }, env being what reaches it.
import assert from 'node:assert/strict';
import { spawn, spawnSync, execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync, chownSync, existsSync, chmodSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { sleep } from './lib.mjs';

export const have = (...cmds) => cmds.every((cmd) => {
  try {
    execFileSync('sh', ['-c', `command -v ${cmd}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
});
export const SIZE = { w: 2880, h: 1800 };

export function waitExit(proc) {
  return new Promise((r) => (proc.exitCode !== null || proc.signalCode !== null ? r() : proc.once('exit', r)));
}

// mutter headless at 2880x1800 with the given scale (a monitors.xml), on a
// session bus of its own with PipeWire and WirePlumber; all in a private
// runtime and home directory.
export async function startMutter(scale) {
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
      // What the bus started on demand (the accessibility bus) outlives it.
      spawnSync('pkill', ['-f', runtime]);
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// sway headless at 2880x1800 with the given scale, in a runtime directory of
// its own; resolves to { env, stop() } where env reaches it.
export async function startSway(scale) {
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

// The Wayland backends, each with the compositor it is tested on and the
// commands that compositor needs here.
export const WAYLAND_DESKTOPS = [
  { name: 'gnome', start: startMutter, needs: ['mutter', 'pipewire', 'wireplumber', 'dbus-daemon'] },
  { name: 'wlroots', start: startSway, needs: ['sway'] },
];
