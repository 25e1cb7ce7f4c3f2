// The accessibility side of the end-to-end tests: a session bus of the
// test's own (on which the desktop's launcher starts the accessibility bus
// when the first application asks), probe windows of known widgets, and the
// parser of the `elements` tool's lines.
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { sleep } from './lib.mjs';

const HERE = new URL('.', import.meta.url).pathname;

// Resolves to { env, close() }: env points applications and the server at
// the new session bus (and away from any accessibility bus of the machine).
export async function startSessionBus() {
  const dir = mkdtempSync(join(tmpdir(), 'mirevo-a11y-'));
  const address = `unix:path=${join(dir, 'bus')}`;
  const proc = spawn('dbus-daemon', ['--session', '--nofork', `--address=${address}`, '--print-address=1'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  await new Promise((resolve, reject) => {
    proc.on('exit', (code) => reject(new Error(`dbus-daemon exited ${code}`)));
    createInterface({ input: proc.stdout }).once('line', resolve);
  });
  const env = { DBUS_SESSION_BUS_ADDRESS: address, AT_SPI_BUS_ADDRESS: '', NO_AT_BRIDGE: '' };
  return {
    env,
    async close() {
      proc.kill();
      await new Promise((r) => (proc.exitCode !== null ? r() : proc.once('exit', r)));
      // The launcher names its bus on the X screen too; the next test's
      // applications must not go looking for it.
      try { execFileSync('xprop', ['-root', '-remove', 'AT_SPI_BUS'], { stdio: 'ignore' }); } catch { /* no screen */ }
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

// a11y_gtk.py or a11y_qt.py. Resolves once its window shows, to
// { widgets: {name: {x, y, w, h}}, activated(name), close() }.
export async function startProbe(script, env, args = []) {
  const proc = spawn('/usr/bin/python3', [join(HERE, script), ...args], { env: { ...process.env, ...env }, stdio: ['pipe', 'pipe', 'ignore'] });
  const events = [];
  const ready = await new Promise((resolve, reject) => {
    proc.on('exit', (code) => reject(new Error(`${script} exited ${code}`)));
    createInterface({ input: proc.stdout }).on('line', (line) => {
      const m = JSON.parse(line);
      if (m.type === 'ready') resolve(m);
      else events.push(m);
    });
  });
  return {
    widgets: ready.widgets,
    async activated(name) {
      for (let i = 0; i < 150; i++) {
        if (events.some((e) => e.type === 'activated' && e.name === name)) return;
        await sleep(20);
      }
      assert.fail(`${script} never saw ${name} activated: ${JSON.stringify(events)}`);
    },
    close() {
      proc.stdin.end();
      return new Promise((r) => (proc.exitCode !== null ? r() : proc.once('exit', r)));
    },
  };
}

// A literal as the action log writes it: between apostrophes or double
// quotes, with backslash escapes (\\ \' \" \t \n \r \xNN \uNNNN \UNNNNNNNN).
const LIT = String.raw`'(?:[^'\\]|\\.)*'|"(?:[^"\\]|\\.)*"`;
const LINE = new RegExp(String.raw`^([A-Za-z0-9 _-]+?|${LIT}) (${LIT})(?: = (${LIT}))?(?: \[([^\]]*)\])? ` +
  String.raw`\((-?\d+),(-?\d+)\) (\d+)x(\d+) 중심 \((-?\d+),(-?\d+)\)$`);
const HEAD = new RegExp(String.raw`^창 (${LIT})(?: \((${LIT})\))?: `);
const ESCAPES = { t: '\t', n: '\n', r: '\r' };
export function unquote(lit) {
  if (lit === undefined) return undefined;
  return lit.slice(1, -1).replace(/\\(x[0-9a-f]{2}|u[0-9a-f]{4}|U[0-9a-f]{8}|.)/g, (_, e) =>
    e.length > 1 ? String.fromCodePoint(parseInt(e.slice(1), 16)) : (ESCAPES[e] ?? e));
}
const role = (r) => (/^['"]/.test(r) ? unquote(r) : r);

// The tool's answer as { head, window, application, items: [{ role, name,
// value, states, box, centre }], notes, truncated }.
export function parseElements(text) {
  const [head, ...rest] = text.split('\n');
  const h = head.match(HEAD);
  const items = [];
  const notes = [];
  let truncated = false;
  for (const line of rest) {
    if (line.startsWith('…')) { truncated = /truncated/.test(line); continue; }
    if (line.startsWith('이 창은')) { notes.push(line); continue; }
    const m = line.match(LINE);
    assert.ok(m, `not an element line: ${line}`);
    items.push({
      role: role(m[1]), name: unquote(m[2]), value: unquote(m[3]) ?? '', states: m[4] ? m[4].split(',') : [],
      box: { x: +m[5], y: +m[6], w: +m[7], h: +m[8] }, centre: { x: +m[9], y: +m[10] },
    });
  }
  return { head, window: unquote(h?.[1]), application: unquote(h?.[2]), items, notes, truncated };
}
